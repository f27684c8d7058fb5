// Bus DMA over the kernel pmap: segments split at boundaries and merged
// when contiguous, the cache operations of a synchronisation.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/bus_dma.h"
#include "sys/uio.h"
#include "sys/mbuf.h"
#include "uvm/uvm_map.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "tests/arch/arm/pmap_env.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/runner/ktest.h"

extern struct arm32_bus_dma_tag mvsoc_bus_dma_tag;

// Section-mapped RAM: contiguous kernel addresses are contiguous memory.
static void *
ram(paddr_t pa)
{
	return (void *)(0xC0000000UL + pa);
}

KTEST(bus_dma, segments_split_at_boundaries_and_merge)
{
	pmap_env_boot();
	bus_dma_tag_t t = &mvsoc_bus_dma_tag;
	struct {
		bus_size_t boundary, maxsegsz;
		paddr_t pa;
		bus_size_t len;
		int nsegs;
		bus_size_t first_len;
	} cases[] = {
		{0, 0x10000, 0x07300000, 0x3000, 1, 0x3000},		// merged
		{0x2000, 0x10000, 0x07301000, 0x3000, 2, 0x1000},	// cut at 0x07302000
		{0, 0x1000, 0x07300000, 0x3000, 3, 0x1000},		// maxsegsz
		{0, 0x10000, 0x07300800, 0x1000, 1, 0x1000},		// across a page
	};
	for (auto &c : cases) {
		bus_dmamap_t map;
		KT_ASSERT(bus_dmamap_create(t, 0x10000, 4, c.maxsegsz, c.boundary, 0, &map) == 0);
		KT_EXPECT_EQ(bus_dmamap_load(t, map, ram(c.pa), c.len, nullptr, 0), 0);
		KT_EXPECT_EQ(map->dm_nsegs, c.nsegs);
		KT_EXPECT_EQ(map->dm_segs[0].ds_addr, (bus_addr_t)c.pa);
		KT_EXPECT_EQ(map->dm_segs[0].ds_len, c.first_len);
		bus_size_t total = 0;
		for (int i = 0; i < map->dm_nsegs; i++)
			total += map->dm_segs[i].ds_len;
		KT_EXPECT_EQ(total, c.len);
		bus_dmamap_unload(t, map);
		bus_dmamap_destroy(t, map);
	}
	// Too few segments, too long a buffer.
	bus_dmamap_t map;
	KT_ASSERT(bus_dmamap_create(t, 0x2000, 1, 0x1000, 0, 0, &map) == 0);
	KT_EXPECT_EQ(bus_dmamap_load(t, map, ram(0x07300000), 0x2000, nullptr, 0), EFBIG);
	KT_EXPECT_EQ(bus_dmamap_load(t, map, ram(0x07300000), 0x3000, nullptr, 0), EINVAL);
	bus_dmamap_destroy(t, map);
}

KTEST(bus_dma, preread_of_a_partial_line_writes_back)
{
	pmap_env_boot();
	bus_dma_tag_t t = &mvsoc_bus_dma_tag;
	bus_dmamap_t map;
	KT_ASSERT(bus_dmamap_create(t, 0x1000, 1, 0x1000, 0, 0, &map) == 0);
	KT_ASSERT(arm_dcache_align_mask == 31);
	// This CPU's table writes back on invalidate too; a table with the bare
	// invalidate tells the two choices apart.
	cpufuncs.cf_dcache_inv_range = armv5_ec_dcache_inv_range;

	// Aligned start and length: the lines are only invalidated.
	KT_ASSERT(bus_dmamap_load(t, map, ram(0x07300000), 64, nullptr, 0) == 0);
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0, 64, BUS_DMASYNC_PREREAD);
	KT_EXPECT_EQ(cp15_ops(CP_DC_INV_LINE), 2);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_LINE), 0);
	bus_dmamap_unload(t, map);

	// A misaligned start: written back and invalidated, neighbours kept.
	KT_ASSERT(bus_dmamap_load(t, map, ram(0x07300010), 64, nullptr, 0) == 0);
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0, 64, BUS_DMASYNC_PREREAD);
	KT_EXPECT_EQ(cp15_ops(CP_DC_INV_LINE), 0);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_LINE), 3);

	// POST alone does nothing at all.
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0, 64, BUS_DMASYNC_POSTREAD);
	for (int op = 0; op <= CP_DACR; op++)
		KT_EXPECT_EQ(cp15_ops((cp15_op)op), 0);
	bus_dmamap_unload(t, map);
	bus_dmamap_destroy(t, map);
}

KTEST(bus_dma, coherent_memory_loads_coherent_and_syncs_by_draining)
{
	pmap_env_boot();
	bus_dma_tag_t t = &mvsoc_bus_dma_tag;
	bus_dma_segment_t segs[2];
	int nsegs = 0;
	KT_ASSERT(bus_dmamem_alloc(t, 3 * PAGE_SIZE, 4 * PAGE_SIZE, 0, segs, 2, &nsegs,
	    BUS_DMA_NOWAIT) == 0);
	// Contiguous pages make one segment, on the alignment asked for.
	KT_EXPECT_EQ(nsegs, 1);
	KT_EXPECT_EQ(segs[0].ds_len, (bus_size_t)(3 * PAGE_SIZE));
	KT_EXPECT_EQ(segs[0].ds_addr & (4 * PAGE_SIZE - 1), 0u);

	void *kva = nullptr;
	KT_ASSERT(bus_dmamem_map(t, segs, nsegs, 3 * PAGE_SIZE, &kva, BUS_DMA_COHERENT) == 0);
	pd_entry_t *pde;
	pt_entry_t *pte;
	KT_ASSERT(pmap_get_pde_pte(pmap_kernel(), (vaddr_t)kva + PAGE_SIZE, &pde, &pte));
	KT_EXPECT_EQ(*pte & (L2_C | L2_B), 0u);
	// The memory is the segment's: a store through the mapping is in RAM.
	((volatile uint32_t *)kva)[PAGE_SIZE / 4] = 0x600dcafe;
	uint32_t w = 0;
	hw_phys_read((uint32_t)segs[0].ds_addr + PAGE_SIZE, &w, 4);
	KT_EXPECT_EQ(w, 0x600dcafeu);

	bus_dmamap_t map;
	KT_ASSERT(bus_dmamap_create(t, 3 * PAGE_SIZE, 1, 3 * PAGE_SIZE, 0, 0, &map) == 0);
	KT_ASSERT(bus_dmamap_load(t, map, kva, 3 * PAGE_SIZE, nullptr, 0) == 0);
	KT_EXPECT(map->_dm_flags & _BUS_DMAMAP_COHERENT);
	KT_EXPECT_EQ(map->dm_nsegs, 1);
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0, 100, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	KT_EXPECT_EQ(cp15_ops(CP_DRAIN_WB), 1);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_LINE) + cp15_ops(CP_DC_INV_LINE), 0);

	// User mappings of the memory: page numbers, -1 past the end.
	KT_EXPECT_EQ(bus_dmamem_mmap(t, segs, nsegs, PAGE_SIZE, VM_PROT_READ, 0),
	    (paddr_t)(segs[0].ds_addr >> PAGE_SHIFT) + 1);
	KT_EXPECT_EQ(bus_dmamem_mmap(t, segs, nsegs, 3 * PAGE_SIZE, VM_PROT_READ, 0), (paddr_t)-1);

	bus_dmamap_unload(t, map);
	bus_dmamap_destroy(t, map);
	bus_dmamem_unmap(t, kva, 3 * PAGE_SIZE);
	KT_EXPECT(!pmap_extract(pmap_kernel(), (vaddr_t)kva, nullptr));
	bus_dmamem_free(t, segs, nsegs);
}

static void
load_host_static(void *)
{
	static uint8_t host_static[64];
	bus_dmamap_t map;
	if (bus_dmamap_create(&mvsoc_bus_dma_tag, 64, 1, 64, 0, 0, &map) == 0)
		(void)bus_dmamap_load(&mvsoc_bus_dma_tag, map, host_static, 64, nullptr, 0);
}

KTEST(bus_dma, host_memory_cannot_be_loaded)
{
	pmap_env_boot();
	const char *msg = panic_catch(load_host_static, nullptr);
	KT_ASSERT(msg != nullptr);
	KT_EXPECT(strstr(msg, "is not kernel memory") != nullptr);
}

KTEST(bus_dma, uio_loads_and_syncs_each_piece)
{
	pmap_env_boot();
	bus_dma_tag_t t = &mvsoc_bus_dma_tag;
	struct iovec iov[2] = {{ram(0x07300000), 0x800}, {ram(0x07302000), 0x800}};
	struct uio uio = {iov, 2, 0, 0x1000, UIO_WRITE, nullptr};
	bus_dmamap_t map;
	KT_ASSERT(bus_dmamap_create(t, 0x1000, 4, 0x1000, 0, 0, &map) == 0);
	KT_ASSERT(t->_dmamap_load_uio(t, map, &uio, 0) == 0);
	KT_EXPECT_EQ(map->dm_nsegs, 2);
	KT_EXPECT_EQ(map->dm_mapsize, (bus_size_t)0x1000);
	KT_EXPECT_EQ(map->dm_segs[1].ds_addr, (bus_addr_t)0x07302000);
	// 0x100 bytes at the end of the first piece, 0x100 at the start of the
	// second: eight lines each.
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0x700, 0x200, BUS_DMASYNC_PREWRITE);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WB_LINE), 16);
	bus_dmamap_unload(t, map);

	// A user address space whose lines cannot be in the cache: nothing.
	struct pmap *pm = pmap_create();
	struct vmspace vs;
	vs.vm_map.pmap = pm;
	KT_ASSERT(pmap_enter(pm, 0x10000, pmap_env_pa(90), VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_READ) == 0);
	struct iovec uiov = {(void *)0x10100, 0x100};
	struct uio uuio = {&uiov, 1, 0, 0x100, UIO_READ, &vs};
	KT_ASSERT(t->_dmamap_load_uio(t, map, &uuio, 0) == 0);
	KT_EXPECT_EQ(map->dm_segs[0].ds_addr, (bus_addr_t)pmap_env_pa(90) + 0x100);
	KT_EXPECT(!(map->_dm_flags & _BUS_DMAMAP_COHERENT));
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0, 0x100, BUS_DMASYNC_PREREAD);
	for (int op = 0; op <= CP_DACR; op++)
		KT_EXPECT_EQ(cp15_ops((cp15_op)op), 0);
	bus_dmamap_destroy(t, map);
}

KTEST(bus_dma, mbuf_chains_load_each_kind_of_storage)
{
	pmap_env_boot();
	bus_dma_tag_t t = &mvsoc_bus_dma_tag;
	// Records in section-mapped RAM, as the pools would place them.
	struct mbuf *m0 = (struct mbuf *)ram(0x07400000), *m1 = (struct mbuf *)ram(0x07400100),
	            *m2 = (struct mbuf *)ram(0x07400200);
	memset(m0, 0, 3 * MSIZE);
	m0->m_flags = M_PKTHDR;
	m0->m_paddr = 0x07400000;
	m0->m_data = m0->m_pktdat + 8;	// 64 bytes into the mbuf
	m0->m_len = 0x40;
	m0->m_next = m1;
	m1->m_flags = M_EXT | M_EXT_CLUSTER | M_EXT_RW;
	m1->m_ext_ref = m1;
	m1->m_ext_storage.ext_buf = (char *)ram(0x07401000);
	m1->m_ext_storage.ext_size = MCLBYTES;
	m1->m_ext_storage.ext_paddr = 0x07401000;
	m1->m_data = (char *)ram(0x07401020);
	m1->m_len = 0x80;
	m1->m_next = m2;
	// Storage of its own, mapped read-only: never written back.
	m2->m_flags = M_EXT | M_EXT_ROMAP;
	m2->m_ext_ref = m2;
	m2->m_ext_storage.ext_buf = (char *)ram(0x07403000);
	m2->m_ext_storage.ext_size = 0x1000;
	m2->m_data = (char *)ram(0x07403000);
	m2->m_len = 0x40;
	m0->m_pkthdr.len = 0x100;

	bus_dmamap_t map;
	KT_ASSERT(bus_dmamap_create(t, 0x1000, 4, 0x1000, 0, 0, &map) == 0);
	KT_ASSERT(t->_dmamap_load_mbuf(t, map, m0, 0) == 0);
	KT_EXPECT_EQ(map->dm_nsegs, 3);
	KT_EXPECT_EQ(map->dm_mapsize, (bus_size_t)0x100);
	KT_EXPECT_EQ(map->dm_segs[0].ds_addr, (bus_addr_t)0x07400040);
	KT_EXPECT_EQ(map->dm_segs[0].ds_len, (bus_size_t)0x40);
	KT_EXPECT_EQ(map->dm_segs[1].ds_addr, (bus_addr_t)0x07401020);
	KT_EXPECT_EQ(map->dm_segs[1].ds_len, (bus_size_t)0x80);
	KT_EXPECT_EQ(map->dm_segs[2].ds_addr, (bus_addr_t)0x07403000);
	KT_EXPECT(!(map->_dm_flags & _BUS_DMAMAP_COHERENT));
	// Two lines of the inline data, four of the cluster, none read-only.
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0, 0x100, BUS_DMASYNC_PREWRITE);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WB_LINE), 6);
	bus_dmamap_unload(t, map);

	m0->m_pkthdr.len = 0x2000;
	KT_EXPECT_EQ(t->_dmamap_load_mbuf(t, map, m0, 0), EINVAL);
	bus_dmamap_destroy(t, map);
}
