// The show commands that hand an object to its owner's printer, with the
// owners of pools, mbufs, locks and event counters linked in; objects are
// the test's statics (the test has no pmap, so only they are reachable).

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/evcnt.h"
#include "sys/mbuf.h"
#include "sys/pool.h"
#include "sys/sysctl.h"
#include "sys/link_set.h"
#include "sys/proc.h"
#include "sys/syscallvar.h"
#include "sys/lwp.h"
#include "sys/signal.h"
#include "arch/arm/include/trap.h"
#include "lib/libkern/libkern.h"
#include "ddb/ddb.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/ddb/ddb_cons.h"

using namespace ddbt;

int physmem = 16384;
int nkmempages = 16384;

namespace {

struct evcnt ev_traps = EVCNT_INITIALIZER(EVCNT_TYPE_TRAP, nullptr, "ddbt", "traps");
struct evcnt ev_idle = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "ddbt", "idle");
struct pool ddbt_pool;
struct mbuf ddbt_mbuf;

const char *
show(const char *what, const void *p)
{
	static char line[64];
	snprintf(line, sizeof(line), "show %s %x", what, (unsigned)(uintptr_t)p);
	return run(line);
}

} // namespace

KTEST(ddb_printers, owners_printers_and_addresses)
{
	proc_boot(false);
	// No address, or one that names nothing, reaches no printer.
	static const char *const none[] = {"show buf", "show vnode", "show mount 8",
	    "show mbuf 8", "show object", "show page", "show vmem 8", "show ncache"};
	for (const char *c : none)
		KT_EXPECT_STREQ(run(c), "bad address\n");
	KT_EXPECT_STREQ(run("show pool"), "Must specify a pool to print.\n");
	KT_EXPECT_STREQ(run("show lock 1234"),
	    "Sorry, kernel not built with the LOCKDEBUG option.\n");

	pool_init(&ddbt_pool, 24, 0, 0, 0, "ddbtpl", nullptr, 0);
	const char *out = show("pool", &ddbt_pool);
	KT_EXPECT(strncmp(out, "POOL ddbtpl: size 24, align ", 28) == 0);
	KT_EXPECT(strstr(out, "        nget 0, nfail 0, nput 0\n") != nullptr);
	KT_EXPECT(strstr(run("show pools"), "POOL ddbtpl: size 24") != nullptr);
	pool_destroy(&ddbt_pool);

	ddbt_mbuf.m_data = ddbt_mbuf.m_dat + 4;
	ddbt_mbuf.m_len = 5;
	ddbt_mbuf.m_type = MT_DATA;
	out = show("mbuf", &ddbt_mbuf);
	char want[128];
	snprintf(want, sizeof(want), "MBUF %p\n  data=%p, len=5, type=1, flags=", &ddbt_mbuf,
	    ddbt_mbuf.m_dat + 4);
	KT_EXPECT(strncmp(out, want, strlen(want)) == 0);
	KT_EXPECT(strstr(out, "  leadingspace=4, trailingspace=") != nullptr);
}

KTEST(ddb_printers, event_counters_by_type)
{
	proc_boot(false);
	evcnt_attach_static(&ev_traps);
	evcnt_attach_static(&ev_idle);
	ev_traps.ev_count = 3;
	static const struct {
		const char *line;
		bool traps, idle;
	} cases[] = {
		{"show event", true, false},	// counters at 0 left out
		{"show event/f", true, true},
		{"show event/m", false, false},
		{"show event/fm", false, true},
		{"show event/ti", true, false},
	};
	for (const auto &c : cases) {
		const char *out = run(c.line);
		KT_EXPECT_EQ(strstr(out, "evcnt type 2: ddbt traps = 3\n") != nullptr, c.traps);
		KT_EXPECT_EQ(strstr(out, "evcnt type 0: ddbt idle = 0\n") != nullptr, c.idle);
	}
	evcnt_detach(&ev_traps);
	evcnt_detach(&ev_idle);
}

__link_set_decl(sysctl_funcs, void);

namespace {

int
ddb_sysctl(int node, void *old, size_t *oldlen, const void *nw, size_t newlen)
{
	int name[2] = {CTL_DDB, node};
	return old_sysctl(name, 2, old, oldlen, const_cast<void *>(nw), newlen, nullptr);
}

} // namespace

// The tunables as the sysctl subtree "ddb", read and written through it.
KTEST(ddb_printers, sysctl_nodes)
{
	proc_boot(false);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ddb",
	    nullptr, nullptr, 0, nullptr, 0, CTL_DDB, CTL_EOL);
	void *const *sfp;
	__link_set_foreach(sfp, sysctl_funcs)
		(*(sysctl_setup_func)*sfp)(nullptr);
	static const struct {
		int num;
		int *var;
	} ints[] = {
		{1, &db_radix}, {2, &db_maxoff}, {3, &db_max_width}, {4, &db_max_line},
		{5, &db_tab_stop_width}, {6, &db_onpanic}, {7, &db_fromconsole},
	};
	for (const auto &n : ints) {
		int v = -5;
		size_t len = sizeof(v);
		KT_EXPECT_EQ(ddb_sysctl(n.num, &v, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(v, *n.var);
		int saved = *n.var, nv = saved + 3;
		KT_EXPECT_EQ(ddb_sysctl(n.num, nullptr, nullptr, &nv, sizeof(nv)), 0);
		KT_EXPECT_EQ(*n.var, saved + 3);
		*n.var = saved;
	}
	// The two nodes with numbers given at creation, found by name.
	static struct sysctlnode nodes[16];
	struct sysctlnode q = {};
	q.sysctl_flags = SYSCTL_VERSION;
	size_t len = sizeof(nodes);
	KT_ASSERT_EQ(ddb_sysctl(CTL_QUERY, nodes, &len, &q, sizeof(q)), 0);
	int tee = 0, onenter = 0;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++) {
		if (strcmp(nodes[i].sysctl_name, "tee_msgbuf") == 0)
			tee = nodes[i].sysctl_num;
		if (strcmp(nodes[i].sysctl_name, "commandonenter") == 0)
			onenter = nodes[i].sysctl_num;
	}
	KT_EXPECT_EQ(len / sizeof(nodes[0]), (size_t)9);
	KT_ASSERT(tee > 7 && onenter > 7);
	int one = 1;
	KT_EXPECT_EQ(ddb_sysctl(tee, nullptr, nullptr, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(db_tee_msgbuf, 1);
	db_tee_msgbuf = 0;
	const char cmds[] = "show registers;trace";
	KT_EXPECT_EQ(ddb_sysctl(onenter, nullptr, nullptr, cmds, sizeof(cmds)), 0);
	KT_EXPECT_STREQ(db_cmd_on_enter, cmds);
	// 120 bytes is the node's size: a longer string does not fit.
	static char big[200];
	memset(big, 'x', 150);
	KT_EXPECT_NE(ddb_sysctl(onenter, nullptr, nullptr, big, 151), 0);
	db_cmd_on_enter[0] = '\0';
}

// The process listings name each process's user and emulation.
KTEST(ddb_printers, process_listings_carry_ids_and_emulation)
{
	proc_boot(false);
	struct proc *child = proc_spawn(&proc0, 1234, 5);
	KT_ASSERT(child != nullptr);
	static struct emul ddbt_emul;
	ddbt_emul.e_name = "ddbtemu";
	const struct emul *saved = proc0.p_emul;
	proc0.p_emul = &ddbt_emul;
	char want[64];
	snprintf(want, sizeof(want), "\n%-5d%8d ", (int)child->p_pid, (int)proc0.p_pid);
	const char *out = run("ps/n");
	const char *row = strstr(out, want);
	KT_ASSERT(row != nullptr);
	// The user id, right-aligned in ten columns, on the child's own row.
	const char *uid = strstr(row, "       1234 ");
	KT_EXPECT(uid != nullptr && uid < strchr(row + 1, '\n'));
	out = run("ps/w");
	KT_EXPECT(strstr(out, " ddbtemu ") != nullptr);
	proc0.p_emul = saved;
}

// kill takes a process that exists and refuses one that does not.
KTEST(ddb_show, kill_takes_an_existing_process_and_refuses_an_absent_one)
{
	proc_boot(false);
	struct proc *child = proc_spawn(&proc0, 1234, 5);
	KT_ASSERT(child != nullptr);
	char line[48];
	snprintf(line, sizeof(line), "kill %x,0t%d", (unsigned)child->p_pid, SIGUSR1);
	KT_EXPECT(strstr(run(line), "no such proc") == nullptr);
	snprintf(line, sizeof(line), "kill %x,0t%d", (unsigned)child->p_pid + 100, SIGUSR1);
	KT_EXPECT(strstr(run(line), "no such proc\n") != nullptr);
}

// A fatal abort taken while a debugger command runs is a fault: the
// command is abandoned with its message and the prompt comes back,
// without a second stop.
KTEST(ddb_command, fatal_abort_inside_a_command_returns_to_the_prompt)
{
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	tf.tf_spsr = 0x13;
	static struct {
		void *jb[5];
	} jb;
	reset("c\r");
	void *saved = db_recover;
	db_recover = &jb;
	bool back = false;
	if (__builtin_setjmp(jb.jb) == 0)
		dab_fatal(&tf, 0x8, 0, curlwp, nullptr);
	else
		back = true;
	db_recover = saved;
	KT_EXPECT(back);
	KT_EXPECT(strstr(seen, "Faulted in DDB; continuing...\n") != nullptr);
	KT_EXPECT(strstr(seen, "Stopped") == nullptr);
	KT_EXPECT_EQ(db_active, 0);
}
