// The ATA bus: the channel thread, bus configuration in bus order, drive
// identification and transfer modes, the channel's transfer queue and the
// DMA error window.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/once.h"
#include "dev/ata/atareg.h"
#include "dev/ata/atavar.h"

// Brings up ATA channels and runs their transfers. Attaching a bus puts it on a global list and
// starts its thread, which probes the channel, waits for its bus to reach the head of the list and
// hands drive attachment to a second thread, so buses configure in attach order. Later the first
// thread serves resets, restarts of a frozen transfer and shutdown. A transfer goes from
// ata_get_xfer through ata_exec_xfer to atastart, which starts one at a time per queue.
// queue_freeze counts the holds that stop atastart, and whoever takes a hold must see it released.
extern int hz;

namespace {

// A bus's place in the configuration queue. The record at the head holds the turn; atabus_qlock
// guards the list, and atabus_config_done unlinks and frees the record.
struct atabus_pending {
	TAILQ_ENTRY(atabus_pending) atabus_link;
	struct atabus_unit *atabus_sc;
};

TAILQ_HEAD(, atabus_pending) atabus_initq_head;
kmutex_t atabus_qlock;
kcondvar_t atabus_qcv;
struct pool ata_xfer_pool;
struct lwp *atabus_cfg_lwp;
// Both atabus_attach and ata_get_xfer run this once-control, so the pool and the queue exist
// whichever is called first.
ONCE_DECL(ata_init_ctrl);

int
atabus_init(void)
{
	// The pool is created at IPL_BIO because transfers are taken from it and returned to it at
	// splbio.
	pool_init(&ata_xfer_pool, sizeof(struct ata_xfer), 0, 0, 0, "ataspl", nullptr, IPL_BIO);
	TAILQ_INIT(&atabus_initq_head);
	mutex_init(&atabus_qlock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&atabus_qcv, "atainitq");
	return 0;
}

// Ends a bus's turn in the configuration queue.
void
atabus_config_done(struct atabus_unit *sc)
{
	mutex_enter(&atabus_qlock);
	struct atabus_pending *p;
	TAILQ_FOREACH(p, &atabus_initq_head, atabus_link)
		if (p->atabus_sc == sc)
			break;
	if (p != nullptr)
		TAILQ_REMOVE(&atabus_initq_head, p, atabus_link);
	// Each waiting thread looks for its own bus at the head, so all are woken; waking a single one
	// might pick a bus whose turn has not come.
	cv_broadcast(&atabus_qcv);
	mutex_exit(&atabus_qlock);
	// The record is already unlinked, so it can be freed after the mutex is dropped.
	if (p != nullptr)
		kmem_free(p, sizeof(*p));
	// Gives back the adapter reference and the pending count that atabus_attach took.
	ata_delref(sc->au_chan);
	config_pending_decr();
}

// Runs while its bus holds the turn. It attaches children, settles transfer modes for the whole
// channel, clears drives nobody claimed and then passes the turn on.
void
atabusconfig_thread(void *arg)
{
	struct atabus_unit *sc = (struct atabus_unit *)arg;
	struct ata_channel *chp = sc->au_chan;
	struct atac *atac = chp->ch_ctlr;

	if ((chp->ch_drive[0].drv_flags & DRV_ATAPI) || (chp->ch_drive[1].drv_flags & DRV_ATAPI)) {
		if (atac->ac_attach_atapibus != nullptr)
			atac->ac_attach_atapibus(sc);
	}
	for (int i = 0; i < chp->ch_ndrive; i++) {
		struct ata_drive *drvp = &chp->ch_drive[i];
		if (!(drvp->drv_flags & (DRV_ATA | DRV_LEGACY)))
			continue;
		struct ata_hl_args adev;
		memset(&adev, 0, sizeof(adev));
		adev.aha_bustype = atac->ac_ata_bustype;
		adev.aha_channel = chp->ch_number;
		adev.aha_openings = 1;
		adev.aha_drive = drvp;
		// The locator carries the drive's unit number, so a configuration entry can be tied to one
		// drive.
		int locs[1] = {drvp->drv_unit};
		chp->ata_drives[i] = config_found_sm_loc(sc->au_dev, "ata_hl", locs, &adev,
		    ataprint, nullptr);
		// Capabilities are probed only after a child has attached, since ata_probe_caps takes
		// drv_softc as the device for its messages. With no child the drive type bits are dropped.
		if (chp->ata_drives[i] != nullptr) {
			ata_probe_caps(drvp);
		} else {
			int s = splbio();
			drvp->drv_flags &= (uint16_t)~(DRV_ATA | DRV_LEGACY);
			splx(s);
		}
	}
	// Modes are applied after the loop because the hook works on the whole channel and needs the
	// choices for all its drives.
	if (atac->ac_apply_modes != nullptr) {
		atac->ac_apply_modes(chp);
		ata_print_modes(chp);
	}
	int s = splbio();
	for (int i = 0; i < chp->ch_ndrive; i++) {
		// A drive without a softc has no driver, so its flags are wiped. The others go back to
		// state 0, the value a channel reset also leaves.
		if (chp->ch_drive[i].drv_softc == nullptr)
			chp->ch_drive[i].drv_flags = 0;
		else
			chp->ch_drive[i].drv_state = 0;
	}
	splx(s);
	atabus_config_done(sc);
	kthread_exit(0);
}

void
atabusconfig(struct atabus_unit *sc)
{
	struct ata_channel *chp = sc->au_chan;
	struct atac *atac = chp->ch_ctlr;

	int s = splbio();
	chp->ch_opflags |= CHF_THREAD_AWAKE;
	splx(s);
	// Probing happens before the wait for the turn, so a slow channel does not keep others from
	// probing; what is serialized is the attachment.
	if (atac->ac_probe_drives != nullptr)
		atac->ac_probe_drives(chp);

	mutex_enter(&atabus_qlock);
	// With buses A, B and C queued, C sleeps here until A and B have both called
	// atabus_config_done. The loop rechecks because the broadcast wakes waiters whose turn has not
	// come.
	while (TAILQ_FIRST(&atabus_initq_head) == nullptr ||
	    TAILQ_FIRST(&atabus_initq_head)->atabus_sc != sc)
		cv_wait(&atabus_qcv, &atabus_qlock);
	mutex_exit(&atabus_qlock);

	bool any = false;
	for (int i = 0; i < chp->ch_ndrive; i++)
		if (chp->ch_drive[i].drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY))
			any = true;
	if (any && !(chp->ch_opflags & CHF_SHUTDOWN)) {
		int error = kthread_create(PRI_NONE, 0, nullptr, atabusconfig_thread, sc,
		    &atabus_cfg_lwp, "%scnf", device_xname(atac->ac_dev));
		// On success the new thread owns the turn and ends it itself. Ending it here too would let
		// the next bus in early and drop the reference twice.
		if (error == 0)
			return;
		aprint_error_dev(atac->ac_dev, "unable to create config thread: error %d\n", error);
	}
	// Nothing to attach (or no thread to do it): give the turn away.
	atabus_config_done(sc);
}

void
atabus_thread(void *arg)
{
	struct atabus_unit *sc = (struct atabus_unit *)arg;
	struct ata_channel *chp = sc->au_chan;
	struct ata_xferq *q = chp->ch_queue;

	int s = splbio();
	chp->ch_opflags |= CHF_THREAD_AWAKE;
	for (int i = 0; i < chp->ch_ndrive; i++)
		chp->ch_drive[i].drv_flags = 0;
	splx(s);

	atabusconfig(sc);

	s = splbio();
	for (;;) {
		// The thread stays awake for a pending flag, or for an active transfer on a frozen queue.
		// The test and the sleep are both under splbio, so an interrupt can't post work between
		// them and have its wakeup lost.
		if ((chp->ch_opflags & (CHF_SHUTDOWN | CHF_RESET_PENDING | CHF_RESCAN_PENDING)) == 0 &&
		    (q->queue_active == nullptr || q->queue_freeze == 0)) {
			chp->ch_opflags &= ~CHF_THREAD_AWAKE;
			tsleep(&chp->ch_kthread, 0, "atath", 0);
			chp->ch_opflags |= CHF_THREAD_AWAKE;
		}
		if (chp->ch_opflags & CHF_SHUTDOWN)
			break;
		if (chp->ch_opflags & CHF_RESCAN_PENDING) {
			splx(s);
			atabusconfig(sc);
			s = splbio();
			chp->ch_opflags &= ~CHF_RESCAN_PENDING;
		} else if (chp->ch_opflags & CHF_RESET_PENDING) {
			// The request that set CHF_RESET_PENDING left a hold on the queue, and
			// ata_reset_channel takes its own. Dropping the old one first keeps the balance: 1 to
			// 0 here, back to 1 inside the call, and 0 when the reset is done.
			q->queue_freeze--;
			ata_reset_channel(chp, chp->ch_pending_reset | ATREQ_SLEEP);
		} else if (q->queue_active != nullptr && q->queue_freeze == 1) {
			// The active transfer was held by a single freeze. The hold is released and the same
			// transfer is begun again; it never left queue_active.
			q->queue_freeze = 0;
			struct ata_xfer *xfer = q->queue_active;
			xfer->c_begin(chp, xfer);
		} else if (q->queue_freeze > 1) {
			panic("ata_thread: queue_freeze");
		}
	}
	splx(s);
	// atabus_detach sleeps on ch_opflags until ch_kthread is null, so the pointer must be cleared
	// before the wakeup.
	chp->ch_kthread = nullptr;
	wakeup(&chp->ch_opflags);
	kthread_exit(0);
}

int
atabus_match(device_t parent, cfdata_t cf, void *aux)
{
	struct ata_channel *chp = (struct ata_channel *)aux;
	if (chp == nullptr)
		return 0;
	// A locator of -1 is the wildcard and matches whatever channel number is offered.
	if (cf->cf_loc[0] != chp->ch_number && cf->cf_loc[0] != -1)
		return 0;
	return 1;
}

int
atabusprint(void *aux, const char *pnp)
{
	struct ata_channel *chan = (struct ata_channel *)aux;
	if (pnp != nullptr)
		aprint_normal("atabus at %s", pnp);
	aprint_normal(" channel %d", chan->ch_number);
	return UNCONF;
}

void
atabus_attach(device_t parent, device_t self, void *aux)
{
	struct atabus_unit *sc = (struct atabus_unit *)device_private(self);
	struct ata_channel *chp = (struct ata_channel *)aux;

	sc->au_chan = chp;
	sc->au_dev = self;
	chp->atabus_dev = self;
	aprint_normal("\n");
	aprint_naive("\n");

	// The reference keeps the adapter enabled until configuration ends. If enabling fails, the bus
	// is left without a queue entry or a thread.
	if (ata_addref(chp) != 0)
		return;
	RUN_ONCE(&ata_init_ctrl, atabus_init);

	auto *p = (struct atabus_pending *)kmem_zalloc(sizeof(struct atabus_pending), KM_SLEEP);
	p->atabus_sc = sc;
	// The bus is queued here, before its thread exists, so the order is that of attachment and
	// does not depend on which thread runs first.
	mutex_enter(&atabus_qlock);
	TAILQ_INSERT_TAIL(&atabus_initq_head, p, atabus_link);
	mutex_exit(&atabus_qlock);
	config_pending_incr();

	int error = kthread_create(PRI_NONE, 0, nullptr, atabus_thread, sc, &chp->ch_kthread,
	    "%s", device_xname(self));
	if (error != 0) {
		aprint_error_dev(self, "unable to create kernel thread: error %d\n", error);
		// Without a thread nobody else would give up the turn, and buses queued behind this one
		// would wait forever.
		atabus_config_done(sc);
	}
}

// Indexed by Ultra-DMA mode: 5 gives " (Ultra/100)", while modes 0, 1 and 3 have no name. Callers
// must check that the mode is below 7.
const char *const ultra_suffix[7] = {"", "", " (Ultra/33)", "", " (Ultra/66)", " (Ultra/100)",
	" (Ultra/133)"};

} // namespace

// A channel whose controller goes (a removed card): its drives, then its
// thread.
int
atabus_detach(device_t self, int flags)
{
	struct atabus_unit *sc = (struct atabus_unit *)device_private(self);
	struct ata_channel *chp = sc->au_chan;
	// Children go first. If one refuses, the channel is left running and the error is returned.
	const int error = config_detach_children(self, flags);
	if (error != 0)
		return error;
	const int s = splbio();
	chp->ch_opflags |= CHF_SHUTDOWN;
	wakeup(&chp->ch_kthread);
	// The thread answers the shutdown flag by clearing ch_kthread and waking ch_opflags. Waiting
	// for that keeps the channel in place until the thread has finished with it.
	while (chp->ch_kthread != nullptr)
		tsleep(&chp->ch_opflags, 0, "atadown", 0);
	splx(s);
	return 0;
}

struct cfattach atabus_ca = {
	"atabus", {nullptr, nullptr}, sizeof(struct atabus_unit), DEV_PRIV_SEPARATE,
	atabus_match, atabus_attach, atabus_detach, nullptr, nullptr, nullptr,
};

void
ata_channel_attach(struct ata_channel *chp)
{
	if (chp->ch_opflags & CHF_DISABLED)
		return;
	callout_init(&chp->ch_timer, 0);
	// The queue must be ready before config_found_ia, because attaching the bus starts a thread
	// that uses it.
	TAILQ_INIT(&chp->ch_queue->queue_list);
	chp->ch_queue->queue_freeze = 0;
	chp->ch_queue->queue_waitflags = 0;
	chp->ch_queue->queue_active = nullptr;
	chp->atabus_dev = config_found_ia(chp->ch_ctlr->ac_dev, "ata", chp, atabusprint);
}

int
ataprint(void *aux, const char *pnp)
{
	struct ata_hl_args *adev = (struct ata_hl_args *)aux;
	if (pnp != nullptr)
		aprint_normal("wd at %s", pnp);
	aprint_normal(" drive %d", adev->aha_drive->drv_unit);
	return UNCONF;
}

int
ata_timeout_ticks(int ms)
{
	// Rounds up, so a timeout never comes out shorter than asked: at hz 100, 15 ms gives (1500 +
	// 999) / 1000 = 2 ticks. The 64-bit product can't overflow, zero becomes one tick and large
	// results are capped at the int maximum.
	int64_t t = ((int64_t)ms * hz + 999) / 1000;
	if (t < 1)
		t = 1;
	return t > 0x7fffffff ? 0x7fffffff : (int)t;
}

struct ata_xfer *
ata_get_xfer(int flags)
{
	RUN_ONCE(&ata_init_ctrl, atabus_init);
	int s = splbio();
	// Bit 0 of flags means don't sleep, and then the result can be null. The record is zeroed
	// afterwards, which callers rely on when they only OR bits into c_flags.
	auto *xfer = (struct ata_xfer *)pool_get(&ata_xfer_pool,
	    (flags & 0x1) ? PR_NOWAIT : PR_WAITOK);
	splx(s);
	if (xfer != nullptr)
		memset(xfer, 0, sizeof(*xfer));
	return xfer;
}

struct ata_xfer *
ata_bio_xfer(struct ata_drive *drvp, struct ata_bio *ata_bio)
{
	struct ata_xfer *xfer = ata_get_xfer(1);
	if (xfer == nullptr)
		return nullptr;
	// A controller that can only poll forces the request to be polled; atastart asserts that
	// C_POLL is set for such a controller.
	if (drvp->drv_chan->ch_ctlr->ac_caps & AC_POLL_ONLY)
		ata_bio->flags |= ATA_POLLED;
	if (ata_bio->flags & ATA_POLLED)
		xfer->c_flags |= C_POLL;
	// ATA_SINGLE keeps a request off DMA even when the drive has a DMA mode.
	if ((drvp->drv_flags & (DRV_DMA | DRV_UDMA)) && !(ata_bio->flags & ATA_SINGLE))
		xfer->c_flags |= C_USEDMA;
	xfer->c_unit = drvp->drv_unit;
	xfer->c_req = ata_bio;
	xfer->c_data = ata_bio->buffer;
	xfer->c_bcount = ata_bio->byte_count;
	return xfer;
}

void
ata_bio_finish(struct ata_channel *chp, struct ata_xfer *xfer)
{
	struct ata_bio *ata_bio = (struct ata_bio *)xfer->c_req;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	// The remaining count must be copied out before ata_free_xfer, after which xfer may no longer
	// be touched.
	ata_bio->byte_count = xfer->c_bcount;
	chp->ch_queue->queue_active = nullptr;
	ata_free_xfer(chp, xfer);
	// ata_kill_pending is waiting for this transfer to leave the drive. The result is replaced by
	// "no device" whatever the outcome was, and the waiter is woken through the address of
	// queue_active.
	if (drvp->drv_flags & DRV_DRAINING) {
		ata_bio->result = ATABIO_NO_DEVICE;
		drvp->drv_flags &= (uint16_t)~DRV_DRAINING;
		wakeup(&chp->ch_queue->queue_active);
	}
	ata_bio->flags |= ATA_FINISHED;
	if (drvp->drv_complete != nullptr)
		drvp->drv_complete(drvp->drv_softc);
	// The queue was marked idle above, so the next transfer can start now.
	atastart(chp);
}

void
ata_free_xfer(struct ata_channel *chp, struct ata_xfer *xfer)
{
	int s = splbio();
	// The owner is still asleep in ata_exec_xfer and will look at xfer when it wakes, so the
	// memory can't go yet. It is marked C_DISCARD; the sleeper clears C_AWAITING and calls here
	// again, and that second call frees it.
	if (xfer->c_flags & C_AWAITING) {
		xfer->c_flags |= C_DISCARD;
		wakeup(xfer);
		splx(s);
		return;
	}
	if (chp->ch_ctlr->ac_hw_release != nullptr)
		chp->ch_ctlr->ac_hw_release(chp);
	pool_put(&ata_xfer_pool, xfer);
	splx(s);
}

void
ata_exec_xfer(struct ata_channel *chp, struct ata_xfer *xfer)
{
	xfer->c_chan = chp;
	TAILQ_INSERT_TAIL(&chp->ch_queue->queue_list, xfer, c_link);
	// A polled transfer whose caller may sleep waits until the queue is idle and it is at the
	// head, so it can be started from the caller's own context.
	if ((xfer->c_flags & (C_POLL | C_SLEEPOK)) == (C_POLL | C_SLEEPOK)) {
		while (chp->ch_queue->queue_active != nullptr ||
		    TAILQ_FIRST(&chp->ch_queue->queue_list) != xfer) {
			xfer->c_flags |= C_AWAITING;
			tsleep(xfer, 0, "ataact", 0);
			xfer->c_flags &= ~C_AWAITING;
			if (xfer->c_flags & C_DISCARD) {
				ata_free_xfer(chp, xfer);
				return;
			}
		}
	}
	atastart(chp);
}

void
atastart(struct ata_channel *chp)
{
	struct ata_xferq *q = chp->ch_queue;
	struct ata_xfer *xfer = TAILQ_FIRST(&q->queue_list);
	if (xfer == nullptr)
		return;
	// The queue can hold transfers of more than one channel, so the channel is taken from the
	// transfer at the head, not from the caller.
	chp = xfer->c_chan;
	if (q->queue_active != nullptr)
		return;
	if (q->queue_freeze > 0) {
		// Bit 0 says ata_queue_idle is asleep. No transfer is active at this point, so its wait is
		// over.
		if (q->queue_waitflags & 0x1) {
			q->queue_waitflags &= ~0x1;
			wakeup(&q->queue_waitflags);
		}
		return;
	}
	// The head belongs to a thread sleeping in ata_exec_xfer. It is woken and will call atastart
	// itself once it has cleared the flag.
	if (xfer->c_flags & C_AWAITING) {
		wakeup(xfer);
		return;
	}
	struct atac *atac = chp->ch_ctlr;
	// If the hardware can't be claimed the transfer stays at the head, for a later atastart to try
	// again.
	if (atac->ac_hw_claim != nullptr && !atac->ac_hw_claim(chp, 0))
		return;
	struct ata_drive *drvp = &chp->ch_drive[xfer->c_unit];
	if (drvp->drv_flags & DRV_NEEDS_SETUP) {
		drvp->drv_flags &= (uint16_t)~DRV_NEEDS_SETUP;
		drvp->drv_state = 0;
	}
	KASSERT(!(atac->ac_caps & AC_POLL_ONLY) || (xfer->c_flags & C_POLL));
	// The transfer is made active and unlinked before c_begin, so one that completes inside that
	// call finds the queue in a consistent state.
	q->queue_active = xfer;
	TAILQ_REMOVE(&q->queue_list, xfer, c_link);
	xfer->c_begin(chp, xfer);
}

void
ata_kill_pending(struct ata_drive *drvp)
{
	struct ata_channel *chp = drvp->drv_chan;
	struct ata_xferq *q = chp->ch_queue;
	int s = splbio();
	struct ata_xfer *xfer, *next;
	for (xfer = TAILQ_FIRST(&q->queue_list); xfer != nullptr; xfer = next) {
		// The successor is read first, because the abort callback may free xfer.
		next = TAILQ_NEXT(xfer, c_link);
		if (xfer->c_chan != chp || xfer->c_unit != drvp->drv_unit)
			continue;
		TAILQ_REMOVE(&q->queue_list, xfer, c_link);
		xfer->c_abort(chp, xfer, XFER_ABORT_GONE);
	}
	// A transfer already on the hardware can't be pulled from the list. DRV_DRAINING asks
	// ata_bio_finish to report the drive gone and to wake this loop, which then checks again.
	while ((xfer = q->queue_active) != nullptr && xfer->c_chan == chp &&
	    xfer->c_unit == drvp->drv_unit) {
		drvp->drv_flags |= DRV_DRAINING;
		tsleep(&q->queue_active, 0, "atdrn", 0);
	}
	splx(s);
}

// With ATREQ_SLEEP or ATREQ_POLL the reset is done now; otherwise it is recorded for the channel
// thread, and the hold taken here stays until the thread picks it up.
void
ata_reset_channel(struct ata_channel *chp, int flags)
{
	chp->ch_queue->queue_freeze++;
	if (flags & (ATREQ_SLEEP | ATREQ_POLL)) {
		chp->ch_ctlr->ac_ata_bustype->ata_reset_channel(chp, flags);
		for (int d = 0; d < chp->ch_ndrive; d++)
			chp->ch_drive[d].drv_state = 0;
		chp->ch_opflags &= ~CHF_RESET_PENDING;
		// An emergency reset forgets the queue: waiting transfers are dropped without their abort
		// callbacks, holds are cleared and nothing is restarted.
		if (flags & ATRST_EMERGENCY) {
			TAILQ_INIT(&chp->ch_queue->queue_list);
			chp->ch_queue->queue_freeze = 0;
			chp->ch_queue->queue_active = nullptr;
			return;
		}
		chp->ch_queue->queue_freeze--;
		atastart(chp);
		return;
	}
	// A reset is already waiting and has its own hold, so this one is undone. Two requests in a
	// row leave queue_freeze at 1, not 2.
	if (chp->ch_opflags & CHF_RESET_PENDING) {
		chp->ch_queue->queue_freeze--;
		return;
	}
	chp->ch_opflags |= CHF_RESET_PENDING;
	chp->ch_pending_reset = flags & (ATRST_EMERGENCY | ATRST_KEEP_QUEUE);
	wakeup(&chp->ch_kthread);
}

void
ata_queue_idle(struct ata_xferq *q)
{
	int s = splbio();
	// The hold is still in place on return, so the queue stays idle until the caller lowers
	// queue_freeze.
	q->queue_freeze++;
	while (q->queue_active != nullptr) {
		q->queue_waitflags |= 0x1;
		tsleep(&q->queue_waitflags, 0, "qidl", 0);
	}
	splx(s);
}

int
ata_addref(struct ata_channel *chp)
{
	struct atac *atac = chp->ch_ctlr;
	int s = splbio();
	// The first user, taking the count from 0 to 1, powers the adapter up. If that fails the count
	// is put back, so the next caller tries again.
	if (atac->ac_adapter_refcnt++ == 0 && atac->ac_adapter_enable != nullptr) {
		int error = atac->ac_adapter_enable(atac->ac_dev, 1);
		if (error != 0) {
			atac->ac_adapter_refcnt--;
			splx(s);
			return error;
		}
	}
	splx(s);
	return 0;
}

void
ata_delref(struct ata_channel *chp)
{
	struct atac *atac = chp->ch_ctlr;
	int s = splbio();
	// The old value is compared, so 1 means the last user has gone.
	if (atac->ac_adapter_refcnt-- == 1 && atac->ac_adapter_enable != nullptr)
		atac->ac_adapter_enable(atac->ac_dev, 0);
	splx(s);
}

// Fills prms, which must hold 512 bytes, with the drive's identify data. ATAPARAM_RETRY means the
// command was not carried out; ATAPARAM_ERROR means it failed, moved no data or the drive has no
// known type. On failure prms is all zero.
int
ata_get_params(struct ata_drive *drvp, uint8_t flags, void *prms)
{
	struct ata_channel *chp = drvp->drv_chan;
	struct ata_cmdreq cmd;
	memset(prms, 0, 512);
	memset(&cmd, 0, sizeof(cmd));
	if (drvp->drv_flags & DRV_ATA) {
		cmd.command = WDCC_IDENTIFY;
		cmd.ready_mask = WDCS_DRDY;
		cmd.timeout_ms = 3000;
	} else if (drvp->drv_flags & DRV_ATAPI) {
		cmd.command = ATAPI_IDENTIFY_DEVICE;
		cmd.ready_mask = 0;
		cmd.timeout_ms = 10000;
	} else {
		return ATAPARAM_ERROR;
	}
	auto *tb = (uint8_t *)kmem_zalloc(512, KM_SLEEP);
	cmd.data_mask = WDCS_DRQ;
	cmd.rq_flags = (uint16_t)(flags | ATREQ_READ);
	cmd.rq_data = tb;
	cmd.length = 512;
	int rv = chp->ch_ctlr->ac_ata_bustype->ata_exec_command(drvp, &cmd);
	if (rv != ATACMD_DONE) {
		kmem_free(tb, 512);
		return ATAPARAM_RETRY;
	}
	if ((cmd.rq_flags & (ATREQ_ERROR | ATREQ_TIMEOUT | ATREQ_FAULT)) ||
	    !(cmd.rq_flags & ATREQ_XFERRED)) {
		kmem_free(tb, 512);
		return ATAPARAM_ERROR;
	}
	memcpy(prms, tb, 512);
	kmem_free(tb, 512);
	// The strings arrive with the first character of each word in its
	// high byte, unless the drive is one of those that send memory order.
	uint8_t *p = (uint8_t *)prms;
	// The model name starts at word 27, byte 54. "AB" normally arrives as "BA", so finding one of
	// these prefixes in reading order shows that the drive doesn't need the swap.
	const uint8_t *model = p + 27 * 2;
	bool swapped = (drvp->drv_flags & DRV_ATAPI) ?
	    ((model[0] == 'N' && model[1] == 'E') || (model[0] == 'F' && model[1] == 'X') ||
		(model[0] == 'P' && model[1] == 'i')) :
	    (model[0] == 'T' && model[1] == 'D' && model[2] == 'K');
	if (!swapped) {
		// Half-open word ranges of the serial number, firmware revision and model: words 10 to 19,
		// 23 to 26 and 27 to 46.
		static const int ranges[3][2] = {{10, 20}, {23, 27}, {27, 47}};
		for (auto &r : ranges)
			for (int w = r[0]; w < r[1]; w++) {
				uint8_t t = p[2 * w];
				p[2 * w] = p[2 * w + 1];
				p[2 * w + 1] = t;
			}
	}
	return ATAPARAM_OK;
}

// The high bits of mode select the kind and the low three the number: 0x08 for PIO, 0x20 for DMA
// and 0x40 for Ultra-DMA, so 0x45 is Ultra-DMA 5.
int
ata_set_mode(struct ata_drive *drvp, uint8_t mode, uint8_t flags)
{
	struct ata_cmdreq cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.command = WDCC_SETFEATURES;
	cmd.rq_flags = flags;
	cmd.timeout_ms = 1000;
	cmd.features = WDSF_SET_MODE;
	cmd.count = mode;
	int rv = drvp->drv_chan->ch_ctlr->ac_ata_bustype->ata_exec_command(drvp, &cmd);
	if (rv != ATACMD_DONE)
		return ATAPARAM_RETRY;
	if (cmd.rq_flags & (ATREQ_ERROR | ATREQ_TIMEOUT | ATREQ_FAULT))
		return ATAPARAM_ERROR;
	return ATAPARAM_OK;
}

void
ata_probe_caps(struct ata_drive *drvp)
{
	struct ata_channel *chp = drvp->drv_chan;
	struct atac *atac = chp->ch_ctlr;
	device_t drv_dev = drvp->drv_softc;
	uint16_t *id = (uint16_t *)kmem_zalloc(512, KM_SLEEP);
	const char *sep = "";
	bool printed;
	int s;

	if (ata_get_params(drvp, ATREQ_SLEEP, id) != ATAPARAM_OK)
		goto out;
	// The identify data is read again through the 32-bit port and kept only if it matches the
	// first read. A failed read leaves id2 zeroed, which normally counts as a mismatch.
	if ((atac->ac_caps & (AC_DATA16 | AC_DATA32)) == (AC_DATA16 | AC_DATA32)) {
		uint16_t *id2 = (uint16_t *)kmem_zalloc(512, KM_SLEEP);
		s = splbio();
		drvp->drv_flags |= DRV_DATA32;
		splx(s);
		ata_get_params(drvp, ATREQ_SLEEP, id2);
		if (memcmp(id, id2, 512) != 0) {
			s = splbio();
			drvp->drv_flags &= (uint16_t)~DRV_DATA32;
			splx(s);
		} else {
			aprint_verbose_dev(drv_dev, "32-bit data port\n");
		}
		kmem_free(id2, 512);
	}
	if (drvp->drv_flags & DRV_ATAPI)
		drvp->drv_pio_mode = 3;
	// Bit 1 of word 53 says that the mode words from 64 on are valid; 0xffff is taken as a word
	// the drive never filled in.
	if (id[53] != 0xffff && (id[53] & 0x2)) {
		printed = false;
		int i;
		for (i = 7; i >= 0; i--) {
			if (!(id[64] & (1 << i)))
				continue;
			// Bit i stands for PIO mode i + 3, so anything above bit 4 would need a mode number
			// over 7. Such data is not used, and the configuration flags below are skipped too.
			if (i > 4)
				goto out;
			if (atac->ac_apply_modes != nullptr &&
			    ata_set_mode(drvp, (uint8_t)(0x08 | (i + 3)), ATREQ_SLEEP) != ATAPARAM_OK)
				continue;
			if (!printed) {
				aprint_verbose_dev(drv_dev, "drive supports PIO mode %d", i + 3);
				sep = ",";
				printed = true;
			}
			// A mode the drive accepts but the controller can't reach is passed over for the next
			// lower one. With ac_pio_max 3 and bits 0 and 1 set, mode 4 is printed as supported
			// and mode 3 is chosen.
			if (atac->ac_apply_modes == nullptr || atac->ac_pio_max >= i + 3) {
				drvp->drv_pio_mode = drvp->drv_pio_max = (uint8_t)(i + 3);
				break;
			}
		}
		if (!printed)
			goto out;
		s = splbio();
		drvp->drv_flags |= DRV_MODE_SET;
		splx(s);
		printed = false;
		for (i = 7; i >= 0; i--) {
			if (!(id[63] & (1 << i)))
				continue;
			if ((atac->ac_caps & AC_DMA) && atac->ac_apply_modes != nullptr &&
			    ata_set_mode(drvp, (uint8_t)(0x20 | i), ATREQ_SLEEP) != ATAPARAM_OK)
				continue;
			if (!printed) {
				aprint_verbose("%s DMA mode %d", sep, i);
				sep = ",";
				printed = true;
			}
			// Without controller DMA the drive's best mode is printed for information and DRV_DMA
			// stays clear.
			if (!(atac->ac_caps & AC_DMA))
				break;
			if (atac->ac_apply_modes == nullptr || atac->ac_dma_max >= i) {
				drvp->drv_dma_mode = drvp->drv_dma_max = (uint8_t)i;
				s = splbio();
				drvp->drv_flags |= DRV_DMA;
				splx(s);
				break;
			}
		}
		// Bit 2 of word 53 marks word 88, the Ultra-DMA modes, as valid. This search comes last,
		// so an accepted Ultra-DMA mode replaces the DMA mode just set in the drive.
		if (id[53] & 0x4) {
			printed = false;
			for (i = 7; i >= 0; i--) {
				if (!(id[88] & (1 << i)))
					continue;
				if (atac->ac_apply_modes != nullptr && (atac->ac_caps & AC_UDMA) &&
				    ata_set_mode(drvp, (uint8_t)(0x40 | i), ATREQ_SLEEP) != ATAPARAM_OK)
					continue;
				if (!printed) {
					aprint_verbose("%s Ultra-DMA mode %d%s", sep, i,
					    i < 7 ? ultra_suffix[i] : "");
					sep = ",";
					printed = true;
				}
				if (!(atac->ac_caps & AC_UDMA))
					break;
				if (atac->ac_apply_modes == nullptr || atac->ac_udma_max >= i) {
					drvp->drv_udma_mode = drvp->drv_udma_max = (uint8_t)i;
					s = splbio();
					drvp->drv_flags |= DRV_UDMA;
					splx(s);
					break;
				}
			}
		}
		aprint_verbose("\n");
	}
	s = splbio();
	if (((drvp->drv_flags & DRV_ATAPI) && (atac->ac_caps & AC_ATAPI_NOSTREAM)) ||
	    ((drvp->drv_flags & DRV_ATA) && (atac->ac_caps & AC_ATA_NOSTREAM)))
		drvp->drv_flags |= DRV_NO_STREAM;
	else
		drvp->drv_flags &= (uint16_t)~DRV_NO_STREAM;
	splx(s);
	if (drvp->drv_ata_level == 0) {
		if (drvp->drv_flags & DRV_UDMA)
			drvp->drv_ata_level = 4;
		else if (drvp->drv_pio_max > 2)
			drvp->drv_ata_level = 2;
	}
	if (drv_dev != nullptr && device_cfdata(drv_dev) != nullptr) {
		int cf_flags = device_cfdata(drv_dev)->cf_flags;
		s = splbio();
		// Configuration flags override the probe with three 4-bit fields for PIO, DMA and
		// Ultra-DMA. The top bit of a field makes it valid, the low three give the mode, and 7
		// turns either DMA kind off. 0xfac means PIO 4, DMA 2 and no Ultra-DMA.
		if (cf_flags & 0x8) {
			drvp->drv_pio_mode = (uint8_t)(cf_flags & 0x7);
			drvp->drv_flags |= DRV_MODE_SET;
		}
		if ((atac->ac_caps & AC_DMA) && (cf_flags & 0x80)) {
			if (((cf_flags >> 4) & 7) == 7) {
				drvp->drv_flags &= (uint16_t)~DRV_DMA;
			} else {
				drvp->drv_dma_mode = (uint8_t)((cf_flags >> 4) & 7);
				drvp->drv_flags |= DRV_DMA | DRV_MODE_SET;
			}
		}
		if ((atac->ac_caps & AC_UDMA) && (cf_flags & 0x800)) {
			if (((cf_flags >> 8) & 7) == 7) {
				drvp->drv_flags &= (uint16_t)~DRV_UDMA;
			} else {
				drvp->drv_udma_mode = (uint8_t)((cf_flags >> 8) & 7);
				drvp->drv_flags |= DRV_UDMA | DRV_MODE_SET;
			}
		}
		splx(s);
	}
out:
	kmem_free(id, 512);
}

void
ata_print_modes(struct ata_channel *chp)
{
	struct atac *atac = chp->ch_ctlr;
	for (int d = 0; d < chp->ch_ndrive; d++) {
		struct ata_drive *drvp = &chp->ch_drive[d];
		// Drives without a softc are skipped because the message takes its name from it.
		if (!(drvp->drv_flags & (DRV_ATA | DRV_ATAPI | DRV_LEGACY)) || drvp->drv_softc == nullptr)
			continue;
		aprint_verbose("%s(%s:%d:%d): using PIO mode %d", device_xname(drvp->drv_softc),
		    device_xname(atac->ac_dev), chp->ch_number, drvp->drv_unit, drvp->drv_pio_mode);
		if (drvp->drv_flags & DRV_DMA)
			aprint_verbose(", DMA mode %d", drvp->drv_dma_mode);
		if (drvp->drv_flags & DRV_UDMA)
			aprint_verbose(", Ultra-DMA mode %d%s", drvp->drv_udma_mode,
			    drvp->drv_udma_mode < 7 ? ultra_suffix[drvp->drv_udma_mode] : "");
		if (drvp->drv_flags & (DRV_DMA | DRV_UDMA))
			aprint_verbose(" (using DMA)");
		aprint_verbose("\n");
	}
}

int
ata_downgrade_mode(struct ata_drive *drvp, int flags)
{
	struct ata_channel *chp = drvp->drv_chan;
	struct atac *atac = chp->ch_ctlr;
	device_t drv_dev = drvp->drv_softc;
	int cf_flags = drv_dev && device_cfdata(drv_dev) ? device_cfdata(drv_dev)->cf_flags : 0;

	// Returns 0, with nothing changed, when no mode was negotiated, the controller can't apply
	// one, or the configuration fixed a mode: 0x888 is the valid bit of all three flag fields.
	if (!(drvp->drv_flags & DRV_MODE_SET) || atac->ac_apply_modes == nullptr ||
	    (cf_flags & 0x888))
		return 0;
	// Ultra-DMA steps down one mode at a time as far as 1. The next failure goes straight to the
	// best PIO mode, without trying plain DMA.
	if ((drvp->drv_flags & DRV_UDMA) && drvp->drv_udma_mode > 1) {
		drvp->drv_udma_mode--;
		aprint_error_dev(drv_dev, "transfer error, downgrading to Ultra-DMA mode %d\n",
		    drvp->drv_udma_mode);
	} else if (drvp->drv_flags & (DRV_DMA | DRV_UDMA)) {
		drvp->drv_flags &= (uint16_t)~(DRV_DMA | DRV_UDMA);
		drvp->drv_pio_mode = drvp->drv_pio_max;
		aprint_error_dev(drv_dev, "transfer error, downgrading to PIO mode %d\n",
		    drvp->drv_pio_mode);
	} else {
		return 0;
	}
	// The controller is given the new mode before the reset. ATRST_KEEP_QUEUE goes along with the
	// caller's flags to the reset code.
	atac->ac_apply_modes(chp);
	ata_print_modes(chp);
	ata_reset_channel(chp, flags | ATRST_KEEP_QUEUE);
	return 1;
}

void
ata_dmaerr(struct ata_drive *drvp, int flags)
{
	drvp->drv_dma_errors++;
	// More than 3 errors within 4000 transfers cost the drive a mode. The error count is then left
	// at 3, so a single further error in the next 4000 transfers lowers the mode again.
	if (drvp->drv_dma_errors > 3 && drvp->drv_xfer_count <= 4000) {
		ata_downgrade_mode(drvp, flags);
		drvp->drv_dma_errors = 3;
		drvp->drv_xfer_count = 0;
	} else if (drvp->drv_xfer_count > 4000) {
		drvp->drv_dma_errors = 1;
		drvp->drv_xfer_count = 1;
	}
}
