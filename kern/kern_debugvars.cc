// The debugging build's switches reachable by name: the debugger's
// variable table and the "debug" sysctl node that publishes it.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/sysctl.h"
#include "sys/debug_check.h"

// Publishes integer switches through sysctl from a fixed table. Each usable entry of debugvars
// pairs a name with a variable, and sysctl_debug_setup walks the table to build the nodes. The
// nodes point at the variables themselves, so a value set through sysctl is what the kernel code
// reads.
int syncprt;
int busyprt;

namespace {

struct ctldebug debug0 = {"syncprt", &syncprt};
struct ctldebug debug1 = {"busyprt", &busyprt};

} // namespace

struct ctldebug *debugvars[CTL_DEBUG_MAXID] = {&debug0, &debug1};

void
sysctl_debug_setup(struct sysctllog **clog)
{
	const struct sysctlnode *rnode = nullptr;
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "debug",
	    nullptr, nullptr, 0, nullptr, 0, CTL_DEBUG, CTL_EOL);
	for (int i = 0; i < CTL_DEBUG_MAXID; i++) {
		struct ctldebug *cdp = debugvars[i];
		// Slots without an initialiser are null from static initialisation; they and incomplete
		// entries get no nodes.
		if (cdp == nullptr || cdp->debugname == nullptr || cdp->debugvar == nullptr)
			continue;
		char nodename[20];
		snprintf(nodename, sizeof(nodename), "debug%d", i);
		const struct sysctlnode *cnode = nullptr;
		sysctl_createv(clog, 0, &rnode, &cnode, CTLFLAG_PERMANENT | CTLFLAG_HIDDEN,
		    CTLTYPE_NODE, nodename, nullptr, nullptr, 0, nullptr, 0, i, CTL_EOL);
		sysctl_createv(clog, 0, &cnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_HIDDEN,
		    CTLTYPE_STRING, "name", nullptr, nullptr, 0, __UNCONST(cdp->debugname), 0,
		    CTL_DEBUG_NAME, CTL_EOL);
		sysctl_createv(clog, 0, &cnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_HIDDEN,
		    CTLTYPE_INT, "value", nullptr, nullptr, 0, cdp->debugvar, 0, CTL_DEBUG_VALUE,
		    CTL_EOL);
		// A second, visible leaf for the same int sits directly under debug, so slot 0 appears
		// both as debug.debug0.value and as debug.syncprt.
		sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT,
		    cdp->debugname, nullptr, nullptr, 0, cdp->debugvar, 0, CTL_CREATE, CTL_EOL);
	}
}

SYSCTL_SETUP(sysctl_debug_vars, "the debug nodes")
{
	sysctl_debug_setup(clog);
}
