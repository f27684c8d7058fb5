// The HighPoint driver on the HighPoint model: the 40-wire cable's limit
// on an HPT370, and a table of chips, drives and cables with the timing
// word each writes (values from the chips' published timing sets), with
// reads of the shared image through each; a table of drive modes and
// cables on an HPT370 with the words its setup writes.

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
	uint8_t sc2;		// byte 0x5B after
	bool native;		// both channels native: the interrupt-disable bit cleared
};

// One controller per slot, each with its drive on channel 0.
const Case cases_tbl[] = {
	// HPT374, 80-wire, Ultra-DMA 6.
	{0x0008, 1, 0, TIDE_UDMA6, 6, 6, 0x12808242, "HPT374 IDE Controller\n", 0x20, true},
	// HPT372A: Ultra-DMA 6 from the HPT372 set.
	{0x0005, 1, 0, TIDE_UDMA6, 6, 6, 0x1C869C62, "HPT372A IDE Controller\n", 0x20, true},
	// HPT366 (one channel per function): Ultra-DMA 4 at most.
	{0x0004, 1, 0, TIDE_UDMA6, 4, 4, 0x10C9A731, "HPT366 IDE Controller\n", 0, false},
	// HPT370A with a multiword-DMA drive: DMA 2.
	{0x0004, 4, 0, TIDE_MDMA, 5, -1, 0x26514E21, "HPT370A IDE Controller\n", 0, true},
	// HPT302 with a PIO-only drive: PIO 4.
	{0x0006, 1, 0, TIDE_PIO, 6, -1, 0x0C829C62, "HPT302 IDE Controller\n", 0x20, true},
	// HPT371, the last of the HPT372 set's products.
	{0x0007, 1, 0, TIDE_UDMA6, 6, 6, 0x1C869C62, "HPT371 IDE Controller\n", 0x20, true},
	// Product 4's revision 5, the HPT372: its set, Ultra-DMA 6 and 0x5B.
	{0x0004, 5, 0, TIDE_UDMA6, 6, 6, 0x1C869C62, "HPT372 IDE Controller\n", 0x20, true},
	// HPT368: one channel per function like the HPT366, Ultra-DMA 4.
	{0x0004, 2, 0, TIDE_UDMA6, 4, 4, 0x10C9A731, "HPT368 IDE Controller\n", 0, true},
	// An unknown revision takes the HPT366 set; Ultra-DMA 5, past the
	// set's end, its last word.
	{0x0004, 6, 0, TIDE_UDMA6, 5, 5, 0x10C9A731, "unknown HPT IDE controller rev 6\n", 0, false},
};
constexpr int ncases = (int)(sizeof(cases_tbl) / sizeof(cases_tbl[0]));

// The test board has one interrupt line per slot parity: two chips a boot.
int first;

void
timing_table()
{
	const int n = first + 2 <= ncases ? 2 : ncases - first;
	int h[2];
	for (int k = 0; k < n; k++) {
		const int i = first + k;
		const Case &c = cases_tbl[i];
		h[k] = tide_add(1 + k, c.product, 0x00, 0x80, TIDE_HPT | c.flags, c.rev);
		tide_disk(h[k], 0, 0, 0, c.caps);
		tide_poke(h[k], 0x58, tide_cfg(h[k], 0x58) | 0x00100000u);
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
		KT_EXPECT_EQ(tide_cfg(h[k], 0x58) >> 24, c.sc2);
		KT_EXPECT_EQ((tide_cfg(h[k], 0x58) & 0x00100000u) == 0, c.native);
	}
}

struct ModeRow {
	int chan;
	uint8_t csel;		// byte 0x5A: bit 1 channel 0's 40-wire cable, bit 0 channel 1's
	struct tide_modes d[2];
	uint8_t want_dma[2], want_udma[2];
	uint32_t tim[2];	// the drives' timing words
	uint8_t bm;		// the drive-DMA bits of the bus-master status
};

// An HPT370 with four drives: each drive's word from the HPT370 set by its
// modes, the cable of its own channel only, multiword DMA held at PIO - 2.
const ModeRow mode_rows[] = {
	{0, 0x02, {{'U', 4, 2, 5}, {'D', 3, 2, 0}}, {2, 1}, {2, 0}, {0x16494E31, 0x26514E33}, 0x60},
	{1, 0x02, {{'U', 4, 2, 5}, {'P', 1, 0, 0}}, {2, 0}, {5, 0}, {0x1A85F442, 0x06914E65}, 0x20},
	{1, 0x01, {{'U', 4, 2, 3}, {'D', 4, 2, 0}}, {2, 2}, {2, 0}, {0x16494E31, 0x26514E21}, 0x60},
	{0, 0x00, {{'D', 3, 1, 0}, {'D', 2, 2, 0}}, {1, 2}, {0, 0}, {0x26514E33, 0x26514E21}, 0x60},
	{0, 0x01, {{'U', 4, 2, 4}, {'P', 4, 2, 0}}, {2, 2}, {4, 0}, {0x16454E31, 0x06514E21}, 0x20},
	{1, 0x00, {{'P', 0, 0, 0}, {'P', 3, 0, 0}}, {0, 0}, {0, 0}, {0x06914E8A, 0x06514E22}, 0x60},
	// Ultra-DMA 6 past the set's end: its last word; mode 3 at 80 wires.
	{0, 0x00, {{'U', 4, 2, 6}, {'U', 4, 2, 3}}, {2, 2}, {6, 3}, {0x1A85F442, 0x166D4E31}, 0x60},
	{0, 0x02, {{'U', 4, 2, 2}, {'U', 4, 2, 1}}, {2, 2}, {2, 1}, {0x16494E31, 0x164D4E31}, 0x60},
};

void
hpt370_mode_table()
{
	const int h = tide_add(1, 0x0004, 0x00, 0x80, TIDE_HPT, 3);
	tide_four_disks(h);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	for (const ModeRow &r : mode_rows) {
		tide_poke(h, 0x58, (tide_cfg(h, 0x58) & 0xfffcffffu) | (uint32_t)r.csel << 16);
		const uint32_t other[2] = {tide_cfg(h, 0x40 + 8 * (1 - r.chan)),
		    tide_cfg(h, 0x44 + 8 * (1 - r.chan))};
		KT_EXPECT_EQ(tide_apply_modes(h, sc, r.chan, r.d), r.bm);
		for (int k = 0; k < 2; k++) {
			struct ata_drive *drvp = &sc->channels[r.chan].ata_channel.ch_drive[k];
			KT_EXPECT_EQ(tide_cfg(h, 0x40 + 8 * r.chan + 4 * k), r.tim[k]);
			KT_EXPECT_EQ(tide_cfg(h, 0x40 + 8 * (1 - r.chan) + 4 * k), other[k]);
			KT_EXPECT_EQ(drvp->drv_dma_mode, r.want_dma[k]);
			if (r.d[k].kind == 'U') {
				KT_EXPECT_EQ(drvp->drv_udma_mode, r.want_udma[k]);
				KT_EXPECT_EQ(drvp->drv_flags & (DRV_DMA | DRV_UDMA), DRV_UDMA);
			} else if (r.d[k].kind == 'D') {
				KT_EXPECT_EQ(drvp->drv_flags & (DRV_DMA | DRV_UDMA), DRV_DMA);
			}
		}
	}
}

void
run_case()
{
	if (which == 0)
		hpt370_cable40();
	else if (which == 1)
		timing_table();
	else
		hpt370_mode_table();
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

KTEST(hptide, an_hpt371_and_an_hpt372_take_the_hpt372_set)
{
	KT_EXPECT_STREQ(boot_case(1, 5), "done");
}

KTEST(hptide, an_hpt368_and_an_unknown_revision_take_the_hpt366_set)
{
	KT_EXPECT_STREQ(boot_case(1, 7), "done");
}

KTEST(hptide, an_hpt370_times_each_drive_by_its_modes_and_its_channel_cable)
{
	KT_EXPECT_STREQ(boot_case(2), "done");
}
