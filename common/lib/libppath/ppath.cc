// Paths and their components, and resolution against a root object.

#include "sys/param.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libppath/ppath_impl.h"

// Builds, edits and resolves reference-counted paths of array indices and dictionary keys.
// Constructors return an object with one reference owned by the caller, and a path holds a
// reference of its own on each component it stores. Pushes, pops and replacements change the path
// in place, so holders of the same path see them, while subpaths and copies are new paths sharing
// the old components. Lookup walks a property tree from a root object, one component per level.
ppath_component_t *
ppath_idx(unsigned int idx)
{
	ppath_component_t *pc = (ppath_component_t *)ppath_alloc(sizeof(*pc));
	if (pc == nullptr)
		return nullptr;
	pc->pc_refcnt = 1;
	pc->pc_type = PPATH_COMPONENT_IDX;
	pc->pc_idx = idx;
	return pc;
}

ppath_component_t *
ppath_key(const char *key)
{
	// Counts the terminator, so "ab" takes 3 bytes. The release recomputes this size from the
	// text, which must therefore keep its length.
	size_t len = strlen(key) + 1;
	ppath_component_t *pc = (ppath_component_t *)ppath_alloc(sizeof(*pc));
	if (pc == nullptr)
		return nullptr;
	pc->pc_key = (char *)ppath_alloc(len);
	if (pc->pc_key == nullptr) {
		ppath_free(pc, sizeof(*pc));
		return nullptr;
	}
	memcpy(pc->pc_key, key, len);
	pc->pc_refcnt = 1;
	pc->pc_type = PPATH_COMPONENT_KEY;
	return pc;
}

ppath_component_t *
ppath_component_retain(ppath_component_t *pc)
{
	KASSERT(pc->pc_refcnt != 0);
	pc->pc_refcnt++;
	return pc;
}

void
ppath_component_release(ppath_component_t *pc)
{
	if (--pc->pc_refcnt != 0)
		return;
	if (pc->pc_type == PPATH_COMPONENT_KEY)
		ppath_free(pc->pc_key, strlen(pc->pc_key) + 1);
	ppath_free(pc, sizeof(*pc));
}

int
ppath_component_idx(const ppath_component_t *pc)
{
	if (pc->pc_type != PPATH_COMPONENT_IDX)
		return -1;
	return (int)pc->pc_idx;
}

const char *
ppath_component_key(const ppath_component_t *pc)
{
	if (pc->pc_type != PPATH_COMPONENT_KEY)
		return nullptr;
	return pc->pc_key;
}

ppath_t *
ppath_create(void)
{
	// The length is not set here: it relies on ppath_alloc returning zeroed memory to start at 0.
	ppath_t *p = (ppath_t *)ppath_alloc(sizeof(*p));
	if (p == nullptr)
		return nullptr;
	p->p_refcnt = 1;
	return p;
}

ppath_t *
ppath_retain(ppath_t *p)
{
	KASSERT(p->p_refcnt != 0);
	p->p_refcnt++;
	return p;
}

void
ppath_release(ppath_t *p)
{
	// A second release would free the path again.
	KASSERT(p->p_refcnt != 0);
	if (--p->p_refcnt != 0)
		return;
	for (unsigned int i = 0; i < p->p_len; i++)
		ppath_component_release(p->p_cmpt[i]);
	ppath_free(p, sizeof(*p));
}

unsigned int
ppath_length(const ppath_t *p)
{
	return p->p_len;
}

ppath_t *
ppath_push(ppath_t *p, ppath_component_t *pc)
{
	// On failure neither the path nor the component's count changes.
	if (p == nullptr || p->p_len == PPATH_MAX_COMPONENTS)
		return nullptr;
	p->p_cmpt[p->p_len++] = ppath_component_retain(pc);
	return p;
}

ppath_t *
ppath_push_idx(ppath_t *p, unsigned int idx)
{
	ppath_component_t *pc = ppath_idx(idx);
	if (pc == nullptr)
		return nullptr;
	ppath_t *rp = ppath_push(p, pc);
	// Drops the constructor's reference whether or not the push worked: the count goes 1, 2, 1 on
	// success, and 1, 0 on a full path, which frees the component.
	ppath_component_release(pc);
	return rp;
}

ppath_t *
ppath_push_key(ppath_t *p, const char *key)
{
	ppath_component_t *pc = ppath_key(key);
	if (pc == nullptr)
		return nullptr;
	ppath_t *rp = ppath_push(p, pc);
	ppath_component_release(pc);
	return rp;
}

ppath_t *
ppath_pop(ppath_t *p, ppath_component_t **pcp)
{
	if (p == nullptr || p->p_len == 0)
		return nullptr;
	ppath_component_t *pc = p->p_cmpt[--p->p_len];
	p->p_cmpt[p->p_len] = nullptr;
	// The path's reference passes to the caller, who must release it, or is dropped here. An empty
	// path returns earlier and leaves *pcp unwritten.
	if (pcp != nullptr)
		*pcp = pc;
	else
		ppath_component_release(pc);
	return p;
}

ppath_component_t *
ppath_component_at(const ppath_t *p, unsigned int i)
{
	if (i >= p->p_len)
		return nullptr;
	// The caller gets a reference of its own and must release it.
	return ppath_component_retain(p->p_cmpt[i]);
}

ppath_t *
ppath_subpath(const ppath_t *p, unsigned int first, unsigned int exclast)
{
	if (p == nullptr)
		return nullptr;
	ppath_t *np = ppath_create();
	if (np == nullptr)
		return nullptr;
	// The range is half open and clipped to the length: 1 to 9 on a path of three takes components
	// 1 and 2. An empty range yields an empty path, not null.
	for (unsigned int i = first; i < exclast && i < p->p_len; i++)
		(void)ppath_push(np, p->p_cmpt[i]);
	return np;
}

static ppath_t *
ppath_replace_last(ppath_t *p, ppath_component_type_t type, ppath_component_t *(*make)(const void *),
    const void *arg)
{
	if (p == nullptr || p->p_len == 0 || p->p_cmpt[p->p_len - 1]->pc_type != type)
		return nullptr;
	// Made before the old component is released, so a failed allocation leaves the path intact and
	// a key borrowed from the old component is still readable while copied.
	ppath_component_t *pc = make(arg);
	if (pc == nullptr)
		return nullptr;
	ppath_component_release(p->p_cmpt[p->p_len - 1]);
	// The reference from make moves into the slot, so no retain is needed.
	p->p_cmpt[p->p_len - 1] = pc;
	return p;
}

ppath_t *
ppath_replace_idx(ppath_t *p, unsigned int idx)
{
	return ppath_replace_last(p, PPATH_COMPONENT_IDX,
	    [](const void *a) { return ppath_idx(*(const unsigned int *)a); }, &idx);
}

ppath_t *
ppath_replace_key(ppath_t *p, const char *key)
{
	return ppath_replace_last(p, PPATH_COMPONENT_KEY,
	    [](const void *a) { return ppath_key((const char *)a); }, key);
}

ppath_t *
ppath_copy(const ppath_t *p)
{
	if (p == nullptr)
		return nullptr;
	return ppath_subpath(p, 0, p->p_len);
}

prop_object_t
ppath_lookup_helper(prop_object_t root, const ppath_t *p, prop_object_t *parentp,
    const ppath_component_t **pcp, unsigned int *nlookupp)
{
	prop_object_t obj = root, parent = nullptr;
	const ppath_component_t *pc = nullptr;
	unsigned int i;

	// A failed step still counts. If the second of three components is missing, the result is
	// null, the count 2, the parent the object reached by the first, and the component the second.
	// An empty path gives the root, with null parent and component.
	for (i = 0; i < p->p_len && obj != nullptr; i++) {
		pc = p->p_cmpt[i];
		parent = obj;
		prop_type_t t = prop_object_type(obj);
		// A component of the wrong kind for its container ends the walk just as a missing entry
		// does.
		if (t == PROP_TYPE_ARRAY && pc->pc_type == PPATH_COMPONENT_IDX)
			obj = prop_array_get((prop_array_t)obj, pc->pc_idx);
		else if (t == PROP_TYPE_DICTIONARY && pc->pc_type == PPATH_COMPONENT_KEY)
			obj = prop_dictionary_get((prop_dictionary_t)obj, pc->pc_key);
		else
			obj = nullptr;
	}
	if (parentp != nullptr)
		*parentp = parent;
	if (pcp != nullptr)
		*pcp = pc;
	if (nlookupp != nullptr)
		*nlookupp = i;
	return obj;
}

prop_object_t
ppath_lookup(prop_object_t root, const ppath_t *p)
{
	return ppath_lookup_helper(root, p, nullptr, nullptr, nullptr);
}
