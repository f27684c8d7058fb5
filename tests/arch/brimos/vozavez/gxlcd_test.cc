// The module's LCD unit on the SoC model's: the match's size, the panel
// in the controller's timing, the one screen and the operations handed
// to the display, and the backlight pin the video requests switch.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxa2x0_lcd.h"
#include "arch/brimos/vozavez/gxlcdvar.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest.h"

extern struct cfattach gxlcd_ca;

namespace {

struct pxa2x0_lcd_softc sc;
struct device dev;
struct cfdata cf;
struct wsemuldisplaydev_attach_args display;
int displays;

uint32_t
reg(bus_size_t r)
{
	return bus_space_read_4(&pxa2x0_bs_tag, sc.ioh, r);
}

void
attach(void)
{
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	pxa2x0_gpio_bootstrap(PXA_ENV_GPIO_VA);
	pxa2x0_clkman_bootstrap(PXA_ENV_CLKMAN_VA);
	sc = {};
	dev = {};
	display = {};
	displays = 0;
	dev.dv_private = &sc;
	strlcpy(dev.dv_xname, "lcd0", sizeof(dev.dv_xname));
	cf.cf_name = "lcd";
	struct pxaip_attach_args pxa = {};
	pxa.pxa_name = "lcd";
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = PXA2X0_LCDC_BASE;
	pxa.pxa_dmat = &tsup_dma_tag;
	KT_ASSERT_EQ(gxlcd_ca.ca_match(nullptr, &cf, &pxa), 1);
	KT_EXPECT_EQ(pxa.pxa_size, (bus_size_t)544);
	pxa_env_capture(true);
	gxlcd_ca.ca_attach(nullptr, &dev, &pxa);
	pxa_env_capture(false);
}

} // namespace

device_t
config_found(device_t, void *aux, cfprint_t)
{
	display = *(struct wsemuldisplaydev_attach_args *)aux;
	displays++;
	return nullptr;
}

int
wsemuldisplaydevprint(void *, const char *)
{
	return 0;
}

KTEST(gxlcd, another_name_does_not_match)
{
	struct cfdata other = {};
	other.cf_name = "lcd";
	struct pxaip_attach_args pxa = {};
	pxa.pxa_name = "gxiic";
	KT_EXPECT_EQ(gxlcd_ca.ca_match(nullptr, &other, &pxa), 0);
}

KTEST(gxlcd, attach_programs_the_panel_and_hands_one_screen_to_the_display)
{
	attach();
	KT_EXPECT_STREQ(pxa_env_console, ": PXA2x0 LCD controller\n");
	KT_EXPECT_EQ(reg(LCDC_LCCR1) & 0x3FFu, 479u);
	KT_EXPECT_EQ(reg(LCDC_LCCR2) & 0x3FFu, 271u);
	KT_ASSERT_EQ(displays, 1);
	KT_EXPECT_EQ(display.console, 0);
	KT_ASSERT_EQ(display.scrdata->nscreens, 1);
	const struct wsscreen_descr *std = display.scrdata->screens[0];
	KT_EXPECT_STREQ(std->name, "std");
	KT_EXPECT_EQ(std->fontwidth, 8);
	KT_EXPECT_EQ(std->fontheight, 16);
	KT_EXPECT_EQ((int)(intptr_t)std->modecookie, 16);
	KT_EXPECT(display.accessops->ioctl == gxlcd_ioctl);
	KT_EXPECT(display.accessops->mmap == pxa2x0_lcd_mmap);
	KT_EXPECT(display.accessops->alloc_screen == pxa2x0_lcd_alloc_screen);
	KT_EXPECT(display.accessops->free_screen == pxa2x0_lcd_free_screen);
	KT_EXPECT(display.accessops->show_screen == gxlcd_show_screen);
	KT_EXPECT(display.accessops->load_font == nullptr);
	KT_EXPECT(display.accesscookie == &sc);
}

KTEST(gxlcd, video_requests_switch_the_backlight_pin)
{
	attach();
	struct {
		int video;
		u_int pin17;
	} cases[] = {{WSDISPLAYIO_VIDEO_OFF, GPIO_OUT}, {WSDISPLAYIO_VIDEO_ON, GPIO_IN}};
	for (auto &c : cases) {
		(void)gxlcd_ioctl(&sc, nullptr, WSDISPLAYIO_SVIDEO, &c.video, 0, nullptr);
		KT_EXPECT_EQ(pxa2x0_gpio_get_function(17), c.pin17);
	}
}

KTEST(gxlcd, showing_a_screen_turns_the_backlight_on)
{
	attach();
	int off = WSDISPLAYIO_VIDEO_OFF;
	(void)gxlcd_ioctl(&sc, nullptr, WSDISPLAYIO_SVIDEO, &off, 0, nullptr);
	void *scr = nullptr;
	int x, y;
	long attr;
	KT_ASSERT_EQ(pxa2x0_lcd_alloc_screen(&sc, &gxlcd_std_screen, &scr, &x, &y, &attr), 0);
	KT_EXPECT_EQ(gxlcd_show_screen(&sc, scr, 0, nullptr, nullptr), 0);
	KT_EXPECT_EQ(pxa2x0_gpio_get_function(17), (u_int)GPIO_IN);
}
