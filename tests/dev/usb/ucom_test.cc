// The serial-port layer on a scripted device (bulk IN 1, OUT 2) under a
// stand-in adapter: the set-up of a first open against a second opener,
// a discipline that refuses a byte, a reader woken by a failed input
// transfer, output behind a device header, and the ioctls and settings
// the layer hands the adapter.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/intr.h"
#include "sys/proc.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/tty.h"
#include "sys/termios.h"
#include "sys/ttycom.h"
#include "sys/timevar.h"
#include "sys/poll.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ucomvar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "machine/intr.h"

extern struct cfattach ucom_ca;
extern const struct cdevsw ucom_cdevsw;

namespace {

struct device self;
alignas(8) uint8_t softc[1024];
device_t units[1] = {&self};

// What the layer asked of the adapter.
int opens, params;
bool sleep_in_open;
struct lwp *second;
int second_error = -1;

void
second_open(void *)
{
	second_error = ucom_cdevsw.d_open(makedev(74, 0), FREAD | FWRITE | FNONBLOCK, S_IFCHR,
	    curlwp);
	kthread_exit(0);
}

// The first open's set-up sleeps once, as an adapter waiting for its
// device would; the second opener starts meanwhile.
int
t_open(void *, int)
{
	opens++;
	if (sleep_in_open && opens == 1) {
		KT_EXPECT_EQ(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, second_open,
		    nullptr, &second, "open2"), 0);
		int chan;
		(void)tsleep(&chan, 22, "t_open", hz / 10);
	}
	return 0;
}

int
t_param(void *, int, struct termios *)
{
	params++;
	return 0;
}

// Carrier on.
void
t_get_status(void *, int, u_char *lsr, u_char *msr)
{
	if (lsr != nullptr)
		*lsr = 0;
	if (msr != nullptr)
		*msr = UMSR_DCD | UMSR_DSR | UMSR_CTS;
}

// A one-byte header giving the data's length, as the SIO chips take it.
void
t_write(void *, int, u_char *to, u_char *from, uint32_t *count)
{
	to[0] = (u_char)*count;
	memcpy(to + 1, from, *count);
	*count += 1;
}

const struct ucom_methods methods = {
	t_get_status, nullptr, t_param, nullptr, t_open, nullptr, nullptr, t_write,
};

// The line settings the layer asked of the adapter, in order.
struct line_set {
	int which, on;
};
line_set sets[32];
int nsets;
u_char status_msr = UMSR_DCD | UMSR_DSR | UMSR_CTS;
struct termios last_param;

void
r_set(void *, int, int which, int on)
{
	if (nsets < (int)__arraycount(sets))
		sets[nsets++] = {which, on};
}

int
r_param(void *, int, struct termios *t)
{
	params++;
	last_param = *t;
	return t->c_ospeed == 1234 ? EIO : 0;
}

void
r_get_status(void *, int, u_char *lsr, u_char *msr)
{
	if (lsr != nullptr)
		*lsr = 0;
	if (msr != nullptr)
		*msr = status_msr;
}

// The adapter's own ioctl: one it takes, the rest passed on.
constexpr u_long ADAPTER_IOCTL = 0x40045599;

int
r_ioctl(void *, int, u_long cmd, void *data, int, struct proc *)
{
	if (cmd != ADAPTER_IOCTL)
		return EPASSTHROUGH;
	*(int *)data = 77;
	return 0;
}

const struct ucom_methods recording = {
	r_get_status, r_set, r_param, r_ioctl, t_open, nullptr, nullptr, nullptr,
};

int closes;

void
r_close(void *, int)
{
	closes++;
}

const struct ucom_methods recording_close = {
	r_get_status, r_set, r_param, r_ioctl, t_open, r_close, nullptr, nullptr,
};
// An adapter whose open refuses while refuse_opens lasts.
int refuse_opens;

int
f_open(void *, int)
{
	opens++;
	if (refuse_opens > 0) {
		refuse_opens--;
		return ENXIO;
	}
	return 0;
}

const struct ucom_methods refusing = {
	r_get_status, r_set, r_param, r_ioctl, f_open, r_close, nullptr, nullptr,
};
const struct ucom_methods *use_methods = &methods;

void
interrupt_driven(void)
{
	struct usb_bus *bus = &usbenv_sc.sc.sc_usbbus;
	bus->poll_depth = 0;
	bus->soft_handle = softint_establish(SOFTINT_NET, bus->methods->soft_intr, bus);
	KT_ASSERT(bus->soft_handle != nullptr);
	cold = 0;
}

// Lets the interrupt and the soft interrupts run.
void
settle(void)
{
	int chan;
	(void)tsleep(&chan, 22, "settle", hz / 10);
}

// ucom0 on the scripted device's interface 0, output in pieces of obuf
// bytes behind a header of hdr bytes; the bus then interrupt-driven.
struct usb_interface *port_iface;

void
port_up(uint32_t obuf, uint32_t hdr, int bulkin = 0x81, int bulkout = 0x02)
{
	struct usb_device *dev = usbenv_scripted_device(5);
	int s = splvm();
	KT_ASSERT_EQ(usbd_set_config_index(dev, 0, 0), NORMAL_COMPLETION);
	struct usb_interface *iface;
	KT_ASSERT_EQ(usbd_device2interface_handle(dev, 0, &iface), NORMAL_COMPLETION);
	memset(&self, 0, sizeof(self));
	memset(softc, 0, sizeof(softc));
	KT_ASSERT(ucom_ca.ca_devsize <= sizeof(softc));
	snprintf(self.dv_xname, sizeof(self.dv_xname), "ucom0");
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	struct ucom_attach_args uca;
	memset(&uca, 0, sizeof(uca));
	uca.port = 0;
	uca.bulkin = bulkin;
	uca.bulkout = bulkout;
	uca.ibufsize = uca.ibufsizepad = 64;
	uca.obufsize = obuf;
	uca.opkthdrlen = hdr;
	uca.device = dev;
	uca.iface = iface;
	uca.methods = use_methods;
	port_iface = iface;
	ucom_ca.ca_attach(nullptr, &self, &uca);
	splx(s);
	opens = params = 0;
	interrupt_driven();
}

int
port_open(void)
{
	return ucom_cdevsw.d_open(makedev(74, 0), FREAD | FWRITE | FNONBLOCK, S_IFCHR, curlwp);
}

void
port_down(void)
{
	(void)ucom_cdevsw.d_close(makedev(74, 0), FREAD | FWRITE, S_IFCHR, curlwp);
	const int s = splvm();
	KT_EXPECT_EQ(ucom_ca.ca_detach(&self, 0), 0);
	splx(s);
	cold = 1;
}

// What the test discipline's receive routine was given; it refuses 'R'.
char got[64];
int ngot;

int
refusing_rint(int c, struct tty *)
{
	if (ngot < (int)sizeof(got) - 1)
		got[ngot++] = (char)c;
	return c == 'R' ? -1 : 0;
}

// A reader asleep on the port; what its read returned.
char rbuf[8];
int rerr = -1, rlen = -1;
volatile bool rdone;

void
reader(void *)
{
	struct iovec iov = {rbuf, sizeof(rbuf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = sizeof(rbuf);
	uio.uio_rw = UIO_READ;
	rerr = ucom_cdevsw.d_read(makedev(74, 0), &uio, 0);
	rlen = (int)(sizeof(rbuf) - uio.uio_resid);
	rdone = true;
	kthread_exit(0);
}

} // namespace

struct cfdriver ucom_cd = {{nullptr, nullptr}, {nullptr}, units, "ucom", DV_TTY, 1, nullptr};

KTEST(ucom, a_second_open_during_set_up_waits_and_skips_it)
{
	port_up(64, 0);
	sleep_in_open = true;
	KT_ASSERT_EQ(port_open(), 0);
	sleep_in_open = false;
	KT_ASSERT(second != nullptr);
	KT_EXPECT_EQ(kthread_join(second), 0);
	second = nullptr;
	KT_EXPECT_EQ(second_error, 0);
	// One set-up: the adapter opened once, the first parameters once.
	KT_EXPECT_EQ(opens, 1);
	KT_EXPECT_EQ(params, 1);
	port_down();
}

KTEST(ucom, a_discipline_refusal_drops_the_rest_of_the_transfer)
{
	port_up(64, 0);
	// Both transfers wait on the device before the open's read.
	tsup_usbdev_in_bytes(0x81, (const uint8_t *)"abRcd", 5);
	tsup_usbdev_in_bytes(0x81, (const uint8_t *)"ef", 2);
	struct tty *tp = ucom_cdevsw.d_tty(makedev(74, 0));
	KT_ASSERT(tp != nullptr);
	static struct ttyldisc refusing;
	refusing = *tp->t_ldisc;
	refusing.l_rint = refusing_rint;
	// Installed before the first read can complete: the bus waits for
	// the interrupt, which the open's raised level holds back.
	const int s = splvm();
	KT_ASSERT_EQ(port_open(), 0);
	struct ttyldisc *was = tp->t_ldisc;
	tp->t_ldisc = &refusing;
	splx(s);
	settle();
	got[ngot] = '\0';
	KT_EXPECT_STREQ(got, "abRef");
	tp->t_ldisc = was;
	port_down();
}

KTEST(ucom, a_failed_input_transfer_wakes_a_sleeping_reader_with_a_new_line)
{
	port_up(64, 0);
	KT_ASSERT_EQ(port_open(), 0);
	struct lwp *l = nullptr;
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, reader, nullptr, &l,
	    "reader"), 0);
	settle();
	KT_EXPECT(!rdone);
	// The waiting transfer uses up its retries, as with a device gone.
	tsup_usbdev_inject(0x81, TSUP_XACTERR, 3);
	settle();
	// Woken before any detach, by the new-line alone.
	KT_EXPECT(rdone);
	port_down();
	KT_EXPECT_EQ(kthread_join(l), 0);
	KT_EXPECT_EQ(rerr, 0);
	KT_EXPECT_EQ(rlen, 1);
	KT_EXPECT_EQ(rbuf[0], '\n');
}

KTEST(ucom, only_data_bytes_leave_the_output_queue_behind_a_header)
{
	port_up(4, 1);
	KT_ASSERT_EQ(port_open(), 0);
	struct tty *tp = ucom_cdevsw.d_tty(makedev(74, 0));
	struct termios t;
	KT_ASSERT_EQ(ucom_cdevsw.d_ioctl(makedev(74, 0), TIOCGETA, &t, FREAD, curlwp), 0);
	t.c_oflag = 0;
	KT_ASSERT_EQ(ucom_cdevsw.d_ioctl(makedev(74, 0), TIOCSETA, &t, FWRITE, curlwp), 0);
	char msg[] = "0123456789";
	struct iovec iov = {msg, 10};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = 10;
	uio.uio_rw = UIO_WRITE;
	KT_ASSERT_EQ(ucom_cdevsw.d_write(makedev(74, 0), &uio, 0), 0);
	settle();
	KT_EXPECT_EQ(tp->t_outq.cl_count, 0);
	// Pieces of at most 4 data bytes, each behind its length.
	static const char want[] = "\x04" "0123" "\x04" "4567" "\x02" "89";
	const int64_t n = tsup_usbdev_out_len(0x02);
	KT_ASSERT_EQ(n, (int64_t)sizeof(want) - 1);
	for (int64_t i = 0; i < n; i++)
		KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)i), (uint8_t)want[i]);
	port_down();
}

namespace {

int
port_ioctl(u_long cmd, void *data)
{
	return ucom_cdevsw.d_ioctl(makedev(74, 0), cmd, data, FREAD | FWRITE, curlwp);
}

} // namespace

// Open raises DTR and RTS whatever the carrier. Break and DTR are one
// setting each; the modem bits set, add or clear DTR and RTS (set: both,
// add and clear: those named), and read back with the lines the adapter
// reports; the adapter's own ioctls come before the layer's.
KTEST(ucom, ioctls_reach_the_adapter_as_line_settings)
{
	use_methods = &recording;
	nsets = 0;
	status_msr = UMSR_DCD | UMSR_DSR | UMSR_CTS | UMSR_RI;
	port_up(64, 0);
	KT_ASSERT_EQ(port_open(), 0);
	KT_ASSERT_EQ(nsets, 2);
	KT_EXPECT_EQ(sets[0].which, UCOM_SET_DTR);
	KT_EXPECT_EQ(sets[0].on, 1);
	KT_EXPECT_EQ(sets[1].which, UCOM_SET_RTS);
	KT_EXPECT_EQ(sets[1].on, 1);
	KT_EXPECT_EQ(last_param.c_ospeed, 9600);
	KT_EXPECT_EQ(last_param.c_cflag & (CSIZE | HUPCL | CREAD), CS8 | HUPCL | CREAD);
	static const struct {
		u_long cmd;
		int bits;
		int n;
		line_set want[2];
		int tiocm;	// TIOCMGET after, the adapter's lines aside
	} steps[] = {
		{TIOCSBRK, 0, 1, {{UCOM_SET_BREAK, 1}}, 0},
		{TIOCCBRK, 0, 1, {{UCOM_SET_BREAK, 0}}, 0},
		{TIOCSDTR, 0, 1, {{UCOM_SET_DTR, 1}}, 0},
		{TIOCCDTR, 0, 1, {{UCOM_SET_DTR, 0}}, 0},
		{TIOCMSET, TIOCM_DTR, 2, {{UCOM_SET_DTR, 1}, {UCOM_SET_RTS, 0}}, TIOCM_DTR},
		{TIOCMBIS, TIOCM_RTS, 1, {{UCOM_SET_RTS, 1}}, TIOCM_DTR | TIOCM_RTS},
		{TIOCMBIC, TIOCM_DTR, 1, {{UCOM_SET_DTR, 0}}, TIOCM_RTS},
		{TIOCMBIS, TIOCM_CTS, 0, {}, TIOCM_RTS},
		{TIOCMBIS, TIOCM_DTR, 1, {{UCOM_SET_DTR, 1}}, TIOCM_DTR | TIOCM_RTS},
		{TIOCMSET, TIOCM_RTS, 2, {{UCOM_SET_DTR, 0}, {UCOM_SET_RTS, 1}}, TIOCM_RTS},
		{TIOCMBIC, TIOCM_RTS | TIOCM_DTR, 2, {{UCOM_SET_DTR, 0}, {UCOM_SET_RTS, 0}}, 0},
	};
	for (const auto &st : steps) {
		nsets = 0;
		int bits = st.bits;
		KT_EXPECT_EQ(port_ioctl(st.cmd, &bits), 0);
		KT_ASSERT_EQ(nsets, st.n);
		for (int i = 0; i < st.n; i++) {
			KT_EXPECT_EQ(sets[i].which, st.want[i].which);
			KT_EXPECT_EQ(sets[i].on, st.want[i].on);
		}
		bits = -1;
		KT_EXPECT_EQ(port_ioctl(TIOCMGET, &bits), 0);
		KT_EXPECT_EQ(bits, st.tiocm | TIOCM_CD | TIOCM_DSR | TIOCM_CTS | TIOCM_RI);
	}
	// Each of the adapter's other lines on its own, with the carrier.
	static const struct {
		u_char msr;
		int tiocm;
	} lines[] = {
		{UMSR_DSR, TIOCM_DSR}, {UMSR_RI, TIOCM_RI}, {UMSR_TERI, TIOCM_RI},
		{UMSR_CTS, TIOCM_CTS}, {0, 0},
	};
	for (const auto &ln : lines) {
		status_msr = ln.msr | UMSR_DCD;
		ucom_status_change((struct ucom_softc *)softc);
		int bits = -1;
		KT_EXPECT_EQ(port_ioctl(TIOCMGET, &bits), 0);
		KT_EXPECT_EQ(bits, ln.tiocm | TIOCM_CD);
	}
	int v = 0;
	KT_EXPECT_EQ(port_ioctl(ADAPTER_IOCTL, &v), 0);
	KT_EXPECT_EQ(v, 77);
	KT_EXPECT_EQ(port_ioctl(0x40045598, &v), EPASSTHROUGH);
	int flags = 0x5;
	KT_EXPECT_EQ(port_ioctl(TIOCSFLAGS, &flags), 0);
	flags = -1;
	KT_EXPECT_EQ(port_ioctl(TIOCGFLAGS, &flags), 0);
	KT_EXPECT_EQ(flags, 0x5);

	// Soft carrier: every setting local and without hang-up. Input at
	// another rate is refused; an adapter's refusal is the caller's.
	struct termios t;
	KT_EXPECT_EQ(port_ioctl(TIOCGETA, &t), 0);
	t.c_ospeed = t.c_ispeed = 19200;
	t.c_cflag = (t.c_cflag & ~CLOCAL) | HUPCL;
	int before = params;
	KT_EXPECT_EQ(port_ioctl(TIOCSETA, &t), 0);
	KT_EXPECT_EQ(params, before + 1);
	KT_EXPECT_EQ(last_param.c_ospeed, 19200);
	KT_EXPECT_EQ(last_param.c_cflag & (CLOCAL | HUPCL), CLOCAL);
	before = params;
	KT_EXPECT_EQ(port_ioctl(TIOCSETA, &t), 0);
	KT_EXPECT_EQ(params, before);
	t.c_ispeed = 9600;
	KT_EXPECT_EQ(port_ioctl(TIOCSETA, &t), EINVAL);
	KT_EXPECT_EQ(params, before);
	t.c_ispeed = t.c_ospeed = 1234;
	KT_EXPECT_EQ(port_ioctl(TIOCSETA, &t), EIO);
	KT_EXPECT_EQ(params, before + 1);

	KT_EXPECT_EQ(ucom_cdevsw.d_poll(makedev(74, 0), POLLOUT, curlwp), POLLOUT);
	KT_EXPECT_EQ(ucom_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(ucom_cdevsw.d_poll(makedev(74, 0), POLLOUT, curlwp), POLLHUP);
	KT_EXPECT_EQ(port_ioctl(TIOCMGET, &v), EIO);
	port_down();
	use_methods = &methods;
}

// The soft flags set at open: local, hardware flow and carrier flow.
KTEST(ucom, the_soft_flags_shape_the_first_settings)
{
	use_methods = &recording;
	port_up(64, 0);
	KT_ASSERT_EQ(port_open(), 0);
	int flags = 0x2 | 0x4 | 0x8;
	KT_EXPECT_EQ(port_ioctl(TIOCSFLAGS, &flags), 0);
	port_down();
	// The flags live in the port; a fresh attach starts without them.
	port_up(64, 0);
	KT_ASSERT_EQ(port_open(), 0);
	KT_EXPECT_EQ(last_param.c_cflag & (CLOCAL | CRTSCTS | MDMBUF), 0);
	KT_EXPECT_EQ(port_ioctl(TIOCSFLAGS, &flags), 0);
	(void)ucom_cdevsw.d_close(makedev(74, 0), FREAD | FWRITE, S_IFCHR, curlwp);
	KT_ASSERT_EQ(port_open(), 0);
	KT_EXPECT_EQ(last_param.c_cflag & (CLOCAL | CRTSCTS | MDMBUF), CLOCAL | CRTSCTS | MDMBUF);
	port_down();
	use_methods = &methods;
}

// Each open of a closed port sets it up once (the adapter's open, DTR
// and RTS raised) and each close of an open one ends it once (DTR
// dropped for the hang-up, the adapter's close); a close of a port not
// open does nothing, however often.
KTEST(ucom, each_open_and_close_reaches_the_adapter_once)
{
	use_methods = &recording_close;
	closes = 0;
	port_up(64, 0);
	for (int round = 1; round <= 3; round++) {
		nsets = 0;
		KT_ASSERT_EQ(port_open(), 0);
		KT_EXPECT_EQ(opens, round);
		KT_ASSERT_EQ(nsets, 2);
		KT_EXPECT_EQ(sets[0].which, UCOM_SET_DTR);
		KT_EXPECT_EQ(sets[0].on, 1);
		KT_EXPECT_EQ(sets[1].which, UCOM_SET_RTS);
		KT_EXPECT_EQ(sets[1].on, 1);
		nsets = 0;
		KT_EXPECT_EQ(ucom_cdevsw.d_close(makedev(74, 0), FREAD | FWRITE, S_IFCHR, curlwp),
		    0);
		KT_EXPECT_EQ(closes, round);
		KT_ASSERT(nsets >= 1);
		KT_EXPECT_EQ(sets[0].which, UCOM_SET_DTR);
		KT_EXPECT_EQ(sets[0].on, 0);
		const int had = nsets;
		for (int again = 0; again < 2; again++)
			KT_EXPECT_EQ(ucom_cdevsw.d_close(makedev(74, 0), FREAD | FWRITE, S_IFCHR,
			    curlwp), 0);
		KT_EXPECT_EQ(closes, round);
		KT_EXPECT_EQ(nsets, had);
		KT_EXPECT_EQ(opens, round);
	}
	port_down();
	KT_EXPECT_EQ(closes, 3);
	use_methods = &methods;
}

// A stalled input transfer is cleared and reading goes on: what the
// device sends next arrives whole.
KTEST(ucom, a_stalled_input_transfer_is_cleared_and_reading_goes_on)
{
	port_up(64, 0);
	struct tty *tp = ucom_cdevsw.d_tty(makedev(74, 0));
	KT_ASSERT(tp != nullptr);
	static struct ttyldisc keeping;
	keeping = *tp->t_ldisc;
	keeping.l_rint = refusing_rint;
	ngot = 0;
	tsup_usbdev_inject(0x81, 2, 1);
	const int s = splvm();
	KT_ASSERT_EQ(port_open(), 0);
	struct ttyldisc *was = tp->t_ldisc;
	tp->t_ldisc = &keeping;
	splx(s);
	settle();
	tsup_usbdev_in_bytes(0x81, (const uint8_t *)"xyz", 3);
	settle();
	tsup_usbdev_in_bytes(0x81, (const uint8_t *)"12", 2);
	settle();
	got[ngot] = '\0';
	KT_EXPECT_STREQ(got, "xyz12");
	KT_EXPECT(strstr(usbenv_console(), "wonky") == nullptr);
	tp->t_ldisc = was;
	port_down();
}

// The pipes of the port's interface left open.
int
open_pipes(void)
{
	int n = 0;
	for (int i = 0; i < port_iface->desc->bNumEndpoints; i++)
		n += port_iface->endpoints[i].open_count;
	return n;
}

// A first open that fails (the adapter refuses, an endpoint is not there,
// a transfer's memory runs out) returns its error with no pipe left open;
// the next open is a first one again, set up whole with the first settings.
KTEST(ucom, a_failed_first_open_leaves_no_pipe_and_the_next_is_whole)
{
	use_methods = &refusing;
	static const struct {
		int bulkin, bulkout, refuse;
		int error;	// the first open's
	} cases[] = {
		{0x81, 0x02, 1, ENXIO},
		{0x81, 0x02, 2, ENXIO},
		{0x85, 0x02, 0, EIO},
		{0x81, 0x05, 0, EIO},
		{0x81, 0x02, 0, 0},
	};
	for (const auto &c : cases) {
		port_up(64, 0, c.bulkin, c.bulkout);
		closes = 0;
		for (int k = 0; k <= c.refuse; k++) {
			refuse_opens = c.refuse - k;
			nsets = 0;
			opens = 0;
			const int want = k < c.refuse ? c.error : c.refuse > 0 ? 0 : c.error;
			KT_EXPECT_EQ(port_open(), want);
			KT_EXPECT_EQ(opens, 1);
			// DTR and RTS raised once the adapter has opened.
			KT_EXPECT_EQ(nsets, want == ENXIO ? 0 : 2);
			KT_EXPECT_EQ(open_pipes(), want == 0 ? 2 : 0);
		}
		KT_EXPECT_EQ(closes, 0);
		struct termios t;
		if (c.error == 0 || c.refuse > 0) {
			KT_ASSERT_EQ(port_ioctl(TIOCGETA, &t), 0);
			KT_EXPECT_EQ(t.c_iflag, 0x2b02u);
			KT_EXPECT_EQ(t.c_oflag, 0x7u);
			KT_EXPECT_EQ(t.c_lflag, 0x5cbu);
			KT_EXPECT_EQ(t.c_cflag, (tcflag_t)(CREAD | CS8 | HUPCL));
			KT_EXPECT_EQ(t.c_ospeed, 9600);
			KT_EXPECT_EQ(last_param.c_cflag, (tcflag_t)(CREAD | CS8 | HUPCL));
			KT_EXPECT_EQ(last_param.c_ospeed, 9600);
		}
		port_down();
		KT_EXPECT_EQ(open_pipes(), 0);
	}
	// No memory for one transfer or its buffer, in turn.
	port_up(64, 0);
	int failures = 0;
	for (u_int nth = 1; nth < 16; nth++) {
		ktest_allocfail_nth(nth);
		const int error = port_open();
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(error, 0);
			break;
		}
		if (error == 0) {
			(void)ucom_cdevsw.d_close(makedev(74, 0), FREAD | FWRITE, S_IFCHR, curlwp);
			continue;
		}
		failures++;
		KT_EXPECT(error == ENOMEM || error == EIO);
		KT_EXPECT_EQ(open_pipes(), 0);
	}
	KT_EXPECT(failures > 0);
	KT_EXPECT_EQ(open_pipes(), 2);
	port_down();
	use_methods = &methods;
}

// A port whose device is no longer active, or deactivated, opens nothing
// and asks nothing of the adapter.
KTEST(ucom, an_inactive_or_deactivated_port_does_not_open)
{
	use_methods = &recording_close;
	port_up(64, 0);
	opens = nsets = 0;
	self.dv_flags &= ~DVF_ACTIVE;
	KT_EXPECT_EQ(port_open(), ENXIO);
	self.dv_flags |= DVF_ACTIVE;
	int s = splvm();
	KT_EXPECT_EQ(ucom_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	splx(s);
	KT_EXPECT_EQ(port_open(), EIO);
	KT_EXPECT_EQ(opens, 0);
	KT_EXPECT_EQ(nsets, 0);
	KT_EXPECT_EQ(open_pipes(), 0);
	port_down();
	use_methods = &methods;
}
