// The G4250's LCD: the SoC's controller with the board's Toshiba LTM035
// panel, three screen types, and the panel's power in the board FPGA.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplayvar.h"
#include "arch/arm/xscale/pxa2x0_lcd.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/brimos/g42xxeb/g42xxebvar.h"
#include "arch/brimos/g42xxeb/obiovar.h"

namespace {

// Joins the SoC's LCD controller driver to wscons and adds the panel's power switching, which sits
// in the board FPGA. Attach sets up the controller, fills in the screen types and then hands
// wscons the accessops with this softc as their cookie. The alloc, free and mmap entries just pass
// the embedded controller softc on, while showing a screen and the video on/off ioctl also change
// the FPGA's control register.
struct lcd_softc {
	struct pxa2x0_lcd_softc pxa;
	bus_space_tag_t iot;
	bus_space_handle_t fpga;
};

// The depth rides in each type's mode cookie.
struct wsscreen_descr lcd_bpp4 = {"bpp4", 0, 0, &pxa2x0_lcd_emulops, 0, 0, WSSCREEN_WSCOLORS,
	(void *)(intptr_t)4};
struct wsscreen_descr lcd_bpp8 = {"bpp8", 0, 0, &pxa2x0_lcd_emulops, 0, 0, WSSCREEN_WSCOLORS,
	(void *)(intptr_t)8};
struct wsscreen_descr lcd_bpp16 = {"bpp16", 0, 0, &pxa2x0_lcd_emulops, 0, 0,
	WSSCREEN_WSCOLORS, (void *)(intptr_t)16};
const struct wsscreen_descr *lcd_scr_descr[] = {&lcd_bpp4, &lcd_bpp8, &lcd_bpp16};
const struct wsscreen_list lcd_screen_list = {__arraycount(lcd_scr_descr), lcd_scr_descr};

constexpr uint16_t LCDCTL_POWER = 0x4000, LCDCTL_ON = 0x80;

int
lcd_ioctl(void *v, void *vs, u_long cmd, void *data, int flag, struct lwp *l)
{
	auto *sc = (struct lcd_softc *)v;
	if (cmd == WSDISPLAYIO_SVIDEO) {
		uint16_t r = bus_space_read_2(sc->iot, sc->fpga, G42XXEB_LCDCTL);
		// Any value other than WSDISPLAYIO_VIDEO_ON switches off. Only bit 0x80 changes, so the
		// power bit stays: 0x4080 becomes 0x4000.
		if (*(const int *)data == WSDISPLAYIO_VIDEO_ON)
			r |= LCDCTL_ON;
		else
			r &= (uint16_t)~LCDCTL_ON;
		bus_space_write_2(sc->iot, sc->fpga, G42XXEB_LCDCTL, r);
		bus_space_write_2(sc->iot, sc->fpga, G42XXEB_LEDCTL, r & 0xFF);
		printf("LCD control: %x\n", r);
	}
	// The video command goes on to the controller driver as well, after the FPGA has been set.
	return pxa2x0_lcd_ioctl(&sc->pxa, vs, cmd, data, flag, l);
}

int
lcd_show_screen(void *v, void *cookie, int waitok, void (*cb)(void *, int, int), void *cbarg)
{
	auto *sc = (struct lcd_softc *)v;
	// The controller gets its screen first; only then is the panel powered and switched on.
	pxa2x0_lcd_show_screen(&sc->pxa, cookie, waitok, cb, cbarg);
	const uint16_t r = bus_space_read_2(sc->iot, sc->fpga, G42XXEB_LCDCTL);
	// Keeps the low byte, drops the old high byte and sets both bits: 0x0123 becomes 0x40A3.
	bus_space_write_2(sc->iot, sc->fpga, G42XXEB_LCDCTL,
	    (uint16_t)((r & 0xFF) | LCDCTL_POWER | LCDCTL_ON));
	return 0;
}

int
lcd_alloc_screen(void *v, const struct wsscreen_descr *type, void **cookiep, int *curxp,
    int *curyp, long *attrp)
{
	return pxa2x0_lcd_alloc_screen(&((struct lcd_softc *)v)->pxa, type, cookiep, curxp, curyp,
	    attrp);
}

void
lcd_free_screen(void *v, void *cookie)
{
	pxa2x0_lcd_free_screen(&((struct lcd_softc *)v)->pxa, cookie);
}

paddr_t
lcd_mmap(void *v, void *vs, off_t off, int prot)
{
	return pxa2x0_lcd_mmap(&((struct lcd_softc *)v)->pxa, vs, off, prot);
}

const struct wsdisplay_accessops lcd_accessops = {
	lcd_ioctl, lcd_mmap, lcd_alloc_screen, lcd_free_screen, lcd_show_screen, nullptr,
	nullptr, nullptr,
};

int
lcd_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
lcd_attach(device_t, device_t self, void *aux)
{
	auto *sc = (struct lcd_softc *)device_private(self);
	auto *oba = (struct obio_attach_args *)aux;
	sc->pxa.dev = self;
	sc->pxa.dma_tag = &pxa2x0_bus_dma_tag;
	// The FPGA access must be stored before config_found below, which makes the accessops that use
	// it reachable.
	sc->iot = oba->oba_iot;
	sc->fpga = oba->oba_sc->sc_obioreg_ioh;
	// The controller belongs to the SoC, so it gets the SoC's own bus tag and not the one the
	// board bus hands out.
	const struct pxa2x0_lcd_attach pa = {&pxa2x0_bs_tag, PXA2X0_LCDC_BASE, PXA2X0_INT_LCD};
	pxa2x0_lcd_attach_sub(&sc->pxa, &pa, &toshiba_LTM035);
	// A null interrupt handle is taken as a failed controller attach, and no display is then
	// offered to wscons.
	if (sc->pxa.ih == nullptr)
		return;
	// The descriptors start with zero sizes, so each is set up for this panel before wscons sees
	// the list. That is why they are not const.
	pxa2x0_lcd_setup_wsscreen(&lcd_bpp4, &toshiba_LTM035, nullptr);
	pxa2x0_lcd_setup_wsscreen(&lcd_bpp8, &toshiba_LTM035, nullptr);
	pxa2x0_lcd_setup_wsscreen(&lcd_bpp16, &toshiba_LTM035, nullptr);
	struct wsemuldisplaydev_attach_args aa = {0, &lcd_screen_list, &lcd_accessops, sc};
	(void)config_found(self, &aa, wsemuldisplaydevprint);
}

} // namespace

struct cfattach lcd_obio_ca = {
	"lcd_obio", {nullptr, nullptr}, sizeof(struct lcd_softc), DEV_PRIV_SEPARATE,
	lcd_match, lcd_attach, nullptr, nullptr, nullptr, nullptr,
};
