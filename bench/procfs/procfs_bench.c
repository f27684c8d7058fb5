// A ps-like listing through procfs against kern.proc2, on the booted
// board: with 64 processes (this one and 63 sleeping children), ROUNDS
// times readdir /proc and read every listed process's "status"; then
// ROUNDS * 250 kern.proc2 calls for all of them. The host times the phases
// between the console lines that bracket them, and the program reads the
// board's monotonic clock around them.
#include "lib.h"

#define CALL(name, num)							\
__attribute__((naked)) static int					\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(u_exit, 1)
CALL(u_fork, 2)
CALL(u_read, 3)
CALL(u_open, 5)
CALL(u_close, 6)
CALL(u_nanosleep, 430)
CALL(u_clock_gettime, 427)
CALL(u_ioctl, 54)
CALL(u_mkdir, 136)
CALL(u_sysctl, 202)
CALL(u_reboot, 208)
CALL(u_getdents, 390)
CALL(u_mount, 410)
CALL(u_dup2, 90)

#define U(x) ((uint32_t)(x))
static uint8_t dbuf[8192] __attribute__((aligned(8)));
static uint8_t sbuf[512];
static uint8_t pbuf[680 * 80] __attribute__((aligned(8)));

static uint32_t t0[4], t1[4];

static void
mark(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
	// The line leaves the board before the phase begins.
	u_ioctl(1, 0x2000745eu /* TIOCDRAIN */, 0, 0, 0, 0);
}

// Microseconds between two monotonic readings (seconds, pad, ns).
static void
elapsed(const char *k)
{
	const int us = ((int)t1[0] - (int)t0[0]) * 1000000 + ((int)t1[2] - (int)t0[2]) / 1000;
	out_str(k);
	out_str(" ");
	out_dec(us);
	out_nl();
}

int
main(void)
{
	u_open(U("/dev/console"), 2, 0, 0, 0, 0);
	u_dup2(0, 1, 0, 0, 0, 0);
	static uint32_t args[32];
	u_mount(U("ext2fs"), U("/"), 0x10000, U(args), 0, 0);
	u_mkdir(U("/proc"), 0755, 0, 0, 0, 0);
	int32_t pa[2] = {1, 0};
	u_mount(U("procfs"), U("/proc"), 0, U(pa), 8, 0);
	// The children sleep until the board halts.
	for (int i = 0; i < 63; i++)
		if (u_fork(0, 0, 0, 0, 0, 0) == 0) {
			static uint32_t ts[4] = {100000, 0, 0, 0};
			u_nanosleep(U(ts), 0, 0, 0, 0, 0);
			u_exit(0, 0, 0, 0, 0, 0);
		}
	int listed = 0;
	mark("procfs-start");
	u_clock_gettime(3, U(t0), 0, 0, 0, 0);
	for (int round = 0; round < ROUNDS; round++) {
		int fd = u_open(U("/proc"), 0, 0, 0, 0, 0);
		int n;
		listed = 0;
		while ((n = u_getdents(U(fd), U(dbuf), sizeof(dbuf), 0, 0, 0)) > 0) {
			for (int p = 0; p < n; p += 32) {
				const char *nm = (const char *)dbuf + p + 13;
				if (nm[0] < '0' || nm[0] > '9')
					continue;
				char path[32] = "/proc/";
				int k = 6;
				for (int j = 0; nm[j] != 0; j++)
					path[k++] = nm[j];
				const char *leaf = "/status";
				while (*leaf)
					path[k++] = *leaf++;
				path[k] = 0;
				int sfd = u_open(U(path), 0, 0, 0, 0, 0);
				if (sfd >= 0) {
					if (u_read(U(sfd), U(sbuf), sizeof(sbuf), 0, 0, 0) > 0)
						listed++;
					u_close(U(sfd), 0, 0, 0, 0, 0);
				}
			}
		}
		u_close(U(fd), 0, 0, 0, 0, 0);
	}
	u_clock_gettime(3, U(t1), 0, 0, 0, 0);
	mark("procfs-done");
	elapsed("procfs-us");
	int seen = 0;
	mark("proc2-start");
	u_clock_gettime(3, U(t0), 0, 0, 0, 0);
	// Many more: one call is short beside the host's view of the console.
	for (int round = 0; round < ROUNDS * 250; round++) {
		int mib[6] = {1, 47, 0, 0, 680, 80};
		uint32_t len = sizeof(pbuf);
		if (u_sysctl(U(mib), 6, U(pbuf), U(&len), 0, 0) == 0)
			seen = (int)(len / 680);
	}
	u_clock_gettime(3, U(t1), 0, 0, 0, 0);
	mark("proc2-done");
	elapsed("proc2-us");
	out_str("listed ");
	out_dec(listed);
	out_str(" proc2 ");
	out_dec(seen);
	out_nl();
	mark("procfs-bench: ok");
	u_ioctl(1, 0x2000745eu, 0, 0, 0, 0);
	u_reboot(8, 0, 0, 0, 0, 0);
	return 0;
}
