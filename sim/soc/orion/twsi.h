// The Orion two-wire serial interface (TWSI): an I2C master driven by the
// status-code state machine its driver expects. Each step (START, an
// address or data byte, STOP) starts when the driver clears the interrupt
// flag in the control register, takes the bus's time, and ends with a
// status code and the flag set (and the interrupt, when enabled).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/dev/i2c.h"
#include "sim/machine/machine.h"

namespace sim::orion {

class Twsi : public Device {
public:
	explicit Twsi(Machine &m);

	const char *name() const override { return "orion-twsi"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;

	void add_target(I2cTarget *t) { targets_.push_back(t); }

	std::function<void(bool)> irq;

	enum : uint32_t {
		DATA = 0x04, CONTROL = 0x08, STATUS = 0x0c, SOFTRESET = 0x1c,
		C_INTEN = 0x80, C_ENAB = 0x40, C_START = 0x20, C_STOP = 0x10,
		C_IFLG = 0x08, C_AAK = 0x04,
	};
	// A bit time at 100 kHz, and a byte with its acknowledge.
	static constexpr uint64_t kBitNs = 10000;
	static constexpr uint64_t kByteNs = 9 * kBitNs;

	std::vector<uint8_t> statuses;	// every status the unit reached, in order
	// A device holds the clock line low (twsi=held-low): no step
	// ever ends, so every wait of the driver runs to its bound.
	bool held_low = false;

private:
	void step();
	void finish(uint8_t status);
	void update_irq();
	I2cTarget *find(uint16_t addr);

	Machine &m_;
	std::vector<I2cTarget *> targets_;
	uint32_t control_ = 0;
	uint8_t data_ = 0;
	uint8_t status_ = 0xf8;
	bool owned_ = false;		// a START without STOP since
	bool reading_ = false;
	bool tenbit_ = false;		// the first byte of a 10-bit address went out
	uint16_t tenbit_hi_ = 0;
	I2cTarget *cur_ = nullptr;
	uint64_t pending_ = 0;		// the event of a running step
};

// The unit at 0x11000 of the SoC block, main interrupt source 5, with the
// board's clock chip behind it.
Twsi *attach_twsi(Machine &m);

} // namespace sim::orion
