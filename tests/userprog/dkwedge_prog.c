// Run as the first program of a root image whose second disk (wd1) holds a
// GPT of two partitions, found at boot as dk0 and dk1: writes a pattern
// through dk0's raw device and keeps it open while it opens and closes the
// parent's raw partition ten times (block and character device), then
// writes a second pattern and reads both back through dk0. One line per
// answer, for the test to check; the host then compares its image.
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

enum { RB_HALT = 8, MNT_UPDATE = 0x10000, O_RDONLY = 0, O_RDWR = 2, S_IFCHR = 0x2000,
    S_IFBLK = 0x6000, WD_MAJOR = 16, DK_MAJOR = 168, WD1C = 1 * 8 + 2 };
#define U(x) ((uint32_t)(x))
#define TIOCDRAIN 0x2000745eu
#define CHUNK 8192

static uint8_t pat[CHUNK] __attribute__((aligned(8)));
static uint8_t got[CHUNK] __attribute__((aligned(8)));

static void
say(const char *tag, int v)
{
	out_str(tag);
	out_str(" ");
	out_dec(v);
	out_nl();
}

static void
fill(int seed)
{
	for (int i = 0; i < CHUNK; i++)
		pat[i] = (uint8_t)(i * 7 + i / 512 + seed);
}

// Reads CHUNK bytes at off through dk0 and says whether they are the
// pattern of seed.
static void
check(int fd, const char *tag, uint32_t off, int seed)
{
	fill(seed);
	memset(got, 0, sizeof(got));
	int n = u_pread(U(fd), U(got), CHUNK, 0, off, 0);
	int same = n == CHUNK;
	for (int i = 0; same && i < CHUNK; i++)
		same = got[i] == pat[i];
	out_str(tag);
	out_str(" ");
	out_dec(n);
	out_str(" ");
	out_dec(same);
	out_nl();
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
	u_mknod(U("/dev/wd1c"), S_IFBLK | 0600, (WD_MAJOR << 8) | WD1C, 0, 0, 0);
	u_mknod(U("/dev/rwd1c"), S_IFCHR | 0600, (WD_MAJOR << 8) | WD1C, 0, 0, 0);
	u_mknod(U("/dev/rdk0"), S_IFCHR | 0600, DK_MAJOR << 8, 0, 0, 0);

	int dk = u_open(U("/dev/rdk0"), O_RDWR, 0, 0, 0, 0);
	say("dk0-open", dk < 0 ? dk : 0);
	if (dk >= 0) {
		fill(1);
		say("write-first", u_pwrite(U(dk), U(pat), CHUNK, 0, 0, 0));
		int bopen = 0, bfail = 0, copen = 0, cfail = 0;
		for (int i = 0; i < 10; i++) {
			int fd = u_open(U("/dev/wd1c"), O_RDONLY, 0, 0, 0, 0);
			if (fd >= 0) {
				bopen++;
				u_close(U(fd), 0, 0, 0, 0, 0);
			} else
				bfail = -fd;
			fd = u_open(U("/dev/rwd1c"), O_RDONLY, 0, 0, 0, 0);
			if (fd >= 0) {
				copen++;
				u_close(U(fd), 0, 0, 0, 0, 0);
			} else
				cfail = -fd;
		}
		say("block-opens", bopen);
		say("block-error", bfail);
		say("char-opens", copen);
		say("char-error", cfail);
		check(dk, "read-first", 0, 1);
		fill(2);
		say("write-second", u_pwrite(U(dk), U(pat), CHUNK, 0, 3 * CHUNK, 0));
		check(dk, "read-second", 3 * CHUNK, 2);
		say("dk0-close", -u_close(U(dk), 0, 0, 0, 0, 0));
	}
	out_str("dkwedge: done");
	out_nl();
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
