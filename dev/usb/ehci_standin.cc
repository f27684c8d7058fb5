// A stand-in for the generic EHCI code until the USB stack lands: it
// records what a bus attachment hands over and answers as told.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/usb/ehcivar.h"

struct ehci_standin_record ehci_standin_last;
int ehci_standin_result;

int
ehci_init(struct ehci_softc *sc)
{
	ehci_standin_last.calls++;
	ehci_standin_last.sc = *sc;
	return ehci_standin_result;
}

int
ehci_intr(void *)
{
	return 0;
}

int
ehci_activate(device_t, devact_t)
{
	return 0;
}

void
ehci_childdet(device_t, device_t)
{
}

int
usbctlprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("usb at %s", pnp);
	return UNCONF;
}
