// Run as the first program of a root image with an ext2 volume as the
// second disk (wd1): the layered file systems as a program sees them, one
// line "name value..." per answer for the test to compare with the lower
// file systems seen directly and, after the halt, with e2fsck and debugfs.
//   null     over a tmpfs directory and over the ext2 tree;
//   mnt      the mount records: bad targets and lengths, the arguments
//            read back, updates, busy roots, reference counts;
//   overlay  on a tmpfs directory;
//   umap     id translation over the ext2 tree;
//   union    a tmpfs above the ext2 tree;
//   race     two processes looking up, copying up and unmounting.
#include "lib.h"
#include "fnv.h"
#include "mmap_calls.h"

// The stubs made by CALL below leave this untouched and return their error instead; mapped_same
// reads it after m_mmap.
uint32_t sys_err;

// Makes one system call stub. Being naked it pushes nothing, so a to d stay in r0 to r3 and e and
// f stay at the stack pointer, where the caller put them. The kernel sets the carry flag on an
// error, and rsbcs then negates r0: error 16 comes back as -16, while a success passes through
// unchanged.
#define CALL(name, num)							\
__attribute__((naked, unused)) static int			\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_exit, 1)
CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_link, 9)
CALL(u_unlink, 10)
CALL(u_chdir, 12)
CALL(u_chmod, 15)
CALL(u_chown, 16)
CALL(u_unmount, 22)
CALL(u_setuid, 23)
CALL(u_ioctl, 54)
CALL(u_symlink, 57)
CALL(u_umask, 60)
CALL(u_dup2, 90)
CALL(u_fcntl, 92)
CALL(u_rename, 128)
CALL(u_mkfifo, 132)
CALL(u_mkdir, 136)
CALL(u_rmdir, 137)
CALL(u_setgid, 181)
CALL(u_truncate, 200)
CALL(u_reboot, 208)
CALL(u_statvfs, 357)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_wait4, 449)
CALL(u_mknod, 450)

enum { O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400,
    // EBUSY is the one error number the program itself acts on, in unmount_race; other errors are
    // just printed or passed on.
    O_EXCL = 0x800, RB_HALT = 8, ST_WAIT = 1, EBUSY = 16 };
enum { MNT_RDONLY = 1, MNT_NODEV = 0x10, MNT_UPDATE = 0x10000, MNT_FORCE = 0x80000,
    MNT_GETARGS = 0x400000 };
#define TIOCDRAIN 0x2000745eu
// The stubs take 32-bit words, so every pointer argument goes through this cast; it loses nothing
// only while pointers are 32 bits wide.
#define U(x) ((uint32_t)(x))

// The stat result as plain words, picked out by index in the macros below. The array has to cover
// everything the kernel writes: 31 words, 124 bytes.
struct u_stat {
	uint32_t w[31];
};
#define ST_DEV(s) ((s).w[0])
#define ST_MODE(s) ((s).w[2])
#define ST_INO(s) ((s).w[3])
#define ST_NLINK(s) ((s).w[5])
#define ST_UID(s) ((s).w[6])
#define ST_GID(s) ((s).w[7])
#define ST_SIZE(s) ((s).w[22])

// The sizes add up to 16 + 96 + 36 + 32 + 2048 = 2228 bytes. That is no multiple of 8, so without
// the packed and 4-byte alignment the 64-bit counters could bring tail padding and the assertion
// below would fail.
struct u_statvfs {
	uint32_t f_flag, f_bsize, f_frsize, f_iosize;
	uint64_t f_blocks, f_bfree, f_bavail, f_bresvd;
	uint64_t f_files, f_ffree, f_favail, f_fresvd;
	uint64_t f_io[4];
	uint32_t f_fsidx[2], f_fsid, f_namemax, f_owner, f_spare[4];
	char f_fstypename[32], f_mntonname[1024], f_mntfromname[1024];
} __attribute__((packed, aligned(4)));
_Static_assert(sizeof(struct u_statvfs) == 2228, "statvfs");

// The 64-bit limits are split into two words, low word first, which keeps the structure free of
// alignment padding.
struct tmpfs_args {
	int32_t version;
	uint32_t nodes_max[2];
	uint32_t size_max[2];
	uint32_t root_uid, root_gid, root_mode;
} __attribute__((packed, aligned(4)));

// Also the argument of an overlay mount. The target is the user address of a path, and 4 + 108
// gives the 112 bytes callers pass as the full length.
struct null_args {
	uint32_t target;
	uint8_t export_area[108];
};
_Static_assert(sizeof(struct null_args) == 112, "null_args");

struct umap_args {
	uint32_t target;
	uint8_t export_area[108];
	int32_t nentries, gnentries;
	uint32_t mapdata, gmapdata;
};
_Static_assert(sizeof(struct umap_args) == 128, "umap_args");

// The flags word carries the mode: 1 puts the target above the mounted-on directory, 2 below it,
// and 3 shows the target alone.
struct union_args {
	uint32_t target;
	uint32_t flags;
};


static struct u_statvfs sv;
// Scratch space shared by sum, names and union_fs: what it holds lasts until the next of them
// runs.
static uint8_t buf[8192] __attribute__((aligned(8)));

// Turns a stub's result into a positive error number, or 0 for any success, so an open that
// returns descriptor 5 is reported as 0.
static int
err(int r)
{
	return r < 0 ? -r : 0;
}

static void
line(const char *name, int v)
{
	out_str(name);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static void
line2(const char *name, int a, int b)
{
	out_str(name);
	out_str(" ");
	out_dec(a);
	out_str(" ");
	out_dec(b);
	out_nl();
}

// Clears the result first, so after a failed stat the fields read as zero and not as leftovers of
// an earlier call; the callers that print fields without checking the error depend on this.
static int
stat_(const char *path, struct u_stat *s)
{
	memset(s, 0, sizeof(*s));
	return err(u_stat(U(path), U(s), 0, 0, 0, 0));
}

static size_t
slen(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

// Writes a string without its terminating zero and returns 0 or the positive error of the open or
// the write. Creating or emptying the file is up to flags: without O_TRUNC, the tail of a longer
// old file stays.
static int
put(const char *path, const char *data, int flags)
{
	int fd = u_open(U(path), O_WRONLY | flags, 0644, 0, 0, 0);
	if (fd < 0)
		return -fd;
	int w = u_write(U(fd), U(data), slen(data), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	return w < 0 ? -w : 0;
}

// A file's bytes as FNV-1a, or the negated open error.
static int
sum(const char *path)
{
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0)
		return fd;
	uint32_t h = FNV1A_INIT;
	int n;
	while ((n = u_read(U(fd), U(buf), sizeof(buf), 0, 0, 0)) > 0)
		h = fnv1a(h, buf, n);
	u_close(U(fd), 0, 0, 0, 0, 0);
	// Dropping the top bit keeps every hash non-negative, so a negative result can mean nothing
	// but a failed open.
	return (int)(h & 0x7fffffff);
}

static void
pair_line(const char *name, const char *a, const char *b)
{
	out_str(name);
	out_str(" ");
	out_dec(sum(a));
	out_str(" ");
	out_dec(sum(b));
	out_nl();
}

// The names of a directory, in reading order.
static void
names(const char *tag, const char *path)
{
	out_str("ls ");
	out_str(tag);
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0) {
		out_str(" !");
		out_dec(-fd);
	}
	int n;
	// After a failed open the first condition ends the loop before n is read, and the line shows
	// "!" with the error in place of names.
	while (fd >= 0 && (n = u_getdents(U(fd), U(buf), sizeof(buf), 0, 0, 0)) > 0) {
		// Records vary in length: the record length sits at byte 8, the name length at 10, the
		// type at 12 and the name from 13 on. For a name "ab" the inner loop prints bytes p + 13
		// and p + 14, and p then moves on by the record length, which includes any padding.
		for (int p = 0; p < n;) {
			uint16_t reclen, namlen;
			memcpy(&reclen, buf + p + 8, 2);
			memcpy(&namlen, buf + p + 10, 2);
			out_str(" ");
			char c[2] = {0, 0};
			for (int i = 0; i < namlen; i++) {
				c[0] = (char)buf[p + 13 + i];
				out_str(c);
			}
			// Type 14 is a whiteout, the entry a union leaves in its upper layer to hide a lower
			// name.
			if (buf[p + 12] == 14)
				out_str("(wh)");
			p += reclen;
		}
	}
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	out_nl();
}

static int wait_child(int);
static int mapped_same(const char *, const char *);
static int lock_seen(const char *, const char *);

static int
mount_tmpfs(const char *at)
{
	static struct tmpfs_args a;
	memset(&a, 0, sizeof(a));
	a.version = 1;
	a.root_mode = 01777;
	// Fixed limits: the statistics do not follow the free memory.
	a.nodes_max[0] = 4096;
	// These are the low words of the limits, 16 << 20 being 16777216 bytes or 16 MiB; the high
	// words are still zero from the memset.
	a.size_max[0] = 16u << 20;
	return err(u_mount(U("tmpfs"), U(at), 0, U(&a), sizeof(a), 0));
}

static int
mount_ext2(int flags)
{
	// The whole argument is one pointer to the device's path, hence the length of 4. The node has
	// to exist by then, so main makes it before calling here.
	static uint32_t fspec;
	fspec = U("/dev/wd1c");
	return err(u_mount(U("ext2fs"), U("/lower"), flags, U(&fspec), 4, 0));
}

// Serves both "null" and "overlay", which take the same arguments. The length is left to the
// caller so that mount_records can pass one byte too few.
static int
mount_null(const char *type, const char *at, const char *target, int flags, int len)
{
	static struct null_args a;
	memset(&a, 0, sizeof(a));
	a.target = U(target);
	return err(u_mount(U(type), U(at), flags, U(&a), (uint32_t)len, 0));
}

// Both views of one file: the same inode, size and bytes, another device.
static void
same_file(const char *tag, const char *upper, const char *lower)
{
	struct u_stat a, b;
	// The two errors are printed first because the comparisons alone would mislead: if both stats
	// fail, the cleared structures agree on inode, size and mode.
	int ea = stat_(upper, &a), eb = stat_(lower, &b);
	out_str("same ");
	out_str(tag);
	out_str(" ");
	out_dec(ea);
	out_str(" ");
	out_dec(eb);
	out_str(" ino ");
	out_dec(ST_INO(a) == ST_INO(b));
	out_str(" size ");
	out_dec(ST_SIZE(a) == ST_SIZE(b));
	out_str(" mode ");
	out_dec(ST_MODE(a) == ST_MODE(b));
	out_str(" dev ");
	out_dec(ST_DEV(a) != ST_DEV(b));
	out_str(" sum ");
	out_dec(sum(upper) == sum(lower));
	out_nl();
}

// The null file system over one lower directory.
static void
null_over(const char *tag, const char *lower, const char *lname)
{
	// LP and LQ each build a path in a buffer of their own and yield it, so one call can use two
	// paths; using LP twice would overwrite the first. The lower path plus the name must fit in 64
	// bytes with the final zero.
	char p[64], q[64];
#define LP(name) (memcpy(p, lower, slen(lower) + 1), memcpy(p + slen(lower), name, slen(name) + 1), p)
#define LQ(name) (memcpy(q, lower, slen(lower) + 1), memcpy(q + slen(lower), name, slen(name) + 1), q)
	out_str("null ");
	out_str(tag);
	out_nl();
	line("null-mount", mount_null("null", "/n", lower, 0, 112));
	same_file(tag, "/n/a", LP("/a"));
	same_file(tag, "/n/sub/b", LP("/sub/b"));
	same_file(tag, "/n", lower);
	names("upper", "/n");
	names("lower", lower);
	// "." is the upper directory itself.
	struct u_stat a, b;
	stat_("/n/.", &a);
	stat_("/n", &b);
	line("null-dot", ST_INO(a) == ST_INO(b) && ST_DEV(a) == ST_DEV(b));
	line("null-create", put("/n/new", "written through the layer", O_CREAT | O_TRUNC));
	pair_line("null-create-sum", "/n/new", LP("/new"));
	line("null-rename", err(u_rename(U("/n/new"), U("/n/moved"), 0, 0, 0, 0)));
	// The old name is looked up first, then the new one, both below the layer. The compiler may
	// evaluate the two calls in either order, which is harmless as each has its own buffer and
	// result.
	line2("null-rename-below", stat_(LP("/new"), &a), stat_(LQ("/moved"), &b));
	line("null-mkdir", err(u_mkdir(U("/n/dir"), 0755, 0, 0, 0, 0)));
	line("null-gone", put("/n/gone", "soon gone", O_CREAT | O_TRUNC));
	line("null-unlink", err(u_unlink(U("/n/gone"), 0, 0, 0, 0, 0)));
	line("null-unlink-below", stat_(LP("/gone"), &a));
	// Both names lead to the same lower directory but belong to different mounts, and rename does
	// not cross mounts.
	line("null-rename-xdev", err(u_rename(U("/n/moved"), U(LP("/x")), 0, 0, 0, 0)));
	// A fifo truncated through the layer: nothing reaches the lower one.
	line("null-mkfifo", err(u_mkfifo(U(LP("/fifo")), 0644, 0, 0, 0, 0)));
	line("null-trunc-fifo", err(u_truncate(U("/n/fifo"), 0, 0, 0, 0, 0)));
	// The mask keeps the file type bits: a fifo of mode 0010644 gives 0010000, whatever its
	// permissions.
	line("null-fifo-after", stat_(LP("/fifo"), &a) == 0 && (ST_MODE(a) & 0170000) == 0010000);
	line("null-unlink-fifo", err(u_unlink(U("/n/fifo"), 0, 0, 0, 0, 0)));
	line("null-trunc-dir", err(u_truncate(U("/n/sub"), 0, 0, 0, 0, 0)));
	line("null-advlock", lock_seen("/n/a", LP("/a")));
	line2("null-mmap", mapped_same("/n/a", LP("/a")), 1);
	// Busy: the lower file system cannot go while the layer holds it.
	line("null-lower-busy", err(u_unmount(U(lname), 0, 0, 0, 0, 0)));
	// The mount point has to be free again here, since main runs this function twice and
	// mount_records uses /n afterwards.
	line("null-unmount", err(u_unmount(U("/n"), 0, 0, 0, 0, 0)));
#undef LP
#undef LQ
}

static void
mount_records(void)
{
	static struct null_args a;
	line("mnt-missing", mount_null("null", "/n", "/tmp/none", 0, 112));
	// One byte less than the structure, to see the length checked on its own with a target that
	// exists.
	line("mnt-short", mount_null("null", "/n", "/tmp/t", 0, 111));
	line("mnt-mount", mount_null("null", "/n", "/tmp/t", 0, 112));
	// The fill shows whether the kernel wrote the field: an untouched target would print as
	// 0x5a5a5a5a, or 1515870810.
	memset(&a, 0x5a, sizeof(a));
	int r = u_mount(U("null"), U("/n"), MNT_GETARGS, U(&a), sizeof(a), 0);
	// The result is printed as returned and not through err, which would turn any positive value
	// into 0.
	line2("mnt-getargs", r, (int)a.target);
	line("mnt-update", mount_null("null", "/n", "/tmp/t", MNT_UPDATE, 112));
	// A working directory on the layer's root keeps that root in use, so the plain and the forced
	// unmount are both tried against a busy mount.
	line("mnt-chdir", err(u_chdir(U("/n"), 0, 0, 0, 0, 0)));
	line("mnt-busy", err(u_unmount(U("/n"), 0, 0, 0, 0, 0)));
	line("mnt-force", err(u_unmount(U("/n"), MNT_FORCE, 0, 0, 0, 0)));
	// Gives up the reference to the old root before /n is mounted again.
	u_chdir(U("/"), 0, 0, 0, 0, 0);
	// Read-only: writes refused by the layer.
	line("ro-mount", mount_null("null", "/n", "/tmp/t", MNT_RDONLY, 112));
	int fd = u_open(U("/n/a"), O_RDWR, 0, 0, 0, 0);
	line("ro-open", err(fd));
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	line("ro-chmod", err(u_chmod(U("/n/a"), 0600, 0, 0, 0, 0)));
	line("ro-unlink", err(u_unlink(U("/n/a"), 0, 0, 0, 0, 0)));
	line("ro-read", sum("/n/a") == sum("/tmp/t/a"));
	line("ro-unmount", err(u_unmount(U("/n"), 0, 0, 0, 0, 0)));
	// No devices: the console's node through the layer.
	u_mknod(U("/tmp/t/cons"), 0020000 | 0600, (2 << 8) | 0, 0, 0, 0);
	// The device node was made directly in the tmpfs, so MNT_NODEV on the layer is what the open
	// below runs into.
	line("nodev-mount", mount_null("null", "/n", "/tmp/t", MNT_NODEV, 112));
	fd = u_open(U("/n/cons"), O_RDWR, 0, 0, 0, 0);
	line("nodev-open", err(fd));
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	line("nodev-unmount", err(u_unmount(U("/n"), 0, 0, 0, 0, 0)));
	u_unlink(U("/tmp/t/cons"), 0, 0, 0, 0, 0);
}

static void
statvfs_show(const char *tag, const char *path)
{
	// sv is not cleared, so after a failure the fields still come from an earlier call; the error
	// printed first tells the two apart.
	int r = err(u_statvfs(U(path), U(&sv), ST_WAIT, 0, 0, 0));
	out_str(tag);
	out_str(" ");
	out_dec(r);
	out_str(" ");
	out_str(sv.f_fstypename);
	out_str(" blocks ");
	out_dec((int)sv.f_blocks);
	out_str(" bfree ");
	out_dec((int)sv.f_bfree);
	out_str(" files ");
	out_dec((int)sv.f_files);
	out_str(" ffree ");
	out_dec((int)sv.f_ffree);
	out_str(" bsize ");
	// The number under the bsize label is the fragment size, the unit in which f_blocks and
	// f_bfree count.
	out_dec((int)sv.f_frsize);
	out_str(" from ");
	out_str(sv.f_mntfromname);
	out_nl();
}

static int
mount_umap(int n, int gn, int flags)
{
	// One entry more than the layer's limits of 64 users and 16 groups, so that a count of 65 or
	// 17 still points at valid memory and is refused for the count itself.
	static uint32_t map[65][2], gmap[17][2];
	static struct umap_args a;
	// The first column is the id seen above, the second the id stored below: upper user 1000
	// stands for lower user 2000, and entry 63 pairs 1063 with 2063.
	for (int i = 0; i < 65; i++) {
		map[i][0] = (uint32_t)(1000 + i);
		map[i][1] = (uint32_t)(2000 + i);
	}
	for (int i = 0; i < 17; i++) {
		gmap[i][0] = (uint32_t)(100 + i);
		gmap[i][1] = (uint32_t)(200 + i);
	}
	memset(&a, 0, sizeof(a));
	a.target = U("/lower/m");
	a.nentries = n;
	a.gnentries = gn;
	a.mapdata = U(map);
	a.gmapdata = U(gmap);
	return err(u_mount(U("umap"), U("/u"), flags, U(&a), sizeof(a), 0));
}

// Returns the raw status, with the exit code in bits 8 to 15: a child that exits with 3 gives 768.
// If the wait fails, the initial -1 is returned.
static int
wait_child(int pid)
{
	int status = -1;
	u_wait4(U(pid), U(&status), 0, 0, 0, 0);
	return status;
}

static void
umap(void)
{
	struct u_stat a;
	line("umap-65", mount_umap(65, 1, 0));
	line("umap-17", mount_umap(1, 17, 0));
	line("umap-negative", mount_umap(-1, 1, 0));
	line("umap-gnegative", mount_umap(1, -1, 0));
	// Full maps: their last entries translate like the first.
	line("umap-64-16", mount_umap(64, 16, 0));
	// Entry 63 of the user map and entry 15 of the group map are the last in range: a lower owner
	// 2063 with group 215 comes up as 1063 and 115.
	stat_("/u/last", &a);
	line2("umap-last", (int)ST_UID(a), (int)ST_GID(a));
	line("umap-64-16-unmount", err(u_unmount(U("/u"), 0, 0, 0, 0, 0)));
	line("umap-mount", mount_umap(1, 1, 0));
	static struct umap_args g;
	memset(&g, 0x5a, sizeof(g));
	int r = u_mount(U("umap"), U("/u"), MNT_GETARGS, U(&g), sizeof(g), 0);
	out_str("umap-getargs ");
	out_dec(r);
	out_str(" ");
	out_dec((int)g.target);
	out_str(" ");
	out_dec(g.nentries);
	out_str(" ");
	out_dec(g.gnentries);
	out_nl();
	// With a single entry in each map just 2000 and 200 translate back. An owner that no entry
	// names is reported as nobody, and such a group as the null group.
	stat_("/u/owned3000", &a);
	line2("umap-owned3000", (int)ST_UID(a), (int)ST_GID(a));
	stat_("/u/grp", &a);
	line2("umap-grp", (int)ST_UID(a), (int)ST_GID(a));
	// Output still pending at a fork would be copied into the child and could appear twice.
	out_flush();
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		// The group has to change first: once the user id is 1000, the process no longer has the
		// privilege to set its group.
		u_setgid(100, 0, 0, 0, 0, 0);
		u_setuid(1000, 0, 0, 0, 0, 0);
		// The same file by two routes: through the layer user 1000 acts as 2000 on the lower file,
		// while the direct path checks plain 1000.
		int fd = u_open(U("/u/secret"), O_RDONLY, 0, 0, 0, 0);
		line("umap-secret-upper", err(fd));
		fd = u_open(U("/lower/m/secret"), O_RDONLY, 0, 0, 0, 0);
		line("umap-secret-lower", err(fd));
		line("umap-create", put("/u/made", "made by 1000", O_CREAT | O_EXCL));
		line("umap-user-mount", mount_umap(1, 1, 0));
		out_flush();
		// Ends the child here; otherwise it would go on into the parent's part and repeat its
		// output.
		u_exit(0, 0, 0, 0, 0, 0);
	}
	line("umap-child", wait_child(pid));
	stat_("/u/made", &a);
	// The file is looked at from both sides of the map: its maker is 1000 above, which the first
	// entry turns into 2000 below.
	line2("umap-made-upper", (int)ST_UID(a), (int)ST_GID(a));
	stat_("/lower/m/made", &a);
	line2("umap-made-lower", (int)ST_UID(a), (int)ST_GID(a));
	line("umap-unmount", err(u_unmount(U("/u"), 0, 0, 0, 0, 0)));
}

// A write lock taken through one path, as another process sees it
// through the other: the lock type it reports (3 a write lock).
static int
lock_seen(const char *taken, const char *seen)
{
	struct flock32 {
		int64_t l_start, l_len;
		int32_t l_pid;
		int16_t l_type, l_whence;
	} fl;
	// Failures are kept apart from lock types by their range: an open error 13 returns -113, a
	// lock error 13 returns -213, and a child that fails exits with 99.
	int fd = u_open(U(taken), O_RDWR, 0, 0, 0, 0);
	if (fd < 0)
		return -100 + fd;
	memset(&fl, 0, sizeof(fl));
	fl.l_type = 3;
	int r = u_fcntl(U(fd), 8, U(&fl), 0, 0, 0);
	if (r < 0) {
		u_close(U(fd), 0, 0, 0, 0, 0);
		return -200 + r;
	}
	out_flush();
	// Record locks belong to a process and are not inherited over a fork, so the child counts as a
	// stranger to the parent's lock.
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		int cfd = u_open(U(seen), O_RDWR, 0, 0, 0, 0);
		memset(&fl, 0, sizeof(fl));
		fl.l_type = 3;
		// The query rewrites fl with the lock that stands in the way; if there were none, the type
		// would come back as unlocked and no longer as 3.
		if (cfd < 0 || u_fcntl(U(cfd), 7, U(&fl), 0, 0, 0) < 0)
			u_exit(99, 0, 0, 0, 0, 0);
		u_exit((uint32_t)fl.l_type, 0, 0, 0, 0, 0);
	}
	int st = wait_child(pid);
	// This must wait until the child is done, because closing a descriptor of the file drops the
	// process's locks on it.
	u_close(U(fd), 0, 0, 0, 0, 0);
	return (st >> 8) & 0xff;
}

// A file mapped through one path holds the bytes read through the other:
// 0, or the failing step.
static int
mapped_same(const char *mapped, const char *read)
{
	// The comparison covers at most the first 256 bytes, well inside the one page mapped below. An
	// empty file counts as failing step 2.
	static uint8_t want[256];
	int fd = u_open(U(read), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0)
		return 1;
	int n = u_read(U(fd), U(want), sizeof(want), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	fd = u_open(U(mapped), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0 || n <= 0)
		return 2;
	uint32_t p = m_mmap(0, 4096, 1, 1, U(fd), 0, 0, 0);
	u_close(U(fd), 0, 0, 0, 0, 0);
	// The mapping survives the close above, and the close stub does not store its error in
	// sys_err, so this still tests the result of m_mmap.
	if (sys_err)
		return 3;
	int same = 1;
	// The volatile access makes each byte a real load from the mapping.
	for (int i = 0; i < n; i++)
		if (((volatile uint8_t *)p)[i] != want[i])
			same = 0;
	m_munmap(p, 4096);
	return same ? 0 : 4;
}

static void race(void);
static int unmount_race(void);

// The directory at the mount point is itself the other layer, so no second path is passed. Mode 0
// selects no arrangement and is refused.
static int
mount_union(const char *at, const char *target, int mode, int flags)
{
	static struct union_args a;
	a.target = U(target);
	a.flags = (uint32_t)mode;
	return err(u_mount(U("union"), U(at), flags, U(&a), sizeof(a), 0));
}

static void
mode_line(const char *name, const char *path)
{
	struct u_stat a;
	int e = stat_(path, &a);
	out_str(name);
	out_str(" ");
	out_dec(e);
	out_str(" ");
	out_hex(ST_MODE(a));
	out_dec((int)ST_SIZE(a));
	out_nl();
}

static void
union_fs(void)
{
	struct u_stat a;
	// The union takes the umask in force at the mount for the shadow directories it makes, so 022
	// turns 0777 into 0755.
	u_umask(022, 0, 0, 0, 0, 0);
	u_mkdir(U("/tmp/up"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/tmp/up/both"), 0755, 0, 0, 0, 0);
	put("/tmp/up/both/u", "upper half", O_CREAT | O_TRUNC);
	put("/tmp/up/upfile", "only above", O_CREAT | O_TRUNC);
	u_mkdir(U("/tmp/up/mnt"), 0755, 0, 0, 0, 0);
	// Mounted before the union so that the upper tree already contains a foreign mount. It has to
	// be unmounted before /tmp can go at the end of main.
	line("union-inner-mount", mount_tmpfs("/tmp/up/mnt"));
	put("/tmp/up/mnt/inner", "inside a mount above", O_CREAT | O_TRUNC);
	names("up-before", "/tmp/up");
	names("ext2-before", "/lower");
	statvfs_show("ext2-statvfs", "/lower");
	// Taken while /lower is still plain ext2. From the union mount on, that path shows the merged
	// view, and the upper layer alone is reached through /tmp/up.
	int lsum = sum("/lower/lfile");
	line("union-mode0", mount_union("/lower", "/tmp/up", 0, 0));
	line("union-mount", mount_union("/lower", "/tmp/up", 1, 0));
	static struct union_args g;
	memset(&g, 0x5a, sizeof(g));
	int r = u_mount(U("union"), U("/lower"), MNT_GETARGS, U(&g), sizeof(g), 0);
	out_str("union-getargs ");
	out_dec(r);
	out_str(" ");
	out_dec((int)g.target);
	out_str(" ");
	out_dec((int)g.flags);
	out_nl();
	statvfs_show("tmpfs-statvfs", "/tmp");
	statvfs_show("union-statvfs", "/lower");
	names("union", "/lower");
	// A lower-only directory gets an empty shadow above.
	line("union-traverse", stat_("/lower/ldir/in", &a));
	mode_line("union-shadow", "/tmp/up/ldir");
	names("shadow", "/tmp/up/ldir");
	// Writing copies up with the bytes and the mode.
	int fd = u_open(U("/lower/lfile"), O_RDWR, 0, 0, 0, 0);
	line("union-copyup-open", err(fd));
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	// Opening for read and write is enough to copy the file up. Nothing was written, so the copy
	// must hash like the original, and lsum > 0 rules out two equal open errors.
	line("union-copyup-sum", sum("/tmp/up/lfile") == lsum && lsum > 0);
	mode_line("union-copyup-mode", "/tmp/up/lfile");
	line("union-copyup-view", sum("/lower/lfile") == lsum);
	// A reader of the lower file follows it up when another open copies it.
	int rfd = u_open(U("/lower/ldir/in"), O_RDONLY, 0, 0, 0, 0);
	fd = u_open(U("/lower/ldir/in"), O_WRONLY, 0, 0, 0, 0);
	line2("union-openl-opens", err(rfd), err(fd));
	if (fd >= 0) {
		u_write(U(fd), U("CHANGED"), 7, 0, 0, 0);
		u_close(U(fd), 0, 0, 0, 0, 0);
	}
	// Wipes what the last sum left in the buffer, so stale bytes cannot pass for "CHANGED". The
	// reader's offset is still 0, since the writer's open has an offset of its own.
	memset(buf, 0, 16);
	int rn = rfd >= 0 ? u_read(U(rfd), U(buf), 7, 0, 0, 0) : -1;
	line2("union-openl-read", rn, buf[0] == 'C' && buf[6] == 'D');
	if (rfd >= 0)
		u_close(U(rfd), 0, 0, 0, 0, 0);
	fd = u_open(U("/lower/ltrunc"), O_WRONLY | O_TRUNC, 0, 0, 0, 0);
	line("union-trunc-open", err(fd));
	if (fd >= 0)
		u_close(U(fd), 0, 0, 0, 0, 0);
	mode_line("union-trunc", "/tmp/up/ltrunc");
	line("union-unlink", err(u_unlink(U("/lower/lgone"), 0, 0, 0, 0, 0)));
	line("union-unlink-after", stat_("/lower/lgone", &a));
	names("whiteout", "/tmp/up");
	// A file that is still only in the lower layer cannot be renamed through the union, which
	// answers EXDEV.
	line("union-rename", err(u_rename(U("/lower/lmove"), U("/lower/lmoved"), 0, 0, 0, 0)));
	line("union-rmdir-full", err(u_rmdir(U("/lower/full"), 0, 0, 0, 0, 0)));
	stat_("/lower/both", &a);
	// A directory in both layers reports the links of both: 2 for the upper one, which has no
	// subdirectory, and 3 for a lower one with a single subdirectory would give 5.
	line("union-both-nlink", (int)ST_NLINK(a));
	names("union-both", "/lower/both");
	line("union-create", put("/lower/newfile", "new above", O_CREAT | O_EXCL));
	line("union-create-above", stat_("/tmp/up/newfile", &a));
	// Name and attribute changes of lower-only objects land above.
	struct u_stat b;
	line("union-link", err(u_link(U("/lower/llink"), U("/lower/llink2"), 0, 0, 0, 0)));
	stat_("/lower/llink", &a);
	stat_("/lower/llink2", &b);
	line2("union-link-same", ST_INO(a) == ST_INO(b), (int)ST_NLINK(b));
	line2("union-link-above", stat_("/tmp/up/llink", &a), stat_("/tmp/up/llink2", &b));
	line("union-chmod", err(u_chmod(U("/lower/lchmod"), 0604, 0, 0, 0, 0)));
	mode_line("union-chmod-above", "/tmp/up/lchmod");
	line("union-trunc-dir", err(u_truncate(U("/lower/ldir"), 0, 0, 0, 0, 0)));
	line("union-mkdir", err(u_mkdir(U("/lower/newdir"), 0755, 0, 0, 0, 0)));
	mode_line("union-mkdir-above", "/tmp/up/newdir");
	line("union-symlink", err(u_symlink(U("lchmod"), U("/lower/lsym"), 0, 0, 0, 0)));
	// The link's relative target resolves inside the union. The comparison needs the chmod above
	// to have run, as that is what put a copy of lchmod in the upper layer.
	line("union-symlink-read", sum("/lower/lsym") == sum("/tmp/up/lchmod"));
	line("union-rmdir-lower", err(u_rmdir(U("/lower/lempty"), 0, 0, 0, 0, 0)));
	line("union-rmdir-after", stat_("/lower/lempty", &a));
	names("whiteout-dir", "/tmp/up");
	line("union-advlock", lock_seen("/lower/upfile", "/tmp/up/upfile"));
	// A file system mounted inside the upper tree shows through.
	line("union-inner", sum("/lower/mnt/inner") == sum("/tmp/up/mnt/inner"));
	// At the root of the inner mount, ".." has to climb back into the union and not into /tmp/up
	// alone.
	line("union-inner-dotdot", sum("/lower/mnt/../upfile") == sum("/tmp/up/upfile"));
	race();
	line("union-unmount", unmount_race());
	// With the union gone the path is plain ext2 again, and the name is back because its removal
	// was just a whiteout in the upper layer.
	line("union-lower-kept", stat_("/lower/lgone", &a));
	line("union-inner-unmount", err(u_unmount(U("/tmp/up/mnt"), 0, 0, 0, 0, 0)));
	line("union-lower-sum", sum("/lower/lfile") == lsum);

	// ext2 above: read-write needs whiteouts it has not; read-only mounts.
	u_mkdir(U("/tmp/x"), 0755, 0, 0, 0, 0);
	line("union-ext2-rw", mount_union("/tmp/x", "/lower/d", 1, 0));
	line("union-ext2-ro", mount_union("/tmp/x", "/lower/d", 1, MNT_RDONLY));
	// Without O_CREAT this needs the file to be there already, so it tests writing to an existing
	// file and not making a new one.
	line("union-ext2-ro-write", put("/tmp/x/a", "no", O_TRUNC));
	line("union-ext2-ro-read", sum("/tmp/x/a") > 0);
	line("union-ext2-ro-unmount", err(u_unmount(U("/tmp/x"), 0, 0, 0, 0, 0)));
	// Replace: the target alone.
	u_mkdir(U("/tmp/rt"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/tmp/rc"), 0755, 0, 0, 0, 0);
	put("/tmp/rt/r1", "target", O_CREAT | O_TRUNC);
	put("/tmp/rc/c1", "covered", O_CREAT | O_TRUNC);
	line("union-replace", mount_union("/tmp/rc", "/tmp/rt", 3, 0));
	names("replace", "/tmp/rc");
	line("union-replace-unmount", err(u_unmount(U("/tmp/rc"), 0, 0, 0, 0, 0)));
	// Below: a lower directory the caller may not search stays closed,
	// though the mounter's credential could search it.
	u_mkdir(U("/tmp/bx"), 0755, 0, 0, 0, 0);
	line("union-below", mount_union("/tmp/bx", "/lower", 2, 0));
	// Root's lookup comes first and gives priv a shadow directory above with mode 0755, so a
	// refusal for user 1000 below has to come from the lower directory.
	line("union-below-root", stat_("/tmp/bx/priv/f", &a));
	out_flush();
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		u_setuid(1000, 0, 0, 0, 0, 0);
		u_exit((uint32_t)stat_("/tmp/bx/priv/f", &a), 0, 0, 0, 0, 0);
	}
	line("union-below-user", (wait_child(pid) >> 8) & 0xff);
	line("union-below-unmount", err(u_unmount(U("/tmp/bx"), 0, 0, 0, 0, 0)));
}

static void
sections(void)
{
	umap();
	union_fs();
}

// Two processes on the union over many rounds: lookups of one lower-only
// file, a copy-up against a reader of the lower file, and an unmount
// against lookups.
static void
race(void)
{
	struct u_stat a, b;
	// Computed before the fork, so parent and child compare against the same value.
	int rsum = sum("/lower/race");
	out_flush();
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		int bad = 0;
		for (int i = 0; i < 200; i++) {
			// The parent makes the same lookup at the same time, so either process may be the one
			// to create the shadow of a lower-only directory on the way.
			if (stat_("/lower/ldir/deep/f", &a) != 0)
				bad++;
			int s1 = sum("/lower/race");
			if (s1 != rsum)
				bad++;
		}
		u_exit((uint32_t)bad, 0, 0, 0, 0, 0);
	}
	int bad = 0;
	for (int i = 0; i < 200; i++) {
		if (stat_("/lower/ldir/deep/f", &a) != 0)
			bad++;
		// Halfway through, this open copies the file up without changing a byte, so the child's
		// sums must match rsum before, during and after the copy.
		if (i == 100) {
			int fd = u_open(U("/lower/race"), O_RDWR, 0, 0, 0, 0);
			if (fd < 0)
				bad++;
			else
				u_close(U(fd), 0, 0, 0, 0, 0);
		}
	}
	int st = wait_child(pid);
	line2("race-lookups", bad, st);
	stat_("/lower/ldir/deep/f", &a);
	stat_("/lower/ldir/deep/f", &b);
	line("race-one-node", ST_INO(a) == ST_INO(b) && ST_DEV(a) == ST_DEV(b));
	line("race-sum", sum("/lower/race") == rsum && sum("/tmp/up/race") == rsum);
}

// The union's unmount against another process's lookups: each lookup
// lands in the union or, once it is gone, in ext2.
static int
unmount_race(void)
{
	struct u_stat a;
	out_flush();
	int pid = u_fork(0, 0, 0, 0, 0, 0);
	if (pid == 0) {
		int bad = 0;
		for (int i = 0; i < 300; i++)
			if (stat_("/lower/ldir/deep/f", &a) != 0)
				bad++;
		u_exit((uint32_t)bad, 0, 0, 0, 0, 0);
	}
	// Starts as EBUSY to enter the loop, which retries while a lookup of the child keeps the union
	// in use. It must stop at the first success: one more unmount of /lower would take away the
	// ext2 volume underneath. If all 1000 tries are busy, 16 is returned.
	int e = EBUSY;
	for (int i = 0; i < 1000 && e == EBUSY; i++)
		e = err(u_unmount(U("/lower"), 0, 0, 0, 0, 0));
	line("race-unmount-child", wait_child(pid));
	return e;
}

static void
overlay(void)
{
	u_mkdir(U("/tmp/ov"), 0755, 0, 0, 0, 0);
	put("/tmp/ov/pre", "before the overlay", O_CREAT | O_TRUNC);
	struct u_stat before, after;
	stat_("/tmp/ov/pre", &before);
	int s0 = sum("/tmp/ov/pre");
	// Target and mount point are the same directory, so the same path leads to the layer's files
	// from here until the unmount.
	line("ov-mount", mount_null("overlay", "/tmp/ov", "/tmp/ov", 0, 112));
	stat_("/tmp/ov/pre", &after);
	line("ov-pre", sum("/tmp/ov/pre") == s0);
	line2("ov-pre-stat", ST_INO(after) == ST_INO(before), ST_DEV(after) != ST_DEV(before));
	line("ov-write", put("/tmp/ov/new", "through the overlay", O_CREAT | O_TRUNC));
	names("overlay", "/tmp/ov");
	statvfs_show("ov-statvfs", "/tmp/ov");
	line("ov-unmount", err(u_unmount(U("/tmp/ov"), 0, 0, 0, 0, 0)));
	stat_("/tmp/ov/new", &after);
	// Read after the unmount, so this is the file in the directory itself: 19 bytes, or 0 if it
	// were missing, since stat_ clears the result.
	line("ov-below", (int)ST_SIZE(after));
}

int
main(void)
{
	// An open returns the lowest free descriptor, so 0 means that none were open yet, and the
	// console is then copied to 1 and 2 as well.
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	// An update of the root mount that leaves out MNT_RDONLY asks for it to be writable, which the
	// nodes and directories made next depend on.
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/wd1c"), 0060000 | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/tmp"), 01777, 0, 0, 0, 0);
	u_mkdir(U("/lower"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/n"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/u"), 0755, 0, 0, 0, 0);
	line("tmpfs-mount", mount_tmpfs("/tmp"));
	line("ext2-mount", mount_ext2(0));
	// These names are the ones null_over expects under its lower directory: a file a and a file
	// sub/b.
	u_mkdir(U("/tmp/t"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/tmp/t/sub"), 0755, 0, 0, 0, 0);
	put("/tmp/t/a", "a tmpfs file", O_CREAT | O_TRUNC);
	put("/tmp/t/sub/b", "a deeper tmpfs file", O_CREAT | O_TRUNC);

	null_over("tmpfs", "/tmp/t", "/tmp");
	null_over("ext2", "/lower/d", "/lower");
	mount_records();
	overlay();
	sections();

	// The lower file systems go at once once nothing layered holds them.
	line("final-unmount-ext2", err(u_unmount(U("/lower"), 0, 0, 0, 0, 0)));
	line("final-unmount-tmpfs", err(u_unmount(U("/tmp"), 0, 0, 0, 0, 0)));
	out_str("layer: done");
	out_nl();
	out_flush();
	// Waits for the console to send what is queued, so that the halt does not cut off the last
	// lines.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
