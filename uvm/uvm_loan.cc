// Page loans: the kernel uses a process's or an object's pages directly
// for the length of an I/O. A loaned page is read-only everywhere and
// counts its loans; a writer through the owner first breaks the loan (a
// copy replaces the page in its owner), and a page its owner frees while
// on loan only loses its owner: the last unloan frees it.
//
// Loans to anons are refused (EINVAL): nothing here asks for them, and the
// anon reference they took would never be given back.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/atomic.h"
#include "sys/timevar.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_pdaemon.h"
#include "uvm/uvm_loan.h"

struct uvm_object uvm_loanzero_object;
kmutex_t uvm_loanzero_lock;

namespace {

constexpr int UVM_LOAN_GROUP = 16;

int
ulz_put(struct uvm_object *uobj, voff_t start, voff_t stop, int flags)
{
	KASSERT(mutex_owned(uobj->vmobjlock));
	// The zero page is never freed: it only leaves the queues while no
	// anon uses it.
	if ((flags & PGO_FREE) != 0) {
		struct vm_page *pg = uvm_pagelookup(uobj, 0);
		if (pg != nullptr) {
			mutex_enter(&uvm_pageqlock);
			if (pg->uanon != nullptr)
				uvm_pageactivate(pg);
			else
				uvm_pagedequeue(pg);
			mutex_exit(&uvm_pageqlock);
		}
	}
	mutex_exit(uobj->vmobjlock);
	return 0;
}

const struct uvm_pagerops ulz_pager = {
	nullptr, nullptr, nullptr, nullptr, nullptr, ulz_put,
};

// The owner's lock of a page, tried: its object's, else its anon's, else
// none. False when a lock could not be had at once.
bool
trylock_owner(struct vm_page *pg, kmutex_t **lockp)
{
	kmutex_t *lock = nullptr;
	if (pg->uobject != nullptr)
		lock = pg->uobject->vmobjlock;
	else if (pg->uanon != nullptr)
		lock = pg->uanon->an_lock;
	*lockp = lock;
	return lock == nullptr || mutex_tryenter(lock);
}

// One more loan on a page whose owner is locked (uvm_pageqlock held).
void
loan_one(struct vm_page *pg)
{
	if (pg->loan_count == 0)
		pmap_page_protect(pg, VM_PROT_READ);
	pg->loan_count++;
	uvm_pageactivate(pg);
}

// The zero page, allocated on first use (zero object locked).
struct vm_page *
loanzero_page(void)
{
	struct vm_page *pg = uvm_pagelookup(&uvm_loanzero_object, 0);
	if (pg != nullptr)
		return pg;
	pg = uvm_pagealloc(&uvm_loanzero_object, 0, nullptr, UVM_PGA_ZERO);
	if (pg == nullptr)
		return nullptr;
	pg->flags &= ~(PG_WANTED | PG_BUSY | PG_FAKE);
	pg->flags |= PG_RDONLY;
	mutex_enter(&uvm_pageqlock);
	uvm_pageactivate(pg);
	mutex_exit(&uvm_pageqlock);
	return pg;
}

// One page of the map at va, loaned into *pgp; ERESTART to look it up
// again (locks were dropped).
int
loan_va(struct vm_map *map, vaddr_t va, struct vm_page **pgp)
{
	struct uvm_faultinfo ufi;
	ufi.orig_map = map;
	ufi.orig_rvaddr = va;
	ufi.orig_size = PAGE_SIZE;
	if (!uvmfault_lookup(&ufi, false))
		return ENOENT;
	struct vm_map_entry *entry = ufi.entry;
	struct vm_amap *amap = entry->aref.ar_amap;
	struct uvm_object *uobj = entry->object.uvm_obj;
	if (amap != nullptr)
		amap_lock(amap);
	struct vm_anon *anon = amap != nullptr ?
	    amap_lookup(&entry->aref, va - entry->start) : nullptr;

	if (anon != nullptr) {
		const int error = uvmfault_anonget(&ufi, amap, anon);
		if (error == ERESTART)
			return ERESTART;
		if (error == EAGAIN) {
			(void)kpause("loanagain", false, hz / 2, nullptr);
			return ERESTART;
		}
		if (error != 0)
			return EINVAL;
		struct vm_page *pg = anon->an_page;
		mutex_enter(&uvm_pageqlock);
		if (pg->wire_count > 0) {
			mutex_exit(&uvm_pageqlock);
			uvmfault_unlockall(&ufi, amap, nullptr);
			return EINVAL;
		}
		loan_one(pg);
		mutex_exit(&uvm_pageqlock);
		*pgp = pg;
		uvmfault_unlockall(&ufi, amap, nullptr);
		return 0;
	}

	if (uobj != nullptr) {
		const voff_t off = entry->offset + (va - entry->start);
		mutex_enter(uobj->vmobjlock);
		struct vm_page *pg = nullptr;
		int npages = 1;
		int error = uobj->pgops->pgo_get != nullptr ?
		    uobj->pgops->pgo_get(uobj, off, &pg, &npages, 0, VM_PROT_READ, UVM_ADV_NORMAL,
		    PGO_LOCKED) : EIO;
		if (error != 0 && error != EBUSY) {
			mutex_exit(uobj->vmobjlock);
			uvmfault_unlockall(&ufi, amap, nullptr);
			return error;
		}
		if (error == EBUSY) {
			uvmfault_unlockall(&ufi, amap, uobj);
			npages = 1;
			pg = nullptr;
			error = uobj->pgops->pgo_get(uobj, off, &pg, &npages, 0, VM_PROT_READ,
			    UVM_ADV_NORMAL, PGO_SYNCIO);
			if (error == EAGAIN) {
				(void)kpause("fltagain2", false, hz / 2, nullptr);
				return ERESTART;
			}
			if (error != 0)
				return error;
			const bool locked = uvmfault_relock(&ufi);
			if (locked && amap != nullptr)
				amap_lock(amap);
			uobj = pg->uobject;
			mutex_enter(uobj->vmobjlock);
			if ((pg->flags & PG_RELEASED) != 0 || !locked ||
			    (amap != nullptr && amap_lookup(&ufi.entry->aref, va - ufi.entry->start) !=
			    nullptr)) {
				if (locked)
					uvmfault_unlockall(&ufi, amap, nullptr);
				if (pg->flags & PG_WANTED)
					wakeup(pg);
				mutex_enter(&uvm_pageqlock);
				if (pg->flags & PG_RELEASED)
					uvm_pagefree(pg);
				else {
					uvm_pageactivate(pg);
					pg->flags &= ~(PG_BUSY | PG_WANTED);
				}
				mutex_exit(&uvm_pageqlock);
				mutex_exit(uobj->vmobjlock);
				return ERESTART;
			}
		}
		error = uvm_loanpage(&pg, 1);
		mutex_exit(uobj->vmobjlock);
		uvmfault_unlockall(&ufi, amap, nullptr);
		if (error != 0)
			return EINVAL;
		*pgp = pg;
		return 0;
	}

	if (UVM_ET_ISCOPYONWRITE(entry)) {
		mutex_enter(&uvm_loanzero_lock);
		struct vm_page *pg = loanzero_page();
		if (pg == nullptr) {
			mutex_exit(&uvm_loanzero_lock);
			uvmfault_unlockall(&ufi, amap, nullptr);
			uvm_wait("loanzero");
			return ERESTART;
		}
		mutex_enter(&uvm_pageqlock);
		pg->loan_count++;
		mutex_exit(&uvm_pageqlock);
		mutex_exit(&uvm_loanzero_lock);
		*pgp = pg;
		uvmfault_unlockall(&ufi, amap, nullptr);
		return 0;
	}
	uvmfault_unlockall(&ufi, amap, nullptr);
	return EINVAL;
}

} // namespace

void
uvm_loan_init(void)
{
	mutex_init(&uvm_loanzero_lock, MUTEX_DEFAULT, IPL_NONE);
	uvm_obj_init(&uvm_loanzero_object, &ulz_pager, false, 0);
	uvm_obj_setlock(&uvm_loanzero_object, &uvm_loanzero_lock);
}

int
uvm_loan(struct vm_map *map, vaddr_t start, vsize_t len, void *v, int flags)
{
	struct vm_page **result = (struct vm_page **)v;
	if ((flags & (UVM_LOAN_TOANON | UVM_LOAN_TOPAGE)) != UVM_LOAN_TOPAGE)
		return EINVAL;	// loans to anons are not made
	if ((map->flags & VM_MAP_INTRSAFE) != 0)
		return ENOENT;
	start = trunc_page(start);
	const int npages = (int)(round_page(start + len) - start) >> PAGE_SHIFT;
	int done = 0;
	while (done < npages) {
		const int error = loan_va(map, start + ((vaddr_t)done << PAGE_SHIFT), &result[done]);
		if (error == ERESTART)
			continue;
		if (error != 0) {
			if (done > 0)
				uvm_unloanpage(result, done);
			return error;
		}
		done++;
	}
	return 0;
}

int
uvm_loanpage(struct vm_page **pgpp, int npages)
{
	int i, error = 0;
	for (i = 0; i < npages; i++) {
		struct vm_page *pg = pgpp[i];
		KASSERT(pg->uobject != nullptr && (pg->flags & PG_BUSY) != 0);
		KASSERT(mutex_owned(pg->uobject->vmobjlock));
		mutex_enter(&uvm_pageqlock);
		if (pg->wire_count > 0) {
			mutex_exit(&uvm_pageqlock);
			error = EBUSY;
			break;
		}
		loan_one(pg);
		mutex_exit(&uvm_pageqlock);
	}
	uvm_page_unbusy(pgpp, npages);
	if (error != 0 && i > 0) {
		// End the loans of this call; the owner's lock is ours.
		kmutex_t *slock = pgpp[0]->uobject->vmobjlock;
		mutex_exit(slock);
		uvm_unloan(pgpp, i, UVM_LOAN_TOPAGE);
		mutex_enter(slock);
	}
	return error;
}

void
uvm_unloanpage(struct vm_page **ploans, int npages)
{
	mutex_enter(&uvm_pageqlock);
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = ploans[i];
		kmutex_t *slock;
		// Page queues before the owner is the wrong order: only try.
		while (!trylock_owner(pg, &slock)) {
			mutex_exit(&uvm_pageqlock);
			(void)kpause("livelock", false, 1, nullptr);
			mutex_enter(&uvm_pageqlock);
		}
		KASSERT(pg->loan_count > 0);
		pg->loan_count--;
		if (pg->uobject == nullptr && pg->uanon != nullptr &&
		    (pg->pqflags & PQ_ANON) == 0) {
			// The anon that borrowed it owns it now.
			KASSERT(pg->loan_count > 0);
			pg->loan_count--;
			pg->pqflags |= PQ_ANON;
		}
		if (pg->loan_count == 0 && pg->uobject == nullptr && pg->uanon == nullptr) {
			KASSERT((pg->flags & PG_BUSY) == 0);
			uvm_pagefree(pg);
		}
		if (slock != nullptr)
			mutex_exit(slock);
	}
	mutex_exit(&uvm_pageqlock);
}

void
uvm_unloan(void *v, int npages, int flags)
{
	if ((flags & UVM_LOAN_TOANON) != 0)
		return;
	uvm_unloanpage((struct vm_page **)v, npages);
}

int
uvm_loanuobjpages(struct uvm_object *uobj, voff_t pgoff, int orignpages,
    struct vm_page **origpgpp)
{
	int ndone = 0;
	while (ndone < orignpages) {
		struct vm_page **pgpp = &origpgpp[ndone];
		int npages = MIN(orignpages - ndone, UVM_LOAN_GROUP);
		memset(pgpp, 0, sizeof(*pgpp) * (size_t)npages);
		mutex_enter(uobj->vmobjlock);
		int error = uobj->pgops->pgo_get(uobj, pgoff + ((voff_t)ndone << PAGE_SHIFT), pgpp,
		    &npages, 0, VM_PROT_READ, 0, PGO_SYNCIO | PGO_ALLPAGES);
		if (error == EAGAIN) {
			(void)kpause("loanuopg", false, hz / 2, nullptr);
			continue;
		}
		if (error != 0) {
			if (ndone > 0)
				uvm_unloan(origpgpp, ndone, UVM_LOAN_TOPAGE);
			return error;
		}
		// Pagers may hand back fewer than asked: loan the leading run.
		for (int i = 0; i < npages; i++)
			if (pgpp[i] == nullptr) {
				npages = i;
				break;
			}
		if (npages == 0) {
			if (ndone > 0)
				uvm_unloan(origpgpp, ndone, UVM_LOAN_TOPAGE);
			return EIO;
		}
		// Loaned in runs of pages that share one owner's lock. A page
		// released meanwhile sends itself and the pages after it back
		// to the pager; the run before it stays loaned.
		int got = 0, rest = 0;
		bool released = false;
		while (got < npages && !released) {
			kmutex_t *slock = pgpp[got]->uobject->vmobjlock;
			mutex_enter(slock);
			int end = got;
			while (end < npages && pgpp[end]->uobject->vmobjlock == slock &&
			    (pgpp[end]->flags & PG_RELEASED) == 0)
				end++;
			released = end < npages && pgpp[end]->uobject->vmobjlock == slock;
			if (end > got)
				error = uvm_loanpage(&pgpp[got], end - got);
			mutex_exit(slock);
			if (error != 0) {
				// That run's loans are ended and its pages unbusied.
				rest = end;
				break;
			}
			got = rest = end;
		}
		for (int i = rest; (released || error != 0) && i < npages; i++) {
			kmutex_t *l = pgpp[i]->uobject->vmobjlock;
			mutex_enter(l);
			mutex_enter(&uvm_pageqlock);
			uvm_page_unbusy(&pgpp[i], 1);
			mutex_exit(&uvm_pageqlock);
			mutex_exit(l);
		}
		if (error != 0) {
			if (ndone + got > 0)
				uvm_unloan(origpgpp, ndone + got, UVM_LOAN_TOPAGE);
			return error;
		}
		ndone += got;
	}
	return 0;
}

struct vm_page *
uvm_loanbreak(struct vm_page *uobjpage)
{
	struct uvm_object *uobj = uobjpage->uobject;
	KASSERT(uobj != nullptr && mutex_owned(uobj->vmobjlock));
	KASSERT((uobjpage->flags & PG_BUSY) != 0);
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	if (pg == nullptr)
		return nullptr;
	uvm_pagecopy(uobjpage, pg);
	pg->flags &= ~PG_FAKE;
	pmap_page_protect(uobjpage, VM_PROT_NONE);
	if ((uobjpage->flags & PG_CLEAN) != 0 && !pmap_clear_modify(uobjpage)) {
		pmap_clear_modify(pg);
		pg->flags |= PG_CLEAN;
	} else
		pg->flags &= ~PG_CLEAN;
	if (uobjpage->flags & PG_WANTED)
		wakeup(uobjpage);
	uobjpage->flags &= ~(PG_WANTED | PG_BUSY);
	mutex_enter(&uvm_pageqlock);
	uvm_pagereplace(uobjpage, pg);
	// The old page now belongs to its borrowers.
	if (uobjpage->uanon == nullptr)
		uvm_pagedequeue(uobjpage);
	uvm_pageactivate(pg);
	mutex_exit(&uvm_pageqlock);
	return pg;
}

int
uvm_loanbreak_anon(struct vm_anon *anon, struct uvm_object *uobj)
{
	KASSERT(mutex_owned(anon->an_lock));
	KASSERT(uobj == nullptr || mutex_owned(uobj->vmobjlock));
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	if (pg == nullptr)
		return ENOMEM;
	struct vm_page *old = anon->an_page;
	uvm_pagecopy(old, pg);
	pmap_page_protect(old, VM_PROT_NONE);
	mutex_enter(&uvm_pageqlock);
	old->uanon = nullptr;
	if ((old->pqflags & PQ_ANON) != 0) {
		old->pqflags &= ~PQ_ANON;
		atomic_add_int((volatile u_int *)&uvmexp.anonpages, -1);
	}
	if (uobj != nullptr) {
		// The anon borrowed it from the object.
		old->loan_count--;
	} else
		uvm_pagedequeue(old);
	anon->an_page = pg;
	pg->uanon = anon;
	pg->pqflags |= PQ_ANON;
	atomic_inc_uint((volatile u_int *)&uvmexp.anonpages);
	uvm_pageactivate(pg);
	mutex_exit(&uvm_pageqlock);
	if (uobj != nullptr)
		mutex_exit(uobj->vmobjlock);
	pg->flags &= ~(PG_BUSY | PG_FAKE);
	return 0;
}
