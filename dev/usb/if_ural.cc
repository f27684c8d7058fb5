// The RT2500USB adapter: an RT2570 MAC/baseband with an RT252x radio,
// reached only through vendor control requests and two bulk pipes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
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
#include "dev/usb/if_uralvar.h"

namespace {

// The frame in the mbuf ends with its FCS (the 802.11 input strips it).
constexpr int URAL_M_FCS = M_LINK0;
// With ic_roaming at this value the driver neither starts a scan from ural_init nor reinitialises
// itself after an ioctl.
constexpr int URAL_ROAMING_MANUAL = 2;
constexpr uint8_t URAL_READ_VENDOR = 0xc0;	// a vendor request reading from the device
// An 802.11 ACK is 14 bytes including its FCS. Together with the 10 microsecond SIFS it makes up
// the duration field in ural_tx.
constexpr int URAL_ACK_LEN = 14;
constexpr int URAL_SIFS = 10;
constexpr uint32_t URAL_PHYTYPE_OFDM = 4;
// IBSS, host AP, monitor, short preamble and slot, power control, WPA 1 and 2.
constexpr uint32_t URAL_CAPS = 0x0181e500;

struct ural_devno {
	uint16_t vendor, product;
};

const struct ural_devno ural_devs[] = {
	{0x148f, 0x2570}, {0x1485, 0x1706}, {0x1485, 0x2570}, {0x1485, 0x9020},	// Ralink
	{0x0b05, 0x1706}, {0x0b05, 0x1707},	// ASUSTeK
	{0x050d, 0x7050},	// Belkin F5D7050
	{0x13b1, 0x000d}, {0x13b1, 0x0011}, {0x13b1, 0x001a},	// Cisco-Linksys
	{0x2001, 0x3c00},	// D-Link
	{0x0411, 0x005e}, {0x0411, 0x0066}, {0x0411, 0x0067}, {0x0411, 0x008b},	// Melco
	{0x0db0, 0x6861}, {0x0db0, 0x6865}, {0x0db0, 0x6869},	// Micro Star
	{0x1044, 0x8001},	// GIGABYTE
	{0x06f8, 0xe000},	// Guillemot
	{0x2019, 0xed02},	// Nova Tech
	{0x0707, 0xee13},	// Standard Microsystems
	{0x0769, 0x11f3},	// Surecom
	{0x0f88, 0x3012},	// VTech
	{0x5a57, 0x0260},	// Zinwell
	{0x0eb0, 0x9020},	// NovaTech
	{0x07d1, 0x3c03},	// D-Link (second pair)
};
// The table has no terminator and is walked by its size, so a new entry must also raise this
// count.
static_assert(sizeof(ural_devs) / sizeof(ural_devs[0]) == 27);

struct ural_mac_pair {
	uint16_t reg, val;
};

// Written in this order by ural_init, before it polls for the radio to wake.
const struct ural_mac_pair ural_def_mac[17] = {
	{0x044a, 0x8c8d}, {0x044c, 0x8b8a}, {0x044e, 0x8687}, {0x0450, 0x0085}, {0x041a, 0x1111},
	{0x041c, 0x1e11}, {0x046a, 0xe78f}, {0x0412, 0xff1d}, {0x0416, 0x0002}, {0x042c, 0x0053},
	{0x041e, 0x0000}, {0x0410, 0x0780}, {0x0466, 0x0000}, {0x0464, 0x005a}, {0x04c4, 0x0000},
	{0x0440, 0x1ec0}, {0x04c8, 0x000f},
};

int	ural_init(struct ifnet *);
void	ural_stop(struct ifnet *, int);
void	ural_start(struct ifnet *);
void	ural_rxeof(struct usb_xfer *, void *, usb_status);
void	ural_amrr_update(struct usb_xfer *, void *, usb_status);

const char *
xname(struct ural_softc *sc)
{
	return device_xname(sc->sc_dev);
}

// Register and EEPROM access goes through here, apart from the statistics poll. usbd_do_request
// waits for the device, so callers must be able to sleep. USETW stores the fields in USB's
// little-endian order.
usb_status
vendor_req(struct ural_softc *sc, uint8_t type, uint8_t req, uint16_t value, uint16_t index,
    uint16_t len, void *buf)
{
	struct usb_device_request r;
	r.bmRequestType = type;
	r.bRequest = req;
	USETW(r.wValue, value);
	USETW(r.wIndex, index);
	USETW(r.wLength, len);
	return usbd_do_request(sc->sc_udev, &r, buf);
}

// Registers arrive low byte first: bytes 0x70, 0x25 give 0x2570. A failed request is logged and
// returns 0, which a caller cannot tell from a register that holds 0.
uint16_t
ural_read(struct ural_softc *sc, uint16_t reg)
{
	uint8_t v[2] = {};
	usb_status err = vendor_req(sc, URAL_READ_VENDOR, RAL_READ_MAC, 0, reg, 2, v);
	if (err != NORMAL_COMPLETION) {
		printf("%s: could not read MAC register: %s\n", xname(sc), usbd_errstr(err));
		return 0;
	}
	return (uint16_t)(v[0] | v[1] << 8);
}

// Fetches a run of registers in one request, straight into buf. Failure is only logged, so the
// caller is not told whether buf was filled.
void
ural_read_multi(struct ural_softc *sc, uint16_t reg, void *buf, int len)
{
	usb_status err = vendor_req(sc, URAL_READ_VENDOR, RAL_READ_MULTI_MAC, 0, reg,
	    (uint16_t)len, buf);
	if (err != NORMAL_COMPLETION)
		printf("%s: could not read MAC register: %s\n", xname(sc), usbd_errstr(err));
}

// The value travels in wValue and the register number in wIndex, so the request has no data stage.
void
ural_write(struct ural_softc *sc, uint16_t reg, uint16_t val)
{
	usb_status err = vendor_req(sc, UT_WRITE_VENDOR_DEVICE, RAL_WRITE_MAC, val, reg, 0,
	    nullptr);
	if (err != NORMAL_COMPLETION)
		printf("%s: could not write MAC register: %s\n", xname(sc), usbd_errstr(err));
}

void
ural_write_multi(struct ural_softc *sc, uint16_t reg, void *buf, int len)
{
	usb_status err = vendor_req(sc, UT_WRITE_VENDOR_DEVICE, RAL_WRITE_MULTI_MAC, 0, reg,
	    (uint16_t)len, buf);
	if (err != NORMAL_COMPLETION)
		printf("%s: could not write MAC register: %s\n", xname(sc), usbd_errstr(err));
}

void
ural_eeprom_read(struct ural_softc *sc, uint16_t addr, void *buf, int len)
{
	usb_status err = vendor_req(sc, URAL_READ_VENDOR, RAL_READ_EEPROM, 0, addr,
	    (uint16_t)len, buf);
	if (err != NORMAL_COMPLETION)
		printf("%s: could not read EEPROM: %s\n", xname(sc), usbd_errstr(err));
}

// Baseband registers are reached indirectly: wait until bit 0 of RAL_PHY_CSR8 clears, then write
// number and value as one word. Register 70 with value 0x08 goes out as 0x4608. After five busy
// polls the write is dropped with a message.
void
ural_bbp_write(struct ural_softc *sc, uint8_t reg, uint8_t val)
{
	int ntries;
	for (ntries = 0; ntries < 5; ntries++)
		if (!(ural_read(sc, RAL_PHY_CSR8) & 1))
			break;
	if (ntries == 5) {
		printf("%s: could not write to BBP\n", xname(sc));
		return;
	}
	ural_write(sc, RAL_PHY_CSR7, (uint16_t)(reg << 8 | val));
}

// Posts the register number with bit 15 set to ask for a read, so register 2 becomes 0x8200, then
// waits for the busy bit and takes the low byte. A timeout returns 0.
uint8_t
ural_bbp_read(struct ural_softc *sc, uint8_t reg)
{
	ural_write(sc, RAL_PHY_CSR7, (uint16_t)(0x8000 | reg << 8));
	int ntries;
	for (ntries = 0; ntries < 5; ntries++)
		if (!(ural_read(sc, RAL_PHY_CSR8) & 1))
			break;
	if (ntries == 5) {
		printf("%s: could not read BBP\n", xname(sc));
		return 0;
	}
	return (uint8_t)ural_read(sc, RAL_PHY_CSR7);
}

// Sends one 32-bit radio word as two halves. Bit 15 of RAL_PHY_CSR10 is the busy flag, so the low
// half is stored first and the half that shares the flag's register goes last.
void
ural_rf_write(struct ural_softc *sc, int reg, uint32_t val)
{
	int ntries;
	for (ntries = 0; ntries < 5; ntries++)
		if (!(ural_read(sc, RAL_PHY_CSR10) & 0x8000))
			break;
	if (ntries == 5) {
		printf("%s: could not write to RF\n", xname(sc));
		return;
	}
	const uint32_t w = ral_rf_word(reg, val);
	ural_write(sc, RAL_PHY_CSR9, (uint16_t)w);
	ural_write(sc, RAL_PHY_CSR10, (uint16_t)(w >> 16));
	// The driver does not read radio registers back, so this copy is what ural_set_chan edits
	// later. After a timeout it keeps the previous value.
	sc->rf_regs[reg & 3] = val;
}

// Adapts ural_rf_write to the untyped callback that ral_rf2500_program takes.
void
ural_rf_write_cb(void *arg, int reg, uint32_t val)
{
	ural_rf_write((struct ural_softc *)arg, reg, val);
}

// Tunes the radio and, outside scanning and monitor mode, applies some final register changes. It
// sleeps, so it needs thread context.
void
ural_set_chan(struct ural_softc *sc, struct ieee80211_channel *c)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const u_int chan = ieee80211_chan2ieee(ic, c);
	// 0 and 0xffff do not name a single channel, so there is nothing to tune to.
	if (chan == 0 || chan == 0xffff)
		return;
	// Channels 1 to 14 use their EEPROM entry, so channel 6 reads txpow[5]; other channels get 31.
	// Stored values above 31 are cut to 31 before the user's limit is applied.
	int power = (c->ic_flags & IEEE80211_CHAN_2GHZ) && chan <= 14 ? sc->txpow[chan - 1] : 31;
	if (power > 31)
		power = 31;
	const uint32_t p = (uint32_t)ural_chan_power((uint8_t)power, ic->ic_txpowlimit) << 7;
	const int n = (int)chan;
	// The 3-bit chip field never names the RT5222.
	ral_rf2500_program(sc->rf_rev, n, p, ural_rf_write_cb, sc);
	// When ural_task calls, ic_state is still the state being left, because sc_newstate runs at
	// the end of the task.
	if (ic->ic_opmode != IEEE80211_M_MONITOR && ic->ic_state != IEEE80211_S_SCAN) {
		// Bit 0x08 of baseband register 70 is set for channel 14 and clear for the others, so it
		// has to be rewritten on each such change.
		uint8_t bbp = ural_bbp_read(sc, 70) & ~0x08;
		if (n == 14)
			bbp |= 0x08;
		ural_bbp_write(sc, 70, bbp);
		(void)ural_read(sc, RAL_STA_CSR0);	// clears the CRC error count
		usbd_delay_ms(sc->sc_udev, 10);
		// Both writes start from the values that ral_rf2500_program has just left in rf_regs and
		// clear one bit in each; the RF_2523 skips the first.
		if (sc->rf_rev != RAL_RF_2523)
			ural_rf_write(sc, 0, sc->rf_regs[0] & ~0x8000u);
		ural_rf_write(sc, 1, sc->rf_regs[1] & ~0x40u);
	}
}

// The address fills three 16-bit registers, low byte first: leading bytes 0x02, 0x11 are written
// as 0x1102.
void
ural_set_bssid(struct ural_softc *sc, const uint8_t *a)
{
	ural_write(sc, RAL_MAC_CSR5, (uint16_t)(a[0] | a[1] << 8));
	ural_write(sc, RAL_MAC_CSR5 + 2, (uint16_t)(a[2] | a[3] << 8));
	ural_write(sc, RAL_MAC_CSR5 + 4, (uint16_t)(a[4] | a[5] << 8));
}

void
ural_set_macaddr(struct ural_softc *sc, const uint8_t *a)
{
	ural_write(sc, RAL_MAC_CSR2, (uint16_t)(a[0] | a[1] << 8));
	ural_write(sc, RAL_MAC_CSR2 + 2, (uint16_t)(a[2] | a[3] << 8));
	ural_write(sc, RAL_MAC_CSR2 + 4, (uint16_t)(a[4] | a[5] << 8));
}

// Bit 0x0010 makes the chip drop frames meant for other stations, so it is cleared for promiscuous
// mode. The other filter bits are read back and kept.
void
ural_update_promisc(struct ural_softc *sc)
{
	struct ifnet *ifp = sc->sc_ic.ic_ifp;
	uint16_t f = ural_read(sc, RAL_TXRX_CSR2) & ~0x0010;
	if (!(ifp->if_flags & IFF_PROMISC))
		f |= 0x0010;
	ural_write(sc, RAL_TXRX_CSR2, f);
}

// Checks the state again, since the callout may already be running when ural_newstate tries to
// stop it.
void
ural_next_scan(void *arg)
{
	struct ural_softc *sc = (struct ural_softc *)arg;
	if (sc->sc_ic.ic_state == IEEE80211_S_SCAN)
		ieee80211_next_scan(&sc->sc_ic);
}

// Runs from a callout, which must not sleep, so the counters are fetched by an asynchronous
// control transfer rather than ural_read_multi. ural_amrr_update picks up the result and sets the
// next callout.
void
ural_amrr_timeout(void *arg)
{
	struct ural_softc *sc = (struct ural_softc *)arg;
	int s = splsoftnet();
	// The request lives in the softc because it must outlast this function while the transfer is
	// pending.
	struct usb_device_request &req = sc->amrr_req;
	req.bmRequestType = URAL_READ_VENDOR;
	req.bRequest = RAL_READ_MULTI_MAC;
	USETW(req.wValue, 0);
	USETW(req.wIndex, RAL_STA_CSR0);
	USETW(req.wLength, sizeof(sc->sta));
	usbd_setup_default_xfer(sc->amrr_xfer, sc->sc_udev, sc, USBD_DEFAULT_TIMEOUT, &req,
	    sc->sta, sizeof(sc->sta), 0, ural_amrr_update);
	(void)usbd_transfer(sc->amrr_xfer);
	splx(s);
}

void
ural_amrr_start(struct ural_softc *sc, struct ieee80211_node *ni)
{
	// The result is thrown away: reading resets the counters, so the first one-second period
	// starts from zero.
	ural_read_multi(sc, RAL_STA_CSR0, sc->sta, sizeof(sc->sta));
	ieee80211_amrr_node_init(&sc->amrr, &sc->amn);
	ni->ni_txrate = ral_initial_txrate(ni->ni_rates.rs_rates, ni->ni_rates.rs_nrates);
	callout_reset(&sc->sc_amrr_ch, hz, ural_amrr_timeout, sc);
}

// Turns the counters of the last period into a rate decision and rearms the timer. After a failed
// read the timer is not rearmed, so the rate stays put until ural_amrr_start runs again.
void
ural_amrr_update(struct usb_xfer *, void *priv, usb_status status)
{
	struct ural_softc *sc = (struct ural_softc *)priv;
	struct ifnet *ifp = sc->sc_ic.ic_ifp;
	if (status != NORMAL_COMPLETION) {
		printf("%s: could not retrieve Tx statistics - cancelling automatic rate control\n",
		    xname(sc));
		return;
	}
	// Word 6 counts frames sent without a retry, 7 and 8 those that needed retries, 9 those that
	// failed. With 90, 6, 3 and 1, amn_retrycnt is 10, amn_txcnt is 100 and one output error is
	// added.
	const int16_t w6 = (int16_t)(sc->sta[6]), w7 = (int16_t)(sc->sta[7]),
	    w8 = (int16_t)(sc->sta[8]), w9 = (int16_t)(sc->sta[9]);
	ifp->if_oerrors += w9;
	sc->amn.amn_retrycnt = (u_int)(w7 + w8 + w9);
	sc->amn.amn_txcnt = sc->amn.amn_retrycnt + (u_int)w6;
	ieee80211_amrr_choose(&sc->amrr, sc->sc_ic.ic_bss, &sc->amn);
	callout_reset(&sc->sc_amrr_ch, hz, ural_amrr_timeout, sc);
}

// Sends the beacon once; false when it could not be built or sent.
bool
ural_send_beacon(struct ural_softc *sc, struct ieee80211_node *ni)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct mbuf *m0 = ieee80211_beacon_alloc(ic, ni, &sc->sc_bo);
	if (m0 == nullptr) {
		printf("%s: could not allocate beacon\n", xname(sc));
		return false;
	}
	bool ok = false;
	const int len = m0->m_pkthdr.len;
	// Rounds the transfer up to an even length: 125 bytes become 126, while 124 stay 124.
	const uint32_t xferlen = (uint32_t)(sizeof(struct ural_tx_desc) + len + 1) & ~1u;
	struct usb_xfer *xfer = usbd_alloc_xfer(sc->sc_udev);
	uint8_t *buf = xfer != nullptr ? (uint8_t *)usbd_alloc_buffer(xfer, xferlen) : nullptr;
	if (buf != nullptr) {
		// A single zero byte goes down the pipe ahead of the beacon, and the beacon follows only
		// if that transfer succeeds. XFER_NO_COPY is absent here because cmd is not the transfer's
		// own buffer.
		static uint8_t cmd = 0;
		usbd_setup_xfer(xfer, sc->sc_tx_pipeh, nullptr, &cmd, 1,
		    XFER_FORCE_SHORT | XFER_SYNCHRONOUS, 5000, nullptr);
		if (usbd_sync_transfer(xfer) == NORMAL_COMPLETION) {
			// Rates are in units of 500 kbit/s, so 12 is 6 Mbit/s and 2 is 1 Mbit/s.
			const uint8_t rate = IEEE80211_IS_CHAN_5GHZ(ic->ic_bss->ni_chan) ? 12 : 2;
			memset(buf, 0, xferlen);
			ural_fill_tx_desc((struct ural_tx_desc *)buf, RAL_TX_NEWSEQ | RAL_TX_TIMESTAMP,
			    len, rate, ic->ic_flags);
			m_copydata(m0, 0, len, buf + sizeof(struct ural_tx_desc));
			usbd_setup_xfer(xfer, sc->sc_tx_pipeh, nullptr, buf, xferlen,
			    XFER_FORCE_SHORT | XFER_NO_COPY | XFER_SYNCHRONOUS, 5000, nullptr);
			ok = usbd_sync_transfer(xfer) == NORMAL_COMPLETION;
		}
	}
	// Failed allocations and failed transfers meet here, so the transfer and the mbuf are released
	// in one place. The buffer goes with its transfer.
	if (!ok)
		printf("%s: could not send beacon\n", xname(sc));
	if (xfer != nullptr)
		usbd_free_xfer(xfer);
	m_freem(m0);
	return ok;
}

// Carries out the state change recorded by ural_newstate, in the USB task thread because register
// access sleeps. The hardware is set up first; net80211's own handler, saved in sc_newstate, comes
// last and moves ic_state on.
void
ural_task(void *arg)
{
	struct ural_softc *sc = (struct ural_softc *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	const enum ieee80211_state ostate = ic->ic_state;
	switch (sc->sc_state) {
	case IEEE80211_S_INIT:
		// Undoes two of the register settings made on entering RUN.
		if (ostate == IEEE80211_S_RUN) {
			ural_write(sc, RAL_TXRX_CSR19, 0);
			ural_write(sc, RAL_MAC_CSR20, 0);
		}
		break;
	case IEEE80211_S_SCAN:
		ural_set_chan(sc, ic->ic_curchan);
		// Stays on a channel for a fifth of a second, then ural_next_scan moves on, which comes
		// back here through ural_newstate.
		callout_reset(&sc->sc_scan_ch, hz / 5, ural_next_scan, sc);
		break;
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		ural_set_chan(sc, ic->ic_curchan);
		break;
	case IEEE80211_S_RUN: {
		ural_set_chan(sc, ic->ic_curchan);
		struct ieee80211_node *ni = ic->ic_bss;
		if (ic->ic_opmode != IEEE80211_M_MONITOR) {
			const bool b = ic->ic_curmode == IEEE80211_MODE_11B;
			// The slot time in microseconds: 9 for short slots, 20 for long ones.
			ural_write(sc, RAL_MAC_CSR10, (ic->ic_flags & IEEE80211_F_SHSLOT) ? 9 : 20);
			ural_write(sc, RAL_MAC_CSR11, b ? 11 : 5);
			ural_write(sc, RAL_MAC_CSR12, b ? 364 : 64);
			uint16_t pre = ural_read(sc, RAL_TXRX_CSR10) & ~0x0004;
			if (ic->ic_flags & IEEE80211_F_SHPREAMBLE)
				pre |= 0x0004;
			ural_write(sc, RAL_TXRX_CSR10, pre);
			ural_write(sc, RAL_TXRX_CSR11, b ? 0x0003 :
			    IEEE80211_IS_CHAN_5GHZ(ni->ni_chan) ? 0x0150 : 0x015f);
			ural_set_bssid(sc, ni->ni_bssid);
		}
		if (ic->ic_opmode == IEEE80211_M_HOSTAP || ic->ic_opmode == IEEE80211_M_IBSS) {
			// Without a beacon the change is abandoned: sc_newstate is not called and ic_state
			// keeps its old value.
			if (!ural_send_beacon(sc, ni))
				return;
		}
		ural_write(sc, RAL_MAC_CSR20, 1);
		if (ic->ic_opmode != IEEE80211_M_MONITOR) {
			// RAL_TXRX_CSR19 is cleared while the interval and RAL_TXRX_CSR20 are loaded, and gets
			// its mode-dependent value last, so it does not act on half-changed settings.
			ural_write(sc, RAL_TXRX_CSR19, 0);
			// The interval sits in the upper byte: 100 becomes 0x6400. The 16-bit register has
			// room for values up to 255.
			ural_write(sc, RAL_TXRX_CSR18, (uint16_t)(ni->ni_intval << 8));
			ural_write(sc, RAL_TXRX_CSR20,
			    ic->ic_opmode == IEEE80211_M_IBSS ? 0x2140 : 0x0006);
			ural_write(sc, RAL_TXRX_CSR19,
			    ic->ic_opmode == IEEE80211_M_STA ? 0x000b : 0x001d);
		}
		// Rate adaptation follows the access point's node, so it runs for a station and only when
		// the user has not fixed a rate.
		if (ic->ic_opmode == IEEE80211_M_STA && ic->ic_fixed_rate == -1)
			ural_amrr_start(sc, ni);
		break;
	}
	default:
		break;
	}
	(void)(*sc->sc_newstate)(ic, sc->sc_state, -1);
}

// Installed as ic_newstate. It only records the target and queues ural_task, so 0 means queued,
// not finished. A queued change that has not started is replaced by the newer one, and the timers
// of the old state are stopped first.
int
ural_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int)
{
	struct ural_softc *sc = (struct ural_softc *)ic->ic_ifp->if_softc;
	usb_rem_task(sc->sc_udev, &sc->sc_task);
	callout_stop(&sc->sc_scan_ch);
	callout_stop(&sc->sc_amrr_ch);
	sc->sc_state = nstate;
	usb_add_task(sc->sc_udev, &sc->sc_task, USB_TASKQ_DRIVER);
	return 0;
}

void
ural_report_error(struct ural_softc *sc, const char *what, usb_status status)
{
	if (usbd_ratecheck(&sc->sc_errtime))
		printf("%s: %s: %s\n", xname(sc), what, usbd_errstr(status));
}

// Gives the transmit slot back: the frame freed, the node released.
void
ural_release_tx(struct ural_softc *sc)
{
	// There is one transmit slot. The null checks and the test on tx_queued let this run on an
	// empty slot without the count going below zero.
	struct ural_tx_data *data = &sc->tx_data;
	if (data->m != nullptr)
		m_freem(data->m);
	data->m = nullptr;
	if (data->ni != nullptr)
		ieee80211_free_node(data->ni);
	data->ni = nullptr;
	if (sc->tx_queued > 0)
		sc->tx_queued--;
}

void
ural_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct ural_tx_data *data = (struct ural_tx_data *)priv;
	struct ural_softc *sc = data->sc;
	struct ifnet *ifp = sc->sc_ic.ic_ifp;
	// The pipe is being torn down; ural_free_lists releases the frame and node after the pipes are
	// closed.
	if (status == NOT_STARTED || status == CANCELLED)
		return;
	int s = splnet();
	if (status != NORMAL_COMPLETION) {
		ural_report_error(sc, "could not transmit buffer", status);
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->sc_tx_pipeh);
		ifp->if_oerrors++;
	} else {
		ifp->if_opackets++;
	}
	// A failed transfer frees its slot too, or the interface would wedge.
	ural_release_tx(sc);
	// The slot is free again, so the watchdog count is disarmed and the queue restarted, which may
	// fill the slot at once.
	sc->sc_tx_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	ural_start(ifp);
	splx(s);
}

// Keeps one read outstanding, without a timeout since the air may be quiet. XFER_NO_COPY is left
// out, so the stack copies the data into data->buf, the cluster of the mbuf currently in the slot.
void
ural_rx_submit(struct ural_softc *sc)
{
	struct ural_rx_data *data = &sc->rx_data;
	usbd_setup_xfer(data->xfer, sc->sc_rx_pipeh, data, data->buf, URAL_RX_BUFSZ,
	    XFER_SHORT_OK, USBD_NO_TIMEOUT, ural_rxeof);
	(void)usbd_transfer(data->xfer);
}

// Handles one received transfer and queues the next read. Errors requeue too; a cancelled or
// unstarted transfer does not, which is how the loop ends when the pipe is closed.
void
ural_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ural_rx_data *data = (struct ural_rx_data *)priv;
	struct ural_softc *sc = data->sc;
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	if (status == NOT_STARTED || status == CANCELLED)
		return;
	if (status != NORMAL_COMPLETION) {
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->sc_rx_pipeh);
		ural_rx_submit(sc);
		return;
	}
	uint32_t len;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	const int flen = ural_rx_frame_len(data->buf, (int)len);
	if (flen < 0) {
		ifp->if_ierrors++;
		ural_rx_submit(sc);
		return;
	}
	// The chip puts its descriptor behind the frame, so it is found by counting back from the end
	// of the transfer. The fields are copied out now because the mbuf holding them is given away
	// below.
	const struct ural_rx_desc *desc =
	    (const struct ural_rx_desc *)(data->buf + len - sizeof(struct ural_rx_desc));
	const uint32_t flags = (desc->flags);
	const uint8_t rate_byte = desc->rate, rssi = desc->rssi;

	// The replacement is obtained before the full mbuf is given up. If there is none, the frame is
	// dropped and its mbuf stays in the slot for the next read.
	struct mbuf *mnew = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (mnew == nullptr) {
		ifp->if_ierrors++;
		ural_rx_submit(sc);
		return;
	}
	struct mbuf *m = data->m;
	data->m = mnew;
	data->buf = mtod(mnew, uint8_t *);

	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = m->m_len = flen;
	m->m_flags |= URAL_M_FCS;

	int s = splnet();
	if (sc->sc_drvbpf != nullptr) {
		struct ural_rx_radiotap_header *tap = &sc->sc_rxtap;
		// Radiotap's flag for a frame that still carries its FCS, matching the mbuf flag set
		// above.
		tap->wr_flags = 0x10;
		tap->wr_rate = ral_rx_rate(rate_byte, (flags & RAL_RX_OFDM) != 0);
		tap->wr_chan_freq = (ic->ic_curchan->ic_freq);
		tap->wr_chan_flags = (ic->ic_curchan->ic_flags);
		tap->wr_antenna = sc->rx_ant;
		tap->wr_antsignal = rssi;
		bpf_mtap2(sc->sc_drvbpf, tap, sizeof(*tap), m);
	}
	// The lookup returns a referenced node, which is released once the input routine has taken the
	// mbuf.
	struct ieee80211_node *ni =
	    ieee80211_find_rxnode(ic, mtod(m, const struct ieee80211_frame *));
	ieee80211_input(ic, m, ni, rssi, 0);
	ieee80211_free_node(ni);
	splx(s);
	ural_rx_submit(sc);
}

uint8_t
ural_ack_rate(struct ieee80211com *ic, uint8_t rate)
{
	return ral_ack_rate(rate, ic->ic_curmode == IEEE80211_MODE_11B);
}

// Hands one frame to the chip; the slot takes the frame and node.
int
ural_tx(struct ural_softc *sc, struct mbuf *m0, struct ieee80211_node *ni, uint8_t rate,
    bool data_frame)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	struct ural_tx_data *data = &sc->tx_data;
	struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);

	// Encryption may change the front of the mbuf, so the header pointer is fetched again
	// afterwards. On failure both the frame and the node reference are released, as on the other
	// error returns.
	if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
		if (ieee80211_crypto_encap(ic, ni, m0) == nullptr) {
			m_freem(m0);
			ieee80211_free_node(ni);
			if (data_frame)
				ifp->if_oerrors++;
			return ENOBUFS;
		}
		wh = mtod(m0, struct ieee80211_frame *);
	}
	uint32_t flags = 0;
	// Unicast frames are acknowledged, and their duration field must cover the SIFS and the ACK.
	// If the ACK takes 304 microseconds the field is 314, or 0x013a, stored as 0x3a, 0x01.
	// Multicast frames keep the duration they came with.
	if (!IEEE80211_IS_MULTICAST(wh->i_addr1)) {
		flags |= RAL_TX_ACK;
		if (data_frame)
			flags |= RAL_TX_RETRY7;
		else if ((wh->i_fc[0] & 0xfc) == IEEE80211_FC0_SUBTYPE_PROBE_RESP)
			flags |= RAL_TX_TIMESTAMP;
		const uint16_t dur = (uint16_t)(ural_txtime(URAL_ACK_LEN,
		    ural_ack_rate(ic, rate), ic->ic_flags) + URAL_SIFS);
		wh->i_dur[0] = (uint8_t)dur;
		wh->i_dur[1] = (uint8_t)(dur >> 8);
	}
	const int len = m0->m_pkthdr.len;
	// Leaves 4 bytes of the buffer beyond descriptor and frame for the padding that
	// ural_tx_xferlen may add.
	if (len > URAL_TX_BUFSZ - (int)sizeof(struct ural_tx_desc) - 4) {
		m_freem(m0);
		ieee80211_free_node(ni);
		ifp->if_oerrors++;
		return EFBIG;
	}
	data->m = m0;
	data->ni = ni;
	if (sc->sc_drvbpf != nullptr) {
		struct ural_tx_radiotap_header *tap = &sc->sc_txtap;
		tap->wt_flags = 0;
		tap->wt_rate = rate;
		tap->wt_chan_freq = (ic->ic_curchan->ic_freq);
		tap->wt_chan_flags = (ic->ic_curchan->ic_flags);
		tap->wt_antenna = sc->tx_ant;
		bpf_mtap2(sc->sc_drvbpf, tap, sizeof(*tap), m0);
	}
	memset(data->buf, 0, sizeof(struct ural_tx_desc));
	ural_fill_tx_desc((struct ural_tx_desc *)data->buf, flags, len, rate, ic->ic_flags);
	m_copydata(m0, 0, len, data->buf + sizeof(struct ural_tx_desc));
	const uint32_t xferlen = ural_tx_xferlen(len);
	// Clears the padding, which would otherwise carry bytes of an earlier, longer frame out to the
	// device.
	memset(data->buf + sizeof(struct ural_tx_desc) + len, 0,
	    xferlen - sizeof(struct ural_tx_desc) - (uint32_t)len);
	usbd_setup_xfer(data->xfer, sc->sc_tx_pipeh, data, data->buf, xferlen,
	    XFER_NO_COPY | XFER_FORCE_SHORT, 5000, ural_txeof);
	const usb_status err = usbd_transfer(data->xfer);
	// Not accepted, so no completion will come. The slot's pointers are cleared as the frame and
	// node are freed, or ural_free_lists would free them a second time.
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		m_freem(m0);
		ieee80211_free_node(ni);
		data->m = nullptr;
		data->ni = nullptr;
		if (data_frame)
			ifp->if_oerrors++;
		return EIO;
	}
	sc->tx_queued++;
	return 0;
}

// Puts a packet back at the front so that order is kept. In an empty queue it becomes the tail as
// well; the queue limit is not checked.
void
if_prepend(struct ifqueue *q, struct mbuf *m)
{
	m->m_nextpkt = q->ifq_head;
	if (q->ifq_tail == nullptr)
		q->ifq_tail = m;
	q->ifq_head = m;
	q->ifq_len++;
}

// Sends until the slot is taken or the queues are empty. Management frames go first and in any
// state, since authentication needs them before RUN; data waits for RUN. With the slot busy,
// IFF_OACTIVE is set and ural_txeof calls back in.
void
ural_start(struct ifnet *ifp)
{
	struct ural_softc *sc = (struct ural_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	for (;;) {
		struct mbuf *m0;
		struct ieee80211_node *ni;
		if (ic->ic_mgtq.ifq_head != nullptr) {
			if (sc->tx_queued >= 1) {
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			m0 = IF_DEQUEUE(&ic->ic_mgtq);
			// net80211 passes the node of a queued management frame in the rcvif field. The
			// reference moves to ni, and the field is cleared before the frame travels on.
			ni = (struct ieee80211_node *)(void *)m0->m_pkthdr.rcvif;
			m0->m_pkthdr.rcvif = nullptr;
			if (ic->ic_rawbpf != nullptr)
				bpf_mtap(ic->ic_rawbpf, m0);
			const uint8_t rate = IEEE80211_IS_CHAN_5GHZ(ic->ic_curchan) ? 12 : 2;
			if (ural_tx(sc, m0, ni, rate, false) != 0)
				return;
		} else {
			if (ic->ic_state != IEEE80211_S_RUN)
				return;
			m0 = IF_DEQUEUE(&ifp->if_snd);
			if (m0 == nullptr)
				return;
			if (sc->tx_queued >= 1) {
				if_prepend(&ifp->if_snd, m0);
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			// The Ethernet header must be contiguous to be read through a pointer. m_pullup frees
			// the chain when it fails, so there is nothing left to release.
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
			// ieee80211_encap has disposed of the mbuf on failure, so only the node reference
			// remains to be dropped.
			if (m0 == nullptr) {
				ieee80211_free_node(ni);
				ifp->if_oerrors++;
				continue;
			}
			if (ic->ic_rawbpf != nullptr)
				bpf_mtap(ic->ic_rawbpf, m0);
			// A fixed rate is an index into the BSS node's rate set, an adapted one into the
			// receiver's. The mask strips the basic-rate bit, so 0x82 becomes 2, or 1 Mbit/s,
			// which is also the fallback for an index outside the set.
			int idx = ic->ic_fixed_rate != -1 ? ic->ic_fixed_rate : ni->ni_txrate;
			const struct ieee80211_rateset *rs =
			    ic->ic_fixed_rate != -1 ? &ic->ic_bss->ni_rates : &ni->ni_rates;
			const uint8_t rate = rs->rs_nrates > idx && idx >= 0 ?
			    (uint8_t)(rs->rs_rates[idx] & IEEE80211_RATE_VAL) : 2;
			if (ural_tx(sc, m0, ni, rate, true) != 0)
				return;
		}
		// Gives the frame five seconds. if_timer is set to 1 so that the watchdog runs every
		// second and can count sc_tx_timer down.
		sc->sc_tx_timer = 5;
		ifp->if_timer = 1;
	}
}

void
ural_watchdog(struct ifnet *ifp)
{
	struct ural_softc *sc = (struct ural_softc *)ifp->if_softc;
	usbwlan_watchdog(ifp, &sc->sc_ic, &sc->sc_tx_timer);
}

// Turns ENETRESET into a restart of a running interface. It returns 0 even when no restart is
// made, so the ioctl's caller does not see ENETRESET.
int
ural_reinit_if_up(struct ifnet *ifp, struct ural_softc *sc)
{
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING) &&
	    sc->sc_ic.ic_roaming != URAL_ROAMING_MANUAL)
		ural_init(ifp);
	return 0;
}

int
ural_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct ural_softc *sc = (struct ural_softc *)ifp->if_softc;
	int s = splnet();
	int error;
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// if_flags already holds the new settings. An interface that is up and running needs just
		// its promiscuous bit refreshed, which spares it a full restart and a new scan.
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_UP | IFF_RUNNING:
			ural_update_promisc(sc);
			break;
		case IFF_UP:
			ural_init(ifp);
			break;
		case IFF_RUNNING:
			ural_stop(ifp, 1);
			break;
		default:
			break;
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		// The driver loads no multicast filter into the chip, so a changed list calls for no
		// reset.
		if (error == ENETRESET)
			error = 0;
		break;
	default:
		error = ieee80211_ioctl(&sc->sc_ic, cmd, data);
		break;
	}
	if (error == ENETRESET)
		error = ural_reinit_if_up(ifp, sc);
	splx(s);
	return error;
}

// ENETRESET means the new media setting needs a restart; other results, including 0, go back
// unchanged.
int
ural_media_change(struct ifnet *ifp)
{
	int error = ieee80211_media_change(ifp);
	if (error != ENETRESET)
		return error;
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
		ural_init(ifp);
	return 0;
}

// In monitor mode a retune is enough. Otherwise ENETRESET asks the caller for a full restart.
int
ural_reset(struct ifnet *ifp)
{
	struct ural_softc *sc = (struct ural_softc *)ifp->if_softc;
	if (sc->sc_ic.ic_opmode != IEEE80211_M_MONITOR)
		return ENETRESET;
	ural_set_chan(sc, sc->sc_ic.ic_curchan);
	return 0;
}

// Builds the one transmit and one receive slot. A failure leaves the finished parts in place,
// because ural_init then calls ural_stop, whose ural_free_lists releases whatever is not null.
int
ural_alloc_lists(struct ural_softc *sc)
{
	struct ural_tx_data *tx = &sc->tx_data;
	sc->tx_queued = 0;
	tx->sc = sc;
	if ((tx->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr) {
		printf("%s: could not allocate tx xfer\n", xname(sc));
		printf("%s: could not allocate Tx list\n", xname(sc));
		return ENOMEM;
	}
	if ((tx->buf = (uint8_t *)usbd_alloc_buffer(tx->xfer, URAL_TX_BUFSZ)) == nullptr) {
		printf("%s: could not allocate tx buffer\n", xname(sc));
		printf("%s: could not allocate Tx list\n", xname(sc));
		return ENOMEM;
	}
	struct ural_rx_data *rx = &sc->rx_data;
	rx->sc = sc;
	const char *fail = nullptr;
	// The buffer address is not kept, unlike tx->buf, since received data is copied from it into
	// the mbuf cluster. The chain stops at the first failure, so fail names the step that went
	// wrong.
	if ((rx->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr)
		fail = "could not allocate rx xfer";
	else if (usbd_alloc_buffer(rx->xfer, URAL_RX_BUFSZ) == nullptr)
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

// Must follow ural_close_pipes, so that no transfer is still using the slots. Pointers are cleared
// after release, which lets ural_stop run repeatedly or before anything was allocated.
void
ural_free_lists(struct ural_softc *sc)
{
	struct ural_tx_data *tx = &sc->tx_data;
	if (tx->xfer != nullptr)
		usbd_free_xfer(tx->xfer);
	tx->xfer = nullptr;
	tx->buf = nullptr;
	if (tx->m != nullptr)
		m_freem(tx->m);
	tx->m = nullptr;
	if (tx->ni != nullptr)
		ieee80211_free_node(tx->ni);
	tx->ni = nullptr;
	sc->tx_queued = 0;
	struct ural_rx_data *rx = &sc->rx_data;
	if (rx->xfer != nullptr)
		usbd_free_xfer(rx->xfer);
	rx->xfer = nullptr;
	if (rx->m != nullptr)
		m_freem(rx->m);
	rx->m = nullptr;
}

// Aborting first makes pending transfers finish before their pipe is closed. Null tests make a
// second call do nothing.
void
ural_close_pipes(struct ural_softc *sc)
{
	if (sc->amrr_xfer != nullptr) {
		usbd_free_xfer(sc->amrr_xfer);
		sc->amrr_xfer = nullptr;
	}
	if (sc->sc_rx_pipeh != nullptr) {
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

// Rewrites the low two bits of baseband register 2: antenna 1 gives 0, 2 gives 2, other values
// give 1. Three radios also need bit 0x04. The low three bits are then copied into two MAC
// registers, so antenna 2 on an RF_2526 stores 6 in both.
void
ural_set_txantenna(struct ural_softc *sc, int antenna)
{
	uint8_t tx = ural_bbp_read(sc, 2) & ~0x03;
	if (antenna == 1)
		tx |= 0x00;
	else if (antenna == 2)
		tx |= 0x02;
	else
		tx |= 0x01;
	if (sc->rf_rev == RAL_RF_2525E || sc->rf_rev == RAL_RF_2526 || sc->rf_rev == RAL_RF_5222)
		tx |= 0x04;
	ural_bbp_write(sc, 2, tx);
	const uint16_t c5 = (uint16_t)((ural_read(sc, RAL_PHY_CSR5) & ~7) | (tx & 7));
	const uint16_t c6 = (uint16_t)((ural_read(sc, RAL_PHY_CSR6) & ~7) | (tx & 7));
	ural_write(sc, RAL_PHY_CSR5, c5);
	ural_write(sc, RAL_PHY_CSR6, c6);
}

// Uses the same antenna codes in register 14, but clears bit 0x04 for two radios and has no MAC
// registers to keep in step.
void
ural_set_rxantenna(struct ural_softc *sc, int antenna)
{
	uint8_t rx = ural_bbp_read(sc, 14) & ~0x03;
	if (antenna == 1)
		rx |= 0x00;
	else if (antenna == 2)
		rx |= 0x02;
	else
		rx |= 0x01;
	if (sc->rf_rev == RAL_RF_2525E || sc->rf_rev == RAL_RF_2526)
		rx &= ~0x04;
	ural_bbp_write(sc, 14, rx);
}

// Brings the chip up from scratch and also serves as the restart. The order matters: MAC defaults,
// radio awake, baseband answering, channel and antennas, address and keys, then pipes and buffers,
// and only at the end the receive filter.
int
ural_init(struct ifnet *ifp)
{
	struct ural_softc *sc = (struct ural_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	usb_status err = vendor_req(sc, UT_WRITE_VENDOR_DEVICE, RAL_VENDOR_REQUEST, 1, 0, 0,
	    nullptr);
	if (err != NORMAL_COMPLETION)
		printf("%s: could not set test mode: %s\n", xname(sc), usbd_errstr(err));
	ural_write(sc, RAL_PHY_CSR2, 0x00f0);
	// Releases the pipes and buffers of an earlier run, which would otherwise be overwritten
	// below.
	ural_stop(ifp, 0);

	int error = EIO;
	int ntries;
	for (const auto &p : ural_def_mac)
		ural_write(sc, p.reg, p.val);
	// Waits up to 100 polls, 1 ms apart, until all four bits of 0x01e0 are set.
	for (ntries = 0; ntries < 100; ntries++) {
		if ((ural_read(sc, RAL_MAC_CSR17) & 0x01e0) == 0x01e0)
			break;
		usbd_delay_ms(sc->sc_udev, 1);
	}
	if (ntries == 100) {
		printf("%s: timeout waiting for BBP/RF to wakeup\n", xname(sc));
		goto fail;
	}
	ural_write(sc, RAL_MAC_CSR1, 4);
	ural_write(sc, RAL_TXRX_CSR11, 0x015f);
	// ural_bbp_read returns 0 on a timeout, so a non-zero register 0 shows that the baseband
	// answers and can take its table.
	for (ntries = 0; ntries < 100; ntries++) {
		if (ural_bbp_read(sc, 0) != 0)
			break;
		usbd_delay_ms(sc->sc_udev, 1);
	}
	if (ntries == 100) {
		printf("%s: timeout waiting for BBP\n", xname(sc));
		goto fail;
	}
	for (const auto &p : ral_rf2500_def_bbp)
		ural_bbp_write(sc, p.reg, p.val);

	ural_set_chan(sc, ic->ic_curchan);
	ural_read_multi(sc, RAL_STA_CSR0, sc->sta, sizeof(sc->sta));
	ural_set_txantenna(sc, sc->tx_ant);
	ural_set_rxantenna(sc, sc->rx_ant);

	// Takes the address from the interface, so a change made there since attach reaches the chip.
	memcpy(ic->ic_myaddr, CLLADDR(ifp->if_sadl), IEEE80211_ADDR_LEN);
	ural_set_macaddr(sc, ic->ic_myaddr);

	for (int i = 0; i < IEEE80211_WEP_NKID; i++) {
		struct ieee80211_key *k = &ic->ic_crypto.cs_nw_keys[i];
		// Key slots are 16 bytes apart: key index 2 is written at RAL_SEC_CSR0 + 32.
		ural_write_multi(sc, (uint16_t)(RAL_SEC_CSR0 + k->wk_keyix * 16), k->wk_key, 16);
	}

	if ((sc->amrr_xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr) {
		printf("%s: could not allocate AMRR xfer\n", xname(sc));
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
	if ((error = ural_alloc_lists(sc)) != 0)
		goto fail;
	// A read is waiting before the filter below lets frames in.
	ural_rx_submit(sc);

	{
		uint16_t f;
		// Host AP mode leaves bit 0x0020 clear, and monitor mode sets the fewest drop bits. Bit
		// 0x0010 follows the same rule as in ural_update_promisc.
		if (ic->ic_opmode == IEEE80211_M_MONITOR)
			f = 0x0006;
		else if (ic->ic_opmode == IEEE80211_M_HOSTAP)
			f = 0x004e;
		else
			f = 0x006e;
		if (ic->ic_opmode != IEEE80211_M_MONITOR && !(ifp->if_flags & IFF_PROMISC))
			f |= 0x0010;
		ural_write(sc, RAL_TXRX_CSR2, f);
	}
	ifp->if_flags &= ~IFF_OACTIVE;
	ifp->if_flags |= IFF_RUNNING;
	// Monitor mode has no network to look for and goes straight to RUN; the others start by
	// scanning unless roaming is manual.
	if (ic->ic_opmode == IEEE80211_M_MONITOR)
		(void)(*ic->ic_newstate)(ic, IEEE80211_S_RUN, -1);
	else if (ic->ic_roaming != URAL_ROAMING_MANUAL)
		(void)(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, -1);
	return 0;
fail:
	ural_stop(ifp, 1);
	return error;
}

// Also the cleanup for a failed ural_init, so it must cope with a half-built state. The change to
// INIT is merely queued here, while the shutdown below happens at once.
void
ural_stop(struct ifnet *ifp, int)
{
	struct ural_softc *sc = (struct ural_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	sc->sc_tx_timer = 0;
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	// Turns the receiver off first, then sets and releases the low two bits of RAL_MAC_CSR1 before
	// the pipes are closed.
	ural_write(sc, RAL_TXRX_CSR2, 1);
	ural_write(sc, RAL_MAC_CSR1, 3);
	ural_write(sc, RAL_MAC_CSR1, 0);
	ural_close_pipes(sc);
	ural_free_lists(sc);
}

int
ural_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	for (const auto &d : ural_devs)
		if (uaa->vendor == d.vendor && uaa->product == d.product)
			return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// Finds the bulk endpoints, reads the EEPROM and registers the interface with net80211. The chip
// is not started until ural_init. An early return leaves sc_attached false, so detach has nothing
// to undo.
void
ural_attach(device_t, device_t self, void *aux)
{
	struct ural_softc *sc = (struct ural_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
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
			aprint_error_dev(self, "no endpoint descriptor for %d\n", i);
			return;
		}
		// Endpoints are chosen by type and direction rather than position; if several match, the
		// last one is kept.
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

	// The task and callouts must be initialised before ural_newstate can run, since it removes and
	// stops them unconditionally.
	usb_init_task(&sc->sc_task, ural_task, sc);
	callout_init(&sc->sc_scan_ch, 0);
	callout_init(&sc->sc_amrr_ch, 0);
	sc->amrr.amrr_min_success_threshold = 1;
	sc->amrr.amrr_max_success_threshold = 15;

	sc->asic_rev = ural_read(sc, RAL_MAC_CSR0);
	// Zeroed first, because ural_eeprom_read does not report failure and the fields below are
	// decoded regardless.
	uint8_t cfg[2] = {};
	ural_eeprom_read(sc, RAL_EEPROM_CONFIG0, cfg, 2);
	// Packed fields, low byte first. For example 0x2c56 gives rf_rev 5, hw_radio 1, led_mode 1,
	// rx_ant 1, tx_ant 1 and nb_ant 2.
	const uint16_t val = (uint16_t)(cfg[0] | cfg[1] << 8);
	sc->rf_rev = (uint8_t)((val >> 11) & 0x7);
	sc->hw_radio = (uint8_t)((val >> 10) & 0x1);
	sc->led_mode = (uint8_t)((val >> 6) & 0x7);
	sc->rx_ant = (uint8_t)((val >> 4) & 0x3);
	sc->tx_ant = (uint8_t)((val >> 2) & 0x3);
	sc->nb_ant = (uint8_t)(val & 0x3);
	ural_eeprom_read(sc, RAL_EEPROM_ADDRESS, ic->ic_myaddr, 6);
	uint8_t bbp_prom[32];
	ural_eeprom_read(sc, RAL_EEPROM_BBP_BASE, bbp_prom, sizeof(bbp_prom));
	// One byte for each 2.4 GHz channel, with channel 1 at index 0.
	ural_eeprom_read(sc, RAL_EEPROM_TXPOWER, sc->txpow, 14);
	aprint_normal_dev(self, "MAC/BBP RT2570 (rev 0x%02x), RF %s\n", sc->asic_rev,
	    ral_rf_name(sc->rf_rev));

	ifp->if_softc = sc;
	memcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_init = ural_init;
	ifp->if_ioctl = ural_ioctl;
	ifp->if_start = ural_start;
	ifp->if_watchdog = ural_watchdog;
	ifp->if_snd.ifq_maxlen = 256;

	ic->ic_ifp = ifp;
	ic->ic_phytype = URAL_PHYTYPE_OFDM;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = URAL_CAPS;
	ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
	ic->ic_sup_rates[IEEE80211_MODE_11G] = ieee80211_std_rateset_11g;
	// The array is indexed by channel number, so entry 0 is left alone; channel 1 is 2412 MHz and
	// channel 14 is 2484 MHz.
	for (u_int i = 1; i <= 14; i++) {
		ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
		ic->ic_channels[i].ic_flags = IEEE80211_CHAN_CCK | IEEE80211_CHAN_OFDM |
		    IEEE80211_CHAN_DYN | IEEE80211_CHAN_2GHZ;
	}
	if_attach(ifp);
	ieee80211_ifattach(ic);
	ic->ic_reset = ural_reset;
	// ieee80211_ifattach installs the default handler, so it is saved and replaced only after that
	// call. ural_task finishes each completed change through the saved one.
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = ural_newstate;
	ieee80211_media_init(ic, ural_media_change, ieee80211_media_status);

	// Type 127 is radiotap. The lengths and field masks below do not change, so they are filled in
	// once and the data paths set just the varying fields.
	bpf_attach(ifp, 127, sizeof(struct ieee80211_frame) + 64, &sc->sc_drvbpf);
	sc->sc_rxtap.it_len = (sizeof(sc->sc_rxtap));
	sc->sc_rxtap.it_present = (URAL_RX_RADIOTAP_PRESENT);
	sc->sc_txtap.it_len = (sizeof(sc->sc_txtap));
	sc->sc_txtap.it_present = (URAL_TX_RADIOTAP_PRESENT);

	ieee80211_announce(ic);
	sc->sc_attached = true;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
}

int
ural_detach(device_t self, int)
{
	struct ural_softc *sc = (struct ural_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!sc->sc_attached)
		return 0;
	int s = splsoftnet();
	ural_stop(ifp, 1);
	// Has to come after ural_stop, which queues a task for the change to INIT; left pending, it
	// would run on a detached interface.
	usb_rem_task(sc->sc_udev, &sc->sc_task);
	callout_stop(&sc->sc_scan_ch);
	callout_stop(&sc->sc_amrr_ch);
	ural_close_pipes(sc);
	bpf_detach(ifp);
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

int
ural_activate(device_t self, devact_t act)
{
	struct ural_softc *sc = (struct ural_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ec.ec_if);
	return 0;
}

} // namespace

// The autoconfiguration code allocates a zeroed softc of this size, and the null tests on pipes
// and transfers rely on that.
struct cfattach ural_ca = {
	"ural", {nullptr, nullptr}, sizeof(struct ural_softc), DEV_PRIV_SEPARATE,
	ural_match, ural_attach, ural_detach, ural_activate, nullptr, nullptr,
};
