// The NXP PCF8563 real-time clock on I2C: sixteen registers behind an
// auto-incrementing register pointer; the time registers in BCD with the
// voltage-low flag in the seconds and the century flag in the month. The
// time is taken from the host clock at power-on (a fixed instant in
// deterministic mode) and advances with virtual time. Each chip keeps its
// own, for as long as its machine lives: a new machine is a new board, so
// one that follows another in the same process does not inherit a time
// set on the first. The board's rtc option may set the power-on time (UTC
// seconds) or "absent".
#pragma once

#include <cstdint>

#include "sim/dev/i2c.h"
#include "sim/machine/machine.h"

namespace sim {

class Pcf8563 : public I2cTarget {
public:
	explicit Pcf8563(Machine &m, uint16_t addr = 0x51);

	uint16_t i2c_addr() const override { return addr_; }
	bool i2c_start(bool read) override;
	bool i2c_write(uint8_t b) override;
	uint8_t i2c_read() override;
	void i2c_stop() override;

	// The deterministic power-on instant: 2026-01-01 00:00:00 UTC.
	static constexpr int64_t kDeterministicEpoch = 1767225600;

	uint8_t reg(unsigned r);		// as a read would see it now
	void set_reg(unsigned r, uint8_t v);	// as a write would leave it
	bool absent = false;			// NACK every address phase

private:
	void latch();				// registers from the running time
	void commit();				// running time from the registers

	// What the battery keeps while the registers are rewritten: the time
	// at a virtual instant and the flags beside it.
	struct Battery {
		int64_t epoch = 0;	// UTC seconds at t0
		uint64_t t0 = 0;	// virtual ns
		bool vl = false;
		bool century = false;
		int wday_shift = 0;	// the weekday as written, against the date's
		uint8_t other[16] = {};	// control, alarm, clock-out and timer registers
	};

	Machine &m_;
	uint16_t addr_;
	Battery battery_;
	uint8_t ptr_ = 0;
	bool first_ = false;			// the next written byte is the pointer
	bool dirty_ = false;			// time registers written since START
	uint8_t regs_[16] = {};
};

} // namespace sim
