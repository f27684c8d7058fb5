// A bounded run of random traffic through the start routine, with random
// done statuses in the transmit descriptors and random causes in the
// model's ICR for the handler: the ring's and the jobs' counts stay in
// bounds, and once the chip reports everything done every descriptor,
// job and DMA map comes back.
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

constexpr uint32_t CAUSES = ICR_TXDW | ICR_LSC | ICR_RXSEQ | ICR_RXDMT0 | ICR_RXO | ICR_RXT0;
constexpr uint8_t STATUSES = WTX_ST_DD | WTX_ST_EC | WTX_ST_LC;

} // namespace

KTEST(wm_fuzz, random_statuses_and_causes_keep_the_ring_whole)
{
	twm_boot();
	struct wm_softc *sc = twm_attach_make(0x100e, TWM_UWIRE, 6);
	KT_ASSERT_EQ(twm_attach_run(), 0);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_mtu = 1500;
	ifp->if_flags |= IFF_BROADCAST | IFF_UP;
	ifp->if_start = wm_start;
	KT_ASSERT_EQ(wm_init(ifp), 0);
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
