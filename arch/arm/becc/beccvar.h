#ifndef _ARM_BECC_BECCVAR_H_
#define _ARM_BECC_BECCVAR_H_

// The BECC's driver: its softc, the interrupt controller and priority
// masks, the PCI chipset, its bus-space tags and the clock.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/becc/beccreg.h"

struct becc_softc {
	device_t sc_dev;
	vaddr_t	sc_pci_io_base;		// the windows' virtual bases
	vaddr_t	sc_pci_mem_base[2];
	vaddr_t	sc_pci_cfg_base;
	uint32_t sc_iwin[3][2];		// inbound: PCI address, local address
	uint32_t sc_owin[3];		// outbound memory windows' PCI bases
	uint32_t sc_ioout_xlate;	// the I/O window's PCI base
	struct bus_space sc_pci_iot;
	struct bus_space sc_pci_memt;
	struct arm32_bus_dma_tag sc_pci_dmat;
	struct arm32_dma_range sc_pci_dma_range[3];
	struct arm32_bus_dma_tag sc_local_dmat;
	struct pci_chipset_tag sc_pci_chipset;
};

struct becc_attach_args {
	const char *ba_name;
	bus_dma_tag_t ba_dmat;
};

extern vaddr_t becc_vaddr;
extern vaddr_t becc_pcicfg_vaddr;	// the configuration window
extern int becc_rev;
extern const char *const becc_revisions[];
extern const char *const becc_irqnames[BECC_NIRQ];
extern struct becc_softc *becc_softc;

// Register access by the chip's virtual base; a write the chip must have
// taken before the next step is read back.
inline uint32_t
becc_read(uint32_t off)
{
	return bs_reg_read(becc_vaddr + off, 4);
}

inline void
becc_write(uint32_t off, uint32_t val)
{
	bs_reg_write(becc_vaddr + off, 4, val);
	(void)bs_reg_read(becc_vaddr + off, 4);
}

uint32_t becc_pcicore_read(uint32_t reg);
void	becc_pcicore_write(uint32_t reg, uint32_t val);

// The interrupt controller; ci_cpl holds the set of sources blocked.
struct trapframe;
extern uint32_t becc_imask[8];
extern uint32_t becc_ipending;
extern uint32_t becc_intr_enabled;
extern uint32_t becc_intr_steer;
void	becc_icu_init(void);
void	becc_intr_init(void);
void	*becc_intr_establish(int irq, int ipl, int (*func)(void *), void *arg);
void	becc_intr_disestablish(void *cookie);
void	becc_intr_dispatch(struct trapframe *frame);
void	becc_splx(int mask);

// The chip's attachment, from the board's mainbus glue.
void	becc_attach(struct becc_softc *sc);
void	becc_pci_init(pci_chipset_tag_t pc, void *cookie);
void	becc_io_bs_init(bus_space_tag_t bs, void *cookie);
void	becc_mem_bs_init(bus_space_tag_t bs, void *cookie);
pcireg_t becc_pci_conf_read(void *v, pci_tag tag, int offset);
void	becc_pci_conf_write(void *v, pci_tag tag, int offset, pcireg_t val);
pci_tag	becc_pci_make_tag(void *v, int b, int d, int f);
int	becc_pci_intr_map(const struct pci_attach_record *pa, pci_intr_handle *ihp);

// The clock on timer A.
extern uint32_t counts_per_hz;
extern uint32_t becc_base;
extern void (*becc_hardclock_hook)(void);
void	becc_calibrate_delay(void);
int	clockhandler(void *frame);

#endif
