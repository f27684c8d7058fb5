// Virtual addresses that share an object's cache colour, for cores whose
// data cache is indexed by more address bits than a page holds.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/evcnt.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"

struct evcnt pmap_prefer_nochange_ev =
    EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "pmap prefer", "nochange");
struct evcnt pmap_prefer_change_ev =
    EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "pmap prefer", "change");
EVCNT_ATTACH_STATIC(pmap_prefer_nochange_ev);
EVCNT_ATTACH_STATIC(pmap_prefer_change_ev);

void
pmap_prefer(vaddr_t hint, vaddr_t *vap, int td)
{
	const vsize_t mask = arm_cache_prefer_mask | PAGE_MASK;
	const vsize_t diff = (hint - *vap) & mask;

	if (diff == 0) {
		pmap_prefer_nochange_ev.ev_count++;
		return;
	}
	pmap_prefer_change_ev.ev_count++;
	vaddr_t va = *vap + diff;
	// Top-down allocation moves down to the colour below the address.
	if (td)
		va -= mask + 1;
	*vap = va;
}
