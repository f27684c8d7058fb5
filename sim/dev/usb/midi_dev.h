// USB MIDI functions: scripted devices (script_dev.*) with one MIDI
// streaming interface, high speed, bulk 512.
//   0  OUT 0x01 and IN 0x82 of two jacks each
//   1  OUT 0x03 and 0x01 of two jacks, IN 0x82 of one, listed out of order
//   2  the Midisport 2x4 (0x0763:0x1041): five endpoints, no class ones
//   3  OUT 0x01 declaring 20 jacks, IN 0x82 of one
#pragma once

#include <memory>

#include "sim/dev/usb/script_dev.h"

namespace sim::usb {

std::unique_ptr<ScriptDev> make_midi_function(int variant);

} // namespace sim::usb
