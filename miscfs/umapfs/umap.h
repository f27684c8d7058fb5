#ifndef _MISCFS_UMAPFS_UMAP_H_
#define _MISCFS_UMAPFS_UMAP_H_

// The user-id mapping file system: a layered mount that rewrites the
// credentials going down through a user and a group map and translates
// the owners coming up back.

#include "sys/types.h"
#include "miscfs/genfs/layer.h"

constexpr int UMAPFILEENTRIES = 64, GMAPFILEENTRIES = 16;
constexpr uint32_t NOBODY = 32767, NULLGROUP = 65534;

// Mount arguments, 128 bytes; each map entry is {upper id, lower id}.
struct umap_args {
	uint32_t ua_target;	// user address of the lower directory's path
	uint8_t	ua_export[108];
	int32_t	ua_nentries;
	int32_t	ua_gnentries;
	uint32_t ua_mapdata;	// user address of the user map
	uint32_t ua_gmapdata;	// user address of the group map
};
static_assert(sizeof(struct umap_args) == 128);
static_assert(offsetof(struct umap_args, ua_nentries) == 112);
static_assert(offsetof(struct umap_args, ua_gmapdata) == 124);

struct umap_mount {
	struct layer_mount lm;
	int	umapm_nentries;
	int	umapm_gnentries;
	uint32_t umapm_mapdata[UMAPFILEENTRIES][2];
	uint32_t umapm_gmapdata[GMAPFILEENTRIES][2];
};

inline struct umap_mount *MOUNTTOUMAPMOUNT(struct mount *mp)
	{ return (struct umap_mount *)mp->mnt_data; }

uint32_t umap_findid(uint32_t, const uint32_t (*)[2], int);
uint32_t umap_reverse_findid(uint32_t, const uint32_t (*)[2], int);
void	umap_mapids(struct mount *, kauth_cred_t);

int	umap_bypass(void *);
int	umap_lookup(void *);
int	umap_getattr(void *);
int	umap_rename(void *);
int	umap_print(void *);

extern vop_t *umap_vnodeop_p;
extern const struct vnodeopv_desc umapfs_vnodeop_opv_desc;
extern struct vfsops umapfs_vfsops;
int	umapfs_mount(struct mount *, const char *, void *, size_t *);
int	umapfs_unmount(struct mount *, int);
int	umapfs_modcmd(int, void *);

#endif
