// On-disk inodes in and out of their inode blocks, cache buffers obtained
// without reading, and the size of a file's blocks.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fstrans.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"

// Moves inodes between their disk blocks and memory, and supplies buffers and block sizes to the
// allocation code. Loading copies the disk record into the inode's image and then mirrors the
// common fields; storing goes by the image, so a mirrored field changed alone does not reach the
// disk.
void
ffs_load_inode(const uint8_t *blk, struct inode *ip, const struct ffs_superblock *fs, ino_t ino)
{
	uint32_t slot = ffs_ino_to_fsbo(fs, (uint32_t)ino);
	if (ufs_is_ufs2(ip)) {
		struct ffs_dinode2 *d = ufs_din2(ip);
		memcpy(d, blk + (size_t)slot * sizeof(*d), sizeof(*d));
		ip->i_filemode = d->dn_mode;
		ip->i_nlink = d->dn_nlink;
		ip->i_size = d->dn_size;
		ip->i_flags = d->dn_flags;
		ip->i_gennum = (uint32_t)d->dn_gen;
		ip->i_owner = d->dn_uid;
		ip->i_group = d->dn_gid;
	} else {
		struct ffs_dinode1 *d = ufs_din1(ip);
		memcpy(d, blk + (size_t)slot * sizeof(*d), sizeof(*d));
		ip->i_filemode = d->dn_mode;
		ip->i_nlink = d->dn_nlink;
		ip->i_size = d->dn_size;
		ip->i_flags = d->dn_flags;
		ip->i_gennum = (uint32_t)d->dn_gen;
		ip->i_owner = d->dn_uid;
		ip->i_group = d->dn_gid;
	}
}

void
ffs_store_inode(uint8_t *blk, const struct inode *ip, const struct ffs_superblock *fs)
{
	uint32_t slot = ffs_ino_to_fsbo(fs, (uint32_t)ip->i_number);
	if (ufs_is_ufs2(ip)) {
		memcpy(blk + (size_t)slot * sizeof(struct ffs_dinode2), ip->i_dinimage,
		    sizeof(struct ffs_dinode2));
		return;
	}
	struct ffs_dinode1 *d = (struct ffs_dinode1 *)(blk + (size_t)slot * sizeof(*d));
	memcpy(d, ip->i_dinimage, sizeof(*d));
	// The 4.2 inode format keeps owner and group in 16 bits as well.
	if (fs->fs_old_inofmt < 2) {
		d->dn_olduid = (uint16_t)ip->i_owner;
		d->dn_oldgid = (uint16_t)ip->i_group;
	}
}

// On failure the caller owns no buffer, though *bpp may still hold the released pointer;
// ffs_balloc resets it to null.
int
ffs_getblk(struct vnode *vp, int64_t lbn, int64_t blkno, int size, bool clear, struct buf **bpp)
{
	KASSERT(blkno >= 0 || blkno == FFS_NOBLK);
	struct buf *bp = getblk(vp, lbn, size, 0, 0);
	*bpp = bp;
	if (bp == nullptr)
		return ENOMEM;
	if (blkno != FFS_NOBLK)
		bp->b_blkno = blkno;
	if (clear) {
		memset(bp->b_data, 0, (size_t)bp->b_bcount);
		bp->b_resid = 0;
	}
	// A negative block number means the buffer has no disk address yet, so there is no old content
	// to preserve.
	if (bp->b_blkno >= 0) {
		int error = fscow_run(bp, false);
		if (error != 0) {
			brelse(bp, BC_INVAL);
			return error;
		}
	}
	return 0;
}

int
ffs_blksize(const struct ffs_superblock *fs, uint64_t size, int64_t lbn)
{
	// Only direct blocks can be short. For a short one, lbn must be the file's last block, as the
	// result comes from size alone.
	if (lbn >= FFS_NDADDR || size >= (uint64_t)(lbn + 1) << fs->fs_bshift)
		return fs->fs_bsize;
	// The tail of a small file: its fragments only.
	uint64_t inblk = size & (uint64_t)(fs->fs_bsize - 1);
	// With 2048-byte fragments a size of 5000 gives 6144; a size on a block boundary gives 0 for
	// the block that would follow.
	return (int)((inblk + (uint64_t)fs->fs_fragsize - 1) & ~(uint64_t)(fs->fs_fragsize - 1));
}
