// The EM28xx's digital side: the frontend methods over the LGDT3303 and the
// XC3028, and the transport stream from six isochronous transfers working
// as three double-buffered pairs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/i2c/lg3303var.h"
#include "dev/i2c/xc3028var.h"
#include "dev/dtv/dtvio.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/emdtvvar.h"

namespace {

// Opens the tuner and demodulator on first use and keeps them until detach, while the stream is
// driven by its own completions. Attach pairs the transfers and opens the pipe; start stores the
// consumer's callback and submits one transfer of each pair; from then on emdtv_dtv_isoc hands
// over the received packets and submits the partner. Stop and detach both abort the pipe before
// freeing transfers, because those in flight still use their buffers. The addresses here are 8-bit
// ones: 0xc2 is 0x61 in 7-bit form, 0x1c is 0x0e.
constexpr i2c_addr_t EMDTV_XC3028_ADDR = 0xc2, EMDTV_LG3303_ADDR = 0x1c;

struct emdtv_softc *
sc_of(void *v)
{
	return (struct emdtv_softc *)v;
}

int
emdtv_dtv_tuner_reset(void *v)
{
	emdtv_gpio_ctl(sc_of(v), 17, true);
	return 0;
}

void
emdtv_dtv_get_devinfo(void *v, struct dvb_frontend_info *info)
{
	memset(info, 0, sizeof(*info));
	strlcpy(info->name, sc_of(v)->sc_board->eb_name, sizeof(info->name));
	info->type = FE_ATSC;
	// Frequencies are in hertz: 54 to 858 MHz in steps of 62.5 kHz.
	info->frequency_min = 54000000;
	info->frequency_max = 858000000;
	info->frequency_stepsize = 62500;
	info->caps = FE_CAN_8VSB;
}

// May be called repeatedly: a handle that is already open is kept, so if the demodulator fails,
// the next call retries only that part. An unknown chip kind gives EIO, a chip that won't open
// ENXIO.
int
emdtv_dtv_open(void *v, int)
{
	struct emdtv_softc *sc = sc_of(v);
	if (sc->sc_dying)
		return ENXIO;
	const struct emdtv_board *b = sc->sc_board;
	if (b->eb_tuner == EMDTV_TUNER_XC3028 || b->eb_tuner == EMDTV_TUNER_XC3028L) {
		const bool l = b->eb_tuner == EMDTV_TUNER_XC3028L;
		if (sc->sc_xc3028 == nullptr)
			sc->sc_xc3028 = xc3028_open(sc->sc_dev, &sc->sc_i2c, EMDTV_XC3028_ADDR,
			    emdtv_dtv_tuner_reset, sc, l ? XC3028L : XC3028);
		if (sc->sc_xc3028 == nullptr) {
			aprint_error_dev(sc->sc_dev, l ? "couldn't open xc3028l\n" :
			    "couldn't open xc3028\n");
			return ENXIO;
		}
	} else {
		aprint_error_dev(sc->sc_dev, "unsupported tuner (%d)\n", (int)b->eb_tuner);
		return EIO;
	}
	if (b->eb_demod != EMDTV_DEMOD_LG3303) {
		aprint_error_dev(sc->sc_dev, "unsupported demod (%d)\n", (int)b->eb_demod);
		return EIO;
	}
	if (sc->sc_lg3303 == nullptr)
		sc->sc_lg3303 = lg3303_open(sc->sc_dev, &sc->sc_i2c, EMDTV_LG3303_ADDR, 0);
	if (sc->sc_lg3303 == nullptr) {
		aprint_error_dev(sc->sc_dev, "couldn't open lg3303\n");
		return ENXIO;
	}
	return 0;
}

// Nothing is released here; both chip handles last until emdtv_dtv_detach.
void
emdtv_dtv_close(void *)
{
}

// Needs a successful open first, otherwise ENXIO. The demodulator's modulation is set before the
// tuner moves, and an error there leaves the tuner untouched.
int
emdtv_dtv_set_tuner(void *v, const struct dvb_frontend_parameters *p)
{
	struct emdtv_softc *sc = sc_of(v);
	if (sc->sc_lg3303 == nullptr || sc->sc_xc3028 == nullptr)
		return ENXIO;
	const int error = lg3303_set_modulation(sc->sc_lg3303, p->u.vsb.modulation);
	if (error != 0)
		return error;
	return xc3028_tune_dtv(sc->sc_xc3028, p);
}

uint32_t
emdtv_dtv_get_status(void *v)
{
	struct emdtv_softc *sc = sc_of(v);
	return sc->sc_lg3303 != nullptr ? lg3303_get_dtv_status(sc->sc_lg3303) : 0;
}

uint16_t
emdtv_dtv_get_signal_strength(void *v)
{
	struct emdtv_softc *sc = sc_of(v);
	return sc->sc_lg3303 != nullptr ? lg3303_get_signal_strength(sc->sc_lg3303) : 0;
}

uint16_t
emdtv_dtv_get_snr(void *v)
{
	struct emdtv_softc *sc = sc_of(v);
	return sc->sc_lg3303 != nullptr ? lg3303_get_snr(sc->sc_lg3303) : 0;
}

// Submits one transfer. The frame lengths must be refilled each time, because on completion the
// same array holds the received lengths. A missing pipe or transfer gives EIO.
int
emdtv_dtv_isoc_start(struct emdtv_softc *sc, struct emdtv_isoc_xfer *ix)
{
	if (sc->sc_isoc_pipe == nullptr || ix->ix_xfer == nullptr)
		return EIO;
	for (uint32_t i = 0; i < EMDTV_NISOC_FRAMES; i++)
		ix->ix_frlengths[i] = (uint16_t)sc->sc_isoc_maxpktsz;
	usbd_setup_isoc_xfer(ix->ix_xfer, sc->sc_isoc_pipe, ix, ix->ix_frlengths,
	    EMDTV_NISOC_FRAMES, XFER_NO_COPY | XFER_SHORT_OK, emdtv_dtv_isoc);
	(void)usbd_transfer(ix->ix_xfer);
	return 0;
}

// Freeing a transfer also frees the buffer allocated on it, so ix_buf is only cleared. With the
// pointers nulled a second call does nothing, as when detach follows a stop.
void
emdtv_dtv_free_xfers(struct emdtv_softc *sc)
{
	for (struct emdtv_isoc_xfer &ix : sc->sc_ix) {
		if (ix.ix_xfer != nullptr)
			usbd_free_xfer(ix.ix_xfer);
		ix.ix_xfer = nullptr;
		ix.ix_buf = nullptr;
	}
}

int
emdtv_dtv_start_transfer(void *v, dtv_submit_fn cb, void *arg)
{
	struct emdtv_softc *sc = sc_of(v);
	const int s = splsoftnet();
	// The callback is stored before anything is submitted: a completion that finds it null returns
	// without starting its partner, which would end that pair's stream.
	sc->sc_dtvsubmitcb = cb;
	sc->sc_dtvsubmitarg = arg;
	sc->sc_streaming = true;
	aprint_debug_dev(sc->sc_dev, "allocating isoc xfers (pktsz %d)\n",
	    (int)sc->sc_isoc_maxpktsz);
	for (int i = 0; i < (int)EMDTV_NISOC_XFERS; i++) {
		struct emdtv_isoc_xfer *ix = &sc->sc_ix[i];
		ix->ix_xfer = usbd_alloc_xfer(sc->sc_udev);
		ix->ix_buf = ix->ix_xfer != nullptr ?
		    (uint8_t *)usbd_alloc_buffer(ix->ix_xfer, sc->sc_isoc_buflen) : nullptr;
		aprint_debug_dev(sc->sc_dev, "  ix[%d] xfer %p buf %p\n", i, ix->ix_xfer,
		    ix->ix_buf);
	}
	aprint_debug_dev(sc->sc_dev, "starting isoc transactions\n");
	if (!sc->sc_dying)
		for (int i = 0; i < (int)EMDTV_NISOC_XFERS; i += 2)
			(void)emdtv_dtv_isoc_start(sc, &sc->sc_ix[i]);
	splx(s);
	return 0;
}

int
emdtv_dtv_stop_transfer(void *v)
{
	struct emdtv_softc *sc = sc_of(v);
	aprint_debug_dev(sc->sc_dev, "stopping stream\n");
	// The abort comes first, so that no transfer is in flight when its memory is freed and the
	// callback is cleared.
	sc->sc_streaming = false;
	if (sc->sc_isoc_pipe != nullptr)
		usbd_abort_pipe(sc->sc_isoc_pipe);
	emdtv_dtv_free_xfers(sc);
	sc->sc_dtvsubmitcb = nullptr;
	sc->sc_dtvsubmitarg = nullptr;
	return 0;
}

int
emdtv_dtv_print(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("dtv at %s", pnp);
	return UNCONF;
}

} // namespace

// Completion of one transfer. Its data is passed on before the partner is started, while the other
// two pairs keep the pipe busy. This buffer isn't filled again until the partner completes in
// turn, so the callback must be done with the data or have copied it by then.
void
emdtv_dtv_isoc(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct emdtv_isoc_xfer *ix = (struct emdtv_isoc_xfer *)priv;
	struct emdtv_softc *sc = ix->ix_sc;
	KASSERT(xfer == ix->ix_xfer);
	if (sc->sc_dying || sc->sc_dtvsubmitcb == nullptr)
		return;
	// A stall is cleared and the pair goes on with the partner. Other errors end the pair here; a
	// cancelled transfer must not start another, or aborting the pipe would never run dry.
	if (status != NORMAL_COMPLETION) {
		if (status == STALLED) {
			usbd_clear_endpoint_stall_async(sc->sc_isoc_pipe);
			(void)emdtv_dtv_isoc_start(sc, ix->ix_altix);
		}
		return;
	}
	uint32_t len = 0;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	if (len > 0) {
		// Packet i always starts at i times the maximum packet size, however short the earlier
		// ones were: with 940-byte packets, packet 2 is at 1880. Empty packets are skipped.
		for (uint32_t i = 0; i < EMDTV_NISOC_FRAMES; i++) {
			if (ix->ix_frlengths[i] == 0)
				continue;
			// The controller's length is not trusted past the packet's slot.
			const struct dtv_payload p = {ix->ix_buf + i * sc->sc_isoc_maxpktsz,
			    MIN((uint32_t)ix->ix_frlengths[i], sc->sc_isoc_maxpktsz)};
			sc->sc_dtvsubmitcb(sc->sc_dtvsubmitarg, &p);
		}
	}
	(void)emdtv_dtv_isoc_start(sc, ix->ix_altix);
}

void
emdtv_dtv_attach_child(struct emdtv_softc *sc)
{
	// Keeps a rescan from attaching a second child. If no driver matched earlier, the pointer is
	// still null and the search is repeated.
	if (sc->sc_dtvdev != nullptr)
		return;
	struct dtv_attach_args daa = {&emdtv_dtv_if, sc};
	sc->sc_dtvdev = config_found_ia(sc->sc_dev, "dtvbus", &daa, emdtv_dtv_print);
}

void
emdtv_dtv_attach(struct emdtv_softc *sc)
{
	for (int i = 0; i < (int)EMDTV_NISOC_XFERS; i++) {
		sc->sc_ix[i].ix_sc = sc;
		// Flipping the lowest bit pairs 0 with 1, 2 with 3 and 4 with 5, each pointing at the
		// other.
		sc->sc_ix[i].ix_altix = &sc->sc_ix[i ^ 1];
	}
	// The 3 is an index into the interface's endpoints, not an endpoint address. If there is none,
	// the pipe stays null and rescan won't attach a TV child.
	const struct usb_endpoint_descriptor *ed =
	    usbd_interface2endpoint_descriptor(sc->sc_iface, 3);
	if (ed == nullptr) {
		aprint_error_dev(sc->sc_dev, "couldn't find endpoint 3\n");
		return;
	}
	sc->sc_isoc_maxpktsz = UGETW(ed->wMaxPacketSize);
	sc->sc_isoc_buflen = sc->sc_isoc_maxpktsz * EMDTV_NISOC_FRAMES;
	aprint_debug_dev(sc->sc_dev, "calling usbd_open_pipe, ep 0x%02x\n", ed->bEndpointAddress);
	if (usbd_open_pipe(sc->sc_iface, ed->bEndpointAddress, OPEN_EXCLUSIVE,
	    &sc->sc_isoc_pipe) != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "couldn't open isoc pipe\n");
		(void)usbd_set_interface(sc->sc_iface, 0);
		sc->sc_isoc_pipe = nullptr;
		return;
	}
	emdtv_write_1(sc, 0, 0x48, 0x00);
	emdtv_write_1(sc, 0, 0x12, 0x77);
	usbd_delay_ms(sc->sc_udev, 6);
	emdtv_gpio_ctl(sc, 24, false);
	emdtv_gpio_ctl(sc, 25, true);
	emdtv_gpio_ctl(sc, 23, true);
	emdtv_gpio_ctl(sc, 16, true);
	usbd_delay_ms(sc->sc_udev, 100);
	// The child comes last, since it may call the frontend methods as soon as it attaches.
	emdtv_dtv_attach_child(sc);
}

// The child goes first, because it can still call the methods that use the chips and the pipe.
// Each pointer is cleared once released, so parts that were never set up are passed over.
void
emdtv_dtv_detach(struct emdtv_softc *sc, int flags)
{
	sc->sc_streaming = false;
	if (sc->sc_dtvdev != nullptr)
		config_detach(sc->sc_dtvdev, flags);
	sc->sc_dtvdev = nullptr;
	if (sc->sc_xc3028 != nullptr)
		xc3028_close(sc->sc_xc3028);
	sc->sc_xc3028 = nullptr;
	if (sc->sc_lg3303 != nullptr)
		lg3303_close(sc->sc_lg3303);
	sc->sc_lg3303 = nullptr;
	if (sc->sc_isoc_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_isoc_pipe);
		emdtv_dtv_free_xfers(sc);
		usbd_close_pipe(sc->sc_isoc_pipe);
	}
	sc->sc_isoc_pipe = nullptr;
}

// Filled by position, so the order must be that of struct dtv_hw_if. The signal-strength and SNR
// methods have the same signature, and the compiler would not notice them swapped.
const struct dtv_hw_if emdtv_dtv_if = {
	emdtv_dtv_get_devinfo,
	emdtv_dtv_open,
	emdtv_dtv_close,
	emdtv_dtv_set_tuner,
	emdtv_dtv_get_status,
	emdtv_dtv_get_signal_strength,
	emdtv_dtv_get_snr,
	emdtv_dtv_start_transfer,
	emdtv_dtv_stop_transfer,
};
