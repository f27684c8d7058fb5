// The AT76C503A/AT76C505A adapter: a boot loader that takes an internal
// firmware by the device-firmware-upgrade protocol, an external firmware
// by vendor requests, then commands on the control pipe for scanning,
// joining and the MAC, and frames with small headers on two bulk pipes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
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
#include "dev/usb/if_atureg.h"

namespace {

constexpr uint8_t ATU_READ_VENDOR_IF = 0xc1, ATU_WRITE_VENDOR_IF = 0x41;
constexpr uint32_t ATU_CAPS = 0x101;	// WEP, IBSS
constexpr uint16_t ATU_CHAN_FLAGS = 0x2a0;	// CCK, 2 GHz, passive scan
constexpr int ATU_IDLE_READINGS = 22;
// A command the adapter never finishes is given up after this many
// readings 25 ms apart (100 s).
constexpr int ATU_BUSY_READINGS = 4000;

struct atu_type {
	struct usb_dev_entry dev;
	uint8_t radio;
	uint8_t quirk;
};

const struct atu_type atu_devs[] = {
	{{0x03eb, 0x7605}, ATU_RADIO_RFMD, 0},		// Atmel BW002
	{{0x050d, 0x0050}, ATU_RADIO_RFMD, 0},		// Belkin F5D6050
	{{0x03eb, 0x7603}, ATU_RADIO_INTERSIL, 0},	// Atmel AT76C503A
	{{0x05dc, 0xa002}, ATU_RADIO_RFMD, 0},		// Lexar 2662W-AR
	{{0x0d5c, 0xa002}, ATU_RADIO_RFMD, 0},		// SMC 2662W-AR
	{{0x077b, 0x2219}, ATU_RADIO_RFMD, 0},		// Linksys WUSB11
	{{0x077b, 0x2227}, ATU_RADIO_RFMD2958, 0},	// Linksys WUSB11-V28
	{{0x0864, 0x4102}, ATU_RADIO_RFMD, 0},		// Netgear MA101 rev B
	{{0x04a5, 0x9001}, ATU_RADIO_RFMD, 0},		// Acer AWL400
	{{0x03eb, 0x7613}, ATU_RADIO_RFMD2958, 0},	// Atmel WL-1130
	{{0x0d8e, 0x7100}, ATU_RADIO_RFMD2958, 0},	// Aincomm AWU2000B
	{{0x03eb, 0x7606}, ATU_RADIO_RFMD2958_SMC, ATU_QUIRK_NO_REMAP | ATU_QUIRK_FW_DELAY},
	{{0x04a5, 0x9000}, ATU_RADIO_INTERSIL, 0},	// Acer AWL300
	{{0x1557, 0x0002}, ATU_RADIO_RFMD2958_SMC, ATU_QUIRK_NO_REMAP | ATU_QUIRK_FW_DELAY},
	{{0x0d5c, 0xa001}, ATU_RADIO_INTERSIL, 0},	// SMC EZ Connect 11Mbps
};
static_assert(sizeof(atu_devs) / sizeof(atu_devs[0]) == 15);

const struct atu_type *
atu_lookup(int vendor, int product)
{
	return (const struct atu_type *)usb_match_device(&atu_devs[0].dev,
	    sizeof(atu_devs) / sizeof(atu_devs[0]), sizeof(atu_devs[0]), (uint16_t)vendor,
	    (uint16_t)product);
}

void	atu_start(struct ifnet *);
void	atu_stop(struct ifnet *, int);
void	atu_txeof(struct usb_xfer *, void *, usb_status);
void	atu_rxeof(struct usb_xfer *, void *, usb_status);

const char *
xname(struct atu_softc *sc)
{
	return device_xname(sc->atu_dev);
}

usb_status
atu_usb_request(struct atu_softc *sc, uint8_t type, uint8_t request, uint16_t value,
    uint16_t index, uint16_t length, void *data, int *got = nullptr)
{
	struct usb_device_request req;
	req.bmRequestType = type;
	req.bRequest = request;
	USETW(req.wValue, value);
	USETW(req.wIndex, index);
	USETW(req.wLength, length);
	int s = splnet();
	int actlen = 0;
	const usb_status err = usbd_do_request_flags(sc->atu_udev, &req, data, XFER_SHORT_OK,
	    &actlen, 500000);
	splx(s);
	if (got != nullptr)
		*got = actlen;
	return err;
}

usb_status
atu_send_command(struct atu_softc *sc, uint8_t *cmd, int len)
{
	return atu_usb_request(sc, UT_WRITE_VENDOR_DEVICE, ATU_REQ_COMMAND, 0, 0, (uint16_t)len,
	    cmd);
}

usb_status
atu_get_cmd_status(struct atu_softc *sc, uint8_t cmd, uint8_t *status)
{
	return atu_usb_request(sc, ATU_READ_VENDOR_IF, ATU_REQ_CMD_STATUS, cmd, 0, 6, status);
}

// Nothing wakes this channel: the sleep only lets time pass.
int atu_wait_chan;

void
atu_wait(int ms)
{
	(void)tsleep(&atu_wait_chan, 0, "atuwait", (ms * hz + 999) / 1000);
}

usb_status
atu_wait_completion(struct atu_softc *sc, uint8_t cmd, uint8_t *status)
{
	int idle = 0;
	for (int busy = 0; busy < ATU_BUSY_READINGS; busy++) {
		uint8_t st[6] = {};
		const usb_status err = atu_get_cmd_status(sc, cmd, st);
		if (err != NORMAL_COMPLETION)
			return err;
		if (st[5] == CMD_STATUS_IDLE) {
			if (++idle >= ATU_IDLE_READINGS)
				return NORMAL_COMPLETION;
		} else if (st[5] != CMD_STATUS_IN_PROGRESS) {
			if (status != nullptr)
				*status = st[5];
			return NORMAL_COMPLETION;
		}
		atu_wait(25);
	}
	return TIMEOUT;
}

usb_status
atu_send_mib(struct atu_softc *sc, uint8_t type, uint8_t size, uint8_t index, const void *data)
{
	uint8_t cmd[8 + 32];
	memset(cmd, 0, sizeof(cmd));
	if (size > 32)
		size = 32;
	cmd[0] = CMD_SET_MIB;
	cmd[2] = (uint8_t)(size + 4);
	cmd[4] = type;
	cmd[5] = size;
	cmd[6] = index;
	memcpy(cmd + 8, data, size);
	usb_status err = atu_send_command(sc, cmd, size + 8);
	if (err != NORMAL_COMPLETION)
		return err;
	return atu_wait_completion(sc, CMD_SET_MIB, nullptr);
}

usb_status
atu_send_mib8(struct atu_softc *sc, uint8_t type, uint8_t index, uint8_t v)
{
	return atu_send_mib(sc, type, 1, index, &v);
}

usb_status
atu_send_mib16(struct atu_softc *sc, uint8_t type, uint8_t index, uint16_t v)
{
	const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
	return atu_send_mib(sc, type, 2, index, b);
}

usb_status
atu_get_mib(struct atu_softc *sc, uint8_t type, uint16_t size, uint16_t index, void *buf)
{
	return atu_usb_request(sc, ATU_READ_VENDOR_IF, ATU_REQ_MIB, (uint16_t)(type << 8), index,
	    size, buf);
}

// The desired channel when one is set, else the one the 802.11 layer
// stands on (its walk over the channels moves it).
uint8_t
atu_scan_channel(struct atu_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	if (sc->atu_desired_channel != 0xffff)
		return (uint8_t)sc->atu_desired_channel;
	const u_int c = ic->ic_curchan != nullptr ? ieee80211_chan2ieee(ic, ic->ic_curchan) : 0;
	return c >= 1 && c <= 14 ? (uint8_t)c : sc->atu_channel;
}

usb_status
atu_start_scan(struct atu_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	uint8_t cmd[52];
	memset(cmd, 0, sizeof(cmd));
	cmd[0] = CMD_START_SCAN;
	cmd[2] = 48;
	memset(cmd + 4, 0xff, 6);
	const uint32_t esslen = ic->ic_des_esslen > 32 ? 32 : ic->ic_des_esslen;
	memcpy(cmd + 10, ic->ic_des_essid, esslen);
	cmd[42] = 0;	// active
	cmd[43] = atu_scan_channel(sc);
	cmd[46] = 100;
	cmd[48] = 200;
	cmd[50] = (uint8_t)esslen;
	cmd[51] = 0xc1;
	// The channel scanned is the one the 802.11 layer stands on.
	ic->ic_curchan = &ic->ic_channels[cmd[43]];
	return atu_send_command(sc, cmd, sizeof(cmd));
}

int
atu_join(struct atu_softc *sc, struct ieee80211_node *node)
{
	struct ieee80211com *ic = &sc->sc_ic;
	uint8_t cmd[48];
	memset(cmd, 0, sizeof(cmd));
	cmd[0] = CMD_JOIN;
	cmd[2] = 44;
	memcpy(cmd + 4, node->ni_bssid, 6);
	const uint8_t esslen = node->ni_esslen > 32 ? 32 : node->ni_esslen;
	memcpy(cmd + 10, node->ni_essid, esslen);
	cmd[42] = (node->ni_capinfo & 0x2) ? 1 : 2;
	const u_int chan = ieee80211_chan2ieee(ic, node->ni_chan);
	cmd[43] = (uint8_t)chan;
	cmd[44] = (uint8_t)2000;
	cmd[45] = (uint8_t)(2000 >> 8);
	cmd[46] = esslen;
	usb_status err = atu_send_command(sc, cmd, sizeof(cmd));
	if (err != NORMAL_COMPLETION)
		return (int)err;
	uint8_t status = 0;
	err = atu_wait_completion(sc, CMD_JOIN, &status);
	if (err != NORMAL_COMPLETION)
		return (int)err;
	if (status != CMD_STATUS_COMPLETE)
		return status;
	sc->atu_channel = (uint8_t)chan;
	return 0;
}

int
atu_switch_radio(struct atu_softc *sc, bool on)
{
	if (sc->atu_radio == ATU_RADIO_INTERSIL || sc->atu_radio_on == on)
		return 0;
	uint8_t cmd[4] = {(uint8_t)(on ? CMD_RADIO_ON : CMD_RADIO_OFF), 0, 0, 0};
	usb_status err = atu_send_command(sc, cmd, sizeof(cmd));
	if (err == NORMAL_COMPLETION)
		err = atu_wait_completion(sc, cmd[0], nullptr);
	if (err != NORMAL_COMPLETION)
		return (int)err;
	sc->atu_radio_on = on;
	return 0;
}

int
atu_initial_config(struct atu_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	usb_status err = atu_send_mib(sc, MIB_MAC_ADDR, 6, 0, ic->ic_myaddr);
	if (err != NORMAL_COMPLETION)
		return (int)err;
	uint8_t dummy;
	(void)atu_get_mib(sc, MIB_PHY, 1, 23, &dummy);
	uint8_t cmd[108];
	memset(cmd, 0, sizeof(cmd));
	cmd[0] = CMD_STARTUP;
	cmd[2] = 104;
	cmd[5] = 1;
	cmd[6] = 7;
	cmd[8] = (uint8_t)2347;
	cmd[9] = (uint8_t)(2347 >> 8);
	cmd[10] = (uint8_t)2346;
	cmd[11] = (uint8_t)(2346 >> 8);
	cmd[12] = 0x82;
	cmd[13] = 0x04;
	cmd[14] = 0x0b;
	cmd[15] = 0x16;
	cmd[16] = 1;
	cmd[17] = atu_scan_channel(sc);
	if (ic->ic_flags & IEEE80211_F_PRIVACY) {
		const uint16_t kid = ic->ic_crypto.cs_def_txkey;
		const struct ieee80211_key *txk =
		    kid < IEEE80211_WEP_NKID ? &ic->ic_crypto.cs_nw_keys[kid] : nullptr;
		cmd[7] = txk == nullptr ? 0 : txk->wk_keylen == 5 ? 1 : txk->wk_keylen == 13 ? 2 : 0;
		// A key of another cipher (CCMP) is the 802.11 layer's to use.
		if (txk != nullptr && txk->wk_cipher != nullptr &&
		    txk->wk_cipher->ic_cipher != IEEE80211_CIPHER_WEP)
			cmd[7] = 0;
		cmd[18] = 1;
		cmd[19] = (uint8_t)(kid < IEEE80211_WEP_NKID ? kid : 0);
		for (int k = 0; k < 4; k++) {
			const struct ieee80211_key *key = &ic->ic_crypto.cs_nw_keys[k];
			memcpy(cmd + 52 + 13 * k, key->wk_key, key->wk_keylen > 13 ? 13 : key->wk_keylen);
		}
	}
	sc->atu_hw_wep = cmd[7] != 0;
	const uint32_t esslen = ic->ic_des_esslen > 32 ? 32 : ic->ic_des_esslen;
	memcpy(cmd + 20, ic->ic_des_essid, esslen);
	cmd[104] = (uint8_t)esslen;
	cmd[106] = 100;
	if ((err = atu_send_command(sc, cmd, sizeof(cmd))) != NORMAL_COMPLETION)
		return (int)err;
	if ((err = atu_wait_completion(sc, CMD_STARTUP, nullptr)) != NORMAL_COMPLETION)
		return (int)err;
	int error = atu_switch_radio(sc, true);
	if (error != 0)
		return error;
	if ((err = atu_send_mib8(sc, MIB_LOCAL, 9, 1)) != NORMAL_COMPLETION ||
	    (err = atu_send_mib16(sc, MIB_MAC, 8, 2346)) != NORMAL_COMPLETION ||
	    (err = atu_send_mib16(sc, MIB_MAC, 10, 2347)) != NORMAL_COMPLETION ||
	    (err = atu_send_mib8(sc, MIB_LOCAL, 3, 1)) != NORMAL_COMPLETION ||
	    (err = atu_send_mib8(sc, MIB_MAC_MGMT, 53, 1)) != NORMAL_COMPLETION)
		return (int)err;
	return 0;
}

int
atu_get_dfu_state(struct atu_softc *sc)
{
	uint8_t state = 0xff;
	if (atu_usb_request(sc, UT_READ_CLASS_INTERFACE, DFU_GETSTATE, 0, 0, 1, &state) !=
	    NORMAL_COMPLETION)
		return -1;
	return state;
}

int
atu_get_opmode(struct atu_softc *sc, uint8_t *mode)
{
	return atu_usb_request(sc, ATU_READ_VENDOR_IF, ATU_REQ_MIB, 0x0001, 0, 1, mode) ==
	    NORMAL_COMPLETION ? 0 : EIO;
}

void
atu_internal_firmware(struct atu_softc *sc)
{
	const struct atu_firmware *fw = atu_firmware_for(sc->atu_radio);
	if (fw == nullptr) {
		aprint_error_dev(sc->atu_dev, "no firmware found\n");
		return;
	}
	static uint8_t chunk[ATU_DFU_BLOCK];
	uint8_t status[6];
	uint32_t off = 0;
	int block = 0;
	int state = atu_get_dfu_state(sc);
	while (block >= 0 && state > 0) {
		switch (state) {
		case DFU_STATE_DNLOAD_SYNC:
			if (atu_usb_request(sc, UT_READ_CLASS_INTERFACE, DFU_GETSTATUS, 0, 0, 6,
			    status) != NORMAL_COMPLETION)
				return;
			state = DFU_STATE_DNLOAD_IDLE;
			continue;
		case DFU_STATE_IDLE:
		case DFU_STATE_DNLOAD_IDLE: {
			const uint32_t left = fw->int_size - off;
			const uint32_t n = left < ATU_DFU_BLOCK ? left : ATU_DFU_BLOCK;
			atu_firmware_bytes(fw, false, off, chunk, n);
			if (atu_usb_request(sc, UT_WRITE_CLASS_INTERFACE, DFU_DNLOAD, (uint16_t)block, 0,
			    (uint16_t)n, chunk) != NORMAL_COMPLETION)
				return;
			off += n;
			// The empty chunk after the last ends the image.
			block = left > 0 ? block + 1 : -1;
			break;
		}
		default:
			atu_wait(100);
			break;
		}
		state = atu_get_dfu_state(sc);
	}
	if (atu_usb_request(sc, UT_READ_CLASS_INTERFACE, DFU_GETSTATUS, 0, 0, 6, status) !=
	    NORMAL_COMPLETION)
		return;
	const usb_status err = atu_usb_request(sc, ATU_WRITE_VENDOR_IF, ATU_REQ_END_INTERNAL, 0, 0,
	    0, nullptr);
	if (err != NORMAL_COMPLETION && !(sc->atu_quirk & ATU_QUIRK_NO_REMAP))
		return;
	atu_wait(156);
	aprint_normal_dev(sc->atu_dev, "reattaching after firmware upload\n");
	usb_needs_reattach(sc->atu_udev);
}

void	atu_complete_attach(struct atu_softc *sc);

void
atu_external_firmware(struct atu_softc *sc)
{
	const struct atu_firmware *fw = atu_firmware_for(sc->atu_radio);
	if (fw == nullptr) {
		aprint_error_dev(sc->atu_dev, "no firmware found\n");
		return;
	}
	static uint8_t chunk[ATU_DFU_BLOCK];
	uint32_t off = 0;
	for (int block = 0;; block++) {
		const uint32_t left = fw->ext_size - off;
		const uint32_t n = left < ATU_DFU_BLOCK ? left : ATU_DFU_BLOCK;
		atu_firmware_bytes(fw, true, off, chunk, n);
		if (atu_usb_request(sc, UT_WRITE_VENDOR_DEVICE, ATU_REQ_COMMAND, 0x0802,
		    (uint16_t)block, (uint16_t)n, chunk) != NORMAL_COMPLETION)
			return;
		off += n;
		if (n == 0)
			break;
	}
	if (sc->atu_quirk & ATU_QUIRK_FW_DELAY)
		atu_wait(121);
	atu_complete_attach(sc);
}

int
atu_newstate(struct ieee80211com *ic, enum ieee80211_state nstate, int arg)
{
	struct atu_softc *sc = (struct atu_softc *)ic->ic_ifp->if_softc;
	const enum ieee80211_state ostate = ic->ic_state;
	switch (nstate) {
	case IEEE80211_S_SCAN:
		// The walk over the channels comes back here for each channel:
		// only a new scan starts from the whole set and an empty table,
		// or the walk would never end.
		if (ostate != IEEE80211_S_SCAN) {
			memcpy(ic->ic_chan_scan, ic->ic_chan_active, sizeof(ic->ic_chan_active));
			ieee80211_node_table_reset(&ic->ic_scan);
		}
		sc->sc_cmd = ATU_C_SCAN;
		usb_add_task(sc->atu_udev, &sc->sc_task, USB_TASKQ_DRIVER);
		ic->ic_state = nstate;
		return 0;
	case IEEE80211_S_AUTH:
	case IEEE80211_S_RUN:
		if (ostate == IEEE80211_S_SCAN) {
			sc->sc_cmd = ATU_C_JOIN;
			usb_add_task(sc->atu_udev, &sc->sc_task, USB_TASKQ_DRIVER);
		}
		break;
	default:
		break;
	}
	return (*sc->sc_newstate)(ic, nstate, arg);
}

void
atu_task(void *arg)
{
	struct atu_softc *sc = (struct atu_softc *)arg;
	struct ieee80211com *ic = &sc->sc_ic;
	if (sc->sc_state != ATU_READY)
		return;
	switch (sc->sc_cmd) {
	case ATU_C_SCAN: {
		if (atu_start_scan(sc) != NORMAL_COMPLETION)
			break;
		(void)atu_wait_completion(sc, CMD_START_SCAN, nullptr);
		int s = splnet();
		if (ic->ic_state == IEEE80211_S_SCAN)
			ieee80211_next_scan(ic);
		splx(s);
		break;
	}
	case ATU_C_JOIN:
		(void)atu_join(sc, ic->ic_bss);
		break;
	default:
		break;
	}
}

int
atu_newbuf(struct atu_chain *c)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	if (m_clget(m, M_DONTWAIT) == nullptr || !(m->m_flags & M_EXT)) {
		m_freem(m);
		return ENOBUFS;
	}
	m->m_len = m->m_pkthdr.len = MCLBYTES;
	c->atu_mbuf = m;
	return 0;
}

int
atu_rx_list_init(struct atu_softc *sc)
{
	struct atu_chain *c = &sc->atu_rx_chain;
	c->atu_sc = sc;
	c->atu_idx = 0;
	if (c->atu_xfer == nullptr) {
		if ((c->atu_xfer = usbd_alloc_xfer(sc->atu_udev)) == nullptr)
			return ENOBUFS;
		if ((c->atu_buf = (uint8_t *)usbd_alloc_buffer(c->atu_xfer, ATU_RX_BUFSZ)) ==
		    nullptr)
			return ENOBUFS;
	}
	if (c->atu_mbuf == nullptr && atu_newbuf(c) != 0)
		return ENOBUFS;
	return 0;
}

int
atu_tx_list_init(struct atu_softc *sc)
{
	sc->atu_tx_free = nullptr;
	sc->atu_tx_inuse = 0;
	for (int i = 0; i < ATU_TX_LIST_CNT; i++) {
		struct atu_chain *c = &sc->atu_tx_chain[i];
		c->atu_sc = sc;
		c->atu_idx = i;
		if (c->atu_xfer == nullptr) {
			if ((c->atu_xfer = usbd_alloc_xfer(sc->atu_udev)) == nullptr)
				return ENOBUFS;
			if ((c->atu_buf = (uint8_t *)usbd_alloc_buffer(c->atu_xfer, ATU_TX_BUFSZ)) ==
			    nullptr)
				return ENOBUFS;
		}
		c->atu_mbuf = nullptr;
		c->atu_next = sc->atu_tx_free;
		c->atu_in_freelist = true;
		sc->atu_tx_free = c;
	}
	return 0;
}

void
atu_xfer_list_free(struct atu_chain *c, int n)
{
	for (int i = 0; i < n; i++) {
		if (c[i].atu_mbuf != nullptr) {
			m_freem(c[i].atu_mbuf);
			c[i].atu_mbuf = nullptr;
		}
		if (c[i].atu_xfer != nullptr) {
			usbd_free_xfer(c[i].atu_xfer);
			c[i].atu_xfer = nullptr;
			c[i].atu_buf = nullptr;
		}
	}
}

void
atu_rx_submit(struct atu_softc *sc)
{
	struct atu_chain *c = &sc->atu_rx_chain;
	usbd_setup_xfer(c->atu_xfer, sc->atu_ep_rx, c, c->atu_buf, ATU_RX_BUFSZ,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, atu_rxeof);
	(void)usbd_transfer(c->atu_xfer);
}

void
atu_rxeof(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct atu_chain *c = (struct atu_chain *)priv;
	struct atu_softc *sc = c->atu_sc;
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (sc->sc_state != ATU_READY)
		return;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_UP)) != (IFF_RUNNING | IFF_UP))
		goto done;
	if (status != NORMAL_COMPLETION) {
		if (status == NOT_STARTED || status == CANCELLED)
			return;
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->atu_ep_rx);
		goto done;
	}
	{
		uint32_t len;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
		if (len <= 1)
			goto done;
		// The stated length is the device's word: a frame it puts past
		// what came, or past the cluster, is dropped.
		const int flen = atu_rx_frame_len(c->atu_buf, (int)len, MCLBYTES);
		if (flen < 0) {
			ifp->if_ierrors++;
			goto done;
		}
		const struct atu_rx_hdr *h = (const struct atu_rx_hdr *)c->atu_buf;
		struct mbuf *m = c->atu_mbuf;
		memcpy(mtod(m, uint8_t *), c->atu_buf + ATU_RX_HDRLEN, (size_t)flen);
		m->m_pkthdr.len = m->m_len = flen;
		m->m_pkthdr.rcvif = ifp;
		struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
		struct ieee80211_node *ni = ieee80211_find_rxnode(ic, wh);
		ifp->if_ipackets++;
		int s = splnet();
		if (atu_newbuf(c) != 0) {
			ifp->if_ierrors++;
			c->atu_mbuf = m;
			ieee80211_free_node(ni);
			splx(s);
			goto done;
		}
		// With a WEP key the adapter has opened the frame already; the
		// mark keeps the layer's drop of unencrypted frames from taking
		// it. Without one (CCMP) the layer opens it.
		if (sc->atu_hw_wep) {
			if (wh->i_fc[1] & IEEE80211_FC1_WEP)
				m->m_flags |= M_LINK2;
			wh->i_fc[1] &= ~IEEE80211_FC1_WEP;
		}
		ieee80211_input(ic, m, ni, h->rssi, h->rx_time);
		ieee80211_free_node(ni);
		splx(s);
	}
done:
	atu_rx_submit(sc);
}

void
atu_tx_put(struct atu_softc *sc, struct atu_chain *c)
{
	if (c->atu_in_freelist)
		return;
	c->atu_next = sc->atu_tx_free;
	c->atu_in_freelist = true;
	sc->atu_tx_free = c;
	if (sc->atu_tx_inuse > 0)
		sc->atu_tx_inuse--;
}

void
atu_txeof(struct usb_xfer *, void *priv, usb_status status)
{
	struct atu_chain *c = (struct atu_chain *)priv;
	struct atu_softc *sc = c->atu_sc;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (c->atu_mbuf != nullptr) {
		m_freem(c->atu_mbuf);
		c->atu_mbuf = nullptr;
	}
	if (status == NOT_STARTED || status == CANCELLED || status == IN_PROGRESS)
		return;
	if (status == NORMAL_COMPLETION) {
		ifp->if_opackets++;
	} else {
		printf("%s: could not transmit buffer: %s\n", xname(sc), usbd_errstr(status));
		if (status == STALLED)
			usbd_clear_endpoint_stall_async(sc->atu_ep_tx);
		ifp->if_oerrors++;
	}
	int s = splnet();
	atu_tx_put(sc, c);
	// With nothing in flight the timer stops, unless the 802.11 layer
	// waits on it for a management exchange: stopping it then would
	// leave a lost answer unnoticed for good.
	if (sc->atu_tx_inuse == 0)
		ifp->if_timer = sc->sc_ic.ic_mgt_timer != 0 ? 1 : 0;
	ifp->if_flags &= ~IFF_OACTIVE;
	splx(s);
	atu_start(ifp);
}

int
atu_tx_start(struct atu_softc *sc, struct ieee80211_node *, struct atu_chain *c, struct mbuf *m)
{
	if (sc->sc_state != ATU_READY) {
		m_freem(m);
		return EIO;
	}
	const int len = m->m_pkthdr.len;
	const int pad = atu_calculate_padding(len + ATU_TX_HDRLEN);
	if (ATU_TX_HDRLEN + len + pad > ATU_TX_BUFSZ) {
		m_freem(m);
		return EIO;
	}
	struct atu_tx_hdr *h = (struct atu_tx_hdr *)c->atu_buf;
	memset(h, 0, sizeof(*h));
	h->length = (uint16_t)len;
	h->tx_rate = 4;
	h->padding = (uint8_t)pad;
	m_copydata(m, 0, len, c->atu_buf + ATU_TX_HDRLEN);
	memset(c->atu_buf + ATU_TX_HDRLEN + len, 0, (size_t)pad);
	c->atu_length = ATU_TX_HDRLEN + len + pad;
	c->atu_mbuf = m;
	usbd_setup_xfer(c->atu_xfer, sc->atu_ep_tx, c, c->atu_buf, (uint32_t)c->atu_length,
	    XFER_NO_COPY, 10000, atu_txeof);
	if (usbd_transfer(c->atu_xfer) != IN_PROGRESS) {
		m_freem(m);
		c->atu_mbuf = nullptr;
		return EIO;
	}
	return 0;
}

void
atu_start(struct ifnet *ifp)
{
	struct atu_softc *sc = (struct atu_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	if ((ifp->if_flags & (IFF_RUNNING | IFF_OACTIVE)) != IFF_RUNNING)
		return;
	for (;;) {
		int s = splnet();
		struct atu_chain *c = sc->atu_tx_free;
		if (c == nullptr) {
			ifp->if_flags |= IFF_OACTIVE;
			splx(s);
			return;
		}
		sc->atu_tx_free = c->atu_next;
		c->atu_in_freelist = false;
		if (++sc->atu_tx_inuse == ATU_TX_LIST_CNT)
			ifp->if_flags |= IFF_OACTIVE;
		splx(s);
		struct ieee80211_node *ni = nullptr;
		struct mbuf *m = nullptr;
		if (ic->ic_mgtq.ifq_head != nullptr) {
			m = IF_DEQUEUE(&ic->ic_mgtq);
			ni = (struct ieee80211_node *)(void *)m->m_pkthdr.rcvif;
			m->m_pkthdr.rcvif = nullptr;
		} else {
			if (ic->ic_state != IEEE80211_S_RUN || ifp->if_snd.ifq_head == nullptr) {
				s = splnet();
				atu_tx_put(sc, c);
				ifp->if_flags &= ~IFF_OACTIVE;
				splx(s);
				return;
			}
			m = IF_DEQUEUE(&ifp->if_snd);
			if (m->m_len < (int)sizeof(struct ether_header) &&
			    (m = m_pullup(m, sizeof(struct ether_header))) == nullptr) {
				s = splnet();
				atu_tx_put(sc, c);
				splx(s);
				continue;
			}
			if (ifp->if_bpf != nullptr)
				bpf_mtap((struct bpf_if *)ifp->if_bpf, m);
			struct ether_header *eh = mtod(m, struct ether_header *);
			ni = ieee80211_find_txnode(ic, eh->ether_dhost);
			if (ni == nullptr || (m = ieee80211_encap(ic, m, ni)) == nullptr) {
				if (ni == nullptr)
					m_freem(m);
				else
					ieee80211_free_node(ni);
				s = splnet();
				atu_tx_put(sc, c);
				splx(s);
				continue;
			}
			// The adapter seals with WEP keys only; the layer seals
			// under any other.
			struct ieee80211_frame *wh = mtod(m, struct ieee80211_frame *);
			if (!sc->atu_hw_wep && (wh->i_fc[1] & IEEE80211_FC1_WEP) &&
			    ieee80211_crypto_encap(ic, ni, m) == nullptr) {
				m_freem(m);
				ieee80211_free_node(ni);
				ifp->if_oerrors++;
				s = splnet();
				atu_tx_put(sc, c);
				splx(s);
				continue;
			}
		}
		if (ic->ic_rawbpf != nullptr)
			bpf_mtap(ic->ic_rawbpf, m);
		if (atu_tx_start(sc, ni, c, m) != 0) {
			s = splnet();
			atu_tx_put(sc, c);
			splx(s);
		} else {
			ifp->if_timer = 5;
		}
		if (ni != nullptr)
			ieee80211_free_node(ni);
	}
}

int
atu_init(struct ifnet *ifp)
{
	struct atu_softc *sc = (struct atu_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	if (ifp->if_flags & IFF_RUNNING)
		return 0;
	int s = splnet();
	if (atu_tx_list_init(sc) != 0)
		printf("%s: tx list init failed\n", xname(sc));
	if (atu_rx_list_init(sc) != 0)
		printf("%s: rx list init failed\n", xname(sc));
	splx(s);
	if (usbd_open_pipe(sc->atu_iface, (uint8_t)sc->atu_ed_rx, OPEN_EXCLUSIVE, &sc->atu_ep_rx) !=
	    NORMAL_COMPLETION)
		return EIO;
	if (usbd_open_pipe(sc->atu_iface, (uint8_t)sc->atu_ed_tx, OPEN_EXCLUSIVE, &sc->atu_ep_tx) !=
	    NORMAL_COMPLETION)
		return EIO;
	struct atu_chain *c = &sc->atu_rx_chain;
	usbd_setup_xfer(c->atu_xfer, sc->atu_ep_rx, c, c->atu_buf, ATU_RX_BUFSZ,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, atu_rxeof);
	const usb_status err = usbd_transfer(c->atu_xfer);
	if (err != NORMAL_COMPLETION && err != IN_PROGRESS)
		return EIO;
	if (atu_initial_config(sc) != 0)
		return EIO;
	ifp->if_flags |= IFF_RUNNING;
	ifp->if_flags &= ~IFF_OACTIVE;
	s = splnet();
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_SCAN, -1);
	splx(s);
	return 0;
}

void
atu_stop(struct ifnet *ifp, int)
{
	struct atu_softc *sc = (struct atu_softc *)ifp->if_softc;
	struct ieee80211com *ic = &sc->sc_ic;
	int s = splnet();
	ifp->if_flags &= ~(IFF_RUNNING | IFF_OACTIVE);
	ifp->if_timer = 0;
	usb_rem_task(sc->atu_udev, &sc->sc_task);
	(void)(*ic->ic_newstate)(ic, IEEE80211_S_INIT, -1);
	struct usb_pipe **pipes[2] = {&sc->atu_ep_rx, &sc->atu_ep_tx};
	for (struct usb_pipe **p : pipes) {
		if (*p == nullptr)
			continue;
		usbd_abort_pipe(*p);
		usbd_close_pipe(*p);
		*p = nullptr;
	}
	atu_xfer_list_free(&sc->atu_rx_chain, 1);
	atu_xfer_list_free(sc->atu_tx_chain, ATU_TX_LIST_CNT);
	sc->atu_tx_free = nullptr;
	sc->atu_tx_inuse = 0;
	splx(s);
	(void)atu_switch_radio(sc, false);
}

void
atu_watchdog(struct ifnet *ifp)
{
	struct atu_softc *sc = (struct atu_softc *)ifp->if_softc;
	ifp->if_timer = 0;
	if (sc->sc_state == ATU_READY && (ifp->if_flags & IFF_RUNNING)) {
		int s = splnet();
		// Only a frame still out is a transmit that timed out; the timer
		// also runs for the 802.11 layer's own waits.
		if (sc->atu_tx_inuse > 0)
			ifp->if_oerrors++;
		for (int i = 0; i < ATU_TX_LIST_CNT; i++) {
			struct atu_chain *c = &sc->atu_tx_chain[i];
			if (c->atu_mbuf == nullptr)
				continue;
			usb_status st;
			usbd_get_xfer_status(c->atu_xfer, nullptr, nullptr, nullptr, &st);
			atu_txeof(c->atu_xfer, c, st);
		}
		if (ifp->if_snd.ifq_head != nullptr)
			atu_start(ifp);
		splx(s);
	}
	ieee80211_watchdog(&sc->sc_ic);
}

void
atu_reconfigure(struct ifnet *ifp)
{
	struct atu_softc *sc = (struct atu_softc *)ifp->if_softc;
	if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
		return;
	(void)(*sc->sc_ic.ic_newstate)(&sc->sc_ic, IEEE80211_S_INIT, -1);
	(void)atu_initial_config(sc);
	(void)(*sc->sc_ic.ic_newstate)(&sc->sc_ic, IEEE80211_S_SCAN, -1);
}

int
atu_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct atu_softc *sc = (struct atu_softc *)ifp->if_softc;
	int s = splnet();
	int error;
	if (cmd == SIOCSIFMEDIA || cmd == SIOCGIFMEDIA)
		error = ifmedia_ioctl(ifp, (struct ifreq *)data, &sc->sc_ic.ic_media, cmd);
	else
		error = ieee80211_ioctl(&sc->sc_ic, cmd, data);
	if (error == ENETRESET) {
		atu_reconfigure(ifp);
		error = 0;
	}
	splx(s);
	return error;
}

int
atu_media_change(struct ifnet *ifp)
{
	const int error = ieee80211_media_change(ifp);
	if (error != ENETRESET)
		return error;
	atu_reconfigure(ifp);
	return 0;
}

void
atu_complete_attach(struct atu_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->atu_iface);
	sc->atu_ed_rx = sc->atu_ed_tx = -1;
	for (int i = 0; id != nullptr && i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->atu_iface, (uint8_t)i);
		if (ed == nullptr)
			return;
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			sc->atu_ed_rx = ed->bEndpointAddress;
		else
			sc->atu_ed_tx = ed->bEndpointAddress;
	}
	if (sc->atu_ed_rx < 0 || sc->atu_ed_tx < 0)
		return;
	uint8_t cfg[95];
	const bool intersil = sc->atu_radio == ATU_RADIO_INTERSIL;
	int got = 0;
	if (atu_usb_request(sc, ATU_READ_VENDOR_IF, ATU_REQ_MIB, intersil ? 0x0902 : 0x0a02, 0,
	    intersil ? 40 : 95, cfg, &got) != NORMAL_COMPLETION ||
	    !atu_card_mac(cfg, got, intersil, ic->ic_myaddr)) {
		printf("\n%s: could not get card cfg!\n", xname(sc));
		return;
	}
	aprint_normal_dev(sc->atu_dev, "MAC address %s\n", ether_sprintf(ic->ic_myaddr));
	sc->atu_channel = 10;
	sc->atu_desired_channel = 0xffff;
	ic->ic_ifp = ifp;
	ic->ic_phytype = 0;
	ic->ic_opmode = IEEE80211_M_STA;
	ic->ic_state = IEEE80211_S_INIT;
	ic->ic_caps = ATU_CAPS;
	ic->ic_sup_rates[IEEE80211_MODE_11B] = ieee80211_std_rateset_11b;
	for (u_int i = 1; i <= 14; i++) {
		ic->ic_channels[i].ic_freq = (uint16_t)ieee80211_ieee2mhz(i, IEEE80211_CHAN_2GHZ);
		ic->ic_channels[i].ic_flags = ATU_CHAN_FLAGS;
	}
	ifp->if_softc = sc;
	memcpy(ifp->if_xname, device_xname(sc->atu_dev), IFNAMSIZ);
	ifp->if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
	ifp->if_mtu = ETHERMTU;
	ifp->if_init = atu_init;
	ifp->if_stop = atu_stop;
	ifp->if_start = atu_start;
	ifp->if_ioctl = atu_ioctl;
	ifp->if_watchdog = atu_watchdog;
	if_attach(ifp);
	ieee80211_ifattach(ic);
	ic->ic_curchan = &ic->ic_channels[sc->atu_channel];
	sc->sc_newstate = ic->ic_newstate;
	ic->ic_newstate = atu_newstate;
	ieee80211_media_init(ic, atu_media_change, ieee80211_media_status);
	usb_init_task(&sc->sc_task, atu_task, sc);
	sc->sc_state = ATU_READY;
}

int
atu_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	return atu_lookup(uaa->vendor, uaa->product) != nullptr ? UMATCH_VENDOR_PRODUCT :
	    UMATCH_NONE;
}

void
atu_attach(device_t, device_t self, void *aux)
{
	struct atu_softc *sc = (struct atu_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->atu_dev = self;
	sc->atu_udev = uaa->device;
	sc->sc_state = ATU_UNCONFIGURED;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->atu_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (usbd_set_config_no(sc->atu_udev, 1, 1) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		return;
	}
	if (usbd_device2interface_handle(sc->atu_udev, 0, &sc->atu_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	const struct atu_type *t = atu_lookup(uaa->vendor, uaa->product);
	sc->atu_radio = t->radio;
	sc->atu_quirk = t->quirk;
	uint8_t mode = 0;
	if (atu_get_opmode(sc, &mode) != 0 || (mode != 1 && mode != 4)) {
		atu_internal_firmware(sc);
		return;
	}
	uint8_t channel;
	if (mode == 4 && (sc->atu_radio == ATU_RADIO_INTERSIL ||
	    atu_get_mib(sc, MIB_PHY, 1, 20, &channel) != NORMAL_COMPLETION)) {
		atu_external_firmware(sc);
		return;
	}
	atu_complete_attach(sc);
}

int
atu_detach(device_t self, int)
{
	struct atu_softc *sc = (struct atu_softc *)device_private(self);
	struct ifnet *ifp = &sc->sc_ec.ec_if;
	if (sc->sc_state == ATU_UNCONFIGURED)
		return 0;
	atu_stop(ifp, 1);
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	return 0;
}

int
atu_activate(device_t self, devact_t act)
{
	struct atu_softc *sc = (struct atu_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	if (sc->sc_state != ATU_UNCONFIGURED) {
		if_deactivate(&sc->sc_ec.ec_if);
		sc->sc_state = ATU_DEAD;
	}
	return 0;
}

} // namespace

struct cfattach atu_ca = {
	"atu", {nullptr, nullptr}, sizeof(struct atu_softc), DEV_PRIV_SEPARATE,
	atu_match, atu_attach, atu_detach, atu_activate, nullptr, nullptr,
};
