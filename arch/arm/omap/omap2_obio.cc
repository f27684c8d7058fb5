// The OMAP2's on-chip buses: the core window and the wake-up window,
// each an obio. The units the rest need (the interrupt controller, the
// GPIO modules that cascade from it) attach first and in that order,
// then the other children inside the window.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "arch/arm/mainbus/mainbusvar.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/arm/omap/omap2var.h"

// Attaches an obio for a window the main bus offers, then the window's children from the
// configuration records. obio_match accepts a window whose bit in obio_attached is still clear;
// obio_attach sets the bit, fills the softc and makes two passes over the records:
// obio_attach_critical takes its table in order, then obio_search tries records against the
// window. Both build a child's arguments from its locators with obio_args. The softc's base, size
// and DMA tag must be set before the first pass, which reads them.
u_int obio_attached;

namespace {

struct obio_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_dma_tag_t	 sc_dmat;
	bus_addr_t	 sc_base;
	bus_size_t	 sc_size;
};

struct critical_dev {
	const char *cd_name;
	bus_addr_t cd_addr;
	bool cd_required;
};

// The order of the rows is the order of attachment. A row is looked up by its address; the name
// serves the panic message alone. A missing required unit panics, another is passed over.
const struct critical_dev critical_devs[] = {
	{"avic", OMAP2_ICU_BASE, true},
	{"gpio1", OMAP2_GPIO1_BASE, false},
	{"gpio2", OMAP2_GPIO2_BASE, false},
	{"gpio3", OMAP2_GPIO3_BASE, false},
};

// Which window (bit of obio_attached) a base names; 0 for none.
u_int
window_bit(bus_addr_t base, bus_size_t size)
{
	// Base and size must both agree: 0x48000000 with 0x01000000 gives 1, while the same base with
	// another size gives 0 and obio_match refuses it.
	if (base == OMAP2_L4_CORE_BASE && size == OMAP2_L4_CORE_SIZE)
		return 1;
	if (base == OMAP2_L4_WAKEUP_BASE && size == OMAP2_L4_WAKEUP_SIZE)
		return 2;
	return 0;
}

void
obio_args(cfdata_t cf, bus_dma_tag_t dmat, struct obio_attach_args *oa)
{
	const int *loc = cf->cf_loc;

	// The tag lookup panics on a stride it does not know, so a bad multiplier locator stops the
	// system here, before the driver's match is asked.
	oa->obio_iot = omap_child_tag(loc);
	oa->obio_addr = (bus_addr_t)(u_int)loc[OMAPCF_ADDR];
	oa->obio_size = (bus_size_t)loc[OMAPCF_SIZE];
	oa->obio_intr = loc[OMAPCF_INTR];
	oa->obio_dmat = dmat;
	oa->obio_intrbase = loc[OMAPCF_INTRBASE];
}

// A record whose locators differ from what the arguments give is not the
// one asked for; the driver decides on the rest, on a copy.
int
obio_find(device_t parent, cfdata_t cf, const int *, void *aux)
{
	const struct obio_attach_args *want = (const struct obio_attach_args *)aux;
	const int *loc = cf->cf_loc;

	// A wanted value of -1, or 0 for the size, accepts any record. obio_attach_critical fills in
	// the address and leaves the other three open, so the address alone picks its record.
	if (want->obio_addr != (bus_addr_t)-1 &&
	    want->obio_addr != (bus_addr_t)(u_int)loc[OMAPCF_ADDR])
		return 0;
	if (want->obio_size != 0 && want->obio_size != (bus_size_t)loc[OMAPCF_SIZE])
		return 0;
	if (want->obio_intr != -1 && want->obio_intr != loc[OMAPCF_INTR])
		return 0;
	if (want->obio_intrbase != -1 && want->obio_intrbase != loc[OMAPCF_INTRBASE])
		return 0;
	struct obio_attach_args oa;
	obio_args(cf, want->obio_dmat, &oa);
	return config_match(parent, cf, &oa);
}

int
obio_search(device_t parent, cfdata_t cf, const int *, void *)
{
	struct obio_softc *const sc = (struct obio_softc *)device_private(parent);
	struct obio_attach_args oa;

	obio_args(cf, sc->sc_dmat, &oa);
	// A record without an address carries -1, which lies past the window's end, so it is refused
	// here too.
	if (!omap_child_fits(sc->sc_base, sc->sc_size, oa.obio_addr, oa.obio_size))
		return 0;
	if (config_match(parent, cf, &oa) > 0)
		config_attach(parent, cf, &oa, obio_print);
	// Attaching is done inside the callback; returning 0 in every case selects no record, so the
	// search goes on to the next one.
	return 0;
}

void
obio_attach_critical(struct obio_softc *sc)
{
	for (const struct critical_dev &cd : critical_devs) {
		// The table's units lie in the core window, so the wake-up window's obio skips the rows
		// here and does not panic over the required one. Size 0 asks about the start address
		// alone.
		if (cd.cd_addr != (bus_addr_t)-1 &&
		    !omap_child_fits(sc->sc_base, sc->sc_size, cd.cd_addr, 0))
			continue;
		struct obio_attach_args oa = {&omap_bs_tag, cd.cd_addr, 0, -1, sc->sc_dmat, -1};
		cfdata_t cf = config_search_ia(obio_find, sc->sc_dev, "obio", &oa);
		if (cf == nullptr) {
			if (cd.cd_required)
				panic("obio_attach_critical: failed to find %s!", cd.cd_name);
			continue;
		}
		// The search arguments still hold the open values, so they are rebuilt from the record
		// found. The match is then run again on this very structure, because a driver may complete
		// it there, as obiomputmr_match does with a size of 0, and obio_find let it work on a copy
		// that is gone.
		obio_args(cf, sc->sc_dmat, &oa);
		(void)config_match(sc->sc_dev, cf, &oa);
		config_attach(sc->sc_dev, cf, &oa, obio_print);
	}
}

int
obio_match(device_t, cfdata_t, void *aux)
{
	const struct mainbus_attach_args *ma = (const struct mainbus_attach_args *)aux;
	const u_int bit = window_bit(ma->ma_iobase, (bus_size_t)ma->ma_iosize);
	return bit != 0 && (obio_attached & bit) == 0;
}

void
obio_attach(device_t, device_t self, void *aux)
{
	struct obio_softc *const sc = (struct obio_softc *)device_private(self);
	const struct mainbus_attach_args *ma = (const struct mainbus_attach_args *)aux;

	aprint_normal(": On-Board IO\n");
	sc->sc_dev = self;
	sc->sc_iot = &omap_bs_tag;
	sc->sc_dmat = &omap_bus_dma_tag;
	sc->sc_base = ma->ma_iobase;
	sc->sc_size = (bus_size_t)ma->ma_iosize;
	obio_attached |= window_bit(sc->sc_base, sc->sc_size);

	obio_attach_critical(sc);
	config_search_ia(obio_search, self, "obio", nullptr);
}

} // namespace

int
obio_print(void *aux, const char *)
{
	const struct obio_attach_args *oa = (const struct obio_attach_args *)aux;

	if (oa->obio_addr != (bus_addr_t)-1) {
		aprint_normal(" addr 0x%08lx", (u_long)oa->obio_addr);
		// The end printed is the last byte: address 0x48018000 with size 0x400 prints as
		// 0x48018000-0x480183ff.
		if (oa->obio_size != 0)
			aprint_normal("-0x%08lx", (u_long)(oa->obio_addr + oa->obio_size - 1));
	}
	if (oa->obio_intr != -1)
		aprint_normal(" intr %d", oa->obio_intr);
	if (oa->obio_intrbase != -1)
		aprint_normal(" intrbase %d", oa->obio_intrbase);
	return UNCONF;
}

struct cfattach obio_ca = {
	"obio", {nullptr, nullptr}, sizeof(struct obio_softc), DEV_PRIV_SEPARATE, obio_match,
	obio_attach, nullptr, nullptr, nullptr, nullptr,
};
