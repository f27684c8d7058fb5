// Adapter initialisation on the chip model: the SCB slots counted, SCB
// paging and the slot free list, the pool grown to its limit, the scratch
// variables and queues the sequencer starts from, the user transfer
// settings taken from the BIOS's rate bytes, and the attach line's text.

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

// The adapter as the PCI front end hands it to the initialisation.
void
prepare(int slots, bool ultra2 = true, uint32_t flags = AHC_USEDEFAULTS)
{
	mem_fixture_init();
	ahc_env_softc(&sc, ultra2);
	ahc_env_hook("ahc.make", (ultra2 ? 0 : 1) | (int64_t)(slots == 32 ? 0 : slots) << 8);
	sc.parent_dmat = &tsup_dma_tag;
	sc.channel = 'A';
	sc.our_id = 7;
	sc.features |= AHC_WIDE;
	sc.flags = flags | AHC_PAGESCBS;
	KT_ASSERT_EQ(ahc_softc_init(&sc), 0);
	KT_ASSERT_EQ(ahc_reset(&sc), 0);
}

} // namespace

KTEST(aic7xxx_init, slots_counted_on_the_chip)
{
	struct Case {
		int slots;
	} cases[] = {{16}, {32}, {254}, {255}};
	for (auto &c : cases) {
		prepare(c.slots);
		KT_EXPECT_EQ(ahc_probe_scbs(&sc), c.slots);
	}
}

KTEST(aic7xxx_init, paging_free_list_and_the_attach_line)
{
	struct Case {
		int slots;
		bool paging;
		uint8_t free_head;
		const char *info;
	} cases[] = {
		{32, true, 0, "aic7890/91: Ultra2 Wide Channel A, SCSI Id=7, 32/253 SCBs"},
		{254, false, 0xff, "aic7890/91: Ultra2 Wide Channel A, SCSI Id=7, 254 SCBs"},
		{255, false, 0xff, "aic7890/91: Ultra2 Wide Channel A, SCSI Id=7, 255 SCBs"},
	};
	for (auto &c : cases) {
		prepare(c.slots);
		KT_ASSERT_EQ(ahc_init(&sc), 0);
		KT_EXPECT_EQ((sc.flags & AHC_PAGESCBS) != 0, c.paging);
		KT_EXPECT_EQ(ahc_inb(&sc, FREE_SCBH), c.free_head);
		char info[128];
		ahc_controller_info(&sc, info, sizeof(info));
		KT_EXPECT_STREQ(info, c.info);
		// The last slot ends the free list; every slot is empty.
		ahc_pause(&sc);
		ahc_outb(&sc, SCBPTR, (uint8_t)(c.slots - 1));
		KT_EXPECT_EQ(ahc_inb(&sc, SCB_NEXT), SCB_LIST_NULL);
		KT_EXPECT_EQ(ahc_inb(&sc, SCB_TAG), SCB_LIST_NULL);
		ahc_outb(&sc, SCBPTR, 0);
		KT_EXPECT_EQ(ahc_inb(&sc, SCB_CONTROL), 0);
		// With paging each free slot names the next; without, none.
		for (int i = 0; i < c.slots - 1; i++) {
			ahc_outb(&sc, SCBPTR, (uint8_t)i);
			KT_EXPECT_EQ(ahc_inb(&sc, SCB_NEXT), c.paging ? i + 1 : 0xff);
			KT_EXPECT_EQ(ahc_inb(&sc, SCB_TAG), 0xff);
			KT_EXPECT_EQ(ahc_inb(&sc, SCB_SCSIID), 0xff);
			KT_EXPECT_EQ(ahc_inb(&sc, SCB_LUN), 0xff);
			KT_EXPECT_EQ(ahc_inb(&sc, SCB_CONTROL), 0);
			KT_EXPECT_EQ(ahc_inb(&sc, SCB_BASE), 0xff);
			KT_EXPECT_EQ(ahc_inb(&sc, SCB_BASE + 30), 0xff);
		}
		ahc_unpause(&sc);
		KT_EXPECT_EQ(ahc_env_hook("ahc.count", 2), 0);
	}
	// A short buffer cuts the text.
	char small[12];
	ahc_controller_info(&sc, small, sizeof(small));
	KT_EXPECT_STREQ(small, "aic7890/91:");
}

KTEST(aic7xxx_init, what_the_sequencer_starts_from)
{
	prepare(32);
	KT_ASSERT_EQ(ahc_init(&sc), 0);
	KT_EXPECT_EQ(sc.scb_data->numscbs, 16);
	KT_EXPECT_EQ(sc.scb_data->maxhscbs, 32);
	KT_EXPECT_EQ(ahc_inb(&sc, NEXT_QUEUED_SCB), sc.next_queued_scb->hscb->tag);
	uint32_t hscb = 0, shared = 0;
	for (u_int b = 0; b < 4; b++) {
		hscb |= (uint32_t)ahc_inb(&sc, HSCB_ADDR + b) << (8 * b);
		shared |= (uint32_t)ahc_inb(&sc, SHARED_DATA_ADDR + b) << (8 * b);
	}
	KT_EXPECT_EQ(hscb, (uint32_t)sc.scb_data->hscb_busaddr);
	KT_EXPECT_EQ(shared, (uint32_t)sc.shared_data_busaddr);
	const uint8_t cmdsize[8] = {5, 9, 9, 0, 15, 11, 0, 0};
	for (u_int g = 0; g < 8; g++)
		KT_EXPECT_EQ(ahc_inb(&sc, CMDSIZE_TABLE + g), cmdsize[g]);
	for (int i = 0; i < AHC_QUEUE_SIZE; i++) {
		KT_EXPECT_EQ(sc.qoutfifo[i], SCB_LIST_NULL);
		KT_EXPECT_EQ(sc.qinfifo[i], SCB_LIST_NULL);
	}
	for (u_int t = 0; t < 16; t++)
		KT_EXPECT_EQ(ahc_index_busy_tcl(&sc, BUILD_TCL_OFFSET(t, 0)), (u_int)SCB_LIST_NULL);
	KT_EXPECT_EQ(ahc_inb(&sc, SCSISEQ_TEMPLATE), 0x5a);
	KT_EXPECT_EQ(ahc_inb(&sc, WAITING_SCBH), SCB_LIST_NULL);
	KT_EXPECT_EQ(ahc_inb(&sc, SIMODE1), 0xa4);
	KT_EXPECT_EQ(ahc_inb(&sc, SXFRCTL0), 0x88);
	KT_EXPECT_EQ(ahc_inb(&sc, SCSIID_ULTRA2), 7);
	KT_EXPECT_EQ(ahc_inb(&sc, QOFF_CTLSTA), 6);
	KT_EXPECT_GT(ahc_env_hook("ahc.count", 0), 0);	// program downloaded
	KT_EXPECT(!ahc_is_paused(&sc));
	// Defaults: every target may go wide at the fastest rate.
	struct ahc_initiator_tinfo *ti = &sc.enabled_targets[7]->transinfo[3];
	KT_EXPECT_EQ(ti->user.width, 1);
	KT_EXPECT_EQ(ti->user.period, 9);
	KT_EXPECT_EQ(ti->user.offset, 0xff);
	KT_EXPECT_EQ(sc.user_tagenable, 0xffff);
	KT_EXPECT_EQ(sc.user_discenable, 0xffff);
	ahc_free(&sc);
	KT_EXPECT_EQ(sc.scb_data, nullptr);
}

KTEST(aic7xxx_init, the_pool_grows_to_254)
{
	prepare(32);
	KT_ASSERT_EQ(ahc_init(&sc), 0);
	int total = sc.scb_data->numscbs;
	int last = 0;
	while (total < AHC_SCB_MAX_ALLOC) {
		last = ahc_alloc_scbs(&sc);
		KT_ASSERT(last > 0);
		total += last;
	}
	KT_EXPECT_EQ(total, 254);
	KT_EXPECT_EQ(last, 254 - 240);
	KT_EXPECT_EQ(ahc_alloc_scbs(&sc), 0);
	KT_EXPECT_EQ(sc.scb_data->numscbs, 254);
	// Each SCB's S/G pointer starts at element 1 of its own list.
	struct scb *s = &sc.scb_data->scbarray[17];
	KT_EXPECT_EQ(s->sg_list_phys, s->sg_map->sg_physaddr +
	    (bus_addr_t)((s->sg_list - s->sg_map->sg_vaddr) + 1) * sizeof(struct ahc_dma_seg));
	KT_EXPECT_EQ(s->hscb->tag, 17);
}

KTEST(aic7xxx_init, user_settings_from_the_bios_rate_bytes)
{
	struct Case {
		bool ultra2;
		uint8_t rate, offset;
		bool ultra;
		uint8_t period, user_offset, width;
	} cases[] = {
		// Ultra2: an offset nibble of 0xf means "not negotiated yet".
		{true, 0x0f, 0, true, 25, 0xff, 0},
		{true, 0x0f, 0, false, 50, 0xff, 0},
		{true, 0x83, 0x7f, false, 10, 0xff, 1},
		{true, 0x03, 0, false, 0, 0, 0},
		// Legacy: 20 MHz code with the Ultra bit is 10 MHz.
		{false, 0xcf, 0, true, 25, 0xff, 1},
		{false, 0x1f, 0, false, 31, 0xff, 0},
		{false, 0x10, 0, false, 0, 0, 0},
	};
	for (auto &c : cases) {
		prepare(32, c.ultra2, 0);
		if (!c.ultra2)
			sc.features |= AHC_ULTRA;
		ahc_outb(&sc, BUSY_TARGETS + 2, c.rate);
		ahc_outb(&sc, TARG_OFFSET + 2, c.offset);
		ahc_outb(&sc, ULTRA_ENB, c.ultra ? 0x04 : 0);
		ahc_outb(&sc, ULTRA_ENB + 1, 0);
		ahc_outb(&sc, DISC_DSB, 0x04);	// target 2 may not disconnect
		ahc_outb(&sc, DISC_DSB + 1, 0);
		KT_ASSERT_EQ(ahc_init(&sc), 0);
		struct ahc_initiator_tinfo *ti = &sc.enabled_targets[7]->transinfo[2];
		KT_EXPECT_EQ(ti->user.period, c.period);
		KT_EXPECT_EQ(ti->user.offset, c.user_offset);
		KT_EXPECT_EQ(ti->user.width, c.width);
		KT_EXPECT_EQ(ti->user.protocol_version, 4);
		KT_EXPECT_EQ(sc.user_discenable, 0xfffb);
	}
}

// Suspend keeps what the driver set up, the shutdown clears the chip,
// resume writes it all back; an adapter with a command in flight refuses.
KTEST(aic7xxx_init, resume_writes_back_what_suspend_kept)
{
	prepare(32);
	KT_ASSERT_EQ(ahc_init(&sc), 0);
	sc.flags |= AHC_SCB_BTT;
	struct Reg {
		u_int off;
		uint8_t val;
	} regs[] = {{SIMODE1, 0x5a}, {SELTIMER, 0x18}, {SXFRCTL1, 0x2f}, {DSCOMMAND0, 0x84},
	    {DFF_THRSH, 0x30}, {SCRATCH_38, 0x77}, {SRAM_BASE + 0x3f, 0x3c}, {0x7d, 0x12}};
	// Every byte of the scratch RAM and of the 16 beyond it its own.
	for (u_int i = 0; i < 64; i++)
		ahc_outb(&sc, SRAM_BASE + i, (uint8_t)(0x80 + i));
	for (u_int i = 0; i < 16; i++)
		ahc_outb(&sc, 0x70 + i, (uint8_t)(0xc0 + i));
	for (auto &r : regs)
		ahc_outb(&sc, r.off, r.val);
	ahc_busy_tcl(&sc, BUILD_TCL_OFFSET(3, 5), 0x42);
	ahc_busy_tcl(&sc, BUILD_TCL_OFFSET(15, 63), 0x21);

	LIST_INSERT_HEAD(&sc.pending_scbs, &sc.scb_data->scbarray[0], pending_links);
	KT_EXPECT_EQ(ahc_suspend(&sc), EBUSY);
	KT_EXPECT_EQ(ahc_inb(&sc, SIMODE1), 0x5a);
	LIST_REMOVE(&sc.scb_data->scbarray[0], pending_links);

	KT_ASSERT_EQ(ahc_suspend(&sc), 0);
	KT_EXPECT_EQ(ahc_inb(&sc, SIMODE1), 0);
	KT_EXPECT_EQ(ahc_inb(&sc, SCRATCH_38), 0);
	ahc_outb(&sc, SCSIID_ULTRA2, 0);
	// Power gone while suspended: nothing of the scratch RAM is left.
	for (u_int i = 0; i < 64; i++)
		ahc_outb(&sc, SRAM_BASE + i, 0);
	for (u_int i = 0; i < 16; i++)
		ahc_outb(&sc, 0x70 + i, 0);
	KT_ASSERT_EQ(ahc_resume(&sc), 0);
	for (u_int i = 0; i < 64; i++)
		if (SRAM_BASE + i != SCRATCH_38 && i != 0x3f)
			KT_EXPECT_EQ(ahc_inb(&sc, SRAM_BASE + i), (uint8_t)(0x80 + i));
	for (u_int i = 0; i < 16; i++)
		if (0x70 + i != 0x7d)
			KT_EXPECT_EQ(ahc_inb(&sc, 0x70 + i), (uint8_t)(0xc0 + i));
	for (auto &r : regs)
		KT_EXPECT_EQ(ahc_inb(&sc, r.off), r.val);
	KT_EXPECT_EQ(ahc_inb(&sc, SXFRCTL0), 0x88);
	KT_EXPECT_EQ(ahc_inb(&sc, SCSIID_ULTRA2), 7);
	KT_EXPECT_EQ(ahc_index_busy_tcl(&sc, BUILD_TCL_OFFSET(3, 5)), 0x42u);
	KT_EXPECT_EQ(ahc_index_busy_tcl(&sc, BUILD_TCL_OFFSET(15, 63)), 0x21u);
	ahc_free(&sc);
}

// The adapter list keeps insertion order, finds only its members, and
// each insertion is one initialisation level.
KTEST(aic7xxx_init, adapter_list)
{
	static struct ahc_softc a, b, c;
	KT_EXPECT_EQ(ahc_platform_alloc(&a, nullptr), 0);
	ahc_softc_insert(&a);
	ahc_softc_insert(&b);
	KT_EXPECT_EQ(TAILQ_FIRST(&ahc_tailq), &a);
	KT_EXPECT_EQ(TAILQ_NEXT(&a, links), &b);
	KT_EXPECT_EQ(ahc_find_softc(&b), &b);
	KT_EXPECT_EQ(ahc_find_softc(&c), nullptr);
	KT_EXPECT_EQ(a.init_level, 1u);
	ahc_set_unit(&b, 3);
	KT_EXPECT_EQ(b.unit, 3);
	TAILQ_REMOVE(&ahc_tailq, &a, links);
	TAILQ_REMOVE(&ahc_tailq, &b, links);
}

// The attach line by the chip's features: its speed word (Ultra before
// Ultra160 before Ultra2), both identities of a twin chip with its primary
// channel, a narrow one, paging's share of the 254; a buffer cut one byte
// short of each piece ends at what fits, never past it.
KTEST(aic7xxx_init, the_attach_line_by_chip_features)
{
	struct scb_data sd = {};
	struct Case {
		uint32_t chip, features, flags;
		char channel;
		uint8_t id, id_b, slots;
		const char *info;
	} cases[] = {
		{AHC_AIC7880, AHC_ULTRA | AHC_WIDE, 0, 'A', 7, 0, 16,
		    "aic7880: Ultra Wide Channel A, SCSI Id=7, 16 SCBs"},
		{AHC_AIC7892, AHC_DT | AHC_ULTRA2 | AHC_WIDE, AHC_PAGESCBS, 'B', 6, 0, 32,
		    "aic7892: Ultra160 Wide Channel B, SCSI Id=6, 32/253 SCBs"},
		{AHC_AIC7890, AHC_ULTRA2, 0, 'A', 5, 0, 255,
		    "aic7890/91: Ultra2 Single Channel A, SCSI Id=5, 255 SCBs"},
		{AHC_AIC7850, 0, 0, 'A', 3, 0, 3, "aic7850: Single Channel A, SCSI Id=3, 3 SCBs"},
		{AHC_AIC7770, AHC_TWIN, 1, 'A', 7, 6, 4,
		    "aic7770: Twin Channel, A SCSI Id=7, B SCSI Id=6, primary B, 4 SCBs"},
		{AHC_AIC7770 | AHC_PCI, AHC_TWIN | AHC_ULTRA, 0, 'A', 2, 3, 4,
		    "aic7770: Twin Channel, A SCSI Id=2, B SCSI Id=3, primary A, 4 SCBs"},
	};
	for (auto &c : cases) {
		struct ahc_softc s = {};
		s.scb_data = &sd;
		s.chip = c.chip;
		s.features = c.features;
		s.flags = c.flags;
		s.channel = c.channel;
		s.our_id = c.id;
		s.our_id_b = c.id_b;
		sd.maxhscbs = c.slots;
		char info[128];
		memset(info, '#', sizeof(info));
		ahc_controller_info(&s, info, sizeof(info));
		KT_EXPECT_STREQ(info, c.info);
		const size_t full = strlen(c.info);
		// Cut at every length up to one past the whole line.
		for (size_t len = 1; len <= full + 1; len++) {
			char cut[128];
			memset(cut, '#', sizeof(cut));
			ahc_controller_info(&s, cut, len);
			KT_EXPECT_EQ(strlen(cut), len - 1);
			KT_EXPECT_EQ(strncmp(cut, c.info, len - 1), 0);
			KT_EXPECT_EQ(cut[len], '#');
		}
		// No room at all: nothing written.
		char none[128];
		memset(none, '#', sizeof(none));
		ahc_controller_info(&s, none, 0);
		for (char ch : none)
			KT_ASSERT_EQ(ch, '#');
	}
}
