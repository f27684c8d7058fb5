// Blocks and fragments of a mounted fast file system: where a file's next
// block should go, the search of the cylinder groups around that place,
// growing a file's last fragments, and giving ranges back to their group.
// The group headers, the summary array and the superblock totals change
// together under um_lock while the header's buffer is held busy.
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/ffs_alloc.h"
#include "sys/wapbl.h"

#pragma weak wapbl_try_register_deallocation
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mount.h"
#include "sys/syslog.h"
#include "sys/vnode.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ufs/quota.h"


namespace {

// Indexes into fs_sumtotal; the matching counts of one group are named fields of cg_sum and of its
// fl_sumarray entry.
enum { SUM_NDIRS = 0, SUM_FREEBLKS = 1, SUM_FREEINOS = 2, SUM_FREEFRAGS = 3 };

// A positive count charges the owner and a negative one refunds. Counts are in DEV_BSIZE units,
// not fragments. The refunds in this file pass flags 1 and ignore the result.
int
quota_charge(struct inode *ip, int64_t blocks, kauth_cred_t cred, int flags)
{
	return chkdq(ip, blocks, cred, flags);
}

struct ffs_cylgroup *
CG(struct buf *bp)
{
	return (struct ffs_cylgroup *)bp->b_data;
}

// Group-relative free-fragment counters: header, summary entry, total.
void
count_frags(struct ufs_mountdata *ump, struct ffs_cylgroup *cgp, int n)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	cgp->cg_sum.gs_freefrags += n;
	ump->um_fsload->fl_sumarray[cgp->cg_index].gs_freefrags += n;
	fs->fs_sumtotal[SUM_FREEFRAGS] += n;
}

// Whole free blocks are counted apart from loose fragments: a block that becomes or stops being
// entirely free must be moved between this count and count_frags, or space is counted twice.
void
count_blocks(struct ufs_mountdata *ump, struct ffs_cylgroup *cgp, int n)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	cgp->cg_sum.gs_freeblks += n;
	ump->um_fsload->fl_sumarray[cgp->cg_index].gs_freeblks += n;
	fs->fs_sumtotal[SUM_FREEBLKS] += n;
}

bool
sb_is_old(const struct ufs_mountdata *ump)
{
	return ffs_sb_isold(ffs_ump_fs(ump), ump->um_fsload->fl_version);
}

// The old rotational tables of a version-1 group for the block at
// group-relative fragment f.
void
old_rot_count(struct ufs_mountdata *ump, uint8_t *cgbuf, int64_t f, int cnt)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)cgbuf;
	if (fs->fs_old_sectpercyl <= 0 || fs->fs_old_sectpertrk <= 0 || fs->fs_old_cylpercg <= 0)
		return;
	// Works in disk sectors from here on. With 512 sectors per cylinder, 32 per track, no skew,
	// interleave 1, 8 positions and 32 physical sectors, sector 1000 gives cylinder 1 and
	// remainder 488, which is track 15, sector 8, so p = 8 * 8 / 32 = 2.
	int64_t d = ffs_fsbtodb(fs, f);
	int64_t c = d / fs->fs_old_sectpercyl;
	int64_t p = 0;
	int nrpos = fs->fs_old_nrpos > 0 ? fs->fs_old_nrpos : 1;
	if (fs->fs_old_nrpos > 1 && fs->fs_old_physsect > 0) {
		int64_t r = d % fs->fs_old_sectpercyl;
		p = ((r / fs->fs_old_sectpertrk * fs->fs_old_trkskew +
		    r % fs->fs_old_sectpertrk * fs->fs_old_interlv) % fs->fs_old_sectpertrk) *
		    fs->fs_old_nrpos / fs->fs_old_physsect;
	}
	// A table position outside the header would be damage; leave it.
	if (c < 0 || c >= fs->fs_old_cylpercg || p < 0 || p >= nrpos)
		return;
	int32_t cyltot;
	int16_t rpos;
	uint8_t *ct, *rp;
	// A header with the magic number says where its tables start, and a zero offset means it has
	// none. Any other header has them at fixed places, with room for 32 cylinders of 8 positions.
	if (cgp->cg_magicnum == FFS_CG_MAGIC) {
		if (cgp->cg_old_cyltotoff == 0)
			return;
		ct = cgbuf + cgp->cg_old_cyltotoff + 4 * c;
		rp = cgbuf + cgp->cg_old_rposoff + 2 * (c * nrpos + p);
	} else {
		if (c >= 32 || p >= 8)
			return;
		ct = cgbuf + FFS_OLDCG_CYLTOT + 4 * c;
		rp = cgbuf + FFS_OLDCG_ROTPOS + 2 * (c * 8 + p);
	}
	if (ct + 4 > cgbuf + fs->fs_cgbytes || rp + 2 > cgbuf + fs->fs_cgbytes)
		return;
	// The counters are copied out and back because byte offsets taken from the header need not be
	// aligned for direct 32- and 16-bit access.
	memcpy(&cyltot, ct, 4);
	memcpy(&rpos, rp, 2);
	cyltot += cnt;
	rpos = (int16_t)(rpos + cnt);
	memcpy(ct, &cyltot, 4);
	memcpy(rp, &rpos, 2);
}

// Contract of a full file system, to the log and the user's terminal.
void
nospace(struct ffs_superblock *fs, kauth_cred_t cred)
{
	// NOCRED and FSCRED are markers without a user to ask for, so they are logged as uid 0.
	ffs_fserr(fs, cred == NOCRED || cred == FSCRED ? 0 : kauth_cred_geteuid(cred),
	    "file system full");
	uprintf("\n%s: write failed, file system is full\n", fs->fs_mountpath);
}

// free(P) > 0, or the credential may use the reserve.
bool
space_ok(struct ffs_superblock *fs, kauth_cred_t cred)
{
	// With 8 fragments to a block, 100 free blocks, 50 loose fragments, 10000 data fragments and a
	// 5 percent reserve, this is 800 + 50 - 500 = 350. Exactly zero already counts as full for
	// ordinary users.
	int64_t avail = fs->fs_sumtotal[SUM_FREEBLKS] * fs->fs_frag +
	    fs->fs_sumtotal[SUM_FREEFRAGS] - fs->fs_ndfrags * fs->fs_minfreepct / 100;
	if (avail > 0)
		return true;
	// kauth returns 0 for "allowed". FSCRED passes without asking, and NOCRED is refused without
	// asking.
	return cred == FSCRED || (cred != NOCRED &&
	    kauth_authorize_system(cred, KAUTH_SYSTEM_FS_RESERVEDSPACE, 0, nullptr, nullptr,
	    nullptr) == 0);
}

// A free run of exactly n fragments in the group's map: the group-relative
// fragment, or -1 (with the message) when the map does not hold one the
// counts said was there.
int64_t
mapsearch(struct ufs_mountdata *ump, uint8_t *cgbuf, int64_t bpref, int n)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)cgbuf;
	uint8_t *map = ffs_cg_blksfree(cgbuf);
	const uint8_t *tbl = fragtbl[fs->fs_frag];
	// The formula gives each fragments-per-block value its own bits in a table entry: 8 uses bits
	// 0 to 7, 4 uses bits 4 to 7, 2 uses bits 2 and 3, 1 uses bit 1. For 4 fragments per block and
	// n = 3 the mask is 1 << 6.
	int mask = 1 << (n - 1 + (fs->fs_frag % 8));
	// The remainder lets callers pass either a file system address or a group-relative one. Zero
	// means no preference and resumes at the byte where the last search ended.
	int64_t start = bpref != 0 ? (bpref % fs->fs_fragspercg) / 8 : cgp->cg_fragrotor / 8;
	int64_t mapbytes = howmany(fs->fs_fragspercg, 8);
	if (start < 0 || start >= mapbytes)
		start = 0;
	int64_t len = mapbytes - start;
	int64_t loc = -1;
	for (int64_t i = start; i < start + len; i++)
		if (tbl[map[i]] & mask) {
			loc = i;
			break;
		}
	// Wraps round to the front of the map. The starting byte is looked at a second time, which
	// costs nothing but a lookup.
	if (loc < 0)
		for (int64_t i = 0; i <= start && i < mapbytes; i++)
			if (tbl[map[i]] & mask) {
				loc = i;
				break;
			}
	if (loc < 0) {
		printf("start = %d, len = %d, fs = %s\n", (int)start, (int)len, fs->fs_mountpath);
		printf("offset=%d %ld\n", cgp->cg_fragmapoff, (long)(map - cgbuf));
		printf("cg %d\n", cgp->cg_index);
		ffs_fs_damaged(ump, "ffs_alloccg: map corrupted");
		return -1;
	}
	int64_t bno = loc * 8;
	// Remembered as the first fragment of the byte that matched, not of the run itself, since
	// searches start on byte boundaries.
	cgp->cg_fragrotor = (int32_t)bno;
	// One map byte describes 8 fragments, so with fewer than 8 per block it holds several blocks,
	// and each is tried in turn. A run never crosses from one block into the next.
	for (int64_t b = bno; b < bno + 8; b += fs->fs_frag) {
		if (b + fs->fs_frag > fs->fs_fragspercg)
			break;
		int blk = 0;
		for (int k = 0; k < fs->fs_frag; k++)
			if (isset(map, b + k))
				blk |= 1 << k;
		// The shift puts a zero below fragment 0, so a run at the very start of the block still
		// has an "in use" neighbour to match against.
		blk <<= 1;
		// The pair of patterns matches n free bits with a used bit on both sides, so a longer run
		// is not taken for one of n. With fragments 2 and 3 free and n = 2, the match comes at p =
		// 2 and the result is b + 2.
		int field = around[n], subfield = inside[n];
		for (int p = 0; p <= fs->fs_frag - n; p++) {
			if ((blk & field) == subfield)
				return b + p;
			field <<= 1;
			subfield <<= 1;
		}
	}
	printf("bno = %d, fs = %s\n", (int)bno, fs->fs_mountpath);
	ffs_fs_damaged(ump, "ffs_alloccg: block not in map");
	return -1;
}

// A whole block in the group whose header is held: its fragment, 0 when
// none fits, -1 on damage. um_lock held throughout.
int64_t
alloccgblk(struct inode *ip, struct buf *bp, int64_t bpref, int flags)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct ffs_cylgroup *cgp = CG(bp);
	uint8_t *cgbuf = (uint8_t *)bp->b_data;
	uint8_t *map = ffs_cg_blksfree(cgbuf);
	int64_t bno;

	KASSERT(mutex_owned(&ump->um_lock));
	// A preference in another group is useless here, so the search resumes from this group's own
	// block rotor. The rotor is already group-relative.
	if (bpref == 0 || bpref / fs->fs_fragspercg != cgp->cg_index) {
		bpref = cgp->cg_blkrotor;
	} else {
		// Rounds down to the start of the block; the mask relies on fs_frag being a power of two.
		bpref = (bpref % fs->fs_fragspercg) & ~(int64_t)(fs->fs_frag - 1);
		if (ffs_isblock(fs, map, (int32_t)(bpref >> fs->fs_fragshift))) {
			bno = bpref;
			goto gotit;
		}
		// Contiguous file data must land on exactly the requested block, so a taken block ends the
		// attempt. Contiguous metadata may fall through and take another block of the group.
		if ((flags & (BALLOC_CONTIG | BALLOC_METAONLY)) == BALLOC_CONTIG)
			return 0;
	}
	bno = mapsearch(ump, cgbuf, bpref, fs->fs_frag);
	if (bno < 0)
		return -1;
	cgp->cg_blkrotor = (int32_t)bno;
gotit:
	// From here nothing can fail: the map, the cluster data and the three block counts change
	// together under the lock.
	ffs_clrblock(fs, map, (int32_t)(bno >> fs->fs_fragshift));
	ffs_clusteracct(fs, cgbuf, ump->um_fsload->fl_maxclust, (int32_t)(bno >> fs->fs_fragshift), -1);
	count_blocks(ump, cgp, -1);
	if (sb_is_old(ump))
		old_rot_count(ump, cgbuf, bno, -1);
	fs->fs_modified = 1;
	// Turns the group-relative fragment back into a file system address: group 3 with 16384
	// fragments per group and bno 80 gives 49232.
	return (int64_t)cgp->cg_index * fs->fs_fragspercg + bno;
}

// Grows the run at bprev from osize to nsize in place: the fragment, or 0.
// Entered with um_lock held; released on success, held on failure.
int64_t
fragextend(struct inode *ip, int cg, int64_t bprev, int osize, int nsize)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	int ofrags = osize / fs->fs_fragsize, nfrags = nsize / fs->fs_fragsize;
	int frags = nfrags - ofrags;
	int64_t bbase = bprev % fs->fs_frag;

	KASSERT(mutex_owned(&ump->um_lock));
	// A cheap refusal from the summary before the header is read. It counts loose fragments of the
	// whole group, so passing it does not yet show that the neighbours are free.
	if (ump->um_fsload->fl_sumarray[cg].gs_freefrags < frags)
		return 0;
	// The grown run must stay inside its block. With 8 fragments per block, bprev 13 and 4
	// fragments wanted, the run starts at 5 and ends at (13 + 3) % 8 = 0, so it wraps and is
	// refused.
	if (bbase > (bprev + nfrags - 1) % fs->fs_frag)
		return 0;
	// The header read may sleep, so the lock is dropped. The summary can change meanwhile, which
	// is why the map bits are tested once the buffer is held.
	mutex_exit(&ump->um_lock);
	struct buf *bp;
	if (ffs_read_cg(ump, cg, &bp) != 0) {
		mutex_enter(&ump->um_lock);
		return 0;
	}
	struct ffs_cylgroup *cgp = CG(bp);
	uint8_t *map = ffs_cg_blksfree((uint8_t *)bp->b_data);
	int64_t rel = bprev % fs->fs_fragspercg;
	for (int i = ofrags; i < nfrags; i++)
		if (isclr(map, rel + i)) {
			brelse(bp, 0);
			mutex_enter(&ump->um_lock);
			return 0;
		}
	ffs_set_cgtimes(ump, cgp);
	// The free run that followed the old fragments shrinks by frags.
	int i;
	// Finds the end of the free run, stopping at the block boundary. Growing from 2 to 3 fragments
	// with fragments 2 to 4 free ends at i = 5: one run of 3 disappears and one of 2 appears. If
	// growth uses up the whole run, nothing is added back.
	for (i = nfrags; i < fs->fs_frag - bbase; i++)
		if (isclr(map, rel + i))
			break;
	cgp->cg_fragruns[i - ofrags]--;
	if (i != nfrags)
		cgp->cg_fragruns[i - nfrags]++;
	mutex_enter(&ump->um_lock);
	for (i = ofrags; i < nfrags; i++) {
		clrbit(map, rel + i);
		count_frags(ump, cgp, -1);
	}
	fs->fs_modified = 1;
	mutex_exit(&ump->um_lock);
	ffs_snapshot_cgchanged(ump, cg);
	bdwrite(bp);
	return bprev;
}

// Range validation of a free or a mark-in-use. A size that is not whole
// fragments is the caller's fault; a range that crosses its block or leaves
// the file system comes from a block pointer on the disk, and is damage.
int
check_bad_allocation(struct ufs_mountdata *ump, const char *fn, int64_t bno, long size, ino_t inum)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	// The unsigned comparison also turns a negative size into a huge one and rejects it.
	bool badsize = (unsigned long)size > (unsigned long)fs->fs_bsize ||
	    (size & fs->fs_qfragmask) != 0;
	// With 8 fragments of 1024 bytes per block, bno 13 and size 4096 give 5 + 4 = 9, which crosses
	// the block. A negative bno is left for the range test below, because its remainder would mean
	// nothing. A full-block size passes only when bno is block-aligned, which the map code relies
	// on.
	if (badsize || (bno >= 0 && (bno % fs->fs_frag) + size / fs->fs_fragsize > fs->fs_frag)) {
		printf("dev = 0x%llx, bno = %lld bsize = %d, size = %ld, fs = %s\n",
		    (unsigned long long)ump->um_dev, (long long)bno, fs->fs_bsize, size,
		    fs->fs_mountpath);
		if (badsize)
			panic("%s: bad size", fn);
		char msg[64];
		snprintf(msg, sizeof(msg), "%s: bad size", fn);
		ffs_fs_damaged(ump, msg);
		return EIO;
	}
	if (bno < 0 || bno + size / fs->fs_fragsize > fs->fs_size) {
		printf("bad block %lld, ino %llu\n", (long long)bno, (unsigned long long)inum);
		// No credential reaches a free; the line names the superuser.
		ffs_fserr(fs, 0, "bad block");
		return EINVAL;
	}
	return 0;
}

// The fragment map bits of the block at group-relative fragment base.
int
blkmap(const struct ffs_superblock *fs, const uint8_t *map, int64_t base)
{
	int v = 0;
	for (int k = 0; k < fs->fs_frag; k++)
		if (isset(map, base + k))
			v |= 1 << k;
	return v;
}

// Frees inside a header already read. 0, or EIO on a double free.
int
blkfree_common(struct ufs_mountdata *ump, struct buf *bp, int64_t bno, long size)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct ffs_cylgroup *cgp = CG(bp);
	uint8_t *cgbuf = (uint8_t *)bp->b_data;
	uint8_t *map = ffs_cg_blksfree(cgbuf);
	int32_t *maxclust = ump->um_fsload->fl_maxclust;

	ffs_set_cgtimes(ump, cgp);
	int64_t f = bno % fs->fs_fragspercg;
	mutex_enter(&ump->um_lock);
	if (size == fs->fs_bsize) {
		int32_t h = (int32_t)(f >> fs->fs_fragshift);
		// Despite its name, a true answer is the good case: the block is fully in use and may be
		// freed. A false one is reported as a double free.
		if (!ffs_isfreeblock(fs, map, h)) {
			mutex_exit(&ump->um_lock);
			printf("dev = 0x%llx, block = %lld, fs = %s\n",
			    (unsigned long long)ump->um_dev, (long long)bno, fs->fs_mountpath);
			ffs_fs_damaged(ump, "blkfree: freeing free block");
			return EIO;
		}
		ffs_setblock(fs, map, h);
		ffs_clusteracct(fs, cgbuf, maxclust, h, 1);
		count_blocks(ump, cgp, 1);
		if (sb_is_old(ump))
			old_rot_count(ump, cgbuf, f, 1);
	} else {
		// Run counts are kept per block, so accounting works on the whole enclosing block even
		// when a few fragments are freed.
		int64_t base = f & ~(int64_t)(fs->fs_frag - 1);
		int frags = (int)(size / fs->fs_fragsize);
		// Every fragment is checked before any bit changes, so a
		// refused free leaves the map as it was.
		for (int i = 0; i < frags; i++)
			if (isset(map, f + i)) {
				mutex_exit(&ump->um_lock);
				printf("dev = 0x%llx, block = %lld, fs = %s\n",
				    (unsigned long long)ump->um_dev, (long long)(bno + i),
				    fs->fs_mountpath);
				ffs_fs_damaged(ump, "blkfree: freeing free frag");
				return EIO;
			}
		// The block's old runs are taken out of the run counts before the bits change and its new
		// runs are added afterwards. Calling either at another moment would count the wrong map.
		ffs_fragacct(fs, blkmap(fs, map, base), cgp->cg_fragruns, -1);
		for (int i = 0; i < frags; i++)
			setbit(map, f + i);
		count_frags(ump, cgp, frags);
		ffs_fragacct(fs, blkmap(fs, map, base), cgp->cg_fragruns, 1);
		int32_t h = (int32_t)(base >> fs->fs_fragshift);
		// The last fragments of a block turn it into a whole free block. Freeing 3 when 5 were
		// free already adds 3, then removes all 8 from the fragment count and adds one block.
		if (ffs_isblock(fs, map, h)) {
			count_frags(ump, cgp, -fs->fs_frag);
			ffs_clusteracct(fs, cgbuf, maxclust, h, 1);
			count_blocks(ump, cgp, 1);
			if (sb_is_old(ump))
				old_rot_count(ump, cgbuf, base, 1);
		}
	}
	fs->fs_modified = 1;
	mutex_exit(&ump->um_lock);
	return 0;
}

}	// namespace

// The caller holds the header's buffer. The old 32-bit time is written for both versions; the
// newer field is written only for version 2 or a superblock flagged as updated.
void
ffs_set_cgtimes(const struct ufs_mountdata *ump, struct ffs_cylgroup *cgp)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	uint32_t now = ufs_now_seconds();
	cgp->cg_old_wtime = (int32_t)now;
	if (ump->um_fsload->fl_version == 2 || (fs->fs_old_flagbyte & FS_OLDUPDATED))
		cgp->cg_wtime = now;
}

// Callers drop um_lock first, since the read can sleep. On success the buffer is held and must end
// in brelse or bdwrite; on failure *bpp is null and there is nothing to release.
int
ffs_read_cg(struct ufs_mountdata *ump, int g, struct buf **bpp)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	int version = ump->um_fsload->fl_version;
	int error = bread(ump->um_devvp, ffs_fsbtodb(fs, ffs_cgtod(fs, version, g)),
	    fs->fs_cgbytes, NOCRED, B_MODIFY, bpp);
	if (error) {
		brelse(*bpp, 0);
		*bpp = nullptr;
		return error;
	}
	if (ffs_cgvalidate(fs, version, (uint8_t *)(*bpp)->b_data, g) != 0) {
		brelse(*bpp, 0);
		*bpp = nullptr;
		return EINVAL;
	}
	return 0;
}

// Copes with having no current thread or process, logging pid -1 and "?" for the command.
void
ffs_fserr(struct ffs_superblock *fs, uid_t uid, const char *msg)
{
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	log(LOG_ERR, "uid %d, pid %d, command %s, on %s: %s\n", (int)uid,
	    p != nullptr ? (int)p->p_pid : -1, p != nullptr ? p->p_comm : "?", fs->fs_mountpath,
	    msg);
}

// Must not take um_lock: it is reached with the lock held through alloccgblk and without it from
// blkfree_common. The read-only mark is what ffs_hashalloc and its callers test to tell damage
// from lack of space.
void
ffs_fs_damaged(struct ufs_mountdata *ump, const char *msg)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	printf("%s: %s\n", fs->fs_mountpath, msg);
	if (fs->fs_ronly == 0) {
		printf("%s: forcing read-only\n", fs->fs_mountpath);
		fs->fs_ronly = 1;
	}
	if (ump->um_mount != nullptr)
		ump->um_mount->mnt_flag |= MNT_RDONLY;
}

// Tries the preferred group, then groups at doubling steps, then the rest one by one. On a zero
// result um_lock is still held; on a nonzero one the allocator has released it. The preference
// applies to the first group alone.
int64_t
ffs_hashalloc(struct inode *ip, int cg, int64_t pref, int size, int flags,
    ffs_allocator_t allocator)
{
	struct ffs_superblock *fs = ffs_ip_fs(ip);
	int64_t result = allocator(ip, cg, pref, size, flags);
	// Damage found in a map ends the search: nothing more is allocated.
	if (result != 0 || fs->fs_ronly)
		return result;
	if (flags & BALLOC_CONTIG)
		return 0;
	int icg = cg;
	// With 8 groups and a start at 3, this visits 4, 6 and 2.
	for (int i = 1; i < fs->fs_ncgs; i *= 2) {
		cg += i;
		if (cg >= fs->fs_ncgs)
			cg -= fs->fs_ncgs;
		if ((result = allocator(ip, cg, 0, size, flags)) != 0 || fs->fs_ronly)
			return result;
	}
	// The start and the group after it have been tried, so the sweep begins two further on: from 3
	// of 8 it goes 5, 6, 7, 0, 1, 2. Some groups are tried twice, but none is left out.
	cg = (icg + 2) % fs->fs_ncgs;
	for (int i = 2; i < fs->fs_ncgs; i++) {
		if ((result = allocator(ip, cg, 0, size, flags)) != 0 || fs->fs_ronly)
			return result;
		cg++;
		if (cg == fs->fs_ncgs)
			cg = 0;
	}
	return 0;
}

// Each failing return takes um_lock again, because ffs_hashalloc calls the next group with it
// held. Success returns with it released.
int64_t
ffs_alloccg(struct inode *ip, int cg, int64_t bpref, int size, int flags)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct buf *bp;
	int64_t bno;

	KASSERT(mutex_owned(&ump->um_lock));
	if (size == fs->fs_bsize && ump->um_fsload->fl_sumarray[cg].gs_freeblks == 0)
		return 0;
	mutex_exit(&ump->um_lock);
	if (ffs_read_cg(ump, cg, &bp) != 0) {
		mutex_enter(&ump->um_lock);
		return 0;
	}
	struct ffs_cylgroup *cgp = CG(bp);
	uint8_t *cgbuf = (uint8_t *)bp->b_data;
	// The summary was read before the lock was dropped, so the count is tested again now that the
	// held buffer keeps others from changing this group.
	if (size == fs->fs_bsize && cgp->cg_sum.gs_freeblks == 0) {
		brelse(bp, 0);
		mutex_enter(&ump->um_lock);
		return 0;
	}
	ffs_set_cgtimes(ump, cgp);
	if (size == fs->fs_bsize) {
		mutex_enter(&ump->um_lock);
		bno = alloccgblk(ip, bp, bpref, flags);
	} else {
		int frags = size >> fs->fs_fragbshift;
		int allocsiz;
		// Takes the smallest run that fits, to leave long runs whole. Runs here are shorter than a
		// block; reaching fs_frag means none will do.
		for (allocsiz = frags; allocsiz < fs->fs_frag; allocsiz++)
			if (cgp->cg_fragruns[allocsiz] != 0)
				break;
		if (allocsiz == fs->fs_frag) {
			// No run long enough: split a whole block.
			if (cgp->cg_sum.gs_freeblks == 0) {
				brelse(bp, 0);
				mutex_enter(&ump->um_lock);
				return 0;
			}
			mutex_enter(&ump->um_lock);
			bno = alloccgblk(ip, bp, bpref, flags);
			if (bno > 0) {
				int64_t rel = bno % fs->fs_fragspercg;
				uint8_t *map = ffs_cg_blksfree(cgbuf);
				// alloccgblk has marked the whole block used, so the unused tail is given back as
				// fragments. For 3 of 8 fragments, 5 bits are set, the fragment count grows by 5
				// and one run of 5 is recorded.
				for (int i = frags; i < fs->fs_frag; i++)
					setbit(map, rel + i);
				int k = fs->fs_frag - frags;
				count_frags(ump, cgp, k);
				fs->fs_modified = 1;
				cgp->cg_fragruns[k]++;
			}
		} else {
			int64_t rel = mapsearch(ump, cgbuf, bpref, allocsiz);
			mutex_enter(&ump->um_lock);
			if (rel < 0) {
				bno = -1;
			} else {
				uint8_t *map = ffs_cg_blksfree(cgbuf);
				for (int i = 0; i < frags; i++)
					clrbit(map, rel + i);
				count_frags(ump, cgp, -frags);
				fs->fs_modified = 1;
				// Taking 2 fragments from a run of 5 removes one run of 5 and adds one of 3. An
				// exact fit leaves no remainder to record.
				cgp->cg_fragruns[allocsiz]--;
				if (allocsiz != frags)
					cgp->cg_fragruns[allocsiz - frags]++;
				bno = (int64_t)cg * fs->fs_fragspercg + rel;
			}
		}
	}
	if (bno < 0) {
		// Damage: the header is left as it was read.
		mutex_exit(&ump->um_lock);
		brelse(bp, 0);
		mutex_enter(&ump->um_lock);
		return 0;
	}
	mutex_exit(&ump->um_lock);
	// Done while the buffer is still held; bdwrite gives it up, so cgp and the map must not be
	// used afterwards.
	ffs_snapshot_cgchanged(ump, cg);
	bdwrite(bp);
	if (bno == 0) {
		mutex_enter(&ump->um_lock);
		return 0;
	}
	return bno;
}

int
ffs_alloc(struct inode *ip, daddr_t lbn, int64_t bpref, int size, int flags, kauth_cred_t cred,
    int64_t *bnp)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	(void)lbn;

	KASSERT(mutex_owned(&ump->um_lock));
	*bnp = 0;
	// The unsigned cast catches negative sizes too. A size that is not whole fragments is a
	// programming error and stops the system rather than returning.
	if ((unsigned)size > (unsigned)fs->fs_bsize || (size & fs->fs_qfragmask) != 0 || size <= 0) {
		printf("dev = 0x%llx, bsize = %d, size = %d, fs = %s\n",
		    (unsigned long long)ump->um_dev, fs->fs_bsize, size, fs->fs_mountpath);
		panic("ffs_alloc: bad size");
	}
	KASSERT(cred != NOCRED);
	if (fs->fs_ronly) {
		mutex_exit(&ump->um_lock);
		return EROFS;
	}
	if (size == fs->fs_bsize && fs->fs_sumtotal[SUM_FREEBLKS] == 0)
		goto nospace;
	if (!space_ok(fs, cred))
		goto nospace;
	{
		// The lock is dropped for the charge, so the totals just tested may be out of date.
		// ffs_alloccg checks each group for itself, and a failed search refunds the charge.
		mutex_exit(&ump->um_lock);
		int error = quota_charge(ip, size / DEV_BSIZE, cred, 0);
		if (error)
			return error;
		mutex_enter(&ump->um_lock);
		int cg;
		// Without a usable preference the search starts in the inode's own group: with 2048 inodes
		// per group, inode 5000 starts in group 2.
		if (bpref == 0 || bpref >= fs->fs_size) {
			cg = (int)(ip->i_number / (uint32_t)fs->fs_inospercg);
			bpref = 0;
		} else {
			cg = (int)(bpref / fs->fs_fragspercg);
		}
		int64_t bno = ffs_hashalloc(ip, cg, bpref, size, flags, ffs_alloccg);
		if (bno > 0) {
			ufs_add_blocks(ip, size / DEV_BSIZE);
			ip->i_flag |= IN_CHANGE | IN_UPDATE;
			*bnp = bno;
			return 0;
		}
		(void)quota_charge(ip, -(size / DEV_BSIZE), cred, 1);
		// A zero result on a file system that is now read-only means the search hit damage, so the
		// caller gets EIO and no "full" message.
		if (fs->fs_ronly) {
			mutex_exit(&ump->um_lock);
			return EIO;
		}
		// A failed contiguous request does not mean the disk is full, since other groups were not
		// tried, so it is refused without a message.
		if (flags & BALLOC_CONTIG) {
			mutex_exit(&ump->um_lock);
			return ENOSPC;
		}
	}
// Reached with um_lock held, which is dropped before logging.
nospace:
	mutex_exit(&ump->um_lock);
	nospace(fs, cred);
	return ENOSPC;
}

namespace {

// One body for 32- and 64-bit pointers. indx is the slot of the new block within bap, while lbn is
// its place in the file. The result is a hint that the allocator checks, and 0 means none.
template <typename T>
int64_t
blkpref(struct inode *ip, daddr_t lbn, int indx, int flags, const T *bap)
{
	struct ffs_superblock *fs = ffs_ip_fs(ip);
	KASSERT(mutex_owned(&ip->i_ump->um_lock));
	if (flags & BALLOC_CONTIG) {
		KASSERT(ip->i_ffs_first_data_blk != 0 && ip->i_ffs_first_indir_blk != 0);
		if (flags & BALLOC_METAONLY)
			return ip->i_ffs_first_indir_blk;
		return ip->i_ffs_first_data_blk + ((int64_t)lbn << fs->fs_fragshift);
	}
	// Normally the block right after the previous one. At each multiple of fs_maxblkspercg the
	// file moves on so it cannot fill a group: with 2048, slot 2048 picks a group anew and slot
	// 2049 follows its neighbour. Slot 0 fails the first test, so bap[-1] is not read.
	if (indx % fs->fs_maxblkspercg != 0 && bap != nullptr && bap[indx - 1] != 0)
		return (int64_t)bap[indx - 1] + fs->fs_frag;
	int64_t ino_cg = ip->i_number / (uint32_t)fs->fs_inospercg;
	if (lbn < UFS_NDADDR + fs->fs_ptrsperblk)
		return ino_cg * fs->fs_fragspercg + fs->fs_frag;
	int64_t startcg;
	// With no previous block to go by, the guess spreads a file over groups: inode group 3, lbn
	// 5000 and 2048 blocks per group start at 3 + 2 = 5.
	if (indx == 0 || bap == nullptr || bap[indx - 1] == 0)
		startcg = ino_cg + lbn / fs->fs_maxblkspercg;
	else
		startcg = (int64_t)((uint64_t)(bap[indx - 1] + 1) / (uint64_t)fs->fs_fragspercg);
	startcg %= fs->fs_ncgs;
	// Takes the first group, from startcg round to the one before it, with at least the average of
	// free blocks. If the summaries add up to the total, one such group must exist, so the final 0
	// is for counts that disagree.
	int64_t avgbfree = fs->fs_sumtotal[SUM_FREEBLKS] / fs->fs_ncgs;
	const struct ffs_grpsum *sum = ip->i_ump->um_fsload->fl_sumarray;
	for (int64_t cg = startcg; cg < fs->fs_ncgs; cg++)
		if (sum[cg].gs_freeblks >= avgbfree)
			return cg * fs->fs_fragspercg + fs->fs_frag;
	for (int64_t cg = 0; cg < startcg; cg++)
		if (sum[cg].gs_freeblks >= avgbfree)
			return cg * fs->fs_fragspercg + fs->fs_frag;
	return 0;
}

}	// namespace

int64_t
ffs_blkpref_ufs1(struct inode *ip, daddr_t lbn, int indx, int flags, const int32_t *bap)
{
	return blkpref(ip, lbn, indx, flags, bap);
}

int64_t
ffs_blkpref_ufs2(struct inode *ip, daddr_t lbn, int indx, int flags, const int64_t *bap)
{
	return blkpref(ip, lbn, indx, flags, bap);
}

int
ffs_realloccg(struct inode *ip, daddr_t lbprev, int64_t bpref, int osize, int nsize,
    kauth_cred_t cred, struct buf **bpp, int64_t *blknop)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct buf *bp = nullptr;
	int error;

	KASSERT(mutex_owned(&ump->um_lock));
	if (bpp != nullptr)
		*bpp = nullptr;
	if ((unsigned)osize > (unsigned)fs->fs_bsize || (osize & fs->fs_qfragmask) != 0 ||
	    (unsigned)nsize > (unsigned)fs->fs_bsize || (nsize & fs->fs_qfragmask) != 0) {
		printf("dev = 0x%llx, bsize = %d, osize = %d, nsize = %d, fs = %s\n",
		    (unsigned long long)ump->um_dev, fs->fs_bsize, osize, nsize, fs->fs_mountpath);
		panic("ffs_realloccg: bad size");
	}
	KASSERT(cred != NOCRED);
	if (fs->fs_ronly) {
		mutex_exit(&ump->um_lock);
		return EROFS;
	}
	if (!space_ok(fs, cred)) {
		mutex_exit(&ump->um_lock);
		nospace(fs, cred);
		return ENOSPC;
	}
	// The block is looked up among the inode's direct pointers, so lbprev must be a direct block.
	int64_t bprev = ffs_dip_direct(ip, (int)lbprev);
	if (bprev == 0) {
		printf("dev = 0x%llx, bsize = %d, bprev = %lld, fs = %s\n",
		    (unsigned long long)ump->um_dev, fs->fs_bsize, (long long)bprev,
		    fs->fs_mountpath);
		mutex_exit(&ump->um_lock);
		ffs_fs_damaged(ump, "ffs_realloccg: bad bprev");
		return EIO;
	}
	mutex_exit(&ump->um_lock);
	if (bpp != nullptr) {
		// The old contents are read before anything is charged or allocated, so a failed read has
		// nothing to undo.
		error = bread(ITOV(ip), lbprev, osize, NOCRED, B_MODIFY, &bp);
		if (error) {
			brelse(bp, 0);
			return error;
		}
	}
	if ((error = quota_charge(ip, (nsize - osize) / DEV_BSIZE, cred, 0)) != 0) {
		if (bp != nullptr)
			brelse(bp, 0);
		return error;
	}

	// The search starts in the group of the old fragments, even when bpref points elsewhere.
	int cg = (int)(bprev / fs->fs_fragspercg);
	mutex_enter(&ump->um_lock);
	int64_t bno = fragextend(ip, cg, bprev, osize, nsize);
	if (bno != 0) {
		ufs_add_blocks(ip, (nsize - osize) / DEV_BSIZE);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		if (bp != nullptr) {
			// Growth in place keeps the disk address, so a buffer that maps to another one is
			// inconsistent and must not be written.
			if (bp->b_blkno != ffs_fsbtodb(fs, bno))
				panic("bad blockno");
			allocbuf(bp, nsize, 1);
			// Clears the newly gained bytes, so that old memory contents are not written to the
			// file.
			memset((char *)bp->b_data + osize, 0, (size_t)(nsize - osize));
			mutex_enter(bp->b_objlock);
			bp->b_oflags |= BO_DONE;
			mutex_exit(bp->b_objlock);
			*bpp = bp;
		}
		if (blknop != nullptr)
			*blknop = bno;
		return 0;
	}
	if (bpref >= fs->fs_size)
		bpref = 0;
	int request;
	// With 100000 data fragments and a 10 percent reserve, space gives way to time at 5000 loose
	// fragments or fewer, and time to space at 8000 or more. The gap keeps the policy from
	// flipping back and forth. request is set before a switch, so the new policy takes effect from
	// the next call.
	switch (fs->fs_allocpolicy) {
	case 1:	// space
		request = nsize;
		if (fs->fs_minfreepct < 5 ||
		    fs->fs_sumtotal[SUM_FREEFRAGS] > fs->fs_ndfrags * fs->fs_minfreepct / 200)
			break;
		if (ffs_log_changeopt)
			log(LOG_NOTICE, "%s: optimization changed from SPACE to TIME\n",
			    fs->fs_mountpath);
		fs->fs_allocpolicy = 0;
		break;
	case 0:	// time
		// Takes a whole block and gives the tail back below, so that later growth can usually
		// succeed in fragextend without moving the data.
		request = fs->fs_bsize;
		if (fs->fs_sumtotal[SUM_FREEFRAGS] < fs->fs_ndfrags * (fs->fs_minfreepct - 2) / 100)
			break;
		if (ffs_log_changeopt)
			log(LOG_NOTICE, "%s: optimization changed from TIME to SPACE\n",
			    fs->fs_mountpath);
		fs->fs_allocpolicy = 1;
		break;
	default:
		printf("dev = 0x%llx, optim = %d, fs = %s\n", (unsigned long long)ump->um_dev,
		    fs->fs_allocpolicy, fs->fs_mountpath);
		mutex_exit(&ump->um_lock);
		ffs_fs_damaged(ump, "ffs_realloccg: bad optim");
		(void)quota_charge(ip, -((nsize - osize) / DEV_BSIZE), cred, 1);
		if (bp != nullptr)
			brelse(bp, 0);
		return EIO;
	}
	bno = ffs_hashalloc(ip, cg, bpref, request, 0, ffs_alloccg);
	if (bno > 0) {
		// The old place and any unused tail go back; a free refused
		// because of damage has already made the file system read-only.
		(void)ffs_blkfree_logged(ip, bprev, osize, false);
		if (nsize < request)
			(void)ffs_blkfree_logged(ip, bno + nsize / fs->fs_fragsize, request - nsize,
			    false);
		ufs_add_blocks(ip, (nsize - osize) / DEV_BSIZE);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		if (bp != nullptr) {
			// The buffer keeps the file's data but now points at the new place, so the next write
			// of it moves the contents there.
			bp->b_blkno = ffs_fsbtodb(fs, bno);
			allocbuf(bp, nsize, 1);
			memset((char *)bp->b_data + osize, 0, (size_t)(nsize - osize));
			mutex_enter(bp->b_objlock);
			bp->b_oflags |= BO_DONE;
			mutex_exit(bp->b_objlock);
			*bpp = bp;
		}
		if (blknop != nullptr)
			*blknop = bno;
		return 0;
	}
	// Read while the lock is still held, then used after the refund to choose between EIO and the
	// "full" message.
	bool damaged = fs->fs_ronly != 0;
	mutex_exit(&ump->um_lock);
	(void)quota_charge(ip, -((nsize - osize) / DEV_BSIZE), cred, 1);
	if (bp != nullptr)
		brelse(bp, 0);
	if (damaged)
		return EIO;
	nospace(fs, cred);
	return ENOSPC;
}

int
ffs_blkfree_logged(struct inode *ip, int64_t bno, long size, bool always)
{
	struct ufs_mountdata *ump = ip->i_ump;
	struct mount *mp = ump->um_mount;
	// An inode without a vnode is treated like a non-regular file and goes to the journal. Regular
	// file data is freed at once unless always is set.
	if (mp != nullptr && mp->mnt_wapbl != nullptr &&
	    (always || ITOV(ip) == nullptr || ITOV(ip)->v_type != VREG)) {
		// A transaction that frees more than the journal can list (a
		// huge directory) frees the rest at once rather than stopping.
		if (wapbl_try_register_deallocation(mp->mnt_wapbl,
		    ffs_fsbtodb(ffs_ump_fs(ump), bno), (int)size))
			return 0;
	}
	return ffs_blkfree(ump, bno, size, ip->i_number);
}

int
ffs_blkfree(struct ufs_mountdata *ump, int64_t bno, long size, ino_t inum)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	// Must come first: the group number and map offsets below are computed from bno.
	int error = check_bad_allocation(ump, "ffs_blkfree", bno, size, inum);
	if (error)
		return error;
	// A snapshot that still shares the range takes it or copies it first.
	if (ump->um_snapinfo != nullptr && ffs_snapblkfree(ump, bno, size, inum))
		return 0;
	struct buf *bp;
	// An unreadable or invalid header leaves the range allocated.
	if (ffs_read_cg(ump, (int)(bno / fs->fs_fragspercg), &bp) != 0)
		return 0;
	// On refusal the buffer is released rather than written, so the changed times do not reach the
	// disk through it.
	error = blkfree_common(ump, bp, bno, size);
	if (error) {
		brelse(bp, 0);
		return error;
	}
	ffs_snapshot_cgchanged(ump, (int)(bno / fs->fs_fragspercg));
	bdwrite(bp);
	return 0;
}

// Marks a given range as used instead of searching for one. EBUSY means some of it was in use
// already, and then neither map nor counts have changed.
int
ffs_blkalloc(struct inode *ip, int64_t bno, long size)
{
	int error = check_bad_allocation(ip->i_ump, "ffs_blkalloc", bno, size, ip->i_number);
	if (error)
		return error;
	return ffs_blkalloc_ump(ip->i_ump, bno, size);
}

// Does no range check of its own; the caller must pass a range that lies inside one block and
// inside the file system.
int
ffs_blkalloc_ump(struct ufs_mountdata *ump, int64_t bno, long size)
{
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	struct buf *bp;
	int error = ffs_read_cg(ump, (int)(bno / fs->fs_fragspercg), &bp);
	// EINVAL from the header check becomes EIO, so callers of ffs_blkalloc can tell a bad header
	// from a range outside the file system.
	if (error)
		return error == EINVAL ? EIO : error;
	struct ffs_cylgroup *cgp = CG(bp);
	uint8_t *cgbuf = (uint8_t *)bp->b_data;
	uint8_t *map = ffs_cg_blksfree(cgbuf);
	int32_t *maxclust = ump->um_fsload->fl_maxclust;
	uint32_t now = ufs_now_seconds();
	cgp->cg_old_wtime = (int32_t)now;
	cgp->cg_wtime = now;
	int64_t f = bno % fs->fs_fragspercg;
	mutex_enter(&ump->um_lock);
	if (size == fs->fs_bsize) {
		int32_t h = (int32_t)(f >> fs->fs_fragshift);
		if (!ffs_isblock(fs, map, h)) {
			mutex_exit(&ump->um_lock);
			brelse(bp, 0);
			return EBUSY;
		}
		ffs_clrblock(fs, map, h);
		ffs_clusteracct(fs, cgbuf, maxclust, h, -1);
		count_blocks(ump, cgp, -1);
	} else {
		int frags = (int)(size / fs->fs_fragsize);
		int64_t base = f & ~(int64_t)(fs->fs_frag - 1);
		int32_t h = (int32_t)(base >> fs->fs_fragshift);
		for (int i = 0; i < frags; i++)
			if (isclr(map, f + i)) {
				mutex_exit(&ump->um_lock);
				brelse(bp, 0);
				return EBUSY;
			}
		// A wholly free block is first turned into loose fragments. Taking 3 of 8 adds 8 and later
		// removes 3, leaving 5 loose fragments and one block fewer.
		if (ffs_isblock(fs, map, h)) {
			count_frags(ump, cgp, fs->fs_frag);
			ffs_clusteracct(fs, cgbuf, maxclust, h, -1);
			count_blocks(ump, cgp, -1);
		}
		ffs_fragacct(fs, blkmap(fs, map, base), cgp->cg_fragruns, -1);
		for (int i = 0; i < frags; i++)
			clrbit(map, f + i);
		count_frags(ump, cgp, -frags);
		ffs_fragacct(fs, blkmap(fs, map, base), cgp->cg_fragruns, 1);
	}
	fs->fs_modified = 1;
	mutex_exit(&ump->um_lock);
	ffs_snapshot_cgchanged(ump, (int)(bno / fs->fs_fragspercg));
	bdwrite(bp);
	return 0;
}
