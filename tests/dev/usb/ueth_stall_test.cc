// The adapters' shared receive-failure step on a stalled bulk IN pipe of
// a scripted device: the pipe's toggle starts again, the device is sent
// the clear of its endpoint's halt, and the caller is told to resubmit;
// and received transfers handed up to an interface.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/ueth_common.h"
#include "dev/usb/ehcivar.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "tests/net/net_env.h"
#include "tests/kern/thread/thread_env.h"
#include "sys/intr.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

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

namespace {

struct mbuf *input_head;
int inputs;

void
record_input(struct ifnet *, struct mbuf *m)
{
	inputs++;
	if (input_head == nullptr)
		input_head = m;
	else
		m_freem(m);
}

void
rx_done(struct usb_xfer *xfer, void *priv, usb_status status)
{
	struct ueth_chain *c = (struct ueth_chain *)priv;
	struct ifnet *ifp = (struct ifnet *)c->uc_sc;
	uint32_t len;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &len, nullptr);
	if (status == NORMAL_COMPLETION)
		(void)ueth_rx_copy(ifp, c->uc_buf, (int)len, MHLEN - 2);
}

} // namespace

// The network's environment and the USB one in one test: frames the
// scripted device sends on its bulk IN pipe come up as mbufs, small ones
// in the header, large ones in a cluster, byte for byte.
KTEST(ueth_stall, received_transfers_reach_the_interface_as_mbufs)
{
	net_boot();
	struct usb_device *udev = usbenv_scripted_device(5);
	static struct usb_endpoint_descriptor ed = {7, UDESC_ENDPOINT, 0x81, UE_BULK, {0, 2}, 0};
	static struct usb_endpoint ep;
	ep = {};
	ep.desc = &ed;
	struct usb_pipe *pipe = nullptr;
	KT_ASSERT_EQ(usbd_setup_pipe(udev, nullptr, &ep, USB_INTERVAL_DEFAULT, &pipe),
	    NORMAL_COMPLETION);
	// Completed by the controller's interrupt and the bus's soft
	// interrupt, as an adapter's receive is.
	struct usb_bus *bus = udev->bus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_ASSERT(bus->soft_handle != nullptr);
	cold = 0;
	static struct ifnet ifp;
	memset(&ifp, 0, sizeof(ifp));
	strlcpy(ifp.if_xname, "ueth0", sizeof(ifp.if_xname));
	ifp.if_input = record_input;
	static struct ueth_chain c;
	memset(&c, 0, sizeof(c));
	KT_ASSERT_EQ(ueth_chain_init(&c, &ifp, udev, 2048, false), 0);
	static const uint32_t lens[] = {60, MHLEN - 2, MHLEN - 1, 1514};
	for (uint32_t len : lens) {
		input_head = nullptr;
		inputs = 0;
		tsup_usbdev_in(0x81, len, len);
		ueth_rx_submit(&c, pipe, 2048, rx_done);
		for (int i = 0; i < 50 && inputs == 0; i++)
			thread_sleep(1);
		KT_EXPECT_EQ(c.uc_xfer->status, NORMAL_COMPLETION);
		KT_ASSERT_EQ(inputs, 1);
		KT_ASSERT(input_head != nullptr);
		KT_EXPECT_EQ((uint32_t)input_head->m_pkthdr.len, len);
		KT_EXPECT_EQ((input_head->m_flags & M_EXT) != 0, len > MHLEN - 2);
		uint8_t got[1514];
		m_copydata(input_head, 0, (int)len, got);
		bool same = true;
		for (uint32_t i = 0; i < len; i++)
			same = same && got[i] == (uint8_t)(i + len);
		KT_EXPECT(same);
		m_freem(input_head);
	}
	KT_EXPECT_EQ(ifp.if_ipackets, (uint64_t)(sizeof(lens) / sizeof(lens[0])));
	ueth_chain_free(&c);
	cold = 1;
}

// The other order cannot work: the thread services' arenas have taken the
// memory the user pages need. It is said, not written through a null page.
KTEST(ueth_stall, DISABLED_processes_booted_after_the_thread_services_panic)
{
	ktest_console_to_host();
	(void)usbenv_attach();
	net_boot();
}
