/*
 * Keeps the time as an offset instead of ticking registers: latch() computes registers 0-6 from
 * epoch_ plus the virtual seconds since t0_, and commit() turns the register image back into a new
 * epoch_ and t0_. An I2C transfer latches at START, walks regs_ through ptr_ and, if it wrote
 * anything, commits at STOP, so its bytes all belong to one instant.
 */
#include "sim/dev/rs5c372.h"

#include <ctime>

namespace sim {

namespace {

uint8_t
bcd(unsigned v)
{
	return (uint8_t)(((v / 10) << 4) | (v % 10));
}

unsigned
unbcd(uint8_t v)
{
	return ((v >> 4) & 0x0f) * 10 + (v & 0x0f);
}

} // namespace

Rs5c372::Rs5c372(Machine &m, uint16_t addr) : m_(m), addr_(addr)
{
	epoch_ = m.clock.mode() == Clock::Mode::Deterministic ? kDeterministicEpoch :
	    (int64_t)time(nullptr);
	t0_ = m.clock.now();
	m.test_hooks["rs5c372.reg"] = [this](int64_t r) { return (int64_t)reg((unsigned)r & 15); };
	m.test_hooks["rs5c372.set"] = [this](int64_t v) {
		set_reg((unsigned)(v >> 8) & 15, (uint8_t)v);
		return (int64_t)0;
	};
	m.test_hooks["rs5c372.nak"] = [this](int64_t v) {
		nak_next = (int)v;
		return (int64_t)0;
	};
}

void
Rs5c372::latch()
{
	const int64_t now = epoch_ + (int64_t)((m_.clock.now() - t0_) / 1000000000ull);
	time_t t = (time_t)now;
	struct tm tm;
	gmtime_r(&t, &tm);
	for (unsigned r = 0; r < 16; r++)
		regs_[r] = other_[r];
	regs_[0] = bcd((unsigned)tm.tm_sec);
	regs_[1] = bcd((unsigned)tm.tm_min);
	regs_[2] = bcd((unsigned)tm.tm_hour);
	regs_[3] = (uint8_t)((tm.tm_wday + wday_shift_) % 7);
	regs_[4] = bcd((unsigned)tm.tm_mday);
	regs_[5] = (uint8_t)(bcd((unsigned)tm.tm_mon + 1) | (century_ ? 0x80 : 0));
	regs_[6] = bcd((unsigned)(tm.tm_year + 1900) % 100);
}

void
Rs5c372::commit()
{
	struct tm tm = {};
	tm.tm_sec = (int)unbcd(regs_[0] & 0x7f);
	tm.tm_min = (int)unbcd(regs_[1] & 0x7f);
	tm.tm_hour = (int)unbcd(regs_[2] & 0x3f);
	tm.tm_mday = (int)unbcd(regs_[4] & 0x3f);
	tm.tm_mon = (int)unbcd(regs_[5] & 0x1f) - 1;
	tm.tm_year = 2000 + (int)unbcd(regs_[6]) - 1900;
	century_ = (regs_[5] & 0x80) != 0;
	epoch_ = (int64_t)timegm(&tm);
	t0_ = m_.clock.now();
	// timegm() has filled in the date's true weekday, so the written one is kept as a distance
	// from it: 2 written on a Thursday (4) gives (2 - 4 + 7) % 7 = 5, and latch() then shows (4 +
	// 5) % 7 = 2.
	wday_shift_ = ((int)(regs_[3] & 7) - tm.tm_wday + 7) % 7;
	for (unsigned r = 7; r < 16; r++)
		other_[r] = regs_[r];
}

uint8_t
Rs5c372::reg(unsigned r)
{
	latch();
	return regs_[r & 15];
}

void
Rs5c372::set_reg(unsigned r, uint8_t v)
{
	latch();
	regs_[r & 15] = v;
	commit();
}

bool
Rs5c372::i2c_start(bool read)
{
	if (nak_next > 0) {
		nak_next--;
		return false;
	}
	// After a repeated START, latching would overwrite written bytes that wait for STOP to be
	// committed.
	if (!dirty_)
		latch();
	first_ = !read;
	return true;
}

bool
Rs5c372::i2c_write(uint8_t b)
{
	if (first_) {
		ptr_ = (uint8_t)(b >> 4);
		first_ = false;
		return true;
	}
	regs_[ptr_] = b;
	dirty_ = true;
	ptr_ = (ptr_ + 1) & 15;
	return true;
}

uint8_t
Rs5c372::i2c_read()
{
	const uint8_t v = regs_[ptr_];
	ptr_ = (ptr_ + 1) & 15;
	return v;
}

void
Rs5c372::i2c_stop()
{
	if (dirty_)
		commit();
	dirty_ = false;
}

} // namespace sim
