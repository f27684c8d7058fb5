#ifndef _ARM_GEMINI_GEMINIVAR_H_
#define _ARM_GEMINI_GEMINIVAR_H_

// The Gemini SoC's on-board bus, its bus-space and bus-DMA tags, and what
// its drivers share: the interrupt controller's dispatcher, the timers'
// delay, the watchdog's arming and the PCI bridge's chipset.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/pic/picvar.h"

extern struct bus_space gemini_bs_tag;
extern struct bus_space gemini_a4x_bs_tag;
extern struct arm32_bus_dma_tag gemini_bus_dma_tag;

// Configuration locators of an obio child, in order.
enum : int {
	OBIOCF_ADDR = 0,
	OBIOCF_SIZE = 1,
	OBIOCF_INTR = 2,
	OBIOCF_MULT = 3,
	OBIOCF_INTRBASE = 4,
	OBIOCF_NOBYTEACC = 5,
};

struct obio_attach_args {
	bus_space_tag_t	 obio_iot;
	bus_addr_t	 obio_addr;
	bus_size_t	 obio_size;
	int		 obio_intr;
	bus_dma_tag_t	 obio_dmat;
	int		 obio_intrbase;
};

// One PCI handler behind the bridge's shared interrupt.
struct gemini_pci_intrq_entry {
	struct gemini_pci_intrq_entry *iq_next;
	int	(*iq_func)(void *);
	void	*iq_arg;
};

struct gemini_pci_intrq {
	struct gemini_pci_intrq_entry *iq_first;
	struct gemini_pci_intrq_entry **iq_last;
	void	*iq_ih;		// the controller's handler while the queue is not empty
};

struct obio_softc {
	device_t	 sc_dev;
	bus_dma_tag_t	 sc_dmat;
	bus_space_tag_t	 sc_iot;
	bus_addr_t	 sc_base;
	bus_size_t	 sc_size;
	bus_space_handle_t sc_pci_ioh;
	struct pci_chipset_tag sc_pci_chipset;
	// The last value written to the configuration address register.
	uint32_t	 sc_pci_addr;
	struct gemini_pci_intrq sc_pci_intrq;
};

int	obio_print(void *aux, const char *name);

// The bus-space tags' routines of their own (the map routines are the
// device map's).
int	gemini_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
	    bus_addr_t *, bus_space_handle_t *);
void	gemini_bs_free(void *, bus_space_handle_t, bus_size_t);

// The interrupt controller: one, static, its masks kept as the hardware
// is programmed.
struct geminiicu_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_memt;
	bus_space_handle_t sc_memh;
	struct pic_softc sc_pic;
	uint32_t	 sc_enabled_mask;
	uint32_t	 sc_edge_mask;
	uint32_t	 sc_level_mask;
	uint32_t	 sc_edge_rising_mask;
	uint32_t	 sc_edge_falling_mask;
	uint32_t	 sc_level_hi;
	uint32_t	 sc_level_lo;
};

extern struct geminiicu_softc geminiicu_softc;

// The interrupt controller's IRQ entry.
struct trapframe;
void	gemini_irq_handler(struct trapframe *frame);
// The enabled sources pending at the controller marked in the framework;
// the levels they raise.
int	gemini_find_pending_irqs(void);

// The timers: whether the reference counter runs (delay needs it).
bool	gemini_timers_attached(void);
// A statistics clock of its own restarts at the rate; one shared with the
// clock (this board's) is left alone.
void	setstatclockrate(int rate);

// The watchdog: arms (1) or disarms (0); returns the state before. With
// no watchdog registered it does nothing and answers 0.
int	geminiwdt_enable(int on);
bool	geminiwdt_present(void);

// An EHCI controller's interrupt (arg its ehci_controller): the unit's
// cause acknowledged, the core called only when the controller asked.
int	ehci_obio_intr(void *arg);

// The PCI bridge, set up by the on-board bus once its registers are
// mapped.
void	gemini_pci_init(pci_chipset_tag_t pc, void *cookie);
pcireg_t gemini_pci_conf_read(void *v, pci_tag tag, int reg);
void	gemini_pci_conf_write(void *v, pci_tag tag, int reg, pcireg_t val);
pci_tag	gemini_pci_make_tag(void *, int b, int d, int f);
void	gemini_pci_decompose_tag(void *, pci_tag tag, int *bp, int *dp, int *fp);
void	*gemini_pci_intr_establish(void *v, pci_intr_handle ih, int ipl, int (*func)(void *),
	    void *arg);
void	gemini_pci_intr_disestablish(void *v, void *cookie);
int	gemini_pci_intr_handler(void *v);
int	gemini_pci_conf_hook(void *v, int bus, int dev, int func, pcireg_t id);

#endif
