// The PHY's end of a clause 22 management line clocked by software: it
// samples MDIO on each rising edge of MDC, decodes preamble, start,
// opcode, addresses and turnaround, drives the turnaround bit and the
// data of a read after the edges that call for them, and performs writes
// on the PHY behind it. The line floats high when nobody drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

class MdioWire {
public:
	// The PHYs behind the line: whether one answers at an address, and
	// its registers.
	std::function<bool(unsigned phy)> present;
	std::function<uint16_t(unsigned phy, unsigned reg)> read;
	std::function<void(unsigned phy, unsigned reg, uint16_t val)> write;

	// A rising edge of MDC with the line at this level.
	void clock(bool level);
	// The line as the PHY side leaves it: driven low or high, or floating.
	bool level() const { return driving_ ? drive_ : true; }
	bool driving() const { return driving_; }

	// Every level sampled on a rising edge, '0' or '1', since the last clear.
	std::string log;
	uint64_t frames = 0;	// frames decoded

private:
	enum State { Idle, Start, Header, ReadOut, WriteIn };
	State state_ = Idle;
	int ones_ = 0, nbits_ = 0, edges_ = 0;
	uint32_t bits_ = 0;
	unsigned op_ = 0, phy_ = 0, reg_ = 0;
	uint16_t data_ = 0;
	bool driving_ = false, drive_ = true;
};

} // namespace sim
