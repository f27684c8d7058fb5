// The PXA2x0 model alone: the OS timer's counter and matches against
// virtual time, GPIO edge detection and the sources it raises, descriptor
// chains the DMA controller walks in RAM (and its bus error), a burst a
// device's request, the UARTs'
// unit enable, and registers no driver may touch.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sim/machine/machine.h"
#include "sim/soc/pxa2x0/pxa2x0.h"

namespace {

namespace px = sim::pxa2x0;

class Pxa2x0Test : public testing::Test {
protected:
	void SetUp() override
	{
		sim::BoardDesc b;
		b.name = "pxa2x0-test";
		b.ram_base = 0xA0000000u;
		b.ram_size = 16u << 20;
		b.attach_devices = [this](sim::Machine &m) {
			auto soc = std::make_unique<px::Soc>(m);
			soc_ = soc.get();
			soc_->attach();
			m.devices.push_back(std::move(soc));
		};
		m_ = &sim::machine_create(b);
	}
	void TearDown() override { sim::machine_destroy(); }

	uint32_t rd(uint32_t pa)
	{
		uint32_t v = 0;
		EXPECT_EQ(m_->bus.read(pa, 4, &v), 0) << std::hex << pa;
		return v;
	}
	void wr(uint32_t pa, uint32_t v) { EXPECT_EQ(m_->bus.write(pa, 4, v), 0) << std::hex << pa; }

	sim::Machine *m_ = nullptr;
	px::Soc *soc_ = nullptr;
};

TEST_F(Pxa2x0Test, os_timer_counts_3686400_a_second_and_matches_at_the_exact_tick)
{
	wr(px::OST_BASE + 0x10, 0);
	m_->clock.advance(1000000000);
	// One tick either way: the write and the read fall between ticks.
	EXPECT_NEAR((double)rd(px::OST_BASE + 0x10), 3686400.0, 1.0);
	wr(px::OST_BASE + 0x10, 0xfffffff0u);
	m_->clock.advance(10000);
	EXPECT_LT(rd(px::OST_BASE + 0x10), 0x40u);	// wrapped

	wr(px::OST_BASE + 0x10, 0);
	wr(px::OST_BASE + 0x1C, 1);		// match 0 enabled
	wr(px::OST_BASE + 0x00, 36864);		// 10 ms on
	wr(px::ICU_BASE + 0x04, 1u << px::IRQ_OST0);
	const uint64_t start = m_->clock.now();
	m_->clock.advance(10000000 - 1000);
	EXPECT_EQ(rd(px::OST_BASE + 0x14), 0u);
	EXPECT_FALSE(m_->cpu.irq_line);
	m_->clock.advance(2000);
	EXPECT_EQ(rd(px::OST_BASE + 0x14), 1u);
	EXPECT_TRUE(m_->cpu.irq_line);
	EXPECT_EQ(rd(px::ICU_BASE + 0x00), 1u << px::IRQ_OST0);
	EXPECT_GE(m_->clock.now() - start, 10000000u);
	wr(px::OST_BASE + 0x14, 1);
	EXPECT_FALSE(m_->cpu.irq_line);
	// A disabled match leaves its status alone.
	wr(px::OST_BASE + 0x04, rd(px::OST_BASE + 0x10) + 100);
	m_->clock.advance(1000000);
	EXPECT_EQ(rd(px::OST_BASE + 0x14), 0u);
}

// Matches falling due in one pass all fire, and writing one match leaves
// the others' times alone.
TEST_F(Pxa2x0Test, os_timer_matches_due_together_all_fire)
{
	wr(px::OST_BASE + 0x10, 0);
	wr(px::OST_BASE + 0x1C, 0xf);
	for (uint32_t i = 0; i < 4; i++)
		wr(px::OST_BASE + 4 * i, 1000);
	m_->clock.advance(1000000);
	EXPECT_EQ(rd(px::OST_BASE + 0x14), 0xfu);
	wr(px::OST_BASE + 0x14, 0xf);
	// Match 0 moves on; 1 to 3 still come round after the wrap, 2 is
	// rewritten nearer.
	wr(px::OST_BASE + 0x00, rd(px::OST_BASE + 0x10) + 3686);
	wr(px::OST_BASE + 0x08, rd(px::OST_BASE + 0x10) + 7372);
	m_->clock.advance(1500000);
	EXPECT_EQ(rd(px::OST_BASE + 0x14), 0x1u);
	m_->clock.advance(1000000);
	EXPECT_EQ(rd(px::OST_BASE + 0x14), 0x5u);
}

TEST_F(Pxa2x0Test, gpio_edges_follow_the_enables_and_raise_their_sources)
{
	struct {
		unsigned pin;
		bool rising, falling;
		bool from, to;
		bool edge;
		unsigned source;
	} const cases[] = {
		{0, false, true, true, false, true, px::IRQ_GPIO0},
		{0, false, true, false, true, false, px::IRQ_GPIO0},
		{1, true, false, false, true, true, px::IRQ_GPIO1},
		{1, true, true, true, false, true, px::IRQ_GPIO1},
		{40, true, false, false, true, true, px::IRQ_GPIO_X},
		{80, false, false, false, true, false, px::IRQ_GPIO_X},
	};
	for (const auto &c : cases) {
		const uint32_t bank = c.pin / 32, bit = 1u << (c.pin % 32);
		soc_->gpio.set_input(c.pin, c.from);
		wr(px::GPIO_BASE + 0x48 + 4 * bank, bit);
		wr(px::GPIO_BASE + 0x30 + 4 * bank, c.rising ? bit : 0);
		wr(px::GPIO_BASE + 0x3C + 4 * bank, c.falling ? bit : 0);
		soc_->gpio.set_input(c.pin, c.to);
		EXPECT_EQ((rd(px::GPIO_BASE + 4 * bank) & bit) != 0, c.to) << c.pin;
		EXPECT_EQ((rd(px::GPIO_BASE + 0x48 + 4 * bank) & bit) != 0, c.edge) << c.pin;
		EXPECT_EQ((soc_->icu.asserted >> c.source & 1) != 0, c.edge) << c.pin;
		wr(px::GPIO_BASE + 0x48 + 4 * bank, bit);
		EXPECT_EQ(soc_->icu.asserted >> c.source & 1, 0u) << c.pin;
	}
	// An output reads what it drives, whatever the board drives.
	wr(px::GPIO_BASE + 0x0C, 1u << 5);
	wr(px::GPIO_BASE + 0x18, 1u << 5);
	soc_->gpio.set_input(5, false);
	EXPECT_NE(rd(px::GPIO_BASE) & (1u << 5), 0u);
	wr(px::GPIO_BASE + 0x24, 1u << 5);
	EXPECT_EQ(rd(px::GPIO_BASE) & (1u << 5), 0u);
}

TEST_F(Pxa2x0Test, dma_walks_a_descriptor_chain_and_stops_on_a_bus_error)
{
	const uint32_t ram = 0xA0000000u;
	uint8_t *h = m_->ram.host(ram);
	for (unsigned i = 0; i < 12000; i++)
		h[0x10000 + i] = (uint8_t)(i * 13 + 1);
	const uint32_t cmd = px::DCMD_INCSRCADDR | px::DCMD_INCTRGADDR;
	const uint32_t descs[8] = {
		ram + 0x110, ram + 0x10000, ram + 0x40000, cmd | 8000,
		px::DDADR_STOP, ram + 0x10000 + 8000, ram + 0x40000 + 8000, cmd | 4000 | px::DCMD_ENDIRQEN,
	};
	std::memcpy(h + 0x100, descs, sizeof(descs));
	wr(px::DMAC_BASE + 0x200 + 16 * 5, ram + 0x100);
	wr(px::ICU_BASE + 0x04, 1u << px::IRQ_DMA);
	wr(px::DMAC_BASE + 4 * 5, px::DCSR_RUN);
	// The first descriptor moved at once, the second after its time.
	EXPECT_EQ(soc_->dmac.bytes, 8000u);
	EXPECT_EQ(rd(px::DMAC_BASE + 0xF0), 0u);
	m_->clock.advance(100000);
	EXPECT_EQ(soc_->dmac.bytes, 12000u);
	EXPECT_EQ(std::memcmp(h + 0x10000, h + 0x40000, 12000), 0);
	EXPECT_EQ(rd(px::DMAC_BASE + 0xF0), 1u << 5);
	EXPECT_EQ(rd(px::DMAC_BASE + 4 * 5) & (px::DCSR_ENDINTR | px::DCSR_STOPSTATE),
	    px::DCSR_ENDINTR | px::DCSR_STOPSTATE);
	EXPECT_TRUE(m_->cpu.irq_line);
	wr(px::DMAC_BASE + 4 * 5, px::DCSR_ENDINTR);
	EXPECT_FALSE(m_->cpu.irq_line);

	// A descriptor outside RAM.
	wr(px::DMAC_BASE + 0x200 + 16 * 6, 0x10000000u);
	wr(px::DMAC_BASE + 4 * 6, px::DCSR_RUN);
	EXPECT_EQ(rd(px::DMAC_BASE + 4 * 6) & px::DCSR_BUSERR, px::DCSR_BUSERR);
	EXPECT_EQ(rd(px::DMAC_BASE + 0xF0), 1u << 6);
	EXPECT_TRUE(m_->cpu.irq_line);
}

// A FIFO behind a DMA request line: it asks while it has room for a
// burst and, when told to, is full after each 32 bytes.
struct BurstFifo : sim::Device {
	BurstFifo(px::Soc *soc, unsigned line) : soc(soc), line(line) {}
	const char *name() const override { return "burst-fifo"; }
	bool read(uint32_t, uint32_t, uint32_t *) override { return false; }
	bool write(uint32_t, uint32_t width, uint32_t val) override
	{
		for (uint32_t k = 0; k < width; k++)
			got.push_back((uint8_t)(val >> 8 * k));
		if (fills && got.size() % 32 == 0)
			soc->dmac.set_request(line, false);
		return true;
	}
	px::Soc *soc;
	unsigned line;
	bool fills = true;
	std::vector<uint8_t> got;
};

// A device's request is for one burst of the command's size: each request
// of a FIFO that fills moves 32 bytes of a flow-controlled descriptor, the
// end comes with the last burst, and a request held up moves the rest.
TEST_F(Pxa2x0Test, dma_moves_one_burst_of_a_flow_controlled_descriptor_a_request)
{
	const uint32_t ram = 0xA0000000u, fifo_pa = 0x4F000000u;
	const unsigned line = 12, ch = 3;
	BurstFifo *fifo = m_->add_device<BurstFifo>(fifo_pa, 0x100, soc_, line);
	uint8_t *h = m_->ram.host(ram);
	for (unsigned i = 0; i < 200; i++)
		h[0x10000 + i] = (uint8_t)(i * 7 + 3);
	const uint32_t cmd = px::DCMD_INCSRCADDR | px::DCMD_FLOWTRG | 3u << 16 | 3u << 14 |
	    px::DCMD_ENDIRQEN;
	const uint32_t descs[8] = {
		ram + 0x110, ram + 0x10000, fifo_pa, cmd | 96,
		px::DDADR_STOP, ram + 0x10000 + 96, fifo_pa, cmd | 100,
	};
	std::memcpy(h + 0x100, descs, sizeof(descs));
	wr(px::DMAC_BASE + 0x100 + 4 * line, 0x80 | ch);
	wr(px::DMAC_BASE + 0x200 + 16 * ch, ram + 0x100);
	wr(px::DMAC_BASE + 4 * ch, px::DCSR_RUN);
	EXPECT_EQ(soc_->dmac.bytes, 0u);
	for (uint32_t want : {32u, 64u, 96u}) {
		soc_->dmac.set_request(line, true);
		EXPECT_EQ(soc_->dmac.bytes, want);
	}
	EXPECT_EQ(rd(px::DMAC_BASE + 4 * ch) & px::DCSR_ENDINTR, px::DCSR_ENDINTR);
	wr(px::DMAC_BASE + 4 * ch, px::DCSR_RUN | px::DCSR_ENDINTR);
	// Held up: the second descriptor in bursts, its short last one too.
	m_->clock.advance(100000);
	fifo->fills = false;
	soc_->dmac.set_request(line, true);
	m_->clock.advance(100000);
	EXPECT_EQ(soc_->dmac.bytes, 196u);
	ASSERT_EQ(fifo->got.size(), 196u);
	EXPECT_EQ(std::memcmp(h + 0x10000, fifo->got.data(), 196), 0);
	EXPECT_EQ(rd(px::DMAC_BASE + 4 * ch) & (px::DCSR_ENDINTR | px::DCSR_STOPSTATE),
	    px::DCSR_ENDINTR | px::DCSR_STOPSTATE);
}

TEST_F(Pxa2x0Test, a_uart_sends_only_with_its_unit_enabled)
{
	const uint32_t ff = px::FFUART_BASE;
	EXPECT_EQ(m_->bus.write(ff + 12, 1, 0x80), 0);	// divisor latch
	EXPECT_EQ(m_->bus.write(ff + 0, 1, 8), 0);	// 115200 baud
	EXPECT_EQ(m_->bus.write(ff + 12, 1, 0x03), 0);
	EXPECT_EQ(m_->bus.write(ff + 0, 1, 'a'), 0);
	m_->clock.advance(1000000);
	EXPECT_EQ(soc_->ffuart.uart.sent, "");
	EXPECT_EQ(m_->bus.write(ff + 4, 1, 0x40), 0);
	uint32_t ier = 0;
	EXPECT_EQ(m_->bus.read(ff + 4, 1, &ier), 0);
	EXPECT_EQ(ier, 0x40u);
	EXPECT_EQ(m_->bus.write(ff + 0, 1, 'b'), 0);
	m_->clock.advance(1000000);
	EXPECT_EQ(soc_->ffuart.uart.sent, "b");
}

TEST_F(Pxa2x0Test, registers_no_driver_touches_are_bus_errors)
{
	const uint32_t refused[] = {
		px::ICU_BASE + 0x08, px::ICU_BASE + 0x0C,	// level and FIQ pending
		px::OST_BASE + 0x18,				// watchdog enable
		px::GPIO_BASE + 0x18,				// the set register reads
		px::RTC_BASE + 0x04,
	};
	for (uint32_t pa : refused) {
		uint32_t v = 0;
		EXPECT_NE(m_->bus.read(pa, 4, &v), 0) << std::hex << pa;
	}
	EXPECT_NE(m_->bus.write(px::GPIO_BASE + 0x00, 4, 1), 0);	// levels are read-only
	// Of the clock only the count takes writes.
	EXPECT_NE(m_->bus.write(px::RTC_BASE + 0x04, 4, 1), 0);
}

} // namespace
