// The IXM1200's PCI interrupt routing: every device, whatever its pin,
// interrupts on the PCI unit's source 18 (interrupt source 50).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"
#include "arch/brimos/ixm1200/ixm1200var.h"

namespace {

int
ixm1200_pci_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	// The device number is decoded for the trace message alone; the route does not depend on it,
	// and the call cannot fail.
	int dev;
	ixp12x0_pci_decompose_tag(pa->pc->conf_cookie, pa->intrtag, nullptr, &dev, nullptr);
	printf("ixm1200_pci_intr_map: v=%p, tag=%08lx intrpin=%d line=%d dev=%d\n",
	    (void *)pa->pc, (u_long)pa->intrtag, pa->intrpin, pa->intrline, dev);
	*ihp = (pci_intr_handle)IXM1200_PCI_IRQ;
	return 0;
}

const char *
ixm1200_pci_intr_string(void *, pci_intr_handle ih)
{
	// One static buffer serves all calls: the text holds until the next call rewrites it. Handle
	// 50 gives "IXM1200 irq 50".
	static char irqstr[32];
	snprintf(irqstr, sizeof(irqstr), "IXM1200 irq %ld", (long)ih);
	return irqstr;
}

const struct evcnt *
ixm1200_pci_intr_evcnt(void *, pci_intr_handle)
{
	return nullptr;
}

// Since the map gives every device the same source, handlers of several devices can end up on
// source 50. The returned cookie is what ixm1200_pci_intr_disestablish needs to take one off
// again.
void *
ixm1200_pci_intr_establish(void *v, pci_intr_handle ih, int ipl, int (*func)(void *),
    void *arg)
{
	printf("ixm1200_pci_intr_establish(v=%p, irq=%d, ipl=%d, func=%p, arg=%p)\n", v, (int)ih,
	    ipl, (void *)func, arg);
	return ixp12x0_intr_establish((int)ih, ipl, func, arg);
}

void
ixm1200_pci_intr_disestablish(void *v, void *cookie)
{
	printf("ixm1200_pci_intr_disestablish(v=%p, cookie=%p)\n", v, cookie);
	ixp12x0_intr_disestablish(cookie);
}

} // namespace

// Only the interrupt members of pc are set here. The stored cookie is not read by the functions in
// this file; two of them just print the pointer they are passed.
void
ixm1200_pci_init(pci_chipset_tag_t pc, void *cookie)
{
	pc->intr_cookie = cookie;
	pc->intr_map = ixm1200_pci_intr_map;
	pc->intr_string = ixm1200_pci_intr_string;
	pc->intr_evcnt = ixm1200_pci_intr_evcnt;
	pc->intr_establish = ixm1200_pci_intr_establish;
	pc->intr_disestablish = ixm1200_pci_intr_disestablish;
}
