#include "sim/arm/mmu.h"

namespace sim::arm {

bool
ap_allows(uint32_t ap, uint32_t ctrl, bool user, bool write)
{
	switch (ap & 3) {
	case 0: {
		bool s = ctrl & CTRL_S, r = ctrl & CTRL_R;
		if (write || (s && r))
			return false;
		if (s)
			return !user;
		return r;
	}
	case 1:
		return !user;
	case 2:
		return !user || !write;
	default:
		return true;
	}
}

uint32_t
walk(const DescRead &read, uint32_t ttb, uint32_t va, Translation *t, bool ext_small)
{
	return walk_with(read, ttb, va, t, ext_small);
}

uint32_t
check(const Translation &t, uint32_t dacr, uint32_t ctrl, bool user, bool write)
{
	bool section = t.kind == PageKind::Section;
	uint32_t dbits = (dacr >> (2 * t.domain)) & 3;
	if (dbits == 0 || dbits == 2)
		return (section ? FSR_DOMAIN_SECT : FSR_DOMAIN_PAGE) | (t.domain << 4);
	if (dbits == 3)
		return 0;
	if (!ap_allows(t.ap, ctrl, user, write))
		return (section ? FSR_PERM_SECT : FSR_PERM_PAGE) | (t.domain << 4);
	return 0;
}

} // namespace sim::arm
