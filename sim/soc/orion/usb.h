// The Orion USB 2.0 units' Marvell block as the attachment programs it:
// bridge and PHY/interface registers 0x310-0x450 with the four DMA decode
// windows and the controller mode register; behind it the unit's EHCI
// controller (sim/dev/ehci.h) from 0x100. Every write to the unit is
// logged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "sim/machine/machine.h"
#include "sim/dev/ehci.h"

namespace sim::orion {

class Usb : public Device {
public:
	Usb(Machine &m, unsigned unit);

	const char *name() const override { return "orion-usb"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	static constexpr uint32_t kCapLength = 0x40;
	static constexpr uint32_t kCaps = 0x100, kOp = kCaps + kCapLength;

	Ehci ehci;
	unsigned unit;
	std::map<uint32_t, uint32_t> regs;	// the block's registers, by offset
	std::vector<std::pair<uint32_t, uint32_t>> writes;
	std::unique_ptr<usb::Function> root_fn[Ehci::kMaxPorts + 1];	// on the root ports

private:
	static bool ehci_reg(uint32_t off);
	static bool block_reg(uint32_t off);
};

// The units the model has, at 0x50000 and 0xA0000 of the SoC block, with
// the board's USB devices on their ports.
void attach_usb(Machine &m);
// Unit 0 or 1 of a machine, or null.
Usb *usb_unit(Machine &m, unsigned unit);

} // namespace sim::orion
