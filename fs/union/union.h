#ifndef _FS_UNION_UNION_H_
#define _FS_UNION_UNION_H_

// The union file system: an upper tree that takes every change merged
// with a lower tree that is only read.

#include "sys/types.h"

struct vfsops;
extern struct vfsops union_vfsops;
int	union_modcmd(int, void *);

#endif
