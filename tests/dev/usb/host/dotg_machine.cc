// The tests' machine is the RPI board, the scripted device on the OTG
// core's one root port.
#include <cstdlib>

#include "sim/boards/rpi.h"
#include "sim/dev/usb/dwc_otg.h"
#include "tests/support/host/tsup_usbdev_port.h"

namespace {

bool
otg_port(sim::Machine &m, int port, sim::usb::Function *fn)
{
	sim::DwcOtg *otg = sim::rpi_otg(m);
	if (otg == nullptr || port != 1)
		return false;
	if (fn != nullptr)
		otg->plug(fn);
	else
		otg->unplug();
	return true;
}

[[maybe_unused]] const int board = setenv("ZORVEX_TEST_BOARD", "RPI", 1);
[[maybe_unused]] const bool port = (tsup_usbdev_other_port() = otg_port, true);

} // namespace
