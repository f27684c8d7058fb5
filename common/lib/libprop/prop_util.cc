// Typed get and set routines over dictionaries and arrays.

#include "sys/param.h"
#include "sys/systm.h"
#include "common/lib/libprop/prop_object_impl.h"

namespace {

// Whether a number fits an integer of the given width and signedness.
bool
prop_number_fits(prop_number_t pn, int bits, bool want_unsigned)
{
	// Callers pass the result of a plain cast, so the type has to be confirmed before any number
	// routine sees the object.
	if (prop_object_type(pn) != PROP_TYPE_NUMBER)
		return false;
	if (want_unsigned) {
		// A negative value has no unsigned form: -1 is refused here whatever the width.
		if (!prop_number_unsigned(pn) && prop_number_integer_value(pn) < 0)
			return false;
	} else if (prop_number_unsigned(pn)) {
		// An unsigned value can fit the width and still exceed the signed maximum. For 8 bits max
		// is (1 << 7) - 1 = 127, so 200 is refused for an int8_t.
		uint64_t max = bits == 64 ? (uint64_t)INT64_MAX : (1ULL << (bits - 1)) - 1;
		if (prop_number_unsigned_integer_value(pn) > max)
			return false;
	}
	return prop_number_size(pn) <= bits;
}

// Converting -1 wraps to the largest value of an unsigned type: 255 > 0 holds for uint8_t, while
// -1 > 0 fails for int8_t.
template <typename T>
constexpr bool is_unsigned_v = (T)-1 > (T)0;

// Narrows only after the range check has passed, and leaves *valp untouched on failure. Negative
// numbers depend on the unsigned getter handing back their two's complement bits, so that
// 0xFFFFFFFFFFFFFFFB becomes -5 in an int8_t.
template <typename T>
bool
prop_number_get(prop_object_t obj, T *valp)
{
	prop_number_t pn = (prop_number_t)obj;
	if (!prop_number_fits(pn, (int)sizeof(T) * 8, is_unsigned_v<T>))
		return false;
	*valp = (T)prop_number_unsigned_integer_value(pn);
	return true;
}

template <typename T>
prop_number_t
prop_number_make(T val, bool as_unsigned)
{
	if (as_unsigned)
		return prop_number_create_unsigned_integer((uint64_t)val);
	return prop_number_create_integer((int64_t)val);
}

// Consumes the caller's reference whether or not the store succeeds; on success the dictionary's
// own reference keeps the object alive. A null obj means its creation failed, which lets callers
// pass a creator's result straight in.
bool
dict_store_rel(prop_dictionary_t dict, const char *key, prop_object_t obj)
{
	if (obj == nullptr)
		return false;
	bool rv = prop_dictionary_set(dict, key, obj);
	prop_object_release(obj);
	return rv;
}

// Same ownership rule as dict_store_rel, for replacing by index.
bool
array_set_rel(prop_array_t array, unsigned int idx, prop_object_t obj)
{
	if (obj == nullptr)
		return false;
	bool rv = prop_array_set(array, idx, obj);
	prop_object_release(obj);
	return rv;
}

// Same ownership rule again, for appending.
bool
array_add_rel(prop_array_t array, prop_object_t obj)
{
	if (obj == nullptr)
		return false;
	bool rv = prop_array_add(array, obj);
	prop_object_release(obj);
	return rv;
}

bool
get_bool(prop_object_t obj, bool *valp)
{
	if (prop_object_type(obj) != PROP_TYPE_BOOL)
		return false;
	*valp = prop_bool_true((prop_bool_t)obj);
	return true;
}

// A wrong type leaves *cpp alone, but a failed allocation sets it to null. On success the caller
// owns an M_TEMP copy.
bool
get_cstring(prop_object_t obj, char **cpp)
{
	if (prop_object_type(obj) != PROP_TYPE_STRING)
		return false;
	char *cp = prop_string_cstring((prop_string_t)obj);
	*cpp = cp;
	return cp != nullptr;
}

// Lends the string's own buffer, which lasts only until that string is appended to or freed.
bool
get_cstring_nocopy(prop_object_t obj, const char **cpp)
{
	if (prop_object_type(obj) != PROP_TYPE_STRING)
		return false;
	*cpp = prop_string_cstring_nocopy((prop_string_t)obj);
	return true;
}

} // namespace

// The dictionary found is lent, not retained; a caller that keeps it past the parent's lifetime
// must retain it.
bool
prop_dictionary_get_dict(prop_dictionary_t dict, const char *key, prop_dictionary_t *dp)
{
	prop_object_t o = prop_dictionary_get(dict, key);
	if (prop_object_type(o) != PROP_TYPE_DICTIONARY)
		return false;
	*dp = (prop_dictionary_t)o;
	return true;
}

bool
prop_dictionary_get_bool(prop_dictionary_t dict, const char *key, bool *valp)
{
	return get_bool(prop_dictionary_get(dict, key), valp);
}

bool
prop_dictionary_set_bool(prop_dictionary_t dict, const char *key, bool val)
{
	return dict_store_rel(dict, key, prop_bool_create(val));
}

bool
prop_array_get_bool(prop_array_t array, unsigned int idx, bool *valp)
{
	return get_bool(prop_array_get(array, idx), valp);
}

bool
prop_array_set_bool(prop_array_t array, unsigned int idx, bool val)
{
	return array_set_rel(array, idx, prop_bool_create(val));
}

// Generates the get, set and add routines for one integer type. For the set routines is_uns picks
// the kind of number created, so it has to agree with the signedness of T.
#define PROP_NUMBER_ROUTINES(name, T, is_uns)                                \
	bool prop_dictionary_get_##name(prop_dictionary_t d, const char *k, T *v) \
	{ return prop_number_get<T>(prop_dictionary_get(d, k), v); }        \
	bool prop_dictionary_set_##name(prop_dictionary_t d, const char *k, T v) \
	{ return dict_store_rel(d, k, prop_number_make<T>(v, is_uns)); }    \
	bool prop_array_get_##name(prop_array_t a, unsigned int i, T *v)    \
	{ return prop_number_get<T>(prop_array_get(a, i), v); }             \
	bool prop_array_set_##name(prop_array_t a, unsigned int i, T v)     \
	{ return array_set_rel(a, i, prop_number_make<T>(v, is_uns)); }     \
	bool prop_array_add_##name(prop_array_t a, T v)                     \
	{ return array_add_rel(a, prop_number_make<T>(v, false)); }

// These names must match the prototypes in proplib.h, so a further width needs a line here and its
// declarations there.
PROP_NUMBER_ROUTINES(int8, int8_t, false)
PROP_NUMBER_ROUTINES(int16, int16_t, false)
PROP_NUMBER_ROUTINES(int32, int32_t, false)
PROP_NUMBER_ROUTINES(int64, int64_t, false)
PROP_NUMBER_ROUTINES(uint8, uint8_t, true)
PROP_NUMBER_ROUTINES(uint16, uint16_t, true)
PROP_NUMBER_ROUTINES(uint32, uint32_t, true)
PROP_NUMBER_ROUTINES(uint64, uint64_t, true)

bool
prop_dictionary_get_cstring(prop_dictionary_t dict, const char *key, char **cpp)
{
	prop_object_t o = prop_dictionary_get(dict, key);
	if (prop_object_type(o) != PROP_TYPE_STRING)
		return false;
	return get_cstring(o, cpp);
}

// A null cp makes the creator return null, which dict_store_rel reports as false.
bool
prop_dictionary_set_cstring(prop_dictionary_t dict, const char *key, const char *cp)
{
	return dict_store_rel(dict, key, prop_string_create_cstring(cp));
}

bool
prop_dictionary_get_cstring_nocopy(prop_dictionary_t dict, const char *key,
    const char **cpp)
{
	return get_cstring_nocopy(prop_dictionary_get(dict, key), cpp);
}

// The entry points at cp itself, so the text must outlive the stored string, not just this call.
bool
prop_dictionary_set_cstring_nocopy(prop_dictionary_t dict, const char *key,
    const char *cp)
{
	return dict_store_rel(dict, key, prop_string_create_cstring_nocopy(cp));
}

// The caller's reference is gone even when this returns false, so po must not be used or released
// again on its account.
bool
prop_dictionary_set_and_rel(prop_dictionary_t dict, const char *key, prop_object_t po)
{
	return dict_store_rel(dict, key, po);
}

bool
prop_array_get_cstring(prop_array_t array, unsigned int idx, char **cpp)
{
	return get_cstring(prop_array_get(array, idx), cpp);
}

bool
prop_array_set_cstring(prop_array_t array, unsigned int idx, const char *cp)
{
	return array_set_rel(array, idx, prop_string_create_cstring(cp));
}

bool
prop_array_get_cstring_nocopy(prop_array_t array, unsigned int idx, const char **cpp)
{
	return get_cstring_nocopy(prop_array_get(array, idx), cpp);
}

// As with the dictionary form, the array element refers to cp without copying it.
bool
prop_array_set_cstring_nocopy(prop_array_t array, unsigned int idx, const char *cp)
{
	return array_set_rel(array, idx, prop_string_create_cstring_nocopy(cp));
}

// Takes over the reference to po on failure as well as success.
bool
prop_array_add_and_rel(prop_array_t array, prop_object_t po)
{
	return array_add_rel(array, po);
}
