// The OMAP2's general-purpose memory controller: the chip selects the
// loader left valid are read once, and each child is attached behind the
// first chip select whose window holds it.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "arch/arm/mainbus/mainbusvar.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/arm/omap/omap2var.h"

namespace {

struct gpmc_cs {
	bool		 cs_valid;
	bus_addr_t	 cs_addr;
	bus_size_t	 cs_size;
};

struct gpmc_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct gpmc_cs	 sc_cs[OMAP2_GPMC_NCS];
};

struct gpmc_softc *gpmc_sc;

int
gpmc_print(void *aux, const char *)
{
	const struct gpmc_attach_args *ga = (const struct gpmc_attach_args *)aux;

	if (ga->gpmc_addr != (bus_addr_t)-1) {
		aprint_normal(" addr 0x%08lx", (u_long)ga->gpmc_addr);
		if (ga->gpmc_size != 0)
			aprint_normal("-0x%08lx", (u_long)(ga->gpmc_addr + ga->gpmc_size - 1));
	}
	if (ga->gpmc_intr != -1)
		aprint_normal(" intr %d", ga->gpmc_intr);
	return UNCONF;
}

int
gpmc_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct gpmc_softc *const sc = (struct gpmc_softc *)device_private(parent);
	const int *loc = cf->cf_loc;
	struct gpmc_attach_args ga;

	ga.gpmc_iot = omap_child_tag(loc);
	ga.gpmc_dmat = &omap_bus_dma_tag;
	ga.gpmc_addr = (bus_addr_t)(u_int)loc[OMAPCF_ADDR];
	ga.gpmc_size = (bus_size_t)loc[OMAPCF_SIZE];
	ga.gpmc_intr = loc[OMAPCF_INTR];
	for (int i = 0; i < (int)OMAP2_GPMC_NCS; i++) {
		const struct gpmc_cs *cs = &sc->sc_cs[i];
		if (!cs->cs_valid ||
		    !omap_child_fits(cs->cs_addr, cs->cs_size, ga.gpmc_addr, ga.gpmc_size))
			continue;
		ga.gpmc_cs = i;
		if (config_match(parent, cf, &ga) > 0) {
			config_attach(parent, cf, &ga, gpmc_print);
			break;
		}
	}
	return 0;
}

int
gpmc_match(device_t, cfdata_t, void *aux)
{
	const struct mainbus_attach_args *ma = (const struct mainbus_attach_args *)aux;
	return ma->ma_iobase == OMAP2_GPMC_BASE && gpmc_sc == nullptr;
}

void
gpmc_attach(device_t, device_t self, void *)
{
	struct gpmc_softc *const sc = (struct gpmc_softc *)device_private(self);

	sc->sc_dev = self;
	sc->sc_iot = &omap_bs_tag;
	const int error = bus_space_map(sc->sc_iot, OMAP2_GPMC_BASE, OMAP2_GPMC_SIZE, 0,
	    &sc->sc_ioh);
	if (error != 0)
		panic("%s: Cannot map registers, error %d", device_xname(self), error);
	aprint_normal(": General Purpose Memory Controller");
	const uint32_t rev = bus_space_read_4(sc->sc_iot, sc->sc_ioh, OMAP2_GPMC_REVISION);
	aprint_normal(", rev %d.%d\n", (int)((rev >> 4) & 0xf), (int)(rev & 0xf));
	for (u_int i = 0; i < OMAP2_GPMC_NCS; i++) {
		struct gpmc_cs *cs = &sc->sc_cs[i];
		const uint32_t c7 = bus_space_read_4(sc->sc_iot, sc->sc_ioh,
		    OMAP2_GPMC_CS_CONFIG7 + OMAP2_GPMC_CS_STRIDE * i);
		cs->cs_valid = (c7 & OMAP2_GPMC_CONFIG7_VALID) != 0;
		if (!cs->cs_valid)
			continue;
		cs->cs_addr = (bus_addr_t)(c7 & OMAP2_GPMC_CONFIG7_BASE) << 24;
		cs->cs_size = gpmc_mask_size((c7 & OMAP2_GPMC_CONFIG7_MASK) >> 8);
		aprint_normal("%s: CS#%d valid, addr 0x%08lx, size %3ldMB\n", device_xname(self),
		    (int)i, (u_long)cs->cs_addr, (long)(cs->cs_size >> 20));
	}
	gpmc_sc = sc;
	config_search_ia(gpmc_search, self, "gpmc", nullptr);
}

} // namespace

bus_size_t
gpmc_mask_size(uint32_t mask)
{
	switch (mask) {
	case 0: return 256u << 20;
	case 8: return 128u << 20;
	case 12: return 64u << 20;
	case 14: return 32u << 20;
	case 15: return 16u << 20;
	default: return 0;
	}
}

uint32_t
gpmc_register_read(bus_size_t reg)
{
	return bus_space_read_4(gpmc_sc->sc_iot, gpmc_sc->sc_ioh, reg);
}

void
gpmc_register_write(bus_size_t reg, uint32_t val)
{
	bus_space_write_4(gpmc_sc->sc_iot, gpmc_sc->sc_ioh, reg, val);
}

struct cfattach gpmc_ca = {
	"gpmc", {nullptr, nullptr}, sizeof(struct gpmc_softc), DEV_PRIV_SEPARATE, gpmc_match,
	gpmc_attach, nullptr, nullptr, nullptr, nullptr,
};
