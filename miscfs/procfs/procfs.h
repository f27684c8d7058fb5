#ifndef _MISCFS_PROCFS_PROCFS_H_
#define _MISCFS_PROCFS_PROCFS_H_

#include "sys/types.h"
#include "sys/vnode.h"

extern struct vfsops procfs_vfsops;
int	procfs_modcmd(int, void *);

#endif
