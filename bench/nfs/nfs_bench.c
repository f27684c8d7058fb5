// Run as /sbin/init from an NFS root: writes MIB MiB to /out/big in
// 64 KiB writes and closes it, then reads it back in 64 KiB reads. Each
// step's end is a line in /out/report, fsynced so that the host sees it
// at once and takes the time; last the WRITE, COMMIT and READ counts.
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
CALL(u_fsync, 95)
CALL(u_reboot, 208)
CALL(u_sysctl, 202)

enum { RB_HALT = 8, O_RDONLY = 0, O_WRONLY = 1, O_CREAT = 0x200, O_TRUNC = 0x400,
    CHUNK = 65536 };
#define U(x) ((uint32_t)(x))

static uint8_t buf[CHUNK] __attribute__((aligned(8)));
static int rep = -1;

static void
line(const char *tag, int v)
{
	char b[96];
	int n = 0;
	for (const char *s = tag; *s != 0 && n < 64; s++)
		b[n++] = *s;
	b[n++] = ' ';
	unsigned u = v < 0 ? (unsigned)-v : (unsigned)v;
	if (v < 0)
		b[n++] = '-';
	char d[12];
	int k = 0;
	do {
		d[k++] = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	while (k > 0)
		b[n++] = d[--k];
	b[n++] = '\n';
	u_write(U(rep), U(b), U(n), 0, 0, 0);
	u_fsync(U(rep), 0, 0, 0, 0, 0);
}

int
main(void)
{
	rep = u_open(U("/out/report"), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	if (rep < 0)
		u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	for (int i = 0; i < CHUNK; i++)
		buf[i] = (uint8_t)(i * 7 + 1);
	static int stats[83];
	static int mib[3] = {3, 2, 1};
	uint32_t len = sizeof(stats);
	u_sysctl(U(mib), 3, U(stats), U(&len), 0, 0);
	const int w0 = stats[16 + 7], c0 = stats[16 + 21], r0 = stats[16 + 6];
	line("start", 1);
	int fd = u_open(U("/out/big"), O_WRONLY | O_CREAT | O_TRUNC, 0644, 0, 0, 0);
	int err = fd < 0 ? fd : 0;
	for (int i = 0; i < MIB * 16 && err == 0; i++) {
		int w = u_write(U(fd), U(buf), CHUNK, 0, 0, 0);
		if (w != CHUNK)
			err = w < 0 ? w : -1;
	}
	int c = u_close(U(fd), 0, 0, 0, 0, 0);
	line("written", err != 0 ? err : c);
	len = sizeof(stats);
	u_sysctl(U(mib), 3, U(stats), U(&len), 0, 0);
	const int w1 = stats[16 + 7], c1 = stats[16 + 21];
	fd = u_open(U("/out/big"), O_RDONLY, 0, 0, 0, 0);
	int total = 0, r;
	while ((r = u_read(U(fd), U(buf), CHUNK, 0, 0, 0)) > 0)
		total += r;
	u_close(U(fd), 0, 0, 0, 0, 0);
	line("read", r < 0 ? r : total);
	len = sizeof(stats);
	u_sysctl(U(mib), 3, U(stats), U(&len), 0, 0);
	line("writes", w1 - w0);
	line("commits", c1 - c0);
	line("reads", stats[16 + 6] - r0);
	line("done", 1);
	u_close(U(rep), 0, 0, 0, 0, 0);
	u_reboot(RB_HALT, 0, 0, 0, 0, 0);
	return 0;
}
