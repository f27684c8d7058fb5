// Every test gets a new machine but keeps the drivers' globals: one left
// pointing at the last test's unit would send a driver (delay through the
// timer, the clock routines through the bus) to a mapping that is gone.

#include "sys/types.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/saost.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"

void
pxa_env_fresh(void)
{
	pxa_env_reset();
	saost_sc = nullptr;
	pxaip_sc = nullptr;
	pxadmac_sc = nullptr;
	pxagpio_softc = nullptr;
	pxagpio_regs = 0;
	pxaintc_attached = 0;
	pxaic_base = 0;
	pxa2x0_clkman_bootstrap(0);
	pxa2x0_memctl_bootstrap(0);
}
