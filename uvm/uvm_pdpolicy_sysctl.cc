// The replacement policy's seven percentage settings in the "vm" branch.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/sysctl.h"
#include "uvm/uvm_meter.h"
#include "uvm/uvm_pdpolicy.h"

// Creates an integer sysctl for each percentage setting, with uvm_sysctlpctparam as handler, after
// the setup hook has made the parent node they hang from.
void
uvmpdpol_sysctlsetup(struct sysctllog **clog)
{
	// Each string is both the node's name and the key passed to uvmpdpol_param, so the two must
	// agree.
	static const char *const names[] = {
		"anonmin", "filemin", "execmin", "anonmax", "filemax", "execmax", "inactivepct",
	};
	for (const char *name : names)
		sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
		    CTLTYPE_INT, name, nullptr, uvm_sysctlpctparam, 0, uvmpdpol_param(name), 0,
		    CTL_VM, CTL_CREATE, CTL_EOL);
}

SYSCTL_SETUP(sysctl_vm_pdpolicy_setup, "vm replacement policy")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "vm", nullptr, nullptr, 0, nullptr, 0, CTL_VM, CTL_EOL);
	uvmpdpol_sysctlsetup(clog);
}
