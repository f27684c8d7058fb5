/*
 * Lets tests drive the buffer cache through vnodes that belong to no file system. Their operations
 * vector sends each transfer to a routine stored in the vnode itself, by default that of the test
 * block device. Booting sets up the VFS, then the cache, then registers the vector, and must come
 * before the first vnode is made. A helper also reaches the vm sysctl nodes by name.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "sys/fstrans.h"
#include "sys/conf.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "tests/runner/ktest.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/kern/bio/tbd.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/support/tsup_proc.h"

int physmem;
int bio_ioctls;
u_long bio_last_ioctl;

namespace {

// Filled in by vfs_opv_init() during boot; vnodes made earlier would get a null vector.
vop_t *bio_vnodeop_p;

int
bio_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	// v_data holds the strategy function itself, as stored by bio_vnode(), not a pointer to
	// per-file data.
	void (*fn)(struct buf *) = (void (*)(struct buf *))ap->a_vp->v_data;
	(*fn)(ap->a_bp);
	return 0;
}

int
bio_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	return vflushbuf(ap->a_vp, ap->a_flags);
}

// The vnode is its own device: block n is device block n.
int
bio_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	// A run of 0 says that no further contiguous blocks follow.
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	return 0;
}

int
bio_ioctl(void *v)
{
	struct vop_ioctl_args *ap = (struct vop_ioctl_args *)v;
	// Only counts and records the command, then reports success. Nothing here resets the count.
	bio_ioctls++;
	bio_last_ioctl = ap->a_command;
	return 0;
}

int
bio_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	*ap->a_recycle = false;
	return 0;
}

// Operations not listed fall to the default entry and fail. The lock entries do no locking.
const struct vnodeopv_entry_desc bio_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_strategy_desc, bio_strategy},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_fsync_desc, bio_fsync},
	{&vop_bmap_desc, bio_bmap},
	{&vop_ioctl_desc, bio_ioctl},
	{&vop_lock_desc, genfs_nolock},
	{&vop_unlock_desc, genfs_nounlock},
	{&vop_islocked_desc, genfs_noislocked},
	{&vop_inactive_desc, bio_inactive},
	{&vop_reclaim_desc, genfs_nullop},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};
const struct vnodeopv_desc bio_vnodeop_opv_desc = {&bio_vnodeop_p, bio_vnodeop_entries};

} // namespace

void
bio_boot_nodevice(int pages)
{
	vfs_boot(0);
	// Must be set before the cache starts, which takes its size from it.
	physmem = pages;
	tsup_bio_start();
	static const struct vnodeopv_desc *const descs[] = {&bio_vnodeop_opv_desc, nullptr};
	vfs_opv_init(descs);
}

void
bio_boot(int pages)
{
	bio_boot_nodevice(pages);
	tbd_attach();
}

struct vnode *
bio_vnode(void (*strategy)(struct buf *))
{
	struct vnode *vp;
	int error = getnewvnode(VT_NON, nullptr, bio_vnodeop_p, nullptr, &vp);
	KASSERT(error == 0);
	vp->v_type = VREG;
	vp->v_data = (void *)(strategy != nullptr ? strategy : tbd_strategy);
	return vp;
}

int
bio_read(struct vnode *vp, int64_t blkno, int size, struct buf **bpp)
{
	return bread(vp, blkno, size, nullptr, 0, bpp);
}

// Works in two steps: a query lists the nodes under vm, then the number found for the name is used
// for the access itself. A null oldv skips the read and a null newv the write; an unknown name
// gives ENOENT.
int
bio_sysctl_vm(const char *leaf, int *oldv, const int *newv)
{
	struct sysctlnode nodes[64];
	size_t len = sizeof(nodes);
	int qname[2] = {CTL_VM, CTL_QUERY};
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	q.sysctl_flags = SYSCTL_VERSION;
	int error = old_sysctl(qname, 2, nodes, &len, &q, sizeof(q), nullptr);
	if (error != 0)
		return error;
	// The query has set len to the bytes it returned, so this is the number of nodes.
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++) {
		if (strcmp(nodes[i].sysctl_name, leaf) != 0)
			continue;
		int name[2] = {CTL_VM, nodes[i].sysctl_num};
		size_t olen = sizeof(int);
		return old_sysctl(name, 2, oldv, oldv != nullptr ? &olen : nullptr,
		    (void *)newv, newv != nullptr ? sizeof(int) : 0, nullptr);
	}
	return ENOENT;
}
