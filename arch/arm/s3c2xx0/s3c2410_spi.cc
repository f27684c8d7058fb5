// The S3C2410's SPI channels: clock, pins and mode for a device.

#include "sys/types.h"
#include "sys/bus.h"
#include "arch/arm/s3c2xx0/s3c2410_spivar.h"

// Nothing is written before the rate check, so a -1 return leaves the channel and its pins as they
// were. An hz of 1 or less skips the check and leaves SPPRE unchanged.
int
s3c24x0_spi_setup(struct ssspi_softc *sc, uint32_t mode, int hz, int use_ss)
{
	bus_space_tag_t iot = sc->sc_iot;
	if (hz > 1) {
		// The division truncates, so the real rate can exceed hz: with sc_pclk at 50000000, an hz
		// of 1000000 gives 25 and SPPRE gets 24.
		const int prescaler = (sc->sc_pclk / 2) / hz;
		if (prescaler < 2 || prescaler > 256)
			return -1;
		bus_space_write_4(iot, sc->sc_ioh, SPPRE, (uint32_t)(prescaler - 1));
	}
	const bus_space_handle_t gh = sc->sc_gpio_ioh;
	uint32_t g = bus_space_read_4(iot, gh, GPGCON);
	if (sc->sc_index == 1) {
		g |= 0xfc00;
		if (use_ss)
			g |= 0xc0;
		bus_space_write_4(iot, gh, GPGCON, g);
	} else {
		if (use_ss)
			bus_space_write_4(iot, gh, GPGCON, g | 0x30);
		bus_space_write_4(iot, gh, GPECON, bus_space_read_4(iot, gh, GPECON) | 0x0fc00000);
	}
	bus_space_write_4(iot, sc->sc_ioh, SPCON, mode);
	return 0;
}
