// The clock calls from user mode: the monotonic clock twice around a busy
// loop, its resolution, a refused clock id and the time of day.
#include "lib.h"

struct ts {
	int64_t sec;
	int32_t nsec;
	int32_t pad;
};

// Zorvex convention: SWI 0xA00000 + number; carry set means r0 is an error.

#define SYSCALL2(name, num)						\
static int								\
name(uint32_t a, uint32_t b)						\
{									\
	register uint32_t r0 __asm__("r0") = a;				\
	register uint32_t r1 __asm__("r1") = b;				\
	uint32_t err;							\
	__asm__ volatile("swi %[n]\n\tmovcs %[e], #1\n\tmovcc %[e], #0"	\
	    : "+r"(r0), "+r"(r1), [e] "=r"(err)				\
	    : [n] "i"(0xa00000 + (num))					\
	    : "r2", "r3", "r12", "lr", "memory", "cc");			\
	return err ? -(int)r0 : (int)r0;				\
}

SYSCALL2(clock_gettime, 427)
SYSCALL2(clock_getres, 429)
SYSCALL2(gettimeofday, 418)

static struct ts a, b, res, tv;

int
main(void)
{
	int e1 = clock_gettime(3, (uint32_t)&a);
	for (volatile int i = 0; i < 100000; i++)
		;
	int e2 = clock_gettime(3, (uint32_t)&b);
	int e3 = clock_getres(3, (uint32_t)&res);
	int e4 = clock_gettime(9, (uint32_t)&res.pad);
	int e5 = gettimeofday((uint32_t)&tv, 0);
	int64_t d = (b.sec - a.sec) * 1000000000 + (b.nsec - a.nsec);
	out_str("errors ");
	out_hex((uint32_t)e1);
	out_hex((uint32_t)e2);
	out_hex((uint32_t)e3);
	out_hex((uint32_t)-e4);
	out_hex((uint32_t)e5);
	out_nl();
	out_str("elapsed ");
	out_hex((uint32_t)d);
	out_hex(res.nsec);
	out_nl();
	out_str("tod ");
	out_hex((uint32_t)tv.sec);
	out_nl();
	out_flush();
	return 0;
}
