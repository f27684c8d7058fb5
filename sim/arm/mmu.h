// ARMv5 MMU translation-table walker (first and second level), shared by the
// kernel-range host mirror and the core model's TLB.
#pragma once

#include <cstdint>
#include <functional>

namespace sim::arm {

// Fault status codes as the ARM reports them in the FSR (bits 3:0).
enum Fsr : uint32_t {
	FSR_ALIGN = 0x1,
	FSR_DEBUG = 0x2,		// a debug event: a watched store
	FSR_EXT_LINE_SECT = 0x4,
	FSR_TRANS_SECT = 0x5,
	FSR_EXT_LINE_PAGE = 0x6,
	FSR_TRANS_PAGE = 0x7,
	FSR_EXT_SECT = 0x8,
	FSR_DOMAIN_SECT = 0x9,
	FSR_EXT_PAGE = 0xa,
	FSR_DOMAIN_PAGE = 0xb,
	FSR_EXT_TRANS_L1 = 0xc,
	FSR_PERM_SECT = 0xd,
	FSR_EXT_TRANS_L2 = 0xe,
	FSR_PERM_PAGE = 0xf,
};

// Bit 11 of the FSR: the access was a write. ARMv5 cores leave it clear for
// user aborts (the kernel decodes the instruction); the machine sets it for
// supervisor aborts taken in host code, whose instruction cannot be decoded.
constexpr uint32_t FSR_WNR = 1u << 11;

// Control register bits the walker obeys.
constexpr uint32_t CTRL_M = 1u << 0;
constexpr uint32_t CTRL_A = 1u << 1;
constexpr uint32_t CTRL_S = 1u << 8;
constexpr uint32_t CTRL_R = 1u << 9;

enum class PageKind : uint8_t { Section, Large, Small, Tiny };

struct Translation {
	uint32_t pa = 0;	// physical address of va
	uint32_t page_pa = 0;	// start of the 4 KiB (or smaller) frame holding pa
	uint32_t size = 0;	// size of the mapping unit found
	uint32_t ap = 0;	// AP bits that apply to va
	uint32_t domain = 0;
	PageKind kind = PageKind::Section;
	// The descriptors the walk read: the first-level one and, for pages,
	// the second-level one and where it lies.
	uint32_t l1desc = 0, l2desc = 0, l2pa = 0;
	bool cacheable = false;
	bool bufferable = false;
	// An extended small page (the XScale's type 3 in a coarse table): one
	// AP field for the whole page, the cache attribute's X bit beside it.
	bool extended = false;
};

// Reads one 32-bit descriptor at a physical address; false if no memory
// answers there (an external abort on translation).
using DescRead = std::function<bool(uint32_t pa, uint32_t *val)>;

// Walks the tables at ttb for va. Returns 0 and fills *t, or the fault
// status (code in bits 3:0, domain in bits 7:4 where the ARM gives it).
// ext_small: a coarse table's type 3 is an extended small page, as on the
// XScale, instead of a translation fault.
uint32_t walk(const DescRead &read, uint32_t ttb, uint32_t va, Translation *t,
    bool ext_small = false);

// The extended small page of a coarse-table descriptor of type 3.
inline void
walk_ext_small(uint32_t l2, uint32_t va, Translation *t)
{
	t->kind = PageKind::Small;
	t->size = 1u << 12;
	t->pa = (l2 & 0xfffff000u) | (va & 0xfffu);
	t->ap = (l2 >> 4) & 3;
	t->extended = true;
}

// walk with any reader of descriptors: callers that walk on every fill
// pass a lambda, which a call through DescRead per descriptor would cost.
template <typename Read>
inline uint32_t
walk_with(const Read &read, uint32_t ttb, uint32_t va, Translation *t, bool ext_small)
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

// Whether AP (with the control register's S and R bits) allows the access.
inline bool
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

// Access check of a translation for the current domain access control and
// control register. Returns 0 or the fault status (with domain). Inline:
// every TLB fill and domain change checks each entry twice.
inline uint32_t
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
