// The CP210x bridges on the scripted device: each setting a vendor request
// to interface 0 (type 0x41, reads 0xc1), the divisor of 3686400 Hz, the
// flow record read, changed in its first two words and written back.

#include "sys/param.h"
#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/intr.h"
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

extern struct cfattach uslsa_ca;

namespace {

const struct cfiattrdata ucombus_iattr = {"ucombus", 0, nullptr};
const struct cfiattrdata *const attrs[] = {&ucombus_iattr, nullptr};

// The port the adapter offered; the stand-in takes none.
struct ucom_attach_args offered;
int offers;

int
tcom_match(device_t, cfdata_t, void *aux)
{
	offered = *(const struct ucom_attach_args *)aux;
	offers++;
	return 0;
}

struct cfdriver tcom_cd = {{}, {}, nullptr, "tcom", DV_DULL, 0, nullptr};
struct cfattach tcom_ca = {"tcom", {}, sizeof(struct device), 0, tcom_match, nullptr, nullptr,
	nullptr, nullptr, nullptr};
const struct cfparent pspec = {"ucombus", "uslsa", -1};
int anyport[1] = {-1};
struct cfdata tcom_cfdata[] = {
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

struct device self;
alignas(8) uint8_t softc[1024];
struct cfdriver cd = {{}, {}, nullptr, "uslsa", DV_DULL, 0, attrs};

// The adapter of this product attached on a fresh scripted device.
void
attach(uint16_t product, void (*shape)(void) = nullptr)
{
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
	if (shape != nullptr)
		shape();
	static const uint8_t writes[] = {0x00, 0x01, 0x03, 0x05, 0x07, 0x13};
	for (uint8_t r : writes)
		tsup_usbdev_accept(0x41, r);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(uslsa_ca.ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "uslsa0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &cd;
	offers = 0;
	int s = splvm();
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
	splx(s);
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	uiaa.vendor = 0x10c4;
	uiaa.product = product;
	uiaa.ifaceno = 0;
	uiaa.interface = &dev->interfaces[0];
	KT_EXPECT_EQ(uslsa_ca.ca_match(nullptr, nullptr, &uiaa), UMATCH_VENDOR_PRODUCT);
	s = splvm();
	uslsa_ca.ca_attach(nullptr, &self, &uiaa);
	splx(s);
	if (shape != nullptr)
		return;
	KT_ASSERT_EQ(offers, 1);
	(void)usbenv_console();
	// Enumerated: the bus runs on its interrupt.
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	bus->poll_depth = 0;
	if (bus->soft_handle == nullptr)
		bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_ASSERT(bus->soft_handle != nullptr);
	cold = 0;
}

void
detach(void)
{
	const int s = splvm();
	KT_EXPECT_EQ(uslsa_ca.ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}

struct req {
	uint8_t type, request;
	uint16_t value, len;
};

// The requests since `from' are exactly these, to interface 0.
void
expect_requests(int64_t from, const req *want, int n)
{
	KT_ASSERT_EQ(tsup_usbdev_requests(), from + n);
	for (int i = 0; i < n; i++) {
		const int r = (int)from + i;
		const int64_t bytes[8] = {want[i].type, want[i].request, want[i].value & 0xff,
			want[i].value >> 8, 0, 0, want[i].len & 0xff, want[i].len >> 8};
		for (int k = 0; k < 8; k++)
			KT_EXPECT_EQ(tsup_usbdev_request(r, k), bytes[k]);
	}
}

int
param(speed_t speed, tcflag_t cflag)
{
	struct termios t;
	memset(&t, 0, sizeof(t));
	t.c_ospeed = speed;
	t.c_cflag = cflag;
	return offered.methods->ucm_param(offered.arg, offered.port, &t);
}

// The flow record the chip gives: handshake, replace, then the limits.
const uint8_t fcs[16] = {0xff, 0xff, 0xff, 0xff, 0xee, 0xee, 0xee, 0xee,
	0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

} // namespace

struct cfdriver ucom_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "ucom", DV_TTY, 0, nullptr};

// The rate as a divisor, the line control word, then the flow record
// with DTR active and RTS active or both handshaking, its limits kept.
KTEST(uslsa, param_sends_divisor_line_and_flow)
{
	attach(0xea60);
	tsup_usbdev_answer(0xc1, 0x14, 0, fcs, sizeof(fcs));
	static const struct {
		speed_t speed;
		tcflag_t cflag;
		uint16_t div, lcr;
		uint8_t hs, rp;
	} cases[] = {
		{9600, CS8, 384, 0x0800, 0x01, 0x40},
		{115200, CS7 | PARENB, 32, 0x0720, 0x01, 0x40},
		{300, CS5 | PARENB | PARODD, 12288, 0x0510, 0x01, 0x40},
		{57600, CS6 | CSTOPB | CRTSCTS, 64, 0x0602, 0x09, 0x80},
		{921600, CS8 | PARODD, 4, 0x0800, 0x01, 0x40},
		{0, CS8, 0xffff, 0x0800, 0x01, 0x40},
	};
	for (const auto &c : cases) {
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(param(c.speed, c.cflag), 0);
		const req want[] = {
			{0x41, 0x01, c.div, 0}, {0x41, 0x03, c.lcr, 0}, {0xc1, 0x14, 0, 16},
			{0x41, 0x13, 0, 16},
		};
		expect_requests(n, want, 4);
		const uint8_t rec[16] = {c.hs, 0, 0, 0, c.rp, 0, 0, 0,
			0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
		for (int k = 0; k < 16; k++)
			KT_EXPECT_EQ(tsup_usbdev_request((int)n + 3, 8 + k), rec[k]);
	}
	detach();
}

// A chip refusing (stalling) its flow record: the error comes back as
// EINVAL, after the stack's look at the default pipe; a refused status
// read leaves the caller's bytes alone.
KTEST(uslsa, refused_requests_end_the_param)
{
	attach(0xea60);
	int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(param(9600, CS8), EINVAL);
	const req want[] = {
		{0x41, 0x01, 384, 0}, {0x41, 0x03, 0x0800, 0}, {0xc1, 0x14, 0, 16}, {0x82, 0, 0, 2},
	};
	expect_requests(n, want, 4);
	u_char lsr = 0xee, msr = 0xee;
	offered.methods->ucm_get_status(offered.arg, offered.port, &lsr, &msr);
	KT_EXPECT_EQ(lsr, 0xee);
	KT_EXPECT_EQ(msr, 0xee);
	(void)usbenv_console();
	detach();
}

// Open enables the interface; the lines and break are one request each;
// the modem status is its high nibble.
KTEST(uslsa, open_lines_break_and_status)
{
	attach(0xea60);
	int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	const req en[] = {{0x41, 0x00, 1, 0}};
	expect_requests(n, en, 1);
	KT_EXPECT_EQ(uslsa_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	static const struct {
		int reg, onoff;
		uint8_t request;
		uint16_t value;
	} sets[] = {
		{UCOM_SET_DTR, 1, 0x07, 0x0101}, {UCOM_SET_DTR, 0, 0x07, 0x0100},
		{UCOM_SET_RTS, 1, 0x07, 0x0202}, {UCOM_SET_RTS, 0, 0x07, 0x0200},
		{UCOM_SET_BREAK, 1, 0x05, 1}, {UCOM_SET_BREAK, 0, 0x05, 0},
	};
	for (const auto &st : sets) {
		n = tsup_usbdev_requests();
		offered.methods->ucm_set(offered.arg, offered.port, st.reg, st.onoff);
		const req want[] = {{0x41, st.request, st.value, 0}};
		expect_requests(n, want, 1);
	}
	static const uint8_t sts[1] = {0xb5};
	tsup_usbdev_answer(0xc1, 0x08, 0, sts, 1);
	n = tsup_usbdev_requests();
	u_char lsr = 0xee, msr = 0xee;
	offered.methods->ucm_get_status(offered.arg, offered.port, &lsr, &msr);
	const req get[] = {{0xc1, 0x08, 0, 1}};
	expect_requests(n, get, 1);
	KT_EXPECT_EQ(msr, 0xb0);
	KT_EXPECT_EQ(lsr, 0);
	// Deactivated: the lines and an open reach no chip.
	KT_EXPECT_EQ(uslsa_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	n = tsup_usbdev_requests();
	offered.methods->ucm_set(offered.arg, offered.port, UCOM_SET_DTR, 1);
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), EIO);
	KT_EXPECT_EQ(tsup_usbdev_requests(), n);
	detach();
}

// The port gets the bulk endpoints whatever else the interface has; one
// without a bulk endpoint each way offers no port.
KTEST(uslsa, the_port_takes_one_bulk_endpoint_each_way)
{
	static const struct {
		void (*shape)(void);
		int bulkin, bulkout;	// -1: no port offered
	} cases[] = {
		{[] {}, 0x81, 0x02},
		{[] { tsup_usbdev_config_set(20, 0x84); }, 0x84, 0x02},
		{[] { tsup_usbdev_config_set(21, 3); }, -1, -1},
		{[] { tsup_usbdev_config_set(28, 3); }, -1, -1},
		{[] { tsup_usbdev_config_set(27, 0x82); }, -1, -1},
		{[] { tsup_usbdev_config_set(20, 0x01); }, -1, -1},
	};
	for (const auto &c : cases) {
		(void)usbenv_console();
		attach(0xea60, c.shape);
		const char *out = usbenv_console();
		KT_EXPECT(usbenv_has_line(out, "uslsa0: unexpected endpoint"));
		if (c.bulkin < 0) {
			KT_EXPECT_EQ(offers, 0);
			KT_EXPECT(usbenv_has_line(out, "uslsa0: could not find endpoints"));
		} else {
			KT_ASSERT_EQ(offers, 1);
			KT_EXPECT_EQ(offered.bulkin, c.bulkin);
			KT_EXPECT_EQ(offered.bulkout, c.bulkout);
			KT_EXPECT(strstr(out, "could not find") == nullptr);
		}
		const int s = splvm();
		KT_EXPECT_EQ(uslsa_ca.ca_detach(&self, 0), 0);
		splx(s);
	}
}
