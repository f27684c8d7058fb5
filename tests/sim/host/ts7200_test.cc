// The TS7200 board's models: the vectored controllers' status and
// enables, Timer4's rate, the PLD's watchdog (a period runs out without a
// feed and resets the board; a feed restarts it), the clock chip's
// seconds in virtual time, and its stopped variant.

#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/boards/boards.h"
#include "sim/boards/ts7200.h"
#include "sim/machine/machine.h"
#include "sys/hw.h"

namespace {

// Each test drives a freshly created machine through bus accesses at physical addresses, and rd
// and wr record a test failure when the bus refuses one. The tests also reach past the registers,
// raising interrupt lines and reading counters on the models directly through soc_. Virtual time
// moves by explicit advances, so periods of seconds are exact and cost no real waiting. Both
// pointers refer to the current machine and are stale once TearDown destroys it.
class Ts7200Test : public testing::Test {
protected:
	void SetUp() override
	{
		const sim::BoardDesc *b = sim::board_find("TS7200");
		ASSERT_NE(b, nullptr);
		m_ = &sim::machine_create(*b);
		soc_ = sim::ts7200_soc(*m_);
		ASSERT_NE(soc_, nullptr);
	}
	void TearDown() override { sim::machine_destroy(); }

	uint32_t rd(uint32_t pa, uint32_t width = 4)
	{
		uint32_t v = 0;
		EXPECT_EQ(m_->bus.read(pa, width, &v), 0) << std::hex << pa;
		return v;
	}
	void wr(uint32_t pa, uint32_t v, uint32_t width = 4)
	{
		EXPECT_EQ(m_->bus.write(pa, width, v), 0) << std::hex << pa;
	}
	// The clock counts nanoseconds; 7900 ms is 7.9e9 of them, past 32 bits, hence the 64-bit
	// parameter.
	void advance_ms(uint64_t ms) { m_->clock.advance(ms * 1000000); }

	sim::Machine *m_ = nullptr;
	sim::ep93xx::Soc *soc_ = nullptr;
};

TEST_F(Ts7200Test, the_controllers_show_enabled_pending_sources_and_drive_the_irq_line)
{
	// Source 35 is bit 3 of the second controller, the 64 Hz tick's line. Left raised, it could
	// hold the IRQ line up in the rows that expect it low.
	soc_->vics->set_line(35, false);
	// {source, enabled, status register's bit, IRQ line}
	struct Row {
		unsigned src;
		bool enable;
		bool shown, irq;
	} rows[] = {
		{6, false, false, false}, {6, true, true, true}, {40, true, true, true},
		{40, false, false, false},
	};
	for (const Row &r : rows) {
		const uint32_t vic = r.src < 32 ? sim::ep93xx::VIC1_BASE : sim::ep93xx::VIC2_BASE;
		const uint32_t bit = 1u << (r.src % 32);
		// Enables outlast a row: without these clears, source 40 would still be enabled from the
		// third row when the fourth expects it hidden.
		wr(vic + 0x14, 0xFFFFFFFF);
		wr(sim::ep93xx::VIC1_BASE + 0x14, 0xFFFFFFFF);
		soc_->vics->set_line(r.src, true);
		if (r.enable)
			wr(vic + 0x10, bit);
		EXPECT_EQ((rd(vic) & bit) != 0, r.shown) << r.src;
		EXPECT_EQ(m_->cpu.irq_line, r.irq) << r.src;
		soc_->vics->set_line(r.src, false);
	}
}

TEST_F(Ts7200Test, timer4_counts_at_983040_hz_and_its_tick_runs_at_64_hz)
{
	const uint32_t t0 = rd(sim::ep93xx::TIMER_BASE + 0x60);
	const uint64_t ticks0 = soc_->syscon->ticks;
	advance_ms(1000);
	const uint32_t t1 = rd(sim::ep93xx::TIMER_BASE + 0x60);
	// The unsigned difference stays right if the counter wraps between the reads.
	EXPECT_NEAR((double)(t1 - t0), 983040.0, 2.0);
	EXPECT_EQ(soc_->syscon->ticks - ticks0, 64u);
	// The tick's line holds until acknowledged.
	EXPECT_NE(soc_->vics->raw[1] & (1u << 3), 0u);
	wr(sim::ep93xx::SYSCON_BASE + 0x18, 1);
	EXPECT_EQ(soc_->vics->raw[1] & (1u << 3), 0u);
}

TEST_F(Ts7200Test, the_clock_chip_counts_seconds_in_virtual_time_unless_stopped)
{
	auto sec = [&] {
		// The index write selects the seconds register, which reads as BCD: 0x59 gives 5 * 10 + 9
		// = 59.
		wr(sim::TS7200_RTC_INDEX, 0, 1);
		const uint32_t v = rd(sim::TS7200_RTC_DATA, 1);
		return (v >> 4) * 10 + (v & 0xF);
	};
	const uint32_t s0 = sec();
	advance_ms(1100);
	EXPECT_EQ(sec(), (s0 + 1) % 60);
	hw_test_hook("ts7200_rtc_stopped", 1);
	const uint32_t s1 = sec();
	advance_ms(1100);
	EXPECT_EQ(sec(), s1);
}

using Ts7200DeathTest = Ts7200Test;

// Exit status 3 is the machine's warm reset.
TEST_F(Ts7200DeathTest, the_watchdog_resets_the_board_when_no_feed_comes)
{
	// The body runs in a child process, so the reset's exit does not end the test run. The last
	// 200 ms bring the time since the second feed to 8.1 s; status 2 means no reset came.
	EXPECT_EXIT(
	    {
		    wr(sim::TS7200_WDOG_FEED, 5, 2);
		    wr(sim::TS7200_WDOG_CTRL, 7, 2);	// 8 s
		    advance_ms(7900);
		    wr(sim::TS7200_WDOG_FEED, 5, 2);	// restarts the period
		    advance_ms(7900);
		    if (hw_test_hook("ts7200_wdog", 2) != 0)
			    exit(1);
		    advance_ms(200);
		    exit(2);
	    },
	    testing::ExitedWithCode(3), "");
}

TEST_F(Ts7200DeathTest, the_reboot_path_resets_within_a_quarter_second)
{
	EXPECT_EXIT(
	    {
		    wr(sim::TS7200_WDOG_FEED, 5, 2);
		    wr(sim::TS7200_WDOG_CTRL, 1, 2);
		    advance_ms(300);
		    exit(2);
	    },
	    testing::ExitedWithCode(3), "");
}

TEST_F(Ts7200Test, the_watchdog_switched_off_never_resets)
{
	wr(sim::TS7200_WDOG_CTRL, 7, 2);
	wr(sim::TS7200_WDOG_FEED, 5, 2);
	wr(sim::TS7200_WDOG_CTRL, 0, 2);
	// 20 s is more than twice the 8 s period. A reset would end the process before the next line.
	advance_ms(20000);
	EXPECT_EQ(hw_test_hook("ts7200_wdog", 2), 0);
}

} // namespace
