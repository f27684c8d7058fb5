// Resource arenas. Every range of an arena is a boundary tag on the
// arena's segment list; free ranges also sit on power-of-two size-class
// lists, busy ones in a hash table keyed by their start. Small requests go
// through quantum caches, pool caches whose pages come from the arena.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/evcnt.h"
#include "sys/vmem_impl.h"
#include "sys/mutex.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"

// Hands out and takes back ranges of numbers, usually addresses, from arenas that can import spans
// from one another. vmem_alloc serves small sizes from pool caches and passes the rest to
// vmem_xalloc, which picks a free range, splits it and marks the piece busy; vmem_xfree finds that
// piece by its start, merges it with free neighbours and gives a wholly free imported span back.
// Tags come from a spare list in the arena, fed by a global list, which is fed by pages from
// kmem_meta_arena; VM_POPULATING keeps that circle from recursing. vmem_bootstrap must run before
// the first arena is created. vmem_btag_lock nests inside vm_lock, and import and release
// functions run with vm_lock dropped.
vmem_t *kmem_va_meta_arena;
vmem_t *kmem_meta_arena;

namespace {

// Below this many spare tags an ordinary bt_alloc refills first. That leaves tags for
// VM_POPULATING requests, which must find one without refilling.
constexpr size_t BT_MINRESERVE = 6;
constexpr size_t BT_REFILL = 12;
// Surplus tags above this go back to the global list. The gap to BT_REFILL keeps an arena just
// filled to 12 from handing tags back on its next free.
constexpr size_t BT_MAXFREE = 64;
// A refill allocates a new page of tags only while the global list holds this many or fewer.
constexpr size_t BT_GLOBAL_LOWAT = 96;
constexpr size_t STATIC_BT_COUNT = 200;
constexpr int STATIC_VMEM_COUNT = 5;
constexpr int STATIC_QC_POOL_COUNT = 8;
constexpr size_t VMEM_HASHSIZE_MIN = 1;
constexpr size_t VMEM_HASHSIZE_MAX = 65536;
constexpr size_t BT_PAGE_SIZE = 4096;

kmutex_t vmem_list_lock;	// vmem_list; held across the rehash scan
kmutex_t vmem_btag_lock;	// the global spare tags; inside vm_lock
kmutex_t vmem_refill_lock;	// serialises global refills; no arena lock held
LIST_HEAD(, vmem) vmem_list = LIST_HEAD_INITIALIZER(vmem_list);

// Linked through bt_freelist, the same field that links free ranges, busy hash chains and an
// arena's spare tags. A tag can therefore be on just one of these at a time and must be removed
// before it is inserted elsewhere.
LIST_HEAD(, vmem_btag) vmem_btag_freelist = LIST_HEAD_INITIALIZER(vmem_btag_freelist);
size_t vmem_btag_freelist_count;
size_t vmem_btag_count;

// Storage for the first tags, arenas and caches, which have to exist before the metadata arenas
// can supply any.
bt_t static_bts[STATIC_BT_COUNT];
vmem_t static_vmems[STATIC_VMEM_COUNT];
// Entries not yet handed out; they are taken from the end of the array.
int static_vmem_count = STATIC_VMEM_COUNT;
struct pool_cache static_qc_pools[STATIC_QC_POOL_COUNT];
int static_qc_pool_count = STATIC_QC_POOL_COUNT;

struct evcnt vmem_evcnt_bt_pages = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "vmemev", "bt_pages");
struct evcnt vmem_evcnt_bt_count = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "vmemev", "bt_count");
struct evcnt vmem_evcnt_bt_inuse = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "vmemev", "bt_inuse");

} // namespace

EVCNT_ATTACH_STATIC(vmem_evcnt_bt_pages);
EVCNT_ATTACH_STATIC(vmem_evcnt_bt_count);
EVCNT_ATTACH_STATIC(vmem_evcnt_bt_inuse);

namespace {

// One-based position of the highest set bit: 1 gives 1, 4096 gives 13. Zero is handled apart
// because __builtin_clzl is undefined for it.
inline int
fls_size(vmem_size_t x)
{
	return x == 0 ? 0 : (int)(sizeof(x) * 8) - __builtin_clzl(x);
}

inline vmem_size_t
vmem_size_to_quanta(const vmem_t *vm, vmem_size_t size)
{
	return size >> vm->vm_quantum_shift;
}

// The mask works only because the quantum is a power of two. With a quantum of 4096, 5000 becomes
// 8192 and 8192 stays as it is.
inline vmem_size_t
vmem_roundup(const vmem_t *vm, vmem_size_t size)
{
	return (size + vm->vm_quantum_mask) & ~vm->vm_quantum_mask;
}

// The free list of a range of qsize quanta: the position of its highest
// set bit, minus one.
inline int
size2order(vmem_size_t qsize)
{
	// Class o holds 2^o to 2^(o+1)-1 quanta, so ranges of 4, 5 and 7 quanta all go on list 2. Zero
	// quanta has no class and trips the assertion.
	int o = fls_size(qsize) - 1;
	KASSERT(o >= 0 && o < VMEM_MAXORDER);
	return o;
}

inline struct vmem_freelist *
bt_freehead_tofree(vmem_t *vm, vmem_size_t size)
{
	return &vm->vm_freelist[size2order(vmem_size_to_quanta(vm, size))];
}

// Where a search for size starts: instant fit skips a class whose smallest
// member may be too short.
inline int
bt_startorder(vmem_t *vm, vmem_size_t size, vm_flag_t strat)
{
	vmem_size_t qsize = vmem_size_to_quanta(vm, size);
	int idx = size2order(qsize);
	// For 5 quanta, class 2 may hold a range of only 4, so instant fit starts at class 3, where
	// the smallest range is 8. A request for exactly 4 can use class 2, since each member is long
	// enough. Best fit starts at class 2 in both cases and compares sizes itself.
	if (strat == VM_INSTANTFIT && (qsize & (qsize - 1)) != 0)
		idx++;
	return idx;
}

inline uint32_t
hash32_buf(const void *buf, size_t len)
{
	const uint8_t *p = (const uint8_t *)buf;
	uint32_t h = 5381;
	while (len--)
		h = h * 257 + *p++;
	return h * 257;
}

inline struct vmem_hashlist *
bt_hashhead(vmem_t *vm, vmem_addr_t addr)
{
	// Starts that differ only above the low 32 bits share a bucket. That costs chain length, not
	// correctness, since bt_lookupbusy compares the whole start.
	uint32_t a32 = (uint32_t)addr;	// the board stores 4 bytes
	// The modulo lets the table have any nonzero size, not just a power of two.
	return &vm->vm_hashlist[hash32_buf(&a32, sizeof(a32)) % vm->vm_hashsize];
}

void
bt_insfree(vmem_t *vm, bt_t *bt)
{
	LIST_INSERT_HEAD(bt_freehead_tofree(vm, bt->bt_size), bt, bt_freelist);
}

// Start and size must be final before this call: the start picks the bucket, and the size added to
// vm_inuse is what bt_rembusy later subtracts.
void
bt_insbusy(vmem_t *vm, bt_t *bt)
{
	KASSERT(bt->bt_type == BT_TYPE_BUSY);
	LIST_INSERT_HEAD(bt_hashhead(vm, bt->bt_start), bt, bt_freelist);
	vm->vm_nbusytag++;
	vm->vm_inuse += bt->bt_size;
}

// Call this before changing the tag's size, or vm_inuse drifts. vmem_xfree does so ahead of
// merging.
void
bt_rembusy(vmem_t *vm, bt_t *bt)
{
	KASSERT(vm->vm_nbusytag > 0);
	vm->vm_inuse -= bt->bt_size;
	vm->vm_nbusytag--;
	LIST_REMOVE(bt, bt_freelist);
}

// Matches only the exact start of a busy range; an address inside one gives nullptr.
bt_t *
bt_lookupbusy(vmem_t *vm, vmem_addr_t addr)
{
	bt_t *bt;
	LIST_FOREACH(bt, bt_hashhead(vm, addr), bt_freelist) {
		if (bt->bt_start == addr)
			return bt;
	}
	return nullptr;
}

inline void
bt_insseg_tail(vmem_t *vm, bt_t *bt)
{
	TAILQ_INSERT_TAIL(&vm->vm_seglist, bt, bt_seglist);
}

inline void
bt_insseg_before(vmem_t *vm, bt_t *bt, bt_t *next)
{
	TAILQ_INSERT_BEFORE(next, bt, bt_seglist);
}

inline void
bt_remseg(vmem_t *vm, bt_t *bt)
{
	TAILQ_REMOVE(&vm->vm_seglist, bt, bt_seglist);
}

// Tops up the global spare list from a page of the metadata arena, then
// moves tags from it to the arena.
int
bt_refill(vmem_t *vm, vm_flag_t flags)
{
	// VM_POPULATING marks a request made on behalf of a refill, which goes straight to the global
	// list. Until vmem_init has set kmem_meta_arena there is nowhere to get a page, so the global
	// list has to suffice.
	if ((flags & VM_POPULATING) == 0 && kmem_meta_arena != nullptr) {
		mutex_enter(&vmem_refill_lock);
		mutex_enter(&vmem_btag_lock);
		size_t n = vmem_btag_freelist_count;
		mutex_exit(&vmem_btag_lock);
		if (n <= BT_GLOBAL_LOWAT) {
			vmem_addr_t va;
			// With VM_POPULATING, bt_alloc takes tags from the reserve of the arena instead of
			// calling bt_refill, which would try to take vmem_refill_lock a second time.
			int error = vmem_alloc(kmem_meta_arena, BT_PAGE_SIZE,
			    (flags & (VM_SLEEP | VM_NOSLEEP)) | VM_INSTANTFIT |
			    VM_POPULATING, &va);
			// A failure is not returned at this point: the refill carries on with whatever the
			// global list still holds.
			if (error == 0) {
				vmem_evcnt_bt_pages.ev_count++;
				bt_t *bts = (bt_t *)va;
				size_t nbt = BT_PAGE_SIZE / sizeof(bt_t);
				memset(bts, 0, BT_PAGE_SIZE);
				mutex_enter(&vmem_btag_lock);
				for (size_t i = 0; i < nbt; i++) {
					LIST_INSERT_HEAD(&vmem_btag_freelist, &bts[i], bt_freelist);
					vmem_btag_freelist_count++;
					vmem_btag_count++;
					vmem_evcnt_bt_count.ev_count++;
				}
				mutex_exit(&vmem_btag_lock);
				mutex_exit(&vmem_refill_lock);
				// Getting the page may have used up tags of the arenas beneath it, so their
				// reserves are topped up before the caller's arena takes its share. VM_POPULATING
				// limits these calls to moving tags from the global list.
				bt_refill(kmem_arena, VM_NOSLEEP | VM_POPULATING);
				bt_refill(kmem_va_meta_arena, VM_NOSLEEP | VM_POPULATING);
				bt_refill(kmem_meta_arena, VM_NOSLEEP | VM_POPULATING);
			} else {
				mutex_exit(&vmem_refill_lock);
			}
		} else {
			mutex_exit(&vmem_refill_lock);
		}
	}
	// A null arena asks for the global refill only.
	if (vm == nullptr)
		return 0;

	// Taken here, so the caller must not hold vm_lock.
	mutex_enter(&vm->vm_lock);
	mutex_enter(&vmem_btag_lock);
	while (vm->vm_nfreetags < BT_REFILL && !LIST_EMPTY(&vmem_btag_freelist)) {
		bt_t *bt = LIST_FIRST(&vmem_btag_freelist);
		LIST_REMOVE(bt, bt_freelist);
		vmem_btag_freelist_count--;
		LIST_INSERT_HEAD(&vm->vm_freetags, bt, bt_freelist);
		vm->vm_nfreetags++;
	}
	mutex_exit(&vmem_btag_lock);
	// Only an arena with no tag at all counts as a failure; one that ends up with 1 to 11 tags
	// still succeeds.
	int error = vm->vm_nfreetags == 0 ? ENOMEM : 0;
	mutex_exit(&vm->vm_lock);
	return error;
}

// Takes vm_lock itself, so call it without the lock. The tag still carries the values of its last
// use, and the caller must set type, start and size.
bt_t *
bt_alloc(vmem_t *vm, vm_flag_t flags)
{
	mutex_enter(&vm->vm_lock);
	while (vm->vm_nfreetags < BT_MINRESERVE && (flags & VM_POPULATING) == 0) {
		// bt_refill takes vm_lock, so it has to be dropped around the call.
		mutex_exit(&vm->vm_lock);
		if (bt_refill(vm, VM_NOSLEEP | VM_INSTANTFIT) != 0)
			return nullptr;
		mutex_enter(&vm->vm_lock);
		// A refill that found the global list drained leaves us short;
		// what we have is still good for this request.
		if (vm->vm_nfreetags < BT_MINRESERVE)
			break;
	}
	if (vm->vm_nfreetags == 0) {
		mutex_exit(&vm->vm_lock);
		return nullptr;
	}
	bt_t *bt = LIST_FIRST(&vm->vm_freetags);
	LIST_REMOVE(bt, bt_freelist);
	vm->vm_nfreetags--;
	mutex_exit(&vm->vm_lock);
	vmem_evcnt_bt_inuse.ev_count++;
	return bt;
}

// vm_lock held.
void
bt_free_locked(vmem_t *vm, bt_t *bt)
{
	LIST_INSERT_HEAD(&vm->vm_freetags, bt, bt_freelist);
	vm->vm_nfreetags++;
	// The tag just freed may bring the count to 65, in which case one tag moves to the global
	// list, where other arenas can pick it up.
	if (vm->vm_nfreetags > BT_MAXFREE) {
		mutex_enter(&vmem_btag_lock);
		while (vm->vm_nfreetags > BT_MAXFREE) {
			bt_t *t = LIST_FIRST(&vm->vm_freetags);
			LIST_REMOVE(t, bt_freelist);
			vm->vm_nfreetags--;
			LIST_INSERT_HEAD(&vmem_btag_freelist, t, bt_freelist);
			vmem_btag_freelist_count++;
		}
		mutex_exit(&vmem_btag_lock);
	}
	vmem_evcnt_bt_inuse.ev_count--;
}

void
bt_free(vmem_t *vm, bt_t *bt)
{
	mutex_enter(&vm->vm_lock);
	bt_free_locked(vm, bt);
	mutex_exit(&vm->vm_lock);
}

// Quantum caches' page back-end: pages of the arena itself.
void *
qc_poolpage_alloc(struct pool *pool, int prflags)
{
	qcache_t *qc = (qcache_t *)pool->pr_qcache;
	vm_flag_t vflags = ((prflags & PR_WAITOK) ? VM_SLEEP : VM_NOSLEEP) | VM_INSTANTFIT;
	vmem_addr_t addr;
	// The page size is larger than vm_qcache_max, as qc_init arranges, so this request goes on to
	// vmem_xalloc and does not come back into a quantum cache.
	if (vmem_alloc(qc->qc_vmem, pool->pr_alloc->pa_pagesz, vflags, &addr) != 0)
		return nullptr;
	return (void *)addr;
}

void
qc_poolpage_free(struct pool *pool, void *addr)
{
	qcache_t *qc = (qcache_t *)pool->pr_qcache;
	vmem_free(qc->qc_vmem, (vmem_addr_t)addr, pool->pr_alloc->pa_pagesz);
}

void
qc_init(vmem_t *vm, size_t qcache_max, int ipl)
{
	vm->vm_qcache_max = 0;
	if (qcache_max == 0)
		return;
	// Rounds the limit down to whole quanta and caps it at the number of cache slots. A limit
	// below one quantum leaves the arena without caches.
	size_t qcache_idx_max = MIN(qcache_max >> vm->vm_quantum_shift,
	    (size_t)VMEM_QCACHE_IDX_MAX);
	vm->vm_qcache_max = qcache_idx_max << vm->vm_quantum_shift;

	unsigned int pagesz = 1;
	// Smallest power of two above three times the largest cached size. A limit of 32K gives 128K,
	// since 64K does not exceed 96K. The result has to stay above vm_qcache_max, or the caches
	// would draw their pages from themselves.
	while (pagesz <= 3 * vm->vm_qcache_max)
		pagesz <<= 1;
	struct pool_allocator *pa = &vm->vm_qcache_allocator;
	memset(pa, 0, sizeof(*pa));
	pa->pa_alloc = qc_poolpage_alloc;
	pa->pa_free = qc_poolpage_free;
	pa->pa_pagesz = pagesz;

	qcache_t *prevqc = nullptr;
	// Runs from the largest size down, so that a smaller size can share the cache of the next
	// larger one.
	for (size_t i = qcache_idx_max; i > 0; i--) {
		qcache_t *qc = &vm->vm_qcache_store[i - 1];
		size_t size = i << vm->vm_quantum_shift;
		qc->qc_vmem = vm;
		snprintf(qc->qc_name, sizeof(qc->qc_name), "%s-%zu", vm->vm_name, size);
		pool_cache_t pc;
		if (vm->vm_flags & VM_BOOTSTRAP) {
			KASSERT(static_qc_pool_count > 0);
			pc = &static_qc_pools[--static_qc_pool_count];
			pool_cache_bootstrap(pc, size, vm->vm_quantum_mask + 1, 0,
			    PR_NOALIGN | PR_NOTOUCH | 0x200, qc->qc_name, pa, ipl,
			    nullptr, nullptr, nullptr);
		} else {
			pc = pool_cache_init(size, vm->vm_quantum_mask + 1, 0,
			    PR_NOALIGN | PR_NOTOUCH, qc->qc_name, pa, ipl,
			    nullptr, nullptr, nullptr);
		}
		qc->qc_cache = pc;
		KASSERT(pc != nullptr);
		// If a page holds no more items of this size than of the larger one, a cache of its own
		// saves nothing. In a 128K page both 32K and 28K items fit 4 times, so 28K requests can
		// use the 32K cache. The new cache is dropped and the slot points at the larger one.
		if (prevqc != nullptr &&
		    prevqc->qc_cache->pc_pool.pr_itemsperpage ==
		    pc->pc_pool.pr_itemsperpage) {
			if (vm->vm_flags & VM_BOOTSTRAP) {
				pool_cache_bootstrap_destroy(pc);
				// The cache just dropped was the last one taken from the array, so raising the
				// count frees exactly its entry.
				static_qc_pool_count++;
			} else {
				pool_cache_destroy(pc);
			}
			vm->vm_qcache[i - 1] = prevqc;
			continue;
		}
		// The page functions are handed only the pool; this pointer leads them back to the arena.
		pc->pc_pool.pr_qcache = qc;
		vm->vm_qcache[i - 1] = qc;
		prevqc = qc;
	}
}

void
qc_destroy(vmem_t *vm)
{
	const qcache_t *prevqc = nullptr;
	size_t qcache_idx_max = vm->vm_qcache_max >> vm->vm_quantum_shift;
	for (size_t i = 0; i < qcache_idx_max; i++) {
		qcache_t *qc = vm->vm_qcache[i];
		// Sizes that share a cache occupy neighbouring slots, so comparing with the previous slot
		// is enough to destroy each cache once.
		if (prevqc == qc)
			continue;
		pool_cache_destroy(qc->qc_cache);
		prevqc = qc;
	}
}

// vmem_fit: the start of [size] within bt honouring the constraints, or
// false.
bool
vmem_fit(const bt_t *bt, vmem_size_t size, vmem_size_t align,
    vmem_size_t phase, vmem_size_t nocross, vmem_addr_t minaddr,
    vmem_addr_t maxaddr, vmem_addr_t *addrp)
{
	vmem_addr_t start = bt->bt_start;
	// The end is inclusive, so a range that reaches the top of the address type does not overflow.
	vmem_addr_t end = bt->bt_start + bt->bt_size - 1;
	if (start < minaddr)
		start = minaddr;
	if (end > maxaddr)
		end = maxaddr;
	if (start > end)
		return false;
	// Finds the next address that lies phase beyond a multiple of align. With start 0x2000, align
	// 0x4000 and phase 0x1000, the difference 0x1000 rounds up to 0x4000 and the result is 0x5000.
	start = ((start - phase + align - 1) & ~(align - 1)) + phase;
	if (start < bt->bt_start)
		start += align;
	// The first and last byte differ in the bits above nocross exactly when the range crosses a
	// boundary. With size 0x3000 at 0x2000 and nocross 0x4000, the last byte is 0x4fff, so the
	// start moves up to 0x4000.
	if (nocross != 0 &&
	    ((start ^ (start + size - 1)) & ~(nocross - 1)) != 0)
		start = ((start - phase + nocross - 1) & ~(nocross - 1)) + phase;
	// The order matters: the subtraction is unsigned and means something only once start is known
	// not to be past end. Comparing with size - 1 matches the inclusive end.
	if (start <= end && end - start >= size - 1) {
		*addrp = start;
		return true;
	}
	return false;
}

// Gets both tags before linking anything, so running out needs no undoing beyond freeing the
// first. Call it without vm_lock, which bt_alloc takes.
int
vmem_add1(vmem_t *vm, vmem_addr_t addr, vmem_size_t size, vm_flag_t flags,
    int spanbttype)
{
	KASSERT((size & vm->vm_quantum_mask) == 0);
	bt_t *btspan = bt_alloc(vm, flags);
	if (btspan == nullptr)
		return ENOMEM;
	bt_t *btfree = bt_alloc(vm, flags);
	if (btfree == nullptr) {
		bt_free(vm, btspan);
		return ENOMEM;
	}
	btspan->bt_type = spanbttype;
	btspan->bt_start = addr;
	btspan->bt_size = size;
	btfree->bt_type = BT_TYPE_FREE;
	btfree->bt_start = addr;
	btfree->bt_size = size;

	mutex_enter(&vm->vm_lock);
	// The span tag sits directly ahead of the ranges of its span. As its type is not free, it
	// stops vmem_xfree from merging across spans, and its size tells when the whole span is free
	// again.
	bt_insseg_tail(vm, btspan);
	bt_insseg_tail(vm, btfree);
	bt_insfree(vm, btfree);
	vm->vm_size += size;
	mutex_exit(&vm->vm_lock);
	return 0;
}

// Imports a span from the parent; called without vm_lock.
int
vmem_import(vmem_t *vm, vmem_size_t size, vm_flag_t flags)
{
	if (vm->vm_importfn == nullptr)
		return EINVAL;
	// A request for 4096 then brings in 32768, so that later requests can be met without going to
	// the parent.
	if (vm->vm_flags & VM_LARGEIMPORT)
		size *= 8;
	vmem_addr_t addr;
	int rc;
	// This kind of importer may change the size. The value it writes back is the one added to the
	// arena or released again.
	if (vm->vm_flags & VM_XIMPORT)
		rc = vm->vm_ximportfn(vm->vm_arg, size, &size, flags, &addr);
	else
		rc = vm->vm_importfn(vm->vm_arg, size, flags, &addr);
	if (rc != 0)
		return ENOMEM;
	// The range already belongs to this arena, so if there are no tags to record it, it goes back
	// to the parent instead of being lost.
	if (vmem_add1(vm, addr, size, flags, BT_TYPE_SPAN) != 0) {
		(*vm->vm_releasefn)(vm->vm_arg, addr, size);
		return ENOMEM;
	}
	return 0;
}

vmem_t *
vmem_create_internal(const char *name, vmem_addr_t base, vmem_size_t size,
    vmem_size_t quantum, vmem_import_t *importfn, vmem_release_t *releasefn,
    vmem_t *arg, vmem_size_t qcache_max, vm_flag_t flags, int ipl)
{
	KASSERT((flags & (VM_SLEEP | VM_NOSLEEP)) != 0);
	KASSERT(quantum > 0 && (quantum & (quantum - 1)) == 0);

	vmem_t *vm;
	if (flags & VM_BOOTSTRAP) {
		KASSERT(static_vmem_count > 0);
		vm = &static_vmems[--static_vmem_count];
	} else {
		vm = (vmem_t *)kmem_alloc(sizeof(*vm),
		    (flags & VM_SLEEP) ? KM_SLEEP : KM_NOSLEEP);
		if (vm == nullptr)
			return nullptr;
	}
	// The zeroes matter to vmem_destroy, which may be called on a half-built arena: a null le_prev
	// means it is not on vmem_list, and a null vm_hashlist means there is no table to free.
	memset(vm, 0, sizeof(*vm));

	cv_init(&vm->vm_cv, "vmem");
	mutex_init(&vm->vm_lock, MUTEX_DEFAULT, ipl);
	vm->vm_flags = flags;
	vm->vm_nfreetags = 0;
	LIST_INIT(&vm->vm_freetags);
	strlcpy(vm->vm_name, name, sizeof(vm->vm_name));
	vm->vm_quantum_mask = quantum - 1;
	// For a quantum of 4096, fls_size gives 13 and the shift is 12.
	vm->vm_quantum_shift = fls_size(quantum) - 1;
	vm->vm_importfn = importfn;
	vm->vm_releasefn = releasefn;
	vm->vm_arg = arg;
	vm->vm_nbusytag = 0;
	vm->vm_size = 0;
	vm->vm_inuse = 0;

	qc_init(vm, qcache_max, ipl);

	TAILQ_INIT(&vm->vm_seglist);
	for (int i = 0; i < VMEM_MAXORDER; i++)
		LIST_INIT(&vm->vm_freelist[i]);
	LIST_INIT(&vm->vm_hash0);
	// A bootstrap arena uses the single bucket inside its own structure, so creating it needs no
	// kmem_alloc. The periodic rehash can replace it later.
	if (flags & VM_BOOTSTRAP) {
		vm->vm_hashsize = 1;
		vm->vm_hashlist = &vm->vm_hash0;
	} else if (vmem_rehash(vm, 1, flags) != 0) {
		vmem_destroy(vm);
		return nullptr;
	}

	if (size != 0 && vmem_add(vm, base, size, flags) != 0) {
		vmem_destroy(vm);
		return nullptr;
	}
	// Stocks the arena with tags now, so that its first allocations do not start with a refill.
	if (flags & VM_BOOTSTRAP)
		bt_refill(vm, VM_NOSLEEP);

	mutex_enter(&vmem_list_lock);
	// Done last, so that list walkers such as vmem_rehash_all meet only arenas that are fully set
	// up.
	LIST_INSERT_HEAD(&vmem_list, vm, vm_alllist);
	mutex_exit(&vmem_list_lock);
	return vm;
}

const char *
bt_type_string(int type)
{
	switch (type) {
	case BT_TYPE_BUSY:
		return "busy";
	case BT_TYPE_FREE:
		return "free";
	case BT_TYPE_SPAN:
		return "span";
	case BT_TYPE_SPAN_STATIC:
		return "static span";
	default:
		return "BOGUS";
	}
}

void
bt_dump(const bt_t *bt, void (*pr)(const char *, ...))
{
	(*pr)("\t%p: %llu, %llu, %d(%s)\n", (const void *)bt,
	    (unsigned long long)bt->bt_start, (unsigned long long)bt->bt_size,
	    bt->bt_type, bt_type_string(bt->bt_type));
}

void
vmem_dump(const vmem_t *vm, void (*pr)(const char *, ...))
{
	const bt_t *bt;
	(*pr)("vmem %p '%s'\n", (const void *)vm, vm->vm_name);
	TAILQ_FOREACH(bt, &vm->vm_seglist, bt_seglist)
		bt_dump(bt, pr);
	for (int i = 0; i < VMEM_MAXORDER; i++) {
		if (LIST_EMPTY(&vm->vm_freelist[i]))
			continue;
		(*pr)("freelist[%d]\n", i);
		LIST_FOREACH(bt, &vm->vm_freelist[i], bt_freelist)
			bt_dump(bt, pr);
	}
}

} // namespace

// Sets up the locks and puts the static tags on the global list. Creating an arena with a span, or
// importing into one, needs both.
void
vmem_bootstrap(void)
{
	mutex_init(&vmem_list_lock, MUTEX_DEFAULT, IPL_VM);
	mutex_init(&vmem_refill_lock, MUTEX_DEFAULT, IPL_VM);
	mutex_init(&vmem_btag_lock, MUTEX_DEFAULT, IPL_VM);
	for (size_t i = 0; i < STATIC_BT_COUNT; i++) {
		LIST_INSERT_HEAD(&vmem_btag_freelist, &static_bts[i], bt_freelist);
		vmem_btag_freelist_count++;
		vmem_btag_count++;
	}
}

// Builds the arenas that supply tag pages: vmem-meta imports with vmem-va as its source, and
// vmem-va imports from vm. Hence vmem-va is created first. kmem_meta_arena stays null until the
// second call returns, which keeps bt_refill on the static tags up to then.
void
vmem_init(vmem_t *vm)
{
	kmem_va_meta_arena = vmem_create("vmem-va", 0, 0, PAGE_SIZE,
	    vmem_alloc, vmem_free, vm, 0,
	    VM_NOSLEEP | VM_BOOTSTRAP | VM_LARGEIMPORT, IPL_VM);
	kmem_meta_arena = vmem_create("vmem-meta", 0, 0, PAGE_SIZE,
	    uvm_km_kmem_alloc, uvm_km_kmem_free, kmem_va_meta_arena, 0,
	    VM_NOSLEEP | VM_BOOTSTRAP, IPL_VM);
}

vmem_t *
vmem_create(const char *name, vmem_addr_t base, vmem_size_t size,
    vmem_size_t quantum, vmem_import_t *importfn, vmem_release_t *releasefn,
    vmem_t *source, vmem_size_t qcache_max, vm_flag_t flags, int ipl)
{
	// vmem_import picks the function pointer to call by this flag, and the two kinds of importer
	// take different arguments.
	KASSERT((flags & VM_XIMPORT) == 0);
	return vmem_create_internal(name, base, size, quantum, importfn,
	    releasefn, source, qcache_max, flags, ipl);
}

vmem_t *
vmem_xcreate(const char *name, vmem_addr_t base, vmem_size_t size,
    vmem_size_t quantum, vmem_ximport_t *importfn, vmem_release_t *releasefn,
    vmem_t *source, vmem_size_t qcache_max, vm_flag_t flags, int ipl)
{
	vmem_t *vm = vmem_create_internal(name, base, size, quantum, nullptr,
	    releasefn, source, qcache_max, flags | VM_XIMPORT, ipl);
	if (vm != nullptr) {
		mutex_enter(&vm->vm_lock);
		vm->vm_ximportfn = importfn;
		mutex_exit(&vm->vm_lock);
	}
	return vm;
}

void
vmem_destroy(vmem_t *vm)
{
	mutex_enter(&vmem_list_lock);
	// An arena whose creation failed was never put on the list, and its le_prev is still null.
	if (vm->vm_alllist.le_prev != nullptr)
		LIST_REMOVE(vm, vm_alllist);
	mutex_exit(&vmem_list_lock);

	// Must come before the tags are drained and without vm_lock: pages the caches give back go
	// through vmem_free, which takes the lock and looks up their busy tags.
	qc_destroy(vm);

	mutex_enter(&vm->vm_lock);
	bt_t *bt;
	while ((bt = TAILQ_FIRST(&vm->vm_seglist)) != nullptr) {
		bt_remseg(vm, bt);
		// Tags of busy and free ranges are also on a hash chain or a size-class list and must
		// leave it before bt_free_locked reuses the same link. Span tags are on the segment list
		// alone.
		if (bt->bt_type == BT_TYPE_BUSY)
			bt_rembusy(vm, bt);
		else if (bt->bt_type == BT_TYPE_FREE)
			LIST_REMOVE(bt, bt_freelist);
		bt_free_locked(vm, bt);
	}
	// The spare tags outlive the arena, so all of them go to the global list for other arenas to
	// use.
	mutex_enter(&vmem_btag_lock);
	while ((bt = LIST_FIRST(&vm->vm_freetags)) != nullptr) {
		LIST_REMOVE(bt, bt_freelist);
		vm->vm_nfreetags--;
		LIST_INSERT_HEAD(&vmem_btag_freelist, bt, bt_freelist);
		vmem_btag_freelist_count++;
	}
	mutex_exit(&vmem_btag_lock);
	mutex_exit(&vm->vm_lock);

	// vm_hash0 is part of the arena structure and is not freed on its own.
	if (vm->vm_hashlist != nullptr && vm->vm_hashlist != &vm->vm_hash0)
		kmem_free(vm->vm_hashlist, sizeof(struct vmem_hashlist) * vm->vm_hashsize);
	mutex_destroy(&vm->vm_lock);
	cv_destroy(&vm->vm_cv);
	if ((vm->vm_flags & VM_BOOTSTRAP) == 0)
		kmem_free(vm, sizeof(*vm));
}

vmem_size_t
vmem_roundup_size(vmem_t *vm, vmem_size_t size)
{
	return vmem_roundup(vm, size);
}

// Spans added here are marked static, and vmem_xfree does not pass them to the release function
// even when they are wholly free.
int
vmem_add(vmem_t *vm, vmem_addr_t addr, vmem_size_t size, vm_flag_t flags)
{
	return vmem_add1(vm, addr, size, flags, BT_TYPE_SPAN_STATIC);
}

int
vmem_alloc(vmem_t *vm, vmem_size_t size, vm_flag_t flags, vmem_addr_t *addrp)
{
	KASSERT(((flags & VM_SLEEP) != 0) != ((flags & VM_NOSLEEP) != 0));
	KASSERT(size > 0);

	if (size <= vm->vm_qcache_max) {
		// Rounds up to whole quanta and counts from zero. With a quantum of 4096, 5000 bytes are 2
		// quanta and use slot 1, whose items are at least 8192 bytes.
		qcache_t *qc = vm->vm_qcache[((size + vm->vm_quantum_mask) >>
		    vm->vm_quantum_shift) - 1];
		void *p = pool_cache_get(qc->qc_cache,
		    (flags & VM_SLEEP) ? PR_WAITOK : PR_NOWAIT);
		if (p == nullptr)
			return ENOMEM;
		*addrp = (vmem_addr_t)p;
		return 0;
	}
	return vmem_xalloc(vm, size, 0, 0, 0, VMEM_ADDR_MIN, VMEM_ADDR_MAX,
	    flags, addrp);
}

int
vmem_xalloc(vmem_t *vm, vmem_size_t size0, vmem_size_t align,
    vmem_size_t phase, vmem_size_t nocross, vmem_addr_t minaddr,
    vmem_addr_t maxaddr, vm_flag_t flags, vmem_addr_t *addrp)
{
	vm_flag_t strat = flags & (VM_BESTFIT | VM_INSTANTFIT);
	vmem_size_t size = vmem_roundup(vm, size0);

	KASSERT(((flags & VM_SLEEP) != 0) != ((flags & VM_NOSLEEP) != 0));
	KASSERT(size0 > 0);
	// Zero means no special alignment. The quantum put in its place is also what the test for a
	// plain request compares against further down.
	if (align == 0)
		align = vm->vm_quantum_mask + 1;
	KASSERT((align & vm->vm_quantum_mask) == 0);
	KASSERT((align & (align - 1)) == 0);
	KASSERT(nocross == 0 || nocross >= size);
	if (strat == 0)
		strat = VM_BESTFIT;

	// Placing a piece in the middle of a free range needs two more tags: btnew for the busy piece
	// and btnew2 for the free part ahead of it. Both are obtained up front because bt_alloc takes
	// vm_lock and may have to refill, which cannot happen in the middle of a split.
	bt_t *btnew = bt_alloc(vm, flags);
	if (btnew == nullptr)
		return ENOMEM;
	bt_t *btnew2 = bt_alloc(vm, flags);
	if (btnew2 == nullptr) {
		bt_free(vm, btnew);
		return ENOMEM;
	}

	vmem_addr_t start = 0;
	bt_t *bt = nullptr;
	bool kicked = false;
	mutex_enter(&vm->vm_lock);
	for (;;) {
		// Instant fit trusts the class bound and looks only at list heads;
		// when it finds nothing the search is repeated as best fit.
		vm_flag_t s = strat;
		bool found = false;
		for (;;) {
			// Recomputed for each strategy, since best fit also looks at the class that instant
			// fit may have skipped.
			int first = bt_startorder(vm, size, s);
			for (int i = first; i < VMEM_MAXORDER && !found; i++) {
				struct vmem_freelist *list = &vm->vm_freelist[i];
				if (s == VM_INSTANTFIT) {
					bt = LIST_FIRST(list);
					if (bt != nullptr && vmem_fit(bt, size, align,
					    phase, nocross, minaddr, maxaddr, &start))
						found = true;
					continue;
				}
				LIST_FOREACH(bt, list, bt_freelist) {
					if (bt->bt_size >= size && vmem_fit(bt, size,
					    align, phase, nocross, minaddr, maxaddr,
					    &start)) {
						found = true;
						break;
					}
				}
			}
			if (found || s == VM_BESTFIT)
				break;
			s = VM_BESTFIT;
		}
		if (found)
			break;

		// Only a plain request may import or wait.
		if (align != vm->vm_quantum_mask + 1 || phase != 0 || nocross != 0) {
			// The lock is dropped first because bt_free, called at fail, takes it.
			mutex_exit(&vm->vm_lock);
			goto fail;
		}
		if (vm->vm_importfn != nullptr) {
			// vmem_import calls the parent and then takes vm_lock to add the span. Others may use
			// the new span before the lock is back, so the search starts over instead of assuming
			// it is there.
			mutex_exit(&vm->vm_lock);
			if (vmem_import(vm, size, flags) == 0) {
				mutex_enter(&vm->vm_lock);
				continue;
			}
			mutex_enter(&vm->vm_lock);
		}
		if ((flags & VM_SLEEP) == 0) {
			mutex_exit(&vm->vm_lock);
			goto fail;
		}
		// The kernel-memory arena out of space asks the page daemon for
		// some (it drains the pools); the search runs once more after
		// the kick, so a free meanwhile is not slept through.
		if (!kicked && vm == kmem_arena) {
			kicked = true;
			mutex_exit(&vm->vm_lock);
			mutex_spin_enter(&uvm_fpageqlock);
			uvm_kick_pdaemon();
			mutex_spin_exit(&uvm_fpageqlock);
			mutex_enter(&vm->vm_lock);
			continue;
		}
		kicked = false;
		// Gives up vm_lock while asleep. vmem_xfree wakes all waiters, and each searches again,
		// since another may have taken the space.
		cv_wait(&vm->vm_cv, &vm->vm_lock);
	}

	KASSERT(bt->bt_type == BT_TYPE_FREE);
	KASSERT(bt->bt_size >= size);
	LIST_REMOVE(bt, bt_freelist);
	// Splits off the free part ahead of start. For 0x2000 at 0x4000 in a free range 0x1000 to
	// 0x9000, btnew2 becomes 0x1000 with size 0x3000, and bt is left at 0x4000 with size 0x5000.
	if (bt->bt_start != start) {
		btnew2->bt_type = BT_TYPE_FREE;
		btnew2->bt_start = bt->bt_start;
		btnew2->bt_size = start - bt->bt_start;
		bt->bt_start = start;
		bt->bt_size -= btnew2->bt_size;
		bt_insfree(vm, btnew2);
		bt_insseg_before(vm, btnew2, bt);
		btnew2 = nullptr;
	}
	KASSERT(bt->bt_start == start);
	// Continuing that example, btnew takes 0x4000 with size 0x2000 and bt stays free at 0x6000
	// with size 0x3000. A remainder of less than one quantum is not split off, since no size class
	// could hold it.
	if (bt->bt_size != size && bt->bt_size - size > vm->vm_quantum_mask) {
		btnew->bt_type = BT_TYPE_BUSY;
		btnew->bt_start = bt->bt_start;
		btnew->bt_size = size;
		bt->bt_start = bt->bt_start + size;
		bt->bt_size -= size;
		bt_insfree(vm, bt);
		bt_insseg_before(vm, btnew, bt);
		bt_insbusy(vm, btnew);
	} else {
		bt->bt_type = BT_TYPE_BUSY;
		bt_insbusy(vm, bt);
		bt_free_locked(vm, btnew);
	}
	btnew = nullptr;
	if (btnew2 != nullptr)
		bt_free_locked(vm, btnew2);
	mutex_exit(&vm->vm_lock);
	*addrp = start;
	return 0;

fail:
	bt_free(vm, btnew);
	bt_free(vm, btnew2);
	return ENOMEM;
}

// The size must lead to the same cache as it did in vmem_alloc. A range obtained from vmem_xalloc
// goes back through vmem_xfree, since a small size here would put it into a cache it did not come
// from.
void
vmem_free(vmem_t *vm, vmem_addr_t addr, vmem_size_t size)
{
	KASSERT(size > 0);
	if (size <= vm->vm_qcache_max) {
		qcache_t *qc = vm->vm_qcache[((size + vm->vm_quantum_mask) >>
		    vm->vm_quantum_shift) - 1];
		pool_cache_put(qc->qc_cache, (void *)addr);
		return;
	}
	vmem_xfree(vm, addr);
}

void
vmem_xfree(vmem_t *vm, vmem_addr_t addr)
{
	// Tags left over from merging, at most one per neighbour, are returned once the lists are
	// consistent again.
	bt_t *spare[2] = {nullptr, nullptr};
	int nspare = 0;

	mutex_enter(&vm->vm_lock);
	bt_t *bt = bt_lookupbusy(vm, addr);
	// Also reached when a range is freed twice, as its tag is no longer in the hash table after
	// the first time.
	if (bt == nullptr)
		panic("vmem_xfree: %s: no busy range at 0x%lx", vm->vm_name,
		    (unsigned long)addr);
	bt_rembusy(vm, bt);
	bt->bt_type = BT_TYPE_FREE;

	bt_t *t = TAILQ_NEXT(bt, bt_seglist);
	// Looking at the direct neighbours is enough, because free ranges are merged on each free and
	// so do not lie side by side. A span tag is not free and ends the merge at the edge of the
	// span.
	if (t != nullptr && t->bt_type == BT_TYPE_FREE) {
		KASSERT(bt->bt_start + bt->bt_size == t->bt_start);
		bt_remseg(vm, t);
		LIST_REMOVE(t, bt_freelist);
		bt->bt_size += t->bt_size;
		spare[nspare++] = t;
	}
	t = TAILQ_PREV(bt, vmem_seglist, bt_seglist);
	if (t != nullptr && t->bt_type == BT_TYPE_FREE) {
		KASSERT(t->bt_start + t->bt_size == bt->bt_start);
		bt_remseg(vm, t);
		LIST_REMOVE(t, bt_freelist);
		bt->bt_size += t->bt_size;
		bt->bt_start = t->bt_start;
		spare[nspare++] = t;
	}

	t = TAILQ_PREV(bt, vmem_seglist, bt_seglist);
	// The tag ahead is an imported span of the same size, so the merged range is the whole span
	// and goes back to its source. Static spans have another type and stay.
	if (vm->vm_releasefn != nullptr && t != nullptr &&
	    t->bt_type == BT_TYPE_SPAN && t->bt_size == bt->bt_size) {
		// Copied because the tag goes back to the spare list, and may be reused, before the
		// release function is called.
		vmem_addr_t spanaddr = bt->bt_start;
		vmem_size_t spansize = bt->bt_size;
		bt_remseg(vm, bt);
		bt_remseg(vm, t);
		vm->vm_size -= spansize;
		cv_broadcast(&vm->vm_cv);
		for (int i = 0; i < nspare; i++)
			bt_free_locked(vm, spare[i]);
		bt_free_locked(vm, bt);
		bt_free_locked(vm, t);
		// The release function may enter the parent arena, as vmem_free does, so vm_lock is
		// dropped first. By then the span is off all lists and cannot be allocated again.
		mutex_exit(&vm->vm_lock);
		(*vm->vm_releasefn)(vm->vm_arg, spanaddr, spansize);
		return;
	}
	bt_insfree(vm, bt);
	cv_broadcast(&vm->vm_cv);
	for (int i = 0; i < nspare; i++)
		bt_free_locked(vm, spare[i]);
	mutex_exit(&vm->vm_lock);
}

// Figures are in the arena's own units. Pages held by quantum caches count as allocated, even if
// all their items are free.
vmem_size_t
vmem_size(vmem_t *vm, int typemask)
{
	switch (typemask) {
	case VMEM_ALLOC:
		return vm->vm_inuse;
	case VMEM_FREE:
		return vm->vm_size - vm->vm_inuse;
	case VMEM_FREE | VMEM_ALLOC:
		return vm->vm_size;
	default:
		panic("vmem_size");
	}
}

int
vmem_rehash(vmem_t *vm, size_t newhashsize, vm_flag_t flags)
{
	KASSERT(newhashsize > 0);
	struct vmem_hashlist *newhashlist = (struct vmem_hashlist *)kmem_alloc(
	    sizeof(struct vmem_hashlist) * newhashsize,
	    (flags & VM_SLEEP) ? KM_SLEEP : KM_NOSLEEP);
	if (newhashlist == nullptr)
		return ENOMEM;
	for (size_t i = 0; i < newhashsize; i++)
		LIST_INIT(&newhashlist[i]);

	// Only tries the lock: on contention the new table is thrown away, the old one stays in use,
	// and a later pass can try again.
	if (!mutex_tryenter(&vm->vm_lock)) {
		kmem_free(newhashlist, sizeof(struct vmem_hashlist) * newhashsize);
		return EBUSY;
	}
	struct vmem_hashlist *oldhashlist = vm->vm_hashlist;
	size_t oldhashsize = vm->vm_hashsize;
	vm->vm_hashlist = newhashlist;
	vm->vm_hashsize = newhashsize;
	if (oldhashlist != nullptr) {
		for (size_t i = 0; i < oldhashsize; i++) {
			bt_t *bt;
			// bt_insbusy uses the table already installed above, so each tag moves to its new
			// bucket. The counters go down and up by the same amount.
			while ((bt = LIST_FIRST(&oldhashlist[i])) != nullptr) {
				bt_rembusy(vm, bt);
				bt_insbusy(vm, bt);
			}
		}
	}
	mutex_exit(&vm->vm_lock);
	if (oldhashlist != nullptr && oldhashlist != &vm->vm_hash0)
		kmem_free(oldhashlist, sizeof(struct vmem_hashlist) * oldhashsize);
	return 0;
}

// One pass of the periodic rehash; the work queue and callout that run it
// every vmem_rehash_interval come with those services.
void
vmem_rehash_all(void)
{
	mutex_enter(&vmem_list_lock);
	vmem_t *vm;
	LIST_FOREACH(vm, &vmem_list, vm_alllist) {
		if (!mutex_tryenter(&vm->vm_lock))
			continue;
		// Aims at one bucket per busy tag. The numbers may be out of date once the lock is
		// dropped, which affects only how well the size fits.
		size_t desired = vm->vm_nbusytag;
		size_t current = vm->vm_hashsize;
		mutex_exit(&vm->vm_lock);
		if (desired > VMEM_HASHSIZE_MAX)
			desired = VMEM_HASHSIZE_MAX;
		else if (desired < VMEM_HASHSIZE_MIN)
			desired = VMEM_HASHSIZE_MIN;
		// The factor of two avoids constant resizing. With 40 buckets, 100 busy tags lead to a
		// table of 100, which then stays until the count passes 200 or falls below 50.
		if (desired > current * 2 || desired * 2 < current)
			vmem_rehash(vm, desired, VM_NOSLEEP);
	}
	mutex_exit(&vmem_list_lock);
}

// addr is the address of the arena itself, not an address within it.
void
vmem_print(uintptr_t addr, const char *modif, void (*pr)(const char *, ...))
{
	vmem_dump((const vmem_t *)addr, pr);
}

void
vmem_printall(const char *modif, void (*pr)(const char *, ...))
{
	const vmem_t *vm;
	LIST_FOREACH(vm, &vmem_list, vm_alllist)
		vmem_dump(vm, pr);
}

// One address can be reported more than once: memory a child arena imported from another arena is
// allocated there and may be free or allocated in the child.
void
vmem_whatis(uintptr_t addr, void (*pr)(const char *, ...))
{
	const vmem_t *vm;
	LIST_FOREACH(vm, &vmem_list, vm_alllist) {
		const bt_t *bt;
		TAILQ_FOREACH(bt, &vm->vm_seglist, bt_seglist) {
			// Span tags cover the same addresses as the ranges behind them and would report a
			// second match.
			if (bt->bt_type != BT_TYPE_BUSY && bt->bt_type != BT_TYPE_FREE)
				continue;
			// Written as a subtraction so that a range ending at the top of the address type does
			// not overflow.
			if (addr < bt->bt_start || addr - bt->bt_start >= bt->bt_size)
				continue;
			(*pr)("%p is %p+%zu in VMEM '%s' (%s)\n", (void *)addr,
			    (void *)bt->bt_start, (size_t)(addr - bt->bt_start),
			    vm->vm_name,
			    bt->bt_type == BT_TYPE_BUSY ? "allocated" : "free");
		}
	}
}
