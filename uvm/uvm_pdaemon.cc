// The page daemon "pgdaemon": keeps free memory above its target by
// reclaiming the pages the replacement policy offers. Clean pages are
// freed at once, dirty anonymous pages go to swap in clusters written
// asynchronously, dirty file pages go to their pager. Threads short of
// memory wait in uvm_wait until it has freed some.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/atomic.h"
#include "sys/pool.h"
#include "sys/buf.h"
#include "sys/cpu.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pdpolicy.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_swap.h"
#include "sys/module.h"

// The swap layer, the buffer cache and the module unloader are in the
// images that have them; without swap every slot request fails and swap
// counts as full.

int uvm_pagedaemon_waiters;

namespace {

constexpr int SWCLUSTPAGES = (int)(MAXPHYS_PAGER >> PAGE_SHIFT);

struct swapcluster {
	int swc_slot;
	int swc_nallocated;
	int swc_nused;
	struct vm_page *swc_pages[SWCLUSTPAGES];
};

int last_npages = -1;
int last_extrapages = -1;

bool
swap_full(void)
{
	return uvm_swapisfull();
}

void
swap_free(int slot, int n)
{
	uvm_swap_free(slot, n);
}

bool
curlwp_is_pagedaemon(void)
{
	return uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
}

void
swapcluster_init(struct swapcluster *swc)
{
	swc->swc_slot = 0;
	swc->swc_nused = 0;
	swc->swc_nallocated = 0;
}

int
swapcluster_allocslots(struct swapcluster *swc)
{
	if (swc->swc_slot != 0)
		return 0;
	int npages = SWCLUSTPAGES;
	const int slot = uvm_swap_alloc(&npages, true);
	if (slot == 0)
		return ENOMEM;
	swc->swc_slot = slot;
	swc->swc_nallocated = npages;
	swc->swc_nused = 0;
	return 0;
}

int
swapcluster_add(struct swapcluster *swc, struct vm_page *pg)
{
	KASSERT(swc->swc_slot != 0 && swc->swc_nused < swc->swc_nallocated);
	const int slot = swc->swc_slot + swc->swc_nused;
	struct uvm_object *uobj = pg->uobject;
	if (uobj == nullptr) {
		KASSERT(mutex_owned(pg->uanon->an_lock));
		pg->uanon->an_swslot = slot;
	} else {
		KASSERT(mutex_owned(uobj->vmobjlock));
		if (uao_set_swslot(uobj, (int)(pg->offset >> PAGE_SHIFT), slot) == -1)
			return ENOMEM;
	}
	swc->swc_pages[swc->swc_nused++] = pg;
	return 0;
}

void
swapcluster_flush(struct swapcluster *swc, bool now)
{
	if (swc->swc_slot == 0)
		return;
	const int nused = swc->swc_nused;
	if (nused < swc->swc_nallocated) {
		if (!now)
			return;
		swap_free(swc->swc_slot + nused, swc->swc_nallocated - nused);
	}
	if (nused > 0) {
		uvmexp.pdpageouts++;
		mutex_spin_enter(&uvm_fpageqlock);
		uvm_pageout_start(nused);
		mutex_spin_exit(&uvm_fpageqlock);
		const int error = uvm_swap_put(swc->swc_slot, swc->swc_pages, nused, 0);
		KASSERT(error == 0 || error == ENOMEM);
		(void)error;
	}
	swc->swc_slot = 0;
	swc->swc_nused = 0;
	swc->swc_nallocated = 0;
}

int
swapcluster_nused(const struct swapcluster *swc)
{
	return swc->swc_nused;
}

// Reclaims pages from the inactive queue until free memory reaches four
// times the target (under uvm_pageqlock).
void
uvmpd_scan_queue(void)
{
	struct swapcluster swc;
	int dirtyreacts = 0;
	int lockownerfail = 0;
	swapcluster_init(&swc);
	uvmpdpol_scaninit();

	for (;;) {
		if (uvmexp.free + uvmexp.paging + swapcluster_nused(&swc) >= uvmexp.freetarg * 4 ||
		    dirtyreacts == 16)
			break;
		struct vm_page *p = uvmpdpol_selectvictim();
		if (p == nullptr)
			break;
		kmutex_t *slock = uvmpd_trylockowner(p);
		if (slock == nullptr) {
			// The holder may be waiting for us: give it a tick now
			// and then.
			if (++lockownerfail > 16) {
				mutex_exit(&uvm_pageqlock);
				(void)kpause("livelock", false, 1, nullptr);
				mutex_enter(&uvm_pageqlock);
				lockownerfail = 0;
			}
			continue;
		}
		if (p->flags & PG_BUSY) {
			mutex_exit(slock);
			uvmexp.pdbusy++;
			continue;
		}
		struct uvm_object *uobj = p->uobject;
		struct vm_anon *anon = p->uanon;
		if (uobj != nullptr)
			uvmexp.pdobscan++;
		else
			uvmexp.pdanscan++;

		if ((p->pqflags & PQ_SWAPBACKED) == 0) {
			KASSERT(uobj != nullptr);
			// A clean file page has nothing to write: freed here, it
			// spares the pager's walk and its locks, page by page.
			if ((p->flags & (PG_CLEAN | PG_RELEASED | PG_PAGEOUT)) == PG_CLEAN &&
			    p->wire_count == 0) {
				pmap_page_protect(p, VM_PROT_NONE);
				if (!pmap_clear_modify(p)) {
					uvm_pagefree(p);
					uvmexp.pdfreed++;
					mutex_exit(slock);
					continue;
				}
				p->flags &= ~PG_CLEAN;
			}
			mutex_exit(&uvm_pageqlock);
			(void)(uobj->pgops->pgo_put)(uobj, p->offset, p->offset + PAGE_SIZE,
			    PGO_CLEANIT | PGO_FREE);
			mutex_enter(&uvm_pageqlock);
			continue;
		}

		pmap_page_protect(p, VM_PROT_NONE);
		if ((p->flags & PG_CLEAN) && pmap_clear_modify(p))
			p->flags &= ~PG_CLEAN;
		// Without a good slot the page is the only copy (a clean
		// anonymous-object page without any slot reads back as zeros).
		if ((anon != nullptr && anon->an_swslot <= 0) ||
		    (anon == nullptr && uao_find_swslot(uobj, (int)(p->offset >> PAGE_SHIFT)) < 0))
			p->flags &= ~PG_CLEAN;

		if (p->flags & PG_CLEAN) {
			// The slot before the free: freeing reuses the page's offset.
			const int slot = anon != nullptr ? anon->an_swslot
			    : uao_find_swslot(uobj, (int)(p->offset >> PAGE_SHIFT));
			uvm_pagefree(p);
			uvmexp.pdfreed++;
			if (anon != nullptr)
				anon->an_page = nullptr;
			mutex_exit(slock);
			if (slot > 0) {
				// Its data lives only in swap now.
				mutex_enter(&uvm_swap_data_lock);
				uvmexp.swpgonly++;
				mutex_exit(&uvm_swap_data_lock);
			}
			continue;
		}

		if (uvmexp.free + uvmexp.paging > uvmexp.freetarg * 4) {
			mutex_exit(slock);
			continue;
		}
		(void)uvmpd_dropswap(p);
		if (swapcluster_allocslots(&swc) != 0) {
			dirtyreacts++;
			uvm_pageactivate(p);
			mutex_exit(slock);
			continue;
		}

		p->flags |= PG_BUSY | PG_PAGEOUT;
		uvm_pagedequeue(p);
		uvmexp.pgswapout++;
		mutex_exit(&uvm_pageqlock);
		if (swapcluster_add(&swc, p) != 0) {
			p->flags &= ~(PG_BUSY | PG_PAGEOUT);
			mutex_enter(&uvm_pageqlock);
			uvm_pageactivate(p);
			dirtyreacts++;
			mutex_exit(slock);
			continue;
		}
		mutex_exit(slock);
		swapcluster_flush(&swc, false);
		mutex_enter(&uvm_pageqlock);
		uvmexp.pdpending++;
	}
	mutex_exit(&uvm_pageqlock);
	swapcluster_flush(&swc, true);
	mutex_enter(&uvm_pageqlock);
}

void
uvmpd_scan(void)
{
	uvmexp.pdrevs++;
	const int pages_freed = uvmexp.pdfreed;
	uvmpd_scan_queue();
	int swap_shortage = 0;
	if (uvmexp.free < uvmexp.freetarg && uvmexp.swpginuse >= uvmexp.swpgavail &&
	    !swap_full() && pages_freed == uvmexp.pdfreed)
		swap_shortage = uvmexp.freetarg - uvmexp.free;
	uvmpdpol_balancequeue(swap_shortage);
	if (uvmexp.free < uvmexp.freemin)
		module_thread_kick();
}

} // namespace

void
uvmpd_tune(void)
{
	int val = uvmexp.npages / 200;
	val = MAX(val, (128 * 1024) >> PAGE_SHIFT);
	val = MIN(val, (1024 * 1024) >> PAGE_SHIFT);
	val *= ncpu > 0 ? (int)ncpu : 1;
	if (val < uvmexp.reserve_kernel + 1)
		val = uvmexp.reserve_kernel + 1;
	uvmexp.freemin = val;
	val = (uvmexp.freemin * 4) / 3;
	if (val <= uvmexp.freemin)
		val = uvmexp.freemin + 1;
	uvmexp.freetarg = val + atomic_swap_uint((volatile u_int *)&uvm_extrapages, 0);
	uvmexp.wiredmax = uvmexp.npages / 3;
}

void
uvm_kick_pdaemon(void)
{
	KASSERT(mutex_owned(&uvm_fpageqlock));
	if (uvmexp.free + uvmexp.paging < uvmexp.freemin ||
	    (uvmexp.free + uvmexp.paging < uvmexp.freetarg && uvmpdpol_needsscan_p()) ||
	    uvm_km_va_starved_p())
		wakeup(&uvm.pagedaemon);
}

void
uvm_wait(const char *wmsg)
{
	int timo = 0;
	// Before the daemon runs nothing reclaims and nothing would wake us:
	// the board's memory cannot hold the kernel, and waiting would idle
	// the boot for ever without a word.
	if (uvm.pagedaemon_lwp == nullptr)
		panic("uvm_wait: out of memory before the page daemon runs: %d of %d pages "
		    "free (%s)", uvmexp.free, uvmexp.npages, wmsg);
	mutex_spin_enter(&uvm_fpageqlock);
	if (curlwp_is_pagedaemon() && uvmexp.paging == 0) {
		printf("pagedaemon: deadlock detected!\n");
		timo = MAX(hz >> 3, 1);
	}
	uvm_pagedaemon_waiters++;
	wakeup(&uvm.pagedaemon);
	(void)mtsleep(&uvmexp.free, PNORELOCK, wmsg, timo, &uvm_fpageqlock);
}

void
uvm_pageout_start(int npages)
{
	KASSERT(mutex_owned(&uvm_fpageqlock));
	uvmexp.paging += npages;
}

void
uvm_pageout_done(int npages)
{
	KASSERT(mutex_owned(&uvm_fpageqlock));
	KASSERT(uvmexp.paging >= npages);
	uvmexp.paging -= npages;
	if (uvmexp.free <= uvmexp.reserve_kernel)
		wakeup(&uvm.pagedaemon);
	else {
		wakeup(&uvmexp.free);
		uvm_pagedaemon_waiters = 0;
	}
}

bool
uvm_reclaimable(void)
{
	if (!swap_full())
		return true;
	int active, inactive;
	uvm_estimatepageable(&active, &inactive);
	const int filepages = uvmexp.filepages + uvmexp.execpages - uvmexp.wired;
	return filepages >= MIN((active + inactive) >> 4, 5 * 1024 * 1024 >> PAGE_SHIFT);
}

void
uvm_estimatepageable(int *active, int *inactive)
{
	uvmpdpol_estimatepageable(active, inactive);
}

kmutex_t *
uvmpd_trylockowner(struct vm_page *pg)
{
	KASSERT(mutex_owned(&uvm_pageqlock));
	struct uvm_object *uobj = pg->uobject;
	kmutex_t *slock;
	if (uobj != nullptr)
		slock = uobj->vmobjlock;
	else if (pg->uanon != nullptr)
		slock = pg->uanon->an_lock;
	else
		return nullptr;	// on loan, its owner gone
	if (!mutex_tryenter(slock))
		return nullptr;
	if (uobj == nullptr && (pg->pqflags & PQ_ANON) == 0) {
		// The object gave the page up: the anon that borrowed it
		// owns it now.
		KASSERT(pg->loan_count > 0);
		pg->loan_count--;
		pg->pqflags |= PQ_ANON;
	}
	return slock;
}

bool
uvmpd_dropswap(struct vm_page *pg)
{
	struct vm_anon *anon = pg->uanon;
	bool result = false;
	if ((pg->pqflags & PQ_ANON) != 0 && anon->an_swslot != 0) {
		swap_free(anon->an_swslot, 1);
		anon->an_swslot = 0;
		pg->flags &= ~PG_CLEAN;
		result = true;
	} else if ((pg->pqflags & PQ_AOBJ) != 0) {
		const int slot = uao_set_swslot(pg->uobject, (int)(pg->offset >> PAGE_SHIFT), 0);
		if (slot > 0)
			swap_free(slot, 1);
		if (slot != 0) {
			pg->flags &= ~PG_CLEAN;
			result = true;
		}
	}
	return result;
}

bool
uvmpd_trydropswap(struct vm_page *pg)
{
	if (pg->flags & PG_BUSY)
		return false;
	kmutex_t *slock = uvmpd_trylockowner(pg);
	if (slock == nullptr)
		return false;
	bool result = false;
	if ((pg->flags & PG_BUSY) == 0)
		result = uvmpd_dropswap(pg);
	mutex_exit(slock);
	return result;
}

void
uvmpd_pass(void)
{
	const bool kmem_starved = uvm_km_va_starved_p();
	mutex_enter(&uvm_pageqlock);
	if (uvmexp.npages != last_npages || uvm_extrapages != last_extrapages) {
		mutex_spin_enter(&uvm_fpageqlock);
		uvmpd_tune();
		mutex_spin_exit(&uvm_fpageqlock);
		last_npages = uvmexp.npages;
		last_extrapages = uvm_extrapages;
	}
	uvmpdpol_tune();

	mutex_spin_enter(&uvm_fpageqlock);
	int bufcnt = uvmexp.freetarg - uvmexp.free;
	if (bufcnt < 0)
		bufcnt = 0;
	const bool needsfree = uvmexp.free + uvmexp.paging < uvmexp.freetarg;
	const bool needsscan = needsfree || uvmpdpol_needsscan_p();
	if (needsscan) {
		mutex_spin_exit(&uvm_fpageqlock);
		uvmpd_scan();
		mutex_spin_enter(&uvm_fpageqlock);
	}
	if (uvmexp.free > uvmexp.reserve_kernel || uvmexp.paging == 0) {
		wakeup(&uvmexp.free);
		uvm_pagedaemon_waiters = 0;
	}
	mutex_spin_exit(&uvm_fpageqlock);
	mutex_exit(&uvm_pageqlock);

	if (needsfree || kmem_starved) {
		struct pool *pp = nullptr;
		uint64_t where = 0;
		pool_drain_start(&pp, &where);
		mutex_enter(&bufcache_lock);
		(void)buf_drain(bufcnt << PAGE_SHIFT);
		mutex_exit(&bufcache_lock);
		if (pp != nullptr)
			pool_drain_end(pp, where);
	}
}

void
uvm_pageout(void *)
{
	uvm.pagedaemon_lwp = curlwp;
	mutex_enter(&uvm_pageqlock);
	last_npages = uvmexp.npages;
	last_extrapages = uvm_extrapages;
	mutex_spin_enter(&uvm_fpageqlock);
	uvmpd_tune();
	mutex_spin_exit(&uvm_fpageqlock);
	mutex_exit(&uvm_pageqlock);

	for (;;) {
		const bool kmem_starved = uvm_km_va_starved_p();
		mutex_spin_enter(&uvm_fpageqlock);
		if ((uvm_pagedaemon_waiters == 0 || uvmexp.paging > 0) && !kmem_starved) {
			(void)mtsleep(&uvm.pagedaemon, PNORELOCK, "pgdaemon", 0,
			    &uvm_fpageqlock);
			uvmexp.pdwoke++;
		} else
			mutex_spin_exit(&uvm_fpageqlock);
		uvmpd_pass();
	}
}
