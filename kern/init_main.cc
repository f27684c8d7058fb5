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
#include "kern/init_main.h"

int boothowto;
int cold = 1;

const char ostype[] = "Zorvex";
const char osrelease[] = "6.1.5";
const char kernel_ident[] = "DE2120";
const char version[] = "Zorvex 6.1.5 (DE2120)\n";

// Start-up routines of the subsystems, as the image may or may not hold them.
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
INIT_ROUTINE(device_register_post_config);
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

void
kernel_main(void)
{
	// lwp0 is marked running (l_pflag |= LP_RUNNING) once LWPs exist.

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
	// module_init_class(MODULE_CLASS_SECMODEL);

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
	// chgproccnt(0, 1);

	// Time and scheduling.
	STEP(time_init);
	STEP(sched_rqinit);
	STEP(turnstile_init);
	// sleeptab_init(&sleeptab);
	STEP(sched_init);
	STEP(psets_init);
	STEP(cpufreq_init);
	// mi_cpu_attach(&cpu_info_store);
	STEP(time_init2);

	// I/O infrastructure.
	STEP(mbinit);
	STEP(iostat_init);
	STEP(loginit);
	STEP(module_start_unload_thread);
	// desiredvnodes from calc_cache_size(kernel_map, 10, 20) >> 11.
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
	// kern_cprng = cprng_strong_create("kernel", IPL_VM, 3);
	STEP(ifinit1);
	STEP(device_register_post_config);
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
	// At IPL_SCHED: cpu_info_store's spc_flags |= SPCF_RUNNING;
	// uvm_cpu_attach(&cpu_info_store); mp_online = true;
	STEP(runq_init);
	STEP(synch_init);
	// config_twiddle_fn(nullptr);
	STEP(config_create_interruptthreads);
	STEP(yield);
	STEP(kpreempt_enable);
	STEP(shminit);

	// Remaining services.
	STEP(vmem_rehash_start);
	// exec_init(1);
	STEP(seminit);
	STEP(msginit);
	STEP(ipsec_attach);
	STEP(veriexec_init);
	STEP(pax_init);
	// At IPL_VM: ifinit, domaininit(1), if_attachdomain.
	STEP(ifinit);
	STEP(if_attachdomain);
	STEP(acct_init);
	STEP(pipe_init);
	STEP(ktrinit);
	STEP(ptrace_init);
	STEP(uuid_init);
	// machdep_init();
	STEP(procinit_sysctl);

	// The first process: fork1(&lwp0, ..., start_init, ...), else
	// panic("fork init").

	// Finish configuration.
	// module_init_class(MODULE_CLASS_ANY);
	STEP(module_builtin_require_force);
	STEP(config_finalize);
	STEP(sysctl_finalize);

	// Root.
	STEP(cpu_rootconf);
	STEP(cpu_dumpconf);
	// Mount-root loop: domountroothook, vfs_mountroot, setroot on error.
	STEP(mountroothook_destroy);
	STEP(config_create_mountrootthreads);

	// Time of boot: inittodr(rootfstime), boottime, process start times.

	// Kernel threads: pgdaemon, ioflush, aiodoned.
	STEP(uvm_swap_init);

	// Release start_init: start_init_exec = 1 and cv_broadcast(&lbolt)
	// under proc_lock.

	if (kernel_main_trace)
		kernel_main_trace("uvm_scheduler");
	if (uvm_scheduler == nullptr)
		panic("kernel_main: no scheduler");
	uvm_scheduler();
	panic("uvm_scheduler returned");
}
