/*
 * Puts an OpenHCI controller model behind a PCI function: accesses to its BAR go to the
 * controller's registers, while its DMA and interrupt requests come back to the host model through
 * callbacks.
 */
#include "sim/dev/pci/ohci.h"


namespace sim::pci {

OhciFunction::OhciFunction(Machine &m, PciHost &host, int nports, uint16_t vendor,
    uint16_t product)
    : PciFunction(vendor, product, 0x0c031043), hc(m, nports), host_(host)
{
	add_bar(0x10, BarKind::Mem32, 0x1000);
	set_pin(1);
	hc.dma = [this](uint32_t addr, uint32_t len) { return host_.dma_ptr(*this, addr, len); };
	// Passes on changes of level only, so a repeated call never drives the pin again.
	hc.irq = [this](bool level) {
		if (level != line_) {
			line_ = level;
			host_.set_pin_level(*this, level);
		}
	};
}

bool
OhciFunction::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	if (reg != 0x10)
		return false;
	// A read the controller refuses still completes, as zero.
	if (!hc.read((uint32_t)off, width, val))
		*val = 0;
	return true;
}

bool
OhciFunction::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	if (reg != 0x10)
		return false;
	(void)hc.write((uint32_t)off, width, val);
	return true;
}

OhciFunction *
add_ohci(Machine &m, PciHost &host, PciBus &bus, unsigned dev, int nports, int units)
{
	auto *f = bus.make<OhciFunction>(dev, 0, m, host, nports);
	ohci_plug_board_devices(m, f->hc, nports, f->root_fn, units);
	return f;
}

} // namespace sim::pci
