// The stand-in board: it is found by name once its library is linked; the
// timer's expiries reach the core through the mask controller only while
// unmasked and unacknowledged; the console UART's line goes through the
// same controller.

#include <gtest/gtest.h>

#include "sim/boards/boards.h"
#include "sim/boards/zt100.h"
#include "sim/dev/mask_intc.h"
#include "sim/dev/tick_timer.h"
#include "sim/dev/uart16550.h"
#include "sim/machine/machine.h"
#include "sys/hw.h"

namespace {

using sim::MaskIntc;
using sim::TickTimer;

class Zt100Test : public testing::Test {
protected:
	void SetUp() override
	{
		const sim::BoardDesc *b = sim::board_find("ZT100");
		ASSERT_NE(b, nullptr);
		m_ = &sim::machine_create(*b);
	}
	void TearDown() override { sim::machine_destroy(); }

	uint32_t rd(uint32_t pa)
	{
		uint32_t v = 0;
		EXPECT_EQ(m_->bus.read(pa, 4, &v), 0) << std::hex << pa;
		return v;
	}
	void wr(uint32_t pa, uint32_t v) { EXPECT_EQ(m_->bus.write(pa, 4, v), 0) << std::hex << pa; }
	uint32_t cause() { return rd(sim::ZT100_INTC_BASE + MaskIntc::CAUSE); }

	sim::Machine *m_ = nullptr;
};

constexpr uint32_t kTimerBit = 1u << sim::ZT100_IRQ_TIMER;
constexpr uint32_t kUartBit = 1u << sim::ZT100_IRQ_UART;

TEST_F(Zt100Test, the_periodic_timer_interrupts_through_the_mask_until_acknowledged)
{
	const uint32_t t = sim::ZT100_TIMER_BASE;
	wr(t + TickTimer::LOAD, 1000);	// 1 ms
	wr(t + TickTimer::CTRL, TickTimer::CTRL_EN | TickTimer::CTRL_PERIODIC | TickTimer::CTRL_IE);
	EXPECT_EQ(rd(t + TickTimer::COUNT), 1000u);
	m_->clock.advance(500 * 1000);
	EXPECT_EQ(rd(t + TickTimer::COUNT), 500u);
	const uint32_t free0 = rd(t + TickTimer::FREE);
	m_->clock.advance(250 * 1000);
	EXPECT_EQ(rd(t + TickTimer::FREE) - free0, 250u) << "the free count runs at 1 MHz";
	EXPECT_EQ(cause() & kTimerBit, 0u);
	m_->clock.advance(250 * 1000);

	// Expired while masked: the cause shows it, the core does not see it.
	EXPECT_EQ(cause() & kTimerBit, kTimerBit);
	EXPECT_FALSE(m_->cpu.irq_line);
	wr(sim::ZT100_INTC_BASE + MaskIntc::MASK, kTimerBit);
	EXPECT_TRUE(m_->cpu.irq_line) << "unmasking lets the held source through";
	wr(sim::ZT100_INTC_BASE + MaskIntc::MASK, 0);
	EXPECT_FALSE(m_->cpu.irq_line);
	wr(sim::ZT100_INTC_BASE + MaskIntc::MASK, kTimerBit);

	// The acknowledgement drops the line; the next period raises it again.
	wr(t + TickTimer::STATUS, TickTimer::STATUS_EXPIRED);
	EXPECT_FALSE(m_->cpu.irq_line);
	EXPECT_EQ(cause() & kTimerBit, 0u);
	m_->clock.advance(1000 * 1000);
	EXPECT_TRUE(m_->cpu.irq_line);
	EXPECT_EQ(rd(t + TickTimer::STATUS), TickTimer::STATUS_EXPIRED);

	// Stopped: no more expiries.
	wr(t + TickTimer::STATUS, TickTimer::STATUS_EXPIRED);
	wr(t + TickTimer::CTRL, 0);
	m_->clock.advance(5 * 1000 * 1000);
	EXPECT_FALSE(m_->cpu.irq_line);
	EXPECT_EQ(rd(t + TickTimer::STATUS), 0u);
}

TEST_F(Zt100Test, a_one_shot_expires_once)
{
	const uint32_t t = sim::ZT100_TIMER_BASE;
	wr(t + TickTimer::LOAD, 10);
	wr(t + TickTimer::CTRL, TickTimer::CTRL_EN | TickTimer::CTRL_IE);
	m_->clock.advance(100 * 1000);
	EXPECT_EQ(rd(t + TickTimer::CTRL) & TickTimer::CTRL_EN, 0u);
	EXPECT_EQ(rd(t + TickTimer::COUNT), 0u);
	EXPECT_EQ(cause() & kTimerBit, kTimerBit);
}

TEST_F(Zt100Test, registers_the_models_do_not_have_are_bus_errors)
{
	uint32_t v;
	EXPECT_NE(m_->bus.write(sim::ZT100_INTC_BASE + MaskIntc::CAUSE, 4, 0), 0)
	    << "the cause follows the inputs";
	EXPECT_NE(m_->bus.read(sim::ZT100_TIMER_BASE + TickTimer::LOAD, 1, &v), 0);
	EXPECT_NE(m_->bus.read(sim::ZT100_INTC_BASE + 0x100, 4, &v), 0);
}

TEST_F(Zt100Test, the_console_uart_sends_and_interrupts_through_the_controller)
{
	const uint32_t u = sim::ZT100_UART_BASE;
	// 115200 baud from 1.8432 MHz, eight data bits, FIFOs on.
	hw_reg_write(u + 3 * 4, 1, 0x80);
	hw_reg_write(u + 0 * 4, 1, 1);
	hw_reg_write(u + 1 * 4, 1, 0);
	hw_reg_write(u + 3 * 4, 1, 0x03);
	hw_reg_write(u + 2 * 4, 1, 0x01);
	hw_reg_write(u, 1, 'z');
	uint32_t lsr = 0;
	do
		hw_reg_read(u + 5 * 4, 1, &lsr);
	while (!(lsr & sim::Uart16550::LSR_TEMT));
	EXPECT_EQ(m_->console_out, "z");

	wr(sim::ZT100_INTC_BASE + MaskIntc::MASK, kUartBit);
	EXPECT_FALSE(m_->cpu.irq_line);
	hw_reg_write(u + 1 * 4, 1, sim::Uart16550::IER_ETBEI);
	EXPECT_EQ(cause() & kUartBit, kUartBit);
	EXPECT_TRUE(m_->cpu.irq_line);
	hw_reg_write(u + 1 * 4, 1, 0);
	EXPECT_FALSE(m_->cpu.irq_line);
}

} // namespace
