#ifndef _SYS_SYSCALLARGS_H_
#define _SYS_SYSCALLARGS_H_

// System-call argument records as user programs lay them out: one 32-bit
// slot per argument, user pointers as 32-bit user addresses.

#include "sys/types.h"

struct lwp;

// A user address from an argument slot.
inline void *
syscallarg_uptr(uint32_t uaddr)
{
	return (void *)(uintptr_t)uaddr;
}

struct sys_uuidgen_args {
	uint32_t store;		// struct uuid *, out
	int32_t	 count;
};
static_assert(sizeof(struct sys_uuidgen_args) == 8);

struct sys_rasctl_args {
	uint32_t addr;
	uint32_t len;
	int32_t	 op;
};
static_assert(sizeof(struct sys_rasctl_args) == 12);

struct sys_pset_create_args {
	uint32_t psid;		// psetid_t *, out
};
static_assert(sizeof(struct sys_pset_create_args) == 4);

struct sys_pset_destroy_args {
	int32_t	 psid;
};
static_assert(sizeof(struct sys_pset_destroy_args) == 4);

struct sys_pset_assign_args {
	int32_t	 psid;
	uint32_t cpuid;
	uint32_t opsid;		// psetid_t *, out, optional
};
static_assert(sizeof(struct sys_pset_assign_args) == 12);

struct sys__pset_bind_args {
	int32_t	 idtype;
	int32_t	 first_id;
	int32_t	 second_id;
	int32_t	 psid;
	uint32_t opsid;		// psetid_t *, out, optional
};
static_assert(sizeof(struct sys__pset_bind_args) == 20);
static_assert(offsetof(struct sys__pset_bind_args, opsid) == 16);

struct sys__sched_setparam_args {
	int32_t	 pid;
	int32_t	 lid;
	int32_t	 policy;
	uint32_t params;	// const struct sched_param *
};
static_assert(sizeof(struct sys__sched_setparam_args) == 16);

struct sys__sched_getparam_args {
	int32_t	 pid;
	int32_t	 lid;
	uint32_t policy;	// int *, out, optional
	uint32_t params;	// struct sched_param *, out
};
static_assert(sizeof(struct sys__sched_getparam_args) == 16);

struct sys__sched_setaffinity_args {
	int32_t	 pid;
	int32_t	 lid;
	uint32_t size;
	uint32_t cpuset;	// const cpuset_t *
};
static_assert(sizeof(struct sys__sched_setaffinity_args) == 16);

struct sys__sched_getaffinity_args {
	int32_t	 pid;
	int32_t	 lid;
	uint32_t size;
	uint32_t cpuset;	// cpuset_t *, out
};
static_assert(sizeof(struct sys__sched_getaffinity_args) == 16);

int	sys_rasctl(struct lwp *, const struct sys_rasctl_args *, register_t *);
int	sys_pset_create(struct lwp *, const struct sys_pset_create_args *, register_t *);
int	sys_pset_destroy(struct lwp *, const struct sys_pset_destroy_args *, register_t *);
int	sys_pset_assign(struct lwp *, const struct sys_pset_assign_args *, register_t *);
int	sys__pset_bind(struct lwp *, const struct sys__pset_bind_args *, register_t *);
int	sys__sched_setparam(struct lwp *, const struct sys__sched_setparam_args *, register_t *);
int	sys__sched_getparam(struct lwp *, const struct sys__sched_getparam_args *, register_t *);
int	sys__sched_setaffinity(struct lwp *, const struct sys__sched_setaffinity_args *,
	    register_t *);
int	sys__sched_getaffinity(struct lwp *, const struct sys__sched_getaffinity_args *,
	    register_t *);
int	sys_sched_yield(struct lwp *, const void *, register_t *);


struct sys___sysctl_args {
	uint32_t name;		// const int *
	uint32_t namelen;
	uint32_t oldv;		// void *, out
	uint32_t oldlenp;	// size_t *, in/out (32 bits)
	uint32_t newv;		// const void *
	uint32_t newlen;
};
static_assert(sizeof(struct sys___sysctl_args) == 24);

struct sys_getpgid_args {
	int32_t	 pid;
};
static_assert(sizeof(struct sys_getpgid_args) == 4);

struct sys_getsid_args {
	int32_t	 pid;
};
static_assert(sizeof(struct sys_getsid_args) == 4);

struct sys_setpgid_args {
	int32_t	 pid;
	int32_t	 pgid;
};
static_assert(sizeof(struct sys_setpgid_args) == 8);

struct sys_setuid_args {
	uint32_t uid;
};
static_assert(sizeof(struct sys_setuid_args) == 4);

struct sys_seteuid_args {
	uint32_t euid;
};
static_assert(sizeof(struct sys_seteuid_args) == 4);

struct sys_setreuid_args {
	uint32_t ruid;
	uint32_t euid;
};
static_assert(sizeof(struct sys_setreuid_args) == 8);

struct sys_setgid_args {
	uint32_t gid;
};
static_assert(sizeof(struct sys_setgid_args) == 4);

struct sys_setegid_args {
	uint32_t egid;
};
static_assert(sizeof(struct sys_setegid_args) == 4);

struct sys_setregid_args {
	uint32_t rgid;
	uint32_t egid;
};
static_assert(sizeof(struct sys_setregid_args) == 8);

struct sys_getgroups_args {
	int32_t	 gidsetsize;
	uint32_t gidset;	// gid_t *, out
};
static_assert(sizeof(struct sys_getgroups_args) == 8);

struct sys_setgroups_args {
	int32_t	 gidsetsize;
	uint32_t gidset;	// const gid_t *
};
static_assert(sizeof(struct sys_setgroups_args) == 8);

struct sys___getlogin_args {
	uint32_t namebuf;	// char *, out
	uint32_t namelen;
};
static_assert(sizeof(struct sys___getlogin_args) == 8);

struct sys___setlogin_args {
	uint32_t namebuf;	// const char *
};
static_assert(sizeof(struct sys___setlogin_args) == 4);

struct sys_getrlimit_args {
	int32_t	 which;
	uint32_t rlp;		// struct rlimit *, out
};
static_assert(sizeof(struct sys_getrlimit_args) == 8);

struct sys_setrlimit_args {
	int32_t	 which;
	uint32_t rlp;		// const struct rlimit *
};
static_assert(sizeof(struct sys_setrlimit_args) == 8);

struct sys_getpriority_args {
	int32_t	 which;
	int32_t	 who;
};
static_assert(sizeof(struct sys_getpriority_args) == 8);

struct sys_setpriority_args {
	int32_t	 which;
	int32_t	 who;
	int32_t	 prio;
};
static_assert(sizeof(struct sys_setpriority_args) == 12);

struct sys___clone_args {
	int32_t	 flags;
	uint32_t stack;		// void *
};
static_assert(sizeof(struct sys___clone_args) == 8);

int	sys_fork(struct lwp *, const void *, register_t *);
int	sys_vfork(struct lwp *, const void *, register_t *);
int	sys___vfork14(struct lwp *, const void *, register_t *);
int	sys___clone(struct lwp *, const struct sys___clone_args *, register_t *);
int	sys___sysctl(struct lwp *, const struct sys___sysctl_args *, register_t *);
int	sys_getpid(struct lwp *, const void *, register_t *);
int	sys_getpid_with_ppid(struct lwp *, const void *, register_t *);
int	sys_getppid(struct lwp *, const void *, register_t *);
int	sys_getpgrp(struct lwp *, const void *, register_t *);
int	sys_getpgid(struct lwp *, const struct sys_getpgid_args *, register_t *);
int	sys_getsid(struct lwp *, const struct sys_getsid_args *, register_t *);
int	sys_getuid(struct lwp *, const void *, register_t *);
int	sys_getuid_with_euid(struct lwp *, const void *, register_t *);
int	sys_geteuid(struct lwp *, const void *, register_t *);
int	sys_getgid(struct lwp *, const void *, register_t *);
int	sys_getgid_with_egid(struct lwp *, const void *, register_t *);
int	sys_getegid(struct lwp *, const void *, register_t *);
int	sys_issetugid(struct lwp *, const void *, register_t *);
int	sys_getgroups(struct lwp *, const struct sys_getgroups_args *, register_t *);
int	sys_setsid(struct lwp *, const void *, register_t *);
int	sys_setpgid(struct lwp *, const struct sys_setpgid_args *, register_t *);
int	sys_setuid(struct lwp *, const struct sys_setuid_args *, register_t *);
int	sys_seteuid(struct lwp *, const struct sys_seteuid_args *, register_t *);
int	sys_setreuid(struct lwp *, const struct sys_setreuid_args *, register_t *);
int	sys_setgid(struct lwp *, const struct sys_setgid_args *, register_t *);
int	sys_setegid(struct lwp *, const struct sys_setegid_args *, register_t *);
int	sys_setregid(struct lwp *, const struct sys_setregid_args *, register_t *);
int	sys_setgroups(struct lwp *, const struct sys_setgroups_args *, register_t *);
int	sys___getlogin(struct lwp *, const struct sys___getlogin_args *, register_t *);
int	sys___setlogin(struct lwp *, const struct sys___setlogin_args *, register_t *);
int	sys_getrlimit(struct lwp *, const struct sys_getrlimit_args *, register_t *);
int	sys_setrlimit(struct lwp *, const struct sys_setrlimit_args *, register_t *);
int	sys_getpriority(struct lwp *, const struct sys_getpriority_args *, register_t *);
int	sys_setpriority(struct lwp *, const struct sys_setpriority_args *, register_t *);


// Descriptor and I/O calls. 64-bit arguments take two slots after a pad
// slot, low word first.
struct sys_read_args { int32_t fd; uint32_t buf; uint32_t nbyte; };
static_assert(sizeof(struct sys_read_args) == 12);
typedef struct sys_read_args sys_write_args;
struct sys_readv_args { int32_t fd; uint32_t iovp; int32_t iovcnt; };
static_assert(sizeof(struct sys_readv_args) == 12);
typedef struct sys_readv_args sys_writev_args;
struct sys_pread_args { int32_t fd; uint32_t buf; uint32_t nbyte; int32_t pad; int64_t offset; };
static_assert(sizeof(struct sys_pread_args) == 24);
static_assert(offsetof(struct sys_pread_args, offset) == 16);
typedef struct sys_pread_args sys_pwrite_args;
struct sys_preadv_args { int32_t fd; uint32_t iovp; int32_t iovcnt; int32_t pad; int64_t offset; };
static_assert(sizeof(struct sys_preadv_args) == 24);
typedef struct sys_preadv_args sys_pwritev_args;
struct sys_lseek_args { int32_t fd; int32_t pad; int64_t offset; int32_t whence; int32_t pad2; };
static_assert(offsetof(struct sys_lseek_args, whence) == 16);
struct sys_ioctl_args { int32_t fd; uint32_t com; uint32_t data; };
static_assert(sizeof(struct sys_ioctl_args) == 12);
struct sys_dup_args { int32_t fd; };
struct sys_dup2_args { int32_t from; int32_t to; };
struct sys_dup3_args { int32_t from; int32_t to; int32_t flags; };
struct sys_fcntl_args { int32_t fd; int32_t cmd; uint32_t arg; };
struct sys_close_args { int32_t fd; };
struct sys___fstat50_args { int32_t fd; uint32_t sb; };
struct sys_fpathconf_args { int32_t fd; int32_t name; };
struct sys_flock_args { int32_t fd; int32_t how; };
struct sys___posix_fadvise50_args { int32_t fd; int32_t pad; int64_t offset; int64_t len; int32_t advice; int32_t pad2; };
static_assert(offsetof(struct sys___posix_fadvise50_args, advice) == 24);
struct sys_pipe2_args { uint32_t fildes; int32_t flags; };
struct sys_open_args { uint32_t path; int32_t flags; uint32_t mode; };

int sys_read(struct lwp *, const struct sys_read_args *, register_t *);
int sys_write(struct lwp *, const sys_write_args *, register_t *);
int sys_readv(struct lwp *, const struct sys_readv_args *, register_t *);
int sys_writev(struct lwp *, const sys_writev_args *, register_t *);
int sys_pread(struct lwp *, const struct sys_pread_args *, register_t *);
int sys_pwrite(struct lwp *, const sys_pwrite_args *, register_t *);
int sys_preadv(struct lwp *, const struct sys_preadv_args *, register_t *);
int sys_pwritev(struct lwp *, const sys_pwritev_args *, register_t *);
int sys_lseek(struct lwp *, const struct sys_lseek_args *, register_t *);
int sys_ioctl(struct lwp *, const struct sys_ioctl_args *, register_t *);
int sys_dup(struct lwp *, const struct sys_dup_args *, register_t *);
int sys_dup2(struct lwp *, const struct sys_dup2_args *, register_t *);
int sys_dup3(struct lwp *, const struct sys_dup3_args *, register_t *);
int sys_fcntl(struct lwp *, const struct sys_fcntl_args *, register_t *);
int sys_close(struct lwp *, const struct sys_close_args *, register_t *);
int sys___fstat50(struct lwp *, const struct sys___fstat50_args *, register_t *);
int sys_fpathconf(struct lwp *, const struct sys_fpathconf_args *, register_t *);
int sys_flock(struct lwp *, const struct sys_flock_args *, register_t *);
int sys___posix_fadvise50(struct lwp *, const struct sys___posix_fadvise50_args *, register_t *);
int sys_pipe(struct lwp *, const void *, register_t *);
int sys_pipe2(struct lwp *, const struct sys_pipe2_args *, register_t *);
int sys_open(struct lwp *, const struct sys_open_args *, register_t *);

#endif
