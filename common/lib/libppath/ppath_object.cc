// Reading and changing the objects paths name, in place and
// copy-on-write.

#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "common/lib/libppath/ppath_impl.h"

namespace {

// Stores o in container under pc: a key in a dictionary, an index in an
// array (the count itself appends).
bool
ppath_store(prop_object_t container, const ppath_component_t *pc, prop_object_t o)
{
	if (pc->pc_type == PPATH_COMPONENT_KEY)
		return prop_dictionary_set((prop_dictionary_t)container, pc->pc_key, o);
	return prop_array_set((prop_array_t)container, pc->pc_idx, o);
}

void
ppath_remove(prop_object_t container, const ppath_component_t *pc)
{
	if (pc->pc_type == PPATH_COMPONENT_KEY)
		prop_dictionary_remove((prop_dictionary_t)container, pc->pc_key);
	else
		prop_array_remove((prop_array_t)container, pc->pc_idx);
}

prop_object_t
ppath_copy_container(prop_object_t o)
{
	switch (prop_object_type(o)) {
	case PROP_TYPE_ARRAY:
		return prop_array_copy_mutable((prop_array_t)o);
	case PROP_TYPE_DICTIONARY:
		return prop_dictionary_copy_mutable((prop_dictionary_t)o);
	default:
		return nullptr;
	}
}

// Stores o (or removes the entry, o NULL) at p in a copy of the
// containers along p. Each pass handles one level, from the last
// component up: the container holding the entry is taken from the
// working copy where the copy has it, else copied from the source, and
// becomes the value stored one level up.
int
ppath_copyset_object_helper(prop_object_t root, prop_object_t *rootp, const ppath_t *p0,
    prop_object_t o)
{
	ppath_t *p = ppath_copy(p0);
	if (p == nullptr)
		return ENOMEM;

	prop_object_t value = o;
	bool value_owned = false;	// value is a copy nobody holds yet
	prop_object_t handled = nullptr;
	int rc = 0;

	for (;;) {
		prop_object_t sparent;
		const ppath_component_t *pc;
		if (ppath_lookup_helper(root, p, &sparent, &pc, nullptr) == nullptr) {
			rc = ENOENT;
			break;
		}
		if (p->p_len == 0)
			break;

		// The working copy's container only has to be there: the
		// entry itself may be one an earlier call removed.
		prop_object_t parent = sparent, wparent = nullptr;
		unsigned int wn = 0;
		if (rootp != nullptr && *rootp != nullptr) {
			(void)ppath_lookup_helper(*rootp, p, &wparent, nullptr, &wn);
			// Not when the copy put something else in its place.
			if (wn == p->p_len &&
			    prop_object_type(wparent) == prop_object_type(sparent))
				parent = wparent;
		}
		bool copied = false;
		if (parent == sparent) {
			parent = ppath_copy_container(sparent);
			if (parent == nullptr) {
				rc = ENOMEM;
				break;
			}
			copied = true;
		}
		if (value != nullptr) {
			bool stored = ppath_store(parent, pc, value);
			if (value_owned)
				prop_object_release(value);
			value_owned = false;
			if (!stored) {
				if (copied)
					prop_object_release(parent);
				rc = ENOMEM;
				break;
			}
		} else {
			ppath_remove(parent, pc);
		}
		value = handled = parent;
		value_owned = copied;
		(void)ppath_pop(p, nullptr);
	}
	ppath_release(p);

	if (rc != 0) {
		if (value_owned)
			prop_object_release(value);
		return rc;
	}
	if (handled == nullptr)
		return 0;
	if (rootp != nullptr)
		*rootp = handled;
	else if (value_owned)
		prop_object_release(handled);
	return 0;
}

} // namespace

int
ppath_get_object(prop_object_t root, const ppath_t *p, prop_object_t *op)
{
	prop_object_t o = ppath_lookup(root, p);
	if (o == nullptr)
		return ENOENT;
	if (op != nullptr)
		*op = o;
	return 0;
}

int
ppath_create_object(prop_object_t root, const ppath_t *p, prop_object_t o)
{
	prop_object_t parent;
	const ppath_component_t *pc;
	unsigned int n;

	if (ppath_lookup_helper(root, p, &parent, &pc, &n) != nullptr)
		return EEXIST;
	if (n < p->p_len || parent == nullptr)
		return ENOENT;
	return ppath_store(parent, pc, o) ? 0 : ENOMEM;
}

int
ppath_set_object(prop_object_t root, const ppath_t *p, prop_object_t o)
{
	prop_object_t parent;
	const ppath_component_t *pc;

	if (ppath_lookup_helper(root, p, &parent, &pc, nullptr) == nullptr || parent == nullptr)
		return ENOENT;
	return ppath_store(parent, pc, o) ? 0 : ENOMEM;
}

int
ppath_delete_object(prop_object_t root, const ppath_t *p)
{
	prop_object_t parent;
	const ppath_component_t *pc;

	if (ppath_lookup_helper(root, p, &parent, &pc, nullptr) == nullptr || parent == nullptr)
		return ENOENT;
	ppath_remove(parent, pc);
	return 0;
}

int
ppath_copyset_object(prop_object_t root, prop_object_t *rootp, const ppath_t *p, prop_object_t o)
{
	// No object to store is a refused store, not a delete.
	if (o == nullptr)
		return ENOMEM;
	return ppath_copyset_object_helper(root, rootp, p, o);
}

int
ppath_copydel_object(prop_object_t root, prop_object_t *rootp, const ppath_t *p)
{
	return ppath_copyset_object_helper(root, rootp, p, nullptr);
}
