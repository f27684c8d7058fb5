#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/kvm.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/support/tsup_proc.h"

static uint8_t *upage[UPAGES];

static void
user_setup(void)
{
	enum : uint32_t { L2_SMALL = 0x2, L2_AP_RW = 0xff0, L1_COARSE = 0x11 };

	uint32_t *l2 = (uint32_t *)ktest_kvm_alloc(PAGE_SIZE);
	const uint32_t l1d = ((vaddr_t)l2 - KERNEL_BASE + hw_ram_base()) | L1_COARSE;
	const uint32_t ttb = hw_cp15_read(2, 0, 0, 0) & 0xffffc000u;
	hw_phys_write(ttb, &l1d, 4);
	for (int i = 0; i < UPAGES; i++) {
		upage[i] = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE);
		const vaddr_t uva = UBASE + (vaddr_t)i * PAGE_SIZE;
		l2[(uva >> 12) & 0xff] =
		    ((vaddr_t)upage[i] - KERNEL_BASE + hw_ram_base()) | L2_AP_RW | L2_SMALL;
	}
	hw_cp15_write(8, 0, 7, 0, 0);
}

void *
ukva(vaddr_t uaddr)
{
	const vaddr_t off = uaddr - UBASE;
	return upage[off / PAGE_SIZE] + off % PAGE_SIZE;
}

void
proc_boot(bool models)
{
	// User pages come before the kernel-memory arenas take the rest of RAM.
	ktest_kvm_init();
	user_setup();
	thread_boot();
	tsup_proc_start(models);
}

struct proc *
proc_spawn(struct proc *parent, uid_t uid, gid_t gid)
{
	return tsup_proc_spawn(parent, uid, gid, "child");
}

void
proc_become(struct proc *p)
{
	tsup_proc_become(p);
}
