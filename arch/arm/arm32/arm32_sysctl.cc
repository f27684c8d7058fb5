// The ARM port's machdep sysctl subtree, with the pmap's count of pages
// entered as kernel memory.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/device.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/machdep.h"
#include "arch/arm/include/pmap.h"
#include "kern/init_sysctl_base.h"
#include "lib/libkern/libkern.h"

namespace {

// These numbers are the second-level names under CTL_MACHDEP that the setup below registers. A
// program may look a node up by number, so changing or reusing a value changes what it reads.
enum : int {
	CPU_DEBUG = 1,
	CPU_BOOTED_DEVICE = 2,
	CPU_BOOTED_KERNEL = 3,
	CPU_CONSDEV = 4,
	CPU_POWERSAVE = 5,
};

int
sysctl_machdep_booted_device(SYSCTLFN_ARGS)
{
	if (booted_device == nullptr)
		return EOPNOTSUPP;
	const char *xname = device_xname(booted_device);
	// The lookup runs on a private copy, so the registered node keeps its null data pointer and a
	// request sees the name current at that time. The size counts the closing NUL: "sd0" gives 4.
	struct sysctlnode node = *rnode;
	node.sysctl_data = __UNCONST(xname);
	node.sysctl_size = strlen(xname) + 1;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_machdep_booted_kernel(SYSCTLFN_ARGS)
{
	// An empty name counts as unset, so a reader gets EOPNOTSUPP and not an empty string.
	if (booted_kernel == nullptr || booted_kernel[0] == '\0')
		return EOPNOTSUPP;
	struct sysctlnode node = *rnode;
	node.sysctl_data = __UNCONST(booted_kernel);
	node.sysctl_size = strlen(booted_kernel) + 1;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

// A CPU that cannot sleep has nothing to save power with: the node is
// read-only there.
int
sysctl_machdep_powersave(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	// sysctl_lookup stores a new value into this local, so input that fails the checks below never
	// reaches cpu_do_powersave.
	int ncpu_do_powersave = cpu_do_powersave;
	node.sysctl_data = &ncpu_do_powersave;
	if (cpufuncs.cf_sleep == (void (*)(int))cpufunc_nullop)
		node.sysctl_flags &= ~CTLFLAG_READWRITE;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (ncpu_do_powersave == cpu_do_powersave)
		return 0;
	// The cast folds negative input into the same test: -1 becomes 4294967295 and is refused,
	// leaving 0 and 1 as the accepted values.
	if ((u_int)ncpu_do_powersave > 1)
		return EINVAL;
	cpu_do_powersave = ncpu_do_powersave;
	return 0;
}

} // namespace

SYSCTL_SETUP(sysctl_machdep_setup, "the machdep nodes")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "machdep",
	    nullptr, nullptr, 0, nullptr, 0, CTL_MACHDEP, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "debug", nullptr, nullptr, 0, &kernel_debug, 0, CTL_MACHDEP, CPU_DEBUG, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING,
	    "booted_device", nullptr, sysctl_machdep_booted_device, 0, nullptr, 0, CTL_MACHDEP,
	    CPU_BOOTED_DEVICE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING,
	    "booted_kernel", nullptr, sysctl_machdep_booted_kernel, 0, nullptr, 0, CTL_MACHDEP,
	    CPU_BOOTED_KERNEL, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "console_device", nullptr, sysctl_consdev, 0, nullptr, sizeof(dev_t), CTL_MACHDEP,
	    CPU_CONSDEV, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "powersave", nullptr, sysctl_machdep_powersave, 0, &cpu_do_powersave, 0, CTL_MACHDEP,
	    CPU_POWERSAVE, CTL_EOL);
}

// Creates the machdep parent as well, so this setup does not depend on sysctl_machdep_setup having
// run first.
SYSCTL_SETUP(sysctl_machdep_pmap_setup, "machdep.kmpages")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "machdep",
	    nullptr, nullptr, 0, nullptr, 0, CTL_MACHDEP, CTL_EOL);
	// CTL_CREATE asks for a number to be assigned, and without a handler a read takes pmap_kmpages
	// directly.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "kmpages", nullptr,
	    nullptr, 0, &pmap_kmpages, 0, CTL_MACHDEP, CTL_CREATE, CTL_EOL);
}
