// getpid in a loop on the booted board, first untraced, then with the
// system-call and return facilities traced to a file; the console lines
// bracket each phase for the host to time.
#include "lib.h"

// Untraced calls are far cheaper: more of them, for as long a phase.
#define UNTRACED_CALLS 16000000
#ifndef CALLS
#define CALLS 1200000
#endif

#define CALL(name, num)							\
__attribute__((naked, unused)) static int				\
name(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) \
{									\
	__asm__ volatile("swi 0xa00000 + " #num "\n\trsbcs r0, r0, #0\n\tbx lr"); \
}

CALL(k_open, 5)
CALL(k_close, 6)
CALL(k_getpid, 20)
CALL(k_sync, 36)
CALL(k_ktrace, 45)
CALL(k_ioctl, 54)
CALL(k_dup2, 90)
CALL(k_reboot, 208)
CALL(k_mount, 410)
CALL(k_clock_gettime, 427)

#define U(x) ((uint32_t)(x))

static void
mark(const char *s)
{
	out_str(s);
	out_nl();
	out_flush();
	k_ioctl(1, 0x2000745eu, 0, 0, 0, 0);
}

static uint32_t
now_us(void)
{
	uint32_t ts[4];
	k_clock_gettime(3, U(ts), 0, 0, 0, 0); // the monotonic clock
	return ts[0] * 1000000u + ts[2] / 1000u;
}

// The loop's time on the board's clock, in microseconds.
static void
loop(const char *what, int calls)
{
	const uint32_t t0 = now_us();
	for (int i = 0; i < calls; i++)
		k_getpid(0, 0, 0, 0, 0, 0);
	const uint32_t t1 = now_us();
	out_str(what);
	out_str(" ");
	out_dec((int)(t1 - t0));
	out_nl();
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (k_open(U("/dev/console"), 2, 0, 0, 0, 0) == 0) {
		k_dup2(0, 1, 0, 0, 0, 0);
		k_dup2(0, 2, 0, 0, 0, 0);
	}
	static uint32_t args[32];
	k_mount(U("ext2fs"), U("/"), 0x10000, U(args), 0, 0);
	k_close(U(k_open(U("/trace"), 0x201, 0644, 0, 0, 0)), 0, 0, 0, 0, 0);
	mark("untraced-start");
	loop("untraced-us", UNTRACED_CALLS);
	mark("untraced-done");
	const int me = k_getpid(0, 0, 0, 0, 0, 0);
	const int e = k_ktrace(U("/trace"), 2 << 24, (1 << 1) | (1 << 2), U(me), 0, 0);
	mark(e == 0 ? "traced-start" : "ktrace-failed");
	loop("traced-us", CALLS);
	mark("traced-done");
	k_ktrace(U("/trace"), 1, (1 << 1) | (1 << 2), U(me), 0, 0);
	k_sync(0, 0, 0, 0, 0, 0);
	mark("bench-done");
	k_reboot(8, 0, 0, 0, 0, 0);
	return 1;
}
