// An MC146818-compatible clock chip behind an index port and a data port
// (register number written to the first, the register read or written at
// the second): the calendar in BCD or binary (register B bit 2), running
// in virtual time from a start date; register B bit 7 holds the count
// while the fields are set. 64 registers; update-in-progress never shows.
#pragma once

#include <cstdint>

#include "sim/machine/machine.h"

namespace sim {

class Mc146818 {
public:
	explicit Mc146818(Machine &m) : m_(m) {}
	uint8_t read(unsigned reg);
	void write(unsigned reg, uint8_t v);
	unsigned index = 0;
	// Seconds since 1970 at virtual time 0 (a fixed date: runs repeat),
	// and the chip's century base (year register 0 stands for it).
	int64_t start = 1798675200;	// 2026-12-31 00:00:00 UTC
	unsigned base_year = 2000;
	bool stopped = false;		// a chip whose count does not move
	uint8_t regb = 0x02;
	uint8_t ram[64] = {};

private:
	int64_t now() const;
	Machine &m_;
	int64_t held_ = 0;		// the count while the set bit holds it
	uint8_t fields_[10] = {};
};

class Mc146818Port : public Device {
public:
	Mc146818Port(Mc146818 &c, bool data) : c_(c), data_(data) {}
	const char *name() const override { return data_ ? "mc146818-data" : "mc146818-index"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (off != 0 || width != 1 || !data_)
			return false;
		*val = c_.read(c_.index);
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (off != 0 || width != 1)
			return false;
		if (data_)
			c_.write(c_.index, (uint8_t)val);
		else
			c_.index = val & 0x3F;
		return true;
	}

private:
	Mc146818 &c_;
	bool data_;
};

} // namespace sim
