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
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "sys/syscall.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

// Like the wrappers after it, this gives the call's result or minus the errno. Paths go through
// ustr because the call reads them from user memory. The mode counts only when O_CREAT makes the
// file.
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

// The data has to be in user memory first, so it is copied to UBUF. That leaves 0x8000 bytes up to
// the end of the user pages, the most n can be. u_stat, u_getcwd and listdir use the same buffer,
// so what one leaves there is gone after the next.
long
u_write(int fd, const void *buf, uint32_t n)
{
	memcpy(ukva(UBUF), buf, n);
	return usys(sys_write, sys_write_args{fd, (uint32_t)UBUF, n});
}

// With follow false this is lstat, which reports a symbolic link itself and not its target. On an
// error *sb keeps its old contents, so callers check the result before they read it.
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
	// A positive result counts the terminating NUL, so the copy brings a complete string. On an
	// error out is left as it was.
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
	// Emptied before the descriptor is checked, so a directory that cannot be opened gives an
	// empty list and not the previous one.
	out[0] = '\0';
	if (fd < 0)
		return;
	for (;;) {
		// The buffer is only 64 bytes, so a longer directory takes several calls, each going on
		// from the descriptor's offset. An entry lost or repeated between two calls shows in the
		// joined string. An error ends the loop just as the end of the directory does, and shows
		// as missing names.
		long n = usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)UBUF, 64});
		if (n <= 0)
			break;
		const char *p = (const char *)ukva(UBUF);
		for (long off = 0; off < n;) {
			const struct dirent *d = (const struct dirent *)(p + off);
			if (out[0] != '\0')
				strlcat(out, " ", outlen);
			strlcat(out, d->d_name, outlen);
			// Records vary in length with their names, so only d_reclen leads to the next one.
			off += d->d_reclen;
		}
	}
	u_close((int)fd);
}

} // namespace

// One directory receives every kind of node the calls can make, and the reading calls must then
// agree on it. Names, inode numbers, link counts and sizes are all worked out from the steps at
// the top, so a step added there changes the numbers below.
KTEST(tmpfs_calls, a_tree_made_by_the_calls_reads_back)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/d"), 0);
	long fd = u_open("/d/f", O_RDWR | O_CREAT, 0640);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_write((int)fd, "hello", 5), 5);
	KT_EXPECT_EQ(u_close((int)fd), 0);
	// The second name of f moves into /d/s later on. The file then has a link count of 2, and
	// /d/s/h must show the same inode as /d/f.
	KT_EXPECT_EQ(u_link("/d/f", "/d/g"), 0);
	KT_EXPECT_EQ(u_symlink("f", "/d/l"), 0);
	KT_EXPECT_EQ(u_mkfifo("/d/p"), 0);
	KT_EXPECT_EQ(u_mknod("/d/c", 0x2000 | 0600, 0x0501), 0);
	KT_EXPECT_EQ(u_mkdir("/d/s"), 0);
	KT_EXPECT_EQ(u_rename("/d/g", "/d/s/h"), 0);

	char names[256];
	listdir("/d", names, sizeof(names));
	// Entries come in the order they were made, after the two dots. g is missing because the
	// rename took it to /d/s.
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
	// The size of a link is the length of its target, here the one character of "f".
	KT_EXPECT_EQ(sh.st_size, 1);
	KT_ASSERT_EQ(u_stat("/d/c", &sh), 0);
	KT_EXPECT_EQ(sh.st_mode & S_IFMT, S_IFCHR);
	KT_EXPECT_EQ(sh.st_rdev, 0x0501u);
	KT_ASSERT_EQ(u_stat("/d", &sh), 0);
	KT_EXPECT_EQ(sh.st_nlink, 3u);			// ".", its entry, s's ".."
	// The directory's size is 20 bytes for each of its five entries f, l, p, c and s; "." and ".."
	// add nothing.
	KT_EXPECT_EQ(sh.st_size, 5 * 20);

	// readlink returns the length without a NUL, so the result is 1 and only that one byte is
	// compared.
	KT_EXPECT_EQ(usys(sys_readlink, sys_readlink_args{ustr("/d/l"), (uint32_t)UBUF, 16}), 1);
	KT_EXPECT_EQ(*(char *)ukva(UBUF), 'f');

	char cwd[64];
	KT_ASSERT_EQ(u_chdir("/d/s"), 0);
	// Four characters of "/d/s" and the NUL.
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
	// The calls run while the table is filled, from top to bottom, and the loop only compares
	// results. Each one must be refused and leave the tree as it is, since later rows still count
	// on /a/b being an empty directory and /a/f a file. The two mknod rows can share /a/q for the
	// same reason.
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
		// The row's text goes into the report, as the line number is the same for all of them.
		if (c.got != c.want)
			ktest_fail_values(__FILE__, __LINE__, c.what, c.got, c.want);
	}
	// rename onto itself and of two links of one file.
	KT_EXPECT_EQ(u_rename("/a/f", "/a/f"), 0);
	// Now the file has two links. Renaming one onto the other removes the source name, so the
	// count checked below falls from 2 to 1.
	KT_EXPECT_EQ(u_link("/a/f", "/a/g"), 0);
	KT_EXPECT_EQ(u_rename("/a/f", "/a/g"), 0);	// the source name goes
	struct stat sb;
	KT_EXPECT_EQ(u_stat("/a/f", &sb), -ENOENT);
	KT_EXPECT_EQ(u_stat("/a/g", &sb), 0);
	KT_EXPECT_EQ(sb.st_nlink, 1u);
	// The moved directory has a child, which must be found under the new path. The removals then
	// go from the inside out, because a non-empty directory is refused.
	KT_EXPECT_EQ(u_mkdir("/a/b/c"), 0);
	KT_EXPECT_EQ(u_rename("/a/b", "/a/e"), 0);	// a directory moves
	KT_EXPECT_EQ(u_stat("/a/e/c", &sb), 0);
	KT_EXPECT_EQ(u_rmdir("/a/e/c"), 0);
	KT_EXPECT_EQ(u_rmdir("/a/e"), 0);
}

// A file of 5000 bytes (not a page multiple): reads that cross or start at
// its end come back short by exactly what lies past it.
KTEST(tmpfs_calls, reads_at_the_end_of_a_file_are_short_by_what_is_past_it)
{
	tmpfs_env_boot(0);
	static uint8_t data[5000];
	// The values run 3, 10, 17 and so on modulo 256. As 7 is odd, bytes less than 256 apart always
	// differ, so a read that starts a little early or late fails the comparison.
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 7 + 3);
	long fd = u_open("/f", O_RDWR | O_CREAT);
	KT_ASSERT(fd >= 0);
	KT_ASSERT_EQ(u_write((int)fd, data, sizeof(data)), (long)sizeof(data));
	// got is the count expected: the smaller of len and what is left after off, or 0 from the end
	// on. For {4000, 2000} that is 5000 - 4000 = 1000. The row {4095, 2} crosses the first page
	// boundary, and {5001, 10} starts beyond the end.
	struct {
		uint32_t off, len;
		long got;
	} cases[] = {
	    {0, 4096, 4096}, {4095, 2, 2}, {4000, 2000, 1000}, {4999, 10, 1},
	    {5000, 10, 0}, {5001, 10, 0}, {1, 4999, 4999}, {1, 5000, 4999},
	};
	for (auto &c : cases) {
		// The filler covers 6000 bytes, more than the longest read, so the byte right after the
		// returned data is known to be 0xee. If it has changed, the call wrote more than it
		// reported.
		memset(ukva(UBUF), 0xee, 6000);
		const long n = usys(sys_pread, sys_pread_args{(int)fd, (uint32_t)UBUF, c.len, 0, c.off, 0});
		KT_EXPECT_EQ(n, c.got);
		if (n > 0)
			KT_EXPECT(memcmp(ukva(UBUF), data + c.off, (size_t)n) == 0);
		// With nothing read, the very first byte of the buffer must still be filler.
		KT_EXPECT_EQ(((uint8_t *)ukva(UBUF))[n > 0 ? n : 0], 0xee);
	}
	// The descriptor's offset moves by the short count and stays at the end.
	KT_ASSERT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 4990, 0, SEEK_SET}), 4990);
	// From 4990 only 10 of the 64 bytes asked for exist.
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 64}), 10);
	KT_EXPECT_EQ(usys(sys_read, sys_read_args{(int)fd, (uint32_t)UBUF, 64}), 0);
	// Seeking by 0 from the current position reports the offset without moving it.
	KT_EXPECT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 0, 0, SEEK_CUR}), 5000);
	u_close((int)fd);
}

// Owner and group differ everywhere, so that one read for the other shows.
KTEST(tmpfs_calls, owner_group_and_mode_land_in_their_own_fields)
{
	tmpfs_env_boot(0);
	long fd = u_open("/f", O_RDWR | O_CREAT, 0640);
	KT_ASSERT(fd >= 0);
	KT_ASSERT_EQ(u_symlink("f", "/l"), 0);
	struct stat sb;
	KT_ASSERT_EQ(u_stat("/f", &sb), 0);
	KT_EXPECT_EQ(sb.st_mode & 07777, 0640u);
	enum { CHOWN, FCHOWN, LCHOWN, CHMOD, FCHMOD };
	// Each call is made in its turn; stat shows all three fields after it.
	struct {
		// a and b are the call's arguments, b being unused by the two chmod calls. uid, gid and
		// mode are what /f must show afterwards. The rows build on each other: "chown uid only"
		// expects group 8765 because fchown set it one row earlier, as an id of -1 leaves that
		// field alone. The lchown row expects /f unchanged, since that call works on /l.
		const char *what;
		int call;
		uint32_t a, b;
		uid_t uid;
		gid_t gid;
		mode_t mode;
	} cases[] = {
	    {"chown", CHOWN, 1234, 5678, 1234, 5678, 0640},
	    {"fchown", FCHOWN, 4321, 8765, 4321, 8765, 0640},
	    {"chown uid only", CHOWN, 77, (uint32_t)-1, 77, 8765, 0640},
	    {"chown gid only", CHOWN, (uint32_t)-1, 99, 77, 99, 0640},
	    {"lchown", LCHOWN, 2468, 1357, 77, 99, 0640},
	    {"chmod", CHMOD, 02751, 0, 77, 99, 02751},
	    {"fchmod", FCHMOD, 04604, 0, 77, 99, 04604},
	};
	for (auto &c : cases) {
		// Starting from -1 makes a row whose call has no case in the switch count as failed.
		long r = -1;
		switch (c.call) {
		case CHOWN: r = usys(sys_chown, sys_chown_args{ustr("/f"), c.a, c.b}); break;
		case FCHOWN: r = usys(sys_fchown, sys_fchown_args{(int)fd, c.a, c.b}); break;
		case LCHOWN: r = usys(sys_lchown, sys_lchown_args{ustr("/l"), c.a, c.b}); break;
		case CHMOD: r = usys(sys_chmod, sys_chmod_args{ustr("/f"), c.a}); break;
		case FCHMOD: r = usys(sys_fchmod, sys_fchmod_args{(int)fd, c.a}); break;
		}
		if (r != 0)
			ktest_fail_values(__FILE__, __LINE__, c.what, r, 0);
		KT_ASSERT_EQ(u_stat("/f", &sb), 0);
		// Both ids are packed into one number for the report: owner 1234 and group 5678 read as
		// 123405678.
		if (sb.st_uid != c.uid || sb.st_gid != c.gid)
			ktest_fail_values(__FILE__, __LINE__, c.what, (long long)sb.st_uid * 100000 + sb.st_gid,
			    (long long)c.uid * 100000 + c.gid);
		// The mask keeps the set-id and sticky bits, so the 02000 of 02751 is compared as well.
		if ((sb.st_mode & 07777) != c.mode)
			ktest_fail_values(__FILE__, __LINE__, c.what, sb.st_mode & 07777, c.mode);
	}
	// lchown changed the link alone.
	KT_ASSERT_EQ(u_stat("/l", &sb, false), 0);
	KT_EXPECT_EQ(sb.st_uid, 2468u);
	KT_EXPECT_EQ(sb.st_gid, 1357u);
	u_close((int)fd);
}

// tmpfs's own lookup (a cache miss each time) matches whole names only, and
// takes a name of exactly its longest length.
KTEST(tmpfs_calls, lookup_matches_whole_names_up_to_the_longest)
{
	tmpfs_env_boot(0);
	long fd = u_open("/abc", O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	struct stat sb;
	// A prefix, longer names, a doubled name and a trailing slash on a plain file. Any error will
	// do here; only a lookup that succeeds is reported.
	const char *absent[] = {"/ab", "/abcd", "/abc/", "/abcabc", "/a"};
	for (const char *p : absent) {
		const long r = u_stat(p, &sb);
		if (r == 0)
			ktest_fail_values(__FILE__, __LINE__, p, r, -ENOENT);
	}
	KT_EXPECT_EQ(u_stat("/abc", &sb), 0);

	// Room for the slash, a name one longer than NAME_MAX and the NUL, which the last case fills
	// completely.
	static char name[NAME_MAX + 3];
	name[0] = '/';
	memset(name + 1, 'q', NAME_MAX);
	name[NAME_MAX + 1] = '\0';
	fd = u_open(name, O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	KT_EXPECT_EQ(u_stat(name, &sb), 0);
	// The name starts at index 1, so a NUL at index NAME_MAX leaves NAME_MAX - 1 characters.
	name[NAME_MAX] = '\0'; // one shorter: absent
	KT_EXPECT_EQ(u_stat(name, &sb), -ENOENT);
	name[NAME_MAX] = 'q';
	name[NAME_MAX + 1] = 'q'; // one longer: refused
	name[NAME_MAX + 2] = '\0';
	KT_EXPECT_EQ(u_open(name, O_WRONLY | O_CREAT), -ENAMETOOLONG);
}

KTEST(tmpfs_calls, a_sticky_directory_keeps_others_files)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/tmp", 0777), 0);
	// chmod sets the mode exactly, while the mode given to mkdir is subject to the umask.
	KT_ASSERT_EQ(u_chmod("/tmp", 01777), 0);
	tmpfs_env_become(1001, 100);
	long fd = u_open("/tmp/mine", O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	// Closed before the next change of user, because each new process starts with a descriptor
	// table of its own.
	u_close((int)fd);
	tmpfs_env_become(1002, 100);
	fd = u_open("/tmp/other", O_WRONLY | O_CREAT);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	// The directory is writable for user 1002, but neither it nor the file belongs to them. The
	// renames below fail for the same reason: one would replace the other user's entry, the other
	// would take it away.
	KT_EXPECT_EQ(u_unlink("/tmp/mine"), -EPERM);
	KT_EXPECT_EQ(u_rename("/tmp/other", "/tmp/mine"), -EPERM);
	KT_EXPECT_EQ(u_rename("/tmp/mine", "/tmp/x"), -EPERM);
	KT_EXPECT_EQ(u_unlink("/tmp/other"), 0);
	tmpfs_env_become(1001, 100);
	KT_EXPECT_EQ(u_unlink("/tmp/mine"), 0);
}

// Rename asks for write permission on the directories it changes, never
// on the file it moves: a writable file in a closed directory stays, a
// read-only file in an open one moves.
KTEST(tmpfs_calls, rename_needs_write_on_both_directories_not_on_the_file)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/shut", 0755), 0);
	KT_ASSERT_EQ(u_mkdir("/open", 0777), 0);
	long fd = u_open("/shut/theirs", O_WRONLY | O_CREAT, 0666);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	// The file itself is writable for everyone, so only the closed directory can explain the
	// refusal below.
	KT_ASSERT_EQ(u_chmod("/shut/theirs", 0666), 0);
	tmpfs_env_become(1001, 100);
	fd = u_open("/open/mine", O_WRONLY | O_CREAT, 0444);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	fd = u_open("/open/other", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
	// The rows run in order: the third makes /open/m2, which the fourth moves over /open/other.
	const struct {
		const char *from, *to;
		long want;
	} cases[] = {
		{"/shut/theirs", "/open/t", -EACCES},	// the source directory is closed
		{"/open/other", "/shut/o", -EACCES},	// the target directory is closed
		{"/open/mine", "/open/m2", 0},		// a read-only file in an open one
		{"/open/m2", "/open/other", 0},		// and over a file there
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(u_rename(c.from, c.to), c.want);
	struct stat sb;
	KT_EXPECT_EQ(u_stat("/shut/theirs", &sb), 0);
	KT_EXPECT_EQ(u_stat("/open/other", &sb), 0);
	// Mode 0444 shows that the file once called mine is now behind this name, since the replaced
	// one had 0644.
	KT_EXPECT_EQ(sb.st_mode & 0777, 0444u);
	KT_EXPECT_EQ(u_stat("/open/mine", &sb), -ENOENT);
	KT_EXPECT_EQ(u_stat("/shut/o", &sb), -ENOENT);

	// Two names of one read-only file: the rename takes the first away.
	KT_ASSERT_EQ(u_link("/open/other", "/open/again"), 0);
	KT_EXPECT_EQ(u_rename("/open/other", "/open/again"), 0);
	KT_EXPECT_EQ(u_stat("/open/other", &sb), -ENOENT);
	KT_EXPECT_EQ(u_stat("/open/again", &sb), 0);
	KT_EXPECT_EQ(sb.st_nlink, 1u);
}

KTEST(tmpfs_calls, getcwd_inside_a_chroot_is_relative_to_it)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/jail"), 0);
	KT_ASSERT_EQ(u_mkdir("/jail/in"), 0);
	KT_ASSERT_EQ(u_mkdir("/out"), 0);
	KT_ASSERT_EQ(u_chdir("/out"), 0);
	// The new root does not contain /out, where the process stands.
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
	// The process still holds the directory, but no parent has an entry for it any more, so getcwd
	// finds no name to report.
	KT_ASSERT_EQ(u_rmdir("/gone"), 0);
	char cwd[64];
	KT_EXPECT_EQ(u_getcwd(cwd, sizeof(cwd)), -ENOENT);
}

KTEST(tmpfs_calls, the_system_call_table_reaches_the_calls)
{
	tmpfs_env_boot(0);
	// The table's function is called directly, without usys, so errors come back as positive errno
	// values: ENOSYS below, not -ENOSYS.
	struct sys_mkdir_args a = {ustr("/viatable"), 0755};
	register_t rv[2] = {0, 0};
	KT_EXPECT_EQ(sysent[SYS_mkdir].sy_call(curlwp_get(), &a, rv), 0);
	struct stat sb;
	KT_EXPECT_EQ(u_stat("/viatable", &sb), 0);
	KT_EXPECT_EQ(sb.st_mode & S_IFMT, S_IFDIR);
	KT_EXPECT_EQ(sysent[SYS_mkdirat].sy_call(curlwp_get(), &a, rv), ENOSYS);
}
