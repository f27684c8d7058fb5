// Deferred configuration (until the parent has attached, interrupts run or
// the root is mounted), finalisation, the boot twiddle, device activity
// handlers and the recursive kernel configuration lock.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/reboot.h"
#include "kern/subr_autoconf.h"

// Holds back work that a driver cannot do while it is attaching. A routine waits on one of three
// queues and runs once its device's parent is done, from the interrupt threads, or from the
// threads started when the root is mounted. The first two kinds are counted in config_pending, and
// config_finalize sleeps until that count is zero before it attaches pseudo-devices and repeats
// the finalize hooks until a whole pass returns zero. config_misc_lock guards the count and the
// twiddle flag. The activity handler table and the recursive configuration lock are independent of
// the queues.
extern int hz;

struct deferred_config {
	TAILQ_ENTRY(deferred_config) dc_queue;
	device_t	dc_dev;
	void		(*dc_func)(device_t);
};
TAILQ_HEAD(deferred_config_head, deferred_config);

// Touched by the boot thread during autoconfiguration and by the "config"
// threads, which run only before config_finalize stops waiting.
static struct deferred_config_head deferred_config_queue =
    TAILQ_HEAD_INITIALIZER(deferred_config_queue);
static struct deferred_config_head interrupt_config_queue =
    TAILQ_HEAD_INITIALIZER(interrupt_config_queue);
static struct deferred_config_head mountroot_config_queue =
    TAILQ_HEAD_INITIALIZER(mountroot_config_queue);

// The pair of function and device identifies a hook, so one function may be registered for several
// devices.
struct finalize_hook {
	TAILQ_ENTRY(finalize_hook) f_list;
	int		(*f_func)(device_t);
	device_t	f_dev;
};
static TAILQ_HEAD(, finalize_hook) config_finalize_list =
    TAILQ_HEAD_INITIALIZER(config_finalize_list);
static bool config_finalize_done;

// Counts routines queued by config_defer and config_interrupts until they have returned, plus
// holds taken directly through config_pending_incr. Mountroot entries are left out, so
// config_finalize does not wait for them.
int config_pending;		// under config_misc_lock
bool config_do_twiddle;		// under config_misc_lock
bool root_is_mounted;
static const int interrupt_config_threads = 8;
static const int mountroot_config_threads = 2;

// A device may wait on each of the three queues at once, but only once per queue; a second entry
// on the same queue panics under the name in who. Entries go to the tail, so they run in the order
// they were queued.
static void
config_queue(struct deferred_config_head *q, device_t dev, void (*func)(device_t),
    const char *who)
{
	struct deferred_config *dc;

	TAILQ_FOREACH(dc, q, dc_queue) {
		if (dc->dc_dev == dev)
			panic("%s: deferred twice", who);
	}
	dc = (struct deferred_config *)kmem_alloc(sizeof(*dc), KM_SLEEP);
	if (dc == nullptr)
		panic("%s: unable to allocate callback", who);
	dc->dc_dev = dev;
	dc->dc_func = func;
	TAILQ_INSERT_TAIL(q, dc, dc_queue);
}

void
config_defer(device_t dev, void (*func)(device_t))
{
	if (dev->dv_parent == nullptr)
		panic("config_defer: can't defer config of a root device");
	config_queue(&deferred_config_queue, dev, func, "config_defer");
	config_pending_incr();
}

// While the system is cold the routine is queued and counted; afterwards it runs at once in the
// caller's context, before this returns.
void
config_interrupts(device_t dev, void (*func)(device_t))
{
	if (!cold) {
		(*func)(dev);
		return;
	}
	config_queue(&interrupt_config_queue, dev, func, "config_interrupts");
	config_pending_incr();
}

void
config_mountroot(device_t dev, void (*func)(device_t))
{
	if (root_is_mounted) {
		(*func)(dev);
		return;
	}
	config_queue(&mountroot_config_queue, dev, func, "config_mountroot");
}

// Runs and frees the entries whose device is a child of parent (every
// entry for a null parent).
static void
config_process_deferred(struct deferred_config_head *q, device_t parent, bool counted)
{
	struct deferred_config *dc, *next;

	// Each run restarts the scan at the head. With entries A, B, C where only A and C belong to
	// parent, A runs, the scan skips B, runs C, then skips B again and ends with B still queued.
	for (dc = TAILQ_FIRST(q); dc != nullptr; dc = next) {
		next = TAILQ_NEXT(dc, dc_queue);
		if (parent != nullptr && dc->dc_dev->dv_parent != parent)
			continue;
		// The entry is unlinked before the call because the routine may defer the same device
		// again, which config_queue would otherwise reject as a duplicate.
		TAILQ_REMOVE(q, dc, dc_queue);
		(*dc->dc_func)(dc->dc_dev);
		kmem_free(dc, sizeof(*dc));
		// The count drops only after the routine has returned. If it deferred more work, that was
		// counted first, so the total cannot touch zero in between and wake config_finalize early.
		if (counted)
			config_pending_decr();
		// The routine may have changed the queue.
		next = TAILQ_FIRST(q);
	}
}

void
config_process_deferred_for(device_t parent)
{
	config_process_deferred(&deferred_config_queue, parent, true);
}

// Flushes what the children of dev have waiting on all three queues, whether or not their usual
// moment has come. The last call passes false because config_mountroot never raised
// config_pending.
void
config_deferred(device_t dev)
{
	config_process_deferred(&deferred_config_queue, dev, true);
	config_process_deferred(&interrupt_config_queue, dev, true);
	config_process_deferred(&mountroot_config_queue, dev, false);
}

void
config_pending_incr(void)
{
	mutex_enter(&config_misc_lock);
	config_pending++;
	mutex_exit(&config_misc_lock);
}

void
config_pending_decr(void)
{
	mutex_enter(&config_misc_lock);
	KASSERTMSG(config_pending > 0, "config_pending_decr: config_pending == 0");
	config_pending--;
	// Only the drop to zero matters to config_finalize, which rechecks the count under the same
	// lock.
	if (config_pending == 0)
		cv_broadcast(&config_misc_cv);
	mutex_exit(&config_misc_lock);
}

// Body shared by both kinds of worker thread: takes entries from the head until the queue is
// empty, then ends the thread. It does not wait for later entries.
static void
config_drain_thread(struct deferred_config_head *q, bool counted)
{
	struct deferred_config *dc;

	while ((dc = TAILQ_FIRST(q)) != nullptr) {
		TAILQ_REMOVE(q, dc, dc_queue);
		(*dc->dc_func)(dc->dc_dev);
		kmem_free(dc, sizeof(*dc));
		if (counted)
			config_pending_decr();
	}
	kthread_exit(0);
}

static void
config_interrupts_thread(void *)
{
	config_drain_thread(&interrupt_config_queue, true);
}

static void
config_mountroot_thread(void *)
{
	config_drain_thread(&mountroot_config_queue, false);
}

void
config_create_interruptthreads(void)
{
	for (int i = 0; i < interrupt_config_threads; i++)
		(void)kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, config_interrupts_thread, nullptr,
		    nullptr, "config");
}
INIT_STEP(config_create_interruptthreads);

void
config_create_mountrootthreads(void)
{
	// Set before the threads start, so that from here on config_mountroot calls its routine
	// directly instead of adding to a queue whose threads may already have finished.
	root_is_mounted = true;
	for (int i = 0; i < mountroot_config_threads; i++)
		(void)kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, config_mountroot_thread, nullptr,
		    nullptr, "config");
}
INIT_STEP(config_create_mountrootthreads);

// Finalisation.

int
config_finalize_register(device_t dev, int (*fn)(device_t))
{
	struct finalize_hook *f;

	// Once the hooks have been run and freed nothing would walk the list again, so a late hook is
	// repeated here until it returns 0.
	if (config_finalize_done) {
		while ((*fn)(dev) != 0)
			;
		return 0;
	}
	TAILQ_FOREACH(f, &config_finalize_list, f_list) {
		if (f->f_func == fn && f->f_dev == dev)
			return EEXIST;
	}
	f = (struct finalize_hook *)kmem_alloc(sizeof(*f), KM_SLEEP);
	f->f_func = fn;
	f->f_dev = dev;
	TAILQ_INSERT_TAIL(&config_finalize_list, f, f_list);
	return 0;
}

void
config_finalize(void)
{
	struct finalize_hook *f;
	int rv;

	mutex_enter(&config_misc_lock);
	// The wait is a loop because the count may have risen again between the broadcast and this
	// thread getting the lock back.
	while (config_pending != 0)
		cv_wait(&config_misc_cv, &config_misc_lock);
	mutex_exit(&config_misc_lock);

	// The table ends in an entry without a name; a device whose library is
	// not linked has no record.
	for (const struct pdevinit *pdev = pdevinit; pdev->pdev_name != nullptr; pdev++) {
		const struct pseudo_device *const *pd;
		__link_set_foreach(pd, pseudo_devices)
			if (strcmp((*pd)->pd_name, pdev->pdev_name) == 0) {
				(*(*pd)->pd_attach)(pdev->pdev_count);
				break;
			}
	}

	// One nonzero return causes another pass over every hook, including those that returned 0,
	// since one hook's progress may give another something to do. A hook that never returns 0
	// would keep start-up here. A hook registered during a pass goes to the tail and is reached in
	// that same pass.
	do {
		rv = 0;
		TAILQ_FOREACH(f, &config_finalize_list, f_list)
			rv |= (*f->f_func)(f->f_dev);
	} while (rv != 0);
	config_finalize_done = true;

	while ((f = TAILQ_FIRST(&config_finalize_list)) != nullptr) {
		TAILQ_REMOVE(&config_finalize_list, f, f_list);
		kmem_free(f, sizeof(*f));
	}

	if ((boothowto & (AB_QUIET | AB_SILENT)) != 0 && (boothowto & AB_VERBOSE) == 0) {
		mutex_enter(&config_misc_lock);
		// Clearing the flag under the lock stops the twiddle: the callout tests it under the same
		// lock, so no character is drawn after " done." and the callout is not scheduled again.
		if (config_do_twiddle) {
			config_do_twiddle = false;
			printf_nolog(" done.\n");
		}
		mutex_exit(&config_misc_lock);
		const int errcnt = aprint_get_error_count();
		if (errcnt != 0)
			printf("WARNING: %d error%s while detecting hardware; check system log.\n",
			    errcnt, errcnt == 1 ? "" : "s");
	}
}
INIT_STEP(config_finalize);

// The boot twiddle.

void
config_twiddle_init(void)
{
	if ((boothowto & (AB_SILENT | AB_VERBOSE)) == AB_SILENT)
		config_do_twiddle = true;
	callout_setfunc(&config_twiddle_ch, config_twiddle_fn, nullptr);
}
INIT_STEP(config_twiddle_init);

void
config_twiddle_fn(void *)
{
	mutex_enter(&config_misc_lock);
	if (config_do_twiddle) {
		twiddle();
		// The callout fires once per scheduling and rearms itself here, every 100 ms: with hz at
		// 100 that is 10 ticks.
		callout_schedule(&config_twiddle_ch, hz * 100 / 1000);
	}
	mutex_exit(&config_misc_lock);
}

// Device activity.

bool
device_active(device_t dev, devactive_t type)
{
	if (dev->dv_activity_count == 0)
		return false;
	// dv_activity_count is the size of the table, not the number of handlers. Handlers are packed
	// at the front, so the first null slot ends the list.
	for (size_t i = 0; i < dev->dv_activity_count; i++) {
		if (dev->dv_activity_handlers[i] == nullptr)
			break;
		(*dev->dv_activity_handlers[i])(dev, type);
	}
	return true;
}

bool
device_active_register(device_t dev, device_activity_t handler)
{
	const size_t old_size = dev->dv_activity_count;
	device_activity_t *old_handlers = dev->dv_activity_handlers;

	// A free slot is used in place; registering the same handler twice trips the assertion.
	for (size_t i = 0; i < old_size; i++) {
		KASSERT(old_handlers[i] != handler);
		if (old_handlers[i] == nullptr) {
			old_handlers[i] = handler;
			return true;
		}
	}

	// The table grows by four slots. A full table of 4 becomes 8, with the new handler in slot 4
	// and slots 5 to 7 null; a device without a table starts from 0 and gets 4.
	const size_t new_size = old_size + 4;
	device_activity_t *new_handlers =
	    (device_activity_t *)kmem_alloc(sizeof(device_activity_t) * new_size, KM_SLEEP);
	for (size_t i = 0; i < old_size; i++)
		new_handlers[i] = old_handlers[i];
	new_handlers[old_size] = handler;
	for (size_t i = old_size + 1; i < new_size; i++)
		new_handlers[i] = nullptr;

	// Count and pointer change together with interrupts blocked, so an interrupt on this CPU
	// cannot pair the new count with the old, shorter table. The old table is freed only after it
	// has been replaced.
	const int s = splhigh();
	dev->dv_activity_count = new_size;
	dev->dv_activity_handlers = new_handlers;
	splx(s);
	if (old_handlers != nullptr)
		kmem_free(old_handlers, sizeof(device_activity_t) * old_size);
	return true;
}

void
device_active_deregister(device_t dev, device_activity_t handler)
{
	device_activity_t *handlers = dev->dv_activity_handlers;
	const size_t n = dev->dv_activity_count;

	for (size_t i = 0; i < n; i++) {
		if (handlers[i] != handler)
			continue;
		// Close the gap.
		size_t j;
		// Later handlers move down one slot to keep the table packed, as device_active stops at
		// the first null. Removing A from A, B, C, null leaves B, C, null, null.
		for (j = i + 1; j < n && handlers[j] != nullptr; j++)
			handlers[j - 1] = handlers[j];
		handlers[j - 1] = nullptr;
		// The last handler takes the table with it, and the zero count makes device_active return
		// false again.
		if (handlers[0] == nullptr) {
			const int s = splhigh();
			dev->dv_activity_count = 0;
			dev->dv_activity_handlers = nullptr;
			splx(s);
			kmem_free(handlers, sizeof(device_activity_t) * n);
		}
		return;
	}
}

// The kernel configuration lock: re-entered by its owner.

static kmutex_t kernconfig_mutex;
static struct lwp *kernconfig_lwp;
static int kernconfig_recurse;

void
kernconfig_lock_init(void)
{
	mutex_init(&kernconfig_mutex, MUTEX_DEFAULT, IPL_NONE);
	kernconfig_lwp = nullptr;
	kernconfig_recurse = 0;
}
INIT_STEP(kernconfig_lock_init);

void
kernconfig_lock(void)
{
	struct lwp *my_lwp = curlwp;

	// This test needs no mutex: the field holds curlwp only if this very thread stored it after
	// taking the mutex and has not yet cleared it.
	if (kernconfig_lwp == my_lwp) {
		kernconfig_recurse++;
		KASSERT(kernconfig_recurse > 1);
		return;
	}
	mutex_enter(&kernconfig_mutex);
	kernconfig_lwp = my_lwp;
	kernconfig_recurse = 1;
}

void
kernconfig_unlock(void)
{
	KASSERT(kernconfig_is_held());
	KASSERT(kernconfig_recurse != 0);
	KASSERT(kernconfig_lwp == curlwp);
	// Each lock needs its own unlock. After two nested locks the count is 2; the first unlock
	// leaves 1 and keeps the mutex, the second releases it. The owner is cleared before the
	// release, since afterwards the field belongs to the next holder.
	if (--kernconfig_recurse == 0) {
		kernconfig_lwp = nullptr;
		mutex_exit(&kernconfig_mutex);
	}
}

bool
kernconfig_is_held(void)
{
	return mutex_owned(&kernconfig_mutex);
}
