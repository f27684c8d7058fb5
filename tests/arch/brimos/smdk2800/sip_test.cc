// The SiS 900 / DP83815 driver over the card model in the SMDK2800's
// second slot (no cable: frames come from the board's hooks), in the
// image's own kernel: which attachment takes which chip, the SiS filter's
// 16 hash words with the control-frame bit, the DP83815's refusal of flow
// control, a flags change that only re-programs the filter, the free
// descriptor the ring keeps, the interrupt request every 170th packet,
// the drain threshold an underrun raises, the copy of a received frame
// into a cluster or the header buffer, and a seeded run of random
// receive statuses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_sipvar.h"
#include "tests/runner/ktest.h"

#include "tests/arch/brimos/smdk2800/smdk2800_boot.h"
#include "tests/arch/brimos/smdk2800/sip_fuzz.h"

extern struct cfattach sip_ca, gsip_ca;

namespace {

struct sipcom_softc *
up(void)
{
	if (!boot())
		return nullptr;
	device_t d = device_find_by_xname("sip0");
	if (d == nullptr)
		return nullptr;
	struct sipcom_softc *sc = (struct sipcom_softc *)device_private(d);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_UP;
	return sipcom_init(ifp) == 0 ? sc : nullptr;
}

bool
is_sis(const struct sipcom_softc *sc)
{
	return sc->sc_variant == &sipcom_variant_sis900;
}

struct mbuf *
packet(int len)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	memset(mtod(m, void *), 0xff, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

// What the interface's input routine was handed.
struct {
	int	n;
	int	len;
	bool	cluster;
	bool	bytes_ok;
} got;

void
capture(struct ifnet *, struct mbuf *m)
{
	got.n++;
	got.len = m->m_pkthdr.len;
	got.cluster = (m->m_flags & M_EXT) != 0;
	// The hook's frame: byte i is i from the type field on.
	const uint8_t *p = mtod(m, const uint8_t *);
	got.bytes_ok = m->m_len == m->m_pkthdr.len;
	for (int i = 12; i < m->m_len; i++)
		if (p[i] != (uint8_t)i)
			got.bytes_ok = false;
	m_freem(m);
}

} // namespace

KTEST(sip, each_attachment_takes_only_its_own_chips)
{
	static const struct {
		pcireg_t id;
		const char *name;
		int match;
	} cases[] = {
		{0x0020100b, "gsip", 0}, {0x0020100b, "sip", 1}, {0x0022100b, "sip", 0},
		{0x0022100b, "gsip", 1}, {0x09001039, "sip", 1}, {0x70161039, "sip", 1},
		{0x09001039, "gsip", 0}, {0x81391039, "sip", 0},
	};
	for (const auto &c : cases) {
		struct pci_attach_record pa = {};
		pa.id = c.id;
		struct cfdata cf = {};
		cf.cf_name = c.name;
		KT_EXPECT_EQ(sip_ca.ca_match(nullptr, &cf, &pa), c.match);
	}
}

KTEST(sip, the_card_attaches_with_its_eeprom_address_and_phy)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	const char *out = console_text();
	KT_EXPECT(strstr(out, is_sis(sc) ?
	    "sip0 at pci0 dev 2 function 0: SiS 900 10/100 Ethernet, rev 0x91\n" :
	    "sip0 at pci0 dev 2 function 0: NatSemi DP83815 10/100 Ethernet, rev 00\n") != nullptr);
	KT_EXPECT(strstr(out, "sip0: Ethernet address 02:5a:56:00:00:01\n") != nullptr);
	KT_EXPECT(strstr(out, "Checksum") == nullptr);
	KT_EXPECT(strstr(out, "ukphy0 at sip0 phy ") != nullptr);
	KT_EXPECT_EQ(sc->sc_ntxdesc, 2048);
	KT_EXPECT_EQ(sc->sc_nrxdesc_mask, 127);
}

KTEST(sip, an_empty_multicast_list_still_programs_every_hash_word)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	if (!is_sis(sc))
		return;
	// Revision 0x91 hashes on 8 bits: 16 words, the control frames'
	// group at bit 14 of the first.
	KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_filter", 4), 0x4000);
	for (int k = 1; k < 16; k++)
		KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_filter", 4 + k), 0);
	// A group that lands in the last word, then gone again: the last
	// word is cleared on the next programming.
	struct ethercom *ec = &sc->sc_ethercom;
	auto *e = (struct ether_multi *)malloc(sizeof(struct ether_multi), M_DEVBUF,
	    M_WAITOK | M_ZERO);
	const uint8_t a[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	memcpy(e->enm_addrlo, a, 6);
	memcpy(e->enm_addrhi, a, 6);
	LIST_INSERT_HEAD(&ec->ec_multiaddrs, e, enm_list);
	sipcom_sis900_set_filter(sc);
	const uint32_t h = ether_crc32_be(a, 6) >> 24;
	KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_filter", 4 + (int64_t)(h >> 4)) >> (h & 15) & 1, 1);
	LIST_REMOVE(e, enm_list);
	free(e, M_DEVBUF);
	sipcom_sis900_set_filter(sc);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_filter", 4 + (int64_t)(h >> 4)),
	    h >> 4 == 0 ? 0x4000 : 0);
}

KTEST(sip, flow_control_requests_keep_their_pause_bits_only_on_the_sis)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct ifreq ifr = {};
	ifr.ifr_media = IFM_ETHER | IFM_100_TX | IFM_FDX | IFM_FLOW;
	(void)sipcom_ioctl(ifp, SIOCSIFMEDIA, &ifr);
	KT_EXPECT_EQ(sc->sc_flowflags,
	    is_sis(sc) ? IFM_FLOW | IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE : 0);
}

KTEST(sip, promiscuous_alone_reprograms_the_filter_without_a_reset)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int64_t resets = card(4);
	ifp->if_flags |= IFF_PROMISC;
	KT_EXPECT_EQ(sip_ifflags_cb(&sc->sc_ethercom), 0);
	KT_EXPECT_EQ(card(4), resets);
	KT_EXPECT(card(0x1000 + SIP_RFCR) & RFCR_AAU);
	KT_EXPECT(ifp->if_flags & IFF_ALLMULTI);
	ifp->if_flags |= IFF_LINK0;
	KT_EXPECT_EQ(sip_ifflags_cb(&sc->sc_ethercom), ENETRESET);
}

KTEST(sip, a_packet_needing_every_free_descriptor_waits)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int s = splnet();
	sc->sc_txfree = 1;
	IF_ENQUEUE(&ifp->if_snd, packet(60));
	sipcom_start(ifp);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 1);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	KT_EXPECT_EQ(card(0), 0);
	sc->sc_txfree = 2;
	ifp->if_flags &= ~IFF_OACTIVE;
	sipcom_start(ifp);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 0);
	KT_EXPECT_EQ(card(0), 1);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_last", -1), 60);
	splx(s);
}

KTEST(sip, every_170th_packet_asks_for_an_interrupt)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int s = splnet();
	ifp->if_snd.ifq_maxlen = 1000;
	for (int n = 1; n <= 171; n++) {
		IF_ENQUEUE(&ifp->if_snd, packet(60));
		sipcom_start(ifp);
		struct sip_txsoft *last = nullptr, *t;
		SIMPLEQ_FOREACH(t, &sc->sc_txdirtyq, txs_q)
			last = t;
		KT_ASSERT(last != nullptr);
		const uint32_t cmd = *sip_cmdsts(sc, &sc->sc_txdescs[last->txs_lastdesc]);
		KT_EXPECT_EQ((cmd & CMDSTS_INTR) != 0, n == 170);
	}
	KT_EXPECT_EQ(sc->sc_txwin, 1);
	KT_EXPECT_EQ(card(0), 171);
	// The chip's completion interrupt reaps them all.
	(void)sipcom_intr(sc);
	KT_EXPECT_EQ(sc->sc_txfree, sc->sc_ntxdesc);
	KT_EXPECT_EQ(ifp->if_opackets, 171u);
	splx(s);
}

// An underrun raises the drain threshold by 32 bytes and re-initialises;
// at the field's largest value, or past what the FIFO holds above the fill
// threshold, only the re-initialisation happens.
KTEST(sip, a_transmit_underrun_raises_the_drain_threshold_until_the_fifo_is_full)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	static const struct {
		uint32_t before, after;
		const char *line;
	} cases[] = {
		{47, 48, "sip0: transmit FIFO underrun; increasing Tx drain threshold to 1536 bytes\n"},
		{61, 62, "sip0: transmit FIFO underrun; increasing Tx drain threshold to 1984 bytes\n"},
		{62, 62, "sip0: transmit FIFO underrun\n"},
		{63, 63, "sip0: transmit FIFO underrun\n"},
	};
	const int s = splnet();
	for (const auto &c : cases) {
		sc->sc_tx_drain_thresh = c.before;
		const int64_t resets = card(4);
		(void)console_text();
		KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_underruns", 1), 0);
		IF_ENQUEUE(&ifp->if_snd, packet(60));
		sipcom_start(ifp);
		(void)sipcom_intr(sc);
		KT_EXPECT(strstr(console_text(), c.line) != nullptr);
		KT_EXPECT_EQ(sc->sc_tx_drain_thresh, c.after);
		KT_EXPECT_EQ(card(4), resets + 1);
		KT_EXPECT_EQ(card(0x1000 + sc->sc_parm->p_txcfg) & 0x3f, (int64_t)c.after);
		KT_EXPECT(ifp->if_flags & IFF_RUNNING);
		KT_EXPECT_EQ(sc->sc_txfree, sc->sc_ntxdesc);
	}
	splx(s);
}

KTEST(sip, a_received_frame_of_199_bytes_takes_a_cluster_and_198_do_not)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_input = capture;
	const int s = splnet();
	static const struct {
		int len;
		bool cluster;
	} cases[] = {{198, false}, {199, true}, {60, false}, {1514, true}};
	for (const auto &c : cases) {
		got = {};
		KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx", c.len), 0);
		KT_EXPECT_EQ(sipcom_intr(sc), 1);
		KT_EXPECT_EQ(got.n, 1);
		KT_EXPECT_EQ(got.len, c.len);
		KT_EXPECT_EQ(got.cluster, c.cluster);
		KT_EXPECT(got.bytes_ok);
	}
	splx(s);
}

namespace {

uint16_t
ones_sum(const uint8_t *p, int n, uint32_t s)
{
	for (int i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)s;
}

} // namespace

// The host's capture of this frame (sip_wire) checks its sums.
KTEST(sip, a_udp_datagram_leaves_as_built)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	constexpr int PAYLOAD = 300, LEN = 14 + 20 + 8 + PAYLOAD;
	struct mbuf *m = packet(LEN);
	KT_ASSERT(m != nullptr && m_clget(m, M_DONTWAIT) != nullptr);
	uint8_t *f = mtod(m, uint8_t *);
	memset(f, 0xff, 6);
	memcpy(f + 6, CLLADDR(ifp->if_sadl), 6);
	f[12] = 0x08;
	f[13] = 0x00;
	uint8_t *ip = f + 14;
	const uint8_t iph[20] = {0x45, 0, (LEN - 14) >> 8, (LEN - 14) & 0xff, 0, 1, 0, 0, 64, 17,
	    0, 0, 10, 0, 0, 5, 10, 0, 0, 255};
	memcpy(ip, iph, 20);
	const uint16_t isum = (uint16_t)~ones_sum(ip, 20, 0);
	ip[10] = (uint8_t)(isum >> 8);
	ip[11] = (uint8_t)isum;
	uint8_t *udp = ip + 20;
	const uint8_t uh[8] = {0x30, 0x39, 0x30, 0x39, (8 + PAYLOAD) >> 8, (8 + PAYLOAD) & 0xff, 0, 0};
	memcpy(udp, uh, 8);
	for (int i = 0; i < PAYLOAD; i++)
		udp[8 + i] = (uint8_t)(i * 7);
	const uint32_t pseudo = ones_sum(ip + 12, 8, 17 + 8 + PAYLOAD);
	const uint16_t usum = (uint16_t)~ones_sum(udp, 8 + PAYLOAD, pseudo);
	udp[6] = (uint8_t)(usum >> 8);
	udp[7] = (uint8_t)usum;
	m->m_len = m->m_pkthdr.len = LEN;
	const int s = splnet();
	IF_ENQUEUE(&ifp->if_snd, m);
	sipcom_start(ifp);
	splx(s);
	KT_EXPECT_EQ(card(0), 1);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_last", -1), LEN);
}

namespace {

// The gigabit path's result: the chain's lengths and its VLAN tag.
struct {
	int	n;
	int	pktlen;
	int	sum;
	int	bufs;
	int	vlan;
} chain;

void
capture_chain(struct ifnet *, struct mbuf *m)
{
	chain.n++;
	chain.pktlen = m->m_pkthdr.len;
	chain.sum = chain.bufs = 0;
	for (struct mbuf *b = m; b != nullptr; b = b->m_next) {
		chain.sum += b->m_len;
		chain.bufs++;
	}
	struct m_tag *mt = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
	chain.vlan = mt != nullptr ? (int)*(u_int *)(mt + 1) : -1;
	m_freem(m);
}

} // namespace

// The gigabit receive path over a crafted ring (no chip register is
// touched on that path): three buffers of one frame, the last holding
// 2, 4 or 100 bytes; fewer than the 4 of the check sequence take the
// rest off the buffer before.
KTEST(sip, a_gigabit_frame_loses_its_check_sequence_across_the_last_two_buffers)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int s = splnet();
	sip_write(sc, SIP_CR, CR_RXD);
	sc->sc_gigabit = true;
	sc->sc_parm = &gsip_parm;
	sc->sc_rxintr = gsip_rxintr;
	ifp->if_input = capture_chain;
	static const struct {
		uint32_t last;
		int pktlen, bufs;
	} cases[] = {{2, 2 * 0x7f8 - 2, 2}, {4, 2 * 0x7f8, 3}, {100, 2 * 0x7f8 + 96, 3}};
	for (const auto &c : cases) {
		chain = {};
		const int at = sc->sc_rxptr;
		const uint32_t lens[3] = {CMDSTS_MORE | 0x7f8, CMDSTS_MORE | 0x7f8, c.last};
		for (int k = 0; k < 3; k++) {
			struct sip_desc *d = &sc->sc_rxdescs[(at + k) & sc->sc_nrxdesc_mask];
			*sip_cmdsts(sc, d) = CMDSTS_OWN | lens[k];
			d->sipd_extsts = k == 2 ? EXTSTS_VPKT | 0x2301 : 0;
		}
		*sip_cmdsts(sc, &sc->sc_rxdescs[(at + 3) & sc->sc_nrxdesc_mask]) = 0;
		gsip_rxintr(sc);
		KT_EXPECT_EQ(chain.n, 1);
		KT_EXPECT_EQ(chain.pktlen, c.pktlen);
		KT_EXPECT_EQ(chain.sum, c.pktlen);
		KT_EXPECT_EQ(chain.bufs, c.bufs);
		KT_EXPECT_EQ(chain.vlan, 0x123);
		KT_EXPECT_EQ(sc->sc_rxptr, (at + 3) & sc->sc_nrxdesc_mask);
	}
	splx(s);
}

namespace {

// What the fuzz run's input routine was handed.
struct {
	int	n;
	int	len;
} fz;

void
count_input(struct ifnet *, struct mbuf *m)
{
	fz.n++;
	fz.len = m->m_pkthdr.len;
	m_freem(m);
}

} // namespace

// A bounded seeded run: batches of frames whose last descriptor reports
// random status bits and lengths, with receive overruns raised among
// them. Each frame is counted once, as a packet of the length its
// status gives or as an error; the messages match the statuses; the
// ring ends whole and still takes a frame.
KTEST(sip, random_receive_statuses_keep_the_counters_and_the_ring_whole)
{
	struct sipcom_softc *sc = up();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const struct sip_parm *p = sc->sc_parm;
	ifp->if_input = count_input;
	const int s = splnet();
	(void)console_text();
	uint32_t x = is_sis(sc) ? 0x900u : 0x83815u;
	for (int batch = 0; batch < 300; batch++) {
		const uint64_t collisions = ifp->if_collisions;
		fuzz_batch b = fuzz_batch_start(sc);
		b.frames = 1 + (int)(fuzz_next(x) % 6);
		int cols = 0, lastlen = -1;
		for (int f = 0; f < b.frames; f++) {
			const int len = 14 + (int)(fuzz_next(x) % 1501);
			// A quarter of the frames as sent; the others with one
			// to three status bits flipped.
			uint32_t flip = 0;
			if (fuzz_next(x) % 4 != 0)
				for (uint32_t k = fuzz_next(x) % 3 + 1; k > 0; k--)
					flip |= 1u << (fuzz_next(x) % 31);
			const uint32_t st = (CMDSTS_OWN | 0x08000000u |
			    (uint32_t)((len < 60 ? 60 : len) + 4)) ^ flip;
			const uint32_t count = st & p->p_rxlen_mask;
			if (st & CMDSTS_RX_COL)
				cols++;
			if (fuzz_status_error(b, st)) {
				// Dropped and counted for its error bits.
			} else if (count < 4 || count > p->p_rxbuflen) {
				b.errors++;
			} else {
				b.delivered++;
				lastlen = (int)count - 4;
			}
			KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx_status", flip), 0);
			KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx", len), 0);
		}
		fz = {};
		const bool ok = fuzz_batch_end(sc, b, x);
		KT_EXPECT_EQ(fz.n, b.delivered);
		KT_EXPECT_EQ((int)(ifp->if_collisions - collisions), cols);
		if (b.delivered > 0)
			KT_EXPECT_EQ(fz.len, lastlen);
		if (!ok || ktest_failed())
			break;
	}
	KT_EXPECT_EQ(card(3), 0);
	expect_rx_ring_whole(sc);
	ifp->if_input = capture;
	got = {};
	KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx", 300), 0);
	KT_EXPECT_EQ(sipcom_intr(sc), 1);
	KT_EXPECT_EQ(got.n, 1);
	KT_EXPECT_EQ(got.len, 300);
	KT_EXPECT(got.bytes_ok);
	splx(s);
}
