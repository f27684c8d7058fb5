// The in-core inode and the per-mount record shared by the UFS family
// (FFS and ext2); each file system reaches its own code through ufsops.
#ifndef _UFS_UFS_INODE_H_
#define _UFS_UFS_INODE_H_

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"

struct vnode;
struct mount;
struct buf;
struct kauth_cred;
struct timespec;
struct ext2_disk_inode;
struct ext2_fs;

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

// Flags of a file system's balloc.
constexpr int BALLOC_CLEAR = 0x1, BALLOC_SYNC = 0x2, BALLOC_METAONLY = 0x4, BALLOC_CONTIG = 0x8;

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
	// ext2's part.
	struct ext2_disk_inode *i_e2din;
	daddr_t	i_ext2_lastlbn;
	daddr_t	i_ext2_lastpbn;
};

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

#endif
