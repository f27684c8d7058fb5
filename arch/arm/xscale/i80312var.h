#ifndef _ARM_XSCALE_I80312VAR_H_
#define _ARM_XSCALE_I80312VAR_H_

// The i80312 companion chip beside the i80200 core: its PCI-to-PCI bridge
// and address translation unit, which make it the host of the secondary
// PCI bus, its memory controller, GPIO port and I2C unit; the record, its
// tags and what a board's attachment calls.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"

// The register blocks, from the chip's base; 256 bytes each.
enum : bus_size_t {
	I80312_PPB_BASE = 0x000,
	I80312_ATU_BASE = 0x200,
	I80312_MEM_BASE = 0x500,
	I80312_IIC_BASE = 0x680,
	I80312_IIC_SIZE = 0x80,
	I80312_INTC_BASE = 0x700,
	I80312_BLOCK_SIZE = 0x100,
};
inline constexpr paddr_t I80312_PMMR_PA = 0x00001000u;
inline constexpr vaddr_t I80312_PMMR_VBASE = 0xFE420000u;
// The PCI I/O windows, mapped for good by the start-up.
inline constexpr paddr_t I80312_PIOW_PA = 0x90000000u;
inline constexpr paddr_t I80312_SIOW_PA = 0x90010000u;
inline constexpr vaddr_t I80312_PIOW_VBASE = 0xFE400000u;
inline constexpr vaddr_t I80312_SIOW_VBASE = 0xFE410000u;
inline constexpr bus_size_t I80312_IOW_SIZE = 0x10000;
// The outbound memory windows' local addresses.
inline constexpr paddr_t I80312_PMW_PA = 0x80000000u;
inline constexpr paddr_t I80312_SMW_PA = 0x88000000u;

// Bridge registers.
enum : bus_size_t {
	PPB_REG_BUSNO = 0x18,		// primary, secondary, subordinate
	PPB_REG_BRIDGECTL = 0x3c,
	PPB_REG_SISR = 0x42,		// secondary IDSEL select
	PPB_REG_SIOBR = 0x54,
	PPB_REG_SIOLR = 0x55,
	PPB_REG_SMBR = 0x58,
	PPB_REG_SMLR = 0x5a,
	PPB_REG_SDER = 0x5c,		// secondary decode enable
};
inline constexpr uint32_t PPB_BC_SECONDARY_RESET = 0x00400000u;
inline constexpr uint8_t PPB_SDER_PMSE = 0x04;	// private spaces decoded

// ATU registers.
enum : bus_size_t {
	ATU_PCMD = 0x04,
	ATU_PIABAR = 0x10,
	ATU_PIALR = 0x40,
	ATU_PIATVR = 0x44,
	ATU_SIABAR = 0x48,
	ATU_SIALR = 0x4c,
	ATU_SIATVR = 0x50,
	ATU_POMWVR = 0x54,
	ATU_POIOWVR = 0x5c,
	ATU_SOMWVR = 0x68,
	ATU_SOIOWVR = 0x6c,
	ATU_ACR = 0x88,
	ATU_SCMD = 0x98,
	ATU_POCCAR = 0xa4,
	ATU_SOCCAR = 0xa8,
	ATU_POCCDR = 0xac,
	ATU_SOCCDR = 0xb0,
	ATU_PQMR = 0xbc,
	ATU_SQMR = 0xc0,
};
inline constexpr uint32_t ATU_ACR_PADE = 0x2;	// primary outbound enabled
inline constexpr uint32_t ATU_ACR_SADE = 0x4;	// secondary outbound enabled
inline constexpr uint32_t ATU_ACR_CLEAR = 0x186;
inline constexpr uint32_t ATU_CMD_HOST = 0x146;

// Memory controller registers.
enum : bus_size_t {
	MEM_SDBR = 0x08,
	MEM_SBR0 = 0x0c,
	MEM_SBR1 = 0x10,
};

// Interrupt/GPIO unit registers (bytes).
enum : bus_size_t {
	GPIO_GPOE = 0x1c,
	GPIO_GPID = 0x20,
	GPIO_GPOD = 0x24,
};

struct i80312_softc {
	device_t sc_dev;
	int	 sc_is_host;
	bus_space_tag_t sc_st;
	bus_space_handle_t sc_sh;
	bus_space_handle_t sc_ppb_sh;
	bus_space_handle_t sc_atu_sh;
	bus_space_handle_t sc_mem_sh;
	bus_space_handle_t sc_intc_sh;
	uint16_t sc_sisr;
	vaddr_t	 sc_piow_vaddr;
	vaddr_t	 sc_siow_vaddr;
	uint32_t sc_pin_base, sc_pin_xlate, sc_pin_size;
	uint32_t sc_sin_base, sc_sin_xlate, sc_sin_size;
	uint32_t sc_pmemout_base, sc_pmemout_size;
	uint32_t sc_pioout_base, sc_pioout_size;
	uint32_t sc_smemout_base, sc_smemout_size;
	uint32_t sc_sioout_base, sc_sioout_size;
	uint32_t sc_privio_base, sc_privio_size;
	uint32_t sc_privmem_base, sc_privmem_size;
	uint8_t	 sc_sder;
	struct bus_space sc_pci_iot;
	struct bus_space sc_pci_memt;
	struct arm32_bus_dma_tag sc_pci_dmat;
	struct arm32_dma_range sc_pci_dma_range;
	struct arm32_bus_dma_tag sc_local_dmat;
	struct pci_chipset_tag sc_pci_chipset;
	uint8_t	 sc_gpio_dir;
	uint8_t	 sc_gpio_val;
};

extern struct i80312_softc *i80312_softc;
extern struct bus_space i80312_bs_tag;

// Bus space (i80312_space.cc).
void	i80312_bs_init(bus_space_tag_t bs, void *cookie);
void	i80312_io_bs_init(bus_space_tag_t bs, void *cookie);
void	i80312_mem_bs_init(bus_space_tag_t bs, void *cookie);
int	i80312_io_bs_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
int	i80312_mem_bs_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
void	i80312_mem_bs_unmap(void *, bus_space_handle_t, bus_size_t);

// PCI (i80312_pci.cc).
void	i80312_pci_init(pci_chipset_tag_t pc, void *cookie);
pci_tag	i80312_pci_make_tag(void *, int, int, int);
void	i80312_pci_decompose_tag(void *, pci_tag, int *, int *, int *);
pcireg_t i80312_pci_conf_read(void *, pci_tag, int);
void	i80312_pci_conf_write(void *, pci_tag, int, pcireg_t);
int	i80312_pci_bus_maxdevs(void *, int);
// The configuration address for a tag and offset, as the access would
// write it, and the ATU registers it goes through: 0, or 1 when the
// access is refused.
struct i80312_conf {
	bus_size_t addr_reg, data_reg, status_reg;
	uint32_t addr;
	int type;
};
int	i80312_pci_conf_setup(struct i80312_softc *sc, pci_tag tag, int offset,
	    struct i80312_conf *cc);

// The chip (i80312.cc).
void	i80312_sdram_bounds(bus_space_tag_t st, bus_space_handle_t sh, paddr_t *start,
	    psize_t *size);
void	i80312_attach(struct i80312_softc *sc);
void	i80312_private_spaces(struct i80312_softc *sc);
void	i80312_gpio_set_direction(uint8_t pins, uint8_t dir);
void	i80312_gpio_set_val(uint8_t pins, uint8_t val);
uint8_t	i80312_gpio_get_val(void);

#endif
