// The registry of security models.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/rwlock.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "common/lib/libprop/proplib.h"

// Guards the registry; nsecmodels is read without it.
static krwlock_t secmodels_lock;
static LIST_HEAD(, secmodel_descr) secmodels = LIST_HEAD_INITIALIZER(secmodels);
static volatile u_int nsecmodels;
static int secmodel_copy_cred_on_fork;

static bool
secmodel_copies_cred(struct _prop_dictionary *behavior)
{
	bool v;
	return behavior != nullptr && prop_dictionary_get_bool(behavior, "copy-cred-on-fork", &v);
}

void
secmodel_init(void)
{
	rw_init(&secmodels_lock);
	secmodel_copy_cred_on_fork = 0;
}
INIT_STEP(secmodel_init);

// The caller holds the lock, for reading or writing, and may use the result only while it does,
// since secmodel_deregister frees the descriptor.
secmodel_t
secmodel_lookup(const char *id)
{
	KASSERT(rw_lock_held(&secmodels_lock));
	secmodel_t sm;
	LIST_FOREACH(sm, &secmodels, sm_list) {
		if (strcasecmp(sm->sm_id, id) == 0)
			return sm;
	}
	return nullptr;
}

int
secmodel_register(secmodel_t *secmodel, const char *id, const char *name,
                  struct _prop_dictionary *behavior, secmodel_eval_t eval,
                  secmodel_setinfo_t setinfo)
{
	// Allocated before the lock is taken, because KM_SLEEP may wait for memory; the duplicate path
	// has to free it again.
	secmodel_t sm = (secmodel_t)kmem_zalloc(sizeof(*sm), KM_SLEEP);

	// Only pointers are stored, so the id, the name and the behavior must outlive the
	// registration.
	sm->sm_id = id;
	sm->sm_name = name;
	sm->sm_behavior = behavior;
	sm->sm_eval = eval;
	sm->sm_setinfo = setinfo;

	rw_enter(&secmodels_lock, RW_WRITER);
	// Lookup and insertion share one hold of the write lock, so two callers with the same id
	// cannot both find it free.
	if (secmodel_lookup(id) != nullptr) {
		rw_exit(&secmodels_lock);
		kmem_free(sm, sizeof(*sm));
		*secmodel = nullptr;
		return EEXIST;
	}
	LIST_INSERT_HEAD(&secmodels, sm, sm_list);
	if (secmodel_copies_cred(behavior))
		secmodel_copy_cred_on_fork++;
	atomic_inc_uint(&nsecmodels);
	rw_exit(&secmodels_lock);
	*secmodel = sm;
	return 0;
}

int
secmodel_deregister(secmodel_t sm)
{
	if (sm == nullptr)
		return EFAULT;
	rw_enter(&secmodels_lock, RW_WRITER);
	// The descriptor itself must match, not just its id; another one under the same id gives
	// ENOENT and is not freed.
	if (secmodel_lookup(sm->sm_id) != sm) {
		rw_exit(&secmodels_lock);
		return ENOENT;
	}
	LIST_REMOVE(sm, sm_list);
	if (secmodel_copies_cred(sm->sm_behavior) && secmodel_copy_cred_on_fork > 0)
		secmodel_copy_cred_on_fork--;
	atomic_dec_uint(&nsecmodels);
	rw_exit(&secmodels_lock);
	kmem_free(sm, sizeof(*sm));
	return 0;
}

int
secmodel_eval(const char *id, const char *what, void *arg, void *ret)
{
	// Callbacks report errors as negative numbers and callers see them positive: -ENOENT for an
	// unknown question becomes ENOENT, the same value as for a model without an evaluator.
	int error;

	// Held across the callback, so the model cannot be freed under it. A callback must therefore
	// not register or deregister a model, which would wait for the write lock.
	rw_enter(&secmodels_lock, RW_READER);
	secmodel_t sm = secmodel_lookup(id);
	if (sm == nullptr)
		error = EINVAL;
	else if (sm->sm_eval == nullptr)
		error = ENOENT;
	else if (ret == nullptr)
		error = EFAULT;
	else
		error = -(*sm->sm_eval)(what, arg, ret);
	rw_exit(&secmodels_lock);
	return error;
}

int
secmodel_setinfo(const char *, void *, int *)
{
	return EOPNOTSUPP;
}

int
secmodel_nsecmodels(void)
{
	return (int)nsecmodels;
}

bool
secmodel_registered(void)
{
	return nsecmodels != 0;
}

void
secmodel_require_for_init(void)
{
	// With no model every question nobody answers would be allowed.
	if (!secmodel_registered())
		panic("start_init: no security model is registered, refusing to start /sbin/init");
}
