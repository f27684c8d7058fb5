// Run as the first program of a root on wd0a: writes 64 MiB of numbered
// 64 KiB pieces through the second disk's raw device (/dev/rwd1c), reads
// them back, counts the pieces that differ, shows the transfer modes the
// kernel logged for its disks (the board boots quiet, so only the message
// buffer has them), and halts; the host compares the disk's image with the
// same pieces of its own making.
#include "lib.h"

SYSCALL3(u_read, 3)
SYSCALL3(u_write, 4)
SYSCALL3(u_open, 5)
SYSCALL3(u_close, 6)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_mknod, 450)

// Five arguments: the stub leaves r0-r3 and the stacked fifth as given.
__attribute__((naked)) static int
u_mount(uint32_t type, uint32_t path, uint32_t flags, uint32_t data, uint32_t len)
{
	__asm__ volatile("swi 0xa00000 + 410\n\trsbcs r0, r0, #0\n\tbx lr");
}

// Six arguments: the fifth and sixth stacked, as the kernel reads them.
__attribute__((naked)) static int
u_sysctl(uint32_t name, uint32_t namelen, uint32_t old, uint32_t oldlen, uint32_t new_,
    uint32_t newlen)
{
	__asm__ volatile("swi 0xa00000 + 202\n\trsbcs r0, r0, #0\n\tbx lr");
}

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, S_IFCHR = 0x2000,
    PIECE = 65536, PIECES = 1024 };

static uint32_t a[PIECE / 4] __attribute__((aligned(4096)));

// Word i of piece k, as the host makes it.
static void
fill(int k)
{
	for (uint32_t i = 0; i < PIECE / 4; i++)
		a[i] = ((uint32_t)k << 16 | i) * 2654435761u;
}

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static char logbuf[65536], line[256];

// Each line of the message buffer that says how a disk transfers, as
// "ide: mode: LINE".
static void
modes(void)
{
	static const int mib[2] = {1, 53};	// kern.msgbuf
	static const char key[] = "): using PIO mode ";
	uint32_t len = sizeof(logbuf);
	const int error = u_sysctl((uint32_t)mib, 2, (uint32_t)logbuf, (uint32_t)&len, 0, 0);
	if (error != 0) {
		num("ide: msgbuf:", error);
		return;
	}
	uint32_t n = 0;
	for (uint32_t at = 0; at <= len; at++) {
		if (at < len && logbuf[at] != '\n') {
			// The ring's unwritten part reads as NULs.
			if (logbuf[at] != 0 && n < sizeof(line) - 1)
				line[n++] = logbuf[at];
			continue;
		}
		line[n] = 0;
		for (uint32_t i = 0; i + sizeof(key) - 1 <= n; i++) {
			uint32_t k = 0;
			while (k < sizeof(key) - 1 && line[i + k] == key[k])
				k++;
			if (k == sizeof(key) - 1) {
				out_str("ide: mode: ");
				out_str(line);
				out_nl();
				break;
			}
		}
		n = 0;
	}
}

int
main(void)
{
	static uint32_t args[32];
	if (u_open((uint32_t)"/dev/console", O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	u_mount((uint32_t)"ext2fs", (uint32_t)"/", MNT_UPDATE, (uint32_t)args, 0);
	// The raw whole-disk partition of wd unit 1.
	u_mknod((uint32_t)"/dev/rwd1c", S_IFCHR | 0600, 16 << 8 | 10);
	out_str("ide: start\n");
	int fd = u_open((uint32_t)"/dev/rwd1c", O_RDWR, 0);
	num("ide: open:", fd < 0 ? fd : 0);
	if (fd >= 0) {
		int written = 0;
		for (int k = 0; k < PIECES; k++) {
			fill(k);
			const int n = u_write((uint32_t)fd, (uint32_t)a, PIECE);
			if (n != PIECE) {
				num("ide: write at piece", k);
				num("ide: write:", n);
				break;
			}
			written += n;
		}
		u_close((uint32_t)fd, 0, 0);
		num("ide: written:", written);
		fd = u_open((uint32_t)"/dev/rwd1c", O_RDONLY, 0);
		int got = 0, differ = 0;
		for (int k = 0; fd >= 0 && k < PIECES; k++) {
			const int n = u_read((uint32_t)fd, (uint32_t)a, PIECE);
			if (n != PIECE)
				break;
			got += n;
			for (uint32_t i = 0; i < PIECE / 4; i++) {
				if (a[i] != (((uint32_t)k << 16 | i) * 2654435761u)) {
					differ++;
					break;
				}
			}
		}
		if (fd >= 0)
			u_close((uint32_t)fd, 0, 0);
		num("ide: read:", got);
		num("ide: pieces differing:", differ);
	}
	modes();
	out_str("ide: done\n");
	out_flush();
	u_ioctl(1, 0x2000745eu, 0);	// drain the console before the halt's lines
	u_reboot(RB_HALT, 0, 0);
	return 0;
}
