// The debugger's view of ARM instructions that change the program
// counter, and of the saved registers.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "ddb/ddb.h"
#include "ddb/db_break.h"
#include "arch/arm/arm/disassem.h"

// Classifies ARM instructions that change the program counter and works out where they lead, so
// that the debugger can follow control flow. The inst_ predicates look only at the encoding, while
// branch_taken() also needs the saved registers and reads memory through db_get_value(). The
// condition field is ignored throughout, so the target is the one used if the instruction
// executes. The last functions connect the disassembler and the page watch to the debugger.
bool
inst_call(uint32_t ins)
{
	return ((ins >> 24) & 0xf) == 0xb;
}

bool
inst_return(uint32_t ins)
{
	return (ins & 0x0e108000) == 0x08108000 || (ins & 0x0ff0fff0) == 0x01a0f000;
}

bool
inst_branch(uint32_t ins)
{
	return ((ins >> 24) & 0xf) == 0xa || (ins & 0x0fdffff0) == 0x079ff100 ||
	    (ins & 0x0ff0f000) == 0x0590f000 || inst_call(ins) || inst_return(ins);
}

uint32_t
db_fetch_reg(int reg, struct trapframe *tf)
{
	switch (reg) {
	case 0: return tf->tf_r0;
	case 1: return tf->tf_r1;
	case 2: return tf->tf_r2;
	case 3: return tf->tf_r3;
	case 4: return tf->tf_r4;
	case 5: return tf->tf_r5;
	case 6: return tf->tf_r6;
	case 7: return tf->tf_r7;
	case 8: return tf->tf_r8;
	case 9: return tf->tf_r9;
	case 10: return tf->tf_r10;
	case 11: return tf->tf_r11;
	case 12: return tf->tf_r12;
	// The stack pointer and link register come from the frame's supervisor-mode fields.
	case 13: return tf->tf_svc_sp;
	case 14: return tf->tf_svc_lr;
	case 15: return tf->tf_pc;
	default: panic("db_fetch_reg: botch");
	}
}

db_addr_t
branch_taken(uint32_t insn, db_addr_t pc, struct trapframe *tf)
{
	switch ((insn >> 24) & 0xf) {
	case 0xa:
	case 0xb:
		// The shifts sign-extend the 24-bit word offset and multiply it by 4. For 0xeafffffe that
		// is -8, which cancels the pipeline's 8: a branch to itself.
		return pc + 8 + (db_addr_t)(((int32_t)(insn << 8)) >> 6);
	case 0x7:
		return (db_addr_t)db_get_value(pc + 8 + 4 * db_fetch_reg((int)(insn & 0xf), tf),
		    4, false);
	case 0x5:
		return (db_addr_t)db_get_value(db_fetch_reg((int)((insn >> 16) & 0xf), tf), 4,
		    false);
	case 0x1:
		return db_fetch_reg((int)(insn & 0xf), tf);
	case 0x8:
	case 0x9: {
		db_addr_t base = db_fetch_reg((int)((insn >> 16) & 0xf), tf);
		// The program counter is the highest register, so it is loaded from the highest address of
		// the block. For ldmia with {r4, pc} n is 2 and the word lies at base + 4.
		db_addr_t n = (db_addr_t)__builtin_popcount(insn & 0xffff);
		switch ((insn >> 23) & 3) {
		case 2: base -= 4; break;		// decrement before
		case 3: base += 4 * n; break;		// increment before
		case 1: base += 4 * n - 4; break;	// increment after
		default: break;				// decrement after
		}
		return (db_addr_t)db_get_value(base, 4, false);
	}
	default:
		panic("branch_taken: botch");
	}
}

// The disassembler through the debugger's memory access and symbols.
static u_int
db_disasm_read_word(u_int a)
{
	return (u_int)db_get_value(a, 4, false);
}

static void
db_disasm_printaddr(u_int a)
{
	db_printsym(a, 0x81, db_printf);
}

static const struct disasm_interface db_disasm_interface = {
	db_disasm_read_word, db_disasm_printaddr, db_printf,
};

db_addr_t
db_disasm(db_addr_t loc, bool alt)
{
	return disasm(&db_disasm_interface, loc, alt);
}

void
db_machine_watch_page(paddr_t pa, bool on)
{
	hw_debug_watch((uint32_t)pa, on ? 1 : 0);
}
