// The time system calls: copy the user's records in and out around the
// kernel entry points of the clocks and timers.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "sys/syscallvar.h"

// Turns system call argument records into calls on the kernel's clock, timer and NTP routines.
// Those routines mostly work on local structures: input is copied in before the call and results
// are copied out after it, while settimeofday and timer_create pass user addresses on. Each
// handler returns an errno value, and only the overrun and NTP calls also set *retval. No state is
// kept here between calls. The records at the end tie each handler to its system call number.
int
sys___clock_gettime50(struct lwp *l, const struct sys___clock_gettime50_args *uap,
    register_t *retval)
{
	struct timespec ts;
	int error = clock_gettime1(uap->clock_id, &ts);
	if (error != 0)
		return error;
	return copyout(&ts, syscallarg_uptr(uap->tp), sizeof(ts));
}

int
sys___clock_settime50(struct lwp *l, const struct sys___clock_settime50_args *uap,
    register_t *retval)
{
	struct timespec ts;
	int error = copyin(syscallarg_uptr(uap->tp), &ts, sizeof(ts));
	if (error != 0)
		return error;
	// tv_nsec must be a fraction of a second: 999999999 passes, while 1000000000 and -1 give
	// EINVAL before the clock is touched.
	if (ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000)
		return EINVAL;
	return clock_settime1(l->l_proc, uap->clock_id, &ts, SETTIME_CHECK);
}

int
sys___clock_getres50(struct lwp *l, const struct sys___clock_getres50_args *uap,
    register_t *retval)
{
	struct timespec ts;
	int error = clock_getres1(uap->clock_id, &ts);
	// A null tp is allowed: the caller then learns only whether clock_getres1 accepts the clock.
	if (error == 0 && uap->tp != 0)
		error = copyout(&ts, syscallarg_uptr(uap->tp), sizeof(ts));
	return error;
}

int
sys___nanosleep50(struct lwp *l, const struct sys___nanosleep50_args *uap, register_t *retval)
{
	struct timespec rqt, rmt;
	int error = copyin(syscallarg_uptr(uap->rqtp), &rqt, sizeof(rqt));
	if (error != 0)
		return error;
	error = nanosleep1(l, &rqt, uap->rmtp != 0 ? &rmt : nullptr);
	// The remainder goes out after a full sleep and after an interrupted one; any other error
	// leaves the user's buffer untouched. A failed copyout replaces the sleep's own result, so
	// EINTR can turn into EFAULT.
	if (uap->rmtp != 0 && (error == 0 || error == EINTR)) {
		int error1 = copyout(&rmt, syscallarg_uptr(uap->rmtp), sizeof(rmt));
		if (error1 != 0)
			error = error1;
	}
	return error;
}

int
sys___gettimeofday50(struct lwp *l, const struct sys___gettimeofday50_args *uap,
    register_t *retval)
{
	int error = 0;
	if (uap->tp != 0) {
		struct timeval tv;
		microtime(&tv);
		error = copyout(&tv, syscallarg_uptr(uap->tp), sizeof(tv));
	}
	// Time and zone are independently optional, but a failed copy of the time skips the zone. The
	// zone handed out is always zero.
	if (error == 0 && uap->tzp != 0) {
		struct timezone tz = {0, 0};
		error = copyout(&tz, syscallarg_uptr(uap->tzp), sizeof(tz));
	}
	return error;
}

int
sys___settimeofday50(struct lwp *l, const struct sys___settimeofday50_args *uap,
    register_t *retval)
{
	// Both pointers are still user addresses, cast only to fit the parameter types, so they must
	// not be dereferenced directly.
	return settimeofday1(uap->tv != 0 ? (const struct timeval *)syscallarg_uptr(uap->tv) : nullptr,
	    true, uap->tzp != 0 ? syscallarg_uptr(uap->tzp) : nullptr, l, SETTIME_CHECK);
}

int
sys___adjtime50(struct lwp *l, const struct sys___adjtime50_args *uap, register_t *retval)
{
	// Authorisation comes before any argument is looked at, so a caller with a null delta, who
	// only wants the outstanding adjustment, needs the privilege too.
	int error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_TIME,
	    KAUTH_REQ_SYSTEM_TIME_ADJTIME, nullptr, nullptr, nullptr);
	if (error != 0)
		return error;
	struct timeval delta, olddelta;
	if (uap->delta != 0) {
		error = copyin(syscallarg_uptr(uap->delta), &delta, sizeof(delta));
		if (error != 0)
			return error;
	}
	// delta is filled only when the user supplied one, so the null pointer, not the local, must
	// tell adjtime1 that there is no new adjustment.
	error = adjtime1(uap->delta != 0 ? &delta : nullptr,
	    uap->olddelta != 0 ? &olddelta : nullptr, l->l_proc);
	if (error == 0 && uap->olddelta != 0)
		error = copyout(&olddelta, syscallarg_uptr(uap->olddelta), sizeof(olddelta));
	return error;
}

int
sys_timer_create(struct lwp *l, const struct sys_timer_create_args *uap, register_t *retval)
{
	int id;
	// The event record is not copied here: its user address goes down together with copyin as the
	// routine to fetch it with.
	int error = timer_create1(&id, uap->clock_id,
	    uap->evp != 0 ? (struct sigevent *)syscallarg_uptr(uap->evp) : nullptr, copyin, l);
	if (error != 0)
		return error;
	const int32_t uid = id;
	error = copyout(&uid, syscallarg_uptr(uap->timerid), sizeof(uid));
	// The timer already exists at this point. If its id can't be delivered the caller could never
	// name it, so it is deleted again and the copyout error is returned.
	if (error != 0)
		(void)timer_delete1(id, l->l_proc);
	return error;
}

int
sys_timer_delete(struct lwp *l, const struct sys_timer_delete_args *uap, register_t *retval)
{
	return timer_delete1(uap->timerid, l->l_proc);
}

int
sys___timer_settime50(struct lwp *l, const struct sys___timer_settime50_args *uap,
    register_t *retval)
{
	struct itimerspec value, ovalue;
	int error = copyin(syscallarg_uptr(uap->value), &value, sizeof(value));
	if (error != 0)
		return error;
	error = dotimer_settime(uap->timerid, &value, uap->ovalue != 0 ? &ovalue : nullptr,
	    uap->flags, l->l_proc);
	// The new setting is already in place when the old one is copied out; an error from this
	// copyout does not undo it.
	if (error == 0 && uap->ovalue != 0)
		error = copyout(&ovalue, syscallarg_uptr(uap->ovalue), sizeof(ovalue));
	return error;
}

int
sys___timer_gettime50(struct lwp *l, const struct sys___timer_gettime50_args *uap,
    register_t *retval)
{
	struct itimerspec its;
	int error = dotimer_gettime(uap->timerid, l->l_proc, &its);
	if (error != 0)
		return error;
	return copyout(&its, syscallarg_uptr(uap->value), sizeof(its));
}

int
sys_timer_getoverrun(struct lwp *l, const struct sys_timer_getoverrun_args *uap,
    register_t *retval)
{
	int overruns;
	int error = dotimer_getoverrun(uap->timerid, l->l_proc, &overruns);
	// The count travels in the system call's return value, so there is no copyout, and on error
	// *retval stays as it was.
	if (error == 0)
		*retval = overruns;
	return error;
}

int
sys___getitimer50(struct lwp *l, const struct sys___getitimer50_args *uap, register_t *retval)
{
	struct itimerval aitv;
	int error = dogetitimer(l->l_proc, uap->which, &aitv);
	if (error != 0)
		return error;
	return copyout(&aitv, syscallarg_uptr(uap->itv), sizeof(aitv));
}

int
sys___setitimer50(struct lwp *l, const struct sys___setitimer50_args *uap, register_t *retval)
{
	// The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails like
	// any value above ITIMER_MONOTONIC.
	if ((u_int)uap->which > ITIMER_MONOTONIC)
		return EINVAL;
	struct itimerval aitv;
	int error;
	// The new value is fetched before the old one is written out, so a caller may pass the same
	// buffer for itv and oitv. Reversed, the copyout would overwrite the new value before it was
	// read.
	if (uap->itv != 0) {
		error = copyin(syscallarg_uptr(uap->itv), &aitv, sizeof(aitv));
		if (error != 0)
			return error;
	}
	// Reuses the getitimer handler, with which and the user's oitv as its arguments. If it fails
	// the timer is left unchanged, because dosetitimer has not run yet.
	if (uap->oitv != 0) {
		struct sys___getitimer50_args g = {uap->which, uap->oitv};
		error = sys___getitimer50(l, &g, retval);
		if (error != 0)
			return error;
	}
	// With a null itv the call is a pure query and aitv was never filled, so it must stop before
	// dosetitimer.
	if (uap->itv == 0)
		return 0;
	return dosetitimer(l->l_proc, uap->which, &aitv);
}

int
sys_ntp_adjtime(struct lwp *l, const struct sys_ntp_adjtime_args *uap, register_t *retval)
{
	struct timex ntv;
	int error = copyin(syscallarg_uptr(uap->tp), &ntv, sizeof(ntv));
	if (error != 0)
		return error;
	// A zero modes only reads the state, so it needs no privilege; asking for any change does.
	if (ntv.modes != 0) {
		error = kauth_authorize_system(l->l_cred, KAUTH_SYSTEM_TIME,
		    KAUTH_REQ_SYSTEM_TIME_NTPADJTIME, nullptr, nullptr, nullptr);
		if (error != 0)
			return error;
	}
	ntp_adjtime1(&ntv);
	error = copyout(&ntv, syscallarg_uptr(uap->tp), sizeof(ntv));
	// The clock status becomes the return value only once the updated record has reached the user.
	if (error == 0)
		*retval = ntp_timestatus();
	return error;
}

int
sys___ntp_gettime50(struct lwp *l, const struct sys___ntp_gettime50_args *uap,
    register_t *retval)
{
	// A null ntvp skips the record, yet the status is still returned below.
	if (uap->ntvp != 0) {
		struct ntptimeval ntv;
		ntp_gettime(&ntv);
		int error = copyout(&ntv, syscallarg_uptr(uap->ntvp), sizeof(ntv));
		if (error != 0)
			return error;
	}
	*retval = ntp_timestatus();
	return 0;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_ntp_adjtime, sys_ntp_adjtime, const struct sys_ntp_adjtime_args *);
SYSCALL_RECORD(SYS_timer_create, sys_timer_create, const struct sys_timer_create_args *);
SYSCALL_RECORD(SYS_timer_delete, sys_timer_delete, const struct sys_timer_delete_args *);
SYSCALL_RECORD(SYS_timer_getoverrun, sys_timer_getoverrun, const struct sys_timer_getoverrun_args *);
SYSCALL_RECORD(SYS___gettimeofday50, sys___gettimeofday50, const struct sys___gettimeofday50_args *);
SYSCALL_RECORD(SYS___settimeofday50, sys___settimeofday50, const struct sys___settimeofday50_args *);
SYSCALL_RECORD(SYS___adjtime50, sys___adjtime50, const struct sys___adjtime50_args *);
SYSCALL_RECORD(SYS___setitimer50, sys___setitimer50, const struct sys___setitimer50_args *);
SYSCALL_RECORD(SYS___getitimer50, sys___getitimer50, const struct sys___getitimer50_args *);
SYSCALL_RECORD(SYS___clock_gettime50, sys___clock_gettime50, const struct sys___clock_gettime50_args *);
SYSCALL_RECORD(SYS___clock_settime50, sys___clock_settime50, const struct sys___clock_settime50_args *);
SYSCALL_RECORD(SYS___clock_getres50, sys___clock_getres50, const struct sys___clock_getres50_args *);
SYSCALL_RECORD(SYS___nanosleep50, sys___nanosleep50, const struct sys___nanosleep50_args *);
SYSCALL_RECORD(SYS___timer_settime50, sys___timer_settime50, const struct sys___timer_settime50_args *);
SYSCALL_RECORD(SYS___timer_gettime50, sys___timer_gettime50, const struct sys___timer_gettime50_args *);
SYSCALL_RECORD(SYS___ntp_gettime50, sys___ntp_gettime50, const struct sys___ntp_gettime50_args *);
