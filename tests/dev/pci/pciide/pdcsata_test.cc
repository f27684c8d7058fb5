// The Promise SATA driver on its model: a four-port chip and a combo chip
// (two SATA ports and a parallel channel) attach their channels, probe the
// SATA ones by their status, and move the shared image and a written block
// by DMA through the chip's own engine and interrupt word.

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
	int product;
	const char *name;
	int channels;
	int sata;		// channels probed by their SATA status
};

const Case cases[] = {
	{0x3318, "Promise PDC20318 SATA150 controller", 4, 4},
	{0x3d75, "Promise PDC20575 SATA150 controller", 3, 2},
};
int which;

void
channels_attach()
{
	const Case &k = cases[which];
	const int h = tide_add(1, k.product, 0x00, 0x80, TIDE_PDC, 2);
	// The shared image on channel 0, a fresh disk on the last channel;
	// port 1 reports an offline PHY.
	tide_disk(h, 0, 0);
	tide_disk(h, k.channels - 1, 0, 1);
	tide_sstatus(h, 1, 0x004);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	char line[96];
	snprintf(line, sizeof(line), "pdcsata0 at pci0 dev 1 function 0: %s", k.name);
	KT_EXPECT(pciide_env_console_has(line));
	KT_EXPECT(pciide_env_console_has("pdcsata0: interrupting at "));
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_channel_count, k.channels);
	for (int c = 0; c < k.channels; c++) {
		snprintf(line, sizeof(line), " at pdcsata0 channel %d\n", c);
		KT_EXPECT(pciide_env_console_has(line));
		snprintf(line, sizeof(line), "pdcsata0 port %d: ", c);
		KT_EXPECT_EQ(pciide_env_console_has(line), c < k.sata && c != 2);
		// A SATA port carries one drive, the parallel channel two.
		KT_EXPECT_EQ(sc->channels[c].ata_channel.ch_ndrive, c < k.sata ? 1 : 2);
	}
	KT_EXPECT(pciide_env_console_has("pdcsata0 port 1: PHY offline\n"));
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT(wd->drvp->drv_flags & DRV_UDMA);
	for (int blk = 6; blk < 9; blk++)
		KT_EXPECT(pciide_env_reads_image(wd, blk));
	KT_EXPECT(tide_prd_entries(h, 0) > 0);
	KT_EXPECT(pciide_env_wd(sc, 1, 0) == nullptr);
	struct wd_softc *last = pciide_env_wd(sc, k.channels - 1, 0);
	KT_ASSERT(last != nullptr);
	KT_EXPECT(pciide_env_writes_back(last, 72, 13));
	KT_EXPECT_EQ(pciide_env_console_count("bogus intr"), 0);
}

const char *
boot_case(int i)
{
	which = i;
	return pciide_env_run(channels_attach);
}

} // namespace

KTEST(pdcsata, a_pdc20318_attaches_four_sata_ports)
{
	KT_EXPECT_STREQ(boot_case(0), "done");
}

KTEST(pdcsata, a_pdc20575_attaches_three_channels_and_probes_two_as_sata)
{
	KT_EXPECT_STREQ(boot_case(1), "done");
}
