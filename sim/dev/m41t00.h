// The ST M41T00 serial real-time clock on I2C: eight registers (seconds
// to year in BCD, then control) behind a register pointer the first
// written byte sets. The time stands still unless written, so a test
// knows what a read gives; a test may make the seconds move on by a
// step at every read of the seconds register.
#pragma once

#include <cstdint>

#include "sim/dev/i2c.h"

namespace sim {

class M41t00 : public I2cTarget {
public:
	explicit M41t00(uint16_t addr = 0x68);
	uint16_t i2c_addr() const override { return addr_; }
	bool i2c_start(bool read) override;
	bool i2c_write(uint8_t b) override;
	uint8_t i2c_read() override;
	void i2c_stop() override;

	uint8_t regs[8];
	unsigned sec_step = 0;		// seconds added after each read of register 0
	uint64_t reads = 0, writes = 0;

private:
	uint16_t addr_;
	uint8_t ptr_ = 0;
	bool have_ptr_ = false;
};

} // namespace sim
