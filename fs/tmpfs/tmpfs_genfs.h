// The generic vnode services tmpfs uses; fs/tmpfs/tmpfs_standins.cc holds
// weak stand-ins for those the kernel does not have yet.
#ifndef _FS_TMPFS_TMPFS_GENFS_H_
#define _FS_TMPFS_TMPFS_GENFS_H_

#include "sys/types.h"
#include "sys/vnode.h"

struct mount;
struct statvfs;
struct lwp;

int	genfs_can_access(int, mode_t, uid_t, gid_t, mode_t, kauth_cred_t);
int	genfs_can_chmod(struct vnode *, kauth_cred_t, uid_t, gid_t, mode_t);
int	genfs_can_chown(struct vnode *, kauth_cred_t, uid_t, gid_t, uid_t, gid_t);
int	genfs_can_chtimes(struct vnode *, u_int, uid_t, kauth_cred_t);
void	genfs_renamelock_enter(struct mount *);
void	genfs_renamelock_exit(struct mount *);

int	genfs_lock(void *);
int	genfs_unlock(void *);
int	genfs_islocked(void *);
int	genfs_poll(void *);
int	genfs_kqfilter(void *);
int	genfs_fcntl(void *);
int	genfs_seek(void *);
int	genfs_mmap(void *);
int	genfs_revoke(void *);
int	genfs_abortop(void *);
int	genfs_nullop(void *);
int	genfs_einval(void *);
int	genfs_enoioctl(void *);
int	genfs_eopnotsupp(void *);
int	genfs_badop(void *);

int	set_statvfs_info(const char *, int, const char *, int, const char *,
	    struct mount *, struct lwp *);
void	copy_statvfs_info(struct statvfs *, const struct mount *);

// vattr_vaflags: a set-to-now request (utimes with no times).
constexpr u_int VA_UTIMES_NULL = 0x01;

#endif
