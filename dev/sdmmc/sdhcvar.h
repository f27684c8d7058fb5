#ifndef _DEV_SDMMC_SDHCVAR_H_
#define _DEV_SDMMC_SDHCVAR_H_

// Controllers of the SD Host Controller register interface: the record a
// bus attachment fills, and the driver's entry points.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/mutex.h"
#include "sys/condvar.h"

struct sdmmc_chip_functions;

// One slot.
struct sdhc_host {
	struct sdhc_softc *sc;
	bus_space_tag_t	 iot;
	bus_space_handle_t ioh;
	bus_size_t	 ios;
	bus_dma_tag_t	 dmat;
	device_t	 sdmmc;
	kmutex_t	 host_mtx;
	u_int		 clkbase;	// kHz
	int		 maxblklen;
	uint32_t	 ocr;
	uint8_t		 regs[14];
	uint16_t	 intr_status;
	uint16_t	 intr_error_status;
	kmutex_t	 intr_mtx;
	kcondvar_t	 intr_cv;
	int		 specver;
};

struct sdhc_softc {
	device_t	 sc_dev;
	struct sdhc_host **sc_host;
	int		 sc_nhosts;
	bus_dma_tag_t	 sc_dmat;
	uint32_t	 sc_flags;
	uint32_t	 sc_clkbase;	// kHz, when the capabilities give none
	uint32_t	 sc_caps;	// with SDHC_FLAG_HOSTCAPS
};

enum : uint32_t {
	SDHC_FLAG_NO_PWR0 = 0x004,
	SDHC_FLAG_HAVE_DVS = 0x008,
	SDHC_FLAG_32BIT_ACCESS = 0x010,
	SDHC_FLAG_ENHANCED = 0x020,
	SDHC_FLAG_8BIT_MODE = 0x040,
	SDHC_FLAG_HAVE_CGM = 0x080,
	SDHC_FLAG_NO_LED_ON = 0x100,
	SDHC_FLAG_HOSTCAPS = 0x200,
	SDHC_FLAG_NO_HS_BIT = 0x2000,
};

extern const struct sdmmc_chip_functions sdhc_functions;

int	sdhc_host_found(struct sdhc_softc *, bus_space_tag_t, bus_space_handle_t, bus_size_t);
int	sdhc_intr(void *);
int	sdhc_detach(struct sdhc_host *, int);
bool	sdhc_suspend(device_t);
bool	sdhc_resume(device_t);
bool	sdhc_shutdown(device_t, int);
// The clock control divider for a card clock of at most freq kHz.
bool	sdhc_clock_divisor(const struct sdhc_host *, u_int, uint16_t *);

#endif
