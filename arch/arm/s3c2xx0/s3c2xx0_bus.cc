// The S3C2xx0 SoC bus: the one soft state, the children's attach
// arguments from their locators, the register blocks' mapping and the
// clock frequencies in the soft state; each SoC's attach uses them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

struct s3c2xx0_softc *s3c2xx0_softc;

int
s3c2xx0_print(void *aux, const char *)
{
	const struct s3c2xx0_attach_args *sa = (const struct s3c2xx0_attach_args *)aux;
	if (sa->sa_size != 0) {
		aprint_normal(" addr 0x%lx", (u_long)sa->sa_addr);
		if (sa->sa_size > 1)
			aprint_normal("-0x%lx", (u_long)(sa->sa_addr + sa->sa_size - 1));
	}
	if (sa->sa_intr != -1)
		aprint_normal(" intr %d", sa->sa_intr);
	if (sa->sa_index != -1)
		aprint_normal(" unit %d", sa->sa_index);
	return UNCONF;
}

int
s3c2xx0_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct s3c2xx0_softc *sc = (struct s3c2xx0_softc *)device_private(parent);
	struct s3c2xx0_attach_args sa = {};
	sa.sa_sc = sc;
	sa.sa_iot = sc->sc_iot;
	sa.sa_index = cf->cf_loc[SSIOCF_INDEX];
	sa.sa_addr = (bus_addr_t)(u_int)cf->cf_loc[SSIOCF_ADDR];
	sa.sa_size = (bus_size_t)(u_int)cf->cf_loc[SSIOCF_SIZE];
	sa.sa_intr = cf->cf_loc[SSIOCF_INTR];
	sa.sa_dmat = sc->sc_dmat;
	if (config_match(parent, cf, &sa) > 0)
		config_attach(parent, cf, &sa, s3c2xx0_print);
	return 0;
}

void
s3c2xx0_map_block(struct s3c2xx0_softc *sc, bus_addr_t pa, bus_size_t size, int flags,
    bus_space_handle_t *h, const char *name)
{
	if (bus_space_map(sc->sc_iot, pa, size, flags, h) != 0)
		panic("%s: unable to map %s registers", device_xname(sc->sc_dev), name);
}

void
s3c24x0_clock_freq(struct s3c2xx0_softc *sc)
{
	const vaddr_t clkman = (vaddr_t)(*sc->sc_iot->bs_vaddr)(sc->sc_iot->bs_cookie, sc->sc_clkman_ioh);
	s3c24x0_clock_freq2(clkman, &sc->sc_fclk, &sc->sc_hclk, &sc->sc_pclk);
}

// The controller first (its set-up before anything can interrupt), then
// the SoC's other blocks in its order; the clocks, the DMA tag and the
// SoC's DMA controller; then the children.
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
