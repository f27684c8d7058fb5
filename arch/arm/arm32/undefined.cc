// Undefined instructions: handler lists by instruction class, the
// coprocessor-15 thread-register emulation and the debugger breakpoints.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "ddb/ddb.h"

#pragma weak kdb_trap
#pragma weak db_printf

// Changed only at initialisation or with their users quiescent.
static LIST_HEAD(, undefined_handler) undefined_handlers[NUM_UNKNOWN_HANDLERS];

// Static records, which must not be passed to remove_coproc_handler, since that frees its
// argument.
static struct undefined_handler cp15_uh, gdb_uh, gdb_uh_thumb;

// The caller keeps ownership of uh, which must stay valid while listed. Insertion at the head
// means the newest handler is asked first.
struct undefined_handler *
install_coproc_handler_static(int coproc, struct undefined_handler *uh)
{
	KASSERT(coproc >= 0 && coproc < NUM_UNKNOWN_HANDLERS);
	LIST_INSERT_HEAD(&undefined_handlers[coproc], uh, uh_link);
	return uh;
}

void *
install_coproc_handler(int coproc, undef_handler_t handler)
{
	struct undefined_handler * const uh =
	    (struct undefined_handler *)kmem_alloc(sizeof(*uh), KM_SLEEP);
	uh->uh_handler = handler;
	return install_coproc_handler_static(coproc, uh);
}

// Takes only a cookie from install_coproc_handler, whose allocation it releases.
void
remove_coproc_handler(void *cookie)
{
	struct undefined_handler * const uh = (struct undefined_handler *)cookie;
	LIST_REMOVE(uh, uh_link);
	kmem_free(uh, sizeof(*uh));
}

// The thread registers of later cores, read and written by user programs.
static int
cp15_trapper(u_int addr, u_int insn, struct trapframe *tf, int code)
{
	struct lwp * const l = curlwp;
	const u_int rd = (insn >> 12) & 0xf;

	// Returning 1 declines the instruction. Registers above r12 are refused because regs[] indexes
	// the consecutive r0-r12 slots of the frame.
	if (code != FAULT_USER || (tf->tf_spsr & PSR_T_bit) || rd > 12)
		return 1;
	uint32_t * const regs = &tf->tf_r0;
	// The mask drops the register field: 0xee1d3f70 matches and loads r3. Writes to this register
	// do not match and are declined.
	if ((insn & ~0xf000u) == 0xee1d0f70) {		// read of c13 c0 3
		regs[rd] = (uint32_t)(vaddr_t)l->l_private;
		tf->tf_pc += 4;
		return 0;
	}
	// Bit 20 and the register field are both masked out: 0xee1d2f50 reads into r2, 0xee0d2f50
	// writes from it.
	if ((insn & 0xffef0fffu) == 0xee0d0f50) {	// c13 c0 2, bit 20 reads
		struct pcb * const pcb = lwp_getpcb(l);
		if (insn & 0x00100000)
			regs[rd] = (uint32_t)pcb->pcb_arm32.pcb32_user_pid_rw;
		else
			pcb->pcb_arm32.pcb32_user_pid_rw = regs[rd];
		// The pc was moved back onto the instruction, so it must step past it or the same trap
		// would repeat.
		tf->tf_pc += 4;
		return 0;
	}
	return 1;
}

static int
gdb_trapper(u_int addr, u_int insn, struct trapframe *tf, int code)
{
	if (code != FAULT_USER)
		return 1;
	const bool thumb = (tf->tf_spsr & PSR_T_bit) != 0;
	if (thumb ? insn != GDB_THUMB_BREAKPOINT :
	    (insn != GDB_BREAKPOINT && insn != GDB5_BREAKPOINT))
		return 1;
	// The pc is not advanced, so the process is left at the breakpoint itself.
	ksiginfo_t ksi;
	trap_ksiginfo(&ksi, SIGTRAP, TRAP_BRKPT, addr, 0);
	trap_signal(curlwp, &ksi);
	return 0;
}

void
undefined_init(void)
{
	// The lists must be empty and valid before the installs below link into them. ARM and Thumb
	// breakpoints need separate records, as one uh_link can sit on only one list.
	for (int i = 0; i < NUM_UNKNOWN_HANDLERS; i++)
		LIST_INIT(&undefined_handlers[i]);
	cp15_uh.uh_handler = cp15_trapper;
	install_coproc_handler_static(15, &cp15_uh);
	gdb_uh.uh_handler = gdb_trapper;
	install_coproc_handler_static(CORE_UNKNOWN_HANDLER, &gdb_uh);
	gdb_uh_thumb.uh_handler = gdb_trapper;
	install_coproc_handler_static(THUMB_UNKNOWN_HANDLER, &gdb_uh_thumb);
}

void
undefinedinstruction(struct trapframe *tf)
{
	struct lwp * const l = curlwp;
	struct cpu_info * const ci = curcpu();

	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, tf->tf_spsr);
	const bool thumb = (tf->tf_spsr & PSR_T_bit) != 0;
	// The exception leaves the pc past the instruction; handlers and signals work with the
	// instruction's own address.
	tf->tf_pc -= thumb ? 2 : 4;
	const u_int pc = tf->tf_pc;

	const bool user = (tf->tf_spsr & PSR_MODE) == PSR_USR32_MODE;
	int code = 0;
	if (user) {
		code = FAULT_USER;
		trap_refresh_creds(l);
		lwp_getpcb(l)->pcb_tf = tf;
	}

	u_int insn;
	if (thumb) {
		const int w = fusword((const void *)(vaddr_t)(pc & ~1u));
		insn = w < 0 ? 0 : (u_int)w;
	} else {
		if (pc & 3) {
			ksiginfo_t ksi;
			trap_ksiginfo(&ksi, SIGILL, ILL_ILLOPC, pc, 0);
			trap_signal(l, &ksi);
			userret(l);
			return;
		}
		insn = (u_int)fuword((const void *)(vaddr_t)pc);
	}
	ci->ci_data.cpu_ntrap++;

	// ARM instructions with bit 27 set and a condition other than 0xf go by coprocessor number,
	// bits 8-11: 0xee1d0f70 gives 15 and reaches cp15_trapper.
	int list;
	if (thumb)
		list = THUMB_UNKNOWN_HANDLER;
	else if ((insn & 0x08000000) && (insn & 0xf0000000) != 0xf0000000)
		list = (insn >> 8) & 0xf;
	else
		list = CORE_UNKNOWN_HANDLER;

	bool claimed = false;
	struct undefined_handler *uh;
	LIST_FOREACH(uh, &undefined_handlers[list], uh_link) {
		// Zero means handled, and later handlers on the list are not asked.
		if ((*uh->uh_handler)(pc, insn, tf, code) == 0) {
			claimed = true;
			break;
		}
	}
	if (!claimed) {
		if (!user) {
			// Both debugger symbols are weak and null when no debugger is linked in, hence the
			// tests.
			if (db_printf != nullptr)
				db_printf("Undefined instruction in kernel\n");
			if (kdb_trap != nullptr)
				kdb_trap(0, tf);
		}
		ksiginfo_t ksi;
		trap_ksiginfo(&ksi, SIGILL, ILL_ILLOPC, pc, insn);
		trap_signal(l, &ksi);
	}
	if (user) {
		if (ci->ci_want_resched)
			preempt();
		userret(l);
	}
}
