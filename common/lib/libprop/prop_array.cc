// Arrays: ordered, growable lists of counted references.

#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/prop_object_impl.h"

// A counted header and a table of object pointers. Slots below pa_count hold objects, each with a
// reference owned by the array; slots from there up to pa_capacity are spare. pa_obj comes first
// so that a prop_object_t and a prop_array_t can be cast into each other.
struct _prop_array {
	struct _prop_object pa_obj;
	krwlock_t pa_rwlock;		// guards everything below; before the tree mutexes
	// NULL while pa_capacity is 0; the first add then allocates the table.
	prop_object_t *pa_array;
	unsigned int pa_capacity;
	unsigned int pa_count;
	int pa_flags;
	// Goes up with each add, replacement and removal, so that iterators notice a changed list.
	// Growing the table alone leaves it as it is.
	uint32_t pa_version;
};

namespace {

constexpr int PA_F_IMMUTABLE = 0x01;
// Slots gained when an add meets a full table: a capacity of 16 becomes 32.
constexpr unsigned int EXPAND_STEP = 16;

// pai_base has to stay first, as the generic iterator pointer is cast back to this type.
struct _prop_array_iterator {
	struct _prop_object_iterator pai_base;
	unsigned int pai_index;
};

_prop_object_free_rv_t _prop_array_free(prop_stack_t, prop_object_t *);
void _prop_array_emergency_free(prop_object_t);
_prop_object_extern_rv_t _prop_array_externalize(prop_extctx_t, prop_object_t,
    uintptr_t *, prop_object_t *);
void _prop_array_externalize_finish(prop_object_t);
_prop_object_equals_rv_t _prop_array_equals(prop_object_t, prop_object_t,
    void **, void **, prop_object_t *, prop_object_t *);
void _prop_array_equals_finish(prop_object_t, prop_object_t);

} // namespace

_PROP_POOL_INIT(_prop_array_pool, sizeof(struct _prop_array), "proparay");

// The two finish hooks are there because the write and compare walks return to their caller with
// pa_rwlock still held.
const struct _prop_object_type _prop_object_type_array = {
	.pot_type = PROP_TYPE_ARRAY,
	.pot_free = _prop_array_free,
	.pot_emergency_free = _prop_array_emergency_free,
	.pot_extern = _prop_array_externalize,
	.pot_equals = _prop_array_equals,
	.pot_equals_finish = _prop_array_equals_finish,
	.pot_lock = nullptr,
	.pot_unlock = nullptr,
	.pot_extern_finish = _prop_array_externalize_finish,
};

namespace {

inline bool
prop_object_is_array(const void *x)
{
	return prop_object_is_type(x, &_prop_object_type_array);
}

inline bool
prop_array_is_immutable(prop_array_t pa)
{
	return (pa->pa_flags & PA_F_IMMUTABLE) != 0;
}

// Takes the array apart one element per call instead of recursing: the last element is handed back
// for release and the array is pushed to be visited again. An array of two is visited three times,
// and the third visit frees the table and the record.
_prop_object_free_rv_t
_prop_array_free(prop_stack_t stack, prop_object_t *obj)
{
	prop_array_t pa = (prop_array_t)*obj;

	KASSERT(pa->pa_count <= pa->pa_capacity);
	if (pa->pa_count == 0) {
		if (pa->pa_array != nullptr)
			free(pa->pa_array, M_PROP_ARRAY);
		rw_destroy(&pa->pa_rwlock);
		_prop_object_fini(&pa->pa_obj);
		pool_put(&_prop_array_pool, pa);
		return _PROP_OBJECT_FREE_DONE;
	}
	prop_object_t po = pa->pa_array[pa->pa_count - 1];
	KASSERT(po != nullptr);
	// Without a stack the element is handed back but stays counted; _prop_array_emergency_free
	// counts it off.
	if (stack == nullptr) {
		*obj = po;
		return _PROP_OBJECT_FREE_FAILED;
	}
	if (!_prop_stack_push(stack, pa, nullptr, nullptr, nullptr))
		return _PROP_OBJECT_FREE_FAILED;
	// Lowered only once the push has succeeded. After a failed push the element must still be
	// counted, or its reference would be lost.
	pa->pa_count--;
	*obj = po;
	return _PROP_OBJECT_FREE_RECURSE;
}

void
_prop_array_emergency_free(prop_object_t obj)
{
	prop_array_t pa = (prop_array_t)obj;
	KASSERT(pa->pa_count != 0);
	pa->pa_count--;
}

// Called repeatedly for one array. *pos is 0 at first and later one more than the index of the
// next element, so two elements take three calls: element 0, element 1, end tag. The read lock
// from the first call is held throughout, which keeps the list fixed while its children are
// written.
_prop_object_extern_rv_t
_prop_array_externalize(prop_extctx_t ctx, prop_object_t obj, uintptr_t *pos,
    prop_object_t *next)
{
	prop_array_t pa = (prop_array_t)obj;

	if (*pos == 0) {
		rw_enter(&pa->pa_rwlock, RW_READER);
		if (pa->pa_count == 0) {
			bool ok = _prop_object_externalize_empty_tag(ctx, "array");
			rw_exit(&pa->pa_rwlock);
			return ok ? _PROP_OBJECT_EXTERN_DONE : _PROP_OBJECT_EXTERN_FAILED;
		}
		if (!_prop_object_externalize_start_tag(ctx, "array") ||
		    !_prop_object_externalize_append_char(ctx, '\n'))
			goto fail;
		ctx->poec_depth++;
		*pos = 1;
	}
	if (*pos - 1 < pa->pa_count) {
		*next = pa->pa_array[*pos - 1];
		(*pos)++;
		return _PROP_OBJECT_EXTERN_RECURSE;
	}
	// Lowered before indenting, so that the end tag lines up with the start tag and not with the
	// elements.
	ctx->poec_depth--;
	if (!_prop_object_externalize_indent(ctx) ||
	    !_prop_object_externalize_end_tag(ctx, "array"))
		goto fail;
	rw_exit(&pa->pa_rwlock);
	return _PROP_OBJECT_EXTERN_DONE;
 fail:
	rw_exit(&pa->pa_rwlock);
	return _PROP_OBJECT_EXTERN_FAILED;
}

// Drops the read lock when a walk is given up between elements, where _prop_array_externalize gets
// no further call to do it in.
void
_prop_array_externalize_finish(prop_object_t obj)
{
	rw_exit(&((prop_array_t)obj)->pa_rwlock);
}

// Compares one pair per call, with the index of the next pair kept in the stored values. Both read
// locks stay held while a pair is out for comparison and are dropped here once the answer is
// known.
_prop_object_equals_rv_t
_prop_array_equals(prop_object_t v1, prop_object_t v2, void **stored1,
    void **stored2, prop_object_t *next1, prop_object_t *next2)
{
	prop_array_t a1 = (prop_array_t)v1, a2 = (prop_array_t)v2;
	uintptr_t idx = (uintptr_t)*stored1;

	// Answered before locking, so one thread never takes the same lock twice here.
	if (a1 == a2)
		return _PROP_OBJECT_EQUALS_TRUE;
	if (idx == 0) {
		// The lower address is locked first, which gives two threads comparing the same arrays one
		// lock order whichever way round their arguments come.
		if ((uintptr_t)a1 < (uintptr_t)a2) {
			rw_enter(&a1->pa_rwlock, RW_READER);
			rw_enter(&a2->pa_rwlock, RW_READER);
		} else {
			rw_enter(&a2->pa_rwlock, RW_READER);
			rw_enter(&a1->pa_rwlock, RW_READER);
		}
	}
	_prop_object_equals_rv_t rv;
	if (a1->pa_count != a2->pa_count) {
		rv = _PROP_OBJECT_EQUALS_FALSE;
	} else if (idx == a1->pa_count) {
		rv = _PROP_OBJECT_EQUALS_TRUE;
	} else {
		*stored1 = *stored2 = (void *)(idx + 1);
		*next1 = a1->pa_array[idx];
		*next2 = a2->pa_array[idx];
		return _PROP_OBJECT_EQUALS_RECURSE;
	}
	rw_exit(&a1->pa_rwlock);
	rw_exit(&a2->pa_rwlock);
	return rv;
}

// For a comparison that stops early, for instance at an unequal pair: drops both locks that a
// RECURSE return left held.
void
_prop_array_equals_finish(prop_object_t v1, prop_object_t v2)
{
	rw_exit(&((prop_array_t)v1)->pa_rwlock);
	rw_exit(&((prop_array_t)v2)->pa_rwlock);
}

// Moves the elements to a zeroed table. The new capacity must not be below the present one,
// because the whole old table is copied, and the caller holds the write lock. On failure the old
// table stays in use.
bool
_prop_array_expand(prop_array_t pa, unsigned int capacity)
{
	prop_object_t *array = (prop_object_t *)malloc(capacity * sizeof(prop_object_t),
	    M_PROP_ARRAY, M_NOWAIT | M_ZERO);
	if (array == nullptr)
		return false;
	prop_object_t *oarray = pa->pa_array;
	if (oarray != nullptr && pa->pa_capacity != 0)
		memcpy(array, oarray, pa->pa_capacity * sizeof(*array));
	pa->pa_array = array;
	pa->pa_capacity = capacity;
	if (oarray != nullptr)
		free(oarray, M_PROP_ARRAY);
	return true;
}

prop_object_t
_prop_array_iterator_next_object_locked(void *v)
{
	auto *pai = (struct _prop_array_iterator *)v;
	prop_array_t pa = (prop_array_t)pai->pai_base.pi_obj;
	// After a change the index may point at a different element, so the iteration ends as if it
	// were done until a reset.
	if (pa->pa_version != pai->pai_base.pi_version)
		return nullptr;
	if (pai->pai_index >= pa->pa_count)
		return nullptr;
	return pa->pa_array[pai->pai_index++];
}

// Locks for one step only. The object comes back without an added reference, so the caller relies
// on the array to keep it alive.
prop_object_t
_prop_array_iterator_next_object(void *v)
{
	auto *pai = (struct _prop_array_iterator *)v;
	prop_array_t pa = (prop_array_t)pai->pai_base.pi_obj;
	rw_enter(&pa->pa_rwlock, RW_READER);
	prop_object_t po = _prop_array_iterator_next_object_locked(v);
	rw_exit(&pa->pa_rwlock);
	return po;
}

// Adopting the current version is what makes an iterator usable again after the array has changed.
void
_prop_array_iterator_reset_locked(void *v)
{
	auto *pai = (struct _prop_array_iterator *)v;
	prop_array_t pa = (prop_array_t)pai->pai_base.pi_obj;
	pai->pai_index = 0;
	pai->pai_base.pi_version = pa->pa_version;
}

void
_prop_array_iterator_reset(void *v)
{
	auto *pai = (struct _prop_array_iterator *)v;
	prop_array_t pa = (prop_array_t)pai->pai_base.pi_obj;
	rw_enter(&pa->pa_rwlock, RW_READER);
	_prop_array_iterator_reset_locked(v);
	rw_exit(&pa->pa_rwlock);
}

prop_object_iterator_t
_prop_array_iterator_locked(prop_array_t pa)
{
	auto *pai = (struct _prop_array_iterator *)malloc(sizeof(struct _prop_array_iterator), M_TEMP,
	    M_NOWAIT | M_ZERO);
	if (pai == nullptr)
		return nullptr;
	pai->pai_base.pi_next_object = _prop_array_iterator_next_object;
	pai->pai_base.pi_reset = _prop_array_iterator_reset;
	// Keeps the array alive for as long as the iterator points to it.
	prop_object_retain(pa);
	pai->pai_base.pi_obj = pa;
	_prop_array_iterator_reset_locked(pai);
	return &pai->pai_base;
}

// A shallow copy: the new array refers to the same element objects, each with one more reference.
// Its capacity equals the element count, so the first add to it has to grow the table.
prop_array_t
prop_array_copy_common(prop_array_t opa, bool keep_immutable)
{
	if (!prop_object_is_array(opa))
		return nullptr;
	rw_enter(&opa->pa_rwlock, RW_READER);
	prop_array_t pa = _prop_array_alloc(opa->pa_count);
	if (pa != nullptr) {
		for (unsigned int idx = 0; idx < opa->pa_count; idx++) {
			prop_object_t po = opa->pa_array[idx];
			prop_object_retain(po);
			pa->pa_array[idx] = po;
		}
		pa->pa_count = opa->pa_count;
		// Skipping this leaves the flags at 0, which is how prop_array_copy_mutable gets a
		// changeable copy of an immutable array.
		if (keep_immutable)
			pa->pa_flags = opa->pa_flags;
	}
	rw_exit(&opa->pa_rwlock);
	return pa;
}

} // namespace

prop_array_t
_prop_array_alloc(unsigned int capacity)
{
	prop_object_t *array = nullptr;
	if (capacity != 0) {
		array = (prop_object_t *)malloc(capacity * sizeof(prop_object_t),
		    M_PROP_ARRAY, M_NOWAIT | M_ZERO);
		if (array == nullptr)
			return nullptr;
	}
	auto pa = (prop_array_t)pool_get(&_prop_array_pool, PR_WAITOK);
	// The table was allocated first, so it is all there is to undo here.
	if (pa == nullptr) {
		if (array != nullptr)
			free(array, M_PROP_ARRAY);
		return nullptr;
	}
	_prop_object_init(&pa->pa_obj, &_prop_object_type_array);
	rw_init(&pa->pa_rwlock);
	pa->pa_array = array;
	pa->pa_capacity = capacity;
	pa->pa_count = 0;
	pa->pa_flags = 0;
	pa->pa_version = 0;
	return pa;
}

// Appends under a write lock the caller already holds, so that prop_array_set can use it too. po
// must not be NULL; both public callers check that.
bool
_prop_array_add(prop_array_t pa, prop_object_t po)
{
	KASSERT(rw_write_held(&pa->pa_rwlock));
	if (prop_array_is_immutable(pa))
		return false;
	if (pa->pa_count == pa->pa_capacity &&
	    !_prop_array_expand(pa, pa->pa_capacity + EXPAND_STEP))
		return false;
	// Taken after the last step that can fail, so a refused add leaves the count of po alone.
	prop_object_retain(po);
	pa->pa_array[pa->pa_count++] = po;
	pa->pa_version++;
	return true;
}

prop_array_t
prop_array_create(void)
{
	return _prop_array_alloc(0);
}

prop_array_t
prop_array_create_with_capacity(unsigned int capacity)
{
	return _prop_array_alloc(capacity);
}

prop_array_t
prop_array_copy(prop_array_t opa)
{
	return prop_array_copy_common(opa, true);
}

prop_array_t
prop_array_copy_mutable(prop_array_t opa)
{
	return prop_array_copy_common(opa, false);
}

unsigned int
prop_array_capacity(prop_array_t pa)
{
	if (!prop_object_is_array(pa))
		return 0;
	rw_enter(&pa->pa_rwlock, RW_READER);
	unsigned int rv = pa->pa_capacity;
	rw_exit(&pa->pa_rwlock);
	return rv;
}

unsigned int
prop_array_count(prop_array_t pa)
{
	if (!prop_object_is_array(pa))
		return 0;
	rw_enter(&pa->pa_rwlock, RW_READER);
	unsigned int rv = pa->pa_count;
	rw_exit(&pa->pa_rwlock);
	return rv;
}

bool
prop_array_ensure_capacity(prop_array_t pa, unsigned int capacity)
{
	if (!prop_object_is_array(pa))
		return false;
	rw_enter(&pa->pa_rwlock, RW_WRITER);
	// Never shrinks: a capacity at or below the present one succeeds without touching the table.
	bool rv = capacity <= pa->pa_capacity || _prop_array_expand(pa, capacity);
	rw_exit(&pa->pa_rwlock);
	return rv;
}

prop_object_iterator_t
prop_array_iterator(prop_array_t pa)
{
	if (!prop_object_is_array(pa))
		return nullptr;
	rw_enter(&pa->pa_rwlock, RW_READER);
	prop_object_iterator_t pi = _prop_array_iterator_locked(pa);
	rw_exit(&pa->pa_rwlock);
	return pi;
}

// Works one way only, as no function here clears the flag on an existing array.
void
prop_array_make_immutable(prop_array_t pa)
{
	if (!prop_object_is_array(pa))
		return;
	rw_enter(&pa->pa_rwlock, RW_WRITER);
	pa->pa_flags |= PA_F_IMMUTABLE;
	rw_exit(&pa->pa_rwlock);
}

bool
prop_array_mutable(prop_array_t pa)
{
	if (!prop_object_is_array(pa))
		return false;
	rw_enter(&pa->pa_rwlock, RW_READER);
	bool rv = !prop_array_is_immutable(pa);
	rw_exit(&pa->pa_rwlock);
	return rv;
}

// Lends the array's own reference. An index at or past the count gives NULL.
prop_object_t
prop_array_get(prop_array_t pa, unsigned int idx)
{
	if (!prop_object_is_array(pa))
		return nullptr;
	rw_enter(&pa->pa_rwlock, RW_READER);
	prop_object_t po = idx < pa->pa_count ? pa->pa_array[idx] : nullptr;
	rw_exit(&pa->pa_rwlock);
	return po;
}

bool
prop_array_set(prop_array_t pa, unsigned int idx, prop_object_t po)
{
	if (!prop_object_is_array(pa) || po == nullptr)
		return false;
	rw_enter(&pa->pa_rwlock, RW_WRITER);
	bool rv = false;
	// With 3 elements, index 1 replaces, index 3 appends and index 4 is refused, so the list never
	// gets a gap.
	if (prop_array_is_immutable(pa) || idx > pa->pa_count) {
		rv = false;
	} else if (idx == pa->pa_count) {
		rv = _prop_array_add(pa, po);
	} else {
		prop_object_t opo = pa->pa_array[idx];
		// Retained before the old object is released, so that storing the object already in the
		// slot cannot take its count to zero.
		prop_object_retain(po);
		pa->pa_array[idx] = po;
		pa->pa_version++;
		prop_object_release(opo);
		rv = true;
	}
	rw_exit(&pa->pa_rwlock);
	return rv;
}

bool
prop_array_add(prop_array_t pa, prop_object_t po)
{
	if (!prop_object_is_array(pa) || po == nullptr)
		return false;
	rw_enter(&pa->pa_rwlock, RW_WRITER);
	bool rv = _prop_array_add(pa, po);
	rw_exit(&pa->pa_rwlock);
	return rv;
}

void
prop_array_remove(prop_array_t pa, unsigned int idx)
{
	if (!prop_object_is_array(pa))
		return;
	rw_enter(&pa->pa_rwlock, RW_WRITER);
	if (prop_array_is_immutable(pa) || idx >= pa->pa_count) {
		rw_exit(&pa->pa_rwlock);
		return;
	}
	prop_object_t po = pa->pa_array[idx];
	// Closes the gap: removing index 0 from A, B, C leaves B, C, with every later index one lower.
	for (++idx; idx < pa->pa_count; idx++)
		pa->pa_array[idx - 1] = pa->pa_array[idx];
	pa->pa_count--;
	pa->pa_version++;
	rw_exit(&pa->pa_rwlock);
	// Released after unlocking, since the last reference may free a whole subtree and that work
	// need not hold up users of this array.
	prop_object_release(po);
}

bool
prop_array_equals(prop_array_t a1, prop_array_t a2)
{
	if (!prop_object_is_array(a1) || !prop_object_is_array(a2))
		return false;
	return prop_object_equals(a1, a2);
}

char *
prop_array_externalize(prop_array_t pa)
{
	if (!prop_object_is_array(pa))
		return nullptr;
	return _prop_object_externalize(pa);
}

// Reading.

namespace {

bool _prop_array_internalize_body(prop_stack_t, prop_object_t *, prop_intctx_t);

// Takes up a pushed array again once its child has been read; a NULL child fails the whole array.
// The add takes its own reference, so the child is released whether or not it worked.
bool
_prop_array_internalize_continue(prop_stack_t stack, prop_object_t *obj,
    prop_intctx_t ctx, void *data, prop_object_t child)
{
	prop_array_t array = (prop_array_t)*obj;
	if (child == nullptr)
		goto bad;
	if (!prop_array_add(array, child)) {
		prop_object_release(child);
		goto bad;
	}
	prop_object_release(child);
	return _prop_array_internalize_body(stack, obj, ctx);
 bad:
	prop_object_release(array);
	*obj = nullptr;
	return true;
}

// Looks at the next tag. A return of false means that a child's start tag is waiting and the array
// has been pushed; true means finished, with *obj the array, or NULL after an error.
bool
_prop_array_internalize_body(prop_stack_t stack, prop_object_t *obj,
    prop_intctx_t ctx)
{
	prop_array_t array = (prop_array_t)*obj;

	if (!_prop_object_internalize_find_tag(ctx, nullptr, _PROP_TAG_TYPE_EITHER))
		goto bad;
	if (ctx->poic_tag_type == _PROP_TAG_TYPE_END && _prop_tag_is(ctx, "array"))
		return true;
	if (ctx->poic_tag_type != _PROP_TAG_TYPE_START)
		goto bad;
	if (!_prop_stack_push(stack, array,
	    (void *)_prop_array_internalize_continue, nullptr, nullptr))
		goto bad;
	return false;
 bad:
	// Gives up the half-read array together with the elements added so far.
	prop_object_release(array);
	*obj = nullptr;
	return true;
}

} // namespace

bool
_prop_array_internalize(prop_stack_t stack, prop_object_t *obj, prop_intctx_t ctx)
{
	// An array tag with an attribute is refused, before any object is made.
	if (ctx->poic_tagattr != nullptr)
		return true;
	prop_array_t array = prop_array_create();
	if (array == nullptr)
		return true;
	*obj = array;
	if (ctx->poic_is_empty_element)
		return true;
	return _prop_array_internalize_body(stack, obj, ctx);
}

prop_array_t
prop_array_internalize(const char *xml)
{
	return (prop_array_t)_prop_generic_internalize(xml, "array");
}
