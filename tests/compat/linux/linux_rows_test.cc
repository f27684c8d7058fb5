// The Linux rows that hand their work to a native call: clone, priorities
// and policies, the clocks, sleeps, the alarm, select, uname, the break,
// the mappings, waits, reboot and __sysctl. Each native call here records
// what it was handed, so a test compares the converted arguments by value
// and the Linux records byte by byte.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mman.h"
#include "sys/pset.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/select.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/wait.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "lib/libkern/libkern.h"
#include "compat/linux/common/linux_emul.h"
#include "compat/linux/common/linux_signal.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/compat/linux/linux_rows_standins.h"

// The tests call the Linux system call rows directly with hand-built argument structs and check
// what the row handed to the native call, what it answered, and which bytes it wrote to user
// memory. The native calls are recorders that fill a global record and return the error planted in
// it, so a test plants values, runs the row through lsys, and reads the record back. linux_proc
// gives each test a fresh process and a zeroed emulation record. The user pages from UBASE hold
// the Linux records, often filled with 0xEE first to show where a row stopped writing. The
// recorders are shared between tests and keep their values, so a planted error has to be cleared
// again after use.
#define LINUX_ROW(name, ...)                                                                  \
	struct linux_sys_##name##_args { __VA_ARGS__; };                                      \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *)
LINUX_ROW(exit, int32_t rval);
// The commas between the fields split them into several macro arguments, and __VA_ARGS__ joins
// them again, so this declares five uint32_t fields. A semicolon inside the argument, as in the
// rows below, starts a field of another type.
LINUX_ROW(clone, uint32_t flags, stack, parent_tidptr, tls, child_tidptr);
LINUX_ROW(nice, int32_t incr);
LINUX_ROW(getpriority, int32_t which, who);
LINUX_ROW(sched_setparam, int32_t pid; uint32_t sp);
LINUX_ROW(sched_getparam, int32_t pid; uint32_t sp);
LINUX_ROW(sched_setscheduler, int32_t pid, policy; uint32_t sp);
LINUX_ROW(sched_getscheduler, int32_t pid);
LINUX_ROW(sched_get_priority_max, int32_t policy);
LINUX_ROW(sched_get_priority_min, int32_t policy);
LINUX_ROW(sched_setaffinity, int32_t pid; uint32_t len, mask);
LINUX_ROW(sched_getaffinity, int32_t pid; uint32_t len, mask);
LINUX_ROW(stime, uint32_t t);
LINUX_ROW(alarm, uint32_t secs);
LINUX_ROW(gettimeofday, uint32_t tp; uint32_t tzp);
LINUX_ROW(settimeofday, uint32_t tp; uint32_t tzp);
LINUX_ROW(nanosleep, uint32_t rqtp; uint32_t rmtp);
LINUX_ROW(clock_settime, int32_t which; uint32_t tp);
LINUX_ROW(clock_gettime, int32_t which; uint32_t tp);
LINUX_ROW(clock_getres, int32_t which; uint32_t tp);
LINUX_ROW(clock_nanosleep, int32_t which; int32_t flags; uint32_t rqtp; uint32_t rmtp);
LINUX_ROW(select, int32_t nfds; uint32_t readfds, writefds, exceptfds, timeout);
LINUX_ROW(oldselect, uint32_t lsp);
void	linux_child_return(void *);

// What the native calls were handed.
struct seen fork_s, exit_s, lwpexit_s, setprio_s, getprio_s, getparam_s, setparam_s, childret_s,
    settime_s, csettime_s, cgettime_s, cgetres_s, sleep_s, getitimer_s, setitimer_s,
    gtod_s, stod_s, select_s;
void *lwpexit_jmp[5];

namespace {

struct timespec clock_now; // what nanouptime answers
// old_itimer is what dogetitimer hands out and new_itimer is what dosetitimer was last given, so a
// test can plant the time left and read the new setting.
struct itimerval old_itimer, new_itimer;

// The process's emulation record.
struct linux_emuldata led;

} // namespace

// Answers the one record led whichever LWP is asked about, so the tests can set and read fields
// such as child_tid_addr without going through a row.
struct linux_emuldata *
linux_emuldata_of(struct lwp *)
{
	return &led;
}

int
sys_exit(struct lwp *, const struct sys_exit_args *a, register_t *)
{
	exit_s.calls++;
	exit_s.a = a->rval;
	// Returns instead of ending the process, so a test sees the exit as -EJUSTRETURN and can go on
	// to compare the status.
	return EJUSTRETURN;
}
void
child_return(void *arg)
{
	childret_s.calls++;
	childret_s.u = (uint32_t)(vaddr_t)arg;
}
// The futex wait's time-out checks: a time within range, in ticks.
int
itimespecfix(struct timespec *ts)
{
	// Only the range is checked and the value is left as it is: {0, 1} passes, while {-1, 0} and
	// {0, 1000000000} are EINVAL.
	return ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000 ? EINVAL : 0;
}
int
tstohz(const struct timespec *)
{
	// One tick whatever the time-out, so a futex wait that does go to sleep is given the shortest
	// wait and the ETIMEDOUT cases end quickly.
	return 1;
}

int
settime1(struct proc *, const struct timespec *ts, int check)
{
	settime_s.calls++;
	// Copied by value, because the caller's timespec may be a local that is gone by the time the
	// test looks.
	settime_s.ts = *ts;
	settime_s.a = check;
	return settime_s.error;
}
int
clock_settime1(struct proc *, int id, const struct timespec *ts, int check)
{
	csettime_s.calls++;
	csettime_s.a = id;
	csettime_s.b = check;
	csettime_s.ts = *ts;
	return csettime_s.error;
}
// The time handed out is the one a test plants in cgettime_s.ts, and it is filled in even when an
// error is returned with it.
int
clock_gettime1(int id, struct timespec *ts)
{
	cgettime_s.calls++;
	cgettime_s.a = id;
	*ts = cgettime_s.ts;
	return cgettime_s.error;
}
int
clock_getres1(int id, struct timespec *ts)
{
	cgetres_s.calls++;
	cgetres_s.a = id;
	*ts = cgetres_s.ts;
	return cgetres_s.error;
}
int
nanosleep1(struct lwp *, struct timespec *rqt, struct timespec *rmt)
{
	sleep_s.calls++;
	sleep_s.ts = *rqt;
	// Tells whether the row asked for the time left, which it should do only when the program gave
	// an address for it.
	sleep_s.a = rmt != nullptr;
	if (rmt != nullptr) {
		// Fixed values that differ from the request of 2 s and 500 ns used by the test, so finding
		// 3 and 4000 in user memory proves that they came from here and not from the request.
		rmt->tv_sec = 3;
		rmt->tv_nsec = 4000;
	}
	return sleep_s.error;
}
int
itimerfix(struct timeval *tv)
{
	// The upper bound gives the alarm test a value to be refused: 30 seconds pass, 200000000 do
	// not. The microseconds are not looked at.
	return tv->tv_sec < 0 || tv->tv_sec > 100000000 ? EINVAL : 0;
}
int
dogetitimer(struct proc *, int which, struct itimerval *itv)
{
	getitimer_s.calls++;
	getitimer_s.a = which;
	*itv = old_itimer;
	return getitimer_s.error;
}
int
dosetitimer(struct proc *, int which, struct itimerval *itv)
{
	setitimer_s.calls++;
	setitimer_s.a = which;
	// Stored before the planted error is returned, so new_itimer changes on a failing call as
	// well.
	new_itimer = *itv;
	return setitimer_s.error;
}
// Both fields are plain 32-bit user addresses, which the two recorders below keep without reading
// the memory behind them.
struct compat_50_sys_gettimeofday_args { uint32_t tp; uint32_t tzp; };
struct compat_50_sys_settimeofday_args { uint32_t tv; uint32_t tzp; };
int
compat_50_sys_gettimeofday(struct lwp *, const struct compat_50_sys_gettimeofday_args *a,
                           register_t *)
{
	gtod_s.calls++;
	gtod_s.u = a->tp;
	gtod_s.v = a->tzp;
	return gtod_s.error;
}
int
compat_50_sys_settimeofday(struct lwp *, const struct compat_50_sys_settimeofday_args *a,
                           register_t *)
{
	stod_s.calls++;
	stod_s.u = a->tv;
	stod_s.v = a->tzp;
	return stod_s.error;
}
// The clock stands still unless a test sets clock_now or selcommon moves it on, so the time a row
// measures between two readings is exactly what was planted.
void
nanouptime(struct timespec *ts)
{
	*ts = clock_now;
}
namespace {
uint32_t sel_in, sel_ou, sel_ex;
struct timespec sel_spent; // how long the select "took"
}
// Records the user addresses of the three sets without reading them. It then moves clock_now on by
// sel_spent, so a row that reads nanouptime before and after this call sees that much time pass.
int
selcommon(register_t *rv, int nfds, uint32_t *in, uint32_t *ou, uint32_t *ex,
          struct timespec *ts, const sigset_t *mask)
{
	select_s.calls++;
	select_s.a = nfds;
	select_s.b = ts != nullptr;
	select_s.c = mask != nullptr;
	// ts is null when the program gave no time-out. select_s.ts then keeps its former value, and
	// select_s.b is what tells the two cases apart.
	if (ts != nullptr)
		select_s.ts = *ts;
	sel_in = (uint32_t)(vaddr_t)in;
	sel_ou = (uint32_t)(vaddr_t)ou;
	sel_ex = (uint32_t)(vaddr_t)ex;
	timespecadd(&clock_now, &sel_spent, &clock_now);
	rv[0] = select_s.rv;
	return select_s.error;
}

namespace {

struct timespec
mkts(time_t sec, long nsec)
{
	struct timespec ts;
	// Clears any padding in the struct along with the fields.
	memset(&ts, 0, sizeof(ts));
	ts.tv_sec = sec;
	ts.tv_nsec = nsec;
	return ts;
}

// Runs a row on the current LWP and folds its two results into one number: a nonzero error comes
// back negated, otherwise rv[0] does. A row that sets rv[0] to 777 and returns 0 gives 777; one
// that returns EINVAL gives -EINVAL, and its rv[0] is lost. A is deduced from both the row and the
// argument, so handing a row another row's struct does not compile.
template <typename A>
long
lsys(int (*fn)(struct lwp *, const A *, register_t *), const A &args)
{
	register_t rv[2] = {0, 0};
	const int error = fn(curlwp, &args, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

// For the rows that take no arguments: their second parameter is const void * and they are given
// null.
long
lsys0(int (*fn)(struct lwp *, const void *, register_t *))
{
	register_t rv[2] = {0, 0};
	const int error = fn(curlwp, nullptr, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

// U, U2 and U3 lie only 0x100 bytes apart, so a longer record at U, such as the 390 bytes of
// uname, runs over the other two. BAD is the address the tests use as one out of reach, for which
// a row answers EFAULT.
constexpr vaddr_t U = UBASE, U2 = UBASE + 0x100, U3 = UBASE + 0x200, BAD = 0x300000;
// The first byte past the user pages. A record at UEND - n has exactly n bytes in reach, so an
// 8-byte record must pass at UEND - 8 and fail at UEND - 7, which shows that the row covers its
// whole length.
constexpr vaddr_t UEND = UBASE + UPAGES * PAGE_SIZE;

uint32_t
uw(vaddr_t a)
{
	uint32_t w;
	// memcpy lets the word lie at any alignment, where a read through a cast pointer would need an
	// aligned one.
	memcpy(&w, ukva(a), 4);
	return w;
}

void
put(vaddr_t a, const void *p, size_t n)
{
	memcpy(ukva(a), p, n);
}

void
put_w(vaddr_t a, uint32_t w)
{
	memcpy(ukva(a), &w, 4);
}

// The test body (lwp0) becomes p's only LWP.
void
become_only_lwp(struct proc *p)
{
	struct lwp *l = curlwp;
	// Taken before proc_become, since the old process is still needed for its lock, its list and
	// its counts.
	struct proc *old = l->l_proc;
	mutex_enter(&old->p_lock);
	// The LWP has to leave the old list before it goes on the new one, because the single
	// l_sibling link can hold it in only one list at a time. Each list and its counts change under
	// the lock of the process they belong to.
	LIST_REMOVE(l, l_sibling);
	old->p_nlwps--;
	old->p_nrlwps--;
	mutex_exit(&old->p_lock);
	proc_become(p);
	mutex_enter(&p->p_lock);
	LIST_INSERT_HEAD(&p->p_lwps, l, l_sibling);
	// The counts have to follow the list: the exit row decides from p_nlwps and p_nzlwps whether
	// the whole process ends.
	p->p_nlwps++;
	p->p_nrlwps++;
	mutex_exit(&p->p_lock);
}

// Spawns a child of proc0 with the ids 0 and 0, moves the running LWP into it and zeroes led. The
// recorders are not reset here, so a test that counts calls clears its record first or compares
// with a count taken before.
struct proc *
linux_proc(void)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	become_only_lwp(p);
	memset(&led, 0, sizeof(led));
	return p;
}

} // namespace

KTEST(linux_sched, clone_as_a_fork_with_the_share_flags_and_exit_signal)
{
	linux_proc();
	// Flags each on its own to the native ones.
	const struct {
		// The Linux flag bits and the native fork flags expected for them. 0x800 appears only
		// together with 0x100, because it is refused alone further down; the last row shows that
		// the bits add up.
		uint32_t l;
		int n;
	} share[] = {{0, 0}, {0x100, FORK_SHAREVM}, {0x200, FORK_SHARECWD},
	    {0x400, FORK_SHAREFILES}, {0x900, FORK_SHARESIGS | FORK_SHAREVM},
	    {0x4000, FORK_PPWAIT}, {0x100 | 0x200 | 0x400 | 0x800 | 0x4000,
	    FORK_SHAREVM | FORK_SHARECWD | FORK_SHAREFILES | FORK_SHARESIGS | FORK_PPWAIT}};
	for (const auto &c : share) {
		fork_s = {};
		// The low byte of the flags is the exit signal by its Linux number. 17 is SIGCHLD there,
		// and the check on fork_s.b shows that it arrives as the native SIGCHLD.
		const linux_sys_clone_args a = {c.l | 17, 0x5000, 0, 0, 0};
		KT_EXPECT_EQ(lsys(linux_sys_clone, a), 777L);
		KT_EXPECT_EQ(fork_s.calls, 1);
		KT_EXPECT_EQ(fork_s.a, c.n);
		KT_EXPECT_EQ(fork_s.b, SIGCHLD);
		KT_EXPECT_EQ(fork_s.u, 0x5000u);
		// Linux's clone hands over a stack pointer without a size, so 0 goes on as the size.
		KT_EXPECT_EQ(fork_s.v, 0u);
		KT_EXPECT_EQ(fork_s.c, 1);
	}
	// The exit signal by its Linux number; 0 is none; past 63 refused.
	const struct {
		uint32_t l;
		int n;
		long want;
	} sigs[] = {{0, 0, 777}, {10, SIGUSR1, 777}, {7, SIGBUS, 777}, {63, 0, 777},
	    {16, 0, 777}, {64, 0, -EINVAL}, {0xFF, 0, -EINVAL}};
	// 10 becomes SIGUSR1 and 7 becomes SIGBUS, while 16 and 63 are accepted but go on as 0. The
	// refused numbers must not reach fork1 at all, hence the check that the count stays 0.
	for (const auto &c : sigs) {
		fork_s = {};
		const linux_sys_clone_args a = {c.l, 0, 0, 0, 0};
		KT_EXPECT_EQ(lsys(linux_sys_clone, a), c.want);
		KT_EXPECT_EQ(fork_s.calls, c.want > 0 ? 1 : 0);
		if (c.want > 0)
			KT_EXPECT_EQ(fork_s.b, c.n);
	}
	// Refused combinations.
	const uint32_t cases_0[] = {0x1000u, 0x2000u, 0x10000u | 0x100u, 0x800u, 0x10000u | 0x800u};
	// The row has to judge combinations and not single bits: 0x800 was taken above together with
	// 0x100, but here it comes without it. 0x10000 is refused both with 0x100 and with 0x800.
	for (uint32_t f : cases_0) {
		fork_s = {};
		const linux_sys_clone_args a = {f | 17, 0, 0, 0, 0};
		KT_EXPECT_EQ(lsys(linux_sys_clone, a), -(long)EINVAL);
		KT_EXPECT_EQ(fork_s.calls, 0);
	}
	// The child's id address is kept only when asked for.
	led.child_tid_addr = 0;
	linux_sys_clone_args a = {17, 0, 0, 0, U};
	KT_EXPECT_EQ(lsys(linux_sys_clone, a), 777L);
	KT_EXPECT_EQ(led.child_tid_addr, 0u);
	// The same address as in the call before, now with flag 0x1000000, which alone makes the row
	// store it in led.
	a = {17 | 0x1000000, 0, 0, 0, U};
	KT_EXPECT_EQ(lsys(linux_sys_clone, a), 777L);
	KT_EXPECT_EQ(led.child_tid_addr, (uint32_t)U);
	fork_s.error = EAGAIN;
	KT_EXPECT_EQ(lsys(linux_sys_clone, a), -(long)EAGAIN);
	fork_s.error = 0;
}

KTEST(linux_sched, the_child_stores_its_id_and_the_last_thread_exits_the_process)
{
	struct proc *p = linux_proc();
	// Eight bytes are filled but only four are to be written, so the word at U + 4 shows a store
	// that is too wide.
	memset(ukva(U), 0xEE, 8);
	led.child_tid_addr = U;
	childret_s = {};
	linux_child_return(nullptr);
	KT_EXPECT_EQ(uw(U), (uint32_t)p->p_pid);
	KT_EXPECT_EQ(uw(U + 4), 0xEEEEEEEEu);
	KT_EXPECT_EQ(childret_s.calls, 1);
	KT_EXPECT_EQ(childret_s.u, 0u);
	led.child_tid_addr = 0;
	// With no address kept, the 5 put here must survive the child's return.
	put_w(U, 5);
	linux_child_return(curlwp);
	KT_EXPECT_EQ(uw(U), 5u);
	KT_EXPECT_EQ(childret_s.u, (uint32_t)(vaddr_t)curlwp);
	// An address out of reach: the child still returns.
	led.child_tid_addr = BAD;
	// The store fails, but child_return still has to be reached, so the count goes to 3.
	linux_child_return(nullptr);
	KT_EXPECT_EQ(childret_s.calls, 3);

	// One LWP: the process exits with the status; more: the LWP only.
	p->p_nlwps = 1;
	// What counts is p_nlwps less p_nzlwps. 1 - 0 is the last LWP and the process exits; 3 - 1
	// leaves two, so only this LWP ends; 3 - 2 leaves one again, and the process exits.
	p->p_nzlwps = 0;
	exit_s = {};
	lwpexit_s = {};
	const linux_sys_exit_args e = {42};
	KT_EXPECT_EQ(lsys(linux_sys_exit, e), -(long)EJUSTRETURN);
	KT_EXPECT_EQ(exit_s.calls, 1);
	KT_EXPECT_EQ(exit_s.a, 42);
	KT_EXPECT_EQ(lwpexit_s.calls, 0);
	p->p_nlwps = 3;
	p->p_nzlwps = 1;
	if (__builtin_setjmp(lwpexit_jmp) == 0)
		(void)lsys(linux_sys_exit, e);
	KT_EXPECT_EQ(lwpexit_s.calls, 1);
	KT_EXPECT_EQ(exit_s.calls, 1);
	p->p_nzlwps = 2;
	KT_EXPECT_EQ(lsys(linux_sys_exit, e), -(long)EJUSTRETURN);
	KT_EXPECT_EQ(exit_s.calls, 2);
	// Puts the counts back to the one LWP the process really has.
	p->p_nlwps = 1;
	p->p_nzlwps = 0;
}

KTEST(linux_sched, nice_and_priorities_against_the_native_scale)
{
	struct proc *p = linux_proc();
	// p_nice is kept with NZERO added, so this is a nice value of 3. The row adds the increment
	// and hands on an absolute value: 3 + 5 = 8 and 3 - 4 = -1. The recorder does not change
	// p_nice, so both calls start from 3.
	p->p_nice = NZERO + 3;
	setprio_s = {};
	const linux_sys_nice_args n = {5};
	KT_EXPECT_EQ(lsys(linux_sys_nice, n), 0L);
	KT_EXPECT_EQ(setprio_s.a, PRIO_PROCESS);
	KT_EXPECT_EQ(setprio_s.b, 0);
	KT_EXPECT_EQ(setprio_s.c, 8);
	const linux_sys_nice_args m = {-4};
	KT_EXPECT_EQ(lsys(linux_sys_nice, m), 0L);
	KT_EXPECT_EQ(setprio_s.c, -1);
	// The native refusal EACCES has to reach the Linux program as EPERM.
	setprio_s.error = EACCES;
	KT_EXPECT_EQ(lsys(linux_sys_nice, m), -(long)EPERM);
	setprio_s.error = 0;
	// Linux answers 20 - nice, so no answer is negative.
	const struct {
		// The native value comes back through rv: -20 becomes 20 + 20 = 40 and 19 becomes 1. A
		// negative answer could not be told from an error.
		int native;
		long linux;
	} prios[] = {{0, 20}, {-20, 40}, {19, 1}, {5, 15}};
	for (const auto &c : prios) {
		getprio_s.rv = c.native;
		const linux_sys_getpriority_args g = {PRIO_PROCESS, 12};
		KT_EXPECT_EQ(lsys(linux_sys_getpriority, g), c.linux);
		KT_EXPECT_EQ(getprio_s.a, PRIO_PROCESS);
		KT_EXPECT_EQ(getprio_s.b, 12);
	}
	getprio_s.error = ESRCH;
	const linux_sys_getpriority_args g = {PRIO_PROCESS, 12};
	KT_EXPECT_EQ(lsys(linux_sys_getpriority, g), -(long)ESRCH);
	getprio_s.error = 0;
}

KTEST(linux_sched, policies_and_their_priority_ranges)
{
	linux_proc();
	const struct {
		int policy;
		long max, min;
	} ranges[] = {{0, 0, 0}, {1, 99, 1}, {2, 99, 1}, {3, -EINVAL, -EINVAL},
	    {-1, -EINVAL, -EINVAL}};
	for (const auto &c : ranges) {
		KT_EXPECT_EQ(lsys(linux_sys_sched_get_priority_max,
		    linux_sys_sched_get_priority_max_args{c.policy}), c.max);
		KT_EXPECT_EQ(lsys(linux_sys_sched_get_priority_min,
		    linux_sys_sched_get_priority_min_args{c.policy}), c.min);
	}
	// Linux 1-99 onto native 0-63; the ordinary policy takes 0 only.
	const struct {
		// The accepted priorities fit (lprio - 1) * 63 / 98 rounded down: 1 gives 0, 99 gives 63,
		// and 50 gives 49 * 63 / 98 = 31.5, so 31. Policy 0 hands on -1 in place of a priority.
		int policy, lprio;
		long want;
		int nprio;
	} sets[] = {{1, 1, 0, 0}, {1, 99, 0, 63}, {2, 50, 0, 31}, {1, 0, -EINVAL, 0},
	    {1, 100, -EINVAL, 0}, {2, -1, -EINVAL, 0}, {0, 0, 0, -1}, {0, 1, -EINVAL, 0},
	    {3, 1, -EINVAL, 0}, {-1, 1, -EINVAL, 0}};
	for (const auto &c : sets) {
		// Cleared on each round, so a count of 0 proves that a refused pair never reached the
		// native call.
		setparam_s = {};
		put_w(U, (uint32_t)c.lprio);
		const linux_sys_sched_setscheduler_args a = {7, c.policy, U};
		KT_EXPECT_EQ(lsys(linux_sys_sched_setscheduler, a), c.want);
		KT_EXPECT_EQ(setparam_s.calls, c.want == 0 ? 1 : 0);
		if (c.want == 0) {
			// The Linux id names a thread of this process.
			KT_EXPECT_EQ(setparam_s.a, 0);
			KT_EXPECT_EQ(setparam_s.b, 7);
			KT_EXPECT_EQ(setparam_s.c, c.policy);
			KT_EXPECT_EQ((int)setparam_s.u, c.nprio);
		}
	}
	linux_sys_sched_setscheduler_args a = {-1, 1, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setscheduler, a), -(long)EINVAL);
	// A null record address is EINVAL while one out of reach is EFAULT, so the row has to test for
	// 0 before it tries to copy.
	a = {7, 1, 0};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setscheduler, a), -(long)EINVAL);
	a = {7, 1, BAD};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setscheduler, a), -(long)EFAULT);
	// Three bytes in reach are not enough for the 4-byte priority.
	a = {7, 1, UEND - 3};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setscheduler, a), -(long)EFAULT);
	put_w(U, 99);
	setparam_s.error = EPERM;
	a = {7, 1, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setscheduler, a), -(long)EPERM);
	setparam_s.error = 0;

	// Native priorities back on the Linux scale, 4 bytes.
	const struct {
		// The way back fits nprio * 98 / 63 + 1 rounded down: 63 gives 99, and 31 gives 48 + 1 =
		// 49. A program that sets 50 therefore reads 49 afterwards. Policy 0 answers 0 whatever
		// the native priority is.
		int policy, nprio, lprio;
	} gets[] = {{1, 0, 1}, {1, 63, 99}, {2, 31, 49}, {0, 5, 0}};
	for (const auto &c : gets) {
		getparam_s.c = c.policy;
		getparam_s.u = (uint32_t)c.nprio;
		memset(ukva(U2), 0xEE, 8);
		const linux_sys_sched_getparam_args g = {9, U2};
		KT_EXPECT_EQ(lsys(linux_sys_sched_getparam, g), 0L);
		KT_EXPECT_EQ(getparam_s.a, 0);
		KT_EXPECT_EQ(getparam_s.b, 9);
		KT_EXPECT_EQ((int)uw(U2), c.lprio);
		KT_EXPECT_EQ(uw(U2 + 4), 0xEEEEEEEEu);
		KT_EXPECT_EQ(lsys(linux_sys_sched_getscheduler,
		    linux_sys_sched_getscheduler_args{9}), (long)c.policy);
	}
	linux_sys_sched_getparam_args g = {-1, U2};
	KT_EXPECT_EQ(lsys(linux_sys_sched_getparam, g), -(long)EINVAL);
	g = {9, 0};
	KT_EXPECT_EQ(lsys(linux_sys_sched_getparam, g), -(long)EINVAL);
	g = {9, BAD};
	KT_EXPECT_EQ(lsys(linux_sys_sched_getparam, g), -(long)EFAULT);
	getparam_s.error = ESRCH;
	KT_EXPECT_EQ(lsys(linux_sys_sched_getparam, linux_sys_sched_getparam_args{9, U2}),
	    -(long)ESRCH);
	// Called without lsys, which drops rv[0] when there is an error. The row is to leave -1 there
	// as well as return ESRCH, and the 5 it starts with makes that store visible.
	register_t rv[2] = {5, 0};
	const linux_sys_sched_getscheduler_args gs = {9};
	KT_EXPECT_EQ(linux_sys_sched_getscheduler(curlwp, &gs, rv), ESRCH);
	KT_EXPECT_EQ(rv[0], -1);
	getparam_s.error = 0;

	// setparam keeps the policy the process has and converts the priority
	// on its scale.
	getparam_s.c = 2;
	// The 10 planted as the current priority must not be what goes out: the 99 in user memory
	// does, scaled to 63, while policy 2 comes from the current parameters.
	getparam_s.u = 10;
	put_w(U, 99);
	setparam_s = {};
	linux_sys_sched_setparam_args s = {4, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setparam, s), 0L);
	KT_EXPECT_EQ(setparam_s.b, 4);
	KT_EXPECT_EQ(getparam_s.b, 4);
	KT_EXPECT_EQ(setparam_s.c, 2);
	KT_EXPECT_EQ((int)setparam_s.u, 63);
	// Under policy 0 the same 99 is out of range. Only 0 is accepted there, and it goes on as -1.
	getparam_s.c = 0;
	KT_EXPECT_EQ(lsys(linux_sys_sched_setparam, s), -(long)EINVAL);
	put_w(U, 0);
	KT_EXPECT_EQ(lsys(linux_sys_sched_setparam, s), 0L);
	KT_EXPECT_EQ((int)setparam_s.u, -1);
	s = {-1, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setparam, s), -(long)EINVAL);
	s = {4, 0};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setparam, s), -(long)EINVAL);
	s = {4, BAD};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setparam, s), -(long)EFAULT);
	getparam_s.error = ESRCH;
	s = {4, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_setparam, s), -(long)ESRCH);
	getparam_s.error = 0;
}

KTEST(linux_sched, affinity_masks_of_every_cpu)
{
	struct proc *p = linux_proc();
	// Counts at least one CPU, so that the mask expected below is not empty when ncpu is 0.
	const u_int n = ncpu > 0 ? ncpu : 1;
	// 1u << n is defined only for n below 32. With two CPUs the expected mask is (1 << 2) - 1 = 3.
	KT_ASSERT(n < 32);
	memset(ukva(U), 0xEE, 16);
	linux_sys_sched_getaffinity_args a = {0, 4, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_getaffinity, a), 4L);
	KT_EXPECT_EQ(uw(U), (1u << n) - 1);
	KT_EXPECT_EQ(uw(U + 4), 0xEEEEEEEEu);
	// Three bytes cannot hold the 4-byte mask. A buffer of 128 is accepted, and the answer is
	// still 4, the number of bytes written and not the room offered.
	a = {0, 3, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_getaffinity, a), -(long)EINVAL);
	a = {0, 128, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_getaffinity, a), 4L);
	a = {p->p_pid, 4, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_getaffinity, a), 4L);
	a = {99999, 4, U};
	KT_EXPECT_EQ(lsys(linux_sys_sched_getaffinity, a), -(long)ESRCH);
	a = {0, 4, BAD};
	KT_EXPECT_EQ(lsys(linux_sys_sched_getaffinity, a), -(long)EFAULT);
	// Setting succeeds for the caller, named by 0 or by its own process id; an id that no process
	// has is ESRCH.
	KT_EXPECT_EQ(lsys(linux_sys_sched_setaffinity, linux_sys_sched_setaffinity_args{0, 4, U}),
	    0L);
	KT_EXPECT_EQ(lsys(linux_sys_sched_setaffinity,
	    linux_sys_sched_setaffinity_args{p->p_pid, 4, U}), 0L);
	KT_EXPECT_EQ(lsys(linux_sys_sched_setaffinity,
	    linux_sys_sched_setaffinity_args{99999, 4, U}), -(long)ESRCH);
}

KTEST(linux_time, the_two_clocks_in_32_bit_records)
{
	struct proc *p = linux_proc();
	const struct {
		int which, id;
	} clocks[] = {{0, CLOCK_REALTIME}, {1, CLOCK_MONOTONIC}};
	for (const auto &c : clocks) {
		// The largest valid nanosecond count, and seconds with a different value in each byte, so
		// a swapped or shortened field would show. The third word of the fill must survive, as the
		// Linux record is two 32-bit words.
		cgettime_s.ts = mkts(0x12345678, 999999999);
		memset(ukva(U), 0xEE, 12);
		KT_EXPECT_EQ(lsys(linux_sys_clock_gettime, linux_sys_clock_gettime_args{c.which, U}),
		    0L);
		KT_EXPECT_EQ(cgettime_s.a, c.id);
		KT_EXPECT_EQ(uw(U), 0x12345678u);
		KT_EXPECT_EQ(uw(U + 4), 999999999u);
		KT_EXPECT_EQ(uw(U + 8), 0xEEEEEEEEu);
		cgetres_s.ts = mkts(0, 10000000);
		memset(ukva(U), 0xEE, 12);
		KT_EXPECT_EQ(lsys(linux_sys_clock_getres, linux_sys_clock_getres_args{c.which, U}),
		    0L);
		KT_EXPECT_EQ(cgetres_s.a, c.id);
		KT_EXPECT_EQ(uw(U), 0u);
		KT_EXPECT_EQ(uw(U + 4), 10000000u);
		KT_EXPECT_EQ(uw(U + 8), 0xEEEEEEEEu);
		const int32_t t[2] = {1000, 5};
		put(U2, t, 8);
		KT_EXPECT_EQ(lsys(linux_sys_clock_settime, linux_sys_clock_settime_args{c.which, U2}),
		    0L);
		KT_EXPECT_EQ(csettime_s.a, c.id);
		KT_EXPECT_EQ(csettime_s.b, SETTIME_CHECK);
		KT_EXPECT_EQ((long)csettime_s.ts.tv_sec, 1000L);
		KT_EXPECT_EQ(csettime_s.ts.tv_nsec, 5L);
	}
	// A negative second count stays negative.
	const int32_t neg[2] = {-2, 7};
	put(U2, neg, 8);
	KT_EXPECT_EQ(lsys(linux_sys_clock_settime, linux_sys_clock_settime_args{0, U2}), 0L);
	KT_EXPECT_EQ((long)csettime_s.ts.tv_sec, -2L);
	// Linux's other clocks, and records out of reach.
	const int calls = cgettime_s.calls + cgetres_s.calls + csettime_s.calls;
	const int cases_1[] = {-1, 2, 3, 4, 7};
	for (int which : cases_1) {
		KT_EXPECT_EQ(lsys(linux_sys_clock_gettime, linux_sys_clock_gettime_args{which, U}),
		    -(long)EINVAL);
		KT_EXPECT_EQ(lsys(linux_sys_clock_getres, linux_sys_clock_getres_args{which, U}),
		    -(long)EINVAL);
		KT_EXPECT_EQ(lsys(linux_sys_clock_settime, linux_sys_clock_settime_args{which, U2}),
		    -(long)EINVAL);
	}
	KT_EXPECT_EQ(cgettime_s.calls + cgetres_s.calls + csettime_s.calls, calls);
	KT_EXPECT_EQ(lsys(linux_sys_clock_gettime, linux_sys_clock_gettime_args{0, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_clock_gettime, linux_sys_clock_gettime_args{0, UEND - 7}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_clock_gettime, linux_sys_clock_gettime_args{0, UEND - 8}),
	    0L);
	KT_EXPECT_EQ(lsys(linux_sys_clock_settime, linux_sys_clock_settime_args{0, UEND - 7}),
	    -(long)EFAULT);
	// A null record is allowed for clock_getres: nothing is written, but the native call is still
	// made, as the EIO case further down shows.
	KT_EXPECT_EQ(lsys(linux_sys_clock_getres, linux_sys_clock_getres_args{0, 0}), 0L);
	KT_EXPECT_EQ(lsys(linux_sys_clock_getres, linux_sys_clock_getres_args{0, BAD}),
	    -(long)EFAULT);
	cgettime_s.error = EIO;
	cgetres_s.error = EIO;
	csettime_s.error = EPERM;
	KT_EXPECT_EQ(lsys(linux_sys_clock_gettime, linux_sys_clock_gettime_args{0, U}),
	    -(long)EIO);
	KT_EXPECT_EQ(lsys(linux_sys_clock_getres, linux_sys_clock_getres_args{0, 0}), -(long)EIO);
	KT_EXPECT_EQ(lsys(linux_sys_clock_settime, linux_sys_clock_settime_args{0, U2}),
	    -(long)EPERM);
	cgettime_s.error = cgetres_s.error = csettime_s.error = 0;

	// stime: 32-bit seconds, checked.
	put_w(U, 0x7FFFFFF0);
	KT_EXPECT_EQ(lsys(linux_sys_stime, linux_sys_stime_args{U}), 0L);
	KT_EXPECT_EQ((long)settime_s.ts.tv_sec, 0x7FFFFFF0L);
	KT_EXPECT_EQ(settime_s.ts.tv_nsec, 0L);
	KT_EXPECT_EQ(settime_s.a, SETTIME_CHECK);
	// The seconds are read as a signed 32-bit number, so this is -1 and not a date far ahead.
	put_w(U, 0xFFFFFFFF);
	KT_EXPECT_EQ(lsys(linux_sys_stime, linux_sys_stime_args{U}), 0L);
	KT_EXPECT_EQ((long)settime_s.ts.tv_sec, -1L);
	KT_EXPECT_EQ(lsys(linux_sys_stime, linux_sys_stime_args{BAD}), -(long)EFAULT);
	settime_s.error = EPERM;
	KT_EXPECT_EQ(lsys(linux_sys_stime, linux_sys_stime_args{U}), -(long)EPERM);
	settime_s.error = 0;
	(void)p;
}

KTEST(linux_time, sleeps_report_what_is_left)
{
	linux_proc();
	const int32_t rq[2] = {2, 500};
	put(U, rq, 8);
	// Interrupted: what is left, 8 bytes.
	sleep_s = {};
	sleep_s.error = EINTR;
	// Twelve bytes are filled for an 8-byte record, so the third word shows whether the row wrote
	// past its end.
	memset(ukva(U2), 0xEE, 12);
	KT_EXPECT_EQ(lsys(linux_sys_nanosleep, linux_sys_nanosleep_args{U, U2}), -(long)EINTR);
	KT_EXPECT_EQ((long)sleep_s.ts.tv_sec, 2L);
	KT_EXPECT_EQ(sleep_s.ts.tv_nsec, 500L);
	KT_EXPECT_EQ(sleep_s.a, 1);
	KT_EXPECT_EQ(uw(U2), 3u);
	KT_EXPECT_EQ(uw(U2 + 4), 4000u);
	KT_EXPECT_EQ(uw(U2 + 8), 0xEEEEEEEEu);
	// Done: written too; another error: not written.
	sleep_s.error = 0;
	memset(ukva(U2), 0xEE, 12);
	KT_EXPECT_EQ(lsys(linux_sys_nanosleep, linux_sys_nanosleep_args{U, U2}), 0L);
	KT_EXPECT_EQ(uw(U2), 3u);
	sleep_s.error = EINVAL;
	memset(ukva(U2), 0xEE, 12);
	KT_EXPECT_EQ(lsys(linux_sys_nanosleep, linux_sys_nanosleep_args{U, U2}), -(long)EINVAL);
	KT_EXPECT_EQ(uw(U2), 0xEEEEEEEEu);
	sleep_s.error = 0;
	// Without a record for the rest the sleep is not asked for one.
	KT_EXPECT_EQ(lsys(linux_sys_nanosleep, linux_sys_nanosleep_args{U, 0}), 0L);
	KT_EXPECT_EQ(sleep_s.a, 0);
	KT_EXPECT_EQ(lsys(linux_sys_nanosleep, linux_sys_nanosleep_args{BAD, U2}), -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_nanosleep, linux_sys_nanosleep_args{UEND - 7, U2}),
	    -(long)EFAULT);
	sleep_s.error = EINTR;
	// The time left cannot be written, and EFAULT then takes the place of the EINTR that the sleep
	// itself ended with.
	KT_EXPECT_EQ(lsys(linux_sys_nanosleep, linux_sys_nanosleep_args{U, BAD}), -(long)EFAULT);
	sleep_s.error = 0;
	// The clock sleep: relative only, on the two clocks.
	const int calls = sleep_s.calls;
	// The arguments are clock, flags, request and rest. Flag 1 is refused, and so are the clocks 2
	// and -1, in each case before anything sleeps.
	KT_EXPECT_EQ(lsys(linux_sys_clock_nanosleep, linux_sys_clock_nanosleep_args{0, 1, U, U2}),
	    -(long)EINVAL);
	KT_EXPECT_EQ(lsys(linux_sys_clock_nanosleep, linux_sys_clock_nanosleep_args{2, 0, U, U2}),
	    -(long)EINVAL);
	KT_EXPECT_EQ(lsys(linux_sys_clock_nanosleep, linux_sys_clock_nanosleep_args{-1, 0, U, 0}),
	    -(long)EINVAL);
	KT_EXPECT_EQ(sleep_s.calls, calls);
	memset(ukva(U2), 0xEE, 12);
	sleep_s.error = EINTR;
	KT_EXPECT_EQ(lsys(linux_sys_clock_nanosleep, linux_sys_clock_nanosleep_args{1, 0, U, U2}),
	    -(long)EINTR);
	KT_EXPECT_EQ(uw(U2 + 4), 4000u);
	sleep_s.error = 0;
	KT_EXPECT_EQ(lsys(linux_sys_clock_nanosleep, linux_sys_clock_nanosleep_args{0, 0, U, 0}),
	    0L);
	// Only the two accepted calls above may have reached nanosleep1.
	KT_EXPECT_EQ(sleep_s.calls, calls + 2);
}

KTEST(linux_time, the_alarm_answers_the_seconds_left_rounded_up)
{
	linux_proc();
	const struct {
		// Any part of a second counts as a whole one: 5 s and 1 us answer 6, and 0 s and 999999 us
		// answer 1. Cut down instead, the last would be 0 and look as if no alarm had been
		// pending.
		time_t sec;
		suseconds_t usec;
		long want;
	} olds[] = {{0, 0, 0}, {5, 0, 5}, {5, 1, 6}, {0, 999999, 1}, {100, 500000, 101}};
	for (const auto &c : olds) {
		old_itimer = {};
		old_itimer.it_value.tv_sec = c.sec;
		old_itimer.it_value.tv_usec = c.usec;
		// An interval is planted to show that it neither adds to the answer nor carries over into
		// the new timer, which has to fire once only.
		old_itimer.it_interval.tv_sec = 9;
		KT_EXPECT_EQ(lsys(linux_sys_alarm, linux_sys_alarm_args{30}), c.want);
		KT_EXPECT_EQ(getitimer_s.a, ITIMER_REAL);
		KT_EXPECT_EQ(setitimer_s.a, ITIMER_REAL);
		KT_EXPECT_EQ((long)new_itimer.it_value.tv_sec, 30L);
		KT_EXPECT_EQ((long)new_itimer.it_value.tv_usec, 0L);
		KT_EXPECT_EQ((long)new_itimer.it_interval.tv_sec, 0L);
		KT_EXPECT_EQ((long)new_itimer.it_interval.tv_usec, 0L);
	}
	old_itimer = {};
	KT_EXPECT_EQ(lsys(linux_sys_alarm, linux_sys_alarm_args{0}), 0L);
	KT_EXPECT_EQ((long)new_itimer.it_value.tv_sec, 0L);
	// Neither of the next two failures may touch the timer: one time is past the bound in
	// itimerfix, and in the other call the old timer cannot be read.
	const int sets = setitimer_s.calls;
	KT_EXPECT_EQ(lsys(linux_sys_alarm, linux_sys_alarm_args{200000000}), -(long)EINVAL);
	getitimer_s.error = EIO;
	KT_EXPECT_EQ(lsys(linux_sys_alarm, linux_sys_alarm_args{3}), -(long)EIO);
	KT_EXPECT_EQ(setitimer_s.calls, sets);
	getitimer_s.error = 0;
	setitimer_s.error = ENOMEM;
	KT_EXPECT_EQ(lsys(linux_sys_alarm, linux_sys_alarm_args{3}), -(long)ENOMEM);
	setitimer_s.error = 0;
}

KTEST(linux_time, time_of_day_and_the_shared_zone)
{
	linux_proc();
	// The time value goes to the 32-bit native row; the zone is kept here.
	gtod_s = {};
	memset(ukva(U2), 0xEE, 12);
	KT_EXPECT_EQ(lsys(linux_sys_gettimeofday, linux_sys_gettimeofday_args{U, U2}), 0L);
	KT_EXPECT_EQ(gtod_s.calls, 1);
	KT_EXPECT_EQ(gtod_s.u, (uint32_t)U);
	// The zone address is held back: the native row gets 0 for it, and the Linux row fills the
	// zone itself.
	KT_EXPECT_EQ(gtod_s.v, 0u);
	// Nothing has set the zone yet, so both words are 0. The row keeps the zone between calls, so
	// this holds only as long as no earlier test has stored one.
	KT_EXPECT_EQ(uw(U2), 0u);
	KT_EXPECT_EQ(uw(U2 + 4), 0u);
	KT_EXPECT_EQ(uw(U2 + 8), 0xEEEEEEEEu);
	const int32_t tz[2] = {-60, 1};
	put(U3, tz, 8);
	stod_s = {};
	KT_EXPECT_EQ(lsys(linux_sys_settimeofday, linux_sys_settimeofday_args{0, U3}), 0L);
	// With a null time address only the zone is stored. The native call is left out, as it is for
	// the gettimeofday that follows.
	KT_EXPECT_EQ(stod_s.calls, 0);
	KT_EXPECT_EQ(lsys(linux_sys_gettimeofday, linux_sys_gettimeofday_args{0, U2}), 0L);
	KT_EXPECT_EQ(gtod_s.calls, 1);
	KT_EXPECT_EQ((int32_t)uw(U2), -60);
	KT_EXPECT_EQ(uw(U2 + 4), 1u);
	KT_EXPECT_EQ(lsys(linux_sys_settimeofday, linux_sys_settimeofday_args{U, 0}), 0L);
	KT_EXPECT_EQ(stod_s.calls, 1);
	KT_EXPECT_EQ(stod_s.u, (uint32_t)U);
	KT_EXPECT_EQ(stod_s.v, 0u);
	// Errors: the time's first, the zone then left alone.
	stod_s.error = EPERM;
	// The time is set first. When that fails with EPERM, the 120 in this record must not replace
	// the -60 kept from before.
	const int32_t tz2[2] = {120, 0};
	put(U3, tz2, 8);
	KT_EXPECT_EQ(lsys(linux_sys_settimeofday, linux_sys_settimeofday_args{U, U3}),
	    -(long)EPERM);
	KT_EXPECT_EQ(lsys(linux_sys_gettimeofday, linux_sys_gettimeofday_args{0, U2}), 0L);
	KT_EXPECT_EQ((int32_t)uw(U2), -60);
	stod_s.error = 0;
	gtod_s.error = EFAULT;
	// When the time cannot be delivered, the zone record must stay as it was, so the fill has to
	// survive.
	memset(ukva(U2), 0xEE, 8);
	KT_EXPECT_EQ(lsys(linux_sys_gettimeofday, linux_sys_gettimeofday_args{BAD, U2}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(uw(U2), 0xEEEEEEEEu);
	gtod_s.error = 0;
	KT_EXPECT_EQ(lsys(linux_sys_gettimeofday, linux_sys_gettimeofday_args{0, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_settimeofday, linux_sys_settimeofday_args{0, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_gettimeofday, linux_sys_gettimeofday_args{0, 0}), 0L);
	KT_EXPECT_EQ(lsys(linux_sys_settimeofday, linux_sys_settimeofday_args{0, 0}), 0L);
}

KTEST(linux_time, select_normalises_its_time_out_and_writes_back_the_rest)
{
	linux_proc();
	// Seconds and microseconds to a native time, out of range normalised.
	const struct {
		// Microseconds outside 0 to 999999 are carried into the seconds, and a total below zero
		// becomes 0. 1 s and 2500000 us make 3 s and 500000000 ns; 3 s and -1 us make 2 s and
		// 999999000 ns; 0 s and -2000000 us would be -2 s, so 0.
		int32_t sec, usec;
		long nsec_sec, nsec;
	} outs[] = {{1, 0, 1, 0}, {2, 999999, 2, 999999000}, {1, 2500000, 3, 500000000},
	    {0, 500000, 0, 500000000}, {0, 1500000, 1, 500000000},
	    {3, -1, 2, 999999000}, {0, -1, 0, 0}, {-5, 0, 0, 0}, {0, -2000000, 0, 0},
	    {5, -2000000, 3, 0}};
	for (const auto &c : outs) {
		const int32_t tv[2] = {c.sec, c.usec};
		put(U, tv, 8);
		select_s = {};
		select_s.rv = 0;
		KT_EXPECT_EQ(lsys(linux_sys_select, linux_sys_select_args{3, U2, U3, 0, U}), 0L);
		KT_EXPECT_EQ(select_s.a, 3);
		KT_EXPECT_EQ(select_s.b, 1);
		KT_EXPECT_EQ(select_s.c, 0);
		KT_EXPECT_EQ((long)select_s.ts.tv_sec, c.nsec_sec);
		KT_EXPECT_EQ(select_s.ts.tv_nsec, c.nsec);
		// Nothing ready: the whole time is gone.
		KT_EXPECT_EQ(uw(U), 0u);
		KT_EXPECT_EQ(uw(U + 4), 0u);
	}
	KT_EXPECT_EQ(sel_in, (uint32_t)U2);
	KT_EXPECT_EQ(sel_ou, (uint32_t)U3);
	KT_EXPECT_EQ(sel_ex, 0u);
	// Something ready after 1.25 s of 3.5: 2.25 left, in microseconds.
	clock_now = mkts(100, 0);
	// selcommon moves the clock from 100 s to 101.25 s, and the row takes the difference between
	// its readings before and after the call.
	sel_spent = mkts(1, 250000000);
	const int32_t tv[2] = {3, 500000};
	put(U, tv, 8);
	select_s.rv = 2;
	memset(ukva(U + 8), 0xEE, 4);
	KT_EXPECT_EQ(lsys(linux_sys_select, linux_sys_select_args{5, U2, 0, U3, U}), 2L);
	KT_EXPECT_EQ(uw(U), 2u);
	KT_EXPECT_EQ(uw(U + 4), 250000u);
	KT_EXPECT_EQ(uw(U + 8), 0xEEEEEEEEu);
	// Longer than the time-out: none left.
	sel_spent = mkts(5, 0);
	// The last call overwrote the record, so 3.5 s is put back. With 5 s spent the difference is
	// negative and must be written as 0.
	put(U, tv, 8);
	KT_EXPECT_EQ(lsys(linux_sys_select, linux_sys_select_args{5, U2, 0, U3, U}), 2L);
	KT_EXPECT_EQ(uw(U), 0u);
	KT_EXPECT_EQ(uw(U + 4), 0u);
	sel_spent = mkts(0, 0);
	// No time-out: none handed on, nothing written back.
	select_s = {};
	select_s.rv = 1;
	KT_EXPECT_EQ(lsys(linux_sys_select, linux_sys_select_args{1, U2, 0, 0, 0}), 1L);
	KT_EXPECT_EQ(select_s.b, 0);
	// An interrupted select is EINTR, the time-out left as it was.
	put(U, tv, 8);
	// The row turns the kernel's internal ERESTART into the EINTR that a program can see. The 3
	// still in the first word shows that no time left was written back.
	select_s.error = ERESTART;
	KT_EXPECT_EQ(lsys(linux_sys_select, linux_sys_select_args{1, U2, 0, 0, U}), -(long)EINTR);
	KT_EXPECT_EQ(uw(U), 3u);
	select_s.error = EBADF;
	KT_EXPECT_EQ(lsys(linux_sys_select, linux_sys_select_args{1, U2, 0, 0, U}), -(long)EBADF);
	KT_EXPECT_EQ(uw(U), 3u);
	select_s.error = 0;
	// A time-out that cannot be read has to stop the row before it selects.
	const int calls = select_s.calls;
	KT_EXPECT_EQ(lsys(linux_sys_select, linux_sys_select_args{1, U2, 0, 0, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_select, linux_sys_select_args{1, U2, 0, 0, UEND - 7}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(select_s.calls, calls);

	// The old form: five words in a record.
	const uint32_t rec[5] = {4, U2, U3, 0, 0};
	// The words are the count, the read, write and exception sets, and the time-out. The record
	// sits at U + 0x40 to keep clear of the time-out record at U, which the second case points to.
	put(U + 0x40, rec, sizeof(rec));
	select_s.rv = 1;
	KT_EXPECT_EQ(lsys(linux_sys_oldselect, linux_sys_oldselect_args{U + 0x40}), 1L);
	KT_EXPECT_EQ(select_s.a, 4);
	KT_EXPECT_EQ(sel_in, (uint32_t)U2);
	KT_EXPECT_EQ(sel_ou, (uint32_t)U3);
	KT_EXPECT_EQ(select_s.b, 0);
	const uint32_t rec2[5] = {2, 0, 0, U2, U};
	put(U + 0x40, rec2, sizeof(rec2));
	put(U, tv, 8);
	KT_EXPECT_EQ(lsys(linux_sys_oldselect, linux_sys_oldselect_args{U + 0x40}), 1L);
	KT_EXPECT_EQ(sel_ex, (uint32_t)U2);
	KT_EXPECT_EQ(select_s.b, 1);
	KT_EXPECT_EQ((long)select_s.ts.tv_sec, 3L);
	// Five words are 20 bytes, so the record must fail both at an address out of reach and where
	// only 19 bytes are left.
	KT_EXPECT_EQ(lsys(linux_sys_oldselect, linux_sys_oldselect_args{BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_oldselect, linux_sys_oldselect_args{UEND - 19}),
	    -(long)EFAULT);
}

// The misc rows' native calls.
struct linux_sys_exit_group_args { int32_t rval; };
struct linux_sys_uname_args { uint32_t up; };
struct linux_sys_olduname_args { uint32_t up; };
struct linux_sys_oldolduname_args { uint32_t up; };
struct linux_sys_brk_args { uint32_t nsize; };
struct linux_sys_cacheflush_args { uint32_t from, to, flags; };
struct linux_sys_set_tls_args { uint32_t tls; };
struct linux_sys___sysctl_args { uint32_t args; };
struct linux_sys_time_args { uint32_t t; };
struct linux_sys_set_tid_address_args { uint32_t tid; };
struct linux_sys_reboot_args { uint32_t magic1, magic2, cmd, arg; };
struct linux_sys_wait4_args { int32_t pid; uint32_t status; int32_t options; uint32_t rusage; };
struct linux_sys_waitpid_args { int32_t pid; uint32_t status; int32_t options; };
// pgoff counts pages of 4096 bytes, so 3 means byte 12288. The old form below carries its offset
// in bytes instead.
struct linux_sys_mmap2_args { uint32_t addr, len; int32_t prot, flags, fd; int32_t pgoff; };
struct linux_sys_old_mmap_args { uint32_t lmp; };
struct linux_sys_mprotect_args { uint32_t start; uint32_t len; int32_t prot; };
struct linux_sys_mremap_args { uint32_t old_address; uint32_t old_size; uint32_t new_size;
	uint32_t flags; };
int	linux_sys_exit_group(struct lwp *, const struct linux_sys_exit_group_args *, register_t *);
int	linux_sys_uname(struct lwp *, const struct linux_sys_uname_args *, register_t *);
int	linux_sys_olduname(struct lwp *, const struct linux_sys_olduname_args *, register_t *);
int	linux_sys_oldolduname(struct lwp *, const struct linux_sys_oldolduname_args *, register_t *);
int	linux_sys_gettid(struct lwp *, const void *, register_t *);
int	linux_sys_brk(struct lwp *, const struct linux_sys_brk_args *, register_t *);
int	linux_sys_breakpoint(struct lwp *, const void *, register_t *);
int	linux_sys_cacheflush(struct lwp *, const struct linux_sys_cacheflush_args *, register_t *);
int	linux_sys_set_tls(struct lwp *, const struct linux_sys_set_tls_args *, register_t *);
int	linux_sys___sysctl(struct lwp *, const struct linux_sys___sysctl_args *, register_t *);
int	linux_sys_time(struct lwp *, const struct linux_sys_time_args *, register_t *);
int	linux_sys_set_tid_address(struct lwp *, const struct linux_sys_set_tid_address_args *,
	    register_t *);
int	linux_sys_reboot(struct lwp *, const struct linux_sys_reboot_args *, register_t *);
int	linux_sys_wait4(struct lwp *, const struct linux_sys_wait4_args *, register_t *);
int	linux_sys_waitpid(struct lwp *, const struct linux_sys_waitpid_args *, register_t *);
int	linux_sys_mmap2(struct lwp *, const struct linux_sys_mmap2_args *, register_t *);
int	linux_sys_old_mmap(struct lwp *, const struct linux_sys_old_mmap_args *, register_t *);
int	linux_sys_mprotect(struct lwp *, const struct linux_sys_mprotect_args *, register_t *);
int	linux_sys_mremap(struct lwp *, const struct linux_sys_mremap_args *, register_t *);

extern char hostname[], domainname[];
extern const char machine[];
char linux_sysname[LINUX_UTSBUF] = "Linux";
char linux_release[LINUX_UTSBUF] = "2.6.18";
// 59 characters, so it fits whole into a 65-byte field. The uname test overwrites it with a longer
// string and does not put it back.
char linux_version[LINUX_UTSBUF] = "#0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22";
struct sysctlnode linux_sysctl_root;

struct seen sysctl_s;
int sysctl_name[12];
size_t sysctl_oldlen_in, sysctl_oldlen_out;
namespace {
struct seen obreak_s, mmap_s, mprotect_s, mremap_s, reboot_s, wait_s, trap_s, sync_s,
    lookup_s;
// Whole copies of the arguments, as these calls pass more values than a struct seen has fields
// for.
struct sys_mmap_args mmap_a;
struct sys_mremap_args mremap_a;
struct sys_mprotect_args mprotect_a;
int wait_status;
struct rusage wait_ru;
struct vm_map_entry lookup_entry;
struct timeval now_tv;
} // namespace

int
sys_obreak(struct lwp *l, const struct sys_obreak_args *a, register_t *)
{
	obreak_s.calls++;
	obreak_s.u = a->nsize;
	// The break moves by whole pages from the data start.
	struct vmspace *vm = l->l_proc->p_vmspace;
	// The size is kept in pages: for 0x25001 the distance 0x5001 from 0x20000 is rounded up to
	// 0x6000, six pages. A request at or below vm_daddr, such as 0, leaves the break where it is,
	// which is how a program asks for it.
	if (obreak_s.error == 0 && a->nsize > vm->vm_daddr)
		vm->vm_dsize = (segsz_t)atop(round_page(a->nsize - vm->vm_daddr));
	return obreak_s.error;
}
int
sys_mmap(struct lwp *, const struct sys_mmap_args *a, register_t *rv)
{
	mmap_s.calls++;
	mmap_a = *a;
	// A known address, from which the grows-down cases can work out how far the row moved the
	// answer.
	rv[0] = 0x400000;
	return mmap_s.error;
}
int
sys_mprotect(struct lwp *, const struct sys_mprotect_args *a, register_t *)
{
	mprotect_s.calls++;
	mprotect_a = *a;
	return mprotect_s.error;
}
int
sys_mremap(struct lwp *, const struct sys_mremap_args *a, register_t *rv)
{
	mremap_s.calls++;
	mremap_a = *a;
	rv[0] = 0x500000;
	return mremap_s.error;
}
int
sys_reboot(struct lwp *, const struct sys_reboot_args *a, register_t *)
{
	reboot_s.calls++;
	reboot_s.a = a->opt;
	reboot_s.u = a->bootstr;
	return reboot_s.error;
}
int
do_sys_wait(int *pid, int *status, int options, struct rusage *ru)
{
	wait_s.calls++;
	// *pid goes both ways: it comes in as the process waited for and is read here before the
	// planted one replaces it. A planted 0 means that no child was found.
	wait_s.a = *pid;
	wait_s.b = options;
	wait_s.c = ru != nullptr;
	*pid = (int)wait_s.rv;
	*status = wait_status;
	if (ru != nullptr)
		*ru = wait_ru;
	return wait_s.error;
}
void
linux_trapsignal(struct lwp *, struct ksiginfo *ksi)
{
	trap_s.calls++;
	trap_s.a = ksi->ksi_signo;
	trap_s.b = ksi->ksi_code;
	trap_s.c = KSI_TRAP_P(ksi);
}
void
pmap_icache_sync_range(struct pmap *, vaddr_t start, vaddr_t end)
{
	sync_s.calls++;
	sync_s.u = (uint32_t)start;
	sync_s.v = (uint32_t)end;
}
// Does nothing, since test_vm's map is only zeroed memory and has no lock that was set up.
void
vm_map_lock_read(struct vm_map *)
{
}
void
vm_map_unlock_read(struct vm_map *)
{
}
// Answers lookup_entry for any address, even one outside its bounds, so a test can pair addresses
// and entries freely. A planted error makes the lookup report that nothing was found.
bool
uvm_map_lookup_entry(struct vm_map *, vaddr_t va, struct vm_map_entry **entry)
{
	lookup_s.calls++;
	lookup_s.u = (uint32_t)va;
	*entry = &lookup_entry;
	return lookup_s.error == 0;
}
void
microtime(struct timeval *tv)
{
	*tv = now_tv;
}

namespace {

// A process with an address space and limits, for the break, the
// mappings and the flush.
struct vmspace test_vm;
struct plimit test_limit;

// Lends p a static address space and static limits. The tests that call this set both pointers
// back to null at their end, so that the process does not keep them.
void
give_vm(struct proc *p)
{
	memset(&test_vm, 0, sizeof(test_vm));
	test_vm.vm_map.header.start = 0xBF000000; // the map's top
	test_vm.vm_daddr = 0x20000;
	p->p_vmspace = &test_vm;
	memset(&test_limit, 0, sizeof(test_limit));
	// The length that a grows-down mapping is stretched to, and the distance below the stack top
	// that mprotect checks against.
	test_limit.pl_rlimit[RLIMIT_STACK].rlim_cur = 0x800000;
	p->p_limit = &test_limit;
}

} // namespace

KTEST(linux_misc, uname_fields_of_65_and_9_bytes)
{
	linux_proc();
	strlcpy(hostname, "host-name-that-is-rather-long-for-the-old-field", MAXHOSTNAMELEN);
	strlcpy(domainname, "example.org", MAXHOSTNAMELEN);
	// Six fields of 65 bytes are 390; the 8 bytes after them show whether the row writes too far.
	memset(ukva(U), 0xEE, 6 * 65 + 8);
	KT_ASSERT_EQ(lsys(linux_sys_uname, linux_sys_uname_args{U}), 0L);
	// Points straight at the user memory, so it shows what each later call wrote without being
	// taken again. Field n starts at 65 * n: 65, 130, 195, 260 and 325.
	const char *b = (const char *)ukva(U);
	KT_EXPECT_STREQ(b, "Linux");
	KT_EXPECT_EQ(b[5], 0);
	KT_EXPECT_EQ(b[64], 0); // each field zero-filled to its end
	KT_EXPECT_STREQ(b + 65, hostname);
	KT_EXPECT_STREQ(b + 130, "2.6.18");
	KT_EXPECT_STREQ(b + 195, linux_version);
	KT_EXPECT_STREQ(b + 260, machine);
	KT_EXPECT_STREQ(b + 325, "example.org");
	KT_EXPECT_EQ((uint8_t)b[389], 0);
	KT_EXPECT_EQ((uint8_t)b[390], 0xEE);
	// The version cut to 64 characters and its zero.
	char longv[LINUX_UTSBUF];
	memset(longv, 'v', sizeof(longv));
	// A version of 100 characters. The field from 195 takes 64 of them and a zero at 259, and the
	// machine name at 260 must come through whole.
	longv[100] = 0;
	memcpy(linux_version, longv, sizeof(longv));
	KT_ASSERT_EQ(lsys(linux_sys_uname, linux_sys_uname_args{U}), 0L);
	KT_EXPECT_EQ(strlen(b + 195), 64u);
	KT_EXPECT_EQ(b[195 + 64], 0);
	KT_EXPECT_STREQ(b + 260, machine);
	// Five fields without the domain.
	memset(ukva(U), 0xEE, 6 * 65 + 8);
	KT_ASSERT_EQ(lsys(linux_sys_olduname, linux_sys_olduname_args{U}), 0L);
	KT_EXPECT_STREQ(b + 260, machine);
	KT_EXPECT_EQ((uint8_t)b[324], 0);
	KT_EXPECT_EQ((uint8_t)b[325], 0xEE);
	// Five fields of 9.
	memset(ukva(U), 0xEE, 6 * 65 + 8);
	KT_ASSERT_EQ(lsys(linux_sys_oldolduname, linux_sys_oldolduname_args{U}), 0L);
	KT_EXPECT_STREQ(b, "Linux");
	// A 9-byte field holds 8 characters and a zero, so the host name is cut to "host-nam" and ends
	// at byte 17. The fields start at 0, 9, 18, 27 and 36, and the record ends after byte 44.
	KT_EXPECT_EQ(memcmp(b + 9, "host-nam", 8), 0);
	KT_EXPECT_EQ(b[17], 0);
	KT_EXPECT_STREQ(b + 18, "2.6.18");
	KT_EXPECT_EQ(memcmp(b + 27, "vvvvvvvv", 8), 0);
	KT_EXPECT_EQ(b[35], 0);
	KT_EXPECT_EQ((uint8_t)b[44], 0);
	KT_EXPECT_EQ((uint8_t)b[45], 0xEE);
	// The records are 390, 325 and 45 bytes long. With one byte less in reach the row must answer
	// EFAULT, and an exact fit must pass.
	KT_EXPECT_EQ(lsys(linux_sys_uname, linux_sys_uname_args{UEND - 389}), -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_uname, linux_sys_uname_args{UEND - 390}), 0L);
	KT_EXPECT_EQ(lsys(linux_sys_olduname, linux_sys_olduname_args{UEND - 324}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_oldolduname, linux_sys_oldolduname_args{UEND - 44}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_oldolduname, linux_sys_oldolduname_args{UEND - 45}), 0L);
}

KTEST(linux_misc, thread_ids_tls_break_and_time)
{
	struct proc *p = linux_proc();
	give_vm(p);
	KT_EXPECT_EQ(lsys0(linux_sys_gettid), (long)curlwp->l_lid);
	// Only the address is kept, in led; the answer is the same LWP id that gettid gives.
	KT_EXPECT_EQ(lsys(linux_sys_set_tid_address, linux_sys_set_tid_address_args{U + 8}),
	    (long)curlwp->l_lid);
	KT_EXPECT_EQ(led.clear_tid_addr, (uint32_t)U + 8);
	KT_EXPECT_EQ(lsys(linux_sys_set_tls, linux_sys_set_tls_args{0x12340}), 0L);
	KT_EXPECT_EQ((vaddr_t)curlwp->l_private, (vaddr_t)0x12340);
	// The break answers where it now is, whatever the native row said.
	test_vm.vm_dsize = 2;
	// Two pages past the data start of 0x20000 are 0x22000. Asking for 0 moves nothing and so
	// reads the present break.
	KT_EXPECT_EQ(lsys(linux_sys_brk, linux_sys_brk_args{0}), 0x22000L);
	KT_EXPECT_EQ(obreak_s.u, 0u);
	KT_EXPECT_EQ(lsys(linux_sys_brk, linux_sys_brk_args{0x25001}), 0x26000L);
	KT_EXPECT_EQ(obreak_s.u, 0x25001u);
	obreak_s.error = ENOMEM;
	// The native error is not passed on: the program learns of the refusal from the unchanged
	// break of 0x26000.
	KT_EXPECT_EQ(lsys(linux_sys_brk, linux_sys_brk_args{0x90000000}), 0x26000L);
	obreak_s.error = 0;
	// time(): 32 bits, stored where asked.
	now_tv.tv_sec = 0x6000000A;
	now_tv.tv_usec = 5;
	memset(ukva(U), 0xEE, 8);
	KT_EXPECT_EQ(lsys(linux_sys_time, linux_sys_time_args{U}), 0x6000000AL);
	KT_EXPECT_EQ(uw(U), 0x6000000Au);
	KT_EXPECT_EQ(uw(U + 4), 0xEEEEEEEEu);
	// A null address means that the time is only returned and not stored.
	KT_EXPECT_EQ(lsys(linux_sys_time, linux_sys_time_args{0}), 0x6000000AL);
	KT_EXPECT_EQ(lsys(linux_sys_time, linux_sys_time_args{BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_time, linux_sys_time_args{UEND - 3}), -(long)EFAULT);
	// exit_group is the process's exit.
	exit_s = {};
	KT_EXPECT_EQ(lsys(linux_sys_exit_group, linux_sys_exit_group_args{9}), -(long)EJUSTRETURN);
	KT_EXPECT_EQ(exit_s.a, 9);
	KT_EXPECT_EQ(lsys0(linux_sys_nosys), -(long)ENOSYS);
	p->p_vmspace = nullptr;
	p->p_limit = nullptr;
}

KTEST(linux_misc, breakpoint_and_cache_flush)
{
	struct proc *p = linux_proc();
	give_vm(p);
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	tf.tf_pc = 0x8004;
	// The row finds the registers through the pcb, so a local frame is swapped in for this one
	// call. The saved one goes back right after it, because tf ceases to exist when the test
	// returns.
	struct trapframe *saved = lwp_getpcb(curlwp)->pcb_tf;
	lwp_getpcb(curlwp)->pcb_tf = &tf;
	KT_EXPECT_EQ(lsys0(linux_sys_breakpoint), -(long)EJUSTRETURN);
	lwp_getpcb(curlwp)->pcb_tf = saved;
	// The pc is moved back by one 4-byte ARM instruction, from 0x8004 to 0x8000, so that it names
	// the breakpoint itself.
	KT_EXPECT_EQ(tf.tf_pc, 0x8000u);
	KT_EXPECT_EQ(trap_s.calls, 1);
	KT_EXPECT_EQ(trap_s.a, SIGTRAP);
	KT_EXPECT_EQ(trap_s.b, TRAP_BRKPT);
	KT_EXPECT_EQ(trap_s.c, 1);

	// The range to the byte after "to", cut at the map's top.
	const struct {
		// The end handed on is one past "to": 0x8FFF gives 0x9000. For 0xFFFFFFFF adding one would
		// wrap to 0, so the cut at 0xBF000000 has to hold there as well. A "from" past "to", or
		// one at the top, flushes nothing.
		uint32_t from, to;
		int calls;
		uint32_t start, end;
	} flush[] = {{0x8000, 0x8FFF, 1, 0x8000, 0x9000}, {0x8000, 0x8000, 1, 0x8000, 0x8001},
	    {0x9000, 0x8FFF, 0, 0, 0}, {0xBEFFF000, 0xBF000000, 1, 0xBEFFF000, 0xBF000000},
	    {0xBEFFF000, 0xBEFFFFFF, 1, 0xBEFFF000, 0xBF000000},
	    {0xBEFFF000, 0xFFFFFFFF, 1, 0xBEFFF000, 0xBF000000}, {0xBF000000, 0xBF000010, 0, 0, 0},
	    {0xBEFFFFFF, 0xBEFFFFFF, 1, 0xBEFFFFFF, 0xBF000000}};
	for (const auto &c : flush) {
		sync_s = {};
		KT_EXPECT_EQ(lsys(linux_sys_cacheflush, linux_sys_cacheflush_args{c.from, c.to, 0}), 0L);
		KT_EXPECT_EQ(sync_s.calls, c.calls);
		KT_EXPECT_EQ(sync_s.u, c.start);
		KT_EXPECT_EQ(sync_s.v, c.end);
	}
	p->p_vmspace = nullptr;
	p->p_limit = nullptr;
}

KTEST(linux_misc, sysctl_argument_record_and_lengths)
{
	linux_proc();
	const int32_t name[3] = {1, 2, 3};
	put(U2, name, sizeof(name));
	// The word at U3 goes both ways: in as the room for the old value, here 64 bytes, and out as
	// the length the dispatcher reports.
	put_w(U3, 64);
	// name, nlen, oldval, oldlenp, newval, newlen, four unused words.
	uint32_t rec[10] = {U2, 3, U + 0x400, U3, 0, 0, 0, 0, 0, 0};
	put(U, rec, sizeof(rec));
	sysctl_oldlen_out = 10;
	sysctl_s = {};
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), 0L);
	KT_EXPECT_EQ(sysctl_s.a, 3);
	KT_EXPECT_EQ(sysctl_s.b, 1);
	KT_EXPECT_EQ(sysctl_s.c, 0);
	KT_EXPECT_EQ(sysctl_name[0], 1);
	KT_EXPECT_EQ(sysctl_name[2], 3);
	KT_EXPECT_EQ(sysctl_oldlen_in, 64u);
	KT_EXPECT_EQ(sysctl_s.u, (uint32_t)U + 0x400);
	KT_EXPECT_EQ(uw(U3), 10u);
	// More than the room: ENOMEM, with the length wanted written back.
	put_w(U3, 4);
	// The dispatcher itself returned 0. The row finds the shortage by comparing the 10 it got back
	// with the 4 bytes offered, so a room of exactly 10 passes below.
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), -(long)ENOMEM);
	KT_EXPECT_EQ(uw(U3), 10u);
	put_w(U3, 10);
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), 0L);
	// No old value: only the length asked.
	rec[2] = 0;
	put(U, rec, sizeof(rec));
	// Again less than the 10 bytes reported, but without a buffer for the old value this is not an
	// error.
	put_w(U3, 4);
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), 0L);
	KT_EXPECT_EQ(uw(U3), 10u);
	// A new value takes the write lock.
	rec[4] = U + 0x500;
	rec[5] = 4;
	put(U, rec, sizeof(rec));
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), 0L);
	KT_EXPECT_EQ(sysctl_s.c, 1);
	KT_EXPECT_EQ(sysctl_s.v, (uint32_t)U + 0x500);
	KT_EXPECT_EQ((long)sysctl_s.rv, 4L);
	// Name lengths 1 to 12.
	const struct {
		// The limits are checked on both sides: 1 and 12 pass, 0 and 13 do not. The -1 sits in the
		// record as 0xFFFFFFFF, which is out of range read either way.
		int32_t nlen;
		long want;
	} lens[] = {{0, -ENOTDIR}, {-1, -ENOTDIR}, {1, 0}, {12, 0}, {13, -ENOTDIR}};
	for (const auto &c : lens) {
		rec[1] = (uint32_t)c.nlen;
		put(U, rec, sizeof(rec));
		KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), c.want);
		if (c.want == 0)
			KT_EXPECT_EQ(sysctl_s.a, c.nlen);
	}
	// The name's last word must be there.
	rec[0] = UEND - 8;
	// Three words need 12 bytes and only 8 are in reach, so the last word fails. At UEND - 12 the
	// name just fits.
	rec[1] = 3;
	put(U, rec, sizeof(rec));
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), -(long)EFAULT);
	rec[0] = UEND - 12;
	put(U, rec, sizeof(rec));
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), 0L);
	rec[0] = U2;
	rec[3] = BAD;
	put(U, rec, sizeof(rec));
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{BAD}), -(long)EFAULT);
	// The whole record of ten words, 40 bytes, must be in reach, although the last four words are
	// unused.
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{UEND - 39}), -(long)EFAULT);
	// The dispatcher's error wins, the length still written back.
	rec[3] = U3;
	put(U, rec, sizeof(rec));
	sysctl_s.error = EPERM;
	sysctl_oldlen_out = 7;
	KT_EXPECT_EQ(lsys(linux_sys___sysctl, linux_sys___sysctl_args{U}), -(long)EPERM);
	KT_EXPECT_EQ(uw(U3), 7u);
	sysctl_s.error = 0;
}

KTEST(linux_misc, reboot_magic_and_commands)
{
	linux_proc();
	const struct {
		// The first number must be 0xFEE1DEAD and the second one of three values; the refused rows
		// differ from accepted ones by 1. Command 0 succeeds without a native call, and an unknown
		// command is EINVAL.
		uint32_t m1, m2, cmd;
		long want;
		int calls, opt;
	} cases[] = {{0xFEE1DEAD, 0x28121969, 0x01234567, 0, 1, 0},
	    {0xFEE1DEAD, 0x05121996, 0x4321FEDC, 0, 1, 0x808},
	    {0xFEE1DEAD, 0x16041998, 0xCDEF0123, 0, 1, 8},
	    {0xFEE1DEAD, 0x28121969, 0xA1B2C3D4, 0, 1, 0x400},
	    {0xFEE1DEAD, 0x28121969, 0, 0, 0, 0},
	    {0xFEE1DEAD, 0x28121969, 0x89ABCDEF, -EINVAL, 0, 0},
	    {0xFEE1DEAE, 0x28121969, 0x01234567, -EINVAL, 0, 0},
	    {0xFEE1DEAD, 0x28121968, 0x01234567, -EINVAL, 0, 0},
	    {0xFEE1DEAD, 0x05121997, 0x01234567, -EINVAL, 0, 0},
	    {0xFEE1DEAD, 0x16041999, 0x01234567, -EINVAL, 0, 0}};
	for (const auto &c : cases) {
		reboot_s = {};
		const linux_sys_reboot_args a = {c.m1, c.m2, c.cmd, U};
		KT_EXPECT_EQ(lsys(linux_sys_reboot, a), c.want);
		KT_EXPECT_EQ(reboot_s.calls, c.calls);
		if (c.calls != 0) {
			KT_EXPECT_EQ(reboot_s.a, c.opt);
			// U is passed as the fourth argument on each round, but only the command 0xA1B2C3D4
			// hands it on as the boot string; the others give 0.
			KT_EXPECT_EQ(reboot_s.u, c.cmd == 0xA1B2C3D4 ? (uint32_t)U : 0u);
		}
	}
	reboot_s.error = EIO;
	const linux_sys_reboot_args a = {0xFEE1DEAD, 0x28121969, 0x01234567, 0};
	KT_EXPECT_EQ(lsys(linux_sys_reboot, a), -(long)EIO);
	reboot_s.error = 0;
	// Not for an unprivileged caller.
	struct proc *q = proc_spawn(&proc0, 1000, 1000);
	// Moves the running LWP into a process with the ids 1000 and 1000. The arguments are those
	// that reached the native call above, so the EPERM can only come from who is asking.
	become_only_lwp(q);
	reboot_s = {};
	KT_EXPECT_EQ(lsys(linux_sys_reboot, a), -(long)EPERM);
	KT_EXPECT_EQ(reboot_s.calls, 0);
}

KTEST(linux_misc, waits_take_linux_options_and_answer_linux_records)
{
	struct proc *p = linux_proc();
	const struct {
		// 1 and 2 keep their values, 0x40000000 and 0x80000000 turn into WALLSIG and WALTSIG, and
		// 0x20000000 is accepted but dropped. Any of the other bits tried here is refused before
		// the native wait.
		uint32_t l;
		int n;
		long want;
	} opts[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {0x40000000, WALLSIG, 0},
	    {0x80000000, WALTSIG, 0}, {0x20000000, 0, 0}, {4, 0, -EINVAL}, {8, 0, -EINVAL},
	    {0x01000000, 0, -EINVAL}, {0x10000000, 0, -EINVAL}};
	for (const auto &c : opts) {
		wait_s = {};
		wait_s.rv = 55;
		const linux_sys_wait4_args a = {-1, 0, (int32_t)c.l, 0};
		KT_EXPECT_EQ(lsys(linux_sys_wait4, a), c.want == 0 ? 55L : c.want);
		KT_EXPECT_EQ(wait_s.calls, c.want == 0 ? 1 : 0);
		if (c.want == 0) {
			KT_EXPECT_EQ(wait_s.a, -1);
			// The row sets WOPTSCHECKED on top of the converted options, even when those are 0.
			KT_EXPECT_EQ(wait_s.b, c.n | WOPTSCHECKED);
			KT_EXPECT_EQ(wait_s.c, 0);
		}
	}
	// Status words with Linux signal numbers: exit codes stay, a signal
	// and a stop signal move, the core bit stays.
	const struct {
		// Low seven bits of 0 mean an exit code in the next byte, 0x7F a stop signal there, and
		// anything else the signal that killed. SIGBUS with the core bit 0x80 becomes 0x80 | 7.
		// The word 0xFFFF passes unchanged although its low bits are 0x7F, and so does the stop
		// signal 70.
		int native, linux;
	} st[] = {{0x2A00, 0x2A00}, {SIGUSR1, 10}, {0x80 | SIGBUS, 0x80 | 7},
	    {(SIGTSTP << 8) | 0x7F, (20 << 8) | 0x7F}, {(SIGCHLD << 8) | 0x7F, (17 << 8) | 0x7F},
	    {0xFFFF, 0xFFFF}, {SIGHUP, 1}, {0x7F | (70 << 8), 0x7F | (70 << 8)}};
	for (const auto &c : st) {
		wait_status = c.native;
		wait_s.rv = 55;
		memset(ukva(U), 0xEE, 8);
		const linux_sys_wait4_args a = {55, U, 0, 0};
		KT_EXPECT_EQ(lsys(linux_sys_wait4, a), 55L);
		KT_EXPECT_EQ((int)uw(U), c.linux);
		KT_EXPECT_EQ(uw(U + 4), 0xEEEEEEEEu);
	}
	// The usage record: 72 bytes.
	memset(&wait_ru, 0, sizeof(wait_ru));
	wait_ru.ru_utime.tv_sec = 3;
	wait_ru.ru_utime.tv_usec = 4;
	wait_ru.ru_stime.tv_sec = 5;
	wait_ru.ru_stime.tv_usec = 6;
	wait_ru.ru_maxrss = 100;
	// The last field of the record. Two times of 8 bytes and fourteen words make 16 + 56 = 72
	// bytes, so this one is at offset 68 and the fill at 72 must survive.
	wait_ru.ru_nivcsw = 113;
	memset(ukva(U2), 0xEE, 80);
	const linux_sys_wait4_args r = {55, 0, 0, U2};
	KT_EXPECT_EQ(lsys(linux_sys_wait4, r), 55L);
	KT_EXPECT_EQ(wait_s.c, 1);
	const uint32_t want[6] = {3, 4, 5, 6, 100, 0};
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(uw(U2 + 4 * i), want[i]);
	KT_EXPECT_EQ(uw(U2 + 68), 113u);
	KT_EXPECT_EQ(uw(U2 + 72), 0xEEEEEEEEu);
	KT_EXPECT_EQ(lsys(linux_sys_wait4, linux_sys_wait4_args{55, 0, 0, BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_wait4, linux_sys_wait4_args{55, 0, 0, UEND - 71}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_wait4, linux_sys_wait4_args{55, BAD, 0, 0}), -(long)EFAULT);
	// A reaped child takes its SIGCHLD off the pending set; none, not.
	sigaddset(&p->p_sigpend.sp_set, SIGCHLD);
	// No child found: the answer is 0, SIGCHLD stays pending, and the status word is not written.
	wait_s.rv = 0;
	memset(ukva(U), 0xEE, 4);
	KT_EXPECT_EQ(lsys(linux_sys_wait4, linux_sys_wait4_args{-1, U, 1, 0}), 0L);
	KT_EXPECT(sigismember(&p->p_sigpend.sp_set, SIGCHLD));
	KT_EXPECT_EQ(uw(U), 0xEEEEEEEEu);
	wait_s.error = ECHILD;
	KT_EXPECT_EQ(lsys(linux_sys_wait4, linux_sys_wait4_args{-1, U, 0, 0}), -(long)ECHILD);
	wait_s.error = 0;
	// Now a child is found, and its SIGCHLD has to go. Left pending, it would announce a child
	// that has already been waited for.
	wait_s.rv = 56;
	KT_EXPECT_EQ(lsys(linux_sys_wait4, linux_sys_wait4_args{-1, 0, 0, 0}), 56L);
	KT_EXPECT(!sigismember(&p->p_sigpend.sp_set, SIGCHLD));
	// waitpid is wait4 without usage.
	wait_s = {};
	wait_s.rv = 57;
	KT_EXPECT_EQ(lsys(linux_sys_waitpid, linux_sys_waitpid_args{57, 0, (int32_t)0x80000000}), 57L);
	KT_EXPECT_EQ(wait_s.a, 57);
	KT_EXPECT_EQ(wait_s.b, WALTSIG | WOPTSCHECKED);
	KT_EXPECT_EQ(wait_s.c, 0);
	KT_EXPECT_EQ(lsys(linux_sys_waitpid, linux_sys_waitpid_args{57, 0, 4}), -(long)EINVAL);
}

KTEST(linux_misc, mappings_with_linux_flags_and_offsets)
{
	struct proc *p = linux_proc();
	give_vm(p);
	// prot, Linux flags -> native prot, flags, fd.
	const struct {
		// Writing implies reading, so prot 2 goes on as 3, and 0x400 is set for each mapping. Flag
		// 0x20 becomes 0x1000 and replaces the descriptor by -1 even when 3 or 9 was given. Flag
		// 0x8 is dropped without an error.
		int prot, lflags, fd;
		int nprot, nflags, nfd;
	} maps[] = {{1, 1, 3, 1, 1 | 0x400, 3}, {2, 2, 3, 3, 2 | 0x400, 3},
	    {4, 0x12, 3, 4, 2 | 0x10 | 0x400, 3}, {3, 0x22, 3, 3, 2 | 0x1000 | 0x400, -1},
	    {0, 0x8, 3, 0, 0x400, 3}, {7, 0x21, 9, 7, 1 | 0x1000 | 0x400, -1}};
	for (const auto &c : maps) {
		mmap_s = {};
		const linux_sys_mmap2_args a = {0x100000, 0x3000, c.prot, c.lflags, c.fd, 3};
		KT_EXPECT_EQ(lsys(linux_sys_mmap2, a), 0x400000L);
		KT_EXPECT_EQ(mmap_a.addr, 0x100000u);
		KT_EXPECT_EQ(mmap_a.len, 0x3000u);
		KT_EXPECT_EQ(mmap_a.prot, c.nprot);
		KT_EXPECT_EQ(mmap_a.flags, c.nflags);
		KT_EXPECT_EQ(mmap_a.fd, c.nfd);
		KT_EXPECT_EQ(mmap_a.pos_lo, 3u * 4096);
		KT_EXPECT_EQ(mmap_a.pos_hi, 0u);
	}
	// Page offsets past 4 GiB reach the high word.
	linux_sys_mmap2_args a = {0, 0x1000, 1, 1, 3, 0x100001};
	// 0x100001 pages of 4096 bytes are 0x100001000 bytes: high word 1, low word 0x1000. The
	// multiplication has to be done in 64 bits, or the high word would be lost.
	KT_EXPECT_EQ(lsys(linux_sys_mmap2, a), 0x400000L);
	KT_EXPECT_EQ(mmap_a.pos_lo, 0x1000u);
	KT_EXPECT_EQ(mmap_a.pos_hi, 1u);
	// Grows-down: the stack limit's length, the address moved down by the
	// difference, the answer moved back up.
	a = {0x700000, 0x1000, 3, 0x122, -1, 0};
	// The difference is 0x800000 - 0x1000 = 0x7FF000. Adding it to the answer gives the program
	// the top page of the longer mapping, the part it asked for. The expected address is computed
	// in unsigned 32 bits, where 0x700000 - 0x7FF000 wraps.
	KT_EXPECT_EQ(lsys(linux_sys_mmap2, a), 0x400000L + 0x7FF000);
	KT_EXPECT_EQ(mmap_a.len, 0x800000u);
	KT_EXPECT_EQ(mmap_a.addr, 0x700000u - 0x7FF000);
	// An address of 0 names no place, so it is handed on as 0 and not moved down.
	a = {0, 0x1000, 3, 0x122, -1, 0};
	KT_EXPECT_EQ(lsys(linux_sys_mmap2, a), 0x400000L + 0x7FF000);
	KT_EXPECT_EQ(mmap_a.addr, 0u);
	// A length at or past the limit, or a limit past 2 GiB: as asked.
	a = {0x700000, 0x800000, 3, 0x122, -1, 0};
	KT_EXPECT_EQ(lsys(linux_sys_mmap2, a), 0x400000L);
	KT_EXPECT_EQ(mmap_a.len, 0x800000u);
	KT_EXPECT_EQ(mmap_a.addr, 0x700000u);
	test_limit.pl_rlimit[RLIMIT_STACK].rlim_cur = 0x80000000u;
	a = {0x700000, 0x1000, 3, 0x122, -1, 0};
	KT_EXPECT_EQ(lsys(linux_sys_mmap2, a), 0x400000L);
	KT_EXPECT_EQ(mmap_a.len, 0x1000u);
	// The largest page-aligned limit below 0x80000000 is still used: the answer moves up by
	// 0x7FFFF000 - 0x1000 = 0x7FFFE000.
	test_limit.pl_rlimit[RLIMIT_STACK].rlim_cur = 0x7FFFF000u;
	KT_EXPECT_EQ(lsys(linux_sys_mmap2, a), 0x400000L + 0x7FFFE000);
	KT_EXPECT_EQ(mmap_a.len, 0x7FFFF000u);
	test_limit.pl_rlimit[RLIMIT_STACK].rlim_cur = 0x800000;
	mmap_s.error = ENOMEM;
	KT_EXPECT_EQ(lsys(linux_sys_mmap2, a), -(long)ENOMEM);
	mmap_s.error = 0;

	// The old form: six words, the offset in bytes on a page boundary.
	const uint32_t rec[6] = {0x200000, 0x2000, 1, 2, 4, 0x3000};
	put(U, rec, sizeof(rec));
	KT_EXPECT_EQ(lsys(linux_sys_old_mmap, linux_sys_old_mmap_args{U}), 0x400000L);
	KT_EXPECT_EQ(mmap_a.addr, 0x200000u);
	KT_EXPECT_EQ(mmap_a.len, 0x2000u);
	KT_EXPECT_EQ(mmap_a.flags, 2 | 0x400);
	KT_EXPECT_EQ(mmap_a.fd, 4);
	KT_EXPECT_EQ(mmap_a.pos_lo, 0x3000u);
	// Offsets with bits set below the page size of 0x1000. 0x3001 is three pages and one byte, and
	// is refused just like the offsets within the first page.
	const uint32_t cases_2[] = {1u, 0x3001u, 0xFFFu, 0x800u};
	for (uint32_t off : cases_2) {
		uint32_t r2[6];
		// Starts from the accepted record, so that the offset is the only word that can cause the
		// refusal.
		memcpy(r2, rec, sizeof(r2));
		r2[5] = off;
		put(U, r2, sizeof(r2));
		KT_EXPECT_EQ(lsys(linux_sys_old_mmap, linux_sys_old_mmap_args{U}), -(long)EINVAL);
	}
	KT_EXPECT_EQ(lsys(linux_sys_old_mmap, linux_sys_old_mmap_args{BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_old_mmap, linux_sys_old_mmap_args{UEND - 23}), -(long)EFAULT);
	// Six words are 24 bytes, which fit exactly here, where 23 failed above.
	put(UEND - 24, rec, sizeof(rec));
	KT_EXPECT_EQ(lsys(linux_sys_old_mmap, linux_sys_old_mmap_args{UEND - 24}), 0x400000L);
	p->p_vmspace = nullptr;
	p->p_limit = nullptr;
}

KTEST(linux_misc, mprotect_with_the_grow_flags_and_mremap_in_place)
{
	struct proc *p = linux_proc();
	give_vm(p);
	// The entry reaches 0x20000 bytes below the tested address and 0x60000 bytes above its start,
	// so the two ways of growing give different ranges.
	lookup_entry.start = 0x100000;
	lookup_entry.end = 0x180000;
	// Plain: the range rounded to pages, the protection's low bits.
	mprotect_s = {};
	// A length of 0x1001 is rounded up to two whole pages, 0x2000.
	linux_sys_mprotect_args a = {0x120000, 0x1001, 5};
	KT_EXPECT_EQ(lsys(linux_sys_mprotect, a), 0L);
	KT_EXPECT_EQ(mprotect_a.addr, 0x120000u);
	KT_EXPECT_EQ(mprotect_a.len, 0x2000u);
	KT_EXPECT_EQ(mprotect_a.prot, 5);
	KT_EXPECT_EQ(lookup_s.u, 0x120000u);
	// Grows down: from the entry's start; up: to its end.
	a = {0x120000, 0x1000, 0x01000003};
	// The end stays at 0x121000 while the start drops to 0x100000, which makes 0x21000 bytes. In
	// the upward case below, the length is 0x180000 - 0x120000 = 0x60000. The grow bits themselves
	// must not reach the native call.
	KT_EXPECT_EQ(lsys(linux_sys_mprotect, a), 0L);
	KT_EXPECT_EQ(mprotect_a.addr, 0x100000u);
	KT_EXPECT_EQ(mprotect_a.len, 0x21000u);
	KT_EXPECT_EQ(mprotect_a.prot, 3);
	a = {0x120000, 0x1000, 0x02000001};
	KT_EXPECT_EQ(lsys(linux_sys_mprotect, a), 0L);
	KT_EXPECT_EQ(mprotect_a.addr, 0x120000u);
	KT_EXPECT_EQ(mprotect_a.len, 0x60000u);
	KT_EXPECT_EQ(mprotect_a.prot, 1);
	// Within the stack's limit below the stack top: from the limit's end.
	lookup_entry.start = 0xBFF00000;
	lookup_entry.end = 0xC0000000;
	// The limit of 0x800000 below 0xC0000000 ends at 0xBF800000. This address is above that, so
	// the range runs from there to 0xBFFF1000, which is 0x7F1000 bytes; the entry's own start of
	// 0xBFF00000 is not used.
	a = {0xBFFF0000, 0x1000, 0x01000007};
	KT_EXPECT_EQ(lsys(linux_sys_mprotect, a), 0L);
	KT_EXPECT_EQ(mprotect_a.addr, 0xC0000000u - 0x800000);
	KT_EXPECT_EQ(mprotect_a.len, 0x7F1000u);
	a = {0xBF800000, 0x1000, 0x01000007};
	KT_EXPECT_EQ(lsys(linux_sys_mprotect, a), 0L);
	KT_EXPECT_EQ(mprotect_a.addr, 0xBF800000u);
	// One page below the limit's end, so the stack rule no longer applies and the entry's start is
	// used again. The address just before, 0xBF800000, is the last one inside.
	a = {0xBF7FF000, 0x1000, 0x01000007};
	KT_EXPECT_EQ(lsys(linux_sys_mprotect, a), 0L);
	KT_EXPECT_EQ(mprotect_a.addr, 0xBFF00000u);
	// Refusals and the empty range.
	const int calls = mprotect_s.calls;
	const struct {
		// A start off a page boundary, an unknown protection bit, and both grow flags together are
		// EINVAL. A length of 0 succeeds without a native call, so the count must stay the same
		// over the whole table.
		uint32_t start, len;
		int32_t prot;
		long want;
	} bad[] = {{0x120001, 0x1000, 1, -EINVAL}, {0x120800, 0x1000, 1, -EINVAL},
	    {0x120000, 0x1000, 8, -EINVAL}, {0x120000, 0x1000, 0x03000001, -EINVAL},
	    {0x120000, 0x1000, 0x00100001, -EINVAL}, {0x120000, 0, 1, 0}};
	for (const auto &c : bad)
		KT_EXPECT_EQ(lsys(linux_sys_mprotect, linux_sys_mprotect_args{c.start, c.len, c.prot}),
		    c.want);
	KT_EXPECT_EQ(mprotect_s.calls, calls);
	// An address without a map entry is ENOMEM, found before the native call is made.
	lookup_s.error = 1;
	KT_EXPECT_EQ(lsys(linux_sys_mprotect, linux_sys_mprotect_args{0x120000, 0x1000, 1}),
	    -(long)ENOMEM);
	lookup_s.error = 0;
	KT_EXPECT_EQ(mprotect_s.calls, calls);
	mprotect_s.error = EACCES;
	KT_EXPECT_EQ(lsys(linux_sys_mprotect, linux_sys_mprotect_args{0x120000, 0x1000, 1}),
	    -(long)EACCES);
	mprotect_s.error = 0;

	// mremap: in place unless it may move; a fixed target is refused.
	mremap_s = {};
	// Both sizes are rounded up to pages, 0x1001 to 0x2000 and 0x3001 to 0x4000. Without the flag
	// to move, the old address is handed on as the new one with native flag 0x10, so the mapping
	// has to stay in place.
	linux_sys_mremap_args m = {0x300000, 0x1001, 0x3001, 0};
	KT_EXPECT_EQ(lsys(linux_sys_mremap, m), 0x500000L);
	KT_EXPECT_EQ(mremap_a.old_address, 0x300000u);
	KT_EXPECT_EQ(mremap_a.old_size, 0x2000u);
	KT_EXPECT_EQ(mremap_a.new_address, 0x300000u);
	KT_EXPECT_EQ(mremap_a.new_size, 0x4000u);
	KT_EXPECT_EQ(mremap_a.flags, 0x10);
	// With flag 1 the new address goes on as 0 and no flag is set, which leaves the place to the
	// native call.
	m = {0x300000, 0x1000, 0x3000, 1};
	KT_EXPECT_EQ(lsys(linux_sys_mremap, m), 0x500000L);
	KT_EXPECT_EQ(mremap_a.new_address, 0u);
	KT_EXPECT_EQ(mremap_a.flags, 0);
	KT_EXPECT_EQ(mremap_a.new_size, 0x3000u);
	const int rcalls = mremap_s.calls;
	// Flag 2 together with 1 is EOPNOTSUPP, while 2 alone and the unknown 4 are EINVAL; none of
	// the three may reach the native call.
	KT_EXPECT_EQ(lsys(linux_sys_mremap, linux_sys_mremap_args{0x300000, 0x1000, 0x3000, 3}),
	    -(long)EOPNOTSUPP);
	KT_EXPECT_EQ(lsys(linux_sys_mremap, linux_sys_mremap_args{0x300000, 0x1000, 0x3000, 2}),
	    -(long)EINVAL);
	KT_EXPECT_EQ(lsys(linux_sys_mremap, linux_sys_mremap_args{0x300000, 0x1000, 0x3000, 4}),
	    -(long)EINVAL);
	KT_EXPECT_EQ(mremap_s.calls, rcalls);
	mremap_s.error = ENOMEM;
	// Looked at directly, because lsys hides rv on an error. The recorder leaves 0x500000 there
	// even when it fails, so the row has to put the 0 back.
	register_t rv[2] = {0, 0};
	m = {0x300000, 0x1000, 0x3000, 0};
	KT_EXPECT_EQ(linux_sys_mremap(curlwp, &m, rv), ENOMEM);
	KT_EXPECT_EQ(rv[0], 0);
	mremap_s.error = 0;
	p->p_vmspace = nullptr;
	p->p_limit = nullptr;
}

// The timeout word has two uses: a wait reads it as the address of a time, while operations 3, 4
// and 5 take it as a count.
struct linux_sys_futex_args { uint32_t uaddr; int32_t op; int32_t val; uint32_t timeout;
	uint32_t uaddr2; int32_t val3; };
struct linux_sys_set_robust_list_args { uint32_t head; uint32_t len; };
struct linux_sys_get_robust_list_args { int32_t pid; uint32_t head; uint32_t len; };
int	linux_sys_futex(struct lwp *, const struct linux_sys_futex_args *, register_t *);
int	linux_sys_set_robust_list(struct lwp *, const struct linux_sys_set_robust_list_args *,
	    register_t *);
int	linux_sys_get_robust_list(struct lwp *, const struct linux_sys_get_robust_list_args *,
	    register_t *);
void	linux_futex_init(void);
int	linux_futex_wake_exit(struct lwp *, uint32_t);
void	linux_robust_release(struct lwp *);

namespace {

// Keeps the argument order of the system call, so a call reads as word, operation, value, time-out
// or count, second word, third value.
long
futex(uint32_t a, int op, int val, uint32_t ts, uint32_t b, int val3)
{
	return lsys(linux_sys_futex, linux_sys_futex_args{a, op, val, ts, b, val3});
}

// Two neighbouring futex words, well away from the records at U, U2 and U3, so that a time-out put
// at U does not change them.
constexpr vaddr_t FA = UBASE + 0x800, FB = UBASE + 0x804;

} // namespace

KTEST(linux_futex, operations_without_sleepers)
{
	linux_proc();
	linux_futex_init();
	put_w(FA, 0);
	put_w(FB, 0);
	// A wait on a word that moved, or is out of reach.
	KT_EXPECT_EQ(futex(FA, 0, 1, 0, 0, 0), -(long)EAGAIN);
	// Bit 0x80 on top of an operation must not change the answer, so several cases here are run
	// both with and without it.
	KT_EXPECT_EQ(futex(FA, 0x80, 1, 0, 0, 0), -(long)EAGAIN);
	KT_EXPECT_EQ(futex(BAD, 0, 0, 0, 0, 0), -(long)EFAULT);
	// The word matches, so the row would go on to sleep; the time-out it cannot read has to stop
	// it first.
	KT_EXPECT_EQ(futex(FA, 0, 0, BAD, 0, 0), -(long)EFAULT);
	KT_EXPECT_EQ(futex(FA, 0x80, 0, UEND - 7, 0, 0), -(long)EFAULT);
	// The word as expected: the sleep runs out.
	const int32_t ns1[2] = {0, 1};
	// One nanosecond, which tstohz turns into one tick. Nobody wakes the word, so the wait can end
	// only by running out.
	put(U, ns1, 8);
	KT_EXPECT_EQ(futex(FA, 0, 0, U, 0, 0), -(long)ETIMEDOUT);
	put_w(FA, 9);
	KT_EXPECT_EQ(futex(FA, 0x80, 9, U, 0, 0), -(long)ETIMEDOUT);
	put_w(FA, 0);
	// A time-out out of range.
	const int32_t bad_ts[2] = {0, 1000000000};
	put(U, bad_ts, 8);
	KT_EXPECT_EQ(futex(FA, 0, 0, U, 0, 0), -(long)EINVAL);
	const int32_t neg_ts[2] = {-1, 0};
	put(U, neg_ts, 8);
	KT_EXPECT_EQ(futex(FA, 0x80, 0, U, 0, 0), -(long)EINVAL);
	// Operations this emulation does not have.
	const int cases_3[] = {2, 6, 7, 9, 0x82, 0x100};
	for (int op : cases_3)
		KT_EXPECT_EQ(futex(FA, op, 0, 0, 0, 0), -(long)ENOSYS);
	// A wake reports one more than it woke, as the emulated release does.
	KT_EXPECT_EQ(futex(FA, 1, 1, 0, 0, 0), 1L);
	// Nobody sleeps on the word, so asking for 1, for 10 or for 0 gives the same answer of 0 + 1.
	KT_EXPECT_EQ(futex(FA, 0x81, 10, 0, 0, 0), 1L);
	KT_EXPECT_EQ(futex(FA, 1, 0, 0, 0, 0), 1L);
	KT_EXPECT_EQ(linux_futex_wake_exit(curlwp, FA), 0);
	// Requeues with nobody: 0; the compared one checks the word first.
	KT_EXPECT_EQ(futex(FA, 3, 0, 1, FB, 0), 0L);
	put_w(FA, 5);
	// The word holds 5 and the expected value is 4, so nothing is moved; the next call expects 5
	// and passes.
	KT_EXPECT_EQ(futex(FA, 4, 0, 1, FB, 4), -(long)EAGAIN);
	KT_EXPECT_EQ(futex(FA, 4, 0, 1, FB, 5), 0L);
	KT_EXPECT_EQ(futex(FA, 0x84, 0, 1, FB, 6), -(long)EAGAIN);
	KT_EXPECT_EQ(futex(BAD, 4, 0, 1, FB, 5), -(long)EFAULT);
}

KTEST(linux_futex, wake_op_operations_and_comparisons)
{
	linux_proc();
	linux_futex_init();
	// op << 28 | cmp << 24 | oparg << 12 | cmparg, the top bit making the
	// argument a shift count: the word after each, from 0x10.
	const struct {
		// Operations 0 to 4 set, add, or, clear and exclusive-or. 0x10005000 adds 5 to 0x10 and
		// gives 0x15; 0x30010000 clears 0x10 and gives 0. With the top bit, 0x90008000 adds 1 << 8
		// and gives 0x110. The argument is a signed 12-bit number, so 0xFFF adds -1 and gives
		// 0x0F. A shift count of 32 adds nothing.
		uint32_t enc;
		long want;
		uint32_t after;
	} ops[] = {{0x00007000, 1, 7}, {0x10005000, 1, 0x15}, {0x20100000, 1, 0x110},
	    {0x30010000, 1, 0}, {0x40011000, 1, 0x01}, {0x90008000, 1, 0x110},
	    {0x10fff000, 1, 0x0F}, {0x90020000, 1, 0x10}, {0x9001F000, 1, 0x80000010},
	    {0x8000A000, 1, 0x400}, {0x50001000, -ENOSYS, 0x10}, {0x70001000, -ENOSYS, 0x10},
	    {0x06000000, -ENOSYS, 0}, {0x0F000000, -ENOSYS, 0}};
	for (const auto &c : ops) {
		// Put back on each round, as the operations change it. An unknown operation leaves 0x10
		// there, but an unknown comparison is found only after the operation has stored its 0.
		put_w(FB, 0x10);
		KT_EXPECT_EQ(futex(FA, 5, 0, 0, FB, (int)c.enc), c.want);
		KT_EXPECT_EQ(uw(FB), c.after);
	}
	// The comparison is of the word before, against a signed argument;
	// true wakes on the second word too.
	const struct {
		// The codes 0 to 5 are equal, not equal, less, less or equal, greater, and greater or
		// equal, with the old word on the left. The argument 0xFFF is -1, so 0x10 is greater than
		// it and not less.
		int cmp;
		uint32_t cmparg;
		bool yes;
	} cmps[] = {{0, 0x10, true}, {0, 0x11, false}, {1, 0x10, false}, {1, 0x0F, true},
	    {2, 0x11, true}, {2, 0x10, false}, {3, 0x10, true}, {3, 0x0F, false},
	    {4, 0x0F, true}, {4, 0x10, false}, {4, 0xFFF, true}, {5, 0x10, true},
	    {5, 0x11, false}, {2, 0xFFF, false}};
	for (const auto &c : cmps) {
		put_w(FB, 0x10);
		// Operation 0 stores the 0x10 that is already there, so the rounds differ only in the
		// comparison.
		const uint32_t enc = (uint32_t)c.cmp << 24 | 0x10u << 12 | c.cmparg;
		// Each wake reports one more than it woke, so with no sleepers 2 means that the second
		// word was woken too and 1 that it was not.
		KT_EXPECT_EQ(futex(FA, 0x85, 0, 3, FB, (int)enc), c.yes ? 2L : 1L);
		KT_EXPECT_EQ(uw(FB), 0x10u);
	}
	KT_EXPECT_EQ(futex(FA, 5, 0, 0, BAD, 0), -(long)EFAULT);
	KT_EXPECT_EQ(futex(FA, 5, 0, 0, UEND - 2, 0), -(long)EFAULT);
	// The last whole word in reach: operation 1 adds 1 to it, while a word starting two bytes from
	// the end fails above.
	put_w(UEND - 4, 1);
	KT_EXPECT_EQ(futex(FA, 5, 0, 0, UEND - 4, 0x10001000), 1L);
	KT_EXPECT_EQ(uw(UEND - 4), 2u);
}

KTEST(linux_futex, robust_lists_mark_the_dead_owner)
{
	struct proc *p = linux_proc();
	linux_futex_init();
	const uint32_t tid = (uint32_t)curlwp->l_lid;
	// Only the 12-byte head.
	const uint32_t cases_4[] = {0u, 11u, 13u, 24u};
	for (uint32_t len : cases_4)
		KT_EXPECT_EQ(lsys(linux_sys_set_robust_list, linux_sys_set_robust_list_args{U, len}),
		    -(long)EINVAL);
	// A refused length must not have stored the address either.
	KT_EXPECT_EQ(led.robust_list_head, 0u);
	KT_EXPECT_EQ(lsys(linux_sys_set_robust_list, linux_sys_set_robust_list_args{U, 12}), 0L);
	KT_EXPECT_EQ(led.robust_list_head, (uint32_t)U);
	// Read back by the caller (0) or by its LWP's id.
	memset(ukva(U2), 0xEE, 16);
	KT_EXPECT_EQ(lsys(linux_sys_get_robust_list, linux_sys_get_robust_list_args{0, U2, U2 + 8}),
	    0L);
	KT_EXPECT_EQ(uw(U2), (uint32_t)U);
	KT_EXPECT_EQ(uw(U2 + 4), 0xEEEEEEEEu);
	KT_EXPECT_EQ(uw(U2 + 8), 12u);
	KT_EXPECT_EQ(uw(U2 + 12), 0xEEEEEEEEu);
	KT_EXPECT_EQ(lsys(linux_sys_get_robust_list,
	    linux_sys_get_robust_list_args{(int32_t)tid, U2, U2 + 8}), 0L);
	// An id that belongs to no LWP of this process is ESRCH, and the two records are not the
	// cause, as they were written just before.
	KT_EXPECT_EQ(lsys(linux_sys_get_robust_list,
	    linux_sys_get_robust_list_args{(int32_t)tid + 7, U2, U2 + 8}), -(long)ESRCH);
	KT_EXPECT_EQ(lsys(linux_sys_get_robust_list, linux_sys_get_robust_list_args{0, U2, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(lsys(linux_sys_get_robust_list, linux_sys_get_robust_list_args{0, BAD, U2}),
	    -(long)EFAULT);

	// The head: first entry, the word's offset from an entry, the entry
	// being taken. Entries: next, then the word.
	const vaddr_t H = U, E1 = U + 0x40, E2 = U + 0x80, E3 = U + 0xC0, PE = U + 0x100;
	// The offset 4 puts the word of each entry right after its next pointer. The walk goes from E1
	// to E2 to E3 and ends when it is back at the head H. PE is not on the list; only the third
	// word of the head names it.
	const uint32_t head[3] = {E1, 4, PE};
	put(H, head, 12);
	put_w(E1, E2);
	put_w(E1 + 4, tid | 0x80000000u);	// ours, with waiters
	// Bit 0 of a next pointer marks the entry it leads to and is not part of the address, so the
	// walk has to mask it off to find E3.
	put_w(E2, E3 | 1);
	put_w(E2 + 4, tid + 1);			// another owner's
	put_w(E3, H);
	put_w(E3 + 4, tid);			// ours, a priority entry
	put_w(PE, 0);
	put_w(PE + 4, tid);			// the pending one
	linux_robust_release(curlwp);
	// The owner's id is cleared and 0x40000000 is set, while the waiters bit 0x80000000 is kept.
	// The word of tid + 1 belongs to another owner and must stay whole.
	KT_EXPECT_EQ(uw(E1 + 4), 0x80000000u | 0x40000000u);
	KT_EXPECT_EQ(uw(E2 + 4), tid + 1);
	KT_EXPECT_EQ(uw(E3 + 4), 0x40000000u);
	KT_EXPECT_EQ(uw(PE + 4), 0x40000000u);
	// The head's first entry with the priority bit.
	const uint32_t head5[3] = {E1 | 1, 4, 0};
	put(H, head5, 12);
	put_w(E1, H);
	put_w(E1 + 4, tid | 0x80000000u);
	linux_robust_release(curlwp);
	KT_EXPECT_EQ(uw(E1 + 4), 0xC0000000u);
	// The pending entry is not marked twice when it is on the list.
	const uint32_t head2[3] = {E1, 4, E1};
	put(H, head2, 12);
	put_w(E1, H);
	// The word has no waiters bit, so marking it leaves exactly 0x40000000.
	put_w(E1 + 4, tid);
	linux_robust_release(curlwp);
	KT_EXPECT_EQ(uw(E1 + 4), 0x40000000u);
	// A list that never comes back ends after 2048 entries.
	const uint32_t head3[3] = {E1, 4, 0};
	put(H, head3, 12);
	// E1 points to itself and never leads back to H, so only the limit on the number of entries
	// ends the walk. The first pass takes tid out of the word, so later passes find no owner there
	// to mark.
	put_w(E1, E1);
	put_w(E1 + 4, tid);
	linux_robust_release(curlwp);
	KT_EXPECT_EQ(uw(E1 + 4), 0x40000000u);
	// An entry out of reach ends the walk.
	const uint32_t head4[3] = {BAD, 4, PE};
	put(H, head4, 12);
	// The walk fails at its first entry, and the pending entry is then left alone as well, so the
	// word still holds tid.
	put_w(PE + 4, tid);
	linux_robust_release(curlwp);
	KT_EXPECT_EQ(uw(PE + 4), tid);
	// No list: nothing.
	led.robust_list_head = 0;
	put_w(PE + 4, tid);
	linux_robust_release(curlwp);
	KT_EXPECT_EQ(uw(PE + 4), tid);
	(void)p;
}
