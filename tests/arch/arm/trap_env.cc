// The trap tests' process and address space.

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
#include "arch/arm/include/trap.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/kvm.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"

namespace {

enum : uint32_t {
	L1_COARSE = 0x11,	// coarse table, domain 0
	L2_SMALL = 0x2,
	L2_AP_RW = 0xff0,	// user read/write, every subpage
	L2_AP_RO = 0xaa0,	// user read-only
	STACK_PAGES = 4,
};

bool booted;
void *pages[3];
uint32_t ttb;

uint32_t
kvtophys(const void *kva)
{
	// Works only for addresses in the kernel's linear mapping of RAM, where virtual and physical
	// differ by a constant.
	return (uint32_t)((vaddr_t)kva - KERNEL_BASE + hw_ram_base());
}

uint32_t *
l2_for(vaddr_t uva)
{
	// One four-byte first-level entry covers 1 MiB, so 0x00300000 uses entry 3, at ttb + 12.
	const uint32_t l1pa = ttb + (uint32_t)(uva >> 20) * 4;
	uint32_t d;
	hw_phys_read(l1pa, &d, 4);
	// Type 1 marks a coarse table already there. It is reused, so pages mapped earlier in the same
	// MiB survive; its address is the descriptor without the low ten bits.
	if ((d & 3) == 1)
		return (uint32_t *)(KERNEL_BASE + (d & ~0x3ffu) - hw_ram_base());
	uint32_t *t = (uint32_t *)ktest_kvm_alloc(PAGE_SIZE);
	d = kvtophys(t) | L1_COARSE;
	hw_phys_write(l1pa, &d, 4);
	return t;
}

} // namespace

void
trap_env_map(vaddr_t uva, void *kva, bool writable)
{
	uint32_t *l2 = l2_for(uva);
	// Bits 12 to 19 pick one of the table's 256 entries: 0x00301000 gives entry 1.
	l2[(uva >> 12) & 0xff] = kvtophys(kva) | (writable ? L2_AP_RW : L2_AP_RO) | L2_SMALL;
	// Without the flush the core could go on using an older translation of this page.
	cpu_tlb_flushID();
}

void *
trap_env_page(int i)
{
	return pages[i];
}

void
trap_env_setup(void)
{
	if (!booted) {
		sync_boot(PRI_KERNEL);
		set_cpufuncs();
		arm_trap_init();
		undefined_init();
		booted = true;
	}
	// The low 14 bits of the base register are not part of the address, as the table is 16 KiB
	// aligned.
	ttb = hw_cp15_read(2, 0, 0, 0) & 0xffffc000u;
	// A fresh user space: every user MiB unmapped.
	const uint32_t zero = 0;
	for (uint32_t mb = 0; mb < (KERNEL_BASE >> 20); mb++)
		hw_phys_write(ttb + mb * 4, &zero, 4);
	cpu_tlb_flushID();
	for (int i = 0; i < 3; i++)
		pages[i] = ktest_kvm_alloc(PAGE_SIZE);
	trap_env_map(TRAP_RO_PAGE, pages[0], false);
	trap_env_map(TRAP_RW_PAGE, pages[1], true);

	struct lwp * const l = curlwp;
	struct pcb * const pcb = lwp_getpcb(l);
	// The frame is allocated once and kept; later set-ups only clear it.
	if (pcb->pcb_tf == nullptr)
		pcb->pcb_tf = (struct trapframe *)ktest_kvm_alloc(PAGE_SIZE);
	memset(pcb->pcb_tf, 0, sizeof(struct trapframe));
	l->l_private = (void *)0x1234abcdUL;
	l->l_proc->p_emul = &emul_zorvex;
	syscall_intern(l->l_proc);
	cpu_control(0x2, 0x2);	// alignment faults on
}

static void
map_segment(vaddr_t start, const uint8_t *data, uint32_t filesz, uint32_t memsz, bool writable)
{
	// Covers each page the segment touches: a start of 0x8100 with memsz 0x1000 ends at 0x9100 and
	// takes the pages 0x8000 and 0x9000.
	for (vaddr_t va = trunc_page(start); va < start + memsz; va += PAGE_SIZE) {
		uint8_t *kp = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE);
		for (vaddr_t a = va; a < va + PAGE_SIZE; a++) {
			// Only file bytes are copied. The rest of the page, including the part between filesz
			// and memsz, stays as the allocator gave it.
			if (a >= start && a < start + filesz)
				kp[a - va] = data[a - start];
		}
		trap_env_map(va, kp, writable);
	}
}

bool
trap_env_load(const char *name, struct trapframe *tf)
{
	uint32_t entry;
	if (!trap_image_read(name, &entry))
		return false;
	trap_image_segments(map_segment);
	// Counts down from the top, so the pages run from 0x3ff000 to 0x3fc000. The initial stack
	// pointer lies just past the highest one, which suits a stack that decrements before it
	// stores.
	for (uint32_t i = 1; i <= STACK_PAGES; i++)
		trap_env_map(TRAP_STACK_TOP - i * PAGE_SIZE, ktest_kvm_alloc(PAGE_SIZE), true);
	// The code was written as data through the kernel mapping, so the instruction cache must be
	// synced before the program runs.
	cpu_icache_sync_all();

	memset(tf, 0, sizeof(*tf));
	tf->tf_spsr = PSR_USR32_MODE;
	tf->tf_pc = entry;
	tf->tf_usr_sp = TRAP_STACK_TOP;
	return true;
}
