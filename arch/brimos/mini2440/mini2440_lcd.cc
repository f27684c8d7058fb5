// The MINI2440's LCD: the SoC's controller with the board's NEC
// NL2432HC22 panel and its four text screen types; ports C and D and the
// panel's power pin (port G 4) given to the controller.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplayvar.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/s3c24x0_lcd.h"

// 240 x 320 TFT at 7 MHz.
const struct s3c24x0_lcd_panel_info nec_NL2432HC22 = {
	240, 320, 7000000, LCDCON1_PNRMODE_TFT, 0x254fc0c5, 0x00e8ef01, 0x5, 0xb00, 0x7,
};

namespace {

constexpr bus_size_t GPGCON = 0x60, GPGUP = 0x68;
constexpr uint32_t GPGCON_LCD_PWREN = 0x300, GPGUP_PIN4 = 0x10;

const struct wsscreen_descr *lcd_scr_descr[] = {
	&s3c24x0_lcd_bpp16_30x20.c, &s3c24x0_lcd_bpp8_30x32.c, &s3c24x0_lcd_bpp8_40x25.c,
	&s3c24x0_lcd_bpp16_30x32.c,
};
const struct wsscreen_list lcd_screen_list = {__arraycount(lcd_scr_descr), lcd_scr_descr};

int
lcd_match(device_t, cfdata_t, void *aux)
{
	auto *sa = (struct s3c2xx0_attach_args *)aux;
	sa->sa_addr = S3C24X0_LCDC_BASE;
	return 1;
}

void
lcd_attach(device_t, device_t self, void *aux)
{
	printf("\n");
	const bus_space_tag_t iot = s3c2xx0_softc->sc_iot;
	const bus_space_handle_t gpio = s3c2xx0_softc->sc_gpio_ioh;
	s3c24x0_lcd_take_pins(iot, gpio);
	bus_space_write_4(iot, gpio, GPGCON, bus_space_read_4(iot, gpio, GPGCON) | GPGCON_LCD_PWREN);
	bus_space_write_4(iot, gpio, GPGUP, bus_space_read_4(iot, gpio, GPGUP) | GPGUP_PIN4);
	s3c24x0_lcd_attach_ssio(self, (const struct s3c2xx0_attach_args *)aux, &nec_NL2432HC22,
	    &lcd_screen_list);
}

} // namespace

struct cfattach lcd_ssio_ca = {
	"lcd_ssio", {nullptr, nullptr}, sizeof(struct s3c24x0_lcd_softc), DEV_PRIV_SEPARATE,
	lcd_match, lcd_attach, nullptr, nullptr, nullptr, nullptr,
};
