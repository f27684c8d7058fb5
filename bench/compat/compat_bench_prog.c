// The old stat rows (3.0 and 1.2) and gettimeofday row against their
// current ones, the same calls on the same file and clock, in alternating
// rounds. It is
// /sbin/init of its root image; the host times the phases between the
// console lines "phase NAME" and "phase end".
#include "lib.h"

int cb_open(const char *, int, int);
int cb_dup2(int, int);
int cb_ioctl(int, uint32_t, void *);
int cb_reboot(int, const char *);
int cb_stat(const char *, void *);
int cb_stat30(const char *, void *);
int cb_stat12(const char *, void *);
int cb_gettimeofday(void *, void *);
int cb_gettimeofday_old(void *, void *);

#ifndef CALLS
#define CALLS 20000
#endif
#ifndef ROUNDS
#define ROUNDS 3
#endif
// gettimeofday is cheaper than stat: more calls for as long a phase
// (compat_bench.py's GTOD_TIMES).
#define GTOD_CALLS (3 * CALLS)

static uint8_t st[256];

static void
mark(const char *name)
{
	out_str("phase ");
	out_str(name);
	out_nl();
	out_flush();
	// The line is out before the phase's first call.
	cb_ioctl(1, 0x2000745eu, 0);
}

int
main(void)
{
	if (cb_open("/dev/console", 2, 0) == 0) {
		cb_dup2(0, 1);
		cb_dup2(0, 2);
	}
	int bad = 0;
	for (int r = 0; r < ROUNDS; r++) {
		mark("stat");
		for (int i = 0; i < CALLS; i++)
			bad |= cb_stat("/sbin/init", st);
		mark("stat30");
		for (int i = 0; i < CALLS; i++)
			bad |= cb_stat30("/sbin/init", st);
		mark("stat12");
		for (int i = 0; i < CALLS; i++)
			bad |= cb_stat12("/sbin/init", st);
		mark("gettimeofday");
		for (int i = 0; i < GTOD_CALLS; i++)
			bad |= cb_gettimeofday(st, 0);
		mark("gettimeofday_old");
		for (int i = 0; i < GTOD_CALLS; i++)
			bad |= cb_gettimeofday_old(st, 0);
		mark("end");
	}
	out_str(bad ? "bench: a call failed" : "bench: done");
	out_nl();
	out_flush();
	cb_ioctl(1, 0x2000745eu, 0);
	cb_reboot(8, 0);
	return 0;
}
