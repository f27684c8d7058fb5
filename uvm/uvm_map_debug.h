#ifndef _UVM_UVM_MAP_DEBUG_H_
#define _UVM_UVM_MAP_DEBUG_H_

// The debugging build's checks as the map and page code calls them: each
// is a null test unless the checks' library is linked.

#include "sys/debug_check.h"
#include "uvm/uvm_map.h"

#pragma weak uvm_km_check_empty
#pragma weak _uvm_mapent_check
#pragma weak _uvm_map_check
#pragma weak uvm_pagezerocheck
#pragma weak uvm_zerocheckkva

inline void
uvm_mapent_check(const struct vm_map_entry *e, int line)
{
	if (__predict_false(_uvm_mapent_check != nullptr))
		_uvm_mapent_check(e, line);
}

inline void
uvm_map_check(struct vm_map *map, const char *name, int line)
{
	if (__predict_false(_uvm_map_check != nullptr))
		_uvm_map_check(map, name, line);
}

// A kernel range given out or taken back holds no page.
inline void
uvm_km_check_range(struct vm_map *map, vaddr_t start, vaddr_t end)
{
	if (__predict_false(uvm_km_check_empty != nullptr) && VM_MAP_IS_KERNEL(map) &&
	    start < end)
		uvm_km_check_empty(map, start, end);
}

// A page kept as known-zero is, once the start-up reserved the window.
inline void
uvm_page_zero_check(struct vm_page *pg)
{
	if (__predict_false(uvm_pagezerocheck != nullptr) && uvm_zerocheckkva != 0)
		uvm_pagezerocheck(pg);
}

#endif
