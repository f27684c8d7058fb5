// The Rio players' device on a scripted device (bulk IN 1, bulk OUT 2):
// who may open it, reads in 4096-byte pieces, and the vendor requests the
// ioctls send.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/uio.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/urio.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

// Drives the Rio player driver through its attach entry points and its character device switch,
// with a scripted USB device answering below. Tests that need a unit first call attach_rio, which
// builds a zeroed device and softc and runs the driver's own attach; they then open the device
// before any transfer. Input is queued on the scripted device ahead of a read, while writes and
// control requests are checked afterwards from what it recorded. The device record, softc, unit
// table and data buffer are shared by the tests, so each attach resets all but the buffer.
extern struct cfattach urio_ca;
extern const struct cdevsw urio_cdevsw;

namespace {

struct device self;
// Backing store for the driver's softc, whose real size is known only at run time as ca_devsize;
// attach_rio asserts that it fits.
alignas(8) uint8_t softc[512];
// The table urio_cd hands to the driver. Clearing slot 0 makes an open of unit 0 fail with ENXIO.
device_t units[1] = {&self};
const dev_t RIO = makedev(75, 0);
uint8_t rbuf[10000];

// A Rio 600 attached to the scripted device.
void
attach_rio(void)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(urio_ca.ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "urio0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.vendor = 0x045a;
	uaa.product = 0x5001;
	uaa.device = dev;
	const int s = splvm();
	urio_ca.ca_attach(nullptr, &self, &uaa);
	splx(s);
	// The detach test leaves this slot null, so it is filled again here and the tests do not
	// depend on their order.
	units[0] = &self;
}

// Returns the bytes moved, or the negated errno, so one value carries both results. Asking for
// 10000 with 5804 left over gives 4196.
int
rio_read(uint32_t len)
{
	struct iovec iov = {rbuf, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_READ, proc0.p_vmspace};
	const int s = splvm();
	const int error = urio_cdevsw.d_read(RIO, &uio, 0);
	splx(s);
	return error != 0 ? -error : (int)(len - (uint32_t)uio.uio_resid);
}

// The bus is polled: the request has completed when the call returns.
int
rio_ioctl(u_long cmd, struct urio_command *c, int flag)
{
	const int s = splvm();
	const int error = urio_cdevsw.d_ioctl(RIO, cmd, c, flag, curlwp);
	splx(s);
	return error;
}

// Byte k of the last request the device saw.
int64_t
last_request(int k)
{
	// Requests count from 0, so the newest is the count less one. Bytes 0-7 are the setup packet
	// and any data sent out follows from byte 8.
	return tsup_usbdev_request((int)tsup_usbdev_requests() - 1, k);
}

} // namespace

// Has external linkage, outside the unnamed namespace, so that the driver can link to it by name.
struct cfdriver urio_cd = {{nullptr, nullptr}, {nullptr}, units, "urio", DV_DULL, 1, nullptr};

// Vendor and product must match as a pair: 0x0841 with 0x5001 joins two listed halves and is still
// refused.
KTEST(urio, the_table_matches_the_four_players_only)
{
	static const struct {
		uint16_t vendor, product;
		int match;
	} cases[] = {
		{0x0841, 0x0001, UMATCH_VENDOR_PRODUCT},
		{0x045a, 0x5001, UMATCH_VENDOR_PRODUCT},
		{0x045a, 0x5002, UMATCH_VENDOR_PRODUCT},
		{0x045a, 0x5003, UMATCH_VENDOR_PRODUCT},
		{0x045a, 0x5004, UMATCH_NONE},
		{0x0841, 0x5001, UMATCH_NONE},
	};
	for (const auto &c : cases) {
		struct usb_device_attach_args uaa;
		memset(&uaa, 0, sizeof(uaa));
		uaa.vendor = c.vendor;
		uaa.product = c.product;
		KT_EXPECT_EQ(urio_ca.ca_match(nullptr, nullptr, &uaa), c.match);
	}
}

KTEST(urio, one_reader_and_writer_at_a_time)
{
	attach_rio();
	KT_EXPECT_EQ(urio_cdevsw.d_open(RIO, FREAD, 0, curlwp), EACCES);
	KT_EXPECT_EQ(urio_cdevsw.d_open(RIO, FWRITE, 0, curlwp), EACCES);
	KT_ASSERT_EQ(urio_cdevsw.d_open(RIO, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(urio_cdevsw.d_open(RIO, FREAD | FWRITE, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(urio_cdevsw.d_close(RIO, FREAD | FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(urio_cdevsw.d_open(RIO, FREAD | FWRITE, 0, curlwp), 0);
	// Deactivated while still open: the read must fail with EIO rather than wait for data, since
	// none is queued.
	KT_EXPECT_EQ(urio_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(rio_read(16), -EIO);
	KT_EXPECT_EQ(urio_ca.ca_detach(&self, 0), 0);
	units[0] = nullptr;
	KT_EXPECT_EQ(urio_cdevsw.d_open(RIO, FREAD | FWRITE, 0, curlwp), ENXIO);
}

KTEST(urio, a_read_goes_in_4096_byte_pieces_and_stops_after_a_short_one)
{
	attach_rio();
	KT_ASSERT_EQ(urio_cdevsw.d_open(RIO, FREAD | FWRITE, 0, curlwp), 0);
	// The last argument is the piece's first byte value, and each later byte is one higher, modulo
	// 256. Distinct starts show where each piece landed: rbuf[9999] is byte 1807 of the third
	// piece, so 1807 + 11 = 1818, or 26 in eight bits.
	tsup_usbdev_in(0x81, 4096, 0);
	tsup_usbdev_in(0x81, 4096, 7);
	tsup_usbdev_in(0x81, 1808, 11);
	KT_EXPECT_EQ(rio_read(10000), 10000);
	KT_EXPECT_EQ(rbuf[4095], 4095 & 0xff);
	KT_EXPECT_EQ(rbuf[4096], 7);
	KT_EXPECT_EQ(rbuf[8192], 11);
	KT_EXPECT_EQ(rbuf[9999], (1807 + 11) & 0xff);
	// A short piece ends the read even though more was asked for.
	tsup_usbdev_in(0x81, 4096, 1);
	// The read ends at 4096 + 100 = 4196 bytes. The third piece stays queued, and the next read
	// must begin with its first byte, 3.
	tsup_usbdev_in(0x81, 100, 2);
	tsup_usbdev_in(0x81, 4096, 3);
	KT_EXPECT_EQ(rio_read(10000), 4196);
	KT_EXPECT_EQ(rio_read(4096), 4096);
	KT_EXPECT_EQ(rbuf[0], 3);
	KT_EXPECT_EQ(urio_cdevsw.d_close(RIO, FREAD | FWRITE, 0, curlwp), 0);
}

KTEST(urio, a_write_goes_out_whole)
{
	attach_rio();
	KT_ASSERT_EQ(urio_cdevsw.d_open(RIO, FREAD | FWRITE, 0, curlwp), 0);
	for (uint32_t i = 0; i < 5000; i++)
		rbuf[i] = (uint8_t)(i * 3);
	struct iovec iov = {rbuf, 5000};
	struct uio uio = {&iov, 1, 0, 5000, UIO_WRITE, proc0.p_vmspace};
	const int s = splvm();
	KT_EXPECT_EQ(urio_cdevsw.d_write(RIO, &uio, 0), 0);
	splx(s);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), 5000);
	KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, 4999), (4999 * 3) & 0xff);
	KT_EXPECT_EQ(urio_cdevsw.d_close(RIO, FREAD | FWRITE, 0, curlwp), 0);
}

KTEST(urio, the_ioctls_send_vendor_requests_with_the_low_16_bits_of_the_length)
{
	attach_rio();
	KT_ASSERT_EQ(urio_cdevsw.d_open(RIO, FREAD | FWRITE, 0, curlwp), 0);
	for (int i = 0; i < 16; i++)
		rbuf[i] = (uint8_t)(0xa0 + i);
	struct urio_command c;
	memset(&c, 0, sizeof(c));
	// Only the low half, 0x0010, reaches the setup packet, so 16 bytes are sent.
	c.length = 0x10010;
	c.request = 0x47;
	c.requesttype = 0x01;	// to the interface
	c.value = 0x1234;
	c.index = 0x0002;
	c.buffer = (uint32_t)(uintptr_t)rbuf;
	tsup_usbdev_accept(0x41, 0x47);
	KT_EXPECT_EQ(rio_ioctl(URIO_SEND_COMMAND, &c, FREAD | FWRITE), 0);
	// The type 0x01 gains the vendor bit 0x40, and the 16-bit fields go low byte first, so 0x1234
	// appears as 0x34, 0x12.
	static const int64_t setup[8] = {0x41, 0x47, 0x34, 0x12, 0x02, 0x00, 0x10, 0x00};
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(last_request(k), setup[k]);
	KT_EXPECT_EQ(last_request(8), 0xa0);
	KT_EXPECT_EQ(last_request(8 + 15), 0xaf);
	// A receive command of no length sends the request without data.
	memset(&c, 0, sizeof(c));
	c.request = 0x42;
	tsup_usbdev_accept(0xc0, 0x42);
	KT_EXPECT_EQ(rio_ioctl(URIO_RECV_COMMAND, &c, FREAD | FWRITE), 0);
	KT_EXPECT_EQ(last_request(0), 0xc0);
	KT_EXPECT_EQ(last_request(1), 0x42);
	KT_EXPECT_EQ(last_request(6), 0);
	// A receive command's data reach the caller.
	static const uint8_t reply[4] = {9, 8, 7, 6};
	tsup_usbdev_answer(0xc0, 0x43, 0, reply, 4);
	memset(rbuf, 0, 4);
	c.request = 0x43;
	c.length = 4;
	c.buffer = (uint32_t)(uintptr_t)rbuf;
	KT_EXPECT_EQ(rio_ioctl(URIO_RECV_COMMAND, &c, FREAD | FWRITE), 0);
	KT_EXPECT_EQ(memcmp(rbuf, reply, 4), 0);
	// Taken after the last accepted request; an equal count at the end proves that none of the
	// refusals reached the device.
	const int64_t seen = tsup_usbdev_requests();
	// Refused before anything leaves: no write access, even to receive;
	// another command; a length of 0x8000 or more.
	KT_EXPECT_EQ(rio_ioctl(URIO_RECV_COMMAND, &c, FREAD), EPERM);
	KT_EXPECT_EQ(rio_ioctl(URIO_RECV_COMMAND + 1, &c, FREAD | FWRITE), EINVAL);
	c.length = 0x8000;
	KT_EXPECT_EQ(rio_ioctl(URIO_SEND_COMMAND, &c, FREAD | FWRITE), EINVAL);
	KT_EXPECT_EQ(tsup_usbdev_requests(), seen);
	KT_EXPECT_EQ(urio_cdevsw.d_close(RIO, FREAD | FWRITE, 0, curlwp), 0);
}
