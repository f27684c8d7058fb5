// Buffer-cache windows. A window is free (no object), cached (object set,
// on the inactive queue, its mappings possibly still valid) or in use
// (users > 0, off the queue). Released windows stay findable by object
// and offset until their slot is reused, least recently released first.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "sys/hash.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/timevar.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_bio.h"

constexpr int UMAP_PAGES_LOCKED = 0x1;
constexpr int UMAP_MAPPING_CACHED = 0x2;

struct ubc_map {
	struct uvm_object *uobj;
	voff_t	 offset;
	voff_t	 writeoff;
	vsize_t	 writelen;
	int	 refcount;
	int	 flags;
	int	 advice;
	LIST_ENTRY(ubc_map) hash;
	TAILQ_ENTRY(ubc_map) inactive;
	LIST_ENTRY(ubc_map) list;
};

int ubc_nwins = 1024;
int ubc_winshift = 13;
int ubc_winsize;
unsigned long ubc_nfaults;
unsigned long ubc_nwaits;

namespace {

int ubc_fault(void *, vaddr_t, struct vm_page **, int, int, vm_prot_t, int);

const struct uvm_pagerops ubc_pager = {
	nullptr, nullptr, nullptr, ubc_fault, nullptr, nullptr,
};

LIST_HEAD(ubc_hashhead, ubc_map);
TAILQ_HEAD(ubc_inactive_head, ubc_map);

struct ubc_object {
	struct uvm_object uobj;
	vaddr_t	 kva;
	struct ubc_map *umap;
	struct ubc_hashhead *hash;
	u_long	 hashmask;
	struct ubc_inactive_head inactive;
} ubc_object;

kmutex_t ubc_lock;
// A thread waiting for a free window; woken by the release that frees one.
kcondvar_t ubc_free_cv;
int ubc_nwaiters;

inline vaddr_t
umap_va(const struct ubc_map *umap)
{
	return ubc_object.kva + (vaddr_t)(umap - ubc_object.umap) * (vaddr_t)ubc_winsize;
}

inline struct ubc_map *
umap_of(vaddr_t va)
{
	return &ubc_object.umap[(va - ubc_object.kva) >> ubc_winshift];
}

// Window offsets are multiples of the window size: counted in windows, so
// that a file's windows use every chain, not only every second one.
inline u_long
ubc_hash(const struct uvm_object *uobj, voff_t offset)
{
	return (((u_long)(uintptr_t)uobj >> 8) + ((u_long)offset >> ubc_winshift)) &
	    ubc_object.hashmask;
}

struct ubc_map *
ubc_find_mapping(struct uvm_object *uobj, voff_t offset)
{
	struct ubc_map *umap;
	LIST_FOREACH(umap, &ubc_object.hash[ubc_hash(uobj, offset)], hash)
		if (umap->uobj == uobj && umap->offset == offset)
			return umap;
	return nullptr;
}

// Drops a window's kernel mappings of its object's pages.
void
umap_unmap(struct ubc_map *umap, bool update)
{
	const vaddr_t va = umap_va(umap);
	pmap_remove(pmap_kernel(), va, va + (vaddr_t)ubc_winsize);
	if (update)
		pmap_update(pmap_kernel());
}

// Gets the pages of a window from its page's slot_offset on (to the end of
// the window, or of the write) and enters them in its mappings. No lock
// held; the window has users.
int
ubc_fill(struct ubc_map *umap, vaddr_t slot_offset, int flags)
{
	KASSERT(umap->refcount != 0);
	KASSERT((umap->flags & UMAP_PAGES_LOCKED) == 0);
	ubc_nfaults++;
	// A processor may report a partial write as a read: trust the window.
	const vm_prot_t access_type = umap->writelen != 0 ? VM_PROT_WRITE : VM_PROT_READ;
	int npages;
	if (access_type == VM_PROT_WRITE) {
		KASSERT(slot_offset >= trunc_page(umap->writeoff));
		KASSERT(slot_offset < umap->writeoff + umap->writelen);
		const vaddr_t eoff = umap->writeoff + umap->writelen;
		npages = (int)atop(round_page(eoff) - trunc_page(slot_offset));
		flags |= PGO_PASTEOF;
	} else {
		npages = (int)atop((vaddr_t)ubc_winsize - trunc_page(slot_offset));
	}
	struct uvm_object * const uobj = umap->uobj;
	struct vm_page *pgs[64];
	KASSERT(npages <= 64);
	int error;
	for (;;) {
		memset(pgs, 0, sizeof(pgs[0]) * (size_t)npages);
		mutex_enter(uobj->vmobjlock);
		int n = npages;
		error = uobj->pgops->pgo_get(uobj, umap->offset + trunc_page(slot_offset), pgs, &n,
		    0, access_type, umap->advice, flags | PGO_NOBLOCKALLOC | PGO_NOTIMESTAMP);
		if (error != EAGAIN)
			break;
		(void)kpause("ubc_fault", false, hz / 4 > 0 ? hz / 4 : 1, nullptr);
	}
	if (error != 0)
		return error;

	// Write permission only when writing: the caches are virtually indexed.
	const vm_prot_t prot = VM_PROT_READ | access_type;
	vaddr_t pva = umap_va(umap) + trunc_page(slot_offset);
	mutex_enter(uobj->vmobjlock);
	for (int i = 0; i < npages; i++, pva += PAGE_SIZE) {
		struct vm_page * const pg = pgs[i];
		if (pg == nullptr || pg == PGO_DONTCARE)
			continue;
		if ((pg->flags & PG_WANTED) != 0)
			wakeup(pg);
		if ((pg->flags & PG_RELEASED) != 0) {
			pg->flags &= ~PG_RELEASED;
			uvm_pagefree(pg);
			continue;
		}
		vm_prot_t mask = prot;
		if (((pg->flags & PG_RDONLY) != 0 && access_type != VM_PROT_WRITE) ||
		    (UVM_OBJ_IS_VNODE(pg->uobject) && uvn_needs_writefault_p(pg->uobject)))
			mask &= ~VM_PROT_WRITE;
		error = pmap_enter(pmap_kernel(), pva, VM_PAGE_TO_PHYS(pg), mask,
		    (access_type & mask) | PMAP_CANFAIL);
		mutex_enter(&uvm_pageqlock);
		uvm_pageactivate(pg);
		mutex_exit(&uvm_pageqlock);
		pg->flags &= ~(PG_BUSY | PG_WANTED);
		if (error != 0) {
			// Out of memory for the mapping: the page faults again later.
			pmap_update(pmap_kernel());
			mutex_exit(uobj->vmobjlock);
			uvm_wait("ubc_fault");
			mutex_enter(uobj->vmobjlock);
			error = 0;
		}
	}
	pmap_update(pmap_kernel());
	mutex_exit(uobj->vmobjlock);
	return 0;
}

int
ubc_fault(void *arg, vaddr_t ign1, struct vm_page **ign2, int ign3, int ign4,
    vm_prot_t access_type, int flags)
{
	struct uvm_faultinfo * const ufi = (struct uvm_faultinfo *)arg;
	const vaddr_t va = ufi->orig_rvaddr;
	if ((flags & PGO_LOCKED) != 0) {
		// The window cannot go away while it has users.
		uvmfault_unlockall(ufi, nullptr, &ubc_object.uobj);
		flags &= ~PGO_LOCKED;
	}
	(void)access_type;
	struct ubc_map * const umap = umap_of(va);
	return ubc_fill(umap, va - umap_va(umap), flags);
}

} // namespace

void
ubc_init(void)
{
	if (ubc_winshift < PAGE_SHIFT)
		ubc_winshift = PAGE_SHIFT;
	mutex_init(&ubc_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&ubc_free_cv, "ubc_alloc");
	uvm_obj_init(&ubc_object.uobj, &ubc_pager, false, UVM_OBJ_KERN);
	uvm_obj_setlock(&ubc_object.uobj, &ubc_lock);
	ubc_object.umap = (struct ubc_map *)kmem_zalloc(
	    (size_t)ubc_nwins * sizeof(struct ubc_map), KM_SLEEP);
	if (ubc_object.umap == nullptr)
		panic("ubc_init: failed to allocate ubc_map");
	ubc_winsize = 1 << ubc_winshift;
	TAILQ_INIT(&ubc_object.inactive);
	for (int i = 0; i < ubc_nwins; i++)
		TAILQ_INSERT_TAIL(&ubc_object.inactive, &ubc_object.umap[i], inactive);
	ubc_object.hash = (struct ubc_hashhead *)hashinit((u_int)ubc_nwins, HASH_LIST, true,
	    &ubc_object.hashmask);
	for (u_long i = 0; i <= ubc_object.hashmask; i++)
		LIST_INIT(&ubc_object.hash[i]);
	// The windows' mappings change at every window reused: aligned to the
	// machine's table span and rounded to it, their page tables hold no
	// other kernel mapping, which may then be translated without minding
	// those stores.
#ifdef PMAP_TABLE_SPAN
	const vsize_t span = PMAP_TABLE_SPAN;
#else
	const vsize_t span = PAGE_SIZE;
#endif
	ubc_object.kva = 0;
	if (uvm_map(kernel_map, &ubc_object.kva,
	    roundup2((vsize_t)ubc_nwins << ubc_winshift, span), &ubc_object.uobj, 0, span,
	    UVM_MAPFLAG(UVM_PROT_ALL, UVM_PROT_ALL, UVM_INH_NONE, UVM_ADV_RANDOM,
	        UVM_FLAG_NOJOIN)) != 0)
		panic("ubc_init: failed to map ubc_object");
}
INIT_STEP(ubc_init);

void *
ubc_alloc(struct uvm_object *uobj, voff_t offset, vsize_t *lenp, int advice, int flags)
{
	const voff_t umap_offset = offset & ~((voff_t)ubc_winsize - 1);
	const vaddr_t slot_offset = (vaddr_t)(offset - umap_offset);
	*lenp = MIN(*lenp, (vsize_t)ubc_winsize - slot_offset);

	mutex_enter(&ubc_lock);
	struct ubc_map *umap;
	for (;;) {
		umap = ubc_find_mapping(uobj, umap_offset);
		if (umap != nullptr)
			break;
		umap = TAILQ_FIRST(&ubc_object.inactive);
		if (umap != nullptr)
			break;
		// Wait at most a quarter second at a time; a release wakes us
		// at once.
		ubc_nwaits++;
		ubc_nwaiters++;
		(void)cv_timedwait(&ubc_free_cv, &ubc_lock, hz / 4 > 0 ? hz / 4 : 1);
		ubc_nwaiters--;
	}
	if (umap->uobj != uobj || umap->offset != umap_offset) {
		struct uvm_object * const oobj = umap->uobj;
		if (oobj != nullptr) {
			if ((umap->flags & UMAP_MAPPING_CACHED) != 0) {
				umap->flags &= ~UMAP_MAPPING_CACHED;
				mutex_enter(oobj->vmobjlock);
				umap_unmap(umap, true);
				mutex_exit(oobj->vmobjlock);
			}
			LIST_REMOVE(umap, hash);
			LIST_REMOVE(umap, list);
		}
		umap->uobj = uobj;
		umap->offset = umap_offset;
		LIST_INSERT_HEAD(&ubc_object.hash[ubc_hash(uobj, umap_offset)], umap, hash);
		LIST_INSERT_HEAD(&uobj->uo_ubc, umap, list);
	}
	if (umap->refcount == 0)
		TAILQ_REMOVE(&ubc_object.inactive, umap, inactive);
	if ((flags & UBC_WRITE) != 0) {
		KASSERT(umap->writeoff == 0 && umap->writelen == 0);
		umap->writeoff = slot_offset;
		umap->writelen = *lenp;
	}
	umap->refcount++;
	umap->advice = advice;
	mutex_exit(&ubc_lock);

	const vaddr_t va = umap_va(umap);
	if ((flags & UBC_FAULTBUSY) != 0) {
		KASSERT((flags & UBC_WRITE) != 0 && umap->refcount == 1);
		const int npages = (int)atop(round_page(slot_offset + *lenp) - trunc_page(slot_offset));
		struct vm_page *pgs[64];
		KASSERT(npages <= 64);
		memset(pgs, 0, sizeof(pgs));
		mutex_enter(uobj->vmobjlock);
		if ((umap->flags & UMAP_MAPPING_CACHED) != 0) {
			umap->flags &= ~UMAP_MAPPING_CACHED;
			umap_unmap(umap, false);
		}
		int n = npages;
		const int error = uobj->pgops->pgo_get(uobj, trunc_page(offset), pgs, &n, 0,
		    VM_PROT_READ | VM_PROT_WRITE, advice,
		    PGO_SYNCIO | PGO_OVERWRITE | PGO_PASTEOF | PGO_NOBLOCKALLOC | PGO_NOTIMESTAMP);
		if (error != 0) {
			pmap_update(pmap_kernel());
			return (void *)(va + slot_offset);
		}
		for (int i = 0; i < npages; i++)
			pmap_kenter_pa(va + trunc_page(slot_offset) + ptoa(i),
			    VM_PAGE_TO_PHYS(pgs[i]), VM_PROT_READ | VM_PROT_WRITE, 0);
		pmap_update(pmap_kernel());
		umap->flags |= UMAP_PAGES_LOCKED;
	}
	return (void *)(va + slot_offset);
}

void
ubc_release(void *p, int flags)
{
	const vaddr_t va = (vaddr_t)p;
	struct ubc_map * const umap = umap_of(va);
	struct uvm_object * const uobj = umap->uobj;
	const vaddr_t umapva = umap_va(umap);
	bool unmapped = false;

	if ((umap->flags & UMAP_PAGES_LOCKED) != 0) {
		const vaddr_t endoff = umap->writeoff + umap->writelen;
		const vaddr_t zerolen = round_page(endoff) - endoff;
		if (zerolen != 0)
			memset((void *)(umapva + endoff), 0, zerolen);
		umap->flags &= ~UMAP_PAGES_LOCKED;
		const int npages = (int)atop(round_page(endoff) - trunc_page(umap->writeoff));
		struct vm_page *pgs[64];
		mutex_enter(uobj->vmobjlock);
		mutex_enter(&uvm_pageqlock);
		for (int i = 0; i < npages; i++) {
			paddr_t pa;
			const bool ok = pmap_extract(pmap_kernel(),
			    umapva + trunc_page(umap->writeoff) + ptoa(i), &pa);
			KASSERT(ok);
			(void)ok;
			struct vm_page * const pg = PHYS_TO_VM_PAGE(pa);
			pg->flags &= ~(PG_FAKE | PG_CLEAN);
			uvm_pageactivate(pg);
			pgs[i] = pg;
		}
		mutex_exit(&uvm_pageqlock);
		pmap_kremove(umapva + trunc_page(umap->writeoff), ptoa(npages));
		pmap_update(pmap_kernel());
		uvm_page_unbusy(pgs, npages);
		mutex_exit(uobj->vmobjlock);
		unmapped = true;
	}

	mutex_enter(&ubc_lock);
	umap->writeoff = 0;
	umap->writelen = 0;
	if (--umap->refcount == 0) {
		if ((flags & UBC_UNMAP) != 0) {
			mutex_enter(uobj->vmobjlock);
			umap_unmap(umap, true);
			mutex_exit(uobj->vmobjlock);
			umap->flags &= ~UMAP_MAPPING_CACHED;
			LIST_REMOVE(umap, hash);
			LIST_REMOVE(umap, list);
			umap->uobj = nullptr;
			TAILQ_INSERT_HEAD(&ubc_object.inactive, umap, inactive);
		} else {
			if (!unmapped)
				umap->flags |= UMAP_MAPPING_CACHED;
			TAILQ_INSERT_TAIL(&ubc_object.inactive, umap, inactive);
		}
		if (ubc_nwaiters != 0)
			cv_broadcast(&ubc_free_cv);
	}
	mutex_exit(&ubc_lock);
}

int
ubc_uiomove(struct uvm_object *uobj, struct uio *uio, vsize_t todo, int advice, int flags)
{
	KASSERT(((flags & UBC_WRITE) != 0 && uio->uio_rw == UIO_WRITE) ||
	    ((flags & UBC_READ) != 0 && uio->uio_rw == UIO_READ));
	KASSERT(todo <= (vsize_t)uio->uio_resid);
	off_t off = uio->uio_offset;
	int error = 0;
	while (todo > 0) {
		vsize_t bytelen = todo;
		void * const win = ubc_alloc(uobj, off, &bytelen, advice, flags);
		if (error == 0 && (flags & UBC_READ) != 0) {
			// A window of ours alone with nothing mapped gets its pages
			// now rather than by a fault on the copy's first byte; the
			// same request, and the same error the copy would end with.
			struct ubc_map * const umap = umap_of((vaddr_t)win);
			if (umap->refcount == 1 && (umap->flags & UMAP_MAPPING_CACHED) == 0)
				error = ubc_fill(umap, (vaddr_t)win - umap_va(umap), PGO_SYNCIO);
		}
		if (error == 0) {
			error = uiomove(win, bytelen, uio);
			if (error != 0 && (flags & UBC_FAULTBUSY) != 0) {
				// The busy pages must not keep stale contents.
				printf("%s: error=%d\n", "ubc_uiomove", error);
				memset(win, 0, bytelen);
			}
		}
		ubc_release(win, flags);
		off += (off_t)bytelen;
		todo -= bytelen;
		if (error != 0 && (flags & UBC_PARTIALOK) != 0)
			break;
	}
	return error;
}

void
ubc_zerorange(struct uvm_object *uobj, off_t off, size_t len, int flags)
{
	while (len > 0) {
		vsize_t bytelen = len;
		void * const win = ubc_alloc(uobj, off, &bytelen, UVM_ADV_NORMAL, UBC_WRITE);
		memset(win, 0, bytelen);
		ubc_release(win, flags);
		off += (off_t)bytelen;
		len -= bytelen;
	}
}

void
ubc_purge(struct uvm_object *uobj)
{
	KASSERT(uobj->uo_npages == 0);
	if (LIST_FIRST(&uobj->uo_ubc) == nullptr)
		return;
	mutex_enter(&ubc_lock);
	struct ubc_map *umap;
	while ((umap = LIST_FIRST(&uobj->uo_ubc)) != nullptr) {
		KASSERT(umap->refcount == 0);
		LIST_REMOVE(umap, list);
		LIST_REMOVE(umap, hash);
		umap->flags &= ~UMAP_MAPPING_CACHED;
		umap->uobj = nullptr;
	}
	mutex_exit(&ubc_lock);
}
