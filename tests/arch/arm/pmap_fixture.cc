// The start-up code's part for pmap tests: its first-level table in the
// first MiB of RAM (which the test runner never hands out), RAM mapped
// with sections, boot L2 tables for the VM range and a scratch range.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/vmparam.h"
#include "arch/arm/arm32/pmap_internal.h"
#include "tests/arch/arm/pmap_fixture.h"


namespace {

constexpr paddr_t L1_PA = 0x8000;		// 16 KiB aligned
constexpr paddr_t L2_PA = 0xc000;		// boot L2 pages, 4 of them
constexpr paddr_t EXTRA_L1_PA = 0x20000;	// user first-level tables
constexpr int EXTRA_L1_MAX = 4;

bool booted;
int extra_l1s;
pv_addr_t boot_l2[3];
struct l1_ttable extra_l1[EXTRA_L1_MAX];

const struct pmap_devmap devmap[] = {
	{PMAP_FIXTURE_DEVVA, 0xF1000000UL, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{0, 0, 0, 0, 0},
};

vaddr_t
ptov(paddr_t pa)
{
	return KERNEL_BASE + pa;
}

} // namespace

void
pmap_fixture_boot(void)
{
	if (booted)
		return;
	booted = true;
	if (cputype == 0)
		set_cpufuncs();
	const paddr_t base = hw_ram_base();
	vector_page = ARM_VECTORS_HIGH;

	memset((void *)ptov(base + L1_PA), 0, L1_TABLE_SIZE);
	kernel_l1pt.pv_pa = base + L1_PA;
	kernel_l1pt.pv_va = ptov(base + L1_PA);
	kernel_l1pt.pv_size = L1_TABLE_SIZE;
	const vaddr_t l1 = kernel_l1pt.pv_va;

	const vaddr_t linked[3] = {PMAP_FIXTURE_VSTART, PMAP_FIXTURE_SCRATCH, 0xFFC00000UL};
	for (int i = 0; i < 3; i++) {
		boot_l2[i].pv_pa = base + L2_PA + (paddr_t)i * PAGE_SIZE;
		boot_l2[i].pv_va = ptov(boot_l2[i].pv_pa);
		boot_l2[i].pv_size = PAGE_SIZE;
		memset((void *)boot_l2[i].pv_va, 0, PAGE_SIZE);
		pmap_link_l2pt(l1, linked[i], &boot_l2[i]);
	}
	pmap_map_chunk(l1, KERNEL_BASE, base, hw_ram_size(), VM_PROT_READ | VM_PROT_WRITE,
	    PTE_CACHE);
	// The boot tables themselves, write-through as the pmap wants them.
	pmap_map_chunk(l1, KERNEL_BASE + base, base, L1_S_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_PAGETABLE);
	pmap_devmap_bootstrap(l1, devmap);

	cpu_domains(DOMAIN_CLIENT << (PMAP_DOMAIN_KERNEL * 2));
	cpu_setttb((uint32_t)kernel_l1pt.pv_pa);
	cpu_tlb_flushID();
	// System protection: AP 0 is kernel read-only.
	cpu_control(CPU_CONTROL_MMU_ENABLE | CPU_CONTROL_SYST_ENABLE,
	    CPU_CONTROL_MMU_ENABLE | CPU_CONTROL_SYST_ENABLE);

	const int was_cold = cold;
	cold = 1;
	pmap_bootstrap(PMAP_FIXTURE_VSTART, PMAP_FIXTURE_VEND);
	cold = was_cold;
}

void
pmap_fixture_add_l1(int n)
{
	for (; n > 0 && extra_l1s < EXTRA_L1_MAX; n--, extra_l1s++) {
		vaddr_t va = ptov(hw_ram_base() + EXTRA_L1_PA + (paddr_t)extra_l1s * L1_TABLE_SIZE);
		memcpy((void *)va, (void *)kernel_l1pt.pv_va, L1_TABLE_SIZE);
		pmap_init_l1(&extra_l1[extra_l1s], (pd_entry_t *)va);
	}
}
