// The UDF file system: the mount and node records, the mount arguments,
// the on-disc offsets it reads, and the routines its files share.
#ifndef _FS_UDF_UDF_H_
#define _FS_UDF_UDF_H_

#include "sys/types.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "miscfs/genfs/genfs_node.h"

// Holds the in-core picture of a mounted UDF volume and the byte-level tools for its descriptors.
// A mount record collects the disc data, the partition maps and the allocation state; nodes point
// back to it through ump, and VFSTOUDF and VTOI_UDF reach both from the kernel's own objects.
// Descriptors stay raw little-endian bytes, read through the udf_rw helpers at the offsets given
// here. A block address is a map number plus a block in that map: vtop_tp tells how the map works,
// vtop which partition slot lies behind it, and vtop_alloc how new blocks are found. Disc access
// is routed through the strategy table chosen for the mount.
struct buf;
struct componentname;
struct vattr;
struct statvfs;
struct dirent;

// What programs pass to mount: 72 bytes, 32-bit pointer.
struct udf_args {
	uint32_t version;
	// An address in the calling program, kept as a plain integer so that the record has the same
	// size whatever the width of a kernel pointer.
	uint32_t device_path;
	int32_t	session;
	uint32_t mount_flags;
	int32_t	utc_offset;
	uint32_t anon_uid, anon_gid;
	uint32_t nobody_uid, nobody_gid;
	uint32_t sector_size;
	uint8_t	reserved[32];
};
static_assert(sizeof(struct udf_args) == 72);
// Nine four-byte fields come before sector_size, hence 36. Programs depend on this layout, so new
// fields have to be carved out of reserved.
static_assert(offsetof(struct udf_args, sector_size) == 36);
constexpr uint32_t UDF_MNT_CLOSE_SESSION = 0x1;

// Disc and track information, as the disk driver's MMC ioctls give them.
typedef uint64_t udf_u64 __attribute__((aligned(4)));
// The 64-bit fields use the type aligned to 4. With the usual alignment of 8 on a 64-bit machine
// the fields would keep their offsets, but the total would be padded from 116 to 120 bytes and no
// longer match the ioctl.
struct mmc_disc_info {
	uint16_t mmc_profile;
	uint16_t mmc_class;
	uint8_t	disc_state;
	uint8_t	last_session_state;
	uint8_t	bg_format_state;
	uint8_t	link_block_penalty;
	udf_u64	mmc_cur;
	udf_u64	mmc_cap;
	uint32_t disc_flags;
	uint32_t disc_id;
	udf_u64	disc_barcode;
	uint8_t	application_code;
	uint8_t	pad[3];
	uint32_t last_possible_lba;
	uint32_t sector_size;
	uint16_t num_sessions;
	uint16_t num_tracks;
	uint16_t first_track;
	uint16_t first_track_last_session;
	uint16_t last_track_last_session;
	uint8_t	reserved[54];
};
static_assert(sizeof(struct mmc_disc_info) == 116);
static_assert(offsetof(struct mmc_disc_info, last_possible_lba) == 44);

struct mmc_track_info {
	uint16_t tracknr;
	uint16_t sessionnr;
	uint8_t	track_mode;
	uint8_t	data_mode;
	uint16_t flags;
	uint32_t track_start;
	// A disc address, not one relative to a partition. Allocation on sequential media moves it up
	// and free_blocks down by one for each block handed out, so the two must change together.
	uint32_t next_writable;
	uint32_t free_blocks;
	uint32_t packet_size;
	uint32_t track_size;
	uint32_t last_recorded;
};
static_assert(sizeof(struct mmc_track_info) == 32);

// BSD ioctl numbers carry the size of their argument: 0x74 is the 116 bytes of mmc_disc_info, 0x20
// the 32 of mmc_track_info and 0x1c the 28 of mmc_operation. Changing the size of a record
// therefore breaks its number too.
constexpr u_long UDF_MMC_GET_DISCINFO = 0x4074631c, UDF_MMC_GET_TRACKINFO = 0xc020631d,
    UDF_MMC_OPERATION = 0xc01c631e;
struct mmc_operation {
	uint16_t operation;
	uint16_t mmc_profile;
	uint16_t tracknr;
	uint16_t sessionnr;
	uint32_t extent;
	uint8_t	reserved[16];
};
static_assert(sizeof(struct mmc_operation) == 28);
constexpr uint16_t MMC_OP_REPAIRTRACK = 8, MMC_OP_SYNCHRONISECACHE = 1, MMC_OP_CLOSETRACK = 2,
    MMC_OP_CLOSESESSION = 3, MMC_OP_FINALISEDISC = 4;
constexpr u_long UDF_MMC_SETUP_WRITEPARAMS = 0x8010631f;
struct mmc_writeparams {
	uint16_t tracknr;
	uint16_t mmc_class;
	// Half as wide as mmc_cur in mmc_disc_info, so a copy drops the upper 32 bits; the capability
	// bits defined here all lie in the lower half.
	uint32_t mmc_cur;
	uint32_t blockingnr;
	uint8_t	track_mode;
	uint8_t	data_mode;
	uint8_t	reserved[2];
};
static_assert(sizeof(struct mmc_writeparams) == 16);
constexpr uint16_t MMC_TRACKINFO_DAMAGED = 0x2;
// Tested against mmc_cur, the abilities of the disc now in the drive. With the sequential bit set,
// free space is counted from the track records instead of the integrity descriptor.
constexpr uint64_t MMC_CAP_SEQUENTIAL = 0x1, MMC_CAP_RECORDABLE = 0x2, MMC_CAP_REWRITABLE = 0x20,
    MMC_CAP_PSEUDOOVERWRITE = 0x200;
// The two VALID bits tell whether next_writable and last_recorded hold a usable address; without
// them the numbers mean nothing.
constexpr uint16_t MMC_TRACKINFO_BLANK = 0x10, MMC_TRACKINFO_NWA_VALID = 0x40,
    MMC_TRACKINFO_LRA_VALID = 0x80;

// Descriptor tags.
enum : uint16_t {
	// Values from 256 up belong to the file structure, the lower ones to the volume structure. The
	// enum is 16 bits wide to match what udf_tagid returns.
	TAGID_SPARING_TABLE = 0, TAGID_PRI_VOL = 1, TAGID_ANCHOR = 2, TAGID_VOL = 3,
	TAGID_IMP_VOL = 4, TAGID_PARTITION = 5, TAGID_LOGVOL = 6, TAGID_UNALLOC_SPACE = 7,
	TAGID_TERM = 8, TAGID_LOGVOL_INTEGRITY = 9, TAGID_FSD = 256, TAGID_FID = 257,
	TAGID_ALLOCEXTENT = 258, TAGID_INDIRECTENTRY = 259, TAGID_FENTRY = 261,
	TAGID_EXTATTR_HDR = 262, TAGID_SPACE_BITMAP = 264, TAGID_EXTFENTRY = 266,
};

// Mapping kinds, allocation kinds, content classes.
enum { MAP_RAW = 0, MAP_PHYS = 1, MAP_VIRT = 2, MAP_SPARABLE = 3, MAP_META = 4 };
// Kept per map in vtop_alloc, apart from the mapping kind in vtop_tp: one tells how to find a new
// block, the other how to reach or release an existing one.
enum { ALLOC_SEQUENTIAL = 1, ALLOC_VAT = 2, ALLOC_SPACEMAP = 3, ALLOC_METABITMAP = 4,
    ALLOC_METASEQUENTIAL = 5 };
// The class of the content decides where it goes: udf_get_record_vpart sends file nodes to
// node_part, FIDs to fids_part and the rest to data_part. File nodes also get their own search
// position in a space bitmap.
enum { UDF_C_RAW = 0, UDF_C_DATA = 1, UDF_C_DESCRIPTOR = 2, UDF_C_FILENODE = 4,
    UDF_C_FIDS = 5, UDF_C_SPACEMAP = 6 };
// Equal to UDF_PMAPS, so it is the extra last slot of the vtop arrays, and udf_allocate_space
// turns it away with EINVAL.
constexpr uint32_t UDF_VTOP_RAWPART = 5;
// UDF_PARTITIONS bounds the partition slots and UDF_PMAPS the maps layered over them. An index
// valid for one kind of array may be out of range for the other.
constexpr int UDF_PARTITIONS = 4, UDF_PMAPS = 5, UDF_ANCHORS = 4, UDF_MAX_ALLOC_EXTENTS = 50,
    UDF_LVDINT_SEGMENTS = 100, UDF_MAX_INDIRECT = 64;
// Markers that share a 64-bit block map with real block numbers. They sit at the very top of the
// range, where a block number widened from 32 bits cannot reach.
constexpr uint64_t UDF_MAP_ZEROS = ~(uint64_t)0, UDF_MAP_EMBEDDED = ~(uint64_t)0 - 2;

// lvopen / lvclose bits.
constexpr uint32_t UDF_OPEN_SESSION = 0x01, UDF_CLOSE_SESSION = 0x02, UDF_FINALISE_DISC = 0x04,
    UDF_WRITE_VAT = 0x08, UDF_WRITE_LVINT = 0x10, UDF_WRITE_PART_BITMAPS = 0x20,
    UDF_APPENDONLY_LVINT = 0x40, UDF_WRITE_METAPART_NODES = 0x80;

// ICB file types and flags.
enum : uint8_t {
	UDF_ICB_FILETYPE_UNKNOWN = 0, UDF_ICB_FILETYPE_DIRECTORY = 4,
	UDF_ICB_FILETYPE_RANDOMACCESS = 5, UDF_ICB_FILETYPE_BLOCKDEVICE = 6,
	UDF_ICB_FILETYPE_CHARDEVICE = 7, UDF_ICB_FILETYPE_FIFO = 9, UDF_ICB_FILETYPE_SOCKET = 10,
	UDF_ICB_FILETYPE_SYMLINK = 12, UDF_ICB_FILETYPE_STREAMDIR = 13, UDF_ICB_FILETYPE_VAT = 248,
	UDF_ICB_FILETYPE_REALTIME = 249, UDF_ICB_FILETYPE_META_MAIN = 250,
	UDF_ICB_FILETYPE_META_MIRROR = 251, UDF_ICB_FILETYPE_META_BITMAP = 252,
};
// Held in the low three bits of the ICB flags. They give the form of the allocation descriptors in
// the entry; the last kind means that the file's bytes themselves are stored in that area.
enum { UDF_ICB_SHORT_ALLOC = 0, UDF_ICB_LONG_ALLOC = 1, UDF_ICB_EXT_ALLOC = 2,
    UDF_ICB_INTERN_ALLOC = 3 };
// The kind sits in the top two bits of an extent's length, leaving 30 bits for the byte count. A
// length of 0x80000800 is thus kind 2 with 2048 bytes.
enum { UDF_EXT_ALLOCATED = 0, UDF_EXT_ALLOCATED_BUT_NOT_USED = 1, UDF_EXT_FREE = 2,
    UDF_EXT_REDIRECT = 3 };
// Bits of the byte at FID_CHAR that can be combined. An entry marked deleted still takes up its
// bytes in the directory, so a walk has to step over it.
constexpr uint8_t UDF_FILE_CHAR_VIS = 0x01, UDF_FILE_CHAR_DIR = 0x02, UDF_FILE_CHAR_DEL = 0x04,
    UDF_FILE_CHAR_PAR = 0x08;

// Byte offsets of the descriptors read.
constexpr int FE_ICBTAG = 16, FE_UID = 36, FE_GID = 40, FE_PERM = 44, FE_LINK = 48,
    FE_INFLEN = 56, FE_LBREC = 64, FE_ATIME = 72, FE_MTIME = 84, FE_ATTRTIME = 96,
    FE_UNIQUEID = 160, FE_L_EA = 168, FE_L_AD = 172, FE_DATA = 176;
// Both entry forms agree up to the information length at 56. The extended one then inserts the
// 8-byte object size, which moves the recorded blocks from 64 to 72, and later a creation time, so
// offsets of one form must not be used on the other. Allocation descriptors follow the extended
// attributes: with 40 bytes of them they start at 176 + 40 = 216 in the plain form and at 216 + 40
// = 256 in the extended one.
constexpr int EFE_OBJSIZE = 64, EFE_LBREC = 72, EFE_ATIME = 80, EFE_MTIME = 92, EFE_CTIME = 104,
    EFE_ATTRTIME = 116, EFE_UNIQUEID = 200, EFE_L_EA = 208, EFE_L_AD = 212, EFE_DATA = 216;
// Relative to the ICB tag, not to the descriptor: in a file entry the flags lie at 16 + 18 = 34.
constexpr int ICB_STRATEGY = 4, ICB_FILETYPE = 11, ICB_FLAGS = 18;
// The 16-byte long_ad at 20 ends where the length of the implementation use starts, at 36. The
// name has no fixed offset: it begins at 38 plus that length.
constexpr int FID_CHAR = 18, FID_L_FI = 19, FID_ICB = 20, FID_L_IU = 36, FID_IU = 38;

// A long allocation descriptor, unpacked.
struct long_ad {
	// Kept exactly as on disc, extent kind included, so the top two bits must be masked off before
	// it is used as a byte count.
	uint32_t len;
	uint32_t lb_num;
	// A partition map number, an index for vtop and vtop_tp; lb_num counts blocks within that map.
	uint16_t part_num;
	uint8_t	impl[6];
};

struct udf_lvint_trace {
	uint32_t start, end, pos, wpos;
};

// Bitmap over a space bitmap descriptor.
struct udf_bitmap {
	uint8_t	*blob;
	// One bit per block, lowest bit of each byte first; a set bit means free. Null means there is
	// no bitmap, and the allocator then reports ENOSPC.
	uint8_t	*bits;
	uint8_t	*pages;
	// Counted in bits, not bytes. The last byte may hold bits beyond it, which must not be handed
	// out even when they are set.
	uint32_t max_offset;
	// Bit positions where the next searches start. Keeping two of them lets file nodes and data
	// grow in separate regions; they may lie past max_offset after the bitmap shrinks, and the
	// search then restarts at 0.
	uint32_t data_pos, metadata_pos;
};

struct udf_node;
struct udf_strategy;

struct udf_mount {
	struct mount *vfs_mountp;
	struct vnode *devvp;
	struct mmc_disc_info discinfo;
	struct udf_args mount_args;
	kmutex_t logvol_mutex;
	uint8_t	*anchors[UDF_ANCHORS];
	uint8_t	*primary_vol;
	uint8_t	*logical_vol;
	uint8_t	*unallocated;
	uint8_t	*implementation;
	// Its free and size tables hold the block counts per partition map on media that are not
	// sequential, and they are updated in place as blocks come and go.
	uint8_t	*logvol_integrity;
	uint8_t	*partitions[UDF_PARTITIONS];
	uint8_t	*logvol_info;
	uint8_t	*fileset_desc;
	struct udf_lvint_trace lvint_trace[UDF_LVDINT_SEGMENTS];
	// Bits of work still owed to the logical volume. The allocator sets bits in lvclose as it
	// changes bitmaps or shrinks the metadata files.
	uint32_t lvopen, lvclose;
	// Turns a map number into a slot of partitions and of the part_ arrays below. With vtop[1] =
	// 0, map 1 works on the blocks of partitions[0].
	uint32_t vtop[UDF_PMAPS + 1];
	uint32_t vtop_tp[UDF_PMAPS + 1];
	// Guards the promised block counts, the track positions, the bitmaps and the free counts while
	// space is reserved, taken or released. It has to be dropped before a sync or a file resize.
	kmutex_t allocate_mutex;
	uint32_t vtop_alloc[UDF_PMAPS + 1];
	// Map numbers, not partition slots. They may be equal, or node_part may name a metadata map
	// lying on top of the partition that data_part uses.
	uint32_t data_part, node_part, fids_part;
	// Both may describe the same track. The allocator then copies one over the other after each
	// use, as a stale copy would hand out the same addresses twice.
	struct mmc_track_info data_track, metadata_track;
	uint32_t first_possible_vat_location, last_possible_vat_location;
	// The VAT is an array of 32-bit entries starting vat_offset bytes into its node: entry i lies
	// at vat_offset + 4 * i. The last free number is an entry index used as a search hint, not a
	// disc block.
	uint32_t vat_entries, vat_offset, vat_last_free_lb, vat_table_len, vat_table_alloc_len;
	uint8_t	*vat_table;
	struct udf_node *vat_node;
	uint8_t	*part_unalloc_dscr[UDF_PARTITIONS], *part_freed_dscr[UDF_PARTITIONS];
	// Indexed by partition slot, so a map number must pass through vtop first. Released blocks go
	// to the freed bitmap where one exists, otherwise to the unallocated one.
	struct udf_bitmap part_unalloc_bits[UDF_PARTITIONS], part_freed_bits[UDF_PARTITIONS];
	uint32_t sparable_packet_size;
	uint32_t packet_size;
	uint8_t	*sparing_table;
	struct udf_node *metadata_node, *metadatamirror_node, *metadatabitmap_node;
	uint8_t	*metadata_unalloc_dscr;
	struct udf_bitmap metadata_unalloc_bits;
	// Space leaves the metadata partition in multiples of this many blocks; a zero is treated as
	// 1.
	uint32_t metadata_alloc_unit_size;
	uint16_t metadata_alignment_unit_size;
	// Bit 0 decides whether the mirror file is resized along with the main metadata file.
	uint8_t	metadata_flags;
	kmutex_t ihash_lock;
	kmutex_t get_node_lock;
	struct udf_node *udf_nodes;	// in-core nodes, a list keyed by ICB
	int	syncing;
	// Waited on together with mntvnode_lock, by writers short of space that want reservations to
	// turn into allocations.
	kcondvar_t dirtynodes_cv;
	// Blocks promised to writes but not yet placed, by map number. They are subtracted from the
	// free counts, so a promise stops others from taking the same space. Maps from UDF_PARTITIONS
	// up have no counter here.
	int32_t	uncommitted_lbs[UDF_PARTITIONS];
	uint8_t	*la_desc_copy;
	uint8_t	*la_lmapping, *la_pmapping;
	kmutex_t la_lock;		// the late-allocation scratch above
	const struct udf_strategy *strategy;
	void	*strategy_private;
	// Cached sizes.
	uint32_t sector_size;
	uint32_t lb_size;
	uint16_t dscr_ver;
};

// i_flags
constexpr uint32_t NODE_ACCESS = 0x001, NODE_CHANGE = 0x002, NODE_UPDATE = 0x004,
    NODE_MODIFY = 0x008, NODE_MODIFIED = 0x010, NODE_ACCESSED = 0x020, NODE_DELETED = 0x080,
    NODE_LOCKED = 0x100, NODE_SYNCED = 0x200, NODE_REBUILD = 0x800;

struct udf_node {
	// Must stay the first member: genfs treats v_data as a genfs_node, while VTOI_UDF treats the
	// same pointer as a udf_node.
	struct genfs_node i_gnode;
	struct vnode *vnode;
	struct udf_mount *ump;
	kmutex_t node_mutex;
	kcondvar_t node_lock;
	const char *lock_file;
	int	lock_line;
	struct udf_node *next;		// membership of udf_nodes
	// The two forms of the node's entry, whose fields lie at the FE_ and EFE_ offsets
	// respectively.
	uint8_t	*fe, *efe;
	uint8_t	*ext[UDF_MAX_ALLOC_EXTENTS];
	int	num_extensions;
	struct long_ad loc;
	struct long_ad write_loc;
	int	needs_indirect;
	// Runs parallel to ext: the same index gives an extension and its place on disc.
	struct long_ad ext_loc[UDF_MAX_ALLOC_EXTENTS];
	void	*dir_hash;
	uint32_t i_flags;
	void	*lockf;
	int	outstanding_bufs;
	int	outstanding_nodedscr;
	// This node's share of the promised blocks, without a note of the map. udf_cleanup_reservation
	// works out the map from the node's content class when it gives back the remainder.
	int	uncommitted_lbs;
};

inline struct udf_node *
VTOI_UDF(struct vnode *vp)
{
	return (struct udf_node *)vp->v_data;
}

inline struct udf_mount *
VFSTOUDF(struct mount *mp)
{
	return (struct udf_mount *)mp->mnt_data;
}

// Little-endian field access, byte-wise.
inline uint16_t
udf_rw16(const uint8_t *p)
{
	// Reading single bytes works at odd addresses and on machines of either byte order, which a
	// cast to a wider pointer would not.
	return (uint16_t)(p[0] | p[1] << 8);
}
inline uint32_t
udf_rw32(const uint8_t *p)
{
	// Each byte is widened before its shift; left as int, a top byte of 0x80 or more would be
	// shifted into the sign bit. The bytes 00 08 00 80 give 0x80000800.
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint64_t
udf_rw64(const uint8_t *p)
{
	return (uint64_t)udf_rw32(p) | (uint64_t)udf_rw32(p + 4) << 32;
}
inline void
udf_wr16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}
inline void
udf_wr32(uint8_t *p, uint32_t v)
{
	// The lowest byte goes first: 0x12345678 is stored as 78 56 34 12.
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}
inline void
udf_wr64(uint8_t *p, uint64_t v)
{
	udf_wr32(p, (uint32_t)v);
	udf_wr32(p + 4, (uint32_t)(v >> 32));
}
inline uint16_t
udf_tagid(const uint8_t *dscr)
{
	// The identifier is the first field of the tag that heads a descriptor. This reads it without
	// checking the tag's checksum.
	return udf_rw16(dscr);
}

inline struct long_ad
udf_get_long_ad(const uint8_t *p)
{
	// Sixteen bytes are read from p, so the caller must know that many are there.
	struct long_ad a;
	a.len = udf_rw32(p);
	a.lb_num = udf_rw32(p + 4);
	a.part_num = udf_rw16(p + 8);
	for (int i = 0; i < 6; i++)
		a.impl[i] = p[10 + i];
	return a;
}

// Disc strategies.
struct udf_strat_args {
	// One argument record serves all the strategy hooks, so a caller fills in the members that the
	// hook in question needs.
	struct udf_mount *ump;
	struct udf_node *udf_node;
	struct long_ad *icb;
	uint8_t	*dscr;
	struct buf *nestbuf;
	int	waitfor;
};
// The calls that differ between ways of writing a disc. The mount points to one such table and
// keeps that strategy's own state in strategy_private.
struct udf_strategy {
	int	(*create_logvol_dscr)(struct udf_strat_args *);
	void	(*free_logvol_dscr)(struct udf_strat_args *);
	int	(*read_logvol_dscr)(struct udf_strat_args *);
	int	(*write_logvol_dscr)(struct udf_strat_args *);
	void	(*queuebuf)(struct udf_strat_args *);
	void	(*discstrat_init)(struct udf_strat_args *);
	void	(*discstrat_finish)(struct udf_strat_args *);
};
extern const struct udf_strategy udf_strat_bootstrap, udf_strat_direct, udf_strat_rmw,
    udf_strat_sequential;

extern struct vfsops udf_vfsops;
extern vop_t *udf_vnodeop_p;
extern const struct vnodeopv_desc udf_vnodeop_opv_desc;
extern int udf_verbose;
// Every in-core node comes from here (made at initialisation).
extern struct pool udf_node_pool;

// OSTA helpers.
uint16_t udf_cksum(const uint8_t *, int);
uint16_t udf_unicode_cksum(const uint16_t *, int);
uint16_t udf_ea_cksum(const uint8_t *);
int	udf_UncompressUnicode(int numbytes, const uint8_t *udf, uint16_t *unicode);
int	udf_CompressUnicode(int numchars, int compid, const uint16_t *unicode, uint8_t *udf);
int	UnicodeLength(const uint16_t *);
int	IsIllegal(uint16_t);
int	UDFTransName(uint16_t *newname, const uint16_t *udfname, int udflen);

// Tags.
int	udf_check_tag(const void *dscr);
int	udf_check_tag_payload(const void *dscr, uint32_t max_length);
void	udf_validate_tag_sum(void *dscr);
void	udf_validate_tag_and_crc_sums(void *dscr);
uint64_t udf_tagsize(const void *dscr, uint32_t unit);
uint32_t udf_fidsize(const void *fid);
void	udf_inittag(struct udf_mount *, void *tag, uint16_t tagid, uint32_t loc);

// Names and times.
void	udf_to_unix_name(char *result, int result_len, const uint8_t *id, int len,
	    const uint8_t *chsp);
void	unix_to_udf_name(uint8_t *result, uint8_t *result_len, const char *name, int name_len,
	    const uint8_t *chsp);
void	udf_timestamp_to_timespec(struct udf_mount *, const uint8_t *ts, struct timespec *);
void	udf_timespec_to_timestamp(const struct timespec *, uint8_t *ts);
void	udf_osta_charset(uint8_t *chsp);
void	udf_set_regid(uint8_t *regid, const char *name);
void	udf_add_domain_regid(struct udf_mount *ump, uint8_t *regid);
void	udf_add_udf_regid(struct udf_mount *ump, uint8_t *regid);
void	udf_add_impl_regid(struct udf_mount *ump, uint8_t *regid);
void	udf_add_app_regid(struct udf_mount *ump, uint8_t *regid);

// Fix-ups before writing: FIDs of a directory block, a node's EA header
// and embedded FIDs get their block's logical number.
void	udf_fixup_fid_block(uint8_t *blk, int lb_size, int first, int end, uint32_t lb_num);
void	udf_fixup_internal_extattr(uint8_t *dscr, uint32_t lb_num);
void	udf_fixup_node_internals(struct udf_mount *, uint8_t *dscr, int udf_c_type);

// Sector I/O.
int	udf_read_phys_sectors(struct udf_mount *, int what, void *blob, uint32_t start,
	    uint32_t sectors);
int	udf_read_phys_dscr(struct udf_mount *, uint32_t sector, uint8_t **dstp);
void	udf_free_dscr(uint8_t *);
int	udf_read_logvol_dscr(struct udf_mount *, struct long_ad *icb, uint8_t **dscrp);
int	udf_create_logvol_dscr(struct udf_mount *, struct udf_node *, struct long_ad *icb,
	    uint8_t **dscrp);
void	udf_free_logvol_dscr(struct udf_mount *, struct long_ad *icb, uint8_t *dscr);
void	udf_discstrat_queuebuf(struct udf_mount *, struct buf *);
void	udf_discstrat_init(struct udf_mount *);
struct pool;
struct pool *udf_desc_pool_create(struct udf_mount *);
void	udf_desc_pool_destroy(struct pool *);
uint8_t	*udf_desc_pool_get(struct pool *, struct udf_mount *);
void	udf_desc_pool_put(struct pool *, uint8_t *);
int	udf_desc_pool_read(struct pool *, struct udf_strat_args *);
void	udf_discstrat_finish(struct udf_mount *);

// Recognition.
int	udf_update_discinfo(struct udf_mount *);
int	udf_update_trackinfo(struct udf_mount *, struct mmc_track_info *);
int	udf_search_tracks(struct udf_mount *, struct udf_args *, int *first, int *last);
int	udf_read_anchors(struct udf_mount *);
int	udf_read_vds_space(struct udf_mount *);
int	udf_read_vds_extent(struct udf_mount *, uint32_t sector, uint32_t length);
int	udf_find_raw_phys(struct udf_mount *, uint16_t raw_phys_part);
int	udf_process_vds(struct udf_mount *);
int	udf_read_vds_tables(struct udf_mount *);
int	udf_read_rootdirs(struct udf_mount *);
int	udf_search_writing_tracks(struct udf_mount *);
void	udf_update_logvolname(struct udf_mount *, const uint8_t *name);

// Translation.
int	udf_translate_vtop(struct udf_mount *, const struct long_ad *icb, uint32_t *lb_numres,
	    uint32_t *extres);
int	udf_translate_file_extent(struct udf_node *, uint32_t from, uint32_t num_lb,
	    uint64_t *map);
void	udf_get_adslot(struct udf_node *, int slot, struct long_ad *icb, int *eof);
void	udf_wipe_adslots(struct udf_node *);
// Writes the descriptor at *slot; a new extension counts one slot more.
int	udf_append_adslot(struct udf_node *, int *slot, struct long_ad *icb);
// Releases the extensions the list no longer reaches.
void	udf_count_alloc_exts(struct udf_node *);
// Shrinks a node; blocks past the end go back to the allocator.
int	udf_shrink_node(struct udf_node *, uint64_t new_size);
// Grows a node with holes (not allocated extents).
int	udf_grow_node(struct udf_node *, uint64_t new_size);
// Takes the new size in bytes. The metadata shrinking code calls it with the vnode locked and
// allocate_mutex released, because freeing blocks takes that mutex.
int	udf_resize_node(struct udf_node *, uint64_t new_size, int *extended);
// Writes the node's extensions (when rebuilt) and its entry at write_loc;
// the node lock is released by the last descriptor write's completion.
int	udf_writeout_node(struct udf_node *, int waitfor);
int	udf_write_logvol_dscr(struct udf_node *, uint8_t *dscr, struct long_ad *icb,
	    int waitfor);
// Moves what fits of a2 into a1; 0 when a2 was absorbed entirely.
int	udf_ads_merge(uint32_t max_len, uint32_t lb_size, struct long_ad *a1, struct long_ad *a2);
// The offset is in bytes from the start of the VAT node, so callers add vat_offset for an entry; a
// nonzero result means failure.
int	udf_vat_read(struct udf_node *vat_node, uint8_t *blob, int size, uint32_t offset);

// Nodes.
int	udf_get_node(struct udf_mount *, const struct long_ad *icb, struct udf_node **);
int	udf_dispose_node(struct udf_node *);
void	udf_lock_node(struct udf_node *, int flag, const char *fname, int lineno);
void	udf_unlock_node(struct udf_node *, int flag);
uint64_t udf_get_node_id(const struct long_ad *icb);
int	udf_compare_icb(const struct long_ad *a, const struct long_ad *b);
uint8_t	udf_node_filetype(const struct udf_node *);
uint8_t	*udf_node_dscr(const struct udf_node *);
uint64_t udf_node_inflen(const struct udf_node *);
int	udf_node_addr_type(const struct udf_node *);
// The node's bytes [off, off + len), through its buffers.
int	udf_read_node_bytes(struct udf_node *, uint64_t off, uint8_t *dst, uint32_t len);

// File buffers.
void	udf_read_filebuf(struct udf_node *, struct buf *);
void	udf_write_filebuf(struct udf_node *, struct buf *);
int	udf_gop_alloc(struct vnode *, off_t off, off_t len, int flags, struct kauth_cred *);
void	udf_gop_markupdate(struct vnode *, int flags);
// Allocates blocks for a file buffer about to be written and records them
// in its node; *vpart gets the partition map used.
void	udf_late_allocate_buf(struct udf_mount *, struct buf *, uint64_t *lmapping,
	    uint16_t *vpart);
// Gives one of the UDF_C_ classes, from which udf_get_record_vpart picks the partition map.
int	udf_get_c_type(struct udf_node *);

// Attributes.
mode_t	udf_getaccessmode(struct udf_node *);
void	udf_getownership(struct udf_node *, uid_t *, gid_t *);
void	udf_setaccessmode(struct udf_node *, mode_t);
void	udf_setownership(struct udf_node *, uid_t, gid_t);
// Stamps pending times: null pointers mean now; a birth time of VNOVAL
// seconds means none.
void	udf_itimes(struct udf_node *, const struct timespec *acc, const struct timespec *mod,
	    const struct timespec *birth);
// Single bits, to be combined in the updflags argument.
constexpr int UPDATE_WAIT = 0x1, UPDATE_DIROP = 0x2, UPDATE_CLOSE = 0x4;
int	udf_update(struct vnode *, const struct timespec *acc, const struct timespec *mod,
	    const struct timespec *birth, int updflags);
int	udf_extattr_search_intern(struct udf_node *, uint32_t sattr, const char *sattrname,
	    uint32_t *offsetp, uint32_t *lengthp);
int	udf_impl_extattr_check(const uint8_t *);

// Directories.
int	udf_read_fid_stream(struct vnode *, uint64_t *offset, uint8_t *fid, struct dirent *);
int	udf_lookup_name_in_dir(struct vnode *, const char *name, int namelen, struct long_ad *icb,
	    int *found);
// Whether a directory holds any live entry besides its parent entry.
int	udf_dir_isempty(struct udf_node *dir_node, int *empty);
int	udf_dir_attach(struct udf_mount *, struct udf_node *dir_node, struct udf_node *node,
	    struct vattr *, struct componentname *);
int	udf_dir_detach(struct udf_mount *, struct udf_node *dir_node, struct udf_node *node,
	    struct componentname *);
int	udf_dir_update_rootentry(struct udf_mount *, struct udf_node *dir_node,
	    struct udf_node *new_parent_node);

// Node creation and deletion.
int	udf_create_node(struct vnode *dvp, struct vnode **vpp, struct vattr *,
	    struct componentname *);
void	udf_delete_node(struct udf_node *);
void	udf_free_descriptor_space(struct udf_node *, const struct long_ad *loc, const uint8_t *dscr);
uint16_t udf_node_linkcount(const struct udf_node *);

// Mount glue.
int	udf_mount(struct mount *, const char *, void *, size_t *);
int	udf_unmount(struct mount *, int);
int	udf_root(struct mount *, struct vnode **);
int	udf_statvfs(struct mount *, struct statvfs *);
int	udf_modcmd(int cmd, void *arg);
// Mounts an opened device; the test world calls it directly.
int	udf_mountfs(struct vnode *devvp, struct mount *mp, struct udf_args *args);
void	udf_release_system_nodes(struct mount *);
void	free_udf_mountinfo(struct mount *);

#endif
