// The PXA2x0's I2C unit. Whole transfers poll the unit and retry an
// attempt that times out or is not acknowledged; the unit is left in its
// resting state (enabled, bus-error and slave-address interrupts on)
// after each.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/i2c/i2cvar.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxa2x0_i2c.h"

namespace {

// Drives the I2C unit in three ways over one register window. The whole transfers build on attempt
// and send, try up to twelve times, and end in ICR_REST or in give_up with EIO. The byte-level
// operations start from sc_icr, which pxa2x0_i2c_attach_sub builds, and leave sequencing and
// retries to their caller. The slave side keeps its progress in sc_stat, set by
// pxa2x0_i2c_intr_sub and consulted by pxa2x0_i2c_poll. None of these turns on the unit's clock,
// so pxa2x0_i2c_open must come first and pxa2x0_i2c_close last.
constexpr int I2C_RETRY_COUNT = 12;
constexpr int XFER_POLLS = 10000;	// 1 us apart
constexpr int BYTE_POLLS = 101;
constexpr int SLAVE_POLLS = 9999;
constexpr int RESET_POLLS = 1000;
constexpr uint32_t ICR_REST = ICR_IUE | ICR_BEIE | ICR_SADIE;	// 0x2440

uint32_t
rd(struct pxa2x0_i2c_softc *sc, bus_size_t off)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, off);
}

void
wr(struct pxa2x0_i2c_softc *sc, bus_size_t off, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, off, v);
}

// The clear is applied before the set, so a bit named in both ends up set.
void
icr_set(struct pxa2x0_i2c_softc *sc, uint32_t set, uint32_t clear)
{
	wr(sc, I2C_ICR, (rd(sc, I2C_ICR) & ~clear) | set);
}

// True as soon as any one of the bits is set. The flags stay latched, and clearing them is left to
// the caller.
bool
wait_status(struct pxa2x0_i2c_softc *sc, uint32_t bits, int polls)
{
	for (int i = 0; i < polls; i++) {
		if (rd(sc, I2C_ISR) & bits)
			return true;
		delay(1);
	}
	return false;
}

// Waits until the status's masked bits equal want; false when they never do.
bool
wait_masked(struct pxa2x0_i2c_softc *sc, uint32_t mask, uint32_t want)
{
	for (int i = 0; i < SLAVE_POLLS; i++) {
		if ((rd(sc, I2C_ISR) & mask) == want)
			return true;
		delay(1);
	}
	return false;
}

bool
nak(struct pxa2x0_i2c_softc *sc)
{
	return (rd(sc, I2C_ISR) & ISR_ACKNAK) != 0;
}

// The start of one attempt: the unit reset and re-enabled, then the
// address byte sent.
bool
attempt(struct pxa2x0_i2c_softc *sc, u_char slave, bool read, bool quick)
{
	// Writing ICR_UR alone also drops the control bits left by an earlier attempt.
	wr(sc, I2C_ICR, ICR_UR);
	wr(sc, I2C_ISAR, sc->sc_isar);
	// Status flags are cleared by writing ones. A stale ISR_ITE would let the wait below succeed
	// before the address byte had gone out.
	wr(sc, I2C_ISR, read ? ISR_IRF | ISR_ITE : ISR_ITE);
	delay(1);
	wr(sc, I2C_ICR, ICR_IUE | ICR_SCLE);
	// The address fills the upper seven bits and the direction is bit 0: slave 0x1a gives 0x35 for
	// a read and 0x34 for a write.
	wr(sc, I2C_IDBR, (uint32_t)slave << 1 | (read ? 1u : 0u));
	// A quick transfer has no data, so its stop goes out with the address byte; the others hold
	// the bus for the byte to come.
	if (quick)
		icr_set(sc, ICR_START | ICR_STOP | ICR_TB, 0);
	else
		icr_set(sc, ICR_START | ICR_TB, ICR_STOP);
	return wait_status(sc, ISR_ITE, XFER_POLLS) && !nak(sc);
}

// One byte of a write, then its acknowledgement.
bool
send(struct pxa2x0_i2c_softc *sc, uint8_t b, bool stop)
{
	// ISR_ITE is still set from the byte before, so it must be cleared for the wait to mean this
	// one.
	wr(sc, I2C_ISR, ISR_ITE);
	// START is dropped so that no repeated start is sent. The stop choice and the data are in
	// place before ICR_TB sets the byte moving.
	icr_set(sc, stop ? (uint32_t)ICR_STOP : 0u, ICR_START | (stop ? 0u : (uint32_t)ICR_STOP));
	wr(sc, I2C_IDBR, b);
	icr_set(sc, ICR_TB, 0);
	return wait_status(sc, ISR_ITE, XFER_POLLS) && !nak(sc);
}

// Resets the unit once the tries are used up, so a half-finished transfer does not linger, then
// puts it in the resting state.
int
give_up(struct pxa2x0_i2c_softc *sc, bool read)
{
	wr(sc, I2C_ICR, ICR_UR);
	wr(sc, I2C_ISAR, sc->sc_isar);
	wr(sc, I2C_ISR, read ? ISR_IRF | ISR_ITE : ISR_ITE);
	wr(sc, I2C_ICR, ICR_REST);
	return EIO;
}

} // namespace

int
pxa2x0_i2c_attach_sub(struct pxa2x0_i2c_softc *sc)
{
	const int error = bus_space_map(sc->sc_iot, sc->sc_addr, sc->sc_size, 0, &sc->sc_ioh);
	if (error != 0) {
		aprint_error_dev(sc->sc_dev, "unable to map register\n");
		// A zero size marks the window as unmapped, so pxa2x0_i2c_detach_sub skips the unmap.
		sc->sc_size = 0;
		return error;
	}
	sc->sc_icr = ICR_GCD | ICR_IUE | ICR_SCLE;
	if (sc->sc_flags & PI2CF_FAST_MODE)
		sc->sc_icr |= ICR_FM;
	pxa2x0_i2c_init(sc);
	return 0;
}

int
pxa2x0_i2c_detach_sub(struct pxa2x0_i2c_softc *sc)
{
	if (sc->sc_size != 0) {
		bus_space_unmap(sc->sc_iot, sc->sc_ioh, sc->sc_size);
		sc->sc_size = 0;
	}
	pxa2x0_clkman_config(CKEN_I2C, false);
	return 0;
}

// Opening and closing in turn leaves the unit reset with its clock off.
void
pxa2x0_i2c_init(struct pxa2x0_i2c_softc *sc)
{
	pxa2x0_i2c_open(sc);
	pxa2x0_i2c_close(sc);
}

void
pxa2x0_i2c_open(struct pxa2x0_i2c_softc *)
{
	pxa2x0_clkman_config(CKEN_I2C, true);
}

// The reset is written while the clock still runs, so the clock goes off last.
void
pxa2x0_i2c_close(struct pxa2x0_i2c_softc *sc)
{
	wr(sc, I2C_ICR, ICR_UR);
	wr(sc, I2C_ISAR, 0);
	delay(1);
	pxa2x0_clkman_config(CKEN_I2C, false);
}

int
pxa2x0_i2c_read(struct pxa2x0_i2c_softc *sc, u_char slave, u_char *valuep)
{
	for (int tries = I2C_RETRY_COUNT; tries > 0; tries--) {
		if (!attempt(sc, slave, true, false))
			continue;
		wr(sc, I2C_ISR, ISR_ITE);
		// Only one byte is wanted, so it is answered with a NAK and followed by the stop. ICR_TB
		// comes in a separate write, after these bits are settled.
		icr_set(sc, ICR_STOP | ICR_ACKNAK, ICR_START);
		icr_set(sc, ICR_TB, 0);
		if (!wait_status(sc, ISR_IRF, XFER_POLLS))
			continue;
		wr(sc, I2C_ISR, ISR_IRF);
		*valuep = (u_char)rd(sc, I2C_IDBR);
		wr(sc, I2C_ICR, ICR_REST);
		return 0;
	}
	// *valuep has not been written on this path.
	return give_up(sc, true);
}

int
pxa2x0_i2c_write(struct pxa2x0_i2c_softc *sc, u_char slave, u_char value)
{
	for (int tries = I2C_RETRY_COUNT; tries > 0; tries--) {
		if (!attempt(sc, slave, false, false) || !send(sc, value, true))
			continue;
		wr(sc, I2C_ISR, ISR_ITE);
		wr(sc, I2C_ICR, ICR_REST);
		return 0;
	}
	return give_up(sc, false);
}

int
pxa2x0_i2c_write_2(struct pxa2x0_i2c_softc *sc, u_char slave, u_short value)
{
	for (int tries = I2C_RETRY_COUNT; tries > 0; tries--) {
		// The high byte goes first: 0x1234 is sent as 0x12, then 0x34 with the stop. A failure at
		// any step starts over from the address, so the slave may see the high byte more than
		// once.
		if (!attempt(sc, slave, false, false) || !send(sc, (uint8_t)(value >> 8), false) ||
		    !send(sc, (uint8_t)value, true))
			continue;
		wr(sc, I2C_ISR, ISR_ITE);
		icr_set(sc, 0, ICR_STOP);
		wr(sc, I2C_ICR, ICR_REST);
		return 0;
	}
	return give_up(sc, false);
}

// Sends the address byte alone; rw only picks its direction bit, and success means that the slave
// acknowledged.
int
pxa2x0_i2c_quick(struct pxa2x0_i2c_softc *sc, u_char slave, u_char rw)
{
	for (int tries = I2C_RETRY_COUNT; tries > 0; tries--) {
		if (!attempt(sc, slave, rw != 0, true))
			continue;
		wr(sc, I2C_ISR, ISR_ITE);
		wr(sc, I2C_ICR, ICR_REST);
		return 0;
	}
	return give_up(sc, rw != 0);
}

int
pxa2x0_i2c_reset(struct pxa2x0_i2c_softc *sc)
{
	wr(sc, I2C_ICR, ICR_UR);
	wr(sc, I2C_ISAR, 0);
	wr(sc, I2C_ISR, 0x7ff);
	// The unit ends its reset at once; the bound only keeps a unit that
	// does not from holding the caller.
	for (int i = 0; i < RESET_POLLS && (rd(sc, I2C_ICR) & ~ICR_UR) != 0; i++)
		delay(1);
	// sc_icr does not hold ICR_UR, so this write ends the reset and enables the unit for the
	// byte-level operations.
	wr(sc, I2C_ICR, sc->sc_icr);
	return 0;
}

// Polls for a little over 100 us until a wanted bit or a bus error shows.
int
pxa2x0_i2c_wait(struct pxa2x0_i2c_softc *sc, uint32_t bits, int)
{
	uint32_t isr = 0;
	for (int i = 0; i < BYTE_POLLS; i++) {
		isr = rd(sc, I2C_ISR);
		if (isr & (bits | ISR_BED))
			break;
		delay(1);
	}
	// Writes back just the bits that were seen, so a flag raised after the last read is kept for
	// the next wait.
	wr(sc, I2C_ISR, isr);
	// Errors outrank success: with ISR_ITE | ISR_ALD wanted, a status of 0x60 gives EIO although
	// the byte went out. Lost arbitration counts only when the caller asked for it.
	if ((isr & ISR_BED) || (isr & bits & ISR_ALD))
		return EIO;
	if (isr & bits)
		return 0;
	return ETIMEDOUT;
}

// Waits a fixed time without looking at the status, so 0 does not tell that the bus was won.
int
pxa2x0_i2c_send_start(struct pxa2x0_i2c_softc *sc, int)
{
	wr(sc, I2C_ICR, sc->sc_icr | ICR_START);
	delay(100);
	return 0;
}

int
pxa2x0_i2c_send_stop(struct pxa2x0_i2c_softc *sc, int)
{
	wr(sc, I2C_ICR, sc->sc_icr | ICR_STOP);
	delay(100);
	return 0;
}

int
pxa2x0_i2c_initiate_xfer(struct pxa2x0_i2c_softc *sc, uint16_t addr, int flags)
{
	// Only 7-bit addresses are taken; 0x80 is refused before a register is touched. Address 0x50
	// goes out as 0xa0 to write and 0xa1 to read.
	if (addr > 0x7f)
		return EINVAL;
	wr(sc, I2C_IDBR, (uint32_t)addr << 1 | ((flags & I2C_F_READ) ? 1u : 0u));
	wr(sc, I2C_ICR, sc->sc_icr | ICR_START | ICR_TB);
	return pxa2x0_i2c_wait(sc, ISR_ITE, flags);
}

int
pxa2x0_i2c_read_byte(struct pxa2x0_i2c_softc *sc, uint8_t *bytep, int flags)
{
	uint32_t icr = sc->sc_icr | ICR_TB;
	// The NAK tells the sender that no further byte is wanted. It is separate from the stop, so a
	// caller can end the reading and keep the bus.
	if (flags & I2C_F_LAST)
		icr |= ICR_ACKNAK;
	if (flags & I2C_F_STOP)
		icr |= ICR_STOP;
	wr(sc, I2C_ICR, icr);
	const int error = pxa2x0_i2c_wait(sc, ISR_IRF | ISR_ALD, flags);
	if (error == 0)
		*bytep = (uint8_t)rd(sc, I2C_IDBR);
	return error;
}

int
pxa2x0_i2c_write_byte(struct pxa2x0_i2c_softc *sc, uint8_t byte, int flags)
{
	wr(sc, I2C_IDBR, byte);
	wr(sc, I2C_ICR, sc->sc_icr | ICR_TB | ((flags & I2C_F_STOP) ? ICR_STOP : 0u));
	return pxa2x0_i2c_wait(sc, ISR_ITE | ISR_ALD, flags);
}

// Moves len bytes with a master that addresses our own slave address:
// op 0 sends to a reading master, 1 receives from a writing one. The
// result is the number of bytes moved.
int
pxa2x0_i2c_poll(struct pxa2x0_i2c_softc *sc, int len, char *buf, int op)
{
	KASSERT(len > 0);
	int n = 0;
	bool sending;
	// When the interrupt has already seen our address, the wait for it is skipped. An op that does
	// not fit the direction returns 0 and leaves sc_stat, so a call with the matching op can still
	// serve the master.
	switch (sc->sc_stat) {
	case PI2C_STAT_SEND:
		if (op != 0)
			return 0;
		sending = true;
		break;
	case PI2C_STAT_RECEIVE:
		if (op != 1)
			return 0;
		sending = false;
		break;
	default: {
		wr(sc, I2C_ISAR, sc->sc_isar);
		wr(sc, I2C_ICR, ICR_IUE | ICR_SADIE);
		bool addressed = false;
		// Allows about 10 ms in ten steps for a master to address us.
		for (int i = 0; i < 10 && !addressed; i++) {
			addressed = (rd(sc, I2C_ISR) & (ISR_SAD | ISR_UB)) == (ISR_SAD | ISR_UB);
			if (!addressed)
				delay(1000);
		}
		if (!addressed)
			return 0;
		wr(sc, I2C_ISR, ISR_SAD);
		const uint32_t isr = rd(sc, I2C_ISR);
		if (isr & ISR_RWM) {
			if (op != 0 || (isr & ISR_ACKNAK))
				return 0;
			sending = true;
		} else {
			if (op != 1)
				return 0;
			icr_set(sc, ICR_IRFIE | ICR_TB, 0);
			sending = false;
		}
		break;
	}
	}
	if (sending) {
		wr(sc, I2C_IDBR, (uint8_t)buf[0]);
		icr_set(sc, ICR_ITEIE | ICR_TB, 0);
		// Each round confirms the byte before and loads the next, so n counts bytes that went out:
		// with len 3 the loop confirms two and the wait after it the third.
		for (int i = 1; i < len; i++) {
			if (!wait_masked(sc, ISR_ITE | ISR_ACKNAK | ISR_RWM, ISR_ITE))
				goto done;
			wr(sc, I2C_ISR, ISR_ITE);
			n++;
			wr(sc, I2C_IDBR, (uint8_t)buf[i]);
			icr_set(sc, ICR_ITEIE | ICR_TB, 0);
		}
		// A reading master answers its last byte with a NAK, so here ISR_ACKNAK is expected, while
		// inside the loop it ends the transfer early.
		if (!wait_masked(sc, ISR_ITE | ISR_ACKNAK | ISR_RWM, ISR_ITE | ISR_ACKNAK))
			goto done;
		wr(sc, I2C_ISR, ISR_ITE);
		n++;
	} else {
		for (;;) {
			if (!wait_masked(sc, ISR_IRF | ISR_ACKNAK | ISR_RWM, ISR_IRF))
				goto done;
			buf[n++] = (char)rd(sc, I2C_IDBR);
			wr(sc, I2C_ISR, rd(sc, I2C_ISR));
			// The last byte is released without ICR_IRFIE, and stopping at len keeps buf from
			// being overrun.
			if (n == len) {
				icr_set(sc, ICR_TB, 0);
				break;
			}
			icr_set(sc, ICR_IRFIE | ICR_TB, 0);
		}
	}
	if (wait_masked(sc, ISR_SSD | ISR_UB, ISR_SSD))
		wr(sc, I2C_ISR, ISR_SSD);
done:
	wr(sc, I2C_ICR, ICR_REST);
	// Forgets the address match, so the next call waits for a new one.
	sc->sc_stat = PI2C_STAT_STOP;
	return n;
}

// The slave side's interrupt: 1 when it was ours to handle.
int
pxa2x0_i2c_intr_sub(struct pxa2x0_i2c_softc *sc, int *len, uint8_t *buf)
{
	const uint32_t isr = rd(sc, I2C_ISR);
	// Acknowledges only the event flags, 0x400 down to 0x10, and works from the copy in isr
	// afterwards.
	wr(sc, I2C_ISR, isr & 0x6f0);
	*len = 0;
	if (isr & ISR_SAD) {
		// For a reading master only the state is noted; the data is supplied by a later
		// pxa2x0_i2c_poll. For a writing one ICR_TB lets the first byte in.
		if (isr & ISR_RWM) {
			sc->sc_stat = PI2C_STAT_SEND;
		} else {
			icr_set(sc, ICR_IRFIE | ICR_TB, 0);
			sc->sc_stat = PI2C_STAT_RECEIVE;
		}
	} else if (isr & ISR_IRF) {
		*buf = (uint8_t)rd(sc, I2C_IDBR);
		*len = 1;
		// Lets the next byte in and also asks for the stop interrupt, which ends the reception.
		icr_set(sc, ICR_SSDIE | ICR_IRFIE | ICR_TB, 0);
	} else if (isr & ISR_SSD) {
		sc->sc_stat = PI2C_STAT_STOP;
		wr(sc, I2C_ICR, ICR_REST);
	} else if (isr & ISR_BED) {
		printf("%s: Bus Error Detected\n", "pxa2x0_i2c_intr_sub");
		sc->sc_stat = PI2C_STAT_ERROR;
		return 0;
	} else {
		printf("Interrupt not handled 0x%x\n", isr);
		sc->sc_stat = PI2C_STAT_UNKNOWN;
		return 0;
	}
	return 1;
}
