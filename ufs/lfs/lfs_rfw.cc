// Roll-forward: a writable mount takes back the partial segments written
// after the checkpoint it chose. They are followed from the checkpoint's
// end by serial; each must carry the volume's identifier and both its
// checksums (a torn write ends the log). A namespace change spans
// partial segments marked continued: the log is taken up to the last
// summary that is not continued, so a change is taken whole or not at
// all. The inode map is pointed at the inodes those partial segments
// hold (an inode without links is freed), the segments they lie in are
// dirty, the live bytes of every segment are counted again from the
// inodes the map names, and the log goes on after the last one taken.
// The ifile blocks changed are left for the checkpoint mount writes.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/fs.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "ufs/lfs/lfs_log.h"

namespace {

struct rfw_pseg {
	int32_t	addr;		// summary
	int32_t	end;		// first fragment after it
	int32_t	nextseg;
	uint16_t flags;
	uint64_t create;
};

int32_t
frags_of(const struct lfs *fs, uint64_t bytes)
{
	return (int32_t)((bytes + fs->lfs_sb.lfs_fsize - 1) >> fs->lfs_sb.lfs_ffshift);
}

int32_t
segaddr(const struct lfs *fs, uint32_t seg)
{
	return fs->lfs_sb.lfs_start + (int32_t)seg * fs->lfs_seglen;
}

uint32_t
segof(const struct lfs *fs, int32_t daddr)
{
	return (uint32_t)((daddr - fs->lfs_sb.lfs_start) / fs->lfs_seglen);
}

// Buffers for whole fragments of a summary or an inode block.
size_t
sumbuf(const struct lfs *fs)
{
	return (size_t)frags_of(fs, fs->lfs_sb.lfs_sumsize) << fs->lfs_sb.lfs_ffshift;
}

size_t
ibbuf(const struct lfs *fs)
{
	return (size_t)frags_of(fs, fs->lfs_sb.lfs_ibsize) << fs->lfs_sb.lfs_ffshift;
}

// An address inside the segments (a damaged volume may name others).
bool
inlog(const struct lfs *fs, int32_t a)
{
	return a >= fs->lfs_sb.lfs_start && segof(fs, a) < fs->lfs_sb.lfs_nseg;
}

int32_t
segfirst(const struct lfs *fs, uint32_t seg)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	int32_t a = segaddr(fs, seg);
	if (fs->lfs_suflags[0] != nullptr && (fs->lfs_suflags[0][seg] & SEGUSE_SUPERBLOCK))
		a += LFS_SBPAD >> sb->lfs_ffshift;
	if (seg == 0 && sb->lfs_start < (LFS_LABELPAD >> sb->lfs_ffshift))
		a += (LFS_LABELPAD >> sb->lfs_ffshift) - sb->lfs_start;
	return a;
}

// A segment's usage entry, read for change and written back with its
// empty mark from its byte count.
int
su_get(struct lfs *fs, uint32_t seg, struct buf **bpp, struct seguse *su, size_t *off)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	int error = bread(fs->lfs_ivnode, (daddr_t)(sb->lfs_cleansz + seg / sb->lfs_sepb),
	    (int)sb->lfs_bsize, nullptr, 0, bpp);
	if (error) {
		if (*bpp != nullptr)
			brelse(*bpp, 0);
		return error;
	}
	*off = (seg % sb->lfs_sepb) * SEGUSE_SIZE_V2;
	memcpy(su, (uint8_t *)(*bpp)->b_data + *off, SEGUSE_SIZE_V2);
	return 0;
}

void
su_put(struct lfs *fs, struct buf *bp, struct seguse *su, size_t off)
{
	if (su->su_nbytes == 0)
		su->su_flags |= SEGUSE_EMPTY;
	else
		su->su_flags &= ~SEGUSE_EMPTY;
	memcpy((uint8_t *)bp->b_data + off, su, SEGUSE_SIZE_V2);
	(void)lfs_bwrite_logged(bp);
}

// Reads nfr fragments at a into dst, in pieces the buffer cache takes,
// leaving nothing cached under the device.
int
read_frags(struct lfs *fs, int32_t a, int32_t nfr, uint8_t *dst)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const int32_t step = MAX(1, (int32_t)(65536u >> sb->lfs_ffshift));
	while (nfr > 0) {
		const int32_t n = MIN(nfr, step);
		struct buf *bp;
		int error = bread(fs->lfs_devvp, (daddr_t)((int64_t)a << lfs_fsbtodb_shift(fs)),
		    (int)(n << sb->lfs_ffshift), nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, BC_INVAL);
			return error;
		}
		memcpy(dst, bp->b_data, (size_t)n << sb->lfs_ffshift);
		brelse(bp, BC_INVAL);
		dst += (size_t)n << sb->lfs_ffshift;
		a += n;
		nfr -= n;
	}
	return 0;
}

// The inode block addresses of a summary, from its end downwards.
int32_t
sum_iblock(const struct lfs *fs, const uint8_t *sum, uint32_t k)
{
	int32_t a;
	memcpy(&a, sum + fs->lfs_sb.lfs_sumsize - 4 * (k + 1), 4);
	return a;
}

uint32_t
sum_niblocks(const struct lfs *fs, const struct segsum *ss)
{
	return (ss->ss_ninos + fs->lfs_sb.lfs_inopb - 1) / fs->lfs_sb.lfs_inopb;
}

// Checks the partial segment whose summary is at a (already read into
// sum): its records stay inside the summary and the segment, and its
// blocks are on disk (the data checksum). Sets *end past it.
bool
pseg_whole(struct lfs *fs, int32_t a, const uint8_t *sum, int32_t *end)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const struct segsum *ss = (const struct segsum *)sum;
	const int32_t sumfr = frags_of(fs, sb->lfs_sumsize);
	const int32_t ibfr = frags_of(fs, sb->lfs_ibsize);
	const uint32_t nib = sum_niblocks(fs, ss);
	const int32_t segend = segaddr(fs, segof(fs, a)) + fs->lfs_seglen;
	const uint32_t hdr = SEGSUM_SIZE_V2;
	if (hdr + 4 * nib > sb->lfs_sumsize)
		return false;
	for (uint32_t k = 0; k < nib; k++) {
		const int32_t ia = sum_iblock(fs, sum, k);
		if (ia < a + sumfr || ia + ibfr > segend)
			return false;
	}
	// Lay the blocks out as the writer did: in order after the summary,
	// stepping over the inode blocks that lie between them.
	int32_t q = a + sumfr, last = a + sumfr;
	uint32_t at = hdr;
	uint32_t dsum = 0;
	const size_t blen = MAX((size_t)sb->lfs_bsize, ibbuf(fs));
	uint8_t *blk = (uint8_t *)kmem_alloc(blen, KM_SLEEP);
	bool ok = true;
	for (uint32_t i = 0; ok && i < ss->ss_nfinfo; i++) {
		struct finfo fi;
		if (at + sizeof(fi) > sb->lfs_sumsize - 4 * nib) {
			ok = false;
			break;
		}
		memcpy(&fi, sum + at, sizeof(fi));
		at += sizeof(fi);
		if (fi.fi_nblocks == 0 || fi.fi_lastlength == 0 || fi.fi_lastlength > sb->lfs_bsize ||
		    fi.fi_nblocks > (sb->lfs_sumsize - 4 * nib - at) / 4) {
			ok = false;
			break;
		}
		at += 4 * fi.fi_nblocks;
		for (uint32_t k = 0; ok && k < fi.fi_nblocks; k++) {
			const uint32_t n = k + 1 == fi.fi_nblocks ? fi.fi_lastlength : sb->lfs_bsize;
			for (bool moved = true; moved;) {
				moved = false;
				for (uint32_t j = 0; j < nib; j++)
					if (sum_iblock(fs, sum, j) == q) {
						q += ibfr;
						moved = true;
					}
			}
			const int32_t nfr = frags_of(fs, n);
			if (q + nfr > segend || read_frags(fs, q, nfr, blk) != 0) {
				ok = false;
				break;
			}
			for (uint32_t o = 0; o < n; o += sb->lfs_bsize)
				dsum = lfs_cksum_part(blk + o, 4, dsum);
			q += nfr;
		}
	}
	last = q;
	for (uint32_t k = 0; ok && k < nib; k++) {
		const int32_t ia = sum_iblock(fs, sum, k);
		if (read_frags(fs, ia, ibfr, blk) != 0) {
			ok = false;
			break;
		}
		for (uint32_t o = 0; o < sb->lfs_ibsize; o += sb->lfs_bsize)
			dsum = lfs_cksum_part(blk + o, 4, dsum);
		last = MAX(last, ia + ibfr);
	}
	kmem_free(blk, blen);
	*end = last;
	return ok && dsum == ss->ss_datacksum;
}

// The partial segments after the checkpoint, in log order; their count
// in *np, the serial of the last valid one left in sb.
struct rfw_pseg *
follow_log(struct lfs *fs, int *np, int *cap)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	const int32_t sumfr = frags_of(fs, sb->lfs_sumsize);
	uint8_t *sum = (uint8_t *)kmem_alloc(sumbuf(fs), KM_SLEEP);
	struct rfw_pseg *ps = nullptr;
	int n = 0, max = 0;
	int32_t a = sb->lfs_offset;
	for (uint64_t bound = (uint64_t)sb->lfs_nseg * sb->lfs_fsbpseg; bound > 0; bound--) {
		if (a < sb->lfs_start || segof(fs, a) >= sb->lfs_nseg ||
		    a + sumfr > segaddr(fs, segof(fs, a)) + fs->lfs_seglen)
			break;
		if (read_frags(fs, a, sumfr, sum) != 0)
			break;
		const struct segsum *ss = (const struct segsum *)sum;
		if (ss->ss_magic != SS_MAGIC || ss->ss_ident != sb->lfs_ident ||
		    ss->ss_serial != sb->lfs_serial + 1 ||
		    ss->ss_sumcksum != lfs_cksum(sum + 4, sb->lfs_sumsize - 4))
			break;
		int32_t end;
		if (!pseg_whole(fs, a, sum, &end))
			break;
		if (n == max) {
			const int nmax = max == 0 ? 16 : 2 * max;
			struct rfw_pseg *nps = (struct rfw_pseg *)kmem_alloc(nmax * sizeof(*nps), KM_SLEEP);
			if (ps != nullptr) {
				memcpy(nps, ps, n * sizeof(*nps));
				kmem_free(ps, max * sizeof(*ps));
			}
			ps = nps;
			max = nmax;
		}
		ps[n].addr = a;
		ps[n].end = end;
		ps[n].nextseg = ss->ss_nextseg;
		ps[n].flags = ss->ss_flags;
		ps[n].create = ss->ss_create;
		n++;
		sb->lfs_serial++;
		a = end;
		// No room for another partial segment: the writer went on at
		// the segment it had chosen next.
		const uint32_t seg = segof(fs, a - 1);
		if ((int32_t)sb->lfs_fsbpseg - (a - segaddr(fs, seg)) <= (int32_t)sb->lfs_frag) {
			if (ss->ss_nextseg < sb->lfs_start || segof(fs, ss->ss_nextseg) >= sb->lfs_nseg)
				break;
			a = segfirst(fs, segof(fs, ss->ss_nextseg));
		}
	}
	kmem_free(sum, sumbuf(fs));
	*np = n;
	*cap = max;
	return ps;
}

// Points the inode map at the inodes of one partial segment.
void
take_inodes(struct lfs *fs, const struct rfw_pseg *p, uint8_t *sum, uint8_t *blk,
    int64_t *bfree_delta)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	if (read_frags(fs, p->addr, frags_of(fs, sb->lfs_sumsize), sum) != 0) {
		memset(sum, 0, sumbuf(fs));
		return;
	}
	const struct segsum *ss = (const struct segsum *)sum;
	const uint32_t nib = sum_niblocks(fs, ss);
	const uint32_t maxino = (uint32_t)((VTOI(fs->lfs_ivnode)->i_size >> sb->lfs_bshift) -
	    sb->lfs_cleansz - sb->lfs_segtabsz) * sb->lfs_ifpb;
	for (uint32_t k = 0; k < nib; k++) {
		const int32_t ia = sum_iblock(fs, sum, k);
		if (read_frags(fs, ia, frags_of(fs, sb->lfs_ibsize), blk) != 0)
			continue;
		// A later slot holds a newer copy of an inode written twice.
		for (uint32_t j = 0; j < sb->lfs_ibsize / sizeof(struct ffs_dinode1); j++) {
			const struct ffs_dinode1 *d = (const struct ffs_dinode1 *)blk + j;
			const uint32_t ino = ((const uint32_t *)d)[1];
			// The ifile's place is the superblock's; inodes past the
			// ifile have no entry to take them.
			if (ino <= LFS_IFILE_INUM || ino >= maxino)
				continue;
			struct buf *bp;
			struct ifile_entry *ife;
			if (lfs_ifile_get(fs, ino, &bp, &ife) != 0)
				continue;
			const bool gone = d->dn_nlink <= 0 || d->dn_mode == 0;
			int32_t oldblocks = 0;
			if (inlog(fs, ife->if_daddr)) {
				// The copy it replaces, for the free count.
				uint8_t *ob = (uint8_t *)kmem_alloc(ibbuf(fs), KM_SLEEP);
				if (read_frags(fs, ife->if_daddr, frags_of(fs, sb->lfs_ibsize), ob) == 0) {
					for (uint32_t m = sb->lfs_ibsize / sizeof(struct ffs_dinode1); m-- > 0;) {
						const struct ffs_dinode1 *od = (const struct ffs_dinode1 *)ob + m;
						if (((const uint32_t *)od)[1] == ino) {
							oldblocks = od->dn_blocks;
							break;
						}
					}
				}
				kmem_free(ob, ibbuf(fs));
			}
			// Wide: a damaged copy's counts may be anything.
			*bfree_delta -= (int64_t)(gone ? 0 : d->dn_blocks) - oldblocks;
			if (gone) {
				if (ife->if_daddr != 0)
					ife->if_version++;
				ife->if_daddr = 0;
			} else
				ife->if_daddr = ia;
			lfs_ifile_put(fs, bp);
		}
	}
}

// Live bytes of one indirect tree: the block itself and what it names.
void
count_tree(struct lfs *fs, int32_t a, int level, uint32_t *live, uint8_t *blk)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	if (!inlog(fs, a))
		return;
	live[segof(fs, a)] += sb->lfs_bsize;
	if (read_frags(fs, a, (int32_t)sb->lfs_frag, blk) != 0)
		return;
	uint8_t *copy = level > 0 ? (uint8_t *)kmem_alloc(sb->lfs_bsize, KM_SLEEP) : blk;
	if (level > 0)
		memcpy(copy, blk, sb->lfs_bsize);
	for (uint32_t i = 0; i < sb->lfs_nindir; i++) {
		int32_t b;
		memcpy(&b, copy + 4 * i, 4);
		if (!inlog(fs, b))
			continue;
		if (level == 0)
			live[segof(fs, b)] += sb->lfs_bsize;
		else
			count_tree(fs, b, level - 1, live, blk);
	}
	if (level > 0)
		kmem_free(copy, sb->lfs_bsize);
}

// The live bytes of every segment, from the inodes the map names.
void
recount(struct lfs *fs, uint32_t *live)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const uint32_t maxino = (uint32_t)((VTOI(fs->lfs_ivnode)->i_size >> sb->lfs_bshift) -
	    sb->lfs_cleansz - sb->lfs_segtabsz) * sb->lfs_ifpb;
	uint8_t *ib = (uint8_t *)kmem_alloc(ibbuf(fs), KM_SLEEP);
	uint8_t *blk = (uint8_t *)kmem_alloc(sb->lfs_bsize, KM_SLEEP);
	for (uint32_t ino = LFS_IFILE_INUM; ino < maxino; ino++) {
		int32_t da;
		if (ino == LFS_IFILE_INUM)
			da = sb->lfs_idaddr;
		else {
			struct ifile_entry ife;
			if (lfs_ifile_entry(fs, ino, &ife) != 0)
				continue;
			da = ife.if_daddr;
		}
		if (!inlog(fs, da))
			continue;
		if (read_frags(fs, da, frags_of(fs, sb->lfs_ibsize), ib) != 0)
			continue;
		const struct ffs_dinode1 *d = nullptr;
		for (uint32_t m = sb->lfs_ibsize / sizeof(struct ffs_dinode1); m-- > 0;) {
			const struct ffs_dinode1 *c = (const struct ffs_dinode1 *)ib + m;
			if (((const uint32_t *)c)[1] == ino) {
				d = c;
				break;
			}
		}
		if (d == nullptr)
			continue;
		live[segof(fs, da)] += sizeof(struct ffs_dinode1);
		const uint16_t type = d->dn_mode & 0170000;
		if (type == 0120000 && d->dn_size < (uint64_t)sb->lfs_maxsymlinklen)
			continue;
		if (type == 0060000 || type == 0020000)
			continue;
		const uint64_t n = (d->dn_size + sb->lfs_bsize - 1) >> sb->lfs_bshift;
		for (uint64_t lbn = 0; lbn < n && lbn < UFS_NDADDR; lbn++) {
			const int32_t a = d->dn_direct[lbn];
			if (!inlog(fs, a))
				continue;
			const uint64_t rest = d->dn_size - (lbn << sb->lfs_bshift);
			live[segof(fs, a)] += rest >= sb->lfs_bsize ? sb->lfs_bsize :
			    (uint32_t)frags_of(fs, rest) << sb->lfs_ffshift;
		}
		for (int level = 0; level < UFS_NIADDR; level++)
			count_tree(fs, d->dn_indirect[level], level, live, blk);
	}
	kmem_free(blk, sb->lfs_bsize);
	kmem_free(ib, ibbuf(fs));
}

} // namespace

int
lfs_roll_forward(struct lfs *fs)
{
	struct lfs_superblock *sb = &fs->lfs_sb;
	if (sb->lfs_version != 2)
		return 0;
	int n, cap;
	struct rfw_pseg *ps = follow_log(fs, &n, &cap);
	// A namespace change still continued at the end is not taken.
	int take = n;
	while (take > 0 && (ps[take - 1].flags & SS_CONT))
		take--;
	if (take == 0) {
		if (ps != nullptr)
			kmem_free(ps, cap * sizeof(*ps));
		return 0;
	}
	(void)lfs_seglock(fs, SEGM_PROT);
	uint8_t *sum = (uint8_t *)kmem_alloc(sumbuf(fs), KM_SLEEP);
	uint8_t *blk = (uint8_t *)kmem_alloc(ibbuf(fs), KM_SLEEP);
	// Each partial segment's summary and inode blocks are metadata the
	// free count pays for, as when the writer wrote them; the whole of it
	// was log space.
	int64_t bfree_delta = 0;
	int32_t used = 0, meta = 0;
	for (int i = 0; i < take; i++) {
		take_inodes(fs, &ps[i], sum, blk, &bfree_delta);
		used += ps[i].end - ps[i].addr;
		meta += frags_of(fs, sb->lfs_sumsize) + (int32_t)sum_niblocks(fs,
		    (const struct segsum *)sum) * frags_of(fs, sb->lfs_ibsize);
	}
	kmem_free(blk, ibbuf(fs));

	// The segments the taken log lies in hold data and summaries.
	const uint32_t nseg = sb->lfs_nseg;
	uint32_t *live = (uint32_t *)kmem_zalloc(nseg * sizeof(uint32_t), KM_SLEEP);
	recount(fs, live);
	int newdirty = 0;
	for (uint32_t s = 0; s < nseg; s++) {
		struct buf *bp;
		struct seguse su;
		size_t off;
		if (su_get(fs, s, &bp, &su, &off) != 0)
			panic("lfs: ifile read: %d", EIO);
		bool change = su.su_nbytes != live[s];
		su.su_nbytes = live[s];
		for (int i = 0; i < take; i++) {
			if (segof(fs, ps[i].addr) != s)
				continue;
			if (!(su.su_flags & SEGUSE_DIRTY)) {
				// Taken by the writer after the checkpoint: counted
				// afresh.
				su.su_flags |= SEGUSE_DIRTY;
				su.su_nsums = su.su_ninos = 0;
				newdirty++;
			}
			if (read_frags(fs, ps[i].addr, frags_of(fs, sb->lfs_sumsize), sum) == 0)
				su.su_ninos = (uint16_t)(su.su_ninos +
				    sum_niblocks(fs, (const struct segsum *)sum));
			su.su_nsums++;
			su.su_lastmod = ps[i].create;
			change = true;
		}
		if (change) {
			su_put(fs, bp, &su, off);
			fs->lfs_suflags[0][s] = fs->lfs_suflags[1][s] = su.su_flags;
		} else
			brelse(bp, 0);
	}
	kmem_free(live, nseg * sizeof(uint32_t));
	kmem_free(sum, sumbuf(fs));

	// The log goes on after the last partial segment taken.
	const struct rfw_pseg *l = &ps[take - 1];
	sb->lfs_offset = l->end;
	const uint32_t lseg = segof(fs, l->addr);
	if (segaddr(fs, lseg) != sb->lfs_curseg) {
		// The segment the writer left last for this one.
		int32_t prev = sb->lfs_curseg;
		for (int i = take - 1; i >= 0; i--)
			if (segof(fs, ps[i].addr) != lseg) {
				prev = segaddr(fs, segof(fs, ps[i].addr));
				break;
			}
		sb->lfs_lastseg = prev;
		sb->lfs_curseg = segaddr(fs, lseg);
	}
	if (l->nextseg >= sb->lfs_start && segof(fs, l->nextseg) < nseg)
		sb->lfs_nextseg = l->nextseg;
	const int64_t bfree = (int64_t)sb->lfs_bfree + bfree_delta - meta;
	// A count outside the volume is a damaged copy's: held to the volume.
	sb->lfs_bfree = (int32_t)MAX((int64_t)0, MIN((int64_t)sb->lfs_dsize, bfree));
	sb->lfs_dmeta += meta;
	sb->lfs_avail -= used;
	struct buf *bp;
	struct cleanerinfo *ci;
	if (lfs_cleaner_get(fs, &bp, &ci) != 0)
		panic("lfs: ifile read");
	ci->ci_clean -= newdirty;
	ci->ci_dirty += newdirty;
	sb->lfs_nclean = ci->ci_clean;
	ci->ci_bfree = sb->lfs_bfree;
	ci->ci_avail = sb->lfs_avail - fs->lfs_ravail;
	lfs_ifile_put(fs, bp);
	lfs_segunlock(fs);
	kmem_free(ps, cap * sizeof(*ps));
	// Inodes taken or freed change the free-inode bitmap.
	lfs_free_bitmap(fs);
	(void)lfs_build_bitmap(fs);
	return take;
}
