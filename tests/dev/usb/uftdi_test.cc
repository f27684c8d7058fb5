// The FTDI adapters on the scripted device (bulk IN 1, OUT 2): each vendor
// request as the device sees it (type 0x40, request, value, index with the
// port low), the rate codes, the line and flow settings, and the one-byte
// header of the SIO's data.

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

extern struct cfattach uftdi_ca;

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
const struct cfparent pspec = {"ucombus", "uftdi", -1};
int anyport[1] = {-1};
struct cfdata tcom_cfdata[] = {
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

struct device self;
alignas(8) uint8_t softc[1024];
struct cfdriver cd = {{}, {}, nullptr, "uftdi", DV_DULL, 0, attrs};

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
	for (uint8_t r = 0; r <= 4; r++)
		tsup_usbdev_accept(0x40, r);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(uftdi_ca.ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "uftdi0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &cd;
	offers = 0;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = dev;
	uaa.vendor = 0x0403;
	uaa.product = product;
	KT_EXPECT_EQ(uftdi_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	const int s = splvm();
	uftdi_ca.ca_attach(nullptr, &self, &uaa);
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
	KT_EXPECT_EQ(uftdi_ca.ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}

struct req {
	uint8_t request;
	uint16_t value, index;
};

// The requests since `from' are exactly these, vendor writes without data.
void
expect_requests(int64_t from, const req *want, int n)
{
	KT_ASSERT_EQ(tsup_usbdev_requests(), from + n);
	for (int i = 0; i < n; i++) {
		const int r = (int)from + i;
		const int64_t bytes[8] = {0x40, want[i].request, want[i].value & 0xff,
			want[i].value >> 8, want[i].index & 0xff, want[i].index >> 8, 0, 0};
		for (int k = 0; k < 8; k++)
			KT_EXPECT_EQ(tsup_usbdev_request(r, k), bytes[k]);
	}
}

int
param(speed_t speed, tcflag_t cflag, tcflag_t iflag = 0)
{
	struct termios t;
	memset(&t, 0, sizeof(t));
	t.c_ospeed = speed;
	t.c_cflag = cflag;
	t.c_iflag = iflag;
	t.c_cc[VSTART] = 0x11;
	t.c_cc[VSTOP] = 0x13;
	return offered.methods->ucm_param(offered.arg, offered.port, &t);
}

} // namespace

struct cfdriver ucom_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "ucom", DV_TTY, 0, nullptr};

KTEST(uftdi, only_listed_adapters_are_matched)
{
	static const struct {
		uint16_t vendor, product;
		int match;
	} cases[] = {
		{0x0403, 0x6001, UMATCH_VENDOR_PRODUCT},
		{0x0403, 0x8372, UMATCH_VENDOR_PRODUCT},
		{0x0403, 0x6002, UMATCH_NONE},
		{0x0404, 0x6001, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = c.vendor;
		uaa.product = c.product;
		KT_EXPECT_EQ(uftdi_ca.ca_match(nullptr, nullptr, &uaa), c.match);
	}
}

// The open: a reset, 9600 8N2 with no flow control, then RTS/CTS.
KTEST(uftdi, open_resets_then_sets_the_line_and_rts_cts)
{
	attach(0x6001);
	KT_EXPECT_EQ(offered.port, 1);
	KT_EXPECT_EQ(offered.bulkin, 0x81);
	KT_EXPECT_EQ(offered.bulkout, 0x02);
	KT_EXPECT_EQ(offered.opkthdrlen, 0);
	KT_EXPECT_EQ(offered.obufsize, 256u);
	KT_EXPECT_EQ(offered.ibufsize, 512u);
	const int64_t n = tsup_usbdev_requests();
	KT_ASSERT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	static const req want[] = {
		{0, 0, 1}, {3, 0x4138, 1}, {4, 0x1008, 1}, {2, 0, 1}, {2, 0, 0x0101},
	};
	expect_requests(n, want, 5);
	// Only deactivation is taken; then an open reaches no chip.
	KT_EXPECT_EQ(uftdi_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(uftdi_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	const int64_t m = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), EIO);
	KT_EXPECT_EQ(tsup_usbdev_requests(), m);
	detach();
}

// Each rate's code on both kinds of chip; a rate a chip lacks is refused
// before anything goes out.
KTEST(uftdi, rates_go_out_as_the_chips_codes)
{
	static const struct {
		speed_t speed;
		int am, sio;	// -1: refused
	} rates[] = {
		{300, 10000, 0}, {600, 5000, 1}, {1200, 2500, 2}, {2400, 1250, 3},
		{4800, 625, 4}, {9600, 0x4138, 5}, {19200, 0x809c, 6}, {38400, 0xc04e, 7},
		{57600, 52, 8}, {115200, 26, 9}, {230400, 13, -1}, {460800, 0x4006, -1},
		{921600, 0x8003, -1}, {110, -1, -1}, {14400, -1, -1}, {115201, -1, -1},
		{0, -1, -1},
	};
	for (int chip = 0; chip < 2; chip++) {
		attach(chip == 0 ? 0x6001 : 0x8372);
		for (const auto &r : rates) {
			const int code = chip == 0 ? r.am : r.sio;
			const int64_t n = tsup_usbdev_requests();
			if (code < 0) {
				KT_EXPECT_EQ(param(r.speed, CS8), EINVAL);
				KT_EXPECT_EQ(tsup_usbdev_requests(), n);
				continue;
			}
			KT_EXPECT_EQ(param(r.speed, CS8), 0);
			const req want[] = {{3, (uint16_t)code, 1}, {4, 8, 1}, {2, 0, 1}};
			expect_requests(n, want, 3);
		}
		detach();
	}
}

// Data bits, stop bits and parity in SET_DATA; flow control in the index's
// high byte, XON/XOFF with its two characters as the value; a break keeps
// the line's settings.
KTEST(uftdi, line_and_flow_settings_and_the_modem_lines)
{
	attach(0x6001);
	static const struct {
		tcflag_t cflag, iflag;
		uint16_t data, flow_value, flow_index;
	} lines[] = {
		{CS5, 0, 5, 0, 1},
		{CS6 | CSTOPB, 0, 0x1006, 0, 1},
		{CS7 | PARENB, 0, 0x0207, 0, 1},
		{CS8 | PARENB | PARODD, 0, 0x0108, 0, 1},
		{CS8 | PARODD, 0, 8, 0, 1},
		{CS8 | CRTSCTS, IXON, 8, 0, 0x0101},
		{CS8, IXON, 8, 0x1311, 0x0401},
		{CS8, IXOFF, 8, 0x1311, 0x0401},
		{CS7 | CSTOPB | PARENB | PARODD, 0, 0x1107, 0, 1},
	};
	for (const auto &l : lines) {
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(param(9600, l.cflag, l.iflag), 0);
		const req want[] = {{3, 0x4138, 1}, {4, l.data, 1}, {2, l.flow_value, l.flow_index}};
		expect_requests(n, want, 3);
	}
	static const struct {
		int reg, onoff;
		uint8_t request;
		uint16_t value;
	} sets[] = {
		{UCOM_SET_DTR, 1, 1, 0x0101}, {UCOM_SET_DTR, 0, 1, 0x0100},
		{UCOM_SET_RTS, 1, 1, 0x0202}, {UCOM_SET_RTS, 0, 1, 0x0200},
		{UCOM_SET_BREAK, 1, 4, 0x5107}, {UCOM_SET_BREAK, 0, 4, 0x1107},
	};
	for (const auto &st : sets) {
		const int64_t n = tsup_usbdev_requests();
		offered.methods->ucm_set(offered.arg, offered.port, st.reg, st.onoff);
		const req want[] = {{st.request, st.value, 1}};
		expect_requests(n, want, 1);
	}
	detach();
}

// Received data starts with the modem and line status; the SIO's sent data
// behind a byte of the port and the length times 4.
KTEST(uftdi, status_bytes_are_taken_and_the_sio_header_made)
{
	attach(0x6001);
	static const struct {
		uint8_t b[4];
		uint32_t count;
		u_char msr, lsr;
		uint32_t skipped;
	} reads[] = {
		{{0x31, 0x60, 'a', 'b'}, 4, 0x30, 0x60, 2},
		{{0xf0, 0x01}, 2, 0xf0, 0x01, 2},
		{{0x00, 0x00}, 1, 0xf0, 0x01, 0},
		{{0x0f, 0x9f}, 2, 0x00, 0x9f, 2},
	};
	for (const auto &r : reads) {
		u_char buf[4];
		memcpy(buf, r.b, 4);
		u_char *ptr = buf;
		uint32_t count = r.count;
		offered.methods->ucm_read(offered.arg, offered.port, &ptr, &count);
		KT_EXPECT_EQ(ptr - buf, (ptrdiff_t)r.skipped);
		KT_EXPECT_EQ(count, r.skipped == 0 ? 0u : r.count);
		u_char lsr = 0xee, msr = 0xee;
		offered.methods->ucm_get_status(offered.arg, offered.port, &lsr, &msr);
		KT_EXPECT_EQ(msr, r.msr);
		KT_EXPECT_EQ(lsr, r.lsr);
	}
	u_char to[8], from[3] = {'x', 'y', 'z'};
	uint32_t count = 3;
	offered.methods->ucm_write(offered.arg, offered.port, to, from, &count);
	KT_EXPECT_EQ(count, 3u);
	KT_EXPECT_EQ(memcmp(to, from, 3), 0);
	detach();

	attach(0x8372);
	KT_EXPECT_EQ(offered.opkthdrlen, 1);
	KT_EXPECT_EQ(offered.obufsize, 63u);
	memset(to, 0, sizeof(to));
	count = 3;
	offered.methods->ucm_write(offered.arg, offered.port, to, from, &count);
	KT_EXPECT_EQ(count, 4u);
	KT_EXPECT_EQ(to[0], 1 | 3 << 2);
	KT_EXPECT_EQ(memcmp(to + 1, from, 3), 0);
	detach();
}

// The port's buffers on a high-speed adapter (the stack takes its bulk
// packets as 512 bytes): input 512, output at most 256 and on the SIO, less
// its one-byte header, 63; no bulk endpoint one way, no port.
KTEST(uftdi, buffers_follow_the_chip_and_a_missing_endpoint_offers_no_port)
{
	static int mangle;	// 0: none, else the configuration byte set to 3
	static const struct {
		uint16_t product;
		int mangle;
		int ibuf, obuf, hdr;	// ibuf -1: no port; obuf 0: "in", 1: "out" missing
	} cases[] = {
		{0x6001, 0, 512, 256, 0},
		{0x8372, 0, 512, 63, 1},
		{0x6001, 21, -1, 0, 0},
		{0x6001, 28, -1, 1, 0},
		{0x8372, 21, -1, 0, 0},
	};
	for (const auto &c : cases) {
		mangle = c.mangle;
		(void)usbenv_console();
		attach(c.product, [] {
			if (mangle != 0)
				tsup_usbdev_config_set((uint32_t)mangle, 3);
		});
		const char *out = usbenv_console();
		if (c.ibuf < 0) {
			KT_EXPECT_EQ(offers, 0);
			KT_EXPECT(usbenv_has_line(out, c.obuf == 0 ? "uftdi0: Could not find data bulk in" :
			    "uftdi0: Could not find data bulk out"));
		} else {
			KT_ASSERT_EQ(offers, 1);
			KT_EXPECT_EQ(offered.port, 1);
			KT_EXPECT_EQ(offered.bulkin, 0x81);
			KT_EXPECT_EQ(offered.bulkout, 0x02);
			KT_EXPECT_EQ(offered.ibufsize, (u_int)c.ibuf);
			KT_EXPECT_EQ(offered.ibufsizepad, (u_int)c.ibuf);
			KT_EXPECT_EQ(offered.obufsize, (u_int)c.obuf);
			KT_EXPECT_EQ(offered.opkthdrlen, c.hdr);
		}
		KT_EXPECT_EQ(uftdi_ca.ca_detach(&self, 0), 0);
	}
}
