// Run as the first program of a root image with a log-structured volume
// as the second disk (wd1): mounts it from /dev/wd1c read-only, walks the
// tree printing one line per entry (names in hex), probes refusals, then
// mounts it writable and unmounts it, one line per answer.
#include "lib.h"
#include "fnv.h"

// Naked, so no prologue moves the stack: a to d are already in r0 to r3, and e and f lie at sp,
// where the kernel fetches them. The kernel reports failure by setting carry with the errno in r0;
// rsbcs then negates it. A wrapper therefore returns the result as is, or a negative errno.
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
CALL(u_ioctl, 54)
CALL(u_mkdir, 136)
CALL(u_truncate, 200)
CALL(u_reboot, 208)
CALL(u_statvfs, 357)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_stat, 441)
CALL(u_mknod, 450)
CALL(u_dup2, 90)
CALL(u_readlink, 58)
CALL(u_bmapv, 184)
CALL(u_sysctl, 202)
CALL(u_getfh, 395)
CALL(u_fhopen, 396)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, O_RDWR = 2, O_WRONLY = 1,
    O_CREAT = 0x200, S_IFBLK = 0x6000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

// Scratch for file reads and link targets; each use overwrites the last.
static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t st[124] __attribute__((aligned(8)));
static uint8_t vfs[2200] __attribute__((aligned(8)));

static int
slen(const char *s)
{
	int n = 0;
	while (s[n])
		n++;
	return n;
}

static void
hexs(const char *s, int n)
{
	// Hex keeps a name with spaces or control bytes a single field; "/a" gives 2f61. An empty name
	// prints "-" so the field is still there.
	static const char hx[] = "0123456789abcdef";
	for (int i = 0; i < n; i++) {
		char c[3] = {hx[(uint8_t)s[i] >> 4], hx[(uint8_t)s[i] & 15], 0};
		out_str(c);
	}
	if (n == 0)
		out_str("-");
}

static uint32_t
w32(const uint8_t *p)
{
	// Copied bytewise because the buffers are byte arrays; this avoids alignment and aliasing
	// trouble.
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// One entry: path (hex) ino mode nlink uid gid size mtime bytes-read sum.
static void
entry(const char *path)
{
	out_str("e ");
	// Skips "/mnt", so a path passed in must begin with those four bytes; "/mnt" itself prints as
	// "-".
	hexs(path + 4, slen(path + 4));
	out_str(" ");
	int e = u_stat(U(path), U(st), 0, 0, 0, 0);
	if (e != 0) {
		out_str("stat ");
		out_dec(-e);
		out_nl();
		return;
	}
	out_hex(w32(st + 12));
	out_hex(w32(st + 8));
	out_hex(w32(st + 20));
	out_hex(w32(st + 24));
	out_hex(w32(st + 28));
	out_hex(w32(st + 88));
	out_hex(w32(st + 52));
	uint32_t h = FNV1A_INIT;
	int total = 0;
	// The top four mode bits give the file type: 0xA000 is a symbolic link, 0x8000 a regular file.
	// Other types, directories among them, print 0 bytes and the untouched starting sum.
	if ((w32(st + 8) & 0xF000) == 0xA000) {
		int n = u_readlink(U(path), U(buf), sizeof(buf), 0, 0, 0);
		h = fnv1a(h, buf, n);
		total = n;
	}
	if ((w32(st + 8) & 0xF000) == 0x8000) {
		// A failed open still finishes the line, with 0 bytes. The limit is tested before a read,
		// so 64 full reads of 65536 reach 4 MiB and end the loop.
		int fd = u_open(U(path), 0, 0, 0, 0, 0);
		int n;
		// Damaged sizes can name gigabytes of holes: read a bounded part.
		while (fd >= 0 && total < (4 << 20) &&
		    (n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
			h = fnv1a(h, buf, n);
			total += n;
		}
		if (fd >= 0)
			u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	out_dec(total);
	out_str(" ");
	out_hex(h);
	out_nl();
}

// Four depths of 16 slots. Each level of walk queues its subdirectories in its own slice, so a
// deeper call can't overwrite names its caller has yet to visit.
static char paths[64][300];

// Lists a directory with a buffer of the given size: one line of
// names (hex) with their d_type, and the calls it took.
static int
walk(const char *dir, int bufsize, int depth, int print)
{
	int fd = u_open(U(dir), 0, 0, 0, 0, 0);
	if (fd < 0) {
		out_str("open ");
		out_dec(-fd);
		out_nl();
		return 0;
	}
	int n, calls = 0, count = 0;
	char(*mine)[300] = paths + depth * 16;
	int subdirs = 0;
	// One static buffer serves every level, which works only because a directory is read to its
	// end and closed before the recursion starts.
	static uint8_t dbuf[8192] __attribute__((aligned(8)));
	while ((n = u_getdents((uint32_t)fd, U(dbuf), (uint32_t)bufsize, 0, 0, 0)) > 0) {
		calls++;
		for (int p = 0; p < n;) {
			uint16_t reclen, namlen;
			memcpy(&reclen, dbuf + p + 8, 2);
			memcpy(&namlen, dbuf + p + 10, 2);
			const char *name = (const char *)dbuf + p + 13;
			uint8_t type = dbuf[p + 12];
			count++;
			// "." and ".." are counted but not printed; following them would loop.
			if (name[0] == '.' && (namlen == 1 || (namlen == 2 && name[1] == '.'))) {
				p += reclen;
				continue;
			}
			if (print) {
				char full[300];
				// With dir "/mnt" and name "dir", l is 4, the slash lands at 4 and the terminator
				// at 8; the copy into the queue takes 4 + 2 + 3 = 9 bytes, terminator included.
				int l = slen(dir);
				memcpy(full, dir, (size_t)l);
				full[l] = '/';
				memcpy(full + l + 1, name, namlen);
				full[l + 1 + namlen] = 0;
				out_str("t ");
				out_dec(type);
				out_str(" ");
				entry(full);
				// Type 4 is a directory. Past 16 in one directory, or at depth 3, it is printed
				// but not entered.
				if (type == 4 && subdirs < 16 && depth < 3)
					memcpy(mine[subdirs++], full, (size_t)l + 2 + namlen);
			}
			p += reclen;
		}
	}
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	for (int i = 0; i < subdirs; i++)
		walk(mine[i], bufsize, depth + 1, print);
	if (!print) {
		out_str("small ");
		out_dec(calls);
		out_str(" ");
		out_dec(count);
		out_nl();
	}
	return count;
}

static void
probe(const char *tag, int v)
{
	// Callers negate a call's result, so 0 means success and a positive number is the errno.
	// Descriptors are reduced to 0 first, keeping their numbers out of the output.
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	// The root must become writable before the node and the mount point can be made on it.
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	// Major 16, minor 10: eight partitions to a unit, so unit 1's third is 8 + 2.
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	static uint32_t ha, hd;
	ha = U("/dev/wd1c");
	hd = U("/mnt");
	// The mount argument is one pointer to the device path, four bytes long; a length of 3 cuts it
	// short. The next probe names a directory instead of a block device.
	probe("mount-short", -u_mount(U("lfs"), U("/mnt"), MNT_RDONLY, U(&ha), 3, 0));
	probe("mount-notblk", -u_mount(U("lfs"), U("/mnt"), MNT_RDONLY, U(&hd), 4, 0));
	int e = u_mount(U("lfs"), U("/mnt"), MNT_RDONLY, U(&ha), 4, 0);
	probe("mount", -e);
	if (e == 0) {
		entry("/mnt");
		walk("/mnt", 4096, 0, 1);
		entry("/mnt/missing");
		entry("/mnt/dir/sub/../sub/inner");
		// File handles: the size asked for, then the handle opened and
		// its damaged forms refused.
		static uint8_t fh[64] __attribute__((aligned(8)));
		static uint32_t fhsz;
		fhsz = 12;
		probe("getfh-small", -u_getfh(U("/mnt/hello.txt"), U(fh), U(&fhsz), 0, 0, 0));
		probe("getfh-small-size", (int)fhsz);
		// Set again because the call can store a new size here; the value left by this call is the
		// length every fhopen below passes.
		fhsz = sizeof(fh);
		probe("getfh", -u_getfh(U("/mnt/hello.txt"), U(fh), U(&fhsz), 0, 0, 0));
		probe("getfh-size", (int)fhsz);
		int hfd = u_fhopen(U(fh), fhsz, 0, 0, 0, 0);
		probe("fhopen", hfd < 0 ? -hfd : 0);
		if (hfd >= 0) {
			probe("fhread", u_read((uint32_t)hfd, U(buf), 100, 0, 0, 0));
			u_close((uint32_t)hfd, 0, 0, 0, 0, 0);
		}
		static uint8_t bad[64] __attribute__((aligned(8)));
		static const struct { const char *tag; int off; uint32_t v; int w; } dmg[] = {
			{"fhopen-len15", 8, 15, 2}, {"fhopen-len17", 8, 17, 2},
			{"fhopen-ino0", 12, 0, 4}, {"fhopen-ident", 20, 0x1234, 4},
			{"fhopen-gen", 16, 0x777, 4},
		};
		for (unsigned i = 0; i < sizeof(dmg) / sizeof(dmg[0]); i++) {
			// Starting from the good handle each round leaves exactly one field damaged. The low w
			// bytes of v go in at off, so length 15 is written as 0f 00.
			memcpy(bad, fh, sizeof(fh));
			memcpy(bad + dmg[i].off, &dmg[i].v, (size_t)dmg[i].w);
			int f2 = u_fhopen(U(bad), fhsz, 0, 0, 0, 0);
			probe(dmg[i].tag, f2 < 0 ? -f2 : 0);
			if (f2 >= 0)
				u_close((uint32_t)f2, 0, 0, 0, 0, 0);
		}
		// The mount is still read-only, so these three attempts at a change show how it answers.
		int fd = u_open(U("/mnt/newfile"), O_WRONLY | O_CREAT, 0644, 0, 0, 0);
		probe("create", fd < 0 ? -fd : 0);
		probe("mkdir", -u_mkdir(U("/mnt/newdir"), 0755, 0, 0, 0, 0));
		probe("truncate", -u_truncate(U("/mnt/hello.txt"), 0, 0, 0, 0, 0));
		e = u_statvfs(U("/mnt"), U(vfs), 1, 0, 0, 0);
		out_str("statvfs ");
		out_dec(-e);
		out_str(" ");
		// Twenty words cover the flags, sizes and the block and file counts, stopping before the
		// I/O counters.
		for (int i = 0; i < 20; i++)
			out_hex(w32(vfs + 4 * i));
		out_nl();
		// The block-map query: entries in, addresses out.
		static uint32_t bi[10][7] __attribute__((aligned(8)));
		static const int32_t q[10][3] = {
			{4, -1, 0}, {4, 0, 0}, {5, 0, 0}, {7, 20, 0}, {7, 4, 0},
			{20, 0, 0}, {20, 1, 777}, {0, 0, 0}, {99999, 0, 0}, {1, -1, 0},
		};
		for (int i = 0; i < 10; i++) {
			bi[i][0] = (uint32_t)q[i][0];
			bi[i][1] = (uint32_t)q[i][1];
			bi[i][2] = (uint32_t)q[i][2];
			bi[i][6] = 0;
		}
		// The volume is named by the file system id at offset 112 of the statvfs result, so that
		// call has to come first.
		e = u_bmapv(U(vfs + 112), U(bi), 10, 0, 0, 0);
		probe("bmapv", -e);
		for (int i = 0; i < 10; i++) {
			out_str("bi ");
			out_dec(i);
			out_str(" ");
			// Word 2 went in from the table's third column and word 6 as 0; a 777 in row 6 would
			// mean the call left that word alone.
			out_dec((int)bi[i][2]);
			out_str(" ");
			out_dec((int)bi[i][6]);
			out_nl();
		}
		probe("bmapv-count", -u_bmapv(U(vfs + 112), U(bi), 67108864, 0, 0, 0));
		static uint32_t nofs[2] = {0x12345, 0x6789};
		probe("bmapv-nofs", -u_bmapv(U(nofs), U(bi), 1, 0, 0, 0));
		// vfs.lfs: a tunable, then statistics cleared by dostats 0.
		static int32_t name[4], val, zero;
		static uint32_t len;
		name[0] = 3;
		name[1] = 5;
		name[2] = 1;
		len = 4;
		e = u_sysctl(U(name), 3, U(&val), U(&len), 0, 0);
		probe("sysctl-flushindir", e < 0 ? e : val);
		name[2] = 3;
		// Reset before each query, since sysctl writes the returned size back into it.
		len = 4;
		// Old value out and zero in, in one call: val holds what was there before the clearing,
		// and the next query reads what is there after it.
		e = u_sysctl(U(name), 3, U(&val), U(&len), U(&zero), 4);
		probe("sysctl-dostats-was", e < 0 ? e : val);
		len = 4;
		e = u_sysctl(U(name), 3, U(&val), U(&len), 0, 0);
		probe("sysctl-dostats", e < 0 ? e : val);
		name[2] = 6;
		name[3] = 3;
		len = 4;
		e = u_sysctl(U(name), 4, U(&val), U(&len), 0, 0);
		probe("sysctl-pcleanwrites", e < 0 ? e : val);
		// Made writable in place.
		probe("update-rw", -u_mount(U("lfs"), U("/mnt"), MNT_UPDATE, U(&ha), 4, 0));
		probe("unmount", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
		e = u_mount(U("lfs"), U("/mnt"), 0, U(&ha), 4, 0);
		probe("mount-rw", -e);
		if (e == 0) {
			entry("/mnt/indirect");
			probe("unmount-rw", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
		}
	}
	out_str("lfs: done");
	out_nl();
	out_flush();
	// Waits for the console to send what was flushed; halting at once could lose the last lines.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
