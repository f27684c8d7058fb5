// The FAT's I/O half: entries read and written through FAT blocks in the
// buffer cache, every change mirrored to the other copies and counted in
// the FSInfo sector, the map built at mount, chains allocated and freed.
// A chain that loops is cut after as many steps as the volume has
// clusters.

#include "fs/msdosfs/fat.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"

namespace {

// Carries out FAT changes through the buffer cache and keeps the in-use map, the mirror copies and
// FSInfo in step with them. Allocation runs from extendfile through clusteralloc and chainalloc;
// freeing goes through clusterfree or freeclusterchain; changed blocks from both end in
// updatefats, which writes and releases them. pcbmap walks a file's chain to turn a file-relative
// cluster into a disk block, starting from the nearest position in the denode's small cache. That
// cache also remembers the file's last cluster, which extendfile needs to append, so code that
// shortens a chain has to purge it.
daddr_t
de_bn2kb(const struct msdosfsmount *pmp, uint32_t sector)
{
	return (daddr_t)sector << (pmp->pm_sector_shift - DEV_BSHIFT);
}

// A failed read gives its buffer back here: bread hands it over either way.
int
fat_read(struct msdosfsmount *pmp, uint32_t bn, uint32_t size, struct buf **bpp, int flags = B_MODIFY)
{
	int error = bread(pmp->pm_devvp, de_bn2kb(pmp, bn), (int)size, nullptr, flags, bpp);
	if (error != 0) {
		brelse(*bpp, 0);
		*bpp = nullptr;
	}
	return error;
}

void
fat_write(struct msdosfsmount *pmp, struct buf *bp)
{
	// Both writes release the buffer, so bp must not be touched afterwards.
	if ((pmp->pm_flags & FATMNT_SYNCFAT) != 0)
		(void)bwrite(bp);
	else
		bdwrite(bp);
}

bool
inuse(const struct msdosfsmount *pmp, uint32_t cn)
{
	return (pmp->pm_inuse_map[cn / N_INUSEBITS] & (1u << (cn % N_INUSEBITS))) != 0;
}

void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

// The entry offset after cluster cn's.
uint32_t
next_entry_offset(const struct msdosfsmount *pmp, uint32_t bo, uint32_t cn)
{
	// FAT12 steps alternate between one and two bytes: clusters 2, 3 and 4 sit at offsets 3, 4 and
	// 6.
	if (FAT12(pmp))
		return bo + ((cn & 1) != 0 ? 2 : 1);
	return bo + (FAT32(pmp) ? 4 : 2);
}

} // namespace

u_long fc_bmapcalls;
u_long fc_lmdistance[LMMAX];
u_long fc_largedistance;
u_long fc_wherefrom, fc_whereto, fc_lastclust;
u_long fc_fileextends;
u_long fc_lfcempty;

// Takes over bp, a changed block of the active FAT that was read from sector fatbn, and releases
// it. The in-use map should already show the change, because the free count is copied to FSInfo
// here.
void
updatefats(struct msdosfsmount *pmp, struct buf *bp, uint32_t fatbn)
{
	if (pmp->pm_fsinfo_sector != 0) {
		// A next-free hint that points at a used cluster moves to the lowest free one. When
		// nothing is free the search is skipped and the hint stays.
		if (pmp->pm_free_clusters != 0 && pmp->pm_next_free <= pmp->pm_max_cluster &&
		    inuse(pmp, pmp->pm_next_free)) {
			for (uint32_t c = 0; c <= pmp->pm_max_cluster; c++)
				if (!inuse(pmp, c)) {
					pmp->pm_next_free = c;
					break;
				}
		}
		struct buf *fbp;
		if (fat_read(pmp, pmp->pm_fsinfo_sector, pmp->pm_bytes_per_sector, &fbp) != 0) {
			// Zero switches off FSInfo updates from here on, and the FAT change itself still goes
			// ahead.
			pmp->pm_fsinfo_sector = 0;
		} else {
			uint8_t *fp = (uint8_t *)fbp->b_data;
			put32(fp + 488, pmp->pm_free_clusters);
			put32(fp + 492, pmp->pm_next_free);
			fat_write(pmp, fbp);
		}
	}
	if ((pmp->pm_flags & FATMNT_MIRROR) != 0) {
		for (u_int i = 1; i < pmp->pm_fat_count; i++) {
			uint32_t bn = fatbn + i * pmp->pm_fat_sectors;
			// getblk does not read the old block, which is fine because the copy fills the whole
			// buffer.
			struct buf *mbp = getblk(pmp->pm_devvp, de_bn2kb(pmp, bn), (int)bp->b_bcount, 0, 0);
			memcpy(mbp->b_data, bp->b_data, (size_t)bp->b_bcount);
			fat_write(pmp, mbp);
		}
	}
	// This comes last because the write gives up the buffer the mirrors are copied from.
	fat_write(pmp, bp);
}

// Reads an entry, changes it, or does both in one pass over the block. It leaves the in-use map
// alone, so callers that allocate or free must adjust the map themselves.
int
fatentry(int function, struct msdosfsmount *pmp, uint32_t cn, uint32_t *oldcontents, uint32_t newcontents)
{
	if ((function & (FATENT_GET | FATENT_SET)) == 0) {
#ifdef DIAGNOSTIC
		printf("fatentry(): function code doesn't specify get or set\n");
#endif
		return EINVAL;
	}
	if ((function & FATENT_GET) != 0 && oldcontents == nullptr) {
#ifdef DIAGNOSTIC
		printf("fatentry(): get function with no place to put result\n");
#endif
		return EINVAL;
	}
	if (cn < CLUST_FIRST || cn > pmp->pm_max_cluster)
		return EINVAL;
	uint32_t bn, bsize, bo;
	fatblock(pmp, cn * pmp->pm_fat_mult / pmp->pm_fat_div, &bn, &bsize, &bo);
	struct buf *bp;
	int error = fat_read(pmp, bn, bsize, &bp);
	if (error != 0)
		return error;
	uint8_t *blk = (uint8_t *)bp->b_data;
	// The get comes before the set, so a call with both flags returns the old value; clusterfree
	// depends on that.
	if ((function & FATENT_GET) != 0)
		*oldcontents = fatentry_get(pmp, blk, bo, cn);
	if ((function & FATENT_SET) != 0) {
		fatentry_put(pmp, blk, bo, cn, newcontents);
		updatefats(pmp, bp, bn);
		pmp->pm_dirty = 1;
	} else {
		brelse(bp, 0);
	}
	return 0;
}

// Builds the map from the FAT by clearing the bit of each free entry. Neighbouring entries share a
// block, so the current buffer is held until the block number changes instead of being read again
// for each cluster.
int
fillinusemap(struct msdosfsmount *pmp)
{
	inusemap_reset(pmp);
	struct buf *bp = nullptr;
	uint32_t bn = 0, bsize = 0, bo = 0, held = 0;
	for (uint32_t cn = CLUST_FIRST; cn <= pmp->pm_max_cluster; cn++) {
		uint32_t ofs = cn * pmp->pm_fat_mult / pmp->pm_fat_div;
		fatblock(pmp, ofs, &bn, &bsize, &bo);
		if (bp == nullptr || bn != held) {
			if (bp != nullptr)
				brelse(bp, 0);
			held = bn;
			int error = fat_read(pmp, bn, bsize, &bp, 0);
			if (error != 0)
				return error;
		}
		if (fatentry_get(pmp, (const uint8_t *)bp->b_data, bo, cn) == CLUST_FREE)
			usemap_free(pmp, cn);
	}
	if (bp != nullptr)
		brelse(bp, 0);
	return 0;
}

// Links count clusters from start into one chain whose last entry is fillwith. The run must be
// free, as the map is marked without checking it.
int
chainalloc(struct msdosfsmount *pmp, uint32_t start, uint32_t count, uint32_t fillwith,
    uint32_t *retcluster, uint32_t *got)
{
	// Comparing count - 1 with the room left avoids the overflow that start + count could have.
	// With a last cluster of 100 and start 98, a count of 3 passes and 4 fails.
	if (count == 0 || start < CLUST_FIRST || start > pmp->pm_max_cluster ||
	    count - 1 > pmp->pm_max_cluster - start)
		return EINVAL;
	// The map is marked before the FAT is written, so the free count that updatefats stores
	// already leaves these clusters out.
	for (uint32_t c = start; c < start + count; c++)
		usemap_alloc(pmp, c);
	uint32_t cn = start;
	while (cn < start + count) {
		uint32_t bn, bsize, bo;
		fatblock(pmp, cn * pmp->pm_fat_mult / pmp->pm_fat_div, &bn, &bsize, &bo);
		struct buf *bp;
		int error = fat_read(pmp, bn, bsize, &bp);
		if (error != 0)
			return error;
		uint8_t *blk = (uint8_t *)bp->b_data;
		while (cn < start + count && bo < bsize) {
			// For start 10 and count 3 the entries become 10 -> 11, 11 -> 12 and 12 -> fillwith.
			uint32_t next = cn + 1 == start + count ? fillwith : cn + 1;
			fatentry_put(pmp, blk, bo, cn, next);
			bo = next_entry_offset(pmp, bo, cn);
			cn++;
			// A FAT12 entry never straddles a block: the next one starts a new block.
			if (bo + (FAT32(pmp) ? 4 : 2) > bsize)
				break;
		}
		updatefats(pmp, bp, bn);
	}
	pmp->pm_dirty = 1;
	*retcluster = start;
	if (got != nullptr)
		*got = count;
	return 0;
}

// May allocate fewer clusters than asked for; got tells how many, and a caller that needs more has
// to call again, as extendfile does.
int
clusteralloc(struct msdosfsmount *pmp, uint32_t start, uint32_t count, uint32_t fillwith,
    uint32_t *retcluster, uint32_t *got)
{
	uint32_t seed = start;
	// Without a hint the search starts at a place derived from the clock's microseconds. With one,
	// the hint is the seed too.
	if (seed == 0) {
		struct timeval tv;
		getmicrotime(&tv);
		seed = (uint32_t)tv.tv_usec | ((uint32_t)tv.tv_usec >> 10);
	}
	uint32_t at, n;
	int error = clusteralloc_pick(pmp, start, count, seed, &at, &n);
	if (error != 0)
		return error;
	return chainalloc(pmp, at, n, fillwith, retcluster, got);
}

// Frees a single cluster and hands back the entry it held, without following the chain.
int
clusterfree(struct msdosfsmount *pmp, uint32_t cluster, uint32_t *oldcnp)
{
	if (cluster < CLUST_FIRST || cluster > pmp->pm_max_cluster)
		return EINVAL;
	// The map is changed first so that FSInfo gets the new free count during fatentry. If that
	// call fails, the bit and the count are put back.
	usemap_free(pmp, cluster);
	uint32_t oldcn;
	int error = fatentry(FATENT_GET | FATENT_SET, pmp, cluster, &oldcn, CLUST_FREE);
	if (error != 0) {
		usemap_alloc(pmp, cluster);
		return error;
	}
	if (oldcnp != nullptr)
		*oldcnp = oldcn;
	return 0;
}

// Frees from cluster to the end of its chain. A value outside the valid range, such as an end mark
// or a free entry, stops the walk, so passing 0 does nothing.
int
freeclusterchain(struct msdosfsmount *pmp, uint32_t cluster)
{
	struct buf *bp = nullptr;
	uint32_t lbn = 0, steps = 0;
	while (cluster >= CLUST_FIRST && cluster <= pmp->pm_max_cluster) {
		// A looping chain would never end.
		if (++steps > pmp->pm_max_cluster) {
			if (bp != nullptr)
				updatefats(pmp, bp, lbn);
			return EIO;
		}
		uint32_t bn, bsize, bo;
		fatblock(pmp, cluster * pmp->pm_fat_mult / pmp->pm_fat_div, &bn, &bsize, &bo);
		if (bp == nullptr || bn != lbn) {
			// Changes to one block are collected and written once, when the chain moves to another
			// block.
			if (bp != nullptr)
				updatefats(pmp, bp, lbn);
			int error = fat_read(pmp, bn, bsize, &bp);
			if (error != 0)
				return error;
			lbn = bn;
		}
		// Without this test, a cluster already free in the map would be counted as free twice.
		if (inuse(pmp, cluster))
			usemap_free(pmp, cluster);
		uint8_t *blk = (uint8_t *)bp->b_data;
		// The next link has to be read before the entry is overwritten.
		uint32_t next = fatentry_get(pmp, blk, bo, cluster);
		fatentry_put(pmp, blk, bo, cluster, CLUST_FREE);
		cluster = next;
	}
	if (bp != nullptr)
		updatefats(pmp, bp, lbn);
	return 0;
}

// Drops cached positions at or past file cluster frcn, which no longer hold once the chain is cut
// there.
void
fc_purge(struct denode *dep, uint32_t frcn)
{
	for (int i = 0; i < FC_SIZE; i++)
		if (dep->de_fatcache[i].fc_index != FCE_EMPTY && dep->de_fatcache[i].fc_index >= frcn)
			dep->de_fatcache[i].fc_index = FCE_EMPTY;
}

// Finds the cached position closest to findcn without passing it, since a chain can only be
// followed forwards. With nothing usable the outputs are left alone, so the caller must preset
// them to the start of the file.
void
fc_lookup(struct denode *dep, uint32_t findcn, uint32_t *frcnp, uint32_t *fsrcnp)
{
	uint32_t best = 0;
	bool found = false;
	for (int i = 0; i < FC_SIZE; i++) {
		uint32_t cn = dep->de_fatcache[i].fc_index;
		if (cn == FCE_EMPTY || cn > findcn)
			continue;
		if (!found || cn > best) {
			best = cn;
			*frcnp = cn;
			*fsrcnp = dep->de_fatcache[i].fc_cluster;
			found = true;
		}
	}
}

// Maps file cluster findcn to its disk block, volume cluster and size; outputs passed as null are
// skipped. Past the end it returns E2BIG and stores in cnp the number of clusters the file has,
// which is why extendfile calls it with a huge index.
int
pcbmap(struct denode *dep, uint32_t findcn, daddr_t *bnp, uint32_t *cnp, int *sp)
{
	struct msdosfsmount *pmp = dep->de_pmp;
	fc_bmapcalls++;
	if (bnp == nullptr && cnp == nullptr && sp == nullptr)
		return 0;
	uint32_t cn = dep->de_FirstCluster;
	// First cluster 0 means an empty file, or, for a directory, the fixed root area that has no
	// chain in the FAT.
	if (cn == 0) {
		if ((dep->de_Attr & ATTR_DIRECTORY) == 0) {
			if (cnp != nullptr)
				*cnp = 0;
			return E2BIG;
		}
		uint64_t at = (uint64_t)findcn * pmp->pm_cluster_bytes;
		if (at >= dep->de_FileSize) {
			if (cnp != nullptr)
				*cnp = (dep->de_FileSize + pmp->pm_cluster_bytes - 1) >> pmp->pm_cluster_shift;
			return E2BIG;
		}
		if (bnp != nullptr)
			*bnp = pmp->pm_rootdir_start +
			    ((daddr_t)findcn << (pmp->pm_cluster_shift - pmp->pm_sector_shift));
		if (cnp != nullptr)
			*cnp = 0;
		if (sp != nullptr) {
			// The root area need not fill its last cluster, so the final piece can be shorter.
			uint64_t left = dep->de_FileSize - at;
			*sp = (int)(left < pmp->pm_cluster_bytes ? left : pmp->pm_cluster_bytes);
		}
		return 0;
	}
	if (sp != nullptr)
		*sp = (int)pmp->pm_cluster_bytes;

	uint32_t i = 0;
	// i and cn already describe the file's first cluster, which is the starting point when the
	// cache has no match.
	fc_lookup(dep, findcn, &i, &cn);
	if (findcn - i < LMMAX) {
		fc_lmdistance[findcn - i]++;
	} else {
		fc_largedistance++;
		fc_wherefrom = i;
		fc_whereto = findcn;
		fc_lastclust = dep->de_fatcache[FC_LASTCLUSTER].fc_index;
	}

	struct buf *bp = nullptr;
	uint32_t held = 0, prevcn = 0, steps = 0;
	int error = 0;
	for (; i < findcn; i++) {
		if (MSDOSFSRSV(pmp, cn) || cn < CLUST_FIRST || cn > pmp->pm_max_cluster)
			goto hiteof;
		// A chain longer than the volume loops.
		if (++steps > pmp->pm_max_cluster) {
			error = EIO;
			goto out;
		}
		uint32_t bn, bsize, bo;
		fatblock(pmp, cn * pmp->pm_fat_mult / pmp->pm_fat_div, &bn, &bsize, &bo);
		if (bp == nullptr || bn != held) {
			if (bp != nullptr)
				brelse(bp, 0);
			error = fat_read(pmp, bn, bsize, &bp, 0);
			if (error != 0)
				goto out;
			held = bn;
		}
		if (bo + (FAT32(pmp) ? 4 : 2) > bsize) {
			error = EIO;
			goto out;
		}
		// Once cn turns out to be the end mark, prevcn is the last real cluster and can be cached
		// below.
		prevcn = cn;
		cn = fatentry_get(pmp, (const uint8_t *)bp->b_data, bo, cn);
	}
	if (!MSDOSFSEOF(pmp, cn) && !MSDOSFSRSV(pmp, cn) && cn >= CLUST_FIRST && cn <= pmp->pm_max_cluster) {
		if (bnp != nullptr)
			*bnp = pmp->pm_data_start +
			    ((daddr_t)(cn - CLUST_FIRST) << (pmp->pm_cluster_shift - pmp->pm_sector_shift));
		if (cnp != nullptr)
			*cnp = cn;
		fc_setcache(dep, FC_LASTMAPPED, i, cn);
		goto out;
	}
hiteof:
	if (cnp != nullptr)
		*cnp = i;
	// The last valid cluster read, index i - 1.
	if (i > 0 && prevcn != 0)
		fc_setcache(dep, FC_LASTCLUSTER, i - 1, prevcn);
	error = E2BIG;
out:
	if (bp != nullptr)
		brelse(bp, 0);
	return error;
}

// Appends count clusters, in several runs if free space is fragmented. ncp and bpp receive the
// first new cluster and, for a cleared directory, its zeroed buffer, which the caller then owns.
// Runs linked before a failure stay in the file.
int
extendfile(struct denode *dep, uint32_t count, struct buf **bpp, uint32_t *ncp, int flags)
{
	struct msdosfsmount *pmp = dep->de_pmp;
	if (dep->de_FirstCluster == 0 && (dep->de_Attr & ATTR_DIRECTORY) != 0) {
		printf("extendfile(): attempt to extend root directory\n");
		return ENOSPC;
	}
	fc_fileextends++;
	if (dep->de_fatcache[FC_LASTCLUSTER].fc_index == FCE_EMPTY && dep->de_FirstCluster != 0) {
		fc_lfcempty++;
		uint32_t cn;
		// The index lies beyond any chain, so this walks to the end and fills FC_LASTCLUSTER as a
		// side effect. E2BIG is therefore the expected result.
		int error = pcbmap(dep, 0xffffffffu, nullptr, &cn, nullptr);
		if (error != E2BIG)
			return error;
	}
	dep->de_fatcache[FC_PREVLAST] = dep->de_fatcache[FC_LASTCLUSTER];
	bool first = true;
	while (count > 0) {
		uint32_t last = dep->de_fatcache[FC_LASTCLUSTER].fc_index == FCE_EMPTY ? 0 :
		    dep->de_fatcache[FC_LASTCLUSTER].fc_cluster;
		// The cluster right after the last one is asked for first, to keep the file contiguous.
		uint32_t hint = dep->de_FirstCluster == 0 ? 0 : last + 1;
		if (hint > pmp->pm_max_cluster)
			hint = 0;
		uint32_t cn, got;
		int error = clusteralloc(pmp, hint, count, CLUST_EOFE(pmp), &cn, &got);
		if (error != 0)
			return error;
		count -= got;
		if (first && ncp != nullptr)
			*ncp = cn;
		uint32_t frcn;
		if (dep->de_FirstCluster == 0) {
			dep->de_FirstCluster = cn;
			frcn = 0;
		} else {
			// The new run already ends in an end mark, so joining it with this one entry leaves a
			// complete chain. If the join fails the run is freed again, as nothing refers to it.
			error = fatentry(FATENT_SET, pmp, last, nullptr, cn);
			if (error != 0) {
				(void)freeclusterchain(pmp, cn);
				return error;
			}
			frcn = dep->de_fatcache[FC_LASTCLUSTER].fc_index + 1;
		}
		// If the last index was 4 and 3 clusters came, frcn is 5 and the new last position is
		// index 7 at cluster cn + 2.
		fc_setcache(dep, FC_LASTCLUSTER, frcn + got - 1, cn + got - 1);
		if ((flags & EXTEND_CLEAR) != 0 && (dep->de_Attr & ATTR_DIRECTORY) != 0) {
			for (uint32_t k = 0; k < got; k++) {
				daddr_t bn = pmp->pm_data_start + ((daddr_t)(cn + k - CLUST_FIRST) <<
				    (pmp->pm_cluster_shift - pmp->pm_sector_shift));
				// The old contents are not read, because the whole cluster is zeroed. A zero first
				// byte marks the end of a directory, so stale data must not show through.
				struct buf *bp = getblk(pmp->pm_devvp, bn << (pmp->pm_sector_shift - DEV_BSHIFT),
				    (int)pmp->pm_cluster_bytes, 0, 0);
				memset(bp->b_data, 0, pmp->pm_cluster_bytes);
				if (first && k == 0 && bpp != nullptr)
					*bpp = bp;
				else
					bdwrite(bp);
			}
		}
		first = false;
	}
	return 0;
}
