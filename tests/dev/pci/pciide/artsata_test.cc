// The Intel 31244 driver on its model: wired for direct port access, four
// single-drive ports probed by their SATA status, DMA only with a cache-line
// size set; in IDE-compatible mode the ordinary two channels. Reads of the
// shared image and a write read back go through the ports, by 28-bit and
// by 48-bit commands (whose addresses the wide registers take in one
// access each).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "dev/pci/pciidevar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pciide/pciide_env.h"

namespace {

struct Case {
	int interface;		// 0: direct port access
	bool cacheline;		// the chip keeps the cache-line size set
	int channels;		// channels the driver attaches
	bool dma;		// the disks run DMA
	const char *dma_line;	// what the DMA line ends with
};

const Case cases[] = {
	{0x00, false, 4, false, ", but unused (cacheline size not set in PCI conf)\n"},
	{0x00, true, 4, true, "artsata0: bus-master DMA support present\n"},
	{0x8f, false, 2, true, "artsata0: bus-master DMA support present\n"},
};
int which;

void
ports_attach()
{
	const Case &k = cases[which];
	const bool dpa = k.interface == 0;
	const int h = tide_add(1, 0x3200, k.interface, 0x80,
	    TIDE_INTEL | (k.cacheline ? 0 : TIDE_NO_CACHELINE), 2);
	// Port 0 the shared image, the last a fresh one; a DPA chip's ports
	// 1 and 2 report an offline PHY and a status it does not know.
	tide_disk(h, 0, 0);
	tide_disk(h, dpa ? 3 : 1, 0, 1);
	if (dpa) {
		tide_sstatus(h, 1, 0x004);
		tide_sstatus(h, 2, 0x002);
	}
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(pciide_env_console_has(
	    "artsata0 at pci0 dev 1 function 0: Intel 31244 Serial ATA Controller"));
	KT_EXPECT_EQ(pciide_env_console_has("artsata0: interface wired in DPA mode\n"), dpa);
	KT_EXPECT(pciide_env_console_has(k.dma_line));
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_channel_count, k.channels);
	for (int c = 0; c < k.channels; c++) {
		char line[48];
		snprintf(line, sizeof(line), " at artsata0 channel %d\n", c);
		KT_EXPECT(pciide_env_console_has(line));
	}
	if (dpa) {
		// Every DPA port native.
		KT_EXPECT(pciide_env_console_has("artsata0: primary channel wired to native-PCI mode\n"));
		KT_EXPECT_EQ(pciide_env_console_count(
		    "artsata0: secondary channel wired to native-PCI mode\n"), 3);
		KT_EXPECT(!pciide_env_console_has("compatibility"));
		KT_EXPECT(pciide_env_console_has("artsata0 port 0: device present, speed: 1.5Gb/s\n"));
		KT_EXPECT(pciide_env_console_has("artsata0 port 1: PHY offline\n"));
		KT_EXPECT(pciide_env_console_has("artsata0 port 2: unknown SStatus: 0x00000002\n"));
		KT_EXPECT_EQ(tide_cfg(h, 0x98) & 0x10000000u, 0u);
		KT_EXPECT_EQ(tide_cfg(h, 0xa0) & 3u, k.dma ? 3u : 0u);
	}
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT_EQ((wd->drvp->drv_flags & (DRV_DMA | DRV_UDMA)) != 0, k.dma);
	for (int blk = 2; blk < 5; blk++)
		KT_EXPECT(pciide_env_reads_image(wd, blk));
	KT_EXPECT_EQ(tide_prd_entries(h, 0) > 0, k.dma);
	struct wd_softc *fresh = pciide_env_wd(sc, dpa ? 3 : 1, 0);
	KT_ASSERT(fresh != nullptr);
	KT_EXPECT(pciide_env_writes_back(fresh, 40, 7));
	// Every transfer past sector 0 as a 48-bit command from here on.
	wd->sc_capacity28 = 1;
	fresh->sc_capacity28 = 1;
	for (int blk = 5; blk < 7; blk++)
		KT_EXPECT(pciide_env_reads_image(wd, blk));
	KT_EXPECT(pciide_env_writes_back(fresh, 1000, 11));
	if (dpa)
		KT_EXPECT(pciide_env_wd(sc, 1, 0) == nullptr && pciide_env_wd(sc, 2, 0) == nullptr);
}

const char *
boot_case(int i)
{
	which = i;
	return pciide_env_run(ports_attach);
}

} // namespace

KTEST(artsata, dpa_mode_without_a_cacheline_size_runs_four_ports_without_dma)
{
	KT_EXPECT_STREQ(boot_case(0), "done");
}

KTEST(artsata, dpa_mode_with_a_cacheline_size_runs_dma)
{
	KT_EXPECT_STREQ(boot_case(1), "done");
}

KTEST(artsata, ide_compatible_mode_runs_two_channels)
{
	KT_EXPECT_STREQ(boot_case(2), "done");
}
