// Kernel-world side of the debugging build's kmem benchmark, on the real
// VM system: the same pairs of allocations in either build.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "tests/uvm/uvm_env.h"

namespace {

void *volatile sink;

} // namespace

void
kmem_pairs_boot(void)
{
	uvm_env_boot();
}

void
kmem_pairs(size_t size, long rounds)
{
	for (long i = 0; i < rounds; i++) {
		void *a = kmem_alloc(size, KM_SLEEP);
		void *b = kmem_alloc(size, KM_SLEEP);
		sink = a;
		kmem_free(b, size);
		kmem_free(a, size);
	}
}
