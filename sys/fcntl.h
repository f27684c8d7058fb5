#ifndef _SYS_FCNTL_H_
#define _SYS_FCNTL_H_

// Open flags, the kernel's open-file flags, fcntl commands and record locks.

#include "sys/types.h"

constexpr int O_RDONLY = 0x0, O_WRONLY = 0x1, O_RDWR = 0x2, O_ACCMODE = 0x3;
constexpr int FREAD = 0x1, FWRITE = 0x2;
constexpr int O_NONBLOCK = 0x4, FNONBLOCK = 0x4, O_APPEND = 0x8, FAPPEND = 0x8;
constexpr int FASYNC = 0x40, O_SYNC = 0x80, FFSYNC = 0x80, O_NOFOLLOW = 0x100,
    O_CREAT = 0x200, O_TRUNC = 0x400, O_EXCL = 0x800, FHASLOCK = 0x4000;
constexpr int O_DSYNC = 0x10000, FDSYNC = 0x10000, O_RSYNC = 0x20000, FRSYNC = 0x20000,
    O_ALT_IO = 0x40000, FALTIO = 0x40000, O_DIRECT = 0x80000, FDIRECT = 0x80000,
    FSCAN = 0x100000, O_DIRECTORY = 0x200000, O_CLOEXEC = 0x400000,
    O_NOSIGPIPE = 0x1000000, FNOSIGPIPE = 0x1000000;
constexpr int FKIOCTL = (int)0x80000000;

// The flags F_SETFL may change.
constexpr int FCNTLFLAGS = 0x010f00cc;

// Open mode (0, 1, 2) to the kernel's access bits and back; any flag word
// from a program converts (wrapping), and its checks then refuse it.
inline int FFLAGS(int oflags) { return (int)((unsigned)oflags + 1); }
inline int OFLAGS(int fflags) { return (int)((unsigned)fflags - 1); }

constexpr int F_DUPFD = 0, F_GETFD = 1, F_SETFD = 2, F_GETFL = 3, F_SETFL = 4,
    F_GETOWN = 5, F_SETOWN = 6, F_GETLK = 7, F_SETLK = 8, F_SETLKW = 9, F_CLOSEM = 10,
    F_MAXFD = 11, F_DUPFD_CLOEXEC = 12, F_GETNOSIGPIPE = 13, F_SETNOSIGPIPE = 14;
constexpr int FD_CLOEXEC = 1;

constexpr int F_RDLCK = 1, F_UNLCK = 2, F_WRLCK = 3;
constexpr int F_WAIT = 0x10, F_FLOCK = 0x20, F_POSIX = 0x40;

constexpr int LOCK_SH = 1, LOCK_EX = 2, LOCK_NB = 4, LOCK_UN = 8;

constexpr int SEEK_SET = 0, SEEK_CUR = 1, SEEK_END = 2;

constexpr int POSIX_FADV_NORMAL = 0, POSIX_FADV_RANDOM = 1, POSIX_FADV_SEQUENTIAL = 2,
    POSIX_FADV_WILLNEED = 3, POSIX_FADV_DONTNEED = 4, POSIX_FADV_NOREUSE = 5;

// File-system-specific fcntl commands, encoded like ioctl words.
constexpr u_int F_FSCTL = 0x80000000u, F_FSVOID = 0x40000000u, F_FSOUT = 0x20000000u,
    F_FSIN = 0x10000000u;
inline u_int FCNTL_PARM_LEN(u_int c) { return (c >> 16) & 0xfff; }

struct flock {
	off_t	l_start;
	off_t	l_len;
	pid_t	l_pid;
	short	l_type;
	short	l_whence;
};
static_assert(sizeof(struct flock) == 24);
static_assert(offsetof(struct flock, l_type) == 20);

#endif
