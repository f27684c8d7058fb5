// The typed routines: make or check the object of one value type and
// hand it to the object operations.

#include "sys/param.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libppath/ppath.h"

namespace {

// The object at p, which must be of type t.
int
ppath_get_typed(prop_object_t root, const ppath_t *p, prop_type_t t, prop_object_t *op)
{
	// ppath_get_object passes on the tree's own reference, so nothing here releases o. *op is
	// written only on success, and callers have to test the result before they use it.
	prop_object_t o;
	int rc = ppath_get_object(root, p, &o);
	if (rc != 0)
		return rc;
	// EFTYPE says that the path leads to an object of another type, as against the ENOENT of
	// ppath_get_object for a path that leads nowhere.
	if (prop_object_type(o) != t)
		return EFTYPE;
	*op = o;
	return 0;
}

// Replaces the object at p by o, of the same type; drops o's reference.
int
ppath_set_and_rel(prop_object_t root, const ppath_t *p, prop_object_t o)
{
	// The constructors run in the wrappers' argument lists, so their failure arrives here as a
	// NULL o. Refused arguments take the same way: prop_data_create_data(NULL, 4) yields NULL and
	// the caller sees ENOMEM.
	if (o == nullptr)
		return ENOMEM;
	prop_object_t old;
	// ppath_set_object would replace an object of any type, so the type is compared first. Numbers
	// compare only as PROP_TYPE_NUMBER, so a signed value may take the place of an unsigned one.
	int rc = ppath_get_typed(root, p, prop_object_type(o), &old);
	if (rc == 0)
		rc = ppath_set_object(root, p, o);
	// Runs after success and failure alike. A successful store gave the container a reference of
	// its own, so this drops just the one the constructor returned.
	prop_object_release(o);
	return rc;
}

// Stores a newly built object where nothing exists yet and uses up the caller's reference whatever
// the result. It needs no type check, as ppath_create_object fails with EEXIST when p already
// names something.
int
ppath_create_and_rel(prop_object_t root, const ppath_t *p, prop_object_t o)
{
	if (o == nullptr)
		return ENOMEM;
	int rc = ppath_create_object(root, p, o);
	prop_object_release(o);
	return rc;
}

// The copy-on-write twin of ppath_set_and_rel: the containers along p are copied, root keeps its
// old contents and the changed tree comes back through rootp.
int
ppath_copyset_and_rel(prop_object_t root, prop_object_t *rootp, const ppath_t *p,
    prop_object_t o)
{
	if (o == nullptr)
		return ENOMEM;
	prop_object_t old;
	// The type is looked up in root, not in the working copy *rootp, so an earlier change to the
	// copy does not alter which type is expected.
	int rc = ppath_get_typed(root, p, prop_object_type(o), &old);
	if (rc == 0)
		rc = ppath_copyset_object(root, rootp, p, o);
	prop_object_release(o);
	return rc;
}

int
ppath_delete_typed(prop_object_t root, const ppath_t *p, prop_type_t t)
{
	prop_object_t o;
	// o serves the check alone; the delete walks the path again by itself.
	int rc = ppath_get_typed(root, p, t, &o);
	return rc != 0 ? rc : ppath_delete_object(root, p);
}

// Like ppath_delete_typed, but the entry goes from a copy handed back through rootp while root
// keeps it. The type is checked against root.
int
ppath_copydel_typed(prop_object_t root, prop_object_t *rootp, const ppath_t *p, prop_type_t t)
{
	prop_object_t o;
	int rc = ppath_get_typed(root, p, t, &o);
	return rc != 0 ? rc : ppath_copydel_object(root, rootp, p);
}

// The number at p, which must be signed (or unsigned, as asked).
int
ppath_get_number(prop_object_t root, const ppath_t *p, bool want_unsigned, prop_number_t *np)
{
	prop_object_t o;
	int rc = ppath_get_typed(root, p, PROP_TYPE_NUMBER, &o);
	if (rc != 0)
		return rc;
	// Both kinds of number share PROP_TYPE_NUMBER, so the type check cannot tell them apart.
	// Refusing the wrong kind keeps a large unsigned value from being read as a negative int64_t,
	// and a negative one as a huge uint64_t.
	if (prop_number_unsigned((prop_number_t)o) != want_unsigned)
		return EFTYPE;
	*np = (prop_number_t)o;
	return 0;
}

} // namespace

int
ppath_create_bool(prop_object_t root, const ppath_t *p, bool v)
{
	return ppath_create_and_rel(root, p, prop_bool_create(v));
}

int
ppath_create_int64(prop_object_t root, const ppath_t *p, int64_t v)
{
	return ppath_create_and_rel(root, p, prop_number_create_integer(v));
}

int
ppath_create_uint64(prop_object_t root, const ppath_t *p, uint64_t v)
{
	return ppath_create_and_rel(root, p, prop_number_create_unsigned_integer(v));
}

// The bytes are copied into the new object, so the caller's buffer need not outlive the call.
int
ppath_create_data(prop_object_t root, const ppath_t *p, const void *data, size_t size)
{
	return ppath_create_and_rel(root, p, prop_data_create_data(data, size));
}

int
ppath_create_string(prop_object_t root, const ppath_t *p, const char *s)
{
	return ppath_create_and_rel(root, p, prop_string_create_cstring(s));
}

int
ppath_set_bool(prop_object_t root, const ppath_t *p, bool v)
{
	return ppath_set_and_rel(root, p, prop_bool_create(v));
}

int
ppath_set_int64(prop_object_t root, const ppath_t *p, int64_t v)
{
	return ppath_set_and_rel(root, p, prop_number_create_integer(v));
}

int
ppath_set_uint64(prop_object_t root, const ppath_t *p, uint64_t v)
{
	return ppath_set_and_rel(root, p, prop_number_create_unsigned_integer(v));
}

int
ppath_set_data(prop_object_t root, const ppath_t *p, const void *data, size_t size)
{
	return ppath_set_and_rel(root, p, prop_data_create_data(data, size));
}

int
ppath_set_string(prop_object_t root, const ppath_t *p, const char *s)
{
	return ppath_set_and_rel(root, p, prop_string_create_cstring(s));
}

int
ppath_get_bool(prop_object_t root, const ppath_t *p, bool *vp)
{
	prop_object_t o;
	int rc = ppath_get_typed(root, p, PROP_TYPE_BOOL, &o);
	// A NULL vp turns the call into a test for existence and type. The other getters here treat
	// their result pointers the same way.
	if (rc == 0 && vp != nullptr)
		*vp = prop_bool_true((prop_bool_t)o);
	return rc;
}

int
ppath_get_int64(prop_object_t root, const ppath_t *p, int64_t *vp)
{
	prop_number_t n;
	int rc = ppath_get_number(root, p, false, &n);
	if (rc == 0 && vp != nullptr)
		*vp = prop_number_integer_value(n);
	return rc;
}

int
ppath_get_uint64(prop_object_t root, const ppath_t *p, uint64_t *vp)
{
	prop_number_t n;
	int rc = ppath_get_number(root, p, true, &n);
	if (rc == 0 && vp != nullptr)
		*vp = prop_number_unsigned_integer_value(n);
	return rc;
}

// Lends the bytes: *datap points into the object and is good only while that object lives.
// ppath_dup_data is for bytes that must outlast it.
int
ppath_get_data(prop_object_t root, const ppath_t *p, const void **datap, size_t *sizep)
{
	prop_object_t o;
	int rc = ppath_get_typed(root, p, PROP_TYPE_DATA, &o);
	if (rc != 0)
		return rc;
	if (datap != nullptr)
		*datap = prop_data_data_nocopy((prop_data_t)o);
	if (sizep != nullptr)
		*sizep = prop_data_size((prop_data_t)o);
	return 0;
}

// The string is lent in the same way as the bytes of ppath_get_data.
int
ppath_get_string(prop_object_t root, const ppath_t *p, const char **sp)
{
	prop_object_t o;
	int rc = ppath_get_typed(root, p, PROP_TYPE_STRING, &o);
	if (rc == 0 && sp != nullptr)
		*sp = prop_string_cstring_nocopy((prop_string_t)o);
	return rc;
}

int
ppath_dup_data(prop_object_t root, const ppath_t *p, void **datap, size_t *sizep)
{
	const void *data;
	size_t size;
	int rc = ppath_get_data(root, p, &data, &size);
	if (rc != 0)
		return rc;
	if (datap != nullptr) {
		// Empty data still gets a block, so that success always
		// hands the caller something to free.
		void *copy = malloc(size != 0 ? size : 1, M_TEMP, M_NOWAIT);
		// Neither output has been written yet, so a failed allocation leaves the caller's
		// variables untouched.
		if (copy == nullptr)
			return ENOMEM;
		memcpy(copy, data, size);
		*datap = copy;
	}
	if (sizep != nullptr)
		*sizep = size;
	return 0;
}

// Hands out a private M_TEMP copy that the caller must free. With sp NULL nothing is allocated.
int
ppath_dup_string(prop_object_t root, const ppath_t *p, char **sp)
{
	const char *s;
	int rc = ppath_get_string(root, p, &s);
	if (rc != 0 || sp == nullptr)
		return rc;
	// The terminator is counted and copied too: abc takes 4 bytes.
	size_t len = strlen(s) + 1;
	char *copy = (char *)malloc(len, M_TEMP, M_NOWAIT);
	if (copy == nullptr)
		return ENOMEM;
	memcpy(copy, s, len);
	*sp = copy;
	return 0;
}

int
ppath_delete_bool(prop_object_t root, const ppath_t *p)
{
	return ppath_delete_typed(root, p, PROP_TYPE_BOOL);
}

// Only PROP_TYPE_NUMBER is checked, so unsigned numbers are removed as well, just as
// ppath_delete_uint64 removes signed ones.
int
ppath_delete_int64(prop_object_t root, const ppath_t *p)
{
	return ppath_delete_typed(root, p, PROP_TYPE_NUMBER);
}

int
ppath_delete_uint64(prop_object_t root, const ppath_t *p)
{
	return ppath_delete_typed(root, p, PROP_TYPE_NUMBER);
}

int
ppath_delete_data(prop_object_t root, const ppath_t *p)
{
	return ppath_delete_typed(root, p, PROP_TYPE_DATA);
}

int
ppath_delete_string(prop_object_t root, const ppath_t *p)
{
	return ppath_delete_typed(root, p, PROP_TYPE_STRING);
}

int
ppath_copyset_bool(prop_object_t root, prop_object_t *rootp, const ppath_t *p, bool v)
{
	return ppath_copyset_and_rel(root, rootp, p, prop_bool_create(v));
}

int
ppath_copyset_int64(prop_object_t root, prop_object_t *rootp, const ppath_t *p, int64_t v)
{
	return ppath_copyset_and_rel(root, rootp, p, prop_number_create_integer(v));
}

int
ppath_copyset_uint64(prop_object_t root, prop_object_t *rootp, const ppath_t *p, uint64_t v)
{
	return ppath_copyset_and_rel(root, rootp, p, prop_number_create_unsigned_integer(v));
}

int
ppath_copyset_data(prop_object_t root, prop_object_t *rootp, const ppath_t *p, const void *data,
    size_t size)
{
	return ppath_copyset_and_rel(root, rootp, p, prop_data_create_data(data, size));
}

int
ppath_copyset_string(prop_object_t root, prop_object_t *rootp, const ppath_t *p, const char *s)
{
	return ppath_copyset_and_rel(root, rootp, p, prop_string_create_cstring(s));
}

int
ppath_copydel_bool(prop_object_t root, prop_object_t *rootp, const ppath_t *p)
{
	return ppath_copydel_typed(root, rootp, p, PROP_TYPE_BOOL);
}

int
ppath_copydel_int64(prop_object_t root, prop_object_t *rootp, const ppath_t *p)
{
	return ppath_copydel_typed(root, rootp, p, PROP_TYPE_NUMBER);
}

int
ppath_copydel_uint64(prop_object_t root, prop_object_t *rootp, const ppath_t *p)
{
	return ppath_copydel_typed(root, rootp, p, PROP_TYPE_NUMBER);
}

int
ppath_copydel_data(prop_object_t root, prop_object_t *rootp, const ppath_t *p)
{
	return ppath_copydel_typed(root, rootp, p, PROP_TYPE_DATA);
}

int
ppath_copydel_string(prop_object_t root, prop_object_t *rootp, const ppath_t *p)
{
	return ppath_copydel_typed(root, rootp, p, PROP_TYPE_STRING);
}
