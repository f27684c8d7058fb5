/*
 * Keeps calendar time in one of two forms, chosen by held_. While running, the time is start plus
 * the virtual seconds elapsed; while held, it is the binary fields in fields_. hold() and
 * release() convert between them, driven by RTCCON writes or by poke(). BCD appears only at the
 * register boundary.
 */
#include "sim/soc/s3c24x0/s3c2440_rtc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim/boards/boards.h"
#include "sim/dev/bcd.h"

namespace sim::s3c24x0 {

namespace {

constexpr uint32_t RTCCON = 0x40, BCDSEC = 0x70, BCDYEAR = 0x88;
enum : unsigned { SEC, MIN, HOUR, DATE, DAY, MON, YEAR };
constexpr uint8_t RTCCON_RTCEN = 0x01;

// A calendar register's field, or -1.
int
field_of(uint32_t off)
{
	if (off < BCDSEC || off > BCDYEAR || (off - BCDSEC) % 4 != 0)
		return -1;
	// Offset 0x7c gives (0x7c - 0x70) / 4 = 3, the DATE field.
	return (int)((off - BCDSEC) / 4);
}

void
fields_from(int64_t secs, uint8_t f[7])
{
	const time_t t = (time_t)secs;
	struct tm tm;
	gmtime_r(&t, &tm);
	f[SEC] = (uint8_t)tm.tm_sec;
	f[MIN] = (uint8_t)tm.tm_min;
	f[HOUR] = (uint8_t)tm.tm_hour;
	f[DATE] = (uint8_t)tm.tm_mday;
	f[DAY] = (uint8_t)tm.tm_wday;
	f[MON] = (uint8_t)(tm.tm_mon + 1);
	// Two digits are kept, 2026 as 26; secs_from() reads them back as 2000 to 2099.
	f[YEAR] = (uint8_t)((tm.tm_year + 1900 - 2000) % 100);
}

int64_t
secs_from(const uint8_t f[7])
{
	struct tm tm = {};
	tm.tm_sec = f[SEC];
	tm.tm_min = f[MIN];
	tm.tm_hour = f[HOUR];
	tm.tm_mday = f[DATE];
	tm.tm_mon = f[MON] - 1;
	tm.tm_year = 2000 + f[YEAR] - 1900;
	// timegm() normalises out-of-range dates, so 31 February 2026 becomes 3 March. The weekday
	// takes no part and is derived again from the date.
	return (int64_t)timegm(&tm);
}

} // namespace

Rtc::Rtc(Machine &m) : m_(m)
{
	const char *e = board_option("rtc-trace");
	trace = e != nullptr && strcmp(e, "1") == 0;
}

int64_t
Rtc::now() const
{
	if (held_)
		return secs_from(fields_);
	return start + (int64_t)(m_.clock.now() / 1000000000ull);
}

void
Rtc::set(int64_t t)
{
	// Subtracting the elapsed seconds makes now() return t at this moment.
	start = t - (int64_t)(m_.clock.now() / 1000000000ull);
	if (held_)
		fields_from(t, fields_);
}

void
Rtc::hold()
{
	fields_from(now(), fields_);
	held_ = true;
}

void
Rtc::release()
{
	// Cleared before set(), which would otherwise refill fields_, and so that now() below reads
	// the running count.
	held_ = false;
	set(secs_from(fields_));
	if (trace)
		fprintf(stderr, "rtc: set to %lld\n", (long long)now());
}

void
Rtc::poke(uint32_t off, uint8_t v)
{
	const int f = field_of(off);
	if (f < 0)
		return;
	const bool was = held_;
	// A running clock is held just for this write, so the other fields keep the current time; a
	// clock already held stays held.
	if (!was)
		hold();
	fields_[f] = (uint8_t)unbcd(v);
	if (!was)
		release();
}

int64_t
Rtc::hook(int64_t a)
{
	if (a < 0)
		return now();
	// For example 0x8826 writes BCD 0x26 to offset 0x88, making the year 2026.
	poke((uint32_t)(a >> 8), (uint8_t)a);
	return 0;
}

bool
Rtc::read(uint32_t off, uint32_t width, uint32_t *val)
{
	if (width != 1 && width != 4)
		return false;
	if (off == RTCCON) {
		*val = rtccon;
		return true;
	}
	const int f = field_of(off);
	if (f < 0)
		return false;
	uint8_t cur[7];
	if (held_)
		std::copy(fields_, fields_ + 7, cur);
	else
		fields_from(now(), cur);
	*val = bcd(cur[f]);
	return true;
}

bool
Rtc::write(uint32_t off, uint32_t width, uint32_t val)
{
	if (width != 1)
		return false;
	if (off == RTCCON) {
		// Only a change of the enable bit acts. Holding again would pass half-written fields
		// through timegm() and could alter them.
		const bool on = val & RTCCON_RTCEN;
		if (on && !held_)
			hold();
		else if (!on && held_)
			release();
		rtccon = (uint8_t)(val & 0x0f);
		return true;
	}
	const int f = field_of(off);
	if (f < 0)
		return false;
	if (!held_) {
		// The bus access succeeds but the value is dropped and counted.
		time_writes_refused++;
		return true;
	}
	fields_[f] = (uint8_t)unbcd((uint8_t)val);
	time_writes++;
	return true;
}

} // namespace sim::s3c24x0
