// The card interrupt through the SD Host Controller driver and the PXA2x0
// MMC driver, each on its host's model with the SDIO test card: DAT1
// raises the host's line, the host's handler masks it and queues the
// bus's interrupt task, the task's acknowledgement unmasks it, and an
// interrupt still held at that point is taken again, not lost.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "dev/sdmmc/sdmmcvar.h"
#include "dev/sdmmc/sdmmcchip.h"
#include "dev/sdmmc/sdhcreg.h"
#include "dev/sdmmc/sdhcvar.h"
#include "arch/arm/xscale/pxamcivar.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

enum : uint32_t { SDHC_AT = 0x20300000, MMC_AT = 0x41100000 };

uint32_t
r4(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read((uint32_t)(h + o), 4, &v), 0);
	return v;
}

void
w4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	KT_EXPECT_EQ(hw_reg_write((uint32_t)(h + o), 4, v), 0);
}

struct bus_space tag = [] {
	struct bus_space t;
	memset(&t, 0, sizeof(t));
	t.bs_r_4 = r4;
	t.bs_w_4 = w4;
	return t;
}();

struct device hostdev, busdev;
struct sdmmc_softc bus;
struct sdhc_softc sdhc;
struct pxamci_softc mci;

// What a host's test needs of it.
struct host_case {
	const char *name;
	int index;			// the model's slot in the machine
	void (*attach)(void);
	int (*intr)(void *);
	void *intr_arg;
	uint32_t status_reg, card_bit;	// where the model shows DAT1
	uint32_t base;
};

int handled;

int
handler(void *arg)
{
	handled++;
	// What a function driver does: clear the function's interrupt.
	if (arg != nullptr)
		hw_test_hook("sdio_hosts.raise", (int64_t)(intptr_t)arg - 1);
	return 1;
}

struct sdmmc_intr_handler ih;

// The bus record as its attachment leaves it, over the given host, with
// one handler registered.
void
bus_up(const struct sdmmc_chip_functions *sct, sdmmc_chipset_handle_t sch)
{
	memset(&bus, 0, sizeof(bus));
	strlcpy(busdev.dv_xname, "sdmmc0", sizeof(busdev.dv_xname));
	busdev.dv_private = &bus;
	bus.sc_dev = &busdev;
	bus.sc_sct = sct;
	bus.sc_sch = sch;
	TAILQ_INIT(&bus.sc_tskq);
	TAILQ_INIT(&bus.sc_intrq);
	mutex_init(&bus.sc_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	cv_init(&bus.sc_bus_cv, "mmcbus");
	mutex_init(&bus.sc_tskq_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	mutex_init(&bus.sc_intr_task_mtx, MUTEX_DEFAULT, IPL_SDMMC);
	cv_init(&bus.sc_tskq_cv, "mmctaskq");
	sdmmc_init_task(&bus.sc_intr_task, sdmmc_intr_task, &bus);
	memset(&ih, 0, sizeof(ih));
	ih.ih_softc = &bus;
	ih.ih_name = "fn1";
	ih.ih_fun = handler;
	TAILQ_INSERT_TAIL(&bus.sc_intrq, &ih, entry);
	handled = 0;
}

void
sdhc_attach(void)
{
	memset(&sdhc, 0, sizeof(sdhc));
	strlcpy(hostdev.dv_xname, "sdhc0", sizeof(hostdev.dv_xname));
	sdhc.sc_dev = &hostdev;
	sdhc.sc_flags = SDHC_FLAG_32BIT_ACCESS | SDHC_FLAG_HOSTCAPS | SDHC_FLAG_NO_HS_BIT;
	sdhc.sc_caps = 0x1200001;
	sdhc.sc_clkbase = 250000;
	ktest_console_capture();
	KT_ASSERT_EQ(sdhc_host_found(&sdhc, &tag, SDHC_AT, 0x100), 0);
	KT_ASSERT_EQ(sdhc.sc_nhosts, 1);
	sdhc.sc_host[0]->sdmmc = &busdev;
	bus_up(&sdhc_functions, sdhc.sc_host[0]);
}

void
mci_attach(void)
{
	memset(&mci, 0, sizeof(mci));
	strlcpy(hostdev.dv_xname, "pxamci0", sizeof(hostdev.dv_xname));
	mci.sc_dev = &hostdev;
	mci.sc_iot = &tag;
	mci.sc_ioh = MMC_AT;
	mci.sc_imask = MMC_I_ALL;
	w4(nullptr, MMC_AT, MMC_I_MASK, mci.sc_imask);
	mci.sc_sdmmc = &busdev;
	bus_up(&pxamci_chip_functions, &mci);
}

const struct host_case hosts[] = {
	{"sdhc", 0, sdhc_attach, sdhc_intr, &sdhc, SDHC_NINTR_STATUS, SDHC_CARD_INTERRUPT, SDHC_AT},
	{"pxamci", 1, mci_attach, pxamci_intr, &mci, MMC_I_REG, MMC_I_SDIO_INT, MMC_AT},
};

int
run_tasks(void)
{
	int n = 0;
	while (struct sdmmc_task *t = TAILQ_FIRST(&bus.sc_tskq)) {
		TAILQ_REMOVE(&bus.sc_tskq, t, next);
		t->onqueue = 0;
		t->sc = nullptr;
		(*t->func)(t->arg);
		n++;
	}
	return n;
}

int64_t
irq(const struct host_case &h)
{
	return hw_test_hook("sdio_hosts.irq", h.index);
}

void
hold(const struct host_case &h, int bits)
{
	hw_test_hook("sdio_hosts.raise", h.index | bits << 8);
}

bool
shown(const struct host_case &h)
{
	return (r4(nullptr, h.base, h.status_reg) & h.card_bit) != 0;
}

// The whole round on one host.
void
card_interrupt_round(const struct host_case &h)
{
	thread_boot();
	mem_fixture_init();
	h.attach();
	// Held before the bus asks for it: nothing reaches the processor.
	hold(h, 1);
	KT_EXPECT_EQ(irq(h), 0);
	bus.sc_sct->card_enable_intr(bus.sc_sch, 1);
	KT_EXPECT_EQ(irq(h), 1);
	KT_EXPECT(shown(h));
	// The host's handler masks it and queues the task once.
	(*h.intr)(h.intr_arg);
	KT_EXPECT_EQ(irq(h), 0);
	(*h.intr)(h.intr_arg);
	KT_EXPECT_EQ(handled, 0);
	ih.ih_arg = (void *)(intptr_t)(h.index + 1);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(handled, 1);
	KT_EXPECT_EQ(irq(h), 0);
	KT_EXPECT(!shown(h));
	// Raised again after the acknowledgement: taken again.
	hold(h, 1);
	KT_EXPECT_EQ(irq(h), 1);
	(*h.intr)(h.intr_arg);
	// A handler that leaves it held: the acknowledgement brings it back.
	ih.ih_arg = nullptr;
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(handled, 2);
	KT_EXPECT_EQ(irq(h), 1);
	(*h.intr)(h.intr_arg);
	ih.ih_arg = (void *)(intptr_t)(h.index + 1);
	KT_EXPECT_EQ(run_tasks(), 1);
	KT_EXPECT_EQ(handled, 3);
	KT_EXPECT_EQ(irq(h), 0);
	// Disabled by the bus: a held DAT1 stays off the line.
	bus.sc_sct->card_enable_intr(bus.sc_sch, 0);
	hold(h, 1);
	KT_EXPECT_EQ(irq(h), 0);
	KT_EXPECT_EQ(run_tasks(), 0);
}

} // namespace

// The PXA2x0 driver's attachment is not run here.
void pxa2x0_clkman_config(u_int, bool) {}
void *pxa2x0_intr_establish(int, int, int (*)(void *), void *) { return nullptr; }
void pxa2x0_intr_disestablish(void *) {}
struct pxa2x0_dmac_xfer *pxa2x0_dmac_allocate_xfer(void) { return nullptr; }
void pxa2x0_dmac_free_xfer(struct pxa2x0_dmac_xfer *) {}
int pxa2x0_dmac_start_xfer(struct pxa2x0_dmac_xfer *) { return EIO; }
void pxa2x0_dmac_abort_xfer(struct pxa2x0_dmac_xfer *) {}

KTEST(sdio_intr, through_the_sd_host_controller)
{
	card_interrupt_round(hosts[0]);
}

KTEST(sdio_intr, through_the_pxa_mmc_host)
{
	card_interrupt_round(hosts[1]);
}
