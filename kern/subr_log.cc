// The log device: one reader of the message buffer at a time.

#include "sys/types.h"
#include "sys/filedesc.h"
#include "sys/systm.h"
#include "sys/msgbuf.h"
#include "sys/mutex.h"
#include "sys/intr.h"
#include "sys/errno.h"
#include "sys/condvar.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "sys/ttycom.h"
#include "sys/signal.h"
#include "sys/select.h"
#include "sys/event.h"
#include "kern/subr_log.h"

// Hands the message buffer to a single reader and tells that reader when text arrives. logopen
// claims the device, logread drains the ring from msg_bufr up to msg_bufx, and logclose gives the
// claim back. logwakeup reaches the reader in three ways: poll and kqueue notification, SIGIO from
// a soft interrupt, and the condition variable on which logread sleeps. log_lock guards the
// indexes and the device state, and it is dropped while bytes are copied out.
int log_open;
kmutex_t log_lock;

// Under log_lock.
pid_t log_pgid;
// Set by FIOASYNC; until then logwakeup raises no SIGIO, even though logopen has already recorded
// an owner.
int log_async;
kcondvar_t log_cv;
struct selinfo log_selp;

namespace {
bool log_inited;
void *log_sih;

void
logsoftintr(void *)
{
	// Zero means no owner, which is the state logclose leaves, so a soft interrupt that runs after
	// the close sends nothing.
	pid_t pgid = log_pgid;
	if (pgid != 0)
		fownsignal(pgid, SIGIO, 0, 0, nullptr);
}
} // namespace

void
log_lock_enter(void)
{
	// While cold or before loginit the mutex may not be initialized, so it is left alone.
	// log_lock_exit makes the same test, and the two must stay in step.
	if (!cold && log_inited)
		mutex_spin_enter(&log_lock);
}

void
log_lock_exit(void)
{
	if (!cold && log_inited)
		mutex_spin_exit(&log_lock);
}

void
loginit(void)
{
	mutex_init(&log_lock, MUTEX_DEFAULT, IPL_VM);
	cv_init(&log_cv, "klog");
	selinit(&log_selp);
	log_sih = softint_establish(SOFTINT_CLOCK | SOFTINT_MPSAFE, logsoftintr, nullptr);
	log_inited = true;
}
INIT_STEP(loginit);

void
logwakeup(void)
{
	if (cold || !log_open)
		return;
	mutex_spin_enter(&log_lock);
	// NOTE_SUBMIT tells filt_logread that log_lock is already held; without it the filter would
	// try to take the spin mutex again and deadlock.
	selnotify(&log_selp, 0, NOTE_SUBMIT);
	// The signal is left to logsoftintr, so fownsignal does not run under this spin lock.
	if (log_async && log_sih != nullptr)
		softint_schedule(log_sih);
	cv_broadcast(&log_cv);
	mutex_spin_exit(&log_lock);
}

// The device.

int
logopen(dev_t, int, int, struct lwp *l)
{
	mutex_spin_enter(&log_lock);
	if (log_open) {
		mutex_spin_exit(&log_lock);
		return EBUSY;
	}
	// A clobbered buffer refuses the open without keeping the device
	// marked open, so a later open can succeed once it is valid again.
	if (msgbufp == nullptr || msgbufp->msg_magic != MSG_MAGIC) {
		msgbufenabled = 0;
		mutex_spin_exit(&log_lock);
		return ENXIO;
	}
	log_open = 1;
	log_pgid = l != nullptr && l->l_proc != nullptr ? l->l_proc->p_pid : 0;
	mutex_spin_exit(&log_lock);
	return 0;
}

int
logclose(dev_t, int, int, struct lwp *)
{
	mutex_spin_enter(&log_lock);
	// Owner and async mode are cleared with the claim, so the next opener does not inherit them.
	log_open = 0;
	log_pgid = 0;
	log_async = 0;
	mutex_spin_exit(&log_lock);
	return 0;
}

int
logread(dev_t, struct uio *uio, int flag)
{
	struct kern_msgbuf *mbp = msgbufp;
	int error = 0;

	mutex_spin_enter(&log_lock);
	// Equal indexes mean an empty ring. The test is repeated after each wakeup, because a
	// broadcast does not promise unread bytes.
	while (mbp->msg_bufr == mbp->msg_bufx) {
		if (flag & LOG_IO_NDELAY) {
			mutex_spin_exit(&log_lock);
			return EWOULDBLOCK;
		}
		error = cv_wait_sig(&log_cv, &log_lock);
		if (error) {
			mutex_spin_exit(&log_lock);
			return error;
		}
	}
	while (uio->uio_resid > 0) {
		int r = mbp->msg_bufr;
		// Takes one contiguous run per pass. With a ring of 100, read index 90 and write index 10,
		// l is -80 and becomes 10; the index then wraps to 0 and the next pass takes the other 10
		// bytes.
		long l = mbp->msg_bufx - r;
		if (l < 0)
			l = mbp->msg_bufs - r;
		if (l > uio->uio_resid)
			l = uio->uio_resid;
		if (l == 0)
			break;
		// uiomove may fault and sleep on a user address, which is not allowed with a spin mutex
		// held.
		mutex_spin_exit(&log_lock);
		error = uiomove(&mbp->msg_bufc[r], (size_t)l, uio);
		mutex_spin_enter(&log_lock);
		// Leaving before the index moves keeps this run unread for a later call.
		if (error)
			break;
		// A writer that overtook the copy moved the read index itself, to
		// the oldest byte it kept; advancing from there would skip bytes.
		if (mbp->msg_bufr != r)
			continue;
		mbp->msg_bufr = (int)(r + l);
		if (mbp->msg_bufr < 0 || mbp->msg_bufr >= mbp->msg_bufs)
			mbp->msg_bufr = 0;
	}
	mutex_spin_exit(&log_lock);
	return error;
}

int
logpoll(dev_t, int events, struct lwp *l)
{
	if (!(events & (POLLIN | POLLRDNORM)))
		return 0;
	// Testing and recording under one hold of the lock leaves no gap in which logwakeup could
	// notify before the poller is registered.
	mutex_spin_enter(&log_lock);
	int revents = 0;
	if (msgbufp->msg_bufr != msgbufp->msg_bufx)
		revents = events & (POLLIN | POLLRDNORM);
	else
		selrecord(l, &log_selp);
	mutex_spin_exit(&log_lock);
	return revents;
}

namespace {

void
filt_logrdetach(struct knote *kn)
{
	mutex_spin_enter(&log_lock);
	SLIST_REMOVE(&log_selp.sel_klist, kn, knote, kn_selnext);
	mutex_spin_exit(&log_lock);
}

int
filt_logread(struct knote *kn, long hint)
{
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_enter(&log_lock);
	const struct kern_msgbuf *mbp = msgbufp;
	bool ready = mbp->msg_bufr != mbp->msg_bufx;
	// Counts unread bytes across the wrap: size 100, read index 90 and write index 10 give 100 -
	// 90 + 10 = 20.
	kn->kn_data = mbp->msg_bufx >= mbp->msg_bufr ? mbp->msg_bufx - mbp->msg_bufr
	    : mbp->msg_bufs - mbp->msg_bufr + mbp->msg_bufx;
	if ((hint & NOTE_SUBMIT) == 0)
		mutex_spin_exit(&log_lock);
	return ready;
}

// The attach slot is null because logkqfilter links the knote itself.
constexpr struct filterops logread_filtops = {1, nullptr, filt_logrdetach, filt_logread};

} // namespace

int
logkqfilter(dev_t, struct knote *kn)
{
	if (kn->kn_filter != EVFILT_READ)
		return EINVAL;
	kn->kn_fop = &logread_filtops;
	mutex_spin_enter(&log_lock);
	SLIST_INSERT_HEAD(&log_selp.sel_klist, kn, kn_selnext);
	mutex_spin_exit(&log_lock);
	return 0;
}

int
logioctl(dev_t, u_long cmd, void *data, int, struct lwp *)
{
	switch (cmd) {
	case FIONREAD:
		mutex_spin_enter(&log_lock);
		*(int *)data = msgbuf_unread(msgbufp);
		mutex_spin_exit(&log_lock);
		return 0;
	// Accepted with nothing to store, since logread takes its non-blocking choice from the flag of
	// each call.
	case FIONBIO:
		return 0;
	case FIOASYNC:
		mutex_spin_enter(&log_lock);
		log_async = *(int *)data != 0;
		mutex_spin_exit(&log_lock);
		return 0;
	case TIOCSPGRP:
	case FIOSETOWN:
		// Negative values name a process group, as the owner commands do.
		mutex_spin_enter(&log_lock);
		// A TIOCSPGRP of 5 is stored as -5, and TIOCGPGRP negates it back to 5; the owner commands
		// pass the signed value unchanged.
		log_pgid = cmd == TIOCSPGRP ? -*(int *)data : *(int *)data;
		mutex_spin_exit(&log_lock);
		return 0;
	case TIOCGPGRP:
	case FIOGETOWN:
		mutex_spin_enter(&log_lock);
		*(int *)data = cmd == TIOCGPGRP ? -log_pgid : log_pgid;
		mutex_spin_exit(&log_lock);
		return 0;
	}
	return EPASSTHROUGH;
}

namespace {
int
log_nowrite(dev_t, struct uio *, int)
{
	return ENODEV;
}
} // namespace

const struct cdevsw log_cdevsw = {
	logopen, logclose, logread, log_nowrite, logioctl, nullptr, nullptr, logpoll,
	nullptr, logkqfilter, D_OTHER | D_MPSAFE,
};
DEVSW_RECORD(log, nullptr, &log_cdevsw);
