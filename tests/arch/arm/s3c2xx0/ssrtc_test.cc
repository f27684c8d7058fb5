// The S3C2440 real-time clock on its model: the BCD registers read as
// the calendar (the year counted from 2000), a time set is written with
// the write enable held only while the fields change, and reads back.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/hw.h"
#include "dev/clock_subr.h"
#include "tests/arch/arm/s3c2xx0/s3c2440_units_env.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/runner/ktest.h"

extern struct cfattach ssrtc_ca;

namespace {

constexpr uint32_t RTCCON = 0x57000040;
uint64_t softc[16];

todr_chip_handle_t
attach_rtc(void)
{
	todr_handle = nullptr;
	units_attach(&ssrtc_ca, softc, sizeof(softc), "ssrtc0");
	return todr_handle;
}

void
poke(uint32_t off, uint8_t bcd)
{
	(void)hw_test_hook("s3c_rtc", (int64_t)(off << 8 | bcd));
}

} // namespace

KTEST(ssrtc, registers_read_as_the_calendar_from_2000)
{
	todr_chip_handle_t h = attach_rtc();
	KT_ASSERT(h != nullptr);
	// 2012-02-29 23:59:58, a Wednesday; each field is taken at once, so
	// the year and the day come before February.
	static const struct {
		uint32_t off;
		uint8_t v;
	} regs[] = {{0x88, 0x12}, {0x7c, 0x29}, {0x84, 0x02}, {0x80, 0x03}, {0x78, 0x23},
		{0x74, 0x59}, {0x70, 0x58}};
	for (const auto &r : regs)
		poke(r.off, r.v);
	struct timeval tv = {};
	KT_EXPECT_EQ(h->todr_gettime(h, &tv), 0);
	// 2012-02-29T23:59:58Z.
	KT_EXPECT_EQ((int64_t)tv.tv_sec, (int64_t)1330559998);
	KT_EXPECT_EQ((int64_t)tv.tv_usec, (int64_t)0);
	struct clock_ymdhms dt;
	clock_secs_to_ymdhms(tv.tv_sec, &dt);
	KT_EXPECT_EQ(dt.dt_year, 2012);
}

KTEST(ssrtc, a_time_set_reads_back_and_write_enable_ends_clear)
{
	todr_chip_handle_t h = attach_rtc();
	KT_ASSERT(h != nullptr);
	static const int64_t times[] = {
		946684800,	// 2000-01-01 00:00:00
		1798675199,	// 2026-12-30 23:59:59
		4102444799,	// 2099-12-31 23:59:59
	};
	for (int64_t t : times) {
		struct timeval tv = {};
		tv.tv_sec = (time_t)t;
		tv.tv_usec = 500000;
		KT_EXPECT_EQ(h->todr_settime(h, &tv), 0);
		KT_EXPECT_EQ(s3c_env_reg(RTCCON) & 1, 0u);
		KT_EXPECT_EQ(hw_test_hook("s3c_rtc", -1), t);
		struct timeval back = {};
		KT_EXPECT_EQ(h->todr_gettime(h, &back), 0);
		KT_EXPECT_EQ((int64_t)back.tv_sec, t);
	}
}
