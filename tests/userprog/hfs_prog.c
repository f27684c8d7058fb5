// Run as the first program of a root image with an HFS+ image as the
// second disk (wd1): mounts it from /dev/wd1c, walks the tree printing
// one line per entry (names in hex), then probes lookups, listings and
// refusals, one line per answer for the test to compare with the writer.
#include "lib.h"
#include "fnv.h"

// The stub has no prologue, so a to d stay in r0-r3 and e and f stay on the stack where the kernel
// reads them. The kernel sets carry on failure with the errno in r0; rsbcs then negates it, so
// errno 2 comes back as -2.
#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_chmod, 15)
CALL(u_chown, 16)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_mkdir, 136)
CALL(u_truncate, 200)
CALL(u_reboot, 208)
CALL(u_statvfs, 357)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_mknod, 450)
CALL(u_dup2, 90)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, O_RDWR = 2, O_WRONLY = 1,
    O_CREAT = 0x200, S_IFBLK = 0x6000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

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
	static const char hx[] = "0123456789abcdef";
	for (int i = 0; i < n; i++) {
		// The cast keeps name bytes of 0x80 and up from becoming negative indexes: 0xF0 prints as
		// "f0".
		char c[3] = {hx[(uint8_t)s[i] >> 4], hx[(uint8_t)s[i] & 15], 0};
		out_str(c);
	}
	// An empty name still fills its column, as when entry() strips "/mnt" down to nothing.
	if (n == 0)
		out_str("-");
}

static uint32_t
w32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// One entry: path (hex) ino mode nlink uid gid size mtime bytes-read sum.
static void
entry(const char *path)
{
	out_str("e ");
	// Skips the "/mnt" prefix, so every path passed in must begin with it.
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
	// Only regular files are read: mode 0x81A4 masks to 0x8000. Anything else keeps a total of 0
	// and the initial hash.
	if ((w32(st + 8) & 0xF000) == 0x8000) {
		int fd = u_open(U(path), 0, 0, 0, 0, 0);
		int n;
		while (fd >= 0 && (n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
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

// Each depth from 0 to 3 owns 16 slots, so depth 2 uses 32 to 47. A parent's list survives while
// its children are walked.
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
	// All recursion levels share this buffer, so subdirectories are only noted here and walked
	// after the listing ends. bufsize must not exceed its size.
	static uint8_t dbuf[8192] __attribute__((aligned(8)));
	while ((n = u_getdents((uint32_t)fd, U(dbuf), (uint32_t)bufsize, 0, 0, 0)) > 0) {
		calls++;
		for (int p = 0; p < n;) {
			uint16_t reclen, namlen;
			// A record holds an 8-byte inode number, then reclen at 8, namlen at 10, the type at
			// 12 and the name at 13.
			memcpy(&reclen, dbuf + p + 8, 2);
			memcpy(&namlen, dbuf + p + 10, 2);
			const char *name = (const char *)dbuf + p + 13;
			uint8_t type = dbuf[p + 12];
			count++;
			if (print) {
				char full[300];
				int l = slen(dir);
				memcpy(full, dir, (size_t)l);
				full[l] = '/';
				memcpy(full + l + 1, name, namlen);
				full[l + 1 + namlen] = 0;
				out_str("t ");
				out_dec(type);
				out_str(" ");
				entry(full);
				// Type 4 is a directory. The copied length adds the slash and the NUL: "/mnt" and
				// "dir" take 4 + 2 + 3 = 9 bytes.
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
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

int
main(void)
{
	// The first program starts with no open descriptors, so the console gets 0 and is copied to 1
	// and 2.
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	// Updating the root without MNT_RDONLY makes it writable, which the mknod and mkdir below
	// need.
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	// Major 16, minor 10: unit 1 times 8 partitions, plus 2 for partition c.
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	static uint32_t ha;
	ha = U("/dev/wd1c");
	// The mount argument is a single 4-byte pointer; a length of 3 cuts it short.
	probe("mount-short", -u_mount(U("hfs"), U("/mnt"), MNT_RDONLY, U(&ha), 3, 0));
	int e = u_mount(U("hfs"), U("/mnt"), MNT_RDONLY, U(&ha), 4, 0);
	probe("mount", -e);
	if (e == 0) {
		probe("remount", -u_mount(U("hfs"), U("/mnt"), MNT_RDONLY | MNT_UPDATE, U(&ha), 4, 0));
		entry("/mnt");
		walk("/mnt", 4096, 0, 1);
		// A 64-byte buffer holds few records, so the listing has to resume correctly across many
		// calls.
		walk("/mnt/dir/sub", 64, 0, 0);
		const char *looks[] = {"/mnt/FOO", "/mnt/foo", "/mnt/zwj", "/mnt/a:b",
		    "/mnt/rsrcfile/rsrc", "/mnt/hello.txt/rsrc", "/mnt/missing",
		    "/mnt/\xF0\x9F\x98\x80", "/mnt/link1", "/mnt/link2", "/mnt/dir/sub/..",
		    "/mnt/dir/sub/../inner"};
		for (unsigned i = 0; i < sizeof(looks) / sizeof(looks[0]); i++)
			entry(looks[i]);
		static char longname[400];
		memcpy(longname, "/mnt/", 5);
		// 256 characters is one more than the 255 an HFS+ name may have. The static array's zeros
		// end the string.
		for (int i = 0; i < 256; i++)
			longname[5 + i] = 'x';
		probe("long", -u_stat(U(longname), U(st), 0, 0, 0, 0));
		probe("chmod", -u_chmod(U("/mnt/hello.txt"), 0600, 0, 0, 0, 0));
		// Prints the entry again, so a mode altered by the chmod would show.
		entry("/mnt/hello.txt");
		probe("chown", -u_chown(U("/mnt/hello.txt"), 5, 5, 0, 0, 0));
		probe("truncate-file", -u_truncate(U("/mnt/hello.txt"), 0, 0, 0, 0, 0));
		probe("truncate-dir", -u_truncate(U("/mnt/dir"), 0, 0, 0, 0, 0));
		int fd = u_open(U("/mnt/hello.txt"), O_WRONLY, 0, 0, 0, 0);
		probe("open-write", fd < 0 ? -fd : 0);
		fd = u_open(U("/mnt/newfile"), O_WRONLY | O_CREAT, 0644, 0, 0, 0);
		probe("create", fd < 0 ? -fd : 0);
		probe("mkdir", -u_mkdir(U("/mnt/newdir"), 0755, 0, 0, 0, 0));
		e = u_statvfs(U("/mnt"), U(vfs), 1, 0, 0, 0);
		out_str("statvfs ");
		out_dec(-e);
		out_str(" ");
		for (int i = 0; i < 20; i++)
			out_hex(w32(vfs + 4 * i));
		out_nl();
		probe("unmount", -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	}
	out_str("hfs: done");
	out_nl();
	out_flush();
	// out_flush() hands over the text, but the terminal may still be sending it; draining comes
	// before the halt so the last lines get out.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
