#include "sim/dev/mdio_wire.h"

namespace sim {

void
MdioWire::clock(bool level)
{
	log.push_back(level ? '1' : '0');
	switch (state_) {
	case Idle:
		if (level) {
			ones_++;
			return;
		}
		state_ = ones_ >= 32 ? Start : Idle;
		ones_ = 0;
		return;
	case Start:
		if (!level) {
			state_ = Idle;
			return;
		}
		state_ = Header;
		nbits_ = 0;
		bits_ = 0;
		return;
	case Header:
		bits_ = bits_ << 1 | level;
		if (++nbits_ < 12)
			return;
		op_ = bits_ >> 10 & 3;
		phy_ = bits_ >> 5 & 0x1f;
		reg_ = bits_ & 0x1f;
		frames++;
		edges_ = 0;
		nbits_ = 0;
		bits_ = 0;
		if (op_ == 2 && present && present(phy_)) {
			data_ = read ? read(phy_, reg_) : 0xffff;
			state_ = ReadOut;
		} else if (op_ == 1)
			state_ = WriteIn;
		else
			state_ = Idle;
		return;
	case ReadOut:
		// The edge of the first turnaround bit hands the line over; the
		// PHY then drives the second one low and a data bit after each
		// following edge.
		edges_++;
		if (edges_ == 1) {
			driving_ = true;
			drive_ = false;
		} else if (edges_ <= 17) {
			drive_ = (data_ >> (17 - edges_) & 1) != 0;
		} else {
			driving_ = false;
			state_ = Idle;
			ones_ = 0;
		}
		return;
	case WriteIn:
		bits_ = bits_ << 1 | level;
		if (++nbits_ < 18)
			return;
		if ((bits_ >> 16) == 2 && present && present(phy_) && write)
			write(phy_, reg_, (uint16_t)bits_);
		state_ = Idle;
		ones_ = 0;
		return;
	}
}

} // namespace sim
