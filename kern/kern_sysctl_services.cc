// The sysctl nodes of the scheduler, the processor sets and the event
// counters: kern.sched, kern.pset, kern.posix_sched and kern.evcnt.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/pset.h"
#include "sys/evcnt.h"
#include "sys/sysctl.h"
#include "lib/libkern/libkern.h"

// Hangs scheduler, processor-set and event-counter nodes under kern. Each setup function creates
// kern before its own nodes, so none relies on another having run first. Plain variables and
// constants are served by sysctl directly, while computed values go through a handler that copies
// the node, points the copy at a local and lets sysctl_lookup do the exchange. The event counters
// are instead written out by evcnt_export.
enum : int {
	KERN_EVCNT = 84,
};

// kern, and kern.sched below it (number given at creation).
static const struct sysctlnode *
sysctl_kern_sched(struct sysctllog **clog)
{
	const struct sysctlnode *node = nullptr;

	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	               nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "sched",
	               "Scheduler options", nullptr, 0, nullptr, 0, CTL_KERN, CTL_CREATE, CTL_EOL);
	return node;
}

SYSCTL_SETUP(sysctl_sched_setup, "kern.sched")
{
	const struct sysctlnode *node = sysctl_kern_sched(clog);
	if (node == nullptr)
		return;
	const int rw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	// The data pointer is a plain void *, so the compiler does not check its type: each entry must
	// name an int, because the loop registers it with sizeof(int).
	const struct {
		const char *name;
		void *data;
	} tunables[] = {
	    {"cacheht_time", &cacheht_time},       {"balance_period", &balance_period},
	    {"min_catch", &min_catch},             {"timesoftints", &softint_timing},
	    {"kpreempt_pri", &sched_kpreempt_pri}, {"upreempt_pri", &sched_upreempt_pri},
	};
	for (const auto &t : tunables)
		sysctl_createv(clog, 0, &node, nullptr, rw, CTLTYPE_INT, t.name, nullptr, nullptr, 0,
		               t.data, sizeof(int), CTL_CREATE, CTL_EOL);
}

static int
sysctl_sched_rtts(SYSCTLFN_ARGS)
{
	// Work on a copy: rnode is the tree's own node and must not be left pointing at rtts, which
	// dies with this call.
	struct sysctlnode node = *rnode;
	int rtts = sched_rtts_ms();

	node.sysctl_data = &rtts;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

SYSCTL_SETUP(sysctl_sched_4qor_nodes, "kern.sched of the time-sharing policy")
{
	const struct sysctlnode *node = sysctl_kern_sched(clog);
	if (node == nullptr)
		return;
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "name", nullptr,
	               nullptr, 0, __UNCONST("4.4Qor"), 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "rtts", nullptr,
	               sysctl_sched_rtts, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
}

static int
sysctl_psets_max(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	// Seeded with the current limit, so a read returns it. A write changes only t; psets_max
	// itself is left to psets_setmax, whose error becomes that of the write.
	int t = psets_max;

	node.sysctl_data = &t;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return psets_setmax(t);
}

static int
sysctl_psets_list(SYSCTLFN_ARGS)
{
	char buf[1024];
	struct sysctlnode node = *rnode;

	(void)psets_list(buf, sizeof(buf));
	node.sysctl_data = buf;
	// The size follows the text, terminator included, rather than the buffer: a list of 10
	// characters reports 11 bytes.
	node.sysctl_size = strlen(buf) + 1;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

SYSCTL_SETUP(sysctl_pset_setup, "kern.pset, kern.posix_sched and the priority range")
{
	const struct sysctlnode *node = nullptr;

	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	               nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "pset",
	               "Processor-set options", nullptr, 0, nullptr, 0, CTL_KERN, CTL_CREATE,
	               CTL_EOL);
	if (node != nullptr) {
		sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		               CTLTYPE_INT, "psets_max", nullptr, sysctl_psets_max, 0, nullptr,
		               sizeof(int), CTL_CREATE, CTL_EOL);
		sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "list",
		               nullptr, sysctl_psets_list, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	}
	// CTLFLAG_IMMEDIATE keeps the number in the node itself, so the data pointer is null. pri_min
	// and pri_max below do the same with 0 and 63.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	               CTLTYPE_INT, "posix_sched", nullptr, nullptr, 200112, nullptr, 0, CTL_KERN,
	               CTL_CREATE, CTL_EOL);
	node = sysctl_kern_sched(clog);
	if (node == nullptr)
		return;
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	               "pri_min", nullptr, nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &node, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	               "pri_max", nullptr, nullptr, 63, nullptr, 0, CTL_CREATE, CTL_EOL);
}

// Wraps kcopy so that evcnt_export can be handed either this or copyout.
static int
evcnt_kcopy(const void *src, void *dst, size_t len)
{
	return kcopy(src, dst, len);
}

static int
sysctl_doevcnt(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 2)
		return EINVAL;
	// The walk copies out with the tree unlocked.
	sysctl_unlock();
	// A null l marks a request from inside the kernel, whose buffer is not a user address, so
	// copyout would not do.
	int error = evcnt_export(name[0], name[1], oldp, oldlenp,
	                         l != nullptr ? copyout : evcnt_kcopy);
	// Runs on failure too, since the caller expects the tree to be locked again when the handler
	// returns.
	sysctl_relock();
	return error;
}

SYSCTL_SETUP(sysctl_evcnt_setup, "kern.evcnt")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	               nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "evcnt",
	               "Kernel event counters", sysctl_doevcnt, 0, nullptr, 0, CTL_KERN, KERN_EVCNT,
	               CTL_EOL);
}
