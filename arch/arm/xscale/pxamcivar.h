#ifndef _ARM_XSCALE_PXAMCIVAR_H_
#define _ARM_XSCALE_PXAMCIVAR_H_

// The PXA2x0 MMC/SD host controller as an SD/MMC host; the board glue
// fills the callbacks and the flags, then calls pxamci_attach_sub.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/bus_dma.h"
#include "dev/sdmmc/sdmmcchip.h"

struct sdmmc_command;
struct pxa2x0_dmac_xfer;

enum : uint32_t {
	MMC_STRPCL = 0x00, MMC_STAT = 0x04, MMC_CLKRT = 0x08, MMC_SPI = 0x0C,
	MMC_CMDAT = 0x10, MMC_RESTO = 0x14, MMC_RDTO = 0x18, MMC_BLKLEN = 0x1C,
	MMC_NOB = 0x20, MMC_PRTBUF = 0x24, MMC_I_MASK = 0x28, MMC_I_REG = 0x2C,
	MMC_CMD = 0x30, MMC_ARGH = 0x34, MMC_ARGL = 0x38, MMC_RES = 0x3C,
	MMC_RXFIFO = 0x40, MMC_TXFIFO = 0x44, PXA2X0_MMC_SIZE = 0x50,
	PXA2X0_MMC_BASE = 0x41100000u,

	STRPCL_STOP = 1, STRPCL_START = 2,
	STAT_ERR = 0x1F, STAT_TIME_OUT_RESPONSE = 0x02, STAT_RES_CRC_ERR = 0x20,
	STAT_CLK_EN = 0x100,
	CMDAT_RESPONSE_FORMAT_R1 = 1, CMDAT_RESPONSE_FORMAT_R2 = 2,
	CMDAT_RESPONSE_FORMAT_R3 = 3, CMDAT_DATA_EN = 0x04, CMDAT_WRITE = 0x08,
	CMDAT_BUSY = 0x20, CMDAT_INIT = 0x40, CMDAT_DMA_EN = 0x80, CMDAT_SD_4DAT = 0x100,
	MMC_I_DATA_TRAN_DONE = 0x001, MMC_I_PRG_DONE = 0x002, MMC_I_END_CMD_RES = 0x004,
	MMC_I_CLK_IS_OFF = 0x010, MMC_I_RXFIFO_RD_REQ = 0x020, MMC_I_TXFIFO_WR_REQ = 0x040,
	MMC_I_DAT_ERR = 0x100, MMC_I_RES_ERR = 0x200, MMC_I_SDIO_INT = 0x800,
	MMC_I_ALL = 0x1FFF, MMC_I_CARD = 0x8000,

	PMF_USE_PIO = 0x2,	// programmed I/O, no DMA
	PXAMCI_CF_DMA = 0x1,	// a board's config flag: DMA where it would not
	PXAMCI_FIFO = 32,
	PXAMCI_IRQ = 23,
	// The DMA controller's request lines for the two FIFOs.
	DMAC_PERIPH_MMC_RX = 21,
	DMAC_PERIPH_MMC_TX = 22,
	PXAMCI_DMA_ALIGN = 32,
};

struct pxamci_tag {
	void	*cookie;
	uint32_t (*get_ocr)(void *);
	int	(*set_power)(void *, uint32_t);
	int	(*card_detect)(void *);
	int	(*write_protect)(void *);
};

struct pxamci_softc {
	device_t sc_dev;
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
	void	*sc_ih;
	device_t sc_sdmmc;
	struct pxamci_tag sc_tag;
	int	 sc_flags;
	bool	 sc_init_clocks_sent;
	struct sdmmc_command *sc_cmd;
	uint32_t sc_imask;
	int	 sc_maxblklen;
	int	 sc_buswidth;
	u_int	 sc_clkmin;
	u_int	 sc_clkmax;
	u_int	 sc_clkrate;
	uint32_t sc_clkbase;
	bool	 sc_clk_waiting;
	bool	 sc_card_intr_on;	// the bus wants the SDIO interrupt
	bus_dma_tag_t sc_dmat;		// the board's, set before attaching
	bus_addr_t sc_addr;		// the registers' bus address
	struct pxa2x0_dmac_xfer *sc_rxdx, *sc_txdx;
	bus_dma_segment_t sc_rxfifo, sc_txfifo;
	bool	 sc_dma_cmd;		// the command in progress moves by DMA
};

int	pxamci_attach_sub(device_t, struct pxamci_softc *, bus_space_tag_t, bus_addr_t);
void	pxamci_card_detect_event(struct pxamci_softc *);
int	pxamci_intr(void *);
// The receive and transmit transfers on the FIFOs' request lines; 0 or 1,
// with nothing kept on failure.
int	pxamci_dma_attach(struct pxamci_softc *);
void	pxamci_dma_detach(struct pxamci_softc *);
// The divisor code for a card clock in kHz (20 MHz >> code, the fastest
// not above it), or -1 below the slowest.
int	pxamci_clock_code(int);
extern const struct sdmmc_chip_functions pxamci_chip_functions;

#endif
