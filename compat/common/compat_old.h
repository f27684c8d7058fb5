// Records of programs built for earlier releases: 32-bit-second times and
// the older stat layouts, with the converters between them and the current
// records. Every byte of an old record copied out is written.
#ifndef _COMPAT_COMMON_COMPAT_OLD_H_
#define _COMPAT_COMMON_COMPAT_OLD_H_

#include "sys/types.h"
#include "sys/stat.h"
#include "sys/time.h"
#include "sys/signal.h"
#include "sys/siginfo.h"

// Fixes the byte layouts in which older programs exchange times, file status, timer values and
// file-system statistics with the kernel, and declares the converters and calls that use them. A
// time is two 32-bit words, and several larger records embed it, so changing a time record also
// moves fields in the stat, timer and clock layouts. Assertions turn a wrong size or offset into a
// build error. Call arguments come as blocks of 32-bit words; a handler typically copies an old
// record in, converts it, runs the current worker and converts the answer back.
struct timeval50 {
	int32_t	tv_sec;
	int32_t	tv_usec;
};
static_assert(sizeof(struct timeval50) == 8);

// Nanoseconds need only 30 bits, so the narrowing from the current record costs range in the
// seconds alone.
struct timespec50 {
	int32_t	tv_sec;
	int32_t	tv_nsec;
};
static_assert(sizeof(struct timespec50) == 8);

#pragma pack(push, 4)
// The fields add up to 100 bytes, which is not a multiple of 8. Where 64-bit integers align to 8,
// the compiler would pad the record to 104 without the 4-byte packing, and a copyout would write 4
// bytes past the caller's buffer.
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

// Here the packing moves fields as well as the end: st_size sits at 52, which natural 8-byte
// alignment would push to 56, shifting all that follows. Unlike stat30, the inode number has only
// 32 bits and the birth time comes after the first spare word.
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

// Interval first, then value; both halves are converted separately with the timespec50 helpers.
struct itimerspec50 {
	struct timespec50 it_interval;
	struct timespec50 it_value;
};
static_assert(sizeof(struct itimerspec50) == 16);

// An 8-byte time and four words make 24 bytes without padding, so assigning each field is enough
// to write the whole record.
struct ntptimeval50 {
	struct timespec50 time;
	int32_t	maxerror;
	int32_t	esterror;
	int32_t	tai;
	int32_t	time_state;
};
static_assert(sizeof(struct ntptimeval50) == 24);

// The release-2.0 file-system statistics, counts clamped to 31 bits.
struct old_statfs {
	// A small number looked up from the type name; 0 stands for a name that is not in the table.
	int16_t	f_type;
	// Holds the low 16 bits of the mount flags; f_flags below carries the 32-bit value.
	uint16_t f_oflags;
	int32_t	f_bsize;
	int32_t	f_iosize;
	int32_t	f_blocks;
	int32_t	f_bfree;
	int32_t	f_bavail;
	int32_t	f_files;
	int32_t	f_ffree;
	// Two words at offset 32, filled by a raw copy of the current identifier.
	struct { int32_t __fsid_val[2]; } f_fsid;
	uint32_t f_owner;
	int32_t	f_flags;
	int32_t	f_syncwrites;
	int32_t	f_asyncwrites;
	// Remains zero because the converter clears the whole record before it sets fields.
	int32_t	f_spare;
	char	f_fstypename[16];
	// Both paths hold at most 89 characters and a terminator. Starting at 76, they end at 76 + 90
	// + 90 = 256, the size asserted beside the converter.
	char	f_mntonname[90];
	char	f_mntfromname[90];
};

struct statvfs;
void	statvfs_to_old_statfs(const struct statvfs *, struct old_statfs *);

struct lwp;
// One use declares both the argument block and the handler taking it. User addresses are uint32_t
// here and must pass through syscallarg_uptr before they are used as pointers; the field order is
// the order of the argument words.
#define COMPAT_CALL(name, ...) \
	struct name##_args { __VA_ARGS__; }; \
	int name(struct lwp *, const struct name##_args *, register_t *)
COMPAT_CALL(compat_50_sys_mknod, uint32_t path; int32_t mode; uint32_t dev);
COMPAT_CALL(compat_20_sys_statfs, uint32_t path; uint32_t buf);
COMPAT_CALL(compat_20_sys_fstatfs, int32_t fd; uint32_t buf);
COMPAT_CALL(compat_20_sys_getfsstat, uint32_t buf; int32_t bufsize; int32_t flags);
COMPAT_CALL(compat_20_sys_fhstatfs, uint32_t fhp; uint32_t buf);
COMPAT_CALL(compat_30_sys___fhstat30, uint32_t fhp; uint32_t sb);
COMPAT_CALL(compat_30_sys_fhstat, uint32_t fhp; uint32_t sb);
// This call carries the handle's size from the caller, where the older file-handle calls rely on a
// fixed size.
COMPAT_CALL(compat_50_sys___fhstat40, uint32_t fhp; uint32_t fh_size; uint32_t sb);
COMPAT_CALL(compat_30_sys_fhopen, uint32_t fhp; int32_t flags);
COMPAT_CALL(compat_30_sys_fhstatvfs1, uint32_t fhp; uint32_t buf; int32_t flags);
COMPAT_CALL(compat_30_sys_getfh, uint32_t fname; uint32_t fhp);
COMPAT_CALL(compat_40_sys_mount, uint32_t type; uint32_t path; int32_t flags; uint32_t data);
COMPAT_CALL(compat_50_sys_adjtime, uint32_t delta; uint32_t olddelta);
COMPAT_CALL(compat_50_sys_timer_settime, int32_t timerid; int32_t flags; uint32_t value;
    uint32_t ovalue);
COMPAT_CALL(compat_50_sys_timer_gettime, int32_t timerid; uint32_t value);
COMPAT_CALL(compat_50_sys_select, int32_t nd; uint32_t in; uint32_t ou; uint32_t ex; uint32_t tv);
COMPAT_CALL(compat_50_sys_pselect, int32_t nd; uint32_t in; uint32_t ou; uint32_t ex;
    uint32_t ts; uint32_t mask);
COMPAT_CALL(compat_50_sys_pollts, uint32_t fds; uint32_t nfds; uint32_t ts; uint32_t mask);
COMPAT_CALL(compat_50_sys___ntp_gettime30, uint32_t ntvp);
COMPAT_CALL(compat_30_sys_getdents, int32_t fd; uint32_t buf; uint32_t count);
COMPAT_CALL(compat_50_sys__lwp_park, uint32_t ts; int32_t unpark; uint32_t hint;
    uint32_t unparkhint);
COMPAT_CALL(compat_50_sys_mq_timedsend, int32_t mqdes; uint32_t msg_ptr; uint32_t msg_len;
    uint32_t msg_prio; uint32_t abs_timeout);
COMPAT_CALL(compat_50_sys_mq_timedreceive, int32_t mqdes; uint32_t msg_ptr; uint32_t msg_len;
    uint32_t msg_prio; uint32_t abs_timeout);
COMPAT_CALL(compat_50_sys_aio_suspend, uint32_t list; int32_t nent; uint32_t timeout);
COMPAT_CALL(compat_50_sys_kevent, int32_t fd; uint32_t changelist; uint32_t nchanges;
    uint32_t eventlist; uint32_t nevents; uint32_t timeout);
COMPAT_CALL(compat_50_sys_quotactl, uint32_t path; int32_t cmd; int32_t id; uint32_t arg);
COMPAT_CALL(compat_16_sys___sigaction14, int32_t signum; uint32_t nsa; uint32_t osa);
COMPAT_CALL(compat_16_sys___sigreturn14, uint32_t sigcntxp);
#undef COMPAT_CALL

// The release-1.6 signal frame (machine-dependent).
void	sendsig_sigcontext(const ksiginfo_t *, const sigset_t *);

void	timeval_to_timeval50(const struct timeval *, struct timeval50 *);
void	timeval50_to_timeval(const struct timeval50 *, struct timeval *);
// The current file status in the older layout of the compatibility stat
// calls: device numbers and times narrowed, the spare words zero.
void	cvtstat(const struct stat *, struct stat30 *);
// The inode number is narrowed too, since stat13 keeps 32 bits of it where stat30 keeps 64.
void	stat_to_stat13(const struct stat *, struct stat13 *);

// The module "compat": fills the old rows of the native table.
int	compat_modcmd(int, void *);
// The compatibility sysctl nodes, made and removed together.
void	compat_sysctl_init(void);
void	compat_sysctl_fini(void);

#endif
