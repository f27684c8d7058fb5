#include "sim/soc/gemini/usb.h"

#include <string>

namespace sim::gemini {

namespace {

constexpr int kPorts = 1;

} // namespace

Usb::Usb(Machine &m, unsigned unit) : ehci(m, kPorts), unit_(unit)
{
	ehci.irq = [this](bool level) {
		line_ = level;
		if (irq)
			irq(level);
	};
	const std::string hook = "gemini_usb" + std::to_string(unit);
	// The bus-control register (arg 0) and the cause register's
	// acknowledgements (arg 1).
	m.test_hooks[hook] = [this](int64_t what) -> int64_t {
		return what == 0 ? (int64_t)bus_ctrl : (int64_t)status_writes;
	};
}

bool
Usb::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (off == INTR_STATUS) {
		if (width != 4)
			return false;
		*val = line_ ? (uint32_t)INTR_EHCI : 0u;
		return true;
	}
	if (off == BUS_CTRL) {
		if (width != 4)
			return false;
		*val = bus_ctrl;
		return true;
	}
	return off < INTR_STATUS && ehci.read(off, width, val);
}

bool
Usb::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (off == INTR_STATUS) {
		// The cause follows the controller's own status: acknowledging it
		// clears nothing the controller still asserts.
		status_writes++;
		return width == 4;
	}
	if (off == BUS_CTRL) {
		bus_ctrl = val;
		return width == 4;
	}
	return off < INTR_STATUS && ehci.write(off, width, val);
}

void
attach_usb(Machine &m, const std::function<std::function<void(bool)>(unsigned)> &line)
{
	const uint32_t bases[] = {USB0_BASE, USB1_BASE};
	for (unsigned u = 0; u < 2; u++) {
		Usb *usb = m.add_device<Usb>(bases[u], Usb::SIZE, m, u);
		// The units' lines are active low.
		std::function<void(bool)> l = line(10 + u);
		l(true);
		usb->irq = [l](bool on) { l(!on); };
		ehci_plug_board_devices(m, usb->ehci, usb->root_fn, (int)u);
	}
}

} // namespace sim::gemini
