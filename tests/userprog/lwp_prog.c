// The LWP test program: an unpark before a park, then a second LWP made
// from a context, which unparks the first and exits; the first collects it.
#include "lib.h"

int sig_lwp_self(void);
int sig_getcontext(void *uc);
int sig_lwp_create(void *uc, unsigned flags, int *lid);
void sig_lwp_exit(void) __attribute__((noreturn));
int sig_lwp_wait(int lid, int *departed);
int sig_lwp_unpark(int lid, const void *hint);
int sig_lwp_park(const void *ts, int unpark, const void *hint, const void *unparkhint);

static volatile int flag, first;
static uint32_t stack2[1024] __attribute__((aligned(8)));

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
second(void)
{
	flag = sig_lwp_self();
	sig_lwp_unpark(first, (const void *)&flag);
	sig_lwp_exit();
}

int
main(int which)
{
	static uint32_t uc[64];
	first = sig_lwp_self();
	line("unpark", (uint32_t)sig_lwp_unpark(first, (const void *)&first), 0);
	line("park", (uint32_t)sig_lwp_park(0, 0, (const void *)&first, 0), 0);

	line("getcontext", (uint32_t)sig_getcontext(uc), uc[0]);
	uc[(36 + 13 * 4) / 4] = (uint32_t)&stack2[1024];	// sp
	uc[(36 + 15 * 4) / 4] = (uint32_t)second;		// pc
	int lid = 0;
	line("create", (uint32_t)sig_lwp_create(uc, 0, &lid), (uint32_t)lid);
	while (flag == 0)
		sig_lwp_park(0, 0, (const void *)&flag, 0);
	line("woken", (uint32_t)flag, 0);
	int dep = 0;
	line("wait", (uint32_t)sig_lwp_wait(lid, &dep), (uint32_t)dep);
	out_flush();
	sys_exit(0);
}
