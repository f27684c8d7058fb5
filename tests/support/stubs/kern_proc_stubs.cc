// What the process, signal, exec, terminal, clock and scheduler code asks
// of its neighbours, for a test that links it without them.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/hook.h"
#include "sys/timevar.h"
#include "sys/filedesc.h"
#include "sys/resource.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "kern/vfs_syscalls.h"
#include "sys/exec.h"
#include "sys/pax.h"
#include "sys/conf.h"
#include "sys/select.h"
#include "sys/socketvar.h"
#include "sys/pserialize.h"
#include "sys/intr.h"
#include "sys/kauth.h"
#include "sys/poll.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "dev/cons.h"
#include "sys/cprng.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_pmap.h"
#include "kern/subr_prf.h"
#include "kern/init_sysctl_base.h"

// Signals: no event notes, terminal output, exec hooks, timer upcalls or
// core-dump log; the hooks the signal code fills have no caller.
__attribute__((weak)) void
knote(struct klist *, long)
{
}

__attribute__((weak)) int
kprintf(const char *, int, void *, char *, va_list)
{
	return 0;
}

__attribute__((weak)) void *
exechook_establish(void (*)(struct proc *, void *), void *)
{
	return nullptr;
}

__attribute__((weak)) void
timerupcall(struct lwp *)
{
}

__attribute__((weak)) int kern_logsigexit;
__attribute__((weak)) void (*file_psignal_hook)(struct proc *, int);
__attribute__((weak)) void (*ptimer_post)(struct proc *, const struct ptimer_info *);

// Without the machine's signal code no frame is built and no context
// taken or given; a given context is refused.
__attribute__((weak)) void
sendsig_siginfo(const struct ksiginfo *, const void *)
{
}

__attribute__((weak)) void
cpu_getmcontext(struct lwp *, mcontext_t *, u_int *)
{
}

__attribute__((weak)) int
cpu_setmcontext(struct lwp *, const mcontext_t *, u_int)
{
	return ENOSYS;
}

__attribute__((weak)) int
cpu_mcontext_validate(struct lwp *, const mcontext_t *)
{
	return 0;
}

__attribute__((weak)) void
startlwp(void *)
{
}

// Not every test executable has panic: these stop it as panic would.
__attribute__((weak)) void
cpu_reboot(int, char *)
{
	__builtin_trap();
}

// Without the clock code the profiling flag alone records the switch.
__attribute__((weak)) void
startprofclock(struct proc *p)
{
	p->p_stflag |= PST_PROFIL;
}

__attribute__((weak)) void
stopprofclock(struct proc *p)
{
	p->p_stflag &= ~PST_PROFIL;
}

// Exec and spawn without descriptors, process groups, the VM system or
// the machine's return path: no descriptor to act on, no address space
// to map or replace, no stack randomization, no native emulation.
__attribute__((weak)) struct file *
fd_getfile(unsigned)
{
	return nullptr;
}

__attribute__((weak)) void
fd_putfile(unsigned)
{
}

__attribute__((weak)) int
fd_close(unsigned)
{
	return EBADF;
}

__attribute__((weak)) int
fd_dup2(struct file *, unsigned, int)
{
	return EBADF;
}

__attribute__((weak)) int
fd_open(const char *, int, int, int *)
{
	return ENOSYS;
}

__attribute__((weak)) int
proc_enterpgrp(struct proc *, pid_t, pid_t, bool)
{
	return ENOSYS;
}

__attribute__((weak)) void
cpu_spawn_return(struct lwp *)
{
}

__attribute__((weak)) void
uvmspace_exec(struct lwp *, vaddr_t, vaddr_t)
{
}

__attribute__((weak)) void
pax_aslr_stack(struct lwp *, struct exec_package *, vsize_t *)
{
}

__attribute__((weak)) int
uvm_map(struct vm_map *, vaddr_t *, vsize_t, struct uvm_object *, voff_t, vsize_t, uvm_flag_t)
{
	return ENOMEM;
}

__attribute__((weak)) int
uvm_map_protect(struct vm_map *, vaddr_t, vaddr_t, vm_prot_t, bool)
{
	return 0;
}

__attribute__((weak)) int
uvm_map_pageable(struct vm_map *, vaddr_t, vaddr_t, bool, int)
{
	return ENOMEM;
}

__attribute__((weak)) void
pmap_procwr(struct proc *, vaddr_t, size_t)
{
}

// The VM system's default: above the largest data segment.
__attribute__((weak)) vaddr_t
uvm_default_mapaddr(struct proc *, vaddr_t base, vsize_t)
{
	return round_page(base + (vaddr_t)maxdmap);
}

__attribute__((weak)) struct uvm_object *
uao_create(vsize_t, int)
{
	return nullptr;
}

__attribute__((weak)) void
uao_detach(struct uvm_object *)
{
}

__attribute__((weak)) void
uao_reference(struct uvm_object *)
{
}

__attribute__((weak)) int
vn_marktext(struct vnode *)
{
	return 0;
}

__attribute__((weak)) struct emul emul_zorvex;

// The first process without descriptors, VM limits or a core name; the
// first program without exec or a console to look up.
__attribute__((weak)) struct filedesc filedesc0;

__attribute__((weak)) void
uvm_init_limits(struct proc *)
{
}

__attribute__((weak)) void
lim_setcorename_default(struct proc *)
{
}

__attribute__((weak)) kcondvar_t lbolt;

__attribute__((weak)) int
sys_execve(struct lwp *, const struct sys_execve_args *, register_t *)
{
	return ENOSYS;
}

__attribute__((weak)) extern const namei_simple_flags_t NSM_FOLLOW_NOEMULROOT = nullptr;

__attribute__((weak)) int
namei_simple_kernel(const char *, namei_simple_flags_t, struct vnode **)
{
	return ENOENT;
}

// Another process's address space without the VM system: no reference
// is taken, the stack has no pages in use and its limit moves nothing.
__attribute__((weak)) void
uvmspace_addref(struct vmspace *)
{
}

__attribute__((weak)) size_t
uvm_stack_inuse(struct proc *)
{
	return 0;
}

__attribute__((weak)) void
uvm_stack_setlimit(struct proc *, rlim_t, rlim_t)
{
}

// The last LWP leaves through process exit.
__attribute__((weak)) void
exit1(struct lwp *, int)
{
	__builtin_trap();
}

// The scheduler without soft interrupts, the machine's address-space
// switch, passive serialization or the process limits.
__attribute__((weak)) struct lwp *
softint_picklwp(void)
{
	return nullptr;
}

__attribute__((weak)) void
softint_block(struct lwp *)
{
}

__attribute__((weak)) void
pmap_activate(struct lwp *)
{
}

__attribute__((weak)) void
pmap_deactivate(struct lwp *)
{
}

__attribute__((weak)) void
pserialize_switchpoint(void)
{
}

__attribute__((weak)) void
sched_pstats_cpulimit(struct proc *, long)
{
}

// The terminal without the signal code, the device switch or the clock:
// no group signals, nothing masked, no device's line or stop routine, no
// major number, the time still and the clock at its default rate.
__attribute__((weak)) void
pgsignal(struct pgrp *, int, int)
{
}

__attribute__((weak)) bool
sigismasked(struct lwp *, int)
{
	return false;
}

__attribute__((weak)) struct tty *
cdev_tty(dev_t)
{
	return nullptr;
}

__attribute__((weak)) void
cdev_stop(struct tty *, int)
{
}

__attribute__((weak)) int
cdevsw_lookup_major(const struct cdevsw *)
{
	return -1;
}

__attribute__((weak)) void
seldestroy(struct selinfo *)
{
}

__attribute__((weak)) void
microtime(struct timeval *)
{
}

__attribute__((weak)) int hz = HZ;
__attribute__((weak)) int tick = 1000000 / HZ;

// Timers without the signal code's records, select without sockets,
// tracing without restartable sequences.
__attribute__((weak)) siginfo_t *
siginfo_alloc(void)
{
	return nullptr;
}

__attribute__((weak)) void
siginfo_free(void *)
{
}

__attribute__((weak)) int
sopoll(struct socket *, int)
{
	return 0;
}

// The native emulation record without the signal code or the machine's
// dispatch: a trap's signal has nothing to deliver it, and a process
// needs no dispatch set up.
__attribute__((weak)) void
trapsignal(struct lwp *, ksiginfo_t *)
{
	__builtin_trap();
}

__attribute__((weak)) void
syscall_intern(struct proc *)
{
}

// The console device without the device switch or the authorisation
// framework: no real device behind it, and no one may take it back.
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

// Without the console code a break on the console enters no debugger.
__attribute__((weak)) int db_fromconsole;

// Without start-up there is no kernel random generator.
__attribute__((weak)) cprng_strong_t *kern_cprng;

// Printing and the message log without the lock code: one thread, so a
// lock only records that it is held, and no one could wake a waiting
// reader.
__attribute__((weak)) void
mutex_init(kmutex_t *, kmutex_type_t, int)
{
}

__attribute__((weak)) void
mutex_enter(kmutex_t *)
{
}

__attribute__((weak)) void
mutex_exit(kmutex_t *)
{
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
cv_wait_sig(kcondvar_t *, struct kmutex *)
{
	return EINTR;
}
