// The Marvell TWSI controller: each step of a transfer is asked for in the
// control register and ends with the interrupt flag and a status code.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "dev/i2c/i2cvar.h"
#include "dev/marvell/gttwsivar.h"
#include "machine/intr.h"

// Carries out I2C transfers one bus event at a time, as the callbacks of an i2c_controller. A
// callback loads TWSI_DATA if its step needs a byte and calls gttwsi_wait, which starts the step,
// polls or sleeps until it is done, and compares the status with the code expected. gttwsi_intr
// wakes the sleeper. sc_started remembers an open START between calls and selects the status the
// next one should give. gttwsi_acquire_bus and gttwsi_release_bus bracket the steps of a transfer.
extern int hz;

namespace {

inline void
WREG(struct gttwsi_softc *sc, bus_size_t reg, uint32_t val)
{
	bus_space_write_4(sc->sc_bust, sc->sc_bush, reg, val);
	delay(2);
}

inline uint32_t
RREG(struct gttwsi_softc *sc, bus_size_t reg)
{
	const uint32_t v = bus_space_read_4(sc->sc_bust, sc->sc_bush, reg);
	delay(2);
	return v;
}

// control holds only the step's own bits, such as CONTROL_START or CONTROL_ACK; the enable bits
// are added here. The result is 0, EIO for a status other than expect, the error of a sleep that
// ran out, or the result of the STOP sent at the end.
int
gttwsi_wait(struct gttwsi_softc *sc, uint32_t control, uint32_t expect, int flags)
{
	int error = 0;

	delay(5);
	if ((flags & I2C_F_POLL) == 0)
		control |= CONTROL_INTEN;
	// Sleeping, the flag is checked and the sleep begun under the
	// interrupt's mutex, so an interrupt between the two is not missed.
	const bool sleeps = (flags & I2C_F_POLL) == 0;
	if (sleeps)
		mutex_spin_enter(&sc->sc_mtx);
	WREG(sc, TWSI_CONTROL, control | CONTROL_TWSIEN);
	for (int timo = 1000002; timo > 0; timo--) {
		const uint32_t status = RREG(sc, TWSI_CONTROL);
		if ((status & CONTROL_IFLG) != 0)
			break;
		// cv_timedwait gives up sc_mtx while asleep, which lets gttwsi_intr take it, and holds it
		// again on return. The loop then rereads the flag, so an early wakeup costs only another
		// turn. One sleep lasts at most hz ticks, a second.
		if (sleeps) {
			error = cv_timedwait(&sc->sc_cv, &sc->sc_mtx, hz);
			if (error != 0)
				break;
		}
		delay(1);
	}
	if (sleeps)
		mutex_spin_exit(&sc->sc_mtx);
	if (error != 0)
		return error;

	const uint32_t status = RREG(sc, TWSI_STATUS);
	if (status != expect) {
		printf("%s: unexpected status 0x%x: expect 0x%x\n",
		    sc->sc_i2c.ic_devname != nullptr ? sc->sc_i2c.ic_devname : "gttwsi",
		    status, expect);
		return EIO;
	}
	// No STOP goes out after a repeated START, an acknowledged read address or an acknowledged
	// byte read, since more of the transfer follows. The last byte read ends with STAT_MRRD_ANA
	// and so does get its STOP.
	if ((flags & I2C_F_STOP) != 0 && expect != STAT_RSTART &&
	    expect != STAT_ARBT_AK && expect != STAT_MRRD_AK)
		return gttwsi_send_stop(sc, flags);
	return 0;
}

} // namespace

void
gttwsi_attach_common(struct gttwsi_softc *sc, const char *name, bus_space_tag_t iot,
    bus_space_handle_t ioh, int irq)
{
	sc->sc_bust = iot;
	sc->sc_bush = ioh;
	mutex_init(&sc->sc_buslock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&sc->sc_mtx, MUTEX_SPIN, IPL_VM);
	cv_init(&sc->sc_cv, "gttwsi");
	sc->sc_started = false;

	struct i2c_controller *ic = &sc->sc_i2c;
	ic->ic_cookie = sc;
	ic->ic_acquire_bus = gttwsi_acquire_bus;
	ic->ic_release_bus = gttwsi_release_bus;
	ic->ic_exec = nullptr;
	ic->ic_send_start = gttwsi_send_start;
	ic->ic_send_stop = gttwsi_send_stop;
	ic->ic_initiate_xfer = gttwsi_initiate_xfer;
	ic->ic_read_byte = gttwsi_read_byte;
	ic->ic_write_byte = gttwsi_write_byte;
	ic->ic_devname = name;

	// Without a handler nothing signals sc_cv, so only waits with I2C_F_POLL can notice completion
	// promptly.
	sc->sc_ih = irq >= 0 ? intr_establish(irq, IPL_VM, 4, gttwsi_intr, sc) : nullptr;
	WREG(sc, TWSI_SOFTRESET, 0);
}

int
gttwsi_intr(void *arg)
{
	struct gttwsi_softc *sc = (struct gttwsi_softc *)arg;
	const uint32_t val = RREG(sc, TWSI_CONTROL);
	if ((val & CONTROL_IFLG) == 0)
		return 0;
	// The flag stays set for the waiter; only the interrupt goes quiet.
	WREG(sc, TWSI_CONTROL, val & ~CONTROL_INTEN);
	mutex_spin_enter(&sc->sc_mtx);
	cv_signal(&sc->sc_cv);
	mutex_spin_exit(&sc->sc_mtx);
	return 1;
}

int
gttwsi_acquire_bus(void *arg, int)
{
	struct gttwsi_softc *sc = (struct gttwsi_softc *)arg;
	mutex_enter(&sc->sc_buslock);
	return 0;
}

void
gttwsi_release_bus(void *arg, int)
{
	struct gttwsi_softc *sc = (struct gttwsi_softc *)arg;
	mutex_exit(&sc->sc_buslock);
}

int
gttwsi_send_start(void *v, int flags)
{
	struct gttwsi_softc *sc = (struct gttwsi_softc *)v;
	// A START after a finished transfer expects 0x08. One sent with no STOP in between, as when a
	// register number is written and its value then read, expects 0x10.
	const uint32_t expect = sc->sc_started ? STAT_RSTART : STAT_START;
	sc->sc_started = true;
	// A START never ends a transfer: the STOP asked for belongs after the
	// address or data byte that follows it.
	return gttwsi_wait(sc, CONTROL_START, expect, flags & ~I2C_F_STOP);
}

int
gttwsi_send_stop(void *v, int)
{
	struct gttwsi_softc *sc = (struct gttwsi_softc *)v;
	// Cleared before the outcome is known, so the next START counts as a first one even if this
	// STOP fails. The wait polls whatever the flags say, for about 3 ms at most.
	sc->sc_started = false;
	WREG(sc, TWSI_CONTROL, CONTROL_STOP | CONTROL_TWSIEN);
	for (int retry = 1000; retry > 0; retry--) {
		if (RREG(sc, TWSI_STATUS) == STAT_NRS)
			return 0;
		delay(1);
	}
	printf("%s: send STOP failed\n",
	    sc->sc_i2c.ic_devname != nullptr ? sc->sc_i2c.ic_devname : "gttwsi");
	return -1;
}

int
gttwsi_initiate_xfer(void *v, i2c_addr_t addr, int flags)
{
	struct gttwsi_softc *sc = (struct gttwsi_softc *)v;
	const uint32_t rd = (flags & I2C_F_READ) != 0 ? 1 : 0;
	const uint32_t expect = rd != 0 ? STAT_ARBT_AK : STAT_AWBT_AK;

	// A failed START shows in the address phase's status.
	(void)gttwsi_send_start(v, flags);
	if (addr < 0x80) {
		// Address 0x50 goes out as 0xa0 for a write and 0xa1 for a read.
		WREG(sc, TWSI_DATA, ((uint32_t)addr << 1) | rd);
		return gttwsi_wait(sc, 0, expect, flags);
	}
	// Ten-bit address: the top two bits travel in the first byte, the low eight in the second. For
	// 0x2a5 these are 0xf4, or 0xf5 for a read, and 0xa5.
	WREG(sc, TWSI_DATA, 0xf0 | (((uint32_t)addr >> 7) & 6) | rd);
	int error = gttwsi_wait(sc, 0, expect, flags);
	if (error != 0)
		return error;
	WREG(sc, TWSI_DATA, addr & 0xff);
	return gttwsi_wait(sc, 0, rd != 0 ? STAT_SARBT_AK : STAT_SAWBT_AK, flags);
}

int
gttwsi_read_byte(void *v, uint8_t *valp, int flags)
{
	struct gttwsi_softc *sc = (struct gttwsi_softc *)v;
	int error;
	// The last byte is taken without CONTROL_ACK, which tells the sender to stop; hence the
	// different status.
	if ((flags & I2C_F_LAST) != 0)
		error = gttwsi_wait(sc, 0, STAT_MRRD_ANA, flags);
	else
		error = gttwsi_wait(sc, CONTROL_ACK, STAT_MRRD_AK, flags);
	if (error == 0) {
		*valp = (uint8_t)RREG(sc, TWSI_DATA);
		if ((flags & I2C_F_LAST) != 0)
			WREG(sc, TWSI_CONTROL, 0);
	}
	return error;
}

int
gttwsi_write_byte(void *v, uint8_t val, int flags)
{
	struct gttwsi_softc *sc = (struct gttwsi_softc *)v;
	// The byte must be in the data register before gttwsi_wait starts the step that sends it.
	WREG(sc, TWSI_DATA, val);
	return gttwsi_wait(sc, 0, STAT_MTDB_AK, flags);
}
