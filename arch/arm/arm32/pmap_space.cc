// Address-space operations of the pmap: first-level tables shared by
// domain, creating and switching address spaces, entering, removing and
// protecting mappings, and settling referenced/modified faults.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/uaccess.h"
#include "arch/arm/include/vmparam.h"
#include "arch/arm/arm32/pmap_internal.h"


// Runs user address spaces on shared first-level tables: a pmap owns one domain of a table, and
// the domain register shuts off slots filled by its neighbours. pmap_create takes a domain,
// pmap_enter fills second-level tables and page lists, and pmap_fault_fixup repairs first-level
// slots and grants rights withheld to record references and writes. pmap_recent_user is the user
// pmap that may still have lines in the cache; together with the cs_ state of a pmap it decides
// which flushes can be skipped. pmap_remove may leave a TLB flush pending in pm_remove_all, so
// pmap_update has to follow.
struct pmap *pmap_recent_user;
// The start-up code's page of exception vectors, which user pmaps map when
// the vectors sit at address 0.
extern pv_addr_t systempage;

namespace {

// The most pages one pmap_remove call cleans singly before it turns to flushing the whole cache.
constexpr u_int PMAP_REMOVE_CLEAN_LIST_SIZE = 3;
constexpr int P_WEXIT = 0x2000;		// the process is exiting
constexpr vsize_t PMAP_PROTECT_PERPAGE_LIMIT = 4 * PAGE_SIZE;

// The register holds two bits per domain, so domain 3 puts its client value at bits 6 and 7. The
// remaining domains get no access, which makes a slot left by another pmap of the same table fault
// instead of translating.
uint32_t
domain_access(u_int domain)
{
	return (DOMAIN_CLIENT << (domain * 2)) | (DOMAIN_CLIENT << (PMAP_DOMAIN_KERNEL * 2));
}

// Takes the table at the head of the list, the least recently used one. A table with no free
// domain is kept off the list, and the use count is what tells the other functions whether it is
// linked.
void
pmap_alloc_l1(struct pmap *pm)
{
	mutex_spin_enter(&l1_lru_lock);
	struct l1_ttable *l1 = TAILQ_FIRST(&l1_lru_list);
	KASSERT(l1 != nullptr);
	TAILQ_REMOVE(&l1_lru_list, l1, l1_lru);
	u_int domain = l1->l1_domain_first;
	// l1_domain_free[d] names the free domain after d, so handing out 0 from a new table leaves 1
	// as the first free one.
	l1->l1_domain_first = l1->l1_domain_free[domain];
	l1->l1_domain_use_count++;
	if (l1->l1_domain_use_count < PMAP_DOMAINS)
		TAILQ_INSERT_TAIL(&l1_lru_list, l1, l1_lru);
	mutex_spin_exit(&l1_lru_lock);
	pm->pm_l1 = l1;
	pm->pm_domain = (uint8_t)domain;
}

void
pmap_free_l1(struct pmap *pm)
{
	struct l1_ttable *l1 = pm->pm_l1;
	mutex_spin_enter(&l1_lru_lock);
	// A full table is not on the list, so there is nothing to unlink.
	if (l1->l1_domain_use_count < PMAP_DOMAINS)
		TAILQ_REMOVE(&l1_lru_list, l1, l1_lru);
	l1->l1_domain_free[pm->pm_domain] = (uint8_t)l1->l1_domain_first;
	l1->l1_domain_first = pm->pm_domain;
	l1->l1_domain_use_count--;
	// An unused table goes to the head and is therefore the next one handed out.
	if (l1->l1_domain_use_count == 0)
		TAILQ_INSERT_HEAD(&l1_lru_list, l1, l1_lru);
	else
		TAILQ_INSERT_TAIL(&l1_lru_list, l1, l1_lru);
	mutex_spin_exit(&l1_lru_lock);
}

// The bucket of va in a user pmap, made if need be; null when memory
// is short.
struct l2_bucket *
pmap_alloc_l2_bucket(struct pmap *pm, vaddr_t va)
{
	struct l2_dtable *l2 = pm->pm_l2[L2_IDX(va)];
	bool fresh = false;
	if (l2 == nullptr) {
		l2 = (struct l2_dtable *)pool_cache_get(pmap_l2dtable_cache, PR_NOWAIT);
		if (l2 == nullptr)
			return nullptr;
		pm->pm_l2[L2_IDX(va)] = l2;
		fresh = true;
	}
	struct l2_bucket *l2b = &l2->l2_bucket[L2_BUCKET(va)];
	if (l2b->l2b_kva == nullptr) {
		pt_entry_t *ptep = (pt_entry_t *)pool_cache_get(pmap_l2ptp_cache, PR_NOWAIT);
		paddr_t pa;
		// The first-level entry needs the table's physical address, so a table without one is as
		// useless as none at all.
		if (ptep == nullptr || !pmap_extract(pmap_kernel(), (vaddr_t)ptep, &pa)) {
			if (ptep != nullptr)
				pool_cache_put(pmap_l2ptp_cache, ptep);
			// A second-level directory made just for this bucket is given back, so none stays
			// behind with an occupancy of 0 that nothing would ever bring down.
			if (fresh) {
				pm->pm_l2[L2_IDX(va)] = nullptr;
				pool_cache_put(pmap_l2dtable_cache, l2);
			}
			return nullptr;
		}
		l2->l2_occupancy++;
		l2b->l2b_kva = ptep;
		l2b->l2b_phys = pa;
		l2b->l2b_l1idx = (uint16_t)L1_IDX(va);
		l2b->l2b_occupancy = 0;
	}
	return l2b;
}

// The first-level slot of a bucket must point at its table with the
// pmap's domain before the next access.
void
pmap_fix_l1(struct pmap *pm, struct l2_bucket *l2b)
{
	pd_entry_t *pde = &pm->pm_l1->l1_kva[l2b->l2b_l1idx];
	// Another pmap sharing the first-level table may have claimed this slot for the same address
	// range. Comparing the whole entry catches a foreign table and a foreign domain alike.
	pd_entry_t want = L1_C_PROTO_FOR(l2b->l2b_phys, pm->pm_domain);
	if (*pde != want)
		*pde = want;
}

} // namespace

void
pmap_init_l1(struct l1_ttable *l1, pd_entry_t *l1pt)
{
	l1->l1_kva = l1pt;
	l1->l1_domain_use_count = 0;
	l1->l1_domain_first = 0;
	for (u_int d = 0; d < PMAP_DOMAINS; d++)
		l1->l1_domain_free[d] = (uint8_t)(d + 1);
	// Later tables start as a copy of the kernel's, so the kernel stays mapped when the CPU
	// switches to them. Before initialization the contents passed in are kept.
	if (pmap_initialized)
		memcpy(l1pt, pmap_kernel()->pm_l1->l1_kva, L1_TABLE_SIZE);
	if (!pmap_extract(pmap_kernel(), (vaddr_t)l1pt, &l1->l1_physaddr))
		panic("pmap_init_l1: can't get PA of L1 at %p", l1pt);
	SLIST_INSERT_HEAD(&l1_list, l1, l1_link);
	TAILQ_INSERT_TAIL(&l1_lru_list, l1, l1_lru);
}

// Moves the table of a pmap in use to the tail, so that pmap_alloc_l1 prefers tables that have
// been idle for longer.
void
pmap_use_l1(struct pmap *pm)
{
	if (cpu_intr_p() || pmap_is_kernel(pm))
		return;
	struct l1_ttable *l1 = pm->pm_l1;
	if (l1->l1_domain_use_count == PMAP_DOMAINS)
		return;
	mutex_spin_enter(&l1_lru_lock);
	// The first look was made without the lock. The count is checked again because a table that
	// has filled up since then is no longer linked and must not be removed.
	if (l1->l1_domain_use_count != PMAP_DOMAINS) {
		TAILQ_REMOVE(&l1_lru_list, l1, l1_lru);
		TAILQ_INSERT_TAIL(&l1_lru_list, l1, l1_lru);
	}
	mutex_spin_exit(&l1_lru_lock);
}

void
pmap_postinit(void)
{
	pool_cache_setlowat(pmap_l2ptp_cache, 16);
	pool_cache_setlowat(pmap_l2dtable_cache, 40);
	const int nproc = maxproc;
	// Rounds maxproc up to whole tables and takes one off: with maxproc at 4 * PMAP_DOMAINS + 1,
	// five tables are needed and four are made here.
	const int ntables = (nproc + PMAP_DOMAINS - 1) / PMAP_DOMAINS - 1;
	for (int i = 0; i < ntables; i++) {
		vaddr_t va;
		paddr_t pa;
		pmap_l1_table_alloc(&va, &pa);
		struct l1_ttable *l1 = (struct l1_ttable *)kmem_zalloc(sizeof *l1, KM_SLEEP);
		pmap_init_l1(l1, (pd_entry_t *)va);
	}
}

// May sleep for memory. The caller gets the first reference and gives it up through pmap_destroy.
struct pmap *
pmap_create(void)
{
	struct pmap *pm = (struct pmap *)pool_cache_get(pmap_cache, PR_WAITOK);
	mutex_init(&pm->pm_obj_lock, MUTEX_DEFAULT, IPL_NONE);
	pm->pm_refs = 1;
	pm->pm_stats.wired_count = 0;
	pm->pm_stats.resident_count = 1;
	pm->pm_cstate.cs_all = 0;
	pmap_alloc_l1(pm);
	pm->pm_pl1vec = nullptr;
	// The vectors have to be mapped before the pmap ever runs, as handling a fault on them would
	// itself need them.
	if (vector_page < KERNEL_BASE) {
		pmap_enter(pm, vector_page, systempage.pv_pa, VM_PROT_READ,
		    (u_int)VM_PROT_READ | PMAP_WIRED);
		pmap_update(pm);
		pm->pm_pl1vec = &pm->pm_l1->l1_kva[L1_IDX(vector_page)];
		struct l2_bucket *l2b = pmap_get_l2_bucket(pm, vector_page);
		KASSERT(l2b != nullptr);
		// Kept for pmap_activate to write: pmaps sharing the table share this slot, so it may hold
		// another one's vectors by then.
		pm->pm_l1vec = L1_C_PROTO_FOR(l2b->l2b_phys, pm->pm_domain);
	}
	LIST_INSERT_HEAD(&pmap_pmaps, pm, pm_list);
	return pm;
}

void
pmap_reference(struct pmap *pm)
{
	if (pm == nullptr)
		return;
	pmap_use_l1(pm);
	mutex_enter(&pm->pm_obj_lock);
	pm->pm_refs++;
	mutex_exit(&pm->pm_obj_lock);
}

void
pmap_destroy(struct pmap *pm)
{
	if (pm == nullptr)
		return;
	if (pm->pm_remove_all) {
		// A flush still pending from pmap_remove is done now, while the pmap is certain to exist.
		pmap_tlb_flushID(pm);
		pm->pm_remove_all = false;
	}
	mutex_enter(&pm->pm_obj_lock);
	u_int refs = --pm->pm_refs;
	mutex_exit(&pm->pm_obj_lock);
	// The pmap lives on. If it is current, the CPU may have loaded it again since any flush, so
	// its state goes back to fully live.
	if (refs > 0) {
		if (pmap_is_current(pm)) {
			if (!pmap_is_kernel(pm))
				pmap_use_l1(pm);
			pm->pm_cstate.cs_all = PMAP_CACHE_STATE_ALL;
		}
		return;
	}
	// Has to come before pmap_free_l1, because removing the mapping still uses the pmap's
	// first-level table and domain.
	if (vector_page < KERNEL_BASE) {
		pmap_remove(pm, vector_page, vector_page + PAGE_SIZE);
		pmap_update(pm);
	}
	LIST_REMOVE(pm, pm_list);
	pmap_free_l1(pm);
	// Otherwise the next pmap_activate would write the cache state of a freed pmap.
	if (pmap_recent_user == pm)
		pmap_recent_user = nullptr;
	mutex_destroy(&pm->pm_obj_lock);
	pool_cache_put(pmap_cache, pm);
}

// Loads the address space of the running LWP; a call for another LWP, or for a pmap already
// active, does nothing.
void
pmap_activate(struct lwp *l)
{
	if (l != curlwp)
		return;
	struct pmap *npm = pmap_lwp_pmap(l);
	if (npm->pm_activated)
		return;
	const uint32_t ndacr = domain_access(npm->pm_domain);
	struct pmap *opm = pmap_previous_active_lwp != nullptr ?
	    pmap_lwp_pmap(pmap_previous_active_lwp) : nullptr;

	// The same table and the same domain mean the same live pmap, so the hardware already holds
	// the right values.
	if (!(opm != nullptr && opm->pm_l1 == npm->pm_l1 &&
		domain_access(opm->pm_domain) == ndacr)) {
		block_userspace_access = 1;
		// Cached lines are found by virtual address, so the next address space could hit those of
		// the last. They are written back while the old translations are still loaded.
		if (pmap_recent_user != nullptr) {
			pmap_recent_user->pm_cstate.cs_cache = 0;
			// The cache has been emptied and the kernel's pmap runs next, so no user pmap is on
			// record as the cache's last user.
			if (pmap_is_kernel(npm))
				pmap_recent_user = nullptr;
			cpu_idcache_wbinv_all();
		}
		// No interrupt may arrive while the domain register and the table base belong to different
		// address spaces.
		uint32_t opsr = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
		// The incoming table's vector slot must be right before the switch, since the first
		// exception afterwards is taken through it.
		if (npm->pm_pl1vec != nullptr) {
			*npm->pm_pl1vec = npm->pm_l1vec;
			cpu_tlb_flushID_SE(vector_page);
		}
		cpu_domains(ndacr);
		if (pmap_is_kernel(npm) || npm == pmap_recent_user) {
			// The TLB can hold nothing stale of these two: load the
			// table base alone (the CPU's setttb would flush).
			hw_cp15_write(2, 0, 0, 0, (uint32_t)npm->pm_l1->l1_physaddr);
		} else {
			cpu_context_switch((uint32_t)npm->pm_l1->l1_physaddr);
			if (pmap_recent_user != nullptr)
				pmap_recent_user->pm_cstate.cs_tlb = 0;
		}
		hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, opsr & (HW_PSR_I | HW_PSR_F));
		block_userspace_access = 0;
	}
	npm->pm_cstate.cs_all = PMAP_CACHE_STATE_ALL;
	if (!pmap_is_kernel(npm))
		pmap_recent_user = npm;
	// This order matters when the LWPs share a pmap: opm and npm are then the same, and the flag
	// has to end up true.
	if (opm != nullptr)
		opm->pm_activated = false;
	npm->pm_activated = true;
}

// An exiting process's address space may be torn down before the next switch. Forgetting it makes
// pmap_activate do the full switch instead of comparing with it.
void
pmap_deactivate(struct lwp *l)
{
	if (l->l_proc != nullptr && (l->l_proc->p_flag & P_WEXIT))
		pmap_previous_active_lwp = nullptr;
	pmap_lwp_pmap(l)->pm_activated = false;
}

// Takes the mapping of a managed page out of its list before the entry
// is reused or cleared; cleans it when it was cached and valid.
static struct pv_entry *
pmap_take_old_pv(struct vm_page_md *omd, struct pmap *pm, vaddr_t va, pt_entry_t opte)
{
	struct pv_entry *pv = pmap_remove_pv(omd, pm, va);
	// Runs after the unlinking, so that the mappings left can be made cached again if this one was
	// the cause of the alias.
	pmap_vac_me_harder(omd, pm, 0);
	if (pv != nullptr && (pv->pv_flags & PVF_NC) == 0 && l2pte_valid(opte)) {
		if (pv_executed(pv->pv_flags))
			pmap_idcache_wbinv_range(pm, va, PAGE_SIZE);
		else if (pv_referenced(pv->pv_flags))
			pmap_dcache_wb_range(pm, va, PAGE_SIZE, true,
			    (pv->pv_flags & PVF_WRITE) == 0);
	}
	return pv;
}

// Maps one page, replacing whatever va held. prot is what the mapping may do, while the protection
// bits in flags name the access under way. Returns 0, or ENOMEM when memory runs short and
// PMAP_CANFAIL is set; without that flag it panics.
int
pmap_enter(struct pmap *pm, vaddr_t va, paddr_t pa, vm_prot_t prot, u_int flags)
{
	KASSERT(((va | pa) & PAGE_MASK) == 0);
	KASSERT(!(flags & PMAP_WIRED) || (flags & VM_PROT_ALL) != 0);
	const bool kpm = pmap_is_kernel(pm);
	struct vm_page_md *md = pmap_initialized ? pmap_pa_md(pa) : nullptr;
	u_int nflags = 0;
	if (prot & VM_PROT_WRITE)
		nflags |= PVF_WRITE;
	if (prot & VM_PROT_EXECUTE)
		nflags |= PVF_EXEC;
	if (flags & PMAP_WIRED)
		nflags |= PVF_WIRED;

	struct l2_bucket *l2b;
	if (kpm) {
		l2b = pmap_get_l2_bucket(pm, va);
	} else {
		mutex_enter(&pm->pm_obj_lock);
		l2b = pmap_alloc_l2_bucket(pm, va);
	}
	if (l2b == nullptr) {
		if (flags & PMAP_CANFAIL) {
			if (!kpm)
				mutex_exit(&pm->pm_obj_lock);
			return ENOMEM;
		}
		panic("pmap_enter: failed to allocate L2 bucket");
	}
	pt_entry_t *ptep = pmap_l2_entry(l2b, va);
	const pt_entry_t opte = *ptep;
	struct vm_page_md *omd = nullptr;
	if (opte != 0)
		omd = l2pte_pa(opte) == pa ? md : (pmap_initialized ? pmap_pa_md(l2pte_pa(opte)) : nullptr);
	u_int oflags = 0;
	pt_entry_t npte = (pt_entry_t)pa;

	if (md != nullptr) {
		// Without a reference already recorded or happening now, the entry gets no type bits and
		// stays invalid, so the first access faults and is recorded.
		if ((flags & VM_PROT_ALL) || (md->pvh_attrs & PVF_REF)) {
			npte |= L2_S_PROTO();
			nflags |= PVF_REF;
			// Mapping a clean page read-write for a read gives a valid, read-only entry with
			// PVF_WRITE in the list. The first write faults, and pmap_fault_fixup then sets
			// PVF_MOD and grants it.
			if ((prot & VM_PROT_WRITE) &&
			    ((flags & VM_PROT_WRITE) || (md->pvh_attrs & PVF_MOD))) {
				npte |= L2_S_PROT(false, true);
				nflags |= PVF_MOD;
			}
		}
		npte |= pte_l2_s_cache_mode;
		struct pv_entry *pv = nullptr;
		// The same page again; a kernel-only entry of it has no list
		// entry and is taken as a new mapping.
		if (md == omd && pmap_find_pv(md, pm, va) != nullptr) {
			oflags = pmap_modify_pv(md, pm, va,
			    PVF_WRITE | PVF_EXEC | PVF_WIRED | PVF_MOD | PVF_REF, nflags);
			// Dirty lines are written back while the entry still permits writes.
			if (pm->pm_cstate.cs_cache_d && (oflags & PVF_NC) == 0 &&
			    l2pte_writable_p(opte) && (prot & VM_PROT_WRITE) == 0)
				cpu_dcache_wb_range(va, PAGE_SIZE);
		} else {
			if (omd != nullptr && omd != md) {
				pv = pmap_take_old_pv(omd, pm, va, opte);
				if (pv != nullptr)
					oflags = pv->pv_flags;
			}
			// A list entry freed by the page being replaced is used again, so changing the page at
			// va usually allocates nothing.
			if (pv == nullptr)
				pv = (struct pv_entry *)pool_cache_get(pmap_pv_cache, PR_NOWAIT);
			if (pv == nullptr) {
				if (flags & PMAP_CANFAIL) {
					if (!kpm) {
						// A count of 0 frees nothing already in use; it only gives back a table
						// made for this call that is still empty.
						pmap_free_l2_bucket(pm, l2b, 0);
						mutex_exit(&pm->pm_obj_lock);
					}
					return ENOMEM;
				}
				panic("pmap_enter: no pv entries");
			}
			pmap_enter_pv(md, pv, pm, va, nflags);
		}
	} else {
		// Unmanaged memory has no page list to track references in, so its entry is valid and
		// writable from the start.
		npte |= L2_S_PROTO() | ((prot & VM_PROT_WRITE) ? L2_S_PROT(false, true) : 0);
		if ((!kpm && va == vector_page) || (flags & ARM32_MMAP_CACHEABLE))
			npte |= pte_l2_s_cache_mode;
		else if (flags & ARM32_MMAP_WRITECOMBINE)
			npte |= pte_l2_s_wc_mode;
		if (omd != nullptr) {
			struct pv_entry *pv = pmap_take_old_pv(omd, pm, va, opte);
			if (pv != nullptr) {
				oflags = pv->pv_flags;
				pool_cache_put(pmap_pv_cache, pv);
			}
		}
	}

	// User mode may not reach the vector page, even though it is mapped in the user's pmap.
	if (!kpm && va != vector_page)
		npte |= pte_l2_s_prot_u;
	// Replacing an entry, even an invalid but non-zero one, leaves both counts as they were.
	if (opte == 0) {
		l2b->l2b_occupancy++;
		pm->pm_stats.resident_count++;
	}
	if (npte != opte) {
		*ptep = npte;
		// Fixing the slot now saves a fault on the first access. The vector page's slot is left to
		// pmap_activate.
		if (pmap_is_cached(pm) && l2pte_valid(npte) && va != vector_page)
			pmap_fix_l1(pm, l2b);
		if (pv_executed(oflags))
			pmap_tlb_flushID_SE(pm, va);
		else if (pv_referenced(oflags))
			pmap_tlb_flushD_SE(pm, va);
		// The new entry was written as cached; this takes the cache bits off again if it aliases
		// another mapping.
		if (md != nullptr)
			pmap_vac_me_harder(md, pm, va);
	}
	if (!kpm)
		mutex_exit(&pm->pm_obj_lock);
	return 0;
}

// count is the number of entries the caller has already zeroed. The table goes back to its pool
// once none is left in use, so an entry cleared too late would be written into freed memory.
// Kernel tables are never freed.
void
pmap_free_l2_bucket(struct pmap *pm, struct l2_bucket *l2b, u_int count)
{
	KASSERT(count <= l2b->l2b_occupancy);
	l2b->l2b_occupancy = (uint16_t)(l2b->l2b_occupancy - count);
	if (l2b->l2b_occupancy != 0 || pmap_is_kernel(pm))
		return;
	pt_entry_t *ptep = l2b->l2b_kva;
	l2b->l2b_kva = nullptr;
	pd_entry_t *pde = &pm->pm_l1->l1_kva[l2b->l2b_l1idx];
	// Another pmap may have taken the slot over since, and its entry must survive.
	if (l1pte_page_p(*pde) && L1_DOM_OF(*pde) == pm->pm_domain)
		*pde = 0;
	pool_cache_put(pmap_l2ptp_cache, ptep);
	// One directory covers sixteen first-level slots: slot 35 belongs to pm_l2[35 >> 4], which is
	// pm_l2[2].
	u_int idx = l2b->l2b_l1idx >> 4;
	struct l2_dtable *l2 = pm->pm_l2[idx];
	if (--l2->l2_occupancy == 0) {
		pm->pm_l2[idx] = nullptr;
		pool_cache_put(pmap_l2dtable_cache, l2);
	}
}

// Removes the mappings from sva up to but not including eva. Up to three valid pages are cleaned
// one by one; beyond that the whole cache is flushed and the rest of the TLB work waits for
// pmap_update.
void
pmap_remove(struct pmap *pm, vaddr_t sva, vaddr_t eva)
{
	struct {
		pt_entry_t *ptep;
		vaddr_t va;
		u_int flags;
	} cleanlist[PMAP_REMOVE_CLEAN_LIST_SIZE];
	const bool kpm = pmap_is_kernel(pm);
	if (!kpm)
		mutex_enter(&pm->pm_obj_lock);
	u_int total = 0;
	bool cleanlist_on;
	// The cache needs no care here: either pmap_remove_all has emptied it, or another user pmap
	// has run since and pmap_activate wrote it out. With nothing in the TLB either, flushes per
	// page are dropped as well.
	if (pm->pm_remove_all || !pmap_is_cached(pm)) {
		cleanlist_on = false;
		if (pm->pm_cstate.cs_tlb == 0)
			pm->pm_remove_all = true;
	} else {
		cleanlist_on = true;
	}

	while (sva < eva) {
		// Works through one first-level slot at a time: from 0x00123000 the next stop is
		// 0x00200000, or eva if that is lower.
		vaddr_t next = (sva + L1_S_SIZE) & ~(vaddr_t)L1_S_OFFSET;
		if (next > eva)
			next = eva;
		struct l2_bucket *l2b = pmap_get_l2_bucket(pm, sva);
		if (l2b == nullptr) {
			sva = next;
			continue;
		}
		u_int ncleaned = 0, mappings = 0;
		for (; sva < next; sva += PAGE_SIZE) {
			pt_entry_t *ptep = pmap_l2_entry(l2b, sva);
			pt_entry_t pte = *ptep;
			if (pte == 0)
				continue;
			u_int flags = 0;
			struct vm_page_md *md = pmap_initialized ? pmap_pa_md(l2pte_pa(pte)) : nullptr;
			if (md != nullptr) {
				struct pv_entry *pv = pmap_remove_pv(md, pm, sva);
				pmap_vac_me_harder(md, pm, 0);
				if (pv != nullptr) {
					// With a full flush pending, flags stays 0 and no flush is made for the single
					// page.
					if (!pm->pm_remove_all)
						flags = pv->pv_flags;
					pool_cache_put(pmap_pv_cache, pv);
				}
			}
			// Invalid but non-zero entries count too, since pmap_enter counted them.
			mappings++;
			if (!l2pte_valid(pte)) {
				*ptep = 0;
				continue;
			}
			if (cleanlist_on) {
				if (ncleaned < PMAP_REMOVE_CLEAN_LIST_SIZE) {
					cleanlist[ncleaned].ptep = ptep;
					cleanlist[ncleaned].va = sva;
					cleanlist[ncleaned].flags = flags;
					ncleaned++;
					continue;
				}
				// Too many to clean one by one: flush everything once.
				pmap_idcache_wbinv_all(pm);
				// The cache was written back just above, and only now are the saved entries
				// cleared, because a write-back needs their translations.
				pmap_tlb_flushID(pm);
				for (u_int i = 0; i < ncleaned; i++)
					*cleanlist[i].ptep = 0;
				*ptep = 0;
				ncleaned = PMAP_REMOVE_CLEAN_LIST_SIZE + 1;
				cleanlist_on = false;
				pm->pm_remove_all = true;
				continue;
			}
			*ptep = 0;
			if (!pm->pm_remove_all) {
				if (pv_executed(flags))
					pmap_tlb_flushID_SE(pm, sva);
				else if (pv_referenced(flags))
					pmap_tlb_flushD_SE(pm, sva);
			}
		}
		if (cleanlist_on && ncleaned <= PMAP_REMOVE_CLEAN_LIST_SIZE) {
			for (u_int i = 0; i < ncleaned; i++) {
				vaddr_t cva = cleanlist[i].va;
				if (pm->pm_cstate.cs_all != 0) {
					if (pv_executed(cleanlist[i].flags)) {
						pmap_idcache_wbinv_range(pm, cva, PAGE_SIZE);
						pmap_tlb_flushID_SE(pm, cva);
					} else {
						// Adjacent data pages are written back in one
						// range, before any of their translations goes.
						if (i == 0 || pv_executed(cleanlist[i - 1].flags) ||
						    cleanlist[i - 1].va + PAGE_SIZE != cva) {
							u_int j = i + 1;
							while (j < ncleaned && !pv_executed(cleanlist[j].flags) &&
							    cleanlist[j].va == cleanlist[j - 1].va + PAGE_SIZE)
								j++;
							// With data pages at 0x8000, 0x9000 and 0xb000 saved, this writes back
							// two pages from 0x8000 at i = 0, nothing at i = 1 and one page from
							// 0xb000 at i = 2.
							pmap_dcache_wb_range(pm, cva, ptoa(j - i), true, false);
						}
						pmap_tlb_flushD_SE(pm, cva);
					}
				}
				*cleanlist[i].ptep = 0;
			}
			total += ncleaned;
			// The limit holds across slots: two pages in one and two in the next make 4, so
			// everything is flushed and later slots are no longer cleaned page by page.
			if (total > PMAP_REMOVE_CLEAN_LIST_SIZE) {
				pmap_idcache_wbinv_all(pm);
				pm->pm_remove_all = true;
				cleanlist_on = false;
			}
		}
		pmap_free_l2_bucket(pm, l2b, mappings);
		pm->pm_stats.resident_count -= mappings;
	}
	if (!kpm)
		mutex_exit(&pm->pm_obj_lock);
}

// Removes no mapping itself. It announces that the address space is being emptied, so the
// pmap_remove calls that follow can skip cache and TLB work per page.
void
pmap_remove_all(struct pmap *pm)
{
	pmap_idcache_wbinv_all(pm);
	pm->pm_remove_all = true;
}

// Completes what pmap_remove put off; until then the TLB may still translate removed pages.
void
pmap_update(struct pmap *pm)
{
	if (pm->pm_remove_all) {
		pmap_tlb_flushID(pm);
		pm->pm_remove_all = false;
	}
	if (pmap_is_current(pm)) {
		if (!pmap_is_kernel(pm))
			pmap_use_l1(pm);
		// Earlier flushes may have cleared the state, but a running pmap can be loaded again at
		// once, so it has to count as live.
		pm->pm_cstate.cs_all = PMAP_CACHE_STATE_ALL;
	}
	cpu_cpwait();
}

// Only takes rights away. Without read the range is removed; a request that includes write returns
// at once, leaving the upgrade to a later pmap_enter.
void
pmap_protect(struct pmap *pm, vaddr_t sva, vaddr_t eva, vm_prot_t prot)
{
	if ((prot & VM_PROT_READ) == 0) {
		pmap_remove(pm, sva, eva);
		return;
	}
	if (prot & VM_PROT_WRITE)
		return;
	const bool kpm = pmap_is_kernel(pm);
	if (!kpm)
		mutex_enter(&pm->pm_obj_lock);
	// Three pages are flushed one at a time; from four on, the flags are gathered and one full
	// flush follows the loop.
	const bool flush_each = eva - sva < PMAP_PROTECT_PERPAGE_LIMIT;
	u_int flushed = 0;
	while (sva < eva) {
		vaddr_t next = (sva + L1_S_SIZE) & ~(vaddr_t)L1_S_OFFSET;
		if (next > eva)
			next = eva;
		struct l2_bucket *l2b = pmap_get_l2_bucket(pm, sva);
		if (l2b == nullptr) {
			sva = next;
			continue;
		}
		for (; sva < next; sva += PAGE_SIZE) {
			pt_entry_t *ptep = pmap_l2_entry(l2b, sva);
			pt_entry_t pte = *ptep;
			// An entry left invalid to catch its next reference still
			// grants write once that fault revalidates it: take write
			// away from it too.
			if (pte == 0 || !l2pte_writable_p(pte))
				continue;
			// Lines already dirty are written back before the entry loses its write permission.
			if (l2pte_valid(pte) && pm->pm_cstate.cs_cache_d)
				cpu_dcache_wb_range(sva, PAGE_SIZE);
			*ptep = pte & ~pte_l2_s_prot_w;
			// An unmanaged page has no flags to consult, so it is treated as both run and
			// referenced and gets the wider flush.
			u_int f = PVF_EXEC | PVF_REF;
			struct vm_page_md *md = pmap_initialized ? pmap_pa_md(l2pte_pa(pte)) : nullptr;
			if (md != nullptr) {
				u_int clr = PVF_WRITE | ((prot & VM_PROT_EXECUTE) ? 0u : (u_int)PVF_EXEC);
				// The old flags come back, so a page that has just lost PVF_EXEC still gets its
				// instruction-side flush.
				f = pmap_modify_pv(md, pm, sva, clr, 0);
				pmap_vac_me_harder(md, pm, sva);
			}
			if (flush_each) {
				if (pv_executed(f))
					pmap_tlb_flushID_SE(pm, sva);
				else if (pv_referenced(f))
					pmap_tlb_flushD_SE(pm, sva);
			} else {
				flushed |= f;
			}
		}
	}
	if (pv_executed(flushed))
		pmap_tlb_flushID(pm);
	else if (pv_referenced(flushed))
		pmap_tlb_flushD(pm);
	if (!kpm)
		mutex_exit(&pm->pm_obj_lock);
}

// The mapping and its hardware entry stay as they are; only PVF_WIRED and the wired count change.
// va must lie in a range that has a second-level table.
void
pmap_unwire(struct pmap *pm, vaddr_t va)
{
	const bool kpm = pmap_is_kernel(pm);
	if (!kpm)
		mutex_enter(&pm->pm_obj_lock);
	struct l2_bucket *l2b = pmap_get_l2_bucket(pm, va);
	KASSERT(l2b != nullptr);
	pt_entry_t pte = *pmap_l2_entry(l2b, va);
	struct vm_page_md *md = pte != 0 && pmap_initialized ? pmap_pa_md(l2pte_pa(pte)) : nullptr;
	if (md != nullptr)
		pmap_modify_pv(md, pm, va, PVF_WIRED, 0);
	if (!kpm)
		mutex_exit(&pm->pm_obj_lock);
}

// Returns 1 if the access can simply be retried and 0 if the fault is a real one for the caller to
// handle.
int
pmap_fault_fixup(struct pmap *pm, vaddr_t va, vm_prot_t ftype, int user)
{
	const bool kpm = pmap_is_kernel(pm);
	if (!kpm)
		mutex_enter(&pm->pm_obj_lock);
	int rv = 0;
	va = trunc_page(va);
	struct l2_bucket *l2b = pmap_get_l2_bucket(pm, va);
	pt_entry_t *ptep = l2b != nullptr ? pmap_l2_entry(l2b, va) : nullptr;
	pt_entry_t pte = ptep != nullptr ? *ptep : 0;
	if (pte == 0)
		goto out;
	if (user && !l2pte_user_p(pte))
		goto out;
	// The write was withheld by pmap_enter or pmap_clearbit to detect modification. It is granted
	// only if the list entry still carries PVF_WRITE; otherwise the mapping really is read-only.
	if ((ftype & VM_PROT_WRITE) && !l2pte_writable_p(pte)) {
		struct vm_page_md *md = pmap_pa_md(l2pte_pa(pte));
		struct pv_entry *pv = md != nullptr ? pmap_find_pv(md, pm, va) : nullptr;
		if (pv == nullptr || (pv->pv_flags & PVF_WRITE) == 0)
			goto out;
		md->pvh_attrs |= PVF_REF | PVF_MOD;
		pmap_page_written(md);
		pv->pv_flags |= PVF_REF | PVF_MOD;
		*ptep = (pte & ~L2_TYPE_MASK) | L2_S_PROTO() | pte_l2_s_prot_w;
	} else if (!l2pte_valid(pte)) {
		struct vm_page_md *md = pmap_pa_md(l2pte_pa(pte));
		struct pv_entry *pv = md != nullptr ? pmap_find_pv(md, pm, va) : nullptr;
		if (pv == nullptr)
			goto out;
		// Just the reference is settled here, and the write bit is dropped along with it. A write
		// to such an entry therefore faults twice, the second time through the branch above, which
		// records the modification.
		md->pvh_attrs |= PVF_REF;
		pv->pv_flags |= PVF_REF;
		*ptep = (pte & ~(L2_TYPE_MASK | pte_l2_s_prot_w)) | L2_S_PROTO();
	}
	// An entry that already allowed the access also gets here: its first-level slot may belong to
	// another pmap, or the TLB may hold an old translation.
	pmap_fix_l1(pm, l2b);
	cpu_tlb_flushID_SE(va);
	cpu_cpwait();
	rv = 1;
out:
	if (!kpm)
		mutex_exit(&pm->pm_obj_lock);
	return rv;
}

// Pages without a valid entry are skipped, since cache operations by address on them would fault.
void
pmap_icache_sync_range(struct pmap *pm, vaddr_t sva, vaddr_t eva)
{
	const bool kpm = pmap_is_kernel(pm);
	if (!kpm)
		mutex_enter(&pm->pm_obj_lock);
	while (sva < eva) {
		// Splits the range at page boundaries: with 4 KB pages, 0x8ff0 to 0x9010 becomes 0x10
		// bytes on each of two pages.
		vaddr_t next = trunc_page(sva) + PAGE_SIZE;
		if (next > eva)
			next = eva;
		struct l2_bucket *l2b = pmap_get_l2_bucket(pm, sva);
		if (l2b != nullptr && l2pte_valid(*pmap_l2_entry(l2b, sva)))
			cpu_icache_sync_range(sva, next - sva);
		sva = next;
	}
	if (!kpm)
		mutex_exit(&pm->pm_obj_lock);
}

// Acts only for the process running now, whose addresses are the ones the CPU can translate.
void
pmap_procwr(struct proc *p, vaddr_t va, size_t len)
{
	if (curlwp == nullptr || p != curlwp->l_proc)
		return;
	pmap_icache_sync_range(pmap_lwp_pmap(curlwp), va, va + len);
}

// Keeps bits 24 to 31 of the cookie in place and clears the rest: 0x81234567 gives 0x81000000.
u_int
arm32_mmap_flags(paddr_t cookie)
{
	return (u_int)(cookie >> 24) << 24 & 0xff000000u;
}
