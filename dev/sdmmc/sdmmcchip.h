#ifndef _DEV_SDMMC_SDMMCCHIP_H_
#define _DEV_SDMMC_SDMMCCHIP_H_

// What a host controller driver gives the SD/MMC bus: its operation
// table and the attachment arguments.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

struct sdmmc_command;

typedef void *sdmmc_chipset_handle_t;

struct sdmmc_chip_functions {
	int	(*host_reset)(sdmmc_chipset_handle_t);
	uint32_t (*host_ocr)(sdmmc_chipset_handle_t);
	int	(*host_maxblklen)(sdmmc_chipset_handle_t);
	int	(*card_detect)(sdmmc_chipset_handle_t);
	int	(*write_protect)(sdmmc_chipset_handle_t);
	int	(*bus_power)(sdmmc_chipset_handle_t, uint32_t);
	int	(*bus_clock)(sdmmc_chipset_handle_t, int);
	int	(*bus_width)(sdmmc_chipset_handle_t, int);
	int	(*bus_rod)(sdmmc_chipset_handle_t, int);
	void	(*exec_command)(sdmmc_chipset_handle_t, struct sdmmc_command *);
	void	(*card_enable_intr)(sdmmc_chipset_handle_t, int);
	void	(*card_intr_ack)(sdmmc_chipset_handle_t);
};

// Hosts that drive the card over SPI: only the interface initialisation.
struct sdmmc_spi_chip_functions {
	void	(*initialize)(sdmmc_chipset_handle_t);
};

struct sdmmcbus_attach_args {
	const char *saa_busname;
	const struct sdmmc_chip_functions *saa_sct;
	const struct sdmmc_spi_chip_functions *saa_spi_sct;
	sdmmc_chipset_handle_t saa_sch;
	bus_dma_tag_t saa_dmat;
	u_int	saa_clkmin;
	u_int	saa_clkmax;
	uint32_t saa_caps;
};

enum : uint32_t {
	SMC_CAPS_AUTO_STOP = 0x0001,
	SMC_CAPS_4BIT_MODE = 0x0002,
	SMC_CAPS_DMA = 0x0004,
	SMC_CAPS_SPI_MODE = 0x0008,
	SMC_CAPS_POLL_CARD_DET = 0x0010,
	SMC_CAPS_SINGLE_ONLY = 0x0020,
	SMC_CAPS_8BIT_MODE = 0x0040,
	SMC_CAPS_MULTI_SEG_DMA = 0x0080,
	SMC_CAPS_SD_HIGHSPEED = 0x0100,
	SMC_CAPS_MMC_HIGHSPEED = 0x0200,
};

// Host to bus: a card came or went; an SDIO card interrupt.
void	sdmmc_needs_discover(device_t);
void	sdmmc_card_intr(device_t);

#endif
