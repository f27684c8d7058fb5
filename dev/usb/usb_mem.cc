// DMA memory for host controllers. Blocks are cached forever: freed blocks
// and fragments go onto global free lists, never back to the system, so
// small allocations in the soft interrupt need no bus-DMA call.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/extent.h"
#include "sys/errno.h"
#include "sys/bus_dma.h"
#include "machine/intr.h"
#include "machine/cpu.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_mem.h"

namespace {

// A free fragment's list record, written into the fragment itself.
struct usb_frag_dma {
	// Block and offset of this same fragment. Once the fragment is handed out its user overwrites
	// the record, so it is valid only while the fragment is on the free list.
	struct usb_dma dma;
	LIST_ENTRY(usb_frag_dma) next;
};
static_assert(sizeof(struct usb_frag_dma) <= USB_MEM_SMALL);

// Both free lists are shared by all buses, so every search compares the DMA tag. They are changed
// at splsoftnet.
LIST_HEAD(, usb_dma_block) usb_blk_freelist = LIST_HEAD_INITIALIZER(usb_blk_freelist);
LIST_HEAD(, usb_frag_dma) usb_frag_freelist = LIST_HEAD_INITIALIZER(usb_frag_freelist);

#ifdef DIAGNOSTIC
// Every block handed out, whole or cut into fragments, so a reference to
// memory this allocator never gave is caught.
LIST_HEAD(usb_blk_list, usb_dma_block);
struct usb_blk_list usb_blk_fulllist = LIST_HEAD_INITIALIZER(usb_blk_fulllist);
struct usb_blk_list usb_blk_fraglist = LIST_HEAD_INITIALIZER(usb_blk_fraglist);

// Puts the block on the list of its use (a cached whole block may come
// back cut into fragments).
void
usb_blk_track(struct usb_dma_block *b, int listed)
{
	// listed is 0 for a fresh, zeroed block, which is on neither list; unlinking it then would
	// follow null links.
	if (b->listed == listed)
		return;
	if (b->listed != 0)
		LIST_REMOVE(b, all);
	LIST_INSERT_HEAD(listed == 1 ? &usb_blk_fulllist : &usb_blk_fraglist, b, all);
	b->listed = listed;
}

bool
usb_blk_known(const struct usb_blk_list *l, const struct usb_dma_block *b)
{
	const struct usb_dma_block *x;
	// Compares pointers without following the one under test, so a bad pointer is detected and not
	// dereferenced.
	LIST_FOREACH(x, l, all)
		if (x == b)
			return true;
	return false;
}
#endif

usb_status
usb_block_allocmem(bus_dma_tag_t tag, size_t size, size_t align, struct usb_dma_block **dmap)
{
#ifdef DIAGNOSTIC
	if (cpu_intr_p())
		printf("usb_block_allocmem: in interrupt context, size=%lu\n", (unsigned long)size);
#endif
	int s = splsoftnet();
	struct usb_dma_block *b;
	LIST_FOREACH(b, &usb_blk_freelist, next) {
		// First fit, not best fit: a 4096-byte request may take an 8192-byte block, which keeps
		// its real size. The tag must match because the block's map was created with it.
		if (b->tag == tag && b->size >= size && b->align >= align) {
			LIST_REMOVE(b, next);
			usb_blk_nfree--;
			splx(s);
			*dmap = b;
			return NORMAL_COMPLETION;
		}
	}
	splx(s);

	// In a hard interrupt the free list is the sole source; the allocations below are not made
	// there.
	if (cpu_intr_p()) {
#ifndef DIAGNOSTIC
		printf("usb_block_allocmem: in interrupt context, size=%lu\n", (unsigned long)size);
#endif
		printf("usb_block_allocmem: in interrupt context, failed\n");
		return NOMEM;
	}
	// Without a DMA tag the bus has no DMA memory at all.
	if (tag == nullptr)
		return NOMEM;

	b = (struct usb_dma_block *)kmem_zalloc(sizeof(*b), KM_NOSLEEP);
	if (b == nullptr)
		return NOMEM;
	b->tag = tag;
	b->size = size;
	b->align = align;
	// One segment at most, so the block is contiguous on the bus. DMAADDR depends on this, as it
	// adds offsets to the first segment's address.
	if (bus_dmamem_alloc(tag, size, align, 0, &b->seg, 1, &b->nsegs, BUS_DMA_NOWAIT) != 0)
		goto free_rec;
	if (bus_dmamem_map(tag, &b->seg, b->nsegs, size, &b->kaddr,
	    BUS_DMA_NOWAIT | BUS_DMA_COHERENT) != 0)
		goto free_mem;
	if (bus_dmamap_create(tag, size, 1, size, 0, BUS_DMA_NOWAIT, &b->map) != 0)
		goto unmap;
	// The map stays loaded while the block is cached, so a block taken from the free list is
	// usable at once.
	if (bus_dmamap_load(tag, b->map, b->kaddr, size, nullptr, BUS_DMA_NOWAIT) != 0)
		goto destroy;
	*dmap = b;
	return NORMAL_COMPLETION;

// The labels undo the steps in reverse order, each falling through to the ones before it.
destroy:
	bus_dmamap_destroy(tag, b->map);
unmap:
	bus_dmamem_unmap(tag, b->kaddr, size);
free_mem:
	bus_dmamem_free(tag, &b->seg, b->nsegs);
free_rec:
	kmem_free(b, sizeof(*b));
	return NOMEM;
}

} // namespace

// Counts whole cached blocks and not free fragments; change it together with usb_blk_freelist, at
// splsoftnet.
int usb_blk_nfree;

// A block handed out whole is on no list; it goes to the head of the free
// list, where the next allocation of its size looks first.
void
usb_block_freemem(struct usb_dma_block *b)
{
	if (usbdebug > 6)
		printf("usb_block_freemem: size=%zu\n", b->size);
	int s = splsoftnet();
	LIST_INSERT_HEAD(&usb_blk_freelist, b, next);
	usb_blk_nfree++;
	splx(s);
}

usb_status
usb_allocmem(struct usb_bus *bus, size_t size, size_t align, struct usb_dma *p)
{
	bus_dma_tag_t tag = bus->dma_tag;
	// Fragments are aligned to 64 bytes and no better, so a 32-byte request with 4096 alignment
	// also needs a block of its own.
	if (size > USB_MEM_SMALL || align > USB_MEM_SMALL) {
		struct usb_dma_block *b;
		// Rounds up to full blocks: 100 becomes 4096 and 5000 becomes 8192. The mask needs
		// USB_MEM_BLOCK to be a power of two.
		const size_t sz = (size + USB_MEM_BLOCK - 1) & ~(USB_MEM_BLOCK - 1);
		usb_status err = usb_block_allocmem(tag, sz, align, &b);
		if (err != NORMAL_COMPLETION)
			return err;
		// Assigned, not or-ed, since a recycled block may carry other flags. usb_freemem reads
		// this bit to choose the way back.
		b->flags = BLOCK_WHOLE;
#ifdef DIAGNOSTIC
		int s = splsoftnet();
		usb_blk_track(b, 1);
		splx(s);
#endif
		p->block = b;
		p->offset = 0;
		return NORMAL_COMPLETION;
	}

	int s = splsoftnet();
	struct usb_frag_dma *f;
	// Any fragment of the right tag will do, since all have the same size and alignment.
	LIST_FOREACH(f, &usb_frag_freelist, next)
		if (f->dma.block->tag == tag)
			break;
	if (f == nullptr) {
		struct usb_dma_block *b;
		usb_status err = usb_block_allocmem(tag, USB_MEM_BLOCK, USB_MEM_SMALL, &b);
		if (err != NORMAL_COMPLETION) {
			splx(s);
			return err;
		}
		b->flags = 0;
#ifdef DIAGNOSTIC
		usb_blk_track(b, 2);
#endif
		// Cuts 4096 bytes into 64 fragments. Each goes to the head of the list, so the last one,
		// at offset 4032, is handed out first, and LIST_FIRST is sure to have the right tag.
		for (uint32_t i = 0; i < USB_MEM_BLOCK; i += USB_MEM_SMALL) {
			struct usb_frag_dma *nf = (struct usb_frag_dma *)((char *)b->kaddr + i);
			nf->dma.block = b;
			nf->dma.offset = i;
			LIST_INSERT_HEAD(&usb_frag_freelist, nf, next);
		}
		f = LIST_FIRST(&usb_frag_freelist);
	}
#ifdef DIAGNOSTIC
	if (!usb_blk_known(&usb_blk_fraglist, f->dma.block))
		panic("%s: usb frag %p: unknown block pointer %p", __func__, f, f->dma.block);
#endif
	// The record lies in the memory being given away, so it is copied out and unlinked before the
	// caller can write there.
	p->block = f->dma.block;
	p->offset = f->dma.offset;
	// usb_freem_reserved tests this bit, which must be clear for ordinary memory.
	p->block->flags &= ~BLOCK_RESERVE;
	LIST_REMOVE(f, next);
	splx(s);
	return NORMAL_COMPLETION;
}

void
usb_freemem(struct usb_bus *, struct usb_dma *p)
{
	int s = splsoftnet();
#ifdef DIAGNOSTIC
	if (!usb_blk_known(&usb_blk_fulllist, p->block) &&
	    !usb_blk_known(&usb_blk_fraglist, p->block))
		panic("%s: dma %p: invalid block pointer %p", __func__, p, p->block);
#endif
	if (p->block->flags & BLOCK_WHOLE) {
		// Lowered first because usb_block_freemem raises the level itself.
		splx(s);
		usb_block_freemem(p->block);
		return;
	}
	// The record goes to the start of the fragment, so the caller must hand back block and offset
	// exactly as it got them. Whatever the fragment held is overwritten here.
	struct usb_frag_dma *f = (struct usb_frag_dma *)KERNADDR(p, 0);
	f->dma = *p;
	LIST_INSERT_HEAD(&usb_frag_freelist, f, next);
	splx(s);
}

void
usb_syncmem(struct usb_dma *p, bus_addr_t offset, bus_size_t len, int ops)
{
	// The map covers the whole block, so a sync at 8 in a fragment at 128 becomes 136.
	bus_dmamap_sync(p->block->tag, p->block->map, p->offset + offset, len, ops);
}

int
usb_setup_reserve(device_t dv, struct usb_dma_reserve *rs, bus_dma_tag_t tag, size_t size)
{
	rs->size = size;
	rs->tag = tag;
	rs->dv = dv;
	// Stays null until every step below has worked; usb_reserve_allocm takes null to mean that
	// there is no reserve.
	rs->vaddr = nullptr;
	if (tag == nullptr)
		return ENOMEM;

	bus_dma_segment_t seg;
	int nseg, error;
	error = bus_dmamem_alloc(tag, USB_MEM_RESERVE, USB_MEM_BLOCK, 0, &seg, 1, &nseg,
	    BUS_DMA_NOWAIT);
	if (error != 0)
		return error;
	void *va;
	error = bus_dmamem_map(tag, &seg, nseg, USB_MEM_RESERVE, &va,
	    BUS_DMA_NOWAIT | BUS_DMA_COHERENT);
	if (error != 0)
		goto free_mem;
	error = bus_dmamap_create(tag, USB_MEM_RESERVE, 1, USB_MEM_RESERVE, 0, BUS_DMA_NOWAIT,
	    &rs->map);
	if (error != 0)
		goto unmap;
	error = bus_dmamap_load(tag, rs->map, va, USB_MEM_RESERVE, nullptr, BUS_DMA_NOWAIT);
	if (error != 0)
		goto destroy;

	rs->paddr = rs->map->dm_segs[0].ds_addr;
	// The extent hands out bus addresses, and its end is inclusive, hence the - 1.
	rs->extent = extent_create(device_xname(dv), rs->paddr, rs->paddr + USB_MEM_RESERVE - 1,
	    nullptr, 0, EX_NOWAIT);
	if (rs->extent == nullptr) {
		error = ENOMEM;
		goto unload;
	}
	rs->vaddr = va;
	return 0;

unload:
	bus_dmamap_unload(tag, rs->map);
destroy:
	bus_dmamap_destroy(tag, rs->map);
unmap:
	bus_dmamem_unmap(tag, va, USB_MEM_RESERVE);
free_mem:
	bus_dmamem_free(tag, &seg, nseg);
	return error;
}

usb_status
usb_reserve_allocm(struct usb_dma_reserve *rs, struct usb_dma *dma, uint32_t size)
{
	if (rs->vaddr == nullptr || size > USB_MEM_RESERVE)
		return NOMEM;
	struct usb_dma_block *b = (struct usb_dma_block *)kmem_zalloc(sizeof(*b), KM_NOSLEEP);
	if (b == nullptr)
		return NOMEM;
	u_long start;
	int error = extent_alloc(rs->extent, size, USB_MEM_BLOCK, 0, EX_NOWAIT, &start);
	if (error != 0) {
		aprint_error_dev(rs->dv, "usb_reserve_allocm of size %u failed (error %d)\n", size,
		    error);
		kmem_free(b, sizeof(*b));
		return NOMEM;
	}
	// This record describes one piece but borrows the map and mapping of the entire reserve;
	// dma->offset selects the piece. b->size must be the size asked of the extent, because
	// usb_reserve_freem returns that many bytes.
	b->tag = rs->tag;
	b->map = rs->map;
	b->kaddr = rs->vaddr;
	b->seg = rs->map->dm_segs[0];
	b->size = size;
	b->align = USB_MEM_BLOCK;
	b->nsegs = 1;
	b->flags = BLOCK_RESERVE;
	dma->block = b;
	// With the reserve at 0x80000000 and start at 0x80003000 the offset is 0x3000, which KERNADDR
	// and DMAADDR add to their own bases.
	dma->offset = (uint32_t)(start - rs->paddr);
	return NORMAL_COMPLETION;
}

void
usb_reserve_freem(struct usb_dma_reserve *rs, struct usb_dma *dma)
{
	extent_free(rs->extent, rs->paddr + dma->offset, dma->block->size, EX_NOWAIT);
	// Frees the record alone; the map and the memory belong to the reserve.
	kmem_free(dma->block, sizeof(*dma->block));
}

usb_status
usb_allocm_reserved(struct usb_bus *bus, struct usb_dma_reserve *rs, struct usb_dma *dma,
    uint32_t size)
{
	// An alignment of 0 leaves the choice between fragment and block to the size.
	usb_status err = usb_allocmem(bus, size, 0, dma);
	if (err == NOMEM)
		err = usb_reserve_allocm(rs, dma, size);
	return err;
}

void
usb_freem_reserved(struct usb_bus *bus, struct usb_dma_reserve *rs, struct usb_dma *dma)
{
	if (dma->block->flags & BLOCK_RESERVE)
		usb_reserve_freem(rs, dma);
	else
		usb_freemem(bus, dma);
}
