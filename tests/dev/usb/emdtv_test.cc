// The EM28xx bridge against its model (sim/dev/usb/em28xx_dev.*): the board
// the EEPROM's identity names, the chips a board without support refuses,
// the remote-control ring and the isochronous packets handed to the
// digital-TV class.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "dev/dtv/dtvio.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/emdtvvar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

extern struct cfdriver emdtv_cd;

namespace {

constexpr int ADDR = 9;
struct usb_device dev;
uint8_t cdesc[256];
struct usb_interface ifc;
struct usb_port port;
struct device self, cirdev;
struct emdtv_softc sc;
struct cir_softc cirsc;
device_t units[1] = {&self};
const struct cfiattrdata dtvbus_iattr = {"dtvbus", 0, nullptr};
const struct cfiattrdata irbus_iattr = {"irbus", 0, nullptr};
const struct cfiattrdata *const attrs[] = {&dtvbus_iattr, &irbus_iattr, nullptr};

// The isochronous payloads the bridge handed over.
struct payload {
	size_t size;
	uint8_t first;
};
payload got[16];
int ngot;

void
capture(void *arg, const struct dtv_payload *p)
{
	KT_EXPECT(arg == &ngot);
	if (ngot < 16)
		got[ngot] = {p->size, p->data[0]};
	ngot++;
}

void
settle(int ms)
{
	int chan;
	(void)tsleep(&chan, 22, "emdtvwt", ms * hz / 1000 + 1);
}

// The bridge plugged with an EEPROM naming id (vendor << 16 | product; 0:
// no EEPROM) and attached; what the console printed.
const char *
attach(int64_t id)
{
	KT_EXPECT(usbenv_take_model(&dev, "em28xxdev.plug", id, "em28xxdev.addr", ADDR, cdesc,
	    sizeof(cdesc), &ifc, 1));
	memset(&port, 0, sizeof(port));
	port.power = 500;
	dev.power_port = &port;
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "emdtv0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	self.dv_cfdriver = &emdtv_cd;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.device = &dev;
	uaa.vendor = 0x2304;
	uaa.product = 0x0227;
	KT_EXPECT_EQ(emdtv_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	const int s = splvm();
	emdtv_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	return usbenv_console();
}

int
ir_read(size_t n, uint8_t *buf, size_t *got_n)
{
	struct iovec iov = {buf, n};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)n;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	const int error = emdtv_ir_methods.im_read(&sc, &uio, 0);
	*got_n = n - (size_t)uio.uio_resid;
	return error;
}

} // namespace

// No digital-TV or consumer-IR class here: the children are unconfigured.
struct cfdriver emdtv_cd = {{nullptr, nullptr}, {nullptr}, units, "emdtv", DV_DULL, 1, attrs};

KTEST(emdtv, the_eeprom_identity_chooses_the_board)
{
	static const struct {
		int64_t id;
		const char *line, *name;
	} cases[] = {
		// The EEPROM's identity wins over the USB one.
		{0x0438b002, "emdtv0: id 0x9567eb1a vendor 0x0438 product 0xb002",
		    "ATI TV Wonder 600 USB"},
		// An EEPROM that cannot be read leaves the USB identity.
		{0, nullptr, "Pinnacle PCTV HD Pro Stick 800e"},
		// So do I2C reads the bridge refuses on the pipe: the status
		// register still holds the earlier transfer's success.
		{(int64_t)1 << 32 | 0x0438b002, nullptr, "Pinnacle PCTV HD Pro Stick 800e"},
	};
	for (const auto &c : cases) {
		const char *out = attach(c.id);
		const bool stalls = (c.id >> 32) != 0;
		if (c.line != nullptr)
			KT_EXPECT(usbenv_has_line(out, c.line));
		else if (stalls)
			KT_EXPECT(strstr(out, "couldn't read 2/a0") != nullptr);
		else
			KT_EXPECT(strstr(out, "emdtv_i2c_check failed") != nullptr);
		KT_EXPECT(strstr(out, " id 0x") == nullptr || c.line != nullptr);
		if (!stalls)
			KT_EXPECT(strstr(out, "couldn't") == nullptr);
		KT_ASSERT(sc.sc_board != nullptr);
		struct dvb_frontend_info info;
		memset(&info, 0xa5, sizeof(info));
		emdtv_dtv_if.get_devinfo(&sc, &info);
		KT_EXPECT_STREQ(info.name, c.name);
		KT_EXPECT_EQ(info.type, (uint32_t)FE_ATSC);
		KT_EXPECT_EQ(info.caps, 0x200000u);
		// ATSC's band in 62.5 kHz steps; the rest cleared.
		KT_EXPECT_EQ(info.frequency_min, 54000000u);
		KT_EXPECT_EQ(info.frequency_max, 858000000u);
		KT_EXPECT_EQ(info.frequency_stepsize, 62500u);
		KT_EXPECT_EQ(info.frequency_tolerance, 0u);
		KT_EXPECT_EQ(info.symbol_rate_min, 0u);
		KT_EXPECT_EQ(info.symbol_rate_max, 0u);
		KT_EXPECT_EQ(info.symbol_rate_tolerance, 0u);
		KT_EXPECT_EQ(info.notifier_delay, 0u);
		// The manual boards' power-up, as the bridge took it.
		const uint32_t start[] = {0x0f27, 0x0640, 0x08ff, 0x0400, 0x0408, 0x08ff, 0x082d,
			0x083d};
		for (size_t i = 0; i < sizeof(start) / sizeof(start[0]); i++)
			KT_EXPECT_EQ(hw_test_hook("em28xxdev.write", (int64_t)i), (int64_t)start[i]);
		// Every register and I2C request of the bridge is a vendor one
		// with no value and an index below 256; the rest are the stack's.
		int vendor = 0, bad = 0;
		const int64_t nsetup = hw_test_hook("em28xxdev.setup", -1);
		for (int64_t i = 0; i < nsetup; i++) {
			const int64_t type = hw_test_hook("em28xxdev.setup", i << 3);
			if (type != 0x40 && type != 0xc0)
				continue;
			vendor++;
			bad += hw_test_hook("em28xxdev.setup", i << 3 | 2) != 0 ||
			    hw_test_hook("em28xxdev.setup", i << 3 | 3) != 0 ||
			    hw_test_hook("em28xxdev.setup", i << 3 | 5) != 0;
		}
		KT_EXPECT(vendor > 8);
		KT_EXPECT_EQ(bad, 0);
		KT_EXPECT_EQ(sc.sc_isoc_maxpktsz, 940u);
		KT_EXPECT(sc.sc_isoc_pipe != nullptr);
		KT_EXPECT(sc.sc_intr_pipe != nullptr);
		KT_EXPECT_EQ(emdtv_ca.ca_detach(&self, 0), 0);
	}
}

KTEST(emdtv, a_board_of_unsupported_chips_opens_eio)
{
	const char *out = attach(0xeb1a2883);
	KT_EXPECT(usbenv_has_line(out, "emdtv0: id 0x9567eb1a vendor 0xeb1a product 0x2883"));
	KT_ASSERT(sc.sc_board != nullptr);
	KT_EXPECT_STREQ(sc.sc_board->eb_name, "Empia Hybrid XS ATSC");
	KT_EXPECT_EQ(hw_test_hook("em28xxdev.write", 0), 0x0f97);
	KT_EXPECT_EQ(emdtv_dtv_if.open(&sc, 0), EIO);
	KT_EXPECT(strstr(usbenv_console(), "unsupported tuner (2)") != nullptr);
	KT_EXPECT_EQ(emdtv_dtv_if.open(&sc, 0), EIO);
	KT_EXPECT_EQ(emdtv_ca.ca_detach(&self, 0), 0);
}

KTEST(emdtv, a_tuner_without_firmware_opens_enxio)
{
	attach(0x23040227);
	(void)usbenv_console();
	KT_EXPECT_EQ(emdtv_dtv_if.open(&sc, 0), ENXIO);
	KT_EXPECT(strstr(usbenv_console(), "couldn't open xc3028") != nullptr);
	KT_EXPECT_EQ(emdtv_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(emdtv_dtv_if.open(&sc, 0), ENXIO);
	KT_EXPECT_EQ(emdtv_ca.ca_detach(&self, 0), 0);
}

KTEST(emdtv, the_remote_control_ring_keeps_31_reports)
{
	attach(0x23040227);
	memset(&cirdev, 0, sizeof(cirdev));
	memset(&cirsc, 0, sizeof(cirsc));
	cirdev.dv_private = &cirsc;
	sc.sc_irdev = &cirdev;
	KT_ASSERT_EQ(emdtv_ir_methods.im_open(&sc, 0, 0, nullptr), 0);
	KT_EXPECT_EQ(emdtv_ir_methods.im_open(&sc, 0, 0, nullptr), EBUSY);
	uint8_t buf[4];
	size_t n;
	KT_EXPECT_EQ(ir_read(4, buf, &n), EINVAL);
	KT_EXPECT_EQ(ir_read(3, buf, &n), 0);
	KT_EXPECT_EQ(n, 0u);
	// 32 reports, each read by the worker before the next rings.
	for (int i = 0; i < 32; i++) {
		KT_ASSERT(hw_test_hook("em28xxdev.ir", 0x100000 | i << 8 | (0xff - i)) >= 0);
		settle(20);
	}
	KT_EXPECT_EQ(sc.sc_ir_cnt, 31);
	KT_EXPECT_EQ(cirsc.sc_rdframes, 31);
	for (int i = 0; i < 31; i++) {
		KT_ASSERT_EQ(ir_read(3, buf, &n), 0);
		KT_ASSERT_EQ(n, 3u);
		KT_EXPECT_EQ(buf[0], 0x10);
		KT_EXPECT_EQ(buf[1], i);
		KT_EXPECT_EQ(buf[2], 0xff - i);
	}
	// The 32nd took the one free slot uncounted: it is lost.
	KT_EXPECT_EQ(ir_read(3, buf, &n), 0);
	KT_EXPECT_EQ(n, 0u);
	KT_EXPECT_EQ(cirsc.sc_rdframes, 0);
	KT_EXPECT_EQ(emdtv_ir_methods.im_write(&sc, nullptr, 0), EINVAL);
	KT_EXPECT_EQ(emdtv_ir_methods.im_close(&sc, 0, 0, nullptr), 0);
	sc.sc_irdev = nullptr;
	KT_EXPECT_EQ(emdtv_ca.ca_detach(&self, 0), 0);
}

KTEST(emdtv, empty_isochronous_packets_are_not_handed_on)
{
	attach(0x23040227);
	KT_ASSERT(hw_test_hook("em28xxdev.iso", 0x470000 | 188) >= 0);
	KT_ASSERT(hw_test_hook("em28xxdev.iso", 0) >= 0);
	KT_ASSERT(hw_test_hook("em28xxdev.iso", 0x480000 | 376) >= 0);
	KT_ASSERT_EQ(emdtv_dtv_if.start_transfer(&sc, capture, &ngot), 0);
	for (int i = 0; i < 20 && ngot < 2; i++)
		settle(10);
	settle(50);
	KT_EXPECT_EQ(emdtv_dtv_if.stop_transfer(&sc), 0);
	KT_ASSERT_EQ(ngot, 2);
	KT_EXPECT_EQ(got[0].size, 188u);
	KT_EXPECT_EQ(got[0].first, 0x47);
	KT_EXPECT_EQ(got[1].size, 376u);
	KT_EXPECT_EQ(got[1].first, 0x48);
	KT_EXPECT_EQ(emdtv_ca.ca_detach(&self, 0), 0);
}

KTEST(emdtv, a_packet_longer_than_its_slot_is_handed_on_cut_to_the_slot)
{
	attach(0x23040227);
	const uint32_t slot = sc.sc_isoc_maxpktsz;
	KT_ASSERT_EQ(slot, 940u);
	// A controller reports the lengths: one it says is longer than the
	// slot must not carry the payload past the slot, the last one least
	// of all.
	static const struct {
		int frame;
		uint32_t reported;
		uint32_t handed;
	} cases[] = {
		{0, 1, 1}, {1, 0, 0}, {2, 940, 940}, {3, 941, 940}, {62, 4095, 940}, {63, 941, 940},
	};
	static uint8_t buf[EMDTV_NISOC_FRAMES * 940];
	struct emdtv_isoc_xfer ix, partner;
	memset(&ix, 0, sizeof(ix));
	memset(&partner, 0, sizeof(partner));
	ix.ix_sc = &sc;
	ix.ix_xfer = usbd_alloc_xfer(sc.sc_udev);
	KT_ASSERT(ix.ix_xfer != nullptr);
	ix.ix_buf = buf;
	ix.ix_altix = &partner;	// no transfer of its own: it is not restarted
	uint32_t sum = 0;
	for (const auto &c : cases) {
		ix.ix_frlengths[c.frame] = (uint16_t)c.reported;
		buf[(uint32_t)c.frame * slot] = (uint8_t)c.frame;
		sum += c.reported;
	}
	ix.ix_xfer->actlen = sum;
	sc.sc_dtvsubmitcb = capture;
	sc.sc_dtvsubmitarg = &ngot;
	ngot = 0;
	emdtv_dtv_isoc(ix.ix_xfer, &ix, NORMAL_COMPLETION);
	sc.sc_dtvsubmitcb = nullptr;
	int n = 0;
	for (const auto &c : cases) {
		if (c.handed == 0)
			continue;
		KT_ASSERT(n < ngot);
		KT_EXPECT_EQ(got[n].size, (size_t)c.handed);
		KT_EXPECT_EQ(got[n].first, (uint8_t)c.frame);
		n++;
	}
	KT_EXPECT_EQ(ngot, n);
	usbd_free_xfer(ix.ix_xfer);
	KT_EXPECT_EQ(emdtv_ca.ca_detach(&self, 0), 0);
}
