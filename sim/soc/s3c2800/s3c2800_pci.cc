/*
 * Models the PCI host bridge: its control registers, and a separate device that turns
 * configuration-window accesses into calls on the addressed function. The constructor sets up the
 * windows and the pin routing. Pin changes, latched conditions and register writes all go through
 * update(), which drives the interrupt output from status masked by PCIINTEN.
 */
#include "sim/soc/s3c2800/s3c2800_pci.h"

namespace sim::s3c2800 {

// The configuration window: a read of an absent function is a bus
// fault, the way the bridge reports a master abort; a write to one is
// lost.
struct PciConf : Device {
	explicit PciConf(PciBridge &b) : br(b) {}
	const char *name() const override { return "s3c2800-pci-conf"; }
	// Offset 0x1908 splits into device 3, function 1, register 0x08.
	pci::PciFunction *target(uint32_t off) const
	{
		return br.host.route(0, off >> 11 & 0x1f, off >> 8 & 7);
	}
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		// Counted before the checks, so refused and unanswered accesses count too.
		br.conf_cycles++;
		pci::PciFunction *f = target(off);
		if (width != 4 || f == nullptr)
			return false;
		*val = f->conf_read(off & 0xfc);
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		br.conf_cycles++;
		if (width != 4)
			return false;
		if (pci::PciFunction *f = target(off))
			f->conf_write(off & 0xfc, val);
		return true;
	}
	PciBridge &br;
};

PciBridge::PciBridge(Machine &m, uint32_t ram_base, uint32_t ram_size) : host(m)
{
	r[0x00 / 4] = 0x2800144du;	// Samsung's vendor number
	r[0x08 / 4] = 0x06000001u;	// host bridge
	m.add_device<PciConf>(PCI_CONF_BASE, PCI_CONF_SIZE, *this);
	host.map_window(true, PCI_IO_BASE, PCI_IO_SIZE, 0);
	host.map_window(false, PCI_MEM_BASE, PCI_MEM_SIZE, 0);
	host.set_inbound(PCI_SDRAM_BUS, ram_base, ram_size);
	host.route_pin = [this](unsigned dev, unsigned pin, bool level) {
		// One bit per pin, numbered from 1, so a device releasing its pin cannot drop the line
		// while another holds it: device 2, pin 1 is bit 8.
		const uint32_t bit = 1u << ((4 * dev + pin - 1) & 31);
		pins_ = level ? pins_ | bit : pins_ & ~bit;
		update();
	};
}

void
PciBridge::update()
{
	if (irq)
		irq((status() & r[PCIINTEN / 4]) != 0);
}

void
PciBridge::raise_status(uint32_t bits)
{
	// INT_LINE is kept out of the latch because status() derives it from the pins; writing 1 to it
	// in PCIINTST therefore cannot clear it while a pin is asserted.
	r[PCIINTST / 4] |= bits & ~INT_LINE;
	update();
}

bool
PciBridge::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || off >= PCI_CTL_SIZE || (off & 3) != 0)
		return false;
	*val = off == PCIINTST ? status() : r[off / 4];
	return true;
}

bool
PciBridge::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 4 || off >= PCI_CTL_SIZE || (off & 3) != 0)
		return false;
	switch (off) {
	case 0x00:
	case 0x08:
		return true;	// read-only identity
	case PCIINTST:
		r[off / 4] &= ~val;
		break;
	default:
		r[off / 4] = val;
		break;
	}
	update();
	return true;
}

} // namespace sim::s3c2800
