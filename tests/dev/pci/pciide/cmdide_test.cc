// The CMD Technology PCI064x driver on the CMD model: the Ultra-DMA a
// PCI0646 offers by revision, the data timing of a PCI0643's multiword
// DMA drive with the DMA mode held to the PIO mode minus 2, and the
// 40-wire cable's limit, the Silicon Image 0680's clock and cable, with
// reads of the shared image through each; and tables of drive modes on a
// PCI0648 and an 0680 with the bytes each setup writes.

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
	if (udma) {
		// A chip of Ultra-DMA 2 at most sets no slow-strobe bit: mode 2
		// over a cleared byte is drive 0's enable and cycle value alone.
		tide_poke(h, 0x70, tide_cfg(h, 0x70) & 0x00ffffffu);
		struct ata_channel *chp = &sc->channels[0].ata_channel;
		const int s = splbio();
		wd->drvp->drv_flags |= DRV_DMA | DRV_UDMA;
		sc->wdcdev.sc_atac.ac_apply_modes(chp);
		splx(s);
		KT_EXPECT_EQ(cfg_byte(h, 0x73), 0x11);
	}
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


// A drive's row: the modes asked, and the DMA modes expected after.
struct DriveRow {
	struct tide_modes m;
	uint8_t want_dma, want_udma;
};

// Applies a channel's row; checks each drive's modes after; the bus-master
// status's drive-DMA bits.
uint8_t
apply_row(int h, struct pciide_softc *sc, int chan, const DriveRow *d)
{
	const struct tide_modes m[2] = {d[0].m, d[1].m};
	const uint8_t bm = tide_apply_modes(h, sc, chan, m);
	for (int k = 0; k < 2; k++) {
		struct ata_drive *drvp = &sc->channels[chan].ata_channel.ch_drive[k];
		KT_EXPECT_EQ(drvp->drv_dma_mode, d[k].want_dma);
		if (d[k].m.kind == 'U') {
			KT_EXPECT_EQ(drvp->drv_udma_mode, d[k].want_udma);
			KT_EXPECT(drvp->drv_flags & DRV_UDMA);
		}
	}
	return bm;
}

struct Cmd648Row {
	int chan;
	uint8_t udmatim_before;
	DriveRow d[2];
	uint8_t tim0, tim1;	// the data timing bytes of drives 0 and 1
	uint8_t udmatim;	// the channel's Ultra-DMA byte after
	uint8_t bm;		// the drive-DMA bits of the bus-master status
};

// A PCI0648 (Ultra-DMA 4) with an 80-wire cable on channel 0 and a 40-wire
// one on channel 1. Ultra-DMA byte: bit n drive n on, bit 2 + n the slow
// strobe of modes 0-2, bits 4-5 / 6-7 the mode's cycle value.
const Cmd648Row cmd648_rows[] = {
	// Modes 4 and 2 on the 80-wire cable.
	{0, 0x00, {{'U', 4, 2, 4, 2, 4}, {'U', 4, 2, 2, 2, 2}}, 0x3F, 0x3F, 0x5B, 0x60},
	// The 40-wire cable holds mode 4 at 2; PIO 3 holds DMA at 1; a
	// multiword drive takes its DMA timing and its Ultra-DMA bit cleared.
	{1, 0xFF, {{'U', 3, 2, 4, 1, 2}, {'D', 4, 1, 0, 1, 0}}, 0x32, 0x32, 0xDD, 0x60},
	// Mode 3 is held at 2 by the 40-wire cable too.
	{1, 0x00, {{'U', 4, 2, 3, 2, 2}, {'P', 4, 0, 0, 0, 0}}, 0x3F, 0x3F, 0x15, 0x20},
	// A PIO drive leaves the Ultra-DMA byte; below PIO 3 and at PIO 3 with
	// DMA 1 the DMA mode stays; DMA 0's timing.
	{0, 0xFF, {{'P', 2, 2, 0, 2, 0}, {'D', 3, 1, 0, 1, 0}}, 0x44, 0x32, 0xFD, 0x40},
	{0, 0xFF, {{'P', 4, 2, 0, 2, 0}, {'P', 0, 0, 0, 0, 0}}, 0x3F, 0xA9, 0xFF, 0x60},
	{0, 0xFF, {{'D', 4, 0, 0, 0, 0}, {'P', 0, 0, 0, 0, 0}}, 0x87, 0xA9, 0xFE, 0x20},
	// Modes 1 and 3 over a byte of all ones: each drive's bits replaced.
	{0, 0xFF, {{'U', 4, 2, 1, 2, 1}, {'U', 4, 2, 3, 2, 3}}, 0x3F, 0x3F, 0xA7, 0x60},
	// Mode 3 on the 80-wire cable clears the slow strobe; mode 0.
	{0, 0x0C, {{'U', 4, 2, 3, 2, 3}, {'U', 4, 2, 0, 2, 0}}, 0x3F, 0x3F, 0xEB, 0x60},
};

void
pci0648_mode_table()
{
	const int h = tide_add(1, 0x0648, 0x8f, 1, TIDE_CMD | TIDE_CABLE40_1, 1);
	tide_four_disks(h);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_udma_max, 4);
	for (const Cmd648Row &r : cmd648_rows) {
		const int ureg = 0x73 + 8 * r.chan;
		tide_poke(h, ureg & ~3, (tide_cfg(h, ureg & ~3) & 0x00ffffffu) | (uint32_t)r.udmatim_before << 24);
		KT_EXPECT_EQ(apply_row(h, sc, r.chan, r.d), r.bm);
		KT_EXPECT_EQ(cfg_byte(h, r.chan == 0 ? 0x54 : 0x58), r.tim0);
		KT_EXPECT_EQ(cfg_byte(h, r.chan == 0 ? 0x56 : 0x5B), r.tim1);
		KT_EXPECT_EQ(cfg_byte(h, ureg), r.udmatim);
	}
	// The cable bits are the chip's: the setup never wrote them.
	KT_EXPECT_EQ(cfg_byte(h, 0x79) & 3, 1);
	// Channel 1's interrupt latch is bit 4 of 0x57, written back to clear;
	// drive 1's timing byte of channel 0 beside it keeps its value.
	tide_poke(h, 0x54, tide_cfg(h, 0x54) | 0x10000000u);
	const uint8_t tim01 = cfg_byte(h, 0x56);
	struct ata_channel *chp1 = &sc->channels[1].ata_channel;
	const int s = splbio();
	sc->wdcdev.irqack(chp1);
	splx(s);
	KT_EXPECT_EQ(tide_cfg(h, 0x54) & 0x10000000u, 0u);
	KT_EXPECT_EQ(cfg_byte(h, 0x56), tim01);
}

struct Cmd680Row {
	int chan;
	uint8_t clock;		// bits 4-5 of 0x8A before: 1 fast, 2 normal
	uint8_t mode_before;
	DriveRow d[2];
	uint16_t pio0, pio1;	// the PIO timing words
	uint16_t dma0, dma1;	// the DMA words, if the drives run multiword DMA
	uint8_t udma0, udma1;	// the Ultra-DMA bytes, if the drives run it
	uint8_t mode;		// the channel's mode byte after
	uint8_t bm;
};

// A Silicon Image 0680 with a 40-wire cable on channel 1. Its Ultra-DMA
// bytes keep their top two bits (preset to 0xF1 here); the mode byte has
// two bits a drive (1 PIO, 2 DMA, 3 Ultra-DMA) and keeps the others.
const Cmd680Row cmd680_rows[] = {
	{0, 1, 0xCC, {{'U', 4, 2, 5, 2, 5}, {'U', 2, 2, 3, 2, 3}}, 0x10C1, 0x1104, 0, 0, 0xC2, 0xC6, 0xFF, 0x60},
	{1, 1, 0x00, {{'D', 3, 1, 0, 1, 0}, {'P', 0, 0, 0, 0, 0}}, 0x10C3, 0x328A, 0x10C2, 0, 0, 0, 0x12, 0x20},
	// The 40-wire cable holds mode 5 at 2, and 2 where it is.
	{1, 1, 0x00, {{'U', 4, 2, 5, 2, 2}, {'U', 1, 0, 2, 0, 2}}, 0x10C1, 0x2283, 0, 0, 0xC7, 0xC7, 0x33, 0x60},
	// The normal clock's table; mode 6 keeps a clock already chosen.
	{0, 2, 0x00, {{'U', 4, 2, 6, 2, 6}, {'U', 3, 1, 4, 1, 4}}, 0x10C1, 0x10C3, 0, 0, 0xC0, 0xC2, 0x33, 0x60},
	{0, 2, 0x00, {{'U', 4, 2, 0, 2, 0}, {'D', 4, 0, 0, 0, 0}}, 0x10C1, 0x10C1, 0, 0x2208, 0xCC, 0, 0x23, 0x60},
};

void
sii0680_mode_table()
{
	const int h = tide_add(1, 0x0680, 0x8f, 1, TIDE_CMD | TIDE_CABLE40_1, 2);
	tide_four_disks(h);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	for (const Cmd680Row &r : cmd680_rows) {
		const int base = 0xA0 + 16 * r.chan;
		tide_poke(h, 0x88, (tide_cfg(h, 0x88) & 0xffcfffffu) | (uint32_t)r.clock << 20);
		tide_poke(h, 0x80 + 4 * r.chan, (tide_cfg(h, 0x80 + 4 * r.chan) & ~0xffu) | r.mode_before);
		tide_poke(h, base + 12, 0xF1F1F1F1u);
		tide_poke(h, base + 8, 0);
		const uint8_t other = cfg_byte(h, 0x80 + 4 * (1 - r.chan));
		KT_EXPECT_EQ(apply_row(h, sc, r.chan, r.d), r.bm);
		KT_EXPECT_EQ(tide_cfg(h, base + 4) & 0xffff, r.pio0);
		KT_EXPECT_EQ(tide_cfg(h, base + 4) >> 16, r.pio1);
		KT_EXPECT_EQ(tide_cfg(h, base + 8) & 0xffff, r.dma0);
		KT_EXPECT_EQ(tide_cfg(h, base + 8) >> 16, r.dma1);
		KT_EXPECT_EQ(cfg_byte(h, base + 12), r.d[0].m.kind == 'U' ? r.udma0 : 0xF1);
		KT_EXPECT_EQ(cfg_byte(h, base + 14), r.d[1].m.kind == 'U' ? r.udma1 : 0xF1);
		KT_EXPECT_EQ(cfg_byte(h, 0x80 + 4 * r.chan), r.mode);
		// The other channel's mode byte is not touched.
		KT_EXPECT_EQ(cfg_byte(h, 0x80 + 4 * (1 - r.chan)), other);
	}
	// Mode 6 on the slow clock asks for the fast one and takes its value.
	tide_poke(h, 0x88, tide_cfg(h, 0x88) & 0xffceffffu);
	const DriveRow six[2] = {{'U', 4, 2, 6, 2, 6}, {'P', 4, 0, 0, 0, 0}};
	KT_EXPECT_EQ(apply_row(h, sc, 0, six), 0x20);
	KT_EXPECT_EQ(cfg_byte(h, 0x8a) & 0x31, 0x11);
	KT_EXPECT_EQ(cfg_byte(h, 0xac), 0xC1);
}

void (*const cases[])(void) = {pci0646_rev5, pci0646_rev3, pci0643_dma_timing, pci0649_cable40,
    sii0680_clock_and_cable, pci0646_rev1_acks_its_latch, pci0646_rev4,
    pci0648_mode_table, sii0680_mode_table};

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

KTEST(cmdide, a_pci0648_times_each_drive_by_its_modes_and_cable)
{
	KT_EXPECT_STREQ(boot_case(7), "done");
}

KTEST(cmdide, a_sii0680_times_each_drive_by_its_modes_clock_and_cable)
{
	KT_EXPECT_STREQ(boot_case(8), "done");
}
