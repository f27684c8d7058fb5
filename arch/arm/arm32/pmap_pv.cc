// Mapping lists of managed pages, referenced/modified emulation by
// revoking rights, and the VIVT cache's alias rules.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "arch/arm/arm32/pmap_internal.h"

// Indexed by the user and kernel mapping kinds of a page: its uncached
// state (-1: no mappings).
const int pmap_vac_flags[4][4] = {
	{-1, 0, 0, PVF_KNC},
	{0, 0, PVF_NC, PVF_NC},
	{0, PVF_NC, PVF_NC, PVF_NC},
	{PVF_UNC, PVF_NC, PVF_NC, PVF_NC},
};

// The kernel's mappings are current whichever LWP runs, because pmap_init_l1 copies the kernel's
// first-level entries into user tables too. While curlwp is still null, no user pmap is current.
bool
pmap_is_current(struct pmap *pm)
{
	if (pmap_is_kernel(pm))
		return true;
	return curlwp != nullptr && pmap_lwp_pmap(curlwp) == pm;
}

// With pmap_recent_user null, no single user pmap is on record as the cache's last user, so the
// cautious answer is true for any pm.
bool
pmap_is_cached(struct pmap *pm)
{
	return pmap_is_kernel(pm) || pmap_recent_user == nullptr || pmap_recent_user == pm;
}

// Skipped when the pmap's state says the TLB holds nothing of it. The state stays set afterwards,
// as entries for other pages may remain.
void
pmap_tlb_flushID_SE(struct pmap *pm, vaddr_t va)
{
	if (pm->pm_cstate.cs_tlb_id)
		cpu_tlb_flushID_SE(va);
}

void
pmap_tlb_flushD_SE(struct pmap *pm, vaddr_t va)
{
	if (pm->pm_cstate.cs_tlb_d)
		cpu_tlb_flushD_SE(va);
}

void
pmap_tlb_flushID(struct pmap *pm)
{
	if (pm->pm_cstate.cs_tlb_id) {
		cpu_tlb_flushID();
		// Later flushes of this pmap are now skipped until its state is set again, as
		// pmap_activate and pmap_update do.
		pm->pm_cstate.cs_tlb = 0;
	}
}

void
pmap_tlb_flushD(struct pmap *pm)
{
	if (pm->pm_cstate.cs_tlb_d) {
		cpu_tlb_flushD();
		pm->pm_cstate.cs_tlb_d = 0;
	}
}

void
pmap_idcache_wbinv_range(struct pmap *pm, vaddr_t va, vsize_t len)
{
	if (pm->pm_cstate.cs_cache_id)
		cpu_idcache_wbinv_range(va, len);
}

// Four cases follow from the two flags: writable lines are written back, and also invalidated with
// do_inv; read-only lines are discarded with do_inv and left alone without it. Passing rd_only for
// a mapping that may have dirtied the cache would lose its data when do_inv is set.
void
pmap_dcache_wb_range(struct pmap *pm, vaddr_t va, vsize_t len, bool do_inv, bool rd_only)
{
	if (!pm->pm_cstate.cs_cache_d)
		return;
	if (do_inv) {
		if (rd_only)
			cpu_dcache_inv_range(va, len);
		else
			cpu_dcache_wbinv_range(va, len);
	} else if (!rd_only) {
		cpu_dcache_wb_range(va, len);
	}
}

void
pmap_idcache_wbinv_all(struct pmap *pm)
{
	if (pm->pm_cstate.cs_cache_id) {
		cpu_idcache_wbinv_all();
		pm->pm_cstate.cs_cache = 0;
	}
}

void
pmap_dcache_wbinv_all(struct pmap *pm)
{
	if (pm->pm_cstate.cs_cache_d) {
		cpu_dcache_wbinv_all();
		pm->pm_cstate.cs_cache_d = 0;
	}
}

// Keeps the four counters that vac_index turns into a cacheability decision, so they must follow
// each change of PVF_WRITE in a list entry. A mapping changes kind by two calls, -1 with the old
// flags and +1 with the new.
static void
pv_count(struct vm_page_md *md, struct pmap *pm, u_int flags, int delta)
{
	if (pmap_is_kernel(pm)) {
		if (flags & PVF_WRITE)
			md->krw_mappings = (uint16_t)(md->krw_mappings + delta);
		else
			md->kro_mappings = (uint16_t)(md->kro_mappings + delta);
	} else if (flags & PVF_WRITE) {
		md->urw_mappings += delta;
	} else {
		md->uro_mappings += delta;
	}
}

// The caller hands over an unlinked entry, which belongs to the page's list until pmap_remove_pv
// gives it back.
void
pmap_enter_pv(struct vm_page_md *md, struct pv_entry *pv, struct pmap *pm, vaddr_t va,
    u_int flags)
{
	pv->pv_pmap = pm;
	pv->pv_va = va;
	pv->pv_flags = flags;
	// Kernel-entered mappings lead the list, the writable ones first: the
	// list's head tells whether the kernel may have written the page.
	struct pv_entry **pvp = &md->pvh_list;
	// With a list of KW, KR, U (kernel-entered writable, kernel-entered read-only, ordinary), a
	// new KR goes in right after KW, a new ordinary mapping after KR, and a new KW at the head.
	if ((flags & (PVF_KENTRY | PVF_WRITE)) == PVF_KENTRY) {
		while (*pvp != nullptr && ((*pvp)->pv_flags & PVF_WRITE))
			pvp = &(*pvp)->pv_link;
	} else if (!(flags & PVF_KENTRY)) {
		while (*pvp != nullptr && ((*pvp)->pv_flags & PVF_KENTRY))
			pvp = &(*pvp)->pv_link;
	}
	pv->pv_link = *pvp;
	*pvp = pv;
	// Page attributes only accumulate here; pmap_remove_pv leaves them set, so a page stays marked
	// modified after the mapping that wrote it is gone.
	md->pvh_attrs |= flags & (PVF_REF | PVF_MOD);
	pv_count(md, pm, flags, 1);
	if (flags & PVF_WIRED)
		pm->pm_stats.wired_count++;
	if (pmap_vipt_active())
		pmap_vipt_linked(md, pm, flags);
}

struct pv_entry *
pmap_find_pv(struct vm_page_md *md, struct pmap *pm, vaddr_t va)
{
	for (struct pv_entry *pv = md->pvh_list; pv != nullptr; pv = pv->pv_link)
		if (pv->pv_pmap == pm && pv->pv_va == va)
			return pv;
	return nullptr;
}

// Unlinks the entry but does not free it: the caller must put it back in pmap_pv_cache or enter it
// again. Null means that pm has no listed mapping of the page at va.
struct pv_entry *
pmap_remove_pv(struct vm_page_md *md, struct pmap *pm, vaddr_t va)
{
	for (struct pv_entry **pp = &md->pvh_list; *pp != nullptr; pp = &(*pp)->pv_link) {
		struct pv_entry *pv = *pp;
		if (pv->pv_pmap != pm || pv->pv_va != va)
			continue;
		*pp = pv->pv_link;
		if (pv->pv_flags & PVF_WIRED)
			pm->pm_stats.wired_count--;
		// The entry's stored flags pick the counter, so it is the one that was raised when the
		// mapping was entered or last modified.
		pv_count(md, pm, pv->pv_flags, -1);
		if (pmap_vipt_active())
			pmap_vipt_unlinked(md, pm, pv->pv_flags);
		return pv;
	}
	return nullptr;
}

// Returns the flags from before the change, which callers use to choose the TLB flush. A bit in
// both masks ends up set, because clearing comes first. A result of 0 can also mean that no
// mapping was found.
u_int
pmap_modify_pv(struct vm_page_md *md, struct pmap *pm, vaddr_t va, u_int clr_mask, u_int set_mask)
{
	// PVF_KENTRY decides an entry's place in the list, and nothing is relinked here, so it may not
	// change.
	KASSERT((clr_mask & PVF_KENTRY) == 0);
	KASSERT((set_mask & PVF_KENTRY) == 0);
	struct pv_entry *pv = pmap_find_pv(md, pm, va);
	if (pv == nullptr)
		return 0;
	u_int oflags = pv->pv_flags;
	pv->pv_flags = (oflags & ~clr_mask) | set_mask;
	if ((oflags ^ pv->pv_flags) & PVF_WIRED)
		pm->pm_stats.wired_count += (pv->pv_flags & PVF_WIRED) ? 1 : -1;
	if ((oflags ^ pv->pv_flags) & PVF_WRITE) {
		pv_count(md, pm, oflags, -1);
		pv_count(md, pm, pv->pv_flags, 1);
	}
	md->pvh_attrs |= set_mask & (PVF_REF | PVF_MOD);
	if (pmap_vipt_active())
		pmap_vipt_modified(md, clr_mask, oflags, pv->pv_flags);
	return oflags;
}

static pt_entry_t *
pv_pte(struct pv_entry *pv)
{
	struct l2_bucket *l2b = pmap_get_l2_bucket(pv->pv_pmap, pv->pv_va);
	// A listed mapping always has an entry counted in its bucket, so the bucket cannot have been
	// freed.
	KASSERT(l2b != nullptr);
	return pmap_l2_entry(l2b, pv->pv_va);
}

// Cleans a mapping's page from the caches and drops its TLB entry before
// its cacheability changes.
static void
pv_clean(struct pv_entry *pv)
{
	struct pmap *pm = pv->pv_pmap;
	if (pv_executed(pv->pv_flags)) {
		pmap_idcache_wbinv_range(pm, pv->pv_va, PAGE_SIZE);
		pmap_tlb_flushID_SE(pm, pv->pv_va);
	} else if (pv_referenced(pv->pv_flags)) {
		pmap_dcache_wb_range(pm, pv->pv_va, PAGE_SIZE, true, (pv->pv_flags & PVF_WRITE) == 0);
		pmap_tlb_flushD_SE(pm, pv->pv_va);
	}
}

// pmap_enter leaves an entry without PVF_REF invalid, so a mapping neither run nor referenced has
// nothing in the TLB to drop.
static void
pv_tlb_flush(struct pv_entry *pv)
{
	if (pv_executed(pv->pv_flags))
		pmap_tlb_flushID_SE(pv->pv_pmap, pv->pv_va);
	else if (pv_referenced(pv->pv_flags))
		pmap_tlb_flushD_SE(pv->pv_pmap, pv->pv_va);
}

// The user pass: makes the mappings of pm (and the kernel's) uncached
// while they alias harmfully, cached again when they no longer do.
static void
pmap_vac_me_user(struct vm_page_md *md, struct pmap *pm, vaddr_t va)
{
	struct pmap *kpm = pmap_kernel();
	struct pv_entry *first = nullptr;
	u_int entries = 0, cacheable = 0, writable = 0;
	bool other_writable = false;
	// Mappings of pm and the kernel can be in the cache together, so they are tallied as one
	// group. Of the other user pmaps, it matters only whether one may write.
	for (struct pv_entry *pv = md->pvh_list; pv != nullptr; pv = pv->pv_link) {
		if (pv->pv_pmap == pm || pv->pv_pmap == kpm) {
			if (first == nullptr)
				first = pv;
			entries++;
			if ((pv->pv_flags & PVF_NC) == 0)
				cacheable++;
			if (pv->pv_flags & PVF_WRITE)
				writable++;
		} else if (pv->pv_flags & PVF_WRITE) {
			other_writable = true;
		}
	}
	// For example, one writable mapping in pm plus one read-only kernel mapping gives entries 2
	// and writable 1, so both become uncached. A writer in another user pmap counts only in the
	// kernel's pass, since the kernel's mappings stay in use whichever user pmap runs.
	if ((entries > 1 && writable) || (pmap_is_kernel(pm) && entries > 0 && other_writable)) {
		if (cacheable == 0)
			return;
		for (struct pv_entry *pv = first; pv != nullptr; pv = pv->pv_link) {
			if ((pv->pv_pmap != pm && pv->pv_pmap != kpm) || (pv->pv_flags & PVF_NC))
				continue;
			pv->pv_flags |= PVF_NC;
			pt_entry_t *ptep = pv_pte(pv);
			// The mapping named by pm and va is the one the caller is working on, so it is not
			// cleaned here.
			if (!(pv->pv_pmap == pm && pv->pv_va == va) && l2pte_valid(*ptep))
				pv_clean(pv);
			*ptep &= ~pte_l2_s_cache_mask;
		}
		return;
	}
	if (entries == cacheable)
		return;
	for (struct pv_entry *pv = first; pv != nullptr; pv = pv->pv_link) {
		// Kernel mappings stay uncached while another user pmap can write the page, even if pm
		// itself no longer aliases.
		if (!(pv->pv_pmap == pm || (pv->pv_pmap == kpm && !other_writable)) ||
		    (pv->pv_flags & PVF_NC) == 0)
			continue;
		pv->pv_flags &= ~PVF_NC;
		pt_entry_t *ptep = pv_pte(pv);
		*ptep = (*ptep & ~pte_l2_s_cache_mask) | pte_l2_s_cache_mode;
		// An uncached mapping left no lines behind, so only the stale translation has to go.
		if (l2pte_valid(*ptep))
			pv_tlb_flush(pv);
	}
}

// Gives 0 for no mappings, 1 for readers alone, 2 for a single writer and 3 for a writer with
// company. One reader and one writer give 1 | 2 = 3; two writers also give 3.
static int
vac_index(u_int ro, u_int rw)
{
	return ((ro > 0 || rw > 1) ? 1 : 0) | (rw > 0 ? 2 : 0);
}

// Must be called after the counters have changed, since the decision is read from them. On return
// pvh_attrs holds the page's new uncached state.
void
pmap_vac_me_harder(struct vm_page_md *md, struct pmap *pm, vaddr_t va)
{
	if (pmap_vipt_active()) {
		pmap_vipt_vac_me_harder(md, pm, va);
		return;
	}
	struct pmap *kpm = pmap_kernel();
	int uidx = vac_index(md->uro_mappings, md->urw_mappings);
	int kidx = vac_index(md->kro_mappings, md->krw_mappings);
	// A lone user writer with no kernel mapping reads [2][0] = 0 and stays cached; add one kernel
	// reader and [2][1] gives PVF_NC.
	int nattr = pmap_vac_flags[uidx][kidx];
	if (nattr < 0) {
		md->pvh_attrs &= ~PVF_NC;
		return;
	}
	// Nothing is to become uncached and nothing was, so the lists need no walk.
	if (nattr == 0 && (md->pvh_attrs & PVF_NC) == 0)
		return;
	if (!pmap_is_kernel(pm))
		pmap_vac_me_user(md, pm, va);
	else {
		u_int ucacheable = 0;
		for (struct pv_entry *pv = md->pvh_list; pv != nullptr; pv = pv->pv_link)
			if (pv->pv_pmap != kpm && (pv->pv_flags & PVF_NC) == 0)
				ucacheable++;
		const u_int users = md->uro_mappings + md->urw_mappings;
		// With the last kernel mapping gone and the user mappings all cached already, there is
		// nothing to restore.
		if (!(ucacheable == users && md->k_mappings == 0)) {
			if (users > 0) {
				struct pmap *last = nullptr;
				for (struct pv_entry *pv = md->pvh_list; pv != nullptr;
				     pv = pv->pv_link) {
					if (pv->pv_pmap == kpm || pv->pv_pmap == last)
						continue;
					const u_int f = pv->pv_flags;
					// Skips entries that would not change: a writable one already uncached while
					// kernel mappings exist, and a cached read-only one while the kernel has no
					// writable mapping.
					if ((md->k_mappings != 0 && (f & PVF_WRITE) &&
						(f & PVF_NC) == PVF_NC) ||
					    (md->krw_mappings == 0 &&
						(f & (PVF_WRITE | PVF_NC)) == 0))
						continue;
					pmap_vac_me_user(md, pv->pv_pmap, 0);
					last = pv->pv_pmap;
				}
			}
			if (md->k_mappings != 0)
				pmap_vac_me_user(md, kpm, va);
		}
	}
	md->pvh_attrs = (md->pvh_attrs & ~PVF_NC) | nattr;
}

// Cleans the page from the cache through the mappings current now. Returns 1 if the whole cache
// had to be flushed and 0 otherwise, including when there was nothing to clean. With is_src the
// page is about to be read, so a write-back is enough and its lines are kept.
int
pmap_clean_page(struct pv_entry *pv, bool is_src)
{
	struct pv_entry *npv = nullptr;
	u_int flags = 0;
	bool cache_needs_cleaning = false, wb_all = false;
	for (; pv != nullptr; pv = pv->pv_link) {
		if (!pmap_is_current(pv->pv_pmap))
			continue;
		flags |= pv->pv_flags;
		// A current uncached mapping cancels the cleaning, even if an earlier entry had been
		// picked for it.
		if (pv->pv_flags & PVF_NC) {
			cache_needs_cleaning = false;
			npv = nullptr;
			wb_all = false;
			break;
		}
		// A read-only mapping has no dirty lines, and a source page needs no more than its dirty
		// data in memory.
		if (is_src && (pv->pv_flags & PVF_WRITE) == 0)
			continue;
		// A second candidate means lines at more than one address, so the whole cache is flushed
		// instead.
		if (cache_needs_cleaning) {
			npv = nullptr;
			wb_all = true;
			break;
		}
		cache_needs_cleaning = true;
		npv = pv;
	}
	if (npv != nullptr) {
		if (pv_executed(flags))
			pmap_idcache_wbinv_range(npv->pv_pmap, npv->pv_va, PAGE_SIZE);
		else
			pmap_dcache_wb_range(npv->pv_pmap, npv->pv_va, PAGE_SIZE, !is_src,
			    (flags & PVF_WRITE) == 0);
		return 0;
	}
	if (wb_all) {
		struct pmap *cur = pmap_lwp_pmap(curlwp);
		if (pv_executed(flags))
			pmap_idcache_wbinv_all(cur);
		else
			pmap_dcache_wbinv_all(cur);
		return 1;
	}
	return 0;
}

// Takes the rights in mask from the page's ordinary mappings so that the next use faults. With
// PVF_MOD alone, the hardware write bit goes but PVF_WRITE stays in the list entry; that is how
// pmap_fault_fixup knows it may grant the write again.
void
pmap_clearbit(struct vm_page_md *md, u_int mask)
{
	const bool colours = pmap_vipt_active();
	// Sampled before the next statement clears PVF_MOD, because pmap_vipt_cleared needs the old
	// state.
	const bool exec_dirty = (md->pvh_attrs & (PVF_EXEC | PVF_MOD)) == (PVF_EXEC | PVF_MOD);
	md->pvh_attrs &= ~(mask & (PVF_MOD | PVF_REF));
	bool lost_write = false;
	for (struct pv_entry *pv = md->pvh_list; pv != nullptr; pv = pv->pv_link) {
		// A kernel-entered mapping keeps its rights: nothing faults on it
		// to give them back.
		if (pv->pv_flags & PVF_KENTRY)
			continue;
		struct pmap *pm = pv->pv_pmap;
		const bool kpm = pmap_is_kernel(pm);
		if (!kpm)
			mutex_enter(&pm->pm_obj_lock);
		const u_int oflags = pv->pv_flags;
		pv->pv_flags &= ~mask;
		pt_entry_t *ptep = pv_pte(pv);
		pt_entry_t npte = *ptep;
		bool step1 = false;
		if (mask & (PVF_WRITE | PVF_MOD)) {
			if ((oflags & PVF_NC) && (mask & PVF_WRITE) && !colours) {
				// Every mapping loses write access: no alias remains.
				pv->pv_flags &= ~PVF_NC;
				npte = (npte & ~pte_l2_s_cache_mask) | pte_l2_s_cache_mode;
				step1 = true;
			} else if (l2pte_writable_p(npte)) {
				if (pv_executed(oflags))
					pmap_idcache_wbinv_range(pm, pv->pv_va, PAGE_SIZE);
				else if (pv_referenced(oflags))
					pmap_dcache_wb_range(pm, pv->pv_va, PAGE_SIZE,
					    (mask & PVF_REF) != 0, false);
				step1 = true;
			}
			npte &= ~pte_l2_s_prot_w;
			// The counters move only if the mapping really had write permission and is losing it;
			// clearing PVF_MOD leaves the mapping a writer.
			if ((oflags & PVF_WRITE) && (mask & PVF_WRITE)) {
				pv_count(md, pm, PVF_WRITE, -1);
				pv_count(md, pm, 0, 1);
				lost_write = true;
			}
		}
		if (mask & PVF_REF) {
			if ((oflags & PVF_NC) == 0 && !step1 && l2pte_valid(npte)) {
				if (pv_executed(oflags))
					pmap_idcache_wbinv_range(pm, pv->pv_va, PAGE_SIZE);
				else if (pv_referenced(oflags))
					pmap_dcache_wb_range(pm, pv->pv_va, PAGE_SIZE, true, true);
			}
			// Only the type bits go, so the entry turns invalid yet keeps its address and
			// protection. Being non-zero, it still counts in its bucket's occupancy.
			npte &= ~L2_TYPE_MASK;
		}
		if (npte != *ptep) {
			*ptep = npte;
			if (pv_executed(oflags))
				pmap_tlb_flushID_SE(pm, pv->pv_va);
			else if (pv_referenced(oflags))
				pmap_tlb_flushD_SE(pm, pv->pv_va);
		}
		if (!kpm)
			mutex_exit(&pm->pm_obj_lock);
	}
	if (colours)
		pmap_vipt_cleared(md, mask, exec_dirty, lost_write);
}

void
pmap_page_remove(struct vm_page_md *md)
{
	struct pv_entry *pv = md->pvh_list;
	if (pv == nullptr)
		return;
	// Comes before any entry is cleared, since writing back a virtually indexed cache needs the
	// translation still in place.
	pmap_clean_page(pv, false);
	bool current = false;
	u_int flags = 0;
	// Kernel-entered mappings belong to whoever entered them and go only
	// through pmap_kremove.
	struct pv_entry **pvp = &md->pvh_list;
	while ((pv = *pvp) != nullptr) {
		if (pv->pv_flags & PVF_KENTRY) {
			pvp = &pv->pv_link;
			continue;
		}
		struct pmap *pm = pv->pv_pmap;
		*pvp = pv->pv_link;
		pv_count(md, pm, pv->pv_flags, -1);
		if (pmap_is_current(pm))
			current = true;
		const bool kpm = pmap_is_kernel(pm);
		if (!kpm)
			mutex_enter(&pm->pm_obj_lock);
		pm->pm_stats.resident_count--;
		if (pv->pv_flags & PVF_WIRED)
			pm->pm_stats.wired_count--;
		struct l2_bucket *l2b = pmap_get_l2_bucket(pm, pv->pv_va);
		KASSERT(l2b != nullptr);
		*pmap_l2_entry(l2b, pv->pv_va) = 0;
		// This may free the table that holds the entry, so the entry has to be zeroed first.
		pmap_free_l2_bucket(pm, l2b, 1);
		flags |= pv->pv_flags;
		pool_cache_put(pmap_pv_cache, pv);
		if (!kpm)
			mutex_exit(&pm->pm_obj_lock);
	}
	// With no mapping left the page may be refilled: its text must be
	// synced again when it is next mapped to run.
	if (md->pvh_list == nullptr) {
		md->pvh_attrs &= ~(PVF_NC | PVF_WRITE | PVF_EXEC);
	} else {
		md->pvh_attrs &= ~PVF_EXEC;
		if (md->krw_mappings == 0)
			md->pvh_attrs &= ~PVF_WRITE;
		if (pmap_vipt_active())
			pmap_vac_me_harder(md, nullptr, 0);
	}
	// One full flush replaces a flush per mapping, and is left out if none of the removed mappings
	// was current.
	if (current) {
		if (pv_executed(flags))
			cpu_tlb_flushID();
		else
			cpu_tlb_flushD();
	}
}

// Granting full access changes nothing, as new rights come through pmap_enter. Any protection
// without read, VM_PROT_NONE included, removes the mappings.
void
pmap_page_protect(struct vm_page *pg, vm_prot_t prot)
{
	struct vm_page_md *md = pmap_page_md(pg);
	switch (prot) {
	case VM_PROT_READ | VM_PROT_WRITE:
	case VM_PROT_ALL:
		return;
	case VM_PROT_READ:
	case VM_PROT_READ | VM_PROT_EXECUTE:
		pmap_clearbit(md, PVF_WRITE);
		return;
	default:
		pmap_page_remove(md);
		return;
	}
}

// Returns whether the page was marked modified. If so, the mappings also lose hardware write
// access, so the next write marks it again.
bool
pmap_clear_modify(struct vm_page *pg)
{
	struct vm_page_md *md = pmap_page_md(pg);
	if ((md->pvh_attrs & PVF_MOD) == 0)
		return false;
	pmap_clearbit(md, PVF_MOD);
	return true;
}

bool
pmap_clear_reference(struct vm_page *pg)
{
	struct vm_page_md *md = pmap_page_md(pg);
	if ((md->pvh_attrs & PVF_REF) == 0)
		return false;
	pmap_clearbit(md, PVF_REF);
	return true;
}

bool
pmap_is_modified(struct vm_page *pg)
{
	return (pmap_page_md(pg)->pvh_attrs & PVF_MOD) != 0;
}

bool
pmap_is_referenced(struct vm_page *pg)
{
	return (pmap_page_md(pg)->pvh_attrs & PVF_REF) != 0;
}
