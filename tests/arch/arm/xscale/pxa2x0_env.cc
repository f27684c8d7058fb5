/*
 * Answers the pmap and VM calls from two tables: a constant list of device windows and an array
 * that pmap_kenter_pa fills and pmap_kremove thins out. A new mapping takes two steps, an address
 * from uvm_km_alloc and then an entry for it, after which pmap_extract can translate it. Console
 * capture works separately, by swapping v_putc for a function that stores into pxa_env_console.
 * All of this state outlives a single test, so pxa_env_reset has to run between tests.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "sys/kmem.h"
#include "tests/runner/kvm.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"

struct pmap kernel_pmap_store;
struct vm_map *kernel_map;
bool pxa_env_va_fails;
char pxa_env_console[4096];

namespace {

const struct pmap_devmap devmap[] = {
	{PXA_ENV_ICU_VA, 0x40D00000u, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{PXA_ENV_CLKMAN_VA, 0x41300000u, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{PXA_ENV_GPIO_VA, 0x40E00000u, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{PXA_ENV_FFUART_VA, 0x40100000u, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
	{PXA_ENV_BTUART_VA, 0x40200000u, 0x100000, VM_PROT_READ | VM_PROT_WRITE, PTE_NOCACHE},
};

struct pxa_env_mapping maps[64];
int nmaps;
vaddr_t next_va = 0xd0000000u;

size_t console_len;
void (*saved_putc)(int);

void
capture(int c)
{
	// Carriage returns are dropped so that expected strings need only the newline. The last byte
	// is kept for the terminator, and output beyond it is discarded.
	if (c != '\r' && console_len < sizeof(pxa_env_console) - 1)
		pxa_env_console[console_len++] = (char)c;
	pxa_env_console[console_len] = '\0';
}

} // namespace

void
pxa_env_reset(void)
{
	nmaps = 0;
	pxa_env_va_fails = false;
	console_len = 0;
	pxa_env_console[0] = '\0';
}

void
pxa_env_capture(bool on)
{
	if (on) {
		console_len = 0;
		pxa_env_console[0] = '\0';
		// There is one slot for the old routine, so each start must be paired with a stop before
		// the next start.
		saved_putc = v_putc;
		v_putc = capture;
	} else {
		v_putc = saved_putc;
	}
}

const char *
pxa_env_panic(void (*fn)(void *), void *arg)
{
	panicstr = nullptr;
	const char *msg = panic_catch(fn, arg);
	panicstr = nullptr;
	return msg;
}

bool
pmap_extract(struct pmap *, vaddr_t va, paddr_t *pa)
{
	for (const struct pmap_devmap &d : devmap) {
		// One unsigned comparison checks both ends, as an address below the window wraps to a huge
		// offset. 0xFD300010 gives offset 0x10 and so 0x40E00010.
		if (va - d.pd_va < d.pd_size) {
			*pa = d.pd_pa + (va - d.pd_va);
			return true;
		}
	}
	for (int i = 0; i < nmaps; i++) {
		if (trunc_page(va) == maps[i].va) {
			*pa = maps[i].pa + (va & PAGE_MASK);
			return true;
		}
	}
	return false;
}

const struct pmap_devmap *
pmap_devmap_find_pa(paddr_t pa, psize_t size)
{
	for (const struct pmap_devmap &d : devmap)
		if (pa >= d.pd_pa && pa + size <= d.pd_pa + d.pd_size)
			return &d;
	return nullptr;
}

const struct pmap_devmap *
pmap_devmap_find_va(vaddr_t va, vsize_t size)
{
	for (const struct pmap_devmap &d : devmap)
		if (va >= d.pd_va && va + size <= d.pd_va + d.pd_size)
			return &d;
	return nullptr;
}

void
pmap_kenter_pa(vaddr_t va, paddr_t pa, vm_prot_t, u_int flags)
{
	if (nmaps < (int)__arraycount(maps))
		maps[nmaps++] = {va, pa, flags};
}

void
pmap_kremove(vaddr_t va, vsize_t len)
{
	// The last entry moves into the freed slot, so i stays put to test it too. Table order is not
	// kept, and indexes taken earlier may name another mapping.
	for (int i = 0; i < nmaps;) {
		if (maps[i].va >= va && maps[i].va < va + len)
			maps[i] = maps[--nmaps];
		else
			i++;
	}
}

void
pmap_update(struct pmap *)
{
}

vaddr_t
uvm_km_alloc(struct vm_map *, vsize_t size, vsize_t, uvm_flag_t)
{
	if (pxa_env_va_fails) {
		pxa_env_va_fails = false;
		return 0;
	}
	const vaddr_t va = next_va;
	// Rounding keeps every address page aligned, which the page comparison in pmap_extract relies
	// on.
	next_va += round_page(size);
	return va;
}

void
uvm_km_free(struct vm_map *, vaddr_t, vsize_t, uvm_flag_t)
{
}

int
pxa_env_nmappings(void)
{
	return nmaps;
}

const struct pxa_env_mapping *
pxa_env_mapping_at(int i)
{
	return &maps[i];
}

void *
device_private(device_t dev)
{
	return dev->dv_private;
}

const char *
device_xname(device_t dev)
{
	return dev != nullptr ? dev->dv_xname : "pxa0";
}

// Kernel memory for the DMA tag (tests/support/tsup_dma.cc): RAM behind
// the runner's section window, never given back.
void *
kmem_alloc(size_t size, km_flag_t)
{
	return ktest_kvm_alloc(size);
}

void *
kmem_zalloc(size_t size, km_flag_t)
{
	return ktest_kvm_alloc(size);
}

void
kmem_free(void *, size_t)
{
}
