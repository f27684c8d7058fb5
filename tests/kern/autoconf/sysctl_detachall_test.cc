// kern.detachall: made by config_init_mi once the sysctl tree exists.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/sysctl.h"
#include "sys/device.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

namespace {

// Searches the direct children of node only and returns a pointer into the tree's own array, or
// null when no name matches. Callers check for null before going a level deeper.
const struct sysctlnode *
child(const struct sysctlnode *node, const char *name)
{
	for (uint32_t i = 0; i < node->sysctl_un.scu_child.suc_clen; i++) {
		const struct sysctlnode *c = &node->sysctl_un.scu_child.suc_child[i];
		if (strcmp(c->sysctl_name, name) == 0)
			return c;
	}
	return nullptr;
}

} // namespace

KTEST(autoconf_sysctl, detachall_is_a_read_write_boolean_under_kern)
{
	proc_boot(false);
	prop_kern_init();
	config_init_mi();
	const struct sysctlnode *kern = child(&sysctl_root, "kern");
	KT_ASSERT(kern != nullptr);
	const struct sysctlnode *d = child(kern, "detachall");
	KT_ASSERT(d != nullptr);
	KT_EXPECT_EQ(d->sysctl_flags & CTLFLAG_READWRITE, CTLFLAG_READWRITE);
	// The low four bits of the flags hold the node type.
	KT_EXPECT_EQ(d->sysctl_flags & 0xf, CTLTYPE_BOOL);
	// Comparing addresses shows that the node works on the kernel variable itself, not on a copy.
	KT_EXPECT(d->sysctl_un.scu_data.sud_data == &detachall);
}
