// Memory disks mounted as FFS: the compiled-in root image read as The
// Sleuth Kit reads the same image, the argument record's size and query.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/mfs/mfsnode.h"
#include "tests/runner/ktest.h"
#include "tests/ufs/ffs/ffs_env.h"
#include "tests/ufs/ffs/ffs_image.h"

namespace {

void
boot(void)
{
	ffs_env_boot();
	KT_ASSERT_EQ(vfs_attach(&mfs_vfsops), 0);
}

} // namespace

KTEST(mfs_mount, a_short_argument_record_is_refused)
{
	boot();
	// The mount comes back busy, so the test drops that hold with vfs_unbusy before vfs_destroy.
	struct mount *mp = vfs_mountalloc(&mfs_vfsops, nullptr);
	struct mfs_mountargs args;
	memset(&args, 0, sizeof(args));
	// One byte less than the 120 that mfs_checkargs accepts; the second call passes a null record
	// as well.
	size_t len = 119;
	KT_EXPECT_EQ(mfs_mount(mp, "/mnt", &args, &len), EINVAL);
	KT_EXPECT_EQ(mfs_mount(mp, "/mnt", nullptr, &len), EINVAL);
	// Nothing mounted: the query has nothing to tell.
	len = sizeof(args);
	// With the full size the length check passes, so the EIO comes from the query itself.
	mp->mnt_flag = MNT_GETARGS;
	KT_EXPECT_EQ(mfs_mount(mp, "/mnt", &args, &len), EIO);
	vfs_unbusy(mp, false, nullptr);
	vfs_destroy(mp);
}

KTEST(mfs_mount, the_compiled_in_root_image_reads_as_icat_reads_it)
{
	boot();
	size_t len;
	uint8_t *img = ffs_host_image("ufs1", &len);
	KT_ASSERT(img != nullptr);
	// The root image is global state, so any image left from before is dropped first.
	mfs_resetminiroot();
	KT_EXPECT_EQ(mfs_initminiroot(img, len), (uint64_t)len);
	KT_ASSERT_EQ(mfs_mountroot(), 0);
	// The root just mounted is expected at the tail of mountlist; the operation table check
	// catches any other mount found there.
	struct mount *mp = TAILQ_LAST(&mountlist, mntlist);
	KT_ASSERT(mp != nullptr && mp->mnt_op == &mfs_vfsops);
	ffs_env_expect_icat(mp, "ufs1");

	struct statvfs sv;
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sv), 0);
	KT_EXPECT(strcmp(sv.f_fstypename, "mfs") == 0);
	KT_EXPECT(strcmp(sv.f_mntfromname, "mfs_root") == 0);
	const struct ffs_superblock *fs = (const struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
	KT_EXPECT(strcmp(fs->fs_mountpath, "/") == 0);
	// Counted in fragments, with the minimum free space held back.
	KT_EXPECT_EQ(sv.f_bsize, 4096u);
	KT_EXPECT_EQ(sv.f_frsize, 1024u);
	KT_EXPECT_EQ(sv.f_blocks, (uint64_t)fs->fs_ndfrags);
	// Multiplied in 64 bits before dividing, so it rounds once: 1000 fragments at 5 percent hold
	// back 50.
	KT_EXPECT_EQ(sv.f_bresvd, (uint64_t)fs->fs_ndfrags * (uint64_t)fs->fs_minfreepct / 100);
	KT_EXPECT_EQ(sv.f_favail, sv.f_ffree);
	KT_EXPECT_EQ(sv.f_namemax, 255u);

	struct mfs_mountargs args;
	// Filled with ones so that the zero expected in ma_name must have been written by the query.
	memset(&args, 0xff, sizeof(args));
	size_t alen = sizeof(args);
	mp->mnt_flag |= MNT_GETARGS;
	KT_EXPECT_EQ(mfs_mount(mp, "/", &args, &alen), 0);
	mp->mnt_flag &= ~MNT_GETARGS;
	KT_EXPECT_EQ(alen, sizeof(args));
	KT_EXPECT_EQ(args.ma_name, 0u);
	// The record has 32-bit fields, so only the low half of a 64-bit host pointer can be compared.
	KT_EXPECT_EQ(args.ma_base, (uint32_t)(uintptr_t)img);
	KT_EXPECT_EQ(args.ma_size, (uint32_t)len);

	KT_EXPECT_EQ(dounmount(mp, 0, curlwp), 0);
	// A read-only root leaves the image as it was.
	KT_EXPECT_EQ(ffs_host_sleuthkit_same(img, len, "ufs1"), 1);
	// The global still points at img, so it is cleared before the buffer is freed.
	mfs_resetminiroot();
	ffs_host_image_free(img);
}

KTEST(mfs_mount, the_module_command_names_the_fast_file_systems_node_again)
{
	ffs_env_boot();
	// The boot has already attached FFS, so it is taken down before command 0 sets it up again.
	KT_ASSERT_EQ(ffs_modcmd(1, nullptr), 0);
	KT_ASSERT_EQ(ffs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(mfs_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(mfs_modcmd(7, nullptr), ENOTTY);
	// The old call must report this live value; v starts at -1, so an untouched result would show.
	ffs_log_changeopt = 3;
	int v = -1;
	size_t len = sizeof(v);
	int name[] = {3, 3, 5};
	KT_EXPECT_EQ(old_sysctl(name, 3, &v, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 3);
	ffs_log_changeopt = 0;
}
