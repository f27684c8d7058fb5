// A small file system in memory for the VFS tests: directories, regular
// files, symbolic links and device nodes, with its own vnode operations.
#ifndef _TESTS_KERN_VFS_TESTFS_H_
#define _TESTS_KERN_VFS_TESTFS_H_

#include "sys/types.h"
#include "sys/vnode.h"

struct mount;
struct vfsops;

constexpr int TESTFS_MAXENT = 64;

struct tnode {
	enum vtype tn_type;
	mode_t	tn_mode;
	uid_t	tn_uid;
	ino_t	tn_ino;
	int	tn_nlink;
	dev_t	tn_rdev;
	char	*tn_data;		// file contents or link text
	size_t	tn_size;
	size_t	tn_cap;
	struct tnode *tn_parent;
	char	tn_names[TESTFS_MAXENT][64];
	struct tnode *tn_ents[TESTFS_MAXENT];
	struct vnode *tn_vp;
	struct mount *tn_mp;
};

extern struct vfsops testfs_vfsops;
extern vop_t *testfs_vnodeop_p;

// Counters and hooks tests look at.
extern int testfs_ioctls;			// VOP_IOCTL calls reaching the file system
extern int testfs_inactives;
extern int testfs_reclaims;
extern void (*testfs_inactive_hook)(struct vnode *);

struct tnode *testfs_root(struct mount *);
// Nodes made directly in a directory, outside any lookup.
struct tnode *testfs_mknode(struct tnode *dir, const char *name, enum vtype, const char *data);
int	testfs_vget(struct mount *, struct tnode *, struct vnode **);

#endif
