// IrDA dongles as scripted devices (script_dev.*): bulk OUT 0x01 and bulk
// IN 0x82 on interface 0, high speed with 512-byte packets.
//
// Bridge-class variants (interface 0xfe/2/0, the 12-byte class descriptor):
//   0 the class request answers, every speed (wBaudRate 0x01ff);
//   1 only the standard request answers, up to 57600 (wBaudRate 0x001f);
//   2 neither answers, the descriptor sits in the configuration;
//   3 no descriptor anywhere; 4 one of 5 bytes in the configuration;
//   5 no bulk OUT endpoint;
//   6 a Sigmatel StIR4210 (0x066f:0x4210, release 0x0102), class request.
#pragma once

#include <memory>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

std::unique_ptr<ScriptDev> make_irda_function(int variant);

} // namespace sim::usb
