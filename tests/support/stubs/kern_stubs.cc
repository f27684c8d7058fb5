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
#include "uvm/uvm_loan.h"
#include "uvm/uvm_meter.h"
#include "sys/xcall.h"
#include "sys/buf.h"
#include "sys/rwlock.h"
#include "uvm/uvm_readahead.h"
#include "kern/init_sysctl_base.h"
#include "kern/subr_log.h"
#include "sys/arc4random.h"
#include "lib/libkern/libkern.h"
#include "sys/conf.h"
#include "sys/kauth.h"
#include "sys/poll.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "dev/cons.h"
#include "arch/arm/arm32/cpu_identify.h"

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

__attribute__((weak)) void
seldestroy(struct selinfo *)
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
softint_disestablish(void *)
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

// Without a clock every file time set to "now" is the epoch.
__attribute__((weak)) void
nanotime(struct timespec *ts)
{
	ts->tv_sec = ts->tv_nsec = 0;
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

// What the file layer asks of the VM system: no foreign address space, no
// submap for the buffers, no read-ahead; no host or domain name.
__attribute__((weak)) struct vm_map *
vmspace_map(struct vmspace *)
{
	return nullptr;
}

__attribute__((weak)) int
uvm_io(struct vm_map *, struct uio *, int)
{
	return EFAULT;
}

__attribute__((weak)) struct vm_map *
uvm_km_suballoc(struct vm_map *, vaddr_t *, vaddr_t *, vsize_t, int, bool, struct vm_map *)
{
	return nullptr;
}

__attribute__((weak)) void
uvm_ra_freectx(struct uvm_ractx *)
{
}

__attribute__((weak)) char hostname[MAXHOSTNAMELEN];
__attribute__((weak)) char domainname[MAXHOSTNAMELEN];

// What the general sysctl nodes ask of the image: no console or its magic,
// no message-buffer lock, drivers or vnode listing, no name cache or vnode
// limit to follow, no path buffers; random bytes are zero.
__attribute__((weak)) struct consdev *cn_tab;
__attribute__((weak)) kmutex_t log_lock;
__attribute__((weak)) kmutex_t device_lock;
__attribute__((weak)) struct devsw_conv *devsw_conv;
__attribute__((weak)) int max_devsw_convs;
__attribute__((weak)) struct pool_cache *pnbuf_cache;
__attribute__((weak)) char cpu_model[256];

__attribute__((weak)) int
cn_get_magic(char *, size_t)
{
	return 0;
}

__attribute__((weak)) int
cn_set_magic(const char *)
{
	return EOPNOTSUPP;
}

__attribute__((weak)) void
nchreinit(void)
{
}

__attribute__((weak)) int
sysctl_kern_vnode(const int *, u_int, void *, size_t *, const void *, size_t, const int *,
    struct lwp *, const struct sysctlnode *)
{
	return EOPNOTSUPP;
}

__attribute__((weak)) void
_arc4randbytes(void *p, size_t n)
{
	memset(p, 0, n);
}

// What modules, power management and the mbufs ask of the image: no page
// counters (memory is never short), no cross-calls to wait for, no buffers
// to wait for, no exec lock to take (nothing runs exec), no kernel-map limit
// on clusters beyond the memory's.
__attribute__((weak)) int nkmempages = INT_MAX;
__attribute__((weak)) krwlock_t exec_lock;

__attribute__((weak)) void
uvmexp_export32(struct uvmexp_sysctl32 *u)
{
	memset(u, 0, sizeof(*u));
}

__attribute__((weak)) uint64_t
xc_broadcast(u_int, xcfunc_t, void *, void *)
{
	return 0;
}

__attribute__((weak)) void
xc_wait(uint64_t)
{
}

__attribute__((weak)) int
buf_syncwait(void)
{
	return 0;
}

__attribute__((weak)) extern const char osrelease[] = ZORVEX_RELEASE;

// What the console device asks of the image: no device switch behind it
// (no device, hung up for poll) and no authorisation (nobody may take the
// console back).
__attribute__((weak)) int
cdev_open(dev_t, int, int, struct lwp *)
{
	return ENXIO;
}

__attribute__((weak)) int
cdev_close(dev_t, int, int, struct lwp *)
{
	return 0;
}

__attribute__((weak)) int
cdev_read(dev_t, struct uio *, int)
{
	return ENXIO;
}

__attribute__((weak)) int
cdev_write(dev_t, struct uio *, int)
{
	return ENXIO;
}

__attribute__((weak)) int
cdev_ioctl(dev_t, u_long, void *, int, struct lwp *)
{
	return ENXIO;
}

__attribute__((weak)) int
cdev_poll(dev_t, int, struct lwp *)
{
	return POLLHUP;
}

__attribute__((weak)) int
cdev_kqfilter(dev_t, struct knote *)
{
	return ENXIO;
}

__attribute__((weak)) int
kauth_authorize_generic(kauth_cred_t, int, void *)
{
	return EPERM;
}

// What printf, the log device and start-up ask of the locks in a test
// below them: one host thread and no interrupts, so a lock is only its held
// mark (which printf reads to spot a message re-entered by a panic), and a
// condition has no other thread to wait for.
__attribute__((weak)) kcondvar_t lbolt;

__attribute__((weak)) void
mutex_init(kmutex_t *mtx, kmutex_type_t, int)
{
	mtx->mtx_owner = 0;
}

__attribute__((weak)) void
mutex_enter(kmutex_t *mtx)
{
	mtx->mtx_lock = 1;
}

__attribute__((weak)) void
mutex_exit(kmutex_t *mtx)
{
	mtx->mtx_lock = 0;
}

__attribute__((weak)) void
mutex_spin_enter(kmutex_t *mtx)
{
	mtx->mtx_lock = 1;
}

__attribute__((weak)) void
mutex_spin_exit(kmutex_t *mtx)
{
	mtx->mtx_lock = 0;
}

__attribute__((weak)) void
cv_init(kcondvar_t *, const char *)
{
}

__attribute__((weak)) void
cv_broadcast(kcondvar_t *)
{
}

__attribute__((weak)) int
cv_wait_sig(kcondvar_t *, kmutex_t *)
{
	return EINTR;
}

// Without the path walk every directory counts as under the root.
__attribute__((weak)) bool
vn_isunder(struct vnode *, struct vnode *, struct lwp *)
{
	return true;
}
