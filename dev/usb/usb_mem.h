#ifndef _DEV_USB_USB_MEM_H_
#define _DEV_USB_USB_MEM_H_

// DMA memory for host controllers: whole cached blocks for large pieces,
// 64-byte fragments of shared blocks for small ones, and an optional
// 256 KiB reserve carved with an extent map.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/queue.h"
#include "sys/device.h"

struct extent;
struct usb_bus;
enum usb_status : int;

struct usb_dma_block {
	bus_dma_tag_t tag;
	bus_dmamap_t map;
	void	*kaddr;
	bus_dma_segment_t seg;
	int	nsegs;
	size_t	size;
	size_t	align;
	int	flags;
	LIST_ENTRY(usb_dma_block) next;
	// Kernels with assertions: on the list of all whole or all fragment
	// blocks (listed 1 or 2).
	LIST_ENTRY(usb_dma_block) all;
	int	listed;
};

enum : int { BLOCK_WHOLE = 1, BLOCK_RESERVE = 2 };

struct usb_dma {
	struct usb_dma_block *block;
	uint32_t offset;
};

inline void *
KERNADDR(const struct usb_dma *d, uint32_t o)
{
	return (char *)d->block->kaddr + d->offset + o;
}

inline bus_addr_t
DMAADDR(const struct usb_dma *d, uint32_t o)
{
	return d->block->map->dm_segs[0].ds_addr + d->offset + o;
}

struct usb_dma_reserve {
	bus_dma_tag_t tag;
	bus_dmamap_t map;
	void	*vaddr;
	bus_addr_t paddr;
	size_t	size;
	struct extent *extent;
	device_t dv;
};

constexpr size_t USB_MEM_RESERVE = 256 * 1024;
constexpr size_t USB_MEM_SMALL = 64, USB_MEM_CHUNKS = 64, USB_MEM_BLOCK = 4096;

usb_status usb_allocmem(struct usb_bus *, size_t, size_t, struct usb_dma *);
void	usb_freemem(struct usb_bus *, struct usb_dma *);
void	usb_block_freemem(struct usb_dma_block *);
void	usb_syncmem(struct usb_dma *, bus_addr_t, bus_size_t, int);
int	usb_setup_reserve(device_t, struct usb_dma_reserve *, bus_dma_tag_t, size_t);
usb_status usb_reserve_allocm(struct usb_dma_reserve *, struct usb_dma *, uint32_t);
void	usb_reserve_freem(struct usb_dma_reserve *, struct usb_dma *);
// A host controller's allocm and freem: ordinary memory, the reserve when
// that runs out; each piece back where it came from.
usb_status usb_allocm_reserved(struct usb_bus *, struct usb_dma_reserve *, struct usb_dma *,
    uint32_t);
void	usb_freem_reserved(struct usb_bus *, struct usb_dma_reserve *, struct usb_dma *);

// For tests: the cached blocks on the free list.
extern int usb_blk_nfree;

#endif
