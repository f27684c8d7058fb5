// The i8255x core: the control data shared with the chip, the transmit
// command ring the command unit runs parked on a suspended no-op, the
// receive frame list in the receive clusters, the configure, address and
// multicast commands, the interrupt handler and the once-a-second tick.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_dl.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/ic/i82557reg.h"
#include "dev/ic/i82557var.h"

// Runs an i8255x Ethernet interface between the network stack and command blocks, statistics and
// receive clusters reached by DMA. fxp_init resets the chip, loads its configuration and
// addresses, parks the command unit on a suspended no-op and raises a software interrupt that
// starts the receiver. After that, fxp_start appends packets and a new no-op behind the parked one
// and resumes the unit, while fxp_intr reaps finished transmits, passes frames up and restarts a
// stalled receiver. sc_txlast, sc_txdirty and sc_txpending describe the transmit ring, and the
// receive queue pairs each cluster with its DMA map. Base-level code that changes this state runs
// at splnet, and fxp_stop must precede any rebuilding of the rings.
int tx_threshold = 64;
// Nonzero makes fxp_rxintr copy frames that fit a header mbuf, so the cluster and its loaded map
// go straight back to the chip.
int fxp_copy_small = 0;

namespace {

// The configure command as the chip resets to it; fxp_init overrides the
// bytes it sets.
const uint8_t fxp_cb_config_template[32] = {
	0x16, 0x08, 0x00, 0x00, 0x00, 0x00, 0x32, 0x03,
	0x01, 0x00, 0x2E, 0x00, 0x60, 0x00, 0xF2, 0x48,
	0x00, 0x40, 0xF2, 0x80, 0x3F, 0x05, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Offsets are relative to fxp_control_data, which a single map covers, so each command block can
// be synced alone without touching its neighbours.
void
cd_sync(struct fxp_softc *sc, size_t off, size_t len, int ops)
{
	bus_dmamap_sync(sc->sc_dmat, sc->sc_dmamap, off, len, ops);
}

void
sync_txcb(struct fxp_softc *sc, int i, int ops)
{
	cd_sync(sc, FXP_CDOFF(fcd_txcbs) + (size_t)i * sizeof(struct fxp_cb_tx),
	    sizeof(struct fxp_cb_tx), ops);
}

// The RFA of a receive cluster, 2 bytes in so that the frame after it
// is aligned.
struct fxp_rfa *
mtorfa(struct mbuf *m)
{
	// The same 2 bytes are added to the bus address wherever the chip is given an RFA, in
	// rfa_queue and fxp_intr. All of these must change together.
	return (struct fxp_rfa *)((char *)m->m_ext.ext_buf + 2);
}

// Stores v low byte first: 0x12345678 becomes 78 56 34 12. Byte stores need no alignment, which
// matters because the RFA begins 2 bytes into its cluster.
void
put32(volatile uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

} // namespace

// The receive queue keeps each cluster's map beside it, in queue order.
namespace {

// Map i of the queue lives at (sc_rxqfirst + i) % FXP_NRFABUFS, so a new tail goes at index
// sc_rxq_len. The length must be below FXP_NRFABUFS on entry, or the head's map would be
// overwritten.
void
rxq_append(struct fxp_softc *sc, struct mbuf *m, bus_dmamap_t map)
{
	sc->sc_rxqmaps[(sc->sc_rxqfirst + sc->sc_rxq_len) % FXP_NRFABUFS] = map;
	m->m_nextpkt = nullptr;
	if (sc->sc_rxq_tail != nullptr)
		sc->sc_rxq_tail->m_nextpkt = m;
	else
		sc->sc_rxq_head = m;
	sc->sc_rxq_tail = m;
	sc->sc_rxq_len++;
}

// Takes the oldest cluster and hands its map to the caller, still loaded. On an empty queue it
// returns null and leaves *mapp unset.
struct mbuf *
rxq_dequeue(struct fxp_softc *sc, bus_dmamap_t *mapp)
{
	struct mbuf *m = sc->sc_rxq_head;
	if (m == nullptr)
		return nullptr;
	*mapp = sc->sc_rxqmaps[sc->sc_rxqfirst];
	sc->sc_rxqfirst = (sc->sc_rxqfirst + 1) % FXP_NRFABUFS;
	sc->sc_rxq_head = m->m_nextpkt;
	if (sc->sc_rxq_head == nullptr)
		sc->sc_rxq_tail = nullptr;
	m->m_nextpkt = nullptr;
	sc->sc_rxq_len--;
	return m;
}

// Meaningful only while the queue is not empty; callers test sc_rxq_head first.
bus_dmamap_t
rxq_head_map(struct fxp_softc *sc)
{
	return sc->sc_rxqmaps[sc->sc_rxqfirst];
}

// A cluster's RFA set up empty, linked after the queue's tail, and the
// cluster queued: the chip may fill it from now on.
void
rfa_queue(struct fxp_softc *sc, struct mbuf *m, bus_dmamap_t map)
{
	struct fxp_rfa *rfa = mtorfa(m);
	rfa->rfa_status = 0;
	// Each new RFA is the end of the list, so the receiver stops here rather than following the
	// all-ones link.
	rfa->rfa_control = FXP_RFA_CONTROL_EL | FXP_RFA_CONTROL_S;
	put32(rfa->link_addr, 0xFFFFFFFFu);
	put32(rfa->rbd_addr, 0xFFFFFFFFu);
	rfa->actual_size = 0;
	// The room offered is what remains of the cluster after the 2-byte offset and the RFA.
	// fxp_rxintr checks the returned count against this same figure.
	rfa->size = (uint16_t)(MCLBYTES - sc->sc_rfa_size - 2);
	bus_dmamap_sync(sc->sc_dmat, map, 0, MCLBYTES, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	// The new RFA is complete and synced before the old tail points to it. In the old tail the
	// link is written before the end and suspend bits are cleared, so the chip can't be told to go
	// on without a place to go.
	if (struct mbuf *t = sc->sc_rxq_tail; t != nullptr) {
		struct fxp_rfa *prev = mtorfa(t);
		put32(prev->link_addr, (uint32_t)map->dm_segs[0].ds_addr + 2);
		prev->rfa_control = (uint16_t)(prev->rfa_control &
		    ~(FXP_RFA_CONTROL_EL | FXP_RFA_CONTROL_S));
		// The new map is not queued yet, so the old tail's map is at index sc_rxq_len - 1. This
		// must be worked out before rxq_append raises the length.
		bus_dmamap_t tmap = sc->sc_rxqmaps[(sc->sc_rxqfirst + sc->sc_rxq_len - 1) %
		    FXP_NRFABUFS];
		bus_dmamap_sync(sc->sc_dmat, tmap, 0, MCLBYTES,
		    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	}
	rxq_append(sc, m, map);
}

// Polls a command block's complete bit; false after the bound.
bool
cb_wait(struct fxp_softc *sc, volatile struct fxp_cb_hdr *cb, size_t off, size_t len, int n,
    int us)
{
	// Each pass syncs for the CPU, looks, and hands the block back to the device before waiting.
	// Callers pass 1000 tries of 1 microsecond, about 1 ms in all.
	for (int i = 0; i < n; i++) {
		cd_sync(sc, off, len, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		if (cb->cb_status & FXP_CB_STATUS_C)
			return true;
		cd_sync(sc, off, len, BUS_DMASYNC_PREREAD);
		delay(us);
	}
	return false;
}

void fxp_txintr(struct fxp_softc *);
int fxp_rxintr(struct fxp_softc *);
void fxp_rx_hwcksum(struct fxp_softc *, struct mbuf *, const struct fxp_rfa *, u_int);

} // namespace

// Waits for the chip to take the previous command, shown by the command byte reading zero. The
// bound is 10000 waits of 2 microseconds, about 20 ms; after that it only logs, and the caller
// carries on.
void
fxp_scb_wait(struct fxp_softc *sc)
{
	for (int i = 0; i < 10000; i++) {
		if (CSR_READ_1(sc, FXP_CSR_SCB_COMMAND) == 0)
			return;
		delay(2);
	}
	log(LOG_WARNING, "%s: WARNING: SCB timed out!\n", device_xname(sc->sc_dev));
}

// The command byte must already be zero, so callers use fxp_scb_wait first or, as fxp_tick does,
// test the byte themselves. A command with an argument needs it in the general register before
// this write.
void
fxp_scb_cmd(struct fxp_softc *sc, uint8_t cmd)
{
	CSR_WRITE_1(sc, FXP_CSR_SCB_COMMAND, cmd);
}

// Allocates the shared control data, creates the DMA maps, then registers the interface. Nothing
// is returned: success shows only in FXPF_ATTACHED, and a failure falls through the labels at the
// end, which release resources in reverse order.
void
fxp_attach(struct fxp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	device_t dev = sc->sc_dev;
	bus_dma_segment_t seg;
	int rseg, error, i;

	callout_init(&sc->sc_callout, 0);
	if (sc->sc_flags & FXPF_EXT_RFA) {
		sc->sc_txcmd = FXP_CB_COMMAND_IPCBXMIT;
		sc->sc_rfa_size = RFA_EXT_SIZE;
	} else {
		sc->sc_txcmd = FXP_CB_COMMAND_XMIT;
		sc->sc_rfa_size = RFA_SIZE;
	}

	if ((error = bus_dmamem_alloc(sc->sc_dmat, sizeof(struct fxp_control_data), PAGE_SIZE, 0,
	    &seg, 1, &rseg, 0)) != 0) {
		aprint_error_dev(dev, "unable to allocate control data, error = %d\n", error);
		goto fail_0;
	}
	if ((error = bus_dmamem_map(sc->sc_dmat, &seg, rseg, sizeof(struct fxp_control_data),
	    (void **)&sc->sc_control_data, BUS_DMA_COHERENT)) != 0) {
		aprint_error_dev(dev, "unable to map control data, error = %d\n", error);
		goto fail_1;
	}
	// Kept in the softc because fxp_detach frees this memory long after the local seg is gone.
	sc->sc_cdseg = seg;
	sc->sc_cdnseg = rseg;
	memset(sc->sc_control_data, 0, sizeof(struct fxp_control_data));
	if ((error = bus_dmamap_create(sc->sc_dmat, sizeof(struct fxp_control_data), 1,
	    sizeof(struct fxp_control_data), 0, 0, &sc->sc_dmamap)) != 0) {
		aprint_error_dev(dev, "unable to create control data DMA map, error = %d\n", error);
		goto fail_2;
	}
	if ((error = bus_dmamap_load(sc->sc_dmat, sc->sc_dmamap, sc->sc_control_data,
	    sizeof(struct fxp_control_data), nullptr, 0)) != 0) {
		aprint_error_dev(dev, "can't load control data DMA map, error = %d\n", error);
		goto fail_3;
	}

	for (i = 0; i < FXP_NTXCB; i++) {
		// The TBD array starts 16 bytes later on the extended TxCB: two
		// TBDs fewer fit its 144 bytes.
		const int nseg = (sc->sc_flags & (FXPF_EXT_RFA | FXPF_EXT_TXCB)) ? FXP_EXT_NTXSEG :
		    FXP_NTXSEG;
		if ((error = bus_dmamap_create(sc->sc_dmat, MCLBYTES, nseg, MCLBYTES, 0, 0,
		    &sc->sc_txsoft[i].txs_dmamap)) != 0) {
			aprint_error_dev(dev, "unable to create tx DMA map %d, error = %d\n", i, error);
			goto fail_4;
		}
	}
	for (i = 0; i < FXP_NRFABUFS; i++) {
		if ((error = bus_dmamap_create(sc->sc_dmat, MCLBYTES, 1, MCLBYTES, 0, 0,
		    &sc->sc_rxmaps[i])) != 0) {
			aprint_error_dev(dev, "unable to create rx DMA map %d, error = %d\n", i, error);
			goto fail_5;
		}
	}
	// sc_rxmaps works as a stack: entries from sc_rxfree upward are free maps. fxp_init takes one
	// with sc_rxfree++ and fxp_rxdrain puts one back with --sc_rxfree.
	sc->sc_rxfree = 0;
	sc->sc_rxq_head = sc->sc_rxq_tail = nullptr;
	sc->sc_rxq_len = 0;

	fxp_get_info(sc, sc->sc_enaddr);
	aprint_normal_dev(dev, "Ethernet address %s\n", ether_sprintf(sc->sc_enaddr));
	{
		const struct fxp_phytype *fp;
		// The entry with type -1 ends the table and also serves as the default, since its fp_init
		// is called when no type matches.
		for (fp = fxp_phytype_table; fp->fp_phytype != -1; fp++)
			if (fp->fp_phytype == sc->sc_phytype)
				break;
		(*fp->fp_init)(sc);
	}

	strlcpy(ifp->if_xname, device_xname(dev), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = fxp_ioctl;
	ifp->if_start = fxp_start;
	ifp->if_init = fxp_init;
	ifp->if_stop = fxp_stop;
	ifp->if_watchdog = fxp_watchdog;
	ifp->if_snd.ifq_maxlen = FXP_NTXCB - 1;
	if (sc->sc_flags & FXPF_EXT_RFA)
		ifp->if_capabilities = IFCAP_CSUM_IPv4_Rx | IFCAP_CSUM_IPv4_Tx |
		    IFCAP_CSUM_TCPv4_Rx | IFCAP_CSUM_TCPv4_Tx | IFCAP_CSUM_UDPv4_Rx |
		    IFCAP_CSUM_UDPv4_Tx;
	else if (sc->sc_flags & FXPF_82559_RXCSUM)
		ifp->if_capabilities = IFCAP_CSUM_TCPv4_Rx | IFCAP_CSUM_UDPv4_Rx;
	sc->sc_ethercom.ec_capabilities |= ETHERCAP_VLAN_MTU;
	if (sc->sc_flags & FXPF_EXT_RFA)
		sc->sc_ethercom.ec_capabilities |= ETHERCAP_VLAN_HWTAGGING;

	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);
	rnd_attach_source(&sc->sc_rnd_source, device_xname(dev), RND_TYPE_NET, 0);
	// Set last, so that fxp_detach does nothing for a device whose attach failed and already
	// released its resources.
	sc->sc_flags |= FXPF_ATTACHED;
	return;

fail_5:
	for (i = 0; i < FXP_NRFABUFS; i++)
		if (sc->sc_rxmaps[i] != nullptr)
			bus_dmamap_destroy(sc->sc_dmat, sc->sc_rxmaps[i]);
fail_4:
	for (i = 0; i < FXP_NTXCB; i++)
		if (sc->sc_txsoft[i].txs_dmamap != nullptr)
			bus_dmamap_destroy(sc->sc_dmat, sc->sc_txsoft[i].txs_dmamap);
	bus_dmamap_unload(sc->sc_dmat, sc->sc_dmamap);
fail_3:
	bus_dmamap_destroy(sc->sc_dmat, sc->sc_dmamap);
fail_2:
	bus_dmamem_unmap(sc->sc_dmat, sc->sc_control_data, sizeof(struct fxp_control_data));
fail_1:
	bus_dmamem_free(sc->sc_dmat, &seg, rseg);
fail_0:
	return;
}

// Only deactivation is supported. fxp_intr and fxp_tick both check device_is_active, and the tick
// does not rearm itself once that is false.
int
fxp_activate(device_t self, devact_t act)
{
	struct fxp_softc *sc = (struct fxp_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ethercom.ec_if);
	return 0;
}

int
fxp_detach(struct fxp_softc *sc, int)
{
	if (!(sc->sc_flags & FXPF_ATTACHED))
		return 0;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	int s = splnet();
	// Stopping with disable set drains the receive queue, which returns every map to sc_rxmaps.
	// The destroy loop below depends on that, as maps in use are held in sc_rxqmaps.
	fxp_stop(ifp, 1);
	splx(s);
	callout_destroy(&sc->sc_callout);
	if (sc->sc_flags & FXPF_MII)
		mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->sc_rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	for (int i = 0; i < FXP_NRFABUFS; i++)
		bus_dmamap_destroy(sc->sc_dmat, sc->sc_rxmaps[i]);
	for (int i = 0; i < FXP_NTXCB; i++)
		bus_dmamap_destroy(sc->sc_dmat, sc->sc_txsoft[i].txs_dmamap);
	bus_dmamap_unload(sc->sc_dmat, sc->sc_dmamap);
	bus_dmamap_destroy(sc->sc_dmat, sc->sc_dmamap);
	bus_dmamem_unmap(sc->sc_dmat, sc->sc_control_data, sizeof(struct fxp_control_data));
	bus_dmamem_free(sc->sc_dmat, &sc->sc_cdseg, sc->sc_cdnseg);
	return 0;
}

// Calls the bus hook only on the change from disabled to enabled, so fxp_init may call this on a
// running interface. Without a hook the device simply counts as enabled.
int
fxp_enable(struct fxp_softc *sc)
{
	if (sc->sc_enabled == 0 && sc->sc_enable != nullptr) {
		if ((*sc->sc_enable)(sc) != 0) {
			aprint_error_dev(sc->sc_dev, "device enable failed\n");
			return EIO;
		}
	}
	sc->sc_enabled = 1;
	return 0;
}

void
fxp_disable(struct fxp_softc *sc)
{
	// Without a disable hook sc_enabled stays 1, so fxp_intr also relies on IFF_RUNNING to tell a
	// stopped interface.
	if (sc->sc_enabled != 0 && sc->sc_disable != nullptr) {
		(*sc->sc_disable)(sc);
		sc->sc_enabled = 0;
	}
}

// Loads queued packets into the slots after sc_txlast, adds one no-op behind the batch and then
// releases the command unit. Packets carry neither a suspend nor an interrupt bit, so a batch
// costs one interrupt, raised at its no-op.
void
fxp_start(struct ifnet *ifp)
{
	struct fxp_softc *sc = (struct fxp_softc *)ifp->if_softc;
	// fxp_ioctl is waiting for the ring to drain. Taking no packets lets sc_txpending fall to
	// zero; the queue is served again after fxp_init.
	if (sc->sc_flags & FXPF_WANTINIT) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;

	const int opending = sc->sc_txpending;
	// This slot holds the suspended no-op that ends the work handed over so far. It must be
	// remembered because its suspend bit is cleared only after the new blocks are ready.
	const int olasttx = sc->sc_txlast;
	const bool ext = (sc->sc_flags & (FXPF_EXT_RFA | FXPF_EXT_TXCB)) != 0;
	const int maxseg = ext ? FXP_EXT_NTXSEG : FXP_NTXSEG;
	const int first_tbd = ext ? FXP_EXT_TBD_FIRST : 0;

	// One slot stays free for the trailing no-op.
	while (ifp->if_snd.ifq_head != nullptr && sc->sc_txpending < FXP_NTXCB - 2) {
		struct mbuf *m0 = ifp->if_snd.ifq_head;
		const int nexttx = (sc->sc_txlast + 1) % FXP_NTXCB;
		struct fxp_txsoft *txs = &sc->sc_txsoft[nexttx];
		bus_dmamap_t dmamap = txs->txs_dmamap;
		const bool wantpad = (m0->m_pkthdr.csum_flags & M_CSUM_IPv4) &&
		    m0->m_pkthdr.len <= 36;
		struct mbuf *m = nullptr;
		int error = bus_dmamap_load_mbuf(sc->sc_dmat, dmamap, m0, BUS_DMA_NOWAIT);
		// The pad needs a descriptor of its own. If the packet already uses all maxseg, the load
		// is undone and the copy path taken; a packet this short then fits one buffer and leaves
		// room.
		if (error == 0 && wantpad && dmamap->dm_nsegs >= maxseg) {
			bus_dmamap_unload(sc->sc_dmat, dmamap);
			error = EFBIG;
		}
		// Any load error leads here, not just too many segments. The breaks below leave the packet
		// at the head of the queue, because it is dequeued only after a load succeeds.
		if (error != 0) {
			// Too many pieces: one copy in one buffer.
			m = m_gethdr(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				log(LOG_ERR, "%s: unable to allocate Tx mbuf\n", device_xname(sc->sc_dev));
				break;
			}
			if (m0->m_pkthdr.len > MHLEN) {
				if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
					log(LOG_ERR, "%s: unable to allocate Tx cluster\n",
					    device_xname(sc->sc_dev));
					m_freem(m);
					break;
				}
			}
			m_copydata(m0, 0, m0->m_pkthdr.len, mtod(m, void *));
			// The checksum requests must follow the data into the copy, since the descriptor setup
			// below reads them from the mbuf that is sent.
			m->m_pkthdr.csum_flags = m0->m_pkthdr.csum_flags;
			m->m_pkthdr.csum_data = m0->m_pkthdr.csum_data;
			m->m_pkthdr.len = m->m_len = m0->m_pkthdr.len;
			error = bus_dmamap_load_mbuf(sc->sc_dmat, dmamap, m, BUS_DMA_NOWAIT);
			if (error != 0) {
				log(LOG_ERR, "%s: unable to load Tx buffer, error = %d\n",
				    device_xname(sc->sc_dev), error);
				m_freem(m);
				break;
			}
		}
		(void)IF_DEQUEUE(&ifp->if_snd);
		// The copy is what the map now refers to, so the original can go. The mbuf kept in
		// txs_mbuf is the one fxp_txintr frees.
		if (m != nullptr) {
			m_freem(m0);
			m0 = m;
		}

		struct fxp_cb_tx *txd = &sc->sc_control_data->fcd_txcbs[nexttx];
		int seg;
		for (seg = 0; seg < dmamap->dm_nsegs; seg++) {
			txd->tbd[first_tbd + seg].tb_addr = (uint32_t)dmamap->dm_segs[seg].ds_addr;
			txd->tbd[first_tbd + seg].tb_size = (uint32_t)dmamap->dm_segs[seg].ds_len;
		}
		if (wantpad) {
			// The chip takes the checksum over at least 37 bytes.
			txd->tbd[first_tbd + seg].tb_addr = FXP_CDADDR(sc) +
			    (uint32_t)FXP_CDOFF(fcd_txpad);
			// A 34-byte packet gets 3 bytes from the shared fcd_txpad area, making 37. The mbuf's
			// own length does not change.
			txd->tbd[first_tbd + seg].tb_size = (uint32_t)(37 - m0->m_pkthdr.len);
			seg++;
		}
		bus_dmamap_sync(sc->sc_dmat, dmamap, 0, dmamap->dm_mapsize, BUS_DMASYNC_PREWRITE);
		txs->txs_mbuf = m0;

		txd->cb_hdr.cb_status = 0;
		txd->cb_hdr.cb_command = (uint16_t)(sc->sc_txcmd | FXP_CB_COMMAND_SF);
		txd->tx_threshold = (uint8_t)tx_threshold;
		txd->tbd_number = (uint8_t)seg;
		if (sc->sc_flags & FXPF_EXT_RFA) {
			// The IPCB overlays the first descriptors of the extended block, which is why packet
			// segments start at first_tbd there. Its fields are cleared first because the slot
			// still holds values from its last use.
			struct fxp_ipcb *ipcb = (struct fxp_ipcb *)&txd->tbd[0];
			ipcb->ip_reserved = 0;
			ipcb->ip_schedule = 0;
			ipcb->ip_activation = 0;
			ipcb->ip_vlan = 0;
			ipcb->ip_header_offset = 0;
			ipcb->tcp_header_offset = 0;
			uint8_t sched = 0;
			if (m0->m_pkthdr.csum_flags & M_CSUM_IPv4)
				sched |= FXP_IPCB_IP_CHECKSUM_ENABLE;
			if (m0->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4))
				sched |= FXP_IPCB_TCPUDP_CHECKSUM_ENABLE;
			ipcb->ip_schedule = sched;
			if (sched != 0)
				ipcb->ip_activation = FXP_IPCB_HARDWAREPARSING_ENABLE;
		}
		sync_txcb(sc, nexttx, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		sc->sc_txlast = nexttx;
		sc->sc_txpending++;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
	}

	// Stops the stack from calling until fxp_txintr clears the flag. The limit of FXP_NTXCB - 2
	// leaves room for the no-op, so at most FXP_NTXCB - 1 slots are pending.
	if (sc->sc_txpending >= FXP_NTXCB - 2)
		ifp->if_flags |= IFF_OACTIVE;

	if (sc->sc_txpending != opending) {
		// With nothing pending, reaping starts at the first slot of this batch. On a fresh ring
		// sc_txlast is FXP_NTXCB - 1, so one packet takes slot 0, its no-op slot 1, sc_txdirty is
		// 0 and sc_txpending becomes 2.
		if (opending == 0)
			sc->sc_txdirty = (olasttx + 1) % FXP_NTXCB;
		// The no-op the command unit parks on next.
		const int nop = (sc->sc_txlast + 1) % FXP_NTXCB;
		struct fxp_cb_tx *n = &sc->sc_control_data->fcd_txcbs[nop];
		n->cb_hdr.cb_status = 0;
		n->cb_hdr.cb_command = FXP_CB_COMMAND_NOP | FXP_CB_COMMAND_I | FXP_CB_COMMAND_S;
		sync_txcb(sc, nop, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		sc->sc_txlast = nop;
		sc->sc_txpending++;
		if (sc->sc_txpending >= FXP_NTXCB - 1)
			ifp->if_flags |= IFF_OACTIVE;
		// Clearing the old suspend bit opens the way into the new blocks, so it comes after they
		// and their no-op are written and synced. Done earlier, the command unit could run into
		// slots still being filled.
		struct fxp_cb_tx *prev = &sc->sc_control_data->fcd_txcbs[olasttx];
		prev->cb_hdr.cb_command = (uint16_t)(prev->cb_hdr.cb_command & ~FXP_CB_COMMAND_S);
		sync_txcb(sc, olasttx, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		fxp_scb_wait(sc);
		fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_RESUME);
		// If the ring has not drained within 5 seconds, fxp_watchdog restarts the chip. fxp_txintr
		// cancels the timer once nothing is pending.
		ifp->if_timer = 5;
	}
}

namespace {

// Walks from the oldest pending slot and stops at the first transmit the chip has not completed.
// No-ops count in sc_txpending too but own no mbuf, so they are passed over without a status
// check.
void
fxp_txintr(struct fxp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	ifp->if_flags &= ~IFF_OACTIVE;
	int i;
	for (i = sc->sc_txdirty; sc->sc_txpending != 0; i = (i + 1) % FXP_NTXCB) {
		struct fxp_cb_tx *txd = &sc->sc_control_data->fcd_txcbs[i];
		sync_txcb(sc, i, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		if ((txd->cb_hdr.cb_command & 7) != FXP_CB_COMMAND_NOP) {
			if (!(txd->cb_hdr.cb_status & FXP_CB_STATUS_C))
				break;
			struct fxp_txsoft *txs = &sc->sc_txsoft[i];
			bus_dmamap_sync(sc->sc_dmat, txs->txs_dmamap, 0, txs->txs_dmamap->dm_mapsize,
			    BUS_DMASYNC_POSTWRITE);
			bus_dmamap_unload(sc->sc_dmat, txs->txs_dmamap);
			m_freem(txs->txs_mbuf);
			txs->txs_mbuf = nullptr;
			// The no-op's slot is next loaded as a transmit again.
			txd->cb_hdr.cb_command = FXP_CB_COMMAND_NOP;
		}
		sc->sc_txpending--;
	}
	// The slot where the walk stopped, either an unfinished transmit or the one after the last
	// reaped; the next call resumes here.
	sc->sc_txdirty = i;
	if (sc->sc_txpending == 0)
		ifp->if_timer = 0;
}

// Takes completed frames from the head of the queue until it meets an RFA the chip has not filled.
// Each cluster taken is replaced or requeued, so the queue keeps its length. Returns 1 if an RFA
// reported that the receiver ran out of buffers, which makes fxp_intr restart it.
int
fxp_rxintr(struct fxp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	int rnr = 0;
	for (;;) {
		struct mbuf *m = sc->sc_rxq_head;
		if (m == nullptr)
			break;
		bus_dmamap_t rxmap = rxq_head_map(sc);
		bus_dmamap_sync(sc->sc_dmat, rxmap, 0, MCLBYTES,
		    BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		struct fxp_rfa *rfa = mtorfa(m);
		const uint16_t status = rfa->rfa_status;
		// Looked at before the completion bit, so the report is kept even when the loop ends on
		// this RFA.
		if (status & FXP_RFA_STATUS_RNR)
			rnr = 1;
		// The chip fills RFAs in list order, so nothing after this one can be complete. The
		// cluster goes back to the device untouched.
		if (!(status & FXP_RFA_STATUS_C)) {
			bus_dmamap_sync(sc->sc_dmat, rxmap, 0, MCLBYTES, BUS_DMASYNC_PREREAD);
			break;
		}
		(void)rxq_dequeue(sc, &rxmap);

		int len = rfa->actual_size & FXP_RFA_SIZE_MASK;
		// A count past the room the RFA offered would hand up bytes
		// beyond the cluster: no frame the chip can have written.
		if (len > MCLBYTES - sc->sc_rfa_size - 2) {
			ifp->if_ierrors++;
			rfa_queue(sc, m, rxmap);
			continue;
		}
		// The chip counts its 2-byte checksum, which follows the frame. A count of 62 gives a
		// 60-byte frame with the sum in data[60] and data[61], read below as rxsum.
		if (sc->sc_flags & FXPF_82559_RXCSUM) {
			len -= 2;
			if (len < 0)
				len = 0;
		}
		// Frames too short for an Ethernet header, or marked bad while VLAN-sized frames are
		// enabled, are dropped by requeueing the cluster. They are not counted here.
		if (len < (int)sizeof(struct ether_header) ||
		    ((sc->sc_ethercom.ec_capenable & ETHERCAP_VLAN_MTU) &&
		     (status & FXP_RFA_STATUS_ERRORS))) {
			rfa_queue(sc, m, rxmap);
			continue;
		}
		char *data = (char *)m->m_ext.ext_buf + 2 + sc->sc_rfa_size;
		// The chip took the tag off the frame and left it, in network
		// order, in the extended RFA.
		struct m_tag *vtag = nullptr;
		if ((sc->sc_flags & FXPF_EXT_RFA) && (status & FXP_RFA_STATUS_VLAN)) {
			// Allocated while the cluster can still be requeued, so a failure costs just this
			// frame. From here on, each path that drops the frame must free the tag.
			vtag = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
			if (vtag == nullptr) {
				ifp->if_ierrors++;
				rfa_queue(sc, m, rxmap);
				continue;
			}
			// Read byte by byte with the high byte first, whatever the host order: bytes 0x01 0x02
			// give 0x0102.
			const volatile uint8_t *tag = (const volatile uint8_t *)&rfa->vlan_id;
			*(u_int *)(vtag + 1) = (u_int)(tag[0] << 8 | tag[1]);
		}
		uint16_t rxsum = 0;
		if (sc->sc_flags & FXPF_82559_RXCSUM)
			rxsum = (uint16_t)((uint8_t)data[len] << 8 | (uint8_t)data[len + 1]);
		// Like status and rxsum, this is saved before the cluster can be requeued, since rfa_queue
		// resets the RFA and gives it back to the chip.
		uint16_t parse_csum = rfa->rx_csum_stat;

		struct mbuf *out;
		if (fxp_copy_small && len <= MHLEN - 2) {
			out = m_gethdr(M_DONTWAIT, MT_DATA);
			if (out == nullptr) {
				ifp->if_ierrors++;
				if (vtag != nullptr)
					m_tag_free(vtag);
				rfa_queue(sc, m, rxmap);
				continue;
			}
			// With the 14-byte Ethernet header, these 2 bytes put the IP header at offset 16. They
			// also explain the limit of MHLEN - 2 above.
			out->m_data = (char *)out->m_data + 2;
			memcpy(mtod(out, void *), data, (size_t)len);
			rfa_queue(sc, m, rxmap);
		} else {
			// The new cluster is obtained before the map is unloaded. If none is available, the
			// map still describes the old cluster, so the frame is dropped and its cluster reused,
			// and the queue does not shrink.
			if (fxp_add_rfabuf(sc, rxmap, 1) != 0) {
				ifp->if_ierrors++;
				if (vtag != nullptr)
					m_tag_free(vtag);
				rfa_queue(sc, m, rxmap);
				continue;
			}
			out = m;
			out->m_data = data;
		}
		out->m_pkthdr.rcvif = ifp;
		out->m_pkthdr.len = out->m_len = len;
		out->m_pkthdr.csum_flags = 0;
		if (vtag != nullptr)
			m_tag_prepend(out, vtag);
		if (ifp->if_csum_flags_rx != 0) {
			// A stand-alone RFA carries the saved status, because the real one may already belong
			// to the chip or lie in an mbuf now passed up.
			struct fxp_rfa tmp{};
			tmp.rfa_status = status;
			tmp.rx_csum_stat = (uint8_t)parse_csum;
			fxp_rx_hwcksum(sc, out, &tmp, rxsum);
		}
		ifp->if_ipackets++;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, out);
		(*ifp->if_input)(ifp, out);
	}
	return rnr;
}

void
fxp_rx_hwcksum(struct fxp_softc *sc, struct mbuf *m, const struct fxp_rfa *rfa, u_int csum)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint32_t flags = 0;
	if (sc->sc_flags & FXPF_EXT_RFA) {
		// The chip did not parse this packet. The caller has set csum_flags to 0, so the stack
		// verifies it in software.
		if (!(rfa->rfa_status & FXP_RFA_STATUS_PARSE))
			return;
		const uint8_t cs = rfa->rx_csum_stat;
		if (cs & FXP_RFDX_CS_IP_CSUM_BIT_VALID) {
			flags |= M_CSUM_IPv4;
			if (!(cs & FXP_RFDX_CS_IP_CSUM_VALID))
				flags |= M_CSUM_IPv4_BAD;
		}
		if (cs & FXP_RFDX_CS_TCPUDP_CSUM_BIT_VALID) {
			flags |= M_CSUM_TCPv4 | M_CSUM_UDPv4;
			if (!(cs & FXP_RFDX_CS_TCPUDP_CSUM_VALID))
				flags |= M_CSUM_TCP_UDP_BAD;
		}
		m->m_pkthdr.csum_flags = flags & (uint32_t)ifp->if_csum_flags_rx;
		return;
	}
	if (!(sc->sc_flags & FXPF_82559_RXCSUM))
		return;
	// The chip's sum over the whole IP packet: taken for an unfragmented
	// TCP or UDP packet only.
	const int len = m->m_pkthdr.len;
	const uint8_t *p = mtod(m, const uint8_t *);
	// 14 bytes of Ethernet header and a minimal 20-byte IP header, 34 in all, must be present
	// before the fields below are read.
	if (len < (int)sizeof(struct ether_header) + 20 ||
	    (p[12] << 8 | p[13]) != ETHERTYPE_IP)
		return;
	const uint8_t *ip = p + sizeof(struct ether_header);
	const int hlen = (ip[0] & 0x0F) << 2;
	const int iplen = ip[2] << 8 | ip[3];
	// The IP length must account for the whole frame, because padding would be part of the chip's
	// sum. A 60-byte frame holding a 40-byte packet fails, as 40 is not 46. The mask 0x3FFF covers
	// the more-fragments bit and the offset, but lets don't-fragment through.
	if ((ip[0] >> 4) != 4 || hlen < 20 || iplen != len - (int)sizeof(struct ether_header) ||
	    ((ip[6] << 8 | ip[7]) & 0x3FFF) != 0)
		return;
	const int pktlen = iplen - hlen;
	if (ip[9] == 6) {
		if (pktlen < 20 || !(ifp->if_csum_flags_rx & M_CSUM_TCPv4))
			return;
		flags = M_CSUM_TCPv4;
	} else if (ip[9] == 17) {
		// At least 8 bytes of UDP header must follow the IP header, which also keeps the checksum
		// read below inside the packet.
		if (pktlen < 8 || !(ifp->if_csum_flags_rx & M_CSUM_UDPv4))
			return;
		// A zero UDP checksum means the sender computed none, so there is nothing to compare.
		if (ip[hlen + 6] == 0 && ip[hlen + 7] == 0)
			return;
		flags = M_CSUM_UDPv4;
	} else {
		return;
	}
	// The sum is handed up as data rather than as a verdict: the stack still has to add the
	// pseudo-header and judge the result.
	m->m_pkthdr.csum_flags = flags | M_CSUM_DATA | M_CSUM_NO_PSEUDOHDR;
	m->m_pkthdr.csum_data = csum;
}

} // namespace

// Acknowledges and handles events until the status byte reads zero, and returns nonzero if there
// was anything to claim. A disabled or inactive device is not touched at all.
int
fxp_intr(void *arg)
{
	struct fxp_softc *sc = (struct fxp_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!device_is_active(sc->sc_dev) || sc->sc_enabled == 0)
		return 0;
	uint8_t statack;
	// While stopped, events are only acknowledged, so the line drops without any ring being
	// touched.
	if (!(ifp->if_flags & IFF_RUNNING)) {
		statack = CSR_READ_1(sc, FXP_CSR_SCB_STATACK);
		if (statack != 0)
			CSR_WRITE_1(sc, FXP_CSR_SCB_STATACK, statack);
		return statack != 0;
	}
	int claimed = 0;
	uint32_t datum = 0;
	while ((statack = CSR_READ_1(sc, FXP_CSR_SCB_STATACK)) != 0) {
		claimed = 1;
		// Mixes the status bytes for the random pool: 0x40 followed by 0x20 gives 0x4020. Only the
		// last four can remain in the 32-bit word.
		datum = datum << 8 ^ statack;
		// Acknowledged before the work is done, so an event arriving meanwhile sets its bit again
		// and is caught by another pass.
		CSR_WRITE_1(sc, FXP_CSR_SCB_STATACK, statack);
		// The software interrupt raised by fxp_init is treated like a receiver out of buffers.
		// That is how the receive unit is first started.
		int rnr = (statack & (FXP_SCB_STATACK_RNR | FXP_SCB_STATACK_SWI)) != 0;
		if (statack & (FXP_SCB_STATACK_FR | FXP_SCB_STATACK_RNR | FXP_SCB_STATACK_SWI))
			rnr |= fxp_rxintr(sc);
		if (statack & (FXP_SCB_STATACK_CXTNO | FXP_SCB_STATACK_CNA)) {
			fxp_txintr(sc);
			// Reaping has freed slots and cleared IFF_OACTIVE, so waiting packets can go out now.
			// If fxp_ioctl wants a restart, this takes none, and the wakeup follows once the ring
			// is empty.
			fxp_start(ifp);
			if ((sc->sc_flags & FXPF_WANTINIT) && sc->sc_txpending == 0)
				wakeup(&sc->sc_flags);
		}
		// fxp_rxintr has taken the completed frames, so the queue's head is the RFA to continue
		// with. The unit is aborted first, and its start address must be in the general register
		// before the start command.
		if (rnr && sc->sc_rxq_head != nullptr) {
			fxp_scb_wait(sc);
			fxp_scb_cmd(sc, FXP_SCB_COMMAND_RU_ABORT);
			bus_dmamap_t map = rxq_head_map(sc);
			fxp_scb_wait(sc);
			CSR_WRITE_4(sc, FXP_CSR_SCB_GENERAL, (uint32_t)map->dm_segs[0].ds_addr + 2);
			fxp_scb_cmd(sc, FXP_SCB_COMMAND_RU_START);
		}
	}
	if (claimed)
		rnd_add_uint32(&sc->sc_rnd_source, datum);
	return claimed;
}

// Adds up the statistics dumped since the last tick, asks for the next dump and rearms itself for
// one second later. Counters are thus about a second behind.
void
fxp_tick(void *arg)
{
	struct fxp_softc *sc = (struct fxp_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!device_is_active(sc->sc_dev))
		return;
	int s = splnet();
	struct fxp_stats *sp = &sc->sc_control_data->fcd_stats;
	cd_sync(sc, FXP_CDOFF(fcd_stats), sizeof(*sp), BUS_DMASYNC_POSTREAD);
	ifp->if_opackets += sp->tx_good;
	ifp->if_collisions += sp->tx_total_collisions;
	// Received frames are counted as they come up; the dump's count only
	// shows the receiver alive.
	if (sp->rx_good) {
		sc->sc_rxidle = 0;
	} else if (sc->sc_flags & FXPF_RECV_WORKAROUND) {
		// Counts seconds without a received frame, but only if IFF_LINK1 was set when fxp_init
		// ran. A quiet network counts as idle too.
		sc->sc_rxidle++;
	}
	ifp->if_ierrors += sp->rx_crc_errors + sp->rx_alignment_errors + sp->rx_rnr_errors +
	    sp->rx_overrun_errors;
	if (sp->tx_underruns) {
		ifp->if_oerrors += sp->tx_underruns;
		// Underruns mean frames began to go out too early, so the threshold goes from 64 to 128 to
		// 192 and stays there. It is one global shared by all adapters, and fxp_start puts it in
		// each new block.
		if (tx_threshold < 192)
			tx_threshold += 64;
	}
	if (sc->sc_rxidle > 15) {
		// The receiver may have locked up: start it over.
		sc->sc_rxidle = 0;
		// Happens on the 16th idle tick in a row. fxp_init schedules the next tick itself, so this
		// path returns without rearming.
		fxp_init(ifp);
		splx(s);
		return;
	}
	if (CSR_READ_1(sc, FXP_CSR_SCB_COMMAND) == 0) {
		fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_DUMPRESET);
	} else {
		// No new dump could be requested, so the counts just added are cleared; otherwise the next
		// tick would add them a second time.
		sp->tx_good = 0;
		sp->tx_underruns = 0;
		sp->tx_total_collisions = 0;
		sp->rx_good = 0;
		sp->rx_crc_errors = 0;
		sp->rx_alignment_errors = 0;
		sp->rx_rnr_errors = 0;
		sp->rx_overrun_errors = 0;
		sp->tx_pause = 0;
		sp->rx_pause = 0;
	}
	cd_sync(sc, FXP_CDOFF(fcd_stats), sizeof(*sp), BUS_DMASYNC_PREREAD);
	if (sc->sc_flags & FXPF_MII)
		mii_tick(&sc->sc_mii);
	splx(s);
	callout_reset(&sc->sc_callout, hz, fxp_tick, sc);
}

// Frees the queued clusters and returns their maps, unloaded, to the free stack. The chip must
// have been reset first, since it may write to any queued cluster.
void
fxp_rxdrain(struct fxp_softc *sc)
{
	bus_dmamap_t map;
	while (struct mbuf *m = rxq_dequeue(sc, &map)) {
		bus_dmamap_unload(sc->sc_dmat, map);
		sc->sc_rxmaps[--sc->sc_rxfree] = map;
		m_freem(m);
	}
}

// Resets the chip and drops pending transmits. With disable zero, the receive clusters stay queued
// for fxp_init to reuse; otherwise they are freed and the device is disabled.
void
fxp_stop(struct ifnet *ifp, int disable)
{
	struct fxp_softc *sc = (struct fxp_softc *)ifp->if_softc;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	ifp->if_timer = 0;
	callout_stop(&sc->sc_callout);
	if (sc->sc_flags & FXPF_MII)
		mii_down(&sc->sc_mii);
	sc->sc_flags &= ~FXPF_UCODE_LOADED;
	// The reset comes before any buffer is freed, so the chip is no longer using the memory
	// unloaded below.
	CSR_WRITE_4(sc, FXP_CSR_PORT, FXP_PORT_SOFTWARE_RESET);
	delay(50);
	// Every slot is checked, not just the pending range: a non-null txs_mbuf is what marks a
	// loaded map.
	for (int i = 0; i < FXP_NTXCB; i++) {
		struct fxp_txsoft *txs = &sc->sc_txsoft[i];
		if (txs->txs_mbuf != nullptr) {
			bus_dmamap_unload(sc->sc_dmat, txs->txs_dmamap);
			m_freem(txs->txs_mbuf);
			txs->txs_mbuf = nullptr;
		}
	}
	sc->sc_txpending = 0;
	if (disable) {
		fxp_rxdrain(sc);
		fxp_disable(sc);
	}
}

// Runs when if_timer expires, that is, when transmits did not complete in time. fxp_init stops the
// chip first, which discards whatever was pending.
void
fxp_watchdog(struct ifnet *ifp)
{
	struct fxp_softc *sc = (struct fxp_softc *)ifp->if_softc;
	log(LOG_ERR, "%s: device timeout\n", device_xname(sc->sc_dev));
	ifp->if_oerrors++;
	(void)fxp_init(ifp);
}

// Brings the interface up from any state, resetting it first. The order matters: bases, multicast
// list, configuration and station address are each finished before the transmit ring is started,
// because they all use the same command unit.
int
fxp_init(struct ifnet *ifp)
{
	struct fxp_softc *sc = (struct fxp_softc *)ifp->if_softc;
	struct fxp_cb_config *cbp;
	struct fxp_cb_ias *cb_ias;
	int error, i, prm, allm, s;
	bool mii, vlan;

	s = splnet();
	if ((error = fxp_enable(sc)) != 0)
		goto out;
	fxp_stop(ifp, 0);
	sc->sc_flags &= ~FXPF_WANTINIT;

	fxp_scb_wait(sc);
	// Both bases are set to 0, so the addresses given to the chip later are plain bus addresses.
	// The register keeps its 0 for the second command.
	CSR_WRITE_4(sc, FXP_CSR_SCB_GENERAL, 0);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_BASE);
	fxp_scb_wait(sc);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_RU_BASE);

	// Must follow fxp_stop, since it panics if transmits are pending, and must precede the
	// configuration, since it decides IFF_ALLMULTI, which is read below.
	fxp_mc_setup(sc);

	fxp_scb_wait(sc);
	CSR_WRITE_4(sc, FXP_CSR_SCB_GENERAL, FXP_CDADDR(sc) + (uint32_t)FXP_CDOFF(fcd_stats));
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_DUMP_ADR);

	cbp = &sc->sc_control_data->fcd_configcb;
	memset(cbp, 0, sizeof(*cbp));
	fxp_load_ucode(sc);
	if (ifp->if_flags & IFF_LINK1)
		sc->sc_flags |= FXPF_RECV_WORKAROUND;
	else
		sc->sc_flags &= ~FXPF_RECV_WORKAROUND;

	prm = (ifp->if_flags & IFF_PROMISC) != 0;
	allm = (ifp->if_flags & IFF_ALLMULTI) != 0;
	mii = (sc->sc_flags & FXPF_MII) != 0;
	vlan = (sc->sc_ethercom.ec_capenable & ETHERCAP_VLAN_MTU) != 0;
	{
		const bool extrfa = (sc->sc_flags & FXPF_EXT_RFA) != 0;
		const bool fc = (sc->sc_flags & FXPF_FC) != 0;
		uint8_t *b = (uint8_t *)cbp->bytes;
		// Nearly all of these bytes are set again below; bytes 13 and 14 are the ones that come
		// from the template alone.
		memcpy(b, fxp_cb_config_template, sizeof(fxp_cb_config_template));
		cbp->cb_hdr.cb_status = 0;
		cbp->cb_hdr.cb_command = FXP_CB_COMMAND_CONFIG | FXP_CB_COMMAND_EL;
		cbp->cb_hdr.link_addr = 0xFFFFFFFFu;
		b[0] = extrfa ? 32 : 22;
		b[1] = 0x08;
		b[2] = 0;
		b[3] = (uint8_t)(((sc->sc_flags & FXPF_MWI) ? 0x01 : 0) |
		    ((sc->sc_flags & FXPF_READ_ALIGN) ? 0x04 : 0) |
		    ((sc->sc_flags & FXPF_WRITE_ALIGN) ? 0x08 : 0));
		b[4] = 0;
		b[5] = 0;
		// The mask reduces 0x32 to 0x02 and the rest is added by feature. With no extended TxCB,
		// flow control or old-revision VLAN setting, the result is 0x02 | 0x08 | 0x10 | 0x20 =
		// 0x3A.
		b[6] = (uint8_t)((0x32 & ~0x01 & ~0x04 & ~0x10 & ~0x20 & ~0x40 & ~0x80) | 0x08 |
		    ((sc->sc_flags & FXPF_EXT_TXCB) ? 0 : 0x10) | (fc ? 0 : 0x20) |
		    ((vlan && sc->sc_rev <= 3) ? 0x80 : 0));
		b[7] = (uint8_t)((prm ? 0 : 0x01) | 0x02 | (extrfa ? 0x20 : 0));
		b[8] = mii ? 0x01 : 0;
		b[9] = (sc->sc_flags & FXPF_82559_RXCSUM) ? 0x01 : 0;
		b[10] = 0x2E;
		b[11] = 0;
		b[12] = 0x60;
		b[15] = (uint8_t)((0x48 & ~0x81) | (prm ? 0x01 : 0) | (mii ? 0 : 0x80));
		b[16] = fc ? 0x1F : 0x00;
		b[17] = fc ? 0x01 : 0x40;
		// Outside promiscuous mode and without VLAN this is 0x01 | 0x02 | 0x30 | 0x80 = 0xB3; with
		// VLAN on revision 4 or later it is 0xBB.
		b[18] = (uint8_t)((prm ? 0 : 0x01) | 0x02 | ((vlan && sc->sc_rev >= 4) ? 0x08 : 0) |
		    0x30 | 0x80);
		b[19] = (uint8_t)(0x80 | (fc ? (0x18 | (prm ? 0 : 0x20)) : 0));
		b[20] = 0x3F;
		b[21] = (uint8_t)(0x05 | (allm ? 0x08 : 0));
		b[22] = (uint8_t)((extrfa ? 0x01 : 0) | ((vlan && sc->sc_rev >= 12) ? 0x02 : 0));
		for (i = 23; i < 32; i++)
			b[i] = 0;
	}
	cd_sync(sc, FXP_CDOFF(fcd_configcb), sizeof(*cbp), BUS_DMASYNC_PREREAD |
	    BUS_DMASYNC_PREWRITE);
	fxp_scb_wait(sc);
	CSR_WRITE_4(sc, FXP_CSR_SCB_GENERAL, FXP_CDADDR(sc) + (uint32_t)FXP_CDOFF(fcd_configcb));
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_START);
	if (!cb_wait(sc, &cbp->cb_hdr, FXP_CDOFF(fcd_configcb), sizeof(*cbp), 1000, 1)) {
		log(LOG_WARNING, "%s: line %d: dmasync timeout\n", device_xname(sc->sc_dev),
		    __LINE__);
		splx(s);
		return ETIMEDOUT;
	}

	cb_ias = &sc->sc_control_data->fcd_iascb;
	cb_ias->cb_hdr.cb_status = 0;
	cb_ias->cb_hdr.cb_command = FXP_CB_COMMAND_IAS | FXP_CB_COMMAND_EL;
	cb_ias->cb_hdr.link_addr = 0xFFFFFFFFu;
	// Taken from the interface's current link address rather than sc_enaddr, so an address changed
	// since attach is the one programmed.
	memcpy((void *)cb_ias->macaddr, CLLADDR(ifp->if_sadl), ETHER_ADDR_LEN);
	cd_sync(sc, FXP_CDOFF(fcd_iascb), sizeof(*cb_ias), BUS_DMASYNC_PREREAD |
	    BUS_DMASYNC_PREWRITE);
	fxp_scb_wait(sc);
	CSR_WRITE_4(sc, FXP_CSR_SCB_GENERAL, FXP_CDADDR(sc) + (uint32_t)FXP_CDOFF(fcd_iascb));
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_START);
	if (!cb_wait(sc, &cb_ias->cb_hdr, FXP_CDOFF(fcd_iascb), sizeof(*cb_ias), 1000, 1)) {
		log(LOG_WARNING, "%s: line %d: dmasync timeout\n", device_xname(sc->sc_dev),
		    __LINE__);
		splx(s);
		return ETIMEDOUT;
	}

	// Every slot starts as a suspended no-op linked to the next, the last one back to slot 0. The
	// links are never rewritten; fxp_start changes only commands and descriptors.
	for (i = 0; i < FXP_NTXCB; i++) {
		struct fxp_cb_tx *txd = &sc->sc_control_data->fcd_txcbs[i];
		memset(txd, 0, sizeof(*txd));
		txd->cb_hdr.cb_command = FXP_CB_COMMAND_NOP | FXP_CB_COMMAND_S;
		txd->cb_hdr.link_addr = FXP_CDTXADDR(sc, (i + 1) % FXP_NTXCB);
		// The array starts 16 bytes into a plain block and 32 into an extended one. This has to
		// agree with the first_tbd index used in fxp_start.
		txd->tbd_array_addr = FXP_CDTXADDR(sc, i) +
		    ((sc->sc_flags & (FXPF_EXT_TXCB | FXPF_EXT_RFA)) ? 32u : 16u);
	}
	cd_sync(sc, FXP_CDOFF(fcd_txcbs), sizeof(struct fxp_cb_tx) * FXP_NTXCB,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	sc->sc_txpending = 0;
	sc->sc_txdirty = 0;
	// The command unit is started on the last slot below and suspends there, so the first packet
	// goes into slot 0.
	sc->sc_txlast = FXP_NTXCB - 1;

	// Only the missing clusters are added: none after a plain restart, FXP_NRFABUFS after a drain.
	for (i = sc->sc_rxq_len; i < FXP_NRFABUFS; i++) {
		bus_dmamap_t rxmap = sc->sc_rxmaps[sc->sc_rxfree++];
		if ((error = fxp_add_rfabuf(sc, rxmap, 0)) != 0) {
			log(LOG_ERR, "%s: unable to allocate or map rx buffer %d, error = %d\n",
			    device_xname(sc->sc_dev), sc->sc_rxq_len, error);
			// The map was not loaded, so it goes back on the stack before fxp_rxdrain returns the
			// others.
			sc->sc_rxmaps[--sc->sc_rxfree] = rxmap;
			fxp_rxdrain(sc);
			goto out;
		}
	}
	sc->sc_rxidle = 0;

	fxp_scb_wait(sc);
	CSR_WRITE_4(sc, FXP_CSR_SCB_GENERAL, FXP_CDTXADDR(sc, sc->sc_txlast));
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_START);

	if ((sc->sc_flags & FXPF_MII) && (error = mii_ifmedia_change(&sc->sc_mii)) != 0)
		goto out;

	// Set before the software interrupt is requested, because fxp_intr merely acknowledges events
	// while this flag is clear, and the receiver would not start.
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	// The interrupt handler starts the receive unit.
	CSR_WRITE_1(sc, FXP_CSR_SCB_INTRCNTL, FXP_SCB_INTRCNTL_REQUEST_SWI);
	callout_reset(&sc->sc_callout, hz, fxp_tick, sc);
	fxp_start(ifp);
	splx(s);
	return 0;

out:
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	ifp->if_timer = 0;
	log(LOG_ERR, "%s: interface not running\n", device_xname(sc->sc_dev));
	splx(s);
	return error;
}

// Puts a fresh cluster on the receive queue using rxmap. unload says the map still holds an
// earlier cluster. On ENOBUFS neither the map nor the queue has changed, which fxp_rxintr relies
// on.
int
fxp_add_rfabuf(struct fxp_softc *sc, bus_dmamap_t rxmap, int unload)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
		m_freem(m);
		return ENOBUFS;
	}
	if (unload)
		bus_dmamap_unload(sc->sc_dmat, rxmap);
	m->m_len = m->m_pkthdr.len = MCLBYTES;
	int error = bus_dmamap_load(sc->sc_dmat, rxmap, m->m_ext.ext_buf, MCLBYTES, nullptr,
	    BUS_DMA_NOWAIT);
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "can't load rx DMA map %d, error = %d\n",
		    sc->sc_rxq_len, error);
		// By now a replaced cluster's mapping is gone, so the caller could not fall back on it.
		panic("fxp_add_rfabuf");
	}
	rfa_queue(sc, m, rxmap);
	return 0;
}

// Loads the multicast filter, or sets IFF_ALLMULTI when an exact list won't do. It may set that
// flag without issuing a command, so the caller has to configure the chip afterwards.
void
fxp_mc_setup(struct fxp_softc *sc)
{
	struct fxp_cb_mcs *mcsp = &sc->sc_control_data->fcd_mcscb;
	struct ethercom *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	if (sc->sc_txpending)
		panic("fxp_mc_setup: pending transmissions");
	ifp->if_flags &= ~IFF_ALLMULTI;
	if (ifp->if_flags & IFF_PROMISC) {
		ifp->if_flags |= IFF_ALLMULTI;
		return;
	}
	int nmcasts = 0;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
		// The command takes single addresses only. A range, where the low and high ends differ, or
		// more than FXP_MAXMCADDR entries means accepting all multicasts.
		if (nmcasts >= FXP_MAXMCADDR ||
		    memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			ifp->if_flags |= IFF_ALLMULTI;
			return;
		}
		memcpy((void *)mcsp->mc_addr[nmcasts], enm->enm_addrlo, ETHER_ADDR_LEN);
		nmcasts++;
	}
	mcsp->cb_hdr.cb_status = 0;
	mcsp->cb_hdr.cb_command = FXP_CB_COMMAND_MCAS | FXP_CB_COMMAND_EL;
	mcsp->cb_hdr.link_addr = FXP_CDTXADDR(sc, (sc->sc_txlast + 1) % FXP_NTXCB);
	// A length in bytes, not a number of addresses: three addresses give 18.
	mcsp->mc_cnt = (uint16_t)(nmcasts * ETHER_ADDR_LEN);
	cd_sync(sc, FXP_CDOFF(fcd_mcscb), sizeof(*mcsp), BUS_DMASYNC_PREREAD |
	    BUS_DMASYNC_PREWRITE);

	// Allows up to 99 waits of 1 microsecond for the command unit to go idle. count reaches 0 only
	// if it was still active at the last look, and then the list is not loaded.
	int count = 100;
	while ((CSR_READ_1(sc, FXP_CSR_SCB_RUSCUS) & FXP_SCB_CUS_MASK) == FXP_SCB_CUS_ACTIVE &&
	    --count)
		delay(1);
	if (count == 0) {
		log(LOG_WARNING, "%s: line %d: command queue timeout\n", device_xname(sc->sc_dev),
		    __LINE__);
		return;
	}
	fxp_scb_wait(sc);
	CSR_WRITE_4(sc, FXP_CSR_SCB_GENERAL, FXP_CDADDR(sc) + (uint32_t)FXP_CDOFF(fcd_mcscb));
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_START);
	if (!cb_wait(sc, &mcsp->cb_hdr, FXP_CDOFF(fcd_mcscb), sizeof(*mcsp), 1000, 1))
		log(LOG_WARNING, "%s: line %d: dmasync timeout\n", device_xname(sc->sc_dev),
		    __LINE__);
}

int
fxp_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct fxp_softc *sc = (struct fxp_softc *)ifp->if_softc;
	struct ifreq *ifr = (struct ifreq *)data;
	int s = splnet(), error;
	switch (cmd) {
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, ifr, &sc->sc_mii.mii_media, cmd);
		break;
	default:
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET says the change needs the hardware reprogrammed. For a stopped interface it is
		// simply success, as the next fxp_init reads the multicast list anyway.
		if (error == ENETRESET) {
			error = 0;
			if ((cmd == SIOCADDMULTI || cmd == SIOCDELMULTI) &&
			    (ifp->if_flags & IFF_RUNNING)) {
				// The multicast command needs an idle ring.
				while (sc->sc_txpending) {
					// FXPF_WANTINIT keeps fxp_start from adding packets and makes fxp_intr wake
					// this sleep once sc_txpending is 0. fxp_init clears it again.
					sc->sc_flags |= FXPF_WANTINIT;
					tsleep(&sc->sc_flags, 24, "fxp_init", 0);
				}
				error = fxp_init(ifp);
			}
		}
		break;
	}
	// Packets may have gathered while the ring was draining or being set up; fxp_start returns at
	// once if the interface is not running.
	if (sc->sc_enabled)
		fxp_start(ifp);
	splx(s);
	return error;
}
