// Pools carve back-end pages into equal items; pool caches keep groups of
// constructed objects per CPU in front of one pool, so that the common get
// and put touch only the CPU's own record at raised priority.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/pool.h"
#include "sys/vmem.h"
#include "sys/debug_check.h"
#include "machine/cpu.h"

// The debugging build tracks every item out.
#pragma weak freecheck_out
#pragma weak freecheck_in

// Seconds since boot. The timecounter layer keeps the real one; until it
// is linked in, time stands still for the pools (pages never age).
__attribute__((weak)) volatile time_t time_uptime;

// The functions are filled in by pool_subsystem_init. The first pool_init to use an allocator sets
// its page size, PAGE_SIZE if none was given, and the mask and shift derived from it.
struct pool_allocator pool_allocator_kmem;
struct pool_allocator pool_allocator_nointr;
struct pool_allocator pool_allocator_meta;
// Non-zero stops pool_cache_put_slow from allocating further groups; groups that already exist
// stay in use.
int pool_cache_disable;
// Seconds a page must have been empty before pool_reclaim may give it back.
unsigned int pool_inactive_time = 10;

namespace {

void	*pool_take(struct pool *, int);
// pool_get for the pools' own requests, which the test hook never counts.
void	*pool_get_plain(struct pool *, int);
void	pool_give(struct pool *, void *);

constexpr int LOG_ERR = 3;
constexpr unsigned int PHSIZE = sizeof(struct pool_item_header);	// 32
constexpr int PHPOOL_MAX = 8;
// Bitmap capacity of each header pool. Index 0 has no bitmap; from there the capacity doubles,
// from 64 items at index 1 to 4096 at index 7.
constexpr int PHPOOL_FREELIST_NELEM(int idx)
{
	return idx == 0 ? 0 : (32 << idx);
}

kmutex_t pool_head_lock;	// pool_head, pool_cache_head, drainpp, busy counts
kmutex_t pool_allocator_lock;	// pa_refcnt
kcondvar_t pool_busy;
TAILQ_HEAD(, pool) pool_head = TAILQ_HEAD_INITIALIZER(pool_head);
TAILQ_HEAD(, pool_cache) pool_cache_head = TAILQ_HEAD_INITIALIZER(pool_cache_head);
// Where the next pool_drain_start resumes its walk; null means the head of pool_head. pool_destroy
// clears it if it names the pool being destroyed.
struct pool *drainpp;

struct pool phpool[PHPOOL_MAX];
char phpool_names[PHPOOL_MAX][sizeof("phpool-4096")];
struct pool pcg_normal_pool;
struct pool pcg_large_pool;
struct pool cache_pool;
struct pool cache_cpu_pool;

// "No group": capacity 0, so the fast paths fall through at once.
pcg_t pcg_dummy;

inline int
pool_curcpu_index(void)
{
	u_int index = curcpu()->ci_data.cpu_index;
	KASSERT(index < POOL_CACHE_MAXCPUS);
	return (int)index;
}

// Free item of a pool without PR_NOTOUCH: its list links in the first 8
// bytes.
struct pool_item {
	uint32_t pi_next;
	// Address of the link that points at this item: either another item's pi_next or the page's
	// ph_itemlist.
	uint32_t pi_prevp;
};

// Links are stored as 32-bit addresses; zero decodes to a null pointer.
template <typename T>
inline T *
dec32(uint32_t v)
{
	return (T *)(uintptr_t)v;
}

// Whatever gets linked, list heads included, must lie in the low 4 GB, because the upper half of
// the address is dropped here.
inline uint32_t
enc32(const void *p)
{
	uintptr_t v = (uintptr_t)p;
	KASSERTMSG(v <= 0xffffffffUL, "pool: address %p beyond 32 bits", p);
	return (uint32_t)v;
}

inline struct pool_item_header *
ph_first(const struct pool_pagelist *l)
{
	return dec32<struct pool_item_header>(l->lh_first);
}

inline struct pool_item_header *
ph_nextpage(const struct pool_item_header *ph)
{
	return dec32<struct pool_item_header>(ph->ph_next);
}

// ph_prevp records the address of the link that points at this header, be it the list head or
// another header's ph_next. That lets ph_list_remove unlink a page without being told which list
// it is on.
void
ph_list_insert_head(struct pool_pagelist *l, struct pool_item_header *ph)
{
	ph->ph_next = l->lh_first;
	if (l->lh_first != 0)
		ph_first(l)->ph_prevp = enc32(&ph->ph_next);
	l->lh_first = enc32(ph);
	ph->ph_prevp = enc32(&l->lh_first);
}

void
ph_list_remove(struct pool_item_header *ph)
{
	if (ph->ph_next != 0)
		ph_nextpage(ph)->ph_prevp = ph->ph_prevp;
	*dec32<uint32_t>(ph->ph_prevp) = ph->ph_next;
}

// Off-page headers: a top-down splay tree ordered by page address. The
// root is always the last node touched.
inline uint32_t &
sp_left(uint32_t n)
{
	return dec32<struct pool_item_header>(n)->ph_left;
}

inline uint32_t &
sp_right(uint32_t n)
{
	return dec32<struct pool_item_header>(n)->ph_right;
}

inline uint32_t
sp_key(uint32_t n)
{
	return dec32<struct pool_item_header>(n)->ph_page;
}

// Brings the node with this key to the root, or a neighbour of the key if there is no such node,
// and returns the new root, which the caller must store. Example: 0x3000 with left child 0x2000,
// whose left child is 0x1000, splayed for 0x1000, ends with 0x1000 at the root, 0x2000 to its
// right and 0x3000 to the right of that.
uint32_t
splay(uint32_t t, uint32_t key)
{
	if (t == 0)
		return 0;
	// Nodes known to be above the key are hung on rtree and those below on ltree; each slot points
	// at the place where the next such node goes.
	uint32_t ltree = 0, rtree = 0;
	uint32_t *lslot = &ltree, *rslot = &rtree;
	for (;;) {
		if (key < sp_key(t)) {
			if (sp_left(t) == 0)
				break;
			// Two steps in the same direction rotate before linking, which is what shortens long
			// chains.
			if (key < sp_key(sp_left(t))) {
				uint32_t y = sp_left(t);
				sp_left(t) = sp_right(y);
				sp_right(y) = t;
				t = y;
				if (sp_left(t) == 0)
					break;
			}
			*rslot = t;
			rslot = &sp_left(t);
			t = sp_left(t);
		} else if (key > sp_key(t)) {
			if (sp_right(t) == 0)
				break;
			if (key > sp_key(sp_right(t))) {
				uint32_t y = sp_right(t);
				sp_right(t) = sp_left(y);
				sp_left(y) = t;
				t = y;
				if (sp_right(t) == 0)
					break;
			}
			*lslot = t;
			lslot = &sp_right(t);
			t = sp_right(t);
		} else {
			break;
		}
	}
	*lslot = sp_left(t);
	*rslot = sp_right(t);
	// The root's former subtrees have just been hung at the inner ends of the side trees, so the
	// side trees can now become its children.
	sp_left(t) = ltree;
	sp_right(t) = rtree;
	return t;
}

// After the splay the root is a direct neighbour of the new page address. The new node takes the
// root's place, with the old root on one side and the subtree beyond it on the other. Two pages
// with the same address are not allowed.
void
phtree_insert(struct pool *pp, struct pool_item_header *ph)
{
	uint32_t n = enc32(ph);
	uint32_t t = splay(pp->pr_phtree, ph->ph_page);
	if (t == 0) {
		ph->ph_left = ph->ph_right = 0;
	} else if (ph->ph_page < sp_key(t)) {
		ph->ph_left = sp_left(t);
		ph->ph_right = t;
		sp_left(t) = 0;
	} else {
		KASSERT(ph->ph_page != sp_key(t));
		ph->ph_right = sp_right(t);
		ph->ph_left = t;
		sp_right(t) = 0;
	}
	pp->pr_phtree = n;
}

void
phtree_remove(struct pool *pp, struct pool_item_header *ph)
{
	uint32_t t = splay(pp->pr_phtree, ph->ph_page);
	KASSERT(t == enc32(ph));
	uint32_t x;
	if (sp_left(t) == 0) {
		x = sp_right(t);
	} else {
		// Each key in the left subtree is below the removed one, so this splay brings up its
		// largest node, which has no right child. The right subtree can then be attached there
		// without losing anything.
		x = splay(sp_left(t), ph->ph_page);
		sp_right(x) = sp_right(t);
	}
	pp->pr_phtree = x;
}

// The header of the page holding addr: exact page for aligned pools, the
// page at or below addr for PR_NOALIGN ones.
struct pool_item_header *
pr_find_pagehead(struct pool *pp, void *v)
{
	uintptr_t addr = (uintptr_t)v;
	if ((pp->pr_roflags & PR_NOALIGN) == 0) {
		uintptr_t page = addr & pp->pr_alloc->pa_pagemask;
		// The header's address follows from the mask alone, with no check that the page belongs to
		// this pool. pool_whatis therefore walks the page lists for such pools.
		if (pp->pr_roflags & PR_PHINPAGE)
			return (struct pool_item_header *)(page + pp->pr_phoffset);
		// Even a lookup reshapes the tree, so the new root has to be stored whether or not the
		// page was found.
		uint32_t t = splay(pp->pr_phtree, (uint32_t)page);
		pp->pr_phtree = t;
		if (t == 0 || sp_key(t) != page)
			return nullptr;
		return dec32<struct pool_item_header>(t);
	}
	// The address is usually inside a page and not a key itself, so the root may end up as the
	// next page above or the next one below.
	uint32_t t = splay(pp->pr_phtree, (uint32_t)addr);
	pp->pr_phtree = t;
	if (t == 0)
		return nullptr;
	if (sp_key(t) > addr) {
		// The next lower page: the largest of the left subtree.
		uint32_t n = sp_left(t);
		if (n == 0)
			return nullptr;
		while (sp_right(n) != 0)
			n = sp_right(n);
		t = n;
	}
	struct pool_item_header *ph = dec32<struct pool_item_header>(t);
	// The nearest lower page may end before addr. With 0x1000-byte pages, a page at 0x8000 covers
	// 0x8fff, while 0x9000 yields null.
	if (addr - ph->ph_page >= pp->pr_alloc->pa_pagesz)
		return nullptr;
	return ph;
}

inline void *
pr_item_at(const struct pool *pp, const struct pool_item_header *ph, unsigned int i)
{
	uintptr_t first = ph->ph_page + ph->ph_off;
	// Shifts the items so that the byte at pr_itemoffset in each one is aligned. With alignment 64
	// and offset 16 the first item moves up by 48, and 48 + 16 is 64.
	if (pp->pr_itemoffset != 0)
		first += pp->pr_align - pp->pr_itemoffset;
	return (void *)(first + (uintptr_t)pp->pr_itemsize * i);
}

inline unsigned int
pr_item_index(const struct pool *pp, const struct pool_item_header *ph, const void *v)
{
	uintptr_t first = (uintptr_t)pr_item_at(pp, ph, 0);
	// The division rounds down, so an address inside an item gives that item's index. An address
	// below the first item would wrap around, so callers must rule that out.
	return (unsigned int)(((uintptr_t)v - first) / pp->pr_itemsize);
}

// The bitmap words run on past the header's fixed part, into the rest of
// its header-pool item.
inline uint32_t *
ph_bits(struct pool_item_header *ph)
{
	return (uint32_t *)((char *)ph + offsetof(struct pool_item_header, ph_u));
}

// One bit per item, set while the item is free; 100 items need 4 words.
inline unsigned int
pr_bitmap_words(const struct pool *pp)
{
	return howmany(pp->pr_itemsperpage, 32);
}

// Partly used pages come before empty ones, so that empty pages stay empty and can be released.
// Null means each page is full or the pool has none.
struct pool_item_header *
pr_pick_curpage(struct pool *pp)
{
	if (pp->pr_partpages.lh_first != 0)
		return ph_first(&pp->pr_partpages);
	return ph_first(&pp->pr_emptypages);
}

// Pages on their way back to the back-end are collected under pr_lock
// and freed after it is released.
void
pr_rmpage(struct pool *pp, struct pool_item_header *ph, struct pool_pagelist *pq)
{
	KASSERT(mutex_owned(&pp->pr_lock));
	// An empty page counts in pr_nidle, so a caller that has just emptied one must have counted it
	// before calling.
	if (ph->ph_nmissing == 0) {
		KASSERTMSG(pp->pr_nidle > 0, "pr_rmpage: nidle inconsistent");
		pp->pr_nidle--;
	}
	KASSERTMSG(pp->pr_nitems >= pp->pr_itemsperpage, "pr_rmpage: nitems inconsistent");
	pp->pr_nitems -= pp->pr_itemsperpage;
	ph_list_remove(ph);
	if ((pp->pr_roflags & PR_PHINPAGE) == 0)
		phtree_remove(pp, ph);
	// The collection list may live on a stack that is no kernel address:
	// it is linked forward only.
	ph->ph_next = pq->lh_first;
	ph->ph_prevp = 0;
	pq->lh_first = enc32(ph);
	pp->pr_npages--;
	pp->pr_npagefree++;
	// The page being removed may have been the current one, so the choice is made again after it
	// has left its list.
	pp->pr_curpage = pr_pick_curpage(pp);
}

// Gives collected pages back; no pool lock held. An in-page header dies
// with its page, so read what is needed before freeing.
void
pr_pagelist_free(struct pool *pp, struct pool_pagelist *pq)
{
	struct pool_item_header *ph;
	while ((ph = ph_first(pq)) != nullptr) {
		pq->lh_first = ph->ph_next;
		void *page = dec32<void>(ph->ph_page);
		(*pp->pr_alloc->pa_free)(pp, page);
		// An off-page header goes back to its header pool, which has a lock of its own.
		if ((pp->pr_roflags & PR_PHINPAGE) == 0)
			pool_put(pp->pr_phpool, ph);
	}
}

// Puts a fresh page on the empty list with all its items free. ph_page must be set before
// phtree_insert, which uses it as the key.
void
pool_prime_page(struct pool *pp, void *storage, struct pool_item_header *ph)
{
	KASSERT(mutex_owned(&pp->pr_lock));
	ph_list_insert_head(&pp->pr_emptypages, ph);
	ph->ph_itemlist = 0;
	ph->ph_nmissing = 0;
	ph->ph_page = enc32(storage);
	ph->ph_time = (uint32_t)time_uptime;
	if ((pp->pr_roflags & PR_PHINPAGE) == 0)
		phtree_insert(pp, ph);
	pp->pr_nidle++;

	// Successive pages start their items at different offsets, in steps of the alignment up to
	// pr_maxcolor and then from 0 again. With alignment 64 and a maximum of 192 the offsets run 0,
	// 64, 128, 192, 0.
	ph->ph_off = (uint16_t)pp->pr_curcolor;
	pp->pr_curcolor += pp->pr_align;
	if (pp->pr_curcolor > pp->pr_maxcolor)
		pp->pr_curcolor = 0;

	pp->pr_nitems += pp->pr_itemsperpage;
	if (pp->pr_roflags & PR_NOTOUCH) {
		// Bits past the last item are set too. They are not picked: pool_take uses the lowest set
		// bit, and a page whose real items are all out moves to the full list. With 100 items,
		// bits 100 to 127 are such spares.
		unsigned int words = pr_bitmap_words(pp);
		for (unsigned int w = 0; w < words; w++)
			ph_bits(ph)[w] = ~0u;
		return;
	}
	// Each item goes on the head in address order, so the highest one is
	// handed out first.
	for (unsigned int i = 0; i < pp->pr_itemsperpage; i++) {
		struct pool_item *pi = (struct pool_item *)pr_item_at(pp, ph, i);
		pi->pi_next = ph->ph_itemlist;
		if (ph->ph_itemlist != 0)
			dec32<struct pool_item>(ph->ph_itemlist)->pi_prevp = enc32(&pi->pi_next);
		ph->ph_itemlist = enc32(pi);
		pi->pi_prevp = enc32(&ph->ph_itemlist);
	}
}

// Adds a page; pr_lock held, dropped around the back-end.
int
pool_grow(struct pool *pp, int flags)
{
	KASSERT(mutex_owned(&pp->pr_lock));
	// Other threads can take, return or add items while the lock is down, so callers must look at
	// the pool's state afresh afterwards. The lock is held again on return, on success and on
	// failure.
	mutex_exit(&pp->pr_lock);
	void *storage = (*pp->pr_alloc->pa_alloc)(pp, flags);
	// A caller that may not wait gets one more try after the drain hook has had a chance to
	// release memory.
	if (storage == nullptr && (flags & PR_WAITOK) == 0 && pp->pr_drain_hook != nullptr) {
		(*pp->pr_drain_hook)(pp->pr_drain_hook_arg, flags);
		storage = (*pp->pr_alloc->pa_alloc)(pp, flags);
	}
	struct pool_item_header *ph = nullptr;
	if (storage != nullptr) {
		if (pp->pr_roflags & PR_PHINPAGE)
			ph = (struct pool_item_header *)((uintptr_t)storage + pp->pr_phoffset);
		else
			ph = (struct pool_item_header *)pool_get_plain(pp->pr_phpool, flags);
	}
	if (storage == nullptr || ph == nullptr) {
		// The page is useless without its header, so it goes straight back to the back-end.
		if (storage != nullptr)
			(*pp->pr_alloc->pa_free)(pp, storage);
		mutex_enter(&pp->pr_lock);
		return ENOMEM;
	}
	mutex_enter(&pp->pr_lock);
	pool_prime_page(pp, storage, ph);
	// A current page that was already chosen, perhaps while the lock was down, is left in place.
	if (pp->pr_curpage == nullptr)
		pp->pr_curpage = ph;
	if (++pp->pr_npages > pp->pr_hiwat)
		pp->pr_hiwat = pp->pr_npages;
	pp->pr_npagealloc++;
	return 0;
}

// Tops the pool up to pr_minitems without waiting. A failed growth ends the attempt quietly, and
// the next pool_take tries again.
void
pool_catchup_lowat(struct pool *pp)
{
	while (pp->pr_nitems < pp->pr_minitems) {
		if (pool_grow(pp, PR_NOWAIT) != 0)
			break;
	}
}

inline unsigned int
pages_for(const struct pool *pp, int n)
{
	if (n == 0)
		return 0;
	// Rounds up: 10 items at 4 per page need 3 pages.
	return ((unsigned int)n + pp->pr_itemsperpage - 1) / pp->pr_itemsperpage;
}

// Rate cap on the hard-limit warning, in whole seconds of uptime.
bool
pool_warning_due(struct pool *pp)
{
	time_t now = time_uptime;
	// A last-warning time of 0 means none has been given, so the cap does not apply. With a cap of
	// 60 and a warning at 100, a hit at 130 stays silent and one at 160 warns again.
	if (pp->pr_hardlimit_warning_last.tv_sec != 0 &&
	    now - pp->pr_hardlimit_warning_last.tv_sec < pp->pr_hardlimit_ratecap.tv_sec)
		return false;
	pp->pr_hardlimit_warning_last.tv_sec = now;
	pp->pr_hardlimit_warning_last.tv_usec = 0;
	return true;
}

void *
pool_page_alloc(struct pool *pp, int flags)
{
	// PR_WAITOK decides whether the arena may sleep for the page; without it the request fails at
	// once and pool_grow deals with that.
	vm_flag_t vflags = ((flags & PR_WAITOK) ? VM_SLEEP : VM_NOSLEEP) | VM_INSTANTFIT;
	vmem_addr_t va;
	if (uvm_km_kmem_alloc(kmem_va_arena, pp->pr_alloc->pa_pagesz, vflags, &va) != 0)
		return nullptr;
	return (void *)va;
}

void
pool_page_free(struct pool *pp, void *v)
{
	uvm_km_kmem_free(kmem_va_arena, (vmem_addr_t)v, pp->pr_alloc->pa_pagesz);
}

// Same contract as pool_page_alloc, but drawing on kmem_meta_arena. The pools for page headers,
// cache groups and cache records use this one.
void *
pool_page_alloc_meta(struct pool *pp, int flags)
{
	vm_flag_t vflags = ((flags & PR_WAITOK) ? VM_SLEEP : VM_NOSLEEP) | VM_INSTANTFIT;
	vmem_addr_t va;
	if (vmem_alloc(kmem_meta_arena, pp->pr_alloc->pa_pagesz, vflags, &va) != 0)
		return nullptr;
	return (void *)va;
}

void
pool_page_free_meta(struct pool *pp, void *v)
{
	vmem_free(kmem_meta_arena, (vmem_addr_t)v, pp->pr_alloc->pa_pagesz);
}

int
pool_null_ctor(void *arg, void *obj, int flags)
{
	return 0;
}

void
pool_null_dtor(void *arg, void *obj)
{
}

} // namespace

void
pool_subsystem_init(void)
{
	// The functions and locks come first because the pools created below rely on them.
	pool_allocator_kmem.pa_alloc = pool_page_alloc;
	pool_allocator_kmem.pa_free = pool_page_free;
	pool_allocator_nointr.pa_alloc = pool_page_alloc;
	pool_allocator_nointr.pa_free = pool_page_free;
	pool_allocator_meta.pa_alloc = pool_page_alloc_meta;
	pool_allocator_meta.pa_free = pool_page_free_meta;

	mutex_init(&pool_head_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&pool_allocator_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&pool_busy, "poolbusy");

	// These come before the other pools, whose off-page headers are taken from them. An item is
	// seven words plus the bitmap, 36 bytes at index 1 and 540 at index 7. With 4096-byte pages
	// each of these sizes gets an in-page header in pool_init, so a header pool does not need
	// another header pool to grow.
	for (int idx = 0; idx < PHPOOL_MAX; idx++) {
		int nelem = PHPOOL_FREELIST_NELEM(idx);
		size_t sz = PHSIZE;
		if (nelem != 0)
			sz = 4 * (7 + howmany(nelem, 32));
		snprintf(phpool_names[idx], sizeof(phpool_names[idx]), "phpool-%d", nelem);
		pool_init(&phpool[idx], sz, 0, 0, 0, phpool_names[idx],
		    &pool_allocator_meta, IPL_VM);
	}
	pool_init(&pcg_normal_pool, sizeof(pcg_t) + (PCG_NOBJECTS_NORMAL - 1) * sizeof(struct pcgpair),
	    COHERENCY_UNIT, 0, 0, "pcgnormal", &pool_allocator_meta, IPL_VM);
	pool_init(&pcg_large_pool, sizeof(pcg_t) + (PCG_NOBJECTS_LARGE - 1) * sizeof(struct pcgpair),
	    COHERENCY_UNIT, 0, 0, "pcglarge", &pool_allocator_meta, IPL_VM);
	pool_init(&cache_pool, sizeof(struct pool_cache), COHERENCY_UNIT, 0, 0,
	    "pcache", &pool_allocator_meta, IPL_NONE);
	pool_init(&cache_cpu_pool, sizeof(pool_cache_cpu_t), COHERENCY_UNIT, 0, 0,
	    "pcachecpu", &pool_allocator_meta, IPL_NONE);
}

void
pool_init(struct pool *pp, size_t size, unsigned int align, unsigned int ioff,
    int flags, const char *wchan, struct pool_allocator *palloc, int ipl)
{
	if (palloc == nullptr)
		palloc = &pool_allocator_kmem;

	// The shared locks are taken only once cold is clear; pool_destroy follows the same rule.
	if (!cold)
		mutex_enter(&pool_allocator_lock);
	// The first pool on an allocator sets up its list, lock and masks. The mask works only for
	// page sizes that are a power of two.
	if (palloc->pa_refcnt++ == 0) {
		if (palloc->pa_pagesz == 0)
			palloc->pa_pagesz = PAGE_SIZE;
		TAILQ_INIT(&palloc->pa_list);
		mutex_init(&palloc->pa_lock, MUTEX_DEFAULT, IPL_VM);
		palloc->pa_pagemask = ~(uintptr_t)(palloc->pa_pagesz - 1);
		palloc->pa_pageshift = __builtin_ctz(palloc->pa_pagesz);
	}
	if (!cold)
		mutex_exit(&pool_allocator_lock);

	if (align == 0)
		align = 4;
	// A free item holds its own list links, so it must have room for them. PR_NOTOUCH pools track
	// free items in the header's bitmap and may have smaller items.
	if ((flags & PR_NOTOUCH) == 0 && size < sizeof(struct pool_item))
		size = sizeof(struct pool_item);
	size = roundup(size, align);

	memset(pp, 0, sizeof(*pp));
	pp->pr_itemoffset = ioff % align;
	// Bytes lost at the start of each page to the shift that pr_item_at applies.
	unsigned int R = (align - pp->pr_itemoffset) % align;
	unsigned int psz = palloc->pa_pagesz;
	unsigned int usable;
	// Puts the header outside the page when items must not be written, when pages are unaligned,
	// or when a larger item would lose its place to the header. With 4096-byte pages and no
	// offset, 512-byte items fit 8 times without the header but 7 with it, so it moves out;
	// 300-byte items fit 13 times either way, so it stays in at offset 4064.
	if ((flags & (PR_NOTOUCH | PR_NOALIGN)) != 0 ||
	    (size >= MIN(psz / 16, 256u) &&
	    (psz - R) / size != (psz - R - PHSIZE) / size)) {
		usable = psz;
		pp->pr_phoffset = 0;
	} else {
		flags |= PR_PHINPAGE;
		pp->pr_phoffset = psz - PHSIZE;
		usable = psz - PHSIZE;
	}
	pp->pr_itemsperpage = (usable - R) / size;
	KASSERT(pp->pr_itemsperpage != 0);

	// Picks the smallest bitmap that covers a page: 100 items take index 2, which holds 128. Index
	// 0 is skipped because its headers have no bitmap.
	if (flags & PR_NOTOUCH) {
		int idx;
		for (idx = 1; idx < PHPOOL_MAX; idx++) {
			if (pp->pr_itemsperpage <= (unsigned int)PHPOOL_FREELIST_NELEM(idx))
				break;
		}
		if (idx == PHPOOL_MAX)
			panic("%s: too large itemsperpage(%d) for PR_NOTOUCH",
			    wchan, pp->pr_itemsperpage);
		pp->pr_phpool = &phpool[idx];
	} else if ((flags & PR_PHINPAGE) == 0) {
		pp->pr_phpool = &phpool[0];
	}

	// The slack excludes R: items are shifted by up to R past the colour.
	pp->pr_maxcolor = (int)rounddown(usable - R - pp->pr_itemsperpage * size, align);
	pp->pr_curcolor = 0;

	pp->pr_itemsize = (unsigned int)size;
	pp->pr_align = align;
	pp->pr_roflags = flags;
	pp->pr_maxpages = ~0u;
	pp->pr_hardlimit = ~0u;
	pp->pr_alloc = palloc;
	pp->pr_wchan = wchan;
	pp->pr_ipl = ipl;
	mutex_init(&pp->pr_lock, MUTEX_DEFAULT, ipl);
	cv_init(&pp->pr_cv, wchan);

	if (!cold)
		mutex_enter(&pool_head_lock);
	struct pool *pp1;
	// The list is sorted by name; a pool whose name is already there goes after the existing one.
	TAILQ_FOREACH(pp1, &pool_head, pr_poollist) {
		if (strcmp(pp1->pr_wchan, pp->pr_wchan) > 0)
			break;
	}
	if (pp1 == nullptr)
		TAILQ_INSERT_TAIL(&pool_head, pp, pr_poollist);
	else
		TAILQ_INSERT_BEFORE(pp1, pp, pr_poollist);
	if (!cold)
		mutex_exit(&pool_head_lock);

	if (!cold)
		mutex_enter(&palloc->pa_lock);
	TAILQ_INSERT_TAIL(&palloc->pa_list, pp, pr_alloc_list);
	if (!cold)
		mutex_exit(&palloc->pa_lock);
}

void
pool_destroy(struct pool *pp)
{
	if (!cold) {
		mutex_enter(&pool_head_lock);
		// pool_drain_start holds a reference from its choice of a pool until pool_drain_end is
		// done with it, so the pool cannot vanish between the two.
		while (pp->pr_refcnt != 0)
			cv_wait(&pool_busy, &pool_head_lock);
	}
	TAILQ_REMOVE(&pool_head, pp, pr_poollist);
	if (drainpp == pp)
		drainpp = nullptr;
	if (!cold)
		mutex_exit(&pool_head_lock);

	struct pool_allocator *pa = pp->pr_alloc;
	if (!cold)
		mutex_enter(&pa->pa_lock);
	TAILQ_REMOVE(&pa->pa_list, pp, pr_alloc_list);
	if (!cold)
		mutex_exit(&pa->pa_lock);

	if (!cold)
		mutex_enter(&pool_allocator_lock);
	if (--pa->pa_refcnt == 0)
		mutex_destroy(&pa->pa_lock);
	if (!cold)
		mutex_exit(&pool_allocator_lock);

	mutex_enter(&pp->pr_lock);
	// With no item out, each page is on the empty list, so emptying that one list releases the
	// whole pool.
	KASSERTMSG(pp->pr_nout == 0, "pool_destroy: pool busy: still out: %u", pp->pr_nout);
	struct pool_pagelist pq = {0};
	struct pool_item_header *ph;
	while ((ph = ph_first(&pp->pr_emptypages)) != nullptr)
		pr_rmpage(pp, ph, &pq);
	mutex_exit(&pp->pr_lock);
	pr_pagelist_free(pp, &pq);

	cv_destroy(&pp->pr_cv);
	mutex_destroy(&pp->pr_lock);
}

void
pool_set_drain_hook(struct pool *pp, void (*fn)(void *, int), void *arg)
{
	pp->pr_drain_hook = fn;
	pp->pr_drain_hook_arg = arg;
}

// State of the allocation failure test hook. The public get functions look at af_armed and take
// the watched path when it is set.
struct allocfail allocfail;

// Decides whether this request is to fail. Only outermost requests that may not sleep are counted:
// with af_nth 3 the third fails, and with af_every set the later ones fail as well. On true the
// depth is not raised, so the caller must not call allocfail_leave.
bool
allocfail_enter(bool nowait)
{
	struct allocfail *af = &allocfail;
	if (af->af_depth == 0 && nowait) {
		af->af_seen++;
		if (af->af_seen == af->af_nth || (af->af_every && af->af_seen > af->af_nth)) {
			af->af_failed++;
			return true;
		}
	}
	// Raised for sleeping requests too, so that allocations made on behalf of this one are not
	// counted.
	af->af_depth++;
	return false;
}

void
allocfail_leave(void)
{
	KASSERT(allocfail.af_depth > 0);
	allocfail.af_depth--;
}

namespace {

inline void *
pool_get_plain(struct pool *pp, int flags)
{
	void *v = pool_take(pp, flags);
	if (__predict_false(freecheck_out != nullptr) && v != nullptr)
		freecheck_out(&pp->pr_freecheck, v);
	return v;
}

__attribute__((noinline)) void *
pool_get_watched(struct pool *pp, int flags)
{
	if (allocfail_enter((flags & PR_NOWAIT) != 0))
		return nullptr;
	void *v = pool_get_plain(pp, flags);
	allocfail_leave();
	return v;
}

} // namespace

void *
pool_get(struct pool *pp, int flags)
{
	if (__predict_false(allocfail.af_armed))
		return pool_get_watched(pp, flags);
	return pool_get_plain(pp, flags);
}

void
pool_put(struct pool *pp, void *v)
{
	// The tracker hears of the return first; once pool_give has run, another thread may already
	// own the item.
	if (__predict_false(freecheck_in != nullptr))
		freecheck_in(&pp->pr_freecheck, v);
	pool_give(pp, v);
}

namespace {

void *
pool_take(struct pool *pp, int flags)
{
	mutex_enter(&pp->pr_lock);
startover:
	// Each path that lets go of pr_lock comes back to startover, since the limit and the current
	// page may have changed meanwhile.
	if (pp->pr_nout == pp->pr_hardlimit) {
		if (pp->pr_drain_hook != nullptr) {
			mutex_exit(&pp->pr_lock);
			(*pp->pr_drain_hook)(pp->pr_drain_hook_arg, flags);
			mutex_enter(&pp->pr_lock);
			if (pp->pr_nout < pp->pr_hardlimit)
				goto startover;
		}
		// At the limit a caller sleeps only if it passed PR_WAITOK without PR_LIMITFAIL. PR_WANTED
		// asks pool_give for a wakeup.
		if ((flags & (PR_WAITOK | PR_LIMITFAIL)) == PR_WAITOK) {
			pp->pr_runflags |= PR_WANTED;
			cv_wait(&pp->pr_cv, &pp->pr_lock);
			goto startover;
		}
		if (pp->pr_hardlimit_warning != nullptr && pool_warning_due(pp))
			log(LOG_ERR, "%s\n", pp->pr_hardlimit_warning);
		pp->pr_nfail++;
		mutex_exit(&pp->pr_lock);
		return nullptr;
	}

	struct pool_item_header *ph = pp->pr_curpage;
	if (ph == nullptr) {
		int error = pool_grow(pp, flags);
		if (error != 0) {
			// The growth failed, but while the lock was down someone else returned an item or
			// added a page, so the request can still be met.
			if (pp->pr_curpage != nullptr)
				goto startover;
			pp->pr_nfail++;
			mutex_exit(&pp->pr_lock);
			return nullptr;
		}
		goto startover;
	}

	void *v;
	if (pp->pr_roflags & PR_NOTOUCH) {
		unsigned int words = pr_bitmap_words(pp);
		unsigned int w;
		// Finds the first word with a free item. If word 0 is 0 and word 1 is 0x30, the lowest set
		// bit is 4, item 32 + 4 = 36 is handed out, and the word becomes 0x20.
		for (w = 0; w < words && ph_bits(ph)[w] == 0; w++)
			;
		KASSERT(w < words);
		int b = __builtin_ctz(ph_bits(ph)[w]);
		ph_bits(ph)[w] &= ~(1u << b);
		v = pr_item_at(pp, ph, 32 * w + b);
	} else {
		struct pool_item *pi = dec32<struct pool_item>(ph->ph_itemlist);
		// A current page always has a free item by the counts, so an empty list here means the
		// pool's records are damaged.
		if (__predict_false(pi == nullptr)) {
			mutex_exit(&pp->pr_lock);
			panic("pool_get: %s: page empty", pp->pr_wchan);
		}
		ph->ph_itemlist = pi->pi_next;
		if (pi->pi_next != 0)
			dec32<struct pool_item>(pi->pi_next)->pi_prevp = enc32(&ph->ph_itemlist);
		v = pi;
	}
	pp->pr_nitems--;
	pp->pr_nout++;
	// The first item out turns an empty page into a partly used one.
	if (ph->ph_nmissing == 0) {
		KASSERT(pp->pr_nidle > 0);
		pp->pr_nidle--;
		ph_list_remove(ph);
		ph_list_insert_head(&pp->pr_partpages, ph);
	}
	ph->ph_nmissing++;
	// The last free item is gone, so the page leaves the candidates. A page with a single item
	// passes through both moves in one call.
	if (ph->ph_nmissing == pp->pr_itemsperpage) {
		ph_list_remove(ph);
		ph_list_insert_head(&pp->pr_fullpages, ph);
		pp->pr_curpage = pr_pick_curpage(pp);
	}
	pp->pr_nget++;

	// This may drop pr_lock, which does no harm here: the item is already off its page and counted
	// as out.
	pool_catchup_lowat(pp);
	mutex_exit(&pp->pr_lock);
	return v;
}

void
pool_give(struct pool *pp, void *v)
{
	struct pool_pagelist pq = {0};

	mutex_enter(&pp->pr_lock);
	struct pool_item_header *ph = pr_find_pagehead(pp, v);
	if (__predict_false(ph == nullptr)) {
		mutex_exit(&pp->pr_lock);
		panic("pool_put: %s: page header missing", pp->pr_wchan);
	}
	KASSERTMSG(pp->pr_nout > 0, "pool_put: %s: putting with none out", pp->pr_wchan);

	if (pp->pr_roflags & PR_NOTOUCH) {
		// The reverse of the search in pool_take: item 36 sets bit 4 of word 1.
		unsigned int i = pr_item_index(pp, ph, v);
		ph_bits(ph)[i / 32] |= 1u << (i % 32);
	} else {
		struct pool_item *pi = (struct pool_item *)v;
		pi->pi_next = ph->ph_itemlist;
		if (ph->ph_itemlist != 0)
			dec32<struct pool_item>(ph->ph_itemlist)->pi_prevp = enc32(&pi->pi_next);
		ph->ph_itemlist = enc32(pi);
		pi->pi_prevp = enc32(&ph->ph_itemlist);
	}
	ph->ph_nmissing--;
	pp->pr_nput++;
	pp->pr_nitems++;
	pp->pr_nout--;
	// If every page was full there was no current page; this one now has a free item.
	if (pp->pr_curpage == nullptr)
		pp->pr_curpage = ph;
	if (pp->pr_runflags & PR_WANTED) {
		// One broadcast wakes all the sleepers, which check the limit again; those that find it
		// still reached set the flag anew.
		pp->pr_runflags &= ~PR_WANTED;
		cv_broadcast(&pp->pr_cv);
	}

	if (ph->ph_nmissing == 0) {
		// Counted as idle before the page may go to pr_rmpage, which takes that count off again.
		pp->pr_nidle++;
		// An empty page is given back at once only when the pool has more pages than both marks;
		// otherwise it is kept and its idle time starts now.
		if (pp->pr_npages > pp->pr_minpages && pp->pr_npages > pp->pr_maxpages) {
			pr_rmpage(pp, ph, &pq);
		} else {
			ph_list_remove(ph);
			ph_list_insert_head(&pp->pr_emptypages, ph);
			ph->ph_time = (uint32_t)time_uptime;
		}
		pp->pr_curpage = pr_pick_curpage(pp);
	} else if (ph->ph_nmissing == pp->pr_itemsperpage - 1) {
		// The page was full until this put, so it moves to the partly used list and becomes the
		// current page.
		ph_list_remove(ph);
		ph_list_insert_head(&pp->pr_partpages, ph);
		pp->pr_curpage = ph;
	}
	mutex_exit(&pp->pr_lock);
	// Runs after pr_lock is released, because it calls the back-end and may put headers into
	// another pool.
	pr_pagelist_free(pp, &pq);
}

} // namespace

int
pool_prime(struct pool *pp, int n)
{
	int error = 0;
	mutex_enter(&pp->pr_lock);
	unsigned int newpages = pages_for(pp, n);
	while (newpages-- > 0) {
		error = pool_grow(pp, PR_NOWAIT);
		if (error != 0)
			break;
		// Each page added raises the minimum, so primed pages are not handed back by pool_reclaim
		// or pool_give.
		pp->pr_minpages++;
	}
	// Keeps the upper mark above the lower one.
	if (pp->pr_minpages >= pp->pr_maxpages)
		pp->pr_maxpages = pp->pr_minpages + 1;
	mutex_exit(&pp->pr_lock);
	return error;
}

void
pool_setlowat(struct pool *pp, int n)
{
	mutex_enter(&pp->pr_lock);
	pp->pr_minitems = n;
	pp->pr_minpages = pages_for(pp, n);
	pool_catchup_lowat(pp);
	mutex_exit(&pp->pr_lock);
}

void
pool_sethiwat(struct pool *pp, int n)
{
	mutex_enter(&pp->pr_lock);
	// This does not limit growth; pool_give consults it when a page becomes empty to decide
	// whether to keep it.
	pp->pr_maxpages = pages_for(pp, n);
	mutex_exit(&pp->pr_lock);
}

void
pool_sethardlimit(struct pool *pp, int n, const char *warnmess, int ratecap)
{
	mutex_enter(&pp->pr_lock);
	pp->pr_hardlimit = n;
	pp->pr_hardlimit_warning = warnmess;
	pp->pr_hardlimit_ratecap.tv_sec = (time_t)ratecap;
	pp->pr_hardlimit_ratecap.tv_usec = 0;
	// Clears the time of the last warning, so the next hit on the new limit may warn at once.
	pp->pr_hardlimit_warning_last.tv_sec = 0;
	pp->pr_hardlimit_warning_last.tv_usec = 0;
	pp->pr_maxpages = pages_for(pp, n);
	mutex_exit(&pp->pr_lock);
}

int
pool_reclaim(struct pool *pp)
{
	// The hook and the cache go first, so that the objects they return can empty pages. pr_lock is
	// not held yet, as returning an object through pool_put takes it.
	if (pp->pr_drain_hook != nullptr)
		(*pp->pr_drain_hook)(pp->pr_drain_hook_arg, PR_NOWAIT);
	if (pp->pr_cache != nullptr)
		pool_cache_invalidate(pp->pr_cache);
	// A busy pool is left alone, and the caller is told that nothing was reclaimed.
	if (!mutex_tryenter(&pp->pr_lock))
		return 0;

	struct pool_pagelist pq = {0};
	time_t now = time_uptime;
	struct pool_item_header *ph, *next;
	for (ph = ph_first(&pp->pr_emptypages); ph != nullptr; ph = next) {
		// Read ahead, because pr_rmpage reuses ph_next for the collection list.
		next = ph_nextpage(ph);
		if (pp->pr_npages <= pp->pr_minpages)
			break;
		KASSERT(ph->ph_nmissing == 0);
		// Pages emptied by the cache flush above have just been stamped, so with the default of 10
		// seconds they normally wait for a later pass.
		if (now - (time_t)ph->ph_time < (time_t)pool_inactive_time)
			continue;
		// Stops before the free items would fall below the low mark: with 20 free, 8 per page and
		// a mark of 15, 12 would be left, so the page stays.
		if (pp->pr_nitems - pp->pr_itemsperpage < pp->pr_minitems)
			break;
		pr_rmpage(pp, ph, &pq);
	}
	mutex_exit(&pp->pr_lock);
	if (pq.lh_first == 0)
		return 0;
	pr_pagelist_free(pp, &pq);
	return 1;
}

namespace {

void pool_cache_xcall(pool_cache_t pc);

} // namespace

// One lap of the round-robin walk at most: with no pool holding pages
// there is nothing to drain.
void
pool_drain_start(struct pool **ppp, uint64_t *wp)
{
	*ppp = nullptr;
	*wp = 0;
	mutex_enter(&pool_head_lock);
	struct pool *start = drainpp != nullptr ? drainpp : TAILQ_FIRST(&pool_head);
	struct pool *pp = start;
	while (pp != nullptr) {
		struct pool *next = TAILQ_NEXT(pp, pr_poollist);
		if (next == nullptr)
			next = TAILQ_FIRST(&pool_head);
		if (pp->pr_npages != 0) {
			// The reference keeps pool_destroy waiting until pool_drain_end drops it. The next
			// call starts with the pool after this one, so that the pools take turns.
			pp->pr_refcnt++;
			drainpp = next;
			*ppp = pp;
			break;
		}
		pp = next;
		if (pp == start)
			break;
	}
	mutex_exit(&pool_head_lock);

	// One CPU: the cross call to every CPU is a call on this one.
	if (*ppp != nullptr && (*ppp)->pr_cache != nullptr)
		pool_cache_xcall((*ppp)->pr_cache);
}

// Second half of a drain: does the reclaim on the pool chosen by pool_drain_start, then drops its
// reference and wakes a waiting pool_destroy. A null pool means nothing was chosen.
bool
pool_drain_end(struct pool *pp, uint64_t where)
{
	if (pp == nullptr)
		return false;
	bool reclaimed = pool_reclaim(pp) != 0;
	mutex_enter(&pool_head_lock);
	pp->pr_refcnt--;
	cv_broadcast(&pool_busy);
	mutex_exit(&pool_head_lock);
	return reclaimed;
}

// Pool caches.

namespace {

void
pool_cache_cpu_init1(int index, pool_cache_t pc)
{
	if (pc->pc_cpus[index] != nullptr)
		return;
	pool_cache_cpu_t *cc;
	// The first CPU uses the record embedded in the cache, so creating a cache does not need
	// cache_cpu_pool. Later CPUs get theirs from that pool and may sleep for it.
	if (pc->pc_ncpu == 0) {
		cc = &pc->pc_cpu0;
		pc->pc_ncpu = 1;
	} else {
		mutex_enter(&pc->pc_lock);
		pc->pc_ncpu++;
		mutex_exit(&pc->pc_lock);
		cc = (pool_cache_cpu_t *)pool_get(&cache_cpu_pool, PR_WAITOK);
	}
	cc->cc_ipl = pc->pc_pool.pr_ipl;
	cc->cc_iplcookie = (uint8_t)pc->pc_pool.pr_ipl;
	cc->cc_cache = pc;
	cc->cc_cpuindex = index;
	cc->cc_hits = 0;
	cc->cc_misses = 0;
	// Both groups start as the dummy, which can neither supply nor accept an object, so the first
	// get or put goes to the slow path.
	cc->cc_current = &pcg_dummy;
	cc->cc_previous = &pcg_dummy;
	// Stored last, once the record is complete.
	pc->pc_cpus[index] = cc;
}

void
pool_cache_destruct_object1(pool_cache_t pc, void *object)
{
	(*pc->pc_dtor)(pc->pc_arg, object);
	pool_put(&pc->pc_pool, object);
}

void
pool_cache_invalidate_groups(pool_cache_t pc, pcg_t *pcg)
{
	// Walks the chain to a null pcg_next, so a caller passing a single group must end it first.
	// The link is read before the group itself is freed.
	while (pcg != nullptr) {
		pcg_t *next = pcg->pcg_next;
		for (unsigned int i = 0; i < pcg->pcg_avail; i++)
			pool_cache_destruct_object1(pc, pcg->pcg_objects[i].pcgo_va);
		// The capacity recorded in the group tells which pool it came from.
		pool_put(pcg->pcg_size == PCG_NOBJECTS_LARGE ? &pcg_large_pool :
		    &pcg_normal_pool, pcg);
		pcg = next;
	}
}

void
pool_cache_push_group(pool_cache_t pc, pcg_t *pcg)
{
	// The dummy is shared by all caches and must not get onto a list or back to a pool.
	if (pcg == &pcg_dummy)
		return;
	if (pcg->pcg_avail == pcg->pcg_size) {
		pcg->pcg_next = pc->pc_fullgroups;
		pc->pc_fullgroups = pcg;
		pc->pc_nfull++;
	} else if (pcg->pcg_avail == 0) {
		pcg->pcg_next = pc->pc_emptygroups;
		pc->pc_emptygroups = pcg;
		pc->pc_nempty++;
	} else {
		// Partly filled groups wait here for pool_cache_invalidate; the slow paths take groups
		// from the full and empty lists only.
		pcg->pcg_next = pc->pc_partgroups;
		pc->pc_partgroups = pcg;
		pc->pc_npart++;
	}
}

// Moves the calling CPU's groups to the depot.
void
pool_cache_xcall(pool_cache_t pc)
{
	// Raised so that an interrupt on this CPU cannot use the groups while they are being moved.
	int s = splvm();
	mutex_enter(&pc->pc_lock);
	pool_cache_cpu_t *cc = pc->pc_cpus[pool_curcpu_index()];
	pcg_t *cur = cc->cc_current, *prev = cc->cc_previous;
	cc->cc_current = &pcg_dummy;
	cc->cc_previous = &pcg_dummy;
	pool_cache_push_group(pc, cur);
	pool_cache_push_group(pc, prev);
	mutex_exit(&pc->pc_lock);
	splx(s);
}

// Takes pc_lock. The wait may have let another LWP use this CPU's record,
// so a contended acquisition sends the caller back to its fast path.
bool
pool_cache_lock_uncontended(pool_cache_t pc)
{
	// On success the lock is held on return, on failure it is not. The failure path still waits
	// for the lock, both to count the contention and so that the retry does not spin.
	if (mutex_tryenter(&pc->pc_lock))
		return true;
	mutex_enter(&pc->pc_lock);
	pc->pc_contended++;
	mutex_exit(&pc->pc_lock);
	return false;
}

} // namespace

void
pool_cache_bootstrap(pool_cache_t pc, size_t size, unsigned int align,
    unsigned int align_offset, unsigned int flags, const char *wchan,
    struct pool_allocator *palloc, int ipl,
    int (*ctor)(void *, void *, int), void (*dtor)(void *, void *), void *arg)
{
	// A cache used only at IPL_NONE gets the nointr allocator; other levels leave the choice to
	// pool_init.
	if (palloc == nullptr && ipl == IPL_NONE)
		palloc = &pool_allocator_nointr;
	pool_init(&pc->pc_pool, size, align, align_offset, flags, wchan, palloc, ipl);
	mutex_init(&pc->pc_lock, MUTEX_DEFAULT, ipl);

	pc->pc_emptygroups = nullptr;
	pc->pc_fullgroups = nullptr;
	pc->pc_partgroups = nullptr;
	pc->pc_ctor = ctor != nullptr ? ctor : pool_null_ctor;
	pc->pc_dtor = dtor != nullptr ? dtor : pool_null_dtor;
	pc->pc_arg = arg;
	pc->pc_freecheck = 0;
	pc->pc_hits = 0;
	pc->pc_misses = 0;
	pc->pc_nempty = 0;
	pc->pc_npart = 0;
	pc->pc_nfull = 0;
	pc->pc_contended = 0;
	pc->pc_busy = 0;
	pc->pc_ncpu = 0;
	if (flags & PR_LARGECACHE) {
		pc->pc_pcgsize = PCG_NOBJECTS_LARGE;
		pc->pc_pcgpool = &pcg_large_pool;
	} else {
		pc->pc_pcgsize = PCG_NOBJECTS_NORMAL;
		pc->pc_pcgpool = &pcg_normal_pool;
	}
	for (int i = 0; i < POOL_CACHE_MAXCPUS; i++)
		pc->pc_cpus[i] = nullptr;
	// The creating CPU gets its record here; pool_cache_cpu_init supplies the others by walking
	// the list of caches.
	pool_cache_cpu_init1(pool_curcpu_index(), pc);

	if (!cold)
		mutex_enter(&pool_head_lock);
	pool_cache_t pc1;
	TAILQ_FOREACH(pc1, &pool_cache_head, pc_cachelist) {
		if (strcmp(pc1->pc_pool.pr_wchan, wchan) > 0)
			break;
	}
	if (pc1 == nullptr)
		TAILQ_INSERT_TAIL(&pool_cache_head, pc, pc_cachelist);
	else
		TAILQ_INSERT_BEFORE(pc1, pc, pc_cachelist);
	if (!cold)
		mutex_exit(&pool_head_lock);

	// The cache's fields must be visible before pr_cache is, because pool_reclaim follows that
	// pointer.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	pc->pc_pool.pr_cache = pc;
}

pool_cache_t
pool_cache_init(size_t size, unsigned int align, unsigned int align_offset,
    unsigned int flags, const char *wchan, struct pool_allocator *palloc,
    int ipl, int (*ctor)(void *, void *, int), void (*dtor)(void *, void *),
    void *arg)
{
	pool_cache_t pc = (pool_cache_t)pool_get(&cache_pool, PR_WAITOK);
	if (pc == nullptr)
		return nullptr;
	pool_cache_bootstrap(pc, size, align, align_offset, flags, wchan,
	    palloc, ipl, ctor, dtor, arg);
	return pc;
}

void
pool_cache_destroy(pool_cache_t pc)
{
	pool_cache_bootstrap_destroy(pc);
	pool_put(&cache_pool, pc);
}

void
pool_cache_bootstrap_destroy(pool_cache_t pc)
{
	struct pool *pp = &pc->pc_pool;

	if (!cold) {
		mutex_enter(&pool_head_lock);
		// pool_cache_cpu_init marks a cache busy while it works on it without pool_head_lock.
		while (pc->pc_busy != 0)
			cv_wait(&pool_busy, &pool_head_lock);
	}
	TAILQ_REMOVE(&pool_cache_head, pc, pc_cachelist);
	if (!cold)
		mutex_exit(&pool_head_lock);

	pool_cache_invalidate(pc);

	mutex_enter(&pp->pr_lock);
	// From here on a reclaim of the pool no longer reaches into the cache being taken apart.
	pp->pr_cache = nullptr;
	mutex_exit(&pp->pr_lock);

	for (int i = 0; i < POOL_CACHE_MAXCPUS; i++) {
		pool_cache_cpu_t *cc = pc->pc_cpus[i];
		if (cc == nullptr)
			continue;
		pc->pc_cpus[i] = nullptr;
		if (cc->cc_current != &pcg_dummy) {
			// A group taken from the depot keeps its old pcg_next, so the link is cut to stop the
			// walk from running on into other groups.
			cc->cc_current->pcg_next = nullptr;
			pool_cache_invalidate_groups(pc, cc->cc_current);
		}
		if (cc->cc_previous != &pcg_dummy) {
			cc->cc_previous->pcg_next = nullptr;
			pool_cache_invalidate_groups(pc, cc->cc_previous);
		}
		// The embedded record is part of the cache itself and goes away with it.
		if (cc != &pc->pc_cpu0)
			pool_put(&cache_cpu_pool, cc);
	}
	mutex_destroy(&pc->pc_lock);
	pool_destroy(pp);
}

void
pool_cache_invalidate(pool_cache_t pc)
{
	// Flushes this CPU's groups and the depot. Groups held by other CPUs stay with them.
	pool_cache_xcall(pc);

	mutex_enter(&pc->pc_lock);
	// The lists are detached under pc_lock and destroyed after it is released, so destructors and
	// pool calls run without that lock.
	pcg_t *full = pc->pc_fullgroups;
	pcg_t *empty = pc->pc_emptygroups;
	pcg_t *part = pc->pc_partgroups;
	pc->pc_fullgroups = nullptr;
	pc->pc_emptygroups = nullptr;
	pc->pc_partgroups = nullptr;
	pc->pc_nfull = 0;
	pc->pc_nempty = 0;
	pc->pc_npart = 0;
	mutex_exit(&pc->pc_lock);

	pool_cache_invalidate_groups(pc, full);
	pool_cache_invalidate_groups(pc, empty);
	pool_cache_invalidate_groups(pc, part);
}

namespace {

// A get the CPU's current group cannot serve: swaps in the previous group
// or a full one from the depot, or takes a constructed object from the
// pool. Entered at splvm, s the level to return to.
__attribute__((noinline)) void *
pool_cache_get_slow(pool_cache_t pc, int s, int flags, paddr_t *pap)
{
	for (;;) {
		// Read again on each round, as the record may have been used by others since the last
		// look.
		pool_cache_cpu_t *cc = pc->pc_cpus[pool_curcpu_index()];
		pcg_t *pcg = cc->cc_current;
		if (pcg->pcg_avail > 0) {
			struct pcgpair *o = &pcg->pcg_objects[--pcg->pcg_avail];
			void *object = o->pcgo_va;
			if (pap != nullptr)
				*pap = o->pcgo_pa;
			cc->cc_hits++;
			splx(s);
			return object;
		}
		pcg = cc->cc_previous;
		if (pcg->pcg_avail > 0) {
			// The current group is empty and the previous one is not, so they trade places and the
			// next round serves the request. Two groups keep a mix of gets and puts around a group
			// boundary from going to the depot each time.
			cc->cc_previous = cc->cc_current;
			cc->cc_current = pcg;
			continue;
		}

		// A request that is then served from a depot group also counts as a hit on the next round,
		// and a contended lock counts another miss.
		cc->cc_misses++;
		if (!pool_cache_lock_uncontended(pc))
			continue;
		pcg = pc->pc_fullgroups;
		if (pcg != nullptr) {
			pc->pc_fullgroups = pcg->pcg_next;
			// Both groups are empty here. The current one goes to the depot's empty list, unless
			// it is the dummy, and the full group takes its place.
			if (cc->cc_current != &pcg_dummy) {
				cc->cc_current->pcg_next = pc->pc_emptygroups;
				pc->pc_emptygroups = cc->cc_current;
				pc->pc_nempty++;
			}
			cc->cc_current = pcg;
			pc->pc_nfull--;
			pc->pc_hits++;
			mutex_exit(&pc->pc_lock);
			continue;
		}
		pc->pc_misses++;
		mutex_exit(&pc->pc_lock);
		// The level comes down before the pool and the constructor are called, since either may
		// sleep if the flags allow it.
		splx(s);
		break;
	}

	void *object = pool_get_plain(&pc->pc_pool, flags);
	if (object == nullptr)
		return nullptr;
	if ((*pc->pc_ctor)(pc->pc_arg, object, flags) != 0) {
		// Construction failed, so the object goes straight back to the pool without the
		// destructor.
		pool_put(&pc->pc_pool, object);
		return nullptr;
	}
	if (pap != nullptr) {
		// No kernel pmap to ask yet: report no translation.
		*pap = 0;
	}
	return object;
}

// A put the CPU's current group has no room for: swaps in the previous
// group or an empty one, handing the full group to the depot; without any
// group the object goes back to the pool. Entered at splvm.
__attribute__((noinline)) void
pool_cache_put_slow(pool_cache_t pc, int s, void *object, paddr_t pa)
{
	for (;;) {
		pool_cache_cpu_t *cc = pc->pc_cpus[pool_curcpu_index()];
		pcg_t *pcg = cc->cc_current;
		if (pcg->pcg_avail < pcg->pcg_size) {
			struct pcgpair *o = &pcg->pcg_objects[pcg->pcg_avail++];
			o->pcgo_va = object;
			o->pcgo_pa = pa;
			cc->cc_hits++;
			splx(s);
			return;
		}
		pcg = cc->cc_previous;
		// The previous group has room, so it becomes the current one and the next round stores the
		// object.
		if (pcg->pcg_avail < pcg->pcg_size) {
			cc->cc_previous = cc->cc_current;
			cc->cc_current = pcg;
			continue;
		}

		cc->cc_misses++;
		pcg_t *newpcg = nullptr;
		// Looked at without pc_lock, as a hint only: the group is allocated before the lock is
		// taken, and the list is checked again under it.
		if (pc->pc_emptygroups == nullptr && pool_cache_disable == 0) {
			newpcg = (pcg_t *)pool_get_plain(pc->pc_pcgpool, PR_NOWAIT);
			if (newpcg != nullptr) {
				newpcg->pcg_avail = 0;
				newpcg->pcg_size = pc->pc_pcgsize;
				newpcg->pcg_next = nullptr;
			}
		}
		if (!pool_cache_lock_uncontended(pc)) {
			// The next round starts from scratch and may find room without it, so the new group is
			// not kept.
			if (newpcg != nullptr)
				pool_put(pc->pc_pcgpool, newpcg);
			continue;
		}
		if (newpcg == nullptr) {
			newpcg = pc->pc_emptygroups;
			if (newpcg != nullptr) {
				pc->pc_emptygroups = newpcg->pcg_next;
				pc->pc_nempty--;
			}
		}
		if (newpcg == nullptr) {
			// No group to be had: the object is destroyed and returned to the pool, so a put
			// succeeds even when memory is short.
			pc->pc_misses++;
			mutex_exit(&pc->pc_lock);
			splx(s);
			pool_cache_destruct_object1(pc, object);
			return;
		}
		if (cc->cc_previous == &pcg_dummy) {
			// The next round swaps this group into use. On a CPU's first put both groups are the
			// dummy: the new one becomes previous, then current, and then takes the object.
			cc->cc_previous = newpcg;
		} else {
			// Both groups are full, so the current one goes to the depot and the empty one
			// replaces it.
			if (cc->cc_current != &pcg_dummy) {
				cc->cc_current->pcg_next = pc->pc_fullgroups;
				pc->pc_fullgroups = cc->cc_current;
				pc->pc_nfull++;
			}
			cc->cc_current = newpcg;
		}
		pc->pc_hits++;
		mutex_exit(&pc->pc_lock);
	}
}

// The end of a get whose lowering has something to deliver.
__attribute__((noinline)) void *
pool_cache_get_splx(int s, void *object)
{
	// Separate from pool_cache_take so that the common return makes no call.
	splx_call(s);
	return object;
}

} // namespace

// The fast paths: raise the level, take from or give to the CPU's current
// group, count, lower. Everything else is out of line.
namespace {

inline void *
pool_cache_take(pool_cache_t pc, int flags, paddr_t *pap)
{
	int s = splvm();
	u_int index = curcpu()->ci_data.cpu_index;
	if (__predict_false(index >= POOL_CACHE_MAXCPUS))
		return pool_cache_get_slow(pc, s, flags, pap);	// asserts there
	pool_cache_cpu_t *cc = pc->pc_cpus[index];
	pcg_t *pcg = cc->cc_current;
	// Covers the dummy as well, whose count stays 0.
	if (__predict_false(pcg->pcg_avail == 0))
		return pool_cache_get_slow(pc, s, flags, pap);
	struct pcgpair *o = &pcg->pcg_objects[--pcg->pcg_avail];
	void *object = o->pcgo_va;
	if (pap != nullptr)
		*pap = o->pcgo_pa;
	cc->cc_hits++;
	// False means that lowering the level has work to deliver, which needs the full call.
	if (__predict_false(!splx_nocall(s)))
		return pool_cache_get_splx(s, object);
	return object;
}

inline void
pool_cache_give(pool_cache_t pc, void *object, paddr_t pa)
{
	int s = splvm();
	u_int index = curcpu()->ci_data.cpu_index;
	if (__predict_false(index >= POOL_CACHE_MAXCPUS)) {
		pool_cache_put_slow(pc, s, object, pa);	// asserts there
		return;
	}
	pool_cache_cpu_t *cc = pc->pc_cpus[index];
	pcg_t *pcg = cc->cc_current;
	// The dummy has capacity 0, so it counts as full.
	if (__predict_false(pcg->pcg_avail >= pcg->pcg_size)) {
		pool_cache_put_slow(pc, s, object, pa);
		return;
	}
	struct pcgpair *o = &pcg->pcg_objects[pcg->pcg_avail++];
	// The physical address is kept beside the object, so that a later get can return it without a
	// lookup.
	o->pcgo_va = object;
	o->pcgo_pa = pa;
	cc->cc_hits++;
	splx(s);
}

} // namespace

namespace {

inline void *
pool_cache_get_plain(pool_cache_t pc, int flags, paddr_t *pap)
{
	void *object = pool_cache_take(pc, flags, pap);
	if (__predict_false(freecheck_out != nullptr) && object != nullptr)
		freecheck_out(&pc->pc_freecheck, object);
	return object;
}

__attribute__((noinline)) void *
pool_cache_get_watched(pool_cache_t pc, int flags, paddr_t *pap)
{
	// A request chosen to fail returns before the depth is raised, so there is no allocfail_leave
	// on that path.
	if (allocfail_enter((flags & PR_NOWAIT) != 0))
		return nullptr;
	void *object = pool_cache_get_plain(pc, flags, pap);
	allocfail_leave();
	return object;
}

} // namespace

void *
pool_cache_get_paddr(pool_cache_t pc, int flags, paddr_t *pap)
{
	if (__predict_false(allocfail.af_armed))
		return pool_cache_get_watched(pc, flags, pap);
	return pool_cache_get_plain(pc, flags, pap);
}

void
pool_cache_put_paddr(pool_cache_t pc, void *object, paddr_t pa)
{
	if (__predict_false(freecheck_in != nullptr))
		freecheck_in(&pc->pc_freecheck, object);
	pool_cache_give(pc, object, pa);
}

// The pool counts cached objects as out, so those held in groups are subtracted: 50 out of the
// pool with 12 in groups gives 38. The two locks are taken one after the other, so the result is
// exact only while the cache is quiet.
unsigned int
pool_cache_nout(pool_cache_t pc)
{
	int s = splvm();
	mutex_enter(&pc->pc_lock);
	unsigned int held = 0;
	for (pcg_t *pcg = pc->pc_fullgroups; pcg != nullptr; pcg = pcg->pcg_next)
		held += pcg->pcg_avail;
	for (pcg_t *pcg = pc->pc_partgroups; pcg != nullptr; pcg = pcg->pcg_next)
		held += pcg->pcg_avail;
	for (const pool_cache_cpu_t *cc : pc->pc_cpus)
		if (cc != nullptr)
			held += cc->cc_current->pcg_avail + cc->cc_previous->pcg_avail;
	mutex_exit(&pc->pc_lock);
	splx(s);
	mutex_enter(&pc->pc_pool.pr_lock);
	const unsigned int out = pc->pc_pool.pr_nout - held;
	mutex_exit(&pc->pc_pool.pr_lock);
	return out;
}

void
pool_cache_cpu_init(struct cpu_info *ci)
{
	mutex_enter(&pool_head_lock);
	pool_cache_t pc;
	TAILQ_FOREACH(pc, &pool_cache_head, pc_cachelist) {
		// pool_cache_cpu_init1 may sleep, so the list lock is dropped around it. The busy count
		// keeps the cache on the list, and the walk can go on from it afterwards.
		pc->pc_busy++;
		mutex_exit(&pool_head_lock);
		pool_cache_cpu_init1((int)ci->ci_data.cpu_index, pc);
		mutex_enter(&pool_head_lock);
		pc->pc_busy--;
		cv_broadcast(&pool_busy);
	}
	mutex_exit(&pool_head_lock);
}

void
pool_cache_set_drain_hook(pool_cache_t pc, void (*fn)(void *, int), void *arg)
{
	pool_set_drain_hook(&pc->pc_pool, fn, arg);
}

void
pool_cache_setlowat(pool_cache_t pc, int n)
{
	pool_setlowat(&pc->pc_pool, n);
}

void
pool_cache_sethiwat(pool_cache_t pc, int n)
{
	pool_sethiwat(&pc->pc_pool, n);
}

void
pool_cache_sethardlimit(pool_cache_t pc, int n, const char *warnmess, int ratecap)
{
	pool_sethardlimit(&pc->pc_pool, n, warnmess, ratecap);
}

// True if at least one page went back to the back-end.
bool
pool_cache_reclaim(pool_cache_t pc)
{
	return pool_reclaim(&pc->pc_pool) != 0;
}

// Debugger support.

namespace {

void
pool_print_pagelist(const struct pool_pagelist *pl, void (*pr)(const char *, ...))
{
	for (const struct pool_item_header *ph = ph_first(pl); ph != nullptr; ph = ph_nextpage(ph))
		(*pr)("\t\tpage %p, nmissing %d, time %u\n", dec32<void>(ph->ph_page),
		    ph->ph_nmissing, ph->ph_time);
}

void
pool_print1(struct pool *pp, const char *modif, void (*pr)(const char *, ...))
{
	bool print_pagelist = false, print_log = false, print_cache = false;
	// Letters may be combined: l for the log, p for the page lists, c for the cache groups. A null
	// string selects none of them.
	for (const char *c = modif; c != nullptr && *c != '\0'; c++) {
		if (*c == 'l')
			print_log = true;
		if (*c == 'p')
			print_pagelist = true;
		if (*c == 'c')
			print_cache = true;
	}
	pool_cache_t pc = pp->pr_cache;
	(*pr)("%s", pc != nullptr ? "POOL CACHE" : "POOL");
	(*pr)(" %s: size %u, align %u, ioff %u, roflags 0x%08x\n", pp->pr_wchan,
	    pp->pr_itemsize, pp->pr_align, pp->pr_itemoffset, pp->pr_roflags);
	(*pr)("\talloc %p\n", (void *)pp->pr_alloc);
	(*pr)("\tminitems %u, minpages %u, maxpages %u, npages %u\n",
	    pp->pr_minitems, pp->pr_minpages, pp->pr_maxpages, pp->pr_npages);
	(*pr)("\titemsperpage %u, nitems %u, nout %u, hardlimit %u\n",
	    pp->pr_itemsperpage, pp->pr_nitems, pp->pr_nout, pp->pr_hardlimit);
	(*pr)("\tnget %lu, nfail %lu, nput %lu\n", pp->pr_nget, pp->pr_nfail, pp->pr_nput);
	(*pr)("\tnpagealloc %lu, npagefree %lu, hiwat %u, nidle %lu\n",
	    pp->pr_npagealloc, pp->pr_npagefree, pp->pr_hiwat, pp->pr_nidle);

	if (print_pagelist) {
		if (pp->pr_emptypages.lh_first != 0) {
			(*pr)("\n\tempty page list:\n");
			pool_print_pagelist(&pp->pr_emptypages, pr);
		}
		if (pp->pr_fullpages.lh_first != 0) {
			(*pr)("\n\tfull page list:\n");
			pool_print_pagelist(&pp->pr_fullpages, pr);
		}
		if (pp->pr_partpages.lh_first != 0) {
			(*pr)("\n\tpartial-page list:\n");
			pool_print_pagelist(&pp->pr_partpages, pr);
		}
		if (pp->pr_curpage == nullptr)
			(*pr)("\tno current page\n");
		else
			(*pr)("\tcurpage %p\n", dec32<void>(pp->pr_curpage->ph_page));
	}
	if (print_log) {
		(*pr)("\n");
		if ((pp->pr_roflags & PR_LOGGING) == 0)
			(*pr)("\tno log\n");
	}
	if (pc == nullptr)
		return;

	// Adds up the CPU records without taking a lock, so the totals may lag behind on a running
	// system.
	uint64_t cpuhit = 0, cpumiss = 0;
	for (int i = 0; i < POOL_CACHE_MAXCPUS; i++) {
		pool_cache_cpu_t *cc = pc->pc_cpus[i];
		if (cc == nullptr)
			continue;
		cpuhit += cc->cc_hits;
		cpumiss += cc->cc_misses;
	}
	(*pr)("\tcpu layer hits %llu misses %llu\n", (unsigned long long)cpuhit,
	    (unsigned long long)cpumiss);
	(*pr)("\tcache layer hits %llu misses %llu\n",
	    (unsigned long long)pc->pc_hits, (unsigned long long)pc->pc_misses);
	(*pr)("\tcache layer entry uncontended %llu contended %llu\n",
	    (unsigned long long)(pc->pc_hits + pc->pc_misses - pc->pc_contended),
	    (unsigned long long)pc->pc_contended);
	(*pr)("\tcache layer empty groups %u full groups %u\n", pc->pc_nempty, pc->pc_nfull);
	if (!print_cache)
		return;
	const pcg_t *lists[2] = {pc->pc_fullgroups, pc->pc_emptygroups};
	const char *titles[2] = {"\tfull cache groups:\n", "\tempty cache groups:\n"};
	for (int l = 0; l < 2; l++) {
		(*pr)("%s", titles[l]);
		for (const pcg_t *pcg = lists[l]; pcg != nullptr; pcg = pcg->pcg_next) {
			(*pr)("\t\tgroup %p: avail %d\n", (const void *)pcg, pcg->pcg_avail);
			for (unsigned int i = 0; i < pcg->pcg_size; i++) {
				// POOL_PADDR_INVALID marks a slot with no physical address, and then only the
				// virtual one is shown.
				if (pcg->pcg_objects[i].pcgo_pa != POOL_PADDR_INVALID)
					(*pr)("\t\t\t%p, 0x%llx\n", pcg->pcg_objects[i].pcgo_va,
					    (unsigned long long)pcg->pcg_objects[i].pcgo_pa);
				else
					(*pr)("\t\t\t%p\n", pcg->pcg_objects[i].pcgo_va);
			}
		}
	}
}

// Gives vprintf the signature the print functions expect for their output callback.
void
pool_console_print(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

int
pool_chk_page(struct pool *pp, const char *label, struct pool_item_header *ph)
{
	// Pages of such pools are not aligned, so masking an address does not lead to the page start.
	if (pp->pr_roflags & PR_NOALIGN)
		return 0;
	uintptr_t page = (uintptr_t)ph & pp->pr_alloc->pa_pagemask;
	if ((pp->pr_roflags & PR_PHINPAGE) != 0 && page != ph->ph_page) {
		if (label != nullptr)
			printf("%s: ", label);
		printf("pool(%p:%s): page inconsistency: page %p; at page head addr %p (p %p)\n",
		    (void *)pp, pp->pr_wchan, dec32<void>(ph->ph_page), (void *)ph, (void *)page);
		return 1;
	}
	// These pools have no item list to walk; their free items are bits in the header.
	if (pp->pr_roflags & PR_NOTOUCH)
		return 0;
	int n = 0;
	for (struct pool_item *pi = dec32<struct pool_item>(ph->ph_itemlist); pi != nullptr;
	    pi = dec32<struct pool_item>(pi->pi_next), n++) {
		// Each free item must mask down to the page whose list it is on; the first that does not
		// ends the check.
		page = (uintptr_t)pi & pp->pr_alloc->pa_pagemask;
		if (page == ph->ph_page)
			continue;
		if (label != nullptr)
			printf("%s: ", label);
		printf("pool(%p:%s): page inconsistency: page %p; item ordinal %d; addr %p (p %p)\n",
		    (void *)pp, pp->pr_wchan, dec32<void>(ph->ph_page), n, (void *)pi, (void *)page);
		return 1;
	}
	return 0;
}

bool
pool_in_item_free(struct pool *pp, struct pool_item_header *ph, uintptr_t addr)
{
	unsigned int idx = pr_item_index(pp, ph, (void *)addr);
	if (pp->pr_roflags & PR_NOTOUCH)
		return (ph_bits(ph)[idx / 32] & (1u << (idx % 32))) != 0;
	// The address may point into the middle of an item, so the search compares against the item's
	// start.
	uintptr_t item = (uintptr_t)pr_item_at(pp, ph, idx);
	for (struct pool_item *pi = dec32<struct pool_item>(ph->ph_itemlist); pi != nullptr;
	    pi = dec32<struct pool_item>(pi->pi_next)) {
		if ((uintptr_t)pi == item)
			return true;
	}
	return false;
}

// Looks only at the filled slots, the first pcg_avail ones, and matches any address within an
// object.
bool
pool_in_group(const pcg_t *pcg, uintptr_t addr, unsigned int size)
{
	for (unsigned int i = 0; i < pcg->pcg_avail; i++) {
		uintptr_t o = (uintptr_t)pcg->pcg_objects[i].pcgo_va;
		if (o <= addr && addr < o + size)
			return true;
	}
	return false;
}

} // namespace

void
pool_printit(struct pool *pp, const char *modif, void (*pr)(const char *, ...))
{
	if (pp == nullptr) {
		(*pr)("Must specify a pool to print.\n");
		return;
	}
	pool_print1(pp, modif, pr);
}

void
pool_printall(const char *modif, void (*pr)(const char *, ...))
{
	struct pool *pp;
	TAILQ_FOREACH(pp, &pool_head, pr_poollist)
		pool_printit(pp, modif, pr);
}

void
pool_print(struct pool *pp, const char *modif)
{
	pool_print1(pp, modif, pool_console_print);
}

void
pool_whatis(uintptr_t addr, void (*pr)(const char *, ...))
{
	struct pool *pp;
	TAILQ_FOREACH(pp, &pool_head, pr_poollist) {
		struct pool_item_header *ph = nullptr;
		bool allocated = true, incpu = false;
		// For in-page headers pr_find_pagehead would make up a header for any address, so the page
		// must be found on one of the lists first.
		if (pp->pr_roflags & PR_PHINPAGE) {
			const struct pool_pagelist *lists[3] = {&pp->pr_fullpages,
			    &pp->pr_partpages, &pp->pr_emptypages};
			for (int l = 0; l < 3 && ph == nullptr; l++) {
				for (struct pool_item_header *p = ph_first(lists[l]); p != nullptr;
				    p = ph_nextpage(p)) {
					if (p->ph_page <= addr && addr < p->ph_page + pp->pr_alloc->pa_pagesz) {
						ph = p;
						break;
					}
				}
			}
		} else {
			ph = pr_find_pagehead(pp, (void *)addr);
			if (ph != nullptr && (pp->pr_roflags & PR_NOALIGN) == 0 &&
			    (addr & pp->pr_alloc->pa_pagemask) != ph->ph_page)
				ph = nullptr;
		}
		if (ph == nullptr)
			continue;
		uintptr_t first = (uintptr_t)pr_item_at(pp, ph, 0);
		// Below the first item lie the colour shift and the alignment offset, which belong to no
		// item.
		if (addr < first)
			continue;
		unsigned int idx = pr_item_index(pp, ph, (void *)addr);
		// Past the last item lies leftover space or the in-page header.
		if (idx >= pp->pr_itemsperpage)
			continue;
		// A page with nothing out is all free and a full page all allocated; only a page in
		// between needs a look at its free items.
		if (ph->ph_nmissing == 0)
			allocated = false;
		else if (ph->ph_nmissing != pp->pr_itemsperpage)
			allocated = !pool_in_item_free(pp, ph, addr);
		uintptr_t item = (uintptr_t)pr_item_at(pp, ph, idx);
		const char *state = allocated ? "allocated" : "free";
		char cpubuf[sizeof("cached by CPU 4294967295")];
		pool_cache_t pc = pp->pr_cache;
		// Allocated as far as the pool knows may still mean unused, parked in a depot group or
		// with a CPU. A match in a CPU's groups replaces the depot result.
		if (allocated && pc != nullptr) {
			for (const pcg_t *pcg = pc->pc_fullgroups; pcg != nullptr; pcg = pcg->pcg_next) {
				if (pool_in_group(pcg, addr, pp->pr_itemsize)) {
					state = "cached";
					break;
				}
			}
			for (int i = 0; i < POOL_CACHE_MAXCPUS && !incpu; i++) {
				pool_cache_cpu_t *cc = pc->pc_cpus[i];
				if (cc == nullptr)
					continue;
				if (pool_in_group(cc->cc_current, addr, pp->pr_itemsize) ||
				    pool_in_group(cc->cc_previous, addr, pp->pr_itemsize)) {
					snprintf(cpubuf, sizeof(cpubuf), "cached by CPU %u", (unsigned)i);
					state = cpubuf;
					incpu = true;
				}
			}
		}
		(*pr)("%p is %p+%zu in POOL '%s' (%s)\n", (void *)addr, (void *)item,
		    (size_t)(addr - item), pp->pr_wchan, state);
	}
}

// Checks each page under pr_lock and stops at the first inconsistency, returning 1 after printing
// it; 0 means none was found.
int
pool_chk(struct pool *pp, const char *label)
{
	int r = 0;
	mutex_enter(&pp->pr_lock);
	const struct pool_pagelist *lists[3] = {&pp->pr_emptypages, &pp->pr_fullpages,
	    &pp->pr_partpages};
	for (int l = 0; l < 3 && r == 0; l++) {
		for (struct pool_item_header *ph = ph_first(lists[l]); ph != nullptr;
		    ph = ph_nextpage(ph)) {
			r = pool_chk_page(pp, label, ph);
			if (r != 0)
				break;
		}
	}
	mutex_exit(&pp->pr_lock);
	return r;
}
