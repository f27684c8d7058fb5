// The program's own process over the trap environment without the VM
// system.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_prog.h"

struct proc *
tsup_prog_own_process(void)
{
	// Static, because the lwp goes on pointing at the copy after this returns.
	static struct proc uproc;
	static uint64_t uspace[4];
	struct lwp *l = curlwp;
	memcpy(&uproc, l->l_proc, sizeof(uproc));
	// Gives the process an address space pointer that differs from the original's; nothing is set
	// up behind it.
	uproc.p_vmspace = (struct vmspace *)uspace;
	l->l_proc = &uproc;
	struct proc *p = l->l_proc;
	if (l->l_cred == nullptr)
		l->l_cred = kauth_cred_alloc();
	resource_init();
	if (p->p_limit == nullptr)
		p->p_limit = &limit0;
	p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = 64;
	p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur = RLIM_INFINITY;
	p->p_fd = fd_init(&filedesc0);
	// The lwp holds its own pointer to the descriptor table, so it must be moved along with the
	// process's.
	l->l_fd = p->p_fd;
	return p;
}
