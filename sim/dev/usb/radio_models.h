// USB 802.11 adapter models, each a radio on the board's air, named on the
// command line like the other USB devices (sim/dev/usb/usb_spec.h):
//   ural    an RT2500USB adapter (RT2570 with an RT2525e radio)
//   rum     an RT2501USB adapter (RT2573 with an RT2528 radio)
//   atu     an AT76C503A adapter with an RFMD radio (atu:ready: firmware running)
//   otus    an AR9170 adapter with an AR9101 radio (otus:txstall=N)
//   upgt    a PrismGT GW3887 adapter (upgt:v1: a version 1 device)
//   urtwn   an RTL8188CUS adapter (options: sim/dev/usb/urtwn_model.cc)
//   zyd     a ZD1211B adapter with an AL2230 radio (options: sim/dev/usb/zyd_model.cc)
#pragma once

#include <memory>
#include <string>

#include "sim/dev/usb/function.h"
#include "sim/machine/machine.h"

namespace sim::wlan {
class Air;
// The board's air, made on first use with the board's capture and peer.
Air &board_air(Machine &m);
} // namespace sim::wlan

namespace sim::usb {

// The radio model a SPEC names; null with err empty when SPEC names none.
std::unique_ptr<Function> make_radio_function(const std::string &spec, Machine &m,
    std::string *err);
std::unique_ptr<Function> make_rum_function(Machine &m);
std::unique_ptr<Function> make_atu_function(const std::string &spec, Machine &m,
    std::string *err);
std::unique_ptr<Function> make_otus_function(const std::string &spec, Machine &m,
    std::string *err);
std::unique_ptr<Function> make_upgt_function(const std::string &spec, Machine &m,
    std::string *err);
std::unique_ptr<Function> make_urtwn_function(const std::string &spec, Machine &m,
    std::string *err);
std::unique_ptr<Function> make_zyd_function(const std::string &spec, Machine &m,
    std::string *err);

} // namespace sim::usb
