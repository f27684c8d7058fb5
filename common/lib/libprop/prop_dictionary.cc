// Dictionaries: text keys, held as shared key symbols, mapped to objects
// and kept sorted by key.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/rbtree.h"
#include "sys/atomic.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/prop_object_impl.h"

// Keeps dictionaries as arrays of key/object pairs sorted by strcmp, with each key text held once
// in a shared red-black tree of reference-counted symbols. Lookups bisect the array under the
// dictionary's read-write lock; insertions fetch or create a symbol under the tree mutex and then
// shift entries to keep the order. Inserting or removing a pair bumps a version that ends running
// iterators. Freeing, writing out and comparing go one step at a time, handing the contained
// object back to the generic code and resuming afterwards. Reading builds a dictionary the same
// way, through a continuation on the stack.
struct _prop_dictionary_keysym {
	struct _prop_object pdk_obj;
	// Bytes from the start of the struct through the key's terminator. It also decides which pool
	// the symbol goes back to, so it must stay as set at allocation.
	size_t pdk_size;
	// The tree holds no reference of its own: a symbol stays linked as long as some user holds
	// one, and is unlinked when the last is dropped.
	struct rb_node pdk_link;
	char pdk_key[1];	// as long as pdk_size says
};

// The dictionary owns one reference to the key symbol and one to the object of each stored pair.
struct _prop_dict_entry {
	prop_dictionary_keysym_t pde_key;
	prop_object_t pde_objref;
};

struct _prop_dictionary {
	struct _prop_object pd_obj;
	krwlock_t pd_rwlock;		// guards everything below; before the tree mutexes
	// Slots 0 to pd_count - 1 are filled and in strict strcmp order of their keys, without
	// duplicates. May be null while the capacity is 0.
	struct _prop_dict_entry *pd_array;
	unsigned int pd_capacity;
	unsigned int pd_count;
	int pd_flags;
	// Changes when a pair is added or removed, not when an existing key gets a new object, because
	// then no entry moves and iterators can go on.
	uint32_t pd_version;
};

namespace {

constexpr int PD_F_IMMUTABLE = 0x01;
constexpr unsigned int EXPAND_STEP = 16;
constexpr size_t PDK_MAXKEY = 128;
// Each size covers the header, the key characters and the terminator. A 16-character key just fits
// the first pool; one of 17 characters goes to the second.
constexpr size_t PDK_SIZE_16 = offsetof(struct _prop_dictionary_keysym, pdk_key) + 16 + 1;
constexpr size_t PDK_SIZE_32 = offsetof(struct _prop_dictionary_keysym, pdk_key) + 32 + 1;
constexpr size_t PDK_SIZE_128 = offsetof(struct _prop_dictionary_keysym, pdk_key) + 128 + 1;

struct _prop_dictionary_iterator {
	struct _prop_object_iterator pdi_base;
	unsigned int pdi_index;
};

_prop_object_free_rv_t _prop_dictionary_free(prop_stack_t, prop_object_t *);
void _prop_dictionary_emergency_free(prop_object_t);
_prop_object_extern_rv_t _prop_dictionary_externalize(prop_extctx_t,
    prop_object_t, uintptr_t *, prop_object_t *);
void _prop_dictionary_externalize_finish(prop_object_t);
_prop_object_equals_rv_t _prop_dictionary_equals(prop_object_t, prop_object_t,
    void **, void **, prop_object_t *, prop_object_t *);
void _prop_dictionary_equals_finish(prop_object_t, prop_object_t);
void _prop_dictionary_lock(void);
void _prop_dictionary_unlock(void);

_prop_object_free_rv_t _prop_dict_keysym_free(prop_stack_t, prop_object_t *);
_prop_object_extern_rv_t _prop_dict_keysym_externalize(prop_extctx_t,
    prop_object_t, uintptr_t *, prop_object_t *);
_prop_object_equals_rv_t _prop_dict_keysym_equals(prop_object_t, prop_object_t,
    void **, void **, prop_object_t *, prop_object_t *);

} // namespace

_PROP_POOL_INIT(_prop_dictionary_pool, sizeof(struct _prop_dictionary), "propdict");
_PROP_POOL_INIT(_prop_dictionary_keysym16_pool, PDK_SIZE_16, "pdict16");
_PROP_POOL_INIT(_prop_dictionary_keysym32_pool, PDK_SIZE_32, "pdict32");
_PROP_POOL_INIT(_prop_dictionary_keysym128_pool, PDK_SIZE_128, "pdict128");

const struct _prop_object_type _prop_object_type_dictionary = {
	.pot_type = PROP_TYPE_DICTIONARY,
	.pot_free = _prop_dictionary_free,
	.pot_emergency_free = _prop_dictionary_emergency_free,
	.pot_extern = _prop_dictionary_externalize,
	.pot_equals = _prop_dictionary_equals,
	.pot_equals_finish = _prop_dictionary_equals_finish,
	.pot_lock = _prop_dictionary_lock,
	.pot_unlock = _prop_dictionary_unlock,
	.pot_extern_finish = _prop_dictionary_externalize_finish,
};

// A key symbol's count drop and its leaving the tree happen under the tree
// mutex, wherever the last reference goes (also from an array holding it),
// so a lookup never revives a dying symbol.
const struct _prop_object_type _prop_object_type_dict_keysym = {
	.pot_type = PROP_TYPE_DICT_KEYSYM,
	.pot_free = _prop_dict_keysym_free,
	.pot_emergency_free = nullptr,
	.pot_extern = _prop_dict_keysym_externalize,
	.pot_equals = _prop_dict_keysym_equals,
	.pot_equals_finish = nullptr,
	.pot_lock = _prop_dictionary_lock,
	.pot_unlock = _prop_dictionary_unlock,
	.pot_extern_finish = nullptr,
};

namespace {

// Guards the key-symbol tree; after any collection's lock.
kmutex_t _prop_dict_keysym_tree_mutex;
// Shared by all dictionaries, so equal key texts in different dictionaries are one and the same
// symbol while it is in use.
rb_tree_t _prop_dict_keysym_tree;
struct _prop_once _prop_dict_init_once;

inline bool
prop_object_is_dictionary(const void *x)
{
	return prop_object_is_type(x, &_prop_object_type_dictionary);
}

inline bool
prop_object_is_dictionary_keysym(const void *x)
{
	return prop_object_is_type(x, &_prop_object_type_dict_keysym);
}

inline bool
prop_dictionary_is_immutable(prop_dictionary_t pd)
{
	return (pd->pd_flags & PD_F_IMMUTABLE) != 0;
}

int
_prop_dict_keysym_rb_compare_nodes(void *ctx, const void *n1, const void *n2)
{
	auto *pdk1 = (const struct _prop_dictionary_keysym *)n1;
	auto *pdk2 = (const struct _prop_dictionary_keysym *)n2;
	return strcmp(pdk1->pdk_key, pdk2->pdk_key);
}

int
_prop_dict_keysym_rb_compare_key(void *ctx, const void *n, const void *v)
{
	auto *pdk = (const struct _prop_dictionary_keysym *)n;
	return strcmp(pdk->pdk_key, (const char *)v);
}

// With the link's offset given here, the tree calls take and return pointers to the symbol itself
// rather than to its embedded node.
const rb_tree_ops_t _prop_dict_keysym_rb_tree_ops = {
	.rbto_compare_nodes = _prop_dict_keysym_rb_compare_nodes,
	.rbto_compare_key = _prop_dict_keysym_rb_compare_key,
	.rbto_node_offset = offsetof(struct _prop_dictionary_keysym, pdk_link),
	.rbto_context = nullptr,
};

void
_prop_dict_init(void)
{
	mutex_init(&_prop_dict_keysym_tree_mutex, MUTEX_DEFAULT, IPL_NONE);
	rb_tree_init(&_prop_dict_keysym_tree, &_prop_dict_keysym_rb_tree_ops);
}

void
_prop_dictionary_lock(void)
{
	// Set up here as well as in the symbol allocator, since an empty dictionary can be released
	// before any key symbol has been made.
	_prop_once_run(&_prop_dict_init_once, _prop_dict_init);
	mutex_enter(&_prop_dict_keysym_tree_mutex);
}

void
_prop_dictionary_unlock(void)
{
	mutex_exit(&_prop_dict_keysym_tree_mutex);
}

// Must pick the pool by the same size limits as _prop_dict_keysym_alloc. Does not touch the tree,
// so it also serves for a symbol that was never inserted.
void
_prop_dict_keysym_put(prop_dictionary_keysym_t pdk)
{
	if (pdk->pdk_size <= PDK_SIZE_16)
		pool_put(&_prop_dictionary_keysym16_pool, pdk);
	else if (pdk->pdk_size <= PDK_SIZE_32)
		pool_put(&_prop_dictionary_keysym32_pool, pdk);
	else
		pool_put(&_prop_dictionary_keysym128_pool, pdk);
}

_prop_object_free_rv_t
_prop_dict_keysym_free(prop_stack_t stack, prop_object_t *obj)
{
	prop_dictionary_keysym_t pdk = (prop_dictionary_keysym_t)*obj;
	KASSERT(mutex_owned(&_prop_dict_keysym_tree_mutex));
	// Unlink before giving back the memory; the tree would otherwise keep a node in a recycled
	// pool item.
	rb_tree_remove_node(&_prop_dict_keysym_tree, pdk);
	_prop_dict_keysym_put(pdk);
	return _PROP_OBJECT_FREE_DONE;
}

// Drops a key symbol's reference; the caller holds the tree mutex.
void
_prop_dict_keysym_release_locked(prop_dictionary_keysym_t pdk)
{
	KASSERT(mutex_owned(&_prop_dict_keysym_tree_mutex));
	// The atomic call returns the new count, so adding 1 gives the old one. A count of 1 drops to
	// 0 and ocnt is 1: last reference, free it. A count already at 0 would wrap and give ocnt 0,
	// which the assertion catches.
	uint32_t ocnt = atomic_dec_32_nv(&pdk->pdk_obj.po_refcnt) + 1;
	KASSERT(ocnt != 0);
	if (ocnt == 1) {
		prop_object_t obj = pdk;
		_prop_dict_keysym_free(nullptr, &obj);
	}
}

_prop_object_extern_rv_t
_prop_dict_keysym_externalize(prop_extctx_t ctx, prop_object_t v, uintptr_t *pos,
    prop_object_t *next)
{
	prop_dictionary_keysym_t pdk = (prop_dictionary_keysym_t)v;
	if (_prop_object_externalize_start_tag(ctx, "string") &&
	    _prop_object_externalize_append_encoded_cstring(ctx, pdk->pdk_key) &&
	    _prop_object_externalize_end_tag(ctx, "string"))
		return _PROP_OBJECT_EXTERN_DONE;
	return _PROP_OBJECT_EXTERN_FAILED;
}

_prop_object_equals_rv_t
_prop_dict_keysym_equals(prop_object_t v1, prop_object_t v2, void **stored1,
    void **stored2, prop_object_t *next1, prop_object_t *next2)
{
	// Pointer identity is enough, because the tree holds at most one symbol for a given text.
	return v1 == v2 ? _PROP_OBJECT_EQUALS_TRUE : _PROP_OBJECT_EQUALS_FALSE;
}

// Returns the symbol for this text with a reference for the caller, or null if the key is longer
// than PDK_MAXKEY or no memory is available. It looks in the tree, allocates with the mutex
// released, then looks again before inserting.
prop_dictionary_keysym_t
_prop_dict_keysym_alloc(const char *key)
{
	_prop_once_run(&_prop_dict_init_once, _prop_dict_init);

	mutex_enter(&_prop_dict_keysym_tree_mutex);
	auto opdk = (prop_dictionary_keysym_t)rb_tree_find_node(
	    &_prop_dict_keysym_tree, key);
	if (opdk != nullptr) {
		// The reference must be taken before the mutex is released; otherwise the last holder
		// could drop the symbol in between and free it.
		prop_object_retain(opdk);
		mutex_exit(&_prop_dict_keysym_tree_mutex);
		return opdk;
	}
	// The pool allocation below may sleep, so it is done without the mutex. Another thread can
	// insert the same key meanwhile.
	mutex_exit(&_prop_dict_keysym_tree_mutex);

	size_t len = strlen(key);
	if (len > PDK_MAXKEY)
		return nullptr;
	size_t size = offsetof(struct _prop_dictionary_keysym, pdk_key) + len + 1;
	prop_dictionary_keysym_t pdk;
	if (size <= PDK_SIZE_16)
		pdk = (prop_dictionary_keysym_t)pool_get(&_prop_dictionary_keysym16_pool, PR_WAITOK);
	else if (size <= PDK_SIZE_32)
		pdk = (prop_dictionary_keysym_t)pool_get(&_prop_dictionary_keysym32_pool, PR_WAITOK);
	else
		pdk = (prop_dictionary_keysym_t)pool_get(&_prop_dictionary_keysym128_pool, PR_WAITOK);
	if (pdk == nullptr)
		return nullptr;
	_prop_object_init(&pdk->pdk_obj, &_prop_object_type_dict_keysym);
	// Copies the terminator too. Key text and size must be complete before insertion, as the tree
	// compares by the text and other threads can find the symbol from then on.
	memcpy(pdk->pdk_key, key, len + 1);
	pdk->pdk_size = size;

	mutex_enter(&_prop_dict_keysym_tree_mutex);
	opdk = (prop_dictionary_keysym_t)rb_tree_find_node(&_prop_dict_keysym_tree, key);
	// Another thread won the race: use its symbol and put ours straight back in its pool. Ours
	// never entered the tree, so the normal free path, which unlinks, would be wrong for it.
	if (opdk != nullptr) {
		prop_object_retain(opdk);
		mutex_exit(&_prop_dict_keysym_tree_mutex);
		_prop_dict_keysym_put(pdk);
		return opdk;
	}
	rb_tree_insert_node(&_prop_dict_keysym_tree, pdk);
	mutex_exit(&_prop_dict_keysym_tree_mutex);
	return pdk;
}

// The dictionary's lock operation holds the tree mutex around this, so
// the key symbols it releases are covered.
_prop_object_free_rv_t
_prop_dictionary_free(prop_stack_t stack, prop_object_t *obj)
{
	prop_dictionary_t pd = (prop_dictionary_t)*obj;

	KASSERT(pd->pd_count <= pd->pd_capacity);
	// Reached at once for an empty dictionary, or after earlier calls have taken off the pairs
	// from the end. Only then are the array, the lock and the dictionary itself given back.
	if (pd->pd_count == 0) {
		if (pd->pd_array != nullptr)
			free(pd->pd_array, M_PROP_DICT);
		rw_destroy(&pd->pd_rwlock);
		_prop_object_fini(&pd->pd_obj);
		pool_put(&_prop_dictionary_pool, pd);
		return _PROP_OBJECT_FREE_DONE;
	}
	struct _prop_dict_entry *pde = &pd->pd_array[pd->pd_count - 1];
	prop_object_t po = pde->pde_objref;
	KASSERT(po != nullptr);
	// Without a stack the contained object is handed out but the count stays as it is;
	// _prop_dictionary_emergency_free then takes the pair off.
	if (stack == nullptr) {
		*obj = po;
		return _PROP_OBJECT_FREE_FAILED;
	}
	// The push comes before any change, so if it fails the last pair is still complete and
	// counted.
	if (!_prop_stack_push(stack, pd, nullptr, nullptr, nullptr))
		return _PROP_OBJECT_FREE_FAILED;
	pd->pd_count--;
	// The tree mutex is already held here, so the locked variant is needed. The pair's object is
	// passed to the caller to release.
	_prop_dict_keysym_release_locked(pde->pde_key);
	*obj = po;
	return _PROP_OBJECT_FREE_RECURSE;
}

// Takes off the last pair after its object was dealt with separately: lowers the count and drops
// the key's reference, leaving the object reference alone.
void
_prop_dictionary_emergency_free(prop_object_t obj)
{
	prop_dictionary_t pd = (prop_dictionary_t)obj;
	KASSERT(pd->pd_count != 0);
	pd->pd_count--;
	prop_object_release(pd->pd_array[pd->pd_count].pde_key);
}

// Writes one key per call and returns the object to be written next. *pos is 0 before the start
// and otherwise one more than the index of the next entry. With two pairs, the calls see 0, 2 and
// 3: the first writes the opening tag and key 0, the second key 1, the third the closing tag.
_prop_object_extern_rv_t
_prop_dictionary_externalize(prop_extctx_t ctx, prop_object_t obj, uintptr_t *pos,
    prop_object_t *next)
{
	prop_dictionary_t pd = (prop_dictionary_t)obj;

	if (*pos == 0) {
		// The reader lock taken here stays held across the calls until the closing tag or a
		// failure, so the entries cannot shift while a contained object is being written.
		rw_enter(&pd->pd_rwlock, RW_READER);
		if (pd->pd_count == 0) {
			bool ok = _prop_object_externalize_empty_tag(ctx, "dict");
			rw_exit(&pd->pd_rwlock);
			return ok ? _PROP_OBJECT_EXTERN_DONE : _PROP_OBJECT_EXTERN_FAILED;
		}
		if (!_prop_object_externalize_start_tag(ctx, "dict") ||
		    !_prop_object_externalize_append_char(ctx, '\n'))
			goto fail;
		ctx->poec_depth++;
		*pos = 1;
	}
	if (*pos - 1 < pd->pd_count) {
		struct _prop_dict_entry *pde = &pd->pd_array[*pos - 1];
		if (!_prop_object_externalize_start_tag(ctx, "key") ||
		    !_prop_object_externalize_append_encoded_cstring(ctx,
		    pde->pde_key->pdk_key) ||
		    !_prop_object_externalize_end_tag(ctx, "key"))
			goto fail;
		*next = pde->pde_objref;
		(*pos)++;
		return _PROP_OBJECT_EXTERN_RECURSE;
	}
	ctx->poec_depth--;
	if (!_prop_object_externalize_indent(ctx) ||
	    !_prop_object_externalize_end_tag(ctx, "dict"))
		goto fail;
	rw_exit(&pd->pd_rwlock);
	return _PROP_OBJECT_EXTERN_DONE;
 fail:
	rw_exit(&pd->pd_rwlock);
	return _PROP_OBJECT_EXTERN_FAILED;
}

// Drops the reader lock left held after a RECURSE return, for a walk that ends without coming back
// to _prop_dictionary_externalize.
void
_prop_dictionary_externalize_finish(prop_object_t obj)
{
	rw_exit(&((prop_dictionary_t)obj)->pd_rwlock);
}

// Compares one pair per call, with the next index kept in *stored1. Since both arrays are sorted
// and key symbols are shared, equal dictionaries have the same key pointer at the same index; the
// objects are handed back for the caller to compare.
_prop_object_equals_rv_t
_prop_dictionary_equals(prop_object_t v1, prop_object_t v2, void **stored1,
    void **stored2, prop_object_t *next1, prop_object_t *next2)
{
	prop_dictionary_t d1 = (prop_dictionary_t)v1, d2 = (prop_dictionary_t)v2;
	uintptr_t idx = (uintptr_t)*stored1;

	// Must come before the locking, which would otherwise enter the same lock twice.
	if (d1 == d2)
		return _PROP_OBJECT_EQUALS_TRUE;
	if (idx == 0) {
		// Locks are taken in address order, so two threads comparing the same pair in opposite
		// directions take them in the same order.
		if ((uintptr_t)d1 < (uintptr_t)d2) {
			rw_enter(&d1->pd_rwlock, RW_READER);
			rw_enter(&d2->pd_rwlock, RW_READER);
		} else {
			rw_enter(&d2->pd_rwlock, RW_READER);
			rw_enter(&d1->pd_rwlock, RW_READER);
		}
	}
	_prop_object_equals_rv_t rv = _PROP_OBJECT_EQUALS_FALSE;
	if (d1->pd_count != d2->pd_count) {
		rv = _PROP_OBJECT_EQUALS_FALSE;
	} else if (idx == d1->pd_count) {
		rv = _PROP_OBJECT_EQUALS_TRUE;
	} else if (d1->pd_array[idx].pde_key == d2->pd_array[idx].pde_key) {
		*stored1 = *stored2 = (void *)(idx + 1);
		*next1 = d1->pd_array[idx].pde_objref;
		*next2 = d2->pd_array[idx].pde_objref;
		// Both reader locks remain held here. They are released below once the result is known, or
		// by _prop_dictionary_equals_finish if the comparison ends elsewhere.
		return _PROP_OBJECT_EQUALS_RECURSE;
	}
	rw_exit(&d1->pd_rwlock);
	rw_exit(&d2->pd_rwlock);
	return rv;
}

void
_prop_dictionary_equals_finish(prop_object_t v1, prop_object_t v2)
{
	rw_exit(&((prop_dictionary_t)v1)->pd_rwlock);
	rw_exit(&((prop_dictionary_t)v2)->pd_rwlock);
}

prop_dictionary_t
_prop_dictionary_alloc(unsigned int capacity)
{
	struct _prop_dict_entry *array = nullptr;
	// A capacity of 0 gets no array; the first insertion then makes one through
	// _prop_dictionary_expand.
	if (capacity != 0) {
		array = (struct _prop_dict_entry *)malloc(capacity * sizeof(struct _prop_dict_entry),
		    M_PROP_DICT, M_NOWAIT | M_ZERO);
		if (array == nullptr)
			return nullptr;
	}
	auto pd = (prop_dictionary_t)pool_get(&_prop_dictionary_pool, PR_WAITOK);
	if (pd == nullptr) {
		if (array != nullptr)
			free(array, M_PROP_DICT);
		return nullptr;
	}
	_prop_object_init(&pd->pd_obj, &_prop_object_type_dictionary);
	rw_init(&pd->pd_rwlock);
	pd->pd_array = array;
	pd->pd_capacity = capacity;
	pd->pd_count = 0;
	pd->pd_flags = 0;
	pd->pd_version = 0;
	return pd;
}

// Moves the pairs to a larger array. The caller holds the writer lock and must ask for more than
// the present capacity, as the whole old array is copied. On failure the dictionary is left as it
// was.
bool
_prop_dictionary_expand(prop_dictionary_t pd, unsigned int capacity)
{
	auto *array = (struct _prop_dict_entry *)malloc(capacity * sizeof(struct _prop_dict_entry),
	    M_PROP_DICT, M_NOWAIT | M_ZERO);
	if (array == nullptr)
		return false;
	struct _prop_dict_entry *oarray = pd->pd_array;
	if (oarray != nullptr && pd->pd_capacity != 0)
		memcpy(array, oarray, pd->pd_capacity * sizeof(*array));
	pd->pd_array = array;
	pd->pd_capacity = capacity;
	if (oarray != nullptr)
		free(oarray, M_PROP_DICT);
	return true;
}

// Bisection; the caller holds the lock. Without a match *idxp is the last
// position probed.
struct _prop_dict_entry *
_prop_dict_lookup(prop_dictionary_t pd, const char *key, unsigned int *idxp)
{
	unsigned int base = 0, idx = 0;
	for (unsigned int cnt = pd->pd_count; cnt != 0; cnt >>= 1) {
		idx = base + (cnt >> 1);
		struct _prop_dict_entry *pde = &pd->pd_array[idx];
		int res = strcmp(key, pde->pde_key->pdk_key);
		if (res == 0) {
			if (idxp != nullptr)
				*idxp = idx;
			return pde;
		}
		// Going right drops the probed entry and all before it, hence the extra decrement. In b,
		// d, f the key "e" probes index 1, then with base 2 and one entry left index 2, and stops
		// there with *idxp 2.
		if (res > 0) {
			base = idx + 1;
			cnt--;
		}
	}
	if (idxp != nullptr)
		*idxp = idx;
	return nullptr;
}

// The object is returned without a new reference: it stays valid as long as the dictionary or
// someone else holds one. A caller that passes locked as true must already hold the dictionary's
// lock.
prop_object_t
_prop_dictionary_get(prop_dictionary_t pd, const char *key, bool locked)
{
	if (!prop_object_is_dictionary(pd))
		return nullptr;
	if (!locked)
		rw_enter(&pd->pd_rwlock, RW_READER);
	struct _prop_dict_entry *pde = _prop_dict_lookup(pd, key, nullptr);
	prop_object_t po = pde != nullptr ? pde->pde_objref : nullptr;
	if (!locked)
		rw_exit(&pd->pd_rwlock);
	return po;
}

// Yields key symbols in sorted order, with no reference added. Null means either the end or that
// pairs were added or removed since the last reset; a reset starts again from the first key with
// the current version.
prop_object_t
_prop_dictionary_iterator_next_object_locked(void *v)
{
	auto *pdi = (struct _prop_dictionary_iterator *)v;
	prop_dictionary_t pd = (prop_dictionary_t)pdi->pdi_base.pi_obj;
	if (pd->pd_version != pdi->pdi_base.pi_version)
		return nullptr;
	if (pdi->pdi_index >= pd->pd_count)
		return nullptr;
	return pd->pd_array[pdi->pdi_index++].pde_key;
}

prop_object_t
_prop_dictionary_iterator_next_object(void *v)
{
	auto *pdi = (struct _prop_dictionary_iterator *)v;
	prop_dictionary_t pd = (prop_dictionary_t)pdi->pdi_base.pi_obj;
	rw_enter(&pd->pd_rwlock, RW_READER);
	prop_object_t po = _prop_dictionary_iterator_next_object_locked(v);
	rw_exit(&pd->pd_rwlock);
	return po;
}

void
_prop_dictionary_iterator_reset_locked(void *v)
{
	auto *pdi = (struct _prop_dictionary_iterator *)v;
	prop_dictionary_t pd = (prop_dictionary_t)pdi->pdi_base.pi_obj;
	pdi->pdi_index = 0;
	pdi->pdi_base.pi_version = pd->pd_version;
}

void
_prop_dictionary_iterator_reset(void *v)
{
	auto *pdi = (struct _prop_dictionary_iterator *)v;
	prop_dictionary_t pd = (prop_dictionary_t)pdi->pdi_base.pi_obj;
	rw_enter(&pd->pd_rwlock, RW_READER);
	_prop_dictionary_iterator_reset_locked(v);
	rw_exit(&pd->pd_rwlock);
}

prop_object_iterator_t
_prop_dictionary_iterator_locked(prop_dictionary_t pd)
{
	auto *pdi = (struct _prop_dictionary_iterator *)malloc(sizeof(struct _prop_dictionary_iterator),
	    M_TEMP, M_NOWAIT | M_ZERO);
	if (pdi == nullptr)
		return nullptr;
	pdi->pdi_base.pi_next_object = _prop_dictionary_iterator_next_object;
	pdi->pdi_base.pi_reset = _prop_dictionary_iterator_reset;
	// Keeps the dictionary alive for as long as the iterator refers to it.
	prop_object_retain(pd);
	pdi->pdi_base.pi_obj = pd;
	_prop_dictionary_iterator_reset_locked(pdi);
	return &pdi->pdi_base;
}

// A shallow copy: the new dictionary shares keys and objects and takes its own reference to each.
// The array is sized to the count, so spare capacity is not carried over.
prop_dictionary_t
prop_dictionary_copy_common(prop_dictionary_t opd, bool keep_immutable)
{
	if (!prop_object_is_dictionary(opd))
		return nullptr;
	rw_enter(&opd->pd_rwlock, RW_READER);
	prop_dictionary_t pd = _prop_dictionary_alloc(opd->pd_count);
	if (pd != nullptr) {
		for (unsigned int idx = 0; idx < opd->pd_count; idx++) {
			prop_object_retain(opd->pd_array[idx].pde_key);
			prop_object_retain(opd->pd_array[idx].pde_objref);
			pd->pd_array[idx] = opd->pd_array[idx];
		}
		pd->pd_count = opd->pd_count;
		if (keep_immutable)
			pd->pd_flags = opd->pd_flags;
	}
	rw_exit(&opd->pd_rwlock);
	return pd;
}

} // namespace

prop_dictionary_t
prop_dictionary_create(void)
{
	return _prop_dictionary_alloc(0);
}

prop_dictionary_t
prop_dictionary_create_with_capacity(unsigned int capacity)
{
	return _prop_dictionary_alloc(capacity);
}

prop_dictionary_t
prop_dictionary_copy(prop_dictionary_t opd)
{
	return prop_dictionary_copy_common(opd, true);
}

prop_dictionary_t
prop_dictionary_copy_mutable(prop_dictionary_t opd)
{
	return prop_dictionary_copy_common(opd, false);
}

// One way: nothing here clears the flag again. It blocks setting and removing pairs, but the
// contained objects can still change.
void
prop_dictionary_make_immutable(prop_dictionary_t pd)
{
	if (!prop_object_is_dictionary(pd))
		return;
	rw_enter(&pd->pd_rwlock, RW_WRITER);
	pd->pd_flags |= PD_F_IMMUTABLE;
	rw_exit(&pd->pd_rwlock);
}

unsigned int
prop_dictionary_count(prop_dictionary_t pd)
{
	if (!prop_object_is_dictionary(pd))
		return 0;
	rw_enter(&pd->pd_rwlock, RW_READER);
	unsigned int rv = pd->pd_count;
	rw_exit(&pd->pd_rwlock);
	return rv;
}

// Lets later insertions up to this capacity go without growing the array. A request at or below
// the present capacity succeeds without change; the array is not shrunk.
bool
prop_dictionary_ensure_capacity(prop_dictionary_t pd, unsigned int capacity)
{
	if (!prop_object_is_dictionary(pd))
		return false;
	rw_enter(&pd->pd_rwlock, RW_WRITER);
	bool rv = capacity <= pd->pd_capacity || _prop_dictionary_expand(pd, capacity);
	rw_exit(&pd->pd_rwlock);
	return rv;
}

prop_object_iterator_t
prop_dictionary_iterator(prop_dictionary_t pd)
{
	if (!prop_object_is_dictionary(pd))
		return nullptr;
	rw_enter(&pd->pd_rwlock, RW_READER);
	prop_object_iterator_t pi = _prop_dictionary_iterator_locked(pd);
	rw_exit(&pd->pd_rwlock);
	return pi;
}

prop_array_t
prop_dictionary_all_keys(prop_dictionary_t pd)
{
	if (!prop_object_is_dictionary(pd))
		return nullptr;
	rw_enter(&pd->pd_rwlock, RW_READER);
	prop_array_t array = _prop_array_alloc(pd->pd_count);
	for (unsigned int idx = 0; array != nullptr && idx < pd->pd_count; idx++) {
		if (!prop_array_add(array, pd->pd_array[idx].pde_key)) {
			// A partly filled array is dropped whole, so the caller gets either all the keys or
			// null.
			prop_object_release(array);
			array = nullptr;
		}
	}
	rw_exit(&pd->pd_rwlock);
	return array;
}

prop_object_t
prop_dictionary_get(prop_dictionary_t pd, const char *key)
{
	return _prop_dictionary_get(pd, key, false);
}

prop_object_t
prop_dictionary_get_keysym(prop_dictionary_t pd, prop_dictionary_keysym_t pdk)
{
	if (!prop_object_is_dictionary(pd) || !prop_object_is_dictionary_keysym(pdk))
		return nullptr;
	return _prop_dictionary_get(pd, pdk->pdk_key, false);
}

// Stores po under key, taking a reference of its own; the caller keeps theirs. Returns false for a
// bad argument, an overlong key, an immutable dictionary or lack of memory, and the pairs are then
// unchanged.
bool
prop_dictionary_set(prop_dictionary_t pd, const char *key, prop_object_t po)
{
	if (!prop_object_is_dictionary(pd) || key == nullptr || po == nullptr)
		return false;
	if (strlen(key) > PDK_MAXKEY)
		return false;

	rw_enter(&pd->pd_rwlock, RW_WRITER);
	bool rv = false;
	// Declared without initialisers up here because C++ does not let a goto jump over an
	// initialised declaration into its scope.
	unsigned int idx;
	prop_dictionary_keysym_t pdk;
	struct _prop_dict_entry *pde;

	if (prop_dictionary_is_immutable(pd))
		goto out;
	pde = _prop_dict_lookup(pd, key, &idx);
	if (pde != nullptr) {
		prop_object_t opo = pde->pde_objref;
		// Retain the new object before releasing the old one: they may be the same object, whose
		// last reference would otherwise go.
		prop_object_retain(po);
		pde->pde_objref = po;
		prop_object_release(opo);
		rv = true;
		goto out;
	}
	pdk = _prop_dict_keysym_alloc(key);
	if (pdk == nullptr)
		goto out;
	// When full, capacity grows by 16, so from 0 to 16 to 32. If that fails, the key symbol's
	// reference must be given back, since no entry has taken it over.
	if (pd->pd_count == pd->pd_capacity &&
	    !_prop_dictionary_expand(pd, pd->pd_capacity + EXPAND_STEP)) {
		prop_object_release(pdk);
		goto out;
	}
	prop_object_retain(po);
	if (pd->pd_count == 0) {
		// The lookup left idx at the last entry probed, so the new key belongs either there or
		// just after it. In b, d, f both "e" and "g" end at 2: "e" stays at 2 and moves f up, "g"
		// goes to 3. An empty dictionary has no entry to compare with.
		idx = 0;
	} else if (strcmp(key, pd->pd_array[idx].pde_key->pdk_key) > 0) {
		idx++;
	}
	// Make room at idx.
	for (unsigned int i = pd->pd_count; i > idx; i--)
		pd->pd_array[i] = pd->pd_array[i - 1];
	// The reference obtained from _prop_dict_keysym_alloc passes to the entry, so no further
	// retain is needed.
	pd->pd_array[idx].pde_key = pdk;
	pd->pd_array[idx].pde_objref = po;
	pd->pd_count++;
	pd->pd_version++;
	rv = true;
 out:
	rw_exit(&pd->pd_rwlock);
	return rv;
}

bool
prop_dictionary_set_keysym(prop_dictionary_t pd, prop_dictionary_keysym_t pdk,
    prop_object_t po)
{
	if (!prop_object_is_dictionary_keysym(pdk))
		return false;
	return prop_dictionary_set(pd, pdk->pdk_key, po);
}

// Does nothing if the key is absent or the dictionary is immutable. The key and object pointers
// are saved first, because closing the gap overwrites their slot.
void
prop_dictionary_remove(prop_dictionary_t pd, const char *key)
{
	if (!prop_object_is_dictionary(pd) || key == nullptr)
		return;
	rw_enter(&pd->pd_rwlock, RW_WRITER);
	unsigned int idx;
	struct _prop_dict_entry *pde;
	if (prop_dictionary_is_immutable(pd) ||
	    (pde = _prop_dict_lookup(pd, key, &idx)) == nullptr) {
		rw_exit(&pd->pd_rwlock);
		return;
	}
	prop_dictionary_keysym_t pdk = pde->pde_key;
	prop_object_t po = pde->pde_objref;
	for (++idx; idx < pd->pd_count; idx++)
		pd->pd_array[idx - 1] = pd->pd_array[idx];
	pd->pd_count--;
	pd->pd_version++;
	prop_object_release(pdk);
	prop_object_release(po);
	rw_exit(&pd->pd_rwlock);
}

void
prop_dictionary_remove_keysym(prop_dictionary_t pd, prop_dictionary_keysym_t pdk)
{
	if (!prop_object_is_dictionary_keysym(pdk))
		return;
	prop_dictionary_remove(pd, pdk->pdk_key);
}

bool
prop_dictionary_equals(prop_dictionary_t d1, prop_dictionary_t d2)
{
	if (!prop_object_is_dictionary(d1) || !prop_object_is_dictionary(d2))
		return false;
	return prop_object_equals(d1, d2);
}

// Points into the symbol itself, so the text lasts only as long as someone holds a reference to
// it.
const char *
prop_dictionary_keysym_cstring_nocopy(prop_dictionary_keysym_t pdk)
{
	if (!prop_object_is_dictionary_keysym(pdk))
		return nullptr;
	return pdk->pdk_key;
}

bool
prop_dictionary_keysym_equals(prop_dictionary_keysym_t pdk1,
    prop_dictionary_keysym_t pdk2)
{
	if (!prop_object_is_dictionary_keysym(pdk1) ||
	    !prop_object_is_dictionary_keysym(pdk2))
		return false;
	return pdk1 == pdk2;
}

char *
prop_dictionary_externalize(prop_dictionary_t pd)
{
	if (!prop_object_is_dictionary(pd))
		return nullptr;
	return _prop_object_externalize(pd);
}

// Reading.

namespace {

// Fits the longest key and its terminator.
constexpr size_t KEYBUF_SIZE = PDK_MAXKEY + 1;

bool _prop_dictionary_internalize_body(prop_stack_t, prop_object_t *,
    prop_intctx_t, char *);

// Runs when the value of the key in data has been read. Stores the pair and goes on with the next
// key; a null child means the value failed, and the whole dictionary is given up.
bool
_prop_dictionary_internalize_continue(prop_stack_t stack, prop_object_t *obj,
    prop_intctx_t ctx, void *data, prop_object_t child)
{
	prop_dictionary_t dict = (prop_dictionary_t)*obj;
	char *tmpkey = (char *)data;

	if (child == nullptr)
		goto bad;
	if (!prop_dictionary_set(dict, tmpkey, child)) {
		prop_object_release(child);
		goto bad;
	}
	// The dictionary took its own reference when storing, so the one from reading is dropped here.
	// A key that occurs twice in the text keeps the last value.
	prop_object_release(child);
	return _prop_dictionary_internalize_body(stack, obj, ctx, tmpkey);
 bad:
	free(tmpkey, M_TEMP);
	prop_object_release(dict);
	*obj = nullptr;
	return true;
}

// Reads up to the next value or the closing tag. False means a value is to be read next and the
// continuation is on the stack; true means finished, with *obj holding the dictionary, or null
// after an error. It owns tmpkey and frees it whenever it returns true.
bool
_prop_dictionary_internalize_body(prop_stack_t stack, prop_object_t *obj,
    prop_intctx_t ctx, char *tmpkey)
{
	prop_dictionary_t dict = (prop_dictionary_t)*obj;
	size_t keylen;

	if (!_prop_object_internalize_find_tag(ctx, nullptr, _PROP_TAG_TYPE_EITHER))
		goto bad;
	if (ctx->poic_tag_type == _PROP_TAG_TYPE_END && _prop_tag_is(ctx, "dict")) {
		free(tmpkey, M_TEMP);
		return true;
	}
	if (ctx->poic_tag_type != _PROP_TAG_TYPE_START || !_prop_tag_is(ctx, "key") ||
	    ctx->poic_is_empty_element || ctx->poic_tagattr != nullptr)
		goto bad;
	// The limit is one less than the buffer, so even a 128-character key leaves room for the
	// terminator at index 128.
	if (!_prop_object_internalize_decode_string(ctx, tmpkey, KEYBUF_SIZE - 1,
	    &keylen, &ctx->poic_cp))
		goto bad;
	tmpkey[keylen] = '\0';
	if (!_prop_object_internalize_find_tag(ctx, "key", _PROP_TAG_TYPE_END))
		goto bad;
	if (!_prop_object_internalize_find_tag(ctx, nullptr, _PROP_TAG_TYPE_START))
		goto bad;
	// From here the stack entry carries dict and tmpkey to the continuation, so neither is freed
	// on this path.
	if (!_prop_stack_push(stack, dict,
	    (void *)_prop_dictionary_internalize_continue, tmpkey, nullptr))
		goto bad;
	return false;
 bad:
	free(tmpkey, M_TEMP);
	prop_object_release(dict);
	*obj = nullptr;
	return true;
}

} // namespace

bool
_prop_dictionary_internalize(prop_stack_t stack, prop_object_t *obj,
    prop_intctx_t ctx)
{
	if (ctx->poic_tagattr != nullptr)
		return true;
	prop_dictionary_t dict = prop_dictionary_create();
	if (dict == nullptr)
		return true;
	*obj = dict;
	// An empty element has no body or closing tag to read, so the new, empty dictionary is already
	// the result.
	if (ctx->poic_is_empty_element)
		return true;
	char *tmpkey = (char *)malloc(KEYBUF_SIZE, M_TEMP, M_NOWAIT);
	if (tmpkey == nullptr) {
		prop_object_release(dict);
		*obj = nullptr;
		return true;
	}
	return _prop_dictionary_internalize_body(stack, obj, ctx, tmpkey);
}

prop_dictionary_t
prop_dictionary_internalize(const char *xml)
{
	return (prop_dictionary_t)_prop_generic_internalize(xml, "dict");
}
