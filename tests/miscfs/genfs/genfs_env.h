// Page I/O tests over the real VM system: a memory disk behind a block
// device vnode, ext2 images from mke2fs on it, and a small block-mapped
// file system whose block table the tests lay out (holes included).
#ifndef _TESTS_MISCFS_GENFS_GENFS_ENV_H_
#define _TESTS_MISCFS_GENFS_GENFS_ENV_H_

#include "sys/types.h"

struct mount;
struct vnode;
struct vmspace;

constexpr uint64_t GENFS_ENV_DISK = 4 * 1024 * 1024;
extern uint8_t genfs_env_disk[GENFS_ENV_DISK];
// Transfers the disk saw, and their bytes.
extern int genfs_env_reads, genfs_env_writes;
extern int64_t genfs_env_readbytes, genfs_env_writebytes;
// The largest write seen; tests reset it.
extern int genfs_env_maxwrite;
// The disk's answer to a device request, where a test gives one (else
// ENOTTY).
extern int (*genfs_env_ioctl)(u_long cmd, void *data);

// Once per test: VM, processes, VFS, buffers, pager map, windows, the
// "aiodoned" work queue and the disk. The test's address space.
struct vmspace *genfs_env_boot(void);

// The memory disk's block device vnode (for mounting other images).
struct vnode *genfs_env_devvp(void);

// ext2 (mke2fs options, the host's test tree) mounted read-only unless rw.
int	genfs_env_ext2(const char *opts, struct mount **, bool rw = false);
int	genfs_env_ext2_unmount(struct mount *);
// A file by path under the mount's root, referenced and unlocked.
int	genfs_env_ext2_file(struct mount *, const char *path, struct vnode **);

// A character device whose memory (returned) is two wired kernel pages,
// mapped through its mmap entry; its number.
uint8_t	*genfs_env_tdv(dev_t *);

// The test file system: file block i lives at device block blocks[i]
// (512-byte units), or is a hole (-1). Bytes of allocated blocks read as
// gtfs_byte(file offset) until written.
constexpr int GTFS_MAXBLK = 64;
struct vnode *gtfs_create(int bshift, off_t size, const int64_t *blocks, int nblocks);
// Device block of file block i now (-1: hole), and allocation calls so far.
int64_t	gtfs_block(struct vnode *, int);
int	gtfs_allocs(struct vnode *);
// A 16 KiB file whose pages move through its read and write operations
// on a buffer in memory (filled like gtfs files); the writes it saw.
struct vnode *ctfs_create(uint8_t **data, int **writes);
// The error its reads and writes answer with (0: they work), and the
// I/O flags the last one was given.
extern int ctfs_error, ctfs_ioflag;
inline uint8_t gtfs_byte(off_t off) { return (uint8_t)(off * 31 + off / 4096 + 7); }

#endif
