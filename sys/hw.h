#ifndef _SYS_HW_H_
#define _SYS_HW_H_

// The machine boundary: the only way kernel code reaches the (simulated)
// board. It offers what hardware offers a kernel and nothing more. Only
// fixed-width integers and opaque pointers cross it.

#include <stdint.h>

extern "C" {

// Board and physical memory. Physical addresses are the board's.
uint32_t hw_ram_base(void);
uint32_t hw_ram_size(void);
void	 hw_phys_read(uint32_t pa, void *buf, uint32_t len);
void	 hw_phys_write(uint32_t pa, const void *buf, uint32_t len);
void	 hw_phys_zero(uint32_t pa, uint32_t len);

// Device registers by physical address; width is 1, 2 or 4 bytes.
// Result 0, or HW_BUS_ERROR when no device answers at that address.
enum { HW_BUS_ERROR = 1 };
int	 hw_reg_read(uint32_t pa, uint32_t width, uint32_t *val);
int	 hw_reg_write(uint32_t pa, uint32_t width, uint32_t val);

// Coprocessor 15 (MRC/MCR p15, op1, Rd, CRn, CRm, op2).
uint32_t hw_cp15_read(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2);
void	 hw_cp15_write(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t val);
// The same coprocessor 15 write for each of n lines, line bytes apart from
// va on, as n calls of hw_cp15_write would make them.
void hw_cp15_write_lines(uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2, uint32_t va,
    uint32_t n, uint32_t line);
// Any other coprocessor (MRC/MCR pN, op1, Rd, CRn, CRm, op2), N 0-14 and
// 15 too: what the core or the board has at that number answers. Result 0,
// or HW_CP_UNDEF when nothing does (the access would take the undefined
// instruction), so a kernel may probe for a coprocessor.
enum { HW_CP_UNDEF = 1 };
int	 hw_cp_read(uint32_t cp, uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2,
    uint32_t *val);
int	 hw_cp_write(uint32_t cp, uint32_t crn, uint32_t op1, uint32_t crm, uint32_t op2,
    uint32_t val);

// The status register as the kernel sees it in supervisor mode. Only the
// interrupt-disable bits may be changed; re-enabling is a delivery point.
enum : uint32_t {
	HW_PSR_F = 0x40,
	HW_PSR_I = 0x80,
};
uint32_t hw_cpsr_read(void);
uint32_t hw_cpsr_set_if(uint32_t mask, uint32_t bits);	// returns the old value

// Exception entries the kernel installs (its vector page). The machine calls
// them as the hardware would take the exception; the argument is the
// hw_uregs record of the interrupted user state for exceptions from user
// mode, or nullptr for interrupts taken in kernel mode.
enum hw_exception : uint32_t {
	HW_EXC_NONE = 0,
	HW_EXC_UNDEF = 1,
	HW_EXC_SWI = 2,
	HW_EXC_PABT = 3,
	HW_EXC_DABT = 4,
	HW_EXC_IRQ = 6,
	HW_EXC_FIQ = 7,
};
typedef void (*hw_entry_t)(void *uregs);
void	 hw_set_entry(uint32_t exc, hw_entry_t fn);

// Supervisor-mode data abort on a kernel address: fault status and address
// as the ARM reports them. A result of 0 means resolved: the access is
// retried. Anything else is fatal to the machine. The handler runs on the
// faulting kernel stack and may sleep.
typedef int (*hw_kabort_t)(uint32_t fsr, uint32_t far, uint32_t pc);
void	 hw_set_kernel_abort(hw_kabort_t fn);

// The debugger's watch on the page of physical address pa, on or off:
// every store into it reaches the kernel's abort handler first with the
// status of a debug event (2); resolved, the same store is then made.
void	 hw_debug_watch(uint32_t pa, int on);

// Interrupt delivery point: takes a pending unmasked IRQ or FIQ now.
void	 hw_intr_point(void);

// The core's interrupt inputs as the machine keeps them, whatever the
// status register masks: HW_PENDING_IRQ and HW_PENDING_FIQ. The kernel only
// reads the word; while it is zero no delivery point could take anything,
// so a caller may skip one without a call into the machine.
enum : uint32_t {
	HW_PENDING_IRQ = 0x1,
	HW_PENDING_FIQ = 0x2,
};
extern volatile uint32_t hw_intr_pending;

// User mode. The record holds r0-r15 and the CPSR of user mode. Running
// returns the exception that ended user mode; r15 then holds the link
// register value the ARM would give that exception, and for aborts the
// fault status and address are in fsr and far (also in coprocessor 15).
struct hw_uregs {
	uint32_t r[16];
	uint32_t cpsr;
	uint32_t fsr;
	uint32_t far;
	uint32_t insn;	// the instruction word for SWI and undefined
};
uint32_t hw_user_run(struct hw_uregs *regs);

// User-memory access through the current translation tables with user-mode
// permission checks. Result 0, or 1 on a fault (status and address set,
// *done holding the bytes moved before it).
enum : uint32_t {
	HW_UA_READ = 0,
	HW_UA_WRITE = 1,
};
uint32_t hw_user_access(uint32_t uva, void *kbuf, uint32_t len, uint32_t flags,
    uint32_t *done, uint32_t *fsr, uint32_t *far);
// Kernel memory zeroed or copied by the machine, as the kernel's own
// stores and loads would reach it (the TLB, else the tables, else the
// kernel abort handler), for the page-sized block moves of the pmap.
void hw_kernel_zero(void *dst, uint32_t len);
void hw_kernel_copy(void *dst, const void *src, uint32_t len);
uint32_t hw_user_cas32(uint32_t uva, uint32_t expect, uint32_t nval, uint32_t *actual,
    uint32_t *fsr, uint32_t *far);

// Kernel contexts. A context is HW_CTX_WORDS words of storage owned by the
// kernel (in its PCB). hw_ctx_init prepares one whose first switch runs
// entry(arg) on the given stack; entry must never return.
enum { HW_CTX_WORDS = 2 };
void	 hw_ctx_init(void *ctx, void *stack, uint32_t stacksize,
    void (*entry)(void *), void *arg);
void	 hw_ctx_switch(void *from, const void *to);

// Time. Virtual nanoseconds since power-on.
uint64_t hw_clock_ns(void);
void	 hw_delay_ns(uint64_t ns);
void	 hw_idle(void);		// wait for the next interrupt or event

// The VFP unit's registers, for the kernel's save and load of an LWP's
// context (the kernel executes no VFP instructions itself). Each returns 0,
// or -1 when the core has no unit (or no such register).
enum : uint32_t {
	HW_VFP_FPSID = 0,
	HW_VFP_FPSCR = 1,
	HW_VFP_FPEXC = 8,
	HW_VFP_FPINST = 9,
	HW_VFP_FPINST2 = 10,
};
int	 hw_vfp_read(uint32_t reg, uint32_t *val);
int	 hw_vfp_write(uint32_t reg, uint32_t val);
int	 hw_vfp_read_d(uint32_t n, uint64_t *val);	// d0-d15
int	 hw_vfp_write_d(uint32_t n, uint64_t val);

// Where the kernel is, for the machine's watchdog: the current LWP and
// what it waits on. The kernel installs the routine that fills it; the
// machine calls it only when the board has made no progress for a while,
// from wherever the kernel stands, so it reads and never locks.
struct hw_where {
	int32_t pid, lid;
	int32_t stat;		// l_stat
	uint32_t wchan;		// kernel address, 0 when none
	char wmesg[16];
	char comm[24];
};
typedef void (*hw_where_t)(struct hw_where *w);
void	 hw_set_where(hw_where_t fn);

// Board reset and power. Never returns.
enum : uint32_t {
	HW_RESET_WARM = 0,
	HW_RESET_HALT = 1,
	HW_RESET_POWEROFF = 2,
};
[[noreturn]] void hw_reset(uint32_t how);

// The board's start-up entry in the kernel image: the boot loader calls it
// with the MMU off and the loader's four register words. It never returns
// on a kernel that has start-up code.
void	 hw_kernel_start(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3);

// Test hooks.
void	 hw_test_fail(const char *file, uint32_t line, const char *msg);
void	 hw_test_note(const char *msg);	// a line on the machine's own log
uint32_t hw_test_console_read(char *buf, uint32_t max);
void	 hw_test_console_inject(const char *buf, uint32_t len);
int64_t	 hw_test_hook(const char *name, int64_t arg);

}

#endif
