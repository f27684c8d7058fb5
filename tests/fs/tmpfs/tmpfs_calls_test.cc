// The file system calls on tmpfs, through their entry points with real
// user pages: a tree made by the creating calls reads back through
// getdents, stat, readlink and getcwd; the errors of each call; the
// sticky-directory rule.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/dirent.h"
#include "sys/syscallargs.h"
#include "sys/syscall.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_mkdir(const char *p, uint32_t mode = 0755)
	{ return usys(sys_mkdir, sys_mkdir_args{ustr(p), mode}); }
long u_rmdir(const char *p) { return usys(sys_rmdir, sys_rmdir_args{ustr(p)}); }
long u_unlink(const char *p) { return usys(sys_unlink, sys_unlink_args{ustr(p)}); }
long u_link(const char *a, const char *b) { return usys(sys_link, sys_link_args{ustr(a), ustr(b)}); }
long u_symlink(const char *t, const char *p)
	{ return usys(sys_symlink, sys_symlink_args{ustr(t), ustr(p)}); }
long u_rename(const char *a, const char *b)
	{ return usys(sys_rename, sys_rename_args{ustr(a), ustr(b)}); }
long u_mkfifo(const char *p) { return usys(sys_mkfifo, sys_mkfifo_args{ustr(p), 0644}); }
long u_mknod(const char *p, uint32_t mode, int64_t dev)
	{ return usys(sys___mknod50, sys___mknod50_args{ustr(p), mode, dev}); }
long u_chdir(const char *p) { return usys(sys_chdir, sys_chdir_args{ustr(p)}); }
long u_chroot(const char *p) { return usys(sys_chroot, sys_chroot_args{ustr(p)}); }
long u_chmod(const char *p, uint32_t m) { return usys(sys_chmod, sys_chmod_args{ustr(p), m}); }

long
u_write(int fd, const void *buf, uint32_t n)
{
	memcpy(ukva(UBUF), buf, n);
	return usys(sys_write, sys_write_args{fd, (uint32_t)UBUF, n});
}

long
u_stat(const char *p, struct stat *sb, bool follow = true)
{
	long r = follow ? usys(sys___stat50, sys___stat50_args{ustr(p), (uint32_t)UBUF}) :
	    usys(sys___lstat50, sys___lstat50_args{ustr(p), (uint32_t)UBUF});
	if (r == 0)
		memcpy(sb, ukva(UBUF), sizeof(*sb));
	return r;
}

// getcwd into a string of the test.
long
u_getcwd(char *out, uint32_t len)
{
	long r = usys(sys___getcwd, sys___getcwd_args{(uint32_t)UBUF, len});
	if (r > 0)
		memcpy(out, ukva(UBUF), (size_t)r);
	return r;
}

// The names a directory lists, in order, joined by spaces.
void
listdir(const char *path, char *out, size_t outlen)
{
	long fd = u_open(path, O_RDONLY);
	out[0] = '\0';
	if (fd < 0)
		return;
	for (;;) {
		long n = usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)UBUF, 64});
		if (n <= 0)
			break;
		const char *p = (const char *)ukva(UBUF);
		for (long off = 0; off < n;) {
			const struct dirent *d = (const struct dirent *)(p + off);
			if (out[0] != '\0')
				strlcat(out, " ", outlen);
			strlcat(out, d->d_name, outlen);
			off += d->d_reclen;
		}
	}
	u_close((int)fd);
}

} // namespace

KTEST(tmpfs_calls, a_tree_made_by_the_calls_reads_back)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/d"), 0);
	long fd = u_open("/d/f", O_RDWR | O_CREAT, 0640);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_write((int)fd, "hello", 5), 5);
	KT_EXPECT_EQ(u_close((int)fd), 0);
	KT_EXPECT_EQ(u_link("/d/f", "/d/g"), 0);
	KT_EXPECT_EQ(u_symlink("f", "/d/l"), 0);
	KT_EXPECT_EQ(u_mkfifo("/d/p"), 0);
	KT_EXPECT_EQ(u_mknod("/d/c", 0x2000 | 0600, 0x0501), 0);
	KT_EXPECT_EQ(u_mkdir("/d/s"), 0);
	KT_EXPECT_EQ(u_rename("/d/g", "/d/s/h"), 0);

	char names[256];
	listdir("/d", names, sizeof(names));
	KT_EXPECT_STREQ(names, ". .. f l p c s");
	listdir("/d/s", names, sizeof(names));
	KT_EXPECT_STREQ(names, ". .. h");

	struct stat sb, sh;
	KT_ASSERT_EQ(u_stat("/d/f", &sb), 0);
	KT_EXPECT_EQ(sb.st_size, 5);
	KT_EXPECT_EQ(sb.st_nlink, 2u);
	KT_EXPECT_EQ(sb.st_mode, S_IFREG | 0640u);
	KT_ASSERT_EQ(u_stat("/d/s/h", &sh), 0);
	KT_EXPECT_EQ(sh.st_ino, sb.st_ino);
	KT_ASSERT_EQ(u_stat("/d/l", &sh), 0);		// followed
	KT_EXPECT_EQ(sh.st_ino, sb.st_ino);
	KT_ASSERT_EQ(u_stat("/d/l", &sh, false), 0);
	KT_EXPECT_EQ(sh.st_mode & S_IFMT, S_IFLNK);
	KT_EXPECT_EQ(sh.st_size, 1);
	KT_ASSERT_EQ(u_stat("/d/c", &sh), 0);
	KT_EXPECT_EQ(sh.st_mode & S_IFMT, S_IFCHR);
	KT_EXPECT_EQ(sh.st_rdev, 0x0501u);
	KT_ASSERT_EQ(u_stat("/d", &sh), 0);
	KT_EXPECT_EQ(sh.st_nlink, 3u);			// ".", its entry, s's ".."
	KT_EXPECT_EQ(sh.st_size, 5 * 20);

	KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr("/d/l"), (uint32_t)UBUF, 16}), 1);
	KT_EXPECT_EQ(*(char *)ukva(UBUF), 'f');

	char cwd[64];
	KT_ASSERT_EQ(u_chdir("/d/s"), 0);
	KT_EXPECT_EQ(u_getcwd(cwd, sizeof(cwd)), 5);
	KT_EXPECT_STREQ(cwd, "/d/s");
	KT_EXPECT_EQ(u_getcwd(cwd, 5), 5);	// exactly the path and its NUL
	KT_EXPECT_EQ(u_getcwd(cwd, 4), -ERANGE);	// one byte too short
	KT_EXPECT_EQ(u_getcwd(cwd, 1), -ERANGE);
}

KTEST(tmpfs_calls, each_call_refuses_as_it_must)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/a"), 0);
	KT_ASSERT_EQ(u_mkdir("/a/b"), 0);
	long fd = u_open("/a/f", O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	struct {
		const char *what;
		long got, want;
	} cases[] = {
		{"mkdir over a name", u_mkdir("/a/f"), -EEXIST},
		{"open O_EXCL", u_open("/a/f", O_RDWR | O_CREAT | O_EXCL), -EEXIST},
		{"link onto a name", u_link("/a/f", "/a/b"), -EEXIST},
		{"unlink nothing", u_unlink("/a/none"), -ENOENT},
		{"through a file", u_mkdir("/a/f/x"), -ENOTDIR},
		{"rmdir a file", u_rmdir("/a/f"), -ENOTDIR},
		{"unlink a directory", u_unlink("/a/b"), -EPERM},
		{"link a directory", u_link("/a/b", "/a/c"), -EPERM},
		{"rmdir non-empty", u_rmdir("/a"), -ENOTEMPTY},
		{"rmdir dot", u_rmdir("/a/b/."), -EINVAL},
		{"rename into own subdirectory", u_rename("/a", "/a/b/z"), -EINVAL},
		{"directory over a file", u_rename("/a/b", "/a/f"), -ENOTDIR},
		{"file over a directory", u_rename("/a/f", "/a/b"), -EISDIR},
		{"mknod FIFO type", u_mknod("/a/q", 0x1000 | 0644, 0), -EINVAL},
		{"mknod device with no number", u_mknod("/a/q", 0x2000 | 0644, -1), -EINVAL},
		{"open write a directory", u_open("/a", O_RDWR), -EISDIR},
		{"open flags 3", u_open("/a/f", 3), -EINVAL},
	};
	for (auto &c : cases) {
		if (c.got != c.want)
			ktest_fail_values(__FILE__, __LINE__, c.what, c.got, c.want);
	}
	// rename onto itself and of two links of one file.
	KT_EXPECT_EQ(u_rename("/a/f", "/a/f"), 0);
	KT_EXPECT_EQ(u_link("/a/f", "/a/g"), 0);
	KT_EXPECT_EQ(u_rename("/a/f", "/a/g"), 0);	// the source name goes
	struct stat sb;
	KT_EXPECT_EQ(u_stat("/a/f", &sb), -ENOENT);
	KT_EXPECT_EQ(u_stat("/a/g", &sb), 0);
	KT_EXPECT_EQ(sb.st_nlink, 1u);
	KT_EXPECT_EQ(u_mkdir("/a/b/c"), 0);
	KT_EXPECT_EQ(u_rename("/a/b", "/a/e"), 0);	// a directory moves
	KT_EXPECT_EQ(u_stat("/a/e/c", &sb), 0);
	KT_EXPECT_EQ(u_rmdir("/a/e/c"), 0);
	KT_EXPECT_EQ(u_rmdir("/a/e"), 0);
}

KTEST(tmpfs_calls, a_sticky_directory_keeps_others_files)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/tmp", 0777), 0);
	KT_ASSERT_EQ(u_chmod("/tmp", 01777), 0);
	tmpfs_env_become(1001, 100);
	long fd = u_open("/tmp/mine", O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	tmpfs_env_become(1002, 100);
	fd = u_open("/tmp/other", O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	KT_EXPECT_EQ(u_unlink("/tmp/mine"), -EPERM);
	KT_EXPECT_EQ(u_rename("/tmp/other", "/tmp/mine"), -EPERM);
	KT_EXPECT_EQ(u_rename("/tmp/mine", "/tmp/x"), -EPERM);
	KT_EXPECT_EQ(u_unlink("/tmp/other"), 0);
	tmpfs_env_become(1001, 100);
	KT_EXPECT_EQ(u_unlink("/tmp/mine"), 0);
}

KTEST(tmpfs_calls, getcwd_inside_a_chroot_is_relative_to_it)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/jail"), 0);
	KT_ASSERT_EQ(u_mkdir("/jail/in"), 0);
	KT_ASSERT_EQ(u_mkdir("/out"), 0);
	KT_ASSERT_EQ(u_chdir("/out"), 0);
	KT_ASSERT_EQ(u_chroot("/jail"), 0);
	char cwd[64];
	// The current directory was outside: it moved to the new root.
	KT_EXPECT_EQ(u_getcwd(cwd, sizeof(cwd)), 2);
	KT_EXPECT_STREQ(cwd, "/");
	KT_ASSERT_EQ(u_chdir("/in"), 0);
	KT_EXPECT_EQ(u_getcwd(cwd, sizeof(cwd)), 4);
	KT_EXPECT_STREQ(cwd, "/in");
	KT_EXPECT_EQ(u_chdir("/../.."), 0);		// ".." stops at the root
	KT_EXPECT_EQ(u_getcwd(cwd, sizeof(cwd)), 2);
}

KTEST(tmpfs_calls, a_removed_current_directory_has_no_path)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/gone"), 0);
	KT_ASSERT_EQ(u_chdir("/gone"), 0);
	KT_ASSERT_EQ(u_rmdir("/gone"), 0);
	char cwd[64];
	KT_EXPECT_EQ(u_getcwd(cwd, sizeof(cwd)), -ENOENT);
}

KTEST(tmpfs_calls, the_system_call_table_reaches_the_calls)
{
	tmpfs_env_boot(0);
	struct sys_mkdir_args a = {ustr("/viatable"), 0755};
	register_t rv[2] = {0, 0};
	KT_EXPECT_EQ(sysent[SYS_mkdir].sy_call(curlwp_get(), &a, rv), 0);
	struct stat sb;
	KT_EXPECT_EQ(u_stat("/viatable", &sb), 0);
	KT_EXPECT_EQ(sb.st_mode & S_IFMT, S_IFDIR);
	KT_EXPECT_EQ(sysent[SYS_mkdirat].sy_call(curlwp_get(), &a, rv), ENOSYS);
}
