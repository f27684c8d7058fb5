// The ZD1211/ZD1211B adapter: registers behind commands on an interrupt
// pipe with replies on another, firmware uploaded once the root file
// system is mounted, and one frame in flight on the bulk pipes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/firmload.h"
#include "sys/malloc.h"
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
#include "dev/usb/if_zydreg.h"

// The 802.11 layer's node records, which zyd's own nodes extend.
MALLOC_DECLARE(M_80211_NODE);

namespace {

constexpr uint8_t ZYD_READ_VENDOR = 0xc0;	// a vendor request reading from the device
constexpr int ZYD_CMD_FLAG_READ = 1;
// The received length includes these four bytes, which zyd_rx_data leaves out; zyd_tx_data adds
// them when it compares a frame with the RTS threshold.
constexpr int ZYD_CRC_LEN = 4;
// Monitor, IBSS, short preamble. Not WEP: no key ever reaches the chip,
// so the 802.11 layer seals and opens the frames itself.
constexpr uint32_t ZYD_CAPS = 0x0001a000;
constexpr uint32_t ZYD_PHYTYPE_OFDM = 4;
// Radiotap bits 1, 2 and 3: flags, rate and channel. They must agree with the fields that the
// receive and transmit paths fill in.
constexpr uint32_t ZYD_RX_PRESENT = 0x0e, ZYD_TX_PRESENT = 0x0e;
constexpr uint16_t ZYD_CHAN_FLAGS = 0x04e0;	// CCK, OFDM, dynamic, 2 GHz

// usb_match_device gets a pointer to the first dev with this struct's size as the stride, and
// zyd_attach casts the entry it returns back to zyd_type. So dev must stay the first member.
struct zyd_type {
	struct usb_dev_entry dev;
	uint16_t rev;
};

#define ZYD_ZD1211(v, p) {{v, p}, 0}
#define ZYD_ZD1211B(v, p) {{v, p}, 1}

const struct zyd_type zyd_devs[] = {
	ZYD_ZD1211(0x0506, 0x4500), ZYD_ZD1211(0x07b8, 0x6001), ZYD_ZD1211(0x0b05, 0x170c),
	ZYD_ZD1211(0x129b, 0x1666), ZYD_ZD1211(0x0675, 0x0550), ZYD_ZD1211(0x2019, 0xc007),
	ZYD_ZD1211(0x2019, 0xc008), ZYD_ZD1211(0x2019, 0xc009), ZYD_ZD1211(0x079b, 0x004a),
	ZYD_ZD1211(0x157e, 0x300a), ZYD_ZD1211(0x0df6, 0x9071), ZYD_ZD1211(0x177f, 0x0201),
	ZYD_ZD1211(0x0b3b, 0x1630), ZYD_ZD1211(0x0b3b, 0x5630), ZYD_ZD1211(0x0b3b, 0x6630),
	ZYD_ZD1211(0x126f, 0xa006), ZYD_ZD1211(0x6891, 0xa727), ZYD_ZD1211(0x0ace, 0xa211),
	ZYD_ZD1211(0x0ace, 0x1211), ZYD_ZD1211(0x1435, 0x0711), ZYD_ZD1211(0x0cde, 0x001a),
	ZYD_ZD1211(0x0ace, 0x1212), ZYD_ZD1211(0x0586, 0x3401), ZYD_ZD1211(0x0586, 0x3407),
	ZYD_ZD1211B(0x083a, 0x4505), ZYD_ZD1211B(0x083a, 0xe501), ZYD_ZD1211B(0x0b05, 0x171b),
	ZYD_ZD1211B(0x050d, 0x705c), ZYD_ZD1211B(0x050d, 0x705e), ZYD_ZD1211B(0x1737, 0x0071),
	ZYD_ZD1211B(0x129b, 0x1667), ZYD_ZD1211B(0x1582, 0x6003), ZYD_ZD1211B(0x0411, 0x00da),
	ZYD_ZD1211B(0x0471, 0x1236), ZYD_ZD1211B(0x079b, 0x0062), ZYD_ZD1211B(0x0df6, 0x9075),
	ZYD_ZD1211B(0x157e, 0x300d), ZYD_ZD1211B(0x0baf, 0x0121), ZYD_ZD1211B(0x0f88, 0x3014),
	ZYD_ZD1211B(0x0cde, 0x011a), ZYD_ZD1211B(0x0ace, 0x1215),
	ZYD_ZD1211B(0x0586, 0x340a), ZYD_ZD1211B(0x0586, 0x340f), ZYD_ZD1211B(0x2019, 0x5303),
};
static_assert(sizeof(zyd_devs) / sizeof(zyd_devs[0]) == 44);
static_assert(sizeof(struct zyd_type) == 6);

// The default PHY set-up: its length in pairs (the last is the end mark
// of register 0), over 0x9000-0x9330. Its values are the chip maker's.
constexpr int ZYD_DEF_PHY_LEN = 176, ZYD_DEF_PHYB_LEN = 137;

struct zyd_mac_pair {
	uint16_t reg;
	uint32_t val;
};

// The order counts, as zyd_hw_init writes the pairs one after another: register 0x9504 first gets
// 0x7f and a few writes later 0.
const struct zyd_mac_pair zyd_def_mac[] = {
	{0x9674, 0}, {0x968c, 0}, {0x9624, 0}, {0x9628, 0x80000000}, {0x9680, 0xa4},
	{0x9504, 0x7f}, {0x9620, 0x00f00401}, {0x966c, 0}, {0x9690, 0x80}, {0x9504, 0},
	{0x9658, 0x100}, {0x9698, 0x0547c032}, {0x947c, 0x70}, {0x9500, 0x10000000},
	{0x9638, 0x02030203}, {0x9640, 0x000c0640}, {0x963c, 0x114},
};

// Written for mac_rev 1 only, ahead of the common list above.
const struct zyd_mac_pair zyd_def_macb[] = {
	{0x967c, 0x02020202}, {0x9b0c, 0x007f003f}, {0x9b08, 0x007f003f},
	{0x9b04, 0x003f001f}, {0x9b00, 0x001f000f}, {0x9b10, 0x00280028},
	{0x9b14, 0x008c003c}, {0x9b20, 0x01800824},
};

void	zyd_start(struct ifnet *);
int	zyd_init(struct ifnet *);
void	zyd_stop(struct ifnet *, int);
void	zyd_rxeof(struct usb_xfer *, void *, usb_status);

const char *
xname(struct zyd_softc *sc)
{
	return device_xname(sc->sc_dev);
}

// One command; with ZYD_CMD_FLAG_READ, waits for the reply that answers
// the registers asked.
int
zyd_cmd(struct zyd_softc *sc, uint16_t code, const void *idata, int ilen, void *odata, int olen,
    int flags)
{
	struct usb_xfer *xfer = usbd_alloc_xfer(sc->sc_udev);
	if (xfer == nullptr) {
		sc->sc_cmd_full++;
		return ENOMEM;
	}
	uint8_t cmd[2 + 64];
	// The payload is cut to the 64 bytes that the buffer holds after the two-byte command code.
	if (ilen > (int)sizeof(cmd) - 2)
		ilen = (int)sizeof(cmd) - 2;
	cmd[0] = (uint8_t)code;
	cmd[1] = (uint8_t)(code >> 8);
	if (ilen > 0)
		memcpy(cmd + 2, idata, (size_t)ilen);
	// The request lives on this stack frame while sc_rqh points to it, so each path after the
	// queueing below must unlink it before the function returns.
	struct zyd_rq rq;
	int s;
	if (flags & ZYD_CMD_FLAG_READ) {
		rq.idata = (const uint16_t *)idata;
		rq.odata = (struct zyd_pair *)odata;
		rq.len = olen / (int)sizeof(struct zyd_pair);
		rq.done = false;
		rq.next = nullptr;
		// The request is queued before the command is sent, because the reply comes on another
		// pipe and zyd_intr may see it before the transfer below returns. Appending at the tail
		// keeps requests in order, so that of two asking for the same registers the older is
		// answered first.
		s = splsoftnet();
		struct zyd_rq **tail = &sc->sc_rqh;
		while (*tail != nullptr)
			tail = &(*tail)->next;
		*tail = &rq;
		splx(s);
	}
	uint32_t len = (uint32_t)(2 + ilen);
	const usb_status err = usbd_intr_transfer(xfer, sc->zyd_ep[ZYD_ENDPT_IOUT], 0, 1000, cmd,
	    &len, "zydcmd");
	int error = 0;
	if (err != NORMAL_COMPLETION) {
		printf("%s: could not send command (error=%s)\n", xname(sc), usbd_errstr(err));
		error = EIO;
	}
	if (flags & ZYD_CMD_FLAG_READ) {
		s = splsoftnet();
		// The reply may already have arrived while the command was being sent, and sleeping then
		// would miss its wakeup and run into the timeout. The sleep uses odata as its channel, the
		// same pointer zyd_intr passes to wakeup. It lasts at most one second, and PCATCH lets a
		// signal end it early with an error.
		if (error == 0 && !rq.done) {
			error = tsleep(odata, PCATCH, "zydcmd", hz);
			if (error == EWOULDBLOCK)
				printf("%s: zyd_read sleep timeout\n", xname(sc));
		}
		// Unlinks the request whether it was answered, timed out, was interrupted or was never
		// sent. Without this a late reply would be written into a stack frame that is gone.
		for (struct zyd_rq **p = &sc->sc_rqh; *p != nullptr; p = &(*p)->next)
			if (*p == &rq) {
				*p = rq.next;
				break;
			}
		splx(s);
	}
	usbd_free_xfer(xfer);
	return error;
}

} // namespace

int
zyd_read16(struct zyd_softc *sc, uint16_t reg, uint16_t *val)
{
	struct zyd_pair tmp;
	const int error = zyd_cmd(sc, ZYD_CMD_IORD, &reg, sizeof(reg), &tmp, sizeof(tmp),
	    ZYD_CMD_FLAG_READ);
	// On failure *val is left alone, which is why callers that ignore the result set their
	// variable to 0 first.
	if (error == 0)
		*val = tmp.val;
	return error;
}

int
zyd_read32(struct zyd_softc *sc, uint16_t reg, uint32_t *val)
{
	// A 32-bit register is read as two 16-bit halves in one command, the high half first. The
	// reply is put together in that order: halves 0x1234 and 0x5678 give 0x12345678.
	const uint16_t regs[2] = {zyd_hi_half(reg), reg};
	struct zyd_pair tmp[2];
	const int error = zyd_cmd(sc, ZYD_CMD_IORD, regs, sizeof(regs), tmp, sizeof(tmp),
	    ZYD_CMD_FLAG_READ);
	if (error == 0)
		*val = (uint32_t)tmp[0].val << 16 | tmp[1].val;
	return error;
}

int
zyd_write16(struct zyd_softc *sc, uint16_t reg, uint16_t val)
{
	const struct zyd_pair pair = {reg, val};
	return zyd_cmd(sc, ZYD_CMD_IOWR, &pair, sizeof(pair), nullptr, 0, 0);
}

int
zyd_write32(struct zyd_softc *sc, uint16_t reg, uint32_t val)
{
	// The same order as in zyd_read32: the high half's register goes first, and both halves travel
	// in one command.
	const struct zyd_pair pairs[2] = {{zyd_hi_half(reg), (uint16_t)(val >> 16)},
	    {reg, (uint16_t)val}};
	return zyd_cmd(sc, ZYD_CMD_IOWR, pairs, sizeof(pairs), nullptr, 0, 0);
}

int
zyd_rfwrite(struct zyd_softc *sc, uint32_t val)
{
	uint16_t cr = 0;
	// The current ZYD_CR_RFCFG value goes into the words that zyd_rf_words builds, so it is read
	// afresh for each radio write, and a failed read stops the write.
	const int error = zyd_read16(sc, ZYD_CR_RFCFG, &cr);
	if (error != 0)
		return error;
	uint16_t words[2 + 32];
	// n counts 16-bit words, hence the doubling for the byte length below. The width comes from
	// sc_rf, so the radio must have been attached before.
	const int n = zyd_rf_words(val, sc->sc_rf.width, cr, words);
	return zyd_cmd(sc, ZYD_CMD_RFCFG, words, n * 2, nullptr, 0, 0);
}

void
zyd_lock_phy(struct zyd_softc *sc)
{
	// Clears bit 7 of the register and keeps the others; zyd_unlock_phy sets it again. The callers
	// here bracket PHY table writes and calls to the radio's own methods with this pair, and
	// unlock before they look at the error.
	uint32_t t = 0;
	(void)zyd_read32(sc, ZYD_MAC_PHY_DELAY2, &t);
	(void)zyd_write32(sc, ZYD_MAC_PHY_DELAY2, t & ~0x80u);
}

void
zyd_unlock_phy(struct zyd_softc *sc)
{
	uint32_t t = 0;
	(void)zyd_read32(sc, ZYD_MAC_PHY_DELAY2, &t);
	(void)zyd_write32(sc, ZYD_MAC_PHY_DELAY2, t | 0x80u);
}

namespace {

void
zyd_set_led(struct zyd_softc *sc, int on)
{
	// Read, change and write back, so that bits other than 0x100 keep their value.
	uint32_t t = 0;
	(void)zyd_read32(sc, ZYD_MAC_TX_PE_CONTROL, &t);
	t = on ? t | 0x100u : t & ~0x100u;
	(void)zyd_write32(sc, ZYD_MAC_TX_PE_CONTROL, t);
}

// The address goes out low byte first: bytes 1 to 6 become 0x04030201 in the low register and
// 0x0605 in the high one. zyd_set_bssid packs its address the same way.
void
zyd_set_macaddr(struct zyd_softc *sc, const uint8_t *a)
{
	(void)zyd_write32(sc, ZYD_MAC_MACADRL,
	    (uint32_t)(a[0] | a[1] << 8 | a[2] << 16) | (uint32_t)a[3] << 24);
	(void)zyd_write32(sc, ZYD_MAC_MACADRH, (uint32_t)(a[4] | a[5] << 8));
}

void
zyd_set_bssid(struct zyd_softc *sc, const uint8_t *a)
{
	(void)zyd_write32(sc, ZYD_MAC_BSSADRL,
	    (uint32_t)(a[0] | a[1] << 8 | a[2] << 16) | (uint32_t)a[3] << 24);
	(void)zyd_write32(sc, ZYD_MAC_BSSADRH, (uint32_t)(a[4] | a[5] << 8));
}

void
zyd_intr(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct zyd_softc *sc = (struct zyd_softc *)priv;
	struct ieee80211com *ic = &sc->sc_ic;
	if (status != NORMAL_COMPLETION) {
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->zyd_ep[ZYD_ENDPT_IIN]);
		return;
	}
	uint32_t len;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	if (len < 2)
		return;
	const uint8_t *b = sc->ibuf;
	const uint16_t code = (uint16_t)(b[0] | b[1] << 8);
	// A retry report carries the station's address from byte 4 and a count at bytes 10-11, so
	// shorter ones are dropped. In station mode the peer is the BSS node and no lookup is needed.
	// Both branches yield a node reference, which is released at the end.
	if (code == ZYD_NOTIF_RETRYSTATUS) {
		if (len < 12)
			return;
		const uint16_t count = (uint16_t)(b[10] | b[11] << 8);
		struct ieee80211_node *ni;
		if (ic->ic_opmode == IEEE80211_M_STA)
			ni = ieee80211_ref_node(ic->ic_bss);
		else
			ni = ieee80211_find_node(&ic->ic_sta, b + 4);
		if (ni == nullptr)
			return;
		((struct zyd_node *)ni)->amn.amn_retrycnt++;
		// Each report adds one retry for the rate control; bit 8 of the count also makes it an
		// output error.
		if (count & 0x100)
			ic->ic_ifp->if_oerrors++;
		ieee80211_free_node(ni);
	} else if (code == ZYD_NOTIF_IORD) {
		struct zyd_pair pairs[16];
		const int n = zyd_notif_pairs(b, (int)len, pairs, 16);
		if (n < 0)
			return;
		// One reply completes one request, the oldest unanswered one whose registers match. The
		// done test matters because an answered request stays on the list until its sleeper has
		// run and unlinked it.
		for (struct zyd_rq *rq = sc->sc_rqh; rq != nullptr; rq = rq->next) {
			if (rq->done || !zyd_reply_matches(rq->idata, rq->len, pairs, n))
				continue;
			memcpy(rq->odata, pairs, (size_t)n);
			rq->done = true;
			// done is set before the wakeup, and zyd_cmd tests it before sleeping, so a reply that
			// comes early is noticed too.
			wakeup(rq->odata);
			break;
		}
	} else {
		printf("%s: unknown notification %x\n", xname(sc), code);
	}
}

int
zyd_loadfirmware(struct zyd_softc *sc)
{
	// The image depends on the chip revision, so zyd_attach must have set mac_rev before this
	// runs.
	const char *name = sc->mac_rev == 1 ? "zyd-zd1211b" : "zyd-zd1211";
	firmware_handle_t fh;
	int error = firmware_open("zyd", name, &fh);
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "failed to open firmware %s (error=%d)\n", name, error);
		return error;
	}
	const size_t size = (size_t)firmware_get_size(fh);
	uint8_t *fw = (uint8_t *)firmware_malloc(size);
	if (fw == nullptr) {
		aprint_error_dev(sc->sc_dev, "failed to allocate firmware memory\n");
		firmware_close(fh);
		return ENOMEM;
	}
	error = firmware_read(fh, 0, fw, size);
	// The handle is closed before the read's result is examined, which serves both outcomes; from
	// here on only the buffer needs freeing.
	firmware_close(fh);
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "failed to read firmware (error %d)\n", error);
		firmware_free(fw, size);
		return error;
	}
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = ZYD_DOWNLOADREQ;
	USETW(req.wIndex, 0);
	uint16_t addr = ZYD_FIRMWARE_START_ADDR;
	usb_status err = NORMAL_COMPLETION;
	// The image goes out in pieces of at most 64 bytes, and the first failed request ends the
	// loop. The device address counts 16-bit words, so a full piece advances it by 32: 150 bytes
	// go as 64, 64 and 22 at word offsets 0, 32 and 64.
	for (size_t off = 0; off < size && err == NORMAL_COMPLETION;) {
		const size_t mlen = size - off < 64 ? size - off : 64;
		USETW(req.wValue, addr);
		USETW(req.wLength, mlen);
		err = usbd_do_request(sc->sc_udev, &req, fw + off);
		addr = (uint16_t)(addr + mlen / 2);
		off += mlen;
	}
	firmware_free(fw, size);
	uint8_t stat = 0;
	// The status is asked for only after a complete upload. Bit 7 of the answer means failure even
	// when the request itself went through, in which case the message prints the USB status of a
	// completed transfer.
	if (err == NORMAL_COMPLETION) {
		req.bmRequestType = ZYD_READ_VENDOR;
		req.bRequest = ZYD_DOWNLOADSTS;
		USETW(req.wValue, 0);
		USETW(req.wIndex, 0);
		USETW(req.wLength, sizeof(stat));
		err = usbd_do_request(sc->sc_udev, &req, &stat);
	}
	if (err != NORMAL_COMPLETION || (stat & 0x80)) {
		aprint_error_dev(sc->sc_dev, "could not load firmware (error=%d)\n", (int)err);
		return EIO;
	}
	sc->fw_loaded = true;
	return 0;
}

void
zyd_close_pipes(struct zyd_softc *sc)
{
	for (int i = 0; i < 4; i++) {
		// Skipping null entries and clearing closed ones lets this run on a partly opened set, as
		// the failure path of zyd_open_pipes needs, and run again without closing a pipe twice.
		if (sc->zyd_ep[i] == nullptr)
			continue;
		usbd_abort_pipe(sc->zyd_ep[i]);
		usbd_close_pipe(sc->zyd_ep[i]);
		sc->zyd_ep[i] = nullptr;
	}
	// Freed after the pipes are closed, because the interrupt pipe delivers its data into this
	// buffer.
	if (sc->ibuf != nullptr) {
		free(sc->ibuf, M_DEVBUF);
		sc->ibuf = nullptr;
	}
}

int
zyd_open_pipes(struct zyd_softc *sc)
{
	struct usb_endpoint_descriptor *edesc = usbd_get_endpoint_descriptor(sc->sc_iface, 0x83);
	if (edesc == nullptr)
		return EINVAL;
	// The interrupt buffer is one maximum packet long, so an endpoint that states a size of zero
	// is refused before the allocation.
	const int isize = UGETW(edesc->wMaxPacketSize);
	if (isize == 0)
		return EINVAL;
	sc->ibuf = (uint8_t *)malloc((size_t)isize, M_DEVBUF, M_WAITOK | M_ZERO);
	sc->ibuf_len = isize;
	// This pipe keeps delivering to zyd_intr once open. Register reads get their replies through
	// it, so both it and the command pipe must be open before zyd_read_eeprom runs.
	usb_status err = usbd_open_pipe_intr(sc->sc_iface, 0x83, XFER_SHORT_OK,
	    &sc->zyd_ep[ZYD_ENDPT_IIN], sc, sc->ibuf, (uint32_t)isize, zyd_intr,
	    USB_INTERVAL_DEFAULT);
	if (err != NORMAL_COMPLETION) {
		printf("%s: open rx intr pipe failed: %s\n", xname(sc), usbd_errstr(err));
		goto fail;
	}
	err = usbd_open_pipe(sc->sc_iface, 0x04, OPEN_EXCLUSIVE, &sc->zyd_ep[ZYD_ENDPT_IOUT]);
	if (err != NORMAL_COMPLETION) {
		printf("%s: open tx intr pipe failed: %s\n", xname(sc), usbd_errstr(err));
		goto fail;
	}
	err = usbd_open_pipe(sc->sc_iface, 0x82, OPEN_EXCLUSIVE, &sc->zyd_ep[ZYD_ENDPT_BIN]);
	if (err != NORMAL_COMPLETION) {
		printf("%s: open rx pipe failed: %s\n", xname(sc), usbd_errstr(err));
		goto fail;
	}
	err = usbd_open_pipe(sc->sc_iface, 0x01, OPEN_EXCLUSIVE, &sc->zyd_ep[ZYD_ENDPT_BOUT]);
	if (err != NORMAL_COMPLETION) {
		printf("%s: open tx pipe failed: %s\n", xname(sc), usbd_errstr(err));
		goto fail;
	}
	return 0;
// The pipes opened so far and the buffer are released together. The caller gets ENXIO whichever
// open failed; the console message tells which.
fail:
	zyd_close_pipes(sc);
	return ENXIO;
}

void
zyd_read_eeprom(struct zyd_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	uint32_t t = 0;
	(void)zyd_read32(sc, ZYD_EEPROM_MAC_ADDR_P1, &t);
	// The register holds the first address byte in its lowest bits; the second register supplies
	// the last two the same way.
	for (int i = 0; i < 4; i++)
		ic->ic_myaddr[i] = (uint8_t)(t >> (8 * i));
	t = 0;
	(void)zyd_read32(sc, ZYD_EEPROM_MAC_ADDR_P2, &t);
	ic->ic_myaddr[4] = (uint8_t)t;
	ic->ic_myaddr[5] = (uint8_t)(t >> 8);
	t = 0;
	(void)zyd_read32(sc, ZYD_EEPROM_POD, &t);
	// Bits 0-3 select the radio for zyd_rf_attach, and bits 16-19 are the amplifier revision
	// printed at attach.
	sc->rf_rev = (uint8_t)(t & 0x0f);
	sc->pa_rev = (uint8_t)((t >> 16) & 0x0f);
	uint8_t *const tables[5] = {sc->pwr_cal, sc->pwr_int, sc->ofdm36_cal, sc->ofdm48_cal,
	    sc->ofdm54_cal};
	const uint16_t bases[5] = {ZYD_EEPROM_PWR_CAL, ZYD_EEPROM_PWR_INT, ZYD_EEPROM_36M_CAL,
	    ZYD_EEPROM_48M_CAL, ZYD_EEPROM_54M_CAL};
	// Each of the five tables has 14 entries, packed two to a 16-bit word with the earlier one in
	// the high byte: word 3 fills entries 6 and 7. A word that cannot be read leaves both of its
	// entries zero.
	for (int i = 0; i < 7; i++)
		for (int k = 0; k < 5; k++) {
			uint16_t v = 0;
			(void)zyd_read16(sc, (uint16_t)(bases[k] + i), &v);
			tables[k][2 * i] = (uint8_t)(v >> 8);
			tables[k][2 * i + 1] = (uint8_t)v;
		}
}

// The default PHY pair i of the chip's list; register 0 ends it.
struct zyd_pair
zyd_def_phy_pair(int mac_rev, int i)
{
	const int n = mac_rev == 1 ? ZYD_DEF_PHYB_LEN : ZYD_DEF_PHY_LEN;
	// The last position of the list returns register 0, and so does any index beyond it. Real
	// pairs start at 0x9000, so zyd_hw_init can take register 0 as the end.
	if (i >= n - 1)
		return {0, 0};
	const int cr = (i * 205) / (n - 1);	// spread over 0x9000-0x9330
	return {(uint16_t)(0x9000 + 4 * cr), (uint16_t)((i * 29 + mac_rev * 7 + 3) & 0xff)};
}

int
zyd_hw_init(struct zyd_softc *sc)
{
	struct zyd_rf *rf = &sc->sc_rf;
	(void)zyd_write32(sc, ZYD_CR_ADDA_PWR_DWN, 1);
	// The firmware tells where its own registers start. The base must be known before its revision
	// can be read from there, and zyd_task later writes at base + 3.
	uint16_t v = 0;
	(void)zyd_read16(sc, ZYD_FW_FWBASE, &v);
	sc->fwbase = v;
	v = 0;
	(void)zyd_read16(sc, sc->fwbase, &v);
	sc->fw_rev = v;
	(void)zyd_write32(sc, ZYD_CR_GPI_EN, 0);
	(void)zyd_write32(sc, ZYD_CR_BCN_FIFO_SEMAPHORE, 0x007f043f);
	(void)zyd_write32(sc, ZYD_CR_INTERRUPT, 0);
	int error = 0;
	zyd_lock_phy(sc);
	for (int i = 0;; i++) {
		const struct zyd_pair p = zyd_def_phy_pair(sc->mac_rev, i);
		if (p.reg == 0)
			break;
		// The first failed write ends the list, but the loop is left with break rather than return
		// so that the PHY is unlocked before the error goes back.
		if ((error = zyd_write16(sc, p.reg, p.val)) != 0)
			break;
	}
	zyd_unlock_phy(sc);
	if (error != 0)
		return error;
	(void)zyd_write32(sc, ZYD_MAC_AFTER_PNP, 0x20);
	(void)zyd_write32(sc, ZYD_CR_INT_DELAY, 0x30000808);
	if (sc->mac_rev == 1)
		for (const auto &p : zyd_def_macb)
			(void)zyd_write32(sc, p.reg, p.val);
	else
		(void)zyd_write32(sc, ZYD_MAC_ACKRATE, 2);
	for (const auto &p : zyd_def_mac)
		(void)zyd_write32(sc, p.reg, p.val);
	zyd_lock_phy(sc);
	// The radio's own set-up comes after the PHY and MAC tables and needs zyd_rf_attach to have
	// filled in the method.
	error = (*rf->init)(rf);
	zyd_unlock_phy(sc);
	if (error != 0) {
		printf("%s: radio initialization failed\n", xname(sc));
		return error;
	}
	(void)zyd_write32(sc, 0x951c, 0x62);
	(void)zyd_write32(sc, 0x9524, 0x63);
	(void)zyd_write32(sc, 0x9520, 0x64);
	return 0;
}

void
zyd_next_scan(void *arg)
{
	struct zyd_softc *sc = (struct zyd_softc *)arg;
	int s = splnet();
	// The callout may fire just as the state changes, so scanning moves on only if it is still
	// under way. The next channel comes back through zyd_newstate and zyd_task, which arm this
	// callout again.
	if (sc->sc_ic.ic_state == IEEE80211_S_SCAN)
		ieee80211_next_scan(&sc->sc_ic);
	splx(s);
}

void
zyd_iter_func(void *arg, struct ieee80211_node *ni)
{
	struct zyd_softc *sc = (struct zyd_softc *)arg;
	ieee80211_amrr_choose(&sc->amrr, ni, &((struct zyd_node *)ni)->amn);
}

void
zyd_amrr_timeout(void *arg)
{
	struct zyd_softc *sc = (struct zyd_softc *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	// Rate selection is run at splnet, the level at which zyd_txeof updates the same per-node
	// counters.
	int s = splnet();
	if (ic->ic_opmode == IEEE80211_M_STA)
		zyd_iter_func(sc, ic->ic_bss);
	else
		ieee80211_iterate_nodes(&ic->ic_sta, zyd_iter_func, sc);
	splx(s);
	// Rearms itself every second without looking at the state; it is zyd_newstate, and zyd_detach
	// at the end, that stop it.
	callout_reset(&sc->sc_amrr_ch, hz, zyd_amrr_timeout, sc);
}

void
zyd_newassoc(struct ieee80211_node *ni, int)
{
	struct zyd_softc *sc = (struct zyd_softc *)ni->ni_ic->ic_ifp->if_softc;
	ieee80211_amrr_node_init(&sc->amrr, &((struct zyd_node *)ni)->amn);
	int i;
	// Starts at the highest supported rate not above 72, which is 36 Mbit/s in units of 500
	// kbit/s: with 48, 72, 96 and 108 the index is 1. It relies on the rates being in ascending
	// order. If all are above 72 it stops at index 0, and an empty set would give -1, which is
	// turned into 0.
	for (i = ni->ni_rates.rs_nrates - 1; i > 0 &&
	    (ni->ni_rates.rs_rates[i] & IEEE80211_RATE_VAL) > 72; i--)
		;
	ni->ni_txrate = i < 0 ? 0 : i;
}

struct ieee80211_node *
zyd_node_alloc(struct ieee80211_node_table *)
{
	// Nodes must be this larger size because the driver casts them to zyd_node to reach the rate
	// control counters, which start at zero through M_ZERO. M_NOWAIT means the result can be null.
	return (struct ieee80211_node *)malloc(sizeof(struct zyd_node), M_80211_NODE,
	    M_NOWAIT | M_ZERO);
}

void
zyd_task(void *arg)
{
	struct zyd_softc *sc = (struct zyd_softc *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	// Runs in the USB task, where register commands may sleep. sc_state is the state asked for,
	// while ic_state is still the old one: the 802.11 layer's handler, saved at attach, is called
	// last, once the chip has been set up.
	switch (sc->sc_state) {
	case IEEE80211_S_INIT:
		// Only a link that was up has its LED and firmware flag to clear; the RUN case below sets
		// both.
		if (ic->ic_state == IEEE80211_S_RUN) {
			zyd_set_led(sc, 0);
			(void)zyd_write32(sc, (uint16_t)(sc->fwbase + 3), 0);
		}
		break;
	case IEEE80211_S_SCAN:
		zyd_set_chan(sc, ic->ic_curchan);
		// Stays on each channel for a fifth of a second.
		callout_reset(&sc->sc_scan_ch, hz / 5, zyd_next_scan, sc);
		break;
	case IEEE80211_S_AUTH:
	case IEEE80211_S_ASSOC:
		zyd_set_chan(sc, ic->ic_curchan);
		break;
	case IEEE80211_S_RUN: {
		struct ieee80211_node *ni = ic->ic_bss;
		zyd_set_chan(sc, ic->ic_curchan);
		if (ic->ic_opmode != IEEE80211_M_MONITOR) {
			zyd_set_led(sc, 1);
			(void)zyd_write32(sc, (uint16_t)(sc->fwbase + 3), 1);
			zyd_set_bssid(sc, ni->ni_bssid);
		}
		// In station mode the BSS node is the access point, so its first transmit rate is chosen
		// here. The timer that adjusts it afterwards is started only if no fixed rate is set.
		if (ic->ic_opmode == IEEE80211_M_STA)
			zyd_newassoc(ni, 1);
		if (ic->ic_fixed_rate == -1)
			callout_reset(&sc->sc_amrr_ch, hz, zyd_amrr_timeout, sc);
		break;
	}
	default:
		break;
	}
	(void)(*sc->sc_newstate)(ic, sc->sc_state, -1);
}

int
zyd_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int)
{
	struct zyd_softc *sc = (struct zyd_softc *)ic->ic_ifp->if_softc;
	if (!sc->attached)
		return ENXIO;
	// A transition that has not run yet is dropped and both timers are stopped, so the newest
	// request wins. The work itself waits for the task, and a return of 0 means that it was
	// queued, not that the state has changed.
	usb_rem_task(sc->sc_udev, &sc->sc_task);
	callout_stop(&sc->sc_scan_ch);
	callout_stop(&sc->sc_amrr_ch);
	sc->sc_state = nstate;
	usb_add_task(sc->sc_udev, &sc->sc_task, USB_TASKQ_DRIVER);
	return 0;
}

void
zyd_rx_submit(struct zyd_softc *sc)
{
	struct zyd_rx_data *data = &sc->rx_data;
	// The one receive transfer is reused for as long as the interface runs. It has no timeout,
	// since a quiet channel is normal. If queueing fails, reception stops until the interface is
	// initialised again.
	usbd_setup_xfer(data->xfer, sc->zyd_ep[ZYD_ENDPT_BIN], data, data->buf, ZYD_MAX_RXBUFSZ,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, zyd_rxeof);
	const usb_status err = usbd_transfer(data->xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS)
		printf("%s: could not queue Rx transfer\n", xname(sc));
}

void
zyd_rx_data(struct zyd_softc *sc, const uint8_t *buf, int len)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	if (len < ZYD_MIN_FRAGSZ) {
		printf("%s: frame too short (length=%d)\n", xname(sc), len);
		ifp->if_ierrors++;
		return;
	}
	const struct zyd_plcphdr *plcp = (const struct zyd_plcphdr *)buf;
	// The status sits at the end of the piece, behind the frame and its CRC, so it is found from
	// len. That is why a too short piece must be refused first.
	const struct zyd_rx_stat *stat =
	    (const struct zyd_rx_stat *)(buf + len - sizeof(struct zyd_rx_stat));
	if (stat->flags & ZYD_RX_ERROR) {
		ifp->if_ierrors++;
		return;
	}
	// What remains is the bare 802.11 frame, without the PLCP header in front and without the CRC
	// and status behind.
	const int flen = len - (int)sizeof(struct zyd_plcphdr) - (int)sizeof(struct zyd_rx_stat) -
	    ZYD_CRC_LEN;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		printf("%s: could not allocate rx mbuf\n", xname(sc));
		ifp->if_ierrors++;
		return;
	}
	if (flen > MHLEN) {
		if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
			printf("%s: could not allocate rx mbuf cluster\n", xname(sc));
			m_freem(m);
			ifp->if_ierrors++;
			return;
		}
	}
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = m->m_len = flen;
	memcpy(mtod(m, uint8_t *), buf + sizeof(struct zyd_plcphdr), (size_t)flen);
	int s = splnet();
	if (sc->sc_drvbpf != nullptr) {
		struct zyd_rx_radiotap_header *tap = &sc->sc_rxtap;
		// The CRC is not in the frame handed up, so the flags do not
		// announce one.
		tap->wr_flags = 0;
		tap->wr_rate = zyd_rx_rate(plcp->signal);
		tap->wr_chan_freq = ic->ic_curchan->ic_freq;
		tap->wr_chan_flags = ic->ic_curchan->ic_flags;
		bpf_mtap2(sc->sc_drvbpf, tap, sizeof(*tap), m);
	}
	// The lookup returns a referenced node, given back after the input call. The mbuf belongs to
	// ieee80211_input from then on and must not be touched again.
	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, mtod(m, const struct ieee80211_frame *));
	ieee80211_input(ic, m, ni, stat->rssi, 0);
	ieee80211_free_node(ni);
	splx(s);
}

void
zyd_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct zyd_rx_data *data = (struct zyd_rx_data *)priv;
	struct zyd_softc *sc = data->sc;
	struct ifnet *ifp = sc->sc_ic.ic_ifp;
	// These statuses come from an aborted pipe. The transfer must not be queued again, as zyd_stop
	// frees it right after the abort.
	if (status == NOT_STARTED || status == CANCELLED)
		return;
	if (status != NORMAL_COMPLETION) {
		// On other errors the transfer is queued again at once, after asking for a halted endpoint
		// to be cleared, or reception would end with the first error.
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->zyd_ep[ZYD_ENDPT_BIN]);
		zyd_rx_submit(sc);
		return;
	}
	uint32_t len;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	if (len < ZYD_MIN_FRAGSZ) {
		printf("%s: xfer too short (length=%d)\n", xname(sc), (int)len);
		ifp->if_ierrors++;
	} else {
		int off[3], flen[3];
		bool overrun;
		// One transfer can carry up to three frames; each is copied out by zyd_rx_data, so the
		// buffer is free to be queued again below.
		const int n = zyd_rx_split(data->buf, (int)len, off, flen, &overrun);
		for (int i = 0; i < n; i++)
			zyd_rx_data(sc, data->buf + off[i], flen[i]);
		// A length the device states past what came is not handed up.
		if (overrun)
			ifp->if_ierrors++;
	}
	zyd_rx_submit(sc);
}

void
zyd_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct zyd_tx_data *data = (struct zyd_tx_data *)priv;
	struct zyd_softc *sc = data->sc;
	struct ifnet *ifp = sc->sc_ic.ic_ifp;
	// An aborted frame keeps its node reference here; zyd_free_lists, which zyd_stop calls next,
	// releases it.
	if (status == NOT_STARTED || status == CANCELLED)
		return;
	int s = splnet();
	if (status != NORMAL_COMPLETION) {
		printf("%s: could not transmit buffer: %s\n", xname(sc), usbd_errstr(status));
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->zyd_ep[ZYD_ENDPT_BOUT]);
		ifp->if_oerrors++;
	} else {
		// Successful frames are counted per node, and the retries that zyd_intr counts are set
		// against them when the rate is chosen.
		if (data->ni != nullptr)
			((struct zyd_node *)data->ni)->amn.amn_txcnt++;
		ifp->if_opackets++;
	}
	// A failed transfer gives the one slot back too, or nothing is sent
	// again until the interface is reinitialised.
	if (data->ni != nullptr)
		ieee80211_free_node(data->ni);
	data->ni = nullptr;
	// The slot must be free and IFF_OACTIVE clear before zyd_start is called, or it would find the
	// slot taken and send nothing.
	sc->tx_queued = 0;
	sc->tx_timer = 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	zyd_start(ifp);
	splx(s);
}

int
zyd_tx_data(struct zyd_softc *sc, struct mbuf *m0, struct ieee80211_node *ni)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic->ic_ifp;
	struct zyd_tx_data *data = &sc->tx_data;
	struct ieee80211_frame *wh = mtod(m0, struct ieee80211_frame *);
	const uint8_t type = wh->i_fc[0] & IEEE80211_FC0_TYPE_MASK;
	int rate;
	// Management, control and multicast frames go at a fixed low rate, 6 Mbit/s at 5 GHz and
	// otherwise 1 Mbit/s. Other frames use the fixed rate if one is set, which is an index into
	// the BSS rates, or else the rate chosen for this node.
	if (type == IEEE80211_FC0_TYPE_MGT || type == IEEE80211_FC0_TYPE_CTL ||
	    IEEE80211_IS_MULTICAST(wh->i_addr1)) {
		rate = IEEE80211_IS_CHAN_5GHZ(ic->ic_curchan) ? 12 : 2;
	} else if (ic->ic_fixed_rate != -1) {
		rate = ic->ic_bss->ni_rates.rs_rates[ic->ic_fixed_rate];
	} else {
		rate = ni->ni_rates.rs_rates[ni->ni_txrate];
	}
	rate &= IEEE80211_RATE_VAL;
	// A rate for which there is no PLCP signal is replaced by 1 Mbit/s.
	if (zyd_plcp_signal(rate) == 0xff)
		rate = 2;
	// Encryption is done in software before the length is taken, since it makes the frame longer.
	// It can also move the header, so wh is fetched again.
	if (wh->i_fc[1] & IEEE80211_FC1_WEP) {
		if (ieee80211_crypto_encap(ic, ni, m0) == nullptr) {
			m_freem(m0);
			return ENOBUFS;
		}
		wh = mtod(m0, struct ieee80211_frame *);
	}
	const int len = m0->m_pkthdr.len;
	// Descriptor and frame share one fixed buffer, and this test keeps the copy below inside it.
	// The mbuf is freed here as on the other failure paths, while the node stays with the caller.
	if (len > ZYD_MAX_TXBUFSZ - (int)sizeof(struct zyd_tx_desc)) {
		m_freem(m0);
		return EFBIG;
	}
	uint8_t flags = ZYD_TX_FLAG_BACKOFF;
	if (IEEE80211_IS_MULTICAST(wh->i_addr1)) {
		// A multicast frame gets no protection. A unicast one uses RTS when it exceeds the
		// threshold with its CRC counted: at a threshold of 500, a length of 497 is the first to
		// do so. Shorter OFDM frames are protected only when the BSS asks for it.
		flags |= ZYD_TX_FLAG_MULTICAST;
	} else if ((uint32_t)len + ZYD_CRC_LEN > ic->ic_rtsthreshold) {
		flags |= ZYD_TX_FLAG_RTS;
	} else if (zyd_rate_is_ofdm(rate) && (ic->ic_flags & IEEE80211_F_USEPROT)) {
		flags |= ic->ic_protmode == 1 ? ZYD_TX_FLAG_CTS_TO_SELF : ZYD_TX_FLAG_RTS;
	}
	if ((wh->i_fc[0] & (IEEE80211_FC0_TYPE_MASK | IEEE80211_FC0_SUBTYPE_MASK)) ==
	    (IEEE80211_FC0_TYPE_CTL | IEEE80211_FC0_SUBTYPE_PS_POLL))
		flags |= ZYD_TX_FLAG_TYPE_PSPOLL;
	zyd_fill_tx_desc((struct zyd_tx_desc *)data->buf, sc->mac_rev, len, rate, flags,
	    (ic->ic_flags & IEEE80211_F_SHPREAMBLE) != 0, ic->ic_curmode == IEEE80211_MODE_11A);
	if (sc->sc_drvbpf != nullptr) {
		struct zyd_tx_radiotap_header *tap = &sc->sc_txtap;
		tap->wt_flags = 0;
		tap->wt_rate = (uint8_t)rate;
		tap->wt_chan_freq = ic->ic_curchan->ic_freq;
		tap->wt_chan_flags = ic->ic_curchan->ic_flags;
		bpf_mtap2(sc->sc_drvbpf, tap, sizeof(*tap), m0);
	}
	m_copydata(m0, 0, len, data->buf + sizeof(struct zyd_tx_desc));
	m_freem(m0);
	// From here the slot owns the node reference, and zyd_txeof releases it. If the transfer is
	// refused, the slot is cleared so that the caller's release is the only one.
	data->ni = ni;
	usbd_setup_xfer(data->xfer, sc->zyd_ep[ZYD_ENDPT_BOUT], data, data->buf,
	    (uint32_t)(sizeof(struct zyd_tx_desc) + len), XFER_NO_COPY | XFER_FORCE_SHORT, 10000,
	    zyd_txeof);
	const usb_status err = usbd_transfer(data->xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		ifp->if_oerrors++;
		data->ni = nullptr;
		return EIO;
	}
	sc->tx_queued = 1;
	return 0;
}

void
zyd_start(struct ifnet *ifp)
{
	struct zyd_softc *sc = (struct zyd_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	for (;;) {
		struct ieee80211_node *ni;
		struct mbuf *m0;
		// Management frames go first and in any state, as scanning and association depend on them;
		// data waits for RUN. With a single slot, the second pass finds it taken: it marks the
		// interface busy if something is waiting, and zyd_txeof starts the queue again.
		if (ic->ic_mgtq.ifq_head != nullptr) {
			if (sc->tx_queued > 0) {
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			m0 = IF_DEQUEUE(&ic->ic_mgtq);
			// On this queue the receive interface field carries the destination node with its
			// reference. It is cleared before the packet goes further, since others read it as an
			// interface.
			ni = (struct ieee80211_node *)(void *)m0->m_pkthdr.rcvif;
			m0->m_pkthdr.rcvif = nullptr;
			if (ic->ic_rawbpf != nullptr)
				bpf_mtap(ic->ic_rawbpf, m0);
			if (zyd_tx_data(sc, m0, ni) != 0) {
				ieee80211_free_node(ni);
				return;
			}
		} else {
			if (ic->ic_state != IEEE80211_S_RUN)
				return;
			if (ifp->if_snd.ifq_head == nullptr)
				return;
			// Tested before anything is dequeued, so a waiting packet stays in the queue while the
			// slot is taken.
			if (sc->tx_queued > 0) {
				ifp->if_flags |= IFF_OACTIVE;
				return;
			}
			if ((m0 = usbwlan_dequeue(ic, &ni, true)) == nullptr)
				return;
			if (ic->ic_rawbpf != nullptr)
				bpf_mtap(ic->ic_rawbpf, m0);
			if (zyd_tx_data(sc, m0, ni) != 0) {
				ieee80211_free_node(ni);
				ifp->if_oerrors++;
				return;
			}
		}
		// Five ticks of the one-second interface watchdog are allowed for the frame; zyd_txeof
		// sets the count back to zero.
		sc->tx_timer = 5;
		ifp->if_timer = 1;
	}
}

void
zyd_watchdog(struct ifnet *ifp)
{
	struct zyd_softc *sc = (struct zyd_softc *)ifp->if_softc;
	usbwlan_watchdog(ifp, &sc->sc_ic, &sc->tx_timer);
}

int
zyd_alloc_lists(struct zyd_softc *sc)
{
	struct zyd_tx_data *tx = &sc->tx_data;
	// On any failure below, what was allocated is left in place: zyd_init answers with zyd_stop,
	// which frees it through zyd_free_lists.
	sc->tx_queued = 0;
	tx->sc = sc;
	tx->ni = nullptr;
	if ((tx->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr) {
		printf("%s: could not allocate tx xfer\n", xname(sc));
		printf("%s: could not allocate Tx list\n", xname(sc));
		return ENOMEM;
	}
	if ((tx->buf = (uint8_t *)usbd_alloc_buffer(tx->xfer, ZYD_MAX_TXBUFSZ)) == nullptr) {
		printf("%s: could not allocate tx buffer\n", xname(sc));
		printf("%s: could not allocate Tx list\n", xname(sc));
		return ENOMEM;
	}
	memset(tx->buf, 0, sizeof(struct zyd_tx_desc));
	struct zyd_rx_data *rx = &sc->rx_data;
	rx->sc = sc;
	if ((rx->xfer = usbd_alloc_xfer(sc->sc_udev)) == nullptr) {
		printf("%s: could not allocate rx xfer\n", xname(sc));
		printf("%s: could not allocate Rx list\n", xname(sc));
		return ENOMEM;
	}
	if ((rx->buf = (uint8_t *)usbd_alloc_buffer(rx->xfer, ZYD_MAX_RXBUFSZ)) == nullptr) {
		printf("%s: could not allocate rx buffer\n", xname(sc));
		printf("%s: could not allocate Rx list\n", xname(sc));
		return ENOMEM;
	}
	return 0;
}

void
zyd_free_lists(struct zyd_softc *sc)
{
	struct zyd_tx_data *tx = &sc->tx_data;
	if (tx->xfer != nullptr)
		usbd_free_xfer(tx->xfer);
	// The buffer came with the transfer, so only its pointer is cleared. With the null tests this
	// can be called when nothing is allocated, as happens at the first zyd_init.
	tx->xfer = nullptr;
	tx->buf = nullptr;
	if (tx->ni != nullptr)
		ieee80211_free_node(tx->ni);
	tx->ni = nullptr;
	sc->tx_queued = 0;
	struct zyd_rx_data *rx = &sc->rx_data;
	if (rx->xfer != nullptr)
		usbd_free_xfer(rx->xfer);
	rx->xfer = nullptr;
	rx->buf = nullptr;
}

int
zyd_init(struct ifnet *ifp)
{
	struct zyd_softc *sc = (struct zyd_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	struct zyd_rf *rf = &sc->sc_rf;
	// Starting over from a stopped state makes this usable on a running interface, as zyd_ioctl
	// and zyd_media_change do. It also frees the old transfers before new ones are allocated.
	zyd_stop(ifp, 0);
	memcpy(ic->ic_myaddr, CLLADDR(ifp->if_sadl), IEEE80211_ADDR_LEN);
	zyd_set_macaddr(sc, ic->ic_myaddr);
	// This write also serves as the test that the device still answers; many of the later writes
	// ignore their result.
	int error = zyd_write32(sc, ZYD_MAC_ENCRYPTION_TYPE, 8);
	if (error != 0)
		return error;
	(void)zyd_write32(sc, ZYD_MAC_SNIFFER, ic->ic_opmode == IEEE80211_M_MONITOR ? 1 : 0);
	// The receive filter depends on the operating mode, so a change of mode takes effect only
	// through another initialisation. Monitor mode sets every bit.
	switch (ic->ic_opmode) {
	case IEEE80211_M_IBSS:
	case IEEE80211_M_HOSTAP:
		(void)zyd_write32(sc, ZYD_MAC_RXFILTER, 0x04001c15);
		break;
	case IEEE80211_M_STA:
		(void)zyd_write32(sc, ZYD_MAC_RXFILTER, 0x00001d2a);
		break;
	case IEEE80211_M_MONITOR:
		(void)zyd_write32(sc, ZYD_MAC_RXFILTER, 0xffffffff);
		break;
	default:
		break;
	}
	zyd_lock_phy(sc);
	(void)(*rf->switch_radio)(rf, 1);
	zyd_unlock_phy(sc);
	const bool b = ic->ic_curmode == IEEE80211_MODE_11B, a = ic->ic_curmode == IEEE80211_MODE_11A;
	(void)zyd_write32(sc, ZYD_MAC_BAS_RATE, b ? 0x3 : a ? 0x1500 : 0xf);
	(void)zyd_write32(sc, ZYD_MAC_MAN_RATE, b ? 0xf : a ? 0x1500 : 0x150f);
	ic->ic_bss->ni_chan = ic->ic_ibss_chan;
	zyd_set_chan(sc, ic->ic_bss->ni_chan);
	(void)zyd_write32(sc, ZYD_CR_INTERRUPT, 0x004f0000);
	// The transfers are allocated only once the chip has been set up, so the earlier return has
	// none to free. From here on a failure goes through zyd_stop.
	if ((error = zyd_alloc_lists(sc)) != 0) {
		zyd_stop(ifp, 1);
		return error;
	}
	struct zyd_rx_data *rx = &sc->rx_data;
	usbd_setup_xfer(rx->xfer, sc->zyd_ep[ZYD_ENDPT_BIN], rx, rx->buf, ZYD_MAX_RXBUFSZ,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, zyd_rxeof);
	const usb_status err = usbd_transfer(rx->xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS) {
		printf("%s: could not queue Rx transfer\n", xname(sc));
		zyd_stop(ifp, 1);
		return EIO;
	}
	// The interface is marked running only when reception is under way. Monitor mode goes straight
	// to RUN; the other modes begin by scanning.
	ifp->if_flags &= ~IFF_OACTIVE;
	ifp->if_flags |= IFF_RUNNING;
	(void)(*ic->ic_newstate)(ic, ic->ic_opmode == IEEE80211_M_MONITOR ? IEEE80211_S_RUN :
	    IEEE80211_S_SCAN, -1);
	return 0;
}

void
zyd_stop(struct ifnet *ifp, int)
{
	struct zyd_softc *sc = (struct zyd_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	struct zyd_rf *rf = &sc->sc_rf;
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	// With the count and the interface timer cleared, the watchdog cannot report a timeout for the
	// frame that is about to be aborted.
	sc->tx_timer = 0;
	ifp->if_timer = 0;
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	zyd_lock_phy(sc);
	(void)(*rf->switch_radio)(rf, 0);
	zyd_unlock_phy(sc);
	(void)zyd_write32(sc, ZYD_MAC_RXFILTER, 0);
	(void)zyd_write32(sc, ZYD_CR_INTERRUPT, 0);
	// The transfers must be aborted before zyd_free_lists frees them and their buffers. The pipes
	// themselves stay open for the next zyd_init and are closed only by zyd_close_pipes.
	if (sc->zyd_ep[ZYD_ENDPT_BIN] != nullptr)
		usbd_abort_pipe(sc->zyd_ep[ZYD_ENDPT_BIN]);
	if (sc->zyd_ep[ZYD_ENDPT_BOUT] != nullptr)
		usbd_abort_pipe(sc->zyd_ep[ZYD_ENDPT_BOUT]);
	zyd_free_lists(sc);
}

int
zyd_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct zyd_softc *sc = (struct zyd_softc *)ifp->if_softc;
	int s = splnet();
	int error;
	switch (cmd) {
	case SIOCSIFFLAGS:
		if ((error = ifioctl_common(ifp, cmd, data)) != 0)
			break;
		// Only a mismatch between the two flags needs work: up but not running starts the
		// interface, running but not up stops it.
		switch (ifp->if_flags & (IFF_UP | IFF_RUNNING)) {
		case IFF_UP:
			error = zyd_init(ifp);
			break;
		case IFF_RUNNING:
			zyd_stop(ifp, 1);
			break;
		default:
			break;
		}
		break;
	default:
		error = ieee80211_ioctl(&sc->sc_ic, cmd, data);
		break;
	}
	// ENETRESET means that the setting was accepted but needs a restart to take effect. An
	// interface that is not running picks it up at its next start, so the caller sees success
	// either way.
	if (error == ENETRESET) {
		if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
			zyd_init(ifp);
		error = 0;
	}
	splx(s);
	return error;
}

int
zyd_media_change(struct ifnet *ifp)
{
	const int error = ieee80211_media_change(ifp);
	if (error != ENETRESET)
		return error;
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
		zyd_init(ifp);
	return 0;
}

int
zyd_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return usb_match_device(&zyd_devs[0].dev, sizeof(zyd_devs) / sizeof(zyd_devs[0]),
	    sizeof(zyd_devs[0]), (uint16_t)uaa->vendor, (uint16_t)uaa->product) != nullptr ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

void
zyd_attachhook(device_t self)
{
	struct zyd_softc *sc = (struct zyd_softc *)device_private(self);
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	// Each early return leaves attached false, so zyd_detach has nothing to undo and zyd_newstate
	// refuses to queue work. That is also why the pipes are closed here on the later failures.
	if (zyd_loadfirmware(sc) != 0)
		return;
	usb_init_task(&sc->sc_task, zyd_task, sc);
	callout_init(&sc->sc_scan_ch, 0);
	callout_init(&sc->sc_amrr_ch, 0);
	sc->amrr.amrr_min_success_threshold = 1;
	sc->amrr.amrr_max_success_threshold = 10;
	if (usbd_set_config_no(sc->sc_udev, 1, 0) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		return;
	}
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	if (zyd_open_pipes(sc) != 0) {
		aprint_error_dev(self, "could not open pipes\n");
		return;
	}
	// The order from here is fixed: the EEPROM names the radio, zyd_rf_attach fills in its
	// methods, and zyd_hw_init calls one of them.
	zyd_read_eeprom(sc);
	if (zyd_rf_attach(sc, sc->rf_rev) != 0) {
		aprint_error_dev(self, "could not attach RF\n");
		zyd_close_pipes(sc);
		return;
	}
	if (zyd_hw_init(sc) != 0) {
		aprint_error_dev(self, "hardware initialization failed\n");
		zyd_close_pipes(sc);
		return;
	}
	aprint_normal_dev(self, "HMAC ZD1211%s, FW %02x.%02x, RF %s, PA %x, address %s\n",
	    sc->mac_rev == 1 ? "B" : "", sc->fw_rev >> 8, sc->fw_rev & 0xff,
	    zyd_rf_name(sc->rf_rev), sc->pa_rev, ether_sprintf(ic->ic_myaddr));
	ic->ic_ifp = ifp;
	ic->ic_phytype = ZYD_PHYTYPE_OFDM;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = ZYD_CAPS;
	ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
	ic->ic_sup_rates[IEEE80211_MODE_11G] = ieee80211_std_rateset_11g;
	for (u_int i = 1; i <= 14; i++) {
		ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
		ic->ic_channels[i].ic_flags = ZYD_CHAN_FLAGS;
	}
	if_attach(ifp);
	ieee80211_ifattach(ic);
	// Installed after ieee80211_ifattach, which puts in its own defaults, so that nodes come with
	// the zyd_node part the driver casts to.
	ic->ic_node_alloc = zyd_node_alloc;
	ic->ic_newassoc = zyd_newassoc;
	// The original handler is kept for zyd_task, which calls it when the chip is ready; requests
	// now go to zyd_newstate first.
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = zyd_newstate;
	ieee80211_media_init(ic, zyd_media_change, ieee80211_media_status);
	bpf_attach(ifp, 127, sizeof(struct ieee80211_frame) + 64, &sc->sc_drvbpf);
	sc->sc_rxtap.it_len = sizeof(sc->sc_rxtap);
	sc->sc_rxtap.it_present = ZYD_RX_PRESENT;
	sc->sc_txtap.it_len = sizeof(sc->sc_txtap);
	sc->sc_txtap.it_present = ZYD_TX_PRESENT;
	ieee80211_announce(ic);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	// Set last: zyd_newstate returns ENXIO until then, so no state change can run on a half-built
	// interface.
	sc->attached = true;
}

void
zyd_attach(device_t, device_t self, void *aux)
{
	struct zyd_softc *sc = (struct zyd_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	const struct zyd_type *t = (const struct zyd_type *)usb_match_device(&zyd_devs[0].dev,
	    sizeof(zyd_devs) / sizeof(zyd_devs[0]), sizeof(zyd_devs[0]), (uint16_t)uaa->vendor,
	    (uint16_t)uaa->product);
	// Kept from the matching table entry: 1 for the ZD1211B, 0 for the ZD1211. It selects the
	// firmware image, the register tables and the descriptor format.
	sc->mac_rev = t != nullptr ? t->rev : 0;
	const struct usb_device_descriptor *dd = usbd_get_device_descriptor(sc->sc_udev);
	// An older device stays attached but without an interface: the hook below is not registered,
	// so attached stays false.
	if (UGETW(dd->bcdDevice) < ZYD_MIN_RELEASE) {
		aprint_error_dev(self, "device version mismatch: 0x%x (only >= 43.30 supported)\n",
		    UGETW(dd->bcdDevice));
		return;
	}
	ifp->if_softc = sc;
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_init = zyd_init;
	ifp->if_ioctl = zyd_ioctl;
	ifp->if_start = zyd_start;
	ifp->if_watchdog = zyd_watchdog;
	ifp->if_snd.ifq_maxlen = 256;
	memcpy(ifp->if_xname, device_xname(self), IFNAMSIZ);
	sc->sc_rqh = nullptr;
	// The rest waits until the root file system is mounted, because the firmware is read from a
	// file.
	config_mountroot(self, zyd_attachhook);
}

int
zyd_detach(device_t self, int)
{
	struct zyd_softc *sc = (struct zyd_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (!sc->attached)
		return 0;
	int s = splsoftnet();
	// zyd_stop queues a last transition to INIT through zyd_newstate, so the task is removed after
	// it, not before. Next the timers are stopped and the pipes closed, and only then is the
	// interface taken apart.
	zyd_stop(ifp, 1);
	usb_rem_task(sc->sc_udev, &sc->sc_task);
	callout_stop(&sc->sc_scan_ch);
	callout_stop(&sc->sc_amrr_ch);
	zyd_close_pipes(sc);
	// From here on zyd_newstate refuses requests, so the detach calls below cannot queue the task
	// again.
	sc->attached = false;
	bpf_detach(ifp);
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	splx(s);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	return 0;
}

int
zyd_activate(device_t self, devact_t act)
{
	struct zyd_softc *sc = (struct zyd_softc *)device_private(self);
	// Deactivation only marks the interface as dead; the pipes and timers are left to zyd_detach.
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if_deactivate(&sc->sc_ec.ec_if);
	return 0;
}

} // namespace

struct cfattach zyd_ca = {
	"zyd", {nullptr, nullptr}, sizeof(struct zyd_softc), DEV_PRIV_SEPARATE,
	zyd_match, zyd_attach, zyd_detach, zyd_activate, nullptr, nullptr,
};
