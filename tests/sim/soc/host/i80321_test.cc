// The i80321 model: inbound DMA through window 2 and master aborts
// outside it, device pins onto the external interrupt sources (two
// devices on one source wired together), and a
// bounded fuzz run of configuration cycles through the ATU's OCCAR/OCCDR
// over random trees of functions and bridges: every cycle a device claims
// reads its space, every other one is a bus error with the master-abort
// flag, and writes never reach a function they do not address.

#include <cstdint>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "sim/arm/core.h"
#include "sim/dev/pci/pci.h"
#include "sim/machine/machine.h"
#include "sim/soc/i80321/i80321.h"

namespace {

using sim::i80321::Soc;
using sim::pci::PciBridge;
using sim::pci::PciFunction;

constexpr uint32_t kAtu = sim::i80321::PMMR_BASE + sim::i80321::ATU_OFF;

class I80321Test : public testing::Test {
protected:
	void SetUp() override
	{
		sim::BoardDesc b;
		b.name = "i80321-test";
		b.ram_base = 0xA0000000u;
		b.ram_size = 16u << 20;
		b.attach_devices = [this](sim::Machine &m) {
			sim::i80321::Config cfg;
			cfg.pins = {{1, 1, 27}, {3, 2, 29}, {4, 1, 29}};
			auto soc = std::make_unique<Soc>(m, cfg);
			soc_ = soc.get();
			soc_->attach();
			m.devices.push_back(std::move(soc));
		};
		m_ = &sim::machine_create(b);
	}
	void TearDown() override { sim::machine_destroy(); }

	int rd(uint32_t pa, uint32_t *v) { return m_->bus.read(pa, 4, v); }
	void wr(uint32_t pa, uint32_t v) { ASSERT_EQ(m_->bus.write(pa, 4, v), 0) << std::hex << pa; }

	sim::Machine *m_ = nullptr;
	Soc *soc_ = nullptr;
};

TEST_F(I80321Test, inbound_window_2_gives_masters_sdram_and_aborts_outside_it)
{
	auto *f = soc_->host.root.make<PciFunction>(1, 0, (uint16_t)0x1095, (uint16_t)0x3114,
	    0x01800001u);
	f->conf_write(0x04, 0x4);	// bus master
	// As the kernel programs it: bus 0x10000000 onto local 0xA0000000, 8 MiB.
	wr(kAtu + sim::i80321::ATU_IALR2, 0u - (8u << 20));
	wr(kAtu + sim::i80321::ATU_IATVR2, 0xA0000000u);
	wr(kAtu + sim::i80321::ATU_IABAR2, 0x1000000Cu);
	uint8_t *p = soc_->host.dma_ptr(*f, 0x10000100u, 4);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p, m_->ram.host(0xA0000100u));
	EXPECT_EQ(soc_->host.isr & sim::pci::PciHost::ISR_MASTER_ABORT, 0u);
	EXPECT_EQ(soc_->host.dma_ptr(*f, 0x10800000u, 4), nullptr);
	EXPECT_NE(soc_->host.isr & sim::pci::PciHost::ISR_MASTER_ABORT, 0u);
	uint32_t isr = 0;
	ASSERT_EQ(rd(kAtu + sim::i80321::ATU_ATUISR, &isr), 0);
	wr(kAtu + sim::i80321::ATU_ATUISR, isr & 0x1f);
	ASSERT_EQ(rd(kAtu + sim::i80321::ATU_ATUISR, &isr), 0);
	EXPECT_EQ(isr, 0u);
}

TEST_F(I80321Test, device_pins_drive_the_board_table_sources)
{
	auto *a = soc_->host.root.make<PciFunction>(1, 0, (uint16_t)1, (uint16_t)1, 0u);
	a->set_pin(1);
	auto *b = soc_->host.root.make<PciFunction>(3, 0, (uint16_t)1, (uint16_t)2, 0u);
	b->set_pin(2);
	auto *c = soc_->host.root.make<PciFunction>(3, 1, (uint16_t)1, (uint16_t)3, 0u);
	c->set_pin(4);	// not in the table
	soc_->intctl = ~0u;
	soc_->host.set_pin_level(*a, true);
	EXPECT_EQ(soc_->asserted, 1u << 27);
	EXPECT_TRUE(m_->cpu.irq_line);
	soc_->host.set_pin_level(*c, true);
	EXPECT_EQ(soc_->asserted, 1u << 27);
	soc_->host.set_pin_level(*b, true);
	EXPECT_EQ(soc_->asserted, (1u << 27) | (1u << 29));
	soc_->host.set_pin_level(*a, false);
	soc_->host.set_pin_level(*b, false);
	EXPECT_EQ(soc_->asserted, 0u);
	EXPECT_FALSE(m_->cpu.irq_line);
}

TEST_F(I80321Test, two_devices_on_one_source_hold_it_while_either_asserts)
{
	auto *b = soc_->host.root.make<PciFunction>(3, 0, (uint16_t)1, (uint16_t)2, 0u);
	b->set_pin(2);
	auto *d = soc_->host.root.make<PciFunction>(4, 0, (uint16_t)1, (uint16_t)4, 0u);
	d->set_pin(1);
	soc_->intctl = ~0u;
	soc_->host.set_pin_level(*b, true);
	soc_->host.set_pin_level(*d, true);
	soc_->host.set_pin_level(*d, false);
	EXPECT_EQ(soc_->asserted, 1u << 29);
	soc_->host.set_pin_level(*d, true);
	soc_->host.set_pin_level(*b, false);
	EXPECT_EQ(soc_->asserted, 1u << 29);
	soc_->host.set_pin_level(*d, false);
	EXPECT_EQ(soc_->asserted, 0u);
	EXPECT_FALSE(m_->cpu.irq_line);
}

// A bounded run: 40 random trees, 400 random cycles each.
TEST_F(I80321Test, fuzz_configuration_cycles_through_occar_and_occdr)
{
	std::mt19937 rng(0x80321);
	for (int tree = 0; tree < 40; tree++) {
		sim::machine_destroy();
		SetUp();
		// Functions on the own bus, some bridges with functions behind.
		std::vector<PciFunction *> all;
		unsigned nextbus = 1;
		for (unsigned dev = 0; dev < 32; dev++) {
			if (rng() % 3 != 0)
				continue;
			if (rng() % 4 == 0) {
				auto *br = soc_->host.root.make<PciBridge>(dev, 0);
				br->poke(0x18, (nextbus << 8) | (nextbus << 16));
				for (unsigned d2 = 0; d2 < 4; d2++)
					if (rng() % 2)
						all.push_back(br->secondary.make<PciFunction>(d2, 0,
						    (uint16_t)(0x1000 + d2), (uint16_t)rng(), (uint32_t)rng()));
				nextbus++;
				all.push_back(br);
			} else {
				all.push_back(soc_->host.root.make<PciFunction>(dev, rng() % 8,
				    (uint16_t)(0x2000 + dev), (uint16_t)rng(), (uint32_t)rng()));
			}
		}
		for (int i = 0; i < 400; i++) {
			// Half well-formed addresses, half random words.
			const unsigned bus = rng() % (nextbus + 1), dev = rng() % 32, fn = rng() % 8;
			const uint32_t reg = (rng() % 64) * 4;
			uint32_t addr;
			switch (rng() % 3) {
			case 0:
				addr = (1u << (16 + (dev & 15))) | (dev & 15) << 11 | fn << 8 | reg;
				break;
			case 1:
				addr = bus << 16 | dev << 11 | fn << 8 | reg | 1;
				break;
			default:
				addr = (uint32_t)rng();
				break;
			}
			wr(kAtu + sim::i80321::ATU_OCCAR, addr);
			// Who the cycle should reach, decoded independently.
			PciFunction *want = nullptr;
			if (addr & 1) {
				want = soc_->host.route(addr >> 16 & 0xff, addr >> 11 & 0x1f, addr >> 8 & 7);
			} else {
				const unsigned d = addr >> 11 & 0x1f;
				if (d <= 15 && (addr >> 16) == (1u << d))
					want = soc_->host.root.at(d, addr >> 8 & 7);
			}
			if (rng() % 4 == 0) {
				const uint64_t before = want ? want->writes : 0;
				wr(kAtu + sim::i80321::ATU_OCCDR, (uint32_t)rng());
				if (want) {
					EXPECT_EQ(want->writes, before + 1);
				}
				continue;
			}
			wr(kAtu + sim::i80321::ATU_ATUISR, 0x1f);
			uint32_t v = 0;
			const int r = rd(kAtu + sim::i80321::ATU_OCCDR, &v);
			uint32_t isr = 0;
			ASSERT_EQ(rd(kAtu + sim::i80321::ATU_ATUISR, &isr), 0);
			if (want != nullptr) {
				EXPECT_EQ(r, 0);
				EXPECT_EQ(v, want->conf_read(addr & 0xfc));
				EXPECT_EQ(isr & 0x1f, 0u);
			} else {
				EXPECT_NE(r, 0) << std::hex << addr;
				EXPECT_NE(isr & sim::pci::PciHost::ISR_MASTER_ABORT, 0u);
			}
		}
	}
}

} // namespace
