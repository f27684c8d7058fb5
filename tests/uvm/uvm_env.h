// A running VM system for tests: the scheduler, the real kernel pmap over
// the board's RAM, physical pages for the page allocator, uvm_init, and a
// process address space to fault in.
#ifndef _TESTS_UVM_UVM_ENV_H_
#define _TESTS_UVM_UVM_ENV_H_

#include "sys/types.h"
#include "uvm/uvm_map.h"
#include "tests/support/tsup_vm.h"

// The frames the page allocator has start here (tests/support/tsup_vm.h).
constexpr paddr_t UVM_ENV_PHYS_START = TSUP_VM_PHYS_START;

// Once per test process: tsup_vm_boot.
void	uvm_env_boot(void);

// A fresh address space over [0x1000, VM_MAXUSER_ADDRESS).
struct vmspace *uvm_env_vmspace(void);

// A byte of a process address space, as the MMU would reach it: a fault
// for the access first (always for a write, for a read when nothing is
// mapped), then through the kernel's window on RAM. The fault's error, or
// 0 with the byte read or written.
int	uvm_env_read(struct vm_map *, vaddr_t, uint8_t *);
int	uvm_env_write(struct vm_map *, vaddr_t, uint8_t);

// The physical address mapped at va in map's pmap, or ~0.
paddr_t	uvm_env_pa(struct vm_map *, vaddr_t);

#endif
