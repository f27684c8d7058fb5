// The RS5C372 clock driver against the chip's model on the TWSI bus: the
// attach writes, the BCD registers both ways, and a refused transfer.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "dev/clock_subr.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/rs5c372var.h"
#include "tests/runner/ktest.h"
#include "tests/kern/time/time_env.h"
#include "tests/dev/i2c/i2c_env.h"

namespace {

int
chip_reg(int r)
{
	return (int)hw_test_hook("rs5c372.reg", r);
}

// The register number goes above the low byte and the value in it, so 0xE with 0x5a is passed as
// 0xE5a.
void
set_chip_reg(int r, int v)
{
	(void)hw_test_hook("rs5c372.set", (r << 8) | v);
}

// One device and softc serve all the tests here. attach clears both, so no driver state carries
// over from the test before.
struct device self;
struct rs5c372rtc_softc sc;

// The clock attached at 0x32 as the bus would attach it.
void
attach(void)
{
	i2c_boot();
	todr_handle = nullptr;
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "rs5c372rtc0", sizeof(self.dv_xname));
	// The driver finds its softc through the device's private pointer, so this must be set before
	// rs5c372rtc_attach runs.
	self.dv_private = &sc;
	struct i2c_attach_args ia;
	memset(&ia, 0, sizeof(ia));
	ia.ia_tag = &i2c_twsi.sc_i2c;
	ia.ia_addr = RS5C372_ADDR;
	ia.ia_size = -1;
	rs5c372rtc_attach(nullptr, &self, &ia);
}

} // namespace

// A name, when given, decides alone: the right name matches even at 0x51, and a wrong one fails
// even at 0x32. The address counts only when there is no name.
KTEST(rs5c372, match_by_name_or_by_address)
{
	static const struct {
		const char *name;
		int addr;
		int match;
	} cases[] = {
		{"rs5c372rtc", 0x51, 1},
		{"pcf8563rtc", 0x32, 0},
		{nullptr, 0x32, 1},
		{nullptr, 0x33, 0},
		{nullptr, 0x51, 0},
	};
	for (const auto &c : cases) {
		struct i2c_attach_args ia;
		memset(&ia, 0, sizeof(ia));
		ia.ia_name = c.name;
		ia.ia_addr = c.addr;
		KT_EXPECT_EQ(rs5c372rtc_match(nullptr, nullptr, &ia), c.match);
	}
}

KTEST(rs5c372, attach_sets_24_hour_mode_and_registers_the_clock)
{
	// Both control registers start with values that differ from the expected ones, so the checks
	// below can pass only if attach writes them.
	set_chip_reg(0xE, 0x5a);
	set_chip_reg(0xF, 0x00);
	time_console_reset();
	attach();
	KT_EXPECT(strstr(time_console(), ": RICOH RS5C372[AB] Real-time Clock\n") != nullptr);
	KT_EXPECT(todr_handle == &sc.sc_todr);
	KT_EXPECT_EQ(chip_reg(0xE), 0x00);
	// 0x20 is the 24-hour mode bit. Without it the hour register would not hold plain values such
	// as 0x23.
	KT_EXPECT_EQ(chip_reg(0xF), 0x20);
	KT_EXPECT(!mutex_owned(&i2c_twsi.sc_buslock));
	todr_handle = nullptr;
}

KTEST(rs5c372, registers_read_as_the_calendar_from_2000)
{
	attach();
	// 2099-12-31 23:59:59, the month's bit 7 set as well.
	static const uint8_t regs[] = {0x59, 0x59, 0x23, 0x04, 0x31, 0x80 | 0x12, 0x99};
	static const struct {
		uint8_t month;
		int64_t secs;
	} cases[] = {
		{0x12, 4102444799},	// 2099-12-31 23:59:59
		{0x92, 4102444799},	// bit 7 ignored
		{0x01, 4073587199},	// 2099-01-31 23:59:59
	};
	// The registers run second, minute, hour, weekday, day, month, year. The January row lies 334
	// days, or 28857600 seconds, before the December ones, yet keeps weekday 4, so the weekday
	// must not influence the result.
	for (const auto &c : cases) {
		for (int r = 0; r < 7; r++)
			set_chip_reg(r, r == 5 ? c.month : regs[r]);
		// Starting both fields at -1 shows that gettime really fills them in, the microseconds
		// with 0.
		struct timeval tv = {-1, -1, 0};
		KT_EXPECT_EQ(rs5c372rtc_gettime(&sc.sc_todr, &tv), 0);
		KT_EXPECT_EQ(tv.tv_sec, c.secs);
		KT_EXPECT_EQ(tv.tv_usec, 0);
	}
	todr_handle = nullptr;
}

// Each time is written, compared register by register and read back. Weekdays count from Sunday as
// 0, so both Saturdays give 6. The 999999 microseconds must be dropped, since rounding up would
// put 0x28 in the seconds.
KTEST(rs5c372, writes_go_out_in_bcd_truncated_to_the_second)
{
	attach();
	static const struct {
		int64_t secs;
		int32_t usec;
		uint8_t regs[7];
	} cases[] = {
		// 2000-01-01 00:00:00, a Saturday.
		{946684800, 0, {0x00, 0x00, 0x00, 0x06, 0x01, 0x01, 0x00}},
		// 2031-07-19 13:45:27.999999, a Saturday too.
		{1942235127, 999999, {0x27, 0x45, 0x13, 0x06, 0x19, 0x07, 0x31}},
	};
	for (const auto &c : cases) {
		struct timeval tv = {c.secs, c.usec, 0};
		KT_EXPECT_EQ(rs5c372rtc_settime(&sc.sc_todr, &tv), 0);
		for (int r = 0; r < 7; r++)
			KT_EXPECT_EQ(chip_reg(r), c.regs[r]);
		struct timeval back;
		KT_EXPECT_EQ(rs5c372rtc_gettime(&sc.sc_todr, &back), 0);
		KT_EXPECT_EQ(back.tv_sec, c.secs);
	}
	todr_handle = nullptr;
}

// Setting the nak hook refuses a single transfer, so the call after each failure succeeds without
// the hook being cleared. A driver that retried by itself would return 0 where -1 is expected.
KTEST(rs5c372, a_refused_transfer_fails_once_and_releases_the_bus)
{
	attach();
	struct timeval tv;
	(void)hw_test_hook("rs5c372.nak", 1);
	time_console_reset();
	KT_EXPECT_EQ(rs5c372rtc_gettime(&sc.sc_todr, &tv), -1);
	KT_EXPECT(strstr(time_console(), "rs5c372rtc_clock_read: failed to read rtc\n") != nullptr);
	KT_EXPECT(!mutex_owned(&i2c_twsi.sc_buslock));
	// This success also fills tv, which the settime calls below then write.
	KT_EXPECT_EQ(rs5c372rtc_gettime(&sc.sc_todr, &tv), 0);

	(void)hw_test_hook("rs5c372.nak", 1);
	time_console_reset();
	KT_EXPECT_EQ(rs5c372rtc_settime(&sc.sc_todr, &tv), -1);
	KT_EXPECT(strstr(time_console(), "rs5c372rtc_clock_write: failed to write rtc\n") != nullptr);
	KT_EXPECT_EQ(rs5c372rtc_settime(&sc.sc_todr, &tv), 0);

	(void)hw_test_hook("rs5c372.nak", 1);
	time_console_reset();
	rs5c372rtc_reg_write(&sc, 0xF, 0x20);
	// The test takes no result from the register write, so the console message is what shows the
	// failure. It prints 0xF in decimal as 15.
	KT_EXPECT(strstr(time_console(), "rs5c372rtc_reg_write: failed to write reg15\n") != nullptr);
	KT_EXPECT(!mutex_owned(&i2c_twsi.sc_buslock));
	todr_handle = nullptr;
}

KTEST(rs5c372, the_clock_is_set_at_boot_from_the_chip)
{
	attach();
	// The chip powers on at 2026-01-01 00:00:00 in deterministic mode.
	inittodr(0);
	struct timespec now;
	nanotime(&now);
	// attach registered the handle that inittodr reads. The window of one second allows for a tick
	// before nanotime.
	KT_EXPECT_GE(now.tv_sec, 1767225600);
	KT_EXPECT_LE(now.tv_sec, 1767225601);
	todr_handle = nullptr;
}
