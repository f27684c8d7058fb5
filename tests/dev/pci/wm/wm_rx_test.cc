// The receive pass on an initialised interface, the test playing the chip:
// it fills a slot's buffer and descriptor as the chip would, then runs the
// pass or the interrupt handler and looks at what the interface got.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/wm/wm_env.h"

namespace {

struct got {
	int len, nbufs;
	int buflen[4];
	uint32_t csum;
	int vlan;		// the tag, or -1
	uint8_t first, last;	// first and last payload byte
};
got frames[8];
int nframes;

void
capture(struct ifnet *, struct mbuf *m)
{
	if (nframes < 8) {
		got &g = frames[nframes];
		g = {};
		g.len = m->m_pkthdr.len;
		g.csum = m->m_pkthdr.csum_flags;
		g.vlan = -1;
		if (struct m_tag *t = m_tag_find(m, PACKET_TAG_VLAN, nullptr); t != nullptr)
			g.vlan = (int)*(u_int *)(t + 1);
		int total = 0;
		for (struct mbuf *n = m; n != nullptr; n = n->m_next) {
			if (g.nbufs < 4)
				g.buflen[g.nbufs] = n->m_len;
			g.nbufs++;
			if (n->m_len > 0) {
				if (total == 0)
					g.first = (uint8_t)((char *)n->m_data)[0];
				g.last = (uint8_t)((char *)n->m_data)[n->m_len - 1];
			}
			total += n->m_len;
		}
		KT_EXPECT_EQ(total, g.len);
	}
	nframes++;
	m_freem(m);
}

struct wm_softc *
running(int mtu)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	struct wm_softc *sc = twm_attach_make(0x100e, TWM_UWIRE, 6);
	KT_EXPECT_EQ(twm_attach_run(), 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_mtu = mtu;
	ifp->if_flags |= IFF_BROADCAST | IFF_UP;
	ifp->if_input = capture;
	KT_EXPECT_EQ(wm_init(ifp), 0);
	nframes = 0;
	twm_console_reset();
	return sc;
}

struct frag {
	int len;
	uint8_t status, errors;
	uint16_t special;
};

// The chip's side: the next slot's buffer filled with bytes counting up
// from seed and its descriptor written back.
void
chip_writes(struct wm_softc *sc, int slot, const frag &f, uint8_t seed)
{
	struct mbuf *m = sc->sc_rxslots[slot].rxs_mbuf;
	uint8_t *p = (uint8_t *)(char *)m->m_data;
	for (int i = 0; i < f.len && i < MCLBYTES - sc->sc_rx_offset; i++)
		p[i] = (uint8_t)(seed + i);
	struct wm_rxdesc *d = wm_rxdescs(sc) + slot;
	d->wrx_len = (uint16_t)f.len;
	d->wrx_status = f.status;
	d->wrx_errors = f.errors;
	d->wrx_special = f.special;
}

constexpr uint8_t DD = WRX_ST_DD, EOP = WRX_ST_EOP;

int nsamples;
krndsource_t *sample_source;
uint32_t sample_value;

} // namespace

// The entropy pool's side: the samples the driver gives, recorded.
void
_rnd_add_uint32(krndsource_t *rs, uint32_t v)
{
	nsamples++;
	sample_source = rs;
	sample_value = v;
}

KTEST(wm_rx, frames_as_the_interface_gets_them)
{
	static const struct {
		const char *what;
		int mtu;
		frag frags[4];
		int nframes, len, nbufs, buflen[3];
		int ierrors;
		const char *logged;
	} cases[] = {
		{"a 1518-byte frame in one buffer", 1500, {{1518, DD | EOP, 0, 0}}, 1, 1514, 1, {1514},
		 0, nullptr},
		{"the last buffer all CRC", 9000, {{2048, DD, 0, 0}, {2048, DD, 0, 0}, {2, DD | EOP, 0, 0}},
		 1, 4094, 3, {2048, 2046, 0}, 0, nullptr},
		{"CRC split over three buffers", 9000,
		 {{2048, DD, 0, 0}, {1, DD, 0, 0}, {1, DD | EOP, 0, 0}}, 1, 2046, 3, {2046, 0, 0}, 0,
		 nullptr},
		{"a zero length drops to the end of the frame", 1500,
		 {{0, DD, 0, 0}, {100, DD, 0, 0}, {60, DD | EOP, 0, 0}, {64, DD | EOP, 0, 0}}, 1, 60, 1,
		 {60}, 1, nullptr},
		{"a length past the buffer is an empty fragment", 1500,
		 {{2047, DD, 0, 0}, {60, DD | EOP, 0, 0}, {64, DD | EOP, 0, 0}}, 1, 60, 1, {60}, 1,
		 nullptr},
		{"a frame shorter than its CRC", 1500, {{3, DD | EOP, 0, 0}, {64, DD | EOP, 0, 0}}, 1, 60,
		 1, {60}, 1, nullptr},
		{"symbol and CRC errors", 1500, {{64, DD | EOP, WRX_ER_SE | WRX_ER_CE, 0}}, 0, 0, 0, {},
		 0, "wm0: symbol error\n"},
		{"a CRC error", 1500, {{64, DD | EOP, WRX_ER_CE, 0}}, 0, 0, 0, {}, 0, "wm0: CRC error\n"},
		{"a sequence error", 1500, {{64, DD | EOP, WRX_ER_SEQ | WRX_ER_CE, 0}}, 0, 0, 0, {}, 0,
		 "wm0: receive sequence error\n"},
		{"a carrier extension error", 1500, {{64, DD | EOP, WRX_ER_CXE, 0}}, 0, 0, 0, {}, 0,
		 nullptr},
		{"not yet written", 1500, {{64, EOP, 0, 0}}, 0, 0, 0, {}, 0, nullptr},
	};
	for (const auto &c : cases) {
		struct wm_softc *sc = running(c.mtu);
		struct ifnet *ifp = &sc->sc_ethercom.ec_if;
		int n = 0;
		for (const frag &f : c.frags)
			if (f.status != 0 || f.len != 0) {
				chip_writes(sc, n, f, (uint8_t)(0x10 * n));
				n++;
			}
		wm_rxintr(sc);
		hw_test_note(c.what);
		KT_EXPECT_EQ(nframes, c.nframes);
		KT_EXPECT_EQ((int)ifp->if_ierrors, c.ierrors);
		KT_EXPECT_EQ((int)ifp->if_ipackets, c.nframes);
		if (c.nframes > 0) {
			const got &g = frames[c.nframes - 1];
			KT_EXPECT_EQ(g.len, c.len);
			KT_EXPECT_EQ(g.nbufs, c.nbufs);
			for (int b = 0; b < c.nbufs && b < 3; b++)
				KT_EXPECT_EQ(g.buflen[b], c.buflen[b]);
		}
		if (c.logged != nullptr)
			KT_EXPECT(twm_console_has(c.logged));
		if (c.logged != nullptr && strcmp(c.logged, "wm0: symbol error\n") == 0)
			KT_EXPECT(!twm_console_has("CRC error"));
		// The pass stops at the first slot the chip has not written; every
		// slot it passed has a buffer and a fresh descriptor.
		const bool written = c.frags[0].status & DD;
		KT_EXPECT_EQ(sc->sc_rx_next, written ? n : 0);
		KT_EXPECT_EQ(sc->sc_rx_discard, 0);
		for (int i = 0; i < WM_NRXSLOTS; i++)
			KT_ASSERT(sc->sc_rxslots[i].rxs_mbuf != nullptr);
		for (int i = 0; written && i < n; i++)
			KT_EXPECT_EQ(wm_rxdescs(sc)[i].wrx_status, 0);
		wm_stop(ifp, 1);
	}
}

KTEST(wm_rx, checksum_marks_and_the_vlan_tag)
{
	static const struct {
		uint8_t status, errors;
		uint32_t csum;
		int vlan;
	} cases[] = {
		{DD | EOP | WRX_ST_IPCS, 0, M_CSUM_IPv4, -1},
		{DD | EOP | WRX_ST_IPCS, WRX_ER_IPE, M_CSUM_IPv4 | M_CSUM_IPv4_BAD, -1},
		{DD | EOP | WRX_ST_IXSM | WRX_ST_IPCS | WRX_ST_TCPCS, WRX_ER_IPE, 0, -1},
		{DD | EOP | WRX_ST_TCPCS, 0, M_CSUM_TCPv4 | M_CSUM_UDPv4 | M_CSUM_TCPv6 | M_CSUM_UDPv6,
		 -1},
		{DD | EOP | WRX_ST_TCPCS, WRX_ER_TCPE,
		 M_CSUM_TCPv4 | M_CSUM_UDPv4 | M_CSUM_TCPv6 | M_CSUM_UDPv6 | M_CSUM_TCP_UDP_BAD, -1},
		{DD | EOP | WRX_ST_VP, 0, 0, 0x0123},
	};
	struct wm_softc *sc = running(1500);
	int slot = 0;
	for (const auto &c : cases) {
		chip_writes(sc, slot++, {64, c.status, c.errors, 0x0123}, 0x40);
		nframes = 0;
		wm_rxintr(sc);
		KT_ASSERT_EQ(nframes, 1);
		KT_EXPECT_EQ(frames[0].csum, c.csum);
		KT_EXPECT_EQ(frames[0].vlan, c.vlan);
		KT_EXPECT_EQ(frames[0].len, 60);
		KT_EXPECT_EQ(frames[0].first, 0x40);
		KT_EXPECT_EQ(frames[0].last, 0x40 + 59);
	}
}

KTEST(wm_rx, the_handler_drains_while_causes_are_pending)
{
	struct wm_softc *sc = running(1500);
	chip_writes(sc, 0, {100, DD | EOP, 0, 0}, 1);
	chip_writes(sc, 1, {200, DD | EOP, 0, 0}, 2);
	// Nothing pending: nothing done, even with frames in the ring.
	KT_EXPECT_EQ(wm_intr(sc), 0);
	KT_EXPECT_EQ(nframes, 0);
	(void)hw_test_hook("wm.plain", (int64_t)WMREG_ICR << 32 | ICR_RXT0);
	KT_EXPECT_EQ(wm_intr(sc), 1);
	KT_EXPECT_EQ(nframes, 2);
	KT_EXPECT_EQ(frames[0].len, 96);
	KT_EXPECT_EQ(frames[1].len, 196);
	KT_EXPECT_EQ(sc->sc_rx_next, 2);
	// The cause was read once and cleared.
	KT_EXPECT_EQ(wm_intr(sc), 0);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

// Each cause word the handler reads and acts on is a sample of the card's
// entropy source; a read with no cause of ours adds nothing.
KTEST(wm_rx, each_cause_read_feeds_the_entropy_source)
{
	struct wm_softc *sc = running(1500);
	nsamples = 0;
	KT_EXPECT_EQ(wm_intr(sc), 0);
	KT_EXPECT_EQ(nsamples, 0);
	const uint32_t icr = ICR_RXT0 | ICR_TXDW;
	(void)hw_test_hook("wm.plain", (int64_t)WMREG_ICR << 32 | icr);
	KT_EXPECT_EQ(wm_intr(sc), 1);
	KT_ASSERT_EQ(nsamples, 1);
	KT_EXPECT(sample_source == &sc->sc_rnd_source);
	KT_EXPECT_EQ(sample_value, icr);
}

// A bounded run of random descriptors (lengths from 0 past the buffer,
// any status and error bits) and link causes through the interrupt
// handler on a fiber part: no crash, every slot keeps a buffer, the
// frames handed up add up, and no DMA resource leaks.
KTEST(wm_rx, fuzz_random_descriptors_through_the_handler)
{
	static uint32_t seed = 0x9e3779b9;
	auto rnd = [] {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	struct wm_softc *sc = twm_attach_make(0x1012, TWM_UWIRE, 6, STATUS_TBIMODE);
	KT_ASSERT_EQ(twm_attach_run(), 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_mtu = 9000;
	ifp->if_flags |= IFF_BROADCAST | IFF_UP;
	ifp->if_input = capture;
	KT_ASSERT_EQ(wm_init(ifp), 0);
	const int live = twm_dma_live();
	nframes = 0;
	int handed = 0;
	for (int round = 0; round < 400; round++) {
		const int n = (int)(rnd() % 12);
		for (int k = 0; k < n; k++) {
			const int slot = (sc->sc_rx_next + k) % WM_NRXSLOTS;
			const uint32_t r = rnd();
			const int len = (int)(r % 2600);
			frag f = {len, (uint8_t)(r >> 12 | DD), (uint8_t)(rnd() & 0xf7), (uint16_t)(r >> 16)};
			if (k == n - 1 && (r & 0x100))
				f.status &= (uint8_t)~DD;
			chip_writes(sc, slot, f, (uint8_t)r);
		}
		const uint32_t causes = (rnd() & (ICR_RXT0 | ICR_LSC | ICR_RXCFG | ICR_RXO)) | ICR_RXT0;
		(void)hw_test_hook("wm.plain", (int64_t)WMREG_ICR << 32 | causes);
		twm_set(TWM_STATUS, STATUS_TBIMODE | (rnd() & (STATUS_LU | STATUS_FD)));
		const int before = nframes;
		KT_EXPECT_EQ(wm_intr(sc), 1);
		handed += nframes - before;
		for (int i = 0; i < WM_NRXSLOTS; i++)
			KT_ASSERT(sc->sc_rxslots[i].rxs_mbuf != nullptr);
		KT_EXPECT(sc->sc_rx_next >= 0 && sc->sc_rx_next < WM_NRXSLOTS);
		KT_EXPECT(sc->sc_tbi_link == 0 || sc->sc_tbi_link == 1);
	}
	KT_EXPECT_EQ((int)ifp->if_ipackets, handed);
	KT_EXPECT_GT(handed, 0);
	KT_EXPECT_GT((int)ifp->if_ierrors, 0);
	for (int i = 0; i < nframes && i < 8; i++)
		KT_EXPECT(frames[i].len >= 0 && frames[i].len <= (int)WM_NRXSLOTS * (int)MCLBYTES);
	// A partly gathered frame holds buffers off the ring; drop it to count.
	if (sc->sc_rx_head != nullptr) {
		m_freem(sc->sc_rx_head);
		sc->sc_rx_head = sc->sc_rx_tail = nullptr;
	}
	KT_EXPECT_EQ(twm_dma_live(), live);
	wm_stop(ifp, 1);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
}

KTEST(wm_rx, the_i350_keeps_the_length_it_strips_itself)
{
	static bool booted;
	if (!booted)
		twm_boot();
	booted = true;
	struct wm_softc *sc = twm_attach_make(0x1521, TWM_EERD, 8);
	twm_set(TWM_EECD_EXTRA, EECD_EE_AUTORD);
	KT_ASSERT_EQ(twm_attach_run(), 0);
	KT_EXPECT_EQ(sc->sc_chip, WM_CHIP_I350);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_mtu = 1500;
	ifp->if_flags |= IFF_BROADCAST | IFF_UP;
	ifp->if_input = capture;
	KT_ASSERT_EQ(wm_init(ifp), 0);
	KT_EXPECT(sc->sc_rctl & RCTL_SECRC);
	nframes = 0;
	chip_writes(sc, 0, {1514, DD | EOP, 0, 0}, 7);
	chip_writes(sc, 1, {3, DD | EOP, 0, 0}, 7);
	wm_rxintr(sc);
	KT_ASSERT_EQ(nframes, 2);
	KT_EXPECT_EQ(frames[0].len, 1514);
	KT_EXPECT_EQ(frames[1].len, 3);
	KT_EXPECT_EQ((int)ifp->if_ierrors, 0);
	wm_stop(ifp, 1);
}
