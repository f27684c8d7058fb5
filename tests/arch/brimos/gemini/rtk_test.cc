// The RTL8139 core over the card model in the GEMINI's third PCI slot (no
// cable: frames come from the board's hooks), in the image's own kernel
// booted to the root question: the attach, short packets padded, frames
// across the ring's end, underruns and the threshold, and the receive
// headers that end or restart reception.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/rtl81x9reg.h"
#include "dev/ic/rtl81x9var.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/gemini/gemini_card_boot.h"
#include "tests/arch/brimos/gemini/gemini_card_capture.h"

namespace {

struct rtk_softc *
card(void)
{
	device_t dv = device_find_by_xname("rtk0");
	return dv == nullptr ? nullptr : (struct rtk_softc *)device_private(dv);
}

// The card up, its input captured; at splnet, so only the test runs the
// driver's handlers.
struct rtk_softc *
up(int *s)
{
	struct rtk_softc *sc = card();
	if (sc == nullptr)
		return nullptr;
	*s = splnet();
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_input = capture_input;
	ifp->if_flags |= IFF_UP;
	if (rtk_init(ifp) != 0)
		return nullptr;
	got = {};
	return sc;
}

// A packet of n bytes to the broadcast address from the stack's queue.
void
send(struct rtk_softc *sc, int n, int offset = 0)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n + offset > MHLEN)
		(void)m_clget(m, M_DONTWAIT);
	m->m_data = (char *)m->m_data + offset;
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0xff, 6);
	memcpy(p + 6, CLLADDR(ifp->if_sadl), 6);
	for (int i = 12; i < n; i++)
		p[i] = (uint8_t)(0xa0 + i);
	m->m_pkthdr.len = m->m_len = n;
	IF_ENQUEUE(&ifp->if_snd, m);
	rtk_start(ifp);
}

} // namespace

KTEST(rtk, attaches_with_the_eeproms_address_and_the_internal_phy)
{
	KT_ASSERT(boot());
	const char *out = console_text();
	KT_EXPECT(strstr(out, "rtk0 at pci0 dev 2 function 0: RealTek 8139 10/100BaseTX\n"));
	KT_EXPECT(strstr(out, "rtk0: Ethernet address 02:5a:56:00:00:01\n"));
	KT_EXPECT(strstr(out, "ukphy0 at rtk0 phy 7"));
}

KTEST(rtk, short_packets_go_out_from_a_zero_padded_copy)
{
	KT_ASSERT(boot());
	int s;
	struct rtk_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	// Lengths and data offsets: short, aligned; long enough but odd.
	static const struct { int n, offset, wire; } cases[] = {
		{42, 0, 60}, {59, 0, 60}, {60, 0, 60}, {61, 2, 61}, {1514, 1, 1514},
	};
	for (const auto &c : cases) {
		const int64_t before = hw_test_hook("gemini_rtk", 0);
		send(sc, c.n, c.offset);
		rtk_txeof(sc);
		KT_EXPECT_EQ(hw_test_hook("gemini_rtk", 0), before + 1);
		KT_EXPECT_EQ(hw_test_hook("gemini_rtk_last", -1), c.wire);
		bool data_ok = true, pad_ok = true;
		for (int i = 12; i < c.n; i++)
			data_ok &= hw_test_hook("gemini_rtk_last", i) == (uint8_t)(0xa0 + i);
		for (int i = c.n; i < c.wire; i++)
			pad_ok &= hw_test_hook("gemini_rtk_last", i) == 0;
		KT_EXPECT(data_ok);
		KT_EXPECT(pad_ok);
	}
	KT_EXPECT(SIMPLEQ_FIRST(&sc->rtk_tx_dirty) == nullptr);
	splx(s);
}

KTEST(rtk, underruns_raise_the_threshold_by_two_up_to_48)
{
	KT_ASSERT(boot());
	int s;
	struct rtk_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_EXPECT_EQ(sc->sc_txthresh, 8);
	const uint64_t oerrors = ifp->if_oerrors;
	hw_test_hook("gemini_rtk_underruns", 3);
	for (int i = 0; i < 3; i++) {
		send(sc, 100);
		rtk_txeof(sc);
	}
	KT_EXPECT_EQ(sc->sc_txthresh, 14);
	KT_EXPECT_EQ(ifp->if_oerrors, oerrors + 3);
	// The next send carries the new threshold (the model counts 32-byte
	// units).
	send(sc, 100);
	rtk_txeof(sc);
	KT_EXPECT_EQ(hw_test_hook("gemini_rtk_threshold", 0), 14 * 32);
	hw_test_hook("gemini_rtk_underruns", 30);
	for (int i = 0; i < 30; i++) {
		send(sc, 100);
		rtk_txeof(sc);
	}
	KT_EXPECT_EQ(sc->sc_txthresh, 48);
	splx(s);
}

KTEST(rtk, frames_arrive_whole_across_the_rings_end)
{
	KT_ASSERT(boot());
	int s;
	struct rtk_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	// 1514-byte frames take 1524 bytes of ring each: the 43rd crosses
	// the 64 KiB end; a few more run on from the start.
	constexpr int n = 48;
	bool wrapped = false;
	for (int i = 0; i < n; i++) {
		const uint16_t before = CSR_READ_2(sc, RTK_CURRXBUF);
		KT_ASSERT_EQ(hw_test_hook("gemini_rtk_rx", 1514), 0);
		if (CSR_READ_2(sc, RTK_CURRXBUF) < before)
			wrapped = true;
		rtk_rxeof(sc);
	}
	KT_EXPECT(wrapped);
	KT_EXPECT_EQ(got.count, n);
	bool all = true;
	for (int i = 0; i < n && i < 64; i++)
		all &= got.len[i] == 1514 && got.pattern_ok[i];
	KT_EXPECT(all);
	KT_EXPECT_EQ(hw_test_hook("gemini_rtk", 3), 0);
	splx(s);
}

KTEST(rtk, an_unfinished_header_ends_reception_and_a_bad_one_restarts)
{
	KT_ASSERT(boot());
	int s;
	struct rtk_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// A frame the chip is still writing: nothing consumed.
	const uint16_t rd = CSR_READ_2(sc, RTK_CURRXADDR);
	hw_test_hook("gemini_rtk_header", (int64_t)0xfff0u << 16 | RTK_RXSTAT_RXOK);
	hw_test_hook("gemini_rtk_rx", 100);
	rtk_rxeof(sc);
	KT_EXPECT_EQ(got.count, 0);
	KT_EXPECT_EQ(CSR_READ_2(sc, RTK_CURRXADDR), rd);
	// Lengths out of bounds or no receive-ok bit: an input error and the
	// chip started over (its ring empty again). The bounds themselves
	// are taken, or wait while the chip has written less than the
	// header says.
	enum outcome { restarts, taken, waits };
	static const struct { uint32_t header; outcome then; } cases[] = {
		{63u << 16 | RTK_RXSTAT_RXOK, restarts}, {2047u << 16 | RTK_RXSTAT_RXOK, restarts},
		{100u << 16, restarts}, {64u << 16 | RTK_RXSTAT_RXOK, taken},
		{2046u << 16 | RTK_RXSTAT_RXOK, waits},
	};
	for (const auto &c : cases) {
		rtk_init(ifp);
		got = {};
		const uint64_t ierrors = ifp->if_ierrors;
		// What the chip writes: as long as the header says when it is
		// taken, else a 100-byte frame.
		hw_test_hook("gemini_rtk_header", c.header);
		hw_test_hook("gemini_rtk_rx", c.then == taken ? (int64_t)(c.header >> 16) - 4 : 100);
		const uint16_t before = CSR_READ_2(sc, RTK_CURRXADDR);
		rtk_rxeof(sc);
		switch (c.then) {
		case taken:
			KT_EXPECT_EQ(got.count, 1);
			KT_EXPECT_EQ(got.len[0], (int)(c.header >> 16) - 4);
			KT_EXPECT_EQ(ifp->if_ierrors, ierrors);
			KT_EXPECT(CSR_READ_1(sc, RTK_COMMAND) & RTK_CMD_EMPTY_RXBUF);
			break;
		case waits:
			KT_EXPECT_EQ(got.count, 0);
			KT_EXPECT_EQ(ifp->if_ierrors, ierrors);
			KT_EXPECT_EQ(CSR_READ_2(sc, RTK_CURRXADDR), before);
			break;
		case restarts:
			KT_EXPECT_EQ(got.count, 0);
			KT_EXPECT_EQ(ifp->if_ierrors, ierrors + 1);
			KT_EXPECT(CSR_READ_1(sc, RTK_COMMAND) & RTK_CMD_EMPTY_RXBUF);
			KT_EXPECT(ifp->if_flags & IFF_RUNNING);
			break;
		}
	}
	splx(s);
}

KTEST(rtk, the_multicast_hash_takes_the_top_six_bits_of_the_big_endian_crc)
{
	KT_ASSERT(boot());
	int s;
	struct rtk_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	struct ethercom *ec = &sc->sc_ethercom;
	// Bits from zlib's CRC-32 of the addresses, taken bit-reversed
	// (the big-endian CRC's top six bits).
	static const struct { uint8_t addr[6]; int bit; } groups[] = {
		{{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, 31},
		{{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 62},
		{{0x01, 0x80, 0xc2, 0x00, 0x00, 0x00}, 25},
	};
	for (const auto &g : groups) {
		struct ifreq ifr = {};
		struct sockaddr *sa = &ifr.ifr_addr;
		sa->sa_len = sizeof(*sa);
		sa->sa_family = AF_UNSPEC;
		memcpy(sa->sa_data, g.addr, 6);
		KT_EXPECT_EQ(rtk_ioctl(&ec->ec_if, SIOCADDMULTI, &ifr), 0);
	}
	const uint64_t hash = (uint64_t)CSR_READ_4(sc, RTK_MAR4) << 32 | CSR_READ_4(sc, RTK_MAR0);
	uint64_t want = 0;
	for (const auto &g : groups)
		want |= 1ull << g.bit;
	KT_EXPECT_EQ(hash, want);
	KT_EXPECT(CSR_READ_4(sc, RTK_RXCFG) & RTK_RXCFG_RX_MULTI);
	KT_EXPECT(!(ec->ec_if.if_flags & IFF_ALLMULTI));
	splx(s);
}

// A bounded run of seeded random frames, receive headers, underruns and
// sends through the interrupt handler: the driver stays up, every slot is
// on one of its lists, and what it delivers is what the chip was given.
KTEST(rtk, random_frames_headers_and_sends_keep_the_driver_whole)
{
	KT_ASSERT(boot());
	int s;
	struct rtk_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint32_t x = 0x8139u;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	bool whole = true, shapes = true;
	for (int round = 0; round < 3000; round++) {
		switch (rnd() % 5) {
		case 0:
		case 1:
			hw_test_hook("gemini_rtk_rx", 12 + (int64_t)(rnd() % 1503));
			break;
		case 2:
			hw_test_hook("gemini_rtk_header", (int64_t)rnd());
			hw_test_hook("gemini_rtk_rx", 12 + (int64_t)(rnd() % 1503));
			break;
		case 3:
			if (rnd() % 4 == 0)
				hw_test_hook("gemini_rtk_underruns", 1);
			if (ifp->if_snd.ifq_len < 16)
				send(sc, 14 + (int)(rnd() % 1501), (int)(rnd() % 4));
			break;
		default:
			break;
		}
		(void)rtk_intr(sc);
		int slots = 0;
		struct rtk_tx_desc *txd;
		SIMPLEQ_FOREACH(txd, &sc->rtk_tx_free, txd_q)
			slots++;
		SIMPLEQ_FOREACH(txd, &sc->rtk_tx_dirty, txd_q)
			slots++;
		whole &= slots == RTK_TX_LIST_CNT && (ifp->if_flags & IFF_RUNNING) != 0 &&
		    sc->sc_txthresh >= 8 && sc->sc_txthresh <= 48;
	}
	for (int i = 0; i < got.count && i < 64; i++)
		shapes &= got.len[i] >= 60 - 4 && got.len[i] <= 2042;
	KT_EXPECT(whole);
	KT_EXPECT(shapes);
	KT_EXPECT_GT(got.count, 0);
	while (ifp->if_snd.ifq_head != nullptr)
		m_freem(IF_DEQUEUE(&ifp->if_snd));
	splx(s);
}
