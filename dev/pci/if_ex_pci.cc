// The 3Com EtherLink XL on the PCI bus: the product table with each
// one's controller flags, the I/O window, bus mastering, the way back
// from power state D3, the enable and interrupt-acknowledge hooks the
// core calls, and the interrupt.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "machine/intr.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/ic/elinkxlreg.h"
#include "dev/ic/elinkxlvar.h"

namespace {

// Attach maps the I/O window, takes the controller flags from the product table, saves
// configuration registers, wakes the card if needed and establishes ex_intr before it hands over
// to ex_config. The saved registers serve ex_pci_enable, which writes them back when the core
// turns the card on. EX_CONF_SWAP_PHYS decides whether the second, memory-mapped window takes
// part; its mapping, its saved register and the acknowledge hook all depend on that flag.
constexpr int PCI_IOBA = 0x10, PCI_FUNCMEM = 0x18;
constexpr int EX_PCI_PMCSR = 0xe0;
constexpr bus_size_t PCI_FUNCREG_INTACK = 4;
constexpr uint32_t PCI_INTACK = 0x8000;

struct ex_pci_product {
	// Compared with the product half of the id only; the vendor is checked once in ex_pci_lookup.
	uint32_t	epp_prodid;
	// Copied unchanged into ex_conf, where the EX_CONF_ bits are tested.
	int		epp_flags;
	const char	*epp_name;
};

const struct ex_pci_product ex_pci_products[] = {
	{0x9000, 0x000, "3c900-TPO Ethernet"},
	{0x9001, 0x000, "3c900-COMBO Ethernet"},
	{0x9050, 0x001, "3c905-TX 10/100 Ethernet"},
	{0x9051, 0x001, "3c905-T4 10/100 Ethernet"},
	{0x9004, 0x004, "3c900B-TPO Ethernet"},
	{0x9005, 0x004, "3c900B-COMBO Ethernet"},
	{0x9006, 0x004, "3c900B-TPC Ethernet"},
	{0x9055, 0x007, "3c905B-TX 10/100 Ethernet"},
	{0x9056, 0x005, "3c905B-T4 10/100 Ethernet"},
	{0x9058, 0x004, "3c905B-COMBO 10/100 Ethernet"},
	{0x905a, 0x004, "3c905B-FX 10/100 Ethernet"},
	{0x9800, 0x004, "3c980 Server Adapter 10/100 Ethernet"},
	{0x9805, 0x005, "3c980C-TXM 10/100 Ethernet"},
	{0x9200, 0x005, "3c905C-TX 10/100 Ethernet with mngmt"},
	{0x4500, 0x004, "3c450-TX 10/100 Ethernet"},
	{0x7646, 0x004, "3cSOHO100-TX 10/100 Ethernet"},
	{0x5055, 0x0c5, "3c555 MiniPCI 10/100 Ethernet"},
	{0x6055, 0x3f5, "3c556 MiniPCI 10/100 Ethernet"},
	{0x6056, 0x775, "3c556B MiniPCI 10/100 Ethernet"},
	{0x9201, 0x005, "3c905CX-TX 10/100 Ethernet with mngmt"},
	{0x9202, 0x005, "3c920B-EMB-WNM Integrated Fast Ethernet"},
};

struct ex_pci_softc {
	// Must stay first, because the hooks receive a pointer to it and cast that to the whole softc.
	struct ex_softc	sc_ex;
	pci_chipset_tag_t psc_pc;
	pci_tag		psc_tag;
	void		*psc_ih;
	bus_space_tag_t	psc_funct;
	bus_space_handle_t psc_funch;
	// Configuration registers the enable hook puts back.
	pcireg_t	psc_regs[5];
};

// Indexes into psc_regs: a new entry needs a larger array, a read in attach and a write in
// ex_pci_enable.
enum { KEEP_COMMAND, KEEP_BHLC, KEEP_IOBA, KEEP_FUNCMEM, KEEP_INTR };

// The result points into the static table, so it stays valid and must not be freed; null means
// another vendor or an unlisted product.
const struct ex_pci_product *
ex_pci_lookup(const struct pci_attach_record *pa)
{
	if (PCI_VENDOR(pa->id) != 0x10b7)
		return nullptr;
	for (const auto &p : ex_pci_products)
		if (PCI_PRODUCT(pa->id) == p.epp_prodid)
			return &p;
	return nullptr;
}

int
ex_pci_match(device_t, cfdata_t, void *aux)
{
	return ex_pci_lookup((const struct pci_attach_record *)aux) != nullptr ? 2 : 0;
}

// Needs the function window, so attach installs this hook only after that mapping has succeeded.
void
ex_pci_intr_ack(struct ex_softc *sc)
{
	struct ex_pci_softc *psc = (struct ex_pci_softc *)sc;
	bus_space_write_4(psc->psc_funct, psc->psc_funch, PCI_FUNCREG_INTACK, PCI_INTACK);
}

// A card left in D3 by its firmware loses its configuration when it
// wakes: keep what the bus configured across the change.
int
ex_d3tod0(pci_chipset_tag_t pc, pci_tag tag, device_t self, int state)
{
	// Callback for pci_activate. States other than D3 need no repair here, and 0 reports success.
	if (state != 3)
		return 0;
	aprint_normal_dev(self, "found in power state D%d, attempting to recover.\n", state);
	const int keep[] = {PCI_IOBA, 0x14, PCI_MAPREG_ROM, PCI_BHLC_REG, PCI_INTERRUPT_REG};
	pcireg_t saved[5];
	// All reads come before the power change, which is what wipes the registers.
	for (int i = 0; i < 5; i++)
		saved[i] = pc->conf_read(pc->conf_cookie, tag, keep[i]);
	pc->conf_write(pc->conf_cookie, tag, EX_PCI_PMCSR, 0);
	for (int i = 0; i < 5; i++)
		pc->conf_write(pc->conf_cookie, tag, keep[i], saved[i]);
	// Last, so the card answers I/O and masters the bus only when its addresses are back in place.
	pc->conf_write(pc->conf_cookie, tag, PCI_COMMAND_STATUS_REG,
	    PCI_COMMAND_IO_ENABLE | PCI_COMMAND_MASTER_ENABLE);
	aprint_normal_dev(self, "changed power state to D0.\n");
	return 0;
}

int
ex_pci_enable(struct ex_softc *sc)
{
	struct ex_pci_softc *psc = (struct ex_pci_softc *)sc;
	pci_chipset_tag_t pc = psc->psc_pc;
	aprint_debug_dev(sc->sc_dev, "going to power state D0\n");
	const pcireg_t cur = pc->conf_read(pc->conf_cookie, psc->psc_tag, PCI_COMMAND_STATUS_REG);
	// The command half comes from the saved copy and the status half from the card: saved
	// 0x02900005 and current 0x02100000 give 0x02100005.
	pc->conf_write(pc->conf_cookie, psc->psc_tag, PCI_COMMAND_STATUS_REG,
	    (psc->psc_regs[KEEP_COMMAND] & 0xffff) | (cur & 0xffff0000));
	pc->conf_write(pc->conf_cookie, psc->psc_tag, PCI_BHLC_REG, psc->psc_regs[KEEP_BHLC]);
	pc->conf_write(pc->conf_cookie, psc->psc_tag, PCI_IOBA, psc->psc_regs[KEEP_IOBA]);
	// Attach fills this slot only under the same flag; without it there is no saved address to
	// write.
	if (sc->ex_conf & EX_CONF_SWAP_PHYS)
		pc->conf_write(pc->conf_cookie, psc->psc_tag, PCI_FUNCMEM,
		    psc->psc_regs[KEEP_FUNCMEM]);
	pc->conf_write(pc->conf_cookie, psc->psc_tag, PCI_INTERRUPT_REG,
	    psc->psc_regs[KEEP_INTR]);
	return 0;
}

void
ex_pci_attach(device_t, device_t self, void *aux)
{
	struct ex_pci_softc *psc = (struct ex_pci_softc *)device_private(self);
	struct ex_softc *sc = &psc->sc_ex;
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	pci_chipset_tag_t pc = pa->pc;

	sc->sc_dev = self;
	aprint_naive(": Ethernet controller\n");
	if (pci_mapreg_map(pa, PCI_IOBA, PCI_MAPREG_TYPE_IO, 0, &sc->sc_iot, &sc->sc_ioh,
	    nullptr, nullptr) != 0) {
		aprint_error(": can't map i/o space\n");
		return;
	}
	const struct ex_pci_product *epp = ex_pci_lookup(pa);
	// Match accepted the device through the same lookup, so a null here means broken kernel state.
	if (epp == nullptr)
		panic("ex_pci_attach: impossible");
	aprint_normal(": 3Com %s (rev. 0x%x)\n", epp->epp_name, PCI_REVISION(pa->class_));

	sc->sc_dmat = pa->dmat;
	sc->ex_conf = epp->epp_flags;
	psc->psc_pc = pc;
	psc->psc_tag = pa->tag;

	// Bus mastering goes on before the command register is saved, so that ex_pci_enable restores
	// it as well.
	pc->conf_write(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG,
	    pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG) |
	    PCI_COMMAND_MASTER_ENABLE);
	psc->psc_regs[KEEP_COMMAND] = pc->conf_read(pc->conf_cookie, pa->tag,
	    PCI_COMMAND_STATUS_REG);
	psc->psc_regs[KEEP_BHLC] = pc->conf_read(pc->conf_cookie, pa->tag, PCI_BHLC_REG);
	psc->psc_regs[KEEP_IOBA] = pc->conf_read(pc->conf_cookie, pa->tag, PCI_IOBA);
	psc->psc_regs[KEEP_INTR] = pc->conf_read(pc->conf_cookie, pa->tag, PCI_INTERRUPT_REG);
	if (sc->ex_conf & EX_CONF_SWAP_PHYS) {
		psc->psc_regs[KEEP_FUNCMEM] = pc->conf_read(pc->conf_cookie, pa->tag, PCI_FUNCMEM);
		if (pci_mapreg_map(pa, PCI_FUNCMEM, PCI_MAPREG_TYPE_MEM, 0, &psc->psc_funct,
		    &psc->psc_funch, nullptr, nullptr) != 0) {
			aprint_error_dev(self, "unable to map function status window\n");
			return;
		}
		sc->intr_ack = ex_pci_intr_ack;
	}

	const int error = pci_activate(pc, pa->tag, self, ex_d3tod0);
	// Success means the power state can be managed, and the enable hook is installed. EOPNOTSUPP
	// means the card has no power management and attach goes on without the hook; other errors end
	// it.
	if (error == 0) {
		sc->enable = ex_pci_enable;
		sc->disable = nullptr;
	} else if (error != EOPNOTSUPP) {
		aprint_error_dev(self, "cannot activate %d\n", error);
		return;
	}
	sc->enabled = true;

	pci_intr_handle ih;
	if (pc->intr_map(pa, &ih) != 0) {
		aprint_error_dev(self, "couldn't map interrupt\n");
		return;
	}
	const char *intrstr = pc->intr_string(pc->intr_cookie, ih);
	// A failure here ends attach before ex_config, so the core never configures a card without a
	// handler.
	psc->psc_ih = pc->intr_establish(pc->intr_cookie, ih, IPL_NET, ex_intr, sc);
	if (psc->psc_ih == nullptr) {
		aprint_error_dev(self, "couldn't establish interrupt");
		if (intrstr != nullptr)
			aprint_error(" at %s", intrstr);
		aprint_error("\n");
		return;
	}
	aprint_normal_dev(self, "interrupting at %s\n", intrstr);

	ex_config(sc);

	// The window is certainly mapped at this point, since a failed mapping has already ended
	// attach.
	if (sc->ex_conf & EX_CONF_SWAP_PHYS)
		ex_pci_intr_ack(sc);
	if (sc->disable != nullptr)
		ex_disable(sc);
}

int
ex_pci_detach(device_t self, int)
{
	struct ex_pci_softc *psc = (struct ex_pci_softc *)device_private(self);
	struct ex_softc *sc = &psc->sc_ex;
	// The core goes first; if it refuses, the handler stays for the card still in use.
	const int error = ex_detach(sc);
	if (error != 0)
		return error;
	// Null when attach stopped before it had a handler.
	if (psc->psc_ih != nullptr) {
		psc->psc_pc->intr_disestablish(psc->psc_pc->intr_cookie, psc->psc_ih);
		psc->psc_ih = nullptr;
	}
	return 0;
}

} // namespace

// The size given here covers the whole ex_pci_softc, which the casts from device_private rely on.
struct cfattach ex_pci_ca = {
	"ex_pci", {nullptr, nullptr}, sizeof(struct ex_pci_softc), 0x82, ex_pci_match,
	ex_pci_attach, ex_pci_detach, ex_activate, nullptr, nullptr,
};
