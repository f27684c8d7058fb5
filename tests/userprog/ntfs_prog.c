// Run as the first program of a root image with an NTFS volume in the
// first MBR partition of the second disk (wd1e): mounts it, walks the
// tree, reads streams and compressed files, writes in place, and prints
// one line per answer for the test to compare with what ntfs-3g put in.
#include "lib.h"
#include "fnv.h"

// The body is bare assembly with no prologue, so a to d are still in r0-r3 and e and f still on
// the stack where the caller put them when the swi runs. The kernel sets carry on failure with the
// errno in r0; rsbcs then negates it, so a caller sees -2 for errno 2 and a plain result
// otherwise.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_unmount, 22)
CALL(u_access, 33)
CALL(u_mkdir, 136)
CALL(u_pread, 173)
CALL(u_pwrite, 174)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_mknod, 450)
CALL(u_dup2, 90)
CALL(u_ioctl, 54)
CALL(u_reboot, 208)

enum { MNT_RDONLY = 1, MNT_UPDATE = 0x10000, MNT_FORCE = 0x80000, MNT_GETARGS = 0x400000,
    O_RDWR = 2, S_IFBLK = 0x6000, X_OK = 1 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
enum { RB_HALT = 8 };

// 4 + 108 + 4 * 4 = 128 bytes, the length main passes to a normal mount. A change of layout must
// keep that sum.
struct ntfs_args {
	uint32_t fspec;
	uint8_t export_[108];
	uint32_t uid, gid, mode, flags;
};

// Shared by readall, range and pwrite1, so its contents last only until the next of those calls.
static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t st[128] __attribute__((aligned(8)));
static struct ntfs_args a;

// Returns 0 or a negative errno. mntflags goes to the mount call itself while flags travels inside
// the argument record, and len is separate from sizeof(a) so that main can pass a short one.
static int
do_mount(const char *dev, uint32_t mntflags, uint32_t flags, uint32_t len)
{
	memset(&a, 0, sizeof(a));
	a.fspec = U(dev);
	a.uid = 1000;
	a.gid = 100;
	a.mode = 0640;
	a.flags = flags;
	return u_mount(U("ntfs"), U("/mnt"), mntflags, U(&a), len, 0);
}

static void
tag(const char *t, int v)
{
	out_str(t);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static uint32_t
u32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static int
slen(const char *s)
{
	int n = 0;
	while (s[n])
		n++;
	return n;
}

// The contents' hash (FNV-1a) and length.
static void
readall(const char *path, int *total, uint32_t *hash)
{
	// A failed open leaves the negative errno in *total and the bare starting value in *hash. A
	// read error ends the loop just as end of file does, with the bytes read so far counted.
	uint32_t h = FNV1A_INIT;
	int fd = u_open(U(path), 0, 0, 0, 0, 0), n;
	*total = fd < 0 ? fd : 0;
	while (fd >= 0 && (n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
		h = fnv1a(h, buf, n);
		*total += n;
	}
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	*hash = h;
}

// One line per entry: path, type, record number, stat fields, contents.
static void
walk(const char *dir, int depth)
{
	// One row per depth, because a parent is still stepping through its own records while the
	// recursion fills the next row. Eight rows match the depth < 7 test below.
	static uint8_t dbuf[8][528 * 4] __attribute__((aligned(8)));
	char path[600];
	int fd = u_open(U(dir), 0, 0, 0, 0, 0), n, first = 1;
	if (fd < 0) {
		tag("opendir-failed", fd);
		return;
	}
	while ((n = u_getdents((uint32_t)fd, U(dbuf[depth]), sizeof(dbuf[depth]), 0, 0, 0)) > 0) {
		for (int p = 0; p < n;) {
			const uint8_t *d = dbuf[depth] + p;
			// Record layout as read here: file number at 0 (its low word is printed), record
			// length at 8, name length at 10, type at 12, name from 13 on.
			uint16_t reclen, namlen;
			memcpy(&reclen, d + 8, 2);
			memcpy(&namlen, d + 10, 2);
			const char *name = (const char *)d + 13;
			// Advanced before the continue statements below, so a skipped entry still moves the
			// loop on.
			p += reclen;
			if (first) {
				out_str("dir ");
				out_str(dir);
				out_str(" ");
				out_str(name);
				out_str(" ");
				out_dec((int)u32(d));
				out_str(" ");
				out_dec(reclen);
				out_nl();
				first = 0;
			}
			// Following these two would send the walk back into this directory or its parent. The
			// check comes after the "dir" line, which shows the first entry even when it is ".".
			if ((namlen == 1 && name[0] == '.') ||
			    (namlen == 2 && name[0] == '.' && name[1] == '.'))
				continue;
			int l = slen(dir);
			memcpy(path, dir, (size_t)l);
			path[l] = '/';
			// The extra byte copies the name's terminating NUL, which ends path.
			memcpy(path + l + 1, name, (size_t)namlen + 1);
			out_str("f ");
			out_str(path);
			out_str(" ");
			out_dec(d[12]);
			out_str(" ");
			out_dec((int)u32(d));
			if (u_stat(U(path), U(st), 0, 0, 0, 0) != 0) {
				out_str(" nostat");
				out_nl();
				continue;
			}
			out_str(" ");
			// The offsets agree with struct st in oldrel_prog.c: mode 8, links 20, uid 24, gid 28,
			// size 88, modification time 52 and 60, file number 12.
			out_hex(u32(st + 8));
			out_dec((int)u32(st + 20));
			out_str(" ");
			out_dec((int)u32(st + 24));
			out_str(" ");
			out_dec((int)u32(st + 28));
			out_str(" ");
			out_dec((int)u32(st + 88));
			out_str(" ");
			out_dec((int)u32(st + 52));
			out_str(" ");
			out_dec((int)u32(st + 60));
			out_str(" ");
			out_dec((int)u32(st + 12));
			// Type 4 is a directory. Its line is ended before the recursion so the children start
			// on lines of their own; below depth 7 a directory is listed but not entered.
			if (d[12] == 4) {
				out_nl();
				if (depth < 7)
					walk(path, depth + 1);
				continue;
			}
			int total;
			uint32_t h;
			readall(path, &total, &h);
			out_str(" ");
			out_dec(total);
			out_str(" ");
			out_hex(h);
			out_str(" x");
			out_dec(-u_access(U(path), X_OK, 0, 0, 0, 0));
			out_nl();
		}
	}
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static void
names(const char *t, const char *dir)
{
	static uint8_t dbuf[528 * 8] __attribute__((aligned(8)));
	out_str("ls ");
	out_str(t);
	int fd = u_open(U(dir), 0, 0, 0, 0, 0), n;
	while (fd >= 0 && (n = u_getdents((uint32_t)fd, U(dbuf), sizeof(dbuf), 0, 0, 0)) > 0)
		for (int p = 0; p < n;) {
			uint16_t reclen;
			memcpy(&reclen, dbuf + p + 8, 2);
			out_str(" ");
			out_str((const char *)dbuf + p + 13);
			p += reclen;
		}
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	out_nl();
}

static void
hashfile(const char *t, const char *path)
{
	int total;
	uint32_t h;
	readall(path, &total, &h);
	out_str("hash ");
	out_str(t);
	out_str(" ");
	out_dec(total);
	out_str(" ");
	out_hex(h);
	out_nl();
}

// n bytes at off; their hash.
static void
range(const char *t, const char *path, uint32_t off, uint32_t n)
{
	int fd = u_open(U(path), 0, 0, 0, 0, 0);
	// The 0 after n is padding, and off and the last 0 are the low and high words of the 64-bit
	// offset. n must not exceed sizeof(buf).
	int got = fd < 0 ? fd : u_pread((uint32_t)fd, U(buf), n, 0, off, 0);
	uint32_t h = FNV1A_INIT;
	h = fnv1a(h, buf, got);
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	out_str("range ");
	out_str(t);
	out_str(" ");
	out_dec(got);
	out_str(" ");
	out_hex(h);
	out_nl();
}

// Gives 1 for a byte written or a negative errno from either the open or the write, so callers
// expecting a refusal negate it.
static int
pwrite1(const char *path, uint32_t off, uint8_t c)
{
	int fd = u_open(U(path), O_RDWR, 0, 0, 0, 0);
	if (fd < 0)
		return fd;
	buf[0] = c;
	int r = u_pwrite((uint32_t)fd, U(buf), 1, 0, off, 0);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return r;
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t rargs[32];
	// The root has to be writable before the device nodes and /mnt can be made.
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(rargs), 0, 0);
	// Block major 16: wd1c (unit 1's whole disk) and wd1e (its first
	// MBR partition).
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	// The minor is 8 * unit + partition letter: 8 + 4 = 12 for wd1e, as 8 + 2 = 10 for wd1c.
	u_mknod(U("/dev/wd1e"), S_IFBLK | 0600, (16 << 8) | 12, 0, 0, 0);
	u_mknod(U("/dev/wd1f"), S_IFBLK | 0600, (16 << 8) | 13, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);

	// One byte short of struct ntfs_args. Results are negated, so 0 means success and a positive
	// number is the errno.
	tag("mount-127", -do_mount("/dev/wd1e", 0, 0, 127));
	tag("mount-notntfs", -do_mount("/dev/wd1c", 0, 0, 128));
	tag("mount", -do_mount("/dev/wd1e", 0, 0, 128));
	// Any field the kernel leaves alone prints as -286331154, which is 0xeeeeeeee.
	memset(&a, 0xee, sizeof(a));
	int r = u_mount(U("ntfs"), U("/mnt"), MNT_GETARGS, U(&a), 128, 0);
	out_str("getargs ");
	out_dec(r < 0 ? -r : 0);
	out_str(" ");
	out_dec((int)a.fspec);
	out_str(" ");
	out_dec((int)a.uid);
	out_str(" ");
	out_dec((int)a.gid);
	out_str(" ");
	out_dec((int)a.mode);
	out_str(" ");
	out_dec((int)a.flags);
	out_nl();
	tag("update", -do_mount("/dev/wd1e", MNT_UPDATE, 0, 128));

	walk("/mnt", 0);
	tag("lookup-readme", -u_stat(U("/mnt/readme.txt"), U(st), 0, 0, 0, 0));
	hashfile("stream-data", "/mnt/f.txt:$DATA");
	hashfile("stream-s", "/mnt/f.txt:s");
	tag("stream-x", -u_open(U("/mnt/f.txt:$X"), 0, 0, 0, 0, 0));
	range("sparse-hole", "/mnt/sparse.bin", 65536, 4096);
	range("sparse-end", "/mnt/sparse.bin", 1048576 - 100, 100);

	u_stat(U("/mnt/w.bin"), U(st), 0, 0, 0, 0);
	const uint32_t wsize = u32(st + 88);
	// wsize - 1 is the last byte inside the file, and wsize, two lines down, is the first one
	// beyond it.
	tag("write-last", pwrite1("/mnt/w.bin", wsize - 1, 'Z'));
	tag("write-first", pwrite1("/mnt/w.bin", 0, 'A'));
	tag("write-past", -pwrite1("/mnt/w.bin", wsize, 'Q'));
	tag("write-hole", -pwrite1("/mnt/sparse.bin", 65536, 'Q'));
	// Same range as "sparse-hole" above; an equal hash shows the write left the hole unchanged.
	range("write-hole-after", "/mnt/sparse.bin", 65536, 4096);

	// The open descriptor keeps the volume busy for the first unmount and must be closed before
	// the second.
	int fd = u_open(U("/mnt/hello.txt"), 0, 0, 0, 0, 0);
	tag("unmount-busy", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	tag("unmount", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));

	tag("mount-nocase", -do_mount("/dev/wd1e", 0, 1, 128));
	tag("lookup-readme-nocase", -u_stat(U("/mnt/readme.txt"), U(st), 0, 0, 0, 0));
	fd = u_open(U("/mnt/hello.txt"), 0, 0, 0, 0, 0);
	tag("unmount-forced", -u_unmount(U("/mnt"), MNT_FORCE, 0, 0, 0, 0));
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	tag("mount-allnames", -do_mount("/dev/wd1e", MNT_RDONLY, 2, 128));
	names("all", "/mnt");
	tag("write-rdonly", -pwrite1("/mnt/w.bin", 0, 'B'));
	tag("unmount-last", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));

	// The compressed volume.
	tag("mount-comp", -do_mount("/dev/wd1f", 0, 0, 128));
	hashfile("comp-comp.txt", "/mnt/comp.txt");
	hashfile("comp-rand.bin", "/mnt/rand.bin");
	range("comp-mid", "/mnt/comp.txt", 70000, 3000);
	tag("write-comp", -pwrite1("/mnt/comp.txt", 5, 'Q'));
	tag("unmount-comp", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	out_str("ntfs: done");
	out_nl();
	out_flush();
	// Flush hands over the text and the drain waits for the terminal to send it; halting earlier
	// could cut off the last lines.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
