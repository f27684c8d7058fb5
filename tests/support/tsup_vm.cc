#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "arch/arm/include/param.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/arch/arm/pmap_fixture.h"
#include "tests/support/tsup_vm.h"

namespace {

bool booted;

// Kernel-mode faults on kernel addresses, as the abort handler will take
// them: the pmap's referenced/modified emulation first, then the VM
// system's fault handler on the kernel map. Bit 11 of the status is the
// access direction.
int
tsup_vm_kabort(uint32_t fsr, uint32_t far, uint32_t)
{
	vm_prot_t ftype = (fsr & (1u << 11)) ? VM_PROT_WRITE : VM_PROT_READ;
	if (pmap_fault_fixup(pmap_kernel(), trunc_page((vaddr_t)far), ftype, 0))
		return 0;
	return uvm_fault(kernel_map, trunc_page((vaddr_t)far), ftype);
}

} // namespace

void
tsup_vm_boot(void)
{
	if (booted)
		return;
	booted = true;
	sync_boot(200);
	pmap_fixture_boot();
	uvm_setpagesize();
	paddr_t base = hw_ram_base();
	paddr_t end = base + hw_ram_size();
	uvm_page_physload(atop(base + TSUP_VM_PHYS_START), atop(end),
	    atop(base + TSUP_VM_PHYS_START), atop(end), VM_FREELIST_DEFAULT);
	physmem = (int)atop(end - base);
	// Page tables for the whole kernel range now, from boot-time frames,
	// as a board's start-up may do.
	uvm_maxkaddr = pmap_growkernel(PMAP_FIXTURE_VEND);
	uvm_init();
	mutex_obj_init();
	rw_obj_init();
	hw_set_kernel_abort(tsup_vm_kabort);
}
