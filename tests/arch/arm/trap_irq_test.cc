// An interrupt taken while the program runs in user mode: the handler runs
// from the user frame, the AST it posts is taken before the interrupted
// instruction resumes, and the program goes on as if nothing happened.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/pic/picvar.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/tpic.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"

static int irq_runs;
static uint64_t traps_at_irq;
static uint32_t irq_spsr, irq_pc;

// Established without an argument: it gets the interrupted frame.
static int
post_ast(void *arg)
{
	const struct trapframe *tf = (const struct trapframe *)arg;
	irq_spsr = tf->tf_spsr;
	irq_pc = tf->tf_pc;
	irq_runs++;
	tpic_clear(3);
	traps_at_irq = curcpu()->ci_data.cpu_ntrap;
	curcpu()->ci_astpending = 1;
	return 1;
}

KTEST(arm_trap, interrupt_from_user_mode_takes_the_ast_before_resuming)
{
	trap_env_setup();
	tpic_attach();
	KT_ASSERT(intr_establish(3, IPL_VM, IST_LEVEL, post_ast, nullptr) != nullptr);
	// Raised while the kernel has IRQs off: taken at the first user
	// instruction.
	hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	tpic_assert(3);
	KT_EXPECT_EQ(irq_runs, 0);
	trap_run_case(1);
	KT_EXPECT_EQ(irq_runs, 1);
	// Taken from user mode at the program's first instruction.
	KT_EXPECT_EQ(irq_spsr & PSR_MODE, (uint32_t)PSR_USR32_MODE);
	KT_EXPECT_EQ(irq_pc, trap_env_symbol("_start"));
	KT_EXPECT_EQ(trap_run.status, 0);
	KT_EXPECT(trap_run_out_has("getpid_a 0000002a 00000007"));
	// The AST counted a trap before any system call was made.
	KT_EXPECT(curcpu()->ci_data.cpu_ntrap > traps_at_irq);
	KT_EXPECT_EQ(curcpu()->ci_astpending, 0);
}
