// Linux time rows: time values of 32-bit seconds, the two clocks Linux
// numbers differently, sleeps that report what is left, the alarm, the
// time zone Linux processes share, and select with its time-out written
// back.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/select.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "compat/linux/common/linux_emul.h"

// The handlers take 32-bit user addresses or values, widen them to native records, call the native
// kernel routine and narrow the result on the way out. Both sleep calls meet in sleep_common and
// both select calls in select_common, so a change there reaches two entry points. The clock calls
// pass through linux_to_native_clock before user memory is touched. The one thing kept between
// calls is linux_sys_tz.
struct linux_sys_stime_args { uint32_t t; };
struct linux_sys_alarm_args { uint32_t secs; };
struct linux_sys_gettimeofday_args { uint32_t tp; uint32_t tzp; };
struct linux_sys_settimeofday_args { uint32_t tp; uint32_t tzp; };
struct linux_sys_nanosleep_args { uint32_t rqtp; uint32_t rmtp; };
struct linux_sys_clock_settime_args { int32_t which; uint32_t tp; };
struct linux_sys_clock_gettime_args { int32_t which; uint32_t tp; };
struct linux_sys_clock_getres_args { int32_t which; uint32_t tp; };
struct linux_sys_clock_nanosleep_args { int32_t which; int32_t flags; uint32_t rqtp;
	uint32_t rmtp; };
struct linux_sys_select_args { int32_t nfds; uint32_t readfds, writefds, exceptfds, timeout; };
struct linux_sys_oldselect_args { uint32_t lsp; };

#define LINUX_ROW(name) \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *)
LINUX_ROW(stime);
LINUX_ROW(alarm);
LINUX_ROW(gettimeofday);
LINUX_ROW(settimeofday);
LINUX_ROW(nanosleep);
LINUX_ROW(clock_settime);
LINUX_ROW(clock_gettime);
LINUX_ROW(clock_getres);
LINUX_ROW(clock_nanosleep);
LINUX_ROW(select);
LINUX_ROW(oldselect);
#undef LINUX_ROW

struct compat_50_sys_gettimeofday_args { uint32_t tp; uint32_t tzp; };
struct compat_50_sys_settimeofday_args { uint32_t tv; uint32_t tzp; };
int	compat_50_sys_gettimeofday(struct lwp *, const struct compat_50_sys_gettimeofday_args *,
	    register_t *);
int	compat_50_sys_settimeofday(struct lwp *, const struct compat_50_sys_settimeofday_args *,
	    register_t *);

namespace {

// Minutes west and the daylight flag, shared by every Linux process.
int32_t linux_sys_tz[2];

// The user's layout, two 32-bit words. It must stay at 8 bytes, because its size is what copyin
// and copyout move.
struct linux_timespec {
	int32_t tv_sec;
	int32_t tv_nsec;
};
static_assert(sizeof(struct linux_timespec) == 8);

// Widens with sign, so negative counts arrive negative; no range is checked here. If the copyin
// fails, *ts is left unset and callers return before using it.
int
ts_in(uint32_t uaddr, struct timespec *ts)
{
	struct linux_timespec lts;
	const int error = copyin((const void *)(vaddr_t)uaddr, &lts, sizeof(lts));
	if (error != 0)
		return error;
	ts->tv_sec = lts.tv_sec;
	ts->tv_nsec = lts.tv_nsec;
	return 0;
}

int
ts_out(const struct timespec *ts, uint32_t uaddr)
{
	struct linux_timespec lts;
	memset(&lts, 0, sizeof(lts));
	lts.tv_sec = (int32_t)ts->tv_sec;
	lts.tv_nsec = (int32_t)ts->tv_nsec;
	return copyout(&lts, (void *)(vaddr_t)uaddr, sizeof(lts));
}

// For a refused number *id stays unset, so the result must be tested before the clock is used.
int
linux_to_native_clock(int which, int *id)
{
	switch (which) {
	case 0: *id = CLOCK_REALTIME; return 0;
	case 1: *id = CLOCK_MONOTONIC; return 0;
	default: return EINVAL;
	}
}

int
sleep_common(struct lwp *l, uint32_t rqtp, uint32_t rmtp)
{
	struct timespec rqt, rmt;
	int error = ts_in(rqtp, &rqt);
	if (error != 0)
		return error;
	error = nanosleep1(l, &rqt, rmtp != 0 ? &rmt : nullptr);
	// The remainder goes out after a full sleep and after EINTR; other errors leave the user's
	// record alone. A failed copyout replaces the sleep's own result, otherwise EINTR still
	// reaches the program.
	if (rmtp != 0 && (error == 0 || error == EINTR)) {
		const int e = ts_out(&rmt, rmtp);
		if (e != 0)
			return e;
	}
	return error;
}

int
select_common(struct lwp *l, register_t *rv, int nfds, uint32_t in, uint32_t ou, uint32_t ex,
              uint32_t timeout)
{
	struct timespec ts, *tsp = nullptr, start;
	// A zero address means no time limit: tsp stays null and nothing is written back at the end.
	if (timeout != 0) {
		int32_t tv[2];
		const int error = copyin((const void *)(vaddr_t)timeout, tv, sizeof(tv));
		if (error != 0)
			return error;
		int64_t sec = tv[0];
		int64_t nsec = (int64_t)tv[1] * 1000;
		// Out of range is normalised, not refused.
		sec += nsec / 1000000000;
		nsec %= 1000000000;
		// Division truncates toward zero, so a negative remainder borrows a second. With tv {1,
		// -1}, nsec is -1000 and becomes 999999000 while sec drops to 0, a wait of 0.999999 s.
		if (nsec < 0) {
			nsec += 1000000000;
			sec--;
		}
		// A total below zero becomes a zero time-out, which polls instead of failing.
		if (sec < 0) {
			sec = 0;
			nsec = 0;
		}
		ts.tv_sec = sec;
		ts.tv_nsec = (long)nsec;
		tsp = &ts;
		// Uptime is used for the measurement, so setting the wall clock during the wait does not
		// distort the remainder.
		nanouptime(&start);
	}
	int error = selcommon(rv, nfds, (uint32_t *)(vaddr_t)in, (uint32_t *)(vaddr_t)ou,
	    (uint32_t *)(vaddr_t)ex, tsp, nullptr);
	// Nothing has been written back at this point, so a restarted call would wait the full
	// time-out anew; the program gets EINTR instead.
	if (error == ERESTART)
		error = EINTR;
	if (error != 0 || tsp == nullptr)
		return error;
	int32_t left[2] = {0, 0};
	// A count of 0 means the time ran out, and {0, 0} goes back. Otherwise the time spent is taken
	// off: with ts at 5 s and 1.25 s spent, left becomes {3, 750000}. A negative rest also leaves
	// zeros.
	if (rv[0] > 0) {
		struct timespec now, spent, rest;
		nanouptime(&now);
		timespecsub(&now, &start, &spent);
		timespecsub(&ts, &spent, &rest);
		if (rest.tv_sec >= 0) {
			left[0] = (int32_t)rest.tv_sec;
			left[1] = (int32_t)(rest.tv_nsec / 1000);
		}
	}
	return copyout(left, (void *)(vaddr_t)timeout, sizeof(left));
}

} // namespace

int
linux_sys_stime(struct lwp *l, const struct linux_sys_stime_args *uap, register_t *)
{
	// The argument is the address of a 32-bit count of seconds, not the count itself.
	int32_t t;
	const int error = copyin((const void *)(vaddr_t)uap->t, &t, sizeof(t));
	if (error != 0)
		return error;
	struct timespec ts;
	memset(&ts, 0, sizeof(ts));
	ts.tv_sec = t;
	return settime1(l->l_proc, &ts, SETTIME_CHECK);
}

int
linux_sys_alarm(struct lwp *l, const struct linux_sys_alarm_args *uap, register_t *rv)
{
	struct proc *const p = l->l_proc;
	struct itimerval old, itv;
	memset(&itv, 0, sizeof(itv));
	itv.it_value.tv_sec = (time_t)uap->secs;
	// The new value is vetted before the timer is touched, so a refused count leaves the running
	// alarm as it was.
	if (itimerfix(&itv.it_value) != 0)
		return EINVAL;
	int error = dogetitimer(p, ITIMER_REAL, &old);
	if (error != 0)
		return error;
	if ((error = dosetitimer(p, ITIMER_REAL, &itv)) != 0)
		return error;
	// Rounded up, so 2 s and 300000 us report 3. An alarm with less than a second left then
	// reports 1, not the 0 that means no alarm was set.
	rv[0] = (register_t)(old.it_value.tv_sec + (old.it_value.tv_usec != 0 ? 1 : 0));
	return 0;
}

int
linux_sys_gettimeofday(struct lwp *l, const struct linux_sys_gettimeofday_args *uap,
                       register_t *rv)
{
	if (uap->tp != 0) {
		// The zone address is passed as 0 because the zone comes from linux_sys_tz below.
		const struct compat_50_sys_gettimeofday_args a = {uap->tp, 0};
		const int error = compat_50_sys_gettimeofday(l, &a, rv);
		if (error != 0)
			return error;
	}
	if (uap->tzp != 0)
		return copyout(linux_sys_tz, (void *)(vaddr_t)uap->tzp, sizeof(linux_sys_tz));
	return 0;
}

int
linux_sys_settimeofday(struct lwp *l, const struct linux_sys_settimeofday_args *uap,
                       register_t *rv)
{
	if (uap->tp != 0) {
		const struct compat_50_sys_settimeofday_args a = {uap->tp, 0};
		const int error = compat_50_sys_settimeofday(l, &a, rv);
		if (error != 0)
			return error;
	}
	if (uap->tzp != 0)
		return copyin((const void *)(vaddr_t)uap->tzp, linux_sys_tz, sizeof(linux_sys_tz));
	return 0;
}

int
linux_sys_nanosleep(struct lwp *l, const struct linux_sys_nanosleep_args *uap, register_t *)
{
	return sleep_common(l, uap->rqtp, uap->rmtp);
}

int
linux_sys_clock_settime(struct lwp *l, const struct linux_sys_clock_settime_args *uap,
                        register_t *)
{
	int id;
	int error = linux_to_native_clock(uap->which, &id);
	if (error != 0)
		return error;
	struct timespec ts;
	if ((error = ts_in(uap->tp, &ts)) != 0)
		return error;
	return clock_settime1(l->l_proc, id, &ts, SETTIME_CHECK);
}

int
linux_sys_clock_gettime(struct lwp *, const struct linux_sys_clock_gettime_args *uap,
                        register_t *)
{
	int id;
	int error = linux_to_native_clock(uap->which, &id);
	if (error != 0)
		return error;
	struct timespec ts;
	if ((error = clock_gettime1(id, &ts)) != 0)
		return error;
	return ts_out(&ts, uap->tp);
}

int
linux_sys_clock_getres(struct lwp *, const struct linux_sys_clock_getres_args *uap,
                       register_t *)
{
	int id;
	int error = linux_to_native_clock(uap->which, &id);
	if (error != 0)
		return error;
	struct timespec ts;
	// A null tp is allowed here: the clock number is still checked, but nothing is copied out.
	if ((error = clock_getres1(id, &ts)) != 0 || uap->tp == 0)
		return error;
	return ts_out(&ts, uap->tp);
}

int
linux_sys_clock_nanosleep(struct lwp *l, const struct linux_sys_clock_nanosleep_args *uap,
                          register_t *)
{
	// No flag is supported, so a sleep until an absolute time is refused.
	if (uap->flags != 0)
		return EINVAL;
	int id;
	const int error = linux_to_native_clock(uap->which, &id);
	if (error != 0)
		return error;
	return sleep_common(l, uap->rqtp, uap->rmtp);
}

int
linux_sys_select(struct lwp *l, const struct linux_sys_select_args *uap, register_t *rv)
{
	return select_common(l, rv, uap->nfds, uap->readfds, uap->writefds, uap->exceptfds,
	                     uap->timeout);
}

int
linux_sys_oldselect(struct lwp *l, const struct linux_sys_oldselect_args *uap, register_t *rv)
{
	// The older call passes one address of five words: nfds, the read, write and except sets, then
	// the time-out address.
	uint32_t a[5];
	const int error = copyin((const void *)(vaddr_t)uap->lsp, a, sizeof(a));
	if (error != 0)
		return error;
	return select_common(l, rv, (int)a[0], a[1], a[2], a[3], a[4]);
}
