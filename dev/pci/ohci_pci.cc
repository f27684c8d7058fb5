// OHCI controllers on the PCI bus: the register window, bus mastering and
// the interrupt, then the bus-independent core; each attached function
// joins the list EHCI functions take their companions from.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "machine/intr.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pci_verbose.h"
#include "dev/pci/usb_pci.h"
#include "dev/usb/ohcireg.h"
#include "dev/usb/ohcivar.h"

// Attaches OHCI functions in order: check memory decoding, map the registers, mask interrupts,
// enable bus mastering, hook the interrupt, start the core, then publish the function and attach
// the USB bus. The global list holds usb_pci records embedded in each softc, so a record must
// leave it before its softc goes away. ohci_pci_release undoes the mapping and the handler for
// both a failed attach and a detach, and a zero sc_size marks a function with nothing left to
// undo. The usb_pci helpers have external linkage and can serve other USB front ends.
struct usb_pci_alldevs_head ehci_pci_alldevs = TAILQ_HEAD_INITIALIZER(ehci_pci_alldevs);

// Links storage that the caller owns; nothing is copied, so up must stay valid until usb_pci_rem.
// Insertion at the tail keeps the list in attach order.
void
usb_pci_add(struct usb_pci *up, const struct pci_attach_record *pa, device_t usb)
{
	TAILQ_INSERT_TAIL(&ehci_pci_alldevs, up, next);
	up->bus = (int)pa->bus;
	up->device = (int)pa->device;
	up->function = (int)pa->function;
	up->usb = usb;
}

// The record must be on the list, since TAILQ_REMOVE follows its links unchecked; ohci_pci_detach
// guards this with sc_pci_added.
void
usb_pci_rem(struct usb_pci *up)
{
	TAILQ_REMOVE(&ehci_pci_alldevs, up, next);
}

// Takes a handle that has already been mapped. On failure it has printed the message itself, so
// the caller only cleans up.
void *
usb_pci_intr_establish(device_t self, pci_chipset_tag_t pc, pci_intr_handle ih,
    int (*fn)(void *), void *arg)
{
	const char *intrstr = pc->intr_string(pc->intr_cookie, ih);
	void *cookie = pc->intr_establish(pc->intr_cookie, ih, IPL_VM, fn, arg);
	if (cookie == nullptr) {
		aprint_error_dev(self, "couldn't establish interrupt");
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return nullptr;
	}
	aprint_normal_dev(self, "interrupting at %s\n", intrstr);
	return cookie;
}

// Falls back to the number when the vendor is not known by name, for example "vendor 0x1234". Both
// branches bound the text by len.
void
usb_pci_vendor_name(const struct pci_attach_record *pa, char *buf, size_t len)
{
	const char *vendor = pci_findvendor(pa->id);
	if (vendor != nullptr)
		strlcpy(buf, vendor, len);
	else
		snprintf(buf, len, "vendor 0x%04x", (unsigned)PCI_VENDOR(pa->id));
}

namespace {

// The core's controller is the first member, so the device's private pointer is also its address;
// the power and activate hooks are handed only the device_t.
struct ohci_pci_softc {
	struct ohci_controller sc;
	struct usb_pci sc_pci;
	// Set once sc_pci is on the global list, so that detach unlinks it exactly then.
	int	sc_pci_added;
	pci_chipset_tag_t sc_pc;
	pci_tag sc_tag;
	void	*sc_ih;
};

int
ohci_pci_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	return PCI_CLASS(pa->class_) == 0x0c && PCI_SUBCLASS(pa->class_) == 0x03 &&
	    PCI_INTERFACE(pa->class_) == 0x10;
}

// Can be called at any stage and more than once, as each resource is cleared after it is given
// back. The handler goes before the mapping, so it cannot run against unmapped registers.
void
ohci_pci_release(struct ohci_pci_softc *sc)
{
	if (sc->sc_ih != nullptr) {
		sc->sc_pc->intr_disestablish(sc->sc_pc->intr_cookie, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	if (sc->sc.sc_size != 0) {
		bus_space_unmap(sc->sc.iot, sc->sc.ioh, sc->sc.sc_size);
		sc->sc.sc_size = 0;
	}
}

void
ohci_pci_attach(device_t, device_t self, void *aux)
{
	struct ohci_pci_softc *sc = (struct ohci_pci_softc *)device_private(self);
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	pci_chipset_tag_t pc = pa->pc;

	sc->sc.sc_dev = self;
	sc->sc.sc_bus.hc_softc = &sc->sc;
	pci_aprint_devinfo_fancy(pa, "USB Controller", nullptr, 1);

	const pcireg_t csr = pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG);
	if (!(csr & PCI_COMMAND_MEM_ENABLE)) {
		aprint_error_dev(self, "memory access is disabled\n");
		return;
	}
	if (pci_mapreg_map(pa, PCI_MAPREG_START, PCI_MAPREG_TYPE_MEM, 0, &sc->sc.iot, &sc->sc.ioh,
	    nullptr, &sc->sc.sc_size) != 0) {
		// Detach reads zero as "never mapped", so a failed mapping must not leave a size behind.
		sc->sc.sc_size = 0;
		aprint_error_dev(self, "can't map mem space\n");
		return;
	}
	// Masks every OHCI source before the handler is hooked up, so interrupts left enabled earlier
	// cannot reach a core that is not yet initialised.
	bus_space_write_4(sc->sc.iot, sc->sc.ioh, OHCI_INTERRUPT_DISABLE, OHCI_ALL_INTRS);
	sc->sc_pc = pc;
	sc->sc_tag = pa->tag;
	sc->sc.sc_bus.dma_tag = pa->dmat;
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG,
	    pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG) |
	    PCI_COMMAND_MASTER_ENABLE);

	pci_intr_handle ih;
	if (pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(self, "couldn't map interrupt\n");
		ohci_pci_release(sc);
		return;
	}
	sc->sc_ih = usb_pci_intr_establish(self, pc, ih, ohci_intr, &sc->sc);
	if (sc->sc_ih == nullptr) {
		ohci_pci_release(sc);
		return;
	}

	sc->sc.sc_id_vendor = (uint16_t)PCI_VENDOR(pa->id);
	usb_pci_vendor_name(pa, sc->sc.sc_vendor, sizeof(sc->sc.sc_vendor));

	const int r = ohci_init(&sc->sc);
	if (r != 0) {
		aprint_error_dev(self, "init failed, error=%d\n", r);
		ohci_pci_release(sc);
		return;
	}
	// Comes after the last step that can fail the attach, because ohci_pci_release does not take
	// the record off the list.
	usb_pci_add(&sc->sc_pci, pa, self);
	sc->sc_pci_added = 1;
	// Failure here is only reported; the controller stays attached without power hooks.
	if (!pmf_device_register1(self, ohci_suspend, ohci_resume, ohci_shutdown))
		aprint_error_dev(self, "couldn't establish power handler\n");
	sc->sc.sc_child = config_found(self, &sc->sc.sc_bus, usbctlprint);
}

int
ohci_pci_detach(device_t self, int flags)
{
	struct ohci_pci_softc *sc = (struct ohci_pci_softc *)device_private(self);
	// A failed attach has undone itself, and may have stopped before
	// the core set up what ohci_detach takes down.
	if (sc->sc.sc_size == 0)
		return 0;
	// If the core refuses, the function stays fully attached: handler, mapping and list entry are
	// untouched.
	const int rv = ohci_detach(&sc->sc, flags);
	if (rv != 0)
		return rv;
	pmf_device_deregister(self);
	(void)ohci_shutdown(self, flags);
	// Needs the register mapping, so it has to precede the release.
	bus_space_write_4(sc->sc.iot, sc->sc.ioh, OHCI_INTERRUPT_DISABLE, OHCI_ALL_INTRS);
	ohci_pci_release(sc);
	if (sc->sc_pci_added) {
		usb_pci_rem(&sc->sc_pci);
		sc->sc_pci_added = 0;
	}
	return 0;
}

} // namespace

struct cfattach ohci_pci_ca = {
	"ohci_pci", {nullptr, nullptr}, sizeof(struct ohci_pci_softc), 0x82, ohci_pci_match,
	ohci_pci_attach, ohci_pci_detach, ohci_activate, nullptr, ohci_childdet,
};
