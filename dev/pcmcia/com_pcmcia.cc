// Serial and modem cards: the 16550-family UART driver on a card's one
// I/O space, the card powered from the port's first open to its last
// close.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

// sc_com must stay the first member: com_pcmcia_enable and com_pcmcia_disable get a com_softc
// pointer and cast it back to this type. sc_ih is held while the card is powered.
struct com_pcmcia_softc {
	struct com_softc sc_com;
	struct pcmcia_function *sc_pf;
	void		*sc_ih;
	int		 sc_attached;
};

const struct pcmcia_product com_pcmcia_products[] = {
	{PCMCIA_VENDOR_INVALID, PCMCIA_PRODUCT_INVALID, {"MEGAHERTZ", "MODEM XJ2288", nullptr,
	    nullptr}},
	{0x0105, 0x4254, {}},
};

// Three grounds for a match, tried in turn: the card calls itself serial, its entries offer all
// four legacy bases, or the product table knows it.
int
com_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	struct pcmcia_function *pf = pa->pf;

	if (pf->function == PCMCIA_FUNCTION_SERIAL)
		return 1;
	// The four legacy serial bases among the entries' first spaces.
	int bases = 0;
	struct pcmcia_config_entry *cfe;
	SIMPLEQ_FOREACH(cfe, &pf->cfe_head, cfe_list) {
		if (cfe->num_iospace == 0)
			continue;
		// A base sets its own bit, so repeats count once. Entries at 0x3F8, 0x2F8 and 0x3E8 give
		// 7, which is not enough; 0x2E8 adds 8 and makes 0xF.
		switch (cfe->iospace[0].start) {
		case 0x3F8: bases |= 1; break;
		case 0x2F8: bases |= 2; break;
		case 0x3E8: bases |= 4; break;
		case 0x2E8: bases |= 8; break;
		}
	}
	if (bases == 0xF)
		return 1;
	if (pcmcia_product_lookup(pa, com_pcmcia_products, __arraycount(com_pcmcia_products),
	    sizeof(com_pcmcia_products[0]), nullptr) != nullptr)
		return 1;
	return 0;
}

int
com_pcmcia_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace != 1)
		return EINVAL;
	// The check edits the entry: memory spaces are dropped from it instead of being a reason to
	// refuse it.
	cfe->num_memspace = 0;
	return 0;
}

// Attach calls this directly, and later the port does through sc->enable. A nonzero result means
// failure, with the handler removed again.
int
com_pcmcia_enable(struct com_softc *csc)
{
	struct com_pcmcia_softc *sc = (struct com_pcmcia_softc *)csc;
	struct pcmcia_function *pf = sc->sc_pf;

	sc->sc_ih = pcmcia_intr_establish(pf, IPL_SERIAL, comintr, csc);
	if (sc->sc_ih == nullptr) {
		aprint_error("%s: couldn't establish interrupt\n", csc->sc_xname);
		return 1;
	}
	const int error = pcmcia_function_enable(pf);
	if (error) {
		pcmcia_intr_disestablish(pf, sc->sc_ih);
		sc->sc_ih = nullptr;
		return error;
	}
	// For these products bit 0x08 of the option register is cleared and the rest kept: 0x49 would
	// become 0x41. It waits until the card is powered, as the register is on the card.
	const int32_t product = pf->sc->card.product;
	if (product == 0x0562 || product == 0x0035 || product == 0x003D) {
		const uint8_t reg = pcmcia_ccr_read(pf, PCMCIA_CCR_OPTION);
		if (reg & 0x08)
			pcmcia_ccr_write(pf, PCMCIA_CCR_OPTION, (uint8_t)(reg & ~0x08));
	}
	return 0;
}

void
com_pcmcia_disable(struct com_softc *csc)
{
	struct com_pcmcia_softc *sc = (struct com_pcmcia_softc *)csc;
	pcmcia_function_disable(sc->sc_pf);
	pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
	sc->sc_ih = nullptr;
}

void
com_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct com_pcmcia_softc *psc = (struct com_pcmcia_softc *)device_private(self);
	struct com_softc *sc = &psc->sc_com;
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	psc->sc_pf = pa->pf;
	const int error = pcmcia_function_configure(pa->pf, com_pcmcia_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	com_init_regs_stride(&sc->sc_regs, cfe->iospace[0].handle.iot,
	    cfe->iospace[0].handle.ioh, (bus_addr_t)-1, 1);
	// The UART must be powered while com_attach_subr works on it.
	if (com_pcmcia_enable(sc) != 0) {
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	sc->sc_enabled = true;
	// A 16550 divides its clock by 16, so 1843200 Hz gives 115200 baud at divisor 1.
	sc->sc_frequency = 1843200;
	sc->sc_type = COM_TYPE_NORMAL;
	sc->enable = com_pcmcia_enable;
	sc->disable = com_pcmcia_disable;
	aprint_normal("%s", device_xname(self));
	com_attach_subr(sc);
	if (!pmf_device_register1(self, com_suspend, com_resume, com_cleanup))
		aprint_error_dev(self, "couldn't establish power handler\n");
	// Back to the closed state: the flag is cleared along with the power, and sc->enable brings
	// the card up at the next open.
	sc->sc_enabled = false;
	psc->sc_attached = 1;
	com_pcmcia_disable(sc);
}

int
com_pcmcia_detach(device_t self, int flags)
{
	struct com_pcmcia_softc *psc = (struct com_pcmcia_softc *)device_private(self);
	if (!psc->sc_attached)
		return 0;
	// The port can refuse to go; the power handler and the configuration are then kept.
	const int error = com_detach(&psc->sc_com, flags);
	if (error == 0) {
		pmf_device_deregister(self);
		pcmcia_function_unconfigure(psc->sc_pf);
	}
	return error;
}

} // namespace

struct cfattach com_pcmcia_ca = {
	"com_pcmcia", {nullptr, nullptr}, sizeof(struct com_pcmcia_softc), DEV_PRIV_SEPARATE,
	com_pcmcia_match, com_pcmcia_attach, com_pcmcia_detach, nullptr, nullptr, nullptr,
};
