// The device-mapper's registry of target kinds; kinds not built in are
// asked of the module system as "dm_target_" and their name.

#include "dev/dm/dm.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"

namespace {

TAILQ_HEAD(dm_target_head, dm_target) dm_target_list = TAILQ_HEAD_INITIALIZER(dm_target_list);
// Guards the list and also the step from finding a kind to counting a use of it.
kmutex_t dm_target_mutex;

} // namespace

void
dm_target_registry_init(void)
{
	TAILQ_INIT(&dm_target_list);
	mutex_init(&dm_target_mutex, MUTEX_DEFAULT, IPL_NONE);
}

struct dm_target *
dm_target_lookup(const char *name)
{
	if (name == nullptr)
		return nullptr;
	mutex_enter(&dm_target_mutex);
	struct dm_target *dmt;
	TAILQ_FOREACH(dmt, &dm_target_list, dm_target_next)
		if (strcmp(dmt->name, name) == 0) {
			// Counted under the mutex, so dm_target_rem cannot free the kind in between. The
			// caller owes a dm_target_unbusy.
			dm_target_busy(dmt);
			break;
		}
	mutex_exit(&dm_target_mutex);
	// The loop leaves dmt null when it runs off the end, so an unknown name gives null.
	return dmt;
}

// A load that changed the module generation may have brought in only a
// module the kind depends on: ask again until a request changes nothing.
struct dm_target *
dm_target_autoload(const char *name)
{
	char modname[30];
	// The prefix takes 10 of the 29 characters that fit, leaving 19 for the name: "linear" becomes
	// "dm_target_linear".
	snprintf(modname, sizeof(modname), "dm_target_%s", name);
	u_int gen;
	do {
		gen = module_gen;
		(void)module_autoload(modname, 1);
	} while (gen != module_gen);
	return dm_target_lookup(name);
}

// Links the caller's own record, not a copy. On EEXIST it stays unlisted and still belongs to the
// caller.
int
dm_target_insert(struct dm_target *dmt)
{
	mutex_enter(&dm_target_mutex);
	struct dm_target *t;
	TAILQ_FOREACH(t, &dm_target_list, dm_target_next)
		if (strcmp(t->name, dmt->name) == 0) {
			mutex_exit(&dm_target_mutex);
			return EEXIST;
		}
	TAILQ_INSERT_TAIL(&dm_target_list, dmt, dm_target_next);
	mutex_exit(&dm_target_mutex);
	return 0;
}

// Frees the record as well, so it must come from dm_target_alloc. A kind that still has uses is
// refused with EBUSY.
int
dm_target_rem(const char *name)
{
	mutex_enter(&dm_target_mutex);
	struct dm_target *dmt;
	TAILQ_FOREACH(dmt, &dm_target_list, dm_target_next)
		if (strcmp(dmt->name, name) == 0)
			break;
	int error = 0;
	if (dmt == nullptr)
		error = ENOENT;
	else if (dmt->ref_cnt > 0)
		error = EBUSY;
	else {
		TAILQ_REMOVE(&dm_target_list, dmt, dm_target_next);
		kmem_free(dmt, sizeof(*dmt));
	}
	mutex_exit(&dm_target_mutex);
	return error;
}

// Zeroed, so handlers left out stay null; callers test destroy, deps, status and secsize for that
// before calling them.
struct dm_target *
dm_target_alloc(const char *name)
{
	struct dm_target *dmt = (struct dm_target *)kmem_zalloc(sizeof(*dmt), KM_SLEEP);
	strlcpy(dmt->name, name, sizeof(dmt->name));
	return dmt;
}

void
dm_target_busy(struct dm_target *dmt)
{
	atomic_inc_32(&dmt->ref_cnt);
}

// Needs no mutex: the count changes atomically, and the use being dropped has kept the record from
// being freed until now.
void
dm_target_unbusy(struct dm_target *dmt)
{
	KASSERT(dmt->ref_cnt > 0);
	atomic_dec_32(&dmt->ref_cnt);
}

prop_array_t
dm_target_prop_list(void)
{
	prop_array_t list = prop_array_create();
	mutex_enter(&dm_target_mutex);
	struct dm_target *dmt;
	TAILQ_FOREACH(dmt, &dm_target_list, dm_target_next) {
		prop_dictionary_t d = prop_dictionary_create();
		prop_array_t ver = prop_array_create();
		for (int i = 0; i < 3; i++)
			prop_array_add_uint32(ver, dmt->version[i]);
		prop_dictionary_set_cstring(d, "name", dmt->name);
		prop_dictionary_set(d, "ver", ver);
		prop_object_release(ver);
		prop_array_add(list, d);
		prop_object_release(d);
	}
	mutex_exit(&dm_target_mutex);
	return list;
}
