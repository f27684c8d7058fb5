// The stack's pipe-queue services and its debug dumps, on records built by
// hand: what an abort and a restart of the queue do and say, and what each
// dump prints for a record and for none.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/runner/ktest.h"

namespace {

// The pipe and transfer that the tests below share. Their state carries over from one step to the
// next, so a test calls fresh() before it relies on them or queues xfer again.
struct usb_pipe pipe;
struct usb_xfer xfer;
int aborts;

usb_status
start_done_at_once(struct usb_xfer *)
{
	return NORMAL_COMPLETION;
}

// Takes the head off the queue, not x itself, so it is right only while x is first. The one test
// that reaches it queues a single transfer.
void
abort_unqueue(struct usb_xfer *x)
{
	aborts++;
	SIMPLEQ_REMOVE_HEAD(&x->pipe->queue, next);
}

// Filled by position: start and abort sit second and third. The other entries are null, so a test
// that drives one of those operations needs its own function here.
const struct usb_pipe_methods methods = {nullptr, start_done_at_once, abort_unqueue, nullptr,
	nullptr, nullptr};

void
fresh(void)
{
	memset(&pipe, 0, sizeof(pipe));
	memset(&xfer, 0, sizeof(xfer));
	// Has to follow the memset: an empty queue's tail pointer refers to the head itself, and a
	// zeroed one would make the next SIMPLEQ_INSERT_TAIL write through null.
	SIMPLEQ_INIT(&pipe.queue);
	pipe.methods = &methods;
	xfer.pipe = &pipe;
	aborts = 0;
	usbdebug = 0;
	(void)usbenv_console();
}

// The console text for a format with pointer and number arguments.
__printflike(1, 2) const char *
fmt(const char *f, ...)
{
	// One buffer serves every call, so a result holds only until the next fmt(). Use it at once or
	// copy it, as the dump test does with strlcat, and never pass two results to one call.
	static char out[512];
	va_list ap;
	va_start(ap, f);
	vsnprintf(out, sizeof(out), f, ap);
	va_end(ap);
	return out;
}

} // namespace

KTEST(usb_pipeq, abort_of_an_empty_queue_only_toggles_aborting_and_clears_repeat)
{
	static const struct {
		int debug;
		bool said;
	} cases[] = {{0, false}, {2, false}, {3, true}};
	// Levels 2 and 3 sit on either side of the threshold. Comparing with c.said also catches a
	// line printed when it should be absent.
	for (const auto &c : cases) {
		fresh();
		usbdebug = c.debug;
		pipe.repeat = 1;
		KT_EXPECT_EQ(usbd_ar_pipe(&pipe), NORMAL_COMPLETION);
		KT_EXPECT_EQ(pipe.repeat, 0);
		KT_EXPECT_EQ(pipe.aborting, 0);
		KT_EXPECT_EQ(aborts, 0);
		KT_EXPECT_EQ(usbenv_has_line(usbenv_console(), fmt("usbd_ar_pipe: pipe=%p", &pipe)),
		    c.said);
	}
	// A queued transfer is aborted through the pipe's method, and told of
	// from level 3 on.
	fresh();
	// Set after fresh(), which puts the level back to 0.
	usbdebug = 3;
	SIMPLEQ_INSERT_TAIL(&pipe.queue, &xfer, next);
	KT_EXPECT_EQ(usbd_ar_pipe(&pipe), NORMAL_COMPLETION);
	KT_EXPECT_EQ(aborts, 1);
	KT_EXPECT(SIMPLEQ_EMPTY(&pipe.queue));
	KT_EXPECT(usbenv_has_line(usbenv_console(),
	    fmt("usbd_ar_pipe: pipe=%p xfer=%p (methods=%p)", &pipe, &xfer, &methods)));
	usbdebug = 0;
}

KTEST(usb_pipeq, start_next_refuses_what_it_cannot_start_and_says_a_failed_start)
{
	fresh();
	usbd_start_next(nullptr);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "usbd_start_next: pipe == NULL"));
	static const struct usb_pipe_methods nostart = {};
	// Two ways to lack a start method: no table at all, and a table whose start entry is null.
	const struct usb_pipe_methods *const tables[] = {nullptr, &nostart};
	for (const auto *t : tables) {
		fresh();
		pipe.methods = t;
		pipe.running = 1;
		SIMPLEQ_INSERT_TAIL(&pipe.queue, &xfer, next);
		usbd_start_next(&pipe);
		KT_EXPECT(usbenv_has_line(usbenv_console(),
		    fmt("usbd_start_next: pipe=%p no start method", &pipe)));
		// The refusal leaves the pipe's state as it was, unlike the failed start below, which
		// clears running.
		KT_EXPECT_EQ(pipe.running, 1);
	}
	// A start that finishes at once is not "in progress": said with 0,
	// and the pipe no longer runs.
	fresh();
	pipe.running = 1;
	xfer.qstate = USB_XFER_QUEUED;
	SIMPLEQ_INSERT_TAIL(&pipe.queue, &xfer, next);
	usbd_start_next(&pipe);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "usbd_start_next: error=0"));
	KT_EXPECT_EQ(pipe.running, 0);
}

KTEST(usb_dump, each_record_and_none)
{
	fresh();
	// The packet size bytes are little-endian, so {0, 2} is 512. Only the address shows up in the
	// dump.
	static struct usb_endpoint_descriptor ed = {7, UDESC_ENDPOINT, 0x82, UE_BULK, {0, 2}, 0};
	static struct usb_endpoint ep;
	ep = {};
	ep.desc = &ed;
	ep.open_count = 1;
	static struct usb_device dev;
	memset(&dev, 0, sizeof(dev));
	dev.address = 5;
	dev.config_value = 1;
	dev.depth = 2;
	dev.speed = USB_SPEED_HIGH;
	dev.self_powered = 1;
	dev.power_ma = 100;
	// Printed in decimal: 0x409 comes out as langid=1033.
	dev.lang_id = 0x409;
	static struct usb_interface iface;
	memset(&iface, 0, sizeof(iface));
	iface.device = &dev;
	iface.index = 1;
	iface.alt_index = 2;
	pipe.interface = &iface;
	pipe.device = &dev;
	pipe.endpoint = &ep;
	pipe.ref_count = 1;
	pipe.running = 1;
	pipe.repeat = 1;
	pipe.interval = 8;
	static struct usb_xfer x2;
	SIMPLEQ_INSERT_TAIL(&pipe.queue, &xfer, next);
	SIMPLEQ_INSERT_TAIL(&pipe.queue, &x2, next);

	usbd_dump_pipe(&pipe);
	static char want[2048];
	// The buffer is static and strlcat appends to what is there, so it has to start as an empty
	// string.
	want[0] = '\0';
	strlcat(want, fmt("usbd_dump_pipe: pipe=%p\n", &pipe), sizeof(want));
	strlcat(want, fmt("usbd_dump_iface: iface=%p\n", &iface), sizeof(want));
	// Null pointers go through fmt() too, so the expected text does not hard-code how %p prints
	// null.
	strlcat(want, fmt(" device=%p idesc=%p index=1 altindex=2 priv=%p\n", &dev, nullptr,
	    nullptr), sizeof(want));
	strlcat(want, fmt("usbd_dump_device: dev=%p\n", &dev), sizeof(want));
	strlcat(want, fmt(" bus=%p default_pipe=%p\n", nullptr, nullptr), sizeof(want));
	strlcat(want, " address=5 config=1 depth=2 speed=3 self_powered=1 power=100 langid=1033\n",
	    sizeof(want));
	strlcat(want, fmt("usbd_dump_endpoint: endp=%p\n", &ep), sizeof(want));
	strlcat(want, fmt(" edesc=%p refcnt=1\n", &ed), sizeof(want));
	strlcat(want, " bEndpointAddress=0x82\n", sizeof(want));
	strlcat(want, " (usbd_dump_pipe:)\n refcnt=1 running=1 aborting=0\n", sizeof(want));
	strlcat(want, fmt(" intrxfer=%p, repeat=1, interval=8\n", nullptr), sizeof(want));
	// Compares the whole text, so order, stray lines and spacing all count: interface, device and
	// endpoint come before the pipe's own fields.
	KT_EXPECT_STREQ(usbenv_console(), want);

	usbd_dump_queue(&pipe);
	KT_EXPECT_STREQ(usbenv_console(), fmt("usbd_dump_queue: pipe=%p\n  xfer=%p\n  xfer=%p\n",
	    &pipe, &xfer, &x2));

	// No descriptor: no address line.
	ep.desc = nullptr;
	usbd_dump_endpoint(&ep);
	KT_EXPECT_STREQ(usbenv_console(), fmt("usbd_dump_endpoint: endp=%p\n edesc=%p refcnt=1\n",
	    &ep, nullptr));

	// None: the first line alone.
	usbd_dump_iface(nullptr);
	usbd_dump_device(nullptr);
	usbd_dump_endpoint(nullptr);
	usbd_dump_queue(nullptr);
	usbd_dump_pipe(nullptr);
	// One line for each call, in call order; any field line after a heading would break the match.
	KT_EXPECT_STREQ(usbenv_console(), fmt("usbd_dump_iface: iface=%p\nusbd_dump_device: dev=%p\n"
	    "usbd_dump_endpoint: endp=%p\nusbd_dump_queue: pipe=%p\nusbd_dump_pipe: pipe=%p\n",
	    nullptr, nullptr, nullptr, nullptr, nullptr));
}
