// PC Card SCSI adapters on an AIC-6360: the chip's registers in the
// card's one I/O window. The card is powered only while the SCSI layer
// holds a reference on the adapter.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/aic6360var.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

// sc_aic is the core's state, passed to aicintr as its argument. sc_ih doubles as the power flag:
// once attached, a null handle means the card is off. sc_state is set as the last act of attach,
// so detach can tell a finished attach from a failed one.
struct aic_pcmcia_softc {
	struct aic_softc sc_aic;
	struct pcmcia_function *sc_pf;
	void	*sc_ih;
	int	sc_state;
};

constexpr int AIC_PCMCIA_ATTACHED = 3;

const struct pcmcia_product aic_pcmcia_products[] = {
	{0x012f, 0x0001, {}},
	{0x012f, 0x0002, {}},
	{0x0057, 0xc102, {}},
};

int
aic_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	return pcmcia_product_lookup(pa, aic_pcmcia_products, __arraycount(aic_pcmcia_products),
	    sizeof(aic_pcmcia_products[0]), nullptr) != nullptr ? 1 : 0;
}

// Attach takes its registers from iospace[0], so an entry needs exactly one I/O space, and one
// that lists memory is refused.
int
aic_pcmcia_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_memspace != 0 || cfe->num_iospace != 1)
		return EINVAL;
	return 0;
}

// The adapter's hba_enable hook: nonzero onoff powers the card up, zero takes it down. Switching
// off a card that has no handler is a no-op that returns 0.
int
aic_pcmcia_enable(device_t self, int onoff)
{
	struct aic_pcmcia_softc *psc = (struct aic_pcmcia_softc *)device_private(self);
	struct aic_softc *sc = &psc->sc_aic;
	if (onoff) {
		if (sc->sc_dying)
			return ENXIO;
		// The handler goes in before power, so an interrupt raised while the card comes up already
		// has a taker. A failed power-up takes it out again.
		psc->sc_ih = pcmcia_intr_establish(psc->sc_pf, IPL_BIO, aicintr, sc);
		if (psc->sc_ih == nullptr)
			return EIO;
		const int error = pcmcia_function_enable(psc->sc_pf);
		if (error) {
			pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
			psc->sc_ih = nullptr;
			return error;
		}
		// The chip has just regained power, so it is initialised again before the SCSI layer uses
		// it.
		aic_init(sc, 0);
	} else if (psc->sc_ih != nullptr) {
		pcmcia_function_disable(psc->sc_pf);
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
	}
	return 0;
}

void
aic_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct aic_pcmcia_softc *psc = (struct aic_pcmcia_softc *)device_private(self);
	struct aic_softc *sc = &psc->sc_aic;
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	sc->sc_dev = self;
	psc->sc_pf = pa->pf;
	int error = pcmcia_function_configure(pa->pf, aic_pcmcia_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	sc->sc_iot = cfe->iospace[0].handle.iot;
	sc->sc_ioh = cfe->iospace[0].handle.ioh;
	// aic_find reads the chip's registers, so the card needs power for the probe.
	error = pcmcia_function_enable(pa->pf);
	if (error) {
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	if (!aic_find(sc->sc_iot, sc->sc_ioh)) {
		aprint_error_dev(self, "unable to detect chip!\n");
		pcmcia_function_disable(pa->pf);
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	// Attached with the card on, as if the SCSI layer held the one
	// reference; dropping it powers the card down until a device opens.
	sc->sc_adapter.hba_enable = aic_pcmcia_enable;
	sc->sc_adapter.hba_refs = 1;
	// The handle must be stored before the reference is dropped below: the power-down branch of
	// aic_pcmcia_enable does nothing while sc_ih is null.
	psc->sc_ih = pcmcia_intr_establish(pa->pf, IPL_BIO, aicintr, sc);
	aicattach(sc);
	scsipi_adapter_delref(&sc->sc_adapter);
	psc->sc_state = AIC_PCMCIA_ATTACHED;
}

int
aic_pcmcia_detach(device_t self, int flags)
{
	struct aic_pcmcia_softc *psc = (struct aic_pcmcia_softc *)device_private(self);
	// A failed attach has already released what it took.
	if (psc->sc_state != AIC_PCMCIA_ATTACHED)
		return 0;
	// The core goes first because it can refuse; the card then stays configured and powered as it
	// was.
	const int error = aic_detach(self, flags);
	if (error)
		return error;
	if (psc->sc_ih != nullptr) {
		pcmcia_function_disable(psc->sc_pf);
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
	}
	pcmcia_function_unconfigure(psc->sc_pf);
	return 0;
}

} // namespace

struct cfattach aic_pcmcia_ca = {
	"aic_pcmcia", {nullptr, nullptr}, sizeof(struct aic_pcmcia_softc), DEV_PRIV_SEPARATE,
	aic_pcmcia_match, aic_pcmcia_attach, aic_pcmcia_detach, nullptr, nullptr, nullptr,
};
