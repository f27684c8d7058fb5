// Rename's two steps of their own: locking a directory that takes part,
// and releasing what the rename holds; each check that guards them stops
// the system on a wrong state.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

struct vnode *
lookup(const char *path)
{
	struct vnode *vp = nullptr;
	KT_EXPECT_EQ(namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	return vp;
}

void
mkfile(const char *p)
{
	const long fd = usys(sys_open, sys_open_args{ustr(p), O_WRONLY | O_CREAT, 0644});
	KT_ASSERT(fd >= 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
}

// /a with the files f and g, /b.
void
tree(void)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/a"), 0755}), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/b"), 0755}), 0);
	mkfile("/a/f");
	mkfile("/a/g");
}

void
lock(struct vnode *vp)
{
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
}

enum wrong : int {
	EXIT_FDVP_UNLOCKED,
	EXIT_TDVP_UNLOCKED,
	EXIT_FVP_UNLOCKED,
	EXIT_TVP_UNLOCKED,
	EXIT_FDVP_IS_TVP,
	EXIT_TDVP_IS_FVP,
	LOCK_A_FILE,
	LOCK_ANOTHER_NODE,
};

// Sets up the wrong state and calls the step, which must not return.
void
wrong_state(enum wrong which)
{
	tree();
	struct vnode *a = lookup("/a"), *b = lookup("/b"), *f = lookup("/a/f"),
	             *g = lookup("/a/g");
	struct mount *mp = a->v_mount;
	ktest_console_to_host();
	switch (which) {
	case EXIT_FDVP_UNLOCKED:
		lock(f), lock(b);
		tmpfs_rename_exit(mp, a, f, b, nullptr);
		break;
	case EXIT_TDVP_UNLOCKED:
		lock(a), lock(f);
		tmpfs_rename_exit(mp, a, f, b, nullptr);
		break;
	case EXIT_FVP_UNLOCKED:
		lock(a), lock(b);
		tmpfs_rename_exit(mp, a, f, b, nullptr);
		break;
	case EXIT_TVP_UNLOCKED:
		lock(a), lock(f), lock(b);
		tmpfs_rename_exit(mp, a, f, b, g);
		break;
	case EXIT_FDVP_IS_TVP:
		lock(a), lock(f), lock(b);
		tmpfs_rename_exit(mp, a, f, b, a);
		break;
	case EXIT_TDVP_IS_FVP:
		lock(a), lock(f);
		tmpfs_rename_exit(mp, a, f, f, nullptr);
		break;
	case LOCK_A_FILE:
		(void)tmpfs_rename_lock_directory(f, VP_TO_TMPFS_NODE(f));
		break;
	case LOCK_ANOTHER_NODE:
		(void)tmpfs_rename_lock_directory(a, VP_TO_TMPFS_NODE(b));
		break;
	}
	printf("returned\n");
}

} // namespace

// With everything locked the step releases it: the target directory and
// the source once, the source vnode and a target vnode put.
KTEST(tmpfs_rename_steps, exit_releases_what_a_rename_holds)
{
	tree();
	struct vnode *a = lookup("/a"), *b = lookup("/b"), *f = lookup("/a/f"),
	             *g = lookup("/a/g");
	const u_int frefs = f->v_usecount, grefs = g->v_usecount;
	vref(f);
	vref(g);
	lock(a), lock(f), lock(b), lock(g);
	tmpfs_rename_exit(a->v_mount, a, f, b, g);
	KT_EXPECT_EQ(VOP_ISLOCKED(a), 0);
	KT_EXPECT_EQ(VOP_ISLOCKED(b), 0);
	KT_EXPECT_EQ(VOP_ISLOCKED(f), 0);
	KT_EXPECT_EQ(VOP_ISLOCKED(g), 0);
	KT_EXPECT_EQ(f->v_usecount, frefs);
	KT_EXPECT_EQ(g->v_usecount, grefs);

	// One directory: unlocked once; a target that is the source loses
	// only its reference.
	vref(f);
	vref(f);
	lock(a), lock(f);
	tmpfs_rename_exit(a->v_mount, a, f, a, f);
	KT_EXPECT_EQ(VOP_ISLOCKED(a), 0);
	KT_EXPECT_EQ(VOP_ISLOCKED(f), 0);
	KT_EXPECT_EQ(f->v_usecount, frefs);
	vrele(a), vrele(b), vrele(f), vrele(g);
}

// A live directory stays locked; one removed meanwhile is unlocked again
// and missing.
KTEST(tmpfs_rename_steps, locking_a_directory_finds_it_removed)
{
	tree();
	struct vnode *b = lookup("/b");
	KT_EXPECT_EQ(tmpfs_rename_lock_directory(b, VP_TO_TMPFS_NODE(b)), 0);
	KT_EXPECT_EQ(VOP_ISLOCKED(b), LK_EXCLUSIVE);
	VOP_UNLOCK(b);
	KT_ASSERT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/b")}), 0);
	KT_EXPECT_EQ(tmpfs_rename_lock_directory(b, VP_TO_TMPFS_NODE(b)), ENOENT);
	KT_EXPECT_EQ(VOP_ISLOCKED(b), 0);
	vrele(b);
}

// Run on their own (tmpfs_rename_steps.cmake): each must stop on its check.
KTEST(tmpfs_rename_steps, DISABLED_exit_fdvp_unlocked) { wrong_state(EXIT_FDVP_UNLOCKED); }
KTEST(tmpfs_rename_steps, DISABLED_exit_tdvp_unlocked) { wrong_state(EXIT_TDVP_UNLOCKED); }
KTEST(tmpfs_rename_steps, DISABLED_exit_fvp_unlocked) { wrong_state(EXIT_FVP_UNLOCKED); }
KTEST(tmpfs_rename_steps, DISABLED_exit_tvp_unlocked) { wrong_state(EXIT_TVP_UNLOCKED); }
KTEST(tmpfs_rename_steps, DISABLED_exit_fdvp_is_tvp) { wrong_state(EXIT_FDVP_IS_TVP); }
KTEST(tmpfs_rename_steps, DISABLED_exit_tdvp_is_fvp) { wrong_state(EXIT_TDVP_IS_FVP); }
KTEST(tmpfs_rename_steps, DISABLED_lock_a_file) { wrong_state(LOCK_A_FILE); }
KTEST(tmpfs_rename_steps, DISABLED_lock_another_node) { wrong_state(LOCK_ANOTHER_NODE); }
