#ifndef _ARM_IXP12X0_IXP12X0VAR_H_
#define _ARM_IXP12X0_IXP12X0VAR_H_

// The IXP12x0 kernel's interrupts and levels, bus space, clock, SoC device
// with its PCI host, the internal peripheral bus and what the UART driver
// shares with the interrupt masking.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/queue.h"
#include "sys/evcnt.h"
#include "sys/device.h"
#include "sys/termios.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/ixp12x0/ixp12x0reg.h"

struct trapframe;

struct intrhand {
	TAILQ_ENTRY(intrhand) ih_list;
	int	(*ih_func)(void *);
	void	*ih_arg;
	int	ih_ipl;
	int	ih_irq;
};

struct intrq {
	TAILQ_HEAD(, intrhand) iq_list;
	struct evcnt iq_ev;
	int	 iq_levels;	// bit n: a handler at level n
	char	 iq_name[24];
};

extern struct intrq intrq[NIRQ];
extern uint32_t imask[NIPL], pci_imask[NIPL];
extern uint32_t pci_intr_enabled;
extern int hardware_spl_level;
// Sources seen pending without a handler (counted and cleared).
extern uint64_t ixp12x0_stray_intrs;

void	ixp12x0_intr_init(void);
void	*ixp12x0_intr_establish(int irq, int ipl, int (*func)(void *), void *arg);
void	ixp12x0_intr_disestablish(void *cookie);
void	ixp12x0_intr_dispatch(struct trapframe *tf);
void	ixp12x0_set_intrmask(uint32_t sys_mask, uint32_t pci_mask);
// The level changes behind "machine/intr.h"'s splraise, spllower and splx.
int	ixp12x0_splraise(int ipl);
int	ixp12x0_spllower(int ipl);
void	ixp12x0_splx(int ipl);

// The SoC's bus-space tags: its registers (and PCI memory, which the CPU
// reaches at the same addresses), and PCI I/O through the I/O window.
extern struct bus_space ixp12x0_bs_tag;
extern struct bus_space ixp12x0_pci_io_bs_tag;

// The UART's control register as the driver last set it, the interrupt
// enables the controller suppresses while the UART is masked, and the
// attached UART.
extern uint32_t ixpcom_cr;
extern uint32_t ixpcom_imask;
extern struct ixpcom_softc *ixpcom_sc;
void	ixpcom_write_cr(uint32_t v);

// The SoC device and its PCI host.
struct ixp12x0_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_pci_ioh;
	bus_space_handle_t sc_conf0_ioh;
	bus_space_handle_t sc_conf1_ioh;
	struct arm32_bus_dma_tag sc_pci_dmat;
	struct arm32_dma_range sc_pci_dma_range;
	struct pci_chipset_tag sc_pci_chipset;
};
extern struct ixp12x0_softc *ixp12x0_softc;

void	ixp12x0_attach(struct ixp12x0_softc *sc);
void	ixp12x0_pci_init(pci_chipset_tag_t pc, void *cookie);
void	ixp12x0_pci_dma_init(struct ixp12x0_softc *sc);
pci_tag	ixp12x0_pci_make_tag(void *v, int bus, int dev, int fn);
void	ixp12x0_pci_decompose_tag(void *v, pci_tag tag, int *bp, int *dp, int *fp);
pcireg_t ixp12x0_pci_conf_read(void *v, pci_tag tag, int reg);
void	ixp12x0_pci_conf_write(void *v, pci_tag tag, int reg, pcireg_t val);
[[noreturn]] void ixp12x0_reset(void);

// The board's PCI interrupt routing, installed before the SoC attaches.
void	ixm1200_pci_init(pci_chipset_tag_t pc, void *cookie);

// The internal peripheral bus's children.
struct ixpsip_attach_args {
	bus_space_tag_t	 sa_iot;
	bus_addr_t	 sa_addr;
	bus_size_t	 sa_size;
	int		 sa_intr;
};
enum { IXPSIPCF_ADDR = 0, IXPSIPCF_SIZE = 1, IXPSIPCF_INTR = 2 };

// The interval timer.
struct ixpclk_softc {
	bus_addr_t	 sc_baseaddr;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_space_handle_t sc_pll_ioh;
	uint32_t	 sc_clock_count;	// counts per tick
	uint32_t	 sc_count_per_usec;
	uint32_t	 sc_coreclock_freq;
};
extern struct ixpclk_softc *ixpclk_sc;
extern struct timecounter ixpclk_timecounter;
extern const uint32_t ccf_to_coreclock[];
extern const size_t ccf_to_coreclock_count;
uint32_t gettick(void);

// The console.
int	ixpcomcnattach(bus_space_tag_t iot, bus_addr_t iobase, bus_space_handle_t ioh, int ospeed,
	    tcflag_t cflag);

#endif
