// The arenas' neighbour for a test that links them without the VM system's
// kernel memory: there is no kernel-memory arena, so none runs out of space
// and the page daemon is never asked. Strong, and linked only by the tests
// that say they lack it.

#include "sys/types.h"
#include "sys/vmem.h"

vmem_t *kmem_arena;
