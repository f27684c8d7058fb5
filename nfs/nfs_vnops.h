// The NFS client's vnode operation vectors.
#ifndef _NFS_NFS_VNOPS_H_
#define _NFS_NFS_VNOPS_H_

#include "sys/vnode.h"

extern vop_t *nfsv2_vnodeop_p;
extern vop_t *spec_nfsv2nodeop_p;
extern vop_t *fifo_nfsv2nodeop_p;
extern const struct vnodeopv_desc *const nfs_vnodeopv_descs[];

#endif
