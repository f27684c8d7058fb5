// The debugger's show commands over processes, registers and the trap
// frame, and the stack trace.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/msgbuf.h"
#include "sys/signalvar.h"
#include "sys/mutex.h"
#include "sys/param.h"
#include "machine/param.h"
#include "sys/pool.h"
#include "sys/vmem.h"
#include "sys/module.h"
#include "sys/sched.h"
#include "sys/aio.h"
#include "sys/kauth.h"
#include "sys/syscallvar.h"
#include "uvm/uvm_map.h"
#include "ddb/ddb.h"


// Prints kernel state for the debugger: processes and LWPs, saved registers, trap frames, the
// message buffer, stack traces and what an address belongs to; it can also send a signal. Commands
// receive an address or count already parsed and a modifier string that picks the format, except
// that db_kill_proc reads its own arguments from the lexer. Output goes through db_printf, with
// its paging, or through a print function handed in. Addresses arrive as signed 32-bit values and
// pass through an unsigned type before they are used as pointers.
static struct proc *
db_proc_find(pid_t pid)
{
	return proc_find_raw(pid);
}

// -1 stands for an LWP that has no CPU set.
static int
db_cpu_index(const struct lwp *l)
{
	return l->l_cpu != nullptr ? (int)cpu_index(l->l_cpu) : -1;
}

// Either test is enough. A true result puts the > mark before the LWP in the process listings.
static bool
db_lwp_running(const struct lwp *l)
{
	return l->l_stat == 7 || (l->l_flag & 0x20000000) != 0;
}

void
db_malloc_print_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	db_printf("The kernel is not built with the MALLOC_DEBUG option.\n");
}

// With /a the argument is an LWP address and only that LWP is listed; with /p, the default, it is
// a pid and all LWPs of the process are. An unreadable address and an unknown pid both leave p
// null and end in "bad address".
void
db_show_proc_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *modif)
{
	char m = modif != nullptr && modif[0] != '\0' ? modif[0] : 'p';
	if (!have_addr || (m != 'a' && m != 'p')) {
		db_printf("usage: show proc [/a] [/p] address|pid\n");
		db_printf("\t/a == argument is an address of any lwp\n");
		db_printf("\t/p == argument is a pid [default]\n");
		return;
	}
	struct lwp *only = nullptr;
	struct proc *p = nullptr;
	if (m == 'a') {
		db_printf("lwp_t %lx\n", (u_long)(uint32_t)addr);
		if (db_validate_address((db_addr_t)addr) == 0) {
			// Through uint32_t first, so that an address with its top bit set, such as 0xc0001000,
			// is not sign-extended into a wider pointer.
			only = reinterpret_cast<struct lwp *>((uintptr_t)(uint32_t)addr);
			p = only->l_proc;
		}
	} else
		p = db_proc_find((pid_t)addr);
	if (p == nullptr) {
		db_printf("bad address\n");
		return;
	}
	db_printf("%s: pid %d proc %lx vmspace/map %lx flags %x\n", p->p_comm, (int)p->p_pid,
	    (u_long)(uintptr_t)p, (u_long)(uintptr_t)p->p_vmspace, (unsigned)p->p_flag);
	struct lwp *l;
	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		if (only != nullptr && l != only)
			continue;
		db_printf("%slwp %d", db_lwp_running(l) ? "> " : "  ", (int)l->l_lid);
		if (l->l_name != nullptr)
			db_printf(" [%s]", l->l_name);
		db_printf(" %lx pcb %lx\n", (u_long)(uintptr_t)l, (u_long)(uintptr_t)l->l_addr);
		db_printf("    stat %d flags %x cpu %d pri %d \n", l->l_stat, (unsigned)l->l_flag,
		    db_cpu_index(l), (int)l->l_priority);
		if (l->l_wchan != nullptr && l->l_wmesg != nullptr)
			db_printf("    wmesg %s wchan %lx\n", l->l_wmesg,
			    (u_long)(uintptr_t)l->l_wchan);
	}
}

// /a and /n print a row per process, /l and /w a row per LWP. The switch prints the heading and
// turns unknown letters away, so a new format needs a case there as well as a row in the loop.
void
db_show_all_procs(db_expr_t, bool, db_expr_t, const char *modif)
{
	char m = modif != nullptr && modif[0] != '\0' ? modif[0] : 'l';
	switch (m) {
	case 'a':
		db_printf("PID  %10s %18s %18s %18s\n", "COMMAND", "STRUCT PROC *", "UAREA *",
		    "VMSPACE/VM_MAP");
		break;
	case 'l':
		db_printf("PID   %4s S %3s %9s %18s %18s %-8s\n", "LID", "CPU", "FLAGS",
		    "STRUCT LWP *", "NAME", "WAIT");
		break;
	case 'n':
		db_printf("PID  %8s %8s %10s S %7s %4s %16s %7s\n", "PPID", "PGRP", "UID",
		    "FLAGS", "LWPS", "COMMAND", "WAIT");
		break;
	case 'w':
		db_printf("PID  %4s %16s %8s %4s %-12s%s\n", "LID", "COMMAND", "EMUL", "PRI",
		    "WAIT-MSG", "WAIT-CHANNEL");
		break;
	default:
		db_printf("usage: show all procs [/a] [/l] [/n] [/w]\n");
		db_printf("\t/a == show process address info\n");
		db_printf("\t/l == show LWP info [default]\n");
		db_printf("\t/n == show normal process info\n");
		db_printf("\t/w == show process wait/emul info\n");
		return;
	}
	struct proc *p;
	LIST_FOREACH(p, &allproc, p_list) {
		if (p->p_stat == 0)
			continue;
		struct lwp *l0 = LIST_FIRST(&p->p_lwps);
		if (m == 'a') {
			db_printf("%-5d", (int)p->p_pid);
			db_printf("%10.10s %18lx %18lx %18lx\n", p->p_comm, (u_long)(uintptr_t)p,
			    (u_long)(uintptr_t)(l0 != nullptr ? l0->l_addr : nullptr),
			    (u_long)(uintptr_t)p->p_vmspace);
			continue;
		}
		if (m == 'n') {
			const char *wait = "";
			// One column cannot hold several wait messages, so a process with more than one LWP
			// shows *. A lone LWP shows its message only while it has a wait channel too.
			if (p->p_nlwps > 1)
				wait = "*";
			else if (l0 != nullptr && l0->l_wmesg != nullptr && l0->l_wchan != nullptr)
				wait = l0->l_wmesg;
			db_printf("%-5d", (int)p->p_pid);
			db_printf("%8d %8d %10d %d %#7x %4d %16s %7.7s\n",
			    p->p_pptr != nullptr ? (int)p->p_pptr->p_pid : -1,
			    p->p_pgrp != nullptr ? (int)p->p_pgrp->pg_id : 0,
			    p->p_cred != nullptr ?
			    (int)kauth_cred_getuid(p->p_cred) : 0, p->p_stat,
			    (unsigned)p->p_flag, p->p_nlwps, p->p_comm, wait);
			continue;
		}
		struct lwp *l;
		LIST_FOREACH(l, &p->p_lwps, l_sibling) {
			const char *wmesg = l->l_wchan != nullptr && l->l_wmesg != nullptr ?
			    l->l_wmesg : "";
			db_printf("%-5d", (int)p->p_pid);
			if (m == 'l')
				db_printf("%c%4d %d %3d %9x %18lx %18s %-8s\n",
				    db_lwp_running(l) ? '>' : ' ', (int)l->l_lid, l->l_stat,
				    db_cpu_index(l), (unsigned)l->l_flag, (u_long)(uintptr_t)l,
				    l->l_name != nullptr ? l->l_name : p->p_comm, wmesg);
			else
				db_printf("%c%4d %16s %8s %4d %-12s %-18lx\n",
				    db_lwp_running(l) ? '>' : ' ', (int)l->l_lid, p->p_comm,
				    p->p_emul != nullptr ? p->p_emul->e_name : "", (int)l->l_priority, wmesg,
				    (u_long)(uintptr_t)l->l_wchan);
		}
	}
}

void
db_show_regs(db_expr_t, bool, db_expr_t, const char *)
{
	// The pointers lead into ddb_regs, so registers changed with db_set_cmd show their new values
	// here.
	static const struct {
		const char *name;
		uint32_t *reg;
	} regs[] = {
		{"spsr", &ddb_regs.tf_spsr}, {"r0", &ddb_regs.tf_r0}, {"r1", &ddb_regs.tf_r1},
		{"r2", &ddb_regs.tf_r2}, {"r3", &ddb_regs.tf_r3}, {"r4", &ddb_regs.tf_r4},
		{"r5", &ddb_regs.tf_r5}, {"r6", &ddb_regs.tf_r6}, {"r7", &ddb_regs.tf_r7},
		{"r8", &ddb_regs.tf_r8}, {"r9", &ddb_regs.tf_r9}, {"r10", &ddb_regs.tf_r10},
		{"r11", &ddb_regs.tf_r11}, {"r12", &ddb_regs.tf_r12},
		{"usr_sp", &ddb_regs.tf_usr_sp}, {"usr_lr", &ddb_regs.tf_usr_lr},
		{"svc_sp", &ddb_regs.tf_svc_sp}, {"svc_lr", &ddb_regs.tf_svc_lr},
		{"pc", &ddb_regs.tf_pc},
	};
	for (const auto &r : regs) {
		db_printf("%-12s%s", r.name, db_num_to_str((db_expr_t)*r.reg));
		db_expr_t off;
		db_addr_t v = db_search_symbol(*r.reg, 0x80, &off);
		const char *name;
		db_symbol_values(v, &name, nullptr);
		// The symbol is added only if one was found and the offset is below db_maxoff. In base 16
		// an offset of 0x1c prints as name+1c, and an offset of 0 as the bare name.
		if (v != 0 && name != nullptr && off < db_maxoff) {
			db_printf("\t%s", name);
			if (off != 0)
				db_printf("+%s", db_num_to_str(off));
		}
		db_printf("\n");
	}
	// The low five bits of the status word are the processor mode and 0x10 is user mode, where pc
	// points at ARM code that can be shown.
	if ((ddb_regs.tf_spsr & 0x1f) == 0x10)
		db_print_loc_and_inst(ddb_regs.tf_pc);
}

void
db_show_frame_cmd(db_expr_t addr, bool have_addr, db_expr_t, const char *)
{
	if (!have_addr) {
		db_printf("frame address must be specified\n");
		return;
	}
	struct trapframe tf;
	// The frame is copied out first and printed from the copy. Below, r13 and r14 are the user
	// mode pair, and slr is the supervisor's link register.
	db_read_bytes((db_addr_t)addr, sizeof(tf), reinterpret_cast<char *>(&tf));
	db_printf("frame address = %08x  ", (unsigned)addr);
	db_printf("spsr=%08x\n", tf.tf_spsr);
	db_printf("r0 =%08x r1 =%08x r2 =%08x r3 =%08x\n", tf.tf_r0, tf.tf_r1, tf.tf_r2,
	    tf.tf_r3);
	db_printf("r4 =%08x r5 =%08x r6 =%08x r7 =%08x\n", tf.tf_r4, tf.tf_r5, tf.tf_r6,
	    tf.tf_r7);
	db_printf("r8 =%08x r9 =%08x r10=%08x r11=%08x\n", tf.tf_r8, tf.tf_r9, tf.tf_r10,
	    tf.tf_r11);
	db_printf("r12=%08x r13=%08x r14=%08x r15=%08x\n", tf.tf_r12, tf.tf_usr_sp,
	    tf.tf_usr_lr, tf.tf_pc);
	db_printf("slr=%08x\n", tf.tf_svc_lr);
}

void
// The count is written where an address goes ("dmesg 40").
db_dmesg_cmd(db_expr_t count, bool have_addr, db_expr_t, const char *)
{
	struct kern_msgbuf *mb = msgbufp;
	if (!msgbufenabled || mb == nullptr ||
	    mb->msg_magic != MSG_MAGIC) {
		db_printf("message buffer not available\n");
		return;
	}
	// A count passes over all but the last count bytes: size 4096 and count 40 give a skip of
	// 4056. Stored bytes are counted, so priority prefixes and NULs use it up too. A negative
	// count, or one not below size, shows the whole ring.
	int size = mb->msg_bufs, skip = 0;
	if (have_addr && count >= 0 && count < size)
		skip = size - (int)count;
	int last = 0;
	bool in_prio = false;
	bool line_start = true;
	for (int i = 0; i < size; i++) {
		// msg_bufx is where the next byte will be written, so reading from there starts at the
		// oldest byte, and the modulus wraps round to the newest.
		int c = mb->msg_bufc[(mb->msg_bufx + i) % size];
		// Unwritten bytes of a ring not yet filled are NULs: they do not
		// end the line a priority prefix starts.
		if (i < skip || c == '\0')
			continue;
		// "<6>text" at the start of a line prints as "text"; a < further on in a line is printed
		// as it is.
		if (line_start && c == '<')
			in_prio = true;
		line_start = c == '\n';
		if (in_prio) {
			if (c == '>')
				in_prio = false;
			continue;
		}
		db_printf("%c", c);
		last = c;
	}
	if (last != '\n')
		db_printf("\n");
}

void
db_kill_proc(db_expr_t, bool, db_expr_t, const char *)
{
	// The arguments are read here as pid or pid,signal, so the parameters go unused. Numbers
	// follow the current radix: in base 16 "10" is pid 16 and "0t10" is pid 10. The default, 15,
	// is SIGTERM.
	db_expr_t pid, sig = 15;
	if (!db_expression(&pid))
		db_error("pid?\n");
	int t = db_read_token();
	if (t == tCOMMA) {
		if (!db_expression(&sig))
			db_error("sig?\n");
	} else
		db_unread_token(t);
	if (db_read_token() != tEOL)
		db_error("?\n");
	// The tree lock only if free: the stopped machine may hold it.
	if (proc_lock == nullptr || !mutex_tryenter(proc_lock))
		db_error("no such proc\n");
	struct proc *p = proc_find((pid_t)pid);
	if (p == nullptr) {
		// Released by hand, because db_error does not come back to the unlock at the end.
		mutex_exit(proc_lock);
		db_error("no such proc\n");
	}
	ksiginfo_t ksi;
	KSI_INIT(&ksi);
	ksi.ksi_signo = (int)sig;
	// kpsignal2 expects both locks to be held, proc_lock taken before the process's own.
	mutex_enter(&p->p_lock);
	kpsignal2(p, &ksi);
	mutex_exit(&p->p_lock);
	mutex_exit(proc_lock);
}

// The trace walks ARM frames: in user ARM code (the "u" modifier with a
// user frame pointer). Kernel frames are host frames and have no ARM
// layout; their walk is the host's.
static uint32_t
db_frame_word(db_addr_t fp, int i)
{
	// A negative i reads below fp: -1 gives the word at fp - 4.
	return (uint32_t)db_get_value(fp + (db_addr_t)(4 * i), 4, false);
}

void
db_stack_trace_print(long addr, bool have_addr, long count, const char *modif,
    void (*pr)(const char *, ...))
{
	// t takes addr as a pid; a takes it as an LWP address and implies t.
	bool trace_thread = false, lwpaddr = false, user = false;
	for (const char *c = modif; c != nullptr && *c != '\0'; c++) {
		if (*c == 't')
			trace_thread = true;
		else if (*c == 'a')
			lwpaddr = trace_thread = true;
		else if (*c == 'u')
			user = true;
	}
	db_addr_t fp;
	if (!have_addr)
		fp = ddb_regs.tf_r11;
	else if (trace_thread) {
		struct lwp *l = nullptr;
		if (lwpaddr) {
			l = reinterpret_cast<struct lwp *>((uintptr_t)(uint32_t)addr);
			pr("trace: pid %d ", (int)l->l_proc->p_pid);
		} else {
			pr("trace: pid %d ", (int)addr);
			struct proc *p = db_proc_find((pid_t)addr);
			if (p == nullptr) {
				pr("not found\n");
				return;
			}
			l = LIST_FIRST(&p->p_lwps);
			if (l == nullptr) {
				pr("not found\n");
				return;
			}
		}
		pr("lid %d ", (int)l->l_lid);
		// A host context holds no ARM frame pointer to start from.
		pr("at %p\n", (void *)nullptr);
		return;
	} else
		fp = (db_addr_t)addr;
	if (count == -1)
		count = 65535;
	// Kernel frames are host frames (no ARM layout, and the kernel is
	// built without frame pointers): only ARM frames are walked.
	if (have_addr && !trace_thread && (unsigned long)addr > 0xffffffffu)
		return;
	if (fp >= 0xc0000000u)
		return;
	bool kernel_frame = false;
	while (count-- > 0 && fp != 0) {
		// The frame's fixed words run from fp - 12 to fp and may straddle two pages, so both sides
		// are probed. The walk ends quietly if either cannot be read.
		if (db_validate_address(fp - 16) != 0 || db_validate_address(fp) != 0)
			break;
		// Downward from fp the frame holds the saved pc, lr, sp and the caller's fp, which is the
		// link to the next frame.
		uint32_t scp = db_frame_word(fp, 0), rlv = db_frame_word(fp, -1);
		db_printsym(scp, 0x41, pr);
		pr("\n\t");
		pr("scp=0x%08x rlv=0x%08x (", scp, rlv);
		db_printsym(rlv, 0x41, pr);
		pr(")\n");
		pr("\trsp=0x%08x rfp=0x%08x", db_frame_word(fp, -2), db_frame_word(fp, -3));
		// The saving instruction sits 8 bytes before the saved pc.
		uint32_t ins = db_validate_address(scp - 8) == 0 ?
		    (uint32_t)db_get_value(scp - 8, 4, false) : 0;
		// Only a store-multiple carries a register list in its low bits. The highest register lies
		// highest in memory, so the loop runs down from r10, starting below the four fixed words:
		// with r4 and r5 saved, r5 is at fp - 16 and r4 at fp - 20.
		if ((ins & 0x0e100000) == 0x08000000) {
			int used = 4;
			const char *sep = "\n\t";
			for (int r = 10; r >= 0; r--) {
				if (!(ins & (1u << r)))
					continue;
				pr("%sr%d=0x%08x", sep, r, db_frame_word(fp, -used));
				used++;
				// Puts two registers on the first line and four on each later one: the break
				// follows when used reaches 6, 10 or 14.
				sep = (used % 4) == 2 ? "\n\t" : " ";
			}
		}
		pr("\n");
		db_addr_t next = db_frame_word(fp, -3);
		if (next == 0)
			break;
		if (next >= 0xc0000000u) {
			if (next <= fp)
				pr("Bad frame pointer: %p\n", (void *)(uintptr_t)next);
			break;
		} else if (kernel_frame) {
			if (!user)
				break;
		} else if (next <= fp) {
			// The stack grows downward, so a caller's frame lies at a higher address. A link that
			// does not rise could make the walk circle, so it ends here.
			pr("Bad user frame pointer: %p\n", (void *)(uintptr_t)next);
			break;
		}
		kernel_frame = next >= 0xc0000000u;
		fp = next;
	}
}

void
db_stack_trace_cmd(db_expr_t addr, bool have_addr, db_expr_t count, const char *modif)
{
	// l sends the trace through the kernel's printf, past the debugger's own paging and column
	// tracking.
	bool kprintf = modif != nullptr && strchr(modif, 'l') != nullptr;
	// Widened without sign: a negative long would look like an address above 0xffffffff, which
	// db_stack_trace_print declines to walk.
	db_stack_trace_print((long)(uint32_t)addr, have_addr, count, modif,
	    kprintf ? printf : db_printf);
}

// An address inside an LWP's kernel stack (its u-area).
static void
db_lwp_whatis(uintptr_t a, void (*pr)(const char *, ...))
{
	struct lwp *l;
	LIST_FOREACH(l, &alllwp, l_list) {
		uintptr_t lo = (uintptr_t)l->l_addr;
		if (lo != 0 && a >= lo && a < lo + USPACE)
			pr("%p is %p+%zu, LWP %p's stack\n", (void *)a, (void *)lo, (size_t)(a - lo),
			    (void *)l);
	}
}

void
db_whatis_cmd(db_expr_t addr, bool, db_expr_t, const char *)
{
	uintptr_t a = (uint32_t)addr;
	// All the lookups run, whichever of them matches, because an address can belong to several
	// layers at once, such as a pool item inside a vmem range.
	db_lwp_whatis(a, db_printf);
	pool_whatis(a, db_printf);
	vmem_whatis(a, db_printf);
	uvm_whatis(a, db_printf);
	module_whatis(a, db_printf);
}

void
db_show_sched_qs(db_expr_t, bool, db_expr_t, const char *)
{
	// db_printf is handed in so that the listing pauses by the screenful like other debugger
	// output.
	sched_print_runqueue(db_printf);
}

void
db_show_aio_jobs(db_expr_t, bool, db_expr_t, const char *)
{
	aio_print_jobs(db_printf);
}
