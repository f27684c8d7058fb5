// The SiS 900 / DP83815 / DP83820 Ethernet model: a jumbo frame across the
// DP83820's receive buffers with the CRC the wire carried (zlib's), and
// for each chip a bounded seeded run of random descriptor words, register
// writes and frames that must never write outside the buffers it was
// given.

#include <cstring>
#include <random>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/sip.h"
#include "sim/machine/machine.h"

namespace {

using sim::pci::Sip;

// Each ring has eight 16-byte descriptors, and the eight buffers lie 0x1000 apart: the last one
// ends at 0x208000, so a card write at or past kGuard is a stray one.
constexpr uint32_t kHost = 0x40000000, kIoWin = 0x41000000, kIo = 0x1000;
constexpr uint32_t kRx = 0x100000, kTx = 0x101000, kBuf = 0x200000, kGuard = 0x400000;
const uint8_t kMac[6] = {0x02, 0x5a, 0x56, 0x11, 0x22, 0x33};
// The 0x0022 card has its receive configuration at this offset; the tests use Sip::RXCFG for the
// other two.
constexpr uint32_t RXCFG_GIG = 0x38, RXCFG_ALP = 0x08000000;

sim::pci::PciHost *g_host;

// Tests call make() themselves, because the product differs between them and within one. TearDown
// destroys the machine last made; host_ and card_ point into it and are stale after a destroy
// until the next make().
class SipTest : public testing::Test {
protected:
	void make(uint16_t product)
	{
		sim::BoardDesc b;
		b.name = "sip-test";
		b.ram_size = 16u << 20;
		b.attach_devices = [](sim::Machine &m) {
			g_host = m.add_device<sim::pci::PciHost>(kHost, sim::pci::PciHost::REGS_SIZE, m);
			g_host->map_window(true, kIoWin, 0x10000, 0);
			g_host->set_inbound(0, m.ram.base(), m.ram.size());
		};
		m_ = &sim::machine_create(b);
		host_ = g_host;
		card_ = host_->root.make<Sip>(3, 0, *host_, kMac, product, (uint8_t)0);
		host_->route_pin = [](unsigned, unsigned, bool) {};
		card_->conf_write(0x10, kIo);
		card_->conf_write(0x04, 0x5);
		card_->tx = [this](const uint8_t *p, size_t n) { sent_.emplace_back(p, p + n); };
	}
	void TearDown() override { sim::machine_destroy(); }

	void w(uint32_t off, uint32_t v) { EXPECT_TRUE(host_->space_write(true, kIo + off, 4, v)); }
	uint8_t *ram(uint32_t pa) { return m_->ram.host(pa); }
	uint32_t rd32(uint32_t pa)
	{
		uint32_t v;
		memcpy(&v, ram(pa), 4);
		return v;
	}
	void wr32(uint32_t pa, uint32_t v) { memcpy(ram(pa), &v, 4); }

	sim::Machine *m_ = nullptr;
	sim::pci::PciHost *host_ = nullptr;
	Sip *card_ = nullptr;
	std::vector<std::vector<uint8_t>> sent_;
};

TEST_F(SipTest, AJumboFrameFillsGigabitBuffersInOrderWithTheWiresCrc)
{
	make(0x0022);
	// Eight 2040-byte buffers, the gigabit layout: link, buffer,
	// command/status, extended status.
	for (uint32_t i = 0; i < 8; i++) {
		const uint32_t d = kRx + 16 * i;
		wr32(d, kRx + 16 * ((i + 1) % 8));
		wr32(d + 4, kBuf + 0x1000 * i);
		// OWN clear hands the descriptor to the card, which sets it when the buffer is filled; the
		// checks below read it in that sense.
		wr32(d + 8, 2040);
		wr32(d + 12, 0);
	}
	w(Sip::RXDP, kRx);
	w(RXCFG_GIG, RXCFG_ALP);
	w(Sip::RFCR, Sip::RF_EN | Sip::RF_AAU);
	w(Sip::CR, Sip::CR_RXE);
	std::mt19937 rng(0x83820);
	std::vector<uint8_t> f(9014);
	for (auto &c : f)
		c = (uint8_t)rng();
	memcpy(f.data(), kMac, 6);
	// Type 0x0806 is ARP, so random bytes cannot turn the frame into a tagged or IPv4 one.
	f[12] = 0x08;
	f[13] = 0x06;
	card_->arrive(f.data(), f.size());
	const uint32_t crc = (uint32_t)crc32(0, f.data(), (uInt)f.size());
	std::vector<uint8_t> want = f;
	for (int k = 0; k < 4; k++)
		want.push_back((uint8_t)(crc >> (8 * k)));
	std::vector<uint8_t> got;
	for (uint32_t i = 0; i < 5; i++) {
		const uint32_t cmd = rd32(kRx + 16 * i + 8);
		// With its CRC the frame is 9018 bytes: four full buffers of 2040 and 858 in the fifth.
		// MORE marks the first four and OK the last.
		const uint32_t len = i < 4 ? 2040 : 9018 - 4 * 2040;
		EXPECT_EQ(cmd, Sip::D_OWN | (i < 4 ? Sip::D_MORE : Sip::D_OK) | len) << i;
		got.insert(got.end(), ram(kBuf + 0x1000 * i), ram(kBuf + 0x1000 * i) + len);
	}
	EXPECT_EQ(got, want);
	EXPECT_FALSE(rd32(kRx + 16 * 5 + 8) & Sip::D_OWN);
	EXPECT_EQ(card_->received, 1u);
}

TEST_F(SipTest, RandomDescriptorsAndFramesStayInsideTheirBuffers)
{
	for (const uint16_t product : {0x0900, 0x0020, 0x0022}) {
		make(product);
		const bool gig = product == 0x0022;
		// Offsets of the command/status and buffer words, which change places between the gigabit
		// layout and the others.
		const uint32_t co = gig ? 8 : 4, bo = gig ? 4 : 8;
		std::mt19937 rng(product);
		// Every buffer lies below kGuard; bytes from kGuard on must stay.
		memset(ram(kGuard), 0xa5, 0x10000);
		for (int round = 0; round < 4000; round++) {
			const uint32_t i = rng() % 8;
			const uint32_t ring = rng() % 2 ? kRx : kTx;
			const uint32_t d = ring + 16 * i;
			// Random status bits with a length kept inside its 4 KiB
			// buffer, a link into the same ring.
			wr32(d, ring + 16 * (rng() % 8));
			wr32(d + co, (rng() & 0xffff0000u) | rng() % 4096);
			wr32(d + bo, kBuf + 0x1000 * i);
			wr32(d + 12, rng());
			switch (rng() % 6) {
			case 0: {
				// Seven times in eight the size is at most 1605 bytes, else up to 9105; the 6
				// leaves room for the address copied below.
				std::vector<uint8_t> f(6 + rng() % (rng() % 8 ? 1600 : 9100));
				for (auto &b : f)
					b = (uint8_t)rng();
				if (rng() % 2)
					memcpy(f.data(), kMac, 6);
				// 0x8100 marks a VLAN tag; past 18 bytes there is room for both addresses, the tag
				// and the inner type.
				if (rng() % 4 == 0 && f.size() > 18) {
					f[12] = 0x81;
					f[13] = 0x00;
				}
				card_->arrive(f.data(), f.size());
				break;
			}
			case 1:
				w(Sip::CR, Sip::CR_TXE);
				break;
			case 2:
				w(Sip::RXDP, kRx + 16 * (rng() % 8));
				w(Sip::TXDP, kTx + 16 * (rng() % 8));
				w(Sip::CR, rng() % 8 ? Sip::CR_RXE | Sip::CR_TXE : Sip::CR_RST);
				break;
			case 3:
				w(Sip::RFCR, rng() & 0xf8200000u);
				w(gig ? RXCFG_GIG : Sip::RXCFG, rng());
				break;
			case 4:
				if (gig) {
					w(Sip::VRCR, rng() & 0x13);
					w(Sip::VTCR, rng() & 0xa);
				}
				break;
			default:
				w(Sip::IMR, rng());
				w(Sip::IER, rng() & 1);
				break;
			}
		}
		// Folded into one flag, so damage gives a single failure and not one for each byte.
		bool guard = true;
		for (uint32_t k = 0; k < 0x10000; k++)
			guard &= ram(kGuard)[k] == 0xa5;
		EXPECT_TRUE(guard) << product;
		sent_.clear();
		sim::machine_destroy();
	}
	// The loop destroyed its last machine; this one is there for TearDown.
	make(0x0900);
}

} // namespace
