// The IrDA frame device: exclusive open, the link parameters checked
// against the driver's speeds, whole frames read and written through the
// driver's methods.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/pmf.h"
#include "sys/poll.h"
#include "sys/ttycom.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "dev/ir/ir.h"
#include "dev/ir/irframevar.h"

namespace {

// Pairs a speed in bits per second with its bit in the driver's speed mask. irf_set_params needs
// both forms: callers give the number, while sc_speedmask holds bits.
struct speed_bit {
	unsigned int speed;
	unsigned int bit;
};
const speed_bit irf_speeds[] = {
	{2400, IRDA_SPEED_2400}, {9600, IRDA_SPEED_9600}, {19200, IRDA_SPEED_19200},
	{38400, IRDA_SPEED_38400}, {57600, IRDA_SPEED_57600}, {115200, IRDA_SPEED_115200},
	{576000, IRDA_SPEED_576000}, {1152000, IRDA_SPEED_1152000},
	{4000000, IRDA_SPEED_4000000}, {16000000, IRDA_SPEED_16000000},
};

irframe_softc *
irframe_unit(dev_t dev)
{
	return (irframe_softc *)device_lookup_private(&irframe_cd, (int)minor(dev));
}

// The unit, or nullptr with the error of a device not usable now.
irframe_softc *
irframe_usable(dev_t dev, int *error)
{
	irframe_softc *sc = irframe_unit(dev);
	if (sc == nullptr) {
		*error = ENXIO;
		return nullptr;
	}
	// An unopened unit is refused here along with an inactive one, so irframeopen and irframeclose
	// use irframe_unit instead and make their own checks.
	if (!device_is_active(sc->sc_dev) || !sc->sc_open) {
		*error = EIO;
		return nullptr;
	}
	*error = 0;
	return sc;
}

// Checks the limits and the speed, offers the values to the driver, and records them once it
// agrees, so a failure at any step leaves sc_params unchanged. The ioctl requests and the reset on
// open both come through here.
int
irf_set_params(irframe_softc *sc, const struct irda_params *p)
{
	if (p->maxsize > IRDA_MAX_FRAME_SIZE || p->ebofs > IRDA_MAX_EBOFS)
		return EINVAL;
	// Zero doubles as "speed not in the table", since no entry has a zero bit. With a mask of
	// 0x003f, 115200 gives 0x0020 and passes, 576000 gives 0x0040 and fails, and 12345 finds no
	// entry and fails too.
	unsigned int bit = 0;
	for (const speed_bit &s : irf_speeds)
		if (s.speed == p->speed)
			bit = s.bit;
	if (bit == 0 || (sc->sc_speedmask & bit) == 0)
		return EINVAL;
	// The method takes a pointer it may write through, so it gets a copy. Changes it makes there
	// are dropped: the caller's own values are recorded below.
	struct irda_params np = *p;
	if (sc->sc_methods->im_set_params != nullptr) {
		const int error = sc->sc_methods->im_set_params(sc->sc_handle, &np);
		if (error != 0)
			return error;
	}
	sc->sc_params.speed = p->speed;
	sc->sc_params.ebofs = p->ebofs;
	sc->sc_params.maxsize = p->maxsize;
	return 0;
}

int
irf_reset_params(irframe_softc *sc)
{
	const struct irda_params p = {IRDA_DEFAULT_SPEED, IRDA_DEFAULT_EBOFS, IRDA_DEFAULT_SIZE};
	return irf_set_params(sc, &p);
}

int
irframe_match(device_t, cfdata_t, void *aux)
{
	const struct ir_attach_args *ia = (const struct ir_attach_args *)aux;
	return ia->ia_type == IR_TYPE_IRFRAME ? 1 : 0;
}

void
irframe_attach(device_t, device_t self, void *aux)
{
	irframe_softc *sc = (irframe_softc *)device_private(self);
	const struct ir_attach_args *ia = (const struct ir_attach_args *)aux;
	sc->sc_dev = self;
	sc->sc_methods = (const struct irframe_methods *)ia->ia_methods;
	sc->sc_handle = ia->ia_handle;
	// Starts at zero so that a driver without im_get_speeds, or one that fails without writing a
	// mask, supports no speed; irf_set_params then answers EINVAL to every request.
	int mask = 0;
	if (sc->sc_methods->im_get_speeds != nullptr)
		(void)sc->sc_methods->im_get_speeds(sc->sc_handle, &mask);
	sc->sc_speedmask = (unsigned int)mask;
	const struct {
		unsigned int bits;
		const char *fmt;
	} classes[] = {{IRDA_SPEEDS_SIR, "%s SIR"}, {IRDA_SPEEDS_MIR, "%s MIR"},
	    {IRDA_SPEEDS_FIR, "%s FIR"}, {IRDA_SPEEDS_VFIR, "%s VFIR"}};
	// The first class printed follows a colon and later ones a comma: a mask of 0x00ff prints ":
	// SIR, MIR". With no speeds the line is just ended.
	const char *delim = ":";
	for (const auto &c : classes) {
		if ((sc->sc_speedmask & c.bits) == 0)
			continue;
		aprint_normal(c.fmt, delim);
		delim = ",";
	}
	aprint_normal("\n");
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

int
irframe_detach(device_t self, int)
{
	// Power management lets go of the device first; the vnodes are then revoked so that no open
	// descriptor outlives the unit.
	pmf_device_deregister(self);
	const int maj = cdevsw_lookup_major(&irframe_cdevsw);
	vdevgone(maj, device_unit(self), device_unit(self), VCHR);
	return 0;
}

} // namespace

int
irframeopen(dev_t dev, int flag, int mode, struct lwp *l)
{
	irframe_softc *sc = irframe_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (!device_is_active(sc->sc_dev))
		return EIO;
	// One opener at a time: the link parameters belong to the unit, so two users would overwrite
	// each other's settings.
	if (sc->sc_open)
		return EBUSY;
	if (sc->sc_methods->im_open != nullptr) {
		const int error = sc->sc_methods->im_open(sc->sc_handle, flag, mode, l);
		if (error != 0)
			return error;
	}
	// Marked open before the defaults are applied, and left open if they are refused, because the
	// result of the reset is ignored.
	sc->sc_open = 1;
	// A driver refusing the defaults keeps what it had.
	(void)irf_reset_params(sc);
	return 0;
}

int
irframeclose(dev_t dev, int flag, int mode, struct lwp *l)
{
	irframe_softc *sc = irframe_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	// Cleared before the driver is called, so the unit can be opened again even if im_close
	// returns an error. Activity is not checked, which lets a deactivated unit be closed.
	sc->sc_open = 0;
	if (sc->sc_methods->im_close == nullptr)
		return 0;
	return sc->sc_methods->im_close(sc->sc_handle, flag, mode, l);
}

int
irframeread(dev_t dev, struct uio *uio, int flag)
{
	int error;
	irframe_softc *sc = irframe_usable(dev, &error);
	if (sc == nullptr)
		return error;
	// The buffer must have room for the largest frame agreed, so that a frame is never cut short.
	// With the default of 386, a read of 385 bytes fails with EINVAL. The sign is tested first
	// because a negative count cast to size_t would look huge.
	if (uio->uio_resid < 0 || (size_t)uio->uio_resid < sc->sc_params.maxsize)
		return EINVAL;
	if (sc->sc_methods->im_read == nullptr)
		return ENODEV;
	return sc->sc_methods->im_read(sc->sc_handle, uio, flag);
}

int
irframewrite(dev_t dev, struct uio *uio, int flag)
{
	int error;
	irframe_softc *sc = irframe_usable(dev, &error);
	if (sc == nullptr)
		return error;
	// The reverse of the read test: one write is one frame, so it may be shorter than maxsize but
	// not longer. With the default, 386 bytes pass and 387 fail.
	if (uio->uio_resid < 0 || (size_t)uio->uio_resid > sc->sc_params.maxsize)
		return EINVAL;
	if (sc->sc_methods->im_write == nullptr)
		return ENODEV;
	return sc->sc_methods->im_write(sc->sc_handle, uio, flag);
}

int
irframeioctl(dev_t dev, u_long cmd, void *addr, int, struct lwp *)
{
	int error;
	irframe_softc *sc = irframe_usable(dev, &error);
	if (sc == nullptr)
		return error;
	const struct irframe_methods *m = sc->sc_methods;
	switch (cmd) {
	case FIONBIO:
		return 0;
	case IRDA_RESET_PARAMS:
		return irf_reset_params(sc);
	case IRDA_SET_PARAMS:
		return irf_set_params(sc, (const struct irda_params *)addr);
	// Asks the driver afresh instead of returning sc_speedmask, the value saved at attach that
	// irf_set_params checks against.
	case IRDA_GET_SPEEDMASK:
		return m->im_get_speeds != nullptr ? m->im_get_speeds(sc->sc_handle, (int *)addr) :
		    EOPNOTSUPP;
	case IRDA_GET_TURNAROUNDMASK:
		return m->im_get_turnarounds != nullptr ?
		    m->im_get_turnarounds(sc->sc_handle, (int *)addr) : EOPNOTSUPP;
	default:
		return EINVAL;
	}
}

int
irframepoll(dev_t dev, int events, struct lwp *l)
{
	int error;
	irframe_softc *sc = irframe_usable(dev, &error);
	// An unusable unit reports POLLHUP, since poll returns event bits and has no place for the
	// error number.
	if (sc == nullptr)
		return POLLHUP;
	if (sc->sc_methods->im_poll == nullptr)
		return 0;
	return sc->sc_methods->im_poll(sc->sc_handle, events, l);
}

int
irframekqfilter(dev_t dev, struct knote *kn)
{
	int error;
	irframe_softc *sc = irframe_usable(dev, &error);
	// Both an unusable unit and a driver without a filter give EPERM; the code from irframe_usable
	// is not passed on.
	if (sc == nullptr || sc->sc_methods->im_kqfilter == nullptr)
		return EPERM;
	return sc->sc_methods->im_kqfilter(sc->sc_handle, kn);
}

const struct cdevsw irframe_cdevsw = {
	irframeopen, irframeclose, irframeread, irframewrite, irframeioctl, nullptr,
	nullptr, irframepoll, nullptr, irframekqfilter, 0,
};
DEVSW_RECORD(irframe, nullptr, &irframe_cdevsw);

struct cfattach irframe_ca = {
	"irframe", {nullptr, nullptr}, sizeof(irframe_softc), DEV_PRIV_SEPARATE, irframe_match,
	irframe_attach, irframe_detach, nullptr, nullptr, nullptr,
};
