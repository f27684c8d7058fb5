#ifndef _MISCFS_GENFS_LAYER_H_
#define _MISCFS_GENFS_LAYER_H_

// The layered file-system core: a mount stacked on a directory tree of
// another file system, whose vnodes each stand for one lower vnode and
// pass every operation down through a descriptor-driven bypass. The null,
// overlay and umap file systems are built on it.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/vnode.h"
#include "sys/mount.h"

struct statvfs;
struct fid;

// The upper vnode's node.
struct layer_node {
	LIST_ENTRY(layer_node) layer_hash;
	struct vnode *layer_lowervp;	// holds one reference
	struct vnode *layer_vnode;
	u_int	layer_flags;
};
// Removed through this layer: recycle the upper vnode when it goes inactive.
constexpr u_int LAYER_NODE_REMOVED = 0x1;

LIST_HEAD(layer_node_hashhead, layer_node);

// The first part of every layered file system's mount record.
struct layer_mount {
	struct mount *layerm_vfs;	// the lower mount
	struct vnode *layerm_rootvp;
	u_int	layerm_flags;
	u_int	layerm_size;		// node record size
	enum vtagtype layerm_tag;
	int	(*layerm_bypass)(void *);
	int	(*layerm_alloc)(struct mount *, struct vnode *, struct vnode **);
	vop_t	**layerm_vnodeop_p;
	struct layer_node_hashhead *layerm_node_hashtbl;
	u_long	layerm_node_hash;
	kmutex_t layerm_hashlock;
};
constexpr u_int LAYERM_DEBUGBYPASS = 0x1;

inline struct layer_mount *MOUNTTOLAYERMOUNT(struct mount *mp)
	{ return (struct layer_mount *)mp->mnt_data; }
inline struct layer_node *VTOLAYER(struct vnode *vp) { return (struct layer_node *)vp->v_data; }
inline struct vnode *LAYERVPTOLOWERVP(struct vnode *vp) { return VTOLAYER(vp)->layer_lowervp; }

// Nodes.
void	layerfs_hashinit(struct layer_mount *, u_int);
void	layerfs_hashdone(struct layer_mount *);
struct vnode *layer_node_find(struct mount *, struct vnode *);
int	layer_node_alloc(struct mount *, struct vnode *, struct vnode **);
int	layer_node_create(struct mount *, struct vnode *, struct vnode **);

// Vnode operations.
int	layer_bypass(void *);
int	layer_lookup(void *);
int	layer_setattr(void *);
int	layer_getattr(void *);
int	layer_access(void *);
int	layer_open(void *);
int	layer_fsync(void *);
int	layer_inactive(void *);
int	layer_remove(void *);
int	layer_rename(void *);
int	layer_rmdir(void *);
int	layer_revoke(void *);
int	layer_reclaim(void *);
int	layer_bmap(void *);
int	layer_print(void *);
int	layer_getpages(void *);
int	layer_putpages(void *);

// Calls the lower operation of an argument record through the mount's
// bypass.
inline int
LAYERFS_DO_BYPASS(struct vnode *vp, void *ap)
{
	return MOUNTTOLAYERMOUNT(vp->v_mount)->layerm_bypass(ap);
}

// File-system operations.
int	layerfs_start(struct mount *, int);
int	layerfs_root(struct mount *, struct vnode **);
int	layerfs_quotactl(struct mount *, void *);
int	layerfs_statvfs(struct mount *, struct statvfs *);
int	layerfs_sync(struct mount *, int, kauth_cred_t);
int	layerfs_vget(struct mount *, ino_t, struct vnode **);
int	layerfs_fhtovp(struct mount *, void *, struct vnode **);
int	layerfs_vptofh(struct vnode *, void *, size_t *);
void	layerfs_init(void);
void	layerfs_done(void);
int	layerfs_snapshot(struct mount *, struct vnode *, void *);
void	layerfs_renamelock_enter(struct mount *);
void	layerfs_renamelock_exit(struct mount *);
int	layerfs_extattrctl(struct mount *, int, struct vnode *, int, const char *);
int	layerfs_suspendctl(struct mount *, int);
int	layerfs_fsync(struct vnode *, int);

// The module "layerfs" and its sysctl node.
int	layerfs_modcmd(int, void *);
void	sysctl_vfs_layerfs_setup(void);

// The unmount steps null, overlay and umap share (the caller frees its
// record), and the names of a new mount (user strings).
int	layerfs_unmount_common(struct mount *, int);
int	layerfs_set_names(struct mount *, const char *, const char *);

#endif
