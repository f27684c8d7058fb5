// Records of programs built for earlier releases: 32-bit-second times and
// the older stat layouts, with the converters between them and the current
// records. Every byte of an old record copied out is written.
#ifndef _COMPAT_COMMON_COMPAT_OLD_H_
#define _COMPAT_COMMON_COMPAT_OLD_H_

#include "sys/types.h"
#include "sys/stat.h"
#include "sys/time.h"

struct timeval50 {
	int32_t	tv_sec;
	int32_t	tv_usec;
};
static_assert(sizeof(struct timeval50) == 8);

struct timespec50 {
	int32_t	tv_sec;
	int32_t	tv_nsec;
};
static_assert(sizeof(struct timespec50) == 8);

#pragma pack(push, 4)
struct stat30 {
	uint32_t	st_dev;
	uint32_t	st_mode;
	uint64_t	st_ino;
	uint32_t	st_nlink;
	uint32_t	st_uid;
	uint32_t	st_gid;
	uint32_t	st_rdev;
	struct timespec50 st_atimespec;
	struct timespec50 st_mtimespec;
	struct timespec50 st_ctimespec;
	struct timespec50 st_birthtimespec;
	int64_t		st_size;
	int64_t		st_blocks;
	uint32_t	st_blksize;
	uint32_t	st_flags;
	uint32_t	st_gen;
	uint32_t	st_spare[2];
};

struct stat13 {
	uint32_t	st_dev;
	uint32_t	st_ino;
	uint32_t	st_mode;
	uint32_t	st_nlink;
	uint32_t	st_uid;
	uint32_t	st_gid;
	uint32_t	st_rdev;
	struct timespec50 st_atimespec;
	struct timespec50 st_mtimespec;
	struct timespec50 st_ctimespec;
	int64_t		st_size;
	int64_t		st_blocks;
	uint32_t	st_blksize;
	uint32_t	st_flags;
	uint32_t	st_gen;
	uint32_t	st_spare0;
	struct timespec50 st_birthtimespec;
	uint32_t	st_spare1;
};
#pragma pack(pop)
static_assert(sizeof(struct stat30) == 100);
static_assert(offsetof(struct stat30, st_ino) == 8);
static_assert(offsetof(struct stat30, st_atimespec) == 32);
static_assert(offsetof(struct stat30, st_size) == 64);
static_assert(offsetof(struct stat30, st_blksize) == 80);
static_assert(offsetof(struct stat30, st_spare) == 92);
static_assert(sizeof(struct stat13) == 96);
static_assert(offsetof(struct stat13, st_atimespec) == 28);
static_assert(offsetof(struct stat13, st_size) == 52);
static_assert(offsetof(struct stat13, st_blksize) == 68);
static_assert(offsetof(struct stat13, st_birthtimespec) == 84);

void	timeval_to_timeval50(const struct timeval *, struct timeval50 *);
void	timeval50_to_timeval(const struct timeval50 *, struct timeval *);
void	stat_to_stat30(const struct stat *, struct stat30 *);
void	stat_to_stat13(const struct stat *, struct stat13 *);

// The module "compat": fills the old rows of the native table.
int	compat_modcmd(int, void *);

#endif
