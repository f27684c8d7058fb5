// The raw HID device over a hand-made multiplexer record on the scripted
// device: the ioctls that describe the device it belongs to.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "machine/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/uhidev.h"
#include "dev/usb/ugen.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

extern struct cfattach uhid_ca;
extern const struct cdevsw uhid_cdevsw;

namespace {

// One vendor input byte.
const uint8_t repdesc[] = {
	0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00,
	0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02, 0xc0,
};

struct device self, busdev;
alignas(8) uint8_t softc[4096];
device_t units[1] = {&self};
struct uhidev_softc parent;
struct usb_interface_attach_args uiaa;

constexpr dev_t UHID0 = makedev(65, 0);

} // namespace

struct cfdriver uhid_cd = {{nullptr, nullptr}, {nullptr}, units, "uhid", DV_DULL, 1, nullptr};

KTEST(uhid, device_information_and_string_descriptors)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	USETW(dev->device_desc.idVendor, 0x1234);
	USETW(dev->device_desc.idProduct, 0x5678);
	// The bus the information names: usb1.
	memset(&busdev, 0, sizeof(busdev));
	busdev.dv_unit = 1;
	struct device *was = dev->bus->bus_device;
	dev->bus->bus_device = &busdev;
	memset(&parent, 0, sizeof(parent));
	parent.sc_udev = dev;
	parent.sc_repdesc = const_cast<uint8_t *>(repdesc);
	parent.sc_repdesc_size = sizeof(repdesc);
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(uhid_ca.ca_devsize <= sizeof(softc));
	strlcpy(self.dv_xname, "uhid0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	// The bus is polled, as at enumeration.
	const int s = splvm();
	struct uhidev_child_args uha = {&uiaa, &parent, 0};
	uhid_ca.ca_attach(nullptr, &self, &uha);
	KT_EXPECT(usbenv_has_line(usbenv_console(), ": input=1, output=0, feature=0"));

	static struct usb_device_info di;
	memset(&di, 0xee, sizeof(di));
	KT_ASSERT_EQ(uhid_cdevsw.d_ioctl(UHID0, UGENIOC_DEVICE_INFO, &di, 0, curlwp), 0);
	KT_EXPECT_EQ(di.udi_bus, 1);
	KT_EXPECT_EQ(di.udi_addr, 5);
	KT_EXPECT_EQ(di.udi_vendorNo, 0x1234);
	KT_EXPECT_EQ(di.udi_productNo, 0x5678);
	KT_EXPECT_EQ(di.udi_nports, 0);
	static struct usb_device_info_old old;
	memset(&old, 0xee, sizeof(old));
	KT_ASSERT_EQ(uhid_cdevsw.d_ioctl(UHID0, UGENIOC_DEVICE_INFO_OLD, &old, 0, curlwp), 0);
	KT_EXPECT_EQ(old.udi_addr, 5);
	KT_EXPECT_EQ(old.udi_productNo, 0x5678);

	// String 0 is the device's language table: English (US).
	static struct usb_string_desc sd;
	memset(&sd, 0, sizeof(sd));
	sd.usd_string_index = 0;
	sd.usd_language_id = 0;
	KT_ASSERT_EQ(uhid_cdevsw.d_ioctl(UHID0, UGENIOC_STRING_DESC, &sd, 0, curlwp), 0);
	KT_EXPECT_EQ(sd.usd_desc.bLength, 4);
	KT_EXPECT_EQ(sd.usd_desc.bDescriptorType, UDESC_STRING);
	KT_EXPECT_EQ(UGETW(sd.usd_desc.bString[0]), 0x0409);
	// A string the device does not have.
	sd.usd_string_index = 9;
	sd.usd_language_id = 0x0409;
	KT_EXPECT_EQ(uhid_cdevsw.d_ioctl(UHID0, UGENIOC_STRING_DESC, &sd, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(uhid_cdevsw.d_ioctl(UHID0, 0x40045599, &sd, 0, curlwp), EINVAL);
	KT_EXPECT_EQ(uhid_ca.ca_detach(&self, 0), 0);
	splx(s);
	dev->bus->bus_device = was;
}

namespace {

void
nothing(void *)
{
}

} // namespace

// The signal soft interrupt goes with the device: the slot it took is free
// again after detach.
KTEST(uhid, detach_gives_back_the_soft_interrupt)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	memset(&parent, 0, sizeof(parent));
	parent.sc_udev = dev;
	parent.sc_repdesc = const_cast<uint8_t *>(repdesc);
	parent.sc_repdesc_size = sizeof(repdesc);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	strlcpy(self.dv_xname, "uhid0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	// The lowest free slot, which the attach takes next.
	void *lowest = softint_establish(SOFTINT_CLOCK, nothing, nullptr);
	KT_ASSERT(lowest != nullptr);
	softint_disestablish(lowest);
	struct uhidev_child_args uha = {&uiaa, &parent, 0};
	uhid_ca.ca_attach(nullptr, &self, &uha);
	void *other = softint_establish(SOFTINT_CLOCK, nothing, nullptr);
	KT_EXPECT(other != lowest);
	softint_disestablish(other);
	KT_EXPECT_EQ(uhid_ca.ca_detach(&self, 0), 0);
	void *again = softint_establish(SOFTINT_CLOCK, nothing, nullptr);
	KT_EXPECT(again == lowest);
	softint_disestablish(again);
}
