#ifndef _ARM_TRAP_H_
#define _ARM_TRAP_H_

// Exceptions, system calls, aborts and undefined instructions: the entry
// points and what the handlers share.

#include "sys/types.h"
#include "sys/queue.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/mcontext.h"
#include "sys/siginfo.h"

struct lwp;
struct proc;
struct ksiginfo;
struct exec_package;

// Breakpoint instructions of the debuggers.
enum : uint32_t {
	GDB_BREAKPOINT = 0xe6000011,
	GDB5_BREAKPOINT = 0xe7ffdefe,
	GDB_THUMB_BREAKPOINT = 0xdefe,
};

// Fault codes handed to the undefined-instruction trappers.
enum : int {
	FAULT_USER = 0x10,
};

// The signal record of a trap.
inline void
trap_ksiginfo(ksiginfo_t *ksi, int sig, int code, uint32_t addr, uint32_t trap)
{
	KSI_INIT_TRAP(ksi);
	ksi->ksi_signo = sig;
	ksi->ksi_code = code;
	ksi->ksi_addr = addr;
	ksi->ksi_trap = (int32_t)trap;
}

// A trap's signal, through the trap-signal routine of the process's
// emulation.
void	trap_signal(struct lwp *l, ksiginfo_t *ksi);

// Exception entry and exit. arm_trap_init installs the entries, the
// kernel-abort hook and the user-memory fault hook.
void	arm_trap_init(void);
void	exception_exit(struct trapframe *tf);
// Runs the LWP in user mode from its frame, taking every exception through
// the handlers below, until it leaves the kernel for good.
[[noreturn]] void user_return(struct lwp *l, struct trapframe *tf);

void	ast(struct trapframe *tf);
// Entry from user mode: the LWP's credentials follow its process's.
void	trap_refresh_creds(struct lwp *l);
void	userret(struct lwp *l);

// System calls.
void	swi_handler(struct trapframe *tf);
void	syscall(struct trapframe *tf, struct lwp *l, uint32_t insn);
void	syscall_intern(struct proc *p);
void	child_return(void *arg);
void	cpu_spawn_return(struct lwp *l);

// Aborts.
void	data_abort_handler(struct trapframe *tf);
void	prefetch_abort_handler(struct trapframe *tf);
[[noreturn]] void dab_fatal(struct trapframe *tf, u_int fsr, u_int far, struct lwp *l,
	    struct ksiginfo *ksi);
int	badaddr_read(void *addr, size_t size, void *rptr);
// The machine's kernel-abort hook and the user-memory routines' fault hook.
int	kernel_abort(uint32_t fsr, uint32_t far, uint32_t pc);
struct onfault;
int	user_access_fault(struct onfault *of, uint32_t fsr, uint32_t far);

// Undefined instructions: handler lists by coprocessor (0-15), other ARM
// instructions (16) and Thumb instructions (17).
enum {
	CORE_UNKNOWN_HANDLER = 16,
	THUMB_UNKNOWN_HANDLER = 17,
	NUM_UNKNOWN_HANDLERS = 18,
};
typedef int (*undef_handler_t)(u_int addr, u_int insn, struct trapframe *tf, int code);
struct undefined_handler {
	LIST_ENTRY(undefined_handler) uh_link;
	undef_handler_t uh_handler;
};
void	undefined_init(void);
void	undefinedinstruction(struct trapframe *tf);
struct undefined_handler *install_coproc_handler_static(int coproc,
	    struct undefined_handler *uh);
void	*install_coproc_handler(int coproc, undef_handler_t handler);
void	remove_coproc_handler(void *cookie);

// The fast interrupt.
struct fiqregs {
	uint32_t fr_r8, fr_r9, fr_r10, fr_r11, fr_r12, fr_r13;
};
struct fiqhandler {
	TAILQ_ENTRY(fiqhandler) fh_list;
	const void	*fh_func;	// the handler's code
	size_t		 fh_size;	// bytes of it, at most 256
	int		 fh_flags;	// FH_*
	struct fiqregs	*fh_regs;	// saved FIQ-mode r8-r13, or null
};
enum : int {
	FH_CANPUSH = 0x1,		// another handler may go above this one
};
int	fiq_claim(struct fiqhandler *fh);
void	fiq_release(struct fiqhandler *fh);
void	fiq_getregs(struct fiqregs *regs);
void	fiq_setregs(struct fiqregs *regs);

// Signals and contexts.
void	sendsig_siginfo(const struct ksiginfo *ksi, const void *mask);
void	cpu_getmcontext(struct lwp *l, mcontext_t *mc, u_int *flags);
int	cpu_mcontext_validate(struct lwp *l, const mcontext_t *mc);
int	cpu_setmcontext(struct lwp *l, const mcontext_t *mc, u_int flags);
void	startlwp(void *arg);

// The remaining machine state of an LWP.
void	setregs(struct lwp *l, struct exec_package *pack, vaddr_t stack);

// The user register records of the debugger interface (17 words and 100
// bytes, the board's layout).
struct reg {
	uint32_t r[13];
	uint32_t r_sp;
	uint32_t r_lr;
	uint32_t r_pc;
	uint32_t r_cpsr;
};
static_assert(sizeof(struct reg) == 68);
struct fpreg {
	uint8_t fpr[100];
};
static_assert(sizeof(struct fpreg) == 100);
int	process_read_regs(struct lwp *l, struct reg *regs);
int	process_write_regs(struct lwp *l, const struct reg *regs);
int	process_read_fpregs(struct lwp *l, struct fpreg *regs);
int	process_write_fpregs(struct lwp *l, const struct fpreg *regs);
int	process_set_pc(struct lwp *l, vaddr_t addr);

// Status-register helpers of the board's start-up and signal code.
uint32_t SetCPSR(uint32_t clear, uint32_t toggle);
uint32_t GetCPSR(void);

#endif
