// The i80312's I2C unit on its "iopxs" attribute: the unit set up with
// its clock count, then the common controller.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "lib/libkern/libkern.h"
#include "dev/i2c/i2cvar.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/arm/xscale/iopiicvar.h"

namespace {

// Attaches the I2C unit that i80312_attach offers by name: match compares that name, and attach
// maps the unit's registers, programs them and hands the softc to the shared iopiic_attach.
constexpr bus_size_t IIC_ICCR = 0x10;	// clock count
constexpr uint32_t I80312_IIC_CLOCK_COUNT = 500;

int
iic312_match(device_t, cfdata_t cf, void *aux)
{
	const struct iopxs_attach_args *ia = (const struct iopxs_attach_args *)aux;
	return strcmp(cf->cf_name, ia->ia_name) == 0;
}

void
iic312_attach(device_t, device_t self, void *aux)
{
	struct iopiic_softc *sc = (struct iopiic_softc *)device_private(self);
	const struct iopxs_attach_args *ia = (const struct iopxs_attach_args *)aux;

	sc->sc_dev = self;
	aprint_naive(": I2C controller\n");
	aprint_normal(": I2C controller\n");
	sc->sc_st = ia->ia_st;
	const int error = bus_space_subregion(sc->sc_st, ia->ia_sh, ia->ia_offset, ia->ia_size,
	    &sc->sc_ioh);
	// Leaves before the lock exists and before iopiic_attach, so no I2C bus appears on a unit
	// whose registers can't be reached.
	if (error != 0) {
		aprint_error_dev(self, "unable to subregion registers, error = %d\n", error);
		return;
	}
	mutex_init(&sc->sc_buslock, MUTEX_DEFAULT, IPL_NONE);
	sc->sc_icr = IIC_ICR_GCD | IIC_ICR_SCLE | IIC_ICR_IUE;
	// The control register is cleared first and gets its working value last, so the clock count
	// and ISAR change while the unit is off.
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_ICR, 0);
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_ICCR, I80312_IIC_CLOCK_COUNT);
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_ISAR, 0);
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_ICR, sc->sc_icr);
	iopiic_attach(sc);
}

} // namespace

// The softc is allocated apart from the device_t, which is why attach fetches it with
// device_private. The null slots mean the driver has no detach.
struct cfattach iopiic_ca = {
	"iopiic", {nullptr, nullptr}, sizeof(struct iopiic_softc), DEV_PRIV_SEPARATE,
	iic312_match, iic312_attach, nullptr, nullptr, nullptr, nullptr,
};
