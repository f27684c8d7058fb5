// The BCM2835's serial controllers as polled I2C masters. A read is a
// write transfer of the command bytes followed by a read transfer (the
// controller has no repeated start). Every wait is bounded: a device that
// never answers gives ETIMEDOUT with the controller cleaned up, so the
// next transfer starts from an idle controller.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_unitsvar.h"

namespace {

inline uint32_t
bsc_read(struct bsciic_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, o);
}

inline void
bsc_write(struct bsciic_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, o, v);
}

// Waits for the transfer to start (or, for one too short to be seen
// active, to have ended); false when the controller never shows either.
bool
bsc_wait_started(struct bsciic_softc *sc)
{
	for (uint32_t n = 0; n < BSC_POLL_BUDGET; n++)
		if (bsc_read(sc, BSC_S) & (BSC_S_TA | BSC_S_CLEAR))
			return true;
	return false;
}

bool
bsc_wait_idle(struct bsciic_softc *sc)
{
	for (uint32_t n = 0; n < BSC_POLL_BUDGET; n++)
		if ((bsc_read(sc, BSC_S) & BSC_S_TA) == 0)
			return true;
	return false;
}

// Writes back the sticky bits the status shows.
void
bsc_clear_status(struct bsciic_softc *sc)
{
	const uint32_t s = bsc_read(sc, BSC_S);
	if (s & BSC_S_CLEAR)
		bsc_write(sc, BSC_S, s & BSC_S_CLEAR);
}

// Feeds one phase's bytes to the FIFO: 0 when sent (or the transfer
// ended), EIO on a NACK or clock-stretch time-out, ETIMEDOUT when the
// status never moves.
int
bsc_write_phase(struct bsciic_softc *sc, const uint8_t *p, size_t len)
{
	size_t i = 0;
	for (uint32_t budget = BSC_POLL_BUDGET; budget > 0; budget--) {
		if (i == len)
			return 0;
		const uint32_t s = bsc_read(sc, BSC_S);
		if (s & (BSC_S_ERR | BSC_S_CLKT))
			return EIO;
		if (s & BSC_S_TXD) {
			bsc_write(sc, BSC_FIFO, p[i++]);
			continue;
		}
		if (s & BSC_S_DONE)
			return 0;
	}
	return i == len ? 0 : ETIMEDOUT;
}

// The FIFO is emptied before DONE ends the phase: the controller finishes
// the transfer while received bytes still wait in it.
int
bsc_read_phase(struct bsciic_softc *sc, uint8_t *p, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		uint32_t budget = BSC_POLL_BUDGET;
		for (;;) {
			if (budget-- == 0)
				return ETIMEDOUT;
			const uint32_t s = bsc_read(sc, BSC_S);
			if (s & (BSC_S_ERR | BSC_S_CLKT))
				return EIO;
			if (s & BSC_S_RXD) {
				p[i] = (uint8_t)bsc_read(sc, BSC_FIFO);
				break;
			}
			if (s & BSC_S_DONE)
				return 0;
		}
	}
	return 0;
}

// The end of a transfer: idle, DONE present, the sticky bits cleared.
int
bsc_finish(struct bsciic_softc *sc)
{
	if (!bsc_wait_idle(sc))
		return ETIMEDOUT;
	const uint32_t s = bsc_read(sc, BSC_S);
	KASSERTMSG((s & BSC_S_DONE) != 0, "(s & BSC_S_DONE) != 0");
	bsc_write(sc, BSC_S, s & BSC_S_CLEAR);
	return 0;
}

int
bsc_start(struct bsciic_softc *sc, i2c_addr_t addr, uint32_t dlen, uint32_t c)
{
	bsc_write(sc, BSC_DLEN, dlen);
	bsc_write(sc, BSC_A, addr & 0xFFFF);
	bsc_write(sc, BSC_C, c);
	return bsc_wait_started(sc) ? 0 : ETIMEDOUT;
}

} // namespace

u_int
bsciic_unit(bus_addr_t base)
{
	switch (base) {
	case BCM2835_BSC0_BASE: return 0;
	case BCM2835_BSC1_BASE: return 1;
	}
	return (u_int)-1;
}

void
bsciic_init(struct bsciic_softc *sc)
{
	mutex_init(&sc->sc_buslock, MUTEX_DEFAULT, IPL_NONE);
	bsc_write(sc, BSC_C, BSC_C_CLEAR);
	bsc_write(sc, BSC_S, BSC_S_CLEAR);
	bsc_write(sc, BSC_DIV, BSC_DIV_DEFAULT);
	memset(&sc->sc_i2c, 0, sizeof(sc->sc_i2c));
	sc->sc_i2c.ic_cookie = sc;
	sc->sc_i2c.ic_acquire_bus = bsciic_acquire_bus;
	sc->sc_i2c.ic_release_bus = bsciic_release_bus;
	sc->sc_i2c.ic_exec = bsciic_exec;
}

int
bsciic_acquire_bus(void *v, int)
{
	struct bsciic_softc *sc = (struct bsciic_softc *)v;
	mutex_enter(&sc->sc_buslock);
	bsc_write(sc, BSC_S, BSC_S_CLEAR);
	bsc_write(sc, BSC_C, BSC_C_I2CEN | BSC_C_CLEAR);
	KASSERTMSG((bsc_read(sc, BSC_S) & BSC_S_TA) == 0, "(s & BSC_S_TA) == 0");
	return 0;
}

void
bsciic_release_bus(void *v, int)
{
	struct bsciic_softc *sc = (struct bsciic_softc *)v;
	bsc_write(sc, BSC_C, BSC_C_CLEAR);
	mutex_exit(&sc->sc_buslock);
}

int
bsciic_exec(void *v, i2c_op_t op, i2c_addr_t addr, const void *cmdbuf, size_t cmdlen,
    void *databuf, size_t datalen, int)
{
	struct bsciic_softc *sc = (struct bsciic_softc *)v;
	const bool rd = I2C_OP_READ_P(op);

	KASSERTMSG((bsc_read(sc, BSC_S) & BSC_S_TA) == 0, "(s & BSC_S_TA) == 0");
	const uint32_t dlen = (uint32_t)(rd ? cmdlen : cmdlen + datalen);
	int error = bsc_start(sc, addr, dlen, BSC_C_I2CEN | BSC_C_ST | BSC_C_CLEAR);
	if (error == 0)
		error = bsc_write_phase(sc, (const uint8_t *)cmdbuf, cmdlen);
	if (error == 0 && !rd)
		error = bsc_write_phase(sc, (const uint8_t *)databuf, datalen);
	if (error == 0)
		error = bsc_finish(sc);
	if (error == 0 && rd) {
		KASSERTMSG(datalen >= 1, "dlen >= 1");
		error = bsc_start(sc, addr, (uint32_t)datalen,
		    BSC_C_I2CEN | BSC_C_ST | BSC_C_CLEAR | BSC_C_READ);
		if (error == 0)
			error = bsc_read_phase(sc, (uint8_t *)databuf, datalen);
		if (error == 0)
			error = bsc_finish(sc);
	}
	// Leave the controller idle whatever happened, for the next caller.
	bsc_write(sc, BSC_DLEN, 0);
	if (error == ETIMEDOUT) {
		// Disabling the controller ends the transfer the device holds.
		bsc_write(sc, BSC_C, BSC_C_CLEAR);
		bsc_write(sc, BSC_C, BSC_C_I2CEN | BSC_C_CLEAR);
	}
	(void)bsc_wait_idle(sc);
	bsc_clear_status(sc);
	return error;
}

namespace {

int
iicbus_print(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("iic at %s", pnp);
	return UNCONF;
}

int
bsciic_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "bcmbsc") == 0;
}

void
bsciic_attach(device_t, device_t self, void *aux)
{
	struct bsciic_softc *sc = (struct bsciic_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	const u_int unit = bsciic_unit(aaa->aaa_addr);
	aprint_naive(": BSC%u\n", unit);
	aprint_normal(": BSC%u\n", unit);
	sc->sc_dev = self;
	sc->sc_iot = aaa->aaa_iot;
	sc->sc_ios = aaa->aaa_size;
	if (bus_space_map(sc->sc_iot, aaa->aaa_addr, aaa->aaa_size, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map device\n");
		return;
	}
	const u_int pin = unit == 0 ? 0 : 2;
	bcm2835gpio_function_select(pin, BCM2835_GPIO_ALT0);
	bcm2835gpio_function_select(pin + 1, BCM2835_GPIO_ALT0);
	bsciic_init(sc);
	struct i2cbus_attach_args iba = {};
	iba.iba_tag = &sc->sc_i2c;
	(void)config_found_ia(self, "i2cbus", &iba, iicbus_print);
}

} // namespace

struct cfattach bsciic_ca = {
	"bsciic", {nullptr, nullptr}, sizeof(struct bsciic_softc), DEV_PRIV_SEPARATE,
	bsciic_match, bsciic_attach, nullptr, nullptr, nullptr, nullptr,
};
