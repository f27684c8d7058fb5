// The booted board's file-read benchmark program, run as /sbin/init: it
// mounts the second disk read-only (HFS+, or else ext2) and reads its
// files "one" and "frag" in 64 KiB reads, each read bracketed by console
// lines the host times.
#include "lib.h"

// A naked function has no prologue, so a to d stay in r0-r3 and e and f on the stack when swi
// traps. Carry set means failure: rsbcs then negates r0, so error 2 returns as -2.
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
CALL(u_mkdir, 136)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

#define U(x) ((uint32_t)(x))
enum { O_RDONLY = 0, O_RDWR = 2, RB_HALT = 8, MNT_RDONLY = 1, MNT_UPDATE = 0x10000 };
#define TIOCDRAIN 0x2000745eu
#define S_IFBLK 0060000u

static uint8_t buf[65536];

static void
mark(const char *name, const char *what)
{
	out_str(name);
	out_str(what);
	out_flush();
	// Waits for the console to send the line, keeping its output time out of the reads.
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
}

static void
readall(const char *name, const char *path)
{
	int fd = u_open(U(path), O_RDONLY, 0, 0, 0, 0);
	if (fd < 0) {
		out_str("hfsbench: no ");
		out_str(path);
		out_nl();
		return;
	}
	mark(name, "-start\n");
	uint32_t total = 0;
	int n;
	// An error ends the loop as end of file does; only the byte count tells them apart.
	while ((n = u_read(U(fd), U(buf), sizeof(buf), 0, 0, 0)) > 0)
		total += (uint32_t)n;
	mark(name, "-done\n");
	u_close(U(fd), 0, 0, 0, 0, 0);
	// Printed after the done mark, so outside the timed span.
	out_str(name);
	out_str("-bytes ");
	out_dec((int)total);
	out_nl();
}

int
main(void)
{
	if (u_open(U("/dev/console"), O_RDWR, 0, 0, 0, 0) == 0) {
		u_dup2(0, 1, 0, 0, 0, 0);
		u_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t noargs[32];
	// An update without MNT_RDONLY makes the root writable, which the mknod and mkdir below need.
	u_mount(U("ext2fs"), U("/"), MNT_UPDATE, U(noargs), 0, 0);
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (16 << 8) | 10, 0, 0, 0);
	u_mkdir(U("/mnt"), 0755, 0, 0, 0, 0);
	static uint32_t args[8];
	args[0] = U("/dev/wd1c");
	// hfs gets 4 bytes, just the device path pointer; ext2fs gets all 32, zeros after it.
	if (u_mount(U("hfs"), U("/mnt"), MNT_RDONLY, U(args), 4, 0) == 0)
		out_str("hfsbench: hfs\n");
	else if (u_mount(U("ext2fs"), U("/mnt"), MNT_RDONLY, U(args), sizeof(args), 0) == 0)
		out_str("hfsbench: ext2fs\n");
	readall("one", "/mnt/one");
	readall("frag", "/mnt/frag");
	out_str("hfsbench: done\n");
	// Must precede the halt, or queued output could be lost.
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
