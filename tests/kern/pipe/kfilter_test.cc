// The filter registry: named filters get numbers from 7 up, names are
// unique, built-in names stay, and a freed slot is reused with its number;
// the filter of devices without events of their own.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

namespace {

int
fx_event(struct knote *, long)
{
	return 0;
}

const struct filterops fx_ops = {0, nullptr, nullptr, fx_event};

} // namespace

KTEST(kfilter, named_filters_are_numbered_unique_and_their_slots_reused)
{
	proc_boot(false);
	kqueue_init();
	int a = -1, b = -1, c = -1;
	KT_EXPECT_EQ(kfilter_register("fx_a", &fx_ops, &a), 0);
	KT_EXPECT_EQ(a, EVFILT_SYSCOUNT);
	KT_EXPECT_EQ(kfilter_register("fx_a", &fx_ops, nullptr), EEXIST);
	KT_EXPECT_EQ(kfilter_register("EVFILT_READ", &fx_ops, nullptr), EEXIST);
	KT_EXPECT_EQ(kfilter_register("", &fx_ops, nullptr), EINVAL);
	KT_EXPECT_EQ(kfilter_register("fx_n", nullptr, nullptr), EINVAL);
	KT_EXPECT_EQ(kfilter_register("fx_b", &fx_ops, &b), 0);
	KT_EXPECT_EQ(b, EVFILT_SYSCOUNT + 1);
	// No system filter goes, whatever its name.
	static const char *const sys_names[] = {"EVFILT_READ", "EVFILT_WRITE", "EVFILT_AIO",
	    "EVFILT_VNODE", "EVFILT_PROC", "EVFILT_SIGNAL", "EVFILT_TIMER"};
	for (const char *sys : sys_names)
		KT_EXPECT_EQ(kfilter_unregister(sys), EINVAL);
	KT_EXPECT_EQ(kfilter_unregister("fx_none"), ENOENT);
	KT_EXPECT_EQ(kfilter_unregister("fx_a"), 0);
	KT_EXPECT_EQ(kfilter_unregister("fx_a"), ENOENT);
	KT_EXPECT_EQ(kfilter_register("fx_c", &fx_ops, &c), 0);
	KT_EXPECT_EQ(c, EVFILT_SYSCOUNT);
	// More than one growth step of the slot array.
	char name[8] = "fx_00";
	for (int i = 0; i < 20; i++) {
		name[3] = (char)('0' + i / 10);
		name[4] = (char)('0' + i % 10);
		int n = -1;
		KT_ASSERT_EQ(kfilter_register(name, &fx_ops, &n), 0);
		KT_EXPECT_EQ(n, EVFILT_SYSCOUNT + 2 + i);
	}
	KT_EXPECT_EQ(kfilter_unregister("fx_b"), 0);
	KT_EXPECT_EQ(kfilter_unregister("fx_c"), 0);
}

// A device with no events of its own is always ready to read and write.
KTEST(kfilter, a_device_without_events_is_always_ready)
{
	proc_boot(false);
	kqueue_init();
	static const struct {
		int filter, error;
	} cases[] = {{EVFILT_READ, 0}, {EVFILT_WRITE, 0}, {EVFILT_VNODE, EINVAL},
	             {EVFILT_PROC, EINVAL}, {EVFILT_TIMER, EINVAL}};
	for (const auto &c : cases) {
		struct knote kn;
		memset(&kn, 0, sizeof(kn));
		kn.kn_filter = (short)c.filter;
		kn.kn_data = 99;
		KT_EXPECT_EQ(seltrue_kqfilter(0, &kn), c.error);
		if (c.error != 0) {
			KT_EXPECT_EQ(kn.kn_fop, nullptr);
			continue;
		}
		KT_ASSERT(kn.kn_fop != nullptr);
		KT_EXPECT_EQ(kn.kn_fop->f_isfd, 1);
		KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
		KT_EXPECT_EQ(kn.kn_data, 0);
	}
}
