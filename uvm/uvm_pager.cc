// The pager map and its emergency window. Pagers map the busy pages of an
// I/O here for the transfer; when the map is full the page daemon takes
// the emergency window, so it can always write out one cluster. And the
// completion of asynchronous pager I/O, finished in thread context.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/workqueue.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_swap.h"


struct vm_map *pager_map;
vsize_t pager_map_size = 4 * 1024 * 1024;

namespace {

struct vm_map pager_map_store;
kmutex_t pager_map_wanted_lock;
bool pager_map_wanted;
vaddr_t emergva;
int emerg_ncolors;
bool emerginuse;

inline int
page_color(const struct vm_page *pg)
{
	return (int)((pg->phys_addr >> PAGE_SHIFT) & (paddr_t)uvmexp.colormask);
}

// Windows given back and kept for the next transfer of their size and
// colour, which then needs no map entry; the oldest goes when a new one
// finds the list full, and a transfer that finds the map full gets their
// addresses back first. Oldest first, under pager_map_wanted_lock.
constexpr int PAGER_KEPT = 16;
struct pager_kept {
	vaddr_t kva;
	vsize_t size;
} pager_kept[PAGER_KEPT];
int pager_nkept;

// The newest kept window of size whose addresses have the colour, taken
// off the list.
vaddr_t
pager_kept_take(vsize_t size, int color)
{
	vaddr_t kva = 0;
	mutex_enter(&pager_map_wanted_lock);
	for (int i = pager_nkept - 1; i >= 0; i--) {
		if (pager_kept[i].size != size ||
		    (int)((pager_kept[i].kva >> PAGE_SHIFT) & (vaddr_t)uvmexp.colormask) != color)
			continue;
		kva = pager_kept[i].kva;
		pager_nkept--;
		memmove(&pager_kept[i], &pager_kept[i + 1],
		    sizeof(pager_kept[0]) * (size_t)(pager_nkept - i));
		break;
	}
	mutex_exit(&pager_map_wanted_lock);
	return kva;
}

void
pager_map_free(vaddr_t kva, vsize_t size)
{
	struct vm_map_entry *dead;
	vm_map_lock(pager_map);
	// The pages are their owners' and their mappings are gone already:
	// only the addresses go back.
	uvm_unmap_remove(pager_map, kva, kva + size, &dead, UVM_FLAG_NOPAGES);
	mutex_enter(&pager_map_wanted_lock);
	if (pager_map_wanted) {
		pager_map_wanted = false;
		wakeup(pager_map);
	}
	mutex_exit(&pager_map_wanted_lock);
	vm_map_unlock(pager_map);
	if (dead != nullptr)
		uvm_unmap_detach(dead, 0);
}

// Gives the kept windows' addresses back to the map.
void
pager_kept_release(void)
{
	struct pager_kept kept[PAGER_KEPT];
	mutex_enter(&pager_map_wanted_lock);
	const int n = pager_nkept;
	memcpy(kept, pager_kept, sizeof(kept[0]) * (size_t)n);
	pager_nkept = 0;
	mutex_exit(&pager_map_wanted_lock);
	for (int i = 0; i < n; i++)
		pager_map_free(kept[i].kva, kept[i].size);
}

} // namespace

void
uvm_pager_realloc_emerg(void)
{
	if (emergva != 0 && emerg_ncolors >= uvmexp.ncolors)
		return;
	KASSERT(!emerginuse);
	const int ncolors = uvmexp.ncolors > 0 ? uvmexp.ncolors : 1;
	const vaddr_t new_va = uvm_km_alloc(kernel_map, MAXPHYS_PAGER + ptoa(ncolors),
	    ptoa(ncolors), UVM_KMF_VAONLY);
	if (emergva != 0)
		uvm_km_free(kernel_map, emergva, MAXPHYS_PAGER + ptoa(emerg_ncolors),
		    UVM_KMF_VAONLY);
	emergva = new_va;
	emerg_ncolors = ncolors;
}

void
uvm_pager_init(void)
{
	// Start-up makes it with the VM system; a second call changes nothing.
	if (pager_map != nullptr)
		return;
	vaddr_t sva = 0, eva = 0;
	bool fixed = false;
	vsize_t size = pager_map_size;
#ifdef PMAP_TABLE_SPAN
	// Every transfer maps and unmaps its pages here: aligned to the
	// machine's table span and rounded to it, the map's page tables hold
	// no other kernel mapping, so those stores touch no table page that
	// other kernel code (the kernel stacks) translates through.
	size = roundup2(round_page(size), PMAP_TABLE_SPAN);
	vm_map_lock(kernel_map);
	fixed = uvm_map_findspace(kernel_map, 0, size, &sva, nullptr, UVM_UNKNOWN_OFFSET,
	    PMAP_TABLE_SPAN, 0) != nullptr;
	vm_map_unlock(kernel_map);
	if (!fixed)
		sva = 0;
#endif
	pager_map = uvm_km_suballoc(kernel_map, &sva, &eva, size, 0, fixed, &pager_map_store);
	mutex_init(&pager_map_wanted_lock, MUTEX_DEFAULT, IPL_NONE);
	pager_map_wanted = false;
	uvm_pager_realloc_emerg();
}

vaddr_t
uvm_pagermapin(struct vm_page **pps, int npages, int flags)
{
	const vm_prot_t prot = VM_PROT_READ |
	    ((flags & UVMPAGER_MAPIN_READ) != 0 ? VM_PROT_WRITE : 0);
	const bool pdaemon = uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
	const vsize_t size = ptoa((vsize_t)npages);
	const int color = page_color(pps[0]);
	vaddr_t kva = pager_kept_take(size, color);
	while (kva == 0) {
		if (uvm_map(pager_map, &kva, size, nullptr, UVM_UNKNOWN_OFFSET, (vsize_t)color,
		    UVM_FLAG_COLORMATCH | UVM_FLAG_NOJOIN | (pdaemon ? UVM_FLAG_NOWAIT : 0)) == 0)
			break;
		kva = 0;
		mutex_enter(&pager_map_wanted_lock);
		// Kept windows are checked under the lock that keeps them: one
		// kept after the check would otherwise wake no one.
		if (pager_nkept != 0) {
			mutex_exit(&pager_map_wanted_lock);
			pager_kept_release();
			continue;
		}
		if (pdaemon) {
			if (emerginuse) {
				mtsleep(&emergva, PNORELOCK, "emergva", 0, &pager_map_wanted_lock);
				continue;
			}
			KASSERT(size <= MAXPHYS_PAGER);
			emerginuse = true;
			mutex_exit(&pager_map_wanted_lock);
			kva = emergva + ptoa((vaddr_t)color);
			break;
		}
		if ((flags & UVMPAGER_MAPIN_WAITOK) == 0) {
			mutex_exit(&pager_map_wanted_lock);
			return 0;
		}
		pager_map_wanted = true;
		mtsleep(pager_map, PNORELOCK, "pager_map", 0, &pager_map_wanted_lock);
	}
	for (int i = 0; i < npages; i++)
		pmap_kenter_pa(kva + ptoa((vaddr_t)i), VM_PAGE_TO_PHYS(pps[i]), prot, 0);
	pmap_update(vm_map_pmap(pager_map));
	return kva;
}

void
uvm_pagermapout(vaddr_t kva, int npages)
{
	const vsize_t size = ptoa((vsize_t)npages);
	pmap_kremove(kva, size);
	pmap_update(pmap_kernel());
	const vaddr_t colormask = ptoa((vaddr_t)(emerg_ncolors > 0 ? emerg_ncolors - 1 : 0));
	if ((kva & ~colormask) == emergva) {
		mutex_enter(&pager_map_wanted_lock);
		emerginuse = false;
		wakeup(&emergva);
		mutex_exit(&pager_map_wanted_lock);
		return;
	}
	// Kept for the next transfer unless someone waits for room.
	mutex_enter(&pager_map_wanted_lock);
	if (pager_map_wanted) {
		mutex_exit(&pager_map_wanted_lock);
		pager_map_free(kva, size);
		return;
	}
	struct pager_kept old = {0, 0};
	if (pager_nkept == PAGER_KEPT) {
		old = pager_kept[0];
		pager_nkept--;
		memmove(&pager_kept[0], &pager_kept[1], sizeof(pager_kept[0]) * (size_t)pager_nkept);
	}
	pager_kept[pager_nkept].kva = kva;
	pager_kept[pager_nkept].size = size;
	pager_nkept++;
	mutex_exit(&pager_map_wanted_lock);
	if (old.kva != 0)
		pager_map_free(old.kva, old.size);
}

struct vm_page *
uvm_pageratop(vaddr_t kva)
{
	paddr_t pa;
	const bool ok = pmap_extract(pmap_kernel(), kva, &pa);
	KASSERT(ok);
	(void)ok;
	return PHYS_TO_VM_PAGE(pa);
}

bool
uvm_pager_emerg_inuse(void)
{
	return emerginuse;
}

void
uvm_aio_biodone(struct buf *bp)
{
	bp->b_iodone = uvm_aio_aiodone;
	// Without the work queue (early start-up) the completion runs here.
	if (uvm.aiodone_queue == nullptr) {
		uvm_aio_aiodone(bp);
		return;
	}
	workqueue_enqueue(uvm.aiodone_queue, (struct work *)bp, nullptr);
}

void
uvm_aiodone_worker(struct work *wk, void *)
{
	struct buf *bp = (struct buf *)wk;
	(*bp->b_iodone)(bp);
}

void
uvm_aio_aiodone(struct buf *bp)
{
	const int npages = bp->b_bufsize >> PAGE_SHIFT;
	const bool write = (bp->b_flags & B_READ) == 0;
	struct vm_page *pgs_onstack[16];
	struct vm_page **pgs = pgs_onstack;
	if (npages > 16)
		pgs = (struct vm_page **)kmem_alloc(sizeof(*pgs) * (size_t)npages, KM_SLEEP);
	for (int i = 0; i < npages; i++)
		pgs[i] = uvm_pageratop((vaddr_t)bp->b_data + ptoa((vaddr_t)i));
	uvm_pagermapout((vaddr_t)bp->b_data, npages);
	uvm_aio_aiodone_pages(pgs, npages, write, bp->b_error);
	if (pgs != pgs_onstack)
		kmem_free(pgs, sizeof(*pgs) * (size_t)npages);
	if (write && (bp->b_cflags & BC_AGE) != 0) {
		mutex_enter(bp->b_objlock);
		vwakeup(bp);
		mutex_exit(bp->b_objlock);
	}
	putiobuf(bp);
}

void
uvm_aio_aiodone_pages(struct vm_page **pgs, int npages, bool write, int error)
{
	if (npages == 0)
		return;
	struct vm_page *pg = pgs[0];
	const bool swap = (pg->uobject == nullptr && pg->uanon != nullptr) ||
	    (pg->pqflags & PQ_AOBJ) != 0;
	int swslot = 0;
	kmutex_t *slock = nullptr;
	int finished = 0;
	int gone = 0;
	if (!swap) {
		slock = pg->uobject->vmobjlock;
		mutex_enter(slock);
		mutex_enter(&uvm_pageqlock);
	} else if (write) {
		swslot = pg->uobject != nullptr ?
		    uao_find_swslot(pg->uobject, (int)(pg->offset >> PAGE_SHIFT)) :
		    pg->uanon->an_swslot;
	}
	for (int i = 0; i < npages; i++) {
		pg = pgs[i];
		if (swap) {
			slock = pg->uobject != nullptr ? pg->uobject->vmobjlock : pg->uanon->an_lock;
			mutex_enter(slock);
			mutex_enter(&uvm_pageqlock);
		}
		if (error != 0 && !write) {
			pg->flags |= PG_RELEASED;
		} else {
			if (error != 0) {
				// A failed write leaves the page dirty and in use;
				// its slot is given up (ENOMEM) or marked bad.
				int slot = -1;
				if (error == ENOMEM) {
					if ((pg->flags & PG_PAGEOUT) != 0) {
						pg->flags &= ~PG_PAGEOUT;
						finished++;
					}
					pg->flags &= ~PG_CLEAN;
					uvm_pageactivate(pg);
					slot = 0;
				}
				if (swap) {
					if (pg->uobject != nullptr)
						(void)uao_set_swslot(pg->uobject, (int)(pg->offset >> PAGE_SHIFT),
						    slot);
					else
						pg->uanon->an_swslot = slot;
				}
			}
			if ((pg->flags & PG_FAKE) != 0) {
				pg->flags &= ~PG_FAKE;
				uvm_pageenqueue(pg);
				pmap_clear_modify(pg);
			}
			if ((pg->flags & PG_PAGEOUT) != 0) {
				pg->flags &= ~PG_PAGEOUT;
				finished++;
				uvmexp.pdfreed++;
				pg->flags |= PG_RELEASED;
			}
		}
		if (swap) {
			struct vm_anon *anon = pg->uobject == nullptr ? pg->uanon : nullptr;
			if (anon != nullptr && anon->an_ref == 0 && (pg->flags & PG_RELEASED) != 0) {
				// The anon went away during the write: it goes now.
				mutex_exit(&uvm_pageqlock);
				uvm_anon_release(anon);
				gone++;
				continue;
			}
			uvm_page_unbusy(&pg, 1);
			mutex_exit(&uvm_pageqlock);
			mutex_exit(slock);
		}
	}
	if (finished != 0) {
		mutex_spin_enter(&uvm_fpageqlock);
		uvm_pageout_done(finished);
		mutex_spin_exit(&uvm_fpageqlock);
	}
	if (!swap) {
		uvm_page_unbusy(pgs, npages);
		mutex_exit(&uvm_pageqlock);
		mutex_exit(slock);
	} else if (write && swslot > 0) {
		// Written: these pages now live only in swap.
		if (error != ENOMEM) {
			mutex_enter(&uvm_swap_data_lock);
			uvmexp.swpgonly += npages - gone;
			mutex_exit(&uvm_swap_data_lock);
		}
		if (error != 0 && error != ENOMEM)
			uvm_swap_markbad(swslot, npages);
		else if (error == ENOMEM)
			uvm_swap_free(swslot, npages);
	}
}
