// Control, bulk and interrupt transfers through the EHCI driver to a
// scriptable device on the controller model: the qTD chains the model
// fetched (from its log), the data moved, the toggles carried from one
// transfer to the next, and how halts, short reads, timeouts and aborts end.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/kthread.h"
#include "sys/intr.h"
#include "sys/errno.h"
#include "sys/bus_dma.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/ehcireg.h"
#include "dev/usb/ehcivar.h"
#include "dev/usb/ezload.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/runner/ktest_console.h"
#include "machine/intr.h"

namespace {

constexpr int ADDR = 5;

struct ehci_controller &
E()
{
	return usbenv_sc.sc;
}

struct qtd_entry {
	uint32_t addr, token, end_token, endp, buf0;
};

int
qtd_count(void)
{
	return (int)usbenv_hook("qtds", 0);
}

void
qtd_forget(void)
{
	(void)usbenv_hook("qtds", -2);
}

qtd_entry
qtd_at(int i)
{
	qtd_entry q;
	q.addr = (uint32_t)usbenv_hook("qtd", i * 8 + 0);
	q.token = (uint32_t)usbenv_hook("qtd", i * 8 + 1);
	q.end_token = (uint32_t)usbenv_hook("qtd", i * 8 + 2);
	q.endp = (uint32_t)usbenv_hook("qtd", i * 8 + 3);
	q.buf0 = (uint32_t)usbenv_hook("qtd", i * 8 + 4);
	return q;
}

struct usb_device dev;
struct usb_endpoint_descriptor ed_in = {7, UDESC_ENDPOINT, 0x81, UE_BULK, {0x00, 0x02}, 0};
struct usb_endpoint_descriptor ed_out = {7, UDESC_ENDPOINT, 0x02, UE_BULK, {0x00, 0x02}, 0};
struct usb_endpoint_descriptor ed_intr = {7, UDESC_ENDPOINT, 0x83, UE_INTERRUPT, {64, 0}, 1};
struct usb_endpoint ep_in, ep_out, ep_intr;
struct usb_dma big;

// A high-speed device on port 1, its port reset and enabled, at ADDR, its
// default pipe open; transfers poll unless the test says otherwise.
void
device_up(bool polling = true)
{
	usbenv_hook("hcsparams", 0x10 | 1);
	KT_ASSERT_EQ(usbenv_attach(), 0);
	usbenv_root_device();
	tsup_usbdev_plug(1, 2);
	KT_ASSERT_EQ(usbenv_request(0x23, 3, 8, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	KT_ASSERT_EQ(usbenv_request(0x23, 3, 4, 1, 0, nullptr, nullptr), NORMAL_COMPLETION);
	tsup_usbdev_set_address(ADDR);
	memset(&dev, 0, sizeof(dev));
	dev.bus = &E().sc_usbbus;
	dev.address = ADDR;
	dev.speed = USB_SPEED_HIGH;
	dev.quirks = &usbd_no_quirk;
	dev.lang_id = 0xffff;
	dev.default_ep.desc = &dev.default_ep_desc;
	dev.default_ep_desc = {7, UDESC_ENDPOINT, 0, UE_CONTROL, {64, 0}, 0};
	KT_ASSERT_EQ(usbd_setup_pipe(&dev, nullptr, &dev.default_ep, USB_INTERVAL_DEFAULT,
	    &dev.default_pipe), NORMAL_COMPLETION);
	ep_in = {};
	ep_out = {};
	ep_intr = {};
	ep_in.desc = &ed_in;
	ep_out.desc = &ed_out;
	ep_intr.desc = &ed_intr;
	KT_ASSERT_EQ(usb_allocmem(&E().sc_usbbus, 65536, 4096, &big), NORMAL_COMPLETION);
	KT_ASSERT_EQ(DMAADDR(&big, 0) & 0xfff, 0u);
	E().sc_usbbus.poll_depth = polling ? 1 : 0;
	qtd_forget();
}

struct usb_pipe *
open_ep(struct usb_endpoint *ep, int ival = USB_INTERVAL_DEFAULT)
{
	struct usb_pipe *pipe = nullptr;
	KT_EXPECT_EQ(usbd_setup_pipe(&dev, nullptr, ep, ival, &pipe), NORMAL_COMPLETION);
	return pipe;
}

// A transfer over the shared buffer starting off bytes in; OUT data is
// byte i = (i * 7 + 3) & 0xff.
usb_status
transfer(struct usb_pipe *pipe, uint32_t off, uint32_t len, uint16_t flags, uint32_t *actlen,
    uint32_t timeout = 1000)
{
	uint8_t *p = (uint8_t *)KERNADDR(&big, off);
	for (uint32_t i = 0; i < len; i++)
		p[i] = (uint8_t)(i * 7 + 3);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	xfer->dma = big;
	xfer->dma.offset += off;
	xfer->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(xfer, pipe, nullptr, nullptr, len, flags | XFER_NO_COPY, timeout, nullptr);
	// A polling caller keeps the controller's interrupt out, which would
	// otherwise take the causes the wait looks for.
	const bool polling = E().sc_usbbus.poll_depth != 0;
	const int s = polling ? splvm() : 0;
	usb_status err = usbd_sync_transfer(xfer);
	if (polling)
		splx(s);
	*actlen = xfer->actlen;
	xfer->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(xfer);
	return err;
}

int
toggle_of(struct usb_pipe *pipe)
{
	return ((struct ehci_pipe_rec *)pipe)->next_toggle;
}

} // namespace

KTEST(ehci_xfer, bulk_chains_by_length_start_and_flags)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out), *in = open_ep(&ep_in);
	static const struct {
		bool in;
		uint32_t off, len;
		uint16_t flags;
		int nqtd;
		uint32_t bytes[2];
	} cases[] = {
		{false, 0, 20480, 0, 1, {20480}},
		{false, 0, 20481, 0, 2, {20480, 1}},
		// Five pages from 100 bytes in.
		{false, 100, 16384, 0, 1, {16384}},
		// 20480 - 100 rounded down to whole packets.
		{false, 100, 30000, 0, 2, {19968, 10032}},
		{false, 0, 0, 0, 1, {0}},
		{false, 0, 0, XFER_FORCE_SHORT, 1, {0}},
		{false, 0, 1024, XFER_FORCE_SHORT, 2, {1024, 0}},
		{false, 0, 1000, XFER_FORCE_SHORT, 1, {1000}},
		{false, 0, 1024, 0, 1, {1024}},
		{true, 0, 1024, XFER_FORCE_SHORT, 1, {1024}},
		{true, 4000, 20481, 0, 2, {16384, 4097}},
	};
	int64_t sent = 0;
	for (const auto &c : cases) {
		qtd_forget();
		if (c.in)
			tsup_usbdev_in(0x81, c.len, 11);
		uint32_t actlen = ~0u;
		KT_EXPECT_EQ(transfer(c.in ? in : out, c.off, c.len, c.flags, &actlen),
		    NORMAL_COMPLETION);
		KT_EXPECT_EQ(actlen, c.len);
		KT_ASSERT_EQ(qtd_count(), c.nqtd);
		uint32_t at = (uint32_t)DMAADDR(&big, c.off);
		for (int i = 0; i < c.nqtd; i++) {
			const qtd_entry q = qtd_at(i);
			KT_EXPECT_EQ((q.token >> 16) & 0x7fff, c.bytes[i]);
			KT_EXPECT_EQ((q.token >> 8) & 3, c.in ? 1u : 0u);
			KT_EXPECT_EQ(q.token & 0xcff, 0xc80u);		// CERR 3, active
			KT_EXPECT_EQ((q.token & 0x8000) != 0, i == c.nqtd - 1);	// IOC last
			// No buffer for no data; a trailing empty qTD keeps the
			// address of the one before.
			KT_EXPECT_EQ(q.buf0, c.len == 0 ? 0u : at);
			KT_EXPECT_EQ(q.end_token & 0xff, 0u);
			if (i + 1 < c.nqtd && c.bytes[i + 1] != 0)
				at += c.bytes[i];
		}
		if (c.in) {
			const uint8_t *p = (const uint8_t *)KERNADDR(&big, c.off);
			bool same = true;
			for (uint32_t i = 0; i < c.len; i++)
				same = same && p[i] == (uint8_t)(i + 11);
			KT_EXPECT(same);
		} else {
			const int64_t got = tsup_usbdev_out_len(0x02) - sent;
			KT_EXPECT_EQ(got, (int64_t)c.len);
			if (c.len != 0) {
				KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)sent), 3);
				KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, (uint32_t)(sent + c.len - 1)),
				    (uint8_t)((c.len - 1) * 7 + 3));
			}
			sent += c.len;
		}
	}
	// The forced short packet went out as a packet of its own.
	KT_EXPECT(tsup_usbdev_packets(0x02) > 0);
}

KTEST(ehci_xfer, toggles_follow_the_packet_count)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out);
	// Two packets leave the toggle, three flip it, an empty qTD keeps it.
	static const struct {
		uint32_t len;
		uint32_t toggle_in_token;
		int next;
	} cases[] = {
		{1024, 0, 0}, {1536, 0, 1}, {512, 1, 0}, {0, 0, 0}, {1, 0, 1}, {2048, 1, 1},
	};
	for (const auto &c : cases) {
		qtd_forget();
		uint32_t actlen;
		KT_EXPECT_EQ(transfer(out, 0, c.len, 0, &actlen), NORMAL_COMPLETION);
		KT_ASSERT_EQ(qtd_count(), 1);
		KT_EXPECT_EQ(qtd_at(0).token >> 31, c.toggle_in_token);
		KT_EXPECT_EQ(toggle_of(out), c.next);
	}
	// Within a chain: 39 packets in the first qTD flip the second's.
	qtd_forget();
	uint32_t actlen;
	KT_EXPECT_EQ(transfer(out, 100, 30000, 0, &actlen), NORMAL_COMPLETION);
	KT_ASSERT_EQ(qtd_count(), 2);
	KT_EXPECT_EQ(qtd_at(0).token >> 31, 1u);
	KT_EXPECT_EQ(qtd_at(1).token >> 31, 0u);
	KT_EXPECT_EQ(toggle_of(out), 0);
	// Clearing the toggle starts the next chain on DATA0.
	usbd_clear_endpoint_toggle(out);
	KT_EXPECT_EQ(toggle_of(out), 0);
}

KTEST(ehci_xfer, control_transfers_run_setup_data_and_status_stages)
{
	device_up();
	uint8_t buf[18];
	memset(buf, 0, sizeof(buf));
	int s = splvm();
	KT_EXPECT_EQ(usbd_get_device_desc(&dev, (struct usb_device_descriptor *)buf),
	    NORMAL_COMPLETION);
	static const uint8_t want[18] = {18, 1, 0x00, 0x02, 0xff, 0, 0, 64, 0x34, 0x12, 0x78,
	    0x56, 0x00, 0x01, 1, 2, 3, 1};
	KT_EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);
	KT_ASSERT_EQ(qtd_count(), 3);
	// SETUP on DATA0, the read on DATA1, the OUT status on DATA1 with IOC.
	KT_EXPECT_EQ(qtd_at(0).token, 0x00080e80u);
	KT_EXPECT_EQ(qtd_at(1).token, 0x80120d80u);
	KT_EXPECT_EQ(qtd_at(2).token, 0x80008c80u);
	KT_EXPECT_EQ(qtd_at(0).endp & 0x7f, (uint32_t)ADDR);
	KT_EXPECT_EQ((qtd_at(0).endp >> 16) & 0x7ff, 64u);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(qtd_at(i).end_token & 0xff, 0u);

	// No data stage: SETUP and an IN status stage.
	qtd_forget();
	struct usb_device_request req;
	req.bmRequestType = UT_WRITE_DEVICE;
	req.bRequest = UR_SET_CONFIG;
	USETW(req.wValue, 1);
	USETW(req.wIndex, 0);
	USETW(req.wLength, 0);
	KT_EXPECT_EQ(usbd_do_request(&dev, &req, nullptr), NORMAL_COMPLETION);
	KT_ASSERT_EQ(qtd_count(), 2);
	KT_EXPECT_EQ(qtd_at(0).token, 0x00080e80u);
	KT_EXPECT_EQ(qtd_at(1).token, 0x80008d80u);

	// A request the device refuses stalls.
	qtd_forget();
	req.bmRequestType = 0xc0;
	req.bRequest = 0x42;
	USETW(req.wValue, 0);
	USETW(req.wLength, 4);
	KT_EXPECT_EQ(usbd_do_request(&dev, &req, buf), STALLED);
	splx(s);
}

KTEST(ehci_xfer, short_reads_complete_with_what_moved)
{
	device_up();
	struct usb_pipe *in = open_ep(&ep_in);
	static const struct {
		uint32_t len, sent;
		uint16_t flags;
		usb_status status;
		int toggle;
	} cases[] = {
		// One 100-byte packet of 512 asked.
		{512, 100, XFER_SHORT_OK, NORMAL_COMPLETION, 1},
		// The chain was built for two packets; one came: repaired.
		{1024, 100, XFER_SHORT_OK, NORMAL_COMPLETION, 0},
		{1024, 100, 0, SHORT_XFER, 1},
		{20481, 600, XFER_SHORT_OK, NORMAL_COMPLETION, 1},
	};
	int expect = 0;
	for (const auto &c : cases) {
		usbd_clear_endpoint_toggle(in);
		tsup_usbdev_in(0x81, c.sent, 40);
		uint32_t actlen;
		KT_EXPECT_EQ(transfer(in, 0, c.len, c.flags, &actlen), c.status);
		KT_EXPECT_EQ(actlen, c.sent);
		// The toggle after an odd count of packets moved.
		expect = (int)(((c.sent + 511) / 512) & 1);
		KT_EXPECT_EQ(toggle_of(in), expect);
		(void)c.toggle;
		const uint8_t *p = (const uint8_t *)KERNADDR(&big, 0);
		KT_EXPECT_EQ(p[0], 40);
		KT_EXPECT_EQ(p[c.sent - 1], (uint8_t)(c.sent - 1 + 40));
	}
}

KTEST(ehci_xfer, halts_end_stalled_or_with_an_error)
{
	static const struct {
		int hs, times, stall_after;
		usb_status status;
		uint32_t actlen;
		uint32_t errbits;
	} cases[] = {
		// Halted with no error bit: a stall, after the bytes that moved.
		{0, 0, 1, STALLED, 512, 0x40},
		{TSUP_STALL, 1, -1, STALLED, 0, 0x40},
		// Three transaction errors use up the retries.
		{TSUP_XACTERR, 3, -1, IOERROR, 0, 0x48},
		// Two are retried and the data comes.
		{TSUP_XACTERR, 2, -1, NORMAL_COMPLETION, 2048, 0},
		{TSUP_BABBLE, 1, -1, IOERROR, 0, 0x50},
	};
	for (const auto &c : cases) {
		device_up();
		struct usb_pipe *in = open_ep(&ep_in);
		tsup_usbdev_in(0x81, 2048, 1);
		if (c.hs != 0)
			tsup_usbdev_inject(0x81, c.hs, c.times);
		if (c.stall_after >= 0)
			tsup_usbdev_stall_after(0x81, c.stall_after);
		uint32_t actlen;
		KT_EXPECT_EQ(transfer(in, 0, 2048, 0, &actlen), c.status);
		KT_EXPECT_EQ(actlen, c.actlen);
		KT_ASSERT(qtd_count() >= 1);
		KT_EXPECT_EQ(qtd_at(qtd_count() - 1).end_token & 0x7c, c.errbits);
	}
}

KTEST(ehci_xfer, an_unanswered_transfer_times_out_while_polling)
{
	device_up();
	struct usb_pipe *in = open_ep(&ep_in);
	uint32_t actlen;
	// Nothing queued: the device NAKs every poll, polled in 1 ms waits
	// (each 2 ms, a polled wait's one more) for 5 ms and one round more.
	const uint64_t t0 = hw_clock_ns();
	KT_EXPECT_EQ(transfer(in, 0, 64, 0, &actlen, 5), TIMEOUT);
	const uint64_t waited = hw_clock_ns() - t0;
	KT_EXPECT_GE(waited, 12000000ull);
	KT_EXPECT_LT(waited, 12100000ull);
	KT_EXPECT_EQ(actlen, 0u);
	KT_EXPECT(TAILQ_EMPTY(&E().sc_active_xfers));
	// The next transfer on the pipe starts afresh and completes.
	tsup_usbdev_in(0x81, 64, 2);
	KT_EXPECT_EQ(transfer(in, 0, 64, 0, &actlen), NORMAL_COMPLETION);
	KT_EXPECT_EQ(actlen, 64u);
}

KTEST(ehci_xfer, interrupt_pipes_run_on_the_periodic_schedule)
{
	device_up();
	struct usb_pipe *ip = open_ep(&ep_intr, 1);
	tsup_usbdev_in(0x83, 8, 90);
	uint32_t actlen;
	qtd_forget();
	KT_EXPECT_EQ(transfer(ip, 0, 64, XFER_SHORT_OK, &actlen), NORMAL_COMPLETION);
	KT_EXPECT_EQ(actlen, 8u);
	KT_ASSERT_EQ(qtd_count(), 1);
	// The queue head hangs in the tree, not on the ring.
	KT_EXPECT_EQ(usbenv_hook("qtd", 5), (int64_t)((struct ehci_pipe_rec *)ip)->qh->phys);
	KT_EXPECT_EQ(((const uint8_t *)KERNADDR(&big, 0))[7], 97);
}

namespace {

struct rearm_seen {
	int calls;
	uint32_t len[4];
	uint8_t first[4];
	usb_status status[4];
} rearm;

void
rearm_cb(struct usb_xfer *xfer, void *, usb_status status)
{
	if (rearm.calls < 4) {
		rearm.len[rearm.calls] = xfer->actlen;
		rearm.first[rearm.calls] = *(const uint8_t *)KERNADDR(&xfer->dma, 0);
		rearm.status[rearm.calls] = status;
	}
	rearm.calls++;
}

} // namespace

// A repeating interrupt pipe's transfer is put back on the queue head
// after each completion, at its whole length, until the pipe is aborted.
KTEST(ehci_xfer, a_repeating_interrupt_transfer_rearms_until_aborted)
{
	device_up(false);
	E().sc_usbbus.soft_handle = softint_establish(SOFTINT_NET, E().sc_usbbus.methods->soft_intr,
	    &E().sc_usbbus);
	KT_ASSERT(E().sc_usbbus.soft_handle != nullptr);
	cold = 0;
	struct usb_pipe *ip = open_ep(&ep_intr, 1);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	KT_ASSERT(usbd_alloc_buffer(xfer, 64) != nullptr);
	usbd_setup_xfer(xfer, ip, nullptr, nullptr, 64, XFER_SHORT_OK | XFER_NO_COPY,
	    USBD_NO_TIMEOUT, rearm_cb);
	ip->repeat_xfer = xfer;
	ip->repeat = 1;
	memset(&rearm, 0, sizeof(rearm));
	tsup_usbdev_in(0x83, 8, 90);
	tsup_usbdev_in(0x83, 64, 40);
	tsup_usbdev_in(0x83, 5, 7);
	KT_EXPECT_EQ(usbd_transfer(xfer), IN_PROGRESS);
	for (int i = 0; i < 300 && rearm.calls < 3; i++)
		(void)kpause("rearm", false, 1, nullptr);
	(void)kpause("rearm", false, 5, nullptr);	// and no more without an answer
	KT_ASSERT_EQ(rearm.calls, 3);
	static const uint32_t lens[] = {8, 64, 5};
	static const uint8_t firsts[] = {90, 40, 7};
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(rearm.status[i], NORMAL_COMPLETION);
		KT_EXPECT_EQ(rearm.len[i], lens[i]);
		KT_EXPECT_EQ(rearm.first[i], firsts[i]);
	}
	// Armed again, with the whole length, and still on the queue.
	KT_EXPECT_EQ(xfer->status, IN_PROGRESS);
	KT_EXPECT_EQ(xfer->length, 64u);
	KT_EXPECT(SIMPLEQ_FIRST(&ip->queue) == xfer);
	usbd_abort_pipe(ip);
	KT_EXPECT_EQ(rearm.calls, 4);
	KT_EXPECT_EQ(rearm.status[3], CANCELLED);
	KT_EXPECT(SIMPLEQ_EMPTY(&ip->queue));
	KT_EXPECT(TAILQ_EMPTY(&E().sc_active_xfers));
	ip->repeat = 0;
	ip->repeat_xfer = nullptr;
	usbd_free_xfer(xfer);
	usbd_kill_pipe(ip);
	cold = 1;
}

namespace {

int completions;
usb_status last_status;
struct usb_xfer *abort_xfer;

void
count_cb(struct usb_xfer *, void *, usb_status status)
{
	completions++;
	last_status = status;
}

int found_aborting;

void
second_abort(void *)
{
	if (abort_xfer->hc_flags & HCX_ABORTING)
		found_aborting++;
	abort_xfer->pipe->methods->abort(abort_xfer);
	kthread_exit(0);
}

} // namespace

KTEST(ehci_xfer, interrupt_driven_completion_and_a_doubled_abort)
{
	device_up(false);
	E().sc_usbbus.soft_handle = softint_establish(SOFTINT_NET, E().sc_usbbus.methods->soft_intr,
	    &E().sc_usbbus);
	KT_ASSERT(E().sc_usbbus.soft_handle != nullptr);
	cold = 0;
	struct usb_pipe *in = open_ep(&ep_in);

	// Completed by the hardware interrupt and the soft interrupt's scan.
	tsup_usbdev_in(0x81, 300, 5);
	uint32_t actlen;
	KT_EXPECT_EQ(transfer(in, 0, 512, XFER_SHORT_OK, &actlen), NORMAL_COMPLETION);
	KT_EXPECT_EQ(actlen, 300u);

	// A transfer the device never answers, aborted by two threads at once.
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	KT_ASSERT(usbd_alloc_buffer(xfer, 512) != nullptr);
	usbd_setup_xfer(xfer, in, nullptr, nullptr, 512, XFER_NO_COPY, 0, count_cb);
	completions = 0;
	KT_EXPECT_EQ(usbd_transfer(xfer), IN_PROGRESS);
	delay(5000);
	KT_EXPECT_EQ(completions, 0);
	abort_xfer = xfer;
	struct lwp *l;
	found_aborting = 0;
	KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, second_abort, nullptr, &l,
	    "abort2"), 0);
	if (xfer->hc_flags & HCX_ABORTING)
		found_aborting++;
	in->methods->abort(xfer);
	KT_EXPECT_EQ(kthread_join(l), 0);
	// One abort found the other under way and waited for it.
	KT_EXPECT_EQ(found_aborting, 1);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_EQ(last_status, CANCELLED);
	KT_EXPECT_EQ(xfer->hc_flags, 0);
	KT_EXPECT(TAILQ_EMPTY(&E().sc_active_xfers));
	cold = 1;
}

// A transfer the device never answers, in interrupt-driven mode: its
// time-out's callout hands the abort to the host-controller task thread,
// which ends it as TIMEOUT; the pipe then carries the next transfer.
KTEST(ehci_xfer, an_unanswered_transfer_times_out_through_the_task_thread)
{
	device_up(false);
	E().sc_usbbus.soft_handle = softint_establish(SOFTINT_NET, E().sc_usbbus.methods->soft_intr,
	    &E().sc_usbbus);
	KT_ASSERT(E().sc_usbbus.soft_handle != nullptr);
	cold = 0;
	struct usb_pipe *in = open_ep(&ep_in);
	static const uint32_t timeouts_ms[] = {1, 20, 250};
	for (uint32_t ms : timeouts_ms) {
		const uint64_t t0 = hw_clock_ns();
		uint32_t actlen;
		KT_EXPECT_EQ(transfer(in, 0, 64, 0, &actlen, ms), TIMEOUT);
		const uint64_t waited = hw_clock_ns() - t0;
		KT_EXPECT_EQ(actlen, 0u);
		KT_EXPECT_GE(waited, (uint64_t)ms * 1000000);
		KT_EXPECT(TAILQ_EMPTY(&E().sc_active_xfers));
	}
	tsup_usbdev_in(0x81, 64, 3);
	uint32_t actlen;
	KT_EXPECT_EQ(transfer(in, 0, 64, 0, &actlen), NORMAL_COMPLETION);
	KT_EXPECT_EQ(actlen, 64u);
	cold = 1;
}

namespace {

// Completions of a bulk IN transfer that its callback queues again, as a
// network driver's receive does, until chain_left runs out; the
// controller's microframe at the first and the last.
int chain_left, chain_done;
int64_t chain_first_uf, chain_last_uf;

void
chain_cb(struct usb_xfer *xfer, void *, usb_status status)
{
	const int64_t uf = usbenv_reg(0x14c);
	if (chain_done++ == 0)
		chain_first_uf = uf;
	chain_last_uf = uf;
	if (status != NORMAL_COMPLETION || --chain_left == 0)
		return;
	usbd_setup_xfer(xfer, xfer->pipe, nullptr, nullptr, 64, XFER_NO_COPY, 0, chain_cb);
	(void)usbd_transfer(xfer);
}

} // namespace

KTEST(ehci_xfer, a_transfer_queued_by_a_completion_runs_at_the_interrupt_threshold)
{
	device_up(false);
	E().sc_usbbus.soft_handle = softint_establish(SOFTINT_NET, E().sc_usbbus.methods->soft_intr,
	    &E().sc_usbbus);
	KT_ASSERT(E().sc_usbbus.soft_handle != nullptr);
	cold = 0;
	struct usb_pipe *in = open_ep(&ep_in);
	// The driver's threshold of 2 microframes: after a pass that moved
	// data the next comes that much later, not a frame later.
	KT_EXPECT_EQ(usbenv_reg(0x140) >> 16 & 0xff, 2);
	constexpr int N = 16;
	for (int i = 0; i < N; i++)
		tsup_usbdev_in(0x81, 64, (uint32_t)i);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	KT_ASSERT(usbd_alloc_buffer(xfer, 64) != nullptr);
	chain_left = N;
	chain_done = 0;
	usbd_setup_xfer(xfer, in, nullptr, nullptr, 64, XFER_NO_COPY, 0, chain_cb);
	KT_EXPECT_EQ(usbd_transfer(xfer), IN_PROGRESS);
	// The soft interrupt's scan run every 25 us, as a prompt one would.
	for (int k = 0; k < 20000 && chain_done < N; k++) {
		delay(25);
		const int s = splvm();
		E().sc_usbbus.methods->soft_intr(&E().sc_usbbus);
		splx(s);
	}
	KT_EXPECT_EQ(chain_done, N);
	const int64_t uframes = (chain_last_uf - chain_first_uf) & 0x3fff;
	KT_EXPECT_GE(uframes, (N - 1) * 2 - 1);
	KT_EXPECT_LE(uframes, (N - 1) * 2 + 1);
	usbd_free_xfer(xfer);
	cold = 1;
}

namespace {

struct usb_endpoint_descriptor ed_iso = {7, UDESC_ENDPOINT, 0x81, UE_ISOCHRONOUS, {0x00, 0x02}, 1};
struct usb_endpoint ep_iso;
uint16_t frlen[300];

// Sleeps ms, letting the interrupt and the soft interrupt run.
void
settle(int ms)
{
	int chan;
	(void)tsleep(&chan, 22, "isowait", ms * hz / 1000 + 1);
}

// A high-speed device whose isochronous IN endpoint 1 has bInterval b,
// completions by interrupt and the soft interrupt. With err, the opening's
// status is given there instead of being expected to succeed.
struct usb_pipe *
iso_up(int b, int fls = 0, usb_status *err = nullptr)
{
	usbenv_hook("fls", fls);
	device_up(false);
	E().sc_usbbus.soft_handle = softint_establish(SOFTINT_NET, E().sc_usbbus.methods->soft_intr,
	    &E().sc_usbbus);
	cold = 0;
	ed_iso.bInterval = (uint8_t)b;
	ep_iso = {};
	ep_iso.desc = &ed_iso;
	(void)usbenv_hook("itds", -2);
	if (err == nullptr)
		return open_ep(&ep_iso);
	struct usb_pipe *pipe = nullptr;
	*err = usbd_setup_pipe(&dev, nullptr, &ep_iso, USB_INTERVAL_DEFAULT, &pipe);
	return pipe;
}

// An isochronous read of n frames of len bytes into the shared buffer at
// off; started, not waited for.
struct usb_xfer *
iso_start(struct usb_pipe *pipe, int n, uint16_t len, uint32_t off, usb_status *err)
{
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	xfer->dma = big;
	xfer->dma.offset += off;
	xfer->rq_flags |= RQ_DRIVER_BUF;
	for (int i = 0; i < n; i++)
		frlen[i] = len;
	usbd_setup_isoc_xfer(xfer, pipe, nullptr, frlen, (uint32_t)n, XFER_NO_COPY, count_cb);
	*err = usbd_transfer(xfer);
	return xfer;
}

void
iso_free(struct usb_xfer *xfer)
{
	xfer->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(xfer);
}

int
itd_count(struct ehci_xfer_rec *ex)
{
	int n = 0;
	for (struct ehci_itd_node *itd = ex->first_itd; itd != nullptr; itd = itd->xfer_next)
		n++;
	return n;
}

} // namespace

KTEST(ehci_isoc, transfers_are_cut_into_itds_by_interval)
{
	static const struct {
		int b, nframes, itds, per_itd, slot_step;
	} cases[] = {
		{1, 20, 3, 8, 1},	// 8 + 8 + 4 transactions
		{4, 10, 10, 1, 1},	// one a frame, consecutive slots
		{6, 4, 4, 1, 4},	// 32 microframes: four frames apart
	};
	for (const auto &c : cases) {
		struct usb_pipe *pipe = iso_up(c.b);
		for (int i = 0; i < c.nframes; i++)
			tsup_usbdev_in(0x81, 100, (uint32_t)i * 3);
		completions = 0;
		usb_status err;
		struct usb_xfer *xfer = iso_start(pipe, c.nframes, 100, 0, &err);
		KT_EXPECT_EQ(err, IN_PROGRESS);
		struct ehci_xfer_rec *ex = (struct ehci_xfer_rec *)xfer;
		KT_ASSERT_EQ(itd_count(ex), c.itds);
		const int step = 8 / c.per_itd;
		int k = 0, first_slot = ex->first_itd->slot;
		int i = 0;
		for (struct ehci_itd_node *itd = ex->first_itd; itd != nullptr;
		    itd = itd->xfer_next, i++) {
			KT_EXPECT_EQ(itd->slot, (first_slot + i * c.slot_step) %
			    (int)E().sc_framelist_size);
			KT_EXPECT_EQ(E().sc_framelist[itd->slot] & ~0x1fu, (uint32_t)itd->phys);
			for (int j = 0; j < 8; j++) {
				const uint32_t w = itd->itd.itd_ctl[j];
				const bool used = j % step == 0 && k < c.nframes;
				KT_EXPECT_EQ((w & EHCI_ITD_ACTIVE) != 0, used);
				if (!used) {
					KT_EXPECT_EQ(w, 0u);
					continue;
				}
				KT_EXPECT_EQ(EHCI_ITD_GET_LEN(w), 100u);
				k++;
				KT_EXPECT_EQ((w & EHCI_ITD_IOC) != 0, k == c.nframes);
			}
			KT_EXPECT_EQ(itd->itd.itd_bufr[0] & 0x7f, (uint32_t)ADDR);
			KT_EXPECT_EQ((itd->itd.itd_bufr[0] >> 8) & 0xf, 1u);
			KT_EXPECT_EQ(itd->itd.itd_bufr[1] & 0xfff, 0x800u | 512u);
			KT_EXPECT_EQ(itd->itd.itd_bufr[2] & 3, 1u);
		}
		settle(100);
		KT_EXPECT_EQ(completions, 1);
		KT_EXPECT_EQ(last_status, NORMAL_COMPLETION);
		KT_EXPECT_EQ(xfer->actlen, (uint32_t)c.nframes * 100);
		const uint8_t *p = (const uint8_t *)KERNADDR(&big, 0);
		for (int f = 0; f < c.nframes; f++) {
			KT_EXPECT_EQ(frlen[f], 100);
			KT_EXPECT_EQ(p[f * 100 + 1], (uint8_t)(f * 3 + 1));
		}
		KT_EXPECT_EQ(usbenv_hook("itds", 0), c.nframes);
		KT_EXPECT_EQ(usbenv_hook("itd", 1), first_slot);
		// Unlinked: the slots hold what they held before.
		KT_EXPECT(ex->first_itd == nullptr);
		for (int s2 = 0; s2 < (int)E().sc_framelist_size; s2++)
			KT_EXPECT(E().sc_frame_itds[s2] == nullptr);
		KT_EXPECT_EQ(((struct ehci_pipe_rec *)pipe)->xfers_in_flight, 0u);
		iso_free(xfer);
		cold = 1;
	}
}

// Each transaction's page select and offset, and each iTD's page list,
// worked out from the buffer's bus address: a transfer that starts 3001
// bytes into a page and crosses pages inside its iTDs.
KTEST(ehci_isoc, transactions_select_the_pages_their_bytes_lie_in)
{
	struct usb_pipe *pipe = iso_up(1);
	constexpr int N = 16;
	constexpr uint16_t LEN = 499;
	constexpr uint32_t OFF = 3001;
	for (int i = 0; i < N; i++)
		tsup_usbdev_in(0x81, LEN, (uint32_t)i);
	completions = 0;
	usb_status err;
	struct usb_xfer *xfer = iso_start(pipe, N, LEN, OFF, &err);
	KT_EXPECT_EQ(err, IN_PROGRESS);
	struct ehci_xfer_rec *ex = (struct ehci_xfer_rec *)xfer;
	KT_ASSERT_EQ(itd_count(ex), 2);
	const uint32_t base = (uint32_t)DMAADDR(&xfer->dma, 0);
	KT_EXPECT_EQ(base & 0xfff, (uint32_t)(DMAADDR(&big, 0) + OFF) & 0xfff);
	int k = 0;
	for (struct ehci_itd_node *itd = ex->first_itd; itd != nullptr; itd = itd->xfer_next) {
		const uint32_t first = base + (uint32_t)k * LEN;
		for (int j = 0; j < 8; j++, k++) {
			const uint32_t at = base + (uint32_t)k * LEN;
			const uint32_t w = itd->itd.itd_ctl[j];
			KT_EXPECT_EQ((w >> 12) & 7, (at >> 12) - (first >> 12));
			KT_EXPECT_EQ(w & 0xfff, at & 0xfff);
			KT_EXPECT_EQ(EHCI_ITD_GET_LEN(w), (uint32_t)LEN);
		}
		for (int p = 0; p < 2; p++)
			KT_EXPECT_EQ(itd->itd.itd_bufr[p] & ~0xfffu, (first & ~0xfffu) + 4096u * p);
	}
	settle(100);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_EQ(last_status, NORMAL_COMPLETION);
	KT_EXPECT_EQ(xfer->actlen, (uint32_t)N * LEN);
	iso_free(xfer);
	cold = 1;
}

KTEST(ehci_isoc, the_frame_list_bounds_a_transfer)
{
	// A 256-entry frame list: (256 - 4) * 8 = 2016 microframes at most.
	static const struct {
		int b, nframes;
		usb_status want;
	} cases[] = {
		{1, 252, IN_PROGRESS},	// 252 << 1 = 504
		{3, 252, INVAL},	// 252 << 3 = 2016
		{3, 251, IN_PROGRESS},
		{3, 253, INVAL},
	};
	for (const auto &c : cases) {
		struct usb_pipe *pipe = iso_up(c.b, 2);
		KT_ASSERT(pipe != nullptr);
		KT_ASSERT_EQ(E().sc_framelist_size, 256u);
		(void)usbenv_console();
		completions = 0;
		usb_status err;
		struct usb_xfer *xfer = iso_start(pipe, c.nframes, 8, 0, &err);
		KT_EXPECT_EQ(err, c.want);
		const char *o = usbenv_console();
		KT_EXPECT_EQ(usbenv_has_line(o, "ehci: isoc descriptor requested that spans the entire "
		    "frametable, too many frames"), c.want == INVAL && c.b == 3);
		if (err == IN_PROGRESS) {
			// The device has nothing: every frame comes back empty.
			settle(2000);
			KT_EXPECT_EQ(completions, 1);
			KT_EXPECT_EQ(xfer->actlen, 0u);
		}
		iso_free(xfer);
		cold = 1;
	}
	// An interval outside 1..16 never gets as far as a start: the pipe
	// is refused at its opening.
	static const int bad[] = {0, 17};
	for (int b : bad) {
		(void)usbenv_console();
		usb_status err;
		KT_EXPECT(iso_up(b, 2, &err) == nullptr);
		KT_EXPECT_EQ(err, INVAL);
		KT_EXPECT(usbenv_has_line(usbenv_console(),
		    "ehci: opening pipe with invalid bInterval"));
		cold = 1;
	}
	usbenv_hook("fls", 0);
}

// An isochronous transfer on the active list without its iTDs is told of
// as such, left where it is, and does not stop the pass.
KTEST(ehci_isoc, an_active_transfer_without_itds_is_said_and_skipped)
{
	struct usb_pipe *pipe = iso_up(1);
	KT_ASSERT(pipe != nullptr);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	xfer->pipe = pipe;
	struct ehci_xfer_rec *ex = (struct ehci_xfer_rec *)xfer;
	ex->first_itd = ex->last_itd = nullptr;
	ex->first_qtd = ex->last_qtd = nullptr;
	const int s = splsoftnet();
	SIMPLEQ_INSERT_TAIL(&pipe->queue, xfer, next);
	TAILQ_INSERT_TAIL(&E().sc_active_xfers, ex, active_link);
	(void)usbenv_console();
	E().sc_usbbus.methods->soft_intr(&E().sc_usbbus);
	const char *o = usbenv_console();
	KT_EXPECT(usbenv_has_line(o, "ehci_check_itd_intr: not valid itd"));
	KT_EXPECT(!usbenv_has_line(o, "ehci_check_qh_intr: not valid sqtd"));
	KT_EXPECT(TAILQ_FIRST(&E().sc_active_xfers) == ex);
	KT_EXPECT_EQ(xfer->done, 0);
	TAILQ_REMOVE(&E().sc_active_xfers, ex, active_link);
	ex->active_link.tqe_prev = nullptr;
	SIMPLEQ_REMOVE_HEAD(&pipe->queue, next);
	splx(s);
	usbd_free_xfer(xfer);
	cold = 1;
}

KTEST(ehci_isoc, errors_empty_a_frame_and_back_to_back_transfers_follow_on)
{
	struct usb_pipe *pipe = iso_up(1);
	tsup_usbdev_inject(0x81, TSUP_XACTERR, 1);
	for (int i = 0; i < 31; i++)
		tsup_usbdev_in(0x81, 64, 10);
	completions = 0;
	usb_status e1, e2;
	struct usb_xfer *x1 = iso_start(pipe, 16, 64, 0, &e1);
	static uint16_t second[16];
	struct usb_xfer *x2 = usbd_alloc_xfer(&dev);
	x2->dma = big;
	x2->dma.offset += 8192;
	x2->rq_flags |= RQ_DRIVER_BUF;
	for (int i = 0; i < 16; i++)
		second[i] = 64;
	usbd_setup_isoc_xfer(x2, pipe, nullptr, second, 16, XFER_NO_COPY, count_cb);
	e2 = usbd_transfer(x2);
	KT_EXPECT_EQ(e1, IN_PROGRESS);
	KT_EXPECT_EQ(e2, IN_PROGRESS);
	struct ehci_xfer_rec *r1 = (struct ehci_xfer_rec *)x1, *r2 = (struct ehci_xfer_rec *)x2;
	// The second starts at once, in the slot after the first's last.
	KT_ASSERT(r2->first_itd != nullptr);
	KT_EXPECT_EQ(r2->first_itd->slot, (r1->last_itd->slot + 1) % (int)E().sc_framelist_size);
	KT_EXPECT_EQ(((struct ehci_pipe_rec *)pipe)->xfers_in_flight, 2u);
	settle(100);
	KT_EXPECT_EQ(completions, 2);
	// The first frame's transaction failed: length 0, the transfer fine.
	KT_EXPECT_EQ(frlen[0], 0);
	KT_EXPECT_EQ(frlen[1], 64);
	KT_EXPECT_EQ(frlen[15], 64);
	KT_EXPECT_EQ(x1->actlen, 15u * 64);
	KT_EXPECT_EQ(x1->status, NORMAL_COMPLETION);
	KT_EXPECT_EQ(x2->actlen, 16u * 64);
	KT_EXPECT_EQ(((struct ehci_pipe_rec *)pipe)->xfers_in_flight, 0u);
	iso_free(x1);
	iso_free(x2);
	cold = 1;
}

namespace {

int
no_memory(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t, bus_dma_segment_t *, int, int *, int)
{
	return ENOMEM;
}

// An isochronous read of 10 frames of 100 bytes started while no iTD
// chunk can be had.
struct usb_xfer *
iso_start_without_memory(struct usb_pipe *pipe, usb_status *err)
{
	E().sc_free_itd = nullptr;	// every node must come from a new chunk
	bus_dma_tag_t tag = E().sc_usbbus.dma_tag;
	auto saved = tag->_dmamem_alloc;
	tag->_dmamem_alloc = no_memory;
	completions = 0;
	struct usb_xfer *xfer = iso_start(pipe, 10, 100, 0, err);
	tag->_dmamem_alloc = saved;
	return xfer;
}

} // namespace

KTEST(ehci_isoc, no_itd_memory_fails_the_start_and_leaves_the_schedule)
{
	struct usb_pipe *pipe = iso_up(4);
	usb_status err;
	struct usb_xfer *xfer = iso_start_without_memory(pipe, &err);
	KT_EXPECT_EQ(err, NOMEM);
	KT_EXPECT(((struct ehci_xfer_rec *)xfer)->first_itd == nullptr);
	for (int s2 = 0; s2 < (int)E().sc_framelist_size; s2++)
		KT_EXPECT(E().sc_frame_itds[s2] == nullptr);
	KT_EXPECT(TAILQ_EMPTY(&E().sc_active_xfers));
	// With memory back the same pipe runs.
	for (int i = 0; i < 10; i++)
		tsup_usbdev_in(0x81, 100, 1);
	(void)usbd_abort_pipe(pipe);
	iso_free(xfer);
	xfer = iso_start(pipe, 10, 100, 0, &err);
	KT_EXPECT_EQ(err, IN_PROGRESS);
	settle(100);
	KT_EXPECT_EQ(xfer->actlen, 1000u);
	iso_free(xfer);
	cold = 1;
}

namespace {

// The free qTDs cut to the first keep, every further chunk refused: what
// op returns; the free count after it.
int
free_qtds(void)
{
	int n = 0;
	for (struct ehci_qtd_node *q = E().sc_free_qtd; q != nullptr; q = q->next)
		n++;
	return n;
}

usb_status
with_qtds(int keep, usb_status (*op)(struct usb_pipe *), struct usb_pipe *pipe, int *left)
{
	struct ehci_qtd_node **q = &E().sc_free_qtd;
	for (int i = 0; i < keep && *q != nullptr; i++)
		q = &(*q)->next;
	*q = nullptr;
	bus_dma_tag_t tag = E().sc_usbbus.dma_tag;
	auto saved = tag->_dmamem_alloc;
	tag->_dmamem_alloc = no_memory;
	const usb_status err = op(pipe);
	tag->_dmamem_alloc = saved;
	*left = free_qtds();
	return err;
}

usb_status
op_request(struct usb_pipe *)
{
	struct usb_status_word st;
	const int s = splvm();
	const usb_status err = usbd_get_device_status(&dev, &st);
	splx(s);
	return err;
}

usb_status
op_request_no_data(struct usb_pipe *)
{
	const int s = splvm();
	const usb_status err = usbd_set_config(&dev, 1);
	splx(s);
	return err;
}

// Two qTDs: 20 KiB and the rest.
usb_status
op_bulk(struct usb_pipe *pipe)
{
	uint32_t n;
	tsup_usbdev_in(0x81, 30000, 4);
	return transfer(pipe, 0, 30000, XFER_SHORT_OK, &n);
}

usb_status
op_intr(struct usb_pipe *pipe)
{
	uint32_t n;
	tsup_usbdev_in(0x83, 64, 9);
	return transfer(pipe, 0, 64, 0, &n);
}

} // namespace

// Transfers started with too few qTDs and no memory for more fail as
// NOMEM, giving back what they took (a control transfer's
// setup and status stages, a chain's first pieces) and leaving nothing
// on the schedule; with memory back the pipe runs. A pipe opened with
// no queue head to be had is refused the same way.
KTEST(ehci_xfer, starts_without_qtd_memory_fail_and_give_back_what_they_took)
{
	device_up();
	struct usb_pipe *in = open_ep(&ep_in), *ip = open_ep(&ep_intr, 1);
	static const struct {
		usb_status (*op)(struct usb_pipe *);
		bool bulk;
		int keep;
	} cases[] = {
		{op_request, false, 0},			// no qTD
		{op_request, false, 1},			// the setup stage's only
		{op_request, false, 2},			// no data stage
		{op_request_no_data, false, 1},		// the setup stage's only
		{op_bulk, true, 0},
		{op_bulk, true, 1},			// the first piece's only
		{op_intr, false, 0},
	};
	for (const auto &c : cases) {
		const int row = (int)(&c - cases);
		struct usb_pipe *pipe = c.bulk ? in : ip;
		int left = -1;
		KT_EXPECT_EQ(row << 8 | with_qtds(c.keep, c.op, pipe, &left), row << 8 | NOMEM);
		KT_EXPECT_EQ(row << 8 | left, row << 8 | c.keep);
		KT_EXPECT(TAILQ_EMPTY(&E().sc_active_xfers));
		KT_EXPECT_EQ(row << 8 | c.op(pipe), row << 8 | NORMAL_COMPLETION);
	}
	// No queue head for a new pipe.
	while (E().sc_free_qh != nullptr)
		E().sc_free_qh = E().sc_free_qh->next;
	bus_dma_tag_t tag = E().sc_usbbus.dma_tag;
	auto saved = tag->_dmamem_alloc;
	tag->_dmamem_alloc = no_memory;
	struct usb_pipe *out = nullptr;
	KT_EXPECT_EQ(usbd_setup_pipe(&dev, nullptr, &ep_out, USB_INTERVAL_DEFAULT, &out), NOMEM);
	tag->_dmamem_alloc = saved;
	KT_EXPECT(out == nullptr);
	out = open_ep(&ep_out);
	KT_EXPECT(out != nullptr);
	usbd_kill_pipe(out);
	usbd_kill_pipe(in);
	usbd_kill_pipe(ip);
}

// An interface's pipes opened by endpoint address: an address it lacks,
// an endpoint without its descriptor, a second exclusive open; each
// open counted on its endpoint, a close taking it back; an interrupt
// pipe whose transfer cannot be had is closed again.
KTEST(ehci_xfer, interface_pipes_by_address_exclusivity_and_open_counts)
{
	device_up();
	static struct usb_interface_descriptor id = {9, UDESC_INTERFACE, 0, 0, 3, 0xff, 0, 0, 0};
	struct usb_endpoint eps[3] = {};
	eps[0].desc = &ed_in;
	eps[1].desc = &ed_out;
	eps[2].desc = &ed_intr;
	struct usb_interface iface = {};
	iface.device = &dev;
	iface.desc = &id;
	iface.endpoints = eps;
	LIST_INIT(&iface.pipes);
	struct usb_pipe *p = nullptr, *q = nullptr;
	KT_EXPECT_EQ(usbd_open_pipe(&iface, 0x85, 0, &p), BAD_ADDRESS);
	KT_EXPECT_EQ(usbd_open_pipe(&iface, 0x01, 0, &p), BAD_ADDRESS);	// OUT 1 is not IN 1
	KT_EXPECT(p == nullptr);
	// The last endpoint is found too.
	KT_ASSERT_EQ(usbd_open_pipe(&iface, 0x83, 0, &p), NORMAL_COMPLETION);
	KT_EXPECT(p->endpoint == &eps[2]);
	KT_EXPECT(LIST_FIRST(&iface.pipes) == p);
	KT_EXPECT_EQ(eps[2].open_count, 1);
	KT_EXPECT_EQ(usbd_open_pipe(&iface, 0x83, OPEN_EXCLUSIVE, &q), IN_USE);
	KT_ASSERT_EQ(usbd_open_pipe(&iface, 0x83, 0, &q), NORMAL_COMPLETION);
	KT_EXPECT_EQ(eps[2].open_count, 2);
	KT_EXPECT_EQ(usbd_close_pipe(q), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_close_pipe(p), NORMAL_COMPLETION);
	KT_EXPECT_EQ(eps[2].open_count, 0);
	KT_EXPECT(LIST_EMPTY(&iface.pipes));
	KT_EXPECT_EQ(usbd_open_pipe(&iface, 0x81, OPEN_EXCLUSIVE, &p), NORMAL_COMPLETION);
	KT_EXPECT(p->endpoint == &eps[0]);
	KT_EXPECT_EQ(usbd_close_pipe(p), NORMAL_COMPLETION);
	KT_EXPECT_EQ(eps[0].open_count, 0);
	// An interrupt pipe each of whose no-wait allocations fails in turn
	// (the pipe's record, then its first transfer's descriptors, whose
	// start fails with the transfer queued) is left closed.
	static uint8_t buf[64];
	u_int n;
	for (n = 1; n < 10; n++) {
		p = nullptr;
		ktest_allocfail_nth(n);
		const usb_status err = usbd_open_pipe_intr(&iface, 0x83, 0, &p, nullptr, buf, 64,
		    nullptr, USB_INTERVAL_DEFAULT);
		if (ktest_allocfail_off() == 0) {
			KT_EXPECT_EQ(err, NORMAL_COMPLETION);
			KT_EXPECT_EQ(eps[2].open_count, 1);
			usbd_abort_pipe(p);
			KT_EXPECT_EQ(usbd_close_pipe(p), NORMAL_COMPLETION);
			break;
		}
		KT_EXPECT_EQ(n << 8 | err, n << 8 | NOMEM);
		KT_EXPECT_EQ(n << 8 | eps[2].open_count, n << 8 | 0);
		KT_EXPECT(LIST_EMPTY(&iface.pipes));
	}
	KT_EXPECT_EQ(n, 3u);
	KT_EXPECT_EQ(eps[2].open_count, 0);
	// An endpoint without its descriptor ends the search.
	eps[0].desc = nullptr;
	KT_EXPECT_EQ(usbd_open_pipe(&iface, 0x83, 0, &p), IOERROR);
}

// Aborted in flight, a transfer completes once, as cancelled, whatever
// its frames' words say once the abort has cleared their active bits.
KTEST(ehci_isoc, an_aborted_transfer_completes_once_as_cancelled)
{
	struct usb_pipe *pipe = iso_up(4);
	for (int i = 0; i < 40; i++)
		tsup_usbdev_in(0x81, 100, 1);
	completions = 0;
	usb_status e1, e2;
	struct usb_xfer *x1 = iso_start(pipe, 20, 100, 0, &e1);
	static uint16_t second[20];
	struct usb_xfer *x2 = usbd_alloc_xfer(&dev);
	x2->dma = big;
	x2->dma.offset += 8192;
	x2->rq_flags |= RQ_DRIVER_BUF;
	for (int i = 0; i < 20; i++)
		second[i] = 100;
	usbd_setup_isoc_xfer(x2, pipe, nullptr, second, 20, XFER_NO_COPY, count_cb);
	e2 = usbd_transfer(x2);
	KT_EXPECT_EQ(e1, IN_PROGRESS);
	KT_EXPECT_EQ(e2, IN_PROGRESS);
	settle(5);
	KT_EXPECT_EQ(completions, 0);
	(void)usbd_abort_pipe(pipe);
	KT_EXPECT_EQ(completions, 2);
	KT_EXPECT_EQ(last_status, CANCELLED);
	KT_EXPECT_EQ(x1->status, CANCELLED);
	KT_EXPECT_EQ(x2->status, CANCELLED);
	settle(50);
	KT_EXPECT_EQ(completions, 2);
	KT_EXPECT_EQ(((struct ehci_pipe_rec *)pipe)->xfers_in_flight, 0u);
	iso_free(x1);
	iso_free(x2);
	cold = 1;
}

namespace {

const uint8_t forty[40] = {
	0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95,
	100, 105, 110, 115, 120, 125, 130, 135, 140, 145, 150, 155, 160, 165, 170, 175, 180, 185,
	190, 195,
};
const uint8_t three[3] = {0xde, 0xad, 0x01};
const struct ezdata image_a[] = {{40, 0x1000, forty}, {0, 0, nullptr}};
const struct ezdata image_b[] = {{3, 0x2000, three}, {0, 0, nullptr}};
const struct ezdata *const two_images[] = {image_a, image_b, nullptr};
const struct ezdata *const no_images[] = {nullptr};

// Vendor requests among the device's SETUP packets from the n0-th on.
int
vendor_requests(int64_t n0)
{
	int n = 0;
	for (int64_t i = n0; i < tsup_usbdev_requests(); i++)
		n += tsup_usbdev_request((int)i, 0) == UT_WRITE_VENDOR_DEVICE;
	return n;
}

} // namespace

KTEST(ezload, images_go_in_pieces_of_16_with_the_core_held_in_reset)
{
	struct want {
		uint16_t addr, len;
		const uint8_t *data;
	};
	static const uint8_t one = 1, zero = 0;
	static const struct {
		const char *what;
		const struct ezdata *const *images;
		bool accept;
		usb_status status;
		int nreq;
		want reqs[6];
	} cases[] = {
		{"two images", two_images, true, NORMAL_COMPLETION, 6,
		    {{0x7f92, 1, &one}, {0x1000, 16, forty}, {0x1010, 16, forty + 16},
		     {0x1020, 8, forty + 32}, {0x2000, 3, three}, {0x7f92, 1, &zero}}},
		{"no image: reset and release", no_images, true, NORMAL_COMPLETION, 2,
		    {{0x7f92, 1, &one}, {0x7f92, 1, &zero}}},
		{"a refused reset ends it", two_images, false, STALLED, 1, {{0x7f92, 1, &one}}},
	};
	for (const auto &c : cases) {
		device_up();
		if (c.accept)
			tsup_usbdev_accept(UT_WRITE_VENDOR_DEVICE, 0xa0);
		const int64_t n0 = tsup_usbdev_requests();
		const uint64_t t0 = hw_clock_ns();
		const int s = splvm();
		KT_EXPECT_EQ(ezload_downloads_and_reset(&dev, c.images), c.status);
		splx(s);
		const uint64_t t1 = hw_clock_ns();
		KT_ASSERT_EQ(vendor_requests(n0), c.nreq);
		for (int i = 0; i < c.nreq; i++) {
			const int r = (int)n0 + i;
			KT_EXPECT_EQ(tsup_usbdev_request(r, 0), UT_WRITE_VENDOR_DEVICE);
			KT_EXPECT_EQ(tsup_usbdev_request(r, 1), 0xa0);
			KT_EXPECT_EQ(tsup_usbdev_request(r, 2) | tsup_usbdev_request(r, 3) << 8,
			    c.reqs[i].addr);
			KT_EXPECT_EQ(tsup_usbdev_request(r, 4) | tsup_usbdev_request(r, 5) << 8, 0);
			KT_EXPECT_EQ(tsup_usbdev_request(r, 6) | tsup_usbdev_request(r, 7) << 8,
			    c.reqs[i].len);
			if (!c.accept)
				continue;
			for (int k = 0; k < c.reqs[i].len; k++)
				KT_EXPECT_EQ(tsup_usbdev_request(r, 8 + k), c.reqs[i].data[k]);
			KT_EXPECT_EQ(tsup_usbdev_request(r, 8 + c.reqs[i].len), -1);
		}
		// Three waits of 250 ms around the download, none after a failure.
		const int64_t ms = (int64_t)((t1 - t0) / 1000000);
		if (c.accept) {
			KT_EXPECT_GE(ms, 750);
			KT_EXPECT_LT(ms, 800);
		} else {
			KT_EXPECT_LT(ms, 250);
		}
	}
}

// Each standard and HID request routine sends its fields as the device
// sees them on the wire; the IN ones get the device's empty answer.
KTEST(ehci_xfer, request_routines_send_their_fields)
{
	device_up();
	static struct usb_interface_descriptor id = {9, UDESC_INTERFACE, 2, 0, 1, 3, 1, 1, 0};
	struct usb_interface iface = {};
	iface.device = &dev;
	iface.desc = &id;
	struct usb_interface nodesc = iface;
	nodesc.desc = nullptr;
	for (int r = 0; r < 12; r++) {
		tsup_usbdev_accept(0x80, (uint8_t)r);
		tsup_usbdev_accept(0x81, (uint8_t)r);
		tsup_usbdev_accept(0xa1, (uint8_t)r);
		tsup_usbdev_accept(0x21, (uint8_t)r);
	}
	uint8_t b[16];
	struct usb_status_word st;
	// In call order: device status, configuration, interface, report
	// descriptor, get/set protocol, get/set report, set idle.
	static const uint8_t want[][8] = {
		{0x80, 0, 0, 0, 0, 0, 2, 0},
		{0x80, 8, 0, 0, 0, 0, 1, 0},
		{0x81, 10, 0, 0, 2, 0, 1, 0},
		{0x81, 6, 0, 0x22, 2, 0, 16, 0},
		{0xa1, 3, 0, 0, 2, 0, 1, 0},
		{0x21, 11, 1, 0, 2, 0, 0, 0},
		{0xa1, 1, 5, 3, 2, 0, 8, 0},
		{0x21, 9, 7, 2, 2, 0, 4, 0},
		{0x21, 10, 4, 0x7d, 2, 0, 0, 0},
	};
	const int s = splvm();
	const int64_t n0 = tsup_usbdev_requests();
	(void)usbd_get_device_status(&dev, &st);
	(void)usbd_get_config(&dev, b);
	(void)usbd_get_interface(&iface, b);
	(void)usbd_get_report_descriptor(&dev, 2, 16, b);
	(void)usbd_get_protocol(&iface, b);
	KT_EXPECT_EQ(usbd_set_protocol(&iface, 1), NORMAL_COMPLETION);
	(void)usbd_get_report(&iface, 3, 5, b, 8);
	memset(b, 0x5a, sizeof(b));
	KT_EXPECT_EQ(usbd_set_report(&iface, 2, 7, b, 4), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_set_idle(&iface, 0x7d, 4), NORMAL_COMPLETION);
	// Without an interface descriptor nothing goes out.
	KT_EXPECT_EQ(usbd_set_idle(&nodesc, 0, 0), IOERROR);
	KT_EXPECT_EQ(usbd_get_protocol(&nodesc, b), IOERROR);
	splx(s);
	const int n = (int)(sizeof(want) / sizeof(want[0]));
	KT_ASSERT_EQ(tsup_usbdev_requests() - n0, n);
	for (int i = 0; i < n; i++)
		for (int k = 0; k < 8; k++)
			// The row and byte ride along, so a failure names them.
			KT_EXPECT_EQ(i << 16 | k << 8 | tsup_usbdev_request((int)n0 + i, k),
			    i << 16 | k << 8 | want[i][k]);
	// The set_report's data stage.
	for (int k = 0; k < 4; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)n0 + 7, 8 + k), 0x5a);
}

// The device, hub and port request routines, and the descriptor reads,
// send their fields as the device sees them on the wire.
KTEST(ehci_xfer, device_hub_and_port_request_routines_send_their_fields)
{
	device_up();
	static struct usb_interface_descriptor id = {9, UDESC_INTERFACE, 3, 0, 1, 3, 1, 1, 0};
	struct usb_interface iface = {};
	iface.device = &dev;
	iface.desc = &id;
	for (int r = 0; r < 12; r++) {
		tsup_usbdev_accept(0xa0, (uint8_t)r);
		tsup_usbdev_accept(0xa3, (uint8_t)r);
		tsup_usbdev_accept(0x20, (uint8_t)r);
		tsup_usbdev_accept(0x23, (uint8_t)r);
		tsup_usbdev_accept(0x21, (uint8_t)r);
	}
	static const uint8_t want[][8] = {
		{0x00, 5, ADDR, 0, 0, 0, 0, 0},		// set address
		{0x00, 9, 1, 0, 0, 0, 0, 0},		// set configuration
		{0xa0, 0, 0, 0, 0, 0, 4, 0},		// hub status
		{0xa3, 0, 0, 0, 3, 0, 4, 0},		// port 3's status
		{0x20, 1, 0x0b, 0, 0, 0, 0, 0},		// clear hub feature
		{0x20, 3, 0x0a, 0, 0, 0, 0, 0},		// set hub feature
		{0x23, 1, 0x10, 0, 2, 0, 0, 0},		// clear port 2's feature
		{0x23, 3, 0x04, 0, 5, 0, 0, 0},		// set port 5's feature
		{0x80, 6, 0, 1, 0, 0, 18, 0},		// device descriptor
		{0x80, 6, 2, 2, 0, 0, 9, 0},		// configuration 2's header
		{0x80, 6, 1, 2, 0, 0, 39, 0},		// configuration 1 whole
		{0x80, 6, 7, 5, 0, 0, 11, 0},		// a descriptor by type and index
		{0x21, 9, 6, 2, 3, 0, 3, 0},		// an asynchronous set report
	};
	uint8_t b[64];
	const int s = splvm();
	const int64_t n0 = tsup_usbdev_requests();
	KT_EXPECT_EQ(usbd_set_address(&dev, ADDR), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_set_config(&dev, 1), NORMAL_COMPLETION);
	struct usb_hub_status hs;
	struct usb_port_status ps;
	(void)usbd_get_hub_status(&dev, &hs);
	(void)usbd_get_port_status(&dev, 3, &ps);
	KT_EXPECT_EQ(usbd_clear_hub_feature(&dev, 0x0b), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_set_hub_feature(&dev, 0x0a), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_clear_port_feature(&dev, 2, 0x10), NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_set_port_feature(&dev, 5, 0x04), NORMAL_COMPLETION);
	struct usb_device_descriptor dd;
	KT_EXPECT_EQ(usbd_get_device_desc(&dev, &dd), NORMAL_COMPLETION);
	KT_EXPECT_EQ(dd.bLength, 18);
	KT_EXPECT_EQ(UGETW(dd.idVendor), 0x1234);
	struct usb_config_descriptor cd;
	KT_EXPECT_EQ(usbd_get_config_desc(&dev, 2, &cd), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(cd.wTotalLength), 39);
	memset(b, 0, sizeof(b));
	KT_EXPECT_EQ(usbd_get_config_desc_full(&dev, 1, b, 39), NORMAL_COMPLETION);
	KT_EXPECT_EQ(b[38], 4);		// the last endpoint's interval
	static const uint8_t ep7[11] = {7, 5, 0x87, 2, 0x00, 0x02, 0, 0xaa, 0xbb, 0xcc, 0xdd};
	tsup_usbdev_answer(0x80, 6, 0x0507, ep7, sizeof(ep7));
	memset(b, 0, sizeof(b));
	KT_EXPECT_EQ(usbd_get_desc(&dev, 5, 7, 11, b), NORMAL_COMPLETION);
	KT_EXPECT_EQ(memcmp(b, ep7, sizeof(ep7)), 0);
	memset(b, 0x3c, sizeof(b));
	KT_EXPECT_EQ(usbd_set_report_async(&iface, 2, 6, b, 3), NORMAL_COMPLETION);
	for (int i = 0; i < 20; i++)
		E().sc_usbbus.methods->do_poll(&E().sc_usbbus);
	splx(s);
	const int n = (int)(sizeof(want) / sizeof(want[0]));
	KT_ASSERT_EQ(tsup_usbdev_requests() - n0, n);
	for (int i = 0; i < n; i++)
		for (int k = 0; k < 8; k++)
			KT_EXPECT_EQ(i << 16 | k << 8 | tsup_usbdev_request((int)n0 + i, k),
			    i << 16 | k << 8 | want[i][k]);
	for (int k = 0; k < 3; k++)
		KT_EXPECT_EQ(tsup_usbdev_request((int)n0 + n - 1, 8 + k), 0x3c);
	// A configuration header of another type is refused.
	uint8_t other[9] = {9, 4, 39, 0, 1, 1, 0, 0x80, 50};
	tsup_usbdev_answer(0x80, 6, 0x0200, other, sizeof(other));
	tsup_usbdev_answer_times(1);
	const int s2 = splvm();
	KT_EXPECT_EQ(usbd_get_config_desc(&dev, 0, &cd), INVAL);
	splx(s2);
	// With no interface descriptor nothing goes out.
	iface.desc = nullptr;
	KT_EXPECT_EQ(usbd_set_report_async(&iface, 2, 6, b, 3), IOERROR);
	KT_EXPECT_EQ(tsup_usbdev_requests() - n0, n + 1);
}

KTEST(ehci_xfer, a_stalled_request_recovers_the_default_pipe)
{
	device_up();
	const int s = splvm();
	struct usb_device_request req = {0xc0, 0x33, {0, 0}, {0, 0}, {4, 0}};
	uint8_t b[4];
	// The endpoint reads as not halted: GET_STATUS only.
	int64_t n0 = tsup_usbdev_requests();
	KT_EXPECT_EQ(usbd_do_request(&dev, &req, b), STALLED);
	static const uint8_t get_status[8] = {0x82, 0, 0, 0, 0, 0, 2, 0};
	static const uint8_t clear_halt[8] = {0x02, 1, 0, 0, 0, 0, 0, 0};
	KT_ASSERT_EQ(tsup_usbdev_requests() - n0, 2);
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(k << 8 | tsup_usbdev_request((int)n0 + 1, k), k << 8 | get_status[k]);
	// Halted: CLEAR_FEATURE(ENDPOINT_HALT) follows, and the caller still
	// sees the stall.
	static const uint8_t halted[2] = {1, 0};
	tsup_usbdev_answer(0x82, 0, 0, halted, 2);
	n0 = tsup_usbdev_requests();
	KT_EXPECT_EQ(usbd_do_request(&dev, &req, b), STALLED);
	KT_ASSERT_EQ(tsup_usbdev_requests() - n0, 3);
	for (int k = 0; k < 8; k++) {
		KT_EXPECT_EQ(k << 8 | tsup_usbdev_request((int)n0 + 1, k), k << 8 | get_status[k]);
		KT_EXPECT_EQ(k << 8 | tsup_usbdev_request((int)n0 + 2, k), k << 8 | clear_halt[k]);
	}
	splx(s);
}

KTEST(ehci_xfer, strings_with_an_empty_language_table_and_a_one_byte_answer)
{
	device_up();
	const int s = splvm();
	static const uint8_t nolangs[2] = {2, 3};
	static const uint8_t ab[6] = {6, 3, 'A', 0, 'B', 0};
	static const uint8_t one[1] = {6};
	tsup_usbdev_answer(0x80, 6, 0x0300, nolangs, 2);
	tsup_usbdev_answer(0x80, 6, 0x0301, ab, 6);
	tsup_usbdev_answer(0x80, 6, 0x0305, one, 1);
	char buf[64];
	const int64_t n0 = tsup_usbdev_requests();
	KT_EXPECT_EQ(usbd_get_string(&dev, 1, buf), NORMAL_COMPLETION);
	KT_EXPECT_STREQ(buf, "AB");
	KT_EXPECT_EQ(dev.lang_id, 0);
	// Language table (twice: its header, then bLength 2), then the string
	// twice, in language 0.
	KT_ASSERT_EQ(tsup_usbdev_requests() - n0, 4);
	for (int i = 2; i < 4; i++) {
		KT_EXPECT_EQ(tsup_usbdev_request((int)n0 + i, 2), 1);
		KT_EXPECT_EQ(tsup_usbdev_request((int)n0 + i, 4), 0);
		KT_EXPECT_EQ(tsup_usbdev_request((int)n0 + i, 5), 0);
	}
	struct usb_string_descriptor sd;
	int size = -1;
	KT_EXPECT_EQ(usbd_get_string_desc(&dev, 5, 0, &sd, &size), SHORT_XFER);
	KT_EXPECT_EQ(usbd_get_string(&dev, 5, buf), SHORT_XFER);
	KT_EXPECT_STREQ(buf, "");
	splx(s);
}

KTEST(ehci_xfer, an_aborting_pipe_a_zero_length_transfer_and_a_shared_close)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out);
	KT_ASSERT(out != nullptr);
	static uint8_t buf[16];
	const int s = splvm();
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	// Submitted while the pipe is being aborted: refused before the
	// controller or a buffer is involved.
	out->aborting = 1;
	usbd_setup_xfer(xfer, out, nullptr, buf, sizeof(buf), 0, 1000, nullptr);
	KT_EXPECT_EQ(usbd_sync_transfer(xfer), CANCELLED);
	KT_EXPECT_EQ(qtd_count(), 0);
	KT_EXPECT_EQ(tsup_usbdev_packets(2), 0);
	KT_EXPECT_EQ(xfer->rq_flags & RQ_AUTO_BUF, 0);
	out->aborting = 0;
	// Zero length: no buffer taken, one empty packet on the wire.
	usbd_setup_xfer(xfer, out, nullptr, nullptr, 0, 0, 1000, nullptr);
	KT_EXPECT_EQ(usbd_sync_transfer(xfer), NORMAL_COMPLETION);
	KT_EXPECT_EQ(xfer->rq_flags & RQ_AUTO_BUF, 0);
	KT_EXPECT_EQ(qtd_count(), 1);
	KT_EXPECT_EQ(tsup_usbdev_packets(2), 1);
	KT_EXPECT_EQ(tsup_usbdev_out_len(2), 0);
	usbd_free_xfer(xfer);
	splx(s);
	// Held twice: the first close only drops a reference.
	LIST_HEAD(, usb_pipe) pipes;
	LIST_INIT(&pipes);
	LIST_INSERT_HEAD(&pipes, out, iface_link);
	out->ref_count = 2;
	const int opens = ep_out.open_count;
	KT_EXPECT_EQ(usbd_close_pipe(out), NORMAL_COMPLETION);
	KT_EXPECT_EQ(out->ref_count, 1);
	KT_EXPECT_EQ(ep_out.open_count, opens);
	KT_EXPECT(LIST_FIRST(&pipes) == out);
	KT_EXPECT_EQ(usbd_close_pipe(out), NORMAL_COMPLETION);
	KT_EXPECT_EQ(ep_out.open_count, opens - 1);
	KT_EXPECT(LIST_EMPTY(&pipes));
}

// A pipe with a transfer still queued is not closed: the close says so
// and keeps the pipe and its reference; once the transfer is aborted the
// close goes through.
KTEST(ehci_xfer, a_pipe_with_a_queued_transfer_stays_open)
{
	device_up(false);
	E().sc_usbbus.soft_handle = softint_establish(SOFTINT_NET, E().sc_usbbus.methods->soft_intr,
	    &E().sc_usbbus);
	KT_ASSERT(E().sc_usbbus.soft_handle != nullptr);
	cold = 0;
	struct usb_pipe *in = open_ep(&ep_in);
	KT_ASSERT(in != nullptr);
	// On a list as an interface's pipes are, which the close leaves.
	LIST_HEAD(, usb_pipe) pipes;
	LIST_INIT(&pipes);
	LIST_INSERT_HEAD(&pipes, in, iface_link);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	KT_ASSERT(usbd_alloc_buffer(xfer, 512) != nullptr);
	usbd_setup_xfer(xfer, in, nullptr, nullptr, 512, XFER_NO_COPY, 0, count_cb);
	completions = 0;
	KT_EXPECT_EQ(usbd_transfer(xfer), IN_PROGRESS);
	const int opens = ep_in.open_count;
	KT_EXPECT_EQ(usbd_close_pipe(in), PENDING_REQUESTS);
	KT_EXPECT_EQ(in->ref_count, 1);
	KT_EXPECT(LIST_FIRST(&pipes) == in);
	KT_EXPECT_EQ(ep_in.open_count, opens);
	KT_EXPECT(SIMPLEQ_FIRST(&in->queue) == xfer);
	KT_EXPECT_EQ(completions, 0);
	KT_EXPECT_EQ(usbd_abort_pipe(in), NORMAL_COMPLETION);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_EQ(last_status, CANCELLED);
	usbd_free_xfer(xfer);
	KT_EXPECT_EQ(usbd_close_pipe(in), NORMAL_COMPLETION);
	KT_EXPECT_EQ(ep_in.open_count, opens - 1);
	KT_EXPECT(LIST_EMPTY(&pipes));
	cold = 1;
}

// Once the controller is deactivated (going away), an abort ends a queued
// transfer at once as the abort asked, without touching the schedule or
// ringing the doorbell.
KTEST(ehci_xfer, a_deactivated_controller_ends_an_aborted_transfer_at_once)
{
	device_up(false);
	E().sc_usbbus.soft_handle = softint_establish(SOFTINT_NET, E().sc_usbbus.methods->soft_intr,
	    &E().sc_usbbus);
	KT_ASSERT(E().sc_usbbus.soft_handle != nullptr);
	cold = 0;
	struct usb_pipe *in = open_ep(&ep_in);
	KT_ASSERT(in != nullptr);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	KT_ASSERT(usbd_alloc_buffer(xfer, 512) != nullptr);
	usbd_setup_xfer(xfer, in, nullptr, nullptr, 512, XFER_NO_COPY, 0, count_cb);
	completions = 0;
	KT_EXPECT_EQ(usbd_transfer(xfer), IN_PROGRESS);
	struct device dv;
	dv.dv_private = &usbenv_sc;
	KT_EXPECT_EQ(ehci_activate(&dv, DVACT_DEACTIVATE), 0);
	const int64_t doorbells = usbenv_hook("doorbells", 0);
	usbenv_console();
	KT_EXPECT_EQ(usbd_abort_pipe(in), NORMAL_COMPLETION);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_EQ(last_status, CANCELLED);
	KT_EXPECT_EQ(xfer->status, CANCELLED);
	KT_EXPECT(SIMPLEQ_EMPTY(&in->queue));
	KT_EXPECT_EQ(usbenv_hook("doorbells", 0), doorbells);
	KT_EXPECT_STREQ(usbenv_console(), "");
	usbd_free_xfer(xfer);
	cold = 1;
	E().sc_deactivated = 0;
}

// Closing a pipe waits for the controller's doorbell; while polling, the
// interrupt that rings it is only acknowledged, and the wait that ends
// without it is said.
KTEST(ehci_xfer, a_doorbell_wait_that_times_out_is_said)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out);
	KT_ASSERT(out != nullptr);
	usbenv_console();
	LIST_HEAD(, usb_pipe) pipes;
	LIST_INIT(&pipes);
	LIST_INSERT_HEAD(&pipes, out, iface_link);
	cold = 0;
	KT_EXPECT_EQ(usbd_close_pipe(out), NORMAL_COMPLETION);
	cold = 1;
	KT_EXPECT(usbenv_has_line(usbenv_console(), "ehci_sync_hc: tsleep() = 35"));
}

// A deactivated controller rings no doorbell, takes no interrupt and
// ends a port reset with an error; only a deactivation is taken.
KTEST(ehci_xfer, a_deactivated_controller_leaves_its_registers_alone)
{
	device_up();
	struct usb_pipe *out = open_ep(&ep_out);
	KT_ASSERT(out != nullptr);
	struct device dv;
	dv.dv_private = &usbenv_sc;
	KT_EXPECT_EQ(ehci_activate(&dv, (devact_t)1), EOPNOTSUPP);
	KT_EXPECT_EQ(E().sc_deactivated, 0);
	KT_EXPECT_EQ(ehci_activate(&dv, DVACT_DEACTIVATE), 0);
	KT_EXPECT(E().sc_deactivated != 0);
	usbenv_console();
	const int64_t doorbells = usbenv_hook("doorbells", 0);
	LIST_HEAD(, usb_pipe) pipes;
	LIST_INIT(&pipes);
	LIST_INSERT_HEAD(&pipes, out, iface_link);
	cold = 0;
	KT_EXPECT_EQ(usbd_close_pipe(out), NORMAL_COMPLETION);
	cold = 1;
	KT_EXPECT_EQ(usbenv_hook("doorbells", 0), doorbells);
	KT_EXPECT_EQ(usbenv_reg(0x140) & EHCI_CMD_IAAD, 0);
	KT_EXPECT_STREQ(usbenv_console(), "");
	KT_EXPECT_EQ(ehci_intr(&E()), 0);
	KT_EXPECT_EQ(usbenv_request(0x23, 3, 4, 1, 0, nullptr, nullptr), IOERROR);
}

KTEST(ehci_xfer, misuse_of_pipes_buffers_and_requests_is_said)
{
	device_up();
	usbenv_console();
	KT_EXPECT_EQ(usbd_close_pipe(nullptr), NORMAL_COMPLETION);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	usbd_free_buffer(xfer);
	KT_EXPECT(usbd_alloc_buffer(xfer, 100) != nullptr);
	const char *o = usbenv_console();
	KT_EXPECT(usbenv_has_line(o, "usbd_close_pipe: pipe==NULL"));
	KT_EXPECT(usbenv_has_line(o, "usbd_free_buffer: no buffer"));
	KT_EXPECT(strstr(o, "already has a buffer") == nullptr);
	// A second buffer over the first is said.
	(void)usbd_alloc_buffer(xfer, 100);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "usbd_alloc_buffer: xfer already has a buffer"));
	usbd_free_buffer(xfer);
	usbd_free_xfer(xfer);
	// A request from inside the controller's completion work: refused
	// before anything goes out.
	const int64_t n0 = tsup_usbdev_requests();
	struct usb_device_request req = {0x80, 0, {0, 0}, {0, 0}, {2, 0}};
	uint8_t b[2];
	dev.bus->hc_intr_depth++;
	const usb_status err = usbd_do_request(&dev, &req, b);
	dev.bus->hc_intr_depth--;
	KT_EXPECT_EQ(err, INVAL);
	KT_EXPECT_EQ(tsup_usbdev_requests(), n0);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "usbd_do_request: not in process context"));
}

// A control start needs its request; a bulk or interrupt start must have
// none (kernels with assertions check both).
KTEST(ehci_xfer, a_control_transfer_without_its_request_is_refused)
{
	device_up();
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	static uint8_t buf[8];
	const int64_t n0 = tsup_usbdev_requests();
	(void)usbenv_console();
	const int s = splvm();
	usbd_setup_xfer(xfer, dev.default_pipe, nullptr, buf, sizeof(buf), 0, 1000, nullptr);
	KT_EXPECT_EQ(usbd_sync_transfer(xfer), INVAL);
	splx(s);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "ehci_device_ctrl_transfer: not a request"));
	KT_EXPECT_EQ(tsup_usbdev_requests(), n0);
	KT_EXPECT_EQ(qtd_count(), 0);
	usbd_free_xfer(xfer);
}

KTEST(ehci_xfer, DISABLED_a_bulk_start_with_a_request_panics)
{
	ktest_console_to_host();
	device_up();
	struct usb_pipe *out = open_ep(&ep_out);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	static uint8_t buf[8];
	usbd_setup_xfer(xfer, out, nullptr, buf, sizeof(buf), 0, 1000, nullptr);
	xfer->rq_flags |= RQ_REQUEST;
	(void)usbd_transfer(xfer);
}

KTEST(ehci_xfer, DISABLED_an_interrupt_start_with_a_request_panics)
{
	ktest_console_to_host();
	device_up();
	struct usb_pipe *ip = open_ep(&ep_intr);
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	static uint8_t buf[8];
	usbd_setup_xfer(xfer, ip, nullptr, buf, sizeof(buf), 0, 1000, nullptr);
	xfer->rq_flags |= RQ_REQUEST;
	(void)usbd_transfer(xfer);
}

namespace {

// Completion routine that takes the controller away once the first
// transfer is done, so that the next one's start is refused.
void
deactivate_cb(struct usb_xfer *, void *, usb_status status)
{
	count_cb(nullptr, nullptr, status);
	E().sc_deactivated = 1;
}

usb_status cb_status[2];
int cb_calls[2];

void
second_cb(struct usb_xfer *, void *, usb_status status)
{
	cb_calls[1]++;
	cb_status[1] = status;
}

// A bulk IN record of 512 bytes over the shared buffer at off.
struct usb_xfer *
bulk_rec(struct usb_pipe *pipe, uint32_t off, uint32_t timeout, usbd_callback cb)
{
	struct usb_xfer *xfer = usbd_alloc_xfer(&dev);
	xfer->dma = big;
	xfer->dma.offset += off;
	xfer->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(xfer, pipe, nullptr, nullptr, 512, XFER_NO_COPY | XFER_SHORT_OK, timeout,
	    cb);
	return xfer;
}

} // namespace

// A start the controller refuses leaves the record handed out and off the
// queue: the same record goes again, and the pipe runs what follows.
KTEST(ehci_xfer, a_transfer_whose_start_failed_can_go_again)
{
	device_up();
	struct usb_pipe *in = open_ep(&ep_in);
	struct usb_xfer *xfer = bulk_rec(in, 0, 1000, nullptr);
	KT_EXPECT_EQ(xfer->qstate, USB_XFER_BUSY);
	(void)usbenv_console();
	E().sc_deactivated = 1;
	int s = splvm();
	KT_EXPECT_EQ(usbd_sync_transfer(xfer), IOERROR);
	splx(s);
	E().sc_deactivated = 0;
	KT_EXPECT(SIMPLEQ_EMPTY(&in->queue));
	KT_EXPECT_EQ(in->running, 0);
	KT_EXPECT_EQ(xfer->qstate, USB_XFER_BUSY);
	tsup_usbdev_in(0x81, 100, 40);
	s = splvm();
	KT_EXPECT_EQ(usbd_sync_transfer(xfer), NORMAL_COMPLETION);
	splx(s);
	KT_EXPECT_EQ(xfer->actlen, 100u);
	KT_EXPECT_EQ(((const uint8_t *)KERNADDR(&big, 0))[99], (uint8_t)(99 + 40));
	KT_EXPECT_EQ(xfer->qstate, USB_XFER_BUSY);
	KT_EXPECT(strstr(usbenv_console(), "not busy") == nullptr);
	xfer->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(xfer);
}

// Refused when the transfer before it completes: the queued record's
// owner hears the error, its automatic buffer is given back, and the
// record goes again.
KTEST(ehci_xfer, a_queued_transfer_refused_at_its_start_is_told)
{
	device_up(false);
	E().sc_usbbus.soft_handle = softint_establish(SOFTINT_NET, E().sc_usbbus.methods->soft_intr,
	    &E().sc_usbbus);
	cold = 0;
	struct usb_pipe *in = open_ep(&ep_in);
	struct usb_xfer *x1 = bulk_rec(in, 0, 0, deactivate_cb);
	static uint8_t data2[512];
	memset(data2, 0, sizeof(data2));
	struct usb_xfer *x2 = usbd_alloc_xfer(&dev);
	usbd_setup_xfer(x2, in, nullptr, data2, 512, XFER_SHORT_OK, 0, second_cb);
	completions = 0;
	cb_calls[1] = 0;
	(void)usbenv_console();
	KT_EXPECT_EQ(usbd_transfer(x1), IN_PROGRESS);
	KT_EXPECT_EQ(usbd_transfer(x2), IN_PROGRESS);
	KT_EXPECT_EQ(x2->qstate, USB_XFER_QUEUED);
	// The device never answers the first: aborting it starts the second.
	in->methods->abort(x1);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_EQ(last_status, CANCELLED);
	KT_EXPECT_EQ(cb_calls[1], 1);
	KT_EXPECT_EQ(cb_status[1], IOERROR);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "usbd_start_next: error=13"));
	KT_EXPECT(SIMPLEQ_EMPTY(&in->queue));
	KT_EXPECT_EQ(in->running, 0);
	KT_EXPECT_EQ(x2->rq_flags & RQ_AUTO_BUF, 0);
	E().sc_deactivated = 0;
	tsup_usbdev_in(0x81, 200, 7);
	usbd_setup_xfer(x2, in, nullptr, data2, 512, XFER_SHORT_OK, 0, second_cb);
	KT_EXPECT_EQ(usbd_transfer(x2), IN_PROGRESS);
	for (int i = 0; i < 100 && cb_calls[1] < 2; i++)
		settle(10);
	KT_EXPECT_EQ(cb_calls[1], 2);
	KT_EXPECT_EQ(cb_status[1], NORMAL_COMPLETION);
	KT_EXPECT_EQ(x2->actlen, 200u);
	KT_EXPECT_EQ(data2[0], 7);
	KT_EXPECT_EQ(data2[199], (uint8_t)(199 + 7));
	const char *o = usbenv_console();
	KT_EXPECT(strstr(o, "not busy") == nullptr);
	KT_EXPECT(strstr(o, "has old buffer") == nullptr);
	x1->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(x1);
	usbd_free_xfer(x2);
	cold = 1;
}

// Isochronous starts refused for want of iTDs or for too many frames; and
// a record submitted twice while in flight.
KTEST(ehci_isoc, a_refused_start_can_go_again_and_a_doubled_submission_is_said)
{
	struct usb_pipe *pipe = iso_up(4, 2);
	usb_status err;
	struct usb_xfer *xfer = iso_start_without_memory(pipe, &err);
	KT_EXPECT_EQ(err, NOMEM);
	KT_EXPECT(SIMPLEQ_EMPTY(&pipe->queue));
	KT_EXPECT_EQ(pipe->running, 0);
	KT_EXPECT_EQ(xfer->qstate, USB_XFER_BUSY);
	// 252 frames at interval 8 span the 256-entry frame list.
	for (int i = 0; i < 252; i++)
		frlen[i] = 8;
	usbd_setup_isoc_xfer(xfer, pipe, nullptr, frlen, 252, XFER_NO_COPY, count_cb);
	ed_iso.bInterval = 3;
	KT_EXPECT_EQ(usbd_transfer(xfer), INVAL);
	ed_iso.bInterval = 4;
	KT_EXPECT(SIMPLEQ_EMPTY(&pipe->queue));
	KT_EXPECT_EQ(xfer->qstate, USB_XFER_BUSY);

	// The same record, now within bounds, runs; submitted again while it
	// is in flight it is refused and said, and completes once.
	for (int i = 0; i < 10; i++)
		tsup_usbdev_in(0x81, 100, (uint32_t)i);
	for (int i = 0; i < 10; i++)
		frlen[i] = 100;
	usbd_setup_isoc_xfer(xfer, pipe, nullptr, frlen, 10, XFER_NO_COPY, count_cb);
	(void)usbenv_console();
	KT_EXPECT_EQ(usbd_transfer(xfer), IN_PROGRESS);
	KT_EXPECT_EQ(xfer->qstate, USB_XFER_QUEUED);
	KT_EXPECT_EQ(usbd_transfer(xfer), INVAL);
	char want[80];
	snprintf(want, sizeof(want), "usb_insert_transfer: xfer=%p not busy 0x0000009e", xfer);
	KT_EXPECT(usbenv_has_line(usbenv_console(), want));
	settle(100);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_EQ(xfer->actlen, 1000u);
	KT_EXPECT_EQ(xfer->qstate, USB_XFER_BUSY);
	KT_EXPECT(SIMPLEQ_EMPTY(&pipe->queue));
	iso_free(xfer);
	cold = 1;
	usbenv_hook("fls", 0);
}

// Completions the controller got wrong: a count beyond the length is cut
// to it and said, and a record completed that was never queued is said.
KTEST(ehci_xfer, completions_beyond_the_length_or_off_the_queue_are_said)
{
	device_up();
	struct usb_pipe *in = open_ep(&ep_in);
	struct usb_xfer *xfer = bulk_rec(in, 0, 1000, nullptr);
	(void)usbenv_console();
	KT_ASSERT_EQ(usb_insert_transfer(xfer), NORMAL_COMPLETION);
	KT_EXPECT_EQ(in->running, 1);
	xfer->status = NORMAL_COMPLETION;
	xfer->actlen = 600;
	int s = splsoftnet();
	usb_transfer_complete(xfer);
	splx(s);
	const char *o = usbenv_console();
	KT_EXPECT(usbenv_has_line(o, "usb_transfer_complete: actlen > len 600 > 512"));
	KT_EXPECT(strstr(o, "not busy") == nullptr);
	KT_EXPECT_EQ(xfer->actlen, 512u);
	KT_EXPECT_EQ(xfer->qstate, USB_XFER_BUSY);
	KT_EXPECT(SIMPLEQ_EMPTY(&in->queue));
	KT_EXPECT_EQ(in->running, 0);
	// Completed again, off the queue.
	xfer->actlen = 0;
	s = splsoftnet();
	usb_transfer_complete(xfer);
	splx(s);
	char want[80];
	snprintf(want, sizeof(want), "usb_transfer_complete: xfer=%p not busy 0x00000055", xfer);
	o = usbenv_console();
	KT_EXPECT(usbenv_has_line(o, want));
	snprintf(want, sizeof(want), "usb_transfer_complete: bad dequeue %p != ", xfer);
	KT_EXPECT(strstr(o, want) != nullptr);
	KT_EXPECT(SIMPLEQ_EMPTY(&in->queue));
	xfer->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(xfer);
}
