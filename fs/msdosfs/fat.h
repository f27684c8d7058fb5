// The FAT: entry values, where an entry lies, and the in-memory map of
// used clusters with the free count.
#ifndef _FS_MSDOSFS_FAT_H_
#define _FS_MSDOSFS_FAT_H_

#include "fs/msdosfs/msdosfsmount.h"

struct buf;

#define CLUST_FREE	0
#define CLUST_FIRST	2

// An end of chain: the eight values 0x?ff8 .. 0x?fff.
inline bool
MSDOSFSEOF(const struct msdosfsmount *pmp, uint32_t v)
{
	return ((v & pmp->pm_fat_mask) >> 3) == (pmp->pm_fat_mask >> 3);
}

// Reserved or bad: ends a walk too.
inline bool
MSDOSFSRSV(const struct msdosfsmount *pmp, uint32_t v)
{
	return (v & pmp->pm_fat_mask) >= (pmp->pm_fat_mask & ~9u);
}

// The end marker this file system writes.
inline uint32_t
CLUST_EOFE(const struct msdosfsmount *pmp)
{
	return pmp->pm_fat_mask;
}

#define N_INUSEBITS	32

inline u_int
inusemap_words(const struct msdosfsmount *pmp)
{
	return (pmp->pm_max_cluster + 1 + N_INUSEBITS - 1) / N_INUSEBITS;
}

// The FAT block holding the entry at byte offset ofs of the active copy:
// its first sector, its size in bytes, the offset inside it.
void	fatblock(const struct msdosfsmount *, uint32_t, uint32_t *, uint32_t *, uint32_t *);
// An entry in a FAT block already read, and the block changed in place.
uint32_t fatentry_get(const struct msdosfsmount *, const uint8_t *, uint32_t, uint32_t);
void	fatentry_put(const struct msdosfsmount *, uint8_t *, uint32_t, uint32_t, uint32_t);

// The map: all used (clusters 0, 1 and past the highest too), then the
// free clusters cleared one by one.
void	inusemap_reset(struct msdosfsmount *);
void	usemap_alloc(struct msdosfsmount *, uint32_t);
void	usemap_free(struct msdosfsmount *, uint32_t);
uint32_t chainlength(const struct msdosfsmount *, uint32_t, uint32_t);
// Where clusteralloc takes its run: contiguous at the hint when it can,
// else the first run long enough from a position the seed gives, else the
// longest (ENOSPC when nothing is free). Marks nothing.
int	clusteralloc_pick(const struct msdosfsmount *, uint32_t, uint32_t, uint32_t,
	    uint32_t *, uint32_t *);

// Over the buffer cache of the volume's device (pm_devvp).
#define FATENT_GET	1
#define FATENT_SET	2
int	fatentry(int, struct msdosfsmount *, uint32_t, uint32_t *, uint32_t);
void	updatefats(struct msdosfsmount *, struct buf *, uint32_t);
int	fillinusemap(struct msdosfsmount *);
int	chainalloc(struct msdosfsmount *, uint32_t, uint32_t, uint32_t, uint32_t *, uint32_t *);
int	clusteralloc(struct msdosfsmount *, uint32_t, uint32_t, uint32_t, uint32_t *, uint32_t *);
int	clusterfree(struct msdosfsmount *, uint32_t, uint32_t *);
int	freeclusterchain(struct msdosfsmount *, uint32_t);

#endif
