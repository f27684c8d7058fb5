// The serial adapters' status reports on the scripted device's interrupt
// IN 3: a packet too short to hold the status must leave the lines as the
// last whole report gave them. The bytes of the buffer past what arrived
// are not the device's; the test makes them differ from the last report.

#include "sys/param.h"
#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ucomvar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

extern struct cfattach uplcom_ca;
extern struct cfattach ubsa_ca;
extern struct cfattach uvscom_ca;
extern struct cfattach u3g_ca;
extern struct cfattach umodem_ca;
extern struct cfattach uchcom_ca;
extern struct cfattach umct_ca;

namespace {

const struct cfiattrdata ucombus_iattr = {"ucombus", 0, nullptr};
const struct cfiattrdata *const attrs[] = {&ucombus_iattr, nullptr};

// The port the adapter offered; the stand-in takes none, so the adapter
// has no child to tell of changes.
struct ucom_attach_args offered;
bool was_offered;

int
tcom_match(device_t, cfdata_t, void *aux)
{
	offered = *(const struct ucom_attach_args *)aux;
	was_offered = true;
	return 0;
}

struct cfdriver tcom_cd = {{}, {}, nullptr, "tcom", DV_DULL, 0, nullptr};
struct cfattach tcom_ca = {"tcom", {}, sizeof(struct device), 0, tcom_match, nullptr, nullptr,
	nullptr, nullptr, nullptr};
const struct cfparent pspecs[] = {
	{"ucombus", "uplcom", -1}, {"ucombus", "ubsa", -1}, {"ucombus", "uvscom", -1},
	{"ucombus", "u3g", -1}, {"ucombus", "umodem", -1},
	{"ucombus", "uchcom", -1}, {"ucombus", "umct", -1},
};
int anyport[1] = {-1};
struct cfdata tcom_cfdata[] = {
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[0]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[1]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[2]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[3]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[4]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[5]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[6]},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

struct device self;
alignas(8) uint8_t softc[1024];

void
interrupt_driven(void)
{
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_ASSERT(bus->soft_handle != nullptr);
	cold = 0;
}

void
settle(void)
{
	int chan;
	(void)tsleep(&chan, 22, "settle", hz * 3 / 10);
}

// The adapter's interrupt transfer, to reach its buffer.
struct usb_xfer *
status_xfer(struct usb_device *dev)
{
	struct usb_pipe *p;
	LIST_FOREACH(p, &dev->interfaces[0].pipes, iface_link)
		if (p->endpoint->desc->bEndpointAddress == 0x83)
			return p->repeat_xfer;
	return nullptr;
}

struct status_case {
	const char *what;
	struct cfattach *ca;
	uint16_t vendor, product;
	bool by_interface;
	bool cdc;		// a class modem: its descriptors name interface 0 for data
	uint8_t full[10];
	uint32_t nfull;
	uint32_t nshort;	// the short packet: the full one's first bytes
	u_char lsr, msr;	// what the full one reports
	const uint8_t *iface;	// an interface 0 of the model's own, put first
	uint32_t niface;
};

// The MCT adapter's: data in on an interrupt endpoint, status on a
// two-byte one.
const uint8_t umct_iface[] = {
	9, 4, 0, 0, 3, 0xff, 0, 0, 0,
	7, 5, 0x81, 3, 64, 0, 1,
	7, 5, 0x02, 2, 0x00, 0x02, 0,
	7, 5, 0x83, 3, 2, 0, 1,
};

const struct status_case cases[] = {
	{"pl2303", &uplcom_ca, 0x067b, 0x2303, false, false,
	    {0, 0, 0, 0, 0, 0, 0, 0, 0x01 | 0x02 | 0x80, 0}, 10, 8, 0,
	    UMSR_DCD | UMSR_DSR | UMSR_CTS, nullptr, 0},
	{"belkin", &ubsa_ca, 0x050d, 0x0103, false, false,
	    {0, 0, ULSR_TXRDY, UMSR_DCD | UMSR_CTS}, 4, 2, ULSR_TXRDY, UMSR_DCD | UMSR_CTS, nullptr, 0},
	{"uvscom", &uvscom_ca, 0x05db, 0x0011, false, false, {0x04, 0x01 | 0x02 | 0x08}, 2, 1,
	    ULSR_TXRDY, UMSR_CTS | UMSR_DSR | UMSR_DCD, nullptr, 0},
	{"3g modem", &u3g_ca, 0x12d1, 0x1001, true, false,
	    {0xa1, 0x20, 0, 0, 0, 0, 2, 0, 0x02, 0}, 10, 8, 0, UMSR_CTS | UMSR_DSR, nullptr,
	    0},
	// Serial state: carrier and DSR.
	{"cdc modem", &umodem_ca, 0x1234, 0x5678, true, true,
	    {0xa1, 0x20, 0, 0, 0, 0, 2, 0, 0x01 | 0x02, 0}, 10, 8, 0, UMSR_DCD | UMSR_DSR, nullptr,
	    0},
	// Status byte 2, inverted: CTS up. Open read the same byte from the
	// chip's register, so no line is marked as changed.
	{"ch34x", &uchcom_ca, 0x1a86, 0x7523, false, false, {0, 0, 0x0e, 0}, 4, 2, 0, UMSR_CTS,
	    nullptr, 0},
	// Byte 0: DSR and carrier; the short packet is an empty one.
	{"mct", &umct_ca, 0x0711, 0x0210, false, false, {0x20 | 0x08, 0}, 2, 0, 0,
	    UMSR_DSR | UMSR_DCD, umct_iface, sizeof(umct_iface)},
};

// The adapter attached on a fresh scripted device and opened, given the
// whole report and then, with its buffer's tail made different, the
// short one; the lines after each.
void
run(const struct status_case &c)
{
	struct cfdriver cd = {{}, {}, nullptr, "", DV_DULL, 0, attrs};
	cd.cd_name = c.ca->ca_name;
	static bool configured;
	if (!configured) {
		KT_ASSERT_EQ(usbenv_attach(), 0);
		prop_kern_init();
		config_init();
		KT_ASSERT_EQ(config_cfdriver_attach(&tcom_cd), 0);
		KT_ASSERT_EQ(config_cfattach_attach("tcom", &tcom_ca), 0);
		KT_ASSERT_EQ(config_cfdata_attach(tcom_cfdata, 0), 0);
		configured = true;
	}

	struct usb_device *dev = usbenv_scripted_device(5);
	if (c.iface != nullptr)
		tsup_usbdev_config_insert(9, c.iface, c.niface);
	if (c.cdc) {
		// Call management naming interface 0, after its descriptor.
		static const uint8_t cm[5] = {5, 0x24, 0x01, 0x00, 0x00};
		tsup_usbdev_config_insert(18, cm, sizeof(cm));
	}
	tsup_usbdev_accept(0x40, 0x01);	// vendor writes
	tsup_usbdev_accept(0x40, 0x0a);
	tsup_usbdev_accept(0x40, 0x0b);
	tsup_usbdev_accept(0x40, 0x10);
	tsup_usbdev_accept(0x40, 0x11);
	tsup_usbdev_accept(0x40, 0x12);
	tsup_usbdev_accept(0x02, 0x01);	// clearing a halt
	static const uint8_t vread[1] = {0};
	tsup_usbdev_answer(0xc0, 0x01, -1, vread, 1);
	static const uint8_t ustat[2] = {0, 0};
	tsup_usbdev_answer(0xc0, 0xd0, 0, ustat, 2);
	// The CH34x's version and its registers, each pair reading 0x0e, 0.
	static const uint8_t chver[8] = {0x30};
	tsup_usbdev_answer(0xc0, 0x5f, -1, chver, 8);
	static const uint8_t chreg[8] = {0x0e};
	tsup_usbdev_answer(0xc0, 0x95, -1, chreg, 8);
	tsup_usbdev_accept(0x40, 0x9a);
	tsup_usbdev_accept(0x40, 0xa1);
	tsup_usbdev_accept(0x40, 0xa4);
	tsup_usbdev_accept(0x40, 0x05);	// the MCT's rate, line control, modem control
	tsup_usbdev_accept(0x40, 0x07);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(c.ca->ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "%s0", c.ca->ca_name);
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &cd;
	was_offered = false;
	int s = splvm();
	if (c.by_interface) {
		// The modem opens its interrupt pipe at attach: the bus is
		// interrupt-driven by then, as after enumeration.
		KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
		splx(s);
		interrupt_driven();
		struct usb_interface_attach_args uiaa;
		memset(&uiaa, 0, sizeof(uiaa));
		uiaa.device = dev;
		uiaa.vendor = c.vendor;
		uiaa.product = c.product;
		uiaa.ifaceno = 0;
		struct usb_interface *ifaces[1] = {&dev->interfaces[0]};
		if (c.cdc) {
			uiaa.interface = &dev->interfaces[0];
			uiaa.ifaces = ifaces;
			uiaa.nifaces = 1;
		}
		c.ca->ca_attach(nullptr, &self, &uiaa);
	} else {
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.device = dev;
		uaa.vendor = c.vendor;
		uaa.product = c.product;
		c.ca->ca_attach(nullptr, &self, &uaa);
		splx(s);
		interrupt_driven();
	}
	KT_ASSERT(was_offered);

	tsup_usbdev_in_bytes(0x83, c.full, c.nfull);
	KT_ASSERT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	settle();
	u_char lsr = 0xee, msr = 0xee;
	offered.methods->ucm_get_status(offered.arg, offered.port, &lsr, &msr);
	KT_EXPECT_EQ(lsr, c.lsr);
	KT_EXPECT_EQ(msr, c.msr);

	struct usb_xfer *xfer = status_xfer(dev);
	KT_ASSERT(xfer != nullptr);
	u_char *buf = (u_char *)xfer->buffer;
	for (uint32_t i = c.nshort; i < xfer->length; i++)
		buf[i] = (u_char)~buf[i];
	if (c.nshort == 0)
		tsup_usbdev_in(0x83, 0, 0);
	else
		tsup_usbdev_in_bytes(0x83, c.full, c.nshort);
	settle();
	lsr = msr = 0xee;
	offered.methods->ucm_get_status(offered.arg, offered.port, &lsr, &msr);
	KT_EXPECT_EQ(lsr, c.lsr);
	KT_EXPECT_EQ(msr, c.msr);
	if (offered.methods->ucm_close != nullptr)
		offered.methods->ucm_close(offered.arg, offered.port);
	s = splvm();
	KT_EXPECT_EQ(c.ca->ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}

} // namespace

struct cfdriver ucom_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "ucom", DV_TTY, 0, nullptr};

KTEST(ucom_status, a_short_pl2303_report_leaves_the_lines)
{
	run(cases[0]);
}

KTEST(ucom_status, a_short_belkin_report_leaves_the_lines)
{
	run(cases[1]);
}

KTEST(ucom_status, a_short_uvscom_report_leaves_the_lines)
{
	run(cases[2]);
}

KTEST(ucom_status, a_short_3g_modem_report_leaves_the_lines)
{
	run(cases[3]);
}

KTEST(ucom_status, a_short_cdc_modem_notification_leaves_the_lines)
{
	run(cases[4]);
}

KTEST(ucom_status, a_short_ch34x_report_leaves_the_lines)
{
	run(cases[5]);
}

KTEST(ucom_status, an_empty_mct_report_leaves_the_lines)
{
	run(cases[6]);
}
