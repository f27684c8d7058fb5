// Finding the superblock, the checks a candidate must pass, the geometry a
// mount relies on, the conversion of old-format version-1 superblocks, and
// the validation of cylinder-group headers before their maps are used.
#include "ufs/ffs/ffs_extern.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

// Byte offsets in the order they are tried; -1 ends the list.
const int64_t sblock_try[] = {65536, 8192, 0, 262144, -1};

// Returns the format version, 1 or 2, or 0 when the bytes at off are not an acceptable superblock.
// The match of fs_sbloc with off keeps a copy found at another candidate place from being taken
// for the main one.
int
ffs_sbcheck(const struct ffs_superblock *fs, int64_t off)
{
	int version;
	if (fs->fs_magicnum == FFS_UFS1_MAGIC) {
		// Without this flag a version-1 superblock is not asked for its own location, so the
		// offset alone decides.
		if (fs->fs_old_flagbyte & FS_OLDUPDATED) {
			if (fs->fs_sbloc != off)
				return 0;
		} else if (off == 65536) {
			// A version-1 superblock there is the copy in the first
			// group of a file system that starts at 0.
			return 0;
		}
		version = 1;
	} else if (fs->fs_magicnum == FFS_UFS2_MAGIC) {
		if (fs->fs_sbloc != off)
			return 0;
		version = 2;
	} else
		return 0;
	// The upper bound also limits the second read in ffs_sbsearch, so its buffer must hold
	// FFS_MAXSBBYTES.
	if (fs->fs_sbbytes < FFS_SBFIXEDSIZE || fs->fs_sbbytes > FFS_MAXSBBYTES)
		return 0;
	if (fs->fs_bsize > FFS_MAXBSIZE) {
		printf("ffs_mountfs: block size (%d) > MAXBSIZE (%d)\n", fs->fs_bsize, FFS_MAXBSIZE);
		return 0;
	}
	return version;
}

// Stops at the first candidate that passes ffs_sbcheck. A read error ends the search at once; a
// candidate that fails the check just leads to the next offset. The outputs are set on success
// alone.
int
ffs_sbsearch(ffs_devread_t rd, void *arg, uint8_t *buf, int *version, int64_t *offp)
{
	for (int i = 0; sblock_try[i] != -1; i++) {
		int64_t off = sblock_try[i];
		int error = rd(arg, off, buf, FFS_SBREADSIZE);
		if (error != 0)
			return error;
		const struct ffs_superblock *fs = (const struct ffs_superblock *)buf;
		int v = ffs_sbcheck(fs, off);
		if (v == 0)
			continue;
		// A superblock wider than the first read is read whole.
		if (fs->fs_sbbytes > FFS_SBREADSIZE) {
			// fs points into buf, which the next read overwrites, so the size is kept aside and
			// compared afterwards.
			int32_t n = fs->fs_sbbytes;
			if ((error = rd(arg, off, buf, (size_t)n)) != 0)
				return error;
			if (ffs_sbcheck(fs, off) != v || fs->fs_sbbytes != n)
				continue;
		}
		((struct ffs_superblock *)buf)->fs_flags &= ~FS_INCORE;
		*version = v;
		*offp = off;
		return 0;
	}
	return EINVAL;
}

bool
ffs_sb_isold(const struct ffs_superblock *fs, int version)
{
	return version == 1 && (fs->fs_old_flagbyte & FS_OLDUPDATED) == 0;
}

// Fills the current fields from their old-format counterparts in memory. What it overwrites is
// first put in save, so that ffs_oldfscompat_write can give the disk its old layout back.
void
ffs_oldfscompat_read(struct ffs_superblock *fs, struct ffs_oldsbsave *save, int64_t off)
{
	memcpy(save->os_tables, (uint8_t *)fs + FFS_OLDSB_START, FFS_OLDSB_LEN);
	save->os_physsect = fs->fs_old_physsect;
	save->os_interlv = fs->fs_old_interlv;
	save->os_trkskew = fs->fs_old_trkskew;

	for (int i = 0; i < 4; i++)
		fs->fs_sumtotal[i] = fs->fs_old_sumtotal[i];
	fs->fs_sbloc = off;
	fs->fs_wtime = fs->fs_old_wtime;
	fs->fs_maxblksize = fs->fs_bsize;
	fs->fs_size = fs->fs_old_nfrags;
	fs->fs_ndfrags = fs->fs_old_ndfrags;
	fs->fs_sumaddr = fs->fs_old_sumaddr;
	// The old flags are one byte wide; FS_INCORE is carried over because it is kept in the wide
	// field.
	fs->fs_flags = (fs->fs_flags & FS_INCORE) | fs->fs_old_flagbyte;
	if (fs->fs_old_postblfmt == -1) {
		fs->fs_old_nrpos = 8;
		fs->fs_old_physsect = fs->fs_old_sectpertrk;
		fs->fs_old_interlv = 1;
		fs->fs_old_trkskew = 0;
	}
	// The q masks are the complements of the block masks: with 8192-byte blocks fs_blkmask is
	// ~8191 and fs_qblkmask becomes 8191.
	if (fs->fs_old_inofmt < 2) {
		fs->fs_maxfsize = (uint64_t)1 << 39;
		fs->fs_qblkmask = ~(int64_t)fs->fs_blkmask;
		fs->fs_qfragmask = ~(int64_t)fs->fs_fragmask;
	}
	// The limit is 2^31 blocks less one byte, for 8192-byte blocks 2^44 - 1. The casts make the
	// product 64 bits wide.
	uint64_t lim = (uint64_t)(uint32_t)fs->fs_bsize * ((uint64_t)1 << 31) - 1;
	if (fs->fs_maxfsize > lim)
		fs->fs_maxfsize = lim;
	if (fs->fs_avgfilesz <= 0)
		fs->fs_avgfilesz = 16384;
	if (fs->fs_avgfilesperdir <= 0)
		fs->fs_avgfilesperdir = 64;
}

// Works on a copy meant for the disk, so the mounted superblock keeps its converted fields.
// Current values go into the old fields before the saved bytes are laid back; times and totals are
// cut to 32 bits.
void
ffs_oldfscompat_write(struct ffs_superblock *copy, const struct ffs_oldsbsave *save)
{
	copy->fs_old_wtime = (int32_t)copy->fs_wtime;
	for (int i = 0; i < 4; i++)
		copy->fs_old_sumtotal[i] = (int32_t)copy->fs_sumtotal[i];
	copy->fs_old_flagbyte = (uint8_t)copy->fs_flags;
	memcpy((uint8_t *)copy + FFS_OLDSB_START, save->os_tables, FFS_OLDSB_LEN);
	copy->fs_old_physsect = save->os_physsect;
	copy->fs_old_interlv = save->os_interlv;
	copy->fs_old_trkskew = save->os_trkskew;
}

namespace {

// 8192 gives 13; zero, negative values and values that are not a power of two give -1, which fails
// the range tests of ffs_sbvalidate.
int
log2_exact(int64_t v)
{
	if (v <= 0 || (v & (v - 1)) != 0)
		return -1;
	int n = 0;
	while ((v >>= 1) != 0)
		n++;
	return n;
}

int64_t
howmany(int64_t a, int64_t b)
{
	return (a + b - 1) / b;
}

}	// namespace

// Checks that the stored geometry agrees with itself, since other code shifts, masks and divides
// by these fields directly. The order matters: later tests divide by values that earlier ones have
// shown to be non-zero.
int
ffs_sbvalidate(const struct ffs_superblock *fs, int version)
{
	int bshift = log2_exact(fs->fs_bsize);
	int fshift = log2_exact(fs->fs_fragsize);
	if (bshift < 12 || bshift > 16 || fshift < 9 || fshift > bshift)
		return EINVAL;
	// fs_frag is a power of two by now, so the limit of 8 leaves 1, 2, 4 and 8, the sizes the
	// fragment-run tables cover.
	if (fs->fs_bshift != bshift || fs->fs_fragbshift != fshift ||
	    fs->fs_frag != (fs->fs_bsize >> fshift) || fs->fs_frag > 8 ||
	    fs->fs_fragshift != bshift - fshift || fs->fs_fragtosecshift != fshift - 9)
		return EINVAL;
	if (fs->fs_blkmask != ~(fs->fs_bsize - 1) || fs->fs_fragmask != ~(fs->fs_fragsize - 1))
		return EINVAL;
	// On-disk inodes take 128 or 256 bytes and block pointers 4 or 8. An 8192-byte block thus
	// holds 64 inodes and 2048 pointers in version 1, 32 and 1024 in version 2.
	int64_t dsize = version == 1 ? 128 : 256;
	if (fs->fs_inosperblk != fs->fs_bsize / dsize ||
	    fs->fs_ptrsperblk != fs->fs_bsize / (version == 1 ? 4 : 8))
		return EINVAL;
	if (fs->fs_ncgs < 1 || fs->fs_inospercg < 1 || fs->fs_fragspercg < fs->fs_frag ||
	    fs->fs_inospercg % fs->fs_inosperblk != 0 || fs->fs_fragspercg % fs->fs_frag != 0)
		return EINVAL;
	// Inode numbers have to fit in 32 bits; the product is formed in 64.
	if ((int64_t)fs->fs_ncgs * fs->fs_inospercg > (int64_t)0xffffffff)
		return EINVAL;
	// The group's own parts, in fragments from the group's start.
	int64_t inofrags = ((int64_t)fs->fs_inospercg / fs->fs_inosperblk) << fs->fs_fragshift;
	if (fs->fs_sbfrag < 0 || fs->fs_cghdrfrag < 0 || fs->fs_inofrag < 0 ||
	    fs->fs_cghdrfrag >= fs->fs_fragspercg ||
	    fs->fs_inofrag + inofrags > fs->fs_fragspercg ||
	    fs->fs_datafrag < fs->fs_inofrag + inofrags || fs->fs_datafrag > fs->fs_fragspercg)
		return EINVAL;
	if (fs->fs_cgbytes < (int32_t)sizeof(struct ffs_cylgroup) || fs->fs_cgbytes > fs->fs_bsize)
		return EINVAL;
	// The header block must fit before the inodes of its group.
	if (fs->fs_cghdrfrag + howmany(fs->fs_cgbytes, fs->fs_fragsize) > fs->fs_inofrag)
		return EINVAL;
	// The summary area needs one entry per group, in whole fragments, and may be no larger than
	// that rounded up to a block.
	int64_t sum = (int64_t)fs->fs_ncgs * (int64_t)sizeof(struct ffs_grpsum);
	if (fs->fs_sumbytes < sum || fs->fs_sumbytes % fs->fs_fragsize != 0 ||
	    fs->fs_sumbytes > howmany(sum, fs->fs_bsize) * fs->fs_bsize)
		return EINVAL;
	if (fs->fs_size < 1 || fs->fs_sumaddr < 0 ||
	    fs->fs_sumaddr + fs->fs_sumbytes / fs->fs_fragsize > fs->fs_size)
		return EINVAL;
	if (fs->fs_size > (int64_t)fs->fs_ncgs * fs->fs_fragspercg + (version == 1 ?
	    (int64_t)fs->fs_old_cgstagger * fs->fs_ncgs : 0))
		return EINVAL;
	// A short link's text is stored in place of the block pointers, so it cannot be longer than
	// all of them together.
	if (fs->fs_maxshortlink < 0 || fs->fs_maxshortlink > FFS_NDADDR * (version == 1 ? 4 : 8) +
	    FFS_NIADDR * (version == 1 ? 4 : 8))
		return EINVAL;
	if (fs->fs_clustsumsize > 0 && fs->fs_clustsumsize > fs->fs_fragspercg / fs->fs_frag)
		return EINVAL;
	if (version == 1 && (fs->fs_old_cgstagger < 0 ||
	    fs->fs_old_cgstagger * (int64_t)fs->fs_ncgs > (int64_t)1 << 30))
		return EINVAL;
	return 0;
}

// The magic number sits at one offset in current headers and at another in old ones; either is
// accepted here. The two map functions below then choose the layout by the current field alone.
bool
ffs_cg_chkmagic(const uint8_t *cgbuf)
{
	const struct ffs_cylgroup *cgp = (const struct ffs_cylgroup *)cgbuf;
	int32_t old;
	memcpy(&old, cgbuf + FFS_OLDCG_MAGIC, sizeof(old));
	return cgp->cg_magicnum == FFS_CG_MAGIC || old == FFS_CG_MAGIC;
}

// The offset may come from the header itself, so the header has to pass ffs_cgvalidate before the
// result is used.
uint8_t *
ffs_cg_inosused(uint8_t *cgbuf)
{
	const struct ffs_cylgroup *cgp = (const struct ffs_cylgroup *)cgbuf;
	return cgbuf + (cgp->cg_magicnum == FFS_CG_MAGIC ? cgp->cg_inomapoff : FFS_OLDCG_INOMAP);
}

uint8_t *
ffs_cg_blksfree(uint8_t *cgbuf)
{
	const struct ffs_cylgroup *cgp = (const struct ffs_cylgroup *)cgbuf;
	return cgbuf + (cgp->cg_magicnum == FFS_CG_MAGIC ? cgp->cg_fragmapoff : FFS_OLDCG_FRAGMAP);
}

namespace {

// True when [off, off + len) lies inside the header block and after the
// fixed fields.
bool
within(const struct ffs_superblock *fs, int64_t off, int64_t len)
{
	return off >= (int64_t)sizeof(struct ffs_cylgroup) && len >= 0 &&
	    off + len <= fs->fs_cgbytes;
}

}	// namespace

// Run on a header just read, before its maps are touched: the offsets and counts in it are later
// used as they stand. The index test catches a header that belongs to another group.
int
ffs_cgvalidate(const struct ffs_superblock *fs, int version, const uint8_t *cgbuf, int32_t index)
{
	const struct ffs_cylgroup *cgp = (const struct ffs_cylgroup *)cgbuf;
	if (!ffs_cg_chkmagic(cgbuf) || cgp->cg_index != index)
		return EINVAL;
	int64_t inomap = howmany(fs->fs_inospercg, 8);
	int64_t fragmap = howmany(fs->fs_fragspercg, 8);
	if (cgp->cg_magicnum != FFS_CG_MAGIC) {
		// Old-format header: maps at fixed places.
		if (version != 1 || inomap > FFS_OLDCG_MAGIC - FFS_OLDCG_INOMAP ||
		    FFS_OLDCG_FRAGMAP + fragmap > fs->fs_cgbytes)
			return EINVAL;
	} else {
		if (!within(fs, cgp->cg_inomapoff, inomap) || !within(fs, cgp->cg_fragmapoff, fragmap))
			return EINVAL;
		if (version == 1 && fs->fs_old_cylpercg > 0 && cgp->cg_old_cyltotoff != 0 &&
		    (!within(fs, cgp->cg_old_cyltotoff, 4 * (int64_t)fs->fs_old_cylpercg) ||
		    !within(fs, cgp->cg_old_rposoff,
		    2 * (int64_t)fs->fs_old_cylpercg * (fs->fs_old_nrpos > 0 ? fs->fs_old_nrpos : 0))))
			return EINVAL;
	}
	// The summary has one slot more than fs_clustsumsize because ffs_clusteracct indexes it by run
	// length, from 1 up to and including that size. Its offset must be a multiple of 4, as it is
	// read as an int32_t array.
	if (fs->fs_clustsumsize > 0) {
		int64_t blks = fs->fs_fragspercg / fs->fs_frag;
		if (cgp->cg_clustmapblks < 0 || cgp->cg_clustmapblks > blks ||
		    cgp->cg_clustsumoff % 4 != 0 ||
		    !within(fs, cgp->cg_clustsumoff, 4 * ((int64_t)fs->fs_clustsumsize + 1)) ||
		    !within(fs, cgp->cg_clustmapoff, howmany(cgp->cg_clustmapblks, 8)))
			return EINVAL;
	}
	// The count of initialised inodes is checked for version 2 only.
	if (cgp->cg_inocount < 0 || cgp->cg_inocount > fs->fs_inospercg ||
	    (version == 2 && (cgp->cg_initediblk < 0 || cgp->cg_initediblk > cgp->cg_inocount)))
		return EINVAL;
	return 0;
}
