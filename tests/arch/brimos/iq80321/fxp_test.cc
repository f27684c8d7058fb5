// The i8255x driver on the IQ80321 board with the card model in slot 6
// (no host link), in the image's own kernel: the class a revision gives,
// the EEPROM's width and its checksum repair, the microcode only with
// link0, the ring's limit, the short-frame pad, the multicast limit and
// the idle receiver's reinitialisation with link1; then random EEPROM
// contents and random receive statuses and counts.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/msgbuf.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/ic/i82557var.h"
#include "tests/runner/ktest.h"

bool iq80321_boot(void);
const char *iq80321_console_text(void);

namespace {

constexpr int64_t I82559 = 0x1229 | 8 << 16, I82550 = 0x1229 | 12 << 16;

struct fxp_softc *
plug_and_boot(int64_t card)
{
	if (hw_test_hook("iq80321_fxp_plug", card) != 0 || !iq80321_boot())
		return nullptr;
	device_t d = device_find_by_xname("fxp0");
	return d != nullptr ? (struct fxp_softc *)device_private(d) : nullptr;
}

// Whether the message buffer (where log() puts what it logs) holds text.
bool
logged(const char *text)
{
	static char flat[32768 + 1];
	const struct kern_msgbuf *mb = msgbufp;
	if (mb == nullptr || mb->msg_bufs <= 0 || mb->msg_bufs > 32768)
		return false;
	for (int32_t i = 0; i < mb->msg_bufs; i++)
		flat[i] = mb->msg_bufc[(mb->msg_bufx + i) % mb->msg_bufs];
	flat[mb->msg_bufs] = '\0';
	for (int32_t i = 0; i < mb->msg_bufs; i++)
		if (flat[i] == '\0')
			flat[i] = ' ';
	return strstr(flat, text) != nullptr;
}

int64_t
card(int64_t what)
{
	return hw_test_hook("iq80321_fxp", what);
}

} // namespace

KTEST(fxp, an_82559_of_revision_8_gets_the_receive_checksum)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	const char *out = iq80321_console_text();
	KT_EXPECT(strstr(out, "fxp0 at pci0 dev 6 function 0: i82559 Ethernet") != nullptr);
	KT_EXPECT(strstr(out, "fxp0: Ethernet address 02:5a:56") != nullptr);
	KT_EXPECT_EQ(sc->sc_flags & (FXPF_EXT_RFA | FXPF_82559_RXCSUM | FXPF_EXT_TXCB),
	    FXPF_82559_RXCSUM | FXPF_EXT_TXCB);
	KT_EXPECT_EQ(sc->sc_txcmd, 4);
	KT_EXPECT_EQ(sc->sc_rfa_size, 16);
	KT_EXPECT_EQ(sc->sc_eeprom_size, 6);
	KT_EXPECT_EQ(sc->sc_ethercom.ec_if.if_capabilities, 0x1400);
}

KTEST(fxp, an_82550_of_revision_12_gets_the_extended_rfa)
{
	struct fxp_softc *sc = plug_and_boot(I82550);
	KT_ASSERT(sc != nullptr);
	const char *out = iq80321_console_text();
	KT_EXPECT(strstr(out, "i82550 Ethernet") != nullptr);
	KT_EXPECT_EQ(sc->sc_flags & (FXPF_EXT_RFA | FXPF_82559_RXCSUM), FXPF_EXT_RFA);
	KT_EXPECT_EQ(sc->sc_txcmd, 9);
	KT_EXPECT_EQ(sc->sc_rfa_size, 32);
	KT_EXPECT_EQ(sc->sc_ethercom.ec_if.if_capabilities, 0x3F00);
}

namespace {

// What the interface got: each frame's length and VLAN tag (-1 none).
struct {
	int n, len[4];
	long tag[4];
} tagged;

void
tag_capture(struct ifnet *, struct mbuf *m)
{
	if (tagged.n < 4) {
		struct m_tag *mt = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
		tagged.len[tagged.n] = m->m_pkthdr.len;
		tagged.tag[tagged.n] = mt != nullptr ? (long)*(u_int *)(mt + 1) : -1;
	}
	tagged.n++;
	m_freem(m);
}

} // namespace

KTEST(fxp, the_extended_rfas_vlan_tag_goes_up_with_the_frame)
{
	struct fxp_softc *sc = plug_and_boot(I82550);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int s = splnet();
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	ifp->if_input = tag_capture;
	(void)fxp_intr(sc);
	tagged = {};
	const int copy_small = fxp_copy_small;
	// (status, tag, copied small): the tag only with status 0x1000, in
	// the RFA's network order, on a copied frame as on a cluster.
	static const struct { uint16_t status; uint16_t tag; int copy; long want; } cases[] = {
		{0x1000, 0x0123, 0, 0x0123}, {0x1000, 0xe00f, 1, 0xe00f}, {0x0000, 0x0123, 0, -1},
		{0x1000, 0x0000, 0, 0},
	};
	for (const auto &c : cases) {
		fxp_copy_small = c.copy;
		const uint64_t v = (uint64_t)c.tag << 43 | (uint64_t)60 << 32 |
		    (uint64_t)c.status << 16 | (60 | 0xc000);
		KT_ASSERT_EQ(hw_test_hook("iq80321_fxp_rx", (int64_t)v), 0);
		(void)fxp_intr(sc);
	}
	fxp_copy_small = copy_small;
	KT_ASSERT_EQ(tagged.n, 4);
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(tagged.len[i], 60);
		KT_EXPECT_EQ(tagged.tag[i], cases[i].want);
	}
	fxp_stop(ifp, 1);
	splx(s);
}

KTEST(fxp, an_eeprom_answering_after_7_address_bits_is_read_with_6)
{
	struct fxp_softc *sc = plug_and_boot(I82559 | (int64_t)7 << 24);
	KT_ASSERT(sc != nullptr);
	const char *out = iq80321_console_text();
	KT_EXPECT(strstr(out, "fxp0: failed to detect EEPROM size\n") != nullptr);
	KT_EXPECT_EQ(sc->sc_eeprom_size, 6);
}

KTEST(fxp, clearing_dynamic_standby_rewrites_the_checksum)
{
	// An ICH part of revision 2 carries the dynamic-standby fault.
	struct fxp_softc *sc = plug_and_boot(0x1031 | 2 << 16 | (int64_t)1 << 28);
	KT_ASSERT(sc != nullptr);
	const char *out = iq80321_console_text();
	KT_EXPECT(sc->sc_flags & FXPF_HAS_RESUME_BUG);
	KT_EXPECT(strstr(out, "WARNING: Disabling dynamic standby mode in EEPROM") != nullptr);
	KT_EXPECT(strstr(out, "new EEPROM ID: 0x0000\n") != nullptr);
	KT_EXPECT_EQ(card(8), 0);
	KT_EXPECT_EQ(card(7), 0xBABA);
	KT_EXPECT(logged("fxp0: EEPROM checksum @ 0x3f: "));
}

KTEST(fxp, microcode_goes_to_the_chip_only_with_link0)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	iq80321_console_text();
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	KT_EXPECT_EQ(card(4), 0);
	KT_EXPECT_EQ(sc->sc_int_delay, 0);
	ifp->if_flags |= IFF_LINK0;
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	KT_EXPECT_EQ(card(4), 1);
	// The image's words at the patch points: the delay (1.5 x 1000) and
	// the bundle maximum.
	KT_EXPECT_EQ(card(0x100 + 0x4E) & 0xFFFF, 1500);
	KT_EXPECT_EQ(card(0x100 + 0x41) & 0xFFFF, 6);
	KT_EXPECT(sc->sc_flags & FXPF_UCODE_LOADED);
	KT_EXPECT(logged("fxp0: Microcode loaded: int delay: 1000 usec, max bundle: 6\n"));
	fxp_stop(ifp, 0);
	KT_EXPECT_EQ(sc->sc_flags & FXPF_UCODE_LOADED, 0);
}

KTEST(fxp, the_ring_takes_255_and_a_short_checksummed_frame_gets_its_pad)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	const int s = splnet();
	// One 20-byte frame asking for the IPv4 header checksum.
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_ASSERT(m != nullptr);
	memset(mtod(m, void *), 0, 20);
	m->m_len = m->m_pkthdr.len = 20;
	m->m_pkthdr.csum_flags = M_CSUM_IPv4;
	IF_ENQUEUE(&ifp->if_snd, m);
	fxp_start(ifp);
	KT_EXPECT_EQ(card(9), 2);
	KT_EXPECT_EQ(card(0x200), 20);
	KT_EXPECT_EQ(card(0x201), 17);
	// Then more than the ring holds: it stops at 255 with output active.
	fxp_intr(sc);
	KT_EXPECT_EQ(sc->sc_txpending, 0);
	for (int i = 0; i < 300; i++) {
		struct mbuf *p = m_gethdr(M_DONTWAIT, MT_DATA);
		KT_ASSERT(p != nullptr);
		memset(mtod(p, void *), 0xff, 60);
		p->m_len = p->m_pkthdr.len = 60;
		ifp->if_snd.ifq_maxlen = 1000;
		IF_ENQUEUE(&ifp->if_snd, p);
	}
	fxp_start(ifp);
	KT_EXPECT_EQ(sc->sc_txpending, 255);
	KT_EXPECT(ifp->if_flags & IFF_OACTIVE);
	KT_EXPECT_EQ(ifp->if_snd.ifq_len, 300 - 254);
	splx(s);
}

KTEST(fxp, more_than_80_multicast_addresses_or_a_range_take_all_multicast)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	struct ethercom *ec = &sc->sc_ethercom;
	static const struct {
		int n;
		bool range, all;
	} cases[] = {{80, false, false}, {81, false, true}, {1, true, true}};
	for (const auto &c : cases) {
		while (struct ether_multi *e = LIST_FIRST(&ec->ec_multiaddrs)) {
			LIST_REMOVE(e, enm_list);
			free(e, M_DEVBUF);
		}
		for (int i = 0; i < c.n; i++) {
			auto *e = (struct ether_multi *)malloc(sizeof(struct ether_multi), M_DEVBUF,
			    M_WAITOK | M_ZERO);
			const uint8_t a[6] = {0x01, 0x00, 0x5e, 0x00, (uint8_t)(i >> 8), (uint8_t)i};
			memcpy(e->enm_addrlo, a, 6);
			memcpy(e->enm_addrhi, a, 6);
			if (c.range)
				e->enm_addrhi[5] = 0xff;
			LIST_INSERT_HEAD(&ec->ec_multiaddrs, e, enm_list);
		}
		KT_ASSERT_EQ(fxp_init(&ec->ec_if), 0);
		KT_EXPECT_EQ((ec->ec_if.if_flags & IFF_ALLMULTI) != 0, c.all);
		KT_EXPECT_EQ((card(0x300 + 21) & 0x08) != 0, c.all);
		if (!c.all)
			KT_EXPECT_EQ(card(6), c.n);
	}
}

KTEST(fxp, with_link1_a_receiver_idle_for_16_seconds_is_reinitialised)
{
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags |= IFF_LINK1;
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	KT_EXPECT(sc->sc_flags & FXPF_RECV_WORKAROUND);
	const int64_t configures = card(5);
	for (int i = 0; i < 15; i++)
		fxp_tick(sc);
	KT_EXPECT_EQ(card(5), configures);
	KT_EXPECT_EQ(sc->sc_rxidle, 15);
	fxp_tick(sc);
	KT_EXPECT_EQ(card(5), configures + 1);
	KT_EXPECT_EQ(sc->sc_rxidle, 0);
}

// Bounded runs of random answers through the card model, the seed from
// ktest_seed.
namespace {

uint32_t seed = 0x6b43a9b5;

uint32_t
rnd(void)
{
	seed ^= seed << 13;
	seed ^= seed >> 17;
	seed ^= seed << 5;
	return seed;
}

struct fxp_rfa *
rfa_of(struct mbuf *m)
{
	return (struct fxp_rfa *)((char *)m->m_ext.ext_buf + 2);
}

uint32_t
rd32(const volatile uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Every cluster queued in order with its own map, each RFA empty and
// linked to the next, only the last one ending the list, and the chip
// about to fill the first.
void
ring_whole(struct fxp_softc *sc)
{
	KT_ASSERT_EQ(sc->sc_rxq_len, FXP_NRFABUFS);
	KT_ASSERT_EQ(sc->sc_rxfree, FXP_NRFABUFS);
	int n = 0;
	struct mbuf *last = nullptr;
	for (struct mbuf *m = sc->sc_rxq_head; m != nullptr; m = m->m_nextpkt, n++) {
		KT_ASSERT(n < FXP_NRFABUFS && (m->m_flags & M_EXT));
		const struct fxp_rfa *rfa = rfa_of(m);
		KT_ASSERT_EQ(rfa->rfa_status, 0);
		KT_ASSERT_EQ(rfa->size, MCLBYTES - sc->sc_rfa_size - 2);
		if (m->m_nextpkt != nullptr) {
			bus_dmamap_t next = sc->sc_rxqmaps[(sc->sc_rxqfirst + n + 1) % FXP_NRFABUFS];
			KT_ASSERT_EQ(rd32(rfa->link_addr), (uint32_t)next->dm_segs[0].ds_addr + 2);
			KT_ASSERT_EQ(rfa->rfa_control, 0);
		} else {
			KT_ASSERT_EQ(rfa->rfa_control, FXP_RFA_CONTROL_EL | FXP_RFA_CONTROL_S);
		}
		last = m;
	}
	KT_ASSERT_EQ(n, FXP_NRFABUFS);
	KT_ASSERT(last == sc->sc_rxq_tail);
	bus_dmamap_t head = sc->sc_rxqmaps[sc->sc_rxqfirst];
	KT_ASSERT_EQ(card(10), (int64_t)(uint32_t)head->dm_segs[0].ds_addr + 2);
}

// The frames the interface should get, in order: length, and the
// model's frame length and pattern byte for the contents.
struct rx_want {
	int len, n;
	uint8_t pat;
};
rx_want rx_wants[8];
int rx_nwant, rx_got, rx_bad;

void
rx_capture(struct ifnet *, struct mbuf *m)
{
	if (rx_got >= rx_nwant) {
		rx_bad++;
		m_freem(m);
		return;
	}
	const rx_want &w = rx_wants[rx_got++];
	const uint8_t *p = mtod(m, const uint8_t *);
	if (m->m_next != nullptr || m->m_len != w.len || m->m_pkthdr.len != w.len)
		rx_bad++;
	for (int i = 0; i < w.len && i < w.n; i++)
		if (p[i] != (uint8_t)(i < 6 ? 0xff : i * 7 + w.pat)) {
			rx_bad++;
			break;
		}
	m_freem(m);
}

} // namespace

KTEST(fxp_fuzz, random_eeprom_contents_read_as_the_part_holds_them)
{
	seed = ktest_seed(seed);
	struct fxp_softc *sc = plug_and_boot(I82559);
	KT_ASSERT(sc != nullptr);
	// Widths the driver sizes (6, 8) and three it cannot.
	static const unsigned widths[] = {6, 8, 6, 8, 7, 5, 4};
	static uint16_t words[256];
	int repaired = 0, misfit = 0;
	for (int round = 0; round < 60; round++) {
		const unsigned bits = widths[rnd() % (sizeof widths / sizeof widths[0])];
		const int size = 1 << bits;
		KT_ASSERT_EQ(hw_test_hook("iq80321_fxp_eeprom", -(int64_t)bits), 0);
		for (int i = 0; i < size; i++) {
			words[i] = (uint16_t)rnd();
			KT_ASSERT_EQ(hw_test_hook("iq80321_fxp_eeprom", (int64_t)i << 16 | words[i]), 0);
		}
		const bool bug = rnd() & 1;
		if (bug)
			sc->sc_flags |= FXPF_HAS_RESUME_BUG;
		else
			sc->sc_flags &= ~FXPF_HAS_RESUME_BUG;
		const int64_t writes = card(11);
		uint8_t ea[ETHER_ADDR_LEN];
		fxp_get_info(sc, ea);
		if (bits != 6 && bits != 8) {
			// Read with 6 address bits. A longer part never completes
			// the write-enable, so it is never written; a shorter one
			// takes the address's low bits and may be.
			misfit++;
			KT_ASSERT_EQ(sc->sc_eeprom_size, 6);
			if (bits > 6) {
				KT_ASSERT_EQ(card(11), writes);
				for (int i = 0; i < size; i++)
					KT_ASSERT_EQ(card(0x400 + i), words[i]);
			}
			continue;
		}
		KT_ASSERT_EQ(sc->sc_eeprom_size, (int)bits);
		for (int i = 0; i < 3; i++) {
			KT_ASSERT_EQ(ea[2 * i], (uint8_t)words[i]);
			KT_ASSERT_EQ(ea[2 * i + 1], (uint8_t)(words[i] >> 8));
		}
		KT_ASSERT_EQ(sc->sc_phytype, (words[6] >> 8) & 0x3F);
		if (bug && (words[10] & 0x02)) {
			// Word 10 and the checksum rewritten, nothing else.
			repaired++;
			words[10] = (uint16_t)(words[10] & ~0x02);
			KT_ASSERT_EQ(card(11), writes + 2);
			KT_ASSERT_EQ(card(7), 0xBABA);
			for (int i = 0; i < size - 1; i++)
				KT_ASSERT_EQ(card(0x400 + i), words[i]);
			words[size - 1] = (uint16_t)card(0x400 + size - 1);
		} else {
			KT_ASSERT_EQ(card(11), writes);
			for (int i = 0; i < size; i++)
				KT_ASSERT_EQ(card(0x400 + i), words[i]);
		}
		// Runs of words from anywhere read as the part holds them.
		for (int k = 0; k < 4; k++) {
			uint16_t got[8];
			const int off = (int)(rnd() % (unsigned)size);
			const int n = 1 + (int)(rnd() % (unsigned)(size - off < 8 ? size - off : 8));
			fxp_read_eeprom(sc, got, off, n);
			for (int i = 0; i < n; i++)
				KT_ASSERT_EQ(got[i], words[off + i]);
		}
	}
	KT_EXPECT(repaired > 3 && misfit > 3);
}

namespace {

// Random RFA statuses and counts on the frames the card fills: what the
// interface gets and its counters follow them, and the list stays whole.
void
rx_fuzz(int64_t chip)
{
	seed = ktest_seed(seed);
	struct fxp_softc *sc = plug_and_boot(chip);
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const int s = splnet();
	KT_ASSERT_EQ(fxp_init(ifp), 0);
	ifp->if_input = rx_capture;
	// The software interrupt fxp_init asked for starts the receive unit.
	(void)fxp_intr(sc);
	ring_whole(sc);
	KT_ASSERT(!ktest_failed());
	const int room = MCLBYTES - sc->sc_rfa_size - 2;
	const int copy_small = fxp_copy_small;
	int frames = 0, ierrors = 0, past = 0, shorts = 0, errs = 0;
	const int ipackets0 = (int)ifp->if_ipackets, ierrors0 = (int)ifp->if_ierrors;
	for (int round = 0; round < 400; round++) {
		const bool vlan = rnd() & 1;
		if (vlan)
			sc->sc_ethercom.ec_capenable |= ETHERCAP_VLAN_MTU;
		else
			sc->sc_ethercom.ec_capenable &= ~ETHERCAP_VLAN_MTU;
		fxp_copy_small = (int)(rnd() & 1);
		ifp->if_csum_flags_rx = (rnd() & 1) ? (M_CSUM_TCPv4 | M_CSUM_UDPv4) : 0;
		rx_nwant = rx_got = 0;
		for (int k = (int)(rnd() % 7); k > 0; k--) {
			// Counts short of a header, any that fits, and past the room;
			// the upper bits anything.
			int len;
			switch (rnd() % 6) {
			case 0:
				len = (int)(rnd() % 16);
				break;
			case 1:
				len = room + 1 + (int)(rnd() % (unsigned)(FXP_RFA_SIZE_MASK - room));
				break;
			default:
				len = (int)(rnd() % (unsigned)(room + 1));
				break;
			}
			const uint16_t count = (uint16_t)(len | (rnd() & ~(uint32_t)FXP_RFA_SIZE_MASK));
			const uint16_t status = (uint16_t)(rnd() % 4 == 0 ? rnd() & 0x7FFF : 0);
			const int n = 14 + (int)(rnd() % 1505);
			const uint64_t v = (uint64_t)n << 32 | (uint64_t)status << 16 | count;
			KT_ASSERT_EQ(hw_test_hook("iq80321_fxp_rx", (int64_t)v), 0);
			// What the driver must make of it.
			if (len > room) {
				past++;
				ierrors++;
				continue;
			}
			if (sc->sc_flags & FXPF_82559_RXCSUM)
				len = len >= 2 ? len - 2 : 0;	// the appended checksum
			if (len < ETHER_HDR_LEN) {
				shorts++;
				continue;
			}
			if (vlan && (status & FXP_RFA_STATUS_ERRORS)) {
				errs++;
				continue;
			}
			rx_wants[rx_nwant++] = {len, n, (uint8_t)count};
			frames++;
		}
		(void)fxp_intr(sc);
		KT_ASSERT_EQ(rx_got, rx_nwant);
		KT_ASSERT_EQ(rx_bad, 0);
		KT_ASSERT_EQ((int)ifp->if_ipackets - ipackets0, frames);
		KT_ASSERT_EQ((int)ifp->if_ierrors - ierrors0, ierrors);
		ring_whole(sc);
		KT_ASSERT(!ktest_failed());
	}
	fxp_copy_small = copy_small;
	KT_EXPECT_EQ(card(3), 0);
	// Every kind of descriptor came by, and the ring went round many times.
	KT_EXPECT(frames > 200 && past > 20 && shorts > 20 && errs > 5);
	fxp_stop(ifp, 1);
	KT_EXPECT_EQ(sc->sc_rxq_len, 0);
	KT_EXPECT_EQ(sc->sc_rxfree, 0);
	splx(s);
}

} // namespace

KTEST(fxp_fuzz, random_receive_statuses_and_counts_keep_the_ring_whole)
{
	rx_fuzz(I82559);
}

KTEST(fxp_fuzz, random_statuses_and_counts_keep_the_extended_ring_whole)
{
	rx_fuzz(I82550);
}
