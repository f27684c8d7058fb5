// The M41T00 clock: the time read register by register and written
// seconds first, checked against the seconds read back before and after
// the rest, all with polled transfers so it works where sleeping is not
// allowed; and its registers as an exclusive character device.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "sys/event.h"
#include "sys/reboot.h"
#include "sys/select.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "kern/kern_subr.h"
#include "dev/clock_subr.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/m41t00var.h"

extern struct cfdriver m41trtc_cd;

const uint8_t m41t00_rtc_offset[M41T00_NTIME] = {
	M41T00_SEC, M41T00_MIN, M41T00_HOUR, M41T00_DAY, M41T00_DATE, M41T00_MONTH, M41T00_YEAR,
};

namespace {

// The register number goes out as the command and one byte comes back in the same transaction. The
// bus must already be held, since reg_read and reg_write leave acquiring it to their callers.
int
reg_read(struct m41t00_softc *sc, uint8_t reg, uint8_t *val, int flags)
{
	return iic_exec(sc->sc_tag, I2C_OP_READ_WITH_STOP, (i2c_addr_t)sc->sc_address, &reg, 1,
	    val, 1, flags);
}

int
reg_write(struct m41t00_softc *sc, uint8_t reg, uint8_t val, int flags)
{
	return iic_exec(sc->sc_tag, I2C_OP_WRITE_WITH_STOP, (i2c_addr_t)sc->sc_address, &reg, 1,
	    &val, 1, flags);
}

int
m41t00_match(device_t, cfdata_t, void *aux)
{
	const struct i2c_attach_args *ia = (const struct i2c_attach_args *)aux;
	return ia->ia_addr == M41T00_ADDR ? 1 : 0;
}

void
m41t00_attach(device_t, device_t self, void *aux)
{
	struct m41t00_softc *sc = (struct m41t00_softc *)device_private(self);
	const struct i2c_attach_args *ia = (const struct i2c_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_tag = ia->ia_tag;
	sc->sc_address = (uint16_t)ia->ia_addr;
	sc->sc_open = 0;
	aprint_naive(": Real-time Clock\n");
	aprint_normal(": M41T00 Real-time Clock\n");
	// The clock layer hands this handle back to m41t00_gettime and m41t00_settime, which recover
	// the softc from the cookie. The fields must be filled before todr_attach publishes it.
	sc->sc_todr.cookie = sc;
	sc->sc_todr.bus_cookie = nullptr;
	sc->sc_todr.todr_gettime = m41t00_gettime;
	sc->sc_todr.todr_settime = m41t00_settime;
	sc->sc_todr.todr_gettime_ymdhms = nullptr;
	sc->sc_todr.todr_settime_ymdhms = nullptr;
	sc->sc_todr.todr_setwen = nullptr;
	todr_attach(&sc->sc_todr);
}

// Bit 7 is not part of the seconds and is masked off before the BCD conversion: 0x59 and 0xd9 both
// give 59.
inline int
seconds(uint8_t b)
{
	return (int)bcdtobin(b & 0x7f);
}

struct m41t00_softc *
unit(dev_t dev)
{
	return (struct m41t00_softc *)device_lookup_private(&m41trtc_cd, (int)minor(dev));
}

int
m41t00_open(dev_t dev, int, int, struct lwp *)
{
	struct m41t00_softc *sc = unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_open)
		return EBUSY;
	sc->sc_open = 1;
	return 0;
}

int
m41t00_close(dev_t dev, int, int, struct lwp *)
{
	struct m41t00_softc *sc = unit(dev);
	if (sc == nullptr)
		return ENXIO;
	sc->sc_open = 0;
	return 0;
}

// The transfer's offset is the register: it stops at the last one with
// what it did so far.
int
m41t00_rw(dev_t dev, struct uio *uio, bool write)
{
	struct m41t00_softc *sc = unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (uio->uio_offset < 0 || uio->uio_offset >= M41T00_NBYTES)
		return EINVAL;
	// Held across the whole loop, so the registers of one request are moved under a single hold.
	// Errors inside leave by break rather than return so that the release below still runs.
	int error = iic_acquire_bus(sc->sc_tag, 0);
	if (error != 0)
		return error;
	while (uio->uio_resid > 0 && uio->uio_offset < M41T00_NBYTES) {
		// Taken before uiomove, which advances uio_offset and would otherwise point the write at
		// the next register. That advance also moves the loop along: an offset of 6 with 5 bytes
		// asked reaches registers 6 and 7 and returns 0 with 3 bytes left.
		const uint8_t reg = (uint8_t)uio->uio_offset;
		uint8_t ch = 0;
		if (write) {
			if ((error = uiomove(&ch, 1, uio)) != 0)
				break;
			if ((error = reg_write(sc, reg, ch, 0)) != 0) {
				aprint_error_dev(sc->sc_dev, "m41t00_write: write failed at 0x%x\n",
				    reg);
				break;
			}
		} else {
			if ((error = reg_read(sc, reg, &ch, 0)) != 0) {
				aprint_error_dev(sc->sc_dev, "m41t00_read: read failed at 0x%x\n",
				    reg);
				break;
			}
			if ((error = uiomove(&ch, 1, uio)) != 0)
				break;
		}
	}
	iic_release_bus(sc->sc_tag, 0);
	return error;
}

int
m41t00_read(dev_t dev, struct uio *uio, int)
{
	return m41t00_rw(dev, uio, false);
}

int
m41t00_write(dev_t dev, struct uio *uio, int)
{
	return m41t00_rw(dev, uio, true);
}

int
m41t00_ioctl(dev_t, u_long, void *, int, struct lwp *)
{
	return enodev();
}

void
m41t00_stop(struct tty *, int)
{
}

paddr_t
m41t00_mmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

} // namespace

// DEV_PRIV_SEPARATE has the softc allocated apart from the device, which is why attach asks
// device_private for it. No detach function is given, so nothing here undoes todr_attach.
struct cfattach m41trtc_ca = {
	"m41trtc", {nullptr, nullptr}, sizeof(struct m41t00_softc), DEV_PRIV_SEPARATE,
	m41t00_match, m41t00_attach, nullptr, nullptr, nullptr, nullptr,
};

const struct cdevsw m41t00_cdevsw = {
	m41t00_open, m41t00_close, m41t00_read, m41t00_write, m41t00_ioctl, m41t00_stop,
	nullptr, seltrue, m41t00_mmap, seltrue_kqfilter, 0,
};
DEVSW_RECORD(m41t00, nullptr, &m41t00_cdevsw);

// Copies the seven registers first and decodes them after the bus is released. A bus or transfer
// failure returns -1 and leaves tv untouched.
int
m41t00_gettime(todr_chip_handle_t ch, struct timeval *tv)
{
	struct m41t00_softc *sc = (struct m41t00_softc *)ch->cookie;
	uint8_t r[M41T00_NTIME] = {};

	if (iic_acquire_bus(sc->sc_tag, I2C_F_POLL) != 0) {
		aprint_error_dev(sc->sc_dev, "m41t00_clock_read: failed to acquire I2C bus\n");
		return -1;
	}
	for (int i = 0; i < M41T00_NTIME; i++) {
		if (reg_read(sc, m41t00_rtc_offset[i], &r[i], I2C_F_POLL) != 0) {
			iic_release_bus(sc->sc_tag, I2C_F_POLL);
			aprint_error_dev(sc->sc_dev, "m41t00_clock_read: failed to read rtc at 0x%x\n",
			    m41t00_rtc_offset[i]);
			return -1;
		}
	}
	iic_release_bus(sc->sc_tag, I2C_F_POLL);

	// Registers are numbered 0 to 6 in table order, so r can be indexed by register name. The
	// masks keep the BCD digits: an hour byte of 0x23 & 0x3f gives 23, and a year byte of 0x24
	// gives 2024.
	struct clock_ymdhms dt = {};
	dt.dt_sec = (uint8_t)seconds(r[M41T00_SEC]);
	dt.dt_min = (uint8_t)bcdtobin(r[M41T00_MIN] & 0x7f);
	dt.dt_hour = (uint8_t)bcdtobin(r[M41T00_HOUR] & 0x3f);
	dt.dt_day = (uint8_t)bcdtobin(r[M41T00_DATE] & 0x3f);
	dt.dt_wday = (uint8_t)bcdtobin(r[M41T00_DAY] & 0x07);
	dt.dt_mon = (uint8_t)bcdtobin(r[M41T00_MONTH] & 0x1f);
	dt.dt_year = (uint16_t)(M41T00_BASE_YEAR + bcdtobin(r[M41T00_YEAR]));
	tv->tv_sec = (time_t)clock_ymdhms_to_secs(&dt);
	tv->tv_usec = 0;
	return 0;
}

// A chip whose seconds never settle would hold the bus for good: after
// M41T00_SET_TRIES the bus is let go and the write fails with EIO.
int
m41t00_settime(todr_chip_handle_t ch, struct timeval *tv)
{
	struct m41t00_softc *sc = (struct m41t00_softc *)ch->cookie;
	struct clock_ymdhms dt;
	uint8_t r[M41T00_NTIME] = {};

	clock_secs_to_ymdhms((int64_t)tv->tv_sec, &dt);
	r[M41T00_SEC] = (uint8_t)bintobcd(dt.dt_sec);
	r[M41T00_MIN] = (uint8_t)bintobcd(dt.dt_min);
	r[M41T00_HOUR] = (uint8_t)bintobcd(dt.dt_hour);
	r[M41T00_DAY] = (uint8_t)bintobcd(dt.dt_wday);
	r[M41T00_DATE] = (uint8_t)bintobcd(dt.dt_day);
	r[M41T00_MONTH] = (uint8_t)bintobcd(dt.dt_mon);
	// Two digits are stored, so 2024 becomes 0x24; m41t00_gettime adds 2000, so years from 2000 to
	// 2099 survive the round trip.
	r[M41T00_YEAR] = (uint8_t)bintobcd(dt.dt_year % 100);

	if (iic_acquire_bus(sc->sc_tag, I2C_F_POLL) != 0) {
		aprint_error_dev(sc->sc_dev, "m41t00_clock_write: failed to acquire I2C bus\n");
		return -1;
	}
	const char *failed = nullptr;
	int failed_reg = -1;
	// Each try writes the full set again from the same r. The seconds read back after the first
	// write are the reference; if they have moved on by more than one once the rest is written,
	// the set is not accepted.
	for (int tries = 0; tries < M41T00_SET_TRIES; tries++) {
		uint8_t b = 0;
		if (reg_write(sc, M41T00_SEC, r[M41T00_SEC], I2C_F_POLL) != 0) {
			failed = "failed to write SECONDS";
			break;
		}
		if (reg_read(sc, M41T00_SEC, &b, I2C_F_POLL) != 0) {
			failed = "failed to read INITIAL SECONDS";
			break;
		}
		const int init = seconds(b);
		// Starts at 1 because the seconds are already written. The test on failed stops it at the
		// first bad write, and the check after it leaves the outer loop.
		for (int i = 1; i < M41T00_NTIME && failed == nullptr; i++) {
			if (reg_write(sc, m41t00_rtc_offset[i], r[i], I2C_F_POLL) != 0) {
				failed = "failed to write rtc ";
				failed_reg = m41t00_rtc_offset[i];
			}
		}
		if (failed != nullptr)
			break;
		if (reg_read(sc, M41T00_SEC, &b, I2C_F_POLL) != 0) {
			failed = "failed to read FINAL SECONDS";
			break;
		}
		const int final = seconds(b);
		// The modulo lets a minute boundary pass: init 59 and final 0 is accepted because (59 + 1)
		// % 60 is 0, while init 10 and final 12 is tried again.
		if (final == init || final == (init + 1) % 60) {
			iic_release_bus(sc->sc_tag, I2C_F_POLL);
			return 0;
		}
		aprint_error_dev(sc->sc_dev, "m41t00_clock_write: init %d, final %d, try again\n",
		    init, final);
	}
	iic_release_bus(sc->sc_tag, I2C_F_POLL);
	// A null failed means the tries ran out, as a transfer error sets it before leaving the loop.
	if (failed == nullptr) {
		aprint_error_dev(sc->sc_dev, "m41t00_clock_write: the seconds did not settle\n");
		return EIO;
	}
	if (failed_reg >= 0)
		aprint_error_dev(sc->sc_dev, "m41t00_clock_write: %s at 0x%x\n", failed, failed_reg);
	else
		aprint_error_dev(sc->sc_dev, "m41t00_clock_write: %s\n", failed);
	return -1;
}
