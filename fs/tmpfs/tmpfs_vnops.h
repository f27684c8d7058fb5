// tmpfs inside: the mount and node glue, the operation vectors and the
// routines the vnode operations share.
#ifndef _FS_TMPFS_TMPFS_VNOPS_H_
#define _FS_TMPFS_TMPFS_VNOPS_H_

#include "sys/types.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/kauth.h"
#include "sys/stat.h"
#include "sys/lwp.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_genfs.h"

struct uio;
struct vm_page;
struct uvm_object;

inline struct tmpfs_mnt *
VFS_TO_TMPFS(struct mount *mp)
{
	return (struct tmpfs_mnt *)mp->mnt_data;
}

inline struct tmpfs_node *
VP_TO_TMPFS_NODE(struct vnode *vp)
{
	return (struct tmpfs_node *)vp->v_data;
}

inline struct tmpfs_node *
VP_TO_TMPFS_DIR(struct vnode *vp)
{
	KASSERT(vp->v_type == VDIR);
	return (struct tmpfs_node *)vp->v_data;
}

// Vnode events.
constexpr long NOTE_DELETE = 0x1, NOTE_WRITE = 0x2, NOTE_EXTEND = 0x4,
    NOTE_ATTRIB = 0x8, NOTE_LINK = 0x10, NOTE_RENAME = 0x20;

// Name-component flag: leave a whiteout in place of the removed name.
constexpr int TMPFS_CN_DOWHITEOUT = 0x40000;
// The sticky bit of a directory's mode.
constexpr mode_t TMPFS_S_ISTXT = 0x200;

// Authorisation actions of the vnode scope not in the shared list.
constexpr int KAUTH_VNODE_WRITE_FLAGS = 0x100;

// The mount-argument record, as programs lay it out.
#pragma pack(push, 4)
struct tmpfs_mount_args {
	int32_t	 tma_version;
	uint64_t tma_nodes_max;
	int64_t	 tma_size_max;
	uint32_t tma_root_uid;
	uint32_t tma_root_gid;
	uint32_t tma_root_mode;
};
#pragma pack(pop)
static_assert(sizeof(struct tmpfs_mount_args) == 32);
static_assert(offsetof(struct tmpfs_mount_args, tma_nodes_max) == 4);
static_assert(offsetof(struct tmpfs_mount_args, tma_size_max) == 12);
static_assert(offsetof(struct tmpfs_mount_args, tma_root_uid) == 20);
static_assert(offsetof(struct tmpfs_mount_args, tma_root_mode) == 28);
constexpr int TMPFS_MOUNT_ARGS_VERSION = 1;

// The file identifier of a tmpfs handle.
struct tmpfs_fid {
	uint16_t tf_len;
	uint16_t tf_pad;
	uint32_t tf_gen;
	uint64_t tf_id;
};
static_assert(sizeof(struct tmpfs_fid) == 16);

extern vop_t *tmpfs_vnodeop_p;
extern vop_t *tmpfs_specop_p;
extern vop_t *tmpfs_fifoop_p;
extern const struct vnodeopv_desc *const tmpfs_vnodeopv_descs[];
extern struct vfsops tmpfs_vfsops;

// File-system operations.
int	tmpfs_mount(struct mount *, const char *, void *, size_t *);
int	tmpfs_unmount(struct mount *, int);
int	tmpfs_root(struct mount *, struct vnode **);
int	tmpfs_statvfs(struct mount *, struct statvfs *);
int	tmpfs_fhtovp(struct mount *, void *, struct vnode **);
int	tmpfs_vptofh(struct vnode *, void *, size_t *);
int	tmpfs_modcmd(int, void *);

// Nodes.
int	tmpfs_alloc_node(struct tmpfs_mnt *, enum vtype, uid_t, gid_t, mode_t,
	    const char *, dev_t, struct tmpfs_node **);
void	tmpfs_free_node(struct tmpfs_mnt *, struct tmpfs_node *);
int	tmpfs_vnode_get(struct mount *, struct tmpfs_node *, struct vnode **);
int	tmpfs_reg_resize(struct vnode *, off_t);
int	tmpfs_chflags(struct vnode *, int, kauth_cred_t, struct lwp *);
int	tmpfs_chmod(struct vnode *, mode_t, kauth_cred_t, struct lwp *);
int	tmpfs_chown(struct vnode *, uid_t, gid_t, kauth_cred_t, struct lwp *);
int	tmpfs_chsize(struct vnode *, off_t, kauth_cred_t, struct lwp *);
int	tmpfs_chtimes(struct vnode *, const struct timespec *, const struct timespec *,
	    const struct timespec *, int, kauth_cred_t, struct lwp *);
int	tmpfs_truncate(struct vnode *, off_t);
void	tmpfs_update(struct vnode *, const struct timespec *, const struct timespec *,
	    const struct timespec *);

// Directories.
int	tmpfs_alloc_dirent(struct tmpfs_mnt *, const char *, uint16_t, struct tmpfs_dirent **);
void	tmpfs_free_dirent(struct tmpfs_mnt *, struct tmpfs_dirent *);
void	tmpfs_dir_attach(struct vnode *, struct tmpfs_dirent *, struct tmpfs_node *);
void	tmpfs_dir_detach(struct vnode *, struct tmpfs_dirent *);
struct tmpfs_dirent *tmpfs_dir_lookup(struct tmpfs_node *, struct componentname *);
struct tmpfs_dirent *tmpfs_dir_lookup_name(struct tmpfs_node *, const char *, size_t);
struct tmpfs_dirent *tmpfs_dir_cached(struct tmpfs_node *);
int	tmpfs_dir_getdotdent(struct tmpfs_node *, struct uio *);
int	tmpfs_dir_getdotdotdent(struct tmpfs_node *, struct uio *);
int	tmpfs_dir_getdents(struct tmpfs_node *, struct uio *, off_t *);
struct tmpfs_dirent *tmpfs_dir_lookupbycookie(struct tmpfs_node *, off_t);
int	tmpfs_alloc_file(struct vnode *, struct vnode **, struct vattr *,
	    struct componentname *, char *);
uint8_t	tmpfs_dtype(const struct tmpfs_dirent *);

// Glue to the rest of the kernel.
void	tmpfs_timestamp(struct timespec *);
void	tmpfs_knote(struct vnode *, long);
void	tmpfs_setsize(struct vnode *, off_t);
void	tmpfs_spec_node_init(struct vnode *, dev_t);
int	tmpfs_check_sticky(kauth_cred_t, struct tmpfs_node *, struct tmpfs_node *);

// File data, moved through the data object.

// Rename's steps: lock a directory taking part (ENOENT once removed),
// and release the vnodes it holds.
struct tmpfs_node;
int	tmpfs_rename_lock_directory(struct vnode *, struct tmpfs_node *);
void	tmpfs_rename_exit(struct mount *, struct vnode *, struct vnode *, struct vnode *,
	    struct vnode *);

#endif
