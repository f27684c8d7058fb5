/*
 * Declares the records and calls through which the mount and vnode operations question the cache
 * manager. A caller names the mount by its coda_mount_info and the object by its coda_fid, adds a
 * credential, and gets an errno back, with results stored through the trailing pointers.
 * Attributes cross in a packed record of fixed layout that is separate from the kernel's struct
 * vattr. The size limits are also used by the vnode operations to refuse oversized input before a
 * call is made.
 */
#pragma once
// The request builders: one per operation the file system asks of the
// cache manager, each filling its record, sending it through coda_call
// and reading the reply's fields back.

#include "sys/types.h"
#include "sys/vnode.h"
#include "sys/kauth.h"
#include "coda/coda_psdev.h"

struct lwp;
struct proc;

// The attribute record inside messages (packed: the size sits at 20).
struct __attribute__((packed)) coda_vattr {
	int32_t	va_type;
	uint16_t va_mode;
	int16_t	va_nlink;
	uint32_t va_uid;
	uint32_t va_gid;
	uint32_t va_fileid;
	uint64_t va_size;
	uint32_t va_blocksize;
	int64_t	va_atime_sec;
	int32_t	va_atime_nsec;
	int64_t	va_mtime_sec;
	int32_t	va_mtime_nsec;
	int64_t	va_ctime_sec;
	int32_t	va_ctime_nsec;
	uint32_t va_gen;
	uint32_t va_flags;
	uint64_t va_rdev;
	uint64_t va_bytes;
	uint64_t va_filerev;
};
// Without packing, va_size would move from 20 to 24 and shift what follows. Three 12-byte times
// start at 32, so va_gen sits at 32 + 36 = 68; the last field starts at 92 and ends the record at
// 100.
static_assert(sizeof(struct coda_vattr) == 100);
static_assert(__builtin_offsetof(struct coda_vattr, va_size) == 20);
static_assert(__builtin_offsetof(struct coda_vattr, va_atime_sec) == 32);
static_assert(__builtin_offsetof(struct coda_vattr, va_gen) == 68);
static_assert(__builtin_offsetof(struct coda_vattr, va_filerev) == 92);

enum : uint32_t {
	CODA_O_READ = 0x001, CODA_O_WRITE = 0x002, CODA_O_TRUNC = 0x010, CODA_O_EXCL = 0x100,
	CODA_O_CREAT = 0x200,
};
// Set in the type word that venus_lookup returns, not in a vnode type: coda_lookup then leaves the
// name out of its cache.
inline constexpr uint32_t CODA_TYPE_NOCACHE = 0x80000000u;
inline constexpr int CODA_MAXPATHLEN = 1024;
inline constexpr int CODA_MAXNAMLEN = 255;
// Bounds in_size and out_size of a pass-through ioctl separately. The message limit below leaves
// 8468 - 8192 = 276 bytes beyond a full data area.
inline constexpr int VC_MAXDATASIZE = 8192;
inline constexpr int VC_MAXMSGSIZE = 8468;

// The control object's pass-through ioctl argument (32-bit pointers).
struct coda_pioctl_args {
	// User addresses kept as 32-bit numbers, so they are widened through uintptr_t before use.
	uint32_t path;
	int32_t	follow;
	uint32_t in;
	uint32_t out;
	uint16_t in_size;
	uint16_t out_size;
};
static_assert(sizeof(struct coda_pioctl_args) == 20);

uint32_t coda_flags_to_wire(int);
void	coda_vattr_to_kernel(const struct coda_vattr *, struct vattr *);
void	coda_vattr_from_kernel(const struct vattr *, struct coda_vattr *);

int	venus_root(struct coda_mount_info *, kauth_cred_t, struct proc *, struct coda_fid *);
int	venus_open(struct coda_mount_info *, const struct coda_fid *, int, kauth_cred_t,
	    struct lwp *, uint64_t *, uint64_t *);
int	venus_close(struct coda_mount_info *, const struct coda_fid *, int, kauth_cred_t,
	    struct lwp *);
int	venus_ioctl(struct coda_mount_info *, const struct coda_fid *, u_long, int,
	    const struct coda_pioctl_args *, kauth_cred_t, struct lwp *);
int	venus_getattr(struct coda_mount_info *, const struct coda_fid *, kauth_cred_t,
	    struct lwp *, struct vattr *);
int	venus_setattr(struct coda_mount_info *, const struct coda_fid *, const struct vattr *,
	    kauth_cred_t, struct lwp *);
int	venus_access(struct coda_mount_info *, const struct coda_fid *, int, kauth_cred_t,
	    struct lwp *);
// On success the caller owns the returned string and must release it with kmem_free, passing the
// returned length.
int	venus_readlink(struct coda_mount_info *, const struct coda_fid *, kauth_cred_t,
	    struct lwp *, char **, int *);
int	venus_fsync(struct coda_mount_info *, const struct coda_fid *, kauth_cred_t,
	    struct lwp *);
int	venus_lookup(struct coda_mount_info *, const struct coda_fid *, const char *, int,
	    kauth_cred_t, struct lwp *, struct coda_fid *, uint32_t *);
int	venus_create(struct coda_mount_info *, const struct coda_fid *, const char *, int, int,
	    int, const struct vattr *, kauth_cred_t, struct lwp *, struct coda_fid *,
	    struct vattr *);
int	venus_remove(struct coda_mount_info *, const struct coda_fid *, const char *, int,
	    kauth_cred_t, struct lwp *);
int	venus_link(struct coda_mount_info *, const struct coda_fid *, const struct coda_fid *,
	    const char *, int, kauth_cred_t, struct lwp *);
int	venus_rename(struct coda_mount_info *, const struct coda_fid *, const struct coda_fid *,
	    const char *, int, const char *, int, kauth_cred_t, struct lwp *);
int	venus_mkdir(struct coda_mount_info *, const struct coda_fid *, const char *, int,
	    const struct vattr *, kauth_cred_t, struct lwp *, struct coda_fid *, struct vattr *);
int	venus_rmdir(struct coda_mount_info *, const struct coda_fid *, const char *, int,
	    kauth_cred_t, struct lwp *);
// The target and its length come before the new name. No fid comes back, so coda_symlink has to
// look the new name up afterwards.
int	venus_symlink(struct coda_mount_info *, const struct coda_fid *, const char *, int,
	    const char *, int, const struct vattr *, kauth_cred_t, struct lwp *);
int	venus_statfs(struct coda_mount_info *, kauth_cred_t, struct lwp *, int32_t[5]);
