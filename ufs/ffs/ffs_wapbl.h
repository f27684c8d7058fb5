// The fast file system's journal: log placement, start and stop with the
// mount, replay at mount time and the commit call-backs.
#ifndef _UFS_FFS_FFS_WAPBL_H_
#define _UFS_FFS_FFS_WAPBL_H_

#include "sys/types.h"

struct mount;
struct vnode;
struct ffs_superblock;

// fs_jlocation
constexpr uint8_t FFS_WAPBL_LOC_NONE = 0, FFS_WAPBL_LOC_PARTITION = 1, FFS_WAPBL_LOC_FILE = 2;
// fs_jflags
constexpr uint32_t FFS_WAPBL_FLAG_CREATE = 0x1, FFS_WAPBL_FLAG_CLEAR = 0x2;
constexpr uint64_t FFS_WAPBL_MINLOG = 1048576, FFS_WAPBL_MAXLOG = 67108864;

int	ffs_wapbl_start(struct mount *);
int	ffs_wapbl_stop(struct mount *, int);
int	ffs_wapbl_replay_start(struct mount *, struct ffs_superblock *, struct vnode *);
void	ffs_wapbl_replay_finish(struct mount *);
void	ffs_wapbl_sync_metadata(struct mount *, daddr_t *, int *, int);
void	ffs_wapbl_abort_sync_metadata(struct mount *, daddr_t *, int *, int);
int	wapbl_log_position(struct mount *, struct ffs_superblock *, struct vnode *, daddr_t *,
	    size_t *, size_t *, uint64_t *);

// The default log for a file system of that many bytes: 1/1024 of it,
// between 1 MiB and 64 MiB.
uint64_t ffs_wapbl_default_len(uint64_t);
// The i-th group the log search visits among ncg, or -1 past the ends.
int	ffs_wapbl_cg_visit(int ncg, int i);
// The log after the file system on a partition of partblks device blocks:
// its start and length in device blocks, or ENOSPC without room.
int	ffs_wapbl_place_end(uint64_t fs_size_frags, int fragbshift, uint64_t partblks,
	    daddr_t *, size_t *);

// The search for a contiguous run of free blocks for a log file of size
// bytes (strict: the whole run, else a quarter will do): the first data
// block, the first indirect block and the usable blocks (the usable blocks
// of the best run are reported when it is too short as well).
int	ffs_wapbl_log_run(struct ffs_superblock *, int version, struct vnode *devvp,
	    struct vnode *vp, uint64_t size, bool strict, int64_t *, int64_t *, int64_t *);

#endif
