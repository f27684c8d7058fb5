// The OTG host driver's emulated root hub and its pure rules: which core
// identifications it runs, what the hub driver's requests get, and the
// interrupt-endpoint pace in 10 ms timer ticks.

#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/dwc_otgvar.h"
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

} // namespace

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
