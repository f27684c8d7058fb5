// An OMAP2 GPIO module: 32 pins offered to the gpio bus and, with an
// interrupt base, a pic of 32 sources cascaded from the module's own
// interrupt controller source. A pin claimed for an interrupt becomes an
// input and is offered as one.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/gpio.h"
#include "lib/libkern/libkern.h"
#include "dev/gpio/gpiovar.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/arm/omap/omap2var.h"

namespace {

inline uint32_t
gpio_read(struct omap2gpio_softc *gpio, bus_size_t o)
{
	return bus_space_read_4(gpio->gpio_memt, gpio->gpio_memh, o);
}

inline void
gpio_write(struct omap2gpio_softc *gpio, bus_size_t o, uint32_t v)
{
	bus_space_write_4(gpio->gpio_memt, gpio->gpio_memh, o, v);
}

struct omap2gpio_softc *
pic_to_gpio(struct pic_softc *pic)
{
	return (struct omap2gpio_softc *)((char *)pic - offsetof(struct omap2gpio_softc, gpio_pic));
}

void
gpio_pic_unblock_irqs(struct pic_softc *pic, size_t irq_base, uint32_t irq_mask)
{
	struct omap2gpio_softc *const gpio = pic_to_gpio(pic);
	KASSERT(irq_base == 0);

	gpio->gpio_enable_mask |= irq_mask;
	gpio_write(gpio, OMAP2_GPIO_SETIRQENABLE1, gpio->gpio_enable_mask);
	// A level still held while blocked shows again from here.
	irq_mask &= gpio->gpio_level_mask;
	if (irq_mask != 0)
		gpio_write(gpio, OMAP2_GPIO_IRQSTATUS1, irq_mask);
}

void
gpio_pic_block_irqs(struct pic_softc *pic, size_t irq_base, uint32_t irq_mask)
{
	struct omap2gpio_softc *const gpio = pic_to_gpio(pic);
	KASSERT(irq_base == 0);

	gpio->gpio_enable_mask &= ~irq_mask;
	gpio_write(gpio, OMAP2_GPIO_CLEARIRQENABLE1, irq_mask);
	// An edge is taken: its status is cleared so it can come again.
	irq_mask &= gpio->gpio_edge_mask;
	if (irq_mask != 0)
		gpio_write(gpio, OMAP2_GPIO_IRQSTATUS1, irq_mask);
}

int
gpio_pic_find_pending_irqs(struct pic_softc *pic)
{
	struct omap2gpio_softc *const gpio = pic_to_gpio(pic);
	const uint32_t pending = gpio_read(gpio, OMAP2_GPIO_IRQSTATUS1) & gpio->gpio_enable_mask;
	if (pending == 0)
		return 0;
	(void)pic_mark_pending_sources(pic, 0, pending);
	return 1;
}

void
gpio_pic_establish_irq(struct pic_softc *pic, struct intrsource *is)
{
	struct omap2gpio_softc *const gpio = pic_to_gpio(pic);
	KASSERT(is->is_irq < OMAP2_GPIO_NPINS);
	const uint32_t irq_mask = 1u << is->is_irq;

	gpio->gpio_enable_mask &= ~irq_mask;
	gpio_write(gpio, OMAP2_GPIO_IRQENABLE1, gpio->gpio_enable_mask);
	gpio_write(gpio, OMAP2_GPIO_IRQSTATUS1, irq_mask);

	gpio->gpio_edge_falling_mask &= ~irq_mask;
	gpio->gpio_edge_rising_mask &= ~irq_mask;
	gpio->gpio_level_lo_mask &= ~irq_mask;
	gpio->gpio_level_hi_mask &= ~irq_mask;
	switch (is->is_type) {
	case IST_EDGE:
	case IST_EDGE_FALLING:
		gpio->gpio_edge_falling_mask |= irq_mask;
		break;
	case IST_EDGE_RISING:
		gpio->gpio_edge_rising_mask |= irq_mask;
		break;
	case IST_LEVEL_HIGH:
		gpio->gpio_level_hi_mask |= irq_mask;
		break;
	case IST_LEVEL_LOW:
	default:
		gpio->gpio_level_lo_mask |= irq_mask;
		break;
	}
	gpio->gpio_inuse_mask |= irq_mask;
	gpio->gpio_edge_mask = gpio->gpio_edge_rising_mask | gpio->gpio_edge_falling_mask;
	gpio->gpio_level_mask = gpio->gpio_level_hi_mask | gpio->gpio_level_lo_mask;
	gpio_write(gpio, OMAP2_GPIO_LEVELDETECT0, gpio->gpio_level_lo_mask);
	gpio_write(gpio, OMAP2_GPIO_LEVELDETECT1, gpio->gpio_level_hi_mask);
	gpio_write(gpio, OMAP2_GPIO_RISINGDETECT, gpio->gpio_edge_rising_mask);
	gpio_write(gpio, OMAP2_GPIO_FALLINGDETECT, gpio->gpio_edge_falling_mask);
	// The pin is an input from here.
	gpio_write(gpio, OMAP2_GPIO_OE, gpio_read(gpio, OMAP2_GPIO_OE) | irq_mask);
}

const struct pic_ops gpio_pic_ops = {
	gpio_pic_unblock_irqs,
	gpio_pic_block_irqs,
	gpio_pic_find_pending_irqs,
	gpio_pic_establish_irq,
	nullptr,
};

int
omap2gpio_pin_read(void *arg, int pin)
{
	struct omap2gpio_softc *const gpio = (struct omap2gpio_softc *)arg;
	return (gpio_read(gpio, OMAP2_GPIO_DATAIN) >> pin) & 1;
}

void
omap2gpio_pin_write(void *arg, int pin, int value)
{
	struct omap2gpio_softc *const gpio = (struct omap2gpio_softc *)arg;
	const uint32_t mask = 1u << pin;
	const uint32_t old = gpio_read(gpio, OMAP2_GPIO_DATAOUT);
	const uint32_t v = value ? old | mask : old & ~mask;
	if (v != old)
		gpio_write(gpio, OMAP2_GPIO_DATAOUT, v);
}

void
omap2gpio_pin_ctl(void *arg, int pin, int flags)
{
	struct omap2gpio_softc *const gpio = (struct omap2gpio_softc *)arg;
	const uint32_t mask = 1u << pin;
	const uint32_t old = gpio_read(gpio, OMAP2_GPIO_OE);
	uint32_t v = old;
	switch (flags & (GPIO_PIN_INPUT | GPIO_PIN_OUTPUT)) {
	case GPIO_PIN_INPUT:
		v |= mask;
		break;
	case GPIO_PIN_OUTPUT:
		v &= ~mask;
		break;
	default:
		// Both or neither: not a direction.
		return;
	}
	if (v != old)
		gpio_write(gpio, OMAP2_GPIO_OE, v);
}

void
gpio_defer(device_t self)
{
	struct omap2gpio_softc *const gpio = (struct omap2gpio_softc *)device_private(self);
	struct gpio_pin_controller *const gp = &gpio->gpio_chipset;

	gp->gp_cookie = gpio;
	gp->gp_gc_open = nullptr;
	gp->gp_gc_close = nullptr;
	gp->gp_pin_read = omap2gpio_pin_read;
	gp->gp_pin_write = omap2gpio_pin_write;
	gp->gp_pin_ctl = omap2gpio_pin_ctl;

	const uint32_t oe = gpio_read(gpio, OMAP2_GPIO_OE);
	const uint32_t in = gpio_read(gpio, OMAP2_GPIO_DATAIN);
	const uint32_t out = gpio_read(gpio, OMAP2_GPIO_DATAOUT);
	for (int pin = 0; pin < OMAP2_GPIO_NPINS; pin++) {
		struct gpio_pin *const p = &gpio->gpio_pins[pin];
		const uint32_t mask = 1u << pin;
		p->pin_num = pin;
		p->pin_caps = (gpio->gpio_inuse_mask & mask) ? GPIO_PIN_INPUT :
		    GPIO_PIN_INPUT | GPIO_PIN_OUTPUT;
		p->pin_mapped = 0;
		if (oe & mask) {
			p->pin_flags = GPIO_PIN_INPUT;
			p->pin_state = (in & mask) ? GPIO_PIN_HIGH : GPIO_PIN_LOW;
		} else {
			p->pin_flags = GPIO_PIN_OUTPUT;
			p->pin_state = (out & mask) ? GPIO_PIN_HIGH : GPIO_PIN_LOW;
		}
	}
	struct gpiobus_attach_args gba = {gp, gpio->gpio_pins, OMAP2_GPIO_NPINS};
	(void)config_found_ia(self, "gpiobus", &gba, gpiobus_print);
}

int
omapgpio_match(device_t, cfdata_t, void *aux)
{
	const struct obio_attach_args *oa = (const struct obio_attach_args *)aux;
	switch (oa->obio_addr) {
	case OMAP2_GPIO1_BASE:
	case OMAP2_GPIO2_BASE:
	case OMAP2_GPIO3_BASE:
	case OMAP2_GPIO4_BASE:
		return 1;
	default:
		return 0;
	}
}

void
omapgpio_attach(device_t, device_t self, void *aux)
{
	struct omap2gpio_softc *const gpio = (struct omap2gpio_softc *)device_private(self);
	const struct obio_attach_args *oa = (const struct obio_attach_args *)aux;

	if (oa->obio_intr == -1)
		panic("\n%s: no intr assigned", device_xname(self));
	if (oa->obio_size == 0)
		panic("\n%s: no size assigned", device_xname(self));
	gpio->gpio_dev = self;
	gpio->gpio_memt = oa->obio_iot;
	const int error = bus_space_map(oa->obio_iot, oa->obio_addr, oa->obio_size, 0,
	    &gpio->gpio_memh);
	if (error != 0) {
		aprint_error(": failed to map register %#lx@%#lx: %d\n", (u_long)oa->obio_size,
		    (u_long)oa->obio_addr, error);
		return;
	}
	if (oa->obio_intrbase != -1) {
		gpio->gpio_pic.pic_ops = &gpio_pic_ops;
		strlcpy(gpio->gpio_pic.pic_name, device_xname(self), 15);
		gpio->gpio_pic.pic_maxsources = OMAP2_GPIO_NPINS;
		pic_add(&gpio->gpio_pic, oa->obio_intrbase);
		aprint_normal(": interrupts %d..%d", oa->obio_intrbase,
		    oa->obio_intrbase + OMAP2_GPIO_NPINS - 1);
		gpio->gpio_is = intr_establish(oa->obio_intr, IPL_HIGH, IST_LEVEL, pic_handle_intr,
		    &gpio->gpio_pic);
		KASSERT(gpio->gpio_is != nullptr);
		aprint_normal(", intr %d", oa->obio_intr);
	}
	aprint_normal("\n");
	config_interrupts(self, gpio_defer);
}

} // namespace

struct cfattach omapgpio_ca = {
	"omapgpio", {nullptr, nullptr}, sizeof(struct omap2gpio_softc), DEV_PRIV_SEPARATE,
	omapgpio_match, omapgpio_attach, nullptr, nullptr, nullptr, nullptr,
};
