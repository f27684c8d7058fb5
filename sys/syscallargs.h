/*
 * Fixes the binary shape of system-call arguments between 32-bit user programs and the kernel's
 * handlers. A handler gets its call's record as a const pointer, together with the calling struct
 * lwp and a register_t pointer for results; calls without arguments take a const void pointer
 * instead. User addresses stay plain uint32_t values until syscallarg_uptr widens them, and 64-bit
 * values held as two words are rejoined by syscallarg_64. Member order and width are the interface
 * itself, and the assertions stop the build when a checked layout shifts.
 */
#ifndef _SYS_SYSCALLARGS_H_
#define _SYS_SYSCALLARGS_H_

// System-call argument records as user programs lay them out: one 32-bit
// slot per argument, user pointers as 32-bit user addresses.

#include "sys/types.h"

// An incomplete type is enough here because the handlers take struct lwp only by pointer.
struct lwp;

// A user address from an argument slot.
inline void *
syscallarg_uptr(uint32_t uaddr)
{
	// Going through uintptr_t widens the unsigned value with zeros, so 0x80000000 stays 0x80000000
	// where pointers are 64 bits wide. Nothing is checked or copied: slot value 0 becomes a null
	// pointer, and the result is still an address in the user program.
	return (void *)(uintptr_t)uaddr;
}

// The file system calls. 64-bit arguments sit in an even register pair,
// so a pad slot precedes those that would not.
struct sys_unlink_args { uint32_t path; };
struct sys_rmdir_args { uint32_t path; };
struct sys_chdir_args { uint32_t path; };
struct sys_chroot_args { uint32_t path; };
struct sys_undelete_args { uint32_t path; };
struct sys_revoke_args { uint32_t path; };
// Descriptors are signed throughout these records, so a caller's -1 arrives as -1 and not as
// 4294967295.
struct sys_fchdir_args { int32_t fd; };
struct sys_fchroot_args { int32_t fd; };
struct sys_fsync_args { int32_t fd; };
struct sys_fdatasync_args { int32_t fd; };
struct sys_mkdir_args { uint32_t path; uint32_t mode; };
struct sys_mkfifo_args { uint32_t path; uint32_t mode; };
struct sys_chmod_args { uint32_t path; uint32_t mode; };
struct sys_lchmod_args { uint32_t path; uint32_t mode; };
struct sys_access_args { uint32_t path; uint32_t mode; };
// The path and mode fill slots 0 and 1, so the 64-bit dev already starts at an even slot, byte 8,
// and needs no pad. Inserting a single 32-bit member before it would break that.
struct sys___mknod50_args { uint32_t path; uint32_t mode; int64_t dev; };
static_assert(offsetof(struct sys___mknod50_args, dev) == 8);
struct sys_link_args { uint32_t from; uint32_t to; };
struct sys_symlink_args { uint32_t from; uint32_t to; };
struct sys_rename_args { uint32_t from; uint32_t to; };
struct sys___posix_rename_args { uint32_t from; uint32_t to; };
// Two descriptor and name pairs come first, and flags is the fifth slot, at byte 16. Each
// descriptor belongs to the name that follows it.
struct sys_linkat_args { int32_t fd1; uint32_t name1; int32_t fd2; uint32_t name2; int32_t flags; };
// The directory-relative calls (only linkat and utimensat do more than
// refuse).
struct sys_openat_args { int32_t fd; uint32_t path; int32_t oflags; uint32_t mode; };
// Here dev is one 32-bit slot, whereas sys___mknod50_args carries a 64-bit one, so the two records
// can't stand in for each other.
struct sys_mknodat_args { int32_t fd; uint32_t path; uint32_t mode; uint32_t dev; };
struct sys_mkfifoat_args { int32_t fd; uint32_t path; uint32_t mode; };
struct sys_mkdirat_args { int32_t fd; uint32_t path; uint32_t mode; };
// The descriptor sits between the two paths and goes with path2, the link to be made; path1 is the
// text the link will hold and is not looked up relative to anything.
struct sys_symlinkat_args { uint32_t path1; int32_t fd; uint32_t path2; };
struct sys_unlinkat_args { int32_t fd; uint32_t path; int32_t flag; };
struct sys_renameat_args { int32_t fromfd; uint32_t from; int32_t tofd; uint32_t to; };
struct sys_faccessat_args { int32_t fd; uint32_t path; int32_t amode; int32_t flag; };
struct sys_fstatat_args { int32_t fd; uint32_t path; uint32_t buf; int32_t flag; };
struct sys_readlinkat_args { int32_t fd; uint32_t path; uint32_t buf; uint32_t bufsize; };
struct sys_fchmodat_args { int32_t fd; uint32_t path; uint32_t mode; int32_t flag; };
struct sys_fchownat_args { int32_t fd; uint32_t path; uint32_t owner; uint32_t group;
    int32_t flag; };
struct sys___stat50_args { uint32_t path; uint32_t ub; };
struct sys___lstat50_args { uint32_t path; uint32_t ub; };
struct sys___utimes50_args { uint32_t path; uint32_t ub; };
struct sys___lutimes50_args { uint32_t path; uint32_t ub; };
struct sys_pathconf_args { uint32_t path; int32_t name; };
struct sys_readlink_args { uint32_t path; uint32_t buf; uint32_t count; };
struct sys___getdents30_args { int32_t fd; uint32_t buf; uint32_t count; };
struct sys_chflags_args { uint32_t path; uint32_t flags; };
struct sys_lchflags_args { uint32_t path; uint32_t flags; };
struct sys_fchflags_args { int32_t fd; uint32_t flags; };
struct sys_fchmod_args { int32_t fd; uint32_t flags; };
// The ids are unsigned, so a caller's -1, which chown defines as "leave this id unchanged",
// arrives as 0xffffffff and has to be compared in that form.
struct sys_chown_args { uint32_t path; uint32_t uid; uint32_t gid; };
struct sys___posix_chown_args { uint32_t path; uint32_t uid; uint32_t gid; };
struct sys_lchown_args { uint32_t path; uint32_t uid; uint32_t gid; };
struct sys___posix_lchown_args { uint32_t path; uint32_t uid; uint32_t gid; };
struct sys_fchown_args { int32_t fd; uint32_t uid; uint32_t gid; };
struct sys___posix_fchown_args { int32_t fd; uint32_t uid; uint32_t gid; };
// The tptr slot is the address of two times, access first and then modification; a null address
// asks for the current time, as POSIX defines it.
struct sys_utimensat_args { int32_t fd; uint32_t path; uint32_t tptr; int32_t flag; };
struct sys_futimens_args { int32_t fd; uint32_t tptr; };
struct sys___futimes50_args { int32_t fd; uint32_t tptr; };
// The path takes slot 0, the pad slot 1, and length slots 2 and 3, at byte 8. The pad is a slot
// the caller really passes, so dropping the member would make the layout depend on the compiler's
// alignment of int64_t.
struct sys_truncate_args { uint32_t path; int32_t pad; int64_t length; };
static_assert(offsetof(struct sys_truncate_args, length) == 8);
// Same shape as sys_truncate_args with a descriptor in slot 0, so length is again at byte 8.
struct sys_ftruncate_args { int32_t fd; int32_t pad; int64_t length; };
// No pad is needed: fd and flags fill slots 0 and 1, start is at byte 8 and length at byte 16. A
// new 32-bit member in front would need a partner to keep both pairs even.
struct sys_fsync_range_args { int32_t fd; int32_t flags; int64_t start; int64_t length; };
static_assert(offsetof(struct sys_fsync_range_args, length) == 16);
struct sys_umask_args { uint32_t newmask; };
struct sys___getcwd_args { uint32_t bufp; uint32_t length; };
struct sys___mount50_args { uint32_t type; uint32_t path; int32_t flags; uint32_t data;
    uint32_t data_len; };
struct sys_unmount_args { uint32_t path; int32_t flags; };
struct sys_statvfs1_args { uint32_t path; uint32_t buf; int32_t flags; };
struct sys___quotactl_args { uint32_t path; uint32_t args; };
struct sys_fstatvfs1_args { int32_t fd; uint32_t buf; int32_t flags; };
struct sys_getvfsstat_args { uint32_t buf; uint32_t bufsize; int32_t flags; };
struct sys___getfh30_args { uint32_t fname; uint32_t fhp; uint32_t fh_size; };
struct sys___fhopen40_args { uint32_t fhp; uint32_t fh_size; int32_t flags; };
struct sys___fhstat50_args { uint32_t fhp; uint32_t fh_size; uint32_t sb; };
struct sys___fhstatvfs140_args { uint32_t fhp; uint32_t fh_size; uint32_t buf; int32_t flags; };
// Extended attributes: sizes are signed so that a negative one is refused.
struct sys_extattrctl_args { uint32_t path; int32_t cmd; uint32_t filename;
    int32_t attrnamespace; uint32_t attrname; };
// Five slots, 20 bytes. With nbytes signed, the slot value 0xffffffff reads as -1 instead of a
// request for nearly 4 GB.
struct sys_extattr_set_file_args { uint32_t path; int32_t attrnamespace; uint32_t attrname;
    uint32_t data; int32_t nbytes; };
struct sys_extattr_get_file_args { uint32_t path; int32_t attrnamespace; uint32_t attrname;
    uint32_t data; int32_t nbytes; };
struct sys_extattr_delete_file_args { uint32_t path; int32_t attrnamespace; uint32_t attrname; };
struct sys_extattr_set_fd_args { int32_t fd; int32_t attrnamespace; uint32_t attrname;
    uint32_t data; int32_t nbytes; };
struct sys_extattr_get_fd_args { int32_t fd; int32_t attrnamespace; uint32_t attrname;
    uint32_t data; int32_t nbytes; };
struct sys_extattr_delete_fd_args { int32_t fd; int32_t attrnamespace; uint32_t attrname; };
struct sys_extattr_set_link_args { uint32_t path; int32_t attrnamespace; uint32_t attrname;
    uint32_t data; int32_t nbytes; };
struct sys_extattr_get_link_args { uint32_t path; int32_t attrnamespace; uint32_t attrname;
    uint32_t data; int32_t nbytes; };
struct sys_extattr_delete_link_args { uint32_t path; int32_t attrnamespace; uint32_t attrname; };
struct sys_extattr_list_fd_args { int32_t fd; int32_t attrnamespace; uint32_t data;
    int32_t nbytes; };
struct sys_extattr_list_file_args { uint32_t path; int32_t attrnamespace; uint32_t data;
    int32_t nbytes; };
struct sys_extattr_list_link_args { uint32_t path; int32_t attrnamespace; uint32_t data;
    int32_t nbytes; };
// Unlike the extattr records, this one has no attrnamespace slot, so only the name itself can say
// which namespace is meant. The flags follow the size, at byte 16.
struct sys_setxattr_args { uint32_t path; uint32_t name; uint32_t value; int32_t size;
    int32_t flags; };
struct sys_lsetxattr_args { uint32_t path; uint32_t name; uint32_t value; int32_t size;
    int32_t flags; };
struct sys_fsetxattr_args { int32_t fd; uint32_t name; uint32_t value; int32_t size;
    int32_t flags; };
// The get forms match the set forms up to size but have no flags slot, and value is where the
// result goes.
struct sys_getxattr_args { uint32_t path; uint32_t name; uint32_t value; int32_t size; };
struct sys_lgetxattr_args { uint32_t path; uint32_t name; uint32_t value; int32_t size; };
struct sys_fgetxattr_args { int32_t fd; uint32_t name; uint32_t value; int32_t size; };
struct sys_listxattr_args { uint32_t path; uint32_t list; int32_t size; };
struct sys_llistxattr_args { uint32_t path; uint32_t list; int32_t size; };
struct sys_flistxattr_args { int32_t fd; uint32_t list; int32_t size; };
struct sys_removexattr_args { uint32_t path; uint32_t name; };
struct sys_lremovexattr_args { uint32_t path; uint32_t name; };
struct sys_fremovexattr_args { int32_t fd; uint32_t name; };

// The store address has to have room for count records, not one. The count is signed, so a
// negative request is visible as such before it is multiplied by a record size.
struct sys_uuidgen_args {
	uint32_t store;		// struct uuid *, out
	int32_t	 count;
};
static_assert(sizeof(struct sys_uuidgen_args) == 8);

// What parms points to depends on op, so its size is not known until op has been decoded.
struct sys_sysarch_args {
	int32_t	 op;
	uint32_t parms;		// void *
};
static_assert(sizeof(struct sys_sysarch_args) == 8);

// This is the pattern of the handlers below: by BSD convention the int returned is 0 or an error
// number, while the value the program sees goes through the register_t pointer.
int	sys_sysarch(struct lwp *, const struct sys_sysarch_args *, register_t *);

struct sys_rasctl_args {
	uint32_t addr;
	uint32_t len;
	int32_t	 op;
};
static_assert(sizeof(struct sys_rasctl_args) == 12);

// Here psid is a user address where the new id is stored. In the destroy, assign and bind records
// the member of the same name is the id itself.
struct sys_pset_create_args {
	uint32_t psid;		// psetid_t *, out
};
static_assert(sizeof(struct sys_pset_create_args) == 4);

struct sys_pset_destroy_args {
	int32_t	 psid;
};
static_assert(sizeof(struct sys_pset_destroy_args) == 4);

// The opsid slot is the address for the previous set's id. Since it is optional, a zero there
// means the caller doesn't want the old id, not that address 0 is to be written.
struct sys_pset_assign_args {
	int32_t	 psid;
	uint32_t cpuid;
	uint32_t opsid;		// psetid_t *, out, optional
};
static_assert(sizeof(struct sys_pset_assign_args) == 12);

// The idtype value says how first_id and second_id are to be read, so it has to be examined first.
// The four ids and types fill 16 bytes, which puts the optional opsid at byte 16.
struct sys__pset_bind_args {
	int32_t	 idtype;
	int32_t	 first_id;
	int32_t	 second_id;
	int32_t	 psid;
	uint32_t opsid;		// psetid_t *, out, optional
};
static_assert(sizeof(struct sys__pset_bind_args) == 20);
static_assert(offsetof(struct sys__pset_bind_args, opsid) == 16);

// In this record policy is the value itself, and only params is an address to read from.
struct sys__sched_setparam_args {
	int32_t	 pid;
	int32_t	 lid;
	int32_t	 policy;
	uint32_t params;	// const struct sched_param *
};
static_assert(sizeof(struct sys__sched_setparam_args) == 16);

// Laid out like the set record, but the slot at byte 8 is now an address to write the policy to.
// Reading it as a value would take a user address for a policy number; zero means the policy is
// not wanted.
struct sys__sched_getparam_args {
	int32_t	 pid;
	int32_t	 lid;
	uint32_t policy;	// int *, out, optional
	uint32_t params;	// struct sched_param *, out
};
static_assert(sizeof(struct sys__sched_getparam_args) == 16);

// The size is the byte length of the caller's set, which the kernel can't assume equals its own
// cpuset_t. It travels with the address so that no more than the caller supplied is read.
struct sys__sched_setaffinity_args {
	int32_t	 pid;
	int32_t	 lid;
	uint32_t size;
	uint32_t cpuset;	// const cpuset_t *
};
static_assert(sizeof(struct sys__sched_setaffinity_args) == 16);

// Same layout as the set call, but the data flows outward, so size limits how much may be stored
// at cpuset.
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
// A call without arguments has no record, and its second parameter is an untyped pointer that
// carries nothing to read.
int	sys_sched_yield(struct lwp *, const void *, register_t *);


// The lengths use different units: namelen counts the integers of the name, while newlen counts
// bytes. The old length is a 32-bit cell in user memory, read as the room available and written
// back as the size; storing a 64-bit size_t there would overwrite the four bytes after it.
struct sys___sysctl_args {
	uint32_t name;		// const int *
	uint32_t namelen;
	uint32_t oldv;		// void *, out
	uint32_t oldlenp;	// size_t *, in/out (32 bits)
	uint32_t newv;		// const void *
	uint32_t newlen;
};
static_assert(sizeof(struct sys___sysctl_args) == 24);

// A pid of 0 means the calling process, as POSIX defines getpgid.
struct sys_getpgid_args {
	int32_t	 pid;
};
static_assert(sizeof(struct sys_getpgid_args) == 4);

struct sys_getsid_args {
	int32_t	 pid;
};
static_assert(sizeof(struct sys_getsid_args) == 4);

// Zero has a meaning in both slots under POSIX: pid 0 is the caller, and pgid 0 means use the
// target's own pid. So setpgid(0, 0) from process 37 makes it leader of group 37.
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

// Either id may be -1 to leave it alone, which reads here as 0xffffffff. A call with ruid
// 0xffffffff and euid 100 therefore asks only for the effective id to change.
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

// The group pair follows the same rule as sys_setreuid_args: 0xffffffff in a slot means that id is
// not to be changed.
struct sys_setregid_args {
	uint32_t rgid;
	uint32_t egid;
};
static_assert(sizeof(struct sys_setregid_args) == 8);

// The size counts groups, not bytes. POSIX gives 0 a special meaning: return the number of groups
// and store nothing, so gidset may then be an unusable address.
struct sys_getgroups_args {
	int32_t	 gidsetsize;
	uint32_t gidset;	// gid_t *, out
};
static_assert(sizeof(struct sys_getgroups_args) == 8);

// Same layout as sys_getgroups_args with the data going the other way: gidset is read, and
// gidsetsize says how many ids it holds.
struct sys_setgroups_args {
	int32_t	 gidsetsize;
	uint32_t gidset;	// const gid_t *
};
static_assert(sizeof(struct sys_setgroups_args) == 8);

// The namelen slot is the room at namebuf, so it bounds what may be stored there.
struct sys___getlogin_args {
	uint32_t namebuf;	// char *, out
	uint32_t namelen;
};
static_assert(sizeof(struct sys___getlogin_args) == 8);

// No length slot comes with the name, so its end is found only by its terminating null, and a copy
// needs a limit of its own.
struct sys___setlogin_args {
	uint32_t namebuf;	// const char *
};
static_assert(sizeof(struct sys___setlogin_args) == 4);

struct sys_getrlimit_args {
	int32_t	 which;
	uint32_t rlp;		// struct rlimit *, out
};
static_assert(sizeof(struct sys_getrlimit_args) == 8);

struct sys___getrusage50_args {
	int32_t	 who;
	uint32_t rusage;	// struct rusage *, out
};
static_assert(sizeof(struct sys___getrusage50_args) == 8);

// Identical in layout to sys_getrlimit_args, but rlp is read here and written there; swapping the
// two records would still compile into the same offsets.
struct sys_setrlimit_args {
	int32_t	 which;
	uint32_t rlp;		// const struct rlimit *
};
static_assert(sizeof(struct sys_setrlimit_args) == 8);

// The which value decides whether who is a process, a process group or a user, with 0 standing for
// the caller's own. A priority of -1 is a legal result, so the result alone can't signal failure.
struct sys_getpriority_args {
	int32_t	 which;
	int32_t	 who;
};
static_assert(sizeof(struct sys_getpriority_args) == 8);

// The prio slot is signed because nice values run below zero: a request for -5 must not arrive as
// 4294967291.
struct sys_setpriority_args {
	int32_t	 which;
	int32_t	 who;
	int32_t	 prio;
};
static_assert(sizeof(struct sys_setpriority_args) == 12);

// Only flags and a stack address cross into the kernel. There is no slot for a start function or
// its argument, so those remain the business of the user-side code that makes the call.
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
int	sys___getrusage50(struct lwp *, const struct sys___getrusage50_args *, register_t *);
int	sys_setrlimit(struct lwp *, const struct sys_setrlimit_args *, register_t *);
int	sys_getpriority(struct lwp *, const struct sys_getpriority_args *, register_t *);
int	sys_setpriority(struct lwp *, const struct sys_setpriority_args *, register_t *);


// Signals.
struct sys_kill_args {
	int32_t	 pid;
	int32_t	 signum;
};
static_assert(sizeof(struct sys_kill_args) == 8);

// There is no slot for the signal number, so it has to come from the siginfo_t record that info
// points to.
struct sys_sigqueueinfo_args {
	int32_t	 pid;
	uint32_t info;		// const siginfo_t *
};
static_assert(sizeof(struct sys_sigqueueinfo_args) == 8);

// The two action addresses are independently optional. With nsa zero the action stays as it is and
// osa merely reports it; with both present the old action is reported and the new one installed.
// The tramp and vers slots describe the user-side code that a handler returns through.
struct sys___sigaction_sigtramp_args {
	int32_t	 signum;
	uint32_t nsa;		// const struct sigaction *, optional
	uint32_t osa;		// struct sigaction *, out, optional
	uint32_t tramp;
	int32_t	 vers;
};
static_assert(sizeof(struct sys___sigaction_sigtramp_args) == 20);

// With set zero nothing is changed, how has no effect, and the call only reports the mask through
// oset.
struct sys___sigprocmask14_args {
	int32_t	 how;
	uint32_t set;		// const sigset_t *, optional
	uint32_t oset;		// sigset_t *, out, optional
};
static_assert(sizeof(struct sys___sigprocmask14_args) == 12);

struct sys___sigpending14_args {
	uint32_t set;		// sigset_t *, out
};
static_assert(sizeof(struct sys___sigpending14_args) == 4);

struct sys___sigsuspend14_args {
	uint32_t set;		// const sigset_t *, optional
};
static_assert(sizeof(struct sys___sigsuspend14_args) == 4);

struct sys___sigaltstack14_args {
	uint32_t nss;		// const stack_t *, optional
	uint32_t oss;		// stack_t *, out, optional
};
static_assert(sizeof(struct sys___sigaltstack14_args) == 8);

// The timeout is both read and written, so it needs writable user memory, unlike an ordinary const
// timespec. Only set is required; a zero info or timeout means the caller left it out.
struct sys_____sigtimedwait50_args {
	uint32_t set;		// const sigset_t *
	uint32_t info;		// siginfo_t *, out, optional
	uint32_t timeout;	// struct timespec *, in/out, optional
};
static_assert(sizeof(struct sys_____sigtimedwait50_args) == 12);

struct sys_getcontext_args {
	uint32_t ucp;		// ucontext_t *, out
};
static_assert(sizeof(struct sys_getcontext_args) == 4);

// This address is read, while the one in sys_getcontext_args is written. Neither is marked
// optional, so a zero there isn't a way of saying "none".
struct sys_setcontext_args {
	uint32_t ucp;		// const ucontext_t *
};
static_assert(sizeof(struct sys_setcontext_args) == 4);

int	sys_kill(struct lwp *, const struct sys_kill_args *, register_t *);
int	sys_sigqueueinfo(struct lwp *, const struct sys_sigqueueinfo_args *, register_t *);
int	sys___sigaction_sigtramp(struct lwp *, const struct sys___sigaction_sigtramp_args *,
	    register_t *);
int	sys___sigprocmask14(struct lwp *, const struct sys___sigprocmask14_args *, register_t *);
int	sys___sigpending14(struct lwp *, const struct sys___sigpending14_args *, register_t *);
int	sys___sigsuspend14(struct lwp *, const struct sys___sigsuspend14_args *, register_t *);
int	sys___sigaltstack14(struct lwp *, const struct sys___sigaltstack14_args *, register_t *);
int	sys_____sigtimedwait50(struct lwp *, const struct sys_____sigtimedwait50_args *,
	    register_t *);
int	sys_getcontext(struct lwp *, const struct sys_getcontext_args *, register_t *);
int	sys_setcontext(struct lwp *, const struct sys_setcontext_args *, register_t *);

// Exit and wait.
struct sys_exit_args {
	int32_t	 rval;
};
static_assert(sizeof(struct sys_exit_args) == 4);

// The pid follows waitpid: a positive number is one child, -1 is any child, 0 is the caller's
// process group and a number below -1 a group. The status and rusage addresses may each be zero
// without affecting the other.
struct sys___wait450_args {
	int32_t	 pid;
	uint32_t status;	// int *, out, optional
	int32_t	 options;
	uint32_t rusage;	// struct rusage *, out, optional
};
static_assert(sizeof(struct sys___wait450_args) == 16);

int	sys_exit(struct lwp *, const struct sys_exit_args *, register_t *);
int	sys___wait450(struct lwp *, const struct sys___wait450_args *, register_t *);

// LWPs.
struct sys__lwp_create_args {
	uint32_t ucp;		// const ucontext_t *
	uint32_t flags;
	uint32_t new_lwp;	// lwpid_t *, out
};
static_assert(sizeof(struct sys__lwp_create_args) == 12);

struct sys__lwp_wait_args {
	int32_t	 wait_for;
	uint32_t departed;	// lwpid_t *, out, optional
};
static_assert(sizeof(struct sys__lwp_wait_args) == 8);

// This and the similar one-slot records keep their own types so that, in C++, handing a handler
// another call's record by mistake is a compile error.
struct sys__lwp_suspend_args {
	int32_t	 target;
};
static_assert(sizeof(struct sys__lwp_suspend_args) == 4);

struct sys__lwp_continue_args {
	int32_t	 target;
};
static_assert(sizeof(struct sys__lwp_continue_args) == 4);

struct sys__lwp_wakeup_args {
	int32_t	 target;
};
static_assert(sizeof(struct sys__lwp_wakeup_args) == 4);

struct sys__lwp_setprivate_args {
	uint32_t ptr;
};
static_assert(sizeof(struct sys__lwp_setprivate_args) == 4);

struct sys_sa_register_args {
	uint32_t new_upcall;
	uint32_t old_upcall;
	int32_t	 flags;
	int32_t	 stackinfo_offset;
};
static_assert(sizeof(struct sys_sa_register_args) == 16);

// The num slot counts the entries at stacks, not bytes, and is signed, so a negative count can be
// recognized.
struct sys_sa_stacks_args {
	int32_t	 num;
	uint32_t stacks;
};
static_assert(sizeof(struct sys_sa_stacks_args) == 8);

struct sys_sa_setconcurrency_args {
	int32_t	 concurrency;
};
static_assert(sizeof(struct sys_sa_setconcurrency_args) == 4);

// The target is an LWP id, not a process id as in sys_kill_args, so the negative group forms of
// kill don't carry over.
struct sys__lwp_kill_args {
	int32_t	 target;
	int32_t	 signo;
};
static_assert(sizeof(struct sys__lwp_kill_args) == 8);

struct sys__lwp_detach_args {
	int32_t	 target;
};
static_assert(sizeof(struct sys__lwp_detach_args) == 4);

struct sys__lwp_unpark_args {
	int32_t	 target;
	uint32_t hint;
};
static_assert(sizeof(struct sys__lwp_unpark_args) == 8);

// The ntargets slot counts ids, each 4 bytes wide: three targets occupy 12 bytes at the targets
// address. The one hint is shared by the whole list.
struct sys__lwp_unpark_all_args {
	uint32_t targets;	// const lwpid_t *, optional
	uint32_t ntargets;
	uint32_t hint;
};
static_assert(sizeof(struct sys__lwp_unpark_all_args) == 12);

struct sys__lwp_setname_args {
	int32_t	 target;
	uint32_t name;		// const char *
};
static_assert(sizeof(struct sys__lwp_setname_args) == 8);

// The len slot bounds what may be stored at name. The set call has no such slot, because there the
// string's terminating null marks its end.
struct sys__lwp_getname_args {
	int32_t	 target;
	uint32_t name;		// char *, out
	uint32_t len;
};
static_assert(sizeof(struct sys__lwp_getname_args) == 12);

// The address slot points to a pointer in the user program. That cell is 4 bytes wide, so what is
// stored in it has to be a 32-bit user address, not a kernel-sized pointer.
struct sys__lwp_ctl_args {
	int32_t	 features;
	uint32_t address;	// struct lwpctl **, out
};
static_assert(sizeof(struct sys__lwp_ctl_args) == 8);

// One call can both wake another LWP and put the caller to sleep. The hint belongs to the caller's
// own parking and unparkhint to the LWP named by unpark, so the two must not be exchanged. A zero
// ts means no time limit was given.
struct sys____lwp_park50_args {
	uint32_t ts;		// const struct timespec *, optional
	int32_t	 unpark;
	uint32_t hint;
	uint32_t unparkhint;
};
static_assert(sizeof(struct sys____lwp_park50_args) == 16);

int	sys__lwp_create(struct lwp *, const struct sys__lwp_create_args *, register_t *);
int	sys__lwp_exit(struct lwp *, const void *, register_t *);
int	sys__lwp_self(struct lwp *, const void *, register_t *);
int	sys__lwp_wait(struct lwp *, const struct sys__lwp_wait_args *, register_t *);
int	sys__lwp_suspend(struct lwp *, const struct sys__lwp_suspend_args *, register_t *);
int	sys__lwp_continue(struct lwp *, const struct sys__lwp_continue_args *, register_t *);
int	sys__lwp_wakeup(struct lwp *, const struct sys__lwp_wakeup_args *, register_t *);
int	sys__lwp_getprivate(struct lwp *, const void *, register_t *);
int	sys__lwp_setprivate(struct lwp *, const struct sys__lwp_setprivate_args *, register_t *);
int	sys__lwp_kill(struct lwp *, const struct sys__lwp_kill_args *, register_t *);
int	sys_sa_register(struct lwp *, const struct sys_sa_register_args *, register_t *);
int	sys_sa_stacks(struct lwp *, const struct sys_sa_stacks_args *, register_t *);
int	sys_sa_enable(struct lwp *, const void *, register_t *);
int	sys_sa_setconcurrency(struct lwp *, const struct sys_sa_setconcurrency_args *, register_t *);
int	sys_sa_yield(struct lwp *, const void *, register_t *);
int	sys__lwp_detach(struct lwp *, const struct sys__lwp_detach_args *, register_t *);
int	sys__lwp_unpark(struct lwp *, const struct sys__lwp_unpark_args *, register_t *);
int	sys__lwp_unpark_all(struct lwp *, const struct sys__lwp_unpark_all_args *, register_t *);
int	sys__lwp_setname(struct lwp *, const struct sys__lwp_setname_args *, register_t *);
int	sys__lwp_getname(struct lwp *, const struct sys__lwp_getname_args *, register_t *);
int	sys__lwp_ctl(struct lwp *, const struct sys__lwp_ctl_args *, register_t *);
int	sys____lwp_park50(struct lwp *, const struct sys____lwp_park50_args *, register_t *);

// Profiling, reboot and the indirect calls.
struct sys_profil_args {
	uint32_t samples;	// char *
	uint32_t size;
	uint32_t offset;
	uint32_t scale;
};
static_assert(sizeof(struct sys_profil_args) == 16);

struct sys_reboot_args {
	int32_t	 opt;
	uint32_t bootstr;	// char *, optional
};
static_assert(sizeof(struct sys_reboot_args) == 8);

// The eight slots hold the inner call's own arguments, enough for the longest direct record here,
// the seven slots of sys___posix_fadvise50_args. They begin at byte 4, an odd slot of the outer
// list, so an even pair of the inner record lands on an odd one here.
struct sys_syscall_args {
	int32_t	 code;
	uint32_t args[8];
};
static_assert(sizeof(struct sys_syscall_args) == 36);

// The 64-bit number takes two slots, which puts args at byte 8. An inner record's even pairs
// therefore stay on even slots of the outer list as well, so 64-bit arguments such as truncate's
// length keep their alignment.
struct sys___syscall_args {
	uint32_t code_lo;	// the 64-bit number, low word first
	uint32_t code_hi;
	uint32_t args[8];
};
static_assert(sizeof(struct sys___syscall_args) == 40);

int	sys_profil(struct lwp *, const struct sys_profil_args *, register_t *);
int	sys_reboot(struct lwp *, const struct sys_reboot_args *, register_t *);
int	sys_syscall(struct lwp *, const struct sys_syscall_args *, register_t *);
int	sys___syscall(struct lwp *, const struct sys___syscall_args *, register_t *);


// Program execution.
struct sys_execve_args {
	uint32_t path;		// const char *
	uint32_t argp;		// char *const *
	uint32_t envp;		// char *const *, optional
};
static_assert(sizeof(struct sys_execve_args) == 12);

// Only slot 0 differs from sys_execve_args, a descriptor in place of the path; argp and envp keep
// offsets 4 and 8.
struct sys_fexecve_args {
	int32_t	 fd;
	uint32_t argp;
	uint32_t envp;
};
static_assert(sizeof(struct sys_fexecve_args) == 12);

int	sys_execve(struct lwp *, const struct sys_execve_args *, register_t *);
int	sys_fexecve(struct lwp *, const struct sys_fexecve_args *, register_t *);

// The file_actions slot leads to a 12-byte posix_spawn_file_actions, whose fa_entries is another
// user address, and an open entry there holds a third one for its path. Each level must be fetched
// before the next can be found. The attributes are a single flat 48-byte record.
struct sys_posix_spawn_args {
	uint32_t pid;		// pid_t *, optional
	uint32_t path;		// const char *
	uint32_t file_actions;	// const struct posix_spawn_file_actions *, optional
	uint32_t attrp;		// const struct posix_spawnattr *, optional
	uint32_t argv;		// char *const *
	uint32_t envp;		// char *const *, optional
};
static_assert(sizeof(struct sys_posix_spawn_args) == 24);

int	sys_posix_spawn(struct lwp *, const struct sys_posix_spawn_args *, register_t *);
// Descriptor and I/O calls. A 64-bit argument takes two slots, low word
// first, after a pad slot that keeps it at an even slot.
inline int64_t
syscallarg_64(uint32_t lo, uint32_t hi)
{
	// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
	// The low word is unsigned and so adds no sign bits: lo 0x1000 with hi 1 gives 0x100001000,
	// and 0xffffffff in both gives -1.
	return (int64_t)(((uint64_t)hi << 32) | lo);
}

struct sys_read_args { int32_t fd; uint32_t buf; uint32_t nbyte; };
static_assert(sizeof(struct sys_read_args) == 12);
struct sys_write_args { int32_t fd; uint32_t buf; uint32_t nbyte; };
static_assert(sizeof(struct sys_write_args) == 12);
// The iovcnt slot counts entries, not bytes. In a 32-bit program an entry is a 4-byte address and
// a 4-byte length, so three of them span 24 bytes.
struct sys_readv_args { int32_t fd; uint32_t iovp; int32_t iovcnt; };
static_assert(sizeof(struct sys_readv_args) == 12);
struct sys_writev_args { int32_t fd; uint32_t iovp; int32_t iovcnt; };
static_assert(sizeof(struct sys_writev_args) == 12);
// Three arguments fill slots 0 to 2, so the pad is slot 3 and the offset starts at slot 4, byte
// 16. Being two 32-bit words, the offset has to be put together with syscallarg_64, low word
// first.
struct sys_pread_args {
	int32_t	 fd;
	uint32_t buf;
	uint32_t nbyte;
	int32_t	 pad;
	uint32_t offset_lo, offset_hi;
};
static_assert(sizeof(struct sys_pread_args) == 24);
struct sys_pwrite_args {
	int32_t	 fd;
	uint32_t buf;
	uint32_t nbyte;
	int32_t	 pad;
	uint32_t offset_lo, offset_hi;
};
static_assert(sizeof(struct sys_pwrite_args) == 24);
// The vector form keeps the pread shape, so its offset words are also at bytes 16 and 20.
struct sys_preadv_args {
	int32_t	 fd;
	uint32_t iovp;
	int32_t	 iovcnt;
	int32_t	 pad;
	uint32_t offset_lo, offset_hi;
};
static_assert(sizeof(struct sys_preadv_args) == 24);
struct sys_pwritev_args {
	int32_t	 fd;
	uint32_t iovp;
	int32_t	 iovcnt;
	int32_t	 pad;
	uint32_t offset_lo, offset_hi;
};
static_assert(sizeof(struct sys_pwritev_args) == 24);
// The offset is in slots 2 and 3 and whence in slot 4, 20 bytes in all; an int64_t member could
// round the record up to 24 where that type is 8-aligned. Offsets may be negative: -1 arrives as
// 0xffffffff in both words.
struct sys_lseek_args { int32_t fd; int32_t pad; uint32_t offset_lo, offset_hi; int32_t whence; };
static_assert(sizeof(struct sys_lseek_args) == 20);
// In the BSD encoding com itself holds the direction and size of the transfer, so it has to be
// decoded before data can be used as an address.
struct sys_ioctl_args { int32_t fd; uint32_t com; uint32_t data; };
static_assert(sizeof(struct sys_ioctl_args) == 12);
struct sys_dup_args { int32_t fd; };
struct sys_dup2_args { int32_t from; int32_t to; };
struct sys_dup3_args { int32_t from; int32_t to; int32_t flags; };
// Depending on cmd, arg is a plain integer, such as a descriptor flag, or the address of a lock
// record, so it must not be converted to a pointer before cmd is known.
struct sys_fcntl_args { int32_t fd; int32_t cmd; uint32_t arg; };
struct sys_close_args { int32_t fd; };
struct sys___fstat50_args { int32_t fd; uint32_t sb; };
struct sys_fpathconf_args { int32_t fd; int32_t name; };
struct sys_flock_args { int32_t fd; int32_t how; };
// One pad after fd is enough: the offset takes slots 2 and 3, which leaves len at the even slots 4
// and 5 with advice last, at byte 24.
struct sys___posix_fadvise50_args {
	int32_t	 fd;
	int32_t	 pad;
	uint32_t offset_lo, offset_hi;
	uint32_t len_lo, len_hi;
	int32_t	 advice;
};
static_assert(sizeof(struct sys___posix_fadvise50_args) == 28);
// The fildes slot is the address of two 4-byte descriptors, read end first, so 8 bytes are stored
// there.
struct sys_pipe2_args { uint32_t fildes; int32_t flags; };
// select and poll.
struct sys___select50_args { int32_t nd; uint32_t in, ou, ex, tv; };
// The mask slot is the address of a signal mask that, by POSIX, is in force only for the duration
// of the wait.
struct sys___pselect50_args { int32_t nd; uint32_t in, ou, ex, ts, mask; };
// The timeout is a plain number of milliseconds, with a negative one meaning no limit. In
// sys___pollts50_args the limit is instead the address of a time, in ts.
struct sys_poll_args { uint32_t fds; uint32_t nfds; int32_t timeout; };
struct sys___pollts50_args { uint32_t fds; uint32_t nfds; uint32_t ts, mask; };
// Message queues.
struct sys_mq_open_args { uint32_t name; int32_t oflag; uint32_t mode; uint32_t attr; };
struct sys_mq_close_args { int32_t mqdes; };
struct sys_mq_unlink_args { uint32_t name; };
struct sys_mq_getattr_args { int32_t mqdes; uint32_t mqstat; };
// The new attributes are read from mqstat and the old ones stored at omqstat, which may be zero.
struct sys_mq_setattr_args { int32_t mqdes; uint32_t mqstat, omqstat; };
// By POSIX a zero notification address cancels the caller's registration instead of making one.
struct sys_mq_notify_args { int32_t mqdes; uint32_t notification; };
// In the send records msg_prio is the priority itself.
struct sys_mq_send_args { int32_t mqdes; uint32_t msg_ptr, msg_len, msg_prio; };
// In the receive records the same slot is an address where the priority is stored, zero if it
// isn't wanted, although the layout equals that of a send.
struct sys_mq_receive_args { int32_t mqdes; uint32_t msg_ptr, msg_len, msg_prio; };
// The abs_timeout slot is the address of a point in time, not a duration, so restarting the wait
// doesn't lengthen it.
struct sys___mq_timedsend50_args { int32_t mqdes; uint32_t msg_ptr, msg_len, msg_prio, abs_timeout; };
struct sys___mq_timedreceive50_args { int32_t mqdes; uint32_t msg_ptr, msg_len, msg_prio, abs_timeout; };
// System V message queues.
struct sys_msgget_args { int32_t key; int32_t msgflg; };
// By the System V rule msgsz counts the message text only. The type word in front of it at msgp is
// extra, so a 10-byte text with a 4-byte type means reading 14 bytes.
struct sys_msgsnd_args { int32_t msqid; uint32_t msgp, msgsz; int32_t msgflg; };
// The msgtyp slot is signed by design: 0 takes the first message, a positive number the first of
// that type, and a negative one the lowest type up to its absolute value, so -3 accepts types 1 to
// 3.
struct sys_msgrcv_args { int32_t msqid; uint32_t msgp, msgsz; int32_t msgtyp, msgflg; };
struct sys___msgctl50_args { int32_t msqid, cmd; uint32_t buf; };
// System V semaphore sets.
struct sys_semget_args { int32_t key, nsems, semflg; };
// The nsops slot counts the operations at sops. System V applies them as a unit, so the whole
// array has to be considered before any one takes effect.
struct sys_semop_args { int32_t semid; uint32_t sops, nsops; };
struct sys_semconfig_args { int32_t flag; };
struct sys_____semctl50_args { int32_t semid, semnum, cmd; uint32_t arg; };
// System V shared memory.
struct sys_shmat_args { int32_t shmid; uint32_t shmaddr; int32_t shmflg; };
struct sys_shmdt_args { uint32_t shmaddr; };
struct sys_shmget_args { int32_t key; uint32_t size; int32_t shmflg; };
struct sys___shmctl50_args { int32_t shmid, cmd; uint32_t buf; };
// Semaphores.
struct sys__ksem_init_args { uint32_t value; uint32_t idp; };
struct sys__ksem_open_args { uint32_t name; int32_t oflag; uint32_t mode; uint32_t value; uint32_t idp; };
struct sys__ksem_unlink_args { uint32_t name; };
struct sys__ksem_close_args { int32_t id; };
struct sys__ksem_post_args { int32_t id; };
struct sys__ksem_wait_args { int32_t id; };
struct sys__ksem_trywait_args { int32_t id; };
// Here value is an address to store the count at, not the count as in the init and open records.
struct sys__ksem_getvalue_args { int32_t id; uint32_t value; };
struct sys__ksem_destroy_args { int32_t id; };
// Asynchronous I/O.
struct sys_aio_cancel_args { int32_t fildes; uint32_t aiocbp; };
// The address of the control block also identifies the request, so the program has to pass the
// same aiocbp here that it used to start the operation.
struct sys_aio_error_args { uint32_t aiocbp; };
struct sys_aio_fsync_args { int32_t op; uint32_t aiocbp; };
struct sys_aio_read_args { uint32_t aiocbp; };
struct sys_aio_return_args { uint32_t aiocbp; };
struct sys_aio_write_args { uint32_t aiocbp; };
// The list address leads to an array of nent 32-bit addresses of control blocks, 4 bytes apart,
// and POSIX lets entries be null, to be skipped.
struct sys_lio_listio_args { int32_t mode; uint32_t list; int32_t nent; uint32_t sig; };
struct sys___aio_suspend50_args { uint32_t list; int32_t nent; uint32_t timeout; };
// kqueue.
struct sys_kqueue1_args { int32_t flags; };
// Changes are applied from changelist before events are collected into eventlist, and a program
// may use one array for both. Both counts are entries, not bytes, and a zero timeout address means
// wait without limit.
struct sys___kevent50_args { int32_t fd; uint32_t changelist, nchanges, eventlist, nevents, timeout; };
// The mode slot has meaning only when flags asks for the file to be created.
struct sys_open_args { uint32_t path; int32_t flags; uint32_t mode; };
// Sockets.
struct sys___socket30_args { int32_t domain, type, protocol; };
// The namelen slot is the address length by value, in bytes.
struct sys_bind_args { int32_t s; uint32_t name; uint32_t namelen; };
struct sys_connect_args { int32_t s; uint32_t name; uint32_t namelen; };
struct sys_listen_args { int32_t s, backlog; };
// The anamelen slot is an address: the cell there holds the room at name on entry and the real
// length on return. Taking it for a length, as in the bind record, would treat a user address as a
// size.
struct sys_accept_args { int32_t s; uint32_t name, anamelen; };
struct sys_paccept_args { int32_t s; uint32_t name, anamelen, mask; int32_t flags; };
// The rsv slot is the address of two 4-byte descriptors to be stored.
struct sys_socketpair_args { int32_t domain, type, protocol; uint32_t rsv; };
// Here tolen is a length by value, since the destination address is only read.
struct sys_sendto_args { int32_t s; uint32_t buf, len; int32_t flags; uint32_t to, tolen; };
// The message header at msg holds further 32-bit user addresses, for the name, the vector and the
// control data, so fetching the header alone doesn't bring in the data.
struct sys_sendmsg_args { int32_t s; uint32_t msg; int32_t flags; };
// The last slot is the address of a length cell, read as the room at from and written back,
// whereas the same slot of sendto is the length itself.
struct sys_recvfrom_args { int32_t s; uint32_t buf, len; int32_t flags; uint32_t from, fromlenaddr; };
struct sys_recvmsg_args { int32_t s; uint32_t msg; int32_t flags; };
struct sys_shutdown_args { int32_t s, how; };
struct sys_setsockopt_args { int32_t s, level, name; uint32_t val, valsize; };
// The avalsize slot is the address of the size, because the option's real length has to be
// returned; sys_setsockopt_args passes valsize by value.
struct sys_getsockopt_args { int32_t s, level, name; uint32_t val, avalsize; };
struct sys_getsockname_args { int32_t fdes; uint32_t asa, alen; };
struct sys_getpeername_args { int32_t fdes; uint32_t asa, alen; };

int sys_read(struct lwp *, const struct sys_read_args *, register_t *);
int sys_write(struct lwp *, const struct sys_write_args *, register_t *);
int sys_readv(struct lwp *, const struct sys_readv_args *, register_t *);
int sys_writev(struct lwp *, const struct sys_writev_args *, register_t *);
int sys_pread(struct lwp *, const struct sys_pread_args *, register_t *);
int sys_pwrite(struct lwp *, const struct sys_pwrite_args *, register_t *);
int sys_preadv(struct lwp *, const struct sys_preadv_args *, register_t *);
int sys_pwritev(struct lwp *, const struct sys_pwritev_args *, register_t *);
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
int sys___socket30(struct lwp *, const struct sys___socket30_args *, register_t *);
int sys_bind(struct lwp *, const struct sys_bind_args *, register_t *);
int sys_connect(struct lwp *, const struct sys_connect_args *, register_t *);
int sys_listen(struct lwp *, const struct sys_listen_args *, register_t *);
int sys_accept(struct lwp *, const struct sys_accept_args *, register_t *);
int sys_paccept(struct lwp *, const struct sys_paccept_args *, register_t *);
int sys_socketpair(struct lwp *, const struct sys_socketpair_args *, register_t *);
int sys_sendto(struct lwp *, const struct sys_sendto_args *, register_t *);
int sys_sendmsg(struct lwp *, const struct sys_sendmsg_args *, register_t *);
int sys_recvfrom(struct lwp *, const struct sys_recvfrom_args *, register_t *);
int sys_recvmsg(struct lwp *, const struct sys_recvmsg_args *, register_t *);
int sys_shutdown(struct lwp *, const struct sys_shutdown_args *, register_t *);
int sys_setsockopt(struct lwp *, const struct sys_setsockopt_args *, register_t *);
int sys_getsockopt(struct lwp *, const struct sys_getsockopt_args *, register_t *);
int sys_getsockname(struct lwp *, const struct sys_getsockname_args *, register_t *);
int sys_getpeername(struct lwp *, const struct sys_getpeername_args *, register_t *);
// With no argument record there is no user address to store the descriptors at, so they go back
// through the register_t pointer, unlike sys_pipe2, which has fildes.
int sys_pipe(struct lwp *, const void *, register_t *);
int sys_pipe2(struct lwp *, const struct sys_pipe2_args *, register_t *);
int sys___select50(struct lwp *, const struct sys___select50_args *, register_t *);
int sys___pselect50(struct lwp *, const struct sys___pselect50_args *, register_t *);
int sys_poll(struct lwp *, const struct sys_poll_args *, register_t *);
int sys___pollts50(struct lwp *, const struct sys___pollts50_args *, register_t *);
int sys_mq_open(struct lwp *, const struct sys_mq_open_args *, register_t *);
int sys_mq_close(struct lwp *, const struct sys_mq_close_args *, register_t *);
int sys_mq_unlink(struct lwp *, const struct sys_mq_unlink_args *, register_t *);
int sys_mq_getattr(struct lwp *, const struct sys_mq_getattr_args *, register_t *);
int sys_mq_setattr(struct lwp *, const struct sys_mq_setattr_args *, register_t *);
int sys_mq_notify(struct lwp *, const struct sys_mq_notify_args *, register_t *);
int sys_semget(struct lwp *, const struct sys_semget_args *, register_t *);
int sys_semop(struct lwp *, const struct sys_semop_args *, register_t *);
int sys_semconfig(struct lwp *, const struct sys_semconfig_args *, register_t *);
int sys_____semctl50(struct lwp *, const struct sys_____semctl50_args *, register_t *);
int sys_shmat(struct lwp *, const struct sys_shmat_args *, register_t *);
int sys_shmdt(struct lwp *, const struct sys_shmdt_args *, register_t *);
int sys_shmget(struct lwp *, const struct sys_shmget_args *, register_t *);
int sys___shmctl50(struct lwp *, const struct sys___shmctl50_args *, register_t *);
int sys_msgget(struct lwp *, const struct sys_msgget_args *, register_t *);
int sys_msgsnd(struct lwp *, const struct sys_msgsnd_args *, register_t *);
int sys_msgrcv(struct lwp *, const struct sys_msgrcv_args *, register_t *);
int sys___msgctl50(struct lwp *, const struct sys___msgctl50_args *, register_t *);
int sys_mq_send(struct lwp *, const struct sys_mq_send_args *, register_t *);
int sys_mq_receive(struct lwp *, const struct sys_mq_receive_args *, register_t *);
int sys___mq_timedsend50(struct lwp *, const struct sys___mq_timedsend50_args *, register_t *);
int sys___mq_timedreceive50(struct lwp *, const struct sys___mq_timedreceive50_args *, register_t *);
int sys__ksem_init(struct lwp *, const struct sys__ksem_init_args *, register_t *);
int sys__ksem_open(struct lwp *, const struct sys__ksem_open_args *, register_t *);
int sys__ksem_unlink(struct lwp *, const struct sys__ksem_unlink_args *, register_t *);
int sys__ksem_close(struct lwp *, const struct sys__ksem_close_args *, register_t *);
int sys__ksem_post(struct lwp *, const struct sys__ksem_post_args *, register_t *);
int sys__ksem_wait(struct lwp *, const struct sys__ksem_wait_args *, register_t *);
int sys__ksem_trywait(struct lwp *, const struct sys__ksem_trywait_args *, register_t *);
int sys__ksem_getvalue(struct lwp *, const struct sys__ksem_getvalue_args *, register_t *);
int sys__ksem_destroy(struct lwp *, const struct sys__ksem_destroy_args *, register_t *);
// The NFS server's call.
struct sys_nfssvc_args { int32_t flag; uint32_t argp; };
int sys_nfssvc(struct lwp *, const struct sys_nfssvc_args *, register_t *);
int sys_aio_cancel(struct lwp *, const struct sys_aio_cancel_args *, register_t *);
int sys_aio_error(struct lwp *, const struct sys_aio_error_args *, register_t *);
int sys_aio_fsync(struct lwp *, const struct sys_aio_fsync_args *, register_t *);
int sys_aio_read(struct lwp *, const struct sys_aio_read_args *, register_t *);
int sys_aio_return(struct lwp *, const struct sys_aio_return_args *, register_t *);
int sys_aio_write(struct lwp *, const struct sys_aio_write_args *, register_t *);
int sys_lio_listio(struct lwp *, const struct sys_lio_listio_args *, register_t *);
int sys___aio_suspend50(struct lwp *, const struct sys___aio_suspend50_args *, register_t *);
int sys_kqueue(struct lwp *, const void *, register_t *);
int sys_kqueue1(struct lwp *, const struct sys_kqueue1_args *, register_t *);
int sys___kevent50(struct lwp *, const struct sys___kevent50_args *, register_t *);
int sys_open(struct lwp *, const struct sys_open_args *, register_t *);
// The clocks, sleeping, and the per-process timers.
struct sys___clock_gettime50_args {
	int32_t	 clock_id;
	uint32_t tp;		// struct timespec *, out
};
static_assert(sizeof(struct sys___clock_gettime50_args) == 8);

struct sys___clock_settime50_args {
	int32_t	 clock_id;
	uint32_t tp;		// const struct timespec *
};
static_assert(sizeof(struct sys___clock_settime50_args) == 8);

struct sys___clock_getres50_args {
	int32_t	 clock_id;
	uint32_t tp;		// struct timespec *, out, optional
};
static_assert(sizeof(struct sys___clock_getres50_args) == 8);

// POSIX allows both addresses to be the same, so the request has to be read in full before the
// remaining time is written. The remainder matters when a signal cuts the sleep short.
struct sys___nanosleep50_args {
	uint32_t rqtp;		// const struct timespec *
	uint32_t rmtp;		// struct timespec *, out, optional
};
static_assert(sizeof(struct sys___nanosleep50_args) == 8);

struct sys___gettimeofday50_args {
	uint32_t tp;		// struct timeval *, out, optional
	uint32_t tzp;		// struct timezone *, out, optional
};
static_assert(sizeof(struct sys___gettimeofday50_args) == 8);

// The time and the zone are independent: either address may be zero, and then that half is left as
// it is.
struct sys___settimeofday50_args {
	uint32_t tv;		// const struct timeval *, optional
	uint32_t tzp;		// const struct timezone *, optional
};
static_assert(sizeof(struct sys___settimeofday50_args) == 8);

// With delta zero the call only reports the adjustment still pending, through olddelta.
struct sys___adjtime50_args {
	uint32_t delta;		// const struct timeval *, optional
	uint32_t olddelta;	// struct timeval *, out, optional
};
static_assert(sizeof(struct sys___adjtime50_args) == 8);

// The timerid slot is an address here, where the new id is stored; in the later timer records it
// is the id itself. A zero evp asks for the default notification, which POSIX defines as SIGALRM.
struct sys_timer_create_args {
	int32_t	 clock_id;
	uint32_t evp;		// struct sigevent *, optional
	uint32_t timerid;	// timer_t *, out
};
static_assert(sizeof(struct sys_timer_create_args) == 12);

struct sys_timer_delete_args {
	int32_t	 timerid;
};
static_assert(sizeof(struct sys_timer_delete_args) == 4);

// Whether the first expiry in value is a point in time or an interval depends on flags, and a zero
// first expiry disarms the timer. The previous setting goes to ovalue unless that is zero.
struct sys___timer_settime50_args {
	int32_t	 timerid;
	int32_t	 flags;
	uint32_t value;		// const struct itimerspec *
	uint32_t ovalue;	// struct itimerspec *, out, optional
};
static_assert(sizeof(struct sys___timer_settime50_args) == 16);

struct sys___timer_gettime50_args {
	int32_t	 timerid;
	uint32_t value;		// struct itimerspec *, out
};
static_assert(sizeof(struct sys___timer_gettime50_args) == 8);

struct sys_timer_getoverrun_args {
	int32_t	 timerid;
};
static_assert(sizeof(struct sys_timer_getoverrun_args) == 4);

struct sys___getitimer50_args {
	int32_t	 which;
	uint32_t itv;		// struct itimerval *, out
};
static_assert(sizeof(struct sys___getitimer50_args) == 8);

// The new setting is read from itv, which in sys___getitimer50_args is where the current one is
// stored.
struct sys___setitimer50_args {
	int32_t	 which;
	uint32_t itv;		// const struct itimerval *, optional
	uint32_t oitv;		// struct itimerval *, out, optional
};
static_assert(sizeof(struct sys___setitimer50_args) == 12);

// The record at tp is not const: its mode bits say what to change, and the kernel's current values
// are written back over it.
struct sys_ntp_adjtime_args {
	uint32_t tp;		// struct timex *
};
static_assert(sizeof(struct sys_ntp_adjtime_args) == 4);

struct sys___ntp_gettime50_args {
	uint32_t ntvp;		// struct ntptimeval *, out, optional
};
static_assert(sizeof(struct sys___ntp_gettime50_args) == 4);

int	sys___clock_gettime50(struct lwp *, const struct sys___clock_gettime50_args *, register_t *);
int	sys___clock_settime50(struct lwp *, const struct sys___clock_settime50_args *, register_t *);
int	sys___clock_getres50(struct lwp *, const struct sys___clock_getres50_args *, register_t *);
int	sys___nanosleep50(struct lwp *, const struct sys___nanosleep50_args *, register_t *);
int	sys___gettimeofday50(struct lwp *, const struct sys___gettimeofday50_args *, register_t *);
int	sys___settimeofday50(struct lwp *, const struct sys___settimeofday50_args *, register_t *);
int	sys___adjtime50(struct lwp *, const struct sys___adjtime50_args *, register_t *);
int	sys_timer_create(struct lwp *, const struct sys_timer_create_args *, register_t *);
int	sys_timer_delete(struct lwp *, const struct sys_timer_delete_args *, register_t *);
int	sys___timer_settime50(struct lwp *, const struct sys___timer_settime50_args *, register_t *);
int	sys___timer_gettime50(struct lwp *, const struct sys___timer_gettime50_args *, register_t *);
int	sys_timer_getoverrun(struct lwp *, const struct sys_timer_getoverrun_args *, register_t *);
int	sys___getitimer50(struct lwp *, const struct sys___getitimer50_args *, register_t *);
int	sys___setitimer50(struct lwp *, const struct sys___setitimer50_args *, register_t *);
int	sys_ntp_adjtime(struct lwp *, const struct sys_ntp_adjtime_args *, register_t *);
int	sys___ntp_gettime50(struct lwp *, const struct sys___ntp_gettime50_args *, register_t *);

// The cmd slot decides what arg points to and whether it is read or written.
struct sys_modctl_args {
	int32_t	 cmd;
	uint32_t arg;		// void *
};
static_assert(sizeof(struct sys_modctl_args) == 8);

int	sys_modctl(struct lwp *, const struct sys_modctl_args *, register_t *);

// Process accounting, kernel tracing and process tracing.
struct sys_acct_args {
	uint32_t path;		// const char *
};
static_assert(sizeof(struct sys_acct_args) == 4);

// Tracing by name: ops selects the action, facs is a set of bits for the kinds of event, and a
// negative pid stands for a process group.
struct sys_ktrace_args {
	uint32_t fname;		// const char *
	int32_t	 ops;
	int32_t	 facs;
	int32_t	 pid;
};
static_assert(sizeof(struct sys_ktrace_args) == 16);

// Differs from sys_ktrace_args only in slot 0, a descriptor that is already open in place of a
// file name; the other three keep their offsets.
struct sys_fktrace_args {
	int32_t	 fd;
	int32_t	 ops;
	int32_t	 facs;
	int32_t	 pid;
};
static_assert(sizeof(struct sys_fktrace_args) == 16);

// The label is a string ended by a null, while the data at addr is raw bytes whose length is given
// only by len.
struct sys_utrace_args {
	uint32_t label;		// const char *
	uint32_t addr;		// void *
	uint32_t len;
};
static_assert(sizeof(struct sys_utrace_args) == 12);

// The meaning of addr and data depends on req: data may be a value to write, a signal number or a
// size, which is why it is a signed integer and not marked as an address.
struct sys_ptrace_args {
	int32_t	 req;
	int32_t	 pid;
	uint32_t addr;		// void *
	int32_t	 data;
};
static_assert(sizeof(struct sys_ptrace_args) == 16);

// The ctr slot selects the counter and op what to do, and only op tells what kind of record args
// leads to.
struct sys_pmc_get_info_args {
	int32_t	 ctr;
	int32_t	 op;
	uint32_t args;		// void *
};
static_assert(sizeof(struct sys_pmc_get_info_args) == 12);

struct sys_pmc_control_args {
	int32_t	 ctr;
	int32_t	 op;
	uint32_t args;		// void *
};
static_assert(sizeof(struct sys_pmc_control_args) == 12);

int	sys_acct(struct lwp *, const struct sys_acct_args *, register_t *);
int	sys_ktrace(struct lwp *, const struct sys_ktrace_args *, register_t *);
int	sys_fktrace(struct lwp *, const struct sys_fktrace_args *, register_t *);
int	sys_utrace(struct lwp *, const struct sys_utrace_args *, register_t *);
int	sys_ptrace(struct lwp *, const struct sys_ptrace_args *, register_t *);
int	sys_pmc_get_info(struct lwp *, const struct sys_pmc_get_info_args *, register_t *);
int	sys_pmc_control(struct lwp *, const struct sys_pmc_control_args *, register_t *);

#endif
