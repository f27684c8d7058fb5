// Test support: a running VM system on the test scheduler: the real
// kernel pmap over the board's RAM, physical pages for the page allocator,
// uvm_init, the lock objects, and kernel-mode faults resolved as the abort
// handler will resolve them. Links with sync_env, pmap_fixture and uvm.
#ifndef _TESTS_SUPPORT_TSUP_VM_H_
#define _TESTS_SUPPORT_TSUP_VM_H_

#include "sys/types.h"

// Frames handed to the page allocator: [16 MiB, end of RAM). Below them
// are the boot tables and the test runner's own allocations.
constexpr paddr_t TSUP_VM_PHYS_START = 16UL << 20;

// Once per test process; later calls do nothing.
void	tsup_vm_boot(void);

#endif
