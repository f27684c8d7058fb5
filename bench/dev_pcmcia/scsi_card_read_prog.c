// Run as the first program with a SCSI card's disk as sd0 and an ATA
// card's disk as wd0: reads each raw disk whole in 64 KiB pieces, sd0
// first, each read bracketed by its console lines for the host to time
// ("sd-start"/"sd-done", "wd-start"/"wd-done") and followed by the bytes
// it got; then it halts the board. Built with WD1_ONLY, it reads only the
// second wd disk (a root on wd0), as "wd".
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_ioctl, 54)
CALL(u_dup2, 90)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, S_IFCHR = 0x2000 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define PIECE 65536

static uint8_t buf[PIECE] __attribute__((aligned(4096)));

static void
whole(const char *name, const char *dev)
{
	int fd = u_open(U(dev), O_RDONLY, 0, 0, 0, 0);
	out_str(name);
	out_str("-start\n");
	out_flush();
	int total = 0, n = fd;
	while (fd >= 0 && (n = u_read((uint32_t)fd, U(buf), PIECE, 0, 0, 0)) > 0)
		total += n;
	out_str(name);
	out_str("-done\n");
	out_str(name);
	out_str("-read: ");
	out_dec(total);
	out_nl();
	out_str(name);
	out_str("-end: ");
	out_dec(n);
	out_nl();
	out_flush();
	if (fd >= 0)
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(args), 0, 0);
	// The raw whole-disk partitions.
#ifdef WD1_ONLY
	u_mknod(U("/dev/rwd1c"), S_IFCHR | 0600, 16 << 8 | 10, 0, 0, 0);
	whole("wd", "/dev/rwd1c");
#else
	u_mknod(U("/dev/rsd0c"), S_IFCHR | 0600, 24 << 8 | 2, 0, 0, 0);
	u_mknod(U("/dev/rwd0c"), S_IFCHR | 0600, 16 << 8 | 2, 0, 0, 0);
	whole("sd", "/dev/rsd0c");
	whole("wd", "/dev/rwd0c");
#endif
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
