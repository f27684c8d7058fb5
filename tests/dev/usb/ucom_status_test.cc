// The serial adapters' status reports on the scripted device's interrupt
// IN 3: a packet too short to hold the status must leave the lines as the
// last whole report gave them. The bytes of the buffer past what arrived
// are not the device's; the test makes them differ from the last report.
// The class modem's requests byte by byte: line coding, lines and break,
// call management over data, its data interface from the descriptors.

#include "sys/param.h"
#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/intr.h"
#include "sys/timevar.h"
#include "sys/termios.h"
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
	{"ucombus", "uchcom", -1}, {"ucombus", "umct", -1}, {"ucombus", "ukyopon", -1},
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
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[7]},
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
	// Carrier and ring, without DSR.
	{"3g modem", &u3g_ca, 0x12d1, 0x1001, true, false,
	    {0xa1, 0x20, 0, 0, 0, 0, 2, 0, 0x01 | 0x08, 0}, 10, 8, 0, UMSR_CTS | UMSR_DCD | UMSR_RI,
	    nullptr, 0},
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

KTEST(ucom_status, a_3g_modem_report_of_carrier_and_ring)
{
	run(cases[7]);
}

KTEST(ucom_status, a_short_ch34x_report_leaves_the_lines)
{
	run(cases[5]);
}

KTEST(ucom_status, an_empty_mct_report_leaves_the_lines)
{
	run(cases[6]);
}

namespace {

struct req {
	uint8_t type, request;
	uint16_t value, index, len;
};

// The requests since `from' are exactly these.
void
expect_requests(int64_t from, const req *want, int n)
{
	KT_ASSERT_EQ(tsup_usbdev_requests(), from + n);
	for (int i = 0; i < n; i++) {
		const int r = (int)from + i;
		const int64_t bytes[8] = {want[i].type, want[i].request, want[i].value & 0xff,
			want[i].value >> 8, want[i].index & 0xff, want[i].index >> 8,
			want[i].len & 0xff, want[i].len >> 8};
		for (int k = 0; k < 8; k++)
			KT_EXPECT_EQ(tsup_usbdev_request(r, k), bytes[k]);
	}
}

struct cfdriver modem_cd = {{}, {}, nullptr, "umodem", DV_DULL, 0, attrs};

// The class modem attached by its interface 0 on a fresh scripted device
// whose class descriptors, after that interface's, are `cs'; whether it
// offered a port. The bus is interrupt-driven after.
bool
modem_plug(struct cfattach *ca, const uint8_t *cs, uint32_t ncs, bool accept_feature = true,
    bool accept_coding = true)
{
	static bool configured;
	if (!configured) {
		KT_EXPECT_EQ(usbenv_attach(), 0);
		prop_kern_init();
		config_init();
		KT_EXPECT_EQ(config_cfdriver_attach(&tcom_cd), 0);
		KT_EXPECT_EQ(config_cfattach_attach("tcom", &tcom_ca), 0);
		KT_EXPECT_EQ(config_cfdata_attach(tcom_cfdata, 0), 0);
		configured = true;
	}
	struct usb_device *dev = usbenv_scripted_device(5);
	if (ncs != 0)
		tsup_usbdev_config_insert(18, cs, ncs);
	if (accept_coding)
		tsup_usbdev_accept(0x21, 0x20);
	tsup_usbdev_accept(0x21, 0x22);
	tsup_usbdev_accept(0x21, 0x23);
	if (accept_feature)
		tsup_usbdev_accept(0x21, 0x02);
	modem_cd.cd_name = ca->ca_name;
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_EXPECT(ca->ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "%s0", ca->ca_name);
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &modem_cd;
	was_offered = false;
	memset(&offered, 0, sizeof(offered));
	const int s = splvm();
	KT_EXPECT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
	splx(s);
	if (usbenv_sc.sc.sc_usbbus.soft_handle == nullptr)
		interrupt_driven();
	usbenv_sc.sc.sc_usbbus.poll_depth = 0;
	cold = 0;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	uiaa.vendor = 0x0482;
	uiaa.product = 0x0203;
	uiaa.interface = &dev->interfaces[0];
	static struct usb_interface *ifaces[1];
	ifaces[0] = &dev->interfaces[0];
	uiaa.ifaces = ifaces;
	uiaa.nifaces = 1;
	(void)usbenv_console();
	ca->ca_attach(nullptr, &self, &uiaa);
	return was_offered;
}

void
modem_unplug(struct cfattach *ca)
{
	if (was_offered && offered.methods->ucm_close != nullptr)
		offered.methods->ucm_close(offered.arg, offered.port);
	const int s = splvm();
	KT_EXPECT_EQ(ca->ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}

int
modem_param(speed_t speed, tcflag_t cflag)
{
	struct termios t;
	memset(&t, 0, sizeof(t));
	t.c_ospeed = speed;
	t.c_cflag = cflag;
	return offered.methods->ucm_param(offered.arg, offered.port, &t);
}

// Call management naming interface 0 for data, with capabilities `cm';
// the abstract control model's, with `acm'.
struct modem_cs {
	uint8_t d[9];
};

modem_cs
caps(uint8_t cm, uint8_t acm)
{
	return {{5, 0x24, 0x01, cm, 0x00, 4, 0x24, 0x02, acm}};
}

} // namespace

extern struct cfattach ukyopon_ca;

// Each new setting is one line coding of seven bytes, the rate in little
// endian, then stop bits (0 or 2), parity (none, odd 1, even 2) and data
// bits; a setting the modem has sends none, and a refused one is passed
// on to the tty layer. The port buffers are 4096 bytes.
KTEST(umodem, param_sends_the_line_coding_once_per_change)
{
	const modem_cs cs = caps(0, 0);
	KT_ASSERT(modem_plug(&umodem_ca, cs.d, sizeof(cs.d)));
	KT_EXPECT_EQ(offered.ibufsize, 4096);
	KT_EXPECT_EQ(offered.obufsize, 4096);
	KT_EXPECT_EQ(offered.bulkin, 0x81);
	KT_EXPECT_EQ(offered.bulkout, 0x02);
	KT_EXPECT(strstr(usbenv_console(), "data interface 0, has no CM over data, has no break") !=
	    nullptr);
	static const struct {
		speed_t speed;
		tcflag_t cflag;
		uint8_t coding[7];
	} cases[] = {
		{9600, CS8, {0x80, 0x25, 0, 0, 0, 0, 8}},
		{115200, CS7 | PARENB, {0x00, 0xc2, 0x01, 0, 0, 2, 7}},
		{300, CS5 | PARENB | PARODD | CSTOPB, {0x2c, 0x01, 0, 0, 2, 1, 5}},
		{16777217, CS6, {0x01, 0x00, 0x00, 0x01, 0, 0, 6}},
	};
	for (const auto &c : cases) {
		int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(modem_param(c.speed, c.cflag), 0);
		const req want[] = {{0x21, 0x20, 0, 0, 7}};
		expect_requests(n, want, 1);
		for (int k = 0; k < 7; k++)
			KT_EXPECT_EQ(tsup_usbdev_request((int)n, 8 + k), c.coding[k]);
		n = tsup_usbdev_requests();
		KT_EXPECT_EQ(modem_param(c.speed, c.cflag), 0);
		expect_requests(n, want, 0);
	}
	modem_unplug(&umodem_ca);
	// Refused: the next try sends it again.
	KT_ASSERT(modem_plug(&umodem_ca, cs.d, sizeof(cs.d), true, false));
	for (int i = 0; i < 2; i++) {
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(modem_param(9600, CS8), EPASSTHROUGH);
		KT_ASSERT(tsup_usbdev_requests() > n);
		KT_EXPECT_EQ(tsup_usbdev_request((int)n, 0), 0x21);
		KT_EXPECT_EQ(tsup_usbdev_request((int)n, 1), 0x20);
	}
	modem_unplug(&umodem_ca);
}

// DTR is bit 0 and RTS bit 1 of the control line state, sent when a line
// changes (DTR starts unknown); a break is the class break request, 0xffff
// on and 0 off, only when the modem says it has one.
KTEST(umodem, lines_and_break)
{
	static const uint8_t acms[] = {0x04, 0x00};
	for (uint8_t acm : acms) {
		const modem_cs cs = caps(0, acm);
		KT_ASSERT(modem_plug(&umodem_ca, cs.d, sizeof(cs.d)));
		static const struct {
			int reg, onoff, nreq;
			uint8_t request;
			uint16_t value;
		} sets[] = {
			{UCOM_SET_DTR, 0, 1, 0x22, 0x0000}, {UCOM_SET_DTR, 0, 0, 0, 0},
			{UCOM_SET_RTS, 0, 0, 0, 0}, {UCOM_SET_DTR, 1, 1, 0x22, 0x0001},
			{UCOM_SET_RTS, 1, 1, 0x22, 0x0003}, {UCOM_SET_DTR, 0, 1, 0x22, 0x0002},
			{UCOM_SET_RTS, 0, 1, 0x22, 0x0000},
			{UCOM_SET_BREAK, 1, 1, 0x23, 0xffff}, {UCOM_SET_BREAK, 0, 1, 0x23, 0x0000},
		};
		for (const auto &st : sets) {
			const int64_t n = tsup_usbdev_requests();
			offered.methods->ucm_set(offered.arg, offered.port, st.reg, st.onoff);
			const req want[] = {{0x21, st.request, st.value, 0, 0}};
			expect_requests(n, want,
			    st.reg == UCOM_SET_BREAK && !(acm & 0x04) ? 0 : st.nreq);
		}
		modem_unplug(&umodem_ca);
	}
}

// Call management over the data interface with the feature request: the
// modem is told to multiplex (feature 1, abstract state 2) and says so to
// its ioctl; refused, there is no port. Without call management data
// there is nothing to set and the ioctl says 0; other ioctls are passed
// on; deactivated, none is taken.
KTEST(umodem, call_management_over_data_and_the_ioctls)
{
	const u_long GET = 0x40045582, SET = 0x80045583;
	const modem_cs both = caps(0x02, 0x01);
	KT_ASSERT(modem_plug(&umodem_ca, both.d, sizeof(both.d)));
	KT_EXPECT(strstr(usbenv_console(), "has CM over data") != nullptr);
	int v = -1;
	KT_EXPECT_EQ(offered.methods->ucm_ioctl(offered.arg, offered.port, GET, &v, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 1);
	// The feature request was attach's last.
	const int64_t n = tsup_usbdev_requests();
	const req feature[] = {{0x21, 0x02, 0x0001, 0, 2}};
	expect_requests(n - 1, feature, 1);
	KT_EXPECT_EQ(tsup_usbdev_request((int)n - 1, 8), 0x02);
	KT_EXPECT_EQ(tsup_usbdev_request((int)n - 1, 9), 0x00);
	KT_EXPECT_EQ(offered.methods->ucm_ioctl(offered.arg, offered.port, SET, &v, 0, nullptr), 0);
	KT_EXPECT_EQ(offered.methods->ucm_ioctl(offered.arg, offered.port, 0x40045581, &v, 0,
	    nullptr), EPASSTHROUGH);
	KT_EXPECT_EQ(umodem_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(umodem_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(offered.methods->ucm_ioctl(offered.arg, offered.port, GET, &v, 0, nullptr),
	    EIO);
	modem_unplug(&umodem_ca);

	// Over data without the feature: no request, still multiplexed.
	const modem_cs nofeature = caps(0x02, 0x00);
	KT_ASSERT(modem_plug(&umodem_ca, nofeature.d, sizeof(nofeature.d)));
	for (int r = 0; r < tsup_usbdev_requests(); r++)
		KT_EXPECT(tsup_usbdev_request(r, 1) != 0x02 || tsup_usbdev_request(r, 0) != 0x21);
	v = -1;
	KT_EXPECT_EQ(offered.methods->ucm_ioctl(offered.arg, offered.port, GET, &v, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 1);
	modem_unplug(&umodem_ca);

	const modem_cs none = caps(0x00, 0x01);
	KT_ASSERT(modem_plug(&umodem_ca, none.d, sizeof(none.d)));
	v = -1;
	KT_EXPECT_EQ(offered.methods->ucm_ioctl(offered.arg, offered.port, GET, &v, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 0);
	modem_unplug(&umodem_ca);

	KT_EXPECT(!modem_plug(&umodem_ca, both.d, sizeof(both.d), false));
	KT_EXPECT(strstr(usbenv_console(), "could not set data multiplex mode") != nullptr);
	modem_unplug(&umodem_ca);
}

// The data interface comes from call management, else from the union
// descriptor, either too short to hold it being none; with none there is
// no port. The interface's interrupt IN carries the notifications.
KTEST(umodem, the_data_interface_from_the_class_descriptors)
{
	static const struct {
		uint8_t d[9];
		uint32_t n;
		bool port;
	} cases[] = {
		{{5, 0x24, 0x01, 0, 0}, 5, true},
		{{4, 0x24, 0x01, 0, 0}, 4, false},
		{{5, 0x24, 0x06, 0, 0}, 5, true},
		{{4, 0x24, 0x06, 0, 0}, 4, false},
		{{5, 0x24, 0x01, 0, 1}, 5, false},
		{{5, 0x24, 0x06, 1, 0, 5, 0x24, 0x01, 0}, 5, true},
		{{5, 0x25, 0x01, 0, 0}, 5, false},
		{{0}, 0, false},
	};
	for (const auto &c : cases) {
		const bool port = modem_plug(&umodem_ca, c.d, c.n);
		KT_EXPECT_EQ(port, c.port);
		const char *text = usbenv_console();
		if (port) {
			KT_EXPECT(strstr(text, "status change notification available") != nullptr);
		} else if (c.d[4] == 1) {
			KT_EXPECT(strstr(text, "no data interface") != nullptr);
		} else {
			KT_EXPECT(strstr(text, "no pointer to data interface") != nullptr);
		}
		modem_unplug(&umodem_ca);
	}
}

// The Kyocera phone: its modem port is 1 on interface 0, and identify
// fills the record with its name, bus, address and port.
KTEST(umodem, the_kyocera_port_and_its_identify)
{
	const modem_cs cs = caps(0, 0);
	KT_ASSERT(modem_plug(&ukyopon_ca, cs.d, sizeof(cs.d)));
	KT_EXPECT_EQ(offered.port, 1);
	KT_EXPECT_EQ(strcmp(offered.info, "modem port"), 0);
	struct {
		char name[16];
		int busno;
		uint8_t address, pad[3];
		int model, porttype;
		uint8_t reserved[8];
	} id;
	memset(&id, 0xee, sizeof(id));
	// The bus the record names: usb3.
	static struct device busdev;
	memset(&busdev, 0, sizeof(busdev));
	busdev.dv_unit = 3;
	struct device *was = usbenv_sc.sc.sc_usbbus.bus_device;
	usbenv_sc.sc.sc_usbbus.bus_device = &busdev;
	KT_EXPECT_EQ(offered.methods->ucm_ioctl(offered.arg, offered.port, 0x402855d2, &id, 0,
	    nullptr), 0);
	usbenv_sc.sc.sc_usbbus.bus_device = was;
	KT_EXPECT_EQ(strcmp(id.name, "ukyopon"), 0);
	KT_EXPECT_EQ(id.address, 5);
	KT_EXPECT_EQ(id.model, 0);
	KT_EXPECT_EQ(id.porttype, 1);
	KT_EXPECT_EQ(id.busno, 3);
	for (uint8_t r : id.reserved)
		KT_EXPECT_EQ(r, 0);
	// Carrier always shows.
	u_char lsr = 0xee, msr = 0xee;
	offered.methods->ucm_get_status(offered.arg, offered.port, &lsr, &msr);
	KT_EXPECT_EQ(msr & UMSR_DCD, UMSR_DCD);
	int v = -1;
	KT_EXPECT_EQ(offered.methods->ucm_ioctl(offered.arg, offered.port, 0x40045582, &v, 0,
	    nullptr), 0);
	KT_EXPECT_EQ(v, 0);
	modem_unplug(&ukyopon_ca);
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.vendor = 0x0482;
	uiaa.product = 0x0204;
	KT_EXPECT_EQ(ukyopon_ca.ca_match(nullptr, nullptr, &uiaa), UMATCH_NONE);
}

// The 3G modem's port is its interface, with 4096-byte buffers. DTR and
// RTS are the class control line state, sent when they change, and no
// break. Open clears a halt on each bulk endpoint; what comes in just
// after an open is dropped until something is written.
KTEST(u3g, lines_open_and_the_purge_after_open)
{
	KT_ASSERT(modem_plug(&u3g_ca, nullptr, 0));
	KT_EXPECT_EQ(offered.port, 0);
	KT_EXPECT_EQ(strcmp(offered.info, "3G Modem"), 0);
	KT_EXPECT_EQ(offered.ibufsize, 4096);
	KT_EXPECT_EQ(offered.obufsize, 4096);
	KT_EXPECT_EQ(offered.bulkin, 0x81);
	KT_EXPECT_EQ(offered.bulkout, 0x02);
	static const struct {
		int reg, onoff, nreq;
		uint16_t value;
	} sets[] = {
		{UCOM_SET_DTR, 0, 0, 0}, {UCOM_SET_DTR, 1, 1, 0x0001}, {UCOM_SET_DTR, 1, 0, 0},
		{UCOM_SET_RTS, 1, 1, 0x0003}, {UCOM_SET_DTR, 0, 1, 0x0002},
		{UCOM_SET_BREAK, 1, 0, 0}, {UCOM_SET_RTS, 0, 1, 0x0000},
	};
	for (const auto &st : sets) {
		const int64_t n = tsup_usbdev_requests();
		offered.methods->ucm_set(offered.arg, offered.port, st.reg, st.onoff);
		const req want[] = {{0x21, 0x22, st.value, 0, 0}};
		expect_requests(n, want, st.nreq);
	}
	const int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	const req clears[] = {{0x02, 0x01, 0, 0x81, 0}, {0x02, 0x01, 0, 0x02, 0}};
	expect_requests(n, clears, 2);
	u_char *cp = nullptr;
	uint32_t cc = 5;
	offered.methods->ucm_read(offered.arg, offered.port, &cp, &cc);
	KT_EXPECT_EQ(cc, 0u);
	u_char from[3] = {'a', 't', '\r'}, to[3] = {};
	cc = 3;
	offered.methods->ucm_write(offered.arg, offered.port, to, from, &cc);
	KT_EXPECT_EQ(cc, 3u);
	KT_EXPECT_EQ(memcmp(to, from, 3), 0);
	cc = 5;
	offered.methods->ucm_read(offered.arg, offered.port, &cp, &cc);
	KT_EXPECT_EQ(cc, 5u);
	u_char lsr = 0xee, msr = 0xee;
	offered.methods->ucm_get_status(offered.arg, offered.port, &lsr, &msr);
	KT_EXPECT_EQ(lsr, 0);
	KT_EXPECT_EQ(msr, UMSR_DCD | UMSR_DSR | UMSR_CTS);
	KT_EXPECT_EQ(u3g_ca.ca_activate(&self, (enum devact_t)1), 0);
	modem_unplug(&u3g_ca);
}
