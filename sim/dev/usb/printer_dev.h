// A USB printer as a scripted device (script_dev.*): interface 0 of class
// 7/1, GET_PORT_STATUS answered with `status` (0x18: selected, no error),
// SOFT_RESET taken in its class-other form, bulk OUT 0x01 (512 bytes).
//   variant 0: alternate 0 uni-directional, alternate 1 bi-directional
//              with bulk IN 0x82;
//   variant 1: uni-directional only.
#pragma once

#include <memory>
#include <string>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

std::unique_ptr<ScriptDev> make_printer_function(int variant);
// The bi-directional printer of a board's command line ("printer:PATH"):
// every byte its bulk OUT endpoint takes is appended to the file PATH.
std::unique_ptr<ScriptDev> make_printer_to_file(const std::string &path, std::string *err);
// What GET_PORT_STATUS answers from now on.
void printer_status(ScriptDev *d, uint8_t status);

} // namespace sim::usb
