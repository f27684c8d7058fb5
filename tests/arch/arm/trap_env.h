// The trap tests' process: lwp0 of the test scheduler running an ARM
// program of tests/userprog in user mode, in an address space written as
// page tables directly.
#ifndef _TESTS_ARCH_ARM_TRAP_ENV_H_
#define _TESTS_ARCH_ARM_TRAP_ENV_H_

#include "sys/types.h"

struct trapframe;

// User pages the programs know: read-only, read/write, and one that the
// tests' fault resolution maps on its first fault.
enum : uint32_t {
	TRAP_RO_PAGE = 0x00300000,
	TRAP_RW_PAGE = 0x00301000,
	TRAP_LATE_PAGE = 0x00302000,
	TRAP_STACK_TOP = 0x00400000,
};

// Boots the scheduler once, then gives lwp0 a fresh user address space
// with the pages above (the late one unmapped), a trap frame and the
// native dispatcher; alignment checking is on.
void	trap_env_setup(void);
// Over the VM system: the address space given last belongs to its process
// from now on (which frees it), and the next set-up does not free it.
void	trap_env_forget(void);
// Loads NAME.zorvex.elf and points the frame at its entry with the stack
// at TRAP_STACK_TOP.
bool	trap_env_load(const char *name, struct trapframe *tf);
// The address of a symbol of the loaded program, or 0.
uint32_t trap_env_symbol(const char *name);
void	trap_env_map(vaddr_t uva, void *kva, bool writable);
// Kernel view of test page i (0 read-only, 1 read/write, 2 late).
void	*trap_env_page(int i);

#endif
