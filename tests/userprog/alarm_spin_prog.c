// Run as the first program of a root image: one-shot alarms due while the
// program spins in user mode, making no system call, each reach it as
// soon as the clock tick that ends them returns to it, not at a later
// switch; one "name: value" line per answer; then it halts the board.
#include "lib.h"

int ev_open(const char *, int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_sigaction(int, const void *, void *, void *, int);
int ev_setitimer(int, const void *, void *);
int ev_clock_gettime(int, void *);
void sig_tramp(void);

enum { O_RDWR = 2, RB_HALT = 8, SIGALRM = 14, ITIMER_REAL = 0 };
#define TIOCDRAIN 0x2000745eu

struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};
struct tv64 {
	int64_t sec;
	int32_t usec, pad;
};
struct action {
	void *handler;
	uint32_t mask[4];
	int flags;
};

static volatile int64_t fired_at;

static int64_t
now_ms(void)
{
	struct ts64 t = {0, 0, 0};
	ev_clock_gettime(3, &t);
	return t.sec * 1000 + t.nsec / 1000000;
}

static void
on_alarm(int sig)
{
	(void)sig;
	fired_at = now_ms();
}

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

int
main(void)
{
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	struct action a = {(void *)on_alarm, {0, 0, 0, 0}, 0};
	line("sigaction", ev_sigaction(SIGALRM, &a, 0, (void *)sig_tramp, 2));
	// A one-shot alarm of d ms is due after d ms rounded up to clock
	// ticks plus one (the tick under way): at most 1.5 ticks (15 ms at
	// 100 Hz) late for these, each a whole number of half ticks.
	int lost = 0, late = 0, worst = 0;
	for (int d = 20; d <= 65; d += 5) {
		fired_at = 0;
		struct {
			struct tv64 interval, value;
		} it = {{0, 0, 0}, {0, d * 1000, 0}};
		const int64_t t0 = now_ms();
		ev_setitimer(ITIMER_REAL, &it, 0);
		// No system call until the signal has come (or far too late).
		for (volatile uint32_t n = 0; fired_at == 0 && n < 400000000u; n++)
			continue;
		if (fired_at == 0) {
			lost++;
			continue;
		}
		const int by = (int)(fired_at - t0 - d);
		if (by > 16)
			late++;
		if (by > worst)
			worst = by;
	}
	line("alarms lost", lost);
	line("alarms more than 16 ms late", late);
	out_str("alarmspin: done, worst ");
	out_dec(worst);
	out_str(" ms late\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	return 0;
}
