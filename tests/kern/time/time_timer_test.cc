// Sleeping and the per-process timers in virtual time, and the system
// calls on real user pages.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/cpu.h"
#include "sys/sched.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/timex.h"
#include "secmodel/secmodel.h"
#include "arch/arm/include/frame.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/time/time_env.h"

namespace {

struct proc *
user_proc(uid_t uid)
{
	struct proc *p = proc_spawn(&proc0, uid, 100);
	proc_become(p);
	return p;
}

void
wait_posts(int n, int limit)
{
	for (int i = 0; i < limit && time_nposts < n; i++)
		thread_sleep(1);
}

} // namespace

KTEST(time_timer, nanosleep_of_one_nanosecond_takes_two_ticks)
{
	time_boot();
	user_proc(1000);
	thread_sleep(1);
	struct timespec rq = {0, 1, 0}, rm = {5, 5, 0};
	const int t0 = hardclock_ticks;
	KT_EXPECT_EQ(nanosleep1(curlwp, &rq, &rm), 0);
	KT_EXPECT_EQ(hardclock_ticks - t0, 2);
	KT_EXPECT_EQ(rm.tv_sec, 0);
	KT_EXPECT_EQ(rm.tv_nsec, 0);

	// 55 ms: 6 ticks and the partial one.
	rq = {0, 55000000, 0};
	const int t1 = hardclock_ticks;
	KT_EXPECT_EQ(nanosleep1(curlwp, &rq, nullptr), 0);
	KT_EXPECT_EQ(hardclock_ticks - t1, 7);

	rq = {0, -1, 0};
	KT_EXPECT_EQ(nanosleep1(curlwp, &rq, nullptr), EINVAL);
	rq = {-1, 0, 0};
	KT_EXPECT_EQ(nanosleep1(curlwp, &rq, nullptr), EINVAL);
}

// The sub-second field at its last valid value and one past it, in each
// call that takes one; the longest valid field sleeps or fires neither
// before nor later than its time (hz 100: a second is 100 ticks, and a
// sleep takes the partial tick it started in).
KTEST(time_timer, sub_second_fields_at_the_end_of_their_range)
{
	time_boot();
	struct proc *p = user_proc(1000);
	thread_sleep(1);
	struct {
		int32_t nsec;
		int err;
	} sleeps[] = {{999999999, 0}, {1000000000, EINVAL}};
	for (auto &c : sleeps) {
		struct timespec rq = {0, c.nsec, 0};
		const int t0 = hardclock_ticks;
		KT_EXPECT_EQ(nanosleep1(curlwp, &rq, nullptr), c.err);
		KT_EXPECT_EQ(hardclock_ticks - t0, c.err == 0 ? 101 : 0);
	}

	struct {
		suseconds_t value_usec, interval_usec;
		int err;
	} itimers[] = {
	    {999999, 0, 0}, {1000000, 0, EINVAL}, {500000, 1000000, EINVAL}, {-1, 0, EINVAL},
	};
	for (auto &c : itimers) {
		struct itimerval itv = {{0, c.interval_usec, 0}, {0, c.value_usec, 0}};
		time_nposts = 0;
		const int t0 = hardclock_ticks;
		KT_EXPECT_EQ(dosetitimer(p, ITIMER_REAL, &itv), c.err);
		struct itimerval got;
		KT_EXPECT_EQ(dogetitimer(p, ITIMER_REAL, &got), 0);
		if (c.err != 0) {
			KT_EXPECT(!timevalisset(&got.it_value));
			continue;
		}
		wait_posts(1, 150);
		KT_ASSERT_EQ(time_nposts, 1);
		KT_EXPECT_GE(time_posts[0].tick - t0, 100);
		KT_EXPECT_LE(time_posts[0].tick - t0, 101);
	}

	int id = -1;
	KT_ASSERT_EQ(timer_create1(&id, CLOCK_MONOTONIC, nullptr, copyin, curlwp), 0);
	struct {
		int32_t value_nsec, interval_nsec;
		int err;
	} posix[] = {
	    {999999999, 0, 0}, {1000000000, 0, EINVAL}, {5000000, 1000000000, EINVAL},
	};
	for (auto &c : posix) {
		struct itimerspec its = {{0, c.interval_nsec, 0}, {0, c.value_nsec, 0}}, got;
		struct itimerspec zero = {};
		KT_EXPECT_EQ(dotimer_settime(id, &zero, nullptr, 0, p), 0);
		time_nposts = 0;
		const int t0 = hardclock_ticks;
		KT_EXPECT_EQ(dotimer_settime(id, &its, nullptr, 0, p), c.err);
		KT_EXPECT_EQ(dotimer_gettime(id, p, &got), 0);
		if (c.err != 0) {
			KT_EXPECT(!timespecisset(&got.it_value));
			continue;
		}
		wait_posts(1, 150);
		KT_ASSERT_EQ(time_nposts, 1);
		KT_EXPECT_GE(time_posts[0].tick - t0, 100);
		KT_EXPECT_LE(time_posts[0].tick - t0, 101);
	}
	KT_EXPECT_EQ(timer_delete1(id, p), 0);
}

KTEST(time_timer, interval_and_posix_timers_fire_at_their_times)
{
	time_boot();
	struct proc *p = user_proc(1000);
	thread_sleep(1);

	// A real-time interval timer: first after 50 ms, then every 20 ms.
	struct itimerval itv = {{0, 20000, 0}, {0, 50000, 0}};
	const int t0 = hardclock_ticks;
	KT_EXPECT_EQ(dosetitimer(p, ITIMER_REAL, &itv), 0);
	wait_posts(3, 100);
	KT_ASSERT_EQ(time_nposts, 3);
	KT_EXPECT_EQ(time_posts[0].signo, 14);
	KT_EXPECT_EQ(time_posts[0].value, ITIMER_REAL);
	KT_EXPECT_GE(time_posts[0].tick - t0, 5);
	KT_EXPECT_LE(time_posts[0].tick - t0, 6);
	KT_EXPECT_EQ(time_posts[1].tick - time_posts[0].tick, 2);
	KT_EXPECT_EQ(time_posts[2].tick - time_posts[1].tick, 2);
	struct itimerval zero = {};
	KT_EXPECT_EQ(dosetitimer(p, ITIMER_REAL, &zero), 0);

	// A POSIX monotonic timer after the interval timers' slots.
	int id = -1;
	KT_EXPECT_EQ(timer_create1(&id, CLOCK_MONOTONIC, nullptr, copyin, curlwp), 0);
	KT_EXPECT_EQ(id, TIMER_MIN);
	struct itimerspec its = {{0, 0, 0}, {0, 30000000, 0}}, old;
	time_nposts = 0;
	const int t1 = hardclock_ticks;
	KT_EXPECT_EQ(dotimer_settime(id, &its, &old, 0, p), 0);
	KT_EXPECT_EQ(dotimer_gettime(id, p, &old), 0);
	KT_EXPECT_GT(old.it_value.tv_nsec, 20000000);
	wait_posts(1, 100);
	KT_ASSERT_EQ(time_nposts, 1);
	KT_EXPECT_EQ(time_posts[0].value, id);
	KT_EXPECT_GE(time_posts[0].tick - t1, 3);
	KT_EXPECT_LE(time_posts[0].tick - t1, 4);
	KT_EXPECT_EQ(dotimer_gettime(id, p, &old), 0);
	KT_EXPECT(!timespecisset(&old.it_value));

	// Only ids that timer_create made are POSIX timers.
	itv = {{0, 0, 0}, {10, 0, 0}};
	KT_EXPECT_EQ(dosetitimer(p, ITIMER_MONOTONIC, &itv), 0);
	KT_EXPECT_EQ(dosetitimer(p, ITIMER_PROF, &itv), 0);
	const int bads[] = {ITIMER_PROF, ITIMER_MONOTONIC, 0, -1, 32, id + 1};
	for (int bad : bads) {
		KT_EXPECT_EQ(dotimer_settime(bad, &its, nullptr, 0, p), EINVAL);
		KT_EXPECT_EQ(dotimer_gettime(bad, p, &old), EINVAL);
		KT_EXPECT_EQ(timer_delete1(bad, p), EINVAL);
	}
	struct itimerval got;
	KT_EXPECT_EQ(dogetitimer(p, ITIMER_MONOTONIC, &got), 0);
	KT_EXPECT_GT(got.it_value.tv_sec, 8);
	KT_EXPECT_EQ(timer_delete1(id, p), 0);
	KT_EXPECT_EQ(timer_delete1(id, p), EINVAL);

	// All 28 POSIX slots, then EAGAIN.
	int n = 0, last = 0;
	while (timer_create1(&last, CLOCK_REALTIME, nullptr, copyin, curlwp) == 0)
		n++;
	KT_EXPECT_EQ(n, TIMER_MAX - TIMER_MIN);
	KT_EXPECT_EQ(timer_create1(&last, CLOCK_REALTIME, nullptr, copyin, curlwp), EAGAIN);
	timers_free(p, TIMERS_POSIX);
	KT_EXPECT(p->p_timers != nullptr);
	KT_EXPECT_EQ(dogetitimer(p, ITIMER_MONOTONIC, &got), 0);
	KT_EXPECT_GT(got.it_value.tv_sec, 8);
	timers_free(p, TIMERS_ALL);
	KT_EXPECT(p->p_timers == nullptr);
}

KTEST(time_timer, virtual_timers_count_user_ticks_in_delta_order)
{
	time_boot();
	struct proc *p = user_proc(1000);
	struct clockframe user = {};
	user.cf_tf.tf_spsr = 0x10;
	struct clockframe kern = {};
	kern.cf_tf.tf_spsr = 0x13;

	int a = -1, b = -1;
	KT_EXPECT_EQ(timer_create1(&a, CLOCK_VIRTUAL, nullptr, copyin, curlwp), 0);
	KT_EXPECT_EQ(timer_create1(&b, CLOCK_VIRTUAL, nullptr, copyin, curlwp), 0);
	struct itimerspec ta = {{0, 0, 0}, {0, 50000000, 0}};
	struct itimerspec tb = {{0, 0, 0}, {0, 30000000, 0}};
	KT_EXPECT_EQ(dotimer_settime(a, &ta, nullptr, 0, p), 0);
	KT_EXPECT_EQ(dotimer_settime(b, &tb, nullptr, 0, p), 0);
	struct itimerspec g;
	KT_EXPECT_EQ(dotimer_gettime(a, p, &g), 0);
	KT_EXPECT_EQ(g.it_value.tv_nsec, 50000000);

	// Kernel ticks leave virtual time alone.
	for (int i = 0; i < 10; i++)
		hardclock(&kern);
	thread_sleep(1);
	KT_EXPECT_EQ(time_nposts, 0);
	int fired_b = 0, fired_a = 0;
	for (int i = 1; i <= 6; i++) {
		hardclock(&user);
		thread_sleep(1);
		if (fired_b == 0 && time_nposts == 1)
			fired_b = i;
		if (fired_a == 0 && time_nposts == 2)
			fired_a = i;
	}
	KT_EXPECT_EQ(fired_b, 3);
	KT_EXPECT_EQ(fired_a, 5);
	KT_EXPECT_EQ(time_posts[0].signo, 26);
	KT_EXPECT_EQ(time_posts[0].value, b);

	// An absolute setting in the past expires on the next tick.
	struct itimerspec past = {{0, 0, 0}, {1, 0, 0}};
	KT_EXPECT_EQ(dotimer_settime(a, &past, nullptr, TIMER_ABSTIME, p), 0);
	KT_EXPECT_EQ(dotimer_gettime(a, p, &g), 0);
	KT_EXPECT_EQ(g.it_value.tv_nsec, 1);
	hardclock(&user);
	thread_sleep(1);
	KT_EXPECT_EQ(time_nposts, 3);
	timers_free(p, TIMERS_ALL);
}

KTEST(time_timer, system_calls_on_user_pages)
{
	time_boot();
	struct proc *p = user_proc(1000);
	register_t rv = 0;
	thread_sleep(5);

	const vaddr_t ts = UBASE, ts2 = UBASE + 64;
	struct sys___clock_gettime50_args g = {CLOCK_MONOTONIC, (uint32_t)ts};
	KT_EXPECT_EQ(sys___clock_gettime50(curlwp, &g, &rv), 0);
	struct timespec up;
	memcpy(&up, ukva(ts), sizeof(up));
	KT_EXPECT_EQ(up.tv_sec, 1);
	KT_EXPECT_GT(up.tv_nsec, 40000000);
	g.clock_id = CLOCK_VIRTUAL;
	KT_EXPECT_EQ(sys___clock_gettime50(curlwp, &g, &rv), EINVAL);
	g = {CLOCK_REALTIME, 0xC0000000u};
	KT_EXPECT_EQ(sys___clock_gettime50(curlwp, &g, &rv), EFAULT);

	struct sys___clock_getres50_args r = {CLOCK_MONOTONIC, (uint32_t)ts};
	KT_EXPECT_EQ(sys___clock_getres50(curlwp, &r, &rv), 0);
	memcpy(&up, ukva(ts), sizeof(up));
	KT_EXPECT_EQ(up.tv_nsec, 100);
	r.tp = 0;
	KT_EXPECT_EQ(sys___clock_getres50(curlwp, &r, &rv), 0);

	// An ordinary user may not set the clock; root may, within limits.
	struct timespec set = {1500000000, 0, 0};
	memcpy(ukva(ts), &set, sizeof(set));
	struct sys___clock_settime50_args s = {CLOCK_REALTIME, (uint32_t)ts};
	KT_EXPECT_EQ(sys___clock_settime50(curlwp, &s, &rv), EPERM);
	struct proc *root = user_proc(0);
	KT_EXPECT_EQ(sys___clock_settime50(curlwp, &s, &rv), 0);
	struct sys___gettimeofday50_args gt = {(uint32_t)ts2, (uint32_t)ts};
	memset(ukva(ts), 0xff, 8);
	KT_EXPECT_EQ(sys___gettimeofday50(curlwp, &gt, &rv), 0);
	struct timeval tv;
	memcpy(&tv, ukva(ts2), sizeof(tv));
	KT_EXPECT_EQ(tv.tv_sec, 1500000000);
	KT_EXPECT_EQ(*(uint64_t *)ukva(ts), 0u);

	// Securelevel 2 refuses steps backwards.
	securelevel = 2;
	set.tv_sec = 1400000000;
	memcpy(ukva(ts), &set, sizeof(set));
	KT_EXPECT_EQ(sys___clock_settime50(curlwp, &s, &rv), EPERM);
	set.tv_sec = 1600000000;
	memcpy(ukva(ts), &set, sizeof(set));
	KT_EXPECT_EQ(sys___clock_settime50(curlwp, &s, &rv), 0);
	securelevel = 0;

	// nanosleep with a remainder.
	struct timespec rq = {0, 25000000, 0};
	memcpy(ukva(ts), &rq, sizeof(rq));
	struct sys___nanosleep50_args ns = {(uint32_t)ts, (uint32_t)ts2};
	const int t0 = hardclock_ticks;
	KT_EXPECT_EQ(sys___nanosleep50(curlwp, &ns, &rv), 0);
	KT_EXPECT_EQ(hardclock_ticks - t0, 4);
	memcpy(&up, ukva(ts2), sizeof(up));
	KT_EXPECT(!timespecisset(&up));

	// setitimer returns the old value; timer ids come back through user memory.
	struct itimerval itv = {{0, 0, 0}, {3, 0, 0}};
	memcpy(ukva(ts), &itv, sizeof(itv));
	struct sys___setitimer50_args si = {ITIMER_REAL, (uint32_t)ts, (uint32_t)ts2};
	KT_EXPECT_EQ(sys___setitimer50(curlwp, &si, &rv), 0);
	KT_EXPECT_EQ(sys___setitimer50(curlwp, &si, &rv), 0);
	memcpy(&itv, ukva(ts2), sizeof(itv));
	KT_EXPECT_GE(itv.it_value.tv_sec, 2);
	KT_EXPECT_LE(itv.it_value.tv_sec, 3);
	si.which = 4;
	KT_EXPECT_EQ(sys___setitimer50(curlwp, &si, &rv), EINVAL);

	struct sigevent ev = {SIGEV_SIGNAL, 99, {7}, 0, 0};
	memcpy(ukva(ts), &ev, sizeof(ev));
	struct sys_timer_create_args tc = {CLOCK_REALTIME, (uint32_t)ts, (uint32_t)ts2};
	KT_EXPECT_EQ(sys_timer_create(curlwp, &tc, &rv), EINVAL);
	ev.sigev_signo = 30;
	memcpy(ukva(ts), &ev, sizeof(ev));
	KT_EXPECT_EQ(sys_timer_create(curlwp, &tc, &rv), 0);
	KT_EXPECT_EQ(*(int32_t *)ukva(ts2), TIMER_MIN);
	struct sys_timer_getoverrun_args go = {TIMER_MIN};
	rv = -1;
	KT_EXPECT_EQ(sys_timer_getoverrun(curlwp, &go, &rv), 0);
	KT_EXPECT_EQ(rv, 0);
	// An unarmed virtual timer reads as zero to the last byte of its
	// record, padding included.
	{
		struct sys_timer_create_args vc = {CLOCK_VIRTUAL, 0, (uint32_t)ts2};
		KT_ASSERT_EQ(sys_timer_create(curlwp, &vc, &rv), 0);
		memset(ukva(ts), 0xa5, sizeof(struct itimerspec));
		struct sys___timer_gettime50_args tg = {*(int32_t *)ukva(ts2), (uint32_t)ts};
		KT_EXPECT_EQ(sys___timer_gettime50(curlwp, &tg, &rv), 0);
		static const uint8_t zero[sizeof(struct itimerspec)] = {};
		KT_EXPECT(memcmp(ukva(ts), zero, sizeof(zero)) == 0);
	}
	// The NTP call answers the clock's state: unsynchronised at first,
	// then in order once root clears the flag.
	{
		struct timex tx = {};
		memcpy(ukva(ts), &tx, sizeof(tx));
		struct sys_ntp_adjtime_args na = {(uint32_t)ts};
		rv = -1;
		KT_EXPECT_EQ(sys_ntp_adjtime(curlwp, &na, &rv), 0);
		KT_EXPECT_EQ(rv, TIME_ERROR);
		tx.modes = MOD_STATUS;
		tx.status = 0;
		memcpy(ukva(ts), &tx, sizeof(tx));
		rv = -1;
		KT_EXPECT_EQ(sys_ntp_adjtime(curlwp, &na, &rv), 0);
		KT_EXPECT_EQ(rv, TIME_OK);
		tx.modes = MOD_STATUS;
		tx.status = STA_UNSYNC;
		memcpy(ukva(ts), &tx, sizeof(tx));
		KT_EXPECT_EQ(sys_ntp_adjtime(curlwp, &na, &rv), 0);
		KT_EXPECT_EQ(rv, TIME_ERROR);
		// The query answers the same state when it fills a record too.
		struct sys___ntp_gettime50_args ng = {(uint32_t)ts};
		rv = -1;
		KT_EXPECT_EQ(sys___ntp_gettime50(curlwp, &ng, &rv), 0);
		KT_EXPECT_EQ(rv, TIME_ERROR);
	}
	timers_free(root, TIMERS_ALL);
	timers_free(p, TIMERS_ALL);
}

KTEST(time_timer, statclock_charges_user_system_and_idle_ticks)
{
	time_boot();
	struct proc *p = user_proc(1000);
	struct schedstate_percpu *spc = &curcpu()->ci_schedstate;
	struct clockframe user = {};
	user.cf_tf.tf_spsr = 0x10;
	struct clockframe kern = {};
	kern.cf_tf.tf_spsr = 0x13;

	const uint64_t idle0 = spc->spc_cp_time[4];
	thread_sleep(10);	// ten ticks land in the idle LWP
	KT_EXPECT_EQ(spc->spc_cp_time[4] - idle0, 10u);
	KT_EXPECT_EQ(p->p_uticks + p->p_sticks + p->p_iticks, 0u);

	const uint64_t user0 = spc->spc_cp_time[0], sys0 = spc->spc_cp_time[2];
	const u_int cp0 = curlwp->l_cpticks;
	for (int i = 0; i < 3; i++)
		hardclock(&user);
	hardclock(&kern);
	KT_EXPECT_EQ(p->p_uticks, 3u);
	KT_EXPECT_EQ(p->p_sticks, 1u);
	KT_EXPECT_EQ(spc->spc_cp_time[0] - user0, 3u);
	KT_EXPECT_EQ(spc->spc_cp_time[2] - sys0, 1u);
	KT_EXPECT_EQ(curlwp->l_cpticks - cp0, 4u);
}

// Profiling is counted once per process: a second start or stop changes
// nothing, and the last stop gives the statistics clock its own rate.
KTEST(time_timer, profiling_starts_and_stops_once_per_process)
{
	time_boot();
	extern int profprocs;
	struct proc *a = user_proc(1000);
	struct proc *b = user_proc(1001);
	const int base = profprocs;
	const struct {
		struct proc *p;
		bool start;
		int procs;
	} steps[] = {
	    {a, false, 0}, {a, true, 1}, {a, true, 1}, {b, true, 2},
	    {a, false, 1}, {a, false, 1}, {b, false, 0}, {b, false, 0},
	};
	for (const auto &t : steps) {
		if (t.start)
			startprofclock(t.p);
		else
			stopprofclock(t.p);
		KT_EXPECT_EQ(profprocs - base, t.procs);
		KT_EXPECT_EQ((t.p->p_stflag & PST_PROFIL) != 0, t.start);
	}
}

KTEST(time_timer, a_periodic_timer_after_a_step_back_skips_ahead_without_overruns)
{
	time_boot();
	struct proc *p = user_proc(1000);
	thread_sleep(1);
	int id = -1;
	KT_EXPECT_EQ(timer_create1(&id, CLOCK_REALTIME, nullptr, copyin, curlwp), 0);
	struct itimerspec its = {{0, 100000000, 0}, {0, 100000000, 0}};
	KT_EXPECT_EQ(dotimer_settime(id, &its, nullptr, 0, p), 0);
	wait_posts(1, 50);
	KT_ASSERT_EQ(time_nposts, 1);

	// The clock goes back an hour: the next expiry is found in the future.
	struct timespec now;
	nanotime(&now);
	now.tv_sec -= 3600;
	tc_setclock(&now);
	wait_posts(3, 100);
	KT_ASSERT_EQ(time_nposts, 3);
	KT_EXPECT_LE(time_posts[2].tick - time_posts[1].tick, 11);
	int overruns = -1;
	KT_EXPECT_EQ(dotimer_getoverrun(id, p, &overruns), 0);
	KT_EXPECT_EQ(overruns, 0);
	struct itimerspec left;
	KT_EXPECT_EQ(dotimer_gettime(id, p, &left), 0);
	KT_EXPECT_EQ(left.it_value.tv_sec, 0);
	KT_EXPECT_LE(left.it_value.tv_nsec, 100000000);
	timers_free(p, TIMERS_ALL);
}

// A periodic virtual timer of 15 ms on 10 ms ticks: each reload is the
// interval less the overshoot, so expiries stay within a tick of every
// multiple of 15 ms instead of drifting to every second tick.
KTEST(time_timer, a_periodic_virtual_timer_reloads_less_its_overshoot)
{
	time_boot();
	struct proc *p = user_proc(1000);
	struct clockframe user = {};
	user.cf_tf.tf_spsr = 0x10;
	struct itimerval itv = {{0, 15000, 0}, {0, 15000, 0}};
	KT_EXPECT_EQ(dosetitimer(p, ITIMER_VIRTUAL, &itv), 0);
	int fired[8], n = 0;
	for (int t = 1; t <= 9; t++) {
		const int before = time_nposts;
		hardclock(&user);
		thread_sleep(1);
		if (time_nposts != before && n < 8)
			fired[n++] = t;
	}
	static const int want[] = {2, 3, 5, 6, 8, 9};
	KT_ASSERT_EQ(n, 6);
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(fired[i], want[i]);
	KT_EXPECT_EQ(time_posts[0].signo, 26);
	timers_free(p, TIMERS_ALL);
}

// Settings at the far end of the time range neither wrap into an early
// expiry nor overflow: they stay armed and report their remaining time.
KTEST(time_timer, timers_set_at_the_range_end_stay_armed)
{
	time_boot();
	struct proc *p = user_proc(1000);
	struct clockframe user = {};
	user.cf_tf.tf_spsr = 0x10;

	struct itimerval far = {{(int64_t)1 << 62, 0, 0}, {(int64_t)1 << 62, 0, 0}};
	KT_EXPECT_EQ(dosetitimer(p, ITIMER_VIRTUAL, &far), 0);
	struct itimerval top = {{INT64_MAX, 999999, 0}, {INT64_MAX, 999999, 0}};
	KT_EXPECT_EQ(dosetitimer(p, ITIMER_REAL, &top), 0);
	KT_EXPECT_EQ(dosetitimer(p, ITIMER_MONOTONIC, &top), 0);
	int id = -1;
	KT_EXPECT_EQ(timer_create1(&id, CLOCK_REALTIME, nullptr, copyin, curlwp), 0);
	struct itimerspec its = {{INT64_MAX, 999999999, 0}, {INT64_MAX, 999999999, 0}};
	KT_EXPECT_EQ(dotimer_settime(id, &its, nullptr, 0, p), 0);
	for (int t = 0; t < 3; t++) {
		hardclock(&user);
		thread_sleep(1);
	}
	KT_EXPECT_EQ(time_nposts, 0);
	struct itimerval got;
	KT_EXPECT_EQ(dogetitimer(p, ITIMER_VIRTUAL, &got), 0);
	KT_EXPECT_GT(got.it_value.tv_sec, ((int64_t)1 << 62) - 10);
	KT_EXPECT_EQ(dogetitimer(p, ITIMER_REAL, &got), 0);
	KT_EXPECT_GT(got.it_value.tv_sec, INT64_MAX / 2);
	struct itimerspec g;
	KT_EXPECT_EQ(dotimer_gettime(id, p, &g), 0);
	KT_EXPECT_GT(g.it_value.tv_sec, INT64_MAX / 2);

	// A slew beyond the counter's range is held at its end.
	struct timeval huge = {INT64_MAX, 0, 0}, old;
	KT_EXPECT_EQ(adjtime1(&huge, nullptr, p), 0);
	KT_EXPECT_EQ(adjtime1(nullptr, &old, p), 0);
	KT_EXPECT_GT(old.tv_sec, INT64_MAX / 2000000);
	struct timeval none = {0, 0, 0};
	KT_EXPECT_EQ(adjtime1(&none, nullptr, p), 0);
	timers_free(p, TIMERS_ALL);
}
