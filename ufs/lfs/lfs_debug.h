#ifndef _UFS_LFS_LFS_DEBUG_H_
#define _UFS_LFS_LFS_DEBUG_H_

// The debugging build's write log of the log-structured file system and
// its dumps, most of them for the in-kernel debugger.

#include "sys/types.h"

struct buf;
struct lfs;
struct segment;
struct ffs_dinode1;
struct vop_generic_args;

constexpr int LFS_LOGLENGTH = 1024;
constexpr int LFS_DEBUG_NSUBSYS = 14;
enum : int { DLOG_SEG = 7 };	// the segment lock's subsystem

struct lfs_log_entry {
	const char *op;
	const char *file;
	int	pid;
	int	line;
	int64_t	block;
	unsigned long flags;
};

extern struct lfs_log_entry lfs_log[LFS_LOGLENGTH];
extern int lfs_lognum;
extern int lfs_debug_log_subsys[LFS_DEBUG_NSUBSYS];

// Records one operation on a block under lfs_lock.
void	lfs_log_record(const char *op, const char *file, int line, int64_t lbn, unsigned long);
int	lfs_bwrite_log(struct buf *, const char *file, int line);
void	lfs_debug_log(int subsys, const char *, ...) __printflike(2, 3);
void	lfs_dumplog(void);
void	lfs_dump_super(const struct lfs *);
void	lfs_dump_dinode(const struct ffs_dinode1 *);
void	lfs_check_segsum(struct lfs *, struct segment *, const char *, int);
void	lfs_check_bpp(struct lfs *, struct segment *, const char *, int);
void	lfs_dump_vop(void *);

#endif
