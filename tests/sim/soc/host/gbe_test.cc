// The gigabit Ethernet unit model: SMI access to its PHY, the DRAM windows,
// transmit from descriptor rings with checksum generation and padding,
// receive into owned descriptors with status bits and the real CRC, the
// address filter, the link interrupt and cause acknowledgement.

#include <cstring>
#include <fcntl.h>
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/gbe.h"
#include "sim/soc/orion/orion.h"

namespace {

using sim::orion::Gbe;

constexpr uint32_t kP = Gbe::kPort, kF = Gbe::kFilter;
constexpr uint32_t kTxRing = 0x100000, kRxRing = 0x102000, kBuf = 0x200000;

class GbeTest : public testing::Test {
protected:
	void SetUp() override
	{
		sim::BoardDesc b = *sim::board_find("DE2120");
		m_ = &sim::machine_create(b);
		for (auto &d : m_->devices)
			if (auto *g = dynamic_cast<Gbe *>(d.get()))
				g_ = g;
		ASSERT_NE(g_, nullptr);
		g_->tx = [this](const uint8_t *p, size_t n) { sent_.emplace_back(p, p + n); };
		// Window 0: chip select 0's 128 MiB; the others disabled.
		w(0x2200, 0x0e00);
		w(0x2204, ((128u << 20) - 1) >> 16 << 16);
		w(0x2290, 0x3e);
	}
	void TearDown() override { sim::machine_destroy(); }

	uint32_t r(uint32_t off)
	{
		uint32_t v = 0;
		EXPECT_EQ(m_->bus.read(Gbe::kBase + off, 4, &v), 0) << std::hex << off;
		return v;
	}
	void w(uint32_t off, uint32_t v)
	{
		EXPECT_EQ(m_->bus.write(Gbe::kBase + off, 4, v), 0) << std::hex << off;
	}
	uint8_t *ram(uint32_t pa) { return m_->ram.host(pa); }
	void put32(uint32_t pa, uint32_t v) { memcpy(ram(pa), &v, 4); }
	uint32_t get32(uint32_t pa)
	{
		uint32_t v;
		memcpy(&v, ram(pa), 4);
		return v;
	}
	void desc(uint32_t at, uint32_t cmd, uint16_t size_or_count, uint32_t buf, uint32_t next,
	    bool rx)
	{
		memset(ram(at), 0, 32);
		uint16_t s = size_or_count;
		memcpy(ram(at + (rx ? 4 : 6)), &s, 2);
		put32(at + 8, buf);
		put32(at + 12, next);
		put32(at, cmd);
	}
	void run_port()
	{
		w(kP + 0x03C, 0x00260609);
		g_->phy.set_cable(true);
	}
	void settle() { m_->clock.advance(100000); }

	sim::Machine *m_ = nullptr;
	Gbe *g_ = nullptr;
	std::vector<std::vector<uint8_t>> sent_;
};

uint16_t
ones_sum(const uint8_t *p, size_t n, uint32_t s = 0)
{
	for (size_t i = 0; i < n; i += 2)
		s += (uint32_t)(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)s;
}

// An Ethernet frame with an IPv4 header of hl words (options zero) and a
// UDP datagram of n payload bytes.
std::vector<uint8_t>
udp_frame(unsigned hl, unsigned n, const uint8_t *da = nullptr)
{
	std::vector<uint8_t> f(14 + hl * 4 + 8 + n, 0);
	static const uint8_t bc[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	memcpy(f.data(), da ? da : bc, 6);
	f[6] = 0x02;
	f[12] = 0x08;
	uint8_t *ip = f.data() + 14;
	ip[0] = (uint8_t)(0x40 | hl);
	unsigned tot = hl * 4 + 8 + n;
	ip[2] = (uint8_t)(tot >> 8);
	ip[3] = (uint8_t)tot;
	ip[8] = 64;
	ip[9] = 17;
	ip[12] = 10, ip[15] = 1, ip[16] = 10, ip[19] = 2;
	uint8_t *u = ip + hl * 4;
	u[1] = 7, u[3] = 9;
	u[4] = (uint8_t)((8 + n) >> 8);
	u[5] = (uint8_t)(8 + n);
	for (unsigned i = 0; i < n; i++)
		u[8 + i] = (uint8_t)(i * 7 + 1);
	return f;
}

TEST_F(GbeTest, SmiReachesThePhyWithBusyAndReadValidInVirtualTime)
{
	g_->phy.addr = 1;
	w(0x2004, 0x04410000);	// read PHY 1 register 2
	EXPECT_TRUE(r(0x2004) & 0x10000000) << "busy right after the command";
	m_->clock.advance(Gbe::kSmiNs);
	uint32_t v = r(0x2004);
	EXPECT_EQ(v & 0x18000000, 0x08000000u);
	EXPECT_EQ(v & 0xffff, 0x0141u);
	w(0x2004, 0x04610000);	// register 3: model 41
	m_->clock.advance(Gbe::kSmiNs);
	v = r(0x2004) & 0xffff;
	EXPECT_EQ((v >> 4) & 0x3f, 41u);
	// A write of 0x1234 to PHY 1 register 4; an absent PHY reads all ones.
	w(0x2004, 0x00811234);
	m_->clock.advance(Gbe::kSmiNs);
	EXPECT_EQ(g_->phy.anar, 0x1234);
	w(0x2004, 0x04400000);
	m_->clock.advance(Gbe::kSmiNs);
	EXPECT_EQ(r(0x2004) & 0xffff, 0xffffu);
	// Injected faults: no read-valid; busy forever.
	g_->smi_no_valid = true;
	w(0x2004, 0x04410000);
	m_->clock.advance(Gbe::kSmiNs);
	EXPECT_EQ(r(0x2004) & 0x18000000, 0u);
	g_->smi_stuck_busy = true;
	m_->clock.advance(Gbe::kSmiNs * 10);
	EXPECT_TRUE(r(0x2004) & 0x10000000);
}

TEST_F(GbeTest, PhyNegotiatesFromBothSidesAndLatchesLinkLow)
{
	EXPECT_EQ(r(kP + 0x044) & 2, 0u) << "no cable, no link";
	g_->phy.set_cable(true);
	EXPECT_EQ(g_->phy.speed(), 1000u);
	EXPECT_EQ(g_->phy.read(17), 0xAC00) << "1000, full duplex, resolved, link";
	EXPECT_EQ(r(kP + 0x064) & 0x00100000, 0x00100000u);
	EXPECT_EQ(r(kP + 0x044) & 2, 2u);
	g_->phy.partner_gig = 0;
	g_->phy.partner_anar = 0x0081;	// 100baseTX half duplex only
	g_->phy.write(0, 0x1200);
	EXPECT_EQ(g_->phy.read(17), 0x4C00);
	EXPECT_EQ(g_->phy.read(5), 0x4081);
	g_->phy.set_cable(false);
	g_->phy.set_cable(true);
	EXPECT_EQ(g_->phy.read(1) & 4, 0) << "the link bit latches low once";
	EXPECT_EQ(g_->phy.read(1) & 0x24, 0x24);
	g_->phy.write(0, 0x0400);	// isolated: no link
	EXPECT_FALSE(g_->phy.link());
}

TEST_F(GbeTest, WindowsTranslateAndFaultsShow)
{
	EXPECT_EQ(g_->dma_ptr(0x1000, 16), ram(0x1000));
	EXPECT_EQ(g_->dma_ptr((128u << 20) - 8, 16), nullptr) << "past the window's end";
	w(0x2290, 0x3f);
	EXPECT_EQ(g_->dma_ptr(0x1000, 16), nullptr) << "disabled";
	// Window 3 at bus 0x40000000 for chip select 0.
	w(0x2200 + 24, 0x40000e00);
	w(0x2204 + 24, 0x00ff0000);
	w(0x2290, 0x37);
	EXPECT_EQ(g_->dma_ptr(0x40001000, 16), ram(0x1000));
	// A descriptor the windows do not reach is a DMA error.
	run_port();
	w(kP + 0x2C0, 0x1000);
	w(kP + 0x048, 1);
	settle();
	EXPECT_EQ(g_->dma_errors, 1u);
	EXPECT_TRUE(sent_.empty());
}

TEST_F(GbeTest, TransmitGathersChecksumsPadsAndHandsBack)
{
	run_port();
	w(kP + 0x06C, 0x00100101);
	// A 60-byte frame in one descriptor.
	std::vector<uint8_t> f(60);
	for (unsigned i = 0; i < 60; i++)
		f[i] = (uint8_t)i;
	memcpy(ram(kBuf), f.data(), 60);
	desc(kTxRing, 0x80F80000, 60, kBuf, kTxRing + 32, false);
	desc(kTxRing + 32, 0, 0, 0, kTxRing, false);
	w(kP + 0x2C0, kTxRing);
	w(kP + 0x048, 1);
	settle();
	ASSERT_EQ(sent_.size(), 1u);
	EXPECT_EQ(sent_[0], f);
	EXPECT_EQ(get32(kTxRing), 0x00F80000u) << "ownership back, no error";
	EXPECT_EQ(r(kP + 0x2C0), kTxRing + 32);
	EXPECT_EQ(r(kP + 0x048), 0u) << "the queue ends at a descriptor it does not own";
	EXPECT_TRUE(r(kP + 0x064) & 0x1);
	EXPECT_TRUE(sim::orion::soc_of(*m_)->main_lines & (1u << 21)) << "level interrupt 21";

	// A UDP packet with IP options (6 words) over three segments, with
	// both checksums asked for; then a short frame padded to 60.
	sent_.clear();
	auto p = udp_frame(6, 100);
	memcpy(ram(kBuf), p.data(), 20);
	memcpy(ram(kBuf + 0x1000), p.data() + 20, 40);
	memcpy(ram(kBuf + 0x2000), p.data() + 60, p.size() - 60);
	uint32_t cs = 0x00040000 | 0x00020000 | 0x00010000 | 6 << 11 | 0x400;
	desc(kTxRing + 64, 0x80000000, (uint16_t)(p.size() - 60), kBuf + 0x2000, kTxRing + 96, false);
	put32(kTxRing + 64, 0x80980000);
	desc(kTxRing + 32, 0x80000000, 40, kBuf + 0x1000, kTxRing + 64, false);
	auto s = udp_frame(5, 4);
	memcpy(ram(kBuf + 0x3000), s.data(), s.size());
	desc(kTxRing + 96, 0x80F80000, (uint16_t)s.size(), kBuf + 0x3000, kTxRing + 128, false);
	desc(kTxRing + 128, 0, 0, 0, kTxRing, false);
	desc(kTxRing, 0x80600000 | cs, 20, kBuf, kTxRing + 32, false);
	w(kP + 0x2C0, kTxRing);
	w(kP + 0x048, 1);
	settle();
	ASSERT_EQ(sent_.size(), 2u);
	const auto &o = sent_[0];
	ASSERT_EQ(o.size(), p.size());
	const uint8_t *ip = o.data() + 14;
	EXPECT_EQ(ones_sum(ip, 24), 0xffff) << "header checksum over all 24 bytes";
	uint32_t l4 = 8 + 100;
	uint32_t ph = ones_sum(ip + 12, 8) + 17 + l4;
	EXPECT_EQ(ones_sum(ip + 24, l4, ph), 0xffff) << "UDP checksum with the pseudo header";
	EXPECT_EQ(memcmp(o.data() + 60, p.data() + 60, p.size() - 60), 0);
	EXPECT_EQ(sent_[1].size(), 60u) << "padded";
	for (unsigned i = 0; i < 3; i++)
		EXPECT_EQ(get32(kTxRing + 32 * i) & 0x80000001u, 0u);
}

// Frames that leave in pieces (the headers copied, the rest from memory)
// are byte for byte the frames gathered whole: the header checksum in a
// head that ends inside a segment, a transport checksum or padding sending
// whole.
TEST_F(GbeTest, TransmitInPiecesSendsTheFramesGatheredWhole)
{
	run_port();
	auto p = udp_frame(6, 100);
	auto s = udp_frame(5, 4);
	memcpy(ram(kBuf), p.data(), 20);
	memcpy(ram(kBuf + 0x1000), p.data() + 20, 70);
	memcpy(ram(kBuf + 0x2000), p.data() + 90, p.size() - 90);
	memcpy(ram(kBuf + 0x3000), s.data(), s.size());
	const uint32_t ipcs = 0x00040000 | 6 << 11;
	const uint32_t l4cs = 0x00020000 | 0x00010000;
	auto send = [&](bool pieces) {
		std::vector<std::vector<uint8_t>> got;
		std::vector<int> counts;
		sent_.clear();
		g_->txv = nullptr;
		if (pieces)
			g_->txv = [&](const iovec *iov, int n) {
				std::vector<uint8_t> f;
				for (int i = 0; i < n; i++) {
					auto *b = (const uint8_t *)iov[i].iov_base;
					f.insert(f.end(), b, b + iov[i].iov_len);
				}
				sent_.push_back(f);
				counts.push_back(n);
			};
		// The UDP packet twice (header checksum only, then both), and a
		// short frame padded to 60.
		uint32_t at = kTxRing;
		for (uint32_t cs : {ipcs, ipcs | l4cs}) {
			desc(at, 0x80200000 | cs, 20, kBuf, at + 32, false);
			desc(at + 32, 0x80000000, 70, kBuf + 0x1000, at + 64, false);
			desc(at + 64, 0x80180000, (uint16_t)(p.size() - 90), kBuf + 0x2000, at + 96,
			    false);
			at += 96;
		}
		desc(at, 0x80F80000, (uint16_t)s.size(), kBuf + 0x3000, at + 32, false);
		desc(at + 32, 0, 0, 0, kTxRing, false);
		w(kP + 0x2C0, kTxRing);
		w(kP + 0x048, 1);
		settle();
		return std::make_pair(sent_, counts);
	};
	auto whole = send(false);
	auto split = send(true);
	ASSERT_EQ(whole.first.size(), 3u);
	EXPECT_EQ(ones_sum(whole.first[0].data() + 14, 24), 0xffff);
	EXPECT_EQ(split.first, whole.first);
	EXPECT_EQ(split.second, (std::vector<int>{3})) << "head, the rest of 20 + 70, the last";
}

TEST_F(GbeTest, StalledTransmitterTakesNothingUntilReleased)
{
	run_port();
	g_->tx_stall = true;
	memset(ram(kBuf), 0xaa, 60);
	desc(kTxRing, 0x80F80000, 60, kBuf, kTxRing + 32, false);
	desc(kTxRing + 32, 0, 0, 0, kTxRing, false);
	w(kP + 0x2C0, kTxRing);
	w(kP + 0x048, 1);
	settle();
	EXPECT_TRUE(sent_.empty());
	EXPECT_EQ(get32(kTxRing) & 0x80000000u, 0x80000000u);
	g_->tx_stall = false;
	w(kP + 0x048, 1);
	settle();
	EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(GbeTest, ReceiveFillsOwnedDescriptorsWithStatusAndCrc)
{
	run_port();
	w(kP + 0x068, 0x0007ffff);
	w(kP + 0x000, 1);	// promiscuous
	for (unsigned i = 0; i < 3; i++)
		desc(kRxRing + 32 * i, 0xA0000000, 9024, kBuf + 0x4000 * i, kRxRing + 32 * (i + 1), true);
	desc(kRxRing + 96, 0, 9024, 0, kRxRing, true);
	w(kP + 0x20C, kRxRing);
	w(kP + 0x280, 1);

	std::vector<uint8_t> f(60);
	for (unsigned i = 0; i < 60; i++)
		f[i] = (uint8_t)i;
	f[0] = 0x02;	// unicast
	EXPECT_TRUE(g_->receive(f.data(), f.size()));
	uint8_t *b = ram(kBuf);
	EXPECT_EQ(b[0] | b[1], 0);
	EXPECT_EQ(memcmp(b + 2, f.data(), 60), 0);
	uint32_t fcs;
	memcpy(&fcs, b + 62, 4);
	EXPECT_EQ(sim::frame_fcs(f.data(), 60) ^ fcs, 0u);
	f[0] = 0;
	EXPECT_EQ(sim::frame_fcs(f.data(), 60), 0xb0ec7feeu) << "zlib's CRC-32 of bytes 0..59";
	EXPECT_EQ(ram(kRxRing + 6)[0] | ram(kRxRing + 6)[1] << 8, 66);
	EXPECT_EQ(get32(kRxRing) & 0x80000001u, 0u);
	EXPECT_EQ(r(kP + 0x060) & 0x400, 0x400u);
	EXPECT_EQ(r(kP + 0x20C), kRxRing + 32);

	// A good UDP datagram, then one with a bad UDP checksum.
	auto u = udp_frame(5, 32);
	uint8_t *ip = u.data() + 14;
	uint16_t hs = (uint16_t)~ones_sum(ip, 20);
	ip[10] = (uint8_t)(hs >> 8), ip[11] = (uint8_t)hs;
	uint16_t us = (uint16_t)~ones_sum(ip + 20, 40, ones_sum(ip + 12, 8) + 17 + 40);
	ip[26] = (uint8_t)(us >> 8), ip[27] = (uint8_t)us;
	EXPECT_TRUE(g_->receive(u.data(), u.size()));
	EXPECT_EQ(get32(kRxRing + 32), 0x43200000u) << "IPv4, header good, UDP, L4 good";
	ip[40] ^= 1;
	EXPECT_TRUE(g_->receive(u.data(), u.size()));
	EXPECT_EQ(get32(kRxRing + 64), 0x03200000u) << "L4 checksum bad";

	// Acknowledging by the complement clears only the bits written 0.
	w(kP + 0x060, ~0x400u);
	EXPECT_EQ(r(kP + 0x060) & 0x400, 0u);

	// None owned: dropped and counted, resource error raised.
	EXPECT_FALSE(g_->receive(f.data(), f.size()));
	EXPECT_EQ(g_->rx_no_desc, 1u);
	EXPECT_TRUE(r(kP + 0x060) & 0x800);
}

TEST_F(GbeTest, FilterPassesOwnBroadcastAndProgrammedMulticast)
{
	run_port();
	for (unsigned i = 0; i < 8; i++)
		desc(kRxRing + 32 * i, 0xA0000000, 9024, kBuf + 0x4000 * i, kRxRing + 32 * (i + 1), true);
	w(kP + 0x20C, kRxRing);
	w(kP + 0x280, 1);
	const uint8_t mine[6] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x01};
	const uint8_t other[6] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x02};
	const uint8_t mdns[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
	const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa};
	auto try_rx = [&](const uint8_t *da) {
		auto f = udp_frame(5, 10, da);
		return g_->receive(f.data(), f.size());
	};
	EXPECT_FALSE(try_rx(mine)) << "unicast table empty";
	w(kF + 0x200, 0x0100);	// byte 1: low nibble of ...:01
	EXPECT_TRUE(try_rx(mine));
	EXPECT_FALSE(try_rx(other));
	EXPECT_TRUE(try_rx(nullptr)) << "broadcast";
	w(kP + 0x000, 0x380);
	EXPECT_FALSE(try_rx(nullptr)) << "broadcast rejected";
	EXPECT_FALSE(try_rx(mdns));
	w(kF + 0x0F8, 0x01000000);	// special byte 0xFB
	EXPECT_TRUE(try_rx(mdns));
	EXPECT_FALSE(try_rx(grp));
	EXPECT_EQ(sim::orion::gbe_crc8(grp), 0x0e) << "by polynomial division in python";
	w(kF + 0x100 + 0x0c, 0x00010000);	// other byte 0x0E
	EXPECT_TRUE(try_rx(grp));
	w(kP + 0x000, 1);
	EXPECT_TRUE(try_rx(other)) << "promiscuous";
}

// The frame check against the published CRC-32 check value and residue,
// and against division one bit at a time at every length and alignment
// the word-wise loop, the block folding (64 and 16 bytes at a time) and
// their tails can meet.
TEST(GbeFcs, MatchesCheckValueResidueAndBitwiseDivision)
{
	const char *check = "123456789";
	EXPECT_EQ(sim::frame_fcs((const uint8_t *)check, 9), 0xcbf43926u);
	EXPECT_EQ(sim::frame_fcs(nullptr, 0), 0u);
	std::vector<uint8_t> buf(400);
	uint32_t x = 0x12345678;
	for (auto &b : buf) {
		x = x * 1103515245u + 12345u;
		b = (uint8_t)(x >> 16);
	}
	auto bitwise = [](const uint8_t *p, size_t len) {
		uint32_t c = 0xffffffffu;
		for (size_t i = 0; i < len; i++) {
			c ^= p[i];
			for (int k = 0; k < 8; k++)
				c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
		}
		return ~c;
	};
	for (size_t off = 0; off < 8; off++)
		for (size_t len = 0; len + off + 4 <= buf.size(); len++) {
			const uint8_t *p = buf.data() + off;
			uint32_t fcs = sim::frame_fcs(p, len);
			ASSERT_EQ(fcs, bitwise(p, len)) << "offset " << off << " length " << len;
			std::vector<uint8_t> fr(p, p + len);
			for (int i = 0; i < 4; i++)
				fr.push_back((uint8_t)(fcs >> (8 * i)));
			ASSERT_EQ(sim::frame_fcs(fr.data(), fr.size()), 0x2144df1cu)
			    << "residue of a frame with its check, length " << len;
		}
}

// Random frames, many shaped as IPv4 with random headers, through the
// receive path: bounded, seeded, and every frame taken lands whole with a
// byte count of its length plus padding and CRC.
TEST_F(GbeTest, RandomFramesLandWholeOrAreCounted)
{
	run_port();
	w(kP + 0x000, 1);
	constexpr unsigned kSlots = 16;
	uint32_t seed = 12345;
	auto rnd = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	auto arm = [&] {
		for (unsigned i = 0; i < kSlots; i++)
			desc(kRxRing + 32 * i, 0xA0000000, 9024, kBuf + 0x4000 * i,
			    kRxRing + 32 * ((i + 1) % kSlots), true);
		w(kP + 0x20C, kRxRing);
	};
	arm();
	w(kP + 0x280, 1);
	std::vector<uint8_t> f;
	unsigned taken = 0, slot = 0;
	for (unsigned n = 0; n < 3000; n++) {
		size_t len = 14 + rnd() % (n % 10 == 0 ? 9100 : 1600);
		f.resize(len);
		for (auto &b : f)
			b = (uint8_t)rnd();
		f[0] &= 0xfe;	// unicast, taken in promiscuous mode
		if (rnd() % 2) {
			f[12] = 0x08, f[13] = 0x00;
			if (len > 14)
				f[14] = (uint8_t)(0x40 | (rnd() % 16));
		}
		if (slot == kSlots) {
			arm();
			slot = 0;
		}
		if (!g_->receive(f.data(), f.size()))
			continue;
		uint32_t d = kRxRing + 32 * slot++;
		uint16_t cnt = (uint16_t)(ram(d + 6)[0] | ram(d + 6)[1] << 8);
		ASSERT_EQ(cnt, (uint16_t)(len + 6)) << n;
		if (len + 6 <= 9024) {
			ASSERT_EQ(get32(d) & 1, 0u) << n;
			ASSERT_EQ(memcmp(ram(kBuf + 0x4000 * (slot - 1) + 2), f.data(), len), 0) << n;
		} else {
			ASSERT_EQ(get32(d) & 1, 1u) << "too long for the buffer: an error";
		}
		taken++;
	}
	EXPECT_EQ(taken, 3000u);
	EXPECT_EQ(g_->dma_errors, 0u);
}

// The TAP cable against the host's own stack, in a network namespace of
// this test's own: a frame the host sends reaches a receive descriptor at
// the next idle point of deterministic time, and a frame the port sends
// arrives on the host's side.
TEST(GbeTap, FramesCrossAHostTapBothWays)
{
	if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0)
		GTEST_SKIP() << "needs root and /dev/net/tun";
	if (unshare(CLONE_NEWNET) != 0)
		GTEST_SKIP() << "cannot make a network namespace";
	sim::BoardDesc b = *sim::board_find("DE2120");
	b.tap = "zgbe0";
	sim::Machine &m = sim::machine_create(b);
	Gbe *g = nullptr;
	for (auto &d : m.devices)
		if (auto *x = dynamic_cast<Gbe *>(d.get()))
			g = x;
	ASSERT_NE(g, nullptr);
	EXPECT_TRUE(g->link_up()) << "a TAP is a cable";
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	ifreq ifr{};
	strcpy(ifr.ifr_name, "zgbe0");
	ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0);
	ifr.ifr_flags |= IFF_UP;
	ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &ifr), 0);
	close(s);
	int ps = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
	ASSERT_GE(ps, 0);
	sockaddr_ll sll{};
	sll.sll_family = AF_PACKET;
	sll.sll_protocol = htons(ETH_P_ALL);
	sll.sll_ifindex = (int)if_nametoindex("zgbe0");
	ASSERT_EQ(bind(ps, (sockaddr *)&sll, sizeof(sll)), 0);

	auto w = [&](uint32_t off, uint32_t v) { ASSERT_EQ(m.bus.write(Gbe::kBase + off, 4, v), 0); };
	w(0x2200, 0x0e00);
	w(0x2204, ((128u << 20) - 1) >> 16 << 16);
	w(0x2290, 0x3e);
	w(kP + 0x03C, 0x00260609);
	uint8_t *ram = m.ram.host(0);
	for (unsigned i = 0; i < 8; i++) {
		uint8_t *d = ram + kRxRing + 32 * i;
		memset(d, 0, 32);
		uint16_t size = 9024;
		memcpy(d + 4, &size, 2);
		uint32_t buf = kBuf + 0x4000 * i, next = kRxRing + 32 * ((i + 1) % 8), cmd = 0xA0000000;
		memcpy(d + 8, &buf, 4);
		memcpy(d + 12, &next, 4);
		memcpy(d, &cmd, 4);
	}
	w(kP + 0x20C, kRxRing);
	w(kP + 0x280, 1);

	// Host to port: a broadcast of a local experimental type.
	uint8_t f[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 9, 0x88, 0xb5};
	for (unsigned i = 14; i < 60; i++)
		f[i] = (uint8_t)i;
	ASSERT_EQ(send(ps, f, sizeof(f), 0), (ssize_t)sizeof(f));
	bool got = false;
	for (int tries = 0; tries < 200 && !got; tries++) {
		m.clock.wait_next();
		for (unsigned i = 0; i < 8 && !got; i++)
			got = memcmp(ram + kBuf + 0x4000 * i + 2, f, sizeof(f)) == 0;
		if (!got)
			usleep(1000);
	}
	EXPECT_TRUE(got) << "the host's frame reached a receive buffer";

	// Port to host.
	uint8_t o[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x5a, 0x56, 0, 0, 1, 0x88, 0xb6};
	memcpy(ram + kBuf + 0x40000, o, sizeof(o));
	uint8_t *d = ram + kTxRing;
	memset(d, 0, 64);
	uint16_t cnt = 60;
	uint32_t buf = kBuf + 0x40000, next = kTxRing + 32, cmd = 0x80F80000;
	memcpy(d + 6, &cnt, 2);
	memcpy(d + 8, &buf, 4);
	memcpy(d + 12, &next, 4);
	memcpy(d, &cmd, 4);
	w(kP + 0x2C0, kTxRing);
	w(kP + 0x048, 1);
	m.clock.advance(100000);
	bool seen = false;
	for (int tries = 0; tries < 50 && !seen; tries++) {
		pollfd p{ps, POLLIN, 0};
		if (poll(&p, 1, 100) <= 0)
			continue;
		uint8_t in[2048];
		ssize_t n = recv(ps, in, sizeof(in), 0);
		seen = n == 60 && memcmp(in, o, sizeof(o)) == 0;
	}
	EXPECT_TRUE(seen) << "the port's frame reached the host";
	close(ps);
	sim::machine_destroy();
}

// A TCP segment between the peer (02:00:00:00:00:09) and the board
// (02:5a:56:00:00:01), to the board or from it: IPv4, or IPv6 with a
// destination-options header behind a VLAN tag. Nothing on this wire
// reads its checksums.
std::vector<uint8_t>
tcp_frame(bool v6, bool to_board, uint8_t flags, uint32_t seq, uint32_t ack, size_t data)
{
	const uint8_t board[6] = {0x02, 0x5a, 0x56, 0, 0, 1}, peer[6] = {0x02, 0, 0, 0, 0, 9};
	std::vector<uint8_t> f;
	auto put = [&f](std::initializer_list<uint8_t> b) { f.insert(f.end(), b); };
	auto put16 = [&put](uint32_t v) { put({(uint8_t)(v >> 8), (uint8_t)v}); };
	auto put32 = [&put16](uint32_t v) {
		put16(v >> 16);
		put16(v);
	};
	f.insert(f.end(), to_board ? board : peer, (to_board ? board : peer) + 6);
	f.insert(f.end(), to_board ? peer : board, (to_board ? peer : board) + 6);
	if (v6) {
		put({0x81, 0x00, 0x00, 0x05, 0x86, 0xdd});
		put({0x60, 0, 0, 0});
		put16((uint32_t)(8 + 20 + data));
		put({60, 64});
		for (uint8_t last : {to_board ? 1 : 2, to_board ? 2 : 1}) {
			put({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
			put({last});
		}
		put({6, 0, 1, 4, 0, 0, 0, 0});
	} else {
		put({0x08, 0x00, 0x45, 0});
		put16((uint32_t)(40 + data));
		put({0, 0, 0x40, 0, 64, 6, 0, 0});
		put({10, 9, 0, to_board ? (uint8_t)1 : (uint8_t)2});
		put({10, 9, 0, to_board ? (uint8_t)2 : (uint8_t)1});
	}
	put16(to_board ? 50000 : 7002);
	put16(to_board ? 7002 : 50000);
	put32(seq);
	put32(ack);
	put({0x50, flags, 0x80, 0, 0, 0, 0, 0});
	f.insert(f.end(), data, 0x5a);
	return f;
}

// A board idling while the host owes it an answer: its clock passes no
// faster than wall time, so an answer later than the old few milliseconds
// of grace still comes before the board's time-out, and a peer that never
// answers still meets it, in as much wall time as the board's time moved.
// The host's chatter to a group is no answer to a request to a peer. A
// request to a group, which perhaps no one is there to answer, is waited
// for only as long as a late peer takes. TCP data is owed its
// acknowledgement whatever else the peer sends, read from a frame the
// port sends in pieces as from one it sends whole. Once the answer is in,
// idle jumps are free again. The far end is a thread of this test on the
// TAP, in a namespace of the test's own.
TEST(GbeTap, AnIdleBoardsClockWaitsForTheAnswerItIsOwed)
{
	if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0)
		GTEST_SKIP() << "needs root and /dev/net/tun";
	if (unshare(CLONE_NEWNET) != 0)
		GTEST_SKIP() << "cannot make a network namespace";
	enum class Req { Peer, Group, Tcp4, Tcp6 };
	enum class Chatter { None, Group, Peer };	// what the peer sends first
	struct Case {
		const char *what;
		Req req;
		Chatter chatter;
		int answer_after_ms;	// -1: the peer never answers
		uint64_t timeout_ns;	// the board's time-out after its request
		int wall_min_ms, wall_max_ms;	// a silent peer's cost in wall time
	};
	const Case cases[] = {
		{"a peer 200 ms late answers before a 1 s time-out", Req::Peer, Chatter::Group, 200,
		 1000000000, 0, 0},
		{"a silent peer meets a 300 ms time-out", Req::Peer, Chatter::None, -1, 300000000, 295, 5000},
		{"a broadcast 200 ms late answered before a 1 s time-out", Req::Group, Chatter::None, 200,
		 1000000000, 0, 0},
		{"a broadcast no one answers costs little of a 20 s time-out", Req::Group, Chatter::Group, -1,
		 20000000000ull, (int)sim::HostOwed::kAskAllMs - 5, (int)sim::HostOwed::kAskAllMs + 3000},
		{"TCP data in pieces acknowledged 200 ms late, after other frames, before a 1 s time-out",
		 Req::Tcp4, Chatter::Peer, 200, 1000000000, 0, 0},
		{"IPv6 TCP data behind a VLAN tag acknowledged 200 ms late before a 1 s time-out",
		 Req::Tcp6, Chatter::Peer, 200, 1000000000, 0, 0},
		{"TCP data a peer never acknowledges meets a 300 ms time-out", Req::Tcp4, Chatter::Peer, -1,
		 300000000, 295, 5000},
	};
	// No IPv6 chatter from the host: a frame of its own would count as
	// an answer.
	for (const char *knob : {"all", "default"}) {
		std::string path = std::string("/proc/sys/net/ipv6/conf/") + knob + "/disable_ipv6";
		if (FILE *f = fopen(path.c_str(), "w")) {
			fputs("1", f);
			fclose(f);
		}
	}
	using wall = std::chrono::steady_clock;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const bool tcp = c.req == Req::Tcp4 || c.req == Req::Tcp6;
		const bool v6 = c.req == Req::Tcp6;
		// The board's request and the peer's answer.
		std::vector<uint8_t> req, ans;
		if (tcp) {
			req = tcp_frame(v6, false, 0x18, 1000, 5000, 1000);
			ans = tcp_frame(v6, true, 0x10, 5000, 2000, 0);
		} else {
			req = {0x02, 0, 0, 0, 0, 9, 0x02, 0x5a, 0x56, 0, 0, 1, 0x88, 0xb5, 'q'};
			req.resize(60);
			if (c.req == Req::Group)
				memset(req.data(), 0xff, 6);
			ans = {0x02, 0x5a, 0x56, 0, 0, 1, 0x02, 0, 0, 0, 0, 9, 0x88, 0xb5, 'a'};
			ans.resize(60);
		}
		sim::BoardDesc b = *sim::board_find("DE2120");
		b.tap.clear();
		sim::Machine &m = sim::machine_create(b);
		bool got = false;
		std::function<void(const uint8_t *, size_t)> tx;
		std::string err;
		auto tap = sim::tap_connect(m, "zlate0",
		    [&got, &ans](const uint8_t *p, size_t n) {
			    if (n == ans.size() && memcmp(p, ans.data(), n) == 0)
				    got = true;
		    }, &tx, &err);
		ASSERT_TRUE(tap) << err;
		int s = socket(AF_INET, SOCK_DGRAM, 0);
		ifreq ifr{};
		strcpy(ifr.ifr_name, "zlate0");
		ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0);
		ifr.ifr_flags |= IFF_UP;
		ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &ifr), 0);
		close(s);
		int ps = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
		ASSERT_GE(ps, 0);
		sockaddr_ll sll{};
		sll.sll_family = AF_PACKET;
		sll.sll_protocol = htons(ETH_P_ALL);
		sll.sll_ifindex = (int)if_nametoindex("zlate0");
		ASSERT_EQ(bind(ps, (sockaddr *)&sll, sizeof(sll)), 0);

		// The peer: the board's request answered after the delay (the
		// host's own frames, IPv6 chatter among them, are not answers
		// it reads).
		std::thread peer([&] {
			for (int tries = 0; tries < 100; tries++) {
				pollfd p{ps, POLLIN, 0};
				if (poll(&p, 1, 50) <= 0)
					continue;
				// The host's packet socket takes a VLAN tag off.
				uint8_t in[2048];
				const ssize_t n = recv(ps, in, sizeof(in), 0);
				const size_t tag = v6 ? 4 : 0;
				if (n != (ssize_t)(req.size() - tag) || memcmp(in, req.data(), 12) != 0 ||
				    memcmp(in + 12, req.data() + 12 + tag, (size_t)n - 12) != 0)
					continue;
				if (c.chatter != Chatter::None) {
					std::this_thread::sleep_for(std::chrono::milliseconds(20));
					uint8_t other[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 9,
					    0x88, 0xb5, 'c'};
					if (c.chatter == Chatter::Peer)
						memcpy(other, ans.data(), 6);
					if (send(ps, other, sizeof(other), 0) != (ssize_t)sizeof(other))
						ADD_FAILURE() << "the peer's chatter did not go";
				}
				if (c.answer_after_ms < 0)
					return;
				std::this_thread::sleep_for(std::chrono::milliseconds(c.answer_after_ms));
				if (send(ps, ans.data(), ans.size(), 0) != (ssize_t)ans.size())
					ADD_FAILURE() << "the peer's answer did not go";
				return;
			}
		});
		bool timed_out = false;
		const auto start = wall::now();
		if (tcp) {
			// As the port sends it: a head that ends inside the TCP
			// header, the rest after.
			iovec iov[3] = {{req.data(), 20}, {req.data() + 20, 30},
			    {req.data() + 50, req.size() - 50}};
			tap->sendv(iov, 3);
		} else {
			tx(req.data(), req.size());
		}
		m.clock.schedule_in(c.timeout_ns, [&timed_out] { timed_out = true; });
		while (!timed_out && !got)
			ASSERT_TRUE(m.clock.wait_next());
		const auto waited = wall::now() - start;
		peer.join();
		if (c.answer_after_ms >= 0) {
			EXPECT_FALSE(timed_out) << "the board gave up on a peer that was merely late";
			EXPECT_TRUE(got);
			// Nothing is owed now: ten virtual seconds cost no wall time.
			bool later = false;
			const auto after = wall::now();
			m.clock.schedule_in(10000000000ull, [&later] { later = true; });
			while (!later)
				ASSERT_TRUE(m.clock.wait_next());
			EXPECT_LT(wall::now() - after, std::chrono::seconds(5));
		} else {
			EXPECT_TRUE(timed_out);
			EXPECT_GE(waited, std::chrono::milliseconds(c.wall_min_ms))
			    << "the board's time ran ahead of the host's";
			EXPECT_LT(waited, std::chrono::milliseconds(c.wall_max_ms))
			    << "silence cost more wall time than owed";
		}
		close(ps);
		tap.reset();
		sim::machine_destroy();
	}
}

} // namespace
