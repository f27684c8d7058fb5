// The Orion General Purpose Port unit: 32 pins, each an output (its Data
// Out bit driven onto the pin) or an input (driven by the test side), with
// blink and input polarity; pin events after polarity set cause bits,
// which raise main interrupt sources 6-9 (one per group of 8 pins) while
// unmasked.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::orion {

class Gpio : public Device {
public:
	explicit Gpio(Machine &m);

	const char *name() const override { return "orion-gpio"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	enum : uint32_t {
		DATA_OUT = 0x00, OUT_ENABLE = 0x04, BLINK = 0x08, POLARITY = 0x0c, DATA_IN = 0x10,
		CAUSE = 0x14, MASK = 0x18, LEVEL_MASK = 0x1c,
	};

	// The test side: the level driven onto an input pin, the levels on the
	// pins the unit drives.
	void drive(unsigned pin, bool level);
	uint32_t outputs() const { return out_ & ~oe_; }
	uint32_t data_in() const;

	// Every register write, in order: (offset, value).
	std::vector<std::pair<uint32_t, uint32_t>> writes;

	// Source line n of the group (0-3).
	std::function<void(unsigned, bool)> irq;

private:
	void events(uint32_t before);
	void update_irq();

	uint32_t out_ = 0, oe_ = 0xffffffffu, blink_ = 0, pol_ = 0, pins_ = 0;
	uint32_t cause_ = 0, mask_ = 0, lmask_ = 0;
};

// The unit at 0x10100 of the SoC block.
Gpio *attach_gpio(Machine &m);

} // namespace sim::orion
