// Disks behind the Acard driver on the booted DE2120: what they read
// against the same image behind the SATA controller and the host's copy,
// by Ultra-DMA, DMA and PIO, and the error paths of the bus-master engine.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/intr.h"
#include "sys/bus_dma.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pciide/pciide_env.h"

namespace {

constexpr int kBlk = 65536;
constexpr int kImageBlocks = 1024;	// 64 MiB

uint8_t *
page_buffer(size_t n)
{
	// Page-aligned: a 64 KiB transfer then spans 16 pages, which the
	// table holds.
	return (uint8_t *)kmem_alloc(n, KM_SLEEP);
}

int acard;

void
whole_image_as_on_sata()
{
	acard = tide_add(1, 0x0008, 0x85);
	tide_disk(acard, 0, 0);
	KT_ASSERT(hw_test_hook("sata_ok", 0) == 1);
	pciide_env_attach();
	KT_EXPECT(pciide_env_console_has(
	    "acardide0 at pci0 dev 1 function 0: Acard ATP865 Ultra133 IDE Controller (rev. 0x02)\n"));
	KT_EXPECT_EQ(pciide_env_console_count("for native-PCI interrupt\n"), 1);
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	KT_EXPECT(sc->dma_ok);
	struct wd_softc *ide = pciide_env_wd(sc, 0, 0);
	struct wd_softc *sata = pciide_env_sata_wd();
	KT_ASSERT(ide != nullptr && sata != nullptr);
	KT_EXPECT(ide->drvp->drv_flags & DRV_UDMA);
	KT_EXPECT_EQ(ide->drvp->drv_udma_mode, 6);
	KT_EXPECT_EQ(ide->sc_capacity, (uint64_t)kImageBlocks * kBlk / 512);
	uint8_t *a = page_buffer(kBlk), *b = page_buffer(kBlk);
	int same = 0, host = 0;
	const int64_t runs0 = hw_test_hook("ide.runs", (int64_t)acard << 8);
	for (int i = 0; i < kImageBlocks; i++) {
		if (pciide_env_strat(ide, (int64_t)i * (kBlk / 512), kBlk, a, true) != 0 ||
		    pciide_env_strat(sata, (int64_t)i * (kBlk / 512), kBlk, b, true) != 0)
			break;
		same += memcmp(a, b, kBlk) == 0;
		host += hw_test_hook("img_fnv", i) == (int64_t)pciide_env_fnv(a, kBlk);
	}
	KT_EXPECT_EQ(same, kImageBlocks);
	KT_EXPECT_EQ(host, kImageBlocks);
	// One bus-master transfer per 64 KiB.
	KT_EXPECT_GE(hw_test_hook("ide.runs", (int64_t)acard << 8) - runs0, kImageBlocks);
	kmem_free(a, kBlk);
	kmem_free(b, kBlk);
}

} // namespace

KTEST(pciide_disk, acard_ultra_dma_reads_the_image_as_the_sata_disk)
{
	KT_EXPECT_STREQ(pciide_env_run(whole_image_as_on_sata), "done");
}

namespace {

// Three drives of one controller, each offering other modes, on the same
// image: drive 1 is chosen by the device register, the PIO drive moves its
// data through the task file alone.
struct mode_case {
	int chan, drive, caps;
	uint16_t flags;		// DMA bits the drive ends with (an Ultra-DMA drive keeps both)
	uint8_t udma;
};
const mode_case mode_cases[] = {
	{0, 0, TIDE_UDMA6, DRV_DMA | DRV_UDMA, 6},
	{0, 1, TIDE_MDMA, DRV_DMA, 0},
	{1, 0, TIDE_PIO, 0, 0},
	{1, 1, TIDE_UDMA5, DRV_DMA | DRV_UDMA, 5},
};
constexpr int kModeBytes = 2 << 20;

void
modes_give_the_same_bytes()
{
	acard = tide_add(1, 0x0008, 0x85);
	for (const mode_case &c : mode_cases)
		tide_disk(acard, c.chan, c.drive, 0, c.caps);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	uint8_t *a = page_buffer(kBlk);
	for (const mode_case &c : mode_cases) {
		struct wd_softc *wd = pciide_env_wd(sc, c.chan, c.drive);
		KT_ASSERT(wd != nullptr);
		KT_EXPECT_EQ(wd->drvp->drv_flags & (DRV_DMA | DRV_UDMA), c.flags);
		if (c.flags & DRV_UDMA)
			KT_EXPECT_EQ(wd->drvp->drv_udma_mode, c.udma);
		KT_EXPECT_EQ(wd->drvp->drv_pio_mode, 4);
		const int64_t runs0 = hw_test_hook("ide.runs", (int64_t)acard << 8 | c.chan);
		int host = 0;
		for (int i = 0; i < kModeBytes / kBlk; i++) {
			// From the end of the image backwards: other blocks than the
			// first test's.
			const int blk = kImageBlocks - 1 - i;
			memset(a, 0, kBlk);
			if (pciide_env_strat(wd, (int64_t)blk * (kBlk / 512), kBlk, a, true) != 0)
				break;
			host += hw_test_hook("img_fnv", blk) == (int64_t)pciide_env_fnv(a, kBlk);
		}
		KT_EXPECT_EQ(host, kModeBytes / kBlk);
		const int64_t runs = hw_test_hook("ide.runs", (int64_t)acard << 8 | c.chan) - runs0;
		if (c.flags != 0)
			KT_EXPECT_GE(runs, kModeBytes / kBlk);
		else
			KT_EXPECT_EQ(runs, 0);
	}
	// The drives marked for DMA in the channels' bus-master status.
	KT_EXPECT_EQ(tide_bm_status(acard, 0) & 0x60, 0x60);
	KT_EXPECT_EQ(tide_bm_status(acard, 1) & 0x60, 0x40);
	// Ultra-DMA codes: 7 for mode 6 on 0:0, 6 for mode 5 on 1:1; a PIO
	// drive on channel 1 sets bit 18.
	const uint32_t udma = tide_cfg(acard, 0x44);
	KT_EXPECT_EQ(udma & 0xf, 7u);
	KT_EXPECT_EQ(udma >> 4 & 0xf, 0u);
	KT_EXPECT_EQ(udma >> 8 & 0xf, 0u);
	KT_EXPECT_EQ(udma >> 12 & 0xf, 6u);
	KT_EXPECT(tide_cfg(acard, 0x48) & (1u << 18));
	KT_EXPECT(!(tide_cfg(acard, 0x48) & (1u << 17)));
	kmem_free(a, kBlk);
}

// Faults on an Ultra-DMA disk: each takes its error path and the next
// read brings the right bytes.
void
errors_then_the_next_read_works()
{
	acard = tide_add(1, 0x0008, 0x85);
	tide_disk(acard, 0, 0);
	pciide_env_attach();
	struct wd_softc *wd = pciide_env_wd(pciide_env_ctlr(0), 0, 0);
	KT_ASSERT(wd != nullptr);
	uint8_t *a = page_buffer(kBlk);
	auto good = [&](int blk) {
		memset(a, 0, kBlk);
		return pciide_env_strat(wd, (int64_t)blk * (kBlk / 512), kBlk, a, true) == 0 &&
		    hw_test_hook("img_fnv", blk) == (int64_t)pciide_env_fnv(a, kBlk);
	};
	const int64_t disk = (int64_t)acard << 48;

	// A bad sector: the drive's error, the driver's retries, EIO.
	hw_test_hook("ide.bad", disk | (10 * 128 + 5));
	KT_EXPECT_EQ(pciide_env_strat(wd, 10 * 128, kBlk, a, true), EIO);
	hw_test_hook("ide.unbad", disk | (10 * 128 + 5));
	KT_EXPECT(good(10));

	// A lost interrupt: the channel's time-out, the engine stopped and
	// the missing interrupt reported; the retry reads.
	size_t m = pciide_env_console_mark();
	hw_test_hook("ide.drop", (int64_t)acard << 16 | 1);
	KT_EXPECT(good(11));
	KT_EXPECT(pciide_env_console_has("acardide0:0:0: lost interrupt\n", m));
	KT_EXPECT(pciide_env_console_has(
	    "acardide0:0:0: bus-master DMA error: missing interrupt, status=0x", m));
	KT_EXPECT(good(12));

	// The engine's master abort: its error bit reported, then a retry.
	m = pciide_env_console_mark();
	hw_test_hook("ide.abort", (int64_t)acard << 8);
	KT_EXPECT(good(13));
	KT_EXPECT(pciide_env_console_has("acardide0:0:0: bus-master DMA error: status=0x", m));
	KT_EXPECT(good(14));
	kmem_free(a, kBlk);
}

} // namespace

namespace {

// An ext2 image mke2fs made, written by Ultra-DMA onto a fresh disk on the
// second drive of channel 1: the disk holds it byte for byte and e2fsck
// finds it clean; read back by DMA it is the same.
void
written_ext2_image_is_clean()
{
	acard = tide_add(1, 0x0008, 0x85);
	tide_disk(acard, 1, 1, 1, TIDE_UDMA6);
	const int64_t blocks = hw_test_hook("ext2.make", 0);
	KT_ASSERT(blocks == 128);
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	KT_ASSERT(sc != nullptr);
	struct wd_softc *wd = pciide_env_wd(sc, 1, 1);
	KT_ASSERT(wd != nullptr);
	KT_EXPECT(wd->drvp->drv_flags & DRV_UDMA);
	bus_dma_segment_t seg[2];
	uint8_t *buf[2];
	for (int i = 0; i < 2; i++) {
		int nsegs;
		void *kva;
		KT_ASSERT(bus_dmamem_alloc(sc->dmat, kBlk, kBlk, 0, &seg[i], 1, &nsegs, BUS_DMA_NOWAIT) == 0);
		KT_ASSERT(bus_dmamem_map(sc->dmat, &seg[i], nsegs, kBlk, &kva, BUS_DMA_NOWAIT) == 0);
		buf[i] = (uint8_t *)kva;
	}
	const int64_t runs0 = hw_test_hook("ide.runs", (int64_t)acard << 8 | 1);
	int written = 0, same = 0;
	for (int64_t b = 0; b < blocks; b++) {
		KT_ASSERT(hw_test_hook("ext2.block", b << 32 | (int64_t)seg[0].ds_addr) == 0);
		written += pciide_env_strat(wd, b * (kBlk / 512), kBlk, buf[0], false) == 0;
	}
	KT_EXPECT_EQ(written, blocks);
	KT_EXPECT_EQ(hw_test_hook("ide.cmp", 0), 0);
	KT_EXPECT_EQ(hw_test_hook("ide.fsck", 0), 0);
	for (int64_t b = 0; b < blocks; b++) {
		KT_ASSERT(hw_test_hook("ext2.block", b << 32 | (int64_t)seg[0].ds_addr) == 0);
		memset(buf[1], 0, kBlk);
		if (pciide_env_strat(wd, b * (kBlk / 512), kBlk, buf[1], true) == 0)
			same += memcmp(buf[0], buf[1], kBlk) == 0;
	}
	KT_EXPECT_EQ(same, blocks);
	KT_EXPECT_GE(hw_test_hook("ide.runs", (int64_t)acard << 8 | 1) - runs0, 2 * blocks);
}

} // namespace

KTEST(pciide_disk, written_ext2_image_is_byte_exact_and_passes_e2fsck)
{
	KT_EXPECT_STREQ(pciide_env_run(written_ext2_image_is_clean), "done");
}

KTEST(pciide_disk, ultra_dma_dma_and_pio_drives_read_the_same_bytes)
{
	KT_EXPECT_STREQ(pciide_env_run(modes_give_the_same_bytes), "done");
}

KTEST(pciide_disk, bad_sector_lost_interrupt_and_master_abort_then_reads_work)
{
	KT_EXPECT_STREQ(pciide_env_run(errors_then_the_next_read_works), "done");
}
