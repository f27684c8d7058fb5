// Physical page lists for the pmap's tables and for DMA memory: runs of
// free frames taken straight from the segment table.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "uvm/uvm_page.h"

// Finds free frames in a physical address range and moves them to the caller's list. A request
// that needs alignment, a boundary or few segments searches for one unbroken run, and the rest
// gather single frames in address order. Both searches run under uvm_fpageqlock, and a failed one
// leaves the list empty, so the entry point can wait for memory and try again.
static bool
uvm_pglist_run_free(struct vm_physseg *ps, paddr_t first, paddr_t n)
{
	for (paddr_t f = first; f < first + n; f++)
		if ((ps->pgs[f - ps->start].pqflags & PQ_FREE) == 0)
			return false;
	return true;
}

static int
uvm_pglistalloc_contig(paddr_t npages, paddr_t low, paddr_t high,
    paddr_t alignment, paddr_t boundary, struct pglist *rlist)
{
	// Alignment and boundary are compared as frame numbers; an alignment below a page, zero
	// included, becomes one frame.
	paddr_t alignf = atop(alignment < PAGE_SIZE ? PAGE_SIZE : alignment);
	paddr_t boundf = boundary ? atop(boundary) : 0;
	for (int i = 0; i < vm_nphysseg; i++) {
		struct vm_physseg *ps = &vm_physmem[i];
		paddr_t lo = MAX(ps->avail_start, atop(low));
		paddr_t hi = MIN(ps->avail_end, atop(high));
		for (paddr_t f = roundup(lo, alignf); f + npages <= hi; f += alignf) {
			// The first and last frame must fall in the same boundary block: with 16 frames a
			// block, a run of 4 from frame 14 ends at 17, and 0 differs from 1, so it is skipped.
			if (boundf && (f / boundf) != ((f + npages - 1) / boundf))
				continue;
			if (!uvm_pglist_run_free(ps, f, npages))
				continue;
			for (paddr_t j = f; j < f + npages; j++) {
				struct vm_page *pg = &ps->pgs[j - ps->start];
				uvm_page_take_free(pg);
				TAILQ_INSERT_TAIL(rlist, pg, pageq);
			}
			return 0;
		}
	}
	return ENOMEM;
}

static int
uvm_pglistalloc_simple(paddr_t npages, paddr_t low, paddr_t high,
    struct pglist *rlist)
{
	paddr_t got = 0;
	for (int i = 0; i < vm_nphysseg && got < npages; i++) {
		struct vm_physseg *ps = &vm_physmem[i];
		paddr_t lo = MAX(ps->avail_start, atop(low));
		paddr_t hi = MIN(ps->avail_end, atop(high));
		for (paddr_t f = lo; f < hi && got < npages; f++) {
			struct vm_page *pg = &ps->pgs[f - ps->start];
			if (uvm_page_take_free(pg)) {
				TAILQ_INSERT_TAIL(rlist, pg, pageq);
				got++;
			}
		}
	}
	if (got == npages)
		return 0;
	// Not enough: give back what was taken.
	mutex_spin_exit(&uvm_fpageqlock);
	// The lock is dropped around the freeing and taken again because the caller releases it on
	// return.
	uvm_pglistfree(rlist);
	mutex_spin_enter(&uvm_fpageqlock);
	return ENOMEM;
}

int
uvm_pglistalloc(psize_t size, paddr_t low, paddr_t high, paddr_t alignment,
    paddr_t boundary, struct pglist *rlist, int nsegs, int waitok)
{
	KASSERT(alignment == 0 || powerof2(alignment));
	KASSERT(boundary == 0 || powerof2(boundary));
	TAILQ_INIT(rlist);
	paddr_t npages = atop(round_page(size));
	if (npages == 0 || (boundary != 0 && boundary < size))
		return EINVAL;
	// Fewer allowed segments than pages forces one run: 3 pages in 1 segment do, 1 page in 1
	// segment does not.
	const bool contig = (paddr_t)nsegs < npages || alignment > PAGE_SIZE || boundary != 0;
	for (;;) {
		mutex_spin_enter(&uvm_fpageqlock);
		// The page daemon's and the kernel's reserves are not for DMA.
		if (uvmexp.free <= uvmexp.reserve_pagedaemon + uvmexp.reserve_kernel) {
			mutex_spin_exit(&uvm_fpageqlock);
			return ENOMEM;
		}
		int error = contig ?
		    uvm_pglistalloc_contig(npages, low, high, alignment, boundary, rlist) :
		    uvm_pglistalloc_simple(npages, low, high, rlist);
		mutex_spin_exit(&uvm_fpageqlock);
		if (error == 0 || !waitok || !uvm_reclaimable())
			return error;
		uvm_wait("pglalloc");
	}
}

void
uvm_pglistfree(struct pglist *list)
{
	struct vm_page *pg;
	while ((pg = TAILQ_FIRST(list)) != nullptr) {
		TAILQ_REMOVE(list, pg, pageq);
		pg->pqflags = 0;
		uvm_pagefree(pg);
	}
}
