// Kernel memory and the property-list pools for the libprop tests.
#ifndef _TESTS_COMMON_LIB_LIBPROP_PROP_FIXTURE_H_
#define _TESTS_COMMON_LIB_LIBPROP_PROP_FIXTURE_H_

#include "sys/types.h"

// Runs the test body as the boot LWP; stacks a test needs from
// ktest_kvm_alloc are taken between this and prop_fixture_init.
void	prop_fixture_boot(void);
// Allocators (the rest of the kernel range) and prop_kern_init.
void	prop_fixture_init(void);
// Items of every property pool still out.
unsigned int prop_fixture_items_out(void);
// Runs fn(arg) on a kernel stack of the given size and comes back.
void	prop_fixture_run_on_stack(void *stack, uint32_t size, void (*fn)(void *),
	    void *arg);

#endif
