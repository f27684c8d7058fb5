// The SATALink driver on the SiI3112 model: each port's probe by its SATA
// status (a device with its speed, the PHY offline, a value it does not
// know), the DMA-enable word, and the 8 KiB segments of a first-revision
// chip, with reads of the shared image through the ports; the four-port
// SiI3114 with every port in BA5; the segment limit by chip.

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

struct Port {
	uint32_t sstatus;	// the port's SATA status
	const char *line;	// what its probe says
	bool disk;		// a disk attaches
};

// (port 0, port 1) for each boot; the third with BA5 decoding off, so every
// word goes through the configuration window.
const Port boots[][2] = {
	{{0x113, "satalink0: port 0: device present, speed: 1.5Gb/s\n", true},
	    {0x004, "satalink0: port 1: PHY offline\n", false}},
	{{0x123, "satalink0: port 0: device present, speed: 3.0Gb/s\n", true},
	    {0x002, "satalink0: port 1: unknown SStatus: 0x00000002\n", false}},
	{{0x113, "satalink0: port 0: device present, speed: 1.5Gb/s\n", true},
	    {0x001, "satalink0: port 1: device connected, but communication not established\n",
		false}},
};
constexpr int kWindowBoot = 2;

void
ports_by_sstatus()
{
	const int h = tide_add(1, 0x3112, 0x00, 0x80, TIDE_CMD, 2);
	for (int p = 0; p < 2; p++) {
		tide_disk(h, p, 0);
		tide_sstatus(h, p, boots[which][p].sstatus);
	}
	if (which == kWindowBoot)
		tide_poke(h, 0x88, 0);
	pciide_env_attach();
	KT_EXPECT(pciide_env_console_has(which == kWindowBoot ?
	    "satalink0: SATALink BA5 register space disabled\n" :
	    "satalink0: SATALink BA5 register space enabled\n"));
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(pciide_env_console_has(
	    "satalink0 at pci0 dev 1 function 0: Silicon Image SATALink 3112"));
	for (int p = 0; p < 2; p++) {
		KT_EXPECT(pciide_env_console_has(boots[which][p].line));
		struct wd_softc *wd = pciide_env_wd(sc, p, 0);
		KT_EXPECT_EQ(wd != nullptr, boots[which][p].disk);
		if (wd != nullptr) {
			KT_EXPECT(wd->drvp->drv_flags & DRV_UDMA);
			KT_EXPECT(reads_image(wd, 3 + p));
		}
		// The DMA-enable word follows the drive's DMA.
		KT_EXPECT_EQ(tide_ba5(h, p == 0 ? 0xb4 : 0xf4), boots[which][p].disk ? 2u : 0u);
	}
	// No drive 1 on a SATA port.
	KT_EXPECT(pciide_env_wd(sc, 0, 1) == nullptr);
	for (int p = 0; p < 2; p++)
		KT_EXPECT_EQ(sc->channels[p].ata_channel.ch_ndrive, 1);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_channel_count, 2);
	// Each link out of reset after its probe; the channel resets off and
	// BA5 decoding left as found.
	if (which != kWindowBoot) {
		KT_EXPECT_EQ(tide_ba5(h, 0x100), 0x300u);
		KT_EXPECT_EQ(tide_ba5(h, 0x180), 0x300u);
	}
	KT_EXPECT_EQ(tide_cfg(h, 0x88) & 0x000100ff, which == kWindowBoot ? 0u : 0x00010000u);
	// A revision 2 takes whole 64 KiB segments.
	KT_EXPECT_EQ(sc->dma_maxsegsz, 0x10000u);
	KT_EXPECT_EQ(sc->dma_boundary, 0x10000u);
}

// The 8 KiB segments are the first revisions' of the SiI3112 and the
// Sil240 only: a revision 1 SiI3512 keeps 64 KiB.
void
segments_by_chip()
{
	tide_add(1, 0x3512, 0x00, 0x80, TIDE_CMD, 1);
	tide_add(2, 0x0240, 0x00, 0x80, TIDE_CMD, 1);
	pciide_env_attach();
	struct pciide_softc *a = pciide_env_ctlr(0), *b = pciide_env_ctlr(1);
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT(pciide_env_console_has(
	    "satalink0 at pci0 dev 1 function 0: Silicon Image SATALink 3512"));
	KT_EXPECT(pciide_env_console_has(
	    "satalink1 at pci0 dev 2 function 0: Silicon Image SATALink Sil240"));
	KT_EXPECT_EQ(a->dma_maxsegsz, 0x10000u);
	KT_EXPECT_EQ(a->dma_boundary, 0x10000u);
	KT_EXPECT_EQ(b->dma_maxsegsz, 8192u);
	KT_EXPECT_EQ(b->dma_boundary, 8192u);
	KT_EXPECT_EQ(a->wdcdev.sc_atac.ac_channel_count, 2);
	KT_EXPECT_EQ(b->wdcdev.sc_atac.ac_channel_count, 2);
}

// A revision 1 SiI3112 never hands the engine a segment over or across
// 8 KiB: a 64 KiB read takes eight entries or more, none crossing.
void
rev1_segments()
{
	const int h = tide_add(1, 0x3112, 0x00, 0x80, TIDE_CMD, 1);
	tide_disk(h, 0, 0);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT_EQ(sc->dma_maxsegsz, 8192u);
	KT_EXPECT_EQ(sc->dma_boundary, 8192u);
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	for (int blk = 5; blk < 8; blk++) {
		KT_EXPECT(reads_image(wd, blk));
		KT_EXPECT(tide_prd_entries(h, 0) >= 8);
		KT_EXPECT_EQ(tide_prd_over_8k(h, 0), 0);
	}
}

// The SiI3114: four ports in BA5, the shared image on port 0, a fresh disk
// on port 3, port 2's PHY offline, nothing on port 1.
void
sii3114_four_ports()
{
	const int h = tide_add(1, 0x3114, 0x00, 0x80, TIDE_CMD, 2);
	tide_disk(h, 0, 0);
	tide_disk(h, 3, 0, 1);
	tide_sstatus(h, 2, 0x004);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(pciide_env_console_has(
	    "satalink0 at pci0 dev 1 function 0: Silicon Image SATALink 3114"));
	KT_EXPECT(pciide_env_console_has("satalink0: 66MHz PCI bus\n"));
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_channel_count, 4);
	// Every port native, as the chip has no other mode; SATA's modes.
	KT_EXPECT(pciide_env_console_has("satalink0: primary channel wired to native-PCI mode\n"));
	KT_EXPECT_EQ(pciide_env_console_count("satalink0: secondary channel wired to native-PCI mode\n"),
	    3);
	KT_EXPECT(!pciide_env_console_has("compatibility"));
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_pio_max, 4);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_dma_max, 2);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_udma_max, 6);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_caps & (AC_DATA16 | AC_DATA32 | AC_DMA | AC_UDMA),
	    AC_DATA16 | AC_DATA32 | AC_DMA | AC_UDMA);
	KT_EXPECT(pciide_env_console_has("satalink0: port 0: device present, speed: 1.5Gb/s\n"));
	KT_EXPECT(pciide_env_console_has("satalink0: port 2: PHY offline\n"));
	KT_EXPECT(pciide_env_console_has("satalink0: port 3: device present, speed: 1.5Gb/s\n"));
	KT_EXPECT(!pciide_env_console_has("satalink0: port 1:"));
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT(wd->drvp->drv_flags & DRV_UDMA);
	for (int blk = 9; blk < 12; blk++)
		KT_EXPECT(reads_image(wd, blk));
	KT_EXPECT(tide_prd_entries(h, 0) > 0);
	struct wd_softc *last = pciide_env_wd(sc, 3, 0);
	KT_ASSERT(last != nullptr);
	KT_EXPECT(pciide_env_writes_back(last, 24, 5));
	KT_EXPECT(tide_prd_entries(h, 3) > 0);
	// The DMA-enable words of ports 0 and 3 (rows 0xB4 and 0x2F4) on,
	// port 1's off.
	KT_EXPECT_EQ(tide_ba5(h, 0xb4), 2u);
	KT_EXPECT_EQ(tide_ba5(h, 0x2f4), 2u);
	KT_EXPECT_EQ(tide_ba5(h, 0xf4), 0u);
}

// The FIFO thresholds follow the cache line: its size in 32-byte units,
// at least 1; a line over 224 bytes is cut to 224 and counts 7.
const struct {
	int bytes;
	uint32_t bhlc;	// the cache-line byte after attach
	uint32_t cls;
} lines[] = {{256, 0x38, 7}, {224, 0x38, 7}, {36, 0x09, 2}, {28, 0x07, 1}};
int line;

void
fifo_thresholds_by_cache_line()
{
	const int h = tide_add(1, 0x3112, 0x00, 0x80, TIDE_CMD, 2);
	pciide_env_attach();
	KT_EXPECT_EQ(tide_cfg(h, PCI_BHLC_REG) & 0xff, lines[line].bhlc);
	KT_EXPECT_EQ(tide_ba5(h, 0x40), lines[line].cls);
	KT_EXPECT_EQ(tide_ba5(h, 0x44), lines[line].cls);
}

void
run_case()
{
	if (which < 3)
		ports_by_sstatus();
	else if (which == 3)
		rev1_segments();
	else if (which == 4)
		sii3114_four_ports();
	else if (which == 5)
		fifo_thresholds_by_cache_line();
	else
		segments_by_chip();
}

const char *
boot_case(int i)
{
	which = i;
	return pciide_env_run(run_case);
}

} // namespace

KTEST(satalink, a_device_at_1_5_gbps_and_a_phy_offline)
{
	KT_EXPECT_STREQ(boot_case(0), "done");
}

KTEST(satalink, a_device_at_3_gbps_and_an_unknown_sstatus)
{
	KT_EXPECT_STREQ(boot_case(1), "done");
}

KTEST(satalink, a_revision_1_sii3112_keeps_dma_segments_within_8_kib)
{
	KT_EXPECT_STREQ(boot_case(3), "done");
}

KTEST(satalink, a_sii3114_runs_four_ports_in_ba5)
{
	KT_EXPECT_STREQ(boot_case(4), "done");
}

KTEST(satalink, with_ba5_off_the_ports_are_reached_through_the_configuration_window)
{
	KT_EXPECT_STREQ(boot_case(kWindowBoot), "done");
}

KTEST(satalink, fifo_thresholds_follow_a_256_byte_cache_line)
{
	line = 0;
	tide_cacheline = lines[line].bytes;
	KT_EXPECT_STREQ(boot_case(5), "done");
}

KTEST(satalink, fifo_thresholds_follow_a_224_byte_cache_line)
{
	line = 1;
	tide_cacheline = lines[line].bytes;
	KT_EXPECT_STREQ(boot_case(5), "done");
}

KTEST(satalink, fifo_thresholds_follow_a_36_byte_cache_line)
{
	line = 2;
	tide_cacheline = lines[line].bytes;
	KT_EXPECT_STREQ(boot_case(5), "done");
}

KTEST(satalink, fifo_thresholds_follow_a_28_byte_cache_line)
{
	line = 3;
	tide_cacheline = lines[line].bytes;
	KT_EXPECT_STREQ(boot_case(5), "done");
}

KTEST(satalink, a_revision_1_sii3512_keeps_64_kib_segments_and_a_sil240_8_kib)
{
	KT_EXPECT_STREQ(boot_case(6), "done");
}
