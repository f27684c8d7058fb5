// The device hub under a running unit of the scripted controller: peer
// dictionaries written by python's plistlib reach it through its ioctl,
// attach and detach a driver of the test's own, and fail as they should.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "netbt/hci.h"
#include "dev/bluetooth/btdev.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/netbt/bt_env.h"
#include "tests/netbt/bthub_plists.h"

// Exercises the hub from power-up to power-down. hub_unit registers the drivers and makes the
// controller but leaves it down; bringing the unit up is what attaches the hub. Requests then pass
// through hub_ioctl to the hub, which offers the dictionary to bttest, and hub_child finds the
// resulting devices by service name. The last test ends by switching the unit off and checks that
// hub and child are gone.
void	prop_kern_init(void);
extern struct cfattach bthub_ca;
extern const struct cdevsw bthub_cdevsw;

namespace {

const struct cfiattrdata btbus_iattr = {"btbus", 0, nullptr};
const struct cfiattrdata bthub_iattr = {"bthub", 0, nullptr};
const struct cfiattrdata *const btctl_attrs[] = {&btbus_iattr, nullptr};
const struct cfiattrdata *const bthub_attrs[] = {&bthub_iattr, nullptr};

} // namespace

struct cfdriver btctl_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "btctl", DV_DULL, 0,
    btctl_attrs};
struct cfdriver bthub_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "bthub", DV_DULL, 0,
    bthub_attrs};
struct cfdriver bttest_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "bttest", DV_DULL, 0,
    nullptr};

namespace {

// A peer driver taking the dictionaries whose device type names it.
int
bttest_match(device_t, cfdata_t, void *aux)
{
	const char *type = nullptr;
	// The lookup has to come first: without a string under that key, type stays null and must not
	// reach strcmp.
	return prop_dictionary_get_cstring_nocopy((prop_dictionary_t)aux, "device-type", &type) &&
	    strcmp(type, "bttest") == 0;
}

// Counts detached children over the whole run, so a test compares it with a value taken
// beforehand.
int bttest_detached;

void
bttest_attach(device_t, device_t, void *)
{
	aprint_normal("\n");
}

int
bttest_detach(device_t, int)
{
	bttest_detached++;
	return 0;
}

struct cfattach bttest_ca = {"bttest", {}, 0, DVF_PRIV_ALLOC, bttest_match, bttest_attach, bttest_detach,
    nullptr, nullptr, nullptr};
struct cfattach btctl_ca = {"btctl", {}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};

const struct cfparent hub_at_ctl = {"btbus", "btctl", -1};
const struct cfparent test_at_hub = {"bthub", "bthub", -1};
// Both entries are starred, so two bttest children, one for each service, can exist at once.
struct cfdata cftab[] = {
    {"bthub", "bthub", 0, FSTATE_STARRED, nullptr, 0, &hub_at_ctl},
    {"bttest", "bttest", 0, FSTATE_STARRED, nullptr, 0, &test_at_hub},
    {nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

struct btctl *
hub_unit(void)
{
	static struct btctl *ctl;
	if (ctl != nullptr)
		return ctl;
	bt_boot();
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&btctl_cd) == 0);
	KASSERT(config_cfdriver_attach(&bthub_cd) == 0);
	KASSERT(config_cfdriver_attach(&bttest_cd) == 0);
	KASSERT(config_cfattach_attach("bthub", &bthub_ca) == 0);
	KASSERT(config_cfattach_attach("bttest", &bttest_ca) == 0);
	KASSERT(config_cfdata_attach(cftab, 0) == 0);

	ctl = btctl_attach(1);
	// The controller does not come from autoconfiguration, so its driver fields are filled in by
	// hand. They must be in place before the unit goes up and the hub looks for its parent.
	ctl->dev.dv_cfdriver = &btctl_cd;
	ctl->dev.dv_cfattach = &btctl_ca;
	return ctl;
}

int
hub_ioctl(u_long cmd, const char *plist)
{
	size_t len = strlen(plist);
	// The hub reads the text through a user address, so it is placed in the test's user buffer
	// first. The length passed on does not count the NUL.
	memcpy(ukva(UBUF), plist, len + 1);
	struct prop_xml_ref ref = {UBUF, (uint32_t)len};
	return (*bthub_cdevsw.d_ioctl)(0, cmd, &ref, 0, curlwp);
}

device_t
hub_child(const char *service)
{
	device_t found = nullptr;
	for (int i = 0; i < bttest_cd.cd_ndevs && found == nullptr; i++) {
		device_t d = device_lookup(&bttest_cd, i);
		const char *s = nullptr;
		// Slots of detached units give null and are skipped. The service name is read from the
		// device's own properties, so this also shows that the hub stored it there.
		if (d != nullptr &&
		    prop_dictionary_get_cstring_nocopy(device_properties(d), "service-name", &s) &&
		    strcmp(s, service) == 0)
			found = d;
	}
	return found;
}

} // namespace

KTEST(bthub, attaches_under_a_running_unit_with_its_address)
{
	struct btctl *ctl = hub_unit();
	KT_ASSERT_EQ(btctl_up(ctl), 0);
	struct hci_unit *unit = ctl->unit;
	KT_ASSERT(unit->hci_bthub != nullptr);
	device_t hub = unit->hci_bthub;
	KT_EXPECT(device_parent(hub) == &ctl->dev);
	prop_object_t a = prop_dictionary_get(device_properties(hub), "local-bdaddr");
	KT_ASSERT(a != nullptr);
	// Addresses are kept lowest byte first, so the unit number 1 given to btctl_attach comes
	// first.
	const uint8_t want[6] = {1, 0x55, 0x44, 0x33, 0x22, 0x11};
	KT_EXPECT(prop_data_equals_data((prop_data_t)a, want, 6));
	KT_EXPECT_EQ((*bthub_cdevsw.d_open)(0, 0, 0, curlwp), 0);
	KT_EXPECT_EQ((*bthub_cdevsw.d_read)(0, nullptr, 0), ENODEV);
	// A command the hub does not know gives EPASSTHROUGH, while reading, which it does not
	// support, gives ENODEV.
	KT_EXPECT_EQ((*bthub_cdevsw.d_ioctl)(0, 0x40046201UL, nullptr, 0, curlwp), EPASSTHROUGH);
}

KTEST(bthub, peer_requests_attach_detach_and_fail_as_they_should)
{
	struct btctl *ctl = hub_unit();
	// The unit may already be up from another test; it is switched on only if no hub is attached.
	if (ctl->unit->hci_bthub == nullptr)
		KT_ASSERT_EQ(btctl_up(ctl), 0);
	// The order matters, as the later cases build on the earlier ones. HID attaches once, its
	// repetition is refused with EADDRINUSE, and HSET from the same peer is accepted beside it.
	// After HID is detached, a second detach finds nothing and HSET alone remains for the checks
	// below.
	static const struct {
		const char *what;
		u_long cmd;
		const char *plist;
		int error;
	} cases[] = {
	    {"no hub has the address", BTHUB_IOC_ATTACH, PL_NO_HUB, ENXIO},
	    {"all-zero remote", BTHUB_IOC_ATTACH, PL_ZERO_REMOTE, EINVAL},
	    {"five-byte local address", BTHUB_IOC_ATTACH, PL_SHORT_LOCAL, EINVAL},
	    {"service not a string", BTHUB_IOC_ATTACH, PL_NUMBER_SERVICE, EINVAL},
	    {"detach with no child", BTHUB_IOC_DETACH, PL_HID, ENXIO},
	    {"no driver for the type", BTHUB_IOC_ATTACH, PL_MYSTERY, ENXIO},
	    {"attach", BTHUB_IOC_ATTACH, PL_HID, 0},
	    {"same peer and service", BTHUB_IOC_ATTACH, PL_HID, EADDRINUSE},
	    {"same peer, other service", BTHUB_IOC_ATTACH, PL_HSET, 0},
	    {"detach", BTHUB_IOC_DETACH, PL_HID, 0},
	    {"detach again", BTHUB_IOC_DETACH, PL_HID, ENXIO},
	};
	bt_console_capture();
	for (const auto &c : cases) {
		const int error = hub_ioctl(c.cmd, c.plist);
		// This reports the name of the failing case, which a plain expectation inside the loop
		// would not show, and the loop goes on.
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.what, error, c.error);
	}
	KT_EXPECT(bt_console_has("bthub0: device-type 'mystery', not configured\n"));
	KT_EXPECT(hub_child("HID") == nullptr);
	device_t hset = hub_child("HSET");
	KT_ASSERT(hset != nullptr);
	KT_EXPECT(device_parent(hset) == ctl->unit->hci_bthub);
	prop_object_t r = prop_dictionary_get(device_properties(hset), "remote-bdaddr");
	const uint8_t peer[6] = {0xAA, 1, 2, 3, 4, 5};
	KT_EXPECT(r != nullptr && prop_data_equals_data((prop_data_t)r, peer, 6));

	// The unit going down takes the hub and its children with it.
	const int before = bttest_detached;
	struct btreq btr;
	memset(&btr, 0, sizeof(btr));
	strlcpy(btr.btr_name, ctl->dev.dv_xname, sizeof(btr.btr_name));
	// Flags of zero leave out the up flag, so the request below switches the unit off.
	btr.btr_flags = 0;
	mutex_enter(bt_lock);
	// The request is made with bt_lock held.
	KT_EXPECT_EQ(hci_ioctl(BTREQ_SET_FLAGS, &btr, nullptr), 0);
	mutex_exit(bt_lock);
	KT_EXPECT(ctl->unit->hci_bthub == nullptr);
	// Only HSET was still attached, so exactly one more detach is expected.
	KT_EXPECT_EQ(bttest_detached, before + 1);
	KT_EXPECT(hub_child("HSET") == nullptr);
	// With the hub gone, a dictionary that attached before now fails like one whose local address
	// no hub has.
	KT_EXPECT_EQ(hub_ioctl(BTHUB_IOC_ATTACH, PL_HID), ENXIO);
}
