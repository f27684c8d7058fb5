// A small file system in memory over the shared UFS layer, for its tests:
// UFS1 inodes in a table, 4 KiB blocks on a RAM disk, 512-byte directory
// blocks, and inode operations (allocation, block allocation, truncation)
// as simple as they can be. Directories, names and attributes are the UFS
// layer's own; the disk bytes can be read and written by the tests.
#ifndef _TESTS_UFS_UFS_MEMUFS_H_
#define _TESTS_UFS_UFS_MEMUFS_H_

#include "sys/types.h"

struct mount;
struct vnode;
struct ffs_dinode1;

constexpr int MEMUFS_BSIZE = 4096;
constexpr int MEMUFS_NBLOCKS = 512;
constexpr int MEMUFS_NINODES = 128;

extern uint8_t memufs_disk[MEMUFS_NBLOCKS * MEMUFS_BSIZE];
extern struct ffs_dinode1 memufs_inodes[MEMUFS_NINODES];
extern struct mount *memufs_mount;

// Boots the VFS, makes an empty file system (typed entries unless old
// format) and mounts it as the current directory of the test process.
void	memufs_boot(bool oldformat = false);
// The bytes of file block lbn of inode ino on the disk.
uint8_t	*memufs_block(ino_t ino, int lbn);
// Blocks and inodes in use.
int	memufs_blocks_used(void);
int	memufs_inodes_used(void);
// The inode a path names (no links followed), or 0.
ino_t	memufs_ino(const char *path);

#endif
