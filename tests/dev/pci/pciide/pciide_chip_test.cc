// The Acard driver's chip registers and the common layer's channel mapping
// on the booted DE2120, as the model's configuration space and the console
// show them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/proc.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pciide/pciide_env.h"

extern int hz;

namespace {

constexpr int kBlk = 65536;

// The block read through wd is the image's.
bool
reads_image(struct wd_softc *wd, int blk)
{
	uint8_t *a = (uint8_t *)kmem_zalloc(kBlk, KM_SLEEP);
	bool ok = pciide_env_strat(wd, (int64_t)blk * (kBlk / 512), kBlk, a, true) == 0 &&
	    hw_test_hook("img_fnv", blk) == (int64_t)pciide_env_fnv(a, kBlk);
	kmem_free(a, kBlk);
	return ok;
}

int which;

// A 40-conductor cable on channel 1 holds an Ultra-DMA 5 drive at 2.
void
cable40_limits_ultra_dma()
{
	const int h = tide_add(1, 0x0008, 0x85, 1, TIDE_CABLE40_1);
	tide_disk(h, 1, 1, 0, TIDE_UDMA5);
	pciide_env_attach();
	struct wd_softc *wd = pciide_env_wd(pciide_env_ctlr(0), 1, 1);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT_EQ(wd->drvp->drv_udma_mode, 2);
	KT_EXPECT_EQ(tide_cfg(h, 0x40) >> 24, 0x31u);
	KT_EXPECT_EQ(tide_cfg(h, 0x44) >> 12 & 0xf, 3u);
	KT_EXPECT_EQ(tide_cfg(h, 0x44) & 0xfff, 0u);
	KT_EXPECT_EQ(tide_bm_status(h, 1) & 0x60, 0x40);
	KT_EXPECT(reads_image(wd, 3));
	// Bit 16 of the control register is cleared at attach.
	KT_EXPECT(!(tide_cfg(h, 0x48) & 0x10000));
}

// An ATP850U with a PIO-4 drive alone on channel 0.
void
atp850_pio_drive_alone()
{
	const int h = tide_add(1, 0x0005, 0x85);
	tide_disk(h, 0, 0, 0, TIDE_PIO);
	pciide_env_attach();
	KT_EXPECT(pciide_env_console_has(": Acard ATP850U Ultra33 IDE Controller (rev. 0x02)\n"));
	struct wd_softc *wd = pciide_env_wd(pciide_env_ctlr(0), 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT_EQ(wd->drvp->drv_flags & (DRV_DMA | DRV_UDMA), 0);
	KT_EXPECT_EQ(tide_cfg(h, 0x40), 0x0301u);
	KT_EXPECT(tide_cfg(h, 0x48) & (1u << 17));
	KT_EXPECT_EQ(tide_bm_status(h, 0) & 0x60, 0);
	KT_EXPECT_EQ(tide_cfg(h, 0x54), 0u);
	KT_EXPECT(reads_image(wd, 4));
}

// No bus-master block to map: every drive runs by PIO.
void
unmappable_block_means_pio()
{
	const int h = tide_add(1, 0x0008, 0x85, 1, TIDE_NO_BM);
	tide_disk(h, 0, 0, 0, TIDE_UDMA6);
	tide_disk(h, 1, 0, 0, TIDE_MDMA);
	pciide_env_attach();
	KT_EXPECT(pciide_env_console_has(
	    "acardide0: bus-master DMA support present, but unused (couldn't map registers)\n"));
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(!sc->dma_ok);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_caps & (AC_DMA | AC_UDMA), 0);
	for (int c = 0; c < 2; c++) {
		struct wd_softc *wd = pciide_env_wd(sc, c, 0);
		KT_ASSERT(wd != nullptr);
		KT_EXPECT_EQ(wd->drvp->drv_flags & (DRV_DMA | DRV_UDMA), 0);
		KT_EXPECT(reads_image(wd, 5 + c));
	}
}

// A function that calls itself another kind of storage is driven with
// both channels native and bus-master DMA.
void
non_ide_subclass_is_0x85()
{
	const int h = tide_add(1, 0x0009, 0x00, 0x80);
	tide_disk(h, 1, 0);
	pciide_env_attach();
	KT_EXPECT(pciide_env_console_has(": Acard ATP865-A Ultra133 IDE Controller (rev. 0x02)\n"));
	KT_EXPECT(pciide_env_console_has("acardide0: primary channel wired to native-PCI mode\n"));
	KT_EXPECT(pciide_env_console_has("acardide0: secondary channel wired to native-PCI mode\n"));
	struct wd_softc *wd = pciide_env_wd(pciide_env_ctlr(0), 1, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT(wd->drvp->drv_flags & DRV_UDMA);
	KT_EXPECT(reads_image(wd, 7));
}

// Interface 0x8a on the generic driver: both channels answer at the
// legacy addresses, then go for want of an interrupt.
void
compat_channels_have_no_interrupt()
{
	const int h = tide_add(2, 0x5678, 0x8a, 1, TIDE_GENERIC | TIDE_NO_CHIP_REGS);
	tide_disk(h, 0, 0);
	tide_disk(h, 1, 0);
	pciide_env_attach();
	KT_EXPECT(pciide_env_console_has("pciide0 at pci0 dev 2 function 0"));
	KT_EXPECT(pciide_env_console_has(
	    "pciide0: bus-master DMA support present, but unused (no driver support)\n"));
	KT_EXPECT(pciide_env_console_has("pciide0: primary channel configured to compatibility mode\n"));
	KT_EXPECT(pciide_env_console_has(
	    "pciide0: no compatibility interrupt for use by primary channel\n"));
	KT_EXPECT(pciide_env_console_has(
	    "pciide0: no compatibility interrupt for use by secondary channel\n"));
	KT_EXPECT(!pciide_env_console_has("channel ignored"));
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	for (int c = 0; c < 2; c++) {
		KT_EXPECT(sc->channels[c].compat);
		KT_EXPECT(sc->channels[c].ata_channel.ch_opflags & CHF_DISABLED);
		KT_EXPECT(sc->channels[c].ata_channel.atabus_dev == nullptr);
	}
	KT_EXPECT_EQ(config_detach(sc->wdcdev.sc_atac.ac_dev, 0), EBUSY);
}

// Interface 0x8f: both channels native on one interrupt, hooked once.
void
native_channels_share_one_interrupt()
{
	const int h = tide_add(2, 0x5678, 0x8f, 1, TIDE_GENERIC | TIDE_NO_CHIP_REGS);
	tide_disk(h, 0, 0);
	tide_disk(h, 1, 1);
	pciide_env_attach();
	KT_EXPECT_EQ(pciide_env_console_count("for native-PCI interrupt\n"), 1);
	KT_EXPECT(pciide_env_console_has("pciide0: using irq 27 for native-PCI interrupt\n"));
	KT_EXPECT(pciide_env_console_has("pciide0: secondary channel configured to native-PCI mode\n"));
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(sc->channels[0].intr == sc->channels[1].intr);
	// The generic driver: 16-bit PIO of the drive's own timing only.
	KT_EXPECT(pciide_env_console_has(
	    "pciide0: bus-master DMA support present, but unused (no driver support)\n"));
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_caps, AC_DATA16);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_pio_max, 0);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_dma_max, 0);
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_channel_count, 2);
	KT_EXPECT_EQ(sc->dma_ok, 0);
	struct wd_softc *w0 = pciide_env_wd(sc, 0, 0), *w1 = pciide_env_wd(sc, 1, 1);
	KT_ASSERT(w0 != nullptr && w1 != nullptr);
	KT_EXPECT_EQ(w0->drvp->drv_flags & (DRV_DMA | DRV_UDMA), 0);
	KT_EXPECT(reads_image(w0, 8));
	KT_EXPECT(reads_image(w1, 9));
	// An interrupt nobody waits for is taken off the shared line: time
	// goes on and both channels serve.
	hw_test_hook("ide.spurious", (int64_t)h << 8 | 0);
	tsleep(&w0, 0, "idespur", hz);
	KT_EXPECT(reads_image(w0, 13));
	KT_EXPECT(reads_image(w1, 14));
	// A drive still open keeps its bus, and the bus its controller: the
	// drive's error comes back as is and the controller keeps its
	// interrupt and serves on.
	KT_EXPECT_EQ(config_detach(sc->wdcdev.sc_atac.ac_dev, 0), EBUSY);
	KT_EXPECT(device_find_by_xname("pciide0") != nullptr);
	KT_EXPECT(sc->pci_ih != nullptr);
	KT_EXPECT(reads_image(w0, 11));
	KT_EXPECT(reads_image(w1, 12));
}

// A function without bus-master DMA says so, and its drives read by PIO.
void
no_dma_interface_runs_pio()
{
	const int h = tide_add(2, 0x5678, 0x0f, 1, TIDE_GENERIC | TIDE_NO_CHIP_REGS);
	tide_disk(h, 0, 0);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(pciide_env_console_has("pciide0: hardware does not support DMA\n"));
	KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_caps, AC_DATA16);
	KT_EXPECT_EQ(sc->dma_ok, 0);
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT_EQ(wd->drvp->drv_flags & (DRV_DMA | DRV_UDMA), 0);
	KT_EXPECT(reads_image(wd, 15));
}

// Channel 1's command block cannot be mapped: channel 0 still works.
void
channel1_map_failure_leaves_channel0()
{
	const int h = tide_add(1, 0x0008, 0x85, 1, TIDE_NO_CMD1);
	tide_disk(h, 0, 0);
	tide_disk(h, 1, 0);
	pciide_env_attach();
	KT_EXPECT(pciide_env_console_has("acardide0: couldn't map secondary channel cmd regs\n"));
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(sc->channels[1].ata_channel.ch_opflags & CHF_DISABLED);
	KT_EXPECT(sc->channels[1].ata_channel.atabus_dev == nullptr);
	struct wd_softc *wd = pciide_env_wd(sc, 0, 0);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT(reads_image(wd, 10));
}

// Nothing open: the detach takes the buses, then gives back each channel's
// command and control windows and the bus-master block, and the
// controller is gone.
void
an_idle_native_controller_detaches_and_gives_its_windows_back()
{
	const int h = tide_add(2, 0x5678, 0x8f, 1, TIDE_GENERIC | TIDE_NO_CHIP_REGS);
	tide_disk(h, 0, 0);
	tide_disk(h, 1, 1);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	struct wdc_regset *wr[2] = {CHAN_TO_WDC_REGS(&sc->channels[0].ata_channel),
	    CHAN_TO_WDC_REGS(&sc->channels[1].ata_channel)};
	uint32_t want[8][2];
	int n = 0;
	for (int c = 0; c < 2; c++) {
		KT_ASSERT(sc->channels[c].ata_channel.atabus_dev != nullptr);
		KT_ASSERT(wr[c]->cmd_ios != 0 && sc->channels[c].ctl_window_size != 0);
		want[n][0] = (uint32_t)wr[c]->cmd_baseioh;
		want[n++][1] = (uint32_t)wr[c]->cmd_ios;
		want[n][0] = (uint32_t)sc->channels[c].ctl_window;
		want[n++][1] = (uint32_t)sc->channels[c].ctl_window_size;
	}
	if (sc->dma_ios != 0) {
		want[n][0] = (uint32_t)sc->dma_ioh;
		want[n++][1] = (uint32_t)sc->dma_ios;
	}
	tide_nunmaps = 0;
	KT_EXPECT_EQ(config_detach(sc->wdcdev.sc_atac.ac_dev, 0), 0);
	KT_EXPECT(device_find_by_xname("pciide0") == nullptr);
	KT_ASSERT_EQ(tide_nunmaps, n);
	for (int i = 0; i < n; i++) {
		KT_EXPECT_EQ(tide_unmaps[i][0], want[i][0]);
		KT_EXPECT_EQ(tide_unmaps[i][1], want[i][1]);
	}
}

// One channel at the legacy addresses is enough to keep the controller:
// interface 0x8e (channel 0 compatible, channel 1 native) and 0x8b
// (channel 0 native, channel 1 compatible) both refuse the detach, and
// their native channel still serves.
void
one_compat_channel_keeps_the_controller()
{
	const int h0 = tide_add(2, 0x5678, 0x8e, 1, TIDE_GENERIC | TIDE_NO_CHIP_REGS);
	const int h1 = tide_add(3, 0x5678, 0x8b, 1, TIDE_GENERIC | TIDE_NO_CHIP_REGS);
	tide_disk(h0, 1, 0);
	tide_disk(h1, 0, 0, 1);
	pciide_env_attach();
	struct pciide_softc *a = pciide_env_ctlr(0), *b = pciide_env_ctlr(1);
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT(a->channels[0].compat && !a->channels[1].compat);
	KT_EXPECT(!b->channels[0].compat && b->channels[1].compat);
	KT_EXPECT_EQ(config_detach(a->wdcdev.sc_atac.ac_dev, 0), EBUSY);
	KT_EXPECT_EQ(config_detach(b->wdcdev.sc_atac.ac_dev, 0), EBUSY);
	KT_EXPECT(device_find_by_xname("pciide0") != nullptr);
	KT_EXPECT(device_find_by_xname("pciide1") != nullptr);
	KT_EXPECT(a->channels[1].ata_channel.atabus_dev != nullptr);
	KT_EXPECT(b->channels[0].ata_channel.atabus_dev != nullptr);
	struct wd_softc *wa = pciide_env_wd(a, 1, 0);
	KT_ASSERT(wa != nullptr);
	KT_EXPECT(reads_image(wa, 15));
	struct wd_softc *wb = pciide_env_wd(b, 0, 0);
	KT_ASSERT(wb != nullptr);
	KT_EXPECT(pciide_env_writes_back(wb, 40, 3));
}

struct chip_case {
	void (*body)(void);
};
const chip_case chip_cases[] = {
	{cable40_limits_ultra_dma},
	{atp850_pio_drive_alone},
	{unmappable_block_means_pio},
	{non_ide_subclass_is_0x85},
	{compat_channels_have_no_interrupt},
	{native_channels_share_one_interrupt},
	{channel1_map_failure_leaves_channel0},
	{an_idle_native_controller_detaches_and_gives_its_windows_back},
	{no_dma_interface_runs_pio},
	{one_compat_channel_keeps_the_controller},
};

void
run_case()
{
	chip_cases[which].body();
}

const char *
boot_case(int i)
{
	which = i;
	return pciide_env_run(run_case);
}

} // namespace

KTEST(pciide_chip, atp865_40_conductor_cable_holds_ultra_dma_at_2)
{
	KT_EXPECT_STREQ(boot_case(0), "done");
}

KTEST(pciide_chip, atp850_pio_4_drive_alone_sets_0x0301_and_bit_17)
{
	KT_EXPECT_STREQ(boot_case(1), "done");
}

KTEST(pciide_chip, unmappable_bus_master_block_runs_every_drive_by_pio)
{
	KT_EXPECT_STREQ(boot_case(2), "done");
}

KTEST(pciide_chip, non_ide_subclass_is_driven_as_interface_0x85)
{
	KT_EXPECT_STREQ(boot_case(3), "done");
}

KTEST(pciide_common, interface_0x8a_compat_channels_disabled_and_detach_busy)
{
	KT_EXPECT_STREQ(boot_case(4), "done");
}

KTEST(pciide_common, interface_0x8f_one_interrupt_for_both_channels_and_detach)
{
	KT_EXPECT_STREQ(boot_case(5), "done");
}

KTEST(pciide_common, channel_1_command_block_map_failure_leaves_channel_0)
{
	KT_EXPECT_STREQ(boot_case(6), "done");
}

KTEST(pciide_common, an_idle_native_controller_detaches_and_gives_its_windows_back)
{
	KT_EXPECT_STREQ(boot_case(7), "done");
}

KTEST(pciide_common, an_interface_without_bus_master_dma_runs_pio)
{
	KT_EXPECT_STREQ(boot_case(8), "done");
}

KTEST(pciide_common, one_compatible_channel_of_either_keeps_the_controller)
{
	KT_EXPECT_STREQ(boot_case(9), "done");
}
