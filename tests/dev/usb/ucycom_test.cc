// The Cypress HID serial adapter's terminal over a hand-made multiplexer
// record on the scripted device, whose bulk OUT 2 stands for the
// interrupt-out pipe: output in reports.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/intr.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "sys/termios.h"
#include "sys/ttycom.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ucycomvar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "machine/intr.h"

extern int hz;

namespace {

// Eight-byte input and output reports, a five-byte feature report.
const uint8_t repdesc[] = {
	0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08,
	0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x95, 0x08, 0x09, 0x01, 0x91, 0x02,
	0x95, 0x05, 0x09, 0x01, 0xb1, 0x02, 0xc0,
};

struct device self;
struct ucycom_softc sc;
device_t units[1] = {&self};
struct uhidev_softc parent;
struct usb_interface_attach_args uiaa;
constexpr dev_t UCYCOM0 = makedev(172, 0);

void
settle(void)
{
	int chan;
	(void)tsleep(&chan, 22, "settle", hz / 2);
}

int
write_str(dev_t node, const char *text)
{
	char buf[32];
	strlcpy(buf, text, sizeof(buf));
	struct iovec iov = {buf, strlen(buf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)strlen(buf);
	uio.uio_rw = UIO_WRITE;
	return ucycom_cdevsw.d_write(node, &uio, 0);
}

// ucycom0 attached and opened as the given node, the bus interrupt-driven.
struct tty *
port_up(dev_t node)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	tsup_usbdev_accept(0x21, 0x09);	// the line settings
	int s = splvm();
	KT_EXPECT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
	memset(&parent, 0, sizeof(parent));
	parent.sc_udev = dev;
	parent.sc_iface = &dev->interfaces[0];
	parent.sc_repdesc = const_cast<uint8_t *>(repdesc);
	parent.sc_repdesc_size = sizeof(repdesc);
	KT_EXPECT_EQ(usbd_open_pipe(parent.sc_iface, 0x02, 0, &parent.sc_opipe),
	    NORMAL_COMPLETION);
	parent.sc_oxfer = usbd_alloc_xfer(dev);
	KT_EXPECT(parent.sc_oxfer != nullptr);
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.device = dev;
	uiaa.vendor = 0x04b4;
	uiaa.product = 0x5500;
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "ucycom0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct uhidev_child_args uha = {&uiaa, &parent, 0};
	ucycom_ca.ca_attach(nullptr, &self, &uha);
	KT_EXPECT_EQ(sc.sc_olen, 8);
	splx(s);
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_EXPECT(bus->soft_handle != nullptr);
	cold = 0;

	KT_EXPECT_EQ(ucycom_cdevsw.d_open(node, FREAD | FWRITE | FNONBLOCK, S_IFCHR, curlwp),
	    0);
	struct termios t;
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(node, TIOCGETA, &t, FREAD, curlwp), 0);
	t.c_oflag = 0;
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(node, TIOCSETA, &t, FWRITE, curlwp), 0);
	struct tty *tp = ucycom_cdevsw.d_tty(node);
	KT_EXPECT(tp != nullptr);
	return tp;
}

void
port_down(dev_t node)
{
	// The last close gives the multiplexer's output pipe back.
	(void)ucycom_cdevsw.d_close(node, FREAD | FWRITE, S_IFCHR, curlwp);
	const int s = splvm();
	KT_EXPECT(parent.sc_opipe == nullptr);
	KT_EXPECT_EQ(ucycom_ca.ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}

} // namespace

struct cfdriver ucycom_cd = {{nullptr, nullptr}, {nullptr}, units, "ucycom", DV_TTY, 1, nullptr};

// Ten characters go out as a report of seven and one of three; the second
// is started from the first one's completion.
KTEST(ucycom, output_goes_out_in_reports_of_seven_characters)
{
	struct tty *tp = port_up(UCYCOM0);
	KT_ASSERT(tp != nullptr);
	KT_ASSERT_EQ(write_str(UCYCOM0, "ABCDEFGHIJ"), 0);
	settle();
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
	KT_EXPECT_EQ(tp->t_state & TTYS_BUSY, 0);
	static const uint8_t want[16] = {7, 'A', 'B', 'C', 'D', 'E', 'F', 'G',
	    3, 'H', 'I', 'J', 0, 0, 0, 0};
	const int64_t n = tsup_usbdev_out_len(0x02);
	KT_EXPECT_EQ(n, (int64_t)sizeof(want));
	for (int64_t i = 0; i < n && i < (int64_t)sizeof(want); i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)i), want[i]);

	port_down(UCYCOM0);
}

// A flush while a report is on its way empties the queue; what is written
// after it must still go out once that report completes. The flush reaches
// the driver's stop routine through the device switch.
KTEST(ucycom, output_written_after_a_flush_survives_the_report_in_flight)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	int b = -1, c = -1;
	KT_ASSERT_EQ(devsw_attach("ucycom", nullptr, &b, &ucycom_cdevsw, &c), 0);
	const dev_t node = makedev(c, 0);
	struct tty *tp = port_up(node);
	KT_ASSERT(tp != nullptr);
	// The first report waits on the device's NAKs meanwhile.
	tsup_usbdev_inject(0x02, TSUP_NAK, 200);
	KT_ASSERT_EQ(write_str(node, "ABCDEFGHIJ"), 0);
	KT_EXPECT(tp->t_state & TTYS_BUSY);
	int which = FWRITE;
	KT_ASSERT_EQ(ucycom_cdevsw.d_ioctl(node, TIOCFLUSH, &which, FWRITE, curlwp), 0);
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
	KT_ASSERT_EQ(write_str(node, "xyz"), 0);
	settle();
	// After the report in flight, one of the three written since.
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
	const int64_t n = tsup_usbdev_out_len(0x02);
	KT_ASSERT_EQ(n, 16);
	static const uint8_t second[8] = {3, 'x', 'y', 'z', 0, 0, 0, 0};
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)(8 + i)), second[i]);
	port_down(node);
	KT_EXPECT_EQ(devsw_detach(nullptr, &ucycom_cdevsw), 0);
}
