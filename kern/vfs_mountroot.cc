// Mounting the root file system at start-up: the root device's vnode is
// opened, the configured type (or every type that can) is asked to mount
// it, and the mounted root becomes the first processes' current directory.

#include "sys/types.h"
#include "sys/module.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/device.h"
#include "sys/proc.h"
#include "sys/filedesc.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "kern/kern_subr.h"
#include "lib/libkern/libkern.h"

extern struct proc *initproc;
// On-demand loading of file-system modules, in kernels with modules.

namespace {

int
mount_named_type(const char *name)
{
	struct vfsops *v = vfs_getopsbyname(name);
	if (v == nullptr)
		return EFTYPE;
	if (v->vfs_mountroot == nullptr) {
		vfs_delref(v);
		return EFTYPE;
	}
	int error = v->vfs_mountroot();
	vfs_delref(v);
	return error;
}

void
print_no_fs(void)
{
	mutex_enter(&vfs_list_lock);
	if (LIST_EMPTY(&vfs_list))
		printf("WARNING: No file system modules have been loaded.\n");
	else {
		printf("Supported file systems:");
		struct vfsops *v;
		LIST_FOREACH(v, &vfs_list, vfs_list)
			printf(" %s", v->vfs_name);
		printf("\n");
	}
	mutex_exit(&vfs_list_lock);
	printf("no file system for %s", device_xname(root_device));
	if (device_class(root_device) == DV_DISK)
		printf(" (dev 0x%llx)", (unsigned long long)rootdev);
	printf("\n");
}

// Every attached type that has a root routine, most recently attached first.
int
mount_any_type(void)
{
	mutex_enter(&vfs_list_lock);
	struct vfsops *v = LIST_FIRST(&vfs_list);
	while (v != nullptr) {
		if (v->vfs_mountroot == nullptr) {
			v = LIST_NEXT(v, vfs_list);
			continue;
		}
		v->vfs_refcount++;
		mutex_exit(&vfs_list_lock);
		int error = v->vfs_mountroot();
		mutex_enter(&vfs_list_lock);
		if (error == 0) {
			v->vfs_refcount--;
			mutex_exit(&vfs_list_lock);
			printf("root file system type: %s\n", v->vfs_name);
			return 0;
		}
		// The reference keeps the type on the list while the lock was
		// dropped, so its link is still good.
		struct vfsops *next = LIST_NEXT(v, vfs_list);
		v->vfs_refcount--;
		v = next;
	}
	mutex_exit(&vfs_list_lock);
	print_no_fs();
	return EFTYPE;
}

void
set_cwd(struct cwdinfo *cwdi, struct vnode *vp)
{
	rw_enter(&cwdi->cwdi_lock, RW_WRITER);
	struct vnode *old = cwdi->cwdi_cdir;
	vref(vp);
	cwdi->cwdi_cdir = vp;
	rw_exit(&cwdi->cwdi_lock);
	if (old != nullptr)
		vrele(old);
}

// The root is mounted: it becomes the system's root vnode and the current
// directory of process 0 and of init, which have no root directory.
void
root_mounted(void)
{
	struct mount *mp = TAILQ_FIRST(&mountlist);
	mp->mnt_flag |= MNT_ROOTFS;
	mutex_enter(&vfs_list_lock);
	mp->mnt_op->vfs_refcount++;
	mutex_exit(&vfs_list_lock);
	int error = VFS_ROOT(mp, &rootvnode);
	if (error != 0)
		panic("cannot find root vnode, error=%d", error);
	set_cwd(&cwdi0, rootvnode);
	if (initproc != nullptr && proc_cwdi(initproc) != &cwdi0)
		set_cwd(proc_cwdi(initproc), rootvnode);
	VOP_UNLOCK(rootvnode);
	module_load_vfs_init();
}

} // namespace

const bool vfs_root_mountable = true;

int
vfs_mountroot(void)
{
	int error;

	if (root_device == nullptr)
		panic("vfs_mountroot: root device unknown");

	switch (device_class(root_device)) {
	case DV_IFNET:
		if (rootdev != NODEV)
			panic("vfs_mountroot: rootdev set for DV_IFNET (0x%llx -> %llu,%llu)",
			    (unsigned long long)rootdev, (unsigned long long)major(rootdev),
			    (unsigned long long)minor(rootdev));
		break;
	case DV_VIRTUAL:
		break;
	case DV_DISK:
		if (rootdev == NODEV)
			panic("vfs_mountroot: rootdev not set for DV_DISK");
		if (bdevvp(rootdev, &rootvp) != 0)
			panic("vfs_mountroot: can't get vnode for rootdev");
		vn_lock(rootvp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_OPEN(rootvp, FREAD, FSCRED);
		VOP_UNLOCK(rootvp);
		if (error != 0) {
			printf("vfs_mountroot: can't open root device\n");
			// The next try gets a vnode of its own.
			vrele(rootvp);
			rootvp = nullptr;
			return error;
		}
		break;
	default:
		printf("%s: inappropriate for root file system\n", device_xname(root_device));
		return ENODEV;
	}

	if (rootfstype != nullptr && strcmp(rootfstype, "?") != 0)
		error = mount_named_type(rootfstype);
	else
		error = mount_any_type();

	if (error == 0) {
		root_mounted();
		return 0;
	}
	if (device_class(root_device) == DV_DISK) {
		vn_lock(rootvp, LK_EXCLUSIVE | LK_RETRY);
		(void)VOP_CLOSE(rootvp, FREAD, FSCRED);
		VOP_UNLOCK(rootvp);
		vrele(rootvp);
		rootvp = nullptr;
	}
	return error;
}
