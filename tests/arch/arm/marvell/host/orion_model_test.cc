// The Orion register-block model on its own: access rules, latched and
// level causes, one-shot and reloading timers.

#include <gtest/gtest.h>

#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/orion.h"
#include "sys/hw.h"

namespace {

constexpr uint32_t kBase = 0xF1000000;

class OrionModel : public testing::Test {
protected:
	void SetUp() override
	{
		m_ = &sim::machine_create(*sim::board_find("DE2120"));
		soc_ = sim::orion::soc_of(*m_);
		ASSERT_NE(soc_, nullptr);
	}
	void TearDown() override { sim::machine_destroy(); }
	uint32_t rd(uint32_t off)
	{
		uint32_t v = 0;
		EXPECT_EQ(m_->bus.read(kBase + off, 4, &v), 0) << std::hex << off;
		return v;
	}
	void wr(uint32_t off, uint32_t v) { EXPECT_EQ(m_->bus.write(kBase + off, 4, v), 0); }

	sim::Machine *m_;
	sim::orion::Soc *soc_;
};

TEST_F(OrionModel, registers_outside_the_map_are_refused)
{
	uint32_t v;
	const uint32_t bad[] = {0x20208, 0x20028, 0x20400, 0x10014, 0x40004, 0x30000};
	for (uint32_t off : bad)
		EXPECT_NE(m_->bus.read(kBase + off, 4, &v), 0) << std::hex << off;
	// Main cause is read-only; halfword accesses are not for these registers.
	EXPECT_NE(m_->bus.write(kBase + 0x20200, 4, 0), 0);
	EXPECT_NE(m_->bus.read(kBase + 0x20204, 2, &v), 0);
	// The UART windows belong to the UART models.
	EXPECT_EQ(m_->bus.read(kBase + 0x12014, 4, &v), 0);
}

TEST_F(OrionModel, identification_and_straps_are_board_settings)
{
	EXPECT_EQ(rd(0x40000), 0x518211ABu);
	EXPECT_EQ(rd(0x40008) & 0xff, 2u);
	EXPECT_EQ(rd(0x10010), 0x231u);
	EXPECT_EQ(soc_->tclk, 166666667u);
	EXPECT_EQ(rd(0x01504), 0x07000001u);	// 128 MiB on chip select 0
}

TEST_F(OrionModel, bridge_cause_latches_until_written_zero_and_drives_main_bit_0)
{
	wr(0x20204, 1);		// main: the bridge only
	wr(0x20114, 1u << 1);	// bridge: timer 0
	wr(0x20300 + 0x10, 999);
	wr(0x20300 + 0x14, 999);
	wr(0x20300, 0x3);	// timer 0 enabled, reloading
	EXPECT_FALSE(m_->cpu.irq_line);
	m_->clock.advance(1000 * 1000000000ull / 166666667 + 1);
	EXPECT_EQ(rd(0x20110) & 2u, 2u);
	EXPECT_EQ(rd(0x20200) & 1u, 1u);
	EXPECT_TRUE(m_->cpu.irq_line);
	wr(0x20110, ~2u);
	EXPECT_EQ(rd(0x20110) & 2u, 0u);
	EXPECT_FALSE(m_->cpu.irq_line);
	// Writing ones leaves a cause alone.
	m_->clock.advance(1000 * 1000000000ull / 166666667 + 1);
	wr(0x20110, 0xffffffff);
	EXPECT_EQ(rd(0x20110) & 2u, 2u);
}

TEST_F(OrionModel, one_shot_timer_stops_at_zero_and_reloading_timer_wraps)
{
	wr(0x20300 + 0x18, 0xffffffff);
	wr(0x20300 + 0x1C, 100);
	wr(0x20300 + 0x10, 50);
	wr(0x20300 + 0x14, 100);
	wr(0x20300, 0x1 | 0xC);	// timer 0 one-shot, timer 1 reloading
	m_->clock.advance(200 * 1000000000ull / 166666667);
	EXPECT_EQ(rd(0x20314), 0u);
	uint32_t v1 = rd(0x2031C);
	EXPECT_GT(v1, 0xffffff00u);
	EXPECT_EQ(rd(0x20110) & 6u, 6u);
	// Disabled, a timer holds its value.
	wr(0x20300, 0);
	uint32_t held = rd(0x2031C);
	m_->clock.advance(1000000);
	EXPECT_EQ(rd(0x2031C), held);
}

// The time counter as the kernel runs it (timer 1 from all ones, reloading
// all ones) counts whole 166666667 Hz ticks down, however long it has run:
// a tick not yet complete is not counted, at a few nanoseconds, across
// whole seconds and after hours and days.
TEST_F(OrionModel, time_counter_counts_whole_tclk_ticks_at_any_age)
{
	const struct {
		uint64_t ns;
		uint32_t value;
	} cases[] = {
		{0, 0xffffffffu},
		{5, 0xffffffffu},		// 0.83 of a tick
		{6, 0xfffffffeu},
		{11, 0xfffffffeu},
		{12, 0xfffffffdu},
		{1000000000ull, 0xf610de54u},	// 166666667 ticks
		{5999999999ull, 0xc46535feu},	// 1000000001.83 ticks
		{6000000000ull, 0xc46535fdu},
		{36000000000000ull, 0x0421711fu},	// ten hours, many wraps
		{123456789012345ull, 0x3efd0f56u},	// a day and a half
	};
	wr(0x20300 + 0x18, 0xffffffff);
	wr(0x20300 + 0x1C, 0xffffffff);
	wr(0x20300, 0xC);
	uint64_t start = m_->clock.now();
	for (const auto &c : cases) {
		m_->clock.advance(start + c.ns - m_->clock.now());
		EXPECT_EQ(rd(0x2031C), c.value) << "after " << c.ns << " ns";
	}
}

// A reloading timer's period is its reload value plus one, whether that is
// a power of two or not: each value is read after whole TCLK ticks.
TEST_F(OrionModel, reloading_timer_counts_its_period_round)
{
	const struct {
		uint32_t reload;
		uint64_t ticks;
		uint32_t value;
	} cases[] = {
		{99, 99, 0},		// down to 0
		{99, 100, 99},		// reloaded
		{99, 250, 49},
		{99, 1000099, 0},
		{255, 1000, 23},	// period 256
		{255, 256, 255},
		{1666666, 1666667 * 3 + 5, 1666661},	// the clock's period at 100 Hz
	};
	for (const auto &c : cases) {
		wr(0x20300, 0);
		wr(0x20300 + 0x10, c.reload);
		wr(0x20300 + 0x14, c.reload);
		wr(0x20300, 0x3);	// timer 0 enabled, reloading
		uint64_t ns = (c.ticks * 1000000000ull + 166666667 - 1) / 166666667;
		m_->clock.advance(ns);
		EXPECT_EQ(rd(0x20314), c.value) << "reload " << c.reload << ", " << c.ticks << " ticks";
	}
}

TEST_F(OrionModel, soft_reset_needs_its_reset_out_enable)
{
	int resets = 0;
	soc_->reset = [&](const char *) { resets++; };
	wr(0x2010C, 1);
	EXPECT_EQ(resets, 0);
	wr(0x20108, 4);
	wr(0x2010C, 1);
	EXPECT_EQ(resets, 1);
}

TEST_F(OrionModel, other_units_raise_their_main_causes)
{
	auto uart1 = soc_->irq_line(4);
	uart1(true);
	EXPECT_EQ(rd(0x20200), 1u << 4);
	EXPECT_FALSE(m_->cpu.irq_line);
	wr(0x20204, 1u << 4);
	EXPECT_TRUE(m_->cpu.irq_line);
	uart1(false);
	EXPECT_FALSE(m_->cpu.irq_line);
}

} // namespace
