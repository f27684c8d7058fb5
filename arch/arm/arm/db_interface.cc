// The debugger's machine entry: the breakpoint word, the undefined
// instruction hook and the hosted stand-in for executing the word.

#include "sys/types.h"
#include "sys/systm.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/trap.h"
#include "dev/cons.h"
#include "ddb/ddb.h"

int
db_trapper(u_int, u_int insn, struct trapframe *tf, int fault_code)
{
	if (fault_code != 0)
		return 1;
	kdb_trap((insn & 0x0fffffff) == 0x07ffffff ? 1 : -1, tf);
	return 0;
}

static struct undefined_handler db_uh;

void
db_machine_init(void)
{
	db_uh.uh_handler = db_trapper;
	install_coproc_handler_static(CORE_UNKNOWN_HANDLER, &db_uh);
}

// Kernel text is host code, so the breakpoint word cannot be executed
// in it: the stop is delivered as the trap it would raise, with a frame
// of the caller's state (host registers are not ARM ones: only the place
// is kept, as the word just before the return, which the debugger steps
// over as it would the word).
void
cpu_Debugger(void)
{
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	tf.tf_spsr = 0x13;	// supervisor mode
	tf.tf_pc = (uint32_t)(uintptr_t)__builtin_return_address(0) - 4;
	db_trapper(0, 0xe7ffffff, &tf, 0);
}
