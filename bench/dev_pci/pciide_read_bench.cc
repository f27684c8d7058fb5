// Kernel side of the PCI IDE read benchmark: the whole DE2120 boot with
// the PCI host model's one IDE or SATA chip attached, then sequential 64
// KiB reads of the one image through the first disk on the chip (phase 0)
// and through the SATA controller's wd0 (phase 1), bracketed by the
// host's clock.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/kmem.h"
#include "dev/ata/atavar.h"
#include "dev/ata/wdvar.h"
#include "tests/dev/pci/pciide/pciide_env.h"

namespace {

int64_t errors;

void
read_all(struct wd_softc *wd, void *buf, int64_t passes)
{
	const int chunk = 128;	// sectors: 64 KiB
	for (int64_t pass = 0; pass < passes; pass++)
		for (uint64_t blk = 0; blk + chunk <= wd->sc_capacity; blk += chunk)
			if (pciide_env_strat(wd, (int64_t)blk, chunk * 512, buf, true) != 0)
				errors++;
}

void
body()
{
	pciide_env_attach();
	struct pciide_softc *sc = pciide_env_ctlr(0);
	struct wd_softc *ide = pciide_env_wd(sc, 0, 0), *sata = pciide_env_sata_wd();
	if (ide == nullptr || sata == nullptr)
		pciide_env_end("no disks");
	if (!(ide->drvp->drv_flags & (DRV_UDMA | DRV_DMA)))
		pciide_env_end("no DMA on the chip's disk");
	void *buf = kmem_alloc(65536, KM_SLEEP);
	const int64_t passes = hw_test_hook("bench_passes", 0);
	hw_test_hook("bench_start", 0);
	read_all(ide, buf, passes);
	hw_test_hook("bench_stop", 0);
	hw_test_hook("bench_start", 1);
	read_all(sata, buf, passes);
	hw_test_hook("bench_stop", 1);
	kmem_free(buf, 65536);
}

} // namespace

// Boots the image and runs both phases; "done" or how it ended otherwise.
const char *
pciide_bench_run(int64_t *errs)
{
	const char *end = pciide_env_run(body);
	*errs = errors;
	return end;
}
