// SiS 900, DP83815 and DP83820 Ethernet: the rings in one DMA block,
// init and stop, transmission with job records and an interrupt request
// every 170th packet, reception (copied on the 10/100 chips, chained on
// the gigabit chip), the interrupt handler with its self-raising
// transmit drain threshold, the watchdog and the PHY tick.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/pmf.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_sipvar.h"
#include "lib/libkern/libkern.h"

namespace {

constexpr int SIP_TXWIN = 170;
// The longest frame that still fits a plain header mbuf once the data has been moved two bytes in
// for IP header alignment.
constexpr int SIP_RXCOPY = MHLEN - 2;
// The receive and transmit masks share no bit and together make up SIP_CSUM_CAPS, so clearing that
// one mask turns off offload in both directions.
constexpr uint32_t SIP_CSUM_CAPS = 0x3f00, SIP_RXCSUM_CAPS = 0x1500, SIP_TXCSUM_CAPS = 0x2a00;

// The transmit ring starts at offset 0 of the DMA block. Only segment 0 of the map is consulted,
// so the block must be one contiguous segment.
inline bus_addr_t
cdtxaddr(struct sipcom_softc *sc, int i)
{
	return sc->sc_cddmamap->dm_segs[0].ds_addr + (bus_addr_t)i * sizeof(struct sip_desc);
}

// The receive ring lies in the same segment, SIP_CD_RXOFF bytes in. sync_rxdesc uses the same
// offset, and the two must agree.
inline bus_addr_t
cdrxaddr(struct sipcom_softc *sc, int i)
{
	return sc->sc_cddmamap->dm_segs[0].ds_addr + SIP_CD_RXOFF +
	    (bus_addr_t)i * sizeof(struct sip_desc);
}

// Wrapping by mask works only if the ring size is a power of two: with 64 descriptors the mask is
// 63 and index 63 is followed by 0.
inline int
txnext(struct sipcom_softc *sc, int i)
{
	return (i + 1) & sc->sc_ntxdesc_mask;
}

// n descriptors from x, in two pieces when they wrap.
void
sync_txdescs(struct sipcom_softc *sc, int x, int n, int ops)
{
	// With a ring of 64, x = 62 and n = 4, this first syncs descriptors 62 and 63, then carries on
	// with n = 2 from descriptor 0.
	if (x + n > sc->sc_ntxdesc) {
		bus_dmamap_sync(sc->sc_dmat, sc->sc_cddmamap, (bus_size_t)x * sizeof(struct sip_desc),
		    (bus_size_t)(sc->sc_ntxdesc - x) * sizeof(struct sip_desc), ops);
		n -= sc->sc_ntxdesc - x;
		x = 0;
	}
	bus_dmamap_sync(sc->sc_dmat, sc->sc_cddmamap, (bus_size_t)x * sizeof(struct sip_desc),
	    (bus_size_t)n * sizeof(struct sip_desc), ops);
}

void
sync_rxdesc(struct sipcom_softc *sc, int x, int ops)
{
	bus_dmamap_sync(sc->sc_dmat, sc->sc_cddmamap,
	    SIP_CD_RXOFF + (bus_size_t)x * sizeof(struct sip_desc), sizeof(struct sip_desc), ops);
}

// Hands slot x to the chip. On the receive ring a set CMDSTS_OWN means the chip has filled the
// buffer, so the status is written without it. The slot's map must already be loaded, since the
// buffer address is taken from it.
void
init_rxdesc(struct sipcom_softc *sc, int x)
{
	struct sip_desc *d = &sc->sc_rxdescs[x];
	d->sipd_link = (uint32_t)cdrxaddr(sc, (x + 1) & sc->sc_nrxdesc_mask);
	*sip_bufptr(sc, d) = (uint32_t)sc->sc_rxsoft[x].rxs_dmamap->dm_segs[0].ds_addr;
	*sip_cmdsts(sc, d) = CMDSTS_INTR | (sc->sc_parm->p_rxbuflen & sc->sc_parm->p_rxlen_mask);
	d->sipd_extsts = 0;
	sync_rxdesc(sc, x, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

inline bool
debugging(const struct ifnet *ifp)
{
	return (ifp->if_flags & IFF_DEBUG) != 0;
}

// Receive descriptor errors: counted, named under the debug flag.
bool
rx_error(struct sipcom_softc *sc, uint32_t cmdsts)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!(cmdsts & CMDSTS_RX_ERRS))
		return false;
	ifp->if_ierrors++;
	// An abort that comes together with an overrun is not printed here. sipcom_intr has its own
	// messages for ring and FIFO overruns.
	if ((cmdsts & CMDSTS_RX_RXA) && !(cmdsts & CMDSTS_RX_RXO))
		printf("%s: receive descriptor error\n", device_xname(sc->sc_dev));
	if (debugging(ifp)) {
		static const struct {
			uint32_t bit;
			const char *what;
		} errs[] = {
			{CMDSTS_RX_RUNT, "runt packet"}, {CMDSTS_RX_ISE, "invalid symbol error"},
			{CMDSTS_RX_CRCE, "CRC error"}, {CMDSTS_RX_FAE, "frame alignment error"},
		};
		for (const auto &e : errs)
			if (cmdsts & e.bit)
				printf("%s: %s\n", device_xname(sc->sc_dev), e.what);
	}
	return true;
}

// The tap has to see the packet first, because if_input takes over the mbuf and it must not be
// touched afterwards.
void
rx_deliver(struct sipcom_softc *sc, struct mbuf *m)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_ipackets++;
	m->m_pkthdr.rcvif = ifp;
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	(*ifp->if_input)(ifp, m);
}

// Drops a partly assembled frame. Head, tail and length are reset together so that the next buffer
// starts a new chain. Whether further pieces must be skipped is up to the caller, through
// sc_rxdiscard.
void
gsip_chain_free(struct sipcom_softc *sc)
{
	if (sc->sc_rxhead != nullptr)
		m_freem(sc->sc_rxhead);
	sc->sc_rxhead = sc->sc_rxtail = nullptr;
	sc->sc_rxlen = 0;
}

} // namespace

// Puts a fresh cluster into slot idx and gives it to the chip. Allocation comes before any change
// to the slot, so on ENOBUFS the old buffer is still there and still mapped, and gsip_rxintr
// relies on that to reuse it. On success the old mbuf is not freed: the caller must already hold
// it.
int
sipcom_add_rxbuf(struct sipcom_softc *sc, int idx)
{
	struct sip_rxsoft *rxs = &sc->sc_rxsoft[idx];
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
		m_freem(m);
		return ENOBUFS;
	}
	if (sc->sc_gigabit)
		m->m_len = (int)sc->sc_parm->p_rxbuflen;
	// A slot that has no buffer yet also has no loaded map, as when the ring is first filled.
	if (rxs->rxs_mbuf != nullptr)
		bus_dmamap_unload(sc->sc_dmat, rxs->rxs_dmamap);
	rxs->rxs_mbuf = m;
	// There is no way back from a failed load: the old mapping is already gone and the slot would
	// be left without a usable address, hence the panic.
	if (int error = bus_dmamap_load(sc->sc_dmat, rxs->rxs_dmamap, (char *)m->m_ext.ext_buf,
	    m->m_ext.ext_size, nullptr, BUS_DMA_NOWAIT); error != 0) {
		printf("%s: can't load rx DMA map %d, error = %d\n", device_xname(sc->sc_dev), idx,
		    error);
		panic("%s", "sipcom_add_rxbuf");
	}
	bus_dmamap_sync(sc->sc_dmat, rxs->rxs_dmamap, 0, rxs->rxs_dmamap->dm_mapsize,
	    BUS_DMASYNC_PREREAD);
	init_rxdesc(sc, idx);
	return 0;
}

// Empties the receive ring. Slots without a buffer are skipped, so it also works on a ring that
// sipcom_init could fill only in part.
void
sipcom_rxdrain(struct sipcom_softc *sc)
{
	for (int i = 0; i <= sc->sc_nrxdesc_mask; i++) {
		struct sip_rxsoft *rxs = &sc->sc_rxsoft[i];
		if (rxs->rxs_mbuf == nullptr)
			continue;
		bus_dmamap_unload(sc->sc_dmat, rxs->rxs_dmamap);
		m_freem(rxs->rxs_mbuf);
		rxs->rxs_mbuf = nullptr;
	}
}

// Brings the chip up from any state. It is also the recovery path for the interrupt handler and
// the watchdog, so it stops a running device first and rebuilds the rings and registers.
// sc_tx_drain_thresh is deliberately not reset, so a raised threshold survives.
int
sipcom_init(struct ifnet *ifp)
{
	struct sipcom_softc *sc = (struct sipcom_softc *)ifp->if_softc;
	const struct sip_parm *p = sc->sc_parm;
	struct ethercom *ec = &sc->sc_ethercom;

	if (device_is_active(sc->sc_dev))
		sipcom_stop(ifp, 0);
	else if (!pmf_device_resume(sc->sc_dev, PMF_Q_SELF) || !device_is_active(sc->sc_dev))
		return 0;
	if (!sipcom_reset(sc))
		return EBUSY;
	if (sc->sc_variant == &sipcom_variant_dp83815) {
		// These registers are written with the page select at 1. It must return to 0 before the
		// rest of the setup goes on.
		sip_write(sc, SIP_NS_PGSEL, 1);
		sip_write(sc, 0xe4, 0x189c);
		sip_write(sc, 0xfc, 0);
		sip_write(sc, 0xf4, 0x5040);
		sip_write(sc, 0xf8, 0x8c);
		sip_write(sc, SIP_NS_PGSEL, 0);
	}

	// Zeroing clears CMDSTS_OWN everywhere, so the chip finds nothing to send. The links are
	// written only here, the last one pointing back to the first; sipcom_start fills in the other
	// fields and leaves them alone.
	memset(sc->sc_txdescs, 0, (size_t)sc->sc_ntxdesc * sizeof(struct sip_desc));
	for (int i = 0; i < sc->sc_ntxdesc; i++)
		sc->sc_txdescs[i].sipd_link = (uint32_t)cdtxaddr(sc, txnext(sc, i));
	sync_txdescs(sc, 0, sc->sc_ntxdesc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	sc->sc_txfree = sc->sc_ntxdesc;
	sc->sc_txnext = 0;
	sc->sc_txwin = 0;
	SIMPLEQ_INIT(&sc->sc_txfreeq);
	SIMPLEQ_INIT(&sc->sc_txdirtyq);
	// Every job record goes to the free queue. Setting txs_mbuf to null releases nothing, so
	// outstanding packets must have been freed before, as sipcom_stop does.
	for (auto &txs : sc->sc_txsoft) {
		txs.txs_mbuf = nullptr;
		SIMPLEQ_INSERT_TAIL(&sc->sc_txfreeq, &txs, txs_q);
	}

	for (int i = 0; i <= sc->sc_nrxdesc_mask; i++) {
		// Buffers left from an earlier run are still mapped, so only their descriptors are
		// rewritten. Just the empty slots need an allocation.
		if (sc->sc_rxsoft[i].rxs_mbuf != nullptr) {
			init_rxdesc(sc, i);
			continue;
		}
		if (int error = sipcom_add_rxbuf(sc, i); error != 0) {
			printf("%s: unable to allocate or map rx buffer %d, error = %d\n",
			    device_xname(sc->sc_dev), i, error);
			// A partly filled ring is not run: the buffers obtained so far are given back and the
			// interface stays down.
			sipcom_rxdrain(sc);
			printf("%s: interface not running\n", device_xname(sc->sc_dev));
			return error;
		}
	}
	sc->sc_rxptr = 0;
	sc->sc_rxhead = sc->sc_rxtail = nullptr;
	sc->sc_rxdiscard = 0;
	sc->sc_rxlen = 0;

	sip_write(sc, SIP_CFG, sc->sc_cfg);

	// Certain revisions of product 0x0900 get the smaller DMA bursts, and only when CFG_EDB_MASTER
	// is set as well.
	const bool reduced = sc->sc_model->sip_product == 0x0900 &&
	    (sc->sc_rev == 3 || sc->sc_rev == 0x90 || sc->sc_rev == 0x91) &&
	    (sc->sc_cfg & CFG_EDB_MASTER);
	// The drain threshold sits in the low bits and is only masked, while the fill threshold is
	// shifted to the lowest bit of its mask. With a mask of 0x3f00 the shift is 8, and a threshold
	// of 4 becomes 0x400.
	sc->sc_txcfg = (reduced ? p->p_tx_dma_burst_reduced : p->p_tx_dma_burst) |
	    (sc->sc_tx_drain_thresh & p->p_tx_drain_mask) | TXCFG_ATP |
	    (sc->sc_tx_fill_thresh << __builtin_ctz(p->p_tx_fill_mask) & p->p_tx_fill_mask);
	sip_write(sc, (int)p->p_txcfg, sc->sc_txcfg);
	// Zero stands for a threshold not chosen yet. The default of 31 goes into the register one bit
	// up, as 62.
	if (sc->sc_rx_drain_thresh == 0)
		sc->sc_rx_drain_thresh = 31;
	sc->sc_rxcfg = (reduced ? p->p_rx_dma_burst_reduced : p->p_rx_dma_burst) |
	    sc->sc_rx_drain_thresh << 1;
	// Frames beyond the standard length are accepted only when they are expected: a larger MTU on
	// the gigabit chip, or room for a VLAN tag.
	if ((sc->sc_gigabit && ifp->if_mtu > ETHERMTU) || (ec->ec_capenable & ETHERCAP_VLAN_MTU))
		sc->sc_rxcfg |= RXCFG_ALP;
	// This has to come before the VRCR and VTCR writes below, which derive their checksum bits
	// from if_capenable. Clearing the csum flags as well keeps the stack from asking for offload.
	if (sc->sc_gigabit && ifp->if_mtu > 8109 && (ifp->if_capenable & SIP_CSUM_CAPS)) {
		printf("%s: Checksum offloading does not work if MTU > 8109 - disabled.\n",
		    device_xname(sc->sc_dev));
		ifp->if_capenable &= ~(uint64_t)SIP_CSUM_CAPS;
		ifp->if_csum_flags_tx = 0;
		ifp->if_csum_flags_rx = 0;
	}
	sip_write(sc, (int)p->p_rxcfg, sc->sc_rxcfg);
	if (sc->sc_gigabit) {
		const bool vlans = ec->ec_nvlans != 0;
		sip_write(sc, SIP_VRCR, ((ifp->if_capenable & SIP_RXCSUM_CAPS) ? 0x10u : 0u) |
		    (vlans ? 0x3u : 0u));
		sip_write(sc, SIP_VTCR, ((ifp->if_capenable & SIP_TXCSUM_CAPS) ? 0x8u : 0u) |
		    (vlans ? 0x2u : 0u));
		if (vlans)
			sip_write(sc, SIP_VDR, 0x81);
	}
	// The chip starts at the same descriptors as the software indexes, both of them 0 at this
	// point. The two sides must agree or they would wait on different slots.
	sip_write(sc, SIP_TXDP, (uint32_t)cdtxaddr(sc, sc->sc_txnext));
	sip_write(sc, SIP_RXDP, (uint32_t)cdrxaddr(sc, sc->sc_rxptr));

	// sc_imr is kept because sipcom_intr compares the status with it to tell whether an interrupt
	// is its own.
	sc->sc_imr = ISR_BASE | p->p_dperr | p->p_sserr | p->p_rmabt | p->p_rtabt;
	sip_write(sc, SIP_IMR, sc->sc_imr);

	(*sc->sc_variant->sipv_set_filter)(sc);
	sc->sc_pause_val = 0x03b8ffff;
	// On failure the function leaves before interrupts, receiver and transmitter are enabled, and
	// before IFF_RUNNING is set.
	if (int error = ether_mediachange(ifp); error != 0) {
		printf("%s: interface not running\n", device_xname(sc->sc_dev));
		return error;
	}
	if (sc->sc_gigabit)
		sip_write(sc, SIP_ENPHY, 1);
	sip_write(sc, SIP_IER, 1);
	sip_write(sc, SIP_CR, CR_RXE | CR_TXE);
	callout_schedule(&sc->sc_tick_ch, hz);

	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	// Records the settings this run was programmed with, so that a later change can be told from
	// them.
	sc->sc_if_flags = ifp->if_flags;
	sc->sc_prev_ec_capenable = ec->ec_capenable;
	sc->sc_prev_capenable = ifp->if_capenable;
	sc->sc_prev_vlans = ec->ec_nvlans != 0;
	return 0;
}

// Moves packets from the send queue to the ring. A packet is only peeked at first and is dequeued
// once it is mapped and known to fit, so leaving the loop early keeps it at the head of the queue
// for the next call.
void
sipcom_start(struct ifnet *ifp)
{
	struct sipcom_softc *sc = (struct sipcom_softc *)ifp->if_softc;
	if (!sc->sc_gigabit && sc->sc_paused) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	// Remembered so that the end of the function can tell whether anything was queued at all.
	const int ofree = sc->sc_txfree;
	struct sip_txsoft *txs;
	struct mbuf *m0;
	// The job record is fetched before the queue is looked at, so a null txs after the loop means
	// that the records ran out, not the packets.
	while ((txs = SIMPLEQ_FIRST(&sc->sc_txfreeq)) != nullptr &&
	    (m0 = ifp->if_snd.ifq_head) != nullptr) {
		bus_dmamap_t dmamap = txs->txs_dmamap;
		struct mbuf *m = nullptr;
		int error = bus_dmamap_load_mbuf(sc->sc_dmat, dmamap, m0, BUS_DMA_NOWAIT);
		// The gigabit chip gets no copy: a packet with too many segments can never be mapped and
		// is dropped, while other errors leave it queued and end the loop.
		if (error != 0 && sc->sc_gigabit) {
			if (error == EFBIG) {
				printf("%s: Tx packet consumes too many DMA segments, dropping...\n",
				    device_xname(sc->sc_dev));
				(void)IF_DEQUEUE(&ifp->if_snd);
				m_freem(m0);
				continue;
			}
			break;
		}
		if (error != 0) {
			// Too many pieces for the map: one contiguous copy.
			m = m_gethdr(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				printf("%s: unable to allocate Tx mbuf\n", device_xname(sc->sc_dev));
				break;
			}
			// A header mbuf holds up to MHLEN bytes; anything longer needs a cluster.
			if (m0->m_pkthdr.len > MHLEN &&
			    (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT))) {
				printf("%s: unable to allocate Tx cluster\n", device_xname(sc->sc_dev));
				m_freem(m);
				break;
			}
			m_copydata(m0, 0, m0->m_pkthdr.len, mtod(m, void *));
			m->m_pkthdr.len = m->m_len = m0->m_pkthdr.len;
			if ((error = bus_dmamap_load_mbuf(sc->sc_dmat, dmamap, m,
			    BUS_DMA_NOWAIT)) != 0) {
				printf("%s: unable to load Tx buffer, error = %d\n",
				    device_xname(sc->sc_dev), error);
				m_freem(m);
				break;
			}
		}
		// One descriptor always stays free: a full ring would read as
		// empty to the chip.
		if (dmamap->dm_nsegs >= sc->sc_txfree) {
			// With 3 descriptors free, a packet of 3 segments waits and one of 2 goes out. The map
			// and any copy are released, but the original is still queued.
			ifp->if_flags |= IFF_OACTIVE;
			bus_dmamap_unload(sc->sc_dmat, dmamap);
			if (m != nullptr)
				m_freem(m);
			break;
		}
		(void)IF_DEQUEUE(&ifp->if_snd);
		// The map now refers to the copy, so the job must own the copy and the original can go.
		if (m != nullptr) {
			m_freem(m0);
			m0 = m;
		}
		bus_dmamap_sync(sc->sc_dmat, dmamap, 0, dmamap->dm_mapsize, BUS_DMASYNC_PREWRITE);

		int nexttx = sc->sc_txnext, lasttx = nexttx;
		// The first descriptor is filled without CMDSTS_OWN, the others with it. In a ring of 64,
		// a packet of 3 segments at 62 takes 62, 63 and 0, leaving lasttx at 0 and nexttx at 1.
		for (int seg = 0; seg < dmamap->dm_nsegs; seg++, nexttx = txnext(sc, nexttx)) {
			struct sip_desc *d = &sc->sc_txdescs[nexttx];
			*sip_bufptr(sc, d) = (uint32_t)dmamap->dm_segs[seg].ds_addr;
			*sip_cmdsts(sc, d) = (seg != 0 ? (uint32_t)CMDSTS_OWN : 0u) | CMDSTS_MORE |
			    (uint32_t)dmamap->dm_segs[seg].ds_len;
			d->sipd_extsts = 0;
			lasttx = nexttx;
		}
		*sip_cmdsts(sc, &sc->sc_txdescs[lasttx]) &= ~CMDSTS_MORE;
		// The window counts packets, not descriptors, and the request goes on the packet's last
		// descriptor.
		if (++sc->sc_txwin >= SIP_TXWIN) {
			*sip_cmdsts(sc, &sc->sc_txdescs[lasttx]) |= CMDSTS_INTR;
			sc->sc_txwin = 0;
		}
		// The VLAN tag goes on the last descriptor and the checksum requests on the first. For a
		// packet of one segment these are the same one, so bits are added with |= and not
		// assigned. The tag is byte-swapped: 5 is stored as 0x0500.
		if (sc->sc_gigabit) {
			if (sc->sc_ethercom.ec_nvlans != 0)
				if (struct m_tag *mt = m_tag_find(m0, PACKET_TAG_VLAN, nullptr))
					sc->sc_txdescs[lasttx].sipd_extsts |= EXTSTS_VPKT |
					    __builtin_bswap16((uint16_t)(*(u_int *)(mt + 1) & 0xfff));
			const uint32_t csum = m0->m_pkthdr.csum_flags;
			uint32_t ext = 0;
			if (csum & M_CSUM_IPv4)
				ext |= EXTSTS_IPPKT;
			if (csum & M_CSUM_TCPv4)
				ext |= EXTSTS_TCPPKT;
			else if (csum & M_CSUM_UDPv4)
				ext |= EXTSTS_UDPPKT;
			sc->sc_txdescs[sc->sc_txnext].sipd_extsts |= ext;
		}
		// The whole run is made visible to the chip while its first descriptor is still unowned.
		// Only then is that one handed over and synced by itself, so the chip cannot start on a
		// half-written chain. This order must be kept.
		sync_txdescs(sc, sc->sc_txnext, dmamap->dm_nsegs,
		    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		*sip_cmdsts(sc, &sc->sc_txdescs[sc->sc_txnext]) |= CMDSTS_OWN;
		sync_txdescs(sc, sc->sc_txnext, 1, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);

		// The record holds what sipcom_txintr needs later: the mbuf to free, the range to sync and
		// the descriptor that carries the final status.
		txs->txs_mbuf = m0;
		txs->txs_firstdesc = sc->sc_txnext;
		txs->txs_lastdesc = lasttx;
		sc->sc_txfree -= dmamap->dm_nsegs;
		sc->sc_txnext = nexttx;
		SIMPLEQ_REMOVE_HEAD(&sc->sc_txfreeq, txs_q);
		SIMPLEQ_INSERT_TAIL(&sc->sc_txdirtyq, txs, txs_q);
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
	}
	if (txs == nullptr || sc->sc_txfree == 0)
		ifp->if_flags |= IFF_OACTIVE;
	// The transmitter is kicked and the watchdog armed only if this call used up descriptors.
	if (sc->sc_txfree != ofree) {
		sip_write(sc, SIP_CR, CR_TXE);
		ifp->if_timer = sc->sc_gigabit ? 10 : 5;
	}
}

// Reclaims finished jobs in the order they were queued and stops at the first whose last
// descriptor still belongs to the chip.
void
sipcom_txintr(struct sipcom_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// While the link partner has paused us, the flag must stay set, or the pause would end as soon
	// as a packet completes.
	if (!sc->sc_paused)
		ifp->if_flags &= ~IFF_OACTIVE;
	struct sip_txsoft *txs;
	while ((txs = SIMPLEQ_FIRST(&sc->sc_txdirtyq)) != nullptr) {
		const int n = txs->txs_dmamap->dm_nsegs;
		sync_txdescs(sc, txs->txs_firstdesc, n, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		const uint32_t cmdsts = *sip_cmdsts(sc, &sc->sc_txdescs[txs->txs_lastdesc]);
		if (cmdsts & CMDSTS_OWN)
			break;
		SIMPLEQ_REMOVE_HEAD(&sc->sc_txdirtyq, txs_q);
		sc->sc_txfree += n;
		bus_dmamap_sync(sc->sc_dmat, txs->txs_dmamap, 0, txs->txs_dmamap->dm_mapsize,
		    BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(sc->sc_dmat, txs->txs_dmamap);
		m_freem(txs->txs_mbuf);
		txs->txs_mbuf = nullptr;
		SIMPLEQ_INSERT_TAIL(&sc->sc_txfreeq, txs, txs_q);
		if (!(cmdsts & CMDSTS_TX_ERRS)) {
			ifp->if_opackets++;
			// A successful send reports its collisions in bits 16 to 19: a status with 0x00030000
			// set there adds 3.
			ifp->if_collisions += cmdsts >> 16 & 0xf;
			continue;
		}
		ifp->if_oerrors++;
		// Excessive collisions mean that Ethernet's limit of 16 attempts was used up, so all 16
		// are counted.
		if (cmdsts & CMDSTS_TX_EC)
			ifp->if_collisions += 16;
		if (debugging(ifp)) {
			if (cmdsts & CMDSTS_TX_ED)
				printf("%s: excessive deferral\n", device_xname(sc->sc_dev));
			if (cmdsts & CMDSTS_TX_EC)
				printf("%s: excessive collisions\n", device_xname(sc->sc_dev));
		}
	}
	// The watchdog stays armed as long as a job is outstanding. With none left it is switched off
	// and the interrupt window starts over.
	if (SIMPLEQ_FIRST(&sc->sc_txdirtyq) == nullptr) {
		ifp->if_timer = 0;
		sc->sc_txwin = 0;
	}
}

// Copies each frame into a new mbuf, so ring buffers never leave their slots and a failed
// allocation costs only that frame. The walk ends at the first descriptor the chip has not filled.
void
sip_rxintr(struct sipcom_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	int i;
	for (i = sc->sc_rxptr;; i = (i + 1) & sc->sc_nrxdesc_mask) {
		struct sip_rxsoft *rxs = &sc->sc_rxsoft[i];
		sync_rxdesc(sc, i, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		const uint32_t cmdsts = *sip_cmdsts(sc, &sc->sc_rxdescs[i]);
		if (!(cmdsts & CMDSTS_OWN))
			break;
		if (cmdsts & CMDSTS_RX_COL)
			ifp->if_collisions++;
		const uint32_t count = cmdsts & sc->sc_parm->p_rxlen_mask;
		// On this path and the next the buffer was not synced for reading, so rewriting the
		// descriptor is enough to reuse it.
		if (rx_error(sc, cmdsts)) {
			init_rxdesc(sc, i);
			continue;
		}
		// A count that cannot hold the check sequence, or more than the
		// buffer, is a frame the chip mangled.
		if (count < ETHER_CRC_LEN || count > sc->sc_parm->p_rxbuflen) {
			ifp->if_ierrors++;
			init_rxdesc(sc, i);
			continue;
		}
		bus_dmamap_sync(sc->sc_dmat, rxs->rxs_dmamap, 0, rxs->rxs_dmamap->dm_mapsize,
		    BUS_DMASYNC_POSTREAD);
		// The count includes the check sequence: 64 received bytes give a length of 60.
		const int len = (int)count - ETHER_CRC_LEN;
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m != nullptr && len > SIP_RXCOPY &&
		    (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT))) {
			m_freem(m);
			m = nullptr;
		}
		if (m == nullptr) {
			ifp->if_ierrors++;
			init_rxdesc(sc, i);
			bus_dmamap_sync(sc->sc_dmat, rxs->rxs_dmamap, 0, rxs->rxs_dmamap->dm_mapsize,
			    BUS_DMASYNC_PREREAD);
			continue;
		}
		// Two bytes in, the IP header after the Ethernet header is aligned.
		m->m_data = (char *)m->m_data + 2;
		// The copy has to be complete before init_rxdesc, which lets the chip write to this buffer
		// again.
		memcpy(mtod(m, void *), mtod(rxs->rxs_mbuf, void *), (size_t)len);
		init_rxdesc(sc, i);
		bus_dmamap_sync(sc->sc_dmat, rxs->rxs_dmamap, 0, rxs->rxs_dmamap->dm_mapsize,
		    BUS_DMASYNC_PREREAD);
		m->m_pkthdr.len = m->m_len = len;
		rx_deliver(sc, m);
	}
	sc->sc_rxptr = i;
}

// Passes the ring buffers themselves up the stack and replaces each with a new one. A frame may
// span several descriptors, and its pieces may arrive over several interrupts, so the chain is
// kept in the softc between calls.
void
gsip_rxintr(struct sipcom_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	int i;
	for (i = sc->sc_rxptr;; i = (i + 1) & sc->sc_nrxdesc_mask) {
		struct sip_rxsoft *rxs = &sc->sc_rxsoft[i];
		sync_rxdesc(sc, i, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		struct sip_desc *d = &sc->sc_rxdescs[i];
		const uint32_t cmdsts = *sip_cmdsts(sc, d);
		const uint32_t extsts = d->sipd_extsts;
		if (!(cmdsts & CMDSTS_OWN))
			break;
		// The rest of a dropped frame is skipped up to and including the piece without
		// CMDSTS_MORE; the descriptor after that starts a new frame.
		if (sc->sc_rxdiscard) {
			init_rxdesc(sc, i);
			if (!(cmdsts & CMDSTS_MORE))
				sc->sc_rxdiscard = 0;
			continue;
		}
		// A count above the buffer is a frame the chip mangled: the
		// whole chain goes, counted once, its buffers left in place.
		const uint32_t count = cmdsts & sc->sc_parm->p_rxlen_mask;
		if (count > sc->sc_parm->p_rxbuflen) {
			ifp->if_ierrors++;
			init_rxdesc(sc, i);
			if (cmdsts & CMDSTS_MORE)
				sc->sc_rxdiscard = 1;
			gsip_chain_free(sc);
			continue;
		}
		bus_dmamap_sync(sc->sc_dmat, rxs->rxs_dmamap, 0, rxs->rxs_dmamap->dm_mapsize,
		    BUS_DMASYNC_POSTREAD);
		// Taken before sipcom_add_rxbuf overwrites the slot. If that call fails, the slot still
		// owns this buffer and it is recycled, not freed.
		struct mbuf *m = rxs->rxs_mbuf;
		if (sipcom_add_rxbuf(sc, i) != 0) {
			ifp->if_ierrors++;
			bus_dmamap_sync(sc->sc_dmat, rxs->rxs_dmamap, 0, rxs->rxs_dmamap->dm_mapsize,
			    BUS_DMASYNC_PREREAD);
			init_rxdesc(sc, i);
			if (cmdsts & CMDSTS_MORE)
				sc->sc_rxdiscard = 1;
			gsip_chain_free(sc);
			continue;
		}
		m->m_len = (int)count;
		m->m_next = nullptr;
		struct mbuf *prev = sc->sc_rxtail;
		if (prev == nullptr) {
			sc->sc_rxhead = m;
		} else {
			// Only the first mbuf of a chain may carry the packet header.
			m->m_flags &= ~M_PKTHDR;
			prev->m_next = m;
		}
		sc->sc_rxtail = m;
		if (cmdsts & CMDSTS_MORE) {
			// sc_rxlen adds up the buffers before the last one; the last is accounted for below.
			sc->sc_rxlen += m->m_len;
			continue;
		}
		// The last buffer: the check sequence comes off, across the
		// last two buffers when this one holds less of it than 4 bytes.
		int len;
		if (m->m_len >= ETHER_CRC_LEN || prev == nullptr) {
			m->m_len = m->m_len >= ETHER_CRC_LEN ? m->m_len - ETHER_CRC_LEN : 0;
			len = sc->sc_rxlen + m->m_len;
		} else {
			// Say the earlier buffers hold 2000 bytes and the last one 1. Then rest is 3, the
			// previous buffer loses 3 bytes, the last is freed, and len is 2000 - 3 = 1997, which
			// is 2001 less 4.
			const int rest = ETHER_CRC_LEN - m->m_len;
			prev->m_len = prev->m_len >= rest ? prev->m_len - rest : 0;
			prev->m_next = nullptr;
			m_freem(m);
			len = sc->sc_rxlen - rest;
		}
		m = sc->sc_rxhead;
		// The chain is detached before the checks that follow, so whichever way they leave, the
		// next frame starts from an empty state.
		sc->sc_rxhead = sc->sc_rxtail = nullptr;
		sc->sc_rxlen = 0;
		if (rx_error(sc, cmdsts) || len < 0) {
			m_freem(m);
			continue;
		}
		if (gsip_copy_small && len <= SIP_RXCOPY) {
			struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
			if (n == nullptr) {
				ifp->if_ierrors++;
				m_freem(m);
				continue;
			}
			n->m_data = (char *)n->m_data + 2;
			m_copydata(m, 0, len, mtod(n, void *));
			n->m_len = len;
			m_freem(m);
			m = n;
		} else {
			// Only the first buffer is moved, since the headers are there. Source and destination
			// overlap, hence memmove.
			memmove((char *)m->m_data + 2, m->m_data, (size_t)m->m_len);
			m->m_data = (char *)m->m_data + 2;
		}
		m->m_pkthdr.len = len;
		if (extsts & EXTSTS_VPKT) {
			struct m_tag *mt = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
			if (mt == nullptr) {
				ifp->if_ierrors++;
				printf("%s: unable to allocate VLAN tag\n", ifp->if_xname);
				m_freem(m);
				continue;
			}
			*(u_int *)(mt + 1) = __builtin_bswap16((uint16_t)(extsts & EXTSTS_VTCI));
			m_tag_prepend(m, mt);
		}
		// The protocol flag says that the chip checked the sum; a BAD flag is added only if the
		// check failed.
		if (extsts & EXTSTS_IPPKT) {
			m->m_pkthdr.csum_flags |= M_CSUM_IPv4;
			if (extsts & EXTSTS_IPERR)
				m->m_pkthdr.csum_flags |= M_CSUM_IPv4_BAD;
		}
		if (extsts & EXTSTS_TCPPKT) {
			m->m_pkthdr.csum_flags |= M_CSUM_TCPv4;
			if (extsts & EXTSTS_TCPERR)
				m->m_pkthdr.csum_flags |= M_CSUM_TCP_UDP_BAD;
		} else if (extsts & EXTSTS_UDPPKT) {
			m->m_pkthdr.csum_flags |= M_CSUM_UDPv4;
			if (extsts & EXTSTS_UDPERR)
				m->m_pkthdr.csum_flags |= M_CSUM_TCP_UDP_BAD;
		}
		rx_deliver(sc, m);
	}
	sc->sc_rxptr = i;
}

// Serves causes until none of those enabled in sc_imr is pending, with the chip's interrupt held
// off meanwhile. The return value is 0 if no such cause was found, which matters on a shared line.
int
sipcom_intr(void *arg)
{
	struct sipcom_softc *sc = (struct sipcom_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	const struct sip_parm *p = sc->sc_parm;
	if (!device_is_active(sc->sc_dev))
		return 0;
	sip_write(sc, SIP_IER, 0);
	int handled = 0;
	for (;;) {
		const uint32_t isr = sip_read(sc, SIP_ISR);
		if ((isr & sc->sc_imr) == 0)
			break;
		rnd_add_uint32(&sc->sc_rnd, isr);
		handled = 1;
		// The interrupt is claimed, but the rings are left alone while the interface is down.
		if (!(ifp->if_flags & IFF_RUNNING))
			break;
		if (isr & (ISR_RXORN | ISR_RXSOVR | ISR_RXOK)) {
			(*sc->sc_rxintr)(sc);
			if (isr & ISR_RXSOVR)
				printf("%s: receive FIFO overrun\n", device_xname(sc->sc_dev));
			if (isr & ISR_RXORN) {
				printf("%s: receive ring overrun\n", device_xname(sc->sc_dev));
				// The receive routine has just moved sc_rxptr to the next slot to be filled, so
				// the chip is pointed there before the receiver is enabled again.
				sip_write(sc, SIP_RXDP, (uint32_t)cdrxaddr(sc, sc->sc_rxptr));
				sip_write(sc, SIP_CR, CR_RXE);
			}
		}
		if (isr & (ISR_TXURN | ISR_TXIDLE | ISR_TXOK)) {
			sipcom_txintr(sc);
			if (isr & ISR_TXURN) {
				// Thresholds count units of 32 bytes. The limit is the largest value the field can
				// hold, the mask divided by its lowest bit: 0x3f gives 63.
				const uint32_t thresh = sc->sc_tx_drain_thresh + 1;
				const uint32_t fifo = sc->sc_gigabit ? 8192 : 2048;
				const uint32_t largest = p->p_tx_drain_mask /
				    (p->p_tx_drain_mask & -p->p_tx_drain_mask);
				printf("%s: transmit FIFO underrun", device_xname(sc->sc_dev));
				// Drain and fill thresholds must fit the FIFO together. With 2048 bytes and a fill
				// threshold of 16 (512 bytes), 48 is still accepted and 49 is not; then the chip
				// is restarted with the old value.
				if (thresh > largest ||
				    thresh * 32 > fifo - sc->sc_tx_fill_thresh * 32) {
					(void)sipcom_init(ifp);
					printf("\n");
				} else {
					printf("; increasing Tx drain threshold to %u bytes\n",
					    thresh * 32);
					// Stored before the restart, because sipcom_init builds the transmit
					// configuration from it.
					sc->sc_tx_drain_thresh = thresh;
					(void)sipcom_init(ifp);
				}
			}
		}
		if (sc->sc_imr & (ISR_PAUSE_ST | ISR_PAUSE_END)) {
			// If one status reports both the start and the end of a pause, the start wins.
			if (isr & ISR_PAUSE_ST) {
				sc->sc_paused = true;
				ifp->if_flags |= IFF_OACTIVE;
			} else if (isr & ISR_PAUSE_END) {
				sc->sc_paused = false;
				ifp->if_flags &= ~IFF_OACTIVE;
			}
		}
		if (isr & ISR_HIBERR) {
			// The bits are reached through member pointers because their positions come from the
			// chip's parameter table.
			static const struct {
				uint32_t sip_parm::*bit;
				const char *what;
			} errs[] = {
				{&sip_parm::p_dperr, "parity error"},
				{&sip_parm::p_sserr, "system error"},
				{&sip_parm::p_rmabt, "master abort"},
				{&sip_parm::p_rtabt, "target abort"},
			};
			bool any = false;
			for (const auto &e : errs)
				if (isr & p->*e.bit) {
					any = true;
					if (debugging(ifp))
						printf("%s: %s\n", device_xname(sc->sc_dev), e.what);
				}
			if (isr & ISR_RXSTSOVR) {
				any = true;
				if (debugging(ifp))
					printf("%s: %s\n", device_xname(sc->sc_dev),
					    "receive status FIFO overrun");
			}
			// However many causes were found, the chip is restarted once, after all of them have
			// been looked at.
			if (any)
				(void)sipcom_init(ifp);
		}
	}
	sip_write(sc, SIP_IER, 1);
	// Descriptors may have been freed above, so waiting packets get their chance here.
	sipcom_start(ifp);
	return handled;
}

void
sipcom_watchdog(struct ifnet *ifp)
{
	struct sipcom_softc *sc = (struct sipcom_softc *)ifp->if_softc;
	// Reclaim first: the packets may have gone out without an interrupt being seen. If every
	// descriptor is then free, no restart is needed.
	sipcom_txintr(sc);
	if (sc->sc_txfree == sc->sc_ntxdesc) {
		if (debugging(ifp))
			printf("%s: recovered from device timeout\n", device_xname(sc->sc_dev));
	} else {
		printf("%s: device timeout\n", device_xname(sc->sc_dev));
		ifp->if_oerrors++;
		(void)sipcom_init(ifp);
	}
	sipcom_start(ifp);
}

void
sipcom_tick(void *arg)
{
	struct sipcom_softc *sc = (struct sipcom_softc *)arg;
	// The PHY is polled with network interrupts blocked. The callout rearms itself each second
	// until sipcom_stop cancels it.
	const int s = splnet();
	mii_tick(&sc->sc_mii);
	splx(s);
	callout_schedule(&sc->sc_tick_ch, hz);
}

// Halts the chip and frees every outstanding transmit packet, sent or not. Receive buffers stay in
// their slots, where the next sipcom_init picks them up.
void
sipcom_stop(struct ifnet *ifp, int disable)
{
	struct sipcom_softc *sc = (struct sipcom_softc *)ifp->if_softc;
	callout_stop(&sc->sc_tick_ch);
	mii_down(&sc->sc_mii);
	// Registers are written only while the device is active; the software state below is cleaned
	// up in either case.
	if (device_is_active(sc->sc_dev)) {
		sip_write(sc, SIP_IER, 0);
		sip_write(sc, SIP_CR, CR_RXD | CR_TXD);
	}
	bool intr_seen = false;
	struct sip_txsoft *txs;
	while ((txs = SIMPLEQ_FIRST(&sc->sc_txdirtyq)) != nullptr) {
		const uint32_t last = *sip_cmdsts(sc, &sc->sc_txdescs[txs->txs_lastdesc]);
		if (last & CMDSTS_INTR)
			intr_seen = true;
		else if (debugging(ifp) && SIMPLEQ_NEXT(txs, txs_q) == nullptr)
			printf("%s: sip_stop: last descriptor does not have INTR bit set\n",
			    device_xname(sc->sc_dev));
		SIMPLEQ_REMOVE_HEAD(&sc->sc_txdirtyq, txs_q);
		// A job on the dirty queue must own an mbuf; one without it means the queues are corrupt.
		if (txs->txs_mbuf == nullptr) {
			printf("%s: dirty txsoft with no mbuf chain\n", device_xname(sc->sc_dev));
			panic("sip_stop");
		}
		bus_dmamap_unload(sc->sc_dmat, txs->txs_dmamap);
		m_freem(txs->txs_mbuf);
		txs->txs_mbuf = nullptr;
		SIMPLEQ_INSERT_TAIL(&sc->sc_txfreeq, txs, txs_q);
	}
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	ifp->if_timer = 0;
	// Suspending comes after the last register write of this function.
	if (disable)
		pmf_device_suspend(sc->sc_dev, PMF_Q_SELF);
	// The loop above does not return descriptors to sc_txfree, so the count still shows whether
	// packets were outstanding when the stop began. sipcom_init resets it.
	if (debugging(ifp) && !intr_seen && sc->sc_txfree != sc->sc_ntxdesc)
		printf("%s: sip_stop: no INTR bits set in dirty tx descriptors\n",
		    device_xname(sc->sc_dev));
}
