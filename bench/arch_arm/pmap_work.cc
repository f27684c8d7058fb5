// Kernel-world workloads of the pmap benchmark: address-space switches,
// a small address space's fork and exit, and an unmap of 64 pages, over
// the pmap's test environment. The core model counts the cache and TLB
// operations each one issues.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_map.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pmap.h"
#include "tests/arch/arm/pmap_env.h"
#include "tests/arch/arm/cp15_ops.h"

namespace {

struct proc procs[2];
struct lwp lwps[3];	// two of process 0, one of process 1
struct vmspace spaces[2];
struct pmap *pms[2];
constexpr vaddr_t UVA = 0x100000;

void
map_pages(struct pmap *pm, vaddr_t va, int first, int n)
{
	for (int i = 0; i < n; i++)
		pmap_enter(pm, va + (vaddr_t)i * PAGE_SIZE, pmap_env_pa(first + i),
		    VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ | VM_PROT_WRITE);
	pmap_update(pm);
}

void
switch_to(struct lwp *from, struct lwp *to)
{
	pmap_deactivate(from);
	curcpu()->ci_curlwp = to;
	pmap_previous_active_lwp = from;
	pmap_activate(to);
}

} // namespace

void
pmap_bench_setup(void)
{
	pmap_env_boot();
	for (int i = 0; i < 2; i++) {
		pms[i] = pmap_create();
		spaces[i].vm_map.pmap = pms[i];
		procs[i].p_vmspace = &spaces[i];
		map_pages(pms[i], UVA, 8 * i, 8);
	}
	lwps[0].l_proc = lwps[1].l_proc = &procs[0];
	lwps[2].l_proc = &procs[1];
	// Start in process 0.
	struct lwp *boot = curlwp;
	curcpu()->ci_curlwp = &lwps[0];
	pmap_previous_active_lwp = boot;
	pmap_activate(&lwps[0]);
}

int64_t
pmap_bench_op(int which)
{
	return cp15_ops((cp15_op)which);
}

void
pmap_bench_reset(void)
{
	cp15_ops_reset();
}

// Switches between the two processes, n round trips.
void
pmap_bench_switch_procs(long n)
{
	for (long i = 0; i < n; i++) {
		switch_to(&lwps[0], &lwps[2]);
		switch_to(&lwps[2], &lwps[0]);
	}
}

// Switches between two LWPs of one process, n round trips.
void
pmap_bench_switch_lwps(long n)
{
	for (long i = 0; i < n; i++) {
		switch_to(&lwps[0], &lwps[1]);
		switch_to(&lwps[1], &lwps[0]);
	}
}

// A child of 16 pages made, run and torn down on its exit, n times: the
// switch into it, its mappings, the teardown while it is current, the
// switch back to the parent and its pmap's destruction.
void
pmap_bench_fork_exit(long n)
{
	struct proc child;
	struct vmspace vs;
	struct lwp cl;
	memset(&child, 0, sizeof child);
	memset(&cl, 0, sizeof cl);
	cl.l_proc = &child;
	child.p_vmspace = &vs;
	for (long i = 0; i < n; i++) {
		struct pmap *pm = pmap_create();
		vs.vm_map.pmap = pm;
		child.p_flag = 0;
		switch_to(&lwps[0], &cl);
		map_pages(pm, UVA, 32, 12);			// text, data
		map_pages(pm, 0xBFFFC000, 44, 4);		// stack
		pmap_remove_all(pm);
		pmap_remove(pm, UVA, UVA + 12 * PAGE_SIZE);
		pmap_remove(pm, 0xBFFFC000, 0xC0000000);
		pmap_update(pm);
		child.p_flag = 0x2000;				// exiting
		switch_to(&cl, &lwps[0]);
		pmap_destroy(pm);
	}
}

// Maps 64 referenced pages into the current process and unmaps them, n
// times; ops[] gathers the operations of the unmaps alone.
void
pmap_bench_munmap64(long n, int64_t *ops)
{
	struct pmap *pm = pms[0];
	for (long i = 0; i < n; i++) {
		map_pages(pm, 0x400000, 64, 64);
		cp15_ops_reset();
		pmap_remove(pm, 0x400000, 0x400000 + 64 * PAGE_SIZE);
		pmap_update(pm);
		for (int op = 0; op <= CP_DACR; op++)
			ops[op] += cp15_ops((cp15_op)op);
	}
}
