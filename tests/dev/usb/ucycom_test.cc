// The Cypress HID serial adapter's terminal over a hand-made multiplexer
// record on the scripted device, whose bulk OUT 2 stands for the
// interrupt-out pipe: output in reports, the line settings report byte
// by byte, the modem lines and the status and characters that come in.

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
#include "sys/poll.h"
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

namespace {

// The last request is the feature report of the line settings: class
// SET_REPORT of feature report 0 at interface 0, five bytes: the rate in
// little endian, then the configuration byte.
void
expect_settings(int64_t at, uint32_t baud, uint8_t cfg)
{
	static const int64_t setup[8] = {0x21, 0x09, 0x00, 0x03, 0, 0, 5, 0};
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)at, k), setup[k]);
	const uint8_t data[5] = {(uint8_t)baud, (uint8_t)(baud >> 8), (uint8_t)(baud >> 16),
		(uint8_t)(baud >> 24), cfg};
	for (int k = 0; k < 5; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)at, 8 + k), data[k]);
}

int
set_line(speed_t ispeed, speed_t ospeed, tcflag_t cflag)
{
	struct termios t;
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCGETA, &t, FREAD, curlwp), 0);
	t.c_cflag = (t.c_cflag & ~(CSIZE | CSTOPB | PARENB | PARODD)) | cflag;
	t.c_ispeed = ispeed;
	t.c_ospeed = ospeed;
	return ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCSETA, &t, FWRITE, curlwp);
}

} // namespace

// Open sends 9600 and eight bits. The configuration byte is the data
// bits less five, 0x08 for two stop bits, 0x10 for parity and 0x20 for
// odd; a rate not known to work, or input at another rate, is refused
// with nothing sent, and a setting the line has sends none.
KTEST(ucycom, line_settings_are_one_feature_report)
{
	struct tty *tp = port_up(UCYCOM0);
	KT_ASSERT(tp != nullptr);
	int64_t n = tsup_usbdev_requests();
	KT_ASSERT(n >= 1);
	expect_settings(n - 1, 9600, 0x03);
	static const struct {
		speed_t speed;
		tcflag_t cflag;
		int error;
		uint8_t cfg;
	} cases[] = {
		{57600, CS7 | PARENB | PARODD | CSTOPB, 0, 0x3a},
		{600, CS5, 0, 0x00},
		{38400, CS6 | PARENB, 0, 0x11},
		{1200, CS8 | CSTOPB, 0, 0x0b},
		{2400, CS8, 0, 0x03},
		{4800, CS8, 0, 0x03},
		{19200, CS8, 0, 0x03},
		{115200, CS8, EINVAL, 0},
		{300, CS8, EINVAL, 0},
		{57601, CS8, EINVAL, 0},
	};
	for (const auto &c : cases) {
		n = tsup_usbdev_requests();
		KT_EXPECT_EQ(set_line(c.speed, c.speed, c.cflag), c.error);
		if (c.error != 0) {
			KT_EXPECT_EQ(tsup_usbdev_requests(), n);
			continue;
		}
		KT_ASSERT_EQ(tsup_usbdev_requests(), n + 1);
		expect_settings(n, c.speed, c.cfg);
		n = tsup_usbdev_requests();
		KT_EXPECT_EQ(set_line(c.speed, c.speed, c.cflag), 0);
		KT_EXPECT_EQ(tsup_usbdev_requests(), n);
	}
	n = tsup_usbdev_requests();
	KT_EXPECT_EQ(set_line(9600, 19200, CS8), EINVAL);
	KT_EXPECT_EQ(set_line(0, 9600, CS8), 0);
	KT_ASSERT_EQ(tsup_usbdev_requests(), n + 1);
	expect_settings(n, 9600, 0x03);
	port_down(UCYCOM0);
}

// DTR (0x20) and RTS (0x10) go out as the first byte of an otherwise
// empty output report, only when they change; the status the device
// reports reads back as modem bits.
KTEST(ucycom, modem_lines_are_an_output_report_and_status_reads_back)
{
	struct tty *tp = port_up(UCYCOM0);
	KT_ASSERT(tp != nullptr);
	static const struct {
		u_long cmd;
		int bits;
		int sent;	// the byte sent, or -1 for none
	} steps[] = {
		{TIOCSDTR, 0, 0x20}, {TIOCSDTR, 0, -1}, {TIOCMBIS, TIOCM_RTS, 0x30},
		{TIOCMBIC, TIOCM_DTR, 0x10}, {TIOCMBIC, TIOCM_DTR, -1},
		{TIOCMSET, TIOCM_DTR | TIOCM_CTS, 0x20}, {TIOCCDTR, 0, 0x00},
		{TIOCMSET, TIOCM_DTR | TIOCM_RTS, 0x30}, {TIOCMSET, TIOCM_RTS, 0x10},
		{TIOCMSET, TIOCM_DTR | TIOCM_RTS, 0x30},
	};
	for (const auto &st : steps) {
		const int64_t before = tsup_usbdev_out_len(0x02);
		int bits = st.bits;
		KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, st.cmd, &bits, FWRITE, curlwp), 0);
		settle();
		const int64_t after = tsup_usbdev_out_len(0x02);
		if (st.sent < 0) {
			KT_EXPECT_EQ(after, before);
			continue;
		}
		KT_ASSERT_EQ(after, before + 8);
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)before), st.sent);
		for (int i = 1; i < 8; i++)
			KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)(before + i)), 0);
	}
	int bits = -1;
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCMGET, &bits, FREAD, curlwp), 0);
	KT_EXPECT_EQ(bits, TIOCM_DTR | TIOCM_RTS);

	// Raw input: a report's low three bits count its characters, never
	// more than came; the rest of the byte is the status.
	struct termios t;
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCGETA, &t, FREAD, curlwp), 0);
	t.c_lflag = 0;
	t.c_iflag = 0;
	t.c_cflag |= CLOCAL;
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCSETA, &t, FWRITE, curlwp), 0);
	struct uhidev_child *child = &sc.sc_hdev;
	const uint8_t rep[4] = {UCYCOM_CTS | UCYCOM_DCD | UCYCOM_RI | 5, 'a', 'b', 'c'};
	const int s = splvm();
	child->sc_intr(child, const_cast<uint8_t *>(rep), sizeof(rep));
	splx(s);
	KT_EXPECT_EQ(tp->t_rawq.cl_count, 3);
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCMGET, &bits, FREAD, curlwp), 0);
	KT_EXPECT_EQ(bits, TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_CD | TIOCM_RI);
	const uint8_t rep2[8] = {UCYCOM_DSR | 2, 'd', 'e', 'x', 'x', 'x', 'x', 'x'};
	const int s2 = splvm();
	child->sc_intr(child, const_cast<uint8_t *>(rep2), sizeof(rep2));
	splx(s2);
	KT_EXPECT_EQ(tp->t_rawq.cl_count, 5);
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCMGET, &bits, FREAD, curlwp), 0);
	KT_EXPECT_EQ(bits, TIOCM_DTR | TIOCM_RTS | TIOCM_DSR);
	char got[8] = {};
	struct iovec iov = {got, sizeof(got)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)sizeof(got);
	uio.uio_rw = UIO_READ;
	KT_EXPECT_EQ(ucycom_cdevsw.d_read(UCYCOM0, &uio, TTY_IO_NDELAY), 0);
	KT_EXPECT_EQ(uio.uio_resid, (int)sizeof(got) - 5);
	KT_EXPECT_EQ(memcmp(got, "abcde", 5), 0);

	// The soft flags read back as set.
	int flags = 0x6;
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCSFLAGS, &flags, FWRITE, curlwp), 0);
	flags = -1;
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCGFLAGS, &flags, FREAD, curlwp), 0);
	KT_EXPECT_EQ(flags, 0x6);
	port_down(UCYCOM0);
}

// The listed adapters match as HID children of the multiplexer; a
// neighbour does not.
KTEST(ucycom, match_list)
{
	static const struct {
		uint16_t vendor, product;
		bool match;
	} cases[] = {
		{0x04b4, 0x5500, true}, {0x1163, 0x0100, true}, {0x04b4, 0x5501, false},
		{0x1164, 0x0100, false},
	};
	for (const auto &c : cases) {
		struct usb_interface_attach_args a;
		memset(&a, 0, sizeof(a));
		a.vendor = c.vendor;
		a.product = c.product;
		struct uhidev_child_args uha = {&a, &parent, 0};
		KT_EXPECT_EQ(ucycom_ca.ca_match(nullptr, nullptr, &uha),
		    c.match ? UMATCH_VENDOR_PRODUCT : UMATCH_NONE);
	}
}

// A settings report the adapter refuses is EIO and leaves the rate and
// configuration it had; deactivated, the settings and the node's ioctls
// answer EIO with nothing sent, and only deactivation is taken.
KTEST(ucycom, a_refused_settings_report_and_a_deactivated_adapter)
{
	struct tty *tp = port_up(UCYCOM0);
	KT_ASSERT(tp != nullptr);
	KT_EXPECT_EQ(sc.sc_baud, 9600u);
	tsup_usbdev_answer(0x21, 0x09, -1, nullptr, 0);
	tsup_usbdev_answer_hs(2);
	tsup_usbdev_answer_times(1);
	int64_t n = tsup_usbdev_requests();
	KT_EXPECT_EQ(set_line(19200, 19200, CS7), EIO);
	KT_EXPECT_EQ(tsup_usbdev_requests() > n, true);
	KT_EXPECT_EQ(sc.sc_baud, 9600u);
	KT_EXPECT_EQ(sc.sc_cfg, 0x03);
	// Accepted again: the next change goes through.
	KT_EXPECT_EQ(set_line(38400, 38400, CS8), 0);
	KT_EXPECT_EQ(sc.sc_baud, 38400u);
	KT_EXPECT_EQ(ucycom_ca.ca_activate(&self, (enum devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(sc.sc_dying, 0);
	KT_EXPECT_EQ(ucycom_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(sc.sc_dying, 1);
	n = tsup_usbdev_requests();
	struct termios t = tp->t_termios;
	t.c_ospeed = t.c_ispeed = 4800;
	KT_EXPECT_EQ(tp->t_param(tp, &t), EIO);
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCGETA, &t, FREAD, curlwp), EIO);
	int bits = 0;
	KT_EXPECT_EQ(ucycom_cdevsw.d_ioctl(UCYCOM0, TIOCMGET, &bits, FREAD, curlwp), EIO);
	KT_EXPECT_EQ(ucycom_cdevsw.d_poll(UCYCOM0, POLLIN | POLLOUT, curlwp), EIO);
	char b[4] = {'a', 'b', 'c', 'd'};
	for (int rd = 0; rd <= 1; rd++) {
		struct iovec iov = {b, sizeof(b)};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = sizeof(b);
		uio.uio_rw = rd ? UIO_READ : UIO_WRITE;
		KT_EXPECT_EQ(rd ? ucycom_cdevsw.d_read(UCYCOM0, &uio, 0) :
		    ucycom_cdevsw.d_write(UCYCOM0, &uio, 0), EIO);
		KT_EXPECT_EQ(uio.uio_resid, (int)sizeof(b));
	}
	KT_EXPECT_EQ(tsup_usbdev_requests(), n);
	KT_EXPECT_EQ(sc.sc_baud, 38400u);
	sc.sc_dying = 0;
	port_down(UCYCOM0);
}
