// The Ricoh RS5C372 real-time clock on I2C: sixteen registers, the time in
// BCD in registers 0-6 with the century flag in bit 7 of the month. Every
// transfer begins with a command byte, the register in its high nibble and
// the transfer mode in its low one; reads and writes then walk consecutive
// registers. The time advances with virtual time from a power-on instant
// (the deterministic one in deterministic mode); hours are always kept in
// 24-hour form.
#pragma once

#include <cstdint>

#include "sim/dev/i2c.h"
#include "sim/machine/machine.h"

namespace sim {

class Rs5c372 : public I2cTarget {
public:
	explicit Rs5c372(Machine &m, uint16_t addr = 0x32);

	uint16_t i2c_addr() const override { return addr_; }
	bool i2c_start(bool read) override;
	bool i2c_write(uint8_t b) override;
	uint8_t i2c_read() override;
	void i2c_stop() override;

	// The deterministic power-on instant: 2026-01-01 00:00:00 UTC.
	static constexpr int64_t kDeterministicEpoch = 1767225600;

	uint8_t reg(unsigned r);		// as a read would see it now
	void set_reg(unsigned r, uint8_t v);	// as a write would leave it
	int nak_next = 0;			// address phases still to refuse

private:
	void latch();
	void commit();

	Machine &m_;
	uint16_t addr_;
	int64_t epoch_ = 0;		// UTC seconds at t0_
	uint64_t t0_ = 0;		// virtual ns
	bool century_ = false;
	int wday_shift_ = 0;		// the weekday as written, against the date's
	uint8_t ptr_ = 0;
	bool first_ = false;		// the next written byte is the command
	bool dirty_ = false;		// time registers written since START
	uint8_t regs_[16] = {};
	uint8_t other_[16] = {};	// control and alarm registers
};

} // namespace sim
