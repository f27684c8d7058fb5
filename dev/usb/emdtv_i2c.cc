// The EM28xx's I2C master: request 2 reads, and writes with a stop
// condition, request 3 writes without one; register 0x05 holds the status
// of the last transfer. Addresses are the 8-bit bus addresses.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "dev/usb/emdtvvar.h"

namespace {

constexpr uint8_t EMDTV_I2C_STATUS = 0x05;

bool
emdtv_i2c_status_ok(struct emdtv_softc *sc, const char *what)
{
	if (emdtv_read_1(sc, 0, EMDTV_I2C_STATUS) == 0)
		return true;
	printf("%s failed\n", what);
	return false;
}

int
emdtv_i2c_acquire_bus(void *v, int)
{
	mutex_enter(&((struct emdtv_softc *)v)->sc_i2c_lock);
	return 0;
}

void
emdtv_i2c_release_bus(void *v, int)
{
	mutex_exit(&((struct emdtv_softc *)v)->sc_i2c_lock);
}

int
emdtv_i2c_exec(void *v, i2c_op_t op, i2c_addr_t addr, const void *cmd, size_t cmdlen, void *buf,
    size_t len, int)
{
	struct emdtv_softc *sc = (struct emdtv_softc *)v;
	if (I2C_OP_WRITE_P(op)) {
		(void)emdtv_write_multi_1(sc, I2C_OP_STOP_P(op) ? 2 : 3, (uint8_t)addr,
		    (const uint8_t *)cmd, (uint16_t)cmdlen);
		(void)emdtv_i2c_status_ok(sc, "emdtv_i2c_send");
		return 0;
	}
	// A read the bridge refused filled nothing, and the status register
	// still tells of the transfer before it.
	if (len > 0) {
		if (!emdtv_read_multi_1(sc, 2, (uint8_t)addr, (uint8_t *)buf, (uint16_t)len))
			return ENXIO;
		return emdtv_i2c_status_ok(sc, "emdtv_i2c_recv") ? 0 : ENXIO;
	}
	uint8_t probe = 0;
	if (!emdtv_read_multi_1(sc, 2, (uint8_t)addr, &probe, 1))
		return ENXIO;
	return emdtv_i2c_status_ok(sc, "emdtv_i2c_check") ? 0 : ENXIO;
}

} // namespace

void
emdtv_i2c_attach(struct emdtv_softc *sc)
{
	mutex_init(&sc->sc_i2c_lock, MUTEX_DEFAULT, IPL_NONE);
	memset(&sc->sc_i2c, 0, sizeof(sc->sc_i2c));
	sc->sc_i2c.ic_cookie = sc;
	sc->sc_i2c.ic_acquire_bus = emdtv_i2c_acquire_bus;
	sc->sc_i2c.ic_release_bus = emdtv_i2c_release_bus;
	sc->sc_i2c.ic_exec = emdtv_i2c_exec;
}
