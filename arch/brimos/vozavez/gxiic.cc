// The module's I2C unit on the on-chip bus, with the I2C bus under it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/vozavez/gxiicvar.h"

namespace {

int
iicbus_print(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("iic at %s", pnp);
	return UNCONF;
}

int
gxiicmatch(device_t, cfdata_t cf, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (strcmp(cf->cf_name, pxa->pxa_name) != 0)
		return 0;
	pxa->pxa_size = PXA2X0_I2C_SIZE;
	return 1;
}

void
gxiicattach(device_t, device_t self, void *aux)
{
	struct gxiic_softc *sc = (struct gxiic_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	aprint_normal("\n");
	aprint_naive("\n");
	sc->sc_pxa_i2c.sc_dev = self;
	sc->sc_pxa_i2c.sc_iot = pxa->pxa_iot;
	sc->sc_pxa_i2c.sc_addr = pxa->pxa_addr;
	sc->sc_pxa_i2c.sc_size = pxa->pxa_size;
	sc->sc_pxa_i2c.sc_flags = 0;
	if (pxa2x0_i2c_attach_sub(&sc->sc_pxa_i2c) != 0) {
		aprint_error_dev(self, "unable to attach PXA I2C\n");
		return;
	}
	mutex_init(&sc->sc_buslock, MUTEX_DEFAULT, IPL_NONE);
	memset(&sc->sc_i2c, 0, sizeof(sc->sc_i2c));
	sc->sc_i2c.ic_cookie = sc;
	sc->sc_i2c.ic_acquire_bus = gxiic_acquire_bus;
	sc->sc_i2c.ic_release_bus = gxiic_release_bus;
	sc->sc_i2c.ic_exec = gxiic_exec;
	pxa2x0_i2c_open(&sc->sc_pxa_i2c);
	struct i2cbus_attach_args iba = {"i2c", &sc->sc_i2c};
	(void)config_found_ia(self, "i2cbus", &iba, iicbus_print);
	pxa2x0_i2c_close(&sc->sc_pxa_i2c);
}

} // namespace

int
gxiic_acquire_bus(void *cookie, int)
{
	struct gxiic_softc *sc = (struct gxiic_softc *)cookie;
	mutex_enter(&sc->sc_buslock);
	pxa2x0_i2c_open(&sc->sc_pxa_i2c);
	return 0;
}

void
gxiic_release_bus(void *cookie, int)
{
	struct gxiic_softc *sc = (struct gxiic_softc *)cookie;
	pxa2x0_i2c_close(&sc->sc_pxa_i2c);
	mutex_exit(&sc->sc_buslock);
}

// The shapes a transaction may take: at most one command byte and two
// data bytes, or the address alone; -1 for any other.
int
gxiic_exec(void *cookie, i2c_op_t op, i2c_addr_t addr, const void *vcmd, size_t cmdlen,
    void *vbuf, size_t buflen, int)
{
	struct gxiic_softc *sc = (struct gxiic_softc *)cookie;
	struct pxa2x0_i2c_softc *psc = &sc->sc_pxa_i2c;
	const u_char *cmd = (const u_char *)vcmd;
	u_char *buf = (u_char *)vbuf;
	const u_char slave = (u_char)addr;
	if (cmdlen == 0 && buflen == 0)
		return pxa2x0_i2c_quick(psc, slave, I2C_OP_READ_P(op) ? 1 : 0);
	if (I2C_OP_READ_P(op)) {
		if (cmdlen == 0 && buflen == 1)
			return pxa2x0_i2c_read(psc, slave, &buf[0]);
		if (cmdlen != 1 || (buflen != 1 && buflen != 2))
			return -1;
		int rv = pxa2x0_i2c_write(psc, slave, cmd[0]);
		for (size_t i = 0; rv == 0 && i < buflen; i++)
			rv = pxa2x0_i2c_read(psc, slave, &buf[i]);
		return rv;
	}
	if (cmdlen == 0 && buflen == 1)
		return pxa2x0_i2c_write(psc, slave, buf[0]);
	if (cmdlen != 1)
		return -1;
	if (buflen == 1) {
		const int rv = pxa2x0_i2c_write(psc, slave, cmd[0]);
		return rv != 0 ? rv : pxa2x0_i2c_write(psc, slave, buf[0]);
	}
	if (buflen == 2) {
		const int rv = pxa2x0_i2c_write(psc, slave, cmd[0]);
		return rv != 0 ? rv : pxa2x0_i2c_write_2(psc, slave, (u_short)(buf[0] << 8 | buf[1]));
	}
	return -1;
}

struct cfattach gxiic_ca = {
	"gxiic", {nullptr, nullptr}, sizeof(struct gxiic_softc), DEV_PRIV_SEPARATE,
	gxiicmatch, gxiicattach, nullptr, nullptr, nullptr, nullptr,
};
