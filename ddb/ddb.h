// The in-kernel debugger: lexer, expressions, variables, output, the
// command loop and its entry.
#ifndef _DDB_DDB_H_
#define _DDB_DDB_H_

#include "sys/types.h"
#include "machine/frame.h"

typedef uint32_t db_addr_t;
typedef int32_t db_expr_t;

// Tokens.
enum {
	tEOF = -1, tEOL = 1, tNUMBER, tIDENT, tPLUS, tMINUS, tDOT, tSTAR,
	tSLASH, tEQ, tLPAREN, tRPAREN, tPCT, tHASH, tCOMMA, tDITTO, tDOLLAR,
	tEXCL, tSHIFT_L, tSHIFT_R, tDOTDOT,
};

#define DB_LINE_SIZE	120
#define TOK_STRING_SIZE	120

extern char db_line[DB_LINE_SIZE];
extern char *db_lp, *db_endlp;
extern db_expr_t db_tok_number;
extern char db_tok_string[TOK_STRING_SIZE];

int	db_read_token(void);
void	db_unread_token(int);
void	db_flush_lex(void);
void	db_skip_to_eol(void);
int	db_read_line(void);
void	db_set_line(const char *, const char *);
bool	db_expression(db_expr_t *);
const char *db_num_to_str(db_expr_t);
void	db_format_radix(char *, size_t, int64_t, int);
void	db_format_hex(char *, size_t, int64_t, int);

struct db_variable {
	const char *name;
	db_expr_t *valuep;
	int (*fcn)(const struct db_variable *, db_expr_t *, int);
	const char *modif;
};
#define DB_VAR_GET	0
#define DB_VAR_SET	1

bool	db_find_variable(const struct db_variable **);
bool	db_get_variable(db_expr_t *);
void	db_read_variable(const struct db_variable *, db_expr_t *);
void	db_write_variable(const struct db_variable *, db_expr_t *);
void	db_set_cmd(db_expr_t, bool, db_expr_t, const char *);

extern int db_radix, db_maxoff, db_max_width, db_tab_stop_width, db_max_line;
extern int db_onpanic, db_fromconsole, db_tee_msgbuf;
extern char db_cmd_on_enter[DB_LINE_SIZE + 1];

// Output.
void	db_printf(const char *, ...) __attribute__((format(printf, 1, 2)));
void	db_putchar(int);
int	db_print_position(void);
void	db_force_whitespace(void);
void	db_end_line(void);
// After every newline: the place a typed interrupt would be noticed. The
// console has no such key, so only the pager stops a listing.
void	db_check_interrupt(void);
int	db_readline(char *, int);
// The kill-line step of db_readline: the line being edited is erased.
void	db_delete_line(void);
// The edit line replaced by n characters of text, the cursor at its end.
void	db_line_replace(const char *, int);
extern int db_output_line;

// The command record and tables.
typedef void db_cmdfcn_t(db_expr_t, bool, db_expr_t, const char *);
struct db_command {
	const char *name;
	db_cmdfcn_t *fcn;
	uint16_t flag;
};
#define CMD_OWN_ARGS		0x001
#define CMD_MORE_WORDS		0x002
#define CMD_ALL_PREFIX		0x004
#define CMD_SHOW_TABLE		0x008
#define CMD_MACHINE_TABLE	0x010
#define CMD_SETS_DOT		0x100
#define CMD_NO_REPEAT		0x200

#define DDB_BASE_CMD	0
#define DDB_SHOW_CMD	1
#define DDB_MACH_CMD	2

int	db_register_tbl(uint8_t, const struct db_command *);
int	db_unregister_tbl(uint8_t, const struct db_command *);
void	db_command(const struct db_command **);
void	db_command_loop(void);
[[noreturn]] void db_error(const char *);
void	db_trap(int, int);
// Entry from a trap: 1 a breakpoint, -1 another undefined instruction,
// T_WATCHPOINT a store a watchpoint caught, anything else a fault.
inline constexpr int T_WATCHPOINT = 2;
int	kdb_trap(int, struct trapframe *);
int	db_trapper(u_int, u_int, struct trapframe *, int);
void	db_machine_init(void);
// The machine stops a store into a watched page before it lands, so the
// fault path can ask the watchpoints.
void	db_machine_watch_page(paddr_t, bool);

extern struct trapframe ddb_regs;
extern db_addr_t db_dot, db_prev, db_next, db_last_addr;
extern db_expr_t db_last_count;
extern int db_active;
extern char db_cmd_loop_done;
extern void *db_recover;
extern int db_trap_type;
extern void (*db_trap_callback)(int);

// Memory access: kernel memory, the image's statics, the current
// process's user memory.
int	db_validate_address(db_addr_t);
void	db_read_bytes(db_addr_t, size_t, char *);
void	db_write_bytes(db_addr_t, size_t, const char *);
db_expr_t db_get_value(db_addr_t, size_t, bool);
void	db_put_value(db_addr_t, size_t, db_expr_t);

// Symbols.
bool	db_value_of_name(const char *, db_expr_t *);
db_addr_t db_search_symbol(db_addr_t, int, db_expr_t *);
void	db_symbol_values(db_addr_t, const char **, db_expr_t *);
void	db_printsym(db_addr_t, int, void (*)(const char *, ...));
void	db_symstr(char *, size_t, db_addr_t, int);
bool	db_sym_numargs(db_addr_t, int *, char **);
bool	db_eqname(const char *, const char *, int);
void	db_sifting(char *, int);
// Host-word address and count: panic hands over a host frame address.
void	db_stack_trace_print(long, bool, long, const char *, void (*)(const char *, ...));

// Instructions.
db_addr_t db_disasm(db_addr_t, bool);
void	db_print_loc_and_inst(db_addr_t);

db_cmdfcn_t db_examine_cmd, db_print_cmd, db_search_cmd, db_write_cmd;
db_cmdfcn_t db_sifting_cmd, db_stack_trace_cmd;
db_cmdfcn_t db_show_regs, db_show_proc_cmd, db_show_all_procs, db_malloc_print_cmd;
db_cmdfcn_t db_show_frame_cmd, db_dmesg_cmd, db_kill_proc;
db_cmdfcn_t db_whatis_cmd, db_show_sched_qs, db_show_aio_jobs;
db_cmdfcn_t db_buf_print_cmd, db_vnode_print_cmd, db_mount_print_cmd, db_namecache_print_cmd;
db_cmdfcn_t db_map_print_cmd, db_object_print_cmd, db_page_print_cmd, db_show_all_pages;
db_cmdfcn_t db_uvmexp_print_cmd, db_pool_print_cmd, db_show_all_pools, db_vmem_print_cmd;
db_cmdfcn_t db_show_all_vmems, db_mbuf_print_cmd, db_lock_print_cmd, db_show_mqueue_cmd;
db_cmdfcn_t db_show_module_cmd, db_show_callout_cmd, db_event_print_cmd, db_show_files_cmd;

#endif
