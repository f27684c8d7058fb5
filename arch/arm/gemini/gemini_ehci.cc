// The Gemini's two EHCI controllers on the on-board bus: a cause register
// in front of the standard controller, acknowledged by writing it back,
// whose bit 2 is the controller's own interrupt.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/ehcireg.h"
#include "dev/usb/ehcivar.h"
#include "arch/arm/gemini/geminireg.h"
#include "arch/arm/gemini/geminivar.h"

namespace {

// Attaches a USB controller to the shared EHCI core and puts a small interrupt handler in front of
// it. Attach maps the registers, finds where the operational ones begin, hooks the interrupt, runs
// ehci_init and then attaches the USB bus as a child. On an interrupt, ehci_obio_intr acknowledges
// the causes and calls ehci_intr only if the controller raised one.
enum : bus_size_t {
	EHCI_OBIO_INTR_STATUS = 0xc0,
	EHCI_OBIO_BUS_CTRL = 0xc4,
};
enum : uint32_t { EHCI_OBIO_INTR_EHCI = 0x4 };

int
ehci_obio_match(device_t, cfdata_t, void *aux)
{
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;
	// The address alone decides; size and interrupt are not looked at.
	return obio->obio_addr == GEMINI_USB0_BASE || obio->obio_addr == GEMINI_USB1_BASE;
}

void
ehci_obio_attach(device_t, device_t self, void *aux)
{
	struct ehci_controller *const sc = (struct ehci_controller *)device_private(self);
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;

	aprint_naive(": EHCI USB controller\n");
	aprint_normal(": EHCI USB controller\n");
	sc->sc_device = self;
	sc->sc_regs_tag = obio->obio_iot;
	sc->sc_regs_size = obio->obio_size;
	if (bus_space_map(sc->sc_regs_tag, obio->obio_addr, sc->sc_regs_size, 0,
	    &sc->sc_regs_handle) != 0) {
		aprint_error("%s: can't map memory space\n", device_xname(self));
		return;
	}
	sc->sc_dmatag = obio->obio_dmat;
	// The first byte of the register block is EHCI's CAPLENGTH, the offset of the operational
	// registers, so it must be read before USBINTR can be addressed.
	sc->sc_op_offset = bus_space_read_1(sc->sc_regs_tag, sc->sc_regs_handle, 0);
	// No interrupts until the core enables them.
	bus_space_write_2(sc->sc_regs_tag, sc->sc_regs_handle, sc->sc_op_offset + EHCI_USBINTR, 0);
	bus_space_write_4(sc->sc_regs_tag, sc->sc_regs_handle, EHCI_OBIO_BUS_CTRL, 3);
	// An interrupt of -1 means none was configured, and no handler is hooked up.
	if (obio->obio_intr != -1)
		sc->sc_ih = intr_establish(obio->obio_intr, IPL_VM, IST_LEVEL_LOW, ehci_obio_intr,
		    sc);
	sc->sc_usbrev = USBREV_2_0;
	sc->sc_vendor_id = 0x159b;
	strlcpy(sc->sc_vendor_name, "SL351x", sizeof(sc->sc_vendor_name));
	const int r = ehci_init(sc);
	if (r != 0) {
		aprint_error("%s: init failed, error=%d\n", device_xname(self), r);
		return;
	}
	sc->sc_child = config_found(self, &sc->sc_usbbus, usbctlprint);
}

} // namespace

int
ehci_obio_intr(void *arg)
{
	struct ehci_controller *const sc = (struct ehci_controller *)arg;
	const uint32_t v = bus_space_read_4(sc->sc_regs_tag, sc->sc_regs_handle,
	    EHCI_OBIO_INTR_STATUS);
	// Every cause read is acknowledged, not just the controller's: 0x5 is written back and goes on
	// to ehci_intr, while 0x1 is written back and then answered with 0.
	bus_space_write_4(sc->sc_regs_tag, sc->sc_regs_handle, EHCI_OBIO_INTR_STATUS, v);
	if ((v & EHCI_OBIO_INTR_EHCI) == 0)
		return 0;
	return ehci_intr(sc);
}

struct cfattach ehci_obio_ca = {
	"ehci_obio", {nullptr, nullptr}, sizeof(struct ehci_controller), DEV_PRIV_SEPARATE,
	ehci_obio_match, ehci_obio_attach, nullptr, ehci_activate, nullptr, ehci_childdet,
};
