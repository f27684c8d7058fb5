// The STIr4200 driver on its model (sim/dev/usb/irda_dev.*): frames found
// in the received byte stream against streams whose frame check comes from
// an independent CRC-16/X-25 (gen_stir_cases.py), the transmit header and
// SIR frame, the speed registers, and the FIFO polling.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/uio.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/ustirvar.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"
#include "stir_cases.h"

extern int hz;

namespace {

constexpr int ADDR = 7;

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
struct ustir_softc sc;
struct usb_port port;

const char *
attach_open()
{
	KT_EXPECT(usbenv_take_model(&udev, "uirdev.plug", 16, "uirdev.addr", ADDR, cdesc,
	    sizeof(cdesc), &ifc, 1));
	(void)usbenv_console();
	// The driver selects its configuration itself, within a port's budget.
	memset(&port, 0, sizeof(port));
	port.power = 500;
	udev.power_port = &port;
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "ustir0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_device_attach_args uaa;
	memset(&uaa, 0, sizeof(uaa));
	uaa.port = 1;
	uaa.device = &udev;
	uaa.vendor = UGETW(udev.device_desc.idVendor);
	uaa.product = UGETW(udev.device_desc.idProduct);
	KT_EXPECT_EQ(ustir_ca.ca_match(nullptr, nullptr, &uaa), UMATCH_VENDOR_PRODUCT);
	ustir_ca.ca_attach(nullptr, &self, &uaa);
	const char *text = usbenv_console();
	KT_EXPECT_EQ(ustir_methods.im_open(&sc, 0, 0, curlwp), 0);
	return text;
}

void
close_detach()
{
	KT_EXPECT_EQ(ustir_methods.im_close(&sc, 0, 0, curlwp), 0);
	KT_EXPECT(sc.sc_thread == nullptr);
	KT_EXPECT_EQ(ustir_ca.ca_detach(&self, 0), 0);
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
	const int error = ustir_methods.im_read(&sc, &u.uio, 0);
	*got = (int)(n - (size_t)u.uio.uio_resid);
	return error;
}

// Control requests since the mark that read register 5.
int
fifo_reads()
{
	int n = 0;
	const int64_t count = hw_test_hook("uirdev.req", 0);
	for (int64_t i = 1; i <= count; i++)
		if (hw_test_hook("uirdev.req", i) == ((int64_t)0xc0 << 40 | (int64_t)1 << 32 | 5))
			n++;
	return n;
}

void
pause_ticks(int ticks)
{
	(void)kpause("stirt", false, ticks, nullptr);
}

} // namespace

KTEST(ustir, frames_in_the_stream_good_bad_escaped_and_split)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	const char *text = attach_open();
	KT_EXPECT(strstr(text, "irframe at ustir0 not configured") != nullptr);
	uint8_t b[64];
	int got = 0;
	// A bad check reaches no reader: the good frame after it does.
	send(stir_bad_0102, sizeof(stir_bad_0102));
	send(stir_good_0304, sizeof(stir_good_0304));
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_ASSERT_EQ(got, 2);
	KT_EXPECT(b[0] == 0x03 && b[1] == 0x04);
	send(stir_good_0102, sizeof(stir_good_0102));
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_ASSERT_EQ(got, 2);
	KT_EXPECT(b[0] == 0x01 && b[1] == 0x02);
	// 0x7d 0xe0 is a stored 0xc0.
	send(stir_c0_frame, sizeof(stir_c0_frame));
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_ASSERT_EQ(got, 1);
	KT_EXPECT_EQ(b[0], 0xc0);
	// Split in the middle of an escape, over two transfers.
	send(stir_esc_frame, 4);
	send(stir_esc_frame + 4, sizeof(stir_esc_frame) - 4);
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_ASSERT_EQ(got, (int)sizeof(stir_esc_payload));
	KT_EXPECT_EQ(memcmp(b, stir_esc_payload, sizeof(stir_esc_payload)), 0);
	// Two frames in one transfer are both read; a small buffer is refused.
	uint8_t two[sizeof(stir_good_0102) + sizeof(stir_good_0304)];
	memcpy(two, stir_good_0102, sizeof(stir_good_0102));
	memcpy(two + sizeof(stir_good_0102), stir_good_0304, sizeof(stir_good_0304));
	send(two, sizeof(two));
	KT_EXPECT_EQ(mread(b, 1, &got), EINVAL);
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_ASSERT_EQ(got, 2);
	KT_EXPECT(b[0] == 0x03 && b[1] == 0x04);
	close_detach();
}

KTEST(ustir, a_partial_frame_followed_by_silence_is_dropped)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_open();
	send(stir_good_0102, 3);	// BOF, 01, 02 and nothing more
	pause_ticks(hz);
	send(stir_good_0304, sizeof(stir_good_0304));
	uint8_t b[64];
	int got = 0;
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_ASSERT_EQ(got, 2);
	KT_EXPECT(b[0] == 0x03 && b[1] == 0x04);
	close_detach();
}

KTEST(ustir, speed_registers_and_the_transmit_frame)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_open();
	struct {
		unsigned int speed;
		int error;
		int baud, mode;	// -1: no register written
	} const rows[] = {
		{115200, 0, 0x09, 0x22}, {115200, 0, -1, -1}, {2400, 0, 0xdf, 0x23},
		{4000000, 0, 0x02, 0x82}, {1234, EINVAL, -1, -1},
	};
	for (const auto &r : rows) {
		(void)hw_test_hook("uirdev.mark", 0);
		struct irda_params p = {r.speed, 2, 2048};
		KT_EXPECT_EQ(ustir_methods.im_set_params(&sc, &p), r.error);
		int writes = 0;
		const int64_t count = hw_test_hook("uirdev.req", 0);
		int64_t seen[2] = {-1, -1};
		for (int64_t i = 1; i <= count; i++) {
			const int64_t q = hw_test_hook("uirdev.req", i);
			if ((q >> 32) == (0x40 << 8 | 3) && writes < 2)
				seen[writes++] = q & 0xffffffff;
		}
		KT_EXPECT_EQ(writes, r.baud < 0 ? 0 : 2);
		if (r.baud >= 0) {
			KT_EXPECT_EQ(seen[0], (int64_t)r.baud << 16 | 2);
			KT_EXPECT_EQ(seen[1], (int64_t)r.mode << 16 | 1);
		}
	}
	// The frame with two extra flags behind 0x55 0xaa and its length.
	(void)hw_test_hook("uirdev.out_clear", 0);
	uint8_t data[sizeof(stir_esc_payload)];
	memcpy(data, stir_esc_payload, sizeof(data));
	kuio u(data, sizeof(data), UIO_WRITE);
	KT_EXPECT_EQ(ustir_methods.im_write(&sc, &u.uio, 0), 0);
	const size_t n = sizeof(stir_esc_frame_2bofs);
	KT_ASSERT_EQ(hw_test_hook("uirdev.out", 0), (int64_t)(4 + n));
	KT_EXPECT_EQ(hw_test_hook("uirdev.out", 1), 0x55);
	KT_EXPECT_EQ(hw_test_hook("uirdev.out", 2), 0xaa);
	KT_EXPECT_EQ(hw_test_hook("uirdev.out", 3), (int64_t)n);
	KT_EXPECT_EQ(hw_test_hook("uirdev.out", 4), 0);
	for (size_t i = 0; i < n; i++)
		KT_EXPECT_EQ(hw_test_hook("uirdev.out", (int64_t)(5 + i)), stir_esc_frame_2bofs[i]);
	KT_EXPECT_EQ(sc.sc_direction, USTIR_DIR_OUTPUT);
	kuio big(data, 2049, UIO_WRITE);
	KT_EXPECT_EQ(ustir_methods.im_write(&sc, &big.uio, 0), EINVAL);
	close_detach();
}

KTEST(ustir, the_fifo_is_polled_only_while_output_or_stalled)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_open();
	(void)hw_test_hook("uirdev.mark", 0);
	pause_ticks(hz);
	KT_EXPECT_EQ(fifo_reads(), 0);
	// Sending: polled until the FIFO drains, then idle and quiet again.
	(void)hw_test_hook("uirdev.fifo", 0x10);
	uint8_t data[3] = {1, 2, 3};
	kuio u(data, sizeof(data), UIO_WRITE);
	KT_EXPECT_EQ(ustir_methods.im_write(&sc, &u.uio, 0), 0);
	pause_ticks(hz / 2);
	KT_EXPECT_EQ(sc.sc_direction, USTIR_DIR_OUTPUT);
	const int sending = fifo_reads();
	KT_EXPECT_GE(sending, 3);
	KT_EXPECT_LE(sending, 6);
	(void)hw_test_hook("uirdev.fifo", 0x00);
	pause_ticks(hz / 2);
	KT_EXPECT(sc.sc_direction == USTIR_DIR_IDLE || sc.sc_direction == USTIR_DIR_INPUT);
	(void)hw_test_hook("uirdev.mark", 0);
	pause_ticks(hz);
	KT_EXPECT_EQ(fifo_reads(), 0);
	// An overrun is cleared with 0x08 then 0x00 in register 5.
	(void)hw_test_hook("uirdev.fifo", 0x20);
	kuio u2(data, sizeof(data), UIO_WRITE);
	KT_EXPECT_EQ(ustir_methods.im_write(&sc, &u2.uio, 0), 0);
	pause_ticks(hz / 5);
	(void)hw_test_hook("uirdev.fifo", 0x00);
	bool clear = false, end = false;
	const int64_t count = hw_test_hook("uirdev.req", 0);
	for (int64_t i = 1; i <= count; i++) {
		const int64_t q = hw_test_hook("uirdev.req", i);
		if (q == ((int64_t)0x40 << 40 | (int64_t)3 << 32 | 0x08 << 16 | 5))
			clear = true;
		if (clear && q == ((int64_t)0x40 << 40 | (int64_t)3 << 32 | 5))
			end = true;
	}
	KT_EXPECT(clear && end);
	close_detach();
}

// Random received bytes, rich in frame marks and escapes and with runs
// past the frame buffer: every frame read fits, and once the line has
// been quiet a good frame still comes through.
KTEST(ustir, random_streams_leave_the_deframer_sound)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_open();
	uint32_t seed = ktest_seed(0x57124);
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	static const uint8_t marks[] = {0xc0, 0xc1, 0x7d};
	static uint8_t junk[USTIR_MAX_FRAME + 300];
	static uint8_t b[USTIR_MAX_FRAME];
	int got = 0;
	for (int round = 0; round < 24; round++) {
		const uint32_t n = round % 6 == 5 ? (uint32_t)sizeof(junk) : 1 + rnd() % 300;
		for (uint32_t i = 0; i < n; i++)
			junk[i] = rnd() % 4 == 0 ? marks[rnd() % 3] : (uint8_t)rnd();
		// Long runs keep their marks out, so they fill the buffer.
		if (n == sizeof(junk)) {
			junk[0] = 0xc0;
			for (uint32_t i = 1; i < n; i++)
				if (junk[i] >= 0xc0 || junk[i] == 0x7d)
					junk[i] = 0x55;
		}
		send(junk, n);
		pause_ticks(hz);
		// A frame the junk made whole by chance is read and must fit.
		while (sc.sc_ur_framelen != 0) {
			KT_EXPECT_LE(sc.sc_ur_framelen, (uint32_t)USTIR_MAX_FRAME);
			KT_ASSERT_EQ(mread(b, sizeof(b), &got), 0);
		}
		send(stir_good_0304, sizeof(stir_good_0304));
		pause_ticks(hz);
		// Found without a reader waiting, so a lost frame cannot block.
		KT_ASSERT_EQ(sc.sc_ur_framelen, 2u);
		KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
		KT_EXPECT(got == 2 && b[0] == 0x03 && b[1] == 0x04);
	}
	close_detach();
}

KTEST(ustir, a_frame_that_fills_the_buffer_is_read_one_past_it_dropped)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_open();
	static uint8_t b[USTIR_MAX_FRAME];
	int got = 0;
	send(stir_over_frame, sizeof(stir_over_frame));
	send(stir_fill_frame, sizeof(stir_fill_frame));
	pause_ticks(hz);
	KT_ASSERT_EQ(sc.sc_ur_framelen, (uint32_t)sizeof(stir_fill_payload));
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), 0);
	KT_ASSERT_EQ(got, (int)sizeof(stir_fill_payload));
	KT_EXPECT_EQ(memcmp(b, stir_fill_payload, sizeof(stir_fill_payload)), 0);
	close_detach();
}

// The adapter's speeds (every one of the nine) and its one turnaround;
// deactivated, every method that reaches the device answers EIO, and
// only deactivation is taken.
KTEST(ustir, speeds_turnarounds_and_a_deactivated_adapter)
{
	(void)attach_open();
	int v = -1;
	KT_EXPECT_EQ(ustir_methods.im_get_speeds(&sc, &v), 0);
	KT_EXPECT_EQ(v, 0x1ff);
	v = -1;
	KT_EXPECT_EQ(ustir_methods.im_get_turnarounds(&sc, &v), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(ustir_ca.ca_activate(&self, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(sc.sc_dying, 0);
	KT_EXPECT_EQ(ustir_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(sc.sc_dying, 1);
	v = -1;
	KT_EXPECT_EQ(ustir_methods.im_get_speeds(&sc, &v), EIO);
	KT_EXPECT_EQ(ustir_methods.im_get_turnarounds(&sc, &v), EIO);
	KT_EXPECT_EQ(v, -1);
	struct irda_params p;
	memset(&p, 0, sizeof(p));
	p.speed = 9600;
	p.maxsize = 64;
	KT_EXPECT_EQ(ustir_methods.im_set_params(&sc, &p), EIO);
	uint8_t b[8] = {1, 2, 3};
	int got = -1;
	KT_EXPECT_EQ(mread(b, sizeof(b), &got), EIO);
	KT_EXPECT_EQ(got, 0);
	kuio w(b, 3, UIO_WRITE);
	KT_EXPECT_EQ(ustir_methods.im_write(&sc, &w.uio, 0), EIO);
	KT_EXPECT_EQ(w.uio.uio_resid, 3);
	close_detach();
}

// Poll and the event filters follow the line's direction and the frame
// waiting: writable unless a read is under way, readable with a frame,
// the read filter's data its length; an unknown filter is refused.
KTEST(ustir, poll_and_filters_follow_the_direction_and_the_frame)
{
	(void)attach_open();
	// Nothing sleeps here, so the thread changes nothing meanwhile.
	const int had_dir = sc.sc_direction;
	const uint32_t had_len = sc.sc_ur_framelen;
	const int all = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM;
	struct C {
		int direction;
		uint32_t framelen;
		int events, revents;
	};
	static const C cases[] = {
		{USTIR_DIR_IDLE, 0, all, POLLOUT | POLLWRNORM},
		{USTIR_DIR_OUTPUT, 0, POLLOUT, POLLOUT},
		{USTIR_DIR_STALLED, 0, POLLWRNORM, POLLWRNORM},
		{USTIR_DIR_INPUT, 0, all, 0},
		{USTIR_DIR_INPUT, 5, all, POLLIN | POLLRDNORM},
		{USTIR_DIR_IDLE, 5, POLLIN, POLLIN},
		{USTIR_DIR_IDLE, 5, POLLRDNORM | POLLOUT, POLLRDNORM | POLLOUT},
	};
	for (const C &c : cases) {
		sc.sc_direction = (char)c.direction;
		sc.sc_ur_framelen = c.framelen;
		KT_EXPECT_EQ(ustir_methods.im_poll(&sc, c.events, curlwp), c.revents);
	}
	struct knote kn;
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_READ;
	KT_ASSERT_EQ(ustir_methods.im_kqfilter(&sc, &kn), 0);
	KT_ASSERT(kn.kn_fop != nullptr);
	KT_EXPECT(kn.kn_hook == &sc);
	KT_EXPECT(SLIST_FIRST(&sc.sc_rd_sel.sel_klist) == &kn);
	sc.sc_ur_framelen = 7;
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	KT_EXPECT_EQ(kn.kn_data, 7);
	sc.sc_ur_framelen = 0;
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	KT_EXPECT_EQ(kn.kn_data, 0);
	kn.kn_fop->f_detach(&kn);
	KT_EXPECT(SLIST_EMPTY(&sc.sc_rd_sel.sel_klist));
	struct knote wk;
	memset(&wk, 0, sizeof(wk));
	wk.kn_filter = EVFILT_WRITE;
	KT_ASSERT_EQ(ustir_methods.im_kqfilter(&sc, &wk), 0);
	KT_EXPECT(SLIST_FIRST(&sc.sc_wr_sel.sel_klist) == &wk);
	wk.kn_data = 9;
	sc.sc_direction = USTIR_DIR_IDLE;
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 1);
	KT_EXPECT_EQ(wk.kn_data, 0);
	sc.sc_direction = USTIR_DIR_INPUT;
	KT_EXPECT_EQ(wk.kn_fop->f_event(&wk, 0), 0);
	wk.kn_fop->f_detach(&wk);
	KT_EXPECT(SLIST_EMPTY(&sc.sc_wr_sel.sel_klist));
	struct knote other;
	memset(&other, 0, sizeof(other));
	other.kn_filter = EVFILT_VNODE;
	KT_EXPECT_EQ(ustir_methods.im_kqfilter(&sc, &other), EINVAL);
	sc.sc_direction = (char)had_dir;
	sc.sc_ur_framelen = had_len;
	close_detach();
}
