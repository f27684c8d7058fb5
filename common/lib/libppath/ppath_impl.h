// The path records and the resolver the object operations share.
#ifndef _COMMON_LIB_LIBPPATH_PPATH_IMPL_H_
#define _COMMON_LIB_LIBPPATH_PPATH_IMPL_H_

#include "common/lib/libppath/ppath.h"

enum ppath_component_type_t : unsigned int {
	PPATH_COMPONENT_IDX = 0,
	PPATH_COMPONENT_KEY = 1,
};

struct _ppath_component {
	unsigned int pc_refcnt;
	ppath_component_type_t pc_type;
	unsigned int pc_idx;
	char	*pc_key;	// owned; NUL-terminated
};

struct _ppath {
	unsigned int p_refcnt;
	unsigned int p_len;
	ppath_component_t *p_cmpt[PPATH_MAX_COMPONENTS];
};

// Walks p from root. Returns what it reached (NULL when a step failed)
// and, through the pointers that are not NULL, the container of the last
// step taken, the last component looked at and the number of steps
// taken, the failing one included.
prop_object_t ppath_lookup_helper(prop_object_t root, const ppath_t *p,
	    prop_object_t *parentp, const ppath_component_t **pcp, unsigned int *nlookupp);

#endif
