// kern.timecounter and kern.ntptime as programs read and set them.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timex.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/time/time_env.h"

int	sys___sysctl(struct lwp *, const struct sys___sysctl_args *, register_t *);

namespace {

// User addresses for the call's four arguments: the name, the length word, the old value and the
// new value, spaced so that they do not overlap.
constexpr vaddr_t U_NAME = UBASE, U_OLDLEN = UBASE + 0x800, U_OLD = UBASE + 0x1000,
                  U_NEW = UBASE + 0x3000;

// Runs the system call as the current process would: inputs are copied to user memory, 32-bit
// addresses are passed, and the results are copied back. A null pointer becomes address 0, which
// is how a caller asks for the size alone.
int
usysctl(const int *name, u_int namelen, void *old, size_t *oldlen, const void *nw, size_t newlen)
{
	memcpy(ukva(U_NAME), name, namelen * sizeof(int));
	if (oldlen != nullptr)
		*(uint32_t *)ukva(U_OLDLEN) = (uint32_t)*oldlen;
	if (nw != nullptr)
		memcpy(ukva(U_NEW), nw, newlen);
	struct sys___sysctl_args a = {(uint32_t)U_NAME, namelen,
	    old != nullptr ? (uint32_t)U_OLD : 0, oldlen != nullptr ? (uint32_t)U_OLDLEN : 0,
	    nw != nullptr ? (uint32_t)U_NEW : 0, (uint32_t)newlen};
	register_t rv[2] = {};
	int error = sys___sysctl(curlwp, &a, rv);
	if (oldlen != nullptr) {
		*oldlen = *(uint32_t *)ukva(U_OLDLEN);
		// Copies back as many bytes as the kernel reported, up to 0x800, so the caller's buffer
		// must hold that much.
		if (old != nullptr)
			memcpy(old, ukva(U_OLD), *oldlen < 0x800 ? *oldlen : 0x800);
	}
	return error;
}

// The number of a node by its path of names under the root.
int
node_num(const struct sysctlnode *parent, const char *name)
{
	// The timecounter nodes are looked up by name because their numbers are not fixed constants as
	// CTL_KERN is.
	for (u_int i = 0; i < parent->sysctl_clen; i++)
		if (strcmp(parent->sysctl_child[i].sysctl_name, name) == 0)
			return parent->sysctl_child[i].sysctl_num;
	return -1;
}

const struct sysctlnode *
child(const struct sysctlnode *parent, const char *name)
{
	for (u_int i = 0; i < parent->sysctl_clen; i++)
		if (strcmp(parent->sysctl_child[i].sysctl_name, name) == 0)
			return &parent->sysctl_child[i];
	return nullptr;
}

u_int
ctr_zero(struct timecounter *)
{
	return 0;
}

} // namespace

KTEST(time_sysctl, choice_hardware_and_ntptime)
{
	time_boot();
	struct proc *user = proc_spawn(&proc0, 1000, 100);
	struct proc *root = proc_spawn(&proc0, 0, 0);
	// The first half runs as uid 1000, so that the refused write to the hardware node can be
	// repeated later as root.
	proc_become(user);

	const struct sysctlnode *kern = child(&sysctl_root, "kern");
	KT_ASSERT(kern != nullptr);
	const struct sysctlnode *tcn = child(kern, "timecounter");
	KT_ASSERT(tcn != nullptr);
	int choice[3] = {CTL_KERN, tcn->sysctl_num, node_num(tcn, "choice")};
	int hw[3] = {CTL_KERN, tcn->sysctl_num, node_num(tcn, "hardware")};

	char buf[512] = {};
	size_t len = 0;
	KT_EXPECT_EQ(usysctl(choice, 3, nullptr, &len, nullptr, 0), 0);
	// Without a buffer the answer is an estimate of 112 bytes for each of the three counters, not
	// the length of the string.
	KT_EXPECT_EQ(len, 3u * 112);
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(choice, 3, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, "testctr(q=100, f=10000000 Hz) clockinterrupt(q=0, f=100 Hz) "
	    "dummy(q=-1000000, f=1000000 Hz)");
	KT_EXPECT_EQ(len, strlen(buf) + 1);
	// Only the entries that fit with their terminator.
	len = 40;
	// The first entry takes 29 characters and a terminator. Adding a space and the 29 characters
	// of the second would need 60 bytes, more than the 40 given, so it is left out whole.
	KT_EXPECT_EQ(usysctl(choice, 3, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, "testctr(q=100, f=10000000 Hz)");
	KT_EXPECT_EQ(usysctl(choice, 3, nullptr, nullptr, "x", 2), EPERM);

	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(hw, 3, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, "testctr");
	KT_EXPECT_EQ(usysctl(hw, 3, nullptr, nullptr, "clockinterrupt", 15), EPERM);
	proc_become(root);
	// Root passes the privilege check, so the unknown name is what fails here.
	KT_EXPECT_EQ(usysctl(hw, 3, nullptr, nullptr, "nosuch", 7), EINVAL);
	KT_EXPECT_EQ(usysctl(hw, 3, nullptr, nullptr, "clockinterrupt", 15), 0);
	KT_EXPECT_STREQ(timecounter->tc_name, "clockinterrupt");

	// Static because tc_init links the record itself into the list of counters, where it stays
	// after the test returns.
	static struct timecounter slow = {ctr_zero, nullptr, ~0u, 1000, "slow", -5, nullptr,
	    nullptr};
	tc_init(&slow);
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(choice, 3, buf, &len, nullptr, 0), 0);
	// The newest counter is listed first, whatever its quality.
	KT_EXPECT(strncmp(buf, "slow(q=-5, f=1000 Hz) testctr", 29) == 0);

	int ntp[2] = {CTL_KERN, KERN_NTPTIME};
	struct ntptimeval ntv;
	len = sizeof(ntv);
	KT_EXPECT_EQ(usysctl(ntp, 2, &ntv, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, 28u);
	KT_EXPECT_EQ(ntv.maxerror >= 500000, true);
	KT_EXPECT_EQ(ntv.time_state, TIME_OK);
}
