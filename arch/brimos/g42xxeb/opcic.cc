// The option board's two PC Card sockets: the socket layer's back end
// (card detect and power in the option board's FPGA, card reset on the
// board's peripheral reset lines, card interrupts on board interrupts 2
// and 3) and one card bus per socket.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "dev/pcmcia/pcmciachip.h"
#include "arch/arm/sa11x0/sa11x0_pcicvar.h"
#include "arch/brimos/g42xxeb/obiovar.h"
#include "arch/brimos/g42xxeb/opiovar.h"

namespace {

// Supplies the socket layer with the operations for two PC Card sockets and attaches a card bus to
// each. The socket layer calls in through opcic_tag to read status, reset, set power and hook card
// interrupts. Card changes come the other way: the option board's debouncer calls
// opcic_card_detect, which updates the set of filled sockets and passes the event to sapcic_intr.
constexpr int NSOCKETS = 2;
constexpr uint32_t MECR_TWO_SOCKETS_CARD = 3;
constexpr uint32_t MCIO_TIMING = 0x4081;
constexpr int CARD_INTR0 = 2;

struct opcic_softc {
	// Must stay the first member: each socket points at this part, and SC casts that pointer to
	// the whole softc.
	struct sapcic_softc sc_pc;
	struct sapcic_socket sc_socket[NSOCKETS];
	struct opio_softc *sc_opio;
	bus_space_handle_t sc_memctl_ioh;
	int		 sc_cards;	// sockets that hold a card
};

struct opcic_softc *
SC(struct sapcic_socket *so)
{
	return (struct opcic_softc *)so->sc;
}

int
opcic_read(struct sapcic_socket *so, int reg)
{
	struct opcic_softc *sc = SC(so);
	const uint8_t st = bus_space_read_1(sc->sc_pc.sc_iot, sc->sc_opio->sc_ioh,
	    so->socket == 0 ? OPIO_SOCKET0 : OPIO_SOCKET1);
	switch (reg) {
	// Both detect bits must be low for a card to count as present. A status of 0x10 means a card
	// with VS1 reported as 0 and VS2 as 1.
	case SAPCIC_STATUS_CARD: return (st & 3) == 0 ? SAPCIC_CARD_VALID : SAPCIC_CARD_INVALID;
	case SAPCIC_STATUS_VS1: return (st & 0x10) == 0;
	case SAPCIC_STATUS_VS2: return (st & 0x20) == 0;
	case SAPCIC_STATUS_READY: return 1;
	default: panic("%s: bogus register", "opcic_read");
	}
}

void
opcic_write(struct sapcic_socket *so, int reg, int val)
{
	switch (reg) {
	case SAPCIC_CONTROL_RESET:
		// The socket number serves as the reset line number, so socket 0 uses bit 1 of the reset
		// register and socket 1 bit 2.
		obio_peripheral_reset(SC(so)->sc_opio->sc_obio, so->socket, val);
		// Half a second of busy waiting follows each change of the line, both on setting and on
		// releasing reset.
		delay(500000);
		break;
	// These controls are accepted and do nothing here; an unknown one panics.
	case SAPCIC_CONTROL_LINEENABLE:
	case SAPCIC_CONTROL_WAITENABLE:
	case SAPCIC_CONTROL_POWERSELECT:
		break;
	default:
		panic("%s: bogus register", "opcic_write");
	}
}

void
opcic_set_power(struct sapcic_socket *so, int arg)
{
	struct opcic_softc *sc = SC(so);
	if (arg < 0 || arg > 2)
		panic("sacpcic_set_power: bogus arg\n");
	// Socket 0 has the upper four bits of the power register and socket 1 the lower four.
	const int shift = so->socket == 0 ? 4 : 0;
	// Arguments 0, 1 and 2 give 2, 6 and 0xA. For socket 0 with argument 1, a register of 0x2A
	// becomes 0x6A.
	const uint8_t nibble = (uint8_t)(2 | (arg << 2));
	// Both sockets share the register, so interrupts stay off from read to write; otherwise a
	// change to the other socket's half could be lost.
	const u_int s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	bus_space_handle_t ioh = sc->sc_opio->sc_ioh;
	const uint8_t v = bus_space_read_1(sc->sc_pc.sc_iot, ioh, OPIO_POWER);
	bus_space_write_1(sc->sc_pc.sc_iot, ioh, OPIO_POWER,
	    (uint8_t)((v & ~(0x0F << shift)) | (nibble << shift)));
	hw_cpsr_set_if(HW_PSR_I, s);
}

void
opcic_clear_intr(int)
{
}

void *
opcic_intr_establish(struct sapcic_socket *so, int level, int (*func)(void *), void *arg)
{
	return obio_intr_establish(SC(so)->sc_opio->sc_obio, CARD_INTR0 + so->socket, level,
	    IST_EDGE_FALLING, func, arg);
}

void
opcic_intr_disestablish(struct sapcic_socket *so, void *cookie)
{
	struct obio_handler *h = (struct obio_handler *)cookie;
	// The cookie is the obio handler slot, and its function satisfies the check in
	// obio_intr_disestablish.
	obio_intr_disestablish(SC(so)->sc_opio->sc_obio, CARD_INTR0 + so->socket, h->func);
}

const struct sapcic_tag opcic_tag = {
	opcic_read, opcic_write, opcic_set_power, opcic_clear_intr, opcic_intr_establish,
	opcic_intr_disestablish,
};

int
opcic_card_detect(void *arg, int val)
{
	struct sapcic_socket *so = (struct sapcic_socket *)arg;
	struct opcic_softc *sc = SC(so);
	const int bit = 1 << so->socket;
	// The value is the settled pair of detect bits; either one high means no properly seated card.
	if ((val & 3) != 0) {
		sc->sc_cards &= ~bit;
	} else {
		// Written again only when the first card arrives, while no socket is marked as filled.
		if (sc->sc_cards == 0)
			bus_space_write_4(sc->sc_pc.sc_iot, sc->sc_memctl_ioh, MEMCTL_MECR,
			    MECR_TWO_SOCKETS_CARD);
		sc->sc_cards |= bit;
	}
	return sapcic_intr(so);
}

int
opcic_match(device_t, cfdata_t, void *)
{
	return 1;
}

int
opcic_print(void *, const char *)
{
	return QUIET;
}

void
opcic_attach(device_t, device_t self, void *aux)
{
	struct opcic_softc *sc = (struct opcic_softc *)device_private(self);
	struct opio_attach_args *oa = (struct opio_attach_args *)aux;
	struct opio_softc *osc = oa->oa_sc;

	aprint_normal("\n");
	sc->sc_pc.sc_dev = self;
	sc->sc_pc.sc_iot = oa->oa_iot;
	sc->sc_pc.sc_lock = 0;
	sc->sc_opio = osc;
	sc->sc_memctl_ioh = osc->sc_memctl_ioh;
	bus_space_write_4(sc->sc_pc.sc_iot, sc->sc_memctl_ioh, MEMCTL_MECR, MECR_TWO_SOCKETS_CARD);

	for (int i = 0; i < NSOCKETS; i++) {
		struct sapcic_socket *so = &sc->sc_socket[i];
		// Points at the embedded sc_pc, as SC expects.
		so->sc = &sc->sc_pc;
		so->socket = i;
		so->pcictag = &opcic_tag;
		so->power_capability = 3;
		so->laststatus = 63;
		so->event = 0;
		so->shutdown = 0;
		so->event_thread = nullptr;
		bus_space_write_4(sc->sc_pc.sc_iot, sc->sc_memctl_ioh,
		    i == 0 ? MEMCTL_MCIO0 : MEMCTL_MCIO1, MCIO_TIMING);

		struct pcmciabus_attach_args paa;
		paa.paa_busname = "pcmcia";
		paa.pct = &sa11x0_pcmcia_functions;
		paa.pch = so;
		so->pcmcia = config_found_ia(self, "pcmciabus", &paa, opcic_print);
		// Hooked up after the card bus is found, so so->pcmcia is already set when a card change
		// is reported. The input number equals the socket number.
		opio_intr_establish(osc, i, OPIO_LEVEL, opcic_card_detect, so);
		// The event thread is made only for a socket whose card bus attached.
		if (so->pcmcia != nullptr)
			sapcic_kthread_create(so);
	}
}

} // namespace

struct cfattach opcic_ca = {
	"opcic", {nullptr, nullptr}, sizeof(struct opcic_softc), DEV_PRIV_SEPARATE, opcic_match,
	opcic_attach, nullptr, nullptr, nullptr, nullptr,
};
