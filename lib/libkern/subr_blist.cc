// Bitmap radix-tree allocator. The node array holds the tree depth first;
// a child slot whose hint is all ones ends its level (the space is
// shorter than a full tree). Subtrees entirely free or entirely allocated
// are not expanded: their children are initialised when first needed.

#include "sys/blist.h"
#include "sys/kmem.h"
#include "sys/systm.h"

namespace {

// Hands out, takes back and reserves runs of block numbers. The public calls enter at the root,
// itself a leaf when the space fits one bitmap, and recurse to leaves where a set bit means a free
// block. Meta nodes on the way keep a count of free blocks below them and a hint that lets a
// search pass over a subtree. A count of zero or of the full radix overrules whatever the children
// hold, so it must be tested before they are read.
constexpr blist_blkno_t TERMINATOR = (blist_blkno_t)-1;

// Builds the leaf bits for a run that must stay inside one leaf. Block 36 with count 3 gives n = 4
// and top = 7, so lo is 0xfffffff0, hi is 0x7f and the result is 0x70.
inline blist_bitmap_t
run_mask(blist_blkno_t blk, blist_blkno_t count)
{
	unsigned n = blk & (BLIST_BMAP_RADIX - 1);
	blist_bitmap_t lo = ~(blist_bitmap_t)0 << n;
	unsigned top = n + count;	// 1 .. 32
	blist_bitmap_t hi = top >= 32 ? ~(blist_bitmap_t)0 : (((blist_bitmap_t)1 << top) - 1);
	return lo & hi;
}

// Keeps a huge hint one below TERMINATOR, which would otherwise make a free child look like the
// end of its level.
inline blist_blkno_t
clamp_hint(uint64_t v)
{
	return v >= TERMINATOR ? TERMINATOR - 1 : (blist_blkno_t)v;
}

// True when a slot before the first one a run touches ends the level:
// the run lies past the last subtree, in nodes the array does not have.
inline bool
blst_past_end(const blmeta_t *scan, uint64_t first, uint64_t next_skip)
{
	for (uint64_t i = 1; i < first; i += next_skip)
		if (scan[i].bm_bighint == TERMINATOR)
			return true;
	return false;
}

// Takes the lowest run that fits. The hint is lowered only on failure; after a success it may
// promise too much, which costs a wasted search but no wrong result, because the bitmap decides.
blist_blkno_t
blst_leaf_alloc(blmeta_t *scan, blist_blkno_t blk, blist_blkno_t count)
{
	blist_bitmap_t orig = scan->u.bmu_bitmap;

	if (orig == 0) {
		scan->bm_bighint = 0;
		return BLIST_NONE;
	}
	if (count == 1) {
		// Binary search for the lowest free block.
		unsigned r = 0;
		// For 0x50 the low 16 and 8 bits are not empty, the low 4 are, so r becomes 4; the steps
		// of 2 and 1 then find a set bit at once, and block 4 is taken.
		for (unsigned half = 16; half > 0; half >>= 1) {
			blist_bitmap_t low = ((blist_bitmap_t)1 << half) - 1;
			if (((orig >> r) & low) == 0)
				r += half;
		}
		scan->u.bmu_bitmap &= ~((blist_bitmap_t)1 << r);
		return blk + r;
	}
	if (count <= BLIST_BMAP_RADIX) {
		blist_bitmap_t mask = count == 32 ? ~(blist_bitmap_t)0 :
		    (((blist_bitmap_t)1 << count) - 1);
		for (unsigned j = 0; j <= BLIST_BMAP_RADIX - count; j++, mask <<= 1) {
			if ((orig & mask) == mask) {
				scan->u.bmu_bitmap &= ~mask;
				return blk + j;
			}
		}
	}
	// Makes the parent pass over this leaf for runs this long until a free resets the hint.
	scan->bm_bighint = count - 1;
	return BLIST_NONE;
}

// A fully free node's children become fully free too.
void
blst_expand(blmeta_t *scan, uint64_t child_radix, uint64_t skip, uint64_t next_skip)
{
	for (uint64_t i = 1; i <= skip; i += next_skip) {
		if (scan[i].bm_bighint == TERMINATOR)
			break;
		if (next_skip == 1) {
			scan[i].u.bmu_bitmap = ~(blist_bitmap_t)0;
			scan[i].bm_bighint = BLIST_BMAP_RADIX;
		} else {
			scan[i].bm_bighint = clamp_hint(child_radix);
			scan[i].u.bmu_avail = (blist_blkno_t)child_radix;
		}
	}
}

// First fit over the children. A run is never joined across two children, so a request larger than
// one child panics unless the node has nothing free.
blist_blkno_t
blst_meta_alloc(blmeta_t *scan, blist_blkno_t blk, blist_blkno_t count,
    uint64_t radix, uint64_t skip)
{
	// The number of nodes in one child's subtree, the child included. The child's own skip is
	// therefore next_skip - 1, and a value of 1 means the children are leaves.
	const uint64_t next_skip = skip / BLIST_META_RADIX;

	if (scan->u.bmu_avail == 0) {
		scan->bm_bighint = count;
		return BLIST_NONE;
	}
	const bool all_free = scan->u.bmu_avail == radix;
	radix /= BLIST_META_RADIX;
	if (all_free)
		blst_expand(scan, radix, skip, next_skip);

	for (uint64_t i = 1; i <= skip; i += next_skip) {
		if (scan[i].bm_bighint == TERMINATOR)
			break;
		if (count <= scan[i].bm_bighint) {
			blist_blkno_t r = next_skip == 1 ?
			    blst_leaf_alloc(&scan[i], blk, count) :
			    blst_meta_alloc(&scan[i], blk, count, radix, next_skip - 1);
			if (r != BLIST_NONE) {
				// Every level subtracts the run as the recursion returns, which keeps each count
				// in step with the leaves.
				scan->u.bmu_avail -= count;
				if (scan->bm_bighint > scan->u.bmu_avail)
					scan->bm_bighint = scan->u.bmu_avail;
				return r;
			}
		} else if (count > radix) {
			panic("blist_meta_alloc: allocation too large");
		}
		blk += (blist_blkno_t)radix;
	}
	if (scan->bm_bighint >= count)
		scan->bm_bighint = count - 1;
	return BLIST_NONE;
}

void
blst_leaf_free(blmeta_t *scan, blist_blkno_t blk, blist_blkno_t count)
{
	blist_bitmap_t mask = run_mask(blk, count);
	if (scan->u.bmu_bitmap & mask)
		panic("blst_radix_free: freeing free block");
	scan->u.bmu_bitmap |= mask;
	// The freed bits may have joined their neighbours, so the hint returns to its maximum without
	// measuring; a failed search lowers it again.
	scan->bm_bighint = BLIST_BMAP_RADIX;
}

// Adds the run to this node's count first, then passes each child the part that falls within it.
// blk is the first block the node covers.
void
blst_meta_free(blmeta_t *scan, blist_blkno_t free_blk, blist_blkno_t count,
    uint64_t radix, uint64_t skip, blist_blkno_t blk)
{
	const uint64_t next_skip = skip / BLIST_META_RADIX;

	if (scan->u.bmu_avail == 0) {
		// The children are stale: the whole node was allocated.
		scan->u.bmu_avail = count;
		scan->bm_bighint = count;
		// Children must be cleared before descending, or bits left from before the node was filled
		// would look like a double free. Freeing the full radix skips this, as the children are
		// not read then.
		if (count != radix) {
			for (uint64_t i = 1; i <= skip; i += next_skip) {
				if (scan[i].bm_bighint == TERMINATOR)
					break;
				scan[i].bm_bighint = 0;
				if (next_skip == 1)
					scan[i].u.bmu_bitmap = 0;
				else
					scan[i].u.bmu_avail = 0;
			}
		}
	} else {
		scan->u.bmu_avail += count;
	}
	// The children may stay out of date here, because blst_expand rebuilds them before a later
	// descent.
	if (scan->u.bmu_avail == radix)
		return;
	if (scan->u.bmu_avail > radix)
		panic("blst_meta_free: freeing already free blocks (%llu) %llu/%llu",
		    (unsigned long long)count, (unsigned long long)scan->u.bmu_avail,
		    (unsigned long long)radix);

	radix /= BLIST_META_RADIX;
	uint64_t i = (free_blk - blk) / radix;
	uint64_t b = blk + i * radix;
	i = i * next_skip + 1;
	if (blst_past_end(scan, i, next_skip))
		panic("blst_meta_free: freeing unexpected range");
	while (count != 0) {
		// The part of the run inside this child. Freeing 10 blocks from block 30 over 32-block
		// leaves gives 2 to the first leaf and 8 to the second.
		uint64_t v = b + radix - free_blk;
		if (v > count)
			v = count;
		if (i > skip || scan[i].bm_bighint == TERMINATOR)
			panic("blst_meta_free: freeing unexpected range");
		if (next_skip == 1)
			blst_leaf_free(&scan[i], free_blk, (blist_blkno_t)v);
		else
			blst_meta_free(&scan[i], free_blk, (blist_blkno_t)v, radix,
			    next_skip - 1, (blist_blkno_t)b);
		if (scan->bm_bighint < scan[i].bm_bighint)
			scan->bm_bighint = scan[i].bm_bighint;
		count -= (blist_blkno_t)v;
		free_blk += (blist_blkno_t)v;
		b += radix;
		i += next_skip;
	}
}

blist_blkno_t
blst_leaf_fill(blmeta_t *scan, blist_blkno_t blk, blist_blkno_t count)
{
	blist_bitmap_t hit = scan->u.bmu_bitmap & run_mask(blk, count);
	blist_blkno_t n = 0;
	while (hit != 0) {
		// Clears the lowest set bit, so the loop counts only blocks that were free.
		hit &= hit - 1;
		n++;
	}
	scan->u.bmu_bitmap &= ~run_mask(blk, count);
	return n;
}

// Marks a range allocated whether or not parts of it already are, and returns how many blocks
// changed state, which the caller subtracts from its own count.
blist_blkno_t
blst_meta_fill(blmeta_t *scan, blist_blkno_t alloc_blk, blist_blkno_t count,
    uint64_t radix, uint64_t skip, blist_blkno_t blk)
{
	const uint64_t next_skip = skip / BLIST_META_RADIX;

	// Taking the whole node, or one with nothing free, needs no descent; the zero count makes the
	// children irrelevant.
	if (count == radix || scan->u.bmu_avail == 0) {
		blist_blkno_t n = scan->u.bmu_avail;
		scan->u.bmu_avail = 0;
		scan->bm_bighint = count;
		return n;
	}
	if (count > radix)
		panic("blist_meta_fill: allocation too large");
	const bool all_free = scan->u.bmu_avail == radix;
	radix /= BLIST_META_RADIX;
	if (all_free)
		blst_expand(scan, radix, skip, next_skip);

	blist_blkno_t nblks = 0;
	uint64_t i = (alloc_blk - blk) / radix;
	uint64_t b = blk + i * radix;
	i = i * next_skip + 1;
	if (blst_past_end(scan, i, next_skip))
		panic("blst_meta_fill: filling unexpected range");
	while (count != 0) {
		uint64_t v = b + radix - alloc_blk;
		if (v > count)
			v = count;
		if (i > skip || scan[i].bm_bighint == TERMINATOR)
			panic("blst_meta_fill: filling unexpected range");
		nblks += next_skip == 1 ?
		    blst_leaf_fill(&scan[i], alloc_blk, (blist_blkno_t)v) :
		    blst_meta_fill(&scan[i], alloc_blk, (blist_blkno_t)v, radix,
			next_skip - 1, (blist_blkno_t)b);
		count -= (blist_blkno_t)v;
		alloc_blk += (blist_blkno_t)v;
		b += radix;
		i += next_skip;
	}
	scan->u.bmu_avail -= nblks;
	return nblks;
}

// Frees in dest what is free in the subtree, for its first count blocks.
void
blst_copy(const blmeta_t *scan, blist_blkno_t blk, uint64_t radix, uint64_t skip,
    blist_t dest, blist_blkno_t count)
{
	if (radix == BLIST_BMAP_RADIX) {
		blist_bitmap_t v = scan->u.bmu_bitmap;
		if (v == ~(blist_bitmap_t)0) {
			blist_free(dest, blk, count);
		} else {
			for (blist_blkno_t i = 0; i < BLIST_BMAP_RADIX && i < count; i++)
				if (v & ((blist_bitmap_t)1 << i))
					blist_free(dest, blk + i, 1);
		}
		return;
	}
	// These two tests precede the descent because the children of such a node may be out of date.
	if (scan->u.bmu_avail == 0)
		return;
	if (scan->u.bmu_avail == radix) {
		// The limit matters when shrinking, where the subtree can reach beyond the new end.
		blist_free(dest, blk, count < radix ? count : (blist_blkno_t)radix);
		return;
	}
	radix /= BLIST_META_RADIX;
	const uint64_t next_skip = skip / BLIST_META_RADIX;
	for (uint64_t i = 1; count != 0 && i <= skip; i += next_skip) {
		if (scan[i].bm_bighint == TERMINATOR)
			break;
		blist_blkno_t n = count >= radix ? (blist_blkno_t)radix : count;
		blst_copy(&scan[i], blk, radix, next_skip - 1, dest, n);
		count -= n;
		blk += (blist_blkno_t)radix;
	}
}

// Initialises (or, with no array, sizes) a subtree covering count blocks;
// returns the index of the last node it uses.
uint64_t
blst_radix_init(blmeta_t *scan, uint64_t radix, uint64_t skip, uint64_t count)
{
	if (radix == BLIST_BMAP_RADIX) {
		// Everything starts out allocated. Bits past the end of a short last leaf thus stay
		// unavailable as long as callers free only blocks inside the space.
		if (scan != nullptr) {
			scan->bm_bighint = 0;
			scan->u.bmu_bitmap = 0;
		}
		return 0;
	}
	if (scan != nullptr) {
		scan->bm_bighint = 0;
		scan->u.bmu_avail = 0;
	}
	const uint64_t next_skip = skip / BLIST_META_RADIX;
	radix /= BLIST_META_RADIX;
	uint64_t memindex = 0, i;
	for (i = 1; i <= skip; i += next_skip) {
		if (count == 0) {
			if (scan != nullptr)
				scan[i].bm_bighint = TERMINATOR;
			break;
		}
		uint64_t n = count >= radix ? radix : count;
		memindex = i + blst_radix_init(scan != nullptr ? &scan[i] : nullptr,
		    radix, next_skip - 1, n);
		count -= n;
	}
	// The terminator needs a node too. With 40 blocks over 32-block leaves, slots 1 and 2 cover 32
	// and 8 blocks, slot 3 ends the level, and the result is 3.
	if (memindex < i && i <= skip)
		memindex = i;
	return memindex;
}

} // namespace

// The new list has nothing free; the caller adds space with blist_free.
blist_t
blist_create(blist_blkno_t blocks)
{
	uint64_t radix = BLIST_BMAP_RADIX, skip = 0;
	while (radix < blocks) {
		radix *= BLIST_META_RADIX;
		// Counts the nodes below the root of a full tree: each child brings itself plus its own
		// skip.
		skip = (skip + 1) * BLIST_META_RADIX;
	}

	blist_t bl = (blist_t)kmem_zalloc(sizeof(*bl), KM_SLEEP);
	bl->bl_blocks = blocks;
	bl->bl_radix = radix;
	bl->bl_skip = skip;
	// The first pass only measures, the second fills the array. Both need the same arguments, or
	// the second could write past the allocation.
	bl->bl_rootblks = (blist_blkno_t)(1 + blst_radix_init(nullptr, radix, skip, blocks));
	bl->bl_root = (blmeta_t *)kmem_alloc(sizeof(blmeta_t) * bl->bl_rootblks, KM_SLEEP);
	blst_radix_init(bl->bl_root, radix, skip, blocks);
	return bl;
}

void
blist_destroy(blist_t bl)
{
	kmem_free(bl->bl_root, sizeof(blmeta_t) * bl->bl_rootblks);
	kmem_free(bl, sizeof(*bl));
}

blist_blkno_t
blist_alloc(blist_t bl, blist_blkno_t count)
{
	if (bl == nullptr)
		return BLIST_NONE;
	blist_blkno_t blk = bl->bl_radix == BLIST_BMAP_RADIX ?
	    blst_leaf_alloc(bl->bl_root, 0, count) :
	    blst_meta_alloc(bl->bl_root, 0, count, bl->bl_radix, bl->bl_skip);
	if (blk != BLIST_NONE)
		bl->bl_free -= count;
	return blk;
}

void
blist_free(blist_t bl, blist_blkno_t blk, blist_blkno_t count)
{
	if (bl == nullptr)
		return;
	if (bl->bl_radix == BLIST_BMAP_RADIX)
		blst_leaf_free(bl->bl_root, blk, count);
	else
		blst_meta_free(bl->bl_root, blk, count, bl->bl_radix, bl->bl_skip, 0);
	bl->bl_free += count;
}

// Returns the number of blocks that were free before, so bl_free stays right when the range
// overlaps allocated blocks.
blist_blkno_t
blist_fill(blist_t bl, blist_blkno_t blk, blist_blkno_t count)
{
	if (bl == nullptr)
		return 0;
	blist_blkno_t filled = bl->bl_radix == BLIST_BMAP_RADIX ?
	    blst_leaf_fill(bl->bl_root, blk, count) :
	    blst_meta_fill(bl->bl_root, blk, count, bl->bl_radix, bl->bl_skip, 0);
	bl->bl_free -= filled;
	return filled;
}

// Builds a second list, replays the free blocks into it and destroys the old one, so other copies
// of the old pointer become invalid. *pbl must not be null.
void
blist_resize(blist_t *pbl, blist_blkno_t count, int freenew)
{
	blist_t save = *pbl;
	blist_t newbl = blist_create(count);
	*pbl = newbl;
	blist_blkno_t common = count > save->bl_blocks ? save->bl_blocks : count;
	blst_copy(save->bl_root, 0, save->bl_radix, save->bl_skip, newbl, common);
	// Growing from 100 to 150 blocks frees 50 from block 100; with freenew zero they stay
	// allocated.
	if (freenew && common < count)
		blist_free(newbl, common, count - common);
	blist_destroy(save);
}
