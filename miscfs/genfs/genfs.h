#ifndef _MISCFS_GENFS_GENFS_H_
#define _MISCFS_GENFS_GENFS_H_

// Ready-made vnode operations, the standard vnode lock over the file
// system's transactions, the traditional permission decisions, and the
// generic file-system operations.

#include "sys/types.h"

struct vnode;
struct mount;
struct statvfs;
struct kauth_cred;
typedef struct kauth_cred *kauth_cred_t;

int	genfs_nullop(void *);
int	genfs_abortop(void *);
int	genfs_mmap(void *);
int	genfs_nolock(void *);
int	genfs_nounlock(void *);
int	genfs_noislocked(void *);
int	genfs_einval(void *);
int	genfs_ebadf(void *);
int	genfs_enoioctl(void *);
int	genfs_badop(void *);
int	genfs_poll(void *);
int	genfs_kqfilter(void *);
int	genfs_seek(void *);
int	genfs_fcntl(void *);
int	genfs_revoke(void *);
int	genfs_null_putpages(void *);
int	genfs_eopnotsupp(void *);
int	genfs_lock(void *);
int	genfs_unlock(void *);
int	genfs_islocked(void *);

// Attribute flag: set the times to now.
constexpr u_int VA_UTIMES_NULL = 0x1;

int	genfs_can_access(int, mode_t, uid_t, gid_t, mode_t, kauth_cred_t);
int	genfs_can_chmod(struct vnode *, kauth_cred_t, uid_t, gid_t, mode_t);
int	genfs_can_chown(struct vnode *, kauth_cred_t, uid_t, gid_t, uid_t, gid_t);
int	genfs_can_chtimes(struct vnode *, u_int, uid_t, kauth_cred_t);
int	genfs_can_mount(struct vnode *, mode_t, kauth_cred_t);

int	genfs_statvfs(struct mount *, struct statvfs *);
void	genfs_renamelock_enter(struct mount *);
void	genfs_renamelock_exit(struct mount *);

#endif
