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
//   belkin   a Belkin F5U103 (status in bytes 2 and 3 of its interrupt
//            packets); quad makes it an Option GlobeTrotter Fusion Quad
//            Lite card (class control-line requests only)
//   moscom   a MosChip MCS7703
//   uark     an Arkmicro USB-UART (no break: nothing pulls its plug)
//   umct     a Sitecom USB-232 of MCT (pid=0x0210 the plain MCT one): data
//            in on an interrupt endpoint, the status on a two-byte one
//   uvscom   a SUNTAC Slipper U (its status read answers and its first
//            interrupt packet says a card is in; nocard: that none is)
//   visor    a Handspring Visor: its connection answer names the HotSync
//            port on endpoints 2 and conns=N-1 more without endpoints;
//            palm makes it a Palm m500 (one port, in 2 and out 1, told
//            apart in the answer), clie a Sony Clie v3.5
//   ipaq     a Compaq iPAQ Pocket PC
//   gensa    a Sierra Wireless AirCard 305 (third: a third bulk endpoint)
//   stick    a Huawei E1750 3G stick: a storage device until a command
//            block wrapper comes on its bulk OUT endpoint ("bulk EP HEX"
//            in the log), then a modem with two vendor interfaces
// options
//   pty         the line's far end is a host pty; the board prints
//               "zorvex: FAMILY port N on PATH" on standard error
//   loop        what the board sends comes back to it
//   log=PATH    every class and vendor request, one line each:
//               "TYPE REQ VALUE INDEX LENGTH[ DATA]" in hex
//   pid=N, rel=N, mps=N (bulk IN max packet), ports=N (ftdi)
//   pullat=N    the board's first N bytes on the first port pass; the
//               next one pulls the plug instead (for devices whose
//               drivers send no break)
//   fuzz=SEED   4000 crafted packets: random lengths and bytes on the
//               status endpoint, and on the FTDI chip's data endpoint
//               packets shorter than their header or with random headers
// The second break the board turns on pulls the device's plug.
//   nobreak (acm without SEND_BREAK), badnotify (acm: its SERIAL_STATE
//   with wLength 4), class2 (pl2303), kyocera (acm: the Kyocera
//   AH-K3001V phone, a second modem on interfaces 3 and 4)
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
