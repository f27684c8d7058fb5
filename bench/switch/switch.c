// The booted board's process-switch benchmark program, run as /sbin/init:
// two processes hand the processor to each other with sched_yield, first
// with little kernel memory in use, then again with SLEEPERS more
// processes asleep (their kernel stacks, tables and records touched). Each
// run is bracketed by a line on the console, which the host times. The
// Linux build does the same under qemu-arm, timing itself.
#include "lib.h"

int sw_fork(void);
int sw_open(const char *path, int flags, int mode);
int sw_kill(int pid, int sig);
int sw_ioctl(int fd, unsigned long req, void *arg);
int sw_dup2(int from, int to);
int sw_reboot(int how, const char *bootstr);
int sw_yield(void);
int sw_nanosleep(const uint32_t req[2], uint32_t rem[2]);
int sw_wait4(int pid, int *status, int options, void *rusage);
int sw_clock_gettime(int clock, uint32_t ts[2]);

#define RB_HALT 8
#define TIOCDRAIN 0x2000745eu
#define SIGKILL 9
#define ROUNDS 2000000

static int sleepers[SLEEPERS];
// Each sleeper touches a byte in every MiB of this, so that its tables
// take a second-level table per MiB.
static volatile uint8_t spread[SPREAD_MIB << 20];
#ifdef USERPROG_LINUX
static const uint32_t long_sleep[2] = {100000, 0};
#else
static const uint32_t long_sleep[4] = {100000, 0, 0, 0};	// 64-bit seconds
#endif

static void
leave(int status)
{
	out_flush();
#ifndef USERPROG_LINUX
	sw_ioctl(1, TIOCDRAIN, 0);
	sw_reboot(RB_HALT, 0);
#endif
	sys_exit(status);
}

// A mark the host times: on the board it must have left the serial line
// before the run goes on, as kernel work takes no time on the board's clock.
static void
mark(const char *name, const char *what)
{
	out_str(name);
	out_str(what);
	out_flush();
#ifndef USERPROG_LINUX
	sw_ioctl(1, TIOCDRAIN, 0);
#endif
}

static void
fail(const char *what)
{
	out_str("switch: ");
	out_str(what);
	out_nl();
	leave(1);
}

// One run: a child and this process each yield ROUNDS times, so the
// processor changes hands about twice ROUNDS times.
static void
run(const char *name)
{
	mark(name, "-start\n");
#ifdef USERPROG_LINUX
	uint32_t t0[2], t1[2];
	sw_clock_gettime(1, t0);
#endif
	int pid = sw_fork();
	if (pid < 0)
		fail("fork");
	for (int i = 0; i < ROUNDS; i++)
		sw_yield();
	if (pid == 0)
		sys_exit(0);
	int status;
	if (sw_wait4(pid, &status, 0, 0) != pid)
		fail("wait4");
#ifdef USERPROG_LINUX
	sw_clock_gettime(1, t1);
	out_str(name);
	out_str("-us ");
	out_dec((int)((t1[0] - t0[0]) * 1000000u + t1[1] / 1000u - t0[1] / 1000u));
	out_nl();
#endif
	mark(name, "-done\n");
}

int
main(void)
{
#ifndef USERPROG_LINUX
	if (sw_open("/dev/console", 2, 0) == 0) {
		sw_dup2(0, 1);
		sw_dup2(0, 2);
	}
#endif
	run("few");
	for (int i = 0; i < SLEEPERS; i++) {
		int pid = sw_fork();
		if (pid == 0) {
			for (int m = 0; m < SPREAD_MIB; m++)
				spread[m << 20] = 1;
			for (;;)
				sw_nanosleep(long_sleep, 0);
		}
		if (pid < 0)
			fail("fork of a sleeper");
		sleepers[i] = pid;
	}
	run("many");
#ifdef USERPROG_LINUX
	// On the board the halt ends the sleepers.
	for (int i = 0; i < SLEEPERS; i++) {
		int status;
		sw_kill(sleepers[i], SIGKILL);
		sw_wait4(sleepers[i], &status, 0, 0);
	}
#endif
	leave(0);
	return 0;
}
