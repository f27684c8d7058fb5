// A board's LCD attachment at the SoC bus: the controller's pins on ports
// C and D, the panel on the controller and the display child with the
// board's screen types.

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

constexpr bus_size_t GPIO_GPCCON = 0x20, GPIO_GPCUP = 0x28, GPIO_GPDCON = 0x30, GPIO_GPDUP = 0x38;

} // namespace

void
s3c24x0_lcd_take_pins(bus_space_tag_t iot, bus_space_handle_t gpio)
{
	bus_space_write_4(iot, gpio, GPIO_GPCUP, 0xffffffff);
	bus_space_write_4(iot, gpio, GPIO_GPCCON, 0xaaaaaaaa);
	bus_space_write_4(iot, gpio, GPIO_GPDUP, 0xffffffff);
	bus_space_write_4(iot, gpio, GPIO_GPDCON, 0xaaaaaaaa);
}

void
s3c24x0_lcd_attach_ssio(device_t self, const struct s3c2xx0_attach_args *sa,
    const struct s3c24x0_lcd_panel_info *pi, const struct wsscreen_list *screens)
{
	auto *sc = (struct s3c24x0_lcd_softc *)device_private(self);
	sc->dev = self;
	const struct s3c24x0_lcd_attach_args la = {sa->sa_iot, sa->sa_addr, sa->sa_dmat};
	s3c24x0_lcd_attach_sub(sc, &la, pi);
	struct wsemuldisplaydev_attach_args aa = {0, screens, &s3c24x0_lcd_accessops, sc};
	(void)config_found(self, &aa, wsemuldisplaydevprint);
}
