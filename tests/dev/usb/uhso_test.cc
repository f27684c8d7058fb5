// The Option 3G modem driver on a scripted device (bulk IN 1, OUT 2,
// interrupt IN 3 on interface 0): which sticks it takes, the switch out
// of storage mode, the port layout a device reports, and the network
// port's MTU.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "net/bpf.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

extern struct cfattach uhso_ca;
extern int uhso_autoswitch;

namespace {

struct device self;
alignas(8) uint8_t softc[256];
device_t units[1] = {&self};
struct usb_device *udev;

// The scripted device plugged, then the mbufs and the interface layer
// (after the SoC has booted).
void
plug(void)
{
	udev = usbenv_scripted_device(5);
	mbinit();
	bpf_setops();
	ifinit1();
	ifinit();
}

// An Option stick of this product on the scripted device, in modem mode
// (vendor class) or not.
const char *
attach(uint16_t product, bool modem)
{
	udev->device_desc.bDeviceClass = modem ? 0xff : 0x08;
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_EXPECT(uhso_ca.ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "uhso0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = 0x0af0;
	uaa.product = product;
	uaa.device = udev;
	uaa.class_ = udev->device_desc.bDeviceClass;
	const int s = splvm();
	uhso_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	return usbenv_console();
}

// The network port's interface, found by the device's name.
struct ifnet *
uhso_ifp(void)
{
	return ifunit("uhso0");
}

int
set_mtu(struct ifnet *ifp, int mtu)
{
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_mtu = mtu;
	return ifp->if_ioctl(ifp, SIOCSIFMTU, &ifr);
}

void
detach(void)
{
	const int s = splvm();
	KT_EXPECT_EQ(uhso_ca.ca_detach(&self, 0), 0);
	splx(s);
}

} // namespace

struct cfdriver uhso_cd = {{nullptr, nullptr}, {nullptr}, units, "uhso", DV_DULL, 1, nullptr};

KTEST(uhso, storage_mode_sticks_are_taken_only_with_autoswitch)
{
	static const struct {
		uint16_t product;
		int class_;
		int autoswitch;
		int match;
	} cases[] = {
		{0x6701, 0x08, 1, UMATCH_VENDOR_PRODUCT},
		{0x6701, 0x08, 0, UMATCH_NONE},
		{0x6701, 0xff, 0, UMATCH_VENDOR_PRODUCT},
		{0xd055, 0xff, 1, UMATCH_VENDOR_PRODUCT},
		{0x6702, 0xff, 1, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		uhso_autoswitch = c.autoswitch;
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = 0x0af0;
		uaa.product = c.product;
		uaa.class_ = c.class_;
		KT_EXPECT_EQ(uhso_ca.ca_match(nullptr, nullptr, &uaa), c.match);
	}
	uhso_autoswitch = 1;
}

KTEST(uhso, a_storage_mode_stick_gets_one_rezero_unit_command)
{
	plug();
	const char *out = attach(0x6701, false);
	KT_EXPECT(strstr(out, "modem switch failed") == nullptr);
	KT_ASSERT_EQ(tsup_usbdev_out_len(0x02), 31);
	static const int64_t cbw[16] = {'U', 'S', 'B', 'C', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0x01};
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)i), cbw[i]);
	for (int i = 16; i < 31; i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)i), 0);
	KT_EXPECT(uhso_ifp() == nullptr);
}

KTEST(uhso, a_device_reported_layout_places_the_network_port)
{
	plug();
	uint8_t reply[17];
	memset(reply, 0, sizeof(reply));
	reply[0] = 7;
	tsup_usbdev_answer(0xc0, 0x86, 0, reply, sizeof(reply));
	const char *out = attach(0xd055, true);
	KT_EXPECT(usbenv_has_line(out, "uhso0: Network (port 11) attached as ifnet"));
	struct ifnet *ifp = uhso_ifp();
	KT_ASSERT(ifp != nullptr);
	KT_EXPECT_EQ(ifp->if_mtu, 1500u);
	KT_EXPECT_EQ(ifp->if_type, 126);
	detach();
	KT_EXPECT(uhso_ifp() == nullptr);
}

KTEST(uhso, a_layout_byte_of_12_ends_the_attach)
{
	plug();
	uint8_t reply[17];
	memset(reply, 0, sizeof(reply));
	reply[0] = 12;
	tsup_usbdev_answer(0xc0, 0x86, 0, reply, sizeof(reply));
	const char *out = attach(0xd055, true);
	KT_EXPECT(usbenv_has_line(out, "uhso0: could not get interface 0 layout"));
	KT_EXPECT(uhso_ifp() == nullptr);
}

KTEST(uhso, the_mtu_is_bounded_by_the_write_buffer)
{
	plug();
	attach(0x6701, true);
	struct ifnet *ifp = uhso_ifp();
	KT_ASSERT(ifp != nullptr);
	KT_EXPECT_EQ(set_mtu(ifp, 2049), EINVAL);
	KT_EXPECT_EQ(ifp->if_mtu, 1500u);
	KT_EXPECT_EQ(set_mtu(ifp, 1400), 0);
	KT_EXPECT_EQ(ifp->if_mtu, 1400u);
	detach();
}
