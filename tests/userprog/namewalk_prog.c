// Run as the first program of a root image with an ISO 9660 or HFS+ image
// as the second disk (wd1): mounts it from /dev/wd1c (whichever type
// takes it) and walks the tree by name as a program would: each entry's
// name as a string, appended to the directory's path, stat, and into
// every directory. Prints a line for every entry whose name a program
// cannot use (empty, or its length disagreeing with the string, or
// holding a '/'), and "endless" when the walk goes deeper or wider than
// any such image holds.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_mkdir, 136)
CALL(u_reboot, 208)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFBLK = 0x6000,
    MAXDEPTH = 24, MAXENTRIES = 4000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

struct cd9660_args {
	uint32_t fspec;
	uint8_t pad[108];
	uint32_t flags;
};

static uint8_t st[124] __attribute__((aligned(8)));
static int entries, bad, endless;

static int
slen(const char *s)
{
	int n = 0;
	while (s[n])
		n++;
	return n;
}

static void
hexs(const uint8_t *s, int n)
{
	static const char hx[] = "0123456789abcdef";
	for (int i = 0; i < n; i++) {
		char c[3] = {hx[s[i] >> 4], hx[s[i] & 15], 0};
		out_str(c);
	}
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

static void
walk(char *path, int depth)
{
	if (depth > MAXDEPTH || entries > MAXENTRIES) {
		endless = 1;
		return;
	}
	int fd = u_open(U(path), 0, 0, 0, 0, 0);
	if (fd < 0)
		return;
	// The whole directory first: the walk below reuses nothing of it.
	static uint8_t dbuf[MAXDEPTH + 2][8192] __attribute__((aligned(8)));
	uint8_t *mine = dbuf[depth];
	int n;
	const int l = slen(path);
	while (!endless && (n = u_getdents(U(fd), U(mine), 8192, 0, 0, 0)) > 0) {
		for (int p = 0; p < n && !endless;) {
			uint16_t reclen, namlen;
			memcpy(&reclen, mine + p + 8, 2);
			memcpy(&namlen, mine + p + 10, 2);
			const char *name = (const char *)mine + p + 13;
			p += reclen;
			if (reclen == 0)
				break;
			entries++;
			int sl = slen(name);
			int slash = 0;
			for (int i = 0; i < sl; i++)
				slash |= name[i] == '/';
			if (namlen == 0 || sl != namlen || slash) {
				bad++;
				out_str("bad ");
				out_dec(namlen);
				out_str(" ");
				hexs((const uint8_t *)name, namlen);
				out_nl();
			}
			if ((sl == 1 && name[0] == '.') || (sl == 2 && name[0] == '.' && name[1] == '.'))
				continue;
			if (l + 1 + sl >= 1000) {
				endless = 1;
				break;
			}
			path[l] = '/';
			memcpy(path + l + 1, name, (size_t)sl);
			path[l + 1 + sl] = 0;
			if (u_stat(U(path), U(st), 0, 0, 0, 0) == 0 && (w32(st + 8) & 0xF000) == 0x4000)
				walk(path, depth + 1);
			path[l] = 0;
		}
	}
	u_close(U(fd), 0, 0, 0, 0, 0);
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
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	static struct cd9660_args ca;
	ca.fspec = U("/dev/wd1c");
	static uint32_t ha;
	ha = U("/dev/wd1c");
	const char *type = "cd9660";
	int e = u_mount(U("cd9660"), U("/mnt"), MNT_RDONLY, U(&ca), sizeof(ca), 0);
	if (e != 0) {
		type = "hfs";
		e = u_mount(U("hfs"), U("/mnt"), MNT_RDONLY, U(&ha), 4, 0);
	}
	out_str("mount ");
	out_str(type);
	out_str(" ");
	out_dec(-e);
	out_nl();
	if (e == 0) {
		static char path[1024];
		memcpy(path, "/mnt", 5);
		walk(path, 0);
		out_str("walk ");
		out_dec(entries);
		out_str(" bad ");
		out_dec(bad);
		out_str(endless ? " endless" : " ends");
		out_nl();
		u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
	}
	out_str("namewalk: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
