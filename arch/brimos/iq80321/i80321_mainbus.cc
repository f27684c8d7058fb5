// The i80321 I/O processor at the IQ80321's mainbus: the register block's
// tag and sub-regions, the host-or-slave decision, the window plan, the
// board's interrupt routing in the PCI tag, then the processor's own
// attachment.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/brimos/iopobio/i80321_regs.h"
#include "arch/brimos/iq80321/iq80321var.h"

namespace {

bool i80321_mainbus_found;

int
i80321_mainbus_match(device_t, cfdata_t, void *)
{
	return !i80321_mainbus_found;
}

void
i80321_mainbus_attach(device_t, device_t self, void *)
{
	struct i80321_softc *sc = (struct i80321_softc *)device_private(self);

	sc->sc_dev = self;
	i80321_mainbus_found = true;
	i80321_regs_map(sc, self);

	// Inbound windows still at their reset values: nobody configured the
	// processor, so it is the host.
	sc->sc_is_host = i80321_is_host(sc);
	aprint_naive(": i80321 I/O Processor\n");
	aprint_normal(": i80321 I/O Processor, acting as PCI %s\n",
	    sc->sc_is_host ? "host" : "slave");
	i80321_intr_evcnt_attach();

	i80321_plan_and_attach(sc, iq80321_pci_init);
}

} // namespace

struct cfattach iopxs_mainbus_ca = {
	"iopxs_mainbus", {nullptr, nullptr}, sizeof(struct i80321_softc), DEV_PRIV_SEPARATE,
	i80321_mainbus_match, i80321_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};
