/*
 * Defines the status record and mode bits shared with user programs; packing to 4 fixes the
 * layout, and the assertions stop the build if it shifts.
 */
#ifndef _SYS_STAT_H_
#define _SYS_STAT_H_

// A file's status as programs receive it: the board's layout, 64-bit
// members aligned to 4 bytes, 12-byte times.

#include "sys/types.h"

#pragma pack(push, 4)
struct stat_timespec {
	int64_t	tv_sec;
	int32_t	tv_nsec;
};

// With 8-byte alignment st_ino would move from 12 to 16 and shift what follows.
struct stat {
	uint64_t st_dev;
	uint32_t st_mode;
	uint64_t st_ino;
	uint32_t st_nlink;
	uint32_t st_uid;
	uint32_t st_gid;
	uint64_t st_rdev;
	struct stat_timespec st_atimespec;
	struct stat_timespec st_mtimespec;
	struct stat_timespec st_ctimespec;
	struct stat_timespec st_birthtimespec;
	int64_t	st_size;
	int64_t	st_blocks;
	uint32_t st_blksize;
	uint32_t st_flags;
	uint32_t st_gen;
	uint32_t st_spare[2];
};
#pragma pack(pop)
static_assert(sizeof(struct stat_timespec) == 12);
static_assert(sizeof(struct stat) == 124);
static_assert(offsetof(struct stat, st_ino) == 12);
static_assert(offsetof(struct stat, st_rdev) == 32);
static_assert(offsetof(struct stat, st_atimespec) == 40);
static_assert(offsetof(struct stat, st_birthtimespec) == 76);
static_assert(offsetof(struct stat, st_size) == 88);
static_assert(offsetof(struct stat, st_blksize) == 104);
static_assert(offsetof(struct stat, st_gen) == 112);

// File types are values under S_IFMT, not single bits: 0xc000 also contains 0x4000, so compare
// after masking. Mode 0x81a4 gives 0x8000, a regular file, and permissions 0644.
constexpr uint32_t S_IFMT = 0xf000, S_IFIFO = 0x1000, S_IFCHR = 0x2000, S_IFDIR = 0x4000,
    S_IFBLK = 0x6000, S_IFREG = 0x8000, S_IFLNK = 0xa000, S_IFSOCK = 0xc000;
constexpr uint32_t ALLPERMS = 07777, ACCESSPERMS = 0777;

#endif
