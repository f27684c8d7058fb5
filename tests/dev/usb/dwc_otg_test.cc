// The OTG host driver's emulated root hub and its pure rules: which core
// identifications it runs, what the hub driver's requests get, and the
// interrupt-endpoint pace in 10 ms timer ticks.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/dwc_otgvar.h"
#include "dev/usb/dwc_otgreg.h"
#include "kern/subr_prf.h"
#include "tests/runner/ktest.h"

namespace {

struct root_req {
	struct dwc_otg_controller sc;
	struct usb_dma_block block;
	struct usb_xfer xfer;
	uint8_t buf[512];
};

// A request to the root hub; its status, the bytes produced in *len.
usb_status
ask(struct root_req *r, uint8_t type, uint8_t req, uint16_t value, uint16_t index,
    uint16_t length, int *len)
{
	memset(&r->xfer, 0, sizeof(r->xfer));
	memset(&r->block, 0, sizeof(r->block));
	memset(r->buf, 0xee, sizeof(r->buf));
	r->block.kaddr = r->buf;
	r->xfer.dma.block = &r->block;
	r->xfer.request.bmRequestType = type;
	r->xfer.request.bRequest = req;
	USETW(r->xfer.request.wValue, value);
	USETW(r->xfer.request.wIndex, index);
	USETW(r->xfer.request.wLength, length);
	*len = 0;
	return dwc_otg_root_answer(&r->sc, &r->xfer, len);
}

struct root_req *
fresh()
{
	static struct root_req r;
	memset(&r.sc, 0, sizeof(r.sc));
	// A port in device mode keeps the 10 ms timer off: no callout here.
	r.sc.sc_line_flags = DLINE_DEVICE;
	strlcpy(r.sc.sc_vendor, "Test", sizeof(r.sc.sc_vendor));
	return &r;
}

// The core's registers as plain words: the channel rules only read back
// what they wrote, and an enabled channel reads enabled.
uint32_t regs[0x1000 / 4];

uint32_t
reg_r4(void *, bus_space_handle_t, bus_size_t o)
{
	KT_EXPECT(o < sizeof(regs));
	return o < sizeof(regs) ? regs[o / 4] : 0;
}

void
reg_w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	KT_EXPECT(o < sizeof(regs));
	if (o < sizeof(regs))
		regs[o / 4] = v;
}

struct bus_space reg_tag;

struct dwc_otg_controller *
with_channels(int n)
{
	static struct dwc_otg_controller sc;
	memset(&sc, 0, sizeof(sc));
	memset(regs, 0, sizeof(regs));
	reg_tag.bs_r_4 = reg_r4;
	reg_tag.bs_w_4 = reg_w4;
	sc.sc_iot = &reg_tag;
	sc.sc_host_ch_max = (uint8_t)n;
	return &sc;
}

struct dwc_otg_stage
stage_for(int ep)
{
	struct dwc_otg_stage td;
	memset(&td, 0, sizeof(td));
	td.ep_no = (uint8_t)ep;
	td.channel = DOTG_NO_CHANNEL;
	return td;
}

} // namespace

// With one host channel endpoint 0 has it and every other endpoint stays
// busy; with more, endpoint 0 still takes only channel 0.
KTEST(dwc_otg, one_host_channel_serves_endpoint_zero_only)
{
	struct dwc_otg_controller *sc = with_channels(1);
	struct dwc_otg_stage ep0 = stage_for(0), ep1 = stage_for(1), ep2 = stage_for(2);
	KT_EXPECT(dwc_otg_host_channel_alloc(sc, &ep0));
	KT_EXPECT_EQ(ep0.channel, 0);
	KT_EXPECT(!dwc_otg_host_channel_alloc(sc, &ep1));
	KT_EXPECT_EQ(ep1.channel, DOTG_NO_CHANNEL);
	dwc_otg_host_channel_free(sc, &ep0);
	KT_EXPECT(!dwc_otg_host_channel_alloc(sc, &ep1));

	sc = with_channels(3);
	ep0 = stage_for(0), ep1 = stage_for(1), ep2 = stage_for(2);
	struct dwc_otg_stage ep3 = stage_for(3), second0 = stage_for(0);
	KT_EXPECT(dwc_otg_host_channel_alloc(sc, &ep1));
	KT_EXPECT_EQ(ep1.channel, 1);
	KT_EXPECT(dwc_otg_host_channel_alloc(sc, &ep0));
	KT_EXPECT_EQ(ep0.channel, 0);
	KT_EXPECT(!dwc_otg_host_channel_alloc(sc, &second0));
	KT_EXPECT(dwc_otg_host_channel_alloc(sc, &ep2));
	KT_EXPECT_EQ(ep2.channel, 2);
	KT_EXPECT(!dwc_otg_host_channel_alloc(sc, &ep3));
	KT_EXPECT_EQ(sc->sc_active_rx_ep, 0x7);
}

// A channel freed while enabled is halted and waits out two starts of
// frame before anyone takes it again; an idle one is free at once.
KTEST(dwc_otg, a_halted_channel_is_not_taken_again_at_once)
{
	struct dwc_otg_controller *sc = with_channels(3);
	struct dwc_otg_stage a = stage_for(1), b = stage_for(2), c = stage_for(3);
	KT_ASSERT(dwc_otg_host_channel_alloc(sc, &a));
	KT_ASSERT_EQ(a.channel, 1);
	regs[DOTG_HCCHAR(1) / 4] = HCCHAR_CHENA;
	dwc_otg_host_channel_free(sc, &a);
	KT_EXPECT_EQ(regs[DOTG_HCCHAR(1) / 4], HCCHAR_CHENA | HCCHAR_CHDIS);
	KT_EXPECT_EQ(sc->sc_chan[1].sof_wait, 2);
	KT_EXPECT(regs[DOTG_GINTMSK / 4] & GINT_SOF);
	KT_EXPECT(dwc_otg_host_channel_alloc(sc, &b));
	KT_EXPECT_EQ(b.channel, 2);
	KT_EXPECT(!dwc_otg_host_channel_alloc(sc, &c));
	// An idle channel: no halt, no wait.
	regs[DOTG_HCCHAR(2) / 4] = 0;
	dwc_otg_host_channel_free(sc, &b);
	KT_EXPECT_EQ(sc->sc_chan[2].sof_wait, 0);
	KT_EXPECT(dwc_otg_host_channel_alloc(sc, &c));
	KT_EXPECT_EQ(c.channel, 2);
}

KTEST(dwc_otg, core_identifications_accepted_and_refused)
{
	static const struct {
		uint32_t id;
		bool ok;
	} rows[] = {
		{0x4f541fff, false}, {0x4f542000, true}, {0x4f54280a, true}, {0x4f543fff, true},
		{0x4f544000, false}, {0, false},
	};
	for (const auto &row : rows)
		KT_EXPECT_EQ(dwc_otg_snpsid_ok(row.id), row.ok);
}

KTEST(dwc_otg, interrupt_intervals_in_timer_ticks)
{
	static const struct {
		int ms;
		uint8_t ticks;
	} rows[] = {{0, 1}, {1, 1}, {8, 1}, {10, 1}, {32, 3}, {1269, 126}, {1270, 127},
	    {2000, 127}, {255, 25}};
	for (const auto &row : rows)
		KT_EXPECT_EQ(dwc_otg_interval_ticks(row.ms), row.ticks);
}

KTEST(dwc_otg, port_status_only_for_port_one_with_four_bytes)
{
	static const struct {
		uint16_t index, length;
		usb_status want;
	} rows[] = {
		{0, 4, IOERROR}, {2, 4, IOERROR}, {1, 3, IOERROR}, {1, 5, IOERROR}, {1, 4, NORMAL_COMPLETION},
	};
	struct root_req *r = fresh();
	for (const auto &row : rows) {
		int len;
		KT_EXPECT_EQ(ask(r, UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, row.index, row.length, &len),
		    row.want);
		KT_EXPECT_EQ(len, row.want == NORMAL_COMPLETION ? 4 : 0);
	}
}

// Requests the root hub takes and does nothing for (features of the
// device, interface, endpoint and hub, the interface setting, synch frame,
// an endpoint's set feature); their neighbours in number are refused.
KTEST(dwc_otg, root_hub_requests_with_nothing_to_do)
{
	static const struct {
		uint8_t type, req;
		usb_status want;
	} rows[] = {
		{0x00, 1, NORMAL_COMPLETION}, {0x00, 7, NORMAL_COMPLETION},
		{0x01, 1, NORMAL_COMPLETION}, {0x01, 11, NORMAL_COMPLETION},
		{0x02, 1, NORMAL_COMPLETION}, {0x02, 3, NORMAL_COMPLETION},
		{0x02, 12, NORMAL_COMPLETION}, {0x20, 1, NORMAL_COMPLETION},
		{0x20, 3, NORMAL_COMPLETION},
		{0x00, 2, IOERROR}, {0x00, 4, IOERROR}, {0x01, 2, IOERROR}, {0x01, 12, IOERROR},
		{0x02, 2, IOERROR}, {0x02, 4, IOERROR}, {0x02, 13, IOERROR}, {0x20, 2, IOERROR},
		{0x20, 4, IOERROR},
	};
	struct root_req *r = fresh();
	for (const auto &row : rows) {
		int len;
		KT_EXPECT_EQ(ask(r, row.type, row.req, 0, 0, 0, &len), row.want);
		KT_EXPECT_EQ(len, 0);
	}
}

KTEST(dwc_otg, port_status_words_follow_the_port_flags)
{
	struct root_req *r = fresh();
	r->sc.sc_line_flags |= DLINE_HIGH | DLINE_POWERED | DLINE_ENABLED;
	r->sc.sc_port_flags = DPORT_SESSION | DPORT_CONNECTED | DPORT_C_CONNECT | DPORT_C_RESET;
	int len;
	KT_ASSERT_EQ(ask(r, UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, 1, 4, &len), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(r->buf), 0x0400 | 0x0100 | 0x0002 | 0x0001);
	KT_EXPECT_EQ(UGETW(r->buf + 2), 0x0001 | 0x0010);
	// Clearing the change bits leaves the status alone.
	KT_EXPECT_EQ(ask(r, UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, UHF_C_PORT_CONNECTION, 1, 0,
	    &len), NORMAL_COMPLETION);
	KT_EXPECT_EQ(ask(r, UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, UHF_C_PORT_RESET, 1, 0, &len),
	    NORMAL_COMPLETION);
	KT_ASSERT_EQ(ask(r, UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, 1, 4, &len), NORMAL_COMPLETION);
	KT_EXPECT_EQ(UGETW(r->buf + 2), 0);
	KT_EXPECT_EQ(ask(r, UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, UHF_C_PORT_RESET, 2, 0, &len),
	    IOERROR);
}

// A port interrupt writes back the change bits it saw (they clear on a
// one), the power bit as read and the keep bits; never the enable bit,
// whose one would disable the port.
KTEST(dwc_otg, a_port_interrupt_writes_back_changes_and_power)
{
	static const struct {
		uint32_t hprt, keep, written;
		uint8_t line;
	} rows[] = {
		{HPRT_CONN | HPRT_DET | HPRT_PWR, 0, HPRT_DET | HPRT_PWR, DLINE_POWERED},
		{HPRT_CONN | HPRT_ENA | HPRT_ENCHG | HPRT_PWR, HPRT_PWR, HPRT_ENCHG | HPRT_PWR,
		    DLINE_POWERED | DLINE_ENABLED},
		{HPRT_OC | HPRT_OCCHG, 0, HPRT_OCCHG, DLINE_OVERCURRENT},
	};
	static struct device self;
	self.dv_flags = DVF_ACTIVE;
	for (const auto &row : rows) {
		struct dwc_otg_controller *sc = with_channels(0);
		sc->sc_dev = &self;
		mutex_init(&sc->sc_intr_lock, MUTEX_DEFAULT, IPL_VM);
		sc->sc_hprt_keep = row.keep;
		regs[DOTG_HPRT / 4] = row.hprt;
		regs[DOTG_GINTSTS / 4] = GINT_PRTINT;
		KT_EXPECT_EQ(dwc_otg_intr(sc), 1);
		KT_EXPECT_EQ(regs[DOTG_HPRT / 4], row.written | row.keep);
		KT_EXPECT_EQ(sc->sc_line_flags & (DLINE_POWERED | DLINE_ENABLED | DLINE_OVERCURRENT),
		    row.line);
		mutex_destroy(&sc->sc_intr_lock);
	}
}

// Every line and port flag has its own bit in the status words, and the
// port's clocks follow its session.
KTEST(dwc_otg, each_port_flag_has_its_status_or_change_bit)
{
	static const struct {
		uint8_t line, port;
		uint16_t status, change;
	} rows[] = {
		{DLINE_LOW, 0, 0x0200, 0},
		{DLINE_HIGH | DLINE_LOW, 0, 0x0400, 0},
		{DLINE_OVERCURRENT, 0, 0x0008, 0},
		{DLINE_ENABLED, 0, 0x0002, 0},
		{0, DPORT_SESSION, 0, 0},
		{0, DPORT_CONNECTED, 0, 0},
		{0, DPORT_SUSPENDED, 0x0004, 0},
		{0, DPORT_C_SUSPEND, 0, 0x0004},
		{0, DPORT_C_OVERCURRENT, 0, 0x0008},
		{0, DPORT_C_ENABLE, 0, 0},
		{0, DPORT_C_CONNECT, 0, 0x0001},
	};
	for (const auto &row : rows) {
		struct root_req *r = fresh();
		r->sc.sc_line_flags |= row.line;
		r->sc.sc_port_flags = row.port;
		int len;
		KT_ASSERT_EQ(ask(r, UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, 1, 4, &len),
		    NORMAL_COMPLETION);
		KT_EXPECT_EQ(UGETW(r->buf), row.status);
		KT_EXPECT_EQ(UGETW(r->buf + 2), row.change);
	}
	static const struct {
		uint8_t line, port, clocks_off;
	} clocks[] = {
		{DLINE_CLOCKS_OFF | DLINE_POWERED, DPORT_SESSION, 0},
		{DLINE_CLOCKS_OFF, DPORT_SESSION, DLINE_CLOCKS_OFF},
		{0, 0, DLINE_CLOCKS_OFF},
		{DLINE_POWERED, DPORT_CONNECTED, DLINE_CLOCKS_OFF},
	};
	for (const auto &c : clocks) {
		struct root_req *r = fresh();
		r->sc.sc_line_flags |= c.line;
		r->sc.sc_port_flags = c.port;
		int len;
		KT_ASSERT_EQ(ask(r, UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, 1, 4, &len),
		    NORMAL_COMPLETION);
		KT_EXPECT_EQ(r->sc.sc_line_flags & DLINE_CLOCKS_OFF, c.clocks_off);
	}
}

// Each change is cleared by its own feature and by no other.
KTEST(dwc_otg, clearing_a_change_clears_that_flag_only)
{
	static const struct {
		uint16_t feature;
		uint8_t flag;
	} rows[] = {
		{UHF_C_PORT_CONNECTION, DPORT_C_CONNECT},
		{UHF_C_PORT_ENABLE, DPORT_C_ENABLE},
		{UHF_C_PORT_SUSPEND, DPORT_C_SUSPEND},
		{UHF_C_PORT_OVER_CURRENT, DPORT_C_OVERCURRENT},
		{UHF_C_PORT_RESET, DPORT_C_RESET},
	};
	const uint8_t all = DPORT_C_CONNECT | DPORT_C_ENABLE | DPORT_C_SUSPEND |
	    DPORT_C_OVERCURRENT | DPORT_C_RESET | DPORT_SESSION;
	for (const auto &row : rows) {
		struct root_req *r = fresh();
		r->sc.sc_port_flags = all;
		int len;
		KT_EXPECT_EQ(ask(r, UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, row.feature, 1, 0, &len),
		    NORMAL_COMPLETION);
		KT_EXPECT_EQ(r->sc.sc_port_flags, all & ~row.flag);
	}
	// Features a port cannot clear, and the enable of a device-mode port,
	// which writes nothing.
	struct root_req *r = fresh();
	r->sc.sc_line_flags |= DLINE_ENABLED;
	int len;
	KT_EXPECT_EQ(ask(r, UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, UHF_PORT_TEST, 1, 0, &len),
	    IOERROR);
	KT_EXPECT_EQ(ask(r, UT_WRITE_CLASS_OTHER, UR_SET_FEATURE, UHF_PORT_TEST, 1, 0, &len),
	    IOERROR);
	KT_EXPECT_EQ(ask(r, UT_WRITE_CLASS_OTHER, UR_SET_FEATURE, UHF_PORT_POWER, 2, 0, &len),
	    IOERROR);
	KT_EXPECT_EQ(ask(r, UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, UHF_PORT_ENABLE, 1, 0, &len),
	    NORMAL_COMPLETION);
	KT_EXPECT_EQ(r->sc.sc_line_flags & DLINE_ENABLED, 0);
	KT_EXPECT_EQ(ask(r, UT_WRITE_CLASS_OTHER, UR_SET_FEATURE, UHF_PORT_SUSPEND, 1, 0, &len),
	    NORMAL_COMPLETION);
	KT_EXPECT_EQ(r->sc.sc_port_flags & DPORT_SUSPENDED, 0);
}

namespace {

// A host-mode core over the plain register words, its port powered.
struct dwc_otg_controller *
host_port(struct root_req *r)
{
	struct dwc_otg_controller *hw = with_channels(0);
	memset(&r->sc, 0, sizeof(r->sc));
	r->sc.sc_iot = hw->sc_iot;
	r->sc.sc_mode = DOTG_MODE_HOST;
	r->sc.sc_hprt_keep = HPRT_PWR;
	r->sc.sc_line_flags = DLINE_POWERED | DLINE_ENABLED;
	r->sc.sc_bus.poll_depth = 1;	// delays wait in place
	return &r->sc;
}

usb_status
feature(struct root_req *r, uint8_t req, uint16_t f)
{
	int len;
	// ask() clears the request, not the controller.
	return ask(r, UT_WRITE_CLASS_OTHER, req, f, 1, 0, &len);
}

} // namespace

// The port features of a host-mode core, by the port register they leave.
KTEST(dwc_otg, host_port_features_by_the_port_register)
{
	static struct root_req rq;
	struct root_req *r = &rq;
	struct dwc_otg_controller *sc = host_port(r);
	// Disabling writes the enable bit, which clears on a one.
	KT_EXPECT_EQ(feature(r, UR_CLEAR_FEATURE, UHF_PORT_ENABLE), NORMAL_COMPLETION);
	KT_EXPECT_EQ(regs[DOTG_HPRT / 4], HPRT_PWR | HPRT_ENA);
	KT_EXPECT_EQ(sc->sc_line_flags & DLINE_ENABLED, 0);
	regs[DOTG_HPRT / 4] = 0;
	KT_EXPECT_EQ(feature(r, UR_SET_FEATURE, UHF_PORT_ENABLE), NORMAL_COMPLETION);
	KT_EXPECT_EQ(regs[DOTG_HPRT / 4], 0u);

	// Suspend, then resume: the clocks back on, the resume signalled and
	// ended, the suspend's change left for the hub driver.
	KT_EXPECT_EQ(feature(r, UR_SET_FEATURE, UHF_PORT_SUSPEND), NORMAL_COMPLETION);
	KT_EXPECT_EQ(regs[DOTG_HPRT / 4], HPRT_PWR | HPRT_SUSP);
	KT_EXPECT_EQ(sc->sc_port_flags, DPORT_SUSPENDED | DPORT_C_SUSPEND);
	// The hub driver takes the change; a second suspend of a suspended
	// port is no change.
	KT_EXPECT_EQ(feature(r, UR_CLEAR_FEATURE, UHF_C_PORT_SUSPEND), NORMAL_COMPLETION);
	KT_EXPECT_EQ(sc->sc_port_flags, DPORT_SUSPENDED);
	KT_EXPECT_EQ(feature(r, UR_SET_FEATURE, UHF_PORT_SUSPEND), NORMAL_COMPLETION);
	KT_EXPECT_EQ(sc->sc_port_flags, DPORT_SUSPENDED);
	regs[DOTG_PCGCCTL / 4] = 0xff;
	KT_EXPECT_EQ(feature(r, UR_CLEAR_FEATURE, UHF_PORT_SUSPEND), NORMAL_COMPLETION);
	KT_EXPECT_EQ(regs[DOTG_PCGCCTL / 4], 0u);
	KT_EXPECT_EQ(regs[DOTG_HPRT / 4], HPRT_PWR);
	KT_EXPECT_EQ(sc->sc_port_flags, DPORT_C_SUSPEND);
	// Not suspended: nothing to resume.
	regs[DOTG_PCGCCTL / 4] = 0xff;
	KT_EXPECT_EQ(feature(r, UR_CLEAR_FEATURE, UHF_PORT_SUSPEND), NORMAL_COMPLETION);
	KT_EXPECT_EQ(regs[DOTG_PCGCCTL / 4], 0xffu);

	// Power off: only the enable's one is written, the kept bits are
	// dropped, a device-side pull-up is let go and the clocks stop.
	sc->sc_pullup = 1;
	regs[DOTG_DCTL / 4] = 0x4;
	KT_EXPECT_EQ(feature(r, UR_CLEAR_FEATURE, UHF_PORT_POWER), NORMAL_COMPLETION);
	KT_EXPECT_EQ(regs[DOTG_HPRT / 4], HPRT_ENA);
	KT_EXPECT_EQ(sc->sc_hprt_keep, 0u);
	KT_EXPECT_EQ(sc->sc_pullup, 0);
	KT_EXPECT_EQ(regs[DOTG_DCTL / 4], 0x6u);
	KT_EXPECT_EQ(sc->sc_line_flags & (DLINE_POWERED | DLINE_CLOCKS_OFF), DLINE_CLOCKS_OFF);
	// Power on keeps the power bit for later writes.
	KT_EXPECT_EQ(feature(r, UR_SET_FEATURE, UHF_PORT_POWER), NORMAL_COMPLETION);
	KT_EXPECT_EQ(regs[DOTG_HPRT / 4], HPRT_PWR);
	KT_EXPECT_EQ(sc->sc_hprt_keep, HPRT_PWR);
	KT_EXPECT_EQ(sc->sc_line_flags & DLINE_POWERED, DLINE_POWERED);
}

// A device-mode port resumes through the device control register and
// turns its interrupts from wake-up back to suspend.
KTEST(dwc_otg, a_device_mode_resume_pulses_remote_wakeup)
{
	static struct root_req rq;
	struct root_req *r = &rq;
	struct dwc_otg_controller *sc = host_port(r);
	sc->sc_mode = 0;
	sc->sc_line_flags = DLINE_DEVICE;
	sc->sc_port_flags = DPORT_SUSPENDED;
	sc->sc_irq_mask = GINT_WKUP | GINT_SOF;
	regs[DOTG_DCTL / 4] = 0x4;
	KT_EXPECT_EQ(feature(r, UR_CLEAR_FEATURE, UHF_PORT_SUSPEND), NORMAL_COMPLETION);
	KT_EXPECT_EQ(regs[DOTG_DCTL / 4], 0x4u);
	KT_EXPECT_EQ(regs[DOTG_HPRT / 4], 0u);
	KT_EXPECT_EQ(sc->sc_irq_mask, GINT_USBSUSP | GINT_SOF);
	KT_EXPECT_EQ(regs[DOTG_GINTMSK / 4], GINT_USBSUSP | GINT_SOF);
	KT_EXPECT_EQ(sc->sc_port_flags, DPORT_C_SUSPEND);
	// Its power off writes no port register.
	KT_EXPECT_EQ(feature(r, UR_CLEAR_FEATURE, UHF_PORT_POWER), NORMAL_COMPLETION);
	KT_EXPECT_EQ(regs[DOTG_HPRT / 4], 0u);
}

// A one-byte read of each descriptor gets its length byte alone.
KTEST(dwc_otg, one_byte_descriptor_reads_get_the_length_byte)
{
	static const struct {
		uint8_t type;
		uint16_t value;
		uint8_t length;
	} rows[] = {
		{UT_READ_DEVICE, 0x0100, 18},
		{UT_READ_DEVICE, 0x0200, 9},
		{UT_READ_CLASS_DEVICE, 0x2900, 9},
	};
	for (const auto &row : rows) {
		struct root_req *r = fresh();
		int len;
		KT_ASSERT_EQ(ask(r, row.type, UR_GET_DESCRIPTOR, row.value, 0, 1, &len),
		    NORMAL_COMPLETION);
		KT_EXPECT_EQ(len, 1);
		KT_EXPECT_EQ(r->buf[0], row.length);
		KT_EXPECT_EQ(r->buf[1], 0xee);
	}
}

KTEST(dwc_otg, set_address_up_to_127)
{
	struct root_req *r = fresh();
	int len;
	KT_EXPECT_EQ(ask(r, UT_WRITE_DEVICE, UR_SET_ADDRESS, 128, 0, 0, &len), IOERROR);
	KT_EXPECT_EQ(r->sc.sc_rt_addr, 0);
	KT_EXPECT_EQ(ask(r, UT_WRITE_DEVICE, UR_SET_ADDRESS, 127, 0, 0, &len), NORMAL_COMPLETION);
	KT_EXPECT_EQ(r->sc.sc_rt_addr, 127);
	KT_EXPECT_EQ(ask(r, UT_WRITE_DEVICE, UR_SET_CONFIG, 2, 0, 0, &len), IOERROR);
	KT_EXPECT_EQ(ask(r, UT_WRITE_DEVICE, UR_SET_CONFIG, 1, 0, 0, &len), NORMAL_COMPLETION);
	KT_EXPECT_EQ(ask(r, UT_READ_DEVICE, UR_GET_CONFIG, 0, 0, 1, &len), NORMAL_COMPLETION);
	KT_EXPECT_EQ(len, 1);
	KT_EXPECT_EQ(r->buf[0], 1);
	// The interface's alternate setting and the status words, each at
	// exactly its own length.
	static const struct {
		uint8_t type, req;
		uint16_t len;
		int got;
	} small[] = {
		{UT_READ_INTERFACE, UR_GET_INTERFACE, 1, 1},
		{UT_READ_INTERFACE, UR_GET_STATUS, 2, 2},
		{UT_READ_ENDPOINT, UR_GET_STATUS, 2, 2},
	};
	for (const auto &c : small) {
		KT_EXPECT_EQ(ask(r, c.type, c.req, 0, 0, c.len, &len), NORMAL_COMPLETION);
		KT_EXPECT_EQ(len, c.got);
		KT_EXPECT_EQ(r->buf[0], 0);
		KT_EXPECT_EQ(r->buf[c.got], 0xee);
	}
}

KTEST(dwc_otg, descriptors_cut_to_their_own_length)
{
	static const uint8_t confd[25] = {
		0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0x40, 0x00,
		0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00,
		0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0xff,
	};
	static const uint8_t hubd[9] = {9, 0x29, 1, 0x0a, 0, 50, 0, 0, 0};
	struct root_req *r = fresh();
	int len;
	KT_ASSERT_EQ(ask(r, UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_CONFIG << 8, 0, 255, &len),
	    NORMAL_COMPLETION);
	KT_EXPECT_EQ(len, 25);
	KT_EXPECT_EQ(memcmp(r->buf, confd, sizeof(confd)), 0);
	KT_EXPECT_EQ(r->buf[25], 0xee);
	KT_ASSERT_EQ(ask(r, UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_DEVICE << 8, 0, 8, &len),
	    NORMAL_COMPLETION);
	KT_EXPECT_EQ(len, 8);
	KT_EXPECT_EQ(r->buf[7], 0x40);
	KT_ASSERT_EQ(ask(r, UT_READ_CLASS_DEVICE, UR_GET_DESCRIPTOR, UDESC_HUB << 8, 0, 255, &len),
	    NORMAL_COMPLETION);
	KT_EXPECT_EQ(len, 9);
	KT_EXPECT_EQ(memcmp(r->buf, hubd, sizeof(hubd)), 0);
	KT_EXPECT_EQ(ask(r, UT_READ_CLASS_DEVICE, UR_GET_DESCRIPTOR, UDESC_HUB << 8 | 1, 0, 9,
	    &len), IOERROR);
	KT_EXPECT_EQ(ask(r, UT_READ_CLASS_DEVICE, UR_GET_STATUS, 0, 0, 2, &len), IOERROR);
	KT_EXPECT_EQ(ask(r, UT_READ_CLASS_DEVICE, UR_GET_STATUS, 0, 0, 4, &len), NORMAL_COMPLETION);
	// An unknown request is refused.
	KT_EXPECT_EQ(ask(r, UT_READ_VENDOR_DEVICE, 0x42, 0, 0, 0, &len), IOERROR);
}

namespace {

char said[256];
size_t said_len;

void
say(int c)
{
	if (said_len < sizeof(said) - 1)
		said[said_len++] = (char)c;
	said[said_len] = '\0';
}

int aborts;

void
count_abort(struct usb_xfer *xfer)
{
	aborts++;
	SIMPLEQ_REMOVE_HEAD(&xfer->pipe->queue, next);
}

usb_status
start_done(struct usb_xfer *)
{
	return NORMAL_COMPLETION;
}

} // namespace

KTEST(usb_services, aborting_an_empty_pipe_only_passes_through)
{
	static const struct usb_pipe_methods methods = {
		nullptr, start_done, count_abort, nullptr, nullptr, nullptr,
	};
	struct usb_pipe pipe;
	memset(&pipe, 0, sizeof(pipe));
	SIMPLEQ_INIT(&pipe.queue);
	pipe.methods = &methods;
	pipe.repeat = 1;
	aborts = 0;
	usbd_ar_pipe(&pipe);
	KT_EXPECT_EQ(pipe.repeat, 0);
	KT_EXPECT_EQ(pipe.aborting, 0);
	KT_EXPECT_EQ(aborts, 0);
	// With one queued, its abort runs once.
	struct usb_xfer xfer;
	memset(&xfer, 0, sizeof(xfer));
	xfer.pipe = &pipe;
	SIMPLEQ_INSERT_TAIL(&pipe.queue, &xfer, next);
	usbd_ar_pipe(&pipe);
	KT_EXPECT_EQ(aborts, 1);
	KT_EXPECT(SIMPLEQ_EMPTY(&pipe.queue));
}

KTEST(usb_services, a_start_that_completes_at_once_stops_the_pipe)
{
	static const struct usb_pipe_methods methods = {
		nullptr, start_done, count_abort, nullptr, nullptr, nullptr,
	};
	struct usb_pipe pipe;
	memset(&pipe, 0, sizeof(pipe));
	SIMPLEQ_INIT(&pipe.queue);
	pipe.methods = &methods;
	pipe.running = 1;
	struct usb_xfer xfer;
	memset(&xfer, 0, sizeof(xfer));
	xfer.pipe = &pipe;
	xfer.qstate = USB_XFER_QUEUED;
	SIMPLEQ_INSERT_TAIL(&pipe.queue, &xfer, next);
	void (*was)(int) = v_putc;
	said_len = 0;
	said[0] = '\0';
	v_putc = say;
	usbd_start_next(&pipe);
	v_putc = was;
	KT_EXPECT_STREQ(said, "usbd_start_next: error=0\n");
	KT_EXPECT_EQ(pipe.running, 0);
}

// Random read requests to the root hub over random port and line states,
// from a seed: every answer is one of the three a request may get, never
// longer than asked, with nothing written past it, and a port's status
// words follow its flags.
KTEST(dwc_otg_fuzz, random_root_hub_reads_stay_within_their_answers)
{
	uint32_t seed = ktest_seed(0x4f542000);
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	static const uint8_t types[] = {UT_READ_DEVICE, UT_READ_INTERFACE, UT_READ_ENDPOINT,
	    UT_READ_CLASS_DEVICE, UT_READ_CLASS_OTHER, UT_READ_VENDOR_DEVICE};
	static const uint8_t descs[] = {UDESC_DEVICE, UDESC_CONFIG, UDESC_STRING, UDESC_HUB};
	for (int i = 0; i < 4000; i++) {
		struct root_req *r = fresh();
		r->sc.sc_port_flags = (uint8_t)rnd();
		r->sc.sc_line_flags = (uint8_t)(rnd() | DLINE_DEVICE);
		const uint8_t type = types[rnd() % sizeof(types)];
		const uint8_t req = rnd() % 4 == 0 ? (uint8_t)UR_GET_STATUS :
		    rnd() % 2 ? (uint8_t)UR_GET_DESCRIPTOR : (uint8_t)(rnd() % 13);
		const uint16_t value = rnd() % 4 ? (uint16_t)(descs[rnd() % 4] << 8 | rnd() % 4) :
		    (uint16_t)rnd();
		const uint16_t index = rnd() % 4 ? (uint16_t)(rnd() % 3) : (uint16_t)rnd();
		const uint16_t length = rnd() % 3 ? (uint16_t)(rnd() % 40) : (uint16_t)(rnd() % 512);
		int len = -1;
		const usb_status st = ask(r, type, req, value, index, length, &len);
		KT_EXPECT(st == NORMAL_COMPLETION || st == IOERROR || st == STALLED);
		KT_EXPECT(len >= 0 && len <= length);
		bool clean = true;
		for (int k = len < 0 ? 0 : len; k < (int)sizeof(r->buf); k++)
			clean = clean && r->buf[k] == 0xee;
		KT_EXPECT(clean);
		if (type == UT_READ_CLASS_OTHER && req == UR_GET_STATUS && index == 1 &&
		    length == 4) {
			KT_EXPECT_EQ(st, NORMAL_COMPLETION);
			KT_EXPECT_EQ(UGETW(r->buf) & 1, (r->sc.sc_port_flags & DPORT_CONNECTED) ? 1 : 0);
			KT_EXPECT_EQ(UGETW(r->buf + 2) & 1,
			    (r->sc.sc_port_flags & DPORT_C_CONNECT) ? 1 : 0);
		}
		if (ktest_failed())
			break;
	}
}

namespace {

int starts;

usb_status
start_counted(struct usb_xfer *)
{
	starts++;
	return IN_PROGRESS;
}

void
done_nothing(struct usb_xfer *)
{
}

} // namespace

// A transfer that ends starts the next one queued behind it; on an
// interface's pipe a cancelled or timed-out one stops the pipe instead,
// while the default pipe goes on.
KTEST(usb_services, the_next_transfer_starts_unless_an_interface_pipe_was_cancelled)
{
	static const struct usb_pipe_methods methods = {
		nullptr, start_counted, count_abort, nullptr, nullptr, done_nothing,
	};
	static const struct {
		usb_status status;
		bool interface;
		int started;
	} cases[] = {
		{NORMAL_COMPLETION, true, 1}, {IOERROR, true, 1}, {STALLED, true, 1},
		{CANCELLED, true, 0}, {TIMEOUT, true, 0},
		{CANCELLED, false, 1}, {TIMEOUT, false, 1},
	};
	for (const auto &c : cases) {
		static struct usb_bus bus;
		memset(&bus, 0, sizeof(bus));
		static struct usb_device dev;
		memset(&dev, 0, sizeof(dev));
		dev.bus = &bus;
		static struct usb_endpoint_descriptor ed;
		memset(&ed, 0, sizeof(ed));
		ed.bmAttributes = UE_BULK;
		static struct usb_endpoint ep;
		ep.desc = &ed;
		static struct usb_interface ifc;
		static struct usb_pipe pipe;
		memset(&pipe, 0, sizeof(pipe));
		SIMPLEQ_INIT(&pipe.queue);
		pipe.methods = &methods;
		pipe.device = &dev;
		pipe.endpoint = &ep;
		pipe.interface = c.interface ? &ifc : nullptr;
		pipe.running = 1;
		static struct usb_xfer first, second;
		memset(&first, 0, sizeof(first));
		memset(&second, 0, sizeof(second));
		struct usb_xfer *const both[2] = {&first, &second};
		for (struct usb_xfer *x : both) {
			x->pipe = &pipe;
			x->qstate = USB_XFER_QUEUED;
			x->flags = XFER_NO_COPY | XFER_SHORT_OK;
			SIMPLEQ_INSERT_TAIL(&pipe.queue, x, next);
		}
		first.status = c.status;
		starts = 0;
		usb_transfer_complete(&first);
		KT_EXPECT_EQ(starts, c.started);
		KT_EXPECT_EQ(pipe.running, c.started);
		KT_EXPECT(SIMPLEQ_FIRST(&pipe.queue) == &second);
		KT_EXPECT_EQ(first.done, 1);
	}
}

// A host port reset sizes the FIFOs from the core's FIFO memory and
// endpoint counts: receive, non-periodic and periodic transmit, each
// channel's interrupt mask and the channel mask; a memory too small for
// the endpoints' reserve, or leaving no room to transmit, sets only the
// receive FIFO.
KTEST(dwc_otg, a_port_reset_sizes_the_fifos)
{
	static struct root_req rq;
	static const struct {
		uint32_t bytes;
		uint8_t eps, in_eps, chans;
		uint32_t rx, nptx, ptx;		// 0xdead: not written
	} cases[] = {
		{7, 1, 1, 2, 0, 0xdead, 0xdead},
		{135, 1, 1, 2, 15, 0xdead, 0xdead},
		{140, 1, 1, 2, 16, 8u << 16 | 16, 8u << 16 | 24},
		{4096, 4, 4, 8, 508, 254u << 16 | 508, 254u << 16 | 762},
		{4096, 4, 4, 1, 508, 254u << 16 | 508, 254u << 16 | 762},
	};
	for (const auto &c : cases) {
		struct dwc_otg_controller *sc = host_port(&rq);
		sc->sc_fifo_bytes = c.bytes;
		sc->sc_dev_ep_max = c.eps;
		sc->sc_dev_in_ep_max = c.in_eps;
		sc->sc_host_ch_max = c.chans;
		sc->sc_active_rx_ep = 5;
		mutex_init(&sc->sc_intr_lock, MUTEX_DEFAULT, IPL_VM);
		regs[DOTG_GRXFSIZ / 4] = 0xdead;
		regs[DOTG_GNPTXFSIZ / 4] = 0xdead;
		regs[DOTG_HPTXFSIZ / 4] = 0xdead;
		regs[DOTG_HAINTMSK / 4] = 0xdead;
		for (int x = 0; x <= 8; x++)
			regs[DOTG_HCINTMSK(x) / 4] = 0xdead;
		KT_EXPECT_EQ(feature(&rq, UR_SET_FEATURE, UHF_PORT_RESET), NORMAL_COMPLETION);
		KT_EXPECT_EQ(sc->sc_port_flags & DPORT_C_RESET, DPORT_C_RESET);
		KT_EXPECT_EQ(regs[DOTG_HPRT / 4], HPRT_PWR);
		KT_EXPECT_EQ(regs[DOTG_GRXFSIZ / 4], c.rx);
		KT_EXPECT_EQ(regs[DOTG_GNPTXFSIZ / 4], c.nptx);
		KT_EXPECT_EQ(regs[DOTG_HPTXFSIZ / 4], c.ptx);
		const bool sized = c.nptx != 0xdead;
		for (int x = 0; x <= 8; x++)
			KT_EXPECT_EQ(regs[DOTG_HCINTMSK(x) / 4],
			    sized && x < c.chans ? (uint32_t)HCINT_DEFAULT_MASK : 0xdeadu);
		KT_EXPECT_EQ(regs[DOTG_HAINTMSK / 4], sized ? (1u << c.chans) - 1 : 0xdeadu);
		KT_EXPECT_EQ(sc->sc_active_rx_ep, sized ? 0 : 5);
		if (sized)
			KT_EXPECT_EQ(regs[DOTG_GRSTCTL / 4], (uint32_t)GRSTCTL_TXFFLSH_ALL);
		mutex_destroy(&sc->sc_intr_lock);
	}
}

// The root hub's one- and two-byte answers, asked with more and with less
// room than they take: the bytes given, their value, nothing past them.
KTEST(dwc_otg, root_hub_short_answers_by_the_room_asked)
{
	struct root_req *r = fresh();
	int len = -1;
	KT_ASSERT_EQ(ask(r, 0x00, 9, 1, 0, 0, &len), NORMAL_COMPLETION);
	static const struct {
		uint8_t type, req;
		uint16_t len;
		int n;
		uint8_t b0, b1;
	} cases[] = {
		{0x80, 8, 4, 1, 1, 0xee}, {0x80, 8, 1, 1, 1, 0xee}, {0x80, 8, 0, 0, 0xee, 0xee},
		{0x81, 10, 4, 1, 0, 0xee}, {0x81, 10, 1, 1, 0, 0xee}, {0x81, 10, 0, 0, 0xee, 0xee},
		{0x80, 0, 2, 2, 1, 0}, {0x80, 0, 1, 0, 0xee, 0xee},
		{0x81, 0, 4, 2, 0, 0}, {0x81, 0, 2, 2, 0, 0}, {0x81, 0, 1, 0, 0xee, 0xee},
		{0x82, 0, 4, 2, 0, 0}, {0x82, 0, 2, 2, 0, 0}, {0x82, 0, 1, 0, 0xee, 0xee},
	};
	for (const auto &c : cases) {
		int n = -1;
		KT_EXPECT_EQ(ask(r, c.type, c.req, 0, 0, c.len, &n), NORMAL_COMPLETION);
		KT_EXPECT_EQ(n, c.n);
		KT_EXPECT_EQ(r->buf[0], c.b0);
		KT_EXPECT_EQ(r->buf[1], c.b1);
		KT_EXPECT_EQ(r->buf[2], 0xee);
	}
}

// The root hub's strings: the language list, the vendor, the product and
// nothing past them.
KTEST(dwc_otg, root_hub_strings_by_index)
{
	struct root_req *r = fresh();
	int len;
	KT_ASSERT_EQ(ask(r, UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_STRING << 8, 0, 255, &len),
	    NORMAL_COMPLETION);
	KT_EXPECT_EQ(len, 4);
	KT_EXPECT_EQ(r->buf[0], 4);
	KT_EXPECT_EQ(r->buf[1], UDESC_STRING);
	KT_EXPECT_EQ(UGETW(r->buf + 2), 0x0409);
	static const struct {
		int index;
		const char *text;
	} cases[] = {{1, "Test"}, {2, "DWC OTG root hub"}};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(ask(r, UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_STRING << 8 | c.index,
		    0x0409, 255, &len), NORMAL_COMPLETION);
		const int n = (int)strlen(c.text);
		KT_EXPECT_EQ(len, 2 + 2 * n);
		KT_EXPECT_EQ(r->buf[0], 2 + 2 * n);
		for (int i = 0; i < n; i++) {
			KT_EXPECT_EQ(r->buf[2 + 2 * i], (uint8_t)c.text[i]);
			KT_EXPECT_EQ(r->buf[3 + 2 * i], 0);
		}
	}
	KT_EXPECT_EQ(ask(r, UT_READ_DEVICE, UR_GET_DESCRIPTOR, UDESC_STRING << 8 | 3, 0x0409, 255,
	    &len), IOERROR);
}
