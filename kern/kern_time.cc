// The clocks as processes see them: reading and setting them, sleeping,
// and the per-process timers of both interfaces with their expiry and the
// delivery of their signals.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/callout.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "machine/intr.h"
#include "sys/signalvar.h"
#include "sys/savar.h"

// Activation timers, where the image has activations (an option).
#pragma weak sa_upcall

void	resettodr(void);

// Guards the delta lists, the queue of expired timers and the pts_timers, pts_posix and pts_fired
// fields of each process. It is a spin lock, so code that may sleep, such as a PR_WAITOK
// allocation, has to run before it is taken or after it is dropped.
kmutex_t timer_lock;
struct timespec boottime;
// Hook through which timer_intr hands over a signal, called with proc_lock held and timer_lock
// dropped. While it is null the signal is dropped, though the overrun counts are still rolled
// over.
void (*ptimer_post)(struct proc *, const struct ptimer_info *);

namespace {

enum : int { SIGALRM_NO = 14, SIGVTALRM_NO = 26, SIGPROF_NO = 27 };

struct pool ptimer_pool;
struct pool ptimers_pool;
// Expired timers waiting for timer_intr, linked through pt_chain. pt_queued is 1 exactly while a
// timer is linked here.
TAILQ_HEAD(, ptimer) timer_queue = TAILQ_HEAD_INITIALIZER(timer_queue);
void *timer_sih;

void	realtimerexpire(void *);

// Decides which half of pt_data is in use: virtual and profiling timers sit in a per-process delta
// list (pt_nonreal), the others own a callout (pt_ch). Code must test this before touching either
// half.
inline bool
clock_is_list(int type)
{
	return type == CLOCK_VIRTUAL || type == CLOCK_PROF;
}

inline struct ptlist *
timer_list(struct ptimers *pts, int type)
{
	return type == CLOCK_VIRTUAL ? &pts->pts_virtual : &pts->pts_prof;
}

inline int64_t
ts2ns(const struct timespec *ts)
{
	return ts->tv_sec * 1000000000ll + ts->tv_nsec;
}

inline struct timespec
ns2ts(int64_t ns)
{
	struct timespec ts = {ns / 1000000000ll, (int32_t)(ns % 1000000000ll), 0};
	// Division truncates toward zero, so a negative count leaves a negative remainder: -1 ns gives
	// {0, -1}, which is turned into {-1, 999999999}.
	if (ts.tv_nsec < 0) {
		ts.tv_sec--;
		ts.tv_nsec += 1000000000;
	}
	return ts;
}

// Seconds a nanosecond count may hold with room for sums of three.
constexpr time_t NS_SAFE_SEC = (time_t)1 << 32;

// a + b for valid non-negative times; a sum past the range stays at the
// latest time there is (a timeout that never comes).
inline void
timespecadd_sat(const struct timespec *a, const struct timespec *b, struct timespec *r)
{
	// The extra 1 leaves room for the carry out of the nanoseconds. With b non-negative the
	// subtraction itself cannot overflow.
	if (a->tv_sec > INT64_MAX - 1 - b->tv_sec) {
		*r = timespec{INT64_MAX, 999999999, 0};
		return;
	}
	timespecadd(a, b, r);
}

// Takes an active list timer out of its list, handing its delta on to its
// successor. timer_lock held.
void
timer_unlink(struct ptimer *pt)
{
	if (!pt->pt_data.pt_nonreal.pt_active)
		return;
	// Each it_value in a list counts from the expiry of the entry before it. Removing the middle
	// of 5, 2, 1 must therefore leave 5, 3, or the last timer would expire 2 too early.
	struct ptimer *next = LIST_NEXT(pt, pt_data.pt_nonreal.pt_list);
	if (next != nullptr)
		timespecadd(&next->pt_time.it_value, &pt->pt_time.it_value,
		    &next->pt_time.it_value);
	LIST_REMOVE(pt, pt_data.pt_nonreal.pt_list);
	pt->pt_data.pt_nonreal.pt_active = 0;
}

// timer_lock held.
void
itimerfire(struct ptimer *pt)
{
	// A second insertion would corrupt the queue, so a timer still waiting for timer_intr is left
	// where it is.
	if (pt->pt_queued)
		return;
	// SIGEV_SA needs a process with activations and a kernel that has sa_upcall, whose weak symbol
	// is null otherwise. Timers that notify nobody still expire and reload, but never reach the
	// queue.
	if (pt->pt_ev.sigev_notify == SIGEV_SA) {
		if (pt->pt_proc->p_sa == nullptr || sa_upcall == nullptr)
			return;
	} else if (pt->pt_ev.sigev_notify != SIGEV_SIGNAL) {
		return;
	}
	TAILQ_INSERT_TAIL(&timer_queue, pt, pt_chain);
	pt->pt_queued = 1;
	softint_schedule(timer_sih);
}

// timer_lock held; 0 when the timer expired.
int
itimerdecr(struct ptimer *pt, int nsec)
{
	// The timer must be the head of its list, since only the head's value counts down from now.
	// nsec goes straight into tv_nsec and so must stay below one second.
	struct timespec *v = &pt->pt_time.it_value;
	const struct timespec step = {0, nsec, 0};
	struct timespec left;
	timespecsub(v, &step, &left);
	// Reaching exactly zero counts as expired, because a zero it_value means a disarmed timer.
	if (left.tv_sec >= 0 && timespecisset(&left)) {
		*v = left;
		return 1;
	}
	if (!timespecisset(&pt->pt_time.it_interval)) {
		*v = timespec{0, 0, 0};
		LIST_REMOVE(pt, pt_data.pt_nonreal.pt_list);
		pt->pt_data.pt_nonreal.pt_active = 0;
		return 0;
	}
	// Reloaded less the overshoot (under one step), and filed again by
	// its new value.
	const struct timespec zero = {0, 0, 0};
	// With 3 ms left and a 10 ms step, left is -7 ms and over is 7 ms. A 20 ms interval then
	// reloads to 13 ms, which keeps the average period at 20 ms.
	struct timespec over, nv;
	timespecsub(&zero, &left, &over);
	timespecsub(&pt->pt_time.it_interval, &over, &nv);
	// An interval no longer than the overshoot would give zero or less, and zero would disarm the
	// timer. One nanosecond makes it expire on the next step instead.
	if (nv.tv_sec < 0 || !timespecisset(&nv))
		nv = timespec{0, 1, 0};
	*v = timespec{0, 0, 0};	// the expired head hands nothing on
	timer_unlink(pt);
	*v = nv;
	timer_settime(pt);
	return 0;
}

// Entered with timer_lock held and returns with it released, so a caller that goes on must take it
// again. A list timer must already be out of its delta list, as nothing here unlinks it.
void
itimerfree(struct ptimers *pts, int index)
{
	// The slot is emptied first because callout_halt may give up timer_lock while it waits for a
	// running realtimerexpire, and no lookup may find the timer in that gap.
	struct ptimer *pt = pts->pts_timers[index];
	pts->pts_timers[index] = nullptr;
	pts->pts_posix &= ~(1u << index);
	if (!clock_is_list(pt->pt_type))
		callout_halt(&pt->pt_data.pt_ch, &timer_lock);
	// Tested only after the callout has stopped, since a handler that was still running may have
	// put the timer on the queue.
	if (pt->pt_queued) {
		TAILQ_REMOVE(&timer_queue, pt, pt_chain);
		pt->pt_queued = 0;
	}
	mutex_spin_exit(&timer_lock);
	if (!clock_is_list(pt->pt_type))
		callout_destroy(&pt->pt_data.pt_ch);
	pool_put(&ptimer_pool, pt);
}

// Sends every VP's LWP through the return to user mode, where the fired
// timers become upcalls; the first idle one is woken. proc_lock held.
void
timer_sa_kick(struct proc *p)
{
	mutex_enter(&p->p_lock);
	struct sadata *sa = p->p_sa;
	if (sa == nullptr) {
		mutex_exit(&p->p_lock);
		return;
	}
	mutex_enter(&sa->sa_mutex);
	struct sadata_vp *vp;
	// Stops at the first idle LWP it wakes, leaving later VPs unflagged. One LWP suffices to
	// collect the events, as timerupcall goes on until no fired bit is left or an upcall fails.
	SLIST_FOREACH(vp, &sa->sa_vps, savp_next) {
		struct lwp *t = vp->savp_lwp;
		if (t == nullptr)
			continue;
		lwp_lock(t);
		t->l_flag |= LW_SA_UPCALL;
		if ((t->l_flag & LW_SA_IDLE) != 0 && t->l_stat == LSSLEEP) {
			t->l_flag &= ~LW_SA_IDLE;
			// Passing true makes lwp_unsleep release the LWP lock, which is why this path leaves
			// the loop without lwp_unlock.
			lwp_unsleep(t, true);
			break;
		}
		lwp_unlock(t);
	}
	mutex_exit(&sa->sa_mutex);
	mutex_exit(&p->p_lock);
}

// Soft interrupt that empties timer_queue. proc_lock is taken before the spin lock and held
// throughout, while timer_lock is dropped around each delivery. The head is therefore read afresh
// on every turn, and a timer is not touched again once the lock has been let go.
void
timer_intr(void *)
{
	mutex_enter(proc_lock);
	mutex_spin_enter(&timer_lock);
	struct ptimer *pt;
	while ((pt = TAILQ_FIRST(&timer_queue)) != nullptr) {
		TAILQ_REMOVE(&timer_queue, pt, pt_chain);
		pt->pt_queued = 0;
		struct proc *p = pt->pt_proc;
		// timers_free clears p_timers before it frees the timers, so a null here means they are
		// being torn down and nothing should be delivered.
		if (p->p_timers == nullptr)
			continue;
		if (pt->pt_ev.sigev_notify == SIGEV_SA) {
			const int bit = 1 << pt->pt_entry;
			struct ptimers *pts = p->p_timers;
			// p_timerpend says that a kick is already under way. The first event starts pts_fired
			// afresh and kicks the process; later timers only add their bit, and timerupcall picks
			// them up in the same pass.
			if (p->p_timerpend == 0) {
				pt->pt_poverruns = pt->pt_overruns;
				pt->pt_overruns = 0;
				pts->pts_fired = bit;
				p->p_timerpend = 1;
				mutex_spin_exit(&timer_lock);
				timer_sa_kick(p);
				mutex_spin_enter(&timer_lock);
			} else if ((pts->pts_fired & bit) == 0) {
				pt->pt_poverruns = pt->pt_overruns;
				pt->pt_overruns = 0;
				pts->pts_fired |= bit;
			} else {
				// The previous expiry has not been turned into an upcall yet, so this one is only
				// counted.
				pt->pt_overruns++;
			}
			continue;
		}
		if (pt->pt_ev.sigev_notify != SIGEV_SIGNAL)
			continue;
		// Copied while the lock is held, because the timer may be deleted once it is dropped for
		// the call.
		struct ptimer_info info = pt->pt_info;
		info.pi_code = SI_TIMER;
		info.pi_value = pt->pt_ev.sigev_value;
		// pt_overruns collects misses for the next delivery, and pt_poverruns keeps the total
		// belonging to this one, which dotimer_getoverrun reports.
		pt->pt_poverruns = pt->pt_overruns;
		pt->pt_overruns = 0;
		mutex_spin_exit(&timer_lock);
		if (ptimer_post != nullptr)
			ptimer_post(p, &info);
		mutex_spin_enter(&timer_lock);
	}
	mutex_spin_exit(&timer_lock);
	mutex_exit(proc_lock);
}

// Callout handler of the real-time and monotonic timers, whose it_value is an absolute time on
// their own clock. It queues the event, then works out the next expiry and schedules the callout
// again.
void
realtimerexpire(void *arg)
{
	struct ptimer *pt = (struct ptimer *)arg;

	mutex_spin_enter(&timer_lock);
	itimerfire(pt);
	if (!timespecisset(&pt->pt_time.it_interval)) {
		// Zero marks the one-shot timer as disarmed for timer_gettime and dogetitimer.
		pt->pt_time.it_value = timespec{0, 0, 0};
		mutex_spin_exit(&timer_lock);
		return;
	}
	struct timespec now;
	if (pt->pt_type == CLOCK_MONOTONIC)
		getnanouptime(&now);
	else
		getnanotime(&now);
	// The expiry can lie ahead of the clock, for instance after the wall clock was set back.
	const bool backwards = timespeccmp(&pt->pt_time.it_value, &now) > 0;
	struct timespec next;
	// Adding to the planned expiry and not to the current time avoids drift: due at 10 s with a 2
	// s interval and handled at 10.01 s, the timer is next due at 12 s.
	timespecadd_sat(&pt->pt_time.it_value, &pt->pt_time.it_interval, &next);
	if (!backwards && timespeccmp(&next, &now) > 0) {
		pt->pt_time.it_value = next;
	} else if (now.tv_sec >= NS_SAFE_SEC || pt->pt_time.it_value.tv_sec >= NS_SAFE_SEC ||
	    pt->pt_time.it_interval.tv_sec >= NS_SAFE_SEC) {
		// Beyond nanosecond arithmetic: a time that far lies past any
		// clock step, so the timer keeps its setting.
		if (!backwards)
			pt->pt_time.it_value = next;
	} else {
		// Each time is below 2^32 seconds here, about 4.29e18 ns, and so fits an int64_t, which
		// ends near 9.22e18.
		const int64_t n = ts2ns(&now), v = ts2ns(&pt->pt_time.it_value);
		const int64_t iv = ts2ns(&pt->pt_time.it_interval);
		int64_t nx = n + ((n - v + iv - 1) % iv);
		// With the clock behind the expiry, n - v is negative and the remainder may be too. Now 10
		// s, expiry 15 s and interval 2 s give a remainder of -1.000000001 s, and adding the
		// interval puts the next expiry just under 11 s. Otherwise whole missed intervals are
		// counted: 5 s late at 2 s adds 2.
		if (backwards)
			nx += iv;
		else
			pt->pt_overruns += (int)((n - v) / iv);
		pt->pt_time.it_value = ns2ts(nx);
	}
	callout_schedule(&pt->pt_data.pt_ch, pt->pt_type == CLOCK_MONOTONIC ?
	    tshztoup(&pt->pt_time.it_value) : tshzto(&pt->pt_time.it_value));
	mutex_spin_exit(&timer_lock);
}

// May sleep in pool_get, so it must be called without timer_lock. The timer stays private until
// the caller stores it in pts_timers.
struct ptimer *
ptimer_new(struct proc *p, int type, int entry)
{
	struct ptimer *pt = (struct ptimer *)pool_get(&ptimer_pool, PR_WAITOK);
	*pt = ptimer{};
	pt->pt_type = type;
	pt->pt_entry = entry;
	pt->pt_proc = p;
	if (!clock_is_list(type))
		callout_init(&pt->pt_data.pt_ch, CALLOUT_MPSAFE);
	return pt;
}

// A POSIX timer by id, timer_lock held; only ids timer_create made.
struct ptimer *
ptimer_lookup(struct proc *p, int id)
{
	// Ids below TIMER_MIN are the slots of the interval timers and are refused, so the POSIX calls
	// cannot reach them. The pts_posix bit is set by timer_create1 and cleared by itimerfree.
	struct ptimers *pts = p->p_timers;
	if (pts == nullptr || id < TIMER_MIN || id >= TIMER_MAX ||
	    (pts->pts_posix & (1u << id)) == 0)
		return nullptr;
	return pts->pts_timers[id];
}

} // namespace

void
time_init(void)
{
	pool_init(&ptimer_pool, sizeof(struct ptimer), 0, 0, 0, "ptimerpl", nullptr, IPL_NONE);
	pool_init(&ptimers_pool, sizeof(struct ptimers), 0, 0, 0, "ptimerspl", nullptr, IPL_NONE);
}
INIT_STEP(time_init);

void
time_init2(void)
{
	TAILQ_INIT(&timer_queue);
	// IPL_SCHED keeps the clock code that calls timer_tick and the callout handler from
	// interrupting a holder on the same CPU, which would deadlock.
	mutex_init(&timer_lock, MUTEX_SPIN, IPL_SCHED);
	timer_sih = softint_establish(SOFTINT_CLOCK | SOFTINT_MPSAFE, timer_intr, nullptr);
}
INIT_STEP(time_init2);

// True when the new time lies past a fixed ceiling or when delta is negative, that is, when the
// clock would be set back.
bool
time_wraps(struct timespec *ts, struct timespec *delta)
{
	return ts->tv_sec > 0x7FFFFFFFFE1ECC7Fll || delta->tv_sec < 0 || delta->tv_nsec < 0;
}

// Steps the wall clock. The change is measured first so that the authorization can weigh both the
// new time and the size of the step; SETTIME_NOCHECK skips that question.
int
settime1(struct proc *p, const struct timespec *ts, int check)
{
	// The clock holds no time before 1970, nor a nanosecond count
	// outside one second.
	if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000)
		return EINVAL;
	const int s = splclock();
	struct timespec now, delta;
	nanotime(&now);
	timespecsub(ts, &now, &delta);
	if (check != SETTIME_NOCHECK && kauth_authorize_system(p != nullptr ? p->p_cred : nullptr,
	    KAUTH_SYSTEM_TIME, KAUTH_REQ_SYSTEM_TIME_SYSTEM, (void *)ts, &delta,
	    (void *)(uintptr_t)(check == SETTIME_CHECK_DEVICE)) != 0) {
		splx(s);
		return EPERM;
	}
	tc_setclock(ts);
	// Moving boottime by the same step keeps boottime plus uptime equal to the wall clock: setting
	// the clock 60 s ahead also makes the boot 60 s later.
	timespecadd(&boottime, &delta, &boottime);
	resettodr();
	splx(s);
	return 0;
}

int
settime(struct proc *p, struct timespec *ts)
{
	return settime1(p, ts, SETTIME_CHECK);
}

int
clock_gettime1(int id, struct timespec *ts)
{
	switch (id) {
	case CLOCK_REALTIME:
		nanotime(ts);
		return 0;
	case CLOCK_MONOTONIC:
		nanouptime(ts);
		return 0;
	default:
		return EINVAL;
	}
}

int
clock_settime1(struct proc *p, int id, const struct timespec *ts, int check)
{
	if (id != CLOCK_REALTIME)
		return EINVAL;
	return settime1(p, ts, check);
}

int
clock_getres1(int id, struct timespec *ts)
{
	if (id != CLOCK_REALTIME && id != CLOCK_MONOTONIC)
		return EINVAL;
	// The resolution is one counter period in whole nanoseconds: 1193182 Hz gives 838. Above 1 GHz
	// the division would yield 0, so 1 is reported.
	const uint64_t f = tc_getfrequency();
	*ts = timespec{0, f > 1000000000 ? 1 : (int32_t)(1000000000 / f), 0};
	return 0;
}

int
nanosleep1(struct lwp *l, struct timespec *rqt, struct timespec *rmt)
{
	int error = itimespecfix(rqt);
	if (error != 0)
		return error;
	int timo = tstohz(rqt);
	// A timeout of 0 means no timeout to kpause, so the shortest sleep is one tick.
	if (timo == 0)
		timo = 1;
	struct timespec start, now, slept;
	// Measured on uptime, so setting the wall clock neither stretches nor cuts the sleep.
	getnanouptime(&start);
	for (;;) {
		error = kpause("nanoslp", true, timo, nullptr);
		// Without rmt an interrupted sleep needs no remainder. EWOULDBLOCK only says that the
		// ticks ran out; the elapsed time is then checked and any rest slept in another round.
		if (rmt == nullptr && error != EWOULDBLOCK)
			break;
		getnanouptime(&now);
		timespecsub(&now, &start, &slept);
		struct timespec left;
		timespecsub(rqt, &slept, &left);
		if (left.tv_sec < 0)
			left = timespec{0, 0, 0};
		if (rmt != nullptr)
			*rmt = left;
		if (error != EWOULDBLOCK)
			break;
		timo = tstohz(&left);
		if (timo <= 0 || !timespecisset(&left))
			break;
	}
	// A restarted call would sleep the full time again, so the interruption is reported as EINTR.
	if (error == ERESTART)
		error = EINTR;
	if (error == EWOULDBLOCK)
		error = 0;
	return error;
}

int
settimeofday1(const struct timeval *utv, bool userspace, const void *utzp,
    struct lwp *l, int check)
{
	// The time zone is only logged and otherwise ignored; a call that passes nothing else succeeds
	// without changing anything.
	if (utzp != nullptr)
		log(LOG_WARNING, "pid %d attempted to set the (obsolete) kernel time zone\n",
		    l->l_proc->p_pid);
	if (utv == nullptr)
		return 0;
	struct timeval atv;
	if (userspace) {
		int error = copyin(utv, &atv, sizeof(atv));
		if (error != 0)
			return error;
	} else {
		atv = *utv;
	}
	if (atv.tv_usec < 0 || atv.tv_usec >= 1000000)
		return EINVAL;
	struct timespec ts;
	TIMEVAL_TO_TIMESPEC(&atv, &ts);
	return settime1(l->l_proc, &ts, check);
}

int
adjtime1(const struct timeval *delta, struct timeval *olddelta, struct proc *)
{
	mutex_spin_enter(&timecounter_lock);
	// The old value is read before the new one replaces it, under one hold of the lock. A null
	// delta makes this a pure query.
	if (olddelta != nullptr) {
		olddelta->tv_sec = time_adjtime / 1000000;
		olddelta->tv_usec = (suseconds_t)(time_adjtime % 1000000);
		olddelta->__tv_pad = 0;
		// time_adjtime is in microseconds and may be negative: -1500000 splits into -1 and
		// -500000, which becomes -2 s and 500000 us.
		if (olddelta->tv_usec < 0) {
			olddelta->tv_usec += 1000000;
			olddelta->tv_sec--;
		}
	}
	if (delta != nullptr) {
		// A delta past the counter's range slews for as long as it can.
		constexpr int64_t lim = INT64_MAX / 1000000 - 1;
		time_adjtime = delta->tv_sec > lim ? INT64_MAX : delta->tv_sec < -lim ? -INT64_MAX :
		    delta->tv_sec * 1000000 + delta->tv_usec;
	}
	mutex_spin_exit(&timecounter_lock);
	return 0;
}

struct ptimers *
timers_alloc(struct proc *p)
{
	// Allocated before the lock because pool_get may sleep. Another LWP may install its own set
	// meanwhile, so p_timers is checked again under the lock and the loser's copy goes back to the
	// pool.
	struct ptimers *pts = (struct ptimers *)pool_get(&ptimers_pool, PR_WAITOK);
	*pts = ptimers{};
	LIST_INIT(&pts->pts_virtual);
	LIST_INIT(&pts->pts_prof);
	mutex_spin_enter(&timer_lock);
	if (p->p_timers == nullptr) {
		p->p_timers = pts;
		mutex_spin_exit(&timer_lock);
		return pts;
	}
	mutex_spin_exit(&timer_lock);
	pool_put(&ptimers_pool, pts);
	return p->p_timers;
}

// Builds the timer unpublished, since both the allocation and fetch may sleep, then claims the
// lowest free slot from TIMER_MIN under timer_lock. Each failure path has to destroy the callout,
// if there is one, and return the timer to the pool.
int
timer_create1(int *tid, int id, struct sigevent *evp,
    int (*fetch)(const void *, void *, size_t), struct lwp *l)
{
	struct proc *p = l->l_proc;
	if (id < CLOCK_REALTIME || id > CLOCK_MONOTONIC)
		return EINVAL;
	struct ptimers *pts = p->p_timers != nullptr ? p->p_timers : timers_alloc(p);
	struct ptimer *pt = ptimer_new(p, id, 0);

	if (evp != nullptr) {
		int error = fetch(evp, &pt->pt_ev, sizeof(pt->pt_ev));
		if (error == 0 && (pt->pt_ev.sigev_notify < SIGEV_NONE ||
		    pt->pt_ev.sigev_notify > SIGEV_SA ||
		    (pt->pt_ev.sigev_notify == SIGEV_SIGNAL &&
		    (pt->pt_ev.sigev_signo <= 0 || pt->pt_ev.sigev_signo >= 64))))
			error = EINVAL;
		if (error != 0) {
			if (!clock_is_list(id))
				callout_destroy(&pt->pt_data.pt_ch);
			pool_put(&ptimer_pool, pt);
			return error;
		}
	}

	mutex_spin_enter(&timer_lock);
	int i;
	for (i = TIMER_MIN; i < TIMER_MAX; i++)
		if (pts->pts_timers[i] == nullptr)
			break;
	if (i == TIMER_MAX) {
		mutex_spin_exit(&timer_lock);
		if (!clock_is_list(id))
			callout_destroy(&pt->pt_data.pt_ch);
		pool_put(&ptimer_pool, pt);
		return EAGAIN;
	}
	// The default event carries the timer's id as its value, so it can be filled in only once the
	// slot is known.
	if (evp == nullptr) {
		pt->pt_ev.sigev_notify = SIGEV_SIGNAL;
		pt->pt_ev.sigev_signo = id == CLOCK_VIRTUAL ? SIGVTALRM_NO :
		    id == CLOCK_PROF ? SIGPROF_NO : SIGALRM_NO;
		pt->pt_ev.sigev_value.sival_int = i;
	}
	pt->pt_info.pi_signo = pt->pt_ev.sigev_signo;
	pt->pt_info.pi_pid = p->p_pid;
	pt->pt_info.pi_uid = kauth_cred_getuid(l->l_cred != nullptr ? l->l_cred : p->p_cred);
	pt->pt_info.pi_value = pt->pt_ev.sigev_value;
	pt->pt_entry = i;
	pts->pts_timers[i] = pt;
	pts->pts_posix |= 1u << i;
	mutex_spin_exit(&timer_lock);
	*tid = i;
	return 0;
}

int
timer_delete1(int id, struct proc *p)
{
	mutex_spin_enter(&timer_lock);
	struct ptimer *pt = ptimer_lookup(p, id);
	if (pt == nullptr) {
		mutex_spin_exit(&timer_lock);
		return EINVAL;
	}
	// Must come first, as itimerfree does not look after the delta list. itimerfree also releases
	// timer_lock, hence no unlock afterwards.
	if (clock_is_list(pt->pt_type))
		timer_unlink(pt);
	itimerfree(p->p_timers, id);
	return 0;
}

// timer_lock held.
void
timer_settime(struct ptimer *pt)
{
	// For callout timers it_value must be absolute, or zero to leave the timer stopped.
	if (!clock_is_list(pt->pt_type)) {
		callout_halt(&pt->pt_data.pt_ch, &timer_lock);
		if (timespecisset(&pt->pt_time.it_value))
			callout_reset(&pt->pt_data.pt_ch, pt->pt_type == CLOCK_MONOTONIC ?
			    tshztoup(&pt->pt_time.it_value) : tshzto(&pt->pt_time.it_value),
			    realtimerexpire, pt);
		return;
	}
	struct ptlist *list = timer_list(pt->pt_proc->p_timers, pt->pt_type);
	timer_unlink(pt);
	if (!timespecisset(&pt->pt_time.it_value))
		return;
	struct ptimer *prev = nullptr, *cur;
	// Walks the list, taking off each delta passed. Inserting 7 into 5, 3 leaves 2 after the first
	// entry, and the follower shrinks from 3 to 1, giving 5, 2, 1.
	for (cur = LIST_FIRST(list); cur != nullptr;
	    cur = LIST_NEXT(cur, pt_data.pt_nonreal.pt_list)) {
		if (timespeccmp(&pt->pt_time.it_value, &cur->pt_time.it_value) <= 0)
			break;
		timespecsub(&pt->pt_time.it_value, &cur->pt_time.it_value, &pt->pt_time.it_value);
		prev = cur;
	}
	if (prev == nullptr)
		LIST_INSERT_HEAD(list, pt, pt_data.pt_nonreal.pt_list);
	else
		LIST_INSERT_AFTER(prev, pt, pt_data.pt_nonreal.pt_list);
	if (cur != nullptr)
		timespecsub(&cur->pt_time.it_value, &pt->pt_time.it_value, &cur->pt_time.it_value);
	pt->pt_data.pt_nonreal.pt_active = 1;
}

// timer_lock held.
void
timer_gettime(struct ptimer *pt, struct itimerspec *aits)
{
	*aits = pt->pt_time;
	if (!clock_is_list(pt->pt_type)) {
		if (timespecisset(&aits->it_value)) {
			struct timespec now;
			if (pt->pt_type == CLOCK_MONOTONIC)
				getnanouptime(&now);
			else
				getnanotime(&now);
			if (timespeccmp(&aits->it_value, &now) <= 0)
				aits->it_value = timespec{0, 0, 0};
			else
				timespecsub(&aits->it_value, &now, &aits->it_value);
		}
		return;
	}
	// An unlinked timer may still hold an old delta in it_value, which must not be reported as
	// time left.
	if (!pt->pt_data.pt_nonreal.pt_active) {
		aits->it_value = timespec{0, 0, 0};
		return;
	}
	struct ptlist *list = timer_list(pt->pt_proc->p_timers, pt->pt_type);
	// The time left is the timer's own delta plus all those before it: the third entry of 5, 2, 1
	// has 8 to go.
	for (struct ptimer *cur = LIST_FIRST(list); cur != nullptr && cur != pt;
	    cur = LIST_NEXT(cur, pt_data.pt_nonreal.pt_list))
		timespecadd(&aits->it_value, &cur->pt_time.it_value, &aits->it_value);
}

int
dotimer_settime(int id, struct itimerspec *value, struct itimerspec *ovalue,
    int flags, struct proc *p)
{
	if (itimespecfix(&value->it_value) != 0 || itimespecfix(&value->it_interval) != 0)
		return EINVAL;
	mutex_spin_enter(&timer_lock);
	struct ptimer *pt = ptimer_lookup(p, id);
	if (pt == nullptr) {
		mutex_spin_exit(&timer_lock);
		return EINVAL;
	}
	struct itimerspec old;
	// Read before unlinking, because the time left of a list timer depends on its place in the
	// list.
	timer_gettime(pt, &old);
	if (clock_is_list(pt->pt_type))
		timer_unlink(pt);
	pt->pt_time = *value;
	if (timespecisset(&pt->pt_time.it_value)) {
		struct timespec now;
		if (clock_is_list(pt->pt_type)) {
			if ((flags & TIMER_ABSTIME) != 0) {
				getnanotime(&now);
				timespecsub(&pt->pt_time.it_value, &now, &pt->pt_time.it_value);
				// A time already reached must still expire, while zero would disarm the timer, so
				// it becomes one nanosecond.
				if (pt->pt_time.it_value.tv_sec < 0 ||
				    !timespecisset(&pt->pt_time.it_value))
					pt->pt_time.it_value = timespec{0, 1, 0};
			}
		} else if ((flags & TIMER_ABSTIME) == 0) {
			if (pt->pt_type == CLOCK_MONOTONIC)
				getnanouptime(&now);
			else
				getnanotime(&now);
			timespecadd_sat(&pt->pt_time.it_value, &now, &pt->pt_time.it_value);
		}
	}
	timer_settime(pt);
	mutex_spin_exit(&timer_lock);
	if (ovalue != nullptr)
		*ovalue = old;
	return 0;
}

int
dotimer_gettime(int id, struct proc *p, struct itimerspec *its)
{
	mutex_spin_enter(&timer_lock);
	struct ptimer *pt = ptimer_lookup(p, id);
	if (pt != nullptr)
		timer_gettime(pt, its);
	mutex_spin_exit(&timer_lock);
	return pt != nullptr ? 0 : EINVAL;
}

// Reports the misses belonging to the last delivery, not those still being counted.
int
dotimer_getoverrun(int id, struct proc *p, int *overruns)
{
	mutex_spin_enter(&timer_lock);
	struct ptimer *pt = ptimer_lookup(p, id);
	if (pt != nullptr)
		*overruns = pt->pt_poverruns;
	mutex_spin_exit(&timer_lock);
	return pt != nullptr ? 0 : EINVAL;
}

int
dogetitimer(struct proc *p, int which, struct itimerval *itvp)
{
	if (which < ITIMER_REAL || which > ITIMER_MONOTONIC)
		return EINVAL;
	*itvp = itimerval{};
	mutex_spin_enter(&timer_lock);
	struct ptimers *pts = p->p_timers;
	if (pts != nullptr && pts->pts_timers[which] != nullptr) {
		struct itimerspec its;
		timer_gettime(pts->pts_timers[which], &its);
		TIMESPEC_TO_TIMEVAL(&itvp->it_value, &its.it_value);
		TIMESPEC_TO_TIMEVAL(&itvp->it_interval, &its.it_interval);
	}
	mutex_spin_exit(&timer_lock);
	return 0;
}

int
dosetitimer(struct proc *p, int which, struct itimerval *itvp)
{
	if (which < ITIMER_REAL || which > ITIMER_MONOTONIC)
		return EINVAL;
	if (itimerfix(&itvp->it_value) != 0 || itimerfix(&itvp->it_interval) != 0)
		return EINVAL;
	// Disarming a timer that was never set needs no allocation.
	if (!timevalisset(&itvp->it_value) &&
	    (p->p_timers == nullptr || p->p_timers->pts_timers[which] == nullptr))
		return 0;
	struct ptimers *pts = p->p_timers != nullptr ? p->p_timers : timers_alloc(p);
	struct ptimer *spare = nullptr;

	mutex_spin_enter(&timer_lock);
	struct ptimer *pt;
	// ptimer_new may sleep, so the lock is dropped around it and the slot looked at again. The
	// loop ends with a timer in the slot or a spare in hand.
	while ((pt = pts->pts_timers[which]) == nullptr && spare == nullptr) {
		mutex_spin_exit(&timer_lock);
		// which serves as both clock type and slot, so the ITIMER_ and CLOCK_ numbers have to
		// agree.
		spare = ptimer_new(p, which, which);
		mutex_spin_enter(&timer_lock);
	}
	if (pt == nullptr) {
		pt = spare;
		spare = nullptr;
		pt->pt_ev.sigev_notify = SIGEV_SIGNAL;
		pt->pt_ev.sigev_value.sival_int = which;
		pt->pt_ev.sigev_signo = which == ITIMER_VIRTUAL ? SIGVTALRM_NO :
		    which == ITIMER_PROF ? SIGPROF_NO : SIGALRM_NO;
		pt->pt_info.pi_signo = pt->pt_ev.sigev_signo;
		pt->pt_info.pi_pid = p->p_pid;
		pt->pt_info.pi_value = pt->pt_ev.sigev_value;
		pts->pts_timers[which] = pt;
	}
	if (clock_is_list(pt->pt_type))
		timer_unlink(pt);
	TIMEVAL_TO_TIMESPEC(&itvp->it_value, &pt->pt_time.it_value);
	TIMEVAL_TO_TIMESPEC(&itvp->it_interval, &pt->pt_time.it_interval);
	if (timespecisset(&pt->pt_time.it_value) && !clock_is_list(pt->pt_type)) {
		struct timespec now;
		if (which == ITIMER_REAL)
			getnanotime(&now);
		else
			getnanouptime(&now);
		timespecadd_sat(&pt->pt_time.it_value, &now, &pt->pt_time.it_value);
	}
	timer_settime(pt);
	mutex_spin_exit(&timer_lock);
	if (spare != nullptr) {
		callout_destroy(&spare->pt_data.pt_ch);
		pool_put(&ptimer_pool, spare);
	}
	return 0;
}

void
timer_tick(struct lwp *l, bool user)
{
	struct proc *p = l->l_proc;
	if (p == nullptr || p->p_timers == nullptr)
		return;
	struct ptimers *pts = p->p_timers;
	mutex_spin_enter(&timer_lock);
	struct ptimer *pt;
	// Only the head of each list is charged, as the others count from it. Virtual time passes in
	// user mode only, profiling time in both modes. tick is in microseconds, hence the factor:
	// 10000 becomes 10000000 ns.
	if (user && (pt = LIST_FIRST(&pts->pts_virtual)) != nullptr &&
	    itimerdecr(pt, tick * 1000) == 0)
		itimerfire(pt);
	if ((pt = LIST_FIRST(&pts->pts_prof)) != nullptr && itimerdecr(pt, tick * 1000) == 0)
		itimerfire(pt);
	mutex_spin_exit(&timer_lock);
}

// Turns the bits in pts_fired into upcalls, lowest index first: 0x12 handles timer 1, then timer
// 4. A caller that had LP_SA_NOBLOCK set gets it back unchanged.
void
timerupcall(struct lwp *l)
{
	struct proc *p = l->l_proc;
	const struct sadata_vp *vp = (const struct sadata_vp *)l->l_savp;

	if (p->p_sa == nullptr || vp == nullptr || vp->savp_lwp != l || p->p_timers == nullptr ||
	    sa_upcall == nullptr)
		return;
	const bool was = (l->l_pflag & LP_SA_NOBLOCK) != 0;
	l->l_pflag |= LP_SA_NOBLOCK;
	struct ptimers *pts = p->p_timers;
	for (;;) {
		mutex_spin_enter(&timer_lock);
		const uint32_t fired = (uint32_t)pts->pts_fired;
		if (fired == 0) {
			// Cleared under the same lock hold that saw no bits, so the next expiry in timer_intr
			// finds 0 and kicks the process again.
			p->p_timerpend = 0;
			mutex_spin_exit(&timer_lock);
			break;
		}
		const int i = __builtin_ctz(fired);
		const struct ptimer *pt = pts->pts_timers[i];
		struct ptimer_info info = {};
		if (pt != nullptr)
			info = pt->pt_info;
		mutex_spin_exit(&timer_lock);
		bool queued = pt == nullptr;	// a deleted timer has nothing to say
		if (!queued) {
			siginfo_t *si = siginfo_alloc();
			si->_info._signo = info.pi_signo;
			si->_info._code = SI_TIMER;
			si->_info._errno = info.pi_errno;
			si->_info._reason._rt._pid = info.pi_pid;
			si->_info._reason._rt._uid = info.pi_uid;
			si->_info._reason._rt._value = info.pi_value.sival_int;
			// On success the siginfo goes with the upcall, to be released through siginfo_free; on
			// failure it still belongs to this function.
			queued = sa_upcall(l,
			    SA_UPCALL_SIGEV | SA_UPCALL_DEFER_EVENT | SA_UPCALL_DEFER_INTERRUPTED, nullptr,
			    l, sizeof(*si), si, siginfo_free) == 0;
			if (!queued)
				siginfo_free(si);
		}
		if (!queued)
			break;	// kept for a later return, when a stack is free
		mutex_spin_enter(&timer_lock);
		// The bit is cleared only after the upcall was accepted. An expiry before that counts as
		// an overrun, and a refused upcall stays pending.
		pts->pts_fired &= ~(1 << i);
		mutex_spin_exit(&timer_lock);
	}
	if (!was)
		l->l_pflag &= ~LP_SA_NOBLOCK;
}

void
timers_free(struct proc *p, int which)
{
	struct ptimers *pts = p->p_timers;
	if (pts == nullptr)
		return;
	mutex_spin_enter(&timer_lock);
	int first;
	if (which == TIMERS_ALL) {
		// Unhooked first, so that lookups and timer_intr no longer find the set. The delta lists
		// need no repair, since every timer in them goes too.
		p->p_timers = nullptr;
		first = 0;
	} else {
		// The interval timers keep their place: what lay before them in
		// their lists is folded into their own delta.
		static const int listed[2] = {CLOCK_VIRTUAL, CLOCK_PROF};
		for (int type : listed) {
			struct ptlist *list = timer_list(pts, type);
			struct timespec sum = {0, 0, 0};
			struct ptimer *pt = LIST_FIRST(list);
			// With 5, 2, 1 and the interval timer third, the first two are dropped and its delta
			// becomes 1 + 7 = 8. Without an interval timer in the list, the walk empties it.
			while (pt != nullptr && pt != pts->pts_timers[type]) {
				timespecadd(&sum, &pt->pt_time.it_value, &sum);
				struct ptimer *next = LIST_NEXT(pt, pt_data.pt_nonreal.pt_list);
				LIST_REMOVE(pt, pt_data.pt_nonreal.pt_list);
				pt->pt_data.pt_nonreal.pt_active = 0;
				pt = next;
			}
			if (pt != nullptr) {
				timespecadd(&pt->pt_time.it_value, &sum, &pt->pt_time.it_value);
				while (LIST_NEXT(pt, pt_data.pt_nonreal.pt_list) != nullptr) {
					struct ptimer *n = LIST_NEXT(pt, pt_data.pt_nonreal.pt_list);
					LIST_REMOVE(n, pt_data.pt_nonreal.pt_list);
					n->pt_data.pt_nonreal.pt_active = 0;
				}
			}
		}
		first = TIMER_MIN;
	}
	for (int i = first; i < TIMER_MAX; i++) {
		if (pts->pts_timers[i] != nullptr) {
			itimerfree(pts, i);
			// itimerfree came back without the lock, which the next slot and the final check need.
			mutex_spin_enter(&timer_lock);
		}
	}
	// The set itself goes only when no interval timer is left in the first four slots.
	if (pts->pts_timers[0] == nullptr && pts->pts_timers[1] == nullptr &&
	    pts->pts_timers[2] == nullptr && pts->pts_timers[3] == nullptr) {
		p->p_timers = nullptr;
		mutex_spin_exit(&timer_lock);
		pool_put(&ptimers_pool, pts);
		return;
	}
	mutex_spin_exit(&timer_lock);
}
