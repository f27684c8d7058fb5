// The booted board's user-mode computation benchmark, run as /sbin/init:
// rounds of a CRC-32 by table over a buffer and a shell sort of an array
// the round scrambles afresh, ending in a checksum both runs must agree
// on. The timed phase is bracketed by console lines the host times; the
// Linux build does the same under qemu-arm, timing itself.
#include "lib.h"

int cb_open(const char *path, int flags, int mode);
int cb_ioctl(int fd, unsigned long req, void *arg);
int cb_dup2(int from, int to);
int cb_reboot(int how, const char *bootstr);
int cb_clock_gettime(int clock, uint32_t ts[2]);

#define RB_HALT 8
#define TIOCDRAIN 0x2000745eu
#define ROUNDS 360
#define BUF 65536
#define KEYS 8192

static uint32_t crc_table[256];
static uint8_t buf[BUF];
static uint32_t keys[KEYS];
#ifdef USERPROG_LINUX
static uint32_t t0[2];
#endif

static void
mark(int start)
{
#ifdef USERPROG_LINUX
	if (start) {
		cb_clock_gettime(1, t0);
	} else {
		uint32_t t1[2];
		cb_clock_gettime(1, t1);
		out_str("compute-us ");
		out_dec((int)((t1[0] - t0[0]) * 1000000u + t1[1] / 1000u - t0[1] / 1000u));
		out_nl();
	}
#endif
	out_str(start ? "compute-start\n" : "compute-done\n");
	out_flush();
#ifndef USERPROG_LINUX
	cb_ioctl(1, TIOCDRAIN, 0);
#endif
}

static void
crc_init(void)
{
	for (uint32_t n = 0; n < 256; n++) {
		uint32_t c = n;
		for (int k = 0; k < 8; k++)
			c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
		crc_table[n] = c;
	}
}

static uint32_t
crc32(uint32_t crc, const uint8_t *p, uint32_t n)
{
	crc = ~crc;
	for (uint32_t i = 0; i < n; i++)
		crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
	return ~crc;
}

static void
shell_sort(uint32_t *a, uint32_t n)
{
	static const uint32_t gaps[] = {3281, 1093, 364, 121, 40, 13, 4, 1};
	for (uint32_t g = 0; g < sizeof(gaps) / sizeof(gaps[0]); g++) {
		uint32_t gap = gaps[g];
		for (uint32_t i = gap; i < n; i++) {
			uint32_t v = a[i], j = i;
			while (j >= gap && a[j - gap] > v) {
				a[j] = a[j - gap];
				j -= gap;
			}
			a[j] = v;
		}
	}
}

int
main(void)
{
#ifndef USERPROG_LINUX
	if (cb_open("/dev/console", 2, 0) == 0) {
		cb_dup2(0, 1);
		cb_dup2(0, 2);
	}
#endif
	crc_init();
	uint32_t x = 0x12345678u;
	for (uint32_t i = 0; i < BUF; i++) {
		x = x * 1103515245u + 12345u;
		buf[i] = (uint8_t)(x >> 16);
	}
	mark(1);
	uint32_t sum = 0;
	for (uint32_t round = 0; round < ROUNDS; round++) {
		uint32_t crc = crc32(round, buf, BUF);
		for (uint32_t i = 0; i < KEYS; i++) {
			x = x * 1103515245u + 12345u;
			keys[i] = (x >> 8) ^ crc;
		}
		shell_sort(keys, KEYS);
		for (uint32_t i = 1; i < KEYS; i++)
			if (keys[i - 1] > keys[i]) {
				out_str("compute: not sorted\n");
				sum = 0xdead;
				break;
			}
		sum = sum * 31 + crc + keys[KEYS / 2];
		buf[round] ^= (uint8_t)sum;
	}
	mark(0);
	out_str("checksum ");
	out_hex(sum);
	out_nl();
	out_flush();
#ifndef USERPROG_LINUX
	cb_ioctl(1, TIOCDRAIN, 0);
	cb_reboot(RB_HALT, 0);
#endif
	sys_exit(0);
	return 0;
}
