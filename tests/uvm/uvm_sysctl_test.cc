// vm.user_va0_disable: reading, and turning it off only when allowed.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "uvm/uvm_map.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

// Calls the sysctl handler directly, with a hand-made node, and controls permission through a
// kauth listener that a flag switches on and off. The order of the steps matters: the listener is
// registered before the first write, and each write starts from the value the step before it left
// behind.
int sysctl_user_va0_disable(SYSCTLFN_PROTO);

namespace {

int deny_chsysflags;

int
deny_listener(kauth_cred_t, int action, void *, void *, void *, void *, void *)
{
	// Deferring leaves the decision to the rest of kauth, so this listener refuses just this one
	// action, and only while the flag is set.
	if (deny_chsysflags && action == KAUTH_SYSTEM_CHSYSFLAGS)
		return KAUTH_RESULT_DENY;
	return KAUTH_RESULT_DEFER;
}

// The handler as the tree calls it for an in-kernel request.
int
knob(int *oldv, const int *newv)
{
	struct sysctlnode node = {};
	node.sysctl_flags = SYSCTL_VERSION | CTLTYPE_INT | CTLFLAG_READWRITE;
	node.sysctl_size = sizeof(int);
	size_t oldlen = sizeof(int);
	const int name[1] = {0};
	return sysctl_user_va0_disable(name, 0, oldv, &oldlen,
	    newv, newv != nullptr ? sizeof(int) : 0, name, nullptr, &node);
}

} // namespace

KTEST(uvm_sysctl, user_va0_disable_needs_permission_to_turn_off)
{
	uvm_env_boot();
	kauth_init();
	curlwp->l_cred = kauth_cred_alloc();
	kauth_listen_scope(KAUTH_SCOPE_SYSTEM, deny_listener, nullptr);
	int v = -1;
	KT_EXPECT_EQ(knob(&v, nullptr), 0);
	KT_EXPECT_EQ(v, 1);
	deny_chsysflags = 1;
	const int zero = 0, seven = 7;
	KT_EXPECT_EQ(knob(nullptr, &zero), EPERM);
	// The refused write must leave the 1 read earlier in place.
	KT_EXPECT_EQ(user_va0_disable, 1);
	deny_chsysflags = 0;
	KT_EXPECT_EQ(knob(nullptr, &zero), 0);
	KT_EXPECT_EQ(user_va0_disable, 0);
	// Any non-zero value stores 1, and needs no permission.
	deny_chsysflags = 1;
	KT_EXPECT_EQ(knob(nullptr, &seven), 0);
	KT_EXPECT_EQ(user_va0_disable, 1);
}
