// The log-structured file system: its on-disk records, the in-core
// record of a mounted volume, and the checks mount makes on a superblock.
#ifndef _UFS_LFS_LFS_H_
#define _UFS_LFS_LFS_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/condvar.h"

struct pool;

constexpr uint32_t LFS_MAGIC = 0x070162;
constexpr uint32_t SS_MAGIC = 0x061561;
constexpr int LFS_LABELPAD = 8192;
constexpr int LFS_SBPAD = 8192;
constexpr int LFS_MAXNUMSB = 10;
constexpr int LFS_MAX_CLEANIND = 64;
// A write is a checkpoint when asked, when more segments than this were
// begun since the last one, or when fewer than LFS_MIN_CLEAN_CKP are clean.
constexpr uint32_t LFS_MAX_ACTIVE = 10;
constexpr uint32_t LFS_MIN_CLEAN_CKP = 10;
constexpr int32_t LFS_UNUSED_DADDR = 0;
constexpr int32_t UNWRITTEN = -2;
constexpr ino_t LFS_UNUSED_INUM = 0;
constexpr ino_t LFS_IFILE_INUM = 1;
constexpr uint32_t LFS_ORPHAN_NEXTFREE = 0xFFFFFFFFu;
constexpr uint16_t LFS_PF_CLEAN = 0x1;
constexpr int LFS_DINODE_SIZE = 128;

// Superblock record: the first 512 bytes of every copy and of `lfs`.
struct lfs_superblock {
	uint32_t lfs_magic;
	uint32_t lfs_version;
	uint32_t lfs_size;
	uint32_t lfs_ssize;
	uint32_t lfs_dsize;
	uint32_t lfs_bsize;
	uint32_t lfs_fsize;
	uint32_t lfs_frag;
	uint32_t lfs_freehd;
	int32_t lfs_bfree;
	uint32_t lfs_nfiles;
	int32_t lfs_avail;
	int32_t lfs_uinodes;
	int32_t lfs_idaddr;
	uint32_t lfs_ifile;
	int32_t lfs_lastseg;
	int32_t lfs_nextseg;
	int32_t lfs_curseg;
	int32_t lfs_offset;
	int32_t lfs_lastpseg;
	uint32_t lfs_inopf;
	uint32_t lfs_minfree;
	uint64_t lfs_maxfilesize;
	uint32_t lfs_fsbpseg;
	uint32_t lfs_inopb;
	uint32_t lfs_ifpb;
	uint32_t lfs_sepb;
	uint32_t lfs_nindir;
	uint32_t lfs_nseg;
	uint32_t lfs_nspf;
	uint32_t lfs_cleansz;
	uint32_t lfs_segtabsz;
	uint32_t lfs_segmask;
	uint32_t lfs_segshift;
	uint32_t lfs_bshift;
	uint32_t lfs_ffshift;
	uint32_t lfs_fbshift;
	uint64_t lfs_bmask;
	uint64_t lfs_ffmask;
	uint64_t lfs_fbmask;
	uint32_t lfs_blktodb;
	uint32_t lfs_sushift;
	int32_t lfs_maxsymlinklen;
	int32_t lfs_sboffs[LFS_MAXNUMSB];
	uint32_t lfs_nclean;
	char	lfs_fsmnt[90];
	uint16_t lfs_pflags;
	int32_t lfs_dmeta;
	uint32_t lfs_minfreeseg;
	uint32_t lfs_sumsize;
	uint64_t lfs_serial;
	uint32_t lfs_ibsize;
	int32_t lfs_start;
	uint64_t lfs_tstamp;
	uint32_t lfs_inodefmt;
	uint32_t lfs_interleave;
	uint32_t lfs_ident;
	uint32_t lfs_fsbtodb;
	uint32_t lfs_resvseg;
	uint8_t	lfs_reserved[128];
	uint32_t lfs_cksum;
};
static_assert(sizeof(struct lfs_superblock) == 512);
static_assert(__builtin_offsetof(lfs_superblock, lfs_maxfilesize) == 88);
static_assert(__builtin_offsetof(lfs_superblock, lfs_bmask) == 152);
static_assert(__builtin_offsetof(lfs_superblock, lfs_sboffs) == 188);
static_assert(__builtin_offsetof(lfs_superblock, lfs_nclean) == 228);
static_assert(__builtin_offsetof(lfs_superblock, lfs_pflags) == 322);
static_assert(__builtin_offsetof(lfs_superblock, lfs_serial) == 336);
static_assert(__builtin_offsetof(lfs_superblock, lfs_resvseg) == 376);
static_assert(__builtin_offsetof(lfs_superblock, lfs_cksum) == 508);

// Segment summary header; version 1 stops after ss_pad (28 bytes).
struct segsum {
	uint32_t ss_sumcksum;
	uint32_t ss_datacksum;
	uint32_t ss_magic;
	int32_t	ss_nextseg;
	uint32_t ss_ident;
	uint16_t ss_nfinfo;
	uint16_t ss_ninos;
	uint16_t ss_flags;
	uint16_t ss_pad;
	uint32_t ss_reclino;
	uint64_t ss_serial;
	uint64_t ss_create;
};
static_assert(sizeof(struct segsum) == 48);
static_assert(__builtin_offsetof(segsum, ss_serial) == 32);
constexpr int SEGSUM_SIZE_V1 = 28, SEGSUM_SIZE_V2 = 48;
constexpr uint16_t SS_DIROP = 0x01, SS_CONT = 0x02, SS_CLEAN = 0x04, SS_RECLAIM = 0x10;

struct finfo {
	uint32_t fi_nblocks;
	uint32_t fi_version;
	uint32_t fi_ino;
	uint32_t fi_lastlength;
	// int32_t fi_blocks[fi_nblocks] follow.
};
static_assert(sizeof(struct finfo) == 16);

struct seguse {
	uint32_t su_nbytes;
	uint32_t su_lastmod_v1;
	uint16_t su_nsums;
	uint16_t su_ninos;
	uint32_t su_flags;
	uint64_t su_lastmod;		// version 2 only
};
static_assert(sizeof(struct seguse) == 24);
constexpr int SEGUSE_SIZE_V1 = 16, SEGUSE_SIZE_V2 = 24;
constexpr uint32_t SEGUSE_ACTIVE = 0x01, SEGUSE_DIRTY = 0x02, SEGUSE_SUPERBLOCK = 0x04,
    SEGUSE_EMPTY = 0x10, SEGUSE_INVAL = 0x20;

struct cleanerinfo {
	uint32_t ci_clean;
	uint32_t ci_dirty;
	int32_t	ci_bfree;
	int32_t	ci_avail;
	uint32_t ci_free_head;
	uint32_t ci_free_tail;
	uint32_t ci_flags;
};
static_assert(sizeof(struct cleanerinfo) == 28);
// In ci_flags: the segment writer waits for the cleaner.
constexpr uint32_t LFS_CLEANER_MUST_CLEAN = 0x1;

struct ifile_entry {
	uint32_t if_version;
	int32_t	if_daddr;
	uint32_t if_nextfree;
	uint32_t if_atime_sec;		// version 2 only
	uint32_t if_atime_nsec;
};
static_assert(sizeof(struct ifile_entry) == 20);
constexpr int IFILE_ENTRY_SIZE_V1 = 12, IFILE_ENTRY_SIZE_V2 = 20;

// The disk inode as LFS keeps it: the UFS layer's first format with the
// inode's own number in the word at 4.
constexpr int LFS_DI_INUMBER = 4;

// The in-core record of a mounted volume: the superblock first.
struct lfs {
	struct lfs_superblock lfs_sb;
	struct vnode *lfs_ivnode;
	struct vnode *lfs_devvp;
	uint32_t lfs_nactive;
	uint8_t	lfs_fmod;
	uint8_t	lfs_ronly;
	uint8_t	lfs_flags;
	uint16_t lfs_activesb;
	uint32_t lfs_devbsize;
	uint32_t lfs_devbshift;
	krwlock_t lfs_fraglock;
	krwlock_t lfs_iflock;
	uint32_t *lfs_suflags[2];
	int32_t	lfs_seglen;		// fragments per segment
	// The segment lock and the writer gate, under `lfs_lock`.
	int	lfs_seglockcount;
	pid_t	lfs_lockpid;
	lwpid_t	lfs_locklwp;
	struct segment *lfs_sp;
	int	lfs_iocount;
	int	lfs_writer;
	int	lfs_dirops;
	int	lfs_diropwait;
	int	lfs_nowrap;
	int	lfs_cleanind;
	// Starts of the partial segments the cleaner wrote under this
	// segment lock: reads there wait for them.
	int32_t	lfs_cleanint[LFS_MAX_CLEANIND];
	int32_t	lfs_startseg;
	kcondvar_t lfs_seglockcv;	// "lfs_seglock"
	kcondvar_t lfs_iocountcv;	// "lfs_iocount", "seg_iocount"
	kcondvar_t lfs_writercv;	// writers waiting for directory operations
	kcondvar_t lfs_diropscv;	// directory operations waiting for writers
	kcondvar_t lfs_resblkcv;	// "lfs_malloc", "lfs_free"
	kcondvar_t lfs_nextsegcv;	// the cleaner's segment wait
	kcondvar_t lfs_availcv;		// writers waiting for log space
	// Log-wrap control and the cleaner's calls, under `lfs_lock`.
	struct lwp *lfs_stoplwp;	// the thread holding the wrap stop
	kcondvar_t lfs_stopcv;		// a second stopper waits here
	kcondvar_t lfs_wrapcv;		// "segwrap": waits for the writer at the wrap
	kcondvar_t lfs_passcv;		// "newseg": the writer waits at the wrap
	int	lfs_wrappass;
	int	lfs_wrapstatus;		// LFS_WRAP_GOING or LFS_WRAP_WAITING
	int	lfs_sleepers;		// threads inside a control command's wait
	bool	lfs_unmounting;		// no more such waits begin
	kcondvar_t lfs_notyetcv;	// "lfs_notyet": lookups wait for the mount
	int32_t	lfs_rfpid;		// the mounting process, which does not wait
	kcondvar_t lfs_sleeperscv;	// "lfs_sleepers": the unmount waits for the last
	pid_t	lfs_cleaner_pid;
	uint8_t	lfs_wrapwait;		// bit 1 << ino: a pass waits through that vnode
	struct lfs_res_blk *lfs_resblk;
	struct pool *lfs_clpool;	// "lfsclpl": cluster records
	struct pool *lfs_segpool;	// "lfssegpool": segment records
	struct pool *lfs_bpppool;	// "lfsbpppl": a cluster's member arrays
	uint32_t lfs_bppn;		// pointers in each of those
	struct lfs_res_blk *lfs_reshash[17];
	// Buffer accounting, under `lfs_lock`.
	struct mount *lfs_mp;
	int32_t	lfs_ravail;		// fragments reserved by writers
	int32_t	lfs_favail;		// fragments reserved for pending blocks
	int	lfs_dirvcount;		// marked vnodes of this volume
	int	lfs_nadirop;		// marked vnodes whose change is still running
	TAILQ_HEAD(, inode) lfs_dchainhd;	// vnodes held until the writer has them
	int	lfs_pages;
	int	lfs_pdflush;
	struct vnode *lfs_unlockvp;
	// Free inodes, one bit each (set: free), under the segment lock.
	uint32_t *lfs_ino_bitmap;
	uint32_t lfs_ino_bitmap_words;
	struct vnode *lfs_flushvp;	// written even while it is being reclaimed
	int	lfs_flushvp_fakevref;	// the writer's references to it, counted only
	uint32_t lfs_reclino;		// the inode a reclaiming write is for
	TAILQ_HEAD(, inode) lfs_pchainhd;	// files the page daemon asked to write
	// The ifile's length when a checkpoint last wrote it: inodes past it
	// have no entry a roll-forward could take them into.
	uint64_t lfs_ckp_ifsize;
};

// lfs_iflags of an inode: its page writer refuses while the page-out only frees.
constexpr uint8_t LFSI_NO_GOP_WRITE = 0x01;
// Page flag: a dirty page the page daemon left for the writer, wired.
constexpr uint16_t PG_DELWRI = 0x1000;

// Flags of a segment write, also the flags of `lfs_seglock`.
constexpr int LFS_WRAP_GOING = 0, LFS_WRAP_WAITING = 1;
constexpr uint16_t SEGM_CKP = 0x0001, SEGM_CLEAN = 0x0002, SEGM_SYNC = 0x0004,
    SEGM_PROT = 0x0008, SEGM_PAGEDAEMON = 0x0010, SEGM_WRITERD = 0x0020, SEGM_FORCE_CKP = 0x0040, SEGM_RECLAIM = 0x0080,
    SEGM_SINGLE = 0x0100;

// The record of the segment being written by the segment-lock holder.
struct lfs_pitem {
	struct buf *bp;			// a cache buffer, or none for an inode block
	uint32_t off;			// bytes from the partial segment's start
	uint32_t size;
};
// One device write of a partial segment: whole buffers, at most
// CHUNKSIZE bytes, whose members are released when it is on disk.
struct lfs_cluster {
	uint32_t bufsize;		// bytes collected
	struct buf **bpp;		// member buffers, sized to the count
	int	bufcount;
	uint32_t flags;
	struct lfs *fs;
	struct segment *seg;		// with LFS_CL_SYNC
	void	*pw;			// the partial segment's write it belongs to
};
constexpr uint32_t LFS_CL_MALLOC = 0x1, LFS_CL_SYNC = 0x4;

struct segment {
	uint16_t seg_flags;
	int	seg_iocount;
	struct buf **bpp;
	struct vnode *vp;
	// The partial segment being built: its bytes from the summary on,
	// written in one go at its end.
	uint8_t	*stage;
	uint32_t stagecap, stageused;
	int32_t	pstart;			// address of the summary
	struct lfs_pitem *items;
	int	nitems, maxitems;
	uint32_t fip;			// offset of the open finfo in the summary
	uint32_t ib_off;		// staging offset of the open inode block
	int32_t	ib_addr;
	uint32_t ninodes;		// inode slots used in this partial segment
	uint32_t nib;			// inode blocks begun
	uint32_t databytes;		// bytes of file blocks
	int32_t	seg_bytes_left, sum_bytes_left;
	uint32_t seg_number;
	bool	newseg;			// the last initseg began a segment
	bool	dirop_seq;		// marked vnodes are being written: summaries carry it
};

// Memory kept aside per mount so the segment writer progresses when the
// kernel has none to give.
struct lfs_res_blk {
	void	*p;
	struct lfs_res_blk *next, **prevp;
	int32_t	size;
	uint8_t	inuse;
};
constexpr int LFS_N_RESBLK = 36, LFS_RESHASH_WIDTH = 17;
enum { LFS_NB_SUMMARY, LFS_NB_SBLOCK, LFS_NB_IBLOCK, LFS_NB_CLUSTER, LFS_NB_CLEAN,
	LFS_NB_BLKIOV, LFS_NB_COUNT };
extern const int lfs_res_qty[LFS_NB_COUNT];
constexpr uint8_t LFS_NOTYET = 0x01, LFS_IFDIRTY = 0x02, LFS_WARNED = 0x04, LFS_UNDIROP = 0x08;

// Checksums: 16-bit halfwords XORed into a 32-bit sum (a trailing odd
// byte ignored).
uint32_t lfs_cksum_part(const void *, size_t, uint32_t);
uint32_t lfs_cksum(const void *, size_t);
uint32_t lfs_sb_cksum(const struct lfs_superblock *);

// The checks a superblock copy must pass before any of its fields is
// used to divide or index: 0 or EINVAL. `where` is the sector it was
// read from; `devsectors` the partition's size in sectors (0: unknown).
int	lfs_sb_valid(const struct lfs_superblock *, uint64_t devsectors);
// Segment length in fragments.
int32_t	lfs_segtod(const struct lfs_superblock *);
// The resolved cleaner reserve when the superblock gives 0.
uint32_t lfs_resvseg_default(uint32_t minfreeseg);

// Space estimates of block allocation, in fragments: metadata expected in
// segments now clean, the free count less it, and the part held back from
// ordinary users. `privileged`: no credentials or the superuser.
int64_t	lfs_est_cmeta(const struct lfs_superblock *);
int64_t	lfs_est_bfree(const struct lfs_superblock *);
uint64_t lfs_est_rsvd(const struct lfs_superblock *);
bool	lfs_isspace(const struct lfs_superblock *, int64_t fsb, bool privileged);

// The registry of blocks that exist only as dirty pages: a top-down splay
// tree keyed by logical block, compared as a 32-bit signed difference.
struct lbnentry {
	struct lbnentry *left, *right;
	int64_t	lbn;
};
static_assert(sizeof(void *) != 4 || sizeof(struct lbnentry) == 16);
struct lbnentry *lfs_splay_SPLAY(struct lbnentry *root, int64_t lbn);
// Returns the entry already holding the key (tree unchanged), else inserts.
struct lbnentry *lfs_splay_SPLAY_INSERT(struct lbnentry **root, struct lbnentry *);
// Removes and returns the entry holding the key, or none.
struct lbnentry *lfs_splay_SPLAY_REMOVE(struct lbnentry **root, int64_t lbn);
// Splays the smallest (max false) or largest entry to the root.
struct lbnentry *lfs_splay_SPLAY_MINMAX(struct lbnentry **root, bool max);
struct lbnentry *lfs_splay_find(struct lbnentry **root, int64_t lbn);

#endif
