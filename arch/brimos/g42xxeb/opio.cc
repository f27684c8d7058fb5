// The G4250's option board bus: the chip select and PC Card pins, and
// the board's inputs (the sockets' card-detect lines among them),
// debounced by callout after the first edge on board interrupt 9.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/callout.h"
#include "sys/timevar.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/g42xxeb/g42xxebvar.h"
#include "arch/brimos/g42xxeb/obiovar.h"
#include "arch/brimos/g42xxeb/opiovar.h"

namespace {

// Sets up the option board's chip selects and pins, attaches its devices and watches four
// debounced inputs. The first edge masks the board interrupt and starts a callout, which samples
// all inputs until none is still settling and then opens the interrupt again. Each settled change
// goes to the handler registered with opio_intr_establish.
constexpr uint32_t MSC2_CS4_16BIT = 1u << 3;
constexpr uint32_t MSC2_CS5_16BIT = 1u << 19;

uint8_t
rd(struct opio_softc *sc, bus_size_t reg)
{
	return bus_space_read_1(sc->sc_iot, sc->sc_ioh, reg);
}

void
opio_debounce(void *arg)
{
	struct opio_softc *sc = (struct opio_softc *)arg;
	const uint8_t in = rd(sc, OPIO_INPUTS);
	bool settling = false;
	// Every input is stepped on each round, even when an earlier one is still settling. The
	// sockets give two bits and need a higher count than the single-bit inputs.
	settling |= opio_debounce_step(&sc->sc_input[0], rd(sc, OPIO_SOCKET0) & 3, 2);
	settling |= opio_debounce_step(&sc->sc_input[1], rd(sc, OPIO_SOCKET1) & 3, 2);
	settling |= opio_debounce_step(&sc->sc_input[2], (in >> 1) & 1, 1);
	settling |= opio_debounce_step(&sc->sc_input[3], in & 1, 1);
	if (settling) {
		// Samples are a twentieth of a second apart; with hz 100 that is 5 ticks.
		callout_schedule(&sc->sc_callout, hz / 20);
		return;
	}
	// Cleared before the unmask, so an edge that arrives at once can start the callout again.
	sc->sc_armed = false;
	obio_intr_unmask(sc->sc_obio, (struct obio_handler *)sc->sc_ih);
}

int
opio_intr(void *arg)
{
	struct opio_softc *sc = (struct opio_softc *)arg;
	// Contacts may bounce, so the source stays masked until opio_debounce has finished.
	obio_intr_mask(sc->sc_obio, (struct obio_handler *)sc->sc_ih);
	printf("OPIO ");
	if (!sc->sc_armed) {
		sc->sc_armed = true;
		callout_reset(&sc->sc_callout, hz / 20, opio_debounce, sc);
	}
	return 1;
}

int
opio_print(void *aux, const char *)
{
	struct opio_attach_args *oa = (struct opio_attach_args *)aux;
	if (oa->oa_addr != (bus_addr_t)(u_int)-1)
		aprint_normal(" addr 0x%lx", (u_long)oa->oa_addr);
	return UNCONF;
}

int
opio_search(device_t parent, cfdata_t cf, const int *, void *aux)
{
	struct opio_softc *sc = (struct opio_softc *)aux;
	struct opio_attach_args oa;
	oa.oa_sc = sc;
	oa.oa_iot = sc->sc_iot;
	oa.oa_addr = (bus_addr_t)(u_int)cf->cf_loc[OPIOCF_ADDR];
	oa.oa_intr = cf->cf_loc[OPIOCF_INTR];
	if (config_match(parent, cf, &oa) > 0)
		config_attach(parent, cf, &oa, opio_print);
	return 0;
}

int
opio_match(device_t, cfdata_t, void *aux)
{
	struct obio_attach_args *oba = (struct obio_attach_args *)aux;
	struct obio_softc *osc = oba->oba_sc;
	// Matches only when the option register identifies this board with the value 1.
	return bus_space_read_2(osc->sc_iot, osc->sc_obioreg_ioh, G42XXEB_OPTID) == 1;
}

void
opio_attach(device_t, device_t self, void *aux)
{
	struct opio_softc *sc = (struct opio_softc *)device_private(self);
	struct obio_attach_args *oba = (struct obio_attach_args *)aux;
	struct obio_softc *osc = oba->oba_sc;

	sc->sc_dev = self;
	sc->sc_iot = oba->oba_iot;
	sc->sc_obio = osc;
	sc->sc_memctl_ioh = osc->sc_memctl_ioh;
	uint32_t msc2 = bus_space_read_4(sc->sc_iot, sc->sc_memctl_ioh, MEMCTL_MSC2);
	// Sets bit 3 and clears bit 19, leaving the other chip select settings as they were.
	msc2 = (msc2 | MSC2_CS4_16BIT) & ~MSC2_CS5_16BIT;
	bus_space_write_4(sc->sc_iot, sc->sc_memctl_ioh, MEMCTL_MSC2, msc2);

	// The sockets' address, data and strobe pins.
	for (u_int pin = 47; pin <= 55; pin++)
		pxa2x0_gpio_set_function(pin, GPIO_ALT_FN_2_OUT);
	pxa2x0_gpio_set_function(56, GPIO_ALT_FN_1_IN);
	pxa2x0_gpio_set_function(57, GPIO_ALT_FN_1_IN);

	const uint16_t ctl = bus_space_read_2(sc->sc_iot, osc->sc_obioreg_ioh, G42XXEB_OPTCTL);
	bus_space_write_2(sc->sc_iot, osc->sc_obioreg_ioh, G42XXEB_OPTCTL, (uint16_t)(ctl | 3));
	// Without its registers the sockets could not be driven at all.
	if (bus_space_map(sc->sc_iot, OPIO_BASE, OPIO_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_error(": can't map FPGA registers\n");
		return;
	}
	aprint_normal("\n");
	callout_init(&sc->sc_callout, 0);
	sc->sc_armed = false;
	for (int i = 0; i < OPIO_NINPUTS; i++) {
		sc->sc_input[i] = {};
		// Samples never exceed 3, so 0xFF matches none: the first settled value counts as a change
		// even if the socket is empty.
		sc->sc_input[i].stable = 0xFF;
		sc->sc_input[i].last = 0xFF;
	}
	// Comes after the callout and the input table are ready, since opio_intr and opio_debounce use
	// both.
	sc->sc_ih = obio_intr_establish(osc, OPIO_INTR, OPIO_LEVEL, IST_EDGE_FALLING, opio_intr,
	    sc);
	config_search_ia(opio_search, self, "opio", sc);
}

} // namespace

bool
opio_debounce_step(struct opio_input *in, uint8_t sample, int threshold)
{
	// A new value restarts the count. With threshold 2 the value is accepted on its fourth equal
	// sample: the first resets, the next two find 0 and 1, the fourth finds 2.
	if (sample != in->last) {
		in->last = sample;
		in->count = 0;
		return true;
	}
	if (in->count++ < threshold)
		return true;
	// An input that bounced and came back to its old value is settled but not reported.
	if (sample == in->stable)
		return false;
	in->stable = sample;
	if (in->func != nullptr) {
		// The handler runs at the level it was registered with, not at the callout's.
		const int s = splraise(in->level);
		in->func(in->arg, sample);
		splx(s);
	}
	return false;
}

struct opio_input *
opio_intr_establish(struct opio_softc *sc, int input, int level, int (*func)(void *, int),
    void *arg)
{
	// The input number is used as an index unchecked, so it must be below OPIO_NINPUTS. Each input
	// has one handler, and a later call replaces the earlier one.
	struct opio_input *in = &sc->sc_input[input];
	in->func = func;
	in->arg = arg;
	in->level = level;
	return in;
}

struct cfattach opio_ca = {
	"opio", {nullptr, nullptr}, sizeof(struct opio_softc), DEV_PRIV_SEPARATE, opio_match,
	opio_attach, nullptr, nullptr, nullptr, nullptr,
};
