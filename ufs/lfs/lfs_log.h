#ifndef _UFS_LFS_LFS_LOG_H_
#define _UFS_LFS_LFS_LOG_H_

// The file system's entries in the debugging build's write log, and its
// logged writes: plain writes when the log's library is not linked.

#include "sys/buf.h"
#include "sys/vnode.h"
#include "ufs/lfs/lfs_debug.h"

#pragma weak lfs_log_record
#pragma weak lfs_bwrite_log

inline void
lfs_enter_log(const char *op, int64_t lbn, unsigned long flags,
    const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
	if (__predict_false(lfs_log_record != nullptr))
		lfs_log_record(op, file, line, lbn, flags);
}

inline int
lfs_bwrite_logged(struct buf *bp, const char *file = __builtin_FILE(),
    int line = __builtin_LINE())
{
	if (__predict_false(lfs_bwrite_log != nullptr))
		return lfs_bwrite_log(bp, file, line);
	return VOP_BWRITE(bp->b_vp, bp);
}

#endif
