// The sysctl benchmark program, run as /sbin/init on the board: COUNT
// reads of kern.hostname through __sysctl, then COUNT getpid calls (the
// system-call floor), each phase bracketed by a line on the console, which
// the host times. The Linux build reads the host name through uname under
// qemu-arm, the nearest call there, and times itself.
#include "lib.h"

int sb_sysctl(const int *name, uint32_t namelen, void *oldp, uint32_t *oldlenp,
    const void *newp, uint32_t newlen);
int sb_uname(void *buf);
int sb_getpid(void);
int sb_open(const char *path, int flags, int mode);
int sb_dup2(int from, int to);
int sb_ioctl(int fd, unsigned long req, void *arg);
int sb_reboot(int how, const char *bootstr);
#ifdef USERPROG_LINUX
int sb_clock_gettime(int clock, uint32_t ts[2]);
#endif

#define RB_HALT 8
#define TIOCDRAIN 0x2000745eu

static char name[512];
#ifdef USERPROG_LINUX
static uint32_t t0[2];
#endif

// On the board the line has left the console when this returns, so the
// host sees it when the phase begins or ends.
static void
line(const char *what)
{
	out_str(what);
	out_nl();
	out_flush();
#ifndef USERPROG_LINUX
	sb_ioctl(1, TIOCDRAIN, 0);
#endif
}

static void
start(const char *what)
{
	line(what);
#ifdef USERPROG_LINUX
	sb_clock_gettime(1, t0);
#endif
}

// Under qemu-arm a phase may end before the host sees its first line, so
// the program times itself with the host's clock (CLOCK_MONOTONIC).
static void
done(const char *what, const char *us_label)
{
#ifdef USERPROG_LINUX
	uint32_t t1[2];
	sb_clock_gettime(1, t1);
	out_str(us_label);
	out_dec((int)((t1[0] - t0[0]) * 1000000u + t1[1] / 1000u - t0[1] / 1000u));
	out_nl();
#else
	(void)us_label;
#endif
	line(what);
}

int
main(void)
{
#ifndef USERPROG_LINUX
	if (sb_open("/dev/console", 2, 0) == 0) {
		sb_dup2(0, 1);
		sb_dup2(0, 2);
	}
#endif
	int check = 0;
	start("hostname-start");
	for (int i = 0; i < COUNT; i++) {
#ifdef USERPROG_LINUX
		check += sb_uname(name);
#else
		static const int mib[2] = {1, 10};
		uint32_t len = sizeof(name);
		check += sb_sysctl(mib, 2, name, &len, 0, 0);
#endif
	}
	done("hostname-done", "hostname-us ");
	start("getpid-start");
	for (int i = 0; i < COUNT; i++)
		check += sb_getpid() < 0;
	done("getpid-done", "getpid-us ");
	out_str(check == 0 ? "sysctl-bench: ok\n" : "sysctl-bench: a call failed\n");
	out_flush();
#ifndef USERPROG_LINUX
	sb_ioctl(1, TIOCDRAIN, 0);
	sb_reboot(RB_HALT, 0);
#endif
	sys_exit(check != 0);
}
