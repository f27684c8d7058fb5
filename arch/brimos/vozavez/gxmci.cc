// The Vozavez module's MMC/SD unit: the PXA2x0 MMC host with the card
// always present and never write-protected, when the expansion board's
// pin set-up gave the unit its pins; programmed I/O.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/pmf.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxamcivar.h"
#include "arch/brimos/vozavez/vozavezvar.h"

namespace {

// Gives the shared PXA2x0 MMC host code its board answers. pxamci_match accepts the unit only if
// its pins already carry the MMC functions, and pxamci_attach then fills the callback tag and
// hands over to pxamci_attach_sub. The callbacks are constant and keep no state.
constexpr uint32_t GXMCI_OCR = 0x00300000;	// 3.2-3.4 V
constexpr bus_size_t GXMCI_SIZE = 80;

// Pin and function pairs for this processor generation; the -1 entry ends the loop in
// pxamci_match, so it must stay last.
const struct pxa2x0_gpioconf pxa25x_gxmci_pins[] = {
	{8, GPIO_ALT_FN_1_OUT}, {53, GPIO_ALT_FN_1_OUT}, {-1, 0},
};
const struct pxa2x0_gpioconf pxa27x_gxmci_pins[] = {
	{32, GPIO_ALT_FN_2_OUT}, {92, GPIO_ALT_FN_1_IN}, {109, GPIO_ALT_FN_1_IN},
	{110, GPIO_ALT_FN_1_IN}, {111, GPIO_ALT_FN_1_IN}, {112, GPIO_ALT_FN_1_IN}, {-1, 0},
};

uint32_t
gxmci_get_ocr(void *)
{
	return GXMCI_OCR;
}

int
gxmci_set_power(void *, uint32_t)
{
	// There is no power switching here, so whatever voltage is asked for counts as done.
	return 0;
}

int
gxmci_card_detect(void *)
{
	return 1;
}

int
gxmci_write_protect(void *)
{
	return 0;
}

int
pxamci_match(device_t, cfdata_t cf, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (strcmp(cf->cf_name, pxa->pxa_name) != 0)
		return 0;
	const struct pxa2x0_gpioconf *pins = vozavez_cpu_gen() == CPU_GEN_PXA25X ?
	    pxa25x_gxmci_pins : pxa27x_gxmci_pins;
	// The pins are checked and not set, so their set-up has to run before autoconfiguration
	// reaches this unit. One pin with another function is enough to refuse it.
	for (int i = 0; pins[i].pin != -1; i++) {
		// Must come before the function is read: a pin number at or past pxagpio_npins does not
		// exist on this chip. With 85 pins, for example, pin 92 would end the match here.
		if ((u_int)pins[i].pin >= pxagpio_npins)
			return 0;
		if ((pxa2x0_gpio_get_function((u_int)pins[i].pin) & GPIO_FN_MASK) !=
		    (pins[i].value & GPIO_FN_MASK))
			return 0;
	}
	pxa->pxa_size = GXMCI_SIZE;
	return 1;
}

void
pxamci_attach(device_t, device_t self, void *aux)
{
	struct pxamci_softc *sc = (struct pxamci_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	// The tag is complete before pxamci_attach_sub gets the softc, since the host code reaches the
	// board through these pointers.
	sc->sc_tag.cookie = sc;
	sc->sc_tag.get_ocr = gxmci_get_ocr;
	sc->sc_tag.set_power = gxmci_set_power;
	sc->sc_tag.card_detect = gxmci_card_detect;
	sc->sc_tag.write_protect = gxmci_write_protect;
	sc->sc_flags = PMF_USE_PIO;
	sc->sc_dmat = pxa->pxa_dmat;
	if (pxamci_attach_sub(self, sc, pxa->pxa_iot, pxa->pxa_addr) != 0)
		aprint_error_dev(self, "unable to attach MMC controller\n");
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "couldn't establish power handler\n");
}

} // namespace

struct cfattach gxmci_ca = {
	"gxmci", {nullptr, nullptr}, sizeof(struct pxamci_softc), DEV_PRIV_SEPARATE,
	pxamci_match, pxamci_attach, nullptr, nullptr, nullptr, nullptr,
};
