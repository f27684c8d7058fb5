// Multi-port serial cards: one UART per I/O space of the card's entry,
// attached below the card as com ports; the card is powered while any
// port is open and its one interrupt serves every port.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

// Equals the size of the iospace array in a configuration entry, because port i uses I/O space i.
constexpr int NSLAVES = 8;
constexpr int PCMCOMCF_SLAVE = 0;

// One per card, shared by its ports. sc_enabled_count counts the users of the card's power and
// interrupt, and sc_ih is non-null while the handler is installed. sc_state turns 3 at the end of
// a complete attach, which is how detach knows there is something to undo.
struct pcmcom_softc {
	device_t	 sc_dev;
	struct pcmcia_function *sc_pf;
	void		*sc_ih;
	int		 sc_enabled_count;
	device_t	 sc_slaves[NSLAVES];
	int		 sc_nslaves;
	int		 sc_state;
};

struct pcmcom_attach_args {
	bus_space_tag_t	 pca_iot;
	bus_space_handle_t pca_ioh;
	int		 pca_slave;
};

const struct pcmcia_product pcmcom_products[] = {
	{0x0104, 0x0006, {}},
};

// A table hit returns 2, which outranks a driver that answers 1 for the same card.
int
pcmcom_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	return pcmcia_product_lookup(pa, pcmcom_products, __arraycount(pcmcom_products),
	    sizeof(pcmcom_products[0]), nullptr) != nullptr ? 2 : 0;
}

// The upper bound keeps sc_nslaves, copied from this count, inside sc_slaves.
int
pcmcom_validate_config(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace < 1 ||
	    cfe->num_iospace > NSLAVES)
		return EINVAL;
	return 0;
}

// Asks each attached port in turn and ORs the answers, as more than one may have raised the shared
// line. Empty slots occur while attach is still filling the array and after a port has gone. A
// count of 0 means the card is off or going off, so the ports' registers are left alone.
int
pcmcom_intr(void *arg)
{
	struct pcmcom_softc *sc = (struct pcmcom_softc *)arg;
	if (sc->sc_enabled_count == 0)
		return 0;
	int rv = 0;
	for (int i = 0; i < sc->sc_nslaves; i++)
		if (sc->sc_slaves[i] != nullptr)
			rv |= comintr(device_private(sc->sc_slaves[i]));
	return rv;
}

// The first user installs the handler and powers the function; later ones just add to the count.
// The count goes up before the handler is installed, so pcmcom_intr does not turn away an early
// interrupt. Both failure paths take the count back, so the next caller starts afresh.
int
pcmcom_enable(struct pcmcom_softc *sc)
{
	if (sc->sc_enabled_count++ > 0)
		return 0;
	sc->sc_ih = pcmcia_intr_establish(sc->sc_pf, IPL_SERIAL, pcmcom_intr, sc);
	if (sc->sc_ih == nullptr) {
		sc->sc_enabled_count--;
		return EIO;
	}
	const int error = pcmcia_function_enable(sc->sc_pf);
	if (error) {
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
		sc->sc_enabled_count--;
	}
	return error;
}

// The last user out turns the function off before removing the handler, so that a live card does
// not lose its handler. Calls must pair with successful pcmcom_enable calls, or the count goes
// wrong.
void
pcmcom_disable(struct pcmcom_softc *sc)
{
	if (--sc->sc_enabled_count != 0)
		return;
	pcmcia_function_disable(sc->sc_pf);
	pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
	sc->sc_ih = nullptr;
}

int
pcmcom_print(void *aux, const char *pnp)
{
	struct pcmcom_attach_args *pca = (struct pcmcom_attach_args *)aux;
	if (pnp)
		aprint_normal("com at %s", pnp);
	aprint_normal(" slave %d", pca->pca_slave);
	return UNCONF;
}

void
pcmcom_attach(device_t, device_t self, void *aux)
{
	struct pcmcom_softc *sc = (struct pcmcom_softc *)device_private(self);
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_pf = pa->pf;
	const int error = pcmcia_function_configure(pa->pf, pcmcom_validate_config);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	sc->sc_nslaves = cfe->num_iospace;
	// Holds the card on while the ports attach, since they touch their registers; the matching
	// pcmcom_disable after the loop leaves it off until a port is opened.
	if (pcmcom_enable(sc) != 0) {
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	for (int i = 0; i < sc->sc_nslaves; i++) {
		aprint_normal("%s: slave %d\n", device_xname(self), i);
		struct pcmcom_attach_args pca;
		pca.pca_iot = cfe->iospace[i].handle.iot;
		pca.pca_ioh = cfe->iospace[i].handle.ioh;
		pca.pca_slave = i;
		// The port number as a locator, so a configuration can tie a com unit to a particular
		// slave.
		int locs[1] = {i};
		sc->sc_slaves[i] = config_found_sm_loc(self, "pcmcom", locs, &pca, pcmcom_print,
		    config_stdsubmatch);
	}
	pcmcom_disable(sc);
	sc->sc_state = 3;
}

int
pcmcom_detach(device_t self, int flags)
{
	struct pcmcom_softc *sc = (struct pcmcom_softc *)device_private(self);
	if (sc->sc_state != 3)
		return 0;
	// A port that refuses stops the loop with the function still configured, so the remaining
	// ports keep working. A later attempt skips the slots already emptied.
	for (int i = sc->sc_nslaves - 1; i >= 0; i--) {
		if (sc->sc_slaves[i] == nullptr)
			continue;
		const int error = config_detach(sc->sc_slaves[i], flags);
		if (error)
			return error;
	}
	pcmcia_function_unconfigure(sc->sc_pf);
	return 0;
}

// Autoconfiguration reports a departed child here. Clearing its slot keeps pcmcom_intr and
// pcmcom_detach from using a stale device.
void
pcmcom_childdet(device_t self, device_t child)
{
	struct pcmcom_softc *sc = (struct pcmcom_softc *)device_private(self);
	for (int i = 0; i < sc->sc_nslaves; i++)
		if (sc->sc_slaves[i] == child)
			sc->sc_slaves[i] = nullptr;
}

// A port of the card.
int
com_pcmcom_enable(struct com_softc *csc)
{
	device_t self = (device_t)csc->sc_port_dev;
	return pcmcom_enable((struct pcmcom_softc *)device_private(device_parent(self)));
}

void
com_pcmcom_disable(struct com_softc *csc)
{
	device_t self = (device_t)csc->sc_port_dev;
	pcmcom_disable((struct pcmcom_softc *)device_private(device_parent(self)));
}

int
com_pcmcom_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
com_pcmcom_attach(device_t, device_t self, void *aux)
{
	struct com_softc *sc = (struct com_softc *)device_private(self);
	struct pcmcom_attach_args *pca = (struct pcmcom_attach_args *)aux;

	sc->sc_xname = device_xname(self);
	sc->sc_unit = device_unit(self);
	sc->sc_port_dev = self;
	com_init_regs_stride(&sc->sc_regs, pca->pca_iot, pca->pca_ioh, (bus_addr_t)-1, 1);
	// Divided by the UART's fixed 16, this clock gives 115200 baud at divisor 1.
	sc->sc_frequency = 1843200;
	sc->sc_type = COM_TYPE_NORMAL;
	sc->enable = com_pcmcom_enable;
	sc->disable = com_pcmcom_disable;
	// True just for the attach: pcmcom_attach already holds the card on, so the port need not
	// enable it. It is cleared afterwards because that hold ends, and the first open must then go
	// through com_pcmcom_enable.
	sc->sc_enabled = true;
	com_attach_subr(sc);
	sc->sc_enabled = false;
}

int
com_pcmcom_detach(device_t self, int flags)
{
	return com_detach((struct com_softc *)device_private(self), flags);
}

} // namespace

struct cfattach pcmcom_ca = {
	"pcmcom", {nullptr, nullptr}, sizeof(struct pcmcom_softc), DEV_PRIV_SEPARATE, pcmcom_match,
	pcmcom_attach, pcmcom_detach, nullptr, nullptr, pcmcom_childdet,
};

struct cfattach com_pcmcom_ca = {
	"com_pcmcom", {nullptr, nullptr}, sizeof(struct com_softc), DEV_PRIV_SEPARATE,
	com_pcmcom_match, com_pcmcom_attach, com_pcmcom_detach, nullptr, nullptr, nullptr,
};
