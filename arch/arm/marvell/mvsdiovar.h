#ifndef _ARM_MARVELL_MVSDIOVAR_H_
#define _ARM_MARVELL_MVSDIOVAR_H_

// The Kirkwood's SD host: its record and chip functions.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "dev/sdmmc/sdmmcchip.h"

struct sdmmc_command;

struct mvsdio_softc {
	struct device	*sc_dev;
	struct device	*sc_sdmmc;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_dma_tag_t	 sc_dmat;
	kmutex_t	 sc_mtx;	// the registers and the fields below
	kcondvar_t	 sc_cv;
	struct sdmmc_command *sc_exec_cmd;
	// A command owns the controller and its bounce buffer from its
	// first register write until its data is copied out.
	bool		 sc_busy;
	uint32_t	 sc_waitintr;
	// The bounce buffer.
	bus_dma_segment_t sc_seg;
	void		*sc_bounce;
};

extern const struct sdmmc_chip_functions mvsdio_chip_functions;

int	 mvsdio_host_reset(sdmmc_chipset_handle_t sch);
uint32_t mvsdio_host_ocr(sdmmc_chipset_handle_t sch);
int	 mvsdio_host_maxblklen(sdmmc_chipset_handle_t sch);
int	 mvsdio_card_detect(sdmmc_chipset_handle_t sch);
int	 mvsdio_write_protect(sdmmc_chipset_handle_t sch);
int	 mvsdio_bus_power(sdmmc_chipset_handle_t sch, uint32_t ocr);
int	 mvsdio_bus_clock(sdmmc_chipset_handle_t sch, int freq);
int	 mvsdio_bus_width(sdmmc_chipset_handle_t sch, int width);
int	 mvsdio_bus_rod(sdmmc_chipset_handle_t sch, int on);
void	 mvsdio_exec_command(sdmmc_chipset_handle_t sch, struct sdmmc_command *cmd);
void	 mvsdio_card_enable_intr(sdmmc_chipset_handle_t sch, int on);
void	 mvsdio_card_intr_ack(sdmmc_chipset_handle_t sch);
int	 mvsdio_intr(void *arg);
// The lock, the wait, the interrupt (at irq), the DRAM windows and the
// status set-up of a record whose registers (and bounce buffer, unless
// every command brings a DMA map) are set.
void	 mvsdio_init(struct mvsdio_softc *sc, int irq);

#endif
