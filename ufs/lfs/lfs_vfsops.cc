// The log-structured file system in service: mounting a volume from a
// block device (every superblock field checked before use), unmounting,
// inodes found through the inode map of the ifile, file handles and
// space statistics.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syslog.h"
#include "sys/vnode.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ufs/quota.h"
#include "ufs/ffs/fs.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "kern/kern_subr.h"

#pragma weak lfs_flush_pages_all

namespace {

// The mount argument as the caller lays it out: the pointer is held in 32 bits, and the assertion
// below keeps the size at 4 bytes.
struct lfs_mountargs {
	uint32_t ma_fspec;		// user pointer to the device path
};
static_assert(sizeof(struct lfs_mountargs) == 4);

// The handle given out by lfs_vptofh and taken back by lfs_fhtovp. The inode number finds the
// file, the generation tells a reused inode from the old one, and the identifier ties the handle
// to one volume.
struct lfs_fhandle {
	uint16_t fh_len;
	uint16_t fh_pad;
	uint32_t fh_ino;
	int32_t	fh_gen;
	uint32_t fh_ident;
};
static_assert(sizeof(struct lfs_fhandle) == 16);

struct lfs *
lfs_of(struct mount *mp)
{
	return (struct lfs *)VFSTOUFS(mp)->um_fs;
}

// 8192 bytes at a sector of the device, copied out; the buffer dropped.
int
read_sb(struct vnode *devvp, daddr_t sector, struct lfs_superblock *out)
{
	// Starts null so that the release below is skipped when bread hands back no buffer.
	struct buf *bp = nullptr;
	int error = bread(devvp, sector, LFS_SBPAD, nullptr, 0, &bp);
	// A short read at the end of the device would leave part of the record unfilled, so it counts
	// as an I/O error.
	if (error == 0 && (size_t)(bp->b_bcount - bp->b_resid) < sizeof(*out))
		error = EIO;
	if (error == 0)
		memcpy(out, bp->b_data, sizeof(*out));
	if (bp != nullptr)
		brelse(bp, BC_INVAL);
	return error;
}

// Version 1 keeps some fields fixed in memory.
void
v1_compat(struct lfs_superblock *sb)
{
	if (sb->lfs_version != 1)
		return;
	sb->lfs_sumsize = 512;
	sb->lfs_ibsize = sb->lfs_bsize;
	sb->lfs_start = sb->lfs_sboffs[0];
	sb->lfs_tstamp = sb->lfs_inopf;
	sb->lfs_fsbtodb = 0;
}

} // namespace

int
lfs_fsbtodb_shift(const struct lfs *fs)
{
	// Shift from a fragment address to a 512-byte sector: with 1024-byte fragments lfs_ffshift is
	// 10, the shift is 1, and fragment 5 is sector 10. lfs_mountfs refuses an lfs_ffshift below 9,
	// so the result is not negative.
	return (int)fs->lfs_sb.lfs_ffshift - 9;
}

// The inode-map entry of an inode, copied out; EIO when the ifile has no
// block for it (an image the ifile does not cover).
int
lfs_ifile_entry(struct lfs *fs, ino_t ino, struct ifile_entry *ife)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	// The map follows the cleaner blocks and the segment table in the ifile. With lfs_cleansz 1,
	// lfs_segtabsz 2 and 100 entries a block, inode 250 is in block 2 + 1 + 2 = 5, slot 50.
	uint64_t blk = ino / sb->lfs_ifpb + sb->lfs_cleansz + sb->lfs_segtabsz;
	struct inode *ifp = VTOI(fs->lfs_ivnode);
	// The whole block must lie within the ifile; a number past its end gives ENOENT, while a
	// failed read further down gives EIO.
	if ((blk + 1) << sb->lfs_bshift > ifp->i_size)
		return ENOENT;
	size_t esz = sb->lfs_version == 1 ? IFILE_ENTRY_SIZE_V1 : IFILE_ENTRY_SIZE_V2;
	struct buf *bp = nullptr;
	rw_enter(&fs->lfs_iflock, RW_READER);
	int error = bread(fs->lfs_ivnode, (daddr_t)blk, (int)sb->lfs_bsize, nullptr, 0, &bp);
	if (error == 0) {
		// A version 1 entry is shorter than the struct, so the fields it lacks must read as zero.
		memset(ife, 0, sizeof(*ife));
		memcpy(ife, (uint8_t *)bp->b_data + (ino % sb->lfs_ifpb) * esz, esz);
	}
	if (bp != nullptr)
		brelse(bp, 0);
	rw_exit(&fs->lfs_iflock);
	return error != 0 ? EIO : 0;
}

// Reads a segment usage entry.
int
lfs_seguse_read(struct lfs *fs, uint32_t seg, struct seguse *su)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	if (seg >= sb->lfs_nseg)
		return EINVAL;
	// The segment table starts right after the cleaner blocks: with lfs_cleansz 1 and 100 entries
	// a block, segment 250 is entry 50 of block 3.
	daddr_t blk = sb->lfs_cleansz + seg / sb->lfs_sepb;
	size_t esz = sb->lfs_version == 1 ? SEGUSE_SIZE_V1 : SEGUSE_SIZE_V2;
	struct buf *bp = nullptr;
	rw_enter(&fs->lfs_iflock, RW_READER);
	int error = bread(fs->lfs_ivnode, blk, (int)sb->lfs_bsize, nullptr, 0, &bp);
	if (error == 0) {
		memset(su, 0, sizeof(*su));
		memcpy(su, (uint8_t *)bp->b_data + (seg % sb->lfs_sepb) * esz, esz);
	}
	if (bp != nullptr)
		brelse(bp, 0);
	rw_exit(&fs->lfs_iflock);
	return error != 0 ? EIO : 0;
}

// Until the mount is done only the mounting process sees inodes (and
// the cleaner's fast path not even it).
void
lfs_notyet_wait(struct lfs *fs, bool mounter_passes)
{
	mutex_enter(&lfs_lock);
	while ((fs->lfs_flags & LFS_NOTYET) &&
	    (!mounter_passes || curproc == nullptr || curproc->p_pid != fs->lfs_rfpid))
		cv_wait(&fs->lfs_notyetcv, &lfs_lock);
	mutex_exit(&lfs_lock);
}

void
lfs_notyet_done(struct lfs *fs)
{
	// The flag is cleared under the lock the waiters test it with, so no wakeup is lost, and the
	// broadcast reaches every sleeper. lfs_mountfs calls this on failure too.
	mutex_enter(&lfs_lock);
	fs->lfs_flags &= (uint8_t)~LFS_NOTYET;
	cv_broadcast(&fs->lfs_notyetcv);
	mutex_exit(&lfs_lock);
}

// Looks for an inode in core without ever sleeping for its vnode. Zero with a null vnode means it
// is not in the hash, EAGAIN means it is there but busy, and zero with a vnode gives a referenced
// vnode.
int
lfs_fasthashget(dev_t dev, ino_t ino, struct vnode **vpp)
{
	*vpp = nullptr;
	struct vnode *vp = ufs_ihashlookup_interlocked(dev, ino);
	if (vp == nullptr)
		return 0;
	if (vp->v_iflag & VI_XLOCK) {
		// The lookup returned with the interlock held, so this early exit has to drop it.
		mutex_exit(vp->v_interlock);
		if (lfs_dostats)
			lfs_stats[LFS_ST_CLEAN_VNLOCKED]++;
		return EAGAIN;
	}
	if (vget(vp, LK_NOWAIT) != 0) {
		if (lfs_dostats)
			lfs_stats[LFS_ST_CLEAN_INLOCKED]++;
		return EAGAIN;
	}
	*vpp = vp;
	return 0;
}

// Tries the hash first and reads the inode from disk only when it is not in core. The vnode comes
// back referenced but unlocked on both ways: the lock taken by lfs_vget is dropped at the end to
// match lfs_fasthashget.
int
lfs_fastvget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct lfs *fs = (struct lfs *)ump->um_fs;
	*vpp = nullptr;
	lfs_notyet_wait(fs, false);
	int error = lfs_fasthashget(ump->um_dev, ino, vpp);
	if (error != 0 || *vpp != nullptr)
		return error;
	// During an unmount no new inode is brought in; the caller gets EDEADLK instead.
	if (mp->mnt_iflag & IMNT_UNMOUNT)
		return EDEADLK;
	// Not in core: read through the inode map; a vnode that appeared
	// meanwhile is taken from the hash as any other lookup would.
	error = lfs_vget(mp, ino, vpp);
	if (error == 0)
		VOP_UNLOCK(*vpp);
	return error;
}

// Returns the vnode of an inode referenced and exclusively locked, from the hash if it is there.
// Otherwise it finds the disk address, enters a locked, empty inode in the hash, and then fills it
// from the inode block. Failures after the insertion give the vnode up with vput while its mode is
// zero.
int
lfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct lfs *fs = (struct lfs *)ump->um_fs;
	const struct lfs_superblock *sb = &fs->lfs_sb;
	struct ifile_entry ife;
	memset(&ife, 0, sizeof(ife));
	int error;

	*vpp = nullptr;
	// The unused number is refused before any lookup.
	if (ino == LFS_UNUSED_INUM)
		return ENOENT;
	lfs_notyet_wait(fs, true);
retry:
	error = ufs_ihashget(ump->um_dev, ino, LK_EXCLUSIVE, vpp);
	if (error || *vpp != nullptr)
		return error;
	int32_t daddr;
	// The ifile holds the map of all other inodes, so its own address has to come from the
	// superblock.
	if (ino == LFS_IFILE_INUM) {
		daddr = sb->lfs_idaddr;
	} else {
		// Without the ifile there is no map to ask; this is the state before lfs_mountfs has set
		// it and after an unmount has cleared it.
		if (fs->lfs_ivnode == nullptr)
			return EIO;
		error = lfs_ifile_entry(fs, ino, &ife);
		if (error)
			return error;
		daddr = ife.if_daddr;
		if (daddr == LFS_UNUSED_DADDR)
			return ENOENT;
	}
	struct vnode *vp;
	error = getnewvnode(VT_LFS, mp, lfs_vnodeop_p, nullptr, &vp);
	if (error)
		return error;
	struct inode *ip = (struct inode *)kmem_zalloc(sizeof(*ip), KM_SLEEP);
	mutex_enter(&ufs_hashlock);
	// The vnode and inode were allocated without the hash lock, so another thread may have entered
	// the same inode meanwhile. Both are then given back and the lookup starts over, which keeps
	// one in-core inode per number.
	if (ufs_ihashlookup(ump->um_dev, ino) != nullptr) {
		mutex_exit(&ufs_hashlock);
		ungetnewvnode(vp);
		kmem_free(ip, sizeof(*ip));
		goto retry;
	}
	vp->v_vflag |= VV_LOCKSWORK;
	vp->v_data = ip;
	genfs_node_init(vp, &lfs_genfsops);
	ip->i_vnode = vp;
	ip->i_ump = ump;
	ip->i_fs = fs;
	ip->i_dev = ump->um_dev;
	ip->i_number = ino;
	ip->i_dinimage = kmem_zalloc(LFS_DINODE_SIZE, KM_SLEEP);
	ufsquota_init(ip);
	// The vnode is locked before it becomes visible in the hash, so a thread that finds it waits
	// until the inode is filled in or given up.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	ufs_ihashins(ip);
	mutex_exit(&ufs_hashlock);

	struct buf *bp = nullptr;
	const uint32_t ibsize = sb->lfs_ibsize;
	const uint8_t *found = nullptr;
	// The block on disk can be older than the map while writes are in
	// flight: read it again after each tick they take, up to 16 times,
	// or once more when none is in flight.
	int retries = 0;
	bool again = false;
	for (;;) {
		// The address is widened to 64 bits before the shift, so a high fragment address does not
		// overflow.
		error = bread(ump->um_devvp, (daddr_t)((int64_t)daddr << lfs_fsbtodb_shift(fs)),
		    (int)ibsize, nullptr, 0, &bp);
		if (error == 0 && (uint32_t)(bp->b_bcount - bp->b_resid) < ibsize)
			error = EIO;
		// From the last slot: a block holding an inode twice was filled
		// in order, so the later copy is the newer one.
		for (uint32_t i = sb->lfs_inopb; error == 0 && i-- > 0;) {
			const uint8_t *d = (const uint8_t *)bp->b_data + i * LFS_DINODE_SIZE;
			uint32_t num;
			memcpy(&num, d + LFS_DI_INUMBER, 4);
			if (num == ino) {
				found = d;
				break;
			}
		}
		if (error != 0 || found != nullptr)
			break;
		// Only the messages below use this; the fallback to 1 keeps them from dividing by zero.
		const int32_t seglen = fs->lfs_seglen > 0 ? fs->lfs_seglen : 1;
		printf("searched %d entries\n", (int)sb->lfs_inopb);
		printf("offset is 0x%x (seg %d)\n", (unsigned)sb->lfs_offset,
		    (int)((sb->lfs_offset - sb->lfs_start) / seglen));
		printf("block is 0x%llx (seg %lld)\n", (unsigned long long)(uint32_t)daddr,
		    (long long)((daddr - sb->lfs_start) / seglen));
		// The block is invalidated so that the next bread goes to the device instead of finding
		// the same contents in the cache.
		brelse(bp, BC_INVAL);
		// Cleared because the error exit after the loop releases any buffer still named here.
		bp = nullptr;
		mutex_enter(&lfs_lock);
		const bool inflight = fs->lfs_iocount > 0;
		mutex_exit(&lfs_lock);
		if (inflight && retries < 16) {
			retries++;
			(void)kpause("lfs ifind", false, 1, nullptr);
			continue;
		}
		// With nothing in flight a second read is still worth one try, since a write may have
		// ended between the read and the test of lfs_iocount.
		if (!inflight && !again) {
			again = true;
			continue;
		}
		// A block that does not hold the inode the map names is
		// damage: the lookup fails rather than the system.
		error = EIO;
		break;
	}
	if (error) {
		if (bp != nullptr)
			brelse(bp, BC_INVAL);
		vput(vp);
		return error;
	}
	struct ffs_dinode1 *d = ufs_din1(ip);
	// found points into the buffer, so the copy has to come before the release.
	memcpy(d, found, LFS_DINODE_SIZE);
	brelse(bp, 0);
	// In version 2 the access time is kept in the map entry, which overrides the one in the inode.
	// The ifile is left out because no entry was read for it and ife is still all zero.
	if (sb->lfs_version == 2 && ino != LFS_IFILE_INUM) {
		d->dn_atime = (int32_t)ife.if_atime_sec;
		d->dn_atimens = (int32_t)ife.if_atime_nsec;
	}
	ip->i_filemode = d->dn_mode;
	ip->i_nlink = d->dn_nlink;
	ip->i_size = d->dn_size;
	ip->i_flags = d->dn_flags;
	ip->i_gennum = (uint32_t)d->dn_gen;
	ip->i_owner = d->dn_uid;
	ip->i_group = d->dn_gid;
	// A size the block tree cannot hold is damage too. The half-built
	// vnode must not stay in the inode hash as a live inode: with no mode
	// it is recycled at once.
	if (ip->i_size > sb->lfs_maxfilesize) {
		ip->i_filemode = 0;
		d->dn_mode = 0;
		vput(vp);
		return EIO;
	}
	// Takes the address of vp because the vnode may be exchanged for another, as with a device
	// alias; only the vp left afterwards may be used.
	ufs_vinit(mp, lfs_specop_p, lfs_fifoop_p, &vp);
	lfs_init_fragsizes(ip);
	ip->i_devvp = ump->um_devvp;
	// Each loaded inode holds its own reference on the device vnode.
	vref(ip->i_devvp);
	vp->v_size = vp->v_writesize = (off_t)ip->i_size;
	*vpp = vp;
	return 0;
}

// Frees the disk image and then the inode, as lfs_vget allocated them; the image may be missing.
void
lfs_inode_free(struct inode *ip)
{
	if (ip->i_dinimage != nullptr)
		kmem_free(ip->i_dinimage, LFS_DINODE_SIZE);
	kmem_free(ip, sizeof(*ip));
}

int
lfs_vptofh(struct vnode *vp, void *fhp, size_t *fh_size)
{
	struct inode *ip = VTOI(vp);
	// A buffer that is too small gets the needed size back with E2BIG, so the caller can try again
	// with 16 bytes.
	if (*fh_size < sizeof(struct lfs_fhandle)) {
		*fh_size = sizeof(struct lfs_fhandle);
		return E2BIG;
	}
	*fh_size = sizeof(struct lfs_fhandle);
	struct lfs_fhandle fh;
	// Clearing the whole handle keeps stack contents out of fh_pad and makes two handles of one
	// file equal byte for byte.
	memset(&fh, 0, sizeof(fh));
	fh.fh_len = sizeof(fh);
	fh.fh_ino = (uint32_t)ip->i_number;
	fh.fh_gen = (int32_t)ip->i_gennum;
	fh.fh_ident = ((struct lfs *)ip->i_fs)->lfs_sb.lfs_ident;
	memcpy(fhp, &fh, sizeof(fh));
	return 0;
}

int
lfs_fhtovp(struct mount *mp, void *fhp, struct vnode **vpp)
{
	struct lfs *fs = lfs_of(mp);
	const struct lfs_superblock *sb = &fs->lfs_sb;
	struct lfs_fhandle fh;
	// Only the two length bytes are read at first; the rest is copied once they say the handle is
	// the full 16 bytes.
	memcpy(&fh, fhp, sizeof(fh.fh_len));
	*vpp = nullptr;
	if (fh.fh_len != sizeof(fh))
		return EINVAL;
	memcpy(&fh, fhp, sizeof(fh));
	if (fh.fh_ino == 0 || fh.fh_ident != sb->lfs_ident)
		return ESTALE;
	uint64_t iblocks = VTOI(fs->lfs_ivnode)->i_size >> sb->lfs_bshift;
	uint64_t meta = (uint64_t)sb->lfs_cleansz + sb->lfs_segtabsz;
	// The first test keeps the unsigned subtraction from wrapping. With 10 ifile blocks, 3 of them
	// before the map, and 100 entries a block, numbers above 700 are stale.
	if (iblocks <= meta || fh.fh_ino > (iblocks - meta) * sb->lfs_ifpb)
		return ESTALE;
	struct vnode *nvp;
	int error = mp->mnt_op->vfs_vget(mp, fh.fh_ino, &nvp);
	// An inode that is gone means an old handle, hence ESTALE; other errors pass through
	// unchanged.
	if (error)
		return error == ENOENT ? ESTALE : error;
	struct inode *ip = VTOI(nvp);
	// A free inode or another generation means the number no longer stands for the file the handle
	// was made for. The vnode came back locked, so vput drops both lock and reference.
	if (ip->i_filemode == 0 || ip->i_gennum != (uint32_t)fh.fh_gen) {
		vput(nvp);
		return ESTALE;
	}
	*vpp = nvp;
	return 0;
}

// Writes the superblock record to the copy at a fragment address.
int
lfs_writesuper(struct lfs *fs, int32_t daddr)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	uint64_t now = ufs_now_seconds();
	if (sb->lfs_version == 1)
		sb->lfs_inopf = (uint32_t)now;
	sb->lfs_tstamp = now;
	sb->lfs_cksum = lfs_sb_cksum(sb);
	struct buf *bp = getblk(fs->lfs_devvp, (daddr_t)((int64_t)daddr << lfs_fsbtodb_shift(fs)),
	    LFS_SBPAD, 0, 0);
	if (bp == nullptr)
		return ENOMEM;
	memset(bp->b_data, 0, LFS_SBPAD);
	memcpy(bp->b_data, sb, sizeof(*sb));
	int error = bwrite(bp);
	// Fetches the buffer again only to invalidate it, so no cached copy of the superblock stays
	// behind.
	bp = getblk(fs->lfs_devvp, (daddr_t)((int64_t)daddr << lfs_fsbtodb_shift(fs)), LFS_SBPAD, 0, 0);
	if (bp != nullptr)
		brelse(bp, BC_INVAL);
	return error;
}

namespace {

int
write_both_supers(struct lfs *fs)
{
	// The second copy is written even if the first fails, so one bad spot does not leave both old;
	// the first error wins.
	int e0 = lfs_writesuper(fs, fs->lfs_sb.lfs_sboffs[0]);
	int e1 = lfs_writesuper(fs, fs->lfs_sb.lfs_sboffs[1]);
	return e0 != 0 ? e0 : e1;
}

void
free_fs(struct lfs *fs)
{
	// Both flag arrays share one allocation, with the second starting at lfs_nseg, so only the
	// first pointer is freed. It is null when a mount failed before the ifile was loaded.
	if (fs->lfs_suflags[0] != nullptr)
		kmem_free(fs->lfs_suflags[0], 2 * sizeof(uint32_t) * fs->lfs_sb.lfs_nseg);
	lfs_free_resblks(fs);
	lfs_free_bitmap(fs);
	lfs_seg_destroy(fs);
	rw_destroy(&fs->lfs_fraglock);
	rw_destroy(&fs->lfs_iflock);
	kmem_free(fs, sizeof(*fs));
}

} // namespace

// Picks a superblock, builds the in-core records, loads the ifile and the segment flags, and on a
// writable mount rolls the log forward. The device must already be open, and a failure leaves
// closing it to the caller. Up to the building of the records a failure only frees the superblock
// copies; after that it sets error and runs on to the common teardown near the end.
int
lfs_mountfs(struct vnode *devvp, struct mount *mp, struct lwp *l)
{
	kauth_cred_t cred = l != nullptr ? l->l_cred : NOCRED;
	const bool ronly = (mp->mnt_flag & MNT_RDONLY) != 0;
	int error;

	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	// Buffers cached from earlier use of the device are dropped, so the superblocks are read from
	// the disk itself.
	error = vinvalbuf(devvp, 1, cred, l, false, 0);
	VOP_UNLOCK(devvp);
	if (error)
		return error;

	// One allocation holds both copies, so freeing s0 frees s1 too, also when chosen points at s1.
	struct lfs_superblock *s0 = (struct lfs_superblock *)kmem_zalloc(2 * sizeof(*s0), KM_SLEEP);
	struct lfs_superblock *s1 = s0 + 1;
	daddr_t sector = LFS_LABELPAD / 512;
	error = read_sb(devvp, sector, s0);
	// A version 2 copy must name its own place: followed once at most.
	for (int hop = 0; error == 0; hop++) {
		// These ranges come first because the shifts below rely on them: lfs_ffshift - 9 stays
		// between 0 and 7.
		if (s0->lfs_magic != LFS_MAGIC || s0->lfs_bsize < 512 || s0->lfs_bsize > 65536 ||
		    s0->lfs_version > 2 || s0->lfs_inodefmt != 0 || s0->lfs_ffshift < 9 ||
		    s0->lfs_ffshift > 16) {
			error = EINVAL;
			break;
		}
		if (s0->lfs_version == 1)
			break;
		// With 1024-byte fragments a copy that names fragment 16 belongs at sector 32. If it was
		// read elsewhere, sector 32 is read next, and that copy must name sector 32 itself or the
		// mount fails with EINVAL.
		daddr_t own = (daddr_t)((int64_t)s0->lfs_sboffs[0] << (s0->lfs_ffshift - 9));
		if (own == sector)
			break;
		if (hop == 1 || s0->lfs_sboffs[0] <= 0) {
			error = EINVAL;
			break;
		}
		sector = own;
		error = read_sb(devvp, sector, s0);
	}
	if (error == 0) {
		int64_t fsz = s0->lfs_version == 1 ? 512 : (int64_t)1 << s0->lfs_ffshift;
		int32_t a1 = s0->lfs_sboffs[1];
		// The second copy must lie past the first 16384 bytes: with 1024-byte fragments that is 2
		// * 8 = 16, so 17 is the lowest address taken. Zero and negative addresses fail the same
		// test.
		if (a1 == 0 || a1 <= 2 * (LFS_SBPAD / fsz))
			error = EINVAL;
		else
			error = read_sb(devvp, (daddr_t)(a1 * (fsz / 512)), s1);
		if (error == EIO)
			error = EINVAL;
	}
	struct lfs_superblock *chosen = s0;
	// Of two valid copies the older one is used: with serials 12 and 11 the second is chosen and
	// its serial is raised to 12. On a tie, or when the second is not valid, the first stays.
	// Version 1 compares times instead of serials.
	if (error == 0 && lfs_sb_valid(s1, 0) == 0 && s1->lfs_magic == LFS_MAGIC) {
		uint64_t a = s0->lfs_version == 1 ? s0->lfs_inopf : s0->lfs_serial;
		uint64_t b = s1->lfs_version == 1 ? s1->lfs_inopf : s1->lfs_serial;
		if (b < a)
			chosen = s1;
		// The log past the older checkpoint may hold summaries up to
		// the newer serial: later ones must still rise above them.
		if (chosen == s1 && s0->lfs_version == 2)
			s1->lfs_serial = s0->lfs_serial;
	}
	if (error == 0) {
		v1_compat(chosen);
		error = lfs_sb_valid(chosen, 0);
	}
	// The log's end and the ifile's inode must lie on the partition.
	const int32_t ends[2] = {chosen->lfs_offset, chosen->lfs_idaddr};
	for (int32_t a : ends) {
		if (error)
			break;
		struct buf *bp = nullptr;
		// Only whether the fragment can be read in full matters here; its contents are thrown
		// away.
		int e = bread(devvp, (daddr_t)((int64_t)a << (chosen->lfs_ffshift - 9)),
		    (int)chosen->lfs_fsize, nullptr, 0, &bp);
		if (e == 0 && bp->b_resid != 0)
			e = EIO;
		if (bp != nullptr)
			brelse(bp, BC_INVAL);
		if (e)
			error = EINVAL;
	}
	if (error) {
		kmem_free(s0, 2 * sizeof(*s0));
		return error;
	}

	// A writable volume needs room for nine blocks in the buffer cache
	// (a low-water mark under the fixed part is too small too, not a
	// difference that wraps).
	if (error == 0 && !ronly && (uint64_t)bufmem_lowater / 4 < 40960 +
	    (uint64_t)((((9u << chosen->lfs_bshift) >> chosen->lfs_ffshift) << chosen->lfs_ffshift)))
		error = EFBIG;
	// For 8192-byte blocks the sum above is 40960 + 73728 = 114688, so bufmem_lowater has to be at
	// least 458752 for a writable mount.
	if (error) {
		kmem_free(s0, 2 * sizeof(*s0));
		return error;
	}
	struct lfs *fs = (struct lfs *)kmem_zalloc(sizeof(*fs), KM_SLEEP);
	memcpy(&fs->lfs_sb, chosen, sizeof(fs->lfs_sb));
	kmem_free(s0, 2 * sizeof(*s0));
	struct lfs_superblock *sb = &fs->lfs_sb;
	if (sb->lfs_resvseg == 0)
		sb->lfs_resvseg = lfs_resvseg_default(sb->lfs_minfreeseg);
	fs->lfs_seglen = lfs_segtod(sb);
	fs->lfs_devvp = devvp;
	fs->lfs_devbsize = 512;
	fs->lfs_nactive = 1;
	fs->lfs_ronly = ronly;
	fs->lfs_fmod = !ronly;
	// From here other processes wait in lfs_notyet_wait. The pid lets this one load the ifile
	// below without waiting for itself.
	if (l != nullptr && l->l_proc != nullptr) {
		fs->lfs_flags |= LFS_NOTYET;
		fs->lfs_rfpid = l->l_proc->p_pid;
	}
	rw_init(&fs->lfs_fraglock);
	rw_init(&fs->lfs_iflock);
	lfs_seg_init(fs);
	lfs_setup_resblks(fs);

	struct ufs_mountdata *ump = (struct ufs_mountdata *)kmem_zalloc(sizeof(*ump), KM_SLEEP);
	mutex_init(&ump->um_lock, MUTEX_DEFAULT, IPL_NONE);
	ump->um_mount = mp;
	ump->um_dev = v_rdev(devvp);
	ump->um_devvp = devvp;
	ump->um_layout = UFS_LAYOUT_UFS1;
	ump->um_ops = &lfs_ufsops;
	ump->um_fs = fs;
	fs->lfs_mp = mp;
	ump->um_ptrsperblk = sb->lfs_nindir;
	// Counting trailing zeros gives the logarithm only for a power of two: 2048 pointers a block
	// give 11.
	ump->um_ptrshift = __builtin_ctz(sb->lfs_nindir);
	ump->um_ptrtodevshift = lfs_fsbtodb_shift(fs);
	ump->um_bshift = (int)sb->lfs_bshift;
	ump->um_seqstep = (int)sb->lfs_frag;
	ump->um_shortlinkmax = sb->lfs_maxsymlinklen;
	ump->um_dirchunk = 512;
	ump->um_filesizemax = (off_t)sb->lfs_maxfilesize;
	ump->um_fragsize = (int32_t)sb->lfs_fsize;

	// Has to be set before the lfs_vget below, which finds the volume through the mount.
	mp->mnt_data = ump;
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)v_rdev(devvp);
	mp->mnt_stat.f_fsidx.__fsid_val[1] = makefstype("lfs");
	mp->mnt_stat.f_fsid = (u_long)mp->mnt_stat.f_fsidx.__fsid_val[0];
	mp->mnt_stat.f_namemax = UFS_MAXNAMLEN;
	mp->mnt_stat.f_iosize = sb->lfs_bsize;
	if (sb->lfs_maxsymlinklen > 0)
		mp->mnt_iflag |= IMNT_DTYPE;
	else
		mp->mnt_iflag &= ~IMNT_DTYPE;
	mp->mnt_fs_bshift = (int)sb->lfs_bshift;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_flag |= MNT_LOCAL;
	v_specmountpoint(devvp) = mp;

	struct vnode *ivp = nullptr;
	error = lfs_vget(mp, LFS_IFILE_INUM, &ivp);
	// The ifile must be a regular file long enough for the cleaner blocks and the whole segment
	// table, since lfs_seguse_read does not compare its block with the file size.
	if (error == 0 && (ivp->v_type != VREG ||
	    (VTOI(ivp)->i_size >> sb->lfs_bshift) < (uint64_t)sb->lfs_cleansz + sb->lfs_segtabsz)) {
		vput(ivp);
		error = EIO;
	}
	uint32_t nseg = sb->lfs_nseg;
	if (error == 0) {
		// Set before the loop because lfs_seguse_read reads through it. The extra reference
		// belongs to this field; the one from lfs_vget is dropped once the tables are built.
		fs->lfs_ivnode = ivp;
		vref(ivp);
		fs->lfs_suflags[0] = (uint32_t *)kmem_zalloc(2 * sizeof(uint32_t) * nseg, KM_SLEEP);
		fs->lfs_suflags[1] = fs->lfs_suflags[0] + nseg;
		for (uint32_t i = 0; i < nseg && error == 0; i++) {
			struct seguse su;
			error = lfs_seguse_read(fs, i, &su);
			fs->lfs_suflags[0][i] = fs->lfs_suflags[1][i] = su.su_flags;
		}
		if (error == 0)
			error = lfs_build_bitmap(fs);
		VOP_UNLOCK(ivp);
		vrele(ivp);
		if (error) {
			vgone(fs->lfs_ivnode);
			fs->lfs_ivnode = nullptr;
		}
	}
	// A read-only mount skips this check; lfs_mount makes it when such a volume is later made
	// writable.
	if (error == 0 && !ronly && !lfs_log_valid(fs)) {
		vgone(fs->lfs_ivnode);
		fs->lfs_ivnode = nullptr;
		error = EINVAL;
	}
	int rolled = 0;
	if (error == 0 && !ronly) {
		// The superblocks keep naming the checkpoint until the one
		// that ends the roll-forward: a cut before it rolls again.
		sb->lfs_pflags &= (uint16_t)~LFS_PF_CLEAN;
		error = write_both_supers(fs);
		if (error) {
			vgone(fs->lfs_ivnode);
			fs->lfs_ivnode = nullptr;
		} else {
			rolled = lfs_roll_forward(fs);
			fs->lfs_ckp_ifsize = VTOI(fs->lfs_ivnode)->i_size;
			lfs_order_freelist(fs);
		}
	}
	// Waiters are released on success and failure alike, and before the checkpoint below.
	lfs_notyet_done(fs);
	if (error) {
		// Undoes the setup. The ifile vnode is already gone by now, as each failing step above
		// disposed of it. Buffers are then discarded without being written back.
		v_specmountpoint(devvp) = nullptr;
		free_fs(fs);
		mutex_destroy(&ump->um_lock);
		kmem_free(ump, sizeof(*ump));
		mp->mnt_data = nullptr;
		mp->mnt_flag &= ~MNT_LOCAL;
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		(void)vinvalbuf(devvp, 0, cred, l, false, 0);
		VOP_UNLOCK(devvp);
		return error;
	}
	// A checkpoint right away makes the recovered segments part of the volume's recorded state, so
	// the next mount need not roll over them again.
	if (rolled > 0) {
		printf("lfs: rolled forward %d partial segments\n", rolled);
		(void)lfs_segwrite(mp, SEGM_CKP | SEGM_SYNC);
	}
	(void)lfs_statvfs(mp, &mp->mnt_stat);
	mutex_enter(&lfs_lock);
	// Counted only for a mount that succeeded; lfs_unmount takes it back.
	lfs_writer_mounts++;
	mutex_exit(&lfs_lock);
	(void)lfs_writer_start();
	printf("WARNING: the log-structured file system is experimental\n"
	    "WARNING: it may cause system crashes and/or corrupt data\n");
	return 0;
}

// Serves three requests: reporting the arguments, changing a mounted volume between read-only and
// writable, and a new mount. A new mount resolves and opens the device and passes it to
// lfs_mountfs; its reference is kept until lfs_unmount.
int
lfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct lfs_mountargs *args = (struct lfs_mountargs *)data;
	struct lwp *l = curlwp;
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct vnode *devvp = nullptr;
	int error = 0;

	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	if (mp->mnt_flag & MNT_GETARGS) {
		if (ump == nullptr)
			return EIO;
		args->ma_fspec = 0;
		*data_len = sizeof(*args);
		return 0;
	}
	const bool update = (mp->mnt_flag & MNT_UPDATE) != 0;
	if (update) {
		if (ump == nullptr)
			return EINVAL;
		struct lfs *fs = (struct lfs *)ump->um_fs;
		// Making the volume writable needs write permission on the device and a valid log; both
		// are checked before any state changes.
		if (fs->lfs_ronly && (mp->mnt_iflag & IMNT_WANTRDWR)) {
			vn_lock(ump->um_devvp, LK_EXCLUSIVE | LK_RETRY);
			error = genfs_can_mount(ump->um_devvp, VREAD | VWRITE, l->l_cred);
			VOP_UNLOCK(ump->um_devvp);
			if (error)
				return error;
			if (!lfs_log_valid(fs))
				return EINVAL;
			// The files in use were read from the checkpoint, so the
			// log after it is not taken back; its serials are passed,
			// so no later walk mixes it with what is written now.
			(void)lfs_log_tail(fs, ump->um_devvp);
			fs->lfs_ronly = 0;
			fs->lfs_fmod = 1;
			if (fs->lfs_sb.lfs_pflags & LFS_PF_CLEAN) {
				fs->lfs_sb.lfs_pflags &= (uint16_t)~LFS_PF_CLEAN;
				(void)lfs_writesuper(fs, fs->lfs_sb.lfs_sboffs[0]);
				(void)lfs_writesuper(fs, fs->lfs_sb.lfs_sboffs[1]);
			}
			// Once writes are taken (a clean volume drops them).
			lfs_order_freelist(fs);
		}
		// Made read-only: everything written, then the clean mark.
		if (!fs->lfs_ronly && (mp->mnt_flag & MNT_RDONLY)) {
			(void)lfs_segwrite(mp, SEGM_CKP | SEGM_SYNC);
			// Set after the checkpoint, and before the clean mark goes to both superblocks, so the
			// mark follows the last log write.
			fs->lfs_ronly = 1;
			fs->lfs_sb.lfs_pflags |= LFS_PF_CLEAN;
			(void)write_both_supers(fs);
		}
		return args->ma_fspec == 0 ? EINVAL : 0;
	}
	if (args->ma_fspec == 0)
		return EINVAL;
	// From here devvp carries a reference that every failing exit has to drop.
	error = namei_simple_user((const char *)(uintptr_t)args->ma_fspec, NSM_FOLLOW_NOEMULROOT,
	    &devvp);
	if (error)
		return error;
	if (devvp->v_type != VBLK)
		error = ENOTBLK;
	else if (bdevsw_lookup(v_rdev(devvp)) == nullptr)
		error = ENXIO;
	if (error == 0) {
		mode_t accessmode = VREAD | ((mp->mnt_flag & MNT_RDONLY) ? 0 : VWRITE);
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		error = genfs_can_mount(devvp, accessmode, l->l_cred);
		VOP_UNLOCK(devvp);
	}
	// Allocated before the error test, so the shared exit below can free it whatever failed.
	char *onname = (char *)kmem_zalloc(MAXPATHLEN, KM_SLEEP);
	size_t done;
	if (error == 0)
		error = copyinstr(path, onname, MAXPATHLEN, &done);
	if (error == 0)
		error = copyinstr((const void *)(uintptr_t)args->ma_fspec,
		    mp->mnt_stat.f_mntfromname, sizeof(mp->mnt_stat.f_mntfromname), &done);
	if (error) {
		kmem_free(onname, MAXPATHLEN);
		vrele(devvp);
		return error;
	}
	// The close after a failed mount must use the same mode as this open.
	int xflags = (mp->mnt_flag & MNT_RDONLY) ? FREAD : FREAD | FWRITE;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_OPEN(devvp, xflags, FSCRED);
	VOP_UNLOCK(devvp);
	if (error == 0) {
		strlcpy(mp->mnt_stat.f_mntonname, onname, sizeof(mp->mnt_stat.f_mntonname));
		strlcpy(mp->mnt_stat.f_fstypename, "lfs", sizeof(mp->mnt_stat.f_fstypename));
		error = lfs_mountfs(devvp, mp, l);
		if (error) {
			vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(devvp, xflags, NOCRED);
			VOP_UNLOCK(devvp);
		}
	}
	if (error) {
		kmem_free(onname, MAXPATHLEN);
		vrele(devvp);
		return error;
	}
	struct lfs *fs = lfs_of(mp);
	memset(fs->lfs_sb.lfs_fsmnt, 0, sizeof(fs->lfs_sb.lfs_fsmnt));
	// The field was cleared first, so a short path is padded with zeros and a long one is cut at
	// the field's size.
	memcpy(fs->lfs_sb.lfs_fsmnt, onname, MIN(strlen(onname), sizeof(fs->lfs_sb.lfs_fsmnt)));
	kmem_free(onname, MAXPATHLEN);
	return 0;
}

// Writes the log out, reclaims all vnodes but the ifile, writes again, marks the volume clean and
// then takes the mount apart. Up to and including the flush an error leaves the volume mounted;
// after that the teardown runs to its end, and an error can only be the one from closing the
// device.
int
lfs_unmount(struct mount *mp, int mntflags)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct lfs *fs = (struct lfs *)ump->um_fs;
	struct vnode *devvp = ump->um_devvp;
	int flags = (mntflags & MNT_FORCE) ? FORCECLOSE : 0;
	lfs_sleepers_drain(fs);
	int error = quota1_umount(mp, flags);
	if (error == 0 && !fs->lfs_ronly)
		(void)lfs_segwrite(mp, SEGM_CKP | SEGM_SYNC);
	// The ifile vnode is passed over here because the checkpoint that follows still has to write
	// the inode map.
	if (error == 0)
		error = vflush(mp, fs->lfs_ivnode, flags);
	if (error) {
		// The volume stays: its cleaner may wait again.
		mutex_enter(&lfs_lock);
		fs->lfs_unmounting = false;
		mutex_exit(&lfs_lock);
		return error;
	}
	// Reclaiming removed files changed the inode map.
	if (!fs->lfs_ronly)
		(void)lfs_segwrite(mp, SEGM_CKP | SEGM_SYNC);
	if (!fs->lfs_ronly) {
		// The clean mark goes out only after the last checkpoint, and a read-only volume is not
		// written at all.
		fs->lfs_sb.lfs_pflags |= LFS_PF_CLEAN;
		(void)write_both_supers(fs);
	}
	// Pages still charged here after every vnode went mean an accounting
	// leak; say so before the record goes.
	if (fs->lfs_pages > 0)
		printf("lfs_unmount: still claim %d pages (%d in subsystem)\n", fs->lfs_pages,
		    lfs_subsys_pages);
	struct vnode *ivp = fs->lfs_ivnode;
	// The field is cleared first, so the ifile cannot be reached through the volume while its
	// vnode is being reclaimed.
	fs->lfs_ivnode = nullptr;
	vgone(ivp);
	if (devvp->v_type != VBAD)
		v_specmountpoint(devvp) = nullptr;
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	// Must come before free_fs, because the close mode is read from the volume record.
	error = VOP_CLOSE(devvp, fs->lfs_ronly ? FREAD : FREAD | FWRITE, NOCRED);
	vput(devvp);
	free_fs(fs);
	mutex_destroy(&ump->um_lock);
	kmem_free(ump, sizeof(*ump));
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	mutex_enter(&lfs_lock);
	lfs_writer_mounts--;
	mutex_exit(&lfs_lock);
	return error;
}

int
lfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct lfs *fs = lfs_of(mp);
	const struct lfs_superblock *sb = &fs->lfs_sb;
	if (sb->lfs_magic != LFS_MAGIC)
		panic("lfs_statvfs: magic");
	// Counts the part of lfs_dmeta that falls to clean segments: with lfs_dmeta 1000 and 30 of 100
	// segments clean, it is 300.
	int64_t cmeta = ((int64_t)sb->lfs_dmeta * sb->lfs_nclean) / sb->lfs_nseg;
	int64_t ifblocks = fs->lfs_ivnode != nullptr ? ufs_blocks(VTOI(fs->lfs_ivnode)) : 0;
	sbp->f_bsize = sb->lfs_bsize;
	sbp->f_frsize = sb->lfs_fsize;
	sbp->f_iosize = sb->lfs_bsize;
	// With lfs_dsize 100000, lfs_dmeta 1000, 300 from above and 200 blocks in the ifile, 98500 are
	// reported. Sums are signed and clamped, so a negative one reads as 0 instead of a huge count.
	int64_t blocks = (int64_t)sb->lfs_dsize - sb->lfs_dmeta - cmeta - ifblocks;
	sbp->f_blocks = blocks > 0 ? (uint64_t)blocks : 0;
	int64_t bfree = (int64_t)sb->lfs_bfree - cmeta;
	sbp->f_bfree = bfree > 0 ? (uint64_t)bfree : 0;
	int64_t base = (int64_t)sb->lfs_dsize - sb->lfs_dmeta - cmeta;
	// Going on with these numbers, a 10 percent reserve of 98700 is 9870; if 39700 blocks are
	// free, 29830 are available.
	sbp->f_bresvd = base > 0 ? (uint64_t)base * sb->lfs_minfree / 100 : 0;
	sbp->f_bavail = sbp->f_bfree > sbp->f_bresvd ? sbp->f_bfree - sbp->f_bresvd : 0;
	uint32_t perib = sb->lfs_ibsize >> sb->lfs_ffshift;
	// Inodes have no fixed table, so their number is estimated from the free space: 40000 free
	// fragments at 8 to an inode block, with 64 inodes each, give 320000.
	uint64_t files = sb->lfs_bfree > 0 && perib != 0 ?
	    (uint64_t)(sb->lfs_bfree / perib) * sb->lfs_inopb : 0;
	sbp->f_files = files;
	sbp->f_ffree = sbp->f_favail = files > sb->lfs_nfiles ? files - sb->lfs_nfiles : 0;
	sbp->f_fresvd = 0;
	// lfs_mountfs passes the mount's own record, which needs no copying onto itself.
	if (sbp != &mp->mnt_stat)
		copy_statvfs_info(sbp, mp);
	return 0;
}

int
lfs_sync(struct mount *mp, int waitfor, kauth_cred_t)
{
	struct lfs *fs = lfs_of(mp);
	if (fs->lfs_ronly)
		return 0;
	// While log wrap is stopped, a sync that would wrap the log writes
	// nothing; a waiting sync (unmount, fsync of the volume) still writes.
	if (waitfor != MNT_WAIT) {
		mutex_enter(&lfs_lock);
		// The next segment lying below the current one means the log is about to start over, as
		// when segment 99 is followed by 0.
		const bool wraps = fs->lfs_nowrap > 0 && fs->lfs_sb.lfs_nextseg < fs->lfs_sb.lfs_curseg;
		// The status test logs the notice and wakes the waiters once, not on every sync that finds
		// the log stopped.
		if (wraps && fs->lfs_wrapstatus != LFS_WRAP_WAITING) {
			fs->lfs_wrapstatus = LFS_WRAP_WAITING;
			log(LOG_NOTICE, "%s: waiting at log wrap\n", fs->lfs_sb.lfs_fsmnt);
			cv_broadcast(&fs->lfs_wrapcv);
		}
		mutex_exit(&lfs_lock);
		if (wraps)
			return 0;
	}
	// This write takes every ended change with it: let go of the
	// vnodes held for them first, so removed files they were the last
	// holds on are freed in the same write.
	mutex_enter(&lfs_lock);
	// Only the test is made under the lock; the calls below run after it is dropped.
	const bool marked = fs->lfs_dirvcount > 0;
	mutex_exit(&lfs_lock);
	if (marked) {
		lfs_dirops_writing(fs);
		lfs_release_dirops(fs);
		vrele_flush();
	}
	// Pages written through mappings join their files' buffers first.
	if (lfs_flush_pages_all != nullptr)
		lfs_flush_pages_all(mp);
	// Every sync makes a checkpoint, but only MNT_WAIT adds SEGM_SYNC.
	return lfs_segwrite(mp, SEGM_CKP | (waitfor == MNT_WAIT ? SEGM_SYNC : 0));
}

// Mounts the root volume from rootvp, which goes straight to lfs_mountfs without the lookup,
// permission check and open of lfs_mount.
int
lfs_mountroot(void)
{
	if (root_device == nullptr ||
	    device_class(root_device) != DV_DISK || rootvp == nullptr)
		return ENODEV;
	struct mount *mp;
	int error = vfs_rootmountalloc("lfs", "root_device", &mp);
	if (error)
		return error;
	error = lfs_mountfs(rootvp, mp, curlwp);
	if (error) {
		// The mount is not on the list yet, so releasing and destroying it is all the cleanup
		// needed.
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		return error;
	}
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	struct lfs *fs = lfs_of(mp);
	memset(fs->lfs_sb.lfs_fsmnt, 0, sizeof(fs->lfs_sb.lfs_fsmnt));
	strlcpy(fs->lfs_sb.lfs_fsmnt, mp->mnt_stat.f_mntonname, 90);
	(void)lfs_statvfs(mp, &mp->mnt_stat);
	vfs_unbusy(mp, false, nullptr);
	// The superblock's last write time becomes the hint for the system clock; version 1 has it
	// too, through v1_compat.
	setrootfstime((time_t)fs->lfs_sb.lfs_tstamp);
	return 0;
}

namespace {
// Counts lfs_init calls against lfs_done calls, so the shared setup runs for the first user and is
// undone with the last.
int lfs_initcount;
}

void
lfs_init(void)
{
	if (lfs_initcount++ == 0) {
		// The lock is set up first, ahead of the code that may use it.
		lfs_lock_init();
		ufs_init();
		lfs_sysctl_attach();
	}
}

void
lfs_reinit(void)
{
	ufs_reinit();
}

void
lfs_done(void)
{
	if (--lfs_initcount == 0) {
		lfs_sysctl_detach();
		ufs_done();
	}
}

namespace {

int
lfs_extattrctl(struct mount *, int, struct vnode *vp, int, const char *)
{
	// The vnode arrives locked, and the lock is dropped here even though the request is refused.
	if (vp != nullptr)
		VOP_UNLOCK(vp);
	return EOPNOTSUPP;
}

int
lfs_snapshot(struct mount *, struct vnode *, void *)
{
	return EOPNOTSUPP;
}

int
lfs_suspendctl(struct mount *, int)
{
	return EOPNOTSUPP;
}

// The null entry ends the list.
const struct vnodeopv_desc *const lfs_vnodeopv_descs[] = {
	&lfs_vnodeop_opv_desc,
	&lfs_specop_opv_desc,
	&lfs_fifoop_opv_desc,
	nullptr,
};

} // namespace

// The entry points of the type. Start, root and quota control are the shared ufs routines, and the
// rename lock is the genfs one. The minimum argument size is the same one lfs_mount checks.
struct vfsops lfs_vfsops = {
	.vfs_name = "lfs",
	.vfs_min_mount_data = sizeof(struct lfs_mountargs),
	.vfs_mount = lfs_mount,
	.vfs_start = ufs_start,
	.vfs_unmount = lfs_unmount,
	.vfs_root = ufs_root,
	.vfs_quotactl = ufs_quotactl,
	.vfs_statvfs = lfs_statvfs,
	.vfs_sync = lfs_sync,
	.vfs_vget = lfs_vget,
	.vfs_fhtovp = lfs_fhtovp,
	.vfs_vptofh = lfs_vptofh,
	.vfs_init = lfs_init,
	.vfs_reinit = lfs_reinit,
	.vfs_done = lfs_done,
	.vfs_mountroot = lfs_mountroot,
	.vfs_snapshot = lfs_snapshot,
	.vfs_extattrctl = lfs_extattrctl,
	.vfs_suspendctl = lfs_suspendctl,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = lfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};
