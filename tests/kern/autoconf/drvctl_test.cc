// The driver-control requests through their handler, with the open flags
// a descriptor would carry, and the shared event queue.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/pmf.h"
#include "sys/drvctlio.h"
#include "kern/kern_drvctl.h"
#include "tests/runner/ktest.h"
#include "tests/kern/autoconf/autoconf_env.h"

namespace {

constexpr int RW = DRVCTL_FREAD | DRVCTL_FWRITE;
int any[] = {-1};

struct cfdata t[] = {
	{"tdev", "tdev", 0, FSTATE_NOTFOUND, nullptr, 1, nullptr},
	{"tdev", "tdev", 1, FSTATE_STARRED, any, 1, &tbus_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};
device_t root, kid1, kid2;

void
boot(void)
{
	autoconf_boot();
	drvctl_init();
	// The queue must be open before the children are offered, because events are dropped while it
	// is closed and the queue test expects both attachments in it.
	drvctl_open1();
	KT_ASSERT_EQ(config_cfdata_attach(t, 0), 0);
	root = autoconf_root(&t[0]);
	kid1 = autoconf_offer(root, 1);
	kid2 = autoconf_offer(root, 2);
}

// Zeroing first pads the field, so a name of up to 15 characters ends in a null. One of 16 would
// fill the field and leave no terminator.
void
name16(char *field, const char *name)
{
	memset(field, 0, 16);
	memcpy(field, name, strnlen(name, 16));
}

} // namespace

KTEST(drvctl, list_with_no_slots_counts_the_children)
{
	boot();
	struct devlistargs l = {};
	name16(l.l_devname, "tdev0");
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_LIST, &l), 0);
	KT_EXPECT_EQ(l.l_children, 2u);
	// The field is slots on the way in and the total on the way out. Without this reset the 2 left
	// by the first call would offer two slots at the address set next.
	l.l_children = 0;
	l.l_childname = 0x1000;	// never written: no slots
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_LIST, &l), 0);
	KT_EXPECT_EQ(l.l_children, 2u);

	// An empty name lists the roots.
	name16(l.l_devname, "");
	l.l_childname = 0;
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_LIST, &l), 0);
	KT_EXPECT_EQ(l.l_children, 1u);
	name16(l.l_devname, "nosuch0");
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_LIST, &l), ENXIO);
	// All 16 bytes are filled, so the name has no end. That is EINVAL, a different answer from the
	// ENXIO for a proper name nobody has.
	memset(l.l_devname, 'x', 16);
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_LIST, &l), EINVAL);
}

KTEST(drvctl, changing_the_tree_needs_a_descriptor_open_for_writing)
{
	boot();
	struct devdetachargs d;
	name16(d.l_devname, "tdev2");
	struct devpmargs p = {};
	name16(p.devname, "tdev2");
	struct devrescanargs r = {};
	name16(r.busname, "tdev0");
	// Each request names a device that exists, so EPERM can only come from the missing write flag.
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_DETACH, &d), EPERM);
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_SUSPEND, &p), EPERM);
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_RESUME, &p), EPERM);
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_RESCAN, &r), EPERM);
	KT_EXPECT(device_find_by_xname("tdev2") == kid2);

	// The same argument now succeeds with only the flags changed; repeating it gives ENXIO because
	// the name went with the device.
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_DETACH, &d), 0);
	KT_EXPECT(device_find_by_xname("tdev2") == nullptr);
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_DETACH, &d), ENXIO);
	KT_EXPECT_EQ(drvctl_ioctl1(RW, 0x20004400, &d), EPASSTHROUGH);
}

KTEST(drvctl, unterminated_names_are_refused_or_cut_never_overread)
{
	boot();
	// The guard is filled with the same letter as the rest of the field, so a read running past
	// the 16 bytes would meet more text and no null.
	struct {
		struct devdetachargs d;
		char guard[16];
	} d;
	memset(&d, 'x', sizeof(d));
	memcpy(d.d.l_devname, "tdev1", 5);	// no terminator in the field
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_DETACH, &d.d), EINVAL);
	struct devpmargs p;
	memset(&p, 'x', sizeof(p));
	p.flags = 0;
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_SUSPEND, &p), EINVAL);
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_RESUME, &p), EINVAL);
	KT_EXPECT(device_find_by_xname("tdev1") == kid1);

	// A rescan keeps the first 15 characters: a 15-character bus name
	// followed by one more character still names the bus.
	static struct cfdriver long_cd = {{}, {}, nullptr, "rescanbusdrvxx", DV_DULL, 0,
		tdev_cd.cd_attrs};
	// Static storage lets the rescan lambda use the counter without a capture, and only a lambda
	// without captures converts to the plain function pointer the table holds.
	static int rescans;
	static struct cfattach long_ca = {"rescanbusdrvxx", {}, sizeof(struct tdev_softc), 0,
		nullptr, [](device_t, device_t, void *) {}, nullptr, nullptr,
		[](device_t, const char *ia, const int *locs) {
			rescans++;
			// Succeeds only for tbus with locators 5 and -1. The request below gives no locators,
			// so locs[0] is -1 and the result is EIO.
			return strcmp(ia, "tbus") == 0 && locs[0] == 5 && locs[1] == -1 ? 0 : EIO;
		},
		nullptr};
	static struct cfdata lt[] = {
		{"rescanbusdrvxx", "rescanbusdrvxx", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
		{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
	};
	KT_ASSERT_EQ(config_cfdriver_attach(&long_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("rescanbusdrvxx", &long_ca), 0);
	KT_ASSERT(config_attach_pseudo(&lt[0]) != nullptr);
	struct devrescanargs r;
	memset(&r, 0, sizeof(r));
	memcpy(r.busname, "rescanbusdrvxx0Z", 16);
	memcpy(r.ifattr, "tbusXXXXXXXXXXXX", 16);
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_RESCAN, &r), EINVAL);	// "tbusXXXXXXXXXXX"
	memset(r.ifattr, 0, 16);
	// No locators given: all -1; more than 100 refused before copying.
	r.numlocators = 101;
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_RESCAN, &r), EINVAL);
	r.numlocators = 0;
	// EIO comes from the driver's own routine, which shows that the shortened bus name found the
	// device and that the routine's error is passed back unchanged.
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_RESCAN, &r), EIO);
	// One call in total: the bad attribute and the count of 101 were both turned down before the
	// driver was reached.
	KT_EXPECT_EQ(rescans, 1);
}

KTEST(drvctl, rescan_and_detach_need_what_the_drivers_offer)
{
	boot();
	struct devrescanargs r = {};
	name16(r.busname, "tdev0");
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_RESCAN, &r), ENODEV);	// no rescan routine

	// Two attributes and none named: which one is meant is not guessed.
	static const struct cfiattrdata other = {"tother", 0, nullptr};
	static const struct cfiattrdata *const two[] = {tdev_cd.cd_attrs[0], &other, nullptr};
	// The driver keeps this pointer after the test returns, which is why the array is static.
	tdev_cd.cd_attrs = two;
	// With a routine that always returns 0 in place, the EINVAL that follows can only come from
	// the choice of attribute.
	tdev_ca.ca_rescan = [](device_t, const char *, const int *) { return 0; };
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_RESCAN, &r), EINVAL);
	name16(r.ifattr, "tother");
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_RESCAN, &r), 0);

	// A parent that cannot be told about a lost child keeps it.
	tdev_ca.ca_childdetached = nullptr;
	struct devdetachargs d;
	name16(d.l_devname, "tdev1");
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_DETACH, &d), ENOTSUP);
	KT_EXPECT(device_find_by_xname("tdev1") == kid1);
}

KTEST(drvctl, suspend_and_resume_go_through_the_drvctl_suspensor)
{
	boot();
	device_t all[] = {root, kid1, kid2};
	// Registration with the power framework is what allows a suspend, even with null handlers;
	// kid2 is refused with EBUSY at the end once its registration is removed.
	for (device_t dv : all)
		pmf_device_register(dv, nullptr, nullptr);
	struct devpmargs p = {};
	name16(p.devname, "tdev0");
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_SUSPEND, &p), 0);
	// Suspending the root takes its children down as well, without the subtree flag.
	KT_EXPECT(!device_is_active(kid1) && !device_is_active(root));
	KT_EXPECT(kid1->dv_class_suspensors[0] == device_suspensor_drvctl);
	name16(p.devname, "tdev1");
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_RESUME, &p), 0);
	// Resuming a child first brings up its parent, but leaves its sibling suspended. Reaching kid2
	// from the root takes the subtree flag below.
	KT_EXPECT(device_is_active(kid1) && device_is_active(root) && !device_is_active(kid2));
	name16(p.devname, "tdev0");
	p.flags = DEVPM_F_SUBTREE;
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_RESUME, &p), 0);
	KT_EXPECT(device_is_active(kid2));
	pmf_device_deregister(kid2);
	name16(p.devname, "tdev2");
	KT_EXPECT_EQ(drvctl_ioctl1(RW, DRVCTL_SUSPEND, &p), EBUSY);
}

KTEST(drvctl, the_queue_keeps_the_newest_64_events_while_open)
{
	boot();
	// The two children's attachments were reported (a pseudo-device's
	// attachment is not).
	KT_EXPECT_EQ(drvctl_eventcnt, 2);
	const char *dev, *ev;
	KT_EXPECT(prop_dictionary_get_cstring_nocopy(drvctl_oldest_event(), "device", &dev));
	KT_EXPECT(prop_dictionary_get_cstring_nocopy(drvctl_oldest_event(), "event", &ev));
	// boot offers tdev1 before tdev2, so its attachment is the oldest event.
	KT_EXPECT_STREQ(dev, "tdev1");
	KT_EXPECT_STREQ(ev, "device-attach");
	KT_EXPECT(prop_dictionary_get_cstring_nocopy(drvctl_oldest_event(), "parent", &dev));
	KT_EXPECT_STREQ(dev, "tdev0");

	for (int i = 0; i < 70; i++) {
		prop_dictionary_t d = prop_dictionary_create();
		char name[16];
		snprintf(name, sizeof(name), "ev%d", i);
		// The dictionary copies the string, so the buffer can be reused on the next pass.
		prop_dictionary_set_cstring(d, "device", name);
		devmon_insert("device-detach", d);
	}
	// 2 attachments and 70 inserts make 72 events for 64 places. The 8 oldest go, namely both
	// attachments and ev0 to ev5, which leaves ev6 in front.
	KT_EXPECT_EQ(drvctl_eventcnt, DRVCTL_MAX_EVENTS);
	KT_EXPECT(prop_dictionary_get_cstring_nocopy(drvctl_oldest_event(), "device", &dev));
	KT_EXPECT_STREQ(dev, "ev6");
	KT_EXPECT_EQ(drvctl_poll1(0x41 | 0x4), 0x41);

	// Getting an event needs a descriptor open both ways.
	struct prop_xml_ref ref = {};
	KT_EXPECT_EQ(drvctl_ioctl1(DRVCTL_FREAD, DRVCTL_GET_EVENT, &ref), EPERM);

	// The last close discards the queue; nothing is queued while closed.
	drvctl_close1();
	KT_EXPECT_EQ(drvctl_eventcnt, 0);
	// The device really is detached here, yet the count stays 0 because no descriptor is open.
	config_detach(kid2, 0);
	KT_EXPECT_EQ(drvctl_eventcnt, 0);
	drvctl_open1();
	KT_EXPECT_EQ(drvctl_poll1(0x41), 0);
	// The non-blocking flag matters: the queue is empty, and without it the request would wait for
	// an event that this test never produces.
	KT_EXPECT_EQ(drvctl_ioctl1(RW | DRVCTL_FNONBLOCK, DRVCTL_GET_EVENT, &ref), EWOULDBLOCK);
}
