// The BCM2835's SoC bus: every on-chip unit from a fixed table, in table
// order, so the interrupt controller is there before anyone establishes
// an interrupt and the timer before any delay.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"

// Walks a table of on-chip units and offers each to the drivers by name, with its address, size,
// interrupt and the shared bus tags. Before the walk, attach describes memory to the DMA tag,
// because children receive that tag in their arguments. A driver's match function compares the
// name, so a unit without a driver is merely reported.
extern int physmem;

// An interrupt of -1 means none, and the null name ends the walk. "fb" has no address here because
// its driver takes it from the device's properties. The two "bcmbsc" units share an interrupt and
// differ in address.
const struct ambadev_locators bcm2835_ambadev_locs[] = {
	{"icu", BCM2835_ARMICU_BASE, BCM2835_ARMICU_SIZE, -1},
	{"bcmmbox", BCM2835_ARMMBOX_BASE, BCM2835_ARMMBOX_SIZE, -1},
	{"bcmtmr", BCM2835_STIMER_BASE, BCM2835_STIMER_SIZE, BCM2835_INT_TIMER3},
	{"bcmpm", BCM2835_PM_BASE, 0x1000, -1},
	{"bcmrng", BCM2835_RNG_BASE, 0x1000, -1},
	{"plcom", BCM2835_UART0_BASE, BCM2835_UART0_SIZE, BCM2835_INT_UART0},
	{"fb", 0, 0, -1},
	{"emmc", BCM2835_EMMC_BASE, 0x1000, BCM2835_INT_EMMC},
	{"dotg", BCM2835_USB_BASE, 0x20000, BCM2835_INT_USB},
	{"bcmspi", BCM2835_SPI0_BASE, 0x1000, BCM2835_INT_SPI0},
	{"bcmbsc", BCM2835_BSC0_BASE, 0x1000, BCM2835_INT_BSC},
	{"bcmbsc", BCM2835_BSC1_BASE, 0x1000, BCM2835_INT_BSC},
	{nullptr, 0, 0, -1},
};

namespace {

struct obio_softc {
	device_t	 sc_dev;
	bus_dma_tag_t	 sc_dmat;
	struct arm32_dma_range sc_dmarange[1];
};

bool obio_attached;

int
obio_match(device_t, cfdata_t, void *)
{
	return 1;
}

int
obio_print(void *aux, const char *pnp)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	// A non-null pnp means that no driver took the unit, so the whole name is printed; otherwise
	// only the interrupt is added to the driver's line.
	if (pnp != nullptr)
		aprint_normal("%s at %s", aaa->aaa_name, pnp);
	else if (aaa->aaa_intr != -1)
		aprint_normal(" intr %d", aaa->aaa_intr);
	return UNCONF;
}

int
obio_submatch(device_t parent, cfdata_t cf, const int *, void *aux)
{
	return config_match(parent, cf, aux);
}

void
obio_attach(device_t, device_t self, void *)
{
	struct obio_softc *sc = (struct obio_softc *)device_private(self);

	sc->sc_dev = self;
	aprint_naive("\n");
	aprint_normal("\n");
	// Only the first bus has children: there is one SoC.
	if (obio_attached)
		return;
	obio_attached = true;
	// One range covers memory from physical 0: a buffer at physical 0x1000 has the bus address
	// dr_busbase + 0x1000. physmem counts pages, hence the multiplication.
	sc->sc_dmarange[0].dr_sysbase = 0;
	sc->sc_dmarange[0].dr_busbase = BCM2835_BUSADDR_CACHE_COHERENT;
	sc->sc_dmarange[0].dr_len = (bus_size_t)physmem * PAGE_SIZE;
	bcm2835_bus_dma_tag._ranges = sc->sc_dmarange;
	bcm2835_bus_dma_tag._nranges = 1;
	sc->sc_dmat = &bcm2835_bus_dma_tag;

	for (const struct ambadev_locators *ad = bcm2835_ambadev_locs; ad->ad_name != nullptr;
	     ad++) {
		// Lives only for this pass of the loop, so a child must copy what it wants to keep.
		struct amba_attach_args aaa = {
			ad->ad_name, &bcm2835_bs_tag, ad->ad_addr, ad->ad_size, ad->ad_intr,
			sc->sc_dmat,
		};
		aprint_debug("dev=%s[%u], addr=%lx:+%lx\n", ad->ad_name,
		    (u_int)(ad - bcm2835_ambadev_locs), (u_long)ad->ad_addr, (u_long)ad->ad_size);
		const int locs[] = {(int)ad->ad_addr, (int)ad->ad_size, ad->ad_intr};
		config_found_sm_loc(self, "obio", locs, &aaa, obio_print, obio_submatch);
	}
}

} // namespace

struct cfattach obio_bcm2835_ca = {
	"obio_bcm2835", {nullptr, nullptr}, sizeof(struct obio_softc), DEV_PRIV_SEPARATE,
	obio_match, obio_attach, nullptr, nullptr, nullptr, nullptr,
};
