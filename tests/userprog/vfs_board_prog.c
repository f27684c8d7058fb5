// Run as the first program of a root image: the name-space calls as a
// program sees them on the booted board, one line per answer for the test
// to compare, then it halts the board.
//   statvfs  the statistics of the root (and of a tmpfs mount);
//   dot      every creating, linking and removing call refused on a name
//            that is the directory itself, each followed by a stat of it;
//   lookup   names that are prefixes or extensions of existing ones;
//   at       the directory-relative calls that only refuse, and whether
//            any of them posted SIGSYS (an unassigned slot does);
//   tmpfs    a tmpfs mounted on a directory, a file written and read back;
//   chroot   ".." from a current directory moved out of the process root.
// On an FFS root only the statistics are shown.
#include "lib.h"

// Up to six arguments: the fifth and sixth are read from the caller's
// stack, so the call leaves the stack as the caller built it.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_link, 9)
CALL(u_unlink, 10)
CALL(u_unassigned, 11)
CALL(u_chdir, 12)
CALL(u_sync, 36)
CALL(u_fchdir, 13)
CALL(u_ioctl, 54)
CALL(u_symlink, 57)
CALL(u_chroot, 61)
CALL(u_dup2, 90)
CALL(u_rename, 128)
CALL(u_mkfifo, 132)
CALL(u_mkdir, 136)
CALL(u_rmdir, 137)
CALL(u_undelete, 205)
CALL(u_reboot, 208)
CALL(u_sigpending, 292)
CALL(u_sigprocmask, 293)
CALL(u_fchroot, 297)
CALL(u_statvfs, 357)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_wait4, 449)
CALL(u_mknod, 450)
CALL(u_renameat, 458)
CALL(u_mkfifoat, 459)
CALL(u_mknodat, 460)
CALL(u_mkdirat, 461)
CALL(u_faccessat, 462)
CALL(u_fchmodat, 463)
CALL(u_fchownat, 464)
CALL(u_fstatat, 466)
CALL(u_openat, 468)
CALL(u_readlinkat, 469)
CALL(u_symlinkat, 470)
CALL(u_unlinkat, 471)

enum { O_RDONLY = 0, O_RDWR = 2, O_CREAT = 0x200, O_EXCL = 0x800, RB_HALT = 8, ST_WAIT = 1, SIG_BLOCK = 1 };
enum { AT_FDCWD = -100, SIGSYS = 12, MNT_UPDATE = 0x10000 };
#define TIOCDRAIN 0x2000745eu
#define U(x) ((uint32_t)(x))

// The board's statistics record (2228 bytes).
struct u_statvfs {
	uint32_t f_flag, f_bsize, f_frsize, f_iosize;
	uint64_t f_blocks, f_bfree, f_bavail, f_bresvd;
	uint64_t f_files, f_ffree, f_favail, f_fresvd;
	uint64_t f_io[4];
	uint32_t f_fsidx[2], f_fsid, f_namemax, f_owner, f_spare[4];
	char f_fstypename[32], f_mntonname[1024], f_mntfromname[1024];
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct u_statvfs) == 2228, "statvfs");
_Static_assert(__builtin_offsetof(struct u_statvfs, f_namemax) == 124, "f_namemax");

// The board's stat record (124 bytes): the inode number at 12.
struct u_stat {
	uint32_t w[31];
};

struct tmpfs_args {
	int32_t version;
	uint32_t nodes_max[2];
	uint32_t size_max[2];
	uint32_t root_uid, root_gid, root_mode;
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct tmpfs_args) == 32, "tmpfs_args");

static struct u_statvfs sv;
static struct u_stat st;
static char buf[64];

static void
field(const char *name, uint32_t v)
{
	out_str(" ");
	out_str(name);
	out_str(" ");
	out_dec((int)v);
}

static int
err(int r)
{
	return r < 0 ? -r : 0;
}

static void
show_statvfs(const char *path)
{
	int r = u_statvfs(U(path), U(&sv), ST_WAIT, 0, 0, 0);
	out_str("statvfs ");
	out_str(path);
	out_str(":");
	if (r < 0) {
		field("error", (uint32_t)-r);
		out_nl();
		return;
	}
	out_str(" type ");
	out_str(sv.f_fstypename);
	field("bsize", sv.f_bsize);
	field("frsize", sv.f_frsize);
	field("iosize", sv.f_iosize);
	field("blocks", (uint32_t)sv.f_blocks);
	field("bfree", (uint32_t)sv.f_bfree);
	field("bavail", (uint32_t)sv.f_bavail);
	field("bresvd", (uint32_t)sv.f_bresvd);
	field("files", (uint32_t)sv.f_files);
	field("ffree", (uint32_t)sv.f_ffree);
	field("favail", (uint32_t)sv.f_favail);
	field("fresvd", (uint32_t)sv.f_fresvd);
	field("namemax", sv.f_namemax);
	out_nl();
}

static uint64_t
ino(const char *path)
{
	if (u_stat(U(path), U(&st), 0, 0, 0, 0) < 0)
		return 0;
	return (uint64_t)st.w[3] | (uint64_t)st.w[4] << 32;
}

// Each refusal must leave the directory unlocked: the stat of it after
// the call would otherwise lock it a second time.
static int d_mkdir(const char *p) { return u_mkdir(U(p), 0755, 0, 0, 0, 0); }
static int d_mkfifo(const char *p) { return u_mkfifo(U(p), 0644, 0, 0, 0, 0); }
static int d_symlink(const char *p) { return u_symlink(U("x"), U(p), 0, 0, 0, 0); }
static int d_link(const char *p) { return u_link(U("/f"), U(p), 0, 0, 0, 0); }
// A character device; the 64-bit device number in r2 and r3.
static int d_mknod(const char *p) { return u_mknod(U(p), 0x2000 | 0600, 0, 0, 0, 0); }
static int d_undelete(const char *p) { return u_undelete(U(p), 0, 0, 0, 0, 0); }
static int d_rename_from(const char *p) { return u_rename(U(p), U("/g"), 0, 0, 0, 0); }
static int d_rename_to(const char *p) { return u_rename(U("/f"), U(p), 0, 0, 0, 0); }
static int d_rename_dir_to(const char *p) { return u_rename(U("/tmp/sub"), U(p), 0, 0, 0, 0); }
static int
d_open_creat(const char *p)
{
	int fd = u_open(U(p), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	return fd;
}
static int d_open_excl(const char *p) { return u_open(U(p), O_CREAT | O_EXCL, 0644, 0, 0, 0); }
static int d_unlink(const char *p) { return u_unlink(U(p), 0, 0, 0, 0, 0); }
static int d_rmdir(const char *p) { return u_rmdir(U(p), 0, 0, 0, 0, 0); }

static const struct {
	const char *call, *path;
	int (*fn)(const char *);
} dot_cases[] = {
	{"mkdir", ".", d_mkdir}, {"mkfifo", ".", d_mkfifo}, {"symlink", ".", d_symlink},
	{"link", ".", d_link}, {"mknod", ".", d_mknod}, {"undelete", ".", d_undelete},
	{"mkdir", "/tmp/.", d_mkdir}, {"mkdir", "/..", d_mkdir}, {"mkfifo", "/tmp/.", d_mkfifo},
	{"symlink", "/tmp/.", d_symlink}, {"link", "/tmp/.", d_link}, {"mknod", "/tmp/.", d_mknod},
	{"undelete", "/tmp/.", d_undelete}, {"rename-from", ".", d_rename_from},
	{"rename-from", "/tmp/.", d_rename_from}, {"rename-to", ".", d_rename_to},
	{"rename-to", "/tmp/.", d_rename_to}, {"rename-dir-to", "/tmp/.", d_rename_dir_to},
	{"open-creat", ".", d_open_creat}, {"open-creat", "/tmp/.", d_open_creat},
	{"open-excl", "/tmp/.", d_open_excl}, {"unlink", ".", d_unlink}, {"unlink", "/tmp/.", d_unlink}, {"rmdir", ".", d_rmdir},
	{"rmdir", "/tmp/.", d_rmdir}, {"rmdir", "/..", d_rmdir},
};

static void
dot_table(void)
{
	int fd = u_open(U("/f"), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	u_mkdir(U("/tmp"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/tmp/sub"), 0755, 0, 0, 0, 0);
	for (unsigned i = 0; i < sizeof(dot_cases) / sizeof(dot_cases[0]); i++) {
		const char *call = dot_cases[i].call, *path = dot_cases[i].path;
		int r = dot_cases[i].fn(path);
		int s = u_stat(U("."), U(&st), 0, 0, 0, 0);
		int t = u_stat(U("/tmp"), U(&st), 0, 0, 0, 0);
		out_str("dot ");
		out_str(call);
		out_str(" ");
		out_str(path);
		out_str(": error ");
		out_dec(err(r));
		out_str(" stat ");
		out_dec(err(s));
		out_str(" ");
		out_dec(err(t));
		out_nl();
		out_flush();
	}
}

static void
lookups(void)
{
	static const char *const names[] = {"/sbin", "/sbi", "/s", "/sbinx", "/sbin/ini",
	    "/sbin/init", "/sbin/initx", "/sbin/init/"};
	for (unsigned i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
		out_str("lookup ");
		out_str(names[i]);
		out_str(": error ");
		out_dec(err(u_stat(U(names[i]), U(&st), 0, 0, 0, 0)));
		out_nl();
	}
}

static void
at_calls(void)
{
	uint32_t set[4] = {1u << (SIGSYS - 1), 0, 0, 0}, pend[4];
	u_sigprocmask(SIG_BLOCK, U(set), 0, 0, 0, 0);
	const uint32_t cwd = U(AT_FDCWD), p = U("/f");
	const struct {
		const char *name;
		int r;
	} rs[] = {
		{"openat", u_openat(cwd, p, O_RDONLY, 0, 0, 0)},
		{"mknodat", u_mknodat(cwd, U("/n"), 0x2000 | 0600, 0, 0, 0)},
		{"mkfifoat", u_mkfifoat(cwd, U("/n"), 0644, 0, 0, 0)},
		{"symlinkat", u_symlinkat(U("x"), cwd, U("/n"), 0, 0, 0)},
		{"unlinkat", u_unlinkat(cwd, U("/n"), 0, 0, 0, 0)},
		{"renameat", u_renameat(cwd, p, cwd, U("/n"), 0, 0)},
		{"mkdirat", u_mkdirat(cwd, U("/n"), 0755, 0, 0, 0)},
		{"faccessat", u_faccessat(cwd, p, 0, 0, 0, 0)},
		{"fstatat", u_fstatat(cwd, p, U(&st), 0, 0, 0)},
		{"readlinkat", u_readlinkat(cwd, p, U(buf), sizeof(buf), 0, 0)},
		{"fchmodat", u_fchmodat(cwd, p, 0644, 0, 0, 0)},
		{"fchownat", u_fchownat(cwd, p, 0, 0, 0, 0)},
	};
	u_sigpending(U(pend), 0, 0, 0, 0, 0);
	const uint32_t after_at = pend[0] & set[0];
	for (unsigned i = 0; i < sizeof(rs) / sizeof(rs[0]); i++) {
		out_str("at ");
		out_str(rs[i].name);
		out_str(": error ");
		out_dec(err(rs[i].r));
		out_nl();
	}
	out_str("at sigsys pending: ");
	out_dec(after_at != 0);
	out_nl();
	int r = u_unassigned(0, 0, 0, 0, 0, 0);
	u_sigpending(U(pend), 0, 0, 0, 0, 0);
	out_str("unassigned: error ");
	out_dec(err(r));
	out_str(" sigsys pending: ");
	out_dec((pend[0] & set[0]) != 0);
	out_nl();
}

static void
tmpfs(void)
{
	struct tmpfs_args a;
	memset(&a, 0, sizeof(a));
	a.version = 1;
	a.root_mode = 01777;
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	int m = u_mount(U("tmpfs"), U("/mnt"), 0, U(&a), sizeof(a), 0);
	int fd = u_open(U("/mnt/file"), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	int w = sys_write(fd, "tmpfs data", 10);
	u_close(U(fd), 0, 0, 0, 0, 0);
	fd = u_open(U("/mnt/file"), O_RDONLY, 0, 0, 0, 0);
	memset(buf, 0, sizeof(buf));
	int r = u_read(U(fd), U(buf), sizeof(buf) - 1, 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	out_str("tmpfs mount: error ");
	out_dec(err(m));
	out_str(" write ");
	out_dec(w);
	out_str(" read ");
	out_dec(r);
	out_str(" \"");
	out_str(buf);
	out_str("\"\n");
	show_statvfs("/mnt");
}

// The kernel's warnings go to the console past the terminal's queue:
// empty it first, so that lines stay whole.
static void
drain(void)
{
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static int
wait_for(int pid)
{
	int status = -1;
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	return status;
}

// Runs in a child of the first program. A grandchild with the real root
// moves the directory out of the jail.
static void
chroot_escape(void)
{
	const int realroot = u_open(U("/"), O_RDONLY, 0, 0, 0, 0);
	u_mkdir(U("/jail"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/jail/d"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/jail/e"), 0755, 0, 0, 0, 0);
	const uint64_t outside_root = ino("/");
	const int c = u_chroot(U("/jail"), 0, 0, 0, 0, 0);
	const uint64_t jail = ino("/");
	const int e = u_open(U("/e"), O_RDONLY, 0, 0, 0, 0);
	u_chdir(U("/d"), 0, 0, 0, 0, 0);
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		u_fchroot(U(realroot), 0, 0, 0, 0, 0);
		int r1 = u_rename(U("/jail/d"), U("/outd"), 0, 0, 0, 0);
		int r2 = u_rename(U("/jail/e"), U("/oute"), 0, 0, 0, 0);
		sys_exit(r1 == 0 && r2 == 0 ? 0 : 1);
	}
	const int moved = wait_for(pid);
	drain();
	out_str("chroot: error ");
	out_dec(err(c));
	out_str(" moved ");
	out_dec(moved);
	out_str(" jail differs ");
	out_dec(jail != outside_root && jail != 0);
	out_nl();
	// The current directory is now outside: ".." must give the root.
	out_str("chroot chdir: dotdot at root ");
	out_dec(ino("..") == jail);
	out_str(" dotdot-dotdot at root ");
	out_dec(ino("../..") == jail);
	u_chdir(U(".."), 0, 0, 0, 0, 0);
	out_str(" cwd at root ");
	out_dec(ino(".") == jail);
	out_nl();
	// A descriptor of the moved-out directory cannot become the current
	// directory; one of the root can, and ".." stays there.
	// The warnings were written by the kernel's console routine, whose
	// last byte may still wait in the transmit FIFO: this long line
	// follows it whole.
	out_str("chroot fchdir: outside error ");
	out_dec(err(u_fchdir(U(e), 0, 0, 0, 0, 0)));
	out_str(" real root error ");
	out_dec(err(u_fchdir(U(realroot), 0, 0, 0, 0, 0)));
	out_nl();
	out_flush();
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	show_statvfs("/");
	out_flush();
	if (sv.f_fstypename[0] == 'e') {
		// The root comes up read-only: make it writable, as an init does.
		static uint32_t args[32];
		out_str("remount: error ");
		out_dec(err(u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0)));
		out_nl();
		dot_table();
		lookups();
		out_flush();
		tmpfs();
		drain();
		int pid = u_fork(0, 0, 0, 0, 0, 0);
		if (pid == 0) {
			chroot_escape();
			sys_exit(0);
		}
		out_str("chroot child: status ");
		out_dec(wait_for(pid));
		out_nl();
		at_calls();
	}
	u_sync(0, 0, 0, 0, 0, 0);
	out_str("vfs: done\n");
	drain();
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
