// Two processes alternating double-precision loops on the VFP unit
// (-mfpu=vfp -mfloat-abi=softfp): after fork, parent and child take turns
// through two pipes, each round a stretch of its own recurrence, so each
// process's registers are switched out and in many times. Each prints the
// bits of its results and its status register. As the first program of a
// root image it opens the console and halts the board at the end; the
// same source, built for Linux, is the reference under qemu-arm.
#include "lib.h"

#ifdef USERPROG_LINUX
#define CALL(num, a, b, c)							\
	({								\
		register uint32_t r0 __asm__("r0") = (uint32_t)(a);	\
		register uint32_t r1 __asm__("r1") = (uint32_t)(b);	\
		register uint32_t r2 __asm__("r2") = (uint32_t)(c);	\
		register uint32_t r3 __asm__("r3") = 0;			\
		register uint32_t r7 __asm__("r7") = (num);		\
		__asm__ volatile("svc 0" : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)	\
		    : "r"(r7) : "r12", "lr", "memory", "cc");		\
		(int)r0;						\
	})
enum { N_FORK = 2, N_READ = 3, N_WRITE = 4, N_WAIT4 = 114, N_PIPE2 = 359 };
#else
#define CALL(num, a, b, c)							\
	({								\
		register uint32_t r0 __asm__("r0") = (uint32_t)(a);	\
		register uint32_t r1 __asm__("r1") = (uint32_t)(b);	\
		register uint32_t r2 __asm__("r2") = (uint32_t)(c);	\
		register uint32_t r3 __asm__("r3") = 0;			\
		__asm__ volatile("swi %[n]\n\trsbcs r0, r0, #0"		\
		    : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)			\
		    : [n] "i"(0xa00000 + (num))				\
		    : "r12", "lr", "memory", "cc");			\
		(int)r0;						\
	})
enum { N_FORK = 2, N_READ = 3, N_WRITE = 4, N_WAIT4 = 449, N_PIPE2 = 453 };
SYSCALL3(u_open, 5)
SYSCALL3(u_dup2, 90)
SYSCALL3(u_reboot, 208)
#endif

// The benchmark's build runs longer and brackets the work in console
// lines.
#ifdef VFP_BENCH
enum { ROUNDS = 1200, STEPS = 5000 };
#else
enum { ROUNDS = 40, STEPS = 500 };
#endif

static void
mark(const char *what)
{
#ifdef VFP_BENCH
	out_str(what);
	out_nl();
	out_flush();
#else
	(void)what;
#endif
}

static uint32_t
get_fpscr(void)
{
	uint32_t v;
	__asm__ volatile("fmrx %0, fpscr" : "=r"(v));
	return v;
}

static void
out_d(double d)
{
	uint32_t v[2];
	memcpy(v, &d, 8);
	out_hex(v[1]);
	out_hex(v[0]);
}

// A stretch of a process's own recurrence; the state stays in the
// caller's variables (and the unit's registers) between stretches.
static void
stretch(double *x, double *y, double a, double b)
{
	double u = *x, v = *y;
	for (int i = 0; i < STEPS; i++) {
		u = u * a + b / (v + 3.0);
		v = v * 0.5 + u / (u * u + 1.0);
	}
	*x = u;
	*y = v;
}

static void
run(const char *who, int in, int out, int first, double a, double b)
{
	double x = a, y = b;
	char c = 't';
	for (int r = 0; r < ROUNDS; r++) {
		if (!first || r > 0)
			CALL(N_READ, in, &c, 1);
		stretch(&x, &y, a, b);
		CALL(N_WRITE, out, &c, 1);
	}
	out_str(who);
	out_str(": ");
	out_d(x);
	out_d(y);
	out_str("fpscr ");
	out_hex(get_fpscr());
	out_nl();
	out_flush();
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
#ifndef USERPROG_LINUX
	if (u_open((uint32_t)"/dev/console", 2, 0) == 0) {
		u_dup2(0, 1, 0);
		u_dup2(0, 2, 0);
	}
#endif
	int p2c[2], c2p[2];
	if (CALL(N_PIPE2, p2c, 0, 0) < 0 || CALL(N_PIPE2, c2p, 0, 0) < 0) {
		out_str("vfp2: no pipes");
		out_nl();
		out_flush();
		sys_exit(1);
	}
	mark("vfp-start");
	int kid = CALL(N_FORK, 0, 0, 0);
	if (kid == 0) {
		run("child", p2c[0], c2p[1], 0, 0.9990234375, 1.0 / 3.0);
		sys_exit(0);
	}
	// The parent goes first; the child's last token ends its turn.
	run("parent", c2p[0], p2c[1], 1, 0.998046875, 2.0 / 7.0);
	char c;
	CALL(N_READ, c2p[0], &c, 1);
	int status = 0;
	CALL(N_WAIT4, kid, &status, 0);
	mark("vfp-done");
	out_str("vfp2: done");
	out_nl();
	out_flush();
#ifndef USERPROG_LINUX
	u_reboot(8, 0, 0);
#endif
	sys_exit(0);
}
