// Stand-ins for the VM system's page array and early page source, over a
// window of RAM the other test memory never reaches.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_map.h"
#include "arch/arm/include/pmap.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/arch/arm/pmap_fixture.h"
#include "tests/arch/arm/pmap_env.h"

namespace {

struct vm_page pages[PMAP_ENV_NPAGES];
paddr_t next_physget = 0x07800000;
struct vmspace env_vmspace;

} // namespace

struct vm_page *
uvm_phys_to_vm_page(paddr_t pa)
{
	if (pa < PMAP_ENV_MANAGED || pa >= PMAP_ENV_MANAGED + PMAP_ENV_NPAGES * PAGE_SIZE)
		return nullptr;
	return &pages[(pa - PMAP_ENV_MANAGED) >> PAGE_SHIFT];
}

bool
uvm_page_physget(paddr_t *pap)
{
	if (next_physget >= 0x07C00000)
		return false;
	*pap = next_physget;
	next_physget += PAGE_SIZE;
	return true;
}

void
pmap_env_boot(void)
{
	mem_fixture_init();
	pmap_fixture_boot();
	for (int i = 0; i < PMAP_ENV_NPAGES; i++) {
		pages[i].phys_addr = PMAP_ENV_MANAGED + (paddr_t)i * PAGE_SIZE;
		VM_MDPAGE_INIT(&pages[i].mdpage);
	}
	if (!pmap_initialized)
		pmap_init();
}

struct vm_page *
pmap_env_page(int i)
{
	return &pages[i];
}

paddr_t
pmap_env_pa(int i)
{
	return pages[i].phys_addr;
}

void
pmap_env_set_current(struct pmap *pm)
{
	env_vmspace.vm_map.pmap = pm;
	curlwp->l_proc->p_vmspace = &env_vmspace;
}
