// The copy counter of a benchmark's image: bytes by site, from every
// context that copies (hence the atomics).

#include "sys/types.h"
#include "sys/copycount.h"

namespace {

uint64_t copied[COPY_SITES];

} // namespace

void
copy_counted(int site, size_t n)
{
	__atomic_fetch_add(&copied[site], (uint64_t)n, __ATOMIC_RELAXED);
}

void
copy_counts(uint64_t *out)
{
	for (int i = 0; i < COPY_SITES; i++)
		out[i] = __atomic_load_n(&copied[i], __ATOMIC_RELAXED);
}
