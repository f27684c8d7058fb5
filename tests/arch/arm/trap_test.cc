// Exceptions and system calls through the real exception path: the trap
// tests' ARM program runs in user mode on the core model, from a trap
// frame, and every system call, abort and undefined instruction it causes
// goes through the handlers. The process's address space is written as
// page tables directly (no VM system yet); the VM system's fault
// resolution and the signal code are stood in for here.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/ucontext.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/kvm.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"

static struct trap_run_log &R = trap_run;

// --- Stand-in for the VM system's fault resolution: the late page is
// mapped on its first fault, a write to the read-only page is refused, the
// rest is not mapped.
int
uvm_fault_internal(struct vm_map *map, vaddr_t va, int ftype, int flags)
{
	R.nfault++;
	R.fault_va = va;
	R.fault_type = ftype;
	if (va == TRAP_LATE_PAGE) {
		trap_env_map(TRAP_LATE_PAGE, trap_env_page(2), true);
		return 0;
	}
	if (va == TRAP_RO_PAGE && (ftype & 0x2))
		return EACCES;
	return EFAULT;
}

// --- Stand-in for the system-call trace hooks: when switched on, every
// call is recorded on its way in and out, and one call number may be
// refused at the entry.
namespace {

struct trace_rec {
	register_t code;
	int narg;
	register_t args[SYSCALL_MAXARGS];
	int error;
	register_t rval0;
	bool exited;
};

bool trace_on;
register_t trace_refuse = -1;
struct trace_rec traces[64];
int ntraces;

} // namespace

bool
trace_is_enabled(struct proc *)
{
	return trace_on;
}

int
trace_enter(register_t code, const register_t *args, int narg)
{
	if (ntraces < 64) {
		struct trace_rec *t = &traces[ntraces++];
		*t = trace_rec{};
		t->code = code;
		t->narg = narg;
		for (int i = 0; i < narg && i < SYSCALL_MAXARGS; i++)
			t->args[i] = args[i];
	}
	return code == trace_refuse ? EJUSTRETURN : 0;
}

void
trace_exit(register_t code, register_t rval[], int error)
{
	if (ntraces > 0 && traces[ntraces - 1].code == code) {
		traces[ntraces - 1].exited = true;
		traces[ntraces - 1].error = error;
		traces[ntraces - 1].rval0 = rval[0];
	}
}

static bool
out_has(const char *s)
{
	return trap_run_out_has(s);
}

#define KT_EXPECT_OUT(s)							\
	do {									\
		if (!out_has(s)) {						\
			hw_test_note(R.out);					\
			KT_EXPECT(out_has(s));					\
		}								\
	} while (0)

KTEST(arm_trap, system_call_forms_numbers_arguments_and_results)
{
	trap_run_case(1);
	KT_EXPECT_EQ(R.status, 0);
	// Field 0xA and field 0 both reach getpid, with both result words.
	KT_EXPECT_OUT("getpid_a 0000002a 00000007");
	KT_EXPECT_OUT("getpid_0 0000002a 00000007");
	// 0x204 is call 4; Thumb SWI 4 and Thumb SWI 0 with 4 in r12.
	KT_EXPECT_OUT("write_204 00000003");
	KT_EXPECT_OUT("thumb 00000003");
	KT_EXPECT_OUT("thumb_r12 00000003");
	// An error: r0 the number, carry set; success clears the carry.
	KT_EXPECT_OUT("error 00000009 20000000");
	KT_EXPECT_OUT("ok 00000003 00000000");
	// Words 5 and 6 from the user stack.
	KT_EXPECT_OUT("six 0000065a");
	// The restart re-ran the same SWI with r0-r3 as they were.
	KT_EXPECT_EQ(R.restarts, 4);
	KT_EXPECT_OUT("restart 000000aa");
	KT_EXPECT_OUT("thumb_restart 0000000a");
	// An unassigned slot: ENOSYS and SIGSYS.
	KT_EXPECT_OUT("nosys ffffffb2");
	KT_EXPECT_EQ(R.nsigsys, 1);
	KT_EXPECT_EQ(curcpu()->ci_data.cpu_nsyscall, 15u);
}

KTEST(arm_trap, foreign_system_call_field_raises_sigill_with_address_and_word)
{
	trap_run_case(2);
	KT_EXPECT_EQ(R.status, -1);
	KT_EXPECT_EQ(R.sig.ksi_signo, SIGILL);
	KT_EXPECT_EQ(R.sig.ksi_code, ILL_ILLTRP);
	KT_EXPECT_EQ((uint32_t)R.sig.ksi_trap, 0xef900014u);
	KT_EXPECT_EQ(R.sig.ksi_addr, trap_env_symbol("swi_os9"));
}

KTEST(arm_trap, aborts_give_the_signal_code_and_exact_address)
{
	static const struct {
		int	 which;
		int	 signo, code;
		uint32_t addr;		// 0: not checked here
		int	 fault_type;	// what the VM system was asked, 0: not asked
	} cases[] = {
		{10, SIGSEGV, SEGV_MAPERR, 0x00800124, 1},
		{11, SIGSEGV, SEGV_ACCERR, TRAP_RO_PAGE + 8, 2},
		{12, SIGBUS, BUS_ADRALN, TRAP_RW_PAGE + 2, 0},
		{14, SIGSEGV, SEGV_ACCERR, 0xc0001000, 0},
		{15, SIGSEGV, SEGV_MAPERR, 0x00800000, 1},
	};
	for (const auto &c : cases) {
		trap_run_case(c.which);
		KT_EXPECT_EQ(R.status, -1);
		KT_EXPECT_EQ(R.sig.ksi_signo, c.signo);
		KT_EXPECT_EQ(R.sig.ksi_code, c.code);
		KT_EXPECT_EQ(R.sig.ksi_addr, c.addr);
		KT_EXPECT_EQ(R.fault_type, c.fault_type);
		KT_EXPECT_EQ(R.nfault, c.fault_type != 0 ? 1 : 0);
	}
}

KTEST(arm_trap, swap_fault_is_read_and_write_and_resolved_fault_retries)
{
	trap_run_case(13);
	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT_EQ(R.nfault, 1);
	KT_EXPECT_EQ(R.fault_va, (vaddr_t)TRAP_LATE_PAGE);
	KT_EXPECT_EQ(R.fault_type, 3);
	KT_EXPECT_OUT("swp 00000000");
	KT_EXPECT_OUT("after 00005a5a");
}

KTEST(arm_trap, thread_registers_breakpoints_and_undefined_words)
{
	trap_run_case(20);
	KT_EXPECT_OUT("tp_ro 1234abcd");
	KT_EXPECT_OUT("tp_rw feed0001");
	KT_EXPECT_EQ(lwp_getpcb(curlwp)->pcb_arm32.pcb32_user_pid_rw, 0xfeed0001);
	// A destination of sp is not emulated.
	KT_EXPECT_EQ(R.sig.ksi_signo, SIGILL);
	KT_EXPECT_EQ((uint32_t)R.sig.ksi_trap, 0xee1ddf70u);

	static const struct {
		int	 which;
		const char *sym;
		int	 signo, code;
		uint32_t trap;
	} cases[] = {
		{21, "insn_breakpoint", SIGTRAP, TRAP_BRKPT, 0},
		{22, "insn_undefined", SIGILL, ILL_ILLOPC, 0xe7f000f0},
		{23, "insn_vfp", SIGILL, ILL_ILLOPC, 0xee000a10},
		{24, "thumb_breakpoint", SIGTRAP, TRAP_BRKPT, 0},
	};
	for (const auto &c : cases) {
		trap_run_case(c.which);
		KT_EXPECT_EQ(R.status, -1);
		KT_EXPECT_EQ(R.sig.ksi_signo, c.signo);
		KT_EXPECT_EQ(R.sig.ksi_code, c.code);
		KT_EXPECT_EQ(R.sig.ksi_addr, trap_env_symbol(c.sym) & ~1u);
		KT_EXPECT_EQ((uint32_t)R.sig.ksi_trap, c.trap);
	}
}

KTEST(arm_trap, signal_frame_layout_and_setcontext_checks_the_mode)
{
	memset(&R, 0, sizeof(R));
	trap_env_setup();
	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	KT_ASSERT(trap_env_load("trap", tf));
	tf->tf_r0 = 30;
	R.deliver = true;
	if (__builtin_setjmp(trap_exit_jmp) == 0)
		user_return(curlwp, tf);

	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT_EQ(R.nsig, 1);
	const uint32_t frame = (R.sig_usr_sp - 384) & ~7u;
	char want[64];
	KT_EXPECT_OUT("handler 0000000b");
	snprintf(want, sizeof(want), "frame %08x %08x", frame, frame + 128);
	KT_EXPECT_OUT(want);
	KT_EXPECT_OUT("info 0000000b 00000001");
	KT_EXPECT_OUT("addr 00800124 00000005");
	// Mask valid, not on the alternate stack, registers and thread pointer.
	KT_EXPECT_OUT("flags 000c0005 00005150");
	KT_EXPECT_OUT("tls 1234abcd");
	// The privileged mode and masked interrupts are refused.
	KT_EXPECT_OUT("svc ffffffea");
	KT_EXPECT_OUT("irqoff ffffffea");
	KT_EXPECT_OUT("resumed");
}

KTEST(arm_trap, user_memory_faults_resolve_with_the_routines_direction)
{
	memset(&R, 0, sizeof(R));
	trap_env_setup();
	char buf[8] = {};
	((char *)trap_env_page(2))[0] = 'q';
	KT_EXPECT_EQ(copyin((const void *)(vaddr_t)TRAP_LATE_PAGE, buf, 1), 0);
	KT_EXPECT_EQ(buf[0], 'q');
	KT_EXPECT_EQ(R.fault_type, 1);
	KT_EXPECT_EQ(R.nfault, 1);
	// A write the VM system refuses comes back as its error.
	KT_EXPECT_EQ(copyout("x", (void *)(vaddr_t)(TRAP_RO_PAGE + 1), 1), EACCES);
	KT_EXPECT_EQ(R.fault_type, 2);
	KT_EXPECT_EQ(R.fault_va, (vaddr_t)TRAP_RO_PAGE);
	// From an interrupt handler nothing is resolved.
	curcpu()->ci_intr_depth = 1;
	KT_EXPECT_EQ(copyin((const void *)(vaddr_t)(TRAP_LATE_PAGE + 0x1000), buf, 1), EINVAL);
	curcpu()->ci_intr_depth = 0;
	KT_EXPECT_EQ(R.nfault, 2);
}

KTEST(arm_trap, kernel_abort_under_a_recovery_record_fails_the_routine)
{
	memset(&R, 0, sizeof(R));
	trap_env_setup();
	static char buf[16];
	const vaddr_t unmapped = KERNEL_BASE + hw_ram_size() + 0x100000;
	KT_EXPECT_EQ(kcopy((void *)unmapped, buf, 16), EFAULT);
	KT_EXPECT(curpcb->pcb_onfault == nullptr);
	// The kernel map was asked, for a read.
	KT_EXPECT_EQ(R.fault_va, trunc_page(unmapped));
	KT_EXPECT_EQ(R.fault_type, 1);
	KT_EXPECT_EQ(kcopy(buf, (void *)unmapped, 16), EFAULT);
	KT_EXPECT_EQ(R.fault_type, 2);
}

KTEST(arm_trap, forked_child_returns_zero_with_carry_clear)
{
	struct trapframe *tf = (trap_env_setup(), lwp_getpcb(curlwp)->pcb_tf);
	tf->tf_r0 = 1234;
	tf->tf_r1 = 5;
	tf->tf_spsr = PSR_USR32_MODE | PSR_C_bit;
	child_return(curlwp);
	KT_EXPECT_EQ(tf->tf_r0, 0u);
	KT_EXPECT_EQ(tf->tf_r1, 5u);
	KT_EXPECT_EQ(tf->tf_spsr, (uint32_t)PSR_USR32_MODE);
}

KTEST(arm_trap, signal_frame_on_the_alternate_stack_and_thumb_handler)
{
	memset(&R, 0, sizeof(R));
	trap_env_setup();
	struct lwp *l = curlwp;
	struct trapframe *tf = lwp_getpcb(l)->pcb_tf;
	uint8_t *rw = (uint8_t *)trap_env_page(1);
	memset(rw, 0xee, PAGE_SIZE);

	R.handler = 0x10001;	// Thumb
	R.tramp = 0x20000;
	R.saflags = SA_ONSTACK;
	trap_sigstk = {TRAP_RW_PAGE + 0x100, 0x503, 0};	// top 0x301603
	tf->tf_spsr = PSR_USR32_MODE;
	tf->tf_usr_sp = TRAP_RW_PAGE + 0xf00;
	tf->tf_r3 = 3;
	tf->tf_pc = 0x10400;
	ksiginfo_t ksi;
	trap_ksiginfo(&ksi, SIGSEGV, SEGV_MAPERR, 0x00800124, 5);
	mutex_enter(&l->l_proc->p_lock);
	sendsig_siginfo(&ksi, &trap_mask);
	mutex_exit(&l->l_proc->p_lock);

	const uint32_t fp = (TRAP_RW_PAGE + 0x100 + 0x503 - 384) & ~7u;
	KT_EXPECT_EQ(fp, 0x00301480u);
	KT_EXPECT_EQ(tf->tf_usr_sp, fp);
	KT_EXPECT_EQ(tf->tf_r0, (uint32_t)SIGSEGV);
	KT_EXPECT_EQ(tf->tf_r1, fp);
	KT_EXPECT_EQ(tf->tf_r2, fp + 128);
	KT_EXPECT_EQ(tf->tf_r5, fp + 128);
	KT_EXPECT_EQ(tf->tf_usr_lr, 0x20000u);
	KT_EXPECT_EQ(tf->tf_pc, 0x10001u);
	KT_EXPECT_EQ(tf->tf_spsr, (uint32_t)(PSR_USR32_MODE | PSR_T_bit));
	KT_EXPECT_EQ(trap_sigstk.ss_flags, SS_ONSTACK);

	// The frame: only the listed fields are nonzero.
	const uint8_t *f = rw + (fp - TRAP_RW_PAGE);
	const uint32_t *w = (const uint32_t *)f;
	KT_EXPECT_EQ(w[0], (uint32_t)SIGSEGV);
	KT_EXPECT_EQ(w[1], (uint32_t)SEGV_MAPERR);
	KT_EXPECT_EQ(w[3], 0x00800124u);
	KT_EXPECT_EQ(w[4], 5u);
	for (int i = 5; i < 32; i++)
		KT_EXPECT_EQ(w[i], 0u);
	KT_EXPECT_EQ(w[32], 0x000c0005u);	// not on the alternate stack before
	KT_EXPECT_EQ(w[33], 0x5150u);
	KT_EXPECT_EQ(w[34], 0x11u);
	KT_EXPECT_EQ(w[37], 0x44u);
	for (int i = 38; i < 41; i++)
		KT_EXPECT_EQ(w[i], 0u);
	KT_EXPECT_EQ(w[41 + 3], 3u);			// r3
	KT_EXPECT_EQ(w[41 + 13], TRAP_RW_PAGE + 0xf00u);	// sp
	KT_EXPECT_EQ(w[41 + 15], 0x10400u);		// pc
	KT_EXPECT_EQ(w[41 + 16], (uint32_t)PSR_USR32_MODE);
	for (int i = 58; i < 93; i++)
		KT_EXPECT_EQ(w[i], 0u);
	KT_EXPECT_EQ(w[93], 0x1234abcdu);
	KT_EXPECT_EQ(w[94], 0u);
	KT_EXPECT_EQ(w[95], 0u);
	KT_EXPECT_EQ(f[384], 0xee);

	// A nested signal while the stack is in use goes on the interrupted
	// stack, and says it was on the alternate one.
	const uint32_t sp = tf->tf_usr_sp;
	R.handler = 0x10400;
	mutex_enter(&l->l_proc->p_lock);
	sendsig_siginfo(&ksi, &trap_mask);
	mutex_exit(&l->l_proc->p_lock);
	const uint32_t fp2 = (sp - 384) & ~7u;
	KT_EXPECT_EQ(tf->tf_usr_sp, fp2);
	KT_EXPECT_EQ(tf->tf_spsr & PSR_T_bit, 0u);
	KT_EXPECT_EQ(((const uint32_t *)(rw + (fp2 - TRAP_RW_PAGE)))[32], 0x000a0005u);
	trap_sigstk = {0, 0, SS_DISABLE};
}

KTEST(arm_trap, unwritable_signal_frame_kills_with_sigill)
{
	memset(&R, 0, sizeof(R));
	trap_env_setup();
	struct lwp *l = curlwp;
	struct trapframe *tf = lwp_getpcb(l)->pcb_tf;
	tf->tf_spsr = PSR_USR32_MODE;
	tf->tf_usr_sp = 0x00800000;
	ksiginfo_t ksi;
	trap_ksiginfo(&ksi, SIGSEGV, SEGV_MAPERR, 0, 0);
	mutex_enter(&l->l_proc->p_lock);
	if (__builtin_setjmp(trap_exit_jmp) == 0)
		sendsig_siginfo(&ksi, &trap_mask);
	else
		mutex_exit(&l->l_proc->p_lock);
	KT_EXPECT_EQ(R.status, -2);
}

KTEST(arm_trap, installed_coprocessor_handler_claims_its_instructions)
{
	static int claims;
	struct handler {
		static int
		vfp(u_int addr, u_int insn, struct trapframe *tf, int code)
		{
			claims++;
			tf->tf_pc += 4;
			return 0;
		}
	};
	memset(&R, 0, sizeof(R));
	trap_env_setup();
	static struct undefined_handler uh;
	uh.uh_handler = handler::vfp;
	install_coproc_handler_static(10, &uh);
	trap_run_case(23);
	KT_EXPECT_EQ(claims, 1);
	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT_EQ(R.nsig, 0);
	LIST_REMOVE(&uh, uh_link);
	trap_run_case(23);
	KT_EXPECT_EQ(claims, 1);
	KT_EXPECT_EQ(R.sig.ksi_signo, SIGILL);
}

KTEST(arm_trap, badaddr_read_of_an_absent_address_fails_and_leaves_the_result)
{
	memset(&R, 0, sizeof(R));
	trap_env_setup();
	uint32_t v = 0x5a5a5a5a;
	const vaddr_t unmapped = KERNEL_BASE + hw_ram_size() + 0x200000;
	KT_EXPECT(badaddr_read((void *)unmapped, 4, &v) != 0);
	KT_EXPECT_EQ(v, 0x5a5a5a5au);
	// Failed at once: the VM system was not asked.
	KT_EXPECT_EQ(R.nfault, 0);
	KT_EXPECT(curpcb->pcb_onfault == nullptr);
	static volatile uint16_t here = 0x1234;
	uint16_t h = 0;
	KT_EXPECT_EQ(badaddr_read((void *)&here, 2, &h), 0);
	KT_EXPECT_EQ(h, 0x1234);
}

// Addresses outside the kernel range are no memory of the board: an access
// there is an external abort, which the recovery record answers...
KTEST(arm_trap, badaddr_read_of_a_null_or_host_address_fails_and_leaves_the_result)
{
	memset(&R, 0, sizeof(R));
	trap_env_setup();
	static const uint32_t word = 0x600d600d;
	static const vaddr_t addrs[] = {0, 0x10, 0x1000, (vaddr_t)&word + 0x100000000UL};
	for (vaddr_t a : addrs) {
		uint32_t v = 0x5a5a5a5a;
		KT_EXPECT_EQ(badaddr_read((void *)a, 4, &v), EFAULT);
		KT_EXPECT_EQ(v, 0x5a5a5a5au);
	}
	KT_EXPECT_EQ(R.nfault, 0);
	KT_EXPECT(curpcb->pcb_onfault == nullptr);
}

// ...and, without one, is fatal: the report, the panic, and the console's
// lines from before. Run by arm_trap_fatal in the build fragment.
// The sanitizer build checks null loads itself; this one must reach the
// abort path as in every other build.
__attribute__((no_sanitize("null"))) static int
read_nowhere()
{
	static int *volatile nowhere;
	return *nowhere;
}

KTEST(arm_trap, DISABLED_kernel_null_dereference_is_a_fatal_data_abort)
{
	ktest_console_to_host();
	trap_env_setup();
	printf("arm_trap: the line before the fault\n");
	printf("arm_trap: read %d\n", read_nowhere());
}

// With tracing on, each call passes the entry hook with its arguments
// (those from the user stack too) and the exit hook with its result; a
// call the entry hook refuses is not made.
KTEST(arm_trap, traced_system_calls_pass_the_entry_and_exit_hooks)
{
	trace_on = true;
	trace_refuse = 20; // getpid
	trap_run_case(1);
	KT_EXPECT_EQ(R.status, 0);
	KT_EXPECT(!out_has("getpid_a 0000002a"));
	KT_EXPECT_OUT("write_204 00000003");
	bool saw_getpid = false, saw_six = false, saw_ebadf = false;
	for (int i = 0; i < ntraces; i++) {
		const struct trace_rec &t = traces[i];
		KT_EXPECT(t.exited || t.code == 1); // exit does not come back
		if (t.code == 20) {
			saw_getpid = true;
			KT_EXPECT_EQ(t.narg, 0);
			KT_EXPECT_EQ(t.error, EJUSTRETURN);
		}
		if (t.code == 133) {
			saw_six = true;
			KT_EXPECT_EQ(t.narg, 6);
			static const register_t want[] = {1, 2, 3, 4, 0x50, 0x600};
			for (int k = 0; k < 6; k++)
				KT_EXPECT_EQ(t.args[k], want[k]);
		}
		if (t.code == 4 && t.args[0] == 9) {
			saw_ebadf = true;
			KT_EXPECT_EQ(t.error, EBADF);
		}
	}
	KT_EXPECT(saw_getpid);
	KT_EXPECT(saw_six);
	KT_EXPECT(saw_ebadf);
}
