// The debugger's command tables, lookup, one command, the loop and the
// machine-independent entry.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/errno.h"
#include "dev/cons.h"
#include "machine/intr.h"
#include "sys/ksyms.h"
#include "ddb/ddb.h"
#include "ddb/db_break.h"
#include "netinet/if_inarp.h"

#pragma weak db_show_arptab

// Takes a trap into the debugger, talks to the operator and resumes. kdb_trap copies the trap
// frame into ddb_regs and calls db_trap, which asks db_stop_at_pc whether to stop and, if so, runs
// db_command_loop until db_cmd_loop_done is set. Each line goes through db_command, which finds
// the entry with db_lookup, parses the common arguments and calls the handler. Errors leave a
// handler through db_error, which jumps to the buffer in db_recover. db_dot, db_prev and db_next
// carry the current address from one command to the next.
struct trapframe ddb_regs;
db_addr_t db_dot, db_prev, db_next, db_last_addr;
db_expr_t db_last_count;
char db_cmd_loop_done;
// The jump buffer of the innermost running command loop, or null when there is none. kdb_trap also
// reads it to tell a fault inside the debugger from a fresh entry.
void *db_recover;
int db_trap_type;
void (*db_trap_callback)(int);
// What an empty line at the prompt repeats. It outlives a single loop, so the repeat still works
// at the next stop.
static const struct db_command *db_last_command;

// The recovery point of one loop: a __builtin_setjmp buffer.
struct db_jmpbuf {
	void *jb[5];
};

// Drops the rest of the input line before jumping, so the loop does not go on parsing a failed
// command. The buffer lives in db_command_loop's stack frame, so db_recover must never outlast
// that call. __builtin_longjmp accepts only 1 as its value.
[[noreturn]] void
db_error(const char *msg)
{
	if (msg != nullptr)
		db_printf("%s", msg);
	db_flush_lex();
	struct db_jmpbuf *jb = static_cast<struct db_jmpbuf *>(db_recover);
	if (jb == nullptr)
		panic("db_error");
	__builtin_longjmp(jb->jb, 1);
}

static void db_help_print_cmd(db_expr_t, bool, db_expr_t, const char *);
static void db_fncall(db_expr_t, bool, db_expr_t, const char *);
static void db_reboot_cmd(db_expr_t, bool, db_expr_t, const char *);
static void db_sync_cmd(db_expr_t, bool, db_expr_t, const char *);
static void db_show_panic_cmd(db_expr_t, bool, db_expr_t, const char *);

// Order does not affect lookup, as an exact name beats a prefix, but it is the order help prints.
// Short names such as "s" and "w" are entries of their own because as prefixes they would be
// ambiguous. An entry without a function hands over to another table through its flag. The null
// name ends the table.
static const struct db_command db_command_table[] = {
	{"b", db_breakpoint_cmd, 0},
	{"break", db_breakpoint_cmd, 0},
	{"bt", db_stack_trace_cmd, 0},
	{"c", db_continue_cmd, 0},
	{"call", db_fncall, CMD_OWN_ARGS},
	{"callout", db_show_callout_cmd, 0},
	{"continue", db_continue_cmd, 0},
	{"d", db_delete_cmd, 0},
	{"delete", db_delete_cmd, 0},
	{"dmesg", db_dmesg_cmd, 0},
	{"dwatch", db_deletewatch_cmd, 0},
	{"examine", db_examine_cmd, CMD_SETS_DOT},
	{"exit", db_continue_cmd, 0},
	{"help", db_help_print_cmd, CMD_OWN_ARGS | CMD_NO_REPEAT},
	{"kill", db_kill_proc, CMD_OWN_ARGS},
	{"machine", nullptr, CMD_MACHINE_TABLE},
	{"match", db_trace_until_matching_cmd, 0},
	{"next", db_trace_until_matching_cmd, 0},
	{"p", db_print_cmd, 0},
	{"print", db_print_cmd, 0},
	{"ps", db_show_all_procs, 0},
	{"quit", db_continue_cmd, 0},
	{"reboot", db_reboot_cmd, CMD_OWN_ARGS},
	{"s", db_single_step_cmd, 0},
	{"search", db_search_cmd, CMD_OWN_ARGS | CMD_SETS_DOT},
	{"set", db_set_cmd, CMD_OWN_ARGS},
	{"show", nullptr, CMD_SHOW_TABLE},
	{"sifting", db_sifting_cmd, CMD_OWN_ARGS},
	{"step", db_single_step_cmd, 0},
	{"sync", db_sync_cmd, CMD_OWN_ARGS},
	{"trace", db_stack_trace_cmd, 0},
	{"until", db_trace_until_call_cmd, 0},
	{"w", db_write_cmd, CMD_MORE_WORDS | CMD_SETS_DOT},
	{"watch", db_watchpoint_cmd, CMD_MORE_WORDS},
	{"whatis", db_whatis_cmd, 0},
	{"write", db_write_cmd, CMD_MORE_WORDS | CMD_SETS_DOT},
	{"x", db_examine_cmd, CMD_SETS_DOT},
	{nullptr, nullptr, 0},
};
// The count includes the terminator, so there are 37 commands; adding one means changing this
// number too.
static_assert(sizeof(db_command_table) / sizeof(db_command_table[0]) == 38);

// The "all" entry leads back into this same table, so "show all procs" and "show procs" reach the
// same handler.
static const struct db_command db_show_cmds[] = {
	{"callout", db_show_callout_cmd, 0},
	{"pages", db_show_all_pages, 0},
	{"proc", db_show_proc_cmd, 0},
	{"procs", db_show_all_procs, 0},
	{"pools", db_show_all_pools, 0},
	{"aio_jobs", db_show_aio_jobs, 0},
	{"all", nullptr, CMD_ALL_PREFIX},
	{"arptab", db_show_arptab, 0},
	{"breaks", db_listbreak_cmd, 0},
	{"buf", db_buf_print_cmd, 0},
	{"event", db_event_print_cmd, 0},
	{"files", db_show_files_cmd, 0},
	{"lock", db_lock_print_cmd, 0},
	{"malloc", db_malloc_print_cmd, 0},
	{"map", db_map_print_cmd, 0},
	{"module", db_show_module_cmd, 0},
	{"mount", db_mount_print_cmd, 0},
	{"mqueue", db_show_mqueue_cmd, 0},
	{"mbuf", db_mbuf_print_cmd, 0},
	{"ncache", db_namecache_print_cmd, 0},
	{"object", db_object_print_cmd, 0},
	{"page", db_page_print_cmd, 0},
	{"pool", db_pool_print_cmd, 0},
	{"registers", db_show_regs, 0},
	{"sched_qs", db_show_sched_qs, 0},
	{"uvmexp", db_uvmexp_print_cmd, 0},
	{"vnode", db_vnode_print_cmd, 0},
	{"vmem", db_vmem_print_cmd, 0},
	{"vmems", db_show_all_vmems, 0},
	{"watches", db_listwatch_cmd, 0},
	{nullptr, nullptr, 0},
};
static_assert(sizeof(db_show_cmds) / sizeof(db_show_cmds[0]) == 31);

static const struct db_command db_machine_command_table[] = {
	{"frame", db_show_frame_cmd, 0},
	{"panic", db_show_panic_cmd, 0},
	{nullptr, nullptr, 0},
};

// prevp holds the address of whichever pointer refers to this entry, be it the list head or the
// next field before it, so unlinking needs no search and no special case for the first.
struct db_cmd_tbl_entry {
	const struct db_command *table;
	struct db_cmd_tbl_entry *next;
	struct db_cmd_tbl_entry **prevp;
};
struct db_cmd_tbl_list {
	struct db_cmd_tbl_entry *first;
	struct db_cmd_tbl_entry **lastp;
};
static struct db_cmd_tbl_list db_lists[3];
static struct db_cmd_tbl_entry db_builtin[3];
static bool db_builtins_done;
// Registered tables: a fixed set of entries, so that registration works
// before and without the kernel allocator (the debugger may run when it
// is broken).
static struct db_cmd_tbl_entry db_extra[16];

// A zeroed static list has no tail pointer yet, so the first append aims it at the head.
static void
db_list_append(struct db_cmd_tbl_list *l, struct db_cmd_tbl_entry *e)
{
	if (l->lastp == nullptr)
		l->lastp = &l->first;
	e->next = nullptr;
	e->prevp = l->lastp;
	*l->lastp = e;
	l->lastp = &e->next;
}

// Runs from each way into the tables, so no separate setup call is needed. Because registration
// calls it first, the built-in tables stand ahead of registered ones in search and help.
static void
db_init_builtins(void)
{
	if (db_builtins_done)
		return;
	db_builtins_done = true;
	db_builtin[0].table = db_command_table;
	db_list_append(&db_lists[DDB_BASE_CMD], &db_builtin[0]);
	db_builtin[2].table = db_machine_command_table;
	db_list_append(&db_lists[DDB_MACH_CMD], &db_builtin[2]);
	db_builtin[1].table = db_show_cmds;
	db_list_append(&db_lists[DDB_SHOW_CMD], &db_builtin[1]);
}

int
db_register_tbl(uint8_t kind, const struct db_command *table)
{
	// An empty table succeeds without taking a slot, so a later db_unregister_tbl for it returns
	// ENOENT.
	if (table[0].name == nullptr)
		return 0;
	db_init_builtins();
	if (kind > 2)
		return ENOENT;
	struct db_cmd_tbl_entry *e = nullptr;
	// A null table marks a free slot; db_unregister_tbl sets it again for reuse.
	for (auto &f : db_extra)
		if (f.table == nullptr) {
			e = &f;
			break;
		}
	if (e == nullptr)
		return ENOMEM;
	memset(e, 0, sizeof(*e));
	e->table = table;
	db_list_append(&db_lists[kind], e);
	return 0;
}

// Matches by the table's address, not its contents, so the caller must pass the same pointer it
// registered.
int
db_unregister_tbl(uint8_t kind, const struct db_command *table)
{
	if (kind > 2)
		return EINVAL;
	struct db_cmd_tbl_list *l = &db_lists[kind];
	for (struct db_cmd_tbl_entry *e = l->first; e != nullptr; e = e->next) {
		if (e->table != table)
			continue;
		*e->prevp = e->next;
		// Removing the last entry has to pull the tail pointer back, or the next append would
		// write through the removed entry.
		if (e->next != nullptr)
			e->next->prevp = e->prevp;
		else
			l->lastp = e->prevp;
		e->table = nullptr;
		return 0;
	}
	return ENOENT;
}

// Column-major, table by table, columns a whole number of tab stops wide.
static void
db_print_cmd_list(const struct db_cmd_tbl_list *l)
{
	int w = 0;
	for (auto *e = l->first; e != nullptr; e = e->next)
		for (auto *c = e->table; c->name != nullptr; c++)
			if ((int)strlen(c->name) > w)
				w = (int)strlen(c->name);
	int tab = db_tab_stop_width > 0 ? db_tab_stop_width : 8;
	// Rounds up past the longest name, so there is always a gap: with tabs of 8, a longest name of
	// 8 gives columns of 16.
	int width = (w / tab + 1) * tab;
	int columns = db_max_width / width;
	if (columns < 1)
		columns = 1;
	for (auto *e = l->first; e != nullptr; e = e->next) {
		int n = 0;
		while (e->table[n].name != nullptr)
			n++;
		// Rounds up, then steps through the names by this amount to fill columns downwards: 37
		// names in 5 columns make 8 rows, and the first row shows entries 0, 8, 16, 24 and 32.
		int rows = (n + columns - 1) / columns;
		for (int r = 0; r < rows; r++)
			for (int i = r; i < n; i += rows) {
				const char *name = e->table[i].name;
				db_printf("%s", name);
				if (i + rows >= n) {
					db_printf("\n");
					break;
				}
				// Counts tab stops, not characters: "bt" in a column of 16 goes from 2 to 8 to 16,
				// which is two tabs.
				for (int col = (int)strlen(name); col < width; col = (col / tab + 1) * tab)
					db_printf("\t");
			}
	}
}

// Looks the identifier in db_tok_string up; nullptr when it failed or
// only listed a prefix table.
static const struct db_command *
db_lookup(void)
{
	// Starts at the base table and moves to another each time a prefix command is met, reading one
	// more word for each step.
	struct db_cmd_tbl_list *l = &db_lists[DDB_BASE_CMD];
	for (;;) {
		const struct db_command *found = nullptr;
		bool ambiguous = false;
		size_t len = strlen(db_tok_string);
		// All tables on the list count as one name space: prefix matches in two different tables
		// are as ambiguous as two in one. "sh" finds "show", while "se" fits both "search" and
		// "set".
		for (auto *e = l->first; e != nullptr; e = e->next) {
			const struct db_command *cand = nullptr;
			int ncand = 0;
			const struct db_command *exact = nullptr;
			for (auto *c = e->table; c->name != nullptr; c++) {
				if (strcmp(c->name, db_tok_string) == 0) {
					exact = c;
					break;
				}
				if (strncmp(c->name, db_tok_string, len) == 0) {
					cand = c;
					ncand++;
				}
			}
			// An exact name wins at once, even over an ambiguity noted in an earlier table, which
			// is why "call" works beside "callout".
			if (exact != nullptr) {
				found = exact;
				ambiguous = false;
				goto got;
			}
			if (ncand > 1 || (ncand == 1 && found != nullptr))
				ambiguous = true;
			else if (ncand == 1)
				found = cand;
		}
		if (found == nullptr && !ambiguous) {
			db_printf("No such command: %s\n", db_tok_string);
			db_flush_lex();
			return nullptr;
		}
		if (ambiguous) {
			db_printf("Ambiguous command: %s\n", db_tok_string);
			db_flush_lex();
			return nullptr;
		}
got:
		// For "show all procs", "show" switches to the show tables, "all" keeps them, and "procs"
		// is then looked up there. With no further word the list of names is printed instead.
		if (found->fcn == nullptr && found->flag == CMD_SHOW_TABLE)
			l = &db_lists[DDB_SHOW_CMD];
		else if (found->fcn == nullptr && found->flag == CMD_MACHINE_TABLE)
			l = &db_lists[DDB_MACH_CMD];
		else if (!(found->fcn == nullptr && found->flag == CMD_ALL_PREFIX))
			return found;
		if (db_read_token() != tIDENT) {
			db_print_cmd_list(l);
			db_flush_lex();
			return nullptr;
		}
	}
}

// Runs one line. An empty line repeats the last command, a leading comma repeats it with a new
// count, and "!" calls a kernel function. Failures that are reported here leave *last_cmdp as it
// was.
void
db_command(const struct db_command **last_cmdp)
{
	db_expr_t addr, count;
	bool have_addr = false;
	char modif[TOK_STRING_SIZE];
	const struct db_command *cmd;
	modif[0] = '\0';
	db_init_builtins();

	int t = db_read_token();
	if (t == tEOL || t == tCOMMA) {
		cmd = *last_cmdp;
		if (cmd == nullptr)
			return;
		// A repeat goes on where the last command stopped: after four words examined at 0x1000,
		// db_next is 0x1010. The modifier stays empty, so handlers that remember their format keep
		// using it.
		addr = (db_expr_t)db_next;
		if (t == tCOMMA) {
			if (!db_expression(&count)) {
				db_printf("Count missing\n");
				db_flush_lex();
				return;
			}
		} else
			count = db_last_count;
		db_skip_to_eol();
	} else if (t == tEXCL) {
		db_fncall(0, false, 0, nullptr);
		return;
	} else if (t != tIDENT) {
		db_printf("?\n");
		db_flush_lex();
		return;
	} else {
		cmd = db_lookup();
		if (cmd == nullptr)
			return;
		addr = (db_expr_t)db_dot;
		// Means that no count was given; each handler picks its own default.
		count = -1;
		// CMD_OWN_ARGS commands parse everything after their name themselves, and receive the
		// current db_dot as address.
		if (!(cmd->flag & CMD_OWN_ARGS)) {
			t = db_read_token();
			if (t == tSLASH) {
				if (db_read_token() != tIDENT) {
					db_printf("Bad modifier\n");
					db_flush_lex();
					return;
				}
				strlcpy(modif, db_tok_string, sizeof(modif));
			} else
				db_unread_token(t);
			// An address on the line becomes the new dot even for commands that do not move it
			// themselves.
			if (db_expression(&addr)) {
				db_dot = (db_addr_t)addr;
				db_last_addr = db_dot;
				have_addr = true;
			} else
				addr = (db_expr_t)db_dot;
			t = db_read_token();
			if (t == tCOMMA) {
				if (!db_expression(&count)) {
					db_printf("Count missing\n");
					db_flush_lex();
					return;
				}
			} else
				db_unread_token(t);
			// With CMD_MORE_WORDS the handler still has values to read, so it must finish the line
			// itself.
			if (!(cmd->flag & CMD_MORE_WORDS))
				db_skip_to_eol();
		}
	}
	// Recorded before the call, because a handler that ends in db_error never comes back here.
	// After a CMD_NO_REPEAT command an empty line does nothing.
	if (cmd->flag & CMD_NO_REPEAT) {
		*last_cmdp = nullptr;
		db_last_count = 0;
	} else {
		*last_cmdp = cmd;
		db_last_count = count;
	}
	// The function can be null: db_show_arptab is a weak symbol, and the command does nothing when
	// it is not linked in.
	if (cmd->fcn != nullptr)
		(*cmd->fcn)(addr, have_addr, count, modif);
	// Commands that move through memory leave their last position in db_prev and the place to
	// continue in db_next. For the others, a repeat starts at dot again.
	if (cmd->flag & CMD_SETS_DOT)
		db_dot = db_prev;
	else
		db_next = db_dot;
}

static void
db_help_print_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	db_init_builtins();
	if (db_read_token() != tIDENT) {
		db_print_cmd_list(&db_lists[DDB_BASE_CMD]);
		return;
	}
	// A lookup that ends at a prefix such as "show" has already printed that table; a command
	// found in full prints nothing more.
	if (db_lookup() != nullptr)
		db_skip_to_eol();
}

// Accepts a bare function or one with up to ten arguments in parentheses. The call always passes
// ten words, those not given being zero.
static void
db_fncall(db_expr_t, bool, db_expr_t, const char *)
{
	db_expr_t fn, args[10] = {};
	if (!db_expression(&fn)) {
		db_printf("Bad function\n");
		db_flush_lex();
		return;
	}
	int t = db_read_token();
	if (t == tLPAREN) {
		int n = 0;
		if (db_expression(&args[0])) {
			n = 1;
			while ((t = db_read_token()) == tCOMMA) {
				// Checked when a comma follows the tenth argument, before args[10] could be
				// written.
				if (n == 10) {
					db_printf("Too many arguments\n");
					db_flush_lex();
					return;
				}
				if (!db_expression(&args[n])) {
					db_printf("Argument missing\n");
					db_flush_lex();
					return;
				}
				n++;
			}
			db_unread_token(t);
		}
		if (db_read_token() != tRPAREN) {
			db_printf("?\n");
			db_flush_lex();
			return;
		}
	} else
		db_unread_token(t);
	db_skip_to_eol();
	// Kernel text is host code, linked below 4 GiB, so a word names a
	// function; only the entry of a function the symbol table knows is
	// called, as any other word would send the host to a wild address.
	const char *mod, *name;
	if (ksyms_getname(&mod, &name, (vaddr_t)(uint32_t)fn, KSYMS_PROC | KSYMS_EXACT) != 0) {
		db_printf("Bad function\n");
		return;
	}
	// Words widen without sign: kernel addresses lie above 2 GiB.
	typedef uintptr_t db_fn_t(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
	    uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
	uintptr_t w[10];
	for (int i = 0; i < 10; i++)
		w[i] = (uintptr_t)(uint32_t)args[i];
	db_fn_t *f = reinterpret_cast<db_fn_t *>((uintptr_t)(uint32_t)fn);
	const uintptr_t r = f(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]);
	db_printf("%s\n", db_num_to_str((db_expr_t)r));
}

static void
db_reboot_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	db_expr_t flags = 0;
	if (!db_expression(&flags))
		flags = 0;
	// Trailing words abandon the reboot, since db_error does not return.
	if (db_read_token() != tEOL)
		db_error("?\n");
	// From here on a fault must not jump back to the prompt; with no recovery point, kdb_trap
	// treats it as a new entry.
	db_recover = nullptr;
	panicstr = "reboot forced via kernel debugger";
	cpu_reboot((int)flags, nullptr);
}

static void
db_sync_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	db_recover = nullptr;
	panicstr = "dump forced via kernel debugger";
	cpu_reboot(0x100, nullptr);
}

static void
db_show_panic_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	int s = _splraise(7);
	db_printf("Panic string: %s\n", panicstr != nullptr ? panicstr : "none");
	splx(s);
}

void
db_command_loop(void)
{
	struct db_jmpbuf jb;
	db_prev = db_next = db_dot;
	db_cmd_loop_done = 0;
	db_init_builtins();
	// Loops can nest, so the outer recovery point is put back at the end.
	void *saved = db_recover;
	db_recover = &jb;

	volatile bool on_enter_done = false;
	// Runs the commands in db_cmd_on_enter, separated by semicolons: "bt;ps" becomes two lines. An
	// error among them skips the rest. They keep their own last command, so an empty line at the
	// prompt does not repeat one of them.
	if (__builtin_setjmp(jb.jb) == 0) {
		const struct db_command *last = nullptr;
		const char *p = db_cmd_on_enter;
		while (*p != '\0') {
			const char *e = p;
			while (*e != '\0' && *e != ';')
				e++;
			db_set_line(p, e);
			db_command(&last);
			p = (*e == ';') ? e + 1 : e;
		}
	}
	// A failing on-enter command goes on to the prompt, not round again.
	on_enter_done = true;
	(void)on_enter_done;

	// Later errors land here and fall into the loop test again. The result is ignored because the
	// first pass and a return after an error go on alike.
	__builtin_setjmp(jb.jb);
	while (!db_cmd_loop_done) {
		if (db_print_position() != 0)
			db_printf("\n");
		db_output_line = 0;
		db_read_line();
		db_command(&db_last_command);
	}
	db_recover = saved;
}


// Works on ddb_regs, which kdb_trap must have filled. The callback is told 1 on the way in and 0
// on the way out, whether or not the trap stops.
void
db_trap(int type, int)
{
	bool bkpt = type == 1;
	db_trap_type = type;
	if (db_trap_callback != nullptr)
		db_trap_callback(1);
	bool stop = true;
	stop = db_stop_at_pc(&ddb_regs, &bkpt);
	if (stop) {
		struct lwp *l = curlwp;
		struct proc *p = l != nullptr ? l->l_proc : nullptr;
		if (db_inst_count != 0)
			db_printf("After %d instructions (%d loads, %d stores),\n",
			    db_inst_count, db_load_count, db_store_count);
		db_printf("%s", bkpt ? "Breakpoint" : "Stopped");
		db_printf(" in pid %d.%d (%s) at\t", p != nullptr ? (int)p->p_pid : 0,
		    l != nullptr ? (int)l->l_lid : 0, p != nullptr ? p->p_comm : "");
		db_dot = ddb_regs.tf_pc;
		// Kernel text is host code: a kernel stop names the place only.
		if ((ddb_regs.tf_spsr & 0x1f) == 0x10)
			db_print_loc_and_inst(db_dot);
		else {
			db_printsym(db_dot, 0x81, db_printf);
			db_printf("\n");
		}
		db_command_loop();
	}
	// Runs even when db_stop_at_pc chose not to stop, so stepping can carry on unseen.
	db_restart_at_pc(&ddb_regs, false);
	if (db_trap_callback != nullptr)
		db_trap_callback(0);
}

int
kdb_trap(int type, struct trapframe *tf)
{
	// Without a console there is nobody to talk to (and the polled input
	// would read nothing for ever): carry on as if the debugger were not
	// there.
	if (cn_tab == nullptr)
		return 0;
	// The type is neither 1 nor -1 and a loop is active, so a command itself faulted. Leaving
	// before db_active and cnpollc are touched keeps their calls paired for the outer entry, and
	// ddb_regs keeps the registers of the original stop.
	if (type != 1 && type != -1 && db_recover != nullptr)
		db_error("Faulted in DDB; continuing...\n");
	// Commands see and change this copy, which is written back below, so altered registers take
	// effect on resuming.
	ddb_regs = *tf;
	int s = _splraise(7);
	db_active++;
	cnpollc(1);
	db_trap(type, 0);
	cnpollc(0);
	db_active--;
	splx(s);
	*tf = ddb_regs;
	return 1;
}
