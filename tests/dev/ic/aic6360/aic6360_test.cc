// The AIC-6360 core against the chip model: an absent target, CHECK
// CONDITION with its automatic REQUEST SENSE, a disconnection in the
// middle of a read, a refused synchronous offer, a second timeout of an
// aborting command, a reselection without IDENTIFY. The test takes the
// chip's interrupt itself and calls the timeout where its callout would.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/callout.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/aic6360reg.h"
#include "dev/ic/aic6360var.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/dev/ic/aic6360/aic_env.h"
#include "tests/dev/ic/aic6360/aic_model.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// Every register write the core makes, in order, while logging is on;
// the FIFO's data port apart, a byte at a time, in outb.
struct reg_write {
	uint8_t reg, val;
};
reg_write wlog[8192];
int nwlog;
bool logging;
uint8_t outb[8192];
int noutb;

void
log_write(bus_size_t o, uint32_t v, int width)
{
	if (!logging)
		return;
	if (o == AIC_DMADATA) {
		for (int i = 0; i < width && noutb < (int)sizeof(outb); i++)
			outb[noutb++] = (uint8_t)(v >> (8 * i));
		return;
	}
	if (nwlog < (int)(sizeof(wlog) / sizeof(wlog[0])))
		wlog[nwlog++] = {(uint8_t)o, (uint8_t)v};
}

void
log_start(void)
{
	nwlog = noutb = 0;
	logging = true;
}

uint8_t
win_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	hw_reg_read((uint32_t)(h + o), 1, &v);
	return (uint8_t)v;
}

uint16_t
win_r_2(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	hw_reg_read((uint32_t)(h + o), 2, &v);
	return (uint16_t)v;
}

void
win_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	log_write(o, v, 1);
	hw_reg_write((uint32_t)(h + o), 1, v);
}

void
win_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	log_write(o, v, 2);
	hw_reg_write((uint32_t)(h + o), 2, v);
}

struct bus_space win_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = win_r_1;
	t.bs_r_2 = win_r_2;
	t.bs_w_1 = win_w_1;
	t.bs_w_2 = win_w_2;
	return t;
}();

struct aic_softc sc;
struct device dev;
struct scsipi_periph periph;

void
controller(void)
{
	logging = false;
	aic_env_setup(&sc, &dev, &win_tag, AIC_MODEL_BASE, &periph);
	KT_ASSERT(aic_find(sc.sc_iot, sc.sc_ioh));
	aic_init(&sc, 1);
}

struct scsipi_xfer xs;
uint8_t cdb_bytes[16];

// The interrupt, taken while the machine's time runs for ms milliseconds
// or until the transfer is done.
void
drive(int ms)
{
	for (int i = 0; i < ms && !(xs.xs_state & XS_ST_DONE); i++) {
		if (bus_space_read_1(sc.sc_iot, sc.sc_ioh, AIC_DMASTAT) & AIC_INTSTAT)
			aicintr(&sc);
		hw_delay_ns(1000000);
	}
}

// One command, its timeout far beyond the test's time; the transfer as
// the core left it after ms of machine time.
struct scsipi_xfer *
run(const uint8_t *cdb, int len, uint8_t *buf, int buflen, int ms)
{
	memset(&xs, 0, sizeof(xs));
	callout_init(&xs.xs_timer, 0);
	xs.xs_owner = &periph;
	xs.xs_ctl = buflen ? XS_CTL_IN : 0;
	memcpy(cdb_bytes, cdb, (size_t)len);
	xs.xs_cdb = cdb_bytes;
	xs.xs_cdblen = len;
	xs.xs_databuf = buf;
	xs.xs_buflen = buflen;
	xs.xs_time_ms = 600000;
	periph.periph_issued++;
	aic_scsipi_request(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
	drive(ms);
	return &xs;
}

const uint8_t tur[6] = {0x00, 0, 0, 0, 0, 0};

bool
console_has(const char *s)
{
	return strstr(ktest_console_captured(), s) != nullptr;
}

// The unit attention every disk owes after the bus reset, taken.
void
clear_attention(void)
{
	KT_ASSERT_EQ(run(tur, 6, nullptr, 0, 1000)->xs_result, XS_R_HAVE_SENSE);
}

} // namespace

KTEST(aic6360, an_absent_target_ends_with_the_selection_timeout)
{
	controller();
	struct scsipi_xfer *x = run(tur, 6, nullptr, 0, 1000);
	KT_EXPECT(x->xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(x->xs_result, XS_R_NOTARGET);
	KT_EXPECT_EQ(sc.sc_state, AIC_IDLE);
}

KTEST(aic6360, check_condition_brings_32_bytes_of_sense)
{
	// The disk is on the bus before the controller's bus reset.
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	struct scsipi_xfer *x = run(tur, 6, nullptr, 0, 1000);
	KT_EXPECT_EQ(x->xs_result, XS_R_HAVE_SENSE);
	KT_EXPECT_EQ(x->xs_status_byte, 0x02);
	KT_EXPECT_EQ(x->xs_sensebuf[0] & 0x7f, 0x70);
	KT_EXPECT_EQ(x->xs_sensebuf[2] & 0x0f, 0x06);	// unit attention
	KT_EXPECT_EQ(sc.sc_tinfo[0].senses, 1u);
	// The next command runs plainly.
	KT_EXPECT_EQ(run(tur, 6, nullptr, 0, 1000)->xs_result, XS_R_OK);
}

KTEST(aic6360, a_read_disconnected_midway_resumes_at_the_saved_pointer)
{
	// The disk is on the bus before the controller's bus reset.
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	clear_attention();
	hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISCONNECT_AT, 1000));
	static uint8_t buf[4096];
	memset(buf, 0xee, sizeof(buf));
	const uint8_t rd10[10] = {0x28, 0, 0, 0, 0, 2, 0, 0, 8, 0};
	struct scsipi_xfer *x = run(rd10, 10, buf, sizeof(buf), 2000);
	KT_EXPECT_EQ(x->xs_result, XS_R_OK);
	KT_EXPECT_EQ(x->xs_leftover, 0);
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_RESELECTIONS, 0)), 1);
	KT_EXPECT_EQ(sc.sc_tinfo[0].dconns, 1u);
	int bad = 0;
	for (uint32_t i = 0; i < sizeof(buf); i++)
		bad += buf[i] != (uint8_t)(((1024 + i) * 7 + 3) & 0xff);
	KT_EXPECT_EQ(bad, 0);
}

KTEST(aic6360, a_synchronous_offer_is_rejected_and_transfers_stay_asynchronous)
{
	// The disk is on the bus before the controller's bus reset.
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	hw_test_hook("aic_model", aic_model_op(AIC_MODEL_SDTR, 0));
	clear_attention();
	static uint8_t buf[512];
	const uint8_t rd6[6] = {0x08, 0, 0, 1, 1, 0};
	KT_EXPECT_EQ(run(rd6, 6, buf, sizeof(buf), 1000)->xs_result, XS_R_OK);
	KT_EXPECT_EQ(buf[0], (uint8_t)((512 * 7 + 3) & 0xff));
	KT_EXPECT(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_REJECTS, 0)) >= 2);
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_RATE, 0)), 0);
	KT_EXPECT(console_has("aic0: unrecognized MESSAGE EXTENDED; sending REJECT\n"));
}

KTEST(aic6360, a_second_timeout_of_an_aborting_command_changes_nothing)
{
	controller();
	// Both timeouts come before the selection timer fires.
	struct scsipi_xfer *x = run(tur, 6, nullptr, 0, 100);
	struct aic_acb *acb = sc.sc_nexus;
	KT_ASSERT(acb != nullptr);
	aic_timeout(acb);
	KT_EXPECT(console_has("timed out\n"));
	KT_EXPECT_EQ(x->xs_result, XS_R_TIMED_OUT);
	KT_EXPECT(acb->flags & ACB_ABORT);
	KT_EXPECT_EQ(acb->timeout, 2000);	// the abort's own time
	aic_timeout(acb);
	KT_EXPECT(console_has("timed out AGAIN\n"));
	KT_EXPECT(!(x->xs_state & XS_ST_DONE));
	KT_EXPECT_EQ(sc.sc_state, AIC_SELECTING);
	KT_EXPECT(sc.sc_nexus == acb);
	KT_EXPECT_EQ(sc.sc_tinfo[0].touts, 1u);
	// The selection timer ends it.
	drive(400);
	KT_EXPECT(x->xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(x->xs_result, XS_R_NOTARGET);
}

KTEST(aic6360, a_reselection_without_identify_gets_a_device_reset)
{
	// The disk is on the bus before the controller's bus reset.
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	clear_attention();
	hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISCONNECT_AT, 512));
	hw_test_hook("aic_model", aic_model_op(AIC_MODEL_NOIDENT, 0));
	static uint8_t buf[1024];
	const uint8_t rd6[6] = {0x08, 0, 0, 0, 2, 0};
	struct scsipi_xfer *x = run(rd6, 6, buf, sizeof(buf), 100);
	KT_EXPECT(console_has("aic0: reselect without IDENTIFY; sending DEVICE RESET\n"));
	KT_EXPECT(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DEV_RESETS, 0)) >= 1);
	KT_EXPECT(!(x->xs_state & XS_ST_DONE));
	// Left without its target, the command times out and ends aborted.
	struct aic_acb *acb = TAILQ_FIRST(&sc.nexus_list);
	KT_ASSERT(acb != nullptr);
	aic_timeout(acb);
	drive(100);
	KT_EXPECT(x->xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(x->xs_result, XS_R_TIMED_OUT);
}

namespace {

// The chip's registers after a reset, as the core writes them: status
// latches cleared, the FIFO and channel reset, our ID 7 in the high
// nibble of SELID, the burst control the card wants.
const reg_write reset_writes[] = {
	{0x0e, 0x00}, {0x1e, 0x00}, {0x01, 0x32}, {0x12, 0x02}, {0x13, 0x00},
	{0x00, 0x00}, {0x02, 0x00}, {0x10, 0x00}, {0x0b, 0x7f}, {0x11, 0x00},
	{0x0c, 0xef}, {0x04, 0x00}, {0x0f, 0x07}, {0x05, 0x70}, {0x18, 0xf1},
};
// Nothing to select: latches of the last selection cleared, only a
// reselection or a bus reset interrupts.
const reg_write idle_writes[] = {
	{0x0c, 0x8c}, {0x10, 0x20}, {0x11, 0x20}, {0x00, 0x10},
};

struct expect_log {
	reg_write w[64];
	int n;
	void add_all(const reg_write *a, int k)
	{
		for (int i = 0; i < k; i++)
			w[n++] = a[i];
	}
	void add(uint8_t reg, uint8_t val) { w[n++] = {reg, val}; }
};

// The writes logged from index from on are exactly e's.
void
expect_writes(int from, const expect_log &e)
{
	KT_EXPECT_EQ(nwlog - from, e.n);
	for (int i = 0; i < e.n && from + i < nwlog; i++) {
		KT_EXPECT_EQ(wlog[from + i].reg, e.w[i].reg);
		KT_EXPECT_EQ(wlog[from + i].val, e.w[i].val);
	}
}

const uint8_t rd6_one[6] = {0x08, 0, 0, 0, 1, 0};

// The disk's byte at offset i of its image.
uint8_t
disk_byte(uint32_t i)
{
	return (uint8_t)((i * 7 + 3) & 0xff);
}

} // namespace

KTEST(aic6360, init_writes_the_reset_registers_around_a_bus_reset)
{
	struct {
		int bus_reset;
	} cases[] = {{0}, {1}};
	for (auto &c : cases) {
		aic_env_setup(&sc, &dev, &win_tag, AIC_MODEL_BASE, &periph);
		KT_ASSERT(aic_find(sc.sc_iot, sc.sc_ioh));
		const int64_t resets = hw_test_hook("aic_model", aic_model_op(AIC_MODEL_BUS_RESETS, 0));
		log_start();
		aic_init(&sc, c.bus_reset);
		logging = false;
		expect_log e = {};
		e.add_all(reset_writes, 15);
		if (c.bus_reset) {
			e.add(0x00, 0x01);	// SCSIRSTO up
			e.add(0x00, 0x00);	// and down
			e.add_all(reset_writes, 15);
		}
		e.add_all(idle_writes, 4);
		e.add(0x12, 0x04);		// interrupts on
		expect_writes(0, e);
		KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_BUS_RESETS, 0)) - resets,
		    c.bus_reset);
		KT_EXPECT_EQ(sc.sc_state, AIC_IDLE);
		KT_EXPECT_EQ(sc.sc_prevphase, AIC_PH_INVALID);
		// Every record free, none waiting.
		int nfree = 0;
		struct aic_acb *acb;
		TAILQ_FOREACH(acb, &sc.free_list, chain)
			nfree++;
		KT_EXPECT_EQ(nfree, AIC_NACB);
		KT_EXPECT(TAILQ_EMPTY(&sc.ready_list));
		KT_EXPECT(TAILQ_EMPTY(&sc.nexus_list));
	}
}

KTEST(aic6360, a_selection_names_its_target_and_a_timeout_goes_back_to_idle)
{
	controller();
	periph.periph_tgt = 3;
	log_start();
	struct scsipi_xfer *x = run(tur, 6, nullptr, 0, 1000);
	logging = false;
	KT_EXPECT_EQ(x->xs_result, XS_R_NOTARGET);
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_SEL_TIMEOUTS, 0)), 1);
	expect_log e = {};
	e.add(0x0c, 0x8c);		// the scheduler clears the old latches
	e.add(0x05, 0x73);		// our ID 7 and target 3
	e.add(0x02, 0x04);		// selection timer on
	e.add(0x10, 0x60);		// selected in or out
	e.add(0x11, 0xa0);		// bus reset or selection timeout
	e.add(0x00, 0x58);		// select with ATN, reselection on
	e.add(0x12, 0x00);		// the interrupt: chip interrupts off
	e.add(0x02, 0x00);		// selection timeout: timer off,
	e.add(0x00, 0x10);		// only reselection,
	e.add(0x0c, 0x80);		// its latch cleared
	e.add_all(idle_writes, 4);		// done: nothing more to select
	e.add_all(idle_writes, 4);		// the next round finds the bus idle
	e.add(0x12, 0x04);
	expect_writes(0, e);
	KT_EXPECT_EQ(sc.sc_state, AIC_IDLE);
	KT_EXPECT(sc.sc_nexus == nullptr);
	KT_EXPECT_EQ(sc.sc_tinfo[3].cmds, 1u);
	KT_EXPECT_EQ(sc.sc_tinfo[3].lubusy, 0);
}

KTEST(aic6360, the_target_sees_identify_the_command_and_the_request_sense)
{
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	log_start();
	struct scsipi_xfer *x = run(tur, 6, nullptr, 0, 1000);
	logging = false;
	KT_EXPECT_EQ(x->xs_result, XS_R_HAVE_SENSE);
	KT_EXPECT_EQ(x->xs_status_byte, 0x02);
	KT_EXPECT_EQ(x->xs_leftover, 0);
	// TEST UNIT READY, then REQUEST SENSE of 32 bytes for LUN 0.
	const uint8_t want[] = {0x00, 0, 0, 0, 0, 0, 0x03, 0x00, 0, 0, 32, 0};
	KT_EXPECT_EQ(noutb, (int)sizeof(want));
	for (int i = 0; i < noutb && i < (int)sizeof(want); i++)
		KT_EXPECT_EQ(outb[i], want[i]);
	// One IDENTIFY of LUN 0, disconnection allowed, per selection.
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGOUTS, 0)), 2);
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGOUT_BYTE, 0)), 0xc0);
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGOUT_BYTE, 1)), 0xc0);
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGOUT_BYTE, 2)), -1);
	// The sense as the disk sent it: fixed format, unit attention, its
	// additional length covering what a 32-byte read holds.
	KT_EXPECT_EQ(x->xs_sensebuf[0] & 0x7f, 0x70);
	KT_EXPECT_EQ(x->xs_sensebuf[2] & 0x0f, 0x06);
	KT_EXPECT_EQ(sc.sc_tinfo[0].senses, 1u);
	KT_EXPECT_EQ(sc.sc_tinfo[0].cmds, 1u);
}

// A one-block read into buffers shorter and longer than the block: the
// bytes up to the shorter of the two land, nothing past the buffer is
// touched, what the buffer had beyond the block is the leftover.
KTEST(aic6360, a_read_fills_exactly_its_buffer_at_every_length)
{
	const int lens[] = {1, 7, 8, 9, 127, 128, 129, 255, 256, 257, 511, 512, 513, 640, 1000};
	static uint8_t buf[1100];
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	clear_attention();
	for (int len : lens) {
		memset(buf, 0xee, sizeof(buf));
		struct scsipi_xfer *x = run(rd6_one, 6, buf, len, 1000);
		KT_EXPECT_EQ(x->xs_result, XS_R_OK);
		KT_EXPECT_EQ(x->xs_status_byte, 0);
		const int got = len < 512 ? len : 512;
		KT_EXPECT_EQ(x->xs_leftover, len - got);
		int bad = 0;
		for (int i = 0; i < got; i++)
			bad += buf[i] != disk_byte(512 + (uint32_t)i);
		KT_EXPECT_EQ(bad, 0);
		int touched = 0;
		for (int i = got; i < (int)sizeof(buf); i++)
			touched += buf[i] != 0xee;
		KT_EXPECT_EQ(touched, 0);
		KT_EXPECT_EQ(sc.sc_state, AIC_IDLE);
	}
	KT_EXPECT_EQ(sc.sc_tinfo[0].senses, 1u);
	// Every record back on the free list, cleared.
	int nfree = 0;
	struct aic_acb *acb;
	TAILQ_FOREACH(acb, &sc.free_list, chain) {
		nfree++;
		KT_EXPECT_EQ(acb->flags, 0);
	}
	KT_EXPECT_EQ(nfree, AIC_NACB);
	// A short buffer: the rest of the block goes to the bit bucket, which
	// is closed again after.
	log_start();
	KT_EXPECT_EQ(run(rd6_one, 6, buf, 100, 1000)->xs_result, XS_R_OK);
	logging = false;
	int opened = -1, closed = -1;
	for (int i = 0; i < nwlog; i++) {
		if (wlog[i].reg == AIC_SXFRCTL1 && wlog[i].val == 0x80 && opened < 0)
			opened = i;
		if (wlog[i].reg == AIC_SXFRCTL1 && opened >= 0 && i > opened && closed < 0)
			closed = i;
	}
	KT_ASSERT(opened >= 0);
	KT_ASSERT(closed > opened);
	KT_EXPECT_EQ(wlog[closed].val, 0);
}

// A one-block write from buffers shorter and longer than the block: the
// disk gets the buffer's bytes and zeros for the rest of the block, the
// buffer's bytes past the block are the leftover.
KTEST(aic6360, a_write_sends_exactly_its_buffer_at_every_length)
{
	const int lens[] = {1, 7, 8, 9, 127, 128, 129, 511, 512, 513, 700};
	static uint8_t buf[800], back[512];
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	clear_attention();
	for (int len : lens) {
		for (int i = 0; i < (int)sizeof(buf); i++)
			buf[i] = (uint8_t)(i * 13 + len);
		const uint8_t wr6[6] = {0x0a, 0, 0, 2, 1, 0};
		memset(&xs, 0, sizeof(xs));
		callout_init(&xs.xs_timer, 0);
		xs.xs_owner = &periph;
		xs.xs_ctl = XS_CTL_OUT;
		memcpy(cdb_bytes, wr6, 6);
		xs.xs_cdb = cdb_bytes;
		xs.xs_cdblen = 6;
		xs.xs_databuf = buf;
		xs.xs_buflen = len;
		xs.xs_time_ms = 600000;
		aic_scsipi_request(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
		drive(1000);
		KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
		const int sent = len < 512 ? len : 512;
		KT_EXPECT_EQ(xs.xs_leftover, len - sent);
		KT_EXPECT_EQ(console_has("aic0: extra data\n"), len < 512);
		ktest_console_capture();
		const uint8_t rd6[6] = {0x08, 0, 0, 2, 1, 0};
		memset(back, 0x55, sizeof(back));
		KT_EXPECT_EQ(run(rd6, 6, back, sizeof(back), 1000)->xs_result, XS_R_OK);
		int bad = 0;
		for (int i = 0; i < 512; i++)
			bad += back[i] != (i < sent ? buf[i] : 0);
		KT_EXPECT_EQ(bad, 0);
	}
}

// Messages after IDENTIFY: which the core takes, which it rejects, and
// how many bytes it reads as one message. A byte 0x30 after each case
// is a one-byte message the core always rejects.
KTEST(aic6360, messages_in_are_taken_or_rejected_by_their_length)
{
	struct {
		uint8_t m[8];
		int len;
		int rejects;
		const char *line;
	} cases[] = {
		{{0x08}, 1, 0, nullptr},			// NO OPERATION
		{{0x03}, 1, 0, nullptr},			// RESTORE POINTERS
		{{0x1f, 0x30}, 2, 2, "aic0: unrecognized MESSAGE; sending REJECT\n"},
		{{0x20, 0x30}, 2, 1, "aic0: unrecognized MESSAGE; sending REJECT\n"},
		{{0x2f, 0x30}, 2, 1, "aic0: unrecognized MESSAGE; sending REJECT\n"},
		{{0x30, 0x30}, 2, 2, "aic0: unrecognized MESSAGE; sending REJECT\n"},
		{{0x01, 0x00}, 2, 1, "aic0: unrecognized MESSAGE EXTENDED; sending REJECT\n"},
		{{0x01, 0x01, 0x30}, 3, 1, "aic0: unrecognized MESSAGE EXTENDED; sending REJECT\n"},
		{{0x01, 0x02, 0x30, 0x30}, 4, 1,
		 "aic0: unrecognized MESSAGE EXTENDED; sending REJECT\n"},
		{{0x01, 0x02, 0x30, 0x30, 0x30}, 5, 2,
		 "aic0: unrecognized MESSAGE EXTENDED; sending REJECT\n"},
	};
	static uint8_t buf[512];
	for (auto &c : cases) {
		KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
		controller();
		clear_attention();
		hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGIN_CLEAR, 0));
		for (int i = 0; i < c.len; i++)
			hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGIN_ADD, c.m[i]));
		const int64_t before = hw_test_hook("aic_model", aic_model_op(AIC_MODEL_REJECTS, 0));
		struct scsipi_xfer *x = run(rd6_one, 6, buf, sizeof(buf), 1000);
		KT_EXPECT_EQ(x->xs_result, XS_R_OK);
		KT_EXPECT_EQ(buf[0], disk_byte(512));
		const int64_t rejects =
		    hw_test_hook("aic_model", aic_model_op(AIC_MODEL_REJECTS, 0)) - before;
		KT_EXPECT_EQ(rejects, c.rejects);
		if (c.line != nullptr)
			KT_EXPECT(console_has(c.line));
		else
			KT_EXPECT(!console_has("REJECT"));
	}
}

// A target that asks for a parity error's resend gets the last message
// again: here its IDENTIFY.
KTEST(aic6360, a_message_parity_error_resends_the_last_message)
{
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	clear_attention();
	hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGIN_CLEAR, 0));
	hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGIN_ADD, 0x09));
	const int64_t phases = hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGOUTS, 0));
	static uint8_t buf[512];
	KT_EXPECT_EQ(run(rd6_one, 6, buf, sizeof(buf), 1000)->xs_result, XS_R_OK);
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGOUTS, 0)) - phases, 2);
	// Both of this command's message-out phases carry IDENTIFY.
	const int64_t n = phases;	// a byte a phase so far
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGOUT_BYTE, (uint32_t)n)), 0xc0);
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_MSGOUT_BYTE, (uint32_t)n + 1)),
	    0xc0);
}

KTEST(aic6360, a_reselection_naming_two_targets_gets_a_device_reset)
{
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	clear_attention();
	hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISCONNECT_AT, 512));
	hw_test_hook("aic_model", aic_model_op(AIC_MODEL_TWO_BITS, 1));
	static uint8_t buf[1024];
	const uint8_t rd6[6] = {0x08, 0, 0, 0, 2, 0};
	struct scsipi_xfer *x = run(rd6, 6, buf, sizeof(buf), 100);
	KT_EXPECT(console_has("aic0: reselect with invalid selid 03; sending DEVICE RESET\n"));
	KT_EXPECT(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DEV_RESETS, 0)) >= 1);
	KT_EXPECT(!(x->xs_state & XS_ST_DONE));
}

// The transfer mode the midlayer asks for: every target in range goes
// back to asynchronous; one out of range changes nothing.
KTEST(aic6360, a_mode_request_resets_only_a_target_in_range)
{
	const struct {
		int target;
		int cleared;	// -1: none
	} cases[] = {{-1, -1}, {0, 0}, {6, 6}, {7, 7}, {8, -1}};
	static uint8_t mark[4];
	for (auto &c : cases) {
		controller();
		// What follows the records stays as it was.
		sc.sc_dp = mark;
		sc.sc_dleft = 0x5a5a5a5a;
		for (int t = 0; t < 8; t++) {
			sc.sc_tinfo[t].flags = 1;
			sc.sc_tinfo[t].period = 25;
			sc.sc_tinfo[t].offset = 8;
		}
		struct scsipi_mode_report xm;
		memset(&xm, 0, sizeof(xm));
		xm.mr_target = c.target;
		aic_scsipi_request(&sc.sc_channel, SCSIPI_REQ_SETMODE, &xm);
		for (int t = 0; t < 8; t++) {
			const bool cl = t == c.cleared;
			KT_EXPECT_EQ(sc.sc_tinfo[t].flags, cl ? 0 : 1);
			KT_EXPECT_EQ(sc.sc_tinfo[t].period, cl ? 0 : 25);
			KT_EXPECT_EQ(sc.sc_tinfo[t].offset, cl ? 0 : 8);
		}
		KT_EXPECT(sc.sc_dp == mark);
		KT_EXPECT_EQ(sc.sc_dleft, 0x5a5a5a5a);
	}
}

namespace {

// A window of no chip model: a detection stack of sixteen bytes that
// gives back what went in but for one entry (bad; -1: none), or a card
// pulled out that reads all ones.
struct fake_chip {
	uint8_t stack[16];
	int sp, bad, id_reads, rev_reads, stack_writes;
	bool ones;
} fake;

uint8_t
fake_r_1(void *, bus_space_handle_t, bus_size_t o)
{
	if (fake.ones)
		return 0xff;
	switch (o) {
	case AIC_STACK: {
		const int i = fake.sp++ & 15;
		return (uint8_t)(fake.stack[i] ^ (i == fake.bad ? 0x40 : 0));
	}
	case AIC_ID: fake.id_reads++; return 'A';
	case AIC_REV: fake.rev_reads++; return 2;
	default: return 0;
	}
}

void
fake_w_1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	if (o == AIC_DMACNTRL1 && v == 0)
		fake.sp = 0;
	if (o == AIC_STACK) {
		fake.stack[fake.sp++ & 15] = v;
		fake.stack_writes++;
	}
}

struct bus_space fake_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = fake_r_1;
	t.bs_w_1 = fake_w_1;
	return t;
}();

} // namespace

KTEST(aic6360, detection_wants_all_sixteen_stack_bytes_back)
{
	const struct {
		int bad;
		bool ones, found;
	} cases[] = {{-1, false, true}, {0, false, false}, {1, false, false}, {15, false, false},
	    {-1, true, false}};
	for (auto &c : cases) {
		memset(&fake, 0, sizeof(fake));
		fake.bad = c.bad;
		fake.ones = c.ones;
		KT_EXPECT_EQ(aic_find(&fake_tag, 0), c.found);
		KT_EXPECT_EQ(fake.stack_writes, 16);
		if (!c.ones) {
			for (int i = 0; i < 16; i++)
				KT_EXPECT_EQ(fake.stack[i], i);
		}
		if (c.found) {
			// The whole ID string and the revision are read.
			KT_EXPECT_EQ(fake.id_reads, 32);
			KT_EXPECT_EQ(fake.rev_reads, 1);
		}
	}
}

KTEST(aic6360, the_dumps_say_the_registers_the_state_and_the_lists)
{
	controller();
	sc.sc_tinfo[2].cmds = 5;
	sc.sc_tinfo[2].dconns = 4;
	sc.sc_tinfo[2].touts = 3;
	sc.sc_tinfo[2].senses = 2;
	sc.sc_tinfo[2].lubusy = 0x81;
	ktest_console_capture();
	aic_dump_driver(&sc);
	KT_EXPECT(console_has("state=1 "));
	KT_EXPECT(console_has("tinfo2: 5 cmds 4 disconnects 3 timeouts 2 senses lubusy=81\n"));
	KT_EXPECT(console_has("tinfo0: 0 cmds"));
	KT_EXPECT(console_has("tinfo6: 0 cmds"));
	// Our own ID has no record to show.
	KT_EXPECT(!console_has("tinfo7:"));
	ktest_console_capture();
	aic_dump6360(&sc);
	KT_EXPECT(console_has("aic6360: SCSISEQ=10 "));
	KT_EXPECT(console_has(" SIMODE0=20 SIMODE1=20 DMACNTRL0=4 "));
	ktest_console_capture();
	aic_print_active_acb(&sc);
	KT_EXPECT(console_has("ready list:\nnexus: "));
}

// The card pulled out: the command its target holds disconnected fails;
// nothing new reaches the chip and its interrupt is not served.
KTEST(aic6360, a_detach_fails_what_is_held_and_takes_nothing_new)
{
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	clear_attention();
	hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISCONNECT_AT, 512));
	static uint8_t buf[1024];
	const uint8_t rd6[6] = {0x08, 0, 0, 0, 2, 0};
	// Run until the target has disconnected.
	struct scsipi_xfer *x = run(rd6, 6, buf, sizeof(buf), 0);
	for (int i = 0; i < 1000 && TAILQ_EMPTY(&sc.nexus_list); i++) {
		if (bus_space_read_1(sc.sc_iot, sc.sc_ioh, AIC_DMASTAT) & AIC_INTSTAT)
			aicintr(&sc);
		hw_delay_ns(10000);
	}
	KT_ASSERT(!TAILQ_EMPTY(&sc.nexus_list));
	KT_ASSERT(!(x->xs_state & XS_ST_DONE));
	KT_EXPECT_EQ(aic_detach(&dev, 0), 0);
	KT_EXPECT(x->xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(x->xs_result, XS_R_DRVFAIL);
	KT_EXPECT(TAILQ_EMPTY(&sc.nexus_list));
	KT_EXPECT(TAILQ_EMPTY(&sc.ready_list));
	KT_EXPECT(sc.sc_nexus == nullptr);
	KT_EXPECT_EQ(sc.sc_state, AIC_IDLE);
	KT_EXPECT_EQ(sc.sc_tinfo[0].lubusy, 0);
	int nfree = 0;
	struct aic_acb *acb;
	TAILQ_FOREACH(acb, &sc.free_list, chain)
		nfree++;
	KT_EXPECT_EQ(nfree, AIC_NACB);
	// A new command fails at once, without a selection.
	log_start();
	x = run(tur, 6, nullptr, 0, 0);
	logging = false;
	KT_EXPECT(x->xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(x->xs_result, XS_R_DRVFAIL);
	KT_EXPECT_EQ(nwlog, 0);
	KT_EXPECT_EQ(aicintr(&sc), 0);
}

// Attachment: the bus reset, the adapter and channel as the midlayer
// takes them, the core's clock and sync limits.
KTEST(aic6360, attach_describes_one_narrow_channel_of_eight_targets)
{
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	aic_env_setup(&sc, &dev, &win_tag, AIC_MODEL_BASE, &periph);
	KT_ASSERT(aic_find(sc.sc_iot, sc.sc_ioh));
	sc.sc_initiator = 3;
	const int64_t resets = hw_test_hook("aic_model", aic_model_op(AIC_MODEL_BUS_RESETS, 0));
	aicattach(&sc);
	KT_EXPECT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_BUS_RESETS, 0)) - resets, 1);
	KT_EXPECT_EQ(sc.sc_initiator, 7);
	KT_EXPECT_EQ(sc.sc_freq, 20);
	KT_EXPECT_EQ(sc.sc_minsync, 25);
	KT_EXPECT_EQ(sc.sc_maxsync, 112);
	KT_EXPECT_EQ(sc.sc_state, AIC_IDLE);
	KT_EXPECT(sc.sc_adapter.hba_dev == &dev);
	KT_EXPECT_EQ(sc.sc_adapter.hba_nchan, 1);
	KT_EXPECT_EQ(sc.sc_adapter.hba_slots, AIC_NACB);
	KT_EXPECT_EQ(sc.sc_adapter.hba_periph_max, 1);
	KT_EXPECT(sc.sc_adapter.hba_request == aic_scsipi_request);
	KT_EXPECT(sc.sc_adapter.hba_minphys == aic_minphys);
	KT_EXPECT(sc.sc_channel.chn_hba == &sc.sc_adapter);
	KT_EXPECT(sc.sc_channel.chn_btype == &scsi_bustype);
	KT_EXPECT_EQ(sc.sc_channel.chn_number, 0);
	KT_EXPECT_EQ(sc.sc_channel.chn_targets, 8);
	KT_EXPECT_EQ(sc.sc_channel.chn_luns, 8);
	KT_EXPECT_EQ(sc.sc_channel.chn_own_id, 7);
}

// A selection that succeeds: the timer off, automatic ATN on parity, the
// latches cleared, and every phase change, request and bus event let
// interrupt from then on.
KTEST(aic6360, a_selection_made_sets_the_chip_up_for_the_phases)
{
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	clear_attention();
	log_start();
	KT_EXPECT_EQ(run(tur, 6, nullptr, 0, 1000)->xs_result, XS_R_OK);
	logging = false;
	static const reg_write connected[] = {
		{0x01, 0x32}, {0x02, 0x00}, {0x00, 0x02}, {0x0b, 0x60}, {0x0c, 0x0a}, {0x10, 0x00},
		{0x11, 0x2f},
	};
	int at = -1;
	for (int i = 0; i + 7 <= nwlog && at < 0; i++) {
		bool same = true;
		for (int k = 0; k < 7 && same; k++)
			same = wlog[i + k].reg == connected[k].reg && wlog[i + k].val == connected[k].val;
		if (same)
			at = i;
	}
	KT_EXPECT(at >= 0);
	// The interrupt turned the chip's off first.
	KT_EXPECT(at >= 1 && wlog[at - 1].reg == 0x12 && wlog[at - 1].val == 0x00);
}

// Initialising again over a running core: what it held fails, every
// target is back to asynchronous and narrow, and it idles.
KTEST(aic6360, a_second_init_clears_every_target_back_to_asynchronous)
{
	KT_ASSERT_EQ(hw_test_hook("aic_model", aic_model_op(AIC_MODEL_DISK, 0)), 0);
	controller();
	clear_attention();
	for (int t = 0; t < 8; t++) {
		sc.sc_tinfo[t].flags = 3;
		sc.sc_tinfo[t].period = 25;
		sc.sc_tinfo[t].offset = 8;
		sc.sc_tinfo[t].width = 1;
	}
	sc.sc_tinfo[0].cmds = 9;
	aic_init(&sc, 0);
	for (int t = 0; t < 8; t++) {
		KT_EXPECT_EQ(sc.sc_tinfo[t].flags, 0);
		KT_EXPECT_EQ(sc.sc_tinfo[t].period, 0);
		KT_EXPECT_EQ(sc.sc_tinfo[t].offset, 0);
		KT_EXPECT_EQ(sc.sc_tinfo[t].width, 0);
	}
	// The counts are kept across it.
	KT_EXPECT_EQ(sc.sc_tinfo[0].cmds, 9u);
	KT_EXPECT_EQ(sc.sc_state, AIC_IDLE);
	KT_EXPECT_EQ(sc.sc_prevphase, AIC_PH_INVALID);
}
