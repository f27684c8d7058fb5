// Enumeration through the OTG host driver of a device whose descriptors
// are damaged at random: each one ends with the device attached (and then
// detached again) or refused, with nothing left behind on the bus, in the
// driver's queues or in the kernel's pools.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "sys/pool.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/dwc_otgvar.h"
#include "tests/dev/usb/dotg_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"

namespace {

// The scripted device's own descriptors, as the damage starts from.
const uint8_t device_desc[18] = {18, 1, 0x00, 0x02, 0xff, 0, 0, 64, 0x34, 0x12, 0x78, 0x56,
    0x00, 0x01, 1, 2, 3, 1};
const uint8_t config_desc[39] = {9, 2, 39, 0, 1, 1, 0, 0x80, 50,
    9, 4, 0, 0, 3, 0xff, 0, 0, 0,
    7, 5, 0x81, 2, 0x00, 0x02, 0,
    7, 5, 0x02, 2, 0x00, 0x02, 0,
    7, 5, 0x83, 3, 64, 0, 4};

// The kmem pools' items out, none held in per-CPU caches.
unsigned
pool_items_out(void)
{
	unsigned n = 0;
	struct pool *pp;
	TAILQ_FOREACH(pp, &pool_allocator_kmem.pa_list, pr_alloc_list)
		n += pp->pr_nout;
	return n;
}

uint32_t seed;

uint32_t
rnd(void)
{
	seed = seed * 1103515245u + 12345u;
	return seed >> 8;
}

// A few bytes changed, most to the values that sit on the edges of the
// fields (lengths, counts, packet sizes); sometimes the answer cut short
// or the configuration's total length wrong.
int
damage(uint8_t *d, const uint8_t *from, int len, bool config)
{
	static const uint8_t edges[] = {0, 1, 2, 7, 8, 9, 18, 63, 64, 0x7f, 0x80, 0xff};
	memcpy(d, from, (size_t)len);
	for (int n = (int)(rnd() % 4); n > 0; n--)
		d[rnd() % (uint32_t)len] = rnd() % 2 ? edges[rnd() % sizeof(edges)] : (uint8_t)rnd();
	if (config && rnd() % 4 == 0)
		USETW(d + 2, (uint16_t)(rnd() % 4 ? rnd() % 64 : rnd()));
	return rnd() % 5 == 0 ? (int)(rnd() % (uint32_t)len) : len;
}

} // namespace

KTEST(dwc_otg_fuzz, damaged_descriptors_end_every_enumeration_attached_or_refused)
{
	seed = ktest_seed(0x4f54e000);
	struct usb_device *first = dotgenv_device(1);
	KT_ASSERT(first != nullptr);
	struct usb_device *root = dotgenv_root();
	struct usb_bus *bus = &dotgenv_sc.sc_bus;
	// The root hub's record with its one port, as the hub driver keeps it.
	static struct usb_hub hub;
	memset(&hub, 0, sizeof(hub));
	hub.hubdesc.bNbrPorts = 1;
	root->hub = &hub;
	struct usb_port *up = &hub.ports[0];
	// A hub with no driver configured below it: every device is offered
	// and none taken.
	static struct cfdriver hubcd;
	hubcd.cd_name = "uhub";
	static struct device hubdev;
	strlcpy(hubdev.dv_xname, "uhub0", sizeof(hubdev.dv_xname));
	hubdev.dv_cfdriver = &hubcd;
	// The bus's own device, which the attach events name.
	static struct device busdev;
	strlcpy(busdev.dv_xname, "usb0", sizeof(busdev.dv_xname));
	device_t was = bus->bus_device;
	bus->bus_device = &busdev;
	hubdev.dv_flags = DVF_ACTIVE;
	pool_cache_disable = 1;

	int attached = 0, refused = 0;
	unsigned before = 0;
	for (int it = 0; it < 60; it++) {
		// What the pools hold once the driver's own free lists are full.
		if (it == 10)
			before = pool_items_out();
		tsup_usbdev_plug(1, 2);
		KT_ASSERT_EQ(usbd_set_port_feature(root, 1, UHF_PORT_RESET), NORMAL_COMPLETION);
		uint8_t dd[18], cd[39];
		const bool which = rnd() % 2;
		const int ddlen = which ? damage(dd, device_desc, 18, false) : 18;
		if (!which)
			memcpy(dd, device_desc, 18);
		const int cdlen = !which || rnd() % 3 == 0 ? damage(cd, config_desc, 39, true) : 39;
		if (which && cdlen == 39)
			memcpy(cd, config_desc, 39);
		tsup_usbdev_answer(UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_DEVICE << 8, dd, ddlen);
		tsup_usbdev_answer(UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_CONFIG << 8, cd, cdlen);
		tsup_usbdev_accept(UT_WRITE_DEVICE, UR_SET_CONFIG);
		memset(up, 0, sizeof(*up));
		up->number = 1;
		up->parent = root;

		const usb_status err = usbd_new_device(&hubdev, bus, 1, USB_SPEED_HIGH, 1, up);
		if (err == NORMAL_COMPLETION) {
			attached++;
			struct usb_device *dev = up->device;
			KT_ASSERT(dev != nullptr);
			KT_EXPECT(bus->devices[dev->address] == dev);
			KT_EXPECT_EQ(usb_disconnect_port(up, &hubdev, DETACH_FORCE), NORMAL_COMPLETION);
		} else {
			refused++;
		}
		KT_EXPECT(up->device == nullptr);
		for (int a = 1; a < USB_MAX_DEVICES; a++)
			KT_EXPECT(bus->devices[a] == nullptr);
		KT_EXPECT(TAILQ_EMPTY(&dotgenv_sc.sc_active));
		KT_EXPECT(TAILQ_EMPTY(&dotgenv_sc.sc_complete));
		while (usb_get_next_event(nullptr))
			;
		if (ktest_failed())
			break;
	}
	KT_EXPECT(attached > 0);
	KT_EXPECT(refused > 0);
	KT_EXPECT_EQ(pool_items_out(), before);
	// The port still carries the undamaged device.
	tsup_usbdev_plug(1, 2);
	KT_ASSERT_EQ(usbd_set_port_feature(root, 1, UHF_PORT_RESET), NORMAL_COMPLETION);
	memset(up, 0, sizeof(*up));
	up->number = 1;
	up->parent = root;
	KT_ASSERT_EQ(usbd_new_device(&hubdev, bus, 1, USB_SPEED_HIGH, 1, up), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(up->device->device_desc.idVendor), 0x1234);
	KT_EXPECT_EQ(usb_disconnect_port(up, &hubdev, DETACH_FORCE), NORMAL_COMPLETION);
	root->hub = nullptr;
	bus->bus_device = was;
}
