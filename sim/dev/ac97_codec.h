// An AC'97 codec: 64 sixteen-bit registers at even byte offsets, as its
// controller reaches them over the link. What the codec identifies
// itself as, what it has (capabilities, extended audio and modem ids),
// how wide its master volume is and whether its power-down status
// comes up are set by the board or the test. A variable-rate codec keeps
// the rate written; one without reads 48000 whatever is written.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class Ac97Codec {
public:
	Ac97Codec();
	// A cold or register reset: every register to its power-on value.
	void reset();
	uint16_t read(uint8_t reg) const;
	void write(uint8_t reg, uint16_t val);

	uint32_t vendor_id = 0x41445348;	// two registers, 0x7c and 0x7e
	uint16_t caps = 0x0010;			// read from register 0x00
	uint16_t ext_id = 0x0001;		// register 0x28
	uint16_t ext_mid = 0;			// register 0x3c
	unsigned master_bits = 5;		// 5 or 6
	bool mixer_powerdown = true;		// bit 0x0400 of 0x26 sticks
	bool ready = true;			// 0x26 and 0x3e report their sections ready
	uint16_t regs[64] = {};
	// Every write the codec took, as reg << 16 | value.
	std::vector<uint32_t> writes;
};

} // namespace sim
