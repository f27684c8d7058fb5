// Bus DMA over the board's RAM: bus addresses are physical addresses.
// Memory that is not the board's RAM (host statics and stacks) has no
// bus address and is refused loudly.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/bus_dma.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_map.h"
#include "sys/uio.h"
#include "sys/mbuf.h"
#include "arch/arm/arm32/pmap_internal.h"

namespace {

// The pmap of a map's address space (null: the kernel's).
struct pmap *
vs_pmap(struct vmspace *vs)
{
	return vs != nullptr ? vs->vm_map.pmap : pmap_kernel();
}

// The map structure already holds one segment, so a map for 4 segments adds room for 3 more.
// Create and destroy both size the map here and must pass the same count, which is why the map
// keeps it in _dm_segcnt.
size_t
map_size(int nsegs)
{
	return sizeof(struct arm32_bus_dmamap) + (size_t)(nsegs - 1) * sizeof(bus_dma_segment_t);
}

// Translates one page of a kernel buffer through the kernel's tables;
// clears the coherent mark for a cached entry.
paddr_t
kernel_translate(bus_dmamap_t map, vaddr_t va)
{
	if (va < KERNEL_BASE)
		panic("_bus_dmamap_load_buffer: %p is not kernel memory", (void *)va);
	pd_entry_t *pde;
	pt_entry_t *pte;
	if (!pmap_get_pde_pte(pmap_kernel(), va, &pde, &pte))
		panic("_bus_dmamap_load_buffer: no mapping for %p", (void *)va);
	paddr_t pa;
	uint32_t cb;
	// Without a second-level entry the address is mapped by a 1 MB section, and the first-level
	// entry holds both the frame and the cache bits. For va 0xC0123456 in a section at 0x80100000
	// the result is 0x80123456.
	if (pte == nullptr) {
		pa = (*pde & L1_S_FRAME) | (va & L1_S_OFFSET);
		cb = *pde & pte_l1_s_cache_mask;
	} else if ((*pte & L2_TYPE_MASK) == L2_TYPE_L) {
		pa = (*pte & L2_L_FRAME) | (va & L2_L_OFFSET);
		cb = *pte & pte_l2_l_cache_mask;
	} else if ((*pte & L2_TYPE_MASK) == L2_S_PROTO()) {
		pa = (*pte & L2_S_FRAME) | (va & L2_S_OFFSET);
		cb = *pte & pte_l2_s_cache_mask;
	} else {
		panic("_bus_dmamap_load_buffer: no mapping for %p", (void *)va);
	}
	// One cached or buffered page is enough to make the whole map need cache maintenance. The mark
	// is never set again here, so the caller has to set it before the first page is translated.
	if (cb != 0)
		map->_dm_flags &= ~_BUS_DMAMAP_COHERENT;
	return pa;
}

// Appends the buffer to the map page by page, since neighbouring virtual pages may lie anywhere in
// physical memory. Segments added before a failure stay counted in dm_nsegs, so the callers reset
// it to zero on error.
int
load_buffer(bus_dma_tag_t t, bus_dmamap_t map, void *buf, bus_size_t len, struct pmap *pm)
{
	vaddr_t va = (vaddr_t)buf;
	while (len > 0) {
		paddr_t pa;
		if (pmap_is_kernel(pm)) {
			pa = kernel_translate(map, va);
		} else {
			if (!pmap_extract(pm, va, &pa))
				return EFAULT;
			// User pages are treated as cached without a look at their entries, so a map over user
			// memory goes through cache maintenance in _bus_dmamap_sync.
			map->_dm_flags &= ~_BUS_DMAMAP_COHERENT;
		}
		// The first piece runs to the end of its page and later ones start on a page boundary.
		// With 4096-byte pages, va 0x1F00 and len 0x300 give pieces of 0x100 and 0x200.
		bus_size_t chunk = PAGE_SIZE - (va & PAGE_MASK);
		if (chunk > len)
			chunk = len;
		int error = _bus_dmamap_load_paddr(t, map, pa, chunk);
		if (error)
			return error;
		va += chunk;
		len -= chunk;
	}
	return 0;
}

// Picks the cheapest cache operation for the direction. A device that reads memory needs dirty
// lines written back, and one that writes memory needs stale lines dropped; with both bits set,
// the default case does both. The caller makes sure that at least one PRE bit is set.
void
sync_range(vaddr_t va, bus_size_t len, int ops)
{
	switch (ops & (BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE)) {
	case BUS_DMASYNC_PREWRITE:
		cpu_dcache_wb_range(va, len);
		break;
	case BUS_DMASYNC_PREREAD:
		// A partial line shares data with its neighbours: write it back.
		if (((va | len) & (vaddr_t)arm_dcache_align_mask) == 0)
			cpu_dcache_inv_range(va, len);
		else
			cpu_dcache_wbinv_range(va, len);
		break;
	default:
		cpu_dcache_wbinv_range(va, len);
		break;
	}
}

// The synchronised part of each iovec, skipping those before off.
void
sync_uio(bus_dmamap_t map, bus_addr_t off, bus_size_t len, int ops)
{
	// The uio and its iovecs are read again at sync time, so they must stay alive and unchanged
	// while the map is loaded. With iovecs of 100 and 200 bytes, off 150 and len 100, the first is
	// skipped, off becomes 50 and 100 bytes of the second are synchronised.
	struct uio *uio = (struct uio *)map->_dm_origbuf;
	for (int i = 0; i < uio->uio_iovcnt && len > 0; i++) {
		struct iovec *iov = &uio->uio_iov[i];
		if (off >= iov->iov_len) {
			off -= iov->iov_len;
			continue;
		}
		bus_size_t n = iov->iov_len - off;
		if (n > len)
			n = len;
		sync_range((vaddr_t)iov->iov_base + off, n, ops);
		len -= n;
		off = 0;
	}
}

// The synchronised part of each mbuf, skipping those before off; storage
// mapped read-only is never dirty in the cache, so it is not written back.
void
sync_mbuf(bus_dmamap_t map, bus_addr_t off, bus_size_t len, int ops)
{
	for (struct mbuf *m = (struct mbuf *)map->_dm_origbuf; m != nullptr && len > 0;
	     m = m->m_next) {
		bus_size_t mlen = (bus_size_t)m->m_len;
		// This test also passes over an mbuf of length zero, matching the load, which adds no
		// segment for one.
		if (off >= mlen) {
			off -= mlen;
			continue;
		}
		bus_size_t n = mlen - off;
		if (n > len)
			n = len;
		bool romap = (m->m_flags & (M_EXT | M_EXT_ROMAP)) == (M_EXT | M_EXT_ROMAP);
		int mops = ops;
		if (romap) {
			if ((ops & (BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE)) == BUS_DMASYNC_PREWRITE)
				mops = 0;
			else
				mops = BUS_DMASYNC_PREREAD;
		}
		// An mbuf that needs no cache work still uses up its share of len and clears off, so the
		// ones after it are synchronised at the right place.
		if (mops != 0)
			sync_range((vaddr_t)mtod(m, char *) + off, n, mops);
		len -= n;
		off = 0;
	}
}

} // namespace

int
_bus_dmamap_create(bus_dma_tag_t t, bus_size_t size, int nsegs, bus_size_t maxsegsz,
    bus_size_t boundary, int flags, bus_dmamap_t *mapp)
{
	// The zeroed allocation makes a new map start with no segments and a mapped size of zero. The
	// segment count must be at least 1 for the size computation to hold.
	bus_dmamap_t map = (bus_dmamap_t)kmem_zalloc(map_size(nsegs),
	    (flags & BUS_DMA_NOWAIT) ? KM_NOSLEEP : KM_SLEEP);
	if (map == nullptr)
		return ENOMEM;
	map->_dm_size = size;
	map->_dm_segcnt = nsegs;
	// The limit is kept twice: dm_maxsegsz is the one applied when segments are merged and may be
	// lowered between loads, while this copy is the ceiling that the load routines assert against.
	map->_dm_maxmaxsegsz = maxsegsz;
	map->_dm_boundary = boundary;
	// BUS_DMA_NOWAIT concerns this allocation alone, so it is not kept among the map's lasting
	// flags.
	map->_dm_flags = flags & ~BUS_DMA_NOWAIT;
	map->_dm_buftype = ARM32_BUFTYPE_INVALID;
	map->dm_maxsegsz = maxsegsz;
	*mapp = map;
	return 0;
}

void
_bus_dmamap_destroy(bus_dma_tag_t t, bus_dmamap_t map)
{
	map->dm_maxsegsz = map->_dm_maxmaxsegsz;
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	map->_dm_origbuf = nullptr;
	map->_dm_buftype = ARM32_BUFTYPE_INVALID;
	map->_dm_vmspace = nullptr;
	kmem_free(map, map_size(map->_dm_segcnt));
}

// Finds the first range that holds the whole page around pa, not just the address. With a range at
// 0x80000000 of length 0x1800, the page at 0x80001000 is refused because it would end at
// 0x80002000.
struct arm32_dma_range *
_bus_dma_inrange(struct arm32_dma_range *ranges, int n, bus_addr_t pa)
{
	for (int i = 0; i < n; i++) {
		struct arm32_dma_range *dr = &ranges[i];
		if (trunc_page(pa) >= dr->dr_sysbase &&
		    trunc_page(pa) + PAGE_SIZE <= dr->dr_sysbase + dr->dr_len)
			return dr;
	}
	return nullptr;
}

int
_bus_dmamap_load_paddr(bus_dma_tag_t t, bus_dmamap_t map, paddr_t pa, bus_size_t size)
{
	const paddr_t ram = hw_ram_base();
	// The size is compared with the room left after pa, not through pa + size, which could wrap
	// around at the top of the address space.
	if (pa < ram || pa - ram >= hw_ram_size() || size > hw_ram_size() - (pa - ram))
		panic("_bus_dmamap_load_paddr: 0x%lx is not the board's memory", (u_long)pa);
	int nseg = map->dm_nsegs;
	// Starting from the segments already present lets successive calls build one list, and lets a
	// new piece join the last segment of the previous call.
	bus_addr_t lastend = nseg > 0 ? map->dm_segs[nseg - 1].ds_addr + map->dm_segs[nseg - 1].ds_len
				      : ~(bus_addr_t)0;
	while (size > 0) {
		bus_addr_t busaddr = pa;
		if (t->_ranges != nullptr) {
			struct arm32_dma_range *dr = _bus_dma_inrange(t->_ranges, t->_nranges, pa);
			if (dr == nullptr)
				return EINVAL;
			// A range shifts addresses by a constant: with dr_sysbase 0x80000000 and dr_busbase
			// 0x10000000, pa 0x80001000 becomes bus address 0x10001000.
			busaddr = pa - dr->dr_sysbase + dr->dr_busbase;
		}
		bus_size_t sgsize = size;
		// The mask works for a boundary that is a power of two. It is meaningless for a boundary
		// of 0, which means no limit, so its uses are guarded by a test of the boundary.
		const bus_size_t bmask = map->_dm_boundary - 1;
		if (map->_dm_boundary > 0) {
			// Cuts the piece at the next boundary: with boundary 0x1000 and busaddr 0x1F80, baddr
			// is 0x2000 and at most 0x80 bytes are taken this round.
			bus_addr_t baddr = (busaddr + map->_dm_boundary) & ~bmask;
			if (sgsize > baddr - busaddr)
				sgsize = baddr - busaddr;
		}
		// A piece joins the last segment when it follows directly, the sum stays within
		// dm_maxsegsz and both lie in the same boundary window. A segment at 0x1000 of length
		// 0x1000 takes in another 0x1000 at 0x2000 if the limit is 0x2000, but not if it is
		// 0x1800.
		if (nseg > 0 && busaddr == lastend &&
		    map->dm_segs[nseg - 1].ds_len + sgsize <= map->dm_maxsegsz &&
		    (map->_dm_boundary == 0 ||
			(map->dm_segs[nseg - 1].ds_addr & ~bmask) == (busaddr & ~bmask))) {
			map->dm_segs[nseg - 1].ds_len += sgsize;
		} else {
			if (nseg >= map->_dm_segcnt)
				return EFBIG;
			map->dm_segs[nseg].ds_addr = busaddr;
			map->dm_segs[nseg].ds_len = sgsize;
			nseg++;
		}
		lastend = busaddr + sgsize;
		pa += sgsize;
		size -= sgsize;
	}
	// The count is stored once the whole range has found room; the early error returns leave the
	// old count in place.
	map->dm_nsegs = nseg;
	return 0;
}

int
_bus_dmamap_load(bus_dma_tag_t t, bus_dmamap_t map, void *buf, bus_size_t len, struct proc *p,
    int flags)
{
	KASSERT(map->dm_maxsegsz <= map->_dm_maxmaxsegsz);
	// Emptying the map first means that a load that fails leaves no segments or mapped size from
	// an earlier one.
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	if (len > map->_dm_size)
		return EINVAL;
	struct vmspace *vs = p != nullptr ? p->p_vmspace : nullptr;
	// The map starts out marked coherent, and load_buffer takes the mark away at the first page
	// that is cached or belongs to a user pmap.
	map->_dm_flags |= _BUS_DMAMAP_COHERENT;
	int error = load_buffer(t, map, buf, len, vs_pmap(vs));
	if (error) {
		map->dm_nsegs = 0;
		return error;
	}
	map->dm_mapsize = len;
	map->_dm_origbuf = buf;
	map->_dm_buftype = ARM32_BUFTYPE_LINEAR;
	map->_dm_vmspace = vs;
	return 0;
}

int
_bus_dmamap_load_mbuf(bus_dma_tag_t t, bus_dmamap_t map, struct mbuf *m0, int flags)
{
	KASSERT(map->dm_maxsegsz <= map->_dm_maxmaxsegsz);
	KASSERT((m0->m_flags & M_PKTHDR) != 0);
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	if ((bus_size_t)m0->m_pkthdr.len > map->_dm_size)
		return EINVAL;
	// Most mbuf storage is loaded by a recorded physical address, with no look at the page tables,
	// so its cache state is unknown here and the map is treated as cached.
	map->_dm_flags &= ~_BUS_DMAMAP_COHERENT;
	int error = 0;
	for (struct mbuf *m = m0; m != nullptr && error == 0; m = m->m_next) {
		if (m->m_len <= 0)
			continue;
		char *data = mtod(m, char *);
		if ((m->m_flags & (M_EXT | M_EXT_CLUSTER)) == (M_EXT | M_EXT_CLUSTER)) {
			char *buf = m->m_ext.ext_buf;
			KASSERT(m->m_ext.ext_paddr != 0);
			KASSERT(data >= buf && data + m->m_len <= buf + m->m_ext.ext_size);
			// A cluster is physically contiguous, so the data's offset in the buffer carries over:
			// data 0x40 bytes into a cluster at 0x80004000 loads from 0x80004040.
			error = _bus_dmamap_load_paddr(t, map,
			    (paddr_t)m->m_ext.ext_paddr + (paddr_t)(data - buf), (bus_size_t)m->m_len);
		} else if ((m->m_flags & (M_EXT | M_EXT_PAGES)) == (M_EXT | M_EXT_PAGES)) {
			vaddr_t va = (vaddr_t)data;
			// The page array is indexed from the page that holds ext_buf. With that page at
			// 0xC0001000, data at 0xC0002010 uses entry 1 at offset 0x10.
			vaddr_t base = (vaddr_t)(char *)m->m_ext.ext_buf & ~(vaddr_t)PAGE_MASK;
			bus_size_t left = (bus_size_t)m->m_len;
			while (left > 0 && error == 0) {
				struct vm_page *pg = m->m_ext.ext_pgs[(va - base) >> PAGE_SHIFT];
				bus_size_t chunk = PAGE_SIZE - (va & PAGE_MASK);
				if (chunk > left)
					chunk = left;
				error = _bus_dmamap_load_paddr(t, map,
				    VM_PAGE_TO_PHYS(pg) + (va & PAGE_MASK), chunk);
				va += chunk;
				left -= chunk;
			}
		} else if (m->m_flags & M_EXT) {
			error = load_buffer(t, map, data, (bus_size_t)m->m_len, pmap_kernel());
		} else {
			// Data inside the mbuf itself is found from the mbuf's own physical address plus the
			// data's distance from the start of the structure.
			KASSERT(m->m_paddr != 0);
			error = _bus_dmamap_load_paddr(t, map,
			    (paddr_t)m->m_paddr + (paddr_t)(data - (char *)m), (bus_size_t)m->m_len);
		}
	}
	if (error) {
		map->dm_nsegs = 0;
		return error;
	}
	map->dm_mapsize = (bus_size_t)m0->m_pkthdr.len;
	map->_dm_origbuf = m0;
	map->_dm_buftype = ARM32_BUFTYPE_MBUF;
	map->_dm_vmspace = nullptr;
	return 0;
}

int
_bus_dmamap_load_uio(bus_dma_tag_t t, bus_dmamap_t map, struct uio *uio, int flags)
{
	KASSERT(map->dm_maxsegsz <= map->_dm_maxmaxsegsz);
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	bus_size_t resid = (bus_size_t)uio->uio_resid;
	if (resid > map->_dm_size)
		return EINVAL;
	map->_dm_flags |= _BUS_DMAMAP_COHERENT;
	struct pmap *pm = vs_pmap(uio->uio_vmspace);
	for (int i = 0; i < uio->uio_iovcnt && resid > 0; i++) {
		// The last iovec is cut to what uio_resid still allows, so the segments cover no more than
		// the mapped size recorded below.
		bus_size_t n = uio->uio_iov[i].iov_len < resid ? uio->uio_iov[i].iov_len : resid;
		int error = load_buffer(t, map, uio->uio_iov[i].iov_base, n, pm);
		if (error) {
			map->dm_nsegs = 0;
			return error;
		}
		resid -= n;
	}
	map->dm_mapsize = (bus_size_t)uio->uio_resid;
	map->_dm_origbuf = uio;
	map->_dm_buftype = ARM32_BUFTYPE_UIO;
	map->_dm_vmspace = uio->uio_vmspace;
	return 0;
}

int
_bus_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int, bus_size_t, int)
{
	panic("_bus_dmamap_load_raw: not implemented");
}

// Forgets the buffer but keeps the segment count and limits, so the map can be loaded again. No
// cache work is done here.
void
_bus_dmamap_unload(bus_dma_tag_t t, bus_dmamap_t map)
{
	map->dm_mapsize = 0;
	map->dm_nsegs = 0;
	map->_dm_origbuf = nullptr;
	map->_dm_buftype = ARM32_BUFTYPE_INVALID;
	map->_dm_vmspace = nullptr;
}

void
_bus_dmamap_sync(bus_dma_tag_t t, bus_dmamap_t map, bus_addr_t off, bus_size_t len, int ops)
{
	KASSERT(off < map->dm_mapsize && len != 0 && off + len <= map->dm_mapsize);
	const int pre = ops & (BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	// Cache work happens before the transfer, so a call with POST operations alone has nothing to
	// do.
	if (pre == 0)
		return;
	if (ops & (BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE))
		panic("_bus_dmamap_sync: mix PRE and POST");
	// With uncached memory there are no lines to maintain, but stores may still wait in the write
	// buffer and must reach memory before the device looks.
	if (map->_dm_flags & _BUS_DMAMAP_COHERENT) {
		cpu_drain_writebuf();
		return;
	}
	struct pmap *pm = vs_pmap(map->_dm_vmspace);
	// A user pmap whose data-cache state is clear has no lines in the cache, so walking its
	// addresses would gain nothing.
	if (!pmap_is_kernel(pm) && pm->pm_cstate.cs_cache_d == 0)
		return;
	switch (map->_dm_buftype) {
	case ARM32_BUFTYPE_LINEAR:
		sync_range((vaddr_t)map->_dm_origbuf + off, len, ops);
		break;
	case ARM32_BUFTYPE_UIO:
		sync_uio(map, off, len, ops);
		break;
	case ARM32_BUFTYPE_MBUF:
		sync_mbuf(map, off, len, ops);
		break;
	case ARM32_BUFTYPE_INVALID:
		panic("_bus_dmamap_sync: ARM32_BUFTYPE_INVALID");
	case ARM32_BUFTYPE_RAW:
		panic("_bus_dmamap_sync: ARM32_BUFTYPE_RAW");
	default:
		printf("unknown buffer type %d\n", map->_dm_buftype);
		panic("_bus_dmamap_sync");
	}
	// Lines written back above may still sit in the write buffer; draining it lets the caller
	// start the device afterwards.
	cpu_drain_writebuf();
}

// Reports the first overlap in table order, widened to whole pages. For pa 0x80000800, size 0x1000
// and a range starting at 0x80001000, the overlap ends at 0x80001800 and the result is 0x80001000
// with size 0x1000.
int
arm32_dma_range_intersect(struct arm32_dma_range *ranges, int n, paddr_t pa, psize_t size,
    paddr_t *pap, psize_t *sizep)
{
	for (int i = 0; i < n; i++) {
		struct arm32_dma_range *dr = &ranges[i];
		paddr_t s = pa > dr->dr_sysbase ? pa : dr->dr_sysbase;
		paddr_t e = pa + size < dr->dr_sysbase + dr->dr_len ? pa + size
								    : dr->dr_sysbase + dr->dr_len;
		if (s >= e)
			continue;
		*pap = trunc_page(s);
		*sizep = round_page(e) - *pap;
		return 1;
	}
	return 0;
}

int
_bus_dmamem_alloc_range(bus_dma_tag_t t, bus_size_t size, bus_size_t alignment,
    bus_size_t boundary, bus_dma_segment_t *segs, int nsegs, int *rsegs, int flags,
    paddr_t low, paddr_t high)
{
	size = round_page(size);
	struct pglist mlist;
	TAILQ_INIT(&mlist);
	int error = uvm_pglistalloc(size, low, high, alignment, boundary, &mlist, nsegs,
	    (flags & BUS_DMA_NOWAIT) == 0);
	if (error)
		return error;
	int curseg = -1;
	paddr_t lastaddr = 0;
	struct vm_page *pg;
	TAILQ_FOREACH(pg, &mlist, pageq) {
		paddr_t pa = VM_PAGE_TO_PHYS(pg);
		// Pages join a segment when they follow each other in list order: 0x1000, 0x2000 and
		// 0x5000 give two segments, of 0x2000 and 0x1000 bytes. The addresses stored are physical,
		// as _bus_dmamem_free and _bus_dmamem_map expect.
		if (curseg >= 0 && pa == lastaddr + PAGE_SIZE) {
			segs[curseg].ds_len += PAGE_SIZE;
		} else {
			curseg++;
			KASSERT(curseg < nsegs);
			segs[curseg].ds_addr = pa;
			segs[curseg].ds_len = PAGE_SIZE;
		}
		lastaddr = pa;
	}
	*rsegs = curseg + 1;
	return 0;
}

int
_bus_dmamem_alloc(bus_dma_tag_t t, bus_size_t size, bus_size_t alignment, bus_size_t boundary,
    bus_dma_segment_t *segs, int nsegs, int *rsegs, int flags)
{
	if (t->_ranges == nullptr)
		return _bus_dmamem_alloc_range(t, size, alignment, boundary, segs, nsegs, rsegs,
		    flags, trunc_page(avail_start), trunc_page(avail_end));
	// This value is returned if there is no range of nonzero length; otherwise the caller sees the
	// error of the last range tried.
	int error = ENOMEM;
	for (int i = 0; i < t->_nranges; i++) {
		struct arm32_dma_range *dr = &t->_ranges[i];
		if (dr->dr_len == 0)
			continue;
		error = _bus_dmamem_alloc_range(t, size, alignment, boundary, segs, nsegs, rsegs,
		    flags, trunc_page(dr->dr_sysbase), trunc_page(dr->dr_sysbase + dr->dr_len));
		if (error == 0)
			break;
	}
	return error;
}

void
_bus_dmamem_free(bus_dma_tag_t t, bus_dma_segment_t *segs, int nsegs)
{
	struct pglist mlist;
	TAILQ_INIT(&mlist);
	for (int i = 0; i < nsegs; i++)
		for (paddr_t pa = segs[i].ds_addr; pa < segs[i].ds_addr + segs[i].ds_len;
		     pa += PAGE_SIZE) {
			struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
			KASSERT(pg != nullptr);
			TAILQ_INSERT_TAIL(&mlist, pg, pageq);
		}
	uvm_pglistfree(&mlist);
}

int
_bus_dmamem_map(bus_dma_tag_t t, bus_dma_segment_t *segs, int nsegs, size_t size, void **kvap,
    int flags)
{
	size = round_page(size);
	// Reserves address space without memory behind it, since the pages come from the segments. The
	// start goes to the caller before va is advanced through the pages.
	vaddr_t va = uvm_km_alloc(kernel_map, size, 0,
	    UVM_KMF_VAONLY | ((flags & BUS_DMA_NOWAIT) ? (uvm_flag_t)UVM_KMF_NOWAIT : 0u));
	if (va == 0)
		return ENOMEM;
	*kvap = (void *)va;
	for (int i = 0; i < nsegs; i++) {
		for (paddr_t pa = segs[i].ds_addr; pa < segs[i].ds_addr + segs[i].ds_len;
		     pa += PAGE_SIZE, va += PAGE_SIZE, size -= PAGE_SIZE) {
			// size counts down the reserved space, so segments that hold more pages than were
			// reserved stop here before a page is entered beyond the reservation.
			if (size == 0)
				panic("_bus_dmamem_map: size botch");
			pmap_enter(pmap_kernel(), va, pa, VM_PROT_READ | VM_PROT_WRITE,
			    VM_PROT_READ | VM_PROT_WRITE | PMAP_WIRED);
			if (flags & BUS_DMA_COHERENT) {
				// The order matters: dirty lines must leave the cache while the page is still
				// cached, or they could be written over newer data later. The TLB flush then drops
				// the translation that still carries the old cache bits.
				cpu_dcache_wbinv_range(va, PAGE_SIZE);
				cpu_drain_writebuf();
				pt_entry_t *ptep = pmap_kernel_pte(va);
				*ptep &= ~(pt_entry_t)(L2_C | L2_B);
				cpu_tlb_flushD();
			}
		}
	}
	pmap_update(pmap_kernel());
	return 0;
}

void
_bus_dmamem_unmap(bus_dma_tag_t t, void *kva, size_t size)
{
	size = round_page(size);
	// The mappings go before the address range is released, so the range cannot be handed out
	// again while old entries remain. The pages themselves are left for _bus_dmamem_free.
	pmap_remove(pmap_kernel(), (vaddr_t)kva, (vaddr_t)kva + size);
	pmap_update(pmap_kernel());
	uvm_km_free(kernel_map, (vaddr_t)kva, size, UVM_KMF_VAONLY);
}

// Treats the segments as one continuous object and returns a page frame number, not an address.
// With two segments of 0x2000 bytes and off 0x3000, the page is 0x1000 into the second; if that
// starts at 0x80010000 the result is 0x80011. An offset past the end gives -1.
paddr_t
_bus_dmamem_mmap(bus_dma_tag_t t, bus_dma_segment_t *segs, int nsegs, off_t off, int prot,
    int flags)
{
	for (int i = 0; i < nsegs; i++) {
		KASSERT((off & PAGE_MASK) == 0);
		KASSERT(((segs[i].ds_addr | segs[i].ds_len) & PAGE_MASK) == 0);
		if (off >= (off_t)segs[i].ds_len) {
			off -= segs[i].ds_len;
			continue;
		}
		return (segs[i].ds_addr + (paddr_t)off) >> PAGE_SHIFT;
	}
	return (paddr_t)-1;
}
