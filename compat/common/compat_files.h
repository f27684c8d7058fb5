// The file, memory and process calls of releases 0.9, 1.2 and 4.3: their
// records, the converters (pure, so that they can be checked alone) and
// the calls.
#ifndef _COMPAT_COMMON_COMPAT_FILES_H_
#define _COMPAT_COMMON_COMPAT_FILES_H_

#include "sys/types.h"
#include "sys/stat.h"
#include "sys/resource.h"
#include "compat/common/compat_old.h"

#pragma pack(push, 4)
// The fields need no padding: two words, two 16-bit halves and three more words fill bytes 0 to
// 23, the three 8-byte times end at 48, and the two 64-bit counts end at 64. The 4-byte packing
// lowers the alignment of the whole record.
struct stat12 {
	uint32_t st_dev;
	uint32_t st_ino;
	uint16_t st_mode;
	uint16_t st_nlink;
	uint32_t st_uid;
	uint32_t st_gid;
	uint32_t st_rdev;
	struct timespec50 st_atimespec;
	struct timespec50 st_mtimespec;
	struct timespec50 st_ctimespec;
	int64_t st_size;
	int64_t st_blocks;
	uint32_t st_blksize;
	uint32_t st_flags;
	uint32_t st_gen;
	uint32_t st_spare[5];
};
#pragma pack(pop)
// These checks pin the record's offsets, so a changed or reordered field stops the build instead
// of shifting what old programs read.
static_assert(sizeof(struct stat12) == 96);
static_assert(__builtin_offsetof(struct stat12, st_nlink) == 10);
static_assert(__builtin_offsetof(struct stat12, st_atimespec) == 24);
static_assert(__builtin_offsetof(struct stat12, st_size) == 48);
static_assert(__builtin_offsetof(struct stat12, st_blksize) == 64);
static_assert(__builtin_offsetof(struct stat12, st_spare) == 76);

// Five fixed arrays of 32 bytes make the 160. The version array has the size that
// compat_09_version takes for its output.
struct utsname09 {
	char sysname[32], nodename[32], release[32], version[32], machine[32];
};
static_assert(sizeof(struct utsname09) == 160);

// Both limits are signed 32-bit words, so a native limit has to go through compat_43_rlim before
// it is stored here.
struct orlimit {
	int32_t rlim_cur;
	int32_t rlim_max;
};
static_assert(sizeof(struct orlimit) == 8);

// A record of vfs.generic.conf.
struct vfsconf43 {
	uint32_t vfc_vfsops;
	char vfc_name[16];
	int32_t vfc_typenum;
	int32_t vfc_refcount;
	int32_t vfc_flags;
	uint32_t vfc_mountroot;
	uint32_t vfc_next;
};
// The record is 4 + 16 + 12 + 8 = 40 bytes. The first and the last two members are plain 32-bit
// words, so the size does not follow the kernel's pointer width.
static_assert(sizeof(struct vfsconf43) == 40);
static_assert(__builtin_offsetof(struct vfsconf43, vfc_typenum) == 20);
static_assert(__builtin_offsetof(struct vfsconf43, vfc_mountroot) == 32);

void	stat_to_stat12(const struct stat *, struct stat12 *);
// A native limit as the old 32-bit record holds it.
int32_t	compat_43_rlim(rlim_t);
int	compat_43_mmap_prot(int);
int	compat_43_mmap_flags(int);
// The old version field from the kernel's version line.
void	compat_09_version(const char *, char out[32]);
// The name of an old file-system type number, or null.
const char *compat_43_fstype(int);

struct lwp;
// Declares a call's argument record and its prototype together. The macro adds the last semicolon,
// so a member list ends without one. A member may itself be called name, as in
// compat_12_sys_swapon, because parameters are not replaced inside the arguments.
#define COMPAT_FILE_CALL(name, ...) \
	struct name##_args { __VA_ARGS__; }; \
	int name(struct lwp *, const struct name##_args *, register_t *)
COMPAT_FILE_CALL(compat_12_sys_stat, uint32_t path; uint32_t ub);
COMPAT_FILE_CALL(compat_12_sys_lstat, uint32_t path; uint32_t ub);
COMPAT_FILE_CALL(compat_12_sys_fstat, int32_t fd; uint32_t sb);
COMPAT_FILE_CALL(compat_12_sys_getdirentries, int32_t fd; uint32_t buf; uint32_t count;
    uint32_t basep);
COMPAT_FILE_CALL(compat_12_sys_msync, uint32_t addr; uint32_t len);
COMPAT_FILE_CALL(compat_12_sys_swapon, uint32_t name);
COMPAT_FILE_CALL(compat_12_sys_reboot, int32_t opt);
COMPAT_FILE_CALL(compat_09_sys_getdomainname, uint32_t domainname; int32_t len);
COMPAT_FILE_CALL(compat_09_sys_setdomainname, uint32_t domainname; int32_t len);
COMPAT_FILE_CALL(compat_09_sys_uname, uint32_t name);
// The position is a signed 32-bit value, so the largest offset this call can express is
// 2147483647.
COMPAT_FILE_CALL(compat_43_sys_mmap, uint32_t addr; uint32_t len; int32_t prot; int32_t flags;
    int32_t fd; int32_t pos);
COMPAT_FILE_CALL(compat_43_sys_getrlimit, int32_t which; uint32_t rlp);
COMPAT_FILE_CALL(compat_43_sys_setrlimit, int32_t which; uint32_t rlp);
#undef COMPAT_FILE_CALL
// These two calls have no argument record, hence the untyped pointer in its place.
int	compat_43_sys_getpagesize(struct lwp *, const void *, register_t *);
int	compat_43_sys_wait(struct lwp *, const void *, register_t *);

struct sysctllog;
void	compat_sysctl_vfs(struct sysctllog **);

#endif
