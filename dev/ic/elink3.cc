// The EtherLink III core: frames through the chip's FIFOs by programmed
// I/O, a transmit start threshold raised by underruns, a small reserve of
// receive mbufs, media from the chip's transceivers or an MII PHY, the
// EEPROM and the interrupt handler. Bus front ends fill the window, bus
// type, chip flags and hooks, then call epconfig.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mbuf.h"
#include "sys/pmf.h"
#include "sys/rnd.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/timevar.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/mii/miivar.h"
#include "dev/mii/mii_bitbang.h"
#include "dev/ic/elink3reg.h"
#include "dev/ic/elink3var.h"
#include "lib/libkern/libkern.h"

namespace {

// Polls of a command's busy bit, 10 microseconds apart; the discard
// command first spins this many times without waiting.
constexpr int EP_CMD_POLLS = 10000, EP_DISCARD_SPINS = 8000;

// One row ties a presence bit in a chip register to the ifmedia word users select. The code is
// what goes into the chip's media field when that row is chosen.
struct ep_media {
	uint16_t present;
	const char *name;
	int media;
	int code;
};

// Order matters: the first row whose bit is present becomes the default when the EEPROM's
// preferred code matches no present row.
constexpr ep_media ep_509_media[] = {
	{IS_UTP, "10baseT", IFM_ETHER | IFM_10_T, ELINKMEDIA_10BASE_T},
	{IS_AUI, "10base5", IFM_ETHER | IFM_10_5, ELINKMEDIA_AUI},
	{IS_BNC, "10base2", IFM_ETHER | IFM_10_2, ELINKMEDIA_10BASE_2},
};

// One presence bit can yield two rows, half duplex then full duplex, with the same code. Duplex is
// not part of the code; epsetmedia programs it separately through the MAC control register.
constexpr ep_media ep_vortex_media[] = {
	{ELINK_PCI_10BASE_T, "10baseT", IFM_ETHER | IFM_10_T, ELINKMEDIA_10BASE_T},
	{ELINK_PCI_10BASE_T, "10baseT-FDX", IFM_ETHER | IFM_10_T | IFM_FDX, ELINKMEDIA_10BASE_T},
	{ELINK_PCI_AUI, "10base5", IFM_ETHER | IFM_10_5, ELINKMEDIA_AUI},
	{ELINK_PCI_BNC, "10base2", IFM_ETHER | IFM_10_2, ELINKMEDIA_10BASE_2},
	{ELINK_PCI_100BASE_TX, "100baseTX", IFM_ETHER | IFM_100_TX, ELINKMEDIA_100BASE_TX},
	{ELINK_PCI_100BASE_TX, "100baseTX-FDX", IFM_ETHER | IFM_100_TX | IFM_FDX,
	    ELINKMEDIA_100BASE_TX},
	{ELINK_PCI_100BASE_FX, "100baseFX", IFM_ETHER | IFM_100_FX, ELINKMEDIA_100BASE_FX},
	{ELINK_PCI_100BASE_MII, "manual", IFM_ETHER | IFM_MANUAL, ELINKMEDIA_MII},
	{ELINK_PCI_100BASE_T4, "100baseT4", IFM_ETHER | IFM_100_T4, ELINKMEDIA_100BASE_T4},
};

// The bit-bang accessors touch a window 4 register without selecting it, so they work only inside
// ep_mii_readreg and ep_mii_writereg, which switch windows around the whole exchange.
uint32_t
ep_mii_bitbang_read(device_t self)
{
	struct ep_softc *sc = (struct ep_softc *)device_private(self);
	return bus_space_read_2(sc->sc_io_tag, sc->sc_io_handle, EP_W4_BOOM_PHYSMGMT);
}

void
ep_mii_bitbang_write(device_t self, uint32_t val)
{
	struct ep_softc *sc = (struct ep_softc *)device_private(self);
	bus_space_write_2(sc->sc_io_tag, sc->sc_io_handle, EP_W4_BOOM_PHYSMGMT, (uint16_t)val);
}

const struct mii_bitbang_ops ep_mii_bitbang_ops = {
	ep_mii_bitbang_read,
	ep_mii_bitbang_write,
	{0x2, 0x2, 0x1, 0x4, 0x0},
};

inline uint16_t
rd2(struct ep_softc *sc, bus_size_t o)
{
	return bus_space_read_2(sc->sc_io_tag, sc->sc_io_handle, o);
}

inline void
wr2(struct ep_softc *sc, bus_size_t o, uint16_t v)
{
	bus_space_write_2(sc->sc_io_tag, sc->sc_io_handle, o, v);
}

// Issues a command without waiting for it. Commands that raise the busy bit, such as the resets,
// go through ep_reset_cmd or ep_discard_rxtop instead.
inline void
cmd(struct ep_softc *sc, uint16_t c)
{
	wr2(sc, ELINK_COMMAND, c);
}

// The same offset names a different register in each window, so a wrong selection reads or writes
// the wrong one. The convention here is that window 1 is left selected after setup, because the
// FIFO paths use it without selecting it.
inline void
window(struct ep_softc *sc, int n)
{
	cmd(sc, (uint16_t)(WINDOW_SELECT | n));
}

inline bool
is_runner(const struct ep_softc *sc)
{
	return sc->sc_chip_family == ELINK_CHIPSET_ROADRUNNER;
}

// Window 1's FIFO registers sit 0x10 higher on families 3 and 4.
inline bus_size_t
w1(const struct ep_softc *sc, bus_size_t o)
{
	const bool high = sc->sc_chip_family == ELINK_CHIPSET_ROADRUNNER ||
	    sc->sc_chip_family == ELINK_CHIPSET_CORKSCREW;
	return high ? o + EP_RR_W1_OFFSET : o;
}

inline bool
debugging(struct ep_softc *sc)
{
	return (sc->sc_ethercom.ec_if.if_flags & IFF_DEBUG) != 0;
}

// Waits at most 10000 polls of 10 microseconds, about 100 ms plus register time. A timeout is only
// printed: the caller gets no result and carries on.
void
ep_waitcmd(struct ep_softc *sc)
{
	for (int i = 0; i < EP_CMD_POLLS; i++) {
		if ((rd2(sc, ELINK_STATUS) & S_COMMAND_IN_PROGRESS) == 0)
			return;
		delay(10);
	}
	printf("%s: command never completed\n", device_xname(sc->sc_dev));
}

// Drops the frame at the top of the receive FIFO. This runs for each received frame, so it first
// polls without delay and falls back to the slow wait only if the chip is still busy.
void
ep_discard_rxtop(struct ep_softc *sc)
{
	cmd(sc, RX_DISCARD_TOP_PACK);
	for (int i = 0; i < EP_DISCARD_SPINS; i++)
		if ((rd2(sc, ELINK_STATUS) & S_COMMAND_IN_PROGRESS) == 0)
			return;
	ep_waitcmd(sc);
}

void
ep_reset_cmd(struct ep_softc *sc, uint16_t c)
{
	cmd(sc, c);
	ep_waitcmd(sc);
}

// A PC Card's EEPROM answers within the millisecond; others are polled.
int
epbusyeeprom(struct ep_softc *sc)
{
	// The 32-bit flag shares the bus type field and has to be masked off before comparing, or a
	// card with 32-bit access would not match its bus.
	if ((sc->sc_bus_type & ~ELINK_BUS_32BIT) == ELINK_BUS_PCMCIA) {
		delay(1000);
		return 0;
	}
	// This family has its own EEPROM command register and busy bit, in place of the window 0 ones.
	const bool cork = sc->sc_chip_family == ELINK_CHIPSET_CORKSCREW;
	const bus_size_t reg = cork ? CORK_ASIC_EEPROM_COMMAND : EP_W0_EEPROM_COMMAND;
	const uint16_t busy = cork ? CORK_EEPROM_BUSY : EEPROM_BUSY;
	uint16_t v = 0;
	int i;
	// Up to 100 polls, 100 microseconds apart, give the EEPROM about 10 ms. Reaching 100 means it
	// never came ready; a break leaves the last value in v for the test mode check below.
	for (i = 0; i < 100; i++) {
		v = rd2(sc, reg);
		if ((v & busy) == 0)
			break;
		delay(100);
	}
	if (i == 100) {
		printf("\n");
		aprint_error_dev(sc->sc_dev, "eeprom failed to come ready\n");
		return 1;
	}
	if (!cork && (v & EEPROM_TST_MODE)) {
		printf("\n%s: erase pencil mark!\n", device_xname(sc->sc_dev));
		return 1;
	}
	return 0;
}

// Reads one 16-bit EEPROM word. It waits before the command, so as not to disturb an earlier one,
// and again before the data is valid. A failed wait returns 0, which a caller cannot tell from a
// stored zero. Outside the Corkscrew family, window 0 must already be selected.
uint16_t
ep_read_eeprom(struct ep_softc *sc, uint16_t offset)
{
	bus_size_t cmdreg = EP_W0_EEPROM_COMMAND, datareg = EP_W0_EEPROM_DATA;
	uint16_t code = EEPROM_CMD_RD;
	if (sc->sc_chip_family == ELINK_CHIPSET_ROADRUNNER) {
		code = READ_EEPROM_RR;
	} else if (sc->sc_chip_family == ELINK_CHIPSET_CORKSCREW) {
		cmdreg = CORK_ASIC_EEPROM_COMMAND;
		datareg = CORK_ASIC_EEPROM_DATA;
	}
	if (epbusyeeprom(sc))
		return 0;
	wr2(sc, cmdreg, (uint16_t)(code | offset));
	if (epbusyeeprom(sc))
		return 0;
	return rd2(sc, datareg);
}

// Adds the table rows whose presence bit is set and picks the default: the first present row,
// replaced by the first one carrying the preferred code. If 10baseT and 100baseTX are present and
// 100baseTX is preferred, the default starts as 10baseT, moves to 100baseTX and stays there when
// the FDX row follows. At least one row must match, since the default is dereferenced after the
// loop.
void
ep_add_media(struct ep_softc *sc, const ep_media *table, size_t n, uint16_t present,
    int preferred, bool prefer_half)
{
	struct ifmedia *ifm = &sc->sc_mii.mii_media;
	const ep_media *def = nullptr;
	const char *sep = "";
	printf("%s: ", device_xname(sc->sc_dev));
	for (size_t i = 0; i < n; i++) {
		const ep_media &e = table[i];
		if ((present & e.present) == 0)
			continue;
		// The code is stored as the entry's data, where epsetmedia later finds it as ifm_data.
		ifmedia_add(ifm, e.media, e.code, nullptr);
		printf("%s%s", sep, e.name);
		sep = ", ";
		if (def == nullptr)
			def = &e;
		// The half-duplex variant wins: the full one follows it.
		if (e.code == preferred && (!prefer_half || (e.media & IFM_FDX) == 0) &&
		    def->code != preferred)
			def = &e;
	}
	printf(" (default %s)\n", def->name);
	ifmedia_set(ifm, def->media);
}

// Registers a single "none" entry, so the media record still has a current selection. epsetmedia
// then takes its disabled branch.
void
ep_no_media(struct ep_softc *sc)
{
	aprint_error_dev(sc->sc_dev, "no media present!\n");
	ifmedia_add(&sc->sc_mii.mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
	ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | IFM_NONE);
}

void
ep_509_probemedia(struct ep_softc *sc)
{
	window(sc, 0);
	const uint16_t present = rd2(sc, EP_W0_CONFIG_CTRL);
	if ((present & (IS_UTP | IS_AUI | IS_BNC)) == 0) {
		printf("%s: ", device_xname(sc->sc_dev));
		ep_no_media(sc);
		return;
	}
	// The preferred connector is in the top two bits of the configuration word, so 0xc000 gives 3.
	// epsetmedia writes its code to the same two bits of the address configuration register.
	const int preferred = ep_read_eeprom(sc, EEPROM_ADDR_CFG) >> 14;
	ep_add_media(sc, ep_509_media, __arraycount(ep_509_media), present, preferred, false);
}

void
ep_vortex_probemedia(struct ep_softc *sc)
{
	window(sc, 3);
	// The internal configuration register is 32 bits wide and read as two halves; offset 2 is the
	// upper one.
	const uint16_t high = rd2(sc, EP_W3_INTERNAL_CONFIG + 2);
	const uint16_t options = rd2(sc, EP_W3_RESET_OPTIONS);
	window(sc, 0);
	// Bits 4 to 6 of the upper half hold the default media, so 0x0040 gives 4. epsetmedia replaces
	// the same field.
	const int preferred = (high >> 4) & 7;
	if ((options & 0x7f) == 0) {
		printf("%s: ", device_xname(sc->sc_dev));
		ep_no_media(sc);
		return;
	}
	ep_add_media(sc, ep_vortex_media, __arraycount(ep_vortex_media), options, preferred, true);
}

// Resets the transmitter and receiver along the way and leaves window 3 selected. Callers must
// therefore pick their window again and run this before setting the filter or enabling either
// side.
void
ep_roadrunner_mii_enable(struct ep_softc *sc)
{
	window(sc, 3);
	wr2(sc, EP_W3_RESET_OPTIONS, 0x8040);
	delay(1000);
	wr2(sc, EP_W3_RESET_OPTIONS, 0xc040);
	ep_reset_cmd(sc, TX_RESET);
	ep_reset_cmd(sc, RX_RESET);
	delay(1000);
	wr2(sc, EP_W3_RESET_OPTIONS, 0x8040);
}

// Only reports the address and FIFO layout. The size is 8 KB shifted by the low three bits, so 3
// prints 64KB; two bits of the upper half index the four split names, which keeps the lookup in
// range. It leaves window 0 selected.
void
ep_internalconfig(struct ep_softc *sc, const uint8_t *enaddr)
{
	static const char *const split[] = {"5:3", "3:1", "1:1", "3:5"};
	window(sc, 3);
	const uint16_t low = rd2(sc, EP_W3_INTERNAL_CONFIG);
	const uint16_t high = rd2(sc, EP_W3_INTERNAL_CONFIG + 2);
	window(sc, 0);
	aprint_normal_dev(sc->sc_dev, "address %s, %dKB %s-wide FIFO, %s Rx:Tx split\n",
	    ether_sprintf(enaddr), 8 << (low & 7), (low & 0x08) ? "word" : "byte", split[high & 3]);
}

// Selects window 4 for the bit-bang exchange and window 1 afterwards, whatever was selected
// before. Code working in another window must select it again after any PHY access.
int
ep_mii_readreg(device_t self, int phy, int reg)
{
	struct ep_softc *sc = (struct ep_softc *)device_private(self);
	window(sc, 4);
	const int v = mii_bitbang_readreg(self, &ep_mii_bitbang_ops, phy, reg);
	window(sc, 1);
	return v;
}

void
ep_mii_writereg(device_t self, int phy, int reg, int val)
{
	struct ep_softc *sc = (struct ep_softc *)device_private(self);
	window(sc, 4);
	mii_bitbang_writereg(self, &ep_mii_bitbang_ops, phy, reg, val);
	window(sc, 1);
}

// Needs window 3 selected by the caller. The read-modify-write keeps the other MAC control bits.
void
ep_set_fdx(struct ep_softc *sc, bool fdx)
{
	const uint16_t mac = rd2(sc, EP_W3_MAC_CONTROL);
	wr2(sc, EP_W3_MAC_CONTROL, fdx ? (uint16_t)(mac | MAC_CONTROL_FDX)
	    : (uint16_t)(mac & ~MAC_CONTROL_FDX));
}

// The MII layer's callback when the negotiated media changes: it copies the resolved duplex into
// the MAC so that chip and PHY agree.
void
ep_statchg(device_t self)
{
	struct ep_softc *sc = (struct ep_softc *)device_private(self);
	window(sc, 3);
	ep_set_fdx(sc, (sc->sc_mii.mii_media_active & IFM_FDX) != 0);
	window(sc, 1);
}

// Recovers by a full reinitialisation, which stops the chip, discards what its FIFOs hold and ends
// by calling epstart. Since epstart, epread and epstatus can all reach this, output may be
// re-entered before it returns. splnet keeps the network interrupt out meanwhile.
void
epreset(struct ep_softc *sc)
{
	const int s = splnet();
	(void)epinit(&sc->sc_ethercom.ec_if);
	splx(s);
}

// By now ifmedia has recorded the new choice, and epinit applies it through epsetmedia. On an
// interface that is down or disabled nothing is touched, and the choice takes effect at the next
// init.
int
ep_media_change(struct ifnet *ifp)
{
	struct ep_softc *sc = (struct ep_softc *)ifp->if_softc;
	if (sc->sc_enabled && (ifp->if_flags & IFF_UP))
		epreset(sc);
	return 0;
}

void
ep_media_status(struct ifnet *ifp, struct ifmediareq *req)
{
	struct ep_softc *sc = (struct ep_softc *)ifp->if_softc;
	// A disabled card's registers are not read; it reports no media.
	if (!sc->sc_enabled) {
		req->ifm_active = IFM_ETHER | IFM_NONE;
		req->ifm_status = 0;
		return;
	}
	if (sc->sc_chip_flags & ELINK_FLAGS_MII) {
		mii_pollstat(&sc->sc_mii);
		req->ifm_status = sc->sc_mii.mii_media_status;
		req->ifm_active = sc->sc_mii.mii_media_active;
		return;
	}
	const struct ifmedia_entry *cur = sc->sc_mii.mii_media.ifm_cur;
	req->ifm_active = cur != nullptr ? cur->ifm_media : IFM_ETHER | IFM_NONE;
	req->ifm_status = 0;
	// Only these families have their link beat read here. IFM_AVALID marks the status as
	// meaningful, and IFM_ACTIVE is added when a link is seen; other non-MII chips report a status
	// of 0.
	if (sc->sc_chip_family == ELINK_CHIPSET_VORTEX ||
	    sc->sc_chip_family == ELINK_CHIPSET_BOOMERANG) {
		req->ifm_status = IFM_AVALID;
		window(sc, 4);
		if (rd2(sc, EP_W4_MEDIA_TYPE) & LINKBEAT_DETECT)
			req->ifm_status |= IFM_ACTIVE;
		window(sc, 1);
	}
}

// Runs the PHY timer once a second and rearms itself. epinit starts it for MII chips and epstop
// cancels it.
void
ep_tick(void *arg)
{
	struct ep_softc *sc = (struct ep_softc *)arg;
	if ((sc->sc_chip_flags & ELINK_FLAGS_MII) == 0)
		panic("ep_tick");
	// Returning before the rearm ends the cycle once the device has been deactivated.
	if (!device_is_active(sc->sc_dev))
		return;
	const int s = splnet();
	mii_tick(&sc->sc_mii);
	splx(s);
	callout_reset(&sc->sc_tick_callout, hz, ep_tick, sc);
}

void epmbuffill(void *arg);

// Frees the receive reserve and cancels a pending refill, which would otherwise put mbufs back
// after the stop. Both indexes return to 0 with every slot null, the state from which epmbuffill
// fills the whole ring.
void
epmbufempty(struct ep_softc *sc)
{
	for (int i = 0; i < EP_RX_SPARES; i++) {
		if (sc->sc_rx_spare[i] != nullptr) {
			m_freem(sc->sc_rx_spare[i]);
			sc->sc_rx_spare[i] = nullptr;
		}
	}
	sc->sc_rx_spare_next = sc->sc_rx_spare_last = 0;
	callout_stop(&sc->sc_fill_tick);
}

// Refills the ring from the last filled position up to the next slot to be taken. Equal indexes
// can mean full or empty, so the loop runs at least once and tests each slot: from an emptied ring
// it fills slot 0 onwards and stops on wrapping back to 0. It is both called directly by epinit
// and run from the callout.
void
epmbuffill(void *arg)
{
	struct ep_softc *sc = (struct ep_softc *)arg;
	const int s = splnet();
	uint32_t i = sc->sc_rx_spare_last;
	do {
		if (sc->sc_rx_spare[i] == nullptr) {
			// Header mbufs, so that a frame takes one as it is.
			struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
			if (m == nullptr)
				break;
			sc->sc_rx_spare[i] = m;
		}
		i = (i + 1) % EP_RX_SPARES;
	} while (i != sc->sc_rx_spare_next);
	// If allocation failed short of the next slot to take, the position is kept and the callout
	// resumes from it one tick later.
	sc->sc_rx_spare_last = i;
	if (i != sc->sc_rx_spare_next)
		callout_reset(&sc->sc_fill_tick, 1, epmbuffill, sc);
	splx(s);
}

// Each filter command carries the complete set of accepted classes, so it is rebuilt from the
// interface flags every time. epstop sends the command with no classes, which is why epinit must
// call this before enabling reception.
void
epsetfilter(struct ep_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	window(sc, 1);
	uint16_t f = FIL_INDIVIDUAL | FIL_BRDCST;
	// No hash: a multicast interface takes every group.
	if (ifp->if_flags & IFF_MULTICAST)
		f |= FIL_MULTICAST;
	if (ifp->if_flags & IFF_PROMISC)
		f |= FIL_PROMISC;
	cmd(sc, (uint16_t)(SET_RX_FILTER | f));
}

// Turns every transceiver setting off first, then enables the selected one, so that two connectors
// are never driven together. Paths that return leave window 1 selected for output.
void
epsetmedia(struct ep_softc *sc)
{
	window(sc, 4);
	wr2(sc, EP_W4_MEDIA_TYPE, 0);
	cmd(sc, STOP_TRANSCEIVER);
	delay(1000);

	// With an MII the chip is pointed at the PHY and the MII layer chooses speed and duplex.
	// ep_statchg later carries the duplex back to the MAC.
	if (sc->sc_chip_flags & ELINK_FLAGS_MII) {
		window(sc, 3);
		if (is_runner(sc))
			wr2(sc, EP_W3_RESET_OPTIONS, (uint16_t)(rd2(sc, EP_W3_RESET_OPTIONS) | 0x8000));
		const uint16_t low = rd2(sc, EP_W3_INTERNAL_CONFIG);
		const uint16_t high = rd2(sc, EP_W3_INTERNAL_CONFIG + 2);
		// Both halves are written back, but only bits 4 to 6 of the upper one change. The rest
		// describes the FIFO layout and must survive.
		wr2(sc, EP_W3_INTERNAL_CONFIG, low);
		wr2(sc, EP_W3_INTERNAL_CONFIG + 2,
		    (uint16_t)((high & ~0x70) | (ELINKMEDIA_MII << 4)));
		window(sc, 1);
		(void)mii_mediachg(&sc->sc_mii);
		return;
	}

	const struct ifmedia_entry *cur = sc->sc_mii.mii_media.ifm_cur;
	const int media = cur != nullptr ? cur->ifm_media : IFM_ETHER | IFM_NONE;
	window(sc, 4);
	// Only the media subtype matters here; the duplex option is handled further down. The 10base2
	// transceiver is started by a command, the other connectors by bits in the media type
	// register.
	switch (media & IFM_TMASK) {
	case IFM_MANUAL:
		break;
	case IFM_NONE:
		// Output still reads window 1: leave it selected.
		printf("%s: interface disabled\n", device_xname(sc->sc_dev));
		window(sc, 1);
		return;
	case IFM_10_T:
		wr2(sc, EP_W4_MEDIA_TYPE, ENABLE_UTP);
		break;
	case IFM_10_2:
		cmd(sc, START_TRANSCEIVER);
		delay(1000);
		break;
	case IFM_10_5:
		wr2(sc, EP_W4_MEDIA_TYPE, SQE_ENABLE);
		delay(1000);
		break;
	case IFM_100_TX:
	case IFM_100_FX:
	case IFM_100_T4:
		wr2(sc, EP_W4_MEDIA_TYPE, LINKBEAT_ENABLE);
		delay(1000);
		break;
	default:
		panic("epsetmedia: impossible");
	}

	const int code = cur != nullptr ? cur->ifm_data : 0;
	// These families keep a three-bit code in bits 4 to 6 of the upper configuration half and have
	// a duplex bit.
	if (sc->sc_chip_family == ELINK_CHIPSET_VORTEX ||
	    sc->sc_chip_family == ELINK_CHIPSET_BOOMERANG) {
		window(sc, 3);
		const uint16_t high = rd2(sc, EP_W3_INTERNAL_CONFIG + 2);
		wr2(sc, EP_W3_INTERNAL_CONFIG + 2, (uint16_t)((high & ~0x70) | (code << 4)));
		ep_set_fdx(sc, (media & IFM_FDX) != 0);
	} else {
		window(sc, 0);
		const uint16_t old = rd2(sc, EP_W0_ADDRESS_CFG);
		// The other chips keep a two-bit code in the top of the address configuration register.
		// Code 3 becomes 0xc000, joined to the low 14 bits, which are preserved.
		wr2(sc, EP_W0_ADDRESS_CFG, (uint16_t)((code << 14) | (old & 0x3fff)));
		delay(1000);
	}
	window(sc, 1);
}

// Returns 1 when the receive FIFO is stuck and the caller must reset.
int
epstatus(struct ep_softc *sc)
{
	// The diagnostics are in window 4; window 1 comes back at once because the callers go on to
	// use the FIFO registers.
	window(sc, 4);
	const uint16_t fifost = rd2(sc, EP_W4_FIFO_DIAG);
	window(sc, 1);
	const char *name = device_xname(sc->sc_dev);
	// The first condition found decides. A receive underrun or a transmit overrun is handled here
	// by a reset and still returns 0, so the caller must not reset again. The receive overruns
	// return 1, letting epread drain complete frames first.
	if (fifost & FIFOS_RX_UNDERRUN) {
		if (debugging(sc))
			printf("%s: RX underrun\n", name);
		epreset(sc);
		return 0;
	}
	if (fifost & FIFOS_RX_STATUS_OVERRUN) {
		if (debugging(sc))
			printf("%s: RX Status overrun\n", name);
		return 1;
	}
	if (fifost & FIFOS_RX_OVERRUN) {
		if (debugging(sc))
			printf("%s: RX overrun\n", name);
		return 1;
	}
	if (fifost & FIFOS_TX_OVERRUN) {
		if (debugging(sc))
			printf("%s: TX overrun\n", name);
		epreset(sc);
	}
	return 0;
}

// Copies the frame at the top of the receive FIFO into a new header mbuf and removes it from the
// FIFO. On a null return nothing has been read, and the caller must discard the frame itself.
struct mbuf *
epget(struct ep_softc *sc, int totlen)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mbuf *m = sc->sc_rx_spare[sc->sc_rx_spare_next];
	if (m != nullptr) {
		sc->sc_rx_spare[sc->sc_rx_spare_next] = nullptr;
		// Equal indexes with a filled slot mean the reserve was full, so this is the first mbuf
		// taken and the refill is scheduled now. Later takes find the indexes apart and rely on
		// that callout.
		if (sc->sc_rx_spare_next == sc->sc_rx_spare_last)
			callout_reset(&sc->sc_fill_tick, 1, epmbuffill, sc);
		sc->sc_rx_spare_next = (sc->sc_rx_spare_next + 1) % EP_RX_SPARES;
	} else {
		// With the reserve empty, a direct allocation is tried before giving the frame up.
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			return nullptr;
	}
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = totlen;

	// The payload after the Ethernet header falls on a 4-byte boundary,
	// unless the frame then would not fit a cluster.
	int align = 2;
	// The margin covers the 2-byte shift, so a frame that stays in the header mbuf fits with its
	// alignment.
	if (totlen + 3 > (int)MHLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & M_EXT) == 0) {
			m_freem(m);
			return nullptr;
		}
		// With 2048-byte clusters, a 2047-byte frame would end at 2049 when shifted, so it starts
		// at 0 instead.
		if (totlen + align > MCLBYTES)
			align = 0;
	}
	// Two bytes of shift plus the 14-byte Ethernet header put the payload at offset 16.
	m->m_data = mtod(m, char *) + align;
	m->m_len = totlen;

	uint8_t *p = mtod(m, uint8_t *);
	const bus_size_t port = w1(sc, EP_W1_RX_PIO_RD_1);
	// Priority is raised so that the transfer from the FIFO is not interrupted partway.
	const int s = splraise(IPL_CLOCK);
	// The FIFO buffer is told the transfer size in 16-bit units and is switched off again with 0
	// once the frame is out.
	if (sc->sc_chip_flags & ELINK_FLAGS_USEFIFOBUFFER)
		wr2(sc, EP_W1_RUNNER_RDCTL, (uint16_t)(totlen / 2));
	int n = totlen;
	if (sc->sc_bus_type & ELINK_BUS_32BIT) {
		// The frame starts 2 bytes past a longword boundary, so two single bytes align the pointer
		// for the 4-byte reads. A 61-byte frame takes 2 bytes, 14 longwords and 3 trailing bytes.
		// memcpy keeps the code valid when the shift was dropped.
		if (n >= 2) {
			p[0] = bus_space_read_1(sc->sc_io_tag, sc->sc_io_handle, port);
			p[1] = bus_space_read_1(sc->sc_io_tag, sc->sc_io_handle, port);
			p += 2;
			n -= 2;
		}
		while (n >= 4) {
			const uint32_t w = bus_space_read_4(sc->sc_io_tag, sc->sc_io_handle, port);
			memcpy(p, &w, 4);
			p += 4;
			n -= 4;
		}
	} else {
		while (n >= 2) {
			const uint16_t w = rd2(sc, port);
			memcpy(p, &w, 2);
			p += 2;
			n -= 2;
		}
	}
	while (n-- > 0)
		*p++ = bus_space_read_1(sc->sc_io_tag, sc->sc_io_handle, port);
	// Reading the bytes does not finish the frame: the discard moves the FIFO on, so the next
	// receive status describes the following frame.
	ep_discard_rxtop(sc);
	if (sc->sc_chip_flags & ELINK_FLAGS_USEFIFOBUFFER)
		wr2(sc, EP_W1_RUNNER_RDCTL, 0);
	splx(s);
	return m;
}

// Usually takes one frame per call, since epstatus returns 0 when no overrun is pending. After an
// overrun it keeps taking complete frames, then resets the chip when only an incomplete one is
// left.
void
epread(struct ep_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	for (;;) {
		const uint16_t status = rd2(sc, w1(sc, EP_W1_RX_STATUS));
		if (debugging(sc)) {
			const char *what = nullptr;
			if (status & ERR_INCOMPLETE) {
				what = "incomplete packet";
			} else if (status & ERR_RX) {
				switch (status & ERR_MASK) {
				case ERR_DRIBBLE: what = "dribble bits"; break;
				case ERR_OVERRUN: what = "packet overrun"; break;
				case ERR_OVERSIZE: what = "oversized packet"; break;
				case ERR_RUNT: what = "runt packet"; break;
				case ERR_ALIGNMENT: what = "bad alignment"; break;
				case ERR_CRC: what = "bad crc"; break;
				default: break;
				}
			}
			if (what != nullptr)
				printf("%s: %s\n", device_xname(sc->sc_dev), what);
		}
		// Incomplete means no whole frame is waiting, so there is nothing to take or discard.
		if (status & ERR_INCOMPLETE)
			return;
		struct mbuf *m = nullptr;
		if ((status & ERR_RX) == 0)
			m = epget(sc, status & RX_BYTES_MASK);
		// Reached for a frame with a receive error and for one that found no mbuf. Both count as
		// input errors, and the discard is needed because epget has left the frame in the FIFO.
		if (m == nullptr) {
			ifp->if_ierrors++;
			ep_discard_rxtop(sc);
			return;
		}
		ifp->if_ipackets++;
		if (ifp->if_bpf)
			bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
		(*ifp->if_input)(ifp, m);

		if (epstatus(sc) == 0)
			return;
		// Only reached after an overrun. An incomplete status now means the complete frames are
		// drained, so the reset loses none of them.
		if (rd2(sc, w1(sc, EP_W1_RX_STATUS)) & ERR_INCOMPLETE) {
			if (debugging(sc))
				printf("%s: adapter reset\n", device_xname(sc->sc_dev));
			epreset(sc);
			return;
		}
	}
}

// Writes the frame and frees the mbuf chain as it goes, so the caller must not use m0 afterwards.
// The caller must also have checked that the FIFO has room, since nothing is checked here.
void
ep_write_frame(struct ep_softc *sc, struct mbuf *m0, int len, int pad)
{
	const bus_size_t port = w1(sc, EP_W1_TX_PIO_WR_1);
	bus_space_tag_t t = sc->sc_io_tag;
	bus_space_handle_t h = sc->sc_io_handle;
	const int s = splraise(IPL_CLOCK);
	if (sc->sc_chip_flags & ELINK_FLAGS_USEFIFOBUFFER)
		wr2(sc, EP_W1_RUNNER_WRCTL, (uint16_t)((len + pad) / 2));
	// Two 16-bit words precede the data, the first holding the length without padding. They are
	// the 4 extra bytes epstart adds when it asks for room.
	wr2(sc, port, (uint16_t)len);
	wr2(sc, port, 0xffff);
	for (struct mbuf *m = m0; m != nullptr; m = m_free(m)) {
		const uint8_t *p = mtod(m, const uint8_t *);
		int n = m->m_len;
		if (sc->sc_bus_type & ELINK_BUS_32BIT) {
			// Each mbuf is aligned on its own, because chain pieces can start and end anywhere. A
			// 14-byte piece starting 2 bytes past a longword boundary goes out as 2 bytes and 3
			// longwords.
			while (n > 0 && ((uintptr_t)p & 3) != 0) {
				bus_space_write_1(t, h, port, *p++);
				n--;
			}
			while (n >= 4) {
				uint32_t w;
				memcpy(&w, p, 4);
				bus_space_write_4(t, h, port, w);
				p += 4;
				n -= 4;
			}
		} else {
			if (n > 0 && ((uintptr_t)p & 1) != 0) {
				bus_space_write_1(t, h, port, *p++);
				n--;
			}
			while (n >= 2) {
				uint16_t w;
				memcpy(&w, p, 2);
				wr2(sc, port, w);
				p += 2;
				n -= 2;
			}
		}
		while (n-- > 0)
			bus_space_write_1(t, h, port, *p++);
	}
	// Zero bytes bring the frame up to a whole number of longwords.
	while (pad-- > 0)
		bus_space_write_1(t, h, port, 0);
	splx(s);
}

bool
epshutdown(device_t self, int)
{
	struct ep_softc *sc = (struct ep_softc *)device_private(self);
	const int s = splnet();
	if (sc->sc_enabled) {
		// Stopped without the disable argument because the global reset still needs a powered
		// card; the hook runs only after it.
		epstop(&sc->sc_ethercom.ec_if, 0);
		ep_reset_cmd(sc, GLOBAL_RESET);
		if (sc->sc_disable != nullptr)
			sc->sc_disable(sc);
		sc->sc_enabled = 0;
	}
	splx(s);
	return true;
}

} // namespace

// Attaches the interface and leaves the chip idle until epinit. The front end's fields must be set
// beforehand. It returns 1, before anything is attached, if the chip fails the threshold test.
int
epconfig(struct ep_softc *sc, uint16_t chip_family, const uint8_t *enaddr)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	callout_init(&sc->sc_tick_callout, 0);
	callout_init(&sc->sc_fill_tick, 0);
	sc->sc_chip_family = chip_family;
	window(sc, 0);

	uint8_t myla[ETHER_ADDR_LEN];
	if (enaddr == nullptr) {
		for (int i = 0; i < 3; i++) {
			const uint16_t w = ep_read_eeprom(sc, (uint16_t)i);
			// EEPROM words hold the address high byte first: 0x0012 yields the bytes 0x00 and
			// 0x12.
			myla[2 * i] = (uint8_t)(w >> 8);
			myla[2 * i + 1] = (uint8_t)w;
		}
	} else {
		memcpy(myla, enaddr, ETHER_ADDR_LEN);
	}

	// The transmit-available threshold's width tells a large-FIFO chip,
	// whose threshold counts 4-byte units.
	cmd(sc, SET_TX_AVAIL_THRESH | EP_THRESH_DISABLE);
	window(sc, 5);
	const uint16_t back = rd2(sc, EP_W5_TX_AVAIL_THRESH);
	window(sc, 1);
	// The shift turns bytes into the chip's threshold units for all later commands: 1600 bytes is
	// written as 1600 with shift 0 and as 400 with shift 2. Any other value read back means the
	// chip is not responding as expected.
	switch (back) {
	case EP_THRESH_DISABLE:
	case EP_THRESH_DISABLE - 3:
		sc->sc_tx_avail_shift = 0;
		cmd(sc, SET_TX_AVAIL_THRESH | 1600);
		break;
	case EP_LARGEWIN_THRESH:
		sc->sc_tx_avail_shift = 2;
		cmd(sc, SET_TX_AVAIL_THRESH | 400);
		break;
	default:
		aprint_error_dev(sc->sc_dev,
		    "wrote 0x%x to TX_AVAIL_THRESH, read back 0x%x. Interface disabled\n",
		    EP_THRESH_DISABLE, back);
		return 1;
	}

	strlcpy(ifp->if_xname, device_xname(sc->sc_dev), IFNAMSIZ);
	ifp->if_softc = sc;
	ifp->if_start = epstart;
	ifp->if_ioctl = epioctl;
	ifp->if_watchdog = epwatchdog;
	ifp->if_init = epinit;
	ifp->if_stop = epstop;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST | IFF_NOTRAILERS;
	ifp->if_mtu = ETHERMTU;
	if (ifp->if_snd.ifq_maxlen == 0)
		ifp->if_snd.ifq_maxlen = 50;
	if_attach(ifp);
	// Records the station address, which epinit reads back from the interface when it programs the
	// chip.
	ether_ifattach(ifp, myla);

	ep_internalconfig(sc, myla);
	window(sc, 0);
	if (sc->sc_chip_flags & ELINK_FLAGS_USEFIFOBUFFER)
		aprint_normal_dev(sc->sc_dev, "RoadRunner FIFO buffer enabled\n");

	struct mii_data *mii = &sc->sc_mii;
	mii->mii_ifp = ifp;
	mii->mii_readreg = ep_mii_readreg;
	mii->mii_writereg = ep_mii_writereg;
	mii->mii_statchg = ep_statchg;
	sc->sc_ethercom.ec_mii = mii;
	ifmedia_init(&mii->mii_media, (int)0xf0000000, ep_media_change, ep_media_status);

	// Only this local copy is folded into a simpler family for choosing the media probe.
	// sc_chip_family must keep the real value, since register offsets and the EEPROM access depend
	// on it.
	uint16_t family = chip_family;
	if (family == ELINK_CHIPSET_CORKSCREW) {
		sc->sc_chip_flags |= ELINK_FLAGS_MII;
		family = ELINK_CHIPSET_BOOMERANG;
	}
	if (family == ELINK_CHIPSET_ROADRUNNER) {
		if (sc->sc_chip_flags & ELINK_FLAGS_MII) {
			ep_roadrunner_mii_enable(sc);
			window(sc, 0);
			family = ELINK_CHIPSET_BOOMERANG;
		} else {
			family = ELINK_CHIPSET_VORTEX;
		}
	}
	switch (family) {
	case ELINK_CHIPSET_VORTEX:
		ep_vortex_probemedia(sc);
		break;
	case ELINK_CHIPSET_BOOMERANG:
		if (sc->sc_chip_flags & ELINK_FLAGS_MII) {
			mii_attach(sc->sc_dev, mii, (int)0xffffffff, -1, -1, 0);
			// Without a PHY a "none" entry is added so that a current selection still exists;
			// otherwise autonegotiation is the default.
			if (LIST_FIRST(&mii->mii_phys) == nullptr) {
				ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
				ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
			} else {
				ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
			}
		} else {
			ep_vortex_probemedia(sc);
		}
		break;
	default:
		ep_509_probemedia(sc);
		break;
	}

	window(sc, 1);
	rnd_attach_source(&sc->sc_rnd_source, device_xname(sc->sc_dev), RND_TYPE_NET, 0);
	sc->sc_tx_start_threshold = EP_TX_START_THRESH_FIRST;
	if (pmf_device_register1(sc->sc_dev, nullptr, nullptr, epshutdown))
		pmf_class_network_register(sc->sc_dev, ifp);
	else
		aprint_error_dev(sc->sc_dev, "couldn't establish power handler\n");

	ep_reset_cmd(sc, RX_RESET);
	ep_reset_cmd(sc, TX_RESET);
	// Set last, so that ep_detach undoes the attachment only after a complete configuration.
	sc->sc_state_flags |= EP_FLAGS_CONFIGURED;
	return 0;
}

// Powers the card through the optional hook. If the hook fails, the enabled flag stays clear and
// EIO goes back through epinit; with no hook the card simply counts as enabled.
int
epenable(struct ep_softc *sc)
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

// The flag is cleared only when a hook exists; a card that cannot be powered down stays marked
// enabled.
void
epdisable(struct ep_softc *sc)
{
	if (sc->sc_enabled != 0 && sc->sc_disable != nullptr) {
		(*sc->sc_disable)(sc);
		sc->sc_enabled = 0;
	}
}

// Brings the chip from any state to running: power, stop, address, resets, thresholds, interrupt
// masks, filter and media, then the receiver and transmitter. It can be called on a running
// interface, which is how epreset uses it.
int
epinit(struct ifnet *ifp)
{
	struct ep_softc *sc = (struct ep_softc *)ifp->if_softc;
	if (!sc->sc_enabled) {
		const int error = epenable(sc);
		if (error != 0)
			return error;
	}
	// Lets a command still in progress finish before epstop issues new ones.
	ep_waitcmd(sc);
	epstop(ifp, 0);

	const uint8_t bus = sc->sc_bus_type & ~ELINK_BUS_32BIT;
	if (bus != ELINK_BUS_MCA && bus != ELINK_BUS_PCI && bus != ELINK_BUS_EISA) {
		window(sc, 0);
		wr2(sc, EP_W0_CONFIG_CTRL, 0);
		wr2(sc, EP_W0_CONFIG_CTRL, 1);
	}
	if (bus == ELINK_BUS_PCMCIA)
		wr2(sc, EP_W0_RESOURCE_CFG, 0x3f00);

	window(sc, 2);
	const uint8_t *la = (const uint8_t *)CLLADDR(ifp->if_sadl);
	for (int i = 0; i < ETHER_ADDR_LEN; i += 2)
		wr2(sc, EP_W2_ADDR_0 + (bus_size_t)i, (uint16_t)(la[i] | la[i + 1] << 8));
	for (int i = 0; i < 3; i++)
		wr2(sc, EP_W2_RECVMASK_0 + (bus_size_t)(2 * i), 0);

	ep_reset_cmd(sc, RX_RESET);
	ep_reset_cmd(sc, TX_RESET);
	window(sc, 1);
	for (int i = 0; i < 31; i++)
		(void)rd2(sc, w1(sc, EP_W1_TX_STATUS));
	cmd(sc, (uint16_t)(SET_TX_AVAIL_THRESH | (1600 >> sc->sc_tx_avail_shift)));

	if (is_runner(sc)) {
		wr2(sc, EP_W1_RUNNER_RDCTL, 0x0800);
		// Both option bits are cleared and then set from the chip flags, so a reinitialisation
		// leaves no stale choice behind.
		uint16_t r0 = (uint16_t)(rd2(sc, 0) & ~0x30);
		if (sc->sc_chip_flags & ELINK_FLAGS_USESHAREDMEM)
			r0 |= 0x10;
		if (sc->sc_chip_flags & ELINK_FLAGS_FORCENOWAIT)
			r0 |= 0x20;
		wr2(sc, 0, r0);
		wr2(sc, EP_W1_RUNNER_WRCTL, 0);
		wr2(sc, EP_W1_RUNNER_RDCTL, 0);
		// This resets both sides and leaves window 3 selected, so it comes before the enables and
		// window 1 is selected again.
		if (sc->sc_chip_flags & ELINK_FLAGS_MII) {
			ep_roadrunner_mii_enable(sc);
			window(sc, 1);
		}
	}

	cmd(sc, (uint16_t)(SET_RD_0_MASK | (uint16_t)S_5_INTS));
	cmd(sc, (uint16_t)(SET_INTR_MASK | (uint16_t)S_5_INTS));
	// Clears events latched before this point, so that old ones are not served as new.
	cmd(sc, ACK_INTR | 0xff);

	epsetfilter(sc);
	epsetmedia(sc);
	cmd(sc, RX_ENABLE);
	cmd(sc, TX_ENABLE);
	epmbuffill(sc);

	// Both flags must be updated before epstart below, which returns at once unless the interface
	// is running and not marked busy.
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	if (sc->sc_chip_flags & ELINK_FLAGS_MII)
		callout_reset(&sc->sc_tick_callout, hz, ep_tick, sc);
	epstart(ifp);
	return 0;
}

// Quiets the chip, empties its FIFOs and frees the receive reserve. Queued output frames are kept
// for the next init. Power is removed only when disable is set; epinit passes 0 because it goes on
// using the card.
void
epstop(struct ifnet *ifp, int disable)
{
	struct ep_softc *sc = (struct ep_softc *)ifp->if_softc;
	if (sc->sc_chip_flags & ELINK_FLAGS_MII) {
		// The timer goes first so that it cannot poll PHYs being taken down.
		callout_stop(&sc->sc_tick_callout);
		mii_down(&sc->sc_mii);
	}
	if (is_runner(sc)) {
		window(sc, 1);
		wr2(sc, EP_W1_RUNNER_WRCTL, 0);
		wr2(sc, EP_W1_RUNNER_RDCTL, 0);
	}
	cmd(sc, RX_DISABLE);
	ep_discard_rxtop(sc);
	cmd(sc, TX_DISABLE);
	cmd(sc, STOP_TRANSCEIVER);
	ep_reset_cmd(sc, RX_RESET);
	ep_reset_cmd(sc, TX_RESET);
	cmd(sc, (uint16_t)(ACK_INTR | (uint16_t)S_INTR_LATCH));
	// Empty masks and an empty filter keep the stopped chip from raising interrupts or accepting
	// frames.
	cmd(sc, SET_RD_0_MASK);
	cmd(sc, SET_INTR_MASK);
	cmd(sc, SET_RX_FILTER);
	epmbufempty(sc);
	if (disable)
		epdisable(sc);
	ifp->if_flags &= ~IFF_RUNNING;
}

// Moves queued frames into the transmit FIFO until the queue is empty or the FIFO lacks room. It
// expects window 1 selected, and looks at the receive side between frames so that a long burst of
// output does not starve input.
void
epstart(struct ifnet *ifp)
{
	struct ep_softc *sc = (struct ep_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	for (;;) {
		// The head is only looked at here and removed once room is certain, so a frame that must
		// wait keeps its place in the queue.
		struct mbuf *m0 = ifp->if_snd.ifq_head;
		if (m0 == nullptr)
			return;
		if ((m0->m_flags & M_PKTHDR) == 0)
			panic("epstart: no header mbuf");
		const int len = m0->m_pkthdr.len;
		// Rounds up to 4 bytes: a length of 61 gives 3, and 64 gives 0.
		const int pad = (4 - len) & 3;

		// Such a frame is counted as an error and dropped; left at the head, it would block the
		// queue.
		if (len + pad > EP_MAX_FRAME) {
			ifp->if_oerrors++;
			(void)IF_DEQUEUE(&ifp->if_snd);
			m_freem(m0);
		} else {
			// For 61 bytes this asks for 61 + 3 + 4 = 68, which a chip counting 4-byte units
			// receives as a threshold of 17.
			const int need = len + pad + 4;
			const bus_size_t freereg = sc->sc_chip_family == ELINK_CHIPSET_CORKSCREW
			    ? EP_CORK_W1_FREE_TX : EP_W1_FREE_TX;
			if (rd2(sc, freereg) < need) {
				// The transmit-available interrupt restarts output.
				cmd(sc, (uint16_t)(SET_TX_AVAIL_THRESH | (need >> sc->sc_tx_avail_shift)));
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			// Room was found, so the transmit-available interrupt is not needed for this frame.
			cmd(sc, SET_TX_AVAIL_THRESH | EP_THRESH_DISABLE);
			(void)IF_DEQUEUE(&ifp->if_snd);
			// Transmission begins once this much is in the FIFO. A quarter of the length is added
			// to the base, 375 for a 1500-byte frame, and the sum is cut to the 11-bit field.
			cmd(sc, (uint16_t)(SET_TX_START_THRESH |
			    ((sc->sc_tx_start_threshold + (uint32_t)len / 4) & 0x7ff)));
			// The tap comes before the write, which frees the chain.
			if (ifp->if_bpf)
				bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
			ep_write_frame(sc, m0, len, pad);
			ifp->if_opackets++;
		}

		// A frame waiting on receive: the interrupt handler takes it when
		// its interrupt is latched.
		const uint16_t rx = rd2(sc, w1(sc, EP_W1_RX_STATUS));
		if ((rx & ERR_INCOMPLETE) == 0) {
			if (rd2(sc, ELINK_STATUS) & S_INTR_LATCH)
				return;
			// No interrupt is latched for it, so the waiting frame is taken here.
			epread(sc);
		} else if (epstatus(sc)) {
			if (debugging(sc))
				printf("%s: adapter reset\n", device_xname(sc->sc_dev));
			epreset(sc);
		}
	}
}

// Serves events until none is pending and returns 1 if it handled any, 0 if the interrupt was not
// this device's.
int
epintr(void *arg)
{
	struct ep_softc *sc = (struct ep_softc *)arg;
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (!sc->sc_enabled || !device_is_active(sc->sc_dev))
		return 0;
	int served = 0;
	for (;;) {
		const uint16_t status = rd2(sc, ELINK_STATUS);
		if ((status & (S_5_INTS | S_INTR_LATCH)) == 0)
			return served;
		// All ones shows window 7, which is never selected: the card
		// was pulled, and its events are none to serve.
		if (status == 0xffff)
			return served;
		served = 1;
		// Acknowledged before being served, so that an event arriving during the work latches
		// again and is seen on the next pass. Only the low byte holds events to acknowledge.
		cmd(sc, (uint16_t)(ACK_INTR | (status & 0xff)));

		if (status & S_RX_COMPLETE)
			epread(sc);
		if (status & S_TX_AVAIL) {
			// The room epstart asked for is there, so the busy mark must go before it is called
			// again.
			ifp->if_flags &= ~IFF_OACTIVE;
			epstart(ifp);
		}
		// The whole chip is reinitialised, which makes the status in hand stale, so the remaining
		// bits are not examined.
		if (status & S_CARD_FAILURE) {
			printf("%s: adapter failure (%x)\n", device_xname(sc->sc_dev), status);
			(void)epinit(ifp);
			return 1;
		}
		if (status & S_TX_COMPLETE) {
			const bus_size_t txs = w1(sc, EP_W1_TX_STATUS);
			uint16_t t;
			while ((t = rd2(sc, txs)) & TXS_COMPLETE) {
				// Writing the status register's high byte removes the entry just read. Without it
				// the loop would keep reading the same one.
				bus_space_write_1(sc->sc_io_tag, sc->sc_io_handle, txs + 1, 0);
				if (t & TXS_JABBER) {
					ifp->if_oerrors++;
					if (debugging(sc))
						printf("%s: jabber (%x)\n", device_xname(sc->sc_dev), t);
					epreset(sc);
				} else if (t & TXS_UNDERRUN) {
					// The FIFO ran dry in mid-frame, so the start threshold is raised by 20, up to
					// the largest frame, and more data is buffered before sending. The reset
					// restarts the transmitter.
					ifp->if_oerrors++;
					if (debugging(sc))
						printf("%s: fifo underrun (%x) @%d\n",
						    device_xname(sc->sc_dev), t,
						    (int)sc->sc_tx_start_threshold);
					// A threshold that held for 100 frames stays.
					if (sc->sc_tx_ok_count < 100)
						sc->sc_tx_start_threshold = MIN(
						    (uint32_t)EP_MAX_FRAME,
						    sc->sc_tx_start_threshold + 20);
					sc->sc_tx_ok_count = 0;
					epreset(sc);
				} else if (t & TXS_MAX_COLLISION) {
					// Too many collisions only stop the transmitter; enabling it again is enough
					// and keeps the FIFO's contents, unlike a reset.
					ifp->if_collisions++;
					cmd(sc, TX_ENABLE);
					ifp->if_flags &= ~IFF_OACTIVE;
				} else {
					// The count runs from 0 to 127 and wraps, so an underrun leaves the threshold
					// alone when the count stands between 100 and 127.
					sc->sc_tx_ok_count = (sc->sc_tx_ok_count + 1) & 127;
				}
			}
			epstart(ifp);
		}
		rnd_add_uint32(&sc->sc_rnd_source, status);
	}
}

int
epioctl(struct ifnet *ifp, u_long command, void *data)
{
	struct ep_softc *sc = (struct ep_softc *)ifp->if_softc;
	int error = 0;
	const int s = splnet();
	switch (command) {
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		// Multicast changes are refused while the card is disabled; otherwise they take the common
		// Ethernet path below.
		if (!sc->sc_enabled) {
			error = EIO;
			break;
		}
		[[fallthrough]];
	default:
		error = ether_ioctl(ifp, command, data);
		// ENETRESET reports that the receive filter is out of date, not a failure. A running chip
		// is reinitialised to reload it; a stopped one gets it at its next init.
		if (error == ENETRESET) {
			if (ifp->if_flags & IFF_RUNNING)
				epreset(sc);
			error = 0;
		}
		break;
	case SIOCGIFMEDIA:
	case SIOCSIFMEDIA:
		// A media change comes back through ep_media_change, which reinitialises an interface that
		// is up.
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_mii.mii_media, command);
		break;
	}
	splx(s);
	return error;
}

void
epwatchdog(struct ifnet *ifp)
{
	struct ep_softc *sc = (struct ep_softc *)ifp->if_softc;
	log(LOG_ERR, "%s: device timeout\n", device_xname(sc->sc_dev));
	ifp->if_oerrors++;
	epreset(sc);
}

// Only deactivation is supported. Once the device is inactive, epintr ignores its interrupts and
// ep_tick stops rearming.
int
ep_activate(device_t self, devact_t act)
{
	struct ep_softc *sc = (struct ep_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ethercom.ec_if);
	return 0;
}

int
ep_detach(device_t self, int)
{
	struct ep_softc *sc = (struct ep_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	// epconfig did not complete, so there is nothing to undo and the detach succeeds.
	if ((sc->sc_state_flags & EP_FLAGS_CONFIGURED) == 0)
		return 0;
	epdisable(sc);
	// Neither timer may fire once the state it uses is torn down, so both are stopped before the
	// PHYs and the interface go.
	callout_stop(&sc->sc_tick_callout);
	callout_stop(&sc->sc_fill_tick);
	if (sc->sc_chip_flags & ELINK_FLAGS_MII)
		mii_detach(&sc->sc_mii, -1, -1);
	ifmedia_delete_instance(&sc->sc_mii.mii_media, IFM_INST_ANY);
	rnd_detach_source(&sc->sc_rnd_source);
	// The Ethernet layer is detached before the generic interface beneath it, the reverse of the
	// attach order in epconfig.
	ether_ifdetach(ifp);
	if_detach(ifp);
	pmf_device_deregister(self);
	sc->sc_state_flags &= ~EP_FLAGS_CONFIGURED;
	return 0;
}
