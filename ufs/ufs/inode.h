// The in-core inode and the per-mount record shared by the UFS family
// (FFS and ext2); each file system reaches its own code through ufsops.
#ifndef _UFS_UFS_INODE_H_
#define _UFS_UFS_INODE_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "ufs/ffs/fs.h"

struct vnode;
struct mount;
struct buf;
struct kauth_cred;
struct timespec;
struct ext2_disk_inode;
struct ext2_fs;
struct ffs_fsload;

constexpr ino_t UFS_ROOT_INUMBER = 2;
constexpr int UFS_NDADDR = 12;			// direct block pointers
constexpr int UFS_NIADDR = 3;			// single, double and triple indirect

// Where the last directory lookup found (or would put) a name; the
// following enter, remove or rewrite works from it.
struct ufs_dirslot {
	off_t	ds_offset;		// entry (or free space) found
	int32_t	ds_count;		// bytes of the compacted region, 0 to append
	int32_t	ds_reclen;		// record length of the entry found
	off_t	ds_endoff;		// end of the last useful entry, or 0
	off_t	ds_diroff;		// where the next lookup starts
};

struct inode;
struct ufs_mountdata;

struct ufsops {
	void	(*uo_itimes)(struct inode *, const struct timespec *, const struct timespec *,
		    const struct timespec *);
	int	(*uo_update)(struct vnode *, const struct timespec *, const struct timespec *, int);
	int	(*uo_truncate)(struct vnode *, off_t, int, struct kauth_cred *);
	int	(*uo_valloc)(struct vnode *, int, struct kauth_cred *, struct vnode **);
	int	(*uo_vfree)(struct vnode *, ino_t, int);
	int	(*uo_balloc)(struct vnode *, off_t, int, struct kauth_cred *, int, struct buf **);
	void	(*uo_unmark_vnode)(struct vnode *);
};

// Layouts of the on-disk block pointers.
constexpr int UFS_LAYOUT_UFS1 = 0, UFS_LAYOUT_EXT2 = 1, UFS_LAYOUT_UFS2 = 2;

struct ufs_mountdata {
	struct mount *um_mount;
	dev_t	um_dev;
	struct vnode *um_devvp;
	int	um_layout;
	const struct ufsops *um_ops;
	void	*um_fs;			// the file system's own record
	int	um_ufsflags;
	uint32_t um_ptrsperblk;		// block pointers in an indirect block
	int	um_ptrshift;
	int	um_ptrtodevshift;	// file-system block to 512-byte device block
	int	um_bshift;		// log2 of the file-system block size
	int	um_seqstep;
	int	um_shortlinkmax;	// links shorter than this live in the inode
	int	um_dirchunk;		// directory block size
	off_t	um_filesizemax;
	// FFS: the loaded superblock, summary and save area (um_fs is its
	// superblock); um_lock guards the summary and allocation state.
	struct ffs_fsload *um_ffs;
	kmutex_t um_lock;
};

// i_flag
constexpr uint32_t IN_ACCESS = 0x1, IN_CHANGE = 0x2, IN_UPDATE = 0x4, IN_MODIFIED = 0x8,
    IN_RENAME = 0x10, IN_SHLOCK = 0x20, IN_EXLOCK = 0x40, IN_CLEANING = 0x100,
    IN_ADIROP = 0x200, IN_SPACECOUNTED = 0x400, IN_MODIFY = 0x2000, IN_ACCESSED = 0x8000,
    IN_MOVING = 0x10000, IN_NEEDS_WRITE = 0x20000;

// Update flags.
constexpr int UPDATE_WAIT = 0x1, UPDATE_DIROP = 0x2, UPDATE_CLOSE = 0x4;
constexpr int UPDATE_WAITWRITE = UPDATE_WAIT;
constexpr int UPDATE_AFTER_DIROP = UPDATE_DIROP;

struct inode {
	LIST_ENTRY(inode) i_hash;	// the inode hash chain
	struct vnode *i_vnode;
	struct ufs_mountdata *i_ump;
	struct vnode *i_devvp;
	uint32_t i_flag;
	dev_t	i_dev;
	ino_t	i_number;
	void	*i_fs;			// the file system's record (ext2: ext2_fs)
	struct ufs_dirslot i_dirslot;
	void	*i_lockf;
	uint64_t i_modrev;
	int	i_freedmode;		// ext2: 1 = free the inode number at reclaim
	uid_t	i_owner;
	gid_t	i_group;
	// Copies of fields of the on-disk image (FFS); every change stores
	// both (ufs_setdin and friends below).
	uint16_t i_filemode;		// 0: the inode is free
	int16_t	i_nlink;
	uint64_t i_size;
	uint32_t i_flags;		// persistent file flags
	int32_t	i_gennum;
	void	*i_dinimage;		// ffs_dinode1 or ffs_dinode2 by um_layout
	// FFS allocation hints.
	int64_t	i_ffs_first_data_blk;
	int64_t	i_ffs_first_indir_blk;
	// ext2's part.
	struct ext2_disk_inode *i_e2din;
	daddr_t	i_ext2_lastlbn;
	daddr_t	i_ext2_lastpbn;
};

// Persistent file flags (i_flags).
constexpr uint32_t FLAG_USER_IMMUTABLE = 0x2, FLAG_USER_APPEND = 0x4, FLAG_OPAQUE_DIR = 0x8,
    FLAG_SYS_IMMUTABLE = 0x20000, FLAG_SYS_APPEND = 0x40000, SF_SNAPSHOT = 0x200000,
    SF_LOGFILE = 0x400000, SF_SNAPBROKEN = 0x800000;
constexpr uint32_t FLAGS_IMMUTABLE = 0x20002, FLAGS_APPEND = 0x40004,
    FLAGS_IMMUTABLE_OR_APPEND = 0x60006;

constexpr ino_t UFS_WHITEOUT_INUMBER = 1;
constexpr int UFS_LINK_MAX = 32767;

#define VTOI(vp)	((struct inode *)(vp)->v_data)
#define ITOV(ip)	((ip)->i_vnode)
#define VFSTOUFS(mp)	((struct ufs_mountdata *)(mp)->mnt_data)

// The inode hash (device, inode number) -> in-core inode.
void	ufs_ihashinit(void);
void	ufs_ihashdone(void);
struct vnode *ufs_ihashlookup(dev_t, ino_t);
int	ufs_ihashget(dev_t, ino_t, int, struct vnode **);
void	ufs_ihashins(struct inode *);
void	ufs_ihashrem(struct inode *);

// One step of the path through the indirect blocks: the logical block
// number naming the indirect block (negative) and the slot in it.
constexpr int UFS_INDIR_LEVELS = 3;
struct ufs_indirstep {
	daddr_t	is_lbn;
	int32_t	is_index;
	int32_t	is_fetched;
};

int	ufs_getlbns(struct vnode *, daddr_t, struct ufs_indirstep *, int *);
int	ufs_bmaparray(struct vnode *, daddr_t, daddr_t *, struct ufs_indirstep *, int *, int *,
	    bool (*)(const struct ufs_mountdata *, daddr_t, daddr_t));
bool	ufs_issequential(const struct ufs_mountdata *, daddr_t, daddr_t);
// The inode's block pointer i (0-11 direct, 12-14 indirect).
daddr_t	ufs_inode_blkptr(const struct inode *, int);
int	ufs_bmap(void *);
int	ufs_strategy(void *);

// Directory damage: reported, and on a writable mount the file system is
// made read-only so it does no further harm.
void	ufs_dirbad(struct inode *, off_t, const char *);

extern kmutex_t ufs_hashlock;

// The on-disk image of an FFS inode in its layout.
static inline struct ffs_dinode1 *
ufs_din1(const struct inode *ip)
{
	return (struct ffs_dinode1 *)ip->i_dinimage;
}

static inline struct ffs_dinode2 *
ufs_din2(const struct inode *ip)
{
	return (struct ffs_dinode2 *)ip->i_dinimage;
}

static inline bool
ufs_is_ufs2(const struct inode *ip)
{
	return ip->i_ump->um_layout == UFS_LAYOUT_UFS2;
}

// Reads a field of the image by name, in either layout.
#define DIP(ip, f)	(ufs_is_ufs2(ip) ? (int64_t)ufs_din2(ip)->dn_##f : \
			    (int64_t)ufs_din1(ip)->dn_##f)
// Stores a field of the image in the layout's position.
#define DIP_ASSIGN(ip, f, v) do {					\
	if (ufs_is_ufs2(ip))						\
		ufs_din2(ip)->dn_##f = (v);				\
	else								\
		ufs_din1(ip)->dn_##f = (v);				\
} while (0)

// The mirrored fields: in-core copy and image changed together.
static inline void
ufs_set_mode(struct inode *ip, uint16_t mode)
{
	ip->i_filemode = mode;
	DIP_ASSIGN(ip, mode, mode);
}

static inline void
ufs_set_nlink(struct inode *ip, int16_t nlink)
{
	ip->i_nlink = nlink;
	DIP_ASSIGN(ip, nlink, nlink);
}

static inline void
ufs_set_size(struct inode *ip, uint64_t size)
{
	ip->i_size = size;
	DIP_ASSIGN(ip, size, size);
}

static inline void
ufs_set_flags(struct inode *ip, uint32_t flags)
{
	ip->i_flags = flags;
	DIP_ASSIGN(ip, flags, flags);
}

static inline void
ufs_set_gen(struct inode *ip, int32_t gen)
{
	ip->i_gennum = gen;
	DIP_ASSIGN(ip, gen, gen);
}

static inline void
ufs_set_owner(struct inode *ip, uid_t uid)
{
	ip->i_owner = uid;
	DIP_ASSIGN(ip, uid, uid);
}

static inline void
ufs_set_group(struct inode *ip, gid_t gid)
{
	ip->i_group = gid;
	DIP_ASSIGN(ip, gid, gid);
}

// The device number of a special file, in the first block pointer.
static inline dev_t
ufs_get_rdev(const struct inode *ip)
{
	return ufs_is_ufs2(ip) ? (dev_t)ufs_din2(ip)->dn_direct[0] :
	    (dev_t)(uint32_t)ufs_din1(ip)->dn_direct[0];
}

static inline void
ufs_set_rdev(struct inode *ip, dev_t dev)
{
	if (ufs_is_ufs2(ip))
		ufs_din2(ip)->dn_direct[0] = (int64_t)dev;
	else
		ufs_din1(ip)->dn_direct[0] = (int32_t)(uint32_t)dev;
}

// A snapshot file that is still valid.
static inline bool
ufs_is_live_snapshot(const struct inode *ip)
{
	return (ip->i_flags & (SF_SNAPSHOT | SF_SNAPBROKEN)) == SF_SNAPSHOT;
}

#endif
