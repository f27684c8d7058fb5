// Changing attributes on a read-write mount: what the kernel wrote is
// what debugfs reads, and e2fsck finds the volume consistent.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ext2fs/ext2fs_env.h"

namespace {

// Shared by the tests for what e2fsck and debugfs print, so a result has to be searched before the
// next call reuses the buffer.
char out[16384];

// Asks for just the attributes that fill sets, as vattr_null marks the rest as not given. The
// lambdas passed in capture nothing, which lets them become plain function pointers; a test with
// values of its own builds the vattr itself.
int
setattr(struct vnode *vp, void (*fill)(struct vattr *))
{
	struct vattr va;
	vattr_null(&va);
	fill(&va);
	return VOP_SETATTR(vp, &va, curlwp->l_cred);
}

} // namespace

KTEST(ext2fs_attr, mode_owner_and_times_written_by_the_kernel_are_what_debugfs_reads)
{
	ext2_env_boot();
	// Inodes are laid out differently on these: 1 KB blocks, the old revision 0, and 4 KB blocks
	// with 256-byte inodes.
	const char *opts[] = {"-b 1024", "-r 0 -b 1024", "-b 4096 -I 256"};
	for (const char *o : opts) {
		KT_ASSERT_EQ(ext2_env_mkimage(o, true), 0);
		struct mount *mp;
		KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_ASSERT_EQ(ext2_env_lookup(root, "hello.txt", &vp), 0);
		KT_EXPECT_EQ(setattr(vp, [](struct vattr *va) { va->va_mode = 0604; }), 0);
		KT_EXPECT_EQ(setattr(vp, [](struct vattr *va) {
			va->va_uid = 1234;
			va->va_gid = 77;
		}), 0);
		// The same size changes nothing but the times.
		KT_EXPECT_EQ(setattr(vp, [](struct vattr *va) { va->va_size = 12; }), 0);
		// The times go last, since the changes before them may stamp the file and debugfs has to
		// find exactly these seconds.
		KT_EXPECT_EQ(setattr(vp, [](struct vattr *va) {
			va->va_atime.tv_sec = 1000000000;
			va->va_mtime.tv_sec = 1200000000;
		}), 0);
		// The size of a directory and a link count are not the caller's to set.
		KT_EXPECT_EQ(setattr(root, [](struct vattr *va) { va->va_size = 0; }), EISDIR);
		KT_EXPECT_EQ(setattr(vp, [](struct vattr *va) { va->va_nlink = 3; }), EINVAL);
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(va.va_mode, 0604u);
		KT_EXPECT_EQ(va.va_uid, 1234u);
		KT_EXPECT_EQ(va.va_mtime.tv_sec, 1200000000);
		vput(vp);
		vput(root);
		// The host tools read the disk image, so the kernel has to write back what it holds in
		// memory before they run.
		KT_EXPECT_EQ(ext2_env_unmount(mp), 0);

		KT_EXPECT_EQ(ext2_env_fsck(out, sizeof(out)), 0);
		KT_EXPECT_EQ(ext2_env_debugfs("stat /hello.txt", out, sizeof(out)), 0);
		KT_EXPECT(strstr(out, "Mode:  0604") != nullptr);
		KT_EXPECT(strstr(out, "User:  1234") != nullptr);
		KT_EXPECT(strstr(out, "Group:    77") != nullptr);
		// debugfs prints seconds in hex: 1200000000 is 0x47868c00, and 1000000000 is 0x3b9aca00.
		KT_EXPECT(strstr(out, "mtime: 0x47868c00") != nullptr);
		KT_EXPECT(strstr(out, "atime: 0x3b9aca00") != nullptr);
		KT_EXPECT(strstr(out, "Size: 12") != nullptr);
	}
}

// Owner and group with high halves that differ from each other and from
// the low halves: revision 1 keeps all 32 bits of each, revision 0 the low
// 16; debugfs and a fresh mount read back the same.
KTEST(ext2fs_attr, owner_and_group_high_halves_are_kept_apart)
{
	ext2_env_boot();
	// If one high half served both fields, group 0x00050006 would come back as 0x00030006 beside
	// owner 0x00030004.
	struct {
		const char *opts;
		uid_t set_uid;
		gid_t set_gid;
		uid_t uid; // what is kept
		gid_t gid;
	} cases[] = {
	    {"-b 1024", 0x00030004, 0x00050006, 0x00030004, 0x00050006},
	    {"-b 4096 -I 256", 0x00070001, 0x00020008, 0x00070001, 0x00020008},
	    {"-r 0 -b 1024", 0x00030004, 0x00050006, 0x4, 0x6},
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(ext2_env_mkimage(c.opts, true), 0);
		struct mount *mp;
		KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
		struct vnode *root, *vp;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_ASSERT_EQ(ext2_env_lookup(root, "hello.txt", &vp), 0);
		struct vattr va;
		vattr_null(&va);
		va.va_uid = c.set_uid;
		va.va_gid = c.set_gid;
		KT_EXPECT_EQ(VOP_SETATTR(vp, &va, curlwp->l_cred), 0);
		// The mounted volume has to answer with what it can keep: on revision 0 that is 4 and 6 at
		// once, not only after a remount.
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(va.va_uid, c.uid);
		KT_EXPECT_EQ(va.va_gid, c.gid);
		vput(vp);
		vput(root);
		KT_EXPECT_EQ(ext2_env_unmount(mp), 0);

		KT_EXPECT_EQ(ext2_env_fsck(out, sizeof(out)), 0);
		KT_EXPECT_EQ(ext2_env_debugfs("stat /hello.txt", out, sizeof(out)), 0);
		char want[64];
		// Numbers are padded to five columns to match debugfs: owner 4 is four spaces and a 4,
		// while 0x00030004 is 196612 and overflows the column unpadded.
		snprintf(want, sizeof(want), "User: %5u   Group: %5u", (unsigned)c.uid, (unsigned)c.gid);
		if (strstr(out, want) == nullptr)
			ktest_fail_values(__FILE__, __LINE__, want, 0, 1);

		// The first mount is gone, so these values come from the inode on the image and not from a
		// vnode still in memory.
		KT_ASSERT_EQ(ext2_env_mount(false, &mp), 0);
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		KT_ASSERT_EQ(ext2_env_lookup(root, "hello.txt", &vp), 0);
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(va.va_uid, c.uid);
		KT_EXPECT_EQ(va.va_gid, c.gid);
		vput(vp);
		vput(root);
		KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
	}
}

KTEST(ext2fs_attr, user_flags_are_stored_and_system_flags_are_refused)
{
	ext2_env_boot();
	KT_ASSERT_EQ(ext2_env_mkimage("-b 1024", true), 0);
	struct mount *mp;
	KT_ASSERT_EQ(ext2_env_mount(true, &mp), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(ext2_env_lookup(root, "hello.txt", &vp), 0);
	// System immutable or append-only: nothing in ext2 holds them.
	KT_EXPECT_EQ(setattr(vp, [](struct vattr *va) { va->va_flags = 0x20000; }), EOPNOTSUPP);
	KT_EXPECT_EQ(setattr(vp, [](struct vattr *va) { va->va_flags = 0x40000; }), EOPNOTSUPP);
	// A refused request must leave no trace in the inode's own flags.
	KT_EXPECT_EQ(VTOI(vp)->i_e2din->ei_flags & (E2DI_IMMUTABLE | E2DI_APPEND), 0u);
	// The user immutable (0x2) and append-only (0x4) flags map to ext2's two flags of that
	// meaning.
	KT_EXPECT_EQ(setattr(vp, [](struct vattr *va) { va->va_flags = 0x2 | 0x4; }), 0);
	KT_EXPECT_EQ(VTOI(vp)->i_e2din->ei_flags & (E2DI_IMMUTABLE | E2DI_APPEND),
	    E2DI_IMMUTABLE | E2DI_APPEND);
	// An immutable file refuses further changes.
	KT_EXPECT_EQ(setattr(vp, [](struct vattr *va) { va->va_mode = 0777; }), EPERM);
	// EPERM and not EACCES: the flag forbids writing whatever the mode bits grant.
	KT_EXPECT_EQ(VOP_ACCESS(vp, VWRITE, curlwp->l_cred), EPERM);
	struct vattr va;
	KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_flags, 0x6u);
	vput(vp);
	vput(root);
	KT_EXPECT_EQ(ext2_env_unmount(mp), 0);
	KT_EXPECT_EQ(ext2_env_fsck(out, sizeof(out)), 0);
	KT_EXPECT_EQ(ext2_env_debugfs("stat /hello.txt", out, sizeof(out)), 0);
	// ext2 numbers the flags its own way, 0x10 immutable and 0x20 append-only, where VOP_GETATTR
	// gave 0x6 for the same pair.
	KT_EXPECT(strstr(out, "Flags: 0x30") != nullptr);
}
