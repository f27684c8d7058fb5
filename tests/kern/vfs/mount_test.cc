// File-system registration, mounts and unmounts.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"

namespace {

int
do_mount(const char *path, int flags, struct mount **mpp = nullptr)
{
	struct vnode *vp;
	int error = namei_simple_kernel(path, NSM_FOLLOW_NOEMULROOT, &vp);
	if (error != 0)
		return error;
	struct vfsops *ops = vfs_getopsbyname("testfs");
	size_t len = 0;
	error = mount_domount(curlwp, &vp, ops, (const char *)(uintptr_t)ustr(path), flags,
	    nullptr, &len);
	if (vp != nullptr)
		vrele(vp);
	if (error == 0 && mpp != nullptr) {
		KASSERT(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp) == 0);
		*mpp = vp->v_mount;
		vrele(vp);
	}
	return error;
}

struct vfsops dup_ops;

} // namespace

KTEST(vfs_mount, registration_rules)
{
	vfs_boot(0);
	dup_ops = testfs_vfsops;
	dup_ops.vfs_refcount = 0;
	KT_EXPECT_EQ(vfs_attach(&dup_ops), EEXIST);
	KT_EXPECT_EQ(vfs_detach(&dup_ops), ESRCH);
	struct vfsops *ops = vfs_getopsbyname("testfs");
	KT_ASSERT(ops == &testfs_vfsops);
	KT_EXPECT_EQ(vfs_detach(ops), EBUSY);		// the root mount and our reference
	vfs_delref(ops);
	KT_EXPECT(vfs_getopsbyname("nosuchfs") == nullptr);
	KT_EXPECT_EQ(makefstype("ab"), ('a' << 2) ^ 'b');
}

KTEST(vfs_mount, user_mount_policy)
{
	vfs_boot(1000);
	static const struct {
		u_long	flags;
		int	error;
	} cases[] = {
		{0, EPERM},
		{MNT_NODEV, EPERM},
		{MNT_NOSUID, EPERM},
		{MNT_NODEV | MNT_NOSUID, 0},
		{MNT_NODEV | MNT_NOSUID | MNT_EXPORTED, EPERM},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(usermount_common_policy(nullptr, c.flags), c.error);
	struct mount m;
	m.mnt_flag = MNT_NOEXEC;
	KT_EXPECT_EQ(usermount_common_policy(&m, MNT_NODEV | MNT_NOSUID), EPERM);
	KT_EXPECT_EQ(usermount_common_policy(&m, MNT_NODEV | MNT_NOSUID | MNT_NOEXEC), 0);
	// An ordinary user: refused by the security model.
	testfs_mknode(vfs_rootnode(), "mnt", VDIR, nullptr);
	KT_EXPECT_EQ(do_mount("/mnt", 0), EPERM);
}

KTEST(vfs_mount, mount_and_unmount)
{
	struct proc *p = vfs_boot(0);
	struct tnode *root = vfs_rootnode();
	testfs_mknode(root, "mnt", VDIR, nullptr);
	testfs_mknode(root, "file", VREG, "x");
	KT_EXPECT_EQ(do_mount("/file", 0), ENOTDIR);

	// A process whose current directory is covered finds itself in the
	// new root.
	struct cwdinfo *cwdi = cwdinit();
	p->p_cwdi = cwdi;
	struct vnode *mntvp;
	KT_ASSERT(namei_simple_kernel("/mnt", NSM_FOLLOW_NOEMULROOT, &mntvp) == 0);
	vrele(cwdi->cwdi_cdir);
	cwdi->cwdi_cdir = mntvp;
	struct mount *mp = nullptr;
	KT_ASSERT_EQ(do_mount("/mnt", MNT_NODEV | MNT_UPDATE, &mp), 0);
	KT_EXPECT(mp != vfs_rootmount);
	KT_EXPECT(cwdi->cwdi_cdir != mntvp);
	KT_EXPECT((cwdi->cwdi_cdir->v_vflag & VV_ROOT) != 0);
	KT_EXPECT(cwdi->cwdi_cdir->v_mount == mp);
	KT_EXPECT_EQ(mp->mnt_flag & (MNT_NODEV | MNT_UPDATE), MNT_NODEV);
	KT_EXPECT(mp->mnt_stat.f_fsidx.__fsid_val[0] != vfs_rootmount->mnt_stat.f_fsidx.__fsid_val[0]);
	KT_EXPECT_EQ(mp->mnt_stat.f_fsidx.__fsid_val[1], vfs_rootmount->mnt_stat.f_fsidx.__fsid_val[1]);

	// Open files keep it mounted, and it stays usable.
	testfs_mknode(testfs_root(mp), "inside", VREG, "in");
	const int fd = uopen("/mnt/inside", O_RDONLY);
	KT_ASSERT_EQ(fd, 0);
	// A read-write mount has its syncer vnode, also after a refused
	// unmount.
	KT_EXPECT(mp->mnt_syncer != nullptr);
	KT_EXPECT_EQ(dounmount(mp, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(mp->mnt_iflag & IMNT_UNMOUNT, 0);
	KT_EXPECT(mp->mnt_syncer != nullptr);
	KT_EXPECT_EQ(uopen("/mnt/inside", O_RDONLY), 1);
	KT_EXPECT_EQ(uclose(1), 0);
	KT_EXPECT_EQ(vfs_busy(mp, nullptr), 0);
	vfs_unbusy(mp, false, nullptr);
	// While an unmount holds it, busying fails at once.
	rw_enter(&mp->mnt_unmounting, RW_WRITER);
	KT_EXPECT_EQ(vfs_busy(mp, nullptr), EBUSY);
	rw_exit(&mp->mnt_unmounting);
	KT_EXPECT_EQ(uclose(fd), 0);
	// The current directory holds the root still.
	vrele(cwdi->cwdi_cdir);
	cwdi->cwdi_cdir = nullptr;
	KT_EXPECT_EQ(dounmount(mp, 0, curlwp), 0);
	KT_EXPECT(mntvp->v_mountedhere == nullptr);
	struct tnode *tn = nullptr;
	struct vnode *vp;
	KT_ASSERT(namei_simple_kernel("/mnt", NSM_FOLLOW_NOEMULROOT, &vp) == 0);
	tn = (struct tnode *)vp->v_data;
	KT_EXPECT(vp->v_mount == vfs_rootmount);
	KT_EXPECT(tn == root->tn_ents[0]);
	vrele(vp);
}

KTEST(vfs_mount, only_writable_synchronous_mounts_have_a_syncer_vnode)
{
	vfs_boot(0);
	testfs_mknode(vfs_rootnode(), "ro", VDIR, nullptr);
	testfs_mknode(vfs_rootnode(), "async", VDIR, nullptr);
	struct mount *ro = nullptr, *async = nullptr;
	KT_ASSERT_EQ(do_mount("/ro", MNT_RDONLY, &ro), 0);
	KT_ASSERT_EQ(do_mount("/async", MNT_ASYNC, &async), 0);
	KT_EXPECT(ro->mnt_syncer == nullptr);
	KT_EXPECT(async->mnt_syncer == nullptr);
	KT_EXPECT_EQ(dounmount(ro, 0, curlwp), 0);
	KT_EXPECT_EQ(dounmount(async, 0, curlwp), 0);
}

KTEST(vfs_mount, a_refused_update_of_a_writable_root_is_reported)
{
	vfs_boot(0);
	struct mount *mp = vfs_rootmount;
	// Mounted without the mount call, as a network root is: writable,
	// and no syncer vnode yet.
	KT_ASSERT(mp->mnt_syncer == nullptr);
	KT_ASSERT_EQ(mp->mnt_flag & (MNT_RDONLY | MNT_ASYNC), 0);
	const char *root = (const char *)(uintptr_t)ustr("/");
	register_t rv = 0;
	KT_EXPECT_EQ(do_sys_mount(curlwp, nullptr, nullptr, root, MNT_UPDATE | MNT_NOSUID, nullptr,
	    UIO_SYSSPACE, 0, &rv), EOPNOTSUPP);
	KT_EXPECT_EQ(mp->mnt_flag & MNT_NOSUID, 0);
	// The syncer vnode it lacked comes all the same.
	KT_EXPECT(mp->mnt_syncer != nullptr);
}

KTEST(vfs_mount, forced_unmount_cleans_open_vnodes)
{
	vfs_boot(0);
	testfs_mknode(vfs_rootnode(), "mnt", VDIR, nullptr);
	struct mount *mp = nullptr;
	KT_ASSERT_EQ(do_mount("/mnt", 0, &mp), 0);
	testfs_mknode(testfs_root(mp), "inside", VREG, "in");
	const int fd = uopen("/mnt/inside", O_RDONLY);
	KT_ASSERT_EQ(fd, 0);
	// Hold a reference on the mount so it can be looked at afterwards.
	KT_EXPECT_EQ(vfs_busy(mp, nullptr), 0);
	vfs_unbusy(mp, true, nullptr);
	KT_EXPECT_EQ(dounmount(mp, MNT_FORCE, curlwp), 0);
	KT_EXPECT((mp->mnt_iflag & IMNT_GONE) != 0);
	KT_EXPECT_EQ(vfs_busy(mp, nullptr), ENOENT);
	// The open file is dead: reads fail, close works.
	struct file *fp = fd_getfile(0);
	struct vnode *vp = (struct vnode *)fp->f_data;
	fd_putfile(0);
	KT_EXPECT(vp->v_op == dead_vnodeop_p);
	KT_EXPECT_EQ(uclose(fd), 0);
	vfs_destroy(mp);
}
