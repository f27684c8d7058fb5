// FAT fsync on a mounted mkfs.fat volume: the drive's cache is flushed
// only when asked, after everything the fsync wrote, and a failed flush is
// the fsync's error; fsck.fat -n accepts the volume afterwards.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "fs/msdosfs/msdosfsmount.h"
#include "tests/support/tsup_fs.h"
#include "tests/miscfs/genfs/genfs_env.h"
#include "tests/fs/msdosfs/fat_img.h"
#include "tests/runner/ktest.h"

// Mounts a fresh FAT12 image, creates one file and runs a table of fsync flag combinations against
// it. The disk's ioctl hook, md_ioctl, counts the cache flushes and notes how many disk writes had
// been made when each one arrived; the test loop sets the hook's answer and compares the counts.
// The hook has to be in place before the mount and is taken out before the unmount.
extern struct vfsops msdosfs_vfsops;

namespace {

char out[8192];
int flushes, writes_at_flush, flush_error;

int
md_ioctl(u_long cmd, void *)
{
	// Any other request gets ENOTTY. A flush is counted and its write count noted even when
	// flush_error makes it fail, so the EIO case still expects one flush.
	if (cmd != DIOCSYNCCACHE)
		return ENOTTY;
	flushes++;
	writes_at_flush = genfs_env_writes;
	return flush_error;
}

int
mountfs(struct vnode *dev, struct mount *mp, void *arg)
{
	return msdosfs_mountfs(dev, mp, (const struct msdosfs_mount_args *)arg);
}

int
create(struct vnode *dvp, const char *name, struct vnode **vpp)
{
	struct componentname cn;
	memset(&cn, 0, sizeof cn);
	cn.cn_nameiop = CREATE;
	cn.cn_flags = ISLASTCN | LOCKPARENT | LOCKLEAF;
	cn.cn_cred = curlwp->l_cred;
	cn.cn_nameptr = name;
	cn.cn_namelen = strlen(name);
	struct vnode *vp;
	int error = VOP_LOOKUP(dvp, &vp, &cn);
	// For a CREATE lookup, EJUSTRETURN means the name is absent and may be made; plain success
	// means it already exists.
	if (error != EJUSTRETURN)
		return error == 0 ? EEXIST : error;
	struct vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	va.va_mode = 0644;
	// VOP_CREATE gives up a reference and the lock on dvp. The extra reference and the relock
	// below leave the caller's dvp as it was, held and locked.
	vref(dvp);
	error = VOP_CREATE(dvp, vpp, &cn, &va);
	vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	return error;
}

int
append(struct vnode *vp, const char *s)
{
	struct iovec iov = {(void *)s, strlen(s)};
	struct uio uio;
	memset(&uio, 0, sizeof uio);
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	// Writing at the current size makes each case extend the file: the 29-byte lines land at
	// offsets 0, 29, 58 and so on.
	uio.uio_offset = vp->v_size;
	uio.uio_resid = (int)iov.iov_len;
	uio.uio_rw = UIO_WRITE;
	uio_setup_sysspace(&uio);
	return VOP_WRITE(vp, &uio, 0, curlwp->l_cred);
}

} // namespace

KTEST(msdosfs_fsync, the_cache_flush_comes_last_and_only_when_asked)
{
	genfs_env_boot();
	genfs_env_ioctl = md_ioctl;
	KT_ASSERT_EQ(msdosfs_modcmd(0, nullptr), 0);
	struct vnode *devvp = genfs_env_devvp();
	fat_img_req mk = {"-F 12", genfs_env_disk, GENFS_ENV_DISK, nullptr, 0};
	KT_ASSERT_EQ(hw_test_hook("fat_mkimage", (int64_t)(uintptr_t)&mk), 0);

	struct msdosfs_mount_args args;
	memset(&args, 0, sizeof args);
	args.fa_mask = 0755;
	args.fa_dirmask = 0755;
	args.fa_version = MSDOSFSMNT_VERSION;
	args.fa_flags = FATMNT_LONGNAMES;
	struct mount *mp;
	KT_ASSERT_EQ(tsup_mount_dev(&msdosfs_vfsops, devvp, FREAD | FWRITE, 0, mountfs, &args, &mp), 0);
	struct vnode *root, *vp;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	KT_ASSERT_EQ(create(root, "journal.txt", &vp), 0);
	vput(root);

	// Each case writes first, so there is something for the fsync to
	// push out before any flush.
	static const struct {
		int flags, error;	// the fsync's flags; the flush's answer
		int flushed;		// flushes the fsync issues
	} cases[] = {
		{0, 0, 0},
		{FSYNC_WAIT, 0, 0},
		{FSYNC_WAIT | FSYNC_DATAONLY, 0, 0},
		{FSYNC_WAIT | FSYNC_CACHE, 0, 1},
		{FSYNC_CACHE, 0, 1},
		{FSYNC_WAIT | FSYNC_DATAONLY | FSYNC_CACHE, 0, 1},
		{FSYNC_WAIT | FSYNC_CACHE, EIO, 1},
	};
	for (const auto &c : cases) {
		printf("case flags %#x, flush error %d\n", c.flags, c.error);
		KT_EXPECT_EQ(append(vp, "one more line of the journal\n"), 0);
		// Both counters run on across cases, so each case compares against its own start. w0 is
		// read after the append, leaving only the fsync's own writes to count.
		const int before = flushes, w0 = genfs_env_writes;
		flush_error = c.error;
		KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, c.flags, 0, 0), c.error);
		KT_EXPECT_EQ(flushes - before, c.flushed);
		if (c.flushed != 0) {
			// With w0 at 40 and two writes before the flush, writes_at_flush is 42, and the total
			// must still be 42 when the fsync returns.
			KT_EXPECT(writes_at_flush > w0);
			KT_EXPECT_EQ(genfs_env_writes, writes_at_flush);
		}
	}
	// The last case leaves EIO here; it is cleared before the final vput and unmount.
	flush_error = 0;
	genfs_env_ioctl = nullptr;
	vput(vp);
	KT_EXPECT_EQ(tsup_unmount_dev(mp, devvp, msdosfs_vfsops.vfs_unmount), 0);
	fat_img_req ck = {"", genfs_env_disk, GENFS_ENV_DISK, out, sizeof out};
	KT_EXPECT_EQ(hw_test_hook("fat_fsck", (int64_t)(uintptr_t)&ck), 0);
}
