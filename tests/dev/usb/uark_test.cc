// The Arkmicro adapter on the scripted device: its 16550's registers
// written one vendor request each (type 0x40, request 0xfe, the value, the
// register as index), the divisor of a 3 MHz clock.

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

extern struct cfattach uark_ca;

namespace {

const struct cfiattrdata ucombus_iattr = {"ucombus", 0, nullptr};
const struct cfiattrdata *const attrs[] = {&ucombus_iattr, nullptr};

// The port the adapter offered; the stand-in takes none.
struct ucom_attach_args offered;
int offers;

int
tcom_match(device_t, cfdata_t, void *aux)
{
	// Copied whole, so the methods and their argument can still be used once ca_attach has
	// returned.
	offered = *(const struct ucom_attach_args *)aux;
	offers++;
	return 0;
}

struct cfdriver tcom_cd = {{}, {}, nullptr, "tcom", DV_DULL, 0, nullptr};
struct cfattach tcom_ca = {"tcom", {}, sizeof(struct device), 0, tcom_match, nullptr, nullptr,
	nullptr, nullptr, nullptr};
const struct cfparent pspec = {"ucombus", "uark", -1};
int anyport[1] = {-1};
struct cfdata tcom_cfdata[] = {
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

struct device self;
alignas(8) uint8_t softc[1024];
struct cfdriver cd = {{}, {}, nullptr, "uark", DV_DULL, 0, attrs};

// The adapter of this product attached on a fresh scripted device.
void
attach(uint16_t product)
{
	// The autoconfiguration tables are global and a second registration of the same names would
	// fail, so this part runs once; the device and softc are renewed on each call.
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
	tsup_usbdev_accept(0x40, 0xfe);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(uark_ca.ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "uark0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &cd;
	offers = 0;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = dev;
	uaa.vendor = 0x6547;
	uaa.product = product;
	KT_EXPECT_EQ(uark_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	const int s = splvm();
	uark_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	// The counter was zeroed above, so exactly one offer also proves that `offered' belongs to
	// this attach and not to an earlier one.
	KT_ASSERT_EQ(offers, 1);
	(void)usbenv_console();
	// Enumerated: the bus runs on its interrupt.
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	bus->poll_depth = 0;
	// The handle is kept in the bus, so a later attach() reuses it instead of establishing
	// another.
	if (bus->soft_handle == nullptr)
		bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_ASSERT(bus->soft_handle != nullptr);
	// Cleared only once the soft interrupt exists; detach() sets it back.
	cold = 0;
}

void
detach(void)
{
	const int s = splvm();
	KT_EXPECT_EQ(uark_ca.ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}

// The register comes first here, although the value precedes the index in the setup packet.
struct req {
	uint16_t index, value;
};

// The requests since `from' are exactly these, vendor writes without data.
void
expect_requests(int64_t from, const req *want, int n)
{
	// Fails on a missing as well as an extra request, before any is read.
	KT_ASSERT_EQ(tsup_usbdev_requests(), from + n);
	for (int i = 0; i < n; i++) {
		const int r = (int)from + i;
		// A setup packet with its words low byte first: {3, 0x83} becomes 40 fe 83 00 03 00 00 00.
		const int64_t bytes[8] = {0x40, 0xfe, want[i].value & 0xff,
			want[i].value >> 8, want[i].index & 0xff, want[i].index >> 8, 0, 0};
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

} // namespace

struct cfdriver ucom_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "ucom", DV_TTY, 0, nullptr};

// Each refused row differs from the matching one in a single id, so both ids must be compared, and
// with no device given.
KTEST(uark, only_the_arkmicro_adapter_is_matched)
{
	static const struct {
		uint16_t vendor, product;
		int match;
	} cases[] = {
		{0x6547, 0x0232, UMATCH_VENDOR_PRODUCT},
		{0x6547, 0x0233, UMATCH_NONE},
		{0x6548, 0x0232, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = c.vendor;
		uaa.product = c.product;
		KT_EXPECT_EQ(uark_ca.ca_match(nullptr, nullptr, &uaa), c.match);
	}
}

// The divisor latched in, then the line control of the cflag; rates the
// driver does not list go nowhere.
KTEST(uark, a_rate_latches_the_divisor_then_the_line_control)
{
	attach(0x0232);
	KT_EXPECT_EQ(offered.port, 0);
	// The one-port attachment's pipes and buffers.
	KT_EXPECT_EQ(offered.bulkin, 0x81);
	KT_EXPECT_EQ(offered.bulkout, 0x02);
	KT_EXPECT_EQ(offered.ibufsize, 256u);
	KT_EXPECT_EQ(offered.ibufsizepad, 256u);
	KT_EXPECT_EQ(offered.obufsize, 256u);
	KT_EXPECT_EQ(offered.opkthdrlen, 0);
	static const struct {
		speed_t speed;
		tcflag_t cflag;
		// 3000000 / speed, rounded down: 9600 gives 312.5, so 312.
		int div;	// -1: refused
		// Bits 0-1 are the data bits less five, 0x04 a second stop bit, 0x08 parity, 0x10 even
		// parity: CS7 with PARENB is 0x02 + 0x08 + 0x10 = 0x1a.
		uint8_t lcr;
	} cases[] = {
		{300, CS8, 10000, 0x03},
		{1800, CS7 | PARENB, 1666, 0x1a},
		{9600, CS8 | CSTOPB, 312, 0x07},
		{19200, CS5 | PARENB | PARODD, 156, 0x08},
		{115200, CS6, 26, 0x01},
		{57600, CS8, 52, 0x03},
		{110, CS8, -1, 0},
		{230400, CS8, -1, 0},
		{0, CS8, -1, 0},
	};
	for (const auto &c : cases) {
		const int64_t n = tsup_usbdev_requests();
		if (c.div < 0) {
			KT_EXPECT_EQ(param(c.speed, c.cflag), EINVAL);
			KT_EXPECT_EQ(tsup_usbdev_requests(), n);
			continue;
		}
		KT_EXPECT_EQ(param(c.speed, c.cflag), 0);
		// Bit 7 of register 3 turns registers 0 and 1 into the divisor latch, so it must be set
		// before the two bytes and cleared after them. For 300 baud, 10000 is 0x2710: 0x10 goes to
		// register 0 and 0x27 to register 1.
		const req want[] = {
			{3, 0x83}, {0, (uint16_t)(c.div & 0xff)}, {1, (uint16_t)(c.div >> 8)},
			{3, 0x03}, {3, 0}, {3, c.lcr},
		};
		expect_requests(n, want, 6);
	}
	// No control lines: setting one sends nothing.
	const int64_t n = tsup_usbdev_requests();
	offered.methods->ucm_set(offered.arg, offered.port, UCOM_SET_DTR, 1);
	KT_EXPECT_EQ(tsup_usbdev_requests(), n);
	detach();
}
