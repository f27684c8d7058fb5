// What the kernel's core asks of its neighbours, for a test that links the
// core without them: no user memory (EFAULT), no clock (time 0), and no
// per-CPU parts of the pools, select and the name cache to set up; no
// event notes, no symbol table, no idle-time page
// zeroing, no profiling.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/pool.h"
#include "sys/select.h"
#include "sys/namei.h"
#include "sys/event.h"
#include "sys/ksyms.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/cpu.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/filedesc.h"
#include "sys/uio.h"
#include "sys/exec.h"
#include "sys/hook.h"
#include "sys/resource.h"
#include "sys/timevar.h"
#include "sys/ras.h"
#include "sys/acct.h"
#include "sys/pax.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "sys/kthread.h"
#include "sys/workqueue.h"
#include "sys/cprng.h"
#include "sys/device.h"
#include "sys/domain.h"
#include "sys/module.h"
#include "sys/userconf.h"
#include "kern/init_main.h"
#include "kern/kern_subr.h"
#include "kern/vfs_getcwd.h"
#include "dev/clock_subr.h"
#include "uvm/uvm_pager.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"

__attribute__((weak)) volatile time_t time_second;

__attribute__((weak)) int
copyin(const void *, void *, size_t)
{
	return EFAULT;
}

__attribute__((weak)) int
copyout(const void *, void *, size_t)
{
	return EFAULT;
}

__attribute__((weak)) void
pool_cache_cpu_init(struct cpu_info *)
{
}

__attribute__((weak)) void
selsysinit(struct cpu_info *)
{
}

__attribute__((weak)) void
cache_cpu_init(struct cpu_info *)
{
}

__attribute__((weak)) void
knote_fdclose(int)
{
}

__attribute__((weak)) int
ksyms_getval(const char *, const char *, unsigned long *, int)
{
	return ENOENT;
}

__attribute__((weak)) void
uvm_pageidlezero(void)
{
}

__attribute__((weak)) void
addupc_intr(struct lwp *, vaddr_t)
{
}

// No process layer: no LWP 0 (a panic stops no other CPU), no process lock
// (nothing reaches a terminal), one CPU: LWP 0's.
__attribute__((weak)) struct lwp lwp0;
__attribute__((weak)) kmutex_t *proc_lock;
__attribute__((weak)) u_int maxcpus = 1;

__attribute__((weak)) struct cpu_info *
cpu_lookup(u_int i)
{
	return i == 0 ? lwp0.l_cpu : nullptr;
}

__attribute__((weak)) void
proc_sesshold(struct session *)
{
}

// Never reached: without proc_lock no session is held.
__attribute__((weak)) void
proc_sessrele(struct session *)
{
}

// No select, soft interrupts, owner signals or user copies.
__attribute__((weak)) void
selinit(struct selinfo *)
{
}

__attribute__((weak)) void
selnotify(struct selinfo *, int, long)
{
}

__attribute__((weak)) void *
softint_establish(u_int, void (*)(void *), void *)
{
	return nullptr;
}

__attribute__((weak)) void
softint_schedule(void *)
{
}

__attribute__((weak)) void
fownsignal(pid_t, int, int, int, void *)
{
}

__attribute__((weak)) int
uiomove(void *, size_t, struct uio *)
{
	return ENODEV;
}

// What fork and exit ask of the layers around the process: no descriptor
// tables, directories, signal actions, statistics, text vnodes, hooks,
// timers, accounting or address space; signals and re-parenting do nothing.
__attribute__((weak)) const struct exec_fileops *exec_fileops;

__attribute__((weak)) struct filedesc *
fd_init(struct filedesc *)
{
	return nullptr;
}

__attribute__((weak)) void
fd_share(struct proc *)
{
}

__attribute__((weak)) struct filedesc *
fd_copy(void)
{
	return nullptr;
}

__attribute__((weak)) void
fd_free(void)
{
}

__attribute__((weak)) struct cwdinfo *
cwdinit(void)
{
	return nullptr;
}

__attribute__((weak)) void
cwdshare(struct proc *)
{
}

__attribute__((weak)) void
cwdfree(struct cwdinfo *)
{
}

__attribute__((weak)) struct sigacts *
sigactsinit(struct proc *, int)
{
	return nullptr;
}

__attribute__((weak)) struct pstats *
pstatscopy(struct pstats *)
{
	return nullptr;
}

__attribute__((weak)) void
pstatsfree(struct pstats *)
{
}

__attribute__((weak)) void
calcru(struct proc *, struct timeval *up, struct timeval *sp, struct timeval *ip,
    struct timeval *rp)
{
	struct timeval *tvs[] = {up, sp, ip, rp};
	for (struct timeval *tv : tvs)
		if (tv != nullptr)
			*tv = {};
}

__attribute__((weak)) void
ruadd(struct rusage *, const struct rusage *)
{
}

__attribute__((weak)) void
doforkhooks(struct proc *, struct proc *)
{
}

__attribute__((weak)) void
doexithooks(struct proc *)
{
}

__attribute__((weak)) void
proc_reparent(struct proc *, struct proc *)
{
}

__attribute__((weak)) void
psignal(struct proc *, int)
{
}

__attribute__((weak)) void
getmicrotime(struct timeval *)
{
}

__attribute__((weak)) void
timers_free(struct proc *, int)
{
}

__attribute__((weak)) int
ras_purgeall(void)
{
	return 0;
}

__attribute__((weak)) int
acct_process(struct lwp *)
{
	return 0;
}

__attribute__((weak)) void
uvm_proc_exit(struct proc *)
{
}

__attribute__((weak)) void
child_return(void *)
{
}

// What exec asks of them: standard descriptors and close-on-exec need no
// table, the directories and the registers stay, no hooks or randomized
// layout; without a kernel map the argument buffers come from
// the pool's own pages.
__attribute__((weak)) int
fd_checkstd(void)
{
	return 0;
}

__attribute__((weak)) void
fd_closeexec(void)
{
}

__attribute__((weak)) void
fd_ktrexecfd(void)
{
}

__attribute__((weak)) void
cwdexec(struct proc *, struct vnode *)
{
}

__attribute__((weak)) void
doexechooks(struct proc *)
{
}

__attribute__((weak)) void
setregs(struct lwp *, struct exec_package *, vaddr_t)
{
}

__attribute__((weak)) void
pax_aslr_init(struct lwp *, struct vmspace *)
{
}

__attribute__((weak)) vaddr_t
uvm_km_alloc(struct vm_map *, vsize_t, vsize_t, uvm_flag_t)
{
	return 0;
}

__attribute__((weak)) void
uvm_km_free(struct vm_map *, vaddr_t, vsize_t, uvm_flag_t)
{
}

__attribute__((weak)) void
uvm_unmap1(struct vm_map *, vaddr_t, vaddr_t, int)
{
}

// What start-up asks of the image: no memory counted, no modules, CPUs,
// generators, devices, domains or kernel threads; nothing to schedule.
__attribute__((weak)) int physmem;
__attribute__((weak)) dev_t rootdev = NODEV;
__attribute__((weak)) sleeptab_t sleeptab;

__attribute__((weak)) void
module_init_class(int)
{
}

__attribute__((weak)) int
chgproccnt(uid_t, int)
{
	return 0;
}

__attribute__((weak)) void
sleeptab_init(sleeptab_t *)
{
}

__attribute__((weak)) int
mi_cpu_attach(struct cpu_info *)
{
	return 0;
}

__attribute__((weak)) cprng_strong_t *
cprng_strong_create(const char *, int, int)
{
	return nullptr;
}

__attribute__((weak)) void
device_register_post_config(device_t, void *)
{
}

__attribute__((weak)) void
userconf_prompt(void)
{
}

__attribute__((weak)) void
uvm_cpu_attach(struct cpu_info *)
{
}

__attribute__((weak)) void
config_twiddle_fn(void *)
{
}

__attribute__((weak)) void
yield(void)
{
}

__attribute__((weak)) void
kpreempt_disable(void)
{
}

__attribute__((weak)) void
kpreempt_enable(void)
{
}

__attribute__((weak)) void
domaininit(bool)
{
}

__attribute__((weak)) int
machdep_init(void)
{
	return 0;
}

__attribute__((weak)) int
fork1(struct lwp *, int, int, void *, size_t, void (*)(void *), void *, register_t *,
    struct proc **)
{
	return 0;
}

__attribute__((weak)) void
start_init(void *)
{
}

__attribute__((weak)) void
domountroothook(struct device *)
{
}

__attribute__((weak)) void
setroot(device_t, int)
{
}

__attribute__((weak)) void
inittodr(time_t)
{
}

__attribute__((weak)) void
getnanotime(struct timespec *)
{
}

__attribute__((weak)) uint64_t
sched_clock_ns(void)
{
	return 0;
}

__attribute__((weak)) int
kthread_create(pri_t, int, struct cpu_info *, void (*)(void *), void *, struct lwp **,
    const char *, ...)
{
	return 0;
}

__attribute__((weak)) int
workqueue_create(struct workqueue **, const char *, void (*)(struct work *, void *), void *,
    pri_t, int, int)
{
	return 0;
}

__attribute__((weak)) void
uvm_pageout(void *)
{
}

__attribute__((weak)) void
uvm_aiodone_worker(struct work *, void *)
{
}

__attribute__((weak)) void
uvm_scheduler(void)
{
	__builtin_trap();
}

// Without the path walk every directory counts as under the root.
__attribute__((weak)) bool
vn_isunder(struct vnode *, struct vnode *, struct lwp *)
{
	return true;
}
