#ifndef _ARM_S3C2XX0_S3C2XX0VAR_H_
#define _ARM_S3C2XX0_S3C2XX0VAR_H_

// The Samsung S3C2xx0 SoCs' common code: the SoC bus's soft state and
// attach arguments, the interrupt priority framework over the
// controller's mask register, the S3C2410 controller and its external
// interrupts, the clocks, the bus-space and DMA tags.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/evcnt.h"
#include "arch/arm/include/intr.h"

// The SoC bus's soft state; the one instance, for every SoC driver.
struct s3c2xx0_softc {
	device_t		sc_dev;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_intctl_ioh;
	bus_space_handle_t	sc_memctl_ioh;
	bus_space_handle_t	sc_clkman_ioh;
	bus_space_handle_t	sc_gpio_ioh;
	bus_dma_tag_t		sc_dmat;
	int			sc_fclk, sc_hclk, sc_pclk;	// Hz
	bus_space_handle_t	sc_timer_ioh;
	bus_space_handle_t	sc_timer1_ioh;	// a SoC whose timers are blocks apart
	bus_space_handle_t	sc_dmac_ioh;	// the S3C2440's
};
extern struct s3c2xx0_softc *s3c2xx0_softc;

// What the SoC bus hands its children.
struct s3c2xx0_attach_args {
	struct s3c2xx0_softc	*sa_sc;
	bus_space_tag_t		sa_iot;
	bus_addr_t		sa_addr;
	bus_size_t		sa_size;
	int			sa_intr;
	int			sa_index;
	bus_dma_tag_t		sa_dmat;
};

// Locators of the "ssio" and "ssextio" attributes, in their order.
enum : int {
	SSIOCF_INDEX = 0,
	SSIOCF_ADDR = 1,
	SSIOCF_SIZE = 2,
	SSIOCF_INTR = 3,
	SSEXTIOCF_ADDR = 0,
	SSEXTIOCF_SIZE = 1,
	SSEXTIOCF_INTR = 2,
};

// The SoC buses' common part: a child from its locators and its print;
// a core block mapped at attach (a failure panics with its name).
int	s3c2xx0_search(device_t parent, cfdata_t cf, const int *locs, void *aux);
int	s3c2xx0_print(void *aux, const char *pnp);
void	s3c2xx0_map_block(struct s3c2xx0_softc *sc, bus_addr_t pa, bus_size_t size, int flags,
	    bus_space_handle_t *h, const char *name);

extern struct bus_space s3c2xx0_bs_tag;
int	s3c2xx0_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t,
	    int, bus_addr_t *, bus_space_handle_t *);
void	s3c2xx0_bs_free(void *, bus_space_handle_t, bus_size_t);
extern struct arm32_bus_dma_tag s3c2xx0_bus_dma;

// The priority framework: per-level masks of the main sources (bit set:
// allowed), written into INTMSK on every level change.
struct s3c2xx0_intr_handler {
	int		(*func)(void *);
	void		*cookie;
	int		level;
	struct evcnt	ev;
	char		name[16];
};
extern uint32_t s3c2xx0_imask[NIPL];
inline constexpr int S3C2XX0_NSLOTS = 43;
extern int s3c2xx0_ilevel[S3C2XX0_NSLOTS];
extern uint32_t global_intr_mask;
extern uint32_t intr_mask;
extern vaddr_t s3c2xx0_intr_mask_reg;
// The controller's polarity: false where a set bit masks its source (the
// S3C24x0), true where it enables it (the S3C2800).
extern bool s3c2xx0_intr_mask_enables;
// What the mask register gets for the current level, in that polarity.
uint32_t s3c2xx0_intr_mask_word(void);

void	s3c2xx0_intr_bootstrap(vaddr_t intctl);
void	s3c2xx0_intr_init(struct s3c2xx0_intr_handler *slots, int count);
void	s3c2xx0_update_intr_masks(int irq, int level);
void	s3c2xx0_splx(int level);
int	stray_interrupt(void *cookie);

// The controller's registers and the handler slots, every SoC's.
extern vaddr_t intctl_base;
extern struct s3c2xx0_intr_handler handler[S3C2XX0_NSLOTS];

// The S3C2410 controller.
void	s3c2410_intr_init(struct s3c2xx0_softc *sc);
void	*s3c24x0_intr_establish(int irq, int level, int type, int (*func)(void *), void *cookie);
void	s3c2410_irq_handler(struct trapframe *frame);
void	s3c2410_mask_subinterrupts(uint32_t bits);
void	s3c2410_unmask_subinterrupts(uint32_t bits);
void	s3c2410_setup_extint(int extint, int type);
extern void (*s3c24x0_setup_extint)(int extint, int type);
void	*s3c2410_extint_establish(int extint, int level, int type, int (*func)(void *),
	    void *cookie);
// The controller's trigger codes by interrupt type.
extern const uint8_t s3c24x0_ist[8];

// The SoC bus's pieces each SoC's attach uses.
int	s3c2xx0_print(void *aux, const char *pnp);
int	s3c2xx0_search(device_t parent, cfdata_t cf, const int *ldesc, void *aux);
// A register block the SoC bus maps at attach, into its handle.
struct s3c2xx0_block {
	bus_addr_t		pa;
	bus_size_t		size;
	bus_space_handle_t	s3c2xx0_softc::*handle;
	const char		*name;		// null ends a table
};
void	s3c2xx0_soc_attach(device_t self, void (*intr_init)(struct s3c2xx0_softc *),
	    const struct s3c2xx0_block *blocks, void (*dma_init)(void));
// Panics "%s: unable to map %s registers" on failure.
void	s3c2xx0_map_block(struct s3c2xx0_softc *sc, bus_addr_t pa, bus_size_t size, int flags,
	    bus_space_handle_t *h, const char *name);

// The S3C2440's: its controller set-up and dispatcher (the S3C2410's
// with the pin functions of external interrupts), its UARTs' sub-source
// masks.
void	s3c2440_intr_init(struct s3c2xx0_softc *sc);
void	s3c2440_irq_handler(struct trapframe *frame);
void	s3c2440_mask_subinterrupts(uint32_t bits);
void	s3c2440_unmask_subinterrupts(uint32_t bits);
void	s3c2440_setup_extint(int extint, int type);
void	s3c2440_softreset(void);

// Clocks: the SoC's PLL and divider rules (its own file's).
void	s3c24x0_clock_freq2(vaddr_t clkman, int *fclk, int *hclk, int *pclk);
void	s3c24x0_clock_freq(struct s3c2xx0_softc *sc);
void	s3c2410_softreset(void);
extern uint32_t timer4_reload_value;
extern uint32_t timer4_mseccount;
extern uint32_t timer4_prescaler;
extern volatile uint32_t s3c24x0_base;
// The prescaler the clock chooses for a base and the slower of its two
// rates, and the counts of one tick of the other.
uint32_t s3c24x0_prescaler(uint32_t base, int rate, uint32_t *tc);

#endif
