// The debugger's run control: the step, until, next and continue
// commands, planting the stepping breakpoints, and deciding at each trap
// whether to stop.

#include "sys/types.h"
#include "sys/systm.h"
#include "ddb/ddb.h"
#include "ddb/db_break.h"

// Resumes the stopped program and judges the trap that follows. A command sets db_run_mode and
// ends the command loop; db_restart_at_pc then plants either the user's breakpoints for a free run
// or stepping words where the next instruction may go. At the next trap db_stop_at_pc takes them
// all out and decides by the mode whether to stop. The words must be out before memory is
// examined, so that the instructions read are the program's own.
int db_run_mode = RUN_STOPPED;
static int db_loop_count;
static uint8_t db_sstep_print;
static int db_call_depth;
int db_inst_count, db_load_count, db_store_count;
struct db_breakpoint db_taken_bkpt, db_not_taken_bkpt;

static void
db_reset_counts(void)
{
	db_inst_count = 0;
	db_load_count = 0;
	db_store_count = 0;
}

void
db_single_step_cmd(db_expr_t, bool, db_expr_t count, const char *modif)
{
	if (count == -1)
		count = 1;
	db_run_mode = RUN_STEPS;
	db_loop_count = (int)count;
	db_sstep_print = modif != nullptr && modif[0] == 'p';
	db_reset_counts();
	db_cmd_loop_done = 1;
}

void
db_trace_until_call_cmd(db_expr_t, bool, db_expr_t, const char *modif)
{
	db_run_mode = RUN_TO_CALL;
	db_sstep_print = modif != nullptr && modif[0] == 'p';
	db_reset_counts();
	db_cmd_loop_done = 1;
}

void
db_trace_until_matching_cmd(db_expr_t, bool, db_expr_t, const char *modif)
{
	db_run_mode = RUN_TO_RETURN;
	// The depth starts at 1 for the function being run. db_stop_at_pc adds 1 at a call and takes 1
	// off at a return, so call, return, return goes 2, 1, 0 and stops at the second return, before
	// it executes.
	db_call_depth = 1;
	db_sstep_print = modif != nullptr && modif[0] == 'p';
	db_reset_counts();
	db_cmd_loop_done = 1;
}

void
db_continue_cmd(db_expr_t, bool, db_expr_t, const char *modif)
{
	db_run_mode = (modif != nullptr && modif[0] == 'c') ? RUN_COUNTED : RUN_FREE;
	db_reset_counts();
	db_cmd_loop_done = 1;
}

static void
db_plant(struct db_breakpoint *b, db_addr_t a)
{
	b->map = nullptr;
	b->address = a;
	b->init_count = b->count = 1;
	// The program's word must be saved before BKPT_INST overwrites it; db_clear_single_step writes
	// it back.
	b->bkpt_inst = (uint32_t)db_get_value(a, 4, false);
	db_put_value(a, 4, (db_expr_t)BKPT_INST);
}

void
db_set_single_step(struct trapframe *tf)
{
	db_addr_t pc = tf->tf_pc, target = 0;
	db_taken_bkpt.address = 0;
	db_not_taken_bkpt.address = 0;
	// Only ARM code can be stepped: kernel text is host code, so a stop
	// in the kernel runs on freely.
	if ((tf->tf_spsr & 0x1f) != 0x10 || db_validate_address(pc) != 0)
		return;
	uint32_t ins = (uint32_t)db_get_value(pc, 4, false);
	bool branch = inst_branch(ins);
	if (branch) {
		target = branch_taken(ins, pc, tf);
		// A branch to itself gets no word: one at pc would trap again before the branch had run.
		if (target != pc)
			db_plant(&db_taken_bkpt, target);
	}
	// Condition 0xe means always, so this branch cannot fall through to the next word.
	if (branch && (ins >> 28) == 0xe)
		return;
	db_addr_t next = pc + 4;
	// A breakpoint of the user's at the next word still gets the stepping
	// word: its own word is not in memory while stepping, so without it
	// the step would run on unchecked.
	if (db_taken_bkpt.address != 0 && next == target)
		return;
	db_plant(&db_not_taken_bkpt, next);
}

void
db_clear_single_step(struct trapframe *)
{
	// The not-taken word was planted last: put it back first.
	struct db_breakpoint *bs[2] = {&db_not_taken_bkpt, &db_taken_bkpt};
	for (struct db_breakpoint *b : bs) {
		if (b->address == 0)
			continue;
		db_put_value(b->address, 4, (db_expr_t)b->bkpt_inst);
		b->address = 0;
	}
}

void
db_single_step(struct trapframe *tf)
{
	if (db_run_mode == RUN_FREE)
		db_run_mode = RUN_SILENT_STEP;
	db_set_single_step(tf);
}

bool
db_stop_at_pc(struct trapframe *tf, bool *is_breakpoint)
{
	db_addr_t pc = tf->tf_pc;
	// Compared before the clearing below, which zeroes both addresses. A stepping word does not
	// count as a breakpoint; otherwise tf_pc could be moved 4 bytes past an instruction that has
	// not run yet.
	if ((db_taken_bkpt.address != 0 && pc == db_taken_bkpt.address) ||
	    (db_not_taken_bkpt.address != 0 && pc == db_not_taken_bkpt.address))
		*is_breakpoint = false;
	db_clear_single_step(tf);
	db_clear_breakpoints();
	db_clear_watchpoints();

	db_breakpoint_t b = db_find_breakpoint_here(pc);
	if (b != nullptr) {
		if (--b->count == 0) {
			b->count = b->init_count;
			*is_breakpoint = true;
			return true;
		}
	} else if (*is_breakpoint)
		tf->tf_pc += 4;
	*is_breakpoint = false;

	uint32_t ins = 0;
	if (db_run_mode != RUN_SILENT_STEP && db_run_mode != RUN_COUNTED &&
	    db_run_mode != RUN_STOPPED && db_run_mode != RUN_FREE &&
	    db_validate_address(pc) == 0)
		ins = (uint32_t)db_get_value(pc, 4, false);
	switch (db_run_mode) {
	case RUN_SILENT_STEP:
		db_run_mode = RUN_FREE;
		return false;
	case RUN_COUNTED:
		return false;
	case RUN_STEPS:
		// With a count of 3 the first two traps leave 2 and 1 and go on; the third leaves 0 and
		// stops.
		if (--db_loop_count > 0) {
			if (db_sstep_print) {
				db_printf("\t\t");
				db_print_loc_and_inst(pc);
				db_printf("\n");
			}
			return false;
		}
		break;
	case RUN_TO_RETURN:
		if (inst_return(ins) && --db_call_depth == 0)
			break;
		if (db_sstep_print && (inst_call(ins) || inst_return(ins))) {
			db_printf("[after %6d]     ", db_inst_count);
			for (int i = db_call_depth; --i > 0;)
				db_printf("  ");
			db_print_loc_and_inst(pc);
			db_printf("\n");
		}
		if (inst_call(ins))
			db_call_depth++;
		return false;
	case RUN_TO_CALL:
		if (!inst_call(ins) && !inst_return(ins))
			return false;
		break;
	default:
		break;
	}
	db_run_mode = RUN_STOPPED;
	return true;
}

void
db_restart_at_pc(struct trapframe *tf, bool watchpt)
{
	if (db_run_mode == RUN_COUNTED || db_run_mode == RUN_TO_RETURN ||
	    db_run_mode == RUN_TO_CALL)
		db_inst_count++;
	if (db_run_mode == RUN_FREE) {
		// With a breakpoint at pc, planting it now would trap again in the same place. One silent
		// step passes it first; db_stop_at_pc then sets RUN_FREE again, and the next restart can
		// plant everything.
		if (!watchpt && db_find_breakpoint_here(tf->tf_pc) == nullptr) {
			db_set_breakpoints();
			db_set_watchpoints();
			return;
		}
		db_run_mode = RUN_SILENT_STEP;
	}
	if (db_run_mode == RUN_STOPPED)
		return;
	db_set_single_step(tf);
}
