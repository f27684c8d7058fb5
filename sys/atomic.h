#ifndef _SYS_ATOMIC_H_
#define _SYS_ATOMIC_H_

// Atomic operations and memory barriers. The machine has one CPU and
// switches contexts only at kernel points, so an operation needs to be
// atomic against interrupt handlers only. The _nv forms return the new
// value, swap and compare-and-swap the old one. The barriers order nothing
// at run time: one in-order CPU.
//
// On an x86 host an operation is one read-modify-write instruction without
// the lock prefix: a handler runs only between instructions (a mirror
// fault's at the faulting one, which then starts again), so one instruction
// is atomic against it, and the prefix would only make each operation wait
// for every earlier store to leave the store buffer. Elsewhere the host's
// atomic builtins.

#include "sys/types.h"

template <class T>
inline T
atomic__cas(volatile T *p, T expected, T nv)
{
#if defined(__x86_64__)
	__asm__ __volatile__("cmpxchg %2, %1" : "+a"(expected), "+m"(*p) : "r"(nv) : "memory", "cc");
#else
	__atomic_compare_exchange_n(p, &expected, nv, false, __ATOMIC_SEQ_CST,
	    __ATOMIC_SEQ_CST);
#endif
	return expected;
}

// new = f(old), retried if a handler changed the word in between.
template <class T, class F>
inline T
atomic__update(volatile T *p, F f)
{
	T old = *p;
	for (;;) {
		T got = atomic__cas(p, old, f(old));
		if (got == old)
			return old;
		old = got;
	}
}

inline uint32_t
atomic_cas_32(volatile uint32_t *p, uint32_t expected, uint32_t nv)
{
	return atomic__cas(p, expected, nv);
}

inline unsigned long
atomic_cas_ulong(volatile unsigned long *p, unsigned long expected, unsigned long nv)
{
	return atomic__cas(p, expected, nv);
}

inline u_int
atomic_cas_uint(volatile u_int *p, u_int expected, u_int nv)
{
	return atomic_cas_32(p, expected, nv);
}

inline void *
atomic_cas_ptr(volatile void *p, void *expected, void *nv)
{
	return (void *)atomic__cas((volatile uintptr_t *)p, (uintptr_t)expected, (uintptr_t)nv);
}


// The _ni forms need not be atomic against interrupts; ours are anyway.
inline uint32_t atomic_cas_32_ni(volatile uint32_t *p, uint32_t e, uint32_t n) { return atomic_cas_32(p, e, n); }
inline u_int atomic_cas_uint_ni(volatile u_int *p, u_int e, u_int n) { return atomic_cas_uint(p, e, n); }
inline unsigned long atomic_cas_ulong_ni(volatile unsigned long *p, unsigned long e, unsigned long n) { return atomic_cas_ulong(p, e, n); }
inline void *atomic_cas_ptr_ni(volatile void *p, void *e, void *n) { return atomic_cas_ptr(p, e, n); }

// One template per operation over the word widths the names use.
template <class T>
inline T
atomic__swap(volatile T *p, T v)
{
	return atomic__update(p, [v](T) { return v; });
}

template <class T>
inline T
atomic__add_nv(volatile T *p, T d)
{
#if defined(__x86_64__)
	T old = d;
	__asm__ __volatile__("xadd %0, %1" : "+r"(old), "+m"(*p) : : "memory", "cc");
	return (T)(old + d);
#else
	return __atomic_add_fetch(p, d, __ATOMIC_SEQ_CST);
#endif
}

template <class T>
inline T
atomic__or_nv(volatile T *p, T bits)
{
	return (T)(atomic__update(p, [bits](T o) { return (T)(o | bits); }) | bits);
}

template <class T>
inline T
atomic__and_nv(volatile T *p, T bits)
{
	return (T)(atomic__update(p, [bits](T o) { return (T)(o & bits); }) & bits);
}

// swap
inline uint32_t atomic_swap_32(volatile uint32_t *p, uint32_t v) { return atomic__swap(p, v); }
inline u_int atomic_swap_uint(volatile u_int *p, u_int v) { return atomic__swap(p, v); }
inline unsigned long atomic_swap_ulong(volatile unsigned long *p, unsigned long v) { return atomic__swap(p, v); }
inline void *
atomic_swap_ptr(volatile void *p, void *v)
{
	return (void *)atomic__swap((volatile uintptr_t *)p, (uintptr_t)v);
}

// or
inline void atomic_or_32(volatile uint32_t *p, uint32_t b) { atomic__or_nv(p, b); }
inline void atomic_or_uint(volatile u_int *p, u_int b) { atomic__or_nv(p, b); }
inline void atomic_or_ulong(volatile unsigned long *p, unsigned long b) { atomic__or_nv(p, b); }
inline uint32_t atomic_or_32_nv(volatile uint32_t *p, uint32_t b) { return atomic__or_nv(p, b); }
inline u_int atomic_or_uint_nv(volatile u_int *p, u_int b) { return atomic__or_nv(p, b); }
inline unsigned long atomic_or_ulong_nv(volatile unsigned long *p, unsigned long b) { return atomic__or_nv(p, b); }

// and
inline void atomic_and_32(volatile uint32_t *p, uint32_t b) { atomic__and_nv(p, b); }
inline void atomic_and_uint(volatile u_int *p, u_int b) { atomic__and_nv(p, b); }
inline void atomic_and_ulong(volatile unsigned long *p, unsigned long b) { atomic__and_nv(p, b); }
inline uint32_t atomic_and_32_nv(volatile uint32_t *p, uint32_t b) { return atomic__and_nv(p, b); }
inline u_int atomic_and_uint_nv(volatile u_int *p, u_int b) { return atomic__and_nv(p, b); }
inline unsigned long atomic_and_ulong_nv(volatile unsigned long *p, unsigned long b) { return atomic__and_nv(p, b); }

// add
inline void atomic_add_32(volatile uint32_t *p, int32_t d) { atomic__add_nv(p, (uint32_t)d); }
inline void atomic_add_int(volatile u_int *p, int d) { atomic__add_nv(p, (u_int)d); }
inline void atomic_add_long(volatile unsigned long *p, long d) { atomic__add_nv(p, (unsigned long)d); }
inline uint32_t atomic_add_32_nv(volatile uint32_t *p, int32_t d) { return atomic__add_nv(p, (uint32_t)d); }
inline u_int atomic_add_int_nv(volatile u_int *p, int d) { return atomic__add_nv(p, (u_int)d); }
inline unsigned long atomic_add_long_nv(volatile unsigned long *p, long d) { return atomic__add_nv(p, (unsigned long)d); }
inline void *
atomic_add_ptr_nv(volatile void *p, ssize_t d)
{
	return (void *)atomic__add_nv((volatile uintptr_t *)p, (uintptr_t)d);
}
inline void atomic_add_ptr(volatile void *p, ssize_t d) { (void)atomic_add_ptr_nv(p, d); }

// increment
inline void atomic_inc_32(volatile uint32_t *p) { atomic__add_nv(p, 1u); }
inline void atomic_inc_uint(volatile u_int *p) { atomic__add_nv(p, 1u); }
inline void atomic_inc_ulong(volatile unsigned long *p) { atomic__add_nv(p, 1ul); }
inline void atomic_inc_ptr(volatile void *p) { atomic_add_ptr(p, 1); }
inline uint32_t atomic_inc_32_nv(volatile uint32_t *p) { return atomic__add_nv(p, 1u); }
inline u_int atomic_inc_uint_nv(volatile u_int *p) { return atomic__add_nv(p, 1u); }
inline unsigned long atomic_inc_ulong_nv(volatile unsigned long *p) { return atomic__add_nv(p, 1ul); }
inline void *atomic_inc_ptr_nv(volatile void *p) { return atomic_add_ptr_nv(p, 1); }

// decrement
inline void atomic_dec_32(volatile uint32_t *p) { atomic__add_nv(p, ~0u); }
inline void atomic_dec_uint(volatile u_int *p) { atomic__add_nv(p, ~0u); }
inline void atomic_dec_ulong(volatile unsigned long *p) { atomic__add_nv(p, ~0ul); }
inline void atomic_dec_ptr(volatile void *p) { atomic_add_ptr(p, -1); }
inline uint32_t atomic_dec_32_nv(volatile uint32_t *p) { return atomic__add_nv(p, ~0u); }
inline u_int atomic_dec_uint_nv(volatile u_int *p) { return atomic__add_nv(p, ~0u); }
inline unsigned long atomic_dec_ulong_nv(volatile unsigned long *p) { return atomic__add_nv(p, ~0ul); }
inline void *atomic_dec_ptr_nv(volatile void *p) { return atomic_add_ptr_nv(p, -1); }

// Memory barriers. The compiler barrier keeps the host compiler from moving
// accesses across them, which an interrupt handler could otherwise see.
inline void membar_sync(void) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
inline void membar_enter(void) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
inline void membar_exit(void) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
inline void membar_producer(void) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
inline void membar_consumer(void) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// The underscore names are the same routines.
inline uint32_t _atomic_cas_32(volatile uint32_t *p, uint32_t e, uint32_t n) { return atomic_cas_32(p, e, n); }
inline unsigned long _atomic_cas_ulong(volatile unsigned long *p, unsigned long e, unsigned long n) { return atomic_cas_ulong(p, e, n); }
inline void *_atomic_cas_ptr(volatile void *p, void *e, void *n) { return atomic_cas_ptr(p, e, n); }
inline void *_atomic_swap_ptr(volatile void *p, void *v) { return atomic_swap_ptr(p, v); }
inline void _atomic_or_32(volatile uint32_t *p, uint32_t b) { atomic_or_32(p, b); }
inline void _atomic_and_32(volatile uint32_t *p, uint32_t b) { atomic_and_32(p, b); }
inline void _atomic_and_ulong(volatile unsigned long *p, unsigned long b) { atomic_and_ulong(p, b); }
inline void _atomic_or_ulong(volatile unsigned long *p, unsigned long b) { atomic_or_ulong(p, b); }
inline void _atomic_inc_uint(volatile u_int *p) { atomic_inc_uint(p); }
inline void _atomic_dec_uint(volatile u_int *p) { atomic_dec_uint(p); }
inline u_int _atomic_inc_uint_nv(volatile u_int *p) { return atomic_inc_uint_nv(p); }
inline u_int _atomic_dec_uint_nv(volatile u_int *p) { return atomic_dec_uint_nv(p); }
inline void _atomic_add_int(volatile u_int *p, int d) { atomic_add_int(p, d); }
inline void _membar_sync(void) { membar_sync(); }
inline void _membar_enter(void) { membar_enter(); }
inline void _membar_exit(void) { membar_exit(); }
inline void _membar_producer(void) { membar_producer(); }
inline void _membar_consumer(void) { membar_consumer(); }

#endif
