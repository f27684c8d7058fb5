// The USB remote-control receiver (0x0609:0x031d): a scripted device
// (script_dev.*) with bulk OUT 0x01 and bulk IN 0x82 on one interface,
// high speed with 512-byte packets; variant 1 has an 8-byte interrupt IN
// endpoint in place of the bulk one.
#pragma once

#include <memory>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

std::unique_ptr<ScriptDev> make_irmce_function(int variant);

} // namespace sim::usb
