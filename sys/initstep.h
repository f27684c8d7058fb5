#ifndef _SYS_INITSTEP_H_
#define _SYS_INITSTEP_H_

#include "sys/link_set.h"

// The places of kernel_main's start-up steps, in the order they run.
//
// A subsystem names its start-up routine where it defines it, with
// INIT_STEP(routine): the routine joins the link set init_steps at the
// place that bears its name, so an image runs exactly the routines it
// holds, each at its place, and a routine whose type drifts from
// void(void) does not compile. The places marked "kernel_main" are steps
// that take arguments, give results or depend on the boot flags; kernel_main
// writes them out at their place and runs the set's routines around them.
enum class init_order : int {
	// Console and the first locks and tables.
	consinit,
	kernel_lock_init,
	once_init,
	mi_cpu_init,
	kernconfig_lock_init,
	kthread_sysinit,
	devsw_init,
	evcnt_init,
	// Virtual memory and the basic kernel services.
	uvm_init,
	kcpuset_sysinit,
	prop_kern_init,
	ksyms_init,
	kprintf_init,
	percpu_init,
	mutex_obj_init,
	rw_obj_init,
	pserialize_init,
	extent_init,
	cpu_startup,
	sysctl_init,
	callout_startup,
	// Security and modules.
	kauth_init,
	secmodel_init,
	spec_init,
	bpf_setops,
	module_init,
	module_init_class,		// kernel_main: the security-model class
	// Buffers, sockets, entropy.
	bufinit,
	soinit,
	rnd_init,
	cprng_init,
	sa_init,
	// Processes.
	procinit,
	lwpinit,
	signal_init,
	resource_init,
	proc0_init,
	lwp0_init,
	cpu_where_init,
	kpreempt_disable,		// kernel_main
	uid_init,
	chgproccnt,			// kernel_main: process 0 counted
	// Time and scheduling.
	time_init,
	sched_rqinit,
	turnstile_init,
	sleeptab_init,			// kernel_main: the global sleep table
	sched_init,
	psets_init,
	cpufreq_init,
	mi_cpu_attach,			// kernel_main: the boot CPU
	time_init2,
	// I/O infrastructure.
	mbinit,
	iostat_init,
	loginit,
	module_start_unload_thread,
	desiredvnodes,			// kernel_main: the vnode limit
	vfsinit,
	lf_init,
	fstrans_init,
	fd_sys_init,
	cwd_sys_init,
	kqueue_init,
	sysmon_task_queue_preinit,
	sysmon_envsys_init,
	sysmon_power_init,
	sysmon_wdog_init,
	inittimecounter,
	ntp_init,
	tty_init,
	ttyldisc_init,
	bufinit2,
	dkwedge_init,
	cprng_strong_create,		// kernel_main: kern_cprng
	ifinit1,
	device_register_post_config,	// kernel_main
	soinit1,
	// Autoconfiguration.
	config_init_mi,
	config_twiddle_init,
	pmf_init,
	drvctl_init,
	userconf_init,
	userconf_prompt,		// kernel_main: when the boot asks for it
	cpu_configure,
	ssp_init,
	ubc_init,
	mm_init,
	initclocks,
	// Scheduler start.
	uvm_cpu_attach,			// kernel_main: cold ends, the CPU runs
	runq_init,
	synch_init,
	config_twiddle_fn,		// kernel_main
	config_create_interruptthreads,
	yield,				// kernel_main
	kpreempt_enable,		// kernel_main
	shminit,
	// Remaining services.
	vmem_rehash_start,
	exec_init,
	exec_vfs_init,
	seminit,
	msginit,
	ipsec_attach,
	veriexec_init,
	pax_init,
	ifinit,				// at the VM interrupt level, as the next two
	domaininit,			// kernel_main
	if_attachdomain,
	acct_init,
	pipe_init,
	ktrinit,
	ptrace_init,
	uuid_init,
	machdep_init,			// kernel_main
	procinit_sysctl,
	// The first process.
	fork1,				// kernel_main: process 1 in start_init
	// Finish configuration.
	module_start_builtin,		// kernel_main: every other built-in module
	module_builtin_require_force,
	config_finalize,
	sysctl_finalize,
	// Root.
	cpu_rootconf,
	cpu_dumpconf,
	vfs_mountroot,			// kernel_main: tried until a root mounts
	mountroothook_destroy,
	config_create_mountrootthreads,
	// Time of boot.
	inittodr,			// kernel_main: the clock, then boottime
	uvm_swap_init,
	// Kernel threads, start_init released, the scheduler loop.
	uvm_scheduler,			// kernel_main
	count_
};

struct init_step {
	enum init_order	is_order;	// its place
	const char	*is_name;	// the routine's name, for the trace
	void		(*is_fn)(void);
};

#define INIT_STEP(fn)	INIT_STEP_AS(fn, fn)
// A routine of the owner's that runs a start-up call with its arguments,
// at the call's place and under its name.
#define INIT_STEP_AS(place, fn)                                              \
	static const struct init_step init_step_##place = {init_order::place, #place, fn}; \
	__link_set_add_rodata(init_steps, init_step_##place)

__link_set_decl(init_steps, const struct init_step);

#endif
