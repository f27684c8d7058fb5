// Socket buffers' waits and I/O locks, wake-ups, connection-state
// transitions, the listening queues with sonewconn, and the socket lock
// discipline (a lock object that may be exchanged while a thread sleeps).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/poll.h"
#include "sys/signal.h"
#include "sys/select.h"
#include "sys/filedesc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"

// Handles the locking, sleeping and state changes of sockets. Sockets can share one mutex through
// so_lock, and solockreset can swap it, so lockers and sleepers check the pointer again once they
// hold a mutex. State changes set so_state first and then wake sleepers on the buffers' sb_cv and
// the socket's so_cv. A connection made by sonewconn waits on its listener's so_q0 until
// soisconnected moves it to so_q, or goes to so_q at once.
kmutex_t *softnet_lock;

void
solock(struct socket *so)
{
	kmutex_t *lock = so->so_lock;
	mutex_enter(lock);
	// so_lock was read before the mutex was held. If it changed during the wait, the mutex just
	// taken no longer guards this socket.
	if (__predict_false(lock != so->so_lock))
		solockretry(so, lock);
}

void
sounlock(struct socket *so)
{
	mutex_exit(so->so_lock);
}

bool
solocked(const struct socket *so)
{
	return mutex_owned(so->so_lock);
}

bool
solocked2(const struct socket *so1, const struct socket *so2)
{
	return so1->so_lock == so2->so_lock && mutex_owned(so1->so_lock);
}

void
solockretry(struct socket *so, kmutex_t *lock)
{
	// Loops because the lock may be exchanged again while this thread waits for the newer one.
	while (lock != so->so_lock) {
		mutex_exit(lock);
		lock = so->so_lock;
		mutex_enter(lock);
	}
}

// The old mutex is still held on return, and sounlock would now act on the new one, so the caller
// must keep its own pointer to the old. The broadcasts let sleepers wake and move to the new lock
// in so_sleep.
void
solockreset(struct socket *so, kmutex_t *lock)
{
	KASSERT(solocked(so));
	so->so_lock = lock;
	cv_broadcast(&so->so_snd.sb_cv);
	cv_broadcast(&so->so_rcv.sb_cv);
	cv_broadcast(&so->so_cv);
}

// Returns with the socket locked in both cases: a socket without a lock gets a reference to
// softnet_lock and enters it, while one that has a lock must arrive locked.
void
sosetlock(struct socket *so)
{
	if (so->so_lock == nullptr) {
		mutex_obj_hold(softnet_lock);
		so->so_lock = softnet_lock;
		mutex_enter(softnet_lock);
	}
	KASSERT(solocked(so));
}

// Waits: the lock may change identity while the thread sleeps.
namespace {

int
so_sleep(struct socket *so, kcondvar_t *cv, bool intr, int timo)
{
	// Remembered because the wait gives back the mutex it was passed, even if so_lock has changed
	// meanwhile.
	kmutex_t *lock = so->so_lock;
	int error;
	if (intr)
		error = cv_timedwait_sig(cv, lock, timo);
	else
		error = cv_timedwait(cv, lock, timo);
	if (__predict_false(lock != so->so_lock))
		solockretry(so, lock);
	return error;
}

} // namespace

int
sbwait(struct sockbuf *sb)
{
	struct socket *so = sb->sb_so;
	KASSERT(solocked(so));
	// sowakeup clears this flag, so it is set anew before each sleep; without it a wake-up could
	// be skipped by sb_notify.
	sb->sb_flags |= SB_NOTIFY;
	return so_sleep(so, &sb->sb_cv, (sb->sb_flags & SB_NOINTR) == 0, sb->sb_timo);
}

// Keeps one thread's transfer on a buffer whole while the socket mutex is released for copying. A
// nonzero wf means do not wait; with zero, a failed sleep returns its error with the lock not
// taken.
int
sblock(struct sockbuf *sb, int wf)
{
	struct socket *so = sb->sb_so;
	KASSERT(solocked(so));
	while (sb->sb_flags & SB_LOCK) {
		if (wf)
			return EWOULDBLOCK;
		int error = so_sleep(so, &so->so_cv, (sb->sb_flags & SB_NOINTR) == 0, 0);
		if (error)
			return error;
	}
	sb->sb_flags |= SB_LOCK;
	return 0;
}

void
sbunlock(struct sockbuf *sb)
{
	struct socket *so = sb->sb_so;
	KASSERT(solocked(so));
	sb->sb_flags &= ~SB_LOCK;
	// so_cv is shared by both buffers and by state waits, so everyone is woken and each waiter
	// tests its own condition again.
	cv_broadcast(&so->so_cv);
}

int
sowait(struct socket *so, bool catchsig, int timo)
{
	KASSERT(solocked(so));
	return so_sleep(so, &so->so_cv, catchsig, timo);
}

// The code is 1 for input and 2 for output; it selects the poll events and is also passed on with
// SIGIO.
void
sowakeup(struct socket *so, struct sockbuf *sb, int code)
{
	KASSERT(solocked(so));
	int band = code == 1 ? (POLLIN | POLLRDNORM) : POLLOUT;
	sb->sb_flags &= ~SB_NOTIFY;
	selnotify(&sb->sb_sel, band, NOTE_SUBMIT);
	cv_broadcast(&sb->sb_cv);
	if (sb->sb_flags & SB_ASYNC)
		fownsignal(so->so_pgid, SIGIO, code, band, so);
	if ((sb->sb_flags & SB_UPCALL) && so->so_upcall != nullptr)
		(*so->so_upcall)(so, so->so_upcallarg, band, M_DONTWAIT);
}

void
sorwakeup(struct socket *so)
{
	if (sb_notify(&so->so_rcv))
		sowakeup(so, &so->so_rcv, 1);
}

void
sowwakeup(struct socket *so)
{
	if (sb_notify(&so->so_snd))
		sowakeup(so, &so->so_snd, 2);
}

void
sohasoutofband(struct socket *so)
{
	fownsignal(so->so_pgid, SIGURG, 5, POLLPRI | POLLRDBAND, so);
	selnotify(&so->so_rcv.sb_sel, POLLPRI | POLLRDBAND, NOTE_SUBMIT);
}

void
soisconnecting(struct socket *so)
{
	so->so_state &= ~(SS_ISCONNECTED | SS_ISCONNECTING | SS_ISDISCONNECTING);
	so->so_state |= SS_ISCONNECTING;
}

void
soisconnected(struct socket *so)
{
	KASSERT(solocked(so));
	struct socket *head = so->so_head;
	so->so_state &= ~(SS_ISCONNECTING | SS_ISDISCONNECTING | SS_ISCONFIRMING);
	so->so_state |= SS_ISCONNECTED;
	// While the socket is on so_q0, the thread to wake is the one waiting on the listener, not on
	// the new socket.
	if (head != nullptr && so->so_onq == &head->so_q0) {
		if ((so->so_options & SO_ACCEPTFILTER) != 0 && head->so_accf != nullptr) {
			// The filter decides when the connection is ready; it calls
			// soisconnected again then.
			so->so_upcall = head->so_accf->so_accept_filter->accf_callback;
			so->so_upcallarg = head->so_accf->so_accept_filter_arg;
			so->so_rcv.sb_flags |= SB_UPCALL;
			// Cleared before the callback runs, so that the filter's own call to soisconnected
			// takes the queue move below instead of coming back here.
			so->so_options &= ~SO_ACCEPTFILTER;
			(*so->so_upcall)(so, so->so_upcallarg, POLLIN | POLLRDNORM, M_DONTWAIT);
			return;
		}
		soqremque(so, 0);
		soqinsque(head, so, 1);
		sorwakeup(head);
		cv_broadcast(&head->so_cv);
	} else {
		cv_broadcast(&so->so_cv);
		sorwakeup(so);
		sowwakeup(so);
	}
}

void
soisdisconnecting(struct socket *so)
{
	so->so_state &= ~SS_ISCONNECTING;
	so->so_state |= SS_ISDISCONNECTING | SS_CANTRCVMORE | SS_CANTSENDMORE;
	cv_broadcast(&so->so_cv);
	sowwakeup(so);
	sorwakeup(so);
}

void
soisdisconnected(struct socket *so)
{
	so->so_state &= ~(SS_ISCONNECTING | SS_ISCONNECTED | SS_ISDISCONNECTING);
	// The bits go in before the wake-ups because woken threads read so_state to decide whether to
	// give up.
	so->so_state |= SS_CANTRCVMORE | SS_CANTSENDMORE | SS_ISDISCONNECTED;
	cv_broadcast(&so->so_cv);
	sowwakeup(so);
	sorwakeup(so);
}

void
socantsendmore(struct socket *so)
{
	so->so_state |= SS_CANTSENDMORE;
	sowwakeup(so);
}

void
socantrcvmore(struct socket *so)
{
	so->so_state |= SS_CANTRCVMORE;
	sorwakeup(so);
}

// A q of 0 selects so_q0, for connections not yet complete, and any other value selects so_q.
void
soqinsque(struct socket *head, struct socket *so, int q)
{
	KASSERT(so->so_onq == nullptr);
	so->so_head = head;
	if (q == 0) {
		head->so_q0len++;
		so->so_onq = &head->so_q0;
	} else {
		head->so_qlen++;
		so->so_onq = &head->so_q;
	}
	TAILQ_INSERT_TAIL(so->so_onq, so, so_qe);
}

// Returns 0 and changes nothing when the socket is not on the queue asked for.
int
soqremque(struct socket *so, int q)
{
	struct socket *head = so->so_head;
	if (head == nullptr)
		return 0;
	if (q == 0) {
		if (so->so_onq != &head->so_q0)
			return 0;
		head->so_q0len--;
	} else {
		if (so->so_onq != &head->so_q)
			return 0;
		head->so_qlen--;
	}
	TAILQ_REMOVE(so->so_onq, so, so_qe);
	so->so_onq = nullptr;
	so->so_head = nullptr;
	return 1;
}

struct socket *
sonewconn(struct socket *head, int connstatus)
{
	KASSERT(solocked(head));
	// Both queues count together. With so_qlimit at 5 the bound is 7, so a connection is still
	// taken with 7 waiting and refused with 8.
	if (head->so_q0len + head->so_qlen > 3 * head->so_qlimit / 2)
		return nullptr;
	struct socket *so = soget(false);
	if (so == nullptr)
		return nullptr;
	mutex_obj_hold(head->so_lock);
	so->so_lock = head->so_lock;
	so->so_type = head->so_type;
	so->so_options = head->so_options & ~SO_ACCEPTCONN;
	so->so_linger = head->so_linger;
	so->so_state = head->so_state | SS_NOFDREF;
	so->so_proto = head->so_proto;
	so->so_timeo = head->so_timeo;
	so->so_pgid = head->so_pgid;
	so->so_send = head->so_send;
	so->so_receive = head->so_receive;
	so->so_uidinfo = head->so_uidinfo;
	so->so_cpid = head->so_cpid;
	if (soreserve(so, head->so_snd.sb_hiwat, head->so_rcv.sb_hiwat)) {
		soput(so);
		return nullptr;
	}
	so->so_snd.sb_lowat = head->so_snd.sb_lowat;
	so->so_rcv.sb_lowat = head->so_rcv.sb_lowat;
	so->so_snd.sb_timo = head->so_snd.sb_timo;
	so->so_rcv.sb_timo = head->so_rcv.sb_timo;
	so->so_rcv.sb_flags |= head->so_rcv.sb_flags & (SB_AUTOSIZE | SB_ASYNC);
	so->so_snd.sb_flags |= head->so_snd.sb_flags & (SB_AUTOSIZE | SB_ASYNC);
	// soisconnected runs the accept filter only for sockets on so_q0, so a filtered connection
	// starts there even if it is already complete.
	if (head->so_options & SO_ACCEPTFILTER)
		connstatus = 0;
	// Queued before the attach request, so the protocol finds so_head set; the error path has to
	// take it off again.
	soqinsque(head, so, connstatus != 0);
	int error = (*so->so_proto->pr_usrreq)(so, USRREQ_ATTACH, nullptr, nullptr, nullptr,
	    nullptr);
	if (error) {
		(void)soqremque(so, connstatus != 0);
		if (so->so_accf != nullptr)
			(void)accept_filt_clear(so);
		sbrelease(&so->so_snd, so);
		sbrelease(&so->so_rcv, so);
		soput(so);
		return nullptr;
	}
	if (connstatus) {
		sorwakeup(head);
		cv_broadcast(&head->so_cv);
		so->so_state |= (short)connstatus;
	}
	return so;
}
