/*
 * Brings up the process layer and then builds processes by hand, without running fork. A spawned
 * process gets fresh credentials, shares its parent's limits and joins its group, but it has no
 * thread; the caller's own lwp is moved onto it instead. Start-up must come first, since spawning
 * links into the process table and counts against the uid.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/resource.h"
#include "sys/atomic.h"
#include "sys/filedesc.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "tests/support/tsup_proc.h"

void
tsup_proc_start(bool models)
{
	kauth_init();
	secmodel_init();
	sysctl_init();
	procinit();
	resource_init();
	uid_init();
	proc0_init();
	(void)chgproccnt(0, 1);
	if (models)
		secmodel_qor44_start();
}

struct proc *
tsup_proc_spawn(struct proc *parent, uid_t uid, gid_t gid, const char *comm)
{
	atomic_inc_uint(&nprocs);
	(void)chgproccnt(uid, 1);
	struct proc *p = proc_alloc();

	mutex_init(&p->p_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&p->p_stmutex, MUTEX_SPIN, IPL_HIGH);
	mutex_init(&p->p_auxlock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&p->p_lwpcv, "lwpwait");
	LIST_INIT(&p->p_lwps);
	LIST_INIT(&p->p_children);
	kauth_cred_t cred = kauth_cred_alloc();
	kauth_cred_setuid(cred, uid);
	kauth_cred_seteuid(cred, uid);
	kauth_cred_setsvuid(cred, uid);
	kauth_cred_setgid(cred, gid);
	kauth_cred_setegid(cred, gid);
	kauth_cred_setsvgid(cred, gid);
	p->p_cred = cred;
	// The limits are shared, not copied, so the reference is taken before the pointer is stored.
	lim_addref(parent->p_limit);
	p->p_limit = parent->p_limit;
	p->p_nice = parent->p_nice;
	strlcpy(p->p_comm, comm, sizeof(p->p_comm));

	mutex_enter(proc_lock);
	p->p_pptr = parent;
	p->p_ppid = parent->p_pid;
	LIST_INSERT_HEAD(&parent->p_children, p, p_sibling);
	p->p_pgrp = parent->p_pgrp;
	LIST_INSERT_AFTER(parent, p, p_pglist);
	LIST_INSERT_HEAD(&allproc, p, p_list);
	p->p_stat = SACTIVE;
	mutex_exit(proc_lock);
	return p;
}

void
tsup_proc_become(struct proc *p)
{
	struct lwp *l = curlwp;

	// Held before the old credentials are freed, as both may be the same object.
	kauth_cred_hold(p->p_cred);
	kauth_cred_t old = l->l_cred;
	l->l_cred = p->p_cred;
	l->l_proc = p;
	// A spawned process has no table of its own, so the lwp keeps the one it had.
	if (p->p_fd != nullptr)
		l->l_fd = p->p_fd;
	if (old != nullptr)
		kauth_cred_free(old);
}
