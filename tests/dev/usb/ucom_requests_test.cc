// The PL2303, CH34x and SUNTAC bridges' control requests on the scripted
// device, byte by byte: the PL2303's class line coding (rate, stop bits,
// parity, data bits) and its vendor set-up; the CH34x's register pairs,
// its rate as a prescaler and divisor of 12 MHz, its line control and
// lines; the SUNTAC's rate codes, UART line control word and lines.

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

extern struct cfattach uplcom_ca;
extern struct cfattach uchcom_ca;
extern struct cfattach uvscom_ca;
extern struct cfattach ubsa_ca;
extern struct cfattach umct_ca;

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
const struct cfparent pspecs[] = {
	{"ucombus", "uplcom", -1}, {"ucombus", "uchcom", -1}, {"ucombus", "uvscom", -1},
	{"ucombus", "ubsa", -1}, {"ucombus", "umct", -1},
};
int anyport[1] = {-1};
struct cfdata tcom_cfdata[] = {
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[0]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[1]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[2]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[3]},
	{"tcom", "tcom", 0, FSTATE_STARRED, anyport, 0, &pspecs[4]},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

struct device self;
alignas(8) uint8_t softc[1024];
struct cfdriver cd = {{}, {}, nullptr, "", DV_DULL, 0, attrs};
struct cfattach *attached;

// The adapter attached on a fresh scripted device whose endpoint 0 takes
// max_packet bytes (the PL2303X's is 64) and whose interface 0 is iface
// (nullptr: the model's own, bulk_only: without its interrupt endpoint);
// whether it offered a port.
bool
plug(struct cfattach *ca, uint16_t vendor, uint16_t product, uint8_t max_packet,
    const uint8_t *iface = nullptr, uint32_t len = 0, bool bulk_only = false)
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
	dev->device_desc.bMaxPacketSize = max_packet;
	if (bulk_only)
		tsup_usbdev_bulk_only();
	if (iface != nullptr)
		tsup_usbdev_config_insert(9, iface, len);
	static const uint8_t accepted[][2] = {
		{0x21, 0x20}, {0x21, 0x22}, {0x21, 0x23}, {0x40, 0x01}, {0x40, 0x9a}, {0x40, 0xa1},
		{0x40, 0xa4}, {0x40, 0x10}, {0x40, 0x11}, {0x40, 0x12}, {0x40, 0xe0}, {0x02, 0x01},
		{0x40, 0x00}, {0x40, 0x02}, {0x40, 0x03}, {0x40, 0x05}, {0x40, 0x07}, {0x40, 0x0a},
		{0x40, 0x0b}, {0x40, 0x0c},
	};
	for (const auto &a : accepted)
		tsup_usbdev_accept(a[0], a[1]);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_EXPECT(ca->ca_devsize <= sizeof(softc));
	cd.cd_name = ca->ca_name;
	snprintf(self.dv_xname, sizeof(self.dv_xname), "%s0", ca->ca_name);
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	self.dv_cfdriver = &cd;
	offers = 0;
	memset(&offered, 0, sizeof(offered));
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = dev;
	uaa.vendor = vendor;
	uaa.product = product;
	KT_EXPECT_EQ(ca->ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	const int s = splvm();
	ca->ca_attach(nullptr, &self, &uaa);
	splx(s);
	attached = ca;
	return offers == 1;
}

// Plugged with the model's own interface, then its bus interrupt-driven.
void
attach(struct cfattach *ca, uint16_t vendor, uint16_t product, uint8_t max_packet)
{
	KT_ASSERT(plug(ca, vendor, product, max_packet));
	(void)usbenv_console();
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
	if (offered.methods->ucm_close != nullptr)
		offered.methods->ucm_close(offered.arg, offered.port);
	const int s = splvm();
	KT_EXPECT_EQ(attached->ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}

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

int
param(speed_t speed, tcflag_t cflag)
{
	struct termios t;
	memset(&t, 0, sizeof(t));
	t.c_ospeed = speed;
	t.c_cflag = cflag;
	return offered.methods->ucm_param(offered.arg, offered.port, &t);
}

void
set(int reg, int onoff)
{
	offered.methods->ucm_set(offered.arg, offered.port, reg, onoff);
}

} // namespace

struct cfdriver ucom_cd = {{nullptr, nullptr}, {nullptr}, nullptr, "ucom", DV_TTY, 0, nullptr};

// Each new setting is one line coding of seven bytes (the rate in little
// endian, then stop bits, parity, data bits); a setting the chip already
// has sends none. The first also sets both lines, off; flow control is
// the vendor request at index 0x41.
KTEST(uplcom, param_sends_the_line_coding_once_per_change)
{
	attach(&uplcom_ca, 0x067b, 0x2303, 8);
	static const struct {
		speed_t speed;
		tcflag_t cflag;
		uint8_t coding[7];
	} cases[] = {
		{9600, CS8, {0x80, 0x25, 0, 0, 0, 0, 8}},
		{115200, CS7 | PARENB, {0x00, 0xc2, 0x01, 0, 0, 2, 7}},
		{300, CS5 | PARENB | PARODD | CSTOPB, {0x2c, 0x01, 0, 0, 2, 1, 5}},
		{3000000, CS6, {0xc0, 0xc6, 0x2d, 0x00, 0, 0, 6}},
	};
	bool first = true;
	for (const auto &c : cases) {
		int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(param(c.speed, c.cflag), 0);
		const req want[] = {{0x21, 0x20, 0, 0, 7}, {0x21, 0x22, 0, 0, 0}};
		expect_requests(n, want, first ? 2 : 1);
		for (int k = 0; k < 7; k++)
			KT_EXPECT_EQ(tsup_usbdev_request((int)n, 8 + k), c.coding[k]);
		first = false;
		n = tsup_usbdev_requests();
		KT_EXPECT_EQ(param(c.speed, c.cflag), 0);
		expect_requests(n, want, 0);
	}
	const int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(param(3000000, CS6 | CRTSCTS), 0);
	const req flow[] = {{0x40, 0x01, 0, 0x41, 0}};
	expect_requests(n, flow, 1);
	detach();
}

// DTR is bit 0 and RTS bit 1 of the control line state, sent only when a
// line changes; a break is the class break request, 0xffff on, 0 off.
// Open is the vendor request 2 at index 0x24.
KTEST(uplcom, lines_break_and_open)
{
	attach(&uplcom_ca, 0x067b, 0x2303, 8);
	int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	const req open[] = {{0x40, 0x01, 2, 0x24, 0}};
	expect_requests(n, open, 1);
	static const struct {
		int reg, onoff;
		int nreq;
		uint8_t request;
		uint16_t value;
	} sets[] = {
		{UCOM_SET_DTR, 1, 1, 0x22, 0x0001}, {UCOM_SET_DTR, 1, 0, 0, 0},
		{UCOM_SET_RTS, 1, 1, 0x22, 0x0003}, {UCOM_SET_DTR, 0, 1, 0x22, 0x0002},
		{UCOM_SET_RTS, 0, 1, 0x22, 0x0000}, {UCOM_SET_RTS, 0, 0, 0, 0},
		{UCOM_SET_BREAK, 1, 1, 0x23, 0xffff}, {UCOM_SET_BREAK, 0, 1, 0x23, 0x0000},
	};
	for (const auto &st : sets) {
		n = tsup_usbdev_requests();
		set(st.reg, st.onoff);
		const req want[] = {{0x21, st.request, st.value, 0, 0}};
		expect_requests(n, want, st.nreq);
	}
	detach();
}

// The PL2303X (a 64-byte endpoint 0, not a class device) opens at index
// 0x44 and runs its set-up of reads and writes; a read it is refused
// fails the open. Its flow control is at index 0x61.
KTEST(uplcom, the_pl2303x_opens_with_its_set_up_sequence)
{
	attach(&uplcom_ca, 0x067b, 0x2303, 64);
	static const uint8_t one[1] = {0};
	tsup_usbdev_answer(0xc0, 0x01, -1, one, 1);
	int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	const req seq[] = {
		{0x40, 0x01, 2, 0x44, 0},
		{0xc0, 0x01, 0x8484, 0, 1}, {0x40, 0x01, 0x0404, 0, 0}, {0xc0, 0x01, 0x8484, 0, 1},
		{0xc0, 0x01, 0x8383, 0, 1}, {0xc0, 0x01, 0x8484, 0, 1}, {0x40, 0x01, 0x0404, 1, 0},
		{0xc0, 0x01, 0x8484, 0, 1}, {0xc0, 0x01, 0x8383, 0, 1}, {0x40, 0x01, 0, 1, 0},
		{0x40, 0x01, 1, 0, 0}, {0x40, 0x01, 2, 0x44, 0},
	};
	expect_requests(n, seq, 12);
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(param(9600, CS8 | CRTSCTS), 0);
	const req flow[] = {{0x21, 0x20, 0, 0, 7}, {0x40, 0x01, 0, 0x61, 0}, {0x21, 0x22, 0, 0, 0}};
	expect_requests(n, flow, 3);
	detach();
	// Only the first read answered: the open stops at the second.
	attach(&uplcom_ca, 0x067b, 0x2303, 64);
	tsup_usbdev_answer(0xc0, 0x01, -1, one, 1);
	tsup_usbdev_answer_times(1);
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), EIO);
	KT_EXPECT(strstr(usbenv_console(), "uplcom_pl2303x_init failed") != nullptr);
	// After the stall, the stack's look at the default pipe's status.
	const req refused[] = {seq[0], seq[1], seq[2], seq[3], {0x82, 0, 0, 0, 2}};
	expect_requests(n, refused, 5);
	detach();
}

namespace {

// What the CH34x answers: its version, and 0x95 reads of register pairs.
void
chip_answers(uint8_t version, uint8_t lcr1, uint8_t lcr2)
{
	const uint8_t ver[8] = {version};
	tsup_usbdev_answer(0xc0, 0x5f, -1, ver, 8);
	const uint8_t any[8] = {0x0e, 0x00};
	tsup_usbdev_answer(0xc0, 0x95, -1, any, 8);
	const uint8_t lcr[8] = {lcr1, lcr2};
	tsup_usbdev_answer(0xc0, 0x95, 0x2518, lcr, 8);
}

} // namespace

// The rate is 12 MHz over a prescaler (1, 8, 64 or 512, doubled) and
// 256 - div, the divisor rounded to the nearest; 307200 and 921600 are
// fixed settings. Register pair 0x12/0x13 takes prescaler and div, then
// 0x14/0x0f the chip's modulation byte, (t + t / 2) / 256 for
// t = 20 MHz / rate + 1100. Rates no setting reaches are
// EINVAL with nothing sent.
KTEST(uchcom, param_sends_the_rate_as_prescaler_and_divisor)
{
	attach(&uchcom_ca, 0x1a86, 0x7523, 8);
	chip_answers(0x30, 0, 0);
	static const struct {
		speed_t speed;
		int error;
		uint8_t pre, div, mod;
	} cases[] = {
		{9600, 0, 2, 0xb2, 0x12},	// 750000 / 78
		{115200, 0, 3, 0xcc, 0x07},	// 6000000 / 52
		{38400, 0, 3, 0x64, 0x09},	// 6000000 / 156
		{57600, 0, 3, 0x98, 0x08},	// 6000000 / 104
		{2400, 0, 1, 0xd9, 0x37},	// 93750 / 39
		{300, 0, 0, 0xd9, 0x8d},	// 11719 / 39
		{307200, 0, 7, 0xd9, 0x06},
		{921600, 0, 7, 0xf3, 0x06},
		{23529, 0, 2, 0xe0, 0x0b},	// 750000 / 31.9, rounded up
		{23530, 0, 3, 0x01, 0x0b},	// 6000000 / 254.99, rounded up
		{96000, 0, 3, 0xc1, 0x07},	// 6000000 / 62.5, a half rounded up
		{46, 0, 0, 0x01, 0xf9},	// 11719 / 254.8, rounded up
		{45, EINVAL, 0, 0, 0},	// 11719 / 260
		{0, EINVAL, 0, 0, 0},
		{3000000, EINVAL, 0, 0, 0},
	};
	for (const auto &c : cases) {
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(param(c.speed, CS8), c.error);
		const req want[] = {
			{0xc0, 0x95, 0x2518, 0, 8}, {0x40, 0x9a, 0x2518, 0, 0},
			{0x40, 0x9a, 0x1312, (uint16_t)(c.pre | c.div << 8), 0},
			{0x40, 0x9a, 0x0f14, c.mod, 0},
		};
		expect_requests(n, want, c.error == 0 ? 4 : 2);
	}
	detach();
}

// Line control keeps the chip's bits 0x50 of LCR1 and 0xf8 of LCR2, sets
// parity enable (0x80) and even 7 or odd 6; only eight data bits are
// taken, refused after the read with nothing written.
KTEST(uchcom, line_control_keeps_the_chips_other_bits)
{
	attach(&uchcom_ca, 0x1a86, 0x7523, 8);
	chip_answers(0x30, 0xff, 0xff);
	static const struct {
		tcflag_t cflag;
		int error;
		uint8_t lcr1, lcr2;
	} cases[] = {
		{CS8, 0, 0x50, 0xf8},
		{CS8 | PARENB, 0, 0xd0, 0xff},
		{CS8 | PARENB | PARODD, 0, 0xd0, 0xfe},
		{CS8 | CSTOPB, 0, 0x50, 0xf8},
		{CS7, EINVAL, 0, 0},
		{CS5 | PARENB, EINVAL, 0, 0},
	};
	for (const auto &c : cases) {
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(param(9600, c.cflag), c.error);
		const req want[] = {
			{0xc0, 0x95, 0x2518, 0, 8},
			{0x40, 0x9a, 0x2518, (uint16_t)(c.lcr1 | c.lcr2 << 8), 0},
			{0x40, 0x9a, 0x1312, 0xb202, 0}, {0x40, 0x9a, 0x0f14, 0x12, 0},
		};
		expect_requests(n, want, c.error == 0 ? 4 : 1);
	}
	detach();
}

// DTR (0x20) and RTS (0x40) are sent inverted: by request 0xa4 from
// version 0x20 on, as register 0x06 twice before it. A break clears bit
// 0x01 of register 0x05 and 0x40 of 0x18, read first; its end sets them.
KTEST(uchcom, lines_and_break_by_version)
{
	static const uint8_t versions[] = {0x30, 0x1f};
	for (uint8_t version : versions) {
		attach(&uchcom_ca, 0x1a86, 0x7523, 8);
		chip_answers(version, 0, 0);
		const uint8_t brk[8] = {0x5a, 0x3c};
		tsup_usbdev_answer(0xc0, 0x95, 0x1805, brk, 8);
		KT_ASSERT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
		static const struct {
			int reg, onoff;
			uint8_t val;	// the lines as set, not yet inverted
		} sets[] = {
			{UCOM_SET_DTR, 0, 0x40}, {UCOM_SET_RTS, 0, 0x00}, {UCOM_SET_RTS, 1, 0x40},
			{UCOM_SET_DTR, 1, 0x60},
		};
		for (const auto &st : sets) {
			const int64_t n = tsup_usbdev_requests();
			set(st.reg, st.onoff);
			const uint8_t inv = (uint8_t)~st.val;
			const req v20[] = {{0x40, 0xa4, inv, 0, 0}};
			const req v1x[] = {{0x40, 0x9a, 0x0606, (uint16_t)(inv | inv << 8), 0}};
			expect_requests(n, version >= 0x20 ? v20 : v1x, 1);
		}
		int64_t n = tsup_usbdev_requests();
		set(UCOM_SET_BREAK, 1);
		const req on[] = {{0xc0, 0x95, 0x1805, 0, 8}, {0x40, 0x9a, 0x1805, 0x3c5a, 0}};
		expect_requests(n, on, 2);
		n = tsup_usbdev_requests();
		set(UCOM_SET_BREAK, 0);
		const req off[] = {{0xc0, 0x95, 0x1805, 0, 8}, {0x40, 0x9a, 0x1805, 0x7c5b, 0}};
		expect_requests(n, off, 2);
		detach();
	}
}

// Open: the version, a clear, 9600 and eight bits, the status pair, the
// line, rate and modulation pairs read back and folded into one reset
// request, 9600 again, then both lines up.
KTEST(uchcom, open_sets_the_chip_up_in_order)
{
	attach(&uchcom_ca, 0x1a86, 0x7523, 8);
	chip_answers(0x30, 0xc3, 0x5a);
	const uint8_t rate[8] = {0x03, 0xb2};
	tsup_usbdev_answer(0xc0, 0x95, 0x1312, rate, 8);
	const uint8_t mod[8] = {0x1f, 0x00};
	tsup_usbdev_answer(0xc0, 0x95, 0x0f14, mod, 8);
	const int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	const req want[] = {
		{0xc0, 0x5f, 0, 0, 8}, {0x40, 0xa1, 0, 0, 0},
		{0x40, 0x9a, 0x1312, 0xb202, 0}, {0x40, 0x9a, 0x0f14, 0x12, 0},
		{0xc0, 0x95, 0x2518, 0, 8}, {0x40, 0x9a, 0x2518, 0x5840, 0},
		{0xc0, 0x95, 0x0706, 0, 8},
		{0xc0, 0x95, 0x2518, 0, 8}, {0xc0, 0x95, 0x1312, 0, 8}, {0xc0, 0x95, 0x0f14, 0, 8},
		// (0xc0 | 0x0a) << 8 | 0x1f; (0x1f & 0xf8) | 3 | 0xb2 << 8
		{0x40, 0xa1, 0xca1f, 0xb21b, 0},
		{0x40, 0x9a, 0x1312, 0xb202, 0}, {0x40, 0x9a, 0x0f14, 0x12, 0},
		{0x40, 0xa4, 0x9f, 0, 0},
	};
	expect_requests(n, want, 14);
	// The status pair's first byte, inverted, is the lines: 0x0e is CTS.
	u_char lsr = 0xee, msr = 0xee;
	offered.methods->ucm_get_status(offered.arg, offered.port, &lsr, &msr);
	KT_EXPECT_EQ(lsr, 0);
	KT_EXPECT_EQ(msr & 0xf0, UMSR_CTS);
	// A second open keeps the status pipe it has and sets the chip up again.
	const int64_t again = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	expect_requests(again, want, 14);
	KT_EXPECT(strstr(usbenv_console(), "cannot open interrupt pipe") == nullptr);
	detach();
}

// A version read refused fails the open with EIO, said, nothing more sent.
KTEST(uchcom, a_refused_version_read_fails_the_open)
{
	attach(&uchcom_ca, 0x1a86, 0x7523, 8);
	const int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), EIO);
	KT_EXPECT(strstr(usbenv_console(), "cannot get version") != nullptr);
	KT_EXPECT_EQ(tsup_usbdev_request((int)n, 1), 0x5f);
	for (int r = (int)n + 1; r < (int)tsup_usbdev_requests(); r++)
		KT_EXPECT(tsup_usbdev_request(r, 0) != 0x40);
	detach();
}

// A refused register read is an error, not zeros: the line control
// stops with EIO and writes nothing.
KTEST(uchcom, a_refused_line_control_read_fails_the_param)
{
	attach(&uchcom_ca, 0x1a86, 0x7523, 8);
	const int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(param(9600, CS8), EIO);
	KT_EXPECT(strstr(usbenv_console(), "cannot get LCR") != nullptr);
	KT_EXPECT_EQ(tsup_usbdev_request((int)n, 1), 0x95);
	for (int r = (int)n + 1; r < (int)tsup_usbdev_requests(); r++)
		KT_EXPECT(tsup_usbdev_request(r, 0) != 0x40);
	detach();
}

namespace {

// Interface 0 with bulk OUT 4, bulk IN 5 and an interrupt IN 6 of `isize';
// `drop' (1 to 3) turns that endpoint into an isochronous one.
void
own_iface(uint8_t *d, uint8_t isize, int drop = 0)
{
	const uint8_t b[30] = {
		9, 4, 0, 0, 3, 0xff, 0, 0, 0,
		7, 5, 0x04, 2, 0x40, 0, 0,
		7, 5, 0x85, 2, 0x40, 0, 0,
		7, 5, 0x86, 3, isize, 0, 1,
	};
	memcpy(d, b, sizeof(b));
	if (drop != 0)
		d[9 + 7 * (drop - 1) + 3] = 1;
}

} // namespace

// Both take their endpoints from the descriptors, in either order; no
// interrupt endpoint is no port, said; the CH34x needs one of 4 bytes.
KTEST(ucom_requests, endpoints_come_from_the_descriptors)
{
	static const struct {
		struct cfattach *ca;
		uint16_t vendor, product;
		int ibufsize, obufsize;
		const char *missing[3];	// bulk out, bulk in, interrupt in
	} drivers[] = {
		{&uplcom_ca, 0x067b, 0x2303, 256, 256, {"Could not find data bulk out",
		    "Could not find data bulk in", "Could not find interrupt in"}},
		{&uchcom_ca, 0x1a86, 0x7523, 256, 256, {"no data bulk out end point",
		    "no data bulk in end point", "no interrupt end point"}},
		{&uvscom_ca, 0x05db, 0x0011, 512, 64, {"Could not find data bulk out",
		    "Could not find data bulk in", "Could not find interrupt in"}},
		{&ubsa_ca, 0x050d, 0x0103, 512, 512, {"Could not find data bulk out",
		    "Could not find data bulk in", "Could not find interrupt in"}},
	};
	for (const auto &d : drivers) {
		uint8_t iface[30];
		own_iface(iface, 4);
		KT_EXPECT(plug(d.ca, d.vendor, d.product, 8, iface, sizeof(iface)));
		KT_EXPECT_EQ(offered.bulkin, 0x85);
		KT_EXPECT_EQ(offered.bulkout, 0x04);
		KT_EXPECT_EQ(offered.ibufsize, d.ibufsize);
		KT_EXPECT_EQ(offered.obufsize, d.obufsize);
		if (offers == 1) {
			const int s = splvm();
			KT_EXPECT_EQ(d.ca->ca_detach(&self, 0), 0);
			splx(s);
		}
		for (int drop = 1; drop <= 3; drop++) {
			(void)usbenv_console();
			own_iface(iface, 4, drop);
			KT_EXPECT(!plug(d.ca, d.vendor, d.product, 8, iface, sizeof(iface)));
			KT_EXPECT(strstr(usbenv_console(), d.missing[drop - 1]) != nullptr);
		}
		(void)usbenv_console();
		KT_EXPECT(!plug(d.ca, d.vendor, d.product, 8, nullptr, 0, true));
		KT_EXPECT(strstr(usbenv_console(), d.missing[2]) != nullptr);
	}
	uint8_t iface[30];
	own_iface(iface, 3);
	KT_EXPECT(!plug(&uchcom_ca, 0x1a86, 0x7523, 8, iface, sizeof(iface)));
	KT_EXPECT(strstr(usbenv_console(), "intr pipe is too short") != nullptr);
}

// Deactivated, an adapter refuses to open.
KTEST(ucom_requests, a_deactivated_adapter_refuses_to_open)
{
	static const struct {
		struct cfattach *ca;
		uint16_t vendor, product;
	} drivers[] = {{&uplcom_ca, 0x067b, 0x2303}, {&uchcom_ca, 0x1a86, 0x7523}};
	for (const auto &d : drivers) {
		attach(d.ca, d.vendor, d.product, 8);
		KT_EXPECT_EQ(d.ca->ca_activate(&self, DVACT_DEACTIVATE), 0);
		KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), EIO);
		detach();
	}
}

// The rate is a code, 0 for 150 up to 10 for 115200, then the line control
// word as a 16550's; a rate without a code is EIO with nothing sent.
KTEST(uvscom, param_sends_the_rate_code_and_line_control)
{
	attach(&uvscom_ca, 0x05db, 0x0011, 8);
	static const struct {
		speed_t speed;
		tcflag_t cflag;
		int error;
		uint16_t code, lcr;
	} cases[] = {
		{150, CS8, 0, 0, 0x03},
		{300, CS8, 0, 1, 0x03},
		{600, CS8, 0, 2, 0x03},
		{1200, CS8, 0, 3, 0x03},
		{2400, CS8, 0, 4, 0x03},
		{4800, CS8, 0, 5, 0x03},
		{9600, CS7 | PARENB, 0, 6, 0x1a},
		{38400, CS8, 0, 8, 0x03},
		{57600, CS8, 0, 9, 0x03},
		{19200, CS5 | PARENB | PARODD | CSTOPB, 0, 7, 0x0c},
		{115200, CS6, 0, 10, 0x01},
		{110, CS8, EIO, 0, 0},
		{230400, CS8, EIO, 0, 0},
	};
	for (const auto &c : cases) {
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(param(c.speed, c.cflag), c.error);
		const req want[] = {{0x40, 0x10, c.code, 0, 0}, {0x40, 0x12, c.lcr, 0, 0}};
		expect_requests(n, want, c.error == 0 ? 2 : 0);
	}
	detach();
}

// The line word starts at 0x08; DTR is bit 0, RTS bit 1, break bit 6,
// each change one request 0x11; a line set as it is sends none.
KTEST(uvscom, lines_and_break_are_one_line_word)
{
	attach(&uvscom_ca, 0x05db, 0x0011, 8);
	static const struct {
		int reg, onoff;
		int nreq;
		uint16_t line;
	} sets[] = {
		{UCOM_SET_DTR, 0, 0, 0}, {UCOM_SET_DTR, 1, 1, 0x09}, {UCOM_SET_DTR, 1, 0, 0},
		{UCOM_SET_RTS, 1, 1, 0x0b}, {UCOM_SET_BREAK, 1, 1, 0x4b}, {UCOM_SET_BREAK, 0, 1, 0x0b},
		{UCOM_SET_DTR, 0, 1, 0x0a}, {UCOM_SET_RTS, 0, 1, 0x08},
	};
	for (const auto &st : sets) {
		const int64_t n = tsup_usbdev_requests();
		set(st.reg, st.onoff);
		const req want[] = {{0x40, 0x11, st.line, 0, 0}};
		expect_requests(n, want, st.nreq);
	}
	detach();
}

// Open reads the unit's status, then waits for its report: a card opens,
// no card (bit 2 of the second byte) is EIO; a refused status read is
// EIO before the pipe. Close shuts the unit down.
KTEST(uvscom, open_waits_for_the_units_word_on_a_card)
{
	static const struct {
		uint8_t report[2];
		int error;
	} cases[] = {
		{{0x04, 0x01}, 0},
		{{0x00, 0x04}, EIO},
		{{0x05, 0x02}, 0},
	};
	for (const auto &c : cases) {
		attach(&uvscom_ca, 0x05db, 0x0011, 8);
		static const uint8_t stat[2] = {0, 0};
		tsup_usbdev_answer(0xc0, 0xd0, 0, stat, 2);
		tsup_usbdev_in_bytes(0x83, c.report, 2);
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), c.error);
		const req rd[] = {{0xc0, 0xd0, 0, 0, 2}};
		expect_requests(n, rd, 1);
		offered.methods->ucm_close(offered.arg, offered.port);
		const req down[] = {{0x40, 0xe0, 0, 0, 0}};
		expect_requests(n + 1, down, 1);
		detach();
	}
	attach(&uvscom_ca, 0x05db, 0x0011, 8);
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), EIO);
	KT_EXPECT(strstr(usbenv_console(), "uvscom_readstat") != nullptr);
	detach();
}

namespace {

int
param_flow(speed_t speed, tcflag_t cflag, tcflag_t iflag)
{
	struct termios t;
	memset(&t, 0, sizeof(t));
	t.c_ospeed = speed;
	t.c_cflag = cflag;
	t.c_iflag = iflag;
	return offered.methods->ucm_param(offered.arg, offered.port, &t);
}

// A Belkin vendor write: request, value, at interface 0, no data.
struct req
belkin(uint8_t request, uint16_t value)
{
	return {0x40, request, value, 0, 0};
}

} // namespace

// Each setting is a vendor write of its own: the rate as 230400 over it
// (an unlisted one taken as 9600), then parity (odd 1, even 2), data bits
// (five 0 to eight 3), stop bits and flow (0x11 hardware, 0x180 software).
// Rate 0 hangs up: flow off and both lines down, first.
KTEST(ubsa, param_sends_one_vendor_write_a_setting)
{
	attach(&ubsa_ca, 0x050d, 0x0103, 8);
	KT_EXPECT_EQ(offered.port, 0);
	KT_EXPECT_EQ(offered.ibufsize, 512);
	KT_EXPECT_EQ(offered.obufsize, 512);
	KT_EXPECT_EQ(offered.opkthdrlen, 0);
	static const struct {
		speed_t speed;
		tcflag_t cflag, iflag;
		uint16_t rate, parity, bits, stop, flow;
	} cases[] = {
		{9600, CS8, 0, 24, 0, 3, 0, 0},
		{230400, CS7 | PARENB, 0, 1, 2, 2, 0, 0},
		{300, CS5 | PARENB | PARODD | CSTOPB | CRTSCTS, 0, 768, 1, 0, 1, 0x11},
		{115200, CS6, IXON, 2, 0, 1, 0, 0x180},
		{57600, CS8, IXOFF, 4, 0, 3, 0, 0x180},
		{110, CS8 | CRTSCTS, IXON, 24, 0, 3, 0, 0x191},
	};
	for (const auto &c : cases) {
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(param_flow(c.speed, c.cflag, c.iflag), 0);
		const req want[] = {belkin(0, c.rate), belkin(3, c.parity), belkin(2, c.bits),
			belkin(1, c.stop), belkin(16, c.flow)};
		expect_requests(n, want, 5);
	}
	// The lines start unknown: the hang-up lowers both, once.
	int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(param_flow(0, CS8, 0), 0);
	const req hangup[] = {belkin(16, 0), belkin(10, 0), belkin(11, 0), belkin(3, 0),
		belkin(2, 3), belkin(1, 0), belkin(16, 0)};
	expect_requests(n, hangup, 7);
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(param_flow(0, CS8, 0), 0);
	const req again[] = {hangup[0], hangup[3], hangup[4], hangup[5], hangup[6]};
	expect_requests(n, again, 5);
	detach();
}

// DTR is request 10 and RTS 11, sent when the line changes (never set
// counts as changed); a break is 12, on 1 and off 0, each time. A port
// past the three the adapter has sends nothing.
KTEST(ubsa, lines_and_break)
{
	attach(&ubsa_ca, 0x050d, 0x0103, 8);
	static const struct {
		int reg, onoff, nreq;
		uint8_t request;
		uint16_t value;
	} sets[] = {
		{UCOM_SET_DTR, 0, 1, 10, 0}, {UCOM_SET_DTR, 0, 0, 0, 0}, {UCOM_SET_RTS, 1, 1, 11, 1},
		{UCOM_SET_RTS, 1, 0, 0, 0}, {UCOM_SET_DTR, 1, 1, 10, 1}, {UCOM_SET_RTS, 0, 1, 11, 0},
		{UCOM_SET_BREAK, 1, 1, 12, 1}, {UCOM_SET_BREAK, 1, 1, 12, 1},
		{UCOM_SET_BREAK, 0, 1, 12, 0},
	};
	for (const auto &st : sets) {
		const int64_t n = tsup_usbdev_requests();
		set(st.reg, st.onoff);
		const req want[] = {belkin(st.request, st.value)};
		expect_requests(n, want, st.nreq);
	}
	int64_t n = tsup_usbdev_requests();
	offered.methods->ucm_set(offered.arg, 3, UCOM_SET_BREAK, 1);
	KT_EXPECT_EQ(tsup_usbdev_requests(), n);
	KT_EXPECT(strstr(usbenv_console(), "invalid port(3)") != nullptr);
	// Open starts the status pipe and sends nothing; deactivated, the
	// adapter refuses it.
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	KT_EXPECT_EQ(tsup_usbdev_requests(), n);
	offered.methods->ucm_close(offered.arg, offered.port);
	KT_EXPECT_EQ(ubsa_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(ubsa_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), ENXIO);
	detach();
}

// The Fusion Quad Lite cards take both lines in one class request 0x22 at
// the interface, DTR bit 0 and RTS bit 1, a line never set counting as
// on; no break and no line settings.
KTEST(ubsa, the_quad_cards_send_both_lines_in_one_class_request)
{
	static const uint16_t products[] = {0x6000, 0x6300};
	for (uint16_t product : products) {
		attach(&ubsa_ca, 0x0af0, product, 8);
		static const struct {
			int reg, onoff, nreq;
			uint16_t value;
		} sets[] = {
			{UCOM_SET_DTR, 1, 1, 0x03}, {UCOM_SET_RTS, 0, 1, 0x01}, {UCOM_SET_RTS, 0, 0, 0},
			{UCOM_SET_DTR, 0, 1, 0x00}, {UCOM_SET_RTS, 1, 1, 0x02}, {UCOM_SET_BREAK, 1, 0, 0},
		};
		for (const auto &st : sets) {
			const int64_t n = tsup_usbdev_requests();
			set(st.reg, st.onoff);
			const req want[] = {{0x21, 0x22, st.value, 0, 0}};
			expect_requests(n, want, st.nreq);
		}
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(param_flow(115200, CS7 | PARENB | CRTSCTS, 0), 0);
		KT_EXPECT_EQ(tsup_usbdev_requests(), n);
		detach();
	}
	// The first card's RTS alone: DTR never set counts as on.
	attach(&ubsa_ca, 0x0af0, 0x6000, 8);
	const int64_t n = tsup_usbdev_requests();
	set(UCOM_SET_RTS, 0);
	const req want[] = {{0x21, 0x22, 0x01, 0, 0}};
	expect_requests(n, want, 1);
	detach();
}

// The listed adapters and cards match; their neighbours do not.
KTEST(ucom_requests, belkin_and_mct_match_their_lists_only)
{
	static const struct {
		struct cfattach *ca;
		uint16_t vendor, product;
		int match;
	} cases[] = {
		{&ubsa_ca, 0x050d, 0x0103, UMATCH_VENDOR_PRODUCT},
		{&ubsa_ca, 0x050d, 0x1203, UMATCH_VENDOR_PRODUCT},
		{&ubsa_ca, 0x056c, 0x8007, UMATCH_VENDOR_PRODUCT},
		{&ubsa_ca, 0x0921, 0x1001, UMATCH_VENDOR_PRODUCT},
		{&ubsa_ca, 0x0565, 0x0001, UMATCH_VENDOR_PRODUCT},
		{&ubsa_ca, 0x0af0, 0x5000, UMATCH_VENDOR_PRODUCT},
		{&ubsa_ca, 0x0af0, 0x6000, UMATCH_VENDOR_PRODUCT},
		{&ubsa_ca, 0x0af0, 0x6300, UMATCH_VENDOR_PRODUCT},
		{&ubsa_ca, 0x16d5, 0x6501, UMATCH_VENDOR_PRODUCT},
		{&ubsa_ca, 0x050d, 0x0104, UMATCH_NONE},
		{&ubsa_ca, 0x050e, 0x0103, UMATCH_NONE},
		{&ubsa_ca, 0x0af0, 0x6001, UMATCH_NONE},
		{&umct_ca, 0x0711, 0x0210, UMATCH_VENDOR_PRODUCT},
		{&umct_ca, 0x0711, 0x0230, UMATCH_VENDOR_PRODUCT},
		{&umct_ca, 0x0711, 0x0200, UMATCH_VENDOR_PRODUCT},
		{&umct_ca, 0x050d, 0x0109, UMATCH_VENDOR_PRODUCT},
		{&umct_ca, 0x0711, 0x0211, UMATCH_NONE},
		{&umct_ca, 0x050d, 0x0103, UMATCH_NONE},
		{&umct_ca, 0x0712, 0x0210, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = c.vendor;
		uaa.product = c.product;
		KT_EXPECT_EQ(c.ca->ca_match(nullptr, nullptr, &uaa), c.match);
	}
}

namespace {

// The MCT adapter's interface 0: data in on interrupt IN 1 of 64 bytes,
// out on bulk OUT 2, the status on interrupt IN 3 of `isize'.
void
mct_iface(uint8_t *d, uint8_t isize)
{
	const uint8_t b[30] = {
		9, 4, 0, 0, 3, 0xff, 0, 0, 0,
		7, 5, 0x81, 3, 64, 0, 1,
		7, 5, 0x02, 2, 0x40, 0, 0,
		7, 5, 0x83, 3, isize, 0, 1,
	};
	memcpy(d, b, sizeof(b));
}

// An MCT vendor write of `len' data bytes at interface 0.
struct req
mct(uint8_t request, uint16_t len)
{
	return {0x40, request, 0, 0, len};
}

void
mct_attach(uint16_t vendor, uint16_t product)
{
	uint8_t iface[30];
	mct_iface(iface, 2);
	KT_ASSERT(plug(&umct_ca, vendor, product, 8, iface, sizeof(iface)));
	(void)usbenv_console();
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	bus->poll_depth = 0;
	if (bus->soft_handle == nullptr)
		bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_ASSERT(bus->soft_handle != nullptr);
	cold = 0;
}

// Request r since `from' carried these data bytes.
void
expect_data(int64_t from, int r, const uint8_t *data, int n)
{
	for (int k = 0; k < n; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)from + r, 8 + k), data[k]);
}

} // namespace

// The rate is four bytes, little endian: 115200 over it on the MCT, a
// code from its table on the Sitecom and the Belkin F5U109 (all ones
// for a rate off the table or 0). The line control byte follows, as a
// 16550's. Attach sets 9600 and eight bits; the Sitecom takes 16 bytes
// out at a time.
KTEST(umct, param_sends_the_rate_then_the_line_control)
{
	static const struct {
		uint16_t vendor, product;
		int obufsize;
		speed_t speed;
		tcflag_t cflag;
		uint32_t rate;
		uint8_t lcr;
	} cases[] = {
		{0x0711, 0x0210, 256, 9600, CS8, 12, 0x03},
		{0x0711, 0x0210, 256, 115200, CS7 | PARENB, 1, 0x1a},
		{0x0711, 0x0210, 256, 300, CS5 | PARENB | PARODD | CSTOPB, 384, 0x0c},
		{0x0711, 0x0210, 256, 50, CS6, 2304, 0x01},
		{0x0711, 0x0210, 256, 0, CS8, 0xffffffffu, 0x03},
		{0x0711, 0x0200, 256, 1200, CS8 | CSTOPB, 96, 0x07},
		{0x0711, 0x0230, 16, 300, CS8, 1, 0x03},
		{0x0711, 0x0230, 16, 600, CS8, 2, 0x03},
		{0x0711, 0x0230, 16, 1200, CS8, 3, 0x03},
		{0x0711, 0x0230, 16, 2400, CS8, 4, 0x03},
		{0x0711, 0x0230, 16, 4800, CS8, 6, 0x03},
		{0x0711, 0x0230, 16, 9600, CS8, 8, 0x03},
		{0x0711, 0x0230, 16, 19200, CS8, 9, 0x03},
		{0x0711, 0x0230, 16, 38400, CS8, 10, 0x03},
		{0x0711, 0x0230, 16, 57600, CS8, 11, 0x03},
		{0x0711, 0x0230, 16, 115200, CS8, 12, 0x03},
		{0x0711, 0x0230, 16, 110, CS7, 0xffffffffu, 0x02},
		{0x050d, 0x0109, 256, 19200, CS8 | PARENB, 9, 0x1b},
		{0x050d, 0x0109, 256, 230400, CS8, 0xffffffffu, 0x03},
	};
	for (const auto &c : cases) {
		mct_attach(c.vendor, c.product);
		KT_EXPECT_EQ(offered.ibufsize, 256);
		KT_EXPECT_EQ(offered.obufsize, c.obufsize);
		KT_EXPECT_EQ(offered.bulkin, 0x81);
		KT_EXPECT_EQ(offered.bulkout, 0x02);
		KT_EXPECT_EQ(offered.opkthdrlen, 0);
		KT_EXPECT_EQ(offered.port, UCOM_UNK_PORTNO);
		// Attach's two are the last it sent.
		const int64_t n = tsup_usbdev_requests();
		KT_ASSERT(n >= 2);
		const req init[] = {mct(5, 4), mct(7, 1)};
		expect_requests(n - 2, init, 2);
		const bool coded = c.product != 0x0210 && c.product != 0x0200;
		const uint8_t r9600[4] = {(uint8_t)(coded ? 8 : 12), 0, 0, 0};
		expect_data(n - 2, 0, r9600, 4);
		const uint8_t eight[1] = {0x03};
		expect_data(n - 2, 1, eight, 1);
		KT_EXPECT_EQ(param(c.speed, c.cflag), 0);
		const req want[] = {mct(5, 4), mct(7, 1)};
		expect_requests(n, want, 2);
		const uint8_t rate[4] = {(uint8_t)c.rate, (uint8_t)(c.rate >> 8),
			(uint8_t)(c.rate >> 16), (uint8_t)(c.rate >> 24)};
		expect_data(n, 0, rate, 4);
		expect_data(n, 1, &c.lcr, 1);
		detach();
	}
}

// DTR and RTS are bits 0 and 1 of the modem control byte, request 10,
// with OUT2 (0x08) while either is up; a line set as it is sends none.
// A break is the line control with 0x40, its end the line control kept.
// Open sets eight bits again.
KTEST(umct, lines_break_and_open)
{
	mct_attach(0x0711, 0x0210);
	KT_EXPECT_EQ(param(9600, CS7 | PARENB | PARODD), 0);
	static const struct {
		int reg, onoff, nreq;
		uint8_t request, value;
	} sets[] = {
		{UCOM_SET_DTR, 0, 0, 0, 0}, {UCOM_SET_DTR, 1, 1, 10, 0x09},
		{UCOM_SET_DTR, 1, 0, 0, 0}, {UCOM_SET_RTS, 1, 1, 10, 0x0b},
		{UCOM_SET_DTR, 0, 1, 10, 0x0a}, {UCOM_SET_RTS, 0, 1, 10, 0x00},
		{UCOM_SET_RTS, 0, 0, 0, 0}, {UCOM_SET_BREAK, 1, 1, 7, 0x4a},
		{UCOM_SET_BREAK, 0, 1, 7, 0x0a},
	};
	for (const auto &st : sets) {
		const int64_t n = tsup_usbdev_requests();
		set(st.reg, st.onoff);
		const req want[] = {mct(st.request, 1)};
		expect_requests(n, want, st.nreq);
		if (st.nreq == 1)
			expect_data(n, 0, &st.value, 1);
	}
	int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), 0);
	const req open[] = {mct(7, 1)};
	expect_requests(n, open, 1);
	const uint8_t eight[1] = {0x03};
	expect_data(n, 0, eight, 1);
	// The break after open keeps the line control open set.
	n = tsup_usbdev_requests();
	set(UCOM_SET_BREAK, 1);
	const uint8_t brk[1] = {0x43};
	expect_requests(n, open, 1);
	expect_data(n, 0, brk, 1);
	offered.methods->ucm_close(offered.arg, offered.port);
	KT_EXPECT_EQ(umct_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(umct_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), EIO);
	KT_EXPECT_EQ(tsup_usbdev_requests(), n);
	detach();
}

// The data come in on the interrupt endpoint that is not two bytes; no
// two-byte one, no data endpoint or no bulk out is no port, said.
KTEST(umct, endpoints_come_from_their_sizes)
{
	static const struct {
		int at;			// the endpoint byte changed, and to what
		uint8_t value;
		const char *said;
	} cases[] = {
		{9 + 7 * 2 + 4, 4, "Could not find interrupt in"},
		{9 + 7 * 0 + 4, 2, "Could not find data bulk in"},
		{9 + 7 * 0 + 3, 2, "Could not find data bulk in"},
		{9 + 7 * 1 + 3, 3, "Could not find data bulk out"},
		{9 + 7 * 1 + 2, 0x82, "Could not find data bulk out"},
	};
	for (const auto &c : cases) {
		uint8_t iface[30];
		mct_iface(iface, 2);
		iface[c.at] = c.value;
		(void)usbenv_console();
		KT_EXPECT(!plug(&umct_ca, 0x0711, 0x0210, 8, iface, sizeof(iface)));
		KT_EXPECT(strstr(usbenv_console(), c.said) != nullptr);
	}
}

// Only deactivation is taken; after it an open is refused with EIO and
// reaches no chip.
KTEST(ucom_requests, deactivated_bridges_refuse_to_open)
{
	static const struct {
		struct cfattach *ca;
		uint16_t vendor, product;
		uint8_t max_packet;
	} cases[] = {
		{&uplcom_ca, 0x067b, 0x2303, 64},
		{&uchcom_ca, 0x1a86, 0x7523, 8},
		{&uvscom_ca, 0x05db, 0x0011, 8},
	};
	for (const auto &c : cases) {
		attach(c.ca, c.vendor, c.product, c.max_packet);
		KT_EXPECT_EQ(c.ca->ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
		KT_EXPECT_EQ(c.ca->ca_activate(&self, DVACT_DEACTIVATE), 0);
		const int64_t n = tsup_usbdev_requests();
		KT_EXPECT_EQ(offered.methods->ucm_open(offered.arg, offered.port), EIO);
		KT_EXPECT_EQ(tsup_usbdev_requests(), n);
		detach();
	}
}
