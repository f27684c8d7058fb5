// tmpfs mounts through the calls: the byte limit and node cap at their
// counts, statvfs figures, getvfsstat and statvfs inside a chroot, the
// mount arguments read back, file handles.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs_vnops.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

constexpr vaddr_t UARGS = UBUF + 0x3000;	// mount arguments, handles

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_mkdir(const char *p) { return usys(sys_mkdir, sys_mkdir_args{ustr(p), 0755}); }
long u_unlink(const char *p) { return usys(sys_unlink, sys_unlink_args{ustr(p)}); }
long u_chroot(const char *p) { return usys(sys_chroot, sys_chroot_args{ustr(p)}); }

long
u_write(int fd, uint32_t n)
{
	memset(ukva(UBUF), 'x', n);
	return usys(sys_write, sys_write_args{fd, (uint32_t)UBUF, n});
}

long
u_mount(const char *path, int64_t size, uint64_t nodes, int flags = 0)
{
	struct tmpfs_mount_args a = {TMPFS_MOUNT_ARGS_VERSION, nodes, size, 0, 0, 0777};
	memcpy(ukva(UARGS), &a, sizeof(a));
	return usys(sys___mount50, sys___mount50_args{ustr("tmpfs"), ustr(path), flags,
	    (uint32_t)UARGS, sizeof(a)});
}

long
u_statvfs(const char *path, struct statvfs32 *sb)
{
	long r = usys(sys_statvfs1, sys_statvfs1_args{ustr(path), (uint32_t)UBUF, 1});
	if (r == 0)
		memcpy(sb, ukva(UBUF), sizeof(*sb));
	return r;
}

} // namespace

KTEST(tmpfs_mount, a_byte_limit_refuses_the_crossing_write)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/m"), 0);
	KT_ASSERT_EQ(u_mount("/m", 64 * 1024, 0), 0);
	struct statvfs32 sv;
	KT_ASSERT_EQ(u_statvfs("/m", &sv), 0);
	KT_EXPECT_EQ(sv.f_bsize, 4096u);
	KT_EXPECT_EQ(sv.f_blocks, 16u);		// the limit, in pages
	KT_EXPECT_STREQ(sv.f_fstypename, "tmpfs");
	KT_EXPECT_STREQ(sv.f_mntonname, "/m");
	// The root node's record takes part of the first page.
	KT_EXPECT_EQ(sv.f_bfree, 15u);
	KT_EXPECT_EQ(sv.f_files, sv.f_ffree + 1);

	long fd = u_open("/m/big", O_RDWR | O_CREAT);
	KT_ASSERT(fd >= 0);
	for (int i = 0; i < 7; i++)
		KT_EXPECT_EQ(u_write((int)fd, 8192), 8192);
	KT_EXPECT_EQ(u_write((int)fd, 8192), -ENOSPC);
	struct stat sb;
	KT_EXPECT_EQ(usys(sys___fstat50, sys___fstat50_args{(int)fd, (uint32_t)UBUF}), 0);
	memcpy(&sb, ukva(UBUF), sizeof(sb));
	KT_EXPECT_EQ(sb.st_size, 14 * 4096);		// the refused write left no trace
	u_close((int)fd);
	KT_EXPECT_EQ(u_unlink("/m/big"), 0);
	KT_ASSERT_EQ(u_statvfs("/m", &sv), 0);
	KT_EXPECT_EQ(sv.f_bfree, 15u);
}

KTEST(tmpfs_mount, the_node_cap_counts_the_root)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/m"), 0);
	KT_ASSERT_EQ(u_mount("/m", 0, 4), 0);	// at most 3 nodes, the root one
	long a = u_open("/m/a", O_RDWR | O_CREAT);
	long b = u_open("/m/b", O_RDWR | O_CREAT);
	KT_EXPECT(a >= 0 && b >= 0);
	KT_EXPECT_EQ(u_open("/m/c", O_RDWR | O_CREAT), -ENOSPC);
	KT_EXPECT_EQ(u_mkdir("/m/d"), -ENOSPC);
	struct statvfs32 sv;
	KT_ASSERT_EQ(u_statvfs("/m", &sv), 0);
	KT_EXPECT_EQ(sv.f_ffree, 1u);		// the cap minus the count
	KT_EXPECT_EQ(sv.f_files, 4u);
	u_close((int)a);
	u_close((int)b);
}

KTEST(tmpfs_mount, arguments_read_back_and_updates_are_refused)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/m"), 0);
	KT_ASSERT_EQ(u_mount("/m", 1048576, 0), 0);
	memset(ukva(UARGS), 0, 32);
	((struct tmpfs_mount_args *)ukva(UARGS))->tma_version = TMPFS_MOUNT_ARGS_VERSION;
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("tmpfs"), ustr("/m"),
	    MNT_GETARGS, (uint32_t)UARGS, 32}), 32);
	struct tmpfs_mount_args got;
	memcpy(&got, ukva(UARGS), sizeof(got));
	KT_EXPECT_EQ(got.tma_nodes_max, 1027u);	// 1 MiB / 1024 + 3
	KT_EXPECT_EQ(got.tma_size_max, 1048576);
	KT_EXPECT_EQ(got.tma_root_mode, 0777u);
	KT_EXPECT_EQ(u_mount("/m", 0, 0, MNT_UPDATE), -EOPNOTSUPP);
	// A wrong version and a short record.
	struct tmpfs_mount_args bad = {2, 0, 0, 0, 0, 0755};
	memcpy(ukva(UARGS), &bad, sizeof(bad));
	KT_ASSERT_EQ(u_mkdir("/n"), 0);
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("tmpfs"), ustr("/n"), 0,
	    (uint32_t)UARGS, 32}), -EINVAL);
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("nofs"), ustr("/n"), 0,
	    (uint32_t)UARGS, 32}), -ENODEV);
}

// The node cap as given when above the three a volume needs, else one
// node per KiB of the size limit beyond those three; a size limit below
// one page is no limit.
KTEST(tmpfs_mount, node_and_size_limits_just_inside_and_outside_their_bounds)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/m"), 0);
	static const struct {
		int64_t size;
		uint64_t nodes;
		uint64_t nodes_after;
		int64_t size_after;
	} cases[] = {
	    {1048576, 4, 4, 1048576},
	    {1048576, 3, 1027, 1048576},
	    {1048576, 2, 1027, 1048576},
	    {4096, 0, 7, 4096},
	    {8192, 5, 5, 8192},
	    {4096, 3, 7, 4096},
	};
	for (const auto &c : cases) {
		const bool failed = ktest_failed();
		KT_ASSERT_EQ(u_mount("/m", c.size, c.nodes), 0);
		memset(ukva(UARGS), 0, 32);
		((struct tmpfs_mount_args *)ukva(UARGS))->tma_version = TMPFS_MOUNT_ARGS_VERSION;
		KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("tmpfs"), ustr("/m"),
		    MNT_GETARGS, (uint32_t)UARGS, 32}), 32);
		struct tmpfs_mount_args got;
		memcpy(&got, ukva(UARGS), sizeof(got));
		KT_EXPECT_EQ(got.tma_nodes_max, c.nodes_after);
		KT_EXPECT_EQ(got.tma_size_max, c.size_after);
		KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/m"), 0}), 0);
		if (!failed && ktest_failed())
			ktest_fail_values(__FILE__, __LINE__, "size, nodes", (long)c.size, (long)c.nodes);
	}
	// 4095 bytes is no limit at all: writes go on past it.
	KT_ASSERT_EQ(u_mount("/m", 4095, 0), 0);
	struct statvfs32 sv;
	KT_ASSERT_EQ(u_statvfs("/m", &sv), 0);
	KT_EXPECT_GT(sv.f_blocks, 16u);
	long fd = u_open("/m/f", O_RDWR | O_CREAT);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_write((int)fd, 8192), 8192);
	u_close((int)fd);
	KT_EXPECT_EQ(u_unlink("/m/f"), 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/m"), 0}), 0);
}

KTEST(tmpfs_mount, links_and_renames_do_not_cross_mounts)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/m"), 0);
	KT_ASSERT_EQ(u_mount("/m", 0, 0), 0);
	long fd = u_open("/f", O_RDWR | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr("/f"), ustr("/m/f")}), -EXDEV);
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr("/f"), ustr("/m/f")}), -EXDEV);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/m")}), -EBUSY);
}

KTEST(tmpfs_mount, statvfs_and_getvfsstat_inside_a_chroot)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/usr"), 0);
	KT_ASSERT_EQ(u_mkdir("/usr/local"), 0);
	KT_ASSERT_EQ(u_mkdir("/opt"), 0);
	KT_ASSERT_EQ(u_mount("/usr/local", 0, 0), 0);
	KT_ASSERT_EQ(u_mount("/opt", 0, 0), 0);
	KT_EXPECT_EQ(usys(sys_getvfsstat, sys_getvfsstat_args{0, 0, 1}), 3);

	KT_ASSERT_EQ(u_chroot("/usr"), 0);
	struct statvfs32 sv;
	KT_ASSERT_EQ(u_statvfs("/local", &sv), 0);
	KT_EXPECT_STREQ(sv.f_mntonname, "/local");
	KT_ASSERT_EQ(u_statvfs("/", &sv), 0);		// the root mount lies outside
	KT_EXPECT_STREQ(sv.f_mntonname, "/");
	// /opt is outside: skipped; the chroot's own root is reported as "/".
	long n = usys(sys_getvfsstat, sys_getvfsstat_args{(uint32_t)UBUF,
	    3 * (uint32_t)sizeof(struct statvfs32), 1});
	KT_EXPECT_EQ(n, 2);
	const struct statvfs32 *e = (const struct statvfs32 *)ukva(UBUF);
	KT_EXPECT_STREQ(e[0].f_mntonname, "/local");
	KT_EXPECT_STREQ(e[1].f_mntonname, "/");
}

KTEST(tmpfs_mount, file_handles_go_stale_with_their_file_or_mount)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/m"), 0);
	KT_ASSERT_EQ(u_mount("/m", 0, 0), 0);
	long fd = u_open("/m/f", O_RDWR | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	const vaddr_t fhp = UARGS, szp = UARGS + 512;

	*(uint32_t *)ukva(szp) = 27;
	KT_EXPECT_EQ(usys(sys___getfh30, sys___getfh30_args{ustr("/m/f"), (uint32_t)fhp,
	    (uint32_t)szp}), -E2BIG);
	KT_EXPECT_EQ(*(uint32_t *)ukva(szp), 28u);	// 8 + the 20-byte minimum
	*(uint32_t *)ukva(szp) = 64;
	KT_ASSERT_EQ(usys(sys___getfh30, sys___getfh30_args{ustr("/m/f"), (uint32_t)fhp,
	    (uint32_t)szp}), 0);
	KT_EXPECT_EQ(*(uint16_t *)((char *)ukva(fhp) + 8), 16u);	// tmpfs's own length

	KT_EXPECT_EQ(usys(sys___fhopen40, sys___fhopen40_args{(uint32_t)fhp, 28,
	    O_RDWR | O_CREAT}), -EINVAL);
	long hfd = usys(sys___fhopen40, sys___fhopen40_args{(uint32_t)fhp, 28, O_RDONLY});
	KT_EXPECT(hfd >= 0);
	u_close((int)hfd);
	// A handle padded to 32 bytes is taken at its own size.
	KT_EXPECT_EQ(usys(sys___fhstat50, sys___fhstat50_args{(uint32_t)fhp, 32,
	    (uint32_t)UBUF}), 0);

	KT_ASSERT_EQ(u_unlink("/m/f"), 0);
	KT_EXPECT_EQ(usys(sys___fhstat50, sys___fhstat50_args{(uint32_t)fhp, 28,
	    (uint32_t)UBUF}), -ESTALE);

	// A handle of a file system that was unmounted.
	fd = u_open("/m/g", O_RDWR | O_CREAT);
	u_close((int)fd);
	*(uint32_t *)ukva(szp) = 64;
	KT_ASSERT_EQ(usys(sys___getfh30, sys___getfh30_args{ustr("/m/g"), (uint32_t)fhp,
	    (uint32_t)szp}), 0);
	KT_ASSERT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/m"), 0}), 0);
	KT_EXPECT_EQ(usys(sys___fhstat50, sys___fhstat50_args{(uint32_t)fhp, 28,
	    (uint32_t)UBUF}), -ESTALE);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/"), 0}), -EINVAL);
}

extern int dovfsusermount;

// With user mounts switched on, an ordinary user may mount on a directory
// of their own when the mount is no-suid and no-device, update and unmount
// their own mount, and nothing else; switched off, only root mounts.
KTEST(tmpfs_mount, user_mounts_follow_the_extensions_switch)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/u"), 0);
	KT_ASSERT_EQ(usys(sys_chown, sys_chown_args{ustr("/u"), 1000, 100}), 0);
	KT_ASSERT_EQ(u_mkdir("/r"), 0);
	KT_ASSERT_EQ(u_mkdir("/root_owned"), 0);
	KT_ASSERT_EQ(u_mount("/root_owned", 0, 0), 0);
	(void)tmpfs_env_become(1000, 100);
	const int safe = MNT_NOSUID | MNT_NODEV;
	const auto unmount = [](const char *path) {
		return usys(sys_unmount, sys_unmount_args{ustr(path), 0});
	};

	dovfsusermount = 0;
	KT_EXPECT_EQ(u_mount("/u", 0, 0, safe), -EPERM);
	dovfsusermount = 1;
	KT_EXPECT_EQ(u_mount("/u", 0, 0, MNT_NOSUID), -EPERM);
	KT_EXPECT_EQ(u_mount("/u", 0, 0, safe | MNT_EXPORTED), -EPERM);
	KT_EXPECT_EQ(u_mount("/r", 0, 0, safe), -EPERM); // not their directory
	KT_ASSERT_EQ(u_mount("/u", 0, 0, safe), 0);
	struct statvfs32 sb;
	KT_ASSERT_EQ(u_statvfs("/u", &sb), 0);
	KT_EXPECT_EQ(sb.f_owner, 1000u);
	KT_EXPECT_EQ(unmount("/root_owned"), -EPERM); // not their mount
	KT_EXPECT_EQ(unmount("/u"), 0);
	dovfsusermount = 0;
}

// An unmount, refused or done, leaves no reference on the mount behind:
// the last one frees the record and gives back its file-system type.
KTEST(tmpfs_mount, unmount_releases_the_mount_record)
{
	tmpfs_env_boot(0);
	struct vfsops *ops = vfs_getopsbyname("tmpfs");
	KT_ASSERT(ops != nullptr);
	const int base = ops->vfs_refcount;
	KT_ASSERT_EQ(u_mkdir("/m"), 0);
	for (int i = 0; i < 3; i++) {
		KT_ASSERT_EQ(u_mount("/m", 0, 0), 0);
		KT_EXPECT_EQ(ops->vfs_refcount, base + 1);
		long fd = u_open("/m/f", O_RDWR | O_CREAT);
		KT_ASSERT(fd >= 0);
		KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/m"), 0}), -EBUSY);
		u_close((int)fd);
		KT_ASSERT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/m"), 0}), 0);
		KT_EXPECT_EQ(ops->vfs_refcount, base);
	}
	vfs_delref(ops);
}
