#ifndef _ARM_EP93XX_EPGPIOVAR_H_
#define _ARM_EP93XX_EPGPIOVAR_H_

// The EP93xx's GPIO block: eight 8-bit ports, the pins the board leaves
// free offered to the GPIO framework, direct pin access for other
// drivers, and pin interrupts (ports A and B through one combined source,
// port F through one source per pin).

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/gpio/gpiovar.h"

enum { EPGPIO_NPORTS = 8, EPGPIO_NPINS = 8 };
enum { EPGPIO_PORT_A = 0, EPGPIO_PORT_B, EPGPIO_PORT_C, EPGPIO_PORT_D, EPGPIO_PORT_E,
	EPGPIO_PORT_F, EPGPIO_PORT_G, EPGPIO_PORT_H };
// Pin interrupt flags.
enum : int {
	EDGE_TRIGGER = 0x1,
	RISING_EDGE = 0x2,
	DEBOUNCE = 0x4,
};

struct epgpio_softc;

struct port_info {
	struct epgpio_softc *sc;
	int		 unit;
	struct gpio_pin_controller gpio_chipset;
	struct gpio_pin	 pins[EPGPIO_NPINS];
	int		 pin_mask;
	int		 pxdr, pxddr, xinten, xinttype1, xinttype2, xeoi, xdb;
};

struct intr_req {
	int		 irq;
	int		(*ireq_func)(void *);
	void		*ireq_arg;
	void		*cookie;
};

struct epgpio_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct port_info sc_port[EPGPIO_NPORTS];
	struct intr_req	 sc_ireq_combine;
	struct intr_req	 sc_ireq_f[EPGPIO_NPINS];
};

// What a driver on the GPIO block is given: the block, its tag, and its
// configuration entry's port and bits (-1 where the entry names none).
struct epgpio_attach_args {
	struct epgpio_softc *ga_gc;
	bus_space_tag_t	 ga_iot;
	int		 ga_port;
	int		 ga_bit1;
	int		 ga_bit2;
};
// The entries' locators.
enum { EPGPIOCF_PORT = 0, EPGPIOCF_BIT1 = 1, EPGPIOCF_BIT2 = 2 };
int	epgpio_read(struct epgpio_softc *sc, int port, int pin);
void	epgpio_set(struct epgpio_softc *sc, int port, int pin);
void	epgpio_clear(struct epgpio_softc *sc, int port, int pin);
void	epgpio_in(struct epgpio_softc *sc, int port, int pin);
void	epgpio_out(struct epgpio_softc *sc, int port, int pin);
void	*epgpio_intr_establish(struct epgpio_softc *sc, int port, int pin, int flag, int ipl,
	    int (*func)(void *), void *arg);
void	epgpio_intr_disestablish(struct epgpio_softc *sc, int port, int pin);

extern struct cfattach epgpio_ca;

#endif
