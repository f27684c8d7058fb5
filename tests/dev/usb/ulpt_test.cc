// The USB printer on its model (sim/dev/usb/printer_dev.*): the reset and
// the wait for "selected" at open, print data in 4096-byte transfers, the
// status reports, the back channel read or drained.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/uio.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kmem.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/ulptvar.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

// Drives the printer driver through its cfattach and cdevsw entries while hw_test_hook sets what
// the model answers and reads back what reached it. Each test calls usbenv_attach, then
// attach_model, which rebuilds the one shared softc, then opens, transfers and closes, and
// detaches at the end. The "uirdev.mark" and "uirdev.out_clear" hooks come right before the step
// being measured, so that counts and bytes cover that step alone.
extern int hz;

namespace {

constexpr int ADDR = 9;
constexpr int READ_NONBLOCK = 0x100;	// the descriptor layer's no-delay flag

// A one-segment transfer request. uio_iov points at the object's own iov, so a copy would still
// refer to the original's. A transfer uses up uio_resid, hence a new kuio for each call.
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
struct ulpt_softc sc;
device_t units[1] = {&self};

constexpr dev_t PLAIN = makedev(66, 0), NOPRIME = makedev(66, 0x40);

// Returns the console text of the attachment. Protocol 1 must match with 5 and protocol 4 with 0;
// the attach then runs whatever the match said, with 4 still in uiaa.
const char *
attach_model(int variant)
{
	KT_EXPECT(usbenv_take_model(&udev, "uirdev.plug", 48 + variant, "uirdev.addr", ADDR,
	    cdesc, sizeof(cdesc), &ifc, 1));
	memset(&self, 0, sizeof(self));
	memset(&sc, 0, sizeof(sc));
	strlcpy(self.dv_xname, "ulpt0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = &sc;
	struct usb_interface_attach_args uiaa;
	memset(&uiaa, 0, sizeof(uiaa));
	uiaa.port = 1;
	uiaa.configno = 1;
	uiaa.device = &udev;
	uiaa.interface = &ifc;
	uiaa.class_ = 7;
	uiaa.subclass = 1;
	uiaa.protocol = 1;
	KT_EXPECT_EQ(ulpt_ca.ca_match(nullptr, nullptr, &uiaa), 5);
	uiaa.protocol = 4;
	KT_EXPECT_EQ(ulpt_ca.ca_match(nullptr, nullptr, &uiaa), 0);
	ulpt_ca.ca_attach(nullptr, &self, &uiaa);
	return usbenv_console();
}

// Requests since the mark of (type, request): their count.
int
count_requests(uint8_t type, uint8_t request)
{
	// Entry 0 of the hook is the number of requests and the records follow from 1. The bits above
	// 32 hold type and request, so (0x23, 2) is looked for as 0x2302.
	int k = 0;
	const int64_t n = hw_test_hook("uirdev.req", 0);
	for (int64_t i = 1; i <= n; i++)
		if ((hw_test_hook("uirdev.req", i) >> 32) == (type << 8 | request))
			k++;
	return k;
}

// Counts occurrences that do not overlap. The line must not be empty: the pointer moves on by its
// length, and zero would loop forever.
int
count_lines(const char *text, const char *line)
{
	int n = 0;
	for (const char *p = text; (p = strstr(p, line)) != nullptr; p += strlen(line))
		n++;
	return n;
}

} // namespace

// Outside the unnamed namespace, so that it has external linkage; unit 0 is the shared device.
struct cfdriver ulpt_cd = {{nullptr, nullptr}, {nullptr}, units, "ulpt", DV_DULL, 1, nullptr};

KTEST(ulpt, open_resets_and_waits_for_selected_or_gives_ebusy)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	const char *text = attach_model(0);
	KT_EXPECT(usbenv_has_line(text, "ulpt0: using bi-directional mode"));
	KT_EXPECT(strstr(text, "iclass 7/1") != nullptr);
	(void)hw_test_hook("uirdev.mark", 0);
	KT_ASSERT_EQ(ulpt_cdevsw.d_open(PLAIN, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(count_requests(0x23, 2), 1);
	KT_EXPECT_EQ(ulpt_cdevsw.d_open(PLAIN, FWRITE, 0, curlwp), EBUSY);
	KT_EXPECT_EQ(ulpt_cdevsw.d_close(PLAIN, FWRITE, 0, curlwp), 0);
	(void)hw_test_hook("uirdev.mark", 0);
	KT_ASSERT_EQ(ulpt_cdevsw.d_open(NOPRIME, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(count_requests(0x23, 2), 0);
	KT_EXPECT_EQ(ulpt_cdevsw.d_close(NOPRIME, FWRITE, 0, curlwp), 0);
	// Never selected: a quarter-second wait 64 times, then EBUSY.
	(void)hw_test_hook("uirdev.lpstatus", 0x08);
	(void)hw_test_hook("uirdev.mark", 0);
	KT_EXPECT_EQ(ulpt_cdevsw.d_open(NOPRIME, FWRITE, 0, curlwp), EBUSY);
	// One status read before the first wait and one after each of the 64 waits.
	KT_EXPECT_EQ(count_requests(0xa1, 1), 65);
	// The failed open leaves the state at 0, so no close follows it.
	KT_EXPECT_EQ(sc.sc_state, 0);
	KT_EXPECT_EQ(ulpt_cdevsw.d_ioctl(PLAIN, 0x8004667e, nullptr, 0, curlwp), 0);
	KT_EXPECT_EQ(ulpt_cdevsw.d_ioctl(PLAIN, 0x40045720, nullptr, 0, curlwp), ENODEV);
	// Only deactivation is taken; then the node does not open.
	KT_EXPECT_EQ(ulpt_ca.ca_activate(&self, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(sc.sc_dying, 0);
	KT_EXPECT_EQ(ulpt_ca.ca_activate(&self, DVACT_DEACTIVATE), 0);
	KT_EXPECT_EQ(sc.sc_dying, 1);
	KT_EXPECT(ulpt_cdevsw.d_open(PLAIN, FWRITE, 0, curlwp) != 0);
	KT_EXPECT_EQ(ulpt_ca.ca_detach(&self, 0), 0);
	KT_EXPECT_EQ(ulpt_cdevsw.d_open(PLAIN, FWRITE, 0, curlwp), ENXIO);
}

KTEST(ulpt, print_data_and_each_problem_logged_once)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_model(1);
	KT_ASSERT_EQ(ulpt_cdevsw.d_open(PLAIN, FWRITE, 0, curlwp), 0);
	KT_EXPECT(sc.sc_in_pipe == nullptr);
	static uint8_t data[10000];
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = (uint8_t)(i * 7 + 3);
	(void)hw_test_hook("uirdev.out_clear", 0);
	kuio u(data, sizeof(data), UIO_WRITE);
	KT_EXPECT_EQ(ulpt_cdevsw.d_write(PLAIN, &u.uio, 0), 0);
	// The 10000 bytes go as 4096, 4096 and 1808.
	KT_ASSERT_EQ(hw_test_hook("uirdev.out", 0), (int64_t)sizeof(data));
	bool same = true;
	// Output byte i is at hook index i + 1, as index 0 gives the length.
	for (size_t i = 0; i < sizeof(data); i += 97)
		same = same && hw_test_hook("uirdev.out", (int64_t)i + 1) == data[i];
	KT_EXPECT(same);
	(void)usbenv_console();
	// Good, paper out twice, good, paper out: logged twice in all.
	const uint8_t statuses[] = {0x18, 0x38, 0x38, 0x18, 0x38, 0x08};
	for (uint8_t st : statuses) {
		(void)hw_test_hook("uirdev.lpstatus", st);
		kuio one(data, 1, UIO_WRITE);
		// The write succeeds even while the status reports a problem; the problem is only logged.
		KT_EXPECT_EQ(ulpt_cdevsw.d_write(PLAIN, &one.uio, 0), 0);
	}
	const char *text = usbenv_console();
	KT_EXPECT_EQ(count_lines(text, "ulpt0: out of paper\n"), 2);
	// The last status, 0x08, lacks the 0x10 bit that the others have, and counts as offline, not
	// as out of paper.
	KT_EXPECT_EQ(count_lines(text, "ulpt0: offline\n"), 1);
	KT_EXPECT_EQ(count_lines(text, "ulpt0: output error\n"), 0);
	// No back channel on a uni-directional printer.
	kuio r(data, 16, UIO_READ);
	KT_EXPECT_EQ(ulpt_cdevsw.d_read(PLAIN, &r.uio, 0), EIO);
	KT_EXPECT_EQ(ulpt_cdevsw.d_close(PLAIN, FWRITE, 0, curlwp), 0);
	KT_EXPECT_EQ(ulpt_ca.ca_detach(&self, 0), 0);
}

KTEST(ulpt, the_back_channel_read_or_drained)
{
	KT_ASSERT_EQ(usbenv_attach(), 0);
	(void)attach_model(0);
	KT_ASSERT_EQ(ulpt_cdevsw.d_open(PLAIN, FREAD | FWRITE, 0, curlwp), 0);
	uint8_t *b = (uint8_t *)kmem_alloc(64, KM_SLEEP);
	// The printer has nothing to say: a zero-length packet.
	(void)hw_test_hook("uirdev.send", 0);
	kuio r(b, 64, UIO_READ);
	// With the no-delay flag an empty packet gives EWOULDBLOCK, not a successful read of 0 bytes.
	KT_EXPECT_EQ(ulpt_cdevsw.d_read(PLAIN, &r.uio, READ_NONBLOCK), EWOULDBLOCK);
	const uint8_t reply[] = {'@', 'P', 'J', 'L'};
	for (uint8_t c : reply)
		(void)hw_test_hook("uirdev.byte", c);
	(void)hw_test_hook("uirdev.send", 0);
	kuio r2(b, 64, UIO_READ);
	KT_EXPECT_EQ(ulpt_cdevsw.d_read(PLAIN, &r2.uio, 0), 0);
	// The short packet ends the read: 60 of the 64 bytes remain.
	KT_EXPECT_EQ(64 - r2.uio.uio_resid, 4);
	KT_EXPECT_EQ(memcmp(b, reply, 4), 0);
	KT_EXPECT_EQ(ulpt_cdevsw.d_close(PLAIN, FREAD | FWRITE, 0, curlwp), 0);
	// Write-only: what the printer says is taken and dropped, a 4096-byte
	// transfer every 200 ms (this printer always has more to say).
	(void)hw_test_hook("uirdev.endless", 1);
	KT_ASSERT_EQ(ulpt_cdevsw.d_open(PLAIN, FWRITE, 0, curlwp), 0);
	// Opening without FREAD is what sets up the periodic drain.
	KT_EXPECT(sc.sc_has_callout);
	(void)kpause("ulptt", false, hz, nullptr);
	KT_EXPECT_EQ(ulpt_cdevsw.d_close(PLAIN, FWRITE, 0, curlwp), 0);
	const int64_t drained = hw_test_hook("uirdev.endless", 0);
	// One second at 200 ms a transfer is about five transfers; one either way is allowed for
	// timing, so 16384 to 24576 bytes.
	KT_EXPECT_GE(drained, 4 * 4096);
	KT_EXPECT_LE(drained, 6 * 4096);
	KT_EXPECT_EQ(drained % 4096, 0);
	kmem_free(b, 64);
	KT_EXPECT_EQ(ulpt_ca.ca_detach(&self, 0), 0);
}
