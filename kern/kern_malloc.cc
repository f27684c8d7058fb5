// The malloc front end: kmem with the block's length kept in a 4-byte
// header in front of it. Blocks of a page or more are page-aligned, with
// the header in the last word of the page before.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/mutex.h"
#include "sys/kmem.h"
#include "sys/malloc.h"

// Turns sized requests into kmem_intr_alloc() calls and finds the length again at free time, so
// callers pass only the pointer. kern_malloc() stores the block's length, header included, in the
// 4 bytes before the address it returns. kern_free() and kern_realloc() read it back, and from it
// kern_free() works out where the allocation starts and how long it is. The type argument has no
// effect on size or placement. Types form a linked list headed by kmemstatistics, which kmeminit()
// fills from the malloc_types link set.
struct malloc_type *kmemstatistics;

MALLOC_DEFINE(M_DEVBUF, "devbuf", "device driver memory");
MALLOC_DEFINE(M_DMAMAP, "DMA map", "bus_dma(9) structures");
MALLOC_DEFINE(M_FREE, "free", "should be on free list");
MALLOC_DEFINE(M_PCB, "pcb", "protocol control block");
MALLOC_DEFINE(M_TEMP, "temp", "misc. temporary data buffers");

__link_set_decl(malloc_types, struct malloc_type);

namespace {

constexpr size_t MALLOC_HDRSIZE = sizeof(uint32_t);
constexpr size_t MALLOC_LARGE = PAGE_SIZE;
// The largest request whose length, counted from the header, the header
// can hold and whose allocation length does not wrap the word.
constexpr unsigned long MALLOC_SIZE_MAX =
    (uint64_t)UINT32_MAX - MALLOC_HDRSIZE < (uint64_t)(~(size_t)0 - MALLOC_LARGE) ?
    (unsigned long)(UINT32_MAX - MALLOC_HDRSIZE) :
    (unsigned long)(~(size_t)0 - MALLOC_LARGE);

kmutex_t malloc_lock;	// the type list; taken by nobody else

inline uint32_t *
malloc_header(void *addr)
{
	return (uint32_t *)((char *)addr - MALLOC_HDRSIZE);
}

} // namespace

void *
kern_malloc(unsigned long size, struct malloc_type *ksp, int flags)
{
	if (size > MALLOC_SIZE_MAX) {
		if ((flags & M_NOWAIT) == 0)
			panic("kern_malloc: size %lu too large", size);
		return nullptr;
	}
	// With 4096-byte pages, a 5000-byte request gets hdroffs 4092 and allocsize 9096, and the
	// caller sees p + 4096; a 100-byte one gets 104 bytes and p + 4.
	size_t hdroffs = size >= MALLOC_LARGE ? MALLOC_LARGE - MALLOC_HDRSIZE : 0;
	size_t allocsize = hdroffs + MALLOC_HDRSIZE + size;
	char *p = (char *)kmem_intr_alloc(allocsize,
	    (flags & M_NOWAIT) ? KM_NOSLEEP : KM_SLEEP);
	if (p == nullptr)
		return nullptr;
	// Zeroing covers the header word too, so the length has to be written after it.
	if (flags & M_ZERO)
		memset(p, 0, allocsize);
	uint32_t *hdr = (uint32_t *)(p + hdroffs);
	*hdr = (uint32_t)(allocsize - hdroffs);
	return hdr + 1;
}

void
kern_free(void *addr, struct malloc_type *ksp)
{
	if (addr == nullptr)
		return;
	uint32_t len = *malloc_header(addr);
	// A stored length of at least a page plus the header means the page-aligned layout: 5004 gives
	// back 5004 + 4096 - 4 = 9096 bytes, the length that was allocated.
	if (len >= MALLOC_LARGE + MALLOC_HDRSIZE)
		kmem_intr_free((char *)addr - MALLOC_LARGE,
		    len + MALLOC_LARGE - MALLOC_HDRSIZE);
	else
		kmem_intr_free(malloc_header(addr), len);
}

// Shrinking keeps the block and its recorded length, so growing again within that length needs no
// copy.
void *
kern_realloc(void *curaddr, unsigned long newsize, struct malloc_type *ksp, int flags)
{
	if (curaddr == nullptr)
		return kern_malloc(newsize, ksp, flags);
	if (newsize == 0) {
		kern_free(curaddr, ksp);
		return nullptr;
	}
	unsigned long cursize = *malloc_header(curaddr) - MALLOC_HDRSIZE;
	if (cursize >= newsize)
		return curaddr;
	void *newaddr = kern_malloc(newsize, ksp, flags);
	// On failure the old block is untouched and still belongs to the caller.
	if (newaddr == nullptr)
		return nullptr;
	memcpy(newaddr, curaddr, cursize);
	kern_free(curaddr, ksp);
	return newaddr;
}

void
malloc_type_attach(struct malloc_type *type)
{
	if (type->ks_magic != M_MAGIC)
		panic("malloc_type_attach: bad magic");
	for (struct malloc_type *ksp = kmemstatistics; ksp != nullptr; ksp = ksp->ks_next)
		KASSERTMSG(ksp != type, "%s: `%s' already on list",
		    "malloc_type_attach", type->ks_shortdesc);
	type->ks_limit = 0;
	type->ks_next = kmemstatistics;
	kmemstatistics = type;
}

void
malloc_type_detach(struct malloc_type *type)
{
	KASSERTMSG(type->ks_magic == M_MAGIC, "malloc_type_detach: bad magic");
	struct malloc_type **kspp;
	// kspp points at the link that leads to the entry, so removing the head needs no special case.
	for (kspp = &kmemstatistics; *kspp != nullptr; kspp = &(*kspp)->ks_next) {
		if (*kspp == type) {
			*kspp = type->ks_next;
			type->ks_next = nullptr;
			return;
		}
	}
	KASSERTMSG(false, "malloc_type_detach: not on list");
	type->ks_next = nullptr;
}

void
malloc_type_setlimit(struct malloc_type *type, u_long limit)
{
}

void
kmeminit(void)
{
	mutex_init(&malloc_lock, MUTEX_DEFAULT, IPL_VM);
	struct malloc_type *const *ksp;
	__link_set_foreach(ksp, malloc_types)
		malloc_type_attach(*ksp);
}

void
dump_kmemstats(void)
{
	printf("Kmem stats are not being collected.\n");
}
