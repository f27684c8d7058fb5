// The S3C2800's SoC bus ssio: the interrupt controller first, then the
// core register blocks mapped once, the clock frequencies, then the
// children from the configuration.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2800reg.h"
#include "arch/arm/s3c2xx0/s3c2800var.h"

namespace {

// Accepts without looking at its arguments or probing the hardware.
int
s3c2800_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
s3c2800_attach(device_t, device_t self, void *)
{
	struct s3c2xx0_softc *sc = (struct s3c2xx0_softc *)device_private(self);
	// Set before anything else, since other code, such as the LCD clock computation, reaches the
	// SoC's state through this global.
	s3c2xx0_softc = sc;
	sc->sc_dev = self;
	sc->sc_iot = &s3c2xx0_bs_tag;

	s3c2xx0_map_block(sc, S3C2800_INTCTL_BASE, S3C2800_INTCTL_SIZE, BUS_SPACE_MAP_LINEAR,
	    &sc->sc_intctl_ioh, "intc");
	// Needs the controller's registers, so it follows their mapping directly.
	s3c2800_intr_init(sc);
	s3c2xx0_map_block(sc, S3C2800_GPIO_BASE, S3C2800_GPIO_SIZE, 0,
	    &sc->sc_gpio_ioh, "GPIO");
	s3c2xx0_map_block(sc, S3C2800_MEMCTL_BASE, S3C2800_MEMCTL_SIZE, 0,
	    &sc->sc_memctl_ioh, "MEMC");
	s3c2xx0_map_block(sc, S3C2800_CLKMAN_BASE, S3C2800_CLKMAN_SIZE, 0,
	    &sc->sc_clkman_ioh, "CLK");
	s3c2xx0_map_block(sc, S3C2800_TIMER0_BASE, S3C2800_TIMER_SIZE, 0,
	    &sc->sc_timer_ioh, "TIMER0");
	s3c2xx0_map_block(sc, S3C2800_TIMER1_BASE, S3C2800_TIMER_SIZE, 0,
	    &sc->sc_timer1_ioh, "TIMER1");

	// Follows the mapping of the clock registers, and comes before the children so they find the
	// frequencies filled in.
	s3c2800_clock_freq(sc);
	aprint_normal(": fclk %d MHz hclk %d MHz pclk %d MHz\n", sc->sc_fclk / 1000000,
	    sc->sc_hclk / 1000000, sc->sc_pclk / 1000000);
	aprint_naive("\n");

	sc->sc_dmat = &s3c2xx0_bus_dma;
	// Last on purpose: a child may use the handles, clocks and DMA tag as soon as it attaches.
	config_search_ia(s3c2xx0_search, self, "ssio", nullptr);
}

} // namespace

// The private-data flag keeps the softc apart from the device, so attach fetches it with
// device_private and stores sc_dev itself.
struct cfattach ssio_ca = {
	"ssio", {nullptr, nullptr}, sizeof(struct s3c2xx0_softc), DEV_PRIV_SEPARATE,
	s3c2800_match, s3c2800_attach, nullptr, nullptr, nullptr, nullptr,
};
