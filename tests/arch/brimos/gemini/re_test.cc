// The RTL8169 family's driver over the card model in the GEMINI's third
// PCI slot (no cable: frames come from the board's hooks), in the image's
// own kernel booted to the root question. The same tests run over an
// 8169, an 8139C+ and a first-revision 8169 (three programs, the board
// told by its environment); each case says what each chip must show.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/rtl8169var.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/gemini/gemini_card_boot.h"

namespace {

// What the stack was handed: each frame's length, its buffers, whether
// it held the hook's pattern, its VLAN tag (-1: none).
struct delivered {
	int	count;
	int	len[64];
	int	bufs[64];
	int	vlan[64];
	bool	pattern_ok[64];
} got;

void
capture_input(struct ifnet *, struct mbuf *m)
{
	if (got.count < 64) {
		const int n = m->m_pkthdr.len;
		static uint8_t b[9100];
		m_copydata(m, 0, n < (int)sizeof(b) ? n : (int)sizeof(b), b);
		bool ok = true;
		for (int i = 12; i < n && i < (int)sizeof(b); i++)
			ok &= b[i] == (uint8_t)i;
		int bufs = 0;
		for (struct mbuf *x = m; x != nullptr; x = x->m_next)
			bufs++;
		struct m_tag *mt = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
		got.len[got.count] = n;
		got.bufs[got.count] = bufs;
		got.vlan[got.count] = mt != nullptr ? (int)*(u_int *)(mt + 1) : -1;
		got.pattern_ok[got.count] = ok;
	}
	got.count++;
	m_freem(m);
}

struct re_softc *
card(void)
{
	device_t dv = device_find_by_xname("re0");
	return dv == nullptr ? nullptr : (struct re_softc *)device_private(dv);
}

bool
cplus(const struct re_softc *sc)
{
	return (sc->sc_rtk.sc_quirk & RTKQ_8139CPLUS) != 0;
}

// The card up, its input captured; at splnet, so only the test runs the
// driver's handlers.
struct re_softc *
up(int *s)
{
	struct re_softc *sc = card();
	if (sc == nullptr)
		return nullptr;
	*s = splnet();
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	ifp->if_input = capture_input;
	ifp->if_flags |= IFF_UP;
	if (re_init(ifp) != 0)
		return nullptr;
	got = {};
	return sc;
}

struct ifnet *
ifp_of(struct re_softc *sc)
{
	return &sc->sc_rtk.sc_ethercom.ec_if;
}

// A packet of n bytes to the broadcast address on the stack's queue, in
// one buffer or split in two; byte i = 0xa0 + i after the addresses.
struct mbuf *
packet(struct re_softc *sc, int n, bool split = false)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n > MHLEN)
		(void)m_clget(m, M_DONTWAIT);
	uint8_t *p = mtod(m, uint8_t *);
	memset(p, 0xff, 6);
	memcpy(p + 6, CLLADDR(ifp_of(sc)->if_sadl), 6);
	for (int i = 12; i < n; i++)
		p[i] = (uint8_t)(0xa0 + i);
	m->m_pkthdr.len = m->m_len = n;
	if (split && n > 20) {
		struct mbuf *t = m_get(M_DONTWAIT, MT_DATA);
		if (n - 20 > MLEN)
			(void)m_clget(t, M_DONTWAIT);
		m->m_len = 20;
		t->m_len = n - 20;
		memcpy(mtod(t, uint8_t *), p + 20, (size_t)(n - 20));
		m->m_next = t;
	}
	return m;
}

void
send(struct re_softc *sc, struct mbuf *m)
{
	IF_ENQUEUE(&ifp_of(sc)->if_snd, m);
	re_start(ifp_of(sc));
}

// The ones'-complement sum of big-endian words as the wire carries them.
uint32_t
wire_sum(int from, int n, uint32_t s)
{
	return card_wire_sum("gemini_re_last", from, n, s);
}

} // namespace

KTEST(re, attaches_with_its_name_the_eeproms_address_and_its_ring)
{
	KT_ASSERT(boot());
	const char *out = console_text();
	struct re_softc *sc = card();
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(strstr(out, cplus(sc) ?
	    "re0 at pci0 dev 2 function 0: RealTek 8139C+ 10/100BaseTX (rev. 0x20)\n" :
	    "re0 at pci0 dev 2 function 0: RealTek 8169/8110 Gigabit Ethernet (rev. 0x10)\n"));
	KT_EXPECT(strstr(out, "re0: Ethernet address 02:5a:56:00:00:01\n"));
	KT_EXPECT(strstr(out, cplus(sc) ? "ukphy0 at re0 phy 0" : "ukphy0 at re0 phy 7"));
	// The 8139 driver leaves the C+ part to this one.
	KT_EXPECT(strstr(out, "rtk0") == nullptr);
	KT_EXPECT_EQ(RE_TX_DESC_CNT(sc), cplus(sc) ? 64 : 256);
	// A first-revision chip passed its loopback check and stays.
	KT_EXPECT(strstr(out, "diagnostic failed") == nullptr);
	KT_EXPECT(strstr(out, "re0: disabled") == nullptr);
	KT_EXPECT(sc->sc_rtk.sc_flags & RTK_ATTACHED);
	KT_EXPECT_EQ(sc->re_rxlenmask, cplus(sc) ? 0x1fffu : 0x3fffu);
}

KTEST(re, the_mtu_takes_jumbo_frames_only_past_the_8139cplus)
{
	KT_ASSERT(boot());
	int s;
	struct re_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	static const struct { int mtu, cplus, other; } cases[] = {
		{45, EINVAL, EINVAL}, {46, 0, 0}, {1500, 0, 0}, {1501, EINVAL, 0},
		{9000, EINVAL, 0}, {9001, EINVAL, EINVAL},
	};
	for (const auto &c : cases) {
		struct ifreq ifr = {};
		ifr.ifr_mtu = c.mtu;
		KT_EXPECT_EQ(re_ioctl(ifp_of(sc), SIOCSIFMTU, &ifr), cplus(sc) ? c.cplus : c.other);
	}
	splx(s);
}

KTEST(re, a_frame_spanning_two_buffers_loses_its_crc_across_them)
{
	KT_ASSERT(boot());
	int s;
	struct re_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	// Frame lengths without the CRC the chip adds; 2046 bytes a buffer.
	static const struct { int n, bufs; } cases[] = {
		{60, 1}, {1514, 1}, {2042, 1}, {2043, 1}, {2044, 1}, {2046, 1}, {2047, 2},
		{4100, 3},
	};
	for (const auto &c : cases) {
		if (cplus(sc) && c.n > 4000)
			continue;
		got = {};
		KT_ASSERT_EQ(hw_test_hook("gemini_re_rx", c.n), 0);
		re_rxeof(sc);
		KT_EXPECT_EQ(got.count, 1);
		KT_EXPECT_EQ(got.len[0], c.n);
		KT_EXPECT_EQ(got.bufs[0], c.bufs);
		KT_EXPECT(got.pattern_ok[0]);
		KT_EXPECT(sc->re_head == nullptr);
	}
	splx(s);
}

KTEST(re, a_length_past_what_the_buffers_took_is_an_input_error)
{
	KT_ASSERT(boot());
	int s;
	struct re_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_rtk.sc_ethercom.ec_if;
	// (frame without CRC, length the descriptors report, delivered
	// length or -1): one buffer holds 4 to 2046 bytes, the last of a
	// chain of one full buffer 1 to 2046 more.
	static const struct { int n, told, want; } cases[] = {
		{100, 3, -1}, {100, 4, 0}, {100, 2046, 2042}, {100, 2047, -1}, {100, 0x1fff, -1},
		{2100, 2046, -1}, {2100, 2047, 2043}, {2100, 4092, 4088}, {2100, 4093, -1},
	};
	for (const auto &c : cases) {
		got = {};
		const uint64_t ierrors = ifp->if_ierrors;
		KT_ASSERT_EQ(hw_test_hook("gemini_re_rxlen", c.told), 0);
		KT_ASSERT_EQ(hw_test_hook("gemini_re_rx", c.n), 0);
		re_rxeof(sc);
		KT_EXPECT_EQ(got.count, c.want < 0 ? 0 : 1);
		if (c.want >= 0)
			KT_EXPECT_EQ(got.len[0], c.want);
		KT_EXPECT_EQ(ifp->if_ierrors, ierrors + (c.want < 0 ? 1 : 0));
		KT_EXPECT(sc->re_head == nullptr);
	}
	// The ring goes on taking frames.
	got = {};
	KT_ASSERT_EQ(hw_test_hook("gemini_re_rx", 1514), 0);
	re_rxeof(sc);
	KT_EXPECT_EQ(got.count, 1);
	KT_EXPECT_EQ(got.len[0], 1514);
	splx(s);
}

KTEST(re, a_transmit_stops_at_the_owned_descriptor_and_errors_are_counted)
{
	KT_ASSERT(boot());
	int s;
	struct re_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = ifp_of(sc);
	const uint64_t opackets = ifp->if_opackets, oerrors = ifp->if_oerrors;
	// The first of three fails on the wire.
	hw_test_hook("gemini_re_txerr", 1);
	for (int i = 0; i < 3; i++)
		send(sc, packet(sc, 100, i == 2));
	re_txeof(sc);
	KT_EXPECT_EQ(ifp->if_oerrors, oerrors + 1);
	KT_EXPECT_EQ(ifp->if_opackets, opackets + 2);
	KT_EXPECT_EQ(sc->re_ldata.re_txq_free, RE_TX_QLEN);
	KT_EXPECT_EQ(sc->re_ldata.re_tx_free, RE_TX_DESC_CNT(sc));
	KT_EXPECT_EQ(ifp->if_timer, 0);
	// With the transmitter off a frame stays the chip's: reaping stops
	// there, the timer is set going again.
	CSR_WRITE_1(&sc->sc_rtk, RE_COMMAND, 0x08);
	send(sc, packet(sc, 100));
	CSR_WRITE_2(&sc->sc_rtk, RE_ISR, 0xffff);
	re_txeof(sc);
	KT_EXPECT_EQ(sc->re_ldata.re_txq_free, RE_TX_QLEN - 1);
	KT_EXPECT(hw_test_hook("gemini_re_isr", 0) & RE_ISR_TIMEOUT);
	KT_EXPECT_EQ(ifp->if_timer, 5);
	CSR_WRITE_1(&sc->sc_rtk, RE_COMMAND, RE_CMD_TX_RX);
	CSR_WRITE_1(&sc->sc_rtk, cplus(sc) ? RE_TPPOLL : RE_GTXSTART, RE_NPQ);
	(void)re_intr(sc);
	KT_EXPECT_EQ(sc->re_ldata.re_txq_free, RE_TX_QLEN);
	KT_EXPECT_EQ(ifp->if_opackets, opackets + 3);
	splx(s);
}

KTEST(re, a_jumbo_frame_goes_out_from_a_chain_of_clusters)
{
	KT_ASSERT(boot());
	int s;
	struct re_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	if (!cplus(sc)) {
		// 9014 bytes (MTU 9000) in five clusters: five descriptors.
		struct mbuf *head = nullptr, *last = nullptr;
		int left = 9014, at = 0;
		while (left > 0) {
			struct mbuf *m = head == nullptr ? m_gethdr(M_DONTWAIT, MT_DATA) :
			    m_get(M_DONTWAIT, MT_DATA);
			KT_ASSERT(m != nullptr && m_clget(m, M_DONTWAIT) != nullptr);
			m->m_len = left < MCLBYTES ? left : MCLBYTES;
			uint8_t *p = mtod(m, uint8_t *);
			for (int i = 0; i < m->m_len; i++)
				p[i] = (uint8_t)(0xa0 + at + i);
			at += m->m_len;
			left -= m->m_len;
			if (last == nullptr)
				head = m;
			else
				last->m_next = m;
			last = m;
		}
		memset(mtod(head, uint8_t *), 0xff, 6);
		head->m_pkthdr.len = 9014;
		send(sc, head);
		const int idx = (sc->re_ldata.re_txq_prodidx + RE_TX_QLEN - 1) % RE_TX_QLEN;
		KT_EXPECT_EQ(sc->re_ldata.re_txq[idx].txq_nsegs, 5);
		KT_EXPECT_EQ(hw_test_hook("gemini_re_last", -1), 9014);
		KT_EXPECT_EQ(hw_test_hook("gemini_re_last", 9013), (uint8_t)(0xa0 + 9013));
		re_txeof(sc);
		KT_EXPECT_EQ(sc->re_ldata.re_txq_free, RE_TX_QLEN);
	}
	splx(s);
}

KTEST(re, checksums_are_inserted_and_short_frames_get_the_pad)
{
	KT_ASSERT(boot());
	int s;
	struct re_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	// IPv4/UDP frames of 42 bytes (padded: one more descriptor) and 200,
	// checksums left zero for the chip.
	static const int lens[] = {42, 200};
	for (int n : lens) {
		struct mbuf *m = packet(sc, n);
		uint8_t *p = mtod(m, uint8_t *);
		const uint8_t ip[] = {0x08, 0x00, 0x45, 0, (uint8_t)((n - 14) >> 8),
		    (uint8_t)(n - 14), 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 2, 10, 0, 0, 1};
		memcpy(p + 12, ip, sizeof(ip));
		const uint8_t udp[] = {0x12, 0x34, 0x00, 0x07, (uint8_t)((n - 34) >> 8),
		    (uint8_t)(n - 34), 0, 0};
		memcpy(p + 34, udp, sizeof(udp));
		m->m_pkthdr.csum_flags = M_CSUM_IPv4 | M_CSUM_UDPv4;
		const int64_t before = hw_test_hook("gemini_re", 0);
		send(sc, m);
		const int idx = (sc->re_ldata.re_txq_prodidx + RE_TX_QLEN - 1) % RE_TX_QLEN;
		KT_EXPECT_EQ(sc->re_ldata.re_txq[idx].txq_nsegs, n <= 42 ? 2 : 1);
		KT_EXPECT_EQ(hw_test_hook("gemini_re", 0), before + 1);
		KT_EXPECT_EQ(hw_test_hook("gemini_re_last", -1), n < 60 ? 60 : n);
		// Both sums check, over the header and the pseudo-header.
		KT_EXPECT_EQ(wire_sum(14, 20, 0), 0xffffu);
		const uint32_t pseudo = wire_sum(26, 8, 17 + (uint32_t)(n - 34));
		KT_EXPECT_EQ(wire_sum(34, n - 34, pseudo), 0xffffu);
		KT_EXPECT(hw_test_hook("gemini_re_last", 40) != 0 ||
		    hw_test_hook("gemini_re_last", 41) != 0);
		re_txeof(sc);
	}
	splx(s);
}

KTEST(re, vlan_tags_come_off_on_receive_and_go_on_at_send)
{
	KT_ASSERT(boot());
	int s;
	struct re_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	hw_test_hook("gemini_re_rx_vlan", 5);
	re_rxeof(sc);
	KT_ASSERT_EQ(got.count, 1);
	KT_EXPECT_EQ(got.vlan[0], 5);
	KT_EXPECT_EQ(got.len[0], 100);
	KT_EXPECT(got.pattern_ok[0]);
	// With a VLAN configured, a tagged packet leaves with the tag in the
	// frame.
	sc->sc_rtk.sc_ethercom.ec_nvlans = 1;
	struct mbuf *m = packet(sc, 100);
	struct m_tag *mt = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
	KT_ASSERT(mt != nullptr);
	*(u_int *)(mt + 1) = 0x123;
	m_tag_prepend(m, mt);
	send(sc, m);
	sc->sc_rtk.sc_ethercom.ec_nvlans = 0;
	KT_EXPECT_EQ(hw_test_hook("gemini_re_last", -1), 104);
	KT_EXPECT_EQ(hw_test_hook("gemini_re_last", 12), 0x81);
	KT_EXPECT_EQ(hw_test_hook("gemini_re_last", 13), 0x00);
	KT_EXPECT_EQ(hw_test_hook("gemini_re_last", 14), 0x01);
	KT_EXPECT_EQ(hw_test_hook("gemini_re_last", 15), 0x23);
	KT_EXPECT_EQ(hw_test_hook("gemini_re_last", 16), 0xac);
	re_txeof(sc);
	splx(s);
}

// A bounded run of seeded random frames, failed sends and sends of
// random shapes through the interrupt handler: the driver stays up, its
// counts add up, and what it delivers is what the chip was given.
KTEST(re, random_frames_and_sends_keep_the_driver_whole)
{
	KT_ASSERT(boot());
	int s;
	struct re_softc *sc = up(&s);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = ifp_of(sc);
	uint32_t x = 0x8169u;
	auto rnd = [&x]() {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	};
	const int maxrx = cplus(sc) ? 4000 : 9000;
	bool whole = true, shapes = true;
	int sent_rx = 0, lens[64];
	for (int round = 0; round < 2000; round++) {
		switch (rnd() % 4) {
		case 0:
		case 1: {
			const int n = 60 + (int)(rnd() % (uint32_t)(rnd() % 8 == 0 ? maxrx - 60 : 1455));
			hw_test_hook("gemini_re_rx", n);
			if (sent_rx < 64)
				lens[sent_rx] = n;
			sent_rx++;
			break;
		}
		case 2:
			if (rnd() % 4 == 0)
				hw_test_hook("gemini_re_txerr", 1);
			if (ifp->if_snd.ifq_len < 16)
				send(sc, packet(sc, 14 + (int)(rnd() % 1501), rnd() % 2 == 0));
			break;
		default:
			break;
		}
		(void)re_intr(sc);
		const struct re_list_data *ld = &sc->re_ldata;
		int used = 0, descs = 0;
		for (int i = 0; i < RE_TX_QLEN; i++)
			if (ld->re_txq[i].txq_mbuf != nullptr) {
				used++;
				descs += ld->re_txq[i].txq_nsegs;
			}
		whole &= used == RE_TX_QLEN - ld->re_txq_free &&
		    descs == RE_TX_DESC_CNT(sc) - ld->re_tx_free &&
		    (ifp->if_flags & IFF_RUNNING) != 0 && sc->re_head == nullptr;
	}
	for (int i = 0; i < got.count && i < 64; i++)
		shapes &= got.len[i] == lens[i] && got.pattern_ok[i];
	KT_EXPECT(whole);
	KT_EXPECT(shapes);
	KT_EXPECT_EQ(got.count, sent_rx);
	KT_EXPECT_EQ(hw_test_hook("gemini_re", 3), 0);
	while (ifp->if_snd.ifq_head != nullptr)
		m_freem(IF_DEQUEUE(&ifp->if_snd));
	splx(s);
}
