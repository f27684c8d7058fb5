// The PC Card attachment of an: an I/O entry with at least one I/O
// space, the card powered only while its interface runs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "dev/ic/anvar.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

enum : int { AN_PCMCIA_ATTACHED = 3 };

// sc_an must stay first, since the enable and disable hooks cast an an_softc pointer back to this
// type. sc_state stays 0 until attach has fully succeeded.
struct an_pcmcia_softc {
	struct an_softc sc_an;
	struct pcmcia_function *sc_pf;
	void *sc_ih;
	int sc_state;
};

const struct pcmcia_product an_pcmcia_products[] = {
	{0x015F, 0x0007, {nullptr, nullptr, nullptr, nullptr}},
	{0x015F, 0x0005, {nullptr, nullptr, nullptr, nullptr}},
	{0x015F, 0x000A, {nullptr, nullptr, nullptr, nullptr}},
};

int
an_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = static_cast<struct pcmcia_attach_args *>(aux);
	return pcmcia_product_lookup(pa, an_pcmcia_products, __arraycount(an_pcmcia_products),
	    sizeof(an_pcmcia_products[0]), nullptr) != nullptr ? 1 : 0;
}

// Attach uses iospace[0] alone, so further I/O spaces and memory spaces are tolerated.
int
an_pcmcia_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace < 1)
		return EINVAL;
	return 0;
}

// Called by attach and, as sc_enable, by the core. On an error the handler is gone and sc_ih is
// null, as before the call.
int
an_pcmcia_enable(struct an_softc *sc)
{
	struct an_pcmcia_softc *psc = reinterpret_cast<struct an_pcmcia_softc *>(sc);
	// The handler comes before power so that an early interrupt finds it in place.
	psc->sc_ih = pcmcia_intr_establish(psc->sc_pf, IPL_NET, an_intr, sc);
	if (psc->sc_ih == nullptr)
		return EIO;
	const int error = pcmcia_function_enable(psc->sc_pf);
	if (error) {
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
		return error;
	}
	return 0;
}

// Power goes first, then the handler; the null check lets this run without one.
void
an_pcmcia_disable(struct an_softc *sc)
{
	struct an_pcmcia_softc *psc = reinterpret_cast<struct an_pcmcia_softc *>(sc);
	pcmcia_function_disable(psc->sc_pf);
	if (psc->sc_ih != nullptr) {
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
	}
}

void
an_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct an_pcmcia_softc *psc = static_cast<struct an_pcmcia_softc *>(device_private(self));
	struct an_softc *sc = &psc->sc_an;
	struct pcmcia_attach_args *pa = static_cast<struct pcmcia_attach_args *>(aux);
	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_dev = self;
	psc->sc_pf = pa->pf;
	int error = pcmcia_function_configure(pa->pf, an_pcmcia_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	sc->sc_iot = cfe->iospace[0].handle.iot;
	sc->sc_ioh = cfe->iospace[0].handle.ioh;
	if ((error = an_pcmcia_enable(sc)) != 0) {
		aprint_error_dev(self, "couldn't enable, error=%d\n", error);
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	// sc_enabled tells the core that the card has power. Attach sets it by hand because it called
	// the enable function itself.
	sc->sc_enabled = 1;
	sc->sc_enable = an_pcmcia_enable;
	sc->sc_disable = an_pcmcia_disable;
	// On failure the steps are undone in reverse: power, flag, configuration. sc_state is still 0,
	// so a later detach returns at once.
	if (an_attach(sc) != 0) {
		aprint_error_dev(self, "failed to attach controller\n");
		an_pcmcia_disable(sc);
		sc->sc_enabled = 0;
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	// A missing power handler is reported but does not fail the attach; the network class is
	// registered only on top of a successful registration.
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
	else
		pmf_class_network_register(self, &sc->sc_ec.ec_if);
	// The configuration is kept while the power goes, so sc_enable can bring the card back without
	// configuring it again.
	an_pcmcia_disable(sc);
	sc->sc_enabled = 0;
	psc->sc_state = AN_PCMCIA_ATTACHED;
}

int
an_pcmcia_detach(device_t self, int)
{
	struct an_pcmcia_softc *psc = static_cast<struct an_pcmcia_softc *>(device_private(self));
	if (psc->sc_state != AN_PCMCIA_ATTACHED)
		return 0;
	pmf_device_deregister(self);
	// If the core refuses, sc_state remains attached and the configuration stays. After success
	// the state is 0, and another detach does nothing.
	const int error = an_detach(&psc->sc_an);
	if (error)
		return error;
	pcmcia_function_unconfigure(psc->sc_pf);
	psc->sc_state = 0;
	return 0;
}

} // namespace

struct cfattach an_pcmcia_ca = {
	"an_pcmcia", {nullptr, nullptr}, sizeof(struct an_pcmcia_softc), DEV_PRIV_SEPARATE,
	an_pcmcia_match, an_pcmcia_attach, an_pcmcia_detach, an_activate, nullptr, nullptr,
};
