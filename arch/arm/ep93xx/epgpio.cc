// The EP93xx's GPIO block: the free pins of each port to the GPIO
// framework, direct pin access for other drivers (which takes the pin
// from the framework for good), and the pin interrupts' dispatchers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/gpio.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "arch/arm/ep93xx/epgpiovar.h"

namespace {

// Per port: data, direction, the pins offered, and the interrupt
// registers (type 1, type 2, end of interrupt, enable, debounce; -1 none).
const struct {
	// The row's index is the port number, 0 for A up to 7 for H. A mask of 0 offers the framework
	// nothing; 0x02 offers port F's pin 1, and 0x38 port H's pins 3, 4 and 5.
	int dr, ddr, mask, type1, type2, eoi, inten, db;
} port_regs[EPGPIO_NPORTS] = {
	{0x00, 0x10, 0xFF, 0x90, 0x94, 0x98, 0x9C, 0xA8},
	{0x04, 0x14, 0xFF, 0xAC, 0xB0, 0xB4, 0xB8, 0xC4},
	{0x08, 0x18, 0x00, -1, -1, -1, -1, -1},
	{0x0C, 0x1C, 0x00, -1, -1, -1, -1, -1},
	{0x20, 0x24, 0x00, -1, -1, -1, -1, -1},
	{0x30, 0x34, 0x02, 0x4C, 0x50, 0x54, 0x58, 0x64},
	{0x38, 0x3C, 0x00, -1, -1, -1, -1, -1},
	{0x40, 0x44, 0x38, -1, -1, -1, -1, -1},
};
// Port F's pins' sources.
const int port_f_irq[EPGPIO_NPINS] = {19, 20, 21, 22, 47, 48, 49, 50};
constexpr int COMBINED_IRQ = 59;

inline uint32_t
rd(struct epgpio_softc *sc, int reg)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, (bus_size_t)reg);
}

inline void
wr(struct epgpio_softc *sc, int reg, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, (bus_size_t)reg, v);
}

// Reads the register back and writes its low eight bits with one more set, so the port's other
// pins keep their values: 0x05 with bit 3 becomes 0x0D.
void
bit_set(struct epgpio_softc *sc, int reg, int bit)
{
	wr(sc, reg, (rd(sc, reg) & 0xFF) | (1u << bit));
}

void
bit_clear(struct epgpio_softc *sc, int reg, int bit)
{
	wr(sc, reg, (rd(sc, reg) & ~(1u << bit)) & 0xFF);
}

void
bit_to(struct epgpio_softc *sc, int reg, int bit, bool on)
{
	if (on)
		bit_set(sc, reg, bit);
	else
		bit_clear(sc, reg, bit);
}

// A pin a driver claims leaves the framework: its entry, found by the
// pin's number (ports F and H offer some of their pins only).
void
withdraw(struct port_info *p, int pin)
{
	// Offered pins are packed from entry 0, so an entry's index need not equal its pin number.
	// With its capabilities at zero the entry is refused by the three framework callbacks below; a
	// second withdrawal changes nothing.
	for (struct gpio_pin &e : p->pins)
		if (e.pin_caps != 0 && e.pin_num == pin)
			e.pin_caps = 0;
}

// Here pin is the framework's index into pins, not the hardware number: on port H index 0 is pin
// 3. An index out of range, or an entry without capabilities, reads as 0.
int
epgpio_pin_read(void *arg, int pin)
{
	struct port_info *p = (struct port_info *)arg;
	if (pin < 0 || pin >= EPGPIO_NPINS || p->pins[pin].pin_caps == 0)
		return 0;
	return (rd(p->sc, p->pxdr) >> p->pins[pin].pin_num) & 1;
}

void
epgpio_pin_write(void *arg, int pin, int value)
{
	struct port_info *p = (struct port_info *)arg;
	if (pin < 0 || pin >= EPGPIO_NPINS || p->pins[pin].pin_caps == 0)
		return;
	bit_to(p->sc, p->pxdr, p->pins[pin].pin_num, value != 0);
}

// Input wins when both direction flags are given; with neither, the direction stays as it was. A
// cleared direction bit means input.
void
epgpio_pin_ctl(void *arg, int pin, int flags)
{
	struct port_info *p = (struct port_info *)arg;
	if (pin < 0 || pin >= EPGPIO_NPINS || p->pins[pin].pin_caps == 0)
		return;
	if (flags & GPIO_PIN_INPUT)
		bit_clear(p->sc, p->pxddr, p->pins[pin].pin_num);
	else if (flags & GPIO_PIN_OUTPUT)
		bit_set(p->sc, p->pxddr, p->pins[pin].pin_num);
}

// The handler runs first and the pin's end of interrupt is written after it. Without a handler the
// interrupt is still ended, and 0 is returned.
int
epgpio_intr_f(struct port_info *p, int pin)
{
	struct intr_req *r = &p->sc->sc_ireq_f[pin];
	const int rv = r->ireq_func != nullptr ? r->ireq_func(r->ireq_arg) : 0;
	bit_set(p->sc, p->xeoi, pin);
	return rv;
}

// The dispatcher gets a single argument, the port, so the pin number has to be fixed in the
// function itself: hence one function per pin.
int epgpio_intr_0(void *arg) { return epgpio_intr_f((struct port_info *)arg, 0); }
int epgpio_intr_1(void *arg) { return epgpio_intr_f((struct port_info *)arg, 1); }
int epgpio_intr_2(void *arg) { return epgpio_intr_f((struct port_info *)arg, 2); }
int epgpio_intr_3(void *arg) { return epgpio_intr_f((struct port_info *)arg, 3); }
int epgpio_intr_4(void *arg) { return epgpio_intr_f((struct port_info *)arg, 4); }
int epgpio_intr_5(void *arg) { return epgpio_intr_f((struct port_info *)arg, 5); }
int epgpio_intr_6(void *arg) { return epgpio_intr_f((struct port_info *)arg, 6); }
int epgpio_intr_7(void *arg) { return epgpio_intr_f((struct port_info *)arg, 7); }

int (*const port_f_dispatch[EPGPIO_NPINS])(void *) = {
	epgpio_intr_0, epgpio_intr_1, epgpio_intr_2, epgpio_intr_3,
	epgpio_intr_4, epgpio_intr_5, epgpio_intr_6, epgpio_intr_7,
};

// The argument is the port, A or B, whose pin was established. 0xFF ends the interrupt for all
// eight of that port's pins, as this dispatcher is not told which pin fired.
int
epgpio_intr_combine(void *arg)
{
	struct port_info *p = (struct port_info *)arg;
	struct intr_req *r = &p->sc->sc_ireq_combine;
	const int rv = r->ireq_func != nullptr ? r->ireq_func(r->ireq_arg) : 0;
	wr(p->sc, p->xeoi, 0xFF);
	return rv;
}

int
epgpiobus_print(void *aux, const char *pnp)
{
	struct gpiobus_attach_args *gba = (struct gpiobus_attach_args *)aux;
	struct port_info *p = (struct port_info *)gba->gba_gc->gp_cookie;
	gpiobus_print(aux, pnp);
	aprint_normal(": port %c", 'A' + p->unit);
	return UNCONF;
}

int
epgpio_print(void *aux, const char *)
{
	const struct epgpio_attach_args *ga = (const struct epgpio_attach_args *)aux;
	aprint_normal(":");
	if (ga->ga_port >= 0)
		aprint_normal(" port %c", 'A' + ga->ga_port);
	if (ga->ga_bit1 >= 0)
		aprint_normal(" bit1 %d", ga->ga_bit1);
	if (ga->ga_bit2 >= 0)
		aprint_normal(" bit2 %d", ga->ga_bit2);
	return UNCONF;
}

// The drivers configured on the block itself, each given its entry's
// port and bits.
int
epgpio_search(device_t parent, cfdata_t cf, const int *, void *aux)
{
	// One argument block serves all the entries, so its three locators are overwritten before each
	// match. Returning 0 keeps the search going, so several drivers can attach.
	struct epgpio_attach_args *ga = (struct epgpio_attach_args *)aux;
	ga->ga_port = cf->cf_loc[EPGPIOCF_PORT];
	ga->ga_bit1 = cf->cf_loc[EPGPIOCF_BIT1];
	ga->ga_bit2 = cf->cf_loc[EPGPIOCF_BIT2];
	if (config_match(parent, cf, aux) > 0)
		config_attach(parent, cf, aux, epgpio_print);
	return 0;
}

int
epgpio_match(device_t, cfdata_t, void *)
{
	return 2;
}

void
epgpio_attach(device_t, device_t self, void *aux)
{
	struct epgpio_softc *sc = (struct epgpio_softc *)device_private(self);
	struct epsoc_attach_args *sa = (struct epsoc_attach_args *)aux;

	printf("\n");
	sc->sc_dev = self;
	sc->sc_iot = sa->sa_iot;
	if (bus_space_map(sa->sa_iot, sa->sa_addr, sa->sa_size, 0, &sc->sc_ioh) != 0) {
		printf("%s: Cannot map registers", device_xname(self));
		return;
	}
	// Ports that offer the framework nothing are filled in too, because the direct access
	// functions index sc_port by port number.
	for (int i = 0; i < EPGPIO_NPORTS; i++) {
		struct port_info *p = &sc->sc_port[i];
		p->sc = sc;
		p->unit = i;
		p->pin_mask = port_regs[i].mask;
		p->pxdr = port_regs[i].dr;
		p->pxddr = port_regs[i].ddr;
		p->xinttype1 = port_regs[i].type1;
		p->xinttype2 = port_regs[i].type2;
		p->xeoi = port_regs[i].eoi;
		p->xinten = port_regs[i].inten;
		p->xdb = port_regs[i].db;
		// Pin interrupts stay off until epgpio_intr_establish enables one; an offset of -1 has no
		// register to write.
		if (p->xinten >= 0)
			wr(sc, p->xinten, 0);
	}
	// A null handler marks a request as free, and a null cookie marks its source as not hooked up.
	sc->sc_ireq_combine = {COMBINED_IRQ, nullptr, nullptr, nullptr};
	for (int i = 0; i < EPGPIO_NPINS; i++)
		sc->sc_ireq_f[i] = {port_f_irq[i], nullptr, nullptr, nullptr};

	for (int i = 0; i < EPGPIO_NPORTS; i++) {
		struct port_info *p = &sc->sc_port[i];
		if (p->pin_mask == 0)
			continue;
		const uint32_t dir = rd(sc, p->pxddr), data = rd(sc, p->pxdr);
		int n = 0;
		for (int pin = 0; pin < EPGPIO_NPINS; pin++) {
			if (!(p->pin_mask & (1 << pin)))
				continue;
			// n packs the offered pins: port H's mask 0x38 puts pins 3, 4 and 5 in entries 0, 1
			// and 2, and n ends as 3.
			struct gpio_pin &e = p->pins[n++];
			e.pin_num = pin;
			e.pin_caps = GPIO_PIN_INPUT | GPIO_PIN_OUTPUT;
			e.pin_flags = (dir >> pin) & 1 ? GPIO_PIN_OUTPUT : GPIO_PIN_INPUT;
			e.pin_state = (data >> pin) & 1;
		}
		p->gpio_chipset.gp_cookie = p;
		p->gpio_chipset.gp_gc_open = nullptr;
		p->gpio_chipset.gp_gc_close = nullptr;
		p->gpio_chipset.gp_pin_read = epgpio_pin_read;
		p->gpio_chipset.gp_pin_write = epgpio_pin_write;
		p->gpio_chipset.gp_pin_ctl = epgpio_pin_ctl;
		struct gpiobus_attach_args gba = {&p->gpio_chipset, p->pins, n};
		config_found_ia(self, "gpiobus", &gba, epgpiobus_print);
	}
	// The drivers attach after the framework's entries are filled. The other way round, the fill
	// would give back the capabilities of a pin that a driver had already withdrawn.
	struct epgpio_attach_args ga = {sc, sc->sc_iot, -1, -1, -1};
	config_search_ia(epgpio_search, self, "epgpio", &ga);
}

} // namespace

// Here pin is the hardware number, and even a read withdraws the pin from the framework. The
// caller keeps port and pin within 0 to 7.
int
epgpio_read(struct epgpio_softc *sc, int port, int pin)
{
	struct port_info *p = &sc->sc_port[port];
	withdraw(p, pin);
	return (rd(sc, p->pxdr) >> pin) & 1;
}

// Writes the data bit and leaves the direction alone, which is the business of epgpio_in and
// epgpio_out.
void
epgpio_set(struct epgpio_softc *sc, int port, int pin)
{
	struct port_info *p = &sc->sc_port[port];
	withdraw(p, pin);
	bit_set(sc, p->pxdr, pin);
}

void
epgpio_clear(struct epgpio_softc *sc, int port, int pin)
{
	struct port_info *p = &sc->sc_port[port];
	withdraw(p, pin);
	bit_clear(sc, p->pxdr, pin);
}

void
epgpio_in(struct epgpio_softc *sc, int port, int pin)
{
	struct port_info *p = &sc->sc_port[port];
	withdraw(p, pin);
	bit_clear(sc, p->pxddr, pin);
}

void
epgpio_out(struct epgpio_softc *sc, int port, int pin)
{
	struct port_info *p = &sc->sc_port[port];
	withdraw(p, pin);
	bit_set(sc, p->pxddr, pin);
}

// Returns null for a pin out of range, a port without pin interrupts, or a request already in use.
// Ports A and B share one request, so a handler on port A pin 2 makes a call for port B pin 5 fail
// until the first is disestablished.
void *
epgpio_intr_establish(struct epgpio_softc *sc, int port, int pin, int flag, int ipl,
    int (*func)(void *), void *arg)
{
	if (pin < 0 || pin > 7)
		return nullptr;
	struct intr_req *r;
	int (*dispatch)(void *);
	if (port == EPGPIO_PORT_A || port == EPGPIO_PORT_B) {
		r = &sc->sc_ireq_combine;
		dispatch = epgpio_intr_combine;
	} else if (port == EPGPIO_PORT_F) {
		r = &sc->sc_ireq_f[pin];
		dispatch = port_f_dispatch[pin];
	} else {
		return nullptr;
	}
	if (r->ireq_func != nullptr)
		return nullptr;
	struct port_info *p = &sc->sc_port[port];
	r->ireq_func = func;
	r->ireq_arg = arg;
	// The pin's interrupt is off while its trigger is being changed, so a half-made setting cannot
	// fire.
	bit_clear(sc, p->xinten, pin);
	epgpio_in(sc, port, pin);
	// The bits are written either way, so nothing remains of an earlier setting. EDGE_TRIGGER |
	// RISING_EDGE, 0x3, sets both type bits and clears debounce; a flag of 0 clears all three.
	bit_to(sc, p->xinttype1, pin, (flag & EDGE_TRIGGER) != 0);
	bit_to(sc, p->xinttype2, pin, (flag & RISING_EDGE) != 0);
	bit_to(sc, p->xdb, pin, (flag & DEBOUNCE) != 0);
	if (r->cookie == nullptr)
		r->cookie = ep93xx_intr_establish(r->irq, ipl, dispatch, p);
	// An interrupt latched before or during the change is ended before the pin is enabled, or the
	// new handler could be called for it at once.
	wr(sc, p->xeoi, 1u << pin);
	bit_set(sc, p->xinten, pin);
	return r->cookie;
}

// The port and pin must be those given to epgpio_intr_establish: the request that ports A and B
// share does not record them, and the enable bit cleared is the one named here. The pin remains an
// input, withdrawn from the framework.
void
epgpio_intr_disestablish(struct epgpio_softc *sc, int port, int pin)
{
	if (pin < 0 || pin > 7)
		return;
	struct intr_req *r;
	if (port == EPGPIO_PORT_A || port == EPGPIO_PORT_B)
		r = &sc->sc_ireq_combine;
	else if (port == EPGPIO_PORT_F)
		r = &sc->sc_ireq_f[pin];
	else
		return;
	if (r->ireq_func == nullptr)
		return;
	bit_clear(sc, sc->sc_port[port].xinten, pin);
	r->ireq_func = nullptr;
	r->ireq_arg = nullptr;
	// The source is released too, so the next establish hooks it up afresh with its own priority
	// and port. A cookie kept from port A would pass port A to the dispatcher for a pin of port B.
	if (r->cookie != nullptr)
		ep93xx_intr_disestablish(r->cookie);
	r->cookie = nullptr;
}

struct cfattach epgpio_ca = {
	"epgpio", {nullptr, nullptr}, sizeof(struct epgpio_softc), DEV_PRIV_SEPARATE, epgpio_match,
	epgpio_attach, nullptr, nullptr, nullptr, nullptr,
};
