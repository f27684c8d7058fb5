// The segment writer. Until it gathers blocks, a segment write only takes
// and releases the segment lock, so the flush paths above it run whole.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/mount.h"
#include "ufs/ufs/inode.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"

int
lfs_segwrite(struct mount *mp, int flags)
{
	if (mp == nullptr || mp->mnt_data == nullptr)
		return 0;
	struct lfs *fs = (struct lfs *)VFSTOUFS(mp)->um_fs;
	int error = lfs_seglock(fs, (unsigned long)flags);
	if (error != 0)
		return error;
	lfs_segunlock(fs);
	return 0;
}

// Completion of a buffer the segment writer made itself.
void
lfs_callback(struct buf *bp)
{
	lfs_freebuf((struct lfs *)bp->b_private, bp);
}
