// The Intel gigabit Ethernet driver's receive pass and interrupt handler.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/mbuf.h"
#include "sys/bus_dma.h"
#include "sys/endian.h"
#include "sys/syslog.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/bpf.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

// Drains received frames from the descriptor ring and dispatches the interrupts that announce
// them. wm_intr reads the cause register until nothing of interest is left, running the receive,
// transmit and link handlers on each round. wm_rxintr walks on from sc_rx_next, swaps a fresh
// buffer into each slot and links the filled ones into a chain until a descriptor marks the end of
// the frame. That chain and the discard flag live in the softc, so a frame may span several
// passes. The index wrap needs WM_NRXSLOTS to be a power of two.
constexpr int RX_NEXT(int i) { return (i + 1) & (WM_NRXSLOTS - 1); }

// Forgets the chain without freeing it, for use once the mbufs belong to someone else;
// rx_chain_drop is the variant that frees.
void
rx_chain_reset(struct wm_softc *sc)
{
	sc->sc_rx_head = nullptr;
	sc->sc_rx_tail = nullptr;
	sc->sc_rx_len = 0;
}

void
rx_chain_drop(struct wm_softc *sc)
{
	if (sc->sc_rx_head != nullptr)
		m_freem(sc->sc_rx_head);
	rx_chain_reset(sc);
}

void
rx_sync_desc(struct wm_softc *sc, int i, int ops)
{
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ring_map, (bus_addr_t)i * sizeof(struct wm_rxdesc),
	    sizeof(struct wm_rxdesc), ops);
}

} // namespace

void
wm_rxintr(struct wm_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// What a buffer can hold past the alignment offset.
	const int room = MCLBYTES - sc->sc_rx_offset;
	int i;
	for (i = sc->sc_rx_next;; i = RX_NEXT(i)) {
		struct wm_rxslot *rxs = &sc->sc_rxslots[i];
		struct wm_rxdesc *d = wm_rxdescs(sc) + i;
		rx_sync_desc(sc, i, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		const uint8_t status = d->wrx_status, errors = d->wrx_errors;
		const uint16_t special = le16dec(&d->wrx_special);
		const int len = le16dec(&d->wrx_len);
		// Without DD the descriptor still belongs to the chip: hand the sync back and stop here,
		// so that the next pass resumes at this slot.
		if (!(status & WRX_ST_DD)) {
			rx_sync_desc(sc, i, BUS_DMASYNC_PREREAD);
			break;
		}
		// The rest of a frame that already lost a fragment: slots are re-armed with their old
		// buffers up to and including the one with EOP.
		if (sc->sc_rx_discard) {
			wm_init_rxdesc(sc, i);
			if (status & WRX_ST_EOP)
				sc->sc_rx_discard = 0;
			continue;
		}
		bus_dmamap_sync(sc->sc_dmat, rxs->rxs_map, 0, rxs->rxs_map->dm_mapsize,
		    BUS_DMASYNC_POSTREAD);
		// Fetched before wm_add_rxbuf below replaces the slot's buffer. That call comes last in
		// the test, so a bad length never costs an allocation.
		struct mbuf *m = rxs->rxs_mbuf;
		// A length past the buffer would describe memory beyond it: taken
		// as an empty fragment, like one of no length.
		if (len == 0 || len > room || wm_add_rxbuf(sc, i) != 0) {
			ifp->if_ierrors++;
			bus_dmamap_sync(sc->sc_dmat, rxs->rxs_map, 0, rxs->rxs_map->dm_mapsize,
			    BUS_DMASYNC_PREREAD);
			// The slot keeps its old buffer and goes back to the chip. Fragments gathered so far
			// are freed, and unless this was the last one the remainder must be skipped too.
			wm_init_rxdesc(sc, i);
			if (!(status & WRX_ST_EOP))
				sc->sc_rx_discard = 1;
			rx_chain_drop(sc);
			continue;
		}
		m->m_len = len;
		sc->sc_rx_len += len;
		m->m_next = nullptr;
		if (sc->sc_rx_tail != nullptr)
			sc->sc_rx_tail->m_next = m;
		else
			sc->sc_rx_head = m;
		sc->sc_rx_tail = m;
		if (!(status & WRX_ST_EOP))
			continue;

		m = sc->sc_rx_head;
		int total = sc->sc_rx_len;
		// The chain now belongs to m alone, so every exit below must free it or pass it up.
		rx_chain_reset(sc);
		if (sc->sc_chip != WM_CHIP_I350) {
			// No frame is shorter than its CRC; trimming across the chain
			// also serves a last buffer holding part of it.
			if (total < ETHER_CRC_LEN) {
				ifp->if_ierrors++;
				m_freem(m);
				continue;
			}
			// Set before m_adj, which trims from the tail and adjusts this length. If the last
			// buffer holds 2 bytes, the other 2 CRC bytes come off the one before it.
			m->m_pkthdr.len = total;
			m_adj(m, -ETHER_CRC_LEN);
			total -= ETHER_CRC_LEN;
		}
		// Carrier extension and receive data errors drop the frame without a message.
		if (errors & (WRX_ER_CE | WRX_ER_SE | WRX_ER_SEQ | WRX_ER_CXE | WRX_ER_RXE)) {
			const char *why = (errors & WRX_ER_SE) ? "symbol error"
			    : (errors & WRX_ER_SEQ) ? "receive sequence error"
			    : (errors & WRX_ER_CE) ? "CRC error" : nullptr;
			if (why != nullptr)
				log(LOG_WARNING, "%s: %s\n", device_xname(sc->sc_dev), why);
			m_freem(m);
			continue;
		}
		m->m_pkthdr.len = total;
		m->m_pkthdr.rcvif = ifp;
		if (status & WRX_ST_VP) {
			struct m_tag *tag = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
			if (tag == nullptr) {
				ifp->if_ierrors++;
				printf("%s: unable to allocate VLAN tag\n", ifp->if_xname);
				m_freem(m);
				continue;
			}
			*(u_int *)(tag + 1) = special;
			m_tag_prepend(m, tag);
		}
		// With IXSM set the chip's checksum results are to be ignored, and the stack verifies for
		// itself.
		if (!(status & WRX_ST_IXSM)) {
			if (status & WRX_ST_IPCS) {
				m->m_pkthdr.csum_flags |= M_CSUM_IPv4;
				if (errors & WRX_ER_IPE)
					m->m_pkthdr.csum_flags |= M_CSUM_IPv4_BAD;
			}
			if (status & WRX_ST_TCPCS) {
				// The status bit doesn't tell TCP from UDP or IPv4 from IPv6, so all four are
				// marked.
				m->m_pkthdr.csum_flags |= M_CSUM_TCPv4 | M_CSUM_UDPv4 | M_CSUM_TCPv6 |
				    M_CSUM_UDPv6;
				if (errors & WRX_ER_TCPE)
					m->m_pkthdr.csum_flags |= M_CSUM_TCP_UDP_BAD;
			}
		}
		ifp->if_ipackets++;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		ifp->if_input(ifp, m);
	}
	sc->sc_rx_next = i;
}

int
wm_intr(void *arg)
{
	struct wm_softc *sc = (struct wm_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	int handled = 0;
	for (;;) {
		// Reading ICR also acknowledges the causes, so each value must be handled in full before
		// the next read.
		const uint32_t icr = CSR_READ(sc, WMREG_ICR);
		// Leaving on the first round returns 0, which tells a shared interrupt line that the cause
		// lay elsewhere.
		if ((icr & sc->sc_intr_mask) == 0)
			break;
		handled = 1;
		rnd_add_uint32(&sc->sc_rnd_source, icr);
		wm_rxintr(sc);
		wm_txintr(sc);
		if (sc->sc_flags & WM_FLAG_HAS_MII)
			wm_gmii_linkintr(sc, icr);
		else if (icr & (ICR_LSC | ICR_RXCFG))
			wm_tbi_linkintr(sc, icr);
	}
	// The transmit reclaim may have freed descriptors, so packets held back for lack of room get
	// another try.
	if (handled && ifp->if_start != nullptr)
		ifp->if_start(ifp);
	return handled;
}
