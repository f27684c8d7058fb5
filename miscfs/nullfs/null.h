#ifndef _MISCFS_NULLFS_NULL_H_
#define _MISCFS_NULLFS_NULL_H_

// The null and overlay file systems: the layered core mounted over
// another directory tree (null) or over the directory it covers
// (overlay), passing every operation through.

#include "sys/types.h"
#include "miscfs/genfs/layer.h"

// Mount arguments of both, 112 bytes: the target path (a user address),
// then an export area neither reads.
struct null_args {
	uint32_t nulla_target;
	uint8_t	nulla_export[108];
};
static_assert(sizeof(struct null_args) == 112);

struct null_mount {
	struct layer_mount lm;
};

extern vop_t *null_vnodeop_p;
extern const struct vnodeopv_desc null_vnodeop_opv_desc;
extern struct vfsops nullfs_vfsops;
int	nullfs_mount(struct mount *, const char *, void *, size_t *);
int	nullfs_unmount(struct mount *, int);
int	nullfs_modcmd(int, void *);

extern vop_t *overlay_vnodeop_p;
extern const struct vnodeopv_desc overlay_vnodeop_opv_desc;
extern struct vfsops overlay_vfsops;
int	ov_mount(struct mount *, const char *, void *, size_t *);
int	ov_unmount(struct mount *, int);
int	overlay_modcmd(int, void *);

#endif
