// The HDL-G's I/O processor at mainbus: the board's part of its attachment
// (the register block's tag and sub-regions, host or slave, the window
// plan) and the board's PCI interrupt routing.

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
#include "arch/brimos/iopobio/i80321_pci_route.h"
#include "arch/brimos/hdlg/hdlgvar.h"

namespace {

// Set by the first attach and never cleared here, so hdlg_mainbus_match accepts one instance and
// refuses later ones.
bool iopxs_found;

// The last three rows differ only in their third field and share ICU_IRQ_XINT0 + 2, so their
// handlers meet on one interrupt line.
constexpr struct i80321_pci_route hdlg_pci_routes[] = {
	{1, -1, 1, ICU_IRQ_XINT0},
	{2, -1, 1, ICU_IRQ_XINT0 + 1},
	{3, -1, 1, ICU_IRQ_XINT0 + 2},
	{3, -1, 2, ICU_IRQ_XINT0 + 2},
	{3, -1, 3, ICU_IRQ_XINT0 + 2},
};

int
hdlg_pci_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	int b, d, f;

	// Zero means a route was found and *ihp is usable; b, d and f only satisfy the call, as the
	// message prints the numbers from pa.
	if (i80321_pci_route_map(pa, hdlg_pci_routes, __arraycount(hdlg_pci_routes),
	    ihp, &b, &d, &f) == 0)
		return 0;
	printf("hdlg_pci_intr_map: no mapping for %d/%d/%d\n", pa->bus, pa->device,
	    pa->function);
	return 1;
}

const char *
hdlg_pci_intr_string(void *, pci_intr_handle ih)
{
	// The handle indexes the name table directly, so pass only one that a successful
	// hdlg_pci_intr_map produced.
	return i80321_irqnames[ih];
}

const struct evcnt *
hdlg_pci_intr_evcnt(void *, pci_intr_handle)
{
	return nullptr;
}

void *
hdlg_pci_intr_establish(void *, pci_intr_handle ih, int ipl, int (*func)(void *), void *arg)
{
	// The handle serves unchanged as the interrupt number; the returned cookie is what
	// hdlg_pci_intr_disestablish needs later.
	return i80321_intr_establish(ih, ipl, func, arg);
}

void
hdlg_pci_intr_disestablish(void *, void *cookie)
{
	i80321_intr_disestablish(cookie);
}

int
hdlg_mainbus_match(device_t, cfdata_t, void *)
{
	return !iopxs_found;
}

void
hdlg_mainbus_attach(device_t, device_t self, void *)
{
	struct i80321_softc *sc = (struct i80321_softc *)device_private(self);

	iopxs_found = true;
	sc->sc_dev = self;
	// The registers are mapped before the identify and plan steps, which work on the same softc.
	i80321_regs_map(sc, self);

	i80321_identify(sc);
	i80321_plan_and_attach(sc, hdlg_pci_init);
}

} // namespace

void
hdlg_pci_init(pci_chipset_tag_t pc, void *cookie)
{
	// The cookie is stored for callers, but the hooks below ignore it.
	pc->intr_cookie = cookie;
	pc->intr_map = hdlg_pci_intr_map;
	pc->intr_string = hdlg_pci_intr_string;
	pc->intr_evcnt = hdlg_pci_intr_evcnt;
	pc->intr_establish = hdlg_pci_intr_establish;
	pc->intr_disestablish = hdlg_pci_intr_disestablish;
}

// Does nothing, so the value behind the int pointer stays as the caller set it.
void
pci_conf_interrupt(pci_chipset_tag_t, int, int, int, int, int *)
{
}

struct cfattach iopxs_mainbus_ca = {
	"iopxs_mainbus", {nullptr, nullptr}, sizeof(struct i80321_softc), DEV_PRIV_SEPARATE,
	hdlg_mainbus_match, hdlg_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};
