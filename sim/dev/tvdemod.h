// Digital-TV demodulators on I2C, as register files that remember what the
// driver wrote: the AU8522 (15-bit register numbers, a write prefixed 0x80
// in the high byte, a read address prefixed 0x40) and the LGDT3303 (8-bit
// registers, each write a register-value pair, reads walking consecutive
// registers; a read address carries bit 14, so the model files reads of
// register r under r | 0x4000). Test hooks ("<name>.set", ".reg", ".nwrites", ".write",
// ".clear", ".nak") set what reads see and read back the write log.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/dev/i2c.h"
#include "sim/machine/machine.h"

namespace sim {

class TvDemod : public I2cTarget {
public:
	TvDemod(Machine &m, const std::string &name, uint16_t addr, int regbytes);

	uint16_t i2c_addr() const override { return addr_; }
	bool i2c_start(bool read) override;
	bool i2c_write(uint8_t b) override;
	uint8_t i2c_read() override;
	void i2c_stop() override;

private:
	void store(unsigned reg, uint8_t v);

	uint16_t addr_;
	int regbytes_;			// 2: AU8522 addressing, 1: LGDT3303
	std::map<unsigned, uint8_t> regs_;
	std::vector<uint32_t> log_;	// (register << 8) | value, in write order
	std::vector<uint8_t> in_;	// bytes of the current write
	unsigned ptr_ = 0;
	int nak_next_ = 0;
};

} // namespace sim
