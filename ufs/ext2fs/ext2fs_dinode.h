// The ext2 on-disk records: superblock, group descriptor, inode,
// directory entry and file handle. Little-endian on disk, as is every
// board the system runs on, so the records are used in place.
#ifndef _UFS_EXT2FS_EXT2FS_DINODE_H_
#define _UFS_EXT2FS_EXT2FS_DINODE_H_

#include "sys/types.h"

// Gives the ext2 records as structs whose field order and pad arrays reproduce the disk layout
// byte for byte, so a block buffer or an inode copy can be read and changed through them directly.
// The asserts on sizes and offsets stop the build when an edit shifts a field. The byte-order
// helpers return their argument unchanged, which holds only under this first assert.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ext2 records are used in place");
inline uint32_t le32toh(uint32_t v) { return v; }
inline uint16_t le16toh(uint16_t v) { return v; }
inline uint32_t htole32(uint32_t v) { return v; }
inline uint16_t htole16(uint16_t v) { return v; }

constexpr uint16_t E2SB_MAGIC = 0xEF53;
constexpr uint16_t E2ST_CLEAN = 1, E2ST_ERRORS = 2;
constexpr uint32_t E2F_COMPAT_RESIZE = 0x10;
constexpr uint32_t E2F_INCOMPAT_FILETYPE = 0x2;
constexpr uint32_t E2F_ROCOMPAT_SPARSE = 0x1, E2F_ROCOMPAT_LARGEFILE = 0x2;
constexpr uint32_t E2DI_IMMUTABLE = 0x10, E2DI_APPEND = 0x20;
constexpr uint32_t EXT2_FIRSTINO = 11;
// The superblock fills bytes 1024 to 2047 of the volume at any block size: block 1 with 1 KiB
// blocks, part of block 0 with larger ones.
constexpr int E2_SBOFF = 1024, E2_SBSIZE = 1024;
constexpr int EXT2_NDIR_BLOCKS = 12, EXT2_N_BLOCKS = 15;
constexpr int EXT2_MAXNAMLEN = 255;
constexpr int EXT2_DINODE_SIZE = 128;

// The number in a pad's name is its byte offset: e2sb_pad104 is 32 bytes long, so the next field
// sits at 136, as asserted below.
struct ext2_superblock {
	uint32_t e2sb_inode_count;
	uint32_t e2sb_block_count;
	uint32_t e2sb_reserved_blocks;
	uint32_t e2sb_free_blocks;
	uint32_t e2sb_free_inodes;
	uint32_t e2sb_first_data_block;
	uint32_t e2sb_log_block_size;
	uint32_t e2sb_log_frag_size;
	uint32_t e2sb_blocks_per_group;
	uint32_t e2sb_frags_per_group;
	uint32_t e2sb_inodes_per_group;
	uint32_t e2sb_mount_time;
	uint32_t e2sb_write_time;
	uint8_t	e2sb_pad52[4];
	uint16_t e2sb_magic;
	uint16_t e2sb_state;
	uint8_t	e2sb_pad60[16];
	uint32_t e2sb_revision;
	uint8_t	e2sb_pad80[4];
	uint32_t e2sb_first_inode;
	uint16_t e2sb_inode_size;
	uint8_t	e2sb_pad90[2];
	uint32_t e2sb_features_compat;
	uint32_t e2sb_features_incompat;
	uint32_t e2sb_features_rocompat;
	uint8_t	e2sb_pad104[32];
	char	e2sb_last_mounted[64];
	uint8_t	e2sb_pad200[6];
	uint16_t e2sb_reserved_gd_blocks;
	uint8_t	e2sb_pad208[816];
};
static_assert(sizeof(struct ext2_superblock) == 1024);
static_assert(offsetof(struct ext2_superblock, e2sb_write_time) == 48);
static_assert(offsetof(struct ext2_superblock, e2sb_magic) == 56);
static_assert(offsetof(struct ext2_superblock, e2sb_revision) == 76);
static_assert(offsetof(struct ext2_superblock, e2sb_inode_size) == 88);
static_assert(offsetof(struct ext2_superblock, e2sb_features_compat) == 92);
static_assert(offsetof(struct ext2_superblock, e2sb_last_mounted) == 136);
static_assert(offsetof(struct ext2_superblock, e2sb_reserved_gd_blocks) == 206);

struct ext2_groupdesc {
	uint32_t gd_block_bitmap;
	uint32_t gd_inode_bitmap;
	uint32_t gd_inode_table;
	uint16_t gd_free_blocks;
	uint16_t gd_free_inodes;
	uint16_t gd_dirs;
	uint8_t	gd_pad18[14];
};
static_assert(sizeof(struct ext2_groupdesc) == 32);

struct ext2_disk_inode {
	uint16_t ei_mode;
	uint16_t ei_uid;
	uint32_t ei_size;
	uint32_t ei_atime;
	uint32_t ei_ctime;
	uint32_t ei_mtime;
	uint32_t ei_dtime;
	uint16_t ei_gid;
	uint16_t ei_nlink;
	// Counted in 512-byte units, indirect blocks included: one 4 KiB block adds 8.
	uint32_t ei_nblock;
	uint32_t ei_flags;
	uint8_t	ei_pad36[4];
	// A zero entry is a hole. A short symbolic link keeps its target text here instead of block
	// numbers.
	uint32_t ei_blocks[EXT2_N_BLOCKS];
	uint32_t ei_gen;
	uint8_t	ei_pad104[4];
	uint32_t ei_size_high;
	uint8_t	ei_pad112[8];
	uint16_t ei_uid_high;
	uint16_t ei_gid_high;
	uint8_t	ei_pad124[4];
};
static_assert(sizeof(struct ext2_disk_inode) == EXT2_DINODE_SIZE);
static_assert(offsetof(struct ext2_disk_inode, ei_blocks) == 40);
static_assert(offsetof(struct ext2_disk_inode, ei_gen) == 100);
static_assert(offsetof(struct ext2_disk_inode, ei_size_high) == 108);
static_assert(offsetof(struct ext2_disk_inode, ei_uid_high) == 120);

// Entries vary in length on disk, so de_reclen, not sizeof, leads to the next one. The name has no
// terminator; de_namelen bounds it.
struct ext2_direntry {
	uint32_t de_ino;
	uint16_t de_reclen;
	uint8_t	de_namelen;
	uint8_t	de_type;
	char	de_name[EXT2_MAXNAMLEN];
};
static_assert(offsetof(struct ext2_direntry, de_name) == 8);
constexpr int EXT2_DIRENT_HDR = 8;

// Bytes an entry with a name of n bytes needs.
constexpr int
EXT2_ENTRY_SIZE(int n)
{
	// The 11 is the 8-byte header plus 3 for rounding up to a multiple of 4: a name of 4 bytes
	// needs 12, one of 5 needs 16.
	return (n + 11) & ~3;
}

// The generation tells a file from a later one that reuses its inode number.
struct ext2_fhandle {
	uint16_t fh_len;
	uint16_t fh_pad;
	uint32_t fh_ino;
	uint32_t fh_gen;
};
static_assert(sizeof(struct ext2_fhandle) == 12);

#endif
