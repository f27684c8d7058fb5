// The IrDA bridge-class drivers on the dongle models of
// sim/dev/usb/irda_dev.*: the class descriptor's three sources, header
// bytes for speed and extra flags, frames both ways, the Sigmatel header
// and pad rule, and a read error's empty frame.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/uio.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/uirdavar.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

namespace {

constexpr int ADDR = 6;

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

struct usb_device udev;
uint8_t cdesc[256];
struct usb_interface ifc;
struct device self;
struct uirda_softc sc;
struct cfattach *ca;

// The model `variant` taken by the bridge driver, or the Sigmatel one:
// what the attachment printed.
const char *
attach_model(int variant, bool sigmatel)
{
	KT_EXPECT(usbenv_take_model(&udev, "uirdev.plug", variant, "uirdev.addr", ADDR, cdesc,
	    sizeof(cdesc), &ifc, 1));
	(void)usbenv_console();
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, sigmatel ? "stuirda0" : "uirda0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.port = 1;
	uiaa.configno = 1;
	uiaa.device = &udev;
	uiaa.interface = &ifc;
	uiaa.vendor = UGETW(udev.device_desc.idVendor);
	uiaa.product = UGETW(udev.device_desc.idProduct);
	uiaa.class_ = ifc.desc->bInterfaceClass;
	uiaa.subclass = ifc.desc->bInterfaceSubClass;
	uiaa.protocol = ifc.desc->bInterfaceProtocol;
	ca = sigmatel ? &stuirda_ca : &uirda_ca;
	KT_EXPECT_EQ(ca->ca_match(nullptr, nullptr, &uiaa), sigmatel ? 13 : 5);
	ca->ca_attach(nullptr, &self, &uiaa);
	return usbenv_console();
}

void
send(const uint8_t *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		(void)hw_test_hook("uirdev.byte", b[i]);
	(void)hw_test_hook("uirdev.send", 0);
}

int
mread(void *buf, size_t n, int *got)
{
	kuio u(buf, n, UIO_READ);
	const int error = sc.sc_irm != nullptr ? sc.sc_irm->im_read(&sc, &u.uio, 0) :
	    uirda_methods.im_read(&sc, &u.uio, 0);
	*got = (int)(n - (size_t)u.uio.uio_resid);
	return error;
}

int
mwrite(const struct irframe_methods *m, size_t n)
{
	static uint8_t data[UIRDA_MAX_FRAME + 1];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 13 + 1);
	kuio u(data, n, UIO_WRITE);
	return m->im_write(&sc, &u.uio, 0);
}

int64_t
out(int64_t i)
{
	return hw_test_hook("uirdev.out", i);
}

} // namespace

KTEST(uirda, the_class_descriptor_from_request_standard_request_or_configuration)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	struct {
		int variant;
		const char *line;	// a line the attachment printed
		int speeds;		// -1: the attachment stopped
	} const rows[] = {
		{0, "uirda0: USB-IrDA protocol version 1.00", 0x1ff},
		{1, "uirda0: error 17 reading class desc", 0x1f},
		{2, "uirda0: error 17 reading desc", 0x1ff},
		{3, "uirda0: Cannot get IrDA descriptor", -1},
		{4, "uirda0: Cannot get IrDA descriptor", -1},
		{5, "uirda0: missing endpoint", -1},
	};
	for (const auto &r : rows) {
		const char *text = attach_model(r.variant, false);
		KT_EXPECT(usbenv_has_line(text, r.line));
		if (r.speeds < 0) {
			KT_EXPECT(strstr(text, "protocol version") == nullptr);
			KT_EXPECT(sc.sc_child == nullptr);
			continue;
		}
		KT_EXPECT(strstr(text, "irframe at uirda0 not configured") != nullptr);
		int speeds = 0, turn = 0;
		KT_EXPECT_EQ(uirda_methods.im_get_speeds(&sc, &speeds), 0);
		KT_EXPECT_EQ(speeds, r.speeds);
		KT_EXPECT_EQ(uirda_methods.im_get_turnarounds(&sc, &turn), 0);
		KT_EXPECT_EQ(turn, 2);
		KT_EXPECT_EQ(ca->ca_detach(&self, 0), 0);
	}
}

KTEST(uirda, header_bytes_for_speed_and_extra_flags)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_model(1, false);
	KT_ASSERT_EQ(uirda_methods.im_open(&sc, 0, 0, curlwp), 0);
	struct {
		struct irda_params p;
		int error;
		int64_t header;	// -1: nothing sent
	} const rows[] = {
		{{115200, 0, 2048}, EINVAL, -1},	// not in wBaudRate 0x1f
		{{9600, 0, 2048}, 0, 0x02},
		{{9600, 0, 2048}, 0, -1},		// no change, nothing sent
		{{9600, 3, 2048}, 0, 0x12},		// 48 flags whatever was asked
		{{57600, 3, 2048}, 0, 0x05},
		{{57600, 3, 2049}, EINVAL, -1},
		{{57600, 3, 1024}, 0, -1},
	};
	for (const auto &r : rows) {
		(void)hw_test_hook("uirdev.out_clear", 0);
		struct irda_params p = r.p;
		KT_EXPECT_EQ(uirda_methods.im_set_params(&sc, &p), r.error);
		KT_EXPECT_EQ(out(0), r.header < 0 ? 0 : 1);
		if (r.header >= 0)
			KT_EXPECT_EQ(out(1), r.header);
	}
	KT_EXPECT_EQ(sc.sc_params.maxsize, 1024u);
	KT_EXPECT_EQ(mwrite(&uirda_methods, 1025), EINVAL);
	// A refused header byte is reported and the endpoint cleared.
	(void)hw_test_hook("uirdev.stall", 1);
	struct irda_params p = {19200, 3, 1024};
	KT_EXPECT_EQ(uirda_methods.im_set_params(&sc, &p), 0);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "uirda0: set failed, err=17"));
	KT_EXPECT_EQ(uirda_methods.im_close(&sc, 0, 0, curlwp), 0);
	// Only deactivation is taken.
	KT_EXPECT_EQ(uirda_ca.ca_activate(&self, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(sc.sc_dying, 0);
	KT_EXPECT_EQ(uirda_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(sc.sc_dying, 1);
	KT_EXPECT_EQ(uirda_ca.ca_detach(&self, 0), 0);
}

KTEST(uirda, frames_both_ways_and_a_read_error_gives_an_empty_frame)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_model(0, false);
	KT_ASSERT_EQ(uirda_methods.im_open(&sc, 0, 0, curlwp), 0);
	(void)hw_test_hook("uirdev.out_clear", 0);
	KT_EXPECT_EQ(mwrite(&uirda_methods, 5), 0);
	KT_EXPECT_EQ(out(0), 6);
	KT_EXPECT_EQ(out(1), 0x00);
	KT_EXPECT_EQ(out(2), 1);
	KT_EXPECT_EQ(out(6), (5 - 1) * 13 + 1);
	// The header byte is dropped; a buffer too small is refused.
	const uint8_t frame[] = {0x06, 0x11, 0x22, 0x33};
	send(frame, sizeof(frame));
	uint8_t b[16];
	int got = 0;
	KT_EXPECT_EQ(mread(b, 2, &got), EINVAL);
	send(frame, sizeof(frame));
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_EXPECT_EQ(got, 3);
	KT_EXPECT_EQ(memcmp(b, frame + 1, 3), 0);
	// A stalled read is an empty frame, which the reader does not see; the
	// next read clears the stall and gets the next frame.
	(void)hw_test_hook("uirdev.stall", 0);
	(void)hw_test_hook("uirdev.mark", 0);
	const uint8_t next[] = {0x00, 0x44};
	send(next, sizeof(next));
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_EXPECT_EQ(got, 1);
	KT_EXPECT_EQ(b[0], 0x44);
	KT_EXPECT_EQ(hw_test_hook("uirdev.req", 0), 1);
	KT_EXPECT_EQ(hw_test_hook("uirdev.req", 1), (int64_t)0x02 << 40 | (int64_t)1 << 32 | 0x82);
	KT_EXPECT_EQ(uirda_methods.im_close(&sc, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(uirda_ca.ca_detach(&self, 0), 0);
	int speeds;
	KT_EXPECT_EQ(uirda_methods.im_get_speeds(&sc, &speeds), EIO);
}

KTEST(stuirda, three_byte_headers_and_the_pad_byte)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	const char *text = attach_model(6, true);
	// No firmware file: the dongle is used as it is.
	KT_EXPECT(usbenv_has_line(text, "stuirda0: Cannot load firmware"));
	KT_EXPECT(usbenv_has_line(text, "stuirda0: USB-IrDA protocol version 1.00"));
	KT_EXPECT(sc.sc_irm == &stuirda_methods);
	KT_ASSERT_EQ(stuirda_methods.im_open(&sc, 0, 0, curlwp), 0);
	struct {
		size_t n;
		int64_t sent;
		int pad;
	} const rows[] = {{128, 132, 1}, {512, 515, 0}, {384, 388, 1}, {100, 103, 0}, {0, 3, 0}};
	for (const auto &r : rows) {
		(void)hw_test_hook("uirdev.out_clear", 0);
		KT_EXPECT_EQ(mwrite(&stuirda_methods, r.n), 0);
		KT_EXPECT_EQ(out(0), r.sent);
		KT_EXPECT_EQ(out(1), 0);
		KT_EXPECT_EQ(out(2), r.pad);
		KT_EXPECT_EQ(out(3), 7);
	}
	// Three header bytes come off every frame read; a transfer shorter than
	// the header is an empty frame the reader does not see.
	const uint8_t crafted[] = {0x00};
	send(crafted, sizeof(crafted));
	const uint8_t frame[] = {0x00, 0x00, 0x00, 0xab, 0xcd};
	send(frame, sizeof(frame));
	uint8_t b[8];
	int got = 0;
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_EXPECT_EQ(got, 2);
	KT_EXPECT_EQ(b[0], 0xab);
	KT_EXPECT_EQ(stuirda_methods.im_close(&sc, 0, 0, curlwp), 0);
	KT_EXPECT_EQ(stuirda_ca.ca_detach(&self, 0), 0);
}

// Random frames of the lengths the read buffer holds, between
// transfers shorter than the header (zero-length ones too), on both
// header forms: each frame reads back whole and nothing else is seen.
KTEST(uirda, random_transfers_read_back_as_whole_frames)
{
	uint32_t seed = ktest_seed(0x1da0);
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	static uint8_t frame[UIRDA_MAX_FRAME + 3], b[UIRDA_MAX_FRAME];
	for (int sigmatel = 0; sigmatel < 2; sigmatel++) {
		KT_ASSERT_EQ(usbenv_attach(), 0);
		(void)attach_model(sigmatel ? 6 : 0, sigmatel != 0);
		const struct irframe_methods *m = sigmatel ? &stuirda_methods : &uirda_methods;
		KT_ASSERT_EQ(m->im_open(&sc, 0, 0, curlwp), 0);
		const uint32_t hdr = sc.sc_hdszi;
		for (int round = 0; round < 40; round++) {
			// Round 1 has a zero-length transfer before its frame.
			if (round == 1 || rnd() % 3 == 0) {
				const uint32_t n = round == 1 ? 0 : rnd() % hdr;
				for (uint32_t i = 0; i < n; i++)
					frame[i] = (uint8_t)rnd();
				send(frame, n);
			}
			uint32_t n = round == 0 ? UIRDA_MAX_FRAME : 1 + rnd() % UIRDA_MAX_FRAME;
			// A transfer of whole 512-byte packets has no end the
			// dongle marks: the host would wait for the next one.
			if ((hdr + n) % 512 == 0)
				n--;
			for (uint32_t i = 0; i < hdr + n; i++)
				frame[i] = (uint8_t)rnd();
			send(frame, hdr + n);
			int got = 0;
			KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
			KT_ASSERT_EQ(got, (int)n);
			KT_EXPECT_EQ(memcmp(b, frame + hdr, n), 0);
		}
		KT_EXPECT_EQ(m->im_close(&sc, 0, 0, curlwp), 0);
		KT_EXPECT_EQ(ca->ca_detach(&self, 0), 0);
	}
}
