// The S3C2440's real-time clock (0x57000000): RTCCON and the BCD
// calendar registers, written a byte at a time (read as bytes or words),
// running in virtual time from a start date. While RTCCON bit 0 is set the fields hold still and take writes;
// clearing it starts the count from what they hold. The year register
// counts from 2000.
#pragma once

#include <cstdint>

#include "sim/machine/machine.h"

namespace sim::s3c24x0 {

inline constexpr uint32_t RTC_BASE = 0x57000000u, RTC_SIZE = 0x8c;

struct Rtc : Device {
	explicit Rtc(Machine &m);
	const char *name() const override { return "s3c2440-rtc"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override;
	bool write(uint32_t off, uint32_t width, uint32_t val) override;
	// Seconds since 1970 now, and a new count from t.
	int64_t now() const;
	void set(int64_t t);
	// A calendar register's raw byte written from outside (a test's
	// battery-backed value), the count going on from it.
	void poke(uint32_t off, uint8_t v);
	// A test's hook: -1 reads the seconds since 1970; otherwise the
	// calendar register at a >> 8 takes the BCD byte a & 0xff.
	int64_t hook(int64_t a);

	int64_t start = 1798675200;	// 2026-12-31 00:00:00 UTC at virtual time 0
	uint8_t rtccon = 0;
	uint64_t time_writes = 0;	// calendar writes taken
	uint64_t time_writes_refused = 0;	// with RTCCON bit 0 clear
	// rtc-trace=1: each count the kernel sets, on
	// standard error ("rtc: set to SECONDS").
	bool trace = false;

private:
	void hold();
	void release();
	Machine &m_;
	bool held_ = false;
	uint8_t fields_[7] = {};	// seconds .. year, binary
};

} // namespace sim::s3c24x0
