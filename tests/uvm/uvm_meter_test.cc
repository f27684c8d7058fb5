// The vm statistics records and the percentage parameters.

#include <stdarg.h>
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_meter.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

namespace {

// Calls a sysctl handler directly with a node built on the stack, so nothing has to be registered
// in the sysctl tree. The null new value and zero length make it a plain read. On entry *len is
// the room in buf, on return the bytes copied out.
int
read_node(int (*fn)(SYSCTLFN_PROTO), size_t size, void *buf, size_t *len)
{
	struct sysctlnode node = {};
	node.sysctl_flags = SYSCTL_VERSION | CTLTYPE_STRUCT;
	node.sysctl_size = size;
	const int name[1] = {0};
	return fn(name, 0, buf, len, nullptr, 0, name, nullptr, &node);
}

} // namespace

KTEST(uvm_meter, the_records_hold_the_counters_in_their_layout)
{
	uvm_env_boot();
	struct uvmexp_sysctl32 u;
	uvmexp_export32(&u);
	KT_EXPECT_EQ(u.pagesize, 4096);
	KT_EXPECT_EQ(u.pageshift, 12);
	KT_EXPECT_EQ(u.npages, uvmexp.npages);
	KT_EXPECT_EQ(u.wiredmax, uvmexp.npages / 3);

	// A 100-byte reader gets the first 100 bytes.
	static uint8_t buf[400];
	// The fill pattern lets the check of buf[100] show that nothing was written past the 100 bytes
	// asked for.
	memset(buf, 0xAA, sizeof(buf));
	size_t len = 100;
	KT_EXPECT_EQ(read_node(sysctl_vm_uvmexp, sizeof(u), buf, &len), 0);
	KT_EXPECT_EQ(len, 100u);
	KT_EXPECT_EQ(memcmp(buf, &u, 100), 0);
	KT_EXPECT_EQ(buf[100], 0xAA);

	struct uvmexp_sysctl_wide w;
	len = sizeof(w);
	KT_EXPECT_EQ(read_node(sysctl_vm_uvmexp2, sizeof(w), &w, &len), 0);
	// 616 bytes is room for 77 eight-byte slots, 0 to 76.
	KT_EXPECT_EQ(len, 616u);
	KT_EXPECT_EQ(w.slot[0], 4096);
	KT_EXPECT_EQ(w.slot[3], (int64_t)uvmexp.npages);
	KT_EXPECT_GT(w.slot[4], 0);
	static const int zero_slots[] = {14, 21, 31, 32, 61, 76};
	for (int s : zero_slots)
		KT_EXPECT_EQ(w.slot[s], 0);
	// Anonymous, file and exec pages are zero-extended.
	const int saved = uvmexp.anonpages;
	// All 32 bits set tells the two widenings apart: sign extension would give -1, zero extension
	// gives 4294967295.
	uvmexp.anonpages = -1;
	uvmexp_export_wide(&w);
	uvmexp.anonpages = saved;
	KT_EXPECT_EQ(w.slot[71], (int64_t)0xFFFFFFFF);
}

namespace {

// 77 lies within 0 to 100, so its refusal can come only from this hook and not from the range
// check.
int
refuse_77(struct uvm_pctparam *, int v)
{
	return v == 77 ? EBUSY : 0;
}

} // namespace

KTEST(uvm_meter, percentages_are_checked_and_scaled)
{
	struct uvm_pctparam p;
	uvm_pctparam_init(&p, 10, refuse_77);
	// The rows share one parameter, so their order matters: each refused value must leave the 33
	// stored before it. The scaled value is a fraction of 256, rounded down: 33 * 256 / 100 =
	// 84.48, kept as 84.
	static const struct {
		int	 v, error, pct, scaled;
	} cases[] = {
		{50, 0, 50, 128},
		{33, 0, 33, 84},
		{101, EINVAL, 33, 84},
		{-1, EINVAL, 33, 84},
		{77, EBUSY, 33, 84},
		{100, 0, 100, 256},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(uvm_pctparam_store(&p, c.v), c.error);
		KT_EXPECT_EQ(uvm_pctparam_get(&p), c.pct);
		KT_EXPECT_EQ(p.scaled, c.scaled);
	}
}

// Kernel processes' LWPs are not counted, nor interruptible sleepers
// asleep longer than maxslp.
KTEST(uvm_meter, vmmeter_counts_user_lwps_by_state)
{
	uvm_env_boot();
	mutex_init(proc_lock, MUTEX_DEFAULT, IPL_NONE);
	// Starts from an empty list so that only the six LWPs below are counted.
	LIST_INIT(&alllwp);
	static struct proc user, sys;
	sys.p_flag = PK_SYSTEM;
	static struct lwp l[6];
	const struct {
		struct proc *p;
		int stat, flag;
		u_int slp;
	} cases[] = {
		{&user, LSRUN, 0, 0},
		{&user, LSONPROC, 0, 0},
		{&user, LSSLEEP, LW_SINTR, 1},
		{&user, LSSLEEP, LW_SINTR, (u_int)maxslp + 5},
		{&user, LSSLEEP, 0, 100},
		{&sys, LSRUN, 0, 0},
	};
	for (int i = 0; i < 6; i++) {
		l[i].l_proc = cases[i].p;
		l[i].l_stat = cases[i].stat;
		l[i].l_flag = cases[i].flag;
		l[i].l_slptime = cases[i].slp;
		LIST_INSERT_HEAD(&alllwp, &l[i], l_list);
	}
	struct vmtotal32 t;
	size_t len = sizeof(t);
	KT_EXPECT_EQ(read_node(sysctl_vm_meter, sizeof(t), &t, &len), 0);
	KT_EXPECT_EQ(len, 48u);
	// The LSRUN and LSONPROC rows make 2; counting the system process's LWP would give 3.
	KT_EXPECT_EQ(t.t_rq, 2);
	KT_EXPECT_EQ(t.t_sl, 1);
	// The sleeper without LW_SINTR is counted here, its sleep time of 100 notwithstanding.
	KT_EXPECT_EQ(t.t_dw, 1);
	KT_EXPECT_EQ(t.t_free, uvmexp.free);
	KT_EXPECT_EQ(t.t_rm, uvmexp.npages - uvmexp.free);
	LIST_INIT(&alllwp);
}

namespace {

char prbuf[4096];
size_t prlen;

// Appends at prlen, so the output of successive calls joins into one string.
void
pr(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	prlen += (size_t)vsnprintf(prbuf + prlen, sizeof(prbuf) - prlen, fmt, ap);
	va_end(ap);
}

} // namespace

KTEST(uvm_meter, the_debugger_print_shows_the_counters)
{
	uvm_env_boot();
	prlen = 0;
	uvmexp_print(pr);
	char want[128];
	// The page counts come from the live counters, since they depend on the boot.
	snprintf(want, sizeof(want), "  %d VM pages: 0 active, 0 inactive, %d wired, %d free\n",
	    uvmexp.npages, uvmexp.wired, uvmexp.free);
	// 88 is the length of the whole literal without its terminator, so the text that follows is
	// not compared here.
	KT_EXPECT(strncmp(prbuf, "Current UVM status:\n  pagesize=4096 (0x1000), pagemask=0xfff,"
	    " pageshift=12, ncolors=1\n  ", 88) == 0);
	KT_EXPECT(strstr(prbuf, want) != nullptr);
	KT_EXPECT(strstr(prbuf, "  daemon and swap counts:\n") != nullptr);
}
