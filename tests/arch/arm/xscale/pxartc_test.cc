// The real-time clock as the time-of-day clock on the SoC model's: the
// count on a PXA25x, the calendar registers on a PXA27x, whose weekday
// and week of the month python's calendar checks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "lib/libkern/libkern.h"
#include "dev/clock_subr.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "tests/arch/arm/xscale/calendar_cases.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

extern struct cfattach pxartc_ca;

// The clock's conversions come with the time-of-day layer, which would
// set the system time; not here.
void
tc_setclock(const struct timespec *)
{
}

// The core's identification, the one CPU function the clock calls.
uint32_t
main_id(void)
{
	return (uint32_t)hw_cp15_read(0, 0, 0, 0);
}

struct cpu_functions cpufuncs = [] {
	struct cpu_functions f = {};
	f.cf_id = main_id;
	return f;
}();

namespace {

constexpr uint32_t PXA270_ID = 0x69054117, PXA255_ID = 0x69052d06;

alignas(16) char softc[256];
struct device dev;
struct cfdata cf;

void
attach(uint32_t id)
{
	ktest_kvm_init();
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	(void)hw_test_hook("pxa_main_id", id);
	(void)hw_test_hook("pxa_rtc_wristwatch", id == PXA270_ID);
	memset(softc, 0, sizeof(softc));
	dev = {};
	dev.dv_private = softc;
	strlcpy(dev.dv_xname, "pxartc0", sizeof(dev.dv_xname));
	cf.cf_name = "pxartc";
	todr_handle = nullptr;
	KT_ASSERT((size_t)pxartc_ca.ca_devsize <= sizeof(softc));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_name = "pxartc";
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = PXA2X0_RTC_BASE;
	KT_ASSERT_EQ(pxartc_ca.ca_match(nullptr, &cf, &pxa), 1);
	pxa_env_capture(true);
	pxartc_ca.ca_attach(nullptr, &dev, &pxa);
	pxa_env_capture(false);
}

int64_t
set_and_get(int64_t secs)
{
	struct timeval tv = {};
	tv.tv_sec = secs;
	KT_EXPECT_EQ(todr_handle->todr_settime(todr_handle, &tv), 0);
	tv = {};
	KT_EXPECT_EQ(todr_handle->todr_gettime(todr_handle, &tv), 0);
	KT_EXPECT_EQ(tv.tv_usec, 0);
	return tv.tv_sec;
}

} // namespace

KTEST(pxartc, a_pxa25x_keeps_the_count)
{
	attach(PXA255_ID);
	KT_EXPECT_EQ(strcmp(pxa_env_console, ": Real-time Clock\n"), 0);
	KT_ASSERT(todr_handle != nullptr);
	KT_EXPECT_EQ(set_and_get(1772323200), 1772323200);
}

KTEST(pxartc, a_pxa27x_calendar_matches_pythons)
{
	attach(PXA270_ID);
	KT_EXPECT(strstr(pxa_env_console, "pxartc0: using wristwatch register\n") != nullptr);
	KT_ASSERT(todr_handle != nullptr);
	// A Sunday the 1st, the Saturday before, a leap day, the 32-bit
	// count's last second, months ending on a Monday and a Thursday.
	static struct calendar_case c[] = {
		{1772323200, 0, 0}, {1772323199, 0, 0}, {1709210096, 0, 0}, {1783166400, 0, 0},
		{949306530, 0, 0}, {2147483647, 0, 0}, {4102441201, 0, 0}, {1788156428, 0, 0},
	};
	struct calendar_cases cs = {sizeof(c) / sizeof(c[0]), c};
	KT_ASSERT_EQ(hw_test_hook("pxa_calendar_oracle", (int64_t)(uintptr_t)&cs), 0);
	// The Sunday the 1st: day of week 1, week 1.
	KT_EXPECT_EQ(c[0].day >> 17 & 0x3f, 011u);
	for (const auto &k : c) {
		KT_EXPECT_EQ(set_and_get(k.secs), k.secs);
		KT_EXPECT_EQ(hw_test_hook("pxa_rtc_written", 0), (int64_t)k.day);
		KT_EXPECT_EQ(hw_test_hook("pxa_rtc_written", 1), (int64_t)k.year);
	}
}
