// The SDIO tests' bus: the Kirkwood SD host attached by hand, its bus
// record, and the bus's task queue run in place of its thread.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/evcnt.h"
#include "lib/libkern/libkern.h"

#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsdiovar.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "tests/arch/arm/marvell/orion_test.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest_console.h"
#include "tests/support/tsup_dma.h"
#include "tests/dev/sdmmc/sdio_env.h"

struct device hostdev, busdev;
struct mvsdio_softc host;
struct sdmmc_softc sc;

namespace {
enum : uint32_t { SDIO_BASE = 0xF1090000 };
}

// The host attached, the bus record as its attachment leaves it, the
// card powered up and its functions created and initialised.
void
bus_up(void)
{
	// No record of an earlier case carries over.
	memset(&host, 0, sizeof(host));
	memset(&sc, 0, sizeof(sc));
	hostdev = {};
	busdev = {};
	ktest_console_to_host();
	thread_boot();
	evcnt_init();
	kirkwood_test_boot();
	kirkwood_test_intr();
	strlcpy(hostdev.dv_xname, "mvsdio0", sizeof(hostdev.dv_xname));
	host.sc_dev = &hostdev;
	host.sc_iot = &mvsoc_bs_tag;
	host.sc_ioh = SDIO_BASE;
	// The bounce buffer (MAXPHYS bytes) the attachment would allocate.
	int rseg;
	host.sc_dmat = &tsup_dma_tag;
	KT_ASSERT_EQ(bus_dmamem_alloc(host.sc_dmat, MAXPHYS, PAGE_SIZE, 0, &host.sc_seg, 1,
	    &rseg, BUS_DMA_NOWAIT), 0);
	KT_ASSERT_EQ(bus_dmamem_map(host.sc_dmat, &host.sc_seg, rseg, MAXPHYS,
	    &host.sc_bounce, BUS_DMA_NOWAIT), 0);
	mvsdio_init(&host, 28);
	strlcpy(busdev.dv_xname, "sdmmc0", sizeof(busdev.dv_xname));
	busdev.dv_private = &sc;
	sc.sc_dev = &busdev;
	sc.sc_sct = &mvsdio_chip_functions;
	sc.sc_sch = &host;
	sc.sc_clkmin = 100;
	sc.sc_clkmax = sc.sc_busclk = 50000;
	sc.sc_buswidth = 1;
	STAILQ_INIT(&sc.sf_head);
	TAILQ_INIT(&sc.sc_tskq);
	TAILQ_INIT(&sc.sc_intrq);
	mutex_init(&sc.sc_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	cv_init(&sc.sc_bus_cv, "mmcbus");
	mutex_init(&sc.sc_tskq_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	mutex_init(&sc.sc_intr_task_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	mutex_init(&sc.sc_discover_task_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	cv_init(&sc.sc_tskq_cv, "mmctaskq");
	sdmmc_init_task(&sc.sc_intr_task, sdmmc_intr_task, &sc);
	host.sc_sdmmc = &busdev;
}

void
card_up(void)
{
	bus_up();
	KT_ASSERT_EQ(sdmmc_io_enable(&sc), 0);
	sdmmc_io_scan(&sc);
	struct sdmmc_function *sf;
	STAILQ_FOREACH(sf, &sc.sf_head, sf_list)
		KT_EXPECT_EQ(sdmmc_io_init(&sc, sf), 0);
}

struct sdmmc_function *
fn(int n)
{
	struct sdmmc_function *sf;
	STAILQ_FOREACH(sf, &sc.sf_head, sf_list)
		if (sf->number == n)
			return sf;
	return nullptr;
}

// Runs what the host's interrupt queued, as the bus's task thread does.
int
run_tasks(void)
{
	// A register access is where a raised interrupt is taken.
	(void)kirkwood_reg(0x90060);
	int n = 0;
	while (struct sdmmc_task *t = TAILQ_FIRST(&sc.sc_tskq)) {
		TAILQ_REMOVE(&sc.sc_tskq, t, next);
		t->onqueue = 0;
		t->sc = nullptr;
		(*t->func)(t->arg);
		n++;
	}
	return n;
}

