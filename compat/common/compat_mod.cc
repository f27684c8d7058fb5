// The module "compat": the old-release rows of the native system-call table.
// Each handler converts the old argument record, calls the current worker
// and writes the answer back in the old layout.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/module.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syscall.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/uio.h"
#include "sys/resource.h"
#include "sys/signalvar.h"
#include "sys/sysctl.h"
#include "sys/wait.h"
#include "sys/event.h"
#include "kern/vfs_syscalls.h"
#include "compat/common/compat_old.h"
#include "compat/common/compat_ipc.h"
#include "compat/common/compat_sig.h"
#include "compat/common/compat_files.h"
#include "compat/common/tty_43.h"
#include "compat/common/compat_socket.h"
#include "sys/rwlock.h"

// Field order is the order of the call's arguments. User addresses are held as 32-bit numbers, and
// a handler passes them through syscallarg_uptr before use.
struct compat_50_sys___stat30_args { uint32_t path; uint32_t ub; };
struct compat_50_sys___lstat30_args { uint32_t path; uint32_t ub; };
struct compat_50_sys___fstat30_args { int32_t fd; uint32_t sb; };
struct compat_30_sys___stat13_args { uint32_t path; uint32_t ub; };
struct compat_30_sys___lstat13_args { uint32_t path; uint32_t ub; };
struct compat_30_sys___fstat13_args { int32_t fd; uint32_t sb; };
struct compat_50_sys_gettimeofday_args { uint32_t tp; uint32_t tzp; };

int	compat_50_sys___stat30(struct lwp *, const struct compat_50_sys___stat30_args *, register_t *);
int	compat_50_sys___lstat30(struct lwp *, const struct compat_50_sys___lstat30_args *, register_t *);
int	compat_50_sys___fstat30(struct lwp *, const struct compat_50_sys___fstat30_args *, register_t *);
int	compat_30_sys___stat13(struct lwp *, const struct compat_30_sys___stat13_args *, register_t *);
int	compat_30_sys___lstat13(struct lwp *, const struct compat_30_sys___lstat13_args *, register_t *);
int	compat_30_sys___fstat13(struct lwp *, const struct compat_30_sys___fstat13_args *, register_t *);
int	compat_50_sys_gettimeofday(struct lwp *, const struct compat_50_sys_gettimeofday_args *,
	    register_t *);
struct compat_50_sys_setitimer_args { int32_t which; uint32_t itv; uint32_t oitv; };
struct compat_50_sys_getitimer_args { int32_t which; uint32_t itv; };
struct compat_50_sys_clock_gettime_args { int32_t clock_id; uint32_t tp; };
struct compat_50_sys_clock_getres_args { int32_t clock_id; uint32_t tp; };
struct compat_30_sys_socket_args { int32_t domain, type, protocol; };

int	compat_50_sys_setitimer(struct lwp *, const struct compat_50_sys_setitimer_args *, register_t *);
int	compat_50_sys_getitimer(struct lwp *, const struct compat_50_sys_getitimer_args *, register_t *);
int	compat_50_sys_clock_gettime(struct lwp *, const struct compat_50_sys_clock_gettime_args *,
	    register_t *);
int	compat_50_sys_clock_getres(struct lwp *, const struct compat_50_sys_clock_getres_args *,
	    register_t *);
int	compat_30_sys_socket(struct lwp *, const struct compat_30_sys_socket_args *, register_t *);
struct compat_50_sys_nanosleep_args { uint32_t rqtp; uint32_t rmtp; };
struct compat_50_sys___sigtimedwait_args { uint32_t set; uint32_t info; uint32_t timeout; };
struct compat_50_sys_wait4_args { int32_t pid; uint32_t status; int32_t options; uint32_t rusage; };

int	compat_50_sys_nanosleep(struct lwp *, const struct compat_50_sys_nanosleep_args *, register_t *);
int	compat_50_sys___sigtimedwait(struct lwp *, const struct compat_50_sys___sigtimedwait_args *,
	    register_t *);
int	compat_50_sys_wait4(struct lwp *, const struct compat_50_sys_wait4_args *, register_t *);
struct compat_50_sys_utimes_args { uint32_t path; uint32_t tptr; };
struct compat_50_sys_lutimes_args { uint32_t path; uint32_t tptr; };
struct compat_50_sys_futimes_args { int32_t fd; uint32_t tptr; };
struct compat_50_sys_settimeofday_args { uint32_t tv; uint32_t tzp; };
struct compat_50_sys_clock_settime_args { int32_t clock_id; uint32_t tp; };

int	compat_50_sys_utimes(struct lwp *, const struct compat_50_sys_utimes_args *, register_t *);
int	compat_50_sys_lutimes(struct lwp *, const struct compat_50_sys_lutimes_args *, register_t *);
int	compat_50_sys_futimes(struct lwp *, const struct compat_50_sys_futimes_args *, register_t *);
int	compat_50_sys_settimeofday(struct lwp *, const struct compat_50_sys_settimeofday_args *,
	    register_t *);
int	compat_50_sys_clock_settime(struct lwp *, const struct compat_50_sys_clock_settime_args *,
	    register_t *);
struct compat_50_sys_getrusage_args { int32_t who; uint32_t rusage; };

int	compat_50_sys_getrusage(struct lwp *, const struct compat_50_sys_getrusage_args *, register_t *);
int	do_sys_fstat(int, struct stat *);

namespace {

// The old record has 32 bits for seconds, so 2147483647 is the last second it can show; 2147483648
// would come out as -2147483648. Nanoseconds stay below 1000000000 and fit as they are.
void
ts_to_ts50(const struct stat_timespec *ts, struct timespec50 *ts50)
{
	ts50->tv_sec = (int32_t)ts->tv_sec;
	ts50->tv_nsec = ts->tv_nsec;
}

} // namespace

// This pair stands outside the unnamed namespaces and so has external linkage; a changed signature
// can affect other sources.
void
timeval_to_timeval50(const struct timeval *tv, struct timeval50 *tv50)
{
	tv50->tv_sec = (int32_t)tv->tv_sec;
	tv50->tv_usec = (int32_t)tv->tv_usec;
}

// Widening keeps the sign, so a time before 1970 stays negative. The microseconds are not
// range-checked here; that is left to whoever takes the result.
void
timeval50_to_timeval(const struct timeval50 *tv50, struct timeval *tv)
{
	tv->tv_sec = tv50->tv_sec;
	tv->tv_usec = tv50->tv_usec;
}

void
cvtstat(const struct stat *sb, struct stat30 *o)
{
	// The whole record is later copied to user space, padding and spare fields included. Clearing
	// it first keeps leftover kernel stack bytes out of that copy.
	memset(o, 0, sizeof(*o));
	o->st_dev = (uint32_t)sb->st_dev;
	o->st_mode = sb->st_mode;
	o->st_ino = sb->st_ino;
	o->st_nlink = sb->st_nlink;
	o->st_uid = sb->st_uid;
	o->st_gid = sb->st_gid;
	o->st_rdev = (uint32_t)sb->st_rdev;
	ts_to_ts50(&sb->st_atimespec, &o->st_atimespec);
	ts_to_ts50(&sb->st_mtimespec, &o->st_mtimespec);
	ts_to_ts50(&sb->st_ctimespec, &o->st_ctimespec);
	ts_to_ts50(&sb->st_birthtimespec, &o->st_birthtimespec);
	o->st_size = sb->st_size;
	o->st_blocks = sb->st_blocks;
	o->st_blksize = sb->st_blksize;
	o->st_flags = sb->st_flags;
	o->st_gen = sb->st_gen;
}

// Differs from cvtstat in the field order of the older record and in the inode number, which is
// cut to 32 bits.
void
stat_to_stat13(const struct stat *sb, struct stat13 *o)
{
	memset(o, 0, sizeof(*o));
	o->st_dev = (uint32_t)sb->st_dev;
	// An inode number of 4294967297 reads as 1 here, so two files can show the same number to a
	// program using this record.
	o->st_ino = (uint32_t)sb->st_ino;
	o->st_mode = sb->st_mode;
	o->st_nlink = sb->st_nlink;
	o->st_uid = sb->st_uid;
	o->st_gid = sb->st_gid;
	o->st_rdev = (uint32_t)sb->st_rdev;
	ts_to_ts50(&sb->st_atimespec, &o->st_atimespec);
	ts_to_ts50(&sb->st_mtimespec, &o->st_mtimespec);
	ts_to_ts50(&sb->st_ctimespec, &o->st_ctimespec);
	o->st_size = sb->st_size;
	o->st_blocks = sb->st_blocks;
	o->st_blksize = sb->st_blksize;
	o->st_flags = sb->st_flags;
	o->st_gen = sb->st_gen;
	ts_to_ts50(&sb->st_birthtimespec, &o->st_birthtimespec);
}

namespace {

// Takes the worker's result as its first argument, so a handler can be a single expression. The
// worker has run by the time this body starts, and on an error sb is not read, since it may never
// have been filled.
int
stat30_out(int error, const struct stat *sb, uint32_t ub)
{
	if (error != 0)
		return error;
	struct stat30 o;
	cvtstat(sb, &o);
	return copyout(&o, syscallarg_uptr(ub), sizeof(o));
}

// The same contract as stat30_out, for the older record: an error passes straight through and
// nothing is written to ub.
int
stat13_out(int error, const struct stat *sb, uint32_t ub)
{
	if (error != 0)
		return error;
	struct stat13 o;
	stat_to_stat13(sb, &o);
	return copyout(&o, syscallarg_uptr(ub), sizeof(o));
}

// Turns the number into a pointer without reading the string. The result is still a user address,
// so kernel code must not dereference it directly.
const char *
upath(uint32_t path)
{
	return (const char *)syscallarg_uptr(path);
}

} // namespace

int
compat_50_sys___stat30(struct lwp *, const struct compat_50_sys___stat30_args *uap, register_t *)
{
	struct stat sb;
	// FOLLOW reports on the file a symbolic link leads to; the lstat handlers pass NOFOLLOW and
	// report on the link itself. That flag is the sole difference between the two.
	return stat30_out(do_sys_stat(upath(uap->path), FOLLOW, &sb), &sb, uap->ub);
}

int
compat_50_sys___lstat30(struct lwp *, const struct compat_50_sys___lstat30_args *uap, register_t *)
{
	struct stat sb;
	return stat30_out(do_sys_stat(upath(uap->path), NOFOLLOW, &sb), &sb, uap->ub);
}

int
compat_50_sys___fstat30(struct lwp *, const struct compat_50_sys___fstat30_args *uap, register_t *)
{
	struct stat sb;
	// The user address is named sb in this argument record, not ub, while the local sb is the
	// kernel's copy.
	return stat30_out(do_sys_fstat(uap->fd, &sb), &sb, uap->sb);
}

int
compat_30_sys___stat13(struct lwp *, const struct compat_30_sys___stat13_args *uap, register_t *)
{
	struct stat sb;
	return stat13_out(do_sys_stat(upath(uap->path), FOLLOW, &sb), &sb, uap->ub);
}

int
compat_30_sys___lstat13(struct lwp *, const struct compat_30_sys___lstat13_args *uap, register_t *)
{
	struct stat sb;
	return stat13_out(do_sys_stat(upath(uap->path), NOFOLLOW, &sb), &sb, uap->ub);
}

int
compat_30_sys___fstat13(struct lwp *, const struct compat_30_sys___fstat13_args *uap, register_t *)
{
	struct stat sb;
	return stat13_out(do_sys_fstat(uap->fd, &sb), &sb, uap->sb);
}

int
compat_50_sys_gettimeofday(struct lwp *, const struct compat_50_sys_gettimeofday_args *uap,
    register_t *)
{
	int error = 0;
	// Both addresses are optional and a zero skips that part. With both zero the call succeeds and
	// writes nothing.
	if (uap->tp != 0) {
		struct timeval tv;
		microtime(&tv);
		struct timeval50 tv50;
		timeval_to_timeval50(&tv, &tv50);
		error = copyout(&tv50, syscallarg_uptr(uap->tp), sizeof(tv50));
	}
	// If the time could not be written, the zone is not tried and the first error is kept.
	if (error == 0 && uap->tzp != 0) {
		// The zone record is answered as two zero words: the kernel reports no offset and no
		// daylight rule.
		const int32_t tz[2] = {0, 0};
		error = copyout(tz, syscallarg_uptr(uap->tzp), sizeof(tz));
	}
	return error;
}

namespace {

struct itimerval50 {
	struct timeval50 it_interval;
	struct timeval50 it_value;
};
// Four 32-bit words: the interval at 0 and the value at 8.
static_assert(sizeof(struct itimerval50) == 16);

// Also returns early when up is zero, so clock_getres with no result address still reports a bad
// clock but otherwise succeeds. clock_gettime does its own copy because it has no such exemption:
// there a zero address goes to copyout like any other.
int
timespec50_out(int error, const struct timespec *ts, uint32_t up)
{
	if (error != 0 || up == 0)
		return error;
	const struct timespec50 o = {(int32_t)ts->tv_sec, (int32_t)ts->tv_nsec};
	return copyout(&o, syscallarg_uptr(up), sizeof(o));
}

} // namespace

// Also called by compat_50_sys_setitimer to deliver the old value, so a change to its checks or
// layout shows up in both calls.
int
compat_50_sys_getitimer(struct lwp *l, const struct compat_50_sys_getitimer_args *uap, register_t *)
{
	struct itimerval aitv;
	int error = dogetitimer(l->l_proc, uap->which, &aitv);
	if (error != 0)
		return error;
	struct itimerval50 o;
	timeval_to_timeval50(&aitv.it_interval, &o.it_interval);
	timeval_to_timeval50(&aitv.it_value, &o.it_value);
	return copyout(&o, syscallarg_uptr(uap->itv), sizeof(o));
}

int
compat_50_sys_setitimer(struct lwp *l, const struct compat_50_sys_setitimer_args *uap,
    register_t *retval)
{
	// The cast makes one test cover both ends: -1 becomes 4294967295, which is above 2. Timers 0,
	// 1 and 2 pass.
	if ((uint32_t)uap->which > 2)
		return EINVAL;
	struct itimerval aitv;
	// The new value is read before the old one is written, because itv and oitv may name the same
	// buffer. In the other order the call would read back the old setting it had just stored.
	if (uap->itv != 0) {
		struct itimerval50 o;
		int error = copyin(syscallarg_uptr(uap->itv), &o, sizeof(o));
		if (error != 0)
			return error;
		timeval50_to_timeval(&o.it_interval, &aitv.it_interval);
		timeval50_to_timeval(&o.it_value, &aitv.it_value);
	}
	if (uap->oitv != 0) {
		// The old value has to be fetched before dosetitimer replaces it. A failed copy returns
		// here, with the timer still unchanged.
		const struct compat_50_sys_getitimer_args g = {uap->which, uap->oitv};
		int error = compat_50_sys_getitimer(l, &g, retval);
		if (error != 0)
			return error;
	}
	// Without a new value this is a query. aitv was never filled in that case and must not reach
	// dosetitimer.
	if (uap->itv == 0)
		return 0;
	return dosetitimer(l->l_proc, uap->which, &aitv);
}

int
compat_50_sys_clock_gettime(struct lwp *, const struct compat_50_sys_clock_gettime_args *uap,
    register_t *)
{
	struct timespec ts;
	int error = clock_gettime1(uap->clock_id, &ts);
	if (error != 0)
		return error;
	const struct timespec50 o = {(int32_t)ts.tv_sec, (int32_t)ts.tv_nsec};
	return copyout(&o, syscallarg_uptr(uap->tp), sizeof(o));
}

int
compat_50_sys_clock_getres(struct lwp *, const struct compat_50_sys_clock_getres_args *uap,
    register_t *)
{
	struct timespec ts;
	return timespec50_out(clock_getres1(uap->clock_id, &ts), &ts, uap->tp);
}

int
compat_30_sys_socket(struct lwp *l, const struct compat_30_sys_socket_args *uap, register_t *retval)
{
	const struct sys___socket30_args a = {uap->domain, uap->type, uap->protocol};
	int error = sys___socket30(l, &a, retval);
	// A caller of the old call gets EPROTONOSUPPORT for an unknown address family, where the
	// current call says EAFNOSUPPORT. Other results, success included, pass unchanged.
	return error == EAFNOSUPPORT ? EPROTONOSUPPORT : error;
}

namespace {

// Has the parameters of copyin so that sigtimedwait1 and kevent1 can take it as their fetch
// routine. The size argument is ignored on purpose: callers give the size of the current timespec,
// and copying that many bytes would read past the old record. kaddr must point to a whole struct
// timespec.
int
fetch_timespec50(const void *uaddr, void *kaddr, size_t)
{
	struct timespec50 o;
	int error = copyin(uaddr, &o, sizeof(o));
	if (error != 0)
		return error;
	struct timespec *ts = (struct timespec *)kaddr;
	// Clears any padding in the current record, which the two assignments below would leave unset.
	memset(ts, 0, sizeof(*ts));
	ts->tv_sec = o.tv_sec;
	ts->tv_nsec = o.tv_nsec;
	return 0;
}

// The counterpart in the shape of copyout. It too ignores the size, since writing the current
// record's size would overrun the user's smaller buffer.
int
store_timespec50(const void *kaddr, void *uaddr, size_t)
{
	const struct timespec *ts = (const struct timespec *)kaddr;
	const struct timespec50 o = {(int32_t)ts->tv_sec, (int32_t)ts->tv_nsec};
	return copyout(&o, uaddr, sizeof(o));
}

struct rusage50 {
	struct timeval50 ru_utime;
	struct timeval50 ru_stime;
	int32_t	ru_maxrss;
	// Holds in one array the counters that follow ru_maxrss, from ru_ixrss to ru_nivcsw. With the
	// two 8-byte times and ru_maxrss that makes 8 + 8 + 4 + 52 = 72 bytes.
	int32_t	ru_counters[13];
};
static_assert(sizeof(struct rusage50) == 72);

void
rusage_to_rusage50(const struct rusage *ru, struct rusage50 *o)
{
	// Brace initialisation refuses narrowing, so the 64-bit seconds need the cast; the
	// microseconds need none.
	o->ru_utime = {(int32_t)ru->ru_utime.tv_sec, ru->ru_utime.tv_usec};
	o->ru_stime = {(int32_t)ru->ru_stime.tv_sec, ru->ru_stime.tv_usec};
	o->ru_maxrss = ru->ru_maxrss;
	// Copies 52 bytes beginning at ru_ixrss, running on through the fields after it. This depends
	// on those fields being adjacent and in the old order.
	memcpy(o->ru_counters, &ru->ru_ixrss, sizeof(o->ru_counters));
}
// From the first counter to the last is 48 bytes, which with the last one's own 4 makes the 52
// copied above. A field added or widened between them stops the build; two fields swapped within
// the range would not be noticed.
static_assert(offsetof(struct rusage, ru_nivcsw) - offsetof(struct rusage, ru_ixrss) == 12 * 4);

} // namespace

int
compat_50_sys_getrusage(struct lwp *l, const struct compat_50_sys_getrusage_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	struct rusage ru;
	// A process without p_stats then reports zeros instead of stack contents.
	memset(&ru, 0, sizeof(ru));
	switch (uap->who) {
	case RUSAGE_SELF: {
		struct timeval ut, st;
		// The lock is held over all three steps so that the saved totals, the times and the
		// figures from the threads belong to one moment.
		mutex_enter(&p->p_lock);
		if (p->p_stats != nullptr)
			ru = p->p_stats->p_ru;
		calcru(p, &ut, &st, nullptr, nullptr);
		rulwps(p, &ru);
		mutex_exit(&p->p_lock);
		// The times from calcru are stored last and replace whatever ru held for them. Only locals
		// are touched from here on, so the lock is already released.
		ru.ru_utime.tv_sec = ut.tv_sec;
		ru.ru_utime.tv_usec = (int32_t)ut.tv_usec;
		ru.ru_stime.tv_sec = st.tv_sec;
		ru.ru_stime.tv_usec = (int32_t)st.tv_usec;
		break;
	}
	// The children's usage is read as one stored total, so neither calcru nor rulwps is needed.
	case RUSAGE_CHILDREN:
		mutex_enter(&p->p_lock);
		if (p->p_stats != nullptr)
			ru = p->p_stats->p_cru;
		mutex_exit(&p->p_lock);
		break;
	default:
		return EINVAL;
	}
	struct rusage50 o;
	rusage_to_rusage50(&ru, &o);
	return copyout(&o, syscallarg_uptr(uap->rusage), sizeof(o));
}

int
compat_50_sys_nanosleep(struct lwp *l, const struct compat_50_sys_nanosleep_args *uap, register_t *)
{
	struct timespec rqt, rmt;
	int error = fetch_timespec50(syscallarg_uptr(uap->rqtp), &rqt, sizeof(rqt));
	if (error != 0)
		return error;
	// The remaining time is requested only if the caller gave a place for it.
	error = nanosleep1(l, &rqt, uap->rmtp != 0 ? &rmt : nullptr);
	// The remainder is written after a full sleep as well as after an interrupted one. On other
	// errors rmt may not have been set, so it is not copied. A failed copy replaces the result,
	// EINTR included.
	if (uap->rmtp != 0 && (error == 0 || error == EINTR)) {
		int error1 = store_timespec50(&rmt, syscallarg_uptr(uap->rmtp), sizeof(rmt));
		if (error1 != 0)
			error = error1;
	}
	return error;
}

int
compat_50_sys___sigtimedwait(struct lwp *l, const struct compat_50_sys___sigtimedwait_args *uap,
    register_t *retval)
{
	// The three words are unchanged, so they are repacked into the current call's record. Only the
	// timeout differs in layout, which is why the plain copyin and copyout are passed along with
	// the two timespec50 routines.
	const struct sys_____sigtimedwait50_args a = {uap->set, uap->info, uap->timeout};
	int error = sigtimedwait1(l, &a, retval, copyin, copyout, fetch_timespec50, store_timespec50);
	// The call's return value on success is set to 0 here, whatever the worker left in it.
	if (error == 0)
		*retval = 0;
	return error;
}

// The change and event records are the current ones; only the timeout is old.
int
compat_50_sys_kevent(struct lwp *, const struct compat_50_sys_kevent_args *uap, register_t *retval)
{
	// The timeout is typed as the current timespec to suit kevent1, but it points to an old record
	// in user space. It may be read only through fetch_timespec50, the last argument.
	return kevent1(retval, uap->fd, (const struct kevent *)syscallarg_uptr(uap->changelist),
	    uap->nchanges, (struct kevent *)syscallarg_uptr(uap->eventlist), uap->nevents,
	    (const struct timespec *)syscallarg_uptr(uap->timeout), fetch_timespec50);
}

int
compat_50_sys_wait4(struct lwp *, const struct compat_50_sys_wait4_args *uap, register_t *retval)
{
	// pid goes in as the selector and comes back as the process that was found.
	int status = 0, pid = uap->pid;
	struct rusage ru;
	int error = do_sys_wait(&pid, &status, uap->options, uap->rusage != 0 ? &ru : nullptr);
	retval[0] = pid;
	// Zero means no process was collected, so ru and status hold nothing to report. The worker's
	// error, or 0, is returned as it stands.
	if (pid == 0)
		return error;
	// Usage is copied before status, and a failure here skips the status. The worker has already
	// finished by then, so a copy error does not undo the wait.
	if (uap->rusage != 0) {
		struct rusage50 o;
		rusage_to_rusage50(&ru, &o);
		error = copyout(&o, syscallarg_uptr(uap->rusage), sizeof(o));
	}
	if (error == 0 && uap->status != 0)
		error = copyout(&status, syscallarg_uptr(uap->status), sizeof(status));
	return error;
}

namespace {

// Two old time values in (none: now), as the nanosecond pair the worker takes.
int
utimes50(struct lwp *l, struct vnode *vp, uint32_t path, int flag, uint32_t tptr)
{
	// A zero path becomes a null pointer, which is how futimes passes a vnode and no name.
	const char *p = path != 0 ? upath(path) : nullptr;
	if (tptr == 0)
		return do_sys_utimens(l, vp, p, flag, nullptr, UIO_SYSSPACE);
	struct timeval50 tv[2];
	int error = copyin(syscallarg_uptr(tptr), tv, sizeof(tv));
	if (error != 0)
		return error;
	struct timespec ts[2];
	// As in fetch_timespec50, clears padding that the field assignments do not reach.
	memset(ts, 0, sizeof(ts));
	for (int i = 0; i < 2; i++) {
		// A microsecond count outside a second is refused, not wrapped.
		if (tv[i].tv_usec < 0 || tv[i].tv_usec >= 1000000)
			return EINVAL;
		ts[i].tv_sec = tv[i].tv_sec;
		// The range check above keeps the product within 32 bits: 999999 * 1000 = 999999000.
		ts[i].tv_nsec = tv[i].tv_usec * 1000;
	}
	// Both entries have been checked before this point, so a bad second value leaves the first
	// unapplied too. UIO_SYSSPACE tells the worker that ts is kernel memory and needs no further
	// copyin.
	return do_sys_utimens(l, vp, p, flag, ts, UIO_SYSSPACE);
}

} // namespace

int
compat_50_sys_utimes(struct lwp *l, const struct compat_50_sys_utimes_args *uap, register_t *)
{
	return utimes50(l, nullptr, uap->path, FOLLOW, uap->tptr);
}

int
compat_50_sys_lutimes(struct lwp *l, const struct compat_50_sys_lutimes_args *uap, register_t *)
{
	// NOFOLLOW sets the times of a symbolic link itself, not those of its target.
	return utimes50(l, nullptr, uap->path, NOFOLLOW, uap->tptr);
}

int
compat_50_sys_futimes(struct lwp *l, const struct compat_50_sys_futimes_args *uap, register_t *)
{
	struct file *fp;
	int error = fd_getvnode((unsigned)uap->fd, &fp);
	if (error != 0)
		return error;
	// The file stays referenced while its vnode is in use. The result is saved rather than
	// returned at once, so that fd_putfile below runs on failure as well.
	error = utimes50(l, (struct vnode *)fp->f_data, 0, 0, uap->tptr);
	fd_putfile((unsigned)uap->fd);
	return error;
}

int
compat_50_sys_settimeofday(struct lwp *l, const struct compat_50_sys_settimeofday_args *uap,
    register_t *)
{
	struct timeval tv;
	// Time and zone are each optional. tv is left unset when no time is given, which is why a null
	// pointer is passed below in that case.
	if (uap->tv != 0) {
		struct timeval50 o;
		int error = copyin(syscallarg_uptr(uap->tv), &o, sizeof(o));
		if (error != 0)
			return error;
		memset(&tv, 0, sizeof(tv));
		timeval50_to_timeval(&o, &tv);
	}
	// The time is a kernel copy by now, while the zone is still a user address for the worker to
	// deal with.
	return settimeofday1(uap->tv != 0 ? &tv : nullptr, false,
	    uap->tzp != 0 ? syscallarg_uptr(uap->tzp) : nullptr, l, SETTIME_CHECK);
}

int
compat_50_sys_clock_settime(struct lwp *l, const struct compat_50_sys_clock_settime_args *uap,
    register_t *)
{
	struct timespec ts;
	int error = fetch_timespec50(syscallarg_uptr(uap->tp), &ts, sizeof(ts));
	if (error != 0)
		return error;
	// fetch_timespec50 does not check the range, so it is done here: 999999999 is accepted,
	// 1000000000 and -1 give EINVAL.
	if (ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000)
		return EINVAL;
	return clock_settime1(l->l_proc, uap->clock_id, &ts, SETTIME_CHECK);
}

// The current action record; the handler returns through the old frame.
int
compat_16_sys___sigaction14(struct lwp *l, const struct compat_16_sys___sigaction14_args *uap,
    register_t *)
{
	struct sigaction nsa, osa;
	// The record is copied in and out with no conversion, so its layout is part of this call's
	// interface. A change in its size stops the build.
	static_assert(sizeof(struct sigaction) == 24);
	int error;
	// The copy runs only when nsa is given, since the left side of the test decides first.
	if (uap->nsa != 0 && (error = copyin(syscallarg_uptr(uap->nsa), &nsa, sizeof(nsa))) != 0)
		return error;
	error = sigaction1(l, uap->signum, uap->nsa != 0 ? &nsa : nullptr,
	    uap->osa != 0 ? &osa : nullptr, nullptr, 0);
	// osa is filled only by a successful call, so an error must not lead to a copy of it.
	if (error == 0 && uap->osa != 0)
		error = copyout(&osa, syscallarg_uptr(uap->osa), sizeof(osa));
	return error;
}

namespace {

// Whether a live process still has an action with the old frame.
bool
compat_old_frame_in_use()
{
	bool busy = false;
	mutex_enter(proc_lock);
	struct proc *p;
	LIST_FOREACH(p, &allproc, p_list) {
		// Marker entries are placeholders in the list, not processes, so their other flags mean
		// nothing here.
		if ((p->p_flag & PK_MARKER) != 0)
			continue;
		if ((p->p_flag & PK_OLDSIGRETURN) != 0) {
			busy = true;
			// One match settles the answer. Leaving by break rather than return still passes
			// through mutex_exit below.
			break;
		}
	}
	mutex_exit(proc_lock);
	return busy;
}

// Handlers take differently typed argument records, so each is cast to the common sy_call_t. The
// step through void (*)(void) avoids the compiler's warning about incompatible function types. The
// cast also removes type checking, so a number paired with the wrong handler compiles without
// complaint.
#define COMPAT_ROW(code, fn) {(uint16_t)(code), 0, (sy_call_t *)(void (*)(void))(fn)}

// Pairs each old call number with its handler. The rows are not in numeric order, and the entry
// with a null handler marks the end, so new rows go before it. Installing and removing both use
// this one table, which keeps the two in step.
const struct syscall_package compat_syscalls[] = {
	COMPAT_ROW(7, compat_50_sys_wait4),
	COMPAT_ROW(83, compat_50_sys_setitimer),
	COMPAT_ROW(86, compat_50_sys_getitimer),
	COMPAT_ROW(97, compat_30_sys_socket),
	COMPAT_ROW(116, compat_50_sys_gettimeofday),
	COMPAT_ROW(117, compat_50_sys_getrusage),
	COMPAT_ROW(122, compat_50_sys_settimeofday),
	COMPAT_ROW(138, compat_50_sys_utimes),
	COMPAT_ROW(206, compat_50_sys_futimes),
	COMPAT_ROW(232, compat_50_sys_clock_gettime),
	COMPAT_ROW(233, compat_50_sys_clock_settime),
	COMPAT_ROW(234, compat_50_sys_clock_getres),
	COMPAT_ROW(240, compat_50_sys_nanosleep),
	COMPAT_ROW(244, compat_50_sys___sigtimedwait),
	COMPAT_ROW(265, compat_50_sys_mq_timedsend),
	COMPAT_ROW(266, compat_50_sys_mq_timedreceive),
	COMPAT_ROW(272, compat_30_sys_getdents),
	COMPAT_ROW(276, compat_50_sys_lutimes),
	COMPAT_ROW(278, compat_30_sys___stat13),
	COMPAT_ROW(279, compat_30_sys___fstat13),
	COMPAT_ROW(280, compat_30_sys___lstat13),
	COMPAT_ROW(387, compat_50_sys___stat30),
	COMPAT_ROW(388, compat_50_sys___fstat30),
	COMPAT_ROW(389, compat_50_sys___lstat30),
	COMPAT_ROW(14, compat_50_sys_mknod),
	COMPAT_ROW(18, compat_20_sys_getfsstat),
	COMPAT_ROW(21, compat_40_sys_mount),
	COMPAT_ROW(93, compat_50_sys_select),
	COMPAT_ROW(140, compat_50_sys_adjtime),
	COMPAT_ROW(148, compat_50_sys_quotactl),
	COMPAT_ROW(157, compat_20_sys_statfs),
	COMPAT_ROW(158, compat_20_sys_fstatfs),
	COMPAT_ROW(161, compat_30_sys_getfh),
	COMPAT_ROW(237, compat_50_sys_timer_settime),
	COMPAT_ROW(238, compat_50_sys_timer_gettime),
	COMPAT_ROW(298, compat_30_sys_fhopen),
	COMPAT_ROW(299, compat_30_sys_fhstat),
	COMPAT_ROW(300, compat_20_sys_fhstatfs),
	COMPAT_ROW(320, compat_50_sys__lwp_park),
	COMPAT_ROW(345, compat_50_sys_kevent),
	COMPAT_ROW(359, compat_30_sys_fhstatvfs1),
	COMPAT_ROW(373, compat_50_sys_pselect),
	COMPAT_ROW(374, compat_50_sys_pollts),
	COMPAT_ROW(291, compat_16_sys___sigaction14),
	COMPAT_ROW(295, compat_16_sys___sigreturn14),
	COMPAT_ROW(392, compat_30_sys___fhstat30),
	COMPAT_ROW(393, compat_50_sys___ntp_gettime30),
	COMPAT_ROW(398, compat_50_sys___fhstat40),
	COMPAT_ROW(404, compat_50_sys_aio_suspend),
	COMPAT_ROW(169, compat_10_sys_semsys),
	COMPAT_ROW(170, compat_10_sys_msgsys),
	COMPAT_ROW(171, compat_10_sys_shmsys),
	COMPAT_ROW(220, compat_14_sys___semctl),
	COMPAT_ROW(224, compat_14_sys_msgctl),
	COMPAT_ROW(229, compat_14_sys_shmctl),
	COMPAT_ROW(301, compat_50_sys_____semctl13),
	COMPAT_ROW(302, compat_50_sys___msgctl13),
	COMPAT_ROW(303, compat_50_sys___shmctl13),
	COMPAT_ROW(99, compat_43_sys_accept),
	COMPAT_ROW(101, compat_43_sys_send),
	COMPAT_ROW(102, compat_43_sys_recv),
	COMPAT_ROW(113, compat_43_sys_recvmsg),
	COMPAT_ROW(114, compat_43_sys_sendmsg),
	COMPAT_ROW(125, compat_43_sys_recvfrom),
	COMPAT_ROW(141, compat_43_sys_getpeername),
	COMPAT_ROW(150, compat_43_sys_getsockname),
	COMPAT_ROW(46, compat_13_sys_sigaction),
	COMPAT_ROW(48, compat_13_sys_sigprocmask),
	COMPAT_ROW(52, compat_13_sys_sigpending),
	COMPAT_ROW(53, compat_13_sys_sigaltstack),
	COMPAT_ROW(103, compat_13_sys_sigreturn),
	COMPAT_ROW(108, compat_43_sys_sigvec),
	COMPAT_ROW(109, compat_43_sys_sigblock),
	COMPAT_ROW(110, compat_43_sys_sigsetmask),
	COMPAT_ROW(111, compat_13_sys_sigsuspend),
	COMPAT_ROW(112, compat_43_sys_sigstack),
	COMPAT_ROW(146, compat_43_sys_killpg),
	COMPAT_ROW(55, compat_12_sys_reboot),
	COMPAT_ROW(64, compat_43_sys_getpagesize),
	COMPAT_ROW(65, compat_12_sys_msync),
	COMPAT_ROW(71, compat_43_sys_mmap),
	COMPAT_ROW(84, compat_43_sys_wait),
	COMPAT_ROW(85, compat_12_sys_swapon),
	COMPAT_ROW(144, compat_43_sys_getrlimit),
	COMPAT_ROW(145, compat_43_sys_setrlimit),
	COMPAT_ROW(162, compat_09_sys_getdomainname),
	COMPAT_ROW(163, compat_09_sys_setdomainname),
	COMPAT_ROW(164, compat_09_sys_uname),
	COMPAT_ROW(188, compat_12_sys_stat),
	COMPAT_ROW(189, compat_12_sys_fstat),
	COMPAT_ROW(190, compat_12_sys_lstat),
	COMPAT_ROW(196, compat_12_sys_getdirentries),
	{0, 0, nullptr},
};

// Records the sysctl nodes as they are made. Both setup routines add to this log, so one teardown
// removes what they created.
struct sysctllog *compat_clog;

// The boot time as old programs read it: 32-bit seconds, microseconds.
// Read when asked: the built-in module makes the node before the clock
// has set the boot time.
int
sysctl_kern_oboottime(SYSCTLFN_ARGS)
{
	// Nanoseconds are cut down to whole microseconds: 123456789 becomes 123456.
	struct timeval50 bt = {(int32_t)boottime.tv_sec, (int32_t)(boottime.tv_nsec / 1000)};
	// The lookup works on a private copy of the node, so pointing its data at the local bt leaves
	// the registered node alone. Both live only until sysctl_lookup returns.
	struct sysctlnode node = *rnode;
	node.sysctl_data = &bt;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

void
compat_sysctl_time(struct sysctllog **clog)
{
	// The node is made with a handler and no data address; the value comes from
	// sysctl_kern_oboottime on each request.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "oboottime",
	    nullptr, sysctl_kern_oboottime, 0, nullptr, sizeof(struct timeval50), CTL_KERN, 21,
	    CTL_EOL);
}

} // namespace

// Must run before compat_sysctl_fini, which takes down what has been logged here.
void
compat_sysctl_init(void)
{
	compat_sysctl_time(&compat_clog);
	compat_sysctl_vfs(&compat_clog);
}

void
compat_sysctl_fini(void)
{
	sysctl_teardown(&compat_clog);
}

// Installs or removes the hooks as a unit. In both directions the step that can fail comes ahead
// of those that cannot report an error, so a refusal leaves little or nothing to undo.
int
compat_modcmd(int cmd, void *)
{
	switch (cmd) {
	case MODULE_CMD_INIT: {
		// Comes first because it is the one step here that returns an error; at this point no hook
		// has been set.
		int error = syscall_establish(nullptr, compat_syscalls);
		if (error != 0)
			return error;
		sendsig_sigcontext_vec = sendsig_sigcontext;
		compat_sysctl_init();
		compat_sysvipc50_on = true;
		// The write lock keeps the pointer from changing under code that holds ttcompat_lock while
		// using it.
		rw_enter(&ttcompat_lock, RW_WRITER);
		ttcompatvec = ttcompat;
		rw_exit(&ttcompat_lock);
		return 0;
	}
	case MODULE_CMD_FINI: {
		// A handler entered through the old frame returns by a system call from this table, such
		// as row 295. Removing the rows while a process depends on them would leave it no way
		// back, so unloading is refused with EBUSY.
		if (compat_old_frame_in_use())
			return EBUSY;
		// Cleared before the rows go, so that signal delivery stops using the old frame before its
		// return calls disappear.
		sendsig_sigcontext_vec = nullptr;
		int error = syscall_disestablish(nullptr, compat_syscalls);
		if (error != 0) {
			// The rows are still installed after a failed removal, so the signal hook is put back
			// to match. The sysctl nodes, the export flag and the terminal hook have not been
			// touched yet.
			sendsig_sigcontext_vec = sendsig_sigcontext;
			return error;
		}
		compat_sysctl_fini();
		compat_sysvipc50_on = false;
		rw_enter(&ttcompat_lock, RW_WRITER);
		ttcompatvec = nullptr;
		rw_exit(&ttcompat_lock);
		return 0;
	}
	}
	// Reached for any command other than the two above.
	return ENOTTY;
}

// The macro ties the name compat to compat_modcmd, so renaming either breaks the pair. The null
// last argument means no other module is required.
MODULE(MODULE_CLASS_MISC, compat, nullptr);

// Its system calls' records.
SYSCALL_RECORD(SYS_compat_50_wait4, compat_50_sys_wait4, const struct compat_50_sys_wait4_args *);
// Each line joins a call's constant, its handler and the type of its argument record; the type has
// to agree with the handler's second parameter. This list covers the handlers defined in this
// source, so a new one here needs a line below as well as a row in compat_syscalls.
SYSCALL_RECORD(SYS_compat_50_setitimer, compat_50_sys_setitimer, const struct compat_50_sys_setitimer_args *);
SYSCALL_RECORD(SYS_compat_50_getitimer, compat_50_sys_getitimer, const struct compat_50_sys_getitimer_args *);
SYSCALL_RECORD(SYS_compat_30_socket, compat_30_sys_socket, const struct compat_30_sys_socket_args *);
SYSCALL_RECORD(SYS_compat_50_gettimeofday, compat_50_sys_gettimeofday, const struct compat_50_sys_gettimeofday_args *);
SYSCALL_RECORD(SYS_compat_50_getrusage, compat_50_sys_getrusage, const struct compat_50_sys_getrusage_args *);
SYSCALL_RECORD(SYS_compat_50_settimeofday, compat_50_sys_settimeofday, const struct compat_50_sys_settimeofday_args *);
SYSCALL_RECORD(SYS_compat_50_utimes, compat_50_sys_utimes, const struct compat_50_sys_utimes_args *);
SYSCALL_RECORD(SYS_compat_50_futimes, compat_50_sys_futimes, const struct compat_50_sys_futimes_args *);
SYSCALL_RECORD(SYS_compat_50_clock_gettime, compat_50_sys_clock_gettime, const struct compat_50_sys_clock_gettime_args *);
SYSCALL_RECORD(SYS_compat_50_clock_settime, compat_50_sys_clock_settime, const struct compat_50_sys_clock_settime_args *);
SYSCALL_RECORD(SYS_compat_50_clock_getres, compat_50_sys_clock_getres, const struct compat_50_sys_clock_getres_args *);
SYSCALL_RECORD(SYS_compat_50_nanosleep, compat_50_sys_nanosleep, const struct compat_50_sys_nanosleep_args *);
SYSCALL_RECORD(SYS_compat_50___sigtimedwait, compat_50_sys___sigtimedwait, const struct compat_50_sys___sigtimedwait_args *);
SYSCALL_RECORD(SYS_compat_50_lutimes, compat_50_sys_lutimes, const struct compat_50_sys_lutimes_args *);
SYSCALL_RECORD(SYS_compat_30___stat13, compat_30_sys___stat13, const struct compat_30_sys___stat13_args *);
SYSCALL_RECORD(SYS_compat_30___fstat13, compat_30_sys___fstat13, const struct compat_30_sys___fstat13_args *);
SYSCALL_RECORD(SYS_compat_30___lstat13, compat_30_sys___lstat13, const struct compat_30_sys___lstat13_args *);
SYSCALL_RECORD(SYS_compat_16___sigaction14, compat_16_sys___sigaction14, const struct compat_16_sys___sigaction14_args *);
SYSCALL_RECORD(SYS_compat_50_kevent, compat_50_sys_kevent, const struct compat_50_sys_kevent_args *);
SYSCALL_RECORD(SYS_compat_50___stat30, compat_50_sys___stat30, const struct compat_50_sys___stat30_args *);
SYSCALL_RECORD(SYS_compat_50___fstat30, compat_50_sys___fstat30, const struct compat_50_sys___fstat30_args *);
SYSCALL_RECORD(SYS_compat_50___lstat30, compat_50_sys___lstat30, const struct compat_50_sys___lstat30_args *);
