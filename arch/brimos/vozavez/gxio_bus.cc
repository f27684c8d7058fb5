// The Vozavez module's expansion bus: the chips of the expansion board,
// each at its chip-select address with its interrupt on a module GPIO pin,
// as the configuration places them.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/vozavez/vozavezvar.h"

namespace {

// Places the children of the expansion bus from the kernel configuration. The parent offers an
// attach argument, gxiomatch accepts it by name and wildcard address, and gxioattach records the
// bus tag, maps the memory controller and starts the search. For a configured child, gxiosearch
// turns the locators into a gxio_attach_args, which is what the chip drivers match and attach
// with.
enum : int {
	GXIOCF_ADDR = 0,
	GXIOCF_GPIRQ = 1,
};
constexpr bus_addr_t MEMCTL_BASE = 0x48000000u;
constexpr bus_size_t MEMCTL_SIZE = 0x84;

int
gxioprint(void *aux, const char *)
{
	const struct gxio_attach_args *gxa = (const struct gxio_attach_args *)aux;
	// An address locator of -1 went through the same u_int cast in gxiosearch, so both sides are
	// 0xFFFFFFFF even where bus_addr_t is wider.
	if (gxa->gxa_addr != (bus_addr_t)(u_int)-1)
		aprint_normal(" addr 0x%lx", (u_long)gxa->gxa_addr);
	if (gxa->gxa_gpirq > 0)
		aprint_normal(" gpirq %d", gxa->gxa_gpirq);
	return UNCONF;
}

int
gxiosearch(device_t parent, cfdata_t cf, const int *, void *aux)
{
	struct gxio_softc *sc = (struct gxio_softc *)aux;
	struct gxio_attach_args gxa;
	gxa.gxa_sc = sc;
	gxa.gxa_iot = sc->sc_iot;
	gxa.gxa_addr = (bus_addr_t)(u_int)cf->cf_loc[GXIOCF_ADDR];
	gxa.gxa_gpirq = cf->cf_loc[GXIOCF_GPIRQ];
	if (config_match(parent, cf, &gxa) > 0)
		config_attach(parent, cf, &gxa, gxioprint);
	// Zero keeps the search from choosing an entry itself, so it goes on to the remaining ones.
	return 0;
}

int
gxiomatch(device_t, cfdata_t cf, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (strcmp(cf->cf_name, pxa->pxa_name) != 0 || pxa->pxa_addr != (bus_addr_t)(u_int)-1)
		return 0;
	bus_space_handle_t ioh;
	if (bus_space_map(pxa->pxa_iot, MEMCTL_BASE, MEMCTL_SIZE, 0, &ioh) != 0)
		return 0;
	// This was only a trial mapping; gxioattach maps the same range again and keeps it.
	bus_space_unmap(pxa->pxa_iot, ioh, MEMCTL_SIZE);
	return 1;
}

void
gxioattach(device_t, device_t self, void *aux)
{
	struct gxio_softc *sc = (struct gxio_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_iot = pxa->pxa_iot;
	if (bus_space_map(sc->sc_iot, MEMCTL_BASE, MEMCTL_SIZE, 0, &sc->sc_ioh) != 0)
		return;
	config_search_ia(gxiosearch, self, "gxio", sc);
}

} // namespace

struct cfattach gxio_ca = {
	"gxio", {nullptr, nullptr}, sizeof(struct gxio_softc), DEV_PRIV_SEPARATE,
	gxiomatch, gxioattach, nullptr, nullptr, nullptr, nullptr,
};
