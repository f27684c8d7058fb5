// NTFS through the mount call: a block-device node on a tmpfs root names
// a volume mkntfs made; the call's refusals and argument query, the
// volume's counts against what ntfs-3g reports for it, and files through
// the file calls.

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
#include "fs/ntfs/ntfs.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/fs/ntfs/ntfs_img.h"
#include "tests/support/tsup_fs.h"

namespace {

constexpr uint64_t DISK = 16 * 1024 * 1024;
// The memory disk is 1 MiB larger than the volume, so the text the script appends to the image
// lands in disk just past byte VOLUME.
constexpr uint64_t VOLUME = 15 * 1024 * 1024;
uint8_t disk[DISK];
// The device gets this length rather than DISK, which keeps the appended text outside the disk the
// kernel sees.
uint64_t disklen = VOLUME;
bool booted;
struct tsup_memdisk nmd = {disk, &disklen, false, nullptr, nullptr, nullptr, nullptr, nullptr};

long
u_mknod(const char *p, uint32_t mode, dev_t dev)
{
	return usys(sys___mknod50, sys___mknod50_args{ustr(p), mode, (int64_t)dev});
}

void
boot(void)
{
	// The test calls this through mkimage; the flag is set only at the end, once every step has
	// passed.
	if (booted)
		return;
	(void)tmpfs_env_boot(0);
	softint_init(curcpu());
	bufinit();
	bufinit2();
	fstrans_init();
	spec_init();
	// Attaching comes before the nodes are made, because they need the major number it returns.
	const int bmaj = tsup_memdisk_attach(&nmd, "nmd");
	KT_ASSERT_EQ(ntfs_modcmd(0, nullptr), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt"), 0755}), 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/dev"), 0755}), 0);
	KT_ASSERT_EQ(u_mknod("/dev/nt0", S_IFBLK | 0600, makedev((uint32_t)bmaj, 0)), 0);
	KT_ASSERT_EQ(u_mknod("/dev/nt1", S_IFBLK | 0600, makedev((uint32_t)bmaj, 1)), 0);
	// No driver is attached at major 200, so opening this node gives the ENXIO case.
	KT_ASSERT_EQ(u_mknod("/dev/nodisk", S_IFBLK | 0600, makedev(200, 0)), 0);
	// An ordinary file, for the case where the mount source is not a block device.
	long fd = usys(sys_open, sys_open_args{ustr("/dev/plain"), O_WRONLY | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	(void)usys(sys_close, sys_close_args{(int)fd});
	booted = true;
}

// The volume, then what ntfs-3g's statfs says of it ("cluster size,
// clusters, free clusters") after it.
const char SCRIPT[] =
    "truncate -s 15M img && mkntfs -F -q -s 512 -c 1024 img"
    " && printf 'hello, ntfs\\n' > a && ntfscp img a a.txt"
    " && mkdir m && ntfs-3g -o ro img m && stat -f -c '%S %b %f' m > sf && umount m"
    " && cat sf >> img";

// Builds the image and returns the text after the volume, or null on failure. The pointer is into
// disk itself, so it holds only until disk is next rewritten.
const char *
mkimage(void)
{
	boot();
	memset(disk, 0, sizeof(disk));
	// Offering one byte less than the buffer keeps the last byte zero from the memset, so the
	// returned text is always terminated. An image no longer than VOLUME carries no statfs text
	// and counts as failure.
	struct ntfs_img_req r = {SCRIPT, disk, DISK - 1, 0};
	if (hw_test_hook("ntfs_mkimage", (int64_t)(uintptr_t)&r) != 0 || r.size <= VOLUME)
		return nullptr;
	return (const char *)disk + VOLUME;
}

// Returns 0 or a negative errno. len is passed apart from the structure's real size, so a caller
// can claim a block that is too short, such as 127.
long
mount_ntfs(const char *dev, int flags, uint32_t len = 128)
{
	struct ntfs_mount_args *a = (struct ntfs_mount_args *)ukva(UBUF);
	memset(a, 0, sizeof(*a));
	a->ma_fspec = dev != nullptr ? ustr(dev) : 0;
	a->ma_uid = 5;
	a->ma_gid = 6;
	a->ma_mode = 0640;
	a->ma_flags = 0;
	return usys(sys___mount50, sys___mount50_args{ustr("ntfs"), ustr("/mnt"), flags,
	    (uint32_t)UBUF, len});
}

// Returns the last NTFS mount in the list, or null. No reference is taken, so the pointer must not
// be used after the unmount.
struct mount *
ntfs_mounted(void)
{
	struct mount *mp, *found = nullptr;
	mutex_enter(&mountlist_lock);
	TAILQ_FOREACH(mp, &mountlist, mnt_list)
		if (mp->mnt_op == &ntfs_vfsops)
			found = mp;
	mutex_exit(&mountlist_lock);
	return found;
}

// Reads one decimal number and leaves *p at the first character after it, so repeated calls walk a
// line such as "1024 15359 900". Without digits it returns 0.
long
number(const char **p)
{
	long v = 0;
	while (**p == ' ')
		(*p)++;
	for (; **p >= '0' && **p <= '9'; (*p)++)
		v = v * 10 + (**p - '0');
	return v;
}

} // namespace

KTEST(ntfs, the_mount_call_refuses_what_it_cannot_use_and_counts_as_ntfs3g_does)
{
	const char *sf = mkimage();
	KT_ASSERT(sf != nullptr);
	// The declarators are initialized left to right, which matches the order of the fields in the
	// text.
	const long csize = number(&sf), clusters = number(&sf), freec = number(&sf);
	KT_ASSERT_EQ(csize, 1024);
	// Each row departs from a good request in one respect; the wrong length and MNT_UPDATE use the
	// valid device, so the device cannot be the reason for refusal.
	static const struct {
		const char *dev;
		int flags;
		uint32_t len;
		long error;
	} cases[] = {
	    {nullptr, 0, 128, -EINVAL},
	    {"/dev/plain", 0, 128, -ENOTBLK},
	    {"/dev/nodisk", 0, 128, -ENXIO},
	    {"/dev/missing", 0, 128, -ENOENT},
	    {"/dev/nt0", 0, 127, -EINVAL},
	    {"/dev/nt0", MNT_UPDATE, 128, -EINVAL},
	};
	for (const auto &c : cases) {
		const long error = mount_ntfs(c.dev, c.flags, c.len);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.dev != nullptr ? c.dev : "none",
			    (long)(&c - cases), error);
	}
	// A refused mount must leave nothing in the mount list.
	KT_EXPECT(ntfs_mounted() == nullptr);
	KT_ASSERT_EQ(mount_ntfs("/dev/nt0", MNT_RDONLY), 0);
	struct mount *mp = ntfs_mounted();
	KT_ASSERT(mp != nullptr);
	KT_EXPECT_STREQ(mp->mnt_stat.f_mntonname, "/mnt");
	KT_EXPECT_STREQ(mp->mnt_stat.f_mntfromname, "/dev/nt0");
	KT_EXPECT_STREQ(mp->mnt_stat.f_fstypename, "ntfs");
	KT_EXPECT_EQ(VFSTONTFS(mp)->nv_devmode, FREAD);
	struct ntfs_mount_args *a = (struct ntfs_mount_args *)ukva(UBUF);
	// The fill makes the zero fields below meaningful: they read 0 only if the call wrote them.
	memset(a, 0xEE, sizeof(*a));
	// On success this query returns the length of the arguments, not 0.
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("ntfs"), ustr("/mnt"),
	    MNT_GETARGS, (uint32_t)UBUF, 128}), 128);
	KT_EXPECT_EQ(a->ma_fspec, 0u);
	KT_EXPECT_EQ(a->ma_uid, 5u);
	KT_EXPECT_EQ(a->ma_gid, 6u);
	KT_EXPECT_EQ(a->ma_mode, 0640u);
	KT_EXPECT_EQ(a->ma_flags, 0u);

	// Sectors of 512 bytes, two a cluster; every free cluster is counted.
	static struct statvfs sv;
	KT_EXPECT_EQ(VFS_STATVFS(mp, &sv), 0);
	KT_EXPECT_EQ(sv.f_bsize, 512u);
	KT_EXPECT_EQ(sv.f_frsize, 512u);
	KT_EXPECT_EQ(sv.f_iosize, 1024u);
	// 15 MiB is 30720 sectors and the count is one less, 30719. Halved with the remainder dropped,
	// that is 15359 clusters, the number ntfs-3g must give too.
	KT_EXPECT_EQ((long)sv.f_blocks, (long)(VOLUME / 512 - 1));
	KT_EXPECT_EQ((long)sv.f_blocks / 2, clusters);
	KT_EXPECT_EQ((long)sv.f_bfree, freec * 2);
	KT_EXPECT_EQ((long)sv.f_bavail, freec * 2);
	// A record of 1024 bytes for each two free sectors.
	KT_EXPECT_EQ((long)sv.f_ffree, freec);
	// The total also includes records already in use, so it must exceed the free ones.
	KT_EXPECT(sv.f_files > sv.f_ffree);
	KT_EXPECT_EQ(sv.f_bresvd, 0u);
	KT_EXPECT_EQ(sv.f_fresvd, 0u);

	long fd = usys(sys_open, sys_open_args{ustr("/mnt/a.txt"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	// 64 bytes are asked for, but the read stops at the file's end after 12.
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 64}), 12);
	KT_EXPECT(memcmp(ukva(UBUF), "hello, ntfs\n", 12) == 0);
	// The open descriptor keeps the volume busy; after the close the same unmount succeeds.
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), -EBUSY);
	usys(sys_close, sys_close_args{(int)fd});
	const struct stat *st = usys(sys___stat50, sys___stat50_args{ustr("/mnt/a.txt"),
	    (uint32_t)UBUF}) == 0 ? (const struct stat *)ukva(UBUF) : nullptr;
	KT_ASSERT(st != nullptr);
	KT_EXPECT_EQ(st->st_uid, 5u);
	KT_EXPECT_EQ(st->st_gid, 6u);
	// The mask drops the file type bits, leaving the mode given at mount.
	KT_EXPECT_EQ(st->st_mode & 07777, 0640u);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), 0);
	KT_EXPECT(ntfs_mounted() == nullptr);

	// Read-write, the device is opened to write; a disk without a volume.
	KT_ASSERT_EQ(mount_ntfs("/dev/nt0", 0), 0);
	// Looked up again, since the earlier pointer belonged to the mount that is gone.
	mp = ntfs_mounted();
	KT_ASSERT(mp != nullptr);
	KT_EXPECT_EQ(VFSTONTFS(mp)->nv_devmode, FREAD | FWRITE);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), 0);
	// Wipes the boot sector, so this has to stay the last step that uses the volume.
	memset(disk, 0, 1024);
	KT_EXPECT_EQ(mount_ntfs("/dev/nt0", MNT_RDONLY), -EINVAL);
	KT_EXPECT(ntfs_mounted() == nullptr);
}
