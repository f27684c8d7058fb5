#ifndef _BRIMOS_VOZAVEZ_GXLCDVAR_H_
#define _BRIMOS_VOZAVEZ_GXLCDVAR_H_

// The Vozavez LCD unit's panel, screen and display operations, and the
// console attach consinit calls.

#include "sys/types.h"
#include "dev/wscons/wsdisplayvar.h"
#include "arch/arm/xscale/pxa2x0_lcd.h"

extern const struct lcd_panel_geometry samsung_lte430wq_f0c;
extern struct wsscreen_descr gxlcd_std_screen;
extern const struct wsdisplay_accessops gxlcd_accessops;

int	gxlcd_show_screen(void *, void *, int, void (*)(void *, int, int), void *);
int	gxlcd_ioctl(void *, void *, u_long, void *, int, struct lwp *);
void	gxlcd_cnattach(void);

#endif
