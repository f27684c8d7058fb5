// The machine-independent start-up spine: kernel_main initialises every
// subsystem once, in one fixed order, and ends as the scheduler loop.
//
// Each routine below is a weak reference: a subsystem that is not in this
// image is skipped, so an image calls exactly the routines it contains, in
// their place. A step that needs arguments or code of its own is written
// out where it belongs and lands with its subsystem.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/param.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/cpu.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/kthread.h"
#include "sys/workqueue.h"
#include "sys/sleepq.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "sys/signal.h"
#include "sys/resource.h"
#include "sys/device.h"
#include "kern/init_main.h"

int boothowto;
int cold = 1;
bool mp_online;
int start_init_exec;
struct proc *initproc;
const char *const initpaths[] = {"/sbin/init", "/sbin/oinit", "/sbin/init.bak", nullptr};
int64_t rootfstime;
struct cprng_strong *kern_cprng;
int desiredvnodes = 778;
daddr_t booted_startblk;
uint64_t booted_nblks;
// The time subsystem's own definition replaces this one.
__attribute__((weak)) struct timespec boottime;

const char copyright[] =
    "Copyright (c) 2026 The Zorvex Project.\n"
    "All rights reserved.\n\n";

const char ostype[] = "Zorvex";
const char osrelease[] = "6.1.5";
const char kernel_ident[] = "DE2120";
const char version[] = "Zorvex 6.1.5 (DE2120)\n";

// Start-up routines of the subsystems, as the image may or may not hold them.
// The post-configuration hook belongs to autoconfiguration, which a test
// kernel may leave out.
#pragma weak device_register_post_config

#define INIT_ROUTINE(f) __attribute__((weak)) void f(void)
INIT_ROUTINE(consinit);
INIT_ROUTINE(kernel_lock_init);
INIT_ROUTINE(once_init);
INIT_ROUTINE(mi_cpu_init);
INIT_ROUTINE(kernconfig_lock_init);
INIT_ROUTINE(kthread_sysinit);
INIT_ROUTINE(devsw_init);
INIT_ROUTINE(evcnt_init);
INIT_ROUTINE(uvm_init);
INIT_ROUTINE(kcpuset_sysinit);
INIT_ROUTINE(prop_kern_init);
INIT_ROUTINE(ksyms_init);
INIT_ROUTINE(kprintf_init);
INIT_ROUTINE(percpu_init);
INIT_ROUTINE(mutex_obj_init);
INIT_ROUTINE(rw_obj_init);
INIT_ROUTINE(pserialize_init);
INIT_ROUTINE(extent_init);
INIT_ROUTINE(cpu_startup);
INIT_ROUTINE(sysctl_init);
INIT_ROUTINE(callout_startup);
INIT_ROUTINE(kauth_init);
INIT_ROUTINE(secmodel_init);
INIT_ROUTINE(spec_init);
INIT_ROUTINE(bpf_setops);
INIT_ROUTINE(module_init);
INIT_ROUTINE(bufinit);
INIT_ROUTINE(soinit);
INIT_ROUTINE(rnd_init);
INIT_ROUTINE(cprng_init);
INIT_ROUTINE(sa_init);
INIT_ROUTINE(procinit);
INIT_ROUTINE(lwpinit);
INIT_ROUTINE(signal_init);
INIT_ROUTINE(resource_init);
INIT_ROUTINE(proc0_init);
INIT_ROUTINE(lwp0_init);
INIT_ROUTINE(kpreempt_disable);
INIT_ROUTINE(uid_init);
INIT_ROUTINE(time_init);
INIT_ROUTINE(sched_rqinit);
INIT_ROUTINE(turnstile_init);
INIT_ROUTINE(sched_init);
INIT_ROUTINE(psets_init);
INIT_ROUTINE(cpufreq_init);
INIT_ROUTINE(time_init2);
INIT_ROUTINE(mbinit);
INIT_ROUTINE(iostat_init);
INIT_ROUTINE(loginit);
INIT_ROUTINE(module_start_unload_thread);
INIT_ROUTINE(vfsinit);
INIT_ROUTINE(lf_init);
INIT_ROUTINE(fstrans_init);
INIT_ROUTINE(fd_sys_init);
INIT_ROUTINE(cwd_sys_init);
INIT_ROUTINE(kqueue_init);
INIT_ROUTINE(sysmon_task_queue_preinit);
INIT_ROUTINE(sysmon_envsys_init);
INIT_ROUTINE(sysmon_power_init);
INIT_ROUTINE(sysmon_wdog_init);
INIT_ROUTINE(inittimecounter);
INIT_ROUTINE(ntp_init);
INIT_ROUTINE(tty_init);
INIT_ROUTINE(ttyldisc_init);
INIT_ROUTINE(bufinit2);
INIT_ROUTINE(dkwedge_init);
INIT_ROUTINE(ifinit1);
INIT_ROUTINE(soinit1);
INIT_ROUTINE(config_init_mi);
INIT_ROUTINE(config_twiddle_init);
INIT_ROUTINE(pmf_init);
INIT_ROUTINE(drvctl_init);
INIT_ROUTINE(userconf_init);
INIT_ROUTINE(userconf_prompt);
INIT_ROUTINE(cpu_configure);
INIT_ROUTINE(ssp_init);
INIT_ROUTINE(ubc_init);
INIT_ROUTINE(mm_init);
INIT_ROUTINE(initclocks);
INIT_ROUTINE(runq_init);
INIT_ROUTINE(synch_init);
INIT_ROUTINE(config_create_interruptthreads);
INIT_ROUTINE(yield);
INIT_ROUTINE(kpreempt_enable);
INIT_ROUTINE(shminit);
INIT_ROUTINE(vmem_rehash_start);
INIT_ROUTINE(seminit);
INIT_ROUTINE(msginit);
INIT_ROUTINE(ipsec_attach);
INIT_ROUTINE(veriexec_init);
INIT_ROUTINE(pax_init);
INIT_ROUTINE(ifinit);
INIT_ROUTINE(if_attachdomain);
INIT_ROUTINE(acct_init);
INIT_ROUTINE(pipe_init);
INIT_ROUTINE(ktrinit);
INIT_ROUTINE(ptrace_init);
INIT_ROUTINE(uuid_init);
INIT_ROUTINE(procinit_sysctl);
INIT_ROUTINE(module_builtin_require_force);
INIT_ROUTINE(config_finalize);
INIT_ROUTINE(sysctl_finalize);
INIT_ROUTINE(cpu_rootconf);
INIT_ROUTINE(cpu_dumpconf);
INIT_ROUTINE(mountroothook_destroy);
INIT_ROUTINE(config_create_mountrootthreads);
INIT_ROUTINE(uvm_swap_init);
INIT_ROUTINE(uvm_scheduler);
#undef INIT_ROUTINE

// Start-up steps that take arguments or give results.
struct device;
struct vm_map;
struct work;
extern struct lwp lwp0 __attribute__((weak));
extern struct vm_map *kernel_map __attribute__((weak));
extern int physmem __attribute__((weak));
extern kmutex_t *proc_lock __attribute__((weak));
extern struct device *root_device __attribute__((weak));
extern dev_t rootdev __attribute__((weak));
void	module_init_class(int) __attribute__((weak));
void	secmodel_qor44_start(void) __attribute__((weak));
int	chgproccnt(uid_t, int) __attribute__((weak));
struct cprng_strong *cprng_strong_create(const char *, int, int) __attribute__((weak));
void	uvm_cpu_attach(struct cpu_info *) __attribute__((weak));
void	config_twiddle_fn(void *) __attribute__((weak));
void	exec_init(int) __attribute__((weak));
void	exec_vfs_init(void) __attribute__((weak));
void	module_start_builtin(void) __attribute__((weak));
extern struct proclist allproc __attribute__((weak));
void	domaininit(bool) __attribute__((weak));
int	machdep_init(void) __attribute__((weak));
void	domountroothook(struct device *) __attribute__((weak));
int	vfs_mountroot(void) __attribute__((weak));
void	setroot(struct device *, int) __attribute__((weak));
void	inittodr(int64_t) __attribute__((weak));
void	getnanotime(struct timespec *) __attribute__((weak));
extern kcondvar_t lbolt __attribute__((weak));
extern sleeptab_t sleeptab __attribute__((weak));
void	sleeptab_init(sleeptab_t *) __attribute__((weak));
int	mi_cpu_attach(struct cpu_info *) __attribute__((weak));
extern volatile uint32_t pic_pending_ipls __attribute__((weak));
void	splx_call(int) __attribute__((weak));
void	mutex_enter(kmutex_t *) __attribute__((weak));
void	mutex_exit(kmutex_t *) __attribute__((weak));
void	mutex_spin_enter(kmutex_t *) __attribute__((weak));
void	mutex_spin_exit(kmutex_t *) __attribute__((weak));
uint64_t sched_clock_ns(void) __attribute__((weak));
void	cv_broadcast(kcondvar_t *) __attribute__((weak));
int	kthread_create(pri_t, int, struct cpu_info *, void (*)(void *), void *,
	    struct lwp **, const char *, ...) __attribute__((weak));
int	workqueue_create(struct workqueue **, const char *, void (*)(struct work *, void *),
	    void *, pri_t, int, int) __attribute__((weak));
void	uvm_pageout(void *) __attribute__((weak));
void	sched_sync(void *) __attribute__((weak));
void	uvm_aiodone_worker(struct work *, void *) __attribute__((weak));
extern struct uvm uvm __attribute__((weak));
int	fork1(struct lwp *, int, int, void *, size_t, void (*)(void *), void *, register_t *,
	    struct proc **) __attribute__((weak));
void	start_init(void *) __attribute__((weak));

void (*kernel_main_trace)(const char *);

namespace {

void
init_step(const char *name, void (*fn)(void))
{
	if (fn == nullptr)
		return;
	if (kernel_main_trace)
		kernel_main_trace(name);
	(*fn)();
}

} // namespace

#define STEP(f) init_step(#f, f)

namespace {

enum : int {
	MODULE_CLASS_ANY = 0,
	MODULE_CLASS_SECMODEL = 5,
};

// The root: tried until one mounts, asking on the console after a failure.
// An image without file systems has nothing to mount.
void
mount_root(void)
{
	if (vfs_mountroot == nullptr)
		return;
	struct device *rootdv = &root_device != nullptr ? root_device : nullptr;
	for (;;) {
		if (domountroothook != nullptr)
			domountroothook(rootdv);
		if (kernel_main_trace)
			kernel_main_trace("vfs_mountroot");
		int error = vfs_mountroot();
		if (error == 0)
			break;
		printf("cannot mount root, error = %d\n", error);
		boothowto |= RB_ASKNAME;
		if (setroot == nullptr)
			panic("cannot mount root");
		int part = 0;
		if (&rootdev != nullptr && rootdev != NODEV)
			part = (int)(rootdev & 7);
		setroot(&root_device != nullptr ? root_device : nullptr, part);
		rootdv = &root_device != nullptr ? root_device : nullptr;
	}
}

// Priority levels, where the image has the interrupt framework.
int
raise_level(int ipl)
{
	return &pic_pending_ipls != nullptr ? _splraise(ipl) : 0;
}

void
restore_level(int s)
{
	if (&pic_pending_ipls != nullptr)
		splx(s);
}

// Every process so far started at the boot time, and no LWP has run yet.
void
start_times(void)
{
	if (&allproc == nullptr || &proc_lock == nullptr || proc_lock == nullptr)
		return;
	mutex_enter(proc_lock);
	struct proc *p;
	LIST_FOREACH(p, &allproc, p_list) {
		mutex_enter(&p->p_lock);
		if (p->p_stats != nullptr) {
			p->p_stats->p_start.tv_sec = boottime.tv_sec;
			p->p_stats->p_start.tv_usec = boottime.tv_nsec / 1000;
		}
		struct lwp *l;
		LIST_FOREACH(l, &p->p_lwps, l_sibling) {
			lwp_lock(l);
			l->l_rtime = 0;
			lwp_unlock(l);
		}
		mutex_exit(&p->p_lock);
	}
	mutex_exit(proc_lock);
	if (sched_clock_ns != nullptr)
		curlwp->l_stime = sched_clock_ns();
}

void
start_kernel_threads(void)
{
	constexpr int schedppq = 1;

	if (kthread_create == nullptr || workqueue_create == nullptr)
		return;

	if (uvm_pageout != nullptr &&
	    kthread_create(PRI_KTHREAD + 31 - schedppq, KTHREAD_MPSAFE, nullptr, uvm_pageout,
		nullptr, nullptr, "pgdaemon") != 0)
		panic("fork pagedaemon");
	if (sched_sync != nullptr &&
	    kthread_create(PRI_KTHREAD + 31 - 3 * schedppq, KTHREAD_MPSAFE, nullptr, sched_sync,
		nullptr, nullptr, "ioflush") != 0)
		panic("fork syncer");
	// The worker comes with the pager, which stands on the VM record.
	if (uvm_aiodone_worker != nullptr &&
	    workqueue_create(&uvm.aiodone_queue, "aiodoned", uvm_aiodone_worker, nullptr,
		PRI_KTHREAD + 31 - 2 * schedppq, IPL_NONE, WQ_MPSAFE) != 0)
		panic("fork aiodoned");
}

} // namespace

uint32_t
calc_cache_size_span(bool have_map, uint32_t span, int pct, int va_pct)
{
	const int32_t pages = (int32_t)(&physmem != nullptr ? physmem : 0);
	uint64_t p = (uint64_t)((int64_t)pages * pct) / 100;
	uint32_t pbytes = (uint32_t)(p << PAGE_SHIFT);
	if (!have_map)
		return pbytes;
	uint64_t v = (uint64_t)span * (uint64_t)(int64_t)va_pct / 100;
	return pbytes < (uint32_t)v ? pbytes : (uint32_t)v;
}

uint32_t
calc_cache_size(struct vm_map *map, int pct, int va_pct)
{
	if (map == nullptr)
		return calc_cache_size_span(false, 0, pct, va_pct);
	return calc_cache_size_span(true, (uint32_t)(vm_map_max(map) - vm_map_min(map)), pct,
	    va_pct);
}

__attribute__((weak)) u_int
banner_free_pages(void)
{
	return 0;
}

void
banner_memory(const char *what, uint64_t bytes)
{
	char pbuf[9];

	format_bytes(pbuf, sizeof(pbuf), bytes);
	printf("%s = %s\n", what, pbuf);
}

void
banner(void)
{
	printf("%s%s", copyright, version);
	banner_memory("total memory", (uint64_t)(&physmem != nullptr ? physmem : 0) * PAGE_SIZE);
	banner_memory("avail memory", (uint64_t)banner_free_pages() * PAGE_SIZE);
}

void
kernel_main(void)
{
	if (&lwp0 != nullptr)
		lwp0.l_pflag |= LP_RUNNING;

	// Console and the first locks and tables.
	STEP(consinit);
	STEP(kernel_lock_init);
	STEP(once_init);
	STEP(mi_cpu_init);
	STEP(kernconfig_lock_init);
	STEP(kthread_sysinit);
	STEP(devsw_init);
	STEP(evcnt_init);

	// Virtual memory and the basic kernel services.
	STEP(uvm_init);
	STEP(kcpuset_sysinit);
	STEP(prop_kern_init);
	STEP(ksyms_init);
	STEP(kprintf_init);
	STEP(percpu_init);
	STEP(mutex_obj_init);
	STEP(rw_obj_init);
	STEP(pserialize_init);
	STEP(extent_init);
	STEP(cpu_startup);
	STEP(sysctl_init);
	STEP(callout_startup);

	// Security and modules.
	STEP(kauth_init);
	STEP(secmodel_init);
	STEP(spec_init);
	STEP(bpf_setops);
	STEP(module_init);
	// Without a module system the built-in traditional models start here,
	// where their class would, so the kernel never serves programs with
	// every request deferred.
	if (module_init_class != nullptr)
		module_init_class(MODULE_CLASS_SECMODEL);
	else if (secmodel_qor44_start != nullptr)
		secmodel_qor44_start();

	// Buffers, sockets, entropy.
	STEP(bufinit);
	STEP(soinit);
	STEP(rnd_init);
	STEP(cprng_init);
	STEP(sa_init);

	// Processes.
	STEP(procinit);
	STEP(lwpinit);
	STEP(signal_init);
	STEP(resource_init);
	STEP(proc0_init);
	STEP(lwp0_init);
	STEP(kpreempt_disable);
	STEP(uid_init);
	if (chgproccnt != nullptr)
		(void)chgproccnt(0, 1);

	// Time and scheduling.
	STEP(time_init);
	STEP(sched_rqinit);
	STEP(turnstile_init);
	if (sleeptab_init != nullptr && &sleeptab != nullptr) {
		if (kernel_main_trace)
			kernel_main_trace("sleeptab_init");
		sleeptab_init(&sleeptab);
	}
	STEP(sched_init);
	STEP(psets_init);
	STEP(cpufreq_init);
	if (mi_cpu_attach != nullptr) {
		if (kernel_main_trace)
			kernel_main_trace("mi_cpu_attach");
		if (mi_cpu_attach(&cpu_info_store) != 0)
			panic("kernel_main: the boot CPU cannot be attached");
	}
	STEP(time_init2);

	// I/O infrastructure.
	STEP(mbinit);
	STEP(iostat_init);
	STEP(loginit);
	STEP(module_start_unload_thread);
	if (&kernel_map != nullptr) {
		// One vnode counted as 2 KiB.
		u_int nvnodes = calc_cache_size(kernel_map, 10, 20) >> 11;
		if ((int)nvnodes > desiredvnodes)
			desiredvnodes = (int)nvnodes;
	}
	STEP(vfsinit);
	STEP(lf_init);
	STEP(fstrans_init);
	STEP(fd_sys_init);
	STEP(cwd_sys_init);
	STEP(kqueue_init);
	STEP(sysmon_task_queue_preinit);
	STEP(sysmon_envsys_init);
	STEP(sysmon_power_init);
	STEP(sysmon_wdog_init);
	STEP(inittimecounter);
	STEP(ntp_init);
	STEP(tty_init);
	STEP(ttyldisc_init);
	STEP(bufinit2);
	STEP(dkwedge_init);
	if (cprng_strong_create != nullptr)
		kern_cprng = cprng_strong_create("kernel", IPL_VM, 3);
	STEP(ifinit1);
	if (device_register_post_config != nullptr) {
		if (kernel_main_trace)
			kernel_main_trace("device_register_post_config");
		device_register_post_config(nullptr, nullptr);
	}
	STEP(soinit1);

	// Autoconfiguration.
	STEP(config_init_mi);
	STEP(config_twiddle_init);
	STEP(pmf_init);
	STEP(drvctl_init);
	STEP(userconf_init);
	if (boothowto & RB_USERCONF)
		STEP(userconf_prompt);
	if ((boothowto & (AB_SILENT | AB_VERBOSE)) == AB_SILENT)
		printf_nolog("Detecting hardware...");
	STEP(cpu_configure);
	STEP(ssp_init);
	STEP(ubc_init);
	STEP(mm_init);
	STEP(initclocks);
	cold = 0;

	// Scheduler start.
	int s = raise_level(IPL_SCHED);
	cpu_info_store.ci_schedstate.spc_flags |= SPCF_CPU_RUNNING;
	restore_level(s);
	if (uvm_cpu_attach != nullptr)
		uvm_cpu_attach(&cpu_info_store);
	mp_online = true;
	STEP(runq_init);
	STEP(synch_init);
	if (config_twiddle_fn != nullptr)
		config_twiddle_fn(nullptr);
	STEP(config_create_interruptthreads);
	STEP(yield);
	STEP(kpreempt_enable);
	STEP(shminit);

	// Remaining services.
	STEP(vmem_rehash_start);
	if (exec_init != nullptr)
		exec_init(1);
	STEP(exec_vfs_init);
	STEP(seminit);
	STEP(msginit);
	STEP(ipsec_attach);
	STEP(veriexec_init);
	STEP(pax_init);
	s = raise_level(IPL_VM);
	STEP(ifinit);
	if (domaininit != nullptr)
		domaininit(true);
	STEP(if_attachdomain);
	restore_level(s);
	STEP(acct_init);
	STEP(pipe_init);
	STEP(ktrinit);
	STEP(ptrace_init);
	STEP(uuid_init);
	if (machdep_init != nullptr)
		(void)machdep_init();
	STEP(procinit_sysctl);

	// The first process; it waits in start_init until the root is mounted.
	// An image that mounts no root has no init to run.
	if (fork1 != nullptr && start_init != nullptr && &lwp0 != nullptr &&
	    vfs_mountroot != nullptr) {
		if (kernel_main_trace)
			kernel_main_trace("fork1(start_init)");
		if (fork1(&lwp0, 0, SIGCHLD, nullptr, 0, start_init, nullptr, nullptr, &initproc) != 0)
			panic("fork init");
	}

	// Finish configuration. Without a module system the built-in modules
	// (executable formats, file systems) start where their class would.
	if (module_init_class != nullptr)
		module_init_class(MODULE_CLASS_ANY);
	else
		STEP(module_start_builtin);
	STEP(module_builtin_require_force);
	STEP(config_finalize);
	STEP(sysctl_finalize);

	// Root.
	STEP(cpu_rootconf);
	STEP(cpu_dumpconf);
	mount_root();
	STEP(mountroothook_destroy);
	STEP(config_create_mountrootthreads);

	// Time of boot.
	if (inittodr != nullptr)
		inittodr(rootfstime);
	if (getnanotime != nullptr)
		getnanotime(&boottime);
	start_times();

	STEP(uvm_swap_init);
	start_kernel_threads();

	// Let start_init go on.
	if (&proc_lock != nullptr && proc_lock != nullptr && mutex_enter != nullptr) {
		mutex_enter(proc_lock);
		start_init_exec = 1;
		if (&lbolt != nullptr)
			cv_broadcast(&lbolt);
		mutex_exit(proc_lock);
	} else {
		start_init_exec = 1;
	}

	if (kernel_main_trace)
		kernel_main_trace("uvm_scheduler");
	if (uvm_scheduler == nullptr)
		panic("kernel_main: no scheduler");
	uvm_scheduler();
	panic("uvm_scheduler returned");
}
