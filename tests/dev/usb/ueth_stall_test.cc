// The adapters' shared receive-failure step on a stalled bulk IN pipe of
// a scripted device: the pipe's toggle starts again, the device is sent
// the clear of its endpoint's halt, and the caller is told to resubmit.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/ueth_common.h"
#include "dev/usb/ehcivar.h"
#include "dev/usb/usbdivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"

KTEST(ueth_stall, a_stalled_receive_is_cleared_and_resubmitted)
{
	struct usb_device *udev = usbenv_scripted_device(5);
	static struct usb_endpoint_descriptor ed = {7, UDESC_ENDPOINT, 0x81, UE_BULK, {0, 2}, 0};
	static struct usb_endpoint ep;
	ep = {};
	ep.desc = &ed;
	struct usb_pipe *pipe = nullptr;
	KT_ASSERT_EQ(usbd_setup_pipe(udev, nullptr, &ep, USB_INTERVAL_DEFAULT, &pipe),
	    NORMAL_COMPLETION);
	((struct ehci_pipe_rec *)pipe)->next_toggle = 1;
	tsup_usbdev_accept(0x02, 0x01);
	static struct device dev;
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, "ueth0", sizeof(dev.dv_xname));
	struct timeval last;
	memset(&last, 0, sizeof(last));
	const int64_t before = tsup_usbdev_requests();
	KT_EXPECT(ueth_rx_failed(&dev, pipe, STALLED, nullptr, &last));
	KT_EXPECT_EQ(((struct ehci_pipe_rec *)pipe)->next_toggle, 0);
	// The clear goes out without waiting; the bus is polled for it.
	for (int i = 0; i < 50 && tsup_usbdev_requests() == before; i++)
		udev->bus->methods->do_poll(udev->bus);
	KT_ASSERT_EQ(tsup_usbdev_requests(), before + 1);
	static const int64_t want[8] = {0x02, 0x01, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00};
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)before, k), want[k]);
	// Other failures are only reported: no request.
	KT_EXPECT(ueth_rx_failed(&dev, pipe, IOERROR, nullptr, &last));
	for (int i = 0; i < 10; i++)
		udev->bus->methods->do_poll(udev->bus);
	KT_EXPECT_EQ(tsup_usbdev_requests(), before + 1);
}
