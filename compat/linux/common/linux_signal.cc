// Linux signals: actions and alternate stacks converted to
// and from the native forms, the old ARM signal frame with its trampoline,
// and sigreturn.
//
// A handler installed with the siginfo flag gets, besides the signal
// number in r0, a Linux signal information record in r1 and the frame in
// r2 (the record lies above the frame, so the handler's own stack use
// below sp cannot overwrite it); without the flag r1 and r2 are 0.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "compat/linux/common/linux_emul.h"
#include "compat/linux/common/linux_signal.h"

namespace {

struct flagpair {
	int n, l;
};
constexpr flagpair sigflags[] = {{0x01, 0x08000000}, {0x02, 0x10000000},
    {0x04, (int)0x80000000}, {0x08, 0x1}, {0x10, 0x40000000}, {0x20, 0x2}, {0x40, 0x4}};

// The 20-byte trampoline: lr = the sigreturn below, jump to the handler in
// r3, sigreturn (row 119), exit (row 1), back to the sigreturn.
constexpr uint32_t trampoline[5] = {0xE28FE000, 0xE1A0F003, 0xEF000077, 0xEF000001,
    0xEAFFFFFC};

} // namespace

char linux_sigcode[sizeof(trampoline)] __attribute__((aligned(4)));
char linux_esigcode[1];

int
linux_to_native_sigflags(uint32_t lf)
{
	int nf = 0;
	for (const auto &f : sigflags)
		if ((lf & (uint32_t)f.l) != 0)
			nf |= f.n;
	return nf;
}

uint32_t
native_to_linux_sigflags(int nf)
{
	uint32_t lf = 0;
	for (const auto &f : sigflags)
		if ((nf & f.n) != 0)
			lf |= (uint32_t)f.l;
	return lf;
}

int
native_to_linux_si_code(int code)
{
	switch (code) {
	case -3: return -4;
	case -4: return -3;
	case -5: return -6;
	default: return code;
	}
}

int
native_to_linux_si_status(int code, int status)
{
	if (code == 1)
		return (status >> 8) & 0xFF;
	if (code == 6)
		return 18;
	return native_to_linux_signo(status & 0x7F);
}

void
native_to_linux_siginfo(const struct _ksiginfo *ksi, struct linux_siginfo *lsi)
{
	memset(lsi, 0, sizeof(*lsi));
	const int lsig = native_to_linux_signo(ksi->_signo);
	lsi->w[0] = (uint32_t)lsig;
	// The table holds the negated numbers the call entry returns.
	lsi->w[1] = ksi->_errno > 0 && ksi->_errno < LINUX_NERRNO
	    ? (uint32_t)-native_to_linux_errno[ksi->_errno] : (uint32_t)ksi->_errno;
	lsi->w[2] = (uint32_t)native_to_linux_si_code(ksi->_code);
	switch (ksi->_code) {
	case 0:
		lsi->w[3] = (uint32_t)ksi->_reason._rt._pid;
		lsi->w[4] = ksi->_reason._rt._uid & 0xFFFF;
		if (lsig == 14 || lsig > 31)
			lsi->w[5] = (uint32_t)ksi->_reason._rt._value;
		return;
	case -1: case -2:
		lsi->w[3] = (uint32_t)ksi->_reason._rt._pid;
		lsi->w[4] = ksi->_reason._rt._uid & 0xFFFF;
		lsi->w[5] = (uint32_t)ksi->_reason._rt._value;
		return;
	case -3: case -4:
		lsi->w[5] = (uint32_t)ksi->_reason._rt._value;
		return;
	case 32767:
		return;
	default:
		break;
	}
	switch (ksi->_signo) {
	case SIGILL: case SIGTRAP: case SIGFPE: case SIGBUS: case SIGSEGV:
		lsi->w[3] = ksi->_reason._fault._addr;
		break;
	case SIGIO:
		lsi->w[3] = (uint32_t)ksi->_reason._poll._band;
		lsi->w[4] = (uint32_t)ksi->_reason._poll._fd;
		break;
	case SIGCHLD:
		lsi->w[3] = (uint32_t)ksi->_reason._child._pid;
		lsi->w[4] = ksi->_reason._child._uid & 0xFFFF;
		lsi->w[5] = (uint32_t)native_to_linux_si_status(ksi->_code,
		    ksi->_reason._child._status);
		lsi->w[6] = (uint32_t)ksi->_reason._child._utime;
		lsi->w[7] = (uint32_t)ksi->_reason._child._stime;
		break;
	default:
		break;
	}
}

// The trampoline's page in a new Linux process: mapped read-write, filled,
// then made read-execute.
int
linux_sigcode_map(struct proc *p, uint32_t *addrp)
{
	struct vm_map *map = &p->p_vmspace->vm_map;
	vaddr_t va = vm_map_min(map) + 0x1000000;
	int error = uvm_map(map, &va, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	        UVM_FLAG_ANONLAYER | UVM_FLAG_COW));
	if (error != 0)
		return error;
	if ((error = copyout(trampoline, (void *)va, sizeof(trampoline))) != 0)
		return error;
	error = uvm_map_protect(map, va, va + PAGE_SIZE, VM_PROT_READ | VM_PROT_EXECUTE, false);
	if (error != 0)
		return error;
	*addrp = (uint32_t)va;
	return 0;
}

namespace {

uint32_t
sigcode_of(struct lwp *l)
{
	const struct linux_emuldata *led = linux_emuldata_of(l);
	return led != nullptr ? led->sigcode_addr : 0;
}

struct linux_sigframe {
	uint32_t trapno, error_code, oldmask;
	uint32_t r[13];
	uint32_t sp, lr, pc, cpsr;
	uint32_t fault_address;
	uint32_t extramask;
};
static_assert(sizeof(struct linux_sigframe) == 88);
static_assert(offsetof(struct linux_sigframe, r) == 12);
static_assert(offsetof(struct linux_sigframe, sp) == 64);
static_assert(offsetof(struct linux_sigframe, cpsr) == 76);
static_assert(offsetof(struct linux_sigframe, extramask) == 84);

} // namespace

void
linux_sendsig(const struct ksiginfo *ksi, const void *maskp)
{
	struct lwp *const l = curlwp;
	struct proc *const p = l->l_proc;
	struct trapframe *const tf = lwp_trapframe(l);
	const int sig = ksi->ksi_signo;
	struct sigdelivery sd = {};

	KASSERT(mutex_owned(&p->p_lock));
	sigdelivery_get(l, sig, &sd);
	const stack_t *ss = sd.sd_sigstk;
	const bool onstack = ss != nullptr && (ss->ss_flags & (SS_DISABLE | SS_ONSTACK)) == 0 &&
	    (sd.sd_flags & SA_ONSTACK) != 0;
	const vaddr_t top = onstack ? (vaddr_t)ss->ss_sp + ss->ss_size : tf->tf_usr_sp;
	const bool info = (sd.sd_flags & SA_SIGINFO) != 0;
	const vaddr_t sip = top - sizeof(struct linux_siginfo);
	const vaddr_t fp = (info ? sip : top) - sizeof(struct linux_sigframe);

	struct linux_sigframe frame;
	memset(&frame, 0, sizeof(frame));
	memcpy(frame.r, &tf->tf_r0, sizeof(frame.r));
	frame.sp = tf->tf_usr_sp;
	frame.lr = tf->tf_usr_lr;
	frame.pc = tf->tf_pc;
	frame.cpsr = tf->tf_spsr;
	frame.fault_address = ksi->ksi_addr;
	native_to_linux_old_extra_sigset((const sigset_t *)maskp, &frame.oldmask, &frame.extramask);
	struct linux_siginfo lsi;
	if (info)
		native_to_linux_siginfo(&ksi->ksi_info, &lsi);
	sendsig_reset(l, sig);

	mutex_exit(&p->p_lock);
	int error = copyout(&frame, (void *)fp, sizeof(frame));
	if (error == 0 && info)
		error = copyout(&lsi, (void *)sip, sizeof(lsi));
	mutex_enter(&p->p_lock);
	if (error != 0) {
		sigexit(l, SIGILL);
		return;
	}
	tf->tf_r0 = (uint32_t)native_to_linux_signo(sig);
	// The information record has the Linux layout; the frame does not
	// have that of the Linux user context a siginfo handler expects in r2,
	// so r2 is 0 rather than a record the handler would misread.
	tf->tf_r1 = info ? (uint32_t)sip : 0;
	tf->tf_r2 = 0;
	tf->tf_r3 = (uint32_t)sd.sd_handler;
	tf->tf_usr_sp = (uint32_t)fp;
	tf->tf_pc = (uint32_t)sd.sd_tramp;
	tf->tf_spsr &= ~PSR_T_bit;
	if (onstack)
		l->l_sigstk.ss_flags |= SS_ONSTACK;
}

// A trap signal the LWP blocks would stay pending while the program meets
// its fault again on every return: as Linux does, the signal gets its
// default action and is unblocked before it is posted, so that it ends the
// process (an ignored one the native posting already takes so). A traced
// process leaves it to its debugger.
void
linux_trapsignal(struct lwp *l, struct ksiginfo *ksi)
{
	struct proc *const p = l->l_proc;
	const int sig = ksi->ksi_signo;
	mutex_enter(&p->p_lock);
	const bool traced = (p->p_slflag & PSL_TRACED) != 0;
	const bool blocked = sigismember(sigblockedset(l), sig);
	mutex_exit(&p->p_lock);
	if (!traced && blocked) {
		struct sigaction dfl;
		memset(&dfl, 0, sizeof(dfl));
		dfl.sa_handler = SIG_DFL;
		(void)sigaction1(l, sig, &dfl, nullptr, (const void *)(vaddr_t)sigcode_of(l),
		                 __SIGTRAMP_SIGINFO_VERSION);
		sigset_t one;
		sigemptyset(&one);
		sigaddset(&one, sig);
		mutex_enter(&p->p_lock);
		(void)sigprocmask1(l, SIG_UNBLOCK, &one, nullptr);
		mutex_exit(&p->p_lock);
	}
	trapsignal(l, ksi);
}

#define LINUX_ARGS(name, ...)                                                                 \
	struct linux_sys_##name##_args { __VA_ARGS__; };                                      \
	int linux_sys_##name(struct lwp *, const struct linux_sys_##name##_args *, register_t *)

LINUX_ARGS(sigreturn, uint32_t unused);
LINUX_ARGS(kill, int32_t pid; int32_t signum);
LINUX_ARGS(signal, int32_t signum; uint32_t handler);
LINUX_ARGS(sigaction, int32_t signum; uint32_t nsa; uint32_t osa);
LINUX_ARGS(rt_sigaction, int32_t signum; uint32_t nsa; uint32_t osa; uint32_t sigsetsize);
LINUX_ARGS(sigsetmask, uint32_t mask);
LINUX_ARGS(sigprocmask, int32_t how; uint32_t set; uint32_t oset);
LINUX_ARGS(rt_sigprocmask, int32_t how; uint32_t set; uint32_t oset; uint32_t sigsetsize);
LINUX_ARGS(sigpending, uint32_t set);
LINUX_ARGS(rt_sigpending, uint32_t set; uint32_t sigsetsize);
LINUX_ARGS(sigsuspend, uint32_t restart; uint32_t oldmask; uint32_t mask);
LINUX_ARGS(rt_sigsuspend, uint32_t unewset; uint32_t sigsetsize);
LINUX_ARGS(sigaltstack, uint32_t ss; uint32_t oss);
int	linux_sys_pause(struct lwp *, const void *, register_t *);
int	linux_sys_siggetmask(struct lwp *, const void *, register_t *);

int
linux_sys_sigreturn(struct lwp *l, const struct linux_sys_sigreturn_args *, register_t *)
{
	struct proc *const p = l->l_proc;
	struct trapframe *const tf = lwp_trapframe(l);
	struct linux_sigframe frame;
	if (copyin((const void *)(vaddr_t)tf->tf_usr_sp, &frame, sizeof(frame)) != 0)
		return EFAULT;
	// User mode with interrupts enabled; the Thumb bit is free.
	if ((frame.cpsr & 0xDF) != 0x10)
		return EINVAL;
	memcpy(&tf->tf_r0, frame.r, sizeof(frame.r));
	tf->tf_usr_sp = frame.sp;
	tf->tf_usr_lr = frame.lr;
	tf->tf_pc = frame.pc;
	tf->tf_spsr = frame.cpsr;
	sigset_t mask;
	linux_old_extra_to_native_sigset(&frame.oldmask, &frame.extramask, &mask);
	mutex_enter(&p->p_lock);
	l->l_sigstk.ss_flags &= ~SS_ONSTACK;
	(void)sigprocmask1(l, SIG_SETMASK, &mask, nullptr);
	mutex_exit(&p->p_lock);
	return EJUSTRETURN;
}

int
linux_sys_kill(struct lwp *l, const struct linux_sys_kill_args *uap, register_t *rv)
{
	if (uap->signum < 0 || uap->signum > 63)
		return EINVAL;
	const struct sys_kill_args a = {uap->pid, linux_to_native_signo(uap->signum)};
	return sys_kill(l, &a, rv);
}

namespace {

// The native sigaction for a Linux number, with the emulation's trampoline.
int
linux_sigaction_common(struct lwp *l, int lsig, const struct sigaction *nsa,
                       struct sigaction *osa)
{
	if (lsig < 0 || lsig > 63)
		return EINVAL;
	const int sig = linux_to_native_signo(lsig);
	if (lsig != 0 && sig == 0) {
		// No counterpart: reported as ignored, the new action dropped.
		if (osa != nullptr) {
			memset(osa, 0, sizeof(*osa));
			osa->sa_handler = 1;
		}
		return 0;
	}
	// The version only chooses the native sender's frame; this
	// emulation's sender ignores it.
	return sigaction1(l, sig, nsa, osa, (const void *)(vaddr_t)sigcode_of(l),
	                  __SIGTRAMP_SIGINFO_VERSION);
}

} // namespace

int
linux_sys_signal(struct lwp *l, const struct linux_sys_signal_args *uap, register_t *rv)
{
	rv[0] = -1;
	if (uap->signum < 0 || uap->signum > 63)
		return EINVAL;
	struct sigaction nsa, osa;
	memset(&nsa, 0, sizeof(nsa));
	memset(&osa, 0, sizeof(osa));
	nsa.sa_handler = uap->handler;
	nsa.sa_flags = SA_RESETHAND | SA_NODEFER;
	const int error = linux_sigaction_common(l, uap->signum, &nsa, &osa);
	if (error == 0)
		rv[0] = (register_t)osa.sa_handler;
	return error;
}

int
linux_sys_sigaction(struct lwp *l, const struct linux_sys_sigaction_args *uap, register_t *)
{
	struct linux_old_sigaction lsa;
	struct sigaction nsa, osa;
	int error;
	if (uap->nsa != 0) {
		if ((error = copyin((const void *)(vaddr_t)uap->nsa, &lsa, sizeof(lsa))) != 0)
			return error;
		memset(&nsa, 0, sizeof(nsa));
		nsa.sa_handler = lsa.handler;
		const linux_sigset_t ls = {{lsa.mask, 0}};
		linux_to_native_sigset(&ls, &nsa.sa_mask);
		nsa.sa_flags = linux_to_native_sigflags(lsa.flags);
	}
	memset(&osa, 0, sizeof(osa));
	if ((error = linux_sigaction_common(l, uap->signum, uap->nsa != 0 ? &nsa : nullptr,
	                                    uap->osa != 0 ? &osa : nullptr)) != 0)
		return error;
	if (uap->osa == 0)
		return 0;
	memset(&lsa, 0, sizeof(lsa));
	lsa.handler = osa.sa_handler;
	linux_sigset_t ls;
	native_to_linux_sigset(&osa.sa_mask, &ls);
	lsa.mask = ls.sig[0];
	lsa.flags = native_to_linux_sigflags(osa.sa_flags);
	return copyout(&lsa, (void *)(vaddr_t)uap->osa, sizeof(lsa));
}

int
linux_sys_rt_sigaction(struct lwp *l, const struct linux_sys_rt_sigaction_args *uap,
                       register_t *)
{
	if (uap->sigsetsize != sizeof(linux_sigset_t))
		return EINVAL;
	struct linux_sigaction lsa;
	struct sigaction nsa, osa;
	int error;
	if (uap->nsa != 0) {
		if ((error = copyin((const void *)(vaddr_t)uap->nsa, &lsa, sizeof(lsa))) != 0)
			return error;
		memset(&nsa, 0, sizeof(nsa));
		nsa.sa_handler = lsa.handler;
		linux_to_native_sigset(&lsa.mask, &nsa.sa_mask);
		nsa.sa_flags = linux_to_native_sigflags(lsa.flags);
	}
	memset(&osa, 0, sizeof(osa));
	if ((error = linux_sigaction_common(l, uap->signum, uap->nsa != 0 ? &nsa : nullptr,
	                                    uap->osa != 0 ? &osa : nullptr)) != 0)
		return error;
	if (uap->osa == 0)
		return 0;
	memset(&lsa, 0, sizeof(lsa));
	lsa.handler = osa.sa_handler;
	native_to_linux_sigset(&osa.sa_mask, &lsa.mask);
	lsa.flags = native_to_linux_sigflags(osa.sa_flags);
	return copyout(&lsa, (void *)(vaddr_t)uap->osa, sizeof(lsa));
}

namespace {

int
linux_mask_common(struct lwp *l, int how, const linux_sigset_t *set, linux_sigset_t *oset)
{
	// As the native call: without a set the mask is only read and "how"
	// is not looked at.
	int nhow = SIG_BLOCK;
	switch (how) {
	case 0: nhow = SIG_BLOCK; break;
	case 1: nhow = SIG_UNBLOCK; break;
	case 2: nhow = SIG_SETMASK; break;
	default:
		if (set != nullptr)
			return EINVAL;
		break;
	}
	sigset_t nset, onset;
	if (set != nullptr)
		linux_to_native_sigset(set, &nset);
	struct proc *const p = l->l_proc;
	mutex_enter(&p->p_lock);
	const int error = sigprocmask1(l, nhow, set != nullptr ? &nset : nullptr, &onset);
	mutex_exit(&p->p_lock);
	if (error == 0 && oset != nullptr)
		native_to_linux_sigset(&onset, oset);
	return error;
}

} // namespace

int
linux_sys_siggetmask(struct lwp *l, const void *, register_t *rv)
{
	linux_sigset_t o;
	const int error = linux_mask_common(l, 0, nullptr, &o);
	if (error == 0)
		rv[0] = (register_t)o.sig[0];
	return error;
}

int
linux_sys_sigsetmask(struct lwp *l, const struct linux_sys_sigsetmask_args *uap, register_t *rv)
{
	const linux_sigset_t set = {{uap->mask, 0}};
	linux_sigset_t o;
	const int error = linux_mask_common(l, 2, &set, &o);
	if (error == 0)
		rv[0] = (register_t)o.sig[0];
	return error;
}

int
linux_sys_sigprocmask(struct lwp *l, const struct linux_sys_sigprocmask_args *uap, register_t *)
{
	linux_sigset_t set = {{0, 0}}, o;
	int error;
	if (uap->set != 0 &&
	    (error = copyin((const void *)(vaddr_t)uap->set, &set.sig[0], 4)) != 0)
		return error;
	if (uap->set != 0) {
		// The old-style set leaves the upper word as it is.
		linux_sigset_t cur;
		if ((error = linux_mask_common(l, 0, nullptr, &cur)) != 0)
			return error;
		if (uap->how == 2)
			set.sig[1] = cur.sig[1];
	}
	if ((error = linux_mask_common(l, uap->how, uap->set != 0 ? &set : nullptr, &o)) != 0)
		return error;
	return uap->oset != 0 ? copyout(&o.sig[0], (void *)(vaddr_t)uap->oset, 4) : 0;
}

int
linux_sys_rt_sigprocmask(struct lwp *l, const struct linux_sys_rt_sigprocmask_args *uap,
                         register_t *)
{
	if (uap->sigsetsize != sizeof(linux_sigset_t))
		return EINVAL;
	linux_sigset_t set, o;
	int error;
	if (uap->set != 0 &&
	    (error = copyin((const void *)(vaddr_t)uap->set, &set, sizeof(set))) != 0)
		return error;
	if ((error = linux_mask_common(l, uap->how, uap->set != 0 ? &set : nullptr, &o)) != 0)
		return error;
	return uap->oset != 0 ? copyout(&o, (void *)(vaddr_t)uap->oset, sizeof(o)) : 0;
}

int
linux_sys_sigpending(struct lwp *l, const struct linux_sys_sigpending_args *uap, register_t *)
{
	sigset_t ns;
	sigpending1(l, &ns);
	linux_sigset_t ls;
	native_to_linux_sigset(&ns, &ls);
	return copyout(&ls.sig[0], (void *)(vaddr_t)uap->set, 4);
}

int
linux_sys_rt_sigpending(struct lwp *l, const struct linux_sys_rt_sigpending_args *uap,
                        register_t *)
{
	if (uap->sigsetsize != sizeof(linux_sigset_t))
		return EINVAL;
	sigset_t ns;
	sigpending1(l, &ns);
	linux_sigset_t ls;
	native_to_linux_sigset(&ns, &ls);
	return copyout(&ls, (void *)(vaddr_t)uap->set, sizeof(ls));
}

int
linux_sys_pause(struct lwp *l, const void *, register_t *)
{
	return sigsuspend1(l, nullptr);
}

int
linux_sys_sigsuspend(struct lwp *l, const struct linux_sys_sigsuspend_args *uap, register_t *)
{
	const linux_sigset_t ls = {{uap->mask, 0}};
	sigset_t ns;
	linux_to_native_sigset(&ls, &ns);
	return sigsuspend1(l, &ns);
}

int
linux_sys_rt_sigsuspend(struct lwp *l, const struct linux_sys_rt_sigsuspend_args *uap,
                        register_t *)
{
	if (uap->sigsetsize != sizeof(linux_sigset_t))
		return EINVAL;
	linux_sigset_t ls;
	const int error = copyin((const void *)(vaddr_t)uap->unewset, &ls, sizeof(ls));
	if (error != 0)
		return error;
	sigset_t ns;
	linux_to_native_sigset(&ls, &ns);
	return sigsuspend1(l, &ns);
}

int
linux_sys_sigaltstack(struct lwp *l, const struct linux_sys_sigaltstack_args *uap, register_t *)
{
	struct proc *const p = l->l_proc;
	int error;
	if (uap->oss != 0) {
		struct linux_sigaltstack lo;
		memset(&lo, 0, sizeof(lo));
		mutex_enter(&p->p_lock);
		lo.ss_sp = l->l_sigstk.ss_sp;
		lo.ss_size = l->l_sigstk.ss_size;
		lo.ss_flags = (l->l_sigstk.ss_flags & SS_ONSTACK) != 0 ? 1
		    : (l->l_sigstk.ss_flags & SS_DISABLE) != 0 ? 2 : 0;
		mutex_exit(&p->p_lock);
		if ((error = copyout(&lo, (void *)(vaddr_t)uap->oss, sizeof(lo))) != 0)
			return error;
	}
	if (uap->ss == 0)
		return 0;
	struct linux_sigaltstack ln;
	if ((error = copyin((const void *)(vaddr_t)uap->ss, &ln, sizeof(ln))) != 0)
		return error;
	const int flags = (ln.ss_flags & 1) != 0 ? SS_ONSTACK : (ln.ss_flags & 2) != 0 ? SS_DISABLE : 0;
	mutex_enter(&p->p_lock);
	if ((flags & SS_DISABLE) != 0 && (l->l_sigstk.ss_flags & SS_ONSTACK) != 0)
		error = EINVAL;
	else if ((flags & SS_DISABLE) == 0 && ln.ss_size < 2048)
		error = ENOMEM;
	else {
		l->l_sigstk.ss_sp = ln.ss_sp;
		l->l_sigstk.ss_size = ln.ss_size;
		l->l_sigstk.ss_flags = flags;
	}
	mutex_exit(&p->p_lock);
	return error;
}

struct linux_sys_tkill_args { int32_t tid; int32_t sig; };
struct linux_sys_tgkill_args { int32_t tgid; int32_t tid; int32_t sig; };
int	linux_sys_tkill(struct lwp *, const struct linux_sys_tkill_args *, register_t *);
int	linux_sys_tgkill(struct lwp *, const struct linux_sys_tgkill_args *, register_t *);

namespace {

// A signal to one thread: group -1 finds the process by the thread id
// (a Linux thread id is unique in the system).
int
linux_do_tkill(struct lwp *l, pid_t tgid, lwpid_t tid, int lsig)
{
	if (lsig < 0 || lsig > 63)
		return EINVAL;
	const int sig = linux_to_native_signo(lsig);
	ksiginfo_t ksi;
	KSI_INIT(&ksi);
	ksi.ksi_signo = sig;
	ksi.ksi_code = SI_LWP;
	ksi.ksi_pid = l->l_proc->p_pid;
	ksi.ksi_uid = kauth_cred_geteuid(l->l_cred);
	ksi.ksi_lid = tid;

	mutex_enter(proc_lock);
	struct proc *p = proc_find(tgid == -1 ? (pid_t)tid : tgid);
	if (p == nullptr) {
		// A thread of a process whose id is not its own.
		if (tgid == -1) {
			struct lwp *t;
			LIST_FOREACH(t, &alllwp, l_list)
				if (t->l_lid == tid && t->l_proc->p_emul == l->l_proc->p_emul) {
					p = t->l_proc;
					break;
				}
		}
		if (p == nullptr) {
			mutex_exit(proc_lock);
			return ESRCH;
		}
	}
	mutex_enter(&p->p_lock);
	int error = kauth_authorize_process(l->l_cred, KAUTH_PROCESS_SIGNAL, p,
	    KAUTH_ARG(sig), nullptr, nullptr);
	if (error == 0 && lwp_find(p, tid) == nullptr)
		error = ESRCH;
	if (error == 0 && sig != 0)
		kpsignal2(p, &ksi);
	mutex_exit(&p->p_lock);
	mutex_exit(proc_lock);
	return error;
}

} // namespace

int
linux_sys_tkill(struct lwp *l, const struct linux_sys_tkill_args *uap, register_t *)
{
	if (uap->tid < 1)
		return EINVAL;
	return linux_do_tkill(l, -1, uap->tid, uap->sig);
}

int
linux_sys_tgkill(struct lwp *l, const struct linux_sys_tgkill_args *uap, register_t *)
{
	if (uap->tid <= 0 || uap->tgid < -1)
		return EINVAL;
	return linux_do_tkill(l, uap->tgid, uap->tid, uap->sig);
}

struct linux_sys_rt_sigtimedwait_args { uint32_t set; uint32_t info; uint32_t timeout; };
struct linux_sys_rt_queueinfo_args { int32_t pid; int32_t sig; uint32_t uinfo; };
int	linux_sys_rt_sigtimedwait(struct lwp *, const struct linux_sys_rt_sigtimedwait_args *,
	    register_t *);
int	linux_sys_rt_queueinfo(struct lwp *, const struct linux_sys_rt_queueinfo_args *,
	    register_t *);

namespace {

int
fetch_linux_sigset(const void *uaddr, void *kaddr, size_t)
{
	linux_sigset_t ls;
	const int error = copyin(uaddr, &ls, sizeof(ls));
	if (error == 0)
		linux_to_native_sigset(&ls, (sigset_t *)kaddr);
	return error;
}

int
store_linux_siginfo(const void *kaddr, void *uaddr, size_t)
{
	struct linux_siginfo li;
	native_to_linux_siginfo((const struct _ksiginfo *)kaddr, &li);
	return copyout(&li, uaddr, sizeof(li));
}

int
fetch_linux_timespec(const void *uaddr, void *kaddr, size_t)
{
	int32_t lts[2];
	const int error = copyin(uaddr, lts, sizeof(lts));
	if (error == 0) {
		struct timespec *ts = (struct timespec *)kaddr;
		ts->tv_sec = lts[0];
		ts->tv_nsec = lts[1];
	}
	return error;
}

// The time left is never written back.
int
store_nothing(const void *, void *, size_t)
{
	return 0;
}

} // namespace

int
linux_sys_rt_sigtimedwait(struct lwp *l, const struct linux_sys_rt_sigtimedwait_args *uap,
                          register_t *rv)
{
	const struct sys_____sigtimedwait50_args a = {uap->set, uap->info, uap->timeout};
	const int error = sigtimedwait1(l, &a, rv, fetch_linux_sigset, store_linux_siginfo,
	    fetch_linux_timespec, store_nothing);
	if (error == 0)
		rv[0] = native_to_linux_signo((int)rv[0]);
	return error;
}

int
linux_sys_rt_queueinfo(struct lwp *l, const struct linux_sys_rt_queueinfo_args *uap,
                       register_t *rv)
{
	struct linux_siginfo li;
	const int error = copyin((const void *)(vaddr_t)uap->uinfo, &li, sizeof(li));
	if (error != 0)
		return error;
	// Only a code of user space (negative) may be queued by a program.
	if ((int32_t)li.w[2] >= 0)
		return EPERM;
	const struct linux_sys_kill_args a = {uap->pid, uap->sig};
	return linux_sys_kill(l, &a, rv);
}
