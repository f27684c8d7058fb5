// Deferred configuration, finalisation and device activity handlers.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/autoconf/autoconf_env.h"

namespace {

int any[] = {-1};
// The locator of -1 in any is a wildcard, so the starred second record can match a child wherever
// it is offered. The entry with a null name ends the table.
struct cfdata t[] = {
	{"tdev", "tdev", 0, FSTATE_NOTFOUND, nullptr, 1, nullptr},
	{"tdev", "tdev", 1, FSTATE_STARRED, any, 1, &tbus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};
// The expected totals need this to be zero when a test starts; only the finalisation test clears
// it again, halfway through.
int calls;
int passes_with_work;

void
count(device_t)
{
	calls++;
}

int
finalize(device_t)
{
	calls++;
	// The comparison comes before the decrement: a start value of 2 returns 1, 1, 0, which makes
	// three calls, one more than the passes with work.
	return passes_with_work-- > 0 ? 1 : 0;
}

// Pseudo-devices with records: two the configuration names (ccd with
// four units), one it does not.
int ccd_units, rnd_units, fxnone_units;

} // namespace

void
ccdattach(int n)
{
	// Adding instead of assigning makes a repeated attach visible: ccd would end at 8, not 4.
	ccd_units += n;
}

void
rndattach(int n)
{
	rnd_units += n;
}

void
fxnoneattach(int n)
{
	fxnone_units += n;
}

PSEUDO_DEVICE(ccd);
PSEUDO_DEVICE(rnd);
PSEUDO_DEVICE(fxnone);

namespace {

int activity;

void
active(device_t, devactive_t)
{
	activity++;
}

} // namespace

KTEST(defer, interrupt_deferrals_wait_for_the_config_threads_unless_warm)
{
	autoconf_boot();
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	device_t kid = autoconf_offer(root, 1);
	// Has to be set before the deferral, since a warm kernel runs the routine inside
	// config_interrupts, as the second call below shows.
	cold = 1;
	config_interrupts(kid, count);
	KT_EXPECT_EQ(calls, 0);
	KT_EXPECT_EQ(config_pending, 1);
	// The threads run once the kernel is no longer cold.
	config_create_interruptthreads();
	cold = 0;
	// Another thread makes the queued call, so this one must sleep before calls and config_pending
	// can change.
	thread_sleep(2);
	KT_EXPECT_EQ(calls, 1);
	KT_EXPECT_EQ(config_pending, 0);
	config_interrupts(kid, count);
	KT_EXPECT_EQ(calls, 2);
	KT_EXPECT_EQ(config_pending, 0);

	// A deferral until the parent has attached runs on a rescan of it.
	config_defer(kid, count);
	KT_EXPECT_EQ(config_pending, 1);
	// The deferral waits on kid's parent, so root is passed here and not kid.
	config_deferred(root);
	KT_EXPECT_EQ(calls, 3);
	KT_EXPECT_EQ(config_pending, 0);

	config_mountroot(kid, count);
	KT_EXPECT_EQ(calls, 3);
	config_create_mountrootthreads();
	thread_sleep(2);
	KT_EXPECT_EQ(calls, 4);
	// Once the mountroot threads have been created nothing is queued: calls is 5 as soon as this
	// returns.
	config_mountroot(kid, count);
	KT_EXPECT_EQ(calls, 5);
}

KTEST(defer, finalisation_repeats_until_a_pass_without_work)
{
	autoconf_boot();
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	passes_with_work = 2;
	KT_EXPECT_EQ(config_finalize_register(root, finalize), 0);
	KT_EXPECT_EQ(config_finalize_register(root, finalize), EEXIST);
	config_finalize();
	KT_EXPECT_EQ(calls, 3);
	// Once finalised, a routine runs at once until it reports no work.
	calls = 0;
	passes_with_work = 1;
	KT_EXPECT_EQ(config_finalize_register(root, finalize), 0);
	KT_EXPECT_EQ(calls, 2);
}

KTEST(defer, finalisation_attaches_the_configured_pseudo_devices_that_have_records)
{
	autoconf_boot();
	config_finalize();
	KT_EXPECT_EQ(ccd_units, 4);
	KT_EXPECT_EQ(rnd_units, 1);
	KT_EXPECT_EQ(fxnone_units, 0);
}

KTEST(defer, activity_handlers_grow_by_four_and_shrink_to_none)
{
	autoconf_boot();
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	KT_EXPECT(!device_active(root, DVA_SYSTEM));
	device_activity_t h[5];
	for (int i = 0; i < 5; i++)
		h[i] = active;
	KT_EXPECT(device_active_register(root, h[0]));
	// This counts slots, not handlers: one is registered, yet it reads 4.
	KT_EXPECT_EQ(root->dv_activity_count, 4u);
	for (int i = 1; i < 4; i++)
		root->dv_activity_handlers[i] = nullptr;
	// Distinct handlers are needed; fill the slots by hand with one.
	for (int i = 1; i < 4; i++)
		root->dv_activity_handlers[i] = [](device_t, devactive_t) { activity += 10; };
	// All four slots are taken, so a fifth handler forces the growth to 8.
	KT_EXPECT(device_active_register(root, [](device_t, devactive_t) { activity += 100; }));
	KT_EXPECT_EQ(root->dv_activity_count, 8u);
	KT_EXPECT(device_active(root, DVA_HARDWARE));
	KT_EXPECT_EQ(activity, 1 + 30 + 100);
	device_active_deregister(root, active);
	KT_EXPECT(root->dv_activity_handlers[0] != active);
	// Relies on the remaining handlers moving down, so that slot 0 is filled until the last one
	// goes.
	while (root->dv_activity_count != 0)
		device_active_deregister(root, root->dv_activity_handlers[0]);
	KT_EXPECT(root->dv_activity_handlers == nullptr);
	KT_EXPECT_EQ(config_detach(root, 0), 0);
}

KTEST(defer, the_configuration_lock_is_reentered_by_its_owner)
{
	autoconf_boot();
	kernconfig_lock_init();
	KT_EXPECT(!kernconfig_is_held());
	kernconfig_lock();
	kernconfig_lock();
	KT_EXPECT(kernconfig_is_held());
	kernconfig_unlock();
	// Two locks need two unlocks; one is still outstanding here.
	KT_EXPECT(kernconfig_is_held());
	kernconfig_unlock();
	KT_EXPECT(!kernconfig_is_held());
}
