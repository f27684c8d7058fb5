// The CMD Technology PCI064x driver on the CMD model: the Ultra-DMA a
// PCI0646 offers by revision, the data timing of a PCI0643's multiword
// DMA drive with the DMA mode held to the PIO mode minus 2, and the
// 40-wire cable's limit, the Silicon Image 0680's clock and cable, with
// reads of the shared image through each.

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

uint8_t
cfg_byte(int h, int reg)
{
	return (uint8_t)(tide_cfg(h, reg & ~3) >> (8 * (reg & 3)));
}

bool
reads_image(struct wd_softc *wd, int blk)
{
	return pciide_env_reads_image(wd, blk);
}

// (revision, Ultra-DMA offered, its maximum): revision 3's Ultra-DMA
// bytes are cleared though they were set.
void
pci0646_by_revision(int rev, bool udma)
{
	const int h = tide_add(1, 0x0646, 0x8f, 1, TIDE_CMD, rev);
	tide_poke(h, 0x70, 0xff00ff00u);
	tide_poke(h, 0x78, 0xff00fe00u);
	tide_disk(h, 0, 0);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(pciide_env_console_has("cmdide0 at pci0 dev 1 function 0: CMD Technology PCI0646"));
	KT_EXPECT_EQ((sc->wdcdev.sc_atac.ac_caps & AC_UDMA) != 0, udma);
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	if (udma) {
		KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_udma_max, 2);
		KT_EXPECT(wd->drvp->drv_flags & DRV_UDMA);
		KT_EXPECT_EQ(wd->drvp->drv_udma_mode, 2);
	} else {
		KT_EXPECT_EQ(wd->drvp->drv_flags & DRV_UDMA, 0);
		KT_EXPECT_EQ(cfg_byte(h, 0x7b), 0);
		KT_EXPECT_EQ(cfg_byte(h, 0x73) & 0xfe, 0);
	}
	KT_EXPECT(reads_image(wd, 4));
	KT_EXPECT_EQ(cfg_byte(h, 0x71), 1);
}

void
pci0646_rev5() { pci0646_by_revision(5, true); }
void
pci0646_rev3() { pci0646_by_revision(3, false); }
void
pci0646_rev4() { pci0646_by_revision(4, false); }

// A PCI0643 has no Ultra-DMA: its drive runs multiword DMA 2 with PIO 4
// (timing 0x3F); PIO 3 holds it at DMA 1 (0x32).
void
pci0643_dma_timing()
{
	const int h = tide_add(1, 0x0643, 0x8f, 1, TIDE_CMD, 1);
	tide_disk(h, 0, 0);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	struct ata_drive *drvp = wd->drvp;
	KT_EXPECT(drvp->drv_flags & DRV_DMA);
	KT_EXPECT_EQ(drvp->drv_pio_mode, 4);
	KT_EXPECT_EQ(drvp->drv_dma_mode, 2);
	KT_EXPECT_EQ(cfg_byte(h, 0x54), 0x3F);
	KT_EXPECT(reads_image(wd, 5));
	struct ata_channel *chp = &sc->channels[0].ata_channel;
	const int s = splbio();
	drvp->drv_pio_mode = 3;
	drvp->drv_dma_mode = 2;
	sc->wdcdev.sc_atac.ac_apply_modes(chp);
	splx(s);
	KT_EXPECT_EQ(drvp->drv_dma_mode, 1);
	KT_EXPECT_EQ(cfg_byte(h, 0x54), 0x32);
	KT_EXPECT(reads_image(wd, 6));
}

// A PCI0649 behind a 40-wire cable on channel 0: Ultra-DMA 5 held at 2,
// its bits in 0x73 (enable, mode 2's value 0x01 at bits 4-5, bit 2 set).
void
pci0649_cable40()
{
	const int h = tide_add(1, 0x0649, 0x8f, 1, TIDE_CMD | TIDE_CABLE40_0, 2);
	tide_disk(h, 0, 0, 0, TIDE_UDMA5);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_udma_max, 5);
	KT_EXPECT_EQ(wd->drvp->drv_udma_mode, 2);
	KT_EXPECT_EQ(cfg_byte(h, 0x73) & 0x35, 0x15);
	KT_EXPECT_EQ(cfg_byte(h, 0x54), 0x3F);
	KT_EXPECT(reads_image(wd, 7));
}

// A Silicon Image 0680: channel 0's Ultra-DMA 6 drive gets the fast clock
// asked for (0x8A bits 4-5 then 1) and the fast table's 0x01 at 0xAC,
// mode bits 3 at 0x80 and PIO 4's 0x10C1 at 0xA4; channel 1's 40-wire
// cable holds its drive at 2 (0x07 at 0xBC).
void
sii0680_clock_and_cable()
{
	const int h = tide_add(1, 0x0680, 0x8f, 1, TIDE_CMD | TIDE_CABLE40_1, 2);
	tide_disk(h, 0, 0);
	tide_disk(h, 1, 0, 1);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(pciide_env_console_has("cmdide0 at pci0 dev 1 function 0: Silicon Image 0680"));
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_udma_max, 6);
	struct wd_softc *w0 = pciide_env_wd(sc, 0, 0), *w1 = pciide_env_wd(sc, 1, 0);
	KT_ASSERT(w0 != nullptr && w1 != nullptr);
	KT_EXPECT_EQ(w0->drvp->drv_udma_mode, 6);
	KT_EXPECT_EQ(w1->drvp->drv_udma_mode, 2);
	KT_EXPECT_EQ(cfg_byte(h, 0x8a) & 0x30, 0x10);
	KT_EXPECT_EQ(cfg_byte(h, 0xac), 0x01);
	KT_EXPECT_EQ(cfg_byte(h, 0xbc), 0x07);
	KT_EXPECT_EQ(cfg_byte(h, 0x80) & 0x33, 0x03);
	KT_EXPECT_EQ(cfg_byte(h, 0x84) & 0x33, 0x03);
	KT_EXPECT_EQ(tide_cfg(h, 0xa4) & 0xffff, 0x10C1u);
	KT_EXPECT_EQ(tide_cfg(h, 0x88) >> 16 & 1, 1u);
	KT_EXPECT(reads_image(w0, 8));
}

// Every PCI0646 latches its interrupt bits, the early revisions without
// Ultra-DMA too: after a read through multiword DMA channel 0's bit 2 of
// 0x50 has been written back clear.
void
pci0646_rev1_acks_its_latch()
{
	const int h = tide_add(1, 0x0646, 0x8f, 1, TIDE_CMD, 1);
	tide_disk(h, 0, 0);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_caps & AC_UDMA, 0);
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT(wd->drvp->drv_flags & DRV_DMA);
	KT_EXPECT(reads_image(wd, 9));
	KT_EXPECT_EQ(cfg_byte(h, 0x50) & 0x04, 0);
}

void (*const cases[])(void) = {pci0646_rev5, pci0646_rev3, pci0643_dma_timing, pci0649_cable40,
    sii0680_clock_and_cable, pci0646_rev1_acks_its_latch, pci0646_rev4};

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

KTEST(cmdide, a_pci0646_of_revision_5_offers_ultra_dma_2)
{
	KT_EXPECT_STREQ(boot_case(0), "done");
}

KTEST(cmdide, a_pci0646_of_revision_3_offers_none_and_zeroes_its_timings)
{
	KT_EXPECT_STREQ(boot_case(1), "done");
}

KTEST(cmdide, pio_3_holds_a_pci0643_drive_at_dma_1)
{
	KT_EXPECT_STREQ(boot_case(2), "done");
}

KTEST(cmdide, a_40_wire_cable_holds_a_pci0649_at_ultra_dma_2)
{
	KT_EXPECT_STREQ(boot_case(3), "done");
}

KTEST(cmdide, a_sii0680_takes_the_fast_clock_for_ultra_dma_6)
{
	KT_EXPECT_STREQ(boot_case(4), "done");
}

KTEST(cmdide, an_early_pci0646_clears_its_interrupt_latch)
{
	KT_EXPECT_STREQ(boot_case(5), "done");
}

KTEST(cmdide, a_pci0646_of_revision_4_offers_none_either)
{
	KT_EXPECT_STREQ(boot_case(6), "done");
}
