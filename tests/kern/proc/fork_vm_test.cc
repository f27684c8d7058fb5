// fork over the real VM system: the child's first LWP gets a u-area from
// the kernel map, and its address space is a copy-on-write copy of the
// parent's.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/kthread.h"
#include "sys/sysctl.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "secmodel/secmodel.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/support/tsup_proc.h"

namespace {

void
never_runs(void *)
{
	for (;;)
		(void)kpause("child", false, 0, nullptr);
}

} // namespace

KTEST(fork_vm, the_child_gets_a_vm_uarea_and_a_copy_on_write_address_space)
{
	uvm_env_boot();
	lwpinit();
	tsup_proc_start(false);
	lwp0_init();
	kthread_sysinit();

	// The parent: a process of proc0's with an address space of its own.
	struct proc *p1 = tsup_proc_spawn(&proc0, 0, 0, "parent");
	p1->p_vmspace = uvm_env_vmspace();

	struct vm_map *m1 = &p1->p_vmspace->vm_map;
	vaddr_t va = 0x100000;
	KT_ASSERT_EQ(uvm_map(m1, &va, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	                     UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_RW, UVM_INH_COPY, UVM_ADV_NORMAL,
	                                 UVM_FLAG_COW)),
	             0);
	KT_ASSERT_EQ(uvm_env_write(m1, va, 0x5a), 0);

	struct proc *saved = curlwp->l_proc;
	curlwp->l_proc = p1;
	struct proc *p2 = nullptr;
	register_t rv[2];
	KT_ASSERT_EQ(fork1(curlwp, 0, 20, nullptr, 0, never_runs, nullptr, rv, &p2), 0);
	curlwp->l_proc = saved;

	KT_ASSERT(p2 != nullptr);
	KT_EXPECT(p2->p_vmspace != p1->p_vmspace);
	struct lwp *l2 = LIST_FIRST(&p2->p_lwps);
	KT_ASSERT(l2 != nullptr);
	struct vm_map_entry *e;
	KT_EXPECT(uvm_map_lookup_entry(kernel_map, uvm_lwp_getuarea(l2), &e));

	struct vm_map *m2 = &p2->p_vmspace->vm_map;
	uint8_t b = 0;
	KT_EXPECT_EQ(uvm_env_read(m2, va, &b), 0);
	KT_EXPECT_EQ(b, 0x5a);
	KT_EXPECT_EQ(uvm_env_write(m2, va, 0x33), 0);
	KT_EXPECT_EQ(uvm_env_read(m1, va, &b), 0);
	KT_EXPECT_EQ(b, 0x5a);
	KT_EXPECT_EQ(uvm_env_read(m2, va, &b), 0);
	KT_EXPECT_EQ(b, 0x33);
}
