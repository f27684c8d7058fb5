// Run as the first program of a root image with an ISO 9660 image as the
// second disk (wd1): mounts it from /dev/wd1c with Rock Ridge, then with
// Joliet names under both settings of vfs.cd9660.utf8_joliet, and prints
// one line per answer for the test to compare with the image's source.
#include "lib.h"
#include "fnv.h"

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
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_stat, 439)
CALL(u_mknod, 450)
CALL(u_dup2, 90)

enum { RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000, NORR = 1, NOJOLIET = 8,
    O_RDWR = 2, S_IFBLK = 0x6000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

struct cd9660_args {
	uint32_t fspec;
	uint8_t pad[108];
	uint32_t flags;
};

static uint8_t buf[65536] __attribute__((aligned(8)));
static uint8_t st[124] __attribute__((aligned(8)));

static int
do_mount(uint32_t mntflags, uint32_t flags)
{
	static struct cd9660_args a;
	memset(&a, 0, sizeof(a));
	a.fspec = U("/dev/wd1c");
	a.flags = flags;
	return u_mount(U("cd9660"), U("/mnt"), mntflags, U(&a), sizeof(a), 0);
}

static void
file(const char *path)
{
	out_str("file ");
	out_str(path);
	out_str(" ");
	if (u_stat(U(path), U(st), 0, 0, 0, 0) != 0) {
		out_str("nostat");
		out_nl();
		return;
	}
	uint32_t mode, size, h = FNV1A_INIT;
	memcpy(&mode, st + 8, 4);
	memcpy(&size, st + 88, 4);
	int fd = u_open(U(path), 0, 0, 0, 0, 0);
	int n, total = 0;
	while (fd >= 0 && (n = u_read((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0)) > 0) {
		h = fnv1a(h, buf, n);
		total += n;
	}
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	out_hex(mode);
	out_dec((int)size);
	out_str(" ");
	out_dec(total);
	out_str(" ");
	out_hex(h);
	out_nl();
}

// The names of a directory, hex bytes so the test sees them exactly.
static void
names(const char *tag, const char *path)
{
	out_str("ls ");
	out_str(tag);
	int fd = u_open(U(path), 0, 0, 0, 0, 0);
	int n;
	while (fd >= 0 && (n = u_getdents((uint32_t)fd, U(buf), 4096, 0, 0, 0)) > 0) {
		for (int p = 0; p < n;) {
			uint16_t reclen, namlen;
			memcpy(&reclen, buf + p + 8, 2);
			memcpy(&namlen, buf + p + 10, 2);
			out_str(" ");
			for (int i = 0; i < namlen; i++) {
				static const char hx[] = "0123456789abcdef";
				char c[3] = {hx[buf[p + 13 + i] >> 4], hx[buf[p + 13 + i] & 15], 0};
				out_str(c);
			}
			p += reclen;
		}
	}
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	out_nl();
}

static void
utf8(int v)
{
	int name[3] = {3, 14, 1};
	u_sysctl(U(name), 3, 0, 0, U(&v), sizeof(v));
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	// The root read-write, for the device node and the mount point.
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	// wd1c: block major 16, the raw partition of unit 1.
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	out_str("mount-rw ");
	out_dec(-do_mount(0, 0));
	out_nl();
	out_str("mount-rr ");
	out_dec(-do_mount(MNT_RDONLY, 0));
	out_nl();
	file("/mnt/hello.txt");
	file("/mnt/dir/big.dat");
	file("/mnt/dir/sub/deep.dat");
	names("rr", "/mnt");
	u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
	out_str("mount-joliet ");
	out_dec(-do_mount(MNT_RDONLY, NORR));
	out_nl();
	utf8(1);
	names("joliet-utf8", "/mnt");
	utf8(0);
	names("joliet-8bit", "/mnt");
	utf8(1);
	file("/mnt/dir/big.dat");
	u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
	out_str("mount-plain ");
	out_dec(-do_mount(MNT_RDONLY, NORR | NOJOLIET));
	out_nl();
	names("plain", "/mnt");
	u_unmount(U("/mnt"), 0, 0, 0, 0, 0);
	out_str("cd9660: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
