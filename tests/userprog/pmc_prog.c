// Run as the first program of an IQ80321 root image: the performance
// counters through their two system calls, one answer per line for the
// test to compare, then halts the board.
#include "lib.h"

SYSCALL3(u_open, 5)
SYSCALL3(u_ioctl, 54)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
SYSCALL3(u_setuid, 23)
SYSCALL3(u_get_info, 341)
SYSCALL3(u_control, 342)

int pr_fork(void);
int pr_wait4(int pid, int *status, int options, void *rusage);

enum { O_RDWR = 2, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu

struct cfg {
	uint32_t event, count, flags;
};

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_str("\n");
}

static int
configure(int ctr, uint32_t event, uint32_t count)
{
	struct cfg c = {event, count, 0};
	return u_control((uint32_t)ctr, 3, (uint32_t)&c);
}

static uint64_t
value(int ctr, int op)
{
	uint64_t v = 0;
	if (u_get_info((uint32_t)ctr, (uint32_t)op, (uint32_t)&v) < 0)
		return 0;
	return v;
}

static volatile uint32_t sink;

static void
spin(uint32_t n)
{
	for (uint32_t i = 0; i < n; i++)
		sink += i;
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (u_open((uint32_t)"/dev/console", O_RDWR, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
	int32_t v = 0;
	line("counters", u_get_info(0, 1, (uint32_t)&v) < 0 ? -1 : v);
	static const int types[] = {-1, 0, 1, 2, 3};
	for (unsigned i = 0; i < sizeof(types) / sizeof(types[0]); i++) {
		v = 0;
		(void)u_get_info((uint32_t)types[i], 2, (uint32_t)&v);
		out_str("type ");
		out_dec(types[i]);
		out_str(": ");
		out_hex((uint32_t)v);
		out_str("\n");
	}
	// No start before a configuration.
	line("start unconfigured", u_control(1, 1, 0));
	// A configuration stops a running counter first, even one it refuses.
	line("configure ccnt 0x102", configure(0, 0x102, 0));
	line("configure ccnt 0x100", configure(0, 0x100, 0));
	line("start ccnt", u_control(0, 1, 0));
	line("start ccnt again", u_control(0, 1, 0));
	spin(100000);
	const uint64_t a = value(0, 3);
	spin(100000);
	const uint64_t b = value(0, 3);
	line("ccnt grows", b > a && a > 0);
	line("configure pmn0 0x0e", configure(1, 0x0E, 0));
	line("configure pmn0 0x13", configure(1, 0x13, 0));
	line("configure index 3", configure(3, 7, 0));
	line("value index 3", u_get_info(3, 3, (uint32_t)&v));
	line("stop pmn1 unconfigured", u_control(2, 2, 0));
	line("operation 9", u_control(0, 9, 0));
	line("info 9", u_get_info(0, 9, (uint32_t)&v));

	// The kernel's profiling clock on PMN1, then the counter is busy for
	// the process; and CCNT, which the process counts with, cannot be it.
	struct cfg prof = {7, 1000000, 0};
	line("profile ccnt", u_control(0, 4, (uint32_t)&prof));
	line("profile pmn1", u_control(2, 4, (uint32_t)&prof));
	line("configure pmn1 kernel-owned", configure(2, 7, 0));
	line("stop profiling pmn1", u_control(2, 5, 0));
	line("configure pmn1 freed", configure(2, 7, 0));

	// A child inherits the running counter: it counts its own loop, its
	// total reaches the parent at exit, and the parent's count, saved and
	// restored around the child's run, leaves the child's cycles out.
	const uint64_t before = value(0, 3);
	int status = 0;
	int pid = pr_fork();
	if (pid == 0) {
		spin(2000000);
		sys_exit(value(0, 3) > 0 ? 0 : 1);
	}
	line("child", pr_wait4(pid, &status, 0, 0) == pid && status == 0);
	const uint64_t after = value(0, 3);
	const uint64_t children = value(0, 4);
	line("children counted", children > 2000000);
	line("parent kept its own", after > before && after - before < children);
	line("value survives", value(0, 3) >= after);

	// Another user's process may not start or stop the profiling clock.
	pid = pr_fork();
	if (pid == 0) {
		if (u_setuid(1000, 0, 0) != 0)
			sys_exit(9);
		const int start = u_control(1, 4, (uint32_t)&prof);
		const int stop = u_control(1, 5, 0);
		sys_exit((start == -1 ? 0 : 2) | (stop == -1 ? 0 : 4));
	}
	line("user profiling", pr_wait4(pid, &status, 0, 0) == pid ? (status >> 8) & 0xff : -1);
	line("stop ccnt", u_control(0, 2, 0));
	line("stop ccnt again", u_control(0, 2, 0));
	// A counter loaded to overflow every 100000 cycles: each overflow
	// interrupts, adds 2^32 to the process's value and reloads it.
	line("configure ccnt 100000", configure(0, 0x100, 100000));
	line("start ccnt", u_control(0, 1, 0));
	spin(1000000);
	line("ccnt overflowed often", (int)(value(0, 3) >> 32) >= 10);
	line("stop ccnt", u_control(0, 2, 0));
	out_str("pmc: done\n");
	out_flush();
	u_ioctl(1, TIOCDRAIN, 0);
	u_reboot(RB_HALT, 0, 0);
	for (;;)
		;
}
