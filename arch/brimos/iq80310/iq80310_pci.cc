// The IQ80310-family PCI interrupt routing: the TEAMASA_NPWR's three
// devices on the secondary bus, the IQ80310's slots by pin behind the
// bridge at device 7; the board interrupt layer serves them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pcireg.h"
#include "arch/arm/xscale/i80312var.h"
#include "arch/brimos/iq80310/iq80310var.h"

namespace {

// Bits 8-15 of the bridge's bus-number register: a value of 0x00020100 gives bus 1. It is read on
// every call, so a later renumbering is followed.
inline int
secondary_bus(struct i80312_softc *sc)
{
	return (int)((bus_space_read_4(sc->sc_st, sc->sc_ppb_sh, PPB_REG_BUSNO) >> 8) & 0xff);
}

// The string lives in one static buffer, so the next call overwrites it.
const char *
iq80310_pci_intr_string(void *, pci_intr_handle ih)
{
	static char irqstr[16];
	snprintf(irqstr, sizeof(irqstr), "iq80310 irq %ld", (long)ih);
	return irqstr;
}

const struct evcnt *
iq80310_pci_intr_evcnt(void *, pci_intr_handle)
{
	return nullptr;
}

// The handle is the board IRQ number itself, 0 to 7; a number outside that range panics in the
// interrupt layer. A null arg makes the handler receive the trap frame instead.
void *
iq80310_pci_intr_establish(void *, pci_intr_handle ih, int ipl, int (*func)(void *),
    void *arg)
{
	return iq80310_intr_establish(ih, ipl, func, arg);
}

void
iq80310_pci_intr_disestablish(void *, void *cookie)
{
	iq80310_intr_disestablish(cookie);
}

// The board record picks the routing, so one chipset hook serves both boards.
int
iq80310_pci_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	return (*iq80310_board.pci_intr_map)(pa, ihp);
}

} // namespace

// The device number alone decides; pin and function are ignored. A nonzero return leaves *ihp
// unset.
int
iq80310_pci_intr_map_npwr(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	struct i80312_softc *sc = (struct i80312_softc *)pa->pc->intr_cookie;
	int b, d, f;
	i80312_pci_decompose_tag(sc, pa->intrtag, &b, &d, &f);
	if (b != secondary_bus(sc)) {
		printf("iq80310_pci_intr_map: %d/%d/%d not on Secondary bus\n", b, d, f);
		return 1;
	}
	switch (d) {
	case 5:
		*ihp = 2;
		return 0;
	case 6:
		*ihp = 1;
		return 0;
	case 7:
		*ihp = 4;
		return 0;
	default:
		printf("iq80310_pci_intr_map: no mapping for %d/%d/%d\n", b, d, f);
		return 1;
	}
}

int
iq80310_pci_intr_map_iq(const struct pci_attach_record *pa, pci_intr_handle *ihp)
{
	struct i80312_softc *sc = (struct i80312_softc *)pa->pc->intr_cookie;
	int b, d, f;
	i80312_pci_decompose_tag(sc, pa->intrtag, &b, &d, &f);
	const uint32_t busno = bus_space_read_4(sc->sc_st, sc->sc_ppb_sh, PPB_REG_BUSNO);
	// The register's low byte is the primary bus number.
	if (b == (int)(busno & 0xff)) {
		printf("iq80310_pci_intr_map: can't map interrupts on Primary bus\n");
		return 1;
	}
	// The slots lie behind the bridge at device 7 of the secondary bus.
	const int sbus = secondary_bus(sc);
	const pci_tag ppbtag = i80312_pci_make_tag(sc, sbus, 7, 0);
	const pcireg_t id = i80312_pci_conf_read(sc, ppbtag, PCI_ID_REG);
	// A configuration read that no device answers gives an invalid vendor ID.
	if (PCI_VENDOR(id) == PCI_VENDOR_INVALID || PCI_VENDOR(id) == 0) {
		printf("iq80310_pci_intr_map: PPB not found at %d/%d/%d ??\n", sbus, 7, 0);
		return 1;
	}
	const pcireg_t class_reg = i80312_pci_conf_read(sc, ppbtag, PCI_CLASS_REG);
	// The bus-number register read next has that meaning only in a PCI-PCI bridge's header.
	if (PCI_CLASS(class_reg) != PCI_CLASS_BRIDGE ||
	    PCI_SUBCLASS(class_reg) != PCI_SUBCLASS_BRIDGE_PCI) {
		printf("iq80310_pci_intr_map: %d/%d/%d isn't a PPB ??\n", sbus, 7, 0);
		return 1;
	}
	const int behind = (int)((i80312_pci_conf_read(sc, ppbtag, PCI_BRIDGE_BUS_REG) >> 8) &
	    0xff);
	// Function 0 of device 0 directly behind the bridge has source 1 whatever its pin; the rest go
	// by pin.
	if (b == behind && d == 0 && f == 0) {
		*ihp = 1;
		return 0;
	}
	// Pins 1 to 3 become sources 5 to 7, which have no mask bit; pin 4 becomes source 4, which has
	// one.
	switch (pa->intrpin) {
	// Pin 0 means the device uses no interrupt, so this fails without a message.
	case 0:
		return 1;
	case 1:
		*ihp = 5;
		return 0;
	case 2:
		*ihp = 6;
		return 0;
	case 3:
		*ihp = 7;
		return 0;
	case 4:
		*ihp = 4;
		return 0;
	default:
		printf("iq80310_pci_intr_map: bad interrupt pin %d\n", pa->intrpin);
		return 1;
	}
}

// The cookie must be the i80312 softc: both map functions cast it back to reach the bridge
// registers.
void
iq80310_pci_init(pci_chipset_tag_t pc, void *cookie)
{
	pc->intr_cookie = cookie;
	pc->intr_map = iq80310_pci_intr_map;
	pc->intr_string = iq80310_pci_intr_string;
	pc->intr_evcnt = iq80310_pci_intr_evcnt;
	pc->intr_establish = iq80310_pci_intr_establish;
	pc->intr_disestablish = iq80310_pci_intr_disestablish;
}

void
pci_conf_interrupt(pci_chipset_tag_t, int, int, int, int, int *)
{
}
