// The machine state routines called directly: contexts, debugger
// registers, exec registers, sysarch, the table's slots and the AST exit.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/ucontext.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/machdep.h"
#include "tests/runner/ktest.h"
#include "tests/arch/arm/trap_env.h"

static vaddr_t test_entry;

// Stands in for the exec code's lookup. It ignores the package, which is why the tests can pass a
// null one to setregs.
vaddr_t
exec_entry_point(const struct exec_package *pack)
{
	return test_entry;
}

// Sets up the environment afresh and returns the current thread's user frame; some tests call it
// for the setup alone.
static struct trapframe *
frame(void)
{
	trap_env_setup();
	return lwp_getpcb(curlwp)->pcb_tf;
}

KTEST(arm_trap_unit, mcontext_accepts_only_user_mode_with_interrupts_on)
{
	struct trapframe *tf = frame();
	// Accepted are user mode (0x10), with the Thumb bit (0x30) or with condition flags
	// (0xf0000010). Refused are supervisor, system and FIQ mode (0x13, 0x1f, 0x11) and user mode
	// with IRQs (0x90) or FIQs (0x50) masked.
	static const struct {
		uint32_t cpsr;
		int	 error;
	} cases[] = {
		{0x10, 0}, {0x30, 0}, {0xf0000010, 0}, {0x13, EINVAL}, {0x90, EINVAL},
		{0x50, EINVAL}, {0x1f, EINVAL}, {0x11, EINVAL},
	};
	for (const auto &c : cases) {
		mcontext_t mc = {};
		mc.__gregs[_REG_CPSR] = c.cpsr;
		mc.__gregs[_REG_PC] = 0x8000;
		KT_EXPECT_EQ(cpu_mcontext_validate(curlwp, &mc), c.error);
		// Reset for each case, so that a refused context can be seen to leave both pc and status
		// untouched.
		tf->tf_pc = 0x1000;
		tf->tf_spsr = PSR_USR32_MODE;
		KT_EXPECT_EQ(cpu_setmcontext(curlwp, &mc, _UC_CPU), c.error);
		KT_EXPECT_EQ(tf->tf_pc, c.error ? 0x1000u : 0x8000u);
		KT_EXPECT_EQ(tf->tf_spsr, c.error ? (uint32_t)PSR_USR32_MODE : c.cpsr);
	}
	// Getting a context reports registers and the thread pointer.
	mcontext_t mc = {};
	u_int flags = 0;
	tf->tf_r7 = 77;
	tf->tf_usr_sp = 0x7000;
	cpu_getmcontext(curlwp, &mc, &flags);
	KT_EXPECT_EQ(flags, (u_int)(_UC_CPU | _UC_TLSBASE));
	KT_EXPECT_EQ(mc.__gregs[7], 77u);
	KT_EXPECT_EQ(mc.__gregs[_REG_SP], 0x7000u);
	KT_EXPECT_EQ(mc._mc_tlsbase, 0x1234abcdu);
}

KTEST(arm_trap_unit, debugger_registers_keep_user_mode)
{
	struct trapframe *tf = frame();
	struct reg r = {};
	for (int i = 0; i < 13; i++)
		r.r[i] = 100 + i;
	r.r_sp = 0x7ff0;
	r.r_lr = 0x1234;
	// Bit 0 of the pc selects Thumb. The status becomes the flags 0xa0000000, user mode 0x10 and
	// the Thumb bit 0x20, which is 0xa0000030, although r_cpsr itself has the Thumb bit clear.
	r.r_pc = 0x2001;
	r.r_cpsr = 0xa00000d3;	// flags, SVC mode, interrupts off: only the flags count
	tf->tf_spsr = PSR_USR32_MODE;
	KT_EXPECT_EQ(process_write_regs(curlwp, &r), 0);
	KT_EXPECT_EQ(tf->tf_spsr, 0xa0000030u);
	KT_EXPECT_EQ(tf->tf_r12, 112u);
	struct reg back;
	KT_EXPECT_EQ(process_read_regs(curlwp, &back), 0);
	KT_EXPECT_EQ(back.r_pc, 0x2001u);
	KT_EXPECT_EQ(back.r_sp, 0x7ff0u);
	KT_EXPECT_EQ(back.r_cpsr, 0xa0000030u);
	KT_EXPECT_EQ(process_set_pc(curlwp, 0x4000), 0);
	KT_EXPECT_EQ(tf->tf_spsr & PSR_T_bit, 0u);
	struct fpreg fp;
	// Filled with ones, so a zero read back must have been written by the call.
	memset(&fp, 0xff, sizeof(fp));
	KT_EXPECT_EQ(process_read_fpregs(curlwp, &fp), 0);
	KT_EXPECT_EQ(fp.fpr[99], 0);
}

KTEST(arm_trap_unit, exec_registers_and_thumb_entry)
{
	struct trapframe *tf = frame();
	// A leftover value that setregs has to clear.
	tf->tf_r5 = 55;
	test_entry = 0x10001;
	setregs(curlwp, nullptr, 0x7fff0000);
	KT_EXPECT_EQ(tf->tf_spsr, 0x30u);
	KT_EXPECT_EQ(tf->tf_pc, 0x10001u);
	KT_EXPECT_EQ(tf->tf_usr_lr, 0x10001u);
	KT_EXPECT_EQ(tf->tf_usr_sp, 0x7fff0000u);
	KT_EXPECT_EQ(tf->tf_r12, 0x7fff0000u);
	KT_EXPECT_EQ(tf->tf_svc_lr, 0x77777777u);
	KT_EXPECT_EQ(tf->tf_r5, 0u);
	// An even entry address starts the program in ARM state, so the status loses the Thumb bit:
	// 0x10 instead of 0x30.
	test_entry = 0x10000;
	setregs(curlwp, nullptr, 0x7fff0000);
	KT_EXPECT_EQ(tf->tf_spsr, 0x10u);
}

KTEST(arm_trap_unit, sysarch_operations)
{
	frame();
	// Nonzero at the start, so that the zero result of a successful call is seen to be stored.
	register_t rv[2] = {5, 5};
	// The address is a mapped page, so the error comes from the operation number 2 alone.
	struct sys_sysarch_args bad = {2, TRAP_RW_PAGE};
	KT_EXPECT_EQ(sys_sysarch(curlwp, &bad, rv), EINVAL);
	struct sys_sysarch_args unreadable = {0, 0x00800000};
	KT_EXPECT_EQ(sys_sysarch(curlwp, &unreadable, rv), EFAULT);
	struct sys_sysarch_args sync = {0, TRAP_RW_PAGE};
	KT_EXPECT_EQ(sys_sysarch(curlwp, &sync, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
	rv[0] = 5;
	// Operation 1 succeeds with a null parameter address, while operation 0 fails when its
	// parameters cannot be read.
	struct sys_sysarch_args drain = {1, 0};
	KT_EXPECT_EQ(sys_sysarch(curlwp, &drain, rv), 0);
	KT_EXPECT_EQ(rv[0], 0);
}

KTEST(arm_trap_unit, table_slots_keep_their_argument_counts)
{
	frame();
	static const struct {
		int	 num;
		int	 narg;
		int	 flags;
		int	 error;		// of a call with no handler in this image; -1 not called
	} cases[] = {
		{0, 9, 0x2, -1}, {11, 0, 0, ENOSYS}, {8, 0, 0, ENOSYS}, {175, 1, 0, ENOSYS},
		{197, 8, 0x801000, -1}, {198, 10, 0x31002, -1}, {199, 5, 0x91000, -1},
		{354, 6, 0x182000, -1}, {391, 0, 0, 0}, {474, 6, 0, ENOSYS}, {511, 0, 0, ENOSYS},
		{165, 2, 0, -1},
	};
	for (const auto &c : cases) {
		const struct sysent *e = &sysent[c.num];
		KT_EXPECT_EQ(e->sy_narg, c.narg);
		// Each argument takes one 32-bit word, so six arguments make 24 bytes.
		KT_EXPECT_EQ(e->sy_argsize, 4 * c.narg);
		KT_EXPECT_EQ(e->sy_flags, c.flags);
		if (c.error >= 0) {
			// Ten words are enough for the largest count in the table, that of slot 198.
			uint32_t args[10] = {};
			register_t rv[2] = {};
			KT_EXPECT_EQ((*e->sy_call)(curlwp, args, rv), c.error);
		}
	}
	KT_EXPECT_STREQ(syscallnames[20], "getpid");
	KT_EXPECT_STREQ(emul_zorvex.e_name, "zorvex");
	KT_EXPECT_EQ(emul_zorvex.e_ucsize, 256u);
}

KTEST(arm_trap_unit, ast_runs_only_on_the_way_to_user_mode)
{
	struct trapframe *tf = frame();
	struct cpu_info *ci = curcpu();
	const uint64_t traps = ci->ci_data.cpu_ntrap;

	// A frame that returns to supervisor mode must leave the AST pending and the trap count as it
	// was; the same request is then taken once the frame says user mode.
	tf->tf_spsr = PSR_SVC32_MODE;
	ci->ci_astpending = 1;
	exception_exit(tf);
	KT_EXPECT_EQ(ci->ci_astpending, 1);
	KT_EXPECT_EQ(ci->ci_data.cpu_ntrap, traps);

	tf->tf_spsr = PSR_USR32_MODE;
	exception_exit(tf);
	KT_EXPECT_EQ(ci->ci_astpending, 0);
	KT_EXPECT_EQ(ci->ci_data.cpu_ntrap, traps + 1);
	// Clears both mask bits, so the test ends with IRQs and FIQs enabled.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
}

KTEST(arm_trap_unit, fiq_claimants_stack_and_the_null_handler_returns)
{
	frame();
	// Takes the place of the vector page. The handler's code is copied from word 7, byte offset
	// 0x1c, which is the FIQ vector.
	static uint32_t vpage[1024] __attribute__((aligned(4096)));
	vector_page = (vaddr_t)vpage;
	// The two handlers differ in their first word, so vpage[7] tells which one is installed.
	static const uint32_t code_a[] = {0xe1a00000, 0xe25ef004};
	static const uint32_t code_b[] = {0xe3a08001, 0xe25ef004};
	static struct fiqregs regs_a = {1, 2, 3, 4, 5, 6}, regs_b = {7, 8, 9, 10, 11, 12};
	static struct fiqhandler a = {}, b = {}, big = {};
	a.fh_func = code_a;
	a.fh_size = sizeof(code_a);
	a.fh_regs = &regs_a;
	b.fh_func = code_b;
	b.fh_size = sizeof(code_b);
	b.fh_regs = &regs_b;
	big.fh_func = vpage;
	// Refused for its size; the claim by a that follows shows that nothing was left claimed.
	big.fh_size = 257;

	KT_EXPECT_EQ(fiq_claim(&big), EFBIG);
	KT_EXPECT_EQ(fiq_claim(&a), 0);
	KT_EXPECT_EQ(vpage[7], 0xe1a00000u);
	KT_EXPECT_EQ(hw_cpsr_read() & HW_PSR_F, 0u);
	// a does not let another go above it.
	KT_EXPECT_EQ(fiq_claim(&b), EBUSY);
	// Permission to be displaced belongs to the handler already installed, not to the newcomer.
	a.fh_flags = FH_CANPUSH;
	KT_EXPECT_EQ(fiq_claim(&b), 0);
	KT_EXPECT_EQ(vpage[7], 0xe3a08001u);
	struct fiqregs now;
	fiq_getregs(&now);
	KT_EXPECT_EQ(now.fr_r8, 7u);
	// Changes the live registers only. Finding 99 in regs_b after the release proves that
	// releasing saves them to the claimant's own set.
	now.fr_r9 = 99;
	fiq_setregs(&now);
	// Releasing the active one brings a back, registers and code.
	fiq_release(&b);
	KT_EXPECT_EQ(regs_b.fr_r9, 99u);
	KT_EXPECT_EQ(vpage[7], 0xe1a00000u);
	fiq_getregs(&now);
	KT_EXPECT_EQ(now.fr_r8, 1u);
	// The last one out leaves the null handler and FIQs off.
	fiq_release(&a);
	KT_EXPECT_EQ(vpage[7], 0xe25ef004u);
	KT_EXPECT_EQ(hw_cpsr_read() & HW_PSR_F, (uint32_t)HW_PSR_F);
	// Undoes the state left by the last release and detaches the test's page.
	hw_cpsr_set_if(HW_PSR_F, 0);
	vector_page = 0;
}
