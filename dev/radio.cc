// The radio tuner class: three requests on a character device turned into
// calls of the tuner driver's methods. The class keeps no tuner state.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/poll.h"
#include "sys/vnode.h"
#include "dev/radio_if.h"

namespace {

// Per-unit state, filled once in radioattach: the driver's own handle, passed back as first
// argument of each method, and its method table.
struct radio_softc {
	void *hw_softc;
	device_t sc_dev;
	const struct radio_hw_if *hw_if;
};

// The minor number is the unit number. Null when no such unit is attached, which the callers turn
// into ENXIO.
radio_softc *
radio_unit(dev_t dev)
{
	return (radio_softc *)device_lookup_private(&radio_cd, (int)minor(dev));
}

int
radioprint(void *, const char *pnp)
{
	// A non-null pnp means that no driver took the device, so the parent's name has to be printed
	// as well.
	if (pnp != nullptr)
		aprint_normal("radio at %s", pnp);
	return UNCONF;
}

int
radioprobe(device_t, cfdata_t, void *)
{
	// Accepts whatever it is offered; the choice is left to the configuration.
	return 1;
}

void
radioattach(device_t, device_t self, void *aux)
{
	radio_softc *sc = (radio_softc *)device_private(self);
	const struct radio_attach_args *sa = (const struct radio_attach_args *)aux;
	aprint_naive("\n");
	aprint_normal("\n");
	sc->hw_softc = sa->hdl;
	sc->hw_if = sa->hwif;
	sc->sc_dev = self;
}

int
radiodetach(device_t self, int)
{
	const int maj = cdevsw_lookup_major(&radio_cdevsw);
	// Revokes the open device nodes of this unit alone: the first and last minor are both the unit
	// number.
	vdevgone(maj, device_unit(self), device_unit(self), VCHR);
	return 0;
}

int
radio_noio(dev_t, struct uio *, int)
{
	return ENODEV;
}

} // namespace

device_t
radio_attach_mi(const struct radio_hw_if *rhwp, void *hdlp, device_t dev)
{
	// The record lives on this stack frame, so radioattach copies both pointers out of it and
	// keeps no reference to it.
	struct radio_attach_args arg = {rhwp, hdlp};
	return config_found_ia(dev, "radiodev", &arg, radioprint);
}

int
radioopen(dev_t dev, int flags, int fmt, struct lwp *l)
{
	radio_softc *sc = radio_unit(dev);
	if (sc == nullptr || sc->hw_if == nullptr)
		return ENXIO;
	// The open and close methods are optional; a driver without them needs no setup, so the call
	// succeeds.
	if (sc->hw_if->open == nullptr)
		return 0;
	return sc->hw_if->open(sc->hw_softc, flags, fmt, l);
}

int
radioclose(dev_t dev, int flags, int fmt, struct lwp *l)
{
	radio_softc *sc = radio_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->hw_if == nullptr || sc->hw_if->close == nullptr)
		return 0;
	return sc->hw_if->close(sc->hw_softc, flags, fmt, l);
}

// Tells two refusals apart: a known request whose method the driver lacks gives EOPNOTSUPP, an
// unknown request EINVAL.
int
radioioctl(dev_t dev, u_long cmd, void *data, int, struct lwp *)
{
	radio_softc *sc = radio_unit(dev);
	if (sc == nullptr || sc->hw_if == nullptr)
		return ENXIO;
	const struct radio_hw_if *hw = sc->hw_if;
	switch (cmd) {
	case RIOCGINFO:
		if (hw->get_info == nullptr)
			return EOPNOTSUPP;
		return hw->get_info(sc->hw_softc, (struct radio_info *)data);
	case RIOCSINFO:
		if (hw->set_info == nullptr)
			return EOPNOTSUPP;
		return hw->set_info(sc->hw_softc, (struct radio_info *)data);
	case RIOCSSRCH:
		if (hw->search == nullptr)
			return EOPNOTSUPP;
		// The search direction is passed by value, unlike the information record, which the driver
		// reads or fills in place.
		return hw->search(sc->hw_softc, *(int *)data);
	default:
		return EINVAL;
	}
}

// Returns at once with the requested read and write bits, so a poller never sleeps here.
int
radiopoll(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
}

const struct cdevsw radio_cdevsw = {
	radioopen, radioclose, radio_noio, radio_noio, radioioctl, nullptr, nullptr,
	radiopoll, nullptr, seltrue_kqfilter, 0,
};
DEVSW_RECORD(radio, nullptr, &radio_cdevsw);

// Autoconfiguration allocates the softc by the size given here, apart from the device_t, and
// device_private finds it.
struct cfattach radio_ca = {
	"radio", {nullptr, nullptr}, sizeof(radio_softc), DEV_PRIV_SEPARATE, radioprobe,
	radioattach, radiodetach, nullptr, nullptr, nullptr,
};
