// Autoconfiguration: the registered drivers, attachments and candidate
// tables, the search for the best candidate under a parent, attaching and
// detaching devices, and walks over the device list while devices come
// and go.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/callout.h"
#include "sys/lwp.h"
#include "sys/reboot.h"
#include "sys/sysctl.h"
#include "kern/subr_autoconf.h"

// Matches candidate table entries against parents, turns the best match into a live device, and
// takes such devices apart again on request. The found functions search the tables, allocate a
// device and its unit, link it into the device list and run the driver's attach hook, which can
// find children in turn. Detaching runs the hooks, then unlinks the device at once or, while a
// walk or another writer is counted, stamps it with a generation and leaves it for a later
// config_alldevs_enter. Drivers must be registered before their attachments, and config_init must
// have set up the locks before devices are attached or walked.
struct devicelist alldevs = TAILQ_HEAD_INITIALIZER(alldevs);
struct cfdriverlist allcfdrivers = LIST_HEAD_INITIALIZER(allcfdrivers);
struct cftablelist allcftables = TAILQ_HEAD_INITIALIZER(allcftables);
// Guards alldevs, the unit arrays, the generations and the walk counts.
// Spin at IPL_VM; below every driver lock, nothing is called under it.
kmutex_t alldevs_mtx;
// Starts at 1 because a zero dv_del_gen means that a device has not been deleted. Each walk takes
// the current value and increments it, so additions and deletions can be ordered against the start
// of that walk.
uint64_t alldevs_gen = 1;
// Walks and writers in progress. A deleted device is unlinked only while both are zero, since a
// walk keeps a bare pointer to its next device between calls, with the mutex dropped.
int alldevs_nread, alldevs_nwrite;
// Set when a device was marked deleted but could not be unlinked yet. It spares
// config_collect_garbage a scan of the list when nothing is waiting.
bool alldevs_garbage;
// When true, config_detach runs the detach hook at shutdown even for devices without
// DVF_DETACH_SHUTDOWN.
bool detachall;
bool config_initialized;

// Guards config_pending, twiddling and the finalisation wait (adaptive).
kmutex_t config_misc_lock;
kcondvar_t config_misc_cv;
callout_t config_twiddle_ch;

// Wraps the built-in cfdata table. It is static storage, so config_cfdata_detach must not pass it
// to kmem_free.
static struct cftable initcftable;

// Indexed by the return value of a print callback; config_found_sm_loc first maps values outside 0
// to 2 to UNCONF.
static const char *const msgs[3] = {"", " not configured\n", " unsupported\n"};

// Registration vectors.

namespace {

// Shares its signature with drv_undo, so a caller can swap the two and use the same vector walk
// for removal, with registration as the undo step.
int
drv_do(struct cfdriver *cd)
{
	return config_cfdriver_attach(cd);
}

int
drv_undo(struct cfdriver *cd)
{
	return config_cfdriver_detach(cd);
}

using drvfn = int (*)(struct cfdriver *);
using attfn = int (*)(const char *, struct cfattach *);

// Applies drv_do_fn to a null-terminated vector as all or nothing. Without dopanic, a failure at
// index 2 undoes entry 1, then entry 0, ignores the results of those undo calls and returns the
// error. With dopanic a failure does not return, which is what the rollback callers ask for.
int
frob_cfdrivervec(struct cfdriver *const *cfdriverv, drvfn drv_do_fn, drvfn drv_undo_fn,
    const char *style, bool dopanic)
{
	int i, error = 0;

	for (i = 0; cfdriverv[i] != nullptr; i++) {
		if ((error = drv_do_fn(cfdriverv[i])) != 0)
			break;
	}
	if (error == 0)
		return 0;
	if (dopanic)
		panic("configure: `%s' driver %s failed: %d", cfdriverv[i]->cd_name, style, error);
	printf("configure: `%s' driver %s failed: %d\n", cfdriverv[i]->cd_name, style, error);
	while (--i >= 0)
		(void)drv_undo_fn(cfdriverv[i]);
	return error;
}

// Keeps the same contract for a two-level vector: the drivers end at a null cfai_name and each
// driver's list ends at a null entry. At the bad label, i and j still name the attachment that
// failed, which both the messages and the undo loop rely on.
int
frob_cfattachvec(const struct cfattachinit *cfattachv, attfn att_do, attfn att_undo,
    const char *style, bool dopanic)
{
	int i, j = 0, error = 0;

	for (i = 0; cfattachv[i].cfai_name != nullptr; i++) {
		for (j = 0; cfattachv[i].cfai_list[j] != nullptr; j++) {
			if ((error = att_do(cfattachv[i].cfai_name, cfattachv[i].cfai_list[j])) != 0)
				goto bad;
		}
	}
	return 0;
bad:
	if (dopanic)
		panic("configure: attachment `%s' of `%s' driver %s failed: %d",
		    cfattachv[i].cfai_list[j]->ca_name, cfattachv[i].cfai_name, style, error);
	printf("configure: attachment `%s' of `%s' driver %s failed: %d\n",
	    cfattachv[i].cfai_list[j]->ca_name, cfattachv[i].cfai_name, style, error);
	// Undo what was done, this driver's list first, then every earlier one.
	for (;;) {
		// The pre-decrement skips the entry that failed. If entry 1 of driver 2 fails, entry 0 of
		// driver 2 is undone, then the lists of drivers 1 and 0, each from its end.
		while (--j >= 0)
			(void)att_undo(cfattachv[i].cfai_name, cfattachv[i].cfai_list[j]);
		if (--i < 0)
			break;
		// Finds the length of the earlier list, so that the pre-decrement on the next turn lands
		// on its last entry.
		for (j = 0; cfattachv[i].cfai_list[j] != nullptr; j++)
			;
	}
	return error;
}

} // namespace

void
config_init(void)
{
	// A second run would reinitialise locks in use and insert initcftable into the list twice.
	if (config_initialized)
		return;
	mutex_init(&alldevs_mtx, MUTEX_SPIN, IPL_VM);
	mutex_init(&config_misc_lock, MUTEX_ADAPTIVE, IPL_NONE);
	cv_init(&config_misc_cv, "cfgmisc");
	callout_init(&config_twiddle_ch, CALLOUT_MPSAFE);

	// Drivers go first because config_cfattach_attach looks its driver up by name and returns
	// ESRCH when it is absent. Both vectors run with dopanic set, so a duplicate name stops the
	// boot.
	frob_cfdrivervec(cfdriver_list_initial, drv_do, drv_undo, "bootstrap", true);
	frob_cfattachvec(cfattachinit, config_cfattach_attach, config_cfattach_detach,
	    "bootstrap", true);

	initcftable.ct_cfdata = cfdata;
	TAILQ_INSERT_TAIL(&allcftables, &initcftable, ct_list);
	config_initialized = true;
}

// The sysctl tree, when the image holds it.

void
config_init_mi(void)
{
	if (!config_initialized)
		config_init();
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_BOOL, "detachall", "Detach all devices at shutdown", nullptr, 0, &detachall,
	    sizeof(detachall), CTL_KERN, CTL_CREATE, CTL_EOL);
}
INIT_STEP(config_init_mi);

// Drivers and attachments.

int
config_cfdriver_attach(struct cfdriver *cd)
{
	struct cfdriver *lcd;

	LIST_FOREACH(lcd, &allcfdrivers, cd_list) {
		if (strcmp(lcd->cd_name, cd->cd_name) == 0)
			return EEXIST;
	}
	// The driver starts with no attachments, and any already on this head would be lost, so they
	// must be registered after the driver.
	LIST_INIT(&cd->cd_attach);
	LIST_INSERT_HEAD(&allcfdrivers, cd, cd_list);
	return 0;
}

// Refuses with EBUSY while a unit is in use or an attachment is still registered, so attachments
// have to be removed before their driver.
int
config_cfdriver_detach(struct cfdriver *cd)
{
	struct alldevs_foray af;
	int i, rc = 0;

	// Entering also unlinks devices that were marked deleted, if no walk or writer is active, so
	// their slots are already empty when the units are checked.
	config_alldevs_enter(&af);
	for (i = 0; i < cd->cd_ndevs; i++) {
		if (cd->cd_devs[i] != nullptr) {
			rc = EBUSY;
			break;
		}
	}
	config_alldevs_exit(&af);
	if (rc != 0)
		return rc;
	if (LIST_FIRST(&cd->cd_attach) != nullptr)
		return EBUSY;
	LIST_REMOVE(cd, cd_list);
	// Holds because config_devunlink drops the unit array together with the driver's last device.
	KASSERT(cd->cd_devs == nullptr);
	return 0;
}

struct cfdriver *
config_cfdriver_lookup(const char *name)
{
	struct cfdriver *cd;

	LIST_FOREACH(cd, &allcfdrivers, cd_list) {
		if (strcmp(cd->cd_name, name) == 0)
			return cd;
	}
	return nullptr;
}

// Returns ESRCH for an unregistered driver and EEXIST for a name already on that driver's list.
// Two drivers may each have an attachment of the same name.
int
config_cfattach_attach(const char *driver, struct cfattach *ca)
{
	struct cfattach *lca;
	struct cfdriver *cd = config_cfdriver_lookup(driver);

	if (cd == nullptr)
		return ESRCH;
	LIST_FOREACH(lca, &cd->cd_attach, ca_list) {
		if (strcmp(lca->ca_name, ca->ca_name) == 0)
			return EEXIST;
	}
	LIST_INSERT_HEAD(&cd->cd_attach, ca, ca_list);
	return 0;
}

int
config_cfattach_detach(const char *driver, struct cfattach *ca)
{
	struct alldevs_foray af;
	struct cfdriver *cd = config_cfdriver_lookup(driver);
	int rc = 0;

	if (cd == nullptr)
		return ESRCH;
	config_alldevs_enter(&af);
	for (int i = 0; i < cd->cd_ndevs; i++) {
		device_t dev = cd->cd_devs[i];
		// A device calls its hooks through dv_cfattach until it is gone, so a single remaining
		// instance blocks the removal.
		if (dev != nullptr && dev->dv_cfattach == ca) {
			rc = EBUSY;
			break;
		}
	}
	config_alldevs_exit(&af);
	if (rc != 0)
		return rc;
	LIST_REMOVE(ca, ca_list);
	return 0;
}

struct cfattach *
config_cfattach_lookup_cd(struct cfdriver *cd, const char *atname)
{
	struct cfattach *ca;

	LIST_FOREACH(ca, &cd->cd_attach, ca_list) {
		if (strcmp(ca->ca_name, atname) == 0)
			return ca;
	}
	return nullptr;
}

struct cfattach *
config_cfattach_lookup(const char *name, const char *atname)
{
	struct cfdriver *cd = config_cfdriver_lookup(name);

	if (cd == nullptr)
		return nullptr;
	return config_cfattach_lookup_cd(cd, atname);
}

// Interface attributes.

static const struct cfiattrdata *
cfdriver_get_iattr(const struct cfdriver *cd, const char *ia)
{
	if (cd->cd_attrs == nullptr)
		return nullptr;
	for (const struct cfiattrdata *const *cpp = cd->cd_attrs; *cpp != nullptr; cpp++) {
		// A null name asks for any attribute and yields the first one in the list.
		if (ia == nullptr || strcmp((*cpp)->ci_name, ia) == 0)
			return *cpp;
	}
	return nullptr;
}

// With a driver given, only its own attributes are searched. Without one, the first match among
// all registered drivers is returned.
const struct cfiattrdata *
cfiattr_lookup(const char *name, const struct cfdriver *cd)
{
	const struct cfdriver *d;

	if (cd != nullptr)
		return cfdriver_get_iattr(cd, name);
	LIST_FOREACH(d, &allcfdrivers, cd_list) {
		const struct cfiattrdata *ia = cfdriver_get_iattr(d, name);
		if (ia != nullptr)
			return ia;
	}
	return nullptr;
}

const char *
cfdata_ifattr(const struct cfdata *cf)
{
	return cf->cf_pspec->cfp_iattr;
}

int
ifattr_match(const char *wanted, const char *name)
{
	return wanted == nullptr || strcmp(wanted, name) == 0;
}

// Tests whether a parent specification accepts this device. The parent's driver must carry the
// interface attribute; after that, a null cfp_parent accepts any such driver, while a named one
// must match, and a cfp_unit of -1 then accepts each of its units.
int
cfparent_match(const device_t parent, const struct cfparent *cfp)
{
	struct cfdriver *pcd = parent->dv_cfdriver;

	if (cfdriver_get_iattr(pcd, cfp->cfp_iattr) == nullptr)
		return 0;
	if (cfp->cfp_parent == nullptr)
		return 1;
	if (strcmp(cfp->cfp_parent, pcd->cd_name) != 0)
		return 0;
	return cfp->cfp_unit == -1 || cfp->cfp_unit == parent->dv_unit;
}

// Search.

int
config_match(device_t parent, cfdata_t cf, void *aux)
{
	struct cfattach *ca = config_cfattach_lookup(cf->cf_name, cf->cf_atname);

	// An unregistered attachment yields 0, which the searches treat as no match, so a table may
	// name drivers that are not present.
	if (ca == nullptr)
		return 0;
	return (*ca->ca_match)(parent, cf, aux);
}

int
config_stdsubmatch(device_t parent, cfdata_t cf, const int *locs, void *aux)
{
	const struct cfiattrdata *ci =
	    cfiattr_lookup(cfdata_ifattr(cf), parent->dv_cfdriver);

	if (ci != nullptr) {
		for (int i = 0; i < ci->ci_loclen; i++) {
			const struct cflocdesc *cl = &ci->ci_locdesc[i];
			// A configured value equal to the declared default is a wildcard, provided the locator
			// has a default at all. Any other value must equal the one passed in, so with null
			// locs it rejects the entry. With defaults of -1, an entry of {3, -1} accepts {3, 7}
			// and rejects {4, 7}.
			if (cl->cld_defaultstr != nullptr && cf->cf_loc[i] == cl->cld_default)
				continue;
			if (locs == nullptr || cf->cf_loc[i] != locs[i])
				return 0;
		}
	}
	return config_match(parent, cf, aux);
}

static bool
cfdata_eligible(const struct cfdata *cf)
{
	// Attaching leaves a starred entry's state alone, so it can match again and again, while a
	// fixed entry becomes FSTATE_FOUND and drops out until its device is detached.
	return cf->cf_fstate != FSTATE_FOUND && cf->cf_fstate != FSTATE_DISABLED &&
	    cf->cf_fstate != FSTATE_DISABLED_STARRED;
}

cfdata_t
config_search_loc(cfsubmatch_t fn, device_t parent, const char *ifattr, const int *locs,
    void *aux)
{
	struct cftable *ct;
	cfdata_t best = nullptr;
	int pri = 0;

	TAILQ_FOREACH(ct, &allcftables, ct_list) {
		for (cfdata_t cf = ct->ct_cfdata; cf->cf_name != nullptr; cf++) {
			// An entry with a null cf_pspec names no parent, and both cfdata_ifattr and
			// cfparent_match would dereference that pointer.
			if (cf->cf_pspec == nullptr || !cfdata_eligible(cf))
				continue;
			if (ifattr != nullptr && !ifattr_match(ifattr, cfdata_ifattr(cf)))
				continue;
			if (!cfparent_match(parent, cf->cf_pspec))
				continue;
			int p = fn != nullptr ? (*fn)(parent, cf, locs, aux) :
						config_match(parent, cf, aux);
			// The comparison is strict and pri starts at 0, so a result of 0 or less is no match
			// and the earlier entry wins a tie: results of 1, 5 and 5 pick the second entry.
			if (p > pri) {
				best = cf;
				pri = p;
			}
		}
	}
	return best;
}

cfdata_t
config_search_ia(cfsubmatch_t fn, device_t parent, const char *ifattr, void *aux)
{
	return config_search_loc(fn, parent, ifattr, nullptr, aux);
}

cfdata_t
config_rootsearch(cfsubmatch_t fn, const char *rootname, void *aux)
{
	cfdata_t best = nullptr;
	int pri = 0;

	// cfroots holds indexes into the built-in cfdata and ends at a negative value, so tables added
	// at run time are not searched for roots.
	for (const short *p = cfroots; *p >= 0; p++) {
		cfdata_t cf = &cfdata[*p];
		if (strcmp(cf->cf_name, rootname) != 0 || !cfdata_eligible(cf))
			continue;
		int m = fn != nullptr ? (*fn)(ROOT, cf, nullptr, aux) :
					config_match(ROOT, cf, aux);
		if (m > pri) {
			best = cf;
			pri = m;
		}
	}
	return best;
}

// Reader/writer sections and reclamation.

static void
config_devunlink(device_t dev, struct devicelist *garbage)
{
	struct cfdriver *cd = dev->dv_cfdriver;

	KASSERT(mutex_owned(&alldevs_mtx));
	// The same dv_list link serves both lists, so the device must leave alldevs before it joins
	// the garbage list. Callers get here only with both walk counts at zero.
	TAILQ_REMOVE(&alldevs, dev, dv_list);
	KASSERT(cd->cd_devs[dev->dv_unit] == dev);
	cd->cd_devs[dev->dv_unit] = nullptr;
	TAILQ_INSERT_TAIL(garbage, dev, dv_list);

	// cd_ndevs counts slots, not devices, so a scan is needed to tell whether this was the
	// driver's last unit. Once the array is dropped, the next attach grows it again from zero
	// slots.
	for (int i = 0; i < cd->cd_ndevs; i++) {
		if (cd->cd_devs[i] != nullptr)
			return;
	}
	// The unit array is freed with the device, outside the spin lock.
	dev->dv_garbage.dg_devs = cd->cd_devs;
	dev->dv_garbage.dg_ndevs = cd->cd_ndevs;
	cd->cd_devs = nullptr;
	cd->cd_ndevs = 0;
}

static void
config_collect_garbage(struct devicelist *garbage)
{
	device_t dv;

	KASSERT(mutex_owned(&alldevs_mtx));
	// The scan restarts after each unlink because the device's link now belongs to another list. A
	// full pass without a marked device clears the flag; while a walk or writer is active the loop
	// does not run and the flag stays set for a later entry.
	while (alldevs_nwrite == 0 && alldevs_nread == 0 && alldevs_garbage) {
		TAILQ_FOREACH(dv, &alldevs, dv_list) {
			if (dv->dv_del_gen != 0)
				break;
		}
		if (dv == nullptr) {
			alldevs_garbage = false;
			break;
		}
		config_devunlink(dv, garbage);
	}
}

static void
config_devfree(device_t dev)
{
	size_t priv = dev->dv_cfattach->ca_devsize;

	if (dev->dv_garbage.dg_devs != nullptr)
		kmem_free(dev->dv_garbage.dg_devs,
		    sizeof(device_t) * (size_t)dev->dv_garbage.dg_ndevs);
	cv_destroy(&dev->dv_lock.dvl_cv);
	mutex_destroy(&dev->dv_lock.dvl_mtx);
	if (dev->dv_properties != nullptr)
		prop_object_release(dev->dv_properties);
	if (dev->dv_activity_handlers != nullptr)
		panic("%s with registered handlers", "config_devdelete");
	if (dev->dv_locators != nullptr) {
		// config_devalloc keeps the allocation's size in bytes in the int just before the
		// locators, so the block is released from one int earlier.
		size_t amount = (size_t)dev->dv_locators[-1];
		kmem_free(dev->dv_locators - 1, amount);
	}
	// Must be read before the frees below. Without DVF_PRIV_ALLOC the device structure is the
	// start of dv_private, so freeing that block frees dev as well and dv_flags is gone.
	const bool separate = (dev->dv_flags & DVF_PRIV_ALLOC) != 0;
	if (priv != 0)
		kmem_free(dev->dv_private, priv);
	if (separate)
		kmem_free(dev, sizeof(*dev));
}

static void
config_dump_garbage(struct devicelist *garbage)
{
	device_t dv;

	while ((dv = TAILQ_FIRST(garbage)) != nullptr) {
		TAILQ_REMOVE(garbage, dv, dv_list);
		config_devfree(dv);
	}
}

// Takes alldevs_mtx and moves the devices that can be reclaimed onto the caller's list. They are
// freed by config_alldevs_exit after the spin mutex is released, so each enter needs an exit with
// the same foray.
void
config_alldevs_enter(struct alldevs_foray *af)
{
	TAILQ_INIT(&af->af_garbage);
	mutex_enter(&alldevs_mtx);
	config_collect_garbage(&af->af_garbage);
}

void
config_alldevs_exit(struct alldevs_foray *af)
{
	mutex_exit(&alldevs_mtx);
	config_dump_garbage(&af->af_garbage);
}

// Attach.

static int
config_unit_nextfree(struct cfdriver *cd, cfdata_t cf)
{
	int unit = cf->cf_unit;

	// A fixed entry gets exactly its unit or -1. A starred entry treats cf_unit as the lowest unit
	// allowed: with 0 and 1 in use and cf_unit 0, it gets 2. The result can lie past the end of
	// the array, and the caller must then grow it.
	if (cf->cf_fstate != FSTATE_STARRED) {
		if (unit < cd->cd_ndevs && cd->cd_devs[unit] != nullptr)
			return -1;
		return unit;
	}
	for (; unit < cd->cd_ndevs; unit++) {
		if (cd->cd_devs[unit] == nullptr)
			break;
	}
	return unit;
}

// Grows the unit array until unit fits; alldevs_mtx is held on entry and
// on return, and dropped around the allocation.
static void
config_makeroom(int unit, struct cfdriver *cd)
{
	KASSERT(mutex_owned(&alldevs_mtx));
	// Counting as a writer keeps devices from being unlinked, and with them the array from being
	// taken away, while the mutex is dropped.
	alldevs_nwrite++;
	while (unit >= cd->cd_ndevs) {
		int old = cd->cd_ndevs;
		// Doubles from at least 4 slots: with 4 slots and unit 9, the size goes from 4 to 8 to 16.
		int nndevs = MAX(4, old);
		while (nndevs <= unit)
			nndevs *= 2;
		device_t *osp = cd->cd_devs;
		// An allocation with KM_SLEEP may block, which is not allowed while a spin mutex is held.
		mutex_exit(&alldevs_mtx);
		device_t *nsp = (device_t *)kmem_alloc(sizeof(device_t) * (size_t)nndevs, KM_SLEEP);
		if (nsp == nullptr)
			panic("%s: could not expand cd_devs", __func__);
		mutex_enter(&alldevs_mtx);
		if (cd->cd_devs != osp || cd->cd_ndevs != old) {
			// Someone else grew it meanwhile.
			mutex_exit(&alldevs_mtx);
			kmem_free(nsp, sizeof(device_t) * (size_t)nndevs);
			mutex_enter(&alldevs_mtx);
			continue;
		}
		// kmem_alloc does not clear memory, and a null slot is what marks a unit as free.
		memset(nsp + old, 0, sizeof(device_t) * (size_t)(nndevs - old));
		if (old != 0)
			memcpy(nsp, cd->cd_devs, sizeof(device_t) * (size_t)old);
		cd->cd_ndevs = nndevs;
		cd->cd_devs = nsp;
		if (old != 0) {
			mutex_exit(&alldevs_mtx);
			kmem_free(osp, sizeof(device_t) * (size_t)old);
			mutex_enter(&alldevs_mtx);
		}
	}
	alldevs_nwrite--;
}

static int
config_unit_alloc(device_t dev, struct cfdriver *cd, cfdata_t cf)
{
	struct alldevs_foray af;
	int unit;

	config_alldevs_enter(&af);
	// config_makeroom drops the mutex, so another attach may take the chosen unit meanwhile. The
	// search is therefore repeated after each growth, and the slot is claimed without releasing
	// the mutex in between.
	for (;;) {
		unit = config_unit_nextfree(cd, cf);
		if (unit == -1)
			break;
		if (unit < cd->cd_ndevs) {
			cd->cd_devs[unit] = dev;
			dev->dv_unit = unit;
			break;
		}
		config_makeroom(unit, cd);
	}
	config_alldevs_exit(&af);
	return unit;
}

static void
config_add_attrib_dict(device_t dev)
{
	const struct cfdriver *cd = dev->dv_cfdriver;

	if (cd->cd_attrs == nullptr)
		return;
	prop_array_t attrs = prop_array_create();
	if (attrs == nullptr)
		return;
	for (const struct cfiattrdata *const *cpp = cd->cd_attrs; *cpp != nullptr; cpp++) {
		const struct cfiattrdata *ci = *cpp;
		prop_dictionary_t attr = prop_dictionary_create();
		// The dictionary is best effort: a failed allocation leaves out this attribute and the
		// attach goes on.
		if (attr == nullptr)
			continue;
		prop_dictionary_set_cstring_nocopy(attr, "attribute-name", ci->ci_name);
		if (ci->ci_loclen != 0) {
			prop_array_t locs = prop_array_create();
			if (locs != nullptr) {
				for (int i = 0; i < ci->ci_loclen; i++) {
					const struct cflocdesc *cl = &ci->ci_locdesc[i];
					prop_dictionary_t loc = prop_dictionary_create();
					if (loc == nullptr)
						continue;
					prop_dictionary_set_cstring_nocopy(loc, "loc-name",
					    cl->cld_name);
					if (cl->cld_defaultstr != nullptr)
						prop_dictionary_set_cstring_nocopy(loc, "default",
						    cl->cld_defaultstr);
					// The array keeps its own reference, so the local one is released right after
					// the add. The same holds for locs, attr and attrs.
					prop_array_add(locs, loc);
					prop_object_release(loc);
				}
				prop_dictionary_set(attr, "locators", locs);
				prop_object_release(locs);
			}
		}
		prop_array_add(attrs, attr);
		prop_object_release(attr);
	}
	if (prop_array_count(attrs) != 0)
		prop_dictionary_set(dev->dv_properties, "interface-attributes", attrs);
	prop_object_release(attrs);
}

static device_t
config_devalloc(const device_t parent, const cfdata_t cf, const int *locs)
{
	struct cfdriver *cd = config_cfdriver_lookup(cf->cf_name);
	if (cd == nullptr)
		return nullptr;
	struct cfattach *ca = config_cfattach_lookup_cd(cd, cf->cf_atname);
	if (ca == nullptr)
		return nullptr;

	// Without DVF_PRIV_ALLOC the private area and the device structure share one allocation, which
	// therefore has to be at least as large as struct device.
	if ((ca->ca_flags & DVF_PRIV_ALLOC) == 0 && ca->ca_devsize < sizeof(struct device))
		panic("config_devalloc: %s (%zu < %zu)", ca->ca_name, ca->ca_devsize,
		    sizeof(struct device));

	void *dev_private = nullptr;
	if (ca->ca_devsize > 0) {
		dev_private = kmem_zalloc(ca->ca_devsize, KM_SLEEP);
		if (dev_private == nullptr)
			panic("config_devalloc: memory allocation for device softc failed");
	}
	device_t dev;
	if ((ca->ca_flags & DVF_PRIV_ALLOC) != 0) {
		dev = (device_t)kmem_zalloc(sizeof(*dev), KM_SLEEP);
		if (dev == nullptr)
			panic("config_devalloc: memory allocation for device_t failed");
	} else {
		dev = (device_t)dev_private;
	}

	dev->dv_class = cd->cd_class;
	dev->dv_cfdata = cf;
	dev->dv_cfdriver = cd;
	dev->dv_cfattach = ca;
	dev->dv_activity_count = 0;
	dev->dv_activity_handlers = nullptr;
	dev->dv_private = dev_private;
	dev->dv_flags = ca->ca_flags;

	// Fails when a fixed unit is already taken. Only the memory allocated above exists at this
	// point, so that is all there is to undo.
	if (config_unit_alloc(dev, cd, cf) == -1) {
		if (ca->ca_devsize > 0)
			kmem_free(dev_private, ca->ca_devsize);
		if ((ca->ca_flags & DVF_PRIV_ALLOC) != 0)
			kmem_free(dev, sizeof(*dev));
		return nullptr;
	}

	const size_t lname = strlen(cd->cd_name);
	char num[12];
	const int xunit = snprintf(num, sizeof(num), "%d", dev->dv_unit);
	// xunit does not count the terminator, hence the >=: name, digits and the final zero must all
	// fit. The second copy below takes xunit + 1 bytes to bring the terminator along.
	if (lname + (size_t)xunit >= sizeof(dev->dv_xname))
		panic("config_devalloc: device name too long");
	memcpy(dev->dv_xname, cd->cd_name, lname);
	memcpy(dev->dv_xname + lname, num, (size_t)xunit + 1);

	mutex_init(&dev->dv_lock.dvl_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&dev->dv_lock.dvl_cv, "pmfsusp");
	dev->dv_parent = parent;
	dev->dv_depth = parent != nullptr ? parent->dv_depth + 1 : 0;
	dev->dv_flags |= DVF_ACTIVE;

	// The parent's driver tells how many locators there are, so a caller that passes locs must
	// also pass a parent.
	if (locs != nullptr) {
		const struct cfiattrdata *ia =
		    cfiattr_lookup(cfdata_ifattr(cf), parent->dv_cfdriver);
		const int n = ia != nullptr ? ia->ci_loclen : 0;
		// One int more than the locators, to hold the size that config_devfree reads back. Two
		// locators take three ints, 12 bytes where an int has 4, and dv_locators points at the
		// second of them.
		const size_t amount = sizeof(int) * (size_t)(n + 1);
		int *copy = (int *)kmem_alloc(amount, KM_SLEEP);
		copy[0] = (int)amount;
		memcpy(copy + 1, locs, sizeof(int) * (size_t)n);
		dev->dv_locators = copy + 1;
	}

	dev->dv_properties = prop_dictionary_create();
	KASSERT(dev->dv_properties != nullptr);
	prop_dictionary_set_cstring_nocopy(dev->dv_properties, "device-driver", cd->cd_name);
	prop_dictionary_set_uint16(dev->dv_properties, "device-unit", (uint16_t)dev->dv_unit);
	config_add_attrib_dict(dev);
	return dev;
}

// Marks every other fixed entry of the driver and unit found, in any table.
static void
config_mark_found(device_t dev, cfdata_t cf)
{
	struct cftable *ct;

	TAILQ_FOREACH(ct, &allcftables, ct_list) {
		for (cfdata_t ncf = ct->ct_cfdata; ncf->cf_name != nullptr; ncf++) {
			if (ncf == cf || strcmp(ncf->cf_name, cf->cf_name) != 0)
				continue;
			// Starred and disabled entries keep their state. Without this step another fixed entry
			// for the same unit would remain a candidate although the unit is taken.
			if (ncf->cf_fstate == FSTATE_NOTFOUND && ncf->cf_unit == dev->dv_unit)
				ncf->cf_fstate = FSTATE_FOUND;
		}
	}
}

static void
config_devlink(device_t dev)
{
	mutex_enter(&alldevs_mtx);
	// This is the value the next walk will take, so walks already running skip the device and
	// later ones see it.
	dev->dv_add_gen = alldevs_gen;
	TAILQ_INSERT_TAIL(&alldevs, dev, dv_list);
	mutex_exit(&alldevs_mtx);
}

static void
devmon_report_device(device_t dev, bool isattach)
{
	prop_dictionary_t ev = prop_dictionary_create();
	if (ev == nullptr)
		return;
	const char *what = isattach ? "device-attach" : "device-detach";
	const char *parent = dev->dv_parent != nullptr ? device_xname(dev->dv_parent) : "root";
	// The event is dropped unless both strings could be set. Otherwise devmon_insert takes over
	// the reference and has to release it.
	if (!prop_dictionary_set_cstring(ev, "device", device_xname(dev)) ||
	    !prop_dictionary_set_cstring(ev, "parent", parent)) {
		prop_object_release(ev);
		return;
	}
	devmon_insert(what, ev);
}

// The driver-control device reports events when it is built in.
__attribute__((weak)) void
devmon_insert(const char *event, prop_dictionary_t ev)
{
	(void)event;
	prop_object_release(ev);
}

// The board's hooks; boards that need them bring their own.
__attribute__((weak)) void
device_register(device_t dev, void *aux)
{
	(void)dev;
	(void)aux;
}

__attribute__((weak)) void
device_register_post_config(device_t dev, void *aux)
{
	(void)dev;
	(void)aux;
}

static void
config_announce_twiddle(void)
{
	if (config_do_twiddle && cold)
		twiddle();
}

// Attaches cf under parent and returns the device. A failed allocation panics here, and that
// includes a fixed unit already in use, whereas config_attach_pseudo returns null in the same
// case.
device_t
config_attach_loc(device_t parent, cfdata_t cf, const int *locs, void *aux, cfprint_t print)
{
	device_t dev = config_devalloc(parent, cf, locs);
	if (dev == nullptr)
		panic("config_attach: allocation of device softc failed");

	if (cf->cf_fstate != FSTATE_STARRED)
		cf->cf_fstate = FSTATE_FOUND;
	// Linking before the attach hook runs puts a parent ahead of the children its hook attaches,
	// so a backward walk meets those children first.
	config_devlink(dev);

	if (config_do_twiddle && cold)
		twiddle();
	else
		aprint_naive("Found ");
	if (parent == ROOT) {
		aprint_naive("%s (root)", device_xname(dev));
		aprint_normal("%s (root)", device_xname(dev));
	} else {
		aprint_naive("%s at %s", device_xname(dev), device_xname(parent));
		aprint_normal("%s at %s", device_xname(dev), device_xname(parent));
		if (print != nullptr)
			(void)(*print)(aux, nullptr);
	}

	config_mark_found(dev, cf);

	device_register(dev, aux);
	devmon_report_device(dev, true);
	(*dev->dv_cfattach->ca_attach)(parent, dev, aux);

	if ((dev->dv_flags & DVF_POWER_HANDLERS) == 0)
		aprint_debug_dev(dev, "WARNING: power management not supported\n");

	config_process_deferred_for(dev);
	device_register_post_config(dev, aux);
	return dev;
}

device_t
config_attach(device_t parent, cfdata_t cf, void *aux, cfprint_t print)
{
	return config_attach_loc(parent, cf, nullptr, aux, print);
}

device_t
config_found_sm_loc(device_t parent, const char *ifattr, const int *locs, void *aux,
    cfprint_t print, cfsubmatch_t submatch)
{
	cfdata_t cf = config_search_loc(submatch, parent, ifattr, locs, aux);

	if (cf != nullptr)
		return config_attach_loc(parent, cf, locs, aux, print);
	// Without a print callback an unmatched device is passed over silently, and the caller sees
	// just the null return.
	if (print != nullptr) {
		config_announce_twiddle();
		int r = (*print)(aux, device_xname(parent));
		if (r < 0 || r > 2)
			r = UNCONF;
		aprint_normal("%s", msgs[r]);
	}
	return nullptr;
}

device_t
config_found_ia(device_t parent, const char *ifattr, void *aux, cfprint_t print)
{
	return config_found_sm_loc(parent, ifattr, nullptr, aux, print, nullptr);
}

device_t
config_found(device_t parent, void *aux, cfprint_t print)
{
	return config_found_sm_loc(parent, nullptr, nullptr, aux, print, nullptr);
}

device_t
config_rootfound(const char *rootname, void *aux)
{
	cfdata_t cf = config_rootsearch(nullptr, rootname, aux);

	if (cf != nullptr)
		return config_attach(ROOT, cf, aux, nullptr);
	aprint_error("root device %s not configured\n", rootname);
	return nullptr;
}

device_t
config_attach_pseudo(cfdata_t cf)
{
	device_t dev = config_devalloc(ROOT, cf, nullptr);

	if (dev == nullptr)
		return nullptr;
	if (cf->cf_fstate != FSTATE_STARRED)
		cf->cf_fstate = FSTATE_FOUND;
	config_devlink(dev);
	(*dev->dv_cfattach->ca_attach)(ROOT, dev, nullptr);
	config_process_deferred_for(dev);
	return dev;
}

void
null_childdetached(device_t self, device_t child)
{
	(void)self;
	(void)child;
}

// Detach.

int
config_detach(device_t dev, int flags)
{
	struct alldevs_foray af;
	struct cftable *ct;
	cfdata_t cf = dev->dv_cfdata;
	struct cfattach *ca = dev->dv_cfattach;
	struct cfdriver *cd = dev->dv_cfdriver;
	device_t parent = dev->dv_parent;
	int rv = 0;

	mutex_enter(&alldevs_mtx);
	// A deleted device stays in memory while walks may still reach it, so a second detach can
	// arrive here and gets ENOENT.
	if (dev->dv_del_gen != 0) {
		mutex_exit(&alldevs_mtx);
		return ENOENT;
	}
	// Keeps dev from being reclaimed while the hooks run without the mutex. Each path that returns
	// from here on goes through out, which drops the count.
	alldevs_nwrite++;
	mutex_exit(&alldevs_mtx);

	// A plain shutdown detach, without DETACH_FORCE, runs the hook only if detachall or
	// DVF_DETACH_SHUTDOWN allows it. A refused or missing hook gives EOPNOTSUPP.
	if (ca->ca_detach != nullptr &&
	    (detachall || (flags & (DETACH_SHUTDOWN | DETACH_FORCE)) != DETACH_SHUTDOWN ||
		(dev->dv_flags & DVF_DETACH_SHUTDOWN) != 0))
		rv = (*ca->ca_detach)(dev, flags);
	else
		rv = EOPNOTSUPP;

	if (rv != 0) {
		if ((flags & DETACH_FORCE) != 0)
			panic("config_detach: forced detach of %s failed (%d)", device_xname(dev), rv);
		goto out;
	}

	dev->dv_flags &= ~DVF_ACTIVE;
	devmon_report_device(dev, false);
	if (parent != nullptr && parent->dv_cfattach->ca_childdetached != nullptr)
		(*parent->dv_cfattach->ca_childdetached)(parent, dev);

	// Reverses the marking done at attach: fixed entries for this unit, in each table, become
	// candidates again.
	TAILQ_FOREACH(ct, &allcftables, ct_list) {
		for (cfdata_t ncf = ct->ct_cfdata; ncf->cf_name != nullptr; ncf++) {
			if (strcmp(ncf->cf_name, cd->cd_name) == 0 &&
			    ncf->cf_fstate == FSTATE_FOUND && ncf->cf_unit == dev->dv_unit)
				ncf->cf_fstate = FSTATE_NOTFOUND;
		}
	}

	if (cf != nullptr && (flags & DETACH_QUIET) == 0)
		aprint_normal_dev(dev, "detached\n");

out:
	// This call's own write count is still above zero here, so entering reclaims nothing and dev
	// is still in place for the checks below.
	config_alldevs_enter(&af);
	KASSERT(alldevs_nwrite != 0);
	alldevs_nwrite--;
	if (rv == 0 && dev->dv_del_gen == 0) {
		// With no other writer or walk, dev is unlinked now and freed by config_alldevs_exit, so
		// after a return of 0 a caller without a walk of its own must not touch it. Otherwise it
		// is stamped with the current generation, which is above that of each running walk: those
		// may still visit it, later ones skip it.
		if (alldevs_nwrite == 0 && alldevs_nread == 0) {
			config_devunlink(dev, &af.af_garbage);
		} else {
			dev->dv_del_gen = alldevs_gen;
			alldevs_garbage = true;
		}
	}
	config_alldevs_exit(&af);
	return rv;
}

int
config_detach_children(device_t parent, int flags)
{
	deviter_t di;
	device_t dv;
	int error = 0;

	// The read-write walk keeps alldevs_nwrite above zero, so a detached child is marked rather
	// than freed and the walk's saved pointer stays valid. The first failure ends the loop, and
	// children detached before it stay detached.
	for (dv = deviter_first(&di, DEVITER_F_RW); dv != nullptr; dv = deviter_next(&di)) {
		if (device_parent(dv) != parent)
			continue;
		if ((error = config_detach(dv, flags)) != 0)
			break;
	}
	deviter_release(&di);
	return error;
}

bool
config_detach_all(int how)
{
	// Never released: what shutdown detaches is only marked deleted.
	static struct deviter di;
	bool progress = false;

	if ((how & RB_NOSYNC) != 0)
		return false;

	// Leaves first, so that children go before the parent they depend on. The result tells whether
	// at least one device was detached, which lets a caller repeat the pass until nothing more
	// gives way.
	for (device_t dv = deviter_first(&di,
		 (deviter_flags_t)(DEVITER_F_SHUTDOWN | DEVITER_F_LEAVES_FIRST));
	     dv != nullptr; dv = deviter_next(&di)) {
		// A device detached during this walk, for example by its parent's hook, can still be
		// visited because its deletion mark is newer than the walk. The cleared active flag tells
		// it apart.
		if (!device_is_active(dv))
			continue;
		aprint_debug(" detaching %s, ", device_xname(dv));
		if (config_detach(dv, DETACH_SHUTDOWN) == 0) {
			progress = true;
			aprint_debug("success.");
		} else {
			aprint_debug("failed.");
		}
	}
	return progress;
}

int
config_deactivate(device_t dev)
{
	deviter_t di;
	int rv = 0;

	for (device_t descendant = deviter_first(&di, DEVITER_F_ROOT_FIRST);
	     descendant != nullptr; descendant = deviter_next(&di)) {
		if (dev != descendant && !device_is_ancestor_of(dev, descendant))
			continue;
		if ((descendant->dv_flags & DVF_ACTIVE) == 0)
			continue;
		const int oflags = descendant->dv_flags;
		// Cleared first, so the hook already sees an inactive device, and restored from oflags if
		// the hook refuses. A device without a hook simply stays inactive.
		descendant->dv_flags &= ~DVF_ACTIVE;
		struct cfattach *ca = descendant->dv_cfattach;
		if (ca->ca_activate == nullptr)
			continue;
		// The hook runs at splhigh, so it must not sleep.
		const int s = splhigh();
		rv = (*ca->ca_activate)(descendant, DVACT_DEACTIVATE);
		splx(s);
		if (rv != 0)
			descendant->dv_flags = oflags;
	}
	deviter_release(&di);
	return rv;
}

// Climbs the parent links from descendant. A device is not its own ancestor, which is why
// config_deactivate compares against dev separately.
bool
device_is_ancestor_of(device_t ancestor, device_t descendant)
{
	for (device_t dv = descendant; dv != nullptr; dv = device_parent(dv)) {
		if (device_parent(dv) == ancestor)
			return true;
	}
	return false;
}

// Lookups.

device_t
device_lookup(cfdriver_t cd, int unit)
{
	device_t dv = nullptr;

	mutex_enter(&alldevs_mtx);
	// A unit out of range gives null, and so does a device marked deleted, which keeps its slot
	// until it is reclaimed.
	if (unit >= 0 && unit < cd->cd_ndevs) {
		dv = cd->cd_devs[unit];
		if (dv != nullptr && dv->dv_del_gen != 0)
			dv = nullptr;
	}
	mutex_exit(&alldevs_mtx);
	return dv;
}

void *
device_lookup_private(cfdriver_t cd, int unit)
{
	return device_private(device_lookup(cd, unit));
}

device_t
device_find_by_driver_unit(const char *name, int unit)
{
	struct cfdriver *cd = config_cfdriver_lookup(name);

	if (cd == nullptr)
		return nullptr;
	return device_lookup(cd, unit);
}

device_t
device_find_by_xname(const char *name)
{
	deviter_t di;
	device_t dv;

	for (dv = deviter_first(&di, (deviter_flags_t)0); dv != nullptr; dv = deviter_next(&di)) {
		if (strcmp(device_xname(dv), name) == 0)
			break;
	}
	// Reached with or without a match. A walk left unreleased would hold alldevs_nread above zero
	// and stop reclamation.
	deviter_release(&di);
	return dv;
}

// Walks.

static bool
deviter_visits(const deviter_t *di, device_t dv)
{
	// A walk sees the devices that existed when it began. Say it took generation 5 and the counter
	// is now 6: a device added now is stamped 6 and skipped. A device deleted now is also stamped
	// 6, so this walk still visits it, but the next walk, with generation 6, does not.
	if (dv->dv_add_gen > di->di_gen)
		return false;
	return dv->dv_del_gen == 0 || dv->dv_del_gen > di->di_gen;
}

static void
deviter_reinit(deviter_t *di)
{
	KASSERT(mutex_owned(&alldevs_mtx));
	// Read-write walks run from the tail to the head, so devices linked later come first. Walks
	// ordered by depth come back here for each level.
	if ((di->di_flags & DEVITER_F_RW) != 0)
		di->di_prev = TAILQ_LAST(&alldevs, devicelist);
	else
		di->di_prev = TAILQ_FIRST(&alldevs);
}

void
deviter_init(deviter_t *di, deviter_flags_t flags)
{
	device_t dv;

	memset(di, 0, sizeof(*di));
	// Shutdown walks detach devices, so they are counted as writers even if the caller did not ask
	// for it.
	if ((flags & DEVITER_F_SHUTDOWN) != 0)
		flags = (deviter_flags_t)(flags | DEVITER_F_RW);

	mutex_enter(&alldevs_mtx);
	if ((flags & DEVITER_F_RW) != 0)
		alldevs_nwrite++;
	else
		alldevs_nread++;
	di->di_gen = alldevs_gen++;
	di->di_flags = flags;

	// Leaves first starts di_curdepth at the deepest visible level, while root first starts it at
	// the 0 left by memset and climbs to di_maxdepth. Measuring once is enough, since devices
	// added later are not visited.
	switch (flags & (DEVITER_F_LEAVES_FIRST | DEVITER_F_ROOT_FIRST)) {
	case DEVITER_F_LEAVES_FIRST:
		TAILQ_FOREACH(dv, &alldevs, dv_list) {
			if (deviter_visits(di, dv))
				di->di_curdepth = MAX(di->di_curdepth, dv->dv_depth);
		}
		break;
	case DEVITER_F_ROOT_FIRST:
		TAILQ_FOREACH(dv, &alldevs, dv_list) {
			if (deviter_visits(di, dv))
				di->di_maxdepth = MAX(di->di_maxdepth, dv->dv_depth);
		}
		break;
	default:
		break;
	}
	deviter_reinit(di);
	mutex_exit(&alldevs_mtx);
}

device_t
deviter_first(deviter_t *di, deviter_flags_t flags)
{
	deviter_init(di, flags);
	return deviter_next(di);
}

static device_t
deviter_next2(deviter_t *di)
{
	device_t dv = di->di_prev;

	KASSERT(mutex_owned(&alldevs_mtx));
	if (dv == nullptr)
		return nullptr;
	// di_prev holds the device to hand out next and moves on before the return, so the caller may
	// detach the one it receives. The walk's own count keeps the device that di_prev points at
	// linked.
	if ((di->di_flags & DEVITER_F_RW) != 0)
		di->di_prev = TAILQ_PREV(dv, devicelist, dv_list);
	else
		di->di_prev = TAILQ_NEXT(dv, dv_list);
	return dv;
}

static device_t
deviter_next1(deviter_t *di)
{
	device_t dv;

	KASSERT(mutex_owned(&alldevs_mtx));
	do {
		dv = deviter_next2(di);
	} while (dv != nullptr && !deviter_visits(di, dv));
	return dv;
}

device_t
deviter_next(deviter_t *di)
{
	device_t dv = nullptr;

	mutex_enter(&alldevs_mtx);
	switch (di->di_flags & (DEVITER_F_LEAVES_FIRST | DEVITER_F_ROOT_FIRST)) {
	case 0:
		dv = deviter_next1(di);
		break;
	case DEVITER_F_LEAVES_FIRST:
		// Makes one full pass for each level, lowering the level when a pass runs out. With depths
		// 0, 1, 1 and 2, it returns the device at 2, then both at 1, then the one at 0; at level
		// -1 the walk is over and further calls return null.
		while (di->di_curdepth >= 0) {
			if ((dv = deviter_next1(di)) == nullptr) {
				di->di_curdepth--;
				deviter_reinit(di);
			} else if (dv->dv_depth == di->di_curdepth) {
				break;
			}
		}
		if (di->di_curdepth < 0)
			dv = nullptr;
		break;
	case DEVITER_F_ROOT_FIRST:
		// The same scheme with levels rising from 0. On an empty list di_maxdepth is 0, so a
		// single empty pass ends the walk.
		while (di->di_curdepth <= di->di_maxdepth) {
			if ((dv = deviter_next1(di)) == nullptr) {
				di->di_curdepth++;
				deviter_reinit(di);
			} else if (dv->dv_depth == di->di_curdepth) {
				break;
			}
		}
		if (di->di_curdepth > di->di_maxdepth)
			dv = nullptr;
		break;
	// Asking for both orders at once selects neither, so such a walk returns null from the start.
	default:
		break;
	}
	mutex_exit(&alldevs_mtx);
	return dv;
}

// Gives up the walk's hold on deleted devices but frees nothing itself. They wait for the next
// config_alldevs_enter that finds both counts at zero.
void
deviter_release(deviter_t *di)
{
	const bool rw = (di->di_flags & DEVITER_F_RW) != 0;

	mutex_enter(&alldevs_mtx);
	if (rw)
		--alldevs_nwrite;
	else
		--alldevs_nread;
	mutex_exit(&alldevs_mtx);
}

// Candidate tables at run time.

int
config_cfdata_attach(cfdata_t cf, int scannow)
{
	deviter_t di;
	// Only this wrapper is allocated here. The entries stay the caller's and must remain in place
	// until config_cfdata_detach, because attached devices point into them.
	struct cftable *ct = (struct cftable *)kmem_alloc(sizeof(*ct), KM_SLEEP);

	ct->ct_cfdata = cf;
	// Inserted before the rescan, so that searches made by the hooks below can find the new
	// entries.
	TAILQ_INSERT_TAIL(&allcftables, ct, ct_list);
	if (!scannow)
		return 0;

	for (device_t d = deviter_first(&di, (deviter_flags_t)0); d != nullptr;
	     d = deviter_next(&di)) {
		if (d->dv_cfattach->ca_rescan == nullptr)
			continue;
		for (cfdata_t cf1 = cf; cf1->cf_name != nullptr; cf1++) {
			// The hook is called once for each new entry that accepts d as a parent, with that
			// entry's attribute and locators to narrow the rescan. Devices attached by these hooks
			// are newer than the walk and are not visited by it.
			if (cf1->cf_pspec == nullptr || !cfparent_match(d, cf1->cf_pspec))
				continue;
			(*d->dv_cfattach->ca_rescan)(d, cfdata_ifattr(cf1), cf1->cf_loc);
			config_deferred(d);
		}
	}
	deviter_release(&di);
	return 0;
}

static bool
dev_in_cfdata(device_t d, cfdata_t cf)
{
	for (cfdata_t cf1 = cf; cf1->cf_name != nullptr; cf1++) {
		// The entry's address decides, not its name or unit, so an identical entry in another
		// table does not count.
		if (d->dv_cfdata == cf1)
			return true;
	}
	return false;
}

int
config_cfdata_detach(cfdata_t cf)
{
	deviter_t di;
	struct cftable *ct;
	int error = 0;

	// The table must not go while a device still points into it. A refusal leaves the table
	// registered, although devices detached before it stay detached.
	for (device_t d = deviter_first(&di, DEVITER_F_RW); d != nullptr; d = deviter_next(&di)) {
		if (!dev_in_cfdata(d, cf))
			continue;
		if ((error = config_detach(d, 0)) != 0)
			break;
	}
	deviter_release(&di);
	if (error != 0) {
		// The device that refused is not named in this message.
		aprint_error("unable to detach instance\n");
		return error;
	}

	TAILQ_FOREACH(ct, &allcftables, ct_list) {
		if (ct->ct_cfdata == cf) {
			// Unlinking inside the loop is fine because the function returns before the loop would
			// follow ct's link again.
			TAILQ_REMOVE(&allcftables, ct, ct_list);
			if (ct != &initcftable)
				kmem_free(ct, sizeof(*ct));
			return 0;
		}
	}
	return EINVAL;
}

int
config_init_component(struct cfdriver *const *cfdriverv, const struct cfattachinit *cfattachv,
    cfdata_t cf)
{
	int error;

	// Built up in order of dependency: attachments need their drivers, and the rescan in
	// config_cfdata_attach needs both. Each failure takes down what the earlier steps set up.
	if ((error = frob_cfdrivervec(cfdriverv, drv_do, drv_undo, "init", false)) != 0)
		return error;
	if ((error = frob_cfattachvec(cfattachv, config_cfattach_attach, config_cfattach_detach,
		 "init", false)) != 0) {
		// Rolls back by running the same vector with the do and undo functions swapped. A rollback
		// that fails has nothing left to fall back on, so it panics.
		frob_cfdrivervec(cfdriverv, drv_undo, drv_do, "init rollback", true);
		return error;
	}
	if ((error = config_cfdata_attach(cf, 1)) != 0) {
		frob_cfattachvec(cfattachv, config_cfattach_detach, config_cfattach_attach,
		    "init rollback", true);
		frob_cfdrivervec(cfdriverv, drv_undo, drv_do, "init rollback", true);
		return error;
	}
	return 0;
}

int
config_fini_component(struct cfdriver *const *cfdriverv, const struct cfattachinit *cfattachv,
    cfdata_t cf)
{
	int error;

	// Taken down in reverse order. Detaching the table also detaches its devices, and until they
	// are gone config_cfattach_detach would return EBUSY.
	if ((error = config_cfdata_detach(cf)) != 0)
		return error;
	if ((error = frob_cfattachvec(cfattachv, config_cfattach_detach, config_cfattach_attach,
		 "fini", false)) != 0) {
		// The zero scannow puts the table back without a rescan, so the devices detached above are
		// not attached again here.
		if (config_cfdata_attach(cf, 0) != 0)
			panic("config_cfdata fini rollback failed");
		return error;
	}
	if ((error = frob_cfdrivervec(cfdriverv, drv_undo, drv_do, "fini", false)) != 0) {
		frob_cfattachvec(cfattachv, config_cfattach_attach, config_cfattach_detach,
		    "fini rollback", true);
		if (config_cfdata_attach(cf, 0) != 0)
			panic("config_cfdata fini rollback failed");
		return error;
	}
	return 0;
}
