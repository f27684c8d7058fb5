// The NCR 53C9x core on the chip model, through the ESP406 card's glue:
// synchronous negotiation at period 25, a target that rejects it, a
// polled command that never completes, a bus reset another initiator
// drives, and a status byte that comes without its message. The test
// takes the chip's interrupt itself.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/scsiio.h"
#include "lib/libkern/libkern.h"
#include "dev/ic/ncr53c9xreg.h"
#include "dev/ic/ncr53c9xvar.h"
#include "dev/pcmcia/esp_pcmciavar.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/dev/ic/ncr53c9x/ncr_env.h"
#include "tests/dev/ic/ncr53c9x/ncr_model.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

uint8_t
win_r_1(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	hw_reg_read((uint32_t)(h + o), 1, &v);
	return (uint8_t)v;
}

void
win_w_1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	hw_reg_write((uint32_t)(h + o), 1, v);
}

struct bus_space win_tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_1 = win_r_1;
	t.bs_w_1 = win_w_1;
	return t;
}();

struct esp_pcmcia_softc esc;
struct ncr53c9x_softc *const sc = &esc.sc_ncr53c9x;
struct device dev;
struct scsipi_periph periph;

void
controller(int minsync)
{
	ncr_env_attach(&esc, &dev, &win_tag, NCR_MODEL_BASE, minsync, &periph);
}

struct scsipi_xfer xs;
uint8_t cdb_bytes[16];
const uint8_t tur[6] = {0x00, 0, 0, 0, 0, 0};

void
drive(int ms)
{
	for (int i = 0; i < ms && !(xs.xs_state & XS_ST_DONE); i++) {
		if (bus_space_read_1(esc.sc_iot, esc.sc_ioh, NCR_STAT) & NCRSTAT_INT)
			ncr53c9x_intr(sc);
		hw_delay_ns(1000000);
	}
}

struct scsipi_xfer *
run(const uint8_t *cdb, int len, int ctl, int time_ms, int ms)
{
	memset(&xs, 0, sizeof(xs));
	callout_init(&xs.xs_timer, 0);
	xs.xs_owner = &periph;
	xs.xs_ctl = ctl;
	memcpy(cdb_bytes, cdb, (size_t)len);
	xs.xs_cdb = cdb_bytes;
	xs.xs_cdblen = len;
	xs.xs_time_ms = time_ms;
	periph.periph_issued++;
	ncr53c9x_scsipi_request(&sc->sc_channel, SCSIPI_REQ_RUN, &xs);
	drive(ms);
	return &xs;
}

// Asks for synchronous transfers with target 0, then runs commands until
// one passes (the first takes the disk's unit attention).
void
negotiate(void)
{
	struct scsipi_mode_report xm;
	memset(&xm, 0, sizeof(xm));
	xm.mr_target = 0;
	xm.mr_mode = CAP_SYNC;
	ncr53c9x_scsipi_request(&sc->sc_channel, SCSIPI_REQ_SETMODE, &xm);
	for (int i = 0; i < 3; i++)
		if (run(tur, 6, 0, 600000, 1000)->xs_result == XS_R_OK)
			return;
}

int64_t
model(int64_t op)
{
	return hw_test_hook("ncr_model", ncr_model_op(op, 0));
}

} // namespace

KTEST(ncr53c9x_harness, sync_at_period_25_sets_the_period_and_offset_registers)
{
	KT_ASSERT_EQ(hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_DISK, 0)), 0);
	hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_MAX_OFFSET, 8));
	controller(25);
	negotiate();
	KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
	KT_EXPECT(sc->sc_tinfo[0].flags & T_SYNCMODE);
	KT_EXPECT_EQ(sc->sc_tinfo[0].offset, 8);
	KT_EXPECT_EQ(model(NCR_MODEL_PERIOD_REG), 4);
	KT_EXPECT_EQ(model(NCR_MODEL_OFFSET_REG), 8);
}

KTEST(ncr53c9x_harness, a_rejected_negotiation_ends_asynchronous_and_is_announced)
{
	KT_ASSERT_EQ(hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_DISK, 0)), 0);
	hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_REJECT_SDTR, 0));
	controller(25);
	negotiate();
	KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
	KT_EXPECT(!(sc->sc_tinfo[0].flags & T_SYNCMODE));
	KT_EXPECT_EQ(model(NCR_MODEL_OFFSET_REG), 0);
	KT_EXPECT(strstr(ktest_console_captured(), "esp0: sync transfer rejected: target 0\n"));
}

KTEST(ncr53c9x_harness, a_polled_command_that_never_completes_is_aborted_then_the_bus_reset)
{
	// Nobody at target 0, and the test's polls pass no machine time: the
	// selection timer never ends the command.
	controller(0);
	const int64_t resets = model(NCR_MODEL_BUS_RESETS);
	struct scsipi_xfer *x = run(tur, 6, XS_CTL_POLLED, 100, 0);
	const char *con = ktest_console_captured();
	KT_EXPECT(strstr(con, "timed out") != nullptr);

	KT_EXPECT_EQ(x->xs_result, XS_R_TIMED_OUT);
	KT_EXPECT_EQ(model(NCR_MODEL_BUS_RESETS), resets + 1);
}

// A reset another initiator drives is reported, and the adapter starts
// again without driving one of its own; the next command runs.
KTEST(ncr53c9x_harness, a_bus_reset_we_did_not_ask_for_reinitialises_without_another)
{
	KT_ASSERT_EQ(hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_DISK, 0)), 0);
	controller(0);
	bool ok = false;
	for (int i = 0; i < 3 && !ok; i++)
		ok = run(tur, 6, 0, 600000, 1000)->xs_result == XS_R_OK;
	KT_ASSERT(ok);
	KT_ASSERT_EQ(sc->sc_state, NCR_IDLE);
	const int64_t resets = model(NCR_MODEL_BUS_RESETS);

	ktest_console_capture();
	model(NCR_MODEL_RESET_BY_OTHER);
	KT_ASSERT(bus_space_read_1(esc.sc_iot, esc.sc_ioh, NCR_STAT) & NCRSTAT_INT);
	KT_EXPECT_EQ(ncr53c9x_intr(sc), 1);
	KT_EXPECT(strstr(ktest_console_captured(), "esp0: SCSI bus reset\n") != nullptr);
	KT_EXPECT_EQ(sc->sc_state, NCR_IDLE);
	KT_EXPECT_EQ(model(NCR_MODEL_BUS_RESETS), resets);

	// The disk reports the reset once; then the command passes.
	ok = false;
	for (int i = 0; i < 3 && !ok; i++)
		ok = run(tur, 6, 0, 600000, 1000)->xs_result == XS_R_OK;
	KT_EXPECT(ok);
	KT_EXPECT_EQ(model(NCR_MODEL_BUS_RESETS), resets);
}

// A command-complete sequence that brings the status byte alone: that
// byte is the status, and COMMAND COMPLETE follows in a message-in phase
// of its own. The disk's first command after power-on ends in CHECK
// CONDITION (its unit attention), which must lead to REQUEST SENSE; the
// next passes.
KTEST(ncr53c9x_harness, a_status_byte_without_its_message_is_kept_as_the_status)
{
	KT_ASSERT_EQ(hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_DISK, 0)), 0);
	hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_STATUS_ALONE, 1));
	controller(0);
	ktest_console_capture();
	struct scsipi_xfer *x = run(tur, 6, 0, 600000, 1000);
	KT_EXPECT(x->xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(x->xs_result, XS_R_HAVE_SENSE);
	// The sense data: current error, UNIT ATTENTION.
	KT_EXPECT_EQ(x->xs_sensebuf[0] & 0x7f, 0x70);
	KT_EXPECT_EQ(x->xs_sensebuf[2] & 0x0f, 0x06);
	KT_EXPECT(strstr(ktest_console_captured(), "esp0: can't get status, only 1 bytes\n") !=
	    nullptr);
	x = run(tur, 6, 0, 600000, 1000);
	KT_EXPECT(x->xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(x->xs_result, XS_R_OK);
	KT_EXPECT_EQ(x->xs_status_byte, 0);
	KT_EXPECT(strstr(ktest_console_captured(), "invalid state") == nullptr);
	hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_STATUS_ALONE, 0));
}

// Synchronous transfers as the target agrees them: the period register in
// clocks a byte at the card's 40 MHz, the offset the smaller of ours and
// the target's.
KTEST(ncr53c9x_harness, the_agreed_period_and_offset_reach_the_chip_by_value)
{
	static const struct {
		int minsync, maxoff;
		int period_reg, offset;
		int ti_period;
	} cases[] = {
		{25, 1, 4, 1, 25},
		{25, 8, 4, 8, 25},
		{25, 15, 4, 15, 25},
		{25, 16, 4, 15, 25},
		{50, 8, 8, 8, 50},
		{62, 8, 10, 8, 62},
	};
	for (const auto &c : cases) {
		KT_ASSERT_EQ(hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_DISK, 0)), 0);
		hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_MAX_OFFSET, (uint32_t)c.maxoff));
		controller(c.minsync);
		negotiate();
		KT_EXPECT_EQ(xs.xs_result, XS_R_OK);
		KT_EXPECT(sc->sc_tinfo[0].flags & T_SYNCMODE);
		KT_EXPECT_EQ(sc->sc_tinfo[0].offset, c.offset);
		KT_EXPECT_EQ(sc->sc_tinfo[0].period, c.ti_period);
		KT_EXPECT_EQ(model(NCR_MODEL_PERIOD_REG), c.period_reg);
		KT_EXPECT_EQ(model(NCR_MODEL_OFFSET_REG), c.offset);
	}
}

// The adapter and channel as the midlayer takes them; a bus reset asked
// for by ioctl resets the bus once, any other ioctl is refused.
KTEST(ncr53c9x_harness, attach_describes_the_channel_and_the_reset_ioctl_resets_the_bus)
{
	controller(25);
	KT_EXPECT_EQ(sc->sc_ntarg, 8);
	KT_EXPECT_EQ(sc->sc_adapter.hba_nchan, 1);
	KT_EXPECT_EQ(sc->sc_adapter.hba_slots, 256);
	KT_EXPECT_EQ(sc->sc_adapter.hba_periph_max, 256);
	KT_EXPECT(sc->sc_channel.chn_hba == &sc->sc_adapter);
	KT_EXPECT(sc->sc_channel.chn_btype == &scsi_bustype);
	KT_EXPECT_EQ(sc->sc_channel.chn_number, 0);
	KT_EXPECT_EQ(sc->sc_channel.chn_targets, 8);
	KT_EXPECT_EQ(sc->sc_channel.chn_luns, 8);
	KT_EXPECT_EQ(sc->sc_channel.chn_own_id, sc->sc_id);
	KT_ASSERT(sc->sc_adapter.hba_ioctl != nullptr);
	const int64_t resets = model(NCR_MODEL_BUS_RESETS);
	KT_EXPECT_EQ(sc->sc_adapter.hba_ioctl(&sc->sc_channel, SCBUS_IOC_RESET, nullptr, 0, nullptr),
	    0);
	KT_EXPECT_EQ(model(NCR_MODEL_BUS_RESETS), resets + 1);
	KT_EXPECT_EQ(sc->sc_adapter.hba_ioctl(&sc->sc_channel, SCBUS_IOC_RESET + 1, nullptr, 0,
	    nullptr), ENOTTY);
	KT_EXPECT_EQ(model(NCR_MODEL_BUS_RESETS), resets + 1);
}

// The card pulled out: its records go, and a command sent after fails at
// once.
KTEST(ncr53c9x_harness, a_detached_core_fails_new_commands_at_once)
{
	KT_ASSERT_EQ(hw_test_hook("ncr_model", ncr_model_op(NCR_MODEL_DISK, 0)), 0);
	controller(0);
	bool ok = false;
	for (int i = 0; i < 3 && !ok; i++)
		ok = run(tur, 6, 0, 600000, 1000)->xs_result == XS_R_OK;
	KT_ASSERT(ok);
	KT_EXPECT_EQ(ncr53c9x_detach(sc, 0), 0);
	KT_EXPECT(sc->sc_tinfo == nullptr);
	KT_EXPECT(sc->sc_imess == nullptr);
	KT_EXPECT(sc->sc_omess == nullptr);
	struct scsipi_xfer *x = run(tur, 6, 0, 600000, 0);
	KT_EXPECT(x->xs_state & XS_ST_DONE);
	KT_EXPECT_EQ(x->xs_result, XS_R_DRVFAIL);
}

// Each target's start flags from the configuration: reselection off by
// bit t, synchronous off by bit t + 8 or for a controller without a
// minimum period, the period the controller's; an 86C01 is driven as an
// ESP100, every other variant as itself.
KTEST(ncr53c9x_harness, each_target_starts_with_the_flags_its_configuration_bits_give)
{
	controller(25);
	KT_EXPECT_EQ(sc->sc_rev, NCR_VARIANT_ESP406);
	sc->sc_cfflags = 0x0001 | 0x0100 << 2 | 0x0100 << 7;
	ncr53c9x_init(sc, 0);
	const uint8_t want[8] = {T_RSELECTOFF, 0, T_SYNCHOFF, 0, 0, 0, 0, T_SYNCHOFF};
	for (int t = 0; t < 8; t++) {
		KT_EXPECT_EQ(sc->sc_tinfo[t].flags & (T_RSELECTOFF | T_SYNCHOFF), want[t]);
		KT_EXPECT_EQ(sc->sc_tinfo[t].period, 25);
		KT_EXPECT_EQ(sc->sc_tinfo[t].offset, 0);
	}
	controller(0);
	for (int t = 0; t < 8; t++) {
		KT_EXPECT_EQ(sc->sc_tinfo[t].flags & (T_RSELECTOFF | T_SYNCHOFF), T_SYNCHOFF);
		KT_EXPECT_EQ(sc->sc_tinfo[t].period, 0);
	}

	mem_fixture_init();
	memset(&esc, 0, sizeof(esc));
	memset(&dev, 0, sizeof(dev));
	strlcpy(dev.dv_xname, "esp0", sizeof(dev.dv_xname));
	dev.dv_private = &esc;
	dev.dv_flags = DVF_ACTIVE;
	esp_pcmcia_init(&esc);
	sc->sc_dev = &dev;
	sc->sc_minsync = 25;
	esc.sc_iot = &win_tag;
	esc.sc_ioh = NCR_MODEL_BASE;
	sc->sc_adapter.hba_request = ncr53c9x_scsipi_request;
	sc->sc_rev = NCR_VARIANT_NCR53C90_86C01;
	ncr53c9x_attach(sc);
	KT_EXPECT_EQ(sc->sc_rev, NCR_VARIANT_ESP100);
}
