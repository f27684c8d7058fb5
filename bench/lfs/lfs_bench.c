// /sbin/init of the LFS benchmark's root disk: on a log-structured
// volume on wd1e and then an FFS volume on wd1f, writes a DISK_MIB MiB
// file in 64 KiB writes (fsynced), then creates FILES files of 4 KiB
// (synced by the unmount); each phase is bracketed by console lines the
// host times.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_write, 4)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_unmount, 22)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_fsync, 95)
CALL(u_mkdir, 136)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_CREAT = 0x200, S_IFBLK = 0x6000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu

static uint8_t buf[65536] __attribute__((aligned(8)));
static int errors;

static void
mark(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static void
writeall(const char *path)
{
	int fd = u_open(U(path), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	if (fd < 0) {
		errors++;
		return;
	}
	for (uint32_t i = 0; i < (uint32_t)DISK_MIB * 16; i++)
		if (u_write((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0) != (int)sizeof(buf))
			errors++;
	if (u_fsync((uint32_t)fd, 0, 0, 0, 0, 0) != 0)
		errors++;
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static void
small(const char *dir)
{
	char p[64];
	int l = 0;
	while (dir[l]) {
		p[l] = dir[l];
		l++;
	}
	if (u_mkdir(U(dir), 0755, 0, 0, 0, 0) != 0)
		errors++;
	for (int i = 0; i < FILES; i++) {
		p[l] = '/';
		p[l + 1] = (char)('a' + i / 676 % 26);
		p[l + 2] = (char)('a' + i / 26 % 26);
		p[l + 3] = (char)('a' + i % 26);
		p[l + 4] = 0;
		int fd = u_open(U(p), O_RDWR | O_CREAT, 0644, 0, 0, 0);
		if (fd < 0) {
			errors++;
			continue;
		}
		if (u_write((uint32_t)fd, U(buf), 4096, 0, 0, 0) != 4096)
			errors++;
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
}

// SYNCS appends of 4 KiB, each followed by fsync: what a log of partial
// segments between checkpoints is for.
static void
syncwrites(const char *path)
{
	int fd = u_open(U(path), O_RDWR | O_CREAT, 0644, 0, 0, 0);
	if (fd < 0) {
		errors++;
		return;
	}
	for (int i = 0; i < SYNCS; i++) {
		if (u_write((uint32_t)fd, U(buf), 4096, 0, 0, 0) != 4096)
			errors++;
		if (u_fsync((uint32_t)fd, 0, 0, 0, 0, 0) != 0)
			errors++;
	}
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

static uint32_t margs[1];

// A refused mount says so and skips the volume's phases, which would
// otherwise fill the root under the mount point.
static int
mnt(const char *type, const char *dev, const char *on)
{
	margs[0] = U(dev);
	const int error = u_mount(U(type), U(on), 0, U(margs), sizeof(margs), 0);
	if (error < 0) {
		errors++;
		out_str("bench: mount ");
		out_str(type);
		out_str(" on ");
		out_str(on);
		out_str(": error ");
		out_dec(-error);
		out_nl();
		out_flush();
		return 0;
	}
	return 1;
}

static void
phases(const char *type, const char *dev, const char *on, const char *big, const char *sync,
    const char *dir, const char *tag)
{
	char m[32];
	int l = 0;
	while (tag[l]) {
		m[l] = tag[l];
		l++;
	}
	if (!mnt(type, dev, on))
		return;
	memcpy(m + l, "-w-start", 9);
	mark(m);
	writeall(big);
	memcpy(m + l, "-w-done", 8);
	mark(m);
	memcpy(m + l, "-s-start", 9);
	mark(m);
	syncwrites(sync);
	memcpy(m + l, "-s-done", 8);
	mark(m);
	memcpy(m + l, "-f-start", 9);
	mark(m);
	small(dir);
	u_unmount(U(on), 0, 0, 0, 0, 0);
	memcpy(m + l, "-f-done", 8);
	mark(m);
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
	u_mknod(U("/dev/wd1e"), S_IFBLK | 0600, (16 << 8) | 12, 0, 0, 0);
	u_mknod(U("/dev/wd1f"), S_IFBLK | 0600, (16 << 8) | 13, 0, 0, 0);
	u_mkdir(U("/l"), 0755, 0, 0, 0, 0);
	u_mkdir(U("/f"), 0755, 0, 0, 0, 0);
	for (uint32_t i = 0; i < sizeof(buf); i++)
		buf[i] = (uint8_t)(i * 7);
	phases("lfs", "/dev/wd1e", "/l", "/l/big", "/l/sync", "/l/d", "lfs");
	phases("ffs", "/dev/wd1f", "/f", "/f/big", "/f/sync", "/f/d", "ffs");
	out_str("bench-errors ");
	out_dec(errors);
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
