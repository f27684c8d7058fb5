// The Cypress-based USB FM tuner (0x04b4:0x1002) as a scripted device
// (script_dev.*): every vendor read (0xc0, requests 0-2) answers one byte,
// `answer` (bit 0 clear means success, and stereo for the status request).
#pragma once

#include <memory>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

std::unique_ptr<ScriptDev> make_fmtuner_function();
// The tuner of a board's command line ("fmtuner"): each vendor request
// is written to standard error as "fmtuner: request R value V index I"
// (hexadecimal).
std::unique_ptr<ScriptDev> make_logging_fmtuner();
// Changes what every vendor read of the tuner answers.
void fmtuner_answer(ScriptDev *d, uint8_t answer);

} // namespace sim::usb
