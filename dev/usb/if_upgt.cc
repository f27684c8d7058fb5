// The PrismGT GW3887 adapter: the firmware downloaded at every attach
// once the root is mounted, then framed messages with the chip on two
// bulk pipes (commands, frames placed in the chip's memory pages,
// transmit-done reports, EEPROM data, received frames).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/kmem.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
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
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usbwlan.h"
#include "dev/usb/if_upgtvar.h"

namespace {

constexpr uint32_t UPGT_CAPS = 0x1c000;
constexpr uint16_t UPGT_CHAN_FLAGS = 0x4e0;
// Bit masks telling capture programs which fields the tap headers carry. They must change together
// with the fields filled in upgt_rx_frame and upgt_tx_task; the receive mask has one bit more, as
// that header also holds the signal.
constexpr uint32_t UPGT_RX_PRESENT = 0x100e, UPGT_TX_PRESENT = 0x000e;

// Matched by upgt_match, so that the driver claims the device, but turned away with a message in
// upgt_attach.
const struct usb_dev_entry upgt_devs_1[] = {{0x06b9, 0x0120}};
const struct usb_dev_entry upgt_devs_2[] = {
	{0x083a, 0x4521}, {0x06b9, 0x0121}, {0x050d, 0x7050}, {0x13b1, 0x000a},
	{0x13b1, 0x000c}, {0x0d8e, 0x3762}, {0x07aa, 0x0020}, {0x413c, 0x8102},
	{0x413c, 0x8104}, {0x2001, 0x3704}, {0x0bf8, 0x1009}, {0x04fc, 0x8110},
	{0x04fc, 0x8111}, {0x1260, 0xee22}, {0x1669, 0x1003}, {0x0471, 0x1230},
	{0x04dd, 0x9437}, {0x0707, 0xee13}, {0x0baf, 0x0118}, {0x0cde, 0x0006},
	{0x0cde, 0x0008}, {0x0cde, 0x0010}, {0x0cde, 0x0011}, {0x0cde, 0x0015},
};
static_assert(sizeof(upgt_devs_2) / sizeof(upgt_devs_2[0]) == 24);

// Eight rate codes for each mode. upgt_init copies one set to sc_cur_rateset, and upgt_tx_task
// puts it in the header of each frame that is not a management frame.
const uint8_t upgt_def_11b[8] = {0x13, 0x13, 0x12, 0x11, 0x11, 0x10, 0x10, 0x10};
const uint8_t upgt_def_11g[8] = {0x0b, 0x0a, 0x09, 0x08, 0x07, 0x06, 0x04, 0x01};

void	upgt_start(struct ifnet *);
void	upgt_stop(struct upgt_softc *);
void	upgt_rx_cb(struct usb_xfer *, void *, usb_status);
void	upgt_idle_timer(struct upgt_softc *);

const char *
xname(struct upgt_softc *sc)
{
	return device_xname(sc->sc_dev);
}

// A sleeping lock around cmd_data, the one buffer in which commands are built. It needs a thread
// context and is not recursive. The loop tests the flag again after each wakeup, because wakeup
// rouses every sleeper and just one of them can have the lock.
void
upgt_lock(struct upgt_softc *sc)
{
	int s = splsoftnet();
	while (sc->sc_cmd_busy)
		(void)tsleep(&sc->sc_cmd_busy, 0, "upgtlk", 0);
	sc->sc_cmd_busy = true;
	splx(s);
}

void
upgt_unlock(struct upgt_softc *sc)
{
	sc->sc_cmd_busy = false;
	wakeup(&sc->sc_cmd_busy);
}

// Sends or receives synchronously: the caller sleeps until the transfer is done or 1000 ms have
// passed. XFER_NO_COPY is right because data->buf is the buffer allocated with the transfer
// itself. size is passed on by address, so callers set it anew before each call.
int
upgt_bulk_xmit(struct upgt_softc *sc, struct upgt_data *data, struct usb_pipe *pipe,
    uint32_t *size, uint16_t flags)
{
	const usb_status err = usbd_bulk_transfer(data->xfer, pipe, flags | XFER_NO_COPY, 1000,
	    data->buf, size, "upgtxmit");
	if (err != NORMAL_COMPLETION) {
		printf("%s: %s: error %s\n", xname(sc), "upgt_bulk_xmit", usbd_errstr(err));
		return EIO;
	}
	return 0;
}

// The 20-byte start of a command to the chip; body bytes follow.
void
upgt_cmd_header(struct upgt_softc *sc, uint8_t *buf, uint8_t flags, uint16_t len,
    uint16_t type)
{
	// len counts the bytes after this 20-byte header: the 52-byte filter command passes 0x20 (32),
	// the 132-byte channel command 0x70 (112).
	struct upgt_lmac_hdr *h = (struct upgt_lmac_hdr *)buf;
	h->mem.addr = sc->sc_memory.frame_start + UPGT_MEMSIZE_FRAME_HEAD;
	h->h1.flags = flags;
	h->h1.type = UPGT_H1_TYPE_CTRL;
	h->h1.len = len;
	h->h2.reqid = sc->sc_memory.frame_start;
	h->h2.type = type;
	h->h2.flags = 0;
}

// Call this once the body is complete, since the checksum covers it. The sum starts at byte 8,
// past the address and the checksum field itself. total includes the header.
int
upgt_send_cmd(struct upgt_softc *sc, uint32_t total)
{
	uint8_t *buf = sc->cmd_data.buf;
	((struct upgt_lmac_hdr *)buf)->mem.chksum = upgt_chksum_le(buf + 8, total - 8);
	return upgt_bulk_xmit(sc, &sc->cmd_data, sc->sc_tx_pipeh, &total, XFER_FORCE_SHORT);
}

// Stores the low byte first at any alignment, whatever the byte order of the host; put32 does the
// same for four bytes, so 0x00020000 becomes 00 00 02 00.
void
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

void
put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

// Tells the chip which frames to pass for the given 802.11 state. For INIT the type is the one
// field filled in and the rest stays zero. For SCAN and RUN the station's own address goes to byte
// 22 and the BSSID to byte 28.
int
upgt_set_macfilter(struct upgt_softc *sc, int state)
{
	struct ieee80211com *ic = &sc->sc_ic;
	uint8_t *b = sc->cmd_data.buf;
	memset(b, 0, 52);
	upgt_cmd_header(sc, b, UPGT_H1_FLAGS_TX_NO_CALLBACK, 0x20, UPGT_H2_TYPE_MACFILTER);
	switch (state) {
	case IEEE80211_S_INIT:
		put16(b + 20, UPGT_FILTER_TYPE_RESET);
		break;
	case IEEE80211_S_SCAN:
	case IEEE80211_S_RUN:
		put16(b + 20, state == IEEE80211_S_SCAN ? UPGT_FILTER_TYPE_SCAN :
		    UPGT_FILTER_TYPE_RUN);
		memcpy(b + 22, ic->ic_myaddr, 6);
		// While scanning, no BSS has been chosen yet, so the broadcast address stands in for the
		// BSSID.
		if (state == IEEE80211_S_SCAN)
			memset(b + 28, 0xff, 6);
		else
			memcpy(b + 28, ic->ic_bss->ni_bssid, 6);
		put16(b + 34, 2);
		// Tells the chip where in its own memory received frames go; upgt_mem_init must have set
		// rx_start before this.
		put32(b + 36, sc->sc_memory.rx_start);
		put16(b + 40, 0x0ca8);
		put16(b + 42, sc->sc_info->hwrx);
		put16(b + 46, 0xffff);
		break;
	default:
		printf("%s: MAC filter does not know that state\n", xname(sc));
		break;
	}
	if (upgt_send_cmd(sc, 52) != 0) {
		printf("%s: could not transmit macfilter CMD data URB\n", xname(sc));
		return EIO;
	}
	return 0;
}

// Builds the tuning command from the calibration tables that were read out of the EEPROM. chan is
// a channel number used directly as the index, so 0 and anything from UPGT_CHANNELS up are refused
// before a table is touched.
int
upgt_set_channel(struct upgt_softc *sc, unsigned chan)
{
	if (chan == 0 || chan >= UPGT_CHANNELS)
		return EINVAL;
	const struct upgt_eeprom_info *info = sc->sc_info;
	uint8_t *b = sc->cmd_data.buf;
	memset(b, 0, 132);
	upgt_cmd_header(sc, b, UPGT_H1_FLAGS_TX_NO_CALLBACK, 0x70, UPGT_H2_TYPE_CHANNEL);
	put16(b + 20, 1);
	memcpy(b + 44, info->freq6[chan], 10);
	b[54] = info->freq4_settings;
	b[55] = 0x48;
	// The same four bytes of freq3, from its third byte on, go in twice: here and after the
	// 64-byte block, at 124. Bytes 128 to 131 stay zero.
	memcpy(b + 56, info->freq3[chan] + 2, 4);
	memcpy(b + 60, info->freq4[chan], 64);
	memcpy(b + 124, info->freq3[chan] + 2, 4);
	if (upgt_send_cmd(sc, 132) != 0) {
		printf("%s: could not transmit channel CMD data URB\n", xname(sc));
		return EIO;
	}
	return 0;
}

// Runs a tenth of a second after a blink and allows the next one.
void
upgt_set_led_blink(void *arg)
{
	struct upgt_softc *sc = (struct upgt_softc *)arg;
	sc->sc_led_blink = false;
}

// Uses cmd_data, so the caller must hold upgt_lock. An unknown action sends nothing.
void
upgt_set_led(struct upgt_softc *sc, int action)
{
	struct ieee80211com *ic = &sc->sc_ic;
	uint16_t fixed = 0, temp = 0, dur = 0;
	switch (action) {
	case UPGT_LED_OFF:
		fixed = 0; temp = 2; dur = 0;
		break;
	case UPGT_LED_ON:
		fixed = 0; temp = 3; dur = 0;
		break;
	case UPGT_LED_BLINK:
		// At most one blink command per tenth of a second, and just while associated: ten batches
		// of frames within 50 ms cost one command, not ten.
		if (ic->ic_state != IEEE80211_S_RUN || sc->sc_led_blink)
			return;
		fixed = 2; temp = 3; dur = 100;
		sc->sc_led_blink = true;
		callout_reset(&sc->led_to, hz / 10, upgt_set_led_blink, sc);
		break;
	default:
		return;
	}
	uint8_t *b = sc->cmd_data.buf;
	memset(b, 0, 28);
	upgt_cmd_header(sc, b, UPGT_H1_FLAGS_TX_NO_CALLBACK, 8, UPGT_H2_TYPE_LED);
	put16(b + 20, 3);
	put16(b + 22, fixed);
	put16(b + 24, temp);
	put16(b + 26, dur);
	if (upgt_send_cmd(sc, 28) != 0)
		printf("%s: could not transmit led CMD URB\n", xname(sc));
}

void
upgt_get_stats(struct upgt_softc *sc)
{
	uint8_t *b = sc->cmd_data.buf;
	memset(b, 0, 96);
	upgt_cmd_header(sc, b, 0, 0x4c, UPGT_H2_TYPE_STATS);
	if (upgt_send_cmd(sc, 96) != 0)
		printf("%s: could not transmit statistics CMD data URB\n", xname(sc));
}

// Ends the stay on one channel. The state is tested again because the callout may fire just as the
// scan is being left.
void
upgt_next_scan(void *arg)
{
	struct upgt_softc *sc = (struct upgt_softc *)arg;
	int s = splnet();
	if (sc->sc_ic.ic_state == IEEE80211_S_SCAN)
		ieee80211_next_scan(&sc->sc_ic);
	splx(s);
}

void
upgt_newstate_task(void *arg)
{
	struct upgt_softc *sc = (struct upgt_softc *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	upgt_lock(sc);
	switch (sc->sc_state) {
	case IEEE80211_S_INIT:
		(void)upgt_set_macfilter(sc, IEEE80211_S_INIT);
		upgt_set_led(sc, UPGT_LED_OFF);
		break;
	case IEEE80211_S_SCAN:
		(void)upgt_set_channel(sc, ieee80211_chan2ieee(ic, ic->ic_curchan));
		(void)upgt_set_macfilter(sc, IEEE80211_S_SCAN);
		// Stays 200 ms on the channel before upgt_next_scan moves on; upgt_newstate stops this
		// callout when another state is asked for.
		callout_reset(&sc->scan_to, hz / 5, upgt_next_scan, sc);
		break;
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		(void)upgt_set_channel(sc, ieee80211_chan2ieee(ic, ic->ic_curchan));
		break;
	case IEEE80211_S_RUN: {
		struct ieee80211_node *ni = ic->ic_bss;
		(void)upgt_set_channel(sc, ieee80211_chan2ieee(ic, ic->ic_curchan));
		// An index into the rate set, not a rate: with 12 rates it becomes 11, the last. An empty
		// set gives 0 instead of -1.
		ni->ni_txrate = ni->ni_rates.rs_nrates > 0 ? ni->ni_rates.rs_nrates - 1 : 0;
		if (ic->ic_opmode != IEEE80211_M_MONITOR) {
			(void)upgt_set_macfilter(sc, IEEE80211_S_RUN);
			upgt_set_led(sc, UPGT_LED_ON);
		}
		break;
	}
	default:
		break;
	}
	// The lock is dropped before calling into the 802.11 layer, which may start output of its own.
	upgt_unlock(sc);
	(void)(*sc->sc_newstate)(ic, sc->sc_state, sc->sc_arg);
}

// Installed as ic_newstate. Commands to the chip sleep, so the change is merely noted here and
// carried out by upgt_newstate_task; ic_state keeps its old value until then. There is one slot
// for the request: if SCAN and then AUTH arrive before the task runs, just AUTH is carried out.
int
upgt_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct upgt_softc *sc = (struct upgt_softc *)ic->ic_ifp->if_softc;
	usb_rem_task(sc->sc_udev, &sc->sc_task_newstate);
	callout_stop(&sc->scan_to);
	sc->sc_state = nstate;
	sc->sc_arg = arg;
	usb_add_task(sc->sc_udev, &sc->sc_task_newstate, USB_TASKQ_DRIVER);
	return 0;
}

void
upgt_newassoc(struct ieee80211_node *ni, int)
{
	ni->ni_txrate = 0;
}

// Gives out the first unused page of the chip's memory. The host alone keeps this account, and the
// chip is told the address with the frame. On ENOMEM *addr is left unset.
int
upgt_mem_alloc(struct upgt_softc *sc, uint32_t *addr)
{
	for (int i = 0; i < sc->sc_memory.pages; i++)
		if (!sc->sc_memory.page[i].used) {
			sc->sc_memory.page[i].used = true;
			*addr = sc->sc_memory.page[i].addr;
			return 0;
		}
	return ENOMEM;
}

// False means that the address is no known page or is already free, so a second release of the
// same page changes nothing.
bool
upgt_mem_free(struct upgt_softc *sc, uint32_t addr)
{
	for (int i = 0; i < sc->sc_memory.pages; i++)
		if (sc->sc_memory.page[i].addr == addr && sc->sc_memory.page[i].used) {
			sc->sc_memory.page[i].used = false;
			return true;
		}
	return false;
}

// Moves waiting frames into free transmit records, gives each a page and leaves the transfer to
// upgt_tx_task, since it sleeps. Output is taken in batches: after one is queued IFF_OACTIVE stays
// set until tx_queued is back at 0.
void
upgt_start(struct ifnet *ifp)
{
	struct upgt_softc *sc = (struct upgt_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	bool queued = false;
	for (int i = 0; i < UPGT_TX_COUNT; i++) {
		struct upgt_data *d = &sc->tx_data[i];
		// A record passes through three stages: m and addr set while waiting for the task, addr
		// alone while the chip has the frame, neither when free. Testing m alone would reuse a
		// record whose page is still in use.
		if (d->m != nullptr || d->addr != 0)
			continue;
		struct ieee80211_node *ni;
		struct mbuf *m;
		// Management frames go first and in any state, as they are what leads to RUN. Data frames
		// wait until RUN is reached.
		if (ic->ic_mgtq.ifq_head != nullptr) {
			m = IF_DEQUEUE(&ic->ic_mgtq);
			// The 802.11 layer hands over the node in the rcvif field of management frames. It is
			// cleared because the pointer is not an interface.
			ni = (struct ieee80211_node *)(void *)m->m_pkthdr.rcvif;
			m->m_pkthdr.rcvif = nullptr;
		} else {
			if (ic->ic_state != IEEE80211_S_RUN || ifp->if_snd.ifq_head == nullptr)
				break;
			if ((m = usbwlan_dequeue(ic, &ni, true)) == nullptr)
				break;
		}
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m);
		uint32_t addr;
		// The frame has already left its queue, so it is dropped here together with the node
		// reference that came with it.
		if (upgt_mem_alloc(sc, &addr) != 0) {
			printf("%s: no free prism memory\n", xname(sc));
			m_freem(m);
			ieee80211_free_node(ni);
			ifp->if_oerrors++;
			break;
		}
		d->ni = ni;
		d->m = m;
		d->addr = addr;
		sc->tx_queued++;
		queued = true;
	}
	if (queued) {
		ifp->if_timer = 5;
		ifp->if_flags |= IFF_OACTIVE;
		usb_rem_task(sc->sc_udev, &sc->sc_task_tx);
		usb_add_task(sc->sc_udev, &sc->sc_task_tx, USB_TASKQ_DRIVER);
	}
}

// Hands the frames the records hold to the chip. A record keeps its page
// until the chip reports the frame sent; its frame is gone once sent.
// A frame the chip never saw gets no transmit-done report, so its page
// and its place in the count go now; the other records go on, or the
// frames they hold would wait for a report that never comes and output
// would stay blocked.
void
upgt_tx_abandon(struct upgt_softc *sc, struct upgt_data *d)
{
	int s = splnet();
	(void)upgt_mem_free(sc, d->addr);
	d->addr = 0;
	if (sc->tx_queued > 0)
		sc->tx_queued--;
	splx(s);
}

// Works through the records that upgt_start filled. Each frame is copied behind a header into the
// record's own buffer, so upgt_lock is needed just for the LED and statistics commands, which
// share cmd_data.
void
upgt_tx_task(void *arg)
{
	struct upgt_softc *sc = (struct upgt_softc *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	upgt_lock(sc);
	upgt_set_led(sc, UPGT_LED_BLINK);
	upgt_unlock(sc);
	for (int i = 0; i < UPGT_TX_COUNT; i++) {
		struct upgt_data *d = &sc->tx_data[i];
		int s = splnet();
		struct mbuf *m = d->m;
		struct ieee80211_node *ni = d->ni;
		if (m == nullptr) {
			splx(s);
			continue;
		}
		// Taking m and ni at splnet makes the task their sole owner. d->addr stays set, which
		// keeps the record busy and lets upgt_tx_done find it.
		d->m = nullptr;
		d->ni = nullptr;
		splx(s);
		struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
		if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
			if (ieee80211_crypto_encap(ic, ni, m) == nullptr) {
				m_freem(m);
				ieee80211_free_node(ni);
				ifp->if_oerrors++;
				upgt_tx_abandon(sc, d);
				continue;
			}
			// Encryption may put a header in front of the data, so the old pointer is stale. The
			// length below is likewise read after this point.
			wh = mtod(m, struct ieee80211_frame *);
		}
		const int len = m->m_pkthdr.len;
		// The 3 is the most padding that the alignment to 4 bytes below can add, so the padded
		// frame is certain to fit in the buffer.
		if (UPGT_TX_HDRLEN + len + 3 > UPGT_BUFSZ) {
			m_freem(m);
			ieee80211_free_node(ni);
			ifp->if_oerrors++;
			upgt_tx_abandon(sc, d);
			continue;
		}
		uint8_t *b = d->buf;
		memset(b, 0, UPGT_TX_HDRLEN);
		struct upgt_lmac_hdr *h = (struct upgt_lmac_hdr *)b;
		h->mem.addr = d->addr + UPGT_MEMSIZE_FRAME_HEAD;
		h->h1.flags = UPGT_H1_FLAGS_TX_DATA;
		h->h1.type = UPGT_H1_TYPE_TX_DATA;
		h->h1.len = (uint16_t)len;
		// The page address doubles as the request number. The chip returns it in its transmit-done
		// report, where upgt_tx_done matches it against d->addr.
		h->h2.reqid = d->addr;
		h->h2.type = 1;
		h->h2.flags = 0x0707;
		if ((wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK) == IEEE80211_FC0_TYPE_MGT)
			memset(b + 20, 0x10, 8);
		else
			memcpy(b + 20, sc->sc_cur_rateset, 8);
		put32(b + 48, 4);
		b[64] = 2;
		if (sc->sc_drvbpf != nullptr) {
			sc->sc_txtap.wt_flags = 0;
			sc->sc_txtap.wt_rate = 0;
			sc->sc_txtap.wt_chan_freq = ic->ic_curchan->ic_freq;
			sc->sc_txtap.wt_chan_flags = ic->ic_curchan->ic_flags;
			bpf_mtap2(sc->sc_drvbpf, &sc->sc_txtap, sizeof(sc->sc_txtap), m);
		}
		m_copydata(m, 0, len, b + UPGT_TX_HDRLEN);
		uint32_t total = (uint32_t)(UPGT_TX_HDRLEN + len);
		// The transfer is filled up to a multiple of 4: 101 bytes become 104, 100 stay as they
		// are. h1.len keeps the unpadded length, and the checksum below covers the padding, so it
		// has to come later.
		while (total % 4 != 0)
			b[total++] = 0;
		h->mem.chksum = upgt_chksum_le(b + 8, total - 8);
		// The buffer holds a full copy, so the mbuf and the node reference can go before the
		// transfer. If the transfer fails, just the page and the count are left to give back.
		m_freem(m);
		ieee80211_free_node(ni);
		if (upgt_bulk_xmit(sc, d, sc->sc_tx_pipeh, &total, XFER_FORCE_SHORT) != 0) {
			printf("%s: could not transmit TX data URB\n", xname(sc));
			ifp->if_oerrors++;
			upgt_tx_abandon(sc, d);
		}
	}
	int s = splnet();
	// If each frame of the batch was abandoned, no report will arrive to clear IFF_OACTIVE, so
	// output is reopened here.
	if (sc->tx_queued == 0 && (ifp->if_flags & IFF_OACTIVE)) {
		upgt_idle_timer(sc);
		ifp->if_flags &= ~IFF_OACTIVE;
		upgt_start(ifp);
	}
	splx(s);
	upgt_lock(sc);
	upgt_get_stats(sc);
	upgt_unlock(sc);
}

// With no frame queued the timer stops, unless the 802.11 layer waits
// on it for a management exchange: stopping it then would leave a lost
// answer unnoticed for good.
void
upgt_idle_timer(struct upgt_softc *sc)
{
	sc->sc_ec.ec_if.if_timer = sc->sc_ic.ic_mgt_timer != 0 ? 1 : 0;
}

// Queues the one receive transfer. Its buffer is used again each time, so upgt_rx_cb must be done
// with the data before calling this. There is no timeout, as the chip may have nothing to say for
// as long as it likes.
void
upgt_rx_submit(struct upgt_softc *sc)
{
	struct upgt_data *d = &sc->rx_data;
	usbd_setup_xfer(d->xfer, sc->sc_rx_pipeh, d, d->buf, UPGT_BUFSZ,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, upgt_rx_cb);
	(void)usbd_transfer(d->xfer);
}

// Handles the chip's report that a frame was sent: gives back the page and the record. A report
// for a record already abandoned finds no match and is ignored.
void
upgt_tx_done(struct upgt_softc *sc, uint32_t reqid)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	int s = splnet();
	for (int i = 0; i < UPGT_TX_COUNT; i++) {
		struct upgt_data *d = &sc->tx_data[i];
		// Free records have addr 0, so a report with number 0 would otherwise match one of them
		// and upset the count.
		if (d->addr != reqid || reqid == 0)
			continue;
		if (!upgt_mem_free(sc, d->addr))
			printf("%s: could not free memory address 0x%08x\n", xname(sc), d->addr);
		d->addr = 0;
		if (sc->tx_queued > 0)
			sc->tx_queued--;
		ifp->if_opackets++;
		break;
	}
	// Output resumes when the whole batch is done, not at the first free record.
	if (sc->tx_queued == 0) {
		upgt_idle_timer(sc);
		ifp->if_flags &= ~IFF_OACTIVE;
		upgt_start(ifp);
	}
	splx(s);
}

// Turns a received message into an mbuf for the 802.11 layer. The frame starts at byte 24; the
// rate code is in byte 11 and the signal in byte 12. m_devget copies the data, so the receive
// buffer is free again on return.
void
upgt_rx_frame(struct upgt_softc *sc, const uint8_t *buf, int len)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// The length is the chip's word: a frame it puts past what came is
	// dropped.
	const int flen = upgt_rx_frame_len(buf, len);
	if (flen < 0) {
		ifp->if_ierrors++;
		return;
	}
	struct mbuf *m = m_devget((char *)(uintptr_t)(buf + 24), flen, 0, ifp, nullptr);
	if (m == nullptr) {
		ifp->if_ierrors++;
		return;
	}
	int s = splnet();
	if (sc->sc_drvbpf != nullptr) {
		sc->sc_rxtap.wr_flags = 0x10;	// the check sequence is in the frame
		sc->sc_rxtap.wr_rate = upgt_rx_rate(buf[11], ic->ic_curmode == IEEE80211_MODE_11B);
		sc->sc_rxtap.wr_chan_freq = ic->ic_curchan->ic_freq;
		sc->sc_rxtap.wr_chan_flags = ic->ic_curchan->ic_flags;
		sc->sc_rxtap.wr_antsignal = (int8_t)buf[12];
		bpf_mtap2(sc->sc_drvbpf, &sc->sc_rxtap, sizeof(sc->sc_rxtap), m);
	}
	// Cuts off the 4-byte check sequence, which the capture above still gets to see, as its flags
	// say.
	m_adj(m, -4);
	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, mtod(m, const struct ieee80211_frame *));
	ieee80211_input(ic, m, ni, buf[12], 0);
	// Drops the reference that ieee80211_find_rxnode took; it had to last through the input call.
	ieee80211_free_node(ni);
	splx(s);
}

// Sorts incoming messages by type and submits the buffer again, except when the transfer was
// cancelled because the pipe is closing. Messages from the chip carry 4 bytes less in front than
// those sent to it: the type is at byte 5, the request number at 8 and the second type at 12.
void
upgt_rx_cb(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct upgt_data *d = (struct upgt_data *)priv;
	struct upgt_softc *sc = d->sc;
	if (status == NOT_STARTED || status == CANCELLED)
		return;
	if (status != NORMAL_COMPLETION) {
		// The asynchronous form is needed because a completion callback must not sleep.
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->sc_rx_pipeh);
		upgt_rx_submit(sc);
		return;
	}
	uint32_t len;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	const uint8_t *b = d->buf;
	if (len >= sizeof(struct upgt_rx_hdr)) {
		const uint8_t type = b[5];
		const uint16_t h2type = (uint16_t)(b[12] | b[13] << 8);
		if (type == UPGT_H1_TYPE_CTRL && h2type == UPGT_H2_TYPE_EEPROM && len >= 20) {
			const uint16_t off = (uint16_t)(b[16] | b[17] << 8);
			uint16_t n = (uint16_t)(b[18] | b[19] << 8);
			// Data past the image or the transfer is cut there.
			if (off < UPGT_EEPROM_SIZE) {
				// The test of off above keeps this subtraction positive. If 16 bytes of the image
				// are left and the chip announces 100, 16 are copied; the next test does the same
				// for the bytes that really arrived.
				if (n > UPGT_EEPROM_SIZE - off)
					n = (uint16_t)(UPGT_EEPROM_SIZE - off);
				if (n > len - 20)
					n = (uint16_t)(len - 20);
				memcpy(sc->sc_eeprom + off, b + 20, n);
			}
			// Cleared before the wakeup, so that upgt_eeprom_read skips its sleep if the answer
			// comes before it has gone to sleep.
			sc->sc_eeprom_wait = false;
			wakeup(sc->sc_eeprom);
		} else if (type == UPGT_H1_TYPE_CTRL && h2type == UPGT_H2_TYPE_TX_DONE) {
			// The number is put together low byte first: 00 02 02 00 gives 0x00020200. The top
			// byte is shifted as unsigned, since shifting it as an int could reach the sign bit.
			upgt_tx_done(sc, (uint32_t)(b[8] | b[9] << 8 | b[10] << 16) |
			    (uint32_t)b[11] << 24);
		} else if (type == UPGT_H1_TYPE_RX_DATA || type == UPGT_H1_TYPE_RX_DATA_MGMT) {
			upgt_rx_frame(sc, b, (int)len);
		}
	}
	upgt_rx_submit(sc);
}

// Starts the interface, stopping it first if it runs. The station address and the rate codes are
// set before the state change is requested. Monitor mode has no BSS to look for and goes straight
// to RUN; the others begin with SCAN. On return the change is queued, not yet done.
int
upgt_init(struct ifnet *ifp)
{
	struct upgt_softc *sc = (struct upgt_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	if (ifp->if_flags & IFF_RUNNING)
		upgt_stop(sc);
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	memcpy(ic->ic_myaddr, CLLADDR(ifp->if_sadl), IEEE80211_ADDR_LEN);
	// A fixed rate of -1 means that none is set, so the mode's default set is used. Otherwise its
	// code fills all eight places, leaving the chip no other rate to fall back to.
	if (ic->ic_fixed_rate == -1) {
		memcpy(sc->sc_cur_rateset, ic->ic_curmode == IEEE80211_MODE_11B ? upgt_def_11b :
		    upgt_def_11g, 8);
	} else {
		memset(sc->sc_cur_rateset, upgt_rate_code(ic->ic_fixed_rate), 8);
	}
	(void)(*ic->ic_newstate)(ic, ic->ic_opmode == IEEE80211_M_MONITOR ? IEEE80211_S_RUN :
	    IEEE80211_S_SCAN, -1);
	return 0;
}

// The flags are cleared first, so upgt_start accepts no more frames while the change to INIT waits
// for the task.
void
upgt_stop(struct upgt_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	(void)(*sc->sc_ic.ic_newstate)(&sc->sc_ic, IEEE80211_S_INIT, -1);
}

void
upgt_watchdog(struct ifnet *ifp)
{
	struct upgt_softc *sc = (struct upgt_softc *)ifp->if_softc;
	if (sc->sc_ic.ic_state == IEEE80211_S_INIT)
		return;
	// The timer also runs for the 802.11 layer's own waits: only a frame
	// still queued has timed out.
	if (sc->tx_queued > 0)
		printf("%s: watchdog timeout\n", xname(sc));
	ieee80211_watchdog(&sc->sc_ic);
}

int
upgt_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct upgt_softc *sc = (struct upgt_softc *)ifp->if_softc;
	int s = splnet();
	int error;
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// IFF_UP is what the user wants, IFF_RUNNING what the driver has done; something happens
		// just where the two differ.
		if ((ifp->if_flags & IFF_UP) && !(ifp->if_flags & IFF_RUNNING))
			error = upgt_init(ifp);
		else if (!(ifp->if_flags & IFF_UP) && (ifp->if_flags & IFF_RUNNING))
			upgt_stop(sc);
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = ether_ioctl(ifp, cmd, data);
		// The chip is given no multicast list, so a changed list calls for no action.
		if (error == ENETRESET)
			error = 0;
		break;
	default:
		error = ieee80211_ioctl(&sc->sc_ic, cmd, data);
		// The 802.11 layer changed a setting that takes a restart to apply. If the interface is
		// down, the next upgt_init picks it up.
		if (error == ENETRESET) {
			if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
				upgt_init(ifp);
			error = 0;
		}
		break;
	}
	splx(s);
	return error;
}

int
upgt_media_change(struct ifnet *ifp)
{
	const int error = ieee80211_media_change(ifp);
	if (error != ENETRESET)
		return error;
	// A tenth of a second passes before the restart. The tick count is rounded up, 7 for hz 64, so
	// it can't become 0, which tsleep would take as no timeout at all.
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING)) {
		(void)tsleep(&ifp->if_timer, 0, "upgtmc", (hz + 9) / 10);
		upgt_init(ifp);
	}
	return 0;
}

// Downloads the image in a fixed order: start command, 16-byte header, blocks, check value with
// the go command, then a wait for the answer. It reads the answer with rx_data directly, so it
// must run before upgt_rx_submit puts that transfer to use.
int
upgt_fw_load(struct upgt_softc *sc)
{
	struct upgt_data *d = &sc->cmd_data;
	uint32_t n = 2;
	d->buf[0] = 0x3c;
	d->buf[1] = 0x0d;
	if (upgt_bulk_xmit(sc, d, sc->sc_tx_pipeh, &n, 0) != 0) {
		aprint_error_dev(sc->sc_dev, "could not send start_firmware_load command\n");
		return EIO;
	}
	uint8_t *x2 = d->buf;
	memcpy(x2, "x2  ", 4);
	put32(x2 + 4, 0x00020000);
	put32(x2 + 8, (uint32_t)sc->sc_fw_size);
	// The check value covers the 8 bytes just written, 4 to 11, and not the "x2" mark in front of
	// them.
	put32(x2 + 12, ~upgt_crc32(x2 + 4, 8));
	n = 16;
	if (upgt_bulk_xmit(sc, d, sc->sc_tx_pipeh, &n, 0) != 0) {
		aprint_error_dev(sc->sc_dev, "could not send firmware X2 header\n");
		return EIO;
	}
	for (size_t off = 0; off < sc->sc_fw_size;) {
		size_t used;
		// n is the number of bytes put in the buffer, used the number taken from the image. The
		// offset moves on by used, as the two need not be equal.
		n = (uint32_t)upgt_fw_block(sc->sc_fw + off, sc->sc_fw_size - off, d->buf, &used);
		if (upgt_bulk_xmit(sc, d, sc->sc_tx_pipeh, &n, XFER_FORCE_SHORT) != 0) {
			aprint_error_dev(sc->sc_dev, "error while downloading firmware block\n");
			return EIO;
		}
		off += used;
	}
	// Taken over the image as it was loaded from the file, not over the blocks as sent.
	put32(d->buf, ~upgt_crc32(sc->sc_fw, sc->sc_fw_size));
	d->buf[4] = 'g';
	d->buf[5] = '\r';
	n = 6;
	if (upgt_bulk_xmit(sc, d, sc->sc_tx_pipeh, &n, 0) != 0) {
		aprint_error_dev(sc->sc_dev, "could not send load_firmware command\n");
		return EIO;
	}
	for (int i = 0; i < 10; i++) {
		n = UPGT_FW_BLOCK;
		// Wiped before each read so that an "OK" left in the buffer cannot pass for a new answer.
		memset(sc->rx_data.buf, 0, 2);
		if (usbd_bulk_transfer(sc->rx_data.xfer, sc->sc_rx_pipeh, XFER_SHORT_OK | XFER_NO_COPY,
		    1000, sc->rx_data.buf, &n, "upgtfw") != NORMAL_COMPLETION) {
			aprint_error_dev(sc->sc_dev, "could not read firmware response\n");
			return EIO;
		}
		if (n >= 2 && memcmp(sc->rx_data.buf, "OK", 2) == 0)
			return 0;
	}
	aprint_error_dev(sc->sc_dev, "firmware load failed\n");
	return EIO;
}

// Fetches the EEPROM image block by block. Each request names an offset and a length; the data
// comes in through upgt_rx_cb, which copies it to sc_eeprom. Receiving must therefore already be
// under way, and the page map must be set for the command header.
int
upgt_eeprom_read(struct upgt_softc *sc)
{
	for (int off = 0; off < UPGT_EEPROM_SIZE; off += UPGT_EEPROM_BLOCK) {
		const int n = UPGT_EEPROM_SIZE - off < UPGT_EEPROM_BLOCK ? UPGT_EEPROM_SIZE - off :
		    UPGT_EEPROM_BLOCK;
		uint8_t *b = sc->cmd_data.buf;
		memset(b, 0, 24 + n);
		upgt_cmd_header(sc, b, 0, (uint16_t)(n + 4), UPGT_H2_TYPE_EEPROM);
		put16(b + 20, (uint16_t)off);
		put16(b + 22, (uint16_t)n);
		int s = splsoftnet();
		// Set before the request goes out, because sending sleeps and the answer may arrive
		// meanwhile. Were it set afterwards, that wakeup would be missed and the sleep below would
		// run into its timeout.
		sc->sc_eeprom_wait = true;
		if (upgt_send_cmd(sc, (uint32_t)(24 + n)) != 0) {
			splx(s);
			aprint_error_dev(sc->sc_dev, "could not transmit EEPROM data URB\n");
			return EIO;
		}
		int error = 0;
		if (sc->sc_eeprom_wait)
			error = tsleep(sc->sc_eeprom, 0, "eeprom_request", 1000);
		splx(s);
		if (error == EWOULDBLOCK) {
			aprint_error_dev(sc->sc_dev, "timeout while waiting for EEPROM data\n");
			return EIO;
		}
	}
	return 0;
}

// The second half of attach, put off until the root file system is there to read the firmware
// from. It loads and starts the firmware, reads the EEPROM and registers the 802.11 interface. On
// failure the pipes and buffers stay as they are, and upgt_detach frees them.
void
upgt_attach_hook(device_t self)
{
	struct upgt_softc *sc = (struct upgt_softc *)device_private(self);
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	const char *name = "upgt-gw3887";
	if (sc->sc_fw == nullptr) {
		firmware_handle_t fh;
		int error = firmware_open("upgt", name, &fh);
		if (error == ENOENT) {
			aprint_error_dev(self, "firmware file %s is not installed\n", name);
			aprint_error_dev(self, "(it is not included in the default distribution)\n");
			aprint_error_dev(self, "see upgt(4) man page for details about firmware "
			    "installation\n");
			goto fail;
		}
		if (error == 0) {
			sc->sc_fw_size = (size_t)firmware_get_size(fh);
			sc->sc_fw = (uint8_t *)firmware_malloc(sc->sc_fw_size);
			error = sc->sc_fw == nullptr ? ENOMEM :
			    firmware_read(fh, 0, sc->sc_fw, sc->sc_fw_size);
			firmware_close(fh);
		}
		if (error != 0) {
			aprint_error_dev(self, "could not read firmware %s\n", name);
			if (sc->sc_fw != nullptr)
				firmware_free(sc->sc_fw, sc->sc_fw_size);
			// Cleared after the release so that upgt_detach does not free it a second time.
			sc->sc_fw = nullptr;
			goto fail;
		}
	}
	{
		uint32_t n = 4;
		memset(sc->cmd_data.buf, 0x7e, 4);
		if (upgt_bulk_xmit(sc, &sc->cmd_data, sc->sc_tx_pipeh, &n, 0) != 0) {
			aprint_error_dev(self, "could not send device init string\n");
			goto fail;
		}
		(void)tsleep(&sc->sc_fw, 0, "upgtini", (hz + 9) / 10);
		uint32_t start = 0, end = 0;
		const char *why = upgt_fw_parse(sc->sc_fw, sc->sc_fw_size, &sc->sc_fw_type, &start,
		    &end);
		if (why != nullptr) {
			if (*why != '\0')
				aprint_error_dev(self, "%s", why);
			goto fail;
		}
		// Has to come before any command, since upgt_cmd_header takes its addresses from this map.
		upgt_mem_init(&sc->sc_memory, start, end);
		if (upgt_fw_load(sc) != 0)
			goto fail;
	}
	// From here on rx_data belongs to upgt_rx_cb; the synchronous reads of upgt_fw_load are over.
	upgt_rx_submit(sc);
	(void)tsleep(&sc->sc_fw, 0, "upgtini", (hz + 9) / 10);
	if (upgt_eeprom_read(sc) != 0)
		goto fail;
	if (!upgt_eeprom_parse(sc->sc_eeprom, sc->sc_info))
		goto fail;
	memcpy(ic->ic_myaddr, sc->sc_info->myaddr, IEEE80211_ADDR_LEN);
	ic->ic_ifp = ifp;
	ic->ic_phytype = 0;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = UPGT_CAPS;
	ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
	ic->ic_sup_rates[IEEE80211_MODE_11G] = ieee80211_std_rateset_11g;
	for (u_int i = 1; i <= 14; i++) {
		// Channel 1 gives 2412 MHz and 14 gives 2484. Slot 0 stays empty, so channel number and
		// index are the same.
		ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
		ic->ic_channels[i].ic_flags = UPGT_CHAN_FLAGS;
	}
	ifp->if_softc = sc;
	memcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_init = upgt_init;
	ifp->if_ioctl = upgt_ioctl;
	ifp->if_start = upgt_start;
	ifp->if_watchdog = upgt_watchdog;
	if_attach(ifp);
	ieee80211_ifattach(ic);
	ic->ic_newassoc = upgt_newassoc;
	// Keeps the 802.11 layer's handler for upgt_newstate_task to call. This must follow
	// ieee80211_ifattach, which installs it, and come before it is replaced.
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = upgt_newstate;
	ieee80211_media_init(ic, upgt_media_change, ieee80211_media_status);
	bpf_attach(ifp, 127, sizeof(struct ieee80211_frame) + 64, &sc->sc_drvbpf);
	sc->sc_rxtap.it_len = sizeof(sc->sc_rxtap);
	sc->sc_rxtap.it_present = UPGT_RX_PRESENT;
	sc->sc_txtap.it_len = sizeof(sc->sc_txtap);
	sc->sc_txtap.it_present = UPGT_TX_PRESENT;
	aprint_normal_dev(self, "address %s\n", ether_sprintf(ic->ic_myaddr));
	ieee80211_announce(ic);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	// Set last: upgt_detach takes down the network side just when this is true.
	sc->sc_attached = true;
	return;
fail:
	aprint_error_dev(self, "%s failed\n", "upgt_attach_hook");
}

int
upgt_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	const uint16_t v = (uint16_t)uaa->vendor, p = (uint16_t)uaa->product;
	if (usb_match_device(upgt_devs_1, 1, sizeof(upgt_devs_1[0]), v, p) != nullptr ||
	    usb_match_device(upgt_devs_2, sizeof(upgt_devs_2) / sizeof(upgt_devs_2[0]),
	    sizeof(upgt_devs_2[0]), v, p) != nullptr)
		return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

// Gives a record its transfer and buffer. After a failure it leaves what it got in place;
// upgt_detach frees each transfer that is not null, and the buffer goes with its transfer.
int
upgt_alloc_data(struct upgt_softc *sc, struct upgt_data *d, const char *xfer_msg,
    const char *buf_msg)
{
	d->sc = sc;
	if ((d->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr) {
		aprint_error_dev(sc->sc_dev, "%s", xfer_msg);
		return ENOMEM;
	}
	if ((d->buf = (uint8_t *)usbd_alloc_buffer(d->xfer, UPGT_BUFSZ)) == nullptr) {
		aprint_error_dev(sc->sc_dev, "%s", buf_msg);
		return ENOMEM;
	}
	return 0;
}

// The first half of attach: finds the bulk endpoints, opens both pipes and allocates transfers and
// buffers. It ends by leaving the rest to upgt_attach_hook, so success here doesn't mean that an
// interface exists yet.
void
upgt_attach(device_t, device_t self, void *aux)
{
	struct upgt_softc *sc = (struct upgt_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (usb_match_device(upgt_devs_1, 1, sizeof(upgt_devs_1[0]), (uint16_t)uaa->vendor,
	    (uint16_t)uaa->product) != nullptr) {
		aprint_error_dev(self, "version 1 devices not supported yet\n");
		return;
	}
	if (usbd_set_config_no(sc->sc_udev, 1, 0) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not set configuration no\n");
		return;
	}
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not get interface handle\n");
		return;
	}
	sc->sc_rx_no = sc->sc_tx_no = -1;
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	for (int i = 0; id != nullptr && i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "no endpoint descriptor for iface %d\n", i);
			return;
		}
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		// The first bulk endpoint in each direction is taken; the rest are passed over. Without an
		// interface descriptor the loop doesn't run and both numbers stay at -1, which is caught
		// below.
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN && sc->sc_rx_no < 0)
			sc->sc_rx_no = ed->bEndpointAddress;
		else if (UE_GET_DIR(ed->bEndpointAddress) != UE_DIR_IN && sc->sc_tx_no < 0)
			sc->sc_tx_no = ed->bEndpointAddress;
	}
	if (sc->sc_rx_no < 0 || sc->sc_tx_no < 0) {
		aprint_error_dev(self, "missing endpoint\n");
		return;
	}
	usb_init_task(&sc->sc_task_newstate, upgt_newstate_task, sc);
	usb_init_task(&sc->sc_task_tx, upgt_tx_task, sc);
	callout_init(&sc->scan_to, 0);
	callout_init(&sc->led_to, 0);
	usb_status err = usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_tx_no, OPEN_EXCLUSIVE,
	    &sc->sc_tx_pipeh);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not open TX pipe: %s\n", usbd_errstr(err));
		return;
	}
	err = usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_rx_no, OPEN_EXCLUSIVE, &sc->sc_rx_pipeh);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(self, "could not open RX pipe: %s\n", usbd_errstr(err));
		return;
	}
	for (int i = 0; i < UPGT_TX_COUNT; i++)
		if (upgt_alloc_data(sc, &sc->tx_data[i], "could not allocate TX xfer\n",
		    "could not allocate TX buffer\n") != 0)
			goto fail;
	if (upgt_alloc_data(sc, &sc->rx_data, "could not allocate RX xfer\n",
	    "could not allocate RX buffer\n") != 0 ||
	    upgt_alloc_data(sc, &sc->cmd_data, "could not allocate TX xfer\n",
	    "could not allocate TX buffer\n") != 0)
		goto fail;
	sc->sc_eeprom = (uint8_t *)kmem_zalloc(UPGT_EEPROM_SIZE, KM_SLEEP);
	sc->sc_info = (struct upgt_eeprom_info *)kmem_zalloc(sizeof(*sc->sc_info), KM_SLEEP);
	config_mountroot(self, upgt_attach_hook);
	return;
fail:
	aprint_error_dev(self, "%s failed\n", "upgt_attach");
}

// Undoes whatever attach achieved, so each resource is tested before its release. Tasks and
// callouts go first, as they would start new transfers, then the pipes, and after them the
// transfers that were queued on those.
int
upgt_detach(device_t self, int)
{
	struct upgt_softc *sc = (struct upgt_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	int s = splnet();
	if (sc->sc_attached && (ifp->if_flags & IFF_RUNNING))
		upgt_stop(sc);
	splx(s);
	if (sc->sc_udev != nullptr) {
		usb_rem_task(sc->sc_udev, &sc->sc_task_newstate);
		usb_rem_task(sc->sc_udev, &sc->sc_task_tx);
	}
	callout_stop(&sc->scan_to);
	callout_stop(&sc->led_to);
	struct usb_pipe **pipes[2] = {&sc->sc_rx_pipeh, &sc->sc_tx_pipeh};
	for (struct usb_pipe **p : pipes) {
		if (*p == nullptr)
			continue;
		// The abort completes the pending receive as cancelled, which makes upgt_rx_cb return
		// without submitting it again.
		usbd_abort_pipe(*p);
		usbd_close_pipe(*p);
		*p = nullptr;
	}
	for (int i = 0; i < UPGT_TX_COUNT; i++) {
		if (sc->tx_data[i].xfer != nullptr)
			usbd_free_xfer(sc->tx_data[i].xfer);
		sc->tx_data[i].xfer = nullptr;
	}
	struct upgt_data *one[2] = {&sc->rx_data, &sc->cmd_data};
	for (struct upgt_data *d : one) {
		if (d->xfer != nullptr)
			usbd_free_xfer(d->xfer);
		d->xfer = nullptr;
	}
	if (sc->sc_fw != nullptr)
		firmware_free(sc->sc_fw, sc->sc_fw_size);
	sc->sc_fw = nullptr;
	if (sc->sc_attached) {
		bpf_detach(ifp);
		ieee80211_ifdetach(&sc->sc_ic);
		if_detach(ifp);
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	}
	if (sc->sc_eeprom != nullptr)
		kmem_free(sc->sc_eeprom, UPGT_EEPROM_SIZE);
	if (sc->sc_info != nullptr)
		kmem_free(sc->sc_info, sizeof(*sc->sc_info));
	sc->sc_eeprom = nullptr;
	sc->sc_info = nullptr;
	return 0;
}

int
upgt_activate(device_t self, devact_t act)
{
	struct upgt_softc *sc = (struct upgt_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	// Without a finished attach the interface was not registered, so there is nothing to
	// deactivate.
	if (sc->sc_attached)
		if_deactivate(&sc->sc_ec.ec_if);
	return 0;
}

} // namespace

struct cfattach upgt_ca = {
	"upgt", {nullptr, nullptr}, sizeof(struct upgt_softc), DEV_PRIV_SEPARATE,
	upgt_match, upgt_attach, upgt_detach, upgt_activate, nullptr, nullptr,
};
