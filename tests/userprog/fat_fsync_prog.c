// Run as the first program of a root image with a FAT image as the
// second disk (wd1): mounts it from /dev/wd1c and, for each case, writes a
// file whose sectors the test can find in the image, then syncs it as the
// case says; the test reads the disk's command log for the writes and the
// cache flushes in between.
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
CALL(u_fsync_range, 354)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400,
    S_IFBLK = 0x6000, LONGNAMES = 2, VERSIONED = 0x10,
    FDATASYNC = 0x10, FFILESYNC = 0x20, FDISKSYNC = 0x40 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define SECTORS 16

struct fat_args {
	uint32_t fspec;
	uint8_t pad[108];
	uint32_t uid, gid, mask, flags, version, dirmask;
	int32_t gmtoff;
};

// The test's table in the same order: the flags given to fsync_range,
// or -1 for plain fsync. The last case only bounds the one before it.
static const int cases[] = {
	FFILESYNC | FDISKSYNC,
	FFILESYNC,
	FDATASYNC | FDISKSYNC,
	-1,
	FFILESYNC,
};

static uint8_t buf[SECTORS * 512];
static struct fat_args fa;

static void
num(const char *tag, int i, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(i);
	out_str(" ");
	out_dec(v);
	out_nl();
}

// Sector k of case i: "zorvex fsync case I sector KK\n" over and over.
static void
fill(int i)
{
	for (int k = 0; k < SECTORS; k++) {
		char line[32];
		memcpy(line, "zorvex fsync case 0 sector 00\n", 30);
		line[18] = (char)('0' + i);
		line[27] = (char)('0' + k / 10);
		line[28] = (char)('0' + k % 10);
		for (int b = 0; b < 512; b++)
			buf[k * 512 + b] = (uint8_t)line[b % 30];
	}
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
	fa.fspec = U("/dev/wd1c");
	fa.mask = 0777;
	fa.dirmask = 0777;
	fa.flags = VERSIONED | LONGNAMES;
	fa.version = 3;
	num("mount", 0, -u_mount(U("msdos"), U("/mnt"), 0, U(&fa), sizeof(fa), 0));
	for (int i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); i++) {
		char name[16];
		memcpy(name, "/mnt/f0.bin", 12);
		name[6] = (char)('0' + i);
		fill(i);
		int fd = u_open(U(name), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
		num("write", i, fd < 0 ? fd : u_write((uint32_t)fd, U(buf), sizeof(buf), 0, 0, 0));
		if (cases[i] < 0)
			num("fsync", i, u_fsync((uint32_t)fd, 0, 0, 0, 0, 0));
		else
			num("fsync", i, u_fsync_range((uint32_t)fd, (uint32_t)cases[i], 0, 0, 0, 0));
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	num("unmount", 0, -u_unmount(U("/mnt"), 0, 0, 0, 0, 0));
	out_str("fatsync: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
