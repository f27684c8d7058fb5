// Bounded runs of random chip answers through the handler. Transmit:
// random traffic through the start routine, random done statuses in the
// descriptors and random causes in the model's ICR; the ring's and the
// jobs' counts stay in bounds, and once the chip reports everything done
// every descriptor, job and DMA map comes back. Receive: random written
// descriptors (lengths from none to past the buffer, end marks, errors,
// status bits); what the interface gets and the error count follow the
// frames the descriptors describe, and every slot keeps a buffer.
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

uint32_t seed = 0x9e3779b9;

uint32_t
rnd(void)
{
	seed ^= seed << 13;
	seed ^= seed >> 17;
	seed ^= seed << 5;
	return seed;
}

// An IPv4/TCP or UDP frame of 1 to 4 mbufs, the headers in the first.
struct mbuf *
random_packet(void)
{
	const int n = 1 + (int)(rnd() % 4);
	struct mbuf *top = nullptr, *prev = nullptr;
	int total = 0;
	for (int k = 0; k < n; k++) {
		struct mbuf *m = top == nullptr ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			panic("random_packet: no mbuf");
		const int len = k == 0 ? 54 + (int)(rnd() % 40) : 1 + (int)(rnd() % 400);
		if (len > (top == nullptr ? (int)MHLEN : (int)MLEN))
			(void)m_clget(m, M_DONTWAIT);
		memset((char *)m->m_data, (int)(rnd() & 0xff), (size_t)len);
		m->m_len = len;
		total += len;
		if (prev != nullptr)
			prev->m_next = m;
		else
			top = m;
		prev = m;
	}
	uint8_t *p = (uint8_t *)(char *)top->m_data;
	p[12] = 0x08;
	p[13] = 0x00;
	p[14] = 0x45;
	const bool udp = rnd() & 1;
	p[23] = udp ? 17 : 6;
	p[14 + 20 + 12] = 0x50;
	top->m_pkthdr.len = total;
	static const uint32_t csums[] = {0, M_CSUM_IPv4, M_CSUM_TCPv4, M_CSUM_IPv4 | M_CSUM_UDPv4};
	top->m_pkthdr.csum_flags = csums[rnd() % 4];
	if (udp && (top->m_pkthdr.csum_flags & M_CSUM_TCPv4))
		top->m_pkthdr.csum_flags = M_CSUM_UDPv4;
	top->m_pkthdr.csum_data = 20u << 16 | (udp ? 6u : 16u);
	return top;
}

// What the interface got from the receive pass.
int rx_frames;
long rx_bytes;

void
rx_capture(struct ifnet *, struct mbuf *m)
{
	int total = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		total += n->m_len;
	KT_EXPECT_EQ(total, m->m_pkthdr.len);
	rx_frames++;
	rx_bytes += total;
	m_freem(m);
}

// A fragment length: none, shorter than a CRC, any that fits, or past
// the buffer.
int
rx_random_len(int room)
{
	switch (rnd() % 8) {
	case 0:
		return 0;
	case 1:
		return 1 + (int)(rnd() % 3);
	case 2:
		return room + 1 + (int)(rnd() % (0x10000 - (unsigned)room - 1));
	case 3:
		return room;
	default:
		return 1 + (int)(rnd() % (unsigned)room);
	}
}

// The frames the written descriptors describe, as the interface should
// see them: a fragment of no length or past its buffer is an input error
// and its frame is skipped to its end; a frame shorter than its CRC is an
// input error; a frame with a receive error is dropped without counting;
// any other arrives without its CRC.
struct rx_expect {
	bool discard;
	int chain;		// bytes gathered of the frame in progress
	bool open;		// a frame is in progress
	int frames, ierrors;
	long bytes;
};

void
rx_expect_frag(rx_expect &e, int len, int room, uint8_t status, uint8_t errors)
{
	const bool eop = status & WRX_ST_EOP;
	if (e.discard) {
		if (eop)
			e.discard = false;
		return;
	}
	if (len == 0 || len > room) {
		e.ierrors++;
		e.discard = !eop;
		e.chain = 0;
		e.open = false;
		return;
	}
	e.chain += len;
	e.open = true;
	if (!eop)
		return;
	const int total = e.chain;
	e.chain = 0;
	e.open = false;
	if (total < ETHER_CRC_LEN) {
		e.ierrors++;
		return;
	}
	if (errors & (WRX_ER_CE | WRX_ER_SE | WRX_ER_SEQ | WRX_ER_CXE | WRX_ER_RXE))
		return;
	e.frames++;
	e.bytes += total - ETHER_CRC_LEN;
}

// An i82540EM attached and running at an MTU of 1500; null if not.
struct wm_softc *
running(void)
{
	twm_boot();
	struct wm_softc *sc = twm_attach_make(0x100e, TWM_UWIRE, 6);
	if (twm_attach_run() != 0)
		return nullptr;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_mtu = 1500;
	ifp->if_flags |= IFF_BROADCAST | IFF_UP;
	return wm_init(ifp) == 0 ? sc : nullptr;
}

constexpr uint32_t CAUSES = ICR_TXDW | ICR_LSC | ICR_RXSEQ | ICR_RXDMT0 | ICR_RXO | ICR_RXT0;
constexpr uint8_t STATUSES = WTX_ST_DD | WTX_ST_EC | WTX_ST_LC;

} // namespace

KTEST(wm_fuzz, random_statuses_and_causes_keep_the_ring_whole)
{
	seed = ktest_seed(seed);
	struct wm_softc *sc = running();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_start = wm_start;
	const int live = twm_dma_live();
	for (int round = 0; round < 400; round++) {
		for (int k = (int)(rnd() % 4); k > 0; k--)
			if (ifp->if_snd.ifq_len < 32)
				IF_ENQUEUE(&ifp->if_snd, random_packet());
		wm_start(ifp);
		// Anywhere in the ring, and on the last descriptor of the oldest
		// jobs in flight, where the reclaim looks.
		for (int k = (int)(rnd() % 8); k > 0; k--)
			wm_txdescs(sc)[rnd() % (unsigned)sc->sc_txdesc_count].wtx_status =
			    (uint8_t)(rnd() & STATUSES);
		for (int k = 0, j = sc->sc_txjob_dirty; k < 4; k++, j = (j + 1) % sc->sc_txjob_count)
			wm_txdescs(sc)[sc->sc_txjobs[j].txj_last].wtx_status = (uint8_t)(rnd() & STATUSES);
		(void)hw_test_hook("wm.plain", (int64_t)WMREG_ICR << 32 | (rnd() & CAUSES));
		(void)wm_intr(sc);
		KT_ASSERT(sc->sc_txdesc_free >= 0 && sc->sc_txdesc_free <= sc->sc_txdesc_count);
		KT_ASSERT(sc->sc_txjobs_free >= 0 && sc->sc_txjobs_free <= sc->sc_txjob_count);
	}
	// The chip finishes everything: all comes back.
	IF_PURGE(&ifp->if_snd);
	for (int i = 0; i < sc->sc_txdesc_count; i++)
		wm_txdescs(sc)[i].wtx_status = WTX_ST_DD;
	(void)hw_test_hook("wm.plain", (int64_t)WMREG_ICR << 32 | ICR_TXDW);
	(void)wm_intr(sc);
	KT_EXPECT_EQ(sc->sc_txdesc_free, sc->sc_txdesc_count);
	KT_EXPECT_EQ(sc->sc_txjobs_free, sc->sc_txjob_count);
	KT_EXPECT_EQ(twm_dma_live(), live);
	// The run went round the ring many times, through both outcomes.
	KT_EXPECT(ifp->if_opackets > 100 && ifp->if_oerrors > 100);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	wm_stop(ifp, 1);
}

KTEST(wm_fuzz, random_receive_descriptors_deliver_what_they_describe)
{
	seed = ktest_seed(seed);
	struct wm_softc *sc = running();
	KT_ASSERT(sc != nullptr);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_input = rx_capture;
	const int live = twm_dma_live();
	const int room = MCLBYTES - sc->sc_rx_offset;
	static const uint8_t errs[] = {WRX_ER_CE, WRX_ER_SE, WRX_ER_SEQ, WRX_ER_CXE, WRX_ER_RXE,
	    WRX_ER_IPE, WRX_ER_TCPE};
	constexpr uint8_t ST_OTHER = WRX_ST_IXSM | WRX_ST_VP | WRX_ST_TCPCS | WRX_ST_IPCS;
	rx_expect e = {};
	// Written, not yet passed: the handler runs the pass only on a cause
	// it has unmasked.
	struct pending {
		int len;
		uint8_t status, errors;
	} queue[WM_NRXSLOTS];
	int queued = 0, at = sc->sc_rx_next, too_short = 0, too_long = 0;
	for (int round = 0; round < 600; round++) {
		for (int k = (int)(rnd() % 7); k > 0 && queued < WM_NRXSLOTS - 1; k--) {
			pending &q = queue[queued++];
			q.len = rx_random_len(room);
			q.status = (uint8_t)(WRX_ST_DD | (rnd() % 3 == 0 ? 0 : WRX_ST_EOP) |
			    (rnd() & ST_OTHER));
			q.errors = rnd() % 6 == 0 ? errs[rnd() % sizeof errs] : 0;
			if (q.len > room)
				too_long++;
			else if (q.len > 0 && q.len < ETHER_CRC_LEN && (q.status & WRX_ST_EOP))
				too_short++;
			struct mbuf *m = sc->sc_rxslots[at].rxs_mbuf;
			KT_ASSERT(m != nullptr);
			memset((char *)m->m_data, (int)(rnd() & 0xff), (size_t)room);
			struct wm_rxdesc *d = wm_rxdescs(sc) + at;
			d->wrx_len = (uint16_t)q.len;
			d->wrx_errors = q.errors;
			d->wrx_special = (uint16_t)rnd();
			d->wrx_status = q.status;
			at = (at + 1) & (WM_NRXSLOTS - 1);
		}
		(void)hw_test_hook("wm.plain", (int64_t)WMREG_ICR << 32 | (rnd() & CAUSES));
		if (wm_intr(sc)) {
			for (int k = 0; k < queued; k++)
				rx_expect_frag(e, queue[k].len, room, queue[k].status, queue[k].errors);
			queued = 0;
			KT_ASSERT_EQ(sc->sc_rx_next, at);
		}
		KT_ASSERT_EQ(rx_frames, e.frames);
		KT_ASSERT_EQ((int)ifp->if_ipackets, e.frames);
		KT_ASSERT_EQ((int)ifp->if_ierrors, e.ierrors);
		KT_ASSERT_EQ(rx_bytes, e.bytes);
		KT_ASSERT_EQ(sc->sc_rx_discard != 0, e.discard);
		KT_ASSERT_EQ(sc->sc_rx_len, e.chain);
	}
	for (int i = 0; i < WM_NRXSLOTS; i++)
		KT_ASSERT(sc->sc_rxslots[i].rxs_mbuf != nullptr);
	// Every kind of fragment came by, and the ring went round many times.
	KT_EXPECT(too_short > 5 && too_long > 20 && e.frames > 100 && e.ierrors > 100);
	KT_EXPECT_EQ(twm_dma_live(), live);
	KT_EXPECT_EQ(twm_get(TWM_BAD), 0);
	wm_stop(ifp, 1);
}
