#ifndef _MISCFS_FDESC_FDESC_H_
#define _MISCFS_FDESC_FDESC_H_

#include "sys/types.h"
#include "sys/vnode.h"

extern struct vfsops fdesc_vfsops;
int	fdesc_modcmd(int, void *);

#endif
