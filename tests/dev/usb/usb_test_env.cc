/*
 * Builds a working EHCI unit for the USB tests and plays the part of the hub driver towards
 * devices plugged into it. usbenv_boot brings the SoC up once per program, usbenv_attach then
 * makes a fresh controller in usbenv_sc, and usbenv_root_device opens the pipe that usbenv_request
 * sends hub requests through, so they must run in that order. usbenv_take_device and
 * usbenv_scripted_device build on this by powering and resetting port 1 and filling in a device
 * record by hand. The softc, the root record and the console text are static, so each new attach
 * or console read replaces the last one.
 */
#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/evcnt.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsoctmrvar.h"
#include "dev/marvell/marvellvar.h"
#include "dev/marvell/ehci_mvvar.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usb_task.h"
#include "sys/intr.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/support/tsup_usbdev.h"
#include "sys/msgbuf.h"
#include "sys/extent.h"

struct mvusb_softc usbenv_sc;

namespace {

constexpr uint32_t ORION_REGBASE = 0xF1000000, USB0 = 0x50000;
struct device self;
struct usb_device root;
char out[8192];
alignas(8) char msgbuf_mem[32768];

void
orion_irq_entry(void *)
{
	// Static, hence zero-filled: the entry is given no register frame, yet the handler wants one.
	static struct trapframe tf;
	mvsoc_irq_handler(&tf);
}

} // namespace

// Safe to call repeatedly: only the first call does the work, so both attaching and reading the
// console may start with it.
void
usbenv_boot(void)
{
	static bool once;
	if (!once) {
		thread_boot();
		// A bus's attach starts them: a controller's time-out and its
		// drivers' deferred work run there.
		usb_task_threads_start();
		evcnt_init();
		mvsoc_bootstrap(ORION_REGBASE);
		orion_intr_bootstrap();
		nwindow = 8;
		nremap = 2;
		orion_getclks(ORION_REGBASE);
		curcpu()->ci_cpl = IPL_NONE;
		orion_intr_init();
		hw_set_entry(HW_EXC_IRQ, orion_irq_entry);
		// The board's busy wait needs its timer; the controller is
		// started cold, as during autoconfiguration.
		static struct mvsoctmr_softc tmr;
		mvsoctmr_attach_common(&tmr, nullptr, "mvsoctmr0", &mvsoc_bs_tag, ORION_REGBASE,
		    0x20300, MVSOCTMR_SIZE);
		// Set on the first boot only. usbenv_take_device clears it, and a later usbenv_attach does
		// not set it again.
		cold = 1;
		hw_cpsr_set_if(HW_PSR_I, 0);
		initmsgbuf(msgbuf_mem, sizeof(msgbuf_mem));
		extent_init();
		once = true;
	}
}

int
usbenv_attach(void)
{
	usbenv_boot();
	strlcpy(self.dv_xname, "ehci0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &usbenv_sc;
	// Wipes the previous unit, bus included, so device records and pipes made on it are stale
	// after this.
	memset(&usbenv_sc, 0, sizeof(usbenv_sc));
	usbenv_sc.sc_model = 0x5182;
	usbenv_sc.sc_rev = 2;
	bus_space_handle_t ioh;
	KT_EXPECT_EQ(bus_space_subregion(&mvsoc_bs_tag, ORION_REGBASE, USB0, MVUSB_SIZE, &ioh), 0);
	return mvusb_attach_common(&usbenv_sc, &self, &mvsoc_bs_tag, ioh, &tsup_dma_tag, 17);
}

int64_t
usbenv_reg(uint32_t off)
{
	return hw_test_hook("orion.usb0", off);
}

int64_t
usbenv_hook(const char *suffix, int64_t arg)
{
	// The prefix takes 11 characters, leaving room for a suffix of 52; a longer one would be cut
	// short.
	char name[64];
	snprintf(name, sizeof(name), "orion.usb0.%s", suffix);
	return hw_test_hook(name, arg);
}

struct usb_device *
usbenv_root_device(void)
{
	memset(&root, 0, sizeof(root));
	root.bus = &usbenv_sc.sc.sc_usbbus;
	root.address = usbenv_sc.sc.sc_root_addr;
	root.default_ep.desc = &root.default_ep_desc;
	root.default_ep_desc.bLength = 7;
	root.default_ep_desc.bDescriptorType = UDESC_ENDPOINT;
	USETW(root.default_ep_desc.wMaxPacketSize, 64);
	root.quirks = &usbd_no_quirk;
	root.lang_id = 0xffff;
	root.speed = USB_SPEED_HIGH;
	KT_EXPECT_EQ(usbd_setup_pipe(&root, nullptr, &root.default_ep, USB_INTERVAL_DEFAULT,
	    &root.default_pipe), NORMAL_COMPLETION);
	return &root;
}

namespace {

usb_status
get_desc(struct usb_device *dev, uint8_t type, uint16_t len, void *buf)
{
	struct usb_device_request req;
	req.bmRequestType = UT_READ_DEVICE;
	req.bRequest = UR_GET_DESCRIPTOR;
	// The descriptor type goes in the high byte of wValue and index 0 in the low one, so type 2 is
	// sent as 0x0200.
	USETW2(req.wValue, type, 0);
	USETW(req.wIndex, 0);
	USETW(req.wLength, len);
	return usbd_do_request(dev, &req, buf);
}

} // namespace

bool
usbenv_take_device(struct usb_device *dev, const char *addr_hook, int addr, uint8_t *cd,
    uint16_t cdlen)
{
	// SET_FEATURE to port 1 of the root hub: feature 8 is port power, 4 is port reset. Power comes
	// first, and the device takes its address only after the reset.
	if (usbenv_request(0x23, 3, 8, 1, 0, nullptr, nullptr) != NORMAL_COMPLETION ||
	    usbenv_request(0x23, 3, 4, 1, 0, nullptr, nullptr) != NORMAL_COMPLETION)
		return false;
	(void)hw_test_hook(addr_hook, addr);
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	memset(dev, 0, sizeof(*dev));
	dev->bus = bus;
	dev->address = (uint8_t)addr;
	dev->speed = USB_SPEED_HIGH;
	dev->quirks = &usbd_no_quirk;
	dev->lang_id = 0xffff;
	dev->default_ep.desc = &dev->default_ep_desc;
	dev->default_ep_desc = {7, UDESC_ENDPOINT, 0, UE_CONTROL, {64, 0}, 0};
	if (usbd_setup_pipe(dev, nullptr, &dev->default_ep, USB_INTERVAL_DEFAULT,
	    &dev->default_pipe) != NORMAL_COMPLETION)
		return false;
	// Completions are delivered through this handle, so it has to exist before the first transfer
	// below.
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	cold = 0;
	if (get_desc(dev, UDESC_DEVICE, 18, &dev->device_desc) != NORMAL_COMPLETION ||
	    get_desc(dev, UDESC_CONFIG, 9, cd) != NORMAL_COMPLETION)
		return false;
	// Bytes 2 and 3 hold the little-endian total length: 0x20, 0x00 means 32 bytes. The nine-byte
	// header is read before cdlen is looked at, so cd needs at least nine bytes.
	const uint16_t total = UGETW(cd + 2);
	return total <= cdlen && get_desc(dev, UDESC_CONFIG, total, cd) == NORMAL_COMPLETION;
}

bool
usbenv_take_model(struct usb_device *dev, const char *plug_hook, int64_t plug_arg,
    const char *addr_hook, int addr, uint8_t *cd, uint16_t cdlen, struct usb_interface *ifcs,
    int nifcs)
{
	// In HCSPARAMS the low four bits count ports and bit 4 is port power control: 0x11 is one
	// switchable port. Set ahead of the attach so that the new unit starts with it.
	usbenv_hook("hcsparams", 0x10 | 1);
	if (usbenv_attach() != 0)
		return false;
	usbenv_root_device();
	if (hw_test_hook(plug_hook, plug_arg) != 0 ||
	    !usbenv_take_device(dev, addr_hook, addr, cd, cdlen))
		return false;
	// Points into the caller's buffer, which must outlive dev.
	dev->config_desc = (struct usb_config_descriptor *)cd;
	dev->interfaces = ifcs;
	memset(ifcs, 0, (size_t)nifcs * sizeof(*ifcs));
	// Alternate setting 0 of each; ifcs must have room for nifcs records.
	for (int i = 0; i < nifcs; i++)
		if (usbd_fill_iface_data(dev, i, 0) != NORMAL_COMPLETION)
			return false;
	(void)usbenv_console();
	return true;
}

struct usb_device *
usbenv_scripted_device(int addr)
{
	// One record for all callers: a second call clears the device an earlier one returned.
	static struct usb_device dev;
	static struct usb_port port;
	usbenv_hook("hcsparams", 0x10 | 1);
	KT_EXPECT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	tsup_usbdev_plug(1, 2);
	KT_EXPECT_EQ(usbenv_request(0x23, 3, 8, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbenv_request(0x23, 3, 4, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	tsup_usbdev_set_address(addr);
	memset(&dev, 0, sizeof(dev));
	memset(&port, 0, sizeof(port));
	port.power = 500;
	dev.bus = &usbenv_sc.sc.sc_usbbus;
	dev.address = (uint8_t)addr;
	dev.speed = USB_SPEED_HIGH;
	dev.quirks = &usbd_no_quirk;
	dev.lang_id = 0xffff;
	dev.power_port = &port;
	dev.default_ep.desc = &dev.default_ep_desc;
	dev.default_ep_desc = {7, UDESC_ENDPOINT, 0, UE_CONTROL, {64, 0}, 0};
	KT_EXPECT_EQ(usbd_setup_pipe(&dev, nullptr, &dev.default_ep, USB_INTERVAL_DEFAULT,
	    &dev.default_pipe), NORMAL_COMPLETION);
	// Filled in by hand, since no descriptor is fetched from the device here.
	dev.device_desc.bLength = 18;
	dev.device_desc.bNumConfigurations = 1;
	usbenv_sc.sc.sc_usbbus.poll_depth = 1;
	(void)usbenv_console();
	return &dev;
}

usb_status
usbenv_request(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t len,
    void *buf, int *actlen)
{
	struct usb_device_request r;
	r.bmRequestType = type;
	r.bRequest = req;
	USETW(r.wValue, value);
	USETW(r.wIndex, index);
	USETW(r.wLength, len);
	// Stays -1 if the request ends without storing a count, which differs from a transfer of zero
	// bytes.
	int n = -1;
	// Goes to the static root record, so usbenv_root_device must have run since the last attach. A
	// reply shorter than len counts as success.
	usb_status err = usbd_do_request_flags(&root, &r, buf, XFER_SHORT_OK, &n,
	    USBD_DEFAULT_TIMEOUT);
	if (actlen != nullptr)
		*actlen = n;
	return err;
}

const char *
usbenv_console(void)
{
	// The message buffer keeps what was printed, whatever the console.
	usbenv_boot();
	tsup_msgbuf_text(out, (int)sizeof(out));
	// Moves the read position up to the write position, so the next call returns only newer text.
	// The returned buffer is overwritten by that call.
	msgbufp->msg_bufr = msgbufp->msg_bufx;
	return out;
}

bool
usbenv_has_line(const char *text, const char *line)
{
	const size_t n = strlen(line);
	// Matches whole lines only: "ehci0" is not found in "ehci0: halted". A match must begin at the
	// start of the text or after a newline, and p[n] is looked at only once n characters have
	// matched, so it stays within the string.
	for (const char *p = text; *p != '\0'; p++)
		if ((p == text || p[-1] == '\n') && strncmp(p, line, n) == 0 &&
		    (p[n] == '\n' || p[n] == '\0'))
			return true;
	return false;
}
