// Realtek 8129/8139 functions on the PCI bus: the register window (I/O
// first, else memory), bus mastering, the interrupt, then the core.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "machine/intr.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/ic/rtl81x9reg.h"
#include "dev/ic/rtl81x9var.h"

namespace {

// Matches the two Realtek products listed here and hands them to the shared rtk core. Attach
// activates the function, maps one register window straight into the core's softc, turns on bus
// mastering, establishes rtk_intr and calls rtk_attach last. Detach asks the core first and then
// undoes the interrupt and the window.
constexpr pcireg_t VENDOR_REALTEK = 0x10ec;
constexpr int RTK_PCI_LOIO = 0x10, RTK_PCI_LOMEM = 0x14;

struct rtk_pci_product {
	pcireg_t	product;
	// Copied whole into the core's sc_quirk; zero means the chip needs no special handling.
	int		quirk;
	const char	*name;
};

const struct rtk_pci_product rtk_pci_products[] = {
	{0x8129, RTKQ_8129, "RealTek 8129 10/100BaseTX"},
	{0x8139, 0, "RealTek 8139 10/100BaseTX"},
};

struct rtk_pci_softc {
	struct rtk_softc sc_rtk;
	pci_chipset_tag_t sc_pc;
	void		*sc_ih;
};

// Ignores the revision, so it also accepts the C+ parts at revision 0x20; re_pci_match outbids
// this driver for those.
const struct rtk_pci_product *
rtk_pci_lookup(const struct pci_attach_record *pa)
{
	if (PCI_VENDOR(pa->id) != VENDOR_REALTEK)
		return nullptr;
	for (const auto &p : rtk_pci_products)
		if (PCI_PRODUCT(pa->id) == p.product)
			return &p;
	return nullptr;
}

int
rtk_pci_match(device_t, cfdata_t, void *aux)
{
	return rtk_pci_lookup((const struct pci_attach_record *)aux) != nullptr;
}

void
rtk_pci_attach(device_t, device_t self, void *aux)
{
	struct rtk_pci_softc *psc = (struct rtk_pci_softc *)device_private(self);
	struct rtk_softc *sc = &psc->sc_rtk;
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	pci_chipset_tag_t pc = pa->pc;
	const struct rtk_pci_product *p = rtk_pci_lookup(pa);

	sc->sc_dev = self;
	psc->sc_pc = pc;
	aprint_naive(": Ethernet controller\n");
	aprint_normal(": %s\n", p->name);

	// Activation comes before the first register mapping. A function without power management
	// answers EOPNOTSUPP and is used as it is.
	if (int error = pci_activate(pc, pa->tag, self, pci_activate_null);
	    error != 0 && error != EOPNOTSUPP) {
		aprint_error_dev(self, "cannot activate %d\n", error);
		return;
	}
	// The memory window is tried only after I/O has failed, and both calls fill the same three
	// fields, so there is never a second window to give back.
	if (pci_mapreg_map(pa, RTK_PCI_LOIO, PCI_MAPREG_TYPE_IO, 0, &sc->rtk_btag,
	    &sc->rtk_bhandle, nullptr, &sc->rtk_bsize) != 0 &&
	    pci_mapreg_map(pa, RTK_PCI_LOMEM, PCI_MAPREG_TYPE_MEM, 0, &sc->rtk_btag,
	    &sc->rtk_bhandle, nullptr, &sc->rtk_bsize) != 0) {
		aprint_error_dev(self, "can't map registers\n");
		return;
	}
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG,
	    pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG) |
	    PCI_COMMAND_MASTER_ENABLE);

	pci_intr_handle ih;
	if (pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(self, "couldn't map interrupt\n");
		// From here on each failure has a mapped window to undo before returning.
		bus_space_unmap(sc->rtk_btag, sc->rtk_bhandle, sc->rtk_bsize);
		return;
	}
	const char *intrstr = pc->intr_string(pc->intr_cookie, ih);
	psc->sc_ih = pc->intr_establish(pc->intr_cookie, ih, IPL_NET, rtk_intr, sc);
	if (psc->sc_ih == nullptr) {
		aprint_error_dev(self, "couldn't establish interrupt");
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		bus_space_unmap(sc->rtk_btag, sc->rtk_bhandle, sc->rtk_bsize);
		return;
	}
	aprint_normal_dev(self, "interrupting at %s\n", intrstr);

	// The core reads its DMA tag and quirks from the softc, so both go in before rtk_attach.
	sc->sc_dmat = pa->dmat;
	sc->sc_quirk = p->quirk;
	rtk_attach(sc);
}

int
rtk_pci_detach(device_t self, int)
{
	struct rtk_pci_softc *psc = (struct rtk_pci_softc *)device_private(self);
	struct rtk_softc *sc = &psc->sc_rtk;
	// If the core refuses, its error is returned while interrupt and window are still intact.
	if (int rv = rtk_detach(sc); rv != 0)
		return rv;
	// The interrupt is removed while the registers are still mapped. Clearing handle and size
	// marks both as released.
	if (psc->sc_ih != nullptr) {
		psc->sc_pc->intr_disestablish(psc->sc_pc->intr_cookie, psc->sc_ih);
		psc->sc_ih = nullptr;
	}
	if (sc->rtk_bsize != 0) {
		bus_space_unmap(sc->rtk_btag, sc->rtk_bhandle, sc->rtk_bsize);
		sc->rtk_bsize = 0;
	}
	return 0;
}

} // namespace

struct cfattach rtk_pci_ca = {
	"rtk_pci", {nullptr, nullptr}, sizeof(struct rtk_pci_softc), 0x82, rtk_pci_match,
	rtk_pci_attach, rtk_pci_detach, rtk_activate, nullptr, nullptr,
};
