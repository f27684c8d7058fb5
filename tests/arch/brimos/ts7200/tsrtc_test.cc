// The TS-7200's optional clock chip behind its two PLD ports, on a
// stand-in bus: found only when its seconds move on by one or two over
// 1.1 s (across the minute too), the answer kept once found and asked
// again when not; the ports mapped and given back; attached as a BCD
// clock from 2000 whose registers go through the index port, set to 24
// hours.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "dev/ic/mc146818var.h"
#include "lib/libkern/libkern.h"
#include "arch/brimos/ts7200/ts7200var.h"
#include "tests/runner/ktest.h"

extern struct cfattach tsrtc_ca;

namespace {

// The bus: handles are the port addresses; the data port answers the
// indexed register, the seconds from a script.
int maps, unmaps, map_fail_at;	// the map_fail_at-th map fails (1: the first)
bus_addr_t unmapped[4];
bus_size_t unmapped_size[4];
uint8_t index_reg = 0xee;
uint8_t seconds[4];
int nseconds, seconds_read;
uint8_t regs[16];
char trace[512];
uint32_t delays[4];
int ndelays;

void
note(const char *fmt, u_int a, u_int b)
{
	char s[32];
	snprintf(s, sizeof(s), fmt, a, b);
	strlcat(trace, s, sizeof(trace));
}

int
t_map(void *, bus_addr_t a, bus_size_t s, int flags, bus_space_handle_t *h)
{
	// Device registers: mapped plain, never cacheable or prefetchable.
	KT_EXPECT_EQ(flags, 0);
	KT_EXPECT_EQ(s, 1u);
	if (++maps == map_fail_at)
		return 35;
	*h = a;
	return 0;
}

void
t_unmap(void *, bus_space_handle_t h, bus_size_t s)
{
	if (unmaps < 4) {
		unmapped[unmaps] = h;
		unmapped_size[unmaps] = s;
	}
	unmaps++;
}

void
t_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	KT_EXPECT_EQ(o, 0u);
	if (h == TS7200_RTC_INDEX) {
		index_reg = v;
		note("i%x ", v, 0);
	} else if (h == TS7200_RTC_DATA) {
		regs[index_reg & 15] = v;
		note("w%x=%x ", index_reg, v);
	} else
		KT_EXPECT_EQ(h, TS7200_RTC_INDEX);
}

uint8_t
t_r1(void *, bus_space_handle_t h, bus_size_t o)
{
	KT_EXPECT_EQ(o, 0u);
	KT_EXPECT_EQ(h, TS7200_RTC_DATA);
	note("r%x ", index_reg, 0);
	if (index_reg == MC_SEC && seconds_read < nseconds)
		return seconds[seconds_read++];
	return regs[index_reg & 15];
}

struct bus_space tag;
bus_space_tag_t aux = &tag;

void
fresh(int n = 0, uint8_t s0 = 0, uint8_t s1 = 0, uint8_t s2 = 0, uint8_t s3 = 0)
{
	tag = {};
	tag.bs_map = t_map;
	tag.bs_unmap = t_unmap;
	tag.bs_w_1 = t_w1;
	tag.bs_r_1 = t_r1;
	maps = unmaps = map_fail_at = 0;
	index_reg = 0xee;
	nseconds = seconds_read = 0;
	const uint8_t secs[4] = {s0, s1, s2, s3};
	for (int i = 0; i < n; i++)
		seconds[nseconds++] = secs[i];
	memset(regs, 0, sizeof(regs));
	trace[0] = '\0';
	ndelays = 0;
}

int
match(void)
{
	return tsrtc_ca.ca_match(nullptr, nullptr, &aux);
}

} // namespace

void
delay(unsigned int us)
{
	if (ndelays < 4)
		delays[ndelays] = us;
	ndelays++;
	hw_delay_ns((uint64_t)us * 1000);
}

namespace {

// One probe of a chip whose seconds read t1 then t2 (BCD, as the chip
// gives them); a chip found is kept, so each finding is a case of its own.
void
probe_once(uint8_t t1, uint8_t t2, int found, bool waited)
{
	fresh(2, t1, t2);
	const uint64_t t0 = hw_clock_ns();
	KT_EXPECT_EQ(match(), found);
	KT_EXPECT_EQ(ndelays, waited ? 1 : 0);
	if (waited) {
		KT_EXPECT_EQ(delays[0], 1100000u);
		KT_EXPECT(hw_clock_ns() - t0 >= 1100000000ull);
		KT_EXPECT_STREQ(trace, "i0 r0 i0 r0 ");
	} else
		KT_EXPECT_STREQ(trace, "i0 r0 ");
	// Both ports given back, data first.
	KT_ASSERT_EQ(maps, 2);
	KT_ASSERT_EQ(unmaps, 2);
	KT_EXPECT_EQ(unmapped[0], TS7200_RTC_DATA);
	KT_EXPECT_EQ(unmapped[1], TS7200_RTC_INDEX);
	KT_EXPECT_EQ(unmapped_size[0], 1u);
	KT_EXPECT_EQ(unmapped_size[1], 1u);
}

} // namespace

// Seconds that do not move on by one or two (or are no seconds) are no
// chip, and the next match probes again.
KTEST(tsrtc, seconds_that_stand_or_jump_are_no_chip)
{
	static const struct {
		uint8_t t1, t2;
		bool waited;
	} cases[] = {
		{0x10, 0x13, true}, {0x10, 0x10, true}, {0x10, 0x09, true}, {0x59, 0x02, true},
		{0x59, 0x60, true}, {0x58, 0x58, true}, {0x60, 0x61, false}, {0x99, 0x00, false},
	};
	for (const auto &c : cases)
		probe_once(c.t1, c.t2, 0, c.waited);
}

KTEST(tsrtc, seconds_one_later_are_the_chip) { probe_once(0x10, 0x11, 1, true); }
KTEST(tsrtc, seconds_two_later_are_the_chip) { probe_once(0x10, 0x12, 1, true); }
KTEST(tsrtc, the_last_second_of_a_minute_and_the_next_is_the_chip) { probe_once(0x58, 0x59, 1, true); }
KTEST(tsrtc, seconds_across_the_minute_are_the_chip) { probe_once(0x59, 0x00, 1, true); }
KTEST(tsrtc, two_seconds_across_the_minute_are_the_chip) { probe_once(0x58, 0x00, 1, true); }
KTEST(tsrtc, two_seconds_after_the_last_are_the_chip) { probe_once(0x59, 0x01, 1, true); }
KTEST(tsrtc, a_first_second_of_0_moving_on_is_the_chip) { probe_once(0x00, 0x01, 1, true); }

KTEST(tsrtc, a_found_chip_is_not_probed_again)
{
	fresh(2, 0x20, 0x21);
	KT_EXPECT_EQ(match(), 1);
	maps = 0;
	KT_EXPECT_EQ(match(), 1);
	KT_EXPECT_EQ(maps, 0);
}

KTEST(tsrtc, a_missing_chip_is_probed_again_at_the_next_match)
{
	fresh(4, 0x20, 0x20, 0x30, 0x31);
	KT_EXPECT_EQ(match(), 0);
	KT_EXPECT_EQ(match(), 1);
	KT_EXPECT_EQ(maps, 4);
	KT_EXPECT_EQ(ndelays, 2);
}

KTEST(tsrtc, a_port_that_does_not_map_is_no_chip_and_the_other_is_given_back)
{
	fresh(2, 0x10, 0x11);
	map_fail_at = 1;
	KT_EXPECT_EQ(match(), 0);
	KT_EXPECT_EQ(maps, 1);
	KT_EXPECT_EQ(unmaps, 0);
	KT_EXPECT_EQ(ndelays, 0);
	fresh(2, 0x10, 0x11);
	map_fail_at = 2;
	KT_EXPECT_EQ(match(), 0);
	KT_EXPECT_EQ(maps, 2);
	KT_ASSERT_EQ(unmaps, 1);
	KT_EXPECT_EQ(unmapped[0], TS7200_RTC_INDEX);
	KT_EXPECT_EQ(unmapped_size[0], 1u);
	KT_EXPECT_EQ(ndelays, 0);
}

namespace {

struct mc146818_softc *attached;
u_int year0, flag, sec_at_attach;

} // namespace

void
mc146818_attach(struct mc146818_softc *mc)
{
	attached = mc;
	year0 = mc->sc_year0;
	flag = mc->sc_flag;
	strlcat(trace, "| ", sizeof(trace));
	sec_at_attach = mc->sc_mcread(mc, MC_SEC);
	mc->sc_mcwrite(mc, MC_MONTH, 0x12);
	strlcat(trace, "| ", sizeof(trace));
}

void *
device_private(device_t dev)
{
	return dev->dv_private;
}

KTEST(tsrtc, the_chip_attaches_as_a_bcd_clock_from_2000_set_to_24_hours)
{
	fresh(1, 0x42);
	static uint64_t softc[64];
	KT_ASSERT(tsrtc_ca.ca_devsize <= sizeof(softc));
	struct device self = {};
	self.dv_private = softc;
	tsrtc_ca.ca_attach(nullptr, &self, &aux);
	KT_ASSERT(attached != nullptr);
	KT_EXPECT(attached->sc_dev == &self);
	KT_EXPECT_EQ(year0, 2000u);
	KT_EXPECT_EQ(flag, (u_int)MC146818_BCD);
	KT_EXPECT_EQ(sec_at_attach, 0x42u);
	KT_EXPECT_EQ(regs[MC_MONTH], 0x12);
	KT_EXPECT_EQ(regs[MC_REGB], MC_REGB_24HR);
	// Each access names its register first; the 24-hour mode is the last.
	KT_EXPECT_STREQ(trace, "| i0 r0 i8 w8=12 | ib wb=2 ");
	KT_EXPECT_EQ(maps, 2);
	KT_EXPECT_EQ(unmaps, 0);
}
