// A booted kernel pmap over the simulated board's RAM, for tests of the
// pmap and of the VM system: the start-up table built with the boot-time
// mapping routines, the MMU on, pmap_bootstrap done.
#ifndef _TESTS_ARCH_ARM_PMAP_FIXTURE_H_
#define _TESTS_ARCH_ARM_PMAP_FIXTURE_H_

#include "sys/types.h"

// The kernel range handed to the VM system: RAM is section-mapped below
// it (kernel virtual address = 0xC0000000 + physical address).
constexpr vaddr_t PMAP_FIXTURE_VSTART = 0xC8000000UL;
constexpr vaddr_t PMAP_FIXTURE_VEND = 0xD0000000UL;
// A kernel range with boot L2 tables and nothing mapped, for tests.
constexpr vaddr_t PMAP_FIXTURE_SCRATCH = 0xE0000000UL;
// The SoC's registers, mapped through the static device map.
constexpr vaddr_t PMAP_FIXTURE_DEVVA = 0xF1000000UL;

// Once per test process, after sync_boot: builds the table, turns the
// MMU on with the kernel domain, selects the CPU functions (which set the
// entry templates) and bootstraps the kernel pmap.
void	pmap_fixture_boot(void);

// Registers n more first-level tables for user address spaces (up to 4),
// as pmap_postinit does, from reserved physical memory.
void	pmap_fixture_add_l1(int n);

#endif
