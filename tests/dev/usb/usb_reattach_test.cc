// Rescans of a hub's port: a device some of whose interfaces a driver
// holds gets the free ones offered again, as the locators allow; a device
// a whole-device driver owns, or one without configuration, is left alone.
// The hub is a test device with the interface attribute and the offered
// interfaces go to a test driver that takes every one.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "dev/usb/usbdivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

namespace {

const struct cfiattrdata usbifif_iattr = {"usbifif", 0, nullptr};
const struct cfiattrdata *const thub_attrs[] = {&usbifif_iattr, nullptr};
struct cfdriver thub_cd = {{}, {}, nullptr, "thub", DV_DULL, 0, thub_attrs};
struct cfdriver tif_cd = {{}, {}, nullptr, "tif", DV_DULL, 0, nullptr};
struct cfdriver tdrv_cd = {{}, {}, nullptr, "tdrv", DV_DULL, 0, nullptr};

int tif_count, tif_ifaceno;
bool tif_takes_all;

int
t_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
thub_attach(device_t, device_t, void *)
{
}

void
tif_attach(device_t, device_t, void *aux)
{
	const struct usb_interface_attach_args *uiaa = (const struct usb_interface_attach_args *)aux;
	tif_count++;
	tif_ifaceno = uiaa->ifaceno;
	// A driver taking the other interfaces too clears their offers.
	if (tif_takes_all)
		for (int i = 0; i < uiaa->nifaces; i++)
			if (uiaa->ifaces[i] != uiaa->interface)
				uiaa->ifaces[i] = nullptr;
}

struct cfattach thub_ca = {"thub", {}, sizeof(struct device), 0, t_match, thub_attach, nullptr,
	nullptr, nullptr, nullptr};
struct cfattach tif_ca = {"tif", {}, sizeof(struct device), 0, t_match, tif_attach, nullptr,
	nullptr, nullptr, nullptr};

// The stand-in drivers of a device being disconnected: what each was
// told, in order ("a0" unit 0 deactivated, "d1" unit 1 detached), and
// the unit that refuses its detach.
char tdrv_log[64];
int tdrv_refuse = -1;

int
tdrv_activate(device_t self, devact_t act)
{
	if (act == DVACT_DEACTIVATE)
		snprintf(tdrv_log + strlen(tdrv_log), sizeof(tdrv_log) - strlen(tdrv_log), "a%d ",
		    device_unit(self));
	return 0;
}

int
tdrv_detach(device_t self, int)
{
	if (device_unit(self) == tdrv_refuse)
		return EBUSY;
	snprintf(tdrv_log + strlen(tdrv_log), sizeof(tdrv_log) - strlen(tdrv_log), "d%d ",
	    device_unit(self));
	return 0;
}

struct cfattach tdrv_ca = {"tdrv", {}, sizeof(struct device), 0, t_match, thub_attach,
	tdrv_detach, tdrv_activate, nullptr, nullptr};

const struct cfparent tif_pspec = {"usbifif", "thub", -1};
struct cfdata t_cfdata[] = {
	{"thub", "thub", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"tif", "tif", 0, FSTATE_STARRED, nullptr, 0, &tif_pspec},
	{"tdrv", "tdrv", 0, FSTATE_STARRED, nullptr, 0, nullptr},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

// Configuration 1 with interfaces 0 and 1, no endpoints.
uint8_t cd[27] = {9, 2, 27, 0, 2, 1, 0, 0x80, 50,
	9, 4, 0, 0, 0, 0xff, 0, 0, 0,
	9, 4, 1, 0, 0, 0xff, 0, 0, 0};

struct device holder;

// A device on port 1 (vendor 0x1234, product 0x5678, release 0x0100)
// whose interface 0 a driver holds and whose interface 1 is free.
struct usb_device *
half_claimed(void)
{
	static struct usb_device dev;
	static struct usb_interface ifaces[2];
	static device_t subdevs[2];
	memset(&dev, 0, sizeof(dev));
	memset(ifaces, 0, sizeof(ifaces));
	USETW(dev.device_desc.idVendor, 0x1234);
	USETW(dev.device_desc.idProduct, 0x5678);
	USETW(dev.device_desc.bcdDevice, 0x0100);
	dev.config_desc = (struct usb_config_descriptor *)cd;
	dev.interfaces = ifaces;
	for (int i = 0; i < 2; i++) {
		ifaces[i].device = &dev;
		ifaces[i].desc = (struct usb_interface_descriptor *)(cd + 9 + 9 * i);
		ifaces[i].index = i;
	}
	subdevs[0] = &holder;
	subdevs[1] = nullptr;
	dev.subdevs = subdevs;
	dev.n_subdevs = 2;
	dev.nifaces_claimed = 1;
	return &dev;
}

} // namespace

KTEST(usb_subr, a_rescan_offers_the_free_interfaces_as_the_locators_allow)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	prop_kern_init();
	config_init();
	KT_ASSERT_EQ(config_cfdriver_attach(&thub_cd), 0);
	KT_ASSERT_EQ(config_cfdriver_attach(&tif_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("thub", &thub_ca), 0);
	KT_ASSERT_EQ(config_cfattach_attach("tif", &tif_ca), 0);
	KT_ASSERT_EQ(config_cfdata_attach(t_cfdata, 0), 0);
	device_t hub = config_attach_pseudo(&t_cfdata[0]);
	KT_ASSERT(hub != nullptr);

	// Locators in the order of the attribute: port, configuration,
	// interface, vendor, product, release; -1 takes any.
	static const struct {
		const char *name;
		int locs[USBDEVIFCF_NLOCS];
		int attached;
	} cases[] = {
		{"another port", {2, -1, -1, -1, -1, -1}, 0},
		{"another vendor", {-1, -1, -1, 0x4321, -1, -1}, 0},
		{"another product", {-1, -1, -1, -1, 0x5679, -1}, 0},
		{"another release", {-1, -1, -1, -1, -1, 0x0200}, 0},
		{"another configuration", {-1, 2, -1, -1, -1, -1}, 0},
		{"the held interface", {-1, -1, 0, -1, -1, -1}, 0},
		{"the free interface", {1, 1, 1, 0x1234, 0x5678, 0x0100}, 1},
		{"any", {-1, -1, -1, -1, -1, -1}, 1},
	};
	for (const auto &c : cases) {
		struct usb_device *dev = half_claimed();
		tif_count = 0;
		tif_ifaceno = -1;
		KT_EXPECT_EQ(usbd_reattach_device(hub, dev, 1, c.locs), NORMAL_COMPLETION);
		KT_EXPECT_EQ(tif_count, c.attached);
		KT_EXPECT(dev->subdevs[0] == &holder);
		if (c.attached) {
			KT_EXPECT_EQ(tif_ifaceno, 1);
			KT_EXPECT(dev->subdevs[1] != nullptr && dev->subdevs[1] != &holder);
			KT_EXPECT_EQ(dev->nifaces_claimed, 2);
			// Nothing is left free: a second rescan offers nothing.
			KT_EXPECT_EQ(usbd_reattach_device(hub, dev, 1, nullptr), NORMAL_COMPLETION);
			KT_EXPECT_EQ(tif_count, 1);
		} else {
			KT_EXPECT(dev->subdevs[1] == nullptr);
			KT_EXPECT_EQ(dev->nifaces_claimed, 1);
		}
	}

	// A whole-device driver's single slot, even empty, and a device that
	// lost its configuration are not offered.
	struct usb_device *dev = half_claimed();
	dev->n_subdevs = 1;
	dev->subdevs[0] = nullptr;
	tif_count = 0;
	KT_EXPECT_EQ(usbd_reattach_device(hub, dev, 1, nullptr), NORMAL_COMPLETION);
	dev = half_claimed();
	dev->config_desc = nullptr;
	KT_EXPECT_EQ(usbd_reattach_device(hub, dev, 1, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(tif_count, 0);

	// Both interfaces free and one driver taking both: one slot each,
	// both the driver, two claimed, offered once.
	dev = half_claimed();
	dev->subdevs[0] = nullptr;
	dev->nifaces_claimed = 0;
	tif_takes_all = true;
	KT_EXPECT_EQ(usbd_reattach_device(hub, dev, 1, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(tif_count, 1);
	KT_EXPECT_EQ(tif_ifaceno, 0);
	KT_EXPECT(dev->subdevs[0] != nullptr && dev->subdevs[0] == dev->subdevs[1]);
	KT_EXPECT_EQ(dev->nifaces_claimed, 2);
}

namespace {

// A device record at address 5 of the bus, as the enumeration allocates
// it, whose slots hold drivers a, b and a again (a driver of two
// interfaces).
struct usb_device *
disconnect_device(device_t a, device_t b)
{
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	struct usb_device *dev = (struct usb_device *)kmem_zalloc(sizeof(*dev), KM_SLEEP);
	dev->bus = bus;
	dev->address = 5;
	dev->subdevs = (device_t *)kmem_alloc(3 * sizeof(device_t), KM_SLEEP);
	dev->subdevs[0] = a;
	dev->subdevs[1] = b;
	dev->subdevs[2] = a;
	dev->n_subdevs = 3;
	bus->devices[5] = dev;
	return dev;
}

} // namespace

// A port's device disconnected: each driver detached once, in slot
// order, and said with its port (none for a root port); forced, every
// driver is deactivated first. A refused detach keeps the device and
// is the result; a port with no device is said and left.
KTEST(usb_subr, a_disconnect_detaches_each_driver_once_and_a_forced_one_stops_them_first)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	prop_kern_init();
	config_init();
	KT_ASSERT_EQ(config_cfdriver_attach(&thub_cd), 0);
	KT_ASSERT_EQ(config_cfdriver_attach(&tdrv_cd), 0);
	KT_ASSERT_EQ(config_cfattach_attach("thub", &thub_ca), 0);
	KT_ASSERT_EQ(config_cfattach_attach("tdrv", &tdrv_ca), 0);
	KT_ASSERT_EQ(config_cfdata_attach(t_cfdata, 0), 0);
	device_t hub = config_attach_pseudo(&t_cfdata[0]);
	KT_ASSERT(hub != nullptr);
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	// The detach's event names the bus by its device.
	bus->bus_device = hub;
	static const struct {
		int flags, port, refuse;
		const char *log;
		usb_status result;
		const char *line;
	} cases[] = {
		{DETACH_FORCE, 3, -1, "a0 a1 d0 d1 ", NORMAL_COMPLETION,
		    "tdrv0: at thub0 port 3 (addr 5) disconnected"},
		{0, 3, -1, "d0 d1 ", NORMAL_COMPLETION, "tdrv1: at thub0 port 3 (addr 5) disconnected"},
		{0, 0, -1, "d0 d1 ", NORMAL_COMPLETION, "tdrv0: at thub0 (addr 5) disconnected"},
		{0, 2, 1, "d0 ", (usb_status)EBUSY,
		    "tdrv0: at thub0 port 2 (addr 5) disconnected"},
	};
	for (const auto &c : cases) {
		const int row = (int)(&c - cases);
		device_t a = config_attach_pseudo(&t_cfdata[2]);
		device_t b = config_attach_pseudo(&t_cfdata[2]);
		KT_ASSERT(a != nullptr && b != nullptr);
		KT_ASSERT_EQ(device_unit(a), 0);
		KT_ASSERT_EQ(device_unit(b), 1);
		struct usb_device *dev = disconnect_device(a, b);
		struct usb_port up;
		memset(&up, 0, sizeof(up));
		up.device = dev;
		up.number = (uint8_t)c.port;
		tdrv_log[0] = '\0';
		tdrv_refuse = c.refuse;
		(void)usbenv_console();
		KT_EXPECT_EQ(row << 8 | usb_disconnect_port(&up, hub, c.flags), row << 8 | c.result);
		const char *o = usbenv_console();
		KT_EXPECT_STREQ(tdrv_log, c.log);
		KT_EXPECT(usbenv_has_line(o, c.line));
		if (c.result == NORMAL_COMPLETION) {
			KT_EXPECT(up.device == nullptr);
			KT_EXPECT(bus->devices[5] == nullptr);
		} else {
			// Kept, with the driver that stayed; then let go.
			KT_EXPECT(up.device == dev);
			KT_EXPECT(dev->subdevs[1] == b);
			// The detached driver's slots, as its parent's child-detach
			// hook clears them.
			dev->subdevs[0] = dev->subdevs[2] = nullptr;
			KT_EXPECT(bus->devices[5] == dev);
			KT_EXPECT(strstr(o, "tdrv1: at") == nullptr);
			tdrv_refuse = -1;
			tdrv_log[0] = '\0';
			KT_EXPECT_EQ(usb_disconnect_port(&up, hub, 0), NORMAL_COMPLETION);
			KT_EXPECT_STREQ(tdrv_log, "d1 ");
			KT_EXPECT(up.device == nullptr);
		}
	}
	struct usb_port none;
	memset(&none, 0, sizeof(none));
	(void)usbenv_console();
	KT_EXPECT_EQ(usb_disconnect_port(&none, hub, DETACH_FORCE), NORMAL_COMPLETION);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "usb_disconnect_port: no device"));
	bus->bus_device = nullptr;
}
