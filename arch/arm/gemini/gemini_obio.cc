// The Gemini's on-board bus: the devices the rest need (the interrupt
// controller, the watchdog, the two timers and the console UART) attach
// first and in that order, then the PCI bridge is set up, then the other
// children, then the PCI bus.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "dev/pci/pcivar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/mainbus/mainbusvar.h"
#include "arch/arm/gemini/geminireg.h"
#include "arch/arm/gemini/geminivar.h"

namespace {

struct critical_dev {
	const char *cd_name;
	bus_addr_t cd_addr;
	bool cd_required;
};

const struct critical_dev critical_devs[] = {
	{"geminiicu0", GEMINI_IC0_BASE, true},
	{"geminiwdt0", GEMINI_WATCHDOG_BASE, true},
	{"geminitmr0", GEMINI_TIMER_BASE, true},
	{"geminitmr2", GEMINI_TIMER_BASE, true},
	{"com0", GEMINI_UART_BASE, true},
};

// The stride locator picks the tag; nothing here takes byte-less access.
bus_space_tag_t
obio_tag(const int *loc)
{
	if (loc[OBIOCF_NOBYTEACC] == 1)
		panic("nobyteacc specified for device with non-byte multiplier\n");
	switch (loc[OBIOCF_MULT]) {
	case 1:
		return &gemini_bs_tag;
	case 4:
		return &gemini_a4x_bs_tag;
	default:
		panic("Unsupported obio bus multiplier.");
	}
}

// An attach record from a configuration record's locators.
void
obio_args(cfdata_t cf, bus_dma_tag_t dmat, struct obio_attach_args *oa)
{
	const int *loc = cf->cf_loc;

	oa->obio_iot = obio_tag(loc);
	oa->obio_addr = (bus_addr_t)(u_int)loc[OBIOCF_ADDR];
	oa->obio_size = (bus_size_t)loc[OBIOCF_SIZE];
	oa->obio_intr = loc[OBIOCF_INTR];
	oa->obio_dmat = dmat;
	oa->obio_intrbase = loc[OBIOCF_INTRBASE];
}

// A record whose locators differ from what the arguments give is not the
// one asked for; the driver decides on the rest. The search asks every
// record, so each is matched on a copy of the arguments.
int
obio_find(device_t parent, cfdata_t cf, const int *, void *aux)
{
	const struct obio_attach_args *want = (const struct obio_attach_args *)aux;
	const int *loc = cf->cf_loc;

	if (want->obio_addr != (bus_addr_t)-1 &&
	    want->obio_addr != (bus_addr_t)(u_int)loc[OBIOCF_ADDR])
		return 0;
	if (want->obio_size != 0 && want->obio_size != (bus_size_t)loc[OBIOCF_SIZE])
		return 0;
	if (want->obio_intr != -1 && want->obio_intr != loc[OBIOCF_INTR])
		return 0;
	if (want->obio_intrbase != -1 && want->obio_intrbase != loc[OBIOCF_INTRBASE])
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
	if (config_match(parent, cf, &oa) > 0)
		config_attach(parent, cf, &oa, obio_print);
	return 0;
}

void
obio_attach_critical(struct obio_softc *sc)
{
	for (const struct critical_dev &cd : critical_devs) {
		struct obio_attach_args oa = {&gemini_bs_tag, cd.cd_addr, 0, -1, sc->sc_dmat, -1};
		cfdata_t cf = config_search_ia(obio_find, sc->sc_dev, "obio", &oa);
		if (cf == nullptr) {
			if (cd.cd_required)
				panic("obio_attach_critical: failed to find %s!", cd.cd_name);
			continue;
		}
		// The chosen record's own arguments, as its driver's match
		// completes them (a default size).
		obio_args(cf, sc->sc_dmat, &oa);
		(void)config_match(sc->sc_dev, cf, &oa);
		config_attach(sc->sc_dev, cf, &oa, obio_print);
	}
}

int
obio_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
obio_attach(device_t, device_t self, void *aux)
{
	struct obio_softc *const sc = (struct obio_softc *)device_private(self);
	const struct mainbus_attach_args *ma = (const struct mainbus_attach_args *)aux;

	aprint_normal(": On-Board IO\n");
	sc->sc_dev = self;
	sc->sc_dmat = &gemini_bus_dma_tag;
	sc->sc_iot = &gemini_bs_tag;
	sc->sc_base = ma->ma_iobase;
	sc->sc_size = (bus_size_t)ma->ma_iosize;

	obio_attach_critical(sc);

	if (bus_space_map(sc->sc_iot, GEMINI_PCICFG_BASE, GEMINI_PCI_CFG_SIZE, 0,
	    &sc->sc_pci_ioh) != 0) {
		aprint_error_dev(self, "cannot map PCI controller at %#x\n", GEMINI_PCICFG_BASE);
		return;
	}
	gemini_pci_init(&sc->sc_pci_chipset, sc);

	config_search_ia(obio_search, self, "obio", nullptr);

	struct pcibus_attach_record pba = {};
	pba.busname = "pci";
	pba.iot = &gemini_bs_tag;
	pba.memt = &gemini_bs_tag;
	pba.dmat = sc->sc_dmat;
	pba.dmat64 = nullptr;
	pba.pc = &sc->sc_pci_chipset;
	pba.flags = PCI_ATTACH_IO | PCI_ATTACH_MEM | PCI_ATTACH_RDLINE | PCI_ATTACH_RDMULT |
	    PCI_ATTACH_WRINV;
	pba.bus = 0;
	pba.bridgetag = nullptr;
	(void)config_found_ia(self, "pcibus", &pba, pcibusprint);
}

} // namespace

int
obio_print(void *aux, const char *)
{
	const struct obio_attach_args *oa = (const struct obio_attach_args *)aux;

	if (oa->obio_addr != (bus_addr_t)-1) {
		aprint_normal(" addr 0x%08lx", (u_long)oa->obio_addr);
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
