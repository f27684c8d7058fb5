// FFS through the mount call: a block-device node on a tmpfs root names
// the disk, the mounted tree is read through the file calls and compared
// with icat, and the device checks of a new mount and of an update.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/cpu.h"
#include "sys/fcntl.h"
#include "sys/fstrans.h"
#include "sys/intr.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/vnode.h"
#include "kern/vfs_syscalls.h"
#include "lib/libkern/libkern.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/ufs/ffs/ffs_image.h"
#include "tests/support/tsup_fs.h"

namespace {

uint8_t *disk;
size_t disklen;
int bmaj = -1;

// The image is the host's, given at boot.
struct tsup_memdisk ffd = {nullptr, &disklen, false, nullptr, nullptr, nullptr, nullptr, nullptr};

long
u_mknod(const char *p, uint32_t mode, dev_t dev)
{
	return usys(sys___mknod50, sys___mknod50_args{ustr(p), mode, (int64_t)dev});
}

void
boot(const char *kind)
{
	(void)tmpfs_env_boot(0);
	softint_init(curcpu());
	bufinit();
	bufinit2();
	fstrans_init();
	spec_init();
	bmaj = tsup_memdisk_attach(&ffd, "ffd");
	KT_ASSERT_EQ(vfs_attach(&ffs_vfsops), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt"), 0755}), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dev"), 0755}), 0);
	KT_ASSERT_EQ(u_mknod("/dev/ffd0", S_IFBLK | 0600, makedev((uint32_t)bmaj, 0)), 0);
	KT_ASSERT_EQ(u_mknod("/dev/ffd1", S_IFBLK | 0600, makedev((uint32_t)bmaj, 1)), 0);
	KT_ASSERT_EQ(u_mknod("/dev/nodisk", S_IFBLK | 0600, makedev(200, 0)), 0);
	long fd = usys(sys_open, sys_open_args{ustr("/dev/plain"), O_WRONLY | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
	disk = ffs_host_image(kind, &disklen);
	KT_ASSERT(disk != nullptr);
	ffd.data = disk;
}

long
mount_ffs(const char *dev, int flags)
{
	uint32_t *args = (uint32_t *)ukva(UBUF);
	args[0] = dev != nullptr ? ustr(dev) : 0;
	return usys(sys___mount50, sys___mount50_args{ustr("ffs"), ustr("/mnt"), flags,
	    (uint32_t)UBUF, 4});
}

struct mount *
ffs_mounted(void)
{
	struct mount *mp, *found = nullptr;
	mutex_enter(&mountlist_lock);
	TAILQ_FOREACH(mp, &mountlist, mnt_list)
		if (mp->mnt_op == &ffs_vfsops)
			found = mp;
	mutex_exit(&mountlist_lock);
	return found;
}

} // namespace

KTEST(ffs_mount_call, a_block_device_node_mounts_and_its_files_read_through_the_file_calls)
{
	boot("ufs2");
	KT_ASSERT_EQ(mount_ffs("/dev/ffd0", MNT_RDONLY | MNT_LOG), 0);
	struct mount *mp = ffs_mounted();
	KT_ASSERT(mp != nullptr);
	KT_EXPECT(strcmp(mp->mnt_stat.f_mntonname, "/mnt") == 0);
	KT_EXPECT(strcmp(mp->mnt_stat.f_mntfromname, "/dev/ffd0") == 0);
	KT_EXPECT(strcmp(mp->mnt_stat.f_fstypename, "ffs") == 0);
	// A read-only mount does not keep the journal flag.
	KT_EXPECT_EQ(mp->mnt_flag & MNT_LOG, 0);

	long fd = usys(sys_open, sys_open_args{ustr("/mnt/dir/sub/deep.txt"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	static uint8_t want[4096];
	long n = usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 4096});
	KT_EXPECT_EQ(n, 1500);
	struct vnode *vp;
	KT_ASSERT_EQ(namei_simple_kernel("/mnt/dir/sub/deep.txt", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	KT_EXPECT_EQ(ffs_host_icat("ufs2", VTOI(vp)->i_number, want, sizeof(want)), 1500);
	vrele(vp);
	KT_EXPECT(memcmp(ukva(UBUF), want, 1500) == 0);

	// The argument query gives no device path back.
	uint32_t *args = (uint32_t *)ukva(UBUF);
	args[0] = 0x1234;
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("ffs"), ustr("/mnt"), MNT_GETARGS,
	    (uint32_t)UBUF, 4}), 4);
	KT_EXPECT_EQ(args[0], 0u);
	// An update naming another device is refused, one naming this one is not.
	KT_EXPECT_EQ(mount_ffs("/dev/ffd1", MNT_UPDATE | MNT_RDONLY), -EINVAL);
	KT_EXPECT_EQ(mount_ffs("/dev/ffd0", MNT_UPDATE | MNT_RDONLY), 0);

	// Busy while the file is open; then it goes.
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), -EBUSY);
	(void)usys(sys_close, sys_close_args{(int)fd});
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), 0);
	KT_EXPECT(ffs_mounted() == nullptr);
}

KTEST(ffs_mount_call, a_new_mount_needs_a_block_device_with_a_driver)
{
	boot("ufs1");
	KT_EXPECT_EQ(mount_ffs("/dev/plain", MNT_RDONLY), -ENOTBLK);
	KT_EXPECT_EQ(mount_ffs("/dev/nodisk", MNT_RDONLY), -ENXIO);
	KT_EXPECT_EQ(mount_ffs("/dev/missing", MNT_RDONLY), -ENOENT);
	KT_EXPECT_EQ(mount_ffs(nullptr, MNT_RDONLY), -EINVAL);
	// Read-write, then the clean mark is back on the disk after unmount.
	KT_ASSERT_EQ(mount_ffs("/dev/ffd0", 0), 0);
	KT_EXPECT_EQ(((struct ffs_superblock *)(disk + 8192))->fs_clean, 2);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), 0);
	KT_EXPECT_EQ(((struct ffs_superblock *)(disk + 8192))->fs_clean, 1);
	KT_EXPECT_EQ(ffs_host_sleuthkit_same(disk, disklen, "ufs1"), 1);
}
