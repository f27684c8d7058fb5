#ifndef _ARM_XSCALE_I80321VAR_H_
#define _ARM_XSCALE_I80321VAR_H_

// The i80321/80219 I/O processor record, its bus-space and PCI tags, and
// the routines its board's attachment calls.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"

// The peripheral register block's fixed virtual address, and the PCI I/O
// window's, as the board's start-up maps them.
constexpr vaddr_t I80321_PMMR_VBASE = 0xFE410000u;
constexpr vaddr_t I80321_IOW_VBASE = 0xFE400000u;

struct i80321_window {
	uint32_t iwin_base_hi;
	uint32_t iwin_base_lo;	// the BAR value
	uint32_t iwin_xlate;	// local address
	uint32_t iwin_size;
};

struct i80321_softc {
	device_t sc_dev;
	int	 sc_is_host;
	bus_space_tag_t sc_st;
	bus_space_handle_t sc_sh;
	bus_space_handle_t sc_atu_sh;
	bus_space_handle_t sc_mcu_sh;
	vaddr_t	 sc_iow_vaddr;
	struct i80321_window sc_iwin[4];
	struct {
		uint32_t owin_xlate_lo;
		uint32_t owin_xlate_hi;
	} sc_owin[2];
	uint32_t sc_ioout_xlate;
	uint32_t sc_ioout_xlate_offset;
	struct bus_space sc_pci_iot;
	struct bus_space sc_pci_memt;
	struct arm32_bus_dma_tag sc_pci_dmat;
	struct pci_chipset_tag sc_pci_chipset;
	struct arm32_dma_range sc_pci_dma_range;
	uint8_t	 sc_gpio_dir;
	uint8_t	 sc_gpio_val;
	struct arm32_bus_dma_tag sc_local_dmat;
};

// What an on-chip unit's attachment is offered.
struct iopxs_attach_args {
	const char *ia_name;
	bus_space_tag_t ia_st;
	bus_space_handle_t ia_sh;
	bus_dma_tag_t ia_dmat;
	bus_addr_t ia_offset;
	bus_size_t ia_size;
};

extern struct i80321_softc *i80321_softc;
extern struct bus_space i80321_bs_tag;

// Bus space (i80321_space.cc).
void	i80321_bs_init(bus_space_tag_t bs, void *cookie);
void	i80321_io_bs_init(bus_space_tag_t bs, void *cookie);
void	i80321_mem_bs_init(bus_space_tag_t bs, void *cookie);
int	i80321_io_bs_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
int	i80321_mem_bs_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
void	i80321_mem_bs_unmap(void *, bus_space_handle_t, bus_size_t);

// PCI (i80321_pci.cc).
void	i80321_pci_init(pci_chipset_tag_t pc, void *cookie);
pci_tag	i80321_pci_make_tag(void *, int, int, int);
void	i80321_pci_decompose_tag(void *, pci_tag, int *, int *, int *);
pcireg_t i80321_pci_conf_read(void *, pci_tag, int);
void	i80321_pci_conf_write(void *, pci_tag, int, pcireg_t);
int	i80321_pci_bus_maxdevs(void *, int);

// The processor (i80321.cc).
void	i80321_sdram_bounds(bus_space_tag_t st, bus_space_handle_t sh, paddr_t *start,
	    psize_t *size);
int	i80321_is_host(struct i80321_softc *sc);
// Host or slave, said on the console; the event counters attached.
void	i80321_identify(struct i80321_softc *sc);
void	i80321_window_plan(struct i80321_softc *sc, paddr_t memstart, psize_t memsize);
void	i80321_setup(struct i80321_softc *sc);
void	i80321_attach(struct i80321_softc *sc);
// The local (on-chip) DMA tag: no ranges, the generic routines.
void	i80321_local_dma_init(struct i80321_softc *sc);
int	i80321_pcibus_number(struct i80321_softc *sc);
void	i80321_gpio_set_direction(uint8_t which, uint8_t dir);
void	i80321_gpio_set_val(uint8_t which, uint8_t val);
uint8_t	i80321_gpio_get_val(void);

#endif
