// Run as the first program of a root image: for each fault whose signal
// is blocked, a child takes it again and again while its parent sleeps a
// second, then kills it and says how it ended (a child whose signal is
// ignored dies of it instead), one "what: status" line per case; then it
// halts the board.
#include "lib.h"

int ev_open(const char *, int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_nanosleep(const void *, void *);
int ev_fork(void);
int ev_kill(int, int);
int ev_wait4(int, int *, int, void *);
int ev_sigprocmask(int, const uint32_t *, uint32_t *);
int ev_sigaction(int, const void *, void *, void *, int);
void sig_tramp(void);

enum { O_RDWR = 2, RB_HALT = 8, SIG_BLOCK = 1 };
enum { SIGILL = 4, SIGKILL = 9, SIGSEGV = 11 };
#define TIOCDRAIN 0x2000745eu
// Nothing is mapped there in a new process.
#define UNMAPPED 0x40000018u

struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};

struct action {
	void *handler;
	uint32_t mask[4];
	int flags;
};

static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

static void
block(int sig)
{
	uint32_t set[4] = {1u << (sig - 1), 0, 0, 0};
	ev_sigprocmask(SIG_BLOCK, set, 0);
}

static void
ignore(int sig)
{
	struct action ign = {(void *)1, {0, 0, 0, 0}, 0};
	ev_sigaction(sig, &ign, 0, (void *)sig_tramp, 2);
}

static void
data_abort(void)
{
	block(SIGSEGV);
	(void)*(volatile uint32_t *)UNMAPPED;
}

static void
undefined_insn(void)
{
	__asm__ volatile(".word 0xe7f000f0");
}

static void
undefined_insn_blocked(void)
{
	block(SIGILL);
	undefined_insn();
}

// A trap's signal cannot be ignored away: it takes its default action.
static void
undefined_insn_ignored(void)
{
	ignore(SIGILL);
	undefined_insn();
}

static void
prefetch_abort(void)
{
	block(SIGSEGV);
	((void (*)(void))UNMAPPED)();
}

static const struct {
	const char *name;
	void (*fault)(void);
} cases[] = {
	{"data abort, SIGSEGV blocked", data_abort},
	{"undefined instruction, SIGILL blocked", undefined_insn_blocked},
	{"undefined instruction, SIGILL ignored", undefined_insn_ignored},
	{"prefetch abort, SIGSEGV blocked", prefetch_abort},
};

// The child's status once its parent has slept a second and killed it;
// a negative error when a call failed.
static int
killed_after_a_second(void (*fault)(void))
{
	int pid = ev_fork();
	if (pid < 0)
		return pid;
	if (pid == 0) {
		fault();
		sys_exit(1);	// the fault came back without a signal
	}
	struct ts64 second = {1, 0, 0};
	int error = ev_nanosleep(&second, 0);
	if (error == 0)
		error = ev_kill(pid, SIGKILL);
	int status = -1;
	int w = ev_wait4(pid, &status, 0, 0);
	if (error != 0)
		return error;
	return w == pid ? status : w;
}

int
main(void)
{
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		line(cases[i].name, killed_after_a_second(cases[i].fault));
	out_str("trapkill: done\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	return 0;
}
