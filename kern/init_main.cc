// The machine-independent start-up spine: kernel_main initialises every
// subsystem once, in one fixed order, and ends as the scheduler loop.
//
// The subsystems' start-up routines come from the init_steps link set
// (sys/initstep.h), each registered by its owner at its place, so an image
// runs exactly the routines it contains, in their place. A step that needs
// arguments, gives a result or depends on the boot flags is written out here
// at its place, as a call to its owner.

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
#include "kern/kern_subr.h"
#include "sys/cprng.h"
#include "sys/domain.h"
#include "sys/hook.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/time.h"
#include "sys/userconf.h"
#include "dev/clock_subr.h"
#include "miscfs/syncfs/syncfs.h"
#include "secmodel/secmodel.h"
#include "uvm/uvm_pager.h"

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
const char osrelease[] = ZORVEX_RELEASE;

void (*kernel_main_trace)(const char *);

namespace {

void
trace_step(const char *name)
{
	if (kernel_main_trace)
		kernel_main_trace(name);
}

// The image's start-up routines sorted by place, once; the cursor is the
// next one to run.
const struct init_step *init_sorted[(int)init_order::count_ + 1];
size_t init_nsorted;
size_t init_next;

void
init_steps_sort(void)
{
	const struct init_step *const *it;

	init_nsorted = init_next = 0;
	__link_set_foreach(it, init_steps) {
		const struct init_step *st = *it;
		if (init_nsorted == __arraycount(init_sorted))
			panic("kernel_main: more start-up routines than places");
		size_t i = init_nsorted++;
		for (; i > 0 && init_sorted[i - 1]->is_order > st->is_order; i--)
			init_sorted[i] = init_sorted[i - 1];
		init_sorted[i] = st;
	}
}

// Runs the routines placed before the given place that have not run yet:
// the caller's own step comes next.
void
init_steps_before(enum init_order place)
{
	while (init_next < init_nsorted && init_sorted[init_next]->is_order < place) {
		const struct init_step *st = init_sorted[init_next++];
		trace_step(st->is_name);
		(*st->is_fn)();
	}
}

// kernel_main's own steps of the same shape, traced like the set's.
void
run_step(const char *name, void (*fn)(void))
{
	trace_step(name);
	(*fn)();
}

} // namespace

#define STEP(f) run_step(#f, f)

namespace {

// The root: tried until one mounts, asking on the console after a failure.
void
mount_root(void)
{
	struct device *rootdv = root_device;
	for (;;) {
		domountroothook(rootdv);
		if (kernel_main_trace)
			kernel_main_trace("vfs_mountroot");
		int error = vfs_mountroot();
		if (error == 0)
			break;
		printf("cannot mount root, error = %d\n", error);
		boothowto |= RB_ASKNAME;
		int part = 0;
		if (rootdev != NODEV)
			part = (int)(rootdev & 7);
		setroot(root_device, part);
		rootdv = root_device;
	}
}

// Every process so far started at the boot time, and no LWP has run yet.
void
start_times(void)
{
	if (proc_lock == nullptr)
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
	curlwp->l_stime = sched_clock_ns();
}

void
start_kernel_threads(void)
{
	constexpr int schedppq = 1;

	if (kthread_create(PRI_KTHREAD + 31 - schedppq, KTHREAD_MPSAFE, nullptr, uvm_pageout,
		nullptr, nullptr, "pgdaemon") != 0)
		panic("fork pagedaemon");
	if (kthread_create(PRI_KTHREAD + 31 - 3 * schedppq, KTHREAD_MPSAFE, nullptr, sched_sync,
		nullptr, nullptr, "ioflush") != 0)
		panic("fork syncer");
	// The worker comes with the pager, which stands on the VM record.
	if (workqueue_create(&uvm.aiodone_queue, "aiodoned", uvm_aiodone_worker, nullptr,
		PRI_KTHREAD + 31 - 2 * schedppq, IPL_NONE, WQ_MPSAFE) != 0)
		panic("fork aiodoned");
}

} // namespace

uint32_t
calc_cache_size_span(bool have_map, uint32_t span, int pct, int va_pct)
{
	const int32_t pages = (int32_t)physmem;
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
	banner_memory("total memory", (uint64_t)physmem * PAGE_SIZE);
	banner_memory("avail memory", (uint64_t)banner_free_pages() * PAGE_SIZE);
}

void
kernel_main(void)
{
	lwp0.l_pflag |= LP_RUNNING;
	init_steps_sort();

	// Console and the first locks and tables; virtual memory and the basic
	// kernel services; security and modules.
	init_steps_before(init_order::module_init_class);
	trace_step("module_init_class");
	module_init_class(MODULE_CLASS_SECMODEL);

	// Buffers, sockets, entropy; processes.
	init_steps_before(init_order::kpreempt_disable);
	STEP(kpreempt_disable);
	init_steps_before(init_order::chgproccnt);
	trace_step("chgproccnt");
	(void)chgproccnt(0, 1);

	// Time and scheduling.
	init_steps_before(init_order::sleeptab_init);
	trace_step("sleeptab_init");
	sleeptab_init(&sleeptab);
	init_steps_before(init_order::mi_cpu_attach);
	trace_step("mi_cpu_attach");
	if (mi_cpu_attach(&cpu_info_store) != 0)
		panic("kernel_main: the boot CPU cannot be attached");

	// I/O infrastructure.
	init_steps_before(init_order::desiredvnodes);
	{
		// One vnode counted as 2 KiB.
		u_int nvnodes = calc_cache_size(kernel_map, 10, 20) >> 11;
		if ((int)nvnodes > desiredvnodes)
			desiredvnodes = (int)nvnodes;
	}
	init_steps_before(init_order::cprng_strong_create);
	trace_step("cprng_strong_create");
	kern_cprng = cprng_strong_create("kernel", IPL_VM, 3);
	init_steps_before(init_order::device_register_post_config);
	trace_step("device_register_post_config");
	device_register_post_config(nullptr, nullptr);

	// Autoconfiguration.
	init_steps_before(init_order::userconf_prompt);
	if (boothowto & RB_USERCONF)
		STEP(userconf_prompt);
	if ((boothowto & (AB_SILENT | AB_VERBOSE)) == AB_SILENT)
		printf_nolog("Detecting hardware...");
	init_steps_before(init_order::uvm_cpu_attach);
	cold = 0;

	// Scheduler start.
	int s = splsched();
	cpu_info_store.ci_schedstate.spc_flags |= SPCF_CPU_RUNNING;
	splx(s);
	trace_step("uvm_cpu_attach");
	uvm_cpu_attach(&cpu_info_store);
	mp_online = true;
	init_steps_before(init_order::config_twiddle_fn);
	trace_step("config_twiddle_fn");
	config_twiddle_fn(nullptr);
	init_steps_before(init_order::yield);
	STEP(yield);
	STEP(kpreempt_enable);

	// Remaining services; the network's at the VM interrupt level.
	init_steps_before(init_order::ifinit);
	s = splvm();
	init_steps_before(init_order::domaininit);
	trace_step("domaininit");
	domaininit(true);
	init_steps_before(init_order::acct_init);
	splx(s);
	init_steps_before(init_order::machdep_init);
	trace_step("machdep_init");
	(void)machdep_init();

	// The first process; it waits in start_init until the root is mounted.
	init_steps_before(init_order::fork1);
	if (vfs_root_mountable) {
		trace_step("fork1(start_init)");
		if (fork1(&lwp0, 0, SIGCHLD, nullptr, 0, start_init, nullptr, nullptr, &initproc) != 0)
			panic("fork init");
	}

	// Finish configuration: the built-in modules of every class start.
	init_steps_before(init_order::module_start_builtin);
	// Traced by its place: the module system's class of all.
	trace_step("module_start_builtin");
	module_init_class(MODULE_CLASS_ANY);

	// Root.
	init_steps_before(init_order::vfs_mountroot);
	if (vfs_root_mountable)
		mount_root();

	// The attachments that waited for the root get their threads, and
	// those run before the clock is set.
	init_steps_before(init_order::inittodr);
	if (vfs_root_mountable)
		yield();

	// Time of boot.
	trace_step("inittodr");
	inittodr(rootfstime);
	getnanotime(&boottime);
	start_times();

	init_steps_before(init_order::uvm_scheduler);
	if (init_next != init_nsorted)
		panic("kernel_main: start-up routine %s has no place",
		    init_sorted[init_next]->is_name);
	start_kernel_threads();

	// Let start_init go on.
	if (proc_lock != nullptr) {
		mutex_enter(proc_lock);
		start_init_exec = 1;
		cv_broadcast(&lbolt);
		mutex_exit(proc_lock);
	} else {
		start_init_exec = 1;
	}

	trace_step("uvm_scheduler");
	uvm_scheduler();
}
