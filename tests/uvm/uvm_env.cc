/*
 * Boots the VM system for tests and lets them touch single bytes of an address space that is not
 * running, by translating through its pmap and using the kernel's window at KERNEL_BASE. That
 * window ignores the user mapping's protection, so a write must fault first: otherwise it would
 * change a page still shared copy-on-write.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "arch/arm/include/param.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "tests/uvm/uvm_env.h"
#include "tests/support/tsup_vm.h"

void
uvm_env_boot(void)
{
	tsup_vm_boot();
}

struct vmspace *
uvm_env_vmspace(void)
{
	uvm_env_boot();
	return uvmspace_alloc(PAGE_SIZE, VM_MAXUSER_ADDRESS, false);
}

paddr_t
uvm_env_pa(struct vm_map *map, vaddr_t va)
{
	paddr_t pa;
	if (!pmap_extract(map->pmap, trunc_page(va), &pa))
		return ~(paddr_t)0;
	// The pmap is asked for the whole page, so the offset within it is added back: 0x100064 gives
	// the frame's address plus 0x64.
	return pa + (va & PAGE_MASK);
}

int
uvm_env_read(struct vm_map *map, vaddr_t va, uint8_t *out)
{
	paddr_t pa = uvm_env_pa(map, va);
	if (pa == ~(paddr_t)0) {
		int error = uvm_fault(map, trunc_page(va), VM_PROT_READ);
		if (error)
			return error;
		pa = uvm_env_pa(map, va);
	}
	*out = *(volatile uint8_t *)(KERNEL_BASE + pa);
	return 0;
}

int
uvm_env_write(struct vm_map *map, vaddr_t va, uint8_t v)
{
	int error = uvm_fault(map, trunc_page(va), VM_PROT_WRITE);
	if (error)
		return error;
	paddr_t pa = uvm_env_pa(map, va);
	*(volatile uint8_t *)(KERNEL_BASE + pa) = v;
	return 0;
}
