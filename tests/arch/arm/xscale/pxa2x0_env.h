#ifndef _TESTS_ARCH_ARM_XSCALE_PXA2X0_ENV_H_
#define _TESTS_ARCH_ARM_XSCALE_PXA2X0_ENV_H_

// Stand-ins for the PXA2x0 tests, which link neither the pmap nor the VM
// system: kernel mappings in a table (the board's fixed device windows,
// then what the bus-space tag enters), and the console's output.

#include "sys/types.h"

// The fixed windows of the board's device map.
enum : uint32_t {
	PXA_ENV_ICU_VA = 0xFD100000u,
	PXA_ENV_CLKMAN_VA = 0xFD200000u,
	PXA_ENV_GPIO_VA = 0xFD300000u,
	PXA_ENV_FFUART_VA = 0xFD400000u,
	PXA_ENV_BTUART_VA = 0xFD500000u,
};

// Forgets what the bus-space tag entered.
void	pxa_env_reset(void);
// That, and what the SoC's drivers kept from an earlier test in the same
// process (pxa2x0_env_fresh.cc); every test starts here.
void	pxa_env_fresh(void);
struct pxa_env_mapping {
	vaddr_t va;
	paddr_t pa;
	u_int flags;
};
int	pxa_env_nmappings(void);
const struct pxa_env_mapping *pxa_env_mapping_at(int i);
extern bool pxa_env_va_fails;		// the next uvm_km_alloc fails
// The console's output since the last reset or capture start.
extern char pxa_env_console[4096];
void	pxa_env_capture(bool on);
// Children searched for by any bus so far (the autoconfiguration
// stand-in of pxa2x0_bus_test.cc).
extern int pxa_env_searches;
// A panic's message, with the panic state cleared first so that every
// call keeps its own.
const char *pxa_env_panic(void (*fn)(void *), void *arg);

#endif
