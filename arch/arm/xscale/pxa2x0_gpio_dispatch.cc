// The shared GPIO interrupt of pins 2 and up: each pin keeps a chain of
// handlers; the one controller source for all of them is taken at the
// level of the first handler, and each pin's chain runs at its own
// level. An edge on a pin without a handler, or on one the mask does not
// hold, is reported and cleared.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/malloc.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"

namespace {

constexpr int PXA2X0_INT_GPION = 10;
struct gpio_irq_handler *chains[GPIO_NPINS_PXA27X];
void *shared_cookie;

uint32_t
reg_read(u_int reg)
{
	struct pxagpio_softc *sc = pxagpio_softc;
	if (sc == nullptr)
		panic("pxagpio_reg_read: not bootstrapped");
	return bus_space_read_4(sc->sc_bust, sc->sc_bush, reg * 4);
}

void
reg_write(u_int reg, uint32_t v)
{
	struct pxagpio_softc *sc = pxagpio_softc;
	bus_space_write_4(sc->sc_bust, sc->sc_bush, reg * 4, v);
}

void
set_edges(u_int gpio, int level)
{
	const uint32_t bit = 1u << (gpio % 32);
	uint32_t gfer = reg_read(pxagpio_bank_reg(GPIO_GFER0, gpio)) & ~bit;
	uint32_t grer = reg_read(pxagpio_bank_reg(GPIO_GRER0, gpio)) & ~bit;
	if (level == GPIO_INTR_FALLING || level == GPIO_INTR_BOTH)
		gfer |= bit;
	if (level == GPIO_INTR_RISING || level == GPIO_INTR_BOTH)
		grer |= bit;
	reg_write(pxagpio_bank_reg(GPIO_GFER0, gpio), gfer);
	reg_write(pxagpio_bank_reg(GPIO_GRER0, gpio), grer);
}

} // namespace

int	gpio_dispatch(struct pxagpio_softc *sc, u_int first);
int	gpio_intrN(void *arg);

// The bank from pin first on: its edges cleared, each pin's chain run.
int
gpio_dispatch(struct pxagpio_softc *sc, u_int first)
{
	const u_int b = first / 32;
	const u_int gedr_reg = pxagpio_bank_reg(GPIO_GEDR0, first);
	uint32_t gedr = reg_read(gedr_reg);
	if (b == 0)
		gedr &= ~3u;
	if (gedr == 0)
		return 0;
	reg_write(gedr_reg, gedr);
	const uint32_t pending = gedr & sc->sc_mask[b];
	if (pending == 0) {
		printf("stray GPIO interrupt. Bank %u, GEDR 0x%08x, mask 0x%08x\n", b, gedr,
		    sc->sc_mask[b]);
		return 1;
	}
	int handled = 0;
	// The last bank ends at the unit's last pin.
	const u_int width = pxagpio_npins - first < 32 ? pxagpio_npins - first : 32;
	for (u_int i = 0; i < width; i++) {
		if ((pending & (1u << i)) == 0)
			continue;
		const u_int pin = first + i;
		struct gpio_irq_handler *gh = chains[pin];
		if (gh == nullptr) {
			printf("unhandled GPIO interrupt. GPIO#%u\n", pin);
			continue;
		}
		const int s = splraise(gh->gh_spl);
		for (; gh != nullptr; gh = gh->gh_next)
			handled |= (*gh->gh_func)(gh->gh_arg);
		splx(s);
	}
	return handled;
}

int
gpio_intrN(void *arg)
{
	struct pxagpio_softc *sc = (struct pxagpio_softc *)arg;
	int handled = 0;
	for (u_int first = 0; first < pxagpio_npins; first += 32)
		handled |= gpio_dispatch(sc, first);
	return handled;
}

void
pxa2x0_gpio_shared_reset(void)
{
	memset(chains, 0, sizeof(chains));
	shared_cookie = nullptr;
}

void *
pxa2x0_gpio_shared_establish(u_int gpio, int level, int spl, int (*func)(void *), void *arg)
{
	struct pxagpio_softc *sc = pxagpio_softc;
	struct gpio_irq_handler *gh = (struct gpio_irq_handler *)malloc(sizeof(*gh), M_DEVBUF,
	    M_NOWAIT);
	if (gh == nullptr)
		return nullptr;
	if (shared_cookie == nullptr) {
		shared_cookie = pxa2x0_intr_establish(PXA2X0_INT_GPION, spl, gpio_intrN, sc);
		if (shared_cookie == nullptr) {
			free(gh, M_DEVBUF);
			return nullptr;
		}
	}
	gh->gh_next = nullptr;
	gh->gh_func = func;
	gh->gh_arg = arg;
	gh->gh_spl = spl;
	gh->gh_gpio = gpio;
	gh->gh_level = level;
	struct gpio_irq_handler **at = &chains[gpio];
	while (*at != nullptr)
		at = &(*at)->gh_next;
	*at = gh;
	sc->sc_mask[gpio / 32] |= 1u << (gpio % 32);
	set_edges(gpio, level);
	return gh;
}

void
pxa2x0_gpio_shared_disestablish(struct gpio_irq_handler *gh)
{
	struct pxagpio_softc *sc = pxagpio_softc;
	const u_int gpio = gh->gh_gpio;
	for (struct gpio_irq_handler **at = &chains[gpio]; *at != nullptr; at = &(*at)->gh_next)
		if (*at == gh) {
			*at = gh->gh_next;
			break;
		}
	if (chains[gpio] == nullptr) {
		set_edges(gpio, GPIO_INTR_NONE);
		reg_write(pxagpio_bank_reg(GPIO_GEDR0, gpio), 1u << (gpio % 32));
		sc->sc_mask[gpio / 32] &= ~(1u << (gpio % 32));
	}
	free(gh, M_DEVBUF);
}
