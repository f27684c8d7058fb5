// The Promise SATA driver on its model: a four-port chip and a combo chip
// (two SATA ports and a parallel channel) attach their channels, probe the
// SATA ones by their status, and move the shared image and a written block
// by DMA through the chip's own engine and interrupt word; each kind of
// product's interrupt mask, channel count and per-channel acknowledge
// writes as the model logged them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "dev/pci/pcireg.h"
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

// The writes to the register BAR of controller h: whether one went to off
// with the value (masked), from the from-th on.
bool
wrote(int h, uint32_t off, uint32_t value, uint32_t mask = 0xffffffff, int from = 0)
{
	for (int i = from;; i++) {
		const int64_t w = tide_pdc_write(h, i);
		if (w < 0)
			return false;
		if ((uint32_t)(w >> 32) == off && ((uint32_t)w & mask) == value)
			return true;
	}
}

bool
wrote_to(int h, uint32_t off)
{
	return wrote(h, off, 0, 0);
}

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
	// Each interrupt acknowledged in the status word by the channel's bit.
	KT_EXPECT(wrote(h, 0x40, 0x0002, 0xffff0002));
	KT_EXPECT(wrote(h, 0x40, 1u << k.channels, 0xffff0000u | 1u << k.channels));
	KT_EXPECT_EQ(pciide_env_console_count("bogus intr"), 0);
}

// Each kind of product: its interrupt-mask write first of all (none on the
// parallel chips), its channels, each acknowledged through its own word
// and its engine's command word carrying its number, RAID by the subclass.
struct Kind {
	int product, subclass;
	uint32_t mask_reg, mask;
	int channels, sata;
};
const Kind kinds[] = {
	{0x3318, 0x80, 0x6c, 0x00ff0033, 4, 4},
	{0x3371, 0x04, 0x6c, 0x00ff0033, 3, 2},
	{0x3515, 0x80, 0x60, 0x00ff00ff, 4, 4},
	{0x3d75, 0x04, 0x60, 0x00ff00ff, 3, 2},
	{0x6617, 0x80, 0, 0, 2, 0},
	// Every other product, two a boot.
	{0x3319, 0x80, 0x6c, 0x00ff0033, 4, 4},
	{0x3372, 0x80, 0x6c, 0x00ff0033, 3, 2},
	{0x3373, 0x80, 0x6c, 0x00ff0033, 3, 2},
	{0x3375, 0x80, 0x6c, 0x00ff0033, 3, 2},
	{0x3376, 0x80, 0x6c, 0x00ff0033, 3, 2},
	{0x3377, 0x80, 0x6c, 0x00ff0033, 3, 2},
	{0x3519, 0x80, 0x60, 0x00ff00ff, 4, 4},
	{0x3577, 0x80, 0x60, 0x00ff00ff, 4, 4},
	{0x3d17, 0x80, 0x60, 0x00ff00ff, 4, 4},
	{0x3d18, 0x80, 0x60, 0x00ff00ff, 4, 4},
	{0x3570, 0x80, 0x60, 0x00ff00ff, 3, 2},
	{0x3571, 0x80, 0x60, 0x00ff00ff, 3, 2},
	{0x3574, 0x80, 0x60, 0x00ff00ff, 3, 2},
	{0x3d73, 0x80, 0x60, 0x00ff00ff, 3, 2},
	{0x6620, 0x80, 0, 0, 2, 0},
	{0x6621, 0x80, 0, 0, 2, 0},
	{0x6626, 0x80, 0, 0, 2, 0},
	{0x6629, 0x80, 0, 0, 2, 0},
};

// Two controllers a boot: the board has two interrupt lines for them.
int first, n;

void
kinds_attach()
{
	int hs[2];
	for (int i = 0; i < n; i++)
		hs[i] = tide_add(1 + i, kinds[first + i].product, 0x00, kinds[first + i].subclass,
		    TIDE_PDC, 2);
	pciide_env_attach();
	for (int i = 0; i < n; i++) {
		const Kind &k = kinds[first + i];
		const int h = hs[i];
		char note[32];
		snprintf(note, sizeof(note), "product 0x%04x", k.product);
		hw_test_note(note);
		struct pciide_softc *sc = pciide_env_ctlr(i);
		KT_ASSERT(sc != nullptr);
		KT_EXPECT_EQ(PCI_PRODUCT(sc->pci_id), (pcireg_t)k.product);
		KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_channel_count, k.channels);
		KT_EXPECT_EQ((sc->wdcdev.sc_atac.ac_caps & AC_RAID) != 0, k.subclass == 0x04);
		KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_caps & (AC_DATA16 | AC_DMA | AC_UDMA),
		    AC_DATA16 | AC_DMA | AC_UDMA);
		KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_pio_max, 4);
		KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_dma_max, 2);
		KT_EXPECT_EQ(sc->wdcdev.sc_atac.ac_udma_max, 6);
		if (k.mask_reg != 0)
			KT_EXPECT_EQ(tide_pdc_write(h, 0), (int64_t)k.mask_reg << 32 | k.mask);
		else
			KT_EXPECT(!wrote_to(h, 0x60) && !wrote_to(h, 0x6c));
		for (int c = 0; c < 4; c++) {
			const uint32_t ack = 4 * (uint32_t)(c + 1), cmd = 0x260 + 0x80 * (uint32_t)c;
			KT_EXPECT_EQ(wrote(h, ack, 1), c < k.channels);
			KT_EXPECT_EQ(wrote(h, cmd, (uint32_t)(c + 1), 0x1f), c < k.channels);
			if (c < k.channels)
				KT_EXPECT_EQ(sc->channels[c].ata_channel.ch_ndrive, c < k.sata ? 1 : 2);
		}
	}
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

KTEST(pdcsata, the_20318_and_20371_mask_acknowledge_and_count_their_channels)
{
	first = 0;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, the_40719_and_20575_mask_acknowledge_and_count_their_channels)
{
	first = 2;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, a_parallel_20617_masks_nothing_and_has_two_channels)
{
	first = 4;
	n = 1;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, products_3319_and_3372_take_their_kind)
{
	first = 5;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, products_3373_and_3375_take_their_kind)
{
	first = 7;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, products_3376_and_3377_take_their_kind)
{
	first = 9;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, products_3519_and_3577_take_their_kind)
{
	first = 11;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, products_3d17_and_3d18_take_their_kind)
{
	first = 13;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, products_3570_and_3571_take_their_kind)
{
	first = 15;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, products_3574_and_3d73_take_their_kind)
{
	first = 17;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, products_6620_and_6621_take_their_kind)
{
	first = 19;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}

KTEST(pdcsata, products_6626_and_6629_take_their_kind)
{
	first = 21;
	n = 2;
	KT_EXPECT_STREQ(pciide_env_run(kinds_attach), "done");
}
