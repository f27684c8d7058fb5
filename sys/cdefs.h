/*
 * Short names for GNU compiler attributes, branch hints and small preprocessor helpers, so that
 * other code need not spell them out.
 */
#ifndef _SYS_CDEFS_H_
#define _SYS_CDEFS_H_

#define __unused	__attribute__((__unused__))
#define __used		__attribute__((__used__))
#define __packed	__attribute__((__packed__))
#define __aligned(x)	__attribute__((__aligned__(x)))
#define __section(x)	__attribute__((__section__(x)))
#define __noreturn	__attribute__((__noreturn__))
#define __printflike(f, a) __attribute__((__format__(__printf__, f, a)))
#define __predict_true(e)  __builtin_expect(((e) != 0), 1)
#define __predict_false(e) __builtin_expect(((e) != 0), 0)
// Keeps the compiler from moving memory accesses across this point.
#define __insn_barrier()	__asm__ volatile("" ::: "memory")
#define __arraycount(a)	(sizeof(a) / sizeof((a)[0]))
#define __STRING(x)	#x
#define __CONCAT(a, b)	a##b

#define __BIT(n)	((uint32_t)1 << (n))
// Bits lo to hi inclusive: (7, 4) gives 0xff & 0xfffffff0 = 0xf0. hi is at most 30, since the
// shift is by hi + 1.
#define __BITS(hi, lo)	((~((~(uint32_t)0) << ((hi) + 1))) & ((~(uint32_t)0) << (lo)))

#endif
