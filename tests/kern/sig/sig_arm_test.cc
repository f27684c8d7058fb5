// Signals from an ARM program through the real exception path: the
// program runs on lwp0 over a VM address space, calls the signal system
// calls through the dispatcher, and its handler runs on the machine's
// signal frame. Its exit and output are caught by a test copy of the
// native emulation (exit and write replaced).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscall.h"
#include "sys/syscallvar.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/trap_env.h"

namespace {

char out[4096];
size_t outlen;
int status = -99;
void *exit_jmp[5];
struct emul emul_test;
struct sysent test_sysent[SYS_NSYSENT];

int
t_exit(struct lwp *, const void *v, register_t *)
{
	status = (int)((const uint32_t *)v)[0];
	__builtin_longjmp(exit_jmp, 1);
}

int
t_write(struct lwp *, const void *v, register_t *rv)
{
	const uint32_t *w = (const uint32_t *)v;
	size_t n = w[2];
	if (n > sizeof(out) - 1 - outlen)
		n = sizeof(out) - 1 - outlen;
	if (copyin((const void *)(vaddr_t)w[1], out + outlen, n) != 0)
		return 14;
	outlen += n;
	*rv = (register_t)n;
	return 0;
}

bool
has(const char *s)
{
	out[outlen] = '\0';
	return strstr(out, s) != nullptr;
}

} // namespace

#define KT_EXPECT_OUT(s)                                                                          \
	do {                                                                                      \
		if (!has(s)) {                                                                    \
			hw_test_note(out);                                                        \
			KT_EXPECT(has(s));                                                        \
		}                                                                                 \
	} while (0)

KTEST(sig_arm, a_handler_runs_on_the_frame_and_sigtimedwait_takes_a_blocked_signal)
{
	trap_env_setup();
	kauth_init();
	secmodel_init();
	procinit();
	proc0_init();
	signal_init();
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	l->l_refcnt = 1; // as lwp_create leaves every LWP of a user process
	kauth_cred_t cred = kauth_cred_alloc();
	p->p_cred = cred;
	kauth_cred_hold(cred);
	l->l_cred = cred;
	memcpy(test_sysent, emul_zorvex.e_sysent, sizeof(test_sysent));
	test_sysent[SYS_exit].sy_call = t_exit;
	test_sysent[SYS_write].sy_call = t_write;
	emul_test = emul_zorvex;
	emul_test.e_sysent = test_sysent;
	p->p_emul = &emul_test;

	struct trapframe *tf = lwp_getpcb(l)->pcb_tf;
	KT_ASSERT(trap_env_load("sig", tf));
	if (__builtin_setjmp(exit_jmp) == 0)
		user_return(l, tf);

	KT_EXPECT_EQ(status, 0);
	KT_EXPECT_OUT("sigaction 00000000");
	KT_EXPECT_OUT("lwp_kill 00000000");
	// The handler saw SIGUSR1 sent to an LWP (code -5), with its own
	// signal and the action's mask blocked.
	KT_EXPECT_OUT("handler 0000001e fffffffb");
	KT_EXPECT_OUT("handler_mask 60000000");
	// setcontext restored the mask from before.
	KT_EXPECT_OUT("mask_after 00000000");
	KT_EXPECT_OUT("pending 40000000");
	KT_EXPECT_OUT("timedwait 0000001f fffffffb");
	KT_EXPECT_OUT("pending_after 00000000");
}
