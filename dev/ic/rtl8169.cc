// The Realtek 8169 family's core: one receive ring of 64 buffers of 2046
// bytes, one transmit ring of 64 (8139C+) or 256 descriptors behind 64
// queue entries, checksum and VLAN tag offload, completions reaped when
// the chip's timer expires, and the loopback check of the first 8169s.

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
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/ic/rtl81x9reg.h"
#include "dev/ic/rtl81x9var.h"
#include "dev/ic/rtl8169var.h"
#include "lib/libkern/libkern.h"

namespace {

// Pairs the revision bits of RE_TXCFG with the quirk bits re_attach adds to sc_quirk for that
// chip.
struct hwrev_flags {
	uint32_t	rev;
	int		flags;
};

// The lookup in re_attach runs through the whole table without stopping, so with a duplicate
// revision the later row would win. Flags must not be negative, because -1 marks a revision that
// was not found.
const struct hwrev_flags re_hwrevs[] = {
	{0x00000000, RTKQ_8169NONS},
	{0x00800000, RTKQ_MACLDPS}, {0x04000000, RTKQ_MACLDPS}, {0x10000000, RTKQ_MACLDPS},
	{0x18000000, RTKQ_MACLDPS}, {0x7cc00000, RTKQ_MACLDPS},
	{0x24800000, 0x3e0}, {0x24c00000, 0x3e0}, {0x28000000, 0x3e0}, {0x28800000, 0x3e0},
	{0x2c800000, 0x3e0}, {0x34800000, 0x3e0}, {0x3c000000, 0x3e0}, {0x3c400000, 0x3e0},
	{0x3c800000, 0x3e0},
	{0x2c000000, 0x7e0},
	{0x30000000, RTKQ_CMDSTOP}, {0x38000000, RTKQ_CMDSTOP}, {0x38400000, RTKQ_CMDSTOP},
	{0x30800000, RTKQ_NOJUMBO}, {0x34000000, RTKQ_NOJUMBO}, {0x38800000, RTKQ_NOJUMBO},
};

inline struct re_softc *
re_sc(struct rtk_softc *sc)
{
	return (struct re_softc *)sc;
}

inline bool
is_8139cp(const struct re_softc *sc)
{
	return (sc->sc_rtk.sc_quirk & RTKQ_8139CPLUS) != 0;
}

// Syncs one descriptor only, by its byte offset in the ring, so neighbours the chip may be writing
// are left alone.
void
sync_rx_desc(struct re_softc *sc, int idx, int ops)
{
	bus_dmamap_sync(sc->sc_rtk.sc_dmat, sc->re_ldata.re_rx_list_map,
	    (bus_addr_t)idx * sizeof(struct re_desc), sizeof(struct re_desc), ops);
}

// Covers n descriptors from idx on without wrapping, so idx + n must not exceed the ring length;
// callers pass either one descriptor or the whole ring.
void
sync_tx_desc(struct re_softc *sc, int idx, int n, int ops)
{
	bus_dmamap_sync(sc->sc_rtk.sc_dmat, sc->re_ldata.re_tx_list_map,
	    (bus_addr_t)idx * sizeof(struct re_desc), (bus_size_t)n * sizeof(struct re_desc), ops);
}

// The 8139C+'s PHY registers in the chip's own register file.
bus_size_t
cplus_phy_reg(int reg)
{
	// 0 works as "no such register" for the callers because none of the mapped offsets is 0.
	switch (reg) {
	case MII_BMCR: return 0x62;
	case MII_BMSR: return 0x64;
	case MII_ANAR: return 0x66;
	case MII_ANLPAR: return 0x68;
	case MII_ANER: return 0x6a;
	default: return 0;
	}
}

// Starts a read by writing the register number with the busy bit clear; the chip sets the bit when
// the data is in the low 16 bits. The wait is 1 ms and then up to 1000 polls 100 us apart, about
// 100 ms. A timeout returns 0, which a caller can't tell from a register that holds 0.
int
gmii_readreg(struct re_softc *sc, int reg)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	if (reg == RE_GMEDIASTAT_PHYREG)
		return CSR_READ_1(rsc, RE_GMEDIASTAT);
	CSR_WRITE_4(rsc, RE_PHYAR, (uint32_t)reg << 16);
	delay(1000);
	for (int i = 0; i < 1000; i++) {
		const uint32_t v = CSR_READ_4(rsc, RE_PHYAR);
		if (v & RE_PHYAR_BUSY)
			return (int)(v & 0xffff);
		delay(100);
	}
	printf("%s: PHY read failed\n", device_xname(rsc->sc_dev));
	return 0;
}

// The busy bit works the other way round from a read: it is set with the command, and the chip
// clears it once the write is done. A timeout is printed but not reported to the caller.
void
gmii_writereg(struct re_softc *sc, int reg, int data)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	CSR_WRITE_4(rsc, RE_PHYAR, RE_PHYAR_BUSY | (uint32_t)reg << 16 | (uint32_t)(data & 0xffff));
	delay(1000);
	for (int i = 0; i < 1000; i++) {
		if (!(CSR_READ_4(rsc, RE_PHYAR) & RE_PHYAR_BUSY))
			return;
		delay(100);
	}
	printf("%s: PHY write reg %x <- %x failed\n", device_xname(rsc->sc_dev), reg, data);
}

} // namespace

// One entry point for two kinds of PHY access. Gigabit chips go through the RE_PHYAR window and
// answer at address 7 only; the 8139C+ answers at address 0 only, from its own registers. Any
// other address reads as 0, so a bus scan finds a single PHY. splnet keeps the multi-step access
// from being interleaved with network interrupts.
int
re_miibus_readreg(device_t dev, int phy, int reg)
{
	struct re_softc *sc = (struct re_softc *)device_private(dev);
	struct rtk_softc *rsc = &sc->sc_rtk;
	const int s = splnet();
	int rval = 0;
	if (!is_8139cp(sc)) {
		if (phy == 7)
			rval = gmii_readreg(sc, reg);
		splx(s);
		return rval;
	}
	if (phy != 0) {
		splx(s);
		return 0;
	}
	// The 8139C+ table has no ID registers, so they read as 0 here, ahead of the lookup that would
	// print an error.
	if (reg == MII_PHYIDR1 || reg == MII_PHYIDR2) {
		splx(s);
		return 0;
	}
	if (reg == RE_MEDIASTAT_PHYREG) {
		rval = CSR_READ_1(rsc, RE_MEDIASTAT);
		splx(s);
		return rval;
	}
	const bus_size_t r = cplus_phy_reg(reg);
	if (r == 0) {
		printf("%s: bad phy register\n", device_xname(rsc->sc_dev));
		splx(s);
		return 0;
	}
	rval = CSR_READ_2(rsc, r);
	if (reg == MII_BMCR)
		rval &= ~(BMCR_LOOP | BMCR_ISO);	// the 8139C+ reads 0x4400 there
	splx(s);
	return rval;
}

// Follows the same address rules as the read side. Writes to another address are dropped silently,
// and so are writes to the two ID registers; any other unmapped register of the 8139C+ is dropped
// with a message.
void
re_miibus_writereg(device_t dev, int phy, int reg, int data)
{
	struct re_softc *sc = (struct re_softc *)device_private(dev);
	struct rtk_softc *rsc = &sc->sc_rtk;
	const int s = splnet();
	if (!is_8139cp(sc)) {
		if (phy == 7)
			gmii_writereg(sc, reg, data);
		splx(s);
		return;
	}
	if (phy != 0) {
		splx(s);
		return;
	}
	const bus_size_t r = cplus_phy_reg(reg);
	if (r == 0 || reg == MII_PHYIDR1 || reg == MII_PHYIDR2) {
		if (reg != MII_PHYIDR1 && reg != MII_PHYIDR2)
			printf("%s: bad phy register\n", device_xname(rsc->sc_dev));
		splx(s);
		return;
	}
	// The same two bits that are masked on reading are kept from being written, so a read, change
	// and write of BMCR can't switch on loopback or isolation.
	if (reg == MII_BMCR)
		data &= ~(BMCR_LOOP | BMCR_ISO);
	CSR_WRITE_2(rsc, r, (uint16_t)data);
	splx(s);
}

void
re_miibus_statchg(device_t)
{
}

// Sets the reset bit and waits for the chip to clear it, at most 1000 polls of 10 us or 10 ms. A
// timeout is only printed and the caller goes on. The RE_LDPS write comes after the wait because
// it must follow the reset.
void
re_reset(struct re_softc *sc)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	CSR_WRITE_1(rsc, RE_COMMAND, RE_CMD_RESET);
	int i;
	for (i = 0; i < 1000; i++) {
		delay(10);
		if ((CSR_READ_1(rsc, RE_COMMAND) & RE_CMD_RESET) == 0)
			break;
	}
	if (i == 1000)
		printf("%s: reset never completed!\n", device_xname(rsc->sc_dev));
	if (rsc->sc_quirk & RTKQ_MACLDPS)
		CSR_WRITE_1(rsc, RE_LDPS, 1);
}

namespace {

// What attach built, undone from `stage` down.
void
free_rings(struct re_softc *sc, int stage, int nrxmaps, int ntxmaps)
{
	// Stages 1 to 4 are the steps of the transmit ring and 5 to 8 those of the receive ring, so
	// each test undoes one step, newest first. The two counts say how many per-buffer maps exist:
	// a failure at map i passes i, and maps 0 to i - 1 are destroyed.
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct re_list_data *ld = &sc->re_ldata;
	bus_dma_tag_t t = rsc->sc_dmat;
	for (int i = 0; i < nrxmaps; i++)
		bus_dmamap_destroy(t, ld->re_rxsoft[i].rxs_dmamap);
	if (stage >= 8)
		bus_dmamap_unload(t, ld->re_rx_list_map);
	if (stage >= 7)
		bus_dmamap_destroy(t, ld->re_rx_list_map);
	if (stage >= 6)
		bus_dmamem_unmap(t, ld->re_rx_list, RE_RX_LIST_SZ);
	if (stage >= 5)
		bus_dmamem_free(t, &ld->re_rx_listseg, ld->re_rx_listnseg);
	for (int i = 0; i < ntxmaps; i++)
		bus_dmamap_destroy(t, ld->re_txq[i].txq_dmamap);
	const bus_size_t txsz = (bus_size_t)RE_TX_DESC_CNT(sc) * sizeof(struct re_desc);
	if (stage >= 4)
		bus_dmamap_unload(t, ld->re_tx_list_map);
	if (stage >= 3)
		bus_dmamap_destroy(t, ld->re_tx_list_map);
	if (stage >= 2)
		bus_dmamem_unmap(t, ld->re_tx_list, txsz);
	if (stage >= 1)
		bus_dmamem_free(t, &ld->re_tx_listseg, ld->re_tx_listnseg);
}

// One ring's memory: allocated, mapped, a map created and loaded; the
// stage reached on failure in *stage (the first of four steps at base).
int
alloc_ring(struct re_softc *sc, bus_size_t size, bus_dma_segment_t *seg, int *nseg,
    struct re_desc **kva, bus_dmamap_t *map, const char *which, int base, int *stage)
{
	// stage is written only after a step succeeds. If the first step of the receive ring fails, it
	// still holds 4 from the transmit ring, and free_rings then releases exactly that ring.
	struct rtk_softc *rsc = &sc->sc_rtk;
	device_t self = rsc->sc_dev;
	bus_dma_tag_t t = rsc->sc_dmat;
	int error = bus_dmamem_alloc(t, size, RE_RING_ALIGN, 0, seg, 1, nseg, BUS_DMA_NOWAIT);
	if (error != 0) {
		aprint_error_dev(self, "can't allocate %s listseg, error = %d\n", which, error);
		return error;
	}
	*stage = base + 1;
	void *va;
	error = bus_dmamem_map(t, seg, *nseg, size, &va, BUS_DMA_NOWAIT | BUS_DMA_COHERENT);
	if (error != 0) {
		aprint_error_dev(self, "can't map %s list, error = %d\n", which, error);
		return error;
	}
	*kva = (struct re_desc *)va;
	// Cleared before the chip learns the address, so no descriptor starts out with a stray
	// ownership bit.
	memset(va, 0, size);
	*stage = base + 2;
	// One segment is demanded because the chip is given a single base address for the whole ring.
	error = bus_dmamap_create(t, size, 1, size, 0, BUS_DMA_NOWAIT, map);
	if (error != 0) {
		aprint_error_dev(self, "can't create %s list map, error = %d\n", which, error);
		return error;
	}
	*stage = base + 3;
	error = bus_dmamap_load(t, *map, va, size, nullptr, BUS_DMA_NOWAIT);
	if (error != 0) {
		aprint_error_dev(self, "can't load %s list, error = %d\n", which, error);
		return error;
	}
	*stage = base + 4;
	return 0;
}

} // namespace

// Picks the chip's quirks, reads the station address, builds both rings with their maps and then
// hooks up the interface. A failure while building frees what exists and returns before
// RTK_ATTACHED is set, which makes a later re_detach a no-op. Receive buffers are not allocated
// here but in re_init.
void
re_attach(struct re_softc *sc)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	device_t self = rsc->sc_dev;
	struct ifnet *ifp = &rsc->sc_ethercom.ec_if;
	struct re_list_data *ld = &sc->re_ldata;

	callout_init(&rsc->rtk_tick_ch, 0);
	callout_setfunc(&rsc->rtk_tick_ch, re_tick, sc);

	// The chip kind has to be settled first: the length mask, the number of transmit descriptors
	// and the later jumbo and offload choices follow from it.
	if (is_8139cp(sc)) {
		sc->re_rxlenmask = RE_RXLENMASK_8139;
		rsc->sc_quirk |= RTKQ_NOJUMBO;
		ld->re_tx_desc_cnt = RE_TX_DESC_CNT_8139;
	} else {
		const uint32_t rev = CSR_READ_4(rsc, RE_TXCFG) & RE_TXCFG_HWREV;
		int flags = -1;
		for (const auto &h : re_hwrevs)
			if (h.rev == rev)
				flags = h.flags;
		// An unlisted revision still attaches, with a default set of quirks. A row whose flags
		// were 0 would count as found, which is why the test is for a negative value.
		if (flags < 0) {
			aprint_normal_dev(self, "Unknown revision (0x%08x)\n", rev);
			flags = 0x0e0;
		}
		rsc->sc_quirk |= flags;
		sc->re_rxlenmask = RE_RXLENMASK;
		ld->re_tx_desc_cnt = RE_TX_DESC_CNT_8169;
	}

	re_reset(sc);
	uint8_t eaddr[ETHER_ADDR_LEN];
	if (rsc->sc_quirk & RTKQ_MACSTAT) {
		for (int i = 0; i < ETHER_ADDR_LEN; i++)
			eaddr[i] = CSR_READ_1(rsc, RE_IDR0 + (bus_size_t)i);
	} else {
		// The ID word is read with the longer address length first; if it comes back as expected,
		// that length is right for this EEPROM, otherwise the shorter one is used.
		const int addr_len = rtk_read_eeprom(rsc, RTK_EE_ID, RTK_EEADDR_LEN1) ==
		    RTK_EE_ID_8129 ? RTK_EEADDR_LEN1 : RTK_EEADDR_LEN0;
		// Each 16-bit word holds two address bytes, low byte first: a word of 0x1100 gives 0x00
		// and then 0x11.
		for (int i = 0; i < 3; i++) {
			const uint16_t w = rtk_read_eeprom(rsc, RTK_EE_EADDR + i, addr_len);
			eaddr[2 * i] = (uint8_t)w;
			eaddr[2 * i + 1] = (uint8_t)(w >> 8);
		}
	}
	if (rsc->sc_quirk & RTKQ_PHYWAKE_PM)
		CSR_WRITE_1(rsc, RE_PMCH, (uint8_t)(CSR_READ_1(rsc, RE_PMCH) | 0x80));
	aprint_normal_dev(self, "Ethernet address %s\n", ether_sprintf(eaddr));

	if (ld->re_tx_desc_cnt > RE_TX_DESC_MAX)
		ld->re_tx_desc_cnt = RE_TX_DESC_MAX;
	aprint_verbose_dev(self, "using %d tx descriptors\n", ld->re_tx_desc_cnt);
	// Checks that the index after the last descriptor wraps to 0; re_start relies on it for frames
	// that run over the end of the ring.
	KASSERT(RE_NEXT_TX_DESC(sc, RE_TX_DESC_CNT(sc) - 1) == 0);

	int stage = 0;
	if (alloc_ring(sc, (bus_size_t)RE_TX_DESC_CNT(sc) * sizeof(struct re_desc),
	    &ld->re_tx_listseg, &ld->re_tx_listnseg, &ld->re_tx_list, &ld->re_tx_list_map, "tx", 0,
	    &stage) != 0) {
		free_rings(sc, stage, 0, 0);
		return;
	}
	// A transmit map may have as many segments as the ring has descriptors. re_start compares the
	// real number with the free descriptors before it uses any.
	for (int i = 0; i < RE_TX_QLEN; i++) {
		if (bus_dmamap_create(rsc->sc_dmat, RE_TX_MAXSIZE, RE_TX_DESC_CNT(sc), 0xffff, 0,
		    BUS_DMA_NOWAIT, &ld->re_txq[i].txq_dmamap) != 0) {
			aprint_error_dev(self, "can't create DMA map for TX\n");
			free_rings(sc, 4, 0, i);
			return;
		}
		ld->re_txq[i].txq_mbuf = nullptr;
	}
	if (alloc_ring(sc, RE_RX_LIST_SZ, &ld->re_rx_listseg, &ld->re_rx_listnseg,
	    &ld->re_rx_list, &ld->re_rx_list_map, "rx", 4, &stage) != 0) {
		free_rings(sc, stage, 0, RE_TX_QLEN);
		return;
	}
	for (int i = 0; i < RE_RX_DESC_CNT; i++) {
		if (bus_dmamap_create(rsc->sc_dmat, MCLBYTES, 1, MCLBYTES, 0, BUS_DMA_NOWAIT,
		    &ld->re_rxsoft[i].rxs_dmamap) != 0) {
			aprint_error_dev(self, "can't create DMA map for RX\n");
			free_rings(sc, 8, i, RE_TX_QLEN);
			return;
		}
		ld->re_rxsoft[i].rxs_mbuf = nullptr;
	}
	// From here on the rings and all maps exist, which is what re_detach assumes when it asks
	// free_rings to undo everything.
	rsc->sc_flags |= RTK_ATTACHED;

	ifp->if_softc = sc;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = re_ioctl;
	ifp->if_start = re_start;
	ifp->if_stop = re_stop;
	ifp->if_watchdog = re_watchdog;
	ifp->if_init = re_init;
	ifp->if_mtu = ETHERMTU;
	ifp->if_snd.ifq_maxlen = 512;
	ifp->if_capabilities = IFCAP_CSUM_IPv4_Rx | IFCAP_CSUM_IPv4_Tx | IFCAP_CSUM_TCPv4_Rx |
	    IFCAP_CSUM_TCPv4_Tx | IFCAP_CSUM_UDPv4_Rx | IFCAP_CSUM_UDPv4_Tx | IFCAP_TSOv4;
	// The second descriptor format has no segmentation here.
	if (rsc->sc_quirk & RTKQ_DESCV2)
		ifp->if_capabilities &= ~(uint64_t)IFCAP_TSOv4;
	rsc->sc_ethercom.ec_capabilities |= ETHERCAP_VLAN_MTU | ETHERCAP_VLAN_HWTAGGING;
	if (!(rsc->sc_quirk & RTKQ_NOJUMBO))
		rsc->sc_ethercom.ec_capabilities |= ETHERCAP_JUMBO_MTU;

	rsc->mii.mii_ifp = ifp;
	rsc->mii.mii_readreg = re_miibus_readreg;
	rsc->mii.mii_writereg = re_miibus_writereg;
	rsc->mii.mii_statchg = re_miibus_statchg;
	rsc->sc_ethercom.ec_mii = &rsc->mii;
	ifmedia_init(&rsc->mii.mii_media, 0, ether_mediachange, ether_mediastatus);
	mii_attach(self, &rsc->mii, (int)0xffffffff, -1, -1, 0);
	// Autoselect is made current only after mii_attach has had its chance to add the PHY's media
	// to the list.
	ifmedia_set(&rsc->mii.mii_media, IFM_ETHER | IFM_AUTO);

	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

// Deactivation is the one request handled; any other gets EOPNOTSUPP.
int
re_activate(device_t self, devact_t act)
{
	struct re_softc *sc = (struct re_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_rtk.sc_ethercom.ec_if);
	return 0;
}

// The tick is stopped before the PHYs it polls go away, and the interface is detached before the
// rings are freed. Clearing RTK_ATTACHED makes a second call return 0 without freeing anything
// twice.
int
re_detach(struct re_softc *sc)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct ifnet *ifp = &rsc->sc_ethercom.ec_if;
	if (!(rsc->sc_flags & RTK_ATTACHED))
		return 0;
	callout_stop(&rsc->rtk_tick_ch);
	mii_detach(&rsc->mii, -1, -1);
	ifmedia_delete_instance(&rsc->mii.mii_media, IFM_INST_ANY);
	ether_ifdetach(ifp);
	if_detach(ifp);
	free_rings(sc, 8, RE_RX_DESC_CNT, RE_TX_QLEN);
	pmf_device_deregister(rsc->sc_dev);
	rsc->sc_flags &= ~RTK_ATTACHED;
	return 0;
}

// Arms receive slot idx with a new cluster if m is null, or with m again if it is given. Returns
// ENOBUFS without memory and ENOMEM if the map can't be loaded. On failure a cluster made here is
// freed, while a given one still belongs to the caller. The slot's map must be unloaded
// beforehand.
int
re_newbuf(struct re_softc *sc, int idx, struct mbuf *m)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct re_list_data *ld = &sc->re_ldata;
	struct mbuf *n = m;
	if (n == nullptr) {
		n = m_gethdr(M_DONTWAIT, MT_DATA);
		if (n == nullptr)
			return ENOBUFS;
		if (m_clget(n, M_DONTWAIT) == nullptr || (n->m_flags & M_EXT) == 0) {
			m_freem(n);
			return ENOBUFS;
		}
	} else {
		// A reused buffer may have had its data pointer moved, so it goes back to the start of the
		// cluster before the offset is applied.
		n->m_data = n->m_ext.ext_buf;
	}
	n->m_len = n->m_pkthdr.len = MCLBYTES;
	n->m_next = nullptr;
	// Two bytes in, the IP header after the Ethernet header lands aligned.
	n->m_data = (char *)n->m_data + 2;
	// The two bytes skipped come off the length: with 2048-byte clusters, 2046 remain for the
	// chip. The Ethernet header is 14 bytes, so the IP header starts at 16.
	n->m_len = n->m_pkthdr.len = RE_RX_BUFLEN;
	bus_dmamap_t map = ld->re_rxsoft[idx].rxs_dmamap;
	if (bus_dmamap_load_mbuf(rsc->sc_dmat, map, n, BUS_DMA_NOWAIT) != 0) {
		if (m == nullptr)
			m_freem(n);
		return ENOMEM;
	}
	struct re_desc *d = &ld->re_rx_list[idx];
	// The descriptor is synced before it is read, as the chip may have written it last. Finding it
	// still owned by the chip means the ring indexes are broken, and changing it could send
	// received data into a wrong buffer, hence the panic.
	sync_rx_desc(sc, idx, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	if (d->re_cmdstat & RE_RDESC_CMD_OWN)
		panic("%s: tried to map busy RX descriptor", device_xname(rsc->sc_dev));
	ld->re_rxsoft[idx].rxs_mbuf = n;
	d->re_vlanctl = 0;
	d->re_bufaddr_lo = (uint32_t)map->dm_segs[0].ds_addr;
	d->re_bufaddr_hi = 0;
	uint32_t cmd = (uint32_t)map->dm_segs[0].ds_len;
	// The last slot carries the end-of-ring bit, which sends the chip back to slot 0. It has to be
	// set again on every refill because the whole word is rewritten.
	if (idx == RE_RX_DESC_CNT - 1)
		cmd |= RE_RDESC_CMD_EOR;
	// Address and length are written and synced while the chip does not own the descriptor.
	// Ownership is added in a second step, so the chip can't see the bit together with a stale
	// address.
	d->re_cmdstat = cmd;
	sync_rx_desc(sc, idx, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	d->re_cmdstat |= RE_RDESC_CMD_OWN;
	sync_rx_desc(sc, idx, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	bus_dmamap_sync(rsc->sc_dmat, map, 0, map->dm_mapsize, BUS_DMASYNC_PREREAD);
	return 0;
}

namespace {

// Releases the partly collected frame and all transmit and receive buffers but keeps the maps for
// the next start. The chip must have been stopped first, or it could still write into freed
// clusters. Pointers are cleared, so calling it again is harmless.
void
free_bufs(struct re_softc *sc)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct re_list_data *ld = &sc->re_ldata;
	if (sc->re_head != nullptr) {
		m_freem(sc->re_head);
		sc->re_head = sc->re_tail = nullptr;
	}
	for (int i = 0; i < RE_TX_QLEN; i++) {
		struct re_txq *q = &ld->re_txq[i];
		if (q->txq_mbuf != nullptr) {
			bus_dmamap_unload(rsc->sc_dmat, q->txq_dmamap);
			m_freem(q->txq_mbuf);
			q->txq_mbuf = nullptr;
		}
	}
	for (int i = 0; i < RE_RX_DESC_CNT; i++) {
		if (ld->re_rxsoft[i].rxs_mbuf != nullptr) {
			bus_dmamap_unload(rsc->sc_dmat, ld->re_rxsoft[i].rxs_dmamap);
			m_freem(ld->re_rxsoft[i].rxs_mbuf);
			ld->re_rxsoft[i].rxs_mbuf = nullptr;
		}
	}
}

} // namespace

// Brings the chip from any state to running: stop, reset, program, fill the rings, enable. It also
// serves as the recovery path of the watchdog and of system errors. On failure the running flags
// are cleared, and buffers already placed in the ring stay there until the next re_stop.
int
re_init(struct ifnet *ifp)
{
	struct re_softc *sc = (struct re_softc *)ifp->if_softc;
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct re_list_data *ld = &sc->re_ldata;
	int error = 0;

	// The bus hook runs once per enabled period; RTK_ENABLED remembers it until re_stop is called
	// with disable set.
	if (!(rsc->sc_flags & RTK_ENABLED) && rsc->sc_enable != nullptr) {
		if ((*rsc->sc_enable)(rsc) != 0) {
			printf("%s: device enable failed\n", device_xname(rsc->sc_dev));
			printf("%s: interface not running\n", device_xname(rsc->sc_dev));
			return EIO;
		}
		rsc->sc_flags |= RTK_ENABLED;
	}
	// Stopping first frees the buffers of the previous run; without it, refilling the slots below
	// would lose them.
	re_stop(ifp, 0);
	re_reset(sc);

	uint16_t cfg = RE_CPLUSCMD_BASE | RE_CPLUSCMD_VLANSTRIP | RE_CPLUSCMD_RXCSUM;
	if (rsc->sc_quirk & RTKQ_8169NONS)
		cfg |= RE_CPLUSCMD_PCI_DAC;
	cfg |= (rsc->sc_quirk & RTKQ_CMDSTOP) ? RE_CPLUSCMD_RXTX_81 : RE_CPLUSCMD_RXTX;
	CSR_WRITE_2(rsc, RE_CPLUS_CMD, cfg);
	if (!is_8139cp(sc))
		CSR_WRITE_2(rsc, RE_IM, 0);
	delay(10000);

	{
		const uint8_t *ea = (const uint8_t *)CLLADDR(ifp->if_sadl);
		CSR_WRITE_1(rsc, RE_EECMD, 0xc0);
		uint32_t lo, hi = 0;
		// The address is packed low byte first: 00:11:22:33:44:55 becomes 0x33221100 and
		// 0x00005544. It comes from the interface's link-level address and not from the EEPROM, so
		// a changed address takes effect here.
		lo = (uint32_t)ea[0] | (uint32_t)ea[1] << 8 | (uint32_t)ea[2] << 16 |
		    (uint32_t)ea[3] << 24;
		hi = (uint32_t)ea[4] | (uint32_t)ea[5] << 8;
		CSR_WRITE_4(rsc, RE_IDR0, lo);
		CSR_WRITE_4(rsc, RE_IDR4, hi);
		CSR_WRITE_1(rsc, RE_EECMD, 0);
	}

	// Clearing the ring drops ownership bits left from the last run, which would otherwise make
	// re_newbuf panic.
	memset(ld->re_rx_list, 0, RE_RX_LIST_SZ);
	for (int i = 0; i < RE_RX_DESC_CNT; i++) {
		if ((error = re_newbuf(sc, i, nullptr)) != 0)
			goto out;
	}
	ld->re_rx_prodidx = 0;
	sc->re_head = sc->re_tail = nullptr;
	memset(ld->re_tx_list, 0, (size_t)RE_TX_DESC_CNT(sc) * sizeof(struct re_desc));
	sync_tx_desc(sc, 0, RE_TX_DESC_CNT(sc), BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	for (int i = 0; i < RE_TX_QLEN; i++)
		ld->re_txq[i].txq_mbuf = nullptr;
	// The free counts and indexes restart together: all entries and descriptors are free, and both
	// queue indexes point to 0. Equal indexes alone don't tell an empty queue from a full one; the
	// free count does.
	ld->re_txq_free = RE_TX_QLEN;
	ld->re_tx_free = RE_TX_DESC_CNT(sc);
	ld->re_txq_considx = ld->re_txq_prodidx = 0;
	ld->re_tx_nextfree = 0;

	// The high half of each ring address is written as 0, so the rings have to lie below 4 GB. The
	// same holds for the buffers, whose high halves are 0 in the descriptors.
	CSR_WRITE_4(rsc, RE_RXLIST_HI, 0);
	CSR_WRITE_4(rsc, RE_RXLIST_LO, (uint32_t)ld->re_rx_list_map->dm_segs[0].ds_addr);
	CSR_WRITE_4(rsc, RE_TXLIST_HI, 0);
	CSR_WRITE_4(rsc, RE_TXLIST_LO, (uint32_t)ld->re_tx_list_map->dm_segs[0].ds_addr);
	CSR_WRITE_1(rsc, RE_COMMAND, RE_CMD_TX_RX);
	if (sc->re_testmode && (rsc->sc_quirk & RTKQ_8169NONS))
		CSR_WRITE_4(rsc, RE_TXCFG, RE_TXCFG_CONFIG | RE_TXCFG_LOOPBACK);
	else
		CSR_WRITE_4(rsc, RE_TXCFG, RE_TXCFG_CONFIG);
	CSR_WRITE_1(rsc, RE_MTPS, 16);
	{
		uint32_t rxcfg = RE_RXCFG_CONFIG | RE_RXCFG_INDIV;
		if (ifp->if_flags & IFF_PROMISC)
			rxcfg |= RE_RXCFG_ALLPHYS;
		if (ifp->if_flags & IFF_BROADCAST)
			rxcfg |= RE_RXCFG_BROAD;
		CSR_WRITE_4(rsc, RE_RXCFG, rxcfg);
	}
	rtk_setmulti(rsc);
	// In test mode the interrupts stay masked, because re_diag polls the status register and the
	// handler would acknowledge the bits it waits for.
	CSR_WRITE_2(rsc, RE_IMR, sc->re_testmode ? 0u : (uint32_t)RE_INTRS);
	CSR_WRITE_4(rsc, RE_MISSEDPKT, 0);
	// Sets the count at which the timer interrupts. The register differs between the two kinds of
	// chip, and only the gigabit ones get a receive limit, 0x3fff or 16383 bytes.
	if (is_8139cp(sc)) {
		CSR_WRITE_4(rsc, RE_TIMERINT, RE_TIMER_8139);
	} else {
		CSR_WRITE_4(rsc, RE_TIMERINT_8169, RE_TIMER_8169);
		CSR_WRITE_2(rsc, RE_MAXRXPKTLEN, 0x3fff);
	}
	// A test run ends here, without media setup, tick or IFF_RUNNING. re_start lets frames through
	// in test mode for that reason.
	if (sc->re_testmode)
		return 0;
	CSR_WRITE_1(rsc, RE_CFG1, 0x20);
	error = mii_mediachg(&rsc->mii);
	if (error != 0)
		goto out;
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	callout_schedule(&rsc->rtk_tick_ch, hz);
out:
	if (error != 0) {
		ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
		ifp->if_timer = 0;
		printf("%s: interface not running\n", device_xname(rsc->sc_dev));
	}
	return error;
}

// Works in a fixed order: the tick and the PHY, then the chip's engines, then interrupts masked
// and pending ones acknowledged, and the buffers last. With disable clear the chip keeps its
// power, as re_init and re_diag need; with it set, the bus hook may turn the chip off.
void
re_stop(struct ifnet *ifp, int disable)
{
	struct re_softc *sc = (struct re_softc *)ifp->if_softc;
	struct rtk_softc *rsc = &sc->sc_rtk;
	callout_stop(&rsc->rtk_tick_ch);
	mii_down(&rsc->mii);
	CSR_WRITE_1(rsc, RE_COMMAND, (rsc->sc_quirk & RTKQ_CMDSTOP_8C) ? (uint8_t)RE_CMD_STOP_8C : (uint8_t)0);
	delay(1000);
	CSR_WRITE_2(rsc, RE_IMR, 0);
	CSR_WRITE_2(rsc, RE_ISR, 0xffff);
	free_bufs(sc);
	if (disable && (rsc->sc_flags & RTK_ENABLED)) {
		if (rsc->sc_disable != nullptr)
			(*rsc->sc_disable)(rsc);
		rsc->sc_flags &= ~RTK_ENABLED;
	}
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	// No transmission is pending any more, so the watchdog must not fire.
	ifp->if_timer = 0;
}

// Moves frames from the interface queue into the ring until the queue is empty or entries or
// descriptors run out. A frame takes one queue entry and one descriptor per DMA segment, so the
// two limits are counted apart. The chip is notified once, after the loop.
void
re_start(struct ifnet *ifp)
{
	struct re_softc *sc = (struct re_softc *)ifp->if_softc;
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct re_list_data *ld = &sc->re_ldata;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING && !sc->re_testmode)
		return;
	const int ofree = ld->re_txq_free;
	const bool v2 = (rsc->sc_quirk & RTKQ_DESCV2) != 0;
	int idx = ld->re_txq_prodidx;
	while (ld->re_txq_free > 0) {
		struct mbuf *m = ifp->if_snd.ifq_head;
		if (m == nullptr)
			break;
		uint32_t re_flags = 0, vlanctl = 0;
		const uint32_t csum = m->m_pkthdr.csum_flags;
		// Segmentation puts the segment size into the command word and is exclusive with the
		// checksum bits. Those go into re_flags for the first descriptor format and into vlanctl
		// for the second. The IP bit is set along with a TCP or UDP request even if IP was not
		// asked for.
		if ((csum & M_CSUM_TSOv4) != 0 && !v2) {
			re_flags = RE_TDESC_CMD_LGSEND |
			    (m->m_pkthdr.segsz << RE_TDESC_CMD_MSSVAL_SHIFT);
		} else if (csum & (M_CSUM_IPv4 | M_CSUM_TCPv4 | M_CSUM_UDPv4)) {
			if (v2) {
				vlanctl |= RE_TDESC_VLANCTL_IPCSUM;
				if (csum & M_CSUM_TCPv4)
					vlanctl |= RE_TDESC_VLANCTL_TCPCSUM;
				if (csum & M_CSUM_UDPv4)
					vlanctl |= RE_TDESC_VLANCTL_UDPCSUM;
			} else {
				re_flags |= RE_TDESC_CMD_IPCSUM;
				if (csum & M_CSUM_TCPv4)
					re_flags |= RE_TDESC_CMD_TCPCSUM;
				if (csum & M_CSUM_UDPv4)
					re_flags |= RE_TDESC_CMD_UDPCSUM;
			}
		}
		struct re_txq *txq = &ld->re_txq[idx];
		bus_dmamap_t map = txq->txq_dmamap;
		// The frame is only looked at so far and stays at the head of the queue. One that can't be
		// mapped is removed, freed and counted, and the loop goes on with the next.
		int error = bus_dmamap_load_mbuf(rsc->sc_dmat, map, m, BUS_DMA_NOWAIT);
		if (error != 0) {
			printf("%s: can't map mbuf (error %d)\n", device_xname(rsc->sc_dev), error);
			(void)IF_DEQUEUE(&ifp->if_snd);
			m_freem(m);
			ifp->if_oerrors++;
			continue;
		}
		int nsegs = map->dm_nsegs;
		// The chip sums short frames wrongly: those asking for the IP
		// checksum go out with a pad that makes them longer.
		const bool pad = m->m_pkthdr.len <= RE_IP4CSUMTX_PADLEN &&
		    (re_flags & RE_TDESC_CMD_IPCSUM) != 0;
		if (pad)
			nsegs++;
		// The pad counts as a descriptor too. Without room for all, the map is unloaded and the
		// frame stays queued for a later call; IFF_OACTIVE holds off further starts until re_txeof
		// clears it.
		if (nsegs > ld->re_tx_free) {
			ifp->if_flags |= IFF_OACTIVE;
			bus_dmamap_unload(rsc->sc_dmat, map);
			break;
		}
		(void)IF_DEQUEUE(&ifp->if_snd);
		bus_dmamap_sync(rsc->sc_dmat, map, 0, map->dm_mapsize, BUS_DMASYNC_PREWRITE);
		if (rsc->sc_ethercom.ec_nvlans != 0) {
			if (struct m_tag *mt = m_tag_find(m, PACKET_TAG_VLAN, nullptr)) {
				const uint16_t tag = (uint16_t)*(u_int *)(mt + 1);
				// The tag is byte-swapped for the descriptor: VLAN 5, 0x0005, is stored as 0x0500.
				// re_rxeof swaps it back.
				vlanctl |= (uint32_t)__builtin_bswap16(tag) | RE_TDESC_VLANCTL_TAG;
			}
		}
		const int startdesc = ld->re_tx_nextfree;
		int curdesc = startdesc, lastdesc = -1;
		for (int seg = 0; seg < map->dm_nsegs; seg++) {
			struct re_desc *d = &ld->re_tx_list[curdesc];
			if (d->re_cmdstat & RE_TDESC_CMD_OWN)
				panic("%s: tried to map busy TX descriptor", device_xname(rsc->sc_dev));
			d->re_vlanctl = vlanctl;
			d->re_bufaddr_lo = (uint32_t)map->dm_segs[seg].ds_addr;
			d->re_bufaddr_hi = 0;
			uint32_t cmd = re_flags | (uint32_t)map->dm_segs[seg].ds_len;
			// The first descriptor is left without ownership while the others get it at once. The
			// chip waits at the first one and so can't start on a half-built chain.
			cmd |= seg == 0 ? RE_TDESC_CMD_SOF : RE_TDESC_CMD_OWN;
			if (curdesc == RE_TX_DESC_CNT(sc) - 1)
				cmd |= RE_TDESC_CMD_EOR;
			d->re_cmdstat = cmd;
			lastdesc = curdesc;
			curdesc = RE_NEXT_TX_DESC(sc, curdesc);
		}
		if (pad) {
			struct re_desc *d = &ld->re_tx_list[curdesc];
			d->re_vlanctl = vlanctl;
			// The pad's data are the bytes right behind the last receive descriptor, which are
			// cleared together with that ring. RE_RX_LIST_SZ must therefore cover more than the
			// descriptors.
			d->re_bufaddr_lo = (uint32_t)ld->re_rx_list_map->dm_segs[0].ds_addr +
			    RE_RX_DESC_CNT * (uint32_t)sizeof(struct re_desc);
			d->re_bufaddr_hi = 0;
			// Frame and pad together come to RE_IP4CSUMTX_PADLEN + 1 bytes, one more than the
			// longest frame that needs a pad.
			uint32_t cmd = re_flags | RE_TDESC_CMD_OWN |
			    (uint32_t)(RE_IP4CSUMTX_PADLEN + 1 - m->m_pkthdr.len);
			if (curdesc == RE_TX_DESC_CNT(sc) - 1)
				cmd |= RE_TDESC_CMD_EOR;
			d->re_cmdstat = cmd;
			lastdesc = curdesc;
			curdesc = RE_NEXT_TX_DESC(sc, curdesc);
		}
		KASSERT(lastdesc != -1);
		// The end mark goes on whichever descriptor was filled last, the pad if there is one. Only
		// then is the first descriptor handed over, which releases the whole chain; swapping these
		// two steps could expose a frame without an end.
		ld->re_tx_list[lastdesc].re_cmdstat |= RE_TDESC_CMD_EOF;
		ld->re_tx_list[startdesc].re_cmdstat |= RE_TDESC_CMD_OWN;
		sync_tx_desc(sc, 0, RE_TX_DESC_CNT(sc), BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		// The entry remembers the last descriptor, whose ownership bit re_txeof tests, and the
		// number of descriptors to give back, pad included. The frame now belongs to the entry.
		txq->txq_mbuf = m;
		txq->txq_descidx = lastdesc;
		txq->txq_nsegs = nsegs;
		ld->re_txq_free--;
		ld->re_tx_free -= nsegs;
		ld->re_tx_nextfree = curdesc;
		idx = (idx + 1) % RE_TX_QLEN;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	}
	// True only if a frame was really queued: dropped frames leave the count unchanged and need
	// neither a notice to the chip nor the watchdog.
	if (ld->re_txq_free < ofree) {
		ld->re_txq_prodidx = idx;
		CSR_WRITE_1(rsc, is_8139cp(sc) ? RE_TPPOLL : RE_GTXSTART, RE_NPQ);
		// Completions are reaped when the timer expires.
		CSR_WRITE_4(rsc, RE_TIMERCNT, 1);
		ifp->if_timer = 5;
	}
	if (ld->re_txq_free == 0)
		ifp->if_flags |= IFF_OACTIVE;
}

// Frees finished frames in the order they were queued and stops at the first one the chip still
// owns. Checking the last descriptor is enough, as the chip has then gone through the whole chain.
void
re_txeof(struct re_softc *sc)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct re_list_data *ld = &sc->re_ldata;
	struct ifnet *ifp = &rsc->sc_ethercom.ec_if;
	int idx;
	for (idx = ld->re_txq_considx; ld->re_txq_free < RE_TX_QLEN;
	    idx = (idx + 1) % RE_TX_QLEN) {
		struct re_txq *txq = &ld->re_txq[idx];
		KASSERT(txq->txq_mbuf != nullptr);
		const int descidx = txq->txq_descidx;
		sync_tx_desc(sc, descidx, 1, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		const uint32_t txstat = ld->re_tx_list[descidx].re_cmdstat;
		sync_tx_desc(sc, descidx, 1, BUS_DMASYNC_PREREAD);
		KASSERT((txstat & RE_TDESC_CMD_EOF) != 0);
		if (txstat & RE_TDESC_CMD_OWN)
			break;
		// Gives back what re_start took, pad included; the assert catches a count that has
		// drifted.
		ld->re_tx_free += txq->txq_nsegs;
		KASSERT(ld->re_tx_free <= RE_TX_DESC_CNT(sc));
		bus_dmamap_sync(rsc->sc_dmat, txq->txq_dmamap, 0, txq->txq_dmamap->dm_mapsize,
		    BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(rsc->sc_dmat, txq->txq_dmamap);
		m_freem(txq->txq_mbuf);
		txq->txq_mbuf = nullptr;
		if (txstat & (RE_TDESC_STAT_EXCESSCOL | RE_TDESC_STAT_COLCNT))
			ifp->if_collisions++;
		if (txstat & RE_TDESC_STAT_TXERRSUM)
			ifp->if_oerrors++;
		else
			ifp->if_opackets++;
		ld->re_txq_free++;
	}
	ld->re_txq_considx = idx;
	// Waiting for more than 4 free entries keeps the queue from being reopened for each single
	// completion.
	if (ld->re_txq_free > 4)
		ifp->if_flags &= ~IFF_OACTIVE;
	// With everything reaped the watchdog is switched off. Otherwise its countdown goes on, so a
	// stuck frame is still noticed.
	if (ld->re_txq_free == RE_TX_QLEN) {
		ifp->if_timer = 0;
		return;
	}
	// Entries still wait: look again when the timer next expires.
	CSR_WRITE_4(rsc, RE_TIMERCNT, 1);
	if (rsc->sc_quirk & RTKQ_PCIE_FLAG)
		CSR_WRITE_1(rsc, RE_GTXSTART, RE_NPQ);
}

// Passes finished frames up until it meets a descriptor the chip owns. A frame longer than a
// buffer arrives in several slots, and its pieces are chained from re_head to re_tail, which live
// in the softc because the rest may come with a later interrupt. Each slot is refilled before its
// old buffer is passed on, so a shortage costs a frame and not a slot.
void
re_rxeof(struct re_softc *sc)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct re_list_data *ld = &sc->re_ldata;
	struct ifnet *ifp = &rsc->sc_ethercom.ec_if;
	int i;
	for (i = ld->re_rx_prodidx;; i = (i + 1) % RE_RX_DESC_CNT) {
		struct re_desc *d = &ld->re_rx_list[i];
		sync_rx_desc(sc, i, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		uint32_t rxstat = d->re_cmdstat;
		const uint32_t rxvlan = d->re_vlanctl;
		sync_rx_desc(sc, i, BUS_DMASYNC_PREREAD);
		if (rxstat & RE_RDESC_CMD_OWN)
			break;
		// Length, ownership and the end mark are taken from the raw word, before the shift that
		// lines up the status bits.
		const int total_len = (int)(rxstat & sc->re_rxlenmask);
		const bool last = (rxstat & RE_RDESC_CMD_EOF) != 0;
		// Past the 8139C+, every status bit sits one place higher.
		if (!is_8139cp(sc))
			rxstat >>= 1;
		struct mbuf *m = ld->re_rxsoft[i].rxs_mbuf;
		bus_dmamap_t map = ld->re_rxsoft[i].rxs_dmamap;
		bus_dmamap_sync(rsc->sc_dmat, map, 0, map->dm_mapsize, BUS_DMASYNC_POSTREAD);
		bus_dmamap_unload(rsc->sc_dmat, map);
		ld->re_rxsoft[i].rxs_mbuf = nullptr;

		if (!last) {
			// Without a replacement the old buffer goes back into its slot, and the pieces
			// collected so far are dropped, since the frame can no longer be completed.
			if (re_newbuf(sc, i, nullptr) != 0) {
				ifp->if_ierrors++;
				if (sc->re_head != nullptr) {
					m_freem(sc->re_head);
					sc->re_head = sc->re_tail = nullptr;
				}
				re_newbuf(sc, i, m);
				continue;
			}
			m->m_len = RE_RX_BUFLEN;
			if (sc->re_head == nullptr) {
				sc->re_head = sc->re_tail = m;
			} else {
				// Only the first buffer of a chain keeps its packet header.
				m->m_flags &= ~M_PKTHDR;
				sc->re_tail->m_next = m;
				sc->re_tail = m;
			}
			continue;
		}
		// The length field reaches past what the buffers took: the last
		// buffer holds at least the end of the check sequence and at
		// most a buffer.
		int chained = 0;
		// Sums what the earlier buffers hold, 2046 bytes each: two of them make 4092.
		for (struct mbuf *c = sc->re_head; c != nullptr; c = c->m_next)
			chained += c->m_len;
		// Also catches a frame that lost an earlier piece. A length of 5000 needs 2046 + 2046 +
		// 908; with the first piece dropped only 2046 are chained, and 5000 exceeds 2046 + 2046,
		// so it is rejected.
		const bool badlen = sc->re_head != nullptr ?
		    total_len <= chained || total_len > chained + RE_RX_BUFLEN :
		    total_len < ETHER_CRC_LEN || total_len > RE_RX_BUFLEN;
		// The refill is the last test on purpose: for a bad frame no new cluster is allocated, and
		// the old buffer is put back as it is.
		if (badlen || (rxstat & RE_RDESC_STAT_RXERRSUM) || re_newbuf(sc, i, nullptr) != 0) {
			ifp->if_ierrors++;
			if (sc->re_head != nullptr) {
				m_freem(sc->re_head);
				sc->re_head = sc->re_tail = nullptr;
			}
			re_newbuf(sc, i, m);
			continue;
		}
		if (sc->re_head != nullptr) {
			// What the chain has not taken (the remainder by a buffer's
			// size but for a frame filling its last buffer exactly).
			m->m_len = total_len - chained;
			// Under 5 bytes here: the CRC began in the previous buffer.
			if (m->m_len < 5) {
				// Example: a length of 2048 leaves 2 bytes here, both CRC. The other 2 CRC bytes
				// are cut from the previous buffer, leaving 2044 bytes of frame, and this buffer
				// is freed. With exactly 4 left nothing is cut from the previous one.
				sc->re_tail->m_len -= ETHER_CRC_LEN - m->m_len;
				m_freem(m);
			} else {
				m->m_len -= ETHER_CRC_LEN;
				m->m_flags &= ~M_PKTHDR;
				sc->re_tail->m_next = m;
			}
			m = sc->re_head;
			// Cleared before the frame goes up, so that the next frame can't be appended to a
			// chain no longer owned here.
			sc->re_head = sc->re_tail = nullptr;
			m->m_pkthdr.len = total_len - ETHER_CRC_LEN;
		} else {
			m->m_pkthdr.len = m->m_len = total_len - ETHER_CRC_LEN;
		}
		ifp->if_ipackets++;
		m->m_pkthdr.rcvif = ifp;

		const uint32_t proto = rxstat & RE_RDESC_STAT_PROTOID;
		// The second descriptor format reports an IPv4 packet in the VLAN word, the first by a
		// nonzero protocol field. The checksum flags are set only for kinds the interface has
		// enabled; a BAD flag is added to the plain one, not put in its place.
		const bool checked = (rsc->sc_quirk & RTKQ_DESCV2) ?
		    (rxvlan & RE_RDESC_VLANCTL_IPV4) != 0 : proto != 0;
		const uint32_t want = (uint32_t)ifp->if_csum_flags_rx;
		if (checked && (want & M_CSUM_IPv4)) {
			m->m_pkthdr.csum_flags |= M_CSUM_IPv4;
			if (rxstat & RE_RDESC_STAT_IPSUMBAD)
				m->m_pkthdr.csum_flags |= M_CSUM_IPv4_BAD;
		}
		if (proto == RE_PROTOID_TCP && (want & M_CSUM_TCPv4)) {
			m->m_pkthdr.csum_flags |= M_CSUM_TCPv4;
			if (rxstat & RE_RDESC_STAT_TCPSUMBAD)
				m->m_pkthdr.csum_flags |= M_CSUM_TCP_UDP_BAD;
		} else if (proto == RE_PROTOID_UDP && (want & M_CSUM_UDPv4)) {
			m->m_pkthdr.csum_flags |= M_CSUM_UDPv4;
			if (rxstat & RE_RDESC_STAT_UDPSUMBAD)
				m->m_pkthdr.csum_flags |= M_CSUM_TCP_UDP_BAD;
		}
		// The tag travels as an attached m_tag. If none can be allocated the frame is dropped, as
		// delivering it untagged would put it on the wrong network.
		if (rxvlan & RE_RDESC_VLANCTL_TAG) {
			struct m_tag *mt = m_tag_get(PACKET_TAG_VLAN, sizeof(u_int), M_NOWAIT);
			if (mt == nullptr) {
				ifp->if_ierrors++;
				printf("%s: unable to allocate VLAN tag\n", device_xname(rsc->sc_dev));
				m_freem(m);
				continue;
			}
			*(u_int *)(mt + 1) = __builtin_bswap16((uint16_t)(rxvlan & 0xffff));
			m_tag_prepend(m, mt);
		}
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		(*ifp->if_input)(ifp, m);
	}
	// The next call resumes at the slot that was still owned by the chip.
	ld->re_rx_prodidx = i;
}

// Reads and acknowledges the status until nothing is left, and returns 1 if there was anything to
// handle. Without power or with the interface down it leaves the registers alone and returns 0, so
// that a shared interrupt can be offered to other handlers.
int
re_intr(void *arg)
{
	struct re_softc *sc = (struct re_softc *)arg;
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct ifnet *ifp = &rsc->sc_ethercom.ec_if;
	if (!device_has_power(rsc->sc_dev) || !(ifp->if_flags & IFF_UP))
		return 0;
	int handled = 0;
	for (;;) {
		// All ones is what reads return from a device that is no longer there; without this test
		// the loop would not end.
		const uint16_t status = CSR_READ_2(rsc, RE_ISR);
		if (status == 0xffff || status == 0)
			break;		// gone, or nothing (more) to do
		handled = 1;
		// Acknowledged before the work is done: an event arriving during the work sets its bit
		// again and is seen in the next round.
		CSR_WRITE_2(rsc, RE_ISR, status);
		if ((status & RE_INTRS) == 0)
			break;
		if (status & (RE_ISR_RX_OK | RE_ISR_RX_ERR))
			re_rxeof(sc);
		if (status & (RE_ISR_TIMEOUT | RE_ISR_TX_ERR | RE_ISR_TX_DESC_UNAVAIL))
			re_txeof(sc);
		if (status & RE_ISR_SYSTEM_ERR)
			re_init(ifp);
		if (status & RE_ISR_LINKCHG) {
			// The pending tick is cancelled because re_tick schedules the next one itself; the
			// link change is thus picked up at once and not up to a second later.
			callout_stop(&rsc->rtk_tick_ch);
			re_tick(sc);
		}
	}
	// Frames may have been held back for lack of descriptors that were reaped just now.
	if (handled && ifp->if_snd.ifq_head != nullptr)
		re_start(ifp);
	return handled;
}

// Runs at splnet throughout. ENETRESET from the common code means the setting was stored and the
// hardware may need an update, so it is turned into success here. A change of capabilities
// restarts the chip, and a multicast change reloads the filter only while running, as re_init
// loads it anyway.
int
re_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct re_softc *sc = (struct re_softc *)ifp->if_softc;
	struct rtk_softc *rsc = &sc->sc_rtk;
	const int s = splnet();
	int error;
	if (cmd == SIOCSIFMTU) {
		struct ifreq *ifr = (struct ifreq *)data;
		// Chips with RTKQ_NOJUMBO stop at the standard Ethernet MTU; the others may go up to
		// ETHERMTU_JUMBO.
		const int max = (rsc->sc_quirk & RTKQ_NOJUMBO) ? ETHERMTU : ETHERMTU_JUMBO;
		if (ifr->ifr_mtu < ETHERMIN || ifr->ifr_mtu > max)
			error = EINVAL;
		else if ((error = ifioctl_common(ifp, cmd, data)) == ENETRESET)
			error = 0;
	} else if (cmd == SIOCGIFMEDIA || cmd == SIOCSIFMEDIA) {
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &rsc->mii.mii_media, cmd);
	} else {
		error = ether_ioctl(ifp, cmd, data);
		if (error == ENETRESET) {
			error = 0;
			if (cmd == SIOCSIFCAP)
				error = re_init(ifp);
			else if ((cmd == SIOCADDMULTI || cmd == SIOCDELMULTI) &&
			    (ifp->if_flags & IFF_RUNNING))
				rtk_setmulti(rsc);
		}
	}
	splx(s);
	return error;
}

// Runs when a transmission has not finished in the time set by re_start. Finished frames in both
// directions are collected first, because re_init then throws away what is left in the rings.
void
re_watchdog(struct ifnet *ifp)
{
	struct re_softc *sc = (struct re_softc *)ifp->if_softc;
	const int s = splnet();
	printf("%s: watchdog timeout\n", device_xname(sc->sc_rtk.sc_dev));
	ifp->if_oerrors++;
	re_txeof(sc);
	re_rxeof(sc);
	re_init(ifp);
	splx(s);
}

// Polls the PHY and schedules itself again after hz ticks, one second. re_init starts this chain,
// and re_stop breaks it.
void
re_tick(void *arg)
{
	struct re_softc *sc = (struct re_softc *)arg;
	const int s = splnet();
	mii_tick(&sc->sc_rtk.mii);
	splx(s);
	callout_schedule(&sc->sc_rtk.rtk_tick_ch, hz);
}

namespace {

// The looped-back frame: the shortest, without its CRC.
constexpr int RE_DIAG_LEN = 60;
// Sent in the test frame and compared after its return. The destination is not the card's own
// address, so the frame is accepted only in promiscuous mode.
const uint8_t diag_dst[ETHER_ADDR_LEN] = {0x00, 0x68, 0x65, 0x6c, 0x6c, 0x6f};
const uint8_t diag_src[ETHER_ADDR_LEN] = {0x00, 0x77, 0x6f, 0x72, 0x6c, 0x64};

} // namespace

// Sends one frame with the transmitter in loopback and compares what comes back through DMA.
// Returns 0 if it matches, ENOBUFS without a buffer and EIO on a failure. It leaves the chip
// stopped, so the interface has to be initialized again before use.
int
re_diag(struct re_softc *sc)
{
	struct rtk_softc *rsc = &sc->sc_rtk;
	struct ifnet *ifp = &rsc->sc_ethercom.ec_if;
	struct re_list_data *ld = &sc->re_ldata;
	device_t self = rsc->sc_dev;
	int error = 0;

	struct mbuf *m0 = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m0 == nullptr)
		return ENOBUFS;
	ifp->if_flags |= IFF_PROMISC;
	// Set before re_init, which picks loopback and masked interrupts by it. Loopback itself is set
	// only on chips with RTKQ_8169NONS.
	sc->re_testmode = 1;
	re_init(ifp);
	re_stop(ifp, 0);
	delay(100000);
	re_init(ifp);

	struct ether_header *eh = mtod(m0, struct ether_header *);
	memset(eh, 0, RE_DIAG_LEN);
	memcpy(eh->ether_dhost, diag_dst, ETHER_ADDR_LEN);
	memcpy(eh->ether_shost, diag_src, ETHER_ADDR_LEN);
	eh->ether_type = __builtin_bswap16(ETHERTYPE_IP);
	m0->m_pkthdr.len = m0->m_len = RE_DIAG_LEN;
	// Old status bits are cleared, so those polled below can come from this frame alone.
	CSR_WRITE_2(rsc, RE_ISR, 0xffff);
	IF_ENQUEUE(&ifp->if_snd, m0);
	re_start(ifp);
	delay(100000);
	int i;
	for (i = 0; i < 1000; i++) {
		const uint16_t status = CSR_READ_2(rsc, RE_ISR);
		// Both bits must be up: the frame has been received and the timer started by re_start has
		// expired. Nothing acknowledges them meanwhile, so they may come in any order. The loop
		// adds up to 10 ms to the 100 ms already waited.
		if ((status & (RE_ISR_TIMEOUT | RE_ISR_RX_OK)) == (RE_ISR_TIMEOUT | RE_ISR_RX_OK))
			break;
		delay(10);
	}
	if (i == 1000) {
		aprint_error_dev(self,
		    "diagnostic failed, failed to receive packet in loopback mode\n");
		error = EIO;
		goto done;
	}
	{
		// re_init has just reset the ring, so the first frame received lies in slot 0.
		const struct re_desc *d = &ld->re_rx_list[0];
		sync_rx_desc(sc, 0, BUS_DMASYNC_POSTREAD);
		const int len = (int)(d->re_cmdstat & sc->re_rxlenmask);
		struct mbuf *m = ld->re_rxsoft[0].rxs_mbuf;
		const struct ether_header *rx = mtod(m, const struct ether_header *);
		bus_dmamap_sync(rsc->sc_dmat, ld->re_rxsoft[0].rxs_dmamap, 0,
		    ld->re_rxsoft[0].rxs_dmamap->dm_mapsize, BUS_DMASYNC_POSTREAD);
		// The chip's length includes the CRC: 60 + 4 = 64 is expected.
		if (len != RE_DIAG_LEN + ETHER_CRC_LEN) {
			aprint_error_dev(self, "diagnostic failed, received short packet\n");
			error = EIO;
			goto done;
		}
		if (memcmp(rx->ether_dhost, diag_dst, ETHER_ADDR_LEN) != 0 ||
		    memcmp(rx->ether_shost, diag_src, ETHER_ADDR_LEN) != 0 ||
		    __builtin_bswap16(rx->ether_type) != ETHERTYPE_IP) {
			// ether_sprintf returns a static buffer that the next call overwrites, so each address
			// is copied first. 17 characters and the terminator make 18.
			char d0[18], s0[18], d1[18], s1[18];
			strlcpy(d0, ether_sprintf(diag_dst), sizeof(d0));
			strlcpy(s0, ether_sprintf(diag_src), sizeof(s0));
			strlcpy(d1, ether_sprintf(rx->ether_dhost), sizeof(d1));
			strlcpy(s1, ether_sprintf(rx->ether_shost), sizeof(s1));
			aprint_error_dev(self, "WARNING, DMA FAILURE!\n");
			aprint_error_dev(self, "expected TX data: %s/%s/0x%x\n", d0, s0, ETHERTYPE_IP);
			aprint_error_dev(self, "received RX data: %s/%s/0x%x\n", d1, s1,
			    __builtin_bswap16(rx->ether_type));
			aprint_error_dev(self, "You may have a defective 32-bit NIC plugged "
			    "into a 64-bit PCI slot.\n");
			aprint_error_dev(self, "Please re-install the NIC in a 32-bit slot "
			    "for proper operation.\n");
			aprint_error_dev(self, "Read the re(4) man page for more details.\n");
			error = EIO;
		}
	}
done:
	// Successes and failures after the first re_init all pass through here. The test settings are
	// undone, and re_stop frees the buffers of both rings, the test frame's among them.
	sc->re_testmode = 0;
	ifp->if_flags &= ~IFF_PROMISC;
	re_stop(ifp, 0);
	return error;
}
