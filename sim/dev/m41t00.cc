/*
 * Keeps a register pointer across I2C transfers: the first byte after a write start sets it, and
 * later reads or writes use and advance it, wrapping from 7 to 0.
 */
#include "sim/dev/m41t00.h"

namespace sim {

namespace {

uint8_t
bcd(unsigned v)
{
	return (uint8_t)((v / 10) << 4 | v % 10);
}

unsigned
bin(uint8_t b)
{
	return (b >> 4) * 10 + (b & 0xf);
}

} // namespace

// Power-on time: 2026-01-01 00:00:00, a Thursday.
M41t00::M41t00(uint16_t addr) : regs{0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0x26, 0x80}, addr_(addr)
{
}

bool
M41t00::i2c_start(bool read)
{
	// A read start keeps ptr_, so reading continues from the register just selected.
	if (!read)
		have_ptr_ = false;
	return true;
}

bool
M41t00::i2c_write(uint8_t b)
{
	if (!have_ptr_) {
		ptr_ = b & 7;
		have_ptr_ = true;
		return true;
	}
	regs[ptr_] = b;
	writes++;
	ptr_ = (ptr_ + 1) & 7;
	return true;
}

uint8_t
M41t00::i2c_read()
{
	const uint8_t v = regs[ptr_];
	reads++;
	// No carry into minutes: 0x59 stepped by 1 gives 0x00.
	if (ptr_ == 0 && sec_step != 0)
		regs[0] = (uint8_t)((regs[0] & 0x80) | bcd((bin(regs[0] & 0x7f) + sec_step) % 60));
	ptr_ = (ptr_ + 1) & 7;
	return v;
}

void
M41t00::i2c_stop()
{
	have_ptr_ = false;
}

} // namespace sim
