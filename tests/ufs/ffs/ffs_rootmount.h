// An FFS root for the tests that run ARM programs over the system-call
// table: a memory disk's file system mounted read-write on "/".
#ifndef _TESTS_UFS_FFS_FFS_ROOTMOUNT_H_
#define _TESTS_UFS_FFS_FFS_ROOTMOUNT_H_

struct mount;
struct vnode;
struct tsup_memdisk;

// The disk attached as "ffa", its file system mounted on "/" and listed;
// null when it does not mount. The device vnode in *devvpp.
struct mount *ffs_rootmount(struct tsup_memdisk *, struct vnode **devvpp);

#endif
