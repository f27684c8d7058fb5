// Snapshots of a mounted fast file system: a file that presents a frozen
// block-for-block image of the file system, kept frozen by copy-on-write
// and by claiming freed blocks.
#ifndef _UFS_FFS_FFS_SNAPSHOT_H_
#define _UFS_FFS_FFS_SNAPSHOT_H_

#include "sys/types.h"

struct mount;
struct vnode;
struct inode;
struct uio;
struct ufs_mountdata;
struct timespec;

// Block-map marks of a snapshot file (any other value is a private copy).
constexpr int64_t FFS_SNAPNOCOPY = 1, FFS_SNAPBLK = 2;

// The vfs_snapshot operation: turns the locked file vp into a snapshot.
// ctime: a struct timespec for the creation time, or null.
int	ffs_snapshot(struct mount *, struct vnode *, void *ctime);
// The mount's snapshots linked at mount, released at unmount.
void	ffs_snapshot_mount(struct mount *);
void	ffs_snapshot_unmount(struct mount *);
// Non-zero when a snapshot took the freed range (the caller keeps it).
int	ffs_snapblkfree(struct ufs_mountdata *, int64_t bno, long size, ino_t inum);
// Before a snapshot file loses its blocks: marks cleared, claimed blocks
// offered to the other snapshots, the file made ordinary.
void	ffs_snapremove(struct vnode *);
// The last name of a snapshot went: its extra reference goes too.
void	ffs_snapgone(struct inode *);
int	ffs_snapshot_read(struct vnode *, struct uio *, int ioflag);
// The allocator changed group g (its header buffer still busy): while a
// snapshot is being made, the group is copied again when it is fixed.
void	ffs_snapshot_cgchanged(struct ufs_mountdata *, int g);
// Groups copied by the last creation's pass 2 (the suspended recopy).
extern int ffs_snapshot_recopied;
// Test hook: runs between pass 1 and the suspension, or null.
extern void (*ffs_snapshot_between_passes)(struct mount *);
// Reads of a snapshot file limited to the file's own size (the block list).
constexpr int FFS_SNAP_OWNSIZE = 0x10000000;

#endif
