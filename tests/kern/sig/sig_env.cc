/*
 * Records each caught signal in the global sent instead of building a user frame. sig_boot must
 * come first, since it fills in the shared emulation and clears the record; sig_spawn then makes
 * processes that use that emulation, and sig_become moves the running LWP into one.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/sig/sig_env.h"

struct sent_signal sent;

static void
test_sendsig(const struct ksiginfo *ksi, const void *mask)
{
	sent.count++;
	sent.signo = ksi->ksi_signo;
	sent.code = ksi->ksi_code;
	sent.pid = ksi->ksi_pid;
	memcpy(&sent.mask, mask, sizeof(sent.mask));
	sendsig_reset(curlwp, ksi->ksi_signo);
}

static struct emul emul_test;

void
sig_boot(void)
{
	proc_boot(true);
	signal_init();
	emul_test.e_name = "test";
	emul_test.e_sendsig = test_sendsig;
	emul_test.e_ucsize = 256;
	proc0.p_emul = &emul_test;
	memset(&sent, 0, sizeof(sent));
}

struct proc *
sig_spawn(struct proc *parent, uid_t uid)
{
	struct proc *p = proc_spawn(parent, uid, 100);

	cv_init(&p->p_waitcv, "wait");
	p->p_sigacts = sigactsinit(&proc0, 0);
	p->p_sigctx.ps_sigignore = proc0.p_sigctx.ps_sigignore;
	sigpend_init(&p->p_sigpend);
	LIST_INIT(&p->p_sigwaiters);
	p->p_emul = &emul_test;
	p->p_exitsig = SIGCHLD;
	return p;
}

void
sig_become(struct proc *p)
{
	struct lwp *l = curlwp;
	struct proc *old = l->l_proc;

	// The LWP leaves the old process's list and counts under that process's lock and joins the new
	// one's under its own, so the two locks are not held together here.
	mutex_enter(&old->p_lock);
	LIST_REMOVE(l, l_sibling);
	old->p_nlwps--;
	old->p_nrlwps--;
	mutex_exit(&old->p_lock);
	proc_become(p);
	mutex_enter(&p->p_lock);
	LIST_INSERT_HEAD(&p->p_lwps, l, l_sibling);
	p->p_nlwps++;
	p->p_nrlwps++;
	p->p_nlwpid = l->l_lid;
	mutex_exit(&p->p_lock);
}

void
sig_emul_set(void (*startlwp)(void *), struct sysent *table)
{
	emul_test.e_startlwp = startlwp;
	emul_test.e_sysent = table;
}
