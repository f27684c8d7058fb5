// Inode numbers of a mounted fast file system: where a new inode goes
// (directories spread over the groups, files near their directory), the
// search of a group's inode-used map, version-2 inode blocks initialised
// only when first needed, and inode numbers given back to their group.
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "sys/wapbl.h"

// The journal's inode list, where the kernel has a journal.
#pragma weak wapbl_register_inode
#pragma weak wapbl_unregister_inode
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/ufs_extern.h"
#include "sys/arc4random.h"

namespace {

// Allocates and frees inode numbers through the inode-used maps in the group headers. ffs_valloc
// chooses a starting group, with dirpref doing so for directories, and passes ffs_nodealloccg to
// ffs_hashalloc as the search of a single group; it then gets the vnode and prepares the inode for
// reuse. ffs_freefile reverses the map change, and ffs_checkfreefile only looks at it. Free-inode
// and directory counts exist in the group header, the in-memory summary array and the superblock
// totals, and have to change together. um_lock guards the last two, while the header is changed
// through its buffer.
enum { SUM_NDIRS = 0, SUM_FREEBLKS = 1, SUM_FREEINOS = 2, SUM_FREEFRAGS = 3 };
constexpr int IFMT = 0xF000, IFDIR = 0x4000;

uint32_t
gen_random(void)
{
	return _arc4random();
}

// The group of a new directory, times fs_inospercg.
int64_t
dirpref(struct inode *pip, bool at_root)
{
	struct ufs_mountdata *ump = pip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	const struct ffs_grpsum *sum = ump->um_fsload->fl_sumarray;
	const uint8_t *cgdirs = ump->um_fsload->fl_cgdirs;
	int ncg = fs->fs_ncgs;
	// The averages are rounded down and serve as the yardstick for the choices below.
	int64_t avgifree = fs->fs_sumtotal[SUM_FREEINOS] / ncg;
	int64_t avgbfree = fs->fs_sumtotal[SUM_FREEBLKS] / ncg;
	int64_t avgndir = fs->fs_sumtotal[SUM_NDIRS] / ncg;

	// Directories made in the root are spread out: from a random group, the scan takes the one
	// with the fewest directories among those with at least average free inodes and blocks. If
	// none qualifies, the random group stands.
	if (at_root) {
		int prefcg = (int)(random() % (u_long)ncg);
		int mincg = prefcg;
		int64_t minndir = fs->fs_inospercg;
		for (int i = 0; i < ncg; i++) {
			int cg = (prefcg + i) % ncg;
			if (sum[cg].gs_ndirs < minndir && sum[cg].gs_freeinos >= avgifree &&
			    sum[cg].gs_freeblks >= avgbfree) {
				mincg = cg;
				minndir = sum[cg].gs_ndirs;
			}
		}
		return (int64_t)mincg * fs->fs_inospercg;
	}
	// Other directories may go to a group somewhat worse than average. With 6400 inodes per group
	// and an average of 10 directories, a group may hold up to 409, and may have 1600 fewer free
	// inodes than average.
	int64_t maxndir = avgndir + fs->fs_inospercg / 16;
	if (maxndir > fs->fs_inospercg)
		maxndir = fs->fs_inospercg;
	int64_t minifree = avgifree - fs->fs_inospercg / 4;
	if (minifree < 0)
		minifree = 0;
	int64_t minbfree = avgbfree - (fs->fs_fragspercg >> fs->fs_fragshift) / 4;
	if (minbfree < 0)
		minbfree = 0;
	int64_t cgsize = (int64_t)fs->fs_fragsize * fs->fs_fragspercg;
	int64_t dirsize = (int64_t)fs->fs_avgfilesz * fs->fs_avgfilesperdir;
	// The space used per existing directory replaces the superblock's estimate when it is larger.
	if (avgndir != 0) {
		int64_t curdsz = (cgsize - avgbfree * fs->fs_bsize) / avgndir;
		if (dirsize < curdsz)
			dirsize = curdsz;
	}
	// Limits how many directories may pile up in a group before files follow. A 64 MB group and 1
	// MB per directory give 64. The cap of 255 matches the 8-bit counters in cgdirs, and the test
	// also keeps a zero dirsize out of the division.
	int64_t maxcontigdirs = dirsize > 0 && cgsize < dirsize * 255 ? cgsize / dirsize : 255;
	if (fs->fs_avgfilesperdir > 0 && maxcontigdirs > fs->fs_inospercg / fs->fs_avgfilesperdir)
		maxcontigdirs = fs->fs_inospercg / fs->fs_avgfilesperdir;
	// With a limit of 0 no group could pass the cgdirs test below.
	if (maxcontigdirs == 0)
		maxcontigdirs = 1;

	// The search starts at the parent's group and wraps around, so the nearest following group
	// that qualifies wins.
	int prefcg = (int)(pip->i_number / (uint32_t)fs->fs_inospercg);
	for (int i = 0; i < ncg; i++) {
		int cg = (prefcg + i) % ncg;
		if (sum[cg].gs_ndirs < maxndir && sum[cg].gs_freeinos >= minifree &&
		    sum[cg].gs_freeblks >= minbfree && cgdirs[cg] < maxcontigdirs)
			return (int64_t)cg * fs->fs_inospercg;
	}
	// Nothing met all the limits, so only an average share of free inodes is asked for. If even
	// that fails, cg stops at prefcg, the parent's group.
	int cg;
	for (cg = prefcg; cg < ncg; cg++)
		if (sum[cg].gs_freeinos >= avgifree)
			return (int64_t)cg * fs->fs_inospercg;
	for (cg = 0; cg < prefcg; cg++)
		if (sum[cg].gs_freeinos >= avgifree)
			break;
	return (int64_t)cg * fs->fs_inospercg;
}

}	// namespace

// Called with um_lock held. It returns 0 with the lock held again, or the inode number with the
// lock released. An ipref of 0 means no preference.
int64_t
ffs_nodealloccg(struct inode *ip, int cg, int64_t ipref, int mode, int flags)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct buf *bp = nullptr, *ibp = nullptr;
	int32_t initediblk = 0;
	(void)flags;

	KASSERT(mutex_owned(&ump->um_lock));
	// The in-memory count rules out a full group without reading its header.
	if (ump->um_fsload->fl_sumarray[cg].gs_freeinos == 0)
		return 0;
	mutex_exit(&ump->um_lock);
	struct ffs_cylgroup *cgp;
	uint8_t *inosused;
	int64_t ipos;
	// Takes up to two rounds or more. When a new inode block is needed, the header is released,
	// the block's buffer obtained and the header read again, so the header is never held while
	// waiting for the inode block. A changed cg_initediblk means the buffer is for the wrong block
	// and the choice is made afresh.
	for (;;) {
		if (ffs_read_cg(ump, cg, &bp) != 0)
			goto fail;
		cgp = (struct ffs_cylgroup *)bp->b_data;
		// Checked again because the lock was dropped and another thread may have taken the last
		// inode.
		if (cgp->cg_sum.gs_freeinos == 0)
			goto fail;
		if (ibp != nullptr && cgp->cg_initediblk != initediblk) {
			// Another thread initialised inodes meanwhile.
			brelse(ibp, BC_INVAL);
			ibp = nullptr;
		}
		if (ump->um_fsload->fl_version == 2 && ibp == nullptr) {
			int32_t e = cgp->cg_initediblk;
			// n is the number of inodes in use. Another block is initialised when less than one
			// block of initialised inodes is spare: with 64 per block and 128 initialised, 70 in
			// use triggers it (128 < 134) but 60 does not.
			int32_t n = fs->fs_inospercg - cgp->cg_sum.gs_freeinos;
			if (e < n + fs->fs_inosperblk && e < cgp->cg_inocount) {
				brelse(bp, 0);
				bp = nullptr;
				int64_t frag = ffs_ino_to_fsba(fs, 2,
				    (uint32_t)((int64_t)cg * fs->fs_inospercg + e));
				// Obtained without reading, since the whole block is overwritten below.
				ibp = getblk(ump->um_devvp, ffs_fsbtodb(fs, frag), fs->fs_bsize, 0, 0);
				if (ibp == nullptr)
					goto fail;
				initediblk = e;
				continue;
			}
		}
		break;
	}
	ffs_set_cgtimes(ump, cgp);
	inosused = ffs_cg_inosused((uint8_t *)bp->b_data);
	if (ipref != 0) {
		ipref %= fs->fs_inospercg;
		if (isclr(inosused, ipref)) {
			ipos = ipref;
			goto gotit;
		}
	}
	{
		// The search resumes at the byte of the last position found (a rotor of 100 means byte
		// 12), runs to the end of the map, then wraps to the front. A rotor outside the map falls
		// back to 0.
		int64_t start = cgp->cg_inorotor / 8;
		int64_t mapbytes = howmany(fs->fs_inospercg, 8);
		if (start < 0 || start >= mapbytes)
			start = 0;
		int64_t loc = -1;
		for (int64_t i = start; i < mapbytes; i++)
			if (inosused[i] != 0xff) {
				loc = i;
				break;
			}
		if (loc < 0)
			for (int64_t i = 0; i <= start; i++)
				if (inosused[i] != 0xff) {
					loc = i;
					break;
				}
		// The header counted a free inode but the map has none, so the two disagree.
		if (loc < 0) {
			printf("cg = %d, irotor = %d, fs = %s\n", cg, cgp->cg_inorotor,
			    fs->fs_mountpath);
			ffs_fs_damaged(ump, "ffs_nodealloccg: map corrupted");
			goto fail;
		}
		// Takes the lowest clear bit. The limit matters in the last byte: with 100 inodes per
		// group, bits 4 to 7 of byte 12 stand for no inode.
		ipos = -1;
		for (int b = 0; b < 8; b++)
			if ((inosused[loc] & (1 << b)) == 0 && loc * 8 + b < fs->fs_inospercg) {
				ipos = loc * 8 + b;
				break;
			}
		if (ipos < 0) {
			printf("fs = %s\n", fs->fs_mountpath);
			ffs_fs_damaged(ump, "ffs_nodealloccg: block not in map");
			goto fail;
		}
		cgp->cg_inorotor = (int32_t)ipos;
	}
gotit:
	if (ibp != nullptr) {
		// Zeroing leaves mode 0, which ffs_valloc expects of a free inode. The generation numbers
		// are random from 1 to 1073741824, never 0.
		memset(ibp->b_data, 0, (size_t)fs->fs_bsize);
		struct ffs_dinode2 *dp = (struct ffs_dinode2 *)ibp->b_data;
		for (int i = 0; i < fs->fs_inosperblk; i++)
			dp[i].dn_gen = (int32_t)((gen_random() & 0x7FFFFFFF) / 2 + 1);
		cgp->cg_initediblk += fs->fs_inosperblk;
	}
	// The journal functions are weak symbols, so they are called only when the mount has a
	// journal.
	if (ump->um_mount != nullptr && ump->um_mount->mnt_wapbl != nullptr)
		wapbl_register_inode(ump->um_mount->mnt_wapbl,
		    (ino_t)cg * (uint32_t)fs->fs_inospercg + (ino_t)ipos, (mode_t)mode);
	mutex_enter(&ump->um_lock);
	setbit(inosused, ipos);
	cgp->cg_sum.gs_freeinos--;
	ump->um_fsload->fl_sumarray[cg].gs_freeinos--;
	fs->fs_sumtotal[SUM_FREEINOS]--;
	fs->fs_modified = 1;
	if ((mode & IFMT) == IFDIR) {
		cgp->cg_sum.gs_ndirs++;
		ump->um_fsload->fl_sumarray[cg].gs_ndirs++;
		fs->fs_sumtotal[SUM_NDIRS]++;
	}
	mutex_exit(&ump->um_lock);
	ffs_snapshot_cgchanged(ump, cg);
	if (ibp != nullptr) {
		// The header that counts the block initialised goes first.
		(void)bwrite(bp);
		bawrite(ibp);
	} else {
		bdwrite(bp);
	}
	return (int64_t)cg * fs->fs_inospercg + ipos;
fail:
	if (bp != nullptr)
		brelse(bp, 0);
	// The inode block's buffer was never filled in, so it is invalidated and not left in the
	// cache.
	if (ibp != nullptr)
		brelse(ibp, BC_INVAL);
	mutex_enter(&ump->um_lock);
	return 0;
}

// On success *vpp holds the vnode of the new inode, whose mode is still 0; the mode argument only
// decides placement and directory counting.
int
ffs_valloc(struct vnode *pvp, int mode, kauth_cred_t cred, struct vnode **vpp)
{
	struct inode *pip = VTOI(pvp);
	struct ufs_mountdata *ump = pip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	int64_t ipref;
	int cg;

	*vpp = nullptr;
	if (fs->fs_ronly)
		return EROFS;
	mutex_enter(&ump->um_lock);
	if (fs->fs_sumtotal[SUM_FREEINOS] == 0)
		goto noinodes;
	if ((mode & IFMT) == IFDIR) {
		ipref = dirpref(pip, (pvp->v_vflag & VV_ROOT) != 0);
	} else {
		// The parent's own number is the hint. It is normally in use, so the search continues in
		// the parent's group.
		ipref = (int64_t)pip->i_number;
	}
	if ((uint64_t)ipref >= (uint64_t)fs->fs_ncgs * (uint64_t)fs->fs_inospercg)
		ipref = 0;
	cg = (int)(ipref / fs->fs_inospercg);
	{
		uint8_t *cgdirs = ump->um_fsload->fl_cgdirs;
		if ((mode & IFMT) == IFDIR) {
			// Counts directories against later files: a new directory raises its group's counter,
			// another inode lowers it, within 0 to 255. dirpref avoids groups whose counter has
			// reached its limit.
			if (cgdirs[cg] < 255)
				cgdirs[cg]++;
		} else if (cgdirs[cg] > 0) {
			cgdirs[cg]--;
		}
	}
	{
		int64_t ino = ffs_hashalloc(pip, cg, ipref, mode, 0, ffs_nodealloccg);
		if (ino == 0) {
			// It was writable on entry, so it turned read-only during the search; that is reported
			// as an I/O error and not as a lack of inodes.
			if (fs->fs_ronly) {
				mutex_exit(&ump->um_lock);
				return EIO;
			}
			goto noinodes;
		}
		struct vnode *vp;
		int error = pvp->v_mount->mnt_op->vfs_vget(pvp->v_mount, (ino_t)ino, &vp);
		// The number is already marked used, so it has to be given back.
		if (error) {
			(void)ffs_vfree(pvp, (ino_t)ino, mode);
			return error;
		}
		struct inode *ip = VTOI(vp);
		if (ip->i_filemode != 0) {
			printf("dmode %x mode %x dgen %x gen %x\n", ufs_din1(ip)->dn_mode,
			    ip->i_filemode, (unsigned)(ufs_is_ufs2(ip) ? ufs_din2(ip)->dn_gen :
			    ufs_din1(ip)->dn_gen), ip->i_gennum);
			printf("size %llx blocks %llx\n", (unsigned long long)ip->i_size,
			    (unsigned long long)ufs_blocks(ip));
			printf("ino %llu ipref %llu\n", (unsigned long long)ino,
			    (unsigned long long)ipref);
			// The map said free and the inode is in use: leave both
			// alone and stop writing.
			ffs_fs_damaged(ump, "ffs_valloc: dup alloc");
			vput(vp);
			return EIO;
		}
		if (ufs_blocks(ip) != 0) {
			printf("free inode %s/%llu had %lld blocks\n", fs->fs_mountpath,
			    (unsigned long long)ino, (long long)ufs_blocks(ip));
			ufs_add_blocks(ip, -ufs_blocks(ip));
		}
		ip->i_flag &= ~IN_SPACECOUNTED;
		ufs_set_flags(ip, 0);
		// A new generation makes file handles to the inode's previous use stop matching.
		ufs_set_gen(ip, ip->i_gennum + 1);
		if (ufs_is_ufs2(ip)) {
			struct timespec ts = {};
			getnanotime(&ts);
			ufs_din2(ip)->dn_crtime = ts.tv_sec;
			ufs_din2(ip)->dn_crtimens = (int32_t)ts.tv_nsec;
		}
		*vpp = vp;
		return 0;
	}
noinodes:
	mutex_exit(&ump->um_lock);
	// NOCRED and FSCRED are not real credentials to ask for a user id, so 0 is logged.
	ffs_fserr(fs, cred == NOCRED || cred == FSCRED ? 0 : kauth_cred_geteuid(cred),
	    "out of inodes");
	uprintf("\n%s: create/symlink failed, no inodes free\n", fs->fs_mountpath);
	return ENOSPC;
}

// vp only identifies the file system; the inode freed is ino.
int
ffs_vfree(struct vnode *vp, ino_t ino, int mode)
{
	return ffs_freefile(VTOI(vp)->i_ump, ino, mode);
}

int
ffs_freefile(struct ufs_mountdata *ump, ino_t ino, int mode)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	int cg = (int)((uint32_t)ino / (uint32_t)fs->fs_inospercg);
	// Checked before ino is used to pick a group header and a map bit.
	if ((uint32_t)ino >= (uint32_t)fs->fs_inospercg * (uint32_t)fs->fs_ncgs) {
		printf("ifree: range: dev = 0x%llx, ino = %llu, fs = %s\n",
		    (unsigned long long)ump->um_dev, (unsigned long long)ino, fs->fs_mountpath);
		ffs_fs_damaged(ump, "ifree: range");
		return EIO;
	}
	struct buf *bp;
	int error = ffs_read_cg(ump, cg, &bp);
	// EINVAL from the header read is reported as success; the inode then stays marked in use.
	if (error)
		return error == EINVAL ? 0 : error;
	struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)bp->b_data;
	uint8_t *inosused = ffs_cg_inosused((uint8_t *)bp->b_data);
	ffs_set_cgtimes(ump, cgp);
	int64_t k = (int64_t)(ino % (uint32_t)fs->fs_inospercg);
	if (isclr(inosused, k)) {
		printf("ifree: dev = 0x%llx, ino = %llu, fs = %s\n",
		    (unsigned long long)ump->um_dev, (unsigned long long)ino, fs->fs_mountpath);
		// Nothing to give back: the counts stay as they are.
		brelse(bp, 0);
		if (fs->fs_ronly)
			return 0;
		ffs_fs_damaged(ump, "ifree: freeing free inode");
		return EIO;
	}
	clrbit(inosused, k);
	if (ump->um_mount != nullptr && ump->um_mount->mnt_wapbl != nullptr)
		wapbl_unregister_inode(ump->um_mount->mnt_wapbl, ino, (mode_t)mode);
	// Moves the rotor back so the next search starts no later than this inode: with a rotor of
	// 100, freeing 37 sets it to 37.
	if (k < cgp->cg_inorotor)
		cgp->cg_inorotor = (int32_t)k;
	cgp->cg_sum.gs_freeinos++;
	mutex_enter(&ump->um_lock);
	ump->um_fsload->fl_sumarray[cg].gs_freeinos++;
	fs->fs_sumtotal[SUM_FREEINOS]++;
	if ((mode & IFMT) == IFDIR) {
		cgp->cg_sum.gs_ndirs--;
		ump->um_fsload->fl_sumarray[cg].gs_ndirs--;
		fs->fs_sumtotal[SUM_NDIRS]--;
	}
	fs->fs_modified = 1;
	mutex_exit(&ump->um_lock);
	ffs_snapshot_cgchanged(ump, cg);
	bdwrite(bp);
	return 0;
}

// Returns 1 for free and 0 for in use. A number out of range, a failed read or an unrecognised
// header also counts as free.
int
ffs_checkfreefile(struct ffs_superblock *fs, int version, struct vnode *vp, ino_t ino)
{
	if ((uint32_t)ino >= (uint32_t)fs->fs_inospercg * (uint32_t)fs->fs_ncgs)
		return 1;
	int cg = (int)((uint32_t)ino / (uint32_t)fs->fs_inospercg);
	// frag is in fragments. For a snapshot file it becomes a logical block, so with 8 fragments
	// per block fragment 80 is block 10.
	int64_t frag = ffs_cgtod(fs, version, cg);
	// A device is read by its blocks, a snapshot file by its own.
	daddr_t blk = vp->v_type == VBLK ? ffs_fsbtodb(fs, frag) : frag >> fs->fs_fragshift;
	struct buf *bp;
	if (bread(vp, blk, fs->fs_cgbytes, NOCRED, 0, &bp) != 0) {
		brelse(bp, 0);
		return 1;
	}
	const uint8_t *cgbuf = (const uint8_t *)bp->b_data;
	const struct ffs_cylgroup *cgp = (const struct ffs_cylgroup *)cgbuf;
	int32_t oldmagic;
	memcpy(&oldmagic, cgbuf + FFS_OLDCG_MAGIC, sizeof(oldmagic));
	int64_t k = (int64_t)((uint32_t)ino % (uint32_t)fs->fs_inospercg);
	int ret = 1;
	if (cgp->cg_magicnum == FFS_CG_MAGIC) {
		// The current layout names its map by offset, so the byte is checked to lie inside the
		// header before it is read.
		if (cgp->cg_inomapoff > 0 && cgp->cg_inomapoff + k / 8 < fs->fs_cgbytes)
			ret = isclr(cgbuf + cgp->cg_inomapoff, k) ? 1 : 0;
	} else if (oldmagic == FFS_CG_MAGIC && FFS_OLDCG_INOMAP + k / 8 < FFS_OLDCG_MAGIC) {
		// The old layout has its map at a fixed place before its magic number, which bounds the
		// index.
		ret = isclr(cgbuf + FFS_OLDCG_INOMAP, k) ? 1 : 0;
	}
	brelse(bp, 0);
	return ret;
}
