// The USB remote-control receiver's packet parser and RC6 decoder on byte
// streams built here from half-bit levels, its parameter word, and the
// driver on the receiver model.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "dev/ir/cirvar.h"
#include "dev/usb/irmcevar.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/runner/ktest.h"

struct cfdriver cir_cd = {{}, {}, nullptr, "cir", DV_DULL, 0, nullptr};
extern struct cfattach irmce_ca;

namespace {

struct kuio {
	struct iovec iov;
	struct uio uio;
	kuio(void *b, size_t n, enum uio_rw rw)
	{
		iov = {b, n};
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (int)n;
		uio.uio_rw = rw;
	}
};

} // namespace

namespace {

// RC6 half-bit levels: leader, start bit, mode bits, the double trailer
// bit, then `nbits` data bits of `value`, most significant first.
int
rc6_levels(uint32_t value, int nbits, uint8_t mode, uint8_t *h)
{
	int n = 0;
	for (int i = 0; i < 6; i++)
		h[n++] = 1;
	h[n++] = 0;
	h[n++] = 0;
	h[n++] = 1;
	h[n++] = 0;
	for (int i = 2; i >= 0; i--) {
		const uint8_t b = (mode >> i) & 1;
		h[n++] = b;
		h[n++] = (uint8_t)!b;
	}
	h[n++] = 0;
	h[n++] = 0;
	h[n++] = 1;
	h[n++] = 1;
	for (int i = nbits - 1; i >= 0; i--) {
		const uint8_t b = (value >> i) & 1;
		h[n++] = b;
		h[n++] = (uint8_t)!b;
	}
	return n;
}

// The receiver's bytes for those levels: runs as pulses and spaces of 50 µs
// units, a long space to end, cut into data packets of at most 16 bytes.
size_t
rc6_bytes(const uint8_t *h, int n, uint8_t *out)
{
	uint8_t runs[300];
	size_t nr = 0;
	for (int i = 0; i < n;) {
		int j = i;
		while (j < n && h[j] == h[i])
			j++;
		static const uint8_t units[] = {0, 9, 18, 26, 0, 0, 53};
		const int len = j - i;
		KASSERT(len <= 6 && units[len] != 0);
		runs[nr++] = (uint8_t)((h[i] != 0 ? 0x80 : 0) | units[len]);
		i = j;
	}
	if (h[n - 1] == 0)
		runs[nr - 1] = 0x7f;	// the last space runs on
	else
		runs[nr++] = 0x7f;
	size_t o = 0;
	for (size_t i = 0; i < nr; i += 16) {
		const size_t k = MIN((size_t)16, nr - i);
		out[o++] = (uint8_t)(0x80 | k);
		memcpy(out + o, runs + i, k);
		o += k;
	}
	return o;
}

struct irmce_softc rc;
struct device rc_dev;

// A receiver record with no hardware behind it, named for its messages.
void
fresh_rc()
{
	memset(&rc, 0, sizeof(rc));
	memset(&rc_dev, 0, sizeof(rc_dev));
	strlcpy(rc_dev.dv_xname, "irmce0", sizeof(rc_dev.dv_xname));
	rc.sc_dev = &rc_dev;
}

int
parse(const uint8_t *b, size_t n, uint32_t *codes, size_t ncodes, int *got)
{
	kuio u(codes, ncodes * 4, UIO_READ);
	const int error = irmce_parse(&rc, b, (uint32_t)n, &u.uio);
	*got = (int)(ncodes * 4 - (size_t)u.uio.uio_resid) / 4;
	return error;
}

} // namespace

KTEST(irmce, rc6_codes_decode_from_pulse_and_space_lengths)
{
	proc_boot(false);
	struct {
		uint32_t value;
		int nbits;
		uint8_t mode;
	} const rows[] = {
		{0x800f0426, 32, 6}, {0x0c, 16, 0}, {0xffff, 16, 0}, {0x1234, 16, 0},
		{0x00000001, 32, 6}, {0x5a, 8, 5},
	};
	for (const auto &r : rows) {
		fresh_rc();
		irmce_reset_decoder(&rc);
		uint8_t h[100], b[200];
		const int n = rc6_levels(r.value, r.nbits, r.mode, h);
		const size_t len = rc6_bytes(h, n, b);
		uint32_t codes[2] = {};
		int got = 0;
		KT_EXPECT_EQ(parse(b, len, codes, 2, &got), 0);
		KT_ASSERT_EQ(got, 1);
		KT_EXPECT_EQ(codes[0], r.value);
		if (r.nbits == 16)
			KT_EXPECT_LT(codes[0], 65536u);
		KT_EXPECT_EQ(rc.sc_rc6_count, 0);
	}
}

KTEST(irmce, packet_headers_commands_and_bad_lengths)
{
	proc_boot(false);
	uint8_t h[100], code[200];
	const int n = rc6_levels(0x1234, 16, 0, h);
	const size_t len = rc6_bytes(h, n, code);
	struct {
		uint8_t prefix[4];
		size_t nprefix;
		int want_error, want_codes;
	} const rows[] = {
		{{0x95}, 1, EIO, 0},			// 21 bytes announced
		{{0x9f, 0x14, 0x99}, 3, 0, 1},		// one byte skipped
		{{0x9f, 0x15, 0x99, 0x99}, 4, 0, 1},	// two skipped
		{{0x00, 0x9f, 0x42}, 3, 0, 1},
		{{0xff, 0x0b, 0x01, 0x02}, 4, 0, 1},
		{{0x80}, 1, 0, 1},			// an empty packet
		{{0x9f, 0x77}, 2, 0, 1},		// no count: back to a header
		// Every command the receiver follows with data, and its neighbours
		// that have none.
		{{0x9f, 0x04, 0x99, 0x99}, 4, 0, 1},
		{{0x9f, 0x06, 0x99, 0x99}, 4, 0, 1},
		{{0x9f, 0x0c, 0x99, 0x99}, 4, 0, 1},
		{{0x9f, 0x01, 0x99}, 3, 0, 1},
		{{0x9f, 0x08, 0x99}, 3, 0, 1},
		{{0x9f, 0x00}, 2, 0, 1},
		{{0x9f, 0x02}, 2, 0, 1},
		{{0x9f, 0x03}, 2, 0, 1},
		{{0x9f, 0x05}, 2, 0, 1},
		{{0x9f, 0x07}, 2, 0, 1},
		{{0x9f, 0x09}, 2, 0, 1},
		{{0x9f, 0x0b}, 2, 0, 1},
		{{0x9f, 0x0d}, 2, 0, 1},
		{{0x9f, 0x13}, 2, 0, 1},
		{{0x9f, 0x16}, 2, 0, 1},
		{{0xff, 0x0a}, 2, 0, 1},
		{{0xfe, 0x0b}, 2, 0, 1},
		{{0x00, 0x9e}, 2, 0, 1},
	};
	for (const auto &r : rows) {
		fresh_rc();
		irmce_reset_decoder(&rc);
		uint8_t b[300];
		memcpy(b, r.prefix, r.nprefix);
		memcpy(b + r.nprefix, code, len);
		uint32_t codes[2] = {};
		int got = 0;
		KT_EXPECT_EQ(parse(b, r.nprefix + len, codes, 2, &got), r.want_error);
		KT_EXPECT_EQ(got, r.want_codes);
		if (got == 1)
			KT_EXPECT_EQ(codes[0], 0x1234u);
	}
}

KTEST(irmce, half_bit_lengths_and_rejected_codes)
{
	proc_boot(false);
	struct {
		uint8_t sample;
		int halfbits;	// -1: parsing error, held half-bits dropped
	} const lengths[] = {
		{0x8c, 1}, {0x8d, -1}, {0x86, 1}, {0x85, -1}, {0x0e, 2}, {0x15, 2}, {0x16, -1}, {0x17, 3},
		{0x1d, 3}, {0x1e, -1}, {0xb0, 6}, {0xb8, 6}, {0xb9, -1},
	};
	for (const auto &l : lengths) {
		fresh_rc();
		irmce_reset_decoder(&rc);
		const uint8_t b[] = {0x82, 0x89, l.sample};
		int got = 0;
		uint32_t c;
		KT_EXPECT_EQ(parse(b, sizeof(b), &c, 1, &got), 0);
		KT_EXPECT_EQ(rc.sc_rc6_count, l.halfbits < 0 ? 0 : 1 + l.halfbits);
	}
	// Codes that fail a check are dropped and the next one still decodes.
	uint8_t h[100];
	struct {
		int index;	// half-bit flipped
	} const bad[] = {{2}, {7}, {9}, {10}, {25}};
	for (const auto &f : bad) {
		fresh_rc();
		irmce_reset_decoder(&rc);
		int n = rc6_levels(0x0c, 16, 0, h);
		// Flipping one level of a pair makes it equal; the runs stay encodable.
		h[f.index] = (uint8_t)!h[f.index];
		uint8_t b[400];
		size_t len = rc6_bytes(h, n, b);
		n = rc6_levels(0x0d, 16, 0, h);
		len += rc6_bytes(h, n, b + len);
		uint32_t codes[2] = {};
		int got = 0;
		KT_EXPECT_EQ(parse(b, len, codes, 2, &got), 0);
		KT_EXPECT_EQ(got, 1);
		KT_EXPECT_EQ(codes[0], 0x0du);
	}
	// The least code, leader to trailer with no data bits (20 half-bits),
	// and one of a single bit.
	static const struct {
		uint32_t value;
		int nbits;
	} least[] = {{0, 0}, {1, 1}, {0, 1}};
	for (const auto &q : least) {
		fresh_rc();
		irmce_reset_decoder(&rc);
		const int n = rc6_levels(q.value, q.nbits, 0, h);
		KT_EXPECT_EQ(n, 20 + 2 * q.nbits);
		uint8_t b[100];
		const size_t len = rc6_bytes(h, n, b);
		uint32_t code = 0xdead;
		int one = 0;
		KT_EXPECT_EQ(parse(b, len, &code, 1, &one), 0);
		KT_EXPECT_EQ(one, 1);
		KT_EXPECT_EQ(code, q.value);
	}
	// Too short a code.
	fresh_rc();
	const uint8_t s[] = {0x83, 0xb5, 0x12, 0x7f};
	int got = 0;
	uint32_t c;
	KT_EXPECT_EQ(parse(s, sizeof(s), &c, 1, &got), 0);
	KT_EXPECT_EQ(got, 0);
}

KTEST(irmce, a_code_longer_than_the_store_is_dropped)
{
	proc_boot(false);
	fresh_rc();
	uint8_t b[400];
	size_t o = 0;
	// 300 one-half-bit alternations, then the end.
	for (int p = 0; p < 20; p++) {
		b[o++] = 0x90;
		for (int i = 0; i < 16; i++)
			b[o++] = (uint8_t)((i % 2 != 0 ? 0x80 : 0) | 9);
	}
	b[o++] = 0x81;
	b[o++] = 0x7f;
	uint32_t c;
	int got = 0;
	KT_EXPECT_EQ(parse(b, o, &c, 1, &got), 0);
	KT_EXPECT_EQ(got, 0);
	KT_EXPECT_EQ(rc.sc_rc6_count, 0);
}

KTEST(irmce, setparams_takes_0_or_1)
{
	proc_boot(false);
	fresh_rc();
	struct cir_params p = {2};
	KT_EXPECT_EQ(irmce_cir_methods.im_setparams(&rc, &p), EINVAL);
	p.raw = 1;
	KT_EXPECT_EQ(irmce_cir_methods.im_setparams(&rc, &p), 0);
	KT_EXPECT_EQ(rc.sc_raw, 1);
	kuio u(&p, 4, UIO_WRITE);
	KT_EXPECT_EQ(irmce_cir_methods.im_write(&rc, &u.uio, 0), EIO);
}

// The driver on the receiver model (tests/dev/ir/host/irmce_models.cc):
// attach, the reset command at open, decoded and raw reads.
namespace {

constexpr int ADDR = 5;

struct usb_device udev;
uint8_t cdesc[256];
struct usb_interface ifc;
struct device self;

const char *
attach_model(int variant)
{
	KT_EXPECT(usbenv_take_model(&udev, "irmcedev.plug", variant, "irmcedev.addr", ADDR, cdesc,
	    sizeof(cdesc), &ifc, 1));
	memset(&self, 0, sizeof(self));
	memset(&rc, 0, sizeof(rc));
	strlcpy(self.dv_xname, "irmce0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &rc;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.port = 1;
	uiaa.configno = 1;
	uiaa.device = &udev;
	uiaa.interface = &ifc;
	uiaa.vendor = UGETW(udev.device_desc.idVendor);
	uiaa.product = UGETW(udev.device_desc.idProduct);
	KT_EXPECT_EQ(irmce_ca.ca_match(nullptr, nullptr, &uiaa), UMATCH_VENDOR_PRODUCT);
	uiaa.product++;
	KT_EXPECT_EQ(irmce_ca.ca_match(nullptr, nullptr, &uiaa), UMATCH_NONE);
	uiaa.product--;
	irmce_ca.ca_attach(nullptr, &self, &uiaa);
	return usbenv_console();
}

void
send(const uint8_t *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		(void)hw_test_hook("irmcedev.byte", b[i]);
	(void)hw_test_hook("irmcedev.send", 0);
}

int
mread(void *buf, size_t n, int *got)
{
	kuio u(buf, n, UIO_READ);
	const int error = irmce_cir_methods.im_read(&rc, &u.uio, 0);
	*got = (int)(n - (size_t)u.uio.uio_resid);
	return error;
}

} // namespace

KTEST(irmce_usb, open_resets_the_receiver_and_reads_decode_codes)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	const char *text = attach_model(0);
	// The child's print routine names it; the test has no configuration for it.
	KT_EXPECT_STREQ(text, ": Zorvex IR receiver, rev 2.00/1.00, addr 5\n"
	    "cir at irmce0 not configured\n");
	KT_EXPECT_EQ(rc.sc_bulkin_ep, 0x82);
	KT_EXPECT_EQ(rc.sc_bulkout_ep, 0x01);
	KT_EXPECT_EQ(rc.sc_bulkin_maxpktsize, 512);
	KT_ASSERT_EQ(irmce_cir_methods.im_open(&rc, FREAD, 0, curlwp), 0);
	KT_EXPECT_EQ(hw_test_hook("irmcedev.out", 0), 3);
	KT_EXPECT_EQ(hw_test_hook("irmcedev.out", 1), 0x00);
	KT_EXPECT_EQ(hw_test_hook("irmcedev.out", 2), 0xff);
	KT_EXPECT_EQ(hw_test_hook("irmcedev.out", 3), 0xaa);
	// Two codes after a command, cut into USB packets across the receiver's
	// own packet boundaries.
	uint8_t h[100], b[300];
	size_t len = 0;
	b[len++] = 0x9f;
	b[len++] = 0x15;
	b[len++] = 0x01;
	b[len++] = 0x02;
	int n = rc6_levels(0x800f0426, 32, 6, h);
	len += rc6_bytes(h, n, b + len);
	n = rc6_levels(0x1234, 16, 0, h);
	len += rc6_bytes(h, n, b + len);
	for (size_t off = 0; off < len; off += 20)
		send(b + off, MIN((size_t)20, len - off));
	uint32_t codes[2] = {};
	int got = 0;
	KT_EXPECT_EQ(mread(codes, sizeof(codes), &got), 0);
	KT_EXPECT_EQ(got, 8);
	KT_EXPECT_EQ(codes[0], 0x800f0426u);
	KT_EXPECT_EQ(codes[1], 0x1234u);
	// Raw mode hands over one packet as it came.
	struct cir_params p = {1};
	KT_EXPECT_EQ(irmce_cir_methods.im_setparams(&rc, &p), 0);
	const uint8_t raw[] = {0x9f, 0x01, 0x07, 0x83, 0x90};
	send(raw, sizeof(raw));
	uint8_t rb[64];
	KT_EXPECT_EQ(mread(rb, sizeof(rb), &got), 0);
	KT_EXPECT_EQ(got, 5);
	KT_EXPECT_EQ(memcmp(rb, raw, sizeof(raw)), 0);
	// A data header announcing 21 bytes ends a decoded read.
	p.raw = 0;
	KT_EXPECT_EQ(irmce_cir_methods.im_setparams(&rc, &p), 0);
	const uint8_t bad[] = {0x95, 0x01};
	send(bad, sizeof(bad));
	KT_EXPECT_EQ(mread(rb, 4, &got), EIO);
	KT_EXPECT_EQ(irmce_cir_methods.im_close(&rc, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(irmce_ca.ca_detach(&self, 0), 0);
}

KTEST(irmce_usb, a_failed_reset_and_a_small_endpoint)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_model(0);
	(void)hw_test_hook("irmcedev.stall_out", 0);
	KT_EXPECT_EQ(irmce_cir_methods.im_open(&rc, FREAD, 0, curlwp), EIO);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "irmce0: couldn't reset device: STALLED"));
	KT_EXPECT(rc.sc_bulkin_pipe == nullptr && rc.sc_bulkout_pipe == nullptr);
	KT_EXPECT_EQ(irmce_ca.ca_detach(&self, 0), 0);
	const char *text = attach_model(1);
	KT_EXPECT(strstr(text, "irmce0: bad maxpktsize") != nullptr);
	KT_EXPECT_EQ(irmce_cir_methods.im_open(&rc, FREAD, 0, curlwp), ENXIO);
}

// A bounded fuzz run of the parser: random packets, headers and pulse
// lengths never overrun the packet or the half-bit store.
KTEST(irmce, fuzz_packets_stay_in_bounds)
{
	proc_boot(false);
	fresh_rc();
	uint32_t s = 0x6b6b;
	int errors = 0;
	for (int round = 0; round < 3000; round++) {
		uint8_t b[64];
		const size_t n = 1 + (s >> 5) % sizeof(b);
		for (size_t i = 0; i < n; i++) {
			s = s * 1103515245u + 12345u;
			const uint32_t r = s >> 9;
			// Mostly data headers and plausible lengths, some of anything.
			b[i] = (r & 7) == 0 ? (uint8_t)(0x80 | (r >> 3) % 18) :
			    (r & 7) == 1 ? (uint8_t)(r >> 3) : (uint8_t)(((r >> 3) & 0x80) |
			    (9 + (r >> 4) % 50));
		}
		uint32_t out[16];
		int got = 0;
		const int error = parse(b, n, out, 16, &got);
		KT_ASSERT(error == 0 || error == EIO);
		if (error != 0) {
			errors++;
			irmce_reset_decoder(&rc);
		}
		KT_ASSERT(rc.sc_rc6_count >= 0 && rc.sc_rc6_count <= IRMCE_RC6_MAX);
		KT_ASSERT(rc.sc_pkt_index <= IRMCE_PKT_MAX);
	}
	KT_EXPECT_GT(errors, 0);
}
