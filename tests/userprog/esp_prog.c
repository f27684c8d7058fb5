// Run as the first program with the SCSI card's disk as sd0: writes the
// raw disk whole in 64 KiB pieces (a byte ramp shifted per piece, each
// 512-byte sector starting with its number), reads it back from a fresh
// descriptor and counts the pieces that differ. One line per answer for
// the test to compare (a failed call gives its error), then it halts the
// board.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_read, 3)
CALL(u_write, 4)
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

static uint8_t ramp[PIECE + 256];
static uint8_t a[PIECE] __attribute__((aligned(4096)));
static uint8_t b[PIECE] __attribute__((aligned(4096)));

static void
num(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static int
same(const uint8_t *x, const uint8_t *y, int n)
{
	const uint32_t *p = (const uint32_t *)(const void *)x, *q = (const uint32_t *)(const void *)y;
	for (int i = 0; i < n / 4; i++)
		if (p[i] != q[i])
			return 0;
	return 1;
}

static void
piece(uint8_t *p, uint32_t k)
{
	memcpy(p, ramp + ((k * 31) & 0xFF), PIECE);
	for (uint32_t s = 0; s < PIECE / 512; s++) {
		const uint32_t n = k * (PIECE / 512) + s;
		p[s * 512] = (uint8_t)n;
		p[s * 512 + 1] = (uint8_t)(n >> 8);
		p[s * 512 + 2] = (uint8_t)(n >> 16);
		p[s * 512 + 3] = (uint8_t)(n >> 24);
	}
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
	// The raw whole-disk partition of sd0.
	u_mknod(U("/dev/rsd0c"), S_IFCHR | 0600, 24 << 8 | 2, 0, 0, 0);
	for (int i = 0; i < PIECE + 256; i++)
		ramp[i] = (uint8_t)i;
	out_str("esp: start\n");
	out_flush();
	int fd = u_open(U("/dev/rsd0c"), O_RDWR, 0, 0, 0, 0);
	num("esp open:", fd < 0 ? fd : 0);
	int total = 0, n = 0;
	if (fd >= 0) {
		for (uint32_t k = 0;; k++) {
			piece(a, k);
			n = u_write((uint32_t)fd, U(a), PIECE, 0, 0, 0);
			if (n <= 0)
				break;
			total += n;
		}
		num("esp write end:", n);
		num("esp written:", total);
		out_flush();
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	fd = u_open(U("/dev/rsd0c"), O_RDONLY, 0, 0, 0, 0);
	num("esp reopen:", fd < 0 ? fd : 0);
	if (fd >= 0) {
		int differ = 0;
		total = 0;
		for (uint32_t k = 0;; k++) {
			n = u_read((uint32_t)fd, U(b), PIECE, 0, 0, 0);
			if (n <= 0)
				break;
			piece(a, k);
			if (!same(a, b, n))
				differ++;
			total += n;
		}
		num("esp read end:", n);
		num("esp read:", total);
		num("esp pieces differing:", differ);
		u_close((uint32_t)fd, 0, 0, 0, 0, 0);
	}
	out_str("esp: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 1;
}
