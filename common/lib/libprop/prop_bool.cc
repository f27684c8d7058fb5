// Booleans: two fixed objects, never freed.

#include "sys/param.h"
#include "sys/systm.h"
#include "common/lib/libprop/prop_object_impl.h"

// pb_value is set by _prop_bool_init_objects and not written again, so it is read without a lock.
struct _prop_bool {
	struct _prop_object pb_obj;
	bool pb_value;
};

namespace {

_prop_object_free_rv_t _prop_bool_free(prop_stack_t, prop_object_t *);
_prop_object_extern_rv_t _prop_bool_externalize(prop_extctx_t, prop_object_t,
    uintptr_t *, prop_object_t *);
_prop_object_equals_rv_t _prop_bool_equals(prop_object_t, prop_object_t,
    void **, void **, prop_object_t *, prop_object_t *);

// The only two instances. Every true in every tree is a reference to the first of them, so no pool
// is needed.
struct _prop_bool _prop_bool_true;
struct _prop_bool _prop_bool_false;
struct _prop_once _prop_bool_init_once;

} // namespace

const struct _prop_object_type _prop_object_type_bool = {
	.pot_type = PROP_TYPE_BOOL,
	.pot_free = _prop_bool_free,
	.pot_emergency_free = nullptr,
	.pot_extern = _prop_bool_externalize,
	.pot_equals = _prop_bool_equals,
	.pot_equals_finish = nullptr,
	.pot_lock = nullptr,
	.pot_unlock = nullptr,
	.pot_extern_finish = nullptr,
};

namespace {

inline bool
prop_object_is_bool(const void *x)
{
	return prop_object_is_type(x, &_prop_object_type_bool);
}

// The object stays valid at count 0; the next create counts it up again.
_prop_object_free_rv_t
_prop_bool_free(prop_stack_t stack, prop_object_t *obj)
{
	return _PROP_OBJECT_FREE_DONE;
}

// The value is written as the name of an empty element, the form _prop_bool_internalize reads
// back.
_prop_object_extern_rv_t
_prop_bool_externalize(prop_extctx_t ctx, prop_object_t v, uintptr_t *pos,
    prop_object_t *next)
{
	prop_bool_t pb = (prop_bool_t)v;
	return _prop_object_externalize_empty_tag(ctx, pb->pb_value ? "true" : "false") ?
	    _PROP_OBJECT_EXTERN_DONE : _PROP_OBJECT_EXTERN_FAILED;
}

_prop_object_equals_rv_t
_prop_bool_equals(prop_object_t v1, prop_object_t v2, void **stored1,
    void **stored2, prop_object_t *next1, prop_object_t *next2)
{
	// With one object per value, comparing addresses compares values.
	return v1 == v2 ? _PROP_OBJECT_EQUALS_TRUE : _PROP_OBJECT_EQUALS_FALSE;
}

void
_prop_bool_init_objects(void)
{
	_prop_object_init(&_prop_bool_true.pb_obj, &_prop_object_type_bool);
	_prop_bool_true.pb_value = true;
	_prop_object_init(&_prop_bool_false.pb_obj, &_prop_object_type_bool);
	_prop_bool_false.pb_value = false;
}

} // namespace

void
_prop_bool_init(void)
{
	// However many calls arrive, the objects are set up once; a second setup would reset reference
	// counts already in use.
	_prop_once_run(&_prop_bool_init_once, _prop_bool_init_objects);
}

prop_bool_t
prop_bool_create(bool val)
{
	// Has to come before the retain, which needs an initialized header.
	_prop_bool_init();
	prop_bool_t pb = val ? &_prop_bool_true : &_prop_bool_false;
	prop_object_retain(pb);
	return pb;
}

// The copy is the same object with one more reference, so it must be released like a new one.
prop_bool_t
prop_bool_copy(prop_bool_t opb)
{
	if (!prop_object_is_bool(opb))
		return nullptr;
	prop_object_retain(opb);
	return opb;
}

bool
prop_bool_true(prop_bool_t pb)
{
	// A false result can therefore also mean that pb is no boolean at all.
	if (!prop_object_is_bool(pb))
		return false;
	return pb->pb_value;
}

bool
prop_bool_equals(prop_bool_t b1, prop_bool_t b2)
{
	if (!prop_object_is_bool(b1) || !prop_object_is_bool(b2))
		return false;
	return prop_object_equals(b1, b2);
}

bool
_prop_bool_internalize(prop_stack_t stack, prop_object_t *obj, prop_intctx_t ctx)
{
	// A boolean with content or an attribute is refused and *obj stays as it was. Past this check,
	// a tag name other than true gives false.
	if (!ctx->poic_is_empty_element || ctx->poic_tagattr != nullptr)
		return true;
	*obj = prop_bool_create(_prop_tag_is(ctx, "true"));
	return true;
}
