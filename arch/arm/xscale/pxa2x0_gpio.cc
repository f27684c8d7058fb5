// The PXA2x0's GPIO pins. The pin routines work before the driver
// attaches, through the boot window recorded by the board's start-up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/malloc.h"
#include "sys/bus.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"

// Reads, sets and configures the PXA2x0's GPIO pins and hooks handlers to their edge interrupts.
// The pin routines go through two register accessors, which use the attached unit's bus handle
// once pxagpio_softc is set and the raw window in pxagpio_regs before that; with neither they
// panic. So pxa2x0_gpio_bootstrap must run before any early pin access. Pins 0 and 1 are
// dispatched here through sc_handlers, while higher pins are handed to the weakly linked shared
// routines when the kernel carries them.
struct pxagpio_softc *pxagpio_softc;
// Zero means that no window is recorded yet, which the accessors treat as fatal.
vaddr_t pxagpio_regs;
u_int pxagpio_npins = GPIO_NPINS;

namespace {

// The pin's mask within its 32-pin bank: pin 40 gives 1 << 8, so the bank's register has to be
// picked separately with pxagpio_bank_reg.
inline uint32_t
bit(u_int gpio)
{
	return 1u << (gpio & 31);
}

// Takes a word index, not a byte offset: GPIO_GAFR0_L (21) is read at byte 84 on either path.
uint32_t
pxagpio_reg_read(u_int reg)
{
	if (pxagpio_softc != nullptr)
		return bus_space_read_4(pxagpio_softc->sc_bust, pxagpio_softc->sc_bush, reg * 4);
	if (pxagpio_regs == 0)
		panic("pxagpio_reg_read: not bootstrapped");
	return bs_reg_read(pxagpio_regs + reg * 4, 4);
}

void
pxagpio_reg_write(u_int reg, uint32_t v)
{
	if (pxagpio_softc != nullptr) {
		bus_space_write_4(pxagpio_softc->sc_bust, pxagpio_softc->sc_bush, reg * 4, v);
		return;
	}
	if (pxagpio_regs == 0)
		panic("pxagpio_reg_write: not bootstrapped");
	bs_reg_write(pxagpio_regs + reg * 4, 4, v);
}

int
gpio_intr(struct pxagpio_softc *sc, u_int pin)
{
	struct gpio_irq_handler *gh = sc->sc_handlers[pin];
	if (gh == nullptr) {
		printf("%s: stray GPIO#%u edge interrupt\n", device_xname(sc->sc_dev), pin);
		return 0;
	}
	// Writing a 1 clears the latched edge. This comes before the handler so that an edge arriving
	// while it runs is latched anew instead of being wiped afterwards. Bank 0 is enough because
	// pin is 0 or 1.
	pxagpio_reg_write(GPIO_GEDR0, bit(pin));
	return (*gh->gh_func)(gh->gh_arg);
}

// A controller handler gets one argument, which the softc takes up, so the pin number is carried
// by the choice of wrapper.
int
gpio_intr0(void *arg)
{
	return gpio_intr((struct pxagpio_softc *)arg, 0);
}

int
gpio_intr1(void *arg)
{
	return gpio_intr((struct pxagpio_softc *)arg, 1);
}

} // namespace

void
pxa2x0_gpio_bootstrap(vaddr_t gpio_regs)
{
	pxagpio_regs = gpio_regs;
}

int
pxagpio_match(struct device *, struct cfdata *, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (pxagpio_softc != nullptr || pxa->pxa_addr != PXA2X0_GPIO_BASE)
		return 0;
	// Any size but the PXA27x's becomes the smaller window. Attach maps this size and derives the
	// pin count from it, so both follow from the value left here.
	if (pxa->pxa_size != PXA27X_GPIO_SIZE)
		pxa->pxa_size = PXA2X0_GPIO_SIZE;
	return 1;
}

void
pxagpio_attach(struct device *, struct device *self, void *aux)
{
	struct pxagpio_softc *sc = (struct pxagpio_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_bust = pxa->pxa_iot;
	aprint_normal(": GPIO Controller\n");
	// On failure pxagpio_softc stays null, so the pin routines go on using the boot window.
	if (bus_space_map(sc->sc_bust, pxa->pxa_addr, pxa->pxa_size, 0, &sc->sc_bush) != 0) {
		aprint_error("%s: Can't map registers!\n", device_xname(self));
		return;
	}
	pxagpio_regs = (vaddr_t)sc->sc_bust->bs_vaddr(sc->sc_bust->bs_cookie, sc->sc_bush);
	for (int i = 0; i < 2; i++) {
		sc->sc_handlers[i] = nullptr;
		sc->sc_irqcookie[i] = nullptr;
	}
	pxagpio_npins = pxa->pxa_size == PXA27X_GPIO_SIZE ? GPIO_NPINS_PXA27X : GPIO_NPINS;
	for (u_int b = 0; b < 4; b++)
		sc->sc_mask[b] = 0;
	// One round per bank: 81 pins give p = 0, 32 and 64, and 121 pins add 96. Detection is turned
	// off before the latched edges are cleared, so no new edge can be latched after the clearing.
	for (u_int p = 0; p < pxagpio_npins; p += 32) {
		bus_space_write_4(sc->sc_bust, sc->sc_bush, pxagpio_bank_reg(GPIO_GRER0, p) * 4, 0);
		bus_space_write_4(sc->sc_bust, sc->sc_bush, pxagpio_bank_reg(GPIO_GFER0, p) * 4, 0);
		bus_space_write_4(sc->sc_bust, sc->sc_bush, pxagpio_bank_reg(GPIO_GEDR0, p) * 4,
		    0xffffffffu);
	}
	// A weak symbol, null in a kernel without the shared dispatch.
	if (pxa2x0_gpio_shared_reset != nullptr)
		pxa2x0_gpio_shared_reset();
	// Published last, because from here on the accessors rely on sc_bust and sc_bush, and
	// pxagpio_match refuses another unit.
	pxagpio_softc = sc;
}

// Joins the two alternate function bits, the direction and the pin's level. Pin 40 uses word 21 +
// 2 = 23 shifted by 2 * 8 = 16. GPIO_SET reflects the level read from the pin, so an input can
// carry it too.
u_int
pxa2x0_gpio_get_function(u_int gpio)
{
	const uint32_t gafr = pxagpio_reg_read(GPIO_GAFR0_L + gpio / 16);
	u_int rv = (gafr >> (2 * (gpio % 16))) & GPIO_ALT_FN_MASK;
	if (pxagpio_reg_read(pxagpio_bank_reg(GPIO_GPDR0, gpio)) & bit(gpio))
		rv |= GPIO_OUT;
	if (pxagpio_reg_read(pxagpio_bank_reg(GPIO_GPLR0, gpio)) & bit(gpio))
		rv |= GPIO_SET;
	return rv;
}

// The output level is set before the direction changes, so a pin turned
// into an output drives the asked level from its first moment.
u_int
pxa2x0_gpio_set_function(u_int gpio, u_int fn)
{
	const u_int oldfn = pxa2x0_gpio_get_function(gpio);
	// An unchanged function needs no write, but a plain output must match in level as well: asking
	// 0x30 of a pin at 0x10 goes on, while 0x31 asked of a pin at 0x11 returns here.
	if ((fn & GPIO_FN_MASK) == (oldfn & GPIO_FN_MASK) &&
	    ((fn & GPIO_FN_MASK) != GPIO_OUT || (fn & GPIO_SET) == (oldfn & GPIO_SET)))
		return fn;

	pxagpio_reg_write((fn & GPIO_SET) ? pxagpio_bank_reg(GPIO_GPSR0, gpio) : pxagpio_bank_reg(GPIO_GPCR0, gpio),
	    bit(gpio));
	uint32_t gpdr = pxagpio_reg_read(pxagpio_bank_reg(GPIO_GPDR0, gpio));
	gpdr = (fn & GPIO_OUT) ? gpdr | bit(gpio) : gpdr & ~bit(gpio);
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GPDR0, gpio), gpdr);

	const u_int shift = 2 * (gpio % 16);
	uint32_t gafr = pxagpio_reg_read(GPIO_GAFR0_L + gpio / 16);
	// The word holds sixteen pins, so only this pin's two bits are replaced.
	gafr = (gafr & ~(GPIO_ALT_FN_MASK << shift)) | ((fn & GPIO_ALT_FN_MASK) << shift);
	pxagpio_reg_write(GPIO_GAFR0_L + gpio / 16, gafr);
	return oldfn;
}

// The list ends with a null pointer and each table with pin -1. Entries are applied in order, so
// the last one wins for a repeated pin.
void
pxa2x0_gpio_config(const struct pxa2x0_gpioconf *const *confs)
{
	for (int i = 0; confs[i] != nullptr; i++)
		for (int j = 0; confs[i][j].pin != -1; j++)
			(void)pxa2x0_gpio_set_function((u_int)confs[i][j].pin, confs[i][j].value);
}

int
pxa2x0_gpio_get_bit(u_int gpio)
{
	return (pxagpio_reg_read(pxagpio_bank_reg(GPIO_GPLR0, gpio)) & bit(gpio)) != 0;
}

// Only the bits written as 1 act, so no read is needed and other pins in the bank are left alone.
void
pxa2x0_gpio_set_bit(u_int gpio)
{
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GPSR0, gpio), bit(gpio));
}

void
pxa2x0_gpio_clear_bit(u_int gpio)
{
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GPCR0, gpio), bit(gpio));
}

// Changes the direction only; the alternate function and the output level stay as they were.
void
pxa2x0_gpio_set_dir(u_int gpio, int dir)
{
	uint32_t gpdr = pxagpio_reg_read(pxagpio_bank_reg(GPIO_GPDR0, gpio));
	gpdr = (dir & GPIO_OUT) ? gpdr | bit(gpio) : gpdr & ~bit(gpio);
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GPDR0, gpio), gpdr);
}

void
pxa2x0_gpio_clear_intr(u_int gpio)
{
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GEDR0, gpio), bit(gpio));
}

// Returns null when the handler's record cannot be had: the caller's
// "couldn't establish" path.
void *
pxa2x0_gpio_intr_establish(u_int gpio, int level, int spl, int (*func)(void *), void *arg)
{
	struct pxagpio_softc *sc = pxagpio_softc;
	// Pins above 1 need the shared dispatch linked in and must exist on the attached unit.
	if (gpio > 1 && (pxa2x0_gpio_shared_establish == nullptr || gpio >= pxagpio_npins))
		panic("pxa2x0_gpio_intr_establish: bad pin number: %d", gpio);
	// GPIO_FN_MASK leaves GPIO_SET out, so a plain input passes whether it is high or low: 0x20 &
	// 0x13 is 0.
	if (pxa2x0_gpio_get_function(gpio) & GPIO_FN_MASK)
		panic("pxa2x0_gpio_intr_establish: Pin %d not GPIO_IN", gpio);
	if (level != GPIO_INTR_FALLING && level != GPIO_INTR_RISING && level != GPIO_INTR_BOTH)
		panic("pxa2x0_gpio_intr_establish: bad level: %d", level);
	if (gpio > 1)
		return pxa2x0_gpio_shared_establish(gpio, level, spl, func, arg);
	if (sc->sc_handlers[gpio] != nullptr)
		panic("pxa2x0_gpio_intr_establish: illegal shared interrupt");

	struct gpio_irq_handler *gh = (struct gpio_irq_handler *)malloc(sizeof(*gh), M_DEVBUF,
	    M_NOWAIT);
	if (gh == nullptr)
		return nullptr;
	gh->gh_next = nullptr;
	gh->gh_func = func;
	gh->gh_arg = arg;
	gh->gh_spl = spl;
	gh->gh_gpio = gpio;
	gh->gh_level = level;
	// Recorded before the controller source is taken, so gpio_intr finds a handler as soon as it
	// can be called.
	sc->sc_handlers[gpio] = gh;
	sc->sc_irqcookie[gpio] = pxa2x0_intr_establish(
	    gpio == 0 ? PXA2X0_INT_GPIO0 : PXA2X0_INT_GPIO1, spl,
	    gpio == 0 ? gpio_intr0 : gpio_intr1, sc);

	sc->sc_mask[gpio >> 5] |= bit(gpio);
	uint32_t gfer = pxagpio_reg_read(pxagpio_bank_reg(GPIO_GFER0, gpio));
	uint32_t grer = pxagpio_reg_read(pxagpio_bank_reg(GPIO_GRER0, gpio));
	if (level == GPIO_INTR_FALLING || level == GPIO_INTR_BOTH)
		gfer |= bit(gpio);
	if (level == GPIO_INTR_RISING || level == GPIO_INTR_BOTH)
		grer |= bit(gpio);
	// Detection is enabled last, once the handler and the source are in place.
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GFER0, gpio), gfer);
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GRER0, gpio), grer);
	return gh;
}

// Pins 0 and 1 keep their controller sources for the life of the system.
void
pxa2x0_gpio_intr_disestablish(void *cookie)
{
	struct pxagpio_softc *sc = pxagpio_softc;
	struct gpio_irq_handler *gh = (struct gpio_irq_handler *)cookie;
	const u_int gpio = gh->gh_gpio;

	if (gpio > 1 && pxa2x0_gpio_shared_disestablish != nullptr) {
		// The shared routine frees the record, so gh must not be touched after this call.
		pxa2x0_gpio_shared_disestablish(gh);
		return;
	}
	// Detection goes off before the latched edge is cleared; in the other order a new edge could
	// be latched in between.
	uint32_t gfer = pxagpio_reg_read(pxagpio_bank_reg(GPIO_GFER0, gpio));
	uint32_t grer = pxagpio_reg_read(pxagpio_bank_reg(GPIO_GRER0, gpio));
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GFER0, gpio), gfer & ~bit(gpio));
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GRER0, gpio), grer & ~bit(gpio));
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GEDR0, gpio), bit(gpio));
	sc->sc_mask[gpio >> 5] &= ~bit(gpio);
	if (gpio < 2)
		sc->sc_handlers[gpio] = nullptr;
	// By now the pin is silent and its slot empty, but for pins 0 and 1 the call ends in a panic
	// rather than a return.
	if (gpio == 0)
		panic("pxa2x0_gpio_intr_disestablish: can't unhook GPIO#0");
	if (gpio == 1)
		panic("pxa2x0_gpio_intr_disestablish: can't unhook GPIO#1");
	free(gh, M_DEVBUF);
}

void
pxa2x0_gpio_set_intr_level(u_int gpio, int level)
{
	// Both registers are shared by 32 pins, so interrupts are held off across the read, change and
	// write; a handler altering another pin would otherwise have its change overwritten.
	const int s = splhigh();
	uint32_t gfer = pxagpio_reg_read(pxagpio_bank_reg(GPIO_GFER0, gpio));
	uint32_t grer = pxagpio_reg_read(pxagpio_bank_reg(GPIO_GRER0, gpio));
	const uint32_t b = bit(gpio);
	switch (level) {
	case GPIO_INTR_NONE: gfer &= ~b; grer &= ~b; break;
	case GPIO_INTR_FALLING: gfer |= b; grer &= ~b; break;
	case GPIO_INTR_RISING: gfer &= ~b; grer |= b; break;
	case GPIO_INTR_BOTH: gfer |= b; grer |= b; break;
	default: panic("pxa2x0_gpio_set_intr_level: bad level: %d", level);
	}
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GFER0, gpio), gfer);
	pxagpio_reg_write(pxagpio_bank_reg(GPIO_GRER0, gpio), grer);
	splx(s);
}

// Turns detection off for the pin, so edges arriving while it is masked are not latched. The
// record keeps gh_level, from which pxa2x0_gpio_intr_unmask restores the trigger.
void
pxa2x0_gpio_intr_mask(void *cookie)
{
	struct gpio_irq_handler *gh = (struct gpio_irq_handler *)cookie;
	pxa2x0_gpio_set_intr_level(gh->gh_gpio, GPIO_INTR_NONE);
}

void
pxa2x0_gpio_intr_unmask(void *cookie)
{
	struct gpio_irq_handler *gh = (struct gpio_irq_handler *)cookie;
	pxa2x0_gpio_set_intr_level(gh->gh_gpio, gh->gh_level);
}

struct cfattach pxagpio_ca = {
	"pxagpio", {nullptr, nullptr}, sizeof(struct pxagpio_softc), DEV_PRIV_SEPARATE, pxagpio_match,
	pxagpio_attach, nullptr, nullptr, nullptr, nullptr,
};
