// The Davicom DM9000 Ethernet core with its internal PHY, in the chip's
// 16-bit I/O mode: every register behind an index port and a data port,
// packets through the on-chip buffer by repeated data-port accesses; one
// packet on the wire while the next waits loaded in the chip.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/ic/dm9000reg.h"
#include "dev/ic/dm9000var.h"

namespace {

// Polls of the PHY access's busy bit.
constexpr int DME_PHY_POLLS = 100000;
// The longest frame the chip hands over: 1514 bytes and the check sequence.
constexpr int DME_MAX_FRAME = 1518;
// A frame's bytes before the payload's start, so the IP header is aligned.
constexpr int DME_PAD = 2;
// Frames up to this (with the padding and 2) fit a header mbuf.
constexpr int DME_HDR_ROOM = 200;
// The advertisement's 10/100 abilities.
constexpr int ANAR_ABILITIES = 0x1E0;

// The index written to dme_io stays selected until another replaces it, so the index write and the
// data access belong together. Code that selects another register between the two would redirect
// the read. The bus access is 16 bits wide while the register holds eight, hence the cast.
uint8_t
reg_read(struct dme_softc *sc, uint8_t reg)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, sc->dme_io, reg);
	return (uint8_t)bus_space_read_2(sc->sc_iot, sc->sc_ioh, sc->dme_data);
}

void
reg_write(struct dme_softc *sc, uint8_t reg, uint8_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, sc->dme_io, reg);
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, sc->dme_data, v);
}

// Changes only the given bits by reading the register and writing it back. That takes two index
// and data pairs, so the other bits survive only if nothing else writes the register in between.
void
reg_set(struct dme_softc *sc, uint8_t reg, uint8_t bits, bool on)
{
	const uint8_t v = reg_read(sc, reg);
	reg_write(sc, reg, on ? (uint8_t)(v | bits) : (uint8_t)(v & ~bits));
}

// Leaves the index on reg so that following data_read and data_write calls all go through it,
// which is how packets are streamed. A reg_read or reg_write in the middle of a packet would move
// the index away and break the stream.
void
select_reg(struct dme_softc *sc, uint8_t reg)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, sc->dme_io, reg);
}

uint16_t
data_read(struct dme_softc *sc)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_ioh, sc->dme_data);
}

void
data_write(struct dme_softc *sc, uint16_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, sc->dme_data, v);
}

// Returns when the chip clears ERRE or after DME_PHY_POLLS tries, roughly a tenth of a second of
// delays plus the register reads. The bound keeps a chip that never finishes from hanging the
// kernel, and the caller isn't told which way the wait ended.
void
phy_wait(struct dme_softc *sc)
{
	for (int i = 0; i < DME_PHY_POLLS && (reg_read(sc, DM9000_EPCR) & DM9000_EPCR_ERRE); i++)
		delay(1);
}

// Turns the selected medium into the PHY's control and advertisement values, and falls back to
// auto-negotiation while no medium is selected. Both registers are read first so that bits
// unrelated to speed, duplex and negotiation are written back unchanged.
void
dme_phy_init(struct dme_softc *sc)
{
	const int media = sc->sc_media.ifm_cur != nullptr ? sc->sc_media.ifm_cur->ifm_media :
	    IFM_ETHER | IFM_AUTO;
	int bmcr = dme_phy_read(sc, MII_BMCR);
	const int anar0 = dme_phy_read(sc, MII_ANAR);
	int anar = anar0 & ~ANAR_ABILITIES;
	if (IFM_SUBTYPE(media) == IFM_AUTO) {
		// Auto-negotiation keeps the abilities the PHY already advertised; a fixed medium
		// advertises exactly one.
		anar |= anar0 & ANAR_ABILITIES;
		bmcr |= BMCR_AUTOEN;
	} else {
		bmcr &= ~BMCR_AUTOEN;
		const bool fdx = (media & IFM_FDX) != 0;
		if (IFM_SUBTYPE(media) == IFM_10_T) {
			// For 10_T with full duplex this adds 0x40, clears BMCR_S100 and sets BMCR_FDX; for
			// 100_TX at half duplex it adds 0x80, sets BMCR_S100 and clears BMCR_FDX.
			anar |= fdx ? 0x40 : 0x20;
			bmcr &= ~BMCR_S100;
		} else {
			anar |= fdx ? 0x100 : 0x80;
			bmcr |= BMCR_S100;
		}
		if (fdx)
			bmcr |= BMCR_FDX;
		else
			bmcr &= ~BMCR_FDX;
	}
	dme_phy_write(sc, MII_BMCR, bmcr);
	dme_phy_write(sc, MII_ANAR, anar);
}

// Waits for auto-negotiation at most DME_ANEG_WAIT_S seconds: without a
// cable it never completes, and the media is reported as it stands. The
// wait spins: the callers hold the network level, some in a callout or
// the interrupt.
void
dme_phy_update_media(struct dme_softc *sc)
{
	const int media = sc->sc_media.ifm_cur != nullptr ? sc->sc_media.ifm_cur->ifm_media :
	    IFM_ETHER | IFM_AUTO;
	if (IFM_SUBTYPE(media) == IFM_AUTO && (dme_phy_read(sc, MII_BMSR) & BMSR_ANEG)) {
		constexpr int step_ms = 10;
		// With a limit of 5 seconds and steps of 10 ms this polls at most 500 times, and leaves as
		// soon as BMSR_ACOMP shows up.
		for (int ms = 0; ms < DME_ANEG_WAIT_S * 1000; ms += step_ms) {
			if (dme_phy_read(sc, MII_BMSR) & BMSR_ACOMP)
				break;
			delay(step_ms * 1000);
		}
	}
	// The reported medium is read from the control register's speed and duplex bits, whether or
	// not the wait above completed. BMCR_S100 set with BMCR_FDX clear, for example, gives
	// IFM_100_TX without IFM_FDX.
	const int bmcr = dme_phy_read(sc, MII_BMCR);
	sc->sc_media_active = IFM_ETHER | ((bmcr & BMCR_S100) ? IFM_100_TX : IFM_10_T) |
	    ((bmcr & BMCR_FDX) ? IFM_FDX : 0);
}

// PHYOFF is held set while dme_phy_init writes the new settings and is cleared afterwards. The
// media update comes last because it polls the PHY for the result, which can take the full
// negotiation wait.
void
dme_phy_reset(struct dme_softc *sc)
{
	dme_phy_write(sc, MII_BMCR, BMCR_RESET);
	reg_set(sc, DM9000_GPCR, 1, false);
	reg_set(sc, DM9000_GPR, DM9000_GPR_PHYOFF, true);
	dme_phy_init(sc);
	reg_set(sc, DM9000_GPR, DM9000_GPR_PHYOFF, false);
	reg_set(sc, DM9000_GPCR, 1, true);
	dme_phy_update_media(sc);
}

// Runs every two seconds by rearming itself, and works at splnet because it shares the index port
// with the interrupt handler. Only a change of status to link up resets the PHY; a steady link is
// left alone, and a lost link just marks the medium as IFM_NONE.
void
dme_phy_check_link(void *arg)
{
	struct dme_softc *sc = (struct dme_softc *)arg;
	const int s = splnet();
	const int status = IFM_ETHER | IFM_AVALID |
	    ((reg_read(sc, DM9000_NSR) & DM9000_NSR_LINKST) ? IFM_ACTIVE : 0);
	if (!(status & IFM_ACTIVE))
		sc->sc_media_active = IFM_ETHER | IFM_NONE;
	const bool changed = status != sc->sc_media_status;
	sc->sc_media_status = status;
	if (changed && (status & IFM_ACTIVE))
		dme_phy_reset(sc);
	callout_reset(&sc->sc_link_callout, 2 * hz, dme_phy_check_link, sc);
	splx(s);
}

// Brings the receive filter in line with the interface flags and the multicast list. Promiscuous
// mode returns early and leaves the hash registers as they were, so leaving that mode has to come
// through here again to rebuild them.
void
dme_set_addr_filter(struct dme_softc *sc)
{
	struct ethercom *ec = &sc->sc_ethercom;
	struct ifnet *ifp = &ec->ec_if;
	if (ifp->if_flags & IFF_PROMISC) {
		reg_write(sc, DM9000_RCR, DM9000_RCR_PROMISC);
		ifp->if_flags |= IFF_ALLMULTI;
		return;
	}
	uint16_t hash[4] = {0, 0, 0, 0};
	ifp->if_flags &= ~IFF_ALLMULTI;
	struct ether_multi *enm;
	LIST_FOREACH(enm, &ec->ec_multiaddrs, enm_list) {
		// A range of addresses can't be expressed in the hash, so all 64 bits are set and the
		// remaining entries no longer matter.
		if (memcmp(enm->enm_addrlo, enm->enm_addrhi, ETHER_ADDR_LEN) != 0) {
			hash[0] = hash[1] = hash[2] = hash[3] = 0xffff;
			ifp->if_flags |= IFF_ALLMULTI;
			break;
		}
		// The low six CRC bits choose one of 64 filter bits. A value of 0x2b gives word 2 and bit
		// 11, so hash[2] gains 0x0800, and the loop below writes 0x00 to MAB0+4 and 0x08 to
		// MAB0+5.
		const uint32_t crc = ether_crc32_le(enm->enm_addrlo, ETHER_ADDR_LEN) & 0x3f;
		hash[(crc >> 4) & 3] |= (uint16_t)(1u << (crc & 0xf));
	}
	for (int i = 0; i < 4; i++) {
		reg_write(sc, (uint8_t)(DM9000_MAB0 + 2 * i), (uint8_t)hash[i]);
		reg_write(sc, (uint8_t)(DM9000_MAB0 + 2 * i + 1), (uint8_t)(hash[i] >> 8));
	}
	reg_write(sc, DM9000_RCR, DM9000_RCR_ON);
}

// Moves one packet from the send queue into the chip without starting it. The caller must have
// txready clear, since there is room to remember only one loaded packet. An empty queue clears
// IFF_OACTIVE so that the stack may call the start routine again.
void
dme_prepare(struct dme_softc *sc, struct ifnet *ifp)
{
	if (sc->txready)
		panic("dme_prepare: Someone called us with txready set\n");
	struct mbuf *m = IF_DEQUEUE(&ifp->if_snd);
	if (m == nullptr) {
		ifp->if_flags &= ~IFF_OACTIVE;
		return;
	}
	if (ifp->if_bpf != nullptr)
		bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
	select_reg(sc, DM9000_MWCMD);
	const int len = sc->sc_pkt_write(sc, m);
	// The length comes back rounded up to whole words: a 61-byte packet is stored and later sent
	// as 62 bytes.
	if (len % sc->sc_data_width != 0)
		panic("dme_prepare: length is not compatible with IO_MODE");
	sc->txready_length = len;
	sc->txready = true;
	m_freem(m);
}

// Starts the packet that dme_prepare loaded. Its length must be in place before TXREQ is set.
// Afterwards txready is clear, so the next packet can be loaded while this one is on the wire.
void
dme_transmit(struct dme_softc *sc)
{
	reg_write(sc, DM9000_TXPLL, (uint8_t)sc->txready_length);
	reg_write(sc, DM9000_TXPLH, (uint8_t)(sc->txready_length >> 8));
	(void)reg_read(sc, DM9000_ISR);
	reg_write(sc, DM9000_TCR, DM9000_TCR_TXREQ);
	sc->txready = false;
	sc->txbusy = true;
}

// Drains frames until the chip shows none ready, so one interrupt can deliver several. Frames
// without a buffer and frames with an error status count as input errors, and collision frames
// count as collisions; only the rest reach the stack.
void
dme_receive(struct dme_softc *sc, struct ifnet *ifp)
{
	for (;;) {
		// Looks at the next frame's mark without consuming the frame. The value of the first read
		// is thrown away and the second one is used.
		select_reg(sc, DM9000_MRCMDX);
		(void)data_read(sc);
		const uint8_t mark = (uint8_t)data_read(sc);
		if (mark != DM9000_RX_READY) {
			// A mark whose low two bits are neither zero nor the ready value means the read
			// position no longer sits on a frame boundary. Resetting the chip is the only way
			// back, and it drops whatever was still buffered.
			if ((mark & 3) != 0 && (mark & 3) != DM9000_RX_READY) {
				printf("%s: Resetting chip\n", device_xname(sc->sc_dev));
				dme_reset(sc);
			}
			return;
		}
		select_reg(sc, DM9000_MRCMD);
		struct mbuf *m = nullptr;
		const int status = sc->sc_pkt_read(sc, ifp, &m);
		if (m == nullptr) {
			ifp->if_ierrors++;
		} else if (status & DM9000_RXS_ERR) {
			ifp->if_ierrors++;
			m_freem(m);
		} else if (status & DM9000_RXS_COLL) {
			ifp->if_collisions++;
			m_freem(m);
		} else {
			// The Ethernet layer takes frames without their check
			// sequence (and the odd length's pad).
			m_adj(m, -(m->m_pkthdr.len - (sc->sc_rx_len - ETHER_CRC_LEN)));
			if (ifp->if_bpf != nullptr)
				bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
			ifp->if_ipackets++;
			(*ifp->if_input)(ifp, m);
		}
	}
}

void
dme_set_media(struct dme_softc *sc, int media)
{
	const int s = splnet();
	sc->sc_media.ifm_media = media;
	dme_phy_reset(sc);
	splx(s);
}

} // namespace

// The register number goes to EPAR, the command to EPCR, and the result is collected after the
// busy bit drops. Its two halves are joined low byte first: 0x41 in EPDRL and 0x01 in EPDRH give
// 0x0141.
int
dme_phy_read(struct dme_softc *sc, int reg)
{
	reg_write(sc, DM9000_EPAR, (uint8_t)(reg | DM9000_EPAR_PHY));
	reg_write(sc, DM9000_EPCR, DM9000_EPCR_READ);
	phy_wait(sc);
	reg_write(sc, DM9000_EPCR, DM9000_EPCR_IDLE);
	return reg_read(sc, DM9000_EPDRL) | reg_read(sc, DM9000_EPDRH) << 8;
}

void
dme_phy_write(struct dme_softc *sc, int reg, int value)
{
	reg_write(sc, DM9000_EPAR, (uint8_t)(reg | DM9000_EPAR_PHY));
	// Both data halves must be loaded before the write command starts, since the chip takes the
	// value from them.
	reg_write(sc, DM9000_EPDRL, (uint8_t)value);
	reg_write(sc, DM9000_EPDRH, (uint8_t)(value >> 8));
	reg_write(sc, DM9000_EPCR, DM9000_EPCR_WRITE);
	phy_wait(sc);
	reg_write(sc, DM9000_EPCR, DM9000_EPCR_IDLE);
}

// Brings the chip to a known running state; dme_init uses it, and dme_receive does when it loses
// its place in the buffer. The PHY is set up only on the first call, so later resets keep its
// settings. The call may spin for the negotiation wait at the end.
void
dme_reset(struct dme_softc *sc)
{
	if (!sc->sc_phy_initialized) {
		dme_phy_write(sc, MII_BMCR, BMCR_RESET);
		reg_set(sc, DM9000_GPR, DM9000_GPR_PHYOFF, true);
	}
	reg_write(sc, DM9000_NCR, DM9000_NCR_RESET);
	delay(20);
	reg_write(sc, DM9000_NCR, 0);
	if (!sc->sc_phy_initialized) {
		dme_phy_init(sc);
		reg_set(sc, DM9000_GPR, DM9000_GPR_PHYOFF, false);
		reg_set(sc, DM9000_GPCR, 1, true);
		reg_write(sc, DM9000_NCR, DM9000_NCR_RESET);
		delay(20);
		reg_write(sc, DM9000_NCR, 0);
	}
	reg_write(sc, DM9000_NCR, 0);
	(void)reg_read(sc, DM9000_NSR);
	reg_write(sc, DM9000_IMR, DM9000_IMR_ON);
	// The station address and the filter are programmed again after the reset, before packets are
	// expected.
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		reg_write(sc, (uint8_t)(DM9000_PAB0 + i), sc->sc_enaddr[i]);
	dme_set_addr_filter(sc);
	dme_phy_update_media(sc);
	// Whatever was loaded or on the wire is forgotten, so the transmit path starts again from the
	// interface queue.
	sc->txbusy = sc->txready = false;
	sc->sc_phy_initialized = true;
}

// Expects the bus tag, handle and port offsets to be filled in already. A wrong product id or a
// bus mode other than 16 bits panics instead of returning an error, so callers should probe first.
int
dme_attach(struct dme_softc *sc, const uint8_t *enaddr)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	sc->sc_vendor_id = (uint16_t)(reg_read(sc, DM9000_VID0) | reg_read(sc, DM9000_VID1) << 8);
	sc->sc_product_id = (uint16_t)(reg_read(sc, DM9000_PID0) | reg_read(sc, DM9000_PID1) << 8);
	if (sc->sc_product_id != DM9000_PRODUCT)
		panic("dme_attach: product id mismatch (0x%hx != 0x9000)", sc->sc_product_id);

	strlcpy(ifp->if_xname, device_xname(sc->sc_dev), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_start = dme_start_output;
	ifp->if_init = dme_init;
	ifp->if_ioctl = dme_ioctl;
	ifp->if_stop = dme_stop;
	ifp->if_watchdog = nullptr;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_NOTRAILERS | IFF_MULTICAST;
	ifmedia_init(&sc->sc_media, 0, dme_mediachange, dme_mediastatus);
	ifmedia_add(&sc->sc_media, IFM_ETHER | IFM_AUTO, 0, nullptr);
	ifmedia_add(&sc->sc_media, IFM_ETHER | IFM_10_T | IFM_FDX, 0, nullptr);
	ifmedia_add(&sc->sc_media, IFM_ETHER | IFM_10_T, 0, nullptr);
	ifmedia_add(&sc->sc_media, IFM_ETHER | IFM_100_TX | IFM_FDX, 0, nullptr);
	ifmedia_add(&sc->sc_media, IFM_ETHER | IFM_100_TX, 0, nullptr);
	ifmedia_set(&sc->sc_media, IFM_ETHER | IFM_AUTO);
	// This lacks the IFM_ETHER bit that dme_phy_check_link puts in its status, so the first check
	// always counts as a change and sets up the PHY if the link is up.
	sc->sc_media_status = IFM_AVALID;
	sc->sc_media_active = IFM_ETHER | IFM_NONE;

	// With a null enaddr, the address already stored in sc_enaddr is used.
	if (enaddr != nullptr)
		memcpy(sc->sc_enaddr, enaddr, ETHER_ADDR_LEN);
	printf("%s: Ethernet address %s\n", device_xname(sc->sc_dev), ether_sprintf(sc->sc_enaddr));
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		reg_write(sc, (uint8_t)(DM9000_PAB0 + i), sc->sc_enaddr[i]);
	if_attach(ifp);
	ether_ifattach(ifp, sc->sc_enaddr);

	const uint8_t mode = reg_read(sc, DM9000_ISR) & DM9000_ISR_IOMODE;
	if (mode != 0)
		panic("DM9000: Only 16-bit mode is supported!\n");
	sc->sc_data_width = 2;
	sc->sc_pkt_write = dme_pkt_write_2;
	sc->sc_pkt_read = dme_pkt_read_2;
	callout_init(&sc->sc_link_callout, 0);
	callout_reset(&sc->sc_link_callout, 2 * hz, dme_phy_check_link, sc);
	return mode;
}

// Masks the chip's interrupts while it works and enables them at the end. The pending bits are
// written back before they are handled, so an event that arrives meanwhile is raised afresh. It
// returns 1 even when no bit it handles was set.
int
dme_intr(void *arg)
{
	struct dme_softc *sc = (struct dme_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	reg_write(sc, DM9000_IMR, DM9000_IMR_PAR);
	const uint8_t isr = reg_read(sc, DM9000_ISR);
	reg_write(sc, DM9000_ISR, isr);
	if ((isr & DM9000_ISR_PRS) && (ifp->if_flags & IFF_RUNNING))
		dme_receive(sc, ifp);
	if (isr & DM9000_ISR_PTS) {
		sc->txbusy = false;
		const uint8_t nsr = reg_read(sc, DM9000_NSR);
		bool any = false;
		if (nsr & DM9000_NSR_TX1END) {
			any = true;
			if (reg_read(sc, DM9000_TSR1) != 0)
				ifp->if_oerrors++;
			else
				ifp->if_opackets++;
		}
		if (nsr & DM9000_NSR_TX2END) {
			any = true;
			if (reg_read(sc, DM9000_TSR2) != 0)
				ifp->if_oerrors++;
			else
				ifp->if_opackets++;
		}
		// A transmit interrupt with neither end bit set still counts as one failed packet.
		if (!any)
			ifp->if_oerrors++;
		// With packet A finished and B loaded, B starts at once and C is loaded behind it. If
		// nothing was loaded, the queue gets one more look first.
		if (!sc->txready)
			dme_prepare(sc, ifp);
		if (sc->txready) {
			dme_transmit(sc);
			dme_prepare(sc, ifp);
		}
	}
	reg_write(sc, DM9000_IMR, DM9000_IMR_ON);
	return 1;
}

void
dme_start_output(struct ifnet *ifp)
{
	struct dme_softc *sc = (struct dme_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING) {
		printf("No output\n");
		return;
	}
	if (sc->txbusy && sc->txready)
		panic("DM9000: Internal error, trying to send without any empty queue\n");
	dme_prepare(sc, ifp);
	// The packet just loaded has to wait for the one on the wire. IFF_OACTIVE holds off the stack
	// until dme_prepare, called from the interrupt, finds the queue empty.
	if (sc->txbusy) {
		ifp->if_flags |= IFF_OACTIVE;
		return;
	}
	if (sc->txready) {
		dme_transmit(sc);
		dme_prepare(sc, ifp);
	}
}

int
dme_init(struct ifnet *ifp)
{
	struct dme_softc *sc = (struct dme_softc *)ifp->if_softc;
	dme_stop(ifp, 0);
	const int s = splnet();
	dme_reset(sc);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	ifp->if_timer = 0;
	splx(s);
	return 0;
}

// Reception is switched off only if disable is set; dme_init passes 0 because its reset follows
// directly. The transmit flags are left for dme_reset to clear.
void
dme_stop(struct ifnet *ifp, int disable)
{
	struct dme_softc *sc = (struct dme_softc *)ifp->if_softc;
	if (disable)
		reg_write(sc, DM9000_RCR, 0);
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	ifp->if_timer = 0;
}

int
dme_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct dme_softc *sc = (struct dme_softc *)ifp->if_softc;
	const int s = splnet();
	int error;
	if (cmd == SIOCSIFMEDIA || cmd == SIOCGIFMEDIA) {
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_media, cmd);
	} else {
		error = ether_ioctl(ifp, cmd, data);
		// ENETRESET means the receive filter must change. Rewriting it is enough, so the chip
		// isn't reset, and an idle interface gets its filter from dme_init later.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				dme_set_addr_filter(sc);
			error = 0;
		}
	}
	splx(s);
	return error;
}

int
dme_mediachange(struct ifnet *ifp)
{
	struct dme_softc *sc = (struct dme_softc *)ifp->if_softc;
	dme_set_media(sc, sc->sc_media.ifm_cur->ifm_media);
	return 0;
}

void
dme_mediastatus(struct ifnet *ifp, struct ifmediareq *ifmr)
{
	struct dme_softc *sc = (struct dme_softc *)ifp->if_softc;
	ifmr->ifm_active = sc->sc_media_active;
	ifmr->ifm_status = sc->sc_media_status;
}

// The chain's bytes as 16-bit words, low byte first; an odd byte carries
// across buffers, a last odd one goes out with a zero high byte.
int
dme_pkt_write_2(struct dme_softc *sc, struct mbuf *m)
{
	// Buffers of 3 and 2 bytes, A B C and D E, go out as the words BA, DC and 0E, and the count
	// returned is 6. An empty buffer in the middle leaves the carried byte waiting for the next
	// one.
	int count = 0, carry = -1;
	for (; m != nullptr; m = m->m_next) {
		const uint8_t *p = mtod(m, const uint8_t *);
		int n = m->m_len;
		if (n > 0 && carry >= 0) {
			data_write(sc, (uint16_t)(carry | p[0] << 8));
			count += 2;
			carry = -1;
			p++;
			n--;
		}
		for (; n >= 2; n -= 2, p += 2, count += 2)
			data_write(sc, (uint16_t)(p[0] | p[1] << 8));
		if (n == 1)
			carry = p[0];
	}
	if (carry >= 0) {
		data_write(sc, (uint16_t)carry);
		count += 2;
	}
	return count;
}

// One frame out of the chip: status, length, the frame. A frame too long
// for the interface is drained from the chip and dropped (*mp stays null)
// rather than trusted: one long frame from the network must not stop the
// kernel. Without a buffer the frame is drained too.
int
dme_pkt_read_2(struct dme_softc *sc, struct ifnet *ifp, struct mbuf **mp)
{
	// The first word holds the ready mark in its low byte and the status in its high byte; the
	// second is the length.
	const int status = data_read(sc) >> 8;
	const int len = data_read(sc);
	const int words = (len + 1) / 2;
	*mp = nullptr;
	sc->sc_rx_len = len;
	struct mbuf *m = nullptr;
	// The lower limit matters because dme_receive later takes ETHER_CRC_LEN off this length and
	// would otherwise get a negative frame size.
	if (len > DME_MAX_FRAME || len < ETHER_CRC_LEN) {
		printf("Got frame of length: %d\n", len);
		printf("ETHER_MAX_LEN is: %d\n", DME_MAX_FRAME);
	} else {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		// Frames of up to 196 bytes stay in the header mbuf, since 196 + 2 + 2 is 200; from 197
		// bytes on a cluster is needed.
		if (m != nullptr && len + DME_PAD + 2 > DME_HDR_ROOM) {
			m_clget(m, M_DONTWAIT);
			if (!(m->m_flags & M_EXT)) {
				m_freem(m);
				m = nullptr;
			}
		}
	}
	if (m == nullptr) {
		// The frame's words must be read even when it is dropped, or the next header would be read
		// from the middle of it.
		for (int i = 0; i < words; i++)
			(void)data_read(sc);
		return status;
	}
	m->m_data = mtod(m, char *) + DME_PAD;
	// A 65-byte frame takes 33 words and is stored as 66 bytes, the last one zero. dme_receive
	// then trims 5 bytes, the pad and the check sequence, which leaves 61.
	m->m_len = m->m_pkthdr.len = len + (len % sc->sc_data_width);
	m->m_pkthdr.rcvif = ifp;
	uint8_t *p = mtod(m, uint8_t *);
	for (int i = 0; i < words; i++) {
		const uint16_t w = data_read(sc);
		p[2 * i] = (uint8_t)w;
		p[2 * i + 1] = 2 * i + 1 < len ? (uint8_t)(w >> 8) : 0;
	}
	*mp = m;
	return status;
}
