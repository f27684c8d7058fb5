// Paths of directories, relative to a root.
#ifndef _KERN_VFS_GETCWD_H_
#define _KERN_VFS_GETCWD_H_

#include "sys/types.h"

// Declares the upward walk from a directory to a root, the two containment tests that run it
// without a buffer, and the vnode path builder.
struct vnode;
struct lwp;
struct proc;

constexpr int GETCWD_CHECK_ACCESS = 0x0001;

int	getcwd_common(struct vnode *, struct vnode *, char **, char *, int, int,
	    struct lwp *);
bool	vn_isunder(struct vnode *, struct vnode *, struct lwp *);
bool	proc_isunder(struct proc *, struct lwp *);
int	vnode_to_path(char *, size_t, struct vnode *, struct lwp *, struct proc *);

#endif
