// The /dev/urandom benchmark: READS reads of 16 bytes, bracketed by console
// lines (the board's run is timed on the host between them) and timed by
// the program under qemu-arm; then the number of full reads, so that both
// runs show they made every call. As the first program of a board it opens
// the console and halts the board at the end.
#include "lib.h"

#define READS 900000u

int u_open(const char *path, int flags, int mode);
int u_read(int fd, void *buf, unsigned len);
int u_dup2(int from, int to);
int u_ioctl(int fd, unsigned long cmd, void *arg);
int u_reboot(int how, const char *bootstr);
int u_clock_gettime(int clock, uint32_t ts[2]);

static uint8_t buf[16];

int
main(void)
{
	const int init = sys_getpid() == 1;
	if (init && u_open("/dev/console", 2, 0) == 0) {
		u_dup2(0, 1);
		u_dup2(0, 2);
	}
	int fd = u_open("/dev/urandom", 0, 0);
	uint32_t t0[2], t1[2];
	out_str("read-start");
	out_nl();
	out_flush();
	u_clock_gettime(1, t0);
	uint32_t full = 0;
	for (uint32_t i = 0; i < READS; i++)
		full += u_read(fd, buf, sizeof(buf)) == (int)sizeof(buf);
	u_clock_gettime(1, t1);
	out_str("read-done ");
	out_hex(full);
	out_nl();
	if (!init) {
		out_str("read-us ");
		out_dec((int)((t1[0] - t0[0]) * 1000000u + (int)(t1[1] - t0[1]) / 1000));
		out_nl();
	}
	out_flush();
	if (init) {
		u_ioctl(1, 0x2000745eu, 0);
		u_reboot(8, 0);
	}
	return 0;
}
