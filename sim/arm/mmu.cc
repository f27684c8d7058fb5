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
	uint32_t l1;
	uint32_t l1pa = (ttb & 0xffffc000u) | ((va >> 20) << 2);
	if (!read(l1pa, &l1))
		return FSR_EXT_TRANS_L1;
	uint32_t dom = (l1 >> 5) & 0xf;
	t->l1desc = l1;
	switch (l1 & 3) {
	case 0:
		return FSR_TRANS_SECT;
	case 2:
		t->kind = PageKind::Section;
		t->size = 1u << 20;
		t->pa = (l1 & 0xfff00000u) | (va & 0x000fffffu);
		t->page_pa = t->pa & ~0xfffu;
		t->ap = (l1 >> 10) & 3;
		t->domain = dom;
		t->cacheable = l1 & 8;
		t->bufferable = l1 & 4;
		return 0;
	default:
		break;
	}

	bool fine = (l1 & 3) == 3;
	uint32_t l2pa = fine ? (l1 & 0xfffff000u) | (((va >> 10) & 0x3ff) << 2)
			     : (l1 & 0xfffffc00u) | (((va >> 12) & 0xff) << 2);
	uint32_t l2;
	if (!read(l2pa, &l2))
		return FSR_EXT_TRANS_L2 | (dom << 4);
	t->l2desc = l2;
	t->l2pa = l2pa;
	t->domain = dom;
	t->cacheable = l2 & 8;
	t->bufferable = l2 & 4;
	switch (l2 & 3) {
	case 0:
		return FSR_TRANS_PAGE | (dom << 4);
	case 1:
		t->kind = PageKind::Large;
		t->size = 1u << 16;
		t->pa = (l2 & 0xffff0000u) | (va & 0xffffu);
		t->ap = (l2 >> (4 + 2 * ((va >> 14) & 3))) & 3;
		break;
	case 2:
		t->kind = PageKind::Small;
		t->size = 1u << 12;
		t->pa = (l2 & 0xfffff000u) | (va & 0xfffu);
		t->ap = (l2 >> (4 + 2 * ((va >> 10) & 3))) & 3;
		break;
	default:
		if (!fine && ext_small) {
			walk_ext_small(l2, va, t);
			break;
		}
		// Tiny pages exist only in fine tables.
		if (!fine)
			return FSR_TRANS_PAGE | (dom << 4);
		t->kind = PageKind::Tiny;
		t->size = 1u << 10;
		t->pa = (l2 & 0xfffffc00u) | (va & 0x3ffu);
		t->ap = (l2 >> 4) & 3;
		break;
	}
	t->page_pa = t->pa & ~(t->size < 4096 ? t->size - 1 : 0xfffu);
	return 0;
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
