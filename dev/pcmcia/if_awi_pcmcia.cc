// The PC Card attachment of awi: an I/O entry of at least 16 bytes, the
// card memory through a 32 KiB window when the entry has one, else
// through the I/O latch.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/awivar.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

enum : int { AWI_PCMCIA_ATTACHED = 3 };

// sc_awi must stay first, because the enable and disable hooks cast an awi_softc pointer back to
// this type.
struct awi_pcmcia_softc {
	struct awi_softc sc_awi;
	struct pcmcia_function *sc_pf;
	void *sc_ih;
	int sc_state;
};

const struct pcmcia_product awi_pcmcia_products[] = {
	{0x01EB, 0x0804, {nullptr, nullptr, nullptr, nullptr}},
	{0x01EB, 0x0807, {nullptr, nullptr, nullptr, nullptr}},
	{0x01EB, 0x0806, {nullptr, nullptr, nullptr, nullptr}},
	{PCMCIA_VENDOR_INVALID, PCMCIA_PRODUCT_INVALID, {"AMD", "Am79C930", nullptr, nullptr}},
	{PCMCIA_VENDOR_INVALID, PCMCIA_PRODUCT_INVALID, {"Icom", "SL-200", nullptr, nullptr}},
	{0x023D, 0x20C0, {nullptr, nullptr, nullptr, nullptr}},
	{0x0200, 0x0A01, {nullptr, nullptr, nullptr, nullptr}},
};
// Adding or removing a row has to change this number too, or the build stops.
static_assert(__arraycount(awi_pcmcia_products) == 7, "the card table has 7 rows");

int
awi_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = static_cast<struct pcmcia_attach_args *>(aux);
	return pcmcia_product_lookup(pa, awi_pcmcia_products, __arraycount(awi_pcmcia_products),
	    sizeof(awi_pcmcia_products[0]), nullptr) != nullptr ? 1 : 0;
}

// Memory is optional, but an entry that has it must offer a full window: a first memory space of
// 0x4000 bytes is refused, while an entry with no memory space passes and is run through I/O.
int
awi_pcmcia_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace < 1 ||
	    cfe->iospace[0].length < 16)
		return EINVAL;
	if (cfe->num_memspace > 0 && cfe->memspace[0].length < 0x8000)
		return EINVAL;
	return 0;
}

// Attach calls this directly and the core calls it as sc_enable. Failure leaves no handler behind.
int
awi_pcmcia_enable(struct awi_softc *sc)
{
	struct awi_pcmcia_softc *psc = reinterpret_cast<struct awi_pcmcia_softc *>(sc);
	// The handler is in place before the card gets power and can interrupt.
	psc->sc_ih = pcmcia_intr_establish(psc->sc_pf, IPL_NET, awi_intr, sc);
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

// Power goes first, so the card is off before its handler disappears.
void
awi_pcmcia_disable(struct awi_softc *sc)
{
	struct awi_pcmcia_softc *psc = reinterpret_cast<struct awi_pcmcia_softc *>(sc);
	pcmcia_function_disable(psc->sc_pf);
	if (psc->sc_ih != nullptr) {
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
	}
}

void
awi_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct awi_pcmcia_softc *psc = static_cast<struct awi_pcmcia_softc *>(device_private(self));
	struct awi_softc *sc = &psc->sc_awi;
	struct pcmcia_attach_args *pa = static_cast<struct pcmcia_attach_args *>(aux);
	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_dev = self;
	psc->sc_pf = pa->pf;
	int error = pcmcia_function_configure(pa->pf, awi_pcmcia_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	sc->sc_chip.sc_iot = cfe->iospace[0].handle.iot;
	sc->sc_chip.sc_ioh = cfe->iospace[0].handle.ioh;
	// I/O is the fallback. The memory tag, handle and offset are filled in only for an entry with
	// a memory space, and that also switches the mode.
	int mode = AM79C930_IO_MODE;
	if (cfe->num_memspace > 0) {
		sc->sc_chip.sc_memt = cfe->memspace[0].handle.memt;
		sc->sc_chip.sc_memh = cfe->memspace[0].handle.memh;
		sc->sc_chip.sc_memoff = cfe->memspace[0].offset;
		mode = AM79C930_MEM_MODE;
	}
	// The handles and the mode must be settled before this call; the banner below is read through
	// the chip's access operations.
	am79c930_chip_init(&sc->sc_chip, mode);
	if ((error = awi_pcmcia_enable(sc)) != 0) {
		aprint_error_dev(self, "couldn't enable, error=%d\n", error);
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	sc->sc_flags |= AWI_F_ENABLED;
	// The banner is in card memory, so it can be read only now that the card has power. It decides
	// whether the core is attached at all.
	char banner[AWI_BANNER_LEN];
	sc->sc_chip.sc_ops->read_bytes(&sc->sc_chip, AWI_BANNER, reinterpret_cast<uint8_t *>(banner),
	    sizeof(banner));
	if (awi_banner_ok(banner)) {
		sc->sc_enable = awi_pcmcia_enable;
		sc->sc_disable = awi_pcmcia_disable;
		sc->sc_flags |= AWI_F_CANSLEEP;
		// This failure undoes everything itself and returns. Both other outcomes, attached and
		// banner not accepted, share the shutdown below.
		if (awi_attach(sc) != 0) {
			aprint_error_dev(self, "failed to attach controller\n");
			sc->sc_flags &= ~AWI_F_ENABLED;
			awi_pcmcia_disable(sc);
			pcmcia_function_unconfigure(pa->pf);
			return;
		}
		psc->sc_state = AWI_PCMCIA_ATTACHED;
	}
	// Quiet until the interface comes up: the core held in reset posts
	// no interrupt, whether or not the socket keeps its power.
	am79c930_gcr_setbits(&sc->sc_chip, AM79C930_GCR_CORESET);
	// The reset bit above had to be written while the card still had power; the flag and the power
	// go after it.
	sc->sc_flags &= ~AWI_F_ENABLED;
	awi_pcmcia_disable(sc);
	// An attached card keeps its configuration for the next awi_pcmcia_enable. One whose banner
	// was not accepted gives it back, and detach will then have nothing to do.
	if (psc->sc_state != AWI_PCMCIA_ATTACHED)
		pcmcia_function_unconfigure(pa->pf);
}

int
awi_pcmcia_detach(device_t self, int)
{
	struct awi_pcmcia_softc *psc = static_cast<struct awi_pcmcia_softc *>(device_private(self));
	if (psc->sc_state != AWI_PCMCIA_ATTACHED)
		return 0;
	// The configuration is released only after the core has let go; on an error the state stays
	// attached.
	const int error = awi_detach(&psc->sc_awi);
	if (error)
		return error;
	pcmcia_function_unconfigure(psc->sc_pf);
	psc->sc_state = 0;
	return 0;
}

} // namespace

struct cfattach awi_pcmcia_ca = {
	"awi_pcmcia", {nullptr, nullptr}, sizeof(struct awi_pcmcia_softc), DEV_PRIV_SEPARATE,
	awi_pcmcia_match, awi_pcmcia_attach, awi_pcmcia_detach, awi_activate, nullptr, nullptr,
};
