/*
 * Dispatches DMA work through a tag whose methods receive the tag itself as first argument. A
 * driver creates a map once, then for a transfer loads a buffer, syncs with a PRE operation,
 * starts the device, syncs with the matching POST operation and unloads. Memory meant for DMA
 * comes from bus_dmamem_alloc and gets a kernel address from bus_dmamem_map before it is loaded.
 * The _bus_ functions have signatures that fit the tag's slots, and one sync function fits both
 * the pre and the post slot.
 */
#ifndef _SYS_BUS_DMA_H_
#define _SYS_BUS_DMA_H_

// Bus DMA: drivers hand memory to DMA-capable devices through a tag's
// maps, which yield the bus-address segments of a loaded buffer, and
// synchronise the caches around each transfer.

#include "sys/types.h"
#include "sys/bus.h"

struct proc;
struct vmspace;
struct mbuf;
struct uio;

typedef u_long bus_dma_addr_t;

// BUS_DMA_WAITOK is zero, so it cannot be tested with &; check for BUS_DMA_NOWAIT instead. The
// underscored flag sits in a high bit, clear of those a caller passes.
enum : int {
	BUS_DMA_WAITOK = 0x0,
	BUS_DMA_NOWAIT = 0x1,
	BUS_DMA_COHERENT = 0x4,
	_BUS_DMAMAP_COHERENT = 0x10000,
};

// Directions are seen from memory: READ is the device storing into it, WRITE the device fetching
// from it. A transfer going both ways ORs the two PRE bits, 0x1 | 0x4 = 0x5.
enum : int {
	BUS_DMASYNC_PREREAD = 0x1,
	BUS_DMASYNC_POSTREAD = 0x2,
	BUS_DMASYNC_PREWRITE = 0x4,
	BUS_DMASYNC_POSTWRITE = 0x8,
};

// Tells what kind of object _dm_origbuf points to, which has to be known before that void pointer
// can be cast back.
enum : int {
	ARM32_BUFTYPE_INVALID = 0,
	ARM32_BUFTYPE_LINEAR = 1,
	ARM32_BUFTYPE_MBUF = 2,
	ARM32_BUFTYPE_UIO = 3,
	ARM32_BUFTYPE_RAW = 4,
};

// A window in which the CPU and the bus number the same memory differently. With dr_sysbase
// 0x10000000 and dr_busbase 0, physical address 0x10002000 is bus address 0x2000.
struct arm32_dma_range {
	bus_addr_t dr_sysbase;
	bus_addr_t dr_busbase;
	bus_size_t dr_len;
};

typedef struct bus_dma_segment {
	bus_addr_t ds_addr;
	bus_size_t ds_len;
} bus_dma_segment_t;

typedef struct arm32_bus_dmamap {
	bus_size_t	_dm_size;
	int		_dm_segcnt;
	bus_size_t	_dm_maxmaxsegsz;
	// A segment may not cross a multiple of this. With 0x1000, a buffer at 0xf00 of length 0x200
	// becomes two segments of 0x100.
	bus_size_t	_dm_boundary;
	int		_dm_flags;
	void		*_dm_origbuf;
	int		_dm_buftype;
	struct vmspace	*_dm_vmspace;
	void		*_dm_cookie;

	bus_size_t	dm_maxsegsz;
	bus_size_t	dm_mapsize;
	// Entries of dm_segs in use after a load, at most _dm_segcnt; a driver programs this many into
	// the device.
	int		dm_nsegs;
	// Declared with one element but allocated longer: a map for 16 segments needs room for 15 more
	// past the end of the struct, so a map must not be copied by assignment.
	bus_dma_segment_t dm_segs[1];	// _dm_segcnt of them
} *bus_dmamap_t;

struct arm32_bus_dma_tag {
	struct arm32_dma_range *_ranges;
	int	_nranges;
	void	*_cookie;
	int	(*_dmamap_create)(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t, int,
		    bus_dmamap_t *);
	void	(*_dmamap_destroy)(bus_dma_tag_t, bus_dmamap_t);
	int	(*_dmamap_load)(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t, struct proc *,
		    int);
	int	(*_dmamap_load_mbuf)(bus_dma_tag_t, bus_dmamap_t, struct mbuf *, int);
	int	(*_dmamap_load_uio)(bus_dma_tag_t, bus_dmamap_t, struct uio *, int);
	int	(*_dmamap_load_raw)(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int,
		    bus_size_t, int);
	void	(*_dmamap_unload)(bus_dma_tag_t, bus_dmamap_t);
	// This slot and the next may be null, and bus_dmamap_sync then skips them. The other wrappers
	// call their slots without a test.
	void	(*_dmamap_sync_pre)(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int);
	void	(*_dmamap_sync_post)(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int);
	int	(*_dmamem_alloc)(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t,
		    bus_dma_segment_t *, int, int *, int);
	void	(*_dmamem_free)(bus_dma_tag_t, bus_dma_segment_t *, int);
	int	(*_dmamem_map)(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, void **, int);
	void	(*_dmamem_unmap)(bus_dma_tag_t, void *, size_t);
	paddr_t	(*_dmamem_mmap)(bus_dma_tag_t, bus_dma_segment_t *, int, off_t, int, int);
};
// Three data members, nine map methods and five memory methods, with _nranges taking a pointer's
// room: 3 + 9 + 5 = 17.
static_assert(sizeof(struct arm32_bus_dma_tag) == 17 * sizeof(void *));

int	_bus_dmamap_create(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t, int,
	    bus_dmamap_t *);
void	_bus_dmamap_destroy(bus_dma_tag_t, bus_dmamap_t);
int	_bus_dmamap_load(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t, struct proc *, int);
int	_bus_dmamap_load_mbuf(bus_dma_tag_t, bus_dmamap_t, struct mbuf *, int);
int	_bus_dmamap_load_uio(bus_dma_tag_t, bus_dmamap_t, struct uio *, int);
int	_bus_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int, bus_size_t,
	    int);
void	_bus_dmamap_unload(bus_dma_tag_t, bus_dmamap_t);
void	_bus_dmamap_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int);
int	_bus_dmamap_load_paddr(bus_dma_tag_t, bus_dmamap_t, paddr_t, bus_size_t);
int	_bus_dmamem_alloc(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t, bus_dma_segment_t *,
	    int, int *, int);
int	_bus_dmamem_alloc_range(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t,
	    bus_dma_segment_t *, int, int *, int, paddr_t, paddr_t);
void	_bus_dmamem_free(bus_dma_tag_t, bus_dma_segment_t *, int);
int	_bus_dmamem_map(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, void **, int);
void	_bus_dmamem_unmap(bus_dma_tag_t, void *, size_t);
paddr_t	_bus_dmamem_mmap(bus_dma_tag_t, bus_dma_segment_t *, int, off_t, int, int);
struct arm32_dma_range *_bus_dma_inrange(struct arm32_dma_range *, int, bus_addr_t);
int	arm32_dma_range_intersect(struct arm32_dma_range *, int, paddr_t, psize_t, paddr_t *,
	    psize_t *);

// The arguments after the tag are the largest transfer, the most segments, the largest segment and
// the boundary; later loads are held to these limits.
inline int
bus_dmamap_create(bus_dma_tag_t t, bus_size_t s, int n, bus_size_t m, bus_size_t b, int f,
    bus_dmamap_t *p)
{
	return t->_dmamap_create(t, s, n, m, b, f, p);
}
inline void bus_dmamap_destroy(bus_dma_tag_t t, bus_dmamap_t m) { t->_dmamap_destroy(t, m); }
inline int
bus_dmamap_load(bus_dma_tag_t t, bus_dmamap_t m, void *b, bus_size_t s, struct proc *p, int f)
{
	return t->_dmamap_load(t, m, b, s, p, f);
}
// n is the room in sg, while *r receives the number of segments used; pass that count, not n, to
// the map and free calls.
inline int
bus_dmamem_alloc(bus_dma_tag_t t, bus_size_t s, bus_size_t a, bus_size_t b, bus_dma_segment_t *sg,
    int n, int *r, int f)
{
	return t->_dmamem_alloc(t, s, a, b, sg, n, r, f);
}
inline void
bus_dmamem_free(bus_dma_tag_t t, bus_dma_segment_t *sg, int n)
{
	t->_dmamem_free(t, sg, n);
}
inline int
bus_dmamem_map(bus_dma_tag_t t, bus_dma_segment_t *sg, int n, size_t s, void **kva, int f)
{
	return t->_dmamem_map(t, sg, n, s, kva, f);
}
inline void bus_dmamem_unmap(bus_dma_tag_t t, void *kva, size_t s) { t->_dmamem_unmap(t, kva, s); }
inline paddr_t
bus_dmamem_mmap(bus_dma_tag_t t, bus_dma_segment_t *sg, int n, off_t o, int p, int f)
{
	return t->_dmamem_mmap(t, sg, n, o, p, f);
}
inline int
bus_dmamap_load_mbuf(bus_dma_tag_t t, bus_dmamap_t m, struct mbuf *mb, int f)
{
	return t->_dmamap_load_mbuf(t, m, mb, f);
}
inline void bus_dmamap_unload(bus_dma_tag_t t, bus_dmamap_t m) { t->_dmamap_unload(t, m); }
// PRE operations go to the pre slot, else POST ones to the post slot.
inline void
bus_dmamap_sync(bus_dma_tag_t t, bus_dmamap_t m, bus_addr_t o, bus_size_t l, int ops)
{
	// The PRE test wins when both kinds are mixed: for 0x1 | 0x8 with a pre slot set, the post
	// slot is not called. The slot gets ops unmasked. A PRE request with a null pre slot falls to
	// the second test and, with no POST bit, does nothing.
	if ((ops & (BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE)) && t->_dmamap_sync_pre)
		t->_dmamap_sync_pre(t, m, o, l, ops);
	else if ((ops & (BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE)) && t->_dmamap_sync_post)
		t->_dmamap_sync_post(t, m, o, l, ops);
}

#endif
