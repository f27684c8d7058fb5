// Autoconfiguration with the test drivers: unit choice, candidate states,
// priorities, unit arrays, detaching while walks are active, walk orders,
// properties and the run-time tables.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/reboot.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"
#include "sys/hw.h"
#include "arch/arm/marvell/mvsocvar.h"

namespace {

// A locator of -1 in a candidate is the wildcard and accepts any offered loc; loc1 accepts an
// offer at 1 only.
int any[] = {-1};
int loc1[] = {1};

// The null parent spec makes this a root entry, and END's null driver name terminates a table.
#define ROOTENT(unit) {"tdev", "tdev", unit, FSTATE_NOTFOUND, nullptr, 1, nullptr}
#define END {nullptr, nullptr, 0, 0, nullptr, 0, nullptr}

// Goes through the raw list rather than a deviter, so it also finds a device that is detached but
// still linked. It only compares pointers and never follows dev, which may therefore already be
// freed.
bool
on_alldevs(device_t dev)
{
	device_t d;
	TAILQ_FOREACH(d, &alldevs, dv_list) {
		if (d == dev)
			return true;
	}
	return false;
}

// The names a walk with these flags visits.
void
walk(deviter_flags_t flags, char *buf, size_t len)
{
	deviter_t di;
	buf[0] = '\0';
	for (device_t d = deviter_first(&di, flags); d != nullptr; d = deviter_next(&di)) {
		size_t n = strlen(buf);
		snprintf(buf + n, len - n, "%s ", device_xname(d));
	}
	// Every walk has to be released, even one that ran to its end: while one is open, detached
	// devices stay linked.
	deviter_release(&di);
}

// __builtin_setjmp needs a buffer of five words.
void *panic_jb[5];

} // namespace

// A panic ends up here. Instead of halting, it jumps back to the __builtin_setjmp that last filled
// panic_jb, so a test must have set that up, in a function that has not returned, before it
// provokes a panic. The builtin accepts no second argument but 1.
void
cpu_reboot(int howto, char *bootstr)
{
	__builtin_longjmp(panic_jb, 1);
}

// Entries 1 and 2 both name the fixed unit tleaf0. Attaching through the first marks both found,
// so the offer at 6 has no candidate left although the wildcard locator would accept it.
KTEST(autoconf, a_second_fixed_entry_of_an_attached_unit_is_marked_found)
{
	autoconf_boot();
	static struct cfdata t[] = {
	    ROOTENT(0),
	    {"tleaf", "tleaf", 0, FSTATE_NOTFOUND, any, 1, &tbus_pspec},
	    {"tleaf", "tleaf", 0, FSTATE_NOTFOUND, any, 1, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	KT_ASSERT(root != nullptr);
	KT_EXPECT_STREQ(device_xname(root), "tdev0");
	KT_EXPECT(device_parent(root) == nullptr);

	device_t a = autoconf_offer(root, 5);
	KT_ASSERT(a != nullptr);
	KT_EXPECT_STREQ(device_xname(a), "tleaf0");
	KT_EXPECT_EQ(t[1].cf_fstate, FSTATE_FOUND);
	KT_EXPECT_EQ(t[2].cf_fstate, FSTATE_FOUND);
	KT_EXPECT(autoconf_offer(root, 6) == nullptr);

	// Detaching hands both entries back.
	KT_EXPECT_EQ(config_detach(a, 0), 0);
	KT_EXPECT_EQ(t[1].cf_fstate, FSTATE_NOTFOUND);
	KT_EXPECT_EQ(t[2].cf_fstate, FSTATE_NOTFOUND);
	KT_EXPECT_STREQ(autoconf_log, "+tdev0 +tleaf0 -tleaf0 ");
}

KTEST(autoconf, starred_units_skip_fixed_units_and_priorities_decide)
{
	autoconf_boot();
	static int loc7[] = {7};
	static struct cfdata t[] = {
	    ROOTENT(0),
	    {"tleaf", "tleaf", 0, FSTATE_STARRED, any, 1, &tbus_pspec},
	    {"tleaf", "tleaf", 1, FSTATE_NOTFOUND, loc1, 2, &tbus_pspec},
	    // Same priority as the starred tleaf, later: never wins.
	    {"tdev", "tdev", 0, FSTATE_STARRED, any, 1, &tbus_pspec},
	    // Priority 0 never attaches.
	    {"tdev", "tdev", 0, FSTATE_STARRED, loc7, 0, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	// At loc 1 both tleaf entries match, and the fixed one wins with priority 2 against 1.
	KT_EXPECT_STREQ(device_xname(autoconf_offer(root, 1)), "tleaf1");
	// At loc 3 the entry for loc 1 drops out and the starred one supplies the units: 0 first, then
	// 2 because tleaf1 is taken, then 3.
	KT_EXPECT_STREQ(device_xname(autoconf_offer(root, 3)), "tleaf0");
	KT_EXPECT_STREQ(device_xname(autoconf_offer(root, 3)), "tleaf2");
	KT_EXPECT_STREQ(device_xname(autoconf_offer(root, 3)), "tleaf3");
	// A starred entry is not used up by attaching, unlike a fixed one, which turns to
	// FSTATE_FOUND.
	KT_EXPECT_EQ(t[1].cf_fstate, FSTATE_STARRED);

	// With the starred tleaf disabled, tdev gets its turn; at 7 only the
	// priority-0 entry's locator would fit.
	t[1].cf_fstate = FSTATE_DISABLED_STARRED;
	// The starred tdev entry also begins at unit 0, but the root holds that, so the child becomes
	// tdev1.
	KT_EXPECT_STREQ(device_xname(autoconf_offer(root, 3)), "tdev1");
	t[3].cf_fstate = FSTATE_DISABLED_STARRED;
	KT_EXPECT(autoconf_offer(root, 7) == nullptr);
}

// The array must have a slot for the unit's own index: unit 3 fits in 4 slots, unit 4 needs 8 and
// unit 9 needs 16.
KTEST(autoconf, unit_arrays_grow_to_the_next_power_of_two_from_four)
{
	autoconf_boot();
	static struct cfdata t[] = {
	    ROOTENT(3),
	    {"tleaf", "tleaf", 4, FSTATE_NOTFOUND, any, 1, &tbus_pspec},
	    {"tleaf", "tleaf", 9, FSTATE_NOTFOUND, loc1, 2, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	KT_EXPECT_EQ(tdev_cd.cd_ndevs, 4);
	KT_EXPECT_STREQ(device_xname(autoconf_offer(root, 2)), "tleaf4");
	KT_EXPECT_EQ(tleaf_cd.cd_ndevs, 8);
	KT_EXPECT_STREQ(device_xname(autoconf_offer(root, 1)), "tleaf9");
	KT_EXPECT_EQ(tleaf_cd.cd_ndevs, 16);
	KT_EXPECT(device_lookup(&tleaf_cd, 4) != nullptr);
	// Unit 5 lies inside the 16 slots but is empty, while 100 lies beyond the array; both give
	// null.
	KT_EXPECT(device_lookup(&tleaf_cd, 5) == nullptr);
	KT_EXPECT(device_lookup(&tleaf_cd, 100) == nullptr);
	KT_EXPECT(device_lookup_private(&tleaf_cd, 9) == device_private(device_lookup(&tleaf_cd, 9)));
	KT_EXPECT(device_find_by_driver_unit("tleaf", 9) == device_lookup(&tleaf_cd, 9));
	KT_EXPECT(device_find_by_xname("tleaf9") == device_lookup(&tleaf_cd, 9));
}

// The driver name has 14 letters. With "9" and the terminating NUL that makes 16 bytes; with "10"
// it makes 17.
KTEST(autoconf, an_external_name_of_sixteen_bytes_fits_and_seventeen_panics)
{
	autoconf_boot();
	static struct cfdriver long_cd = {{}, {}, nullptr, "abcdefghijklmn", DV_DULL, 0, nullptr};
	// The match function can be null because these entries are attached directly with
	// config_attach_pseudo, without a search among candidates.
	static struct cfattach long_ca = {"abcdefghijklmn", {}, sizeof(struct tdev_softc), 0,
		nullptr, [](device_t, device_t, void *) {}, nullptr, nullptr, nullptr, nullptr};
	static struct cfdata t[] = {
	    {"abcdefghijklmn", "abcdefghijklmn", 9, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	    {"abcdefghijklmn", "abcdefghijklmn", 10, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	    END,
	};
	KT_ASSERT_EQ(config_cfdriver_attach(&long_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("abcdefghijklmn", &long_ca), 0);
	KT_EXPECT_EQ(config_cfdriver_attach(&long_cd), EEXIST);
	KT_EXPECT_EQ(config_cfattach_attach("abcdefghijklmn", &long_ca), EEXIST);
	KT_EXPECT_EQ(config_cfattach_attach("nosuchdriver", &long_ca), ESRCH);
	device_t d = config_attach_pseudo(&t[0]);
	KT_EXPECT_STREQ(device_xname(d), "abcdefghijklmn9");
	// Starts true and is cleared only if the attach returns. After a panic __builtin_setjmp
	// returns a second time, now nonzero, so the block is skipped and the value stays true.
	bool panicked = true;
	if (__builtin_setjmp(panic_jb) == 0) {
		config_attach_pseudo(&t[1]);
		panicked = false;
	}
	KT_EXPECT(panicked);
	KT_EXPECT_STREQ(panicstr, "config_devalloc: device name too long");
}

KTEST(autoconf, a_device_detached_during_a_walk_is_freed_after_the_walk)
{
	autoconf_boot();
	static struct cfdata t[] = {
	    ROOTENT(0),
	    {"tleaf", "tleaf", 0, FSTATE_STARRED, any, 1, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	device_t a = autoconf_offer(root, 1);
	device_t b = autoconf_offer(root, 2);
	KT_EXPECT_STREQ(device_xname(b), "tleaf1");

	deviter_t di;
	// The open walk stands at the root with a still ahead of it, which is what keeps a linked
	// after its detach.
	KT_EXPECT(deviter_first(&di, (deviter_flags_t)0) == root);
	KT_EXPECT_EQ(config_detach(a, 0), 0);
	// Still linked, but gone for lookups and for walks begun later.
	KT_EXPECT(on_alldevs(a));
	// A nonzero deletion generation marks the device as detached. Walks compare it with their own
	// start, so older walks still visit the device and newer ones pass over it.
	KT_EXPECT(a->dv_del_gen != 0);
	KT_EXPECT(device_lookup(&tleaf_cd, 0) == nullptr);
	KT_EXPECT_EQ(config_detach(a, 0), ENOENT);
	char seen[128];
	walk((deviter_flags_t)0, seen, sizeof(seen));
	KT_EXPECT_STREQ(seen, "tdev0 tleaf1 ");
	// The walk that was under way still sees it.
	KT_EXPECT(deviter_next(&di) == a);
	deviter_release(&di);
	// Releasing the walk does not itself free a; a later operation on the device list collects it.
	KT_EXPECT(on_alldevs(a));

	// With no walk under way b goes at once; a waits for the next section
	// that no detach of its own holds up, and its unit is then free.
	KT_EXPECT_EQ(config_detach(b, 0), 0);
	KT_EXPECT(!on_alldevs(b));
	KT_EXPECT(on_alldevs(a));
	// The call fails, yet it still collects a on the way. With no tleaf unit left the driver's
	// unit array goes too, and the next offer starts again at unit 0.
	KT_EXPECT_EQ(config_cfdriver_detach(&tleaf_cd), EBUSY);	// its attachment stays
	KT_EXPECT(!on_alldevs(a));
	KT_EXPECT_EQ(alldevs_garbage, false);
	KT_EXPECT(tleaf_cd.cd_devs == nullptr);
	device_t c = autoconf_offer(root, 3);
	KT_EXPECT_STREQ(device_xname(c), "tleaf0");
}

// A walk visits what was attached when it began: a device attached during
// it is left to the walks begun later.
KTEST(autoconf, a_device_attached_during_a_walk_is_left_to_later_walks)
{
	autoconf_boot();
	static struct cfdata t[] = {
	    ROOTENT(0),
	    {"tleaf", "tleaf", 0, FSTATE_STARRED, any, 1, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	device_t a = autoconf_offer(root, 1);
	deviter_t di;
	KT_EXPECT(deviter_first(&di, (deviter_flags_t)0) == root);
	// Attached after the walk began, b is linked behind a in the list, but the loop below must
	// stop after a.
	device_t b = autoconf_offer(root, 2);
	KT_ASSERT(b != nullptr);
	char seen[128] = "";
	for (device_t d = deviter_next(&di); d != nullptr; d = deviter_next(&di)) {
		const size_t n = strlen(seen);
		snprintf(seen + n, sizeof(seen) - n, "%s ", device_xname(d));
	}
	deviter_release(&di);
	KT_EXPECT_STREQ(seen, "tleaf0 ");
	walk((deviter_flags_t)0, seen, sizeof(seen));
	KT_EXPECT_STREQ(seen, "tdev0 tleaf0 tleaf1 ");
	KT_EXPECT_EQ(config_detach(b, 0), 0);
	KT_EXPECT_EQ(config_detach(a, 0), 0);
}

// A shutdown detach is checked for permission before the driver's detach runs: without the
// device's flag or the global detachall it ends in EOPNOTSUPP.
KTEST(autoconf, detaching_for_shutdown_needs_the_flag_or_detachall)
{
	autoconf_boot();
	static struct cfdata t[] = {ROOTENT(0), END};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	KT_EXPECT_EQ(config_detach(root, DETACH_SHUTDOWN), EOPNOTSUPP);
	KT_EXPECT_EQ(config_detach_all(RB_NOSYNC), false);
	root->dv_flags |= DVF_DETACH_SHUTDOWN;
	struct tdev_softc *sc = (struct tdev_softc *)device_private(root);
	sc->sc_detach_error = EBUSY;
	// EBUSY comes from the driver's own detach, which shows that the flag let the call through.
	KT_EXPECT_EQ(config_detach(root, DETACH_SHUTDOWN), EBUSY);
	root->dv_flags &= ~DVF_DETACH_SHUTDOWN;
	sc->sc_detach_error = 0;
	// The device flag is clear again here, so detachall alone permits this detach.
	detachall = true;
	KT_EXPECT_EQ(config_detach(root, DETACH_SHUTDOWN), 0);
	KT_EXPECT(device_lookup(&tdev_cd, 0) == nullptr);
}

// The tree is tdev0 with children tdev1 and tleaf1, and tleaf0 below tdev1. The deeper leaf is
// attached first and so gets the lower unit, which lets the expected strings tell list order from
// depth order.
KTEST(autoconf, walks_visit_in_list_reverse_leaves_first_and_root_first_order)
{
	autoconf_boot();
	static int loc2[] = {2};
	static struct cfdata t[] = {
	    ROOTENT(0),
	    {"tdev", "tdev", 1, FSTATE_NOTFOUND, loc1, 1, &tbus_pspec},
	    {"tleaf", "tleaf", 0, FSTATE_STARRED, loc2, 1, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	device_t mid = autoconf_offer(root, 1);
	autoconf_offer(mid, 2);		// tleaf0 at depth 2
	autoconf_offer(root, 2);	// tleaf1 at depth 1
	char seen[128];
	walk((deviter_flags_t)0, seen, sizeof(seen));
	KT_EXPECT_STREQ(seen, "tdev0 tdev1 tleaf0 tleaf1 ");
	// A read-write walk runs through the list backwards, from the newest device to the root.
	walk(DEVITER_F_RW, seen, sizeof(seen));
	KT_EXPECT_STREQ(seen, "tleaf1 tleaf0 tdev1 tdev0 ");
	// Goes by depth, deepest first, and keeps list order within a depth: tleaf0 at 2, then tdev1
	// and tleaf1 at 1, then the root.
	walk(DEVITER_F_LEAVES_FIRST, seen, sizeof(seen));
	KT_EXPECT_STREQ(seen, "tleaf0 tdev1 tleaf1 tdev0 ");
	walk(DEVITER_F_ROOT_FIRST, seen, sizeof(seen));
	KT_EXPECT_STREQ(seen, "tdev0 tdev1 tleaf1 tleaf0 ");
	// The two orders contradict each other, and a walk that asks for both visits nothing.
	walk((deviter_flags_t)(DEVITER_F_ROOT_FIRST | DEVITER_F_LEAVES_FIRST), seen, sizeof(seen));
	KT_EXPECT_STREQ(seen, "");

	// Children are detached newest first; the first failure ends it.
	KT_EXPECT_EQ(config_detach_children(mid, 0), 0);
	KT_EXPECT(device_find_by_xname("tleaf0") == nullptr);
	struct tdev_softc *sc = (struct tdev_softc *)device_private(mid);
	sc->sc_detach_error = EBUSY;
	// tleaf1 is newer than tdev1, so it is already gone when tdev1 refuses; the error does not
	// bring it back.
	KT_EXPECT_EQ(config_detach_children(root, 0), EBUSY);
	KT_EXPECT(device_find_by_xname("tleaf1") == nullptr);
	KT_EXPECT(device_find_by_xname("tdev1") == mid);
}

KTEST(autoconf, a_device_carries_its_locators_and_properties)
{
	autoconf_boot();
	static struct cfdata t[] = {
	    ROOTENT(0),
	    {"tdev", "tdev", 0, FSTATE_STARRED, any, 1, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	device_t d = autoconf_offer(root, 42);
	// The device records the offered value 42, not the -1 of the entry that matched.
	KT_EXPECT_EQ(device_locator(d, 0), 42);
	// The word before the first locator holds the size of the whole allocation in bytes, itself
	// included: one size word plus one locator.
	KT_EXPECT_EQ(d->dv_locators[-1], (int)(2 * sizeof(int)));
	KT_EXPECT(root->dv_locators == nullptr);
	KT_EXPECT_EQ(d->dv_depth, 1);

	prop_dictionary_t p = device_properties(d);
	// The nocopy getters below point drv at a string owned by the dictionary, so it must not be
	// freed or used after the dictionary is gone.
	const char *drv;
	uint16_t unit;
	KT_EXPECT(prop_dictionary_get_cstring_nocopy(p, "device-driver", &drv));
	KT_EXPECT_STREQ(drv, "tdev");
	KT_EXPECT(prop_dictionary_get_uint16(p, "device-unit", &unit));
	KT_EXPECT_EQ(unit, 1);
	prop_array_t attrs = (prop_array_t)prop_dictionary_get(p, "interface-attributes");
	KT_ASSERT(attrs != nullptr);
	// One element, as tdev's attribute list names only tbus.
	KT_ASSERT_EQ(prop_array_count(attrs), 1u);
	prop_dictionary_t a = (prop_dictionary_t)prop_array_get(attrs, 0);
	KT_EXPECT(prop_dictionary_get_cstring_nocopy(a, "attribute-name", &drv));
	KT_EXPECT_STREQ(drv, "tbus");
	prop_array_t locs = (prop_array_t)prop_dictionary_get(a, "locators");
	prop_dictionary_t l = (prop_dictionary_t)prop_array_get(locs, 0);
	KT_EXPECT(prop_dictionary_get_cstring_nocopy(l, "loc-name", &drv));
	KT_EXPECT_STREQ(drv, "loc");
	KT_EXPECT(prop_dictionary_get_cstring_nocopy(l, "default", &drv));
	// The default is stored as the text from the locator description, not as a number.
	KT_EXPECT_STREQ(drv, "-1");
	// A driver offering nothing gets no attribute list.
	KT_EXPECT(device_is_a(d, "tdev"));
	KT_EXPECT(device_is_active(d) && device_has_power(d) && device_is_enabled(d));
}

KTEST(autoconf, tables_come_and_go_at_run_time)
{
	autoconf_boot();
	static struct cfdata roots[] = {ROOTENT(0), END};
	static struct cfdata kids[] = {
	    {"tleaf", "tleaf", 0, FSTATE_STARRED, any, 1, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(roots, 0), 0);
	device_t root = autoconf_root(&roots[0]);
	// The root is there but the registered table holds no child entry, so the same offer succeeds
	// only after kids is added.
	KT_EXPECT(autoconf_offer(root, 1) == nullptr);
	KT_ASSERT_EQ(config_cfdata_attach(kids, 0), 0);
	device_t a = autoconf_offer(root, 1);
	KT_ASSERT(a != nullptr);
	// Removing the table detaches what it attached.
	KT_EXPECT_EQ(config_cfdata_detach(kids), 0);
	KT_EXPECT(device_find_by_xname("tleaf0") == nullptr);
	// The table is no longer registered, so a second removal is an error rather than a no-op.
	KT_EXPECT_EQ(config_cfdata_detach(kids), EINVAL);
	KT_EXPECT(autoconf_offer(root, 1) == nullptr);

	// A driver with units or attachments stays.
	KT_EXPECT_EQ(config_cfattach_detach("tdev", &tdev_ca), EBUSY);
	KT_EXPECT_EQ(config_cfdriver_detach(&tdev_cd), EBUSY);
	// The attachment has to go before its driver, since a driver that still has one answers EBUSY.
	KT_EXPECT_EQ(config_cfattach_detach("tleaf", &tleaf_ca), 0);
	KT_EXPECT_EQ(config_cfdriver_detach(&tleaf_cd), 0);
	KT_EXPECT(config_cfdriver_lookup("tleaf") == nullptr);
}

namespace {

char cons[1024];

// Returns the console output since the previous call, with carriage returns removed. The text sits
// in the shared buffer, so the next call overwrites it.
const char *
console(void)
{
	// Waits 20 ms for pending output to reach the console before reading it.
	hw_delay_ns(20000000);
	uint32_t n = hw_test_console_read(cons, sizeof(cons) - 1);
	cons[n] = '\0';
	// Compacts in place: w never gets ahead of r, so no character is overwritten before it is
	// read.
	char *w = cons;
	for (char *r = cons; *r != '\0'; r++)
		if (*r != '\r')
			*w++ = *r;
	*w = '\0';
	return cons;
}

// Called with the parent's name when no driver took the child, and with null when one did and only
// the locator is left to print. For an unclaimed child the result selects the ending: UNSUPP
// prints "unsupported", UNCONF "not configured". The value 9 stands for an unsupported child here.
int
tprint(void *aux, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("thing at %s", pnp);
	aprint_normal(" loc %d", *(int *)aux);
	return *(int *)aux == 9 ? UNSUPP : UNCONF;
}

int deactivations;

// Counts each call, refused ones included. Only unit 2 refuses.
int
t_activate(device_t dev, devact_t act)
{
	deactivations++;
	return device_unit(dev) == 2 ? EBUSY : 0;
}

} // namespace

KTEST(autoconf, attach_detach_and_unclaimed_children_print_their_lines)
{
	autoconf_boot();
	mvsoc_bootstrap(0xF1000000);
	orion_getclks(0xF1000000);
	consinit();
	// Discards what was printed so far, so that the comparison at the end starts with the first
	// attach line.
	console();
	static struct cfdata t[] = {
	    ROOTENT(0),
	    {"tleaf", "tleaf", 0, FSTATE_STARRED, loc1, 1, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	device_t root = autoconf_root(&t[0]);
	int locs[1] = {1}, aux = 1;
	device_t a = config_found_sm_loc(root, "tbus", locs, &aux, tprint, config_stdsubmatch);
	KT_ASSERT(a != nullptr);
	// The leaf entry accepts loc 1 only, so the offers at 5 and 9 go unclaimed and tprint gets the
	// parent's name.
	locs[0] = aux = 5;
	KT_EXPECT(config_found_sm_loc(root, "tbus", locs, &aux, tprint, config_stdsubmatch) == nullptr);
	locs[0] = aux = 9;
	KT_EXPECT(config_found_sm_loc(root, "tbus", locs, &aux, tprint, config_stdsubmatch) == nullptr);
	KT_EXPECT_EQ(config_detach(a, 0), 0);
	// Only the locator is set back to 1. aux keeps 9, which is why the expected line reads "loc 9"
	// for a device attached at 1.
	a = config_found_sm_loc(root, "tbus", (locs[0] = 1, locs), &aux, tprint, config_stdsubmatch);
	// DETACH_QUIET suppresses the "detached" line, so that text appears once although the leaf is
	// detached twice.
	KT_EXPECT_EQ(config_detach(a, DETACH_QUIET), 0);
	KT_EXPECT(config_rootfound("nosuchroot", nullptr) == nullptr);
	// The attach lines have no newline after them, because neither tprint nor the driver's attach
	// prints one.
	KT_EXPECT_STREQ(console(), "tleaf0 at tdev0 loc 1"
				   "thing at tdev0 loc 5 not configured\n"
				   "thing at tdev0 loc 9 unsupported\n"
				   "tleaf0: detached\n"
				   "tleaf0 at tdev0 loc 9"
				   "root device nosuchroot not configured\n");
}

KTEST(autoconf, deactivating_a_subtree_clears_it_and_keeps_what_refused)
{
	autoconf_boot();
	static struct cfdata t[] = {
	    ROOTENT(0),
	    {"tdev", "tdev", 1, FSTATE_STARRED, any, 1, &tbus_pspec},
	    END,
	};
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	// Set before the children are offered, on the attachment that the root and all its descendants
	// here share.
	tdev_ca.ca_activate = t_activate;
	device_t root = autoconf_root(&t[0]);
	device_t k1 = autoconf_offer(root, 1);
	// The starred entry begins at unit 1, so k1 is tdev1, k2 below it is tdev2, the unit that
	// refuses, and other is tdev3.
	device_t k2 = autoconf_offer(k1, 2);
	device_t other = autoconf_offer(root, 3);
	KT_EXPECT_EQ(config_deactivate(k1), EBUSY);
	// One call each for k1 and k2; other and the root lie outside the subtree.
	KT_EXPECT_EQ(deactivations, 2);
	KT_EXPECT(!device_is_enabled(k1));
	KT_EXPECT(device_is_enabled(k2));	// its activate refused: flags restored
	KT_EXPECT(device_is_enabled(other) && device_is_enabled(root));
	KT_EXPECT_EQ(config_deactivate(k1), EBUSY);	// only k2 is still active
	// k1 is already inactive and is not asked again, so the second attempt adds one call, for k2.
	KT_EXPECT_EQ(deactivations, 3);
}
