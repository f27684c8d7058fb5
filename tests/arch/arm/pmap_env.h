// The environment of the pmap's own tests: the pmap fixture over kernel
// memory from the test stand-in, pmap_init done, and a stand-in page
// array for a window of RAM so that pages there are managed.
#ifndef _TESTS_ARCH_ARM_PMAP_ENV_H_
#define _TESTS_ARCH_ARM_PMAP_ENV_H_

#include "sys/types.h"

struct vm_page;

constexpr paddr_t PMAP_ENV_MANAGED = 0x07400000;	// managed pages from here
constexpr int PMAP_ENV_NPAGES = 512;

void	pmap_env_boot(void);
// The managed page i of the window, and its physical address.
struct vm_page *pmap_env_page(int i);
paddr_t	pmap_env_pa(int i);
// Makes pm the address space of the current LWP's process.
void	pmap_env_set_current(struct pmap *pm);
// A new pmap, made current and activated.
struct pmap *pmap_env_user_pmap(void);
// The second-level entry of va in pm, 0 where it has no table.
uint32_t pmap_env_entry(struct pmap *pm, vaddr_t va);

#endif
