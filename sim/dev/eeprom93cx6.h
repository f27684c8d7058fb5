// A 93C46/93C56/93C66 serial EEPROM on its four wires: chip select, clock,
// data in and data out. Words are 16 bits; READ only (the adapters here
// never write theirs), with the leading dummy 0 before each word.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class Eeprom93cx6 {
public:
	// addr_bits 6 (93C46, 64 words) or 8 (93C56/66, 256 words).
	explicit Eeprom93cx6(unsigned addr_bits = 6)
	    : addr_bits(addr_bits), words(1u << addr_bits, 0xffff) {}
	// The lines as the adapter drives them; returns data out.
	bool lines(bool cs, bool sk, bool di);
	bool dout() const { return dout_; }

	unsigned addr_bits;
	std::vector<uint16_t> words;
	// What a test may check: the bits clocked in after the start bit of
	// the last command (opcode and address), and the READ commands taken.
	unsigned last_cmd_bits = 0;
	uint32_t last_cmd = 0;
	uint64_t reads = 0;

private:
	enum class St { Idle, Cmd, Out } st_ = St::Idle;
	bool cs_ = false, sk_ = false, dout_ = true;
	uint32_t shift_ = 0;
	unsigned nbits_ = 0;
	unsigned addr_ = 0;
	int outbit_ = 0;
};

} // namespace sim
