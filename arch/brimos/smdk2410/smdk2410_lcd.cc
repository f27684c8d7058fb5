// The SMDK2410's LCD: the SoC's controller with the board's Samsung
// LTS350Q1 panel, its four text screen types, ports C and D given to the
// controller.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplayvar.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/s3c24x0_lcd.h"

namespace {

const struct wsscreen_descr *lcd_scr_descr[] = {
	&s3c24x0_lcd_bpp8_30x32.c, &s3c24x0_lcd_bpp8_40x25.c, &s3c24x0_lcd_bpp16_30x32.c,
	&s3c24x0_lcd_bpp16_30x20.c,
};
const struct wsscreen_list lcd_screen_list = {__arraycount(lcd_scr_descr), lcd_scr_descr};

int
lcd_match(device_t, cfdata_t, void *aux)
{
	auto *sa = (struct s3c2xx0_attach_args *)aux;
	if (sa->sa_addr == 0)
		sa->sa_addr = S3C24X0_LCDC_BASE;
	return 1;
}

void
lcd_attach(device_t, device_t self, void *aux)
{
	printf("\n");
	s3c24x0_lcd_take_pins(s3c2xx0_softc->sc_iot, s3c2xx0_softc->sc_gpio_ioh);
	s3c24x0_lcd_attach_ssio(self, (const struct s3c2xx0_attach_args *)aux, &samsung_LTS350Q1,
	    &lcd_screen_list);
}

} // namespace

struct cfattach lcd_ssio_ca = {
	"lcd_ssio", {nullptr, nullptr}, sizeof(struct s3c24x0_lcd_softc), DEV_PRIV_SEPARATE,
	lcd_match, lcd_attach, nullptr, nullptr, nullptr, nullptr,
};
