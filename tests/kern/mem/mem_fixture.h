// Kernel memory for tests that run before the VM system exists.
#ifndef _TESTS_KERN_MEM_MEM_FIXTURE_H_
#define _TESTS_KERN_MEM_MEM_FIXTURE_H_

#include "sys/types.h"
#include "sys/vmem.h"

// Brings up the arenas as the VM system's kernel-memory start-up does
// (uvm_km_bootstrap, then pool_subsystem_init and uvm_km_init), over the
// test runner's host-backed kernel range. Later calls do nothing.
void	mem_fixture_init(void);

// The test body as the boot LWP on the test scheduler, without memory
// yet: LWPs a test needs are made between this and mem_fixture_init,
// which hands all that is left of the kernel range to the arenas.
void	mem_fixture_boot(void);

// The pool subsystem and the arenas without the kmem size classes.
void	mem_fixture_init_arenas(void);

// The calls made to the stand-in uvm_km_kmem_alloc since the last reset:
// their number, the largest size asked, and the first 64 of them.
struct mem_fixture_call {
	vmem_t		*arena;
	vmem_size_t	size;
};
void	mem_fixture_reset_calls(void);
int	mem_fixture_ncalls(void);
vmem_size_t mem_fixture_max_size(void);
const struct mem_fixture_call *mem_fixture_call_at(int);

#endif
