// The bridge's I2C engine as the chip drivers' controller: every step is
// a register write over the control pipe and a poll of the status byte.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "dev/usb/auvitekvar.h"

namespace {

// Carries I2C messages for the chip drivers by writing the bridge's registers and polling its
// status. auvitek_i2c_attach fills the controller with the methods here; a driver takes the bus,
// runs its messages and releases it. Each message resets the engine, sets clock and address, then
// enters the write or read loop, where a trigger must be answered by its done bit before the next
// one goes out.
enum : uint16_t {
	REG_I2C_TRIGGER = 0x200,
	REG_I2C_STATUS = 0x201,
	REG_I2C_CLKDIV = 0x202,
	REG_I2C_ADDR = 0x203,
	REG_I2C_WDATA = 0x205,
	REG_I2C_RDATA = 0x209,
	REG_I2C_RESET = 0x2ff,
};

enum : uint8_t {
	TRIG_WRITE = 0x01, TRIG_READ = 0x20, TRIG_MORE = 0x40,
	ST_READ_DONE = 0x01, ST_NO_READ_ACK = 0x02, ST_WRITE_DONE = 0x04, ST_BUSY = 0x10,
};

// 999 polls with 10 microseconds between them give a step about 10 ms, plus the time of the
// register reads, before EBUSY.
constexpr int I2C_POLLS = 999;

// Waits for the status bits in mask to read as want.
int
auvitek_i2c_wait(struct auvitek_softc *sc, uint8_t mask, uint8_t want)
{
	for (int i = 0; i < I2C_POLLS; i++) {
		if ((auvitek_read_1(sc, REG_I2C_STATUS) & mask) == want)
			return 0;
		delay(10);
	}
	return EBUSY;
}

int
auvitek_i2c_read(struct auvitek_softc *sc, uint8_t *buf, size_t len)
{
	if (len == 0) {
		auvitek_write_1(sc, REG_I2C_TRIGGER, TRIG_READ);
		return auvitek_i2c_wait(sc, ST_NO_READ_ACK, 0);
	}
	for (size_t i = 0; i < len; i++) {
		// TRIG_MORE goes with every byte but the last: a read of 3 bytes triggers 0x60, 0x60,
		// 0x20.
		auvitek_write_1(sc, REG_I2C_TRIGGER, i + 1 < len ? TRIG_READ | TRIG_MORE : TRIG_READ);
		const int error = auvitek_i2c_wait(sc, ST_READ_DONE, ST_READ_DONE);
		if (error != 0)
			return error;
		buf[i] = auvitek_read_1(sc, REG_I2C_RDATA);
	}
	return auvitek_i2c_wait(sc, ST_BUSY, 0);
}

int
auvitek_i2c_write(struct auvitek_softc *sc, const uint8_t *buf, size_t len)
{
	if (len == 0) {
		auvitek_write_1(sc, REG_I2C_TRIGGER, TRIG_READ);
		const int error = auvitek_i2c_wait(sc, ST_BUSY, 0);
		return error != 0 ? error : auvitek_i2c_wait(sc, ST_NO_READ_ACK, 0);
	}
	for (size_t i = 0; i < len; i++) {
		auvitek_write_1(sc, REG_I2C_WDATA, buf[i]);
		// Bytes collect in the data register and are triggered four at a time or at the end: 6
		// bytes give 0x41 after the fourth and 0x01 after the sixth.
		if ((i + 1) % 4 != 0 && i + 1 < len)
			continue;
		auvitek_write_1(sc, REG_I2C_TRIGGER, i + 1 < len ? TRIG_WRITE | TRIG_MORE : TRIG_WRITE);
		const int error = auvitek_i2c_wait(sc, ST_WRITE_DONE, ST_WRITE_DONE);
		if (error != 0)
			return error;
	}
	return auvitek_i2c_wait(sc, ST_BUSY, 0);
}

int
auvitek_i2c_exec(void *v, i2c_op_t op, i2c_addr_t addr, const void *cmd, size_t cmdlen,
    void *buf, size_t len, int)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)v;
	auvitek_write_1(sc, REG_I2C_RESET, 1);
	auvitek_write_1(sc, REG_I2C_CLKDIV, sc->sc_i2c_clkdiv);
	auvitek_write_1(sc, REG_I2C_ADDR, (uint8_t)(addr << 1));
	// A write sends only cmd and a read fills only buf, so reading a chip register takes two calls
	// under one hold of the bus.
	if (I2C_OP_WRITE_P(op))
		return auvitek_i2c_write(sc, (const uint8_t *)cmd, cmdlen);
	return auvitek_i2c_read(sc, (uint8_t *)buf, len);
}

int
auvitek_i2c_acquire_bus(void *v, int flags)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)v;
	// A polling caller must not sleep, so it gets EBUSY when the lock is held.
	if ((flags & I2C_F_POLL) != 0)
		return mutex_tryenter(&sc->sc_i2c_lock) ? 0 : EBUSY;
	mutex_enter(&sc->sc_i2c_lock);
	return 0;
}

void
auvitek_i2c_release_bus(void *v, int)
{
	struct auvitek_softc *sc = (struct auvitek_softc *)v;
	mutex_exit(&sc->sc_i2c_lock);
}

} // namespace

void
auvitek_i2c_attach(struct auvitek_softc *sc)
{
	memset(&sc->sc_i2c, 0, sizeof(sc->sc_i2c));
	sc->sc_i2c.ic_cookie = sc;
	sc->sc_i2c.ic_acquire_bus = auvitek_i2c_acquire_bus;
	sc->sc_i2c.ic_release_bus = auvitek_i2c_release_bus;
	sc->sc_i2c.ic_exec = auvitek_i2c_exec;
}
