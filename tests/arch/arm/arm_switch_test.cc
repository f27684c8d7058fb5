// Context switch between LWPs on kernel stacks.

#include "sys/types.h"
#include "sys/lwp.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"

// Checks cpu_switchto and cpu_lwp_fork using three LWPs, where entry 0 stands for the running test
// itself. setup_lwps must come first, since it gives each LWP its stack area and makes entry 0
// current. The forked LWPs then hand the CPU on by explicit switches, leaving what they saw in
// startup_prev and seen for the test to check afterwards.
static struct lwp lwps[3];
static struct lwp *startup_prev[3];
static struct lwp *seen[8];
static int nseen;

// The scheduler's half of a new LWP's start, as far as this test needs it.
void
lwp_startup(struct lwp *prev, struct lwp *new_lwp)
{
	// The subtraction yields the slot, so new_lwp must point into lwps.
	startup_prev[new_lwp - lwps] = prev;
}

static void
note(struct lwp *prev)
{
	// Results past the eighth are dropped rather than written beyond the array.
	if (nseen < (int)__arraycount(seen))
		seen[nseen++] = prev;
}

// LWP 1 and 2 pass the CPU around: 1 -> 2 -> 0, then 0 -> 1 -> 0.
static void
lwp1_main(void *arg)
{
	KT_EXPECT_EQ((uintptr_t)arg, 1u);
	KT_EXPECT(curcpu()->ci_curlwp == &lwps[1]);
	KT_EXPECT(curcpu()->ci_curpcb == lwps[1].l_addr);
	note(cpu_switchto(&lwps[1], &lwps[2], false));
	// Looping keeps the entry function from returning; each resume records who switched here, then
	// yields to LWP 0.
	for (;;)
		note(cpu_switchto(&lwps[1], &lwps[0], false));
}

static void
lwp2_main(void *arg)
{
	KT_EXPECT_EQ((uintptr_t)arg, 2u);
	for (;;)
		note(cpu_switchto(&lwps[2], &lwps[0], false));
}

static void
setup_lwps(void)
{
	for (struct lwp &l : lwps) {
		l.l_addr = (struct pcb *)ktest_kvm_alloc(USPACE);
		l.l_cpu = curcpu();
	}
	curcpu()->ci_curlwp = &lwps[0];
	curcpu()->ci_curpcb = lwps[0].l_addr;
}

KTEST(arm_switch, two_lwps_switch_and_return_the_previous)
{
	setup_lwps();
	cpu_lwp_fork(&lwps[0], &lwps[1], nullptr, 0, lwp1_main, (void *)1);
	cpu_lwp_fork(&lwps[0], &lwps[2], nullptr, 0, lwp2_main, (void *)2);

	struct lwp *prev = cpu_switchto(&lwps[0], &lwps[1], false);
	// LWP 2 made the switch back, so it is the previous one, although LWP 0 had switched to LWP 1.
	KT_EXPECT(prev == &lwps[2]);
	KT_EXPECT(startup_prev[1] == &lwps[0]);
	KT_EXPECT(startup_prev[2] == &lwps[1]);
	KT_EXPECT(curcpu()->ci_curlwp == &lwps[0]);
	KT_EXPECT(curcpu()->ci_curpcb == lwps[0].l_addr);
	KT_EXPECT(pmap_previous_active_lwp == &lwps[2]);

	prev = cpu_switchto(&lwps[0], &lwps[1], false);
	KT_EXPECT(prev == &lwps[1]);
	// Only LWP 1 has been resumed so far; LWP 2 is still inside its first switch.
	KT_ASSERT_EQ(nseen, 1);
	KT_EXPECT(seen[0] == &lwps[0]);	// LWP 1's first switch came back from 0

	// The stacks are kernel memory, as on the board.
	KT_EXPECT((vaddr_t)lwps[1].l_addr->pcb_ctx[0] >= KERNEL_BASE);
}

KTEST(arm_switch, forked_lwp_gets_parent_frame_and_new_user_stack)
{
	setup_lwps();
	struct pcb *pcb0 = lwps[0].l_addr;
	// Stepping back one trapframe from the area's end puts the frame at its very top.
	struct trapframe *tf0 = (struct trapframe *)((vaddr_t)pcb0 + USPACE) - 1;
	for (int i = 0; i < 19; i++)
		((uint32_t *)tf0)[i] = 0x100 + i;
	pcb0->pcb_tf = tf0;
	lwps[0].l_md.md_flags = 0x3;

	cpu_lwp_fork(&lwps[0], &lwps[1], (void *)0x7f000000, 0x4000, lwp1_main, (void *)1);
	struct pcb *pcb1 = lwps[1].l_addr;
	struct trapframe *tf1 = pcb1->pcb_tf;
	KT_EXPECT_EQ((vaddr_t)tf1, (vaddr_t)pcb1 + USPACE - sizeof(struct trapframe));
	KT_EXPECT_EQ(tf1->tf_usr_sp, 0x7f004000u);
	for (int i = 0; i < 19; i++) {
		// The stack pointer is the one word that differs: 0x7f000000 + 0x4000 = 0x7f004000.
		if (&((uint32_t *)tf1)[i] != &tf1->tf_usr_sp)
			KT_EXPECT_EQ(((uint32_t *)tf1)[i], 0x100u + i);
	}
	KT_EXPECT_EQ(lwps[1].l_md.md_flags, 0x1);

	// With a null stack the child keeps the parent's user stack pointer.
	cpu_lwp_fork(&lwps[0], &lwps[2], nullptr, 0, lwp2_main, (void *)2);
	KT_EXPECT_EQ(lwps[2].l_addr->pcb_tf->tf_usr_sp, tf0->tf_usr_sp);
}
