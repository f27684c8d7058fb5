// The SoC's General Purpose Port unit: 32 pins (per bank of registers)
// as a GPIO controller under the gpio bus, and each group of 8 pins as an
// interrupt controller cascaded on its main-controller source.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsocgppvar.h"
#include "dev/marvell/marvellvar.h"
#include "dev/gpio/gpiovar.h"

namespace {

// The spec's trigger numbers: 2 falling edge, 3 low level, 4 high level,
// 5 rising edge.
enum : int { GPP_FALLING = 2, GPP_LOW = 3, GPP_HIGH = 4, GPP_RISING = 5 };

// Interrupt-controller state for one group of 8 pins. The pic callbacks cast the pic_softc pointer
// they are given back to this type.
struct gpio_pic {
	struct pic_softc gpio_pic;	// first: the framework hands this back
	// Times 8, this gives the group's first pin, which selects the register bank.
	int	group;
	// Position of the group's bits in the 32-bit registers of its bank: 0, 8, 16 or 24.
	int	shift;
	// Edge and level hold bank bits, already shifted. A pin is in at most one of them, and in
	// neither until an interrupt is established on it.
	uint32_t edge;
	uint32_t level;
};

// The pic callbacks get only their pic_softc and reach the registers through this pointer, so it
// must be set before any controller is added.
struct mvsocgpp_softc *gpp_sc;
// One controller per group of 8 pins, and the pins: at most 64.
struct gpio_pic gpp_pics[8];
struct gpio_pin gpp_pins[64];

uint32_t
gpp_read(struct mvsocgpp_softc *sc, int pin, bus_size_t reg)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, MVSOCGPP_BANK(pin) + reg);
}

void
gpp_write(struct mvsocgpp_softc *sc, int pin, bus_size_t reg, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVSOCGPP_BANK(pin) + reg, v);
}

// Sets or clears the pin's bit, writing only when it changes.
void
gpp_setbit(struct mvsocgpp_softc *sc, int pin, bus_size_t reg, bool on)
{
	// Pin 37 is bit 5 (37 & 31) of the bank at 0x40.
	const uint32_t bit = 1u << (pin & 31);
	const uint32_t old = gpp_read(sc, pin, reg);
	const uint32_t v = on ? (old | bit) : (old & ~bit);
	if (v != old)
		gpp_write(sc, pin, reg, v);
}

// Opens whichever mask register fits the trigger type recorded for each pin; a pin with no
// recorded type gets neither bit.
void
gpio_pic_unblock_irqs(struct pic_softc *pic, size_t, uint32_t mask)
{
	struct gpio_pic *gp = (struct gpio_pic *)pic;
	struct mvsocgpp_softc *sc = gpp_sc;
	const int pin = gp->group * 8;
	// Turns source numbers into bank bits: group 5 has shift 8, so source 2 (mask 0x4) becomes
	// 0x400, bit 10 of the high bank, which is pin 42.
	const uint32_t m = mask << gp->shift;
	// Writing a zero bit clears that cause. This precedes the unmasking because an old cause would
	// count as pending as soon as its mask bit is set.
	gpp_write(sc, pin, MVSOCGPP_GPIOIC, gpp_read(sc, pin, MVSOCGPP_GPIOIC) & ~m);
	gpp_write(sc, pin, MVSOCGPP_GPIOIM, gpp_read(sc, pin, MVSOCGPP_GPIOIM) | (m & gp->edge));
	gpp_write(sc, pin, MVSOCGPP_GPIOILM,
	    gpp_read(sc, pin, MVSOCGPP_GPIOILM) | (m & gp->level));
}

void
gpio_pic_block_irqs(struct pic_softc *pic, size_t, uint32_t mask)
{
	struct gpio_pic *gp = (struct gpio_pic *)pic;
	struct mvsocgpp_softc *sc = gpp_sc;
	const int pin = gp->group * 8;
	const uint32_t m = mask << gp->shift;
	// Both masks are cleared whatever the trigger type; the edge and level fields keep the type
	// for the next unblock.
	gpp_write(sc, pin, MVSOCGPP_GPIOIM, gpp_read(sc, pin, MVSOCGPP_GPIOIM) & ~m);
	gpp_write(sc, pin, MVSOCGPP_GPIOILM, gpp_read(sc, pin, MVSOCGPP_GPIOILM) & ~m);
}

int
gpio_pic_find_pending_irqs(struct pic_softc *pic)
{
	struct gpio_pic *gp = (struct gpio_pic *)pic;
	struct mvsocgpp_softc *sc = gpp_sc;
	const int pin = gp->group * 8;
	// A cause counts only if one of its two masks is open. For group 1, cause 0x500 with edge mask
	// 0x400 leaves 0x400, shifted down to 0x4: source 2, pin 10.
	const uint32_t pending = (gpp_read(sc, pin, MVSOCGPP_GPIOIC) & (0xffu << gp->shift) &
	    (gpp_read(sc, pin, MVSOCGPP_GPIOIM) | gpp_read(sc, pin, MVSOCGPP_GPIOILM))) >> gp->shift;
	if (pending == 0)
		return 0;
	return (int)pic_mark_pending_sources(pic, 0, pending);
}

void
gpio_pic_establish_irq(struct pic_softc *pic, struct intrsource *is)
{
	struct gpio_pic *gp = (struct gpio_pic *)pic;
	struct mvsocgpp_softc *sc = gpp_sc;
	// Goes from the controller's own source number to the pin: source 3 of group 2 has base
	// gpp_irqbase + 16, so it is pin 19.
	const int pin = is->is_irq + pic->pic_irqbase - gpp_irqbase;
	const int type = is->is_type;
	if (type != GPP_FALLING && type != GPP_LOW && type != GPP_HIGH && type != GPP_RISING)
		panic("unknwon interrupt type %d for pin %d.\n", type, pin);
	// The controller sees active-high events: low and falling are inverted.
	gpp_setbit(sc, pin, MVSOCGPP_GPIODOEC, true);
	gpp_setbit(sc, pin, MVSOCGPP_GPIODIP, type == GPP_FALLING || type == GPP_LOW);
	const uint32_t bit = 1u << (pin & 31);
	// The other type's field and mask bit are cleared as well, so establishing a pin again with a
	// new type leaves nothing of the old one. The pin is unmasked on return.
	if (type == GPP_LOW || type == GPP_HIGH) {
		gp->level |= bit;
		gp->edge &= ~bit;
		gpp_setbit(sc, pin, MVSOCGPP_GPIOIM, false);
		gpp_setbit(sc, pin, MVSOCGPP_GPIOILM, true);
	} else {
		gp->edge |= bit;
		gp->level &= ~bit;
		gpp_setbit(sc, pin, MVSOCGPP_GPIOILM, false);
		gpp_setbit(sc, pin, MVSOCGPP_GPIOIM, true);
	}
}

const struct pic_ops gpio_pic_ops = {
	gpio_pic_unblock_irqs,
	gpio_pic_block_irqs,
	gpio_pic_find_pending_irqs,
	gpio_pic_establish_irq,
	nullptr,
};

int
mvsocgpp_match(device_t parent, cfdata_t match, void *aux)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	if (strcmp(mva->mva_name, match->cf_name) != 0)
		return 0;
	// A unit without a register offset or an interrupt number cannot be driven, so it does not
	// match.
	if (mva->mva_offset == (bus_size_t)-1 || mva->mva_irq == -1)
		return 0;
	// The attach routine maps this many bytes, so the size has to be set here first.
	mva->mva_size = MVSOCGPP_SIZE;
	return 1;
}

void
mvsocgpp_attach(device_t parent, device_t self, void *aux)
{
	struct mvsocgpp_softc *sc = (struct mvsocgpp_softc *)device_private(self);
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal(": Marvell SoC General Purpose I/O Port Interface\n");
	sc->sc_dev = self;
	sc->sc_iot = mva->mva_iot;
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh, mva->mva_offset, mva->mva_size,
	    &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "can't map registers\n");
		return;
	}
	mvsocgpp_attach_common(sc, device_xname(self), mva->mva_irq);
	// The common part sets the count to 0 when the board's pin count is out of range; no gpio bus
	// is attached then.
	if (sc->sc_npins <= 0)
		return;
	struct gpiobus_attach_args gba = {&sc->sc_gpio_chipset, sc->sc_pins, sc->sc_npins};
	(void)config_found_ia(self, "gpiobus", &gba, gpiobus_print);
}

} // namespace

int
mvsocgpp_pin_read(void *arg, int pin)
{
	struct mvsocgpp_softc *sc = (struct mvsocgpp_softc *)arg;
	// The polarity bit applies to this register, so an inverted pin reads 1 when its line is low.
	return (gpp_read(sc, pin, MVSOCGPP_GPIODI) >> (pin & 31)) & 1;
}

void
mvsocgpp_pin_write(void *arg, int pin, int value)
{
	gpp_setbit((struct mvsocgpp_softc *)arg, pin, MVSOCGPP_GPIODO, value != 0);
}

void
mvsocgpp_pin_ctl(void *arg, int pin, int flags)
{
	struct mvsocgpp_softc *sc = (struct mvsocgpp_softc *)arg;
	switch (flags & (GPIO_PIN_INPUT | GPIO_PIN_OUTPUT)) {
	case GPIO_PIN_INPUT:
		gpp_setbit(sc, pin, MVSOCGPP_GPIODOEC, true);
		break;
	case GPIO_PIN_OUTPUT:
		gpp_setbit(sc, pin, MVSOCGPP_GPIODOEC, false);
		break;
	default:
		// Neither or both directions: nothing is changed.
		return;
	}
	// Both settings follow the flags on each call: a caller that leaves out GPIO_PIN_PULSATE or
	// GPIO_PIN_INVIN turns that function off.
	gpp_setbit(sc, pin, MVSOCGPP_GPIOBE, (flags & GPIO_PIN_PULSATE) != 0);
	// Establishing an interrupt writes this same bit, so a pin with a low or falling trigger needs
	// GPIO_PIN_INVIN here to keep its polarity.
	gpp_setbit(sc, pin, MVSOCGPP_GPIODIP, (flags & GPIO_PIN_INVIN) != 0);
}

void
mvsocgpp_attach_common(struct mvsocgpp_softc *sc, const char *xname, int irq)
{
	gpp_sc = sc;
	// The static arrays hold 8 groups and 64 pins, so this bound protects the loops below. Board
	// code must set the count before attachment.
	if (gpp_npins <= 0 || gpp_npins > 64) {
		aprint_error("%s: gpp_npins not initialized\n", xname);
		sc->sc_npins = 0;
		return;
	}
	sc->sc_npins = gpp_npins;
	aprint_normal("%s: %d gpio pins\n", xname, gpp_npins);

	// One write per bank, at pins 0 and 32, made before any group's handler is established.
	for (int pin = 0; pin < gpp_npins; pin += 32)
		gpp_write(sc, pin, MVSOCGPP_GPIOIC, 0);

	// Rounds up to whole groups: 50 pins make 7, the last with 2 sources and the name suffix
	// [49:48].
	for (int g = 0; g * 8 < gpp_npins; g++) {
		struct gpio_pic *gp = &gpp_pics[g];
		memset(gp, 0, sizeof(*gp));
		const int first = g * 8;
		const int n = MIN(8, gpp_npins - first);
		snprintf(gp->gpio_pic.pic_name, 14, "%s[%d:%d]", xname, first + n - 1, first);
		gp->gpio_pic.pic_ops = &gpio_pic_ops;
		gp->gpio_pic.pic_maxsources = (size_t)n;
		gp->group = g;
		// Four groups share a bank, so group 4 starts again at shift 0, in the high bank.
		gp->shift = (g % 4) * 8;
		pic_add(&gp->gpio_pic, gpp_irqbase + first);
		aprint_normal("%s: interrupts %d..%d", xname, gpp_irqbase + first,
		    gpp_irqbase + first + 7);
		// Groups take consecutive parent interrupts from irq on, and each passes its own
		// controller to the cascade handler.
		void *ih = intr_establish(irq + g, IPL_HIGH, IST_LEVEL_HIGH, pic_handle_intr,
		    &gp->gpio_pic);
		(void)ih;
		aprint_normal(", intr %d\n", irq + g);
	}

	// Entry r labels the register at offset r * 4, so both tables must keep the register order.
	static const char *const labels[8] = {
	    "  Data Out:                 ", "  Data Out Enable Control:  ",
	    "  Data Blink Enable:        ", "  Data In Polarity:         ",
	    "  Data In:                  ", "  Interrupt Cause:          ",
	    "  Interrupt Mask:           ", "  Interrupt Level Mask:     "};
	static const char *const high_labels[8] = {
	    "  High Data Out:            ", "  High Data Out Enable Ctrl:",
	    "  High Blink Enable:        ", "  High Data In Polarity:    ",
	    "  High Data In:             ", "  High Interrupt Cause:     ",
	    "  High Interrupt Mask:      ", "  High Interrupt Level Mask:"};
	for (int r = 0; r < 8; r++)
		aprint_normal("%s: %s\t0x%08x\n", xname, labels[r], gpp_read(sc, 0, (bus_size_t)r * 4));
	if (gpp_npins > 32)
		for (int r = 0; r < 8; r++)
			aprint_normal("%s: %s\t0x%08x\n", xname, high_labels[r],
			    gpp_read(sc, 32, (bus_size_t)r * 4));

	sc->sc_pins = gpp_pins;
	memset(gpp_pins, 0, sizeof(gpp_pins));
	// Pin records are filled from the registers as they stand; no pin's direction or value is
	// changed here.
	for (int pin = 0; pin < gpp_npins; pin++) {
		struct gpio_pin *p = &sc->sc_pins[pin];
		const uint32_t bit = 1u << (pin & 31);
		p->pin_num = pin;
		p->pin_caps = GPIO_PIN_INPUT | GPIO_PIN_OUTPUT | GPIO_PIN_INVIN | GPIO_PIN_PULSATE;
		// A set bit means input, so the state comes from the data-in register; an output reports
		// the value it is driving.
		if (gpp_read(sc, pin, MVSOCGPP_GPIODOEC) & bit) {
			p->pin_flags = GPIO_PIN_INPUT;
			p->pin_state = (gpp_read(sc, pin, MVSOCGPP_GPIODI) & bit) != 0;
		} else {
			p->pin_flags = GPIO_PIN_OUTPUT;
			p->pin_state = (gpp_read(sc, pin, MVSOCGPP_GPIODO) & bit) != 0;
		}
		if (gpp_read(sc, pin, MVSOCGPP_GPIODIP) & bit)
			p->pin_flags |= GPIO_PIN_INVIN;
		if (gpp_read(sc, pin, MVSOCGPP_GPIOBE) & bit)
			p->pin_flags |= GPIO_PIN_PULSATE;
	}

	// The pin routines get this back as their first argument and cast it to the softc.
	sc->sc_gpio_chipset.gp_cookie = sc;
	sc->sc_gpio_chipset.gp_gc_open = nullptr;
	sc->sc_gpio_chipset.gp_gc_close = nullptr;
	sc->sc_gpio_chipset.gp_pin_read = mvsocgpp_pin_read;
	sc->sc_gpio_chipset.gp_pin_write = mvsocgpp_pin_write;
	sc->sc_gpio_chipset.gp_pin_ctl = mvsocgpp_pin_ctl;
}

struct cfattach mvsocgpp_ca = {
	"mvsocgpp", {nullptr, nullptr}, sizeof(struct mvsocgpp_softc), DEV_PRIV_SEPARATE,
	mvsocgpp_match, mvsocgpp_attach, nullptr, nullptr, nullptr, nullptr,
};
