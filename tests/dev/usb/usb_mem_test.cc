// DMA memory for host controllers: fragments of a shared block, whole
// blocks cached and reused, and the reserve's limits.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_mem.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "machine/cpu.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest_allocfail.h"

namespace {

struct usb_bus *
bus()
{
	static struct usb_bus b;
	// The unit's attachment boots the SoC and the kernel memory.
	static bool once;
	if (!once) {
		KT_EXPECT_EQ(usbenv_attach(), 0);
		once = true;
	}
	b.dma_tag = &tsup_dma_tag;
	return &b;
}

// The test tag, with what a reserve takes from it counted: what a failed
// set-up leaves out is what it leaked.
struct {
	int maps, loads, mems, mapped;
} taken;
struct arm32_bus_dma_tag counted_tag;

int
c_create(bus_dma_tag_t, bus_size_t size, int nsegs, bus_size_t maxsegsz, bus_size_t boundary,
    int flags, bus_dmamap_t *mapp)
{
	const int error = tsup_dma_tag._dmamap_create(&tsup_dma_tag, size, nsegs, maxsegsz,
	    boundary, flags, mapp);
	taken.maps += error == 0;
	return error;
}

void
c_destroy(bus_dma_tag_t, bus_dmamap_t map)
{
	taken.maps--;
	tsup_dma_tag._dmamap_destroy(&tsup_dma_tag, map);
}

int
c_load(bus_dma_tag_t, bus_dmamap_t map, void *buf, bus_size_t len, struct proc *p, int flags)
{
	const int error = tsup_dma_tag._dmamap_load(&tsup_dma_tag, map, buf, len, p, flags);
	taken.loads += error == 0;
	return error;
}

void
c_unload(bus_dma_tag_t, bus_dmamap_t map)
{
	taken.loads--;
	tsup_dma_tag._dmamap_unload(&tsup_dma_tag, map);
}

int
c_alloc(bus_dma_tag_t, bus_size_t size, bus_size_t align, bus_size_t boundary,
    bus_dma_segment_t *segs, int nsegs, int *rsegs, int flags)
{
	const int error = tsup_dma_tag._dmamem_alloc(&tsup_dma_tag, size, align, boundary, segs,
	    nsegs, rsegs, flags);
	taken.mems += error == 0;
	return error;
}

void
c_free(bus_dma_tag_t, bus_dma_segment_t *segs, int nsegs)
{
	taken.mems--;
	tsup_dma_tag._dmamem_free(&tsup_dma_tag, segs, nsegs);
}

int
c_map(bus_dma_tag_t, bus_dma_segment_t *segs, int nsegs, size_t size, void **kva, int flags)
{
	const int error = tsup_dma_tag._dmamem_map(&tsup_dma_tag, segs, nsegs, size, kva, flags);
	taken.mapped += error == 0;
	return error;
}

void
c_unmap(bus_dma_tag_t, void *kva, size_t size)
{
	taken.mapped--;
	tsup_dma_tag._dmamem_unmap(&tsup_dma_tag, kva, size);
}

} // namespace

// Each no-wait allocation the set-up makes fails in turn: every failure
// is reported, leaves no usable reserve and gives back all it took.
KTEST(usb_mem, a_reserve_whose_set_up_fails_gives_back_what_it_took)
{
	bus();
	counted_tag = tsup_dma_tag;
	counted_tag._dmamap_create = c_create;
	counted_tag._dmamap_destroy = c_destroy;
	counted_tag._dmamap_load = c_load;
	counted_tag._dmamap_unload = c_unload;
	counted_tag._dmamem_alloc = c_alloc;
	counted_tag._dmamem_free = c_free;
	counted_tag._dmamem_map = c_map;
	counted_tag._dmamem_unmap = c_unmap;
	device_t dv = usbenv_sc.sc.sc_device;
	u_int failures = 0;
	for (u_int nth = 1; nth < 20; nth++) {
		struct usb_dma_reserve rs;
		taken = {};
		ktest_allocfail_nth(nth);
		const int error = usb_setup_reserve(dv, &rs, &counted_tag, USB_MEM_RESERVE);
		if (ktest_allocfail_off() == 0) {
			// Nothing left to fail: the reserve is made, and keeps what it took.
			KT_EXPECT_EQ(error, 0);
			KT_EXPECT(rs.vaddr != nullptr);
			KT_EXPECT(taken.maps == 1 && taken.loads == 1 && taken.mems == 1 &&
			    taken.mapped == 1);
			break;
		}
		failures++;
		KT_EXPECT_EQ(error, ENOMEM);
		KT_EXPECT(rs.vaddr == nullptr);
		KT_EXPECT_EQ(taken.maps, 0);
		KT_EXPECT_EQ(taken.loads, 0);
		KT_EXPECT_EQ(taken.mems, 0);
		KT_EXPECT_EQ(taken.mapped, 0);
	}
	// The memory, the map and the extent's record each could fail.
	KT_EXPECT(failures >= 3);
}

KTEST(usb_mem, fragments_come_from_the_top_of_a_shared_block_last_in_first_out)
{
	// The controller's own fragments use the unit's bus; this bus's tag
	// is the same, so its first block is a fresh one only if none is free.
	struct usb_bus *b = bus();
	struct usb_dma d[64];
	// Take every fragment of blocks already cut, so the next comes fresh.
	int taken = 0;
	struct usb_dma first;
	KT_ASSERT_EQ(usb_allocmem(b, 64, 0, &first), NORMAL_COMPLETION);
	while (first.offset != 4032 && taken < 64) {
		d[taken++] = first;
		KT_ASSERT_EQ(usb_allocmem(b, 64, 0, &first), NORMAL_COMPLETION);
	}
	KT_ASSERT_EQ(first.offset, 4032u);
	struct usb_dma second;
	KT_ASSERT_EQ(usb_allocmem(b, 64, 0, &second), NORMAL_COMPLETION);
	KT_EXPECT(second.block == first.block);
	KT_EXPECT_EQ(second.offset, 3968u);
	KT_EXPECT_EQ(first.block->size, 4096u);
	KT_EXPECT_EQ(first.block->flags & BLOCK_WHOLE, 0);
	// A small request with a large alignment is a whole block.
	struct usb_dma aligned;
	KT_ASSERT_EQ(usb_allocmem(b, 8, 128, &aligned), NORMAL_COMPLETION);
	KT_EXPECT(aligned.block != first.block);
	KT_EXPECT_EQ(aligned.block->flags & BLOCK_WHOLE, BLOCK_WHOLE);

	usb_freemem(b, &first);
	usb_freemem(b, &second);
	struct usb_dma again;
	KT_ASSERT_EQ(usb_allocmem(b, 32, 0, &again), NORMAL_COMPLETION);
	KT_EXPECT(again.block == second.block);
	KT_EXPECT_EQ(again.offset, 3968u);
	KT_ASSERT_EQ(usb_allocmem(b, 64, 0, &again), NORMAL_COMPLETION);
	KT_EXPECT_EQ(again.offset, 4032u);
	for (int i = 0; i < taken; i++)
		usb_freemem(b, &d[i]);
}

KTEST(usb_mem, whole_blocks_are_cached_and_reused_first_fit)
{
	struct usb_bus *b = bus();
	struct usb_dma big;
	KT_ASSERT_EQ(usb_allocmem(b, 65, 0, &big), NORMAL_COMPLETION);
	KT_EXPECT_EQ(big.block->size, 4096u);
	KT_EXPECT_EQ(big.offset, 0u);
	KT_EXPECT_EQ(big.block->flags, BLOCK_WHOLE);
	struct usb_dma_block *blk = big.block;
	const int nfree = usb_blk_nfree;
	usb_freemem(b, &big);
	KT_EXPECT_EQ(usb_blk_nfree, nfree + 1);
	struct usb_dma again;
	KT_ASSERT_EQ(usb_allocmem(b, 100, 0, &again), NORMAL_COMPLETION);
	KT_EXPECT(again.block == blk);
	KT_EXPECT_EQ(usb_blk_nfree, nfree);
	// A larger request is not served by the smaller block.
	usb_freemem(b, &again);
	struct usb_dma larger;
	KT_ASSERT_EQ(usb_allocmem(b, 5000, 0, &larger), NORMAL_COMPLETION);
	KT_EXPECT(larger.block != blk);
	KT_EXPECT_EQ(larger.block->size, 8192u);
	// The buffer is the block's memory at the offset.
	KT_EXPECT(KERNADDR(&larger, 0) == larger.block->kaddr);
	KT_EXPECT_EQ(DMAADDR(&larger, 16), larger.block->map->dm_segs[0].ds_addr + 16);
}

KTEST(usb_mem, a_cached_block_serves_only_alignments_up_to_its_own)
{
	struct usb_bus *b = bus();
	struct usb_dma a;
	KT_ASSERT_EQ(usb_allocmem(b, 100, 256, &a), NORMAL_COMPLETION);
	struct usb_dma_block *blk = a.block;
	KT_EXPECT_EQ(blk->align, 256u);
	KT_EXPECT_EQ(DMAADDR(&a, 0) % 256, 0u);
	usb_freemem(b, &a);
	// One above the block's alignment takes another block; at it and
	// below, the cached one is handed out again.
	struct usb_dma above;
	KT_ASSERT_EQ(usb_allocmem(b, 100, 512, &above), NORMAL_COMPLETION);
	KT_EXPECT(above.block != blk);
	KT_EXPECT(above.block->align >= 512u);
	KT_EXPECT_EQ(DMAADDR(&above, 0) % 512, 0u);
	static const size_t fits[] = {256, 128};
	for (size_t al : fits) {
		struct usb_dma d;
		KT_ASSERT_EQ(usb_allocmem(b, 100, al, &d), NORMAL_COMPLETION);
		KT_EXPECT(d.block == blk);
		usb_freemem(b, &d);
	}
	usb_freemem(b, &above);
}

KTEST(usb_mem, a_freed_whole_block_is_told_of_above_debug_level_6)
{
	struct usb_bus *b = bus();
	static const struct {
		int debug;
		bool said;
	} cases[] = {{0, false}, {6, false}, {7, true}};
	for (const auto &c : cases) {
		struct usb_dma big;
		KT_ASSERT_EQ(usb_allocmem(b, 8192, 0, &big), NORMAL_COMPLETION);
		KT_ASSERT_EQ(big.block->flags, BLOCK_WHOLE);
		struct usb_dma_block *blk = big.block;
		const int nfree = usb_blk_nfree;
		usbenv_console();
		usbdebug = c.debug;
		usb_freemem(b, &big);
		usbdebug = 0;
		KT_EXPECT_EQ(usbenv_has_line(usbenv_console(), "usb_block_freemem: size=8192"), c.said);
		KT_EXPECT_EQ(usb_blk_nfree, nfree + 1);
		// At the head of the free list: the next block of its size.
		struct usb_dma again;
		KT_ASSERT_EQ(usb_allocmem(b, 8192, 0, &again), NORMAL_COMPLETION);
		KT_EXPECT(again.block == blk);
		usb_freemem(b, &again);
	}
}

KTEST(usb_mem, reserve_pieces_and_limits)
{
	bus();
	struct ehci_controller &e = usbenv_sc.sc;
	struct usb_dma_reserve *rs = &e.sc_reserve;
	KT_ASSERT(rs->vaddr != nullptr);
	usbenv_console();
	struct usb_dma d;
	KT_EXPECT_EQ(usb_reserve_allocm(rs, &d, 300000), NOMEM);
	KT_EXPECT_STREQ(usbenv_console(), "");

	struct usb_dma p1, p2;
	KT_ASSERT_EQ(usb_reserve_allocm(rs, &p1, 100), NORMAL_COMPLETION);
	KT_ASSERT_EQ(usb_reserve_allocm(rs, &p2, 5000), NORMAL_COMPLETION);
	KT_EXPECT_EQ(p1.offset, 0u);
	KT_EXPECT_EQ(p2.offset, 4096u);
	KT_EXPECT_EQ(p1.block->flags, BLOCK_RESERVE);
	KT_EXPECT_EQ(DMAADDR(&p2, 0), rs->paddr + 4096);
	// The whole reserve cannot be had twice.
	struct usb_dma all;
	KT_EXPECT_EQ(usb_reserve_allocm(rs, &all, 262144), NOMEM);
	KT_EXPECT(strstr(usbenv_console(), "usb_reserve_allocm of size 262144 failed") !=
	    nullptr);
	usb_reserve_freem(rs, &p1);
	usb_reserve_freem(rs, &p2);
	KT_ASSERT_EQ(usb_reserve_allocm(rs, &all, 262144), NORMAL_COMPLETION);
	KT_EXPECT_EQ(all.offset, 0u);
	usb_reserve_freem(rs, &all);
}

KTEST(usb_mem, in_interrupt_context_only_cached_blocks_are_handed_out)
{
	struct usb_bus *b = bus();
	struct usb_dma big;
	KT_ASSERT_EQ(usb_allocmem(b, 3000, 0, &big), NORMAL_COMPLETION);
	usb_freemem(b, &big);
	usbenv_console();
	curcpu()->ci_intr_depth++;
	// A cached block fits: said, and handed out.
	struct usb_dma again, none;
	const usb_status cached = usb_allocmem(b, 2000, 0, &again);
	static char o[512];
	strlcpy(o, usbenv_console(), sizeof(o));
	// None fits: said, and no memory without asking the bus-DMA layer.
	const usb_status fresh = usb_allocmem(b, 40000, 0, &none);
	const char *o2 = usbenv_console();
	curcpu()->ci_intr_depth--;
	KT_EXPECT_EQ(cached, NORMAL_COMPLETION);
	KT_EXPECT(again.block == big.block);
	KT_EXPECT(usbenv_has_line(o, "usb_block_allocmem: in interrupt context, size=4096"));
	KT_EXPECT(strstr(o, "failed") == nullptr);
	KT_EXPECT_EQ(fresh, NOMEM);
	KT_EXPECT(usbenv_has_line(o2, "usb_block_allocmem: in interrupt context, size=40960"));
	KT_EXPECT(usbenv_has_line(o2, "usb_block_allocmem: in interrupt context, failed"));
	usb_freemem(b, &again);
}

// Memory this allocator never handed out stops the system when freed.
KTEST(usb_mem, DISABLED_freeing_a_foreign_block_panics)
{
	struct usb_bus *b = bus();
	ktest_console_to_host();
	static struct usb_dma_block foreign;
	struct usb_dma d = {&foreign, 0};
	foreign.flags = BLOCK_WHOLE;
	usb_freemem(b, &d);
}
