// Cache colours of managed pages on a virtually indexed, physically tagged
// data cache whose way is larger than a page: one colour while any mapping
// is writable, several only while all are read-only, uncached otherwise.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/evcnt.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "arch/arm/arm32/pmap_internal.h"

namespace {

// Defines an event counter and attaches it statically, so no start-up call is needed here; the use
// supplies the final semicolon. The counters are statistics alone: the code below steps them with
// plain increments and takes no decision from them.
#define PMAP_EV(var, name)                                                     \
	struct evcnt var = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "pmap", name); \
	EVCNT_ATTACH_STATIC(var)

PMAP_EV(pmap_ev_mappings, "pages mapped");
PMAP_EV(pmap_ev_kernel_mappings, "kernel pages mapped");
PMAP_EV(pmap_ev_unmappings, "pages unmapped");
PMAP_EV(pmap_ev_kernel_unmappings, "kernel pages unmapped");
PMAP_EV(pmap_ev_remappings, "pages remapped");
PMAP_EV(pmap_ev_exec_mappings, "exec pages mapped");
// Stepped inside pmap_syncicache_colour when a sync really runs. The counters by cause that follow
// are stepped by the callers.
PMAP_EV(pmap_ev_exec_synced, "exec pages synced");
PMAP_EV(pmap_ev_exec_synced_map, "exec pages synced (MP)");
PMAP_EV(pmap_ev_exec_synced_unmap, "exec pages synced (UM)");
PMAP_EV(pmap_ev_exec_synced_remap, "exec pages synced (RM)");
PMAP_EV(pmap_ev_exec_synced_kremove, "exec pages synced (KU)");
PMAP_EV(pmap_ev_exec_synced_clearbit, "exec pages synced (DG)");
PMAP_EV(pmap_ev_exec_discarded_unmap, "exec pages discarded (UM)");
PMAP_EV(pmap_ev_exec_discarded_kremove, "exec pages discarded (KU)");
PMAP_EV(pmap_ev_exec_discarded_clearbit, "exec pages discarded (DG)");
PMAP_EV(pmap_ev_vac_color_new, "new page color");
PMAP_EV(pmap_ev_vac_color_none, "no page color");
PMAP_EV(pmap_ev_vac_color_restore, "restore page color");
PMAP_EV(pmap_ev_vac_color_change, "change page color");
PMAP_EV(pmap_ev_vac_color_reuse, "ok first page color");
PMAP_EV(pmap_ev_vac_color_ok, "ok page color");
PMAP_EV(pmap_ev_vac_color_erase, "erase page color");
PMAP_EV(pmap_ev_vac_color_blind, "blind page color");
PMAP_EV(pmap_ev_vac_flush_lots, "flush page (2+ colors)");
PMAP_EV(pmap_ev_vac_flush_one, "flush page (1 color)");
PMAP_EV(pmap_ev_vac_clean_one, "clean page (1 color)");

// The page's flags without its uncached bit and its colour.
constexpr int PVF_ATTRS_CACHED = 0xFDF;
// pvh_attrs packs two things into one word: flags in these low 12 bits and the page's colour in
// the address bits above them. Masking with this value drops the colour and keeps the flags.
constexpr int PVF_FLAGS = 0xFFF;

// Both FLUSH modes write lines back and invalidate them, while CLEAN only writes them back and
// leaves them valid. FLUSH_SECONDARY spares the page's own colour.
enum : int {
	FLUSH_PRIMARY = 0,
	FLUSH_SECONDARY = 1,
	CLEAN_PRIMARY = 2,
};

inline u_int rw_mappings(const struct vm_page_md *md) { return md->urw_mappings + md->krw_mappings; }
inline u_int ro_mappings(const struct vm_page_md *md) { return md->uro_mappings + md->kro_mappings; }
// With a mask of 0x3000, va 0x5000 has colour 0x1000. The same function reads a page's colour out
// of pvh_attrs, because the colour is stored in the same bit positions.
inline vaddr_t colour_of(vaddr_t va) { return va & arm_cache_prefer_mask; }
inline bool pmap_is_page_colored_p(const struct vm_page_md *md) { return (md->pvh_attrs & PVF_COLORED) != 0; }

paddr_t
md_pa(struct vm_page_md *md)
{
	// Steps back from the embedded mdpage member to the vm_page around it, so md must be the one
	// inside a vm_page. A separate copy would give a meaningless address.
	struct vm_page *pg = (struct vm_page *)((char *)md - offsetof(struct vm_page, mdpage));
	return VM_PAGE_TO_PHYS(pg);
}

// A dirty cache is possible unless the page is uncached and unmodified.
void
mark_dirty(struct vm_page_md *md)
{
	if ((md->pvh_attrs & (PVF_DMOD | PVF_UNC)) != PVF_UNC)
		md->pvh_attrs |= PVF_DIRTY;
}

void
assert_write_state(struct vm_page_md *md)
{
	const u_int rw = rw_mappings(md);
	// PVF_WRITE must be set exactly when the writable counts are not both zero, so whoever changes
	// a count has to bring the flag into line before this runs.
	KASSERTMSG((rw == 0) == !(md->pvh_attrs & PVF_WRITE),
	    "(md) %p: attrs=%#x urw=%u krw=%u", md, (u_int)md->pvh_attrs, md->urw_mappings,
	    (u_int)md->krw_mappings);
	// A modified page has to be either possibly dirty in the cache or uncached. Code that clears
	// PVF_DIRTY on a cached page must therefore put it back if PVF_DMOD is set.
	KASSERT((md->pvh_attrs & PVF_DMOD) == 0 || (md->pvh_attrs & (PVF_DIRTY | PVF_UNC)));
}

// Sets the cache bits of every mapping of the page by its state.
void
pmap_vac_fixup(struct vm_page_md *md, bool cached)
{
	for (struct pv_entry *pv = md->pvh_list; pv != nullptr; pv = pv->pv_link) {
		struct pmap *pm = pv->pv_pmap;
		struct l2_bucket *l2b = pmap_get_l2_bucket(pm, pv->pv_va);
		KASSERT(l2b != nullptr);
		pt_entry_t *ptep = pmap_l2_entry(l2b, pv->pv_va);
		const pt_entry_t opte = *ptep;
		pt_entry_t npte = opte & ~pte_l2_s_cache_mask;
		if (cached) {
			pv->pv_flags &= ~PVF_UNC;
			npte |= pte_l2_s_cache_mode;
		} else {
			pv->pv_flags |= PVF_UNC;
		}
		// The pv flags are already updated at this point, so they follow the page's state even
		// when the table entry needs no change.
		if (npte == opte)
			continue;
		if (l2pte_valid(npte)) {
			if (pv_executed(pv->pv_flags))
				pmap_tlb_flushID_SE(pm, pv->pv_va);
			else if (pv_referenced(pv->pv_flags))
				pmap_tlb_flushD_SE(pm, pv->pv_va);
		}
		*ptep = npte;
		if (pmap_is_cached(pm))
			cpu_dcache_wb_range((vaddr_t)ptep, sizeof(*ptep));
	}
}

} // namespace

void
pmap_flush_page(struct vm_page_md *md, paddr_t pa, int mode)
{
	const vaddr_t mask = arm_cache_prefer_mask;
	if (mask == 0)
		return;
	// Callers flush before they set PVF_UNC, never after.
	KASSERT(!(md->pvh_attrs & PVF_UNC));
	const vaddr_t own = colour_of((vaddr_t)md->pvh_attrs);
	bool all = false, others = false;
	switch (mode) {
	case FLUSH_PRIMARY:
		if (md->pvh_attrs & PVF_MULTCLR) {
			// Lines may sit at several colours, so each colour is flushed. After that no stray
			// lines remain and the mark can go.
			md->pvh_attrs &= ~PVF_MULTCLR;
			pmap_ev_vac_flush_lots.ev_count++;
			all = true;
		} else {
			pmap_ev_vac_flush_one.ev_count++;
		}
		md->pvh_attrs &= ~PVF_DIRTY;
		break;
	case FLUSH_SECONDARY:
		md->pvh_attrs &= ~PVF_MULTCLR;
		pmap_ev_vac_flush_lots.ev_count++;
		others = true;
		break;
	default:
		// Cleaning settles the page only if nothing marks it as modified; with PVF_DMOD set,
		// PVF_DIRTY has to stay.
		if (!(md->pvh_attrs & PVF_DMOD))
			md->pvh_attrs &= ~PVF_DIRTY;
		pmap_ev_vac_clean_one.ev_count++;
		break;
	}
	struct pmap *kpm = pmap_kernel();
	// Walks the colours one page apart: a mask of 0x3000 with 4 KB pages gives 0, 0x1000, 0x2000
	// and 0x3000. With own at 0x1000, a plain primary flush handles only 0x1000, and a secondary
	// flush handles the other three.
	for (vaddr_t c = 0; c <= mask; c += PAGE_SIZE) {
		if (others ? c == own : (!all && c != own))
			continue;
		pt_entry_t *ptep;
		// The slot's address has colour c, so it indexes the same cache lines as the page's
		// mappings of that colour, and the physical tags match. An address of another colour would
		// miss those lines.
		const vaddr_t va = pmap_cdst_slot(c, &ptep);
		// The slot is borrowed, so its former entry is kept and put back once the cache operation
		// is done.
		const pt_entry_t opte = *ptep;
		pmap_tlb_flushID_SE(kpm, va);
		*ptep = L2_S_PROTO() | L2_S_PROT(false, true) | pte_l2_s_cache_mode |
		    (pt_entry_t)(pa & L2_S_FRAME);
		// Pushes the new entry out of the data cache so that a table walk reading memory finds it
		// before the slot is touched.
		cpu_dcache_wb_range((vaddr_t)ptep, sizeof(*ptep));
		if (mode == CLEAN_PRIMARY)
			cpu_dcache_wb_range(va, PAGE_SIZE);
		else
			cpu_dcache_wbinv_range(va, PAGE_SIZE);
		*ptep = opte;
		cpu_dcache_wb_range((vaddr_t)ptep, sizeof(*ptep));
		pmap_tlb_flushID_SE(kpm, va);
	}
}

// The instruction cache through the destination slot of a colour.
static void
pmap_syncicache_colour(struct vm_page_md *md, paddr_t pa, vaddr_t colour)
{
	// An uncached page returns without gaining PVF_EXEC, so a later executable mapping will ask
	// for the sync again.
	if (md->pvh_attrs & PVF_UNC)
		return;
	struct pmap *kpm = pmap_kernel();
	pt_entry_t *ptep;
	const vaddr_t va = pmap_cdst_slot(colour, &ptep);
	pmap_tlb_flushID_SE(kpm, va);
	*ptep = L2_S_PROTO() | L2_S_PROT(false, true) | pte_l2_s_cache_mode |
	    (pt_entry_t)(pa & L2_S_FRAME);
	cpu_dcache_wb_range((vaddr_t)ptep, sizeof(*ptep));
	cpu_icache_sync_range(va, PAGE_SIZE);
	*ptep = 0;
	cpu_dcache_wb_range((vaddr_t)ptep, sizeof(*ptep));
	pmap_tlb_flushID_SE(kpm, va);
	// Records that the text is in step with memory. pmap_vipt_linked then skips the sync for
	// further executable mappings until the flag is dropped.
	md->pvh_attrs |= PVF_EXEC;
	pmap_ev_exec_synced.ev_count++;
}

void
pmap_syncicache_page(struct vm_page_md *md, paddr_t pa)
{
	if (md->pvh_attrs & PVF_UNC)
		return;
	// The colour is read from the page here, so it must have one. pmap_vipt_linked calls the
	// colour variant directly because a first mapping is synced before the page is coloured.
	KASSERT(arm_cache_prefer_mask == 0 || md->pvh_attrs & PVF_COLORED);
	pmap_syncicache_colour(md, pa, colour_of((vaddr_t)md->pvh_attrs));
}

void
pmap_vipt_linked(struct vm_page_md *md, struct pmap *pm, u_int flags)
{
	if ((flags & (PVF_WRITE | PVF_KENTRY)) == (PVF_WRITE | PVF_KENTRY))
		md->pvh_attrs |= PVF_KMOD;
	mark_dirty(md);
	pmap_ev_mappings.ev_count++;
	if (pmap_is_kernel(pm))
		pmap_ev_kernel_mappings.ev_count++;
	// Needed even though pmap_vac_decide also sets the flag: for a mapping added to an uncached
	// page that function returns without touching it, and assert_write_state would then fail.
	if (flags & PVF_WRITE)
		md->pvh_attrs |= PVF_WRITE;
	if (flags & PVF_EXEC) {
		// A page without a colour has no mapping yet: its lines can
		// only be at the colour the new mapping gives it.
		if (!(md->pvh_attrs & PVF_EXEC)) {
			const vaddr_t colour = pmap_is_page_colored_p(md) ?
			    colour_of((vaddr_t)md->pvh_attrs) : colour_of(md->pvh_list->pv_va);
			pmap_syncicache_colour(md, md_pa(md), colour);
			pmap_ev_exec_synced_map.ev_count++;
		}
		pmap_ev_exec_mappings.ev_count++;
	}
}

void
pmap_vipt_unlinked(struct vm_page_md *md, struct pmap *pm, u_int flags)
{
	if (pm != nullptr) {
		pmap_ev_unmappings.ev_count++;
		if (pmap_is_kernel(pm))
			pmap_ev_kernel_unmappings.ev_count++;
	}
	// pmap_kremove_pg settles the text of a kernel-entered mapping itself.
	if ((flags & (PVF_WRITE | PVF_KENTRY)) == PVF_WRITE && (md->pvh_attrs & PVF_EXEC)) {
		// A writable mapping may have changed the text. If others remain, the instruction cache is
		// brought up to date now.
		if (md->pvh_list != nullptr && pmap_is_page_colored_p(md)) {
			pmap_syncicache_page(md, md_pa(md));
			pmap_ev_exec_synced_unmap.ev_count++;
		} else if (md->pvh_list == nullptr) {
			// Nobody maps the page any more, so the sync is put off: without PVF_EXEC the next
			// executable mapping performs it.
			md->pvh_attrs &= ~PVF_EXEC;
			pmap_ev_exec_discarded_unmap.ev_count++;
		}
	}
	const struct pv_entry *first = md->pvh_list;
	// Only the head of the list is examined, so PVF_KMOD relies on a writable kernel-entered
	// mapping standing first.
	if (first == nullptr ||
	    (first->pv_flags & (PVF_WRITE | PVF_KENTRY)) != (PVF_WRITE | PVF_KENTRY))
		md->pvh_attrs &= ~PVF_KMOD;
	if (rw_mappings(md) == 0)
		md->pvh_attrs &= ~PVF_WRITE;
	assert_write_state(md);
}

void
pmap_vipt_modified(struct vm_page_md *md, u_int clr, u_int oflags, u_int nflags)
{
	if (clr & (PVF_MOD | PVF_REF))
		mark_dirty(md);
	if (rw_mappings(md) > 0)
		md->pvh_attrs |= PVF_WRITE;
	else
		md->pvh_attrs &= ~PVF_WRITE;
	if (((nflags & PVF_EXEC) || (md->pvh_attrs & PVF_EXEC) ||
		((oflags & PVF_WRITE) && !(nflags & PVF_WRITE))) &&
	    pmap_is_page_colored_p(md)) {
		pmap_syncicache_page(md, md_pa(md));
		pmap_ev_exec_synced_remap.ev_count++;
	}
	pmap_ev_remappings.ev_count++;
}

void
pmap_vipt_cleared(struct vm_page_md *md, u_int mask, bool exec_dirty, bool lost_write)
{
	const bool need_sync = (md->pvh_attrs & PVF_EXEC) && (exec_dirty || lost_write);
	if (mask & PVF_WRITE) {
		if (rw_mappings(md) == 0)
			md->pvh_attrs &= ~PVF_WRITE;
		assert_write_state(md);
	}
	if (md->pvh_list == nullptr) {
		if (need_sync) {
			// With no mapping left a sync would be wasted; dropping the flag makes the next
			// executable mapping do it.
			md->pvh_attrs &= ~PVF_EXEC;
			pmap_ev_exec_discarded_clearbit.ev_count++;
		}
		return;
	}
	if (need_sync && pmap_is_page_colored_p(md)) {
		pmap_syncicache_page(md, md_pa(md));
		pmap_ev_exec_synced_clearbit.ev_count++;
	}
	// Handled like a removal, with va 0. If the last writable mapping became read-only, the rest
	// may be cached again even at different colours.
	if (lost_write && (md->pvh_attrs & PVF_UNC))
		pmap_vipt_vac_me_harder(md, nullptr, 0);
}

static void
pmap_vac_decide(struct vm_page_md *md, vaddr_t va)
{
	const vaddr_t mask = arm_cache_prefer_mask;
	const u_int rw = rw_mappings(md), ro = ro_mappings(md);
	struct pv_entry *pv = md->pvh_list;
	bool cached;

	if (md->pvh_attrs & PVF_UNC) {
		// A mapping was added to a page that is already uncached. The colours are not weighed
		// again; the fixup only brings the new entry into line.
		if (va != 0) {
			pmap_ev_vac_color_none.ev_count++;
			pmap_vac_fixup(md, false);
			return;
		}
		// A mapping went: the rest may share one colour again.
		vaddr_t ref;
		struct pv_entry *rest;
		// Such a page keeps its own colour, so the whole list is compared with it. Otherwise the
		// first mapping sets the reference and the comparison starts at the second.
		if (md->pvh_attrs & PVF_KMPAGE) {
			ref = colour_of((vaddr_t)md->pvh_attrs);
			rest = pv;
		} else if (pv != nullptr) {
			ref = colour_of(pv->pv_va);
			rest = pv->pv_link;
		} else {
			// No mapping left, so no line of the page is cached: it
			// starts again without a colour.
			md->pvh_attrs &= ~(PVF_UNC | PVF_WRITE | PVF_MULTCLR);
			return;
		}
		bool bad_alias = false;
		for (; rest != nullptr; rest = rest->pv_link)
			if (colour_of(rest->pv_va) != ref)
				bad_alias = true;
		if (rw == 0) {
			md->pvh_attrs &= ~PVF_WRITE;
			// Read-only mappings at colours 0 and 0x1000 do no harm to each other, so the page
			// becomes cached with PVF_MULTCLR as a reminder. A PVF_KMPAGE page stays uncached in
			// that case.
			if (bad_alias && !(md->pvh_attrs & PVF_KMPAGE)) {
				md->pvh_attrs |= PVF_MULTCLR;
				bad_alias = false;
			}
		} else {
			md->pvh_attrs |= PVF_WRITE;
			if (!bad_alias)
				md->pvh_attrs |= PVF_DIRTY;
		}
		cached = !bad_alias;
		if (cached) {
			md->pvh_attrs = (md->pvh_attrs & PVF_ATTRS_CACHED) | PVF_COLORED | (int)ref;
			if (md->pvh_attrs & PVF_DMOD)
				md->pvh_attrs |= PVF_DIRTY;
			pmap_ev_vac_color_restore.ev_count++;
		}
		pmap_vac_fixup(md, cached);
		return;
	}

	if (va == 0) {
		// Uncoloured: no mapping has coloured the page.
		if (!pmap_is_page_colored_p(md))
			return;
		KASSERT(!(md->pvh_attrs & PVF_WRITE) || (md->pvh_attrs & PVF_DIRTY));
		if (rw == 0) {
			md->pvh_attrs &= ~PVF_WRITE;
			// Example: the page's colour is 0x1000 and the one mapping left is at 0x6000, so the
			// page takes colour 0x2000. PVF_MULTCLR stays set, as lines of the old colour may
			// remain.
			if (ro == 1 && (md->pvh_attrs & PVF_MULTCLR) && pv != nullptr &&
			    colour_of(pv->pv_va) != colour_of((vaddr_t)md->pvh_attrs)) {
				md->pvh_attrs = (md->pvh_attrs & ~(int)mask) | (int)colour_of(pv->pv_va);
				pmap_ev_vac_color_change.ev_count++;
			}
		}
		return;
	}

	if (!pmap_is_page_colored_p(md)) {
		pmap_ev_vac_color_new.ev_count++;
		md->pvh_attrs = (int)colour_of(va) | (md->pvh_attrs & PVF_FLAGS) | PVF_COLORED;
		if (rw > 0)
			md->pvh_attrs |= PVF_WRITE;
		return;
	}

	const paddr_t pa = md_pa(md);
	const bool same = colour_of(va) == colour_of((vaddr_t)md->pvh_attrs);
	if (same) {
		bool bad_alias = false;
		if (rw > 0 && (md->pvh_attrs & PVF_MULTCLR)) {
			if (ro <= 1)
				pmap_flush_page(md, pa, FLUSH_SECONDARY);
			else
				bad_alias = true;
		}
		if (!bad_alias) {
			if (rw > 0)
				md->pvh_attrs |= PVF_WRITE;
			if (md->pvh_list == nullptr)
				pmap_ev_vac_color_reuse.ev_count++;
			else
				pmap_ev_vac_color_ok.ev_count++;
			return;
		}
		// Dirty lines of the primary colour go before caching stops.
		md->pvh_attrs |= PVF_WRITE;
		// This must precede PVF_UNC, which pmap_flush_page refuses. PVF_MULTCLR is set on this
		// path, so all colours are flushed.
		pmap_flush_page(md, pa, FLUSH_PRIMARY);
	} else if (rw == 0 && !(md->pvh_attrs & PVF_KMPAGE)) {
		// Read-only at another colour: the other lines can only be clean.
		if (md->pvh_attrs & PVF_DIRTY)
			pmap_flush_page(md, pa, CLEAN_PRIMARY);
		// The sole mapping has moved, so the page's colour follows it. The clean left the old
		// lines valid, which is why PVF_MULTCLR is set in either case.
		if (ro == 1) {
			md->pvh_attrs = (md->pvh_attrs & PVF_FLAGS) | (int)colour_of(va);
			pmap_ev_vac_color_change.ev_count++;
		} else {
			pmap_ev_vac_color_blind.ev_count++;
		}
		md->pvh_attrs |= PVF_MULTCLR;
		return;
	} else {
		if (rw > 0)
			md->pvh_attrs |= PVF_WRITE;
		pmap_flush_page(md, pa, FLUSH_PRIMARY);
		// One mapping alone cannot conflict. If it is writable at 0x6000 and the page had colour
		// 0x1000, the old colour is flushed, the page takes 0x2000 and stays cached. A second
		// mapping in the list makes the page uncached.
		if (!(md->pvh_attrs & PVF_KMPAGE) && pv != nullptr && pv->pv_link == nullptr) {
			md->pvh_attrs = (md->pvh_attrs & PVF_FLAGS) | (int)colour_of(va);
			if (md->pvh_attrs & PVF_DMOD)
				md->pvh_attrs |= PVF_DIRTY;
			pmap_ev_vac_color_change.ev_count++;
			return;
		}
	}
	// Writable mappings at more than one colour: nothing may be cached.
	md->pvh_attrs &= ~PVF_COLORED;
	// The colour bits stay in pvh_attrs although PVF_COLORED is gone; a PVF_KMPAGE page reads them
	// back when it is tested for caching again.
	md->pvh_attrs |= PVF_UNC;
	pmap_ev_vac_color_erase.ev_count++;
	pmap_vac_fixup(md, false);
}

void
pmap_vipt_vac_me_harder(struct vm_page_md *md, struct pmap *pm, vaddr_t va)
{
	if (arm_cache_prefer_mask == 0)
		return;
	// A va of 0 means that a mapping went or lost write access, and pm may then be null. Any other
	// va is the mapping added or changed.
	KASSERT(!va || pm);
	pmap_vac_decide(md, va);
	assert_write_state(md);
}

struct pv_entry *
pmap_kremove_pg(struct vm_page *pg, vaddr_t va)
{
	struct vm_page_md *md = pmap_page_md(pg);
	const paddr_t pa = VM_PAGE_TO_PHYS(pg);
	KASSERT(arm_cache_prefer_mask == 0 || md->pvh_attrs & (PVF_COLORED | PVF_UNC));
	KASSERT((md->pvh_attrs & PVF_KMPAGE) == 0);
	struct pmap *kpm = pmap_kernel();
	struct pv_entry *pv = pmap_remove_pv(md, kpm, va);
	KASSERT(pv);
	KASSERT(pv->pv_flags & PVF_KENTRY);
	// The entry is already unlinked here, so pvh_list shows only what remains. A read-only mapping
	// cannot have changed the text and needs no sync.
	if ((md->pvh_attrs & (PVF_EXEC | PVF_UNC)) == PVF_EXEC && (pv->pv_flags & PVF_WRITE)) {
		if (md->pvh_list != nullptr) {
			pmap_syncicache_page(md, pa);
			pmap_ev_exec_synced_kremove.ev_count++;
		} else {
			md->pvh_attrs &= ~PVF_EXEC;
			pmap_ev_exec_discarded_kremove.ev_count++;
		}
	}
	// Comes after the sync, which uses the page's colour, because this step may change that
	// colour.
	pmap_vac_me_harder(md, kpm, 0);
	// The unlinked entry is not freed here; it passes to the caller.
	return pv;
}
