// A kernel address space for tests that run before the VM system exists:
// maps the board's RAM at KERNEL_BASE with 1 MiB sections, as the start-up
// code's temporary table does, and turns the MMU on. It stands in for the
// VM system's bootstrap of the kernel map.
#ifndef _TESTS_RUNNER_KVM_H_
#define _TESTS_RUNNER_KVM_H_

#include "sys/types.h"

// Kernel virtual address of physical address pa under that mapping.
inline vaddr_t
ktest_kvm_ptov(paddr_t pa)
{
	return 0xC0000000UL + pa;
}

// Sets up the mapping once; later calls do nothing. The first MiB of RAM
// holds the table and is not handed out.
void	ktest_kvm_init(void);

// The runner's, before each test: the test's machine is a new one, whose
// MMU is off and whose RAM holds no table yet.
void	ktest_kvm_forget(void);

// Page-aligned, zeroed kernel memory from a bump allocator over the rest of
// RAM (never freed): stacks, arenas, pages for tests.
void	*ktest_kvm_alloc(vsize_t size);

// What is left for a test to manage itself: [*start, *start + *size).
void	ktest_kvm_free_range(vaddr_t *start, vsize_t *size);

#endif
