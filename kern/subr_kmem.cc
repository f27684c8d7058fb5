// Sized kernel memory: requests rounded to 8 bytes are served by a fixed
// list of pool-cache size classes; above the largest class (the page
// size) by whole pages of the address-space arena.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/vmem.h"
#include "sys/debug_check.h"
#include "machine/cpu.h"

// The debugging build's checks, present when its library is linked.
#pragma weak kmem_poison_ctor
#pragma weak kmem_poison_check
#pragma weak freecheck_out
#pragma weak freecheck_in
#pragma weak uvm_kmguard_init
#pragma weak uvm_kmguard_alloc
#pragma weak uvm_kmguard_free
#pragma weak kmem_freecheck
#pragma weak kmem_guard
#pragma weak kmem_guard_depth
#pragma weak kmem_guard_size

namespace {

constexpr size_t KMEM_ALIGN = 8;
constexpr int KMEM_SHIFT = 3;
constexpr size_t KMEM_MAXSIZE = 1024;
constexpr int KMEM_BIG_SHIFT = 11;
constexpr size_t KMEM_BIG_MAXSIZE = 4096;
constexpr size_t KMEM_CACHE_COUNT = KMEM_MAXSIZE >> KMEM_SHIFT;
constexpr size_t KMEM_CACHE_BIG_COUNT = (16384 >> KMEM_BIG_SHIFT);
// The largest request whose page-rounded length does not wrap the word.
constexpr size_t KMEM_SIZE_MAX = ~(size_t)0 & ~(size_t)PAGE_MASK;

struct kmem_cache_info {
	size_t		kc_size;
	const char	*kc_name;
};

constexpr kmem_cache_info kmem_cache_sizes[] = {
	{8, "kmem-8"}, {16, "kmem-16"}, {24, "kmem-24"}, {32, "kmem-32"},
	{40, "kmem-40"}, {48, "kmem-48"}, {56, "kmem-56"}, {64, "kmem-64"},
	{80, "kmem-80"}, {96, "kmem-96"}, {112, "kmem-112"}, {128, "kmem-128"},
	{160, "kmem-160"}, {192, "kmem-192"}, {224, "kmem-224"}, {256, "kmem-256"},
	{320, "kmem-320"}, {384, "kmem-384"}, {448, "kmem-448"}, {512, "kmem-512"},
	{768, "kmem-768"}, {1024, "kmem-1024"},
	{0, nullptr},
};

constexpr kmem_cache_info kmem_cache_big_sizes[] = {
	{2048, "kmem-2048"}, {4096, "kmem-4096"}, {8192, "kmem-8192"},
	{16384, "kmem-16384"},
	{0, nullptr},
};

pool_cache_t kmem_cache[KMEM_CACHE_COUNT];
size_t kmem_cache_maxidx;
pool_cache_t kmem_cache_big[KMEM_CACHE_BIG_COUNT];
size_t kmem_cache_big_maxidx;

inline bool
kmem_debugging(void)
{
	return kmem_poison_check != nullptr;
}

size_t
kmem_create_caches(const kmem_cache_info *array, pool_cache_t *alloc_table,
    size_t maxsize, int shift)
{
	size_t maxidx = 0;
	size_t table_unit = (size_t)1 << shift;
	for (int i = 0; array[i].kc_size != 0; i++) {
		size_t cache_size = array[i].kc_size;
		if (cache_size > maxsize || cache_size > PAGE_SIZE)
			break;
		size_t align = (cache_size % 64) == 0 ? 64 : KMEM_ALIGN;
		int flags = PR_NOALIGN;
		if (cache_size < 64)
			flags |= PR_NOTOUCH;
		pool_cache_t pc = pool_cache_init(cache_size, align, 0, flags,
		    array[i].kc_name, &pool_allocator_kmem, IPL_VM,
		    kmem_debugging() ? kmem_poison_ctor : nullptr, nullptr,
		    (void *)(uintptr_t)cache_size);
		KASSERT(pc != nullptr);
		for (size_t size = table_unit; size <= cache_size; size += table_unit) {
			size_t idx = (size - 1) >> shift;
			if (alloc_table[idx] == nullptr)
				alloc_table[idx] = pc;
		}
		maxidx = cache_size >> shift;
	}
	return maxidx;
}

// The class for a rounded size, or none for the page path.
inline pool_cache_t
kmem_class(size_t allocsz)
{
	size_t index = (allocsz - 1) >> KMEM_SHIFT;
	if (index < kmem_cache_maxidx)
		return kmem_cache[index];
	index = (allocsz - 1) >> KMEM_BIG_SHIFT;
	if (index < kmem_cache_big_maxidx)
		return kmem_cache_big[index];
	return nullptr;
}

// The class of a request it may serve at once: a valid one of at most a
// page that a class covers. Anything else takes the long way, where every
// check is made; the fast paths then keep nothing live across a call.
inline pool_cache_t
kmem_fast_class(size_t size, km_flag_t kmflags)
{
	if (__predict_false(size - 1 >= PAGE_SIZE))
		return nullptr;
	if (__predict_false(kmflags != KM_SLEEP && kmflags != KM_NOSLEEP))
		return nullptr;
	return kmem_class((size + (KMEM_ALIGN - 1)) & ~(KMEM_ALIGN - 1));
}

__attribute__((noinline)) void *
kmem_intr_alloc_slow(size_t requested_size, km_flag_t kmflags)
{
	KASSERT(requested_size > 0);
	KASSERT(kmflags == KM_SLEEP || kmflags == KM_NOSLEEP);
	// No wait can ever satisfy it; a caller that may not sleep copes with
	// none, one that may is promised a block and must not get a short one.
	if (requested_size > KMEM_SIZE_MAX) {
		if (kmflags & KM_SLEEP)
			panic("kmem_intr_alloc: size %zu too large", requested_size);
		return nullptr;
	}
	size_t allocsz = kmem_roundup_size(requested_size);
	pool_cache_t pc = kmem_class(allocsz);
	if (pc != nullptr)
		return pool_cache_get_paddr(pc, (int)kmflags, nullptr);

	vmem_addr_t va;
	vm_flag_t vflags = ((kmflags & KM_SLEEP) ? VM_SLEEP : VM_NOSLEEP) | VM_INSTANTFIT;
	if (uvm_km_kmem_alloc(kmem_va_arena, round_page(allocsz), vflags, &va) != 0)
		return nullptr;
	return (void *)va;
}

__attribute__((noinline)) void
kmem_intr_free_slow(void *p, size_t requested_size)
{
	KASSERT(p != nullptr);
	KASSERT(requested_size > 0);
	KASSERT(requested_size <= KMEM_SIZE_MAX);
	size_t allocsz = kmem_roundup_size(requested_size);
	pool_cache_t pc = kmem_class(allocsz);
	if (pc != nullptr) {
		pool_cache_put_paddr(pc, p, POOL_PADDR_INVALID);
		return;
	}
	uvm_km_kmem_free(kmem_va_arena, (vmem_addr_t)p, round_page(allocsz));
}

// The debugging build's class blocks: a header in front of the caller's
// block holds the rounded size, so that a free with another size is
// caught, and the byte just past the rounded size stays poisoned, so that
// an overrun into it is caught at free.
constexpr size_t KMEM_HEADER = 8;
static_assert(sizeof(size_t) <= KMEM_HEADER, "the rounded size fits the header");

// The whole block a class serves for a debugging request (header, rounded
// size, poisoned byte), or 0 when the page path serves the request as
// it stands.
inline size_t
kmem_debug_size(size_t requested_size)
{
	if (requested_size > PAGE_SIZE)
		return 0;
	const size_t size = kmem_roundup_size(requested_size) + KMEM_HEADER + 1;
	return kmem_class(kmem_roundup_size(size)) != nullptr ? size : 0;
}

__attribute__((noinline)) void *
kmem_debug_alloc(size_t requested_size, km_flag_t kmflags)
{
	void *p;
	const size_t size = kmem_debug_size(requested_size);
	if (requested_size - 1 < kmem_guard_size) {
		p = uvm_kmguard_alloc(&kmem_guard, requested_size, (kmflags & KM_SLEEP) != 0);
	} else if (size != 0) {
		char *h = (char *)kmem_intr_alloc_slow(size, kmflags);
		p = nullptr;
		if (h != nullptr) {
			kmem_poison_check(h, kmem_roundup_size(size));
			const size_t rounded = kmem_roundup_size(requested_size);
			memcpy(h, &rounded, sizeof(rounded));
			p = h + KMEM_HEADER;
		}
	} else {
		p = kmem_intr_alloc_slow(requested_size, kmflags);
	}
	if (p != nullptr)
		freecheck_out(&kmem_freecheck, p);
	return p;
}

__attribute__((noinline)) void
kmem_debug_free(void *p, size_t requested_size)
{
	KASSERT(p != nullptr);
	const bool was_out = freecheck_in(&kmem_freecheck, p);
	if (requested_size - 1 < kmem_guard_size &&
	    uvm_kmguard_free(&kmem_guard, requested_size, p))
		return;
	const size_t size = kmem_debug_size(requested_size);
	if (size == 0) {
		kmem_intr_free_slow(p, requested_size);
		return;
	}
	char *h = (char *)p - KMEM_HEADER;
	const size_t rounded = kmem_roundup_size(requested_size);
	size_t stored;
	memcpy(&stored, h, sizeof(stored));
	// A block already back (reported above) has lost its header to the
	// poison; its cache reports it once more.
	if (was_out && stored != rounded)
		panic("kmem_free(%p, %zu) != allocated size %zu", p, requested_size, stored);
	kmem_poison_check(h + KMEM_HEADER + rounded, 1);
	kmem_poison_ctor((void *)(uintptr_t)size, h, 0);
	kmem_intr_free_slow(h, size);
}

__attribute__((noinline)) void *
kmem_alloc_slow(size_t size, km_flag_t kmflags)
{
	KASSERTMSG(!cpu_intr_p(), "kmem(9) should not be used from the interrupt context");
	return kmem_intr_alloc_slow(size, kmflags);
}

} // namespace

namespace {

inline void *
kmem_intr_alloc_plain(size_t requested_size, km_flag_t kmflags)
{
	if (__predict_false(kmem_debugging()))
		return kmem_debug_alloc(requested_size, kmflags);
	pool_cache_t pc = kmem_fast_class(requested_size, kmflags);
	if (__predict_false(pc == nullptr))
		return kmem_intr_alloc_slow(requested_size, kmflags);
	return pool_cache_get_paddr(pc, (int)kmflags, nullptr);
}

__attribute__((noinline)) void *
kmem_intr_alloc_watched(size_t requested_size, km_flag_t kmflags)
{
	if (allocfail_enter((kmflags & KM_NOSLEEP) != 0))
		return nullptr;
	void *p = kmem_intr_alloc_plain(requested_size, kmflags);
	allocfail_leave();
	return p;
}

} // namespace

void *
kmem_intr_alloc(size_t requested_size, km_flag_t kmflags)
{
	if (__predict_false(allocfail.af_armed))
		return kmem_intr_alloc_watched(requested_size, kmflags);
	return kmem_intr_alloc_plain(requested_size, kmflags);
}

size_t
kmem_nout(void)
{
	// Each class fills a run of its table's slots.
	size_t n = 0;
	pool_cache_t last = nullptr;
	for (pool_cache_t pc : kmem_cache)
		if (pc != nullptr && pc != last)
			n += pool_cache_nout(last = pc);
	for (pool_cache_t pc : kmem_cache_big)
		if (pc != nullptr && pc != last)
			n += pool_cache_nout(last = pc);
	return n;
}

void *
kmem_intr_zalloc(size_t size, km_flag_t kmflags)
{
	void *p = kmem_intr_alloc(size, kmflags);
	if (p != nullptr)
		memset(p, 0, size);
	return p;
}

void
kmem_intr_free(void *p, size_t requested_size)
{
	if (__predict_false(kmem_debugging())) {
		kmem_debug_free(p, requested_size);
		return;
	}
	pool_cache_t pc = p != nullptr ? kmem_fast_class(requested_size, KM_SLEEP) : nullptr;
	if (__predict_false(pc == nullptr)) {
		kmem_intr_free_slow(p, requested_size);
		return;
	}
	pool_cache_put_paddr(pc, p, POOL_PADDR_INVALID);
}

void *
kmem_alloc(size_t size, km_flag_t kmflags)
{
	if (__predict_false(cpu_intr_p()))
		return kmem_alloc_slow(size, kmflags);
	return kmem_intr_alloc(size, kmflags);
}

void *
kmem_zalloc(size_t size, km_flag_t kmflags)
{
	KASSERTMSG(!cpu_intr_p(), "kmem(9) should not be used from the interrupt context");
	return kmem_intr_zalloc(size, kmflags);
}

void
kmem_free(void *p, size_t size)
{
	kmem_intr_free(p, size);
}

size_t
kmem_roundup_size(size_t size)
{
	if (size > ~(size_t)0 - (KMEM_ALIGN - 1))
		panic("kmem_roundup_size: size %zu too large", size);
	return (size + (KMEM_ALIGN - 1)) & ~(KMEM_ALIGN - 1);
}

char *
kmem_asprintf(const char *fmt, ...)
{
	va_list va;
	va_start(va, fmt);
	int len = vsnprintf(nullptr, 0, fmt, va);
	va_end(va);
	char *str = (char *)kmem_alloc((size_t)len + 1, KM_SLEEP);
	va_start(va, fmt);
	vsnprintf(str, (size_t)len + 1, fmt, va);
	va_end(va);
	return str;
}

void
kmem_init(void)
{
	kmem_cache_maxidx = kmem_create_caches(kmem_cache_sizes, kmem_cache,
	    KMEM_MAXSIZE, KMEM_SHIFT);
	kmem_cache_big_maxidx = kmem_create_caches(kmem_cache_big_sizes,
	    kmem_cache_big, KMEM_BIG_MAXSIZE, KMEM_BIG_SHIFT);
	if (kmem_debugging())
		uvm_kmguard_init(&kmem_guard, &kmem_guard_depth, &kmem_guard_size, kmem_va_arena);
}
