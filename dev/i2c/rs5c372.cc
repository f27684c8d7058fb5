// The Ricoh RS5C372A/B real-time clock: put into 24-hour mode at attach,
// the time read and written as its seven BCD registers in one polled
// transfer, so it also works before interrupts are on.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/time.h"
#include "lib/libkern/libkern.h"
#include "dev/clock_subr.h"
#include "dev/i2c/i2cvar.h"
#include "dev/i2c/rs5c372var.h"

// With direct configuration the name alone decides and the address is not looked at; without a
// name the match is on address 0x32.
int
rs5c372rtc_match(device_t, cfdata_t, void *aux)
{
	struct i2c_attach_args *ia = (struct i2c_attach_args *)aux;
	if (ia->ia_name != nullptr)
		return strcmp(ia->ia_name, "rs5c372rtc") == 0 ? 1 : 0;
	return ia->ia_addr == RS5C372_ADDR ? 1 : 0;
}

void
rs5c372rtc_attach(device_t, device_t self, void *aux)
{
	struct rs5c372rtc_softc *sc = (struct rs5c372rtc_softc *)device_private(self);
	struct i2c_attach_args *ia = (struct i2c_attach_args *)aux;

	aprint_naive(": Real-time Clock\n");
	aprint_normal(": RICOH RS5C372[AB] Real-time Clock\n");
	sc->sc_dev = self;
	sc->sc_tag = ia->ia_tag;
	sc->sc_address = ia->ia_addr;
	sc->sc_todr.cookie = sc;
	sc->sc_todr.bus_cookie = nullptr;
	sc->sc_todr.todr_gettime = rs5c372rtc_gettime;
	sc->sc_todr.todr_settime = rs5c372rtc_settime;
	sc->sc_todr.todr_gettime_ymdhms = nullptr;
	sc->sc_todr.todr_settime_ymdhms = nullptr;
	sc->sc_todr.todr_setwen = nullptr;
	todr_attach(&sc->sc_todr);

	// rs5c372rtc_gettime decodes the hour byte as plain BCD from 0 to 23, so the chip has to be in
	// 24-hour mode. A failure here is logged and attach goes on, as rs5c372rtc_reg_write returns
	// nothing. Both writes need sc_tag and sc_address, set above.
	rs5c372rtc_reg_write(sc, RS5C372_CONTROL2, RS5C372_CONTROL2_24HRS);
	rs5c372rtc_reg_write(sc, RS5C372_CONTROL1, 0x00);
}

// Takes and releases the bus itself, so the caller must not already hold it. The bus is let go on
// the failure path too, before the message is printed.
void
rs5c372rtc_reg_write(struct rs5c372rtc_softc *sc, int reg, uint8_t val)
{
	if (iic_acquire_bus(sc->sc_tag, I2C_F_POLL) != 0) {
		aprint_error_dev(sc->sc_dev, "rs5c372rtc_reg_write: failed to acquire I2C bus\n");
		return;
	}
	// The register number moves to the high nibble, so control register 2, 0xF, is sent as 0xF0.
	uint8_t cmd = rs5c372_cmd(reg);
	if (iic_exec(sc->sc_tag, I2C_OP_WRITE_WITH_STOP, (i2c_addr_t)sc->sc_address, &cmd, 1,
	    &val, 1, I2C_F_POLL) != 0) {
		iic_release_bus(sc->sc_tag, I2C_F_POLL);
		aprint_error_dev(sc->sc_dev, "rs5c372rtc_reg_write: failed to write reg%d\n",
		    reg);
		return;
	}
	iic_release_bus(sc->sc_tag, I2C_F_POLL);
}

int
rs5c372rtc_gettime(todr_chip_handle_t ch, struct timeval *tv)
{
	struct rs5c372rtc_softc *sc = (struct rs5c372rtc_softc *)ch->cookie;
	struct clock_ymdhms dt = {};
	uint8_t bcd[RS5C372_NRTC_REGS];

	if (iic_acquire_bus(sc->sc_tag, I2C_F_POLL) != 0) {
		aprint_error_dev(sc->sc_dev, "rs5c372rtc_clock_read: failed to acquire I2C bus\n");
		return -1;
	}
	// Starting from the seconds, one transfer covers the seven registers, so the fields come from
	// one exchange rather than from seven separate reads.
	uint8_t cmd = rs5c372_cmd(RS5C372_SECONDS);
	if (iic_exec(sc->sc_tag, I2C_OP_READ_WITH_STOP, (i2c_addr_t)sc->sc_address, &cmd, 1,
	    bcd, sizeof(bcd), I2C_F_POLL) != 0) {
		iic_release_bus(sc->sc_tag, I2C_F_POLL);
		aprint_error_dev(sc->sc_dev, "rs5c372rtc_clock_read: failed to read rtc\n");
		return -1;
	}
	iic_release_bus(sc->sc_tag, I2C_F_POLL);

	// The bytes come in register order, and bcd[3], the weekday, is skipped because the date is
	// enough to get the seconds count. An hour of 0x23 masked with 0x3F gives 23; the year byte
	// holds two digits, so 0x24 becomes 2024.
	dt.dt_sec = (uint8_t)bcdtobin(bcd[0] & RS5C372_M_SECOND);
	dt.dt_min = (uint8_t)bcdtobin(bcd[1] & RS5C372_M_MINUTE);
	dt.dt_hour = (uint8_t)bcdtobin(bcd[2] & RS5C372_M_HOUR);
	dt.dt_day = (uint8_t)bcdtobin(bcd[4] & RS5C372_M_DAY);
	dt.dt_mon = (uint8_t)bcdtobin(bcd[5] & RS5C372_M_MONTH);
	dt.dt_year = (uint16_t)(bcdtobin(bcd[6]) + 2000);
	tv->tv_sec = clock_ymdhms_to_secs(&dt);
	tv->tv_usec = 0;
	return 0;
}

int
rs5c372rtc_settime(todr_chip_handle_t ch, struct timeval *tv)
{
	struct rs5c372rtc_softc *sc = (struct rs5c372rtc_softc *)ch->cookie;
	struct clock_ymdhms dt;
	clock_secs_to_ymdhms(tv->tv_sec, &dt);
	// The order is the chip's register order and must match the indexes in rs5c372rtc_gettime,
	// with the weekday in fourth place. The year keeps its last two digits, 2024 becoming 0x24,
	// and reads back unchanged for 2000 to 2099.
	uint8_t bcd[RS5C372_NRTC_REGS] = {
		(uint8_t)bintobcd(dt.dt_sec),
		(uint8_t)bintobcd(dt.dt_min),
		(uint8_t)bintobcd(dt.dt_hour),
		(uint8_t)bintobcd(dt.dt_wday),
		(uint8_t)bintobcd(dt.dt_day),
		(uint8_t)bintobcd(dt.dt_mon),
		(uint8_t)bintobcd(dt.dt_year % 100),
	};

	if (iic_acquire_bus(sc->sc_tag, I2C_F_POLL) != 0) {
		aprint_error_dev(sc->sc_dev, "rs5c372rtc_clock_write: failed to acquire I2C bus\n");
		return -1;
	}
	uint8_t cmd = rs5c372_cmd(RS5C372_SECONDS);
	if (iic_exec(sc->sc_tag, I2C_OP_WRITE_WITH_STOP, (i2c_addr_t)sc->sc_address, &cmd, 1,
	    bcd, sizeof(bcd), I2C_F_POLL) != 0) {
		iic_release_bus(sc->sc_tag, I2C_F_POLL);
		aprint_error_dev(sc->sc_dev, "rs5c372rtc_clock_write: failed to write rtc\n");
		return -1;
	}
	iic_release_bus(sc->sc_tag, I2C_F_POLL);
	return 0;
}

struct cfattach rs5c372rtc_ca = {
	"rs5c372rtc", {nullptr, nullptr}, sizeof(struct rs5c372rtc_softc), DEV_PRIV_SEPARATE,
	rs5c372rtc_match, rs5c372rtc_attach, nullptr, nullptr, nullptr, nullptr,
};
