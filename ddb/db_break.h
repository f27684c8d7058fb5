// Breakpoints, watchpoints and the stepping state of the debugger.
#ifndef _DDB_DB_BREAK_H_
#define _DDB_DB_BREAK_H_

#include "sys/types.h"
#include "ddb/ddb.h"

struct vm_map;

#define BKPT_INST	0xe7ffffffu
#define NBREAKPOINTS	100
#define NWATCHPOINTS	100

struct db_breakpoint {
	struct vm_map *map;
	db_addr_t address;
	int init_count;
	int count;
	int flags;
	uint32_t bkpt_inst;
	struct db_breakpoint *link;
};
typedef struct db_breakpoint *db_breakpoint_t;

struct db_watchpoint {
	struct vm_map *map;
	db_addr_t loaddr;
	db_addr_t hiaddr;
	struct db_watchpoint *link;
};
typedef struct db_watchpoint *db_watchpoint_t;

enum {
	RUN_STOPPED = 0, RUN_STEPS, RUN_TO_RETURN, RUN_TO_CALL, RUN_FREE,
	RUN_SILENT_STEP, RUN_COUNTED,
};

extern db_breakpoint_t db_breakpoint_list;
extern int db_run_mode;
// Instructions, loads and stores of the last run (loads and stores are
// never counted on this processor).
extern int db_inst_count, db_load_count, db_store_count;
extern struct db_breakpoint db_taken_bkpt, db_not_taken_bkpt;

db_breakpoint_t db_find_breakpoint_here(db_addr_t);
void	db_set_breakpoints(void);
void	db_clear_breakpoints(void);
void	db_set_watchpoints(void);
void	db_clear_watchpoints(void);
// A store to addr in the kernel map meets an inserted watchpoint.
bool	db_watchpoint_hit(db_addr_t addr);
void	db_set_single_step(struct trapframe *);
void	db_clear_single_step(struct trapframe *);
bool	db_stop_at_pc(struct trapframe *, bool *);
void	db_restart_at_pc(struct trapframe *, bool);
void	db_single_step(struct trapframe *);

// The machine's view of instructions.
bool	inst_call(uint32_t);
bool	inst_return(uint32_t);
bool	inst_branch(uint32_t);
db_addr_t branch_taken(uint32_t, db_addr_t, struct trapframe *);
uint32_t db_fetch_reg(int, struct trapframe *);

db_cmdfcn_t db_breakpoint_cmd, db_delete_cmd, db_listbreak_cmd;
db_cmdfcn_t db_watchpoint_cmd, db_deletewatch_cmd, db_listwatch_cmd;
db_cmdfcn_t db_single_step_cmd, db_trace_until_call_cmd, db_trace_until_matching_cmd;
db_cmdfcn_t db_continue_cmd;

#endif
