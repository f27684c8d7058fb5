// The driver-control device: list, detach, rescan, suspend and resume
// devices, read their properties, and the queue of attach and detach
// events that every open descriptor shares.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "sys/kmem.h"
#include "sys/queue.h"
#include "sys/lwp.h"
#include "sys/drvctlio.h"
#include "kern/kern_drvctl.h"
#include "sys/select.h"
#include "sys/poll.h"

// A queued event. devmon_insert links it at the tail, drvctl_getevent unlinks it at the head, and
// the last drvctl_close1 drains whatever remains; whoever takes it off the queue releases the
// dictionary and frees the record. While it is linked, the queue owns one reference to dce_event.
struct drvctl_event {
	TAILQ_ENTRY(drvctl_event) dce_link;
	prop_dictionary_t dce_event;
};
TAILQ_HEAD(drvctl_queue, drvctl_event);

// Guards the queue, its count and the open count (adaptive).
static kmutex_t drvctl_lock;
static kcondvar_t drvctl_cond;
static struct drvctl_queue drvctl_eventq = TAILQ_HEAD_INITIALIZER(drvctl_eventq);
// Matches the number of records linked on drvctl_eventq, so an insert or removal has to change
// both under drvctl_lock. devmon_insert compares it with DRVCTL_MAX_EVENTS to bound the queue.
int drvctl_eventcnt;
// Descriptors now open. At zero nobody could collect an event, so devmon_insert discards new ones.
static int drvctl_nopen;

// Pollers that found the queue empty; devmon_insert wakes them.
static struct selinfo drvctl_rdsel;

// dcd_rw holds the open flags a caller must have, all of them at once. An entry with a null name
// ends the table and the search in drvctl_command.
struct drvctl_command_desc {
	const char *dcd_name;
	int	(*dcd_func)(struct lwp *, prop_dictionary_t, prop_dictionary_t);
	int	dcd_rw;
};

static int drvctl_command_get_properties(struct lwp *, prop_dictionary_t, prop_dictionary_t);

static const struct drvctl_command_desc drvctl_command_table[] = {
	{"get-properties", drvctl_command_get_properties, DRVCTL_FREAD},
	{nullptr, nullptr, 0},
};

void
drvctl_init(void)
{
	TAILQ_INIT(&drvctl_eventq);
	mutex_init(&drvctl_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&drvctl_cond, "devmon");
	selinit(&drvctl_rdsel);
}
INIT_STEP(drvctl_init);

void
drvctlattach(int)
{
}

// Takes over the caller's reference to ev: it ends up in the queue or is released on an early
// return, so the caller must not rely on ev afterwards.
void
devmon_insert(const char *event, prop_dictionary_t ev)
{
	struct drvctl_event *dce, *odce;

	mutex_enter(&drvctl_lock);
	if (drvctl_nopen == 0) {
		prop_object_release(ev);
		mutex_exit(&drvctl_lock);
		return;
	}
	if (!prop_dictionary_set_cstring(ev, "event", event)) {
		prop_object_release(ev);
		mutex_exit(&drvctl_lock);
		return;
	}
	// KM_NOSLEEP because drvctl_lock is held; if it fails, the new event is dropped. Allocating
	// before the eviction below means that a failure costs no event already queued.
	dce = (struct drvctl_event *)kmem_alloc(sizeof(*dce), KM_NOSLEEP);
	if (dce == nullptr) {
		prop_object_release(ev);
		mutex_exit(&drvctl_lock);
		return;
	}
	dce->dce_event = ev;
	// A full queue gives up its oldest event: the count drops by one here and returns to
	// DRVCTL_MAX_EVENTS after the insert.
	if (drvctl_eventcnt == DRVCTL_MAX_EVENTS) {
		odce = TAILQ_FIRST(&drvctl_eventq);
		TAILQ_REMOVE(&drvctl_eventq, odce, dce_link);
		prop_object_release(odce->dce_event);
		kmem_free(odce, sizeof(*odce));
		--drvctl_eventcnt;
	}
	TAILQ_INSERT_TAIL(&drvctl_eventq, dce, dce_link);
	++drvctl_eventcnt;
	// There are two kinds of waiter: drvctl_getevent sleeps on the condition variable, while poll
	// callers were recorded by drvctl_poll1.
	cv_broadcast(&drvctl_cond);
	selnotify(&drvctl_rdsel, POLLIN | POLLRDNORM, 0);
	mutex_exit(&drvctl_lock);
}

prop_dictionary_t
drvctl_oldest_event(void)
{
	mutex_enter(&drvctl_lock);
	struct drvctl_event *dce = TAILQ_FIRST(&drvctl_eventq);
	mutex_exit(&drvctl_lock);
	return dce != nullptr ? dce->dce_event : nullptr;
}

void
drvctl_open1(void)
{
	mutex_enter(&drvctl_lock);
	drvctl_nopen++;
	mutex_exit(&drvctl_lock);
}

// The last close empties the queue, as no descriptor is left to read it. With two open, the first
// close just lowers the count to 1.
int
drvctl_close1(void)
{
	struct drvctl_event *dce;

	mutex_enter(&drvctl_lock);
	KASSERT(drvctl_nopen > 0);
	if (--drvctl_nopen == 0) {
		while ((dce = TAILQ_FIRST(&drvctl_eventq)) != nullptr) {
			TAILQ_REMOVE(&drvctl_eventq, dce, dce_link);
			KASSERT(drvctl_eventcnt > 0);
			--drvctl_eventcnt;
			prop_object_release(dce->dce_event);
			kmem_free(dce, sizeof(*dce));
		}
	}
	mutex_exit(&drvctl_lock);
	return 0;
}

int
drvctl_poll1(int events)
{
	int revents = 0;

	// The emptiness test and selrecord share one hold of the lock that devmon_insert takes; an
	// event arriving between them would otherwise not wake the poller.
	mutex_enter(&drvctl_lock);
	if (!TAILQ_EMPTY(&drvctl_eventq))
		revents = events & (POLLIN | POLLRDNORM);
	else
		selrecord(curlwp, &drvctl_rdsel);
	mutex_exit(&drvctl_lock);
	return revents;
}

// A device name of a request: EINVAL unless it ends within its field.
static int
drvctl_name(const char *field, char *name)
{
	if (memchr(field, '\0', DRVCTL_DEVNAMELEN) == nullptr)
		return EINVAL;
	// The whole field is copied, so name must have room for DRVCTL_DEVNAMELEN bytes.
	memcpy(name, field, DRVCTL_DEVNAMELEN);
	return 0;
}

static int
detachdevbyname(const char *devname)
{
	device_t d = device_find_by_xname(devname);

	if (d == nullptr)
		return ENXIO;
	// A parent without a ca_childdetached hook has no way to be told that its child is gone, so
	// the detach is refused. A device with no parent skips this test.
	if (d->dv_parent != nullptr && d->dv_parent->dv_cfattach->ca_childdetached == nullptr)
		return ENOTSUP;
	return config_detach(d, 0);
}

static int
rescanbus(const char *busname, const char *ifattr, int numlocators, const int *locators)
{
	// numlocators must not exceed DRVCTL_MAXLOCATORS; drvctl_ioctl1 checks that before calling.
	// Locators not given stay -1: two of them, 3 and 0, make the array 3, 0, -1 and so on.
	int locs[DRVCTL_MAXLOCATORS];
	device_t d;
	const struct cfiattrdata *const *ap;

	for (int i = 0; i < (int)DRVCTL_MAXLOCATORS; i++)
		locs[i] = -1;
	for (int i = 0; i < numlocators; i++)
		locs[i] = locators[i];

	if ((d = device_find_by_xname(busname)) == nullptr)
		return ENXIO;
	if (d->dv_cfattach->ca_rescan == nullptr || d->dv_cfdriver->cd_attrs == nullptr)
		return ENODEV;

	ap = d->dv_cfdriver->cd_attrs;
	if (ifattr != nullptr) {
		for (; *ap != nullptr; ap++) {
			if (strcmp((*ap)->ci_name, ifattr) == 0)
				break;
		}
		if (*ap == nullptr)
			return EINVAL;
	} else {
		// Only a driver with one attribute leaves it to be guessed.
		if (ap[0] == nullptr || ap[1] != nullptr)
			return EINVAL;
		ifattr = ap[0]->ci_name;
	}

	const int rc = (*d->dv_cfattach->ca_rescan)(d, ifattr, locs);
	config_deferred(nullptr);
	return rc;
}

// l_children works both ways: on entry the number of name slots at l_childname, on return the
// number of children counted. With 2 slots and 5 children, two names are copied and it becomes 5.
// A caller can pass l_childname as 0 to learn the size first.
static int
listdevbyname(struct devlistargs *l)
{
	device_t d, child;
	deviter_t di;
	int cnt = 0, error = 0;
	char name[DRVCTL_DEVNAMELEN];

	if (l->l_devname[0] == '\0') {
		// With no name given, the devices that have no parent are listed, since the loop compares
		// each parent with d.
		d = nullptr;
	} else {
		if (memchr(l->l_devname, '\0', sizeof(l->l_devname)) == nullptr)
			return EINVAL;
		if ((d = device_find_by_xname(l->l_devname)) == nullptr)
			return ENXIO;
	}

	for (child = deviter_first(&di, (deviter_flags_t)0); child != nullptr;
	     child = deviter_next(&di)) {
		if (device_parent(child) != d)
			continue;
		if (l->l_childname != 0 && (uint32_t)cnt < l->l_children) {
			// The whole fixed-size slot is copied out, so it is cleared first; stack bytes after
			// the terminator would otherwise reach user space.
			memset(name, 0, sizeof(name));
			strlcpy(name, device_xname(child), sizeof(name));
			error = copyout(name,
			    (void *)(uintptr_t)(l->l_childname + (uint32_t)cnt * sizeof(name)),
			    sizeof(name));
			if (error != 0) {
				++cnt;
				break;
			}
		}
		++cnt;
	}
	deviter_release(&di);
	l->l_children = (uint32_t)cnt;
	return error;
}

// devname is borrowed from the argument dictionary. It stays valid because drvctl_command holds
// command_dict until the handler has returned.
static int
drvctl_command_get_properties(struct lwp *, prop_dictionary_t command_dict,
    prop_dictionary_t results_dict)
{
	prop_dictionary_t args_dict;
	const char *devname;
	deviter_t di;
	device_t dev;

	if (!prop_dictionary_get_dict(command_dict, "drvctl-arguments", &args_dict) ||
	    !prop_dictionary_get_cstring_nocopy(args_dict, "device-name", &devname))
		return EINVAL;

	for (dev = deviter_first(&di, (deviter_flags_t)0); dev != nullptr; dev = deviter_next(&di)) {
		if (strcmp(device_xname(dev), devname) == 0) {
			prop_dictionary_set(results_dict, "drvctl-result-data",
			    device_properties(dev));
			break;
		}
	}
	deviter_release(&di);
	return dev == nullptr ? ESRCH : 0;
}

// Two results travel separately: the handler's error goes into results_dict as drvctl-error, while
// the ioctl itself returns the result of the copyout. An unknown device thus gives an ioctl that
// returns 0 with ESRCH in the dictionary.
static int
drvctl_command(int fflag, struct prop_xml_ref *pref, u_long cmd)
{
	prop_dictionary_t command_dict, results_dict;
	const char *command;
	const struct drvctl_command_desc *dcd;
	int error;

	if ((error = prop_dictionary_copyin_ioctl(pref, cmd, &command_dict)) != 0)
		return error;
	results_dict = prop_dictionary_create();
	if (results_dict == nullptr) {
		prop_object_release(command_dict);
		return ENOMEM;
	}
	if (!prop_dictionary_get_cstring_nocopy(command_dict, "drvctl-command", &command)) {
		error = EINVAL;
		goto out;
	}
	for (dcd = drvctl_command_table; dcd->dcd_name != nullptr; dcd++) {
		if (strcmp(command, dcd->dcd_name) == 0)
			break;
	}
	if (dcd->dcd_name == nullptr) {
		error = EINVAL;
		goto out;
	}
	if ((fflag & dcd->dcd_rw) != dcd->dcd_rw) {
		error = EPERM;
		goto out;
	}
	error = (*dcd->dcd_func)(curlwp, command_dict, results_dict);
	prop_dictionary_set_int32(results_dict, "drvctl-error", error);
	error = prop_dictionary_copyout_ioctl(pref, cmd, results_dict);
out:
	prop_object_release(command_dict);
	prop_object_release(results_dict);
	return error;
}

static int
drvctl_getevent(int fflag, struct prop_xml_ref *pref, u_long cmd)
{
	struct drvctl_event *dce;
	int error;

	if ((fflag & (DRVCTL_FREAD | DRVCTL_FWRITE)) != (DRVCTL_FREAD | DRVCTL_FWRITE))
		return EPERM;

	mutex_enter(&drvctl_lock);
	// The head is tested again after a wakeup, because cv_broadcast wakes all the waiters and
	// another reader may have taken the event first. A signal ends the wait with an error.
	while ((dce = TAILQ_FIRST(&drvctl_eventq)) == nullptr) {
		if ((fflag & DRVCTL_FNONBLOCK) != 0) {
			mutex_exit(&drvctl_lock);
			return EWOULDBLOCK;
		}
		error = cv_wait_sig(&drvctl_cond, &drvctl_lock);
		if (error != 0) {
			mutex_exit(&drvctl_lock);
			return error;
		}
	}
	TAILQ_REMOVE(&drvctl_eventq, dce, dce_link);
	KASSERT(drvctl_eventcnt > 0);
	drvctl_eventcnt--;
	mutex_exit(&drvctl_lock);

	// The record is off the queue and belongs to this thread alone, so the copyout to user memory
	// can run without the lock.
	error = prop_dictionary_copyout_ioctl(pref, cmd, dce->dce_event);
	prop_object_release(dce->dce_event);
	kmem_free(dce, sizeof(*dce));
	return error;
}

int
drvctl_ioctl1(int fflag, u_long cmd, void *data)
{
	char name[DRVCTL_DEVNAMELEN];
	int res;

	// Changing the tree needs a descriptor opened for writing.
	switch (cmd) {
	case DRVCTL_DETACH:
	case DRVCTL_RESCAN:
	case DRVCTL_SUSPEND:
	case DRVCTL_RESUME:
		if ((fflag & DRVCTL_FWRITE) == 0)
			return EPERM;
		break;
	default:
		break;
	}

	switch (cmd) {
	case DRVCTL_SUSPEND:
	case DRVCTL_RESUME: {
		struct devpmargs *a = (struct devpmargs *)data;
		if ((res = drvctl_name(a->devname, name)) != 0)
			return res;
		device_t dev = device_find_by_xname(name);
		if (dev == nullptr)
			return ENXIO;
		// DEVPM_F_SUBTREE matters for resume alone; suspend ignores the flags.
		bool ok;
		if (cmd == DRVCTL_SUSPEND)
			ok = pmf_device_recursive_suspend(dev, PMF_Q_DRVCTL);
		else if ((a->flags & DEVPM_F_SUBTREE) != 0)
			ok = pmf_device_subtree_resume(dev, PMF_Q_DRVCTL);
		else
			ok = pmf_device_recursive_resume(dev, PMF_Q_DRVCTL);
		return ok ? 0 : EBUSY;
	}
	case DRVCTL_LIST:
		return listdevbyname((struct devlistargs *)data);
	case DRVCTL_DETACH: {
		struct devdetachargs *a = (struct devdetachargs *)data;
		if ((res = drvctl_name(a->l_devname, name)) != 0)
			return res;
		return detachdevbyname(name);
	}
	case DRVCTL_RESCAN: {
		struct devrescanargs *d = (struct devrescanargs *)data;
		char bus[DRVCTL_DEVNAMELEN], attr[DRVCTL_DEVNAMELEN];
		int *locs = nullptr;
		size_t locs_sz = 0;

		memcpy(bus, d->busname, sizeof(bus));
		memcpy(attr, d->ifattr, sizeof(attr));
		bus[sizeof(bus) - 1] = '\0';
		attr[sizeof(attr) - 1] = '\0';
		if (d->numlocators != 0) {
			// This bound also protects the fixed array in rescanbus, which does not check the
			// count again.
			if (d->numlocators > DRVCTL_MAXLOCATORS)
				return EINVAL;
			locs_sz = d->numlocators * sizeof(int);
			locs = (int *)kmem_alloc(locs_sz, KM_SLEEP);
			res = copyin((const void *)(uintptr_t)d->locators, locs, locs_sz);
			if (res != 0) {
				kmem_free(locs, locs_sz);
				return res;
			}
		}
		// An empty attribute name is passed as null, which asks rescanbus to use the driver's sole
		// attribute.
		res = rescanbus(bus, attr[0] != '\0' ? attr : nullptr, (int)d->numlocators, locs);
		if (locs != nullptr)
			kmem_free(locs, locs_sz);
		return res;
	}
	case DRVCTL_COMMAND:
		return drvctl_command(fflag, (struct prop_xml_ref *)data, cmd);
	case DRVCTL_GET_EVENT:
		return drvctl_getevent(fflag, (struct prop_xml_ref *)data, cmd);
	default:
		return EPASSTHROUGH;
	}
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(drvctl);
