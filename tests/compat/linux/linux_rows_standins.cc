// The recording stand-ins of the native calls the Linux rows test needs
// in place of the kernel libraries' own: linked first, they are the
// definitions the program takes.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/pset.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/syscallargs.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"
#include "tests/compat/linux/linux_rows_standins.h"

// These definitions replace native kernel calls: they note their arguments in shared records and
// answer with the errors and results a test planted there beforehand. A test therefore fills or
// clears a record, runs a Linux row, and reads the record afterwards. Pointers are narrowed to 32
// bits so that they compare directly with user addresses.
extern struct sysctlnode linux_sysctl_root;

int
fork1(struct lwp *, int flags, int sig, void *stack, size_t stacksize, void (*func)(void *),
      void *, register_t *rv, struct proc **)
{
	fork_s.calls++;
	fork_s.a = flags;
	fork_s.b = sig;
	fork_s.u = (uint32_t)(vaddr_t)stack;
	fork_s.v = (uint32_t)stacksize;
	// Kept as a yes or no: the clone row must start the child in linux_child_return.
	fork_s.c = func == linux_child_return;
	// Set even when an error is planted, so the row has to look at the error first.
	rv[0] = 777;
	return fork_s.error;
}
void
lwp_exit(struct lwp *)
{
	lwpexit_s.calls++;
	// Goes back to the __builtin_setjmp made on lwpexit_jmp, so this call does not return to its
	// caller.
	__builtin_longjmp(lwpexit_jmp, 1);
}
int
sys_setpriority(struct lwp *, const struct sys_setpriority_args *a, register_t *)
{
	setprio_s.calls++;
	setprio_s.a = a->which;
	setprio_s.b = a->who;
	setprio_s.c = a->prio;
	return setprio_s.error;
}
int
sys_getpriority(struct lwp *, const struct sys_getpriority_args *a, register_t *rv)
{
	getprio_s.calls++;
	getprio_s.a = a->which;
	getprio_s.b = a->who;
	rv[0] = getprio_s.rv;
	return getprio_s.error;
}
int
do_sched_getparam(pid_t pid, lwpid_t lid, int *policy, struct sched_param *sp)
{
	getparam_s.calls++;
	getparam_s.a = pid;
	getparam_s.b = lid;
	*policy = getparam_s.c;
	sp->sched_priority = (int)getparam_s.u;
	return getparam_s.error;
}
int
do_sched_setparam(pid_t pid, lwpid_t lid, int policy, const struct sched_param *sp)
{
	setparam_s.calls++;
	setparam_s.a = pid;
	setparam_s.b = lid;
	setparam_s.c = policy;
	setparam_s.u = (uint32_t)sp->sched_priority;
	return setparam_s.error;
}
void
sysctl_lock(bool write)
{
	// Remembers the mode last asked for, which tells a read from a write afterwards.
	sysctl_s.c = write;
}
void
sysctl_unlock(void)
{
}
int
sysctl_dispatch(const int *name, u_int namelen, void *oldp, size_t *oldlenp, const void *newp,
                size_t newlen, const int *, struct lwp *, const struct sysctlnode *rnode)
{
	sysctl_s.calls++;
	sysctl_s.a = (int)namelen;
	sysctl_s.b = rnode == &linux_sysctl_root;
	sysctl_s.u = (uint32_t)(vaddr_t)oldp;
	sysctl_s.v = (uint32_t)(vaddr_t)newp;
	sysctl_s.rv = (register_t)newlen;
	// sysctl_name has room for 12 words, the longest name the row is expected to accept.
	memcpy(sysctl_name, name, namelen * sizeof(int));
	sysctl_oldlen_in = *oldlenp;
	*oldlenp = sysctl_oldlen_out;
	return sysctl_s.error;
}
