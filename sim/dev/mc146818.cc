/*
 * Derives calendar fields from a count of seconds at each read, so a running clock stores none of
 * them. Setting register B's bit 7 freezes the count and unpacks it into fields_; clearing the bit
 * packs fields_ into a new start.
 */
#include "sim/dev/mc146818.h"

#include <ctime>

namespace sim {

namespace {

constexpr unsigned SEC = 0, MIN = 2, HOUR = 4, DOW = 6, DOM = 7, MONTH = 8, YEAR = 9, REGA = 10,
    REGB = 11, REGC = 12, REGD = 13;
constexpr uint8_t REGB_SET = 0x80, REGB_BINARY = 0x04;

uint8_t
bcd(unsigned v)
{
	return (uint8_t)((v / 10) << 4 | (v % 10));
}

unsigned
unbcd(uint8_t v)
{
	return (v >> 4) * 10 + (v & 0xF);
}

} // namespace

int64_t
Mc146818::now() const
{
	if (regb & REGB_SET)
		return held_;
	if (stopped)
		return start;
	return start + (int64_t)(m_.clock.now() / 1000000000ull);
}

uint8_t
Mc146818::read(unsigned reg)
{
	const time_t t = (time_t)now();
	struct tm tm;
	gmtime_r(&t, &tm);
	unsigned v;
	switch (reg) {
	case SEC: v = (unsigned)tm.tm_sec; break;
	case MIN: v = (unsigned)tm.tm_min; break;
	case HOUR: v = (unsigned)tm.tm_hour; break;
	case DOW: v = (unsigned)tm.tm_wday + 1; break;
	case DOM: v = (unsigned)tm.tm_mday; break;
	case MONTH: v = (unsigned)tm.tm_mon + 1; break;
	// With base_year 2000, the year 2026 reads as 26.
	case YEAR: v = (unsigned)(tm.tm_year + 1900 - (int)base_year) % 100; break;
	case REGA: return 0x26;
	case REGB: return regb;
	case REGC: return 0;
	case REGD: return 0x80;	// the battery is good
	default: return ram[reg & 0x3F];
	}
	return (regb & REGB_BINARY) ? (uint8_t)v : bcd(v);
}

void
Mc146818::write(unsigned reg, uint8_t v)
{
	switch (reg) {
	case SEC: case MIN: case HOUR: case DOW: case DOM: case MONTH: case YEAR:
		// fields_ is binary in both modes; regb at the time of the write decides whether v is
		// converted.
		fields_[reg] = (regb & REGB_BINARY) ? v : (uint8_t)unbcd(v);
		return;
	case REGB: {
		const bool was_set = regb & REGB_SET;
		if (!was_set && (v & REGB_SET)) {
			// Must come before regb changes: with the bit set, now() would return the old held_.
			held_ = now();
			const time_t t = (time_t)held_;
			struct tm tm;
			gmtime_r(&t, &tm);
			fields_[SEC] = (uint8_t)tm.tm_sec;
			fields_[MIN] = (uint8_t)tm.tm_min;
			fields_[HOUR] = (uint8_t)tm.tm_hour;
			fields_[DOM] = (uint8_t)tm.tm_mday;
			fields_[MONTH] = (uint8_t)(tm.tm_mon + 1);
			fields_[YEAR] = (uint8_t)((tm.tm_year + 1900 - (int)base_year) % 100);
		}
		regb = v;
		if (was_set && !(v & REGB_SET)) {
			struct tm tm = {};
			tm.tm_sec = fields_[SEC];
			tm.tm_min = fields_[MIN];
			tm.tm_hour = fields_[HOUR];
			tm.tm_mday = fields_[DOM];
			tm.tm_mon = fields_[MONTH] - 1;
			tm.tm_year = (int)base_year + fields_[YEAR] - 1900;
			// now() adds the elapsed seconds back while the clock runs, so a date set 100 s into
			// the run is stored as that date minus 100.
			start = (int64_t)timegm(&tm) - (int64_t)(m_.clock.now() / 1000000000ull);
		}
		return;
	}
	case REGA: case REGC: case REGD:
		return;
	default:
		ram[reg & 0x3F] = v;
	}
}

} // namespace sim
