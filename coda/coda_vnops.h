#pragma once
// The Coda file system as the VFS layer sees it: mount through a vcoda
// unit, the vnode operations and the container files behind open nodes.

#include "coda/coda_subr.h"
#include "coda/coda_venus.h"

#include "sys/mount.h"

extern vop_t *coda_vnodeop_p;
extern const struct vnodeopv_desc *const coda_vnodeopv_descs[];
extern struct vfsops coda_vfsops;
struct sysctllog;
void	sysctl_vfs_coda_setup(struct sysctllog **);
int	coda_modcmd(int, void *);
extern struct vnode *coda_ctlvp;
extern int coda_attr_cache, coda_symlink_cache, coda_access_cache;

inline constexpr struct coda_fid coda_ctlfid = {{0xffffffffu, 0xffffffffu, 0xffffffffu,
    0xffffffffu}};

struct coda_op_stats {
	int	opcode;
	int	entered;
	int	satisfied;
	int	unsat_failed;
	int	gen_intrn;
};
inline constexpr int CODA_VFSOPS_SIZE = 6, CODA_VNODEOPS_SIZE = 20;
extern struct coda_op_stats coda_vfsopstats[CODA_VFSOPS_SIZE];
extern struct coda_op_stats coda_vnodeopstats[CODA_VNODEOPS_SIZE];

inline struct cnode *VTOC(struct vnode *vp) { return (struct cnode *)vp->v_data; }
inline bool IS_CTL_VP(struct vnode *vp) { return vp == coda_ctlvp && vp != nullptr; }
// ".CONTROL" looked up in the root of its unit.
bool	IS_CTL_NAME(struct vnode *, const char *, size_t);
// The unit behind a vnode's mount.
inline struct coda_mount_info *vftomi(struct mount *mp)
{
	return mp != nullptr ? (struct coda_mount_info *)mp->mnt_data : nullptr;
}

// The node of a fid, found or made: its vnode referenced. Null when the
// VFS layer refuses a vnode (the mount is going).
struct cnode *make_coda_node(const struct coda_fid *, struct mount *, int);
int	coda_grab_vnode(dev_t, ino_t, struct vnode **);
void	coda_stats_reset(void);
