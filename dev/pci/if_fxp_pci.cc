// The i8255x's PCI front end: the products it drives, their classes by
// revision, the register window (memory first, else I/O), the
// interrupt, the configuration words a power cycle loses, and the core's
// attach.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/ic/i82557reg.h"
#include "dev/ic/i82557var.h"

namespace {

// Recognises Intel Ethernet functions by vendor and product number and brings each to the point
// where the shared fxp core can run it. Attach maps the registers, derives the core's flags from
// product and revision, saves five configuration words, activates the function, hooks up fxp_intr
// and then calls fxp_attach. The saved words are written back once after activation and again on
// resume. All state sits in one fxp_pci_softc, reached through device_private(), which holds the
// core's softc and the handles that detach gives back.
constexpr pcireg_t PCI_VENDOR_INTEL = 0x8086;

struct fxp_pci_softc {
	// Being first, the core's softc has the same address as the whole structure. Keep it there:
	// fxp_activate stands in the attach table below and is handed only the device.
	struct fxp_softc psc_fxp;
	pci_chipset_tag_t psc_pc;
	pci_tag psc_tag;
	void *psc_ih;
	// The window attach chose, memory or I/O, kept with its size so that detach unmaps that same
	// one.
	bus_space_tag_t psc_st;
	bus_space_handle_t psc_sh;
	bus_size_t psc_size;
	// Indexed by configuration offset divided by four: 0x10 is element 4, and 0x18, the highest in
	// use, is element 6.
	pcireg_t psc_regs[0x20 / sizeof(pcireg_t)];	// 0x04, 0x0C, 0x10, 0x14, 0x18
};

struct fxp_pci_product {
	uint32_t fpp_prodid;
	const char *fpp_name;
};

// Searched from the top until a null name, so new entries must go before the last one. Attach
// replaces the name given here for some product and revision pairs.
const struct fxp_pci_product fxp_pci_products[] = {
	{0x10FE, "Intel i82552 10/100 Network Connection"},
	{0x1229, "Intel i8255x Ethernet"},
	{0x1209, "Intel i82559ER Ethernet"},
	{0x1030, "Intel InBusiness Ethernet"},
	{0x1029, "Intel PRO/100 Ethernet"},
	{0x1031, "Intel PRO/100 VE Network Controller"},
	{0x1032, "Intel PRO/100 VE Network Controller"},
	{0x1039, "Intel PRO/100 VE Network Controller with 82562ET/EZ PHY"},
	{0x103A, "Intel PRO/100 VE Network Controller with 82562ET/EZ (CNR) PHY"},
	{0x103D, "Intel PRO/100 VE (MOB) Network Controller"},
	{0x1068, "Intel PRO/100 VE (LOM) Network Controller"},
	{0x1092, "Intel PRO/100 VE Network Controller"},
	{0x1094, "Intel PRO/100 VE Network Controller"},
	{0x1093, "Intel PRO/100 VE Network Controller"},
	{0x1065, "Intel PRO/100 VE Network Controller"},
	{0x106A, "Intel PRO/100 VE Network Controller"},
	{0x106B, "Intel PRO/100 VE Network Controller"},
	{0x1033, "Intel PRO/100 VM Network Controller"},
	{0x1034, "Intel PRO/100 VM Network Controller"},
	{0x1038, "Intel PRO/100 VM Network Controller"},
	{0x103B, "Intel PRO/100 VM Network Controller with 82562EM/EX PHY"},
	{0x103C, "Intel PRO/100 VM Network Controller with 82562EM/EX (CNR) PHY"},
	{0x103E, "Intel PRO/100 VM (MOB) Network Controller"},
	{0x1050, "Intel PRO/100 VM Network Controller with 82562ET/EZ PHY"},
	{0x1052, "Intel PRO/100 VM Network Connection"},
	{0x1053, "Intel PRO/100 VM Network Connection"},
	{0x1054, "Intel PRO/100 VM Network Connection"},
	{0x1055, "Intel PRO/100 VM Network Connection"},
	{0x1056, "Intel PRO/100 VM Network Connection"},
	{0x1057, "Intel PRO/100 VM Network Connection"},
	{0x1066, "Intel PRO/100 VM Network Connection"},
	{0x1067, "Intel PRO/100 VM Network Connection"},
	{0x1091, "Intel PRO/100 VM Network Connection"},
	{0x1095, "Intel PRO/100 VM Network Connection"},
	{0x1059, "Intel PRO/100 M Network Controller"},
	{0x2449, "Intel i82562 Ethernet"},
	{0x2459, "Intel i82801E Ethernet"},
	{0x245D, "Intel i82801E Ethernet"},
	{0x1051, "Intel 82801EB/ER (ICH5) Network Controller"},
	{0x266C, "Intel i82801FB LAN Controller"},
	{0x1064, "Intel i82801FB LAN Controller"},
	{0x27DC, "Intel 82801GB/GR (ICH7) Network Controller"},
	{0x1069, "Intel 82801GB 10/100 Network Controller"},
	{0, nullptr},
};

// Returns the table entry, or null for a foreign vendor or unlisted product. The table holds no
// vendor, hence the separate test first. Match and attach both come here, so a device accepted by
// the one is found again by the other.
const struct fxp_pci_product *
fxp_pci_lookup(const struct pci_attach_record *pa)
{
	if (PCI_VENDOR(pa->id) != PCI_VENDOR_INTEL)
		return nullptr;
	for (const struct fxp_pci_product *fpp = fxp_pci_products; fpp->fpp_name != nullptr; fpp++)
		if (PCI_PRODUCT(pa->id) == fpp->fpp_prodid)
			return fpp;
	return nullptr;
}

pcireg_t
conf_read(struct fxp_pci_softc *psc, int reg)
{
	return psc->psc_pc->conf_read(psc->psc_pc->conf_cookie, psc->psc_tag, reg);
}

void
conf_write(struct fxp_pci_softc *psc, int reg, pcireg_t v)
{
	psc->psc_pc->conf_write(psc->psc_pc->conf_cookie, psc->psc_tag, reg, v);
}

// Needs psc_regs filled by attach. The command half of the first word comes from the saved copy
// and the status half from a live read: a live 0x02900000 and a saved low half of 0x0007 give
// 0x02900007.
void
fxp_pci_confreg_restore(struct fxp_pci_softc *psc)
{
	const pcireg_t reg = conf_read(psc, PCI_COMMAND_STATUS_REG);
	conf_write(psc, PCI_COMMAND_STATUS_REG,
	    (reg & 0xFFFF0000u) | (psc->psc_regs[PCI_COMMAND_STATUS_REG >> 2] & 0xFFFF));
	conf_write(psc, PCI_BHLC_REG, psc->psc_regs[PCI_BHLC_REG >> 2]);
	conf_write(psc, PCI_MAPREG_START + 0x0, psc->psc_regs[(PCI_MAPREG_START + 0x0) >> 2]);
	conf_write(psc, PCI_MAPREG_START + 0x4, psc->psc_regs[(PCI_MAPREG_START + 0x4) >> 2]);
	conf_write(psc, PCI_MAPREG_START + 0x8, psc->psc_regs[(PCI_MAPREG_START + 0x8) >> 2]);
}

} // namespace

int fxp_pci_enable(struct fxp_softc *);
bool fxp_pci_resume(device_t, const pmf_qual_t *);
int fxp_pci_match(device_t, cfdata_t, void *);
void fxp_pci_attach(device_t, device_t, void *);
int fxp_pci_detach(device_t, int);

// Has nothing to power up and reports success; attach installs it as the core's sc_enable only
// when pci_activate succeeded.
int
fxp_pci_enable(struct fxp_softc *)
{
	return 0;
}

// No suspend handler is needed to save anything, because the words written here were captured
// once, during attach.
bool
fxp_pci_resume(device_t self, const pmf_qual_t *)
{
	struct fxp_pci_softc *psc = (struct fxp_pci_softc *)device_private(self);
	fxp_pci_confreg_restore(psc);
	return true;
}

int
fxp_pci_match(device_t, cfdata_t, void *aux)
{
	return fxp_pci_lookup((const struct pci_attach_record *)aux) != nullptr;
}

void
fxp_pci_attach(device_t parent, device_t self, void *aux)
{
	(void)parent;
	struct fxp_pci_softc *psc = (struct fxp_pci_softc *)device_private(self);
	struct fxp_softc *sc = &psc->psc_fxp;
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	pci_chipset_tag_t pc = pa->pc;
	bus_space_tag_t iot, memt;
	bus_space_handle_t ioh, memh;
	bus_size_t iosize, memsize;

	sc->sc_dev = self;
	psc->psc_pc = pc;
	psc->psc_tag = pa->tag;

	// The I/O window is the second base register. It is tried first but used only if the memory
	// window can't be had.
	const bool ioh_valid = pci_mapreg_map(pa, PCI_MAPREG_START + 4, PCI_MAPREG_TYPE_IO, 0,
	    &iot, &ioh, nullptr, &iosize) == 0;
	bool memh_valid = false;
	if (pa->flags & PCI_ATTACH_MEM) {
		// The register's own type bits decide: a plain 32-bit or a below-1M memory window is
		// accepted, and a 64-bit one leaves memh_valid false, so the choice falls to I/O.
		const int memtype = pci_mapreg_type(pc, pa->tag, PCI_MAPREG_START);
		if (memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT) ||
		    memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT_1M))
			memh_valid = pci_mapreg_map(pa, PCI_MAPREG_START, (pcireg_t)memtype, 0,
			    &memt, &memh, nullptr, &memsize) == 0;
	}
	if (memh_valid) {
		sc->sc_st = memt;
		sc->sc_sh = memh;
		psc->psc_size = memsize;
	} else if (ioh_valid) {
		sc->sc_st = iot;
		sc->sc_sh = ioh;
		psc->psc_size = iosize;
	} else {
		aprint_error(": unable to map device registers\n");
		return;
	}
	psc->psc_st = sc->sc_st;
	psc->psc_sh = sc->sc_sh;
	sc->sc_dmat = pa->dmat;

	const struct fxp_pci_product *fpp = fxp_pci_lookup(pa);
	// Match used the same lookup on the same function, so a null entry here means a broken kernel,
	// not an unsupported card.
	if (fpp == nullptr)
		panic("fxp_pci_attach: impossible");
	const char *chipname = fpp->fpp_name;
	const int rev = (int)PCI_REVISION(pa->class_);
	sc->sc_rev = rev;
	// Memory write and invalidate is offered to the core only if the bus allows it, and only the
	// first two product groups below take it.
	const int mwi = (pa->flags & PCI_ATTACH_WRINV) ? FXPF_MWI : 0;
	const uint32_t prod = fpp->fpp_prodid;

	// These two numbers cover several chips, so the revision picks name and flags. The tests run
	// downwards and the first hit wins: revision 13 fails the test for 14 and becomes an i82550,
	// 10 an i82559S, 5 an i82558. Below 4 the table's name stays and no flag is added.
	if (prod == 0x1229 || prod == 0x1030) {
		if (rev >= 14) {
			chipname = "i82551 Ethernet";
			sc->sc_flags |= 0x1288 | mwi;
		} else if (rev >= 12) {
			chipname = "i82550 Ethernet";
			sc->sc_flags |= 0x1288 | mwi;
		} else if (rev >= 9) {
			chipname = "i82559S Ethernet";
			sc->sc_flags |= 0x3088 | mwi;
		} else if (rev == 8) {
			chipname = "i82559 Ethernet";
			sc->sc_flags |= 0x3088 | mwi;
		} else if (rev >= 4) {
			chipname = "i82558 Ethernet";
			sc->sc_flags |= 0x1080 | mwi;
		}
	} else if (prod == 0x1209) {
		sc->sc_flags |= 0x1088 | mwi;
		if (rev >= 14)
			chipname = "Intel i82551ER Ethernet";
	} else if (prod == 0x2449 || (prod >= 0x1031 && prod <= 0x1038)) {
		// The product range ends at 0x1038, so 0x1039 and up take the last branch instead.
		// Revisions below 4 are marked with the resume bug here and in no other group.
		if (rev >= 8)
			sc->sc_flags |= 0x3088;
		else if (rev >= 4)
			sc->sc_flags |= 0x1088;
		else
			sc->sc_flags |= FXPF_HAS_RESUME_BUG;
	} else {
		if (rev >= 8)
			sc->sc_flags |= 0x3080;
		else if (rev >= 4)
			sc->sc_flags |= 0x1080;
	}

	pci_aprint_devinfo_fancy(pa, "Ethernet controller", chipname, 1);

	// Bus mastering is turned on before the command word is saved, so that each later restore
	// turns it on again.
	conf_write(psc, PCI_COMMAND_STATUS_REG,
	    conf_read(psc, PCI_COMMAND_STATUS_REG) | PCI_COMMAND_MASTER_ENABLE);
	psc->psc_regs[PCI_COMMAND_STATUS_REG >> 2] = conf_read(psc, PCI_COMMAND_STATUS_REG);
	psc->psc_regs[PCI_BHLC_REG >> 2] = conf_read(psc, PCI_BHLC_REG);
	for (int r = PCI_MAPREG_START; r <= PCI_MAPREG_START + 8; r += 4)
		psc->psc_regs[r >> 2] = conf_read(psc, r);

	// Activation may bring the function out of a sleep state that loses its configuration, so the
	// words are saved before this call and rewritten after it. EOPNOTSUPP is no failure: attach
	// goes on, merely without sc_enable.
	const int error = pci_activate(pc, pa->tag, self, nullptr);
	if (error == 0) {
		sc->sc_enable = fxp_pci_enable;
	} else if (error != EOPNOTSUPP) {
		aprint_error_dev(self, "cannot activate %d\n", error);
		return;
	}
	fxp_pci_confreg_restore(psc);
	// Set before the handler is established, since PCI interrupt lines can be shared and fxp_intr
	// may be called from that moment.
	sc->sc_enabled = 1;

	pci_intr_handle ih;
	if (pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(self, "couldn't map interrupt\n");
		return;
	}
	const char *intrstr = pc->intr_string(pc->intr_cookie, ih);
	psc->psc_ih = pc->intr_establish(pc->intr_cookie, ih, IPL_NET, fxp_intr, sc);
	if (psc->psc_ih == nullptr) {
		aprint_error_dev(self, "couldn't establish interrupt");
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return;
	}
	aprint_normal_dev(self, "interrupting at %s\n", intrstr);

	fxp_attach(sc);
	if (sc->sc_disable != nullptr)
		fxp_disable(sc);

	if (pmf_device_register(self, nullptr, fxp_pci_resume))
		pmf_class_network_register(self, &sc->sc_ethercom.ec_if);
	else
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
fxp_pci_detach(device_t self, int flags)
{
	struct fxp_pci_softc *psc = (struct fxp_pci_softc *)device_private(self);
	struct fxp_softc *sc = &psc->psc_fxp;
	// The core may refuse to go. Nothing has been released by then, so returning its error leaves
	// interrupt and registers in place.
	if (int rv = fxp_detach(sc, flags); rv != 0)
		return rv;
	pmf_device_deregister(self);
	// The handler goes before the window, because an interrupt arriving in between would find the
	// registers unmapped.
	if (psc->psc_ih != nullptr)
		psc->psc_pc->intr_disestablish(psc->psc_pc->intr_cookie, psc->psc_ih);
	bus_space_unmap(psc->psc_st, psc->psc_sh, psc->psc_size);
	return 0;
}

struct cfattach fxp_pci_ca = {
	"fxp_pci", {nullptr, nullptr}, sizeof(struct fxp_pci_softc), DEV_PRIV_SEPARATE,
	fxp_pci_match, fxp_pci_attach, fxp_pci_detach, fxp_activate, nullptr, nullptr,
};
