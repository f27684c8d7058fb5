// Process tracing: the ptrace requests, the memory and register transfers
// they share with other readers of a process, the stop at system-call
// boundaries, and the performance-counter calls this board lacks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/rwlock.h"
#include "sys/signalvar.h"
#include "sys/siginfo.h"
#include "sys/syscallvar.h"
#include "sys/ras.h"
#include "sys/uio.h"
#include "sys/core.h"
#include "sys/ptrace.h"
#include "sys/initstep.h"
#include "sys/syscallargs.h"
#include "kern/subr_prf.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "machine/trap.h"

// Carries out ptrace requests and the transfers behind them. sys_ptrace finds the target, checks
// that the caller may trace it, pins it, and runs one request; those that resume or signal the
// target share a delivery step at the end. Memory requests go through process_domem, and register
// requests through process_doregs or process_dofpregs into do_regs. ptrace_listener_cb supplies a
// kauth verdict on the request, and process_stoptrace is the traced side, where a process stops
// itself with SIGTRAP.
void	pmap_procwr(struct proc *, vaddr_t, size_t);

// Core dumps, where the image has them (an option).
#pragma weak coredump_vec

namespace {

enum : int {
	PT_TRACE_ME = 0,
	PT_READ_I = 1,
	PT_READ_D = 2,
	PT_WRITE_I = 4,
	PT_WRITE_D = 5,
	PT_CONTINUE = 7,
	PT_KILL = 8,
	PT_ATTACH = 9,
	PT_DETACH = 10,
	PT_IO = 11,
	PT_DUMPCORE = 12,
	PT_LWPINFO = 13,
	PT_SYSCALL = 14,
	PT_SYSCALLEMU = 15,
	PT_SET_EVENT_MASK = 16,
	PT_GET_EVENT_MASK = 17,
	PT_GET_PROCESS_STATE = 18,
	PT_GETREGS = 33,
	PT_SETREGS = 34,
	PT_GETFPREGS = 35,
	PT_SETFPREGS = 36,
	PIOD_READ_D = 1,
	PIOD_WRITE_D = 2,
	PIOD_READ_I = 3,
	PIOD_WRITE_I = 4,
	PTRACE_FORK = 1,
	PL_EVENT_SIGNAL = 1,
	PSL_SYSCALLEMU = 0x08000000,
};

// Shared with user space, so the fields have fixed widths and the size is asserted. piod_offs is
// an address in the target and piod_addr one in the caller; piod_len goes in as the length wanted
// and comes back as the length moved.
struct ptrace_io_desc {
	int32_t piod_op;
	uint32_t piod_offs;
	uint32_t piod_addr;
	uint32_t piod_len;
};
static_assert(sizeof(struct ptrace_io_desc) == 16);

// pl_lwpid is a cursor: the caller passes the last id it got, or 0 to begin, and receives the
// next, or 0 at the end.
struct ptrace_lwpinfo {
	int32_t pl_lwpid;
	int32_t pl_event;
};
static_assert(sizeof(struct ptrace_lwpinfo) == 8);

struct ptrace_state {
	int32_t pe_report_event;
	int32_t pe_other_pid;
};
static_assert(sizeof(struct ptrace_state) == 8);

kauth_listener_t ptrace_listener;

// Answers for the process scope. Requests that start tracing or touch the target's memory,
// registers or event state need equal real user ids and a target without PK_SUGID; otherwise the
// decision is deferred rather than denied. The control requests are allowed outright, as
// sys_ptrace has by then checked that the caller is the tracing parent.
int
ptrace_listener_cb(kauth_cred_t cred, int action, void *, void *arg0, void *arg1, void *,
    void *)
{
	if (action != KAUTH_PROCESS_PTRACE)
		return KAUTH_RESULT_DEFER;
	struct proc *p = (struct proc *)arg0;
	switch ((int)(intptr_t)arg1) {
	case PT_TRACE_ME:
	case PT_ATTACH:
	case PT_WRITE_I:
	case PT_WRITE_D:
	case PT_READ_I:
	case PT_READ_D:
	case PT_IO:
	case PT_SET_EVENT_MASK:
	case PT_GET_EVENT_MASK:
	case PT_GET_PROCESS_STATE:
	case PT_GETREGS:
	case PT_SETREGS:
	case PT_GETFPREGS:
	case PT_SETFPREGS:
		if (kauth_cred_getuid(cred) == kauth_cred_getuid(p->p_cred) &&
		    (p->p_flag & PK_SUGID) == 0)
			return KAUTH_RESULT_ALLOW;
		return KAUTH_RESULT_DEFER;
	case PT_CONTINUE:
	case PT_KILL:
	case PT_DETACH:
	case PT_DUMPCORE:
	case PT_LWPINFO:
	case PT_SYSCALL:
	case PT_SYSCALLEMU:
		return KAUTH_RESULT_ALLOW;
	default:
		return KAUTH_RESULT_DEFER;
	}
}

bool
in_ras(struct proc *t, vaddr_t va)
{
	return ras_lookup(t, va) != (vaddr_t)-1;
}

// One LWP out of a debugger stop.
void
lwp_unstop_one(struct lwp *l)
{
	// Called with proc_lock and the process lock held. An LWP that is not stopped is left as it
	// is; otherwise the whole process is marked active again, even though its other LWPs stay
	// stopped.
	struct proc *p = l->l_proc;
	KASSERT(mutex_owned(proc_lock));
	KASSERT(mutex_owned(&p->p_lock));
	lwp_lock(l);
	if (l->l_stat != LSSTOP) {
		lwp_unlock(l);
		return;
	}
	p->p_stat = SACTIVE;
	p->p_sflag &= ~PS_STOPPING;
	// The parent counts stopped children it has not yet waited for, so an unreported stop has to
	// be taken off that count.
	if (!p->p_waited && p->p_pptr != nullptr)
		p->p_pptr->p_nstopchild--;
	// An LWP that was not sleeping runs at once, as does an interruptible sleeper with a signal to
	// take. Any other goes back to its sleep. setrunnable releases the LWP lock itself; the other
	// branch must do so by hand.
	if (l->l_wchan == nullptr || (p->p_xstat != 0 && (l->l_flag & LW_SINTR) != 0)) {
		setrunnable(l);
	} else {
		l->l_stat = LSSLEEP;
		p->p_nrlwps++;
		lwp_unlock(l);
	}
}

// Moves a register set through a local copy. The current registers are loaded first even for a
// write, so a partial write at some offset changes just those bytes and stores the rest back as
// they were. An offset equal to size is accepted and moves nothing.
int
do_regs(struct lwp *l, struct uio *uio, size_t size, bool fp)
{
	if (uio->uio_offset < 0 || uio->uio_offset > (off_t)size)
		return EINVAL;
	union {
		struct reg r;
		struct fpreg f;
	} u;
	const size_t off = (size_t)uio->uio_offset;
	int error = fp ? process_read_fpregs(l, &u.f) : process_read_regs(l, &u.r);
	if (error == 0) {
		uio->uio_offset = 0;
		error = uiomove((char *)&u + off, size - off, uio);
	}
	if (error == 0 && uio->uio_rw == UIO_WRITE) {
		// Registers are stored only into a stopped LWP; a running one gives EBUSY.
		if (l->l_stat != LSSTOP)
			error = EBUSY;
		else
			error = fp ? process_write_fpregs(l, &u.f) : process_write_regs(l, &u.r);
	}
	uio->uio_offset = 0;
	return error;
}

} // namespace

bool
process_validregs(struct lwp *l)
{
	return (l->l_flag & LW_SYSTEM) == 0;
}

bool
process_validfpregs(struct lwp *l)
{
	return (l->l_flag & LW_SYSTEM) == 0;
}

int
process_doregs(struct lwp *, struct lwp *l, struct uio *uio)
{
	return do_regs(l, uio, sizeof(struct reg), false);
}

int
process_dofpregs(struct lwp *, struct lwp *l, struct uio *uio)
{
	return do_regs(l, uio, sizeof(struct fpreg), true);
}

// Reads or writes another process's memory at uio_offset. It holds a reference on the address
// space during the transfer, so the space cannot be freed under uvm_io.
int
process_domem(struct lwp *curl, struct lwp *l, struct uio *uio)
{
	struct proc *p = l->l_proc;
	if (uio->uio_resid == 0)
		return 0;
	struct vmspace *vm;
	int error = proc_vmspace_getref(p, &vm);
	if (error != 0)
		return error;
	// Saved now because uvm_io advances the uio, and pmap_procwr needs the original range to make
	// written instructions visible to execution.
	const vaddr_t addr = (vaddr_t)uio->uio_offset;
	const size_t len = (size_t)uio->uio_resid;
	error = uvm_io(&vm->vm_map, uio, 0);
	uvmspace_free(vm);
	if (error == 0 && uio->uio_rw == UIO_WRITE)
		pmap_procwr(p, addr, len);
	return error;
}

// Called by the traced process on itself. Once its parent is initproc no debugger is left to
// resume it, so it clears PSL_SYSCALL and goes on instead of stopping.
void
process_stoptrace(void)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;

	mutex_enter(proc_lock);
	mutex_enter(&p->p_lock);
	if (p->p_pptr == initproc) {
		// The debugger has gone.
		p->p_slflag &= ~PSL_SYSCALL;
		mutex_exit(&p->p_lock);
		mutex_exit(proc_lock);
		return;
	}
	mutex_exit(proc_lock);
	p->p_xstat = SIGTRAP;
	sigswitch(true, 0, SIGTRAP);
	// A signal that came meanwhile is taken on the way out.
	lwp_lock(l);
	// LW_PENDSIG makes this LWP look for signals before it returns to user mode; both its own
	// queue and the process's are checked.
	if (!sigisempty(&l->l_sigpend.sp_set) || !sigisempty(&p->p_sigpend.sp_set))
		l->l_flag |= LW_PENDSIG;
	lwp_unlock(l);
	mutex_exit(&p->p_lock);
}

void
ptrace_init(void)
{
	ptrace_listener = kauth_listen_scope(KAUTH_SCOPE_PROCESS, ptrace_listener_cb, nullptr);
}
INIT_STEP(ptrace_init);

int
sys_ptrace(struct lwp *l, const struct sys_ptrace_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	const int req = uap->req;
	void *addr = syscallarg_uptr(uap->addr);
	const uint32_t uaddr = uap->addr;
	int data = uap->data;
	struct proc *t;
	struct lwp *lt;
	int error = 0;
	int write = 0;
	bool locked = true;

	// Unknown requests are refused before any lock is taken or process looked up.
	switch (req) {
	case PT_TRACE_ME: case PT_READ_I: case PT_READ_D: case PT_WRITE_I: case PT_WRITE_D:
	case PT_CONTINUE: case PT_KILL: case PT_ATTACH: case PT_DETACH: case PT_IO:
	case PT_DUMPCORE: case PT_LWPINFO: case PT_SYSCALL: case PT_SYSCALLEMU:
	case PT_SET_EVENT_MASK: case PT_GET_EVENT_MASK: case PT_GET_PROCESS_STATE:
	case PT_GETREGS: case PT_SETREGS: case PT_GETFPREGS: case PT_SETFPREGS:
		break;
	default:
		return EINVAL;
	}

	mutex_enter(proc_lock);
	if (req == PT_TRACE_ME) {
		t = p;
		mutex_enter(&t->p_lock);
	} else {
		t = proc_find(uap->pid);
		if (t == nullptr) {
			mutex_exit(proc_lock);
			return ESRCH;
		}
		mutex_enter(&t->p_lock);
		// A process the caller may not see gives the same ESRCH as one that does not exist, so the
		// answer does not reveal it.
		if (kauth_authorize_process(l->l_cred, KAUTH_PROCESS_CANSEE, t,
		    (void *)(intptr_t)KAUTH_REQ_PROCESS_CANSEE_ENTRY, nullptr, nullptr) != 0) {
			mutex_exit(&t->p_lock);
			mutex_exit(proc_lock);
			return ESRCH;
		}
	}
	// Only tried, since waiting here would mean sleeping with two mutexes held. The read hold
	// lasts to the end of the call, past the point where some requests drop those mutexes.
	if (!rw_tryenter(&t->p_reflock, RW_READER)) {
		mutex_exit(&t->p_lock);
		mutex_exit(proc_lock);
		return EBUSY;
	}

	switch (req) {
	case PT_TRACE_ME:
		break;
	case PT_ATTACH:
		if (t == p)
			error = EINVAL;
		else if ((t->p_flag & PK_SYSTEM) != 0)
			error = EPERM;
		else if ((t->p_slflag & PSL_TRACED) != 0)
			error = EBUSY;
		break;
	// The other requests need a target that this caller already traces, as its parent, and that is
	// stopped with the stop already collected by wait. After PT_ATTACH a debugger must therefore
	// wait before its next request.
	default:
		if ((t->p_slflag & PSL_TRACED) == 0) {
			error = EPERM;
		} else if ((t->p_slflag & PSL_FSTRACE) != 0) {
			uprintf_locked("file system traced\n");
			error = EBUSY;
		} else if (t->p_pptr != p) {
			uprintf_locked("parent %d != %d\n", t->p_pptr->p_pid, p->p_pid);
			error = EBUSY;
		} else if (t->p_stat != SSTOP || !t->p_waited) {
			uprintf_locked("stat %d flag %d\n", t->p_stat, !t->p_waited);
			error = EBUSY;
		}
		break;
	}
	if (error == 0)
		error = kauth_authorize_process(l->l_cred, KAUTH_PROCESS_PTRACE, t,
		    (void *)(intptr_t)req, nullptr, nullptr);
	if (error == 0) {
		// The first LWP stands for the process unless a request names another. The reference keeps
		// it from being freed while the locks are dropped.
		lt = LIST_FIRST(&t->p_lwps);
		if (lt == nullptr)
			error = ESRCH;
		else
			lwp_addref(lt);
	}
	if (error != 0) {
		mutex_exit(&t->p_lock);
		mutex_exit(proc_lock);
		rw_exit(&t->p_reflock);
		return error;
	}
	// Requests that change parentage or run state keep both mutexes. The rest release them, as
	// copying to or from user space may sleep; locked tells the exit path which case applies.
	switch (req) {
	case PT_TRACE_ME: case PT_CONTINUE: case PT_KILL: case PT_ATTACH: case PT_DETACH:
	case PT_SYSCALL: case PT_SYSCALLEMU:
		break;
	default:
		mutex_exit(&t->p_lock);
		mutex_exit(proc_lock);
		locked = false;
		break;
	}
	*retval = 0;

	int sig = 0;
	bool deliver = false;
	bool one = false;
	switch (req) {
	case PT_TRACE_ME:
		t->p_slflag |= PSL_TRACED;
		t->p_opptr = t->p_pptr;
		break;

	case PT_WRITE_I:
	case PT_WRITE_D:
		write = 1;
		[[fallthrough]];
	case PT_READ_I:
	case PT_READ_D: {
		// A write into a restartable atomic sequence is refused with EACCES; reads there are
		// allowed.
		if (write && in_ras(t, (vaddr_t)uaddr)) {
			error = EACCES;
			break;
		}
		// The word travels through a kernel variable, hence the system-space uio; PT_IO below
		// copies straight to or from the caller's memory. A read hands the word back as the return
		// value.
		int32_t word = write ? data : 0;
		struct iovec iov = {&word, sizeof(word)};
		struct uio uio = {&iov, 1, (off_t)uaddr, (int)sizeof(word),
		                  write ? UIO_WRITE : UIO_READ, nullptr};
		uio_setup_sysspace(&uio);
		error = process_domem(l, lt, &uio);
		if (!write)
			*retval = word;
		break;
	}

	case PT_IO: {
		struct ptrace_io_desc piod;
		if ((error = copyin(addr, &piod, sizeof(piod))) != 0)
			break;
		enum uio_rw rw;
		switch (piod.piod_op) {
		case PIOD_READ_D:
		case PIOD_READ_I:
			rw = UIO_READ;
			break;
		case PIOD_WRITE_D:
		case PIOD_WRITE_I:
			if (in_ras(t, (vaddr_t)piod.piod_offs)) {
				error = EACCES;
				goto io_out;
			}
			rw = UIO_WRITE;
			break;
		default:
			error = EINVAL;
			goto io_out;
		}
		{
			struct iovec iov = {syscallarg_uptr(piod.piod_addr), piod.piod_len};
			struct uio uio = {&iov, 1, (off_t)piod.piod_offs, (int)piod.piod_len, rw,
			                  p->p_vmspace};
			error = process_domem(l, lt, &uio);
			// uio_resid is what was left over: a request for 100 bytes that stops with 40 left
			// reports 60. The count is copied out even after an error, so a caller can see partial
			// progress.
			piod.piod_len -= (uint32_t)uio.uio_resid;
			(void)copyout(&piod, addr, sizeof(piod));
		}
io_out:
		break;
	}

	case PT_DUMPCORE: {
		char *path = nullptr;
		if (addr != nullptr) {
			// data is the length of the path, 0 to 1023; one byte more is allocated for the
			// terminator, which user space need not supply. A null addr passes a null path on.
			if (data < 0 || data >= 1024) {
				error = EINVAL;
				break;
			}
			path = (char *)kmem_alloc((size_t)data + 1, KM_SLEEP);
			error = copyin(addr, path, (size_t)data);
			path[data] = '\0';
		}
		if (error == 0)
			error = &coredump_vec != nullptr && coredump_vec != nullptr
			    ? (*coredump_vec)(lt, path) : ENOSYS;
		if (path != nullptr)
			kmem_free(path, (size_t)data + 1);
		break;
	}

	case PT_CONTINUE:
	case PT_SYSCALL:
	case PT_DETACH:
		if (req == PT_SYSCALL)
			t->p_slflag |= PSL_SYSCALL;
		else
			t->p_slflag &= ~PSL_SYSCALL;
		// Recomputed after PSL_SYSCALL changes, as tracing may still be wanted for p_traceflag
		// alone. The emulation hook runs next so that it sees the new value.
		t->p_trace_enabled = (t->p_traceflag & 0x6) != 0 || (t->p_slflag & PSL_SYSCALL) != 0;
		if (t->p_emul != nullptr && t->p_emul->e_syscall_intern != nullptr)
			(*t->p_emul->e_syscall_intern)(t);
		// A negative value names one LWP to resume without a signal: -3 resumes LWP 3 and leaves
		// the others stopped. Zero or more is the signal to deliver to the whole process.
		// Detaching a single LWP is not possible.
		if (data < 0) {
			if (req == PT_DETACH) {
				error = EINVAL;
				break;
			}
			struct lwp *one_l = lwp_find(t, -data);
			if (one_l == nullptr) {
				error = ESRCH;
				break;
			}
			// The reference moves from the default LWP to the chosen one, so the single release at
			// the end still balances.
			lwp_delref2(lt);
			lt = one_l;
			lwp_addref(lt);
			one = true;
			sig = 0;
		} else if (data >= NSIG) {
			error = EINVAL;
			break;
		} else {
			sig = data;
		}
		// An address of 1 means carry on from where the target stopped; any other value becomes
		// the new program counter.
		if (uaddr != 1 && (error = process_set_pc(lt, (vaddr_t)uaddr)) != 0)
			break;
		if (req == PT_DETACH) {
			t->p_slflag &= ~(PSL_TRACED | PSL_FSTRACE | PSL_SYSCALL);
			// Gives the child back to the parent saved at PT_TRACE_ME or PT_ATTACH, or to initproc
			// if none is recorded.
			if (t->p_opptr != t->p_pptr) {
				struct proc *pp = t->p_opptr != nullptr ? t->p_opptr : initproc;
				proc_reparent(t, pp);
			}
			t->p_opptr = nullptr;
		}
		deliver = true;
		break;

	case PT_SYSCALLEMU:
		// Valid only for a stopped target that already traces system calls. The target is not
		// resumed here; a later request does that.
		if ((t->p_slflag & PSL_SYSCALL) != 0 && t->p_stat == SSTOP)
			t->p_slflag |= PSL_SYSCALLEMU;
		else
			error = EINVAL;
		break;

	case PT_KILL:
		sig = SIGKILL;
		deliver = true;
		break;

	case PT_ATTACH:
		// The real parent is saved before the reparenting, which would otherwise lose it;
		// PT_DETACH needs it. The SIGSTOP then brings the target to the stop that later requests
		// require.
		t->p_opptr = t->p_pptr;
		if (t->p_pptr != p) {
			t->p_pptr->p_slflag |= PSL_CHTRACED;
			proc_reparent(t, p);
		}
		t->p_slflag |= PSL_TRACED;
		sig = SIGSTOP;
		deliver = true;
		break;

	case PT_LWPINFO: {
		struct ptrace_lwpinfo pl;
		if (data != (int)sizeof(pl)) {
			error = EINVAL;
			break;
		}
		if ((error = copyin(addr, &pl, sizeof(pl))) != 0)
			break;
		// The mutex was dropped earlier, so it is retaken to walk the LWP list, and released
		// before copyout. If the ids in list order are 3, 2 and 1, passing 3 gives 2, and passing
		// 1 gives 0.
		mutex_enter(&t->p_lock);
		struct lwp *x;
		if (pl.pl_lwpid == 0) {
			x = LIST_FIRST(&t->p_lwps);
		} else {
			x = lwp_find(t, pl.pl_lwpid);
			if (x == nullptr) {
				mutex_exit(&t->p_lock);
				error = ESRCH;
				break;
			}
			x = LIST_NEXT(x, l_sibling);
		}
		while (x != nullptr && !lwp_alive(x))
			x = LIST_NEXT(x, l_sibling);
		pl.pl_lwpid = 0;
		pl.pl_event = 0;
		if (x != nullptr) {
			pl.pl_lwpid = x->l_lid;
			if (x == t->p_sigctx.ps_lwp)
				pl.pl_event = PL_EVENT_SIGNAL;
		}
		mutex_exit(&t->p_lock);
		error = copyout(&pl, addr, sizeof(pl));
		break;
	}

	case PT_SET_EVENT_MASK: {
		int32_t pe;
		if (data != (int)sizeof(pe)) {
			error = EINVAL;
			break;
		}
		if ((error = copyin(addr, &pe, sizeof(pe))) != 0)
			break;
		if (pe & PTRACE_FORK)
			t->p_slflag |= PSL_TRACEFORK;
		else
			t->p_slflag &= ~PSL_TRACEFORK;
		break;
	}

	case PT_GET_EVENT_MASK: {
		int32_t pe = (t->p_slflag & PSL_TRACEFORK) != 0 ? PTRACE_FORK : 0;
		if (data != (int)sizeof(pe)) {
			error = EINVAL;
			break;
		}
		error = copyout(&pe, addr, sizeof(pe));
		break;
	}

	case PT_GET_PROCESS_STATE: {
		struct ptrace_state ps = {0, 0};
		if (data != (int)sizeof(ps)) {
			error = EINVAL;
			break;
		}
		// p_fpid is cleared when the target is next resumed, so a fork is reported only during the
		// stop that follows it.
		if (t->p_fpid != 0) {
			ps.pe_report_event = PTRACE_FORK;
			ps.pe_other_pid = t->p_fpid;
		}
		error = copyout(&ps, addr, sizeof(ps));
		break;
	}

	case PT_SETREGS:
	case PT_SETFPREGS:
		write = 1;
		[[fallthrough]];
	case PT_GETREGS:
	case PT_GETFPREGS: {
		const bool fp = req == PT_GETFPREGS || req == PT_SETFPREGS;
		struct lwp *x = lt;
		// data picks an LWP by id when the process has several; with 0 or a single LWP the default
		// is used. The chosen one gets its own reference, as the process lock is not held during
		// the transfer.
		if (data != 0 && t->p_nlwps > 1) {
			mutex_enter(&t->p_lock);
			x = lwp_find(t, data);
			if (x != nullptr)
				lwp_addref(x);
			mutex_exit(&t->p_lock);
			if (x == nullptr) {
				error = ESRCH;
				break;
			}
		}
		if (!(fp ? process_validfpregs(x) : process_validregs(x))) {
			error = EINVAL;
		} else {
			struct iovec iov = {addr, fp ? sizeof(struct fpreg) : sizeof(struct reg)};
			struct uio uio = {&iov, 1, 0, (int)iov.iov_len, write ? UIO_WRITE : UIO_READ,
			                  p->p_vmspace};
			error = fp ? process_dofpregs(l, x, &uio) : process_doregs(l, x, &uio);
		}
		if (x != lt)
			lwp_delref(x);
		break;
	}
	}

	// For a stopped target the signal is left in p_xstat to be taken on resuming, and 0 means
	// none. A target that is not stopped, as is usual on attach, is sent the signal in the normal
	// way.
	if (deliver && error == 0) {
		t->p_fpid = 0;
		if (t->p_stat == SSTOP) {
			t->p_xstat = sig;
			if (one)
				lwp_unstop_one(lt);
			else
				proc_unstop(t);
		} else if (sig != 0) {
			ksiginfo_t ksi;
			KSI_INIT_EMPTY(&ksi);
			ksi.ksi_signo = sig;
			kpsignal2(t, &ksi);
		}
	}

	// lwp_delref2 expects the process lock held, so requests that dropped it take it again.
	// proc_lock is not needed for that and is released only if it was kept.
	if (!locked)
		mutex_enter(&t->p_lock);
	lwp_delref2(lt);
	mutex_exit(&t->p_lock);
	if (locked)
		mutex_exit(proc_lock);
	rw_exit(&t->p_reflock);
	return error;
}

// A kernel with performance counters has its own.
__attribute__((weak)) int
sys_pmc_get_info(struct lwp *, const struct sys_pmc_get_info_args *, register_t *)
{
	return ENXIO;
}

__attribute__((weak)) int
sys_pmc_control(struct lwp *, const struct sys_pmc_control_args *, register_t *)
{
	return ENXIO;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_ptrace, sys_ptrace, const struct sys_ptrace_args *);
SYSCALL_RECORD(SYS_pmc_get_info, sys_pmc_get_info, const struct sys_pmc_get_info_args *);
SYSCALL_RECORD(SYS_pmc_control, sys_pmc_control, const struct sys_pmc_control_args *);
