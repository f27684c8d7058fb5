// The DP83820 driver over the gigabit card model in the SMDK2800's second
// slot, in the SMDK2800_GSIP image's own kernel: the attach over the
// ten-bit interface, a jumbo frame received as a chain of buffers with its
// VLAN tag taken off, a datagram whose IPv4 and UDP sums and tag the card
// fills in on the way out, then checks when it comes back, and a seeded
// run of random receive statuses over chains; a count the chip reports
// above the buffer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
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

namespace {

constexpr int VLAN_ID = 0x123;

// gsip0 up, with a VLAN attached (the card then strips and inserts tags)
// and the given MTU.
struct sipcom_softc *
up(u_long mtu)
{
	if (!boot())
		return nullptr;
	device_t d = device_find_by_xname("gsip0");
	if (d == nullptr)
		return nullptr;
	struct sipcom_softc *sc = (struct sipcom_softc *)device_private(d);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	sc->sc_ethercom.ec_nvlans = 1;
	ifp->if_mtu = mtu;
	ifp->if_capenable = ifp->if_capabilities;
	ifp->if_flags |= IFF_UP;
	return sipcom_init(ifp) == 0 ? sc : nullptr;
}

// What the interface's input routine was handed.
struct {
	int	n;
	int	len;
	int	bufs;
	int	vlan;
	uint32_t csum;
	bool	bytes_ok;
} got;

void
capture(struct ifnet *, struct mbuf *m)
{
	got.n++;
	got.len = m->m_pkthdr.len;
	got.csum = m->m_pkthdr.csum_flags;
	got.bufs = 0;
	got.bytes_ok = true;
	// The hook's frame: byte i is i (mod 256) from the type field on.
	int at = 0;
	for (struct mbuf *b = m; b != nullptr; b = b->m_next, got.bufs++)
		for (int i = 0; i < b->m_len; i++, at++)
			if (at >= 12 && mtod(b, const uint8_t *)[i] != (uint8_t)at)
				got.bytes_ok = false;
	struct m_tag *mt = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
	got.vlan = mt != nullptr ? (int)*(u_int *)(mt + 1) : -1;
	m_freem(m);
}

} // namespace

KTEST(gsip, the_card_attaches_with_its_eeprom_address_over_the_ten_bit_interface)
{
	struct sipcom_softc *sc = up(ETHERMTU);
	KT_ASSERT(sc != nullptr);
	const char *out = console_text();
	KT_EXPECT(strstr(out,
	    "gsip0 at pci0 dev 2 function 0: NatSemi DP83820 Gigabit Ethernet, rev 00\n") != nullptr);
	KT_EXPECT(strstr(out, "gsip0: Ethernet address 02:5a:56:00:00:01\n") != nullptr);
	KT_EXPECT(strstr(out, "gsip0: using ten-bit interface\n") != nullptr);
	KT_EXPECT(strstr(out, "Checksum") == nullptr);
	KT_EXPECT(strstr(out, "timeout loading configuration") == nullptr);
	KT_EXPECT(sc->sc_cfg & CFG_TBI_EN);
	KT_EXPECT_EQ(sc->sc_ntxdesc, 4096);
	KT_EXPECT_EQ(sc->sc_nrxdesc_mask, 255);
}

// 2040-byte buffers: 9018 bytes with the check sequence take five, the
// last holding 858; 8160 fill four; 8161 leave one byte of the check
// sequence in a fifth, which goes.
KTEST(gsip, a_tagged_jumbo_frame_arrives_as_a_chain_without_its_tag)
{
	struct sipcom_softc *sc = up(9000);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_input = capture;
	const int s = splnet();
	static const struct {
		int len, bufs;
	} cases[] = {{9014, 5}, {1514, 1}, {8156, 4}, {8157, 4}};
	for (const auto &c : cases) {
		got = {};
		KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx", 0x20000 | c.len), 0);
		KT_EXPECT_EQ(sipcom_intr(sc), 1);
		KT_EXPECT_EQ(got.n, 1);
		KT_EXPECT_EQ(got.len, c.len);
		KT_EXPECT(got.bytes_ok);
		KT_EXPECT_EQ(got.vlan, VLAN_ID);
		KT_EXPECT_EQ(got.bufs, c.bufs);
		KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_extsts", 0) & 0x1ffff,
		    EXTSTS_VPKT | 0x2301);
	}
	KT_EXPECT_EQ(ifp->if_ierrors, 0u);
	splx(s);
}

// The host's capture of this frame (gsip_wire) checks its sums and tag;
// sent back to the card, the receive side finds both sums good, and with
// the last byte of the payload changed on the way the UDP sum bad.
KTEST(gsip, a_udp_datagram_leaves_with_the_cards_sums_and_tag)
{
	struct sipcom_softc *sc = up(ETHERMTU);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	constexpr int PAYLOAD = 300, LEN = 14 + 20 + 8 + PAYLOAD;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr && m_clget(m, M_DONTWAIT) != nullptr);
	uint8_t *f = mtod(m, uint8_t *);
	memset(f, 0xff, 6);
	memcpy(f + 6, CLLADDR(ifp->if_sadl), 6);
	f[12] = 0x08;
	f[13] = 0x00;
	// Both sums left zero for the card.
	const uint8_t iph[20] = {0x45, 0, (LEN - 14) >> 8, (LEN - 14) & 0xff, 0, 1, 0, 0, 64, 17,
	    0, 0, 10, 0, 0, 5, 10, 0, 0, 255};
	memcpy(f + 14, iph, 20);
	const uint8_t uh[8] = {0x30, 0x39, 0x30, 0x39, (8 + PAYLOAD) >> 8, (8 + PAYLOAD) & 0xff, 0, 0};
	memcpy(f + 34, uh, 8);
	for (int i = 0; i < PAYLOAD; i++)
		f[42 + i] = (uint8_t)(i * 7);
	m->m_len = m->m_pkthdr.len = LEN;
	m->m_pkthdr.csum_flags = M_CSUM_IPv4 | M_CSUM_UDPv4;
	struct m_tag *mt = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
	KT_ASSERT(mt != nullptr);
	*(u_int *)(mt + 1) = VLAN_ID;
	m_tag_prepend(m, mt);
	ifp->if_input = capture;
	const int s = splnet();
	IF_ENQUEUE(&ifp->if_snd, m);
	sipcom_start(ifp);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_sip", 0), 1);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_last", -1), LEN + 4);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_last", 12), 0x81);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_sip_last", 15), 0x23);

	got = {};
	KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_last", -2), 0);
	(void)sipcom_intr(sc);
	KT_EXPECT_EQ(got.n, 1);
	KT_EXPECT_EQ(got.len, LEN);
	KT_EXPECT_EQ(got.vlan, VLAN_ID);
	KT_EXPECT_EQ(got.csum, (uint32_t)(M_CSUM_IPv4 | M_CSUM_UDPv4));

	got = {};
	KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_last", -3), 0);
	(void)sipcom_intr(sc);
	KT_EXPECT_EQ(got.n, 1);
	KT_EXPECT_EQ(got.csum, (uint32_t)(M_CSUM_IPv4 | M_CSUM_UDPv4 | M_CSUM_TCP_UDP_BAD));
	splx(s);
}

// A buffer, last or first of a chain, whose count the chip reports above
// the 2040-byte buffer: the frame is dropped and counted once, the
// chain's buffers go back to the ring, and the next frame arrives whole. A count of the buffer
// itself is still taken.
KTEST(gsip, a_count_above_the_buffer_drops_the_frame_and_gives_the_ring_back)
{
	struct sipcom_softc *sc = up(9000);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_input = capture;
	const int s = splnet();
	// len + 4 bytes of check sequence over 2040-byte buffers; the flip
	// lands on the last buffer's count, or the first's (bit 32).
	static const struct {
		int len;
		int64_t flip;
		int delivered;	// its length, or 0 when dropped
	} cases[] = {
		{100, 0x2000, 0},		// one buffer, 104 -> 8296
		{5000, 0x4000, 0},		// three buffers, last 924 -> 17308
		{5000, 1ll << 32 | 0x4000, 0},	// the first, 2040 -> 18424: the rest goes too
		{2037, 0x7f8, 0},		// two buffers, last 1 -> 2041
		{2037, 0x7f9, 2040 + 2040 - 4},	// last 1 -> 2040: taken
	};
	for (const auto &c : cases) {
		const uint64_t ierrors = ifp->if_ierrors, ipackets = ifp->if_ipackets;
		got = {};
		KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx_status", c.flip), 0);
		KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx", c.len), 0);
		KT_EXPECT_EQ(sipcom_intr(sc), 1);
		KT_EXPECT_EQ(got.n, c.delivered != 0 ? 1 : 0);
		if (c.delivered != 0)
			KT_EXPECT_EQ(got.len, c.delivered);
		KT_EXPECT_EQ(ifp->if_ierrors - ierrors, c.delivered != 0 ? 0u : 1u);
		KT_EXPECT_EQ(ifp->if_ipackets - ipackets, c.delivered != 0 ? 1u : 0u);
		KT_EXPECT(sc->sc_rxhead == nullptr);
		KT_EXPECT_EQ(sc->sc_rxdiscard, 0);
		expect_rx_ring_whole(sc);

		got = {};
		KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx", 0x20000 | 3000), 0);
		KT_EXPECT_EQ(sipcom_intr(sc), 1);
		KT_EXPECT_EQ(got.n, 1);
		KT_EXPECT_EQ(got.len, 3000);
		KT_EXPECT(got.bytes_ok);
		KT_EXPECT_EQ(got.vlan, VLAN_ID);
		if (ktest_failed())
			break;
	}
	splx(s);
}

namespace {

// The fuzz run's input: how many, the last one's length, and how many
// came with other bytes, buffers or tag than the hook sent.
struct {
	int	n;
	int	len;
	int	bad;
	int	vlan;
} fz;

void
count_input(struct ifnet *ifp, struct mbuf *m)
{
	capture(ifp, m);
	fz.n++;
	fz.len = got.len;
	if (!got.bytes_ok || got.vlan != fz.vlan)
		fz.bad++;
}

} // namespace

// A bounded seeded run: batches of frames up to jumbo size, some tagged,
// over chains of buffers, whose last descriptor has a receive status bit
// flipped, with receive overruns raised among them. Each frame is
// delivered whole or counted once as an error; the messages match the
// statuses; the ring ends whole with no chain left and still takes a
// frame.
KTEST(gsip, random_receive_statuses_keep_the_counters_and_the_ring_whole)
{
	struct sipcom_softc *sc = up(9000);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_input = count_input;
	static const uint32_t bits[] = {CMDSTS_RX_RXA, CMDSTS_RX_RXO, CMDSTS_RX_RUNT,
	    CMDSTS_RX_ISE, CMDSTS_RX_CRCE, CMDSTS_RX_FAE, CMDSTS_RX_COL, 0x08000000u,
	    CMDSTS_RX_RXA | CMDSTS_RX_RXO};
	const int s = splnet();
	(void)console_text();
	uint32_t x = 0x83820u;
	for (int batch = 0; batch < 200; batch++) {
		fuzz_batch b = fuzz_batch_start(sc);
		b.frames = 1 + (int)(fuzz_next(x) % 4);
		int lastlen = -1;
		fz = {};
		// Every frame of a batch tagged alike: the capture checks the tag.
		fz.vlan = fuzz_next(x) % 2 == 0 ? VLAN_ID : -1;
		for (int f = 0; f < b.frames; f++) {
			const int len = 60 + (int)(fuzz_next(x) % 8941);
			const uint32_t flip = fuzz_next(x) % 4 == 0 ? 0 :
			    bits[fuzz_next(x) % (sizeof(bits) / sizeof(bits[0]))];
			if (!fuzz_status_error(b, (CMDSTS_OWN | 0x08000000u) ^ flip)) {
				b.delivered++;
				lastlen = len;
			}
			KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx_status", flip), 0);
			KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx",
			    (fz.vlan == VLAN_ID ? 0x20000 : 0) | len), 0);
		}
		const bool ok = fuzz_batch_end(sc, b, x);
		KT_EXPECT_EQ(fz.n, b.delivered);
		KT_EXPECT_EQ(fz.bad, 0);
		if (b.delivered > 0)
			KT_EXPECT_EQ(fz.len, lastlen);
		if (!ok || ktest_failed())
			break;
	}
	KT_EXPECT_EQ(card(3), 0);
	KT_EXPECT(sc->sc_rxhead == nullptr);
	KT_EXPECT_EQ(sc->sc_rxdiscard, 0);
	expect_rx_ring_whole(sc);
	fz = {};
	fz.vlan = VLAN_ID;
	KT_ASSERT_EQ(hw_test_hook("smdk2800_sip_rx", 0x20000 | 5000), 0);
	KT_EXPECT_EQ(sipcom_intr(sc), 1);
	KT_EXPECT_EQ(fz.n, 1);
	KT_EXPECT_EQ(fz.len, 5000);
	KT_EXPECT_EQ(fz.bad, 0);
	splx(s);
}
