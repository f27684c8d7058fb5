// The read-only "hfs" file system over the HFS+ volume library: the mount
// arguments, the mount record, the node and the routines its files share.
#ifndef _FS_HFS_HFS_H_
#define _FS_HFS_HFS_H_

#include "sys/types.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "miscfs/genfs/genfs_node.h"
#include "fs/hfs/libhfs.h"

// What programs pass to mount: one 32-bit user pointer.
struct hfs_mount_args {
	uint32_t ha_fspec;	// user address of the block-device path
};
static_assert(sizeof(struct hfs_mount_args) == 4);

struct hfs_mountrec {
	struct mount *hfm_mount;
	uint64_t hfm_dev;
	struct vnode *hfm_devvp;
	hfslib_volume hfm_vol;
	bool	hfm_badname_told;	// the console heard of an unusable name
};

struct hfs_node {
	struct genfs_node hn_gnode;
	struct hfs_node *hn_hnext, **hn_hprevp;
	struct vnode *hn_vnode;
	struct hfs_mountrec *hn_mount;
	struct vnode *hn_devvp;
	uint64_t hn_dev;
	hfs_catalog_keyed_record_t hn_rec;
	uint32_t hn_parent;
	uint8_t	hn_fork;
	uint32_t hn_marker;
};

constexpr uint32_t HFS_NODE_MARKER = 0x1337BABE;

// The device the library's callbacks read, kept in hv_cbdata.
struct hfs_libcb_data {
	struct vnode *devvp;
	uint32_t devblksize;
};

// Arguments the open and read callbacks get through hfslib_cbargs.
struct hfs_libcb_argsopen {
	kauth_cred_t cred;
	struct lwp *l;
	struct vnode *devvp;
};
struct hfs_libcb_argsread {
	kauth_cred_t cred;
};

inline struct hfs_node *
VTOH(struct vnode *vp)
{
	return (struct hfs_node *)vp->v_data;
}

inline struct hfs_mountrec *
VFSTOHFS(struct mount *mp)
{
	return (struct hfs_mountrec *)mp->mnt_data;
}

extern struct vfsops hfs_vfsops;
extern vop_t *hfs_vnodeop_p, *hfs_specop_p, *hfs_fifoop_p;
extern const struct vnodeopv_desc hfs_vnodeop_opv_desc, hfs_specop_opv_desc,
    hfs_fifoop_opv_desc;

int	hfs_vget_internal(struct mount *, uint32_t cnid, uint8_t fork, struct vnode **);
int	hfs_pread(struct vnode *, void *, uint32_t secsize, uint64_t off, uint64_t len,
	    kauth_cred_t);
void	hfs_time_to_timespec(uint32_t, struct timespec *);
enum vtype hfs_catalog_keyed_record_vtype(const hfs_catalog_keyed_record_t *);
void	hfs_nhashremove(struct hfs_node *);

#endif
