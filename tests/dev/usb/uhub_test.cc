// The hub driver on the hub model behind the first Orion unit's root port
// 1: its attach (the hub descriptor, every port powered, the status-change
// pipe), explores that enumerate what a port's change shows and drop what
// went away, and its detach with a device still below it.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usb_event.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

extern struct cfattach uhub_ca;

namespace {

// SETUP packets the hub model took of this type, request, value and index.
int64_t
hub_requests(uint8_t type, uint8_t req, uint16_t value, uint16_t index)
{
	return hw_test_hook("hubdev.requests", type | req << 8 | (int64_t)value << 16 |
	    (int64_t)index << 32);
}

struct cfdriver uhubcd = {{}, {}, nullptr, "uhub", DV_DULL, 0, nullptr};
struct cfdriver usbcd = {{}, {}, nullptr, "usb", DV_DULL, 0, nullptr};
struct device busdev, parentdev, self;
alignas(16) char softc[256];
struct usb_hub roothub;

void attach_driver(struct usb_device *hd);

// The device on root port 1 enumerated below the stand-in parent hub and
// the hub driver attached on it; its device record.
struct usb_device *
enumerate_hub(struct usb_bus *bus)
{
	struct usb_port *up = &roothub.ports[0];
	memset(up, 0, sizeof(*up));
	up->number = 1;
	up->parent = bus->devices[1];
	up->power = 500;
	(void)usbenv_console();
	int s = splvm();
	const usb_status e = usbd_new_device(&parentdev, bus, 1, USB_SPEED_HIGH, 1, up);
	splx(s);
	KT_EXPECT_EQ(e, NORMAL_COMPLETION);
	// No driver below the stand-in: the hub is offered and left.
	KT_EXPECT_STREQ(usbenv_console(), "NEC HighSpeed Hub, class 9/0, rev 2.00/1.00, addr 2, "
	    "uhub0 port 1 not configured\n");
	if (e != NORMAL_COMPLETION)
		return nullptr;
	struct usb_device *hd = up->device;
	KT_EXPECT(hd != nullptr);
	if (hd == nullptr)
		return nullptr;
	attach_driver(hd);
	return hd;
}

// The hub driver attached on the hub's device record.
void
attach_driver(struct usb_device *hd)
{
	KT_EXPECT(uhub_ca.ca_devsize <= sizeof(softc));
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	strlcpy(self.dv_xname, "uhub1", sizeof(self.dv_xname));
	self.dv_cfdriver = &uhubcd;
	self.dv_cfattach = &uhub_ca;
	self.dv_parent = &parentdev;
	self.dv_private = softc;
	self.dv_flags = DVF_ACTIVE;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = hd;
	uaa.port = 1;
	uaa.class_ = hd->device_desc.bDeviceClass;
	uaa.subclass = hd->device_desc.bDeviceSubClass;
	uaa.protocol = hd->device_desc.bDeviceProtocol;
	KT_EXPECT_EQ(uhub_ca.ca_match(&parentdev, nullptr, &uaa), UMATCH_DEVCLASS_DEVSUBCLASS);
	const int s = splvm();
	uhub_ca.ca_attach(&parentdev, &self, &uaa);
	splx(s);
}

// The model hub of nports on root port 1 (a device on child_port unless
// 0), the root hub at address 1 below a stand-in parent hub, the bus
// polled; the hub enumerated and its driver attached.
struct usb_device *
attach_hub(int nports, bool self_powered, int child_port)
{
	usbenv_hook("hcsparams", 0x10 | 1);
	KT_EXPECT_EQ(usbenv_attach(), 0);
	struct usb_device *root = usbenv_root_device();
	struct usb_bus *bus = root->bus;
	// The root hub leaves the default address to the devices.
	usbenv_sc.sc.sc_root_addr = 1;
	root->address = 1;
	bus->devices[1] = root;
	KT_EXPECT_EQ(hw_test_hook("hubdev.plug", nports | (self_powered ? 1 << 8 : 0)), 0);
	if (child_port != 0)
		KT_EXPECT_EQ(hw_test_hook("hubdev.child", child_port | 0x77 << 8), 0);
	KT_EXPECT_EQ(usbenv_request(0x23, 3, 8, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbenv_request(0x23, 3, 4, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	bus->poll_depth = 1;
	memset(&roothub, 0, sizeof(roothub));
	roothub.hubdesc.bNbrPorts = 1;
	root->hub = &roothub;
	memset(&busdev, 0, sizeof(busdev));
	strlcpy(busdev.dv_xname, "usb0", sizeof(busdev.dv_xname));
	busdev.dv_cfdriver = &usbcd;
	busdev.dv_flags = DVF_ACTIVE;
	memset(&parentdev, 0, sizeof(parentdev));
	strlcpy(parentdev.dv_xname, "uhub0", sizeof(parentdev.dv_xname));
	parentdev.dv_cfdriver = &uhubcd;
	parentdev.dv_parent = &busdev;
	parentdev.dv_flags = DVF_ACTIVE;
	bus->bus_device = &busdev;
	return enumerate_hub(bus);
}

// The hub driver detached and the hub disconnected from root port 1.
void
drop_hub(void)
{
	int s = splvm();
	KT_EXPECT_EQ(uhub_ca.ca_detach(&self, DETACH_FORCE), 0);
	KT_EXPECT_EQ(usb_disconnect_port(&roothub.ports[0], &parentdev, DETACH_FORCE),
	    NORMAL_COMPLETION);
	splx(s);
	KT_EXPECT(roothub.ports[0].device == nullptr);
	while (usb_get_next_event(nullptr))
		;
}

void
settle(void)
{
	int chan;
	(void)tsleep(&chan, 22, "settle", hz * 6 / 10);
}

usb_status
explore(struct usb_device *hd)
{
	const int s = splvm();
	const usb_status err = hd->hub->explore(hd);
	splx(s);
	return err;
}

} // namespace

// The attach reads the hub descriptor, powers every port once and keeps a
// port record for each; the first explore asks every port, resets the one
// with a device and enumerates it at the next depth; an explore with no
// change asks nothing; a change on the status pipe wants an explore, which
// then drops the device that went and takes the one that came; the detach
// disconnects what is left and gives back the records.
KTEST(uhub, ports_powered_devices_enumerated_and_dropped_by_their_changes)
{
	struct usb_device *hd = attach_hub(4, true, 2);
	KT_ASSERT(hd != nullptr);
	KT_ASSERT(hd->hub != nullptr);
	KT_EXPECT_EQ(hd->hub->hubdesc.bNbrPorts, 4);
	KT_EXPECT_EQ(hub_requests(0xa0, 6, 0x2900, 0), 1);
	for (int p = 1; p <= 4; p++) {
		KT_EXPECT_EQ(hub_requests(0x23, 3, 8, (uint16_t)p), 1);
		const struct usb_port *up = &hd->hub->ports[p - 1];
		KT_EXPECT_EQ(up->number, p);
		KT_EXPECT(up->parent == hd);
		KT_EXPECT_EQ(up->power, 500);
		KT_EXPECT(up->device == nullptr);
	}
	KT_EXPECT_EQ(hub_requests(0x23, 3, 8, 5), 0);
	const char *o = usbenv_console();
	KT_EXPECT(strstr(o, "uhub1: single transaction translator\n") != nullptr);
	// A new device's first string read asks its language table first; the
	// hub has none, so the string is asked in language 0.
	KT_EXPECT_EQ(hub_requests(0x80, 6, 0x0300, 0), 0);
	char str[64];
	const int sp = splvm();
	KT_EXPECT_NE(usbd_get_string(hd, 1, str), NORMAL_COMPLETION);
	splx(sp);
	KT_EXPECT_EQ(hub_requests(0x80, 6, 0x0300, 0), 1);
	KT_EXPECT_EQ(hub_requests(0x80, 6, 0x0301, 0), 1);
	KT_EXPECT_EQ(hd->lang_id, 0);
	(void)usbenv_console();

	// Port 2's status before and after its reset, and twice while the
	// reset runs (the explore's and the enumeration's second one).
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	for (int p = 1; p <= 4; p++)
		KT_EXPECT_EQ(hub_requests(0xa3, 0, 0, (uint16_t)p), p == 2 ? 4 : 1);
	KT_EXPECT_EQ(hub_requests(0x23, 1, 16, 2), 1);	// C_PORT_CONNECTION
	KT_EXPECT_EQ(hub_requests(0x23, 3, 4, 2), 2);	// PORT_RESET
	KT_EXPECT_EQ(hub_requests(0x23, 3, 4, 1), 0);
	struct usb_device *child = hd->hub->ports[1].device;
	KT_ASSERT(child != nullptr);
	KT_EXPECT_EQ(UGETW(child->device_desc.idProduct), 0x77);
	KT_EXPECT_EQ(child->depth, hd->depth + 1);
	KT_EXPECT_EQ(child->speed, USB_SPEED_HIGH);
	KT_EXPECT_EQ(hw_test_hook("hubdev.child_addr", 2), child->address);
	KT_EXPECT(hd->bus->devices[child->address] == child);
	KT_EXPECT(child->power_port == &hd->hub->ports[1]);
	const uint8_t caddr = child->address;

	// Nothing changed: nothing asked.
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	KT_EXPECT_EQ(hub_requests(0xa3, 0, 0, 1), 1);
	KT_EXPECT_EQ(hub_requests(0xa3, 0, 0, 2), 4);

	// The device on port 2 pulled, one put on port 4: the status-change
	// pipe, interrupt-driven as after enumeration, shows both and wants
	// an explore, which asks those two ports only (and port 3, marked as
	// a reattach marks it).
	struct usb_bus *b = hd->bus;
	b->poll_depth = 0;
	b->soft_handle = softint_establish(SOFTINT_NET, b->methods->soft_intr, b);
	cold = 0;
	b->explore_wanted = 0;
	KT_EXPECT_EQ(hw_test_hook("hubdev.child", 2 | 1 << 16), 0);
	KT_EXPECT_EQ(hw_test_hook("hubdev.child", 4 | 0x78 << 8), 0);
	settle();
	KT_EXPECT_EQ(b->explore_wanted, 1);
	b->poll_depth = 1;
	cold = 1;
	hd->hub->ports[2].reattach = 1;
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	KT_EXPECT_EQ(hd->hub->ports[2].reattach, 0);
	KT_EXPECT_EQ(hub_requests(0xa3, 0, 0, 3), 2);
	KT_EXPECT(hd->hub->ports[2].device == nullptr);
	KT_EXPECT(hd->hub->ports[1].device == nullptr);
	KT_EXPECT_EQ(hub_requests(0xa3, 0, 0, 1), 1);	// no change shown there
	struct usb_device *other = hd->hub->ports[3].device;
	KT_ASSERT(other != nullptr);
	KT_EXPECT_EQ(UGETW(other->device_desc.idProduct), 0x78);
	KT_EXPECT_EQ(hub_requests(0x23, 3, 4, 4), 2);
	// The address given back is the first free one again.
	KT_EXPECT_EQ(other->address, caddr);
	KT_EXPECT(hd->bus->devices[caddr] == other);

	struct usb_bus *bus = hd->bus;
	int s = splvm();
	KT_EXPECT_EQ(uhub_ca.ca_detach(&self, DETACH_FORCE), 0);
	splx(s);
	KT_EXPECT(hd->hub == nullptr);
	KT_EXPECT(bus->devices[caddr] == nullptr);
	s = splvm();
	KT_EXPECT_EQ(usb_disconnect_port(&roothub.ports[0], &parentdev, DETACH_FORCE),
	    NORMAL_COMPLETION);
	splx(s);
	KT_EXPECT(roothub.ports[0].device == nullptr);
	KT_EXPECT(bus->devices[2] == nullptr);
	while (usb_get_next_event(nullptr))
		;

	// Again with what the first pass left: the hub and the device on its
	// port 4, every record given back once both are gone.
	const struct ktest_mem_out before = ktest_mem_out();
	KT_EXPECT_EQ(usbenv_request(0x23, 3, 4, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	hd = enumerate_hub(bus);
	KT_ASSERT(hd != nullptr && hd->hub != nullptr);
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	KT_ASSERT(hd->hub->ports[3].device != nullptr);
	KT_EXPECT_EQ(UGETW(hd->hub->ports[3].device->device_desc.idProduct), 0x78);
	drop_hub();
	KT_EXPECT_MEM_OUT(before);
	bus->devices[1] = nullptr;
}

// A device takes the speed its port's status shows (low, full or high);
// a child driver detached clears its slot and gives up its interface,
// and the last one gone frees the device's list of drivers.
KTEST(uhub, devices_take_their_ports_speed_and_children_leave_their_slots)
{
	struct usb_device *hd = attach_hub(4, true, 0);
	KT_ASSERT(hd != nullptr && hd->hub != nullptr);
	KT_EXPECT_EQ(hw_test_hook("hubdev.child", 1 | 0x51 << 8 | 2 << 17), 0);
	KT_EXPECT_EQ(hw_test_hook("hubdev.child", 3 | 0x53 << 8 | 1 << 17), 0);
	KT_EXPECT_EQ(hw_test_hook("hubdev.child", 4 | 0x54 << 8), 0);
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	static const struct {
		int port;
		int speed;
	} want[] = {{1, USB_SPEED_LOW}, {3, USB_SPEED_FULL}, {4, USB_SPEED_HIGH}};
	for (const auto &w : want) {
		struct usb_device *d = hd->hub->ports[w.port - 1].device;
		KT_ASSERT(d != nullptr);
		KT_EXPECT_EQ(d->speed, w.speed);
		KT_EXPECT_EQ(UGETW(d->device_desc.idProduct), 0x50 + w.port);
	}
	KT_EXPECT(hd->hub->ports[1].device == nullptr);

	struct usb_device *d = hd->hub->ports[0].device;
	static struct device a, b;
	device_t *const kept = d->subdevs;
	const int nkept = d->n_subdevs, claimed = d->nifaces_claimed;
	d->subdevs = (device_t *)kmem_zalloc(2 * sizeof(device_t), KM_SLEEP);
	d->subdevs[0] = &a;
	d->subdevs[1] = &b;
	d->n_subdevs = 2;
	d->nifaces_claimed = 2;
	uhub_ca.ca_childdetached(&self, &a);
	KT_ASSERT(d->subdevs != nullptr);
	KT_EXPECT(d->subdevs[0] == nullptr);
	KT_EXPECT(d->subdevs[1] == &b);
	KT_EXPECT_EQ(d->nifaces_claimed, 1);
	uhub_ca.ca_childdetached(&self, &a);
	KT_EXPECT_EQ(d->nifaces_claimed, 1);
	uhub_ca.ca_childdetached(&self, &b);
	KT_EXPECT(d->subdevs == nullptr);
	KT_EXPECT_EQ(d->n_subdevs, 0);
	KT_EXPECT_EQ(d->nifaces_claimed, 0);
	d->subdevs = kept;
	d->n_subdevs = nkept;
	d->nifaces_claimed = claimed;
	struct usb_bus *bus = hd->bus;
	drop_hub();
	bus->devices[1] = nullptr;
}

// Every no-wait allocation of a device's enumeration failed in turn: the
// device is then not there or is whole, and once it is pulled and
// explored away the bus holds what it held before.
KTEST(uhub, each_failed_allocation_of_an_enumeration_is_undone)
{
	struct usb_device *hd = attach_hub(4, true, 0);
	KT_ASSERT(hd != nullptr && hd->hub != nullptr);
	struct usb_bus *bus = hd->bus;
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	// A port change, seen on the status pipe as after enumeration.
	auto change = [&](int64_t child) {
		bus->poll_depth = 0;
		cold = 0;
		KT_EXPECT_EQ(hw_test_hook("hubdev.child", child), 0);
		settle();
		bus->poll_depth = 1;
		cold = 1;
	};
	auto cycle = [&](u_int nth) {
		change(2 | 0x61 << 8);
		if (nth != 0)
			ktest_allocfail_nth(nth);
		KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
		const u_int failed = nth != 0 ? ktest_allocfail_off() : 0;
		struct usb_device *d = hd->hub->ports[1].device;
		if (d != nullptr) {
			KT_EXPECT_EQ(UGETW(d->device_desc.idProduct), 0x61);
			KT_EXPECT(bus->devices[d->address] == d);
		}
		change(2 | 1 << 16);
		KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
		KT_EXPECT(hd->hub->ports[1].device == nullptr);
		while (usb_get_next_event(nullptr))
			;
		(void)usbenv_console();
		return failed == 0 ? (d != nullptr ? 1 : -1) : 0;
	};
	// A first pass fills the controller's free lists for every path; the
	// second must give back all it takes at each step.
	KT_ASSERT_EQ(cycle(0), 1);
	u_int last = 1;
	while (last < 64 && cycle(last) == 0)
		last++;
	KT_ASSERT(last < 64);
	const struct ktest_mem_out before = ktest_mem_out();
	for (u_int n = 1; n <= last; n++) {
		KT_EXPECT_EQ(cycle(n), n == last ? 1 : 0);
		KT_EXPECT_MEM_OUT(before);
	}
	drop_hub();
	bus->devices[1] = nullptr;
}

// Every no-wait allocation of the hub driver's attach failed in turn: the
// hub is then without its record or whole, and its detach gives back what
// the attach took (the controller's free lists aside, which end where they
// began).
KTEST(uhub, each_failed_allocation_of_the_hub_attach_is_undone)
{
	struct usb_device *hd = attach_hub(2, true, 0);
	KT_ASSERT(hd != nullptr && hd->hub != nullptr);
	struct usb_bus *bus = hd->bus;
	auto detach = [&] {
		const int s = splvm();
		KT_EXPECT_EQ(uhub_ca.ca_detach(&self, DETACH_FORCE), 0);
		splx(s);
		KT_EXPECT(hd->hub == nullptr);
		while (usb_get_next_event(nullptr))
			;
		(void)usbenv_console();
	};
	auto cycle = [&](u_int nth) {
		// What the last detach closed is given back by then.
		settle();
		ktest_allocfail_nth(nth);
		attach_driver(hd);
		const u_int failed = ktest_allocfail_off();
		const bool whole = hd->hub != nullptr && hd->hub->hubdesc.bNbrPorts == 2;
		// A hub that could not be set up keeps no record; one that kept it
		// runs.
		KT_EXPECT(hd->hub == nullptr || explore(hd) == NORMAL_COMPLETION);
		detach();
		return failed == 0 ? (whole ? 1 : -1) : 0;
	};
	detach();
	u_int last = 1;
	while (last < 64 && cycle(last) == 0)
		last++;
	KT_ASSERT(last < 64);
	settle();
	const struct ktest_mem_out before = ktest_mem_out();
	for (u_int n = 1; n <= last; n++) {
		KT_EXPECT_EQ(cycle(n), n == last ? 1 : 0);
		settle();
		// The controller's free lists may hold less meanwhile, never more.
		KT_EXPECT_LE(ktest_mem_out().kmem, before.kmem);
	}
	KT_EXPECT_MEM_OUT(before);
	attach_driver(hd);
	KT_EXPECT(hd->hub != nullptr);
	drop_hub();
	bus->devices[1] = nullptr;
}

// A device whose first descriptor read fails is asked again every 200 ms,
// ten times in all, its port reset again before the fifth and the ninth
// try; after the tenth failure the port is given up.
KTEST(uhub, a_device_descriptor_is_asked_ten_times_with_resets_between)
{
	static const struct {
		int stalls;
		int64_t resets;
		bool enumerated;
	} cases[] = {
		{0, 2, true}, {3, 2, true}, {4, 3, true}, {8, 4, true}, {9, 4, true},
		{10, 3, false},
	};
	for (const auto &c : cases) {
		struct usb_device *hd = attach_hub(4, true, 2);
		KT_ASSERT(hd != nullptr && hd->hub != nullptr);
		if (c.stalls != 0)
			KT_EXPECT_EQ(hw_test_hook("hubdev.stall", 0x80 | 6 << 8 | 0x0100 << 16 |
			    (int64_t)2 << 32 | (int64_t)c.stalls << 40), 0);
		const uint64_t t0 = hw_clock_ns();
		KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
		const uint64_t took = hw_clock_ns() - t0;
		KT_EXPECT_EQ(hub_requests(0x23, 3, 4, 2), c.resets);
		KT_EXPECT_EQ(hd->hub->ports[1].device != nullptr, c.enumerated);
		// Each failed try waits 200 ms (polled: one more).
		KT_EXPECT_GE(took, (uint64_t)c.stalls * 201000000ull);
		const char *o = usbenv_console();
		KT_EXPECT_EQ(strstr(o, "device problem, disabling port 2") != nullptr, !c.enumerated);
		struct usb_bus *bus = hd->bus;
		drop_hub();
		bus->devices[1] = nullptr;
	}
}

// A port reset that never ends is polled ten times, 50 ms apart, then
// given up with the port's device left unenumerated; the next change
// enumerates it.
KTEST(uhub, a_reset_that_never_ends_is_polled_ten_times)
{
	struct usb_device *hd = attach_hub(4, true, 2);
	KT_ASSERT(hd != nullptr && hd->hub != nullptr);
	KT_EXPECT_EQ(hw_test_hook("hubdev.hang_resets", 1), 0);
	const int64_t asked = hub_requests(0xa3, 0, 0, 2);
	const uint64_t t0 = hw_clock_ns();
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	const uint64_t took = hw_clock_ns() - t0;
	KT_EXPECT_EQ(hub_requests(0x23, 3, 4, 2), 1);
	// The explore's own status read, then the ten polls.
	KT_EXPECT_EQ(hub_requests(0xa3, 0, 0, 2) - asked, 11);
	KT_EXPECT(hd->hub->ports[1].device == nullptr);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "uhub1: port 2 reset failed"));
	// 300 ms before the reset, then ten waits of 50 (polled: one more).
	KT_EXPECT_GE(took, 301000000ull + 10 * 51000000ull);
	hd->hub->ports[1].reattach = 1;
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	KT_EXPECT(hd->hub->ports[1].device != nullptr);
	struct usb_bus *bus = hd->bus;
	drop_hub();
	bus->devices[1] = nullptr;
}

// The attach by the hub's kind: past 7 ports the descriptor is read again
// at the length its port count needs, every port is powered once, and a
// port's budget is 500 mA below a self-powered hub, 100 mA below a
// bus-powered one; an explore past the deepest hub allowed refuses.
KTEST(uhub, attach_by_port_count_and_power)
{
	static const struct {
		int nports;
		bool self_powered;
		int64_t desc_reads;
		uint16_t power;
	} cases[] = {
		{2, true, 1, 500},
		{7, false, 1, 100},
		{8, true, 2, 500},
		{10, false, 2, 100},
	};
	for (const auto &c : cases) {
		struct usb_device *hd = attach_hub(c.nports, c.self_powered, 0);
		KT_ASSERT(hd != nullptr && hd->hub != nullptr);
		KT_EXPECT_EQ(hd->hub->hubdesc.bNbrPorts, c.nports);
		KT_EXPECT_EQ(hub_requests(0xa0, 6, 0x2900, 0), c.desc_reads);
		KT_EXPECT_EQ(hd->self_powered != 0, c.self_powered);
		for (int p = 1; p <= c.nports + 1; p++)
			KT_EXPECT_EQ(hub_requests(0x23, 3, 8, (uint16_t)p), p <= c.nports ? 1 : 0);
		for (int p = 0; p < c.nports; p++)
			KT_EXPECT_EQ(hd->hub->ports[p].power, c.power);
		// Every port answers its status once, none with a device.
		KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
		for (int p = 1; p <= c.nports; p++)
			KT_EXPECT_EQ(hub_requests(0xa3, 0, 0, (uint16_t)p), 1);
		const uint8_t depth = hd->depth;
		hd->depth = USB_HUB_MAX_DEPTH + 1;
		KT_EXPECT_EQ(explore(hd), TOO_DEEP);
		hd->depth = USB_HUB_MAX_DEPTH;
		KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
		hd->depth = depth;
		struct usb_bus *bus = hd->bus;
		drop_hub();
		bus->devices[1] = nullptr;
	}
}

namespace {

int
lines(const char *text, const char *line)
{
	int n = 0;
	for (const char *p = text; (p = strstr(p, line)) != nullptr; p += strlen(line))
		n++;
	return n;
}

} // namespace

// A port the hub disabled by itself is restarted: the device dropped and
// enumerated again. A restart whose enumeration fails leaves the port
// disabled; five restarts in a row are tried, the sixth error gives the
// port up. An enable change on a port still enabled is refused.
KTEST(uhub, port_errors_restart_the_port_five_times_then_give_it_up)
{
	struct usb_device *hd = attach_hub(4, true, 2);
	KT_ASSERT(hd != nullptr && hd->hub != nullptr);
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	struct usb_port *up = &hd->hub->ports[1];
	KT_ASSERT(up->device != nullptr);
	const uint32_t cookie = up->device->cookie;

	// Still enabled: said and left alone.
	KT_EXPECT_EQ(hw_test_hook("hubdev.port_error", 2 | 1 << 8), 0);
	up->reattach = 1;
	(void)usbenv_console();
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "uhub1: illegal enable change, port 2"));
	KT_EXPECT_EQ(hub_requests(0x23, 1, 17, 2), 1);	// C_PORT_ENABLE
	KT_ASSERT(up->device != nullptr);
	KT_EXPECT_EQ(up->device->cookie, cookie);

	// Disabled: the device enumerated again, a new record.
	KT_EXPECT_EQ(hw_test_hook("hubdev.port_error", 2), 0);
	up->reattach = 1;
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	KT_EXPECT_EQ(hub_requests(0x23, 1, 17, 2), 2);
	KT_EXPECT_EQ(hub_requests(0x23, 3, 4, 2), 4);	// PORT_RESET, twice again
	KT_ASSERT(up->device != nullptr);
	KT_EXPECT(up->device->cookie != cookie);
	KT_EXPECT_EQ(up->restart_count, 0);
	const char *o = usbenv_console();
	KT_EXPECT(strstr(o, "port error") == nullptr);

	// Now the device refuses its address: every restart fails.
	KT_EXPECT_EQ(hw_test_hook("hubdev.stall", 0x00 | 5 << 8 | (int64_t)0xffff << 16 |
	    (int64_t)2 << 32), 0);
	for (int round = 1; round <= 7; round++) {
		KT_EXPECT_EQ(hw_test_hook("hubdev.port_error", 2), 0);
		up->reattach = 1;
		KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
		KT_EXPECT(up->device == nullptr);
	}
	o = usbenv_console();
	KT_EXPECT_EQ(lines(o, "uhub1: device problem, disabling port 2\n"), 5);
	KT_EXPECT_EQ(lines(o, "uhub1: port error, restarting port 2\n"), 6);
	KT_EXPECT_EQ(lines(o, "uhub1: port error, giving up port 2\n"), 2);
	KT_EXPECT_EQ(up->restart_count, 7);
	KT_EXPECT_EQ(hub_requests(0x23, 1, 1, 2), 5);	// PORT_ENABLE cleared
	// An empty port's first error since the hub's attach is no restart
	// yet: counted, not said.
	struct usb_port *empty = &hd->hub->ports[3];
	KT_ASSERT(empty->device == nullptr);
	KT_EXPECT_EQ(empty->restart_count, 0);
	KT_EXPECT_EQ(empty->reattach, 0);
	KT_EXPECT_EQ(hw_test_hook("hubdev.port_error", 4), 0);
	empty->reattach = 1;
	KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
	KT_EXPECT_EQ(empty->restart_count, 1);
	KT_EXPECT(strstr(usbenv_console(), "port 4") == nullptr);
	drop_hub();
	hd->bus->devices[1] = nullptr;
}

// The hub's own changes are read at the first explore and cleared by
// their features; later explores without a hub change do not ask.
KTEST(uhub, hub_changes_are_cleared_by_their_features)
{
	static const struct {
		int changes;
		int64_t local, over;
	} cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}};
	for (const auto &c : cases) {
		struct usb_device *hd = attach_hub(2, true, 0);
		KT_ASSERT(hd != nullptr && hd->hub != nullptr);
		KT_EXPECT_EQ(hw_test_hook("hubdev.hub_change", c.changes), 0);
		KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
		KT_EXPECT_EQ(hub_requests(0xa0, 0, 0, 0), 1);
		KT_EXPECT_EQ(hub_requests(0x20, 1, 0, 0), c.local);
		KT_EXPECT_EQ(hub_requests(0x20, 1, 1, 0), c.over);
		KT_EXPECT_EQ(explore(hd), NORMAL_COMPLETION);
		KT_EXPECT_EQ(hub_requests(0xa0, 0, 0, 0), 1);
		struct usb_bus *bus = hd->bus;
		drop_hub();
		bus->devices[1] = nullptr;
	}
}
