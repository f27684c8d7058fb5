// The Promise PDC202xx driver on the Promise model: an Ultra100 channel
// whose state bit is clear is ignored and never polled, the older chips'
// timing words against the published tables, the 40-wire limits read
// from the state word and from the newer chips' index register, and RAID
// mode turned off, with reads of the shared image through each.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "dev/pci/pciidevar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pciide/pciide_env.h"

namespace {

int which;
bool
reads_image(struct wd_softc *wd, int blk)
{
	return pciide_env_reads_image(wd, blk);
}

// Channel 1's enable (state bit 13) clear: "ignored (disabled)", and its
// bus-master status is never read while channel 0 works. Channel 0's
// Ultra-DMA 5 drive: PIO A 0x01, PIO B 0x04, DMA B and C 0x01, ATA,
// 0xC0, PIO 3 and up, drive 0 at PIO 3 and up.
void
ultra100_disabled_channel()
{
	const int h = tide_add(1, 0x4D30, 0x00, 0x80, TIDE_PDC);
	tide_poke(h, 0x50, 0x00001080);
	tide_disk(h, 0, 0);
	tide_disk(h, 1, 0, 1);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(pciide_env_console_has(
	    "pdcide0 at pci0 dev 1 function 0: Promise Ultra100/ATA Bus Master IDE Accelerator"));
	KT_EXPECT(pciide_env_console_has("pdcide0: secondary channel ignored (disabled)\n"));
	// Two channels set up, no more.
	KT_EXPECT_EQ(pciide_env_console_count("pdcide0: primary channel "), 1);
	KT_EXPECT_EQ(pciide_env_console_count("pdcide0: secondary channel "), 2);
	KT_EXPECT(sc->channels[1].ata_channel.ch_opflags & CHF_DISABLED);
	KT_EXPECT(pciide_env_wd(sc, 1, 0) == nullptr);
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT_EQ(wd->drvp->drv_udma_mode, 5);
	KT_EXPECT_EQ(tide_cfg(h, 0x60), 0x004124F1u);
	KT_EXPECT_EQ(tide_bm_word(h, 0x1c), 0x01130003u);
	KT_EXPECT(tide_polls(h, 0) > 0);
	for (int i = 0; i < 3; i++)
		KT_EXPECT(reads_image(wd, 2 + i));
	KT_EXPECT_EQ(tide_polls(h, 1), 0u);
}

// An Ultra66: channel 0's 40-wire cable (state bit 10) holds its drive at
// Ultra-DMA 2 with the fast-clock bit 1 of bus-master byte 0x11 clear;
// channel 1's Ultra-DMA 6 drive runs the chip's 4 with bit 3 set. A
// multiword-DMA drive on channel 0 as drive 1: DMA B and C 0x03, no
// drive-0 bit.
void
ultra66_cables()
{
	const int h = tide_add(1, 0x4D38, 0x00, 0x80, TIDE_PDC | TIDE_CABLE40_0);
	tide_disk(h, 0, 0);
	tide_disk(h, 0, 1, 1, TIDE_MDMA);
	tide_disk(h, 1, 0);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	struct wd_softc *w0 = pciide_env_wd(sc, 0, 0), *w1 = pciide_env_wd(sc, 0, 1),
	    *w2 = pciide_env_wd(sc, 1, 0);
	KT_ASSERT(w0 != nullptr && w1 != nullptr && w2 != nullptr);
	KT_EXPECT_EQ(w0->drvp->drv_udma_mode, 2);
	KT_EXPECT_EQ(w2->drvp->drv_udma_mode, 4);
	KT_EXPECT(w1->drvp->drv_flags & DRV_DMA);
	KT_EXPECT_EQ(w1->drvp->drv_dma_mode, 2);
	KT_EXPECT_EQ(tide_cfg(h, 0x60), 0x004124F1u);
	KT_EXPECT_EQ(tide_cfg(h, 0x64), 0x000364F1u);
	KT_EXPECT_EQ(tide_bm_word(h, 0x10) >> 8 & 0x0a, 0x08u);
	KT_EXPECT_EQ(tide_bm_word(h, 0x1c), 0x01130020u);
	KT_EXPECT(reads_image(w0, 5));
	KT_EXPECT(reads_image(w2, 6));
}

// An Ultra133 takes its state as both channels enabled whatever 0x50
// says; the cable bit behind its index register holds channel 1 at
// Ultra-DMA 2 while channel 0 runs 6. An Ultra33 in RAID mode has it
// turned off.
void
ultra133_and_raid()
{
	const int h = tide_add(1, 0x4D69, 0x00, 0x80, TIDE_PDC | TIDE_CABLE40_1);
	tide_poke(h, 0x50, 0);
	tide_disk(h, 0, 0);
	tide_disk(h, 1, 0);
	const int h2 = tide_add(2, 0x4D33, 0x00, 0x80, TIDE_PDC);
	tide_poke(h2, 0x50, 0x00000087);
	tide_disk(h2, 0, 0);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	struct wd_softc *w0 = pciide_env_wd(sc, 0, 0), *w1 = pciide_env_wd(sc, 1, 0);
	KT_ASSERT(w0 != nullptr && w1 != nullptr);
	KT_EXPECT_EQ(w0->drvp->drv_udma_mode, 6);
	KT_EXPECT_EQ(w1->drvp->drv_udma_mode, 2);
	KT_EXPECT(reads_image(w1, 7));
	struct pciide_softc *sc2 = pciide_env_ctlr(1);
	KT_ASSERT(sc2 != nullptr);
	KT_EXPECT(pciide_env_console_has("pdc202xx_setup_chip: turning off RAID mode\n"));
	KT_EXPECT_EQ(tide_cfg(h2, 0x50) & 1, 0u);
	KT_EXPECT_EQ(sc2->wdcdev.sc_atac.ac_udma_max, 2);
	struct wd_softc *w3 = pciide_env_wd(sc2, 0, 0);
	KT_ASSERT(w3 != nullptr);
	KT_EXPECT_EQ(w3->drvp->drv_udma_mode, 2);
	KT_EXPECT_EQ(tide_bm_word(h2, 0x1c), 0x01130001u);
	KT_EXPECT(reads_image(w3, 9));
}

struct ModeRow {
	int chan;
	struct tide_modes d[2];
	uint8_t want_udma[2];	// for the Ultra-DMA drives
	uint32_t tim[2];	// the timing words of drives 0 and 1
	uint8_t u66;		// bits 1 and 3 of bus-master byte 0x11 after
	uint8_t bm;		// the drive-DMA bits of the bus-master status
};

// An Ultra66 with four drives and a 40-wire cable on channel 1: each
// drive's word (PIO A and B by the PIO mode, DMA B and C by the DMA or
// Ultra-DMA mode, 0x10 for a disk, 0x20 from PIO 3 and drive 0's 0x400000
// with it), the cable's hold at Ultra-DMA 2 and the channel's fast-clock
// bit when a drive of it runs above 2.
const ModeRow mode_rows[] = {
	{0, {{'U', 4, 2, 4}, {'U', 4, 2, 2}}, {4, 2}, {0x004124F1, 0x000124F1}, 0x02, 0x60},
	{1, {{'U', 4, 2, 4}, {'D', 3, 1, 0}}, {2, 0}, {0x004124F1, 0x000466F2}, 0x02, 0x60},
	{0, {{'U', 4, 2, 3}, {'P', 0, 0, 0}}, {3, 0}, {0x004244F1, 0x000573D9}, 0x02, 0x20},
	{0, {{'U', 2, 2, 2}, {'U', 4, 2, 1}}, {2, 1}, {0x000128D3, 0x000244F1}, 0x00, 0x60},
	{1, {{'U', 4, 2, 3}, {'U', 3, 2, 2}}, {2, 2}, {0x004124F1, 0x000126F2}, 0x00, 0x60},
	{1, {{'P', 4, 0, 0}, {'P', 3, 0, 0}}, {0, 0}, {0x004564F1, 0x000566F2}, 0x00, 0x60},
};

void
ultra66_mode_table()
{
	const int h = tide_add(1, 0x4D38, 0x00, 0x80, TIDE_PDC | TIDE_CABLE40_1);
	tide_four_disks(h);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	for (const ModeRow &r : mode_rows) {
		KT_EXPECT_EQ(tide_apply_modes(h, sc, r.chan, r.d), r.bm);
		for (int k = 0; k < 2; k++) {
			KT_EXPECT_EQ(tide_cfg(h, 0x60 + 8 * r.chan + 4 * k), r.tim[k]);
			const struct ata_drive *drvp = &sc->channels[r.chan].ata_channel.ch_drive[k];
			if (r.d[k].kind == 'U') {
				KT_EXPECT_EQ(drvp->drv_udma_mode, r.want_udma[k]);
				KT_EXPECT_EQ(drvp->drv_flags & (DRV_DMA | DRV_UDMA), DRV_UDMA);
			}
		}
		KT_EXPECT_EQ(tide_bm_word(h, 0x10) >> 8 & 0x0a, (uint32_t)r.u66);
	}
}

void (*const cases[])(void) = {ultra100_disabled_channel, ultra66_cables, ultra133_and_raid,
    ultra66_mode_table};

void
run_case()
{
	cases[which]();
}

const char *
boot_case(int i)
{
	which = i;
	return pciide_env_run(run_case);
}

} // namespace

KTEST(pdcide, an_ultra100_channel_switched_off_is_ignored_and_never_polled)
{
	KT_EXPECT_STREQ(boot_case(0), "done");
}

KTEST(pdcide, the_40_wire_cables_and_timing_words_of_an_ultra66)
{
	KT_EXPECT_STREQ(boot_case(1), "done");
}

KTEST(pdcide, an_ultra133_reads_its_cable_and_an_ultra33_leaves_raid_mode)
{
	KT_EXPECT_STREQ(boot_case(2), "done");
}

KTEST(pdcide, an_ultra66_times_each_drive_by_its_modes_and_cable)
{
	KT_EXPECT_STREQ(boot_case(3), "done");
}
