// The EP93xx's Ethernet MAC on the SoC bus: four queues in one DMA page
// (transmit descriptors and status, receive descriptors and status) the
// MAC walks as the driver hands it entries by enqueue counts, its PHY over
// the MAC's management port, the station address, two extra addresses and
// a 64-bit multicast hash in the address filter.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "common/lib/libprop/proplib.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "machine/intr.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "arch/arm/ep93xx/epereg.h"
#include "arch/arm/ep93xx/epevar.h"

namespace {

// Frames handed to the MAC per enqueue write.
constexpr int EPE_TX_BATCH = 8;
// Polls of the MAC's self-clearing reset, management port and DMA start.
constexpr int EPE_POLLS = 100000;
// Copies longer than this take a cluster.
constexpr int EPE_COPY_MHLEN = 200;

uint32_t
rd(struct epe_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, r);
}

void
wr(struct epe_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, r, v);
}

int epe_ifinit(struct ifnet *);
void epe_ifstop(struct ifnet *, int);
void epe_ifstart(struct ifnet *);
int epe_ifioctl(struct ifnet *, u_long, void *);
void epe_ifwatchdog(struct ifnet *);

// SELFCTL_PSPRS is cleared for the transfer and the saved register value put back after it. The
// command packs the PHY above the register number: PHY 1, register 2 is 0x22. The wait ends after
// EPE_POLLS delays at the latest, and the data register is then read as it stands.
int
epe_mii_readreg(device_t self, int phy, int reg)
{
	struct epe_softc *sc = (struct epe_softc *)device_private(self);
	const uint32_t ctl = rd(sc, EPE_SELFCTL);
	wr(sc, EPE_SELFCTL, ctl & ~SELFCTL_PSPRS);
	wr(sc, EPE_MIICMD, MIICMD_READ | (uint32_t)phy << 5 | (uint32_t)reg);
	for (int i = 0; i < EPE_POLLS && (rd(sc, EPE_MIISTS) & MIISTS_BUSY); i++)
		delay(1);
	const int v = (int)(rd(sc, EPE_MIIDATA) & 0xffff);
	wr(sc, EPE_SELFCTL, ctl);
	return v;
}

void
epe_mii_writereg(device_t self, int phy, int reg, int val)
{
	struct epe_softc *sc = (struct epe_softc *)device_private(self);
	const uint32_t ctl = rd(sc, EPE_SELFCTL);
	wr(sc, EPE_SELFCTL, ctl & ~SELFCTL_PSPRS);
	// The data goes in before the command, because the command starts the transfer.
	wr(sc, EPE_MIIDATA, (uint32_t)val & 0xffff);
	wr(sc, EPE_MIICMD, MIICMD_WRITE | (uint32_t)phy << 5 | (uint32_t)reg);
	for (int i = 0; i < EPE_POLLS && (rd(sc, EPE_MIISTS) & MIISTS_BUSY); i++)
		delay(1);
	wr(sc, EPE_SELFCTL, ctl);
}

// The MII layer calls this when the link's media changes; the MAC's duplex bit has to follow what
// the PHY negotiated.
void
epe_statchg(device_t self)
{
	struct epe_softc *sc = (struct epe_softc *)device_private(self);
	uint32_t t = rd(sc, EPE_TESTCTL);
	if (sc->sc_mii.mii_media_active & IFM_FDX)
		t |= TESTCTL_MFDX;
	else
		t &= ~TESTCTL_MFDX;
	wr(sc, EPE_TESTCTL, t);
}

// An interface that is down needs nothing now, since epe_ifinit applies the selected media when it
// comes up.
int
epe_mediachange(struct ifnet *ifp)
{
	if (ifp->if_flags & IFF_UP)
		(void)epe_ifinit(ifp);
	return 0;
}

// EPE_AFP selects which filter entry the window at EPE_INDAD shows, so it must be written before
// the address bytes.
void
write_addr(struct epe_softc *sc, uint32_t afp, const uint8_t *a)
{
	wr(sc, EPE_AFP, afp);
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		bus_space_write_1(sc->sc_iot, sc->sc_ioh, EPE_INDAD + (bus_size_t)i, a[i]);
}

// A receive slot's fresh cluster; false leaves the slot as it was.
bool
rx_load(struct epe_softc *sc, int i, struct mbuf *m)
{
	// The slot's map must be unloaded on entry. The mbuf is recorded and the descriptor rewritten
	// after the load has succeeded, which is why a failure changes neither.
	m->m_len = m->m_pkthdr.len = EPE_RXBUF;
	if (bus_dmamap_load(sc->sc_dmat, sc->sc_rx[i].map, mtod(m, void *), EPE_RXBUF, nullptr,
		BUS_DMA_NOWAIT) != 0)
		return false;
	sc->sc_rx[i].m = m;
	sc->sc_rxdq[i].addr = (uint32_t)sc->sc_rx[i].map->dm_segs[0].ds_addr;
	// The slot number travels in the upper half of the control word and comes back in the receive
	// status, where rx_pass uses it to find the buffer: slot 3 gives 0x30000 | EPE_RXBUF.
	sc->sc_rxdq[i].ctl = (uint32_t)i << 16 | EPE_RXBUF;
	bus_dmamap_sync(sc->sc_dmat, sc->sc_rx[i].map, 0, EPE_RXBUF, BUS_DMASYNC_PREREAD);
	return true;
}

struct mbuf *
new_cluster()
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	// m_clget returns no result; a missing M_EXT flag is how its failure shows.
	m_clget(m, M_DONTWAIT);
	if (!(m->m_flags & M_EXT)) {
		m_freem(m);
		return nullptr;
	}
	return m;
}

int
epe_match(device_t, cfdata_t, void *aux)
{
	const struct epsoc_attach_args *sa = (const struct epsoc_attach_args *)aux;
	return sa->sa_addr == 0x80010000 && sa->sa_intr != -1 ? 2 : 0;
}

void
epe_attach(device_t, device_t self, void *aux)
{
	struct epe_softc *sc = (struct epe_softc *)device_private(self);
	const struct epsoc_attach_args *sa = (const struct epsoc_attach_args *)aux;
	struct ifnet *ifp = &sc->sc_ec.ec_if;

	printf("\n");
	sc->sc_dev = self;
	sc->sc_iot = sa->sa_iot;
	sc->sc_dmat = sa->sa_dmat;
	sc->sc_intr = sa->sa_intr;
	if (bus_space_map(sc->sc_iot, sa->sa_addr, EPE_SIZE, 0, &sc->sc_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));

	prop_object_t o = prop_dictionary_get(device_properties(self), "mac-address");
	// A station address from the device's properties is written to the filter; without one, the
	// address the filter already holds is taken over.
	if (o != nullptr) {
		KASSERT(prop_object_type(o) == PROP_TYPE_DATA);
		KASSERT(prop_data_size((prop_data_t)o) == ETHER_ADDR_LEN);
		memcpy(sc->sc_enaddr, prop_data_data_nocopy((prop_data_t)o), ETHER_ADDR_LEN);
		write_addr(sc, AFP_IA0, sc->sc_enaddr);
	} else {
		wr(sc, EPE_AFP, AFP_IA0);
		for (int i = 0; i < ETHER_ADDR_LEN; i++)
			sc->sc_enaddr[i] =
			    bus_space_read_1(sc->sc_iot, sc->sc_ioh, EPE_INDAD + (bus_size_t)i);
	}
	sc->sc_ih = ep93xx_intr_establish(sc->sc_intr, IPL_NET, epe_intr, sc);
	callout_init(&sc->sc_tick, 0);
	printf("%s: MAC address %s\n", device_xname(self), ether_sprintf(sc->sc_enaddr));

	wr(sc, EPE_SELFCTL, SELFCTL_RESET);
	// The reset bit clears itself when the MAC is done, and the registers below are set up after
	// that.
	for (int i = 0; i < EPE_POLLS && (rd(sc, EPE_SELFCTL) & SELFCTL_RESET); i++)
		delay(1);
	wr(sc, EPE_RXBUFTHRSHLD, 0x00800040);
	wr(sc, EPE_TXBUFTHRSHLD, 0x00200010);
	wr(sc, EPE_RXSTSTHRSHLD, 0x00040002);
	wr(sc, EPE_TXSTSTHRSHLD, 0x00040002);
	wr(sc, EPE_RXDTHRSHLD, 0x00040002);
	wr(sc, EPE_TXDTHRSHLD, 0x00040002);

	int rsegs;
	// Memory aligned to its own size and in one segment makes the four queues physically
	// contiguous, so one offset is good for both the virtual and the bus address. rx_pass and
	// epe_gctx rely on this to turn the MAC's position into a pointer.
	if (bus_dmamem_alloc(sc->sc_dmat, EPE_DMA_SIZE, EPE_DMA_SIZE, 0, &sc->sc_ctrlpage_seg, 1,
		&rsegs, BUS_DMA_NOWAIT) != 0 ||
	    bus_dmamem_map(sc->sc_dmat, &sc->sc_ctrlpage_seg, 1, EPE_DMA_SIZE, &sc->sc_ctrlpage,
		BUS_DMA_NOWAIT) != 0 ||
	    bus_dmamap_create(sc->sc_dmat, EPE_DMA_SIZE, 1, EPE_DMA_SIZE, 0, BUS_DMA_NOWAIT,
		&sc->sc_ctrlpage_map) != 0 ||
	    bus_dmamap_load(sc->sc_dmat, sc->sc_ctrlpage_map, sc->sc_ctrlpage, EPE_DMA_SIZE,
		nullptr, BUS_DMA_NOWAIT) != 0)
		panic("%s: Cannot get DMA memory", device_xname(self));
	memset(sc->sc_ctrlpage, 0, EPE_DMA_SIZE);
	char *page = (char *)sc->sc_ctrlpage;
	const bus_addr_t pa = sc->sc_ctrlpage_map->dm_segs[0].ds_addr;
	sc->sc_ctrlpage_pa = pa;
	sc->sc_txdq = (struct epe_txdesc *)(void *)(page + EPE_TXDQ_OFF);
	sc->sc_txsq = (uint32_t *)(void *)(page + EPE_TXSQ_OFF);
	sc->sc_rxdq = (struct epe_rxdesc *)(void *)(page + EPE_RXDQ_OFF);
	sc->sc_rxsq = (struct epe_rxstat *)(void *)(page + EPE_RXSQ_OFF);
	sc->sc_txdq_next = sc->sc_txdq;
	sc->sc_txsq_cur = sc->sc_txsq;
	sc->sc_rxsq_cur = sc->sc_rxsq;
	// One descriptor stays unused. If all 16 could complete between two passes, the MAC's status
	// position would come round to sc_txsq_cur, and epe_gctx would take a full queue for an empty
	// one.
	sc->sc_txfree = EPE_NTXDESC - 1;
	sc->sc_txnext = 0;
	wr(sc, EPE_TXDQBADD, (uint32_t)(pa + EPE_TXDQ_OFF));
	wr(sc, EPE_TXDQCURADD, (uint32_t)(pa + EPE_TXDQ_OFF));
	// The queue lengths are in bytes: 8 for a descriptor or a receive status, 4 for a transmit
	// status.
	wr(sc, EPE_TXDQBLEN, EPE_NTXDESC * 8);
	wr(sc, EPE_TXSTSQBADD, (uint32_t)(pa + EPE_TXSQ_OFF));
	wr(sc, EPE_TXSTSQCURADD, (uint32_t)(pa + EPE_TXSQ_OFF));
	wr(sc, EPE_TXSTSQBLEN, EPE_NTXDESC * 4);
	wr(sc, EPE_RXDQBADD, (uint32_t)(pa + EPE_RXDQ_OFF));
	wr(sc, EPE_RXDCURADD, (uint32_t)(pa + EPE_RXDQ_OFF));
	wr(sc, EPE_RXDQBLEN, EPE_NRXDESC * 8);
	wr(sc, EPE_RXSTSQBADD, (uint32_t)(pa + EPE_RXSQ_OFF));
	wr(sc, EPE_RXSTSQCURADD, (uint32_t)(pa + EPE_RXSQ_OFF));
	wr(sc, EPE_RXSTSQBLEN, EPE_NRXDESC * 8);

	// Each receive slot gets a map and a loaded cluster before the receive queue is handed over;
	// there is no running with fewer buffers, so a failure panics.
	for (int i = 0; i < (int)EPE_NRXDESC; i++) {
		struct mbuf *m;
		if (bus_dmamap_create(sc->sc_dmat, EPE_RXBUF, 1, EPE_RXBUF, 0, BUS_DMA_NOWAIT,
			&sc->sc_rx[i].map) != 0 ||
		    (m = new_cluster()) == nullptr || !rx_load(sc, i, m))
			panic("%s: Cannot get DMA memory", device_xname(self));
	}
	// These maps allow one segment, so a packet scattered over several does not load directly and
	// epe_ifstart copies it.
	for (int i = 0; i < (int)EPE_NTXDESC; i++) {
		if (bus_dmamap_create(sc->sc_dmat, EPE_RXBUF, 1, EPE_RXBUF, 0, BUS_DMA_NOWAIT,
			&sc->sc_tx[i].map) != 0)
			panic("%s: Cannot get DMA memory", device_xname(self));
		sc->sc_txdq[i].ctl = (uint32_t)i << 16;
	}
	// The zeroed status and the filled descriptors must reach memory before the MAC starts walking
	// the queues.
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ctrlpage_map, 0, EPE_DMA_SIZE,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);

	const int flags = device_cfdata(self) != nullptr ? device_cfdata(self)->cf_flags : 0;
	// Nonzero configuration flags choose the value: 1 gives 0x100, 2 gives 0x300, and 32 gives
	// 0x3F00, the same as the default.
	wr(sc, EPE_SELFCTL, flags != 0 ? (uint32_t)(flags * 512 - 256) : 0x3F00);

	struct mii_data *mii = &sc->sc_mii;
	mii->mii_ifp = ifp;
	mii->mii_readreg = epe_mii_readreg;
	mii->mii_writereg = epe_mii_writereg;
	mii->mii_statchg = epe_statchg;
	sc->sc_ec.ec_mii = mii;
	ifmedia_init(&mii->mii_media, 0, epe_mediachange, ether_mediastatus);
	mii_attach(self, mii, (int)0xffffffff, -1, -1, 0);
	if (LIST_FIRST(&mii->mii_phys) == nullptr) {
		// No PHY answered: the interface still attaches, its media manual.
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_MANUAL, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_MANUAL);
	} else {
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
	}

	wr(sc, EPE_BMCTL, BMCTL_ON);
	// Transmit status interrupts stay off here. Sent buffers are reclaimed on receive interrupts,
	// by the tick, or when epe_ifstart runs out, and INT_TXSQ is added in that last case if
	// reclaiming frees nothing.
	wr(sc, EPE_INTEN, INT_RXSQ);
	wr(sc, EPE_MAXFRMLEN, 0x07FF0DC8);
	// The receive queues are enqueued once the MAC reports its receive side active, or when the
	// polls run out.
	for (int i = 0; i < EPE_POLLS && !(rd(sc, EPE_BMSTS) & BMSTS_RXACT); i++)
		delay(1);
	// One entry is held back, as on the transmit side: otherwise a completely filled status queue
	// would look empty to rx_pass.
	wr(sc, EPE_RXDENQ, EPE_NRXDESC - 1);
	wr(sc, EPE_RXSTSENQ, EPE_NRXDESC - 1);

	sc->sc_ec.ec_capabilities |= ETHERCAP_VLAN_MTU;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_NOTRAILERS | IFF_MULTICAST;
	ifp->if_start = epe_ifstart;
	ifp->if_init = epe_ifinit;
	ifp->if_stop = epe_ifstop;
	ifp->if_ioctl = epe_ifioctl;
	ifp->if_watchdog = epe_ifwatchdog;
	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);
}

// A packet the MAC can take as it is: loaded whole, its first segment
// word-aligned, in no more segments than are free.
bool
load_direct(struct epe_softc *sc, bus_dmamap_t map, struct mbuf *m, int avail)
{
	if (bus_dmamap_load_mbuf(sc->sc_dmat, map, m, BUS_DMA_NOWAIT) != 0)
		return false;
	// A rejected packet is unloaded again, because load_copy uses the same map next.
	if ((map->dm_segs[0].ds_addr & 3) != 0 || map->dm_nsegs > avail) {
		bus_dmamap_unload(sc->sc_dmat, map);
		return false;
	}
	return true;
}

// A word-aligned copy of m in one buffer, loaded; null when none can be had.
struct mbuf *
load_copy(struct epe_softc *sc, bus_dmamap_t map, struct mbuf *m, int avail)
{
	struct mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return nullptr;
	const int len = m->m_pkthdr.len;
	if (len > EPE_COPY_MHLEN) {
		m_clget(n, M_DONTWAIT);
		if (!(n->m_flags & M_EXT)) {
			m_freem(n);
			return nullptr;
		}
	}
	// Moves the data start up to the next word boundary, as the MAC needs: an address ending in 2
	// moves by 2, one ending in 1 by 3.
	const uintptr_t a = (uintptr_t)mtod(n, char *);
	if (a & 3)
		n->m_data = mtod(n, char *) + (4 - (a & 3));
	m_copydata(m, 0, len, mtod(n, void *));
	n->m_len = n->m_pkthdr.len = len;
	if (bus_dmamap_load_mbuf(sc->sc_dmat, map, n, BUS_DMA_NOWAIT) != 0 ||
	    map->dm_nsegs > avail) {
		// After a failed load there are no segments to undo; a map that loaded with too many must
		// be unloaded before the mbuf is freed.
		if (map->dm_nsegs != 0)
			bus_dmamap_unload(sc->sc_dmat, map);
		m_freem(n);
		return nullptr;
	}
	return n;
}

// Fills descriptors for queued packets and hands them to the MAC with a single enqueue write. used
// counts those filled but not yet handed over, so the free number is sc_txfree - used until the
// end. The loop stops at EPE_TX_BATCH descriptors; packets left in the queue go out on a later
// call, such as the one epe_intr makes after reclaiming.
void
epe_ifstart(struct ifnet *ifp)
{
	struct epe_softc *sc = (struct epe_softc *)ifp->if_softc;
	const int s = splnet();
	int used = 0;
	bool starved = false;
	while (ifp->if_snd.ifq_head != nullptr) {
		if (sc->sc_txfree - used == 0) {
			// Hand over what this batch has before reclaiming.
			if (used != 0)
				break;
			epe_gctx(sc);
			if (sc->sc_txfree == 0) {
				starved = true;
				break;
			}
		}
		// The map of the packet's first descriptor holds the whole packet, whatever number of
		// descriptors it takes.
		const int first = sc->sc_txnext;
		bus_dmamap_t map = sc->sc_tx[first].map;
		// The packet is looked at but left in the queue until it is loaded, so when no copy can be
		// had it stays at the head for the next try.
		struct mbuf *m = ifp->if_snd.ifq_head;
		const int avail = sc->sc_txfree - used;
		const bool direct = load_direct(sc, map, m, avail);
		struct mbuf *sent = m;
		if (!direct) {
			sent = load_copy(sc, map, m, avail);
			if (sent == nullptr)
				break;
			sc->sc_copies++;
		}
		(void)IF_DEQUEUE(&ifp->if_snd);
		if (!direct)
			m_freem(m);
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, sent);
		// The packet's data is made visible to the MAC before any descriptor pointing at it is
		// handed over.
		bus_dmamap_sync(sc->sc_dmat, map, 0, map->dm_mapsize, BUS_DMASYNC_PREWRITE);
		int n = first;
		for (int i = 0; i < map->dm_nsegs; i++) {
			struct epe_txdesc *d = &sc->sc_txdq[n];
			d->addr = (uint32_t)map->dm_segs[i].ds_addr;
			// Length in the low half, descriptor index above it, and the end-of-frame mark on the
			// last segment. The index comes back in the transmit status.
			d->ctl = (uint32_t)map->dm_segs[i].ds_len | (uint32_t)n << 16 |
			    (i == map->dm_nsegs - 1 ? (uint32_t)TXD_EOF : 0u);
			// Every descriptor of the packet records the same mbuf, which is how epe_gctx finds
			// how many to free.
			sc->sc_tx[n].m = sent;
			n = (n + 1) % (int)EPE_NTXDESC;
		}
		used += map->dm_nsegs;
		sc->sc_txnext = n;
		if (used >= EPE_TX_BATCH || used >= sc->sc_txfree)
			break;
	}
	if (used != 0) {
		// The descriptors must be in memory before the enqueue count tells the MAC to fetch them.
		bus_dmamap_sync(sc->sc_dmat, sc->sc_ctrlpage_map, EPE_TXDQ_OFF, EPE_NTXDESC * 8,
		    BUS_DMASYNC_PREWRITE);
		sc->sc_txfree -= used;
		sc->sc_txdq_next = &sc->sc_txdq[sc->sc_txnext];
		wr(sc, EPE_TXDENQ, (uint32_t)used);
	}
	if (starved) {
		// With no descriptor to be had, the transmit status interrupt is needed to learn when one
		// is free. IFF_OACTIVE marks the output as stalled and the timer arms the watchdog;
		// epe_gctx undoes all three when it frees something.
		wr(sc, EPE_INTEN, INT_RXSQ | INT_TXSQ);
		ifp->if_timer = 10;
		ifp->if_flags |= IFF_OACTIVE;
	}
	splx(s);
}

void
rx_pass(struct epe_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const uint32_t cur = rd(sc, EPE_RXSTSQCURADD);
	// The MAC's bus address becomes a pointer through its offset in the page: 24 bytes past the
	// start of the receive status queue is entry 3. A position outside that queue ends the pass
	// with nothing touched.
	struct epe_rxstat *end = (struct epe_rxstat *)(void *)((char *)sc->sc_ctrlpage +
	    (cur - (uint32_t)sc->sc_ctrlpage_pa));
	if (end < sc->sc_rxsq || end >= sc->sc_rxsq + EPE_NRXDESC)
		return;
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ctrlpage_map, EPE_RXSQ_OFF, EPE_NRXDESC * 8,
	    BUS_DMASYNC_POSTREAD);
	uint32_t done = 0;
	while (sc->sc_rxsq_cur != end) {
		const struct epe_rxstat st = *sc->sc_rxsq_cur;
		// The buffer is found by the index in the status, not by the status entry's position; the
		// modulo keeps it inside sc_rx.
		const int i = (int)((st.ctl >> 16) & EPE_INDEX_MASK) % (int)EPE_NRXDESC;
		struct mbuf *fresh;
		// A replacement cluster is obtained before the received one is given up. When none can be
		// had, or the frame is bad, the frame is dropped and its buffer stays loaded in the slot.
		if ((st.status & RXS_GOOD_MASK) == RXS_GOOD && (fresh = new_cluster()) != nullptr) {
			struct mbuf *m = sc->sc_rx[i].m;
			bus_dmamap_sync(sc->sc_dmat, sc->sc_rx[i].map, 0, EPE_RXBUF,
			    BUS_DMASYNC_POSTREAD);
			bus_dmamap_unload(sc->sc_dmat, sc->sc_rx[i].map);
			int len = (int)(st.ctl & 0xffff);
			// A reported length beyond the buffer is cut to the buffer's size, so the mbuf cannot
			// claim data it does not hold.
			if (len > (int)EPE_RXBUF)
				len = (int)EPE_RXBUF;
			m->m_len = m->m_pkthdr.len = len;
			m->m_pkthdr.rcvif = ifp;
			if (!rx_load(sc, i, fresh)) {
				// The old buffer stays with the slot.
				m_freem(fresh);
				(void)rx_load(sc, i, m);
				ifp->if_ierrors++;
			} else {
				if (ifp->if_bpf != nullptr)
					bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
				(*ifp->if_input)(ifp, m);
			}
		} else {
			ifp->if_ierrors++;
		}
		// The status is cleared before the entry goes back to the MAC.
		sc->sc_rxsq_cur->status = 0;
		done++;
		if (++sc->sc_rxsq_cur == sc->sc_rxsq + EPE_NRXDESC)
			sc->sc_rxsq_cur = sc->sc_rxsq;
	}
	if (done != 0) {
		// The cleared status and rewritten descriptors go to memory first; then both queues get
		// back as many entries as were consumed, which keeps them in step.
		bus_dmamap_sync(sc->sc_dmat, sc->sc_ctrlpage_map, 0, EPE_DMA_SIZE,
		    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		wr(sc, EPE_RXSTSENQ, done);
		wr(sc, EPE_RXDENQ, done);
		ifp->if_ipackets += done;
	}
}

void
epe_tick(void *arg)
{
	struct epe_softc *sc = (struct epe_softc *)arg;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// Each reading of the collision register is added to a 64-bit total, and the interface's
	// counter is set from that.
	sc->sc_collisions += rd(sc, EPE_TXCOLLCNT);
	ifp->if_collisions = sc->sc_collisions;
	const uint32_t misses = rd(sc, EPE_RXMISSCNT);
	if (misses != 0)
		printf("%s: %d rx misses\n", device_xname(sc->sc_dev), (int)misses);
	const int s = splnet();
	// With transmit interrupts normally off and no traffic arriving, this is what returns sent
	// buffers, about once a second, and restarts output if that made room.
	const int before = sc->sc_txfree;
	epe_gctx(sc);
	if (sc->sc_txfree != before && ifp->if_snd.ifq_head != nullptr)
		epe_ifstart(ifp);
	mii_tick(&sc->sc_mii);
	splx(s);
	// The tick arms itself again; epe_ifinit starts the chain and epe_ifstop ends it.
	callout_reset(&sc->sc_tick, hz, epe_tick, sc);
}

int
epe_ifinit(struct ifnet *ifp)
{
	struct epe_softc *sc = (struct epe_softc *)ifp->if_softc;
	const int s = splnet();
	// A tick pending from an earlier start is stopped before the interface is set up again;
	// epe_mediachange gets here with the interface already up.
	callout_stop(&sc->sc_tick);
	wr(sc, EPE_RXCTL, RXCTL_INIT);
	wr(sc, EPE_TXCTL, 1);
	wr(sc, EPE_GIINTMSK, GIINT_ON);
	const int r = mii_mediachg(&sc->sc_mii);
	// ENXIO, the answer when there is no PHY, still lets the interface run, matching the manual
	// media that epe_attach sets up.
	if (r == 0 || r == ENXIO) {
		callout_reset(&sc->sc_tick, hz, epe_tick, sc);
		ifp->if_flags |= IFF_RUNNING;
	}
	splx(s);
	return 0;
}

// The queues, their positions and the loaded buffers are left as they are; epe_ifinit does not
// rebuild them and carries on from there.
void
epe_ifstop(struct ifnet *ifp, int)
{
	struct epe_softc *sc = (struct epe_softc *)ifp->if_softc;
	wr(sc, EPE_RXCTL, 0);
	wr(sc, EPE_TXCTL, 0);
	wr(sc, EPE_GIINTMSK, 0);
	callout_stop(&sc->sc_tick);
	mii_down(&sc->sc_mii);
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
}

// The filter from the interface's flags and groups; the receiver is off
// while it changes.
void
set_filter(struct epe_softc *sc)
{
	struct ethercom *ec = &sc->sc_ec;
	struct ifnet *ifp = &ec->ec_if;
	uint32_t rxctl = rd(sc, EPE_RXCTL);
	wr(sc, EPE_RXCTL, rxctl & ~RXCTL_SRXON);
	// IFF_ALLMULTI and the filter bits are worked out anew from the group list, so nothing remains
	// of groups that have left.
	ifp->if_flags &= ~IFF_ALLMULTI;
	rxctl &= ~RXCTL_FILTERS;
	if (ifp->if_flags & IFF_PROMISC)
		rxctl |= RXCTL_PA;
	uint8_t extra[2][ETHER_ADDR_LEN] = {};
	uint32_t hash[2] = {0, 0};
	int n = 0;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
		// A range of addresses cannot be expressed by single entries, so it opens the hash to all
		// groups by setting all 64 bits.
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			ifp->if_flags |= IFF_ALLMULTI;
			hash[0] = hash[1] = 0xffffffffu;
			rxctl |= RXCTL_MA;
			continue;
		}
		// The first two single groups get exact entries; from the third on they go into the hash,
		// which may also let through other groups with the same bit.
		if (n < 2) {
			memcpy(extra[n], enm->enm_addrlo, ETHER_ADDR_LEN);
			rxctl |= n == 0 ? RXCTL_IA2 : RXCTL_IA3;
			n++;
			continue;
		}
		// The top six bits of the CRC choose one of 64 hash bits: 37 is bit 5 of hash[1].
		const uint32_t bit = ether_crc32_le(enm->enm_addrlo, ETHER_ADDR_LEN) >> 26;
		hash[bit >> 5] |= 1u << (bit & 31);
		rxctl |= RXCTL_MA;
	}
	write_addr(sc, AFP_IA0, sc->sc_enaddr);
	// Both extra entries are rewritten, with zeros where no group took one, so an address from an
	// earlier list does not linger.
	write_addr(sc, AFP_IA2, extra[0]);
	write_addr(sc, AFP_IA3, extra[1]);
	if (rxctl & RXCTL_MA) {
		// write_addr left the window on AFP_IA3, so the hash has to be selected before its two
		// words are written.
		wr(sc, EPE_AFP, AFP_HASH);
		wr(sc, EPE_INDAD, hash[0]);
		wr(sc, EPE_INDAD + 4, hash[1]);
	}
	wr(sc, EPE_RXCTL, rxctl | RXCTL_SRXON);
}

} // namespace

// Transmitted buffers back from the MAC's transmit status queue.
void
epe_gctx(struct epe_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const uint32_t cur = rd(sc, EPE_TXSTSQCURADD);
	uint32_t *end = (uint32_t *)(void *)((char *)sc->sc_ctrlpage +
	    (cur - (uint32_t)sc->sc_ctrlpage_pa));
	// A position outside the transmit status queue ends the pass, as in rx_pass.
	if (end < sc->sc_txsq || end >= sc->sc_txsq + EPE_NTXDESC)
		return;
	bus_dmamap_sync(sc->sc_dmat, sc->sc_ctrlpage_map, EPE_TXSQ_OFF, EPE_NTXDESC * 4,
	    BUS_DMASYNC_POSTREAD);
	int freed = 0;
	while (sc->sc_txsq_cur != end) {
		const uint32_t st = *sc->sc_txsq_cur;
		int i = (int)(st & EPE_INDEX_MASK) % (int)EPE_NTXDESC;
		// A status without TXS_TXWE counts as an output error, but its buffer is reclaimed all the
		// same.
		if (!(st & TXS_TXWE))
			ifp->if_oerrors++;
		struct mbuf *m = sc->sc_tx[i].m;
		// A slot already emptied adds nothing to freed, so a repeated index cannot raise sc_txfree
		// twice.
		if (m != nullptr) {
			bus_dmamap_sync(sc->sc_dmat, sc->sc_tx[i].map, 0, sc->sc_tx[i].map->dm_mapsize,
			    BUS_DMASYNC_POSTWRITE);
			bus_dmamap_unload(sc->sc_dmat, sc->sc_tx[i].map);
			// Walks forward from the reported descriptor while the slots hold the same mbuf. With
			// one-segment maps that is a single descriptor; the bound on k stops the walk after
			// one round.
			for (int k = 0; k < (int)EPE_NTXDESC && sc->sc_tx[i].m == m; k++) {
				sc->sc_tx[i].m = nullptr;
				freed++;
				i = (i + 1) % (int)EPE_NTXDESC;
			}
			m_freem(m);
			ifp->if_opackets++;
		}
		*sc->sc_txsq_cur = 0;
		if (++sc->sc_txsq_cur == sc->sc_txsq + EPE_NTXDESC)
			sc->sc_txsq_cur = sc->sc_txsq;
	}
	sc->sc_txfree += freed;
	// Ends the stall that epe_ifstart declared: output is open again, the watchdog is disarmed and
	// the transmit status interrupt goes back off. The caller restarts the queue.
	if (freed != 0 && (ifp->if_flags & IFF_OACTIVE)) {
		ifp->if_flags &= ~IFF_OACTIVE;
		ifp->if_timer = 0;
		wr(sc, EPE_INTEN, INT_RXSQ);
	}
}

int
epe_intr(void *arg)
{
	struct epe_softc *sc = (struct epe_softc *)arg;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	uint32_t st = rd(sc, EPE_INTSTSC);
	// The body runs once whatever the first status read says, and again while new receive or
	// transmit status is pending, so entries arriving during a pass are picked up before
	// returning.
	do {
		rx_pass(sc);
		const int before = sc->sc_txfree;
		epe_gctx(sc);
		// Output is restarted when this pass freed descriptors and packets are waiting.
		if (sc->sc_txfree != before && ifp->if_snd.ifq_head != nullptr)
			epe_ifstart(ifp);
		st = rd(sc, EPE_INTSTSC);
	} while (st & (INT_RXSQ | INT_TXSQ));
	return 1;
}

namespace {

int
epe_ifioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct epe_softc *sc = (struct epe_softc *)ifp->if_softc;
	const int s = splnet();
	int error;
	if (cmd == SIOCGIFMEDIA || cmd == SIOCSIFMEDIA) {
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_mii.mii_media, cmd);
	} else {
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET means that the change needs the hardware reprogrammed, not that it failed. A
		// stopped interface keeps its filter as it is, and the caller sees success either way.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				set_filter(sc);
			error = 0;
		}
	}
	splx(s);
	return error;
}

// Runs when a stall has lasted until the timer set in epe_ifstart expires without epe_gctx freeing
// anything. It reports the bus master registers and leaves the MAC's state alone.
void
epe_ifwatchdog(struct ifnet *ifp)
{
	struct epe_softc *sc = (struct epe_softc *)ifp->if_softc;
	if (ifp->if_flags & IFF_RUNNING)
		printf("%s: device timeout, BMCtl = 0x%08x, BMSts = 0x%08x\n",
		    device_xname(sc->sc_dev), rd(sc, EPE_BMCTL), rd(sc, EPE_BMSTS));
}

} // namespace

struct cfattach epe_ca = {
	"epe", {nullptr, nullptr}, sizeof(struct epe_softc), DEV_PRIV_SEPARATE, epe_match, epe_attach, nullptr,
	nullptr, nullptr, nullptr,
};
