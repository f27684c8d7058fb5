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
	hw_reg_write((uint32_t)(h + o), 1, v);
}

void
win_w_2(void *, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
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
