// EHCI controllers on the PCI bus: the register window, the hand-over
// from the firmware through the legacy-support capability, the AMD south
// bridges' freeze workaround, and the USB 1.x functions of the same
// device claimed as companions before the core starts.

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
#include "dev/usb/ehcireg.h"
#include "dev/usb/ehcivar.h"

namespace {

// Attach maps the registers, masks the controller's interrupts, applies the freeze workaround,
// establishes the handler, claims the companion functions and takes the controller from the
// firmware; only then does it run ehci_init and attach the USB bus. Suspend hands ownership back
// after ehci_suspend, and resume takes it again before ehci_resume. A non-zero sc_regs_size stands
// for a mapped register window, so detach and ehci_pci_release test it before they use a register.
// Both ownership helpers find the capabilities through a mapped register and so need that window.
enum : uint32_t {
	EHCI_QUIRK_AMD_FREEZE = 1,	// always
	EHCI_QUIRK_AMD_SB700 = 2,	// only with the listed SMBus revisions
};

struct ehci_pci_quirk {
	uint16_t vendor;
	uint16_t product;
	uint32_t quirk;
};

// Attach compares the quirk for equality and does not test bits, so a row can carry only one of
// the values.
constexpr ehci_pci_quirk ehci_pci_quirks[] = {
	{0x1002, 0x4386, EHCI_QUIRK_AMD_FREEZE},
	{0x1002, 0x4396, EHCI_QUIRK_AMD_SB700},
};

// Configuration registers the attachment reads beside the core's.
constexpr uint32_t PCI_CBMEM = 0x10;
constexpr uint32_t PCI_USBREV = 0x60;
constexpr uint32_t EHCI_AMD_MISC = 0x50;
constexpr uint32_t EHCI_AMD_FREEZE_BIT = 0x08000000;
constexpr uint32_t EHCI_EC_LEGSUP = 1;
constexpr uint32_t EHCI_LEGSUP_BIOS_OWNED = 0x00010000;
constexpr uint32_t EHCI_LEGSUP_OS_OWNED = 0x01000000;
constexpr int EHCI_CAP_WALK_MAX = 11;

struct ehci_pci_softc {
	// Must stay the first member: ehci_apply_amd_quirks casts a pointer to it back to the whole
	// softc.
	struct ehci_controller sc;
	pci_chipset_tag_t sc_pc;
	pci_tag sc_tag;
};

uint32_t
ehci_pci_lookup_quirkdata(uint16_t vendor, uint16_t product)
{
	for (const ehci_pci_quirk &q : ehci_pci_quirks)
		if (q.vendor == vendor && q.product == product)
			return q.quirk;
	return 0;
}

// Predicate for pci_find_device: the 0x4396 controller gets the workaround only when an SMBus
// function 0x4385 of revision 0x3a or 0x3b is found as well.
int
ehci_sb700_match(const struct pci_attach_record *pa)
{
	return PCI_VENDOR(pa->id) == 0x1002 && PCI_PRODUCT(pa->id) == 0x4385 &&
	    (PCI_REVISION(pa->class_) == 0x3a || PCI_REVISION(pa->class_) == 0x3b);
}

void
ehci_apply_amd_quirks(struct ehci_controller *esc)
{
	struct ehci_pci_softc *sc = (struct ehci_pci_softc *)esc;
	aprint_normal_dev(esc->sc_device, "applying AMD SB600/SB700 USB freeze workaround\n");
	// Needs sc_pc and sc_tag, so attach stores them before it comes here. The register is read
	// first to keep its other bits.
	const pcireg_t v = sc->sc_pc->conf_read(sc->sc_pc->conf_cookie, sc->sc_tag, EHCI_AMD_MISC);
	sc->sc_pc->conf_write(sc->sc_pc->conf_cookie, sc->sc_tag, EHCI_AMD_MISC,
	    v | EHCI_AMD_FREEZE_BIT);
}

// Each legacy-support capability of the chain gets `visit`; a chain that
// never ends (the firmware's to write) stops after the eleventh.
template <typename Visit>
void
ehci_walk_legsup(struct ehci_controller *sc, pci_chipset_tag_t pc, pci_tag tag, Visit visit)
{
	const uint32_t cparams = bus_space_read_4(sc->sc_regs_tag, sc->sc_regs_handle,
	    EHCI_HCCPARAMS);
	int seen = 0;
	// Bits 15:8 of HCCPARAMS hold the first capability's offset in configuration space, 0 for
	// none: 0x6871 starts the walk at 0x68.
	for (uint32_t addr = (cparams >> 8) & 0xff; addr != 0;) {
		// An offset that is no dword past the header, or a legacy-support
		// capability whose control word would lie past the space (where
		// the address would reach the next function), is as broken as a
		// chain without end.
		bool broken = ++seen > EHCI_CAP_WALK_MAX || (addr & 3) != 0 ||
		    addr < (uint32_t)PCI_CAP_MIN;
		pcireg_t cap = 0;
		if (!broken) {
			cap = pc->conf_read(pc->conf_cookie, tag, addr);
			// The control word sits at addr + 4, so the capability ends at addr + 8: from 0xf8
			// that is 0x100 and just fits a 256-byte space, from 0xfc it is 0x104 and does not.
			broken = (cap & 0xff) == EHCI_EC_LEGSUP && addr + 8 > (uint32_t)PCI_CONF_SIZE;
		}
		if (broken) {
			printf("%s: broken extended capabilities ignored\n",
			    device_xname(sc->sc_device));
			return;
		}
		if ((cap & 0xff) == EHCI_EC_LEGSUP)
			visit(addr, cap);
		// The link comes from the value read before the visit, and the visitor has its own copy,
		// so its writes to the capability cannot divert the walk.
		addr = (cap >> 8) & 0xff;
	}
}

void
ehci_get_ownership(struct ehci_controller *sc, pci_chipset_tag_t pc, pci_tag tag)
{
	ehci_walk_legsup(sc, pc, tag, [&](uint32_t addr, pcireg_t cap) {
		if (cap & EHCI_LEGSUP_BIOS_OWNED) {
			// Setting the OS bit is the request, and the firmware answers by clearing its own:
			// 0x00010001 is written as 0x01010001 and reads 0x01000001 once granted.
			pc->conf_write(pc->conf_cookie, tag, addr, cap | EHCI_LEGSUP_OS_OWNED);
			int ms;
			// At most 100 reads 10 ms apart, so a firmware that never answers holds up attach or
			// resume for about a second.
			for (ms = 0; ms < 100; ms++) {
				cap = pc->conf_read(pc->conf_cookie, tag, addr);
				if (!(cap & EHCI_LEGSUP_BIOS_OWNED))
					break;
				delay(10000);
			}
			if (ms < 100) {
				aprint_verbose("%s: BIOS has given up ownership\n",
				    device_xname(sc->sc_device));
			} else {
				aprint_normal("%s: BIOS refuses to give up ownership, using force\n",
				    device_xname(sc->sc_device));
				pc->conf_write(pc->conf_cookie, tag, addr, 0);
			}
		}
		// The firmware's SMIs go quiet either way.
		pc->conf_write(pc->conf_cookie, tag, addr + 4, 0);
	});
}

void
ehci_release_ownership(struct ehci_controller *sc, pci_chipset_tag_t pc, pci_tag tag)
{
	ehci_walk_legsup(sc, pc, tag, [&](uint32_t addr, pcireg_t cap) {
		// Only the OS bit goes: 0x01000001 becomes 0x00000001, which leaves the controller free
		// for the firmware to claim.
		pc->conf_write(pc->conf_cookie, tag, addr, cap & ~EHCI_LEGSUP_OS_OWNED);
	});
}

// Class 0x0c with subclass 0x03 is a USB controller and interface 0x20 is EHCI, so UHCI and OHCI
// functions of the same device do not match.
int
ehci_pci_match(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	return PCI_CLASS(pa->class_) == 0x0c && PCI_SUBCLASS(pa->class_) == 0x03 &&
	    PCI_INTERFACE(pa->class_) == 0x20;
}

bool
ehci_pci_suspend(device_t dv, const pmf_qual_t *qual)
{
	struct ehci_pci_softc *sc = (struct ehci_pci_softc *)device_private(dv);
	(void)ehci_suspend(dv, qual);
	ehci_release_ownership(&sc->sc, sc->sc_pc, sc->sc_tag);
	return true;
}

bool
ehci_pci_resume(device_t dv, const pmf_qual_t *qual)
{
	struct ehci_pci_softc *sc = (struct ehci_pci_softc *)device_private(dv);
	ehci_get_ownership(&sc->sc, sc->sc_pc, sc->sc_tag);
	return ehci_resume(dv, qual);
}

// The handler goes before the window its registers are in, and ownership is given back while
// HCCPARAMS can still be read. The cleared fields make a second call do nothing.
void
ehci_pci_release(struct ehci_pci_softc *sc)
{
	if (sc->sc.sc_ih != nullptr) {
		sc->sc_pc->intr_disestablish(sc->sc_pc->intr_cookie, sc->sc.sc_ih);
		sc->sc.sc_ih = nullptr;
	}
	if (sc->sc.sc_regs_size != 0) {
		ehci_release_ownership(&sc->sc, sc->sc_pc, sc->sc_tag);
		bus_space_unmap(sc->sc.sc_regs_tag, sc->sc.sc_regs_handle, sc->sc.sc_regs_size);
		sc->sc.sc_regs_size = 0;
	}
}

// The USB 1.x functions of this device attached before it, in attach
// order, up to the count the controller gives (all of them for 0).
void
ehci_pci_claim_companions(struct ehci_pci_softc *sc, const struct pci_attach_record *pa)
{
	const uint32_t sparams = bus_space_read_4(sc->sc.sc_regs_tag, sc->sc.sc_regs_handle,
	    EHCI_HCSPARAMS);
	// Bits 15:12 of HCSPARAMS: 0x3206 gives 3 companions.
	const int max = (int)((sparams >> 12) & 0xf);
	int n = 0;
	struct usb_pci *up;
	TAILQ_FOREACH(up, &ehci_pci_alldevs, next) {
		if (up->bus != (int)pa->bus || up->device != (int)pa->device || up->claimed)
			continue;
		// Tested before the store, so the array bound holds even when max is 0 or larger than the
		// array, and the function that ends the loop stays unclaimed.
		if ((max != 0 && n >= max) || n >= (int)EHCI_COMPANION_MAX)
			break;
		sc->sc.sc_companion_dev[n++] = up->usb;
		up->claimed = 1;
	}
	sc->sc.sc_companions = n;
}

void
ehci_pci_attach(device_t, device_t self, void *aux)
{
	struct ehci_pci_softc *sc = (struct ehci_pci_softc *)device_private(self);
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	pci_chipset_tag_t pc = pa->pc;

	sc->sc.sc_device = self;
	sc->sc.sc_usbbus.hc_softc = &sc->sc;
	pci_aprint_devinfo_fancy(pa, "USB controller", nullptr, 1);
	const uint32_t quirk = ehci_pci_lookup_quirkdata((uint16_t)PCI_VENDOR(pa->id),
	    (uint16_t)PCI_PRODUCT(pa->id));

	if (pci_mapreg_map(pa, PCI_CBMEM, PCI_MAPREG_TYPE_MEM, 0, &sc->sc.sc_regs_tag,
	    &sc->sc.sc_regs_handle, nullptr, &sc->sc.sc_regs_size) != 0) {
		// Keeps a later detach from using or unmapping a window that was never mapped.
		sc->sc.sc_regs_size = 0;
		aprint_error_dev(self, "can't map memory space\n");
		return;
	}
	sc->sc_pc = pc;
	sc->sc_tag = pa->tag;
	// The first byte is CAPLENGTH, the distance from the capability registers to the operational
	// ones; later accesses such as USBINTR add it.
	sc->sc.sc_op_offset = bus_space_read_1(sc->sc.sc_regs_tag, sc->sc.sc_regs_handle, 0);
	// Masked before there is a handler, as the firmware may have left interrupts enabled.
	bus_space_write_2(sc->sc.sc_regs_tag, sc->sc.sc_regs_handle,
	    sc->sc.sc_op_offset + EHCI_USBINTR, 0);
	sc->sc.sc_dmatag = pa->dmat;

	struct pci_attach_record smbus;
	if (quirk == EHCI_QUIRK_AMD_FREEZE ||
	    (quirk == EHCI_QUIRK_AMD_SB700 && pci_find_device(&smbus, ehci_sb700_match)))
		ehci_apply_amd_quirks(&sc->sc);

	pc->conf_write(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG,
	    pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG) |
	    PCI_COMMAND_MASTER_ENABLE);

	pci_intr_handle ih;
	if (pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(self, "couldn't map interrupt\n");
		ehci_pci_release(sc);
		return;
	}
	sc->sc.sc_ih = usb_pci_intr_establish(self, pc, ih, ehci_intr, &sc->sc);
	if (sc->sc.sc_ih == nullptr)
		return;

	switch (pc->conf_read(pc->conf_cookie, pa->tag, PCI_USBREV) & 0xff) {
	case 0x00:
	case 0x10:
	case 0x11:
		sc->sc.sc_usbrev = USBREV_UNKNOWN;
		aprint_verbose_dev(self, "pre-2.0 USB rev\n");
		return;
	case 0x20:
		sc->sc.sc_usbrev = USBREV_2_0;
		break;
	// Other revisions still attach; only the recorded revision stays unknown.
	default:
		sc->sc.sc_usbrev = USBREV_UNKNOWN;
		break;
	}

	sc->sc.sc_vendor_id = (uint16_t)PCI_VENDOR(pa->id);
	usb_pci_vendor_name(pa, sc->sc.sc_vendor_name, sizeof(sc->sc.sc_vendor_name));
	if (PCI_VENDOR(pa->id) == 0x1002 || PCI_VENDOR(pa->id) == 0x1106) {
		sc->sc.sc_flags |= EHCIF_RESCAN_ACTIVE;
		aprint_normal_dev(self, "dropped intr workaround enabled\n");
	}

	ehci_pci_claim_companions(sc, pa);
	// Before ehci_init, so that the firmware no longer drives the controller when the core starts
	// it.
	ehci_get_ownership(&sc->sc, pc, pa->tag);
	const int r = ehci_init(&sc->sc);
	if (r != 0) {
		aprint_error_dev(self, "init failed, error=%d\n", r);
		ehci_pci_release(sc);
		return;
	}
	// A failure here is only reported, and the controller stays attached.
	if (!pmf_device_register1(self, ehci_pci_suspend, ehci_pci_resume, ehci_shutdown))
		aprint_error_dev(self, "couldn't establish power handler\n");
	sc->sc.sc_child = config_found(self, &sc->sc.sc_usbbus, usbctlprint);
}

int
ehci_pci_detach(device_t self, int flags)
{
	struct ehci_pci_softc *sc = (struct ehci_pci_softc *)device_private(self);
	// First, because a refusal must leave the power hooks, the handler and the window as they are.
	const int rv = ehci_detach(&sc->sc, flags);
	if (rv != 0)
		return rv;
	pmf_device_deregister(self);
	if (sc->sc.sc_regs_size != 0) {
		(void)ehci_shutdown(self, flags);
		// Read back so the write has reached the controller before the
		// handler goes.
		bus_space_write_2(sc->sc.sc_regs_tag, sc->sc.sc_regs_handle,
		    sc->sc.sc_op_offset + EHCI_USBINTR, 0);
		(void)bus_space_read_2(sc->sc.sc_regs_tag, sc->sc.sc_regs_handle,
		    sc->sc.sc_op_offset + EHCI_USBINTR);
	}
	ehci_pci_release(sc);
	return 0;
}

} // namespace

struct cfattach ehci_pci_ca = {
	"ehci_pci", {nullptr, nullptr}, sizeof(struct ehci_pci_softc), 0x82, ehci_pci_match,
	ehci_pci_attach, ehci_pci_detach, ehci_activate, nullptr, ehci_childdet,
};
