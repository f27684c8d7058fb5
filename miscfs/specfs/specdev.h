#ifndef _MISCFS_SPECFS_SPECDEV_H_
#define _MISCFS_SPECFS_SPECDEV_H_

// Special-device vnodes: the node of each device vnode and the record
// shared by every vnode that names one device.

#include "sys/types.h"
#include "sys/vnode.h"

struct mount;
struct lockf;

struct specdev {
	struct mount *sd_mountpoint;	// the file system mounted on the device
	struct lockf *sd_lockf;
	struct vnode *sd_bdevvp;	// the vnode that has the block device open
	u_int	sd_opencnt;		// device_lock
	u_int	sd_refcnt;		// device_lock
	dev_t	sd_rdev;
};

struct specnode {
	struct vnode *sn_next;		// hash chain; device_lock
	struct specdev *sn_dev;
	u_int	sn_opencnt;		// device_lock
	dev_t	sn_rdev;
	bool	sn_gone;		// device_lock
};

inline struct specnode *vspecnode(struct vnode *vp) { return (struct specnode *)vp->v_specnode; }
inline dev_t v_rdev(struct vnode *vp) { return vspecnode(vp)->sn_rdev; }
inline struct mount *&v_specmountpoint(struct vnode *vp)
	{ return vspecnode(vp)->sn_dev->sd_mountpoint; }

constexpr int SPECHSZ = 64;
inline u_int SPECHASH(dev_t d) { return (u_int)(((uint32_t)d + (uint32_t)d / 32) % SPECHSZ); }
extern struct vnode *specfs_hash[SPECHSZ];

void	spec_node_init(struct vnode *, dev_t);
void	spec_node_destroy(struct vnode *);
void	spec_node_revoke(struct vnode *);
void	spec_init(void);
bool	iskmemdev(dev_t);
bool	iskmemvp(struct vnode *);

extern vop_t *spec_vnodeop_p;
extern const struct vnodeopv_desc spec_vnodeop_opv_desc;

int	spec_lookup(void *);
int	spec_open(void *);
int	spec_close(void *);
int	spec_read(void *);
int	spec_write(void *);
int	spec_ioctl(void *);
int	spec_poll(void *);
int	spec_kqfilter(void *);
int	spec_mmap(void *);
int	spec_fsync(void *);
int	spec_inactive(void *);
int	spec_bmap(void *);
int	spec_strategy(void *);
int	spec_print(void *);
int	spec_pathconf(void *);
int	spec_advlock(void *);

// Whether a file system is mounted from the disk behind a raw device (0,
// or EBUSY with the mounted device's vnode).
int	rawdev_mounted(struct vnode *, struct vnode **);

#endif
