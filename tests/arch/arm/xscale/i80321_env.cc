// Kernel memory for the i80321 tests, which link no memory subsystem (it
// would bring the other interrupt model): device buffers from a static
// pool, and a switch to make the next allocation fail.

#include "sys/types.h"
#include "sys/malloc.h"
#include "lib/libkern/libkern.h"
#include "tests/arch/arm/xscale/i80321_env.h"

MALLOC_DEFINE(M_DEVBUF, "devbuf", "device driver memory");

bool i80321_env_fail_next;

namespace {

alignas(16) uint8_t pool[1 << 20];
size_t used;

} // namespace

void *
kern_malloc(unsigned long size, struct malloc_type *, int flags)
{
	if (i80321_env_fail_next) {
		i80321_env_fail_next = false;
		return nullptr;
	}
	size = (size + 15) & ~15ul;
	if (size > sizeof(pool) - used)
		return nullptr;
	void *p = pool + used;
	used += size;
	if (flags & M_ZERO)
		memset(p, 0, size);
	return p;
}

void
kern_free(void *, struct malloc_type *)
{
}
