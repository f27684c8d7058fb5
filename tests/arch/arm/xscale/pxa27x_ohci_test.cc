// The PXA27x USB host glue on the SoC's host controller model
// (tests/arch/arm/xscale/host/pxa27x_ohci_host.cc): the attach that cannot
// have its interrupt and the detach both hold the controller in reset,
// stop its clock and give back what they took.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "tests/dev/usb/usb_test_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest.h"

extern struct cfattach pxaohci_ca;
void	usbenv_boot(void);

// The SoC's clock manager and interrupt controller, as the glue reaches
// for them.
namespace {

u_int clk_on;
int clk_calls;
bool intr_refused;
int intr_live;
int cookie;

} // namespace

void
pxa2x0_clkman_config(u_int clk, bool enable)
{
	clk_calls++;
	clk_on = enable ? clk_on | clk : clk_on & ~clk;
}

void *
pxa2x0_intr_establish(int irqno, int, int (*)(void *), void *)
{
	if (intr_refused || irqno != 3)
		return nullptr;
	intr_live++;
	return &cookie;
}

void
pxa2x0_intr_disestablish(void *c)
{
	if (c == &cookie)
		intr_live--;
}

namespace {

constexpr bus_addr_t kBase = 0xF10D0000;
constexpr uint32_t FHR = 0x2;

alignas(64) char softc[65536];
struct device self;

int64_t
hook(const char *name)
{
	char full[64];
	snprintf(full, sizeof(full), "pxaohcit.%s", name);
	return hw_test_hook(full, 0);
}

void
attach(bool refuse_intr)
{
	usbenv_boot();
	(void)hook("power_on");
	clk_on = 0;
	clk_calls = 0;
	intr_live = 0;
	intr_refused = refuse_intr;
	KT_ASSERT(pxaohci_ca.ca_devsize <= sizeof(softc));
	memset(softc, 0, sizeof(softc));
	memset(&self, 0, sizeof(self));
	strlcpy(self.dv_xname, "ohci0", sizeof(self.dv_xname));
	self.dv_flags = DVF_ACTIVE;
	self.dv_private = softc;
	struct pxaip_attach_args pxa = {"ohci", &mvsoc_bs_tag, kBase, 0x70, 3, &tsup_dma_tag, 0};
	(void)usbenv_console();
	pxaohci_ca.ca_attach(nullptr, &self, &pxa);
}

KTEST(pxaohci, detach_resets_the_controller_and_stops_its_clock)
{
	attach(false);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "ohci0: OHCI version 1.0"));
	KT_EXPECT_EQ(clk_on, (u_int)CKEN_USBHC);
	KT_EXPECT_EQ(intr_live, 1);
	const int64_t pulses = hook("fhr_pulses");
	KT_EXPECT_EQ(pxaohci_ca.ca_detach(&self, 0), 0);
	KT_EXPECT_EQ(intr_live, 0);
	KT_EXPECT_EQ(clk_on, 0u);
	// Held in reset once more, then let go.
	KT_EXPECT_EQ(hook("fhr_pulses"), pulses + 1);
	KT_EXPECT_EQ(hook("uhchr") & FHR, 0);
}

KTEST(pxaohci, an_attach_without_its_interrupt_undoes_itself)
{
	attach(true);
	KT_EXPECT(usbenv_has_line(usbenv_console(), "ohci0: unable to establish interrupt"));
	KT_EXPECT_EQ(clk_on, 0u);
	KT_EXPECT_EQ(clk_calls, 2);
	// The attach's own reset and the disable's.
	KT_EXPECT_EQ(hook("fhr_pulses"), 2);
	KT_EXPECT_EQ(hook("uhchr") & FHR, 0);
	// A detach after the failed attach finds nothing left to give back.
	KT_EXPECT_EQ(pxaohci_ca.ca_detach(&self, 0), 0);
	KT_EXPECT_EQ(clk_calls, 2);
}

} // namespace
