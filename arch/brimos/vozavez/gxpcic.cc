// The expansion board's PC Card / CompactFlash sockets: the PXA2x0
// socket layer over a back end of board pins (card detect low for a
// card, ready high when ready, the card's interrupt on the ready pin).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_pcicvar.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/vozavez/vozavezvar.h"

namespace {

// Connects the shared PXA2x0 socket code to the board's GPIO pins. gxpcic_match checks that the
// bus pins have their card functions; gxpcic_attach then reads the board's identification byte to
// learn the socket count, copies the pins of the usable sockets from gxpcic_slot_irqs and calls
// pxapcic_attach_common. That layer gets gxpcic_socket_setup, which points a socket at
// gxpcic_functions, and status reads and interrupts go through this table.
constexpr u_int OUT_LOW = GPIO_OUT;
constexpr u_int OUT_HIGH = GPIO_OUT | GPIO_SET;
constexpr u_int ID_DATA_PIN = 11;
constexpr uint8_t ID_TWO_SOCKETS = 0xC2;

// A pin and the function it must already have; pin -1 ends a table.
struct pin_code {
	int pin;
	u_int code;
};

const pin_code pxa25x_pins[] = {
	{48, GPIO_ALT_FN_2_OUT}, {49, GPIO_ALT_FN_2_OUT}, {50, GPIO_ALT_FN_2_OUT},
	{51, GPIO_ALT_FN_2_OUT}, {54, GPIO_ALT_FN_2_OUT}, {55, GPIO_ALT_FN_2_OUT},
	{56, GPIO_ALT_FN_1_IN}, {57, GPIO_ALT_FN_1_IN}, {-1, 0},
};
const pin_code pxa27x_pins[] = {
	{48, GPIO_ALT_FN_2_OUT}, {49, GPIO_ALT_FN_2_OUT}, {50, GPIO_ALT_FN_2_OUT},
	{51, GPIO_ALT_FN_2_OUT}, {55, GPIO_ALT_FN_2_OUT}, {56, GPIO_ALT_FN_1_IN},
	{57, GPIO_ALT_FN_1_IN}, {-1, 0},
};

int
gxpcic_read(struct pxapcic_socket *so, int reg)
{
	const struct gxpcic_slot &slot = gxpcic_slot_irqs[so->socket];
	// Card detect is active low, so a 0 on the pin is a valid card, while ready is active high.
	// Another register number is a caller's mistake and panics.
	switch (reg) {
	case PXAPCIC_CARD_STATUS:
		return pxa2x0_gpio_get_bit((u_int)slot.cd) == 0 ? PXAPCIC_CARD_VALID :
		    PXAPCIC_CARD_INVALID;
	case PXAPCIC_CARD_READY:
		return pxa2x0_gpio_get_bit((u_int)slot.prdy) != 0;
	default:
		panic("%s: bogus register", "gxpcic_read");
	}
}

void
gxpcic_write(struct pxapcic_socket *, int reg, int)
{
	// Power and reset requests are accepted without effect, as no pin is driven for them; the
	// check only catches wrong register numbers.
	if (reg != PXAPCIC_CARD_POWER && reg != PXAPCIC_CARD_RESET)
		panic("%s: bogus register", "gxpcic_write");
}

void
gxpcic_set_power(struct pxapcic_socket *, int arg)
{
	// Only off and 3 V are known, in line with the single capability set in gxpcic_socket_setup.
	// Neither changes a pin.
	if (arg != PXAPCIC_POWER_OFF && arg != PXAPCIC_POWER_3V)
		panic("%s: bogus arg\n", "gxpcic_set_power");
}

void
gxpcic_clear_intr(struct pxapcic_socket *)
{
}

void *
gxpcic_intr_establish(struct pxapcic_socket *so, int level, int (*func)(void *), void *arg)
{
	// The interrupt arrives on the ready pin, which gxpcic_attach stored as the socket's interrupt
	// pin; ready dropping from high to low is the event.
	return pxa2x0_gpio_intr_establish((u_int)so->irqpin, GPIO_INTR_FALLING, level, func, arg);
}

void
gxpcic_intr_disestablish(struct pxapcic_socket *, void *ih)
{
	pxa2x0_gpio_intr_disestablish(ih);
}

const struct pxapcic_tag gxpcic_functions = {
	gxpcic_read, gxpcic_write, gxpcic_set_power, gxpcic_clear_intr, gxpcic_intr_establish,
	gxpcic_intr_disestablish,
};

void
gxpcic_socket_setup(struct pxapcic_socket *so)
{
	so->power_capability = 1;
	so->pcictag_cookie = nullptr;
	so->pcictag = &gxpcic_functions;
}

// The expansion board's identification byte, clocked out on pin 11
// least significant bit first.
uint8_t
gxpcic_board_id(void)
{
	const u_int reset = (u_int)gxpcic_gpio_reset;
	// Pins 48, 52 and 53 are borrowed for the transfer. Pin 48 is also a card bus pin in both
	// tables above, so without the restore at the end it would stay a plain output and the sockets
	// would lose it.
	const u_int save48 = pxa2x0_gpio_get_function(48);
	const u_int save52 = pxa2x0_gpio_get_function(52);
	const u_int save53 = pxa2x0_gpio_get_function(53);
	pxa2x0_gpio_set_function(reset, OUT_LOW);
	pxa2x0_gpio_set_function(52, OUT_HIGH);
	pxa2x0_gpio_set_function(53, OUT_LOW);
	// Pin 48 is the clock: one low-to-high pulse is given with 52 high and 53 low, and then both
	// are swapped for the shifting. The order of these writes is the protocol.
	pxa2x0_gpio_set_function(48, OUT_LOW);
	pxa2x0_gpio_set_function(48, OUT_HIGH);
	pxa2x0_gpio_set_function(52, OUT_LOW);
	pxa2x0_gpio_set_function(53, OUT_HIGH);
	uint8_t id = 0;
	for (int i = 0; i < 8; i++) {
		// The bit is sampled before the clock pulse, as the first one is already on the pin when
		// the loop starts. For 0xC2 the bits come as 0, 1, 0, 0, 0, 0, 1, 1.
		id = (uint8_t)(id | (pxa2x0_gpio_get_bit(ID_DATA_PIN) ? 1u << i : 0u));
		pxa2x0_gpio_set_function(48, OUT_LOW);
		pxa2x0_gpio_set_function(48, OUT_HIGH);
	}
	delay(50);
	pxa2x0_gpio_set_function(reset, OUT_LOW);
	pxa2x0_gpio_set_function(48, save48);
	pxa2x0_gpio_set_function(52, save52);
	pxa2x0_gpio_set_function(53, save53);
	return id;
}

int
gxpcic_match(device_t, cfdata_t cf, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (strcmp(cf->cf_name, pxa->pxa_name) != 0)
		return 0;
	const bool pxa25x = vozavez_cpu_gen() == CPU_GEN_PXA25X;
	for (const pin_code *p = pxa25x ? pxa25x_pins : pxa27x_pins; p->pin != -1; p++) {
		if (!pxa25x && p->pin == 111)
			continue;
		if ((pxa2x0_gpio_get_function((u_int)p->pin) & GPIO_FN_MASK) !=
		    (p->code & GPIO_FN_MASK))
			return 0;
	}
	return 1;
}

void
gxpcic_attach(device_t, device_t self, void *aux)
{
	struct pxapcic_softc *sc = (struct pxapcic_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = pxa->pxa_iot;
	// An identification byte other than 0xC2 counts as a board with one socket.
	sc->sc_nslots = gxpcic_board_id() == ID_TWO_SOCKETS ? 2 : 1;
	// A socket without its pins, or with pins beyond those the GPIO unit
	// drives, cannot be watched: the sockets end before it.
	int n = 0;
	// Sockets are taken in order without gaps: if slot 0 is unusable the count is 0, even with a
	// good slot 1.
	while (n < sc->sc_nslots) {
		const struct gxpcic_slot &slot = gxpcic_slot_irqs[n];
		if (!slot.valid || slot.cd < 0 || slot.prdy < 0 ||
		    (u_int)slot.cd >= pxagpio_npins || (u_int)slot.prdy >= pxagpio_npins)
			break;
		sc->sc_irqpin[n] = slot.prdy;
		sc->sc_irqcfpin[n] = slot.cd;
		n++;
	}
	// The reduced count has to be in place before the common attach, which works from the softc.
	sc->sc_nslots = n;
	sc->sc_flags = 0;
	pxapcic_attach_common(sc, gxpcic_socket_setup);
}

} // namespace

struct cfattach gxpcic_ca = {
	"gxpcic", {nullptr, nullptr}, sizeof(struct pxapcic_softc), DEV_PRIV_SEPARATE,
	gxpcic_match, gxpcic_attach, nullptr, nullptr, nullptr, nullptr,
};
