#include "sim/soc/integrator/v3.h"

#include <cstdio>

namespace sim::integrator {

V3Bridge::V3Bridge(Machine &m, Intc &ic) : host(m), ic_(ic)
{
	// Slot pins rotate over the four PCI sources.
	host.route_pin = [this](unsigned dev, unsigned pin, bool level) {
		ic_.set_line(IRQ_PCI0 + ((dev - 10 + pin) & 3), level);
	};
}

bool
V3Bridge::fail(const char *what, uint32_t off, uint32_t width)
{
	char b[96];
	snprintf(b, sizeof(b), "integrator-v3: %s of 0x%x width %u", what, off, width);
	errors.push_back(b);
	fprintf(stderr, "%s\n", b);
	return false;
}

bool
V3Bridge::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width == 4) {
		switch (off) {
		case ID: *val = id; return true;
		case CLASS: *val = class_rev; return true;
		case LB_BASE0: *val = lb_base0; return true;
		case LB_BASE1: *val = lb_base1; return true;
		}
	}
	if (width == 2 && off == LB_MAP1) {
		*val = lb_map1;
		return true;
	}
	return fail("read", off, width);
}

bool
V3Bridge::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width == 4 && off == LB_BASE0) {
		lb_base0 = val;
		return true;
	}
	if (width == 4 && off == LB_BASE1) {
		lb_base1 = val;
		return true;
	}
	if (width == 2 && off == LB_MAP1) {
		lb_map1 = (uint16_t)val;
		return true;
	}
	return fail("write", off, width);
}

// The map register's top byte gives address bits 24-31 and its low bits
// the cycle's type: 0xA type 0 (one select line from bit 11 up picks the
// device), 0xB type 1 (bus, device and function as the address has them).
bool
V3Bridge::conf(bool wr, uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 4 || (off & 3) != 0 || lb_base1 != BASE1_CONF)
		return fail(wr ? "conf write" : "conf read", off, width);
	conf_cycles++;
	const uint32_t addr = (uint32_t)(lb_map1 & 0xff00) << 16 | off;
	unsigned bus = 0, dev = 0;
	const unsigned fn = addr >> 8 & 7;
	switch (lb_map1 & 0xff) {
	case 0x0a: {
		const uint32_t sel = addr >> 11;
		if (sel == 0 || (sel & (sel - 1)) != 0)
			return fail("conf select", off, width);
		dev = (unsigned)__builtin_ctz(sel);
		break;
	}
	case 0x0b:
		bus = addr >> 16 & 0xff;
		dev = addr >> 11 & 0x1f;
		break;
	default:
		return fail("conf map", lb_map1, width);
	}
	pci::PciFunction *f = host.route(bus, dev, fn);
	if (wr) {
		if (f != nullptr)
			f->conf_write(addr & 0xfc, *val);
		return true;
	}
	// Nobody claims it: the master abort reads all ones.
	*val = f != nullptr ? f->conf_read(addr & 0xfc) : 0xffffffff;
	return true;
}

V3Bridge *
attach_pci(Machine &m, Intc &ic, uint32_t ram_size)
{
	auto *v3 = m.add_device<V3Bridge>(V3_BASE, V3_SIZE, m, ic);
	m.add_device<pci::ConfWindow<V3Bridge>>(PCI_CONF_BASE, PCI_CONF_SIZE, *v3,
	    "integrator-pci-conf");
	v3->host.map_window(true, PCI_IO_BASE, PCI_IO_SIZE, 0);
	v3->host.map_window(false, PCI_MEM_BASE, PCI_MEM_SIZE, PCI_MEM_BASE);
	v3->host.set_inbound(PCI_DMA_BASE, 0, ram_size);
	return v3;
}

} // namespace sim::integrator
