#ifndef _SYS_EXTATTR_H_
#define _SYS_EXTATTR_H_

// Named extended attributes of files, in a user and a system namespace.

#include "sys/types.h"
#include "sys/kauth.h"
#include "sys/syscallargs.h"

struct lwp;
struct mount;
struct vnode;

constexpr int EXTATTR_NAMESPACE_USER = 1, EXTATTR_NAMESPACE_SYSTEM = 2;
// A name as it is copied in, its terminating NUL included.
constexpr size_t EXTATTR_MAXNAMELEN = 255;
// The second family's flags: fail if the attribute exists, if it does not.
constexpr int XATTR_CREATE = 1, XATTR_REPLACE = 2;
// The list's form: names each preceded by a length byte, or NUL-terminated.
constexpr int EXTATTR_LIST_LENPREFIX = 1;

int	extattr_check_cred(struct vnode *, int, kauth_cred_t, struct lwp *, int);
int	vfs_stdextattrctl(struct mount *, int, struct vnode *, int, const char *);

int	extattr_get_vp(struct vnode *, int, const char *, void *, ssize_t, struct lwp *,
	    register_t *);
int	extattr_set_vp(struct vnode *, int, const char *, const void *, ssize_t, struct lwp *,
	    register_t *, int);
int	extattr_delete_vp(struct vnode *, int, const char *, struct lwp *);
int	extattr_list_vp(struct vnode *, int, void *, ssize_t, int, struct lwp *, register_t *);

int	sys_extattrctl(struct lwp *, const struct sys_extattrctl_args *, register_t *);
int	sys_extattr_set_file(struct lwp *, const struct sys_extattr_set_file_args *, register_t *);
int	sys_extattr_get_file(struct lwp *, const struct sys_extattr_get_file_args *, register_t *);
int	sys_extattr_delete_file(struct lwp *, const struct sys_extattr_delete_file_args *,
	    register_t *);
int	sys_extattr_set_fd(struct lwp *, const struct sys_extattr_set_fd_args *, register_t *);
int	sys_extattr_get_fd(struct lwp *, const struct sys_extattr_get_fd_args *, register_t *);
int	sys_extattr_delete_fd(struct lwp *, const struct sys_extattr_delete_fd_args *, register_t *);
int	sys_extattr_set_link(struct lwp *, const struct sys_extattr_set_link_args *, register_t *);
int	sys_extattr_get_link(struct lwp *, const struct sys_extattr_get_link_args *, register_t *);
int	sys_extattr_delete_link(struct lwp *, const struct sys_extattr_delete_link_args *,
	    register_t *);
int	sys_extattr_list_fd(struct lwp *, const struct sys_extattr_list_fd_args *, register_t *);
int	sys_extattr_list_file(struct lwp *, const struct sys_extattr_list_file_args *, register_t *);
int	sys_extattr_list_link(struct lwp *, const struct sys_extattr_list_link_args *, register_t *);
int	sys_setxattr(struct lwp *, const struct sys_setxattr_args *, register_t *);
int	sys_lsetxattr(struct lwp *, const struct sys_lsetxattr_args *, register_t *);
int	sys_fsetxattr(struct lwp *, const struct sys_fsetxattr_args *, register_t *);
int	sys_getxattr(struct lwp *, const struct sys_getxattr_args *, register_t *);
int	sys_lgetxattr(struct lwp *, const struct sys_lgetxattr_args *, register_t *);
int	sys_fgetxattr(struct lwp *, const struct sys_fgetxattr_args *, register_t *);
int	sys_listxattr(struct lwp *, const struct sys_listxattr_args *, register_t *);
int	sys_llistxattr(struct lwp *, const struct sys_llistxattr_args *, register_t *);
int	sys_flistxattr(struct lwp *, const struct sys_flistxattr_args *, register_t *);
int	sys_removexattr(struct lwp *, const struct sys_removexattr_args *, register_t *);
int	sys_lremovexattr(struct lwp *, const struct sys_lremovexattr_args *, register_t *);
int	sys_fremovexattr(struct lwp *, const struct sys_fremovexattr_args *, register_t *);

#endif
