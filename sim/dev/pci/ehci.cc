/*
 * Puts an EHCI controller model on a PCI bus. The constructor fills configuration space and ties
 * the controller's DMA and interrupt callbacks to the host, accesses through the BAR at 0x10 go
 * straight to the controller, and configuration writes return through conf_written, which plays
 * the firmware's side of the ownership handover.
 */
#include "sim/dev/pci/ehci.h"

namespace sim::pci {

EhciFunction::EhciFunction(Machine &m, PciHost &host, int nports, int companions, Bios bios,
    uint16_t vendor, uint16_t product)
    : PciFunction(vendor, product, 0x0c032004), hc(m, nports), m_(m), host_(host), bios_(bios)
{
	add_bar(0x10, BarKind::Mem32, 0x1000);
	set_pin(1);
	poke(0x60, 0x20);
	// Ports per companion and companions, as the release-1.0 layout has them.
	if (companions > 0) {
		// Rounds up so no port is left without a companion: 6 ports on 4 companions give (6 + 3) /
		// 4 = 2.
		const int per = (nports + companions - 1) / companions;
		hc.hcsparams |= (uint32_t)(per & 0xf) << 8 | (uint32_t)(companions & 0xf) << 12;
	}
	hc.hccparams = kLegsup << 8;
	const uint32_t next = bios == Bios::Loops ? kLegsup << 8 : 0;
	poke(kLegsup, 0x01 | next | (bios == Bios::None ? 0 : 0x00010000));
	set_masks(kLegsup, 0x01010000);
	set_masks(kLegsup + 4, 0xffffffff);
	poke(kLegsup + 4, bios == Bios::None ? 0 : 0x0000e03f);
	hc.dma = [this](uint32_t addr, uint32_t len) { return host_.dma_ptr(*this, addr, len); };
	hc.irq = [this](bool level) {
		if (level != line_) {
			line_ = level;
			host_.set_pin_level(*this, level);
		}
	};
}

void
EhciFunction::conf_written(uint32_t reg)
{
	// A co-operative firmware lets go once the system asks.
	if (reg == kLegsup && bios_ == Bios::Gives && (peek(kLegsup) & 0x01000000))
		poke(kLegsup, peek(kLegsup) & ~0x00010000u);
}

void
EhciFunction::plug_board_devices(int unit)
{
	ehci_plug_board_devices(m_, hc, root_fn, unit);
}

bool
EhciFunction::mem_read(uint32_t reg, uint64_t off, uint32_t width, uint32_t *val)
{
	if (reg != 0x10)
		return false;
	// An offset the controller refuses reads as 0, yet the access itself succeeds.
	if (!hc.read((uint32_t)off, width, val))
		*val = 0;
	return true;
}

bool
EhciFunction::mem_write(uint32_t reg, uint64_t off, uint32_t width, uint32_t val)
{
	if (reg != 0x10)
		return false;
	(void)hc.write((uint32_t)off, width, val);
	return true;
}

} // namespace sim::pci
