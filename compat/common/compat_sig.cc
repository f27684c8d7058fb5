// The signal calls of releases 1.3 and 4.3 round the native signal cores.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/kauth.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "compat/common/compat_sig.h"

// Lets programs using the old one-word signal mask and 32-bit records run on the current signal
// cores. The converters at the top translate masks, actions and stacks in both directions; two
// helpers build on them, one for the calls that exchange action records and one for those that
// change the mask. A handler copies its old record in, passes native forms to the core, and copies
// an answer out only after the core has succeeded. Signals above 32 have no place in the old mask:
// they are dropped on the way out and clear on the way in.
void
native_sigset_to_sigset13(const sigset_t *s, sigset13_t *o)
{
	*o = s->__bits[0];
}

void
native_sigset13_to_sigset(const sigset13_t *o, sigset_t *s)
{
	// The old word covers only the first word of the native set, so the others must be cleared or
	// they would hold stack garbage.
	memset(s, 0, sizeof(*s));
	s->__bits[0] = *o;
}

// The result has three words and no padding, so these assignments write all 12 bytes that are
// later copied out.
void
native_sigaction_to_sigaction13(const struct sigaction *sa, struct sigaction13 *o)
{
	o->osa_handler = sa->sa_handler;
	native_sigset_to_sigset13(&sa->sa_mask, &o->osa_mask);
	o->osa_flags = sa->sa_flags;
}

void
native_sigaction13_to_sigaction(const struct sigaction13 *o, struct sigaction *sa)
{
	// Clears the native members that the old record cannot express before the three known ones are
	// set.
	memset(sa, 0, sizeof(*sa));
	sa->sa_handler = o->osa_handler;
	native_sigset13_to_sigset(&o->osa_mask, &sa->sa_mask);
	sa->sa_flags = o->osa_flags;
}

// The old interrupt bit (2) is the inverse of the native restart bit (2).
void
native_sigaction_to_sigvec43(const struct sigaction *sa, struct sigvec43 *o)
{
	o->sv_handler = sa->sa_handler;
	native_sigset_to_sigset13(&sa->sa_mask, &o->sv_mask);
	// Flipping the one bit serves both directions, and the other flags pass unchanged. Native
	// flags of 0 (no restart) become 2 (interrupt), and native 2 becomes 0.
	o->sv_flags = sa->sa_flags ^ SA_RESTART;
}

void
native_sigvec43_to_sigaction(const struct sigvec43 *o, struct sigaction *sa)
{
	memset(sa, 0, sizeof(*sa));
	sa->sa_handler = o->sv_handler;
	native_sigset13_to_sigset(&o->sv_mask, &sa->sa_mask);
	// The same flip in reverse: an old vector with flags 0 asks for restarted calls and so gets
	// SA_RESTART set.
	sa->sa_flags = o->sv_flags ^ SA_RESTART;
}

void
native_sigstack43_to_sigaltstack(const struct sigstack43 *o, stack_t *ss)
{
	ss->ss_sp = o->ss_sp;
	// The old record has no size, so a fixed 40960 bytes is assumed. The address goes through
	// unchanged.
	ss->ss_size = 10 * 4096;
	// Whatever nonzero value the caller stored counts as on the stack; the way back yields just 0
	// or 1.
	ss->ss_flags = o->ss_onstack != 0 ? SS_ONSTACK : 0;
}

// The size and the other flags are lost here, as the old record has room for the address and the
// on-stack state only.
void
native_sigaltstack_to_sigstack43(const stack_t *ss, struct sigstack43 *o)
{
	o->ss_sp = ss->ss_sp;
	o->ss_onstack = (ss->ss_flags & SS_ONSTACK) != 0 ? 1 : 0;
}

namespace {

// An old action record in and out round sigaction1, converted both ways.
template <typename Old>
int
action_old(struct lwp *l, int signum, uint32_t unsa, uint32_t uosa,
    void (*to_native)(const Old *, struct sigaction *),
    void (*to_old)(const struct sigaction *, Old *))
{
	// nsa is filled only when the caller gave a new action; otherwise a null pointer is passed
	// below and nsa is not read.
	struct sigaction nsa, osa;
	memset(&osa, 0, sizeof(osa));
	if (unsa != 0) {
		Old o;
		int error = copyin(syscallarg_uptr(unsa), &o, sizeof(o));
		if (error != 0)
			return error;
		to_native(&o, &nsa);
	}
	// A zero user address becomes a null pointer, so a program may set, query or do both in one
	// call.
	int error = sigaction1(l, signum, unsa != 0 ? &nsa : nullptr, uosa != 0 ? &osa : nullptr,
	    nullptr, 0);
	// On failure the caller's old-action buffer is left untouched.
	if (error != 0 || uosa == 0)
		return error;
	Old o;
	to_old(&osa, &o);
	// By now the new action is in force, so an error from this copy does not mean that the action
	// was refused.
	return copyout(&o, syscallarg_uptr(uosa), sizeof(o));
}

// The mask call shared by the old forms: the old mask in the result.
int
mask_old(struct lwp *l, int how, sigset13_t mask, register_t *retval)
{
	sigset_t nss, oss;
	native_sigset13_to_sigset(&mask, &nss);
	struct proc *p = l->l_proc;
	// The process lock is held across the mask change and the reading of the old mask, so the two
	// belong together.
	mutex_enter(&p->p_lock);
	int error = sigprocmask1(l, how, &nss, &oss);
	mutex_exit(&p->p_lock);
	if (error != 0)
		return error;
	sigset13_t o;
	native_sigset_to_sigset13(&oss, &o);
	*retval = o;
	// The result register is written on this path only; a failed call leaves it as it was.
	return 0;
}

} // namespace

int
compat_13_sys_sigaction(struct lwp *l, const struct compat_13_sys_sigaction_args *uap,
    register_t *)
{
	return action_old<struct sigaction13>(l, uap->signum, uap->nsa, uap->osa,
	    native_sigaction13_to_sigaction, native_sigaction_to_sigaction13);
}

int
compat_43_sys_sigvec(struct lwp *l, const struct compat_43_sys_sigvec_args *uap, register_t *)
{
	return action_old<struct sigvec43>(l, uap->signum, uap->nsv, uap->osv,
	    native_sigvec43_to_sigaction, native_sigaction_to_sigvec43);
}

int
compat_13_sys_sigprocmask(struct lwp *l, const struct compat_13_sys_sigprocmask_args *uap,
    register_t *retval)
{
	return mask_old(l, uap->how, uap->mask, retval);
}

int
compat_43_sys_sigblock(struct lwp *l, const struct compat_43_sys_sigblock_args *uap,
    register_t *retval)
{
	// Adds to the blocked set: with signal 1 blocked (word 1), a mask of 2 blocks signal 2 as well
	// and returns 1.
	return mask_old(l, SIG_BLOCK, uap->mask, retval);
}

int
compat_43_sys_sigsetmask(struct lwp *l, const struct compat_43_sys_sigsetmask_args *uap,
    register_t *retval)
{
	// Replaces the whole set, so signals above 32 become unblocked, because the widened mask has
	// their bits clear.
	return mask_old(l, SIG_SETMASK, uap->mask, retval);
}

int
compat_13_sys_sigpending(struct lwp *l, const void *, register_t *retval)
{
	// A pending signal above 32 cannot be reported, as only the first word of the set is returned.
	sigset_t ss;
	sigpending1(l, &ss);
	sigset13_t o;
	native_sigset_to_sigset13(&ss, &o);
	*retval = o;
	return 0;
}

int
compat_13_sys_sigsuspend(struct lwp *l, const struct compat_13_sys_sigsuspend_args *uap,
    register_t *)
{
	sigset_t ss;
	const sigset13_t mask = uap->mask;
	native_sigset13_to_sigset(&mask, &ss);
	return sigsuspend1(l, &ss);
}

int
compat_13_sys_sigaltstack(struct lwp *l, const struct compat_13_sys_sigaltstack_args *uap,
    register_t *)
{
	stack_t nss, oss;
	memset(&oss, 0, sizeof(oss));
	if (uap->nss != 0) {
		struct sigaltstack13 o;
		int error = copyin(syscallarg_uptr(uap->nss), &o, sizeof(o));
		if (error != 0)
			return error;
		// The initializer is positional: address, size, flags. It depends on stack_t keeping its
		// members in that order.
		nss = {o.ss_sp, o.ss_size, o.ss_flags};
	}
	int error = sigaltstack1(l, uap->nss != 0 ? &nss : nullptr,
	    uap->oss != 0 ? &oss : nullptr);
	if (error != 0 || uap->oss == 0)
		return error;
	// Three words without padding, so no stray stack bytes reach the user.
	const struct sigaltstack13 o = {oss.ss_sp, oss.ss_size, oss.ss_flags};
	return copyout(&o, syscallarg_uptr(uap->oss), sizeof(o));
}

int
compat_43_sys_sigstack(struct lwp *l, const struct compat_43_sys_sigstack_args *uap,
    register_t *)
{
	stack_t nss, oss;
	memset(&oss, 0, sizeof(oss));
	if (uap->nss != 0) {
		struct sigstack43 o;
		int error = copyin(syscallarg_uptr(uap->nss), &o, sizeof(o));
		if (error != 0)
			return error;
		// This supplies the assumed size, so the core receives a complete stack description.
		native_sigstack43_to_sigaltstack(&o, &nss);
	}
	int error = sigaltstack1(l, uap->nss != 0 ? &nss : nullptr,
	    uap->oss != 0 ? &oss : nullptr);
	if (error != 0 || uap->oss == 0)
		return error;
	struct sigstack43 o;
	native_sigaltstack_to_sigstack43(&oss, &o);
	return copyout(&o, syscallarg_uptr(uap->oss), sizeof(o));
}

int
compat_43_sys_killpg(struct lwp *l, const struct compat_43_sys_killpg_args *uap, register_t *)
{
	const int signum = uap->signum;
	// Signal 0 passes this test and NSIG itself does not. The check comes before the lock is
	// taken, so this return has nothing to undo.
	if (signum < 0 || signum >= NSIG)
		return EINVAL;
	ksiginfo_t ksi;
	// Must precede the assignments below, which fill in only the signal, its code and the sender's
	// identity.
	KSI_INIT(&ksi);
	ksi.ksi_signo = signum;
	ksi.ksi_code = SI_USER;
	ksi.ksi_pid = l->l_proc->p_pid;
	ksi.ksi_uid = kauth_cred_geteuid(l->l_cred);
	mutex_enter(proc_lock);
	// Only the low 16 bits of the group count: 65537 selects group 1, and -1 selects 65535. The
	// call runs with proc_lock held.
	const int error = killpg1(l, &ksi, uap->pgid & 0xffff, 0);
	mutex_exit(proc_lock);
	return error;
}

// A record names a call number, its handler and the handler's argument type together; the three
// must agree when a call is added.
SYSCALL_RECORD(SYS_compat_13_sigaction, compat_13_sys_sigaction,
    const struct compat_13_sys_sigaction_args *);
SYSCALL_RECORD(SYS_compat_13_sigprocmask, compat_13_sys_sigprocmask,
    const struct compat_13_sys_sigprocmask_args *);
SYSCALL_RECORD(SYS_compat_13_sigpending, compat_13_sys_sigpending, const void *);
SYSCALL_RECORD(SYS_compat_13_sigaltstack, compat_13_sys_sigaltstack,
    const struct compat_13_sys_sigaltstack_args *);
SYSCALL_RECORD(SYS_compat_13_sigsuspend, compat_13_sys_sigsuspend,
    const struct compat_13_sys_sigsuspend_args *);
SYSCALL_RECORD(SYS_compat_43_sigvec, compat_43_sys_sigvec,
    const struct compat_43_sys_sigvec_args *);
SYSCALL_RECORD(SYS_compat_43_sigblock, compat_43_sys_sigblock,
    const struct compat_43_sys_sigblock_args *);
SYSCALL_RECORD(SYS_compat_43_sigsetmask, compat_43_sys_sigsetmask,
    const struct compat_43_sys_sigsetmask_args *);
SYSCALL_RECORD(SYS_compat_43_sigstack, compat_43_sys_sigstack,
    const struct compat_43_sys_sigstack_args *);
SYSCALL_RECORD(SYS_compat_43_killpg, compat_43_sys_killpg,
    const struct compat_43_sys_killpg_args *);
