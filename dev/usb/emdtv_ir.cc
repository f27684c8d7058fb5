// The EM28xx's remote-control receiver: each interrupt asks the work queue
// to read the three-byte report of register 0x45 into a ring of 32 slots,
// which holds 31 unread reports; the consumer-IR child reads them.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/select.h"
#include "sys/uio.h"
#include "sys/workqueue.h"
#include "lib/libkern/libkern.h"
#include "dev/ir/ir.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/emdtvvar.h"

namespace {

// Moves remote-control reports from interrupt to reader in two steps, since the interrupt callback
// can't sleep and reading the register does. The callback queues one work item; the worker fetches
// the report, stores it in the ring and wakes pollers; emdtv_ir_read takes out the oldest.
// sc_ir_lock guards the ring's start and count, and the child's sc_rdframes is adjusted along with
// them. EMDTV_IR_MAXCNT, 31, serves both as the most unread reports and as the last slot's index.
constexpr uint8_t EMDTV_IR_REG = 0x45;
constexpr int EMDTV_IR_MAXCNT = (int)EMDTV_IR_NREPORTS - 1;

struct emdtv_softc *
sc_of(void *v)
{
	return (struct emdtv_softc *)v;
}

// Needs an attached child: callers test sc_irdev first.
struct cir_softc *
cir_of(struct emdtv_softc *sc)
{
	return (struct cir_softc *)device_private(sc->sc_irdev);
}

void
emdtv_ir_intr(struct usb_xfer *, void *priv, usb_status status)
{
	struct emdtv_softc *sc = sc_of(priv);
	// CANCELLED arrives when the pipe is aborted. The queue is null until attach has created it,
	// and stays so if creation failed; interrupts are then dropped.
	if (status == CANCELLED || sc->sc_ir_wq == nullptr)
		return;
	// A work item is on the queue at most once: doorbells that ring before
	// the worker runs are answered by its one read.
	mutex_enter(&sc->sc_ir_lock);
	const bool queue = !sc->sc_ir_queued;
	sc->sc_ir_queued = true;
	mutex_exit(&sc->sc_ir_lock);
	if (queue)
		workqueue_enqueue(sc->sc_ir_wq, &sc->sc_ir_work, nullptr);
}

// Allows one opener at a time and discards old reports. Starting at 31 with count 0, the first
// report goes to slot 31 and the second to (31 + 1) % 32, slot 0.
int
emdtv_ir_open(void *v, int, int, struct lwp *)
{
	struct emdtv_softc *sc = sc_of(v);
	mutex_enter(&sc->sc_ir_lock);
	if (sc->sc_ir_open) {
		mutex_exit(&sc->sc_ir_lock);
		return EBUSY;
	}
	sc->sc_ir_start = EMDTV_IR_MAXCNT;
	sc->sc_ir_cnt = 0;
	sc->sc_ir_open = true;
	mutex_exit(&sc->sc_ir_lock);
	return 0;
}

int
emdtv_ir_close(void *v, int, int, struct lwp *)
{
	struct emdtv_softc *sc = sc_of(v);
	mutex_enter(&sc->sc_ir_lock);
	sc->sc_ir_open = false;
	mutex_exit(&sc->sc_ir_lock);
	return 0;
}

// Takes exactly one three-byte report per call; another size gives EINVAL. It doesn't wait: an
// empty ring returns 0 with nothing copied.
int
emdtv_ir_read(void *v, struct uio *uio, int)
{
	struct emdtv_softc *sc = sc_of(v);
	if (uio->uio_resid != (int)EMDTV_IR_REPORT)
		return EINVAL;
	if (sc->sc_dying)
		return EIO;
	uint8_t report[EMDTV_IR_REPORT];
	mutex_enter(&sc->sc_ir_lock);
	if (sc->sc_ir_cnt == 0) {
		mutex_exit(&sc->sc_ir_lock);
		return 0;
	}
	memcpy(report, sc->sc_ir_queue[sc->sc_ir_start], sizeof(report));
	sc->sc_ir_start = sc->sc_ir_start == EMDTV_IR_MAXCNT ? 0 : sc->sc_ir_start + 1;
	sc->sc_ir_cnt--;
	if (sc->sc_irdev != nullptr)
		cir_of(sc)->sc_rdframes--;
	mutex_exit(&sc->sc_ir_lock);
	// Copied from the stack after the lock is dropped, because uiomove may fault and sleep, which
	// a spin lock forbids.
	return uiomove(report, sizeof(report), uio);
}

int
emdtv_ir_write(void *, struct uio *, int)
{
	return EINVAL;
}

int
emdtv_ir_setparams(void *, struct cir_params *)
{
	return 0;
}

} // namespace

void
emdtv_ir_worker(struct work *, void *v)
{
	struct emdtv_softc *sc = sc_of(v);
	mutex_enter(&sc->sc_ir_lock);
	// Cleared before the register is read, so that an interrupt during the read queues another
	// pass. Cleared afterwards, that report could be missed.
	sc->sc_ir_queued = false;
	mutex_exit(&sc->sc_ir_lock);
	if (sc->sc_irdev == nullptr || sc->sc_dying || !sc->sc_ir_open)
		return;
	// The control request sleeps, so it comes before the ring's lock.
	uint8_t report[EMDTV_IR_REPORT] = {};
	(void)emdtv_read_multi_1(sc, 0, EMDTV_IR_REG, report, sizeof(report));
	struct cir_softc *cir = cir_of(sc);
	mutex_enter(&sc->sc_ir_lock);
	// The slot after the newest report. When the ring is full this is the one spare slot: with
	// start 5 and count 31 it is 36 % 32 = 4. The copy then harms no unread report, and as the
	// count stays at 31 the new report is dropped.
	const int slot = (sc->sc_ir_start + sc->sc_ir_cnt) % (int)EMDTV_IR_NREPORTS;
	memcpy(sc->sc_ir_queue[slot], report, sizeof(report));
	if (sc->sc_ir_cnt < EMDTV_IR_MAXCNT) {
		sc->sc_ir_cnt++;
		cir->sc_rdframes++;
	}
	mutex_exit(&sc->sc_ir_lock);
	selnotify(&cir->sc_rdsel, 0, 0);
}

void
emdtv_ir_attach(struct emdtv_softc *sc)
{
	// The first endpoint by index. Without it there is no receiver, and the null sc_intr_pipe
	// tells detach so.
	const struct usb_endpoint_descriptor *ed =
	    usbd_interface2endpoint_descriptor(sc->sc_iface, 0);
	if (ed == nullptr)
		return;
	// The lock first: the pipe's first completion takes it.
	mutex_init(&sc->sc_ir_lock, MUTEX_SPIN, IPL_VM);
	const usb_status err = usbd_open_pipe_intr(sc->sc_iface, ed->bEndpointAddress,
	    XFER_NO_COPY, &sc->sc_intr_pipe, sc, &sc->sc_intr_buf, 1, emdtv_ir_intr,
	    ed->bInterval);
	if (err != NORMAL_COMPLETION) {
		aprint_error_dev(sc->sc_dev, "couldn't open intr pipe: %s\n", usbd_errstr(err));
		sc->sc_intr_pipe = nullptr;
		mutex_destroy(&sc->sc_ir_lock);
		return;
	}
	const int error = workqueue_create(&sc->sc_ir_wq, "emdtvir", emdtv_ir_worker, sc,
	    PRI_NONE, IPL_VM, 0);
	// Attachment goes on without a queue: the child is still attached, but emdtv_ir_intr ignores
	// its interrupts.
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "couldn't create workqueue: %d\n", error);
		sc->sc_ir_wq = nullptr;
	}
	struct ir_attach_args iaa = {IR_TYPE_CIR, &emdtv_ir_methods, sc};
	sc->sc_irdev = config_found_ia(sc->sc_dev, "irbus", &iaa, ir_print);
}

void
emdtv_ir_detach(struct emdtv_softc *sc, int flags)
{
	// A null pipe means attach gave up early and the lock is not initialised, so it must not be
	// touched.
	if (sc->sc_intr_pipe == nullptr)
		return;
	if (sc->sc_ir_wq != nullptr)
		workqueue_destroy(sc->sc_ir_wq);
	sc->sc_ir_wq = nullptr;
	usbd_abort_pipe(sc->sc_intr_pipe);
	usbd_close_pipe(sc->sc_intr_pipe);
	sc->sc_intr_pipe = nullptr;
	// Taking and dropping the lock waits for a current holder to leave before it is destroyed.
	mutex_enter(&sc->sc_ir_lock);
	mutex_exit(&sc->sc_ir_lock);
	mutex_destroy(&sc->sc_ir_lock);
	if (sc->sc_irdev != nullptr)
		config_detach(sc->sc_irdev, flags);
	sc->sc_irdev = nullptr;
}

const struct cir_methods emdtv_ir_methods = {
	emdtv_ir_open, emdtv_ir_close, emdtv_ir_read, emdtv_ir_write, emdtv_ir_setparams,
};
