// The page fault handler: finds the entry, checks the access, finds or
// makes the page (anon layer first, then the object), and enters it and
// the already resident neighbours of its read-around window.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_swap.h"
#include "uvm/uvm_loan.h"

#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "sys/rnd.h"
#include "kern/init_main.h"
#include "sys/sched.h"

// Faults feed the entropy pool where the kernel has one, once init runs.

const struct uvm_advice uvmadvice[3] = {
	{UVM_ADV_NORMAL, 3, 4},
	{UVM_ADV_RANDOM, 0, 0},
	{UVM_ADV_SEQUENTIAL, 8, 7},
};

struct uvm_fault_stats uvm_fault_stats;
#define FSTAT(x) (uvm_fault_stats.x++)

// State of one fault across its restarts. The narrow and wiring flags and the spare anon carry
// over, while uvm_fault_check works out enter_prot, cow_now and the window again on each pass.
// enter_prot begins as the entry's protection and only loses bits after that; it limits the
// mapping, whereas access_type says what the fault needs.
struct uvm_faultctx {
	vm_prot_t access_type;
	vm_prot_t enter_prot;
	vaddr_t startva;
	int npages;
	int centeridx;
	struct vm_anon *anon_spare;
	bool wire_mapping;
	bool narrow;
	bool wire_paging;
	bool cow_now;
	bool promote;
};

// ---- Map position ----

void
uvmfault_unlockmaps(struct uvm_faultinfo *ufi, bool write_locked)
{
	if (ufi == nullptr)
		return;
	if (write_locked)
		vm_map_unlock(ufi->map);
	else
		vm_map_unlock_read(ufi->map);
}

// Releases object, amap, then map, the reverse of the order in which the fault path takes them. A
// null object or amap is skipped.
void
uvmfault_unlockall(struct uvm_faultinfo *ufi, struct vm_amap *amap,
    struct uvm_object *uobj)
{
	if (uobj != nullptr)
		mutex_exit(uobj->vmobjlock);
	if (amap != nullptr)
		amap_unlock(amap);
	uvmfault_unlockmaps(ufi, false);
}

// Follows submaps down to the entry holding orig_rvaddr and returns with only that final map
// locked. When it returns false, no map is locked.
bool
uvmfault_lookup(struct uvm_faultinfo *ufi, bool write_lock)
{
	ufi->map = ufi->orig_map;
	ufi->size = ufi->orig_size;
	for (;;) {
		if (ufi->map->flags & VM_MAP_INTRSAFE)
			return false;
		if (write_lock)
			vm_map_lock(ufi->map);
		else
			vm_map_lock_read(ufi->map);
		if (!uvm_map_lookup_entry(ufi->map, ufi->orig_rvaddr, &ufi->entry)) {
			uvmfault_unlockmaps(ufi, write_lock);
			return false;
		}
		// The size is cut at the entry's end: 0x3000 bytes asked at 0x5000 in an entry ending at
		// 0x7000 become 0x2000.
		if (ufi->entry->end - ufi->orig_rvaddr < ufi->size)
			ufi->size = ufi->entry->end - ufi->orig_rvaddr;
		if (UVM_ET_ISSUBMAP(ufi->entry)) {
			struct vm_map *tmpmap = ufi->entry->object.sub_map;
			uvmfault_unlockmaps(ufi, write_lock);
			ufi->map = tmpmap;
			continue;
		}
		ufi->mapv = ufi->map->timestamp;
		return true;
	}
}

// Succeeds only if the timestamp still equals the one saved by uvmfault_lookup. Otherwise
// ufi->entry may be stale and the caller has to restart. A null ufi counts as success.
bool
uvmfault_relock(struct uvm_faultinfo *ufi)
{
	if (ufi == nullptr)
		return true;
	FSTAT(fault_relocks);
	vm_map_lock_read(ufi->map);
	if (ufi->mapv != ufi->map->timestamp) {
		vm_map_unlock_read(ufi->map);
		return false;
	}
	FSTAT(fault_relocks_ok);
	return true;
}

// ---- Anon fetch ----

int
uvmfault_anonget(struct uvm_faultinfo *ufi, struct vm_amap *amap,
    struct vm_anon *anon)
{
	// Makes the anon's page resident and idle. On 0 the map and amap are still locked and the anon
	// still fills its slot; after any other result the caller must unlock nothing and not use the
	// entry.
	FSTAT(fault_anget);
	for (;;) {
		struct vm_page *pg = anon->an_page;
		bool we_own = false;
		int error = 0;
		if (pg != nullptr) {
			if ((pg->flags & PG_BUSY) == 0)
				return 0;
			// PG_WANTED is set under the anon's lock, so the page's owner cannot miss it before
			// mtsleep lets that lock go.
			pg->flags |= PG_WANTED;
			FSTAT(fault_pgwait);
			uvmfault_unlockmaps(ufi, false);
			mtsleep(pg, PNORELOCK, "anonget2", 0, anon->an_lock);
		} else if (anon->an_swslot == 0) {
			// Neither resident nor in swap: the data was lost.
			uvmfault_unlockall(ufi, amap, nullptr);
			return EIO;
		} else {
			pg = uvm_pagealloc(nullptr, 0, anon, 0);
			if (pg == nullptr) {
				FSTAT(fault_noram);
				uvmfault_unlockall(ufi, amap, nullptr);
				if (!uvm_reclaimable())
					return ENOMEM;
				uvm_wait("flt_noram1");
			} else {
				// The page is busy: nobody else reads it meanwhile.
				we_own = true;
				uvmfault_unlockmaps(ufi, false);
				mutex_exit(anon->an_lock);
				error = uvm_swap_get(pg, anon->an_swslot, PGO_SYNCIO);
			}
		}
		const bool locked = uvmfault_relock(ufi);
		// The thread that started the read must finish the page even if the map has changed, so it
		// takes the anon's lock regardless; a mere waiter leaves with ERESTART.
		if (locked || we_own)
			mutex_enter(anon->an_lock);
		if (we_own) {
			if (pg->flags & PG_WANTED)
				wakeup(pg);
			if (error != 0) {
				// The slot could not be read: never use it again.
				if (anon->an_swslot > 0)
					uvm_swap_markbad(anon->an_swslot, 1);
				anon->an_swslot = SWSLOT_BAD;
				if ((pg->flags & PG_RELEASED) != 0 && anon->an_ref == 0) {
					if (locked)
						uvmfault_unlockmaps(ufi, false);
					uvm_anon_release(anon);
					return error;
				}
				mutex_enter(&uvm_pageqlock);
				uvm_pagefree(pg);
				mutex_exit(&uvm_pageqlock);
				if (locked)
					uvmfault_unlockall(ufi, nullptr, nullptr);
				mutex_exit(anon->an_lock);
				return error;
			}
			if ((pg->flags & PG_RELEASED) != 0) {
				// Freed while we read it.
				pmap_page_protect(pg, VM_PROT_NONE);
				if (locked)
					uvmfault_unlockmaps(ufi, false);
				uvm_anon_release(anon);
				return ERESTART;
			}
			pg->flags &= ~(PG_WANTED | PG_BUSY | PG_FAKE);
			pmap_clear_modify(pg);
			mutex_enter(&uvm_pageqlock);
			uvm_pageactivate(pg);
			mutex_exit(&uvm_pageqlock);
			uvmexp.swapins++;
			if (!locked)
				mutex_exit(anon->an_lock);
		}
		if (!locked)
			return ERESTART;
		// The map is unchanged, but the amap was unlocked meanwhile and its slot may hold another
		// anon or none.
		if (ufi != nullptr && amap_lookup(&ufi->entry->aref,
		    ufi->orig_rvaddr - ufi->entry->start) != anon) {
			uvmfault_unlockall(ufi, amap, nullptr);
			return ERESTART;
		}
		if (we_own)
			return 0;
		FSTAT(fault_anget_retries);
	}
}

// ---- Promotion ----

static int
uvmfault_promote(struct uvm_faultinfo *ufi, struct vm_anon *oanon,
    struct vm_page *uobjpage, struct vm_anon **nanon, struct vm_anon **spare)
{
	// Gives the faulting address a page of its own: a copy of oanon's page, a copy of uobjpage, or
	// zeroes when there is neither. On 0 the locks are kept and the caller still has to clear
	// PG_BUSY on the new page; on an error they are all released.
	struct vm_amap *amap = ufi->entry->aref.ar_amap;
	struct uvm_object *opg_obj = nullptr;
	struct vm_page *opg;

	if (oanon != nullptr)
		opg = oanon->an_page;
	else if (uobjpage != PGO_DONTCARE) {
		opg = uobjpage;
		opg_obj = uobjpage->uobject;
	} else
		opg = nullptr;

	struct vm_anon *anon;
	// An anon that got no page on an earlier pass is used first, so repeated restarts do not each
	// take another one.
	if (*spare != nullptr) {
		anon = *spare;
		*spare = nullptr;
	} else
		anon = uvm_analloc();
	struct vm_page *pg = nullptr;
	if (anon != nullptr) {
		anon->an_lock = amap->am_lock;
		pg = uvm_pagealloc(nullptr, ufi->orig_rvaddr - ufi->entry->start, anon,
		    UVM_FLAG_COLORMATCH | (opg == nullptr ? UVM_PGA_ZERO : 0));
	}
	// Reached when either allocation failed. An anon without a page becomes the spare, and
	// uobjpage must lose its busy mark before the locks go, or other threads would wait on it for
	// good.
	if (pg == nullptr) {
		if (anon != nullptr) {
			anon->an_lock = nullptr;
			*spare = anon;
		}
		if (uobjpage != PGO_DONTCARE && uobjpage != nullptr) {
			if (uobjpage->flags & PG_WANTED)
				wakeup(uobjpage);
			uobjpage->flags &= ~(PG_BUSY | PG_WANTED);
		}
		uvmfault_unlockall(ufi, amap, opg_obj);
		if (!uvm_reclaimable()) {
			FSTAT(fault_noanon);
			return ENOMEM;
		}
		FSTAT(fault_noram);
		uvm_wait("flt_noram5");
		return ERESTART;
	}
	if (opg != nullptr)
		uvm_pagecopy(opg, pg);
	amap_add(&ufi->entry->aref, ufi->orig_rvaddr - ufi->entry->start, anon,
	    oanon != nullptr);
	*nanon = anon;
	return 0;
}

// ---- The check phase ----

static int
uvm_fault_check(struct uvm_faultinfo *ufi, struct uvm_faultctx *flt,
    struct vm_anon ***ranons, bool maxprot)
{
	// On 0 the map is read-locked, the amap, if there is one, is locked, and ranons covers the
	// window. Any other result leaves no lock held.
	if (!uvmfault_lookup(ufi, false))
		return EFAULT;

	vm_prot_t check_prot = maxprot ? ufi->entry->max_protection :
	    ufi->entry->protection;
	if ((check_prot & flt->access_type) != flt->access_type) {
		uvmfault_unlockmaps(ufi, false);
		return EACCES;
	}

	flt->enter_prot = ufi->entry->protection;
	if (VM_MAPENT_ISWIRED(ufi->entry))
		flt->wire_mapping = true;
	if (flt->wire_mapping) {
		// A wired mapping should not fault later, so the fault is widened to all the entry allows,
		// and a writable one gets its private copy now.
		flt->access_type = flt->enter_prot;
		flt->cow_now = (check_prot & VM_PROT_WRITE) != 0;
	} else
		flt->cow_now = (flt->access_type & VM_PROT_WRITE) != 0;
	flt->promote = false;

	// Giving the entry its own amap needs the map's write lock, so the read lock is dropped and
	// the fault restarts afterwards. A read of an object-backed entry can put this off by mapping
	// without write permission.
	if (UVM_ET_ISNEEDSCOPY(ufi->entry)) {
		if (flt->cow_now || ufi->entry->object.uvm_obj == nullptr) {
			KASSERT(!maxprot);
			uvmfault_unlockmaps(ufi, false);
			for (;;) {
				if (!uvmfault_lookup(ufi, true))
					break;
				if (UVM_ET_ISNEEDSCOPY(ufi->entry))
					amap_copy(ufi->map, ufi->entry, AMAP_COPY_NOWAIT,
					    ufi->orig_rvaddr, ufi->orig_rvaddr + 1);
				// If the flag is still set, the no-wait copy did not get its memory: sleep with
				// the map unlocked, then look the entry up again, as it may have changed.
				if (UVM_ET_ISNEEDSCOPY(ufi->entry)) {
					uvmfault_unlockmaps(ufi, true);
					uvm_wait("fltamapcopy");
					continue;
				}
				uvmfault_unlockmaps(ufi, true);
				break;
			}
			FSTAT(fault_amapcopy);
			return ERESTART;
		}
		flt->enter_prot &= ~VM_PROT_WRITE;
	}

	struct vm_amap *amap = ufi->entry->aref.ar_amap;
	struct uvm_object *uobj = ufi->entry->object.uvm_obj;
	if (amap == nullptr && uobj == nullptr) {
		uvmfault_unlockmaps(ufi, false);
		return EFAULT;
	}

	int nback, nforw;
	// Only the first pass of an ordinary fault considers neighbours; wiring faults and restarts
	// handle just the faulting page.
	if (flt->narrow) {
		KASSERT(flt->startva <= ufi->orig_rvaddr);
		flt->startva = ufi->orig_rvaddr;
		flt->npages = 1;
		flt->centeridx = 0;
		nback = 0;
	} else {
		const struct uvm_advice *adv = &uvmadvice[ufi->entry->advice];
		// The window is clipped to the entry. With normal advice, a fault on the second page of a
		// ten-page entry gives nback 1, nforw 4, npages 6 and centeridx 1.
		nback = MIN(adv->nback, (int)atop(ufi->orig_rvaddr - ufi->entry->start));
		nforw = MIN(adv->nforw, (int)atop(ufi->entry->end - ufi->orig_rvaddr) - 1);
		flt->startva = ufi->orig_rvaddr - ptoa(nback);
		flt->npages = nback + nforw + 1;
		flt->centeridx = nback;
		flt->narrow = true;
	}
	voff_t eoff = (voff_t)(flt->startva - ufi->entry->start);

	if (amap != nullptr) {
		amap_lock(amap);
		amap_lookups(&ufi->entry->aref, flt->startva - ufi->entry->start,
		    *ranons, flt->npages);
	} else
		*ranons = nullptr;

	// Sequential access is assumed to be done with the pages behind the fault: they are
	// deactivated and cut from the window. With 8 behind and 7 ahead, 16 pages become 8 and the
	// faulting page moves to index 0.
	if (ufi->entry->advice == UVM_ADV_SEQUENTIAL && nback != 0) {
		if (amap != nullptr) {
			mutex_enter(&uvm_pageqlock);
			for (int lcv = 0; lcv < nback; lcv++) {
				struct vm_anon *anon = (*ranons)[lcv];
				if (anon == nullptr || anon->an_page == nullptr)
					continue;
				struct vm_page *pg = anon->an_page;
				if ((pg->flags & PG_BUSY) == 0 && pg->wire_count == 0)
					uvm_pagedeactivate(pg);
			}
			mutex_exit(&uvm_pageqlock);
		}
		if (uobj != nullptr) {
			voff_t uoff = ufi->entry->offset + eoff;
			mutex_enter(uobj->vmobjlock);
			(void)uobj->pgops->pgo_put(uobj, uoff,
			    uoff + ((voff_t)nback << PAGE_SHIFT), PGO_DEACTIVATE);
		}
		if (*ranons != nullptr)
			*ranons += nback;
		flt->startva += ptoa(nback);
		flt->npages -= nback;
		flt->centeridx = 0;
	}
	uvm_fault_stats.last_startva = flt->startva;
	uvm_fault_stats.last_npages = flt->npages;
	return 0;
}

// ---- Upper layer ----

static int
uvm_fault_upper_enter(struct uvm_faultinfo *ufi, struct uvm_faultctx *flt,
    struct uvm_object *uobj, struct vm_anon *anon, struct vm_page *pg,
    struct vm_anon *oanon)
{
	struct vm_amap *amap = ufi->entry->aref.ar_amap;
	(void)oanon;
	if (pmap_enter(ufi->orig_map->pmap, ufi->orig_rvaddr, pg->phys_addr,
	    flt->enter_prot, flt->access_type | PMAP_CANFAIL |
	    (flt->wire_mapping ? (unsigned)PMAP_WIRED : 0u)) != 0) {
		uvmfault_unlockall(ufi, amap, uobj);
		if (!uvm_reclaimable())
			return ENOMEM;
		uvm_wait("flt_pmfail1");
		return ERESTART;
	}
	mutex_enter(&uvm_pageqlock);
	if (flt->wire_paging) {
		// A wired page is not paged out, so its swap slot is given up below; without a copy in
		// swap the page must not count as clean.
		uvm_pagewire(pg);
		pg->flags &= ~PG_CLEAN;
	} else
		uvm_pageactivate(pg);
	mutex_exit(&uvm_pageqlock);
	if (flt->wire_paging)
		uvm_anon_dropswap(anon);
	pmap_update(ufi->orig_map->pmap);
	uvmfault_unlockall(ufi, amap, uobj);
	return 0;
}

// Serves a fault whose page the amap already holds. A write to an anon with several references
// gets a copy; a read maps the shared page without write permission, so that a later store faults
// and makes the copy then.
static int
uvm_fault_upper(struct uvm_faultinfo *ufi, struct uvm_faultctx *flt,
    struct vm_anon **anons)
{
	struct vm_amap *amap = ufi->entry->aref.ar_amap;
	struct vm_anon *anon = anons[flt->centeridx];
	struct vm_anon *oanon;
	struct vm_page *pg;

	int error = uvmfault_anonget(ufi, amap, anon);
	switch (error) {
	case 0:
		break;
	case ERESTART:
		return ERESTART;
	case EAGAIN:
		kpause("fltagain1", false, HZ / 2, nullptr);
		return ERESTART;
	default:
		return error;
	}

	if (flt->cow_now && anon->an_ref > 1) {
		flt->promote = true;
		FSTAT(fault_case_anoncow);
		struct vm_anon *nanon;
		error = uvmfault_promote(ufi, anon, PGO_DONTCARE, &nanon, &flt->anon_spare);
		if (error)
			return error;
		pg = nanon->an_page;
		mutex_enter(&uvm_pageqlock);
		uvm_pageactivate(pg);
		mutex_exit(&uvm_pageqlock);
		pg->flags &= ~(PG_BUSY | PG_FAKE);
		oanon = anon;
		// The new anon has taken the slot, so the old one loses this amap's reference. It was
		// above 1, so it can fall from 2 to 1 but not to 0.
		oanon->an_ref--;
		KASSERT(oanon->an_ref > 0);
		anon = nanon;
	} else {
		FSTAT(fault_case_anon);
		oanon = anon;
		pg = anon->an_page;
		if (anon->an_ref > 1)
			flt->enter_prot &= ~VM_PROT_WRITE;
		if (pg->loan_count != 0 && !flt->cow_now)
			flt->enter_prot &= ~VM_PROT_WRITE;
		else if (pg->loan_count != 0 && anon->an_ref == 1) {
			// A write to a page the anon lent: it gets a copy.
			if (uvm_loanbreak_anon(anon, nullptr) != 0) {
				uvmfault_unlockall(ufi, amap, nullptr);
				if (!uvm_reclaimable())
					return ENOMEM;
				uvm_wait("flt_noram3");
				return ERESTART;
			}
			pg = anon->an_page;
		}
	}
	return uvm_fault_upper_enter(ufi, flt, nullptr, anon, pg, oanon);
}

// ---- Lower layer ----

static int
uvm_fault_lower_enter(struct uvm_faultinfo *ufi, struct uvm_faultctx *flt,
    struct uvm_object *uobj, struct vm_anon *anon, struct vm_page *pg)
{
	struct vm_amap *amap = ufi->entry->aref.ar_amap;
	vm_prot_t prot = flt->enter_prot;
	if (pg->flags & PG_RDONLY)
		prot &= ~VM_PROT_WRITE;
	if (pmap_enter(ufi->orig_map->pmap, ufi->orig_rvaddr, pg->phys_addr,
	    prot, flt->access_type | PMAP_CANFAIL |
	    (flt->wire_mapping ? (unsigned)PMAP_WIRED : 0u)) != 0) {
		// The page is good although it could not be mapped, so it is activated and its busy mark
		// cleared; the retry can then find it resident.
		mutex_enter(&uvm_pageqlock);
		uvm_pageactivate(pg);
		mutex_exit(&uvm_pageqlock);
		if (pg->flags & PG_WANTED)
			wakeup(pg);
		pg->flags &= ~(PG_BUSY | PG_FAKE | PG_WANTED);
		uvmfault_unlockall(ufi, amap, uobj);
		if (!uvm_reclaimable())
			return ENOMEM;
		uvm_wait("flt_pmfail2");
		return ERESTART;
	}
	mutex_enter(&uvm_pageqlock);
	bool dropswap = false;
	if (flt->wire_paging) {
		uvm_pagewire(pg);
		if (pg->pqflags & PQ_AOBJ) {
			pg->flags &= ~PG_CLEAN;
			dropswap = true;
		}
	} else
		uvm_pageactivate(pg);
	mutex_exit(&uvm_pageqlock);
	if (dropswap && pg->uobject != nullptr)
		uao_dropswap(pg->uobject, (int)(pg->offset >> PAGE_SHIFT));
	if (pg->flags & PG_WANTED)
		wakeup(pg);
	pg->flags &= ~(PG_BUSY | PG_FAKE | PG_WANTED);
	pmap_update(ufi->orig_map->pmap);
	uvmfault_unlockall(ufi, amap, uobj);
	(void)anon;
	return 0;
}

// A vnode's page is entered read-only until the file system has noted the
// vnode dirty, so that the first store through a mapping faults and the
// store is later written back.
static bool
needs_writefault(struct uvm_object *uobj)
{
	return UVM_OBJ_IS_VNODE(uobj) && uvn_needs_writefault_p(uobj);
}

// Serves a fault with no anon over it. It first takes the object's resident pages under the locks;
// if the faulting page is not among them, it reads that one with map and amap unlocked. The page
// is then mapped as it is or copied into a new anon.
static int
uvm_fault_lower(struct uvm_faultinfo *ufi, struct uvm_faultctx *flt,
    struct vm_page **pages)
{
	struct vm_amap *amap = ufi->entry->aref.ar_amap;
	struct uvm_object *uobj = ufi->entry->object.uvm_obj;
	struct vm_page *uobjpage;
	int error;

	if (uobj == nullptr) {
		uobjpage = PGO_DONTCARE;
		flt->promote = true;
	} else {
		mutex_enter(uobj->vmobjlock);
		FSTAT(fault_get_locked);
		int gotpages = flt->npages;
		voff_t uoff = ufi->entry->offset + (voff_t)(flt->startva - ufi->entry->start);
		(void)uobj->pgops->pgo_get(uobj, uoff, pages, &gotpages,
		    flt->centeridx, flt->access_type & (UVM_ET_ISCOPYONWRITE(ufi->entry) ?
		    ~VM_PROT_WRITE : VM_PROT_ALL), ufi->entry->advice, PGO_LOCKED);
		if (gotpages == 0)
			pages[flt->centeridx] = nullptr;
		else {
			vaddr_t currva = flt->startva;
			bool entered = false;
			for (int lcv = 0; lcv < flt->npages; lcv++, currva += PAGE_SIZE) {
				struct vm_page *curpg = pages[lcv];
				if (curpg == nullptr || curpg == PGO_DONTCARE || lcv == flt->centeridx)
					continue;
				// A neighbour gets write permission only if no later store to it must be noticed.
				// A failed pmap_enter is ignored here, since touching that page simply faults
				// again.
				bool readonly = (curpg->flags & PG_RDONLY) || curpg->loan_count > 0 ||
				    needs_writefault(curpg->uobject);
				mutex_enter(&uvm_pageqlock);
				uvm_pageenqueue(curpg);
				mutex_exit(&uvm_pageqlock);
				FSTAT(fault_neighbor_obj);
				vm_prot_t prot = flt->enter_prot;
				if (readonly || UVM_ET_ISCOPYONWRITE(ufi->entry))
					prot &= ~VM_PROT_WRITE;
				if (curpg->flags & PG_WANTED)
					wakeup(curpg);
				curpg->flags &= ~(PG_BUSY | PG_WANTED);
				(void)pmap_enter(ufi->orig_map->pmap, currva, curpg->phys_addr,
				    prot, PMAP_CANFAIL | (flt->wire_mapping ? (unsigned)PMAP_WIRED : 0u));
				entered = true;
			}
			if (entered)
				pmap_update(ufi->orig_map->pmap);
		}
		uobjpage = pages[flt->centeridx];
		// Reading a copy-on-write entry maps the object's own page; just a write makes the private
		// copy.
		flt->promote = flt->cow_now && UVM_ET_ISCOPYONWRITE(ufi->entry);

		if (uobjpage == nullptr) {
			// Read it with the object unlocked.
			uvmfault_unlockall(ufi, amap, nullptr);
			FSTAT(fault_get_unlocked);
			int gotpages = 1;
			voff_t off = ufi->entry->offset +
			    (voff_t)(ufi->orig_rvaddr - ufi->entry->start);
			error = uobj->pgops->pgo_get(uobj, off, &uobjpage, &gotpages,
			    0, flt->access_type & (UVM_ET_ISCOPYONWRITE(ufi->entry) ?
			    ~VM_PROT_WRITE : VM_PROT_ALL), ufi->entry->advice, PGO_SYNCIO);
			if (error) {
				if (error == EAGAIN) {
					kpause("fltagain2", false, HZ / 2, nullptr);
					return ERESTART;
				}
				// ERESTART from the pager would send uvm_fault_internal round its loop again, so
				// it is reported as EIO.
				return error == ERESTART ? EIO : error;
			}
			bool locked = uvmfault_relock(ufi);
			if (locked && amap != nullptr)
				amap_lock(amap);
			// The page may belong to another object than the one asked, so the lock taken is that
			// of the page's own object.
			uobj = uobjpage->uobject;
			mutex_enter(uobj->vmobjlock);
			mutex_enter(&uvm_pageqlock);
			uvm_pageactivate(uobjpage);
			mutex_exit(&uvm_pageqlock);
			// The locks were dropped for the read, so its result counts only if the page was not
			// released, the map is unchanged and no anon has appeared over the address. Otherwise
			// the page is let go and the fault restarts.
			if ((uobjpage->flags & PG_RELEASED) != 0 || !locked ||
			    (amap != nullptr && amap_lookup(&ufi->entry->aref,
			    ufi->orig_rvaddr - ufi->entry->start) != nullptr)) {
				if (locked)
					uvmfault_unlockall(ufi, amap, nullptr);
				if (uobjpage->flags & PG_WANTED)
					wakeup(uobjpage);
				if (uobjpage->flags & PG_RELEASED) {
					FSTAT(fault_pgrele);
					uvm_pagefree(uobjpage);
				} else
					uobjpage->flags &= ~(PG_BUSY | PG_WANTED);
				mutex_exit(uobj->vmobjlock);
				return ERESTART;
			}
		}
	}

	struct vm_anon *anon = nullptr;
	struct vm_page *pg;
	if (flt->promote) {
		KASSERT(amap != nullptr);
		error = uvmfault_promote(ufi, nullptr, uobjpage, &anon, &flt->anon_spare);
		if (error)
			return error;
		pg = anon->an_page;
		if (uobjpage != PGO_DONTCARE) {
			FSTAT(fault_case_prcopy);
			// Others sharing the amap may have the object's page mapped here. Removing its
			// mappings makes them fault and find the new anon.
			if (amap_flags(amap) & AMAP_SHARED)
				pmap_page_protect(uobjpage, VM_PROT_NONE);
			if (uobjpage->flags & PG_WANTED)
				wakeup(uobjpage);
			uobjpage->flags &= ~(PG_BUSY | PG_WANTED);
		} else
			FSTAT(fault_case_przero);
		// The object is no longer involved once the data is copied.
		if (uobj != nullptr) {
			mutex_exit(uobj->vmobjlock);
			// With uobj null, the unlocking in uvm_fault_lower_enter does not release the object's
			// lock a second time.
			uobj = nullptr;
		}
	} else {
		FSTAT(fault_case_obj);
		pg = uobjpage;
		if (UVM_ET_ISCOPYONWRITE(ufi->entry) || needs_writefault(pg->uobject))
			flt->enter_prot &= ~VM_PROT_WRITE;
		if (pg->loan_count != 0 && !flt->cow_now)
			flt->enter_prot &= ~VM_PROT_WRITE;
		else if (pg->loan_count != 0) {
			// A write: the borrowers keep the old page, the object
			// gets a copy.
			struct vm_page *npg = uvm_loanbreak(pg);
			if (npg == nullptr) {
				if (pg->flags & PG_WANTED)
					wakeup(pg);
				pg->flags &= ~(PG_BUSY | PG_WANTED);
				uvmfault_unlockall(ufi, amap, uobj);
				if (!uvm_reclaimable())
					return ENOMEM;
				uvm_wait("flt_noram4");
				return ERESTART;
			}
			pg = npg;
		}
	}
	return uvm_fault_lower_enter(ufi, flt, uobj, anon, pg);
}

// ---- Upper lookup ----

static bool
uvm_fault_upper_lookup(struct uvm_faultinfo *ufi, struct uvm_faultctx *flt,
    struct vm_anon **anons, struct vm_page **pages)
{
	// Sorts the window for the lower layer: PGO_DONTCARE marks a page it must leave alone, null
	// one it may supply. Returns true when an anon holds the faulting page.
	struct vm_amap *amap = ufi->entry->aref.ar_amap;
	vaddr_t currva = flt->startva;
	bool shadowed = false;
	bool entered = false;

	for (int lcv = 0; lcv < flt->npages; lcv++, currva += PAGE_SIZE) {
		paddr_t pa;
		// Mapped neighbours need no work, but the faulting page is always examined, since it may
		// be mapped with too few rights, as when a store hits a read-only page.
		if (lcv != flt->centeridx && pmap_extract(ufi->orig_map->pmap, currva, &pa)) {
			pages[lcv] = PGO_DONTCARE;
			continue;
		}
		if (amap == nullptr || anons[lcv] == nullptr) {
			pages[lcv] = nullptr;
			continue;
		}
		pages[lcv] = PGO_DONTCARE;
		if (lcv == flt->centeridx) {
			shadowed = true;
			continue;
		}
		struct vm_anon *anon = anons[lcv];
		struct vm_page *pg = anon->an_page;
		// A neighbour is entered only when that needs no waiting: resident, not busy and not lent.
		if (pg != nullptr && pg->loan_count == 0 && (pg->flags & PG_BUSY) == 0) {
			mutex_enter(&uvm_pageqlock);
			uvm_pageenqueue(pg);
			mutex_exit(&uvm_pageqlock);
			FSTAT(fault_neighbor_anon);
			(void)pmap_enter(ufi->orig_map->pmap, currva, pg->phys_addr,
			    (anon->an_ref > 1) ? (flt->enter_prot & ~VM_PROT_WRITE) :
			    flt->enter_prot,
			    PMAP_CANFAIL | (flt->wire_mapping ? (unsigned)PMAP_WIRED : 0u));
			entered = true;
		}
	}
	if (entered)
		pmap_update(ufi->orig_map->pmap);
	return shadowed;
}

// Repeats the check, the anon lookup and one layer's work until the result is something other than
// ERESTART. The locks are dropped by the time a pass ends, so the next one looks up map, amap and
// object anew.
int
uvm_fault_internal(struct vm_map *orig_map, vaddr_t vaddr,
    vm_prot_t access_type, int fault_flag)
{
	struct uvm_faultinfo ufi;
	struct uvm_faultctx flt = {};
	struct vm_anon *anons_store[UVM_MAXRANGE], **anons;
	struct vm_page *pages_store[UVM_MAXRANGE];
	int error;

	FSTAT(cpu_nfault);
	uvmexp.faults++;
	if (uvm_fault_stats.cpu_nfault % 503 == 0 && start_init_exec &&
	    uvm_curcpu != nullptr) {
		kpreempt_disable();
		if ((uvm_curcpu->rs.flags & RND_FLAG_NO_COLLECT) == 0)
			_rnd_add_uint32(&uvm_curcpu->rs, (uint32_t)vaddr);
		kpreempt_enable();
	}

	ufi.orig_map = orig_map;
	ufi.orig_rvaddr = trunc_page(vaddr);
	ufi.orig_size = PAGE_SIZE;
	flt.access_type = access_type;
	flt.narrow = (fault_flag & UVM_FAULT_WIRING) != 0;
	flt.wire_mapping = flt.narrow;
	flt.wire_paging = flt.narrow;

	error = ERESTART;
	while (error == ERESTART) {
		// uvm_fault_check may advance this pointer past the pages it cut from the window, so each
		// pass resets it.
		anons = anons_store;
		error = uvm_fault_check(&ufi, &flt, &anons,
		    (fault_flag & UVM_FAULT_ATMAX) != 0);
		if (error != 0)
			continue;
		for (int i = 0; i < flt.npages; i++)
			pages_store[i] = nullptr;
		bool shadowed = uvm_fault_upper_lookup(&ufi, &flt, anons, pages_store);
		if (shadowed)
			error = uvm_fault_upper(&ufi, &flt, anons);
		else {
			struct uvm_object *uobj = ufi.entry->object.uvm_obj;
			// A pager with its own fault routine, such as the device pager, enters the mappings
			// itself and releases the map, amap and object locks.
			if (uobj != nullptr && uobj->pgops->pgo_fault != nullptr) {
				mutex_enter(uobj->vmobjlock);
				error = uobj->pgops->pgo_fault(&ufi, flt.startva,
				    pages_store, flt.npages, flt.centeridx,
				    flt.access_type, PGO_LOCKED | PGO_SYNCIO);
			} else
				error = uvm_fault_lower(&ufi, &flt, pages_store);
		}
	}

	// A spare still here never went into an amap, so this fault holds its one reference and must
	// free it.
	if (flt.anon_spare != nullptr) {
		flt.anon_spare->an_ref--;
		uvm_anon_free(flt.anon_spare);
	}
	return error;
}

// Wires page by page. If the third page fails, the first two are unwired again before the error is
// returned, so no partly wired range is left. An empty range gives 0.
int
uvm_fault_wire(struct vm_map *map, vaddr_t start, vaddr_t end,
    vm_prot_t access_type, int maxprot)
{
	if (start > end)
		return EFAULT;
	for (vaddr_t va = start; va < end; va += PAGE_SIZE) {
		int rv = uvm_fault_internal(map, va, access_type,
		    UVM_FAULT_WIRING | (maxprot ? UVM_FAULT_ATMAX : 0));
		if (rv) {
			if (va != start)
				uvm_fault_unwire(map, start, va);
			return rv;
		}
	}
	return 0;
}

void
uvm_fault_unwire(struct vm_map *map, vaddr_t start, vaddr_t end)
{
	vm_map_lock_read(map);
	uvm_fault_unwire_locked(map, start, end);
	vm_map_unlock_read(map);
}

// The caller holds the map's lock. The start must lie in an entry, and the entries reached by the
// walk must follow one another without a gap.
void
uvm_fault_unwire_locked(struct vm_map *map, vaddr_t start, vaddr_t end)
{
	struct vm_map_entry *entry, *oentry = nullptr;
	pmap_t pmap = vm_map_pmap(map);

	KASSERT((map->flags & VM_MAP_INTRSAFE) == 0);
	if (start >= end)
		return;
	if (!uvm_map_lookup_entry(map, start, &entry))
		panic("uvm_fault_unwire_locked: address not in map");
	for (vaddr_t va = start; va < end; va += PAGE_SIZE) {
		paddr_t pa;
		if (!pmap_extract(pmap, va, &pa))
			continue;
		while (va >= entry->end) {
			KASSERT(entry->next != &map->header && entry->next->start <= entry->end);
			entry = entry->next;
		}
		if (entry != oentry) {
			// The queue lock nests inside the entry's lock, so moving to another entry drops both
			// and takes both again in that order.
			if (oentry != nullptr) {
				mutex_exit(&uvm_pageqlock);
				uvm_map_unlock_entry(oentry);
			}
			uvm_map_lock_entry(entry);
			mutex_enter(&uvm_pageqlock);
			oentry = entry;
		}
		// The pmap's wiring goes only when the entry itself is no longer wired, while the page's
		// own count drops by one either way.
		if (!VM_MAPENT_ISWIRED(entry))
			pmap_unwire(pmap, va);
		struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
		if (pg != nullptr && pg->wire_count != 0)
			uvm_pageunwire(pg);
	}
	if (oentry != nullptr) {
		mutex_exit(&uvm_pageqlock);
		uvm_map_unlock_entry(oentry);
	}
}
