// Snapshots of a mounted fast file system. Logical block b of a snapshot
// file stands for file-system block b: an entry of 0 means the block on the
// device is still the image, FFS_SNAPNOCOPY a block free at the instant,
// FFS_SNAPBLK a block of another snapshot, anything else the address of a
// private copy. After the N = fs_size / fs_frag image blocks follows the
// block list: 64-bit words, word 0 the count, then the logical blocks the
// snapshot holds copies of from the start (copy-on-write skips them).
#include "sys/types.h"
#include "sys/param.h"
#include "sys/atomic.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/fstrans.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/quota.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/ffs_wapbl.h"
#include "uvm/uvm_page.h"

struct ffs_snapent {
	struct ffs_snapent *se_next;
	struct vnode *se_vp;
	int64_t	*se_list;		// the block list, se_list[0] words
	bool	se_ref;			// the list holds a vnode reference
};

struct ffs_snapinfo {
	kmutex_t si_lock;
	kmutex_t si_iolock;
	struct lwp *si_lockowner;
	struct ffs_snapent *si_snapshots;	// oldest first
	int64_t	*si_snapblklist;
	uint32_t si_generation;
	// While a snapshot is made: bit g set once group g's header is copied,
	// cleared by the allocator when it changes the group again.
	uint32_t *volatile si_snapactive;
};

int ffs_snapshot_recopied;
void (*ffs_snapshot_between_passes)(struct mount *);

void
ffs_snapshot_cgchanged(struct ufs_mountdata *ump, int g)
{
	struct ffs_snapinfo *si = (struct ffs_snapinfo *)ump->um_snapinfo;
	if (si == nullptr)
		return;
	uint32_t *map = si->si_snapactive;
	if (map != nullptr)
		atomic_and_32(&map[g / 32], ~(1u << (g % 32)));
}

namespace {

// The page daemon must not wait for a copy (no VM system: never).
bool
snap_pagedaemon(void)
{
	return uvm.pagedaemon_lwp != nullptr && curlwp == uvm.pagedaemon_lwp;
}

int ffs_copyonwrite(void *, struct buf *, bool);

struct ffs_superblock *
fs_of(const struct ufs_mountdata *ump)
{
	return ffs_ump_fs(ump);
}

int64_t
image_blocks(const struct ffs_superblock *fs)
{
	return (fs->fs_size + fs->fs_frag - 1) / fs->fs_frag;
}

// The journal lives in a log file of the file system: no part of any
// image, and its writes never need a copy.
bool
log_in_file(const struct ffs_superblock *fs)
{
	return (fs->fs_flags & FS_DOWAPBL) != 0 && fs->fs_jlocation == FFS_WAPBL_LOC_FILE;
}

struct ffs_snapinfo *
snapinfo(struct ufs_mountdata *ump, bool create)
{
	if (ump->um_snapinfo == nullptr && create) {
		struct ffs_snapinfo *si = (struct ffs_snapinfo *)kmem_zalloc(sizeof(*si), KM_SLEEP);
		mutex_init(&si->si_lock, MUTEX_DEFAULT, IPL_NONE);
		mutex_init(&si->si_iolock, MUTEX_DEFAULT, IPL_NONE);
		ump->um_snapinfo = si;
	}
	return (struct ffs_snapinfo *)ump->um_snapinfo;
}

void
list_free(int64_t *list)
{
	if (list != nullptr)
		kmem_free(list, (size_t)list[0] * 8);
}

// One fs_bsize block of the file system straight from or to the device,
// past the buffer cache and copy-on-write.
int
rwfsblk(struct ufs_mountdata *ump, bool rd, void *data, int64_t lbn)
{
	struct ffs_superblock *fs = fs_of(ump);
	struct vnode *devvp = ump->um_devvp;
	if (!rd)
		vn_output_start(devvp);
	struct buf *bp = getiobuf(devvp, true);
	bp->b_flags = rd ? B_READ : 0;
	bp->b_cflags = BC_BUSY;
	bp->b_dev = ump->um_dev;
	bp->b_data = data;
	bp->b_bufsize = bp->b_resid = bp->b_bcount = fs->fs_bsize;
	bp->b_blkno = bp->b_rawblkno = ffs_fsbtodb(fs, lbn << fs->fs_fragshift);
	bdev_strategy(bp);
	int error = biowait(bp);
	putiobuf(bp);
	return error;
}

// The map entry of logical block lbn; for lbn >= 12 the indirect block
// holding it comes back busy in *bpp (else null).
int
map_get(struct vnode *vp, int64_t lbn, int64_t *val, struct buf **bpp)
{
	struct inode *ip = VTOI(vp);
	struct ffs_superblock *fs = ffs_ip_fs(ip);
	*bpp = nullptr;
	if (lbn < FFS_NDADDR) {
		*val = ffs_dip_direct(ip, (int)lbn);
		return 0;
	}
	int error = ffs_balloc(vp, (off_t)lbn << fs->fs_bshift, fs->fs_bsize, FSCRED,
	    BALLOC_METAONLY, bpp);
	if (error)
		return error;
	*val = ffs_bap_get(ip, (*bpp)->b_data, (lbn - FFS_NDADDR) % fs->fs_ptrsperblk);
	return 0;
}

void
map_set(struct vnode *vp, int64_t lbn, struct buf *bp, int64_t val, bool lazy = false)
{
	struct inode *ip = VTOI(vp);
	struct ffs_superblock *fs = ffs_ip_fs(ip);
	if (bp == nullptr) {
		ffs_dip_set_direct(ip, (int)lbn, val);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		return;
	}
	ffs_bap_set(ip, bp->b_data, (lbn - FFS_NDADDR) % fs->fs_ptrsperblk, val);
	if (ip->i_nlink > 0 && !lazy)
		(void)bwrite(bp);
	else
		bdwrite(bp);
}

// map_get for the page daemon: the buffer cache only, ENOMEM when the
// indirect block holding the entry is not there.
int
map_get_cached(struct vnode *vp, int64_t lbn, int64_t *val)
{
	struct inode *ip = VTOI(vp);
	if (lbn < FFS_NDADDR) {
		*val = ffs_dip_direct(ip, (int)lbn);
		return 0;
	}
	struct ufs_indirstep a[UFS_INDIR_LEVELS + 1];
	int num;
	int error = ufs_getlbns(vp, lbn, a, &num);
	if (error)
		return error;
	error = ENOMEM;
	mutex_enter(&bufcache_lock);
	struct buf *bp = incore(vp, a[num - 1].is_lbn);
	if (bp != nullptr && (bp->b_oflags & (BO_DONE | BO_DELWRI)) != 0) {
		*val = ffs_bap_get(ip, bp->b_data, a[num - 1].is_index);
		error = 0;
	}
	mutex_exit(&bufcache_lock);
	return error;
}

void
map_done(struct buf *bp)
{
	if (bp != nullptr)
		brelse(bp, 0);
}

// Allocates the snapshot's block for lbn and writes data into it.
int
wrsnapblk(struct vnode *vp, const void *data, int64_t lbn)
{
	struct inode *ip = VTOI(vp);
	struct ffs_superblock *fs = ffs_ip_fs(ip);
	struct buf *bp;
	const bool linked = ip->i_nlink > 0;
	int error = ffs_balloc(vp, (off_t)lbn << fs->fs_bshift, fs->fs_bsize, FSCRED,
	    linked ? BALLOC_SYNC : 0, &bp);
	if (error)
		return error;
	memcpy(bp->b_data, data, (size_t)fs->fs_bsize);
	if (linked)
		return bwrite(bp);
	bawrite(bp);
	return 0;
}

bool
in_list(const int64_t *list, int64_t lbn)
{
	if (list == nullptr)
		return false;
	int64_t lo = 1, hi = list[0] - 1;
	while (lo <= hi) {
		int64_t mid = (lo + hi) / 2;
		if (list[mid] == lbn)
			return true;
		if (list[mid] < lbn)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	return false;
}

// si_iolock for this thread, unless it owns it already (a snapshot's
// own writes recurse here). si_lock held on entry and return.
bool
iolock_take(struct ffs_snapinfo *si)
{
	if (si->si_lockowner == curlwp)
		return false;
	if (!mutex_tryenter(&si->si_iolock)) {
		mutex_exit(&si->si_lock);
		mutex_enter(&si->si_iolock);
		mutex_enter(&si->si_lock);
	}
	si->si_lockowner = curlwp;
	return true;
}

void
iolock_give(struct ffs_snapinfo *si, bool taken)
{
	if (!taken)
		return;
	si->si_lockowner = nullptr;
	mutex_exit(&si->si_iolock);
}

// Calls fn for every block the file holds: direct and indirect blocks and
// the entries of its indirect blocks, with the logical block of data
// entries (-1 for indirect blocks). Entries 0, 1 and 2 are skipped.
template <typename F>
int
walk_blocks(struct inode *ip, const void *din, F fn)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = fs_of(ump);
	const bool v2 = ufs_is_ufs2(ip);
	auto direct = [&](int i) -> int64_t {
		return v2 ? ((const struct ffs_dinode2 *)din)->dn_direct[i] :
		    ((const struct ffs_dinode1 *)din)->dn_direct[i];
	};
	auto indirect = [&](int i) -> int64_t {
		return v2 ? ((const struct ffs_dinode2 *)din)->dn_indirect[i] :
		    ((const struct ffs_dinode1 *)din)->dn_indirect[i];
	};
	for (int i = 0; i < FFS_NDADDR; i++) {
		int64_t b = direct(i);
		if (b > FFS_SNAPBLK)
			fn(b, (int64_t)i);
	}
	uint8_t *data = (uint8_t *)kmem_alloc((size_t)fs->fs_bsize * 3, KM_SLEEP);
	int error = 0;
	const int64_t ptrs = fs->fs_ptrsperblk;
	// Depth-first through up to three levels; lbn of the first entry.
	struct level {
		static int run(struct inode *ip, struct ufs_mountdata *ump, uint8_t *data, int lvl,
		    int64_t blk, int64_t first, int64_t span, F &fn) {
			struct ffs_superblock *fs = fs_of(ump);
			uint8_t *buf = data + (size_t)fs->fs_bsize * lvl;
			int error = rwfsblk(ump, true, buf, blk >> fs->fs_fragshift);
			if (error)
				return error;
			fn(blk, -1);
			for (int64_t j = 0; j < fs->fs_ptrsperblk; j++) {
				int64_t b = ffs_bap_get(ip, buf, j);
				if (b <= FFS_SNAPBLK)
					continue;
				if (lvl == 0)
					fn(b, first + j);
				else if ((error = run(ip, ump, data, lvl - 1, b, first + j * span,
				    span / fs->fs_ptrsperblk, fn)) != 0)
					return error;
			}
			return 0;
		}
	};
	int64_t first = FFS_NDADDR, span = 1;
	for (int l = 0; l < FFS_NIADDR && error == 0; l++) {
		int64_t b = indirect(l);
		if (b > FFS_SNAPBLK)
			error = level::run(ip, ump, data, l, b, first, span, fn);
		first += span * ptrs;
		span *= ptrs;
	}
	kmem_free(data, (size_t)fs->fs_bsize * 3);
	return error;
}

// The frozen metadata being built: group headers, summary, superblock.
struct snapimage {
	struct ffs_superblock *fs;	// the copy (fl_sbbytes bytes)
	size_t	sbbytes;
	uint8_t	*cgs;			// fs_ncgs headers of fs_bsize bytes
	struct ffs_grpsum *sum;		// fs_ncgs entries
	// Inode blocks already copied (their preallocated copies start empty).
	int64_t	filled[FFS_SNAPSLOTS + 2];
	int	nfilled;
	uint8_t	*touched;		// per group: blocks freed in the image
};

// A whole block freed in the image's maps and counts.
void
image_free(struct ufs_mountdata *ump, struct snapimage *im, int64_t bno)
{
	struct ffs_superblock *fs = fs_of(ump);
	int g = (int)(bno / fs->fs_fragspercg);
	uint8_t *cgbuf = im->cgs + (size_t)g * (size_t)fs->fs_bsize;
	uint8_t *map = ffs_cg_blksfree(cgbuf);
	int32_t h = (int32_t)((bno % fs->fs_fragspercg) >> fs->fs_fragshift);
	// A snapshot's blocks are whole blocks, allocated whole.
	if (!ffs_isfreeblock(fs, map, h))
		return;
	im->touched[g] = 1;
	struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)cgbuf;
	ffs_setblock(fs, map, h);
	ffs_clusteracct(fs, cgbuf, nullptr, h, 1);
	cgp->cg_sum.gs_freeblks++;
	im->sum[g].gs_freeblks++;
	im->fs->fs_sumtotal[1]++;
}

int
frag_map(const struct ffs_superblock *fs, const uint8_t *map, int64_t base)
{
	int v = 0;
	for (int k = 0; k < fs->fs_frag; k++)
		if (isset(map, base + k))
			v |= 1 << k;
	return v;
}

// Fragments freed in the image (a file unlinked but open at the instant).
void
image_free_frags(struct ufs_mountdata *ump, struct snapimage *im, int64_t bno, long size)
{
	struct ffs_superblock *fs = fs_of(ump);
	if (size == fs->fs_bsize) {
		image_free(ump, im, bno);
		return;
	}
	int g = (int)(bno / fs->fs_fragspercg);
	im->touched[g] = 1;
	uint8_t *cgbuf = im->cgs + (size_t)g * (size_t)fs->fs_bsize;
	struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)cgbuf;
	uint8_t *map = ffs_cg_blksfree(cgbuf);
	int64_t f = bno % fs->fs_fragspercg;
	int64_t base = f & ~(int64_t)(fs->fs_frag - 1);
	int frags = (int)(size / fs->fs_fragsize);
	for (int i = 0; i < frags; i++)
		if (isset(map, f + i))
			return;
	ffs_fragacct(fs, frag_map(fs, map, base), cgp->cg_fragruns, -1);
	for (int i = 0; i < frags; i++)
		setbit(map, f + i);
	cgp->cg_sum.gs_freefrags += frags;
	im->sum[g].gs_freefrags += frags;
	im->fs->fs_sumtotal[3] += frags;
	ffs_fragacct(fs, frag_map(fs, map, base), cgp->cg_fragruns, 1);
	int32_t h = (int32_t)(base >> fs->fs_fragshift);
	if (ffs_isblock(fs, map, h)) {
		cgp->cg_sum.gs_freefrags -= fs->fs_frag;
		im->sum[g].gs_freefrags -= fs->fs_frag;
		im->fs->fs_sumtotal[3] -= fs->fs_frag;
		ffs_clusteracct(fs, cgbuf, nullptr, h, 1);
		cgp->cg_sum.gs_freeblks++;
		im->sum[g].gs_freeblks++;
		im->fs->fs_sumtotal[1]++;
	}
}

// Inode ino's copy in the image made empty (and free when asked).
int
image_clear_inode(struct ufs_mountdata *ump, struct vnode *snapvp, struct snapimage *im,
    ino_t ino, bool freeit)
{
	struct ffs_superblock *fs = fs_of(ump);
	const int version = ump->um_layout == 2 ? 2 : 1;
	int64_t lbn = ffs_ino_to_fsba(fs, version, (uint32_t)ino) >> fs->fs_fragshift;
	struct buf *bp;
	int64_t e;
	int error = map_get(snapvp, lbn, &e, &bp);
	if (error)
		return error;
	map_done(bp);
	uint8_t *blk = (uint8_t *)kmem_alloc((size_t)fs->fs_bsize, KM_SLEEP);
	bool filled = false;
	for (int i = 0; i < im->nfilled; i++)
		filled |= im->filled[i] == lbn;
	if (!filled && im->nfilled < FFS_SNAPSLOTS + 2)
		im->filled[im->nfilled++] = lbn;
	if (filled && e > FFS_SNAPBLK)
		error = bread(snapvp, lbn, fs->fs_bsize, NOCRED, 0, &bp) == 0 ?
		    (memcpy(blk, bp->b_data, (size_t)fs->fs_bsize), brelse(bp, 0), 0) :
		    (brelse(bp, 0), EIO);
	else {
		// Through the cache: it holds the latest inode images.
		error = bread(ump->um_devvp, ffs_fsbtodb(fs, lbn << fs->fs_fragshift), fs->fs_bsize,
		    NOCRED, 0, &bp);
		if (error == 0)
			memcpy(blk, bp->b_data, (size_t)fs->fs_bsize);
		brelse(bp, 0);
	}
	if (error == 0) {
		uint32_t off = ffs_ino_to_fsbo(fs, (uint32_t)ino);
		if (version == 2) {
			struct ffs_dinode2 *d = (struct ffs_dinode2 *)blk + off;
			if (d->dn_flags & SF_SNAPSHOT)
				d->dn_flags |= SF_SNAPBROKEN;
			if (freeit)
				d->dn_mode = 0, d->dn_nlink = 0;
			d->dn_size = 0;
			d->dn_blocks = 0;
			memset(d->dn_direct, 0, sizeof(d->dn_direct));
			memset(d->dn_indirect, 0, sizeof(d->dn_indirect));
		} else {
			struct ffs_dinode1 *d = (struct ffs_dinode1 *)blk + off;
			if (d->dn_flags & SF_SNAPSHOT)
				d->dn_flags |= SF_SNAPBROKEN;
			if (freeit)
				d->dn_mode = 0, d->dn_nlink = 0;
			d->dn_size = 0;
			d->dn_blocks = 0;
			memset(d->dn_direct, 0, sizeof(d->dn_direct));
			memset(d->dn_indirect, 0, sizeof(d->dn_indirect));
		}
		error = wrsnapblk(snapvp, blk, lbn);
	}
	kmem_free(blk, (size_t)fs->fs_bsize);
	if (error == 0 && freeit) {
		int g = (int)(ino / (uint32_t)fs->fs_inospercg);
		uint8_t *cgbuf = im->cgs + (size_t)g * (size_t)fs->fs_bsize;
		uint8_t *imap = ffs_cg_inosused(cgbuf);
		uint32_t i = (uint32_t)(ino % (uint32_t)fs->fs_inospercg);
		if (isset(imap, i)) {
			clrbit(imap, i);
			((struct ffs_cylgroup *)cgbuf)->cg_sum.gs_freeinos++;
			im->sum[g].gs_freeinos++;
			im->fs->fs_sumtotal[2]++;
		}
	}
	return error;
}

// Shell sort: a few hundred words.
void
sort64(int64_t *v, size_t n)
{
	for (size_t gap = n / 2; gap > 0; gap /= 2)
		for (size_t i = gap; i < n; i++)
			for (size_t j = i; j >= gap && v[j - gap] > v[j]; j -= gap) {
				int64_t t = v[j];
				v[j] = v[j - gap];
				v[j - gap] = t;
			}
}

// Group g's map entries from its copied header: a free block never needs
// a copy; in pass 2 a block allocated since pass 1 loses that mark.
int
cg_marks(struct vnode *vp, uint8_t *cgbuf, int g, int pass)
{
	struct ffs_superblock *fs = ffs_ip_fs(VTOI(vp));
	const int64_t nblk = image_blocks(fs);
	uint8_t *map = ffs_cg_blksfree(cgbuf);
	int64_t first = (int64_t)g * fs->fs_fragspercg >> fs->fs_fragshift;
	int64_t len = (fs->fs_fragspercg + fs->fs_frag - 1) / fs->fs_frag;
	if (first + len > nblk)
		len = nblk - first;
	for (int64_t i = 0; i < len; i++) {
		const bool isfree = ffs_isblock(fs, map, (int32_t)i);
		int64_t e;
		struct buf *mbp;
		int error = map_get(vp, first + i, &e, &mbp);
		if (error)
			return error;
		if (isfree && e == 0)
			map_set(vp, first + i, mbp, FFS_SNAPNOCOPY, true);
		else if (!isfree && e == FFS_SNAPNOCOPY && pass == 2)
			map_set(vp, first + i, mbp, 0, true);
		else
			map_done(mbp);
	}
	return 0;
}

// Copies the group headers into cgs and marks their free blocks: pass 1
// every group (live), pass 2 (suspended) only those the allocator changed
// since. *count: groups copied.
int
cgaccount(struct vnode *vp, uint8_t *cgs, uint32_t *map, int pass, int *count)
{
	struct ufs_mountdata *ump = VTOI(vp)->i_ump;
	struct ffs_superblock *fs = fs_of(ump);
	int n = 0, error = 0;
	for (int g = 0; g < fs->fs_ncgs; g++) {
		if (pass == 2 && (map[g / 32] & (1u << (g % 32))) != 0)
			continue;
		struct buf *bp;
		if ((error = ffs_read_cg(ump, g, &bp)) != 0) {
			if (error == EINVAL)
				error = EIO;
			break;
		}
		// Set with the header busy: a later change clears it again.
		atomic_or_32(&map[g / 32], 1u << (g % 32));
		uint8_t *cgbuf = cgs + (size_t)g * (size_t)fs->fs_bsize;
		memcpy(cgbuf, bp->b_data, (size_t)fs->fs_cgbytes);
		brelse(bp, 0);
		n++;
		if ((error = cg_marks(vp, cgbuf, g, pass)) != 0)
			break;
	}
	if (count != nullptr)
		*count = n;
	return error;
}

// Builds the image while the file system is suspended from the headers
// pass 1 copied. The file's own blocks were all allocated before: the
// image shows them free.
int
snapshot_fix(struct mount *mp, struct vnode *vp, struct vnode *logvp, uint8_t *cgs,
    int64_t **listp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	struct ffs_fsload *fl = ump->um_fsload;
	struct inode *ip = VTOI(vp);
	const int version = ump->um_layout == 2 ? 2 : 1;
	const int64_t nblk = image_blocks(fs);
	struct snapimage im;
	int error = 0;
	im.nfilled = 0;

	im.sbbytes = (size_t)fl->fl_sbbytes;
	im.fs = (struct ffs_superblock *)kmem_alloc(im.sbbytes, KM_SLEEP);
	memcpy(im.fs, fs, im.sbbytes);
	im.fs->fs_flags &= ~(FS_INCORE | FS_DOWAPBL);
	im.cgs = cgs;
	im.touched = (uint8_t *)kmem_zalloc((size_t)fs->fs_ncgs, KM_SLEEP);
	im.sum = (struct ffs_grpsum *)kmem_alloc(sizeof(*im.sum) * (size_t)fs->fs_ncgs, KM_SLEEP);
	memcpy(im.sum, fl->fl_sumarray, sizeof(*im.sum) * (size_t)fs->fs_ncgs);
	struct ffs_snapinfo *si = snapinfo(ump, true);
	error = cgaccount(vp, cgs, si->si_snapactive, 2, &ffs_snapshot_recopied);
	// The first blocks (boot area, label) as they are now: writes that
	// pass the file system by never reach copy-on-write. The metadata
	// copies written below replace the blocks among them they hold.
	if (error == 0) {
		uint8_t *blk = (uint8_t *)kmem_alloc((size_t)fs->fs_bsize, KM_SLEEP);
		for (int64_t b = 0; b < MIN((int64_t)FFS_NDADDR, nblk) && error == 0; b++)
			if ((error = rwfsblk(ump, true, blk, b)) == 0)
				error = wrsnapblk(vp, blk, b);
		kmem_free(blk, (size_t)fs->fs_bsize);
	}

	// The list: superblock, group headers, summary, then the file's blocks.
	const int64_t sumblks = (fs->fs_sumbytes + fs->fs_bsize - 1) / fs->fs_bsize;
	size_t cap = (size_t)(1 + 1 + fs->fs_ncgs + sumblks + 64);
	int64_t *list = (int64_t *)kmem_alloc(cap * 8, KM_SLEEP);
	size_t n = 1;
	auto add = [&](int64_t lbn) {
		if (n == cap) {
			int64_t *nl = (int64_t *)kmem_alloc(cap * 2 * 8, KM_SLEEP);
			memcpy(nl, list, cap * 8);
			kmem_free(list, cap * 8);
			list = nl;
			cap *= 2;
		}
		list[n++] = lbn;
	};
	add(fs->fs_sbloc >> fs->fs_bshift);
	for (int g = 0; g < fs->fs_ncgs; g++)
		add(ffs_cgtod(fs, version, g) >> fs->fs_fragshift);
	for (int64_t i = 0; i < sumblks; i++)
		add((fs->fs_sumaddr >> fs->fs_fragshift) + i);

	// Older snapshots show as free, their blocks marked in this one.
	for (struct ffs_snapent *se = si->si_snapshots; se != nullptr && error == 0;
	    se = se->se_next) {
		struct inode *oip = VTOI(se->se_vp);
		error = walk_blocks(oip, oip->i_dinimage, [&](int64_t b, int64_t) {
			if (error)
				return;
			int64_t lbn = b >> fs->fs_fragshift, e;
			struct buf *mbp;
			if ((error = map_get(vp, lbn, &e, &mbp)) != 0)
				return;
			if (e == 0)
				map_set(vp, lbn, mbp, FFS_SNAPBLK, true);
			else
				map_done(mbp);
			image_free(ump, &im, b);
		});
		if (error == 0)
			error = image_clear_inode(ump, vp, &im, oip->i_number, oip->i_nlink <= 0);
	}
	// Files unlinked but still open show as free inodes with free blocks.
	struct vnode **gone = nullptr;
	int ngone = 0, capgone = 0;
	if (error == 0) {
		struct vnode *mvp = vnalloc(mp);
		mutex_enter(&mntvnode_lock);
		for (struct vnode *xvp = TAILQ_FIRST(&mp->mnt_vnodelist); xvp != nullptr;
		    xvp = vunmark(mvp)) {
			vmark(mvp, xvp);
			if (xvp->v_mount != mp || (xvp->v_iflag & VI_MARKER) != 0 || xvp == vp ||
			    xvp == logvp)
				continue;
			mutex_enter(xvp->v_interlock);
			struct inode *xip = VTOI(xvp);
			if ((xvp->v_iflag & VI_CLEAN) == 0 && (xvp->v_usecount & VC_MASK) > 0 &&
			    xvp->v_type != VNON && xip != nullptr && xip->i_nlink <= 0 &&
			    xip->i_filemode != 0 && !(xip->i_flags & (SF_SNAPSHOT | SF_LOGFILE))) {
				if (ngone == capgone) {
					int ncap = capgone ? capgone * 2 : 8;
					struct vnode **n = (struct vnode **)kmem_alloc(
					    sizeof(*n) * (size_t)ncap, KM_NOSLEEP);
					if (n == nullptr) {
						mutex_exit(xvp->v_interlock);
						error = ENOMEM;
						break;
					}
					if (gone != nullptr) {
						memcpy(n, gone, sizeof(*n) * (size_t)ngone);
						kmem_free(gone, sizeof(*n) * (size_t)capgone);
					}
					gone = n;
					capgone = ncap;
				}
				vref(xvp);
				gone[ngone++] = xvp;
			}
			mutex_exit(xvp->v_interlock);
		}
		mutex_exit(&mntvnode_lock);
		vnfree(mvp);
	}
	// The log file goes whatever its links say.
	if (error == 0 && logvp != nullptr) {
		struct vnode **n = (struct vnode **)kmem_alloc(sizeof(*n) * (size_t)(ngone + 1),
		    KM_SLEEP);
		if (gone != nullptr) {
			memcpy(n, gone, sizeof(*n) * (size_t)ngone);
			kmem_free(gone, sizeof(*n) * (size_t)capgone);
		}
		gone = n;
		capgone = ngone + 1;
		vref(logvp);
		gone[ngone++] = logvp;
	}
	for (int k = 0; k < ngone; k++) {
		struct inode *xip = VTOI(gone[k]);
		if (error == 0) {
			const uint64_t size = xip->i_size;
			error = walk_blocks(xip, xip->i_dinimage, [&](int64_t b, int64_t lbn) {
				long len = fs->fs_bsize;
				if (lbn >= 0 && lbn < FFS_NDADDR &&
				    (uint64_t)(lbn + 1) << fs->fs_bshift > size) {
					uint64_t rest = size - ((uint64_t)lbn << fs->fs_bshift);
					len = (long)((rest + fs->fs_fragsize - 1) /
					    fs->fs_fragsize * fs->fs_fragsize);
				}
				image_free_frags(ump, &im, b, len);
			});
		}
		if (error == 0)
			error = image_clear_inode(ump, vp, &im, xip->i_number, true);
		vrele(gone[k]);
	}
	if (gone != nullptr)
		kmem_free(gone, sizeof(*gone) * (size_t)capgone);
	// This file itself: an empty broken snapshot in the image, its blocks
	// free there and listed.
	if (error == 0)
		error = image_clear_inode(ump, vp, &im, ip->i_number, false);
	if (error == 0)
		error = walk_blocks(ip, ip->i_dinimage, [&](int64_t b, int64_t) {
			image_free(ump, &im, b);
			add(b >> fs->fs_fragshift);
		});

	// Blocks freed in the image since the passes never need a copy either.
	for (int g = 0; g < fs->fs_ncgs && error == 0; g++) {
		if (!im.touched[g])
			continue;
		uint8_t *map = ffs_cg_blksfree(im.cgs + (size_t)g * (size_t)fs->fs_bsize);
		int64_t first = (int64_t)g * fs->fs_fragspercg >> fs->fs_fragshift;
		int64_t len = (fs->fs_fragspercg + fs->fs_frag - 1) / fs->fs_frag;
		if (first + len > nblk)
			len = nblk - first;
		for (int64_t i = 0; i < len && error == 0; i++) {
			if (!ffs_isblock(fs, map, (int32_t)i))
				continue;
			int64_t e;
			struct buf *mbp;
			if ((error = map_get(vp, first + i, &e, &mbp)) != 0)
				break;
			if (e == 0)
				map_set(vp, first + i, mbp, FFS_SNAPNOCOPY, true);
			else
				map_done(mbp);
		}
	}

	// The frozen metadata into the file's copies.
	uint8_t *blk = (uint8_t *)kmem_alloc((size_t)fs->fs_bsize, KM_SLEEP);
	for (int g = 0; g < fs->fs_ncgs && error == 0; g++)
		error = wrsnapblk(vp, im.cgs + (size_t)g * (size_t)fs->fs_bsize,
		    ffs_cgtod(fs, version, g) >> fs->fs_fragshift);
	const uint8_t *sum = (const uint8_t *)im.sum;
	const size_t sumlen = sizeof(*im.sum) * (size_t)fs->fs_ncgs;
	for (int64_t i = 0; i < sumblks && error == 0; i++) {
		int64_t lbn = (fs->fs_sumaddr >> fs->fs_fragshift) + i;
		if ((error = rwfsblk(ump, true, blk, lbn)) != 0)
			break;
		size_t off = (size_t)i * (size_t)fs->fs_bsize;
		size_t from = (size_t)((fs->fs_sumaddr & (fs->fs_frag - 1)) * fs->fs_fragsize);
		size_t len = sumlen > off ? MIN(sumlen - off, (size_t)fs->fs_bsize - from) : 0;
		if (len > 0)
			memcpy(blk + from, sum + off, len);
		error = wrsnapblk(vp, blk, lbn);
	}
	if (error == 0) {
		int64_t lbn = fs->fs_sbloc >> fs->fs_bshift;
		if ((error = rwfsblk(ump, true, blk, lbn)) == 0) {
			// The copy stands alone: zeroes before it in its block and
			// after it to the end of the superblock area.
			size_t at = (size_t)(fs->fs_sbloc & (fs->fs_bsize - 1));
			memset(blk, 0, at);
			if (fl->fl_oldsave != nullptr)
				ffs_oldfscompat_write(im.fs, fl->fl_oldsave);
			memcpy(blk + at, im.fs, im.sbbytes);
			const size_t area = MIN(MIN((size_t)fs->fs_bsize, (size_t)8192),
			    (size_t)fs->fs_bsize - at);
			if (im.sbbytes < area)
				memset(blk + at + im.sbbytes, 0, area - im.sbbytes);
			error = wrsnapblk(vp, blk, lbn);
		}
	}
	kmem_free(blk, (size_t)fs->fs_bsize);
	kmem_free(im.fs, im.sbbytes);
	kmem_free(im.touched, (size_t)fs->fs_ncgs);
	kmem_free(im.sum, sizeof(*im.sum) * (size_t)fs->fs_ncgs);
	if (error) {
		kmem_free(list, cap * 8);
		return error;
	}
	sort64(list + 1, n - 1);
	size_t w = 1;
	for (size_t i = 1; i < n; i++)
		if (w == 1 || list[w - 1] != list[i])
			list[w++] = list[i];
	int64_t *out = (int64_t *)kmem_alloc(w * 8, KM_SLEEP);
	memcpy(out, list, w * 8);
	out[0] = (int64_t)w;
	kmem_free(list, cap * 8);
	*listp = out;
	return 0;
}

int
write_list(struct vnode *vp, const int64_t *list)
{
	struct ffs_superblock *fs = ffs_ip_fs(VTOI(vp));
	size_t resid;
	return vn_rdwr(UIO_WRITE, vp, (void *)list, (int)(list[0] * 8),
	    (off_t)image_blocks(fs) << fs->fs_bshift, UIO_SYSSPACE, IO_NODELOCKED | IO_SYNC,
	    curlwp->l_cred, &resid, curlwp);
}

void
link_snapshot(struct ufs_mountdata *ump, struct vnode *vp, int64_t *list, bool ref)
{
	struct ffs_snapinfo *si = snapinfo(ump, true);
	struct ffs_snapent *se = (struct ffs_snapent *)kmem_zalloc(sizeof(*se), KM_SLEEP);
	se->se_vp = vp;
	se->se_list = list;
	se->se_ref = ref;
	mutex_enter(&si->si_lock);
	struct ffs_snapent **pp = &si->si_snapshots;
	for (; *pp != nullptr; pp = &(*pp)->se_next)
		if ((*pp)->se_vp == vp)
			panic("ffs_snapshot: %llu already on list",
			    (unsigned long long)VTOI(vp)->i_number);
	*pp = se;
	const bool first = si->si_snapshots == se;
	si->si_snapblklist = list;
	si->si_generation++;
	mutex_exit(&si->si_lock);
	vp->v_vflag |= VV_SYSTEM;
	if (first)
		(void)fscow_establish(ump->um_mount, ffs_copyonwrite, ump);
}

void
slot_clear(struct ffs_superblock *fs, ino_t ino)
{
	for (int i = 0; i < FFS_SNAPSLOTS; i++) {
		if ((ino_t)fs->fs_snapinos[i] != ino)
			continue;
		for (; i + 1 < FFS_SNAPSLOTS && fs->fs_snapinos[i + 1] != 0; i++)
			fs->fs_snapinos[i] = fs->fs_snapinos[i + 1];
		fs->fs_snapinos[i] = 0;
		fs->fs_modified = 1;
		return;
	}
}

} // namespace

int
ffs_snapshot(struct mount *mp, struct vnode *vp, void *ctimep)
{
	struct timespec *ctime = (struct timespec *)ctimep;
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	struct inode *ip = VTOI(vp);
	kauth_cred_t cred = curlwp->l_cred;

	if (ip->i_flags & SF_SNAPSHOT) {
		if (ip->i_flags & SF_SNAPBROKEN)
			return EINVAL;
		if (ctime != nullptr) {
			if (ufs_is_ufs2(ip)) {
				ctime->tv_sec = ufs_din2(ip)->dn_mtime;
				ctime->tv_nsec = ufs_din2(ip)->dn_mtimens;
			} else {
				ctime->tv_sec = ufs_din1(ip)->dn_mtime;
				ctime->tv_nsec = ufs_din1(ip)->dn_mtimens;
			}
		}
		return 0;
	}
	int slot = 0;
	while (slot < FFS_SNAPSLOTS && fs->fs_snapinos[slot] != 0)
		slot++;
	if (slot == FFS_SNAPSLOTS)
		return ENOSPC;
	if (vp->v_mount != mp)
		return EXDEV;
	if ((vp->v_usecount & VC_MASK) != 1 || vp->v_writecount != 0)
		return EBUSY;
	// The image holds every block of the file system: the superuser's.
	if (kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0)
		return EACCES;
	if (vp->v_type != VREG)
		return EINVAL;

	int error = 0;
	if (ip->i_size != 0 && (error = ffs_truncate(vp, 0, 0, cred)) != 0)
		return error;
	// A snapshot is charged to nobody: its owner gets the inode back.
	(void)chkiq(ip, -1, cred, 0);
	ufs_set_flags(ip, ip->i_flags | SF_SNAPSHOT | SF_SNAPBROKEN);
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	if ((error = ffs_update(vp, nullptr, nullptr, UPDATE_WAIT)) != 0)
		return error;

	const int64_t nblk = image_blocks(fs);
	const int version = ump->um_layout == 2 ? 2 : 1;
	bool suspended = false;
	int64_t *list = nullptr;
	struct vnode *logvp = nullptr;
	int64_t one = 1;
	size_t resid;
	struct timespec now;
	struct buf *bp;
	struct ffs_snapinfo *si = snapinfo(ump, true);
	const size_t cgslen = (size_t)fs->fs_ncgs * (size_t)fs->fs_bsize;
	const size_t maplen = (size_t)(fs->fs_ncgs + 31) / 32 * 4;
	uint8_t *cgs = nullptr;
	bool mapowner = false;
	// Every block the snapshot will hold from the start is allocated
	// while the file system is live: the map's indirect blocks, the list,
	// the copies of the superblock, summary, group and inode blocks.
	error = vn_rdwr(UIO_WRITE, vp, &one, 8, (off_t)nblk << fs->fs_bshift, UIO_SYSSPACE,
	    IO_NODELOCKED | IO_SYNC, curlwp->l_cred, &resid, curlwp);
	if (error == 0 && log_in_file(fs) && fs->fs_jlocs[3] != 0) {
		struct vnode *lvp;
		if ((error = ffs_vget(mp, (ino_t)fs->fs_jlocs[3], &lvp)) == 0) {
			VOP_UNLOCK(lvp);
			logvp = lvp;
		}
	}
	for (int64_t b = FFS_NDADDR; b < nblk && error == 0; b += fs->fs_ptrsperblk) {
		if ((error = ffs_balloc(vp, (off_t)b << fs->fs_bshift, fs->fs_bsize, FSCRED,
		    BALLOC_METAONLY, &bp)) == 0)
			bawrite(bp);
	}
	auto prealloc = [&](int64_t lbn) {
		if (error)
			return;
		if ((error = ffs_balloc(vp, (off_t)lbn << fs->fs_bshift, fs->fs_bsize, FSCRED, 0,
		    &bp)) == 0) {
			memset(bp->b_data, 0, (size_t)fs->fs_bsize);
			bawrite(bp);
		}
	};
	prealloc(fs->fs_sbloc >> fs->fs_bshift);
	for (int64_t b = 0; b < MIN((int64_t)FFS_NDADDR, nblk); b++)
		prealloc(b);
	for (int64_t i = 0; i < (fs->fs_sumbytes + fs->fs_bsize - 1) / fs->fs_bsize; i++)
		prealloc((fs->fs_sumaddr >> fs->fs_fragshift) + i);
	for (int g = 0; g < fs->fs_ncgs; g++)
		prealloc(ffs_cgtod(fs, version, g) >> fs->fs_fragshift);
	prealloc(ffs_ino_to_fsba(fs, version, (uint32_t)ip->i_number) >> fs->fs_fragshift);
	for (struct ffs_snapent *se = si->si_snapshots; se != nullptr; se = se->se_next)
		prealloc(ffs_ino_to_fsba(fs, version,
		    (uint32_t)VTOI(se->se_vp)->i_number) >> fs->fs_fragshift);
	if (logvp != nullptr)
		prealloc(ffs_ino_to_fsba(fs, version,
		    (uint32_t)VTOI(logvp)->i_number) >> fs->fs_fragshift);
	if (error)
		goto out;
	// Pass 1, live: every group header, the active-group map set.
	{
		// One creation at a time owns the map.
		uint32_t *map = (uint32_t *)kmem_zalloc(maplen, KM_SLEEP);
		mutex_enter(&si->si_lock);
		if (si->si_snapactive == nullptr) {
			si->si_snapactive = map;
			mapowner = true;
		}
		mutex_exit(&si->si_lock);
		if (!mapowner) {
			kmem_free(map, maplen);
			error = EBUSY;
			goto out;
		}
	}
	cgs = (uint8_t *)kmem_zalloc(cgslen, KM_SLEEP);
	if ((error = cgaccount(vp, cgs, si->si_snapactive, 1, nullptr)) != 0)
		goto out;
	if (ffs_snapshot_between_passes != nullptr)
		ffs_snapshot_between_passes(mp);
	ufs_set_flags(ip, ip->i_flags & ~SF_SNAPBROKEN);
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	if ((error = ffs_full_fsync(vp, FSYNC_WAIT)) != 0)
		goto out;

	VOP_UNLOCK(vp);
	error = vfs_suspend(mp, 0);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	if (error)
		goto out;
	suspended = true;
	getnanotime(&now);
	if ((error = snapshot_fix(mp, vp, logvp, cgs, &list)) != 0)
		goto out;
	if (ip->i_nlink > 0) {
		fs->fs_snapinos[slot] = (int32_t)ip->i_number;
		fs->fs_modified = 1;
	}
	if ((error = write_list(vp, list)) != 0)
		goto out;
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	if ((error = ffs_update(vp, nullptr, &now, UPDATE_WAIT)) != 0 ||
	    (error = ffs_full_fsync(vp, FSYNC_WAIT)) != 0)
		goto out;
	if (ip->i_nlink > 0)
		vref(vp);
	link_snapshot(ump, vp, list, ip->i_nlink > 0);
	list = nullptr;
	if (ctime != nullptr)
		*ctime = now;
out:
	if (mapowner) {
		uint32_t *map = si->si_snapactive;
		si->si_snapactive = nullptr;
		kmem_free(map, maplen);
	}
	if (cgs != nullptr)
		kmem_free(cgs, cgslen);
	if (suspended)
		vfs_resume(mp);
	if (logvp != nullptr)
		vrele(logvp);
	if (error) {
		list_free(list);
		slot_clear(fs, ip->i_number);
		(void)ffs_truncate(vp, 0, 0, cred);
	}
	return error;
}

namespace {

int
ffs_copyonwrite(void *arg, struct buf *bp, bool data_valid)
{
	struct ufs_mountdata *ump = (struct ufs_mountdata *)arg;
	struct ffs_superblock *fs = fs_of(ump);
	struct ffs_snapinfo *si = snapinfo(ump, false);
	struct vnode *bvp = bp->b_vp;
	// Called before writes and for reads made to modify (B_READ may still
	// be set on those): both need the copy.
	if (si == nullptr)
		return 0;
	// The snapshots' own buffers never need a copy.
	if (bvp != nullptr && bvp->v_type == VREG && bvp->v_mount == ump->um_mount &&
	    (VTOI(bvp)->i_flags & SF_SNAPSHOT))
		return 0;
	daddr_t devblk = bp->b_blkno;
	if (bvp != nullptr && bvp->v_type != VBLK && bp->b_lblkno >= 0 &&
	    bp->b_blkno == bp->b_lblkno) {
		// A file buffer not mapped yet: the page or buffer write maps it.
		if (VOP_BMAP(bvp, bp->b_lblkno, nullptr, &devblk, nullptr) != 0 || devblk < 0)
			return 0;
	}
	if (devblk < 0 || devblk >= ffs_fsbtodb(fs, fs->fs_size))
		return 0;
	if (log_in_file(fs)) {
		const int64_t at = devblk * DEV_BSIZE;
		const int64_t logat = fs->fs_jlocs[0] * fs->fs_jlocs[2];
		if (at >= logat && at < logat + fs->fs_jlocs[1] * fs->fs_jlocs[2])
			return 0;
	}
	const int64_t lbn = (devblk >> (fs->fs_fragbshift - 9)) >> fs->fs_fragshift;
	mutex_enter(&si->si_lock);
	if (si->si_snapshots == nullptr || in_list(si->si_snapblklist, lbn)) {
		mutex_exit(&si->si_lock);
		return 0;
	}
	const bool pdaemon = snap_pagedaemon();
	const bool taken = iolock_take(si);
	uint8_t *src = nullptr;
	bool own = false;
	if (data_valid && bp->b_bcount == fs->fs_bsize &&
	    (devblk & ((1 << (fs->fs_fragbshift - 9 + fs->fs_fragshift)) - 1)) == 0)
		src = (uint8_t *)bp->b_data;
	int error = 0;
restart:
	uint32_t gen = si->si_generation;
	for (struct ffs_snapent *se = si->si_snapshots; se != nullptr; se = se->se_next) {
		struct vnode *svp = se->se_vp;
		mutex_exit(&si->si_lock);
		int64_t e;
		struct buf *mbp = nullptr;
		error = pdaemon ? map_get_cached(svp, lbn, &e) : map_get(svp, lbn, &e, &mbp);
		map_done(mbp);
		// The page daemon may not wait for the copy: its write fails.
		if (error == 0 && e == 0 && pdaemon)
			error = ENOMEM;
		if (error == 0 && e == 0) {
			if (src == nullptr) {
				src = (uint8_t *)kmem_alloc((size_t)fs->fs_bsize, KM_SLEEP);
				own = true;
				error = rwfsblk(ump, true, src, lbn);
			}
			if (error == 0)
				error = wrsnapblk(svp, src, lbn);
		}
		mutex_enter(&si->si_lock);
		if (error)
			break;
		if (gen != si->si_generation)
			goto restart;
	}
	iolock_give(si, taken);
	mutex_exit(&si->si_lock);
	if (own)
		kmem_free(src, (size_t)fs->fs_bsize);
	return error;
}

} // namespace

int
ffs_snapblkfree(struct ufs_mountdata *ump, int64_t bno, long size, ino_t)
{
	struct ffs_superblock *fs = fs_of(ump);
	struct ffs_snapinfo *si = snapinfo(ump, false);
	if (si == nullptr)
		return 0;
	const int64_t lbn = bno >> fs->fs_fragshift;
	mutex_enter(&si->si_lock);
	if (si->si_snapshots == nullptr) {
		mutex_exit(&si->si_lock);
		return 0;
	}
	const bool taken = iolock_take(si);
	uint8_t *copy = nullptr;
	int claimed = 0, error = 0;
	bool needed = false;	// an older snapshot took a copy
restart:
	uint32_t gen = si->si_generation;
	for (struct ffs_snapent *se = si->si_snapshots; se != nullptr; se = se->se_next) {
		struct vnode *svp = se->se_vp;
		struct inode *sip = VTOI(svp);
		mutex_exit(&si->si_lock);
		int64_t e;
		struct buf *mbp;
		bool done = false;
		error = map_get(svp, lbn, &e, &mbp);
		if (error == 0 && e == FFS_SNAPBLK && needed) {
			// A snapshot's block that an older snapshot still shared:
			// the maps on the disk disagree. The block stays allocated.
			map_done(mbp);
			printf("snapblkfree: inconsistent block type\n");
			error = EIO;
		} else if (error == 0 && e == FFS_SNAPBLK) {
			map_set(svp, lbn, mbp, FFS_SNAPNOCOPY);
		} else if (error == 0 && e == 0 && size == fs->fs_bsize) {
			// The whole block moves into this snapshot: no copy.
			map_set(svp, lbn, mbp, bno);
			ufs_add_blocks(sip, fs->fs_bsize / 512);
			sip->i_flag |= IN_CHANGE | IN_UPDATE;
			claimed = 1;
			done = true;
		} else if (error == 0 && e == 0) {
			map_done(mbp);
			if (copy == nullptr) {
				copy = (uint8_t *)kmem_alloc((size_t)fs->fs_bsize, KM_SLEEP);
				error = rwfsblk(ump, true, copy, lbn);
			}
			if (error == 0)
				error = wrsnapblk(svp, copy, lbn);
			needed = true;
		} else
			map_done(mbp);
		mutex_enter(&si->si_lock);
		if (error || done)
			break;
		if (gen != si->si_generation)
			goto restart;
	}
	iolock_give(si, taken);
	mutex_exit(&si->si_lock);
	if (copy != nullptr)
		kmem_free(copy, (size_t)fs->fs_bsize);
	// A failed copy keeps the block: space lost, snapshots whole.
	return claimed || error != 0;
}

void
ffs_snapremove(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = fs_of(ump);
	struct ffs_snapinfo *si = snapinfo(ump, false);
	if (si != nullptr) {
		mutex_enter(&si->si_iolock);
		mutex_enter(&si->si_lock);
		struct ffs_snapent *gone = nullptr;
		for (struct ffs_snapent **pp = &si->si_snapshots; *pp != nullptr;
		    pp = &(*pp)->se_next)
			if ((*pp)->se_vp == vp) {
				gone = *pp;
				*pp = gone->se_next;
				break;
			}
		bool last = false;
		if (gone != nullptr) {
			struct ffs_snapent *newest = si->si_snapshots;
			while (newest != nullptr && newest->se_next != nullptr)
				newest = newest->se_next;
			si->si_snapblklist = newest != nullptr ? newest->se_list : nullptr;
			last = newest == nullptr;
			si->si_generation++;
		}
		mutex_exit(&si->si_lock);
		mutex_exit(&si->si_iolock);
		if (gone != nullptr) {
			if (last)
				(void)fscow_disestablish(ump->um_mount, ffs_copyonwrite, ump);
			list_free(gone->se_list);
			kmem_free(gone, sizeof(*gone));
		}
	}
	slot_clear(fs, ip->i_number);

	// Marks become holes; blocks claimed from the file system go to the
	// other snapshots when one still shares them.
	auto examine = [&](int64_t lbn, int64_t e, int64_t *out) {
		*out = e;
		if (e == FFS_SNAPNOCOPY || e == FFS_SNAPBLK)
			*out = 0;
		else if (e == (lbn << fs->fs_fragshift) &&
		    ffs_snapblkfree(ump, e, fs->fs_bsize, ip->i_number)) {
			*out = 0;
			ufs_add_blocks(ip, -(fs->fs_bsize / 512));
		}
	};
	for (int i = 1; i < FFS_NDADDR; i++) {
		int64_t v;
		examine(i, ffs_dip_direct(ip, i), &v);
		ffs_dip_set_direct(ip, i, v);
	}
	const int64_t nblk = (int64_t)((ip->i_size + fs->fs_bsize - 1) >> fs->fs_bshift);
	for (int64_t b = FFS_NDADDR; b < nblk; b += fs->fs_ptrsperblk) {
		struct buf *bp;
		if (ffs_balloc(vp, (off_t)b << fs->fs_bshift, fs->fs_bsize, FSCRED,
		    BALLOC_METAONLY, &bp) != 0)
			continue;
		int64_t n = MIN((int64_t)fs->fs_ptrsperblk, fs->fs_size - b);
		for (int64_t j = 0; j < n; j++) {
			int64_t v;
			examine(b + j, ffs_bap_get(ip, bp->b_data, j), &v);
			ffs_bap_set(ip, bp->b_data, j, v);
		}
		bawrite(bp);
	}
	ufs_set_flags(ip, ip->i_flags & ~(SF_SNAPSHOT | SF_SNAPBROKEN));
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	vp->v_vflag &= ~VV_SYSTEM;
	// An ordinary file again: charged as one, before its blocks are freed.
	(void)chkdq(ip, ufs_blocks(ip), NOCRED, FORCE);
	(void)chkiq(ip, 1, NOCRED, FORCE);
}

void
ffs_snapgone(struct inode *ip)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_snapinfo *si = snapinfo(ump, false);
	slot_clear(fs_of(ump), ip->i_number);
	if (si == nullptr)
		return;
	mutex_enter(&si->si_lock);
	bool rel = false;
	for (struct ffs_snapent *se = si->si_snapshots; se != nullptr; se = se->se_next)
		if (se->se_vp == ITOV(ip) && se->se_ref) {
			se->se_ref = false;
			rel = true;
		}
	si->si_generation++;
	mutex_exit(&si->si_lock);
	if (rel)
		vrele(ITOV(ip));
}

void
ffs_snapshot_mount(struct mount *mp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	mp->mnt_stat.f_iosize = (unsigned long)fs->fs_bsize;
	for (int i = 0; i < FFS_SNAPSLOTS && fs->fs_snapinos[i] != 0;) {
		struct vnode *vp;
		int error = ffs_vget(mp, (ino_t)fs->fs_snapinos[i], &vp);
		if (error) {
			printf("ffs_snapshot_mount: vget failed %d\n", error);
			i++;
			continue;
		}
		struct inode *ip = VTOI(vp);
		if ((ip->i_flags & (SF_SNAPSHOT | SF_SNAPBROKEN)) != SF_SNAPSHOT) {
			printf("ffs_snapshot_mount: non-snapshot inode %d\n", fs->fs_snapinos[i]);
			vput(vp);
			slot_clear(fs, (ino_t)fs->fs_snapinos[i]);
			continue;
		}
		// A slot repeating an earlier one: the disk is wrong, not we.
		bool linked = false;
		struct ffs_snapinfo *si = snapinfo(ump, true);
		mutex_enter(&si->si_lock);
		for (struct ffs_snapent *se = si->si_snapshots; se != nullptr; se = se->se_next)
			linked |= se->se_vp == vp;
		mutex_exit(&si->si_lock);
		if (linked) {
			printf("ffs_snapshot_mount: %llu already on list\n",
			    (unsigned long long)ip->i_number);
			vput(vp);
			slot_clear(fs, (ino_t)fs->fs_snapinos[i]);
			continue;
		}
		const off_t at = (off_t)image_blocks(fs) << fs->fs_bshift;
		int64_t count = 0;
		size_t resid;
		int64_t *list = nullptr;
		error = vn_rdwr(UIO_READ, vp, &count, 8, at, UIO_SYSSPACE,
		    IO_NODELOCKED | FFS_SNAP_OWNSIZE, curlwp->l_cred,
		    &resid, curlwp);
		// A count that does not fit in the file is a failed read.
		if (error == 0 && (resid != 0 || count < 1 ||
		    (uint64_t)at + (uint64_t)count * 8 > ip->i_size || count > (1 << 24)))
			error = EIO;
		if (error) {
			printf("ffs_snapshot_mount: read_1 failed %d\n", error);
		} else {
			list = (int64_t *)kmem_alloc((size_t)count * 8, KM_SLEEP);
			error = vn_rdwr(UIO_READ, vp, list, (int)(count * 8), at, UIO_SYSSPACE,
			    IO_NODELOCKED | FFS_SNAP_OWNSIZE, curlwp->l_cred, &resid, curlwp);
			if (error || resid != 0) {
				printf("ffs_snapshot_mount: read_2 failed %d\n", error ? error : EIO);
				kmem_free(list, (size_t)count * 8);
				list = nullptr;
			}
		}
		if (list == nullptr) {
			list = (int64_t *)kmem_alloc(8, KM_SLEEP);
			list[0] = 1;
		}
		list[0] = list[0] < 1 ? 1 : list[0];
		link_snapshot(ump, vp, list, true);
		VOP_UNLOCK(vp);
		i++;
	}
}

void
ffs_snapshot_unmount(struct mount *mp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_snapinfo *si = snapinfo(ump, false);
	if (si == nullptr)
		return;
	bool any = false;
	mutex_enter(&si->si_lock);
	while (si->si_snapshots != nullptr) {
		struct ffs_snapent *se = si->si_snapshots;
		si->si_snapshots = se->se_next;
		if (si->si_snapblklist == se->se_list)
			si->si_snapblklist = nullptr;
		si->si_generation++;
		mutex_exit(&si->si_lock);
		list_free(se->se_list);
		if (se->se_ref)
			vrele(se->se_vp);
		kmem_free(se, sizeof(*se));
		any = true;
		mutex_enter(&si->si_lock);
	}
	si->si_generation++;
	mutex_exit(&si->si_lock);
	if (any)
		(void)fscow_disestablish(mp, ffs_copyonwrite, ump);
	mutex_destroy(&si->si_lock);
	mutex_destroy(&si->si_iolock);
	kmem_free(si, sizeof(*si));
	ump->um_snapinfo = nullptr;
}

int
ffs_snapshot_read(struct vnode *vp, struct uio *uio, int ioflag)
{
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = fs_of(ump);
	struct ffs_snapinfo *si = snapinfo(ump, true);
	const uint64_t size = (ioflag & FFS_SNAP_OWNSIZE) ? ip->i_size :
	    (uint64_t)fs->fs_size << fs->fs_fragbshift;
	uint8_t *blk = (uint8_t *)kmem_alloc((size_t)fs->fs_bsize, KM_SLEEP);
	int error = 0;
	fstrans_start(vp->v_mount, FSTRANS_SHARED);
	const bool owned = mutex_owned(&si->si_iolock);
	if (!owned)
		mutex_enter(&si->si_iolock);
	while (error == 0 && uio->uio_resid > 0 && (uint64_t)uio->uio_offset < size) {
		int64_t lbn = uio->uio_offset >> fs->fs_bshift;
		size_t in = (size_t)(uio->uio_offset & fs->fs_qblkmask);
		size_t n = MIN((size_t)fs->fs_bsize - in, (size_t)uio->uio_resid);
		n = (size_t)MIN((uint64_t)n, size - (uint64_t)uio->uio_offset);
		int64_t e = 0;
		struct buf *mbp;
		if (lbn < image_blocks(fs) || lbn < FFS_NDADDR)
			error = map_get(vp, lbn, &e, &mbp), map_done(mbp);
		else
			e = FFS_SNAPBLK + 1;	// the list: the file's own blocks
		if (error)
			break;
		if (e == 0)
			error = rwfsblk(ump, true, blk, lbn);
		else if (e == FFS_SNAPNOCOPY || e == FFS_SNAPBLK)
			memset(blk, 0, (size_t)fs->fs_bsize);
		else {
			struct buf *bp;
			error = bread(vp, lbn, fs->fs_bsize, NOCRED, 0, &bp);
			if (error == 0)
				memcpy(blk, bp->b_data, (size_t)fs->fs_bsize);
			brelse(bp, 0);
		}
		if (error == 0)
			error = uiomove(blk + in, n, uio);
	}
	if (!owned)
		mutex_exit(&si->si_iolock);
	fstrans_done(vp->v_mount);
	kmem_free(blk, (size_t)fs->fs_bsize);
	return error;
}
