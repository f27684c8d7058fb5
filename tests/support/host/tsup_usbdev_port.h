// A board without the Orion units' ports offers its own root port to the
// scripted device of tsup_usbdev.cc: plug (fn) or unplug (null) on port;
// false when there is none.
#pragma once

#include "sim/dev/usb/function.h"
#include "sim/machine/machine.h"

using TsupUsbPort = bool (*)(sim::Machine &m, int port, sim::usb::Function *fn);

// Set by the board's test glue before the first test runs.
TsupUsbPort &tsup_usbdev_other_port();
