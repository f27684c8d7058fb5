// Making chosen no-wait allocations fail, so that a test can reach the
// paths a caller takes when kmem_alloc/kmem_zalloc with KM_NOSLEEP,
// malloc with M_NOWAIT, pool_get/pool_cache_get with PR_NOWAIT or the mbuf
// and cluster getters with M_DONTWAIT come back empty. Only requests made
// from outside the allocators count; requests that may sleep are never
// failed. Put back with ktest_allocfail_off before the test ends.
#ifndef _TESTS_RUNNER_KTEST_ALLOCFAIL_H_
#define _TESTS_RUNNER_KTEST_ALLOCFAIL_H_

#include "sys/types.h"
#include "sys/debug_check.h"
#include "sys/vmem.h"

// Fails the nth no-wait request from now (1: the next one) and no other.
inline void
ktest_allocfail_nth(u_int nth)
{
	allocfail.af_every = false;
	allocfail.af_nth = nth;
	allocfail.af_seen = 0;
	allocfail.af_failed = 0;
	allocfail.af_depth = 0;
	allocfail.af_armed = true;
}

// Fails the nth no-wait request from now and every one after it.
inline void
ktest_allocfail_from(u_int nth)
{
	ktest_allocfail_nth(nth);
	allocfail.af_every = true;
}

// The no-wait requests counted, and those failed, since it was armed.
inline u_int
ktest_allocfail_seen(void)
{
	return allocfail.af_seen;
}

inline u_int
ktest_allocfail_failed(void)
{
	return allocfail.af_failed;
}

// Puts allocation back; the number of requests it failed.
inline u_int
ktest_allocfail_off(void)
{
	allocfail.af_armed = false;
	return allocfail.af_failed;
}

// What a leak check compares before and after: kmem's objects out (malloc
// included) and the mbufs and clusters out. The page path is counted apart,
// as the bytes of the kernel arena in use: the pools take their pages there
// too, so only a test whose pools cannot grow meanwhile may compare it.
struct ktest_mem_out {
	size_t kmem;
	unsigned int mbufs, clusters;
	size_t arena;
};

// Tests without the mbuf code or the arena count none.
extern vmem_t *kmem_va_arena __attribute__((weak));
struct pool_cache;
extern struct pool_cache *mb_cache __attribute__((weak));
extern struct pool_cache *mcl_cache __attribute__((weak));

inline struct ktest_mem_out
ktest_mem_out(void)
{
	struct ktest_mem_out o;
	o.kmem = kmem_nout();
	o.mbufs = &mb_cache != nullptr && mb_cache != nullptr ? pool_cache_nout(mb_cache) : 0;
	o.clusters = &mcl_cache != nullptr && mcl_cache != nullptr ? pool_cache_nout(mcl_cache) : 0;
	o.arena = &kmem_va_arena != nullptr && kmem_va_arena != nullptr ?
	    vmem_size(kmem_va_arena, VMEM_ALLOC) : 0;
	return o;
}

#define KT_EXPECT_MEM_OUT(before)                                           \
	do {                                                                 \
		const struct ktest_mem_out kt_now_ = ktest_mem_out();        \
		KT_EXPECT_EQ(kt_now_.kmem, (before).kmem);                   \
		KT_EXPECT_EQ(kt_now_.mbufs, (before).mbufs);                 \
		KT_EXPECT_EQ(kt_now_.clusters, (before).clusters);           \
	} while (0)

#endif
