#ifndef _ARM_IFPGA_IFPGA_PCI_H_
#define _ARM_IFPGA_IFPGA_PCI_H_

// The Integrator's PCI side: the chipset operations over the V3 bridge's
// windows, the interrupt-line assignment and the PCI bus's DMA tag.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "dev/pci/pcivar.h"

// The bridge's windows and its registers.
enum : uint32_t {
	IFPGA_PCI_IO_BASE = 0x60000000,
	IFPGA_PCI_CONF_BASE = 0x61000000,
	IFPGA_V3_BASE = 0x62000000, IFPGA_V3_SIZE = 0x10000,
	IFPGA_PCI_WINDOW_SIZE = 0x01000000,
	// The start of PCI I/O space that bus configuration hands no card.
	IFPGA_PCI_IO_RESERVED = 0x1000,
	V3_LB_BASE0 = 0x54, V3_LB_BASE1 = 0x58, V3_LB_MAP1 = 0x62,
};
inline constexpr int IFPGA_PCI_MAXDEVS = 21;
// The FPGA sources of PCI interrupts A-D.
inline constexpr int IFPGA_PCI_IRQ_BASE = 13;
// PCI masters see RAM at its physical address with this bit set.
inline constexpr bus_addr_t IFPGA_PCI_DMA_OFFSET = 0x80000000;

// The bridge's windows once mapped, the chipset's cookie.
struct ifpga_pci_softc {
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_conf_ioh;
	bus_space_tag_t	 sc_memt;
	bus_space_handle_t sc_reg_ioh;
};

extern struct pci_chipset_tag ifpga_pci_chipset;
extern struct arm32_bus_dma_tag ifpga_pci_bus_dma_tag;

// The bridge at the system bus's attach: its windows mapped, its name
// printed and the bus configured; then, after the bus's own units, the
// PCI bus attached over the given I/O and memory tags.
void	ifpga_pci_setup(device_t self, bus_space_tag_t iot, bus_space_tag_t memt);
void	ifpga_pci_attach(device_t self, bus_space_tag_t iot, bus_space_tag_t memt);
pci_tag	ifpga_pci_make_tag(void *, int bus, int device, int function);
void	ifpga_pci_decompose_tag(void *, pci_tag, int *bp, int *dp, int *fp);
// Where a configuration access goes: its offset in the configuration
// window and the value of the second window's map register for it.
uint32_t ifpga_pci_conf_address(pci_tag tag, int reg, uint16_t *map);
const char *ifpga_pci_intr_string(void *, pci_intr_handle ih);
void	pci_conf_interrupt(pci_chipset_tag_t pc, int bus, int dev, int pin, int swiz,
	    int *iline);
// The DMA tag's ranges, one per DMA-capable memory block.
void	integrator_pci_dma_init(struct arm32_bus_dma_tag *dmat);
void	integrator_bus_dmamap_sync(bus_dma_tag_t t, bus_dmamap_t map, bus_addr_t offset,
	    bus_size_t len, int ops);

#endif
