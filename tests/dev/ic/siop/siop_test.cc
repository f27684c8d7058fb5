// The siop driver's SCRIPTS memory bookkeeping on a host page, with the
// chip's registers of the test's own: the program copied and patched, the
// LUN switches growing from word 360 and tag switches from the top, the
// reselect switch, a second LUN behind a switch that is no longer last,
// the rebuild in target order after a reset, and a page of commands; the
// request path with every scheduler slot busy and after CHECK CONDITION;
// a bounded run of random interrupts.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "dev/ic/siopvar.h"
#include "dev/ic/siop_script.h"
#include "dev/scsipi/scsiconf.h"
#include "kern/kern_physio.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/support/tsup_dma.h"
#include "tests/dev/ic/siop/siop_test_regs.h"

namespace {

using siop_test::regs;

uint32_t dsp;

void
w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	if (o == SIOP_DSP)
		dsp = v;
	siop_test::w_4(nullptr, h, o, v);
}

struct bus_space bs;
struct device dev;
struct siop_softc sc;

// The midlayer's completions and how frozen the channel is.
struct scsipi_xfer *done_order[64];
int ndone, nfrozen, ntwice;

void
setup(uint32_t flags)
{
	siop_test::regs_init(&bs);
	bs.bs_w_4 = w_4;
	ndone = nfrozen = ntwice = 0;
	sc = {};
	dev = {};
	strlcpy(dev.dv_xname, "siop0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_c.dev = &dev;
	sc.sc_c.reg_tag = &bs;
	sc.sc_c.dma_tag = &tsup_dma_tag;
	sc.sc_c.feature_flags = flags;
	sc.sc_c.clock_divisor = 5;
	sc.sc_c.core_clock_period = 125;
	TAILQ_INIT(&sc.cmds);
	TAILQ_INIT(&sc.free_list);
	TAILQ_INIT(&sc.lunsw_list);
	KT_ASSERT_EQ(siop_common_attach(&sc.sc_c), 0);
}

uint32_t
word(uint32_t i)
{
	return siop_ctoh32(&sc.sc_c, sc.sc_c.script_kva[i]);
}

// A target record with LUNs as the request path makes them.
void
add_target(int target, uint32_t flags, int nluns)
{
	auto *t = (struct siop_tgt *)kmem_zalloc(sizeof(struct siop_tgt), KM_SLEEP);
	t->tgt_c.flags = flags;
	t->tgt_c.id = 5u << 24 | (uint32_t)target << 16;
	t->lunsw = siop_get_lunsw(&sc);
	sc.sc_c.tgt_records[target] = &t->tgt_c;
	siop_update_scntl3(&sc, &t->tgt_c);
	siop_add_reselsw(&sc, target);
	for (int l = 0; l < nluns; l++) {
		t->tgt_c.lun_records[l] =
		    (struct siop_common_lun *)kmem_zalloc(sizeof(struct siop_lun), KM_SLEEP);
		siop_add_dev(&sc, target, l);
	}
}

struct siop_lun *
lun(int target, int l)
{
	return (struct siop_lun *)(void *)sc.sc_c.tgt_records[target]->lun_records[l];
}

struct scsipi_periph periphs[8];

// A tagged transfer to a LUN of target 2 as the midlayer hands it over.
struct scsipi_xfer *
new_xfer(int l, int tag)
{
	auto *xs = (struct scsipi_xfer *)kmem_zalloc(sizeof(struct scsipi_xfer), KM_SLEEP);
	periphs[l].periph_tgt = 2;
	periphs[l].periph_lunno = l;
	xs->xs_owner = &periphs[l];
	callout_init(&xs->xs_timer, 0);
	xs->xs_time_ms = 1000;
	xs->xs_cdb = (uint8_t *)kmem_zalloc(16, KM_SLEEP);
	xs->xs_cdblen = 6;
	xs->xs_tagmsg = 0x20;
	xs->xs_tagnum = (uint8_t)tag;
	return xs;
}

// The SCRIPTS' interrupt for a finished command, with the status it left.
int
complete(struct siop_cmd *cmd, uint8_t status)
{
	cmd->cmd_c.table->status = siop_htoc32(&sc.sc_c, status);
	w_4(nullptr, 0, SIOP_DSA, cmd->cmd_c.dsa);
	regs[SIOP_ISTAT] = 0x01;
	regs[SIOP_DSTAT] = 0x04;
	w_4(nullptr, 0, SIOP_DSPS, 0xff00);
	return siop_intr(&sc);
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
	if (ndone < 64)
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

KTEST(siop, the_program_is_copied_patched_and_started_at_reselect)
{
	mem_fixture_init();
	const uint32_t chips[] = {0, SIOPF_BE, SIOPF_LED0};
	for (uint32_t flags : chips) {
		setup(flags);
		siop_reset(&sc);
		const uint32_t base = sc.sc_c.script_busaddr;
		KT_EXPECT_EQ(dsp, base + 480);
		KT_EXPECT_EQ(word(0), siop_script[0]);
		const uint32_t msgin[] = {175, 183, 191};
		for (uint32_t i : msgin)
			KT_EXPECT_EQ(word(i), base + 1432);
		// Swapped in host memory for a big-endian chip.
		KT_EXPECT_EQ(sc.sc_c.script_kva[0],
		    (flags & SIOPF_BE) ? __builtin_bswap32(siop_script[0]) : siop_script[0]);
		const uint32_t led = (flags & SIOPF_LED0) ? 0x7c07fe00u : 0x80000000u;
		KT_EXPECT_EQ(word(26), led);
		KT_EXPECT_EQ(word(136), led);
		KT_EXPECT_EQ(word(132), (flags & SIOPF_LED0) ? 0x7a070100u : 0x80000000u);
		KT_EXPECT_EQ(sc.free_lo_word, 360u);
		KT_EXPECT_EQ(sc.free_hi_word, 1024u);
	}
}

KTEST(siop, switches_grow_from_the_program_end_and_the_top)
{
	mem_fixture_init();
	setup(SIOPF_WIDE);
	siop_reset(&sc);
	const uint32_t base = sc.sc_c.script_busaddr;
	// Target 0 tagged with one LUN: its LUN switch at 360, its tag switch
	// at 988-1023.
	add_target(0, TARF_TAG, 1);
	KT_EXPECT_EQ(((struct siop_tgt *)sc.sc_c.tgt_records[0])->lunsw->first, 360u);
	KT_EXPECT_EQ(word(360), 0x78030500u);	// the target's timing
	KT_EXPECT_EQ(word(365), base + 696);
	KT_EXPECT_EQ(sc.free_hi_word, 988u);
	KT_EXPECT_EQ(word(988), tag_switch[0]);
	KT_EXPECT_EQ(lun(0, 0)->reseloff, 370);
	KT_EXPECT_EQ(word(370), 0x800c0000u);
	KT_EXPECT_EQ(word(371), base + 4 * 988);
	KT_EXPECT_EQ(word(372), 0x98080000u);
	KT_EXPECT_EQ(word(373), 0xff81u);
	KT_EXPECT_EQ(lun(0, 0)->siop_tag[3].reseloff, 988 + 2 + 6);
	// The reselect switch's first slot names it.
	KT_EXPECT_EQ(word(142), 0x800c0080u);
	KT_EXPECT_EQ(word(143), base + 4 * 360 + 24);
	// Target 1 untagged: its switch after target 0's; its LUN 0 entry is
	// the untagged jump.
	add_target(1, 0, 1);
	KT_EXPECT_EQ(((struct siop_tgt *)sc.sc_c.tgt_records[1])->lunsw->first, 374u);
	KT_EXPECT_EQ(lun(1, 0)->siop_tag[0].reseloff, lun(1, 0)->reseloff);
	KT_EXPECT_EQ(word(144), 0x800c0081u);
	// A second LUN of target 0, whose switch is no longer the last: no
	// entry (its reselection ends in 0xff81).
	auto *t0 = (struct siop_tgt *)sc.sc_c.tgt_records[0];
	t0->tgt_c.lun_records[1] =
	    (struct siop_common_lun *)kmem_zalloc(sizeof(struct siop_lun), KM_SLEEP);
	siop_add_dev(&sc, 0, 1);
	KT_EXPECT_EQ(lun(0, 1)->reseloff, 0);
	// After a reset the switches are rebuilt in target order with the
	// LUNs that had entries, the tag switches carved again from the top.
	lun(0, 0)->siop_tag[0].reseloff = 0;
	siop_reset(&sc);
	KT_EXPECT_EQ(t0->lunsw->first, 360u);
	KT_EXPECT_EQ(word(360), 0x78030500u);
	KT_EXPECT_EQ(((struct siop_tgt *)sc.sc_c.tgt_records[1])->lunsw->first, 374u);
	KT_EXPECT_EQ(word(142), 0x800c0080u);
	KT_EXPECT_EQ(word(144), 0x800c0081u);
	KT_EXPECT_EQ(lun(0, 0)->siop_tag[0].reseloff, 988 + 2);
	KT_EXPECT_EQ(lun(0, 1)->reseloff, 0);
	// Forgetting target 1 frees its reselect slot.
	siop_del_dev(&sc, 1, 0);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[1], nullptr);
	KT_EXPECT_EQ(word(144), 0x800c00ffu);
}

// LUN entries and tag switches leave room for a LUN switch of every
// target still without one, so a target met late still gets its own
// switch: with 8 targets and 4096 bytes two tagged targets take 8 and 7
// LUN entries, the next none, and targets 2-6 all find room.
KTEST(siop, luns_leave_room_for_the_switches_of_targets_still_to_come)
{
	mem_fixture_init();
	setup(0);
	siop_reset(&sc);
	add_target(0, TARF_TAG, 8);
	add_target(1, TARF_TAG, 8);
	for (int l = 0; l < 8; l++) {
		KT_EXPECT_NE(lun(0, l)->reseloff, 0);
		KT_EXPECT_EQ(lun(1, l)->reseloff != 0, l < 7);
	}
	for (int target = 2; target < 7; target++) {
		auto *t = (struct siop_tgt *)kmem_zalloc(sizeof(struct siop_tgt), KM_SLEEP);
		t->tgt_c.flags = TARF_TAG;
		t->tgt_c.id = 5u << 24 | (uint32_t)target << 16;
		t->lunsw = siop_get_lunsw(&sc);
		KT_ASSERT(t->lunsw != nullptr);
		sc.sc_c.tgt_records[target] = &t->tgt_c;
		siop_update_scntl3(&sc, &t->tgt_c);
		siop_add_reselsw(&sc, target);
		t->tgt_c.lun_records[0] =
		    (struct siop_common_lun *)kmem_zalloc(sizeof(struct siop_lun), KM_SLEEP);
		siop_add_dev(&sc, target, 0);
		KT_EXPECT_EQ(lun(target, 0)->reseloff, 0);	// no room left for a tagged LUN
	}
	KT_EXPECT(sc.free_lo_word < sc.free_hi_word);
}

KTEST(siop, a_page_of_commands_with_their_dsa_loaders)
{
	mem_fixture_init();
	setup(0);
	siop_reset(&sc);
	siop_morecbd(&sc);
	KT_EXPECT_EQ(sc.sc_c.adapter.hba_slots, 12);
	int n = 0;
	struct siop_cmd *cmd;
	TAILQ_FOREACH(cmd, &sc.free_list, next)
		n++;
	KT_ASSERT_EQ(n, 12);
	cmd = TAILQ_FIRST(&sc.free_list);
	cmd = TAILQ_NEXT(cmd, next);
	const uint32_t dsa = cmd->cmd_c.dsa;
	const uint32_t base = sc.sc_c.script_busaddr;
	KT_EXPECT_EQ(dsa % 4096, 332u);
	const uint32_t *w = (const uint32_t *)((const char *)cmd->cmd_c.table + 232);
	KT_EXPECT_EQ(w[0], 0x78100000u | (dsa & 0xff) << 8);
	KT_EXPECT_EQ(w[2], 0x78110000u | ((dsa >> 8) & 0xff) << 8);
	KT_EXPECT_EQ(w[6], 0x78130000u | (dsa >> 24) << 8);
	KT_EXPECT_EQ(w[13], base + 0);
	KT_EXPECT_EQ(w[17], base + 480);
	KT_EXPECT_EQ(w[19], dsa + 324);
	KT_EXPECT_EQ(w[22], base + 904);
	KT_EXPECT_EQ(w[23], 0x80000000u);
	KT_EXPECT_EQ(cmd->cmd_c.table->t_extmsgin.addr, dsa + 17);
	KT_EXPECT_EQ(cmd->cmd_c.table->t_status.addr, dsa + 32);
}

KTEST(siop, the_41st_command_waits_with_the_channel_frozen_until_a_completion)
{
	mem_fixture_init();
	setup(0);
	siop_reset(&sc);
	for (int i = 0; i < 4; i++)
		siop_morecbd(&sc);
	add_target(2, TARF_TAG, 3);
	struct scsipi_xfer *xs[41];
	for (int i = 0; i < 41; i++) {
		xs[i] = new_xfer(i / 14, i % 14);
		siop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, xs[i]);
	}
	KT_ASSERT_EQ(ndone, 1);
	KT_EXPECT_EQ(done_order[0], xs[40]);
	KT_EXPECT_EQ(xs[40]->xs_result, XS_R_AGAIN);
	KT_EXPECT_EQ(nfrozen, 1);
	KT_EXPECT_EQ(sc.sc_currschedslot, 39);
	// The first completion hands the channel back.
	struct siop_cmd *first = lun(2, 0)->siop_tag[1].active;
	KT_ASSERT_NE(first, nullptr);
	KT_EXPECT_EQ(complete(first, 0x00), 1);
	KT_ASSERT_EQ(ndone, 2);
	KT_EXPECT_EQ(done_order[1], xs[0]);
	KT_EXPECT_EQ(xs[0]->xs_result, XS_R_OK);
	KT_EXPECT_EQ(nfrozen, 0);
}

KTEST(siop, a_check_condition_sends_the_luns_unselected_tags_back)
{
	mem_fixture_init();
	setup(0);
	siop_reset(&sc);
	siop_morecbd(&sc);
	add_target(2, TARF_TAG, 1);
	struct scsipi_xfer *xs[3];
	for (int i = 0; i < 3; i++) {
		xs[i] = new_xfer(0, i);
		siop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, xs[i]);
	}
	// The first two have been selected (their slots freed); the third waits.
	sc.sc_c.script_kva[40] = siop_htoc32(&sc.sc_c, 0x80000000u);
	sc.sc_c.script_kva[42] = siop_htoc32(&sc.sc_c, 0x80000000u);
	struct siop_cmd *second = lun(2, 0)->siop_tag[2].active;
	KT_EXPECT_EQ(complete(lun(2, 0)->siop_tag[1].active, SCSI_CHECK), 1);
	KT_ASSERT_EQ(ndone, 2);
	KT_EXPECT_EQ(done_order[0], xs[2]);
	KT_EXPECT_EQ(xs[2]->xs_result, XS_R_AGAIN);
	KT_EXPECT_EQ(done_order[1], xs[0]);
	KT_EXPECT_EQ(xs[0]->xs_status_byte, SCSI_CHECK);
	KT_EXPECT_EQ(lun(2, 0)->siop_tag[2].active, second);
	KT_EXPECT_EQ(lun(2, 0)->siop_tag[3].active, nullptr);
	KT_EXPECT_EQ(word(44), 0x80000000u);
}

// Random interrupt statuses, script codes, message and status bytes
// against live commands, with the SCRIPTS taking slots at random: the
// handler ends every command at most once, reports success only for a
// GOOD status, and a bus reset ends the rest.
KTEST(siop, random_interrupts_end_each_command_once_and_never_falsely_well)
{
	mem_fixture_init();
	uint32_t seed = 0x9e3779b9u;
	auto fuzz_next = [&seed] { return siop_test::fuzz_next(&seed); };
	setup(SIOPF_WIDE);
	siop_reset(&sc);
	for (int i = 0; i < 4; i++)
		siop_morecbd(&sc);
	add_target(2, TARF_TAG, 3);
	sc.sc_c.tgt_records[2]->state = TARST_OK;
	static struct scsipi_xfer *made[600];
	int nmade = 0;
	const uint32_t codes[] = {0xff00, 0xff01, 0xff02, 0xff03, 0xff04, 0xff05, 0xff80,
	    0xff81, 0xff82, 0xff83, 0xffff, 0x1234};
	const uint8_t statuses[] = {0x00, 0x02, 0x08, 0x18, 0x28};
	ktest_console_capture();
	for (int step = 0; step < 500; step++) {
		for (int k = 0; k < 3 && nmade < 600 && !TAILQ_EMPTY(&sc.free_list); k++) {
			const int l = (int)(fuzz_next() % 3), tag = (int)(fuzz_next() % 14);
			if (lun(2, l)->siop_tag[tag + 1].active != nullptr)
				continue;
			made[nmade] = new_xfer(l, tag);
			siop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, made[nmade++]);
		}
		// The SCRIPTS select a waiting command now and then.
		const uint32_t slot = fuzz_next() % SIOP_NSLOTS;
		sc.sc_c.script_kva[40 + 2 * slot] = siop_htoc32(&sc.sc_c, 0x80000000u);
		const int l = (int)(fuzz_next() % 3), tag = (int)(fuzz_next() % 16);
		struct siop_cmd *cur = lun(2, l)->siop_tag[tag].active;
		uint32_t dsa = fuzz_next();
		if (cur != nullptr) {
			struct siop_xfer_table *t = cur->cmd_c.table;
			for (int b = 0; b < 8; b++)
				t->msg_in[b] = (uint8_t)fuzz_next();
			if (fuzz_next() % 2)
				t->msg_in[0] = 0x23;
			t->msg_out[0] = (uint8_t)fuzz_next();
			t->msg_out[1] = (uint8_t)fuzz_next();
			t->status = siop_htoc32(&sc.sc_c, statuses[fuzz_next() % 5]);
			dsa = cur->cmd_c.dsa;
		}
		w_4(nullptr, 0, SIOP_DSA, dsa);
		regs[SIOP_SCRATCHA] = (uint8_t)fuzz_next();
		regs[SIOP_SCRATCHA + 1] = (uint8_t)(fuzz_next() % 3);
		regs[SIOP_SCRATCHA + 2] = (uint8_t)(fuzz_next() % 17);
		siop_test::random_interrupt(&seed, 0xf3);
		w_4(nullptr, 0, SIOP_DSPS, codes[fuzz_next() % 12]);
		KT_ASSERT_EQ(siop_intr(&sc), 1);
		KT_ASSERT_EQ(ntwice, 0);
	}
	siop_handle_reset(&sc);
	ktest_console_captured();
	KT_EXPECT_EQ(ntwice, 0);
	KT_EXPECT_EQ(ndone, nmade);
	KT_EXPECT(siop_test::all_ended_truly(made, nmade));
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

// One live tagged command on target 2, the SCRIPTS stopped on it.
struct siop_cmd *
live_command(struct scsipi_xfer **xsp, uint32_t tflags)
{
	setup(SIOPF_WIDE);
	bs.bs_w_1 = w_1_resets;
	bus_resets = 0;
	siop_reset(&sc);
	siop_morecbd(&sc);
	add_target(2, TARF_TAG | tflags, 1);
	sc.sc_c.tgt_records[2]->state = TARST_OK;
	sc.sc_c.min_sync_period = 10;
	sc.sc_c.max_offset = 31;
	*xsp = new_xfer(0, 0);
	siop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, *xsp);
	struct siop_cmd *cmd = nullptr;
	for (auto &t : lun(2, 0)->siop_tag)
		if (t.active != nullptr)
			cmd = t.active;
	KT_EXPECT_NE(cmd, nullptr);
	if (cmd != nullptr)
		w_4(nullptr, 0, SIOP_DSA, cmd->cmd_c.dsa);
	dsp = 0;
	return cmd;
}

} // namespace

// Each SCRIPTS interrupt code restarts the SCRIPTS where the conversation
// goes on: a saved offset kept, an extended message's rest fetched (at
// least one byte, at most what the table holds), IGNORE WIDE RESIDUE's
// count fetched, an unknown message answered with MESSAGE REJECT, and a
// MESSAGE REJECT of ours handled by what it rejected.
KTEST(siop, each_script_code_restarts_where_the_conversation_goes_on)
{
	mem_fixture_init();
	struct Case {
		uint32_t code;
		uint8_t sfbr, scratcha1;
		uint8_t msg_in[4];	// 0xff: as the table has it
		uint8_t msg_out[4];
		uint32_t tflags;
		uint32_t entry;		// where the SCRIPTS go on; 0: a bus reset
		int extcount;		// the extended data's count, -1 unchanged
		uint8_t out0;		// the first message-out byte then
		uint8_t state;		// the target's state then
	} cases[] = {
		{0xff05, 0, 7, {0xff}, {0}, 0, Ent_siop_script_sched, -1, 0, TARST_OK},
		{0xff02, 0, 0, {0x01, 0}, {0}, 0, Ent_siop_script_get_extmsgdata, 1, 0, TARST_OK},
		{0xff02, 0, 0, {0x01, 1}, {0}, 0, Ent_siop_script_get_extmsgdata, 1, 0, TARST_OK},
		{0xff02, 0, 0, {0x01, 2}, {0}, 0, Ent_siop_script_get_extmsgdata, 1, 0, TARST_OK},
		{0xff02, 0, 0, {0x01, 3}, {0}, 0, Ent_siop_script_get_extmsgdata, 2, 0, TARST_OK},
		{0xff02, 0, 0, {0x01, 14}, {0}, 0, Ent_siop_script_get_extmsgdata, 13, 0, TARST_OK},
		{0xff02, 0, 0, {0x01, 15}, {0}, 0, Ent_siop_script_get_extmsgdata, 13, 0, TARST_OK},
		{0xff01, 0x23, 0, {0xff}, {0}, 0, Ent_siop_script_get_extmsgdata, 1, 0, TARST_OK},
		{0xff01, 0x42, 0, {0x42}, {0}, 0, Ent_siop_script_send_msgout, -1, 0x07, TARST_OK},
		{0xff01, 0x07, 0, {0xff}, {0x07}, 0, 0, -1, 0x07, TARST_OK},
		{0xff01, 0x07, 0, {0xff}, {0x01, 0x02, 0x03, 0x01}, TARF_SYNC,
		    Ent_siop_script_send_msgout, -1, 0x01, TARST_SYNC_NEG},
		{0xff01, 0x07, 0, {0xff}, {0x01, 0x02, 0x03, 0x01}, 0, Ent_siop_script_selected, -1,
		    0x01, TARST_OK},
		{0xff01, 0x07, 0, {0xff}, {0x01, 0x03, 0x01, 10}, TARF_SYNC, Ent_siop_script_selected,
		    -1, 0x01, TARST_OK},
		{0xff01, 0x07, 0, {0xff}, {0x01, 0x03, 0x09, 10}, 0, Ent_siop_script_selected, -1, 0x01,
		    TARST_OK},
	};
	ktest_console_capture();
	for (const auto &c : cases) {
		struct scsipi_xfer *xs;
		struct siop_cmd *cmd = live_command(&xs, c.tflags);
		KT_ASSERT_NE(cmd, nullptr);
		struct siop_xfer_table *t = cmd->cmd_c.table;
		if (c.msg_in[0] != 0xff)
			memcpy(t->msg_in, c.msg_in, sizeof(c.msg_in));
		memcpy(t->msg_out, c.msg_out, sizeof(c.msg_out));
		t->t_extmsgdata.count = siop_htoc32(&sc.sc_c, 0x55);
		struct siop_common_tgt *tg = sc.sc_c.tgt_records[2];
		tg->period = 12;
		tg->offset = 8;
		regs[SIOP_SFBR] = c.sfbr;
		regs[SIOP_SCRATCHA + 1] = c.scratcha1;
		regs[SIOP_ISTAT] = 0x01;
		regs[SIOP_DSTAT] = 0x04;
		w_4(nullptr, 0, SIOP_DSPS, c.code);
		KT_EXPECT_EQ(siop_intr(&sc), 1);
		if (c.entry == 0) {
			KT_EXPECT_EQ(bus_resets, 1);
			KT_EXPECT_EQ(dsp, 0u);
		} else {
			KT_EXPECT_EQ(bus_resets, 0);
			KT_EXPECT_EQ(dsp, sc.sc_c.script_busaddr + c.entry);
		}
		KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->t_extmsgdata.count),
		    c.extcount < 0 ? 0x55u : (uint32_t)c.extcount);
		KT_EXPECT_EQ(t->msg_out[0], c.out0);
		KT_EXPECT_EQ(tg->state, c.state);
		if (c.code == 0xff05)
			KT_EXPECT_EQ(cmd->saved_offset, 7);
		if (c.out0 == 0x07 && c.entry != 0)
			KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->t_msgout.count), 1u);
		if (c.state == TARST_SYNC_NEG) {
			// Our own SDTR goes out in the rejected WDTR's place.
			const uint8_t sdtr[5] = {0x01, 0x03, 0x01, 10, 31};
			KT_EXPECT_EQ(memcmp(t->msg_out, sdtr, 5), 0);
			KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->t_msgout.count), 5u);
		}
		if (c.msg_out[0] == 0x01 && c.msg_out[2] == 0x01) {
			// A rejected SDTR leaves the target asynchronous.
			KT_EXPECT_EQ(tg->period, 0);
			KT_EXPECT_EQ(tg->offset, 0);
		}
		KT_EXPECT_EQ(ndone, 0);
	}
	ktest_console_captured();
}

// The chip's own conditions: a phase mismatch in status or message-in goes
// on there (the data pointer's flag dropped for message-in), in any other
// phase resets the bus; a selection time-out ends the command as no
// target, a disconnect mid-command as CHECK CONDITION (for the midlayer
// to ask again); gross errors,
// parity and an aborted DMA reset the bus; a reset from elsewhere ends
// every command; a single step continues the SCRIPTS.
KTEST(siop, each_chip_condition_goes_on_ends_or_resets)
{
	mem_fixture_init();
	constexpr int GO = 0, RESET = 1, END = 2, STEP = 3;
	struct Case {
		uint8_t istat, dstat;
		uint16_t sist;
		uint8_t sstat1, scratcha;
		int what;
		uint32_t entry;
		int result;		// of an ended command
		uint8_t status;
		uint8_t scratcha_after;
		const char *says;	// on the console, or null for nothing
		int clears;		// of the DMA FIFO
	} cases[] = {
		{0x02, 0x00, 0x0080, 0x03, 0x01, GO, Ent_siop_script_status, 0, 0, 0x01, nullptr, 1},
		{0x02, 0x00, 0x0080, 0x07, 0x03, GO, Ent_siop_script_msgin, 0, 0, 0x01, nullptr, 0},
		{0x02, 0x00, 0x0080, 0x01, 0x00, RESET, 0, 0, 0, 0x00, "unexpected phase mismatch 1", 0},
		{0x02, 0x00, 0x0080, 0x06, 0x00, RESET, 0, 0, 0, 0x00, "unexpected phase mismatch 6", 0},
		{0x02, 0x00, 0x0400, 0x00, 0x00, END, 0, XS_R_NOTARGET, 0xfe, 0x00, nullptr, 0},
		{0x02, 0x00, 0x0004, 0x00, 0x00, END, 0, XS_R_TARGET_BUSY, SCSI_CHECK, 0x00, nullptr, 0},
		{0x02, 0x00, 0x0008, 0x00, 0x00, RESET, 0, 0, 0, 0x00, "scsi gross error", 0},
		{0x02, 0x00, 0x0001, 0x00, 0x00, RESET, 0, 0, 0, 0x00, "parity error", 0},
		{0x01, 0x10, 0x0000, 0x00, 0x00, RESET, 0, 0, 0, 0x00, nullptr, 1},
		{0x01, 0x08, 0x0000, 0x00, 0x00, STEP, 0, 0, 0, 0x00, "single step", 0},
		{0x01, 0x01, 0x0000, 0x00, 0x00, RESET, 0, 0, 0, 0x00, "DMA IRQ: Illegal instruction,", 1},
		{0x01, 0x20, 0x0000, 0x00, 0x00, RESET, 0, 0, 0, 0x00, "DMA IRQ: bus fault,", 1},
		{0x01, 0x40, 0x0000, 0x00, 0x00, RESET, 0, 0, 0, 0x00, "DMA IRQ: parity,", 1},
	};
	for (const auto &c : cases) {
		struct scsipi_xfer *xs;
		struct siop_cmd *cmd = live_command(&xs, 0);
		KT_ASSERT_NE(cmd, nullptr);
		cmd->cmd_c.table->status = siop_htoc32(&sc.sc_c, 0x00);
		regs[SIOP_ISTAT] = c.istat;
		regs[SIOP_DSTAT] = c.dstat;
		regs[SIOP_SIST0] = (uint8_t)c.sist;
		regs[SIOP_SIST1] = (uint8_t)(c.sist >> 8);
		regs[SIOP_SSTAT1] = c.sstat1;
		regs[SIOP_SCRATCHA] = c.scratcha;
		regs[SIOP_DCNTL] = 0x00;
		w_4(nullptr, 0, SIOP_DSPS, 0);
		siop_test::nclear = 0;
		ktest_console_capture();
		KT_EXPECT_EQ(siop_intr(&sc), 1);
		const char *out = ktest_console_captured();
		if (c.says != nullptr)
			KT_EXPECT(strstr(out, c.says) != nullptr);
		else
			KT_EXPECT_STREQ(out, "");
		KT_EXPECT_EQ(bus_resets, c.what == RESET ? 1 : 0);
		KT_EXPECT_EQ(siop_test::nclear, c.clears);
		switch (c.what) {
		case GO:
			KT_EXPECT_EQ(dsp, sc.sc_c.script_busaddr + c.entry);
			KT_EXPECT_EQ(regs[SIOP_SCRATCHA], c.scratcha_after);
			KT_EXPECT_EQ(ndone, 0);
			break;
		case END:
			KT_ASSERT_EQ(ndone, 1);
			KT_EXPECT_EQ(done_order[0], xs);
			KT_EXPECT_EQ(xs->xs_result, c.result);
			KT_EXPECT_EQ(xs->xs_status_byte, c.status);
			KT_EXPECT_EQ(dsp, sc.sc_c.script_busaddr + Ent_siop_script_sched);
			break;
		case STEP:
			KT_EXPECT_EQ(regs[SIOP_DCNTL], 0x04);
			KT_EXPECT_EQ(ndone, 0);
			break;
		default:
			KT_EXPECT_EQ(ndone, 0);
			KT_EXPECT_EQ(dsp, 0u);
			break;
		}
	}
	ktest_console_capture();
	// A reset from elsewhere: the command ends, the SCRIPTS start afresh.
	struct scsipi_xfer *xs;
	KT_ASSERT_NE(live_command(&xs, 0), nullptr);
	regs[SIOP_ISTAT] = 0x02;
	regs[SIOP_SIST0] = 0x02;
	regs[SIOP_SIST1] = 0x00;
	KT_EXPECT_EQ(siop_intr(&sc), 1);
	KT_EXPECT_EQ(bus_resets, 0);
	KT_ASSERT_EQ(ndone, 1);
	KT_EXPECT_EQ(xs->xs_result, XS_R_BUS_RESET);
	ktest_console_captured();
}

// A transfer to a target met for the first time makes its record (probing,
// its timing from the clock divisor and its id, a LUN switch of its own)
// and its LUN's; when either allocation fails the transfer is handed back
// for want of resources, its command free again, no record kept. A mode
// the midlayer sets marks the target for what it may negotiate.
KTEST(siop, a_new_target_gets_its_records_or_the_transfer_goes_back)
{
	mem_fixture_init();
	const struct {
		u_int fail;	// the no-wait allocation that fails, 0 none
		bool target_kept, lun_kept;
	} cases[] = {
		{0, true, true},
		{1, false, false},	// the target's record
		{2, false, false},	// its LUN switch
		{3, true, false},	// the LUN's record
	};
	for (const auto &c : cases) {
		setup(SIOPF_WIDE);
		siop_reset(&sc);
		siop_morecbd(&sc);
		sc.sc_c.chan.chn_luns = 8;
		int nfree = 0;
		struct siop_cmd *cmd;
		TAILQ_FOREACH(cmd, &sc.free_list, next)
			nfree++;
		periphs[0].periph_tgt = 3;
		periphs[0].periph_lunno = 1;
		struct scsipi_xfer *xs = new_xfer(0, 0);
		xs->xs_tagmsg = 0;	// untagged: the target is not known to take tags
		periphs[0].periph_tgt = 3;
		periphs[0].periph_lunno = 1;
		if (c.fail != 0)
			ktest_allocfail_nth(c.fail);
		siop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_RUN, xs);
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
		} else {
			KT_EXPECT_EQ(ndone, 0);
		}
		if (t == nullptr)
			continue;
		KT_EXPECT_EQ(t->lun_records[1] != nullptr, c.lun_kept);
		KT_EXPECT_EQ(t->state, TARST_PROBING);
		KT_EXPECT_EQ(t->id, 5u << 24 | 3u << 16);
		KT_EXPECT_NE(((struct siop_tgt *)t)->lunsw, nullptr);
		// The midlayer's mode: tags, wide on a wide chip, sync.
		struct scsipi_mode_report xm = {};
		xm.mr_target = 3;
		xm.mr_mode = CAP_TAGGED | CAP_WIDE16 | CAP_SYNC;
		siop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_SETMODE, &xm);
		KT_EXPECT_EQ(t->flags & (TARF_TAG | TARF_WIDE | TARF_SYNC),
		    (uint32_t)(TARF_TAG | TARF_WIDE | TARF_SYNC));
		KT_EXPECT_EQ(t->state, TARST_ASYNC);
	}
	// A chip without wide takes no wide mode; tags alone leave a probed
	// target as it was.
	setup(0);
	siop_reset(&sc);
	siop_morecbd(&sc);
	add_target(4, 0, 1);
	sc.sc_c.tgt_records[4]->state = TARST_OK;
	struct scsipi_mode_report xm = {};
	xm.mr_target = 4;
	xm.mr_mode = CAP_TAGGED;
	siop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_SETMODE, &xm);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[4]->state, TARST_OK);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[4]->flags, (uint32_t)TARF_TAG);
	xm.mr_mode = CAP_WIDE16;
	siop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_SETMODE, &xm);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[4]->flags, (uint32_t)TARF_TAG);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[4]->state, TARST_ASYNC);
	sc.sc_c.tgt_records[4]->flags = 0;
	xm.mr_mode = CAP_SYNC;
	siop_scsipi_request(&sc.sc_c.chan, SCSIPI_REQ_SETMODE, &xm);
	KT_EXPECT_EQ(sc.sc_c.tgt_records[4]->flags, (uint32_t)TARF_SYNC);
}

// Our tag message rejected: the command goes on untagged in the LUN's
// slot 0 (its tag's slot freed), unless an untagged command is already
// there, which resets the bus. A command's time-out resets the bus and
// marks the command.
KTEST(siop, a_rejected_tag_goes_on_untagged_and_a_time_out_resets_the_bus)
{
	mem_fixture_init();
	ktest_console_capture();
	for (int busy = 0; busy < 2; busy++) {
		struct scsipi_xfer *xs;
		struct siop_cmd *cmd = live_command(&xs, 0);
		KT_ASSERT_NE(cmd, nullptr);
		const int tag = cmd->cmd_c.tag;
		KT_ASSERT(tag > 0);
		struct siop_lun *l = lun(2, 0);
		struct siop_cmd other;
		if (busy)
			l->siop_tag[0].active = &other;
		struct siop_xfer_table *t = cmd->cmd_c.table;
		t->msg_out[0] = 0x80;
		t->msg_out[1] = 0x20;
		t->msg_out[2] = (uint8_t)tag;
		regs[SIOP_SFBR] = 0x07;
		regs[SIOP_ISTAT] = 0x01;
		regs[SIOP_DSTAT] = 0x04;
		w_4(nullptr, 0, SIOP_DSPS, 0xff01);
		KT_EXPECT_EQ(siop_intr(&sc), 1);
		if (busy) {
			KT_EXPECT_EQ(bus_resets, 1);
			KT_EXPECT_EQ(l->siop_tag[0].active, &other);
			KT_EXPECT_EQ(l->siop_tag[tag].active, cmd);
			l->siop_tag[0].active = nullptr;
			continue;
		}
		KT_EXPECT_EQ(bus_resets, 0);
		KT_EXPECT_EQ(dsp, sc.sc_c.script_busaddr + Ent_siop_script_selected);
		KT_EXPECT_EQ(l->siop_tag[0].active, cmd);
		KT_EXPECT_EQ(l->siop_tag[tag].active, nullptr);
		KT_EXPECT_EQ(cmd->cmd_c.tag, 0);
	}
	struct scsipi_xfer *xs;
	struct siop_cmd *cmd = live_command(&xs, 0);
	KT_ASSERT_NE(cmd, nullptr);
	siop_timeout(cmd);
	KT_EXPECT_EQ(bus_resets, 1);
	KT_EXPECT((cmd->cmd_c.flags & CMDFL_TIMEOUT) != 0);
	KT_EXPECT_EQ(ndone, 0);
	KT_EXPECT(strstr(ktest_console_captured(), "command timeout, CDB: ") != nullptr);
}

namespace {

// A chip's own SCRIPTS RAM of 4 KiB behind a window of 8, the rest poison.
uint32_t ram[2048];
bool ram_bad_access;

uint32_t
ram_r_4(void *, bus_space_handle_t, bus_size_t o)
{
	if (o % 4 != 0 || o / 4 >= 1024) {
		ram_bad_access = true;
		return 0;
	}
	return ram[o / 4];
}

void
ram_w_4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	if (o % 4 != 0 || o / 4 >= 1024) {
		ram_bad_access = true;
		return;
	}
	ram[o / 4] = v;
}

void
ram_sr_4(void *, bus_space_handle_t, bus_size_t o, uint32_t v, bus_size_t n)
{
	if (o % 4 != 0 || o / 4 + n > 1024)
		ram_bad_access = true;
	for (bus_size_t i = 0; i < n && o / 4 + i < 2048; i++)
		ram[o / 4 + i] = v;
}

} // namespace

// On a chip with its own RAM the program, the LED patches (two words
// each) and the switches go there word by word, the same words at the
// same places as in the host page, every word of the RAM cleared first.
KTEST(siop, a_chip_with_scripts_ram_gets_the_program_the_host_page_would)
{
	mem_fixture_init();
	setup(SIOPF_LED0);
	memset(sc.sc_c.script_kva, 0, 4096);
	siop_reset(&sc);
	add_target(0, TARF_TAG, 2);
	add_target(3, 0, 1);
	const uint32_t base = sc.sc_c.script_busaddr;
	static uint32_t host[1024];
	for (uint32_t i = 0; i < 1024; i++)
		host[i] = word(i);
	const uint32_t firsts[] = {Ent_siop_script_led_on1 / 4, Ent_siop_script_led_on2 / 4,
	    Ent_siop_script_led_off / 4};
	for (uint32_t w : firsts)
		KT_EXPECT_EQ(host[w + 2], siop_script[w + 2]);

	static struct bus_space rbs;
	rbs = {};
	rbs.bs_r_4 = ram_r_4;
	rbs.bs_w_4 = ram_w_4;
	rbs.bs_sr_4 = ram_sr_4;
	for (auto &w : ram)
		w = 0xdeadbeef;
	ram_bad_access = false;
	siop_test::regs_init(&bs);
	bs.bs_w_4 = w_4;
	sc = {};
	dev = {};
	strlcpy(dev.dv_xname, "siop0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_c.dev = &dev;
	sc.sc_c.reg_tag = &bs;
	sc.sc_c.dma_tag = &tsup_dma_tag;
	sc.sc_c.ram_tag = &rbs;
	sc.sc_c.feature_flags = SIOPF_LED0 | SIOPF_RAM;
	sc.sc_c.clock_divisor = 5;
	sc.sc_c.core_clock_period = 125;
	sc.sc_c.script_busaddr = base;
	sc.sc_c.script_ram_bytes = 4096;
	TAILQ_INIT(&sc.cmds);
	TAILQ_INIT(&sc.free_list);
	TAILQ_INIT(&sc.lunsw_list);
	KT_ASSERT_EQ(siop_common_attach(&sc.sc_c), 0);
	siop_reset(&sc);
	for (uint32_t i = 360; i < 1024; i++)
		KT_EXPECT_EQ(ram[i], 0u);
	add_target(0, TARF_TAG, 2);
	add_target(3, 0, 1);
	KT_EXPECT(!ram_bad_access);
	for (uint32_t i = 0; i < 1024; i++) {
		KT_EXPECT_EQ(ram[i], host[i]);
	}
	for (uint32_t i = 1024; i < 2048; i++)
		KT_EXPECT_EQ(ram[i], 0xdeadbeefu);
	KT_EXPECT_EQ(dsp, base + 480);
}

namespace {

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

int ncreates, ndestroys, nunloads, nfrees, nunmaps;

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

// The n-th map made (0: none) is refused; every map counted.
int refuse_create_at;

int
count_create(bus_dma_tag_t t, bus_size_t s, int n, bus_size_t m, bus_size_t b, int f,
    bus_dmamap_t *p)
{
	if (++ncreates == refuse_create_at)
		return ENOMEM;
	return tsup_dma_tag._dmamap_create(t, s, n, m, b, f, p);
}

void
count_destroy(bus_dma_tag_t t, bus_dmamap_t m)
{
	ndestroys++;
	tsup_dma_tag._dmamap_destroy(t, m);
}

void
count_unload(bus_dma_tag_t t, bus_dmamap_t m)
{
	nunloads++;
	tsup_dma_tag._dmamap_unload(t, m);
}

void
count_free(bus_dma_tag_t t, bus_dma_segment_t *s, int n)
{
	nfrees++;
	tsup_dma_tag._dmamem_free(t, s, n);
}

void
count_unmap(bus_dma_tag_t t, void *k, size_t s)
{
	nunmaps++;
	tsup_dma_tag._dmamem_unmap(t, k, s);
}

} // namespace

// A page of commands that cannot be set up gives back all it made: the
// page's memory, mapping and map, and every command's maps made so far;
// no command reaches the free list, no slot is counted.
KTEST(siop, a_command_page_that_cannot_be_set_up_gives_back_what_it_made)
{
	static const struct {
		int step;	// 0 allocate, 1 map, 2 create, 3 load, 4 a command's map
		int create_at;
		int frees, unmaps, unloads, destroys;
	} cases[] = {
		{0, 0, 0, 0, 0, 0},
		{1, 0, 1, 0, 0, 0},
		{2, 0, 1, 1, 0, 0},
		{3, 0, 1, 1, 0, 1},
		{4, 2, 1, 1, 1, 1},		// the first command's data map
		{4, 3, 1, 1, 1, 2},		// its command map
		{4, 8, 1, 1, 1, 7},		// the fourth command's command map
	};
	for (const auto &c : cases) {
		mem_fixture_init();
		setup(0);
		siop_reset(&sc);
		failing_tag = tsup_dma_tag;
		failing_tag._dmamap_create = count_create;
		failing_tag._dmamap_destroy = count_destroy;
		failing_tag._dmamap_unload = count_unload;
		failing_tag._dmamem_free = count_free;
		failing_tag._dmamem_unmap = count_unmap;
		refuse_create_at = c.create_at;
		switch (c.step) {
		case 0: failing_tag._dmamem_alloc = refuse_alloc; break;
		case 1: failing_tag._dmamem_map = refuse_map; break;
		case 2: failing_tag._dmamap_create = refuse_create; break;
		case 3: failing_tag._dmamap_load = refuse_load; break;
		}
		ncreates = ndestroys = nunloads = nfrees = nunmaps = 0;
		sc.sc_c.dma_tag = &failing_tag;
		siop_morecbd(&sc);
		sc.sc_c.dma_tag = &tsup_dma_tag;
		KT_EXPECT(TAILQ_EMPTY(&sc.free_list));
		KT_EXPECT(TAILQ_EMPTY(&sc.cmds));
		KT_EXPECT_EQ(sc.sc_c.adapter.hba_slots, 0);
		KT_EXPECT_EQ(nfrees, c.frees);
		KT_EXPECT_EQ(nunmaps, c.unmaps);
		KT_EXPECT_EQ(nunloads, c.unloads);
		KT_EXPECT_EQ(ndestroys, c.destroys);
	}
	// Without memory for its records nothing is asked of the DMA tag.
	for (int n = 1; n <= 2; n++) {
		mem_fixture_init();
		setup(0);
		siop_reset(&sc);
		ktest_console_capture();
		ktest_allocfail_nth(n);
		siop_morecbd(&sc);
		ktest_allocfail_off();
		KT_EXPECT(strstr(ktest_console_captured(), "can't allocate memory for command descriptors") !=
		    nullptr);
		KT_EXPECT(TAILQ_EMPTY(&sc.free_list));
	}
}

// Attach: SIOP_NTAG - 1 tags a target, the bus reset pulsed, the program
// started at reselect, the bus offered once.
KTEST(siop, attach_resets_starts_and_offers_the_bus)
{
	mem_fixture_init();
	siop_test::regs_init(&bs);
	bs.bs_w_4 = w_4;
	sc = {};
	dev = {};
	strlcpy(dev.dv_xname, "siop0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.sc_c.dev = &dev;
	sc.sc_c.reg_tag = &bs;
	sc.sc_c.dma_tag = &tsup_dma_tag;
	sc.sc_c.clock_divisor = 5;
	sc.sc_c.core_clock_period = 125;
	regs[SIOP_SCNTL1] = 0x40;
	nfound = 0;
	dsp = 0;
	siop_attach(&sc);
	KT_EXPECT_EQ(sc.sc_c.adapter.hba_periph_max, SIOP_NTAG - 1);
	KT_EXPECT(sc.sc_c.adapter.hba_request == siop_scsipi_request);
	KT_EXPECT_EQ(dsp, sc.sc_c.script_busaddr + 480);
	KT_EXPECT_EQ(sc.free_lo_word, 360u);
	KT_EXPECT_EQ(nfound, 1);
	KT_EXPECT(found_aux == &sc.sc_c.chan);
	// A SCRIPTS page that cannot be had: no bus.
	mem_fixture_init();
	siop_test::regs_init(&bs);
	sc = {};
	sc.sc_c.dev = &dev;
	sc.sc_c.reg_tag = &bs;
	failing_tag = tsup_dma_tag;
	failing_tag._dmamem_alloc = refuse_alloc;
	sc.sc_c.dma_tag = &failing_tag;
	nfound = 0;
	siop_attach(&sc);
	KT_EXPECT_EQ(nfound, 0);
}

// SAVE DATA POINTER takes the entries done from SCRATCHA's second byte;
// a command's end counts as done what that byte says, or else the offset
// a disconnect saved, or else nothing.
KTEST(siop, the_entries_done_come_from_scratcha_byte_1_or_the_saved_offset)
{
	mem_fixture_init();
	for (uint8_t done = 0; done <= 3; done++) {
		struct scsipi_xfer *xs;
		struct siop_cmd *cmd = live_command(&xs, 0);
		KT_ASSERT_NE(cmd, nullptr);
		struct siop_xfer_table *t = cmd->cmd_c.table;
		for (uint32_t i = 0; i < 5; i++) {
			t->data[i].count = siop_htoc32(&sc.sc_c, 0x100 * (i + 1));
			t->data[i].addr = siop_htoc32(&sc.sc_c, 0x10000 * (i + 1));
		}
		xs->xs_leftover = 0xf00;
		cmd->saved_offset = 9;
		regs[SIOP_SCRATCHA] = 7;
		regs[SIOP_SCRATCHA + 1] = done;
		regs[SIOP_ISTAT] = 0x01;
		regs[SIOP_DSTAT] = 0x04;
		w_4(nullptr, 0, SIOP_DSPS, 0xff04);
		KT_EXPECT_EQ(siop_intr(&sc), 1);
		KT_EXPECT_EQ(dsp, sc.sc_c.script_busaddr + Ent_siop_script_sched);
		KT_EXPECT_EQ(cmd->saved_offset, -1);
		int moved = 0;
		for (uint32_t i = 0; i < done; i++)
			moved += 0x100 * (int)(i + 1);
		KT_EXPECT_EQ(xs->xs_leftover, 0xf00 - moved);
		KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->data[0].count), 0x100u * (done + 1u));
		KT_EXPECT_EQ(siop_ctoh32(&sc.sc_c, t->data[0].addr), 0x10000u * (done + 1u));
		KT_EXPECT_EQ(ndone, 0);
	}
	static const struct {
		uint8_t scratcha1;
		int saved, leftover;
	} ends[] = {
		{2, 3, 0xf00 - 0x300}, {0, 3, 0xf00 - 0x600}, {0, -1, 0xf00}, {1, -1, 0xf00 - 0x100},
	};
	for (const auto &e : ends) {
		struct scsipi_xfer *xs;
		struct siop_cmd *cmd = live_command(&xs, 0);
		KT_ASSERT_NE(cmd, nullptr);
		struct siop_xfer_table *t = cmd->cmd_c.table;
		for (uint32_t i = 0; i < 5; i++)
			t->data[i].count = siop_htoc32(&sc.sc_c, 0x100 * (i + 1));
		t->status = siop_htoc32(&sc.sc_c, 0);
		xs->xs_leftover = 0xf00;
		cmd->saved_offset = e.saved;
		regs[SIOP_SCRATCHA] = 7;
		regs[SIOP_SCRATCHA + 1] = e.scratcha1;
		regs[SIOP_ISTAT] = 0x01;
		regs[SIOP_DSTAT] = 0x04;
		w_4(nullptr, 0, SIOP_DSPS, 0xff00);
		KT_EXPECT_EQ(siop_intr(&sc), 1);
		KT_ASSERT_EQ(ndone, 1);
		KT_EXPECT_EQ(xs->xs_leftover, e.leftover);
	}
}
