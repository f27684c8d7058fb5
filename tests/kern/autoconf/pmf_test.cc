// Power management over the test devices: suspensors, the levels of a
// suspension, and the tree orders of the system transitions.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"
#include "tests/kern/thread/thread_env.h"

namespace {

int any[] = {-1};
// Every handler below adds "tag:device " here, so a test compares one string to check both which
// handlers ran and in what order.
char calls[512];

void
note(const char *what, device_t dev)
{
	size_t n = strlen(calls);
	snprintf(calls + n, sizeof(calls) - n, "%s:%s ", what, device_xname(dev));
}

bool
drv_suspend(device_t dev, const pmf_qual_t *)
{
	note("ds", dev);
	return true;
}

bool
drv_resume(device_t dev, const pmf_qual_t *)
{
	note("dr", dev);
	return true;
}

bool
bus_suspend(device_t dev, const pmf_qual_t *)
{
	note("bs", dev);
	return true;
}

bool
bus_resume(device_t dev, const pmf_qual_t *)
{
	note("br", dev);
	return true;
}

bool
drv_shutdown(device_t dev, int)
{
	note("sd", dev);
	return true;
}

// The first row is the root, with no parent spec. The starred row serves all the other devices,
// its units counting up from 1.
struct cfdata t[] = {
	{"tdev", "tdev", 0, FSTATE_NOTFOUND, nullptr, 1, nullptr},
	{"tdev", "tdev", 1, FSTATE_STARRED, any, 1, &tbus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

// tdev0 with children tdev1 and tdev2; tdev3 under tdev1.
device_t dv[4];

// The order of the offers fixes the unit numbers, so dv[i] is tdevi, which the expected strings
// rely on. With handlers false the devices attach but get no power handlers.
void
tree(bool handlers)
{
	autoconf_boot();
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	dv[0] = autoconf_root(&t[0]);
	dv[1] = autoconf_offer(dv[0], 1);
	dv[2] = autoconf_offer(dv[0], 2);
	dv[3] = autoconf_offer(dv[1], 3);
	for (device_t d : dv) {
		if (handlers) {
			KT_EXPECT(pmf_device_register1(d, drv_suspend, drv_resume, drv_shutdown));
			device_pmf_bus_register(d, nullptr, bus_suspend, bus_resume, nullptr, nullptr);
		}
	}
	// Drops anything recorded while attaching, so a test sees just its own calls.
	calls[0] = '\0';
}

// One more than the 16 slots of a device. The slots hold pointers, so these have static storage
// and outlive the loop that fills them.
struct device_suspensor other[17];

} // namespace

KTEST(pmf, one_suspensor_twice_takes_one_slot_and_one_resume)
{
	tree(true);
	KT_EXPECT(pmf_device_suspend(dv[3], PMF_Q_NONE));
	KT_EXPECT(pmf_device_suspend(dv[3], PMF_Q_NONE));
	// The second suspend finds its suspensor already in a slot and calls no handler.
	KT_EXPECT_STREQ(calls, "ds:tdev3 bs:tdev3 ");
	KT_EXPECT(!device_is_active(dv[3]));
	int used = 0;
	for (auto *s : dv[3]->dv_driver_suspensors)
		used += s != nullptr;
	KT_EXPECT_EQ(used, 1);
	KT_EXPECT(pmf_device_resume(dv[3], PMF_Q_NONE));
	KT_EXPECT(device_is_active(dv[3]));
	// Suspending goes driver then bus; resuming undoes it in reverse, bus then driver.
	KT_EXPECT_STREQ(calls, "ds:tdev3 bs:tdev3 br:tdev3 dr:tdev3 ");
}

KTEST(pmf, a_device_stays_suspended_until_every_suspensor_released_it)
{
	tree(true);
	KT_EXPECT(pmf_device_suspend(dv[3], PMF_Q_NONE));
	KT_EXPECT(pmf_device_suspend(dv[3], PMF_Q_DRVCTL));
	KT_EXPECT(pmf_device_resume(dv[3], PMF_Q_NONE));
	KT_EXPECT(!device_is_active(dv[3]));
	// One suspensor still holds the device, so the first resume succeeds without calling a
	// handler.
	KT_EXPECT_STREQ(calls, "ds:tdev3 bs:tdev3 ");
	KT_EXPECT(pmf_device_resume(dv[3], PMF_Q_DRVCTL));
	KT_EXPECT(device_is_active(dv[3]));
	KT_EXPECT_STREQ(calls, "ds:tdev3 bs:tdev3 br:tdev3 dr:tdev3 ");
}

KTEST(pmf, a_seventeenth_suspensor_fails_the_suspend)
{
	tree(true);
	for (int i = 0; i < 17; i++) {
		snprintf(other[i].ds_name, sizeof(other[i].ds_name), "s%d", i);
		pmf_qual_t q = {&other[i], PMF_LEVEL_CLASS};
		// Calls 0 to 15 fill the slots and succeed; i = 16 finds none free and fails.
		KT_EXPECT_EQ(pmf_device_suspend(dv[3], &q), i < 16);
	}
	// A delegate of a suspensor takes its slot instead of a new one.
	struct device_suspensor self;
	pmf_qual_t sq;
	pmf_self_suspensor_init(dv[3], &self, &sq);
	KT_EXPECT_STREQ(self.ds_name, "tdev3-self");
	KT_EXPECT_EQ(sq.pq_actlvl, PMF_LEVEL_DRIVER);
}

KTEST(pmf, a_bus_level_suspend_sets_every_flag_but_calls_the_bus_only)
{
	tree(true);
	pmf_qual_t q = {device_suspensor_system, PMF_LEVEL_BUS};
	KT_EXPECT(pmf_device_suspend(dv[2], &q));
	// The bus level lies below class and driver, so their flags are set as well, yet "ds" is
	// missing because the driver handler is not called.
	KT_EXPECT_STREQ(calls, "bs:tdev2 ");
	KT_EXPECT_EQ(dv[2]->dv_flags & (DVF_CLASS_SUSPENDED | DVF_DRIVER_SUSPENDED | DVF_BUS_SUSPENDED),
	    DVF_CLASS_SUSPENDED | DVF_DRIVER_SUSPENDED | DVF_BUS_SUSPENDED);
	KT_EXPECT(device_activation(dv[2], 99));
	KT_EXPECT(!device_activation(dv[2], PMF_LEVEL_BUS));
}

KTEST(pmf, subtrees_suspend_children_first_and_resume_parents_first)
{
	tree(true);
	KT_EXPECT(pmf_device_recursive_suspend(dv[0], PMF_Q_DRVCTL));
	// Each subtree is finished before its parent: tdev3, then tdev1, then tdev2, and the root
	// last.
	KT_EXPECT_STREQ(calls, "ds:tdev3 bs:tdev3 ds:tdev1 bs:tdev1 ds:tdev2 bs:tdev2 "
			       "ds:tdev0 bs:tdev0 ");
	calls[0] = '\0';
	// Resuming a leaf brings up its ancestors first.
	KT_EXPECT(pmf_device_recursive_resume(dv[3], PMF_Q_DRVCTL));
	KT_EXPECT_STREQ(calls, "br:tdev0 dr:tdev0 br:tdev1 dr:tdev1 br:tdev3 dr:tdev3 ");
	// tdev2 is not on the path from tdev3 to the root, so it stays suspended.
	KT_EXPECT(!device_is_active(dv[2]));
	calls[0] = '\0';
	KT_EXPECT(pmf_device_subtree_resume(dv[0], PMF_Q_DRVCTL));
	// The other three are already active, so just tdev2 has handlers to call.
	KT_EXPECT_STREQ(calls, "br:tdev2 dr:tdev2 ");
}

KTEST(pmf, the_system_suspends_leaves_first_and_resumes_root_first)
{
	tree(true);
	KT_EXPECT(pmf_system_suspend(PMF_Q_NONE));
	KT_EXPECT_STREQ(calls, "ds:tdev3 bs:tdev3 ds:tdev1 bs:tdev1 ds:tdev2 bs:tdev2 "
			       "ds:tdev0 bs:tdev0 ");
	calls[0] = '\0';
	KT_EXPECT(pmf_system_resume(PMF_Q_NONE));
	// The walk goes by depth, so tdev3 comes after tdev2 although its parent tdev1 was up earlier.
	KT_EXPECT_STREQ(calls, "br:tdev0 dr:tdev0 br:tdev1 dr:tdev1 br:tdev2 dr:tdev2 "
			       "br:tdev3 dr:tdev3 ");
	calls[0] = '\0';
	// The shutdown walk is a writer's: newest first at each depth.
	pmf_system_shutdown(0);
	KT_EXPECT_STREQ(calls, "sd:tdev3 sd:tdev2 sd:tdev1 sd:tdev0 ");
}

KTEST(pmf, devices_without_handlers_refuse_system_suspend_and_are_skipped_at_shutdown)
{
	tree(false);
	KT_EXPECT(!pmf_check_system_drivers());
	KT_EXPECT(!pmf_system_suspend(PMF_Q_NONE));
	KT_EXPECT(!pmf_device_suspend(dv[0], PMF_Q_NONE));
	pmf_system_shutdown(0);
	KT_EXPECT_STREQ(calls, "");
}

KTEST(pmf, a_deregistered_driver_fails_the_power_lock)
{
	tree(true);
	KT_EXPECT(device_pmf_lock(dv[1]));
	KT_EXPECT(device_pmf_lock(dv[1]));	// the holder may re-enter
	// The lock counts its holds, so each successful lock needs its own unlock. Both are released
	// before deregistering, which leaves the missing registration as the reason for the last lock
	// to fail.
	device_pmf_unlock(dv[1]);
	device_pmf_unlock(dv[1]);
	pmf_device_deregister(dv[1]);
	KT_EXPECT(!device_pmf_is_registered(dv[1]));
	KT_EXPECT(!device_pmf_lock(dv[1]));
}

KTEST(pmf, platform_strings_are_kept)
{
	autoconf_boot();
	KT_EXPECT(pmf_get_platform("system-vendor") == nullptr);
	KT_EXPECT(pmf_set_platform("system-vendor", "HP"));
	KT_EXPECT_STREQ(pmf_get_platform("system-vendor"), "HP");
}

namespace {

int events_seen;

void
on_event(device_t dev)
{
	// Adds unit + 1, so the sum tells who ran: tdev1 adds 2, tdev2 adds 3 and tdev3 would add 4.
	events_seen += device_unit(dev) + 1;
}

} // namespace

KTEST(pmf, events_reach_the_device_and_global_handlers_on_their_queue)
{
	tree(true);
	pmf_init();
	cold = 0;
	KT_EXPECT(pmf_event_register(dv[1], PMFE_DISPLAY_OFF, on_event, false));
	KT_EXPECT(pmf_event_register(dv[2], PMFE_DISPLAY_OFF, on_event, true));
	KT_EXPECT(pmf_event_register(dv[3], PMFE_DISPLAY_ON, on_event, false));
	KT_EXPECT(pmf_event_inject(dv[1], PMFE_DISPLAY_OFF));
	// Handlers run later from the queue, not inside the inject call, so the test sleeps before
	// reading the sum.
	thread_sleep(2);
	// tdev1's own handler and tdev2's global one.
	KT_EXPECT_EQ(events_seen, 2 + 3);
	pmf_event_deregister(dv[2], PMFE_DISPLAY_OFF, on_event, true);
	KT_EXPECT(pmf_event_inject(nullptr, PMFE_DISPLAY_OFF));
	thread_sleep(2);
	// With no device named, tdev1's own handler does not match, and tdev2's global one is gone, so
	// the sum stays 5.
	KT_EXPECT_EQ(events_seen, 5);
}
