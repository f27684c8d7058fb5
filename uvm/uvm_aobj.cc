// Anonymous objects: the record, its pager (reference, detach, get, put)
// and the per-page swap-slot bookkeeping (an array for small objects, a
// hash of 16-page clusters for large ones).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/hash.h"
#include "sys/atomic.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_swap.h"


// Backs zero-fill memory with pages and swap slots, and takes both back when the last reference
// goes. A page is looked for in memory first, then through its slot number, and is zero-filled
// when it has neither; uao_get walks that path, and uao_swap_off reuses it to empty a range of
// slots. Pages and slot tables are worked on under the object's vmobjlock, the list of objects
// under uao_list_lock, which is let go before an object lock is taken or a reference dropped.
// uao_init must come before the first uao_create, since it sets up the list, its lock and the
// cluster pool.
static void uao_reference_op(struct uvm_object *);
static void uao_detach_op(struct uvm_object *);
static int uao_get(struct uvm_object *, voff_t, struct vm_page **, int *,
    int, vm_prot_t, int, int);
static int uao_put(struct uvm_object *, voff_t, voff_t, int);

// The entries are positional. The null fourth one is the fault hook, which ubc_pager fills with
// ubc_fault; without it faults take the generic path, which calls uao_get.
const struct uvm_pagerops aobj_pager = {
	nullptr, uao_reference_op, uao_detach_op, nullptr, uao_get, uao_put,
};

static LIST_HEAD(, uvm_aobj) uao_list;
static kmutex_t uao_list_lock;		// uao_list only
static struct pool uao_swhash_elt_pool;
static struct uvm_aobj kernel_object_store;
static kmutex_t kernel_object_lock;
// Records how far the kernel object has come: 0, then UAO_FLAG_KERNOBJ, then UAO_FLAG_KERNSLOTS.
// uao_create asserts that order.
static int kobj_alloced;

// The cast holds only while u_obj is the first member of struct uvm_aobj.
static inline struct uvm_aobj *
aobj_of(struct uvm_object *uobj)
{
	return (struct uvm_aobj *)uobj;
}

// Decides which of u_swslots and u_swhash is valid, so u_pages must not cross the limit once the
// table exists. An object of 64 pages has the array, one of 65 the hash.
static inline bool
uao_usesswhash(const struct uvm_aobj *aobj)
{
	return aobj->u_pages > (uint64_t)UAO_SLOTARRAY_MAX;
}

void
uao_init(void)
{
	static bool done;
	// A second run would empty uao_list and lose the objects already on it.
	if (done)
		return;
	done = true;
	LIST_INIT(&uao_list);
	mutex_init(&uao_list_lock, MUTEX_DEFAULT, IPL_NONE);
	pool_init(&uao_swhash_elt_pool, sizeof(struct uao_swhash_elt), 0, 0, 0,
	    "uaoeltpl", nullptr, IPL_VM);
}

// Finds the cluster that holds a page's slot: page 37 has tag 37 / 16 = 2 and sits at index 37 %
// 16 = 5. With create set, a missing cluster is added, all slots 0 and count 0, so the caller must
// store a slot at once: a cluster is kept only while its count is above 0.
static struct uao_swhash_elt *
uao_find_swhash_elt(struct uvm_aobj *aobj, int pageidx, bool create)
{
	uint64_t tag = (uint64_t)pageidx / UAO_SWHASH_CLUSTER_SIZE;
	struct uao_swhash *head = &aobj->u_swhash[tag & aobj->u_swhashmask];
	struct uao_swhash_elt *elt;
	LIST_FOREACH(elt, head, list)
		if (elt->tag == tag)
			return elt;
	if (!create)
		return nullptr;
	// Does not sleep for memory, as the caller holds the object's lock; null goes back to the
	// caller instead.
	elt = (struct uao_swhash_elt *)pool_get(&uao_swhash_elt_pool, PR_NOWAIT);
	if (elt == nullptr)
		return nullptr;
	LIST_INSERT_HEAD(head, elt, list);
	elt->tag = tag;
	elt->count = 0;
	memset(elt->slots, 0, sizeof(elt->slots));
	return elt;
}

int
uao_find_swslot(struct uvm_object *uobj, int pageidx)
{
	struct uvm_aobj *aobj = aobj_of(uobj);
	if (aobj->u_flags & UAO_FLAG_NOSWAPSLOTS)
		return 0;
	if (uao_usesswhash(aobj)) {
		struct uao_swhash_elt *elt = uao_find_swhash_elt(aobj, pageidx, false);
		return elt != nullptr ? elt->slots[pageidx % UAO_SWHASH_CLUSTER_SIZE] : 0;
	}
	return aobj->u_swslots[pageidx];
}

// Stores a slot and returns the old one, which the caller then has to free. Storing 0 never
// creates a cluster. A result of -1 can mean that no cluster could be allocated for a nonzero
// slot, or that the old value was SWSLOT_BAD.
int
uao_set_swslot(struct uvm_object *uobj, int pageidx, int slot)
{
	struct uvm_aobj *aobj = aobj_of(uobj);
	if (aobj->u_flags & UAO_FLAG_NOSWAPSLOTS)
		return 0;
	if (uao_usesswhash(aobj)) {
		struct uao_swhash_elt *elt = uao_find_swhash_elt(aobj, pageidx, slot != 0);
		if (elt == nullptr)
			return slot != 0 ? -1 : 0;
		int *sp = &elt->slots[pageidx % UAO_SWHASH_CLUSTER_SIZE];
		int oldslot = *sp;
		if (oldslot == 0 && slot != 0)
			elt->count++;
		else if (oldslot != 0 && slot == 0)
			elt->count--;
		*sp = slot;
		// Clusters without slots are given back at once, so elt must not be touched after this by
		// callers either; uao_dropswap_range allows for that.
		if (elt->count == 0) {
			LIST_REMOVE(elt, list);
			pool_put(&uao_swhash_elt_pool, elt);
		}
		return oldslot;
	}
	int oldslot = aobj->u_swslots[pageidx];
	aobj->u_swslots[pageidx] = slot;
	return oldslot;
}

void
uao_dropswap(struct uvm_object *uobj, int pageidx)
{
	const int slot = uao_set_swslot(uobj, pageidx, 0);
	// 0 means there was no slot, and a negative value is the bad marker, whose real slot stays
	// allocated; neither may reach uvm_swap_free.
	if (slot <= 0)
		return;
	uvm_swap_free(slot, 1);
	// The lookup decides the accounting, so a caller that is also freeing the page must call this
	// while the page is still in the object. Otherwise swpgonly would drop for data that was in
	// memory too.
	if (uvm_pagelookup(uobj, (voff_t)pageidx << PAGE_SHIFT) == nullptr) {
		// Its data lived only in swap.
		mutex_enter(&uvm_swap_data_lock);
		uvmexp.swpgonly--;
		mutex_exit(&uvm_swap_data_lock);
	}
}

void
uao_dropswap_range(struct uvm_object *uobj, voff_t start, voff_t end)
{
	struct uvm_aobj *aobj = aobj_of(uobj);
	if (aobj->u_flags & UAO_FLAG_NOSWAPSLOTS)
		return;
	int64_t s = start >> PAGE_SHIFT;
	// An end of 0 stands for the end of the object, so a range of 0, 0 covers it all.
	int64_t e = end == 0 ? (int64_t)aobj->u_pages : end >> PAGE_SHIFT;
	if (e > (int64_t)aobj->u_pages)
		e = (int64_t)aobj->u_pages;
	if (uao_usesswhash(aobj)) {
		// Walk the clusters held, not every page: a large object
		// (tmpfs makes 2 GiB ones) holds few.
		for (u_long b = 0; b <= aobj->u_swhashmask; b++) {
			struct uao_swhash_elt *elt = LIST_FIRST(&aobj->u_swhash[b]);
			while (elt != nullptr) {
				// Read ahead, because dropping the last slot below frees elt and its links.
				struct uao_swhash_elt *next = LIST_NEXT(elt, list);
				int64_t base = (int64_t)elt->tag * UAO_SWHASH_CLUSTER_SIZE;
				for (int j = 0; j < UAO_SWHASH_CLUSTER_SIZE; j++) {
					if (base + j < s || base + j >= e || elt->slots[j] == 0)
						continue;
					// Has to be taken before the drop, for the same reason: with a count of 1, elt
					// is gone once uao_dropswap returns.
					bool last = elt->count == 1;
					uao_dropswap(uobj, (int)(base + j));
					if (last)
						break;	// the cluster went with its last slot
				}
				elt = next;
			}
		}
		return;
	}
	for (int64_t i = s; i < e; i++)
		if (uao_find_swslot(uobj, (int)i) != 0)
			uao_dropswap(uobj, (int)i);
}

struct uvm_object *
uao_create(vsize_t size, int flags)
{
	uint64_t pages = round_page((uint64_t)size) >> PAGE_SHIFT;
	struct uvm_aobj *aobj;
	unsigned refs;

	if (flags & UAO_FLAG_KERNOBJ) {
		KASSERT(!kobj_alloced);
		aobj = &kernel_object_store;
		aobj->u_pages = pages;
		aobj->u_flags = UAO_FLAG_NOSWAPSLOTS;
		refs = UVM_OBJ_KERN;
		kobj_alloced = UAO_FLAG_KERNOBJ;
	} else if (flags & UAO_FLAG_KERNSLOTS) {
		// Second stage for the kernel object, once hashinit can be used. It ignores size and keeps
		// the u_pages of the first stage, and it builds a hash whatever that size is, so it relies
		// on the object being larger than UAO_SLOTARRAY_MAX pages. The object is already
		// initialised and listed, hence the early return.
		KASSERT(kobj_alloced == UAO_FLAG_KERNOBJ);
		aobj = &kernel_object_store;
		kobj_alloced = UAO_FLAG_KERNSLOTS;
		aobj->u_swhash = (struct uao_swhash *)hashinit(
		    MIN((int)(aobj->u_pages / UAO_SWHASH_CLUSTER_SIZE), UAO_SWHASH_MAXBUCKETS),
		    HASH_LIST, false, &aobj->u_swhashmask);
		if (aobj->u_swhash == nullptr)
			panic("uao_create: hashinit swhash failed");
		aobj->u_flags &= ~UAO_FLAG_NOSWAPSLOTS;
		return &aobj->u_obj;
	} else {
		aobj = (struct uvm_aobj *)kmem_zalloc(sizeof(*aobj), KM_SLEEP);
		aobj->u_pages = pages;
		aobj->u_flags = 0;
		refs = 1;
		if (uao_usesswhash(aobj)) {
			// One bucket per cluster, up to 256: 65 pages ask for 4, and 4096 pages or more ask
			// for 256.
			aobj->u_swhash = (struct uao_swhash *)hashinit(
			    MIN((int)(pages / UAO_SWHASH_CLUSTER_SIZE), UAO_SWHASH_MAXBUCKETS),
			    HASH_LIST, true, &aobj->u_swhashmask);
			if (aobj->u_swhash == nullptr)
				panic("uao_create: hashinit swhash failed");
		} else {
			aobj->u_swslots = (int *)kmem_zalloc(pages * sizeof(int), KM_SLEEP);
			if (aobj->u_swslots == nullptr)
				panic("uao_create: swslots allocation failed");
		}
	}

	bool kernobj = (flags & UAO_FLAG_KERNOBJ) != 0;
	uvm_obj_init(&aobj->u_obj, &aobj_pager, !kernobj, refs);
	if (kernobj) {
		// The kernel object uses a static lock; for the others uvm_obj_init is told to allocate
		// one.
		mutex_init(&kernel_object_lock, MUTEX_DEFAULT, IPL_NONE);
		uvm_obj_setlock(&aobj->u_obj, &kernel_object_lock);
	}
	mutex_enter(&uao_list_lock);
	LIST_INSERT_HEAD(&uao_list, aobj, u_list);
	mutex_exit(&uao_list_lock);
	return &aobj->u_obj;
}

// The kernel object is not counted, here or in uao_detach, so its uo_refs keeps the UVM_OBJ_KERN
// value that marks it.
void
uao_reference(struct uvm_object *uobj)
{
	if (UVM_OBJ_IS_KERN_OBJECT(uobj))
		return;
	atomic_inc_uint(&uobj->uo_refs);
}

static void
uao_reference_op(struct uvm_object *uobj)
{
	uao_reference(uobj);
}

// Drops a reference; the last one tears the object down. May sleep on busy pages and takes both
// uao_list_lock and the object's lock, so the caller must hold neither.
void
uao_detach(struct uvm_object *uobj)
{
	struct uvm_aobj *aobj = aobj_of(uobj);

	if (UVM_OBJ_IS_KERN_OBJECT(uobj))
		return;
	if (atomic_dec_uint_nv(&uobj->uo_refs) > 0)
		return;

	mutex_enter(&uao_list_lock);
	LIST_REMOVE(aobj, u_list);
	mutex_exit(&uao_list_lock);

	mutex_enter(uobj->vmobjlock);
	struct vm_page *pg;
	while ((pg = TAILQ_FIRST(&uobj->memq)) != nullptr) {
		pmap_page_protect(pg, VM_PROT_NONE);
		if (pg->flags & PG_BUSY) {
			// The owner of a busy page wakes sleepers when it sees PG_WANTED. PNORELOCK leaves the
			// lock released after the sleep, so it is retaken and the scan starts again from the
			// head of memq, which may have changed.
			pg->flags |= PG_WANTED;
			mtsleep(pg, PNORELOCK, "uao_det", 0, uobj->vmobjlock);
			mutex_enter(uobj->vmobjlock);
			continue;
		}
		// Before uvm_pagefree, so that uao_dropswap still finds the page and leaves swpgonly
		// alone.
		uao_dropswap(uobj, (int)(pg->offset >> PAGE_SHIFT));
		mutex_enter(&uvm_pageqlock);
		uvm_pagefree(pg);
		mutex_exit(&uvm_pageqlock);
	}
	// What is left belongs to pages that were not in memory, so each good slot freed here also
	// lowers swpgonly.
	uao_dropswap_range(uobj, 0, 0);
	mutex_exit(uobj->vmobjlock);

	if (uao_usesswhash(aobj))
		hashdone(aobj->u_swhash, HASH_LIST, aobj->u_swhashmask);
	else
		kmem_free(aobj->u_swslots, aobj->u_pages * sizeof(int));
	uvm_obj_destroy(uobj, true);
	kmem_free(aobj, sizeof(*aobj));
}

static void
uao_detach_op(struct uvm_object *uobj)
{
	uao_detach(uobj);
}

// Hands back pages marked busy. Called with the object locked: a PGO_LOCKED call never sleeps and
// returns with the lock still held, while the other paths return with it released, on error as
// well.
static int
uao_get(struct uvm_object *uobj, voff_t offset, struct vm_page **pps,
    int *npagesp, int centeridx, vm_prot_t access_type, int, int flags)
{
	struct uvm_aobj *aobj = aobj_of(uobj);
	int maxpages = *npagesp;

	KASSERT(mutex_owned(uobj->vmobjlock));
	if (flags & PGO_LOCKED) {
		bool done = true;
		int npages = 0;
		for (int lcv = 0; lcv < maxpages; lcv++) {
			voff_t curoff = offset + ((voff_t)lcv << PAGE_SHIFT);
			if (pps[lcv] == PGO_DONTCARE)
				continue;
			struct vm_page *ptmp = uvm_pagelookup(uobj, curoff);
			// Only a page with no slot can be made here, since reading swap would sleep. A page
			// that is out in swap stays null and, if it is the centre page or PGO_ALLPAGES is set,
			// turns the result into EBUSY, which tells the caller to come back without PGO_LOCKED.
			if (ptmp == nullptr &&
			    uao_find_swslot(uobj, (int)(curoff >> PAGE_SHIFT)) == 0) {
				ptmp = uvm_pagealloc(uobj, curoff, nullptr,
				    UVM_FLAG_COLORMATCH | UVM_PGA_ZERO);
				if (ptmp != nullptr) {
					ptmp->flags &= ~PG_FAKE;
					ptmp->pqflags |= PQ_AOBJ;
					// A new page is already busy, so it has to skip the PG_BUSY test below, which
					// would count it as unavailable.
					goto gotpage;
				}
			}
			if (ptmp == nullptr || (ptmp->flags & PG_BUSY) != 0) {
				if (lcv == centeridx || (flags & PGO_ALLPAGES) != 0)
					done = false;
				continue;
			}
			ptmp->flags |= PG_BUSY;
gotpage:
			pps[lcv] = ptmp;
			npages++;
		}
		*npagesp = npages;
		return done ? 0 : EBUSY;
	}

	if ((flags & PGO_SYNCIO) == 0) {
		mutex_exit(uobj->vmobjlock);
		return 0;
	}

	for (int lcv = 0; lcv < maxpages; lcv++) {
		voff_t curoff = offset + ((voff_t)lcv << PAGE_SHIFT);
		if (pps[lcv] != nullptr || (lcv != centeridx && !(flags & PGO_ALLPAGES)))
			continue;
		struct vm_page *ptmp;
		for (;;) {
			ptmp = uvm_pagelookup(uobj, curoff);
			if (ptmp == nullptr) {
				ptmp = uvm_pagealloc(uobj, curoff, nullptr, 0);
				if (ptmp == nullptr) {
					mutex_exit(uobj->vmobjlock);
					uvm_wait("uao_getpage");
					mutex_enter(uobj->vmobjlock);
					continue;
				}
				ptmp->pqflags |= PQ_AOBJ;
				break;
			}
			if (ptmp->flags & PG_BUSY) {
				ptmp->flags |= PG_WANTED;
				mtsleep(ptmp, PNORELOCK, "uao_get", 0, uobj->vmobjlock);
				mutex_enter(uobj->vmobjlock);
				continue;
			}
			ptmp->flags |= PG_BUSY;
			pps[lcv] = ptmp;
			// Null now means that the page was resident and is done; only a newly allocated one
			// goes on to be filled.
			ptmp = nullptr;
			break;
		}
		if (ptmp == nullptr)
			continue;
		// A new page: zero-filled, or read back from its swap slot.
		const int pageidx = (int)(curoff >> PAGE_SHIFT);
		const int swslot = uao_find_swslot(uobj, pageidx);
		if (swslot == 0)
			uvm_pagezero(ptmp);
		else {
			// The lock is not held across the read. The new page is in the object and busy, so
			// other threads that look it up wait for it instead of starting a second read.
			mutex_exit(uobj->vmobjlock);
			const int error = uvm_swap_get(ptmp, swslot, PGO_SYNCIO);
			mutex_enter(uobj->vmobjlock);
			if (error != 0) {
				// The slot is bad: keep it allocated, never read it
				// again.
				if (swslot > 0)
					uvm_swap_markbad(swslot, 1);
				(void)uao_set_swslot(uobj, pageidx, SWSLOT_BAD);
				// Sleepers wait on the page's address, so they are woken before it is freed; they
				// then look the offset up afresh.
				if (ptmp->flags & PG_WANTED)
					wakeup(ptmp);
				mutex_enter(&uvm_pageqlock);
				uvm_pagefree(ptmp);
				mutex_exit(&uvm_pageqlock);
				mutex_enter(&uvm_pageqlock);
				uvm_page_unbusy(pps, lcv);
				mutex_exit(&uvm_pageqlock);
				mutex_exit(uobj->vmobjlock);
				return error;
			}
			uvmexp.swapins++;
		}
		if ((access_type & VM_PROT_WRITE) == 0) {
			ptmp->flags |= PG_CLEAN;
			pmap_clear_modify(ptmp);
		}
		ptmp->flags &= ~PG_FAKE;
		pps[lcv] = ptmp;
	}
	(void)aobj;
	mutex_exit(uobj->vmobjlock);
	return 0;
}

static int
uao_put(struct uvm_object *uobj, voff_t start, voff_t stop, int flags)
{
	struct uvm_aobj *aobj = aobj_of(uobj);
	KASSERT(mutex_owned(uobj->vmobjlock));

	if (flags & PGO_ALLPAGES) {
		start = 0;
		stop = (voff_t)aobj->u_pages << PAGE_SHIFT;
	} else {
		start = trunc_page(start);
		if (stop == 0)
			stop = (voff_t)aobj->u_pages << PAGE_SHIFT;
		else
			stop = round_page(stop);
		if (stop > ((voff_t)aobj->u_pages << PAGE_SHIFT)) {
			printf("uao_flush: strange, got an out of range flush (fixed)\n");
			stop = (voff_t)aobj->u_pages << PAGE_SHIFT;
		}
	}
	if ((flags & (PGO_DEACTIVATE | PGO_FREE)) == 0) {
		mutex_exit(uobj->vmobjlock);
		return 0;
	}
	// Only resident pages are visited, each found as the first at or after
	// the offset, so a huge sparse object (a tmpfs file) costs its pages.
	for (voff_t curoff = start; curoff < stop; curoff += PAGE_SIZE) {
		// Returns the page at or after curoff: with pages resident only at 0 and 0x100000, the
		// second step jumps straight to 0x100000.
		struct vm_page *pg = (struct vm_page *)rb_tree_find_node_geq(&uobj->rb_tree, &curoff);
		if (pg == nullptr || pg->offset >= stop)
			break;
		curoff = pg->offset;
		if (pg->flags & PG_BUSY) {
			pg->flags |= PG_WANTED;
			mtsleep(pg, PNORELOCK, "uao_put", 0, uobj->vmobjlock);
			mutex_enter(uobj->vmobjlock);
			// Cancels the loop's increment, so the same offset is looked up again after the sleep.
			curoff -= PAGE_SIZE;
			continue;
		}
		switch (flags & (PGO_CLEANIT | PGO_FREE | PGO_DEACTIVATE)) {
		// Asking to clean and free only deactivates: nothing is written here, and freeing would
		// lose the contents. Only PGO_FREE alone discards a page and its slot.
		case PGO_CLEANIT | PGO_FREE:
		case PGO_CLEANIT | PGO_DEACTIVATE:
		case PGO_DEACTIVATE:
		deactivate_it:
			mutex_enter(&uvm_pageqlock);
			if (pg->wire_count == 0)
				uvm_pagedeactivate(pg);
			mutex_exit(&uvm_pageqlock);
			break;
		case PGO_FREE:
			// Others still use the object's data, so the page is kept and merely deactivated.
			if (uobj->uo_refs > 1)
				goto deactivate_it;
			pmap_page_protect(pg, VM_PROT_NONE);
			uao_dropswap(uobj, (int)(pg->offset >> PAGE_SHIFT));
			mutex_enter(&uvm_pageqlock);
			uvm_pagefree(pg);
			mutex_exit(&uvm_pageqlock);
			break;
		default:
			panic("%s: impossible", "uao_put");
		}
	}
	mutex_exit(uobj->vmobjlock);
	return 0;
}

namespace {

// The first page of the object whose slot lies in [startslot, endslot),
// or -1 (object locked).
int64_t
uao_find_inrange(struct uvm_aobj *aobj, int startslot, int endslot)
{
	if (aobj->u_flags & UAO_FLAG_NOSWAPSLOTS)
		return -1;
	if (uao_usesswhash(aobj)) {
		// In a hashed object the match is the first in bucket order, not the lowest page number.
		// Slot 0 means none, so startslot must be above 0.
		for (u_long b = 0; b <= aobj->u_swhashmask; b++) {
			struct uao_swhash_elt *elt;
			LIST_FOREACH(elt, &aobj->u_swhash[b], list) {
				for (int j = 0; j < UAO_SWHASH_CLUSTER_SIZE; j++) {
					const int slot = elt->slots[j];
					if (slot >= startslot && slot < endslot)
						return (int64_t)elt->tag * UAO_SWHASH_CLUSTER_SIZE + j;
				}
			}
		}
		return -1;
	}
	for (uint64_t i = 0; i < aobj->u_pages; i++) {
		const int slot = aobj->u_swslots[i];
		if (slot >= startslot && slot < endslot)
			return (int64_t)i;
	}
	return -1;
}

// Brings one page back from swap and lets its slot go (object locked,
// and locked again on return). True when memory ran out.
bool
uao_pagein_page(struct uvm_aobj *aobj, int pageidx)
{
	struct uvm_object *uobj = &aobj->u_obj;
	struct vm_page *pg = nullptr;
	int npages = 1;
	const int error = uao_get(uobj, (voff_t)pageidx << PAGE_SHIFT, &pg, &npages, 0,
	    VM_PROT_READ | VM_PROT_WRITE, 0, PGO_SYNCIO);
	// uao_get released the lock on its way out, whether or not it failed.
	mutex_enter(uobj->vmobjlock);
	// uao_get has put SWSLOT_BAD in place of the slot, so the caller's next search no longer finds
	// this page and its loop moves on.
	if (error == EIO || error == ERESTART)
		return false;	// the slot went bad: nothing to bring back
	if (error != 0)
		return true;
	uao_dropswap(uobj, pageidx);
	// With the slot gone, memory holds the only copy, and a page marked clean could be discarded
	// without being written out.
	pg->flags &= ~PG_CLEAN;
	mutex_enter(&uvm_pageqlock);
	if (pg->wire_count == 0)
		uvm_pagedeactivate(pg);
	uvm_page_unbusy(&pg, 1);
	mutex_exit(&uvm_pageqlock);
	return false;
}

} // namespace

// Empties [startslot, endslot) across the listed objects. Returns true if it had to stop for lack
// of memory, with the pages moved so far left in memory.
bool
uao_swap_off(int startslot, int endslot)
{
	struct uvm_aobj *aobj, *nextaobj, *prevaobj = nullptr;
	mutex_enter(&uao_list_lock);
	for (aobj = LIST_FIRST(&uao_list); aobj != nullptr; aobj = nextaobj) {
		// Our reference keeps it on the list while its lock is dropped.
		uao_reference(&aobj->u_obj);
		mutex_exit(&uao_list_lock);
		// The previous object is let go only after its successor has been read and referenced, and
		// outside uao_list_lock, because a last uao_detach takes that lock itself.
		if (prevaobj != nullptr) {
			uao_detach(&prevaobj->u_obj);
			prevaobj = nullptr;
		}
		struct uvm_object *uobj = &aobj->u_obj;
		mutex_enter(uobj->vmobjlock);
		bool rv = false;
		int64_t idx;
		while (!rv && (idx = uao_find_inrange(aobj, startslot, endslot)) >= 0)
			rv = uao_pagein_page(aobj, (int)idx);
		mutex_exit(uobj->vmobjlock);
		if (rv) {
			uao_detach(uobj);
			return true;
		}
		prevaobj = aobj;
		mutex_enter(&uao_list_lock);
		nextaobj = LIST_NEXT(aobj, u_list);
	}
	mutex_exit(&uao_list_lock);
	if (prevaobj != nullptr)
		uao_detach(&prevaobj->u_obj);
	return false;
}
