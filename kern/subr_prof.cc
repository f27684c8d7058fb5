// profil: the clock counts where the program counter is in a histogram
// the program gives.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "sys/timevar.h"
#include "sys/syscallvar.h"

// The byte offset of pc's counter, or -1 when pc is not counted.
static long
prof_index(const struct uprof *prof, vaddr_t pc)
{
	if (pc < prof->pr_off)
		return -1;
	const uint32_t i = (uint32_t)(((uint64_t)(pc - prof->pr_off) * prof->pr_scale) >> 16) & ~1u;
	return i < prof->pr_size ? (long)i : -1;
}

static void
prof_stop(struct proc *p)
{
	stopprofclock(p);
}

static void
prof_start(struct proc *p)
{
	startprofclock(p);
}

int
sys_profil(struct lwp *l, const struct sys_profil_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;

	if (uap->scale > 65536)
		return EINVAL;
	mutex_spin_enter(&p->p_stmutex);
	if (uap->scale == 0) {
		prof_stop(p);
		mutex_spin_exit(&p->p_stmutex);
		return 0;
	}
	p->p_prof.pr_base = uap->samples;
	p->p_prof.pr_size = uap->size;
	p->p_prof.pr_off = uap->offset;
	p->p_prof.pr_scale = uap->scale;
	prof_start(p);
	mutex_spin_exit(&p->p_stmutex);
	return 0;
}

// From the statistics clock, with p_stmutex held: counts one tick at pc,
// or leaves it for the return to user mode when the counter's page is not
// resident.
void
addupc_intr(struct lwp *l, vaddr_t pc)
{
	struct proc *p = l->l_proc;
	struct uprof *prof = &p->p_prof;

	const long i = prof_index(prof, pc);
	if (i < 0)
		return;
	void *addr = (void *)(prof->pr_base + (vaddr_t)i);
	mutex_spin_exit(&p->p_stmutex);
	const int v = fuswintr(addr);
	const bool failed = v == -1 || suswintr(addr, (short)(v + 1)) == -1;
	mutex_spin_enter(&p->p_stmutex);
	if (failed) {
		prof->pr_addr = pc;
		prof->pr_ticks++;
		l->l_pflag |= LP_OWEUPC;
		curcpu()->ci_astpending = 1;
	}
}

// From the return to user mode: counts the ticks owed at pc; a histogram
// that cannot be written stops profiling.
void
addupc_task(struct lwp *l, vaddr_t pc, u_int ticks)
{
	struct proc *p = l->l_proc;

	if (ticks == 0)
		return;
	mutex_spin_enter(&p->p_stmutex);
	const long i = (p->p_stflag & PST_PROFIL) != 0 ? prof_index(&p->p_prof, pc) : -1;
	const vaddr_t base = p->p_prof.pr_base;
	mutex_spin_exit(&p->p_stmutex);
	if (i < 0)
		return;
	void *addr = (void *)(base + (vaddr_t)i);
	uint16_t v;
	if (copyin(addr, &v, sizeof(v)) == 0) {
		v = (uint16_t)(v + ticks);
		if (copyout(&v, addr, sizeof(v)) == 0)
			return;
	}
	mutex_spin_enter(&p->p_stmutex);
	prof_stop(p);
	mutex_spin_exit(&p->p_stmutex);
}

// Its system calls' records.
SYSCALL_RECORD(SYS_profil, sys_profil, const struct sys_profil_args *);
