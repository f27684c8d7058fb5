// Run as the first program of a root on wd0a whose second disk is larger
// than 28-bit sector numbers reach: writes a numbered 64 KiB piece through
// /dev/rwd1c at each of three sectors (across the 28-bit limit, past
// it, the disk's last 64 KiB), reads them back and halts; the host then
// finds the pieces in the disk's image and nothing at the sectors a
// truncated number would have reached.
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
CALL(u_dup2, 90)
CALL(u_pread, 173)
CALL(u_pwrite, 174)
CALL(u_reboot, 208)
CALL(u_mount, 410)
CALL(u_mknod, 450)

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDWR = 2, S_IFCHR = 0x2000, PIECE = 65536 };
#define U(x) ((uint32_t)(x))

// The host's list: keep both in step.
static const uint32_t sectors[] = {0x0fffffc0u, 0x10000080u, 0x13ffff80u};
static uint32_t a[PIECE / 4] __attribute__((aligned(4096)));

// Word i of piece k, as the host makes it.
static void
fill(int k)
{
	for (uint32_t i = 0; i < PIECE / 4; i++)
		a[i] = ((uint32_t)k << 16 | i) * 2654435761u;
}

static void
say(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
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
	u_mknod(U("/dev/rwd1c"), S_IFCHR | 0600, 16 << 8 | 10, 0, 0, 0);
	out_str("lba48: start\n");
	const int fd = u_open(U("/dev/rwd1c"), O_RDWR, 0, 0, 0, 0);
	say("lba48: open:", fd < 0 ? fd : 0);
	if (fd >= 0) {
		int written = 0, differ = 0;
		for (int k = 0; k < 3; k++) {
			fill(k);
			// The byte offset as two words: no 64-bit helpers here.
			const int n = u_pwrite(U(fd), U(a), PIECE, 0, sectors[k] << 9, sectors[k] >> 23);
			if (n != PIECE)
				say("lba48: write:", n);
			else
				written++;
		}
		for (int k = 0; k < 3; k++) {
			memset(a, 0, sizeof(a));
			const int n = u_pread(U(fd), U(a), PIECE, 0, sectors[k] << 9, sectors[k] >> 23);
			int same = n == PIECE;
			for (uint32_t i = 0; same && i < PIECE / 4; i++)
				same = a[i] == (((uint32_t)k << 16 | i) * 2654435761u);
			differ += !same;
		}
		u_close(U(fd), 0, 0, 0, 0, 0);
		say("lba48: written:", written);
		say("lba48: pieces differing:", differ);
	}
	out_str("lba48: done\n");
	out_flush();
	u_ioctl(1, 0x2000745eu, 0, 0, 0, 0);	// drain the console before the halt's lines
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
