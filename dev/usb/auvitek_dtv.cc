// The bridge's digital side: frontend requests to the demodulator and the
// tuner, and the transport stream from one bulk transfer resubmitted as
// it completes.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/i2c/au8522var.h"
#include "dev/i2c/xc5kvar.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/auvitekvar.h"

namespace {

// Streams the digital broadcast from the bridge to the DTV layer. Open attaches the tuner chips
// and opens the bulk pipe; start stores the consumer's callback, programs the bridge and submits
// one transfer, and auvitek_dtv_bulk_cb hands its bytes on and submits the same transfer again.
// sc_dtvrunning and sc_dtvsubmit steer that loop: it goes round only while both are set. Stop
// clears the first, close both.
constexpr uint32_t BULK_TIMEOUT_MS = 100;

struct auvitek_softc *
sc_of(void *v)
{
	return (struct auvitek_softc *)v;
}

void
auvitek_dtv_get_devinfo(void *v, struct dvb_frontend_info *info)
{
	memset(info, 0, sizeof(*info));
	strlcpy(info->name, sc_of(v)->sc_boardname, sizeof(info->name));
	info->type = FE_ATSC;
	info->frequency_min = 54000000;
	info->frequency_max = 858000000;
	info->frequency_stepsize = 62500;
	info->caps = FE_CAN_8VSB | FE_CAN_QAM_64 | FE_CAN_QAM_256;
}

int
auvitek_dtv_open(void *v, int)
{
	struct auvitek_softc *sc = sc_of(v);
	if (sc->sc_dying)
		return EIO;
	if (auvitek_attach_tuner(sc) != 0)
		return ENXIO;
	const usb_status err = usbd_open_pipe(sc->sc_bulk_iface, (uint8_t)sc->sc_bulk_endpt,
	    OPEN_EXCLUSIVE, &sc->sc_bulk_pipe);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "couldn't open bulk-in pipe: %s\n", usbd_errstr(err));
		sc->sc_bulk_pipe = nullptr;
		return ENOMEM;
	}
	return 0;
}

int
auvitek_dtv_stop_transfer(void *v)
{
	struct auvitek_softc *sc = sc_of(v);
	// Cleared before the registers, so a transfer that completes meanwhile is neither delivered
	// nor submitted again.
	sc->sc_dtvrunning = false;
	auvitek_write_1(sc, 0x608, 0x00);
	auvitek_write_1(sc, 0x609, 0x00);
	auvitek_write_1(sc, 0x60a, 0x00);
	auvitek_write_1(sc, 0x60b, 0x00);
	return 0;
}

void
auvitek_dtv_close(void *v)
{
	struct auvitek_softc *sc = sc_of(v);
	(void)auvitek_dtv_stop_transfer(sc);
	if (sc->sc_bulk_pipe != nullptr) {
		// The abort may run the callback for the cancelled transfer; with sc_dtvrunning already
		// false it returns at once.
		usbd_abort_pipe(sc->sc_bulk_pipe);
		usbd_close_pipe(sc->sc_bulk_pipe);
		sc->sc_bulk_pipe = nullptr;
	}
	sc->sc_dtvsubmit = nullptr;
	sc->sc_dtvsubmitarg = nullptr;
}

int
auvitek_dtv_set_tuner(void *v, const struct dvb_frontend_parameters *p)
{
	struct auvitek_softc *sc = sc_of(v);
	const int error = au8522_set_modulation(sc->sc_au8522, p->u.vsb.modulation);
	if (error != 0)
		return error;
	usbd_delay_ms(sc->sc_udev, 100);
	// The gate is open around the tuner call alone and closes again whatever the tuning returned,
	// so the error is kept until after that. If the modulation was refused, the tuner is not
	// touched.
	au8522_set_gate(sc->sc_au8522, true);
	const int terror = xc5k_tune_dtv(sc->sc_xc5k, p);
	au8522_set_gate(sc->sc_au8522, false);
	return terror;
}

uint32_t
auvitek_dtv_get_status(void *v)
{
	return au8522_get_dtv_status(sc_of(v)->sc_au8522);
}

uint16_t
auvitek_dtv_get_snr(void *v)
{
	return au8522_get_snr(sc_of(v)->sc_au8522);
}

void
auvitek_dtv_submit_bulk(struct auvitek_softc *sc)
{
	usbd_setup_xfer(sc->sc_bulk_xfer.ax_xfer, sc->sc_bulk_pipe, &sc->sc_bulk_xfer,
	    sc->sc_bulk_xfer.ax_buf, AUVITEK_BULK_BUFLEN, XFER_NO_COPY, BULK_TIMEOUT_MS,
	    auvitek_dtv_bulk_cb);
	const usb_status err = usbd_transfer(sc->sc_bulk_xfer.ax_xfer);
	if (err != IN_PROGRESS)
		aprint_error_dev(sc->sc_dev, "USB error: %s\n", usbd_errstr(err));
}

int
auvitek_dtv_start_transfer(void *v, dtv_submit_fn submit, void *arg)
{
	struct auvitek_softc *sc = sc_of(v);
	if (sc->sc_dtvrunning)
		return 0;
	// The callback and its argument go in before the first submit, as does sc_dtvrunning, because
	// a completion drops its data unless both are in place. A second start while running returns 0
	// and keeps the first consumer.
	sc->sc_dtvsubmit = submit;
	sc->sc_dtvsubmitarg = arg;
	auvitek_write_1(sc, 0x608, 0x90);
	auvitek_write_1(sc, 0x609, 0x72);
	auvitek_write_1(sc, 0x60a, 0x71);
	auvitek_write_1(sc, 0x60b, 0x01);
	sc->sc_dtvrunning = true;
	const int s = splsoftnet();
	auvitek_dtv_submit_bulk(sc);
	splx(s);
	return 0;
}

} // namespace

void
auvitek_dtv_bulk_cb(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct auvitek_xfer *bx = (struct auvitek_xfer *)priv;
	struct auvitek_softc *sc = bx->ax_sc;
	if (!sc->sc_dtvrunning || sc->sc_dtvsubmit == nullptr)
		return;
	if (status != NORMAL_COMPLETION) {
		printf("%s: USB error (%s)\n", "auvitek_dtv_bulk_cb", usbd_errstr(status));
		if (status == STALLED) {
			usbd_clear_endpoint_stall_async(sc->sc_bulk_pipe);
			auvitek_dtv_submit_bulk(sc);
		} else if (status == SHORT_XFER) {
			auvitek_dtv_submit_bulk(sc);
		}
		return;
	}
	uint32_t len = 0;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	if (len == 0) {
		printf("%s: 0-length xfer\n", device_xname(sc->sc_dev));
	} else {
		// The payload points into the transfer's own buffer. The consumer has to be done with it,
		// or have copied it, on return, since the submit below lets the next transfer write over
		// it. An empty transfer delivers nothing but still goes round.
		const struct dtv_payload payload = {bx->ax_buf, len};
		sc->sc_dtvsubmit(sc->sc_dtvsubmitarg, &payload);
	}
	auvitek_dtv_submit_bulk(sc);
}

const struct dtv_hw_if auvitek_dtv_if = {
	auvitek_dtv_get_devinfo,
	auvitek_dtv_open,
	auvitek_dtv_close,
	auvitek_dtv_set_tuner,
	auvitek_dtv_get_status,
	auvitek_dtv_get_snr,
	auvitek_dtv_get_snr,
	auvitek_dtv_start_transfer,
	auvitek_dtv_stop_transfer,
};
