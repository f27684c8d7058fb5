// SCBs between the driver and the sequencer on the chip model: queueing
// through the next-queued SCB's hardware SCB and the input queue, 12- and
// 13-byte CDBs, the completion queue drained and recycled four entries at
// a time, residuals from what the sequencer wrote back, sense copied for
// automatic REQUEST SENSE, and untagged commands served one at a time.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"

namespace {

struct ahc_softc sc;
struct scsipi_xfer xfers[8];

void
start(void)
{
	mem_fixture_init();
	ahc_env_softc(&sc);
	ahc_env_hook("ahc.make", 0);
	sc.parent_dmat = &tsup_dma_tag;
	sc.channel = 'A';
	sc.our_id = 7;
	sc.flags = AHC_USEDEFAULTS | AHC_PAGESCBS;
	KT_ASSERT_EQ(ahc_softc_init(&sc), 0);
	KT_ASSERT_EQ(ahc_reset(&sc), 0);
	KT_ASSERT_EQ(ahc_init(&sc), 0);
	memset(xfers, 0, sizeof(xfers));
	ahc_env_ndone = ahc_env_thaws = 0;
}

// An SCB for target t carrying xfers[i], on the pending list.
struct scb *
take(int i, u_int target, const uint8_t *cdb, u_int cdblen)
{
	struct scb *scb = ahc_get_scb(&sc);
	KT_EXPECT(scb != nullptr);
	scb->xs = &xfers[i];
	scb->hscb->control = 0;
	scb->hscb->scsiid = (uint8_t)(target << 4 | 7);
	scb->hscb->lun = 0;
	scb->hscb->cdb_len = (uint8_t)cdblen;
	if (cdblen <= 12) {
		memcpy(scb->hscb->shared_data.cdb, cdb, cdblen);
	} else {
		memcpy(scb->hscb->cdb32, cdb, cdblen);
		scb->flags |= SCB_CDB32_PTR;
	}
	scb->hscb->sgptr = SG_LIST_NULL;
	LIST_INSERT_HEAD(&sc.pending_scbs, scb, pending_links);
	scb->flags |= SCB_ACTIVE;
	return scb;
}

} // namespace

KTEST(aic7xxx_exec, queueing_through_the_next_queued_scb)
{
	start();
	struct Case {
		u_int cdblen;
	} cases[] = {{6}, {10}, {12}, {13}, {16}};
	uint8_t cdb[16];
	for (u_int k = 0; k < 16; k++)
		cdb[k] = (uint8_t)(0x28 + k);
	int n = 0;
	for (auto &c : cases) {
		struct scb *scb = take(n, 2, cdb, c.cdblen);
		struct hardware_scb *was_next = sc.next_queued_scb->hscb;
		const uint8_t own = scb->hscb->tag;
		ahc_queue_scb(&sc, scb);
		// The command now lives in what was the next-queued hardware SCB,
		// which links to the command's old one, now next in line.
		KT_EXPECT_EQ(scb->hscb, was_next);
		KT_EXPECT_EQ(scb->hscb->next, own);
		KT_EXPECT_EQ(sc.next_queued_scb->hscb->tag, own);
		KT_EXPECT_EQ(ahc_lookup_scb(&sc, scb->hscb->tag), scb);
		KT_EXPECT_EQ(sc.qinfifo[n], scb->hscb->tag);
		KT_EXPECT_EQ(ahc_inb(&sc, HNSCB_QOFF), n + 1);
		if (c.cdblen <= 12) {
			KT_EXPECT_EQ(memcmp(scb->hscb->shared_data.cdb, cdb, c.cdblen), 0);
		} else {
			// The long CDB is fetched from the SCB's own CDB area.
			KT_EXPECT_EQ(scb->hscb->shared_data.cdb_ptr,
			    (uint32_t)(sc.scb_data->hscb_busaddr + scb->hscb->tag * 64u + 32));
			KT_EXPECT_EQ(memcmp(scb->hscb->cdb32, cdb, c.cdblen), 0);
		}
		n++;
	}
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
}

KTEST(aic7xxx_exec, completions_recycled_four_at_a_time)
{
	start();
	const uint8_t tur[6] = {0};
	uint8_t tags[7];
	for (int i = 0; i < 7; i++) {
		struct scb *scb = take(i, 1, tur, 6);
		ahc_queue_scb(&sc, scb);
		tags[i] = scb->hscb->tag;
	}
	// The sequencer posts five of them, then a tag no command has.
	for (int i = 0; i < 5; i++)
		sc.qoutfifo[i] = tags[i];
	sc.qoutfifo[5] = 0xfe;
	ahc_env_console_start();
	ahc_run_qoutfifo(&sc);
	KT_EXPECT_EQ(ahc_env_ndone, 5);
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(ahc_env_done[i], &xfers[i]);
	KT_EXPECT_EQ(sc.qoutfifonext, 6);
	// Entries 0-3 went back to empty together; 4 and 5 wait for 7.
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(sc.qoutfifo[i], SCB_LIST_NULL);
	KT_EXPECT_EQ(sc.qoutfifo[4], tags[4]);
	KT_EXPECT_EQ(sc.qoutfifo[5], 0xfe);
	KT_EXPECT(strstr(ahc_env_console(),
	    "ahc0: WARNING no command for scb 254 (cmdcmplt)\nQOUTPOS = 5\n") != nullptr);
	sc.qoutfifo[6] = tags[5];
	sc.qoutfifo[7] = tags[6];
	ahc_run_qoutfifo(&sc);
	KT_EXPECT_EQ(ahc_env_ndone, 7);
	for (int i = 4; i < 8; i++)
		KT_EXPECT_EQ(sc.qoutfifo[i], SCB_LIST_NULL);
	// The SCBs are free again.
	KT_EXPECT_EQ(ahc_lookup_scb(&sc, tags[0]), nullptr);
	KT_EXPECT_EQ(LIST_FIRST(&sc.pending_scbs), nullptr);
}

KTEST(aic7xxx_exec, residuals_from_the_returned_scb)
{
	start();
	struct Case {
		uint32_t sgptr, resid_sgptr, resid_count;
		int cur;		// element in progress
		int resid;
		bool sense;
	} cases[] = {
		{SG_RESID_VALID | SG_FULL_RESID, 0, 0, 0, 6000, false},
		{SG_RESID_VALID | SG_LIST_NULL, 0, 0, 0, 0, false},	// all moved
		{SG_RESID_VALID, SG_LIST_NULL, 100, 0, 0, false},		// no residual
		{SG_RESID_VALID, 0, 100, 0, 100 + 2000 + 3000, false},	// in element 0
		{SG_RESID_VALID, 0, 100, 1, 100 + 3000, false},
		{SG_RESID_VALID, 0, 100, 2, 100, false},
		{SG_RESID_VALID, 0, 100, 1, 0, true},	// an automatic sense keeps it
		// A pointer outside the list: nothing counts as moved.
		{SG_RESID_VALID, 0, 100, 3, 6000, false},
		{SG_RESID_VALID, 0, 100, -1, 6000, false},
	};
	const uint8_t rd[6] = {0x08};
	for (auto &c : cases) {
		struct scb *scb = take(0, 1, rd, 6);
		xfers[0].xs_buflen = 6000;
		xfers[0].xs_leftover = 0;
		const uint32_t lens[3] = {1000, 2000, 3000 | AHC_DMA_LAST_SEG};
		for (int k = 0; k < 3; k++) {
			scb->sg_list[k].addr = 0x100000u + (uint32_t)k * 0x1000;
			scb->sg_list[k].len = lens[k];
		}
		scb->sg_count = 3;
		scb->hscb->sgptr = c.sgptr;
		// The pointer names the element after the one in progress.
		scb->hscb->shared_data.status.residual_sgptr = c.resid_sgptr ? c.resid_sgptr
		    : (uint32_t)scb->sg_list_phys + (uint32_t)(c.cur * 8);
		scb->hscb->shared_data.status.residual_datacnt = c.resid_count | 0x5a000000;
		if (c.sense)
			scb->flags |= SCB_SENSE;
		ahc_calc_residual(&sc, scb);
		KT_EXPECT_EQ(xfers[0].xs_leftover, c.resid);
		LIST_REMOVE(scb, pending_links);
		ahc_free_scb(&sc, scb);
	}
}

KTEST(aic7xxx_exec, sense_copied_and_untagged_commands_one_at_a_time)
{
	start();
	const uint8_t tur[6] = {0};
	// An automatic sense's data reaches the request.
	struct scb *s = take(0, 4, tur, 6);
	s->flags |= SCB_SENSE | SCB_FREEZE_QUEUE;
	const size_t index = (size_t)(s - sc.scb_data->scbarray);
	for (int k = 0; k < AHC_SENSE_BUFSIZE; k++)
		sc.scb_data->sense[index * AHC_SENSE_BUFSIZE + (size_t)k] = (uint8_t)(0x70 + k);
	ahc_queue_scb(&sc, s);
	ahc_done(&sc, s);
	KT_EXPECT_EQ(xfers[0].xs_result, XS_R_HAVE_SENSE);
	KT_EXPECT_EQ(xfers[0].xs_sensebuf[0], 0x70);
	KT_EXPECT_EQ(xfers[0].xs_sensebuf[31], 0x70 + 31);
	KT_EXPECT_EQ(ahc_env_thaws, 1);
	// Two untagged commands for one target: the second waits its turn.
	struct scb_tailq *q = &sc.untagged_queues[5];
	struct scb *a = take(1, 5, tur, 6), *b = take(2, 5, tur, 6);
	a->flags &= ~SCB_ACTIVE;
	b->flags &= ~SCB_ACTIVE;
	a->flags |= SCB_UNTAGGEDQ;
	b->flags |= SCB_UNTAGGEDQ;
	TAILQ_INSERT_TAIL(q, a, links.tqe);
	TAILQ_INSERT_TAIL(q, b, links.tqe);
	const uint8_t before = sc.qinfifonext;
	ahc_run_untagged_queues(&sc);
	KT_EXPECT_EQ((uint8_t)(sc.qinfifonext - before), 1);
	KT_EXPECT(a->flags & SCB_ACTIVE);
	KT_EXPECT(!(b->flags & SCB_ACTIVE));
	// The first one's completion starts the next.
	ahc_done(&sc, a);
	KT_EXPECT(b->flags & SCB_ACTIVE);
	KT_EXPECT_EQ((uint8_t)(sc.qinfifonext - before), 2);
	KT_EXPECT_EQ(TAILQ_FIRST(q), b);
	// A held queue lock starts nothing.
	sc.untagged_queue_lock = 1;
	b->flags &= ~SCB_ACTIVE;
	ahc_run_untagged_queue(&sc, q);
	KT_EXPECT(!(b->flags & SCB_ACTIVE));
}
