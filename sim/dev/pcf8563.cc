/*
 * Keeps no ticking registers: battery_ holds a UTC time, the virtual instant it belongs to and the
 * flags, latch() computes the sixteen registers from it, and commit() turns them back. A START
 * latches, so the bytes of one read come from one instant. Written bytes wait in regs_ until STOP
 * commits them together. The test hooks make the same round trip through reg() and set_reg().
 */
#include "sim/dev/pcf8563.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim/boards/boards.h"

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

Pcf8563::Pcf8563(Machine &m, uint16_t addr) : m_(m), addr_(addr)
{
	// rtc: "absent" (the chip answers nothing) or the UTC
	// seconds to power on at.
	const char *env = board_option("rtc");
	if (env != nullptr && strcmp(env, "absent") == 0)
		absent = true;
	battery_.epoch = m.clock.mode() == Clock::Mode::Deterministic ? kDeterministicEpoch :
	    (int64_t)time(nullptr);
	if (env != nullptr && !absent)
		battery_.epoch = strtoll(env, nullptr, 10);
	battery_.t0 = m.clock.now();
	m.test_hooks["pcf8563.reg"] = [this](int64_t r) { return (int64_t)reg((unsigned)r & 15); };
	// Register number in bits 8 to 11, value in the low byte: 0x0323 puts BCD 23 into register 3,
	// the minutes.
	m.test_hooks["pcf8563.set"] = [this](int64_t v) {
		set_reg((unsigned)(v >> 8) & 15, (uint8_t)v);
		return (int64_t)0;
	};
	m.test_hooks["pcf8563.absent"] = [this](int64_t v) {
		absent = v != 0;
		return (int64_t)0;
	};
}

void
Pcf8563::latch()
{
	const int64_t now = battery_.epoch + (int64_t)((m_.clock.now() - battery_.t0) / 1000000000ull);
	time_t t = (time_t)now;
	struct tm tm;
	gmtime_r(&t, &tm);
	for (unsigned r = 0; r < 16; r++)
		regs_[r] = battery_.other[r];
	regs_[2] = bcd((unsigned)tm.tm_sec) | (battery_.vl ? 0x80 : 0);
	regs_[3] = bcd((unsigned)tm.tm_min);
	regs_[4] = bcd((unsigned)tm.tm_hour);
	regs_[5] = bcd((unsigned)tm.tm_mday);
	regs_[6] = (uint8_t)((tm.tm_wday + battery_.wday_shift) % 7);
	regs_[7] = bcd((unsigned)tm.tm_mon + 1) | (battery_.century ? 0x80 : 0);
	regs_[8] = bcd((unsigned)(tm.tm_year + 1900) % 100);
}

void
Pcf8563::commit()
{
	struct tm tm = {};
	tm.tm_sec = (int)unbcd(regs_[2] & 0x7f);
	tm.tm_min = (int)unbcd(regs_[3] & 0x7f);
	tm.tm_hour = (int)unbcd(regs_[4] & 0x3f);
	tm.tm_mday = (int)unbcd(regs_[5] & 0x3f);
	tm.tm_mon = (int)unbcd(regs_[7] & 0x1f) - 1;
	// The chip counts years within a century; the flag marks the next one.
	tm.tm_year = 2000 + (int)unbcd(regs_[8]) - 1900;
	battery_.vl = (regs_[2] & 0x80) != 0;
	battery_.century = (regs_[7] & 0x80) != 0;
	// timegm() also fills in tm_wday, so it must run before the weekday shift is taken.
	battery_.epoch = (int64_t)timegm(&tm);
	battery_.t0 = m_.clock.now();
	// Weekday 2 written on a Thursday (4) gives (2 - 4 + 7) % 7 = 5; latch() then returns (4 + 5)
	// % 7 = 2.
	battery_.wday_shift = ((int)(regs_[6] & 7) - tm.tm_wday + 7) % 7;
	for (unsigned r = 0; r < 16; r++)
		if (r < 2 || r > 8)
			battery_.other[r] = regs_[r];
}

uint8_t
Pcf8563::reg(unsigned r)
{
	latch();
	return regs_[r & 15];
}

void
Pcf8563::set_reg(unsigned r, uint8_t v)
{
	latch();
	regs_[r & 15] = v;
	commit();
}

bool
Pcf8563::i2c_start(bool read)
{
	if (absent)
		return false;
	latch();
	// A read takes no pointer byte and carries on from where ptr_ was left.
	first_ = !read;
	dirty_ = false;
	return true;
}

bool
Pcf8563::i2c_write(uint8_t b)
{
	if (first_) {
		ptr_ = b & 15;
		first_ = false;
		return true;
	}
	regs_[ptr_] = b;
	dirty_ = true;
	ptr_ = (ptr_ + 1) & 15;
	return true;
}

uint8_t
Pcf8563::i2c_read()
{
	const uint8_t v = regs_[ptr_];
	ptr_ = (ptr_ + 1) & 15;
	return v;
}

void
Pcf8563::i2c_stop()
{
	// Setting only the pointer must not commit: that would move t0 and drop the fraction of a
	// second already elapsed.
	if (dirty_)
		commit();
	dirty_ = false;
}

} // namespace sim
