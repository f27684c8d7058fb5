// The trap tests' process over the VM system: a vmspace of the real VM
// system and pmap, activated on the core, the program copied in through
// the user-memory routines (whose faults the abort path resolves).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallvar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "tests/runner/kvm.h"
#include "tests/uvm/uvm_env.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"

namespace {

bool booted;
// The address space of the last set-up, freed by the next one unless trap_env_forget has let go of
// it.
struct vmspace *space;

// Maps anonymous memory at exactly va, as UVM_FLAG_FIXED demands. No page is supplied here; the
// first access faults and the VM system provides a zeroed one.
void
map_anon(vaddr_t va, vsize_t size, vm_prot_t prot)
{
	const int error = uvm_map(&space->vm_map, &va, size, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(prot, VM_PROT_ALL, MAP_INHERIT_COPY, UVM_ADV_NORMAL,
	        UVM_FLAG_FIXED | UVM_FLAG_COW));
	if (error != 0)
		panic("trap_env: uvm_map %#lx: %d", (u_long)va, error);
}

void
load_segment(vaddr_t start, const uint8_t *data, uint32_t filesz, uint32_t memsz, bool writable)
{
	const vaddr_t va = trunc_page(start);
	// All rights are given whatever writable says, because copyout stores through this user
	// mapping. Only filesz bytes are copied, so the rest up to memsz reads as zero.
	map_anon(va, round_page(start + memsz) - va, VM_PROT_ALL);
	if (copyout(data, (void *)start, filesz) != 0)
		panic("trap_env: program segment at %#lx not written", (u_long)start);
}

} // namespace

void
trap_env_setup(void)
{
	if (!booted)
		uvm_env_boot();
	struct lwp * const l = curlwp;
	if (!booted) {
		arm_trap_init();
		undefined_init();
		if (l->l_proc == nullptr)
			l->l_proc = &proc0;
		booted = true;
	}
	// The old space is taken off the core and out of the process before it is freed, so neither is
	// left pointing at freed memory.
	if (space != nullptr) {
		pmap_deactivate(l);
		l->l_proc->p_vmspace = nullptr;
		uvmspace_free(space);
	}
	space = uvm_env_vmspace();
	l->l_proc->p_vmspace = space;
	pmap_activate(l);
	map_anon(TRAP_RO_PAGE, PAGE_SIZE, VM_PROT_READ);
	// Two pages, so the range also covers TRAP_LATE_PAGE at 0x00302000. That page is mapped but
	// not resident, and its first touch is resolved as an ordinary VM fault.
	map_anon(TRAP_RW_PAGE, 2 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE);

	struct pcb * const pcb = lwp_getpcb(l);
	if (pcb->pcb_tf == nullptr)
		pcb->pcb_tf = (struct trapframe *)ktest_kvm_alloc(PAGE_SIZE);
	memset(pcb->pcb_tf, 0, sizeof(struct trapframe));
	l->l_private = (void *)0x1234abcdUL;
	l->l_proc->p_emul = &emul_zorvex;
	syscall_intern(l->l_proc);
	cpu_control(0x2, 0x2);	// alignment faults on
}

void
trap_env_forget(void)
{
	// The pointer is dropped, not freed. Were it kept, the next set-up would free a space its
	// process also frees.
	space = nullptr;
}

bool
trap_env_load(const char *name, struct trapframe *tf)
{
	uint32_t entry;
	if (!trap_image_read(name, &entry))
		return false;
	trap_image_segments(load_segment);
	map_anon(TRAP_STACK_TOP - 4 * PAGE_SIZE, 4 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE);
	cpu_icache_sync_all();
	memset(tf, 0, sizeof(*tf));
	tf->tf_spsr = PSR_USR32_MODE;
	tf->tf_pc = entry;
	tf->tf_usr_sp = TRAP_STACK_TOP;
	return true;
}

// The kva argument is ignored: the page gets fresh anonymous memory, so nothing written through a
// kernel address shows up at uva.
void
trap_env_map(vaddr_t uva, void *kva, bool writable)
{
	map_anon(uva, PAGE_SIZE, writable ? VM_PROT_READ | VM_PROT_WRITE : VM_PROT_READ);
}

// There is no fixed kernel view of the pages here, so the result is null for every i and callers
// must not dereference it.
void *
trap_env_page(int i)
{
	return nullptr;
}
