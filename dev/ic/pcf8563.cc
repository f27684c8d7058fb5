// The NXP PCF8563 real-time clock: nine BCD registers read in one
// transaction, seven written in one.

#include "sys/types.h"
#include "sys/systm.h"
#include "dev/clock_subr.h"
#include "dev/i2c/i2cvar.h"
#include "dev/ic/pcf8563var.h"

// Presents the clock chip to the time-of-day layer: attaching fills a handle whose callbacks read
// or set the calendar time over I2C. Each callback takes the bus, runs one polled transaction and
// gives the bus back. A failure prints a message and returns -1, and a failed read leaves the
// caller's time unchanged.
void
pcf8563rtc_attach_common(struct pcf8563rtc_softc *sc, const char *name, i2c_tag_t tag,
    int addr, bool quiet)
{
	aprint_naive(": Real-time Clock\n");
	if (quiet)
		aprint_normal(": Real-time Clock\n");
	else
		aprint_normal(": NXP PCF8563 Real-time Clock\n");
	sc->sc_name = name;
	sc->sc_tag = tag;
	sc->sc_addr = addr;
	sc->sc_todr.cookie = sc;
	sc->sc_todr.bus_cookie = nullptr;
	sc->sc_todr.todr_gettime = nullptr;
	sc->sc_todr.todr_settime = nullptr;
	sc->sc_todr.todr_gettime_ymdhms = pcf8563rtc_gettime;
	sc->sc_todr.todr_settime_ymdhms = pcf8563rtc_settime;
	sc->sc_todr.todr_setwen = nullptr;
	// Registration comes last, since the callbacks find the softc through the cookie set above.
	todr_attach(&sc->sc_todr);
}

int
pcf8563rtc_gettime(todr_chip_handle_t ch, struct clock_ymdhms *dt)
{
	struct pcf8563rtc_softc *sc = (struct pcf8563rtc_softc *)ch->cookie;
	uint8_t bcd[PCF8563_NREGS];
	uint8_t reg = PCF8563_R_CS1;

	if (iic_acquire_bus(sc->sc_tag, I2C_F_POLL) != 0) {
		printf("%s: acquire bus for read failed\n", sc->sc_name);
		return -1;
	}
	const int error = iic_exec(sc->sc_tag, I2C_OP_READ_WITH_STOP, (i2c_addr_t)sc->sc_addr,
	    &reg, 1, bcd, sizeof(bcd), I2C_F_POLL);
	// The bus is released before the error is looked at, so a failed transfer doesn't leave it
	// held.
	iic_release_bus(sc->sc_tag, I2C_F_POLL);
	if (error != 0) {
		printf("%s: read failed\n", sc->sc_name);
		return -1;
	}

	// The masks strip bits that aren't part of the digits: 0xD9 becomes 0x59, which converts to
	// 59.
	dt->dt_sec = (uint8_t)bcdtobin(bcd[0x02] & PCF8563_M_SECOND);
	dt->dt_min = (uint8_t)bcdtobin(bcd[0x03] & PCF8563_M_MINUTE);
	dt->dt_hour = (uint8_t)bcdtobin(bcd[0x04] & PCF8563_M_HOUR);
	dt->dt_day = (uint8_t)bcdtobin(bcd[0x05] & PCF8563_M_DAY);
	// Index 6, the weekday, is skipped.
	dt->dt_mon = (uint8_t)bcdtobin(bcd[0x07] & PCF8563_M_MONTH);
	// The chip holds two digits, so 0x24 reads as 2024.
	dt->dt_year = (uint16_t)(2000 + bcdtobin(bcd[0x08]));
	return 0;
}

int
pcf8563rtc_settime(todr_chip_handle_t ch, struct clock_ymdhms *dt)
{
	struct pcf8563rtc_softc *sc = (struct pcf8563rtc_softc *)ch->cookie;
	uint8_t reg = PCF8563_R_SECOND;
	// The order must match the registers from seconds upward, with the weekday between day and
	// month.
	uint8_t bcd[7] = {
		(uint8_t)bintobcd(dt->dt_sec),
		(uint8_t)bintobcd(dt->dt_min),
		(uint8_t)bintobcd(dt->dt_hour),
		(uint8_t)bintobcd(dt->dt_day),
		(uint8_t)bintobcd(dt->dt_wday),
		(uint8_t)bintobcd(dt->dt_mon),
		(uint8_t)bintobcd(dt->dt_year % 100),
	};

	if (iic_acquire_bus(sc->sc_tag, I2C_F_POLL) != 0) {
		printf("%s: acquire bus for write failed\n", sc->sc_name);
		return -1;
	}
	const int error = iic_exec(sc->sc_tag, I2C_OP_WRITE_WITH_STOP, (i2c_addr_t)sc->sc_addr,
	    &reg, 1, bcd, sizeof(bcd), I2C_F_POLL);
	iic_release_bus(sc->sc_tag, I2C_F_POLL);
	if (error != 0) {
		printf("%s: write failed\n", sc->sc_name);
		return -1;
	}
	return 0;
}
