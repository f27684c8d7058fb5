#ifndef _ARM_EP93XX_EP93XXVAR_H_
#define _ARM_EP93XX_EP93XXVAR_H_

// The EP93xx kernel's interrupt controllers and levels, bus space, clock
// and SoC bus.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/queue.h"
#include "sys/evcnt.h"
#include "sys/device.h"
#include "sys/termios.h"
#include "arch/arm/include/intr.h"

enum : int { NIRQ = 64 };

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
extern uint32_t vic1_imask[NIPL], vic2_imask[NIPL];
extern uint32_t vic1_intr_enabled, vic2_intr_enabled;
extern int hardware_spl_level;

void	ep93xx_intr_init(void);
void	*ep93xx_intr_establish(int irq, int ipl, int (*func)(void *), void *arg);
void	ep93xx_intr_disestablish(void *cookie);
void	ep93xx_intr_dispatch(struct trapframe *tf);

// The SoC's bus-space tag and DMA tag.
extern struct bus_space ep93xx_bs_tag;
extern struct arm32_bus_dma_tag ep93xx_bus_dma;
// The board's: the DMA windows from its memory.
bus_dma_tag_t ep93xx_bus_dma_init(struct arm32_bus_dma_tag *dma_tag_template);

// What the SoC bus hands its children.
struct epsoc_attach_args {
	bus_space_tag_t	 sa_iot;
	bus_dma_tag_t	 sa_dmat;
	bus_addr_t	 sa_addr;
	bus_size_t	 sa_size;
	int		 sa_intr;
	uint32_t	 sa_hclk, sa_pclk;
};
enum { EPSOCCF_ADDR = 0, EPSOCCF_SIZE = 1, EPSOCCF_INTR = 2 };

struct epsoc_softc {
	device_t	 sc_dev;
	uint32_t	 sc_fclk, sc_hclk, sc_pclk;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_dma_tag_t	 sc_dmat;
};
extern struct epsoc_softc *epsoc_sc;

// The clock.
struct epclk_softc {
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_space_handle_t sc_teoi_ioh;
	int		 sc_intr;
};
extern struct epclk_softc *epclk_sc;
extern struct timecounter epclk_timecounter;

// The UARTs: the console on one of them.
int	epcomcnattach(bus_space_tag_t iot, bus_addr_t iobase, bus_space_handle_t ioh, int ospeed,
	    tcflag_t cflag);

#endif
