// The esiop driver's SCRIPTS memory, rings and request path on a host
// page, with the chip's registers of the test's own: the program copied,
// patched and started; LUN tables behind the target table; the done ring
// collected across its wrap; a completion for a command no longer there;
// a full scheduler ring; a LUN's queued commands skipped after a bad
// status, also through the interrupt; a STATUS-phase mismatch and the
// FIFO; IGNORE WIDE RESIDUE of two; and a bounded run of random
// interrupts.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/param.h"
#include "dev/ic/esiopvar.h"
#include "dev/ic/esiop_script.h"
#include "dev/scsipi/scsiconf.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/support/tsup_dma.h"
#include "tests/dev/ic/siop/siop_test_regs.h"

namespace {

using siop_test::nclear;
using siop_test::regs;
using siop_test::w_4;

uint32_t
reg32(u_int o)
{
	uint32_t v;
	memcpy(&v, &regs[o], 4);
	return v;
}

struct bus_space bs;
struct device dev;
struct esiop_softc sc;

// The midlayer's completions, in order.
struct scsipi_xfer *done_order[300];
int ndone, nfrozen, ntwice;

void
setup(uint32_t flags)
{
	siop_test::regs_init(&bs);
	sc = {};
	dev = {};
	ndone = nfrozen = ntwice = 0;
	strlcpy(dev.dv_xname, "esiop0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_c.dev = &dev;
	sc.sc_c.reg_tag = &bs;
	sc.sc_c.dma_tag = &tsup_dma_tag;
	sc.sc_c.feature_flags = flags | SIOPF_LDST | SIOPF_SCRATCH10;
	sc.sc_c.clock_divisor = 5;
	sc.sc_c.core_clock_period = 125;
	TAILQ_INIT(&sc.cmds);
	TAILQ_INIT(&sc.free_list);
	TAILQ_INIT(&sc.free_tagtbl);
	TAILQ_INIT(&sc.tag_tblblk);
	KT_ASSERT_EQ(siop_common_attach(&sc.sc_c), 0);
	esiop_moretagtbl(&sc);
	struct esiop_tagtbl *d = TAILQ_FIRST(&sc.free_tagtbl);
	TAILQ_REMOVE(&sc.free_tagtbl, d, next);
	sc.sc_done_map = d->tblblk->blkmap;
	sc.sc_done_offset = d->tbl_offset;
	sc.sc_done_slot = d->tbl;
}

uint32_t
word(uint32_t i)
{
	return esiop_script_read(&sc, i);
}

struct esiop_target *
add_target(int target, uint32_t flags, int nluns)
{
	auto *t = (struct esiop_target *)kmem_zalloc(sizeof(struct esiop_target), KM_SLEEP);
	t->target_c.flags = flags;
	t->target_c.id = 5u << 24 | (uint32_t)target << 16;
	sc.sc_c.tgt_records[target] = &t->target_c;
	esiop_target_register(&sc, (uint32_t)target);
	for (int l = 0; l < nluns; l++) {
		t->target_c.lun_records[l] =
		    (struct siop_common_lun *)kmem_zalloc(sizeof(struct esiop_lun), KM_SLEEP);
		if (flags & TARF_TAG)
			esiop_add_dev(&sc, target, l);
	}
	return t;
}

struct esiop_lun *
lun(int target, int l)
{
	return (struct esiop_lun *)(void *)sc.sc_c.tgt_records[target]->lun_records[l];
}

struct scsipi_periph periphs[2];

// A transfer as the midlayer hands it over: polled (no timer), no data.
struct scsipi_xfer *
new_xfer(int target, int tag)
{
	auto *xs = (struct scsipi_xfer *)kmem_zalloc(sizeof(struct scsipi_xfer), KM_SLEEP);
	xs->xs_owner = &periphs[0];
	periphs[0].periph_tgt = target;
	periphs[0].periph_lunno = 0;
	callout_init(&xs->xs_timer, 0);
	xs->xs_ctl = XS_CTL_POLLED;
	xs->xs_time_ms = 1000;
	xs->xs_cdb = (uint8_t *)kmem_zalloc(16, KM_SLEEP);
	xs->xs_cdblen = 6;
	if (tag >= 0) {
		xs->xs_tagmsg = 0x20;
		xs->xs_tagnum = (uint8_t)tag;
	}
	return xs;
}

// A command made active on the LUN by hand, as the SCRIPTS would find it.
struct esiop_cmd *
active_cmd(int target, int tag)
{
	struct esiop_cmd *cmd = TAILQ_FIRST(&sc.free_list);
	TAILQ_REMOVE(&sc.free_list, cmd, next);
	cmd->cmd_c.xfer = new_xfer(target, tag);
	cmd->cmd_c.target = sc.sc_c.tgt_records[target];
	cmd->cmd_c.tag = tag;
	cmd->cmd_c.status = CMDST_ACTIVE;
	cmd->cmd_c.table->status = 0;
	((struct esiop_xfer *)(void *)cmd->cmd_c.table)->saved_offset = 0xffffffffu;
	if (tag >= 0)
		lun(target, 0)->tactive[tag] = cmd;
	else
		lun(target, 0)->active = cmd;
	return cmd;
}

uint32_t
tlq(int target, int tag)
{
	uint32_t v = 0x03 | (uint32_t)target << 8;
	if (tag >= 0)
		v |= 0x04 | (uint32_t)tag << 24;
	return v;
}

} // namespace

// The midlayer as far as these paths reach it.
const struct scsipi_bustype scsi_bustype = {};
// The board's busy wait, on the machine's clock.
void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}
void minphys(struct buf *) {}
void scsipi_async_event(struct scsipi_channel *, enum scsipi_async_ev, void *) {}
void scsipi_printaddr(struct scsipi_periph *) {}
void
scsipi_done(struct scsipi_xfer *xs)
{
	if (xs->xs_state & XS_ST_DONE)
		ntwice++;
	xs->xs_state |= XS_ST_DONE;
	if (ndone < 300)
		done_order[ndone] = xs;
	ndone++;
}
void scsipi_channel_freeze(struct scsipi_channel *, int n) { nfrozen += n; }
void scsipi_channel_thaw(struct scsipi_channel *, int n) { nfrozen -= n; }
void scsipi_print_cdb(const uint8_t *) {}
struct scsipi_periph *scsipi_lookup_periph(struct scsipi_channel *, int, int) { return nullptr; }
int scsiprint(void *, const char *) { return 0; }
// The bus offered to the midlayer, and how often.
void *found_aux;
int nfound;
device_t
config_found_ia(device_t, const char *, void *aux, cfprint_t)
{
	found_aux = aux;
	nfound++;
	return nullptr;
}

KTEST(esiop, the_program_is_copied_patched_and_started_at_reselect)
{
	mem_fixture_init();
	const uint32_t chips[] = {0, SIOPF_BE, SIOPF_LED0};
	for (uint32_t flags : chips) {
		setup(flags);
		esiop_reset(&sc);
		const uint32_t base = sc.sc_c.script_busaddr;
		KT_EXPECT_EQ(reg32(SIOP_DSP), base + 40);
		KT_EXPECT_EQ(word(0), esiop_script[0]);
		KT_EXPECT_EQ(sc.sc_c.script_kva[2],
		    (flags & SIOPF_BE) ? __builtin_bswap32(esiop_script[2]) : esiop_script[2]);
		KT_EXPECT_EQ(word(239), 232u);
		KT_EXPECT_EQ(word(151), 236u);
		KT_EXPECT_EQ(word(347), 236u);
		const uint32_t msgin[] = {53, 81, 87}, sem[] = {1, 9, 205, 209, 299, 303};
		for (uint32_t i : msgin)
			KT_EXPECT_EQ(word(i), base + 1864);
		for (uint32_t i : sem)
			KT_EXPECT_EQ(word(i), base + 1868);
		const uint32_t on = (flags & SIOPF_LED0) ? 0x7c07fe00u : 0x80000000u;
		KT_EXPECT_EQ(word(20), on);
		KT_EXPECT_EQ(word(304), on);
		KT_EXPECT_EQ(word(16), (flags & SIOPF_LED0) ? 0x7a070100u : 0x80000000u);
		// The ring and done ring's addresses loaded and patched in.
		const uint32_t ring = base + 4 * 468;
		KT_EXPECT_EQ(reg32(SIOP_SCRATCHD), ring);
		const uint32_t done = (uint32_t)sc.sc_done_map->dm_segs[0].ds_addr +
		    (uint32_t)sc.sc_done_offset;
		KT_EXPECT_EQ(reg32(SIOP_SCRATCHF), done);
		const uint32_t tt = base + 4 * 724;
		for (uint32_t k = 0; k < 4; k++) {
			KT_EXPECT_EQ(word(274 + 2 * k), (0x78640000u + (k << 16)) | ((ring >> (8 * k)) & 0xff) << 8);
			KT_EXPECT_EQ(word(194 + 2 * k), (0x786c0000u + (k << 16)) | ((done >> (8 * k)) & 0xff) << 8);
			KT_EXPECT_EQ(word(40 + 2 * k), (0x78100000u + (k << 16)) | ((tt >> (8 * k)) & 0xff) << 8);
		}
		for (uint32_t s = 0; s < 256; s++)
			KT_EXPECT_EQ(word(468 + s), 1u);
	}
}

KTEST(esiop, lun_tables_follow_the_target_table_in_target_order)
{
	mem_fixture_init();
	setup(SIOPF_WIDE);
	esiop_reset(&sc);
	const uint32_t base = sc.sc_c.script_busaddr;
	KT_EXPECT_EQ(sc.sc_free_offset, 740u);
	// Sixteen targets of eight LUNs: 18-word tables from word 740.
	add_target(3, TARF_TAG, 1);
	add_target(0, 0, 1);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[3]->table_pos, 740);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[0]->table_pos, 758);
	KT_EXPECT_EQ(word(724 + 3), base + 4 * 740);
	KT_EXPECT_EQ(word(740), 5u << 24 | 3u << 16);
	KT_EXPECT_EQ(word(740 + 3), lun(3, 0)->lun_tagtbl->tbl_dsa);
	KT_EXPECT_EQ(lun(3, 0)->lun_tagtbl->tbl[7], 7u);
	// A reset rebuilds them in target order, the tag table kept.
	esiop_reset(&sc);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[0]->table_pos, 740);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[3]->table_pos, 758);
	KT_EXPECT_EQ(word(724 + 3), base + 4 * 758);
	KT_EXPECT_EQ(word(758 + 3), lun(3, 0)->lun_tagtbl->tbl_dsa);
	KT_EXPECT_EQ(sc.sc_free_offset, 776u);
	// A scntl3 update rewrites word 0 of the table only.
	sc.sc_c.tgt_records[3]->id |= 0x0f00;
	esiop_update_scntl3(&sc, sc.sc_c.tgt_records[3]);
	KT_EXPECT_EQ(word(758), 5u << 24 | 3u << 16 | 0x0f00);
}

KTEST(esiop, the_done_ring_is_collected_across_its_wrap)
{
	mem_fixture_init();
	setup(0);
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(1, TARF_TAG, 1);
	struct esiop_cmd *a = active_cmd(1, 9), *b = active_cmd(1, -1);
	struct scsipi_xfer *xa = a->cmd_c.xfer, *xb = b->cmd_c.xfer;
	// Entry 255 then entry 0; the second with two data entries done.
	b->cmd_c.table->data[0].count = 512;
	b->cmd_c.table->data[1].count = 512;
	xb->xs_leftover = 1024;
	((struct esiop_xfer *)(void *)b->cmd_c.table)->saved_offset = 0x0200;
	sc.sc_currdoneslot = 255;
	sc.sc_done_slot[255] = tlq(1, 9);
	sc.sc_done_slot[0] = tlq(1, -1);
	esiop_script_write(&sc, 467, 0x3);
	esiop_checkdone(&sc);
	KT_ASSERT_EQ(ndone, 2);
	KT_EXPECT_EQ(done_order[0], xa);
	KT_EXPECT_EQ(done_order[1], xb);
	KT_EXPECT_EQ(xa->xs_result, XS_R_OK);
	KT_EXPECT_EQ(xb->xs_leftover, 0);
	KT_EXPECT_EQ(sc.sc_currdoneslot, 1);
	KT_EXPECT_EQ(sc.sc_done_slot[255], 0u);
	KT_EXPECT_EQ(sc.sc_done_slot[0], 0u);
	KT_EXPECT_EQ(lun(1, 0)->tactive[9], nullptr);
	KT_EXPECT_EQ(lun(1, 0)->active, nullptr);
	// The done bit cleared, the scheduler bit left.
	KT_EXPECT_EQ(word(467), 0x2u);
}

KTEST(esiop, done_entries_without_a_live_command_are_reported_and_dropped)
{
	mem_fixture_init();
	setup(0);
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(1, TARF_TAG, 1);
	struct esiop_cmd *bad = active_cmd(1, 4);
	bad->cmd_c.table->status = 2;
	const struct {
		uint32_t entry;
		const char *line;
	} cases[] = {
		{tlq(2, -1), "esiop_target (target 2) not valid\n"},
		// The last target a bus has, and one past it.
		{tlq(15, -1), "esiop_target (target 15) not valid\n"},
		{tlq(16, -1), "esiop_target (target 16) not valid\n"},
		{tlq(1, -1) | 3u << 16, "esiop_lun (target 1 lun 3) not valid\n"},
		{tlq(1, 5), "esiop_cmd (target 1 lun 0 tag 5) not valid\n"},
		{tlq(1, 4), "command for T/L/Q 1/0/4 status 2\n"},
	};
	for (const auto &c : cases) {
		sc.sc_done_slot[sc.sc_currdoneslot] = c.entry;
		esiop_script_write(&sc, 467, 0x1);
		ktest_console_capture();
		esiop_checkdone(&sc);
		KT_EXPECT_STREQ(ktest_console_captured(), c.line);
	}
	KT_EXPECT_EQ(ndone, 0);
	KT_EXPECT_EQ(sc.sc_currdoneslot, 6);
}

KTEST(esiop, a_full_ring_requeues_with_the_channel_frozen_until_the_scheduler_passes)
{
	mem_fixture_init();
	setup(0);
	esiop_reset(&sc);
	for (int i = 0; i < 16; i++)
		esiop_morecbd(&sc);
	add_target(2, TARF_TAG, 1);
	for (int tag = 0; tag < 256; tag++) {
		auto *xs = new_xfer(2, tag);
		xs->xs_ctl = 0;
		esiop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, xs);
	}
	KT_EXPECT_EQ(ndone, 0);
	KT_EXPECT_EQ(sc.sc_currschedslot, 0);
	KT_EXPECT_EQ(word(468 + 255), lun(2, 0)->tactive[255]->cmd_c.dsa);
	KT_EXPECT_EQ(lun(2, 0)->lun_tagtbl->tbl[255], lun(2, 0)->tactive[255]->cmd_c.dsa);
	KT_EXPECT_EQ(regs[SIOP_ISTAT], 0x20);
	esiop_script_write(&sc, 467, 0x2);
	auto *more = new_xfer(2, -1);
	more->xs_ctl = 0;
	esiop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, more);
	KT_ASSERT_EQ(ndone, 1);
	KT_EXPECT_EQ(done_order[0], more);
	KT_EXPECT_EQ(more->xs_result, XS_R_AGAIN);
	KT_EXPECT_EQ(nfrozen, 1);
	KT_EXPECT_EQ(word(467), 0u);
	// The SCRIPTS pass through the scheduler: the next request thaws.
	esiop_script_write(&sc, 467, 0x2);
	esiop_checkdone(&sc);
	KT_EXPECT_EQ(nfrozen, 0);
}

KTEST(esiop, a_bad_status_skips_the_luns_queued_tagged_commands)
{
	mem_fixture_init();
	setup(0);
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(2, TARF_TAG, 1);
	struct scsipi_xfer *xs[3];
	for (int tag = 0; tag < 3; tag++) {
		xs[tag] = new_xfer(2, tag);
		xs[tag]->xs_ctl = 0;
		esiop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, xs[tag]);
	}
	// Tag 0 has been selected (its slot freed); 1 and 2 still wait.
	const uint32_t dsa1 = lun(2, 0)->tactive[1]->cmd_c.dsa;
	esiop_script_write(&sc, 468, lun(2, 0)->tactive[0]->cmd_c.dsa | 1);
	esiop_unqueue(&sc, 2, 0);
	KT_EXPECT_EQ(ndone, 2);
	KT_EXPECT_EQ(xs[1]->xs_result, XS_R_AGAIN);
	KT_EXPECT_EQ(xs[2]->xs_result, XS_R_AGAIN);
	KT_EXPECT_EQ(word(469), dsa1 | 2);
	KT_EXPECT_NE(lun(2, 0)->tactive[0], nullptr);
	KT_EXPECT_EQ(lun(2, 0)->tactive[1], nullptr);
}

KTEST(esiop, a_selection_timeout_on_the_last_slot_wraps_the_ring)
{
	mem_fixture_init();
	setup(0);
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(1, TARF_TAG, 1);
	struct esiop_cmd *cmd = active_cmd(1, 6);
	struct scsipi_xfer *xs = cmd->cmd_c.xfer;
	cmd->cmd_c.table->data[0].count = 512;
	xs->xs_leftover = 512;
	const uint32_t base = sc.sc_c.script_busaddr;
	esiop_script_write(&sc, 468 + 255, cmd->cmd_c.dsa);
	regs[SIOP_SCRATCHE] = 255;
	w_4(nullptr, 0, SIOP_SCRATCHD, base + 4 * (468 + 255));
	w_4(nullptr, 0, SIOP_SCRATCHC, tlq(1, 6));
	regs[SIOP_ISTAT] = 0x02;
	regs[SIOP_SIST1] = 0x04;
	KT_EXPECT_EQ(esiop_intr(&sc), 1);
	KT_EXPECT_EQ(word(468 + 255), 1u);
	KT_EXPECT_EQ(regs[SIOP_SCRATCHE], 0);
	KT_EXPECT_EQ(reg32(SIOP_SCRATCHD), base + 4 * 468);
	KT_EXPECT_EQ(reg32(SIOP_DSP), base + 848);
	KT_ASSERT_EQ(ndone, 1);
	KT_EXPECT_EQ(xs->xs_result, XS_R_NOTARGET);
	// Nothing moved: no progress saved and none in SCRATCHA.
	KT_EXPECT_EQ(xs->xs_leftover, 512);
	// A target that never answered loses its LUN record.
	KT_EXPECT_EQ(sc.sc_c.tgt_records[1]->lun_records[0], nullptr);
}

// With no command behind it the slot is still freed and the ring moved
// on; the report names the slot that was being selected, then the bus is
// reset.
KTEST(esiop, a_selection_timeout_without_a_command_reports_the_slot_selected)
{
	mem_fixture_init();
	const struct {
		uint8_t slot;
		uint8_t next;
		const char *line;
	} cases[] = {
		{17, 18, "esiop0: selection timeout without command, target 3 (sdid 0x3), slot 17\n"},
		{255, 0, "esiop0: selection timeout without command, target 3 (sdid 0x3), slot 255\n"},
	};
	for (const auto &c : cases) {
		setup(0);
		esiop_reset(&sc);
		esiop_morecbd(&sc);
		add_target(3, 0, 1);
		const uint32_t base = sc.sc_c.script_busaddr;
		esiop_script_write(&sc, 468 + c.slot, 0x1000);
		regs[SIOP_SCRATCHE] = c.slot;
		w_4(nullptr, 0, SIOP_SCRATCHD, base + 4 * (468 + c.slot));
		// Target 3, LUN 0, untagged: no command in its slot.
		w_4(nullptr, 0, SIOP_SCRATCHC, tlq(3, -1));
		regs[SIOP_SDID] = 3;
		regs[SIOP_ISTAT] = 0x02;
		regs[SIOP_SIST0] = 0;
		regs[SIOP_SIST1] = 0x04;
		regs[SIOP_SCNTL1] = 0;
		ktest_console_capture();
		KT_EXPECT_EQ(esiop_intr(&sc), 1);
		char want[160];
		snprintf(want, sizeof(want), "esiop_cmd (target 3 lun 0 tag -1) not valid\n%s",
		    c.line);
		KT_EXPECT_STREQ(ktest_console_captured(), want);
		KT_EXPECT_EQ(word(468 + c.slot), 1u);
		KT_EXPECT_EQ(regs[SIOP_SCRATCHE], c.next);
		KT_EXPECT_EQ(reg32(SIOP_SCRATCHD), base + 4 * (468 + c.next));
		KT_EXPECT_EQ(ndone, 0);
	}
}

KTEST(esiop, a_bad_status_ends_with_the_progress_the_scripts_left)
{
	mem_fixture_init();
	const struct {
		uint8_t scratcha1;
		uint32_t saved;
		int leftover;
	} cases[] = {
		{0, 0xffffffffu, 1024},	// nothing saved, nothing counted
		{0, 0x00000100u, 512},	// one entry saved at a disconnect
		{2, 0x00000100u, 0},	// both counted since
	};
	for (const auto &c : cases) {
		setup(0);
		esiop_reset(&sc);
		esiop_morecbd(&sc);
		add_target(1, TARF_TAG, 1);
		struct esiop_cmd *cmd = active_cmd(1, -1);
		struct scsipi_xfer *xs = cmd->cmd_c.xfer;
		cmd->cmd_c.table->data[0].count = 512;
		cmd->cmd_c.table->data[1].count = 512;
		cmd->cmd_c.table->status = SCSI_BUSY;
		xs->xs_leftover = 1024;
		((struct esiop_xfer *)(void *)cmd->cmd_c.table)->saved_offset = c.saved;
		w_4(nullptr, 0, SIOP_SCRATCHC, tlq(1, -1));
		regs[SIOP_SCRATCHA + 1] = c.scratcha1;
		regs[SIOP_ISTAT] = 0x01;
		regs[SIOP_DSTAT] = 0x04;
		w_4(nullptr, 0, SIOP_DSPS, 0xff00);
		KT_EXPECT_EQ(esiop_intr(&sc), 1);
		KT_ASSERT_EQ(ndone, 1);
		KT_EXPECT_EQ(xs->xs_result, XS_R_TARGET_BUSY);
		KT_EXPECT_EQ(xs->xs_leftover, c.leftover);
		KT_EXPECT_EQ(lun(1, 0)->active, nullptr);
		KT_EXPECT_EQ(reg32(SIOP_DSP), sc.sc_c.script_busaddr + 848);
	}
}

KTEST(esiop, a_tag_rejected_beside_an_untagged_command_resets_the_bus)
{
	mem_fixture_init();
	setup(0);
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(1, TARF_TAG, 1);
	struct esiop_cmd *untagged = active_cmd(1, -1);
	untagged->cmd_c.status = CMDST_ACTIVE;
	struct esiop_cmd *cmd = active_cmd(1, 3);
	cmd->cmd_c.table->msg_out[0] = 0xc0;
	cmd->cmd_c.table->msg_out[1] = 0x20;
	cmd->cmd_c.table->msg_out[2] = 3;
	w_4(nullptr, 0, SIOP_SCRATCHC, tlq(1, 3));
	regs[SIOP_ISTAT] = 0x01;
	regs[SIOP_DSTAT] = 0x04;
	regs[SIOP_SFBR] = 0x07;
	w_4(nullptr, 0, SIOP_DSPS, 0xff01);
	regs[SIOP_SCNTL1] = 0;
	ktest_console_capture();
	KT_EXPECT_EQ(esiop_intr(&sc), 1);
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "esiop0: untagged command already running for target 1 lun 0 (status 2)\n");
	KT_EXPECT_EQ(lun(1, 0)->tactive[3], cmd);
	// Without the untagged one the command moves to the untagged slot.
	lun(1, 0)->active = nullptr;
	KT_EXPECT_EQ(esiop_handle_qtag_reject(cmd), 0);
	KT_EXPECT_EQ(lun(1, 0)->active, cmd);
	KT_EXPECT_EQ(lun(1, 0)->tactive[3], nullptr);
	KT_EXPECT_EQ(cmd->cmd_c.tag, -1);
	KT_EXPECT_EQ(word((uint32_t)sc.sc_c.tgt_records[1]->table_pos + 2), cmd->cmd_c.dsa);
}

// A message byte the driver has no use for, and an extended message of
// a code it does not negotiate, are answered with MESSAGE REJECT (0x07),
// one byte long.
KTEST(esiop, unknown_messages_are_rejected)
{
	mem_fixture_init();
	setup(0);
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(1, 0, 1);
	for (int ext = 0; ext < 2; ext++) {
		struct esiop_cmd *cmd = active_cmd(1, -1);
		cmd->cmd_c.status = CMDST_ACTIVE;
		cmd->cmd_c.table->msg_out[0] = 0;
		cmd->cmd_c.table->t_msgout.count = 0;
		cmd->cmd_c.table->msg_in[0] = 0x01;
		cmd->cmd_c.table->msg_in[1] = 3;
		cmd->cmd_c.table->msg_in[2] = 0x02;	// no such extended message
		w_4(nullptr, 0, SIOP_SCRATCHC, tlq(1, -1));
		regs[SIOP_ISTAT] = 0x01;
		regs[SIOP_DSTAT] = 0x04;
		regs[SIOP_SFBR] = 0x42;
		w_4(nullptr, 0, SIOP_DSPS, ext ? 0xff03 : 0xff01);
		regs[SIOP_SCNTL1] = 0;
		ktest_console_capture();
		KT_EXPECT_EQ(esiop_intr(&sc), 1);
		KT_EXPECT_EQ(cmd->cmd_c.table->msg_out[0], 0x07);
		KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, cmd->cmd_c.table->t_msgout.count), 1u);
		lun(1, 0)->active = nullptr;
	}
}

// Random interrupt statuses, script codes, message and status bytes
// against live commands: the handler ends every command at most once,
// reports success only for a GOOD status, and a bus reset ends the rest.
KTEST(esiop, random_interrupts_end_each_command_once_and_never_falsely_well)
{
	mem_fixture_init();
	uint32_t seed = 0x2545f491u;
	auto fuzz_next = [&seed] { return siop_test::fuzz_next(&seed); };
	setup(SIOPF_WIDE);
	esiop_reset(&sc);
	for (int i = 0; i < 4; i++)
		esiop_morecbd(&sc);
	add_target(1, TARF_TAG, 1);
	sc.sc_c.tgt_records[1]->state = TARST_OK;
	static struct scsipi_xfer *made[600];
	int nmade = 0;
	const uint32_t codes[] = {0xff00, 0xff01, 0xff02, 0xff03, 0xff04, 0xff80, 0xffff, 0x1234};
	const uint8_t statuses[] = {0x00, 0x02, 0x08, 0x18, 0x28};
	ktest_console_capture();
	for (int step = 0; step < 500; step++) {
		// Keep a few commands live: untagged or tagged, as the ring has them.
		for (int k = 0; k < 3 && nmade < 600 && !TAILQ_EMPTY(&sc.free_list); k++) {
			const int tag = (int)(fuzz_next() % 9) - 1;
			if (tag < 0 ? lun(1, 0)->active != nullptr : lun(1, 0)->tactive[tag] != nullptr)
				continue;
			struct esiop_cmd *c = active_cmd(1, tag);
			c->cmd_c.xfer->xs_ctl = 0;
			c->cmd_c.table->data[0].count = fuzz_next() % 2048;
			c->cmd_c.xfer->xs_leftover = (int)c->cmd_c.table->data[0].count;
			made[nmade++] = c->cmd_c.xfer;
		}
		struct esiop_cmd *cur = nullptr;
		const int pick = (int)(fuzz_next() % 10) - 1;
		if (pick < 0)
			cur = lun(1, 0)->active;
		else if (pick < 8)
			cur = lun(1, 0)->tactive[pick];
		if (cur != nullptr) {
			struct siop_xfer_table *t = cur->cmd_c.table;
			for (int b = 0; b < 8; b++)
				t->msg_in[b] = (uint8_t)fuzz_next();
			if (fuzz_next() % 2)
				t->msg_in[0] = 0x23;
			t->msg_out[0] = (uint8_t)fuzz_next();
			t->msg_out[1] = (uint8_t)fuzz_next();
			t->status = statuses[fuzz_next() % 5];
		}
		w_4(nullptr, 0, SIOP_SCRATCHC, pick == 8 ? fuzz_next() : tlq(1, pick));
		regs[SIOP_SCRATCHA + 1] = (uint8_t)(fuzz_next() % 3);
		regs[SIOP_SCRATCHE] = (uint8_t)fuzz_next();
		siop_test::random_interrupt(&seed, 0xfb);
		w_4(nullptr, 0, SIOP_DSPS, codes[fuzz_next() % 8]);
		KT_ASSERT_EQ(esiop_intr(&sc), 1);
		KT_ASSERT_EQ(ntwice, 0);
	}
	esiop_handle_reset(&sc);
	ktest_console_captured();
	KT_EXPECT_EQ(ntwice, 0);
	KT_EXPECT_EQ(ndone, nmade);
	KT_EXPECT(siop_test::all_ended_truly(made, nmade));
}

KTEST(esiop, a_check_condition_through_the_interrupt_sends_the_queued_tags_back)
{
	mem_fixture_init();
	setup(0);
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(2, TARF_TAG, 1);
	struct scsipi_xfer *xs[3];
	for (int tag = 0; tag < 3; tag++) {
		xs[tag] = new_xfer(2, tag);
		xs[tag]->xs_ctl = 0;
		esiop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, xs[tag]);
	}
	struct esiop_cmd *first = lun(2, 0)->tactive[0];
	esiop_script_write(&sc, 468, first->cmd_c.dsa | 1);
	first->cmd_c.table->status = SCSI_CHECK;
	w_4(nullptr, 0, SIOP_SCRATCHC, tlq(2, 0));
	regs[SIOP_ISTAT] = 0x01;
	regs[SIOP_DSTAT] = 0x04;
	w_4(nullptr, 0, SIOP_DSPS, 0xff00);
	KT_EXPECT_EQ(esiop_intr(&sc), 1);
	KT_ASSERT_EQ(ndone, 3);
	KT_EXPECT_EQ(xs[0]->xs_status_byte, SCSI_CHECK);
	KT_EXPECT_EQ(xs[1]->xs_result, XS_R_AGAIN);
	KT_EXPECT_EQ(xs[2]->xs_result, XS_R_AGAIN);
	for (int tag = 0; tag < 3; tag++)
		KT_EXPECT_EQ(lun(2, 0)->tactive[tag], nullptr);
	KT_EXPECT_EQ(reg32(SIOP_DSP), sc.sc_c.script_busaddr + 848);
}

KTEST(esiop, a_mismatch_into_status_clears_a_fifo_still_holding_data)
{
	mem_fixture_init();
	const struct {
		uint8_t dstat, scratchc;
		int clears;
	} cases[] = {
		{0x00, 0x00, 1},	// data left behind: cleared
		{0x80, 0x00, 0},	// already empty
		{0x00, 0x08, 0},	// in a data move: counted, not thrown away
	};
	for (const auto &c : cases) {
		setup(SIOPF_WIDE);
		esiop_reset(&sc);
		esiop_morecbd(&sc);
		add_target(1, 0, 1);
		struct esiop_cmd *cmd = active_cmd(1, -1);
		cmd->cmd_c.table->data[0].count = 512;
		w_4(nullptr, 0, SIOP_SCRATCHC, tlq(1, -1) | c.scratchc);
		regs[SIOP_ISTAT] = 0x02;
		regs[SIOP_SIST0] = 0x80;
		regs[SIOP_SSTAT1] = 0x03;
		regs[SIOP_DSTAT] = c.dstat;
		KT_EXPECT_EQ(esiop_intr(&sc), 1);
		KT_EXPECT_EQ(nclear, c.clears);
		KT_EXPECT_EQ(reg32(SIOP_DSP), sc.sc_c.script_busaddr + 1416);
		KT_EXPECT_EQ(reg32(SIOP_DSA), cmd->cmd_c.dsa);
		KT_EXPECT_EQ(ndone, 0);
	}
}

KTEST(esiop, ignore_wide_residue_of_two_is_reported_and_taken_as_one)
{
	mem_fixture_init();
	setup(SIOPF_WIDE);
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(1, 0, 1);
	sc.sc_c.tgt_records[1]->flags |= TARF_ISWIDE;
	struct esiop_cmd *cmd = active_cmd(1, -1);
	cmd->cmd_c.table->data[0].count = 512;
	cmd->cmd_c.table->data[1].count = 100;
	cmd->cmd_c.table->msg_in[0] = 0x23;
	cmd->cmd_c.table->msg_in[3] = 2;
	w_4(nullptr, 0, SIOP_SCRATCHC, tlq(1, -1));
	regs[SIOP_SCRATCHA + 1] = 2;
	regs[SIOP_ISTAT] = 0x01;
	regs[SIOP_DSTAT] = 0x04;
	w_4(nullptr, 0, SIOP_DSPS, 0xff03);
	ktest_console_capture();
	KT_EXPECT_EQ(esiop_intr(&sc), 1);
	KT_EXPECT_STREQ(ktest_console_captured(), "MSG_IGN_WIDE_RESIDUE: bad len 2\n");
	KT_EXPECT_NE(cmd->cmd_c.flags & CMDFL_RESID, 0);
	KT_EXPECT_EQ(cmd->cmd_c.residual, 1);
	KT_EXPECT_EQ(regs[SIOP_SCRATCHA + 1], 1);
	KT_EXPECT_EQ(reg32(SIOP_DSP), sc.sc_c.script_busaddr + 512);
}

namespace {

// The test's DMA tag with one step of a page's set-up refused.
struct arm32_bus_dma_tag failing_tag;

int
refuse_alloc(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t, bus_dma_segment_t *, int,
    int *, int)
{
	return ENOMEM;
}

int
refuse_map(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, void **, int)
{
	return ENOMEM;
}

int
refuse_create(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t, int, bus_dmamap_t *)
{
	return ENOMEM;
}

int
refuse_load(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t, struct proc *, int)
{
	return ENOMEM;
}

} // namespace

// A page of command blocks or of tag tables that cannot be set up says
// which step failed, in the words of its own area, and adds nothing.
KTEST(esiop, a_dma_page_that_cannot_be_set_up_names_its_area_and_step)
{
	static const struct {
		bool tables;
		int step;	// 0 allocate, 1 map, 2 create, 3 load
		const char *line;
	} cases[] = {
	    {true, 0, "esiop0: unable to allocate tbl DMA memory, error = 12\n"},
	    {true, 1, "esiop0: unable to map tbls DMA memory, error = 12\n"},
	    {true, 2, "esiop0: unable to create tbl DMA map, error = 12\n"},
	    {true, 3, "esiop0: unable to load tbl DMA map, error = 12\n"},
	    {false, 0, "esiop0: unable to allocate cbd DMA memory, error = 12\n"},
	    {false, 1, "esiop0: unable to map cbd DMA memory, error = 12\n"},
	    {false, 2, "esiop0: unable to create cbd DMA map, error = 12\n"},
	    {false, 3, "esiop0: unable to load cbd DMA map, error = 12\n"},
	};
	for (const auto &c : cases) {
		mem_fixture_init();
		setup(0);
		failing_tag = tsup_dma_tag;
		switch (c.step) {
		case 0:
			failing_tag._dmamem_alloc = refuse_alloc;
			break;
		case 1:
			failing_tag._dmamem_map = refuse_map;
			break;
		case 2:
			failing_tag._dmamap_create = refuse_create;
			break;
		default:
			failing_tag._dmamap_load = refuse_load;
			break;
		}
		sc.sc_c.dma_tag = &failing_tag;
		const bool tables_before = !TAILQ_EMPTY(&sc.free_tagtbl);
		ktest_console_capture();
		if (c.tables)
			esiop_moretagtbl(&sc);
		else
			esiop_morecbd(&sc);
		KT_EXPECT_STREQ(ktest_console_captured(), c.line);
		KT_EXPECT(TAILQ_EMPTY(&sc.free_list));
		KT_EXPECT_EQ(!TAILQ_EMPTY(&sc.free_tagtbl), tables_before);
		sc.sc_c.dma_tag = &tsup_dma_tag;
	}
}

namespace {

int bus_resets;

void
w_1_resets(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	if (o == SIOP_SCNTL1 && (v & 0x08))
		bus_resets++;
	siop_test::w_1(nullptr, h, o, v);
}

// One live untagged command on target 1, the SCRIPTS stopped on it.
struct esiop_cmd *
stopped_on_command(uint32_t tflags)
{
	setup(SIOPF_WIDE);
	bs.bs_w_1 = w_1_resets;
	bus_resets = 0;
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(1, tflags, 1);
	sc.sc_c.tgt_records[1]->state = TARST_OK;
	sc.sc_c.min_sync_period = 10;
	sc.sc_c.max_offset = 31;
	struct esiop_cmd *cmd = active_cmd(1, -1);
	w_4(nullptr, 0, SIOP_SCRATCHC, tlq(1, -1));
	w_4(nullptr, 0, SIOP_DSP, 0);
	nclear = 0;
	return cmd;
}

} // namespace

// Each SCRIPTS interrupt code goes on where the conversation does: the
// end of a command, a failed reselection, an extended message's rest (at
// least one byte, at most what the table holds), IGNORE WIDE RESIDUE's
// count, MESSAGE REJECT for a message unknown, our own MESSAGE REJECT
// handled by what it rejected, and a code unknown ending the command.
KTEST(esiop, each_script_code_goes_on_where_the_conversation_does)
{
	mem_fixture_init();
	struct Case {
		uint32_t code;
		uint8_t sfbr;
		uint8_t msg_in[4];	// msg_in[0] 0xff: as the table has it
		uint8_t msg_out[4];
		uint32_t tflags;
		uint32_t entry;		// where the SCRIPTS go on; 0: a bus reset
		int extcount;		// the extended data's count, -1 unchanged
		uint8_t out0;		// the first message-out byte then
		uint8_t state;		// the target's state then
		int result;		// of the command ended, -1 none
	} cases[] = {
		{0xff00, 0, {0xff}, {0}, 0, Ent_esiop_script_sched, -1, 0, TARST_OK, XS_R_OK},
		{0xff80, 0, {0xff}, {0}, 0, Ent_esiop_script_sched, -1, 0, TARST_OK, -1},
		{0xff02, 0, {0x01, 0}, {0}, 0, Ent_esiop_script_get_extmsgdata, 1, 0, TARST_OK, -1},
		{0xff02, 0, {0x01, 2}, {0}, 0, Ent_esiop_script_get_extmsgdata, 1, 0, TARST_OK, -1},
		{0xff02, 0, {0x01, 3}, {0}, 0, Ent_esiop_script_get_extmsgdata, 2, 0, TARST_OK, -1},
		{0xff02, 0, {0x01, 14}, {0}, 0, Ent_esiop_script_get_extmsgdata, 13, 0, TARST_OK, -1},
		{0xff02, 0, {0x01, 15}, {0}, 0, Ent_esiop_script_get_extmsgdata, 13, 0, TARST_OK, -1},
		{0xff01, 0x23, {0xff}, {0}, 0, Ent_esiop_script_get_extmsgdata, 1, 0, TARST_OK, -1},
		{0xff01, 0x42, {0xff}, {0}, 0, Ent_esiop_script_send_msgout, -1, 0x07, TARST_OK, -1},
		{0xff01, 0x07, {0xff}, {0x07}, 0, 0, -1, 0x07, TARST_OK, -1},
		{0xff01, 0x07, {0xff}, {0x01, 0x02, 0x03, 0x01}, TARF_SYNC,
		    Ent_esiop_script_send_msgout, -1, 0x01, TARST_SYNC_NEG, -1},
		{0xff01, 0x07, {0xff}, {0x01, 0x02, 0x03, 0x01}, 0, Ent_esiop_script_selected, -1, 0x01,
		    TARST_OK, -1},
		{0xff01, 0x07, {0xff}, {0x01, 0x03, 0x01, 10}, TARF_SYNC, Ent_esiop_script_selected, -1,
		    0x01, TARST_OK, -1},
		{0xff03, 0, {0x01, 0x03, 0x09}, {0}, 0, Ent_esiop_script_send_msgout, -1, 0x07,
		    TARST_OK, -1},
		{0x1234, 0, {0xff}, {0}, 0, Ent_esiop_script_sched, -1, 0, TARST_OK, XS_R_NOTARGET},
		{0xffff, 0, {0xff}, {0}, 0, Ent_esiop_script_sched, -1, 0, TARST_OK, XS_R_NOTARGET},
	};
	for (const auto &c : cases) {
		struct esiop_cmd *cmd = stopped_on_command(c.tflags);
		struct scsipi_xfer *xs = cmd->cmd_c.xfer;
		struct siop_xfer_table *t = cmd->cmd_c.table;
		if (c.msg_in[0] != 0xff)
			memcpy(t->msg_in, c.msg_in, sizeof(c.msg_in));
		memcpy(t->msg_out, c.msg_out, sizeof(c.msg_out));
		t->t_extmsgdata.count = siop_htoc32(&sc.sc_c, 0x55);
		struct siop_common_tgt *tg = sc.sc_c.tgt_records[1];
		tg->period = 12;
		tg->offset = 8;
		regs[SIOP_SFBR] = c.sfbr;
		regs[SIOP_ISTAT] = 0x01;
		regs[SIOP_DSTAT] = 0x04;
		w_4(nullptr, 0, SIOP_DSPS, c.code);
		ktest_console_capture();
		KT_EXPECT_EQ(esiop_intr(&sc), 1);
		const char *out = ktest_console_captured();
		if (c.code == 0x1234)
			KT_EXPECT(strstr(out, "unknown irqcode 1234") != nullptr);
		if (c.code == 0xffff)
			KT_EXPECT(strstr(out, "error, DSP=") != nullptr);
		if (c.code == 0xff03)
			KT_EXPECT_EQ(tg->state, TARST_OK);
		if (c.entry == 0) {
			KT_EXPECT_EQ(bus_resets, 1);
			KT_EXPECT_EQ(reg32(SIOP_DSP), 0u);
		} else {
			KT_EXPECT_EQ(bus_resets, 0);
			KT_EXPECT_EQ(reg32(SIOP_DSP), sc.sc_c.script_busaddr + c.entry);
		}
		KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->t_extmsgdata.count),
		    c.extcount < 0 ? 0x55u : (uint32_t)c.extcount);
		KT_EXPECT_EQ(tg->state, c.state);
		if (c.result >= 0) {
			KT_ASSERT_EQ(ndone, 1);
			KT_EXPECT_EQ(done_order[0], xs);
			KT_EXPECT_EQ(xs->xs_result, c.result);
			continue;
		}
		KT_EXPECT_EQ(ndone, 0);
		KT_EXPECT_EQ(t->msg_out[0], c.out0);
		if (c.out0 == 0x07 && c.entry != 0)
			KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->t_msgout.count), 1u);
		if (c.state == TARST_SYNC_NEG) {
			const uint8_t sdtr[5] = {0x01, 0x03, 0x01, 10, 31};
			KT_EXPECT_EQ(memcmp(t->msg_out, sdtr, 5), 0);
			KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->t_msgout.count), 5u);
		}
		if (c.msg_out[0] == 0x01 && c.msg_out[2] == 0x01) {
			KT_EXPECT_EQ(tg->period, 0);
			KT_EXPECT_EQ(tg->offset, 0);
		}
	}
}

// The chip's own conditions: a phase mismatch in status or message-in goes
// on there, in another phase resets the bus; a selection time-out ends the
// command as no target and moves the scheduler on, a disconnect mid-command
// ends it as CHECK CONDITION; gross errors and parity errors reset the bus
// and give up DT; an aborted or failed DMA resets it; a single step goes on.
KTEST(esiop, each_chip_condition_goes_on_ends_or_resets)
{
	mem_fixture_init();
	constexpr int GO = 0, RESET = 1, END = 2, STEP = 3;
	struct Case {
		uint8_t istat, dstat;
		uint16_t sist;
		uint8_t sstat1, flags;
		int what;
		uint32_t entry;
		int result;
		uint8_t status;
		int clears;
		bool dt_kept;
		const char *says;
	} cases[] = {
		{0x02, 0x00, 0x0080, 0x03, 0x00, GO, Ent_esiop_script_status, 0, 0, 1, true, nullptr},
		{0x02, 0x00, 0x0080, 0x07, 0x08, GO, Ent_esiop_script_msgin, 0, 0, 0, true, nullptr},
		{0x02, 0x00, 0x0080, 0x02, 0x00, RESET, 0, 0, 0, 0, true, "unexpected phase mismatch 2"},
		{0x02, 0x00, 0x0400, 0x00, 0x00, END, 0, XS_R_NOTARGET, 0xfe, 0, true, nullptr},
		{0x02, 0x00, 0x0004, 0x00, 0x00, END, 0, XS_R_TARGET_BUSY, SCSI_CHECK, 0, true, nullptr},
		{0x02, 0x00, 0x0008, 0x00, 0x00, RESET, 0, 0, 0, 0, false, "scsi gross error"},
		{0x02, 0x00, 0x0001, 0x00, 0x00, RESET, 0, 0, 0, 0, false, "parity error"},
		{0x01, 0x10, 0x0000, 0x00, 0x00, RESET, 0, 0, 0, 1, true, nullptr},
		{0x01, 0x90, 0x0000, 0x00, 0x00, RESET, 0, 0, 0, 0, true, nullptr},
		{0x01, 0x08, 0x0000, 0x00, 0x00, STEP, 0, 0, 0, 0, true, "single step"},
		{0x01, 0x01, 0x0000, 0x00, 0x00, RESET, 0, 0, 0, 1, true, "DMA IRQ: Illegal instruction, DSP="},
		{0x01, 0xa0, 0x0000, 0x00, 0x00, RESET, 0, 0, 0, 0, true, "DMA IRQ: bus fault DMA fifo empty, DSP="},
		{0x01, 0x40, 0x0000, 0x00, 0x00, RESET, 0, 0, 0, 1, true, "DMA IRQ: parity, DSP="},
	};
	for (const auto &c : cases) {
		struct esiop_cmd *cmd = stopped_on_command(TARF_DT);
		struct scsipi_xfer *xs = cmd->cmd_c.xfer;
		w_4(nullptr, 0, SIOP_SCRATCHC, tlq(1, -1) | c.flags);
		regs[SIOP_ISTAT] = c.istat;
		regs[SIOP_DSTAT] = c.dstat;
		regs[SIOP_SIST0] = (uint8_t)c.sist;
		regs[SIOP_SIST1] = (uint8_t)(c.sist >> 8);
		regs[SIOP_SSTAT1] = c.sstat1;
		regs[SIOP_DCNTL] = 0x00;
		regs[SIOP_SCRATCHE] = 2;
		const uint32_t sched = reg32(SIOP_SCRATCHD);
		ktest_console_capture();
		KT_EXPECT_EQ(esiop_intr(&sc), 1);
		const char *out = ktest_console_captured();
		if (c.says != nullptr)
			KT_EXPECT(strstr(out, c.says) != nullptr);
		else
			KT_EXPECT_STREQ(out, "");
		KT_EXPECT_EQ(bus_resets, c.what == RESET ? 1 : 0);
		KT_EXPECT_EQ(nclear, c.clears);
		KT_EXPECT_EQ((cmd->cmd_c.target->flags & TARF_DT) != 0, c.dt_kept);
		switch (c.what) {
		case GO:
			KT_EXPECT_EQ(reg32(SIOP_DSP), sc.sc_c.script_busaddr + c.entry);
			KT_EXPECT_EQ(regs[SIOP_SCRATCHC], tlq(1, -1) & 0xff);
			KT_EXPECT_EQ(reg32(SIOP_DSA), cmd->cmd_c.dsa);
			KT_EXPECT_EQ(ndone, 0);
			break;
		case END:
			KT_ASSERT_EQ(ndone, 1);
			KT_EXPECT_EQ(done_order[0], xs);
			KT_EXPECT_EQ(xs->xs_result, c.result);
			KT_EXPECT_EQ(xs->xs_status_byte, c.status);
			KT_EXPECT_EQ(reg32(SIOP_DSP), sc.sc_c.script_busaddr + Ent_esiop_script_sched);
			if (c.sist & 0x0400) {
				// The slot being selected is freed and the scheduler
				// moves one slot on.
				KT_EXPECT_EQ(regs[SIOP_SCRATCHE], 3);
				KT_EXPECT_EQ(reg32(SIOP_SCRATCHD), sched + 4);
				KT_EXPECT_EQ(word(sc.sc_shedoffset + 2), A_f_cmd_free);
			}
			break;
		case STEP:
			KT_EXPECT_EQ(regs[SIOP_DCNTL], 0x04);
			KT_EXPECT_EQ(ndone, 0);
			break;
		default:
			KT_EXPECT_EQ(ndone, 0);
			KT_EXPECT_EQ(reg32(SIOP_DSP), 0u);
			break;
		}
	}
}

// A transfer to a target met for the first time makes its record (probing,
// its timing from the clock divisor and its id) and its LUN's; when either
// allocation fails the transfer goes back for want of resources, its
// command free again. The modes the midlayer sets mark the target, wide
// and DT only on a chip that has them.
KTEST(esiop, a_new_target_gets_its_records_or_the_transfer_goes_back)
{
	mem_fixture_init();
	const struct {
		u_int fail;
		bool target_kept, lun_kept;
	} cases[] = {{0, true, true}, {1, false, false}, {2, true, false}};
	for (const auto &c : cases) {
		setup(SIOPF_WIDE | SIOPF_DT);
		esiop_reset(&sc);
		esiop_morecbd(&sc);
		sc.sc_c.chan.chn_luns = 8;
		int nfree = 0;
		struct esiop_cmd *cmd;
		TAILQ_FOREACH(cmd, &sc.free_list, next)
			nfree++;
		struct scsipi_xfer *xs = new_xfer(3, -1);
		xs->xs_ctl = 0;	// not polled: no chip will answer it
		periphs[0].periph_lunno = 1;
		if (c.fail != 0)
			ktest_allocfail_nth(c.fail);
		esiop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, xs);
		ktest_allocfail_off();
		struct siop_common_tgt *t = sc.sc_c.tgt_records[3];
		KT_EXPECT_EQ(t != nullptr, c.target_kept);
		if (c.fail != 0) {
			KT_ASSERT_EQ(ndone, 1);
			KT_EXPECT_EQ(xs->xs_result, XS_R_NORESOURCE);
			int back = 0;
			TAILQ_FOREACH(cmd, &sc.free_list, next)
				back++;
			KT_EXPECT_EQ(back, nfree);
		}
		periphs[0].periph_lunno = 0;
		if (t == nullptr)
			continue;
		KT_EXPECT_EQ(t->lun_records[1] != nullptr, c.lun_kept);
		KT_EXPECT_EQ(t->state, TARST_PROBING);
		KT_EXPECT_EQ(t->id, 5u << 24 | 3u << 16);
		struct scsipi_mode_report xm = {};
		xm.mr_target = 3;
		xm.mr_mode = CAP_WIDE16 | CAP_SYNC | CAP_DT;
		esiop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_SETMODE, &xm);
		KT_EXPECT_EQ(t->flags, (uint32_t)(TARF_WIDE | TARF_SYNC | TARF_DT));
		KT_EXPECT_EQ(t->state, TARST_ASYNC);
	}
	// A chip without wide or DT takes neither; tags alone leave the state.
	const struct {
		uint32_t chip;
		int mode;
		uint32_t flags;
		uint8_t state;
	} modes[] = {
		{0, CAP_TAGGED, TARF_TAG, TARST_OK},
		{0, CAP_WIDE16, 0, TARST_ASYNC},
		{0, CAP_DT, 0, TARST_ASYNC},
		{SIOPF_WIDE, CAP_DT, 0, TARST_ASYNC},
		{SIOPF_DT, CAP_WIDE16, 0, TARST_ASYNC},
		{0, CAP_SYNC, TARF_SYNC, TARST_ASYNC},
	};
	for (const auto &m : modes) {
		setup(m.chip);
		esiop_reset(&sc);
		esiop_morecbd(&sc);
		add_target(4, 0, 1);
		sc.sc_c.tgt_records[4]->state = TARST_OK;
		struct scsipi_mode_report xm = {};
		xm.mr_target = 4;
		xm.mr_mode = m.mode;
		esiop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_SETMODE, &xm);
		KT_EXPECT_EQ(sc.sc_c.tgt_records[4]->flags, m.flags);
		KT_EXPECT_EQ(sc.sc_c.tgt_records[4]->state, m.state);
	}
}

// The reset's ring indexes: the scheduler's (SCRATCHE byte 0) and the done
// ring's (byte 2) start at 0, the bytes between left alone, SCRATCHC
// cleared; the LED patches are two words each, the word after untouched.
KTEST(esiop, the_reset_zeroes_each_ring_index_and_patches_two_led_words)
{
	mem_fixture_init();
	const uint32_t chips[] = {0, SIOPF_LED0};
	for (uint32_t flags : chips) {
		setup(flags);
		memset(&regs[SIOP_SCRATCHC], 0xa5, 4);
		memset(&regs[SIOP_SCRATCHE], 0xa5, 4);
		esiop_reset(&sc);
		KT_EXPECT_EQ(reg32(SIOP_SCRATCHC), 0u);
		KT_EXPECT_EQ(regs[SIOP_SCRATCHE], 0);
		KT_EXPECT_EQ(regs[SIOP_SCRATCHE + 1], 0xa5);
		KT_EXPECT_EQ(regs[SIOP_SCRATCHE + 2], 0);
		KT_EXPECT_EQ(regs[SIOP_SCRATCHE + 3], 0xa5);
		const uint32_t firsts[] = {Ent_esiop_script_led_on1 / 4, Ent_esiop_script_led_on2 / 4,
		    Ent_esiop_script_led_off / 4};
		for (uint32_t w : firsts) {
			KT_EXPECT_EQ(word(w + 2), esiop_script[w + 2]);
			if (!(flags & SIOPF_LED0)) {
				KT_EXPECT_EQ(word(w), esiop_script[w]);
				KT_EXPECT_EQ(word(w + 1), esiop_script[w + 1]);
			}
		}
		if (flags & SIOPF_LED0) {
			KT_EXPECT_EQ(word(firsts[0]), word(firsts[1]));
			KT_EXPECT_EQ(word(firsts[0] + 1), word(firsts[1] + 1));
		}
	}
}

// Each LUN's tag table word is 3 + 2 * LUN into its target's table; a LUN
// without a tag table leaves its word, as does every word between.
KTEST(esiop, each_luns_tag_table_has_its_own_word_in_the_target_table)
{
	mem_fixture_init();
	setup(SIOPF_WIDE);
	esiop_reset(&sc);
	uint32_t before[40];
	for (uint32_t i = 0; i < 40; i++)
		before[i] = word(740 + i);
	add_target(3, TARF_TAG, 3);
	add_target(5, 0, 2);
	const int p3 = sc.sc_c.tgt_records[3]->table_pos, p5 = sc.sc_c.tgt_records[5]->table_pos;
	KT_EXPECT_EQ(p3, 740);
	KT_EXPECT_EQ(p5, 758);
	for (int pass = 0; pass < 2; pass++) {
		const uint32_t t3 = (uint32_t)sc.sc_c.tgt_records[3]->table_pos;
		for (uint32_t l = 0; l < 3; l++)
			KT_EXPECT_EQ(word(t3 + 3 + 2 * l), lun(3, (int)l)->lun_tagtbl->tbl_dsa);
		const uint32_t left[] = {1, 2, 4, 6, 8, 9, 10, 17};
		for (uint32_t i : left)
			KT_EXPECT_EQ(word(t3 + i), before[t3 - 740 + i]);
		const uint32_t t5 = (uint32_t)sc.sc_c.tgt_records[5]->table_pos;
		KT_EXPECT_EQ(word(t5), 5u << 24 | 5u << 16);
		for (uint32_t i = 1; i < 18; i++)
			KT_EXPECT_EQ(word(t5 + i), before[t5 - 740 + i]);
		// A reset lays them out again in target order: the same words.
		esiop_reset(&sc);
		KT_EXPECT_EQ(sc.sc_c.tgt_records[3]->table_pos, 740);
		KT_EXPECT_EQ(sc.sc_c.tgt_records[5]->table_pos, 758);
	}
	// A LUN's tag table coming later takes its word at once.
	esiop_add_dev(&sc, 5, 1);
	KT_ASSERT(lun(5, 1)->lun_tagtbl != nullptr);
	KT_EXPECT_EQ(word(758 + 5), lun(5, 1)->lun_tagtbl->tbl_dsa);
	KT_EXPECT_EQ(word(758 + 3), before[18 + 3]);
}

// A target table fits when its last word is the memory's last; one word
// more and the target stays unlinked, its table word unwritten, and later
// updates of it write nothing.
KTEST(esiop, a_target_table_may_end_at_the_last_word_of_the_scripts_memory)
{
	mem_fixture_init();
	setup(SIOPF_WIDE);
	esiop_reset(&sc);
	const uint32_t base = sc.sc_c.script_busaddr;
	sc.sc_free_offset = 1024 - 18;
	add_target(2, 0, 0);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[2]->table_pos, 1006);
	KT_EXPECT_EQ(sc.sc_free_offset, 1024u);
	KT_EXPECT_EQ(word(724 + 2), base + 4 * 1006);
	KT_EXPECT_EQ(word(1006), 5u << 24 | 2u << 16);
	sc.sc_free_offset = 1024 - 17;
	const uint32_t slot4 = word(724 + 4);
	ktest_console_capture();
	add_target(4, TARF_TAG, 1);
	KT_EXPECT(strstr(ktest_console_captured(), "no SCRIPTS memory for target 4") != nullptr);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[4]->table_pos, 0);
	KT_EXPECT_EQ(sc.sc_free_offset, 1024u - 17);
	KT_EXPECT_EQ(word(724 + 4), slot4);
	uint32_t all[1024];
	for (uint32_t i = 0; i < 1024; i++)
		all[i] = word(i);
	KT_EXPECT(lun(4, 0)->lun_tagtbl != nullptr);
	sc.sc_c.tgt_records[4]->id |= 0x0f00;
	esiop_update_scntl3(&sc, sc.sc_c.tgt_records[4]);
	for (uint32_t i = 0; i < 1024; i++)
		KT_EXPECT_EQ(word(i), all[i]);
}

// The done ring is read only once the SCRIPTS said so; a freeze for want
// of a slot ends once the scheduler has started one, not before.
KTEST(esiop, the_done_ring_waits_for_the_done_flag_and_a_freeze_for_the_start_flag)
{
	mem_fixture_init();
	setup(0);
	esiop_reset(&sc);
	esiop_morecbd(&sc);
	add_target(1, TARF_TAG, 1);
	struct scsipi_xfer *xs = active_cmd(1, 9)->cmd_c.xfer;
	sc.sc_done_slot[0] = tlq(1, 9);
	struct Step {
		uint32_t sem;
		bool noslot;
		int done, frozen;
		bool still_noslot;
		uint32_t sem_after;
	} steps[] = {
		{0x0, true, 0, 0, true, 0x0},
		{0x2, true, 0, -1, false, 0x2},
		{0x2, false, 0, -1, false, 0x2},
		{0x1, true, 1, -1, true, 0x0},
	};
	for (const auto &s : steps) {
		esiop_script_write(&sc, ESIOP_SEM_WORD, s.sem);
		if (s.noslot)
			sc.sc_flags |= ESIOP_CHAN_NOSLOT;
		else
			sc.sc_flags &= ~ESIOP_CHAN_NOSLOT;
		esiop_checkdone(&sc);
		KT_EXPECT_EQ(ndone, s.done);
		KT_EXPECT_EQ(nfrozen, s.frozen);
		KT_EXPECT_EQ((sc.sc_flags & ESIOP_CHAN_NOSLOT) != 0, s.still_noslot);
		KT_EXPECT_EQ(word(ESIOP_SEM_WORD), s.sem_after);
		KT_EXPECT_EQ(sc.sc_done_slot[0], s.done ? 0u : tlq(1, 9));
		KT_EXPECT_EQ(sc.sc_currdoneslot, s.done);
	}
	KT_EXPECT_EQ(done_order[0], xs);
}

namespace {

// A chip's own SCRIPTS RAM: 8 KiB behind a window of 12, the rest poison.
uint32_t ram[3072];
bool ram_bad_access;

uint32_t
ram_r_4(void *, bus_space_handle_t, bus_size_t o)
{
	if (o % 4 != 0 || o / 4 >= 2048) {
		ram_bad_access = true;
		return 0;
	}
	return ram[o / 4];
}

void
ram_w_4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	if (o % 4 != 0 || o / 4 >= 2048) {
		ram_bad_access = true;
		return;
	}
	ram[o / 4] = v;
}

void
ram_sr_4(void *, bus_space_handle_t, bus_size_t o, uint32_t v, bus_size_t n)
{
	if (o % 4 != 0 || o / 4 + n > 2048)
		ram_bad_access = true;
	for (bus_size_t i = 0; i < n; i++)
		ram[o / 4 + i] = v;
}

} // namespace

// On a chip with its own RAM the program, its patches and the tables go
// there word by word, as they go to the host page on one without: the
// same words at the same places, every word of the RAM cleared first.
KTEST(esiop, a_chip_with_scripts_ram_gets_the_program_the_host_page_would)
{
	mem_fixture_init();
	setup(SIOPF_WIDE);
	memset(sc.sc_c.script_kva, 0, 4096);
	esiop_reset(&sc);
	add_target(3, TARF_TAG, 2);
	const uint32_t base = sc.sc_c.script_busaddr;
	static uint32_t host[1024];
	for (uint32_t i = 0; i < 1024; i++)
		host[i] = word(i);
	const uint32_t host_done = (uint32_t)sc.sc_done_map->dm_segs[0].ds_addr +
	    (uint32_t)sc.sc_done_offset;
	const uint32_t host_tbl[2] = {lun(3, 0)->lun_tagtbl->tbl_dsa, lun(3, 1)->lun_tagtbl->tbl_dsa};

	static struct bus_space rbs;
	rbs = {};
	rbs.bs_r_4 = ram_r_4;
	rbs.bs_w_4 = ram_w_4;
	rbs.bs_sr_4 = ram_sr_4;
	for (auto &w : ram)
		w = 0xdeadbeef;
	ram_bad_access = false;
	siop_test::regs_init(&bs);
	sc = {};
	dev = {};
	strlcpy(dev.dv_xname, "esiop0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_c.dev = &dev;
	sc.sc_c.reg_tag = &bs;
	sc.sc_c.dma_tag = &tsup_dma_tag;
	sc.sc_c.ram_tag = &rbs;
	sc.sc_c.feature_flags = SIOPF_WIDE | SIOPF_RAM | SIOPF_LDST | SIOPF_SCRATCH10;
	sc.sc_c.clock_divisor = 5;
	sc.sc_c.core_clock_period = 125;
	sc.sc_c.script_busaddr = base;
	sc.sc_c.script_ram_bytes = 8192;
	TAILQ_INIT(&sc.cmds);
	TAILQ_INIT(&sc.free_list);
	TAILQ_INIT(&sc.free_tagtbl);
	TAILQ_INIT(&sc.tag_tblblk);
	KT_ASSERT_EQ(siop_common_attach(&sc.sc_c), 0);
	esiop_moretagtbl(&sc);
	struct esiop_tagtbl *d = TAILQ_FIRST(&sc.free_tagtbl);
	TAILQ_REMOVE(&sc.free_tagtbl, d, next);
	sc.sc_done_map = d->tblblk->blkmap;
	sc.sc_done_offset = d->tbl_offset;
	sc.sc_done_slot = d->tbl;
	esiop_reset(&sc);
	add_target(3, TARF_TAG, 2);
	KT_EXPECT(!ram_bad_access);
	const uint32_t done = (uint32_t)sc.sc_done_map->dm_segs[0].ds_addr +
	    (uint32_t)sc.sc_done_offset;
	const uint32_t tbl[2] = {lun(3, 0)->lun_tagtbl->tbl_dsa, lun(3, 1)->lun_tagtbl->tbl_dsa};
	for (uint32_t i = 0; i < 1024; i++) {
		uint32_t want = host[i];
		if (i >= 194 && i < 202 && i % 2 == 0) {
			const uint32_t k = (i - 194) / 2;
			KT_EXPECT_EQ(want & 0xff00, ((host_done >> (8 * k)) & 0xff) << 8);
			want = (want & ~0xff00u) | ((done >> (8 * k)) & 0xff) << 8;
		}
		if (i == 740 + 3)
			want = tbl[0] + (want - host_tbl[0]);
		if (i == 740 + 5)
			want = tbl[1] + (want - host_tbl[1]);
		KT_EXPECT_EQ(ram[i], want);
		KT_EXPECT_EQ(word(i), want);
	}
	for (uint32_t i = 1024; i < 2048; i++)
		KT_EXPECT_EQ(ram[i], 0u);
	for (uint32_t i = 2048; i < 3072; i++)
		KT_EXPECT_EQ(ram[i], 0xdeadbeefu);
	KT_EXPECT_EQ(reg32(SIOP_DSP), base + 40);
}

namespace {

int page_destroys;
int allocs, refuse_alloc_at;

int
refuse_nth_alloc(bus_dma_tag_t t, bus_size_t s, bus_size_t a, bus_size_t b,
    bus_dma_segment_t *seg, int n, int *r, int f)
{
	if (++allocs == refuse_alloc_at)
		return ENOMEM;
	return tsup_dma_tag._dmamem_alloc(t, s, a, b, seg, n, r, f);
}

void
count_destroy(bus_dma_tag_t t, bus_dmamap_t m)
{
	page_destroys++;
	tsup_dma_tag._dmamap_destroy(t, m);
}

} // namespace

// The shared page set-up by the step that fails: what it leaves for its
// caller to undo (a segment only once allocated, a mapping only once
// made, no map past a failed create or load, the map destroyed after a
// failed load), and the error itself.
KTEST(esiop, a_failed_dma_page_leaves_only_what_was_made)
{
	mem_fixture_init();
	setup(0);
	for (int step = 0; step < 5; step++) {
		failing_tag = tsup_dma_tag;
		failing_tag._dmamap_destroy = count_destroy;
		switch (step) {
		case 0: failing_tag._dmamem_alloc = refuse_alloc; break;
		case 1: failing_tag._dmamem_map = refuse_map; break;
		case 2: failing_tag._dmamap_create = refuse_create; break;
		case 3: failing_tag._dmamap_load = refuse_load; break;
		}
		sc.sc_c.dma_tag = &failing_tag;
		page_destroys = 0;
		bus_dma_segment_t seg;
		seg.ds_addr = 0x77;
		seg.ds_len = 0x77;
		void *kva = (void *)&seg;
		bus_dmamap_t map = (bus_dmamap_t)(void *)&seg;
		ktest_console_capture();
		const int e = siop_dma_page(&sc.sc_c, "a", "b", &seg, &kva, &map);
		KT_EXPECT_EQ(e, step < 4 ? ENOMEM : 0);
		KT_EXPECT_EQ(seg.ds_len, step == 0 ? 0u : (bus_size_t)PAGE_SIZE);
		KT_EXPECT_EQ(kva != nullptr, step >= 2);
		KT_EXPECT_EQ(map != nullptr, step == 4);
		KT_EXPECT_EQ(page_destroys, step == 3 ? 1 : 0);
		if (step == 4) {
			KT_EXPECT_EQ(map->dm_nsegs, 1);
			KT_EXPECT_EQ(map->dm_segs[0].ds_len, (bus_size_t)PAGE_SIZE);
		}
		sc.sc_c.dma_tag = &tsup_dma_tag;
	}
}

// Attach: the tag depth and request routine, one tag table kept for the
// done ring and the rest free, the bus reset pulsed, the program started
// at the reselect entry and the bus offered; a page that cannot be had
// stops it before the bus is offered.
KTEST(esiop, attach_sets_up_the_done_ring_resets_and_offers_the_bus)
{
	for (int fail = 0; fail < 3; fail++) {
		mem_fixture_init();
		siop_test::regs_init(&bs);
		sc = {};
		dev = {};
		strlcpy(dev.dv_xname, "esiop0", sizeof(dev.dv_xname));
		dev.dv_private = &sc;
		sc.sc_c.dev = &dev;
		sc.sc_c.reg_tag = &bs;
		// The SCRIPTS page is the first page asked for, the tag tables'
		// the second.
		failing_tag = tsup_dma_tag;
		failing_tag._dmamem_alloc = refuse_nth_alloc;
		allocs = 0;
		refuse_alloc_at = fail;
		sc.sc_c.dma_tag = &failing_tag;
		sc.sc_c.feature_flags = SIOPF_LDST | SIOPF_SCRATCH10;
		sc.sc_c.clock_divisor = 5;
		sc.sc_c.core_clock_period = 125;
		regs[SIOP_SCNTL1] = 0x40;
		found_aux = nullptr;
		nfound = 0;
		ktest_console_capture();
		esiop_attach(&sc);
		sc.sc_c.dma_tag = &tsup_dma_tag;
		if (fail == 1) {
			KT_EXPECT_EQ(nfound, 0);
			KT_EXPECT(sc.sc_done_slot == nullptr);
			continue;
		}
		if (fail == 2) {
			KT_EXPECT(strstr(ktest_console_captured(), "no memory for command done ring") !=
			    nullptr);
			KT_EXPECT_EQ(nfound, 0);
			KT_EXPECT(sc.sc_done_slot == nullptr);
			continue;
		}
		KT_EXPECT_EQ(sc.sc_c.adapter.hba_periph_max, ESIOP_NTAG);
		KT_EXPECT(sc.sc_c.adapter.hba_request == esiop_scsipi_request);
		KT_ASSERT(sc.sc_done_slot != nullptr);
		int nfree = 0;
		struct esiop_tagtbl *t;
		TAILQ_FOREACH(t, &sc.free_tagtbl, next)
			nfree++;
		KT_EXPECT_EQ(nfree, 3);
		KT_EXPECT_EQ(reg32(SIOP_DSP), sc.sc_c.script_busaddr + 40);
		KT_EXPECT_EQ(reg32(SIOP_SCRATCHF), (uint32_t)sc.sc_done_map->dm_segs[0].ds_addr +
		    (uint32_t)sc.sc_done_offset);
		KT_EXPECT_EQ(sc.sc_currschedslot, 0u);
		KT_EXPECT_EQ(nfound, 1);
		KT_EXPECT(found_aux == &sc.sc_c.chan);
	}
}

// The dump: two words a line at their byte address, three for a memory
// move, as far as the program's memory goes.
KTEST(esiop, the_script_dump_shows_each_instruction_at_its_address)
{
	mem_fixture_init();
	setup(0);
	for (uint32_t i = 0; i < 1024; i++)
		esiop_script_write(&sc, i, 0x80000000u | i);
	esiop_script_write(&sc, 4, 0xc0000011u);
	esiop_script_write(&sc, 9, 0xc0000012u);
	ktest_console_capture();
	esiop_dump_script(&sc);
	const char *out = ktest_console_captured();
	static const char head[] = "0x0000: 0x80000000 0x80000001\n0x0008: 0x80000002 0x80000003\n"
	    "0x0010: 0xc0000011 0x80000005 0x80000006\n0x001c: 0x80000007 0x80000008\n"
	    "0x0024: 0xc0000012 0x8000000a 0x8000000b\n0x0030: 0x8000000c 0x8000000d\n";
	KT_EXPECT(strncmp(out, head, sizeof(head) - 1) == 0);
	KT_EXPECT(strstr(out, "0x0ff8: 0x800003fe 0x800003ff\n") != nullptr);
	KT_EXPECT(strstr(out, "0x1000:") == nullptr);
}

// SAVE DATA POINTER: the entries done (SCRATCHA's second byte, not its
// first) leave the table, what they moved leaves the leftover, the saved
// offset is cleared and the scheduler goes on.
KTEST(esiop, save_data_pointer_takes_the_entries_done_from_scratcha_byte_1)
{
	mem_fixture_init();
	for (uint8_t done = 0; done <= 3; done++) {
		struct esiop_cmd *cmd = stopped_on_command(0);
		struct scsipi_xfer *xs = cmd->cmd_c.xfer;
		struct siop_xfer_table *t = cmd->cmd_c.table;
		for (uint32_t i = 0; i < 5; i++) {
			t->data[i].count = siop_htoc32(&sc.sc_c, 0x100 * (i + 1));
			t->data[i].addr = siop_htoc32(&sc.sc_c, 0x10000 * (i + 1));
		}
		xs->xs_leftover = 0x100 + 0x200 + 0x300 + 0x400 + 0x500;
		((struct esiop_xfer *)(void *)t)->saved_offset = 0x1234;
		regs[SIOP_SCRATCHA] = 7;
		regs[SIOP_SCRATCHA + 1] = done;
		regs[SIOP_ISTAT] = 0x01;
		regs[SIOP_DSTAT] = 0x04;
		w_4(nullptr, 0, SIOP_DSPS, 0xff04);
		KT_EXPECT_EQ(esiop_intr(&sc), 1);
		KT_EXPECT_EQ(ndone, 0);
		KT_EXPECT_EQ(reg32(SIOP_DSP), sc.sc_c.script_busaddr + Ent_esiop_script_sched);
		KT_EXPECT_EQ(((struct esiop_xfer *)(void *)t)->saved_offset, 0xffffffffu);
		int moved = 0;
		for (uint32_t i = 0; i < done; i++)
			moved += 0x100 * (int)(i + 1);
		KT_EXPECT_EQ(xs->xs_leftover, 0xf00 - moved);
		KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->data[0].count), 0x100u * (done + 1u));
		KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->data[0].addr), 0x10000u * (done + 1u));
	}
}
