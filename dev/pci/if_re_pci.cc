// The Realtek 8169 family (and the 8139C+) on the PCI bus: the product
// table, the register window (I/O preferred, else memory), bus
// mastering, the interrupt, then the core and, on the first 8169s, the
// loopback check.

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
#include "dev/ic/rtl8169var.h"

namespace {

// Matches listed gigabit and fast Ethernet functions and prepares the shared re core to run them.
// Attach picks one register window, turns the table's chip type into quirk bits, chooses a DMA
// tag, establishes re_intr and calls re_attach. Detach doubles as attach's own cleanup when the
// loopback check fails, so it tests what is held before releasing it. The handles it needs are
// split between re_pci_softc and the rtk_softc nested in the core's softc.
constexpr int RE_PCI_LOIO = 0x10, RE_PCI_LOMEM = 0x14;

// Only three of these change what attach does: 3 sets the C+ quirk, 5 and 6 the PCIe quirk. Type 4
// adds none.
enum : int { RTK_8139CPLUS = 3, RTK_8169 = 4, RTK_8168 = 5, RTK_8101E = 6 };

struct re_dev {
	pcireg_t	vendor;
	pcireg_t	product;
	int		type;
	const char	*name;
};

// Vendor and product pairs are unique, so the order of entries doesn't matter.
const struct re_dev re_devs[] = {
	{0x10ec, 0x8139, RTK_8139CPLUS, "RealTek 8139C+ 10/100BaseTX"},
	{0x10ec, 0x8136, RTK_8101E, "RealTek 8100E/8101E/8102E/8102EL PCIe 10/100BaseTX"},
	{0x10ec, 0x8168, RTK_8168, "RealTek 8168/8111 PCIe Gigabit Ethernet"},
	{0x10ec, 0x8169, RTK_8169, "RealTek 8169/8110 Gigabit Ethernet"},
	{0x10ec, 0x8167, RTK_8169, "RealTek 8169SC/8110SC Single-chip Gigabit Ethernet"},
	{0x1259, 0xc107, RTK_8169, "Corega CG-LAPCIGT Gigabit Ethernet"},
	{0x1186, 0x4300, RTK_8169, "D-Link DGE-528T Gigabit Ethernet"},
	{0x16ec, 0x0116, RTK_8169, "US Robotics (3Com) USR997902 Gigabit Ethernet"},
	{0x1737, 0x1032, RTK_8169, "Linksys EG1032 rev. 3 Gigabit Ethernet"},
};

struct re_pci_softc {
	struct re_softc	sc_re;
	pci_chipset_tag_t sc_pc;
	void		*sc_ih;
};

// Both special cases are settled before the table is searched, since the table can't express them.
// An 8139 at revision 0x10 yields null here and is left to the rtk front end, whose table lists
// 0x8139 without a revision test.
const struct re_dev *
re_pci_lookup(const struct pci_attach_record *pa)
{
	const pcireg_t vendor = PCI_VENDOR(pa->id), product = PCI_PRODUCT(pa->id);
	pci_chipset_tag_t pc = pa->pc;
	// The Linksys card shares its identifier with other chips: only its
	// subsystem tells. An 8139 is a C+ only at revision 0x20.
	if (vendor == 0x1737 && product == 0x1032 &&
	    pc->conf_read(pc->conf_cookie, pa->tag, PCI_SUBSYS_ID_REG) != 0x00241737)
		return nullptr;
	if (vendor == 0x10ec && product == 0x8139 && PCI_REVISION(pa->class_) != 0x20)
		return nullptr;
	for (const auto &d : re_devs)
		if (d.vendor == vendor && d.product == product)
			return &d;
	return nullptr;
}

// For a C+ part rtk_pci_match answers 1, and autoconfiguration picks the driver with the highest
// answer, so 2 wins.
int
re_pci_match(device_t, cfdata_t, void *aux)
{
	// Above the 8139 driver's answer for the C+ parts both know.
	return re_pci_lookup((const struct pci_attach_record *)aux) != nullptr ? 2 : 0;
}

int re_pci_detach(device_t, int);

void
re_pci_attach(device_t, device_t self, void *aux)
{
	struct re_pci_softc *psc = (struct re_pci_softc *)device_private(self);
	struct re_softc *sc = &psc->sc_re;
	struct rtk_softc *rsc = &sc->sc_rtk;
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	pci_chipset_tag_t pc = pa->pc;
	// Not tested for null: match has already accepted this function through the same lookup.
	const struct re_dev *t = re_pci_lookup(pa);

	rsc->sc_dev = self;
	psc->sc_pc = pc;
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG,
	    pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG) |
	    PCI_COMMAND_MASTER_ENABLE);

	bus_space_tag_t iot, memt;
	bus_space_handle_t ioh, memh;
	// Sizes start at zero, and a nonzero rtk_bsize later tells detach that a window is held.
	bus_size_t iosize = 0, memsize = 0;
	const bool io_ok = pci_mapreg_map(pa, RE_PCI_LOIO, PCI_MAPREG_TYPE_IO, 0, &iot, &ioh,
	    nullptr, &iosize) == 0;
	const pcireg_t memtype = (pcireg_t)pci_mapreg_type(pc, pa->tag, RE_PCI_LOMEM);
	bool mem_ok = false;
	if (memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT) ||
	    memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT))
		mem_ok = pci_mapreg_map(pa, RE_PCI_LOMEM, memtype, 0, &memt, &memh, nullptr,
		    &memsize) == 0;
	// Both windows may have been mapped by now. Only one is remembered in the softc, so the memory
	// window is given back at once when I/O wins.
	if (io_ok) {
		rsc->rtk_btag = iot;
		rsc->rtk_bhandle = ioh;
		rsc->rtk_bsize = iosize;
		if (mem_ok)
			bus_space_unmap(memt, memh, memsize);
	} else if (mem_ok) {
		rsc->rtk_btag = memt;
		rsc->rtk_bhandle = memh;
		rsc->rtk_bsize = memsize;
	} else {
		aprint_error(": can't map registers\n");
		return;
	}
	aprint_naive(": Ethernet controller\n");
	aprint_normal(": %s (rev. 0x%02x)\n", t->name, PCI_REVISION(pa->class_));

	if (t->type == RTK_8139CPLUS)
		rsc->sc_quirk |= RTKQ_8139CPLUS;
	if (t->type == RTK_8168 || t->type == RTK_8101E)
		rsc->sc_quirk |= RTKQ_PCIE_FLAG;
	// The 64-bit DMA tag is used only for the PCIe types, and only if the bus supplies one. The
	// quirk must therefore be set before this line.
	rsc->sc_dmat = (rsc->sc_quirk & RTKQ_PCIE_FLAG) && pa->dmat64 != nullptr ? pa->dmat64 :
	    pa->dmat;
	rsc->sc_flags |= RTK_ENABLED;

	pci_intr_handle ih;
	if (pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(self, "couldn't map interrupt\n");
		return;
	}
	const char *intrstr = pc->intr_string(pc->intr_cookie, ih);
	// Window, quirks and DMA tag are all in place by now, as re_intr can be called as soon as this
	// returns.
	psc->sc_ih = pc->intr_establish(pc->intr_cookie, ih, IPL_NET, re_intr, sc);
	if (psc->sc_ih == nullptr) {
		aprint_error_dev(self, "couldn't establish interrupt");
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return;
	}
	aprint_normal_dev(self, "interrupting at %s\n", intrstr);

	re_attach(sc);

	// The first 8169s may sit in a slot whose wide transfers they break:
	// a frame looped back tells.
	if ((rsc->sc_quirk & RTKQ_8169NONS) && (rsc->sc_flags & RTK_ATTACHED) &&
	    re_diag(sc) != 0) {
		re_pci_detach(self, 0);
		aprint_error_dev(self, "disabled\n");
	}
}

int
re_pci_detach(device_t self, int)
{
	struct re_pci_softc *psc = (struct re_pci_softc *)device_private(self);
	struct re_softc *sc = &psc->sc_re;
	struct rtk_softc *rsc = &sc->sc_rtk;
	// A device whose core never attached skips this part but still gives up its interrupt and
	// window.
	if (rsc->sc_flags & RTK_ATTACHED) {
		re_stop(&rsc->sc_ethercom.ec_if, 1);
		re_detach(sc);
	}
	if (psc->sc_ih != nullptr) {
		psc->sc_pc->intr_disestablish(psc->sc_pc->intr_cookie, psc->sc_ih);
		// Clearing the handle here and the size below makes a second call pass over both releases,
		// which matters because attach may already have called this function itself.
		psc->sc_ih = nullptr;
	}
	if (rsc->rtk_bsize != 0) {
		bus_space_unmap(rsc->rtk_btag, rsc->rtk_bhandle, rsc->rtk_bsize);
		rsc->rtk_bsize = 0;
	}
	return 0;
}

} // namespace

struct cfattach re_pci_ca = {
	"re_pci", {nullptr, nullptr}, sizeof(struct re_pci_softc), 0x82, re_pci_match,
	re_pci_attach, re_pci_detach, re_activate, nullptr, nullptr,
};
