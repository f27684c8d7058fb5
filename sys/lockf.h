#ifndef _SYS_LOCKF_H_
#define _SYS_LOCKF_H_

#include "sys/types.h"

// Advisory record locks on byte ranges of a file. A file system keeps the
// head of each node's lock list and passes it with the file's size.
struct lockf;
struct vop_advlock_args;
int	lf_advlock(struct vop_advlock_args *, struct lockf **, off_t);
void	lf_init(void);

// The wait message of a waiting request, also how the deadlock walk knows
// an LWP that sleeps on a lock; the per-user record limit and the walk's depth.
extern const char lockstr[];
extern int maxlocksperuid;
extern int maxlockdepth;

#endif
