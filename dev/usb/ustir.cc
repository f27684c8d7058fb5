// The STIr4200 IrDA adapter: the host frames and deframes SIR itself, and
// a thread per open adapter polls the FIFO status to turn the line around.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/kthread.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/ir/ir.h"
#include "dev/usb/ustirvar.h"

// Drives the adapter as a half-duplex line whose state is sc_direction: input, output, idle or
// stalled. Received bytes land in sc_rd_buf, the deframer unpacks them into sc_ur_buf, and a
// nonzero sc_ur_framelen tells ustir_read that a frame waits; no new USB read starts until it is
// taken. Writers wait for the line to turn, then frame a packet and send it in one bulk transfer.
// A kernel thread started by open polls the FIFO register, restarts reads and ages partial frames.
// Close stops that thread before freeing the pipes and buffers it uses.
extern int hz;

// Describes a framing, so that the deframer has no byte values built in. Only the first byte of
// bof and eof is compared; the lengths say how many bytes to count. fcs_good is what the check
// yields when run over the payload and its check bytes together.
struct framedefn {
	uint8_t bof[1];
	uint8_t bof_len;
	uint8_t esc;
	uint8_t esc_xor;
	uint8_t eof[1];
	uint8_t eof_len;
	uint8_t fcs_len;
	uint16_t (*fcs)(uint16_t, const uint8_t *, size_t);
	uint16_t fcs_init;
	uint16_t fcs_good;
};

namespace {

constexpr uint16_t USTIR_VENDOR = 0x066f, USTIR_PRODUCT = 0x4200;
constexpr uint32_t USTIR_WR_TIMEOUT = 200;	// milliseconds
constexpr uint8_t STIR_REG_MODE = 1, STIR_REG_BAUD = 2, STIR_REG_FIFOCTL = 5;
constexpr uint8_t STIR_MODE_FIFO_EN = 0x02;
constexpr uint8_t STIR_FIFO_SENDING = 0x10, STIR_FIFO_OVERRUN = 0x20;
constexpr uint8_t STIR_FIFO_CLEAR = 0x08;
constexpr uint8_t STIR_WRITE_REG = 3, STIR_READ_REG = 1;

// Takes the running value as an argument, so a buffer may be checked in pieces; with n = 0 it
// returns v unchanged.
uint16_t
crc_ccitt_16(uint16_t v, const uint8_t *p, size_t n)
{
	while (n-- > 0)
		v = (uint16_t)(irda_fcstab[(*p++ ^ v) & 0xff] ^ (v >> 8));
	return v;
}

// An escaped byte is XORed with 0x20, so 0x7d 0xe0 stands for a data byte 0xc0 that would
// otherwise look like a frame start.
const struct framedefn framedef_sir = {
	{0xc0}, 1, 0x7d, 0x20, {0xc1}, 1, 2, crc_ccitt_16, 0xffff, 0xf0b8,
};

struct ustir_speedrec {
	unsigned int speed;
	uint8_t baud;
	uint8_t mode;
};

// Rate, baud register value and mode register value. For 9600 ustir_set_params writes 0x77 to the
// baud register and 0x20 | 0x02 = 0x22 to the mode register.
constexpr ustir_speedrec ustir_speeds[] = {
	{4000000, 0x02, 0x80}, {1152000, 0x01, 0x40}, {576000, 0x03, 0x40},
	{115200, 0x09, 0x20}, {57600, 0x13, 0x20}, {38400, 0x1d, 0x20},
	{19200, 0x3b, 0x20}, {9600, 0x77, 0x20}, {2400, 0xdf, 0x21},
};

// FR_IDLE and FR_INPROGRESS mean the input ran out, outside or inside a frame. The others end a
// frame and may leave input bytes unconsumed.
enum frameresult { FR_IDLE, FR_INPROGRESS, FR_FRAMEOK, FR_FRAMEBADFCS, FR_FRAMEMALFORMED,
	FR_BUFFEROVERRUN };

// Keeps the buffer pointer and builds frames directly in the caller's memory, which must outlive
// the state.
void
deframe_init(struct ustir_framestate *fs, const struct framedefn *d, uint8_t *buf, size_t len)
{
	fs->definition = d;
	fs->buffer = buf;
	fs->buflen = len;
	fs->bufindex = 0;
	fs->state = USTIR_FSTATE_NONE;
	fs->escaped = 0;
	fs->state_index = 0;
}

void
deframe_clear(struct ustir_framestate *fs)
{
	deframe_init(fs, fs->definition, fs->buffer, fs->buflen);
}

// Consumes bytes up to the end of one frame (or all of them).
frameresult
deframe_process(struct ustir_framestate *fs, const uint8_t **bufp, size_t *lenp)
{
	// All progress lives in fs, the escape flag included, so a frame or even an escape pair may be
	// split across two USB reads.
	const struct framedefn *d = fs->definition;
	const uint8_t *p = *bufp;
	size_t n = *lenp;
	frameresult r = FR_INPROGRESS;
	while (n > 0) {
		uint8_t c = *p++;
		n--;
		// An escaped byte is decoded first and skips the delimiter tests, so 0x7d 0xe1 is stored
		// as 0xc1 and does not end the frame.
		if (fs->escaped) {
			fs->escaped = 0;
			c ^= d->esc_xor;
		} else if (c == d->esc) {
			fs->escaped = 1;
			continue;
		} else if (fs->state == USTIR_FSTATE_DATA && c == d->eof[0]) {
			fs->state = USTIR_FSTATE_END;
			fs->state_index = 0;
		} else if (c == d->bof[0] && fs->state != USTIR_FSTATE_DATA) {
			fs->state = USTIR_FSTATE_BEGIN;
			fs->state_index = 0;
		}
		switch (fs->state) {
		case USTIR_FSTATE_NONE:
			continue;
		case USTIR_FSTATE_BEGIN:
			// With a one-byte start mark the same byte moves the state on to data and rewinds the
			// buffer for the new frame.
			if (++fs->state_index >= d->bof_len) {
				fs->state = USTIR_FSTATE_DATA;
				fs->bufindex = 0;
			}
			continue;
		case USTIR_FSTATE_DATA:
			if (fs->bufindex < fs->buflen) {
				fs->buffer[fs->bufindex++] = c;
				continue;
			}
			// A frame too long for the buffer is given up; its remaining bytes are skipped until
			// the next start mark.
			fs->state = USTIR_FSTATE_NONE;
			r = FR_BUFFEROVERRUN;
			goto done;
		case USTIR_FSTATE_END:
			if (++fs->state_index < d->eof_len)
				continue;
			fs->state = USTIR_FSTATE_NONE;
			// A frame shorter than its check bytes cannot be verified, and taking fcs_len off
			// would wrap the unsigned length.
			if (fs->bufindex < d->fcs_len) {
				r = FR_FRAMEMALFORMED;
				goto done;
			}
			r = d->fcs(d->fcs_init, fs->buffer, fs->bufindex) == d->fcs_good ?
			    FR_FRAMEOK : FR_FRAMEBADFCS;
			// The check has covered the payload and the FCS; now the FCS is trimmed, so 10 stored
			// bytes leave a frame of 8.
			fs->bufindex -= d->fcs_len;
			goto done;
		}
	}
	r = fs->state == USTIR_FSTATE_NONE ? FR_IDLE : FR_INPROGRESS;
done:
	*bufp = p;
	*lenp = n;
	return r;
}

// A good frame in the received bytes not yet examined: true when one now waits.
bool
deframe_rd_ur(struct ustir_softc *sc)
{
	if (sc->sc_rd_index >= sc->sc_rd_count) {
		sc->sc_rd_index = sc->sc_rd_count = 0;
		return false;
	}
	for (;;) {
		const uint8_t *p = sc->sc_rd_buf + sc->sc_rd_index;
		size_t n = sc->sc_rd_count - sc->sc_rd_index;
		const frameresult r = deframe_process(&sc->sc_framestate, &p, &n);
		// Records how far deframing got: if 60 of 100 bytes are still unread, the index becomes 40
		// and the next call resumes there.
		sc->sc_rd_index = sc->sc_rd_count - (uint32_t)n;
		if (r == FR_FRAMEOK) {
			// Hands sc_ur_buf to the reader. Deframing must stop until ustir_read zeroes the
			// length, or the next frame would be written over this one.
			sc->sc_ur_framelen = (uint32_t)sc->sc_framestate.bufindex;
			wakeup(&sc->sc_ur_framelen);
			selnotify(&sc->sc_rd_sel, 0, 0);
			return true;
		}
		if (r == FR_IDLE || r == FR_INPROGRESS)
			return false;
		// A bad check, a short frame or an overflow: look on.
	}
}

usb_status
ustir_write_reg(struct ustir_softc *sc, uint8_t reg, uint8_t value)
{
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_VENDOR_DEVICE;
	req.bRequest = STIR_WRITE_REG;
	USETW(req.wValue, value);
	USETW(req.wIndex, reg);
	USETW(req.wLength, 0);
	return usbd_do_request(sc->sc_udev, &req, nullptr);
}

usb_status
ustir_read_reg(struct ustir_softc *sc, uint8_t reg, uint8_t *value)
{
	struct usb_device_request req;
	req.bmRequestType = UT_READ_VENDOR_DEVICE;
	req.bRequest = STIR_READ_REG;
	USETW(req.wValue, 0);
	USETW(req.wIndex, reg);
	USETW(req.wLength, 1);
	return usbd_do_request(sc->sc_udev, &req, value);
}

void ustir_rd_cb(struct usb_xfer *, void *, usb_status);

// Starts a USB read only when no frame waits and the bytes already received yield none. If there
// is a frame, the line goes idle and the reader takes it first.
void
ustir_start_read(struct ustir_softc *sc)
{
	if (sc->sc_dying)
		return;
	if (sc->sc_ur_framelen != 0 || deframe_rd_ur(sc)) {
		sc->sc_direction = USTIR_DIR_IDLE;
		return;
	}
	// Set before the transfer starts because ustir_rd_cb clears it; setting it afterwards could
	// undo that and block all later reads.
	sc->sc_rd_readinprogress = 1;
	sc->sc_direction = USTIR_DIR_INPUT;
	// The stall is cleared here and not in the callback, because clearing it is itself a USB
	// request that has to wait.
	if (sc->sc_rd_err) {
		sc->sc_rd_err = 0;
		(void)usbd_clear_endpoint_stall(sc->sc_rd_pipe);
	}
	usbd_setup_xfer(sc->sc_rd_xfer, sc->sc_rd_pipe, sc, sc->sc_rd_buf, sc->sc_params.maxsize,
	    XFER_SHORT_OK | XFER_NO_COPY, USBD_NO_TIMEOUT, ustir_rd_cb);
	const usb_status err = usbd_transfer(sc->sc_rd_xfer);
	if (err != IN_PROGRESS && err != NORMAL_COMPLETION) {
		aprint_debug_dev(sc->sc_dev, "read start failed: %s\n", usbd_errstr(err));
		sc->sc_rd_readinprogress = 0;
	}
}

void
ustir_rd_cb(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ustir_softc *sc = (struct ustir_softc *)priv;
	sc->sc_rd_readinprogress = 0;
	// On cancel or close nothing but the in-progress flag is touched, since the buffers are about
	// to go.
	if (status == CANCELLED || sc->sc_closing)
		return;
	uint32_t size = 0;
	if (status != NORMAL_COMPLETION) {
		sc->sc_rd_err = 1;
		if (sc->sc_direction == USTIR_DIR_INPUT || sc->sc_direction == USTIR_DIR_IDLE)
			sc->sc_direction = USTIR_DIR_STALLED;
	} else
		usbd_get_xfer_status(xfer, nullptr, nullptr, &size, nullptr);
	sc->sc_rd_index = 0;
	sc->sc_rd_count = size;
	const bool frame = deframe_rd_ur(sc);
	if (!frame) {
		// An empty read drops a partial frame only after the tick count has run out. Data without
		// a complete frame sets the count to 2 and wakes the thread, which starts the next read.
		if (sc->sc_framestate.state != USTIR_FSTATE_NONE && size == 0 &&
		    sc->sc_rd_expectdataticks == 0)
			deframe_clear(&sc->sc_framestate);	// the partial frame timed out
		else if (size > 0) {
			sc->sc_rd_expectdataticks = 2;
			wakeup(&sc->sc_thread);
		}
	}
	// Input is over when a frame is complete or the line has gone quiet; only then are waiting
	// writers let in.
	if (sc->sc_direction == USTIR_DIR_INPUT &&
	    ((size == 0 && sc->sc_rd_expectdataticks == 0) || sc->sc_ur_framelen != 0)) {
		sc->sc_direction = USTIR_DIR_IDLE;
		wakeup(&sc->sc_wr_buf);
		selnotify(&sc->sc_wr_sel, 0, 0);
	}
}

// Runs from open to close, waking about ten times a second or on demand. It does its work only
// while no read is in progress and no frame waits, because a new read could not start then.
void
ustir_thread(void *arg)
{
	struct ustir_softc *sc = (struct ustir_softc *)arg;
	while (!sc->sc_closing) {
		if (!sc->sc_rd_readinprogress && sc->sc_ur_framelen == 0) {
			if (sc->sc_direction == USTIR_DIR_OUTPUT ||
			    sc->sc_direction == USTIR_DIR_STALLED) {
				uint8_t fifoctl = 0;
				const usb_status err = ustir_read_reg(sc, STIR_REG_FIFOCTL, &fifoctl);
				if (err != NORMAL_COMPLETION)
					aprint_error_dev(sc->sc_dev, "status register read failed: %s\n",
					    usbd_errstr(err));
				else {
					// The adapter has sent its last byte, so the line may turn around to receive
					// or take another frame.
					if (sc->sc_direction == USTIR_DIR_OUTPUT &&
					    (fifoctl & STIR_FIFO_SENDING) == 0)
						sc->sc_direction = USTIR_DIR_IDLE;
					if ((fifoctl & STIR_FIFO_OVERRUN) != 0) {
						// Marked stalled until both register writes succeed. If one fails, the
						// state stays stalled and a later pass reads the register again.
						sc->sc_direction = USTIR_DIR_STALLED;
						usb_status e = ustir_write_reg(sc, STIR_REG_FIFOCTL,
						    STIR_FIFO_CLEAR);
						if (e == NORMAL_COMPLETION)
							e = ustir_write_reg(sc, STIR_REG_FIFOCTL, 0);
						if (e != NORMAL_COMPLETION)
							aprint_error_dev(sc->sc_dev,
							    "FIFO reset failed: %s\n", usbd_errstr(e));
						else
							sc->sc_direction = USTIR_DIR_IDLE;
					}
				}
			}
			// Releases a writer that found output still under way; ustir_write set the flag and
			// sleeps until it is cleared.
			if (sc->sc_wr_stalewrite && sc->sc_direction == USTIR_DIR_IDLE) {
				sc->sc_wr_stalewrite = 0;
				wakeup(&sc->sc_wr_buf);
			}
			if (!sc->sc_rd_readinprogress && (sc->sc_direction == USTIR_DIR_IDLE ||
			    sc->sc_direction == USTIR_DIR_INPUT))
				ustir_start_read(sc);
		}
		if (!sc->sc_closing) {
			const int error = tsleep(&sc->sc_thread, 0, "ustir", hz / 10);
			// Only a sleep that ran its full time counts as a tick; an early wakeup must not age a
			// partial frame.
			if (error == EWOULDBLOCK && sc->sc_rd_expectdataticks > 0)
				sc->sc_rd_expectdataticks--;
		}
	}
	// Cleared before the wakeup, because ustir_stop_thread sleeps again as long as sc_thread is
	// not null.
	sc->sc_thread = nullptr;
	wakeup(&sc->sc_closing);
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
	kthread_exit(0);
}

int
ustir_match(device_t, cfdata_t, void *aux)
{
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	return uaa->vendor == USTIR_VENDOR && uaa->product == USTIR_PRODUCT ?
	    UMATCH_VENDOR_PRODUCT : UMATCH_NONE;
}

void
ustir_attach(device_t, device_t self, void *aux)
{
	struct ustir_softc *sc = (struct ustir_softc *)device_private(self);
	const struct usb_device_attach_args *uaa = (const struct usb_device_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	aprint_naive("\n");
	aprint_normal("\n");
	char *devinfo = usbd_devinfo_alloc(sc->sc_udev, 0);
	aprint_normal_dev(self, "%s\n", devinfo);
	usbd_devinfo_free(devinfo);
	if (usbd_set_config_index(sc->sc_udev, 0, 1) != NORMAL_COMPLETION ||
	    usbd_device2interface_handle(sc->sc_udev, 0, &sc->sc_iface) != NORMAL_COMPLETION) {
		aprint_error_dev(self, "Configuration failed\n");
		return;
	}
	const struct usb_interface_descriptor *id = usbd_get_interface_descriptor(sc->sc_iface);
	const int neps = id != nullptr ? id->bNumEndpoints : 0;
	sc->sc_rd_addr = sc->sc_wr_addr = -1;
	for (int i = 0; i < neps; i++) {
		const struct usb_endpoint_descriptor *ed =
		    usbd_interface2endpoint_descriptor(sc->sc_iface, (uint8_t)i);
		if (ed == nullptr) {
			aprint_error_dev(self, "couldn't get ep %d\n", i);
			return;
		}
		if (UE_GET_XFERTYPE(ed->bmAttributes) != UE_BULK)
			continue;
		if (UE_GET_DIR(ed->bEndpointAddress) == UE_DIR_IN)
			sc->sc_rd_addr = ed->bEndpointAddress;
		else
			sc->sc_wr_addr = ed->bEndpointAddress;
	}
	if (sc->sc_rd_addr == -1 || sc->sc_wr_addr == -1) {
		aprint_error_dev(self, "missing endpoint\n");
		return;
	}
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, sc->sc_udev, self);
	// The select records must be ready before the child is found, since from then on it can call
	// the methods in ustir_methods.
	selinit(&sc->sc_rd_sel);
	selinit(&sc->sc_wr_sel);
	struct ir_attach_args ia = {IR_TYPE_IRFRAME, &ustir_methods, sc};
	sc->sc_child = config_found_ia(self, "irbus", &ia, ir_print);
}

// Aborts before closing, so pending transfers end first. The pointers are nulled, so close can run
// this again after detach has done so.
void
ustir_close_pipes(struct ustir_softc *sc)
{
	if (sc->sc_rd_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_rd_pipe);
		usbd_close_pipe(sc->sc_rd_pipe);
		sc->sc_rd_pipe = nullptr;
	}
	if (sc->sc_wr_pipe != nullptr) {
		usbd_abort_pipe(sc->sc_wr_pipe);
		usbd_close_pipe(sc->sc_wr_pipe);
		sc->sc_wr_pipe = nullptr;
	}
}

// The read and write buffers belong to their transfers, so their pointers are just dropped;
// sc_ur_buf is separate memory and is freed on its own.
void
ustir_free(struct ustir_softc *sc)
{
	if (sc->sc_rd_xfer != nullptr) {
		usbd_free_xfer(sc->sc_rd_xfer);
		sc->sc_rd_xfer = nullptr;
		sc->sc_rd_buf = nullptr;
	}
	if (sc->sc_wr_xfer != nullptr) {
		usbd_free_xfer(sc->sc_wr_xfer);
		sc->sc_wr_xfer = nullptr;
		sc->sc_wr_buf = nullptr;
	}
	if (sc->sc_ur_buf != nullptr) {
		kmem_free(sc->sc_ur_buf, USTIR_MAX_FRAME);
		sc->sc_ur_buf = nullptr;
	}
}

// Sends the closing thread away and waits for it to go.
void
ustir_stop_thread(struct ustir_softc *sc)
{
	// The flag goes up before the wakeup, so the thread sees it as soon as it runs and leaves its
	// loop.
	sc->sc_closing = 1;
	wakeup(&sc->sc_thread);
	while (sc->sc_thread != nullptr)
		(void)tsleep(&sc->sc_closing, 0, "usircl", 0);
}

int
ustir_detach(device_t self, int flags)
{
	struct ustir_softc *sc = (struct ustir_softc *)device_private(self);
	// Set first, so that readers and writers woken below see it and return EIO instead of sleeping
	// again.
	sc->sc_dying = 1;
	if (sc->sc_thread != nullptr)
		ustir_stop_thread(sc);
	ustir_close_pipes(sc);
	wakeup(&sc->sc_ur_framelen);
	wakeup(&sc->sc_wr_buf);
	const int s = splsoftnet();
	// The count may fall below zero only once detach has given up its share. With one reader
	// inside, detach takes 1 to 0 and waits; the reader then takes it to -1 and wakes it.
	if (--sc->sc_refcnt >= 0)
		usb_detach_wait(self);
	splx(s);
	if (sc->sc_child != nullptr) {
		const int error = config_detach(sc->sc_child, flags);
		if (error != 0)
			return error;
		sc->sc_child = nullptr;
	}
	if (sc->sc_udev != nullptr && sc->sc_rd_addr != -1 && sc->sc_wr_addr != -1) {
		usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, sc->sc_udev, self);
		seldestroy(&sc->sc_rd_sel);
		seldestroy(&sc->sc_wr_sel);
	}
	return 0;
}

int
ustir_activate(device_t self, devact_t act)
{
	struct ustir_softc *sc = (struct ustir_softc *)device_private(self);
	if (act != DVACT_DEACTIVATE)
		return EOPNOTSUPP;
	sc->sc_dying = 1;
	return 0;
}

void
ustir_childdet(device_t self, device_t child)
{
	struct ustir_softc *sc = (struct ustir_softc *)device_private(self);
	if (sc->sc_child == child)
		sc->sc_child = nullptr;
}

int
ustir_close(void *h, int, int, struct lwp *)
{
	struct ustir_softc *sc = (struct ustir_softc *)h;
	sc->sc_refcnt++;
	// Pretends a read is in progress, which keeps the thread from starting another one while it is
	// being stopped.
	sc->sc_rd_readinprogress = 1;
	ustir_stop_thread(sc);
	ustir_close_pipes(sc);
	ustir_free(sc);
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
	return 0;
}

int
ustir_open(void *h, int, int, struct lwp *)
{
	struct ustir_softc *sc = (struct ustir_softc *)h;
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_rd_addr, 0, &sc->sc_rd_pipe) !=
	    NORMAL_COMPLETION) {
		sc->sc_rd_pipe = nullptr;
		return EIO;
	}
	if (usbd_open_pipe(sc->sc_iface, (uint8_t)sc->sc_wr_addr, 0, &sc->sc_wr_pipe) !=
	    NORMAL_COMPLETION) {
		sc->sc_wr_pipe = nullptr;
		ustir_close_pipes(sc);
		return EIO;
	}
	sc->sc_rd_xfer = usbd_alloc_xfer(sc->sc_udev);
	sc->sc_wr_xfer = usbd_alloc_xfer(sc->sc_udev);
	sc->sc_rd_buf = sc->sc_rd_xfer == nullptr ? nullptr :
	    (uint8_t *)usbd_alloc_buffer(sc->sc_rd_xfer, USTIR_MAX_FRAME);
	sc->sc_wr_buf = sc->sc_wr_xfer == nullptr ? nullptr :
	    (uint8_t *)usbd_alloc_buffer(sc->sc_wr_xfer, USTIR_WR_BUF_SIZE);
	sc->sc_ur_buf = (uint8_t *)kmem_alloc(USTIR_MAX_FRAME, KM_SLEEP);
	// Checks all the buffers at once; ustir_free skips null pointers, so any mix of failures is
	// cleaned up the same way.
	if (sc->sc_rd_buf == nullptr || sc->sc_wr_buf == nullptr || sc->sc_ur_buf == nullptr) {
		ustir_close_pipes(sc);
		ustir_free(sc);
		return ENOMEM;
	}
	sc->sc_ur_framelen = 0;
	sc->sc_rd_index = sc->sc_rd_count = 0;
	sc->sc_rd_readinprogress = 0;
	sc->sc_rd_expectdataticks = 0;
	sc->sc_rd_err = 0;
	sc->sc_wr_stalewrite = 0;
	sc->sc_closing = 0;
	// No speed is known yet, so the first ustir_set_params after an open always writes the
	// registers.
	sc->sc_speedrec = nullptr;
	sc->sc_direction = USTIR_DIR_IDLE;
	sc->sc_params = {0, 0, USTIR_MAX_FRAME};
	deframe_init(&sc->sc_framestate, &framedef_sir, sc->sc_ur_buf, USTIR_MAX_FRAME);
	sc->sc_refcnt++;	// the thread's
	// Created last, since the thread looks at the state set above as soon as it runs. It drops its
	// own reference on exit, so a failed creation must drop it here.
	const int error = kthread_create(PRI_NONE, 0, nullptr, ustir_thread, sc, &sc->sc_thread,
	    "%s", device_xname(sc->sc_dev));
	if (error != 0) {
		sc->sc_refcnt--;
		sc->sc_thread = nullptr;
		ustir_close_pipes(sc);
		ustir_free(sc);
		return error;
	}
	return 0;
}

int
ustir_read(void *h, struct uio *uio, int)
{
	struct ustir_softc *sc = (struct ustir_softc *)h;
	if (sc->sc_dying)
		return EIO;
	sc->sc_refcnt++;
	if (!sc->sc_rd_readinprogress && sc->sc_ur_framelen == 0)
		wakeup(&sc->sc_thread);
	int error = 0;
	for (;;) {
		// The test and the sleep are done at a raised level, so that a frame arriving between them
		// does not go unnoticed.
		const int s = splsoftnet();
		while (error == 0 && sc->sc_ur_framelen == 0) {
			error = tsleep(&sc->sc_ur_framelen, PCATCH, "usirrd", 0);
			if (sc->sc_dying)
				error = EIO;
		}
		splx(s);
		if (error != 0)
			break;
		const uint32_t n = sc->sc_ur_framelen;
		// Frames are delivered whole or not at all. One too long for the caller gives EINVAL and
		// is dropped, as the length is zeroed below in every case.
		if (n > (uint32_t)uio->uio_resid)
			error = EINVAL;
		else
			error = uiomove(sc->sc_ur_buf, n, uio);
		sc->sc_ur_framelen = 0;
		// The USB read may have brought more than one frame, so the leftover bytes are tried
		// first; only if they yield none is the thread asked to read again.
		if (!deframe_rd_ur(sc) && n != 0)
			wakeup(&sc->sc_thread);
		if (error != 0 || n != 0)
			break;
	}
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
	return error;
}

int
ustir_write(void *h, struct uio *uio, int)
{
	struct ustir_softc *sc = (struct ustir_softc *)h;
	if (sc->sc_dying)
		return EIO;
	if ((uint32_t)uio->uio_resid > sc->sc_params.maxsize)
		return EINVAL;
	sc->sc_refcnt++;
	// The thread clears the stale flag only while no frame waits, so the flag is set only then;
	// otherwise the writer could sleep until somebody reads.
	if (sc->sc_ur_framelen == 0) {
		if (sc->sc_direction == USTIR_DIR_OUTPUT) {
			sc->sc_wr_stalewrite = 1;
			wakeup(&sc->sc_thread);
		} else if (!sc->sc_rd_readinprogress && (sc->sc_direction == USTIR_DIR_IDLE ||
		    sc->sc_direction == USTIR_DIR_INPUT))
			ustir_start_read(sc);
	}
	int error = 0;
	const int s = splsoftnet();
	// Sleeps while the line is receiving or stalled, or until the thread has seen earlier output
	// finish.
	while (error == 0 && (sc->sc_wr_stalewrite || (sc->sc_direction != USTIR_DIR_OUTPUT &&
	    sc->sc_direction != USTIR_DIR_IDLE))) {
		error = tsleep(&sc->sc_wr_buf, PCATCH, "usirwr", 0);
		if (sc->sc_dying)
			error = EIO;
	}
	splx(s);
	if (error == 0) {
		uint8_t *hdr = sc->sc_wr_buf;
		// Leaves four bytes in front for the header. A negative result is an errno with its sign
		// turned.
		const int len = irda_sir_frame(hdr + 4, USTIR_WR_BUF_SIZE - 4, uio,
		    (int)sc->sc_params.ebofs);
		if (len < 0)
			error = -len;
		else {
			hdr[0] = 0x55;
			hdr[1] = 0xaa;
			// The length is stored low byte first and leaves out the header: 300 gives 0x2c, 0x01
			// and a transfer of 304 bytes.
			hdr[2] = (uint8_t)len;
			hdr[3] = (uint8_t)(len >> 8);
			// Set before the transfer, so that the thread polls for the end of sending and starts
			// no read meanwhile.
			sc->sc_direction = USTIR_DIR_OUTPUT;
			uint32_t n = 4 + (uint32_t)len;
			const usb_status err = usbd_bulk_transfer(sc->sc_wr_xfer, sc->sc_wr_pipe,
			    XFER_FORCE_SHORT | XFER_NO_COPY, USTIR_WR_TIMEOUT, sc->sc_wr_buf, &n,
			    "ustiwr");
			if (err != NORMAL_COMPLETION)
				error = usbd_status_errno(err);
		}
	}
	if (--sc->sc_refcnt < 0)
		usb_detach_wakeup(sc->sc_dev);
	return error;
}

// Readable means a whole frame waits, writable that the line is not receiving. Otherwise the
// caller is recorded and woken by deframe_rd_ur or ustir_rd_cb.
int
ustir_poll(void *h, int events, struct lwp *l)
{
	struct ustir_softc *sc = (struct ustir_softc *)h;
	int revents = 0;
	const int s = splsoftnet();
	if ((events & (POLLOUT | POLLWRNORM)) != 0) {
		if (sc->sc_direction != USTIR_DIR_INPUT)
			revents |= events & (POLLOUT | POLLWRNORM);
		else
			selrecord(l, &sc->sc_wr_sel);
	}
	if ((events & (POLLIN | POLLRDNORM)) != 0) {
		if (sc->sc_ur_framelen != 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(l, &sc->sc_rd_sel);
	}
	splx(s);
	return revents;
}

void
filt_ustir_rdetach(struct knote *kn)
{
	struct ustir_softc *sc = (struct ustir_softc *)kn->kn_hook;
	const int s = splsoftnet();
	SLIST_REMOVE(&sc->sc_rd_sel.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

// Reports the length of the one waiting frame, not the number of raw bytes received.
int
filt_ustir_read(struct knote *kn, long)
{
	struct ustir_softc *sc = (struct ustir_softc *)kn->kn_hook;
	kn->kn_data = sc->sc_ur_framelen;
	return kn->kn_data > 0;
}

void
filt_ustir_wdetach(struct knote *kn)
{
	struct ustir_softc *sc = (struct ustir_softc *)kn->kn_hook;
	const int s = splsoftnet();
	SLIST_REMOVE(&sc->sc_wr_sel.sel_klist, kn, knote, kn_selnext);
	splx(s);
}

int
filt_ustir_write(struct knote *kn, long)
{
	struct ustir_softc *sc = (struct ustir_softc *)kn->kn_hook;
	kn->kn_data = 0;
	return sc->sc_direction != USTIR_DIR_INPUT;
}

const struct filterops ustirread_filtops = {1, nullptr, filt_ustir_rdetach, filt_ustir_read};
const struct filterops ustirwrite_filtops = {1, nullptr, filt_ustir_wdetach, filt_ustir_write};

// Hooks the knote onto the same select records that poll uses, so one selnotify serves both. The
// hook is set before the insert because the filters read the softc from it.
int
ustir_kqfilter(void *h, struct knote *kn)
{
	struct ustir_softc *sc = (struct ustir_softc *)h;
	struct selinfo *sip;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		sip = &sc->sc_rd_sel;
		kn->kn_fop = &ustirread_filtops;
		break;
	case EVFILT_WRITE:
		sip = &sc->sc_wr_sel;
		kn->kn_fop = &ustirwrite_filtops;
		break;
	default:
		return EINVAL;
	}
	kn->kn_hook = sc;
	const int s = splsoftnet();
	SLIST_INSERT_HEAD(&sip->sel_klist, kn, kn_selnext);
	splx(s);
	return 0;
}

int
ustir_set_params(void *h, struct irda_params *p)
{
	struct ustir_softc *sc = (struct ustir_softc *)h;
	if (sc->sc_dying)
		return EIO;
	const ustir_speedrec *cur = (const ustir_speedrec *)sc->sc_speedrec;
	const ustir_speedrec *rec = nullptr;
	// The table is searched only when the speed changes; for the current speed rec stays null and
	// no register is written.
	if (cur == nullptr || cur->speed != p->speed) {
		for (const ustir_speedrec &r : ustir_speeds)
			if (r.speed == p->speed)
				rec = &r;
		if (rec == nullptr)
			return EINVAL;
	}
	// Both checks come before anything is stored, so a refused request leaves the old settings in
	// place.
	if (p->maxsize > USTIR_MAX_FRAME)
		return EINVAL;
	sc->sc_params = *p;
	if (rec != nullptr) {
		sc->sc_speedrec = rec;
		if (ustir_write_reg(sc, STIR_REG_BAUD, rec->baud) != NORMAL_COMPLETION ||
		    ustir_write_reg(sc, STIR_REG_MODE, (uint8_t)(rec->mode | STIR_MODE_FIFO_EN)) !=
		    NORMAL_COMPLETION)
			return EIO;
	}
	return 0;
}

// The mask has nine bits set, as many as ustir_speeds has rows; keep the two in step.
int
ustir_get_speeds(void *h, int *speeds)
{
	if (((struct ustir_softc *)h)->sc_dying)
		return EIO;
	*speeds = 0x1ff;
	return 0;
}

int
ustir_get_turnarounds(void *h, int *turnarounds)
{
	if (((struct ustir_softc *)h)->sc_dying)
		return EIO;
	*turnarounds = 1;
	return 0;
}

} // namespace

const struct irframe_methods ustir_methods = {
	ustir_open, ustir_close, ustir_read, ustir_write, ustir_poll, ustir_kqfilter,
	ustir_set_params, ustir_get_speeds, ustir_get_turnarounds,
};

struct cfattach ustir_ca = {
	"ustir", {nullptr, nullptr}, sizeof(struct ustir_softc), DEV_PRIV_SEPARATE, ustir_match,
	ustir_attach, ustir_detach, ustir_activate, nullptr, ustir_childdet,
};
