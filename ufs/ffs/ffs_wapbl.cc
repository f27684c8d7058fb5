// The fast file system's journal: where the log lives (the superblock's
// descriptor), starting and stopping it with the mount, replaying a log
// left by a crash, and the call-backs that free blocks once a transaction
// that released them is committed.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/disk.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/wapbl.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ufs/ufs_wapbl.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_wapbl.h"

namespace {

// Keeps one record of the log, the fs_jversion, fs_jlocation and fs_jlocs fields of the
// superblock, and builds the rest around it. wapbl_log_position returns that record when its
// version is 1, and otherwise places a log after the file system or in a contiguous file and
// stores the result. ffs_wapbl_replay_start runs before ffs_wapbl_start and leaves its state in
// mnt_wapbl_replay, which the start passes on to the new log and then finishes when the mount is
// writable. FS_DOWAPBL in fs_flags follows the running log: it is set once the log has started and
// cleared when it stops.
struct ffs_superblock *
fs_of(const struct ufs_mountdata *ump)
{
	return (struct ffs_superblock *)ump->um_fs;
}

// A null um_fsload counts as not old, so the callers need no check of their own.
bool
ffs_oldformat(const struct ufs_mountdata *ump)
{
	return ump->um_fsload != nullptr && ump->um_fsload->fl_oldsave != nullptr;
}

int
ffs_wapbl_sbupdate(struct ufs_mountdata *ump)
{
	return ffs_sbupdate(ump, MNT_WAIT);
}

} // namespace

// A 4 GiB file system gets 4 MiB; 512 MiB would give 512 KiB and is raised to 1 MiB; 128 GiB would
// give 128 MiB and is cut to 64 MiB.
uint64_t
ffs_wapbl_default_len(uint64_t fsbytes)
{
	uint64_t len = fsbytes / 1024;
	if (len < FFS_WAPBL_MINLOG)
		len = FFS_WAPBL_MINLOG;
	if (len > FFS_WAPBL_MAXLOG)
		len = FFS_WAPBL_MAXLOG;
	return len;
}

// With ncg = 5 the visits are 2, 1, 3, 0, 4 and then -1; with ncg = 4 they are 2, 1, 3, 0 and then
// -1. The first -1 comes only after every group has been visited, so a caller may stop there.
int
ffs_wapbl_cg_visit(int ncg, int i)
{
	// g, g - 1, g + 1, g - 2, g + 2, ... from g = ncg / 2.
	const int g = ncg / 2;
	const int step = (i + 1) / 2;
	const int cg = (i % 2) ? g - step : g + step;
	return cg >= 0 && cg < ncg ? cg : -1;
}

int
ffs_wapbl_place_end(uint64_t fs_size_frags, int fragbshift, uint64_t partblks,
    daddr_t *startp, size_t *countp)
{
	// Fragments become device blocks: with 1 KiB fragments (fragbshift 10) and 512-byte device
	// blocks, 1048576 fragments end at block 2097152.
	const uint64_t e = fs_size_frags << (fragbshift - DEV_BSHIFT);
	const uint64_t l = ffs_wapbl_default_len(fs_size_frags << fragbshift);
	// The first test keeps the unsigned subtraction from wrapping. The default length is only the
	// least that will do; on success the log takes the whole tail of the partition. On ENOSPC the
	// outputs are not written.
	if (partblks < e || (partblks - e) * DEV_BSIZE < l)
		return ENOSPC;
	*startp = (daddr_t)e;
	*countp = (size_t)(partblks - e);
	return 0;
}

// The run must lie within one cylinder group. It holds the indirect blocks first and the data
// right after them, so *indirp is the start of the run and *addrp lies indir blocks further on.
// Both are fragment addresses, while *usablep counts blocks of data.
int
ffs_wapbl_log_run(struct ffs_superblock *fs, int version, struct vnode *devvp, struct vnode *vp,
    uint64_t size, bool strict, int64_t *addrp, int64_t *indirp, int64_t *usablep)
{
	int64_t want = (int64_t)(size / (uint64_t)fs->fs_bsize);
	int64_t indir = 0;
	*usablep = 0;
	// A file this long needs indirect blocks, and they must come out of the same run. The lookup
	// uses block number want, one past the last data block.
	if (want >= UFS_NDADDR) {
		struct ufs_indirstep steps[UFS_INDIR_LEVELS + 1];
		int levels;
		int error = ufs_getlbns(vp, want, steps, &levels);
		if (error != 0) {
			printf("%s: ufs_getlbns failed, error %d!\n", "wapbl_find_log_start", error);
			return ENOSPC;
		}
		// Two levels mean a single indirect block. Three mean that one, the double indirect block
		// and is_index + 1 blocks below it, hence is_index + 3: index 0 gives 3.
		if (levels == 2)
			indir = 1;
		else if (levels == 3)
			indir = steps[1].is_index + 3;
		else {
			printf("%s: unexpected numlevels %d from ufs_getlbns\n",
			    "wapbl_find_log_start", levels);
			return ENOSPC;
		}
	}
	want += indir;
	// The quarter is taken of data and indirect blocks together: 1000 data blocks and 1 indirect
	// make want 1001, so a run of 250 is accepted.
	const int64_t least = strict ? want : want / 4;
	const int64_t perg = fs->fs_fragspercg >> fs->fs_fragshift;
	if (least > perg) {
		printf("ffs_wapbl: cylinder group size of %lld MB  is not big enough for journal\n",
		    (long long)((perg * fs->fs_bsize) >> 20));
		return ENOSPC;
	}
	int64_t best = 0, bestaddr = 0;
	uint8_t *cgbuf = (uint8_t *)kmem_alloc((size_t)fs->fs_cgbytes, KM_SLEEP);
	// Ends at the first run that is long enough; otherwise all groups are seen and the longest run
	// wins.
	for (int i = 0; best < want; i++) {
		const int g = ffs_wapbl_cg_visit(fs->fs_ncgs, i);
		if (g < 0)
			break;
		// Through the cache and kept there: a group changed since it was
		// last written (the log's own inode) must not be dropped.
		struct buf *bp;
		if (bread(devvp, ffs_fsbtodb(fs, ffs_cgtod(fs, version, g)), fs->fs_cgbytes, FSCRED,
		    0, &bp) != 0) {
			if (bp != nullptr)
				brelse(bp, 0);
			// A group that cannot be read is passed over, not treated as a failure of the search.
			continue;
		}
		memcpy(cgbuf, bp->b_data, (size_t)fs->fs_cgbytes);
		brelse(bp, 0);
		const uint8_t *map;
		int32_t magic, mapoff;
		memcpy(&magic, cgbuf + 4, 4);
		memcpy(&mapoff, cgbuf + 96, 4);
		// The map offset is used only if it falls inside the group's bytes. Otherwise the older
		// layout is tried, with its own magic position and a fixed map offset, and a group
		// matching neither is skipped.
		if (magic == FFS_CG_MAGIC && mapoff > 0 && mapoff < fs->fs_cgbytes)
			map = cgbuf + mapoff;
		else {
			memcpy(&magic, cgbuf + FFS_OLDCG_MAGIC, 4);
			if (magic != FFS_CG_MAGIC)
				continue;
			map = cgbuf + FFS_OLDCG_FRAGMAP;
		}
		for (int64_t b = 0; b < perg;) {
			if (!ffs_isblock(fs, map, (int32_t)b)) {
				b++;
				continue;
			}
			int64_t run = 0;
			while (b + run < perg && ffs_isblock(fs, map, (int32_t)(b + run)))
				run++;
			// Strictly greater, so among equal runs the one met first, nearer the middle group, is
			// kept.
			if (run > best) {
				best = run;
				// With 16384 fragments a group and fs_fragshift 3, block 10 of group 3 is 49152 +
				// 80 = fragment 49232.
				bestaddr = (int64_t)fs->fs_fragspercg * g + (b << fs->fs_fragshift);
				if (best >= want)
					break;
			}
			b += run;
		}
	}
	kmem_free(cgbuf, (size_t)fs->fs_cgbytes);
	// Reported even when too short, for the caller's message.
	*usablep = MAX(MIN(want, best) - indir, (int64_t)0);
	// The second test refuses a run that the indirect blocks would use up, leaving no room for
	// data.
	if (best < least || best <= indir)
		return ENOSPC;
	*addrp = bestaddr + (indir << fs->fs_fragshift);
	*indirp = bestaddr;
	return 0;
}

namespace {

// A contiguous log file inside the file system (steps 5 to 11 of the
// placement): start and count in device blocks, the inode in *inop.
int
wapbl_allocate_log_file(struct mount *mp, struct ffs_superblock *fs, struct vnode *devvp,
    daddr_t *startp, size_t *countp, uint64_t *inop)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	const int version = ump->um_layout == UFS_LAYOUT_UFS2 ? 2 : 1;
	struct vnode *rvp, *vp;
	int error = VFS_ROOT(mp, &rvp);
	if (error != 0)
		return error;
	error = ffs_valloc(rvp, (int)(S_IFREG | 0600), FSCRED, &vp);
	// The root vnode was needed only to allocate the inode. An update mount just drops its lock
	// and reference; a first mount gets rid of the vnode. This comes before the error check so
	// that a failed ffs_valloc releases it too.
	if (mp->mnt_flag & MNT_UPDATE)
		vput(rvp);
	else {
		VOP_UNLOCK(rvp);
		vgone(rvp);
	}
	if (error != 0)
		return error;
	struct inode *ip = VTOI(vp);
	vp->v_type = VREG;
	ufs_set_mode(ip, (uint16_t)S_IFREG);
	ufs_set_flags(ip, ip->i_flags | SF_LOGFILE);
	// The inode has no directory entry; the link count alone keeps it from being freed as
	// unlinked. ffs_wapbl_release_log later takes that link away.
	ufs_set_nlink(ip, 1);
	ip->i_flag |= IN_ACCESS | IN_CHANGE | IN_UPDATE;
	error = ffs_update(vp, nullptr, nullptr, UPDATE_WAIT);
	if (error == 0) {
		uint64_t size;
		bool strict;
		if ((fs->fs_jflags & FFS_WAPBL_FLAG_CREATE) &&
		    fs->fs_jlocation == FFS_WAPBL_LOC_FILE) {
			// Here fs_jlocs[1] is a requested size in bytes. Once a log is placed, the same slot
			// holds a count of sectors.
			size = (uint64_t)fs->fs_jlocs[1];
			strict = true;
		} else {
			size = ffs_wapbl_default_len((uint64_t)fs->fs_ndfrags << fs->fs_fragbshift);
			strict = false;
		}
		// usable may be printed after a failure, because ffs_wapbl_log_run sets it before its
		// first return.
		int64_t addr, indir, usable;
		if (ip->i_size != 0) {
			printf("%s: file size (%lld) non zero\n", "wapbl_allocate_log_file",
			    (long long)ip->i_size);
			error = EEXIST;
		} else if (ffs_wapbl_log_run(fs, version, devvp, vp, size, strict, &addr, &indir,
		    &usable) != 0) {
			printf("%s: log not allocated, largest extent is %lldMB\n",
			    "wapbl_allocate_log_file",
			    (long long)((usable * fs->fs_bsize) >> 20));
			error = ENOSPC;
		} else {
			// The size shrinks to what the run can hold, so a log that is not strict may be
			// shorter than the default.
			size = (uint64_t)usable * (uint64_t)fs->fs_bsize;
			// The run is recorded in the inode before the contiguous allocation is asked for.
			ip->i_ffs_first_data_blk = addr;
			ip->i_ffs_first_indir_blk = indir;
			error = ufs_gop_alloc(vp, 0, (off_t)size, BALLOC_CONTIG, FSCRED);
			if (error != 0)
				printf("%s: GOP_ALLOC error %d\n", "wapbl_allocate_log_file", error);
			else {
				*startp = addr << (fs->fs_fragbshift - DEV_BSHIFT);
				*countp = (size_t)(size / DEV_BSIZE);
				*inop = ip->i_number;
				(void)ffs_update(vp, nullptr, nullptr, UPDATE_WAIT);
			}
		}
	}
	if (error != 0) {
		// A vnode made dead is not inactivated, so the inactive path
		// that frees unlinked inodes never sees this one: freed here.
		const int mode = ip->i_filemode;
		ufs_set_nlink(ip, 0);
		ufs_set_mode(ip, 0);
		ip->i_flag |= IN_CHANGE;
		(void)ffs_update(vp, nullptr, nullptr, UPDATE_WAIT);
		(void)ffs_vfree(vp, ip->i_number, mode);
	}
	// The vnode goes on success as well: the log is reached through devvp by block address, not
	// through this file.
	VOP_UNLOCK(vp);
	vgone(vp);
	return error;
}

} // namespace

// A version 1 descriptor is returned as it stands, in units of *blksizep, and *extradatap is then
// left untouched. Only the placing path needs mp and changes the superblock.
int
wapbl_log_position(struct mount *mp, struct ffs_superblock *fs, struct vnode *devvp,
    daddr_t *startp, size_t *countp, size_t *blksizep, uint64_t *extradatap)
{
	if (fs->fs_jversion == 1) {
		switch (fs->fs_jlocation) {
		case FFS_WAPBL_LOC_PARTITION:
		case FFS_WAPBL_LOC_FILE:
			*startp = fs->fs_jlocs[0];
			*countp = (size_t)(uint32_t)fs->fs_jlocs[1];
			*blksizep = (size_t)fs->fs_jlocs[2];
			return 0;
		default:
			printf("ffs_wapbl: unknown journal type %d\n", fs->fs_jlocation);
			return EINVAL;
		}
	}
	if (mp == nullptr || mp->mnt_data == nullptr)
		return EINVAL;
	uint64_t numsecs;
	unsigned int secsize;
	int error = getdisksize(devvp, &numsecs, &secsize);
	if (error != 0)
		return error;
	const uint64_t partblks = numsecs * secsize / DEV_BSIZE;
	daddr_t start;
	size_t count;
	uint8_t location = FFS_WAPBL_LOC_PARTITION;
	uint64_t extra = 0;
	if (ffs_wapbl_place_end((uint64_t)fs->fs_size, fs->fs_fragbshift, partblks, &start,
	    &count) != 0) {
		location = FFS_WAPBL_LOC_FILE;
		error = wapbl_allocate_log_file(mp, fs, devvp, &start, &count, &extra);
		// The sync runs even if the allocation failed, but the allocation's error is the one
		// returned.
		int serror = ffs_sync(mp, MNT_WAIT, FSCRED);
		if (error == 0)
			error = serror;
		if (error != 0)
			return error;
	}
	*blksizep = secsize;
	*extradatap = extra;
	// The descriptor is in sector units.
	fs->fs_jlocs[0] = start * DEV_BSIZE / secsize;
	fs->fs_jlocs[1] = (int64_t)(count * DEV_BSIZE / secsize);
	fs->fs_jlocs[2] = secsize;
	// The log file's inode number, or 0 for a log after the file system; ffs_wapbl_release_log
	// uses it to find the file.
	fs->fs_jlocs[3] = (int64_t)extra;
	*startp = fs->fs_jlocs[0];
	*countp = (size_t)fs->fs_jlocs[1];
	fs->fs_jlocation = location;
	// From here on later calls return this descriptor instead of placing another log, and clearing
	// the flags drops a creation request that has been served.
	fs->fs_jversion = 1;
	fs->fs_jflags = 0;
	return ffs_sbupdate(VFSTOUFS(mp), MNT_WAIT);
}

// Addresses arrive in device blocks and are shifted down to fragments: with 2 KiB fragments,
// device block 4096 is fragment 1024. dealloclens is passed on unchanged.
void
ffs_wapbl_sync_metadata(struct mount *mp, daddr_t *deallocblks, int *dealloclens, int dealloccnt)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	for (int i = 0; i < dealloccnt; i++)
		(void)ffs_blkfree(ump, deallocblks[i] >> (fs->fs_fragbshift - DEV_BSHIFT),
		    dealloclens[i], 0);
	fs->fs_modified = 0;
	fs->fs_wtime = ufs_now_seconds();
	(void)ffs_cgupdate(ump, 0);
}

// The reverse of ffs_wapbl_sync_metadata: the same ranges, converted the same way, are marked
// allocated again.
void
ffs_wapbl_abort_sync_metadata(struct mount *mp, daddr_t *deallocblks, int *dealloclens,
    int dealloccnt)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	for (int i = 0; i < dealloccnt; i++)
		(void)ffs_blkalloc_ump(ump, deallocblks[i] >> (fs->fs_fragbshift - DEV_BSHIFT),
		    dealloclens[i]);
}

int
ffs_wapbl_replay_start(struct mount *mp, struct ffs_superblock *fs, struct vnode *devvp)
{
	if (fs->fs_magicnum == FFS_UFS1_MAGIC && ffs_sb_isold(fs, 1))
		return EINVAL;
	// The superblock says it depends on a journal but names none: there
	// is nothing to replay, and placing a log here would write to a file
	// system not yet mounted.
	if (fs->fs_jversion != 1)
		return EFTYPE;
	daddr_t start;
	size_t count, blksize;
	// Stays unset, since the version check above means the stored descriptor is returned; it must
	// not be read.
	uint64_t extra;
	int error = wapbl_log_position(mp, fs, devvp, &start, &count, &blksize, &extra);
	if (error != 0)
		return error;
	struct wapbl_replay *wr;
	error = wapbl_replay_start(&wr, devvp, start, count, blksize);
	if (error != 0)
		return error;
	mp->mnt_wapbl_replay = wr;
	mp->mnt_wapbl_op = &wapbl_ops;
	return 0;
}

void
ffs_wapbl_replay_finish(struct mount *mp)
{
	struct wapbl_replay *wr = mp->mnt_wapbl_replay;
	if (wr == nullptr)
		return;
	// An inode that cannot be fetched is reported and the rest still get their turn. The mode for
	// ffs_vfree comes from the replay record, as the inode's own is 0.
	for (int i = 0; i < wr->wr_inodescnt; i++) {
		struct vnode *vp;
		int error = ffs_vget(mp, wr->wr_inodes[i].wr_inumber, &vp);
		if (error != 0) {
			printf("ffs_wapbl_replay_finish: unable to cleanup inode %u\n",
			    wr->wr_inodes[i].wr_inumber);
			continue;
		}
		struct inode *ip = VTOI(vp);
		// Allocated but never initialised before the crash.
		if (ip->i_filemode == 0 && UFS_WAPBL_BEGIN(mp) == 0) {
			(void)ffs_vfree(vp, ip->i_number, (int)wr->wr_inodes[i].wr_imode);
			UFS_WAPBL_END(mp);
		}
		vput(vp);
	}
	wapbl_replay_stop(wr);
	wapbl_replay_free(wr);
	// Makes a second call return at once and keeps the freed record from being used again.
	mp->mnt_wapbl_replay = nullptr;
}

namespace {

// The log file of a descriptor being cleared loses its link, so that it
// is freed when released; an inode not marked as a log is left alone.
void
ffs_wapbl_release_log(struct mount *mp, struct ffs_superblock *fs)
{
	if (fs->fs_jlocation > FFS_WAPBL_LOC_FILE) {
		printf("ffs_wapbl: unknown journal type %d\n", fs->fs_jlocation);
		return;
	}
	if (fs->fs_jlocation != FFS_WAPBL_LOC_FILE || fs->fs_jlocs[3] == 0)
		return;
	struct vnode *vp;
	const int error = ffs_vget(mp, (ino_t)fs->fs_jlocs[3], &vp);
	if (error != 0) {
		printf("ffs_wapbl: vget failed %d\n", error);
		return;
	}
	struct inode *ip = VTOI(vp);
	// wapbl_allocate_log_file sets this flag, so a wrong inode number in the descriptor does not
	// cost an ordinary file its link.
	if (ip->i_flags & SF_LOGFILE) {
		ufs_set_nlink(ip, 0);
		ip->i_flag |= IN_CHANGE;
	} else {
		printf("ffs_wapbl: try to clear non-log inode %lld\n", (long long)fs->fs_jlocs[3]);
	}
	vput(vp);
}

} // namespace

int
ffs_wapbl_start(struct mount *mp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	struct vnode *devvp = ump->um_devvp;
	int error;

	if (mp->mnt_wapbl == nullptr) {
		if ((fs->fs_jflags & FFS_WAPBL_FLAG_CLEAR) && !ffs_oldformat(ump)) {
			if (fs->fs_jlocs[0] != 0 || fs->fs_jlocs[1] != 0 || fs->fs_jlocs[2] != 0 ||
			    fs->fs_jlocs[3] != 0)
				ffs_wapbl_release_log(mp, fs);
			// With the version back at 0, wapbl_log_position below places a fresh log if MNT_LOG
			// is set.
			fs->fs_jversion = 0;
			fs->fs_jlocation = 0;
			fs->fs_jflags = 0;
			memset(fs->fs_jlocs, 0, sizeof(fs->fs_jlocs));
			(void)ffs_wapbl_sbupdate(ump);
		}
		if (mp->mnt_flag & MNT_LOG) {
			if (ffs_oldformat(ump)) {
				printf("%s fs superblock in old format, not journaling\n",
				    fs->fs_mountpath);
				mp->mnt_flag &= ~MNT_LOG;
				return EINVAL;
			}
			daddr_t start;
			size_t count, blksize;
			uint64_t extra = 0;
			error = wapbl_log_position(mp, fs, devvp, &start, &count, &blksize, &extra);
			if (error != 0)
				return error;
			struct wapbl *wl;
			error = wapbl_start(&wl, mp, devvp, start, count, blksize,
			    mp->mnt_wapbl_replay, ffs_wapbl_sync_metadata,
			    ffs_wapbl_abort_sync_metadata);
			if (error != 0)
				return error;
			mp->mnt_wapbl_op = &wapbl_ops;
			// Set before the flag is written, since ffs_wapbl_stop on the failure path finds the
			// log through this pointer.
			mp->mnt_wapbl = wl;
			// The flag goes out through the log itself, in a transaction that is flushed before
			// the mount goes on. If any step fails the log is stopped by force.
			if (!(fs->fs_flags & FS_DOWAPBL)) {
				error = wapbl_begin(wl, __FILE__, __LINE__);
				if (error == 0) {
					fs->fs_flags |= FS_DOWAPBL;
					error = ffs_wapbl_sbupdate(ump);
					wapbl_end(wl);
				}
				if (error == 0)
					error = wapbl_flush(wl, 1);
				if (error != 0) {
					(void)ffs_wapbl_stop(mp, MNT_FORCE);
					return error;
				}
			}
		} else if (fs->fs_flags & FS_DOWAPBL) {
			fs->fs_flags &= ~FS_DOWAPBL;
			fs->fs_modified = 1;
		}
	}
	// A mount that stays read-only keeps its replay state, as finishing may free inodes and so
	// write.
	if (!(mp->mnt_flag & MNT_RDONLY) || (mp->mnt_iflag & IMNT_WANTRDWR)) {
		if (mp->mnt_wapbl_replay != nullptr) {
			int saved = mp->mnt_flag & MNT_RDONLY;
			// Read-only is lifted only while the inodes are freed, then put back as it was.
			mp->mnt_flag &= ~MNT_RDONLY;
			ffs_wapbl_replay_finish(mp);
			mp->mnt_flag |= saved;
		}
	}
	return 0;
}

// Returns 0 when no log is running. Without force, a failed flush or transaction returns with the
// log still attached to the mount.
int
ffs_wapbl_stop(struct mount *mp, int force)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	struct wapbl *wl = mp->mnt_wapbl;
	if (wl == nullptr)
		return 0;
	int error = wapbl_flush(wl, 1);
	if (error != 0 && !force)
		return error;
	if (error == 0) {
		error = wapbl_begin(wl, __FILE__, __LINE__);
		if (error != 0 && !force)
			return error;
		if (error == 0) {
			// Cleared and written inside a transaction while the log can still carry it, before
			// wapbl_stop.
			fs->fs_flags &= ~FS_DOWAPBL;
			(void)ffs_wapbl_sbupdate(ump);
			wapbl_end(wl);
		}
	}
	error = wapbl_stop(wl, force);
	if (error != 0) {
		// The log is still attached, so the flag must again say that it is in use.
		fs->fs_flags |= FS_DOWAPBL;
		return error;
	}
	// Needed for a forced stop whose flush or transaction failed, where the clearing above was
	// skipped.
	fs->fs_flags &= ~FS_DOWAPBL;
	mp->mnt_wapbl = nullptr;
	return 0;
}
