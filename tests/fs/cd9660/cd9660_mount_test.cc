// ISO 9660 through the mount call: a block-device node on a tmpfs root
// names an image xorriso made; the call's refusals, its argument query and
// updates, and the mounted files read through the file calls.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/cpu.h"
#include "sys/fcntl.h"
#include "sys/fstrans.h"
#include "sys/hw.h"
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
#include "fs/cd9660/cd9660.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/fs/cd9660/iso_img.h"
#include "tests/support/tsup_fs.h"

namespace {

// Drives the file system through system calls, with user strings and argument structures placed in
// user memory. The first mkimage boots the kernel parts and creates the device nodes, then writes
// an image into the array behind the device; mount_iso mounts it on /mnt, and iso_mounted looks
// the mount up in the kernel's list. The calls return a negative errno on failure, which the tests
// compare directly. A test unmounts before the array is rewritten, because the mounted volume
// reads from it.
constexpr uint64_t DISK = 8 * 1024 * 1024;
uint8_t disk[DISK];
uint64_t disklen = DISK;
bool booted;
struct tsup_memdisk cmd = {disk, &disklen, true, nullptr, nullptr, nullptr, nullptr, nullptr};

long
u_mknod(const char *p, uint32_t mode, dev_t dev)
{
	return usys(sys___mknod50, sys___mknod50_args{ustr(p), mode, (int64_t)dev});
}

// Runs its body once for the tests here, as the nodes it creates would already exist on a second
// pass. The tmpfs root comes first because the later mkdir, mknod and open calls create their
// names on it.
void
boot(void)
{
	if (booted)
		return;
	(void)tmpfs_env_boot(0);
	softint_init(curcpu());
	bufinit();
	bufinit2();
	fstrans_init();
	spec_init();
	// The major number is known only after attaching, so the cd0 and cd1 nodes are made
	// afterwards.
	const int bmaj = tsup_memdisk_attach(&cmd, "cmd");
	KT_ASSERT_EQ(cd9660_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt"), 0755}), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dev"), 0755}), 0);
	KT_ASSERT_EQ(u_mknod("/dev/cd0", S_IFBLK | 0600, makedev((uint32_t)bmaj, 0)), 0);
	// Has cd0's major but another minor, which gives the update test a block device that differs
	// from the mounted one.
	KT_ASSERT_EQ(u_mknod("/dev/cd1", S_IFBLK | 0600, makedev((uint32_t)bmaj, 1)), 0);
	// A block node whose major is expected to have no driver, for the ENXIO case.
	KT_ASSERT_EQ(u_mknod("/dev/nodisk", S_IFBLK | 0600, makedev(200, 0)), 0);
	// A regular file, for the ENOTBLK cases.
	long fd = usys(sys_open, sys_open_args{ustr("/dev/plain"), O_WRONLY | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
	booted = true;
}

uint64_t
mkimage(const char *kind, const char *opts)
{
	boot();
	memset(disk, 0, sizeof(disk));
	struct iso_img_req r = {kind, opts, disk, DISK, 0, nullptr, 0, 0};
	if (hw_test_hook("iso_mkimage", (int64_t)(uintptr_t)&r) != 0)
		return 0;
	return r.size;
}

// Builds the arguments at UBUF, overwriting whatever an earlier call left there. A null dev
// becomes a zero ca_fspec, and len is passed separately from the structure so that a test can
// claim a wrong size.
long
mount_iso(const char *dev, int flags, uint32_t opts = 0, uint32_t len = 116)
{
	struct cd9660_mount_args *a = (struct cd9660_mount_args *)ukva(UBUF);
	memset(a, 0, sizeof(*a));
	a->ca_fspec = dev != nullptr ? ustr(dev) : 0;
	a->ca_flags = opts;
	return usys(sys___mount50, sys___mount50_args{ustr("cd9660"), ustr("/mnt"), flags,
	    (uint32_t)UBUF, len});
}

// Scans under the list lock but takes no reference, so the result is good only until the volume is
// unmounted. Null means that no cd9660 mount is listed.
struct mount *
iso_mounted(void)
{
	struct mount *mp, *found = nullptr;
	mutex_enter(&mountlist_lock);
	TAILQ_FOREACH(mp, &mountlist, mnt_list)
		if (mp->mnt_op == &cd9660_vfsops)
			found = mp;
	mutex_exit(&mountlist_lock);
	return found;
}

} // namespace

KTEST(cd9660, the_mount_call_needs_a_read_only_block_device_and_keeps_its_options)
{
	KT_ASSERT(mkimage("rr", "-R -J") > 0);
	// Each row departs from a working call (cd0, read-only, length 116) in one respect. The length
	// of 115 is one byte short, and the last row asks for an update while nothing is mounted on
	// /mnt.
	static const struct {
		const char *dev;
		int flags;
		uint32_t len;
		long error;
	} cases[] = {
	    {"/dev/cd0", 0, 116, -EROFS},
	    {nullptr, MNT_RDONLY, 116, -EINVAL},
	    {"/dev/plain", MNT_RDONLY, 116, -ENOTBLK},
	    {"/dev/nodisk", MNT_RDONLY, 116, -ENXIO},
	    {"/dev/missing", MNT_RDONLY, 116, -ENOENT},
	    {"/dev/cd0", MNT_RDONLY, 115, -EINVAL},
	    {"/dev/cd0", MNT_RDONLY | MNT_UPDATE, 116, -EINVAL},
	};
	for (const auto &c : cases) {
		const long error = mount_iso(c.dev, c.flags, 0, c.len);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.dev != nullptr ? c.dev : "none",
			    (long)(&c - cases), error);
	}
	// A refused mount must leave nothing on the mount list.
	KT_EXPECT(iso_mounted() == nullptr);
	// Options outside the known ones are dropped; so is the one for
	// versions where Rock Ridge names are read.
	KT_ASSERT_EQ(mount_iso("/dev/cd0", MNT_RDONLY, CD9660MNT_VERSIONS | CD9660MNT_NOJOLIET |
	    CD9660MNT_RRCASEINS | 0x40 | 0x100), 0);
	struct mount *mp = iso_mounted();
	KT_ASSERT(mp != nullptr);
	KT_EXPECT_STREQ(mp->mnt_stat.f_mntonname, "/mnt");
	KT_EXPECT_STREQ(mp->mnt_stat.f_mntfromname, "/dev/cd0");
	KT_EXPECT_STREQ(mp->mnt_stat.f_fstypename, "cd9660");
	struct cd9660_mount_args *a = (struct cd9660_mount_args *)ukva(UBUF);
	// The fill pattern shows that the query really writes the fields: a ca_fspec left untouched
	// would read 0xEEEEEEEE and not 0.
	memset(a, 0xEE, sizeof(*a));
	// Success returns the number of bytes of arguments, not 0.
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("cd9660"), ustr("/mnt"),
	    MNT_GETARGS, (uint32_t)UBUF, 116}), 116);
	KT_EXPECT_EQ(a->ca_fspec, 0u);
	KT_EXPECT_EQ(a->ca_flags, CD9660MNT_NOJOLIET | CD9660MNT_RRCASEINS);
	// Updates: no device, another device, this one.
	KT_EXPECT_EQ(mount_iso(nullptr, MNT_RDONLY | MNT_UPDATE), -EINVAL);
	KT_EXPECT_EQ(mount_iso("/dev/cd1", MNT_RDONLY | MNT_UPDATE), -EINVAL);
	KT_EXPECT_EQ(mount_iso("/dev/cd0", MNT_RDONLY | MNT_UPDATE), 0);
	KT_EXPECT_EQ(mount_iso("/dev/plain", MNT_RDONLY | MNT_UPDATE), -ENOTBLK);

	// The volume's size in its blocks, nothing free.
	static struct statvfs sv;
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sv), 0);
	KT_EXPECT_EQ(sv.f_bsize, 2048u);
	KT_EXPECT_EQ(sv.f_iosize, 2048u);
	// The volume size is stored least significant byte first at offset 80 of the descriptor in
	// block 16, which is disk byte 32848. Bytes 2c 01 00 00 would give 0x12c, or 300 blocks.
	// Reading it from the image keeps the check independent of how large the image comes out.
	const uint32_t volblocks = (uint32_t)disk[16 * 2048 + 80] | (uint32_t)disk[16 * 2048 + 81] << 8 |
	    (uint32_t)disk[16 * 2048 + 82] << 16 | (uint32_t)disk[16 * 2048 + 83] << 24;
	KT_EXPECT_EQ((uint64_t)sv.f_blocks, (uint64_t)volblocks);
	KT_EXPECT_EQ(sv.f_bfree, 0u);
	KT_EXPECT_EQ(sv.f_files, 0u);

	// Files through the calls, names without case where Rock Ridge gives them.
	long fd = usys(sys_open, sys_open_args{ustr("/mnt/HELLO.txt"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	// Asks for 64 bytes and gets 11, the whole file, so the read stops at end of file.
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 64}), 11);
	KT_EXPECT(memcmp(ukva(UBUF), "hello, iso\n", 11) == 0);
	// The open descriptor keeps the volume busy; the same unmount succeeds below once it is
	// closed.
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), -EBUSY);
	usys(sys_close, sys_close_args{(int)fd});
	KT_EXPECT_EQ(usys(sys_open, sys_open_args{ustr("/mnt/hello.txt"), O_WRONLY, 0}), -EROFS);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/mnt/hello.txt"), 0600}),
	    -EOPNOTSUPP);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), 0);
	KT_EXPECT(iso_mounted() == nullptr);
	// A disk that holds no volume.
	memset(disk, 0, sizeof(disk));
	// The zeroed disk has no volume descriptor to recognise, so the mount fails even though the
	// device itself opens and reads.
	KT_EXPECT_EQ(mount_iso("/dev/cd0", MNT_RDONLY), -EINVAL);
	KT_EXPECT(iso_mounted() == nullptr);
}

// The path limits through the call: names of 255 bytes with Rock Ridge,
// 37 without; the rest fixed; unknown names refused.
KTEST(cd9660, path_limits_follow_the_names_the_volume_gives)
{
	static const struct {
		const char *kind, *opts;
		register_t namemax;
	} vols[] = {{"rr", "-R", 255}, {"plain", "", 37}};
	for (const auto &v : vols) {
		KT_ASSERT(mkimage(v.kind, v.opts) > 0);
		KT_ASSERT_EQ(mount_iso("/dev/cd0", MNT_RDONLY), 0);
		// Built inside the loop because the row for name 4 depends on the volume: 255 on the first
		// pass, 37 on the second. The -EINVAL rows cover the gaps between the accepted numbers and
		// both ends of the range, 0 and 12.
		const struct {
			int name;
			long value;
		} pcs[] = {{1, 1}, {4, (long)v.namemax}, {5, 1024}, {6, 512}, {7, 1}, {8, 1}, {10, 1},
		    {11, 32}, {0, -EINVAL}, {2, -EINVAL}, {3, -EINVAL}, {9, -EINVAL}, {12, -EINVAL}};
		for (const auto &c : pcs) {
			// Goes through a path, so hello.txt must also resolve on the volume without Rock
			// Ridge; a failed lookup would show up as a wrong value in every row.
			const long got = usys(sys_pathconf, sys_pathconf_args{ustr("/mnt/hello.txt"),
			    c.name});
			if (got != c.value)
				ktest_fail_values(__FILE__, __LINE__, v.kind, c.name, got);
		}
		// Frees /mnt and the disk before the next pass writes another image.
		KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), 0);
	}
}
