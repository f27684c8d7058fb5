// The USB remote-control receiver: a consumer-IR child whose reads run
// bulk transfers in the reader's thread and either hand over the raw
// packets or decode their pulse and space lengths as RC6 codes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/ir/ir.h"
#include "dev/ir/cirvar.h"
#include "dev/usb/irmcevar.h"

namespace {

constexpr uint16_t IRMCE_VENDOR = 0x0609, IRMCE_PRODUCT = 0x031d;
constexpr uint32_t IRMCE_TIMEOUT = 5000;	// milliseconds

// Half-bits of one pulse or space by its length in microseconds; 0 for a
// length no RC6 stream has.
int
rc6_halfbits(int us)
{
	struct span {
		int lo, hi, n;
	};
	static const span spans[] = {{300, 600, 1}, {680, 1080, 2}, {1150, 1450, 3}, {2400, 2800, 6}};
	for (const span &s : spans)
		if (us >= s.lo && us <= s.hi)
			return s.n;
	return 0;
}

void
rc6_clear(struct irmce_softc *sc)
{
	sc->sc_rc6_count = 0;
}

void
rc6_add(struct irmce_softc *sc, uint8_t level, int n)
{
	if (sc->sc_rc6_count + n > IRMCE_RC6_MAX) {
		// Longer than any code: dropped, and the leader check refuses the rest.
		aprint_debug_dev(sc->sc_dev, "RC6 code too long\n");
		rc6_clear(sc);
		return;
	}
	for (int i = 0; i < n; i++)
		sc->sc_rc6[sc->sc_rc6_count++] = level;
}

// The held half-bits as one code: true with its value.
bool
rc6_decode(struct irmce_softc *sc, uint32_t *value)
{
	const uint8_t *h = sc->sc_rc6;
	const int n = sc->sc_rc6_count;
	if (n < 20) {
		aprint_debug_dev(sc->sc_dev, "not enough RC6 data\n");
		return false;
	}
	for (int i = 0; i < 8; i++)
		if (h[i] != (i < 6 ? 1 : 0)) {
			aprint_debug_dev(sc->sc_dev, "bad RC6 leader\n");
			return false;
		}
	if (h[8] != 1 || h[9] != 0) {
		aprint_debug_dev(sc->sc_dev, "missing RC6 start bit\n");
		return false;
	}
	for (int i = 10; i < 16; i += 2)
		if (h[i] == h[i + 1]) {
			aprint_debug_dev(sc->sc_dev, "bad RC6 mode bits\n");
			return false;
		}
	uint32_t v = 0;
	for (int i = 20; i + 1 < n; i += 2) {
		if (h[i] == h[i + 1]) {
			aprint_debug_dev(sc->sc_dev, "bad RC6 data bits\n");
			return false;
		}
		v = v << 1 | h[i];
	}
	*value = v;
	return true;
}

int
irmce_decode_packet(struct irmce_softc *sc, struct uio *uio)
{
	for (int i = 0; i < sc->sc_pkt_index; i++) {
		const uint8_t b = sc->sc_pkt[i];
		const uint8_t level = (b & 0x80) != 0 ? 1 : 0;
		const int us = (b & 0x7f) * 50;
		if (us > 3000) {
			if (sc->sc_rc6_count % 2 != 0)
				rc6_add(sc, level, 1);
			uint32_t code;
			const bool ok = rc6_decode(sc, &code);
			rc6_clear(sc);
			if (ok) {
				const int error = uiomove(&code, sizeof(code), uio);
				if (error != 0)
					return error;
			}
			continue;
		}
		const int n = rc6_halfbits(us);
		if (n == 0) {
			aprint_debug_dev(sc->sc_dev, "error parsing RC6 stream (pulse=%d)\n", us);
			rc6_clear(sc);
			continue;
		}
		rc6_add(sc, level, n);
	}
	return 0;
}

// Bytes to skip after a command header H and command byte C.
void
irmce_command(struct irmce_softc *sc, uint8_t c)
{
	const uint8_t hdr = sc->sc_header;
	if (hdr == 0x00 && c == 0x9f)
		sc->sc_remaining = 1;
	else if (hdr == 0xff && c == 0x0b)
		sc->sc_remaining = 2;
	else if (hdr == 0x9f) {
		switch (c) {
		case 0x04: case 0x06: case 0x0c: case 0x15:
			sc->sc_remaining = 2;
			break;
		case 0x01: case 0x08: case 0x14:
			sc->sc_remaining = 1;
			break;
		default:
			break;
		}
	}
	sc->sc_state = sc->sc_remaining != 0 ? IRMCE_STATE_CMDDATA : IRMCE_STATE_HEADER;
}

int
irmce_match(device_t, cfdata_t, void *aux)
{
	const struct usb_interface_attach_args *uiaa = (const struct usb_interface_attach_args *)aux;
	return uiaa->vendor == IRMCE_VENDOR && uiaa->product == IRMCE_PRODUCT ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

int
irmce_rescan(device_t self, const char *, const int *)
{
	struct irmce_softc *sc = (struct irmce_softc *)device_private(self);
	if (sc->sc_cirdev == nullptr) {
		struct ir_attach_args iaa = {IR_TYPE_CIR, &irmce_cir_methods, sc};
		sc->sc_cirdev = config_found_ia(self, "irbus", &iaa, ir_print);
	}
	return 0;
}

void
irmce_attach(device_t, device_t self, void *aux)
{
	struct irmce_softc *sc = (struct irmce_softc *)device_private(self);
	const struct usb_interface_attach_args *uiaa = (const struct usb_interface_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uiaa->device;
	sc->sc_iface = uiaa->interface;
	sc->sc_bulkin_ep = sc->sc_bulkout_ep = -1;
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	aprint_naive("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal(": %s\n", devinfo);
	usbd_devinfo_free(devinfo);
	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	const int neps = id != nullptr ? id->bNumEndpoints : 0;
	for (int i = 0; i < neps; i++) {
		const struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't read endpoint descriptor %d\n", i);
			continue;
		}
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		const uint16_t w = UGETW(ed->wMaxPacketSize);
		const uint16_t pktlen = (uint16_t)((((w >> 11) & 3) + 1) * (w & 0x7ff));
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN) {
			if (sc->sc_bulkin_ep == -1) {
				sc->sc_bulkin_ep = ed->bEndpointAddress;
				sc->sc_bulkin_maxpktsize = pktlen;
			}
		} else if (sc->sc_bulkout_ep == -1) {
			sc->sc_bulkout_ep = ed->bEndpointAddress;
			sc->sc_bulkout_maxpktsize = pktlen;
		}
	}
	aprint_debug_dev(self, "in 0x%02x/%d out 0x%02x/%d\n", sc->sc_bulkin_ep & 0xff,
	    sc->sc_bulkin_maxpktsize, sc->sc_bulkout_ep & 0xff, sc->sc_bulkout_maxpktsize);
	if (sc->sc_bulkin_maxpktsize < 16 || sc->sc_bulkout_maxpktsize < 16) {
		aprint_error_dev(self, "bad maxpktsize\n");
		return;
	}
	sc->sc_bulkin_xfer = usbd_alloc_xfer(sc->sc_udev);
	sc->sc_bulkout_xfer = usbd_alloc_xfer(sc->sc_udev);
	if (sc->sc_bulkin_xfer == nullptr || sc->sc_bulkout_xfer == nullptr) {
		aprint_error_dev(self, "couldn't alloc xfer\n");
		return;
	}
	sc->sc_bulkin_buffer = (uint8_t *)usbd_alloc_buffer(sc->sc_bulkin_xfer,
	    sc->sc_bulkin_maxpktsize);
	sc->sc_bulkout_buffer = (uint8_t *)usbd_alloc_buffer(sc->sc_bulkout_xfer,
	    sc->sc_bulkout_maxpktsize);
	if (sc->sc_bulkin_buffer == nullptr || sc->sc_bulkout_buffer == nullptr) {
		aprint_error_dev(self, "couldn't alloc xfer buffer\n");
		return;
	}
	irmce_rescan(self, nullptr, nullptr);
}

void
irmce_childdet(device_t self, device_t child)
{
	struct irmce_softc *sc = (struct irmce_softc *)device_private(self);
	if (sc->sc_cirdev == child)
		sc->sc_cirdev = nullptr;
}

int
irmce_detach(device_t self, int flags)
{
	struct irmce_softc *sc = (struct irmce_softc *)device_private(self);
	if (sc->sc_cirdev != nullptr) {
		const int error = config_detach(sc->sc_cirdev, flags);
		if (error != 0)
			return error;
	}
	if (sc->sc_bulkin_xfer != nullptr) {
		usbd_free_xfer(sc->sc_bulkin_xfer);
		sc->sc_bulkin_xfer = nullptr;
	}
	if (sc->sc_bulkout_xfer != nullptr) {
		usbd_free_xfer(sc->sc_bulkout_xfer);
		sc->sc_bulkout_xfer = nullptr;
	}
	pmf_device_deregister(self);
	return 0;
}

int
irmce_activate(device_t, devact_t)
{
	return 0;
}

int
irmce_status_errno(usb_status err)
{
	switch (err) {
	case INTERRUPTED:
		return EINTR;
	case TIMEOUT:
		return ETIMEDOUT;
	default:
		return EIO;
	}
}

void
irmce_close_pipes(struct irmce_softc *sc)
{
	if (sc->sc_bulkin_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_bulkin_pipe);
		usbd_close_pipe(sc->sc_bulkin_pipe);
		sc->sc_bulkin_pipe = nullptr;
	}
	if (sc->sc_bulkout_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_bulkout_pipe);
		usbd_close_pipe(sc->sc_bulkout_pipe);
		sc->sc_bulkout_pipe = nullptr;
	}
}

int
irmce_open(void *priv, int, int, struct lwp *)
{
	struct irmce_softc *sc = (struct irmce_softc *)priv;
	if (sc->sc_bulkin_xfer == nullptr || sc->sc_bulkout_buffer == nullptr)
		return ENXIO;
	usb_status err = usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_bulkin_ep, OPEN_EXCLUSIVE,
	    &sc->sc_bulkin_pipe);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "couldn't open bulk-in pipe: %s\n", usbd_errstr(err));
		sc->sc_bulkin_pipe = nullptr;
		return ENXIO;
	}
	err = usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_bulkout_ep, OPEN_EXCLUSIVE,
	    &sc->sc_bulkout_pipe);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "couldn't open bulk-out pipe: %s\n", usbd_errstr(err));
		sc->sc_bulkout_pipe = nullptr;
		usbd_close_pipe(sc->sc_bulkin_pipe);
		sc->sc_bulkin_pipe = nullptr;
		return ENXIO;
	}
	static const uint8_t reset_cmd[] = {0x00, 0xff, 0xaa};
	memcpy(sc->sc_bulkout_buffer, reset_cmd, sizeof(reset_cmd));
	uint32_t n = sizeof(reset_cmd);
	err = usbd_bulk_transfer(sc->sc_bulkout_xfer, sc->sc_bulkout_pipe,
	    XFER_NO_COPY | XFER_FORCE_SHORT, IRMCE_TIMEOUT, sc->sc_bulkout_buffer, &n, "irmcew");
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "couldn't reset device: %s\n", usbd_errstr(err));
		irmce_close_pipes(sc);
		return irmce_status_errno(err);
	}
	irmce_reset_decoder(sc);
	return 0;
}

int
irmce_close(void *priv, int, int, struct lwp *)
{
	irmce_close_pipes((struct irmce_softc *)priv);
	return 0;
}

int
irmce_read(void *priv, struct uio *uio, int)
{
	struct irmce_softc *sc = (struct irmce_softc *)priv;
	if (sc->sc_bulkin_pipe == nullptr)
		return EIO;
	while (uio->uio_resid > 0) {
		uint32_t n = sc->sc_bulkin_maxpktsize;
		const usb_status err = usbd_bulk_transfer(sc->sc_bulkin_xfer, sc->sc_bulkin_pipe,
		    XFER_NO_COPY | XFER_SHORT_OK, IRMCE_TIMEOUT, sc->sc_bulkin_buffer, &n, "irmcer");
		if (err == TIMEOUT)
			continue;
		if (err != NORMAL_COMPLETION && err != SHORT_XFER)
			return err == INTERRUPTED ? EINTR : EIO;
		if (sc->sc_raw)
			return uiomove(sc->sc_bulkin_buffer, MIN(n, (uint32_t)uio->uio_resid), uio);
		const int error = irmce_parse(sc, sc->sc_bulkin_buffer, n, uio);
		if (error != 0)
			return error;
	}
	return 0;
}

int
irmce_write(void *, struct uio *, int)
{
	return EIO;
}

int
irmce_setparams(void *priv, struct cir_params *p)
{
	struct irmce_softc *sc = (struct irmce_softc *)priv;
	if (p->raw > 1)
		return EINVAL;
	sc->sc_raw = (uint8_t)p->raw;
	return 0;
}

} // namespace

void
irmce_reset_decoder(struct irmce_softc *sc)
{
	sc->sc_state = IRMCE_STATE_HEADER;
	sc->sc_pkt_index = 0;
	sc->sc_remaining = 0;
	sc->sc_rc6_count = 0;
}

int
irmce_parse(struct irmce_softc *sc, const uint8_t *buf, uint32_t len, struct uio *uio)
{
	for (uint32_t i = 0; i < len; i++) {
		const uint8_t b = buf[i];
		switch (sc->sc_state) {
		case IRMCE_STATE_HEADER:
			sc->sc_header = b;
			if ((b & 0xe0) == 0x80 && (b & 0x1f) != 0x1f) {
				const uint8_t n = b & 0x1f;
				if (n > IRMCE_PKT_MAX)
					return EIO;
				if (n != 0) {
					sc->sc_remaining = n;
					sc->sc_pkt_index = 0;
					sc->sc_state = IRMCE_STATE_IRDATA;
				}
			} else
				sc->sc_state = IRMCE_STATE_CMDHEADER;
			break;
		case IRMCE_STATE_CMDHEADER:
			irmce_command(sc, b);
			break;
		case IRMCE_STATE_CMDDATA:
			if (--sc->sc_remaining == 0)
				sc->sc_state = IRMCE_STATE_HEADER;
			break;
		case IRMCE_STATE_IRDATA: {
			sc->sc_pkt[sc->sc_pkt_index++] = b;
			if (--sc->sc_remaining == 0) {
				sc->sc_state = IRMCE_STATE_HEADER;
				const int error = irmce_decode_packet(sc, uio);
				if (error != 0)
					return error;
			}
			break;
		}
		default:
			sc->sc_state = IRMCE_STATE_HEADER;
			break;
		}
	}
	return 0;
}

const struct cir_methods irmce_cir_methods = {
	irmce_open, irmce_close, irmce_read, irmce_write, irmce_setparams,
};

struct cfattach irmce_ca = {
	"irmce", {nullptr, nullptr}, sizeof(struct irmce_softc), DEV_PRIV_SEPARATE, irmce_match,
	irmce_attach, irmce_detach, irmce_activate, irmce_rescan, irmce_childdet,
};
