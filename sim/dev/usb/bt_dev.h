// USB Bluetooth controller models. A controller carries HCI between the
// board's USB transport and a host pseudo-terminal, where every packet
// crosses as the serial transport has it, indicator byte first, so the
// serial line's scripted controller serves it unchanged:
//   ubt[:OPT]...    class 0xE0/0x01/0x01; interface 0 with the event
//                   interrupt IN 1 and the ACL bulk IN 2 and OUT 2,
//                   interface 1 with isochronous IN 3 and OUT 3 in six
//                   alternate settings of 0, 9, 17, 25, 33 and 49 bytes
//     pty           the far end is a host pty: "zorvex: ubt on PATH" on
//                   standard error before boot (without it the controller
//                   answers nothing)
//     vid=N, pid=N  the device's identity (0x0A5C:0x2033 is one the
//                   transport must leave alone)
//     bigiso        alternate setting 1's endpoints are 240 bytes
//   aubtfwl:fw=N    the controller without its firmware (0x0CF3:0x3000,
//                   one interface with bulk OUT 2): it takes the vendor
//                   request 0x40/0x01 with the image's first 20 bytes and
//                   then N - 20 bytes on bulk OUT 2, and comes back as a
//                   ubt (0x0CF3:0x3002); log=PATH writes "control LEN" and
//                   "bulk TOTAL" lines as they come
#pragma once

#include <memory>
#include <string>

#include "sim/dev/usb/function.h"

namespace sim {
class Machine;
}

namespace sim::usb {

// The model a SPEC names when it is one of these (null and err empty
// otherwise; null with err set when malformed).
std::unique_ptr<Function> make_bt_function(const std::string &spec, Machine &m,
    std::string *err);

} // namespace sim::usb
