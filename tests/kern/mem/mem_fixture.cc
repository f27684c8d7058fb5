// Stands in for the VM system's kernel-memory layer (uvm_km_bootstrap,
// uvm_km_init, uvm_km_kmem_alloc, uvm_km_kmem_free and the arenas
// kmem_arena and kmem_va_arena it owns). The test runner maps all of RAM
// with sections, so every address of the range already has memory behind
// it: allocating kernel memory is taking the range from the arena.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/pool.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/evcnt.h"
#include "sys/vmem.h"
#include "tests/runner/kvm.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/kern/mem/mem_fixture.h"

vmem_t *kmem_arena;
vmem_t *kmem_va_arena;

namespace {

bool booted;
bool arenas_ready;
bool kmem_ready;
constexpr int MAXCALLS = 64;
struct mem_fixture_call calls[MAXCALLS];
int ncalls;
vmem_size_t max_size;

} // namespace

int
uvm_km_kmem_alloc(vmem_t *vm, vmem_size_t size, vm_flag_t flags, vmem_addr_t *addr)
{
	if (ncalls < MAXCALLS)
		calls[ncalls] = {vm, size};
	ncalls++;
	if (size > max_size)
		max_size = size;
	return vmem_alloc(vm, round_page(size), flags, addr);
}

void
uvm_km_kmem_free(vmem_t *vm, vmem_addr_t addr, vmem_size_t size)
{
	vmem_free(vm, addr, round_page(size));
}

void
mem_fixture_boot(void)
{
	if (booted)
		return;
	// The test body runs as the boot LWP, so that locks have an owner.
	sync_boot(200);
	booted = true;
}

void
mem_fixture_init_arenas(void)
{
	if (arenas_ready)
		return;
	mem_fixture_boot();
	vaddr_t start;
	vsize_t size;
	ktest_kvm_free_range(&start, &size);

	cold = 1;
	pool_subsystem_init();
	vmem_bootstrap();
	kmem_arena = vmem_create("kmem", start, size, PAGE_SIZE, nullptr,
	    nullptr, nullptr, 0, VM_NOSLEEP | VM_BOOTSTRAP, IPL_VM);
	vmem_init(kmem_arena);
	kmem_va_arena = vmem_create("kva", 0, 0, PAGE_SIZE, vmem_alloc,
	    vmem_free, kmem_arena, (size < 64 * 1024 * 1024 ? 16 : 32) * 1024,
	    VM_NOSLEEP | VM_BOOTSTRAP, IPL_VM);
	cold = 0;
	arenas_ready = true;
}

void
mem_fixture_init(void)
{
	mem_fixture_init_arenas();
	if (kmem_ready)
		return;
	kmem_init();
	kmeminit();
	kmem_ready = true;
	mem_fixture_reset_calls();
}

void
mem_fixture_reset_calls(void)
{
	ncalls = 0;
	max_size = 0;
}

vmem_size_t
mem_fixture_max_size(void)
{
	return max_size;
}

int
mem_fixture_ncalls(void)
{
	return ncalls;
}

const struct mem_fixture_call *
mem_fixture_call_at(int i)
{
	KASSERT(i < MAXCALLS);
	return &calls[i];
}
