// fdesc: the calling process's open descriptors as files; opening one
// duplicates that descriptor.
#ifndef _MISCFS_FDESC_FDESC_H_
#define _MISCFS_FDESC_FDESC_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/vnode.h"

enum fdntype : int { FDN_ROOT = 0, FDN_FDDIR = 1, FDN_DESC = 2, FDN_LINK = 3, FDN_CTTY = 4 };

// Node numbers within the mount.
constexpr int FD_ROOT = 2, FD_DEVFD = 3, FD_STDIN = 4, FD_CTTY = 7, FD_DESC = 8;

struct fdesc_node {
	LIST_ENTRY(fdesc_node) fd_hash;
	struct vnode *fd_vnode;
	int	fd_type;
	int	fd_fd;
	const char *fd_link;
	int	fd_ix;
};

inline struct fdesc_node *VTOFDESC(struct vnode *vp) { return (struct fdesc_node *)vp->v_data; }

extern struct vfsops fdesc_vfsops;
extern vop_t *fdesc_vnodeop_p;
extern const struct vnodeopv_desc fdesc_vnodeop_opv_desc;
extern dev_t devctty;

int	fdesc_allocvp(int, int, struct mount *, struct vnode **);
int	fdesc_root(struct mount *, struct vnode **);
void	fdesc_init(void);
// The terminal device's number (the device table may fill after init).
void	fdesc_find_ctty(void);
void	fdesc_done(void);
int	fdesc_modcmd(int, void *);

#endif
