// The fast file system's on-disk records: the superblock, the cylinder-group
// header with its summary record, and the two on-disk inode layouts. All
// fields are in the processor's (little-endian) byte order.
#ifndef _UFS_FFS_FS_H_
#define _UFS_FFS_FS_H_

#include "sys/types.h"

#define FFS_UFS1_MAGIC		0x00011954
#define FFS_UFS2_MAGIC		0x19540119
#define FFS_CG_MAGIC		0x00090255

#define FFS_SBREADSIZE		8192	// every candidate location is read this wide
#define FFS_SBFIXEDSIZE		1376	// the named fields of the superblock
#define FFS_MAXSBBYTES		65536
#define FFS_MAXBSIZE		65536
#define FFS_SNAPSLOTS		20
#define FFS_DEVBSIZE		512
// The cast keeps the sentinel a signed 64-bit value, so it differs from each non-negative fragment
// number and from 0.
#define FFS_NOBLK		((int64_t)-1)

#define FFS_NDADDR		12
#define FFS_NIADDR		3

#define FS_OLDUPDATED		0x80	// in fs_old_flagbyte
#define FS_HASSOFTDEP		0x00000002
#define FS_DOWAPBL		0x00000100
#define FS_HASQUOTA2		0x00000200
#define FS_INCORE		0x80000000u
// The union comes to 0x80000302. A flag added above must be added here too, or it counts as
// unknown.
#define FS_KNOWNFLAGS		(FS_HASSOFTDEP | FS_DOWAPBL | FS_HASQUOTA2 | FS_INCORE)

// Bytes of an old-format version-1 superblock that hold its rotational tables.
#define FFS_OLDSB_START		860
// The range runs from 860 to 860 + 512 = 1372, so it starts at fs_maxblksize and stops right
// before fs_magicnum, which stays readable in either format.
#define FFS_OLDSB_LEN		512

// Four 32-bit counts with no padding. The record is embedded whole in the group header at offset
// 24, so its size of 16 fixes where the fields behind it fall.
struct ffs_grpsum {
	int32_t	gs_ndirs;
	int32_t	gs_freeblks;
	int32_t	gs_freeinos;
	int32_t	gs_freefrags;
};
static_assert(sizeof(struct ffs_grpsum) == 16);

// The order and width of the fields are the disk format itself. The fs_rsvd arrays hold bytes that
// have no name here and keep later fields in place. The 64-bit fields fall on multiples of 8, so
// the compiler inserts no hidden padding.
struct ffs_superblock {
	uint8_t	fs_rsvd0[8];
	int32_t	fs_sbfrag;
	int32_t	fs_cghdrfrag;
	int32_t	fs_inofrag;
	int32_t	fs_datafrag;
	// Fragments by which ffs_cgbase shifts a version 1 group for each step of its staggering;
	// version 2 ignores it.
	int32_t	fs_old_cgstagger;
	// Holds the bits of the group number that do not take part in the staggering; ffs_cgbase
	// inverts it before use.
	int32_t	fs_old_cgstaggermask;
	int32_t	fs_old_wtime;
	int32_t	fs_old_nfrags;
	int32_t	fs_old_ndfrags;
	int32_t	fs_ncgs;
	int32_t	fs_bsize;
	int32_t	fs_fragsize;
	int32_t	fs_frag;
	int32_t	fs_minfreepct;
	uint8_t	fs_rsvd64[8];
	int32_t	fs_blkmask;
	int32_t	fs_fragmask;
	int32_t	fs_bshift;
	// The shift from fragments to bytes. It must be at least 9, since ffs_fsbtodb subtracts 9 and
	// a negative shift count is undefined.
	int32_t	fs_fragbshift;
	int32_t	fs_maxcontigblks;
	int32_t	fs_maxblkspercg;
	// Turns a count of blocks into fragments: with 3, block 14 of an inode area begins 112
	// fragments into it.
	int32_t	fs_fragshift;
	int32_t	fs_fragtosecshift;
	int32_t	fs_sbbytes;
	uint8_t	fs_rsvd108[8];
	int32_t	fs_ptrsperblk;
	// Divisor of the inode addressing below, so it must be nonzero before those helpers are
	// called; the same holds for fs_inospercg.
	int32_t	fs_inosperblk;
	uint8_t	fs_rsvd124[4];
	int32_t	fs_allocpolicy;
	int32_t	fs_old_physsect;
	int32_t	fs_old_interlv;
	int32_t	fs_old_trkskew;
	int32_t	fs_id[2];
	int32_t	fs_old_sumaddr;
	int32_t	fs_sumbytes;
	int32_t	fs_cgbytes;
	uint8_t	fs_rsvd164[4];
	int32_t	fs_old_sectpertrk;
	int32_t	fs_old_sectpercyl;
	int32_t	fs_old_ncyl;
	int32_t	fs_old_cylpercg;
	int32_t	fs_inospercg;
	int32_t	fs_fragspercg;
	int32_t	fs_old_sumtotal[4];
	int8_t	fs_modified;
	uint8_t	fs_clean;
	int8_t	fs_ronly;
	uint8_t	fs_old_flagbyte;
	char	fs_mountpath[468];
	char	fs_volname[32];
	uint8_t	fs_rsvd712[16];
	uint8_t	fs_rsvd728[112];
	// Plain 32-bit words and not pointers, so the fields after them keep their offsets where a
	// pointer takes 8 bytes.
	uint32_t fs_cgdirs;		// in-core slots: the mount keeps its
	uint32_t fs_sumarray;		// pointers in its own record and leaves
	uint32_t fs_maxclust;		// these words as read
	uint32_t fs_snapactive;
	uint8_t	fs_rsvd856[4];
	int32_t	fs_maxblksize;
	uint8_t	fs_jversion;
	uint8_t	fs_jlocation;
	uint8_t	fs_rsvd866[2];
	uint32_t fs_jflags;
	int64_t	fs_jlocs[4];
	uint32_t fs_q2magic;
	uint8_t	fs_q2flags;
	uint8_t	fs_rsvd909[3];
	int64_t	fs_q2inos[2];
	uint8_t	fs_rsvd928[72];
	int64_t	fs_sbloc;
	int64_t	fs_sumtotal[8];
	int64_t	fs_wtime;
	int64_t	fs_size;
	int64_t	fs_ndfrags;
	int64_t	fs_sumaddr;
	int64_t	fs_pendblks;
	int32_t	fs_pendinos;
	int32_t	fs_snapinos[FFS_SNAPSLOTS];
	int32_t	fs_avgfilesz;
	int32_t	fs_avgfilesperdir;
	uint8_t	fs_rsvd1204[108];
	uint32_t fs_flags;
	int32_t	fs_clustsumsize;
	int32_t	fs_maxshortlink;
	int32_t	fs_old_inofmt;
	uint64_t fs_maxfsize;
	int64_t	fs_qblkmask;
	int64_t	fs_qfragmask;
	uint8_t	fs_rsvd1352[4];
	int32_t	fs_old_postblfmt;
	int32_t	fs_old_nrpos;
	uint8_t	fs_rsvd1364[8];
	uint32_t fs_magicnum;
};
// These checks stop the build when an edit moves a field, where otherwise wrong bytes would be
// read from or written to disk. A new field has to come out of a reserved array of the same
// length.
static_assert(sizeof(struct ffs_superblock) == FFS_SBFIXEDSIZE);
static_assert(offsetof(struct ffs_superblock, fs_ncgs) == 44);
static_assert(offsetof(struct ffs_superblock, fs_fragshift) == 96);
static_assert(offsetof(struct ffs_superblock, fs_sbbytes) == 104);
static_assert(offsetof(struct ffs_superblock, fs_ptrsperblk) == 116);
static_assert(offsetof(struct ffs_superblock, fs_old_sumaddr) == 152);
static_assert(offsetof(struct ffs_superblock, fs_old_sectpertrk) == 168);
static_assert(offsetof(struct ffs_superblock, fs_old_sumtotal) == 192);
static_assert(offsetof(struct ffs_superblock, fs_clean) == 209);
static_assert(offsetof(struct ffs_superblock, fs_mountpath) == 212);
static_assert(offsetof(struct ffs_superblock, fs_cgdirs) == 840);
static_assert(offsetof(struct ffs_superblock, fs_maxblksize) == 860);
static_assert(offsetof(struct ffs_superblock, fs_jlocs) == 872);
static_assert(offsetof(struct ffs_superblock, fs_q2inos) == 912);
static_assert(offsetof(struct ffs_superblock, fs_sbloc) == 1000);
static_assert(offsetof(struct ffs_superblock, fs_wtime) == 1072);
static_assert(offsetof(struct ffs_superblock, fs_pendinos) == 1112);
static_assert(offsetof(struct ffs_superblock, fs_snapinos) == 1116);
static_assert(offsetof(struct ffs_superblock, fs_avgfilesz) == 1196);
static_assert(offsetof(struct ffs_superblock, fs_flags) == 1312);
static_assert(offsetof(struct ffs_superblock, fs_maxfsize) == 1328);
static_assert(offsetof(struct ffs_superblock, fs_old_postblfmt) == 1356);
static_assert(offsetof(struct ffs_superblock, fs_magicnum) == 1372);

// The fixed head of a group's block, 168 bytes long. The maps have no members here: the header
// carries offset fields for them, while an old-format group has them at the constant places
// defined below.
struct ffs_cylgroup {
	uint8_t	cg_rsvd0[4];
	int32_t	cg_magicnum;
	int32_t	cg_old_wtime;
	int32_t	cg_index;
	uint8_t	cg_rsvd16[8];
	struct ffs_grpsum cg_sum;
	int32_t	cg_blkrotor;
	int32_t	cg_fragrotor;
	int32_t	cg_inorotor;
	int32_t	cg_fragruns[8];
	int32_t	cg_old_cyltotoff;
	int32_t	cg_old_rposoff;
	int32_t	cg_inomapoff;
	int32_t	cg_fragmapoff;
	uint8_t	cg_rsvd100[4];
	int32_t	cg_clustsumoff;
	int32_t	cg_clustmapoff;
	int32_t	cg_clustmapblks;
	int32_t	cg_inocount;
	int32_t	cg_initediblk;
	uint8_t	cg_rsvd124[12];
	int64_t	cg_wtime;
	uint8_t	cg_rsvd144[24];
};
static_assert(sizeof(struct ffs_cylgroup) == 168);
static_assert(offsetof(struct ffs_cylgroup, cg_sum) == 24);
static_assert(offsetof(struct ffs_cylgroup, cg_fragruns) == 52);
static_assert(offsetof(struct ffs_cylgroup, cg_inomapoff) == 92);
static_assert(offsetof(struct ffs_cylgroup, cg_clustsumoff) == 104);
static_assert(offsetof(struct ffs_cylgroup, cg_inocount) == 116);
static_assert(offsetof(struct ffs_cylgroup, cg_wtime) == 136);

// Fixed places of an old-format group header (magic at 980).
#define FFS_OLDCG_CYLTOT	84
// The old places follow one another without gaps: 212 - 84 = 128 bytes of cylinder totals, 512 of
// rotational table, 256 of inode map and 4 of magic, after which the fragment map starts at 984.
#define FFS_OLDCG_ROTPOS	212
#define FFS_OLDCG_INOMAP	724
#define FFS_OLDCG_MAGIC		980
#define FFS_OLDCG_FRAGMAP	984

// The 128-byte inode with 32-bit block pointers. The log-structured file system uses this layout
// as well, so a change here reaches both.
struct ffs_dinode1 {
	uint16_t dn_mode;
	int16_t	dn_nlink;
	uint16_t dn_olduid;
	uint16_t dn_oldgid;
	uint64_t dn_size;
	int32_t	dn_atime;
	int32_t	dn_atimens;
	int32_t	dn_mtime;
	int32_t	dn_mtimens;
	int32_t	dn_ctime;
	int32_t	dn_ctimens;
	int32_t	dn_direct[FFS_NDADDR];
	int32_t	dn_indirect[FFS_NIADDR];
	uint32_t dn_flags;
	int32_t	dn_blocks;
	int32_t	dn_gen;
	uint32_t dn_uid;
	uint32_t dn_gid;
	uint8_t	dn_rsvd120[8];
};
static_assert(sizeof(struct ffs_dinode1) == 128);
static_assert(offsetof(struct ffs_dinode1, dn_size) == 8);
static_assert(offsetof(struct ffs_dinode1, dn_direct) == 40);
static_assert(offsetof(struct ffs_dinode1, dn_indirect) == 88);
static_assert(offsetof(struct ffs_dinode1, dn_flags) == 100);
static_assert(offsetof(struct ffs_dinode1, dn_uid) == 112);

// The 256-byte inode with 64-bit sizes, times and block pointers; its owner ids are 32 bits wide
// from the start and need no old 16-bit pair.
struct ffs_dinode2 {
	uint16_t dn_mode;
	int16_t	dn_nlink;
	uint32_t dn_uid;
	uint32_t dn_gid;
	uint8_t	dn_rsvd12[4];
	uint64_t dn_size;
	uint64_t dn_blocks;
	int64_t	dn_atime;
	int64_t	dn_mtime;
	int64_t	dn_ctime;
	int64_t	dn_crtime;
	// The nanosecond parts do not follow the order of the seconds: modification comes before
	// access here.
	int32_t	dn_mtimens;
	int32_t	dn_atimens;
	int32_t	dn_ctimens;
	int32_t	dn_crtimens;
	int32_t	dn_gen;
	uint8_t	dn_rsvd84[4];
	uint32_t dn_flags;
	uint8_t	dn_rsvd92[20];
	int64_t	dn_direct[FFS_NDADDR];
	int64_t	dn_indirect[FFS_NIADDR];
	uint8_t	dn_rsvd232[24];
};
static_assert(sizeof(struct ffs_dinode2) == 256);
static_assert(offsetof(struct ffs_dinode2, dn_size) == 16);
static_assert(offsetof(struct ffs_dinode2, dn_atime) == 32);
static_assert(offsetof(struct ffs_dinode2, dn_mtimens) == 64);
static_assert(offsetof(struct ffs_dinode2, dn_gen) == 80);
static_assert(offsetof(struct ffs_dinode2, dn_flags) == 88);
static_assert(offsetof(struct ffs_dinode2, dn_direct) == 112);
static_assert(offsetof(struct ffs_dinode2, dn_indirect) == 208);

// Addressing: fragment numbers to device blocks, groups and inodes.
static inline int64_t
ffs_fsbtodb(const struct ffs_superblock *fs, int64_t frag)
{
	// With a fs_fragbshift of 11 the shift is 2, so fragment 10 begins at 512-byte sector 40.
	return frag << (fs->fs_fragbshift - 9);
}

// First fragment of group g (version 1 groups may be staggered).
static inline int64_t
ffs_cgbase(const struct ffs_superblock *fs, int version, int64_t g)
{
	// Widening before the multiplication keeps the product from overflowing 32 bits on a large
	// volume.
	int64_t base = (int64_t)fs->fs_fragspercg * g;
	// With a stagger of 32 and a mask of -16, group 18 keeps 18 & 15 = 2 and moves up by 64
	// fragments. The cast extends the sign, so the inverted mask has no stray high bits.
	if (version == 1)
		base += (int64_t)fs->fs_old_cgstagger * (g & ~(int64_t)fs->fs_old_cgstaggermask);
	return base;
}

static inline int64_t
ffs_cgtod(const struct ffs_superblock *fs, int version, int64_t g)
{
	return ffs_cgbase(fs, version, g) + fs->fs_cghdrfrag;
}

// Fragment of the inode block that holds inode ino.
static inline int64_t
ffs_ino_to_fsba(const struct ffs_superblock *fs, int version, uint32_t ino)
{
	// Unsigned division keeps inode numbers above 2^31 positive.
	int64_t g = ino / (uint32_t)fs->fs_inospercg;
	// With 2048 inodes a group and 64 a block, inode 5000 is in group 2 at remainder 904, hence in
	// block 14 of that group's inode area.
	int64_t blk = (ino % (uint32_t)fs->fs_inospercg) / (uint32_t)fs->fs_inosperblk;
	return ffs_cgbase(fs, version, g) + fs->fs_inofrag + (blk << fs->fs_fragshift);
}

static inline uint32_t
ffs_ino_to_fsbo(const struct ffs_superblock *fs, uint32_t ino)
{
	// Slot within the block found by ffs_ino_to_fsba: inode 5000 with 64 a block gives 8. Skipping
	// the group is right only while fs_inospercg is a multiple of fs_inosperblk.
	return ino % (uint32_t)fs->fs_inosperblk;
}

#endif
