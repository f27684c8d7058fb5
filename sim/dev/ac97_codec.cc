/*
 * Models an AC'97 codec's registers as 16-bit words indexed by half the register number. Writes
 * are logged, then filtered, so a read may differ from the last write: identity registers ignore
 * writes, and the status nibble of 0x26 and 0x3e comes from ready.
 */
#include "sim/dev/ac97_codec.h"

namespace sim {

namespace {

// Volume registers whose fields saturate when the bit above a 5-bit
// field is written, as 5-bit codecs do.
bool
is_volume(uint8_t reg)
{
	return reg == 0x02 || reg == 0x04 || reg == 0x38;
}

} // namespace

Ac97Codec::Ac97Codec()
{
	reset();
}

void
Ac97Codec::reset()
{
	for (uint16_t &r : regs)
		r = 0;
	regs[0x02 / 2] = regs[0x04 / 2] = regs[0x06 / 2] = 0x8000;
	regs[0x0e / 2] = regs[0x0c / 2] = 0x8008;
	for (uint8_t r = 0x10; r <= 0x18; r += 2)
		regs[r / 2] = 0x8808;
	regs[0x1c / 2] = regs[0x1e / 2] = 0x8000;
	regs[0x36 / 2] = regs[0x38 / 2] = 0x8080;
	for (uint8_t r = 0x2c; r <= 0x34; r += 2)
		regs[r / 2] = 48000;
}

uint16_t
Ac97Codec::read(uint8_t reg) const
{
	switch (reg & 0x7e) {
	case 0x00:
		return caps;
	case 0x26:
		return (uint16_t)((regs[0x26 / 2] & 0xff00) | (ready ? 0x000f : 0));
	case 0x28:
		return ext_id;
	case 0x3c:
		return ext_mid;
	case 0x3e:
		return (uint16_t)((regs[0x3e / 2] & 0xff00) | (ready ? 0x000f : 0));
	case 0x7c:
		return (uint16_t)(vendor_id >> 16);
	case 0x7e:
		return (uint16_t)vendor_id;
	default:
		return regs[(reg & 0x7e) / 2];
	}
}

void
Ac97Codec::write(uint8_t reg, uint16_t val)
{
	reg &= 0x7e;
	// Logged before any filtering, so ignored writes show up too; reset() leaves the log alone.
	// Writing 0x8000 to 0x02 logs 0x00028000.
	writes.push_back((uint32_t)reg << 16 | val);
	switch (reg) {
	case 0x00:
		reset();
		return;
	case 0x26:
		if (!mixer_powerdown)
			val &= (uint16_t)~0x0400;
		regs[reg / 2] = (uint16_t)(val & 0xff00);
		return;
	case 0x28:
	case 0x3c:
	case 0x7c:
	case 0x7e:
		return;
	case 0x2a:
		regs[reg / 2] = (uint16_t)(val & (ext_id & 0x01cf));
		return;
	case 0x2c:
	case 0x2e:
	case 0x30:
	case 0x32:
		// Without the variable-rate bit in ext_id, the rate stays at reset()'s 48000.
		if (ext_id & 0x0001)
			regs[reg / 2] = val;
		return;
	case 0x34:
		if (ext_id & 0x0008)
			regs[reg / 2] = val;
		return;
	default:
		break;
	}
	// Bit 5 of either field forces it to 0x1f: 0x8020 is stored as 0x801f, mute bit 15 intact.
	if (is_volume(reg) && master_bits == 5) {
		for (int sh : {0, 8})
			if (val & (0x20 << sh))
				val = (uint16_t)((val & ~(0x3f << sh)) | (0x1f << sh));
	}
	regs[reg / 2] = val;
}

} // namespace sim
