// A board that must keep its clock: a child left stopped under trace, then
// a child that suspends with its alarm blocked while the parent waits with
// a timed sleep and ends it after a second. Every step prints a line; the
// last is "stop done".
#include "lib.h"

extern uint32_t fz_pid, fz_err, fz_r1;
uint32_t fz_call(uint32_t num, const uint32_t *args);
int fz_fork(void);
void fz_tramp(void);

enum {
	SYS_exit = 1, SYS_open = 5, SYS_ioctl = 54, SYS_dup2 = 90, SYS_getpid = 20, SYS_ptrace = 26, SYS_kill = 37, SYS_reboot = 208,
	SYS_sigprocmask = 293, SYS_sigsuspend = 294, SYS_sigaction = 340, SYS_setitimer = 425,
	SYS_nanosleep = 430, SYS_wait4 = 449,
};
enum { PT_TRACE_ME = 0, PT_ATTACH = 9 };
enum { SIGKILL = 9, SIGUSR1 = 30, SIGALRM = 14, SIGPROF = 27 };
enum { O_RDWR = 2 };
enum { WNOHANG = 1, WUNTRACED = 2, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu
#define BIT(s) (1u << ((s) - 1))

static int
sc(uint32_t num, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
	const uint32_t args[10] = {a, b, c, d};
	const uint32_t r = fz_call(num, args);
	return fz_err ? -(int)r : (int)r;
}

static void
on_alarm(int sig)
{
	(void)sig;
}

static void
set_action(int sig, uint32_t handler)
{
	const uint32_t a[5] = {handler, 0, 0, 0, 0};
	const uint32_t args[10] = {(uint32_t)sig, (uint32_t)a, 0, (uint32_t)fz_tramp, 2};
	fz_call(SYS_sigaction, args);
}

static void
say(const char *s, int v)
{
	out_str(s);
	out_dec(v);
	out_nl();
	out_flush();
}

static int
child(void)
{
	const int pid = fz_fork();
	if (pid == 0)
		fz_pid = (uint32_t)sys_getpid();
	return pid;
}

// Waits up to ticks of 10 ms for pid to change state.
static int
wait_for(int pid, int *status, int ticks)
{
	for (int t = 0; t < ticks; t++) {
		if (sc(SYS_wait4, (uint32_t)pid, (uint32_t)status, WNOHANG | WUNTRACED, 0) == pid)
			return 1;
		const uint32_t ts[4] = {0, 0, 10000000, 0};
		sc(SYS_nanosleep, (uint32_t)ts, 0, 0, 0);
	}
	return 0;
}

int
main(void)
{
	fz_pid = (uint32_t)sys_getpid();
	int status = 0;
	if (sc(SYS_open, (uint32_t)"/dev/console", O_RDWR, 0, 0) == 0) {
		sc(SYS_dup2, 0, 1, 0, 0);
		sc(SYS_dup2, 0, 2, 0, 0);
	}

	// A child stopped under trace, left so.
	const int traced = child();
	if (traced == 0) {
		sc(SYS_ptrace, PT_TRACE_ME, 0, 0, 0);
		sc(SYS_kill, fz_pid, SIGUSR1, 0, 0);
		sys_exit(1);
	}
	const int seen = wait_for(traced, &status, 100);
	say("stop: traced child status ", seen ? status : -1);

	// A child suspended with its alarm blocked while the alarm falls due.
	for (int round = 0; round < 3; round++) {
		const int s = child();
		if (s == 0) {
			set_action(SIGALRM, (uint32_t)on_alarm);
			const uint32_t itv[8] = {0, 0, 0, 0, 0, 0, 20000, 0};
			sc(SYS_setitimer, 0, (uint32_t)itv, 0, 0);
			const uint32_t mask[4] = {BIT(SIGALRM) | BIT(SIGPROF), 0, 0, 0};
			sc(SYS_sigsuspend, (uint32_t)mask, 0, 0, 0);
			sys_exit(2);
		}
		int ended = wait_for(s, &status, 100);
		if (!ended) {
			sc(SYS_kill, (uint32_t)s, SIGKILL, 0, 0);
			ended = wait_for(s, &status, 100);
		}
		say("stop: suspended child ended with status ", ended ? status : -1);
	}

	// A child that takes its parent for tracing, then exits.
	const int attacher = child();
	if (attacher == 0) {
		say("stop: attach ", sc(SYS_ptrace, PT_ATTACH, 1, 0, 0));
		sys_exit(3);
	}
	wait_for(attacher, &status, 100);
	say("stop: attacher ended with status ", status);
	const int s = child();
	if (s == 0) {
		const uint32_t mask[4] = {BIT(SIGALRM) | BIT(SIGPROF), 0, 0, 0};
		const uint32_t itv[8] = {0, 0, 0, 0, 0, 0, 20000, 0};
		sc(SYS_setitimer, 0, (uint32_t)itv, 0, 0);
		sc(SYS_sigsuspend, (uint32_t)mask, 0, 0, 0);
		sys_exit(2);
	}
	int ended = wait_for(s, &status, 100);
	if (!ended) {
		sc(SYS_kill, (uint32_t)s, SIGKILL, 0, 0);
		ended = wait_for(s, &status, 100);
	}
	say("stop: last child ended with status ", ended ? status : -1);
	while (sc(SYS_wait4, 0xffffffff, (uint32_t)&status, WNOHANG, 0) > 0)
		;
	out_str("stop done\n");
	out_flush();
	sc(SYS_ioctl, 1, TIOCDRAIN, 0, 0);
	sc(SYS_reboot, RB_HALT, 0, 0, 0);
	return 1;
}
