// A mask-model interrupt controller: 32 level-sensitive inputs and an
// enable mask, nothing more. The cause register shows the inputs as they
// stand; the core's IRQ input follows cause & mask. Priorities are the
// kernel's: it blocks a source by clearing its bit in the mask.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/machine.h"

namespace sim {

class MaskIntc : public Device {
public:
	enum : uint32_t {
		CAUSE = 0x00,	// input levels (read-only)
		MASK = 0x04,	// 1: the input reaches the core
		SIZE = 0x08,
	};

	explicit MaskIntc(Machine &m) : m_(m) {}
	const char *name() const override { return "mask-intc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	void set_line(unsigned n, bool level);
	// The level-sensitive output a device model drives for input n.
	std::function<void(bool)> line(unsigned n)
	{
		return [this, n](bool level) { set_line(n, level); };
	}

	uint32_t cause = 0, mask = 0;

private:
	void update() { m_.set_irq((cause & mask) != 0); }
	Machine &m_;
};

} // namespace sim
