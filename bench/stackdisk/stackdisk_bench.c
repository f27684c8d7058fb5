// The stacked-disk benchmark program, run as /sbin/init with a second
// disk (wd1): writes DISK_MIB MiB in 64 KiB writes to the raw component,
// then the same through an encrypted disk on it (aes-cbc 256,
// "encblkno1"), then through a vnode disk on one file, first while the
// file is sparse (file reads and writes), then again once it is filled
// (block map). Each phase is bracketed by console lines the host times.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_pwrite, 174)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)
CALL(u_dup2, 90)
CALL(u_fsync, 95)

enum { O_RDWR = 2, O_CREAT = 0x200, O_TRUNC = 0x400, RB_HALT = 8, MNT_UPDATE = 0x10000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define CGDIOCCONFIG 0xc0244612u
#define CGDIOCUNCONFIG 0x80244613u
#define VNDIOC_CONFIGURE 0xc0244600u
#define VNDIOC_UNCONFIGURE 0x80244601u
#define CHUNK 65536

// Page-aligned: a 64 KiB transfer off a page boundary spans 17 pages, one
// more than the controller's DMA map takes, and goes sector by sector.
static uint8_t buf[CHUNK] __attribute__((aligned(4096)));
static uint8_t key[64];

static void
mark(const char *what)
{
	out_str(what);
	out_str("\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static int
fill(const char *path, const char *start, const char *done)
{
	int fd = u_open(U(path), O_RDWR, 0, 0, 0, 0);
	int bad = 0;
	mark(start);
	for (uint32_t i = 0; i < DISK_MIB * 16; i++) {
		buf[0] = (uint8_t)i;
		if (u_pwrite((uint32_t)fd, U(buf), CHUNK, 0, i * CHUNK, 0) != CHUNK)
			bad++;
	}
	mark(done);
	u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	return bad;
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	u_mknod(U("/dev/wd1c"), 0x6000 | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mknod(U("/dev/rwd1c"), 0x2000 | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mknod(U("/dev/rcgd0c"), 0x2000 | 0600, (22 << 8) | 2, 0, 0, 0);
	u_mknod(U("/dev/rvnd0c"), 0x2000 | 0600, (19 << 8) | 2, 0, 0, 0);
	for (uint32_t i = 0; i < CHUNK; i++)
		buf[i] = (uint8_t)(i * 7 + i / 251);
	for (uint32_t i = 0; i < sizeof(key); i++)
		key[i] = (uint8_t)(i * 13 + 1);
	int bad = fill("/dev/rwd1c", "raw-start", "raw-done");

	int cfd = u_open(U("/dev/rcgd0c"), O_RDWR, 0, 0, 0, 0);
	uint32_t ci[9] = {U("/dev/wd1c"), 0, 0, 0, U("aes-cbc"), U("encblkno1"), 256, U(key),
		(uint32_t)-1};
	bad += u_ioctl((uint32_t)cfd, CGDIOCCONFIG, U(ci), 0, 0, 0) != 0;
	bad += fill("/dev/rcgd0c", "cgd-start", "cgd-done");
	bad += u_ioctl((uint32_t)cfd, CGDIOCUNCONFIG, U(ci), 0, 0, 0) != 0;
	u_close((uint32_t)cfd, 0, 0, 0, 0, 0);

	// One file: sparse at first (served by file reads and writes), filled
	// by that pass, then served by the block map.
	int f = u_open(U("/v.dat"), O_RDWR | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	u_pwrite((uint32_t)f, U(buf), 512, 0, DISK_MIB * 1048576 - 512, 0);
	u_fsync((uint32_t)f, 0, 0, 0, 0, 0);
	u_close((uint32_t)f, 0, 0, 0, 0, 0);
	static const char *const names[2][2] = {{"vndrw-start", "vndrw-done"},
		{"vndmap-start", "vndmap-done"}};
	for (int pass = 0; pass < 2; pass++) {
		int vfd = u_open(U("/dev/rvnd0c"), O_RDWR, 0, 0, 0, 0);
		uint32_t vc[9] = {U("/v.dat"), 0, 0, 0, 0, 0, 0, 0, 0};
		bad += u_ioctl((uint32_t)vfd, VNDIOC_CONFIGURE, U(vc), 0, 0, 0) != 0;
		bad += fill("/dev/rvnd0c", names[pass][0], names[pass][1]);
		bad += u_ioctl((uint32_t)vfd, VNDIOC_UNCONFIGURE, U(vc), 0, 0, 0) != 0;
		u_close((uint32_t)vfd, 0, 0, 0, 0, 0);
	}
	out_str("bench-errors ");
	out_dec(bad);
	out_str("\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
