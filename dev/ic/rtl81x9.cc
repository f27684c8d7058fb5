// The Realtek 8129/8139 core: a 64 KiB receive ring the chip fills frame
// after frame, four transmit slots of one buffer each, the internal PHY
// (8139) or a bit-banged external one (8129), the serial EEPROM and the
// 64-bit multicast hash.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/rnd.h"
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
#include "lib/libkern/libkern.h"

namespace {

// Reads the register back first so the other EEPROM lines hold their level; chip select, raised
// once per word, must stay up while clock and data toggle.
void
ee_set(struct rtk_softc *sc, uint8_t bits)
{
	CSR_WRITE_1(sc, RTK_EECMD, (uint8_t)(CSR_READ_1(sc, RTK_EECMD) | bits));
}

void
ee_clr(struct rtk_softc *sc, uint8_t bits)
{
	CSR_WRITE_1(sc, RTK_EECMD, (uint8_t)(CSR_READ_1(sc, RTK_EECMD) & ~bits));
}

void
mii_set(struct rtk_softc *sc, uint8_t bits)
{
	CSR_WRITE_1(sc, RTK_MII, (uint8_t)(CSR_READ_1(sc, RTK_MII) | bits));
}

void
mii_clr(struct rtk_softc *sc, uint8_t bits)
{
	CSR_WRITE_1(sc, RTK_MII, (uint8_t)(CSR_READ_1(sc, RTK_MII) & ~bits));
}

// Gives one full clock and leaves the line low, whereas rtk_mii_send leaves it high after its last
// bit.
void
mii_pulse(struct rtk_softc *sc)
{
	mii_set(sc, RTK_MII_CLK);
	delay(1);
	mii_clr(sc, RTK_MII_CLK);
	delay(1);
}

} // namespace

// Reads one 16-bit word by toggling the serial EEPROM's lines by hand. addr_len must match the
// part's address width, since it decides how many bits are clocked out before the answer is
// expected.
uint16_t
rtk_read_eeprom(struct rtk_softc *sc, int addr, int addr_len)
{
	CSR_WRITE_1(sc, RTK_EECMD, RTK_EEMODE_PROGRAM);
	ee_set(sc, RTK_EE_SEL);
	const uint32_t d = (uint32_t)RTK_EECMD_READ << addr_len | (uint32_t)addr;
	// The command fills the three bits above the address, so addr_len + 3 bits go out, highest
	// first: nine bits for a six-bit address. Data is set while the clock is low and taken on its
	// rising edge.
	for (uint32_t i = 1u << (addr_len + 2); i != 0; i >>= 1) {
		if (d & i)
			ee_set(sc, RTK_EE_DATAIN);
		else
			ee_clr(sc, RTK_EE_DATAIN);
		delay(100);
		ee_set(sc, RTK_EE_CLK);
		delay(100);
		ee_clr(sc, RTK_EE_CLK);
		delay(100);
	}
	uint16_t word = 0;
	// The word arrives highest bit first, each bit sampled while the clock is high.
	for (uint32_t i = 0x8000; i != 0; i >>= 1) {
		ee_set(sc, RTK_EE_CLK);
		delay(100);
		if (CSR_READ_1(sc, RTK_EECMD) & RTK_EE_DATAOUT)
			word = (uint16_t)(word | i);
		ee_clr(sc, RTK_EE_CLK);
		delay(100);
	}
	// Drops chip select and leaves programming mode, so the next read starts a new command.
	CSR_WRITE_1(sc, RTK_EECMD, 0);
	return word;
}

// ---- the 8129's external PHY: clause 22 frames on the MII lines

void
rtk_mii_sync(struct rtk_softc *sc)
{
	// With the data line driven high, 32 clocks form the preamble that lets the PHY find the start
	// of the next frame.
	mii_set(sc, RTK_MII_DIR | RTK_MII_DATAOUT);
	for (int i = 0; i < 32; i++)
		mii_pulse(sc);
}

// Sends the low cnt bits of the value, highest first; higher bits are ignored. The PHY samples on
// the rising edge, so data settles during the low phase. The clock is left high, which
// mii_bitbang_read relies on.
void
rtk_mii_send(struct rtk_softc *sc, uint32_t bits, int cnt)
{
	mii_clr(sc, RTK_MII_CLK);
	for (uint32_t i = 1u << (cnt - 1); i != 0; i >>= 1) {
		if (bits & i)
			mii_set(sc, RTK_MII_DATAOUT);
		else
			mii_clr(sc, RTK_MII_DATAOUT);
		delay(1);
		mii_clr(sc, RTK_MII_CLK);
		delay(1);
		mii_set(sc, RTK_MII_CLK);
	}
}

namespace {

int
mii_bitbang_read(struct rtk_softc *sc, int phy, int reg)
{
	// Network interrupts stay blocked for the whole frame, as another access to the MII lines in
	// the middle would corrupt it.
	const int s = splnet();
	CSR_WRITE_1(sc, RTK_MII, 0);
	rtk_mii_sync(sc);
	rtk_mii_send(sc, 0x1, 2);			// start
	rtk_mii_send(sc, 0x2, 2);			// read
	rtk_mii_send(sc, (uint32_t)phy, 5);
	rtk_mii_send(sc, (uint32_t)reg, 5);
	// The PHY drives now: the first turnaround bit's edge hands it the
	// line (the clock is high after the last address bit), it pulls the
	// second low, and the next edge brings the first data bit.
	mii_clr(sc, RTK_MII_DIR | RTK_MII_CLK);
	mii_pulse(sc);
	// A PHY that answers pulls the line low here; with no PHY at that address it stays high.
	const bool ack = (CSR_READ_1(sc, RTK_MII) & RTK_MII_DATAIN) == 0;
	mii_pulse(sc);
	int data = 0;
	for (int i = 0x8000; i != 0; i >>= 1) {
		mii_clr(sc, RTK_MII_CLK);
		delay(1);
		// All 16 bits are clocked even without an acknowledgement, so that the frame ends at its
		// proper length; the data is then ignored and 0 is returned.
		if (ack && (CSR_READ_1(sc, RTK_MII) & RTK_MII_DATAIN))
			data |= i;
		delay(1);
		mii_set(sc, RTK_MII_CLK);
		delay(1);
	}
	mii_pulse(sc);
	splx(s);
	return ack ? data : 0;
}

void
mii_bitbang_write(struct rtk_softc *sc, int phy, int reg, int data)
{
	const int s = splnet();
	CSR_WRITE_1(sc, RTK_MII, 0);
	rtk_mii_sync(sc);
	rtk_mii_send(sc, 0x1, 2);			// start
	rtk_mii_send(sc, 0x1, 2);			// write
	rtk_mii_send(sc, (uint32_t)phy, 5);
	rtk_mii_send(sc, (uint32_t)reg, 5);
	// In a write the host keeps driving the line, so it sends the turnaround bits itself.
	rtk_mii_send(sc, 0x2, 2);			// turnaround
	rtk_mii_send(sc, (uint32_t)data & 0xffff, 16);
	mii_pulse(sc);
	mii_clr(sc, RTK_MII_DIR);
	splx(s);
}

// The 8139's PHY registers in the chip's window; 0 for those it lacks.
bus_size_t
internal_phy_reg(int reg)
{
	switch (reg) {
	case MII_BMCR: return RTK_BMCR;
	case MII_BMSR: return RTK_BMSR;
	case MII_ANAR: return RTK_ANAR;
	case MII_ANLPAR: return RTK_LPAR;
	case MII_ANER: return RTK_ANER;
	default: return 0;
	}
}

} // namespace

// The 8129 goes through the bit-banged lines, other chips through registers in the chip's window.
// Addresses other than RTK_PHY_INTERNAL read as 0, so the internal PHY does not show up at every
// address of a bus scan.
int
rtk_phy_readreg(device_t self, int phy, int reg)
{
	struct rtk_softc *sc = (struct rtk_softc *)device_private(self);
	if (sc->sc_quirk & RTKQ_8129)
		return mii_bitbang_read(sc, phy, reg);
	if (phy != RTK_PHY_INTERNAL)
		return 0;
	const bus_size_t r = internal_phy_reg(reg);
	return r != 0 ? CSR_READ_2(sc, r) : 0;
}

void
rtk_phy_writereg(device_t self, int phy, int reg, int data)
{
	struct rtk_softc *sc = (struct rtk_softc *)device_private(self);
	if (sc->sc_quirk & RTKQ_8129) {
		mii_bitbang_write(sc, phy, reg, data);
		return;
	}
	if (phy != RTK_PHY_INTERNAL)
		return;
	const bus_size_t r = internal_phy_reg(reg);
	if (r != 0)
		CSR_WRITE_2(sc, r, (uint16_t)data);
}

// The MII layer is given this callback in rtk_attach; a link change needs no register update here.
void
rtk_phy_statchg(device_t)
{
}

// Programs the 64-bit multicast hash from the interface's group list. The hash only narrows what
// arrives: different groups can share a bit, so unwanted frames may still get through.
void
rtk_setmulti(struct rtk_softc *sc)
{
	struct ethercom *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	uint32_t hashes[2] = {0, 0};
	// Starts from the current register so the other receive bits survive; rtk_init must therefore
	// write its base value before calling here.
	uint32_t rxfilt = CSR_READ_4(sc, RTK_RXCFG) | RTK_RXCFG_RX_MULTI;
	// A promiscuous interface or an address range takes every group; the
	// flag follows the list, so it clears once the range is gone.
	bool all = (ifp->if_flags & IFF_PROMISC) != 0;
	int mcnt = 0;
	struct ether_multi *enm;
	if (!all) {
		LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
			if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
				all = true;
				break;
			}
			// The top six bits of the CRC give a bit number from 0 to 63. A hash of 37, for
			// example, sets bit 5 of hashes[1].
			const uint32_t h = ether_crc32_be(enm->enm_addrlo, ETHER_ADDR_LEN) >> 26;
			hashes[h / 32] |= 1u << (h % 32);
			mcnt++;
		}
	}
	if (all) {
		hashes[0] = hashes[1] = 0xffffffffu;
		ifp->if_flags |= IFF_ALLMULTI;
	} else {
		// With no groups joined, multicast reception is switched off altogether.
		if (mcnt == 0)
			rxfilt &= ~(uint32_t)RTK_RXCFG_RX_MULTI;
		ifp->if_flags &= ~IFF_ALLMULTI;
	}
	CSR_WRITE_4(sc, RTK_RXCFG, rxfilt);
	// PCIe parts hold the two words swapped and each in reverse byte order: bit 5 of hashes[1],
	// 0x20, goes to RTK_MAR0 as 0x20000000.
	if (sc->sc_quirk & RTKQ_PCIE) {
		CSR_WRITE_4(sc, RTK_MAR0, __builtin_bswap32(hashes[1]));
		CSR_WRITE_4(sc, RTK_MAR4, __builtin_bswap32(hashes[0]));
	} else {
		CSR_WRITE_4(sc, RTK_MAR0, hashes[0]);
		CSR_WRITE_4(sc, RTK_MAR4, hashes[1]);
	}
}

// Polls up to 1000 times, 10 microseconds apart, so about 10 ms at most. A timeout is only
// printed; callers get no error and carry on.
void
rtk_reset(struct rtk_softc *sc)
{
	CSR_WRITE_1(sc, RTK_COMMAND, RTK_CMD_RESET);
	int i;
	for (i = 0; i < 1000; i++) {
		delay(10);
		if ((CSR_READ_1(sc, RTK_COMMAND) & RTK_CMD_RESET) == 0)
			break;
	}
	if (i == 1000)
		printf("%s: reset never completed!\n", device_xname(sc->sc_dev));
}

namespace {

// Undoes the receive buffer setup in reverse order. The stage says how far it got: 1 allocated, 2
// mapped, 3 DMA map created, 4 map loaded; each stage includes the ones below it.
void
free_rx_ring(struct rtk_softc *sc, int stage)
{
	if (stage >= 4)
		bus_dmamap_unload(sc->sc_dmat, sc->recv_dmamap);
	if (stage >= 3)
		bus_dmamap_destroy(sc->sc_dmat, sc->recv_dmamap);
	if (stage >= 2)
		bus_dmamem_unmap(sc->sc_dmat, sc->rtk_rx_buf, RTK_RXBUF_ALLOC);
	if (stage >= 1)
		bus_dmamem_free(sc->sc_dmat, &sc->sc_dmaseg, sc->sc_dmanseg);
}

void
destroy_tx_maps(struct rtk_softc *sc, int n)
{
	for (int i = 0; i < n; i++)
		bus_dmamap_destroy(sc->sc_dmat, sc->rtk_tx_descs[i].txd_dmamap);
}

} // namespace

// Reads the station address, sets up DMA memory and registers the interface. Errors are only
// printed, and an early return leaves RTK_ATTACHED clear, by which rtk_detach knows there is
// nothing to undo.
void
rtk_attach(struct rtk_softc *sc)
{
	device_t self = sc->sc_dev;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;

	callout_init(&sc->rtk_tick_ch, 0);
	callout_setfunc(&sc->rtk_tick_ch, rtk_tick, sc);

	// Read with 8-bit addresses, word 0 comes back whole only from the
	// parts that use them.
	const int addr_len = rtk_read_eeprom(sc, RTK_EE_ID, RTK_EEADDR_LEN1) == RTK_EE_ID_8129 ?
	    RTK_EEADDR_LEN1 : RTK_EEADDR_LEN0;
	uint8_t eaddr[ETHER_ADDR_LEN];
	for (int i = 0; i < 3; i++) {
		const uint16_t w = rtk_read_eeprom(sc, RTK_EE_EADDR + i, addr_len);
		// Each word holds two address bytes, the lower one first: 0x3412 gives 0x12, then 0x34.
		eaddr[2 * i] = (uint8_t)w;
		eaddr[2 * i + 1] = (uint8_t)(w >> 8);
	}

	int error = bus_dmamem_alloc(sc->sc_dmat, RTK_RXBUF_ALLOC, PAGE_SIZE, 0, &sc->sc_dmaseg,
	    1, &sc->sc_dmanseg, BUS_DMA_NOWAIT);
	if (error != 0) {
		aprint_error_dev(self, "can't allocate recv buffer, error = %d\n", error);
		return;
	}
	void *kva;
	error = bus_dmamem_map(sc->sc_dmat, &sc->sc_dmaseg, sc->sc_dmanseg, RTK_RXBUF_ALLOC, &kva,
	    BUS_DMA_NOWAIT | BUS_DMA_COHERENT);
	if (error != 0) {
		aprint_error_dev(self, "can't map recv buffer, error = %d\n", error);
		free_rx_ring(sc, 1);
		return;
	}
	sc->rtk_rx_buf = (uint8_t *)kva;
	error = bus_dmamap_create(sc->sc_dmat, RTK_RXBUF_ALLOC, 1, RTK_RXBUF_ALLOC, 0,
	    BUS_DMA_NOWAIT, &sc->recv_dmamap);
	if (error != 0) {
		aprint_error_dev(self, "can't create recv buffer DMA map, error = %d\n", error);
		free_rx_ring(sc, 2);
		return;
	}
	error = bus_dmamap_load(sc->sc_dmat, sc->recv_dmamap, sc->rtk_rx_buf, RTK_RXBUF_ALLOC,
	    nullptr, BUS_DMA_NOWAIT);
	if (error != 0) {
		aprint_error_dev(self, "can't load recv buffer DMA map, error = %d\n", error);
		free_rx_ring(sc, 3);
		return;
	}
	for (int i = 0; i < RTK_TX_LIST_CNT; i++) {
		struct rtk_tx_desc *txd = &sc->rtk_tx_descs[i];
		error = bus_dmamap_create(sc->sc_dmat, RTK_TXBUF_LEN, 1, RTK_TXBUF_LEN, 0,
		    BUS_DMA_NOWAIT, &txd->txd_dmamap);
		if (error != 0) {
			aprint_error_dev(self, "can't create snd buffer DMA map, error = %d\n", error);
			// Slot i has no map, so only those before it are destroyed.
			destroy_tx_maps(sc, i);
			free_rx_ring(sc, 4);
			return;
		}
		txd->txd_mbuf = nullptr;
		txd->txd_txaddr = RTK_TXADDR0 + 4 * (bus_addr_t)i;
		txd->txd_txstat = RTK_TXSTAT0 + 4 * (bus_addr_t)i;
	}
	// Both lists start empty, and rtk_init fills the free one. They must be valid by then because
	// rtk_init first calls rtk_stop, which walks the dirty list.
	SIMPLEQ_INIT(&sc->rtk_tx_free);
	SIMPLEQ_INIT(&sc->rtk_tx_dirty);
	sc->sc_flags |= RTK_ATTACHED;

	rtk_reset(sc);
	aprint_normal_dev(self, "Ethernet address %s\n", ether_sprintf(eaddr));

	ifp->if_softc = sc;
	strlcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_ioctl = rtk_ioctl;
	ifp->if_start = rtk_start;
	ifp->if_watchdog = rtk_watchdog;
	ifp->if_init = rtk_init;
	ifp->if_stop = rtk_stop;
	ifp->if_snd.ifq_maxlen = 256;

	sc->mii.mii_ifp = ifp;
	sc->mii.mii_readreg = rtk_phy_readreg;
	sc->mii.mii_writereg = rtk_phy_writereg;
	sc->mii.mii_statchg = rtk_phy_statchg;
	sc->sc_ethercom.ec_mii = &sc->mii;
	ifmedia_init(&sc->mii.mii_media, 0, ether_mediachange, ether_mediastatus);
	mii_attach(self, &sc->mii, (int)0xffffffff, -1, -1, 0);
	// Without a PHY a "none" entry is added, so the media list still has something to select.
	if (LIST_FIRST(&sc->mii.mii_phys) == nullptr) {
		ifmedia_add(&sc->mii.mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&sc->mii.mii_media, IFM_ETHER | IFM_NONE);
	} else {
		ifmedia_set(&sc->mii.mii_media, IFM_ETHER | IFM_AUTO);
	}

	if_attach(ifp);
	ether_ifattach(ifp, eaddr);
	rnd_attach_source(&sc->rnd_source, device_xname(self), RND_TYPE_NET, 0);
}

int
rtk_activate(device_t self, devact_t act)
{
	struct rtk_softc *sc = (struct rtk_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ethercom.ec_if);
	return 0;
}

int
rtk_detach(struct rtk_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!(sc->sc_flags & RTK_ATTACHED))
		return 0;
	// The tick goes first, since it would otherwise call mii_tick on PHYs that are being detached.
	callout_stop(&sc->rtk_tick_ch);
	mii_detach(&sc->mii, -1, -1);
	ifmedia_delete_instance(&sc->mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->rnd_source);
	ether_ifdetach(ifp);
	if_detach(ifp);
	destroy_tx_maps(sc, RTK_TX_LIST_CNT);
	free_rx_ring(sc, 4);
	sc->sc_flags &= ~RTK_ATTACHED;
	return 0;
}

namespace {

// Every slot free again, its address register cleared.
void
list_tx_init(struct rtk_softc *sc)
{
	// Resetting the heads forgets whatever was queued, so rtk_stop must have freed the pending
	// mbufs before. Refilling in index order matters because the chip uses its slots in turn from
	// the first.
	SIMPLEQ_INIT(&sc->rtk_tx_free);
	SIMPLEQ_INIT(&sc->rtk_tx_dirty);
	for (int i = 0; i < RTK_TX_LIST_CNT; i++) {
		struct rtk_tx_desc *txd = &sc->rtk_tx_descs[i];
		CSR_WRITE_4(sc, txd->txd_txaddr, 0);
		SIMPLEQ_INSERT_TAIL(&sc->rtk_tx_free, txd, txd_q);
	}
}

} // namespace

// Brings the interface up from any state; the error paths in rtk_rxeof, rtk_intr and rtk_watchdog
// also use it to restart. It powers the card if needed, stops it, then reloads address, buffers,
// filters and interrupt mask.
int
rtk_init(struct ifnet *ifp)
{
	struct rtk_softc *sc = (struct rtk_softc *)ifp->if_softc;
	int error = 0;

	if (!(sc->sc_flags & RTK_ENABLED) && sc->sc_enable != nullptr) {
		if ((*sc->sc_enable)(sc) != 0) {
			printf("%s: device enable failed\n", device_xname(sc->sc_dev));
			error = EIO;
			goto out;
		}
		sc->sc_flags |= RTK_ENABLED;
	}
	rtk_stop(ifp, 0);

	{
		// The inner block keeps this variable out of the way of the earlier goto, which C++ does
		// not let jump past an initialisation in the same scope.
		const uint8_t *ea = (const uint8_t *)CLLADDR(ifp->if_sadl);
		for (int i = 0; i < ETHER_ADDR_LEN; i++)
			CSR_WRITE_1(sc, RTK_IDR0 + (bus_size_t)i, ea[i]);
	}
	bus_dmamap_sync(sc->sc_dmat, sc->recv_dmamap, 0, RTK_RXBUF_ALLOC, BUS_DMASYNC_PREREAD);
	CSR_WRITE_4(sc, RTK_RXADDR, (uint32_t)sc->recv_dmamap->dm_segs[0].ds_addr);
	list_tx_init(sc);
	sc->sc_txthresh = RTK_TXTHRESH_START;

	CSR_WRITE_1(sc, RTK_COMMAND, RTK_CMD_TX_ENB | RTK_CMD_RX_ENB);
	// The 8139 accepts writes to this register only once the transmitter is enabled, hence the
	// command write before it.
	CSR_WRITE_4(sc, RTK_TXCFG, RTK_TXCFG_CONFIG);
	{
		uint32_t rxcfg = RTK_RXCFG_CONFIG | RTK_RXCFG_RX_INDIV;
		if (ifp->if_flags & IFF_PROMISC)
			rxcfg |= RTK_RXCFG_RX_ALLPHYS;
		if (ifp->if_flags & IFF_BROADCAST)
			rxcfg |= RTK_RXCFG_RX_BROAD;
		CSR_WRITE_4(sc, RTK_RXCFG, rxcfg);
	}
	rtk_setmulti(sc);
	CSR_WRITE_2(sc, RTK_IMR, RTK_INTRS);
	CSR_WRITE_4(sc, RTK_MISSEDPKT, 0);
	CSR_WRITE_1(sc, RTK_COMMAND, RTK_CMD_TX_ENB | RTK_CMD_RX_ENB);
	CSR_WRITE_1(sc, RTK_CFG1, 0x60);

	error = mii_mediachg(&sc->mii);
	if (error != 0)
		goto out;
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	callout_schedule(&sc->rtk_tick_ch, hz);
out:
	if (error != 0) {
		ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
		ifp->if_timer = 0;
		printf("%s: interface not running\n", device_xname(sc->sc_dev));
	}
	return error;
}

// Halts the chip and frees the frames it still held. Packets waiting in if_snd stay queued. Power
// is cut only when disable is set, so the restart in rtk_init, which passes 0, keeps the card on.
void
rtk_stop(struct ifnet *ifp, int disable)
{
	struct rtk_softc *sc = (struct rtk_softc *)ifp->if_softc;
	callout_stop(&sc->rtk_tick_ch);
	mii_down(&sc->mii);
	// The chip must stop before the loop below unloads maps and frees mbufs, or it could still be
	// reading them.
	CSR_WRITE_1(sc, RTK_COMMAND, 0);
	CSR_WRITE_2(sc, RTK_IMR, 0);
	struct rtk_tx_desc *txd;
	while ((txd = SIMPLEQ_FIRST(&sc->rtk_tx_dirty)) != nullptr) {
		SIMPLEQ_REMOVE_HEAD(&sc->rtk_tx_dirty, txd_q);
		bus_dmamap_unload(sc->sc_dmat, txd->txd_dmamap);
		m_freem(txd->txd_mbuf);
		txd->txd_mbuf = nullptr;
		CSR_WRITE_4(sc, txd->txd_txaddr, 0);
		SIMPLEQ_INSERT_TAIL(&sc->rtk_tx_free, txd, txd_q);
	}
	if (disable && (sc->sc_flags & RTK_ENABLED)) {
		if (sc->sc_disable != nullptr)
			(*sc->sc_disable)(sc);
		sc->sc_flags &= ~RTK_ENABLED;
	}
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	ifp->if_timer = 0;
}

void
rtk_start(struct ifnet *ifp)
{
	struct rtk_softc *sc = (struct rtk_softc *)ifp->if_softc;
	struct rtk_tx_desc *txd;
	while ((txd = SIMPLEQ_FIRST(&sc->rtk_tx_free)) != nullptr) {
		// Only looks at the head; the packet is dequeued once a buffer is loaded, so each failure
		// below leaves it queued for a later try.
		struct mbuf *m_head = ifp->if_snd.ifq_head;
		if (m_head == nullptr)
			break;
		struct mbuf *m_new = nullptr;
		// The chip takes one dword-aligned buffer of at least the
		// shortest frame: anything else goes out from a padded copy.
		if (((uintptr_t)mtod(m_head, char *) & 3) != 0 ||
		    m_head->m_pkthdr.len < RTK_ETHER_MIN ||
		    bus_dmamap_load_mbuf(sc->sc_dmat, txd->txd_dmamap, m_head,
			BUS_DMA_NOWAIT) != 0) {
			// The DMA map is free at this point: either the checks before the load failed or the
			// load itself did.
			m_new = m_gethdr(M_DONTWAIT, MT_DATA);
			if (m_new == nullptr) {
				printf("%s: unable to allocate Tx mbuf\n", device_xname(sc->sc_dev));
				break;
			}
			if (m_head->m_pkthdr.len > MHLEN) {
				if (m_clget(m_new, M_DONTWAIT) == nullptr ||
				    (m_new->m_flags & M_EXT) == 0) {
					printf("%s: unable to allocate Tx cluster\n",
					    device_xname(sc->sc_dev));
					m_freem(m_new);
					break;
				}
			}
			int len = m_head->m_pkthdr.len;
			if (len > MCLBYTES)
				len = MCLBYTES;
			m_copydata(m_head, 0, len, mtod(m_new, char *));
			if (len < RTK_ETHER_MIN) {
				// Zeroes the padding so that old memory contents do not go out on the wire.
				memset(mtod(m_new, char *) + len, 0, (size_t)(RTK_ETHER_MIN - len));
				len = RTK_ETHER_MIN;
			}
			m_new->m_pkthdr.len = m_new->m_len = len;
			const int error = bus_dmamap_load_mbuf(sc->sc_dmat, txd->txd_dmamap, m_new,
			    BUS_DMA_NOWAIT);
			if (error != 0) {
				printf("%s: unable to load Tx buffer, error = %d\n",
				    device_xname(sc->sc_dev), error);
				m_freem(m_new);
				break;
			}
		}
		(void)IF_DEQUEUE(&ifp->if_snd);
		// The tap must see the packet before the original is freed in favour of its copy.
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m_head);
		if (m_new != nullptr) {
			m_freem(m_head);
			m_head = m_new;
		}
		txd->txd_mbuf = m_head;
		SIMPLEQ_REMOVE_HEAD(&sc->rtk_tx_free, txd_q);
		SIMPLEQ_INSERT_TAIL(&sc->rtk_tx_dirty, txd, txd_q);
		bus_dmamap_sync(sc->sc_dmat, txd->txd_dmamap, 0, txd->txd_dmamap->dm_mapsize,
		    BUS_DMASYNC_PREWRITE);
		// The address must be in place first, because the status write that follows hands the slot
		// to the chip and starts transmission. That word carries the length in its low bits and
		// the early-transmit threshold from bit 16.
		CSR_WRITE_4(sc, txd->txd_txaddr, (uint32_t)txd->txd_dmamap->dm_segs[0].ds_addr);
		CSR_WRITE_4(sc, txd->txd_txstat,
		    (uint32_t)m_head->m_pkthdr.len |
		    ((uint32_t)sc->sc_txthresh << 16 & RTK_TXSTAT_THRESH_MASK));
		ifp->if_timer = 5;
	}
	// With no slot left, the flag marks the transmitter busy until rtk_txeof frees one.
	if (SIMPLEQ_FIRST(&sc->rtk_tx_free) == nullptr)
		ifp->if_flags |= IFF_OACTIVE;
}

// Reaps finished slots from the oldest on. Slots complete in the order they were queued, so the
// first one without a final status ends the walk.
void
rtk_txeof(struct rtk_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct rtk_tx_desc *txd;
	while ((txd = SIMPLEQ_FIRST(&sc->rtk_tx_dirty)) != nullptr) {
		const uint32_t txstat = CSR_READ_4(sc, txd->txd_txstat);
		if (!(txstat & (RTK_TXSTAT_TX_OK | RTK_TXSTAT_TX_UNDERRUN | RTK_TXSTAT_TXABRT)))
			break;
		SIMPLEQ_REMOVE_HEAD(&sc->rtk_tx_dirty, txd_q);
		bus_dmamap_sync(sc->sc_dmat, txd->txd_dmamap, 0, txd->txd_dmamap->dm_mapsize,
		    BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(sc->sc_dmat, txd->txd_dmamap);
		m_freem(txd->txd_mbuf);
		txd->txd_mbuf = nullptr;
		ifp->if_collisions += (txstat & RTK_TXSTAT_COLLCNT) >> 24;
		if (txstat & RTK_TXSTAT_TX_OK) {
			ifp->if_opackets++;
		} else {
			ifp->if_oerrors++;
			// The chip ran out of data in mid-frame; a higher threshold makes later frames wait
			// for more bytes before sending starts. rtk_start applies it.
			if ((txstat & RTK_TXSTAT_TX_UNDERRUN) && sc->sc_txthresh < RTK_TXTHRESH_MAX)
				sc->sc_txthresh += RTK_TXTHRESH_STEP;
			if (txstat & (RTK_TXSTAT_TXABRT | RTK_TXSTAT_OUTOFWIN))
				CSR_WRITE_4(sc, RTK_TXCFG, RTK_TXCFG_CONFIG);
		}
		SIMPLEQ_INSERT_TAIL(&sc->rtk_tx_free, txd, txd_q);
		ifp->if_flags &= ~IFF_OACTIVE;
	}
	// The watchdog timer keeps running while any frame is outstanding.
	if (SIMPLEQ_FIRST(&sc->rtk_tx_dirty) == nullptr)
		ifp->if_timer = 0;
}

// Copies each received frame out of the ring into an mbuf of its own and gives the space back
// before passing the frame up.
void
rtk_rxeof(struct rtk_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	uint8_t *const ring = sc->rtk_rx_buf;
	const uint16_t rd = CSR_READ_2(sc, RTK_CURRXADDR);
	// The read register runs 16 bytes behind the true position. For position 0 it holds 0xfff0,
	// and adding 16 modulo 64 KiB gives 0 again.
	uint32_t cur_rx = ((uint32_t)rd + 16) % RTK_RXBUFLEN;
	// Bytes between the read position and the chip's write position on entry; the modulo handles a
	// write position that has wrapped.
	const uint32_t limit =
	    ((uint32_t)CSR_READ_2(sc, RTK_CURRXBUF) - rd - 16) % RTK_RXBUFLEN;
	uint32_t total_len = 0;

	while ((CSR_READ_1(sc, RTK_COMMAND) & RTK_CMD_EMPTY_RXBUF) == 0) {
		bus_dmamap_sync(sc->sc_dmat, sc->recv_dmamap, cur_rx, 4, BUS_DMASYNC_POSTREAD);
		uint32_t rxstat;
		// Positions are multiples of 4, so this header never straddles the end of the ring. Its
		// low half is the status, its high half the frame length including the CRC.
		memcpy(&rxstat, ring + cur_rx, 4);	// little-endian, as the board
		bus_dmamap_sync(sc->sc_dmat, sc->recv_dmamap, cur_rx, 4, BUS_DMASYNC_PREREAD);
		const uint32_t rxlen = rxstat >> 16;
		// The chip is still writing this frame.
		if (rxlen == RTK_RXSTAT_UNFINISHED)
			break;
		if (!(rxstat & RTK_RXSTAT_RXOK) || rxlen < RTK_RXLEN_MIN || rxlen > RTK_RXLEN_MAX) {
			ifp->if_ierrors++;
			// The chip's position is lost: start it over.
			rtk_init(ifp);
			// cur_rx and limit describe the ring as it was before the restart, so the loop cannot
			// go on.
			return;
		}
		total_len += rxlen + 4;
		// The frame reaches past the write position sampled on entry, so it is left in the ring
		// for a later call.
		if (total_len > limit)
			break;

		const int len = (int)rxlen - ETHER_CRC_LEN;
		const uint32_t data = (cur_rx + 4) % RTK_RXBUFLEN;
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr) {
			printf("%s: unable to allocate Rx mbuf\n", device_xname(sc->sc_dev));
			ifp->if_ierrors++;
		} else if (len > MHLEN - 2 && (m_clget(m, M_DONTWAIT) == nullptr ||
		    (m->m_flags & M_EXT) == 0)) {
			printf("%s: unable to allocate Rx cluster\n", device_xname(sc->sc_dev));
			ifp->if_ierrors++;
			m_freem(m);
			m = nullptr;
		}
		if (m != nullptr) {
			// Two bytes plus the 14-byte Ethernet header put the IP header on a four-byte
			// boundary; the MHLEN - 2 test above leaves room for them.
			m->m_data = (char *)m->m_data + 2;
			char *dst = mtod(m, char *);
			// Bytes left before the ring ends. With data at 65500 and a length of 100, 36 bytes
			// come from the end and 64 from the start.
			const uint32_t first = RTK_RXBUFLEN - data;
			if ((uint32_t)len > first) {
				bus_dmamap_sync(sc->sc_dmat, sc->recv_dmamap, data, first,
				    BUS_DMASYNC_POSTREAD);
				memcpy(dst, ring + data, first);
				bus_dmamap_sync(sc->sc_dmat, sc->recv_dmamap, 0, (uint32_t)len - first,
				    BUS_DMASYNC_POSTREAD);
				memcpy(dst + first, ring, (uint32_t)len - first);
				bus_dmamap_sync(sc->sc_dmat, sc->recv_dmamap, 0, (uint32_t)len - first,
				    BUS_DMASYNC_PREREAD);
				bus_dmamap_sync(sc->sc_dmat, sc->recv_dmamap, data, first,
				    BUS_DMASYNC_PREREAD);
			} else {
				bus_dmamap_sync(sc->sc_dmat, sc->recv_dmamap, data, (uint32_t)len,
				    BUS_DMASYNC_POSTREAD);
				memcpy(dst, ring + data, (uint32_t)len);
				bus_dmamap_sync(sc->sc_dmat, sc->recv_dmamap, data, (uint32_t)len,
				    BUS_DMASYNC_PREREAD);
			}
			m->m_pkthdr.rcvif = ifp;
			m->m_pkthdr.len = m->m_len = len;
		}
		// Skips header and frame, rounded up to four bytes: from 0, a length of 65 gives 72 & ~3 =
		// 72, and the register then gets 72 - 16 = 56. This runs for dropped frames too, or the
		// loop would meet the same one again.
		cur_rx = (cur_rx + rxlen + 4 + 3) & ~3u;
		cur_rx %= RTK_RXBUFLEN;
		CSR_WRITE_2(sc, RTK_CURRXADDR, (uint16_t)(cur_rx - 16));
		if (m == nullptr)
			continue;
		ifp->if_ipackets++;
		if (ifp->if_bpf != nullptr)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		(*ifp->if_input)(ifp, m);
	}
}

// Masks the chip's interrupts and loops until no wanted cause is left. Returns 0 if the device has
// no power or raised nothing, so a shared line can be offered to other handlers.
int
rtk_intr(void *arg)
{
	struct rtk_softc *sc = (struct rtk_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!device_has_power(sc->sc_dev))
		return 0;
	int handled = 0;
	uint32_t rndstatus = 0;
	CSR_WRITE_2(sc, RTK_IMR, 0);
	for (;;) {
		const uint16_t status = CSR_READ_2(sc, RTK_ISR);
		if (status == 0xffff)
			break;		// the card is gone
		// Acknowledged before the work is done, so an event arriving during it sets its bit again
		// and is seen on the next turn.
		if (status != 0)
			CSR_WRITE_2(sc, RTK_ISR, status);
		if ((status & RTK_INTRS) == 0)
			break;
		handled = 1;
		rndstatus |= status;
		if (status & (RTK_ISR_RX_OK | RTK_ISR_RX_ERR))
			rtk_rxeof(sc);
		if (status & (RTK_ISR_TX_OK | RTK_ISR_TX_ERR))
			rtk_txeof(sc);
		if (status & RTK_ISR_SYSTEM_ERR) {
			rtk_reset(sc);
			rtk_init(ifp);
		}
	}
	CSR_WRITE_2(sc, RTK_IMR, RTK_INTRS);
	// Slots may have been freed above, so waiting packets get their chance now.
	if (ifp->if_snd.ifq_head != nullptr)
		rtk_start(ifp);
	rnd_add_uint32(&sc->rnd_source, rndstatus);
	return handled;
}

int
rtk_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct rtk_softc *sc = (struct rtk_softc *)ifp->if_softc;
	const int s = splnet();
	int error;
	if (cmd == SIOCGIFMEDIA || cmd == SIOCSIFMEDIA) {
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->mii.mii_media, cmd);
	} else {
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET here means the multicast list changed, and reloading the filter is enough.
		// When the interface is down nothing is written, since rtk_init programs the filter
		// anyway.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				rtk_setmulti(sc);
			error = 0;
		}
	}
	splx(s);
	return error;
}

void
rtk_watchdog(struct ifnet *ifp)
{
	struct rtk_softc *sc = (struct rtk_softc *)ifp->if_softc;
	printf("%s: watchdog timeout\n", device_xname(sc->sc_dev));
	ifp->if_oerrors++;
	// Finished frames are collected and counted before rtk_init, whose stop would free them
	// uncounted; received frames are likewise picked up before the restart.
	rtk_txeof(sc);
	rtk_rxeof(sc);
	rtk_init(ifp);
}

void
rtk_tick(void *arg)
{
	struct rtk_softc *sc = (struct rtk_softc *)arg;
	const int s = splnet();
	mii_tick(&sc->mii);
	splx(s);
	// Rearms itself once a second until rtk_stop or rtk_detach stops the callout.
	callout_schedule(&sc->rtk_tick_ch, hz);
}
