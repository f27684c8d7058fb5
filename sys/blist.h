#ifndef _SYS_BLIST_H_
#define _SYS_BLIST_H_

// Bitmap radix-tree allocator of block runs (up to 32 blocks a request).
// Leaves are 32-bit free bitmaps; inner nodes count the free blocks below
// and hint at the largest free run there. No lock: the user serialises.

#include "sys/types.h"

typedef uint32_t blist_blkno_t;
typedef uint32_t blist_bitmap_t;

constexpr blist_blkno_t BLIST_NONE = (blist_blkno_t)-1;
constexpr blist_blkno_t BLIST_BMAP_RADIX = 32;
constexpr blist_blkno_t BLIST_META_RADIX = 16;
constexpr blist_blkno_t BLIST_MAX_ALLOC = BLIST_BMAP_RADIX;

typedef struct blmeta {
	union {
		blist_bitmap_t bmu_bitmap;	// leaf: bit set = free
		blist_blkno_t bmu_avail;	// inner node: free blocks below
	} u;
	blist_blkno_t bm_bighint;	// >= largest free run; all ones ends a level
} blmeta_t;

struct blist {
	blist_blkno_t bl_blocks;	// size of the space
	uint64_t bl_radix;		// blocks the root covers: 32 * 16^n
	uint64_t bl_skip;		// nodes below the root
	blist_blkno_t bl_free;
	blmeta_t *bl_root;
	blist_blkno_t bl_rootblks;	// nodes in bl_root
};
typedef struct blist *blist_t;

blist_t	blist_create(blist_blkno_t);
void	blist_destroy(blist_t);
blist_blkno_t blist_alloc(blist_t, blist_blkno_t);
void	blist_free(blist_t, blist_blkno_t, blist_blkno_t);
blist_blkno_t blist_fill(blist_t, blist_blkno_t, blist_blkno_t);
void	blist_resize(blist_t *, blist_blkno_t, int);

#endif
