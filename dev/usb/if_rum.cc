// The RT2501USB/RT2601USB adapter: an RT2573 MAC/baseband whose 8051 runs
// microcode the driver loads, 32-bit registers moved by vendor requests,
// and eight transmit slots on a bulk pipe.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "net80211/ieee80211.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_node.h"
#include "net80211/ieee80211_crypto.h"
#include "net80211/ieee80211_ioctl.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usbwlan.h"
#include "dev/usb/if_rumvar.h"

namespace {

// Drives the adapter in layers: vendor requests move registers, the register helpers reach the
// baseband and radio behind them, and the network entry points sit on top. rum_attach probes the
// chip and reads its EEPROM, while rum_init loads microcode once, programs the tables, opens the
// pipes and starts reception. State changes are only recorded by rum_newstate; rum_task carries
// them out later, where waiting for the device is possible. Frames go from rum_start through
// rum_tx_data and rum_send into a slot that rum_txeof frees. One receive transfer circulates
// between rum_rx_submit and rum_rxeof, and rum_stop undoes what rum_init built.
constexpr uint8_t RUM_READ_VENDOR = 0xc0;	// a vendor request reading from the device
// Length of an ACK with its FCS, and equally of a CTS, so the duration sums use it for both.
constexpr int RUM_ACK_LEN = 14;
constexpr uint32_t RUM_PHYTYPE_OFDM = 4;
// IBSS, host AP, monitor, short preamble and slot, power control, WPA 1 and 2.
constexpr uint32_t RUM_CAPS = 0x0181e500;
// Each bit announces a radiotap field, so these must agree with the fields of the two capture
// headers in order and number. 0x180e has bits 1, 2, 3, 11 and 12: flags, rate, channel, antenna
// and signal; the transmit mask lacks bit 12, as a sent frame has no signal.
constexpr uint32_t RUM_RX_PRESENT = 0x180e, RUM_TX_PRESENT = 0x080e;

// An entry matches on both numbers together; rum_match accepts no vendor-wide entry.
struct rum_devno {
	uint16_t vendor, product;
};

const struct rum_devno rum_devs[] = {
	{0x07b8, 0xb21b}, {0x07b8, 0xb21c}, {0x07b8, 0xb21d}, {0x07b8, 0xb21e}, {0x07b8, 0xb21f},
	{0x0db0, 0x6874}, {0x0db0, 0x6877}, {0x0db0, 0xa861}, {0x0db0, 0xa874},
	{0x148f, 0x2573}, {0x1485, 0x2573}, {0x1485, 0x2671},
	{0x07d1, 0x3c03}, {0x07d1, 0x3c04}, {0x07d1, 0x3c06}, {0x07d1, 0x3c07},
	{0x2019, 0xab01}, {0x2019, 0xab50}, {0x2019, 0xed02},
	{0x18e8, 0x6196}, {0x18e8, 0x6229}, {0x18e8, 0x6238},
	{0x0411, 0x00d8}, {0x0411, 0x00d9}, {0x0411, 0x00f4},
	{0x0b05, 0x1723}, {0x0b05, 0x1724},
	{0x050d, 0x705a}, {0x050d, 0x905b},
	{0x13b1, 0x0020}, {0x13b1, 0x0023},
	{0x07aa, 0x002e}, {0x1044, 0x8008}, {0x1044, 0x800a}, {0x06f8, 0xe002},
	{0x06f8, 0xe010}, {0x0df6, 0x0024}, {0x0df6, 0x0027}, {0x0df6, 0x002f},
	{0x0df6, 0x90ac}, {0x1690, 0x0722}, {0x1472, 0x0009}, {0x0769, 0x31f3},
	{0x0eb0, 0x9021}, {0x5a57, 0x0240}, {0x177f, 0x0302}, {0x1740, 0x7100},
	{0x0586, 0x3415},
};
// Catches an entry lost or added by accident; change the count together with the table.
static_assert(sizeof(rum_devs) / sizeof(rum_devs[0]) == 48);

// A register number and the 32-bit value rum_init writes there.
struct rum_mac_pair {
	uint16_t reg;
	uint32_t val;
};

// Written in this order at each rum_init, before the chip is reset and woken.
const struct rum_mac_pair rum_def_mac[26] = {
	{0x3040, 0x025fb032}, {0x3044, 0x9eaa9eaf}, {0x3048, 0x8a8b8c8d}, {0x304c, 0x00858687},
	{0x305c, 0x2e31353b}, {0x3060, 0x2a2a2a2c}, {0x307c, 0x0000000f}, {0x3018, 0x00000fff},
	{0x3020, 0x016c030a}, {0x3028, 0x00000718}, {0x3030, 0x00000004}, {0x3034, 0x00007f00},
	{0x30a0, 0}, {0x30a4, 0}, {0x30b4, 0}, {0x3084, 0x000023b0}, {0x3094, 0x00040a06},
	{0x3098, 0x00080606}, {0x309c, 0x00000408}, {0x0400, 0x00002273}, {0x0404, 0x00002344},
	{0x0408, 0x000034aa}, {0x2400, 0}, {0x2500, 0}, {0x2600, 0}, {0x2700, 0},
};

// Baseband defaults, written once the baseband answers. The EEPROM's own pairs follow and win
// where both name a register.
const struct ral_bbp_pair rum_def_bbp[26] = {
	{3, 0x80}, {15, 0x30}, {17, 0x20}, {21, 0xc8}, {22, 0x38}, {23, 0x06}, {24, 0xfe},
	{25, 0x0a}, {26, 0x0d}, {32, 0x0b}, {34, 0x12}, {37, 0x07}, {39, 0xf8}, {41, 0x60},
	{53, 0x10}, {54, 0x18}, {60, 0x10}, {61, 0x04}, {62, 0x04}, {75, 0xfe}, {86, 0xfe},
	{88, 0xfe}, {90, 0x0f}, {99, 0x00}, {102, 0x16}, {107, 0x04},
};

int	rum_init(struct ifnet *);
void	rum_stop(struct ifnet *, int);
void	rum_start(struct ifnet *);
void	rum_rxeof(struct usb_xfer *, void *, usb_status);
void	rum_amrr_update(struct usb_xfer *, void *, usb_status);

const char *
xname(struct rum_softc *sc)
{
	return device_xname(sc->sc_dev);
}

// Builds one control request on the default pipe and waits for it to finish, so callers must be
// able to sleep. Callout handlers cannot, which is why rum_amrr_timeout fills in its own request
// and queues it asynchronously.
usb_status
vendor_req(struct rum_softc *sc, uint8_t type, uint8_t req, uint16_t value, uint16_t index,
    uint16_t len, void *buf)
{
	struct usb_device_request r;
	r.bmRequestType = type;
	r.bRequest = req;
	// USB request fields are little-endian and bytewise, so the 16-bit values go in through USETW.
	USETW(r.wValue, value);
	USETW(r.wIndex, index);
	USETW(r.wLength, len);
	return usbd_do_request(sc->sc_udev, &r, buf);
}

// Reads len bytes from consecutive registers starting at reg. A failure is printed but not
// returned, so the caller sees whatever its buffer held before.
void
rum_read_multi(struct rum_softc *sc, uint16_t reg, void *buf, int len)
{
	usb_status err = vendor_req(sc, RUM_READ_VENDOR, RUM_READ_MULTI_MAC, 0, reg,
	    (uint16_t)len, buf);
	if (err != NORMAL_COMPLETION)
		printf("%s: could not multi read MAC register: %s\n", xname(sc), usbd_errstr(err));
}

void
rum_write_multi(struct rum_softc *sc, uint16_t reg, const void *buf, int len)
{
	// The request call takes one buffer type for both directions; the cast drops const for a
	// transfer that only reads from it.
	usb_status err = vendor_req(sc, UT_WRITE_VENDOR_DEVICE, RUM_WRITE_MULTI_MAC, 0, reg,
	    (uint16_t)len, const_cast<void *>(buf));
	if (err != NORMAL_COMPLETION)
		printf("%s: could not multi write MAC register: %s\n", xname(sc), usbd_errstr(err));
}

// A failed read answers 0: the request's buffer starts cleared.
uint32_t
rum_read(struct rum_softc *sc, uint16_t reg)
{
	uint32_t v = 0;
	rum_read_multi(sc, reg, &v, 4);
	return v;
}

void
rum_write(struct rum_softc *sc, uint16_t reg, uint32_t val)
{
	rum_write_multi(sc, reg, &val, 4);
}

void
rum_eeprom_read(struct rum_softc *sc, uint16_t addr, void *buf, int len)
{
	usb_status err = vendor_req(sc, RUM_READ_VENDOR, RUM_READ_EEPROM, 0, addr, (uint16_t)len,
	    buf);
	if (err != NORMAL_COMPLETION)
		printf("%s: could not read EEPROM: %s\n", xname(sc), usbd_errstr(err));
}

// Writes a baseband register through the one window PHY_CSR3, whose bit 16 says that an earlier
// access is still running. If it stays set for five reads, the write is dropped with a message and
// the caller is not told.
void
rum_bbp_write(struct rum_softc *sc, uint8_t reg, uint8_t val)
{
	int ntries;
	for (ntries = 0; ntries < 5; ntries++)
		if (!(rum_read(sc, RUM_PHY_CSR3) & 0x10000))
			break;
	if (ntries == 5) {
		printf("%s: could not write to BBP\n", xname(sc));
		return;
	}
	// Bits 8 to 14 hold the register and the low byte the value: register 17 with 0x28 gives
	// 0x11128. The mask keeps the register out of bit 15, which rum_bbp_read sets to ask for a
	// read.
	rum_write(sc, RUM_PHY_CSR3, 0x10000u | (uint32_t)(reg & 0x7f) << 8 | val);
}

// Reads in two steps: wait for the window, ask for the register, then poll until the busy bit
// drops and the low byte holds the answer. Returns 0 on a timeout, which cannot be told from a
// register that holds 0.
uint8_t
rum_bbp_read(struct rum_softc *sc, uint8_t reg)
{
	int ntries;
	for (ntries = 0; ntries < 5; ntries++)
		if (!(rum_read(sc, RUM_PHY_CSR3) & 0x10000))
			break;
	if (ntries == 5) {
		printf("%s: could not read BBP\n", xname(sc));
		return 0;
	}
	// Busy and read bits together: register 3 is asked for with 0x18300.
	rum_write(sc, RUM_PHY_CSR3, 0x18000u | (uint32_t)reg << 8);
	for (ntries = 0; ntries < 100; ntries++) {
		const uint32_t v = rum_read(sc, RUM_PHY_CSR3);
		if (!(v & 0x10000))
			return (uint8_t)v;
		delay(1);
	}
	printf("%s: could not read BBP\n", xname(sc));
	return 0;
}

// Sends one word to the radio through PHY_CSR4, whose bit 31 is the busy flag. Registers are
// numbered from 0 here, so 0 to 3 carry the words r1 to r4 of a channel's row.
void
rum_rf_write(struct rum_softc *sc, int reg, uint32_t val)
{
	int ntries;
	for (ntries = 0; ntries < 5; ntries++)
		if (!(rum_read(sc, RUM_PHY_CSR4) & 0x80000000u))
			break;
	if (ntries == 5) {
		printf("%s: could not write to RF\n", xname(sc));
		return;
	}
	rum_write(sc, RUM_PHY_CSR4, ral_rf_word(reg, val));
	// The value is remembered only once the write has been issued; a busy timeout leaves the
	// previous one.
	sc->rf_regs[reg & 3] = val;
}

// Loads the baseband settings that depend on the band and on whether that band has an external
// amplifier, then switches the band bits and the SIFS. On 5 GHz with the amplifier, registers 17,
// 96 and 104 get 0x38, 0x68 and 0x48.
void
rum_select_band(struct rum_softc *sc, struct ieee80211_channel *c)
{
	const bool a = IEEE80211_IS_CHAN_5GHZ(c);
	uint8_t bbp17 = a ? 0x28 : 0x20, bbp96 = a ? 0x58 : 0x48, bbp104 = a ? 0x38 : 0x2c;
	const uint8_t bbp35 = a ? 0x60 : 0x50;
	// Kept before the amplifier's 0x10 is added, because registers 97 and 98 take the value
	// without it.
	const uint8_t bbp96_plain = bbp96;
	const bool lna = a ? sc->ext_5ghz_lna : sc->ext_2ghz_lna;
	if (lna) {
		bbp17 += 0x10;
		bbp96 += 0x10;
		bbp104 += 0x10;
	}
	rum_bbp_write(sc, 17, bbp17);
	rum_bbp_write(sc, 96, bbp96);
	rum_bbp_write(sc, 104, bbp104);
	if (lna) {
		rum_bbp_write(sc, 75, 0x80);
		rum_bbp_write(sc, 86, 0x80);
		rum_bbp_write(sc, 88, 0x80);
	}
	rum_bbp_write(sc, 35, bbp35);
	rum_bbp_write(sc, 97, bbp96_plain);
	rum_bbp_write(sc, 98, bbp96_plain);
	sc->bbp17 = bbp17;
	// Both band bits are cleared first so that exactly one is set afterwards, whichever band was
	// in use.
	uint32_t tmp = rum_read(sc, RUM_PHY_CSR0) & ~0x00030000u;
	tmp |= a ? 0x00020000u : 0x00010000u;
	rum_write(sc, RUM_PHY_CSR0, tmp);
	// In microseconds; rum_tx_data adds it into the durations it announces, so it has to follow
	// the band.
	sc->sifs = a ? 16 : 10;
}

// Writes registers 4 and 77 back with the values just read, holding bit 16 of TXRX_CSR0 set
// meanwhile. That is the bit rum_stop sets and rum_init clears at its end; the last write restores
// the earlier word.
void
rum_select_antenna(struct rum_softc *sc)
{
	const uint8_t bbp4 = rum_bbp_read(sc, 4), bbp77 = rum_bbp_read(sc, 77);
	const uint32_t tmp = rum_read(sc, RUM_TXRX_CSR0);
	rum_write(sc, RUM_TXRX_CSR0, tmp | 0x10000);
	rum_bbp_write(sc, 4, bbp4);
	rum_bbp_write(sc, 77, bbp77);
	rum_write(sc, RUM_TXRX_CSR0, tmp);
}

// Tunes the radio to c and makes it the current channel. A channel without a number or without a
// row in the radio's table is ignored: nothing is written and ic_curchan stays.
void
rum_set_chan(struct rum_softc *sc, struct ieee80211_channel *c)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const u_int chan = ieee80211_chan2ieee(ic, c);
	if (chan == 0 || chan == 0xffff)
		return;
	const bool is5225 = sc->rf_rev == 3 || sc->rf_rev == 4;
	const struct rum_rfprog *rfprog = rum_rf_row(is5225, chan);
	if (rfprog == nullptr)
		return;
	// Channel 1 is the table's first row, so the distance from it is the row's index, and txpow is
	// kept in that same order. Channel 1 uses txpow[0]; reordering either one breaks the match.
	const struct rum_rfprog *base = rum_rf_row(is5225, 1);
	int power;
	uint8_t bbp94;
	// Splits the stored power into the part that goes into the radio word and the baseband
	// register 94 value.
	rum_chan_power(sc->txpow[rfprog - base], &power, &bbp94);
	if (c->ic_flags != ic->ic_curchan->ic_flags) {
		rum_select_band(sc, c);
		rum_select_antenna(sc);
	}
	ic->ic_curchan = c;
	// The power goes into the third word from bit 7 and the EEPROM's frequency trim into the
	// fourth from bit 10; both are ORed in, so the table rows must leave those bits clear.
	const uint32_t p = (uint32_t)power << 7, trim = (uint32_t)sc->rffreq << 10;
	// The four words are sent three times, with bit 0 of the third word set in the middle pass
	// alone. Radio register 2 is written before register 1; keep that order.
	for (int pass = 0; pass < 3; pass++) {
		rum_rf_write(sc, 0, rfprog->r1);
		rum_rf_write(sc, 2, rfprog->r2);
		rum_rf_write(sc, 1, rfprog->r3 | p | (pass == 1 ? 1 : 0));
		rum_rf_write(sc, 3, rfprog->r4 | trim);
	}
	delay(10);
	uint8_t bbp3 = rum_bbp_read(sc, 3) & ~0x01;
	if (sc->rf_rev == 3 || sc->rf_rev == 4)
		bbp3 |= 0x01;
	rum_bbp_write(sc, 3, bbp3);
	if (bbp94 != 6)
		rum_bbp_write(sc, 94, bbp94);
}

// Packs the address low byte first: bytes 1 to 6 give 0x04030201 and 0x00030605. The fourth byte
// is widened before the shift so that it cannot run into the sign bit of an int.
void
rum_set_bssid(struct rum_softc *sc, const uint8_t *a)
{
	rum_write(sc, RUM_MAC_CSR4, (uint32_t)(a[0] | a[1] << 8 | a[2] << 16) | (uint32_t)a[3] << 24);
	rum_write(sc, RUM_MAC_CSR5, (uint32_t)(a[4] | a[5] << 8) | 0x30000);
}

// Same packing as rum_set_bssid, into the station address registers and with another constant in
// the upper half.
void
rum_set_macaddr(struct rum_softc *sc, const uint8_t *a)
{
	rum_write(sc, RUM_MAC_CSR2, (uint32_t)(a[0] | a[1] << 8 | a[2] << 16) | (uint32_t)a[3] << 24);
	rum_write(sc, RUM_MAC_CSR3, (uint32_t)(a[4] | a[5] << 8) | 0xff0000);
}

// Bit 20 of TXRX_CSR0 is set when the interface is not promiscuous. rum_init applies the same
// rule, so this serves a flag change on a running interface without restarting it.
void
rum_update_promisc(struct rum_softc *sc)
{
	uint32_t tmp = rum_read(sc, RUM_TXRX_CSR0) & ~0x100000u;
	if (!(sc->sc_ic.ic_ifp->if_flags & IFF_PROMISC))
		tmp |= 0x100000;
	rum_write(sc, RUM_TXRX_CSR0, tmp);
}

// Callout that moves a scan to its next channel. The state is tested again because the callout can
// fire just as the scan ends.
void
rum_next_scan(void *arg)
{
	struct rum_softc *sc = (struct rum_softc *)arg;
	int s = splnet();
	if (sc->sc_ic.ic_state == IEEE80211_S_SCAN)
		ieee80211_next_scan(&sc->sc_ic);
	splx(s);
}

// Starts the periodic read of the transmit counters without waiting for it; rum_amrr_update gets
// the result and arms the callout again. Since the next round begins only from there, one request
// and one buffer suffice.
void
rum_amrr_timeout(void *arg)
{
	struct rum_softc *sc = (struct rum_softc *)arg;
	int s = splsoftnet();
	// The request lives in the softc because the transfer still uses it after this function
	// returns.
	struct usb_device_request &req = sc->amrr_req;
	req.bmRequestType = RUM_READ_VENDOR;
	req.bRequest = RUM_READ_MULTI_MAC;
	USETW(req.wValue, 0);
	USETW(req.wIndex, RUM_STA_CSR0);
	USETW(req.wLength, sizeof(sc->sta));
	usbd_setup_default_xfer(sc->amrr_xfer, sc->sc_udev, sc, USBD_DEFAULT_TIMEOUT, &req,
	    sc->sta, sizeof(sc->sta), 0, rum_amrr_update);
	(void)usbd_transfer(sc->amrr_xfer);
	splx(s);
}

// Turns the counters into the retry and transmit counts the rate control works on. After a failed
// read it does not arm the callout again, so the rate stays put until the next change to RUN.
void
rum_amrr_update(struct usb_xfer *, void *priv, usb_status status)
{
	struct rum_softc *sc = (struct rum_softc *)priv;
	if (status != NORMAL_COMPLETION) {
		printf("%s: could not retrieve Tx statistics - cancelling automatic rate control\n",
		    xname(sc));
		return;
	}
	const uint32_t s4 = sc->sta[4], s5 = sc->sta[5];
	// The counts are added as they come, without subtracting an earlier reading, so this relies on
	// the chip starting from zero after each read.
	sc->sc_ic.ic_ifp->if_oerrors += s5 >> 16;
	// The upper half of the last word counts failures, which are taken as retried too. With s4 =
	// 0x00030064 and s5 = 0x00010002 the retries are 3 + 2 + 1 = 6, the transmissions 6 + 100 =
	// 106, and one output error is added.
	sc->amn.amn_retrycnt = (s4 >> 16) + (s5 & 0xffff) + (s5 >> 16);
	sc->amn.amn_txcnt = sc->amn.amn_retrycnt + (s4 & 0xffff);
	ieee80211_amrr_choose(&sc->amrr, sc->sc_ic.ic_bss, &sc->amn);
	callout_reset(&sc->sc_amrr_ch, hz, rum_amrr_timeout, sc);
}

// Builds a beacon and writes it into the chip's beacon memory, descriptor first and frame right
// behind it. Without an mbuf it prints an error and leaves that memory as it was.
void
rum_prepare_beacon(struct rum_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct mbuf *m0 = ieee80211_beacon_alloc(ic, ic->ic_bss, &sc->sc_bo);
	if (m0 == nullptr) {
		aprint_error_dev(sc->sc_dev, "could not allocate beacon frame\n");
		return;
	}
	struct rum_tx_desc desc;
	memset(&desc, 0, sizeof(desc));
	// Rates count in units of 500 kb/s: 12 is 6 Mb/s, as 5 GHz has no CCK rates, and 2 is 1 Mb/s.
	const uint8_t rate = IEEE80211_IS_CHAN_5GHZ(ic->ic_curchan) ? 12 : 2;
	rum_fill_tx_desc(&desc, RUM_TX_TIMESTAMP, 0x1000, m0->m_pkthdr.len, rate, ic->ic_flags);
	rum_write_multi(sc, RUM_HW_BEACON_BASE0, &desc, sizeof(desc));
	// Static to keep 2400 bytes off the kernel stack. It is shared between calls, so two beacons
	// must not be prepared at the same time.
	static uint8_t frame[2400];
	const int len = m0->m_pkthdr.len < (int)sizeof(frame) ? m0->m_pkthdr.len : (int)sizeof(frame);
	m_copydata(m0, 0, len, frame);
	rum_write_multi(sc, RUM_HW_BEACON_BASE0 + sizeof(desc), frame, len);
	m_freem(m0);
}

// Carries out the state change rum_newstate recorded: first the hardware, then net80211's own
// handler, which is saved in sc_newstate. Until that last call ic_state still holds the old state,
// which the INIT case depends on.
void
rum_task(void *arg)
{
	struct rum_softc *sc = (struct rum_softc *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	const enum ieee80211_state ostate = ic->ic_state;
	switch (sc->sc_state) {
	case IEEE80211_S_INIT:
		// Clears the interval and timing bits that the RUN case sets, and keeps the top byte.
		if (ostate == IEEE80211_S_RUN)
			rum_write(sc, RUM_TXRX_CSR9, rum_read(sc, RUM_TXRX_CSR9) & 0xff000000u);
		break;
	case IEEE80211_S_SCAN:
		rum_set_chan(sc, ic->ic_curchan);
		// Stays a fifth of a second on each channel. The callout fires once, so each new SCAN
		// state has to arm it again.
		callout_reset(&sc->sc_scan_ch, hz / 5, rum_next_scan, sc);
		break;
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		rum_set_chan(sc, ic->ic_curchan);
		break;
	case IEEE80211_S_RUN: {
		rum_set_chan(sc, ic->ic_curchan);
		struct ieee80211_node *ni = ic->ic_bss;
		if (ic->ic_opmode != IEEE80211_M_MONITOR) {
			uint32_t t = rum_read(sc, RUM_MAC_CSR9) & ~0xffu;
			// The slot time in microseconds, in the low byte of the register.
			t |= (ic->ic_flags & IEEE80211_F_SHSLOT) ? 9 : 20;
			rum_write(sc, RUM_MAC_CSR9, t);
			t = rum_read(sc, RUM_TXRX_CSR4);
			if (!IEEE80211_IS_CHAN_5GHZ(ic->ic_curchan))
				t |= 1u << 22;
			t |= 1u << 19;
			if (ic->ic_flags & IEEE80211_F_SHPREAMBLE)
				t |= 1u << 18;
			else
				t &= ~(1u << 18);
			rum_write(sc, RUM_TXRX_CSR4, t);
			rum_write(sc, RUM_TXRX_CSR5, ic->ic_curmode == IEEE80211_MODE_11B ? 0x0003 :
			    ic->ic_curmode == IEEE80211_MODE_11A ? 0x0150 : 0x000f);
			rum_set_bssid(sc, ni->ni_bssid);
		}
		if (ic->ic_opmode == IEEE80211_M_HOSTAP || ic->ic_opmode == IEEE80211_M_IBSS)
			rum_prepare_beacon(sc);
		// The beacon is already in the chip when its timing is switched on here; turning the two
		// around would start the timing over old beacon memory.
		if (ic->ic_opmode != IEEE80211_M_MONITOR) {
			if (ic->ic_opmode != IEEE80211_M_STA)
				rum_write(sc, RUM_TXRX_CSR10, 0x1008);
			uint32_t t = rum_read(sc, RUM_TXRX_CSR9) & 0xff000000u;
			// The interval goes in as sixteenths of its unit. An interval of 100 is 0x640, so a
			// station writes 0xb0640 and an access point or IBSS 0x1d0640 below the kept top byte.
			t |= (uint32_t)ni->ni_intval << 4 | 0x90000 |
			    (ic->ic_opmode == IEEE80211_M_STA ? 0x20000 : 0x140000);
			rum_write(sc, RUM_TXRX_CSR9, t);
		}
		if (ic->ic_opmode == IEEE80211_M_STA) {
			ni->ni_txrate = 0;
			// Automatic rate control runs for a station without a fixed rate. The counters are
			// read once and thrown away, so that the first round does not count frames sent
			// before.
			if (ic->ic_fixed_rate == -1) {
				rum_read_multi(sc, RUM_STA_CSR0, sc->sta, sizeof(sc->sta));
				ieee80211_amrr_node_init(&sc->amrr, &sc->amn);
				ni->ni_txrate = ral_initial_txrate(ni->ni_rates.rs_rates,
				    ni->ni_rates.rs_nrates);
				callout_reset(&sc->sc_amrr_ch, hz, rum_amrr_timeout, sc);
			}
		}
		break;
	}
	default:
		break;
	}
	(void)(*sc->sc_newstate)(ic, sc->sc_state, sc->sc_arg);
}

// Replaces net80211's state handler. It may be called where sleeping is forbidden, so it only
// notes the state and argument and queues rum_task. A request that is still waiting is replaced by
// the newer one, and 0 means queued, not done.
int
rum_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct rum_softc *sc = (struct rum_softc *)ic->ic_ifp->if_softc;
	usb_rem_task(sc->sc_udev, &sc->sc_task);
	// Both callouts belong to the state being left; rum_task starts them again if the new state
	// needs them.
	callout_stop(&sc->sc_scan_ch);
	callout_stop(&sc->sc_amrr_ch);
	sc->sc_state = nstate;
	sc->sc_arg = arg;
	usb_add_task(sc->sc_udev, &sc->sc_task, USB_TASKQ_DRIVER);
	return 0;
}

// A newly associated node starts at the first entry of its rate set.
void
rum_newassoc(struct ieee80211_node *ni, int)
{
	ni->ni_txrate = 0;
}

// Completion of one transmit slot: counts the result, drops the slot's node reference and restarts
// output.
void
rum_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct rum_tx_data *data = (struct rum_tx_data *)priv;
	struct rum_softc *sc = data->sc;
	struct ifnet *ifp = sc->sc_ic.ic_ifp;
	// A cancelled transfer comes from the pipe being torn down. Its node stays in the slot, and
	// rum_free_lists releases it.
	if (status == NOT_STARTED || status == CANCELLED)
		return;
	int s = splnet();
	if (status != NORMAL_COMPLETION) {
		if (usbd_ratecheck(&sc->sc_errtime))
			printf("%s: could not transmit buffer: %s\n", xname(sc), usbd_errstr(status));
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->sc_tx_pipeh);
		ifp->if_oerrors++;
	} else {
		ifp->if_opackets++;
	}
	// A failed transfer frees its slot too, or the slots run out for good.
	if (data->ni != nullptr)
		ieee80211_free_node(data->ni);
	data->ni = nullptr;
	if (sc->tx_queued > 0)
		sc->tx_queued--;
	sc->sc_tx_timer = 0;
	// The flag was set by rum_start for want of a slot; with one free again, output continues at
	// once.
	ifp->if_flags &= ~IFF_OACTIVE;
	rum_start(ifp);
	splx(s);
}

// Hands the single receive transfer to the bulk pipe. It has no timeout, since a quiet channel may
// send nothing for long, and frames shorter than the buffer are normal.
void
rum_rx_submit(struct rum_softc *sc)
{
	struct rum_rx_data *data = &sc->rx_data;
	usbd_setup_xfer(data->xfer, sc->sc_rx_pipeh, data, data->buf, RUM_RX_BUFSZ,
	    XFER_SHORT_OK, USBD_NO_TIMEOUT, rum_rxeof);
	const usb_status err = usbd_transfer(data->xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS)
		printf("%s: could not queue Rx transfer\n", xname(sc));
}

// Takes one received frame, passes it to net80211 and queues the transfer again. Each way out
// except cancellation must resubmit, because no other receive transfer is pending and reception
// would stop.
void
rum_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct rum_rx_data *data = (struct rum_rx_data *)priv;
	struct rum_softc *sc = data->sc;
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	if (status == NOT_STARTED || status == CANCELLED)
		return;
	if (status != NORMAL_COMPLETION) {
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->sc_rx_pipeh);
		rum_rx_submit(sc);
		return;
	}
	uint32_t len;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	// Checks the descriptor's stated length against the bytes that arrived; a negative answer
	// counts as an input error.
	const int flen = rum_rx_frame_len(data->buf, (int)len);
	if (flen < 0) {
		ifp->if_ierrors++;
		rum_rx_submit(sc);
		return;
	}
	const struct rum_rx_desc *desc = (const struct rum_rx_desc *)data->buf;
	const uint32_t flags = desc->flags;
	const uint8_t rate_byte = desc->rate, rssi = desc->rssi;
	// The replacement is allocated before the full buffer is given away. If that fails, the frame
	// is dropped and its own cluster is reused, so the receive slot always keeps an mbuf.
	struct mbuf *mnew = m_gethdr(M_DONTWAIT, MT_DATA);
	if (mnew == nullptr) {
		printf("%s: could not allocate rx mbuf\n", xname(sc));
		ifp->if_ierrors++;
		rum_rx_submit(sc);
		return;
	}
	if (m_clget(mnew, M_DONTWAIT) == nullptr || !(mnew->m_flags & M_EXT)) {
		printf("%s: could not allocate rx mbuf cluster\n", xname(sc));
		m_freem(mnew);
		ifp->if_ierrors++;
		rum_rx_submit(sc);
		return;
	}
	struct mbuf *m = data->m;
	data->m = mnew;
	data->buf = mtod(mnew, uint8_t *);
	m->m_pkthdr.rcvif = ifp;
	// The length first includes the descriptor, which m_adj then cuts from the front, leaving the
	// mbuf to begin at the 802.11 header.
	m->m_pkthdr.len = m->m_len = (int)sizeof(struct rum_rx_desc) + flen;
	m_adj(m, (int)sizeof(struct rum_rx_desc));
	// The stated length counts the FCS that ends the frame, as the capture
	// header's flags say; the 802.11 input strips it.
	m->m_flags |= M_LINK0;

	int s = splnet();
	if (sc->sc_drvbpf != nullptr) {
		struct rum_rx_radiotap_header *tap = &sc->sc_rxtap;
		tap->wr_flags = 0x10;
		tap->wr_rate = ral_rx_rate(rate_byte, (flags & RUM_RX_OFDM) != 0);
		tap->wr_chan_freq = ic->ic_curchan->ic_freq;
		tap->wr_chan_flags = ic->ic_curchan->ic_flags;
		tap->wr_antenna = sc->rx_ant;
		tap->wr_antsignal = rssi;
		bpf_mtap2(sc->sc_drvbpf, tap, sizeof(*tap), m);
	}
	struct ieee80211_node *ni =
	    ieee80211_find_rxnode(ic, mtod(m, const struct ieee80211_frame *));
	ieee80211_input(ic, m, ni, rssi, 0);
	// Drops the reference that the lookup above took.
	ieee80211_free_node(ni);
	splx(s);
	rum_rx_submit(sc);
}

// Picks the rate of the answer to a frame sent at rate; in 11b mode the choice differs, so the
// mode is passed along.
uint8_t
rum_ack_rate(struct ieee80211com *ic, uint8_t rate)
{
	return ral_ack_rate(rate, ic->ic_curmode == IEEE80211_MODE_11B);
}

uint16_t
rum_txtime(int len, uint8_t rate, uint32_t flags)
{
	return ral_txtime(len, rate, flags);
}

// Starts one frame in the next slot; the slot takes the node reference
// on success.
usb_status
rum_send(struct rum_softc *sc, struct mbuf *m, struct ieee80211_node *ni, uint32_t flags,
    uint8_t rate)
{
	// Neither outcome frees m; rum_tx_data does, and it may do so at once because the bytes are
	// copied into the slot. On an error the node reference is still the caller's.
	struct ieee80211com *ic = &sc->sc_ic;
	struct rum_tx_data *data = &sc->tx_data[sc->tx_cur];
	const int len = m->m_pkthdr.len;
	if (sc->sc_drvbpf != nullptr) {
		struct rum_tx_radiotap_header *tap = &sc->sc_txtap;
		tap->wt_flags = 0;
		tap->wt_rate = rate;
		tap->wt_chan_freq = ic->ic_curchan->ic_freq;
		tap->wt_chan_flags = ic->ic_curchan->ic_flags;
		tap->wt_antenna = sc->tx_ant;
		bpf_mtap2(sc->sc_drvbpf, tap, sizeof(*tap), m);
	}
	m_copydata(m, 0, len, data->buf + sizeof(struct rum_tx_desc));
	rum_fill_tx_desc((struct rum_tx_desc *)data->buf, flags, 0, len, rate, ic->ic_flags);
	// The transfer is longer than descriptor and frame together by the padding; that is zeroed so
	// that no bytes of an earlier frame go out.
	const uint32_t xferlen = rum_tx_xferlen(len);
	memset(data->buf + sizeof(struct rum_tx_desc) + len, 0,
	    xferlen - sizeof(struct rum_tx_desc) - (uint32_t)len);
	// Stored before the transfer starts, because rum_txeof looks for it when the transfer ends.
	data->ni = ni;
	// The buffer is the transfer's own, from usbd_alloc_buffer, so no copy is needed. The timeout
	// is five seconds.
	usbd_setup_xfer(data->xfer, sc->sc_tx_pipeh, data, data->buf, xferlen,
	    XFER_NO_COPY | XFER_FORCE_SHORT, 5000, rum_txeof);
	const usb_status err = usbd_transfer(data->xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		data->ni = nullptr;
		return err;
	}
	// The slot is counted and the index moved only after a successful start; a refused frame
	// leaves the same slot for the next one.
	sc->tx_queued++;
	sc->tx_cur = (sc->tx_cur + 1) % RUM_TX_LIST_COUNT;
	return NORMAL_COMPLETION;
}

// Encrypts if asked, chooses the rate, sends a protection frame where needed and then the frame
// itself. It frees m0 on each path. The reference to ni passes to the slot when 0 is returned and
// stays with the caller otherwise.
int
rum_tx_data(struct rum_softc *sc, struct mbuf *m0, struct ieee80211_node *ni)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);
	if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
		if (ieee80211_crypto_encap(ic, ni, m0) == nullptr) {
			m_freem(m0);
			return ENOBUFS;
		}
		// Encryption may have moved the header, so the pointer is taken again.
		wh = mtod(m0, struct ieee80211_frame *);
	}
	const int len = m0->m_pkthdr.len;
	// Descriptor and frame must fit one slot's buffer; rum_send copies without checking.
	if (len > RUM_TX_BUFSZ - (int)sizeof(struct rum_tx_desc)) {
		m_freem(m0);
		return EFBIG;
	}
	const uint8_t type = wh->i_fc[0] & 0x0c;
	const bool group = IEEE80211_IS_MULTICAST(wh->i_addr1);
	uint8_t rate;
	// Unicast data (0x08) and control (0x04) frames use the fixed or adapted rate. Management and
	// group frames use the first rate of the node's set.
	if (!group && (type == 0x08 || type == 0x04)) {
		const int idx = ic->ic_fixed_rate != -1 ? ic->ic_fixed_rate : ni->ni_txrate;
		const struct ieee80211_rateset *rs =
		    ic->ic_fixed_rate != -1 ? &ic->ic_bss->ni_rates : &ni->ni_rates;
		// An index outside the set gives 0, which below becomes 2, that is 1 Mb/s. The mask before
		// that removes the flag marking a basic rate.
		rate = idx >= 0 && idx < rs->rs_nrates ? rs->rs_rates[idx] : 0;
	} else {
		rate = ni->ni_rates.rs_nrates > 0 ? ni->ni_rates.rs_rates[0] : 0;
	}
	rate &= IEEE80211_RATE_VAL;
	if (rate == 0)
		rate = 2;

	uint32_t flags = 0;
	if (!group) {
		bool rts = false, cts = false;
		// The threshold applies to the length with the 4-byte FCS, which len does not include. A
		// long frame gets RTS whatever the protection mode says.
		if ((uint32_t)len + 4 > ic->ic_rtsthreshold)
			rts = true;
		else if ((ic->ic_flags & IEEE80211_F_USEPROT) && ral_rate_is_ofdm(rate)) {
			cts = ic->ic_protmode == 1;
			rts = ic->ic_protmode == 2;
		}
		if (rts || cts) {
			const uint8_t prate = IEEE80211_IS_CHAN_5GHZ(ni->ni_chan) ? 12 : 2;
			// The time the protection frame reserves after itself: data frame, ACK and the gap
			// before each. RTS adds the CTS that answers it and one more gap, so with a 10
			// microsecond SIFS the gaps come to 30 instead of 20.
			uint16_t dur = (uint16_t)(rum_txtime(len + 4, rate, ic->ic_flags) +
			    rum_txtime(RUM_ACK_LEN, rum_ack_rate(ic, rate), ic->ic_flags) +
			    2 * sc->sifs);
			struct mbuf *mprot;
			if (rts) {
				dur = (uint16_t)(dur + rum_txtime(RUM_ACK_LEN, rum_ack_rate(ic, prate),
				    ic->ic_flags) + sc->sifs);
				mprot = ieee80211_get_rts(ic, wh, dur);
			} else {
				mprot = ieee80211_get_cts_to_self(ic, dur);
			}
			if (mprot == nullptr) {
				aprint_error_dev(sc->sc_dev, "couldn't allocate protection frame\n");
				m_freem(m0);
				return ENOBUFS;
			}
			// The protection frame takes a slot of its own, and rum_txeof drops one reference per
			// slot, so it needs its own reference beside the data frame's.
			struct ieee80211_node *pni = ieee80211_ref_node(ni);
			const usb_status err = rum_send(sc, mprot, pni,
			    rts ? RUM_TX_NEED_PROT | RUM_TX_ACK : RUM_TX_NEED_PROT, prate);
			m_freem(mprot);
			if (err != NORMAL_COMPLETION) {
				ieee80211_free_node(pni);
				m_freem(m0);
				return (int)err;
			}
			// The data frame has to follow within a SIFS, while the reservation still holds.
			flags = RUM_TX_IFS_SIFS | RUM_TX_RETRY;
		}
		flags |= RUM_TX_ACK;
		// The frame's own duration covers what comes after it: one SIFS and the ACK. It is stored
		// low byte first; group frames get no ACK and keep the header's value.
		const uint16_t dur = (uint16_t)(rum_txtime(RUM_ACK_LEN, rum_ack_rate(ic, rate),
		    ic->ic_flags) + sc->sifs);
		wh->i_dur[0] = (uint8_t)dur;
		wh->i_dur[1] = (uint8_t)(dur >> 8);
		// Management frames have type bits of zero, so comparing type and subtype with the bare
		// subtype is enough. The flag leaves the timestamp to the chip.
		if ((wh->i_fc[0] & 0xfc) == IEEE80211_FC0_SUBTYPE_PROBE_RESP)
			flags |= RUM_TX_TIMESTAMP;
	}
	const usb_status err = rum_send(sc, m0, ni, flags, rate);
	m_freem(m0);
	return err == NORMAL_COMPLETION ? 0 : (int)err;
}

// Sends queued frames until both queues are empty or the slots run out. Management frames go first
// and in any state; data waits for RUN. Room is checked before dequeuing, so a frame without a
// slot stays queued.
void
rum_start(struct ifnet *ifp)
{
	struct rum_softc *sc = (struct rum_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	for (;;) {
		struct ieee80211_node *ni;
		struct mbuf *m0;
		if (ic->ic_mgtq.ifq_head != nullptr) {
			if (!rum_tx_room(sc->tx_queued)) {
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			m0 = IF_DEQUEUE(&ic->ic_mgtq);
			// Management frames carry their node reference in the rcvif field; it is cleared
			// before the mbuf goes on, as it is no interface pointer.
			ni = (struct ieee80211_node *)(void *)m0->m_pkthdr.rcvif;
			m0->m_pkthdr.rcvif = nullptr;
			if (ic->ic_rawbpf != nullptr)
				bpf_mtap(ic->ic_rawbpf, m0);
			if (rum_tx_data(sc, m0, ni) != 0) {
				ieee80211_free_node(ni);
				return;
			}
		} else {
			if (ic->ic_state != IEEE80211_S_RUN)
				return;
			if (ifp->if_snd.ifq_head == nullptr)
				return;
			if (!rum_tx_room(sc->tx_queued)) {
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			m0 = IF_DEQUEUE(&ifp->if_snd);
			// The Ethernet header must be contiguous to be read. A failed m_pullup has already
			// freed the chain, so only the error is counted.
			if (m0->m_len < (int)sizeof(struct ether_header) &&
			    (m0 = m_pullup(m0, sizeof(struct ether_header))) == nullptr) {
				ifp->if_oerrors++;
				continue;
			}
			struct ether_header *eh = mtod(m0, struct ether_header *);
			ni = ieee80211_find_txnode(ic, eh->ether_dhost);
			if (ni == nullptr) {
				m_freem(m0);
				ifp->if_oerrors++;
				continue;
			}
			if (ifp->if_bpf != nullptr)
				bpf_mtap((struct bpf_if *)ifp->if_bpf, m0);
			m0 = ieee80211_encap(ic, m0, ni);
			// Only the node is released here; the frame is gone once encapsulation fails.
			if (m0 == nullptr) {
				ieee80211_free_node(ni);
				ifp->if_oerrors++;
				continue;
			}
			if (ic->ic_rawbpf != nullptr)
				bpf_mtap(ic->ic_rawbpf, m0);
			if (rum_tx_data(sc, m0, ni) != 0) {
				ieee80211_free_node(ni);
				ifp->if_oerrors++;
				return;
			}
		}
		// Gives the transmission five watchdog ticks; if_timer makes the interface layer call
		// rum_watchdog a second later.
		sc->sc_tx_timer = 5;
		ifp->if_timer = 1;
	}
}

void
rum_watchdog(struct ifnet *ifp)
{
	struct rum_softc *sc = (struct rum_softc *)ifp->if_softc;
	usbwlan_watchdog(ifp, &sc->sc_ic, &sc->sc_tx_timer);
}

// Handles interface requests at splnet. ENETRESET means that the setting was taken but needs a
// restart; it is answered with rum_init on a running interface and returned as 0.
int
rum_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct rum_softc *sc = (struct rum_softc *)ifp->if_softc;
	int s = splnet();
	int error;
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// Compares the wanted state (UP) with the actual one (RUNNING): both set refreshes the
		// filter, UP alone starts the interface, RUNNING alone stops it.
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_UP | IFF_RUNNING:
			rum_update_promisc(sc);
			break;
		case IFF_UP:
			rum_init(ifp);
			break;
		case IFF_RUNNING:
			rum_stop(ifp, 1);
			break;
		default:
			break;
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		// The multicast list is not loaded into the chip, so a changed list needs no restart.
		if (error == ENETRESET)
			error = 0;
		break;
	default:
		error = ieee80211_ioctl(&sc->sc_ic, cmd, data);
		break;
	}
	if (error == ENETRESET) {
		if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING) &&
		    sc->sc_ic.ic_roaming != 2)
			rum_init(ifp);
		error = 0;
	}
	splx(s);
	return error;
}

// ENETRESET from net80211 means the medium really changed, and then a running interface is
// restarted; other answers are passed on.
int
rum_media_change(struct ifnet *ifp)
{
	int error = ieee80211_media_change(ifp);
	if (error != ENETRESET)
		return error;
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
		rum_init(ifp);
	return 0;
}

// Loads the 8051's microcode; 0 once it runs.
int
rum_load_microcode(struct rum_softc *sc)
{
	firmware_handle_t fh;
	int error = firmware_open("rum", "rum-rt2573", &fh);
	if (error != 0) {
		printf("%s: failed loadfirmware of file %s (error %d)\n", xname(sc), "rum-rt2573",
		    error);
		return error;
	}
	const size_t size = (size_t)firmware_get_size(fh);
	uint8_t *ucode = (uint8_t *)firmware_malloc(size);
	if (ucode == nullptr) {
		printf("%s: failed to allocate firmware memory\n", xname(sc));
		firmware_close(fh);
		return ENOMEM;
	}
	error = firmware_read(fh, 0, ucode, size);
	firmware_close(fh);
	if (error != 0) {
		printf("%s: failed to read firmware (error %d)\n", xname(sc), error);
		firmware_free(ucode, size);
		return error;
	}
	uint16_t reg = RUM_MCU_CODE_BASE;
	// Writes whole 32-bit words, the register number advancing with the offset. Up to three bytes
	// at the end of an image whose size is not a multiple of four are not sent: 2050 bytes make
	// 512 words.
	for (size_t off = 0; off + 4 <= size; off += 4, reg = (uint16_t)(reg + 4)) {
		uint32_t w;
		memcpy(&w, ucode + off, 4);
		rum_write(sc, reg, w);
	}
	// Starts the microcontroller, which must come after the last word is in place.
	const usb_status st = vendor_req(sc, UT_WRITE_VENDOR_DEVICE, RUM_MCU_CNTL, 8, 0, 0,
	    nullptr);
	firmware_free(ucode, size);
	if (st != NORMAL_COMPLETION) {
		printf("%s: could not run firmware: %s\n", xname(sc), usbd_errstr(st));
		printf("%s: could not load 8051 microcode\n", xname(sc));
		return EIO;
	}
	// Bit 0 records that the microcode runs, so later calls of rum_init skip the load.
	sc->sc_flags |= 1;
	return 0;
}

// Allocates the eight transmit slots and the receive transfer with its mbuf. On failure it leaves
// what it has so far; rum_init then calls rum_stop, whose rum_free_lists skips the null entries.
int
rum_alloc_lists(struct rum_softc *sc)
{
	sc->tx_queued = sc->tx_cur = 0;
	for (int i = 0; i < RUM_TX_LIST_COUNT; i++) {
		struct rum_tx_data *d = &sc->tx_data[i];
		d->sc = sc;
		if ((d->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr) {
			printf("%s: could not allocate tx xfer\n", xname(sc));
			printf("%s: could not allocate Tx list\n", xname(sc));
			return ENOMEM;
		}
		if ((d->buf = (uint8_t *)usbd_alloc_buffer(d->xfer, RUM_TX_BUFSZ)) == nullptr) {
			printf("%s: could not allocate tx buffer\n", xname(sc));
			printf("%s: could not allocate Tx list\n", xname(sc));
			return ENOMEM;
		}
		memset(d->buf, 0, sizeof(struct rum_tx_desc));
	}
	struct rum_rx_data *rx = &sc->rx_data;
	rx->sc = sc;
	const char *fail = nullptr;
	if ((rx->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr)
		fail = "could not allocate rx xfer";
	else if (usbd_alloc_buffer(rx->xfer, RUM_RX_BUFSZ) == nullptr)
		fail = "could not allocate rx buffer";
	else if ((rx->m = m_gethdr(M_DONTWAIT, MT_DATA)) == nullptr)
		fail = "could not allocate rx mbuf";
	else if (m_clget(rx->m, M_DONTWAIT) == nullptr || !(rx->m->m_flags & M_EXT))
		fail = "could not allocate rx mbuf cluster";
	if (fail != nullptr) {
		printf("%s: %s\n", xname(sc), fail);
		printf("%s: could not allocate Rx list\n", xname(sc));
		return ENOMEM;
	}
	rx->buf = mtod(rx->m, uint8_t *);
	return 0;
}

// Releases transfers, nodes and the receive mbuf. The pipes must be aborted first, so that no
// transfer is still using them. Pointers are cleared, so a second call does nothing.
void
rum_free_lists(struct rum_softc *sc)
{
	for (int i = 0; i < RUM_TX_LIST_COUNT; i++) {
		struct rum_tx_data *d = &sc->tx_data[i];
		if (d->xfer != nullptr)
			usbd_free_xfer(d->xfer);
		d->xfer = nullptr;
		// The buffer belongs to the transfer and went with it; only the pointer is cleared.
		d->buf = nullptr;
		if (d->ni != nullptr)
			ieee80211_free_node(d->ni);
		d->ni = nullptr;
	}
	sc->tx_queued = 0;
	struct rum_rx_data *rx = &sc->rx_data;
	if (rx->xfer != nullptr)
		usbd_free_xfer(rx->xfer);
	rx->xfer = nullptr;
	if (rx->m != nullptr)
		m_freem(rx->m);
	rx->m = nullptr;
}

// Frees the statistics transfer and closes both pipes. Each pointer is tested and cleared, as
// rum_detach calls this again after rum_stop.
void
rum_close_pipes(struct rum_softc *sc)
{
	if (sc->amrr_xfer != nullptr) {
		usbd_free_xfer(sc->amrr_xfer);
		sc->amrr_xfer = nullptr;
	}
	if (sc->sc_rx_pipeh != nullptr) {
		// Aborting ends the pending transfers as cancelled, which rum_rxeof and rum_txeof ignore,
		// so the receive transfer is not queued again.
		usbd_abort_pipe(sc->sc_rx_pipeh);
		usbd_close_pipe(sc->sc_rx_pipeh);
		sc->sc_rx_pipeh = nullptr;
	}
	if (sc->sc_tx_pipeh != nullptr) {
		usbd_abort_pipe(sc->sc_tx_pipeh);
		usbd_close_pipe(sc->sc_tx_pipeh);
		sc->sc_tx_pipeh = nullptr;
	}
}

// Brings the interface up from any state, stopping it first. The order matters: microcode, MAC
// table, reset, radio wakeup, baseband, channel, pipes, lists, reception, and the receive filter
// last. A failure after the stop goes to fail, where rum_stop releases whatever had been set up.
int
rum_init(struct ifnet *ifp)
{
	struct rum_softc *sc = (struct rum_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	int error = EIO;
	int ntries;
	usb_status err;
	if (!(sc->sc_flags & 1) && (error = rum_load_microcode(sc)) != 0) {
		rum_stop(ifp, 1);
		return error;	// a failed load is an error, not success
	}
	rum_stop(ifp, 0);
	for (const auto &p : rum_def_mac)
		rum_write(sc, p.reg, p.val);
	rum_write(sc, RUM_MAC_CSR1, 3);
	rum_write(sc, RUM_MAC_CSR1, 0);
	// Asks for the wakeup again each millisecond until bit 3 reports it, for about one second at
	// most.
	for (ntries = 0; ntries < 1000; ntries++) {
		if (rum_read(sc, RUM_MAC_CSR12) & 8)
			break;
		rum_write(sc, RUM_MAC_CSR12, 4);
		delay(1000);
	}
	if (ntries == 1000) {
		printf("%s: timeout waiting for BBP/RF to wakeup\n", xname(sc));
		error = EIO;
		goto fail;
	}
	for (ntries = 0; ntries < 100; ntries++) {
		const uint8_t v = rum_bbp_read(sc, 0);
		// 0 is also what rum_bbp_read returns on a timeout, so it cannot count as an answer from
		// the baseband.
		if (v != 0 && v != 0xff)
			break;
		delay(1000);
	}
	if (ntries == 100) {
		printf("%s: timeout waiting for BBP\n", xname(sc));
		error = EIO;
		goto fail;
	}
	for (const auto &p : rum_def_bbp)
		rum_bbp_write(sc, p.reg, p.val);
	// The EEPROM's corrections come after the defaults so that they override them; register
	// numbers 0 and 0xff mark empty entries.
	for (const auto &p : sc->bbp_prom)
		if (p.reg != 0 && p.reg != 0xff)
			rum_bbp_write(sc, p.reg, p.val);
	// Called directly because rum_set_chan sets up the band only when the channel's flags change,
	// and here the channel is already the current one.
	rum_select_band(sc, ic->ic_curchan);
	rum_select_antenna(sc);
	rum_set_chan(sc, ic->ic_curchan);
	rum_read_multi(sc, RUM_STA_CSR0, sc->sta, sizeof(sc->sta));

	memcpy(ic->ic_myaddr, CLLADDR(ifp->if_sadl), IEEE80211_ADDR_LEN);
	rum_set_macaddr(sc, ic->ic_myaddr);
	rum_write(sc, RUM_MAC_CSR1, 4);

	if ((sc->amrr_xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr) {
		printf("%s: could not allocate AMRR xfer\n", xname(sc));
		error = ENOMEM;
		goto fail;
	}
	err = usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_tx_no, OPEN_EXCLUSIVE, &sc->sc_tx_pipeh);
	if (err != NORMAL_COMPLETION) {
		printf("%s: could not open Tx pipe: %s\n", xname(sc), usbd_errstr(err));
		error = (int)err;
		goto fail;
	}
	err = usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_rx_no, OPEN_EXCLUSIVE, &sc->sc_rx_pipeh);
	if (err != NORMAL_COMPLETION) {
		printf("%s: could not open Rx pipe: %s\n", xname(sc), usbd_errstr(err));
		error = (int)err;
		goto fail;
	}
	if ((error = rum_alloc_lists(sc)) != 0)
		goto fail;
	rum_rx_submit(sc);
	{
		// Keeps the low half and rebuilds the upper one, which also clears bit 16 set by rum_stop.
		// A station that is not promiscuous gets 0x027e0000, an access point 0x025e0000 and a
		// monitor 0x00060000.
		uint32_t f = (rum_read(sc, RUM_TXRX_CSR0) & 0xffff) | 0x00060000;
		if (ic->ic_opmode != IEEE80211_M_MONITOR) {
			f |= 0x02480000;
			if (ic->ic_opmode != IEEE80211_M_HOSTAP)
				f |= 0x00200000;
			if (!(ifp->if_flags & IFF_PROMISC))
				f |= 0x00100000;
		}
		rum_write(sc, RUM_TXRX_CSR0, f);
	}
	ifp->if_flags &= ~IFF_OACTIVE;
	// Set before the state change, since rum_start sends nothing while the flag is clear.
	ifp->if_flags |= IFF_RUNNING;
	(void)(*ic->ic_newstate)(ic, ic->ic_opmode == IEEE80211_M_MONITOR ? IEEE80211_S_RUN :
	    IEEE80211_S_SCAN, -1);
	return 0;
fail:
	rum_stop(ifp, 1);
	return error;
}

// Takes the interface down; it also works on one that is only partly up. The INIT request cancels
// the callouts, the cleared flags keep rum_start from sending, and then the chip is quieted. Pipes
// close before the lists they use are freed.
void
rum_stop(struct ifnet *ifp, int)
{
	struct rum_softc *sc = (struct rum_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	sc->sc_tx_timer = 0;
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	rum_write(sc, RUM_TXRX_CSR0, rum_read(sc, RUM_TXRX_CSR0) | 0x10000);
	rum_write(sc, RUM_MAC_CSR1, 3);
	rum_write(sc, RUM_MAC_CSR1, 0);
	rum_close_pipes(sc);
	rum_free_lists(sc);
}

// Accepts a device when its vendor and product numbers stand together in rum_devs.
int
rum_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const auto &d : rum_devs)
		if (uaa->vendor == d.vendor && uaa->product == d.product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// Names for the attach message; an unlisted code does not stop the attach.
const char *
rum_rf_name(uint8_t code)
{
	switch (code) {
	case 1: return "RT5226";
	case 2: return "RT2528";
	case 3: return "RT5225 (MIMO XR)";
	case 4: return "RT2527 (MIMO XR)";
	default: return "unknown";
	}
}

// Fills the softc from the EEPROM: revision, address, antennas, amplifiers, corrections, trim,
// power and baseband pairs. It must run before the channel lists are built and before rum_init,
// which both use these values.
void
rum_read_eeprom(struct rum_softc *sc)
{
	uint8_t w[2];
	rum_eeprom_read(sc, 0x00, w, 2);
	sc->macbbp_rev = (uint16_t)(w[0] | w[1] << 8);
	rum_eeprom_read(sc, 0x04, sc->sc_ic.ic_myaddr, 6);
	rum_eeprom_read(sc, 0x20, w, 2);
	uint16_t val = (uint16_t)(w[0] | w[1] << 8);
	// For example 0x1826 gives radio 3, hw_radio 0, receive antenna 2, transmit antenna 1 and an
	// antenna count of 2.
	sc->rf_rev = (uint8_t)((val >> 11) & 0x1f);
	sc->hw_radio = (uint8_t)((val >> 10) & 1);
	sc->rx_ant = (uint8_t)((val >> 4) & 3);
	sc->tx_ant = (uint8_t)((val >> 2) & 3);
	sc->nb_ant = (uint8_t)(val & 3);
	rum_eeprom_read(sc, 0x22, w, 2);
	val = (uint16_t)(w[0] | w[1] << 8);
	sc->ext_2ghz_lna = (uint8_t)((val >> 4) & 1);
	sc->ext_5ghz_lna = (uint8_t)((val >> 6) & 1);
	rum_eeprom_read(sc, 0x9a, w, 2);
	if (w[0] != 0xff)
		sc->rssi_2ghz_corr = (int8_t)w[0];
	rum_eeprom_read(sc, 0x9c, w, 2);
	if (w[0] != 0xff)
		sc->rssi_5ghz_corr = (int8_t)w[0];
	rum_eeprom_read(sc, 0x5e, w, 2);
	sc->rffreq = w[0];
	rum_eeprom_read(sc, 0x46, sc->txpow, 14);
	// The EEPROM supplies the first 14 entries; the other 30 take a fixed 24, so rum_set_chan
	// finds a power for the later rows too.
	for (int i = 14; i < 44; i++)
		sc->txpow[i] = 24;
	rum_eeprom_read(sc, 0x26, sc->bbp_prom, sizeof(sc->bbp_prom));
}

// Sets up the device and registers it with the network layers. Each early return leaves
// sc_attached false, and rum_detach then does nothing, so whatever is registered must come after
// the last of those returns.
void
rum_attach(device_t, device_t self, void *aux)
{
	struct rum_softc *sc = (struct rum_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	sc->sc_flags = 0;
	// Endpoint addresses are never negative, so -1 marks a direction not yet found.
	sc->sc_rx_no = sc->sc_tx_no = -1;

	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (usbd_set_config_no(sc->sc_udev, 1, 0) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not set configuration no\n");
		return;
	}
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not get interface handle\n");
		return;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	for (int i = 0; id != nullptr && i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor for iface %d\n", i);
			return;
		}
		// Other endpoint types are passed over; with several bulk endpoints in one direction the
		// last one is used.
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			sc->sc_rx_no = ed->bEndpointAddress;
		else
			sc->sc_tx_no = ed->bEndpointAddress;
	}
	if (sc->sc_rx_no == -1 || sc->sc_tx_no == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		return;
	}
	usb_init_task(&sc->sc_task, rum_task, sc);
	callout_init(&sc->sc_scan_ch, 0);
	callout_init(&sc->sc_amrr_ch, 0);
	sc->amrr.amrr_min_success_threshold = 1;
	sc->amrr.amrr_max_success_threshold = 10;

	uint32_t rev = 0;
	int ntries;
	for (ntries = 0; ntries < 1000; ntries++) {
		// rum_read also answers 0 when the request fails, so a device that does not respond ends
		// in the same timeout, after about a second.
		if ((rev = rum_read(sc, RUM_MAC_CSR0)) != 0)
			break;
		delay(1000);
	}
	if (ntries == 1000) {
		aprint_error_dev(self, "timeout waiting for chip to settle\n");
		return;
	}
	rum_read_eeprom(sc);
	aprint_normal_dev(self, "MAC/BBP RT%04x (rev 0x%05x), RF %s, address %s\n",
	    sc->macbbp_rev, rev, rum_rf_name(sc->rf_rev), ether_sprintf(ic->ic_myaddr));

	ic->ic_ifp = ifp;
	ic->ic_phytype = RUM_PHYTYPE_OFDM;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = RUM_CAPS;
	ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
	ic->ic_sup_rates[IEEE80211_MODE_11G] = ieee80211_std_rateset_11g;
	// These two radio codes get 5 GHz rates and channels; the others are offered 2.4 GHz alone.
	if (sc->rf_rev == 1 || sc->rf_rev == 3) {
		ic->ic_sup_rates[IEEE80211_MODE_11A] = ieee80211_std_rateset_11a;
		for (u_int n = 34; n <= 165; n++) {
			if (!rum_chan_5ghz(n))
				continue;
			ic->ic_channels[n].ic_freq = (uint16_t)ieee80211_ieee2mhz(n, IEEE80211_CHAN_5GHZ);
			ic->ic_channels[n].ic_flags = IEEE80211_CHAN_5GHZ | IEEE80211_CHAN_OFDM;
		}
	}
	for (u_int i = 1; i <= 14; i++) {
		ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
		ic->ic_channels[i].ic_flags = IEEE80211_CHAN_CCK | IEEE80211_CHAN_OFDM |
		    IEEE80211_CHAN_DYN | IEEE80211_CHAN_2GHZ;
	}
	ifp->if_softc = sc;
	memcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_init = rum_init;
	ifp->if_ioctl = rum_ioctl;
	ifp->if_start = rum_start;
	ifp->if_watchdog = rum_watchdog;
	ifp->if_snd.ifq_maxlen = 256;
	if_attach(ifp);
	ieee80211_ifattach(ic);
	ic->ic_newassoc = rum_newassoc;
	// ieee80211_ifattach has installed its own handler by now. It is saved for rum_task to call
	// and then replaced; doing this earlier would save the wrong pointer.
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = rum_newstate;
	ieee80211_media_init(ic, rum_media_change, ieee80211_media_status);
	// 127 is the link type for 802.11 frames behind a radiotap header; the 64 bytes leave room for
	// that header.
	bpf_attach(ifp, 127, sizeof(struct ieee80211_frame) + 64, &sc->sc_drvbpf);
	sc->sc_rxtap.it_len = sizeof(sc->sc_rxtap);
	sc->sc_rxtap.it_present = RUM_RX_PRESENT;
	sc->sc_txtap.it_len = sizeof(sc->sc_txtap);
	sc->sc_txtap.it_present = RUM_TX_PRESENT;
	ieee80211_announce(ic);
	// Set last: from here on rum_detach has everything to undo.
	sc->sc_attached = true;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

// Undoes rum_attach, or returns at once if that did not finish.
int
rum_detach(device_t self, int)
{
	struct rum_softc *sc = (struct rum_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!sc->sc_attached)
		return 0;
	int s = splsoftnet();
	rum_stop(ifp, 1);
	// Must follow rum_stop, whose change to INIT has just queued this task again; it would
	// otherwise run after the interface is gone.
	usb_rem_task(sc->sc_udev, &sc->sc_task);
	callout_stop(&sc->sc_scan_ch);
	callout_stop(&sc->sc_amrr_ch);
	rum_close_pipes(sc);
	bpf_detach(ifp);
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

// Accepts each activation request without doing anything.
int
rum_activate(device_t, devact_t)
{
	return 0;
}

} // namespace

// The driver is linked in and attached by configuration: its module has
// nothing to start or stop.
int
if_rum_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

// Registers the module with no dependencies on others.
MODULE(MODULE_CLASS_DRIVER, if_rum, nullptr);

// Ties the driver's entry points to autoconfiguration under the name rum. The softc is allocated
// apart from the device, so the handlers fetch it with device_private.
struct cfattach rum_ca = {
	"rum", {nullptr, nullptr}, sizeof(struct rum_softc), DEV_PRIV_SEPARATE,
	rum_match, rum_attach, rum_detach, rum_activate, nullptr, nullptr,
};
