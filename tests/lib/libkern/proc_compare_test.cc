// Choosing the process to report on the status line.

#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/proc_compare.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

struct side {
	int nrlwps, stat;
	unsigned pctcpu, slptime;
	int flag;
	uint64_t rtime;
	int pid;
};

int
compare(const side &a, const side &b)
{
	static struct proc p1, p2;
	static struct lwp l1, l2;
	memset(&p1, 0, sizeof(p1));
	memset(&p2, 0, sizeof(p2));
	memset(&l1, 0, sizeof(l1));
	memset(&l2, 0, sizeof(l2));
	p1.p_nrlwps = a.nrlwps;
	p1.p_stat = a.stat;
	p1.p_rtime = a.rtime;
	p1.p_pid = a.pid;
	l1.l_pctcpu = a.pctcpu;
	l1.l_slptime = a.slptime;
	l1.l_flag = a.flag;
	p2.p_nrlwps = b.nrlwps;
	p2.p_stat = b.stat;
	p2.p_rtime = b.rtime;
	p2.p_pid = b.pid;
	l2.l_pctcpu = b.pctcpu;
	l2.l_slptime = b.slptime;
	l2.l_flag = b.flag;
	return proc_compare(&p1, &l1, &p2, &l2);
}

} // namespace

KTEST(libkern_proc, proc_compare_rules)
{
	struct {
		side a, b;
		int want;
	} cases[] = {
		// Running beats not running.
		{{1, SACTIVE, 0, 0, 0, 0, 10}, {0, SACTIVE, 0, 0, 0, 0, 20}, 0},
		{{0, SACTIVE, 0, 0, 0, 0, 10}, {1, SACTIVE, 0, 0, 0, 0, 20}, 1},
		// Both running: more CPU wins, else less run time, else higher pid.
		{{1, SACTIVE, 10, 0, 0, 5, 10}, {1, SACTIVE, 20, 0, 0, 5, 20}, 1},
		{{1, SACTIVE, 20, 0, 0, 5, 10}, {1, SACTIVE, 10, 0, 0, 9, 20}, 0},
		{{1, SACTIVE, 20, 0, 0, 9, 10}, {1, SACTIVE, 10, 0, 0, 5, 20}, 1},
		// Zombies lose.
		{{0, SZOMB, 0, 0, 0, 0, 10}, {0, SACTIVE, 0, 0, 0, 0, 5}, 1},
		{{0, SACTIVE, 0, 0, 0, 0, 10}, {0, SDYING, 0, 0, 0, 0, 20}, 0},
		{{0, SDEAD, 0, 0, 0, 0, 10}, {0, SZOMB, 0, 0, 0, 0, 20}, 1},
		// Shorter sleep wins.
		{{0, SACTIVE, 0, 3, 0, 0, 10}, {0, SACTIVE, 0, 7, 0, 0, 20}, 0},
		{{0, SACTIVE, 0, 7, 0, 0, 10}, {0, SACTIVE, 0, 3, 0, 0, 20}, 1},
		// Equal sleep: the interruptible sleeper wins.
		{{0, SACTIVE, 0, 4, 0, 0, 20}, {0, SACTIVE, 0, 4, LW_SINTR, 0, 10}, 1},
		{{0, SACTIVE, 0, 4, LW_SINTR, 0, 10}, {0, SACTIVE, 0, 4, 0, 0, 20}, 0},
		// Otherwise the higher pid.
		{{0, SACTIVE, 0, 4, 0, 7, 30}, {0, SACTIVE, 0, 4, 0, 7, 20}, 0},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(compare(c.a, c.b), c.want);
}
