// Run as the first program of a root image whose second disk (wd1) has an
// MBR with fresh UDF volumes in partitions 2 (wd1f, 2.01) and 3 (wd1g,
// 1.02): on each, mounted read-write, makes, links, renames and removes
// names, prints each call's result, unmounts, then mounts it read-only
// and prints the tree for the test to compare and check.
#include "lib.h"
#include "fnv.h"

// Drives UDF name operations through raw system calls and reports each outcome as a text line.
// main() makes the root writable and creates the device nodes and mount point; volume() runs
// changes() on a read-write mount, unmounts, then has walk() and node() list the tree from a new
// read-only mount, so the listing shows what that mount finds on the volume. Steps in changes()
// build on earlier ones, so their order matters. The helpers share the static buffers buf and st,
// whose contents last only until the next call that fills them.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

// The kernel sets the carry flag on failure and rsbcs then negates r0, so a wrapper returns either
// a negative errno or the plain result. Callers negate status calls to print 0 or a positive
// errno.
CALL(u_read, 3)
CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_link, 9)
CALL(u_unlink, 10)
CALL(u_chmod, 15)
CALL(u_chown, 16)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_symlink, 57)
CALL(u_readlink, 58)
CALL(u_dup2, 90)
CALL(u_rename, 128)
CALL(u_mkfifo, 132)
CALL(u_mkdir, 136)
CALL(u_rmdir, 137)
CALL(u_pwrite, 174)
CALL(u_truncate, 200)
CALL(u_reboot, 208)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_utimes, 420)
CALL(u_lstat, 441)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, O_RDWR = 2, O_CREAT = 0x200,
    S_IFBLK = 0x6000, S_IFMT = 0xf000, S_IFDIR = 0x4000, S_IFLNK = 0xa000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

struct udf_args {
	uint32_t version, device_path;
	int32_t session;
	uint32_t mount_flags;
	int32_t utc_offset;
	uint32_t anon_uid, anon_gid, nobody_uid, nobody_gid, sector_size;
	uint8_t reserved[32];
};

static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t st[124] __attribute__((aligned(8)));

static int
do_mount(const char *dev, uint32_t mntflags)
{
	static struct udf_args a;
	memset(&a, 0, sizeof(a));
	a.version = 1;
	a.device_path = U(dev);
	a.anon_uid = 4242;
	a.anon_gid = 4343;
	a.nobody_uid = a.nobody_gid = 32767;
	return u_mount(U("udf"), U("/mnt"), mntflags, U(&a), sizeof(a), 0);
}

static const char *tag = "";

static void
num(const char *what, int v)
{
	out_str(tag);
	out_str(what);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static uint32_t
rd32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// Creates the file if needed and writes a pattern that depends on seed. A len of 0 skips the write
// and leaves just the name. The fill stops at the end of buf but the write uses len as given, so
// len must not exceed 65536; the largest here is 5000.
static int
put_file(const char *path, uint32_t len, uint32_t seed)
{
	int fd = u_open(U(path), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	if (fd < 0)
		return fd;
	for (uint32_t i = 0; i < len && i < sizeof(buf); i++)
		buf[i] = (uint8_t)((i * 7 + seed) % 251);
	int n = len > 0 ? u_write(U(fd), U(buf), len, 0, 0, 0) : 0;
	u_close(U(fd), 0, 0, 0, 0, 0);
	return n < 0 ? n : 0;
}

static void
node(const char *path)
{
	if (u_lstat(U(path), U(st), 0, 0, 0, 0) != 0)
		return;
	// Fields are read from the raw stat buffer by byte offset: mode at 8, link count at 20, uid at
	// 24, and the size at 88 (low word) and 92 (high word).
	const uint32_t mode = rd32(st + 8);
	out_str(tag);
	out_str("node ");
	out_str(path + 4);
	out_str(" ");
	static const char oct[] = "01234567";
	char m[12];
	int k = 0;
	// Octal without leading zeros: a directory with mode 040755 prints as 40755. The s == 0 test
	// still gives one digit for a mode of 0.
	for (int s = 18; s >= 0; s -= 3)
		if ((mode >> s) != 0 || s == 0)
			m[k++] = oct[(mode >> s) & 7];
	m[k] = 0;
	out_str(m);
	out_str(" nlink ");
	out_dec((int)rd32(st + 20));
	out_str(" uid ");
	out_dec((int)rd32(st + 24));
	out_str(" size ");
	out_dec((int)rd32(st + 88));
	out_str(" ");
	if ((mode & S_IFMT) == S_IFDIR) {
		out_str("-");
	} else if ((mode & S_IFMT) == S_IFLNK) {
		int n = u_readlink(U(path), U(buf), 1000, 0, 0, 0);
		if (n < 0)
			n = 0;
		// readlink does not terminate its result; the limit of 1000 leaves room in buf for this
		// byte.
		buf[n] = 0;
		out_str((const char *)buf);
	} else if (rd32(st + 88) > (1 << 20) || rd32(st + 92) != 0) {
		out_str("-big-");
	} else {
		uint32_t h = FNV1A_INIT;
		int fd = u_open(U(path), 0, 0, 0, 0, 0), n;
		while (fd >= 0 && (n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0)
			h = fnv1a(h, buf, n);
		if (fd >= 0)
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
		static const char hx[] = "0123456789abcdef";
		char s[9];
		for (int i = 0; i < 8; i++)
			s[i] = hx[(h >> (28 - 4 * i)) & 15];
		s[8] = 0;
		out_str(s);
	}
	out_nl();
}

// Collects the names and closes the directory before visiting them, because the recursion reuses
// the static dbuf. The paths live on the stack, 48 * 64 = 3072 bytes for each level.
static void
walk(const char *dir, int depth)
{
	char local[48][64];
	int nlocal = 0;
	int fd = u_open(U(dir), 0, 0, 0, 0, 0), n;
	static uint8_t dbuf[4096];
	while (fd >= 0 && (n = u_getdents((uint32_t)fd, U(dbuf), sizeof(dbuf), 0, 0, 0)) > 0) {
		for (int p = 0; p < n;) {
			uint16_t reclen, namlen;
			memcpy(&reclen, dbuf + p + 8, 2);
			memcpy(&namlen, dbuf + p + 10, 2);
			const char *nm = (const char *)dbuf + p + 13;
			// Advance before the tests below, so that a skipped entry still moves on to the next
			// record.
			p += reclen;
			if ((namlen == 1 && nm[0] == '.') || (namlen == 2 && nm[0] == '.' && nm[1] == '.'))
				continue;
			// A path has 64 bytes: with a 50-byte name, the slash and the terminator, dir may have
			// at most 12 characters.
			if (nlocal == 48 || namlen > 50)
				continue;
			int dl = 0;
			while (dir[dl] != 0)
				dl++;
			memcpy(local[nlocal], dir, (size_t)dl);
			local[nlocal][dl] = '/';
			memcpy(local[nlocal] + dl + 1, nm, namlen);
			local[nlocal][dl + 1 + namlen] = 0;
			nlocal++;
		}
	}
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	for (int i = 0; i < nlocal; i++) {
		node(local[i]);
		// node() does not report a failed lstat, so the type comes from a fresh call. lstat does
		// not follow symbolic links, so the walk does not descend through them.
		if (depth > 0 && u_lstat(U(local[i]), U(st), 0, 0, 0, 0) == 0 &&
		    (rd32(st + 8) & S_IFMT) == S_IFDIR)
			walk(local[i], depth - 1);
	}
}

static void
changes(int fill)
{
	num("mkdir-d", -u_mkdir(U("/mnt/d"), 0755, 0, 0, 0, 0));
	num("mkdir-s", -u_mkdir(U("/mnt/d/s"), 0700, 0, 0, 0, 0));
	num("create-f", -put_file("/mnt/d/f", 5000, 1));
	num("create-small", -put_file("/mnt/small", 3, 2));
	num("link", -u_link(U("/mnt/small"), U("/mnt/d/small2"), 0, 0, 0, 0));
	num("symlink-in", -u_symlink(U("/mnt/d/f"), U("/mnt/ln1"), 0, 0, 0, 0));
	num("symlink-rel", -u_symlink(U("../x/./y"), U("/mnt/d/ln2"), 0, 0, 0, 0));
	static char longt[140];
	memset(longt, 'q', sizeof(longt));
	longt[0] = 'a';
	longt[1] = '/';
	// The target is "a/" followed by one component of 127 letters, 129 characters in all.
	longt[2 + 127] = 0;
	num("symlink-127", -u_symlink(U(longt), U("/mnt/ln3"), 0, 0, 0, 0));
	num("lstat-ln3", -u_lstat(U("/mnt/ln3"), U(st), 0, 0, 0, 0));
	num("unlink-dir", -u_unlink(U("/mnt/d"), 0, 0, 0, 0, 0));
	num("mkdir-of", -u_mkdir(U("/mnt/of"), 0755, 0, 0, 0, 0));
	num("create-of-a", -put_file("/mnt/of/a", 10, 3));
	// The refusal cases come while of still holds a and d still holds s; the renames below change
	// both.
	num("rmdir-files-only", -u_rmdir(U("/mnt/of"), 0, 0, 0, 0, 0));
	num("rmdir-subdir", -u_rmdir(U("/mnt/d"), 0, 0, 0, 0, 0));
	num("rename-below", -u_rename(U("/mnt/d"), U("/mnt/d/s/x"), 0, 0, 0, 0));
	num("rename-file", -u_rename(U("/mnt/small"), U("/mnt/moved"), 0, 0, 0, 0));
	num("rename-dir", -u_rename(U("/mnt/d/s"), U("/mnt/s2"), 0, 0, 0, 0));
	// Replaces the second name of the file now called moved, which lowers its link count, and
	// empties of for the rmdir-of step further down.
	num("rename-over", -u_rename(U("/mnt/of/a"), U("/mnt/d/small2"), 0, 0, 0, 0));
	num("mkfifo", -u_mkfifo(U("/mnt/fifo"), 0644, 0, 0, 0, 0));
	num("lstat-fifo", -u_lstat(U("/mnt/fifo"), U(st), 0, 0, 0, 0));
	num("truncate", -u_truncate(U("/mnt/d/f"), 0, 100, 0, 0, 0));
	num("chmod", -u_chmod(U("/mnt/d/f"), 0755, 0, 0, 0, 0));
	num("chown", -u_chown(U("/mnt/d/f"), 32767, 32767, 0, 0, 0));
	// A user timeval is 12 bytes here: 64-bit seconds, 32-bit microseconds.
	static uint32_t tv[6] = {1000000001, 0, 234567, 1000000001, 0, 234567};
	num("utimes", -u_utimes(U("/mnt/d/f"), U(tv), 0, 0, 0, 0));
	u_lstat(U("/mnt/d/f"), U(st), 0, 0, 0, 0);
	num("utimes-mtime", (int)rd32(st + 52));
	// The stat field holds nanoseconds, so 234567000 prints as 234567, the value given to utimes.
	num("utimes-usec", (int)rd32(st + 60) / 1000);
	num("mkdir-gone", -u_mkdir(U("/mnt/gone"), 0755, 0, 0, 0, 0));
	num("rmdir-gone", -u_rmdir(U("/mnt/gone"), 0, 0, 0, 0, 0));
	num("create-tmp", -put_file("/mnt/tmp", 3000, 4));
	num("unlink-tmp", -u_unlink(U("/mnt/tmp"), 0, 0, 0, 0, 0));
	num("rmdir-of", -u_rmdir(U("/mnt/of"), 0, 0, 0, 0, 0));
	num("create-cut", -put_file("/mnt/cut", 3000, 5));
	num("truncate-cut", -u_truncate(U("/mnt/cut"), 0, 0, 0, 0, 0));
	int fd = u_open(U("/mnt/far"), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	// Prints the byte count itself, not a negated status. The offset is 100 << 20 = 104857600, so
	// the file becomes one byte longer than that.
	num("pwrite-far", u_pwrite(U(fd), U("Z"), 1, 0, 100 << 20, 0));
	u_close(U(fd), 0, 0, 0, 0, 0);
	// Many names in one directory: it leaves its entry for blocks.
	static char nm[] = "/mnt/d/many-00";
	int bad = 0;
	// Every third name is removed right after it is made: 14 of the 40 go and 26 stay. bad counts
	// failed calls of both kinds.
	for (int i = 0; i < 40; i++) {
		nm[12] = (char)('0' + i / 10);
		nm[13] = (char)('0' + i % 10);
		if (put_file(nm, 0, 0) != 0)
			bad++;
		if (i % 3 == 0 && u_unlink(U(nm), 0, 0, 0, 0, 0) != 0)
			bad++;
	}
	num("many", bad);
	if (fill) {
		// A full volume refuses the write that does not fit and keeps
		// the file's size.
		fd = u_open(U("/mnt/fill"), O_RDWR | O_CREAT, 0644, 0, 0, 0);
		int total = 0, n = 0;
		// At most 400 * 32768 = 13107200 bytes are tried, so the volume must have less free space
		// than that for the error to appear. total sums what was accepted, for the size check
		// below.
		for (int i = 0; i < 400; i++) {
			n = u_write(U(fd), U(buf), 32768, 0, 0, 0);
			if (n < 0)
				break;
			total += n;
		}
		u_close(U(fd), 0, 0, 0, 0, 0);
		num("fill-error", -n);
		u_lstat(U("/mnt/fill"), U(st), 0, 0, 0, 0);
		num("fill-size-kept", (int)rd32(st + 88) == total);
		num("unlink-fill", -u_unlink(U("/mnt/fill"), 0, 0, 0, 0, 0));
	}
}

static void
volume(const char *dev, const char *t, int fill)
{
	tag = t;
	num("mount-rw", -do_mount(dev, 0));
	changes(fill);
	num("unmount-rw", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	num("mount-ro", -do_mount(dev, MNT_RDONLY));
	walk("/mnt", 4);
	num("unmount-ro", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	// wd: block major 16; unit 1's partitions f and g are minors 13 and 14.
	u_mknod(U("/dev/wd1f"), S_IFBLK | 0600, (16 << 8) | 13, 0, 0, 0);
	u_mknod(U("/dev/wd1g"), S_IFBLK | 0600, (16 << 8) | 14, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	volume("/dev/wd1f", "v201 ", 1);
	volume("/dev/wd1g", "v102 ", 0);
	out_str("udf: done");
	out_nl();
	// Flush the program's own output, then wait for the terminal to send it, before the halt can
	// cut it off.
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
