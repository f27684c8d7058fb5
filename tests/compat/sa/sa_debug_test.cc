// The debugger's dump of a process: its LWP counts, and with scheduler
// activations each virtual processor's LWP state and its two counts.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/savar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/kern/proc/proc_env.h"
#include "sys/syscallvar.h"
#include "machine/trap.h"

// The upcall and system-call paths the dumps never take, for the link.
int sa_system_disabled = 1;
void cpu_upcall(struct lwp *, int, int, int, void *, void *, void *, void *) {}
void userret(struct lwp *) {}
int sys_nosys(struct lwp *, const void *, register_t *) { return ENOSYS; }

KTEST(sa_debug, a_process_dumps_by_pid_and_an_unknown_pid_says_so)
{
	proc_boot(false);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	strlcpy(p->p_comm, "sleeper", sizeof(p->p_comm));
	p->p_nlwps = 3;
	p->p_nrlwps = 1;
	p->p_nzlwps = 1;
	ktest_console_capture();
	debug_print_proc(p->p_pid);
	debug_print_proc(p->p_pid + 100);
	char want[256];
	snprintf(want, sizeof(want),
	    "Process %d (sleeper), state %d, address %p, flags %x\n"
	    "LWPs: 3 (1 running, 1 zombies)\n"
	    "No process %d\n", p->p_pid, p->p_stat, (void *)p, (unsigned)p->p_flag, p->p_pid + 100);
	KT_EXPECT_STREQ(ktest_console_captured(), want);
}

// Each processor's LWP is named idle (yield flag and bit 31), yielding
// (the yield flag alone) or plainly; a processor without an LWP prints
// only its counts.
KTEST(sa_debug, each_virtual_processor_with_its_lwp_state_and_counts)
{
	proc_boot(false);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	strlcpy(p->p_comm, "threads", sizeof(p->p_comm));
	static struct sadata sa;
	static struct sadata_vp vps[4];
	static struct lwp lwps[3];
	const int flags[] = {LW_SA_YIELD | LW_SA_IDLE, LW_SA_YIELD, LW_SA_IDLE};
	SLIST_INIT(&sa.sa_vps);
	for (int i = 3; i >= 0; i--) {
		vps[i].savp_lwp = i < 3 ? &lwps[i] : nullptr;
		vps[i].savp_lwpcache_count = i;
		vps[i].savp_woken_count = 10 + i;
		if (i < 3) {
			lwps[i].l_lid = 5 + i;
			lwps[i].l_flag = flags[i];
		}
		SLIST_INSERT_HEAD(&sa.sa_vps, &vps[i], savp_next);
	}
	p->p_sa = &sa;
	ktest_console_capture();
	debug_print_sa(p);
	p->p_sa = nullptr;
	const char *out = ktest_console_captured();
	const char *vp_lines =
	    "SA VP: 5 idle\nSAs: 0 cached LWPs\nSAs: 10 woken LWPs\n"
	    "SA VP: 6 yielding\nSAs: 1 cached LWPs\nSAs: 11 woken LWPs\n"
	    "SA VP: 7 \nSAs: 2 cached LWPs\nSAs: 12 woken LWPs\n"
	    "SAs: 3 cached LWPs\nSAs: 13 woken LWPs\n";
	const char *at = strstr(out, "LWPs: ");
	KT_ASSERT(at != nullptr);
	at = strchr(at, '\n');
	KT_ASSERT(at != nullptr);
	KT_EXPECT_STREQ(at + 1, vp_lines);
}
