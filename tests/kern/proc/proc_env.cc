#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/resource.h"
#include "sys/atomic.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "tests/runner/kvm.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"

static uint8_t *upage[UPAGES];

static void
user_setup(void)
{
	enum : uint32_t { L2_SMALL = 0x2, L2_AP_RW = 0xff0, L1_COARSE = 0x11 };

	uint32_t *l2 = (uint32_t *)ktest_kvm_alloc(PAGE_SIZE);
	const uint32_t l1d = ((vaddr_t)l2 - KERNEL_BASE + hw_ram_base()) | L1_COARSE;
	const uint32_t ttb = hw_cp15_read(2, 0, 0, 0) & 0xffffc000u;
	hw_phys_write(ttb, &l1d, 4);
	for (int i = 0; i < UPAGES; i++) {
		upage[i] = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE);
		const vaddr_t uva = UBASE + (vaddr_t)i * PAGE_SIZE;
		l2[(uva >> 12) & 0xff] =
		    ((vaddr_t)upage[i] - KERNEL_BASE + hw_ram_base()) | L2_AP_RW | L2_SMALL;
	}
	hw_cp15_write(8, 0, 7, 0, 0);
}

void *
ukva(vaddr_t uaddr)
{
	const vaddr_t off = uaddr - UBASE;
	return upage[off / PAGE_SIZE] + off % PAGE_SIZE;
}

void
proc_boot(bool models)
{
	// User pages come before the kernel-memory arenas take the rest of RAM.
	ktest_kvm_init();
	user_setup();
	thread_boot();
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
proc_spawn(struct proc *parent, uid_t uid, gid_t gid)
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
	lim_addref(parent->p_limit);
	p->p_limit = parent->p_limit;
	p->p_nice = parent->p_nice;
	memcpy(p->p_comm, "child", 6);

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
proc_become(struct proc *p)
{
	struct lwp *l = curlwp;

	kauth_cred_hold(p->p_cred);
	kauth_cred_t old = l->l_cred;
	l->l_cred = p->p_cred;
	l->l_proc = p;
	if (old != nullptr)
		kauth_cred_free(old);
}
