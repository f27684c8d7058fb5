// Power management of the device tree: handler registration, suspensors,
// the per-device power lock, single-device and tree transitions, system
// suspend/resume/shutdown, and power events on the "pmfevent" queue.

#include "sys/types.h"
#include "sys/buf.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/workqueue.h"
#include "sys/callout.h"
#include "sys/intr.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/queue.h"

// Moves devices between running and suspended, and passes power events to registered handlers.
// Each device has class, driver and bus levels, each with an array of suspensors and a suspended
// flag; a suspend works from class to bus, and a resume works back from bus to class once no
// suspensor is left. Single-device transitions run under the device's power lock, and the tree and
// system walks are built on them. Events travel from pmf_event_inject through a pooled work item
// to a worker that searches pmf_all_events, and the display idle timer uses the same path.
// pmf_init must run before an event is injected or a display is registered.
extern int hz;

int pmf_debug_transition, pmf_debug_suspend, pmf_debug_suspensor, pmf_debug_event,
    pmf_debug_idle;

// Suspensors are compared by address and the names serve only for messages, so one party must keep
// using the same object for its suspend and its resume.
static const struct device_suspensor _device_suspensor_self = {nullptr, "self"};
static const struct device_suspensor _device_suspensor_system = {nullptr, "system"};
static const struct device_suspensor _device_suspensor_drvctl = {nullptr, "drvctl"};
const struct device_suspensor *device_suspensor_self = &_device_suspensor_self;
const struct device_suspensor *device_suspensor_system = &_device_suspensor_system;
const struct device_suspensor *device_suspensor_drvctl = &_device_suspensor_drvctl;

// The level in a qualifier says where the callbacks start: class level runs class, driver and bus
// handlers, while driver level passes over the class handler.
static const pmf_qual_t _pmf_qual_system = {&_device_suspensor_system, PMF_LEVEL_CLASS};
static const pmf_qual_t _pmf_qual_drvctl = {&_device_suspensor_drvctl, PMF_LEVEL_CLASS};
static const pmf_qual_t _pmf_qual_self = {&_device_suspensor_self, PMF_LEVEL_DRIVER};
// PMF_Q_NONE is not an absent qualifier: a device suspended with it is held by the "system"
// suspensor and needs a resume that names the same one.
const pmf_qual_t *const PMF_Q_NONE = &_pmf_qual_system;
const pmf_qual_t *const PMF_Q_SELF = &_pmf_qual_self;
const pmf_qual_t *const PMF_Q_DRVCTL = &_pmf_qual_drvctl;

// One registration. Handlers with pmf_global set get the event whatever device it was injected
// for; the others only when the device pointers are equal.
struct pmf_event_handler {
	TAILQ_ENTRY(pmf_event_handler) pmf_link;
	pmf_generic_event_t pmf_event;
	void	(*pmf_handler)(device_t);
	device_t pmf_device;
	bool	pmf_global;
};
static TAILQ_HEAD(, pmf_event_handler) pmf_all_events =
    TAILQ_HEAD_INITIALIZER(pmf_all_events);

// pew_work must stay the first member, because pmf_event_worker casts the work pointer it receives
// back to the whole item.
struct pmf_event_workitem {
	struct work		pew_work;
	pmf_generic_event_t	pew_event;
	device_t		pew_device;
};

// As with the event item, psw_work has to come first for the cast in pmf_suspend_worker. The
// qualifier is held by value, but the suspensor it points to must outlive the item.
struct pmf_suspend_workitem {
	struct work	psw_work;
	device_t	psw_dev;
	pmf_qual_t	psw_qual;
};

struct display_class_softc {
	TAILQ_ENTRY(display_class_softc) dc_link;
	device_t dc_dev;
};
// Guarded by raising to IPL_SOFTCLOCK.
static TAILQ_HEAD(, display_class_softc) all_displays = TAILQ_HEAD_INITIALIZER(all_displays);
static callout_t global_idle_counter;
// In seconds; it is multiplied by hz when the timer is set, so 30 at hz 100 gives 3000 ticks.
static u_int idle_timeout = 30;

static struct workqueue *pmf_event_workqueue;
static struct workqueue *pmf_suspend_workqueue;
static struct pool pew_pl;
static prop_dictionary_t pmf_platform;

// Qualifiers.

const struct device_suspensor *
pmf_qual_suspension(const pmf_qual_t *qual)
{
	return qual->pq_suspensor;
}

devact_level_t
pmf_qual_depth(const pmf_qual_t *qual)
{
	return qual->pq_actlvl;
}

// Only a class-level qualifier may be carried down to child devices.
bool
pmf_qual_descend_ok(const pmf_qual_t *qual)
{
	return qual->pq_actlvl == PMF_LEVEL_CLASS;
}

static const char *
ds_name(const struct device_suspensor *ds)
{
	return ds == nullptr ? "<none>" : ds->ds_name;
}

// Follows the delegator chain upward from ds. The search starts at the delegator, so a suspensor
// does not count as delegating to itself; callers test for equality separately.
static bool
suspensor_delegates_to(const struct device_suspensor *ds, const struct device_suspensor *of)
{
	for (const struct device_suspensor *d = ds->ds_delegator; d != nullptr;
	     d = d->ds_delegator) {
		if (d == of)
			return true;
	}
	return false;
}

// Records ds as one reason for the suspension at this level. Adding it twice uses one slot, and a
// slot held by a delegate of ds is taken over in place: if "foo0-self" holds the slot and "self"
// arrives, "self" replaces it. Returns false when neither applies and the array is full.
static bool
add_suspensor(device_t dev, const char *kind, const struct device_suspensor **susp,
    const struct device_suspensor *ds)
{
	int i;

	for (i = 0; i < DEVICE_SUSPENSORS_MAX; i++) {
		if (susp[i] == nullptr)
			continue;
		if (ds == susp[i]) {
			if (pmf_debug_suspensor)
				printf("%s: %s-suspended by %s (delegator %s) already\n",
				    device_xname(dev), kind, ds->ds_name, ds_name(ds->ds_delegator));
			return true;
		}
		if (suspensor_delegates_to(susp[i], ds)) {
			if (pmf_debug_suspensor)
				printf("%s: %s assumes %s-suspension by %s (delegator %s)\n",
				    device_xname(dev), ds->ds_name, kind, susp[i]->ds_name,
				    ds_name(susp[i]->ds_delegator));
			susp[i] = ds;
			return true;
		}
	}
	// Free slots are looked for only after the whole array was searched, since removals leave
	// holes and a match may sit behind one.
	for (i = 0; i < DEVICE_SUSPENSORS_MAX; i++) {
		if (susp[i] == nullptr) {
			susp[i] = ds;
			if (pmf_debug_suspensor)
				printf("%s: newly %s-suspended by %s (delegator %s)\n",
				    device_xname(dev), kind, ds->ds_name, ds_name(ds->ds_delegator));
			return true;
		}
	}
	return false;
}

// Clears the first slot held by ds or by a suspensor that delegates to it. This works in one
// direction only: "self" clears a slot held by "foo0-self", but "foo0-self" cannot clear one that
// "self" has taken over.
static bool
remove_suspensor(device_t dev, const char *kind, const struct device_suspensor **susp,
    const struct device_suspensor *ds)
{
	for (int i = 0; i < DEVICE_SUSPENSORS_MAX; i++) {
		if (susp[i] == nullptr)
			continue;
		if (ds == susp[i] || suspensor_delegates_to(susp[i], ds)) {
			if (pmf_debug_suspensor)
				printf("%s: %s suspension %s (delegator %s) removed by %s\n",
				    device_xname(dev), kind, susp[i]->ds_name,
				    ds_name(susp[i]->ds_delegator), ds->ds_name);
			susp[i] = nullptr;
			return true;
		}
	}
	return false;
}

static bool
any_suspensor(device_t dev, const char *kind, const struct device_suspensor **susp)
{
	bool suspended = false;

	for (int i = 0; i < DEVICE_SUSPENSORS_MAX; i++) {
		if (susp[i] == nullptr)
			continue;
		if (pmf_debug_suspensor)
			printf("%s: %s is suspended by %s (delegator %s)\n", device_xname(dev), kind,
			    susp[i]->ds_name, ds_name(susp[i]->ds_delegator));
		suspended = true;
	}
	return suspended;
}

// Stops at the first level where ds has no slot. This relies on pmf_device_suspend_locked filling
// the class, driver and bus arrays in that order. Only the records change here; no handler runs
// and no suspended flag is cleared.
static void
pmf_remove_suspensors(device_t dev, const struct device_suspensor *ds)
{
	if (!remove_suspensor(dev, "class", dev->dv_class_suspensors, ds))
		return;
	if (!remove_suspensor(dev, "driver", dev->dv_driver_suspensors, ds))
		return;
	(void)remove_suspensor(dev, "bus", dev->dv_bus_suspensors, ds);
}

// Registration.

bool
device_pmf_driver_register(device_t dev, bool (*suspend)(device_t, const pmf_qual_t *),
    bool (*resume)(device_t, const pmf_qual_t *), bool (*shutdown)(device_t, int))
{
	dev->dv_driver_suspend = suspend;
	dev->dv_driver_resume = resume;
	dev->dv_driver_shutdown = shutdown;
	// This flag is what device_pmf_is_registered tests, so from here on the power lock can be
	// taken and transitions are accepted, even if the handlers given are null.
	dev->dv_flags |= DVF_POWER_HANDLERS;
	return true;
}

static const char *
curlwp_name(void)
{
	struct lwp *l = curlwp;

	if (l == nullptr)
		return "";
	if (l->l_name != nullptr)
		return l->l_name;
	return l->l_proc != nullptr ? l->l_proc->p_comm : "";
}

static void
pmf_lock_debug(device_t dev, const char *fn, int line)
{
	device_lock_t dvl = device_getlock(dev);
	aprint_debug_dev(dev, "%s.%d, %s dvl_nlock %d dvl_nwait %d dv_flags %x\n", fn, line,
	    curlwp_name(), dvl->dvl_nlock, dvl->dvl_nwait, dev->dv_flags);
}

// Withdraws the driver's handlers, then sleeps until nobody holds or awaits the power lock. A
// thread that holds the lock itself must not call this, because the count it waits on could then
// not reach zero.
void
device_pmf_driver_deregister(device_t dev)
{
	device_lock_t dvl = device_getlock(dev);

	dev->dv_driver_suspend = nullptr;
	dev->dv_driver_resume = nullptr;

	mutex_enter(&dvl->dvl_mtx);
	// Cleared under dvl_mtx and before the wait, so that each waiter that wakes in
	// device_pmf_lock1 sees the driver leaving and gives up instead of taking the lock.
	dev->dv_flags &= ~DVF_POWER_HANDLERS;
	while (dvl->dvl_nlock > 0 || dvl->dvl_nwait > 0) {
		// Wake a waiter, who fails and hands the wake-up on.
		cv_signal(&dvl->dvl_cv);
		pmf_lock_debug(dev, __func__, __LINE__);
		cv_wait(&dvl->dvl_cv, &dvl->dvl_mtx);
	}
	mutex_exit(&dvl->dvl_mtx);
}

// Lets the parent's driver take part in the registration, for example to attach bus handlers to
// the child. With no parent, or a parent without the hook, there is nothing to ask and the answer
// is true.
bool
device_pmf_driver_child_register(device_t dev)
{
	device_t parent = device_parent(dev);

	if (parent == nullptr || parent->dv_driver_child_register == nullptr)
		return true;
	return (*parent->dv_driver_child_register)(dev);
}

void
device_pmf_driver_set_child_register(device_t dev, bool (*child_register)(device_t))
{
	dev->dv_driver_child_register = child_register;
}

bool
pmf_device_register1(device_t dev, bool (*suspend)(device_t, const pmf_qual_t *),
    bool (*resume)(device_t, const pmf_qual_t *), bool (*shutdown)(device_t, int))
{
	if (!device_pmf_driver_register(dev, suspend, resume, shutdown))
		return false;
	// If the parent refuses the child, the driver registration just made is undone, so a false
	// return leaves the device unregistered.
	if (!device_pmf_driver_child_register(dev)) {
		device_pmf_driver_deregister(dev);
		return false;
	}
	return true;
}

void
pmf_device_deregister(device_t dev)
{
	// Taken down in the reverse of the order of setup: the driver registers first, then the
	// parent's hook, then a class on top.
	device_pmf_class_deregister(dev);
	device_pmf_bus_deregister(dev);
	device_pmf_driver_deregister(dev);
}

void
device_pmf_bus_register(device_t dev, void *priv, bool (*suspend)(device_t, const pmf_qual_t *),
    bool (*resume)(device_t, const pmf_qual_t *), bool (*shutdown)(device_t, int),
    void (*deregister)(device_t))
{
	dev->dv_bus_private = priv;
	dev->dv_bus_resume = resume;
	dev->dv_bus_suspend = suspend;
	dev->dv_bus_shutdown = shutdown;
	dev->dv_bus_deregister = deregister;
}

void
device_pmf_bus_deregister(device_t dev)
{
	// The hook also marks a bus registration as present. It runs before dv_bus_private is cleared,
	// so it can still find its own data there.
	if (dev->dv_bus_deregister == nullptr)
		return;
	(*dev->dv_bus_deregister)(dev);
	dev->dv_bus_private = nullptr;
	dev->dv_bus_suspend = nullptr;
	dev->dv_bus_resume = nullptr;
	dev->dv_bus_deregister = nullptr;
}

void
device_pmf_class_register(device_t dev, void *priv,
    bool (*suspend)(device_t, const pmf_qual_t *), bool (*resume)(device_t, const pmf_qual_t *),
    void (*deregister)(device_t))
{
	dev->dv_class_private = priv;
	dev->dv_class_suspend = suspend;
	dev->dv_class_resume = resume;
	dev->dv_class_deregister = deregister;
}

void
device_pmf_class_deregister(device_t dev)
{
	// As for the bus, the hook needs the private pointer: pmf_class_display_deregister reads its
	// softc from it and frees it, after which the pointer is dropped.
	if (dev->dv_class_deregister == nullptr)
		return;
	(*dev->dv_class_deregister)(dev);
	dev->dv_class_private = nullptr;
	dev->dv_class_suspend = nullptr;
	dev->dv_class_resume = nullptr;
	dev->dv_class_deregister = nullptr;
}

bool
device_pmf_is_registered(device_t dev)
{
	return (dev->dv_flags & DVF_POWER_HANDLERS) != 0;
}

void *
device_pmf_bus_private(device_t dev)
{
	return dev->dv_bus_private;
}

void *
device_pmf_class_private(device_t dev)
{
	return dev->dv_class_private;
}

device_lock_t
device_getlock(device_t dev)
{
	return &dev->dv_lock;
}

// The power lock.

static bool
device_pmf_lock1(device_t dev)
{
	device_lock_t dvl = device_getlock(dev);

	// Entered with dvl_mtx held, which cv_wait gives up while sleeping. The holder does not wait
	// for itself: it may lock again, and dvl_nlock counts the depth. pmf_suspend_worker depends on
	// this, as it holds the lock while pmf_device_suspend takes it once more.
	while (device_pmf_is_registered(dev) && dvl->dvl_nlock > 0 &&
	    dvl->dvl_holder != curlwp) {
		dvl->dvl_nwait++;
		pmf_lock_debug(dev, __func__, __LINE__);
		cv_wait(&dvl->dvl_cv, &dvl->dvl_mtx);
		pmf_lock_debug(dev, __func__, __LINE__);
		dvl->dvl_nwait--;
	}
	// Tested after the wait, because the driver may have deregistered while this thread slept. On
	// false nothing is held, so the caller must not unlock.
	if (!device_pmf_is_registered(dev)) {
		pmf_lock_debug(dev, __func__, __LINE__);
		// The driver is going away; let the next waiter see it too.
		cv_signal(&dvl->dvl_cv);
		return false;
	}
	dvl->dvl_nlock++;
	dvl->dvl_holder = curlwp;
	pmf_lock_debug(dev, __func__, __LINE__);
	return true;
}

// Can sleep until another holder lets go. Each true return needs its own device_pmf_unlock.
bool
device_pmf_lock(device_t dev)
{
	device_lock_t dvl = device_getlock(dev);

	mutex_enter(&dvl->dvl_mtx);
	const bool rc = device_pmf_lock1(dev);
	mutex_exit(&dvl->dvl_mtx);
	return rc;
}

void
device_pmf_unlock(device_t dev)
{
	device_lock_t dvl = device_getlock(dev);

	KASSERT(dvl->dvl_nlock > 0);
	mutex_enter(&dvl->dvl_mtx);
	// The holder is forgotten only at the outermost unlock; after two locks by one thread, the
	// first unlock leaves the count at 1 and the lock still owned.
	if (--dvl->dvl_nlock == 0)
		dvl->dvl_holder = nullptr;
	// Waiters for the lock and a thread in device_pmf_driver_deregister sleep on the same
	// condition variable, so either kind may be woken and each tests its condition again.
	cv_signal(&dvl->dvl_cv);
	pmf_lock_debug(dev, "device_pmf_unlock", __LINE__);
	mutex_exit(&dvl->dvl_mtx);
}

// The per-level steps.

static bool
device_pmf_class_suspend(device_t dev, const pmf_qual_t *qual)
{
	// Already down counts as success. A suspend that failed at a deeper level can therefore be
	// repeated without running this handler twice.
	if ((dev->dv_flags & DVF_CLASS_SUSPENDED) != 0)
		return true;
	// A driver-level qualifier fails the depth test, so the class handler is skipped, yet the flag
	// below is set all the same because the driver step insists on it.
	if (pmf_qual_depth(qual) <= PMF_LEVEL_CLASS && dev->dv_class_suspend != nullptr &&
	    !(*dev->dv_class_suspend)(dev, qual))
		return false;
	dev->dv_flags |= DVF_CLASS_SUSPENDED;
	return true;
}

static bool
device_pmf_driver_suspend(device_t dev, const pmf_qual_t *qual)
{
	if ((dev->dv_flags & DVF_DRIVER_SUSPENDED) != 0)
		return true;
	// Enforces the order: the driver may not go down while the class above it can still hand it
	// work.
	if ((dev->dv_flags & DVF_CLASS_SUSPENDED) == 0)
		return false;
	if (pmf_qual_depth(qual) <= PMF_LEVEL_DRIVER && dev->dv_driver_suspend != nullptr &&
	    !(*dev->dv_driver_suspend)(dev, qual))
		return false;
	dev->dv_flags |= DVF_DRIVER_SUSPENDED;
	return true;
}

static bool
device_pmf_bus_suspend(device_t dev, const pmf_qual_t *qual)
{
	if ((dev->dv_flags & DVF_BUS_SUSPENDED) != 0)
		return true;
	if ((dev->dv_flags & DVF_CLASS_SUSPENDED) == 0 ||
	    (dev->dv_flags & DVF_DRIVER_SUSPENDED) == 0)
		return false;
	// There is no depth test here: the bus handler runs for every qualifier that gets this far. A
	// missing handler counts as success.
	if (dev->dv_bus_suspend != nullptr && !(*dev->dv_bus_suspend)(dev, qual))
		return false;
	dev->dv_flags |= DVF_BUS_SUSPENDED;
	return true;
}

// First step back up. The flag is cleared only after the handler succeeds, so a failed attempt can
// be made again.
static bool
device_pmf_bus_resume(device_t dev, const pmf_qual_t *qual)
{
	if ((dev->dv_flags & DVF_BUS_SUSPENDED) == 0)
		return true;
	if (dev->dv_bus_resume != nullptr && !(*dev->dv_bus_resume)(dev, qual))
		return false;
	dev->dv_flags &= ~DVF_BUS_SUSPENDED;
	return true;
}

static bool
device_pmf_driver_resume(device_t dev, const pmf_qual_t *qual)
{
	if ((dev->dv_flags & DVF_DRIVER_SUSPENDED) == 0)
		return true;
	// The driver cannot touch its hardware until the bus has restored it, so resume runs bus,
	// driver, class, the mirror of suspend.
	if ((dev->dv_flags & DVF_BUS_SUSPENDED) != 0)
		return false;
	if (pmf_qual_depth(qual) <= PMF_LEVEL_DRIVER && dev->dv_driver_resume != nullptr &&
	    !(*dev->dv_driver_resume)(dev, qual))
		return false;
	dev->dv_flags &= ~DVF_DRIVER_SUSPENDED;
	return true;
}

static bool
device_pmf_class_resume(device_t dev, const pmf_qual_t *qual)
{
	if ((dev->dv_flags & DVF_CLASS_SUSPENDED) == 0)
		return true;
	// Last step up: both lower levels must be running before the class may use the device again.
	if ((dev->dv_flags & (DVF_DRIVER_SUSPENDED | DVF_BUS_SUSPENDED)) != 0)
		return false;
	if (pmf_qual_depth(qual) <= PMF_LEVEL_CLASS && dev->dv_class_resume != nullptr &&
	    !(*dev->dv_class_resume)(dev, qual))
		return false;
	dev->dv_flags &= ~DVF_CLASS_SUSPENDED;
	return true;
}

static bool
device_pmf_driver_shutdown(device_t dev, int how)
{
	return dev->dv_driver_shutdown == nullptr || (*dev->dv_driver_shutdown)(dev, how);
}

static bool
device_pmf_bus_shutdown(device_t dev, int how)
{
	return dev->dv_bus_shutdown == nullptr || (*dev->dv_bus_shutdown)(dev, how);
}

// Single devices.

static bool
pmf_device_suspend_locked(device_t dev, const pmf_qual_t *qual)
{
	const struct device_suspensor *ds = pmf_qual_suspension(qual);

	// The suspensor goes into all three arrays whatever the qualifier's depth, before a handler
	// runs. Adding comes first even when the device is already down, so that a second suspensor is
	// recorded and keeps the device down after the first one resumes it.
	if (!add_suspensor(dev, "class", dev->dv_class_suspensors, ds) ||
	    !add_suspensor(dev, "driver", dev->dv_driver_suspensors, ds) ||
	    !add_suspensor(dev, "bus", dev->dv_bus_suspensors, ds))
		return false;
	if (pmf_debug_transition > 1)
		printf("%s: class suspend\n", device_xname(dev));
	if (!device_pmf_class_suspend(dev, qual))
		return false;
	if (pmf_debug_transition > 1)
		printf("%s: driver suspend\n", device_xname(dev));
	if (!device_pmf_driver_suspend(dev, qual))
		return false;
	if (pmf_debug_transition > 1)
		printf("%s: bus suspend\n", device_xname(dev));
	return device_pmf_bus_suspend(dev, qual);
}

// Suspends one device without regard to its children. It can sleep for the power lock, and fails
// for a device without registered handlers. After a false return, levels that had already gone
// down stay down.
bool
pmf_device_suspend(device_t dev, const pmf_qual_t *qual)
{
	if (pmf_debug_transition)
		printf("%s: suspend enter\n", device_xname(dev));
	if (!device_pmf_is_registered(dev) || !device_pmf_lock(dev))
		return false;
	const bool rc = pmf_device_suspend_locked(dev, qual);
	device_pmf_unlock(dev);
	if (pmf_debug_transition)
		printf("%s: suspend exit\n", device_xname(dev));
	return rc;
}

static bool
pmf_device_resume_locked(device_t dev, const pmf_qual_t *qual)
{
	pmf_remove_suspensors(dev, pmf_qual_suspension(qual));
	// True is also the answer when someone else still holds the device, so success does not prove
	// that it runs. If "system" and "drvctl" both suspended it, a resume by "system" returns here
	// and only the one by "drvctl" reaches the handlers.
	if (any_suspensor(dev, "class", dev->dv_class_suspensors) ||
	    any_suspensor(dev, "driver", dev->dv_driver_suspensors) ||
	    any_suspensor(dev, "bus", dev->dv_bus_suspensors))
		return true;
	if (pmf_debug_transition > 1)
		printf("%s: bus resume\n", device_xname(dev));
	if (!device_pmf_bus_resume(dev, qual))
		return false;
	if (pmf_debug_transition > 1)
		printf("%s: driver resume\n", device_xname(dev));
	if (!device_pmf_driver_resume(dev, qual))
		return false;
	if (pmf_debug_transition > 1)
		printf("%s: class resume\n", device_xname(dev));
	return device_pmf_class_resume(dev, qual);
}

// Drops one suspensor and brings the device up if it was the last. The parent is not looked at;
// pmf_device_recursive_resume is the call that sees to the ancestors first.
bool
pmf_device_resume(device_t dev, const pmf_qual_t *qual)
{
	if (pmf_debug_transition)
		printf("%s: resume enter\n", device_xname(dev));
	if (!device_pmf_is_registered(dev) || !device_pmf_lock(dev))
		return false;
	const bool rc = pmf_device_resume_locked(dev, qual);
	device_pmf_unlock(dev);
	if (pmf_debug_transition)
		printf("%s: resume exit\n", device_xname(dev));
	return rc;
}

// Tree walks.

bool
pmf_device_recursive_suspend(device_t dv, const pmf_qual_t *qual)
{
	bool rv = true;
	deviter_t di;
	// The children get the same suspensor but class level, so a driver that suspends itself from
	// driver level still has its children suspended through all three levels.
	pmf_qual_t pq = {pmf_qual_suspension(qual), PMF_LEVEL_CLASS};

	// Each pass scans the whole device list for direct children, and each recursion opens an
	// iterator of its own. The first failure ends the scan, and children already suspended are not
	// resumed.
	for (device_t curdev = deviter_first(&di, (deviter_flags_t)0); curdev != nullptr;
	     curdev = deviter_next(&di)) {
		if (device_parent(curdev) != dv)
			continue;
		if (!pmf_device_recursive_suspend(curdev, &pq)) {
			rv = false;
			break;
		}
	}
	deviter_release(&di);
	return rv && pmf_device_suspend(dv, qual);
}

bool
pmf_device_recursive_resume(device_t dv, const pmf_qual_t *qual)
{
	pmf_qual_t pq = {pmf_qual_suspension(qual), PMF_LEVEL_CLASS};

	// An active device ends the climb, and its own ancestors are not visited. With pci0 active and
	// both ahc0 and sd0 down, a call for sd0 resumes ahc0 and then sd0.
	if (device_is_active(dv))
		return true;
	device_t parent = device_parent(dv);
	if (parent != nullptr && !pmf_device_recursive_resume(parent, &pq))
		return false;
	return pmf_device_resume(dv, qual);
}

// Removes the suspensor from all devices below dv, but not from dv itself. No handler runs, so the
// devices stay down until something resumes them.
bool
pmf_device_descendants_release(device_t dv, const pmf_qual_t *qual)
{
	deviter_t di;

	for (device_t curdev = deviter_first(&di, (deviter_flags_t)0); curdev != nullptr;
	     curdev = deviter_next(&di)) {
		if (device_parent(curdev) != dv)
			continue;
		pmf_remove_suspensors(curdev, pmf_qual_suspension(qual));
		if (!pmf_device_descendants_release(curdev, qual))
			break;
	}
	deviter_release(&di);
	return true;
}

bool
pmf_device_subtree_release(device_t dv, const pmf_qual_t *qual)
{
	pmf_remove_suspensors(dv, pmf_qual_suspension(qual));
	return pmf_device_descendants_release(dv, qual);
}

// Resumes top down: each child comes up before its own children are tried. The first failure ends
// the walk and leaves the remaining devices as they were.
bool
pmf_device_descendants_resume(device_t dv, const pmf_qual_t *qual)
{
	bool rv = true;
	deviter_t di;

	for (device_t curdev = deviter_first(&di, (deviter_flags_t)0); curdev != nullptr;
	     curdev = deviter_next(&di)) {
		if (device_parent(curdev) != dv)
			continue;
		if (!pmf_device_resume(curdev, qual) ||
		    !pmf_device_descendants_resume(curdev, qual)) {
			rv = false;
			break;
		}
	}
	deviter_release(&di);
	return rv;
}

bool
pmf_device_subtree_resume(device_t dv, const pmf_qual_t *qual)
{
	pmf_qual_t pq = {pmf_qual_suspension(qual), PMF_LEVEL_CLASS};

	// The suspensor is dropped from the whole subtree first, then dv and its ancestors come up,
	// and only then the descendants, which need a running parent.
	if (!pmf_device_subtree_release(dv, qual))
		return false;
	if (!pmf_device_recursive_resume(dv, qual))
		return false;
	return pmf_device_descendants_resume(dv, &pq);
}

// System transitions.

// The file-system sync, whose header needs the generated vnode
// operations this library lacks.
void	do_sys_sync(struct lwp *);

bool
pmf_check_system_drivers(void)
{
	// Also tells whether the heading was printed, so it appears once and all the names follow on
	// the same line.
	bool unsupported = false;
	deviter_t di;

	for (device_t curdev = deviter_first(&di, (deviter_flags_t)0); curdev != nullptr;
	     curdev = deviter_next(&di)) {
		if (device_pmf_is_registered(curdev))
			continue;
		if (!unsupported)
			printf("Devices without power management support:");
		printf(" %s", device_xname(curdev));
		unsupported = true;
	}
	deviter_release(&di);
	if (unsupported) {
		printf("\n");
		return false;
	}
	return true;
}

bool
pmf_system_suspend(const pmf_qual_t *qual)
{
	deviter_t di;

	// One device without handlers is enough to refuse, and this is settled before the disks are
	// synced or a device is touched.
	if (!pmf_check_system_drivers())
		return false;

	// Dirty buffers have to be written while the disks still run. This is skipped during a
	// shutdown and after a panic; if the wait gives up, the suspend goes on anyway.
	if (!doing_shutdown && panicstr == nullptr) {
		printf("Flushing disk caches: ");
		do_sys_sync(&lwp0);
		if (buf_syncwait() != 0)
			printf("giving up\n");
		else
			printf("done\n");
	}

	aprint_debug("Suspending devices:");
	// Leaves first, so a child is done before the parent it depends on.
	for (device_t curdev = deviter_first(&di, DEVITER_F_LEAVES_FIRST); curdev != nullptr;
	     curdev = deviter_next(&di)) {
		if (!device_is_active(curdev))
			continue;
		aprint_debug(" %s", device_xname(curdev));
		// A failure is logged and the walk continues. The true returned at the end means that the
		// walk was made, not that all devices went down.
		if (!pmf_device_suspend(curdev, qual))
			aprint_debug("(failed)");
	}
	deviter_release(&di);
	aprint_debug(".\n");
	return true;
}

bool
pmf_system_resume(const pmf_qual_t *qual)
{
	bool rv = true;
	deviter_t di;

	if (!pmf_check_system_drivers())
		return false;

	aprint_debug("Resuming devices:");
	// Root first, so by the time a device is reached its parent has had its turn.
	for (device_t curdev = deviter_first(&di, DEVITER_F_ROOT_FIRST); curdev != nullptr;
	     curdev = deviter_next(&di)) {
		if (device_is_active(curdev) || !device_is_enabled(curdev))
			continue;
		device_t parent = device_parent(curdev);
		// If the parent did not come up, the child is passed over; it is not counted as a failure
		// and does not change the result.
		if (parent != nullptr && !device_is_active(parent))
			continue;
		aprint_debug(" %s", device_xname(curdev));
		if (!pmf_device_resume(curdev, qual)) {
			rv = false;
			aprint_debug("(failed)");
		}
	}
	deviter_release(&di);
	aprint_debug(".\n");
	return rv;
}

// Runs only the bus step and leaves suspensors, driver and class alone. A later pmf_device_resume
// finds the bus flag already clear and goes straight on to the driver.
bool
pmf_system_bus_resume(const pmf_qual_t *qual)
{
	bool rv = true;
	deviter_t di;

	aprint_debug("Powering devices:");
	for (device_t curdev = deviter_first(&di, DEVITER_F_ROOT_FIRST); curdev != nullptr;
	     curdev = deviter_next(&di)) {
		if (!device_pmf_is_registered(curdev) || !device_is_enabled(curdev) ||
		    device_is_active(curdev))
			continue;
		aprint_debug(" %s", device_xname(curdev));
		if (!device_pmf_bus_resume(curdev, qual)) {
			rv = false;
			aprint_debug("(failed)");
		}
	}
	deviter_release(&di);
	aprint_debug("\n");
	return rv;
}

void
pmf_system_shutdown(int how)
{
	// Never released, as for the detach at shutdown.
	static struct deviter di;

	aprint_debug("Shutting down devices:");
	for (device_t curdev =
		 deviter_first(&di, (deviter_flags_t)(DEVITER_F_SHUTDOWN | DEVITER_F_LEAVES_FIRST));
	     curdev != nullptr; curdev = deviter_next(&di)) {
		if (!device_is_active(curdev))
			continue;
		aprint_debug(" shutting down %s, ", device_xname(curdev));
		// A failing driver handler keeps the bus handler of that device from running, but the walk
		// goes on to the next device either way. Nothing is reported to the caller.
		if (!device_pmf_is_registered(curdev))
			aprint_debug("skipped.");
		else if (!device_pmf_driver_shutdown(curdev, how) ||
			 !device_pmf_bus_shutdown(curdev, how))
			aprint_debug("failed.");
		else
			aprint_debug("success.");
	}
}

// Gives a device a suspensor of its own that delegates to "self". The qualifier stores the pointer
// ds, so both objects must live as long as the device can be suspended with them.
void
pmf_self_suspensor_init(device_t dev, struct device_suspensor *ds, pmf_qual_t *pq)
{
	ds->ds_delegator = device_suspensor_self;
	snprintf(ds->ds_name, sizeof(ds->ds_name), "%s-self", device_xname(dev));
	pq->pq_suspensor = ds;
	pq->pq_actlvl = PMF_LEVEL_DRIVER;
}

// Self-suspension requests.

static bool
complete_suspension(device_t dev, const struct device_suspensor **susp, const pmf_qual_t *pqp)
{
	const struct device_suspensor *ds = pmf_qual_suspension(pqp);

	for (int i = 0; i < DEVICE_SUSPENSORS_MAX; i++) {
		if (susp[i] != ds)
			continue;
		// Suspends again in the delegator's name. add_suspensor finds the slot held by ds and lets
		// the delegator take it over, so "foo0-self" becomes "self" in each of the three arrays,
		// and later calls for the other levels then find nothing left to do.
		pmf_qual_t pq = {ds->ds_delegator, pmf_qual_depth(pqp)};
		if (!pmf_device_suspend(dev, &pq))
			return false;
	}
	return true;
}

// Carries out a queued suspension in thread context, where the handlers may sleep. The item is
// freed here whether or not the suspension could be made.
static void
pmf_suspend_worker(struct work *wk, void *)
{
	struct pmf_suspend_workitem *psw = (struct pmf_suspend_workitem *)(void *)wk;
	deviter_t di;
	device_t dev;

	// The stored pointer is looked up in the device tree before it is used; if it is not found,
	// dev ends as null and no suspension takes place.
	for (dev = deviter_first(&di, (deviter_flags_t)0); dev != nullptr; dev = deviter_next(&di)) {
		if (dev == psw->psw_dev)
			break;
	}
	deviter_release(&di);
	if (dev != nullptr && device_pmf_lock(dev)) {
		const pmf_qual_t *qual = &psw->psw_qual;
		// The depth picks the first array to complete. A failure at one level keeps the deeper
		// ones from being tried.
		switch (pmf_qual_depth(qual)) {
		case PMF_LEVEL_CLASS:
			if (complete_suspension(dev, dev->dv_class_suspensors, qual) &&
			    complete_suspension(dev, dev->dv_driver_suspensors, qual))
				(void)complete_suspension(dev, dev->dv_bus_suspensors, qual);
			break;
		case PMF_LEVEL_DRIVER:
			if (complete_suspension(dev, dev->dv_driver_suspensors, qual))
				(void)complete_suspension(dev, dev->dv_bus_suspensors, qual);
			break;
		default:
			(void)complete_suspension(dev, dev->dv_bus_suspensors, qual);
			break;
		}
		device_pmf_unlock(dev);
	}
	kmem_free(psw, sizeof(*psw));
}

// Events.

static void
pmf_event_worker(struct work *wk, void *)
{
	struct pmf_event_workitem *pew = (struct pmf_event_workitem *)(void *)wk;
	struct pmf_event_handler *event;

	TAILQ_FOREACH(event, &pmf_all_events, pmf_link) {
		if (event->pmf_event != pew->pew_event)
			continue;
		// The handler is given the device it was registered with, not the one the event came from.
		// An event injected with a null device reaches the global handlers and those registered
		// with null.
		if (event->pmf_device == pew->pew_device || event->pmf_global)
			(*event->pmf_handler)(event->pmf_device);
	}
	pool_put(&pew_pl, pew);
}

bool
pmf_event_inject(device_t dv, pmf_generic_event_t ev)
{
	// Taken without sleeping, so that callers that cannot sleep may inject events. The price is
	// that an event can be lost when the pool is empty, which the false return reports.
	struct pmf_event_workitem *pew =
	    (struct pmf_event_workitem *)pool_get(&pew_pl, PR_NOWAIT);

	if (pew == nullptr) {
		if (pmf_debug_event)
			printf("%s: PMF event %d dropped (no memory)\n",
			    dv != nullptr ? device_xname(dv) : "<anonymous>", ev);
		return false;
	}
	pew->pew_event = ev;
	pew->pew_device = dv;
	// From here the worker owns pew and may already have returned it to the pool, so the message
	// below uses the arguments instead.
	workqueue_enqueue(pmf_event_workqueue, &pew->pew_work, nullptr);
	if (pmf_debug_event)
		printf("%s: PMF event %d injected\n",
		    dv != nullptr ? device_xname(dv) : "<anonymous>", ev);
	return true;
}

// There is no test for duplicates: a handler registered twice is called twice for each event.
// Handlers run in the order of registration, since new ones go to the tail.
bool
pmf_event_register(device_t dv, pmf_generic_event_t ev, void (*handler)(device_t), bool global)
{
	struct pmf_event_handler *event =
	    (struct pmf_event_handler *)kmem_alloc(sizeof(*event), KM_SLEEP);

	event->pmf_event = ev;
	event->pmf_handler = handler;
	event->pmf_device = dv;
	event->pmf_global = global;
	TAILQ_INSERT_TAIL(&pmf_all_events, event, pmf_link);
	return true;
}

// Removes one registration, the first where all four arguments match. Without a match nothing
// happens.
void
pmf_event_deregister(device_t dv, pmf_generic_event_t ev, void (*handler)(device_t),
    bool global)
{
	struct pmf_event_handler *event;

	TAILQ_FOREACH(event, &pmf_all_events, pmf_link) {
		if (event->pmf_event != ev || event->pmf_handler != handler ||
		    event->pmf_device != dv || event->pmf_global != global)
			continue;
		TAILQ_REMOVE(&pmf_all_events, event, pmf_link);
		kmem_free(event, sizeof(*event));
		// Returning at once matters: going round the loop again would read the link of the entry
		// just freed.
		return;
	}
}

// Platform strings.

bool
pmf_set_platform(const char *key, const char *value)
{
	// The dictionary is created on the first use, so pmf_get_platform has to expect that there is
	// none yet.
	if (pmf_platform == nullptr)
		pmf_platform = prop_dictionary_create();
	if (pmf_platform == nullptr)
		return false;
	return prop_dictionary_set_cstring(pmf_platform, key, value);
}

const char *
pmf_get_platform(const char *key)
{
	const char *value;

	if (pmf_platform == nullptr)
		return nullptr;
	// No copy is made: the string belongs to the dictionary, so the caller must not free it, nor
	// keep it beyond a change of that key.
	if (!prop_dictionary_get_cstring_nocopy(pmf_platform, key, &value))
		return nullptr;
	return value;
}

// Device classes.

#if __has_include("net/if.h")
#include "net/if.h"

static bool
pmf_class_network_suspend(device_t dev, const pmf_qual_t *)
{
	struct ifnet *ifp = (struct ifnet *)device_pmf_class_private(dev);
	// Network interrupts are held off while the interface is stopped, so its interrupt handler
	// cannot run halfway through on this CPU.
	const int s = splnet();
	(*ifp->if_stop)(ifp, 0);
	splx(s);
	return true;
}

static bool
pmf_class_network_resume(device_t dev, const pmf_qual_t *)
{
	struct ifnet *ifp = (struct ifnet *)device_pmf_class_private(dev);
	const int s = splnet();
	// An interface that was not marked up before the suspend is left alone. For the others the
	// running mark is removed first, as the hardware has to be set up anew.
	if ((ifp->if_flags & IFF_UP) != 0) {
		ifp->if_flags &= ~IFF_RUNNING;
		// A failed init is only logged; the class still counts as resumed.
		if ((*ifp->if_init)(ifp) != 0)
			aprint_normal_ifnet(ifp, "resume failed\n");
		(*ifp->if_start)(ifp);
	}
	splx(s);
	return true;
}

bool
pmf_class_network_register(device_t dev, struct ifnet *ifp)
{
	device_pmf_class_register(dev, ifp, pmf_class_network_suspend, pmf_class_network_resume,
	    nullptr);
	return true;
}
#endif

// Runs when the timer expires without activity. The event names no device, so it is up to the
// global handlers to find their display.
static void
input_idle(void *)
{
	if (pmf_debug_idle)
		printf("Input idle handler called\n");
	pmf_event_inject(nullptr, PMFE_DISPLAY_OFF);
}

static void
input_activity_handler(device_t, devactive_t)
{
	// Each input pushes the deadline out to a full idle_timeout from now. With no display
	// registered there is nothing to turn off, and the timer is left alone.
	if (!TAILQ_EMPTY(&all_displays))
		callout_schedule(&global_idle_counter, (int)(idle_timeout * (u_int)hz));
}

static void
pmf_class_input_deregister(device_t dv)
{
	device_active_deregister(dv, input_activity_handler);
}

bool
pmf_class_input_register(device_t dv)
{
	if (!device_active_register(dv, input_activity_handler))
		return false;
	// No suspend or resume handler is needed here; the registration exists so that the activity
	// hook is removed together with the class.
	device_pmf_class_register(dv, nullptr, nullptr, nullptr, pmf_class_input_deregister);
	return true;
}

static void
pmf_class_display_deregister(device_t dv)
{
	struct display_class_softc *sc =
	    (struct display_class_softc *)device_pmf_class_private(dv);
	// Raised before the list is touched, so the timer's softclock handlers cannot run in between
	// on this CPU.
	const int s = splsoftclock();
	TAILQ_REMOVE(&all_displays, sc, dc_link);
	// The last display takes the idle timer with it.
	if (TAILQ_EMPTY(&all_displays))
		callout_stop(&global_idle_counter);
	splx(s);
	kmem_free(sc, sizeof(*sc));
}

bool
pmf_class_display_register(device_t dv)
{
	// Allocated before the priority level is raised, because KM_SLEEP may sleep.
	struct display_class_softc *sc =
	    (struct display_class_softc *)kmem_alloc(sizeof(*sc), KM_SLEEP);
	sc->dc_dev = dv;

	const int s = splsoftclock();
	// Only the first display starts the timer; a later one joins a countdown that is already
	// running and does not lengthen it.
	if (TAILQ_EMPTY(&all_displays))
		callout_schedule(&global_idle_counter, (int)(idle_timeout * (u_int)hz));
	TAILQ_INSERT_HEAD(&all_displays, sc, dc_link);
	splx(s);

	device_pmf_class_register(dv, sc, nullptr, nullptr, pmf_class_display_deregister);
	return true;
}

void
pmf_init(void)
{
	int err;

	// Catches a second call, which would set up the pool and both queues again over live ones.
	KASSERT(pmf_event_workqueue == nullptr);
	// The pool comes before the event queue because each injected event needs an item from it. Its
	// level, IPL_HIGH, lets items be taken from interrupt handlers.
	pool_init(&pew_pl, sizeof(struct pmf_event_workitem), 0, 0, 0, "pewpl", nullptr,
	    IPL_HIGH);
	pool_setlowat(&pew_pl, 1);
	pool_sethiwat(&pew_pl, 8);

	err = workqueue_create(&pmf_event_workqueue, "pmfevent", pmf_event_worker, nullptr,
	    PRI_NONE, IPL_VM, 0);
	if (err)
		panic("couldn't create pmfevent workqueue");
	err = workqueue_create(&pmf_suspend_workqueue, "pmfsuspend", pmf_suspend_worker, nullptr,
	    PRI_NONE, IPL_VM, 0);
	if (err)
		panic("couldn't create pmfsuspend workqueue");

	callout_init(&global_idle_counter, 0);
	// The function is set once here; the later callout_schedule calls pass only a delay and rely
	// on it.
	callout_setfunc(&global_idle_counter, input_idle, nullptr);
}
INIT_STEP(pmf_init);
