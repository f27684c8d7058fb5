// The Vozavez LCD unit: the SoC's controller with the Samsung LTE430WQ
// panel, one 16-bit screen, and the backlight on GPIO 17.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplayvar.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_lcd.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/brimos/vozavez/gxlcdvar.h"

// Supplies the panel's geometry, its screen description and the backlight switching around the
// shared PXA2x0 LCD code. The geometry and the screen serve both gxlcd_cnattach, which brings up
// an early console, and gxlcd_attach, which sets up the unit proper. The two are tied by
// gxlcd_console, so the console call has to come first for the display to be announced as one.
// Display requests enter through gxlcd_accessops, where showing a screen and the video ioctl also
// move the backlight pin.
const struct lcd_panel_geometry samsung_lte430wq_f0c = {
	480, 272, 0, LCDPANEL_ACTIVE | 0x04, 1, 0, 41, 4, 8, 10, 2, 4, 0,
};

// Not const, with columns and rows starting at 0, because gxlcd_attach hands it to
// pxa2x0_lcd_setup_wsscreen. An 8 by 16 font on 480 by 272 pixels has room for 60 columns and 17
// rows.
struct wsscreen_descr gxlcd_std_screen = {"std", 0, 0, &pxa2x0_lcd_emulops, 8, 16,
	WSSCREEN_WSCOLORS, (void *)(intptr_t)16};

namespace {

constexpr u_int BACKLIGHT_PIN = 17;
constexpr bus_size_t LCD_SIZE = 544;

const struct wsscreen_descr *gxlcd_scr_descr[] = {&gxlcd_std_screen};
const struct wsscreen_list gxlcd_screen_list = {__arraycount(gxlcd_scr_descr), gxlcd_scr_descr};

// Set by gxlcd_cnattach, before the unit attaches.
int gxlcd_console;

int
gxlcd_match(device_t, cfdata_t cf, void *aux)
{
	auto *pxa = (struct pxaip_attach_args *)aux;
	if (strcmp(pxa->pxa_name, cf->cf_name) != 0)
		return 0;
	// The window size goes back to the parent through the attach arguments, and only on a match.
	pxa->pxa_size = LCD_SIZE;
	return 1;
}

void
gxlcd_attach(device_t, device_t self, void *aux)
{
	auto *sc = (struct pxa2x0_lcd_softc *)device_private(self);
	auto *pxa = (struct pxaip_attach_args *)aux;
	sc->dev = self;
	sc->dma_tag = pxa->pxa_dmat != nullptr ? pxa->pxa_dmat : &pxa2x0_bus_dma_tag;
	const struct pxa2x0_lcd_attach pa = {pxa->pxa_iot, PXA2X0_LCDC_BASE, PXA2X0_INT_LCD};
	pxa2x0_lcd_attach_sub(sc, &pa, &samsung_lte430wq_f0c);
	// The interrupt handle serves as the sign of success here; without it no display child is
	// attached.
	if (sc->ih == nullptr)
		return;
	pxa2x0_lcd_setup_wsscreen(&gxlcd_std_screen, &samsung_lte430wq_f0c, nullptr);
	struct wsemuldisplaydev_attach_args aa = {gxlcd_console, &gxlcd_screen_list,
		&gxlcd_accessops, sc};
	(void)config_found(self, &aa, wsemuldisplaydevprint);
}

} // namespace

int
gxlcd_show_screen(void *v, void *cookie, int waitok, void (*cb)(void *, int, int), void *cbarg)
{
	const int error = pxa2x0_lcd_show_screen(v, cookie, waitok, cb, cbarg);
	// The backlight comes on by making the pin an input, and only once the screen is really shown;
	// after an error the pin stays as it was.
	if (error == 0)
		(void)pxa2x0_gpio_set_function(BACKLIGHT_PIN, GPIO_IN);
	return error;
}

int
gxlcd_ioctl(void *v, void *vs, u_long cmd, void *data, int flag, struct lwp *l)
{
	// A value other than WSDISPLAYIO_VIDEO_ON makes the pin an output, which turns the light off.
	// The request still goes on to the shared ioctl below.
	if (cmd == WSDISPLAYIO_SVIDEO)
		(void)pxa2x0_gpio_set_function(BACKLIGHT_PIN,
		    *(const int *)data == WSDISPLAYIO_VIDEO_ON ? GPIO_IN : GPIO_OUT);
	return pxa2x0_lcd_ioctl(v, vs, cmd, data, flag, l);
}

const struct wsdisplay_accessops gxlcd_accessops = {
	gxlcd_ioctl, pxa2x0_lcd_mmap, pxa2x0_lcd_alloc_screen, pxa2x0_lcd_free_screen,
	gxlcd_show_screen, nullptr, nullptr, nullptr,
};

void
gxlcd_cnattach(void)
{
	(void)pxa2x0_lcd_cnattach(&gxlcd_std_screen, &samsung_lte430wq_f0c);
	gxlcd_console = 1;
}

struct cfattach gxlcd_ca = {
	"gxlcd", {nullptr, nullptr}, sizeof(struct pxa2x0_lcd_softc), DEV_PRIV_SEPARATE,
	gxlcd_match, gxlcd_attach, nullptr, nullptr, nullptr, nullptr,
};
