// The in-core inode and the per-mount record shared by the UFS family
// (FFS and ext2); each file system reaches its own code through ufsops.
#ifndef _UFS_UFS_INODE_H_
#define _UFS_UFS_INODE_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "miscfs/genfs/genfs_node.h"
#include "ufs/ffs/fs.h"

struct vnode;
struct mount;
struct buf;
struct kauth_cred;
struct timespec;
struct ext2_disk_inode;
struct ffs_fsload;
struct ext2_fs;
struct dquot;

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
struct lbnentry;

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
	// Quotas, per type (user, group): the open quota file and the
	// credential its I/O uses, the grace periods in seconds, and
	// QSTATE_OPENING/QSTATE_CLOSING; dqlock (ufs/ufs/quota.h).
	struct vnode *um_quotas[2];
	struct kauth_cred *um_qcred[2];
	int64_t	um_bgrace[2];
	int64_t	um_igrace[2];
	uint8_t	um_qstate[2];
	uint64_t umq2_bsize;		// second quota format: block size and offset mask
	uint64_t umq2_bmask;
	uint32_t um_ptrsperblk;		// block pointers in an indirect block
	int	um_ptrshift;
	int	um_ptrtodevshift;	// file-system block to 512-byte device block
	int	um_bshift;		// log2 of the file-system block size
	int	um_seqstep;
	int	um_shortlinkmax;	// links shorter than this live in the inode
	int	um_dirchunk;		// directory block size
	off_t	um_filesizemax;
	int32_t	um_fragsize;		// fragment bytes where um_fs is no FFS superblock
	// FFS: the superblock totals, the summary array and every change of a
	// group header's maps; never held across I/O. Innermost of the file
	// system's locks (taken under the vnode lock and a busy buffer).
	kmutex_t um_lock;
	struct ffs_fsload *um_fsload;	// FFS: the load record (um_fs is its superblock)
	void	*um_snapinfo;		// FFS: the snapshots (ffs_snapinfo), or null
};

// i_flag
constexpr uint32_t IN_ACCESS = 0x1, IN_CHANGE = 0x2, IN_UPDATE = 0x4, IN_MODIFIED = 0x8,
    IN_RENAME = 0x10, IN_SHLOCK = 0x20, IN_EXLOCK = 0x40, IN_CLEANING = 0x100,
    IN_ADIROP = 0x200, IN_SPACECOUNTED = 0x400, IN_MODIFY = 0x2000, IN_CDIROP = 0x4000,
    IN_ACCESSED = 0x8000,
    IN_MOVING = 0x10000, IN_NEEDS_WRITE = 0x20000, IN_PAGING = 0x40000;
// Only the access time changed: the inode may be written lazily.
constexpr uint32_t IN_LAZYWRITE = IN_ACCESSED;

// i_flags: the persistent file flags.
constexpr uint32_t FLAG_USER_IMMUTABLE = 0x2, FLAG_USER_APPEND = 0x4, FLAG_OPAQUE_DIR = 0x8,
    FLAG_SYS_IMMUTABLE = 0x20000, FLAG_SYS_APPEND = 0x40000, SF_SNAPSHOT = 0x200000,
    SF_LOGFILE = 0x400000, SF_SNAPBROKEN = 0x800000;
constexpr uint32_t FLAGS_IMMUTABLE = 0x20002, FLAGS_APPEND = 0x40004;

// Block-allocation flags of the balloc operation.
constexpr int BALLOC_CLEAR = 0x1, BALLOC_SYNC = 0x2, BALLOC_METAONLY = 0x4, BALLOC_CONTIG = 0x8;

// Update flags.
constexpr int UPDATE_WAIT = 0x1, UPDATE_DIROP = 0x2, UPDATE_CLOSE = 0x4;
constexpr int UPDATE_WAITWRITE = UPDATE_WAIT;
constexpr int UPDATE_AFTER_DIROP = UPDATE_DIROP;

struct inode {
	struct genfs_node i_gnode;	// first: the page I/O finds it through v_data
	LIST_ENTRY(inode) i_hash;	// the inode hash chain
	struct vnode *i_vnode;
	struct ufs_mountdata *i_ump;
	struct vnode *i_devvp;
	uint32_t i_flag;
	dev_t	i_dev;
	ino_t	i_number;
	void	*i_fs;			// the file system's record (ext2: ext2_fs)
	struct ufs_dirslot i_dirslot;
	struct lockf *i_lockf;
	uint64_t i_modrev;
	struct dquot *i_quotarecs[2];	// user and group quota records, or null
	int	i_freedmode;		// ext2: 1 = free the inode number at reclaim
	uid_t	i_owner;
	gid_t	i_group;
	// Mirrors of the on-disk image (FFS; ext2 keeps its own image): change
	// them with the ufs_set_* routines so both copies move together.
	uint16_t i_filemode;		// 0: the inode is free
	int16_t	i_nlink;
	uint64_t i_size;
	uint32_t i_flags;
	uint32_t i_gennum;
	void	*i_dinimage;		// ffs_dinode1 or ffs_dinode2 by um_layout
	// FFS's part: hints for contiguous allocation.
	int64_t	i_ffs_first_data_blk;
	int64_t	i_ffs_first_indir_blk;
	// ext2's part.
	struct ext2_disk_inode *i_e2din;
	daddr_t	i_ext2_lastlbn;
	daddr_t	i_ext2_lastpbn;
	// LFS's part: fragments charged, written or not, and the blocks that
	// exist only as dirty pages.
	int64_t	i_lfs_effnblocks;
	struct lbnentry *i_lfs_lbtree;
	int	i_lfs_nbtree;
	int32_t	i_lfs_fragsize[UFS_NDADDR];	// bytes on disk of each direct block
	int32_t	i_lfs_slotaddr;			// inode block of the last copy, this pass
	int	i_lfs_slot;
	uint8_t	i_lfs_deleted;			// freed: its buffers are dropped, not written
	TAILQ_ENTRY(inode) i_lfs_dchain;	// LFS: on the volume's marked-vnode chain
	TAILQ_ENTRY(inode) i_lfs_pchain;	// LFS: on the volume's paging chain (IN_PAGING)
	uint8_t	i_lfs_iflags;
};

#define VTOI(vp)	((struct inode *)(vp)->v_data)
#define ITOV(ip)	((ip)->i_vnode)
#define VFSTOUFS(mp)	((struct ufs_mountdata *)(mp)->mnt_data)

// The inode hash (device, inode number) -> in-core inode.
void	ufs_ihashinit(void);
void	ufs_ihashdone(void);
struct vnode *ufs_ihashlookup(dev_t, ino_t);
struct vnode *ufs_ihashlookup_interlocked(dev_t, ino_t);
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

// The mirrored fields of an FFS inode, in core and in its on-disk image.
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

static inline void
ufs_set_mode(struct inode *ip, uint16_t mode)
{
	ip->i_filemode = mode;
	ufs_din1(ip)->dn_mode = mode;	// same place in both layouts
}

static inline void
ufs_set_nlink(struct inode *ip, int16_t n)
{
	ip->i_nlink = n;
	ufs_din1(ip)->dn_nlink = n;
}

static inline void
ufs_set_size(struct inode *ip, uint64_t size)
{
	ip->i_size = size;
	if (ufs_is_ufs2(ip))
		ufs_din2(ip)->dn_size = size;
	else
		ufs_din1(ip)->dn_size = size;
}

static inline void
ufs_set_flags(struct inode *ip, uint32_t flags)
{
	ip->i_flags = flags;
	if (ufs_is_ufs2(ip))
		ufs_din2(ip)->dn_flags = flags;
	else
		ufs_din1(ip)->dn_flags = flags;
}

static inline void
ufs_set_gen(struct inode *ip, uint32_t gen)
{
	ip->i_gennum = gen;
	if (ufs_is_ufs2(ip))
		ufs_din2(ip)->dn_gen = (int32_t)gen;
	else
		ufs_din1(ip)->dn_gen = (int32_t)gen;
}

static inline void
ufs_set_owner(struct inode *ip, uid_t uid, gid_t gid)
{
	ip->i_owner = uid;
	ip->i_group = gid;
	if (ufs_is_ufs2(ip)) {
		ufs_din2(ip)->dn_uid = uid;
		ufs_din2(ip)->dn_gid = gid;
	} else {
		ufs_din1(ip)->dn_uid = uid;
		ufs_din1(ip)->dn_gid = gid;
	}
}

// Blocks held, in 512-byte units.
static inline int64_t
ufs_blocks(const struct inode *ip)
{
	return ufs_is_ufs2(ip) ? (int64_t)ufs_din2(ip)->dn_blocks : ufs_din1(ip)->dn_blocks;
}

static inline void
ufs_add_blocks(struct inode *ip, int64_t n)
{
	if (ufs_is_ufs2(ip))
		ufs_din2(ip)->dn_blocks = (uint64_t)((int64_t)ufs_din2(ip)->dn_blocks + n);
	else
		ufs_din1(ip)->dn_blocks = (int32_t)(ufs_din1(ip)->dn_blocks + n);
}

// The device number of a special file, kept in the first block pointer:
// 32 bits in UFS1, 64 in UFS2.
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

// Direct (0-11) and indirect (0-2) pointers of an FFS inode's image.
static inline int64_t
ffs_dip_direct(const struct inode *ip, int i)
{
	return ufs_is_ufs2(ip) ? ufs_din2(ip)->dn_direct[i] : ufs_din1(ip)->dn_direct[i];
}

static inline void
ffs_dip_set_direct(struct inode *ip, int i, int64_t v)
{
	if (ufs_is_ufs2(ip))
		ufs_din2(ip)->dn_direct[i] = v;
	else
		ufs_din1(ip)->dn_direct[i] = (int32_t)v;
}

static inline int64_t
ffs_dip_indirect(const struct inode *ip, int i)
{
	return ufs_is_ufs2(ip) ? ufs_din2(ip)->dn_indirect[i] : ufs_din1(ip)->dn_indirect[i];
}

static inline void
ffs_dip_set_indirect(struct inode *ip, int i, int64_t v)
{
	if (ufs_is_ufs2(ip))
		ufs_din2(ip)->dn_indirect[i] = v;
	else
		ufs_din1(ip)->dn_indirect[i] = (int32_t)v;
}

#endif
