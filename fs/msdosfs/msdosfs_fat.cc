// The FAT's pure half: entry positions and widths, and the map of used
// clusters with the allocation policy's search. The I/O half (reading
// and mirroring FAT blocks) stands on these.

#include "fs/msdosfs/fat.h"
#include "sys/errno.h"

// Does the FAT arithmetic without any I/O. A caller turns a cluster number into a byte offset,
// fatblock turns that into a block to read and a position inside it, and fatentry_get and
// fatentry_put decode or change the entry there. The in-use map holds one bit per cluster beside a
// free count that has to move with it. clusteralloc_pick searches the map but does not change it,
// so its caller must mark the clusters it was given.
void
fatblock(const struct msdosfsmount *pmp, uint32_t ofs, uint32_t *bnp, uint32_t *sizep, uint32_t *bop)
{
	uint32_t bn = ofs / pmp->pm_fatblock_bytes * pmp->pm_fatblock_sectors;
	if (bnp != nullptr)
		*bnp = pmp->pm_fat_start + pmp->pm_active_fat * pmp->pm_fat_sectors + bn;
	if (sizep != nullptr) {
		uint32_t left = pmp->pm_fat_sectors - bn;
		*sizep = pmp->pm_bytes_per_sector *
		    (left < pmp->pm_fatblock_sectors ? left : pmp->pm_fatblock_sectors);
	}
	if (bop != nullptr)
		*bop = ofs % pmp->pm_fatblock_bytes;
}

uint32_t
fatentry_get(const struct msdosfsmount *pmp, const uint8_t *blk, uint32_t bo, uint32_t cn)
{
	uint32_t v = blk[bo] | (uint32_t)blk[bo + 1] << 8;
	if (FAT32(pmp))
		v |= (uint32_t)blk[bo + 2] << 16 | (uint32_t)blk[bo + 3] << 24;
	// Two FAT12 entries share three bytes: cluster 2 is read at offset 3 and uses the low 12 bits,
	// cluster 3 at offset 4 and uses the high 12.
	if (FAT12(pmp) && (cn & 1) != 0)
		v >>= 4;
	return v & pmp->pm_fat_mask;
}

void
fatentry_put(const struct msdosfsmount *pmp, uint8_t *blk, uint32_t bo, uint32_t cn, uint32_t nv)
{
	uint32_t old = blk[bo] | (uint32_t)blk[bo + 1] << 8;
	uint32_t w;
	if (FAT32(pmp)) {
		old |= (uint32_t)blk[bo + 2] << 16 | (uint32_t)blk[bo + 3] << 24;
		// The top four bits of a FAT32 entry are reserved and keep their old value.
		w = (old & 0xf0000000u) | (nv & 0x0fffffffu);
		blk[bo + 2] = (uint8_t)(w >> 16);
		blk[bo + 3] = (uint8_t)(w >> 24);
	} else if (FAT16(pmp)) {
		w = nv & 0xffff;
	} else if ((cn & 1) != 0) {
		w = (old & 0x000f) | ((nv & 0x0fff) << 4);
	} else {
		w = (old & 0xf000) | (nv & 0x0fff);
	}
	blk[bo] = (uint8_t)w;
	blk[bo + 1] = (uint8_t)(w >> 8);
}

void
inusemap_reset(struct msdosfsmount *pmp)
{
	// With all bits set first, clusters 0 and 1 and the spare bits past the last cluster stay
	// used; fillinusemap clears what it finds free.
	for (u_int i = 0; i < inusemap_words(pmp); i++)
		pmp->pm_inuse_map[i] = ~0u;
	pmp->pm_free_clusters = 0;
}

void
usemap_alloc(struct msdosfsmount *pmp, uint32_t cn)
{
	pmp->pm_inuse_map[cn / N_INUSEBITS] |= 1u << (cn % N_INUSEBITS);
	pmp->pm_free_clusters--;
}

void
usemap_free(struct msdosfsmount *pmp, uint32_t cn)
{
	pmp->pm_free_clusters++;
	pmp->pm_inuse_map[cn / N_INUSEBITS] &= ~(1u << (cn % N_INUSEBITS));
}

uint32_t
chainlength(const struct msdosfsmount *pmp, uint32_t start, uint32_t count)
{
	uint32_t n = 0;
	for (uint32_t c = start; n < count && c <= pmp->pm_max_cluster; c++, n++)
		if ((pmp->pm_inuse_map[c / N_INUSEBITS] & (1u << (c % N_INUSEBITS))) != 0)
			break;
	return n;
}

int
clusteralloc_pick(const struct msdosfsmount *pmp, uint32_t hint, uint32_t count, uint32_t seed,
    uint32_t *startp, uint32_t *gotp)
{
	uint32_t hintlen = 0;
	if (hint != 0) {
		hintlen = chainlength(pmp, hint, count);
		if (hintlen >= count) {
			*startp = hint;
			*gotp = count;
			return 0;
		}
	}
	uint32_t from = (uint32_t)(((uint64_t)seed * 1103515245u + 12345u) % ((uint64_t)pmp->pm_max_cluster + 1));
	uint32_t best = 0, bestlen = 0;
	// From the start to the end, then from 0 back to the start.
	for (int pass = 0; pass < 2; pass++) {
		uint32_t c = pass == 0 ? from : 0;
		uint32_t end = pass == 0 ? pmp->pm_max_cluster + 1 : from;
		while (c < end) {
			// Bits below c are set so that ctz finds the first free cluster from c on: with 32-bit
			// words and c = 37, bits 0 to 4 of word 1 are masked.
			uint32_t word = pmp->pm_inuse_map[c / N_INUSEBITS] | ((1u << (c % N_INUSEBITS)) - 1);
			if (word == ~0u) {
				c = (c / N_INUSEBITS + 1) * N_INUSEBITS;
				continue;
			}
			c = c / N_INUSEBITS * N_INUSEBITS + (uint32_t)__builtin_ctz(~word);
			if (c >= end)
				break;
			uint32_t len = chainlength(pmp, c, count);
			if (len >= count) {
				*startp = c;
				*gotp = count;
				return 0;
			}
			if (len > bestlen) {
				best = c;
				bestlen = len;
			}
			c += len;
		}
	}
	if (bestlen == 0)
		return ENOSPC;
	// A free hint wins even over a longer run found elsewhere, so a growing file stays contiguous
	// where it can.
	if (hintlen != 0) {
		*startp = hint;
		*gotp = hintlen;
	} else {
		*startp = best;
		*gotp = bestlen;
	}
	return 0;
}
