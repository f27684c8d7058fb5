// The debugging build's write log of the log-structured file system and
// its dumps. Only the write log has callers in the file system; the
// dumps are called by name from the in-kernel debugger.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/syslog.h"
#include "sys/buf.h"
#include "sys/intr.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "ufs/lfs/lfs_debug.h"
#include "lib/libkern/libkern.h"

// Keeps a ring of recent block operations and prints file system state for debugging. A write
// passing through lfs_bwrite_log may leave an entry through lfs_log_record, which fills the slot
// at lfs_lognum and steps the index on under lfs_lock; lfs_dumplog later walks the ring from that
// same index. Separately, lfs_debug_log passes messages to the system log for subsystems switched
// on in lfs_debug_log_subsys. The other dumps print in-memory structures and change nothing, and
// lfs_check_bpp compares the disk addresses of a segment's buffers.
struct lfs_log_entry lfs_log[LFS_LOGLENGTH];
int lfs_lognum;
int lfs_debug_log_subsys[LFS_DEBUG_NSUBSYS];

// Takes lfs_lock itself, so the caller must not hold it. Only the pointers op and file are stored,
// so both strings must outlive their slot; string literals do.
void
lfs_log_record(const char *op, const char *file, int line, int64_t lbn, unsigned long flags)
{
	mutex_enter(&lfs_lock);
	const int s = splvm();
	struct lfs_log_entry *e = &lfs_log[lfs_lognum];
	e->op = op;
	e->file = file;
	e->pid = curproc != nullptr ? curproc->p_pid : 0;
	e->line = line;
	e->block = lbn;
	e->flags = flags;
	// The index names the next slot to fill, which is also the oldest entry once the ring is full:
	// after slot 1023 it returns to 0 and overwrites.
	lfs_lognum = (lfs_lognum + 1) % LFS_LOGLENGTH;
	splx(s);
	mutex_exit(&lfs_lock);
}

int
lfs_bwrite_log(struct buf *bp, const char *file, int line)
{
	// A buffer already gathered or already marked for delayed write adds no entry; the write below
	// goes ahead either way.
	if ((bp->b_flags & B_GATHERED) == 0 && (bp->b_oflags & BO_DELWRI) == 0)
		lfs_log_record("write", file, line, bp->b_lblkno, (unsigned long)bp->b_flags);
	return VOP_BWRITE(bp->b_vp, bp);
}

void
lfs_debug_log(int subsys, const char *fmt, ...)
{
	// The range test comes first because subsys indexes the switch array; a subsystem whose switch
	// is zero prints nothing.
	if (subsys < 0 || subsys >= LFS_DEBUG_NSUBSYS || !lfs_debug_log_subsys[subsys])
		return;
	va_list ap;
	va_start(ap, fmt);
	vlog(LOG_DEBUG, fmt, ap);
	va_end(ap);
}

// Every slot oldest first, the newest included.
void
lfs_dumplog(void)
{
	for (int k = 0; k < LFS_LOGLENGTH; k++) {
		// With lfs_lognum at 5 the walk reads slots 5 to 1023, then 0 to 4, ending on the newest.
		const struct lfs_log_entry *e = &lfs_log[(lfs_lognum + k) % LFS_LOGLENGTH];
		// The array starts zeroed, so a null file marks a slot not yet used.
		if (e->file == nullptr)
			continue;
		const char *base = strrchr(e->file, '/');
		printf("lbn %lld %s %lx %d, %d %s\n", (long long)e->block, e->op, e->flags, e->pid,
		    e->line, base != nullptr ? base : e->file);
	}
}

void
lfs_dump_super(const struct lfs *fs)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	printf("%s%x\t%s%x\t%s%d\t%s%d\n", "magic\t ", sb->lfs_magic, "version\t ",
	    sb->lfs_version, "size\t ", (int)sb->lfs_size, "ssize\t ", (int)sb->lfs_ssize);
	printf("%s%d\t%s%d\t%s%d\t%s%d\n", "dsize\t ", (int)sb->lfs_dsize, "bsize\t ",
	    (int)sb->lfs_bsize, "fsize\t ", (int)sb->lfs_fsize, "frag\t ", (int)sb->lfs_frag);
	printf("%s%d\t%s%d\t%s%d\t%s%d\n", "minfree\t ", (int)sb->lfs_minfree, "inopb\t ",
	    (int)sb->lfs_inopb, "ifpb\t ", (int)sb->lfs_ifpb, "nindir\t ", (int)sb->lfs_nindir);
	printf("%s%d\t%s%d\t%s%d\t%s%d\n", "nseg\t ", (int)sb->lfs_nseg, "nspf\t ",
	    (int)sb->lfs_nspf, "cleansz\t ", (int)sb->lfs_cleansz, "segtabsz ",
	    (int)sb->lfs_segtabsz);
	printf("%s%x\t%s%d\t%s%lx\t%s%d\n", "segmask\t ", sb->lfs_segmask, "segshift ",
	    (int)sb->lfs_segshift, "bmask\t ", (unsigned long)sb->lfs_bmask, "bshift\t ",
	    (int)sb->lfs_bshift);
	printf("%s%lu\t%s%d\t%s%lx\t%s%u\n", "ffmask\t ", (unsigned long)sb->lfs_ffmask,
	    "ffshift\t ", (int)sb->lfs_ffshift, "fbmask\t ", (unsigned long)sb->lfs_fbmask,
	    "fbshift\t ", sb->lfs_fbshift);
	printf("%s%d\t%s%d\t%s%x\t%s%llx\n", "sushift\t ", (int)sb->lfs_sushift, "fsbtodb\t ",
	    (int)sb->lfs_fsbtodb, "cksum\t ", sb->lfs_cksum, "maxfilesize ",
	    (unsigned long long)sb->lfs_maxfilesize);
	printf("Superblock disk addresses:");
	for (int i = 0; i < LFS_MAXNUMSB; i++)
		printf(" %x", (unsigned)sb->lfs_sboffs[i]);
	printf("\n");
	printf("Checkpoint Info\n");
	printf("%s%d\t%s%x\t%s%d\n", "freehd\t ", (int)sb->lfs_freehd, "idaddr\t ",
	    (unsigned)sb->lfs_idaddr, "ifile\t ", (int)sb->lfs_ifile);
	printf("%s%x\t%s%d\t%s%x\t%s%x\t%s%x\t%s%x\n", "bfree\t ", (unsigned)sb->lfs_bfree,
	    "nfiles\t ", (int)sb->lfs_nfiles, "lastseg\t ", (unsigned)sb->lfs_lastseg,
	    "nextseg\t ", (unsigned)sb->lfs_nextseg, "curseg\t ", (unsigned)sb->lfs_curseg,
	    "offset\t ", (unsigned)sb->lfs_offset);
	printf("tstamp\t %llx\n", (unsigned long long)sb->lfs_tstamp);
}

void
lfs_dump_dinode(const struct ffs_dinode1 *dip)
{
	uint32_t inum;
	// The inode number is copied out from its byte offset in the dinode, not read through a named
	// field; memcpy needs no alignment there.
	memcpy(&inum, (const uint8_t *)dip + LFS_DI_INUMBER, sizeof(inum));
	printf("%s%u\t%s%d\t%s%u\t%s%u\t%s%llu\t%s%d\n", "mode   ", dip->dn_mode, "nlink  ",
	    dip->dn_nlink, "uid    ", dip->dn_uid, "gid    ", dip->dn_gid, "size   ",
	    (unsigned long long)dip->dn_size, "blocks ", dip->dn_blocks);
	printf("inum  %d\n", (int)inum);
	printf("Direct Addresses\n");
	for (int i = 0; i < FFS_NDADDR; i++) {
		printf("\t%x", (unsigned)dip->dn_direct[i]);
		// Six addresses to a row: indices 5 and 11 end one.
		if ((i + 1) % 6 == 0)
			printf("\n");
	}
	for (int i = 0; i < FFS_NIADDR; i++)
		printf("\t%x", (unsigned)dip->dn_indirect[i]);
	printf("\n");
}

void
lfs_check_segsum(struct lfs *, struct segment *, const char *, int)
{
}

// Each buffer of the partial segment must sit where the ones before it
// end, in whole fragments.
void
lfs_check_bpp(struct lfs *fs, struct segment *sp, const char *file, int line)
{
	if (sp->nitems == 0)
		return;
	const int fshift = (int)fs->lfs_sb.lfs_ffshift;
	// -1 means no buffer seen yet; the first one found sets the starting address and is not itself
	// checked.
	daddr_t want = -1;
	size_t prevbytes = 0;
	for (int i = 0; i < sp->nitems; i++) {
		const struct buf *bp = sp->items[i].bp;
		if (bp == nullptr)
			continue;
		// Sizes become whole fragments, then device sectors. With 1024-byte fragments and 512-byte
		// sectors, a previous buffer of 8192 bytes gives 8 fragments and moves want on by 16. The
		// sum runs from the expected address, not the one found, so a single misplaced buffer does
		// not shift the checks after it.
		if (want == -1)
			want = bp->b_blkno;
		else
			want += (daddr_t)((prevbytes >> fshift)
			    << (fshift - DEV_BSHIFT));
		if (bp->b_blkno != want) {
			// Buffers of the device vnode are reported by address alone; the others also give
			// inode number and logical block.
			if (bp->b_vp == fs->lfs_devvp)
				printf("Oops, would misplace raw block 0x%llx at 0x%llx\n",
				    (unsigned long long)bp->b_blkno, (unsigned long long)want);
			else
				printf("%s:%d: misplace ino %llu lbn %lld at 0x%llx instead of 0x%llx\n",
				    file, line, (unsigned long long)VTOI(bp->b_vp)->i_number,
				    (long long)bp->b_lblkno, (unsigned long long)want,
				    (unsigned long long)bp->b_blkno);
		}
		prevbytes = (size_t)bp->b_bcount;
	}
}

// The vnode of an operation's arguments, then its inode's on-disk copy.
void
lfs_dump_vop(void *v)
{
	// Only a_vp is used, so the arguments of another operation serve too if their vnode lies at
	// the same place.
	struct vop_bwrite_args *ap = (struct vop_bwrite_args *)v;
	vfs_vnode_print(ap->a_vp, false, printf);
	lfs_dump_dinode(ufs_din1(VTOI(ap->a_vp)));
}
