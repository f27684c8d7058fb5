/*
 * Brings up the OTG host controller on its modelled registers and gives a test one device to
 * exchange polled transfers with. dotgenv_device calls dotgenv_attach itself, then fills the root
 * hub's and the device's records by hand instead of letting the USB core enumerate them. Pipes
 * from dotgenv_open carry what dotgenv_transfer sends, with the data in the single buffer of
 * dotgenv_buffer. All of this is static state, and each attach clears the controller, so pipes and
 * buffer contents from before an attach don't carry over.
 */
#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_tmr.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/cpufunc.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "tests/dev/usb/dotg_test_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"
#include "tests/support/tsup_usbdev.h"

// The RPI's SoC bus links its pmap, which wants the board's table.
__attribute__((weak)) pv_addr_t kernel_l1pt;

struct dwc_otg_controller dotgenv_sc;

namespace {

struct device self;
struct usb_device root;
struct usb_device dev;
struct usb_dma big;
bool have_big;

// The test's core has no write buffer to drain.
void
no_write_buffer(void)
{
}

} // namespace

int
dotgenv_attach(void)
{
	static bool once;
	if (!once) {
		thread_boot();
		(void)hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
		// The busy wait counts the system timer, as on the board.
		static struct bcm2835tmr_softc tmr;
		// Static because bcm2835tmr_sc keeps pointing at it after this function returns.
		tmr.sc_iot = &bcm2835_bs_tag;
		tmr.sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_STIMER_BASE);
		bcm2835tmr_sc = &tmr;
		if (cpufuncs.cf_drain_writebuf == nullptr)
			cpufuncs.cf_drain_writebuf = no_write_buffer;
		once = true;
	}
	memset(&self, 0, sizeof(self));
	strlcpy(self.dv_xname, "dotg0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &dotgenv_sc;
	memset(&dotgenv_sc, 0, sizeof(dotgenv_sc));
	// The buffer came from the bus just cleared, so the next dotgenv_buffer call allocates again.
	have_big = false;
	struct dwc_otg_controller *sc = &dotgenv_sc;
	sc->sc_dev = &self;
	sc->sc_iot = &bcm2835_bs_tag;
	sc->sc_ioh = BCM2835_IOPHYSTOVIRT(BCM2835_USB_BASE);
	sc->sc_dmat = &tsup_dma_tag;
	sc->sc_bus.dma_tag = &tsup_dma_tag;
	sc->sc_bus.hc_softc = sc;
	strlcpy(sc->sc_vendor, "Broadcom", sizeof(sc->sc_vendor));
	// Started cold, as from the attachment's deferred hook.
	sc->sc_bus.poll_depth = 1;
	// Nothing here lowers poll_depth afterwards, so later transfers are polled as well.
	return dwc_otg_init(sc);
}

struct usb_device *
dotgenv_root(void)
{
	return &root;
}

// Null only if the core fails to start; a later failure is recorded by its KT_EXPECT and the
// set-up goes on.
struct usb_device *
dotgenv_device(int addr)
{
	const int err = dotgenv_attach();
	KT_EXPECT_EQ(err, 0);
	if (err != 0)
		return nullptr;
	struct usb_bus *bus = &dotgenv_sc.sc_bus;
	memset(&root, 0, sizeof(root));
	root.bus = bus;
	root.address = dotgenv_sc.sc_rt_addr;
	root.default_ep.desc = &root.default_ep_desc;
	root.default_ep_desc = {7, UDESC_ENDPOINT, 0, UE_CONTROL, {64, 0}, 0};
	root.quirks = &usbd_no_quirk;
	root.lang_id = 0xffff;
	root.speed = USB_SPEED_HIGH;
	KT_EXPECT_EQ(usbd_setup_pipe(&root, nullptr, &root.default_ep, USB_INTERVAL_DEFAULT,
	    &root.default_pipe), NORMAL_COMPLETION);
	tsup_usbdev_plug(1, 2);
	KT_EXPECT_EQ(usbd_set_port_feature(&root, 1, UHF_PORT_POWER), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_set_port_feature(&root, 1, UHF_PORT_RESET), NORMAL_COMPLETION);
	// A USB reset puts a device back at address 0, so the address is set after the port reset. It
	// must equal dev.address below.
	tsup_usbdev_set_address(addr);
	memset(&dev, 0, sizeof(dev));
	dev.bus = bus;
	dev.address = (uint8_t)addr;
	dev.speed = USB_SPEED_HIGH;
	dev.quirks = &usbd_no_quirk;
	dev.lang_id = 0xffff;
	dev.default_ep.desc = &dev.default_ep_desc;
	dev.default_ep_desc = {7, UDESC_ENDPOINT, 0, UE_CONTROL, {64, 0}, 0};
	KT_EXPECT_EQ(usbd_setup_pipe(&dev, nullptr, &dev.default_ep, USB_INTERVAL_DEFAULT,
	    &dev.default_pipe), NORMAL_COMPLETION);
	return &dev;
}

struct usb_pipe *
dotgenv_open(struct usb_device *d, uint8_t ep, uint8_t type, uint16_t mps, uint8_t ival)
{
	// The descriptor outlives the pipe: one per endpoint address.
	static struct usb_endpoint_descriptor eds[32];
	static struct usb_endpoint eps[32];
	// IN endpoints take the upper 16 slots: 0x81 gives 17, 0x02 gives 2. Opening the same address
	// again overwrites the descriptor an earlier pipe uses.
	const int i = (ep & 0xf) | ((ep & UE_DIR_IN) ? 16 : 0);
	// The packet size is stored low byte first: 512 becomes {0x00, 0x02}.
	eds[i] = {7, UDESC_ENDPOINT, ep, type, {(uint8_t)mps, (uint8_t)(mps >> 8)}, ival};
	eps[i] = {};
	eps[i].desc = &eds[i];
	struct usb_pipe *pipe = nullptr;
	KT_EXPECT_EQ(usbd_setup_pipe(d, nullptr, &eps[i], USB_INTERVAL_DEFAULT, &pipe),
	    NORMAL_COMPLETION);
	return pipe;
}

struct usb_dma *
dotgenv_buffer(void)
{
	if (!have_big) {
		KT_EXPECT_EQ(usb_allocmem(&dotgenv_sc.sc_bus, 65536, 4096, &big), NORMAL_COMPLETION);
		have_big = true;
	}
	return &big;
}

usb_status
dotgenv_transfer(struct usb_pipe *pipe, uint32_t len, uint16_t flags, uint32_t *actlen,
    uint32_t timeout)
{
	struct usb_xfer *xfer = usbd_alloc_xfer(pipe->device);
	KT_EXPECT(xfer != nullptr);
	// On this path *actlen is left unwritten.
	if (xfer == nullptr)
		return NOMEM;
	xfer->dma = *dotgenv_buffer();
	xfer->rq_flags |= RQ_DRIVER_BUF;
	// No caller buffer is passed: the test fills and reads dotgenv_buffer itself, and len must
	// stay within its 65536 bytes.
	usbd_setup_xfer(xfer, pipe, nullptr, nullptr, len, flags | XFER_NO_COPY, timeout, nullptr);
	const int s = splvm();
	const usb_status err = usbd_sync_transfer(xfer);
	splx(s);
	*actlen = xfer->actlen;
	// The buffer is shared by all transfers, so the xfer gives up its claim before it is freed.
	xfer->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(xfer);
	return err;
}
