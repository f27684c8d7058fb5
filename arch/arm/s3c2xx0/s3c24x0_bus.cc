// The S3C24x0 SoC bus's attach: the controller first (its set-up before
// anything can interrupt), the SoC's other blocks, the clocks in the soft
// state, the DMA tag and the SoC's DMA controller, then the children.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/include/machdep.h"

void
s3c24x0_clock_freq(struct s3c2xx0_softc *sc)
{
	const vaddr_t clkman = (vaddr_t)(*sc->sc_iot->bs_vaddr)(sc->sc_iot->bs_cookie, sc->sc_clkman_ioh);
	s3c24x0_clock_freq2(clkman, &sc->sc_fclk, &sc->sc_hclk, &sc->sc_pclk);
}

// One DMA range over all of SDRAM.
static void
s3c2xx0_bus_dma_init(struct arm32_bus_dma_tag *dmat)
{
	static struct arm32_dma_range ranges[1];

	ranges[0].dr_sysbase = physical_start;
	ranges[0].dr_busbase = physical_start;
	ranges[0].dr_len = physical_end - physical_start;
	dmat->_ranges = ranges;
	dmat->_nranges = 1;
}

void
s3c2xx0_soc_attach(device_t self, void (*intr_init)(struct s3c2xx0_softc *),
    const struct s3c2xx0_block *blocks, void (*dma_init)(void))
{
	struct s3c2xx0_softc *sc = (struct s3c2xx0_softc *)device_private(self);
	s3c2xx0_softc = sc;
	sc->sc_dev = self;
	sc->sc_iot = &s3c2xx0_bs_tag;

	s3c2xx0_map_block(sc, S3C2410_INTCTL_BASE, S3C2410_INTCTL_SIZE, BUS_SPACE_MAP_LINEAR,
	    &sc->sc_intctl_ioh, "intc");
	(*intr_init)(sc);
	for (const struct s3c2xx0_block *b = blocks; b->name != nullptr; b++)
		s3c2xx0_map_block(sc, b->pa, b->size, 0, &(sc->*(b->handle)), b->name);

	s3c24x0_clock_freq(sc);
	aprint_normal(": fclk %d MHz hclk %d MHz pclk %d MHz\n", sc->sc_fclk / 1000000,
	    sc->sc_hclk / 1000000, sc->sc_pclk / 1000000);
	aprint_naive("\n");

	s3c2xx0_bus_dma_init(&s3c2xx0_bus_dma);
	sc->sc_dmat = &s3c2xx0_bus_dma;
	if (dma_init != nullptr)
		(*dma_init)();
	config_search_ia(s3c2xx0_search, self, "ssio", nullptr);
}
