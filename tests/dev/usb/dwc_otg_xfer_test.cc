// Transfers through the OTG host driver to the scripted device on the
// RPI's core model, with the USB core's completion path: packets on the
// wire, a transfer aborted while it waits for its completion pass, a
// halted channel held through two of the core's starts of frame, and
// random channel status words that every transfer must survive.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdi.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/usbdi_util.h"
#include "dev/usb/dwc_otgreg.h"
#include "dev/usb/dwc_otgvar.h"
#include "tests/dev/usb/dotg_test_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/support/tsup_usbdev.h"
#include "tests/runner/ktest.h"

namespace {

constexpr int ADDR = 5;

struct dwc_otg_controller *
SC()
{
	return &dotgenv_sc;
}

void
poll_core(void)
{
	SC()->sc_bus.methods->do_poll(&SC()->sc_bus);
}

uint8_t *
bytes(void)
{
	return (uint8_t *)KERNADDR(dotgenv_buffer(), 0);
}

int done_calls;
usb_status done_status;

void
count_done(struct usb_xfer *, void *, usb_status status)
{
	done_calls++;
	done_status = status;
}

} // namespace

// What the device gets and gives, by length and flags: whole packets, a
// zero-length packet only when asked for, the bytes in order.
KTEST(dwc_otg_xfer, bulk_packets_by_length_and_flags)
{
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	struct usb_pipe *out = dotgenv_open(dev, 0x02, UE_BULK, 512, 0);
	struct usb_pipe *in = dotgenv_open(dev, 0x81, UE_BULK, 512, 0);
	KT_ASSERT(out != nullptr && in != nullptr);
	static const struct {
		bool in;
		uint32_t len;
		uint16_t flags;
		int packets;
	} rows[] = {
		{false, 512, 0, 1}, {false, 512, XFER_FORCE_SHORT, 2}, {false, 1000, 0, 2},
		{false, 1, 0, 1}, {true, 100, 0, 1}, {true, 1024, 0, 2},
	};
	int64_t sent = 0;
	for (const auto &r : rows) {
		const int64_t before = tsup_usbdev_packets(r.in ? 0x81 : 0x02);
		for (uint32_t i = 0; i < r.len; i++)
			bytes()[i] = (uint8_t)(i * 7 + 3);
		if (r.in) {
			memset(bytes(), 0, r.len);
			tsup_usbdev_in(0x81, r.len, 9);
		}
		uint32_t act = ~0u;
		KT_EXPECT_EQ(dotgenv_transfer(r.in ? in : out, r.len, r.flags, &act, 1000),
		    NORMAL_COMPLETION);
		KT_EXPECT_EQ(act, r.len);
		KT_EXPECT_EQ(tsup_usbdev_packets(r.in ? 0x81 : 0x02) - before, r.packets);
		bool same = true;
		for (uint32_t i = 0; i < r.len; i++) {
			if (r.in)
				same = same && bytes()[i] == (uint8_t)(i + 9);
			else
				same = same && tsup_usbdev_out_byte(0x02, (uint32_t)sent + i) ==
				    (uint8_t)(i * 7 + 3);
		}
		KT_EXPECT(same);
		if (!r.in)
			sent += r.len;
	}
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), sent);
}

// A transfer whose chain has finished but whose completion pass has not
// run yet is handed back once, by the abort, with the abort's status; the
// pass that comes later finds nothing, and the pipe works on.
KTEST(dwc_otg_xfer, aborting_a_transfer_on_the_completion_queue_hands_it_back_once)
{
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	struct usb_pipe *in = dotgenv_open(dev, 0x81, UE_BULK, 512, 0);
	KT_ASSERT(in != nullptr);
	poll_core();
	tsup_usbdev_in(0x81, 64, 1);
	struct usb_xfer *xfer = usbd_alloc_xfer(dev);
	KT_ASSERT(xfer != nullptr);
	struct dwc_otg_transfer *dx = (struct dwc_otg_transfer *)xfer;
	xfer->dma = *dotgenv_buffer();
	xfer->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(xfer, in, nullptr, nullptr, 64, XFER_NO_COPY, 0, count_done);
	done_calls = 0;
	// The completion pass is held off: the bus interrupts, the test polls.
	SC()->sc_bus.poll_depth = 0;
	const int s = splvm();
	KT_EXPECT_EQ(usbd_transfer(xfer), IN_PROGRESS);
	for (int i = 0; i < 50 && dx->state == DXFER_WORKQ; i++) {
		splx(s);
		thread_sleep(1);
		(void)splvm();
	}
	for (int i = 0; i < 50 && dx->state != DXFER_COMPLETING; i++)
		poll_core();
	KT_EXPECT_EQ(dx->state, DXFER_COMPLETING);
	KT_EXPECT_EQ(dx->on_queue, 2);
	KT_EXPECT_EQ(done_calls, 0);
	KT_EXPECT_EQ(usbd_abort_pipe(in), NORMAL_COMPLETION);
	KT_EXPECT_EQ(done_calls, 1);
	KT_EXPECT_EQ(done_status, CANCELLED);
	KT_EXPECT(TAILQ_EMPTY(&SC()->sc_complete));
	splx(s);
	SC()->sc_bus.methods->soft_intr(&SC()->sc_bus);
	KT_EXPECT_EQ(done_calls, 1);
	KT_EXPECT(SIMPLEQ_EMPTY(&in->queue));
	xfer->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(xfer);
	SC()->sc_bus.poll_depth = 1;
	tsup_usbdev_in(0x81, 32, 2);
	uint32_t act = 0;
	KT_EXPECT_EQ(dotgenv_transfer(in, 32, 0, &act, 1000), NORMAL_COMPLETION);
	KT_EXPECT_EQ(act, 32u);
	KT_EXPECT_EQ(bytes()[0], 2);
}

// A channel given up while the core still has it enabled is halted and
// held until the core has raised two starts of frame; the core's own
// count says whether it was taken again too early, and once the count is
// done the start-of-frame interrupt is off and the core stops raising it.
KTEST(dwc_otg_xfer, a_halted_channel_waits_for_two_of_the_cores_starts_of_frame)
{
	KT_ASSERT(dotgenv_device(ADDR) != nullptr);
	struct dwc_otg_controller *sc = SC();
	poll_core();
	struct dwc_otg_stage td;
	memset(&td, 0, sizeof(td));
	td.ep_no = 2;
	td.channel = DOTG_NO_CHANNEL;
	KT_ASSERT(dwc_otg_host_channel_alloc(sc, &td));
	const int ch = td.channel;
	// An OUT packet armed and waiting for its words: the channel reads enabled.
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, DOTG_HCTSIZ(ch), 8 | HCTSIZ_ONEPKT);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, DOTG_HCCHAR(ch),
	    64 | 2u << 11 | 2u << 18 | (uint32_t)ADDR << 22 | HCCHAR_CHENA);
	const int64_t sofs = hw_test_hook("dotg.sofs", 0);
	dwc_otg_host_channel_free(sc, &td);
	KT_EXPECT_EQ(sc->sc_chan[ch].sof_wait, 2);
	KT_EXPECT(sc->sc_irq_mask & GINT_SOF);
	for (int frame = 1; frame <= 2; frame++) {
		struct dwc_otg_stage other = td;
		other.channel = DOTG_NO_CHANNEL;
		KT_EXPECT(dwc_otg_host_channel_alloc(sc, &other));
		KT_EXPECT(other.channel != ch);
		dwc_otg_host_channel_free(sc, &other);
		delay(130);
		poll_core();
		KT_EXPECT_EQ(hw_test_hook("dotg.sofs", 0) - sofs, frame);
		KT_EXPECT_EQ(sc->sc_chan[ch].sof_wait, 2 - frame);
	}
	KT_EXPECT(!(sc->sc_irq_mask & GINT_SOF));
	KT_EXPECT(dwc_otg_host_channel_alloc(sc, &td));
	KT_EXPECT_EQ(td.channel, ch);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, DOTG_HCCHAR(ch),
	    64 | 2u << 11 | 2u << 18 | (uint32_t)ADDR << 22 | HCCHAR_CHENA);
	KT_EXPECT_EQ(hw_test_hook("dotg.early_reuse", 0), 0);
	// At most the frame already on its way, then no more.
	delay(1000);
	const int64_t idle = hw_test_hook("dotg.sofs", 0);
	delay(1000);
	KT_EXPECT_EQ(hw_test_hook("dotg.sofs", 0), idle);
}

// Random status words in place of the channels' own, with NAK and STALL
// storms and short and long answers from the device, from a seed: every
// transfer ends, with a status a transfer may have and no more bytes than
// asked; no channel is taken early; and afterwards the device still
// answers its descriptor and takes bulk data exactly.
KTEST(dwc_otg_fuzz, random_channel_status_words_end_every_transfer)
{
	uint32_t seed = ktest_seed(0x4f543000);
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	struct usb_pipe *out = dotgenv_open(dev, 0x02, UE_BULK, 512, 0);
	struct usb_pipe *in = dotgenv_open(dev, 0x81, UE_BULK, 512, 0);
	KT_ASSERT(out != nullptr && in != nullptr);
	static const uint32_t bits[] = {0x1, 0x2, HCINT_STALL, HCINT_NAK, HCINT_ACK, HCINT_NYET,
	    HCINT_XACTERR, HCINT_BBLERR, HCINT_FRMOVRUN, HCINT_DATATGLERR};
	for (int i = 0; i < 300; i++) {
		const bool rd = rnd() % 2 != 0;
		const uint32_t len = rnd() % 4 ? rnd() % 1600 : rnd() % 8;
		if (rd) {
			const uint32_t have = rnd() % 3 ? len : rnd() % 1600;
			tsup_usbdev_in(0x81, have, rnd());
		}
		if (rnd() % 4 == 0)
			tsup_usbdev_inject(rd ? 0x81 : 0x02, rnd() % 2 ? TSUP_NAK : TSUP_STALL,
			    (int)(rnd() % 40));
		for (int n = (int)(rnd() % 4); n > 0; n--) {
			uint32_t w = 0;
			if (rnd() % 8 == 0)
				w = rnd() << 8 ^ rnd();
			else
				for (int k = (int)(rnd() % 3) + 1; k > 0; k--)
					w |= bits[rnd() % (sizeof(bits) / sizeof(bits[0]))];
			(void)hw_test_hook("dotg.force_hcint", w);
		}
		uint32_t act = ~0u;
		const usb_status st = dotgenv_transfer(rd ? in : out, len, 0, &act, 40);
		(void)hw_test_hook("dotg.force_hcint", -1);
		KT_EXPECT(st == NORMAL_COMPLETION || st == IOERROR || st == STALLED ||
		    st == TIMEOUT || st == SHORT_XFER);
		KT_EXPECT(act <= len);
		KT_EXPECT(TAILQ_EMPTY(&SC()->sc_active));
		KT_EXPECT(TAILQ_EMPTY(&SC()->sc_complete));
		if (ktest_failed())
			break;
	}
	KT_EXPECT_EQ(hw_test_hook("dotg.early_reuse", 0), 0);
	// The device's queues emptied of what the storms left behind.
	tsup_usbdev_plug(1, 2);
	KT_ASSERT_EQ(usbd_set_port_feature(dotgenv_root(), 1, UHF_PORT_RESET), NORMAL_COMPLETION);
	tsup_usbdev_set_address(ADDR);
	out->endpoint->toggle = 0;
	struct usb_device_descriptor dd;
	KT_ASSERT_EQ(usbd_get_device_desc(dev, &dd), NORMAL_COMPLETION);
	KT_EXPECT_EQ(dd.bLength, 18);
	KT_EXPECT_EQ(dd.bDescriptorType, UDESC_DEVICE);
	KT_EXPECT_EQ(UGETW(dd.idVendor), 0x1234);
	for (uint32_t i = 0; i < 700; i++)
		bytes()[i] = (uint8_t)(i ^ 0x5a);
	uint32_t act = 0;
	KT_EXPECT_EQ(dotgenv_transfer(out, 700, 0, &act, 1000), NORMAL_COMPLETION);
	KT_EXPECT_EQ(act, 700u);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), 700);
	KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, 699), (uint8_t)(699 ^ 0x5a));
}

// An interrupt endpoint that has nothing to give is asked again once per
// interval in 10 ms timer ticks: 8 ms every tick, 32 ms every third,
// 2000 ms every 127th. The core's log counts the questions.
KTEST(dwc_otg_xfer, interrupt_endpoints_are_asked_once_an_interval)
{
	static const struct {
		uint8_t ival;
		uint16_t ms;
		uint32_t timeout;
		int64_t asked;
	} rows[] = {{8, 8, 300, 30}, {32, 32, 300, 10}, {255, 2000, 2600, 2}};
	for (const auto &r : rows) {
		struct usb_device *dev = dotgenv_device(ADDR);
		KT_ASSERT(dev != nullptr);
		struct usb_pipe *intr = dotgenv_open(dev, 0x83, UE_INTERRUPT, 64, r.ival);
		KT_ASSERT(intr != nullptr);
		intr->interval = r.ms;
		poll_core();
		const int64_t before = hw_test_hook("dotg.transactions", 0);
		uint32_t act = ~0u;
		KT_EXPECT_EQ(dotgenv_transfer(intr, 64, 0, &act, r.timeout), TIMEOUT);
		KT_EXPECT_EQ(act, 0u);
		const int64_t asked = hw_test_hook("dotg.transactions", 0) - before;
		KT_EXPECT_EQ(asked, r.asked);
	}
}

namespace {

// The root port's status and change words.
void
port_status(uint16_t *st, uint16_t *ch)
{
	struct usb_port_status ps;
	memset(&ps, 0, sizeof(ps));
	KT_EXPECT_EQ(usbd_get_port_status(dotgenv_root(), 1, &ps), NORMAL_COMPLETION);
	*st = UGETW(ps.wPortStatus);
	*ch = UGETW(ps.wPortChange);
}

} // namespace

// Pulling the device off the core's port and putting it back shows in the
// root hub's port words as a hub driver reads them; while it is gone a
// transfer fails, and once it is reset and addressed again it answers.
KTEST(dwc_otg_xfer, unplug_and_plug_show_on_the_root_port)
{
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	struct usb_pipe *out = dotgenv_open(dev, 0x02, UE_BULK, 512, 0);
	KT_ASSERT(out != nullptr);
	poll_core();
	uint16_t st, ch;
	port_status(&st, &ch);
	KT_EXPECT_EQ(st, UPS_HIGH_SPEED | UPS_PORT_POWER | UPS_PORT_ENABLED |
	    UPS_CURRENT_CONNECT_STATUS);
	KT_EXPECT_EQ(usbd_clear_port_feature(dotgenv_root(), 1, UHF_C_PORT_CONNECTION),
	    NORMAL_COMPLETION);
	KT_EXPECT_EQ(usbd_clear_port_feature(dotgenv_root(), 1, UHF_C_PORT_RESET),
	    NORMAL_COMPLETION);
	port_status(&st, &ch);
	KT_EXPECT_EQ(ch, 0);

	tsup_usbdev_unplug(1);
	poll_core();
	port_status(&st, &ch);
	KT_EXPECT_EQ(st & (UPS_CURRENT_CONNECT_STATUS | UPS_PORT_ENABLED), 0);
	KT_EXPECT_EQ(ch & UPS_C_CONNECT_STATUS, UPS_C_CONNECT_STATUS);
	uint32_t act = 0;
	KT_EXPECT_EQ(dotgenv_transfer(out, 8, 0, &act, 100), IOERROR);
	KT_EXPECT_EQ(usbd_clear_port_feature(dotgenv_root(), 1, UHF_C_PORT_CONNECTION),
	    NORMAL_COMPLETION);

	tsup_usbdev_plug(1, 2);
	poll_core();
	port_status(&st, &ch);
	KT_EXPECT_EQ(st & UPS_CURRENT_CONNECT_STATUS, UPS_CURRENT_CONNECT_STATUS);
	KT_EXPECT_EQ(ch & UPS_C_CONNECT_STATUS, UPS_C_CONNECT_STATUS);
	KT_EXPECT_EQ(usbd_set_port_feature(dotgenv_root(), 1, UHF_PORT_RESET), NORMAL_COMPLETION);
	tsup_usbdev_set_address(ADDR);
	poll_core();
	port_status(&st, &ch);
	KT_EXPECT_EQ(st & UPS_PORT_ENABLED, UPS_PORT_ENABLED);
	out->endpoint->toggle = 0;
	KT_EXPECT_EQ(dotgenv_transfer(out, 8, 0, &act, 1000), NORMAL_COMPLETION);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), 8);
}

// A device answering past its 64-byte packet fails the transfer; with 2047
// bytes, past the receive bounce buffer too, and nothing beyond the
// buffer or the transfer's own bytes is written.
KTEST(dwc_otg_xfer, an_answer_past_its_packet_fails_within_the_buffers)
{
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	struct usb_pipe *in = dotgenv_open(dev, 0x81, UE_BULK, 64, 0);
	KT_ASSERT(in != nullptr);
	static const uint32_t pads[] = {65, 2047};
	for (uint32_t pad : pads) {
		memset(bytes(), 0xee, 4096);
		for (uint32_t &w : SC()->sc_tx_bounce)
			w = 0x5a5a5a5a;
		tsup_usbdev_in(0x81, 64, 4);
		(void)hw_test_hook("dotg.pad_next_in", pad);
		uint32_t act = ~0u;
		KT_EXPECT_EQ(dotgenv_transfer(in, 64, 0, &act, 1000), IOERROR);
		KT_EXPECT(act <= 64);
		bool clean = true;
		for (uint32_t i = 64; i < 4096; i++)
			clean = clean && bytes()[i] == 0xee;
		for (uint32_t w : SC()->sc_tx_bounce)
			clean = clean && w == 0x5a5a5a5a;
		KT_EXPECT(clean);
	}
	// The next answer of the right size goes through.
	tsup_usbdev_in(0x81, 64, 6);
	uint32_t act = 0;
	KT_EXPECT_EQ(dotgenv_transfer(in, 64, 0, &act, 1000), NORMAL_COMPLETION);
	KT_EXPECT_EQ(act, 64u);
	KT_EXPECT_EQ(bytes()[63], (uint8_t)(63 + 6));
}

// A transfer that cannot get all the stages it needs fails with NOMEM
// before anything reaches the device, rather than running with too few;
// the pool serves the next transfers, which need fewer.
KTEST(dwc_otg_xfer, a_dry_stage_pool_fails_the_transfer_with_nomem)
{
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	struct usb_pipe *out = dotgenv_open(dev, 0x02, UE_BULK, 512, 0);
	KT_ASSERT(out != nullptr);
	// A bulk transfer takes a stage a packet and one more.
	pool_cache_sethardlimit(SC()->sc_tdpool, 3, nullptr, 0);
	uint32_t act = ~0u;
	KT_EXPECT_EQ(dotgenv_transfer(out, 1600, 0, &act, 1000), NOMEM);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), 0);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(dotgenv_transfer(out, 1000, 0, &act, 1000), NORMAL_COMPLETION);
	KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), 3000);
}

// On a core with one host channel the default pipe has it and a bulk
// endpoint never gets one: its transfer times out, after its polled
// waits, with nothing sent, and control transfers go on working.
KTEST(dwc_otg_xfer, one_host_channel_serves_only_the_default_pipe)
{
	(void)hw_test_hook("dotg.channels", 1);
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	KT_EXPECT_EQ(SC()->sc_host_ch_max, 1);
	struct usb_pipe *out = dotgenv_open(dev, 0x02, UE_BULK, 512, 0);
	KT_ASSERT(out != nullptr);
	struct usb_device_descriptor dd;
	KT_EXPECT_EQ(usbd_get_device_desc(dev, &dd), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(dd.idVendor), 0x1234);
	uint32_t act = ~0u;
	const uint64_t t0 = hw_clock_ns();
	KT_EXPECT_EQ(dotgenv_transfer(out, 100, 0, &act, 100), TIMEOUT);
	const uint64_t waited = hw_clock_ns() - t0;
	// Polled in 1 ms waits (each 2 ms, a polled wait's one more) for
	// 100 ms and one round more.
	KT_EXPECT_GE(waited, 201900000ull);
	KT_EXPECT_LT(waited, 202100000ull);
	KT_EXPECT_EQ(act, 0u);
	KT_EXPECT_EQ(tsup_usbdev_packets(0x02), 0);
	memset(&dd, 0, sizeof(dd));
	KT_EXPECT_EQ(usbd_get_device_desc(dev, &dd), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(dd.idProduct), 0x5678);
}

namespace {

// The channel PID fields of the transactions after the first `from`, as
// letters: S SETUP, 0 DATA0, 1 DATA1, 2 DATA2; the handshakes aside.
void
pids_since(int64_t from, char *out, size_t cap)
{
	size_t n = 0;
	for (int64_t t = from; n + 1 < cap; t++) {
		const int64_t p = hw_test_hook("dotg.transaction", t);
		if (p < 0)
			break;
		const int field = (int)(p >> 4 & 0xf);
		out[n++] = field == 3 ? 'S' : field == 2 ? '1' : field == 1 ? '2' : '0';
	}
	out[n] = '\0';
}

} // namespace

// The data toggle on the wire: a control transfer's data stage starts
// DATA1 after the setup and alternates by packet, its status stage is
// DATA1 whatever the data stage ended on; a bulk pipe carries its toggle
// from one transfer to the next until it is cleared.
KTEST(dwc_otg_xfer, data_toggles_by_stage_and_across_transfers)
{
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	char got[32];
	static const struct {
		uint16_t mps;
		uint16_t len;		// of the device descriptor asked for
		const char *pids;
	} control[] = {
		{64, 18, "S11"},
		{8, 8, "S11"},
		{8, 16, "S101"},
		{8, 18, "S1011"},
	};
	for (const auto &c : control) {
		USETW(dev->default_ep_desc.wMaxPacketSize, c.mps);
		struct usb_device_request req;
		req.bmRequestType = UT_READ_DEVICE;
		req.bRequest = UR_GET_DESCRIPTOR;
		USETW2(req.wValue, UDESC_DEVICE, 0);
		USETW(req.wIndex, 0);
		USETW(req.wLength, c.len);
		uint8_t buf[18];
		const int64_t before = hw_test_hook("dotg.transactions", 0);
		KT_EXPECT_EQ(usbd_do_request(dev, &req, buf), NORMAL_COMPLETION);
		pids_since(before, got, sizeof(got));
		KT_EXPECT_STREQ(got, c.pids);
		if (c.len >= 2)
			KT_EXPECT_EQ(buf[1], UDESC_DEVICE);
	}

	// Every byte of the setup packet reaches the device, wLength's high
	// byte last.
	USETW(dev->default_ep_desc.wMaxPacketSize, 64);
	struct usb_device_request req;
	req.bmRequestType = UT_READ_DEVICE;
	req.bRequest = UR_GET_DESCRIPTOR;
	USETW2(req.wValue, UDESC_DEVICE, 0);
	USETW(req.wIndex, 0x0409);
	USETW(req.wLength, 0x0312);
	static uint8_t big[0x312];
	int actlen = 0;
	KT_EXPECT_EQ(usbd_do_request_flags(dev, &req, big, XFER_SHORT_OK, &actlen, 1000),
	    NORMAL_COMPLETION);
	KT_EXPECT_EQ(actlen, 18);
	uint8_t setup[8];
	const int64_t took = hw_test_hook("dotg.setup", 0);
	memcpy(setup, &took, 8);
	KT_EXPECT_EQ(memcmp(setup, &req, 8), 0);

	struct usb_pipe *out = dotgenv_open(dev, 0x02, UE_BULK, 512, 0);
	struct usb_pipe *in = dotgenv_open(dev, 0x81, UE_BULK, 512, 0);
	KT_ASSERT(out != nullptr && in != nullptr);
	static const struct {
		bool in;
		uint32_t len;
		bool clear;		// the pipe's toggle cleared first
		const char *pids;
	} bulk[] = {
		{false, 1500, false, "010"},
		{false, 100, false, "1"},
		{false, 1024, false, "01"},
		{false, 512, true, "0"},
		{false, 512, true, "0"},
		{true, 1024, false, "01"},
		{true, 600, false, "01"},
		{true, 64, false, "0"},
		{true, 64, true, "0"},
	};
	for (const auto &b : bulk) {
		if (b.clear)
			usbd_clear_endpoint_toggle(b.in ? in : out);
		if (b.in)
			tsup_usbdev_in(0x81, b.len, 1);
		const int64_t before = hw_test_hook("dotg.transactions", 0);
		uint32_t act = ~0u;
		KT_EXPECT_EQ(dotgenv_transfer(b.in ? in : out, b.len, 0, &act, 1000),
		    NORMAL_COMPLETION);
		KT_EXPECT_EQ(act, b.len);
		pids_since(before, got, sizeof(got));
		KT_EXPECT_STREQ(got, b.pids);
	}
}

// The counts the core's hardware configuration words give: the model's
// eight host channels, four device endpoints and four IN endpoints.
KTEST(dwc_otg_xfer, the_configuration_words_give_the_channel_and_endpoint_counts)
{
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	KT_EXPECT_EQ(SC()->sc_host_ch_max, 8);
	KT_EXPECT_EQ(SC()->sc_dev_ep_max, 4);
	KT_EXPECT_EQ(SC()->sc_dev_in_ep_max, 4);
}

// The core's own sizes as the model reports them (4096 FIFO words, 8
// channels, 4 device endpoints each way), and the FIFOs the port reset
// makes of them: 16 KiB less the endpoints' 32 bytes, half of it to
// receive, the rest shared by the transmit FIFOs.
KTEST(dwc_otg_xfer, the_fifos_follow_the_cores_own_sizes)
{
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	const struct dwc_otg_controller *sc = &dotgenv_sc;
	KT_EXPECT_EQ(sc->sc_fifo_bytes, 16384u);
	KT_EXPECT_EQ(sc->sc_host_ch_max, 8);
	KT_EXPECT_EQ(sc->sc_dev_ep_max, 4);
	KT_EXPECT_EQ(sc->sc_dev_in_ep_max, 4);
	static const struct {
		bus_size_t reg;
		uint32_t value;
	} regs[] = {
		{DOTG_GRXFSIZ, 2044},
		{DOTG_GNPTXFSIZ, 1022u << 16 | 2044},
		{DOTG_HPTXFSIZ, 1022u << 16 | 3066},
		{DOTG_HAINTMSK, 0xff},
	};
	for (const auto &r : regs)
		KT_EXPECT_EQ(bus_space_read_4(sc->sc_iot, sc->sc_ioh, r.reg), r.value);
}

namespace {

// The transactions since from as a string: per transaction its direction
// (S setup, I in, O out), s for a start split or c for a complete split,
// and its PID field (0, 1, S).
void
splits_since(int64_t from, char *out, size_t cap)
{
	size_t n = 0;
	for (int64_t t = from; n + 4 < cap; t++) {
		const int64_t p = hw_test_hook("dotg.transaction", t);
		if (p < 0)
			break;
		const int dir = (int)(p & 0xf), field = (int)(p >> 4 & 0xf);
		out[n++] = dir == 2 ? 'S' : dir == 1 ? 'I' : 'O';
		out[n++] = (p >> 40 & 1) ? 's' : (p >> 41 & 1) ? 'c' : '-';
		out[n++] = field == 3 ? 'S' : field == 2 ? '1' : '0';
		out[n++] = ' ';
	}
	out[n] = '\0';
}

// The microframes of the splits since from: an IN's complete split never
// in its start split's microframe (an OUT's may be, and is answered NYET
// by a real translator until its packet went out), start splits only
// where a translator's budget leaves room (a setup at a frame's first
// microframe, an OUT not at its first or last, an IN not in its last two);
// false otherwise.
bool
split_frames_ok(int64_t from)
{
	int start_uf = -1;
	for (int64_t t = from;; t++) {
		const int64_t p = hw_test_hook("dotg.transaction", t);
		if (p < 0)
			return true;
		const int dir = (int)(p & 0xf), uf = (int)(p >> 44 & 7);
		if (p >> 40 & 1) {
			const bool ok = dir == 2 ? uf == 0 : dir == 0 ? uf != 0 && uf != 7 :
			    uf != 6 && uf != 7;
			if (!ok)
				return false;
			start_uf = uf;
		} else if (p >> 41 & 1) {
			if (dir == 1 && uf == start_uf)
				return false;
		}
	}
}

// A transfer run as the interrupt would, a poll of the core at each
// start of frame: a complete split waits for the microframe after its
// start split, which a poll every whole millisecond never sees.
usb_status
run_by_frames(struct usb_xfer *xfer)
{
	done_calls = 0;
	// Started at once, not from the driver's work queue: nothing here
	// may switch threads.
	struct workqueue *wq = SC()->sc_wq;
	SC()->sc_wq = nullptr;
	SC()->sc_bus.poll_depth = 0;
	int s = splvm();
	usb_status err = usbd_transfer(xfer);
	for (int i = 0; i < 20000 && err == IN_PROGRESS && done_calls == 0; i++) {
		splx(s);
		delay(125);
		s = splvm();
		poll_core();
		SC()->sc_bus.methods->soft_intr(&SC()->sc_bus);
	}
	splx(s);
	SC()->sc_bus.poll_depth = 1;
	SC()->sc_wq = wq;
	return err == IN_PROGRESS ? (done_calls != 0 ? done_status : TIMEOUT) : err;
}

usb_status
split_request(struct usb_device *dev, const struct usb_device_request *req, void *buf)
{
	struct usb_xfer *xfer = usbd_alloc_xfer(dev);
	KT_EXPECT(xfer != nullptr);
	if (xfer == nullptr)
		return NOMEM;
	usbd_setup_default_xfer(xfer, dev, nullptr, 1000, req, buf, UGETW(req->wLength), 0,
	    count_done);
	const usb_status err = run_by_frames(xfer);
	usbd_free_xfer(xfer);
	return err;
}

usb_status
split_transfer(struct usb_pipe *pipe, uint32_t len, uint32_t *actlen)
{
	struct usb_xfer *xfer = usbd_alloc_xfer(pipe->device);
	KT_EXPECT(xfer != nullptr);
	if (xfer == nullptr)
		return NOMEM;
	xfer->dma = *dotgenv_buffer();
	xfer->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(xfer, pipe, nullptr, nullptr, len, XFER_NO_COPY, 1000, count_done);
	const usb_status err = run_by_frames(xfer);
	*actlen = xfer->actlen;
	xfer->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(xfer);
	return err;
}

} // namespace

// A full- or low-speed device behind a high-speed hub's translator: every
// transaction is a start split the translator takes and a complete split
// that carries the device's answer, both naming the hub's address and the
// port in the channel's split word; the toggles and the bytes are the
// device's as without splits. The hub is a record the driver reads its
// address and port from; the core model plays its translator.
KTEST(dwc_otg_xfer, a_device_behind_a_hubs_translator_is_reached_by_splits)
{
	static const uint8_t speeds[] = {USB_SPEED_FULL, USB_SPEED_LOW};
	for (const uint8_t speed : speeds) {
		struct usb_device *dev = dotgenv_device(ADDR);
		KT_ASSERT(dev != nullptr);
		poll_core();	// the port's speed
		static struct usb_device hub;
		static struct usb_port port;
		memset(&hub, 0, sizeof(hub));
		memset(&port, 0, sizeof(port));
		hub.address = 9;
		hub.speed = USB_SPEED_HIGH;
		port.number = 3;
		port.parent = &hub;
		port.device = dev;
		dev->hs_port = &port;
		dev->speed = speed;
		USETW(dev->default_ep_desc.wMaxPacketSize, 8);

		// A control read of 18 bytes in 8-byte packets.
		struct usb_device_request req;
		req.bmRequestType = UT_READ_DEVICE;
		req.bRequest = UR_GET_DESCRIPTOR;
		USETW2(req.wValue, UDESC_DEVICE, 0);
		USETW(req.wIndex, 0);
		USETW(req.wLength, 18);
		uint8_t desc[18];
		memset(desc, 0, sizeof(desc));
		char got[128];
		int64_t before = hw_test_hook("dotg.transactions", 0);
		KT_EXPECT_EQ(split_request(dev, &req, desc), NORMAL_COMPLETION);
		splits_since(before, got, sizeof(got));
		KT_EXPECT_STREQ(got, "SsS ScS Is1 Ic1 Is0 Ic0 Is1 Ic1 Os1 Oc1 ");
		KT_EXPECT(split_frames_ok(before));
		KT_EXPECT_EQ(desc[0], 18);
		KT_EXPECT_EQ(desc[1], UDESC_DEVICE);
		const uint32_t split = bus_space_read_4(SC()->sc_iot, SC()->sc_ioh, DOTG_HCSPLT(0));
		KT_EXPECT_EQ(split & ~(uint32_t)HCSPLT_COMPSPLT, HCSPLT_SPLTENA | 9u << 7 | 3u);
		const uint32_t chr = bus_space_read_4(SC()->sc_iot, SC()->sc_ioh, DOTG_HCCHAR(0));
		KT_EXPECT_EQ((chr & HCCHAR_LSPDDEV) != 0, speed == USB_SPEED_LOW);
		KT_EXPECT_EQ(chr >> 22 & 0x7f, (uint32_t)ADDR);

		// A control write with no data stage: setup, then the status IN.
		req.bmRequestType = UT_WRITE_DEVICE;
		req.bRequest = UR_SET_CONFIG;
		USETW(req.wValue, 1);
		USETW(req.wLength, 0);
		before = hw_test_hook("dotg.transactions", 0);
		KT_EXPECT_EQ(split_request(dev, &req, nullptr), NORMAL_COMPLETION);
		splits_since(before, got, sizeof(got));
		KT_EXPECT_STREQ(got, "SsS ScS Is1 Ic1 ");
		KT_EXPECT(split_frames_ok(before));

		// Bulk out of 150 bytes in 64-byte packets, then in of 100.
		struct usb_pipe *out = dotgenv_open(dev, 0x02, UE_BULK, 64, 0);
		struct usb_pipe *in = dotgenv_open(dev, 0x81, UE_BULK, 64, 0);
		KT_ASSERT(out != nullptr && in != nullptr);
		for (uint32_t i = 0; i < 150; i++)
			bytes()[i] = (uint8_t)(i * 5 + 1);
		const int64_t sent = tsup_usbdev_out_len(0x02);
		before = hw_test_hook("dotg.transactions", 0);
		uint32_t act = ~0u;
		KT_EXPECT_EQ(split_transfer(out, 150, &act), NORMAL_COMPLETION);
		KT_EXPECT_EQ(act, 150u);
		splits_since(before, got, sizeof(got));
		KT_EXPECT_STREQ(got, "Os0 Oc0 Os1 Oc1 Os0 Oc0 ");
		KT_EXPECT(split_frames_ok(before));
		KT_EXPECT_EQ(tsup_usbdev_out_len(0x02) - sent, 150);
		bool same = true;
		for (uint32_t i = 0; i < 150; i++)
			same = same && tsup_usbdev_out_byte(0x02, (uint32_t)sent + i) ==
			    (uint8_t)(i * 5 + 1);
		KT_EXPECT(same);
		const uint32_t bsplit = bus_space_read_4(SC()->sc_iot, SC()->sc_ioh, DOTG_HCSPLT(1));
		KT_EXPECT_EQ(bsplit & ~(uint32_t)HCSPLT_COMPSPLT, HCSPLT_SPLTENA | 9u << 7 | 3u);

		memset(bytes(), 0, 100);
		tsup_usbdev_in(0x81, 100, 4);
		before = hw_test_hook("dotg.transactions", 0);
		act = ~0u;
		KT_EXPECT_EQ(split_transfer(in, 100, &act), NORMAL_COMPLETION);
		KT_EXPECT_EQ(act, 100u);
		splits_since(before, got, sizeof(got));
		KT_EXPECT_STREQ(got, "Is0 Ic0 Is1 Ic1 ");
		KT_EXPECT(split_frames_ok(before));
		same = true;
		for (uint32_t i = 0; i < 100; i++)
			same = same && bytes()[i] == (uint8_t)(i + 4);
		KT_EXPECT(same);
	}
}

// Transaction errors: a direct transfer is tried again after each of its
// first two and fails at the third; behind a translator the first one
// fails it. The bytes go out once, on the try that worked.
KTEST(dwc_otg_xfer, transaction_errors_are_retried_twice_unless_split)
{
	static const struct {
		bool split;
		int errors;
		usb_status want;
		int64_t transactions;
	} rows[] = {
		{false, 0, NORMAL_COMPLETION, 1},
		{false, 1, NORMAL_COMPLETION, 2},
		{false, 2, NORMAL_COMPLETION, 3},
		{false, 3, IOERROR, 3},
		{true, 1, IOERROR, 2},	// the start split taken, the complete split errs
		{true, 0, NORMAL_COMPLETION, 2},
	};
	for (const auto &r : rows) {
		struct usb_device *dev = dotgenv_device(ADDR);
		KT_ASSERT(dev != nullptr);
		poll_core();
		static struct usb_device hub;
		static struct usb_port port;
		if (r.split) {
			memset(&hub, 0, sizeof(hub));
			memset(&port, 0, sizeof(port));
			hub.address = 9;
			port.number = 3;
			port.parent = &hub;
			dev->hs_port = &port;
			dev->speed = USB_SPEED_FULL;
		}
		struct usb_pipe *out = dotgenv_open(dev, 0x02, UE_BULK, r.split ? 64 : 512, 0);
		KT_ASSERT(out != nullptr);
		for (uint32_t i = 0; i < 64; i++)
			bytes()[i] = (uint8_t)(i + 0x30);
		if (r.errors > 0)
			tsup_usbdev_inject(0x02, TSUP_XACTERR, r.errors);
		const int64_t before = hw_test_hook("dotg.transactions", 0);
		uint32_t act = ~0u;
		const usb_status st = r.split ? split_transfer(out, 64, &act) :
		    dotgenv_transfer(out, 64, 0, &act, 1000);
		KT_EXPECT_EQ(st, r.want);
		KT_EXPECT_EQ(hw_test_hook("dotg.transactions", 0) - before, r.transactions);
		KT_EXPECT_EQ(tsup_usbdev_out_len(0x02), r.want == NORMAL_COMPLETION ? 64 : 0);
		if (r.want == NORMAL_COMPLETION) {
			KT_EXPECT_EQ(act, 64u);
			KT_EXPECT_EQ(tsup_usbdev_out_byte(0x02, 63), 0x30 + 63);
		}
	}
}

// A transfer the device keeps answering NAK sits on the active queue; an
// abort takes it off, leaves no channel taken and hands the transfer back
// once; the pipe works on.
KTEST(dwc_otg_xfer, aborting_a_transfer_the_device_naks_frees_its_channel)
{
	struct usb_device *dev = dotgenv_device(ADDR);
	KT_ASSERT(dev != nullptr);
	struct usb_pipe *in = dotgenv_open(dev, 0x81, UE_BULK, 512, 0);
	KT_ASSERT(in != nullptr);
	poll_core();
	struct usb_xfer *xfer = usbd_alloc_xfer(dev);
	KT_ASSERT(xfer != nullptr);
	struct dwc_otg_transfer *dx = (struct dwc_otg_transfer *)xfer;
	xfer->dma = *dotgenv_buffer();
	xfer->rq_flags |= RQ_DRIVER_BUF;
	usbd_setup_xfer(xfer, in, nullptr, nullptr, 64, XFER_NO_COPY, 0, count_done);
	done_calls = 0;
	SC()->sc_bus.poll_depth = 0;
	const int s = splvm();
	KT_EXPECT_EQ(usbd_transfer(xfer), IN_PROGRESS);
	for (int i = 0; i < 50 && dx->state == DXFER_WORKQ; i++) {
		splx(s);
		thread_sleep(1);
		(void)splvm();
	}
	for (int i = 0; i < 20; i++)
		poll_core();
	KT_EXPECT_EQ(dx->state, DXFER_QUEUED);
	KT_EXPECT_EQ(done_calls, 0);
	KT_ASSERT(dx->cur != nullptr);
	KT_EXPECT_EQ(usbd_abort_pipe(in), NORMAL_COMPLETION);
	KT_EXPECT_EQ(done_calls, 1);
	KT_EXPECT_EQ(done_status, CANCELLED);
	KT_EXPECT_EQ(xfer->actlen, 0u);
	KT_EXPECT(TAILQ_EMPTY(&SC()->sc_active));
	for (int ch = 0; ch < SC()->sc_host_ch_max; ch++)
		KT_EXPECT_EQ(SC()->sc_chan[ch].allocated, 0);
	splx(s);
	SC()->sc_bus.methods->soft_intr(&SC()->sc_bus);
	KT_EXPECT_EQ(done_calls, 1);
	xfer->rq_flags &= ~RQ_DRIVER_BUF;
	usbd_free_xfer(xfer);
	SC()->sc_bus.poll_depth = 1;
	tsup_usbdev_in(0x81, 32, 4);
	uint32_t act = 0;
	KT_EXPECT_EQ(dotgenv_transfer(in, 32, 0, &act, 1000), NORMAL_COMPLETION);
	KT_EXPECT_EQ(act, 32u);
	KT_EXPECT_EQ(bytes()[0], 4);
}

// The core as its start-up leaves it, read back from its registers, and
// the start-up's waits on the board's clock.
KTEST(dwc_otg_xfer, start_up_leaves_the_core_in_host_mode_with_its_interrupts)
{
	(void)dotgenv_attach();
	const uint64_t t0 = hw_clock_ns();
	KT_ASSERT_EQ(dotgenv_attach(), 0);
	const uint64_t took = hw_clock_ns() - t0;
	struct dwc_otg_controller *sc = SC();
	auto reg = [sc](bus_size_t r) { return bus_space_read_4(sc->sc_iot, sc->sc_ioh, r); };
	// Host mode no longer forced: the configuration word written whole.
	KT_EXPECT_EQ(reg(DOTG_GUSBCFG), 0x20001410u);
	KT_EXPECT_EQ(reg(DOTG_GOTGCTL), 0xc0000u);	// the model's session bits
	// The global interrupt mask on, the host clock at 30/60 MHz.
	KT_EXPECT_EQ(reg(DOTG_GAHBCFG), 0x1u);
	KT_EXPECT_EQ(reg(DOTG_HCFG), 0x1u);
	KT_EXPECT_EQ(reg(DOTG_DCTL), 0x500u);
	KT_EXPECT_EQ(reg(DOTG_PCGCCTL), 0u);
	KT_EXPECT_EQ(reg(DOTG_GINTMSK), (uint32_t)GINT_MASK_DEFAULT);
	KT_EXPECT_EQ(sc->sc_irq_mask, (uint32_t)GINT_MASK_DEFAULT);
	// Polled waits of 100, 1, 1, 8, 10 and 10 ms (each a millisecond
	// more) and the core's resets.
	KT_EXPECT_GE(took, 236900000ull);
	KT_EXPECT_LT(took, 237100000ull);
	// A root port reset: held 63 ms, then 63 ms to recover (each polled
	// wait a millisecond more).
	KT_ASSERT(dotgenv_device(ADDR) != nullptr);
	struct usb_device *root = dotgenv_root();
	const uint64_t t1 = hw_clock_ns();
	KT_ASSERT_EQ(usbd_set_port_feature(root, 1, UHF_PORT_RESET), NORMAL_COMPLETION);
	const uint64_t reset = hw_clock_ns() - t1;
	KT_EXPECT_GE(reset, 127900000ull);
	KT_EXPECT_LT(reset, 128100000ull);
}
