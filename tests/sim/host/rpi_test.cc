// The Raspberry Pi board's models: the interrupt controller's pending
// registers and their copies, the system timer's compares, the mailbox
// and its firmware model (by physical and bus address), the PL011's
// 32-bit-only registers and its divisors, the power manager's password;
// and a bounded fuzz of the firmware model over malformed buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "sim/boards/boards.h"
#include "sim/boards/rpi.h"
#include "sim/dev/pl011.h"
#include "sim/machine/machine.h"
#include "sim/soc/bcm2835/bcm2835.h"
#include "sys/hw.h"

namespace {

namespace bcm = sim::bcm2835;

class RpiTest : public testing::Test {
protected:
	void SetUp() override
	{
		const sim::BoardDesc *b = sim::board_find("RPI");
		ASSERT_NE(b, nullptr);
		sim::BoardDesc d = *b;
		d.bootargs = "root=ld0a -x";
		m_ = &sim::machine_create(d);
		fw_ = sim::rpi_firmware(*m_);
		soc_ = sim::rpi_soc(*m_);
		ASSERT_NE(fw_, nullptr);
	}
	void TearDown() override { sim::machine_destroy(); }

	uint32_t rd(uint32_t pa)
	{
		uint32_t v = 0;
		EXPECT_EQ(m_->bus.read(pa, 4, &v), 0) << std::hex << pa;
		return v;
	}
	void wr(uint32_t pa, uint32_t v) { EXPECT_EQ(m_->bus.write(pa, 4, v), 0) << std::hex << pa; }
	void put(uint32_t pa, std::initializer_list<uint32_t> words)
	{
		for (uint32_t w : words) {
			memcpy(m_->ram.host(pa), &w, 4);
			pa += 4;
		}
	}
	// The UART on, its FIFOs too, at 115200 from 3 MHz: 1.627 = 1 + 40/64.
	sim::Pl011 *uart_at_115200()
	{
		const uint32_t u = bcm::UART0_BASE;
		wr(u + sim::Pl011::IBRD, 1);
		wr(u + sim::Pl011::FBRD, 40);
		wr(u + sim::Pl011::LCR_H, 0x70);
		wr(u + sim::Pl011::CR, 0x301);
		for (auto &d : m_->devices)
			if (strcmp(d->name(), "pl011") == 0)
				return static_cast<sim::Pl011 *>(d.get());
		return nullptr;
	}
	uint32_t word(uint32_t pa)
	{
		uint32_t v;
		memcpy(&v, m_->ram.host(pa), 4);
		return v;
	}

	sim::Machine *m_ = nullptr;
	bcm::Firmware *fw_ = nullptr;
	bcm::Soc *soc_ = nullptr;
};

TEST_F(RpiTest, the_board_is_an_arm1176_with_512_mib_and_the_firmware_keeps_64)
{
	EXPECT_EQ(m_->board.ram_size, 512u << 20);
	EXPECT_EQ(fw_->arm_share(), 448u << 20);
	EXPECT_EQ(fw_->cmdline, "root=ld0a -x");
}

// Each row: a source, the basic pending bits it shows, and whether the
// bank registers show it.
TEST_F(RpiTest, pending_registers_show_enabled_sources_with_their_copies)
{
	struct Row {
		unsigned irq;
		uint32_t basic;
		uint32_t p1, p2;
	} rows[] = {
		{3, 1u << 8, 1u << 3, 0},		// timer 3: only the summary bit
		{9, 1u << 11, 1u << 9, 0},		// USB: a copy, no summary
		{7, 1u << 10, 1u << 7, 0},		// a copy alone: bit 8 clear
		{57, 1u << 19, 0, 1u << 25},		// the UART: a copy of bank 2
		{62, 1u << 20, 0, 1u << 30},		// EMMC
		{40, 1u << 9, 0, 1u << 8},		// no copy: bank 2's summary
		{65, 1u << 1, 0, 0},			// the ARM's mailbox source
	};
	const uint32_t ic = bcm::INTC_BASE;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.irq);
		soc_->intc->set_line(r.irq, true);
		EXPECT_EQ(rd(ic + bcm::Intc::BASIC_PENDING), 0u) << "disabled sources are not pending";
		EXPECT_FALSE(m_->cpu.irq_line);
		const uint32_t en = r.irq < 32 ? bcm::Intc::ENABLE1 : r.irq < 64 ? bcm::Intc::ENABLE2 :
		    bcm::Intc::ENABLE_BASIC;
		const uint32_t dis = en + (bcm::Intc::DISABLE1 - bcm::Intc::ENABLE1);
		wr(ic + en, 1u << (r.irq % 32));
		EXPECT_EQ(rd(ic + bcm::Intc::BASIC_PENDING), r.basic);
		EXPECT_EQ(rd(ic + bcm::Intc::PENDING1), r.p1);
		EXPECT_EQ(rd(ic + bcm::Intc::PENDING2), r.p2);
		EXPECT_TRUE(m_->cpu.irq_line);
		wr(ic + dis, 1u << (r.irq % 32));
		EXPECT_FALSE(m_->cpu.irq_line) << "the disable register blocks it";
		soc_->intc->set_line(r.irq, false);
	}
}

TEST_F(RpiTest, compare_three_matches_at_the_count_and_its_bit_is_write_one_to_clear)
{
	const uint32_t t = bcm::SYSTIMER_BASE;
	wr(bcm::INTC_BASE + bcm::Intc::ENABLE1, 1u << bcm::IRQ_TIMER3);
	m_->clock.advance(5000 * 1000);
	const uint32_t now = rd(t + bcm::SysTimer::CLO);
	EXPECT_EQ(now, 5000u) << "1 MHz of virtual time";
	wr(t + bcm::SysTimer::C0 + 12, now + 10000);	// C3 at +0x18
	m_->clock.advance(9999 * 1000);
	EXPECT_EQ(rd(t + bcm::SysTimer::CS), 0u);
	m_->clock.advance(1000);
	EXPECT_EQ(rd(t + bcm::SysTimer::CS), 0x8u);
	EXPECT_TRUE(m_->cpu.irq_line);
	wr(t + bcm::SysTimer::CS, 0x1);	// another bit: nothing cleared
	EXPECT_EQ(rd(t + bcm::SysTimer::CS), 0x8u);
	wr(t + bcm::SysTimer::CS, 0x8);
	EXPECT_EQ(rd(t + bcm::SysTimer::CS), 0u);
	EXPECT_FALSE(m_->cpu.irq_line);
	EXPECT_EQ(soc_->timer->matches[3], 1u);
	EXPECT_EQ(rd(t + bcm::SysTimer::CHI), 0u);
}

// The boot request's layout, answered at its physical address and again
// through the VideoCore's alias.
TEST_F(RpiTest, the_firmware_answers_a_property_buffer_by_physical_and_bus_address)
{
	for (uint32_t alias : {0u, 0x40000000u, 0xC0000000u}) {
		SCOPED_TRACE(alias);
		const uint32_t pa = 0x1000;
		memset(m_->ram.host(pa), 0, 512);
		put(pa, {76, 0,
		    0x00010005, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0,	// ARM memory at 8
		    0x00030002, 8, 0, 3, 0,			// ARM clock at 52
		    0});					// the end tag at 72
		wr(bcm::MBOX_BASE + bcm::Mailbox::WRITE, (pa + alias) | 8);
		EXPECT_EQ(rd(bcm::MBOX_BASE + bcm::Mailbox::STATUS) & bcm::Mailbox::EMPTY, 0u);
		EXPECT_EQ(rd(bcm::MBOX_BASE + bcm::Mailbox::READ), (pa + alias) | 8);
		EXPECT_EQ(rd(bcm::MBOX_BASE + bcm::Mailbox::STATUS), (uint32_t)bcm::Mailbox::EMPTY);
		EXPECT_EQ(word(pa + 4), 0x80000000u);
		EXPECT_EQ(word(pa + 16), 0x80000008u) << "one pair answered";
		EXPECT_EQ(word(pa + 20), 0u);
		EXPECT_EQ(word(pa + 24), 448u << 20);
		EXPECT_EQ(word(pa + 60), 0x80000008u);
		EXPECT_EQ(word(pa + 68), 700000000u);
		EXPECT_EQ(fw_->last_request_addr, pa + alias);
	}
}

TEST_F(RpiTest, the_power_channel_is_recorded_and_not_answered)
{
	wr(bcm::MBOX_BASE + bcm::Mailbox::WRITE, 0xBB0);
	EXPECT_EQ(rd(bcm::MBOX_BASE + bcm::Mailbox::STATUS), (uint32_t)bcm::Mailbox::EMPTY);
	ASSERT_EQ(fw_->power_writes.size(), 1u);
	EXPECT_EQ(fw_->power_writes[0], 0xBB0u);
}

TEST_F(RpiTest, the_command_line_comes_from_the_boot_arguments)
{
	const uint32_t pa = 0x2000;
	memset(m_->ram.host(pa), 0, 300);
	put(pa, {280, 0, 0x00050001, 256, 0});
	wr(bcm::MBOX_BASE + bcm::Mailbox::WRITE, pa | 8);
	EXPECT_EQ(word(pa + 16), 0x80000000u | 12u);
	EXPECT_STREQ((const char *)m_->ram.host(pa + 20), "root=ld0a -x");
}

TEST_F(RpiTest, the_uart_takes_only_word_accesses_and_its_divisor_sets_the_line_rate)
{
	const uint32_t u = bcm::UART0_BASE;
	uint32_t v;
	EXPECT_NE(m_->bus.read(u + sim::Pl011::FR, 1, &v), 0) << "a byte read is a bus error";
	EXPECT_NE(m_->bus.write(u + sim::Pl011::DR, 1, 'x'), 0) << "a byte write too";
	EXPECT_NE(m_->bus.read(u + sim::Pl011::CR, 2, &v), 0);
	sim::Pl011 *p = uart_at_115200();
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->char_time_ns(), 10u * 16 * 104 * 1000000000ull / (64 * 3000000));
	wr(u + sim::Pl011::DR, 'k');
	EXPECT_EQ(m_->console_out, "k");
	EXPECT_EQ(rd(u + sim::Pl011::FR) & (sim::Pl011::FR_RXFE | sim::Pl011::FR_TXFE),
	    (uint32_t)(sim::Pl011::FR_RXFE | sim::Pl011::FR_TXFE));
	m_->console_in.push_back('z');
	m_->console_in_ready();
	m_->clock.advance(p->char_time_ns());
	EXPECT_EQ(rd(u + sim::Pl011::FR) & sim::Pl011::FR_RXFE, 0u);
	EXPECT_EQ(rd(u + sim::Pl011::DR), (uint32_t)'z');
}

TEST_F(RpiTest, an_enq_is_answered_at_the_line_rate_past_a_full_fifo)
{
	const uint32_t u = bcm::UART0_BASE;
	sim::Pl011 *p = uart_at_115200();
	ASSERT_NE(p, nullptr);
	p->answer_len = 40;
	wr(u + sim::Pl011::DR, 'a');
	m_->clock.advance(10 * p->char_time_ns());
	EXPECT_EQ(p->overruns, 0u) << "only an ENQ is answered";
	EXPECT_NE(rd(u + sim::Pl011::FR) & sim::Pl011::FR_RXFE, 0u);
	wr(u + sim::Pl011::DR, 0x05);
	m_->clock.advance(p->char_time_ns() - 1);
	EXPECT_NE(rd(u + sim::Pl011::FR) & sim::Pl011::FR_RXFE, 0u) << "no byte before its time";
	m_->clock.advance(40 * p->char_time_ns());
	// Nothing read: the FIFO keeps the first 16, the last of them marked
	// with the overrun of the 24 that found no room.
	EXPECT_EQ(p->overruns, 24u);
	std::string got;
	uint32_t last = 0;
	while (!(rd(u + sim::Pl011::FR) & sim::Pl011::FR_RXFE)) {
		last = rd(u + sim::Pl011::DR);
		got.push_back((char)(last & 0xff));
	}
	EXPECT_EQ(got, "00000 00001 0000");
	EXPECT_EQ(last & 0xf00, (uint32_t)sim::Pl011::DR_OE);
	m_->clock.advance(40 * p->char_time_ns());
	EXPECT_NE(rd(u + sim::Pl011::FR) & sim::Pl011::FR_RXFE, 0u) << "the answer has ended";
}

TEST_F(RpiTest, the_power_manager_resets_only_with_its_password)
{
	const uint32_t pm = bcm::PM_BASE;
	wr(pm + bcm::PowerMgr::WDOG, 10);
	wr(pm + bcm::PowerMgr::RSTC, 0x20);
	EXPECT_EQ(soc_->pm->refused, 2u);
	EXPECT_EQ(rd(pm + bcm::PowerMgr::RSTC), 0u);
	EXPECT_EQ(rd(pm + bcm::PowerMgr::WDOG), 0u);
	wr(pm + bcm::PowerMgr::WDOG, 0x5A000000u | 10);
	EXPECT_EQ(rd(pm + bcm::PowerMgr::WDOG), 10u);
}

// The EDID-block request: block 0 of a display that has one carries its
// bytes with status 0; another block, no display or no room says none.
TEST(RpiFirmware, the_edid_request_answers_block_0_of_the_display)
{
	struct Case {
		bool display;
		uint32_t block, vlen, status, answered;
	} cases[] = {
		{true, 0, 136, 0, 136},
		{true, 1, 136, 1, 8},
		{false, 0, 136, 1, 8},
		{true, 0, 132, 1, 8},
	};
	for (const Case &c : cases) {
		bcm::Firmware fw;
		if (c.display)
			for (int i = 0; i < 128; i++)
				fw.edid.push_back((uint8_t)(i * 7 + 1));
		std::vector<uint32_t> w(3 + 3 + 34 + 1, 0);
		w[0] = (uint32_t)(w.size() * 4);
		w[2] = 0x30020;
		w[3] = c.vlen;
		w[5] = c.block;
		w[6] = 0x5a5a5a5a;
		ASSERT_TRUE(bcm::firmware_answer(fw, (uint8_t *)w.data(), (uint32_t)(w.size() * 4)));
		EXPECT_EQ(w[4], 0x80000000u | c.answered) << c.block << " " << c.vlen;
		EXPECT_EQ(w[5], c.block);
		EXPECT_EQ(w[6], c.status);
		const uint8_t *data = (const uint8_t *)&w[7];
		if (c.status == 0)
			EXPECT_EQ(memcmp(data, fw.edid.data(), 128), 0);
		else
			EXPECT_EQ(data[127], 0);
	}
}

// Malformed buffers: sizes past the limit, tag lengths past the buffer,
// no end tag. The model writes nothing outside the buffer it was given
// and answers tags only inside it.
TEST(RpiFirmware, malformed_buffers_are_answered_inside_their_bounds)
{
	std::mt19937 rng(1146);
	bcm::Firmware fw;
	fw.cmdline = std::string(300, 'c');
	const uint32_t tags[] = {0x1, 0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x50001,
	    0x30002, 0x30004, 0x30006, 0x30007, 0x3000a, 0x38002, 0x30020, 0x48003, 0x48004,
	    0x48005, 0x40001, 0x40008, 0x12345};
	for (int round = 0; round < 20000; round++) {
		const uint32_t limit = 12 + rng() % 500;
		std::vector<uint8_t> mem(limit + 64, 0xA5);
		uint8_t *buf = mem.data() + 32;
		for (uint32_t i = 0; i < limit; i++)
			buf[i] = (uint8_t)rng();
		// A plausible shape most of the time, to reach the tags.
		uint32_t w = rng() % 4 == 0 ? (uint32_t)rng() : limit;
		memcpy(buf, &w, 4);
		for (uint32_t t = 8; t + 12 <= limit && rng() % 8 != 0;) {
			const uint32_t tag = tags[rng() % (sizeof(tags) / sizeof(tags[0]))];
			const uint32_t len = rng() % 3 == 0 ? (uint32_t)rng() : rng() % 64;
			memcpy(buf + t, &tag, 4);
			memcpy(buf + t + 4, &len, 4);
			t += 12 + ((len + 3) & ~3u) % 256;
		}
		bcm::firmware_answer(fw, buf, limit);
		for (int i = 0; i < 32; i++) {
			ASSERT_EQ(mem[i], 0xA5) << "round " << round;
			ASSERT_EQ(mem[32 + limit + i], 0xA5) << "round " << round;
		}
	}
}

} // namespace
