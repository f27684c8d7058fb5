// The BCM2835's random generator as an entropy source: every tick, the
// words the generator has ready go to the pool.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_unitsvar.h"

// Keeps itself going: each run books the next one a tick later, even when no word was ready.
void
bcmrng_tick(void *v)
{
	struct bcmrng_softc *sc = (struct bcmrng_softc *)v;
	// The shift leaves just the count of ready words. If 300 are ready, 256 are read, as many as
	// sc_data holds, and the others are not touched in this run.
	uint32_t n = bus_space_read_4(sc->sc_iot, sc->sc_ioh, RNG_STATUS) >>
	    RNG_STATUS_WORDS_SHIFT;
	if (n > __arraycount(sc->sc_data))
		n = __arraycount(sc->sc_data);
	if (n >= 1) {
		for (uint32_t i = 0; i < n; i++)
			sc->sc_data[i] = bus_space_read_4(sc->sc_iot, sc->sc_ioh, RNG_DATA);
		// The length is in bytes and the entropy in bits, with full credit of 32 bits a word: 256
		// words count as 1024 bytes and 8192 bits.
		rnd_add_data(&sc->sc_rndsource, sc->sc_data, n * 4, n * 32);
	}
	callout_schedule(&sc->sc_rngc, 1);
}

// Needs the registers mapped. The entropy source and the callout are set up before the first
// bcmrng_tick, which uses both. The discard count is written before the generator is enabled, so
// that it applies to the first words produced; the enable bit is or-ed in to keep the other
// control bits.
void
bcmrng_start(struct bcmrng_softc *sc, const char *name)
{
	rnd_attach_source(&sc->sc_rndsource, name, RND_TYPE_RNG, RND_FLAG_NO_ESTIMATE);
	callout_init(&sc->sc_rngc, CALLOUT_MPSAFE);
	callout_setfunc(&sc->sc_rngc, bcmrng_tick, sc);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, RNG_STATUS, RNG_STATUS_DISCARD);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, RNG_CTRL,
	    bus_space_read_4(sc->sc_iot, sc->sc_ioh, RNG_CTRL) | RNG_CTRL_EN);
	bcmrng_tick(sc);
}

namespace {

int
bcmrng_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "bcmrng") == 0;
}

void
bcmrng_attach(device_t, device_t self, void *aux)
{
	struct bcmrng_softc *sc = (struct bcmrng_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	aprint_naive(": RNG\n");
	aprint_normal(": RNG\n");
	sc->sc_dev = self;
	sc->sc_iot = aaa->aaa_iot;
	if (bus_space_map(sc->sc_iot, aaa->aaa_addr, RNG_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map device\n");
		return;
	}
	bcmrng_start(sc, device_xname(self));
}

} // namespace

struct cfattach bcmrng_ca = {
	"bcmrng", {nullptr, nullptr}, sizeof(struct bcmrng_softc), DEV_PRIV_SEPARATE,
	bcmrng_match, bcmrng_attach, nullptr, nullptr, nullptr, nullptr,
};
