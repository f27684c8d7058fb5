// ext2 over the shared UFS layer: the in-core record of a mounted volume
// and the routines its parts call in each other.
#ifndef _UFS_EXT2FS_EXT2FS_H_
#define _UFS_EXT2FS_EXT2FS_H_

#include "sys/types.h"
#include "sys/vnode.h"
#include "ufs/ext2fs/ext2fs_dinode.h"

struct vnode;
struct mount;
struct inode;
struct uio;
struct ufs_mountdata;
struct kauth_cred;
struct statvfs;
struct timespec;
struct buf;
struct lwp;
struct componentname;
struct ufs_dirslot;

struct ext2_fs {
	struct ext2_superblock e2_sb;	// the copy written back
	char	e2_mntname[512];
	uint8_t	e2_ronly;
	uint8_t	e2_fmod;
	uint32_t e2_bsize;
	uint32_t e2_bshift;
	uint32_t e2_bmask;
	uint64_t e2_qbmask;
	uint32_t e2_fsbtodb;
	uint32_t e2_ncg;
	uint32_t e2_ngdb;
	uint32_t e2_ipb;
	uint32_t e2_itpg;
	uint8_t	*e2_gd;			// e2_ngdb blocks of group descriptors
};

inline struct ext2_groupdesc *
e2_group(struct ext2_fs *fs, uint32_t g)
{
	return (struct ext2_groupdesc *)fs->e2_gd + g;
}

inline uint32_t
e2_inode_size(const struct ext2_fs *fs)
{
	return fs->e2_sb.e2sb_revision == 0 ? EXT2_DINODE_SIZE : fs->e2_sb.e2sb_inode_size;
}

// File-system block of inode n and its byte offset there.
uint32_t ext2_ino_to_fsba(struct ext2_fs *, ino_t);
uint32_t ext2_ino_to_fsbo(struct ext2_fs *, ino_t);

// The mount argument record: the user address of the device's path
// (0: none, for updates).
struct ext2fs_args {
	uint32_t fspec;
};
static_assert(sizeof(struct ext2fs_args) == 4);

int	ext2fs_mount(struct mount *, const char *, void *, size_t *);
int	ext2fs_vinit(struct mount *, struct vnode **);
extern const struct genfsops ext2fs_genfsops;
void	ext2fs_set_mntname(struct mount *, const char *);
int	ext2fs_sync(struct mount *, int, kauth_cred_t);
int	ext2fs_flushfiles(struct mount *, int);
int	ext2fs_reload(struct mount *, kauth_cred_t, struct lwp *);
void	ext2fs_markdirty(struct mount *);
int	ext2fs_sbupdate(struct ufs_mountdata *, int waitfor);
int	ext2fs_cgupdate(struct ufs_mountdata *, int waitfor);
extern const struct ufsops ext2fs_ufsops;

int	ext2fs_update(struct vnode *, const struct timespec *, const struct timespec *, int);
void	ext2fs_itimes(struct inode *, const struct timespec *, const struct timespec *,
	    const struct timespec *);
int	ext2fs_setattr(void *);

int	ext2fs_checksb(const struct ext2_superblock *, int ronly);
int	ext2fs_sbinit(struct ext2_fs *);
uint64_t ext2fs_size(const struct inode *);
int	ext2fs_setsize(struct inode *, uint64_t);
void	ext2fs_set_inode_guid(struct inode *);
int	ext2fs_mountfs(struct vnode *devvp, struct mount *);
int	ext2fs_mountroot(void);
// Device nodes.
extern const struct vnodeopv_desc ext2fs_specop_opv_desc;
extern const struct vnodeopv_desc ext2fs_fifoop_opv_desc;
extern vop_t *ext2fs_fifoop_p;
void	ext2fs_spec_vinit(struct vnode *, const struct ext2_disk_inode *);
int	ext2fs_unmount(struct mount *, int);
int	ext2fs_vget(struct mount *, ino_t, struct vnode **);
int	ext2fs_fhtovp(struct mount *, void *, struct vnode **);
int	ext2fs_vptofh(struct vnode *, void *, size_t *);
int	ext2fs_statvfs(struct mount *, struct statvfs *);
int	ext2fs_blkatoff(struct vnode *, off_t, char **, struct buf **);
uint8_t	ext2fs_type_code(const struct ext2_fs *, mode_t);
bool	ext2fs_dirent_bad(const struct ext2_direntry *, uint32_t offinblk, uint32_t dirblksiz);
bool	ext2fs_shortlink(const struct inode *);
void	ext2fs_setvmsize(struct vnode *, off_t);

// Allocation.
extern uint32_t ext2gennumber;
int	ext2fs_alloc(struct inode *, daddr_t lbn, daddr_t bpref, kauth_cred_t, daddr_t *bnp);
daddr_t	ext2fs_blkpref(struct inode *, daddr_t lbn, int indx, const uint32_t *bap);
// Block bpref for the file, when it is what ext2fs_alloc would give: a
// free block of a group with room, outside the reserve; 0 otherwise (the
// caller asks ext2fs_alloc, with the map given back first). The group's
// map stays held in hm across calls, until ext2fs_alloc_release.
struct ext2fs_heldmap {
	struct buf *bp = nullptr;
	uint32_t cg = 0;
	bool changed = false;
};
daddr_t	ext2fs_alloc_held(struct inode *, daddr_t bpref, struct ext2fs_heldmap *);
void	ext2fs_alloc_release(struct ext2fs_heldmap *);
void	ext2fs_blkfree(struct inode *, daddr_t);
int	ext2fs_valloc(struct vnode *pvp, int mode, kauth_cred_t, struct vnode **);
int	ext2fs_vfree(struct vnode *, ino_t, int mode);

// The block tree.
int	ext2fs_balloc(struct inode *, daddr_t lbn, int size, kauth_cred_t, struct buf **,
	    int flags);
int	ext2fs_gop_alloc(struct vnode *, off_t, off_t len, int flags, kauth_cred_t);
int	ext2fs_readindir(struct vnode *, daddr_t lbn, daddr_t nb, int flags, struct buf **);
int	ext2fs_truncate(struct vnode *, off_t, int ioflag, kauth_cred_t);
// A failed write's way back to the old size, with every block it took.
int	ext2fs_truncate_undo(struct vnode *, off_t, int ioflag, kauth_cred_t);

// Directory entries.
int	ext2fs_direnter(struct inode *, struct vnode *dvp, const struct ufs_dirslot *,
	    struct componentname *);
int	ext2fs_dirremove(struct vnode *dvp, const struct ufs_dirslot *, struct componentname *);
int	ext2fs_dirrewrite(struct inode *dp, const struct ufs_dirslot *, struct inode *ip,
	    struct componentname *);
int	ext2fs_dirempty(struct inode *, ino_t parentino, kauth_cred_t);
int	ext2fs_checkpath(struct inode *source, struct inode *target, kauth_cred_t);

// Vnode operations.
int	ext2fs_read(void *);
int	ext2fs_write(void *);
int	ext2fs_inactive(void *);

int	ext2fs_modcmd(int, void *);
void	ext2fs_init(void);
void	ext2fs_done(void);

extern vop_t *ext2fs_vnodeop_p;
extern const struct vnodeopv_desc ext2fs_vnodeop_opv_desc;
extern struct vfsops ext2fs_vfsops;

#endif
