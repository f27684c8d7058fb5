// The G4250's SD slot: the PXA2x0 MMC host on the board bus, its card
// detect and write protect in the board FPGA, the card-detect edges on
// board interrupt 0; programmed I/O, unless the device's flags ask for
// DMA (PXAMCI_CF_DMA).

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxamcivar.h"
#include "arch/brimos/g42xxeb/obiovar.h"

namespace {

// Ties the board to the shared PXA MMC driver: attach fills a tag of callbacks, with the softc as
// their cookie, and hands over to pxamci_attach_sub. The card-detect and write-protect callbacks
// read the board registers through the parent's softc, so sc_obio has to be set before either
// runs. Card edges take a separate path, from the obio interrupt to pxamci_card_detect_event.
enum : uint32_t {
	G42XXEB_SDSTS = 0x0C,		// bit 0 set: no card
	G42XXEB_SDWP = 0x2C,		// bit 0 set: write-protected
	G42XXEB_MCI_OCR = 0x00100000,	// 3.2-3.3 V
};

struct g42xxeb_mci_softc {
	struct pxamci_softc sc_mci;
	struct obio_softc *sc_obio;
	void	*sc_detect_ih;
};

// Pin -1 ends this list; a null pointer ends the array of lists below.
const struct pxa2x0_gpioconf g42xxeb_pxamci_gpioconf[] = {
	{6, GPIO_ALT_FN_1_OUT}, {8, GPIO_ALT_FN_1_OUT}, {9, GPIO_ALT_FN_1_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf *const g42xxeb_pxamci_gpioconfs[] = {
	g42xxeb_pxamci_gpioconf, nullptr,
};

uint32_t
g42xxeb_mci_get_ocr(void *)
{
	return G42XXEB_MCI_OCR;
}

// Returns 0 whatever is asked for, and changes nothing on the board.
int
g42xxeb_mci_set_power(void *, uint32_t)
{
	return 0;
}

uint16_t
fpga_read(struct g42xxeb_mci_softc *sc, uint32_t reg)
{
	return bus_space_read_2(sc->sc_obio->sc_iot, sc->sc_obio->sc_obioreg_ioh, reg);
}

// The register bit is inverted: a read of 0x0001 gives 0 (no card), 0x0000 gives 1.
int
g42xxeb_mci_card_detect(void *arg)
{
	return (fpga_read((struct g42xxeb_mci_softc *)arg, G42XXEB_SDSTS) & 1) == 0;
}

int
g42xxeb_mci_write_protect(void *arg)
{
	return fpga_read((struct g42xxeb_mci_softc *)arg, G42XXEB_SDWP) & 1;
}

int
g42xxeb_mci_intr(void *arg)
{
	struct g42xxeb_mci_softc *sc = (struct g42xxeb_mci_softc *)arg;
	pxamci_card_detect_event(&sc->sc_mci);
	return 1;
}

int
pxamci_match(device_t, cfdata_t cf, void *)
{
	return strcmp(cf->cf_name, "pxamci") == 0;
}

void
pxamci_attach(device_t, device_t self, void *aux)
{
	struct g42xxeb_mci_softc *sc = (struct g42xxeb_mci_softc *)device_private(self);
	struct obio_attach_args *oba = (struct obio_attach_args *)aux;
	sc->sc_obio = oba->oba_sc;
	pxa2x0_gpio_config(g42xxeb_pxamci_gpioconfs);
	// A negative oba_intr falls back to board interrupt 0. Both edges are needed, as insertion and
	// removal move the line in opposite directions.
	sc->sc_detect_ih = obio_intr_establish(sc->sc_obio, oba->oba_intr < 0 ? 0 : oba->oba_intr,
	    IPL_BIO, IST_EDGE_BOTH, g42xxeb_mci_intr, sc);
	if (sc->sc_detect_ih == nullptr) {
		aprint_error_dev(self, "unable to establish SD detect interrupt\n");
		return;
	}
	sc->sc_mci.sc_tag.cookie = sc;
	sc->sc_mci.sc_tag.get_ocr = g42xxeb_mci_get_ocr;
	sc->sc_mci.sc_tag.set_power = g42xxeb_mci_set_power;
	sc->sc_mci.sc_tag.card_detect = g42xxeb_mci_card_detect;
	sc->sc_mci.sc_tag.write_protect = g42xxeb_mci_write_protect;
	// A device without cfdata has no flags to ask for DMA, so it gets programmed I/O too.
	const cfdata_t cf = device_cfdata(self);
	if (cf == nullptr || !(cf->cf_flags & PXAMCI_CF_DMA))
		sc->sc_mci.sc_flags |= PMF_USE_PIO;
	sc->sc_mci.sc_dmat = sc->sc_obio->sc_dmat;
	const bus_addr_t addr = oba->oba_addr == (bus_addr_t)-1 ? (bus_addr_t)PXA2X0_MMC_BASE : oba->oba_addr;
	if (pxamci_attach_sub(self, &sc->sc_mci, oba->oba_iot, addr) != 0) {
		aprint_error_dev(self, "unable to attach MMC controller\n");
		// The hook is identified by interrupt number and handler, so the number is worked out
		// exactly as when it was established.
		obio_intr_disestablish(sc->sc_obio, oba->oba_intr < 0 ? 0 : oba->oba_intr,
		    g42xxeb_mci_intr);
		return;
	}
	// A failure here is only reported; the slot stays attached.
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

} // namespace

struct cfattach pxamci_ca = {
	"pxamci", {nullptr, nullptr}, sizeof(struct g42xxeb_mci_softc), DEV_PRIV_SEPARATE,
	pxamci_match, pxamci_attach, nullptr, nullptr, nullptr, nullptr,
};
