// TV bridges on the booted board's USB: "au0828[:ts=PATH|:uyvy=PATH]",
// the AU0828 model with the AU8522 and an XC5000 whose firmware is running
// behind its I2C master, sending the transport stream of PATH (then null
// packets), or while capture runs the 720x480 UYVY frames of PATH in turn
// as fields, round and round;
// "em28xx[:ir=HHHHHH,...]", the EM28xx model with the LGDT3303 and XC3028
// behind its I2C master and the remote-control reports given waiting.
#pragma once

#include <memory>
#include <string>

#include "sim/dev/usb/function.h"
#include "sim/machine/machine.h"

namespace sim::usb {

// The model a SPEC names when it is one of these (null and err empty
// otherwise; null with err set when malformed).
std::unique_ptr<Function> make_tv_function(const std::string &spec, Machine &m,
    std::string *err);

} // namespace sim::usb
