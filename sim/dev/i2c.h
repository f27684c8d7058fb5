// A device on a simulated I2C bus, as its controller model drives it.
#pragma once

#include <cstdint>

namespace sim {

struct I2cTarget {
	virtual ~I2cTarget() = default;
	// 7-bit address.
	virtual uint16_t i2c_addr() const = 0;
	// A START (or repeated START) addressed to this device; false: NACK.
	virtual bool i2c_start(bool read) = 0;
	// A byte written by the controller; false: NACK.
	virtual bool i2c_write(uint8_t b) = 0;
	// A byte the controller reads.
	virtual uint8_t i2c_read() = 0;
	virtual void i2c_stop() = 0;
};

} // namespace sim
