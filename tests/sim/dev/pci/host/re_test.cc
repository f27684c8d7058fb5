// The RTL8169 family Ethernet model: the revision bits the transmit
// configuration reads, a frame across receive buffers with the CRC the
// wire carried (zlib's) and the length in the last descriptor, the
// receive checksum bits one place higher past the 8139C+, and a bounded
// seeded run of random descriptor words, register writes and frames that
// must never write outside the buffers it was given.

#include <cstring>
#include <random>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "sim/dev/pci/pci.h"
#include "sim/dev/pci/re.h"
#include "sim/machine/machine.h"

namespace {

using sim::pci::Re;

constexpr uint32_t kHost = 0x40000000, kIoWin = 0x41000000, kIo = 0x1000;
constexpr uint32_t kRx = 0x100000, kTx = 0x101000, kBuf = 0x200000, kGuard = 0x400000;
const uint8_t kMac[6] = {0x02, 0x5a, 0x56, 0x11, 0x22, 0x33};

sim::pci::PciHost *g_host;

class ReTest : public testing::Test {
protected:
	void make(uint16_t product, uint32_t rev = 0x04000000)
	{
		sim::BoardDesc b;
		b.name = "re-test";
		b.ram_size = 16u << 20;
		b.attach_devices = [](sim::Machine &m) {
			g_host = m.add_device<sim::pci::PciHost>(kHost, sim::pci::PciHost::REGS_SIZE, m);
			g_host->map_window(true, kIoWin, 0x10000, 0);
			g_host->set_inbound(0, m.ram.base(), m.ram.size());
		};
		m_ = &sim::machine_create(b);
		host_ = g_host;
		card_ = host_->root.make<Re>(3, 0, *host_, kMac, product, rev);
		host_->route_pin = [](unsigned, unsigned, bool) {};
		card_->conf_write(0x10, kIo);
		card_->conf_write(0x04, 0x5);
		card_->tx = [this](const uint8_t *p, size_t n) { sent_.emplace_back(p, p + n); };
	}
	void TearDown() override { sim::machine_destroy(); }

	uint32_t r(uint32_t off, uint32_t width = 4)
	{
		uint32_t v = 0;
		EXPECT_TRUE(host_->space_read(true, kIo + off, width, &v));
		return v;
	}
	void w(uint32_t off, uint32_t v, uint32_t width = 4)
	{
		EXPECT_TRUE(host_->space_write(true, kIo + off, width, v));
	}
	uint8_t *ram(uint32_t pa) { return m_->ram.host(pa); }
	uint32_t rd32(uint32_t pa)
	{
		uint32_t v;
		memcpy(&v, ram(pa), 4);
		return v;
	}
	void wr32(uint32_t pa, uint32_t v) { memcpy(ram(pa), &v, 4); }
	// n receive descriptors of len bytes each, owned, the last ending
	// the ring; the receiver on for the card's own address.
	void rx_ring(int n, uint32_t len)
	{
		for (int i = 0; i < n; i++) {
			const uint32_t d = kRx + 16 * (uint32_t)i;
			wr32(d, Re::D_OWN | len | (i == n - 1 ? (uint32_t)Re::D_EOR : 0u));
			wr32(d + 4, 0);
			wr32(d + 8, kBuf + 0x1000 * (uint32_t)i);
			wr32(d + 12, 0);
		}
		w(Re::RXRING, kRx);
		w(Re::RXRING + 4, 0);
		w(Re::CPCR, 0x20, 2);
		w(Re::RCR, 0xff00 | 0x02 | 0x08);
		w(Re::CR, Re::CR_RE | Re::CR_TE, 1);
	}

	sim::Machine *m_ = nullptr;
	sim::pci::PciHost *host_ = nullptr;
	Re *card_ = nullptr;
	std::vector<std::vector<uint8_t>> sent_;
};

TEST_F(ReTest, TheRevisionBitsReadAsTheChipsWhateverIsWritten)
{
	make(0x8169, 0x30000000);
	EXPECT_EQ(r(Re::TCR) & 0x7cc00000u, 0x30000000u);
	w(Re::TCR, 0x03000700);
	EXPECT_EQ(r(Re::TCR), 0x33000700u);
	EXPECT_EQ(card_->conf_read(0x08) & 0xff, 0x10u);
}

TEST_F(ReTest, AFrameSpansBuffersWithTheWiresCrcAndItsLengthInTheLast)
{
	make(0x8169);
	rx_ring(4, 2046);
	std::vector<uint8_t> f(2044);
	memcpy(f.data(), kMac, 6);
	for (size_t i = 6; i < f.size(); i++)
		f[i] = (uint8_t)(i * 7);
	card_->arrive(f.data(), f.size());
	const uint32_t d0 = rd32(kRx), d1 = rd32(kRx + 16);
	EXPECT_EQ(d0 & (Re::D_OWN | Re::D_FS | Re::D_LS), (uint32_t)Re::D_FS);
	EXPECT_EQ(d1 & (Re::D_OWN | Re::D_FS | Re::D_LS), (uint32_t)Re::D_LS);
	EXPECT_EQ(d1 & 0x3fff, 2048u);
	std::vector<uint8_t> got(ram(kBuf), ram(kBuf) + 2046);
	got.insert(got.end(), ram(kBuf + 0x1000), ram(kBuf + 0x1000) + 2);
	EXPECT_TRUE(std::equal(f.begin(), f.end(), got.begin()));
	const uint32_t crc = (uint32_t)crc32(0, f.data(), (uInt)f.size());
	uint32_t wire;
	memcpy(&wire, got.data() + 2044, 4);
	EXPECT_EQ(wire, crc);
	EXPECT_TRUE(card_->isr() & Re::IS_ROK);
}

TEST_F(ReTest, ReceiveChecksumBitsSitOneHigherPastTheCplus)
{
	// A UDP/IPv4 frame with a wrong IP header sum: the UDP protocol bits
	// and the IP-bad bit, in the 8139C+'s places or one higher.
	for (uint16_t product : {0x8139, 0x8169}) {
		make(product);
		rx_ring(2, 2046);
		std::vector<uint8_t> f(60);
		memcpy(f.data(), kMac, 6);
		const uint8_t ip[] = {0x08, 0x00, 0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0x12, 0x34,
		    10, 0, 0, 2, 10, 0, 0, 1, 0x12, 0x34, 0, 7, 0, 8, 0, 0};
		memcpy(f.data() + 12, ip, sizeof(ip));
		card_->arrive(f.data(), f.size());
		const uint32_t s = rd32(kRx) >> (product == 0x8139 ? 0 : 1);
		EXPECT_EQ(s & 0x30000, 0x20000u) << product;
		EXPECT_TRUE(s & 0x8000) << product;
		EXPECT_FALSE(s & 0x4000) << product;	// no UDP sum: good
		sim::machine_destroy();
	}
	make(0x8169);
}

TEST_F(ReTest, RandomDescriptorsAndFramesStayInsideTheirBuffers)
{
	make(0x8169);
	std::mt19937 rng(0x8169);
	// Every buffer lies below kGuard; bytes from kGuard on must stay.
	memset(ram(kGuard), 0xa5, 0x10000);
	for (int round = 0; round < 4000; round++) {
		const uint32_t i = rng() % 8;
		const uint32_t d = (rng() % 2 ? kRx : kTx) + 16 * i;
		// A random status word with a length kept inside its 4 KiB buffer.
		const uint32_t len = rng() % 4096;
		wr32(d, (rng() & 0xf0ffc000u) | len);
		wr32(d + 4, rng());
		wr32(d + 8, kBuf + 0x1000 * i);
		wr32(d + 12, 0);
		switch (rng() % 6) {
		case 0: {
			std::vector<uint8_t> f(6 + rng() % (rng() % 8 ? 1600 : 9100));
			for (auto &b : f)
				b = (uint8_t)rng();
			if (rng() % 2)
				memcpy(f.data(), kMac, 6);
			card_->arrive(f.data(), f.size());
			break;
		}
		case 1:
			w(Re::TPPOLL, 0x40, 1);
			break;
		case 2:
			w(Re::RXRING, kRx);
			w(Re::TXRING, kTx);
			w(Re::CR, rng() % 8 ? Re::CR_RE | Re::CR_TE : Re::CR_RST, 1);
			break;
		case 3:
			w(0x40 + 4 * (rng() % 4), rng());	// TCR, RCR, timer, missed count
			w(Re::CPCR, rng() & 0xffff, 2);
			break;
		default:
			w(Re::ISR, rng() & 0xffff, 2);
			break;
		}
	}
	bool guard = true;
	for (uint32_t k = 0; k < 0x10000; k++)
		guard &= ram(kGuard)[k] == 0xa5;
	EXPECT_TRUE(guard);
	for (const auto &f : sent_)
		EXPECT_GE(f.size(), 60u);
}

} // namespace
