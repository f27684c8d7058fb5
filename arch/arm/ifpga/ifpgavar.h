#ifndef _ARM_IFPGA_IFPGAVAR_H_
#define _ARM_IFPGA_IFPGAVAR_H_

// The Integrator's system bus: its soft state, what it hands children,
// its bus-space tags, the interrupt model's entries and the reset.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/queue.h"
#include "sys/evcnt.h"

// Locators of "ifpga", in the configuration's order.
enum { IFPGACF_OFFSET = 0, IFPGACF_IRQ = 1 };

struct intrhand;

struct ifpga_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_sc_ioh;
	bus_space_handle_t sc_cm_ioh;
	bus_space_handle_t sc_tmr_ioh;
	bus_space_handle_t sc_irq_ioh;
	uint32_t	 sc_statclock_count;	// not used
	uint32_t	 sc_clock_count;	// timer 1's reload value
	uint32_t	 sc_clock_ticks_per_256us;
	void		*sc_clockintr;
	void		*sc_statclockintr;
};

struct ifpga_attach_args {
	bus_space_tag_t	 ifa_iot;
	bus_space_handle_t ifa_sc_ioh;
	bus_addr_t	 ifa_addr;	// offset from the bus base
	int		 ifa_irq;
};

extern struct ifpga_softc *ifpga_sc;
extern device_t ifpga_dev;

// Bus-space tags: an I/O tag's window is mapped already (a handle is its
// base plus the address), a memory tag's map enters the pages.
extern struct bus_space ifpga_bs_tag;
void	ifpga_create_io_bs_tag(struct bus_space *t, void *base);
void	ifpga_create_mem_bs_tag(struct bus_space *t, void *base);

// The interrupt model: ci_cpl is the set of sources blocked.
struct intrhand {
	TAILQ_ENTRY(intrhand) ih_list;
	int		(*ih_func)(void *);
	void		*ih_arg;
	int		 ih_ipl;
	int		 ih_irq;
};
struct intrq {
	TAILQ_HEAD(, intrhand) iq_list;
	struct evcnt	 iq_ev;
	uint32_t	 iq_mask;	// blocked while this source is served
	uint32_t	 iq_levels;	// the levels of its handlers
	int		 iq_ist;
};
extern struct intrq intrq[];
extern uint32_t ifpga_imask[];
extern uint32_t ifpga_ipending;
extern uint32_t intr_enabled;
extern const char *const ifpga_irqnames[];

void	ifpga_intr_init(void);
void	ifpga_intr_postinit(void);
void	*ifpga_intr_establish(int irq, int ipl, int (*func)(void *), void *arg);
void	ifpga_intr_disestablish(void *cookie);
struct trapframe;
void	ifpga_intr_dispatch(struct trapframe *frame);
void	ifpga_splx(int newspl);

// The clocks on timers 1 and 2.
void	cpu_initclocks(void);
void	setstatclockrate(int rate);

// The board's reset through the system controller.
void	ifpga_reset(void);

#endif
