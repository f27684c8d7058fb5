// The SCSI-over-USB scanner's adapter on a scripted device (bulk IN 1,
// bulk OUT 2, interrupt IN 3): each request runs command, data and status
// phases with the bus polled, so it has completed when the call returns.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/usscannervar.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

namespace {

int dones;
struct scsipi_xfer *last;

struct device self;
struct usscanner_softc sc;
uint8_t data[70000];

void
attach(void)
{
	struct usb_device *dev = usbenv_scripted_device(6);
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "usscanner0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = 0x03f0;
	uaa.product = 0x0701;
	uaa.device = dev;
	KT_EXPECT_EQ(usscanner_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	uaa.product = 0x0702;
	KT_EXPECT_EQ(usscanner_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_NONE);
	const int s = splvm();
	usscanner_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
}

// One request: the command, its data length and direction; the number of
// completions it made.
int
request(struct scsipi_xfer *xs, const uint8_t *cdb, int cdblen, int len, int ctl)
{
	memset(xs, 0, sizeof(*xs));
	xs->xs_cdb = const_cast<uint8_t *>(cdb);
	xs->xs_cdblen = cdblen;
	xs->xs_databuf = data;
	xs->xs_buflen = len;
	xs->xs_ctl = ctl;
	xs->xs_time_ms = 1000;
	xs->xs_result = -1;
	dones = 0;
	const int s = splvm();
	sc.sc_adapter.hba_request(&sc.sc_channel, SCSIPI_REQ_RUN, xs);
	splx(s);
	return dones;
}

} // namespace

void
scsipi_done(struct scsipi_xfer *xs)
{
	dones++;
	last = xs;
}

int
scsiprint(void *, const char *)
{
	return UNCONF;
}

const struct scsipi_bustype scsi_bustype = {SCSIPI_BUSTYPE_SCSI, nullptr, nullptr, nullptr,
	nullptr};

KTEST(usscanner, requests_run_command_data_and_status_phases)
{
	attach();
	KT_ASSERT_EQ(sc.sc_attached, 1);
	KT_EXPECT_EQ(sc.sc_in_addr, 0x81);
	KT_EXPECT_EQ(sc.sc_out_addr, 0x02);
	KT_EXPECT_EQ(sc.sc_intr_addr, 0x83);
	KT_EXPECT_EQ(sc.sc_channel.chn_targets, 2);
	static const uint8_t tur[6] = {0x00}, inq[6] = {0x12, 0, 0, 0, 100, 0};
	static const uint8_t wr[10] = {0x2a, 0, 0, 0, 0, 1, 0, 0, 1, 0};
	struct scsipi_xfer xs;
	// No data: command, then status.
	tsup_usbdev_in(0x83, 1, 0);
	KT_ASSERT_EQ(request(&xs, tur, 6, 0, 0), 1);
	KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), 6);
	for (uint32_t i = 0; i < 6; i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, i), tur[i]);
	KT_EXPECT_EQ(sc.sc_state, UAS_IDLE);
	KT_EXPECT_EQ(xs.xs_status_byte, 0);
	// A command longer than 16 bytes goes out cut to 16.
	static uint8_t longcmd[20];
	for (int i = 0; i < 20; i++)
		longcmd[i] = (uint8_t)(0xa0 + i);
	int64_t from = tsup_usbdev_out_len(0x02);
	tsup_usbdev_in(0x83, 1, 0);
	KT_ASSERT_EQ(request(&xs, longcmd, 20, 0, 0), 1);
	KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
	KT_ASSERT_EQ(tsup_usbdev_out_len(0x02), from + 16);
	for (uint32_t i = 0; i < 16; i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)from + i), longcmd[i]);
	// A non-zero status byte fails the command.
	tsup_usbdev_in(0x83, 1, 2);
	KT_ASSERT_EQ(request(&xs, tur, 6, 0, 0), 1);
	KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
	KT_EXPECT_EQ(xs.xs_status_byte, 2);
	// 100 bytes in: the device's bytes, nothing left over.
	tsup_usbdev_in(0x81, 100, 5);
	tsup_usbdev_in(0x83, 1, 0);
	KT_ASSERT_EQ(request(&xs, inq, 6, 100, XS_CTL_IN), 1);
	KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
	KT_EXPECT_EQ(xs.xs_leftover, 0);
	bool same = true;
	for (int i = 0; i < 100; i++)
		same = same && data[i] == (uint8_t)(i + 5);
	KT_EXPECT(same);
	// A short answer: the rest is left over.
	tsup_usbdev_in(0x81, 40, 0);
	tsup_usbdev_in(0x83, 1, 0);
	KT_ASSERT_EQ(request(&xs, inq, 6, 100, XS_CTL_IN), 1);
	KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
	KT_EXPECT_EQ(xs.xs_leftover, 60);
	// 512 bytes out after the 10-byte command.
	const int64_t before = tsup_usbdev_out_len(0x02);
	tsup_usbdev_in(0x83, 1, 0);
	for (int i = 0; i < 512; i++)
		data[i] = (uint8_t)(i * 3 + 1);
	KT_ASSERT_EQ(request(&xs, wr, 10, 512, XS_CTL_OUT), 1);
	KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
	KT_ASSERT_EQ(tsup_usbdev_out_len(0x02) - before, 10 + 512);
	int bad = 0;
	for (uint32_t i = 0; i < 10; i++)
		bad += tsup_usbdev_out_byte(0x02, (uint32_t)before + i) != wr[i];
	for (uint32_t i = 0; i < 512; i++)
		bad += tsup_usbdev_out_byte(0x02, (uint32_t)before + 10 + i) != (uint8_t)(i * 3 + 1);
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(xs.xs_leftover, 0);
	// 64 KiB passes the size check; one byte more is refused at once.
	(void)usbenv_console();
	const int64_t at = tsup_usbdev_out_len(0x02);
	KT_ASSERT_EQ(request(&xs, inq, 6, 65537, XS_CTL_IN), 1);
	KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
	KT_EXPECT(usbenv_has_line(usbenv_console(),
	    "usscanner0: usscanner_scsipi_request: large datalen, 65537"));
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), at);
	// Dying: refused without a transfer.
	KT_EXPECT_EQ(usscanner_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_ASSERT_EQ(request(&xs, tur, 6, 0, 0), 1);
	KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), at);
	const int s = splvm();
	KT_EXPECT_EQ(usscanner_ca.ca_detach(&self, 0), 0);
	splx(s);
}
