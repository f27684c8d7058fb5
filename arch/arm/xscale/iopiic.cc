// The I/O processors' I2C units (the i80321's and the i80312's): polled
// byte-level transfers for the I2C layer, which drives each transaction
// byte by byte. Each chip's attachment is its own.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "lib/libkern/libkern.h"
#include "dev/i2c/i2cvar.h"
#include "arch/arm/xscale/i80321reg.h"
#include "arch/arm/xscale/iopiicvar.h"

namespace {

// Callers OR in sc_icr; without it a write would drop the enable bits set up by the attachment.
inline void
icr_write(struct iopiic_softc *sc, uint32_t v)
{
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_ICR, v);
}

inline uint32_t
isr_read(struct iopiic_softc *sc)
{
	return bus_space_read_4(sc->sc_st, sc->sc_ioh, IIC_ISR);
}

// Waits 110 us, then polls up to 100 times, 1 us apart. Returns 0 once a wanted bit is set, EIO on
// a bus error, ETIMEDOUT otherwise.
int
iopiic_wait(struct iopiic_softc *sc, uint32_t mask, int)
{
	delay(110);
	uint32_t isr = 0;
	for (int i = 0; i < 100; i++) {
		isr = isr_read(sc);
		if (isr & (mask | IIC_ISR_BED))
			break;
		delay(1);
	}
	int error = 0;
	// Lost arbitration counts only if the caller asked for it. With ISR 0x60, a byte write (mask
	// 0x60) gets EIO, while the address phase (mask 0x40) succeeds.
	if ((isr & IIC_ISR_BED) || ((isr & IIC_ISR_ALD) && (mask & IIC_ISR_ALD)))
		error = EIO;
	else if ((isr & mask & ~IIC_ISR_ALD) == 0)
		error = ETIMEDOUT;
	if (error != 0)
		aprint_error_dev(sc->sc_dev, "iopiic_wait, (%08x) error %d: ISR = 0x%08x\n",
		    mask, error, isr);
	// Writing the bits back clears them, on failure too, so the next wait does not see old status.
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_ISR, isr);
	return error;
}

int
iicbus_print(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("iic at %s", pnp);
	return UNCONF;
}

} // namespace

void
iopiic_controller_init(struct iopiic_softc *sc)
{
	struct i2c_controller *ic = &sc->sc_i2c;
	*ic = {};
	// Each callback casts this cookie back to the softc.
	ic->ic_cookie = sc;
	ic->ic_acquire_bus = iopiic_acquire_bus;
	ic->ic_release_bus = iopiic_release_bus;
	ic->ic_exec = nullptr;
	ic->ic_send_start = iopiic_send_start;
	ic->ic_send_stop = iopiic_send_stop;
	ic->ic_initiate_xfer = iopiic_initiate_xfer;
	ic->ic_read_byte = iopiic_read_byte;
	ic->ic_write_byte = iopiic_write_byte;
}

// The chip's attachment must have set the registers, sc_icr and the mutex first, since devices
// found here may use the bus at once.
void
iopiic_attach(struct iopiic_softc *sc)
{
	iopiic_controller_init(sc);
	struct i2cbus_attach_args iba = {"i2c", &sc->sc_i2c};
	(void)config_found_ia(sc->sc_dev, "i2cbus", &iba, iicbus_print);
}

int
iopiic_acquire_bus(void *cookie, int flags)
{
	struct iopiic_softc *sc = (struct iopiic_softc *)cookie;
	// Polled callers skip the mutex. Release must get the same I2C_F_POLL flag as acquire, or the
	// mutex is left held or released unheld.
	if (flags & I2C_F_POLL)
		return 0;
	mutex_enter(&sc->sc_buslock);
	return 0;
}

void
iopiic_release_bus(void *cookie, int flags)
{
	struct iopiic_softc *sc = (struct iopiic_softc *)cookie;
	if (flags & I2C_F_POLL)
		return;
	mutex_exit(&sc->sc_buslock);
}

// Start and stop wait a fixed 100 us without reading the status, so they always return 0.
int
iopiic_send_start(void *cookie, int flags)
{
	struct iopiic_softc *sc = (struct iopiic_softc *)cookie;
	icr_write(sc, sc->sc_icr | IIC_ICR_START);
	delay(100);
	return 0;
}

int
iopiic_send_stop(void *cookie, int flags)
{
	struct iopiic_softc *sc = (struct iopiic_softc *)cookie;
	icr_write(sc, sc->sc_icr | IIC_ICR_MA);
	delay(100);
	return 0;
}

// A NAK in the address phase is not seen here: the first data byte's
// transfer reports it.
int
iopiic_initiate_xfer(void *cookie, i2c_addr_t addr, int flags)
{
	struct iopiic_softc *sc = (struct iopiic_softc *)cookie;
	// 0x78-0x7F begin a 10-bit address.
	if ((addr & 0x78) == 0x78)
		return EINVAL;
	const uint32_t rd = (flags & I2C_F_READ) ? 1 : 0;
	// The address goes in the upper seven bits and the direction in bit 0: reading from 0x50 sends
	// 0xA1, writing 0xA0. It must be loaded before the control write starts the transfer.
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_IDBR, ((uint32_t)addr << 1) | rd);
	icr_write(sc, sc->sc_icr | IIC_ICR_TB | IIC_ICR_START);
	return iopiic_wait(sc, IIC_ISR_ITE, flags);
}

int
iopiic_read_byte(void *cookie, uint8_t *bytep, int flags)
{
	struct iopiic_softc *sc = (struct iopiic_softc *)cookie;
	uint32_t icr = sc->sc_icr | IIC_ICR_TB;
	// The final byte is answered with a NACK, which tells the sender to stop; the stop condition
	// is a separate flag.
	if (flags & I2C_F_LAST)
		icr |= IIC_ICR_NACK;
	if (flags & I2C_F_STOP)
		icr |= IIC_ICR_STOP;
	icr_write(sc, icr);
	const int error = iopiic_wait(sc, IIC_ISR_IRF | IIC_ISR_ALD, flags);
	// On error *bytep is left untouched.
	if (error == 0)
		*bytep = (uint8_t)bus_space_read_4(sc->sc_st, sc->sc_ioh, IIC_IDBR);
	return error;
}

int
iopiic_write_byte(void *cookie, uint8_t byte, int flags)
{
	struct iopiic_softc *sc = (struct iopiic_softc *)cookie;
	// The byte is loaded before IIC_ICR_TB sets the transfer going. With a base of 0xE0 the
	// control word is 0xE8, or 0xEA with a stop.
	bus_space_write_4(sc->sc_st, sc->sc_ioh, IIC_IDBR, byte);
	uint32_t icr = sc->sc_icr | IIC_ICR_TB;
	if (flags & I2C_F_STOP)
		icr |= IIC_ICR_STOP;
	icr_write(sc, icr);
	return iopiic_wait(sc, IIC_ISR_ITE | IIC_ISR_ALD, flags);
}
