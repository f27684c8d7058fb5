// An Xceive tuner on I2C as its drivers see it: every write transaction is
// logged as sent; a four-byte write is a 16-bit register write (address,
// value, big-endian), and a two-byte write followed by a two-byte read
// reads a register. Test hooks ("<name>.set" (reg << 16 | value), ".ntx",
// ".txlen", ".txbyte" (i << 16 | j), ".written", ".clear", ".nak").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/dev/i2c.h"
#include "sim/machine/machine.h"

namespace sim {

class XceiveTuner : public I2cTarget {
public:
	XceiveTuner(Machine &m, const std::string &name, uint16_t addr);

	uint16_t i2c_addr() const override { return addr_; }
	bool i2c_start(bool read) override;
	bool i2c_write(uint8_t b) override;
	uint8_t i2c_read() override;
	void i2c_stop() override;

private:
	uint16_t addr_;
	std::map<unsigned, uint16_t> regs_;	// what reads see
	std::map<unsigned, uint16_t> written_;	// last value written
	std::vector<std::vector<uint8_t>> log_;
	bool writing_ = false;
	unsigned ptr_ = 0;
	int nread_ = 0;
	int nak_next_ = 0;
};

} // namespace sim
