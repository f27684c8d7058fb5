// The Gemini's USB 2.0 host units: an EHCI controller (capability
// registers at offset 0) with a cause register at 0xc0, whose bit 2
// follows the controller's interrupt and which the driver acknowledges
// by writing it back, and a bus-control register at 0xc4.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/dev/ehci.h"
#include "sim/machine/machine.h"

namespace sim::gemini {

inline constexpr uint32_t USB0_BASE = 0x68000000u;
inline constexpr uint32_t USB1_BASE = 0x69000000u;

class Usb : public Device {
public:
	enum : uint32_t { INTR_STATUS = 0xc0, BUS_CTRL = 0xc4, SIZE = 0x400, INTR_EHCI = 0x4 };
	Usb(Machine &m, unsigned unit);
	const char *name() const override { return unit_ == 0 ? "gemini-usb0" : "gemini-usb1"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	Ehci ehci;
	std::unique_ptr<usb::Function> root_fn[Ehci::kMaxPorts + 1];
	std::function<void(bool)> irq;
	uint32_t bus_ctrl = 0;
	uint64_t status_writes = 0;	// acknowledgements of the cause register

private:
	unsigned unit_;
	bool line_ = false;
};

// Both units on the board, their interrupts on the controller's lines 10
// and 11 (active low), the board's USB devices ("0.PORT=..." and "1.PORT=...") plugged.
void attach_usb(Machine &m, const std::function<std::function<void(bool)>(unsigned)> &line);

} // namespace sim::gemini
