// Requests through the adapter's request routine to a disk on the SCSI bus
// model: the chip model runs each SCB the driver queues, moves the data by
// DMA and posts the completion; the driver drains the completion queue.
// The whole image reads back as the host has it, a write lands in the
// image, a 16-byte CDB goes out through the SCB's CDB pointer, a short
// transfer leaves its residual, and transfer modes are set per target.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/errno.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "tests/dev/ic/aic7xxx/ahc_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"

namespace {

struct ahc_softc sc;
struct scsipi_periph periph;
struct scsipi_xfer xs;
uint8_t *dbuf;
constexpr int kChunk = 65536;

uint32_t
fnv(const uint8_t *p, size_t n)
{
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < n; i++)
		h = (h ^ p[i]) * 16777619u;
	return h;
}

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
	sc.sc_channel.chn_opts = CHN_F_EXPANDABLE;
	KT_ASSERT_EQ(ahc_softc_init(&sc), 0);
	KT_ASSERT_EQ(ahc_reset(&sc), 0);
	KT_ASSERT_EQ(ahc_init(&sc), 0);
	periph.periph_tgt = 0;
	periph.periph_lunno = 0;
	periph.periph_bus = &sc.sc_channel;
	dbuf = (uint8_t *)kmem_alloc(kChunk + 4096, KM_SLEEP);
	// Page-aligned, so 64 KiB is 16 pages in one segment.
	dbuf = (uint8_t *)(((uintptr_t)dbuf + 4095) & ~(uintptr_t)4095);
	ahc_env_ndone = 0;
}

// One request through the request routine, completed by the drain.
int
run(const uint8_t *cdb, int cdblen, int len, bool in)
{
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	memcpy(xs.xs_cdbbuf, cdb, (size_t)cdblen);
	xs.xs_cdb = xs.xs_cdbbuf;
	xs.xs_cdblen = cdblen;
	xs.xs_databuf = len ? dbuf : nullptr;
	xs.xs_buflen = len;
	xs.xs_ctl = in ? XS_CTL_IN : (len ? XS_CTL_OUT : 0);
	const int before = ahc_env_ndone;
	ahc_action(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
	KT_EXPECT(ahc_inb(&sc, INTSTAT) & CMDCMPLT);
	ahc_outb(&sc, CLRINT, CLRCMDINT);
	ahc_run_qoutfifo(&sc);
	KT_EXPECT_EQ(ahc_env_ndone, before + 1);
	return xs.xs_result;
}

void
read10(uint32_t lba, uint16_t blocks, uint8_t *cdb)
{
	const uint8_t c[10] = {0x28, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16),
	    (uint8_t)(lba >> 8), (uint8_t)lba, 0, (uint8_t)(blocks >> 8), (uint8_t)blocks, 0};
	memcpy(cdb, c, 10);
}

} // namespace

KTEST(aic7xxx_disk, the_image_reads_back_byte_for_byte)
{
	start();
	// 4 MiB in 64 KiB reads: each chunk as the host's file has it.
	for (uint32_t lba = 0; lba < 8192; lba += 128) {
		uint8_t cdb[10];
		read10(lba, 128, cdb);
		memset(dbuf, 0, kChunk);
		KT_ASSERT_EQ(run(cdb, 10, kChunk, true), XS_R_OK);
		KT_EXPECT_EQ(xs.xs_leftover, 0);
		KT_EXPECT_EQ((int64_t)fnv(dbuf, kChunk),
		    ahc_env_hook("ahc.image_fnv", (int64_t)lba << 16 | 128));
	}
	KT_EXPECT_EQ(ahc_env_hook("ahc.cmds", 0), 64);
	KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
	// Every SCB came back to the free list.
	KT_EXPECT_EQ(LIST_FIRST(&sc.pending_scbs), nullptr);
}

KTEST(aic7xxx_disk, writes_long_cdbs_and_residuals)
{
	start();
	// A write of two blocks lands in the image.
	for (int i = 0; i < 1024; i++)
		dbuf[i] = (uint8_t)(i * 7);
	const uint8_t w10[10] = {0x2a, 0, 0, 0, 0x01, 0x00, 0, 0, 2, 0};
	KT_ASSERT_EQ(run(w10, 10, 1024, false), XS_R_OK);
	KT_EXPECT_EQ(ahc_env_hook("ahc.image_fnv", (int64_t)256 << 16 | 2), (int64_t)fnv(dbuf, 1024));
	// READ (16): sixteen bytes, fetched through the CDB pointer.
	const uint8_t r16[16] = {0x88, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 2, 0, 0};
	memset(dbuf, 0, 1024);
	KT_ASSERT_EQ(run(r16, 16, 1024, true), XS_R_OK);
	KT_EXPECT_EQ(ahc_env_hook("ahc.cdb_len", 1), 16);
	KT_EXPECT_EQ(fnv(dbuf, 1024), (uint32_t)ahc_env_hook("ahc.image_fnv", (int64_t)256 << 16 | 2));
	// Twelve bytes still go inline.
	const uint8_t r12[12] = {0xa8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
	KT_ASSERT_EQ(run(r12, 12, 512, true), XS_R_OK);
	KT_EXPECT_EQ(ahc_env_hook("ahc.cdb_len", 2), 12);
	KT_EXPECT_EQ(fnv(dbuf, 512), (uint32_t)ahc_env_hook("ahc.image_fnv", 0 << 16 | 1));
	// One block into a two-block buffer: one block left over.
	uint8_t cdb[10];
	read10(10, 1, cdb);
	KT_ASSERT_EQ(run(cdb, 10, 1024, true), XS_R_OK);
	KT_EXPECT_EQ(xs.xs_leftover, 512);
	// A CDB beyond 32 bytes never reaches the chip.
	uint8_t big[33] = {0x7f};
	const int64_t cmds = ahc_env_hook("ahc.cmds", 0);
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	xs.xs_cdb = big;
	xs.xs_cdblen = 33;
	ahc_action(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
	KT_EXPECT_EQ(xs.xs_result, XS_R_DRVFAIL);
	KT_EXPECT_EQ(ahc_env_hook("ahc.cmds", 0), cmds);
}

KTEST(aic7xxx_disk, grow_and_transfer_modes)
{
	start();
	const int slots = sc.sc_adapter.hba_slots;
	ahc_action(&sc.sc_channel, SCSIPI_REQ_GROW, nullptr);
	KT_EXPECT_EQ(sc.sc_adapter.hba_slots, slots + 16);
	KT_EXPECT_EQ(sc.scb_data->numscbs, 32);
	while (sc.scb_data->numscbs < AHC_SCB_MAX_ALLOC)
		ahc_action(&sc.sc_channel, SCSIPI_REQ_GROW, nullptr);
	KT_EXPECT_EQ(sc.sc_channel.chn_opts & CHN_F_EXPANDABLE, 0);
	// The first mode request takes the user settings as goal; an async
	// narrow target needs no negotiation and is reported at once.
	struct scsipi_mode_report m = {0, CAP_TAGGED, 0, 0};
	ahc_env_reports = 0;
	ahc_action(&sc.sc_channel, SCSIPI_REQ_SETMODE, &m);
	struct ahc_tmode_tstate *ts;
	struct ahc_initiator_tinfo *ti = ahc_fetch_transinfo(&sc, 'A', 7, 0, &ts);
	KT_EXPECT_EQ(ti->goal.width, 0);
	KT_EXPECT_EQ(ti->goal.offset, 0);
	KT_EXPECT(ts->tagenable & 1);
	KT_EXPECT_EQ(ahc_env_reports, 1);
	KT_EXPECT_EQ(ahc_env_last_report.mr_mode, CAP_TAGGED);
	// Wide and sync asked: the goal becomes the chip's best, and the
	// target is due a negotiation.
	m = {1, CAP_WIDE16 | CAP_SYNC, 0, 0};
	ahc_action(&sc.sc_channel, SCSIPI_REQ_SETMODE, &m);
	ti = ahc_fetch_transinfo(&sc, 'A', 7, 1, &ts);
	KT_EXPECT_EQ(ti->goal.width, 1);
	KT_EXPECT_EQ(ti->goal.period, 10);
	KT_EXPECT_EQ(ti->goal.offset, 0x7f);
	KT_EXPECT(ts->auto_negotiate & 2);
}

namespace {

struct arm32_bus_dma_tag refusing_tag;

int
refuse_load(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t, struct proc *, int)
{
	return ENOMEM;
}

int
free_scbs(void)
{
	int n = 0;
	struct scb *s;
	SLIST_FOREACH(s, &sc.scb_data->free_scbs, links.sle)
		n++;
	return n;
}

} // namespace

// A request that finds no free SCB, or whose buffer cannot be mapped, goes
// back as out of resources at once: nothing reaches the chip, every SCB
// stays free, the midlayer hears of it once.
KTEST(aic7xxx_disk, a_request_without_an_scb_or_a_mapping_goes_back_unsent)
{
	start();
	uint8_t cdb[10];
	read10(0, 1, cdb);
	const int free_before = free_scbs();
	const int64_t cmds = ahc_env_hook("ahc.cmds", 0);
	refusing_tag = tsup_dma_tag;
	refusing_tag._dmamap_load = refuse_load;
	sc.parent_dmat = &refusing_tag;
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	memcpy(xs.xs_cdbbuf, cdb, 10);
	xs.xs_cdb = xs.xs_cdbbuf;
	xs.xs_cdblen = 10;
	xs.xs_databuf = dbuf;
	xs.xs_buflen = 512;
	xs.xs_ctl = XS_CTL_IN;
	ahc_env_ndone = 0;
	ahc_action(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
	sc.parent_dmat = &tsup_dma_tag;
	KT_EXPECT_EQ(xs.xs_result, XS_R_NORESOURCE);
	KT_EXPECT_EQ(ahc_env_ndone, 1);
	KT_EXPECT_EQ(free_scbs(), free_before);
	KT_EXPECT_EQ(ahc_env_hook("ahc.cmds", 0), cmds);
	KT_EXPECT_EQ(LIST_FIRST(&sc.pending_scbs), nullptr);

	// Every SCB taken: the next request finds none.
	struct scb *taken[300];
	int n = 0;
	while (n < 300 && (taken[n] = ahc_get_scb(&sc)) != nullptr)
		n++;
	KT_ASSERT_EQ(n, free_before);
	memset(&xs, 0, sizeof(xs));
	xs.xs_owner = &periph;
	xs.xs_cdb = xs.xs_cdbbuf;
	xs.xs_cdblen = 6;
	ahc_env_ndone = 0;
	ahc_action(&sc.sc_channel, SCSIPI_REQ_RUN, &xs);
	KT_EXPECT_EQ(xs.xs_result, XS_R_NORESOURCE);
	KT_EXPECT_EQ(ahc_env_ndone, 1);
	KT_EXPECT_EQ(ahc_env_hook("ahc.cmds", 0), cmds);
	for (int i = 0; i < n; i++)
		ahc_free_scb(&sc, taken[i]);
	// And with SCBs back a request runs again.
	KT_EXPECT_EQ(run(cdb, 10, 512, true), XS_R_OK);
}
