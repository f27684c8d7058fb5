// Anons: allocation, disposal of lists whose counts reached zero, and the
// release of an anon whose page was busy when its last reference went.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/pool.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_pdpolicy.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_swap.h"
#include "sys/errno.h"


static pool_cache_t uvm_anon_cache;

static int
uvm_anon_ctor(void *, void *object, int)
{
	memset(object, 0, sizeof(struct vm_anon));
	return 0;
}

void
uvm_anon_init(void)
{
	uvm_anon_cache = pool_cache_init(sizeof(struct vm_anon), 0, 0, 0,
	    "anonpl", nullptr, IPL_NONE, uvm_anon_ctor, nullptr, nullptr);
}

struct vm_anon *
uvm_analloc(void)
{
	struct vm_anon *anon = (struct vm_anon *)pool_cache_get(uvm_anon_cache, PR_NOWAIT);
	if (anon != nullptr) {
		anon->an_ref = 1;
		anon->an_lock = nullptr;
		anon->an_page = nullptr;
		anon->an_swslot = 0;
		uvmexp.nanon++;
	}
	return anon;
}

void
uvm_anon_free(struct vm_anon *anon)
{
	KASSERT(anon->an_ref == 0 && anon->an_lock == nullptr);
	KASSERT(anon->an_page == nullptr && anon->an_swslot == 0);
	uvmexp.nanon--;
	pool_cache_put(uvm_anon_cache, anon);
}

void
uvm_anon_dropswap(struct vm_anon *anon)
{
	// -1 marks a bad slot, which stays allocated.
	if (anon->an_swslot > 0)
		uvm_swap_free(anon->an_swslot, 1);
	anon->an_swslot = 0;
}

struct vm_page *
uvm_anon_lockloanpg(struct vm_anon *anon)
{
	// Loans are not made on these kernels yet; the page is the anon's.
	return anon->an_page;
}

bool
uvm_anon_dispose(struct vm_anon *anon)
{
	struct vm_page *pg = anon->an_page;
	if (pg != nullptr) {
		pmap_page_protect(pg, VM_PROT_NONE);
		if (pg->flags & PG_BUSY) {
			pg->flags |= PG_RELEASED;
			mutex_obj_hold(anon->an_lock);
			return false;
		}
		mutex_enter(&uvm_pageqlock);
		uvm_pagefree(pg);
		mutex_exit(&uvm_pageqlock);
	} else if (anon->an_swslot > 0) {
		// Its data lived only in swap.
		mutex_enter(&uvm_swap_data_lock);
		uvmexp.swpgonly--;
		mutex_exit(&uvm_swap_data_lock);
	}
	uvm_anon_dropswap(anon);
	anon->an_swslot = 0;
	uvmpdpol_anfree(anon);
	return true;
}

void
uvm_anon_freelst(struct vm_amap *amap, struct vm_anon *anonlst)
{
	struct vm_anon *next, **link = &anonlst;
	if (anonlst == nullptr) {
		amap_unlock(amap);
		return;
	}
	for (struct vm_anon *anon = anonlst; anon != nullptr; anon = next) {
		next = anon->an_freelink;
		if (!uvm_anon_dispose(anon))
			*link = next;	// freed later by uvm_anon_release
		else
			link = &anon->an_freelink;
	}
	amap_unlock(amap);
	for (struct vm_anon *anon = anonlst; anon != nullptr; anon = next) {
		next = anon->an_freelink;
		anon->an_freelink = nullptr;	// also the count: back to 0
		anon->an_lock = nullptr;
		uvm_anon_free(anon);
	}
}

void
uvm_anon_release(struct vm_anon *anon)
{
	struct vm_page *pg = anon->an_page;
	KASSERT(pg != nullptr && (pg->flags & PG_RELEASED) && (pg->flags & PG_BUSY));
	mutex_enter(&uvm_pageqlock);
	uvm_pagefree(pg);
	mutex_exit(&uvm_pageqlock);
	bool done = uvm_anon_dispose(anon);
	KASSERT(done);
	(void)done;
	kmutex_t *lock = anon->an_lock;
	mutex_exit(lock);
	mutex_obj_free(lock);
	anon->an_lock = nullptr;
	uvm_anon_free(anon);
}

bool
uvm_anon_pagein(struct vm_amap *amap, struct vm_anon *anon)
{
	// Called with the anon locked; returns with it unlocked, true when
	// memory ran out.
	const int error = uvmfault_anonget(nullptr, amap, anon);
	switch (error) {
	case 0:
		break;
	case EIO:
	case ERESTART:
		// The slot went bad (its data are lost), or the anon went
		// away meanwhile: nothing left to page in.
		return false;
	default:
		return true;
	}
	struct vm_page *pg = anon->an_page;
	struct uvm_object *uobj = pg->uobject;
	// The data are in memory now: the slot can go, and the page is
	// dirty again.
	uvm_anon_dropswap(anon);
	pg->flags &= ~PG_CLEAN;
	mutex_enter(&uvm_pageqlock);
	if (pg->wire_count == 0)
		uvm_pagedeactivate(pg);
	mutex_exit(&uvm_pageqlock);
	if (uobj != nullptr)
		mutex_exit(uobj->vmobjlock);
	mutex_exit(anon->an_lock);
	return false;
}
