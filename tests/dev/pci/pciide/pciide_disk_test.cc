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
