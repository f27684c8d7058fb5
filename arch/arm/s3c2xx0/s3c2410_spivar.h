#ifndef _ARM_S3C2XX0_S3C2410_SPIVAR_H_
#define _ARM_S3C2XX0_S3C2410_SPIVAR_H_

// The S3C2410's SPI channels (0 at 0x59000000, 1 at +0x20): a channel's
// soft state and its set-up for a device.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"

struct s3c2xx0_softc;

enum : bus_size_t {
	SPCON = 0x00,
	SPSTA = 0x04,
	SPPRE = 0x0c,
	SPTDAT = 0x10,
	SPRDAT = 0x14,
};
inline constexpr uint32_t SPSTA_REDY = 0x01;
inline constexpr bus_addr_t S3C2410_SPI_BASE = 0x59000000, S3C2410_SPI_SIZE = 0x40;
inline constexpr bus_size_t S3C2410_SPI_CHANNEL = 0x20;

// GPIO registers the channels' pins and their devices use.
enum : bus_size_t {
	GPBCON = 0x10,
	GPBDAT = 0x14,
	GPECON = 0x40,
	GPFCON = 0x50,
	GPGCON = 0x60,
	GPGUP = 0x68,
};

struct ssspi_softc {
	device_t		sc_dev;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;		// the channel's 0x20 bytes
	bus_space_handle_t	sc_gpio_ioh;
	int			sc_index;
	int			sc_pclk;	// Hz
};

// What a channel's child is given; its locator (of the "ssspi"
// attribute): intr.
struct ssspi_attach_args {
	struct ssspi_softc	*spia_sc;
	bus_space_tag_t		spia_iot;
	bus_space_handle_t	spia_ioh;
	bus_space_handle_t	spia_gpioh;
	bus_dma_tag_t		spia_dmat;
	int			spia_spi_intr;	// the channel's own source
	int			spia_index;
	int			spia_intr;
};
enum : int { SSSPICF_INTR = 0 };

// The channel's clock for hz (above 1; the prescaler (PCLK / 2) / hz
// must lie in 2..256), its pins (with use_ss the slave select too) and
// SPCON := mode. 0, or -1 for a rate out of reach.
int	s3c24x0_spi_setup(struct ssspi_softc *, uint32_t mode, int hz, int use_ss);

#endif
