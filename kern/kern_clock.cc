// The clock interrupt: hardclock every tick drives the interval timers,
// the statistics and scheduler clocks, the timecounter windup and the
// callout wheel; statclock charges the tick.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/cpu.h"
#include "sys/sched.h"
#include "sys/callout.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "machine/cpu.h"
#include "machine/frame.h"

// Profiling samples, where the image has profil.

int hz = HZ;
// Whole microseconds per tick; the division truncates, so an HZ of 100 gives 10000 and 1024 gives
// 976.
int tick = 1000000 / HZ;
// Zero means there is no separate statistics clock, and hardclock then calls statclock itself.
int stathz;
int profhz;
int schedhz;
int profprocs;
int psratio;
int hardscheddiv;
int profsrc;
volatile int hardclock_ticks;

void	cpu_initclocks(void);
void	setstatclockrate(int);

namespace {

// The statclock divider now wanted: 1 normally, psratio while a process is being profiled. Each
// CPU notices a change at its next statclock.
int psdiv;

u_int
get_intr_timecount(struct timecounter *)
{
	return (u_int)hardclock_ticks;
}

enum : int { CP_USER = 0, CP_NICE = 1, CP_SYS = 2, CP_INTR = 3, CP_IDLE = 4 };

} // namespace

struct timecounter intr_timecounter = {
	.tc_get_timecount = get_intr_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = ~0u,
	.tc_frequency = 0,
	.tc_name = "clockinterrupt",
	.tc_quality = 0,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

void
initclocks(void)
{
	psdiv = 1;
	// The frequency must be in place before tc_init registers the counter; the initialiser leaves
	// it zero.
	intr_timecounter.tc_frequency = (uint64_t)hz;
	tc_init(&intr_timecounter);
	cpu_initclocks();

	const int i = stathz != 0 ? stathz : hz;
	if (profhz == 0)
		profhz = i;
	// With stathz 128 and profhz 1024 this gives 8, so while profiling one statclock in eight
	// charges time.
	psratio = profhz / i;
	if (schedhz == 0) {
		// Schedules schedclock about 16 times a second: hz 100 gives every 6 ticks. An hz below 16
		// would give 0, hence the panic.
		hardscheddiv = hz / 16;
		if (hardscheddiv <= 0)
			panic("hardscheddiv");
	}
}
INIT_STEP(initclocks);

void
schedclock(struct lwp *l)
{
	if ((l->l_flag & LW_IDLE) != 0)
		return;
	sched_schedclock(l);
}

void
hardclock(struct clockframe *frame)
{
	struct cpu_info *ci = curcpu();
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	struct lwp *l = ci->ci_curlwp;

	timer_tick(l, frame != nullptr && CLKF_USERMODE(frame));
	if (stathz == 0)
		statclock(frame);
	if (schedhz == 0 && --spc->spc_schedticks <= 0) {
		schedclock(l);
		spc->spc_schedticks = hardscheddiv;
	}
	// Compared as a signed number, so a count already at zero, stepped to -1, still reaches
	// sched_tick.
	if ((int)--spc->spc_ticks <= 0)
		sched_tick(ci);
	// Counted before tc_ticktock, so that a windup reading intr_timecounter sees this tick.
	hardclock_ticks = hardclock_ticks + 1;
	tc_ticktock();
	callout_hardclock();
}

void
statclock(struct clockframe *frame)
{
	struct cpu_info *ci = curcpu();
	struct schedstate_percpu *spc = &ci->ci_schedstate;

	// Profiling was switched on or off since this CPU's last statclock: restart its countdown and
	// change the clock's rate to match.
	if (spc->spc_psdiv != psdiv) {
		spc->spc_psdiv = psdiv;
		spc->spc_pscnt = psdiv;
		setstatclockrate(psdiv == 1 ? stathz : profhz);
	}

	struct lwp *l = ci->ci_curlwp;
	// An idle LWP has no process to charge, so p is null and the lock is skipped; the later
	// branches test p for that reason.
	struct proc *p = (l->l_flag & LW_IDLE) != 0 ? nullptr : l->l_proc;
	if (p != nullptr)
		mutex_spin_enter(&p->p_stmutex);

	const bool user = frame != nullptr && CLKF_USERMODE(frame);
	if (user && p != nullptr && (p->p_stflag & PST_PROFIL) != 0 && profsrc == 0)
		addupc_intr(l, CLKF_PC(frame));
	// Profiling samples are taken above at the full rate, but time is charged only when the
	// countdown ends. With a divider of 8, seven calls in eight leave here.
	if (--spc->spc_pscnt > 0) {
		if (p != nullptr)
			mutex_spin_exit(&p->p_stmutex);
		return;
	}
	if (user) {
		p->p_uticks++;
		spc->spc_cp_time[p->p_nice > NZERO ? CP_NICE : CP_USER]++;
	} else if (ci->ci_intr_depth > 1 ||
	    (frame != nullptr && (frame->cf_tf.tf_spsr & 0x1f) == 0x1b) ||
	    (l->l_pflag & LP_INTR) != 0) {
		if (p != nullptr)
			p->p_iticks++;
		spc->spc_cp_time[CP_INTR]++;
	} else if (p != nullptr) {
		p->p_sticks++;
		spc->spc_cp_time[CP_SYS]++;
	} else {
		spc->spc_cp_time[CP_IDLE]++;
	}
	spc->spc_pscnt = psdiv;
	if (p != nullptr) {
		atomic_inc_uint(&l->l_cpticks);
		mutex_spin_exit(&p->p_stmutex);
	}
}

// Called with the process's p_stmutex held.
void
startprofclock(struct proc *p)
{
	if ((p->p_stflag & PST_PROFIL) != 0)
		return;
	p->p_stflag |= PST_PROFIL;
	// Only the first profiled process raises the divider, and only the last one to stop restores
	// it. The flag test above keeps a repeated call from counting a process twice.
	if (++profprocs == 1 && stathz != 0)
		psdiv = psratio;
}

void
stopprofclock(struct proc *p)
{
	if ((p->p_stflag & PST_PROFIL) == 0)
		return;
	p->p_stflag &= ~PST_PROFIL;
	if (--profprocs == 0 && stathz != 0)
		psdiv = 1;
}
