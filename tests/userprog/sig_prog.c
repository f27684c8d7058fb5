// The signal test program: a handler with signal information runs on the
// kernel's frame with its mask, returns through setcontext, and
// sigtimedwait takes a blocked signal without leaving it pending.
#include "lib.h"

int sig_lwp_self(void);
int sig_lwp_kill(int lid, int sig);
int sig_sigaction(int sig, const void *act, void *oact, void *tramp, int vers);
int sig_sigprocmask(int how, const uint32_t *set, uint32_t *oset);
int sig_sigpending(uint32_t *set);
int sig_sigtimedwait(const uint32_t *set, void *info, const void *ts);
void sig_tramp(void);

#define SIGUSR1 30
#define SIGUSR2 31
#define BIT(s) (1u << ((s) - 1))

struct action {
	void *handler;
	uint32_t mask[4];
	int flags;
};

static volatile int ran, code_seen, mask_in_handler;

static void
line(const char *what, uint32_t a, uint32_t b)
{
	out_str(what);
	out_str(" ");
	out_hex(a);
	out_hex(b);
	out_nl();
}

static void
handler(int sig, uint32_t *si, void *uc)
{
	uint32_t cur[4];
	sig_sigprocmask(1, 0, cur);
	ran = sig;
	code_seen = (int)si[1];
	mask_in_handler = (int)cur[0];
}

int
main(int which)
{
	struct action a = {(void *)handler, {BIT(SIGUSR2), 0, 0, 0}, 0x40 | 0x2};
	line("sigaction", (uint32_t)sig_sigaction(SIGUSR1, &a, 0, (void *)sig_tramp, 2), 0);
	line("lwp_kill", (uint32_t)sig_lwp_kill(sig_lwp_self(), SIGUSR1), 0);
	line("handler", (uint32_t)ran, (uint32_t)code_seen);
	line("handler_mask", (uint32_t)mask_in_handler, 0);
	uint32_t now[4];
	sig_sigprocmask(1, 0, now);
	line("mask_after", now[0], 0);

	uint32_t blk[4] = {BIT(SIGUSR2), 0, 0, 0};
	sig_sigprocmask(1, blk, 0);
	sig_lwp_kill(sig_lwp_self(), SIGUSR2);
	uint32_t pend[4];
	sig_sigpending(pend);
	line("pending", pend[0], 0);
	uint32_t info[32];
	line("timedwait", (uint32_t)sig_sigtimedwait(blk, info, 0), info[1]);
	sig_sigpending(pend);
	line("pending_after", pend[0], 0);
	out_flush();
	sys_exit(0);
}
