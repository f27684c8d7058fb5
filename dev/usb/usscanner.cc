// The SCSI-over-USB scanner: the command on bulk OUT, the data on the bulk
// pipes, a one-byte status on an interrupt pipe; a one-target host
// adapter for the SCSI bus.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "kern/kern_physio.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usscannervar.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/scsiconf.h"

namespace {

// Carries SCSI commands over USB as a chain of transfers in which the callback of each phase
// starts the next. The command bytes go out on bulk OUT, any data moves through a driver buffer,
// and a status byte is then read from the interrupt pipe before the command returns to the SCSI
// layer. A side path can fetch sense data before the status phase. The softc holds one current
// command and one set of transfers and buffers, so commands must not overlap. Attach builds all of
// these before it looks for the SCSI child, and detach removes the child before freeing them.
constexpr uint32_t USSCANNER_TIMEOUT = 2000;
constexpr int USSCANNER_SENSE = 32;

void usscanner_done(struct usscanner_softc *);

// Ends the current command. sc_xs is cleared before scsipi_done because that call may lead
// straight to the next request, which sets sc_xs again; clearing it afterwards would lose the new
// command.
void
usscanner_finish(struct usscanner_softc *sc, int result)
{
	struct scsipi_xfer *xs = sc->sc_xs;
	sc->sc_state = UAS_IDLE;
	sc->sc_xs = nullptr;
	xs->xs_result = result;
	const int s = splbio();
	scsipi_done(xs);
	splx(s);
}

// Closes the command. A nonzero status byte turns XS_R_OK into XS_R_DRVFAIL but leaves an earlier
// error or XS_R_HAVE_SENSE alone. If the interrupt transfer itself fails or times out, the result
// of the earlier phases stands.
void
usscanner_intr_cb(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct usscanner_softc *sc = (struct usscanner_softc *)priv;
	struct scsipi_xfer *xs = sc->sc_xs;
	// A command the scanner reports as failed did not succeed, whatever
	// the earlier phases said.
	if (status == NORMAL_COMPLETION) {
		uint32_t n = 0;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &n, nullptr);
		xs->xs_status_byte = n > 0 ? sc->sc_status : 0;
		if (n > 0 && sc->sc_status != 0 && xs->xs_result == XS_R_OK)
			xs->xs_result = XS_R_DRVFAIL;
	}
	usscanner_finish(sc, xs->xs_result);
}

// Starts the status phase, the common exit of the command, data and sense phases, after failures
// as well as successes. The result so far must already be in xs_result, since usscanner_intr_cb
// passes it on.
void
usscanner_done(struct usscanner_softc *sc)
{
	sc->sc_state = UAS_STATUS;
	sc->sc_status = 0;
	usbd_setup_xfer(sc->sc_intr_xfer, sc->sc_intr_pipe, sc, &sc->sc_status, 1,
	    XFER_SHORT_OK, USSCANNER_TIMEOUT, usscanner_intr_cb);
	// A queued transfer normally answers IN_PROGRESS and the callback carries on from there. On an
	// error the code does not wait for a callback but finishes here, so the SCSI layer still gets
	// its answer.
	const usb_status err = usbd_transfer(sc->sc_intr_xfer);
	if (err != IN_PROGRESS && err != NORMAL_COMPLETION)
		usscanner_finish(sc, XS_R_DRVFAIL);
}

void
usscanner_sensedata_cb(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct usscanner_softc *sc = (struct usscanner_softc *)priv;
	struct scsipi_xfer *xs = sc->sc_xs;
	switch (status) {
	case NORMAL_COMPLETION: {
		uint32_t n = 0;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &n, nullptr);
		// The copy is bounded by both the bytes received and the size of xs_sensebuf. A reply of
		// 18 bytes sets XS_R_ERRREG; a full 32 leaves XS_R_HAVE_SENSE, the result that led here.
		memcpy(xs->xs_sensebuf, sc->sc_data_buffer, MIN(n, (uint32_t)sizeof(xs->xs_sensebuf)));
		if (n < (uint32_t)USSCANNER_SENSE)
			xs->xs_result = XS_R_ERRREG;
		break;
	}
	case CANCELLED:
		xs->xs_result = XS_R_BUS_RESET;
		break;
	case TIMEOUT:
		xs->xs_result = XS_R_TIMED_OUT;
		break;
	default:
		xs->xs_result = XS_R_DRVFAIL;
		break;
	}
	usscanner_done(sc);
}

// Once the sense command is out, reads the reply into sc_data_buffer, which is free again because
// the data phase has ended. A failure is recorded and still goes through the status phase.
void
usscanner_sensecmd_cb(struct usb_xfer *, void *priv, usb_status status)
{
	struct usscanner_softc *sc = (struct usscanner_softc *)priv;
	struct scsipi_xfer *xs = sc->sc_xs;
	if (status != NORMAL_COMPLETION) {
		xs->xs_result = status == TIMEOUT ? XS_R_TIMED_OUT : XS_R_DRVFAIL;
		usscanner_done(sc);
		return;
	}
	sc->sc_state = UAS_SENSEDATA;
	usbd_setup_xfer(sc->sc_data_xfer, sc->sc_in_pipe, sc, sc->sc_data_buffer,
	    USSCANNER_SENSE, XFER_SHORT_OK | XFER_NO_COPY, USSCANNER_TIMEOUT,
	    usscanner_sensedata_cb);
	const usb_status err = usbd_transfer(sc->sc_data_xfer);
	if (err != IN_PROGRESS && err != NORMAL_COMPLETION) {
		xs->xs_result = XS_R_DRVFAIL;
		usscanner_done(sc);
	}
}

// Builds a six-byte REQUEST SENSE over the old command in sc_cmd_buffer, which has already been
// sent. The LUN sits in the top three bits of byte 1, so LUN 1 gives 0x20. Byte 4 is the reply
// length and must match what usscanner_sensecmd_cb reads.
void
usscanner_sense(struct usscanner_softc *sc)
{
	struct scsipi_xfer *xs = sc->sc_xs;
	uint8_t *cmd = (uint8_t *)sc->sc_cmd_buffer;
	memset(cmd, 0, 6);
	cmd[0] = 0x03;
	cmd[1] = (uint8_t)(xs->xs_owner != nullptr ? xs->xs_owner->periph_lunno << 5 : 0);
	cmd[4] = USSCANNER_SENSE;
	sc->sc_state = UAS_SENSECMD;
	usbd_setup_xfer(sc->sc_cmd_xfer, sc->sc_out_pipe, sc, sc->sc_cmd_buffer, 6, XFER_NO_COPY,
	    USSCANNER_TIMEOUT, usscanner_sensecmd_cb);
	const usb_status err = usbd_transfer(sc->sc_cmd_xfer);
	if (err != IN_PROGRESS && err != NORMAL_COMPLETION) {
		xs->xs_result = XS_R_DRVFAIL;
		usscanner_done(sc);
	}
}

void
usscanner_data_cb(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct usscanner_softc *sc = (struct usscanner_softc *)priv;
	struct scsipi_xfer *xs = sc->sc_xs;
	uint32_t n = 0;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &n, nullptr);
	// Set before the switch so that failed transfers report it too: with 4096 bytes asked for and
	// 1000 moved, 3096 are left over.
	xs->xs_leftover = xs->xs_buflen - (int)n;
	switch (status) {
	case NORMAL_COMPLETION:
		// XFER_NO_COPY leaves received bytes in the driver buffer, so a read is copied out here,
		// and only the n bytes that arrived.
		if (xs->xs_ctl & XS_CTL_IN)
			memcpy(xs->xs_databuf, sc->sc_data_buffer, n);
		xs->xs_result = XS_R_OK;
		break;
	case TIMEOUT:
		xs->xs_result = XS_R_TIMED_OUT;
		break;
	case CANCELLED:
		// The sense chain ends in usscanner_done by itself, hence the return; falling through
		// would start the status phase a second time.
		if (xs->xs_result == XS_R_HAVE_SENSE) {
			usscanner_sense(sc);
			return;
		}
		break;
	default:
		xs->xs_result = XS_R_DRVFAIL;
		break;
	}
	usscanner_done(sc);
}

void
usscanner_cmd_cb(struct usb_xfer *, void *priv, usb_status status)
{
	struct usscanner_softc *sc = (struct usscanner_softc *)priv;
	struct scsipi_xfer *xs = sc->sc_xs;
	if (status == CANCELLED) {
		usscanner_done(sc);
		return;
	}
	if (status != NORMAL_COMPLETION) {
		xs->xs_result = status == TIMEOUT ? XS_R_TIMED_OUT : XS_R_DRVFAIL;
		usscanner_done(sc);
		return;
	}
	const int len = xs->xs_buflen;
	if (len == 0) {
		xs->xs_result = XS_R_OK;
		usscanner_done(sc);
		return;
	}
	sc->sc_state = UAS_DATA;
	struct usb_pipe *pipe;
	if (xs->xs_ctl & XS_CTL_IN) {
		pipe = sc->sc_in_pipe;
	} else {
		// Outgoing data must be in the transfer's own buffer before the start. It fits because
		// usscanner_scsipi_request refuses lengths above USSCANNER_BUFSIZE.
		memcpy(sc->sc_data_buffer, xs->xs_databuf, (size_t)len);
		pipe = sc->sc_out_pipe;
	}
	// The data phase runs under the command's own time limit, not the fixed one used for the other
	// phases. A short transfer counts as normal and shows up in xs_leftover.
	usbd_setup_xfer(sc->sc_data_xfer, pipe, sc, sc->sc_data_buffer, (uint32_t)len,
	    XFER_SHORT_OK | XFER_NO_COPY, (uint32_t)xs->xs_time_ms, usscanner_data_cb);
	const usb_status err = usbd_transfer(sc->sc_data_xfer);
	if (err != IN_PROGRESS && err != NORMAL_COMPLETION) {
		xs->xs_result = XS_R_DRVFAIL;
		usscanner_done(sc);
	}
}

// Entry point from the SCSI layer. Requests other than SCSIPI_REQ_RUN are ignored; a run request
// ends in usscanner_finish, at once if it is refused or cannot start, otherwise from the status
// phase.
void
usscanner_scsipi_request(struct scsipi_channel *chan, enum scsipi_adapter_req req, void *arg)
{
	if (req != SCSIPI_REQ_RUN)
		return;
	struct usscanner_softc *sc =
	    (struct usscanner_softc *)device_private(chan->chn_hba->hba_dev);
	struct scsipi_xfer *xs = (struct scsipi_xfer *)arg;
	// Must come before the checks below, because usscanner_finish takes the command from sc_xs
	// even when it is being refused.
	sc->sc_xs = xs;
	if (sc->sc_dying) {
		usscanner_finish(sc, XS_R_DRVFAIL);
		return;
	}
	if (xs->xs_buflen > USSCANNER_BUFSIZE) {
		aprint_error_dev(sc->sc_dev, "usscanner_scsipi_request: large datalen, %d\n",
		    xs->xs_buflen);
		usscanner_finish(sc, XS_R_DRVFAIL);
		return;
	}
	sc->sc_state = UAS_CMD;
	xs->xs_result = XS_R_OK;
	const int cmdlen = MIN(xs->xs_cdblen, 16);
	memcpy(sc->sc_cmd_buffer, xs->xs_cdb, (size_t)cmdlen);
	usbd_setup_xfer(sc->sc_cmd_xfer, sc->sc_out_pipe, sc, sc->sc_cmd_buffer, (uint32_t)cmdlen,
	    XFER_NO_COPY, USSCANNER_TIMEOUT, usscanner_cmd_cb);
	const usb_status err = usbd_transfer(sc->sc_cmd_xfer);
	if (err != IN_PROGRESS && err != NORMAL_COMPLETION)
		usscanner_finish(sc, XS_R_DRVFAIL);
}

// Trims a transfer to the driver buffer first, so 100000 bytes become 65536, then lets the
// system's minphys lower it further.
void
usscanner_scsipi_minphys(struct buf *bp)
{
	if (bp->b_bcount > USSCANNER_BUFSIZE)
		bp->b_bcount = USSCANNER_BUFSIZE;
	minphys(bp);
}

// Releases whatever exists and nulls each pointer, so it works on a half-built softc and may run
// twice. Pipes are closed before the transfers used on them are freed.
void
usscanner_cleanup(struct usscanner_softc *sc)
{
	struct usb_pipe **pipes[] = {&sc->sc_in_pipe, &sc->sc_intr_pipe, &sc->sc_out_pipe};
	for (struct usb_pipe **p : pipes)
		if (*p != nullptr) {
			usbd_close_pipe(*p);
			*p = nullptr;
		}
	struct usb_xfer **xfers[] = {&sc->sc_cmd_xfer, &sc->sc_intr_xfer, &sc->sc_data_xfer};
	for (struct usb_xfer **x : xfers)
		if (*x != nullptr) {
			usbd_free_xfer(*x);
			*x = nullptr;
		}
}

int
usscanner_match(device_t, cfdata_t, void *aux)
{
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	if (uaa->vendor == 0x03f0 && uaa->product == 0x0701)	// HP Scanjet 5300C
		return UMATCH_VENDOR_PRODUCT;
	return UMATCH_NONE;
}

void
usscanner_attach(device_t, device_t self, void *aux)
{
	struct usscanner_softc *sc = (struct usscanner_softc *)device_private(self);
	struct usb_device_attach_args *uaa = (struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	// Endpoint addresses are unsigned bytes, so -1 can never be a real one and marks an endpoint
	// not yet found.
	sc->sc_in_addr = sc->sc_intr_addr = sc->sc_out_addr = -1;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (usbd_set_config_no(sc->sc_udev, 1, 1) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "setting config no failed\n");
		return;
	}
	if (usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "getting interface handle failed\n");
		return;
	}
	struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	for (int i = 0; i < id->bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't get ep %d\n", i);
			return;
		}
		const int type = ed->bmAttributes & UE_XFERTYPE;
		const bool in = UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN;
		if (in && type == UE_BULK)
			sc->sc_in_addr = ed->bEndpointAddress;
		else if (in && type == UE_INTERRUPT)
			sc->sc_intr_addr = ed->bEndpointAddress;
		else if (!in && type == UE_BULK)
			sc->sc_out_addr = ed->bEndpointAddress;
	}
	if (sc->sc_in_addr == -1 || sc->sc_intr_addr == -1 || sc->sc_out_addr == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		return;
	}
	const struct {
		int addr;
		struct usb_pipe **pipe;
		const char *what;
	} pipes[] = {
		{sc->sc_in_addr, &sc->sc_in_pipe, "in"},
		{sc->sc_intr_addr, &sc->sc_intr_pipe, "intr"},
		{sc->sc_out_addr, &sc->sc_out_pipe, "out"},
	};
	for (const auto &p : pipes) {
		const usb_status err = usbd_open_pipe(sc->sc_iface, (uint8_t)p.addr, OPEN_EXCLUSIVE,
		    p.pipe);
		// The slot is nulled on failure so that usscanner_cleanup closes just the pipes that did
		// open.
		if (err != NORMAL_COMPLETION) {
			*p.pipe = nullptr;
			aprint_error_dev(self, "open %s pipe failed, err=%d\n", p.what, (int)err);
			usscanner_cleanup(sc);
			return;
		}
	}
	const struct {
		struct usb_xfer **xfer;
		void **buffer;	// none: the transfer brings its own
		const char *what;
	} xfers[] = {
		{&sc->sc_cmd_xfer, &sc->sc_cmd_buffer, "cmd"},
		{&sc->sc_intr_xfer, nullptr, "intr"},
		{&sc->sc_data_xfer, &sc->sc_data_buffer, "data"},
	};
	for (const auto &x : xfers) {
		*x.xfer = usbd_alloc_xfer(sc->sc_udev);
		if (*x.xfer == nullptr) {
			aprint_error_dev(self, "alloc %s xfer failed, err=%d\n", x.what, (int)NOMEM);
			usscanner_cleanup(sc);
			return;
		}
		if (x.buffer == nullptr)
			continue;
		*x.buffer = usbd_alloc_buffer(*x.xfer, USSCANNER_BUFSIZE);
		if (*x.buffer == nullptr) {
			aprint_error_dev(self, "alloc %s buffer failed, err=%d\n", x.what, (int)NOMEM);
			usscanner_cleanup(sc);
			return;
		}
	}
	// One channel with one slot limits the SCSI layer to a single outstanding command, which sc_xs
	// and the shared buffers depend on.
	struct scsipi_adapter *a = &sc->sc_adapter;
	a->hba_dev = self;
	a->hba_nchan = 1;
	a->hba_slots = 1;
	a->hba_periph_max = 1;
	a->hba_request = usscanner_scsipi_request;
	a->hba_minphys = usscanner_scsipi_minphys;
	struct scsipi_channel *c = &sc->sc_channel;
	c->chn_btype = &scsi_bustype;
	c->chn_hba = a;
	c->chn_number = 0;
	c->chn_slots = 1;
	c->chn_max_per_periph = 1;
	// Two target IDs, 0 and 1: the host takes 0 through chn_own_id, which leaves 1 for the
	// scanner.
	c->chn_targets = 2;
	c->chn_luns = 1;
	c->chn_own_id = 0;
	// Reached only when every pipe, transfer and buffer exists. Detach sends its driver event only
	// if this is set, so attach and detach events stay paired.
	sc->sc_attached = 1;
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	sc->sc_child = config_found_ia(self, "scsi", &sc->sc_channel, scsiprint);
}

int
usscanner_activate(device_t self, enum devact_t act)
{
	struct usscanner_softc *sc = (struct usscanner_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

// Forgets a child that has gone away by itself, so that detach does not try to detach it again.
void
usscanner_childdet(device_t self, device_t child)
{
	struct usscanner_softc *sc = (struct usscanner_softc *)device_private(self);
	if (sc->sc_child == child)
		sc->sc_child = nullptr;
}

int
usscanner_detach(device_t self, int flags)
{
	struct usscanner_softc *sc = (struct usscanner_softc *)device_private(self);
	// Set before the pipes are aborted, so that a request arriving from now on is refused with
	// XS_R_DRVFAIL instead of starting new transfers.
	sc->sc_dying = 1;
	struct usb_pipe *pipes[] = {sc->sc_in_pipe, sc->sc_intr_pipe, sc->sc_out_pipe};
	for (struct usb_pipe *p : pipes)
		if (p != nullptr)
			usbd_abort_pipe(p);
	const int s = splsoftnet();
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(self);
	splx(s);
	int rv = 0;
	if (sc->sc_child != nullptr)
		rv = config_detach(sc->sc_child, flags);
	if (sc->sc_attached)
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
	usscanner_cleanup(sc);
	return rv;
}

} // namespace

struct cfattach usscanner_ca = {
	"usscanner", {nullptr, nullptr}, sizeof(struct usscanner_softc), DEV_PRIV_SEPARATE,
	usscanner_match, usscanner_attach, usscanner_detach, usscanner_activate, nullptr,
	usscanner_childdet,
};
