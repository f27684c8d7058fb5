#ifndef _SYS_MOUNT_H_
#define _SYS_MOUNT_H_

// Mounted file systems, file-system types and the generic steps of
// mounting and unmounting.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/vnode.h"
#include "sys/specificdata.h"

struct lwp;
struct vnodeopv_desc;

struct fsid { int32_t __fsid_val[2]; };
typedef struct fsid fsid_t;

// What a mount keeps of its statistics.
struct statvfs {
	u_long	f_flag;
	u_long	f_bsize;
	u_long	f_frsize;	// the unit of f_blocks and its companions
	u_long	f_iosize;
	uint64_t f_blocks, f_bfree, f_bavail, f_bresvd;
	uint64_t f_files, f_ffree, f_favail, f_fresvd;
	fsid_t	f_fsidx;
	u_long	f_fsid;
	u_long	f_namemax;	// set by the file system at mount
	uid_t	f_owner;
	char	f_fstypename[32];
	char	f_mntonname[1024];
	char	f_mntfromname[1024];
};

struct vfsops {
	const char *vfs_name;
	size_t	vfs_min_mount_data;
	int	(*vfs_mount)(struct mount *, const char *, void *, size_t *);
	int	(*vfs_start)(struct mount *, int);
	int	(*vfs_unmount)(struct mount *, int);
	int	(*vfs_root)(struct mount *, struct vnode **);
	int	(*vfs_quotactl)(struct mount *, void *);
	int	(*vfs_statvfs)(struct mount *, struct statvfs *);
	int	(*vfs_sync)(struct mount *, int, kauth_cred_t);
	int	(*vfs_vget)(struct mount *, ino_t, struct vnode **);
	int	(*vfs_fhtovp)(struct mount *, void *, struct vnode **);
	int	(*vfs_vptofh)(struct vnode *, void *, size_t *);
	void	(*vfs_init)(void);
	void	(*vfs_reinit)(void);
	void	(*vfs_done)(void);
	int	(*vfs_mountroot)(void);
	int	(*vfs_snapshot)(struct mount *, struct vnode *, void *);
	int	(*vfs_extattrctl)(struct mount *, int, struct vnode *, int, const char *);
	int	(*vfs_suspendctl)(struct mount *, int);
	void	(*vfs_renamelock_enter)(struct mount *);
	void	(*vfs_renamelock_exit)(struct mount *);
	int	(*vfs_fsync)(struct vnode *, int);
	const struct vnodeopv_desc *const *vfs_opv_descs;
	int	vfs_refcount;			// under vfs_list_lock
	LIST_ENTRY(vfsops) vfs_list;
};

struct mount {
	TAILQ_ENTRY(mount) mnt_list;		// mountlist
	struct vnodelst mnt_vnodelist;		// under mntvnode_lock
	struct vfsops *mnt_op;
	struct vnode *mnt_vnodecovered;
	struct vnode *mnt_syncer;
	void	*mnt_transinfo;
	void	*mnt_data;
	krwlock_t mnt_unmounting;		// readers: busy; writer: unmount
	kmutex_t mnt_renamelock;
	volatile u_int mnt_refcnt;
	int	mnt_recursecnt;
	int	mnt_flag;
	int	mnt_iflag;
	int	mnt_fs_bshift;
	int	mnt_dev_bshift;
	struct statvfs mnt_stat;
	kmutex_t mnt_updating;			// while the file system's mount routine runs
	uint64_t mnt_gen;
	struct wapbl *mnt_wapbl;		// the mount's journal, if any
	const struct wapbl_ops *mnt_wapbl_op;
	struct wapbl_replay *mnt_wapbl_replay;	// a log found at mount time
	specificdata_reference mnt_specdataref;
};

// mnt_flag
constexpr int MNT_RDONLY = 0x1, MNT_SYNCHRONOUS = 0x2, MNT_NOEXEC = 0x4, MNT_NOSUID = 0x8,
    MNT_NODEV = 0x10, MNT_UNION = 0x20, MNT_ASYNC = 0x40, MNT_EXRDONLY = 0x80,
    MNT_EXPORTED = 0x100, MNT_LOCAL = 0x1000, MNT_QUOTA = 0x2000, MNT_ROOTFS = 0x4000,
    MNT_NOCOREDUMP = 0x8000, MNT_UPDATE = 0x10000, MNT_RELATIME = 0x20000,
    MNT_RELOAD = 0x40000, MNT_FORCE = 0x80000, MNT_IGNORE = 0x100000,
    MNT_GETARGS = 0x400000, MNT_EXTATTR = 0x1000000, MNT_LOG = 0x2000000,
    MNT_NOATIME = 0x4000000, MNT_SYMPERM = 0x20000000, MNT_NODEVMTIME = 0x40000000,
    MNT_SOFTDEP = (int)0x80000000;
constexpr int MNT_OP_FLAGS = MNT_UPDATE | MNT_RELOAD | MNT_FORCE | MNT_GETARGS;
constexpr int MNT_NEWMOUNT_MASK = (int)0xe71a807f;
// Wait modes of VFS_SYNC.
constexpr int MNT_WAIT = 1, MNT_NOWAIT = 2, MNT_LAZY = 3;
// mnt_iflag
constexpr int IMNT_GONE = 0x1, IMNT_UNMOUNT = 0x2, IMNT_WANTRDWR = 0x4, IMNT_DTYPE = 0x40,
    IMNT_HAS_TRANS = 0x80, IMNT_MPSAFE = 0x100, IMNT_CAN_RWTORO = 0x200;

TAILQ_HEAD(mntlist, mount);
extern struct mntlist mountlist;
extern kmutex_t mountlist_lock;		// after syncer_mutex, mnt_unmounting, mnt_updating
extern kmutex_t mntvnode_lock;		// every mount's vnode list; before an interlock
extern kmutex_t vfs_list_lock;
LIST_HEAD(vfs_list_head, vfsops);
extern struct vfs_list_head vfs_list;
extern struct vnode *rootvnode;
extern struct vnode *rootvp;		// the root device's block vnode, while it is a disk

inline int VFS_MOUNT(struct mount *mp, const char *path, void *data, size_t *len)
	{ return mp->mnt_op->vfs_mount(mp, path, data, len); }
inline int VFS_START(struct mount *mp, int flags) { return mp->mnt_op->vfs_start(mp, flags); }
inline int VFS_UNMOUNT(struct mount *mp, int flags) { return mp->mnt_op->vfs_unmount(mp, flags); }
inline int VFS_ROOT(struct mount *mp, struct vnode **vpp) { return mp->mnt_op->vfs_root(mp, vpp); }
// A file-system type without quota support may leave the slot empty.
inline int VFS_QUOTACTL(struct mount *mp, void *args)
	{ return mp->mnt_op->vfs_quotactl != nullptr ? mp->mnt_op->vfs_quotactl(mp, args) : EOPNOTSUPP; }
inline int VFS_STATVFS(struct mount *mp, struct statvfs *sp) { return mp->mnt_op->vfs_statvfs(mp, sp); }
inline int VFS_SYNC(struct mount *mp, int wait, kauth_cred_t cred) { return mp->mnt_op->vfs_sync(mp, wait, cred); }

int	vfs_attach(struct vfsops *);
int	vfs_detach(struct vfsops *);
// A built-in type's module command: attaches it, detaches it.
int	vfs_modcmd(struct vfsops *, int);
void	vfs_reinit(void);
struct vfsops *vfs_getopsbyname(const char *);
void	vfs_delref(struct vfsops *);
int	usermount_common_policy(struct mount *, u_long);

struct mount *vfs_mountalloc(struct vfsops *, struct vnode *);
void	vfs_destroy(struct mount *);
int	vfs_busy(struct mount *, struct mount **);
void	vfs_unbusy(struct mount *, bool, struct mount **);
struct mount *vfs_getvfs(const fsid_t *);
void	vfs_getnewfsid(struct mount *);
// 0, ENOTBLK for a vnode that is not a block device, EBUSY when a file
// system is mounted on its device.
int	vfs_mountedon(struct vnode *);
// Values other subsystems keep per mount, one per key; a value's
// destructor runs when the mount record is freed.
int	mount_specific_key_create(specificdata_key_t *, specificdata_dtor_t);
void	mount_specific_key_delete(specificdata_key_t);
void	mount_initspecific(struct mount *);
void	mount_finispecific(struct mount *);
void	*mount_getspecific(struct mount *, specificdata_key_t);
void	mount_setspecific(struct mount *, specificdata_key_t, void *);
int	makefstype(const char *);
void	vfs_insmntque(struct vnode *, struct mount *);
void	vmark(struct vnode *, struct vnode *);
struct vnode *vunmark(struct vnode *);
int	vfs_sync_dirty(struct mount *, int, kauth_cred_t, bool (*)(struct vnode *, int));
int	vflush(struct mount *, struct vnode *, int);
void	vfs_scrubvnlist(struct mount *);
int	mount_domount(struct lwp *, struct vnode **, struct vfsops *, const char *, int, void *,
	    size_t *);
int	dounmount(struct mount *, int, struct lwp *);
// Hooks run for every mount going away (and for re-exports).
struct vfs_hooks {
	LIST_ENTRY(vfs_hooks) vfs_list;
	void	(*vh_unmount)(struct mount *);
	int	(*vh_reexport)(struct mount *, const char *, void *);
	void	*vh_spare[5];
};
void	vfs_hooks_init(void);
int	vfs_hooks_attach(struct vfs_hooks *);
int	vfs_hooks_detach(struct vfs_hooks *);
void	vfs_hooks_unmount(struct mount *);
int	vfs_hooks_reexport(struct mount *, const char *, void *);
// The way down: newest mount first, the root last.
bool	vfs_unmountall1(struct lwp *, bool, bool);
void	vfs_unmountall(struct lwp *);
bool	vfs_unmount_forceone(struct lwp *);
void	vfs_sync_all(struct lwp *);
void	vfs_shutdown(void);
void	vfs_mount_sysinit(void);
int	mount_getflags(struct mount *);

// The root file system.
int	vfs_rootmountalloc(const char *, const char *, struct mount **);
void	setrootfstime(time_t);
int	vfs_mountroot(void);
// Whether the kernel mounts a root at all: only then does start-up fork
// init and mount the root (false in a test executable without a root).
extern const bool vfs_root_mountable;

#endif
