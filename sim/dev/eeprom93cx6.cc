#include "sim/dev/eeprom93cx6.h"

namespace sim {

bool
Eeprom93cx6::lines(bool cs, bool sk, bool di)
{
	if (!cs) {
		st_ = St::Idle;
		cs_ = sk_ = false;
		dout_ = true;	// high impedance reads as 1
		return dout_;
	}
	const bool rising = cs_ && !sk_ && sk;
	cs_ = cs;
	sk_ = sk;
	if (!rising)
		return dout_;
	switch (st_) {
	case St::Idle:
		// Leading zeros before the start bit are ignored.
		if (di) {
			st_ = St::Cmd;
			shift_ = 0;
			nbits_ = 0;
		}
		break;
	case St::Cmd:
		shift_ = shift_ << 1 | (di ? 1 : 0);
		nbits_++;
		if (nbits_ == 2 + addr_bits) {
			last_cmd = shift_;
			last_cmd_bits = nbits_;
			if ((shift_ >> addr_bits) == 0x2) {	// READ
				addr_ = shift_ & ((1u << addr_bits) - 1);
				st_ = St::Out;
				outbit_ = 16;
				dout_ = false;	// the dummy 0
				reads++;
			} else {
				st_ = St::Idle;
			}
		}
		break;
	case St::Out:
		if (outbit_ == 0) {
			// Sequential read: the next word follows.
			addr_ = (addr_ + 1) & ((1u << addr_bits) - 1);
			outbit_ = 16;
		}
		outbit_--;
		dout_ = (words[addr_] >> outbit_) & 1;
		break;
	}
	return dout_;
}

} // namespace sim
