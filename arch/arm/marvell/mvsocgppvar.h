#ifndef _ARM_MARVELL_MVSOCGPPVAR_H_
#define _ARM_MARVELL_MVSOCGPPVAR_H_

// The SoC's General Purpose Port unit: its registers and its driver.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/gpio/gpiovar.h"

// Registers of a bank of 32 pins; pins 32-63 use the same plus 0x40.
enum : bus_size_t {
	MVSOCGPP_GPIODO = 0x00,		// Data Out
	MVSOCGPP_GPIODOEC = 0x04,	// Data Out Enable Control: set = input
	MVSOCGPP_GPIOBE = 0x08,		// Data Blink Enable
	MVSOCGPP_GPIODIP = 0x0c,	// Data In Polarity: set = inverted
	MVSOCGPP_GPIODI = 0x10,		// Data In
	MVSOCGPP_GPIOIC = 0x14,		// Interrupt Cause
	MVSOCGPP_GPIOIM = 0x18,		// Interrupt Mask (edge)
	MVSOCGPP_GPIOILM = 0x1c,	// Interrupt Level Mask
	MVSOCGPP_SIZE = 0x100,
};
inline bus_size_t MVSOCGPP_BANK(int pin) { return pin >= 32 ? 0x40 : 0; }

// Set by the board code: the pin count and the global IRQ of pin 0.
extern int gpp_npins, gpp_irqbase;

struct mvsocgpp_softc {
	device_t sc_dev;
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
	int	sc_npins;
	struct gpio_pin *sc_pins;
	struct gpio_pin_controller sc_gpio_chipset;
};

// The attachment once the registers are mapped: prints its lines, clears
// the causes, registers the interrupt controllers, builds the pin array.
void	mvsocgpp_attach_common(struct mvsocgpp_softc *, const char *xname, int irq);
int	mvsocgpp_pin_read(void *, int);
void	mvsocgpp_pin_write(void *, int, int);
void	mvsocgpp_pin_ctl(void *, int, int);

#endif
