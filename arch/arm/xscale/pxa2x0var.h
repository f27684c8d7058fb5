#ifndef _ARM_XSCALE_PXA2X0VAR_H_
#define _ARM_XSCALE_PXA2X0VAR_H_

// What the PXA2x0's internal-peripheral bus hands its children.

#include "sys/types.h"
#include "sys/bus.h"

// Locators of the bus's children, in the configuration's order.
enum : int {
	PXAIPCF_ADDR = 0,
	PXAIPCF_SIZE = 1,
	PXAIPCF_INTR = 2,
	PXAIPCF_INDEX = 3,
	PXAIPCF_NLOCS = 4,
};

struct pxaip_attach_args {
	const char	*pxa_name;
	bus_space_tag_t	 pxa_iot;
	bus_addr_t	 pxa_addr;
	bus_size_t	 pxa_size;
	int		 pxa_intr;
	bus_dma_tag_t	 pxa_dmat;
	int		 pxa_index;
};

struct pxaip_softc {
	struct device	*sc_dev;
	bus_space_tag_t	 sc_bust;
	bus_dma_tag_t	 sc_dmat;
	bus_space_handle_t sc_bush_clk;
	bus_space_handle_t sc_bush_mem;
};

extern struct pxaip_softc *pxaip_sc;

// Defined by the library a kernel built for the PXA27x as well takes
// (option CPU_XSCALE_PXA270); absent, the kernel serves the PXA25x only.
extern const bool pxa2x0_pxa27x_configured;
#pragma weak pxa2x0_pxa27x_configured

inline bool
pxa2x0_kernel_has_pxa27x(void)
{
	return &pxa2x0_pxa27x_configured != nullptr;
}

// Units the bus maps for the others.
enum : uint32_t {
	PXA2X0_CLKMAN_BASE = 0x41300000u,
	PXA2X0_CLKMAN_SIZE = 12,
	CLKMAN_CCCR = 0x00,
	CLKMAN_CKEN = 0x04,
	CLKMAN_OSCC = 0x08,
	PXA2X0_MEMCTL_BASE = 0x48000000u,
	PXA2X0_MEMCTL_SIZE = 0x48,
	MEMCTL_MDCNFG = 0x00,
	MEMCTL_MSC1 = 0x0C,
	PXA2X0_RTC_BASE = 0x40900000u,
	PXA2X0_RTC_SIZE = 0x10,
	CKEN_HWUART = 0x10,
	CKEN_STUART = 0x20,
	CKEN_FFUART = 0x40,
	CKEN_BTUART = 0x80,
	CKEN_MMC = 0x1000,
	CKEN_USBHC = 0x400,
	CKEN_USBDC = 0x800,
	CKEN_I2C = 0x4000,
	CKEN_LCD = 0x10000,
	// SDRAM configuration, per half (pair of partitions).
	MDCNFG_DE0 = 0x01,
	MDCNFG_DWID = 0x04,		// 16 bits wide, else 32
	MDCNFG_DCAC = 0x18,		// column address bits - 8
	MDCNFG_DCAC_SHIFT = 3,
	MDCNFG_DRAC = 0x60,		// row address bits - 11; 3 is reserved
	MDCNFG_DRAC_SHIFT = 5,
	MDCNFG_DNB = 0x80,		// four internal banks, else two
	PXA2X0_SDRAM0_START = 0xA0000000u,
	PXA2X0_SDRAM_BANK_SIZE = 0x04000000u,
};
enum { PXA2X0_SDRAM_BANKS = 4 };

struct cfdata;
int	pxaip_match(struct device *parent, struct cfdata *cf, void *aux);
void	pxaip_attach(struct device *parent, struct device *self, void *aux);
int	pxaip_print(void *aux, const char *name);
int	pxaip_search(struct device *parent, struct cfdata *cf, const int *ldesc, void *aux);
uint32_t pxaip_measure_cpuclock(struct pxaip_softc *sc);

void	pxa2x0_clkman_bootstrap(vaddr_t va);
void	pxa2x0_clkman_config(u_int clk, bool enable);
void	pxa2x0_memctl_bootstrap(vaddr_t va);
uint32_t pxa2x0_memctl_read(int reg);
void	pxa2x0_memctl_write(int reg, uint32_t val);
void	pxa2x0_probe_sdram(vaddr_t memctl_va, paddr_t start[PXA2X0_SDRAM_BANKS],
	    psize_t size[PXA2X0_SDRAM_BANKS]);
// Writes the core-clock configuration (turbo and frequency change bits).
void	pxa2x0_turbo_mode(int f);

#endif
