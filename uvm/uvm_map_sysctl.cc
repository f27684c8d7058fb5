// The knob vm.user_va0_disable: whether programs may map the page at
// address 0. Turning the protection off needs the system scope's
// change-system-flags permission.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "uvm/uvm_map.h"

// Lets programs read and change user_va0_disable, which uvm_map consults for fixed mappings at
// address 0. The handler lets sysctl_lookup work on a copy, so a refused write leaves the live
// value alone. Permission is asked for just when the value would go from nonzero to 0.
int
sysctl_user_va0_disable(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int t = user_va0_disable;
	node.sysctl_data = &t;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (t == 0 && user_va0_disable != 0) {
		kauth_cred_t cred = l != nullptr ? l->l_cred : kauth_cred_get();
		if (kauth_authorize_system(cred, KAUTH_SYSTEM_CHSYSFLAGS, 0, nullptr,
		    nullptr, nullptr) != 0)
			return EPERM;
	}
	// Any nonzero input is stored as 1, so writing 5 reads back as 1.
	user_va0_disable = t != 0 ? 1 : 0;
	return 0;
}

SYSCTL_SETUP(sysctl_uvmmap_setup, "vm.user_va0_disable")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "vm", nullptr, nullptr, 0, nullptr, 0, CTL_VM, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "user_va0_disable",
	    "Disable VA 0", sysctl_user_va0_disable, 0,
	    &user_va0_disable, 0, CTL_VM, CTL_CREATE, CTL_EOL);
}
