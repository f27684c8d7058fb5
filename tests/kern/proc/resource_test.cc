// Resource limits and nice values through their system calls.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

namespace {

// Puts the limit record in the user page at UBASE and hands the call a 32-bit user address, so the
// kernel has to copy the record in. The limits changed are those of the process made current by
// proc_become.
int
setrl(int which, rlim_t cur, rlim_t max)
{
	struct rlimit *u = (struct rlimit *)ukva(UBASE);
	u->rlim_cur = cur;
	u->rlim_max = max;
	struct sys_setrlimit_args a = {which, (uint32_t)UBASE};
	register_t rv[2];
	return sys_setrlimit(curlwp, &a, rv);
}

// Reads into a slot 0x100 past the one setrl uses, so the two never overlap. The slot is copied to
// out even when the call fails, so check the error before trusting out.
int
getrl(int which, struct rlimit *out)
{
	struct sys_getrlimit_args a = {which, (uint32_t)(UBASE + 0x100)};
	register_t rv[2];
	int error = sys_getrlimit(curlwp, &a, rv);
	memcpy(out, ukva(UBASE + 0x100), sizeof(*out));
	return error;
}

} // namespace

KTEST(resource, limits_set_read_and_shared_until_changed)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 1000, 100);
	proc_become(p);
	struct rlimit rl;
	KT_EXPECT_EQ(getrl(RLIMIT_NOFILE, &rl), 0);
	KT_EXPECT_EQ(rl.rlim_cur, 128u);
	KT_EXPECT_EQ(rl.rlim_max, 1772u);
	KT_EXPECT_EQ(getrl(11, &rl), EINVAL);

	// A soft limit above its own hard limit is refused, whoever asks.
	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 200, 100), EINVAL);
	// The values in force: nothing copied.
	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 128, 1772), 0);
	KT_EXPECT(p->p_limit == &limit0);

	// An ordinary user lowers its hard limit, and cannot raise it again.
	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 64, 500), 0);
	// A real change gives p its own writeable limits. limit0 is shared with proc0, so its hard
	// limit must still read 1772.
	KT_EXPECT(p->p_limit != &limit0);
	KT_EXPECT(p->p_limit->pl_writeable);
	KT_EXPECT_EQ(limit0.pl_rlimit[RLIMIT_NOFILE].rlim_max, 1772u);
	// 600 is below the original 1772 but above p's present hard limit of 500, so the check is
	// against the value in force.
	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 64, 600), EPERM);
	KT_EXPECT_EQ(getrl(RLIMIT_NOFILE, &rl), 0);
	KT_EXPECT_EQ(rl.rlim_max, 500u);
	// Open files are clamped to the system's maximum.
	proc_become(&proc0);
	KT_EXPECT_EQ(setrl(RLIMIT_NOFILE, 5000, 9000), 0);
	KT_EXPECT_EQ(getrl(RLIMIT_NOFILE, &rl), 0);
	KT_EXPECT_EQ(rl.rlim_cur, 1772u);
	KT_EXPECT_EQ(rl.rlim_max, 1772u);
}

KTEST(resource, nice_values_up_for_users_down_for_root)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 1000, 100);
	proc_become(p);
	register_t rv[2];
	struct sys_getpriority_args self = {PRIO_PROCESS, 0};
	KT_EXPECT_EQ(sys_getpriority(curlwp, &self, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
	// p_nice is stored with NZERO added: a request for 25 is cut to 20 and stored as NZERO + 20.
	struct sys_setpriority_args up = {PRIO_PROCESS, 0, 25};
	KT_EXPECT_EQ(sys_setpriority(curlwp, &up, rv), 0);
	KT_EXPECT_EQ(p->p_nice, NZERO + 20); // clamped
	// 5 is a valid nice value but lower than the present 20. Lowering one's own value gives
	// EACCES, while touching another user's process below gives EPERM.
	struct sys_setpriority_args down = {PRIO_PROCESS, 0, 5};
	KT_EXPECT_EQ(sys_setpriority(curlwp, &down, rv), EACCES);
	KT_EXPECT_EQ(p->p_nice, NZERO + 20);
	// Another user's process: not even raising.
	struct proc *other = proc_spawn(&proc0, 2000, 100);
	struct sys_setpriority_args theirs = {PRIO_PROCESS, other->p_pid, 10};
	KT_EXPECT_EQ(sys_setpriority(curlwp, &theirs, rv), EPERM);
	// A user with no processes.
	struct sys_getpriority_args nobody = {PRIO_USER, 4242};
	KT_EXPECT_EQ(sys_getpriority(curlwp, &nobody, rv), ESRCH);
	struct sys_getpriority_args bad = {7, 0};
	KT_EXPECT_EQ(sys_getpriority(curlwp, &bad, rv), EINVAL);
	// The lowest nice value among a user's processes.
	struct sys_getpriority_args user = {PRIO_USER, 1000};
	// User 1000 now has two processes, p at +20 and this one at -3, so the minimum reported is -3.
	proc_spawn(&proc0, 1000, 100)->p_nice = NZERO - 3;
	KT_EXPECT_EQ(sys_getpriority(curlwp, &user, rv), 0);
	KT_EXPECT_EQ(rv[0], -3);

	proc_become(&proc0);
	struct sys_setpriority_args rootdown = {PRIO_PROCESS, p->p_pid, -20};
	KT_EXPECT_EQ(sys_setpriority(curlwp, &rootdown, rv), 0);
	KT_EXPECT_EQ(p->p_nice, 0);
}

namespace {

// Fills the user slot with 0xA5 before the call and copies it out even on failure, so a caller can
// tell that a refused call wrote nothing.
int
getru(int who, struct rusage *out)
{
	memset(ukva(UBASE + 0x200), 0xA5, sizeof(*out));
	struct sys___getrusage50_args a = {who, (uint32_t)(UBASE + 0x200)};
	register_t rv[2];
	int error = sys___getrusage50(curlwp, &a, rv);
	memcpy(out, ukva(UBASE + 0x200), sizeof(*out));
	return error;
}

// Sets the inputs of calcru by hand: tick counts under p_stmutex, and the run time in nanoseconds.
void
setticks(struct proc *p, uint64_t rtime_ns, uint64_t ut, uint64_t st, uint64_t it)
{
	mutex_spin_enter(&p->p_stmutex);
	p->p_uticks = ut;
	p->p_sticks = st;
	p->p_iticks = it;
	mutex_spin_exit(&p->p_stmutex);
	p->p_rtime = rtime_ns;
}

uint64_t
tv_us(const struct timeval *tv)
{
	return (uint64_t)tv->tv_sec * 1000000 + (uint64_t)tv->tv_usec;
}

} // namespace

KTEST(resource, calcru_splits_run_time_by_ticks)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 1000, 100);
	// Run time is shared out in proportion to ticks: 10 s with 3 user ticks and 1 system tick
	// gives 7.5 s and 2.5 s. Each share is rounded down by itself, so 7000 us split 1:2 gives 2333
	// and 4666, one short of the total. In the last case 2^50 us times 2^40 ticks is 2^90.
	static const struct {
		uint64_t rtime_ns, ut, st, it;
		uint64_t user, sys, intr; // microseconds
	} cases[] = {
	    {10000000000ull, 3, 1, 0, 7500000, 2500000, 0},
	    {9000000000ull, 1, 1, 1, 3000000, 3000000, 3000000},
	    {1000999ull, 0, 0, 0, 500, 500, 0},        // no ticks: half and half
	    {7000000ull, 1, 2, 0, 2333, 4666, 0},      // rounded down
	    {5000000000ull, 0, 0, 4, 0, 0, 5000000},
	    // A product of time and ticks beyond 64 bits still divides exactly.
	    {(1ull << 50) * 1000, 1ull << 40, 1ull << 40, 0, 1ull << 49, 1ull << 49, 0},
	};
	for (const auto &c : cases) {
		setticks(p, c.rtime_ns, c.ut, c.st, c.it);
		struct timeval u, s, i, r;
		calcru(p, &u, &s, &i, &r);
		KT_EXPECT_EQ(tv_us(&u), c.user);
		KT_EXPECT_EQ(tv_us(&s), c.sys);
		KT_EXPECT_EQ(tv_us(&i), c.intr);
		KT_EXPECT_EQ(tv_us(&r), c.rtime_ns / 1000);
		KT_EXPECT(u.tv_usec >= 0 && u.tv_usec < 1000000);
	}
	// Outputs may be left out.
	setticks(p, 2000000000ull, 1, 0, 0);
	struct timeval s;
	calcru(p, nullptr, &s, nullptr, nullptr);
	KT_EXPECT_EQ(tv_us(&s), 0u);
}

KTEST(resource, getrusage_self_children_and_bad_who)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 1000, 100);
	// This record lives on the test's stack, so p_stats must be cleared before the test returns.
	struct pstats ps;
	memset(&ps, 0, sizeof(ps));
	ps.p_ru.ru_maxrss = 77;
	ps.p_ru.ru_nsignals = 3;
	ps.p_cru.ru_utime.tv_sec = 42;
	ps.p_cru.ru_utime.tv_usec = 17;
	ps.p_cru.ru_nivcsw = 9;
	p->p_stats = &ps;
	setticks(p, 4000000000ull, 3, 1, 0);
	proc_become(p);

	struct rusage ru;
	KT_EXPECT_EQ(getru(RUSAGE_SELF, &ru), 0);
	KT_EXPECT_EQ(ru.ru_utime.tv_sec, 3);
	KT_EXPECT_EQ(ru.ru_utime.tv_usec, 0);
	KT_EXPECT_EQ(ru.ru_stime.tv_sec, 1);
	KT_EXPECT_EQ(ru.ru_maxrss, 77);
	KT_EXPECT_EQ(ru.ru_nsignals, 3);
	KT_EXPECT_EQ(ru.ru_nivcsw, 0);
	// The user record's bytes: seconds at 0 and 12, no padding in between.
	const uint8_t *b = (const uint8_t *)ukva(UBASE + 0x200);
	// Each time takes 12 bytes, 8 of seconds and 4 of microseconds, so the system time starts at
	// 12 and ru_maxrss at 24. Offset 12 is not 8-byte aligned, hence the memcpy.
	int64_t sec;
	int32_t w;
	memcpy(&sec, b + 12, 8);
	KT_EXPECT_EQ(sec, 1);
	memcpy(&w, b + 24, 4);
	KT_EXPECT_EQ(w, 77);

	// Children: only what was collected from them, no times of our own.
	KT_EXPECT_EQ(getru(RUSAGE_CHILDREN, &ru), 0);
	KT_EXPECT_EQ(ru.ru_utime.tv_sec, 42);
	KT_EXPECT_EQ(ru.ru_utime.tv_usec, 17);
	KT_EXPECT_EQ(ru.ru_stime.tv_sec, 0);
	KT_EXPECT_EQ(ru.ru_maxrss, 0);
	KT_EXPECT_EQ(ru.ru_nivcsw, 9);

	static const int badwho[] = {1, -2, 2};
	for (int who : badwho) {
		KT_EXPECT_EQ(getru(who, &ru), EINVAL);
		KT_EXPECT_EQ(ru.ru_maxrss, (int32_t)0xA5A5A5A5); // nothing copied
	}
	// A bad user address is reported, not written through.
	struct sys___getrusage50_args bad = {RUSAGE_SELF, 0xFFFFF000u};
	register_t rv[2];
	KT_EXPECT_EQ(sys___getrusage50(curlwp, &bad, rv), EFAULT);
	proc_become(&proc0);
	p->p_stats = nullptr;
}

// Checks the microsecond carry: 700000 + 400000 becomes one more second and 100000. The system
// times add up to exactly 1000000, which must also carry and leave 0. ru_maxrss takes the larger
// value, while the other counters are summed.
KTEST(resource, ruadd_carries_and_keeps_largest_rss)
{
	struct rusage a, b;
	memset(&a, 0, sizeof(a));
	memset(&b, 0, sizeof(b));
	a.ru_utime = {1, 700000};
	b.ru_utime = {2, 400000};
	a.ru_stime = {0, 999999};
	b.ru_stime = {0, 1};
	a.ru_maxrss = 10;
	b.ru_maxrss = 4;
	a.ru_ixrss = 1;
	b.ru_ixrss = 2;
	a.ru_nivcsw = 5;
	b.ru_nivcsw = 6;
	ruadd(&a, &b);
	KT_EXPECT_EQ(a.ru_utime.tv_sec, 4);
	KT_EXPECT_EQ(a.ru_utime.tv_usec, 100000);
	KT_EXPECT_EQ(a.ru_stime.tv_sec, 1);
	KT_EXPECT_EQ(a.ru_stime.tv_usec, 0);
	KT_EXPECT_EQ(a.ru_maxrss, 10);
	KT_EXPECT_EQ(a.ru_ixrss, 3);
	KT_EXPECT_EQ(a.ru_nivcsw, 11);
}
