// A bounded fuzz run on the booted DE2120: controllers whose disks answer
// the probe's task-file reads, IDENTIFY words and DMA commands at random
// part of the time, then the finish hook on random bus-master status and
// end kinds. Nothing crashes; every wait ends by its time-out; the finish
// results stay within their three bits and a stopped engine stays stopped.
// The SATA chips (the 31244 wired for direct port access, a Promise combo
// chip, the SiI3114) take random SATA status words and random disks on
// their ports the same way.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/bus_dma.h"
#include "dev/ata/atavar.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/dev/pci/pciide/pciide_env.h"

namespace {

constexpr int kControllers = 4;
constexpr int kFinishRounds = 300;

uint32_t rng;

uint32_t
next(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return rng;
}

void
fuzz()
{
	static const int products[] = {0x0005, 0x0006, 0x0008, 0x0009, 0x5678};
	static const int interfaces[] = {0x85, 0x8f, 0x8a, 0x80, 0x05};
	int handles[kControllers];
	for (int i = 0; i < kControllers; i++) {
		const int product = products[next() % __arraycount(products)];
		const int flags = product == 0x5678 ? TIDE_GENERIC | TIDE_NO_CHIP_REGS :
		    (int)(next() % 4) << 4;
		// One function may take the legacy addresses.
		int interface = interfaces[next() % __arraycount(interfaces)];
		if (interface == 0x8a && i != 0)
			interface = 0x8f;
		handles[i] = tide_add(1 + i, product, interface, 1, flags);
		for (int d = 0; d < 2; d++)
			if (next() % 3 != 0)
				tide_disk(handles[i], 0, d, 2, (int)(next() & 0xf));
	}
	pciide_env_attach();
	// Whatever disks attached take a few reads, each ending somehow.
	uint8_t *buf = (uint8_t *)kmem_alloc(65536, KM_SLEEP);
	int ended = 0, tried = 0;
	for (int i = 0; i < 8; i++) {
		struct pciide_softc *sc = pciide_env_ctlr(i);
		if (sc == nullptr)
			break;
		for (int d = 0; d < 2; d++) {
			struct wd_softc *wd = pciide_env_wd(sc, 0, d);
			if (wd == nullptr)
				continue;
			for (int r = 0; r < 3; r++) {
				tried++;
				const int e = pciide_env_strat(wd, next() % 2048, 512 << (next() % 8), buf, true);
				ended += e == 0 || e == EIO || e == EINVAL;
			}
		}
	}
	KT_EXPECT_EQ(ended, tried);
	kmem_free(buf, 65536);

	// The finish hook on channel 1, where no disk is.
	for (int i = 0; i < 8; i++) {
		struct pciide_softc *sc = pciide_env_ctlr(i);
		if (sc == nullptr)
			break;
		if (!sc->dma_ok || (sc->channels[1].ata_channel.ch_opflags & CHF_DISABLED))
			continue;
		int h = -1;
		for (int k = 0; k < kControllers; k++)
			if (tide_cfg(handles[k], 0) == sc->pci_id &&
			    (int)(sc->tag >> 11 & 0x1f) == 1 + k)
				h = handles[k];
		KT_ASSERT(h >= 0);
		KT_ASSERT(pciide_dma_table_setup(sc, 1, 0) == 0);
		bus_dma_segment_t seg;
		int nsegs;
		void *kva;
		KT_ASSERT(bus_dmamem_alloc(sc->dmat, 2 * 65536, 65536, 0, &seg, 1, &nsegs, BUS_DMA_NOWAIT) == 0);
		KT_ASSERT(bus_dmamem_map(sc->dmat, &seg, nsegs, 2 * 65536, &kva, BUS_DMA_NOWAIT) == 0);
		int bad = 0, running = 0;
		for (int r = 0; r < kFinishRounds; r++) {
			const size_t len = 512 * (1 + next() % 128);
			if (pciide_dma_init(sc, 1, 0, (uint8_t *)kva + 512 * (next() % 4), len,
			    (int)(next() & 1)) != 0)
				continue;
			pciide_dma_start(sc, 1, 0);
			const uint8_t st = (uint8_t)next();
			tide_set_bm_status(h, 1, st);
			const int kind = (int)(next() % 3);
			int res = pciide_dma_finish(sc, 1, 0, kind);
			bad += (res & ~0x7) != 0;
			if (kind == WDC_DMAEND_ABRT_QUIET)
				bad += res != 0;
			if (kind == WDC_DMAEND_END && res == WDC_DMAST_NOIRQ) {
				running += (tide_bm_cmd(h, 1) & IDEDMA_CMD_START) != 0;
				res = pciide_dma_finish(sc, 1, 0, WDC_DMAEND_ABRT);
				bad += (res & WDC_DMAST_NOIRQ) == 0 && !(tide_bm_status(h, 1) & 0x04);
			}
			bad += (tide_bm_cmd(h, 1) & IDEDMA_CMD_START) != 0;
		}
		KT_EXPECT_EQ(bad, 0);
		(void)running;
	}
}

struct SataChip {
	int product;
	int flags;
	int ports;
};

const SataChip sata_chips[] = {
	{0x3200, TIDE_INTEL, 4},
	{0x3d75, TIDE_PDC, 3},
	{0x3114, TIDE_CMD, 4},
};

void
sata_fuzz()
{
	for (int i = 0; i < 2; i++) {
		const SataChip &c = sata_chips[next() % __arraycount(sata_chips)];
		const int h = tide_add(1 + i, c.product, 0x00, 0x80, c.flags, 2);
		for (int p = 0; p < c.ports; p++) {
			if (next() % 3 != 0)
				tide_disk(h, p, 0, 2, (int)(next() & 0xf));
			// Any detection value, the speed bits as they come.
			if (next() % 2 != 0)
				tide_sstatus(h, p, next() & 0xff7);
		}
	}
	pciide_env_attach();
	uint8_t *buf = (uint8_t *)kmem_alloc(65536, KM_SLEEP);
	int ended = 0, tried = 0;
	for (int i = 0; i < 8; i++) {
		struct pciide_softc *sc = pciide_env_ctlr(i);
		if (sc == nullptr)
			break;
		for (int ch = 0; ch < sc->wdcdev.sc_atac.ac_channel_count; ch++) {
			struct wd_softc *wd = pciide_env_wd(sc, ch, 0);
			if (wd == nullptr)
				continue;
			for (int r = 0; r < 3; r++) {
				tried++;
				const int e = pciide_env_strat(wd, next() % 2048, 512 << (next() % 8), buf, true);
				ended += e == 0 || e == EIO || e == EINVAL;
			}
		}
	}
	KT_EXPECT_EQ(ended, tried);
	kmem_free(buf, 65536);
}

// A disk that stops answering costs every read its time-outs and retries
// (about 40 s each), the label scan's too: an hour bounds the seeds here.
constexpr int kLimitSeconds = 3600;

const char *
boot_seed(uint32_t seed, void (*body)(void) = fuzz)
{
	rng = ktest_seed(seed);
	(void)hw_test_hook("boot.limit", kLimitSeconds);
	return pciide_env_run(body);
}

} // namespace

KTEST(pciide_fuzz, random_task_file_identify_and_bus_master_answers_seed_1)
{
	KT_EXPECT_STREQ(boot_seed(0x2545f491), "done");
}

KTEST(pciide_fuzz, random_task_file_identify_and_bus_master_answers_seed_2)
{
	KT_EXPECT_STREQ(boot_seed(0x9e3779b9), "done");
}

KTEST(pciide_fuzz, random_task_file_identify_and_bus_master_answers_seed_3)
{
	KT_EXPECT_STREQ(boot_seed(0x85ebca6b), "done");
}

KTEST(pciide_fuzz, random_sata_status_and_disk_answers_seed_1)
{
	KT_EXPECT_STREQ(boot_seed(0x1b873593, sata_fuzz), "done");
}

KTEST(pciide_fuzz, random_sata_status_and_disk_answers_seed_2)
{
	KT_EXPECT_STREQ(boot_seed(0xcc9e2d51, sata_fuzz), "done");
}

KTEST(pciide_fuzz, random_sata_status_and_disk_answers_seed_3)
{
	KT_EXPECT_STREQ(boot_seed(0xe6546b64, sata_fuzz), "done");
}
