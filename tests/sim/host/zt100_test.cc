// The stand-in board: it is found by name once its library is linked; the
// timer's expiries reach the core through the mask controller only while
// unmasked and unacknowledged; the console UART's line goes through the
// same controller, and so does the task-file disk controller, whose
// registers are a word apart like the UART's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "sim/boards/boards.h"
#include "sim/boards/zt100.h"
#include "sim/dev/mask_intc.h"
#include "sim/dev/taskfile_ctlr.h"
#include "sim/dev/tick_timer.h"
#include "sim/dev/uart16550.h"
#include "sim/machine/machine.h"
#include "sys/hw.h"

namespace {

using sim::MaskIntc;
using sim::TickTimer;

class Zt100Test : public testing::Test {
protected:
	void SetUp() override { boot({}); }
	void boot(const std::vector<std::string> &disks)
	{
		const sim::BoardDesc *b = sim::board_find("ZT100");
		ASSERT_NE(b, nullptr);
		sim::BoardDesc d = *b;
		d.disks = disks;
		if (m_ != nullptr)
			sim::machine_destroy();
		m_ = &sim::machine_create(d);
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

constexpr uint32_t kDiskBit = 1u << sim::ZT100_IRQ_DISK;

// Register n of the disk controller, a word apart.
uint32_t
tf(unsigned n)
{
	return sim::ZT100_DISK_BASE + n * sim::ZT100_DISK_STRIDE;
}

TEST_F(Zt100Test, the_disk_controller_answers_a_word_apart_and_interrupts_through_the_controller)
{
	uint32_t v = 0;
	EXPECT_EQ(m_->bus.read(tf(7), 4, &v), 0);
	EXPECT_EQ(v, 0xffu) << "no disk: nothing on the cable";

	char path[] = "/tmp/zt100_disk_XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 4 << 20), 0);
	close(fd);
	boot({path});
	unlink(path);
	wr(sim::ZT100_INTC_BASE + MaskIntc::MASK, kDiskBit);
	hw_reg_write(tf(8), 4, 0x00);	// interrupts on
	hw_reg_write(tf(6), 4, 0xa0);	// drive 0
	hw_reg_write(tf(7), 4, 0xec);	// IDENTIFY DEVICE
	m_->clock.advance(10 * 1000 * 1000);
	EXPECT_EQ(cause() & kDiskBit, kDiskBit);
	EXPECT_TRUE(m_->cpu.irq_line);
	// The alternate status leaves the interrupt; the status acknowledges it.
	EXPECT_EQ(rd(tf(8)) & 0x08, 0x08u) << "data ready";
	EXPECT_TRUE(m_->cpu.irq_line);
	EXPECT_EQ(rd(tf(7)) & 0x58, 0x58u);
	EXPECT_FALSE(m_->cpu.irq_line);
	// The data port moves 16 bits, by a word access or a half-word one.
	uint16_t id[256];
	for (int i = 0; i < 256; i++) {
		uint32_t w = 0;
		ASSERT_EQ(hw_reg_read(tf(0), i % 2 ? 2 : 4, &w), 0);
		id[i] = (uint16_t)w;
	}
	EXPECT_EQ(id[0], 0x0040u);
	EXPECT_EQ(id[27], ('Z' << 8) | 'o');
	EXPECT_EQ(id[28], ('r' << 8) | 'v');
	EXPECT_EQ(rd(tf(7)) & 0x08, 0u) << "the block is read";
	EXPECT_NE(m_->bus.read(tf(7) + 1, 1, &v), 0) << "between registers";
}

} // namespace
