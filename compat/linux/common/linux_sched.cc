// Linux threads and scheduling: clone as a process fork or as a new LWP
// of the caller's process, the thread-id addresses, the LWP-only exit,
// nice and priorities, policies and affinity.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/cpu.h"
#include "sys/pset.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/resource.h"
#include "uvm/uvm_extern.h"
#include "machine/trap.h"
#include "compat/linux/common/linux_emul.h"
#include "compat/linux/common/linux_signal.h"

// Maps Linux thread creation, thread exit and scheduling calls onto native LWPs, forks and
// scheduler calls. Clone checks its flags and then either adds an LWP to the caller's process or
// forks; a forked child starts in linux_child_return, which can store its id in its own memory
// before it goes on. The scheduling calls pass policies and priorities through one pair of
// converters, so both directions use the same scale. Thread-id addresses are kept in the Linux
// emulation record of an LWP, which may be absent and is tested before use.
struct linux_sys_exit_args { int32_t rval; };
struct linux_sys_clone_args { uint32_t flags, stack, parent_tidptr, tls, child_tidptr; };
struct linux_sys_nice_args { int32_t incr; };
struct linux_sys_getpriority_args { int32_t which, who; };
struct linux_sys_sched_setparam_args { int32_t pid; uint32_t sp; };
struct linux_sys_sched_getparam_args { int32_t pid; uint32_t sp; };
struct linux_sys_sched_setscheduler_args { int32_t pid, policy; uint32_t sp; };
struct linux_sys_sched_getscheduler_args { int32_t pid; };
struct linux_sys_sched_get_priority_max_args { int32_t policy; };
struct linux_sys_sched_get_priority_min_args { int32_t policy; };
struct linux_sys_sched_setaffinity_args { int32_t pid; uint32_t len, mask; };
struct linux_sys_sched_getaffinity_args { int32_t pid; uint32_t len, mask; };

int	linux_sys_exit(struct lwp *, const struct linux_sys_exit_args *, register_t *);
int	linux_sys_clone(struct lwp *, const struct linux_sys_clone_args *, register_t *);
int	linux_sys_nice(struct lwp *, const struct linux_sys_nice_args *, register_t *);
int	linux_sys_getpriority(struct lwp *, const struct linux_sys_getpriority_args *, register_t *);
int	linux_sys_sched_setparam(struct lwp *, const struct linux_sys_sched_setparam_args *,
	    register_t *);
int	linux_sys_sched_getparam(struct lwp *, const struct linux_sys_sched_getparam_args *,
	    register_t *);
int	linux_sys_sched_setscheduler(struct lwp *, const struct linux_sys_sched_setscheduler_args *,
	    register_t *);
int	linux_sys_sched_getscheduler(struct lwp *, const struct linux_sys_sched_getscheduler_args *,
	    register_t *);
int	linux_sys_sched_yield(struct lwp *, const void *, register_t *);
int	linux_sys_sched_get_priority_max(struct lwp *,
	    const struct linux_sys_sched_get_priority_max_args *, register_t *);
int	linux_sys_sched_get_priority_min(struct lwp *,
	    const struct linux_sys_sched_get_priority_min_args *, register_t *);
int	linux_sys_sched_setaffinity(struct lwp *, const struct linux_sys_sched_setaffinity_args *,
	    register_t *);
int	linux_sys_sched_getaffinity(struct lwp *, const struct linux_sys_sched_getaffinity_args *,
	    register_t *);
void	linux_child_return(void *);

namespace {

enum : uint32_t {
	// The flags start at 0x100 because the low byte of the same word carries the signal sent when
	// a forked child ends; linux_sys_clone separates the two.
	LINUX_CLONE_VM = 0x100,
	LINUX_CLONE_FS = 0x200,
	LINUX_CLONE_FILES = 0x400,
	LINUX_CLONE_SIGHAND = 0x800,
	LINUX_CLONE_PID = 0x1000,
	LINUX_CLONE_PTRACE = 0x2000,
	LINUX_CLONE_VFORK = 0x4000,
	LINUX_CLONE_THREAD = 0x10000,
	LINUX_CLONE_SETTLS = 0x80000,
	LINUX_CLONE_PARENT_SETTID = 0x100000,
	LINUX_CLONE_CHILD_CLEARTID = 0x200000,
	LINUX_CLONE_CHILD_SETTID = 0x1000000,
};

// Creates a thread in the caller's process. Its ids, emulation data and thread pointer are all set
// before it is made runnable at the end, so it cannot run with them half done.
int
linux_clone_nptl(struct lwp *l, const struct linux_sys_clone_args *uap, register_t *rv)
{
	struct proc *const p = l->l_proc;
	const uint32_t flags = uap->flags;

	// The count is raised only to get a number for the limit and authorization checks, and is
	// lowered again whatever they answer.
	const int count = (int)atomic_inc_uint_nv(&nprocs);
	const bool refused = count >= maxproc ||
	    kauth_authorize_process(l->l_cred, KAUTH_PROCESS_FORK, p, KAUTH_ARG(count), nullptr,
	                            nullptr) != 0;
	// The new LWP takes a process-id slot, which counts it as a process
	// until it exits (so a thread's exit lowers the count again).
	atomic_dec_uint(&nprocs);
	// Both the process limit and a refused authorization end in EAGAIN.
	if (refused)
		return EAGAIN;
	const vaddr_t uaddr = uvm_uarea_alloc();
	if (uaddr == 0)
		return ENOMEM;
	// The LWP_PIDLID flag asks for a thread id from the process-id space. LWP_DETACHED means no
	// other LWP has to wait for it.
	struct lwp *l2 = nullptr;
	const int error = lwp_create(l, p, uaddr, LWP_DETACHED | LWP_PIDLID,
	    (void *)(vaddr_t)uap->stack, 0, child_return, nullptr, &l2, l->l_class);
	if (error != 0) {
		// The kernel stack area was allocated here, so it has to be given back here when no LWP
		// took it over.
		uvm_uarea_free(uaddr);
		return error;
	}
	const lwpid_t tid = l2->l_lid;
	struct linux_emuldata *led = linux_emuldata_of(l2);
	if (led != nullptr && (flags & LINUX_CLONE_CHILD_CLEARTID) != 0)
		led->clear_tid_addr = uap->child_tidptr;
	// The thread exists by now, so a bad address is only reported on the console and the clone
	// still succeeds. Writing before the thread is queued lets both sides find the id in place.
	if ((flags & LINUX_CLONE_PARENT_SETTID) != 0) {
		const int e = copyout(&tid, (void *)(vaddr_t)uap->parent_tidptr, sizeof(tid));
		if (e != 0)
			printf("%s: LINUX_CLONE_PARENT_SETTID failed (parent_tidptr = %p tid = %d "
			       "error=%d)\n", "linux_clone_nptl", (void *)(vaddr_t)uap->parent_tidptr,
			       tid, e);
	}
	// The address space is shared, so the creator can write the child's word itself. A forked
	// child does this on its own in linux_child_return.
	if ((flags & LINUX_CLONE_CHILD_SETTID) != 0) {
		const int e = copyout(&tid, (void *)(vaddr_t)uap->child_tidptr, sizeof(tid));
		if (e != 0)
			printf("%s: LINUX_CLONE_CHILD_SETTID failed (child_tidptr = %p, tid = %d "
			       "error=%d)\n", "linux_clone_nptl", (void *)(vaddr_t)uap->child_tidptr,
			       tid, e);
	}
	// Without its own thread pointer the new thread keeps the creator's.
	l2->l_private = (flags & LINUX_CLONE_SETTLS) != 0 ? (void *)(vaddr_t)uap->tls
	                                                   : l->l_private;

	// p_lock is taken before the LWP lock and held across the choice below, so the process cannot
	// change its stop state between the test and the new thread's state.
	mutex_enter(&p->p_lock);
	lwp_lock(l2);
	// The creator is itself being suspended or is leaving, so the new thread starts suspended and
	// is taken out of the count of running LWPs.
	if ((l->l_flag & (LW_WREBOOT | LW_WSUSPEND | LW_WEXIT)) != 0) {
		l2->l_stat = LSSUSPENDED;
		p->p_nrlwps--;
		lwp_unlock_to(l2, l2->l_cpu->ci_schedstate.spc_lwplock);
	} else if (p->p_stat == SSTOP || (p->p_sflag & PS_STOPPING) != 0) {
		l2->l_stat = LSSTOP;
		p->p_nrlwps--;
		lwp_unlock_to(l2, l2->l_cpu->ci_schedstate.spc_lwplock);
	} else {
		struct schedstate_percpu *spc = &l2->l_cpu->ci_schedstate;
		// The run queue's mutex is taken while the LWP lock is still held, and the LWP is then
		// handed over to it, so the state LSRUN and the queue entry appear together to others.
		mutex_spin_enter(spc->spc_mutex);
		l2->l_stat = LSRUN;
		lwp_unlock_to(l2, spc->spc_mutex);
		sched_enqueue(l2, false);
		mutex_spin_exit(spc->spc_mutex);
	}
	mutex_exit(&p->p_lock);
	rv[0] = tid;
	return 0;
}

// Linux policy and priority to the native ones; prio null: the policy only.
int
sched_linux2native(int lpolicy, const int *lprio, int *npolicy, int *nprio)
{
	// The three policies have the same numbers on both sides; others are refused.
	if (lpolicy < 0 || lpolicy > 2)
		return EINVAL;
	*npolicy = lpolicy;
	// Callers without a priority get the policy alone, and nprio stays unset.
	if (lprio == nullptr)
		return 0;
	// Policy 0 has no priority levels: only 0 is valid, and it becomes -1 on the native side.
	if (lpolicy == 0) {
		if (*lprio != 0)
			return EINVAL;
		*nprio = -1;
		return 0;
	}
	// Scales 1 to 99 onto 0 to 63 with the fraction dropped: 1 gives 0, 50 gives 31 and 99 gives
	// 63.
	if (*lprio < 1 || *lprio > 99)
		return EINVAL;
	*nprio = (*lprio - 1) * 63 / 98;
	return 0;
}

// The reverse scale: 0 gives 1 and 63 gives 99. Both directions round down, so 50 goes in as 31
// and reads back as 49. An unknown native policy is a kernel inconsistency and panics.
void
sched_native2linux(int npolicy, int nprio, int *lpolicy, int *lprio)
{
	if (npolicy < 0 || npolicy > 2)
		panic("%s: unknown policy %d\n", "sched_native2linux", npolicy);
	*lpolicy = npolicy;
	*lprio = npolicy == 0 ? 0 : nprio * 98 / 63 + 1;
}

} // namespace

int
linux_sys_exit(struct lwp *l, const struct linux_sys_exit_args *uap, register_t *rv)
{
	struct proc *const p = l->l_proc;
	mutex_enter(&p->p_lock);
	// Zombies are still counted in p_nlwps, so they are subtracted: three LWPs with two zombies
	// leave one, the caller. p_lock keeps the two counts consistent.
	const bool last = p->p_nlwps - p->p_nzlwps == 1;
	mutex_exit(&p->p_lock);
	// The last LWP's exit ends the process, with the caller's status.
	if (last) {
		const struct sys_exit_args a = {uap->rval};
		return sys_exit(l, &a, rv);
	}
	lwp_exit(l);
	return 0;
}

void
linux_child_return(void *arg)
{
	// The clone path passes no argument to fork1, so the current LWP is the child.
	struct lwp *const l = arg != nullptr ? (struct lwp *)arg : curlwp;
	const struct linux_emuldata *led = linux_emuldata_of(l);
	if (led != nullptr && led->child_tid_addr != 0) {
		// The child is a process of its own, so its process id serves as its thread id.
		const int tid = l->l_proc->p_pid;
		const int e = copyout(&tid, (void *)(vaddr_t)led->child_tid_addr, sizeof(tid));
		// The child already runs and has no caller to give an error to, so a bad address is only
		// reported.
		if (e != 0)
			printf("%s: LINUX_CLONE_CHILD_SETTID failed (child_tidptr = %p, tid = %d "
			       "error =%d)\n", "linux_child_return",
			       (void *)(vaddr_t)led->child_tid_addr, tid, e);
	}
	// Comes last because it takes the child to user mode, where the stored id must already be
	// visible.
	child_return(arg);
}

int
linux_sys_clone(struct lwp *l, const struct linux_sys_clone_args *uap, register_t *rv)
{
	const uint32_t flags = uap->flags;
	if ((flags & (LINUX_CLONE_PID | LINUX_CLONE_PTRACE)) != 0)
		return EINVAL;
	// Together with the next test this makes a thread imply shared signal handlers and a shared
	// address space, so linux_clone_nptl need not check for either.
	if ((flags & LINUX_CLONE_THREAD) != 0 && (flags & LINUX_CLONE_SIGHAND) == 0)
		return EINVAL;
	if ((flags & LINUX_CLONE_SIGHAND) != 0 && (flags & LINUX_CLONE_VM) == 0)
		return EINVAL;
	// Threads leave here, so the signal in the low byte is neither checked nor used for them.
	if ((flags & LINUX_CLONE_THREAD) != 0)
		return linux_clone_nptl(l, uap, rv);

	int nflags = 0;
	if ((flags & LINUX_CLONE_VM) != 0)
		nflags |= FORK_SHAREVM;
	if ((flags & LINUX_CLONE_FS) != 0)
		nflags |= FORK_SHARECWD;
	if ((flags & LINUX_CLONE_FILES) != 0)
		nflags |= FORK_SHAREFILES;
	if ((flags & LINUX_CLONE_SIGHAND) != 0)
		nflags |= FORK_SHARESIGS;
	if ((flags & LINUX_CLONE_VFORK) != 0)
		nflags |= FORK_PPWAIT;
	// Zero means no signal at the child's end and skips the translation; numbers from 64 up are
	// refused.
	const int lsig = (int)(flags & 0xFF);
	if (lsig > 63)
		return EINVAL;
	const int sig = lsig == 0 ? 0 : linux_to_native_signo(lsig);
	// The address is only stored here. It belongs to the child's memory, which the parent may not
	// share, so the child does the write in linux_child_return.
	if ((flags & LINUX_CLONE_CHILD_SETTID) != 0) {
		struct linux_emuldata *led = linux_emuldata_of(l);
		if (led != nullptr)
			led->child_tid_addr = uap->child_tidptr;
	}
	return fork1(l, nflags, sig, (void *)(vaddr_t)uap->stack, 0, linux_child_return, nullptr,
	             rv, nullptr);
}

// Linux passes an increment while the native call wants an absolute value, so the current nice is
// added: 5 plus 3 asks for 8. NZERO is the offset at which p_nice stores a nice of 0. Every native
// failure becomes EPERM.
int
linux_sys_nice(struct lwp *l, const struct linux_sys_nice_args *uap, register_t *rv)
{
	const int cur = l->l_proc->p_nice - NZERO;
	const struct sys_setpriority_args a = {PRIO_PROCESS, 0, uap->incr + cur};
	return sys_setpriority(l, &a, rv) != 0 ? EPERM : 0;
}

int
linux_sys_getpriority(struct lwp *l, const struct linux_sys_getpriority_args *uap,
                      register_t *rv)
{
	const struct sys_getpriority_args a = {uap->which, uap->who};
	const int error = sys_getpriority(l, &a, rv);
	if (error == 0)
		rv[0] = 20 - rv[0];
	return error;
}

int
linux_sys_sched_setparam(struct lwp *l, const struct linux_sys_sched_setparam_args *uap,
                         register_t *)
{
	if (uap->pid < 0 || uap->sp == 0)
		return EINVAL;
	int lprio;
	int error = copyin((const void *)(vaddr_t)uap->sp, &lprio, sizeof(lprio));
	if (error != 0)
		return error;
	int npolicy;
	struct sched_param np;
	// The request carries no policy, so the current one is fetched and decides which priorities
	// are valid: under policy 0 only 0 passes, under 1 and 2 it is 1 to 99.
	if ((error = do_sched_getparam(0, uap->pid, &npolicy, &np)) != 0)
		return error;
	int lpolicy, unused;
	sched_native2linux(npolicy, np.sched_priority, &lpolicy, &unused);
	int nprio;
	if ((error = sched_linux2native(lpolicy, &lprio, &npolicy, &nprio)) != 0)
		return error;
	np.sched_priority = nprio;
	return do_sched_setparam(0, uap->pid, npolicy, &np);
}

int
linux_sys_sched_getparam(struct lwp *l, const struct linux_sys_sched_getparam_args *uap,
                         register_t *)
{
	if (uap->pid < 0 || uap->sp == 0)
		return EINVAL;
	int npolicy;
	struct sched_param np;
	int error = do_sched_getparam(0, uap->pid, &npolicy, &np);
	if (error != 0)
		return error;
	// The program gets a single integer on the Linux scale; the policy is converted along with it
	// but not reported.
	int lpolicy, lprio;
	sched_native2linux(npolicy, np.sched_priority, &lpolicy, &lprio);
	return copyout(&lprio, (void *)(vaddr_t)uap->sp, sizeof(lprio));
}

int
linux_sys_sched_setscheduler(struct lwp *l,
                             const struct linux_sys_sched_setscheduler_args *uap, register_t *)
{
	if (uap->pid < 0 || uap->sp == 0)
		return EINVAL;
	int lprio;
	int error = copyin((const void *)(vaddr_t)uap->sp, &lprio, sizeof(lprio));
	if (error != 0)
		return error;
	int npolicy, nprio;
	// Policy and priority are checked as a pair before the target is touched, so a bad combination
	// changes nothing.
	if ((error = sched_linux2native(uap->policy, &lprio, &npolicy, &nprio)) != 0)
		return error;
	struct sched_param np;
	np.sched_priority = nprio;
	return do_sched_setparam(0, uap->pid, npolicy, &np);
}

int
linux_sys_sched_getscheduler(struct lwp *l,
                             const struct linux_sys_sched_getscheduler_args *uap, register_t *rv)
{
	// Set first so that a failed lookup leaves -1 as the result.
	rv[0] = -1;
	int npolicy;
	struct sched_param np;
	const int error = do_sched_getparam(0, uap->pid, &npolicy, &np);
	if (error != 0)
		return error;
	int lpolicy, lprio;
	sched_native2linux(npolicy, np.sched_priority, &lpolicy, &lprio);
	rv[0] = lpolicy;
	return 0;
}

int
linux_sys_sched_yield(struct lwp *, const void *, register_t *)
{
	yield();
	return 0;
}

int
linux_sys_sched_get_priority_max(struct lwp *,
                                 const struct linux_sys_sched_get_priority_max_args *uap,
                                 register_t *rv)
{
	// These limits have to agree with the range sched_linux2native accepts, since programs choose
	// their priorities from them.
	switch (uap->policy) {
	case 0: rv[0] = 0; return 0;
	case 1: case 2: rv[0] = 99; return 0;
	default: return EINVAL;
	}
}

int
linux_sys_sched_get_priority_min(struct lwp *,
                                 const struct linux_sys_sched_get_priority_min_args *uap,
                                 register_t *rv)
{
	switch (uap->policy) {
	case 0: rv[0] = 0; return 0;
	case 1: case 2: rv[0] = 1; return 0;
	default: return EINVAL;
	}
}

namespace {

bool
pid_exists(pid_t pid)
{
	// Zero stands for the caller, which exists by definition, so no lookup is needed.
	if (pid == 0)
		return true;
	// proc_lock keeps the process table steady during the lookup. Only a yes or no leaves the
	// function, so no process pointer outlives the lock.
	mutex_enter(proc_lock);
	const bool found = proc_find(pid) != nullptr;
	mutex_exit(proc_lock);
	return found;
}

} // namespace

int
linux_sys_sched_setaffinity(struct lwp *, const struct linux_sys_sched_setaffinity_args *uap,
                            register_t *)
{
	return pid_exists(uap->pid) ? 0 : ESRCH;
}

int
linux_sys_sched_getaffinity(struct lwp *, const struct linux_sys_sched_getaffinity_args *uap,
                            register_t *rv)
{
	const u_int n = ncpu > 0 ? ncpu : 1;
	// Whole 32-bit words, in bytes: 4 processors need 4 bytes, 33 need 8.
	const size_t size = (n + 31) / 32 * 4;
	// A larger buffer is fine, since only size bytes are written; a smaller one is refused before
	// the process is looked up.
	if (uap->len < size)
		return EINVAL;
	if (!pid_exists(uap->pid))
		return ESRCH;
	uint32_t mask[(MAXCPUS + 31) / 32 + 1];
	memset(mask, 0, sizeof(mask));
	u_int w = 0;
	// Full words first, then the rest as low bits: 4 processors give 0xF, and 33 give 0xFFFFFFFF
	// followed by 1. With exactly 32 there is no rest and the second step is skipped.
	for (; w < n / 32; w++)
		mask[w] = 0xFFFFFFFFu;
	if (n % 32 != 0)
		mask[w] = (1u << (n % 32)) - 1;
	const int error = copyout(mask, (void *)(vaddr_t)uap->mask, size);
	// Linux returns the number of bytes written, not zero.
	if (error == 0)
		rv[0] = (register_t)size;
	return error;
}
