// The authorisation framework: credentials and their copies, scopes and
// listeners, and the rule that combines the listeners' answers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/rwlock.h"
#include "sys/specificdata.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"

// Credentials are reference-counted identities that are shared until someone needs to change one,
// and each lifecycle step is announced through the credential scope so that listeners can maintain
// their own data on it. Scopes are named lists of listeners; the kauth_authorize_* wrappers pick a
// built-in scope and pack their arguments into the generic callback slots. The question then goes
// to the listeners, whose answers merge into allow, deny or defer, and the wrapper's path turns
// that into an errno. kauth_init must run before credentials are allocated or scopes registered,
// since it creates the lock, the cache and the data domain they use.
struct kauth_listener {
	kauth_scope_callback_t func;
	kauth_scope_t scope;
	SIMPLEQ_ENTRY(kauth_listener) listener_next;
};

// The id pointer is stored, not copied, so the string must live as long as the scope. The cookie
// belongs to the scope and is handed to each of its listeners.
struct kauth_scope {
	const char *id;
	void *cookie;
	SIMPLEQ_HEAD(, kauth_listener) listenq;
	SIMPLEQ_ENTRY(kauth_scope) next_scope;
};

// Heap handle made by kauth_register_key and freed by kauth_deregister_key; it must not be used
// after that.
struct kauth_key {
	void *ks_owner;
	specificdata_key_t ks_key;
};

// Guards the scope list and every scope's listener list (writers only:
// the authorisation path walks the lists without it).
static krwlock_t kauth_lock;
static SIMPLEQ_HEAD(, kauth_scope) scope_list = SIMPLEQ_HEAD_INITIALIZER(scope_list);
static pool_cache_t kauth_cred_cache;
static specificdata_domain_t kauth_domain;

// Null until kauth_init fills them in, and a question put to a null scope is answered with allow.
kauth_scope_t kauth_builtin_scope_cred, kauth_builtin_scope_generic, kauth_builtin_scope_system,
    kauth_builtin_scope_process, kauth_builtin_scope_network, kauth_builtin_scope_machdep,
    kauth_builtin_scope_device, kauth_builtin_scope_vnode;

// These two are marker values, not real credentials, so they must not be dereferenced or
// reference-counted.
static bool
kauth_reserved(kauth_cred_t cred)
{
	return cred == NOCRED || cred == FSCRED;
}

// Tells listeners of the credential scope about a lifecycle event. The verdict is dropped, so a
// listener cannot veto the event.
static void
kauth_cred_hook(kauth_cred_t cred, int action, void *a0, void *a1)
{
	if (kauth_builtin_scope_cred != nullptr)
		(void)kauth_authorize_action(kauth_builtin_scope_cred, cred, action, a0, a1, nullptr,
		                             nullptr);
}

// --- Credentials.

kauth_cred_t
kauth_cred_alloc(void)
{
	kauth_cred_t cred = (kauth_cred_t)pool_cache_get(kauth_cred_cache, PR_WAITOK);

	cred->cr_refcnt = 1;
	// The pool may hand back a used object, so each id is set here. The result is uid and gid 0,
	// the superuser's, until the caller fills in others.
	cred->cr_uid = cred->cr_euid = cred->cr_svuid = 0;
	cred->cr_gid = cred->cr_egid = cred->cr_svgid = 0;
	cred->cr_ngroups = 0;
	// The data area must exist before the hook runs, because a listener may attach data in answer
	// to KAUTH_CRED_INIT.
	specificdata_init(kauth_domain, &cred->cr_sd);
	kauth_cred_hook(cred, KAUTH_CRED_INIT, nullptr, nullptr);
	return cred;
}

void
kauth_cred_hold(kauth_cred_t cred)
{
	KASSERT(!kauth_reserved(cred));
	KASSERT(cred->cr_refcnt > 0);
	atomic_inc_uint(&cred->cr_refcnt);
}

// Drops one reference. The atomic decrement returns the new value, so just one of several
// concurrent callers sees zero and tears the credential down.
void
kauth_cred_free(kauth_cred_t cred)
{
	KASSERT(!kauth_reserved(cred));
	KASSERT(cred->cr_refcnt > 0);
	if (atomic_dec_uint_nv(&cred->cr_refcnt) > 0)
		return;
	// The hook comes before specificdata_fini so that listeners can still reach their data. Keys
	// are created without a destructor, so this is their moment to release it.
	kauth_cred_hook(cred, KAUTH_CRED_FREE, nullptr, nullptr);
	specificdata_fini(kauth_domain, &cred->cr_sd);
	pool_cache_put(kauth_cred_cache, cred);
}

// Copies ids and groups but neither the reference count nor the attached data; listeners get the
// target as first argument and carry their data over themselves. The target must already be
// initialised, as kauth_cred_alloc does.
void
kauth_cred_clone(kauth_cred_t from, kauth_cred_t to)
{
	to->cr_uid = from->cr_uid;
	to->cr_euid = from->cr_euid;
	to->cr_svuid = from->cr_svuid;
	to->cr_gid = from->cr_gid;
	to->cr_egid = from->cr_egid;
	to->cr_svgid = from->cr_svgid;
	to->cr_ngroups = from->cr_ngroups;
	memcpy(to->cr_groups, from->cr_groups, sizeof(to->cr_groups));
	kauth_cred_hook(from, KAUTH_CRED_COPY, to, nullptr);
}

kauth_cred_t
kauth_cred_dup(kauth_cred_t cred)
{
	kauth_cred_t n = kauth_cred_alloc();

	kauth_cred_clone(cred, n);
	return n;
}

// Gives the caller a credential it may modify, consuming the reference passed in. With a count of
// 1 the same one comes back; with 3, the caller gets a duplicate with count 1 and the old one
// drops to 2. The old pointer must not be used afterwards.
kauth_cred_t
kauth_cred_copy(kauth_cred_t cred)
{
	if (cred->cr_refcnt == 1)
		return cred;
	kauth_cred_t n = kauth_cred_dup(cred);
	kauth_cred_free(cred);
	return n;
}

kauth_cred_t
kauth_cred_get(void)
{
	return curlwp->l_cred;
}

u_int
kauth_cred_getrefcnt(kauth_cred_t cred)
{
	return cred->cr_refcnt;
}

// The child shares the parent's credential instead of copying it. p_lock keeps p_cred from being
// replaced between taking the reference and storing the pointer.
void
kauth_proc_fork(struct proc *parent, struct proc *child)
{
	mutex_enter(&parent->p_lock);
	kauth_cred_hold(parent->p_cred);
	child->p_cred = parent->p_cred;
	mutex_exit(&parent->p_lock);
	kauth_cred_hook(parent->p_cred, KAUTH_CRED_FORK, parent, child);
}

// The caller supplies ncred with the new groups already set; the ids are filled in here from the
// process's current credential. Reading them after proc_crmod_enter keeps a concurrent credential
// change from being lost.
int
kauth_proc_setgroups(struct lwp *l, kauth_cred_t ncred)
{
	struct proc *p = l->l_proc;

	proc_crmod_enter();
	kauth_cred_t cred = p->p_cred;
	ncred->cr_uid = cred->cr_uid;
	ncred->cr_euid = cred->cr_euid;
	ncred->cr_svuid = cred->cr_svuid;
	ncred->cr_gid = cred->cr_gid;
	ncred->cr_egid = cred->cr_egid;
	ncred->cr_svgid = cred->cr_svgid;
	kauth_cred_hook(cred, KAUTH_CRED_COPY, ncred, nullptr);
	// Authorisation is judged on the old credential, not on the one being installed. Both outcomes
	// must go through proc_crmod_leave to end the section begun above.
	int error = kauth_authorize_process(cred, KAUTH_PROCESS_SETID, p, nullptr, nullptr, nullptr);
	if (error != 0) {
		proc_crmod_leave(nullptr, ncred, false);
		return error;
	}
	proc_crmod_leave(ncred, cred, true);
	return 0;
}

// cr_uid and cr_gid are the real ids; the e and sv forms are the effective and saved ones.
uid_t kauth_cred_getuid(kauth_cred_t c) { return c->cr_uid; }
uid_t kauth_cred_geteuid(kauth_cred_t c) { return c->cr_euid; }
uid_t kauth_cred_getsvuid(kauth_cred_t c) { return c->cr_svuid; }
gid_t kauth_cred_getgid(kauth_cred_t c) { return c->cr_gid; }
gid_t kauth_cred_getegid(kauth_cred_t c) { return c->cr_egid; }
gid_t kauth_cred_getsvgid(kauth_cred_t c) { return c->cr_svgid; }

// The setters change a credential nobody else holds.
void kauth_cred_setuid(kauth_cred_t c, uid_t v) { KASSERT(c->cr_refcnt == 1); c->cr_uid = v; }
void kauth_cred_seteuid(kauth_cred_t c, uid_t v) { KASSERT(c->cr_refcnt == 1); c->cr_euid = v; }
void kauth_cred_setsvuid(kauth_cred_t c, uid_t v) { KASSERT(c->cr_refcnt == 1); c->cr_svuid = v; }
void kauth_cred_setgid(kauth_cred_t c, gid_t v) { KASSERT(c->cr_refcnt == 1); c->cr_gid = v; }
void kauth_cred_setegid(kauth_cred_t c, gid_t v) { KASSERT(c->cr_refcnt == 1); c->cr_egid = v; }
void kauth_cred_setsvgid(kauth_cred_t c, gid_t v) { KASSERT(c->cr_refcnt == 1); c->cr_svgid = v; }

u_int
kauth_cred_ngroups(kauth_cred_t cred)
{
	return cred->cr_ngroups;
}

gid_t
kauth_cred_group(kauth_cred_t cred, u_int idx)
{
	KASSERT(idx < cred->cr_ngroups);
	return cred->cr_groups[idx];
}

// Searches just the supplementary list, so the effective gid does not count unless it is listed
// too. The answer comes through resultp; the return value is 0 either way.
int
kauth_cred_ismember_gid(kauth_cred_t cred, gid_t gid, int *resultp)
{
	*resultp = 0;
	for (u_int i = 0; i < cred->cr_ngroups; i++) {
		if (cred->cr_groups[i] == gid) {
			*resultp = 1;
			break;
		}
	}
	return 0;
}

// Replaces the groups in place, so every holder of the credential sees the change. The uid
// argument is ignored, and with len 0 grbuf is not read.
int
kauth_cred_setgroups(kauth_cred_t cred, const gid_t *grbuf, size_t len, uid_t, enum uio_seg seg)
{
	if (len > NGROUPS)
		return EINVAL;
	if (len != 0) {
		if (seg == UIO_SYSSPACE) {
			memcpy(cred->cr_groups, grbuf, len * sizeof(gid_t));
		} else {
			int error = copyin(grbuf, cred->cr_groups, len * sizeof(gid_t));
			if (error != 0) {
				// A failed copyin may have overwritten part of the array, so the list is emptied
				// rather than left half old and half new.
				cred->cr_ngroups = 0;
				return error;
			}
		}
	}
	// Fills the unused tail with all-ones gids so no old entries linger: with len 3, entries 3 to
	// NGROUPS - 1 are overwritten.
	memset(cred->cr_groups + len, 0xff, (NGROUPS - len) * sizeof(gid_t));
	cred->cr_ngroups = (u_int)len;
	return 0;
}

// len may be smaller than the list but not larger: with 5 groups, 3 copies the first three and 6
// gives EINVAL.
int
kauth_cred_getgroups(kauth_cred_t cred, gid_t *grbuf, size_t len, enum uio_seg seg)
{
	if (len > cred->cr_ngroups)
		return EINVAL;
	if (seg == UIO_USERSPACE)
		return copyout(cred->cr_groups, grbuf, len * sizeof(gid_t));
	memcpy(grbuf, cred->cr_groups, len * sizeof(gid_t));
	return 0;
}

// True if either real or effective uid of one equals either of the other; saved uids are not
// considered.
int
kauth_cred_uidmatch(kauth_cred_t c1, kauth_cred_t c2)
{
	return c1->cr_uid == c2->cr_uid || c1->cr_euid == c2->cr_uid ||
	       c1->cr_uid == c2->cr_euid || c1->cr_euid == c2->cr_euid;
}

// Overwrites the reference count with 1, so nobody else may hold cred. The single uid and gid
// become real, effective and saved alike.
void
kauth_uucred_to_cred(kauth_cred_t cred, const struct uucred *uuc)
{
	cred->cr_refcnt = 1;
	cred->cr_uid = cred->cr_euid = cred->cr_svuid = uuc->cr_uid;
	cred->cr_gid = cred->cr_egid = cred->cr_svgid = uuc->cr_gid;
	// A negative count turns into a large one, -1 into 65535, and is then cut to NGROUPS.
	size_t n = (uint16_t)uuc->cr_ngroups;
	if (n > NGROUPS)
		n = NGROUPS;
	(void)kauth_cred_setgroups(cred, uuc->cr_groups, n, (uid_t)-1, UIO_SYSSPACE);
}

// Exports the effective ids, so converting back loses the others: real 100 with effective 0
// returns as 0 in all three uids.
void
kauth_cred_to_uucred(struct uucred *uuc, const kauth_cred_t cred)
{
	u_int n = cred->cr_ngroups < NGROUPS ? cred->cr_ngroups : NGROUPS;

	uuc->cr_uid = cred->cr_euid;
	uuc->cr_gid = cred->cr_egid;
	uuc->cr_ngroups = (int16_t)n;
	memcpy(uuc->cr_groups, cred->cr_groups, n * sizeof(gid_t));
}

int
kauth_cred_uucmp(kauth_cred_t cred, const struct uucred *uuc)
{
	if (cred->cr_euid != uuc->cr_uid || cred->cr_egid != uuc->cr_gid ||
	    (int)cred->cr_ngroups != uuc->cr_ngroups)
		return 1;
	// Membership is tested instead of position, so lists 10, 20 and 20, 10 compare as equal. As
	// with memcmp, 0 means a match.
	for (int i = 0; i < uuc->cr_ngroups && i < NGROUPS; i++) {
		int ismember = 0;
		(void)kauth_cred_ismember_gid(cred, uuc->cr_groups[i], &ismember);
		if (!ismember)
			return 1;
	}
	return 0;
}

void
kauth_cred_toucred(kauth_cred_t cred, struct ki_ucred *uc)
{
	u_int n = cred->cr_ngroups < NGROUPS ? cred->cr_ngroups : NGROUPS;

	uc->cr_ref = cred->cr_refcnt;
	uc->cr_uid = cred->cr_euid;
	uc->cr_gid = cred->cr_egid;
	uc->cr_ngroups = (int16_t)n;
	memcpy(uc->cr_groups, cred->cr_groups, n * sizeof(gid_t));
}

// Exports the real and saved ids, the counterpart to kauth_cred_toucred, which carries the
// effective ones and the groups.
void
kauth_cred_topcred(kauth_cred_t cred, struct ki_pcred *pc)
{
	pc->p_pad = 0;
	pc->p_ruid = cred->cr_uid;
	pc->p_svuid = cred->cr_svuid;
	pc->p_rgid = cred->cr_gid;
	pc->p_svgid = cred->cr_svgid;
	pc->p_refcnt = (int32_t)cred->cr_refcnt;
}

// --- Per-credential data of security models.

int
kauth_register_key(void *owner, kauth_key_t *result)
{
	specificdata_key_t key;
	// The handle is allocated after the key exists, so a failure leaves nothing to free and does
	// not touch *result.
	int error = specificdata_key_create(kauth_domain, &key, nullptr);

	if (error != 0)
		return error;
	kauth_key_t k = (kauth_key_t)kmem_alloc(sizeof(*k), KM_SLEEP);
	k->ks_owner = owner;
	k->ks_key = key;
	*result = k;
	return 0;
}

int
kauth_deregister_key(kauth_key_t key)
{
	specificdata_key_delete(kauth_domain, key->ks_key);
	kmem_free(key, sizeof(*key));
	return 0;
}

void *
kauth_cred_getdata(kauth_cred_t cred, kauth_key_t key)
{
	return specificdata_getspecific(kauth_domain, &cred->cr_sd, key->ks_key);
}

// Stores just the pointer; the model that owns the key remains responsible for the memory behind
// it.
void
kauth_cred_setdata(kauth_cred_t cred, kauth_key_t key, void *data)
{
	specificdata_setspecific(kauth_domain, &cred->cr_sd, key->ks_key, data);
}

// --- Scopes and listeners.

static kauth_scope_t
kauth_ifindscope(const char *id)
{
	// Holding the lock lets kauth_register_scope check for a duplicate and insert in one step. Ids
	// match by content, not by pointer.
	KASSERT(rw_lock_held(&kauth_lock));
	kauth_scope_t scope;
	SIMPLEQ_FOREACH(scope, &scope_list, next_scope) {
		if (strcmp(scope->id, id) == 0)
			return scope;
	}
	return nullptr;
}

kauth_scope_t
kauth_register_scope(const char *id, kauth_scope_callback_t callback, void *cookie)
{
	if (id == nullptr)
		return nullptr;
	// Both allocations may sleep, so they are made before taking the lock and given back if the id
	// is already registered.
	kauth_scope_t scope = (kauth_scope_t)kmem_alloc(sizeof(*scope), KM_SLEEP);
	kauth_listener_t listener = nullptr;
	if (callback != nullptr)
		listener = (kauth_listener_t)kmem_alloc(sizeof(*listener), KM_SLEEP);

	rw_enter(&kauth_lock, RW_WRITER);
	if (kauth_ifindscope(id) != nullptr) {
		rw_exit(&kauth_lock);
		kmem_free(scope, sizeof(*scope));
		if (listener != nullptr)
			kmem_free(listener, sizeof(*listener));
		return nullptr;
	}
	scope->id = id;
	scope->cookie = cookie;
	SIMPLEQ_INIT(&scope->listenq);
	if (listener != nullptr) {
		listener->func = callback;
		listener->scope = scope;
		SIMPLEQ_INSERT_HEAD(&scope->listenq, listener, listener_next);
	}
	// The scope is linked last, once its fields and listener list are complete, because readers
	// walk the lists without the lock.
	SIMPLEQ_INSERT_TAIL(&scope_list, scope, next_scope);
	rw_exit(&kauth_lock);
	return scope;
}

void
kauth_deregister_scope(kauth_scope_t scope)
{
	if (scope == nullptr)
		return;
	rw_enter(&kauth_lock, RW_WRITER);
	SIMPLEQ_REMOVE(&scope_list, scope, kauth_scope, next_scope);
	rw_exit(&kauth_lock);
	kmem_free(scope, sizeof(*scope));
}

kauth_listener_t
kauth_listen_scope(const char *id, kauth_scope_callback_t callback, void *)
{
	// Before kauth_init there is no scope to listen on.
	if (kauth_builtin_scope_cred == nullptr)
		return nullptr;
	// The unnamed third argument is ignored: callbacks receive the scope's cookie. Each call adds
	// a separate listener, so registering a function twice makes it run twice.
	kauth_listener_t listener = (kauth_listener_t)kmem_alloc(sizeof(*listener), KM_SLEEP);

	rw_enter(&kauth_lock, RW_WRITER);
	kauth_scope_t scope = kauth_ifindscope(id);
	if (scope == nullptr) {
		rw_exit(&kauth_lock);
		kmem_free(listener, sizeof(*listener));
		return nullptr;
	}
	listener->func = callback;
	listener->scope = scope;
	SIMPLEQ_INSERT_TAIL(&scope->listenq, listener, listener_next);
	rw_exit(&kauth_lock);
	return listener;
}

void
kauth_unlisten_scope(kauth_listener_t listener)
{
	// Null is what kauth_listen_scope returns on failure, so its result can be passed here
	// unchecked.
	if (listener == nullptr)
		return;
	rw_enter(&kauth_lock, RW_WRITER);
	SIMPLEQ_REMOVE(&listener->scope->listenq, listener, kauth_listener, listener_next);
	rw_exit(&kauth_lock);
	kmem_free(listener, sizeof(*listener));
}

void
kauth_init(void)
{
	// The lock, cache and domain come before the scopes: registration takes the lock, and once the
	// credential scope is set, hooks and new listeners become active.
	rw_init(&kauth_lock);
	kauth_cred_cache = pool_cache_init(sizeof(struct kauth_cred), COHERENCY_UNIT, 0, 0, "kcredpl",
	                                   nullptr, IPL_NONE, nullptr, nullptr, nullptr);
	kauth_domain = specificdata_domain_create();

	kauth_builtin_scope_cred = kauth_register_scope(KAUTH_SCOPE_CRED, nullptr, nullptr);
	kauth_builtin_scope_generic = kauth_register_scope(KAUTH_SCOPE_GENERIC, nullptr, nullptr);
	kauth_builtin_scope_system = kauth_register_scope(KAUTH_SCOPE_SYSTEM, nullptr, nullptr);
	kauth_builtin_scope_process = kauth_register_scope(KAUTH_SCOPE_PROCESS, nullptr, nullptr);
	kauth_builtin_scope_network = kauth_register_scope(KAUTH_SCOPE_NETWORK, nullptr, nullptr);
	kauth_builtin_scope_machdep = kauth_register_scope(KAUTH_SCOPE_MACHDEP, nullptr, nullptr);
	kauth_builtin_scope_device = kauth_register_scope(KAUTH_SCOPE_DEVICE, nullptr, nullptr);
	kauth_builtin_scope_vnode = kauth_register_scope(KAUTH_SCOPE_VNODE, nullptr, nullptr);
}
INIT_STEP(kauth_init);

// --- Authorisation.

static int
kauth_authorize_action_internal(kauth_scope_t scope, kauth_cred_t cred, int action, void *a0,
                                void *a1, void *a2, void *a3)
{
	// Before kauth_init no scope exists and nobody listens.
	if (kauth_reserved(cred) || scope == nullptr)
		return KAUTH_RESULT_ALLOW;

	bool allow = false, deny = false;
	kauth_listener_t listener;
	// Every listener hears the question: models may keep state from it.
	SIMPLEQ_FOREACH(listener, &scope->listenq, listener_next) {
		int r = (*listener->func)(cred, action, scope->cookie, a0, a1, a2, a3);
		if (r == KAUTH_RESULT_ALLOW)
			allow = true;
		else if (r == KAUTH_RESULT_DENY)
			deny = true;
	}
	// One denial outweighs any number of allows: allow, defer, deny gives deny; allow, defer gives
	// allow; all defer, or no listeners, gives defer.
	if (deny)
		return KAUTH_RESULT_DENY;
	return allow ? KAUTH_RESULT_ALLOW : KAUTH_RESULT_DEFER;
}

int
kauth_authorize_action(kauth_scope_t scope, kauth_cred_t cred, int action, void *a0, void *a1,
                       void *a2, void *a3)
{
	switch (kauth_authorize_action_internal(scope, cred, action, a0, a1, a2, a3)) {
	case KAUTH_RESULT_ALLOW:
		return 0;
	case KAUTH_RESULT_DENY:
		return EPERM;
	default:
		// If nobody decided, the request passes only when no security model is registered; with
		// one loaded, silence means refusal.
		return secmodel_nsecmodels() == 0 ? 0 : EPERM;
	}
}

int
kauth_authorize_generic(kauth_cred_t cred, int action, void *a0)
{
	return kauth_authorize_action(kauth_builtin_scope_generic, cred, action, a0, nullptr,
	                              nullptr, nullptr);
}

// req is an integer carried in the pointer-typed first slot by KAUTH_ARG, so a listener must
// convert it back and not dereference it.
int
kauth_authorize_system(kauth_cred_t cred, int action, int req, void *a1, void *a2, void *a3)
{
	return kauth_authorize_action(kauth_builtin_scope_system, cred, action, KAUTH_ARG(req), a1,
	                              a2, a3);
}

int
kauth_authorize_process(kauth_cred_t cred, int action, struct proc *p, void *a1, void *a2,
                        void *a3)
{
	return kauth_authorize_action(kauth_builtin_scope_process, cred, action, p, a1, a2, a3);
}

int
kauth_authorize_network(kauth_cred_t cred, int action, int req, void *a1, void *a2, void *a3)
{
	return kauth_authorize_action(kauth_builtin_scope_network, cred, action, KAUTH_ARG(req), a1,
	                              a2, a3);
}

int
kauth_authorize_machdep(kauth_cred_t cred, int action, void *a0, void *a1, void *a2, void *a3)
{
	return kauth_authorize_action(kauth_builtin_scope_machdep, cred, action, a0, a1, a2, a3);
}

int
kauth_authorize_device(kauth_cred_t cred, int action, void *a0, void *a1, void *a2, void *a3)
{
	return kauth_authorize_action(kauth_builtin_scope_device, cred, action, a0, a1, a2, a3);
}

int
kauth_authorize_device_tty(kauth_cred_t cred, int action, struct tty *tty)
{
	return kauth_authorize_action(kauth_builtin_scope_device, cred, action, tty, nullptr,
	                              nullptr, nullptr);
}

int
kauth_authorize_device_spec(kauth_cred_t cred, int req, struct vnode *vp)
{
	return kauth_authorize_action(kauth_builtin_scope_device, cred, KAUTH_DEVICE_RAWIO_SPEC,
	                              KAUTH_ARG(req), vp, nullptr, nullptr);
}

// Both bits and dev travel as integers inside pointer arguments; data alone is a real pointer.
int
kauth_authorize_device_passthru(kauth_cred_t cred, dev_t dev, u_long bits, void *data)
{
	return kauth_authorize_action(kauth_builtin_scope_device, cred, KAUTH_DEVICE_RAWIO_PASSTHRU,
	                              KAUTH_ARG((intptr_t)bits), (void *)(uintptr_t)dev, data,
	                              nullptr);
}

// Differs from kauth_authorize_action in two ways: a denial is EACCES, and a deferral falls back
// to the file system's own verdict, however many security models exist. A deferral with
// fs_decision EACCES thus returns EACCES.
int
kauth_authorize_vnode(kauth_cred_t cred, int action, struct vnode *vp, struct vnode *dvp,
                      int fs_decision)
{
	switch (kauth_authorize_action_internal(kauth_builtin_scope_vnode, cred, action, vp, dvp,
	                                        nullptr, nullptr)) {
	case KAUTH_RESULT_ALLOW:
		return 0;
	case KAUTH_RESULT_DENY:
		return EACCES;
	default:
		// -1: a remote file system that decides at the server.
		return fs_decision == -1 ? 0 : fs_decision;
	}
}

// Maps one rwx triple to vnode action bits: 5 gives read and execute. Higher mode bits are
// ignored, so the caller must shift the wanted class down first.
int
kauth_mode_to_action(int mode)
{
	int action = 0;

	if (mode & 4)
		action |= KAUTH_VNODE_READ_DATA;
	if (mode & 2)
		action |= KAUTH_VNODE_WRITE_DATA;
	if (mode & 1)
		action |= KAUTH_VNODE_EXECUTE;
	return action;
}
