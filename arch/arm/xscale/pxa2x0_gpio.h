#ifndef _ARM_XSCALE_PXA2X0_GPIO_H_
#define _ARM_XSCALE_PXA2X0_GPIO_H_

// The PXA2x0's GPIO pins: functions (direction, level, alternate
// function), reads and writes, and edge interrupts on pins 0 and 1, which
// have sources of their own.

#include "sys/types.h"
#include "sys/bus.h"

enum : u_int {
	GPIO_NPINS = 81,		// a PXA25x's; a PXA27x has a fourth bank
	GPIO_NPINS_PXA27X = 121,
	GPIO_ALT_FN_MASK = 0x03,
	GPIO_OUT = 0x10,
	GPIO_SET = 0x20,
	GPIO_IN = 0x00,
	GPIO_FN_MASK = 0x13,
	GPIO_ALT_FN_1_IN = 0x01,
	GPIO_ALT_FN_2_IN = 0x02,
	GPIO_ALT_FN_1_OUT = 0x11,
	GPIO_ALT_FN_2_OUT = 0x12,
};

// Edge triggers a pin's interrupt is asked for.
enum : int {
	GPIO_INTR_NONE = 0,
	GPIO_INTR_FALLING = 2,
	GPIO_INTR_RISING = 5,
	GPIO_INTR_BOTH = 6,
};

// Registers, as word indices.
enum : u_int {
	GPIO_GPLR0 = 0,
	GPIO_GPDR0 = 3,
	GPIO_GPSR0 = 6,
	GPIO_GPCR0 = 9,
	GPIO_GRER0 = 12,
	GPIO_GFER0 = 15,
	GPIO_GEDR0 = 18,
	GPIO_GAFR0_L = 21,
	PXA2X0_GPIO_BASE = 0x40E00000u,
	PXA2X0_GPIO_SIZE = 0x70,
	PXA27X_GPIO_SIZE = 0x150,
	// The fourth bank's registers lie past the alternate functions.
	GPIO_BANK3_SKEW = 64,
};

// The word index of register reg0 (a bank 0 register) for the pin's bank.
inline u_int
pxagpio_bank_reg(u_int reg0, u_int gpio)
{
	const u_int b = gpio >> 5;
	return b < 3 ? reg0 + b : reg0 + GPIO_BANK3_SKEW;
}

struct gpio_irq_handler {
	struct gpio_irq_handler *gh_next;
	int	(*gh_func)(void *);
	void	*gh_arg;
	int	 gh_spl;
	u_int	 gh_gpio;
	int	 gh_level;
};

struct pxagpio_softc {
	struct device	*sc_dev;
	bus_space_tag_t	 sc_bust;
	bus_space_handle_t sc_bush;
	void		*sc_irqcookie[2];
	uint32_t	 sc_mask[4];
	struct gpio_irq_handler *sc_handlers[2];
};

// A pin table: (pin, function) pairs ended by pin -1.
struct pxa2x0_gpioconf {
	int	pin;
	u_int	value;
};

extern struct pxagpio_softc *pxagpio_softc;
extern vaddr_t pxagpio_regs;
// The pins the attached unit has: GPIO_NPINS, or GPIO_NPINS_PXA27X when
// it was given the PXA27x's window.
extern u_int pxagpio_npins;

struct cfdata;
void	pxa2x0_gpio_bootstrap(vaddr_t gpio_regs);
int	pxagpio_match(struct device *parent, struct cfdata *cf, void *aux);
void	pxagpio_attach(struct device *parent, struct device *self, void *aux);
u_int	pxa2x0_gpio_get_function(u_int gpio);
u_int	pxa2x0_gpio_set_function(u_int gpio, u_int fn);
void	pxa2x0_gpio_config(const struct pxa2x0_gpioconf *const *confs);
int	pxa2x0_gpio_get_bit(u_int gpio);
void	pxa2x0_gpio_set_bit(u_int gpio);
void	pxa2x0_gpio_clear_bit(u_int gpio);
void	pxa2x0_gpio_set_dir(u_int gpio, int dir);
void	pxa2x0_gpio_clear_intr(u_int gpio);
void	*pxa2x0_gpio_intr_establish(u_int gpio, int level, int spl, int (*func)(void *),
	    void *arg);
void	pxa2x0_gpio_intr_disestablish(void *cookie);
void	pxa2x0_gpio_set_intr_level(u_int gpio, int level);
void	pxa2x0_gpio_intr_mask(void *cookie);
void	pxa2x0_gpio_intr_unmask(void *cookie);

// The shared interrupt of pins 2 and up, in a kernel that carries its
// dispatch (pxa2x0_gpio_dispatch.cc): a handler added to the pin's chain,
// and taken off it.
void	*pxa2x0_gpio_shared_establish(u_int gpio, int level, int spl, int (*func)(void *),
	    void *arg);
void	pxa2x0_gpio_shared_disestablish(struct gpio_irq_handler *gh);
// The unit attached: no chains yet, the controller source not taken.
void	pxa2x0_gpio_shared_reset(void);
#pragma weak pxa2x0_gpio_shared_establish
#pragma weak pxa2x0_gpio_shared_disestablish
#pragma weak pxa2x0_gpio_shared_reset

#endif
