// Kernel-world workloads of the kernel-memory benchmark, on the test
// fixture's kernel memory.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

pool_cache_t bench_cache;
void *volatile sink;

} // namespace

void
mem_bench_setup(void)
{
	mem_fixture_init();
	bench_cache = pool_cache_init(64, 0, 0, 0, "bench64", nullptr, IPL_VM,
	    nullptr, nullptr, nullptr);
}

// Each round takes and returns a pair, so both CPU groups see traffic.
void
mem_bench_pool_cache(long rounds)
{
	for (long i = 0; i < rounds; i++) {
		void *a = pool_cache_get(bench_cache, PR_WAITOK);
		void *b = pool_cache_get(bench_cache, PR_WAITOK);
		sink = a;
		pool_cache_put(bench_cache, b);
		pool_cache_put(bench_cache, a);
	}
}

void
mem_bench_kmem(size_t size, long rounds)
{
	for (long i = 0; i < rounds; i++) {
		void *a = kmem_alloc(size, KM_SLEEP);
		void *b = kmem_alloc(size, KM_SLEEP);
		sink = a;
		kmem_free(b, size);
		kmem_free(a, size);
	}
}
