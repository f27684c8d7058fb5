// Single-function SMC91Cxx PC Cards: the card found by its codes, one I/O
// window of the chip's sixteen bytes, and the station address from the
// function extension's node identifier or a version string of twelve hex
// digits; with neither, the chip's own station-address registers. The
// card is powered only while the interface is up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/smc91cxxreg.h"
#include "dev/ic/smc91cxxvar.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_sm_pcmcia.h"

namespace {

// Binds SMC91Cxx network functions on PC Cards to the smc91cxx core. Attach picks a configuration,
// hands the core the bus handle of its I/O window, powers the function by calling the enable hook
// directly, settles the station address, lets the core attach and then powers down again. After
// that the core works through the two hooks, which share the interrupt handle kept in the softc.
// The state is set only once the core has attached, and detach does nothing without it.
enum : int { SM_PCMCIA_ATTACHED = 3 };

// The core's softc must stay the first member: the hooks receive a pointer to it and cast that to
// the whole structure.
struct sm_pcmcia_softc {
	struct smc91cxx_softc sc_smc;
	struct pcmcia_function *sc_pf;
	void	*sc_ih;
	int	 sc_state;
};

const struct pcmcia_product sm_pcmcia_products[] = {
	{0x0128, 0x0101, {}},
	{0x0128, 0x0103, {}},
	{0x0057, 0x0019, {}},
	{0x016C, 0x0020, {}},
};

int
sm_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	// A listed product is still refused when this function is not the network one.
	if (pa->pf->function != PCMCIA_FUNCTION_NETWORK)
		return 0;
	return pcmcia_product_lookup(pa, sm_pcmcia_products, __arraycount(sm_pcmcia_products),
	    sizeof(sm_pcmcia_products[0]), nullptr) != nullptr ? 1 : 0;
}

int
sm_pcmcia_validate_config(struct pcmcia_config_entry *cfe)
{
	// An entry passes only with one I/O window and no memory window; a window longer than
	// SMC_IOSIZE is accepted.
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_memspace != 0 ||
	    cfe->num_iospace != 1 || cfe->iospace[0].length < SMC_IOSIZE)
		return EINVAL;
	return 0;
}

int
sm_pcmcia_enable(struct smc91cxx_softc *sc)
{
	struct sm_pcmcia_softc *psc = (struct sm_pcmcia_softc *)sc;
	psc->sc_ih = pcmcia_intr_establish(psc->sc_pf, IPL_NET, smc91cxx_intr, sc);
	if (psc->sc_ih == nullptr)
		return EIO;
	const int error = pcmcia_function_enable(psc->sc_pf);
	// A failed power-up gives the interrupt back, so the caller ends up holding both resources or
	// neither.
	if (error) {
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
	}
	return error;
}

void
sm_pcmcia_disable(struct smc91cxx_softc *sc)
{
	struct sm_pcmcia_softc *psc = (struct sm_pcmcia_softc *)sc;
	pcmcia_function_disable(psc->sc_pf);
	pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
	psc->sc_ih = nullptr;
}

void
sm_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct sm_pcmcia_softc *psc = (struct sm_pcmcia_softc *)device_private(self);
	struct smc91cxx_softc *sc = &psc->sc_smc;
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	aprint_naive("\n");
	sc->sc_dev = self;
	psc->sc_pf = pa->pf;
	const int error = pcmcia_function_configure(pa->pf, sm_pcmcia_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	sc->sc_bst = cfe->iospace[0].handle.iot;
	sc->sc_bsh = cfe->iospace[0].handle.ioh;
	if (sm_pcmcia_enable(sc) != 0) {
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	sc->sc_enable = sm_pcmcia_enable;
	sc->sc_disable = sm_pcmcia_disable;
	// The hook was called directly above, so the enabled flag is set by hand.
	sc->sc_flags |= SMC_FLAGS_ENABLED;

	// With no address in the card's information the chip's own
	// station-address registers serve, never a half-parsed buffer.
	uint8_t ea[ETHER_ADDR_LEN];
	const uint8_t *enaddr = nullptr;
	// The node identifier counts only at exactly six bytes. Otherwise string 3 is tried before
	// string 2; parsing a present string clears ea first, so digits of a failed one do not mix
	// into the next.
	if (pa->pf->pf_funce_lan_nidlen == ETHER_ADDR_LEN) {
		memcpy(ea, pa->pf->pf_funce_lan_nid, ETHER_ADDR_LEN);
		enaddr = ea;
	} else if (sm_pcmcia_ascii_enaddr(pa->card->cis1_info[3], ea) ||
	    sm_pcmcia_ascii_enaddr(pa->card->cis1_info[2], ea)) {
		enaddr = ea;
	} else {
		aprint_error_dev(self, "unable to get Ethernet address\n");
	}
	smc91cxx_attach(sc, enaddr);
	psc->sc_state = SM_PCMCIA_ATTACHED;
	smc91cxx_disable(sc);
}

int
sm_pcmcia_detach(device_t self, int flags)
{
	struct sm_pcmcia_softc *psc = (struct sm_pcmcia_softc *)device_private(self);
	if (psc->sc_state != SM_PCMCIA_ATTACHED)
		return 0;
	const int error = smc91cxx_detach(self, flags);
	// On error the state and configuration are kept, so a later detach can try again.
	if (error == 0) {
		pcmcia_function_unconfigure(psc->sc_pf);
		psc->sc_state = 0;
	}
	return error;
}

} // namespace

struct cfattach sm_pcmcia_ca = {
	"sm_pcmcia", {nullptr, nullptr}, sizeof(struct sm_pcmcia_softc), DEV_PRIV_SEPARATE,
	sm_pcmcia_match, sm_pcmcia_attach, sm_pcmcia_detach, smc91cxx_activate, nullptr, nullptr,
};
