// The consumer-IR class: exclusive open, a stored parameter word and
// poll; reads and writes go straight to the receiver driver.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/module.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/ttycom.h"
#include "sys/vnode.h"
#include "machine/intr.h"
#include "dev/ir/ir.h"
#include "dev/ir/cirvar.h"

namespace {

// The unit, or nullptr with ENXIO (no unit) or EIO (not active).
cir_softc *
cir_unit(dev_t dev, int *error, bool need_active = true)
{
	cir_softc *sc = (cir_softc *)device_lookup_private(&cir_cd, (int)minor(dev));
	if (sc == nullptr) {
		*error = ENXIO;
		return nullptr;
	}
	// circlose passes need_active as false, so a unit that autoconfiguration has deactivated can
	// still be closed; the other entry points get EIO for it.
	if (need_active && !device_is_active(sc->sc_dev)) {
		*error = EIO;
		return nullptr;
	}
	*error = 0;
	return sc;
}

// Both infrared classes attach through the same arguments, so ia_type decides which one takes the
// child: 1 accepts IR_TYPE_CIR, 0 leaves the offer to another driver.
int
cir_match(device_t, cfdata_t, void *aux)
{
	const struct ir_attach_args *ia = (const struct ir_attach_args *)aux;
	return ia->ia_type == IR_TYPE_CIR ? 1 : 0;
}

void
cir_attach(device_t, device_t self, void *aux)
{
	cir_softc *sc = (cir_softc *)device_private(self);
	const struct ir_attach_args *ia = (const struct ir_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_methods = (const struct cir_methods *)ia->ia_methods;
	sc->sc_handle = ia->ia_handle;
	// cirpoll records waiting threads here, so it must be initialised before the unit can be
	// polled; cir_detach destroys it.
	selinit(&sc->sc_rdsel);
	aprint_naive("\n");
	aprint_normal("\n");
}

int
cir_detach(device_t self, int)
{
	cir_softc *sc = (cir_softc *)device_private(self);
	const int maj = cdevsw_lookup_major(&cir_cdevsw);
	// Revoking the unit's open vnodes comes before seldestroy, because a descriptor still in use
	// could otherwise reach sc_rdsel through cirpoll after it was destroyed.
	vdevgone(maj, device_unit(self), device_unit(self), VCHR);
	seldestroy(&sc->sc_rdsel);
	return 0;
}

} // namespace

int
ciropen(dev_t dev, int flag, int mode, struct lwp *l)
{
	int error;
	cir_softc *sc = cir_unit(dev, &error);
	if (sc == nullptr)
		return error;
	if (sc->sc_open)
		return EBUSY;
	// Items counted for an earlier opener must not make the first poll of this one report readable
	// data. The reset precedes im_open, so a driver that starts counting there keeps its count.
	sc->sc_rdframes = 0;
	if (sc->sc_methods->im_open != nullptr) {
		error = sc->sc_methods->im_open(sc->sc_handle, flag, mode, l);
		if (error != 0)
			return error;
	}
	// Set after im_open has succeeded, so a refused open leaves the unit free for the next caller.
	sc->sc_open = 1;
	return 0;
}

int
circlose(dev_t dev, int flag, int mode, struct lwp *l)
{
	int error;
	cir_softc *sc = cir_unit(dev, &error, false);
	if (sc == nullptr)
		return error;
	if (sc->sc_methods->im_close != nullptr)
		error = sc->sc_methods->im_close(sc->sc_handle, flag, mode, l);
	// The unit is released even when im_close fails; the error is still returned, but the next
	// open will not see EBUSY.
	sc->sc_open = 0;
	return error;
}

int
cirread(dev_t dev, struct uio *uio, int flag)
{
	int error;
	cir_softc *sc = cir_unit(dev, &error);
	if (sc == nullptr)
		return error;
	if (sc->sc_methods->im_read == nullptr)
		return ENODEV;
	return sc->sc_methods->im_read(sc->sc_handle, uio, flag);
}

int
cirwrite(dev_t dev, struct uio *uio, int flag)
{
	int error;
	cir_softc *sc = cir_unit(dev, &error);
	if (sc == nullptr)
		return error;
	if (sc->sc_methods->im_write == nullptr)
		return ENODEV;
	return sc->sc_methods->im_write(sc->sc_handle, uio, flag);
}

int
cirioctl(dev_t dev, u_long cmd, void *addr, int, struct lwp *)
{
	int error;
	cir_softc *sc = cir_unit(dev, &error);
	if (sc == nullptr)
		return error;
	switch (cmd) {
	case FIONBIO:
		return 0;
	case CIR_GET_PARAMS:
		*(struct cir_params *)addr = sc->sc_params;
		return 0;
	// The driver works on a copy and may change it. What it leaves there is stored and later
	// returned by CIR_GET_PARAMS; if it refuses, the old word stays in force. Without the method
	// the word is stored as given.
	case CIR_SET_PARAMS: {
		struct cir_params p = *(const struct cir_params *)addr;
		if (sc->sc_methods->im_setparams != nullptr) {
			error = sc->sc_methods->im_setparams(sc->sc_handle, &p);
			if (error != 0)
				return error;
		}
		sc->sc_params = p;
		return 0;
	}
	default:
		return EINVAL;
	}
}

int
cirpoll(dev_t dev, int events, struct lwp *l)
{
	int error;
	cir_softc *sc = cir_unit(dev, &error);
	if (sc == nullptr)
		return POLLERR;
	int revents = events & (POLLIN | POLLRDNORM);
	// The count is tested and the thread recorded at spltty, so an interrupt blocked at that level
	// cannot add an item between the two steps and leave the thread asleep with data waiting.
	const int s = spltty();
	// Write events were masked out above, so a request for POLLIN and POLLOUT with one item queued
	// returns POLLIN, and with none queued returns 0 after selrecord.
	if (revents != 0 && sc->sc_rdframes < 1) {
		selrecord(l, &sc->sc_rdsel);
		revents = 0;
	}
	splx(s);
	return revents;
}

const struct cdevsw cir_cdevsw = {
	ciropen, circlose, cirread, cirwrite, cirioctl, nullptr, nullptr, cirpoll, nullptr,
	seltrue_kqfilter, 0,
};
DEVSW_RECORD(cir, nullptr, &cir_cdevsw);

struct cfattach cir_ca = {
	"cir", {nullptr, nullptr}, sizeof(cir_softc), DEV_PRIV_SEPARATE, cir_match, cir_attach,
	cir_detach, nullptr, nullptr, nullptr,
};

// Linked in and attached by configuration: nothing to register.
int
cir_modcmd(int cmd, void *)
{
	return module_cmd_nothing(cmd);
}

MODULE(MODULE_CLASS_DRIVER, cir, nullptr);
