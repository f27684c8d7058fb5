// The HighPoint driver on the HighPoint model: the 40-wire cable's limit
// on an HPT370, and a table of chips, drives and cables with the timing
// word each writes (values from the chips' published timing sets), with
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
bool
reads_image(struct wd_softc *wd, int blk)
{
	return pciide_env_reads_image(wd, blk);
}

// An HPT370 (product 4, revision 3) with an Ultra-DMA 5 drive behind a
// 40-wire cable on channel 0 runs mode 2; channel 1, switched off in the
// chip, is ignored; the interrupt-disable bit of 0x5A is cleared.
void
hpt370_cable40()
{
	const int h = tide_add(1, 0x0004, 0x00, 0x80, TIDE_HPT | TIDE_CABLE40_0, 3);
	tide_poke(h, 0x50, 0x00000004);
	tide_poke(h, 0x58, 0x00120000);
	tide_disk(h, 0, 0, 0, TIDE_UDMA5);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(pciide_env_console_has("hptide0: Triones/Highpoint HPT370 IDE Controller\n"));
	KT_EXPECT(pciide_env_console_has("hptide0: secondary channel ignored (disabled)\n"));
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_udma_max, 5);
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT(wd->drvp->drv_flags & DRV_UDMA);
	KT_EXPECT_EQ(wd->drvp->drv_udma_mode, 2);
	KT_EXPECT_EQ(tide_cfg(h, 0x40), 0x16494E31u);
	KT_EXPECT_EQ(tide_cfg(h, 0x58) >> 16 & 0x10, 0u);
	KT_EXPECT(reads_image(wd, 3));
	KT_EXPECT_EQ(tide_polls(h, 1), 0u);
}

struct Case {
	int product, rev, flags, caps;
	int udma_max;		// the chip's
	int mode;		// the drive's Ultra-DMA mode, or -1
	uint32_t tim;		// the word at 0x40
	const char *line;	// the model's line
};

// One controller per slot, each with its drive on channel 0.
const Case cases_tbl[] = {
	// HPT374, 80-wire, Ultra-DMA 6.
	{0x0008, 1, 0, TIDE_UDMA6, 6, 6, 0x12808242, "HPT374 IDE Controller\n"},
	// HPT372A: Ultra-DMA 6 from the HPT372 set.
	{0x0005, 1, 0, TIDE_UDMA6, 6, 6, 0x1C869C62, "HPT372A IDE Controller\n"},
	// HPT366 (one channel per function): Ultra-DMA 4 at most.
	{0x0004, 1, 0, TIDE_UDMA6, 4, 4, 0x10C9A731, "HPT366 IDE Controller\n"},
	// HPT370A with a multiword-DMA drive: DMA 2.
	{0x0004, 4, 0, TIDE_MDMA, 5, -1, 0x26514E21, "HPT370A IDE Controller\n"},
	// HPT302 with a PIO-only drive: PIO 4.
	{0x0006, 1, 0, TIDE_PIO, 6, -1, 0x0C829C62, "HPT302 IDE Controller\n"},
};

// The test board has one interrupt line per slot parity: two chips a boot.
int first;

void
timing_table()
{
	const int n = first + 2 <= 5 ? 2 : 5 - first;
	int h[2];
	for (int k = 0; k < n; k++) {
		const int i = first + k;
		const Case &c = cases_tbl[i];
		h[k] = tide_add(1 + k, c.product, 0x00, 0x80, TIDE_HPT | c.flags, c.rev);
		tide_disk(h[k], 0, 0, 0, c.caps);
	}
	pciide_env_attach();
	for (int k = 0; k < n; k++) {
		const int i = first + k;
		const Case &c = cases_tbl[i];
		struct pciide_softc *sc = pciide_env_ctlr(k);
		KT_ASSERT(sc != nullptr);
		KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_udma_max, c.udma_max);
		struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
		KT_ASSERT(wd != nullptr);
		if (c.mode >= 0) {
			KT_EXPECT(wd->drvp->drv_flags & DRV_UDMA);
			KT_EXPECT_EQ(wd->drvp->drv_udma_mode, c.mode);
		} else {
			KT_EXPECT_EQ(wd->drvp->drv_flags & DRV_UDMA, 0);
		}
		KT_EXPECT_EQ(tide_cfg(h[k], 0x40), c.tim);
		KT_EXPECT(reads_image(wd, 8 + i));
		KT_EXPECT(pciide_env_console_has(c.line));
		// The later chips set 0x5B to 0x20; the HPT366 leaves it.
		KT_EXPECT_EQ(tide_cfg(h[k], 0x58) >> 24, c.product >= 5 ? 0x20u : 0u);
	}
}

void
run_case()
{
	if (which == 0)
		hpt370_cable40();
	else
		timing_table();
}

const char *
boot_case(int i, int from = 0)
{
	which = i;
	first = from;
	return pciide_env_run(run_case);
}

} // namespace

KTEST(hptide, a_40_wire_cable_holds_an_hpt370_at_ultra_dma_2)
{
	KT_EXPECT_STREQ(boot_case(0), "done");
}

KTEST(hptide, an_hpt374_and_an_hpt372a_write_their_own_timing_words)
{
	KT_EXPECT_STREQ(boot_case(1, 0), "done");
}

KTEST(hptide, an_hpt366_and_an_hpt370a_write_their_own_timing_words)
{
	KT_EXPECT_STREQ(boot_case(1, 2), "done");
}

KTEST(hptide, an_hpt302_times_a_pio_only_drive_from_its_pio_table)
{
	KT_EXPECT_STREQ(boot_case(1, 4), "done");
}
