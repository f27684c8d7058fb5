// FFS routines over the on-disk records of ufs/ffs/fs.h that need no
// mounted file system: the superblock search and its checks, the old-format
// conversion, geometry and group-header validation, and the map helpers.
#ifndef _UFS_FFS_FFS_EXTERN_H_
#define _UFS_FFS_FFS_EXTERN_H_

#include "ufs/ffs/fs.h"

// Reads len bytes at byte offset off of the device into buf; 0 or an errno.
typedef int (*ffs_devread_t)(void *arg, int64_t off, void *buf, size_t len);

extern const int64_t sblock_try[];

// Looks for a superblock at the places of sblock_try. buf must hold
// FFS_MAXSBBYTES bytes; on success it holds the accepted superblock's
// fs_sbbytes bytes (FS_INCORE cleared), *version is 1 or 2 and *offp the
// offset it was read from. EINVAL when no place yields one.
int	ffs_sbsearch(ffs_devread_t rd, void *arg, uint8_t *buf, int *version, int64_t *offp);
// One candidate's checks: 1 or 2 for the version when acceptable, else 0.
int	ffs_sbcheck(const struct ffs_superblock *fs, int64_t off);

// Save area of an old-format version-1 superblock.
struct ffs_oldsbsave {
	uint8_t	os_tables[FFS_OLDSB_LEN];
	int32_t	os_physsect;
	int32_t	os_interlv;
	int32_t	os_trkskew;
};
static_assert(sizeof(struct ffs_oldsbsave) == FFS_OLDSB_LEN + 12);

bool	ffs_sb_isold(const struct ffs_superblock *fs, int version);
void	ffs_oldfscompat_read(struct ffs_superblock *fs, struct ffs_oldsbsave *save, int64_t off);
// Converts the copy about to be written back to the old layout.
void	ffs_oldfscompat_write(struct ffs_superblock *copy, const struct ffs_oldsbsave *save);

// Geometry of an accepted superblock; EINVAL when anything is inconsistent.
int	ffs_sbvalidate(const struct ffs_superblock *fs, int version);
// A group header block of fs_cgbytes bytes: EINVAL unless its magic and
// every map it names lie inside the block.
int	ffs_cgvalidate(const struct ffs_superblock *fs, int version, const uint8_t *cgbuf, int32_t index);
bool	ffs_cg_chkmagic(const uint8_t *cgbuf);
uint8_t	*ffs_cg_inosused(uint8_t *cgbuf);
uint8_t	*ffs_cg_blksfree(uint8_t *cgbuf);

// Entries 1, 2 and 4 share one table, entry 8 has its own, the rest are null.
extern const uint8_t *const fragtbl[9];
extern const int32_t around[9];
extern const int32_t inside[9];

bool	ffs_isblock(const struct ffs_superblock *fs, const uint8_t *map, int32_t h);
bool	ffs_isfreeblock(const struct ffs_superblock *fs, const uint8_t *map, int32_t h);
void	ffs_setblock(const struct ffs_superblock *fs, uint8_t *map, int32_t h);
void	ffs_clrblock(const struct ffs_superblock *fs, uint8_t *map, int32_t h);
void	ffs_fragacct(const struct ffs_superblock *fs, int fragmap, int32_t *fragruns, int cnt);
// maxclust is the fs_ncgs array of the mount, or null.
void	ffs_clusteracct(const struct ffs_superblock *fs, uint8_t *cgbuf, int32_t *maxclust, int32_t blkno, int cnt);

// A file system brought into memory from its device: the superblock, the
// old-format save area and the summary area with its arrays. The mount
// builds its per-mount record around it.
typedef int (*ffs_devwrite_t)(void *arg, int64_t off, const void *buf, size_t len);
struct ffs_dev {
	ffs_devread_t	fd_read;
	ffs_devwrite_t	fd_write;
	void		*fd_arg;
};

struct ffs_fsload {
	struct ffs_superblock *fl_fs;	// fl_sbbytes bytes
	int32_t		fl_sbbytes;
	int		fl_version;
	struct ffs_oldsbsave *fl_oldsave;	// null unless old-format
	uint8_t		*fl_summary;	// one allocation of fl_sumalloc bytes
	size_t		fl_sumalloc;
	struct ffs_grpsum *fl_sumarray;
	int32_t		*fl_maxclust;	// null without cluster summaries
	uint8_t		*fl_cgdirs;
};

#define FFS_LOAD_RDONLY		0x1
#define FFS_LOAD_FORCE		0x2

// Finds, checks and loads the file system; a read-write load marks it in
// use on disk. Messages name it by mntpath, the device by devpath.
int	ffs_fsload(const struct ffs_dev *dev, int flags, const char *devpath,
	    const char *mntpath, struct ffs_fsload *fl);
// Writes the superblock (converted back for old-format ones) and the
// summary area.
int	ffs_sbwrite(const struct ffs_dev *dev, struct ffs_fsload *fl);
int	ffs_sumwrite(const struct ffs_dev *dev, struct ffs_fsload *fl);
// Takes it out of service: a read-write one is written back and, if it was
// clean when loaded, marked clean again. Frees everything.
int	ffs_fsclose(const struct ffs_dev *dev, struct ffs_fsload *fl, bool ronly);
void	ffs_fsfree(struct ffs_fsload *fl);

// The mounted side: the file system on a device vnode, its inodes in
// vnodes, file I/O through the buffer cache.
struct vnode;
struct mount;
struct inode;
struct buf;
struct lwp;
struct statvfs;
struct ufs_mountdata;
struct kauth_cred;
struct vfsops;
struct ufsops;

// The mount argument record as user programs pass it (ARM layout).
struct ffs_mountargs {
	uint32_t ma_devpath;		// user pointer to the device path
};
static_assert(sizeof(struct ffs_mountargs) == 4);

// The file handle handed out by vptofh.
struct ffs_fhandle {
	uint16_t fh_len;		// always 12
	uint16_t fh_pad;
	uint32_t fh_ino;
	int32_t	fh_gen;
};
static_assert(sizeof(struct ffs_fhandle) == 12);

// Device I/O of ffs_fsload through a device vnode (arg is the vnode).
int	ffs_devvp_read(void *devvp, int64_t off, void *buf, size_t len);
int	ffs_devvp_write(void *devvp, int64_t off, const void *buf, size_t len);

static inline struct ffs_dev
ffs_devvp_dev(struct vnode *devvp)
{
	struct ffs_dev d = {ffs_devvp_read, ffs_devvp_write, devvp};
	return d;
}

// On-disk inodes: the image of inode ino out of its inode block into
// the in-core inode (mirrored fields set), and back into the block.
void	ffs_load_inode(const uint8_t *blk, struct inode *ip, const struct ffs_superblock *fs,
	    ino_t ino);
void	ffs_store_inode(uint8_t *blk, const struct inode *ip, const struct ffs_superblock *fs);
// The cache buffer of (vp, lbn) without reading it; blkno stored unless
// FFS_NOBLK; clear zeroes it. ENOMEM or the copy-on-write error.
int	ffs_getblk(struct vnode *vp, int64_t lbn, int64_t blkno, int size, bool clear,
	    struct buf **bpp);
// Bytes of logical block lbn of a file of the given size: a whole block,
// or for the last direct block the fragments it needs.
int	ffs_blksize(const struct ffs_superblock *fs, uint64_t size, int64_t lbn);

int	ffs_mount(struct mount *, const char *, void *, size_t *);
int	ffs_mountfs(struct vnode *devvp, struct mount *, struct lwp *);
int	ffs_reload(struct mount *, struct kauth_cred *, struct lwp *);
int	ffs_mountroot(void);
int	ffs_flushfiles(struct mount *, int, struct lwp *);
int	ffs_unmount(struct mount *, int);
int	ffs_vget(struct mount *, ino_t, struct vnode **);
int	ffs_fhtovp(struct mount *, void *, struct vnode **);
int	ffs_vptofh(struct vnode *, void *, size_t *);
int	ffs_statvfs(struct mount *, struct statvfs *);
int	ffs_sync(struct mount *, int, struct kauth_cred *);
int	ffs_sbupdate(struct ufs_mountdata *, int);
int	ffs_cgupdate(struct ufs_mountdata *, int);
int	ffs_suspendctl(struct mount *, int);
int	ffs_vfs_fsync(struct vnode *, int);
int	ffs_extattrctl(struct mount *, int, struct vnode *, int, const char *);
void	ffs_init(void);
void	ffs_reinit(void);
void	ffs_done(void);
int	ffs_modcmd(int, void *);
// Records the mount point in the mount and the superblock.
void	ffs_set_mntpath(struct mount *, const char *);

extern struct vfsops ffs_vfsops;
extern const struct ufsops ffs_ufsops;
// The page cache's hooks for FFS files.
struct genfsops;
extern const struct genfsops ffs_genfsops;
extern int ffs_log_changeopt;

// Vnode operations.
int	ffs_read(void *);
int	ffs_fsync(void *);
// Gives an in-core inode and its image back to their caches.
void	ffs_inode_free(struct inode *);
int	ffs_reclaim(void *);
int	ffs_print(void *);
extern int (**ffs_vnodeop_p)(void *);
struct vnodeopv_desc;
extern const struct vnodeopv_desc ffs_vnodeop_opv_desc;

#endif
