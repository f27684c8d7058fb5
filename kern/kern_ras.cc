// Restartable atomic sequences.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/cpu.h"
#include "sys/ras.h"
#include "sys/syscallargs.h"
#include "machine/param.h"
#include "sys/syscallvar.h"

extern int hz;
extern volatile int hardclock_ticks;

const int ras_per_proc = 16;

// ras_lookup reads the list unlocked during the switch on any CPU: a
// record leaves the list, then every other CPU must have switched at least
// once before it is freed.
static void
ras_sync(void)
{
	struct proc * const p = curproc;

	if (p->p_nlwps <= 1 || ncpu <= 1)
		return;
	const int step = hz / 8 > 0 ? hz / 8 : 1;
	const int start = hardclock_ticks;
	do
		(void)kpause("ras", false, step, nullptr);
	while (hardclock_ticks - start < step);
}

vaddr_t
ras_lookup(struct proc *p, vaddr_t pc)
{
	struct lwp * const l = curlwp;
	vaddr_t start = (vaddr_t)-1;

	// Not KPREEMPT_ENABLE on the way out: the context switch calls this,
	// and a preemption asked for meanwhile is taken at the next chance.
	l->l_nopreempt++;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	for (struct ras *rp = p->p_raslist; rp != nullptr; rp = rp->ras_next) {
		if (pc > rp->ras_startaddr && pc < rp->ras_endaddr) {
			start = rp->ras_startaddr;
			break;
		}
	}
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	l->l_nopreempt--;
	return start;
}

int
ras_fork(struct proc *p1, struct proc *p2)
{
	for (struct ras *rp = p1->p_raslist; rp != nullptr; rp = rp->ras_next) {
		struct ras *nrp = (struct ras *)kmem_alloc(sizeof(*nrp), KM_SLEEP);
		nrp->ras_startaddr = rp->ras_startaddr;
		nrp->ras_endaddr = rp->ras_endaddr;
		nrp->ras_next = p2->p_raslist;
		p2->p_raslist = nrp;
	}
	return 0;
}

int
ras_purgeall(void)
{
	struct proc * const p = curproc;

	if (p->p_raslist == nullptr)
		return 0;
	mutex_enter(&p->p_auxlock);
	struct ras *rp = p->p_raslist;
	p->p_raslist = nullptr;
	ras_sync();
	mutex_exit(&p->p_auxlock);
	while (rp != nullptr) {
		struct ras *next = rp->ras_next;
		kmem_free(rp, sizeof(*rp));
		rp = next;
	}
	return 0;
}

static int
ras_install(struct proc *p, vaddr_t addr, vsize_t len)
{
	const vaddr_t endaddr = addr + len;

	// The arguments are 32-bit user values, so the sum cannot wrap here.
	if (addr < PAGE_SIZE || endaddr > VM_MAXUSER_ADDRESS || len == 0)
		return EINVAL;

	struct ras *newrp = (struct ras *)kmem_alloc(sizeof(*newrp), KM_SLEEP);
	newrp->ras_startaddr = addr;
	newrp->ras_endaddr = endaddr;

	int error = 0;
	int nras = 0;
	mutex_enter(&p->p_auxlock);
	for (struct ras *rp = p->p_raslist; rp != nullptr; rp = rp->ras_next) {
		if (++nras >= ras_per_proc) {
			error = EINVAL;
			break;
		}
		if (addr < rp->ras_endaddr && rp->ras_startaddr < endaddr) {
			error = EEXIST;
			break;
		}
	}
	if (error == 0) {
		newrp->ras_next = p->p_raslist;
		p->p_raslist = newrp;
		ras_sync();
	}
	mutex_exit(&p->p_auxlock);
	if (error != 0)
		kmem_free(newrp, sizeof(*newrp));
	return error;
}

static int
ras_purge(struct proc *p, vaddr_t addr, vsize_t len)
{
	const vaddr_t endaddr = addr + len;

	mutex_enter(&p->p_auxlock);
	for (struct ras **link = &p->p_raslist; *link != nullptr; link = &(*link)->ras_next) {
		struct ras * const rp = *link;
		if (rp->ras_startaddr == addr && rp->ras_endaddr == endaddr) {
			*link = rp->ras_next;
			ras_sync();
			mutex_exit(&p->p_auxlock);
			kmem_free(rp, sizeof(*rp));
			return 0;
		}
	}
	mutex_exit(&p->p_auxlock);
	return ESRCH;
}

int
sys_rasctl(struct lwp *l, const struct sys_rasctl_args *uap, register_t *retval)
{
	struct proc * const p = l->l_proc;
	const vaddr_t addr = uap->addr;
	const vsize_t len = uap->len;

	*retval = 0;
	switch (uap->op) {
	case RAS_OP_INSTALL:
		return ras_install(p, addr, len);
	case RAS_OP_PURGE:
		return ras_purge(p, addr, len);
	case RAS_OP_PURGE_ALL:
		return ras_purgeall();
	default:
		return EINVAL;
	}
}

// Its system calls' records.
SYSCALL_RECORD(SYS_rasctl, sys_rasctl, const struct sys_rasctl_args *);
