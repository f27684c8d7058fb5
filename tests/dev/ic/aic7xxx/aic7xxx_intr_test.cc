// The interrupt side against the chip model and a disk on the bus model:
// a selection time-out fails its command and requeues the target's others,
// a removable card reading all ones is left alone while a fixed one is a
// hard error, a check condition turns into a sense request (and a failed
// sense request only loses its sense), a target that drops off the bus
// after our rate message gets the command again at async narrow, a command
// that never ends escalates from a device reset to a bus reset, and the
// bus-reset control request resets the bus; a rejected tag sends the
// command again with less and hands the LUN's queue back; a command still
// in the input queue when it times out resets the bus at once.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/scsiio.h"
#include "sys/timevar.h"
#include "sys/reboot.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/pci/ahc_pcivar.h"
#include "dev/pci/pcireg.h"
#include "sys/device.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/support/tsup_dma.h"

namespace {

struct ahc_softc sc;
struct scsipi_periph periph[16];
struct scsipi_xfer xs[4];
uint8_t *dbuf;

void
start(void)
{
	mem_fixture_init();
	ahc_env_softc(&sc);
	ahc_env_hook("ahc.make", 0);
	KT_ASSERT_EQ(ahc_env_hook("ahc.disk", 0), 0);
	sc.parent_dmat = &tsup_dma_tag;
	sc.channel = 'A';
	sc.our_id = 7;
	sc.flags = AHC_USEDEFAULTS | AHC_PAGESCBS;
	sc.sc_channel.chn_number = 0;
	KT_ASSERT_EQ(ahc_softc_init(&sc), 0);
	KT_ASSERT_EQ(ahc_reset(&sc), 0);
	KT_ASSERT_EQ(ahc_init(&sc), 0);
	ahc_intr_enable(&sc, 1);
	for (int i = 0; i < 16; i++) {
		periph[i].periph_tgt = i;
		periph[i].periph_lunno = 0;
		periph[i].periph_bus = &sc.sc_channel;
	}
	dbuf = (uint8_t *)kmem_alloc(8192, KM_SLEEP);
	dbuf = (uint8_t *)(((uintptr_t)dbuf + 4095) & ~(uintptr_t)4095);
	ahc_env_ndone = 0;
	ahc_env_console_start();
}

// A one-block READ (10) of lba to target, queued and not yet run.
void
issue(struct scsipi_xfer *x, int target, uint32_t lba, bool tagged = false)
{
	memset(x, 0, sizeof(*x));
	x->xs_owner = &periph[target];
	const uint8_t c[10] = {0x28, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16),
	    (uint8_t)(lba >> 8), (uint8_t)lba, 0, 0, 1, 0};
	memcpy(x->xs_cdbbuf, c, sizeof(c));
	x->xs_cdb = x->xs_cdbbuf;
	x->xs_cdblen = 10;
	x->xs_databuf = dbuf;
	x->xs_buflen = 512;
	x->xs_ctl = XS_CTL_IN;
	x->xs_time_ms = 10000;
	if (tagged) {
		x->xs_ctl |= XS_CTL_TAG_SIMPLE;
		x->xs_tagmsg = 0x20;
	}
	ahc_action(&sc.sc_channel, SCSIPI_REQ_RUN, x);
}

// The interrupt entry until the chip has nothing more to say.
void
drain(void)
{
	for (int i = 0; i < 16 && (ahc_inb(&sc, INTSTAT) & 0x0f); i++)
		ahc_intr(&sc);
}

} // namespace

KTEST(aic7xxx_intr, a_selection_time_out_fails_the_command_and_requeues_the_others)
{
	// Untagged, the second command waits in the target's untagged queue;
	// tagged, in the chip's input queue. Either way only the selecting
	// command fails.
	for (int tagged = 0; tagged < 2; tagged++) {
		start();
		ahc_pause(&sc);
		issue(&xs[0], 3, 0, tagged != 0);
		issue(&xs[1], 3, 1, tagged != 0);
		ahc_unpause(&sc);
		KT_EXPECT(ahc_inb(&sc, INTSTAT) & SCSIINT);
		drain();
		KT_EXPECT_EQ(ahc_env_ndone, 2);
		KT_EXPECT_EQ(xs[0].xs_result, XS_R_NOTARGET);
		KT_EXPECT_EQ(xs[1].xs_result, XS_R_AGAIN);
		KT_EXPECT_EQ(LIST_FIRST(&sc.pending_scbs), nullptr);
		KT_EXPECT_EQ(ahc_env_periph_freezes, 2);
		KT_EXPECT_EQ(ahc_env_thaws, 2);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
		// The chip runs on: a command to the disk completes.
		issue(&xs[2], 0, 5);
		drain();
		KT_EXPECT_EQ(xs[2].xs_result, XS_R_OK);
		KT_EXPECT_EQ(ahc_env_ndone, 3);
		ahc_env_periph_freezes = ahc_env_thaws = 0;
	}
}

KTEST(aic7xxx_intr, all_ones_from_a_removable_card_is_ignored_and_a_hard_error_otherwise)
{
	const struct {
		bool removable;
		int resets;	// chip resets the status caused
		const char *line;
	} cases[] = {
		{true, 0, nullptr},
		{false, 1, "ahc0: brkadrint, Illegal Opcode in sequencer program at seqaddr = 0x"},
	};
	for (const auto &c : cases) {
		start();
		if (c.removable)
			sc.features |= AHC_REMOVABLE;
		issue(&xs[0], 0, 0);
		drain();
		KT_ASSERT_EQ(ahc_env_ndone, 1);
		// A command held by the target while the card reads 0xff.
		ahc_env_hook("ahc.hold", 1);
		issue(&xs[1], 0, 1);
		const int64_t resets = ahc_env_hook("ahc.count", 4);
		ahc_env_hook("ahc.error", 0x04);
		ahc_env_hook("ahc.intstat", 0xff);
		KT_EXPECT_EQ(ahc_intr(&sc), 1);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 4) - resets, c.resets);
		char buf[160];
		if (c.line == nullptr) {
			KT_EXPECT_EQ(strstr(ahc_env_console(), "brkadrint"), nullptr);
			KT_EXPECT_EQ(sc.unsolicited_ints, 0u);
			// The held command and the first one's completion stay.
			KT_EXPECT_EQ(ahc_env_ndone, 1);
			KT_EXPECT_EQ(xs[0].xs_result, XS_R_OK);
		} else {
			KT_EXPECT(ahc_env_console_line(c.line, buf, sizeof(buf)) != nullptr);
			// Every command fails with the adapter.
			KT_EXPECT_EQ(ahc_env_ndone, 2);
			KT_EXPECT_EQ(xs[1].xs_result, XS_R_DRVFAIL);
			KT_EXPECT_EQ(LIST_FIRST(&sc.pending_scbs), nullptr);
		}
	}
}

KTEST(aic7xxx_intr, a_check_condition_fetches_sense_and_a_failed_sense_only_loses_it)
{
	const struct {
		bool sense_busy;	// the target answers the sense request BUSY
		int result;
		bool sense;
	} cases[] = {
		{false, XS_R_HAVE_SENSE, true},
		{true, XS_R_OK, false},
	};
	for (const auto &c : cases) {
		start();
		// Past the end of the 4 MiB disk: CHECK CONDITION.
		issue(&xs[0], 0, 9000);
		KT_ASSERT_EQ(ahc_inb(&sc, INTSTAT) & 0xf1, 0x71);
		if (c.sense_busy)
			KT_ASSERT_EQ(ahc_env_hook("ahc.busy", 0), 0);
		drain();
		KT_EXPECT_EQ(ahc_env_ndone, 1);
		KT_EXPECT_EQ(xs[0].xs_result, c.result);
		KT_EXPECT_EQ(xs[0].xs_status_byte, 0x02);
		if (c.sense) {
			KT_EXPECT_EQ(xs[0].xs_sensebuf[0] & 0x7f, 0x70);
			KT_EXPECT_EQ(xs[0].xs_sensebuf[2] & 0x0f, 0x05);	// illegal request
		}
		// The sense request had the five-second time-out of its own.
		KT_EXPECT_EQ(ahc_env_callout_ticks, 5 * hz);
		// REQUEST SENSE went out second, six bytes long.
		KT_EXPECT_EQ(ahc_env_hook("ahc.cdb_len", 1), 6);
		KT_EXPECT_EQ(ahc_env_thaws, 1);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
		ahc_env_thaws = 0;
	}
}

// The sense request the target sees: REQUEST SENSE for the buffer's 32
// bytes, to the LUN that failed, the LUN also in byte 1 for a target of
// SCSI-2 or before and a LUN below 8, never else.
KTEST(aic7xxx_intr, the_sense_request_names_the_lun_as_the_target_s_version_wants)
{
	const struct {
		int lun;
		uint8_t version;
		uint8_t byte1;
	} cases[] = {
		{0, 2, 0x00},
		{2, 2, 0x40},
		{7, 2, 0xe0},
		{7, 1, 0xe0},
		{8, 2, 0x00},
		{2, 3, 0x00},
	};
	for (const auto &c : cases) {
		start();
		struct ahc_tmode_tstate *ts;
		struct ahc_initiator_tinfo *ti = ahc_fetch_transinfo(&sc, 'A', 7, 0, &ts);
		ti->curr.protocol_version = c.version;
		periph[0].periph_lunno = c.lun;
		// Past the disk's end, or no such LUN: CHECK CONDITION.
		issue(&xs[0], 0, 9000);
		drain();
		KT_ASSERT_EQ(ahc_env_hook("ahc.cdb_len", 1), 6);
		KT_EXPECT_EQ(ahc_env_hook("ahc.lun", 1), c.lun);
		const uint8_t want[6] = {0x03, c.byte1, 0, 0, AHC_SENSE_BUFSIZE, 0};
		for (int k = 0; k < 6; k++)
			KT_EXPECT_EQ(ahc_env_hook("ahc.cdb", 1 << 8 | k), want[k]);
		KT_EXPECT_EQ(ahc_env_hook("ahc.cdb", 0 << 8 | 0), 0x28);
		KT_EXPECT_EQ(xs[0].xs_status_byte, 0x02);
		periph[0].periph_lunno = 0;
	}
}

KTEST(aic7xxx_intr, a_bus_free_after_our_rate_message_requeues_at_async_narrow)
{
	start();
	struct ahc_devinfo d;
	ahc_compile_devinfo(&d, 7, 0, 0, 'A', ROLE_INITIATOR);
	ahc_set_width(&sc, &d, MSG_EXT_WDTR_BUS_16_BIT, AHC_TRANS_CUR | AHC_TRANS_GOAL, 1);
	u_int period = 10, ppr = 0;
	const struct ahc_syncrate *rate = ahc_find_syncrate(&sc, &period, &ppr, AHC_SYNCRATE_DT);
	ahc_set_syncrate(&sc, &d, rate, period, 15, 0, AHC_TRANS_CUR | AHC_TRANS_GOAL, 1);
	ahc_env_hook("ahc.hold", 1);
	issue(&xs[0], 0, 7);
	struct scb *scb = LIST_FIRST(&sc.pending_scbs);
	KT_ASSERT(scb != nullptr);
	// The chip stopped with the target gone after our SDTR, the SCB in
	// the window.
	ahc_pause(&sc);
	ahc_outb(&sc, SCBPTR, 3);
	ahc_outb(&sc, SCB_TAG, scb->hscb->tag);
	ahc_outb(&sc, SCB_CONTROL, scb->hscb->control);
	ahc_outb(&sc, SEQ_FLAGS, 0);
	ahc_outb(&sc, LASTPHASE, P_MESGOUT);
	ahc_outb(&sc, SAVED_SCSIID, 0x07);
	ahc_outb(&sc, SAVED_LUN, 0);
	ahc_outb(&sc, SIMODE1, ahc_inb(&sc, SIMODE1) | ENBUSFREE);
	const uint8_t sdtr[5] = {0x01, 0x03, 0x01, 10, 15};
	memcpy(sc.msgout_buf, sdtr, sizeof(sdtr));
	sc.msgout_len = sc.msgout_index = 5;
	sc.msg_type = MSG_TYPE_INITIATOR_MSGOUT;
	ahc_env_hook("ahc.set", SSTAT1 << 8 | 0x08);
	ahc_env_hook("ahc.intstat", SCSIINT);
	ahc_env_hook("ahc.hold", 0);
	drain();
	// Not failed: run again, to the end.
	KT_EXPECT_EQ(ahc_env_ndone, 1);
	KT_EXPECT_EQ(xs[0].xs_result, XS_R_OK);
	struct ahc_tmode_tstate *ts;
	struct ahc_initiator_tinfo *ti = ahc_fetch_transinfo(&sc, 'A', 7, 0, &ts);
	KT_EXPECT_EQ(ti->curr.width, 0);
	KT_EXPECT_EQ(ti->curr.offset, 0);
	KT_EXPECT_EQ(ti->goal.width, 0);
	KT_EXPECT_EQ(ti->goal.offset, 0);
	KT_EXPECT_EQ(strstr(ahc_env_console(), "Unexpected busfree"), nullptr);
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
}

KTEST(aic7xxx_intr, a_command_that_never_ends_gets_a_device_reset_then_a_bus_reset)
{
	start();
	ahc_env_hook("ahc.hold", 1);
	issue(&xs[0], 0, 2);
	KT_EXPECT_EQ(ahc_env_callout_ticks, 10 * hz);
	KT_ASSERT(ahc_env_callout_func == ahc_timeout);
	// First time-out: the target is not on the bus, so a device reset
	// goes out as a command of its own, due in two seconds.
	ahc_env_callout_func(ahc_env_callout_arg);
	char buf[160];
	KT_EXPECT(ahc_env_console_line("ahc0:A:0:0:SCB 0x", buf, sizeof(buf)) != nullptr);
	KT_EXPECT(strstr(ahc_env_console(), "Queuing a BDR SCB\n") != nullptr);
	KT_EXPECT_EQ(ahc_env_callout_ticks, 2 * hz);
	KT_EXPECT_EQ(ahc_env_chan_freezes, 1);
	KT_EXPECT_EQ(ahc_env_ndone, 0);
	KT_EXPECT_EQ(ahc_env_hook("ahc.bus_resets", 0), 0);
	// Second: the bus is reset and the command ends timed out.
	ahc_env_callout_func(ahc_env_callout_arg);
	KT_EXPECT_EQ(ahc_env_hook("ahc.bus_resets", 0), 1);
	KT_EXPECT(strstr(ahc_env_console(), "ahc0: Issued Channel A Bus Reset. 1 SCBs aborted\n") !=
	    nullptr);
	KT_EXPECT(strstr(ahc_env_console(), "no longer in timeout") != nullptr);
	KT_EXPECT_EQ(ahc_env_ndone, 1);
	KT_EXPECT_EQ(xs[0].xs_result, XS_R_TIMED_OUT);
	KT_EXPECT_EQ(ahc_env_chan_thaws, 1);
	KT_EXPECT_EQ(LIST_FIRST(&sc.pending_scbs), nullptr);
	// The adapter works after it: the disk owes a unit attention.
	ahc_env_hook("ahc.hold", 0);
	issue(&xs[1], 0, 3);
	drain();
	KT_EXPECT_EQ(xs[1].xs_result, XS_R_HAVE_SENSE);
	KT_EXPECT_EQ(xs[1].xs_sensebuf[2] & 0x0f, 0x06);
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
}

KTEST(aic7xxx_intr, the_bus_reset_request_resets_the_bus)
{
	const struct {
		u_long cmd;
		int error;
		int resets;
	} cases[] = {
		{SCBUS_IOC_RESET, 0, 1},
		{0x20005502, ENOTTY, 0},
	};
	for (const auto &c : cases) {
		start();
		KT_EXPECT_EQ(ahc_ioctl(&sc.sc_channel, c.cmd, nullptr, 0, nullptr), c.error);
		KT_EXPECT_EQ(ahc_env_hook("ahc.bus_resets", 0), c.resets);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
	}
}

namespace {

// The chip stopped on the SCB the window names, connected to target 0.
void
stage_connection(struct scb *scb, uint8_t lastphase)
{
	ahc_pause(&sc);
	ahc_outb(&sc, SCBPTR, 3);
	ahc_outb(&sc, SCB_TAG, scb->hscb->tag);
	ahc_outb(&sc, SCB_CONTROL, scb->hscb->control);
	ahc_outb(&sc, SCB_LUN, 0);
	ahc_outb(&sc, SEQ_FLAGS, 0);
	ahc_outb(&sc, LASTPHASE, lastphase);
	ahc_outb(&sc, SAVED_SCSIID, 0x07);
	ahc_outb(&sc, SAVED_LUN, 0);
}

} // namespace

KTEST(aic7xxx_intr, a_target_asking_for_the_message_again_gets_it_from_the_start)
{
	start();
	ahc_env_hook("ahc.hold", 1);
	issue(&xs[0], 0, 1);
	struct scb *scb = LIST_FIRST(&sc.pending_scbs);
	KT_ASSERT(scb != nullptr);
	scb->flags |= SCB_ABORT;
	stage_connection(scb, P_MESGOUT);
	ahc_outb(&sc, SCSISIGO, P_MESGOUT);
	ahc_outb(&sc, MSG_OUT, 0x80);
	// IDENTIFY (disconnection allowed), then ABORT; the third request
	// starts over with ATN.
	const uint8_t sent[] = {0xc0, 0x06, 0xc0, 0x06};
	for (size_t i = 0; i < sizeof(sent); i++) {
		ahc_env_hook("ahc.intstat", 0x61);
		ahc_intr(&sc);
		KT_EXPECT_EQ(ahc_env_hook("ahc.reg", SCSIDATL), sent[i]);
		KT_EXPECT_EQ(ahc_env_hook("ahc.reg", ARG_1), 0x04);
		KT_EXPECT_EQ(sc.msg_type, MSG_TYPE_INITIATOR_MSGOUT);
		if (i == 2)
			KT_EXPECT(ahc_env_hook("ahc.reg", SCSISIGO) & 0x10);
	}
	KT_EXPECT_EQ(sc.msgout_len, 2u);
	KT_EXPECT(strstr(ahc_env_console(), "ahc0:Abort Message Sent\n") != nullptr);
	// The target goes on to status: the exchange ends.
	ahc_outb(&sc, SCSISIGO, P_STATUS);
	ahc_env_hook("ahc.intstat", 0x61);
	ahc_intr(&sc);
	KT_EXPECT_EQ(ahc_env_hook("ahc.reg", ARG_1), 0x08);
	KT_EXPECT_EQ(sc.msg_type, MSG_TYPE_NONE);
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
}

KTEST(aic7xxx_intr, a_bus_free_after_abort_tag_completes_the_lun_s_other_commands)
{
	start();
	ahc_env_hook("ahc.hold", 1);
	issue(&xs[0], 0, 1, true);
	issue(&xs[1], 0, 2, true);
	struct scb *first = LIST_FIRST(&sc.pending_scbs);
	KT_ASSERT(first != nullptr && LIST_NEXT(first, pending_links) != nullptr);
	stage_connection(first, P_MESGOUT);
	ahc_outb(&sc, SIMODE1, ahc_inb(&sc, SIMODE1) | ENBUSFREE);
	const uint8_t m[4] = {0x80, 0x20, first->hscb->tag, 0x0d};
	memcpy(sc.msgout_buf, m, sizeof(m));
	sc.msgout_len = sc.msgout_index = 4;
	sc.msg_type = MSG_TYPE_INITIATOR_MSGOUT;
	ahc_env_hook("ahc.set", SSTAT1 << 8 | 0x08);
	ahc_env_hook("ahc.intstat", SCSIINT);
	ahc_intr(&sc);
	char want[64];
	snprintf(want, sizeof(want), "ahc0:SCB %d - Abort Tag Completed.\n", first->hscb->tag);
	KT_EXPECT(strstr(ahc_env_console(), want) != nullptr);
	// Tags are not compared: both commands of the LUN end.
	KT_EXPECT_EQ(ahc_env_ndone, 2);
	KT_EXPECT_EQ(xs[0].xs_result, XS_R_DRVFAIL);
	KT_EXPECT_EQ(xs[1].xs_result, XS_R_DRVFAIL);
	KT_EXPECT_EQ(LIST_FIRST(&sc.pending_scbs), nullptr);
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
}

KTEST(aic7xxx_intr, a_rejected_tag_goes_again_with_less_and_the_lun_s_queue_comes_back)
{
	// Each case on a target of its own, the chip holding what it takes.
	struct Case {
		uint8_t tag_type;
		bool tags_after;
		const char *line;
	} cases[] = {
		{MSG_SIMPLE_Q_TAG, false,
		    "(ahc0:A:0:0): refuses tagged commands. Performing non-tagged I/O\n"},
		{MSG_HEAD_OF_Q_TAG, true,
		    "(ahc0:A:1:0): refuses head of queue tagged commands. Performing simple queue "
		    "tagged I/O only\n"},
	};
	static struct scsipi_xfer x[2][3];
	boothowto = AB_VERBOSE;
	start();
	ahc_env_hook("ahc.hold", 1);
	for (int t = 0; t < 2; t++) {
		const Case &c = cases[t];
		ahc_unpause(&sc);
		issue(&x[t][0], t, 1, true);
		struct scb *first = LIST_FIRST(&sc.pending_scbs);
		KT_ASSERT(first != nullptr && first->xs == &x[t][0]);
		first->hscb->control = (uint8_t)((first->hscb->control & ~0x23) | c.tag_type);
		const uint8_t tag = first->hscb->tag;
		struct ahc_devinfo d;
		ahc_compile_devinfo(&d, 7, (u_int)t, 0, 'A', ROLE_INITIATOR);
		ahc_set_tags(&sc, &d, 1);
		// The chip stopped with the first on the bus; two more wait in
		// the input queue.
		stage_connection(first, P_MESGIN);
		issue(&x[t][1], t, 2, true);
		issue(&x[t][2], t, 3, true);
		ahc_outb(&sc, LAST_MSG, c.tag_type);
		const uint8_t m[3] = {0x80, c.tag_type, tag};
		memcpy(sc.msgout_buf, m, sizeof(m));
		sc.msgout_len = sc.msgout_index = 3;
		const int done = ahc_env_ndone;
		KT_EXPECT_EQ(ahc_handle_msg_reject(&sc, &d), 0);
		KT_EXPECT(strstr(ahc_env_console(), c.line) != nullptr);
		KT_EXPECT(strstr(ahc_env_console(), "Message reject for") == nullptr);
		struct ahc_tmode_tstate *ts;
		ahc_fetch_transinfo(&sc, 'A', 7, (u_int)t, &ts);
		KT_EXPECT_EQ((ts->tagenable >> t & 1) != 0, c.tags_after);
		// Simple tags left, or none.
		KT_EXPECT_EQ(first->hscb->control & 0x23, c.tags_after ? 0x20 : 0);
		KT_EXPECT_EQ(ahc_inb(&sc, SCB_CONTROL), first->hscb->control);
		KT_EXPECT_EQ(x[t][0].xs_tagmsg, MSG_SIMPLE_Q_TAG);
		// IDENTIFY again, with ATN up.
		KT_EXPECT_EQ(ahc_env_hook("ahc.reg", MSG_OUT), 0x80);
		KT_EXPECT(ahc_env_hook("ahc.reg", SCSISIGO) & 0x10);
		// Untagged now: first in its target's queue and the LUN's busy tag.
		KT_EXPECT_EQ(TAILQ_FIRST(&sc.untagged_queues[t]), first);
		KT_EXPECT(first->flags & SCB_UNTAGGEDQ);
		KT_EXPECT_EQ(ahc_index_busy_tcl(&sc, BUILD_TCL_OFFSET((u_int)t, 0)), tag);
		// The two queued behind it come back to the midlayer to requeue.
		KT_EXPECT_EQ(ahc_env_ndone - done, 2);
		KT_EXPECT_EQ(x[t][1].xs_result, XS_R_AGAIN);
		KT_EXPECT_EQ(x[t][2].xs_result, XS_R_AGAIN);
		KT_EXPECT_EQ(x[t][0].xs_result, XS_R_OK);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
	}
	// A reject of an untagged command's message is only reported.
	ahc_unpause(&sc);
	issue(&xs[0], 2, 1);
	struct scb *scb = LIST_FIRST(&sc.pending_scbs);
	KT_ASSERT(scb != nullptr && scb->xs == &xs[0]);
	stage_connection(scb, P_MESGIN);
	struct ahc_devinfo d;
	ahc_compile_devinfo(&d, 7, 2, 0, 'A', ROLE_INITIATOR);
	ahc_outb(&sc, LAST_MSG, 0x80);
	sc.msgout_buf[0] = 0x80;
	sc.msgout_len = sc.msgout_index = 1;
	const int done = ahc_env_ndone;
	KT_EXPECT_EQ(ahc_handle_msg_reject(&sc, &d), 0);
	KT_EXPECT(strstr(ahc_env_console(), "ahc0:A:2: Message reject for 80 -- ignored\n") !=
	    nullptr);
	KT_EXPECT_EQ(ahc_env_ndone, done);
	// Booting quietly, the same reject says nothing.
	boothowto = 0;
	ahc_env_console_start();
	sc.msgout_buf[0] = 0x80;
	sc.msgout_len = sc.msgout_index = 1;
	KT_EXPECT_EQ(ahc_handle_msg_reject(&sc, &d), 0);
	KT_EXPECT(strstr(ahc_env_console(), "Message reject for") == nullptr);
	KT_EXPECT_EQ(ahc_env_ndone, done);
}

KTEST(aic7xxx_intr, attach_offers_the_channel_and_resets_the_bus_when_asked)
{
	const struct {
		uint32_t flags;
		int resets;
	} cases[] = {
		{0, 0},
		{AHC_RESET_BUS_A, 1},
	};
	for (const auto &c : cases) {
		start();
		ahc_intr_enable(&sc, 0);
		static struct device dev;
		sc.sc_dev = &dev;
		sc.flags |= c.flags;
		ahc_env_nbuses = ahc_env_pmf_registered = 0;
		KT_EXPECT_EQ(ahc_attach(&sc), 1);
		KT_EXPECT(strstr(ahc_env_console(),
		    "ahc0: aic7890/91: Ultra2 Wide Channel A, SCSI Id=7, 32/253 SCBs\n") != nullptr);
		KT_ASSERT_EQ(ahc_env_nbuses, 1);
		struct scsipi_channel *chan = ahc_env_buses[0];
		KT_EXPECT(chan == &sc.sc_channel);
		KT_EXPECT_EQ(chan->chn_targets, 16);
		KT_EXPECT_EQ(chan->chn_luns, 8);
		KT_EXPECT_EQ(chan->chn_own_id, 7);
		KT_EXPECT_EQ(chan->chn_opts & CHN_F_EXPANDABLE, CHN_F_EXPANDABLE);
		KT_EXPECT_EQ(sc.sc_adapter.hba_nchan, 1);
		KT_EXPECT_EQ(sc.sc_adapter.hba_slots, sc.scb_data->numscbs - 1);
		KT_EXPECT(sc.sc_adapter.hba_request == ahc_action);
		KT_EXPECT(sc.pause & INTEN);
		KT_EXPECT_EQ(ahc_env_pmf_registered, 1);
		KT_EXPECT_EQ(ahc_env_hook("ahc.bus_resets", 0), c.resets);
		// Requests through the channel reach the disk.
		issue(&xs[0], 0, 4);
		drain();
		KT_EXPECT_EQ(xs[0].xs_result, c.resets ? XS_R_HAVE_SENSE : XS_R_OK);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
	}
}

namespace {

uint32_t fuzz_state = 0x2545f491;

uint32_t
fuzz_next(void)
{
	fuzz_state ^= fuzz_state << 13;
	fuzz_state ^= fuzz_state >> 17;
	fuzz_state ^= fuzz_state << 5;
	return fuzz_state;
}

// A tag still in the input queue ahead of the sequencer's position names a
// command the chip has not fetched: it cannot stop on it or complete it.
bool
fetched(uint8_t tag)
{
	u_int pos;
	if (sc.features & AHC_QUEUE_REGS) {
		pos = ahc_inb(&sc, SNSCB_QOFF);
		ahc_outb(&sc, SNSCB_QOFF, (uint8_t)pos);
	} else {
		pos = ahc_inb(&sc, QINPOS);
	}
	for (; pos != sc.qinfifonext; pos = (pos + 1) & 0xff)
		if (sc.qinfifo[pos] == tag)
			return false;
	return true;
}

// One stop of the chip with what the fuzz draws: a sequencer request code
// (those the program raises with an SCB at hand), a bad status with the
// status byte drawn, a SCSI interrupt with status bits, a completion-queue
// tag, a completion with drawn residual and status bytes, or all ones.
void
fuzz_stop(bool held)
{
	static const uint8_t codes[] = {0x01, 0x11, 0x21, 0x41, 0x51, 0x81, 0x91, 0xa1, 0xb1};
	static const uint8_t phases[] = {P_DATAOUT, P_DATAIN, P_COMMAND, P_MESGOUT, P_STATUS,
	    P_MESGIN, P_BUSFREE};
	// A chip that stopped by itself (a status, a time-out) is left to it.
	if (ahc_inb(&sc, INTSTAT) & 0x0f)
		return;
	// The connection the chip names is one it runs.
	ahc_pause(&sc);
	struct scb *scb;
	LIST_FOREACH(scb, &sc.pending_scbs, pending_links)
		if ((scb->flags & SCB_ACTIVE) && fetched(scb->hscb->tag))
			break;
	const uint8_t slot = (uint8_t)(fuzz_next() % 32);
	// Only a command the chip still holds can be the one it names.
	const bool real = held && scb != nullptr && (fuzz_next() & 3);
	ahc_outb(&sc, SCBPTR, slot);
	ahc_outb(&sc, SCB_TAG, real ? scb->hscb->tag : (uint8_t)fuzz_next());
	ahc_outb(&sc, SCB_NEXT, SCB_LIST_NULL);
	ahc_outb(&sc, SEQ_FLAGS, (uint8_t)(fuzz_next() & 0xe0));
	ahc_outb(&sc, LASTPHASE, phases[fuzz_next() % 7]);
	ahc_outb(&sc, SCSISIGO, phases[fuzz_next() % 6]);
	ahc_outb(&sc, SAVED_SCSIID, 0x07);
	ahc_outb(&sc, SAVED_LUN, 0);
	// A list naming a slot without an SCB is fatal by design: the waiting
	// list holds the staged slot only for a selection time-out of a
	// command (the program completes nothing it still has to select).
	ahc_outb(&sc, WAITING_SCBH, SCB_LIST_NULL);
	for (u_int i = 0; i < 8; i++)
		ahc_outb(&sc, SCB_RESIDUAL_DATACNT + i, (uint8_t)fuzz_next());
	switch (fuzz_next() % 6) {
	case 4:
		// A status the chip stopped for, as it wrote it back to the SCB.
		if (real) {
			static const uint8_t status[] = {0x00, 0x02, 0x08, 0x18, 0x22, 0x28, 0x40};
			scb->hscb->shared_data.status.scsi_status = (fuzz_next() & 1) ?
			    status[fuzz_next() % sizeof(status)] : (uint8_t)fuzz_next();
			scb->hscb->sgptr = fuzz_next() & (SG_RESID_VALID | SG_FULL_RESID | SG_LIST_NULL);
			ahc_env_hook("ahc.intstat", 0x71);
			break;
		}
		[[fallthrough]];
	case 0:
		ahc_env_hook("ahc.intstat", codes[fuzz_next() % sizeof(codes)]);
		break;
	case 5:
		// A completion of a held command with the residual the chip
		// returned: its flags, a pointer into the list, past it or
		// anywhere, and a count.
		if (real) {
			struct hardware_scb *h = scb->hscb;
			const uint32_t at[] = {(uint32_t)scb->sg_list_phys,
			    (uint32_t)scb->sg_list_phys + 8 * (fuzz_next() % 4),
			    (uint32_t)scb->sg_list_phys - 8, fuzz_next() & SG_PTR_MASK, SG_LIST_NULL};
			h->sgptr = fuzz_next() & (SG_RESID_VALID | SG_FULL_RESID | SG_LIST_NULL);
			h->shared_data.status.residual_sgptr = at[fuzz_next() % 5];
			h->shared_data.status.residual_datacnt = fuzz_next();
			h->shared_data.status.scsi_status = (uint8_t)fuzz_next();
			sc.qoutfifo[sc.qoutfifonext] = h->tag;
			ahc_env_hook("ahc.intstat", CMDCMPLT);
			break;
		}
		[[fallthrough]];
	case 1: {
		static const uint8_t bits[] = {0x80, 0x20, 0x04, 0x08, 0x00};
		const uint8_t bit = bits[fuzz_next() % 5];
		ahc_env_hook("ahc.set", SSTAT1 << 8 | bit);
		if (bit == 0x80 && real)
			ahc_outb(&sc, WAITING_SCBH, slot);
		if (fuzz_next() & 1)
			ahc_outb(&sc, SIMODE1, ahc_inb(&sc, SIMODE1) | ENBUSFREE);
		ahc_env_hook("ahc.intstat", SCSIINT);
		break;
	}
	case 2: {
		// Any tag but one the chip has yet to fetch.
		uint8_t tag = (uint8_t)(fuzz_next() % 255);
		if (!fetched(tag))
			tag = (uint8_t)(sc.scb_data->numscbs + tag % (255 - sc.scb_data->numscbs));
		sc.qoutfifo[sc.qoutfifonext] = tag;
		ahc_env_hook("ahc.intstat", CMDCMPLT);
		break;
	}
	default:
		ahc_env_hook("ahc.gone", 1);
		break;
	}
}

// Rounds of commands, each with one drawn chip stop; what is left ends
// through the time-outs. Every command ends, once.
void
fuzz_rounds(void)
{
	start();
	sc.features |= AHC_REMOVABLE;
	int hard_errors = 0;
	for (int round = 0; round < 200; round++) {
		const int n = 1 + (int)(fuzz_next() % 3);
		const int before = ahc_env_ndone;
		const int64_t chip_resets = ahc_env_hook("ahc.count", 4);
		const bool held = fuzz_next() & 1;
		ahc_env_hook("ahc.hold", held);
		for (int i = 0; i < n; i++)
			issue(&xs[i], 0, fuzz_next() % 2 ? fuzz_next() % 8192 : 9000, fuzz_next() & 1);
		fuzz_stop(held);
		drain();
		// A pulled card comes back: what it held is still to end.
		ahc_env_hook("ahc.gone", 0);
		drain();
		// Whatever is left ends through the time-outs of the commands the
		// chip holds; one waiting behind another untagged one starts when
		// that one ends.
		ahc_env_hook("ahc.hold", 1);
		for (int t = 0; t < 20; t++) {
			// Every command the chip holds times out in its turn.
			struct scb *held[4];
			int nheld = 0;
			struct scb *q;
			LIST_FOREACH(q, &sc.pending_scbs, pending_links)
				if ((q->flags & SCB_ACTIVE) && nheld < 4)
					held[nheld++] = q;
			if (nheld == 0)
				break;
			for (int k = 0; k < nheld; k++) {
				bool still = false;
				LIST_FOREACH(q, &sc.pending_scbs, pending_links)
					still |= q == held[k] && (q->flags & SCB_ACTIVE);
				if (!still)
					continue;
				ahc_env_hook("ahc.intstat", 0);
				ahc_timeout(held[k]);
				drain();
			}
		}
		// A hard error leaves the adapter down (a command the untagged
		// queue released to it stays there): a fresh one goes on.
		if (ahc_env_hook("ahc.count", 4) != chip_resets) {
			hard_errors++;
			start();
			sc.features |= AHC_REMOVABLE;
			continue;
		}
		KT_ASSERT(LIST_FIRST(&sc.pending_scbs) == nullptr);
		for (int i = 0; i < n; i++)
			KT_ASSERT(xs[i].xs_state & XS_ST_DONE);
		KT_ASSERT_EQ(ahc_env_ndone - before, n);
	}
	// Nothing the fuzz draws is a hard error to a removable card.
	KT_EXPECT_EQ(hard_errors, 0);
}

} // namespace

KTEST(aic7xxx_fuzz, interrupt_codes_and_completion_tags)
{
	fuzz_state = ktest_seed(fuzz_state);
	fuzz_rounds();
}

KTEST(aic7xxx_fuzz, interrupt_codes_and_completion_tags_known_seeds)
{
	// Seeds that once drew a completion of a command still in the input
	// queue (its tag left there to be found by the next search), and a
	// time-out waiting on a leftover tag of a command not yet started.
	static const uint32_t seeds[] = {2, 7, 8, 0x1234567};
	for (uint32_t seed : seeds) {
		fuzz_state = seed;
		fuzz_rounds();
	}
}

KTEST(aic7xxx_intr, a_polled_request_waits_inline_and_times_out_when_nothing_comes)
{
	const struct {
		bool held;
		bool quiet;
	} cases[] = {
		{false, false},
		{true, false},
		{true, true},
	};
	for (const auto &c : cases) {
		start();
		ahc_env_hook("ahc.hold", c.held);
		const int arms = ahc_env_callout_resets;
		memset(&xs[0], 0, sizeof(xs[0]));
		xs[0].xs_owner = &periph[0];
		const uint8_t tur[6] = {0, 0, 0, 0, 0, 0};
		memcpy(xs[0].xs_cdbbuf, tur, sizeof(tur));
		xs[0].xs_cdb = xs[0].xs_cdbbuf;
		xs[0].xs_cdblen = 6;
		xs[0].xs_ctl = XS_CTL_POLLED | (c.quiet ? XS_CTL_QUIET : 0);
		xs[0].xs_time_ms = 50;
		ahc_action(&sc.sc_channel, SCSIPI_REQ_RUN, &xs[0]);
		const char *con = ahc_env_console();
		if (!c.held) {
			// Done before the request routine returns, no time-out armed.
			KT_EXPECT(xs[0].xs_state & XS_ST_DONE);
			KT_EXPECT_EQ(xs[0].xs_result, XS_R_OK);
			KT_EXPECT_EQ(ahc_env_callout_resets, arms);
			KT_EXPECT_EQ(strstr(con, "not responding"), nullptr);
		} else {
			KT_EXPECT(strstr(con, "ahc0: board is not responding\n") != nullptr);
			KT_EXPECT_EQ(strstr(con, "cmd fail\n") != nullptr, !c.quiet);
			// The time-out handler took over: a device reset is queued.
			KT_EXPECT(strstr(con, "Queuing a BDR SCB\n") != nullptr);
			KT_EXPECT_EQ(ahc_env_callout_ticks, 2 * hz);
		}
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
	}
}

namespace {

// One PCI function as the attachment sees it: an I/O window on the chip
// model (probed by writing all ones), an interrupt line that can refuse
// to map, and an aic7890/91's identity unless a case changes it.
pcireg_t pcfg[64];
bool pintr_ok, pintr_refuse;
int pintr_established;

pcireg_t
p_conf_read(void *, pci_tag, int reg)
{
	return pcfg[reg / 4];
}

void
p_conf_write(void *, pci_tag, int reg, pcireg_t v)
{
	if (reg == PCI_MAPREG_START)
		v = (v & ~0xffu) | PCI_MAPREG_TYPE_IO;	// a 256-byte window
	else if (reg == PCI_MAPREG_START + 4)
		v = 0;	// no memory window
	pcfg[reg / 4] = v;
}

int
p_intr_map(const struct pci_attach_record *, pci_intr_handle *ih)
{
	*ih = 5;
	return pintr_ok ? 0 : 1;
}

const char *
p_intr_string(void *, pci_intr_handle)
{
	return "irq 5";
}

void *
p_intr_establish(void *, pci_intr_handle, int, int (*)(void *), void *)
{
	if (pintr_refuse)
		return nullptr;
	pintr_established++;
	return &pintr_established;
}

int
p_bs_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = a;
	return 0;
}

} // namespace

KTEST(aic7xxx_intr, the_pci_attachment_brings_up_the_chip_and_offers_its_bus)
{
	const struct {
		pcireg_t device;
		bool io_window, intr;
		const char *line;	// the console shows it
		bool attached;
		bool refuse = false;	// the interrupt maps but cannot be established
	} cases[] = {
		{0x001f, true, true, ": Adaptec aic7890/91 Ultra2 SCSI adapter\n", true},
		{0x001f, true, true, "ahc0: interrupting at irq 5\n", true},
		{0x001f, true, true, "ahc0: aic7890/91: Ultra2 Wide Channel A, SCSI Id=7, 32/253 SCBs\n",
		    true},
		{0x0015, true, true, nullptr, false},	// a device the table does not handle
		{0x001f, false, true, ": unable to map registers\n", false},
		{0x001f, true, false, "ahc0: couldn't map interrupt\n", false},
		{0x001f, true, true, "ahc0: couldn't establish interrupt at irq 5\n", false, true},
	};
	for (const auto &c : cases) {
		mem_fixture_init();
		ahc_env_softc(&sc);
		KT_ASSERT_EQ(ahc_env_hook("ahc.disk", 0), 0);
		static struct bus_space iot;
		iot = ahc_env_bs;
		iot.bs_map = p_bs_map;
		memset(pcfg, 0, sizeof(pcfg));
		pcfg[0] = c.device << 16 | 0x9005;
		pcfg[2] = 0x01000001;
		pcfg[PCI_MAPREG_START / 4] =
		    c.io_window ? (AHC_ENV_BASE | PCI_MAPREG_TYPE_IO) : 0;
		pintr_ok = c.intr;
		pintr_refuse = c.refuse;
		pintr_established = 0;
		static struct pci_chipset_tag pc;
		pc = {};
		pc.conf_read = p_conf_read;
		pc.conf_write = c.io_window ? p_conf_write : [](void *, pci_tag, int reg, pcireg_t v) {
			pcfg[reg / 4] = reg == PCI_MAPREG_START || reg == PCI_MAPREG_START + 4 ? 0 : v;
		};
		pc.intr_map = p_intr_map;
		pc.intr_string = p_intr_string;
		pc.intr_establish = p_intr_establish;
		struct pci_attach_record pa = {};
		pa.iot = pa.memt = &iot;
		pa.dmat = &tsup_dma_tag;
		pa.pc = &pc;
		pa.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM;
		pa.device = 3;
		pa.id = pcfg[0];
		pa.class_ = pcfg[2];
		static struct device dev;
		dev = {};
		strlcpy(dev.dv_xname, "ahc0", sizeof(dev.dv_xname));
		dev.dv_private = &sc;
		dev.dv_properties = nullptr;	// no properties: the defaults
		ahc_env_nbuses = 0;
		ahc_env_console_start();
		ahc_pci_attach(nullptr, &dev, &pa);
		if (c.line != nullptr)
			KT_EXPECT(strstr(ahc_env_console(), c.line) != nullptr);
		else
			KT_EXPECT_EQ(ahc_env_console()[0], '\0');
		KT_EXPECT_EQ(ahc_env_nbuses, c.attached ? 1 : 0);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
		if (!c.attached)
			continue;
		KT_EXPECT_EQ(pintr_established, 1);
		KT_EXPECT(pcfg[PCI_COMMAND_STATUS_REG / 4] & PCI_COMMAND_MASTER_ENABLE);
		KT_EXPECT(pcfg[DEVCONFIG / 4] & PCIERRGENDIS);
		KT_EXPECT(sc.bus_intr == ahc_pci_intr);
		KT_EXPECT(sc.flags & AHC_TERM_ENB_A);
		// A request offered on the attached bus reaches the disk.
		for (int i = 0; i < 16; i++) {
			periph[i].periph_tgt = i;
			periph[i].periph_lunno = 0;
			periph[i].periph_bus = &sc.sc_channel;
		}
		dbuf = (uint8_t *)kmem_alloc(8192, KM_SLEEP);
		dbuf = (uint8_t *)(((uintptr_t)dbuf + 4095) & ~(uintptr_t)4095);
		ahc_env_ndone = 0;
		// Without a SEEPROM the defaults reset the bus at attach, so the
		// disk first reports that reset, then reads.
		KT_EXPECT_EQ(ahc_env_hook("ahc.bus_resets", 0), 1);
		issue(&xs[0], 0, 4);
		drain();
		KT_EXPECT_EQ(xs[0].xs_result, XS_R_HAVE_SENSE);
		issue(&xs[1], 0, 4);
		drain();
		KT_EXPECT_EQ(xs[1].xs_result, XS_R_OK);
		// A bus that will not go keeps the adapter; then it goes, with its
		// interrupt off and its power handler and SCBs gone.
		const int registered = ahc_env_pmf_registered;
		ahc_env_detaches = 0;
		ahc_env_detach_answer = EBUSY;
		KT_EXPECT_EQ(ahc_detach(&sc, 0), EBUSY);
		KT_EXPECT(sc.scb_data != nullptr);
		KT_EXPECT_EQ(ahc_env_pmf_registered, registered);
		ahc_env_detach_answer = 0;
		KT_EXPECT_EQ(ahc_detach(&sc, 0), 0);
		KT_EXPECT_EQ(ahc_env_detaches, 2);
		KT_EXPECT_EQ(ahc_env_pmf_registered, registered - 1);
		KT_EXPECT_EQ(sc.scb_data, nullptr);
		KT_EXPECT_EQ(ahc_inb(&sc, HCNTRL) & INTEN, 0);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
	}
}

// A command the sequencer has not fetched yet (its tag still between the
// sequencer's position and the input index) that times out: the count
// search of the queues finds it, so the bus is reset at once; the command
// ends timed out, the recovery freeze is released, and the adapter works
// after it.
KTEST(aic7xxx_intr, a_command_still_in_the_input_queue_times_out_with_an_immediate_bus_reset)
{
	start();
	ahc_env_hook("ahc.hold", 1);
	issue(&xs[0], 0, 2);
	const int64_t pos = ahc_env_hook("ahc.reg", 0xf6);
	ahc_env_hook("ahc.set", 0xf6 << 8 | ((pos - 1) & 0xff));
	ahc_env_callout_func(ahc_env_callout_arg);
	KT_EXPECT(strstr(ahc_env_console(), ": Immediate reset.  Flags = 0x") != nullptr);
	KT_EXPECT(strstr(ahc_env_console(), "ahc0: Issued Channel A Bus Reset. 1 SCBs aborted\n") !=
	    nullptr);
	KT_EXPECT(strstr(ahc_env_console(), "Queuing a BDR SCB") == nullptr);
	KT_EXPECT_EQ(ahc_env_hook("ahc.bus_resets", 0), 1);
	KT_EXPECT_EQ(ahc_env_ndone, 1);
	KT_EXPECT_EQ(xs[0].xs_result, XS_R_TIMED_OUT);
	KT_EXPECT_EQ(ahc_env_chan_freezes, 1);
	KT_EXPECT_EQ(ahc_env_chan_thaws, 1);
	KT_EXPECT_EQ(LIST_FIRST(&sc.pending_scbs), nullptr);
	ahc_env_hook("ahc.hold", 0);
	issue(&xs[1], 0, 3);
	drain();
	KT_EXPECT_EQ(xs[1].xs_result, XS_R_HAVE_SENSE);
	KT_EXPECT_EQ(xs[1].xs_sensebuf[2] & 0x0f, 0x06);
}

// Two slots of the disconnected list naming each other: the walk stops
// with the loop message instead of going round for ever.
KTEST(aic7xxx_intr, DISABLED_a_disconnected_list_that_comes_round_again_panics)
{
	start();
	ktest_console_to_host();
	for (uint8_t slot = 3; slot <= 4; slot++) {
		ahc_outb(&sc, SCBPTR, slot);
		ahc_outb(&sc, SCB_TAG, 0);
		ahc_outb(&sc, SCB_NEXT, slot == 3 ? 4 : 3);
	}
	ahc_outb(&sc, DISCONNECTED_SCBH, 3);
	(void)ahc_search_disc_list(&sc, 1, 'A', 0, SCB_LIST_NULL, 0, 0, 1);
}

namespace {

uint32_t
reg32(u_int off)
{
	return (uint32_t)ahc_inb(&sc, off) | (uint32_t)ahc_inb(&sc, off + 1) << 8 |
	    (uint32_t)ahc_inb(&sc, off + 2) << 16 | (uint32_t)ahc_inb(&sc, off + 3) << 24;
}

void
put32(u_int off, uint32_t v)
{
	for (u_int i = 0; i < 4; i++)
		ahc_outb(&sc, off + i, (uint8_t)(v >> (8 * i)));
}

// A command the sequencer took and holds, its SCB the current one.
struct scb *
held_command()
{
	start();
	ahc_env_hook("ahc.hold", 1);
	issue(&xs[0], 0, 0);
	struct scb *scb = LIST_FIRST(&sc.pending_scbs);
	if (scb == nullptr)
		return nullptr;
	ahc_pause(&sc);
	ahc_outb(&sc, SCB_TAG, scb->hscb->tag);
	return scb;
}

} // namespace

// The sequencer asks for the data pointers again (code 0x51): the host
// address is the element's address moved on by what was done, the counts
// the residual, byte by byte; on an aic7880 the transfer count too. A
// pointer past the list is left alone.
KTEST(aic7xxx_intr, restored_data_pointers_are_the_element_less_its_residual)
{
	const struct {
		bool ultra2;
		uint32_t resid;
	} cases[] = {{true, 100}, {true, 0x0123}, {false, 0x1ff}};
	for (const auto &c : cases) {
		struct scb *scb = held_command();
		KT_ASSERT_NE(scb, nullptr);
		if (!c.ultra2)
			sc.features &= ~AHC_ULTRA2;
		const struct ahc_dma_seg *sg = &scb->sg_list[0];
		put32(SCB_RESIDUAL_SGPTR, (uint32_t)scb->sg_list_phys | 0x05);
		put32(SCB_RESIDUAL_DATACNT, 0xab000000u | c.resid);
		put32(HADDR, 0);
		for (u_int i = 0; i < 3; i++) {
			ahc_outb(&sc, HCNT + i, 0xee);
			ahc_outb(&sc, STCNT + i, 0xee);
		}
		ahc_handle_seqint(&sc, 0x51 | SEQINT);
		KT_EXPECT_EQ(reg32(HADDR), sg->addr + (sg->len & AHC_SG_LEN_MASK) - c.resid);
		for (u_int i = 0; i < 3; i++) {
			const uint8_t b = (uint8_t)(c.resid >> (8 * i));
			KT_EXPECT_EQ(ahc_inb(&sc, HCNT + i), b);
			KT_EXPECT_EQ(ahc_inb(&sc, STCNT + i), c.ultra2 ? 0xee : b);
		}
		KT_EXPECT(!ahc_is_paused(&sc));
	}
	// A pointer 64 elements on: nothing written.
	struct scb *scb = held_command();
	KT_ASSERT_NE(scb, nullptr);
	put32(SCB_RESIDUAL_SGPTR, (uint32_t)scb->sg_list_phys + 8 * AHC_NSEG);
	put32(HADDR, 0x5a5a5a5a);
	ahc_handle_seqint(&sc, 0x51 | SEQINT);
	KT_EXPECT_EQ(reg32(HADDR), 0x5a5a5a5au);
}

// A reconnecting target with no SCB for it (code 0x31) is sent BUS DEVICE
// RESET: the message queued alone, ATN raised, selections out stopped.
KTEST(aic7xxx_intr, a_reconnection_without_an_scb_is_sent_a_device_reset)
{
	start();
	ahc_pause(&sc);
	ahc_outb(&sc, SCSISEQ, 0xff);
	ahc_outb(&sc, MSG_OUT, 0);
	sc.msgout_len = 5;
	sc.msgout_index = 3;
	ahc_handle_seqint(&sc, 0x31 | SEQINT);
	KT_EXPECT_EQ(ahc_inb(&sc, SCSISEQ), ENSELI | ENRSELI | ENAUTOATNP);
	KT_EXPECT_EQ(ahc_inb(&sc, MSG_OUT), 0xff);
	KT_EXPECT_EQ(sc.msgout_buf[0], 0x0c);
	KT_EXPECT_EQ(sc.msgout_len, 1u);
	KT_EXPECT_EQ(sc.msgout_index, 0u);
	KT_EXPECT_EQ(sc.msg_type, MSG_TYPE_INITIATOR_MSGOUT);
	KT_EXPECT(strstr(ahc_env_console(), "no active SCB for reconnecting target") != nullptr);
}

// A protocol violation (code 0x21): in a data or command phase the bus is
// reset; in any other the connection is aborted, by the ABORT message
// when no SCB is known (a target that sent no IDENTIFY), else by the SCB,
// which fails. Each is said with its reason.
KTEST(aic7xxx_intr, a_protocol_violation_aborts_or_resets_by_phase)
{
	const struct {
		uint8_t seq_flags, lastphase;
		bool known;		// SCB_TAG names the held command
		bool reset;
		const char *says;
	} cases[] = {
		{0x80, P_MESGIN, true, false, "Target did not send an IDENTIFY message"},
		{0x80, P_STATUS, true, false, "Target did not send an IDENTIFY message"},
		{0x80, P_MESGOUT, true, false, "Target did not send an IDENTIFY message"},
		{0x80, P_DATAOUT, true, true, "Target did not send an IDENTIFY message"},
		{0x80, P_DATAIN, true, true, "Target did not send an IDENTIFY message"},
		{0x80, P_DATAIN_DT, true, true, "Target did not send an IDENTIFY message"},
		{0x80, P_COMMAND, true, true, "Target did not send an IDENTIFY message"},
		{0x40, P_MESGIN, true, false, "No or incomplete CDB sent to device."},
		{0x00, P_STATUS, true, false, "Completed command without status."},
		{0x40, P_COMMAND, true, true, "No or incomplete CDB sent to device."},
		{0x00, P_MESGIN, false, true, "No SCB found during protocol violation"},
		{0x01, P_MESGIN, true, false, "Unknown protocol violation."},	// status came
	};
	for (const auto &c : cases) {
		struct scb *scb = held_command();
		KT_ASSERT_NE(scb, nullptr);
		if (!c.known)
			ahc_outb(&sc, SCB_TAG, 0xfe);
		ahc_outb(&sc, SEQ_FLAGS, c.seq_flags);
		ahc_outb(&sc, LASTPHASE, c.lastphase);
		ahc_outb(&sc, SCB_CONTROL, c.seq_flags == 0x01 ? SCB_STATUS_RCVD : 0);
		ahc_outb(&sc, SCSISEQ, 0x7a);
		ahc_outb(&sc, MSG_OUT, 0x08);
		sc.msgout_buf[0] = 0x55;
		sc.msgout_len = 3;
		const int64_t resets = ahc_env_hook("ahc.bus_resets", 0);
		ahc_handle_seqint(&sc, 0x21 | SEQINT);
		KT_EXPECT(strstr(ahc_env_console(), c.says) != nullptr);
		KT_EXPECT_EQ(ahc_env_hook("ahc.bus_resets", 0) - resets, c.reset ? 1 : 0);
		if (c.reset) {
			KT_EXPECT(strstr(ahc_env_console(), "Issued Channel A Bus Reset.") != nullptr);
			continue;
		}
		KT_EXPECT(strstr(ahc_env_console(), "Attempting to abort.") != nullptr);
		KT_EXPECT_EQ(ahc_inb(&sc, SCSISEQ), 0x3a);	// no more selections out
		KT_EXPECT_EQ(ahc_inb(&sc, MSG_OUT), 0xff);
		const bool by_scb = c.seq_flags != 0x80;
		KT_EXPECT_EQ((scb->flags & SCB_ABORT) != 0, by_scb);
		KT_EXPECT_EQ(sc.msgout_buf[0], by_scb ? 0x55 : 0x0d);
		KT_EXPECT_EQ(sc.msgout_len, by_scb ? 3u : 1u);
		if (by_scb)
			KT_EXPECT_EQ(xs[0].xs_result, XS_R_DRVFAIL);
		else
			KT_EXPECT_EQ(sc.msg_type, MSG_TYPE_INITIATOR_MSGOUT);
	}
}

// An odd byte left of a wide read (code 0x41) is one more byte of
// residual; when that count outgrows the element the pointer names the
// one before, the pointer moves back to it with a residual of one. Only
// a read that saw its data phase is touched, and not when the list had
// ended on the odd byte.
KTEST(aic7xxx_intr, a_wide_residue_adds_a_byte_and_may_move_the_pointer_back)
{
	const struct {
		bool in, data_seen, ended;
		uint32_t sg_index, resid;	// the element after the current one
		uint32_t want_sgptr_index, want_resid;
	} cases[] = {
		{true, true, false, 2, 0x0ff, 2, 0x100},	// fits the element
		{true, true, false, 2, 0x100, 1, 0x001},	// moves back one
		{true, true, false, 1, 0x3ff, 1, 0x400},	// the first: nowhere to go
		{true, true, false, 3, 0x100, 2, 0x001},	// from the list's end
		{true, true, false, 4, 0x050, 4, 0x051},	// past the list: kept
		{false, true, false, 2, 0x0ff, 2, 0x0ff},	// a write
		{true, false, false, 2, 0x0ff, 2, 0x0ff},	// no data phase
		{true, true, true, 2, 0x0ff, 2, 0x0ff},	// ended on the odd byte
	};
	for (const auto &c : cases) {
		struct scb *scb = held_command();
		KT_ASSERT_NE(scb, nullptr);
		if (!c.in)
			xs[0].xs_ctl = (xs[0].xs_ctl & ~XS_CTL_IN) | XS_CTL_OUT;
		scb->sg_count = 3;
		for (int i = 0; i < 3; i++) {
			scb->sg_list[i].addr = 0x100000u + 0x1000u * (uint32_t)i;
			scb->sg_list[i].len = 0x100;
		}
		ahc_outb(&sc, SEQ_FLAGS, c.data_seen ? 0x20 : 0xdf);
		ahc_outb(&sc, DATA_COUNT_ODD, 1);
		const uint32_t base = (uint32_t)scb->sg_list_phys;
		put32(SCB_RESIDUAL_SGPTR, (base + 8 * c.sg_index) | (c.ended ? (uint32_t)SG_LIST_NULL : 0u));
		put32(SCB_RESIDUAL_DATACNT, c.resid);
		ahc_handle_seqint(&sc, 0x41 | SEQINT);
		KT_EXPECT_EQ(reg32(SCB_RESIDUAL_DATACNT), c.want_resid);
		KT_EXPECT_EQ(reg32(SCB_RESIDUAL_SGPTR) & SG_PTR_MASK, base + 8 * c.want_sgptr_index);
	}
}

// A parity error (SCSI interrupt, SSTAT1 bit 2) is blamed on the phase in
// progress when data comes in, else on the last phase; the initiator
// answers with the message that phase takes (INITIATOR DETECTED ERROR
// after data in or status, MESSAGE PARITY ERROR after a message in, none
// after what we sent), or leaves it for the message loop already under
// way; a DT chip told of an unexpected DT phase always answers with
// INITIATOR DETECTED ERROR. The SCB is marked.
KTEST(aic7xxx_intr, a_parity_error_answers_with_the_message_its_phase_takes)
{
	const struct {
		uint8_t curphase, lastphase;
		bool in_loop, dt;
		uint8_t sstat2;
		int msg;	// -1: MSG_OUT untouched
		const char *says;
	} cases[] = {
		{P_DATAIN, P_COMMAND, false, false, 0, 0x05, "parity error detected in Data-in phase"},
		{P_DATAIN_DT, P_MESGIN, false, false, 0, 0x05,
		    "parity error detected in DT Data-in phase"},
		{P_MESGOUT, P_MESGIN, false, false, 0, 0x09,
		    "parity error detected in Message-in phase"},
		{P_MESGOUT, P_STATUS, false, false, 0, 0x05, "parity error detected in Status phase"},
		{P_MESGOUT, P_DATAOUT, false, false, 0, -1, "parity error detected in Data-out phase"},
		{P_STATUS, P_COMMAND, false, false, 0, -1, "parity error detected in Command phase"},
		{P_MESGOUT, P_MESGIN, true, false, 0, -1, "parity error detected in Message-in phase"},
		{P_MESGOUT, P_DATAOUT, false, true, 0x01, 0x05, "Unexpected non-DT Data Phase"},
		{P_MESGOUT, P_DATAOUT, false, true, 0x08, -1, "CRC Value Mismatch"},
		{P_MESGOUT, P_DATAOUT, false, true, 0x04, -1, "No terminal CRC packet"},
		{P_MESGOUT, P_DATAOUT, false, true, 0x02, -1, "Illegal CRC packet request"},
		{P_MESGOUT, P_DATAOUT, false, false, 0x0f, -1, "parity error detected in Data-out"},
	};
	for (const auto &c : cases) {
		struct scb *scb = held_command();
		KT_ASSERT_NE(scb, nullptr);
		if (c.dt)
			sc.features |= AHC_DT;
		ahc_outb(&sc, SEQ_FLAGS, 0);
		ahc_outb(&sc, LASTPHASE, c.lastphase);
		ahc_env_hook("ahc.set", (int64_t)SCSISIGI << 8 | c.curphase);
		ahc_env_hook("ahc.set", (int64_t)SSTAT0 << 8 | 0);
		ahc_env_hook("ahc.set", (int64_t)SSTAT1 << 8 | 0x07);
		ahc_env_hook("ahc.set", (int64_t)SSTAT2 << 8 | c.sstat2);
		ahc_outb(&sc, MSG_OUT, 0x33);
		sc.msg_type = c.in_loop ? MSG_TYPE_INITIATOR_MSGIN : MSG_TYPE_NONE;
		sc.send_msg_perror = 0;
		ahc_handle_scsiint(&sc, 0);
		KT_EXPECT(strstr(ahc_env_console(), c.says) != nullptr);
		KT_EXPECT_EQ(ahc_inb(&sc, MSG_OUT), c.msg < 0 ? 0x33 : c.msg);
		KT_EXPECT_EQ(sc.send_msg_perror != 0, c.in_loop);
		KT_EXPECT((scb->flags & SCB_TRANSMISSION_ERROR) != 0);
		KT_EXPECT_EQ(ahc_inb(&sc, SSTAT1), 0x03);	// only the parity bit cleared
		// A DT chip says each of the status bits it saw, and no other.
		static const struct {
			uint8_t bit;
			const char *line;
		} dt_lines[] = {{0x08, "CRC Value Mismatch"}, {0x04, "No terminal CRC packet"},
		    {0x02, "Illegal CRC packet request"}, {0x01, "DT Data Phase"}};
		for (const auto &l : dt_lines)
			KT_EXPECT_EQ(strstr(ahc_env_console(), l.line) != nullptr,
			    c.dt && (c.sstat2 & l.bit) != 0);
	}
}

// The other SCSI interrupts: a transceiver change on an Ultra2 chip is
// said with its new mode and resets the channel (driving the reset only
// when the bus went single-ended); a reset from elsewhere resets our side
// without driving one; a bus free nobody asked for and nothing at all are
// said and cleared.
KTEST(aic7xxx_intr, each_scsi_interrupt_is_said_and_handled)
{
	const struct {
		uint8_t sstat0, sstat1, sblkctl, simode1;
		int resets;		// bus resets driven
		bool ended;		// the held command ended by a bus reset
		const char *says;
	} cases[] = {
		{0x08, 0x00, 0x08, 0x00, 0, true, "Transceiver State Has Changed to LVD mode"},
		{0x08, 0x00, 0x07, 0x00, 1, true, "Transceiver State Has Changed to SE mode"},
		{0x07, 0x20, 0x00, 0x00, 0, true, "Someone reset channel A"},
		{0x00, 0x08, 0x00, 0x00, 0, false, "Missing case in ahc_handle_scsiint. status = 8"},
		{0x00, 0x00, 0x00, 0x00, 0, false, "Spurious SCSI interrupt"},
		{0x00, 0x01, 0x00, 0x00, 0, false, "Spurious SCSI interrupt"},
	};
	for (const auto &c : cases) {
		struct scb *scb = held_command();
		KT_ASSERT_NE(scb, nullptr);
		ahc_outb(&sc, SEQ_FLAGS, 0);
		ahc_env_hook("ahc.set", (int64_t)SBLKCTL << 8 | c.sblkctl);
		ahc_outb(&sc, SIMODE1, c.simode1);
		ahc_env_hook("ahc.set", (int64_t)SSTAT0 << 8 | c.sstat0);
		ahc_env_hook("ahc.set", (int64_t)SSTAT1 << 8 | c.sstat1);
		const int64_t resets = ahc_env_hook("ahc.bus_resets", 0);
		ahc_handle_scsiint(&sc, 0);
		KT_EXPECT(strstr(ahc_env_console(), c.says) != nullptr);
		KT_EXPECT_EQ(ahc_env_hook("ahc.bus_resets", 0) - resets, c.resets);
		KT_EXPECT_EQ(xs[0].xs_result == XS_R_BUS_RESET, c.ended);
		if (!c.ended)
			KT_EXPECT_EQ(ahc_inb(&sc, INTSTAT) & CLRSCSIINT, 0);
	}
}

// Clearing the interrupt status: SCSI status 1 but its phase-mismatch
// bit, SCSI status 0's selection bits, the SCSI interrupt, each write
// flushed by an INTSTAT read; nothing else written.
KTEST(aic7xxx_intr, the_status_clear_writes_each_latch_by_value)
{
	start();
	ahc_env_log_reset();
	ahc_clear_intstat(&sc);
	const struct {
		bool write;
		uint32_t off, val;
	} want[] = {
		{true, CLRSINT1, 0xef}, {false, INTSTAT, 0}, {true, CLRSINT0, 0x70},
		{false, INTSTAT, 0}, {true, CLRINT, CLRSCSIINT}, {false, INTSTAT, 0},
	};
	KT_ASSERT_EQ(ahc_env_nlog, 6);
	for (int i = 0; i < 6; i++) {
		KT_EXPECT_EQ(ahc_env_log[i].write, want[i].write);
		KT_EXPECT_EQ(ahc_env_log[i].off, want[i].off);
		KT_EXPECT_EQ(ahc_env_log[i].width, 1);
		if (want[i].write)
			KT_EXPECT_EQ(ahc_env_log[i].val, want[i].val);
	}
}
