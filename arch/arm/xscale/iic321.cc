// The i80321's I2C units on its "iopxs" attribute: their GPIO pins handed
// to them, then the common controller.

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

// Writes v as it stands, without adding sc_icr, so iic321_setup can use it to clear the whole
// register.
inline void
icr_write(struct iopiic_softc *sc, uint32_t v)
{
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_ICR, v);
}

int
iic321_match(device_t, cfdata_t cf, void *aux)
{
	const struct iopxs_attach_args *ia = (const struct iopxs_attach_args *)aux;
	// The name is the sole test, so the register offset plays no part in the match; iic321_setup
	// looks at it later.
	return strcmp(cf->cf_name, ia->ia_name) == 0;
}

void
iic321_attach(device_t parent, device_t self, void *aux)
{
	struct iopiic_softc *sc = (struct iopiic_softc *)device_private(self);
	sc->sc_dev = self;
	// sc_dev is set first because the setup's error message names the device. On failure no I2C
	// bus is offered.
	if (iic321_setup(sc, (const struct iopxs_attach_args *)aux) != 0)
		return;
	iopiic_attach(sc);
}

} // namespace

struct cfattach iopiic_ca = {
	"iopiic", {nullptr, nullptr}, sizeof(struct iopiic_softc), DEV_PRIV_SEPARATE,
	iic321_match, iic321_attach, nullptr, nullptr, nullptr, nullptr,
};

int
iic321_setup(struct iopiic_softc *sc, const struct iopxs_attach_args *ia)
{
	aprint_naive(": I2C controller\n");
	aprint_normal(": I2C controller\n");
	sc->sc_st = ia->ia_st;
	const int error = bus_space_subregion(sc->sc_st, ia->ia_sh, ia->ia_offset, ia->ia_size,
	    &sc->sc_ioh);
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "unable to subregion registers, error = %d\n", error);
		return error;
	}
	// The unit's pins go to it: inputs, driven low when outputs.
	const uint8_t gpio_bits = ia->ia_offset == 0x1680 ? 0xc0 : 0x30;
	// The unit at offset 0x1680 has pins 6 and 7 (0xc0), one at another offset pins 4 and 5
	// (0x30). The value goes first, so it is already 0 when the direction changes.
	i80321_gpio_set_val(gpio_bits, 0);
	i80321_gpio_set_direction(gpio_bits, 0);

	mutex_init(&sc->sc_buslock, MUTEX_DEFAULT, IPL_NONE);
	// The base value is 0x80 | 0x20 | 0x40 = 0xE0. The register is cleared before the slave
	// address is written, and the unit is enabled only after that.
	sc->sc_icr = IIC_ICR_GCD | IIC_ICR_SCLE | IIC_ICR_IUE;
	icr_write(sc, 0);
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_ISAR, 0);
	icr_write(sc, sc->sc_icr);
	return 0;
}

