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
#include "tests/support/tsup_user.h"

static uint8_t *upage[UPAGES];

static paddr_t
kvtophys(const void *kva)
{
	return (vaddr_t)kva - KERNEL_BASE + hw_ram_base();
}

static void
user_setup(void)
{
	uint32_t *l2 = (uint32_t *)ktest_kvm_alloc(PAGE_SIZE);
	tsup_user_table(UBASE, kvtophys(l2), 0);
	for (int i = 0; i < UPAGES; i++) {
		upage[i] = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE);
		tsup_user_page(l2, UBASE + (vaddr_t)i * PAGE_SIZE, kvtophys(upage[i]));
	}
	tsup_user_flush();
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
	static bool booted;
	if (booted)
		return;
	booted = true;
	// User pages come before the kernel-memory arenas take the rest of RAM:
	// after them there is none left, and the user table would be written
	// through a null page.
	if (thread_env_booted())
		panic("proc_boot: the thread services were booted first; boot processes first");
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
