#ifndef _ARM_OMAP_OMAP2VAR_H_
#define _ARM_OMAP_OMAP2VAR_H_

// The OMAP2's on-chip buses and memory controller, their bus-space and
// bus-DMA tags, and what its drivers share: the interrupt controller's
// dispatcher, the watchdog's arming and the timers' clock.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/device.h"
#include "arch/arm/pic/picvar.h"
#include "dev/gpio/gpiovar.h"

// Registers one byte apart, two and four bytes apart, and registers
// without byte access (a byte write is a 16-bit read-modify-write).
extern struct bus_space omap_bs_tag;
extern struct bus_space omap_a2x_bs_tag;
extern struct bus_space omap_a4x_bs_tag;
extern struct bus_space nobyteacc_bs_tag;
extern struct arm32_bus_dma_tag omap_bus_dma_tag;

void	nobyteacc_bs_w_1(void *, bus_space_handle_t, bus_size_t, uint8_t);

// Configuration locators of an obio or gpmc child, in order.
enum : int {
	OMAPCF_ADDR = 0,
	OMAPCF_SIZE = 1,
	OMAPCF_INTR = 2,
	OMAPCF_MULT = 3,
	OMAPCF_INTRBASE = 4,
	OMAPCF_NOBYTEACC = 5,
};

// The tag a child's stride and byte-access locators ask for.
bus_space_tag_t omap_child_tag(const int *loc);

struct obio_attach_args {
	bus_space_tag_t	 obio_iot;
	bus_addr_t	 obio_addr;
	bus_size_t	 obio_size;
	int		 obio_intr;
	bus_dma_tag_t	 obio_dmat;
	int		 obio_intrbase;
};

struct gpmc_attach_args {
	bus_space_tag_t	 gpmc_iot;
	bus_dma_tag_t	 gpmc_dmat;
	bus_addr_t	 gpmc_addr;
	bus_size_t	 gpmc_size;
	int		 gpmc_intr;
	int		 gpmc_cs;
};

// Bit 0: the core window's obio attached; bit 1: the wake-up window's.
extern u_int obio_attached;
int	obio_print(void *aux, const char *name);
// Whether a child at [addr, addr + size) lies inside [base, base + wsize):
// at or above the base, below the end, and with a size, its end too.
bool	omap_child_fits(bus_addr_t base, bus_size_t wsize, bus_addr_t addr, bus_size_t size);

// The interrupt controller: one, static, its masks kept per group as the
// hardware is programmed.
struct omap2icu_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_memt;
	bus_space_handle_t sc_memh;
	struct pic_softc sc_pic;
	uint32_t	 sc_enabled_irqs[3];
};

extern struct omap2icu_softc omap2icu_softc;

struct trapframe;
void	omap_irq_handler(struct trapframe *frame);
int	omap2icu_find_pending_irqs(void);

// A GPIO module: its cascaded pic, the masks of its pins' interrupt
// types as programmed, and the pins the gpio bus is given.
enum : int { OMAP2_GPIO_NPINS = 32 };

struct omap2gpio_softc {
	device_t	 gpio_dev;
	struct pic_softc gpio_pic;
	bus_space_tag_t	 gpio_memt;
	bus_space_handle_t gpio_memh;
	uint32_t	 gpio_enable_mask;
	uint32_t	 gpio_edge_mask;	// rising | falling
	uint32_t	 gpio_level_mask;	// high | low
	uint32_t	 gpio_edge_falling_mask;
	uint32_t	 gpio_edge_rising_mask;
	uint32_t	 gpio_level_hi_mask;
	uint32_t	 gpio_level_lo_mask;
	uint32_t	 gpio_inuse_mask;	// pins claimed for interrupts
	void		*gpio_is;
	struct gpio_pin_controller gpio_chipset;
	struct gpio_pin	 gpio_pins[OMAP2_GPIO_NPINS];
};

// The GPMC's registers, for the drivers behind it.
uint32_t gpmc_register_read(bus_size_t reg);
void	gpmc_register_write(bus_size_t reg, uint32_t val);
// A chip select's size from its mask field (0 for the reserved ones).
bus_size_t gpmc_mask_size(uint32_t mask);

// The watchdog: arms (1) or disarms (0); returns the state before. With
// no watchdog attached it does nothing and answers 0.
int	omapwdt32k_enable(int on);
void	omapwdt32k_set_timeout(u_int period);
// The shortest period armed and left to fire.
void	omapwdt32k_reboot(void);

// The timers: a statistics clock restarted at a rate.
void	setstatclockrate(int rate);

// The L3 interconnect's target agent registers, printed and decoded.
struct L3i_softc;
void	L3i_target_agent_check(struct L3i_softc *sc, bus_addr_t base, const char *agent);

// The ARM1136's wait for an interrupt (the CPU-function tables use the
// ARM11 one).
void	arm1136_sleep_rev0(int);

#endif
