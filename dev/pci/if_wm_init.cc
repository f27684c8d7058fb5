// The Intel gigabit Ethernet driver's initialisation and stop, with the
// receive slots' buffers they give and take back.
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "sys/mbuf.h"
#include "sys/bus_dma.h"
#include "sys/endian.h"
#include "sys/syslog.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/pci/if_wmreg.h"
#include "dev/pci/if_wmvar.h"

namespace {

// Takes the controller through a full start and a stop. wm_init first calls wm_stop, resets the
// chip, programs both rings, fills the receive slots, then sets up flow control, checksum offload,
// interrupts, transmitter, media and receive filter, and marks the interface running last. Both
// rings share one DMA map: receive descriptors first, transmit descriptors RXDESC_BYTES behind
// them. Receive buffers outlive a plain stop, and wm_init allocates just for empty slots. Chips
// with WM_FLAG_NEWQUEUE get their receive descriptors near the end of wm_init instead of during
// the fill.
constexpr uint32_t RXDESC_BYTES = WM_NRXSLOTS * sizeof(struct wm_rxdesc);

bool
is_82542(int c)
{
	return c == WM_CHIP_82542_2_0 || c == WM_CHIP_82542_2_1;
}

// Taking segment 0 as the base of both rings relies on the map being one contiguous segment.
bus_addr_t
ring_bus_addr(struct wm_softc *sc)
{
	return sc->sc_ring_map->dm_segs[0].ds_addr;
}

bool
has_mng_control(int c)
{
	return c == WM_CHIP_82571 || c == WM_CHIP_82572 || c == WM_CHIP_82573 ||
	    c == WM_CHIP_82574 || c == WM_CHIP_82583 || c == WM_CHIP_80003 || wm_is_ich(c);
}

void
init_tx_ring(struct wm_softc *sc)
{
	const int c = sc->sc_chip;
	// The descriptors are cleared and synced before the ring registers are written, so the chip
	// can't fetch stale entries.
	memset(wm_txdescs(sc), 0, (size_t)sc->sc_txdesc_count * sizeof(struct wm_txdesc));
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ring_map, RXDESC_BYTES,
	    (bus_size_t)sc->sc_txdesc_count * sizeof(struct wm_txdesc), BUS_DMASYNC_PREWRITE);
	sc->sc_txdesc_free = sc->sc_txdesc_count;
	sc->sc_txdesc_next = 0;
	// The base is cut to 32 bits and its high register set to 0, so the ring memory has to lie
	// below 4 GB. The receive ring is under the same rule.
	const uint32_t base = (uint32_t)(ring_bus_addr(sc) + RXDESC_BYTES);
	const uint32_t len = (uint32_t)sc->sc_txdesc_count * (uint32_t)sizeof(struct wm_txdesc);
	if (!is_82542(c)) {
		CSR_WRITE(sc, WMREG_TDBAH, 0);
		CSR_WRITE(sc, WMREG_TDBAL, base);
		CSR_WRITE(sc, WMREG_TDLEN, len);
		CSR_WRITE(sc, WMREG_TDH, 0);
		CSR_WRITE(sc, WMREG_TIDV, 375);
		CSR_WRITE(sc, WMREG_TADV, 375);
		// On these chips TDT is left alone here; wm_init writes it once TCTL has turned the
		// transmitter on.
		if (sc->sc_flags & WM_FLAG_NEWQUEUE) {
			CSR_WRITE(sc, WMREG_TXDCTL, 0x02000000);
		} else {
			CSR_WRITE(sc, WMREG_TDT, 0);
			CSR_WRITE(sc, WMREG_TXDCTL, 0);
			CSR_WRITE(sc, WMREG_RXDCTL, 0x00010000);
		}
	} else {
		CSR_WRITE(sc, WMREG_OLD_TDBAH, 0);
		CSR_WRITE(sc, WMREG_OLD_TDBAL, base);
		CSR_WRITE(sc, WMREG_OLD_TDLEN, len);
		CSR_WRITE(sc, WMREG_OLD_TDH, 0);
		CSR_WRITE(sc, WMREG_OLD_TDT, 0);
		CSR_WRITE(sc, WMREG_OLD_TIDV, 128);
	}
	CSR_WRITE(sc, WMREG_TQSA_LO, 0);
	CSR_WRITE(sc, WMREG_TQSA_HI, 0);
	// The pointers are overwritten, not freed. wm_stop must have emptied the jobs before, or their
	// mbufs would leak.
	for (int i = 0; i < WM_NTXJOBS; i++)
		sc->sc_txjobs[i].txj_mbuf = nullptr;
	sc->sc_txjobs_free = sc->sc_txjob_count;
	sc->sc_txjob_next = sc->sc_txjob_dirty = 0;
}

// Has to run before the slots are filled: on the older queue layout it puts the tail at 0, and
// wm_init_rxdesc then moves it forward slot by slot.
void
init_rx_registers(struct wm_softc *sc)
{
	const uint32_t base = (uint32_t)ring_bus_addr(sc);
	if (!is_82542(sc->sc_chip)) {
		CSR_WRITE(sc, WMREG_RDBAH, 0);
		CSR_WRITE(sc, WMREG_RDBAL, base);
		CSR_WRITE(sc, WMREG_RDLEN, RXDESC_BYTES);
		if (sc->sc_flags & WM_FLAG_NEWQUEUE) {
			CSR_WRITE(sc, WMREG_EITR0, 450);
			CSR_WRITE(sc, WMREG_SRRCTL, 2);
			CSR_WRITE(sc, WMREG_RXDCTL, 0x02010810);
		} else {
			CSR_WRITE(sc, WMREG_RDH, 0);
			CSR_WRITE(sc, WMREG_RDT, 0);
			CSR_WRITE(sc, WMREG_RDTR, 0x80000000u | 375);
			CSR_WRITE(sc, WMREG_RADV, 375);
		}
		return;
	}
	CSR_WRITE(sc, WMREG_OLD_RDBAH0, 0);
	CSR_WRITE(sc, WMREG_OLD_RDBAL0, base);
	CSR_WRITE(sc, WMREG_OLD_RDLEN0, RXDESC_BYTES);
	CSR_WRITE(sc, WMREG_OLD_RDH0, 0);
	CSR_WRITE(sc, WMREG_OLD_RDT0, 0);
	CSR_WRITE(sc, WMREG_OLD_RDTR0, 0x80000000u | 28);
	static const uint32_t ring1[] = {WMREG_OLD_RDBAH1, WMREG_OLD_RDBAL1, WMREG_OLD_RDLEN1,
		WMREG_OLD_RDH1, WMREG_OLD_RDT1, WMREG_OLD_RDTR1};
	for (uint32_t r : ring1)
		CSR_WRITE(sc, r, 0);
}

// Passes the error through so that wm_init can log, save the flags and return in one statement.
// IFF_RUNNING is already off here, because wm_stop cleared it.
int
not_running(struct wm_softc *sc, int error)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	sc->sc_last_ifflags = ifp->if_flags;
	log(LOG_ERR, "%s: interface not running\n", device_xname(sc->sc_dev));
	return error;
}

} // namespace

// Hands slot idx to the chip. The slot must already hold a loaded mbuf. The tail write comes last,
// after the sync, because from then on the chip may use the descriptor.
void
wm_init_rxdesc(struct wm_softc *sc, int idx)
{
	struct wm_rxslot *rxs = &sc->sc_rxslots[idx];
	struct mbuf *m = rxs->rxs_mbuf;
	struct wm_rxdesc *d = wm_rxdescs(sc) + idx;
	// The high half is fixed at 0, so the buffers too need bus addresses below 4 GB. The same
	// offset goes into the bus address and into m_data, so chip and CPU agree on where a packet
	// starts.
	le32enc(&d->wrx_addr_lo, (uint32_t)(rxs->rxs_map->dm_segs[0].ds_addr + sc->sc_rx_offset));
	d->wrx_addr_hi = 0;
	d->wrx_len = d->wrx_cksum = d->wrx_special = 0;
	d->wrx_status = d->wrx_errors = 0;
	m->m_data = (char *)m->m_ext.ext_buf + sc->sc_rx_offset;
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ring_map, (bus_addr_t)idx * sizeof(*d), sizeof(*d),
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	CSR_WRITE(sc, sc->sc_rx_tail_reg, (uint32_t)idx);
}

// Gives slot idx a fresh cluster. On ENOBUFS the slot is untouched, and an old mbuf stays loaded
// and can be used again. On success an old mbuf is unloaded but not freed, so the caller must have
// taken it over beforehand.
int
wm_add_rxbuf(struct wm_softc *sc, int idx)
{
	struct wm_rxslot *rxs = &sc->sc_rxslots[idx];
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	(void)m_clget(m, M_DONTWAIT);
	if (!(m->m_flags & M_EXT)) {
		m_freem(m);
		return ENOBUFS;
	}
	if (rxs->rxs_mbuf != nullptr)
		bus_dmamap_unload(sc->sc_dmat, rxs->rxs_map);
	rxs->rxs_mbuf = m;
	m->m_len = m->m_pkthdr.len = (int)m->m_ext.ext_size;
	const int error = sc->sc_dmat->_dmamap_load_mbuf(sc->sc_dmat, rxs->rxs_map, m,
	    BUS_DMA_NOWAIT);
	// The old mapping is already gone at this point, so the slot has no buffer to fall back on.
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "unable to load rx DMA map %d, error = %d\n", idx, error);
		panic("wm_add_rxbuf");
	}
	bus_dmamap_sync(sc->sc_dmat, rxs->rxs_map, 0, rxs->rxs_map->dm_mapsize,
	    BUS_DMASYNC_PREREAD);
	// The 82575 family's descriptors wait until the receiver is on.
	if ((sc->sc_flags & WM_FLAG_NEWQUEUE) && !(sc->sc_rctl & RCTL_EN))
		return 0;
	wm_init_rxdesc(sc, idx);
	return 0;
}

// Leaves null pointers behind, which wm_init takes as its sign to allocate. The receiver must be
// off first, or the chip could still write into freed memory.
void
wm_rxdrain(struct wm_softc *sc)
{
	for (int i = 0; i < WM_NRXSLOTS; i++) {
		struct wm_rxslot *rxs = &sc->sc_rxslots[i];
		if (rxs->rxs_mbuf == nullptr)
			continue;
		bus_dmamap_unload(sc->sc_dmat, rxs->rxs_map);
		m_freem(rxs->rxs_mbuf);
		rxs->rxs_mbuf = nullptr;
	}
}

int
wm_init(struct ifnet *ifp)
{
	struct wm_softc *sc = (struct wm_softc *)ifp->if_softc;
	const int c = sc->sc_chip;
	// Two bytes of offset put the IP header, behind a 14-byte Ethernet header, on a 16-byte
	// boundary. They are given up when the frame would not fit: an MTU of 2028 makes 2046 and
	// keeps the offset, 2029 makes 2047 and loses it.
	sc->sc_rx_offset = ifp->if_mtu + 18 > 2046 ? 0 : 2;
	wm_stop(ifp, 0);
	// The counters are added to the interface totals before the reset, so their counts aren't lost
	// with it.
	ifp->if_collisions += CSR_READ(sc, WMREG_COLC);
	ifp->if_ierrors += CSR_READ(sc, WMREG_RXERRC);

	wm_reset(sc);
	if (has_mng_control(c) && wm_check_mng_mode(sc))
		wm_get_hw_control(sc);
	// The chip reset leaves the PHY as it was; a copper link starts from
	// a fresh PHY too.
	if (sc->sc_flags & WM_FLAG_HAS_MII)
		wm_gmii_reset(sc);
	if (c == WM_CHIP_PCH || c == WM_CHIP_PCH2)
		CSR_WRITE(sc, WMREG_CTRL_EXT, CSR_READ(sc, WMREG_CTRL_EXT) | CTRL_EXT_PHYPDEN);

	init_tx_ring(sc);
	init_rx_registers(sc);
	for (int i = 0; i < WM_NRXSLOTS; i++) {
		if (sc->sc_rxslots[i].rxs_mbuf == nullptr) {
			if (int error = wm_add_rxbuf(sc, i); error != 0) {
				log(LOG_ERR, "%s: unable to allocate or map rx buffer %d, error = %d\n",
				    device_xname(sc->sc_dev), i, error);
				wm_rxdrain(sc);
				return not_running(sc, error);
			}
		} else if (!(sc->sc_flags & WM_FLAG_NEWQUEUE)) {
			wm_init_rxdesc(sc, i);
		}
	}
	sc->sc_rx_next = 0;
	sc->sc_rx_discard = 0;
	sc->sc_rx_len = 0;
	sc->sc_rx_head = nullptr;
	sc->sc_rx_tail = nullptr;

	CSR_WRITE(sc, WMREG_VET, 0);
	// The VLAN filter table has 128 words of 32 bits, 4096 bits in all, one for each VLAN id.
	for (int i = 0; i < 128; i++)
		for (int k = 0; k < (c == WM_CHIP_I350 ? 10 : 1); k++)
			CSR_WRITE(sc, WMREG_VFTA + (uint32_t)i * 4, 0);
	if (!wm_is_ich(c)) {
		// Pause frames: 01:80:C2:00:00:01, type 0x8808.
		CSR_WRITE(sc, WMREG_FCAL, 0x00c28001);
		// The address is stored low byte first: 0x00c28001 holds 01 80 c2 00, and 0x0100 holds the
		// remaining 00 01.
		CSR_WRITE(sc, WMREG_FCAH, 0x0100);
		CSR_WRITE(sc, WMREG_FCT, 0x8808);
	}
	sc->sc_fcrtl = 0x4000;
	CSR_WRITE(sc, is_82542(c) ? WMREG_OLD_FCRTH : WMREG_FCRTH, 0x8000);
	CSR_WRITE(sc, is_82542(c) ? WMREG_OLD_FCRTL : WMREG_FCRTL, sc->sc_fcrtl);
	CSR_WRITE(sc, WMREG_FCTTV, c == WM_CHIP_80003 ? 0xffff : 0x600);

	if (sc->sc_ethercom.ec_nvlans != 0)
		sc->sc_ctrl |= CTRL_VME;
	else
		sc->sc_ctrl &= ~CTRL_VME;
	CSR_WRITE(sc, WMREG_CTRL, sc->sc_ctrl);

	if ((sc->sc_flags & WM_FLAG_HAS_MII) && (c == WM_CHIP_80003 || wm_is_ich(c))) {
		wm_kmrn_writereg(sc, 4, 0xffff);
		wm_kmrn_writereg(sc, 9, wm_kmrn_readreg(sc, 9) | 0x3f);
		if (c == WM_CHIP_80003) {
			CSR_WRITE(sc, WMREG_CTRL_EXT,
			    CSR_READ(sc, WMREG_CTRL_EXT) & ~CTRL_EXT_LINK_MODE_MASK);
			wm_kmrn_writereg(sc, 0, 0x0808);
			wm_kmrn_writereg(sc, 2, 0x0510);
		}
	}

	// Bits 8 to 10 are rebuilt from the enabled capabilities and the rest is kept. IPv4 alone
	// gives 0x100, TCP or UDP over IPv4 gives 0x300, and adding the IPv6 options makes 0x700.
	uint32_t rxcsum = CSR_READ(sc, WMREG_RXCSUM) & ~0x700u;
	const uint64_t en = ifp->if_capenable;
	if (en & IFCAP_CSUM_IPv4_Rx)
		rxcsum |= 0x100;
	if (en & (IFCAP_CSUM_TCPv4_Rx | IFCAP_CSUM_UDPv4_Rx))
		rxcsum |= 0x300;
	if (en & (IFCAP_CSUM_TCPv6_Rx | IFCAP_CSUM_UDPv6_Rx))
		rxcsum |= 0x600;
	CSR_WRITE(sc, WMREG_RXCSUM, rxcsum);

	sc->sc_tbi_rxcfg_count = sc->sc_tbi_rxcfg_base = 0;

	// IMS adds causes to the mask and doesn't drop those already there, so the mask is emptied
	// first.
	CSR_WRITE(sc, WMREG_IMC, 0xffffffff);
	sc->sc_intr_mask = ICR_TXDW | ICR_LSC | ICR_RXSEQ | ICR_RXDMT0 | ICR_RXO | ICR_RXT0;
	if (!(sc->sc_flags & WM_FLAG_HAS_MII))
		sc->sc_intr_mask |= ICR_RXCFG;
	CSR_WRITE(sc, WMREG_IMS, sc->sc_intr_mask);
	if (wm_is_ich(c))
		CSR_WRITE(sc, WMREG_KABGTXD, CSR_READ(sc, WMREG_KABGTXD) | 0x50000);
	CSR_WRITE(sc, WMREG_TIPG, sc->sc_tipg);
	// Tests with >= depend on the order of the WM_CHIP constants; a new chip has to be placed with
	// that in mind.
	if (c >= WM_CHIP_82543) {
		sc->sc_itr = 1500;
		CSR_WRITE(sc, WMREG_ITR, sc->sc_itr);
	}
	CSR_WRITE(sc, WMREG_VET, 0x8100);

	sc->sc_tctl = TCTL_EN | TCTL_PSP | 0xfu << TCTL_CT_SHIFT |
	    TX_COLLISION_DISTANCE_FDX << TCTL_COLD_SHIFT | TCTL_RTLC;
	if (c >= WM_CHIP_82571)
		sc->sc_tctl |= TCTL_MULR;
	CSR_WRITE(sc, WMREG_TCTL, sc->sc_tctl);
	if (sc->sc_flags & WM_FLAG_NEWQUEUE)
		CSR_WRITE(sc, WMREG_TDT, 0);
	if (c == WM_CHIP_80003)
		CSR_WRITE(sc, WMREG_TCTL_EXT,
		    (CSR_READ(sc, WMREG_TCTL_EXT) & ~(0x3ffu << 10)) | 0x40u << 10);

	// Copper parts have no media list until their PHYs attach.
	if (sc->sc_mii.mii_media.ifm_cur != nullptr) {
		if (int error = mii_ifmedia_change(&sc->sc_mii); error != 0)
			return not_running(sc, error);
	}
	wm_init_manageability(sc);

	// The value is built in sc_rctl before wm_set_filter runs; wm_init itself doesn't write RCTL.
	// With RCTL_EN set in the copy, later calls of wm_add_rxbuf fill descriptors at once on
	// NEWQUEUE chips too.
	sc->sc_rctl = RCTL_EN | RCTL_DPF;
	if (c == WM_CHIP_I350)
		sc->sc_rctl |= RCTL_SECRC;
	sc->sc_mchash_variant = 0;
	if ((sc->sc_ethercom.ec_capabilities & ETHERCAP_JUMBO_MTU) && ifp->if_mtu > ETHERMTU) {
		sc->sc_rctl |= RCTL_LPE;
		if (sc->sc_flags & WM_FLAG_NEWQUEUE)
			CSR_WRITE(sc, WMREG_RLPML, 9018);
	}
	wm_set_filter(sc);
	// Hands over the whole ring, kept and new buffers alike, since the fill loop left these
	// descriptors out.
	if (sc->sc_flags & WM_FLAG_NEWQUEUE)
		for (int i = 0; i < WM_NRXSLOTS; i++)
			wm_init_rxdesc(sc, i);

	callout_reset(&sc->sc_tick, hz, wm_tick, sc);
	// Set at the very end, so a start that failed above returns with IFF_RUNNING still clear.
	ifp->if_flags = (short)((ifp->if_flags | IFF_RUNNING) & ~IFF_OACTIVE);
	sc->sc_last_ifflags = ifp->if_flags;
	return 0;
}

// With disable 0 the receive buffers stay loaded for the next wm_init; otherwise they are freed as
// well.
void
wm_stop(struct ifnet *ifp, int disable)
{
	struct wm_softc *sc = (struct wm_softc *)ifp->if_softc;
	callout_stop(&sc->sc_tick);
	if (sc->sc_chip == WM_CHIP_82547)
		callout_stop(&sc->sc_fifo_ch);
	if (sc->sc_flags & WM_FLAG_HAS_MII)
		mii_down(&sc->sc_mii);
	CSR_WRITE(sc, WMREG_TCTL, 0);
	CSR_WRITE(sc, WMREG_RCTL, 0);
	// wm_add_rxbuf looks at this copy, not at the register, to decide whether NEWQUEUE descriptors
	// may be written.
	sc->sc_rctl &= ~RCTL_EN;
	CSR_WRITE(sc, WMREG_IMC, 0xffffffff);
	sc->sc_intr_mask = 0;
	// A null pointer marks an idle job, so calling wm_stop twice frees nothing twice.
	for (int i = 0; i < WM_NTXJOBS; i++) {
		struct wm_txjob *j = &sc->sc_txjobs[i];
		if (j->txj_mbuf == nullptr)
			continue;
		bus_dmamap_unload(sc->sc_dmat, j->txj_map);
		m_freem(j->txj_mbuf);
		j->txj_mbuf = nullptr;
	}
	ifp->if_flags = (short)(ifp->if_flags & ~(IFF_RUNNING | IFF_OACTIVE));
	ifp->if_timer = 0;
	if (disable)
		wm_rxdrain(sc);
}
