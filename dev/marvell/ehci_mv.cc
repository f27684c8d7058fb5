// The Orion SoC's USB 2.0 units on the SoC bus: the Marvell block in front
// of each EHCI controller is programmed here (bridge, PHY, interface and
// the DMA windows onto DRAM), then the generic EHCI code takes over.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/marvell/marvellvar.h"
#include "dev/marvell/ehci_mvvar.h"

namespace {

// Programs each USB unit's Marvell registers and then hands the controller inside it to the
// generic EHCI driver. mvusb_match claims a unit by name and sets the size of its register window;
// mvusb_attach records model and revision, maps the window and calls mvusb_attach_common, which
// runs mvusb_init and mvusb_wininit ahead of ehci_init. The model and revision must be stored
// before that call, since mvusb_init picks register values by them. Two hooks left in the EHCI
// record later set the mode register and translate port speed.
enum : int {
	MODEL_5181 = 0x5181, MODEL_5182 = 0x5182, MODEL_5281 = 0x5281,
};

uint32_t
rd(struct mvusb_softc *sc, bus_size_t off)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, off);
}

void
wr(struct mvusb_softc *sc, bus_size_t off, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, off, v);
}

// The register blocks below are read, changed and written back, so bits outside the masks keep
// what they held. sc_iot, sc_ioh, sc_model and sc_rev must be filled in by then.
void
mvusb_init(struct mvusb_softc *sc)
{
	const int model = sc->sc_model, rev = sc->sc_rev;

	wr(sc, MVUSB_BCR0, 0);
	wr(sc, MVUSB_BCR1, 0);

	// Reset the controller; it clears the bit when done.
	const bus_size_t op = MVUSB_EHCI_OFFSET +
	    bus_space_read_1(sc->sc_iot, sc->sc_ioh, MVUSB_EHCI_OFFSET);
	wr(sc, op + EHCI_CMD, rd(sc, op + EHCI_CMD) | 0x2);
	while (rd(sc, op + EHCI_CMD) & 0x2)
		;

	uint32_t v;
	// Leaves MVUSB_PHY alone for a 5181 at revision 8 or up to 3, and for a 5182 or 5281 up to
	// revision 1. A 5181 at revision 4 does get bits 8 to 14 replaced by 0xc00.
	if (!((model == MODEL_5181 && (rev == 8 || rev <= 3)) ||
	    ((model == MODEL_5182 || model == MODEL_5281) && rev <= 1))) {
		v = rd(sc, MVUSB_PHY);
		wr(sc, MVUSB_PHY, (v & ~0x7f00u) | 0xc00u);
	}

	v = rd(sc, MVUSB_IPCR);
	wr(sc, MVUSB_IPCR, (v & ~0xc0u) | 0x40u);

	v = rd(sc, MVUSB_PPCR);
	if (model == MODEL_5181 && rev <= 1)
		v &= ~0x200000u;
	else
		v |= 0x200000u;
	v = (v & ~0x78u) | 0x2040u;
	wr(sc, MVUSB_PPCR, v);

	v = rd(sc, MVUSB_RXCR);
	v &= ~0x300u;
	// The two bits under 0x300 end up as 3 for a 5181 up to revision 2, as 2 for a 5281 at
	// revision 0, and as 0 otherwise.
	if (model == MODEL_5181 && rev <= 2)
		v |= 0x300u;
	else if (model == MODEL_5281 && rev == 0)
		v |= 0x200u;
	v &= ~((1u << 21) | (1u << 26) | (1u << 27));
	v |= 0xc0000000u;
	v = (v & ~0xf0u) | 0x10u;
	wr(sc, MVUSB_RXCR, v);

	v = rd(sc, MVUSB_TXCR);
	v = (v & ~0x33u) | 0x32u;
	v &= ~(1u << 19);
	wr(sc, MVUSB_TXCR, v);

	v = rd(sc, MVUSB_IVREG);
	wr(sc, MVUSB_IVREG, v & ~(1u << 15));
}

// The DMA windows onto the four DRAM chip selects that are enabled.
void
mvusb_wininit(struct mvusb_softc *sc, device_t self)
{
	int window = 0;
	for (int tag = MARVELL_TAG_SDRAM_CS0; tag <= MARVELL_TAG_SDRAM_CS3; tag++) {
		if (window >= MVUSB_NWINDOW)
			break;
		int target, attr;
		uint64_t base;
		uint32_t size;
		// A skipped chip select uses up no window, so the enabled windows are consecutive from 0.
		if (marvell_winparams_by_tag(self, tag, &target, &attr, &base, &size) != 0 ||
		    size == 0)
			continue;
		if (base > 0xffffffffULL) {
			aprint_error_dev(self, "tag %d address 0x%llx not support\n", tag,
			    (unsigned long long)base);
			continue;
		}
		// With target 0, attribute 0x0e, base 0x10000000 and size 0x10000000, the control word is
		// 0x0fff0e01 and the base word 0x10000000. Bit 0 enables the window, and size and base
		// count in units of 64 KiB.
		wr(sc, MVUSB_WCR(window), (((uint32_t)target << 4) & 0xff) |
		    ((uint32_t)attr << 8) | 1u | ((size - 1) & 0xffff0000u));
		wr(sc, MVUSB_WBR(window), (uint32_t)base & 0xffff0000u);
		window++;
	}
	// Clears the enable bit of the windows left over, so no earlier mapping stays active.
	for (; window < MVUSB_NWINDOW; window++)
		wr(sc, MVUSB_WCR(window), 0);
}

int
mvusb_match(device_t parent, cfdata_t match, void *aux)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	if (strcmp(mva->mva_name, match->cf_name) != 0)
		return 0;
	if (mva->mva_offset == (bus_size_t)-1 || mva->mva_irq == -1)
		return 0;
	// mvusb_attach maps exactly this many bytes, so the size has to be set on a successful match.
	mva->mva_size = MVUSB_SIZE;
	return 1;
}

void
mvusb_attach(device_t parent, device_t self, void *aux)
{
	struct mvusb_softc *sc = (struct mvusb_softc *)device_private(self);
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	bus_space_handle_t ioh;

	aprint_naive("\n");
	aprint_normal(": Marvell USB 2.0 Interface\n");
	sc->sc_model = mva->mva_model;
	sc->sc_rev = mva->mva_revision;
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh, mva->mva_offset, mva->mva_size,
	    &ioh) != 0) {
		aprint_error_dev(self, "can't map registers\n");
		return;
	}
	if (mvusb_attach_common(sc, self, mva->mva_iot, ioh, mva->mva_dmat, mva->mva_irq) != 0)
		return;
	sc->sc.sc_child = config_found(self, &sc->sc.sc_usbbus, usbctlprint);
}

} // namespace

void
mvusb_vendor_init(struct ehci_controller *esc)
{
	const bus_size_t mode = esc->sc_op_offset + EHCI_USBMODE;
	bus_space_write_4(esc->sc_regs_tag, esc->sc_regs_handle, mode,
	    bus_space_read_4(esc->sc_regs_tag, esc->sc_regs_handle, mode) | 0x0b);
}

// Bits 26 and 27 give the speed and bit 0 the connection. 0x08000001 has speed 2 and sets
// UPS_HIGH_SPEED, 0x04000001 has speed 1 and sets UPS_LOW_SPEED; with nothing connected
// UPS_HIGH_SPEED is cleared.
int
mvusb_vendor_port_status(struct ehci_controller *, uint32_t v, int i)
{
	const uint32_t speed = (v >> 26) & 3;
	if ((v & 1) == 0 || speed == 0)
		i &= ~UPS_HIGH_SPEED;
	else if (speed == 1)
		i = (i & ~UPS_HIGH_SPEED) | UPS_LOW_SPEED;
	else
		i |= UPS_HIGH_SPEED;
	return i;
}

int
mvusb_attach_common(struct mvusb_softc *sc, device_t self, bus_space_tag_t iot,
    bus_space_handle_t ioh, bus_dma_tag_t dmat, int irq)
{
	sc->sc.sc_device = self;
	sc->sc_iot = iot;
	sc->sc_ioh = ioh;
	mvusb_init(sc);
	mvusb_wininit(sc, self);

	if (bus_space_subregion(iot, ioh, MVUSB_EHCI_OFFSET, MVUSB_EHCI_SIZE,
	    &sc->sc.sc_regs_handle) != 0) {
		aprint_error_dev(self, "can't subregion registers\n");
		return -1;
	}
	sc->sc.sc_regs_tag = iot;
	sc->sc.sc_regs_size = MVUSB_EHCI_SIZE;
	sc->sc.sc_dmatag = dmat;
	// The first capability byte is the length of that block, so it is also the offset of the
	// operational registers: 0x40 would put the command register at 0x40 in this handle.
	sc->sc.sc_op_offset = bus_space_read_1(iot, sc->sc.sc_regs_handle, 0);
	// No interrupts until the EHCI code enables them.
	bus_space_write_2(iot, sc->sc.sc_regs_handle, sc->sc.sc_op_offset + EHCI_INTR, 0);
	sc->sc.sc_ih = intr_establish(irq, IPL_VM, IST_LEVEL_HIGH, ehci_intr, &sc->sc);
	sc->sc.sc_usbrev = USBREV_2_0;
	sc->sc.sc_companions = 0;
	strlcpy(sc->sc.sc_vendor_name, "Marvell", sizeof(sc->sc.sc_vendor_name));
	// Both hooks have to be in the record before ehci_init takes it over.
	sc->sc.sc_init_hook = mvusb_vendor_init;
	sc->sc.sc_port_status_hook = mvusb_vendor_port_status;

	int r = ehci_init(&sc->sc);
	if (r != 0)
		aprint_error_dev(self, "init failed, error=%d\n", r);
	return r;
}

struct cfattach mvusb_mbus_ca = {
	"mvusb_mbus", {nullptr, nullptr}, sizeof(struct mvusb_softc), DEV_PRIV_SEPARATE,
	mvusb_match, mvusb_attach, nullptr, ehci_activate, nullptr, ehci_childdet,
};

// The same routines serve the controllers on other Marvell buses.
struct cfattach mvusb_gt_ca = {
	"mvusb_gt", {nullptr, nullptr}, sizeof(struct mvusb_softc), DEV_PRIV_SEPARATE,
	mvusb_match, mvusb_attach, nullptr, ehci_activate, nullptr, ehci_childdet,
};
