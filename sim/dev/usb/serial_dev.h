// USB serial adapter models: a device whose bulk endpoints carry a serial
// line's bytes between the board and a host pseudo-terminal (or back to
// the board), with each family's control requests, status formats and
// headers. Named on the command line as "--usb PORT=SPEC" with SPEC
//   FAMILY[:OPT]...
// FAMILY one of
//   ftdi     an FTDI 8U232AM (two status bytes before the data of every
//            bulk IN packet; ports by bcdDevice: 0x0500 and 0x0700 two,
//            0x0800 four); pid=0x8372 makes it the SIO (a header byte on
//            every bulk OUT packet)
//   acm      a communications-class modem (control interface with call
//            management, ACM and union descriptors and a notification
//            endpoint; data interface with the bulk endpoints)
//   pl2303   a Prolific PL2303X (bDeviceClass 0, 64-byte control
//            endpoint), or with class2 a PL2303
//   cp210x   a Silicon Labs CP210x
//   ch34x    a WinChipHead CH341 (ver=N sets its version byte; rel=0x0250
//            a CH340)
// options
//   pty         the line's far end is a host pty; the board prints
//               "zorvex: FAMILY port N on PATH" on standard error
//   loop        what the board sends comes back to it
//   log=PATH    every class and vendor request, one line each:
//               "TYPE REQ VALUE INDEX LENGTH[ DATA]" in hex
//   pid=N, rel=N, mps=N (bulk IN max packet), ports=N (ftdi)
// The second break the board turns on pulls the device's plug.
//   nobreak (acm without SEND_BREAK), badnotify (acm: its SERIAL_STATE
//   with wLength 4), class2 (pl2303)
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
std::unique_ptr<Function> make_serial_function(const std::string &spec, Machine &m,
    std::string *err);

} // namespace sim::usb
