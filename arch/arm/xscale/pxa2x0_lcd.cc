// The PXA2x0's LCD controller: panel timing, DMA screens and their
// descriptors, the display's access and painting routines.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/kmem.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "lib/libkern/libkern.h"
#include "dev/wsfont/wsfont.h"
#include "dev/wscons/wsdisplayvar.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxa2x0_lcd.h"

namespace {

constexpr int LCD_IPL = IPL_TTY;
constexpr size_t DESC_BYTES = 3 * sizeof(struct lcd_dma_descriptor);
constexpr int E_SEGMENTS = 7;	// the buffer came in more than one piece
constexpr int PIN_L_PCLK = 74, PIN_L_BIAS = 77, PIN_L_DD0 = 58;

uint32_t
rd(struct pxa2x0_lcd_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->iot, sc->ioh, r);
}

void
wr(struct pxa2x0_lcd_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->iot, sc->ioh, r, v);
}

size_t
palette_size(int depth)
{
	return depth <= 8 ? (size_t)2 << depth : 0;
}

// The raster record of a screen: its buffer at its depth, the panel's size.
void
screen_rinfo(struct pxa2x0_lcd_screen *scr, const struct lcd_panel_geometry *geom)
{
	struct rasops_info *ri = &scr->rinfo;
	memset(ri, 0, sizeof(*ri));
	ri->ri_depth = scr->depth;
	ri->ri_bits = scr->buf_va;
	ri->ri_width = geom->panel_width;
	ri->ri_height = geom->panel_height;
	ri->ri_stride = scr->depth * geom->panel_width / 8;
	if (scr->depth == 16) {
		ri->ri_rnum = 5;
		ri->ri_rpos = 11;
		ri->ri_gnum = 6;
		ri->ri_gpos = 5;
		ri->ri_bnum = 5;
		ri->ri_bpos = 0;
	}
}

void
copy_back(struct wsscreen_descr *descr, const struct rasops_info *ri)
{
	descr->nrows = ri->ri_rows;
	descr->ncols = ri->ri_cols;
	descr->capabilities = ri->ri_capabilities;
	if (ri->ri_font != nullptr) {
		descr->fontwidth = (int)ri->ri_font->fontwidth;
		descr->fontheight = (int)ri->ri_font->fontheight;
	}
}

void
release(struct pxa2x0_lcd_softc *sc, struct pxa2x0_lcd_screen *scr, bool mapped)
{
	if (scr->dma != nullptr) {
		bus_dmamap_unload(sc->dma_tag, scr->dma);
		bus_dmamap_destroy(sc->dma_tag, scr->dma);
	}
	if (mapped)
		bus_dmamem_unmap(sc->dma_tag, scr->buf_va, scr->map_size);
	if (scr->nsegs > 0)
		bus_dmamem_free(sc->dma_tag, scr->segs, scr->nsegs);
	kmem_free(scr, sizeof(*scr));
}

// The painting routines: the screen's raster record does the work.
#define RI(c) (&((struct pxa2x0_lcd_screen *)(c))->rinfo)

void
lcd_cursor(void *c, int on, int row, int col)
{
	RI(c)->ri_ops.cursor(RI(c), on, row, col);
}

int
lcd_mapchar(void *c, int uc, u_int *glyph)
{
	return RI(c)->ri_ops.mapchar(RI(c), uc, glyph);
}

void
lcd_putchar(void *c, int row, int col, u_int uc, long attr)
{
	RI(c)->ri_ops.putchar(RI(c), row, col, uc, attr);
}

void
lcd_copycols(void *c, int row, int src, int dst, int n)
{
	RI(c)->ri_ops.copycols(RI(c), row, src, dst, n);
}

void
lcd_erasecols(void *c, int row, int col, int n, long attr)
{
	RI(c)->ri_ops.erasecols(RI(c), row, col, n, attr);
}

void
lcd_copyrows(void *c, int src, int dst, int n)
{
	RI(c)->ri_ops.copyrows(RI(c), src, dst, n);
}

void
lcd_eraserows(void *c, int row, int n, long attr)
{
	RI(c)->ri_ops.eraserows(RI(c), row, n, attr);
}

int
lcd_allocattr(void *c, int fg, int bg, int flags, long *attr)
{
	return RI(c)->ri_ops.allocattr(RI(c), fg, bg, flags, attr);
}

#undef RI

} // namespace

const struct wsdisplay_emulops pxa2x0_lcd_emulops = {
	lcd_cursor, lcd_mapchar, lcd_putchar, lcd_copycols, lcd_erasecols, lcd_copyrows,
	lcd_eraserows, lcd_allocattr, nullptr,
};

const uint16_t basic_color_map[16] = {
	0x0000, 0x7800, 0x03E0, 0x7BE0, 0x000F, 0x780F, 0x03EF, 0xE71C,
	0x7BEF, 0xF800, 0x07E0, 0xFFE0, 0x001F, 0xF81F, 0x07FF, 0xFFFF,
};

const struct lcd_panel_geometry toshiba_LTM035 = {
	240, 320, 0, 0x43, 11, 255, 4, 8, 4, 2, 2, 3, 0,
};

struct pxa2x0_lcd_console pxa2x0_lcd_console;
int pxa2x0_lcd_writethrough;

uint32_t
pxa2x0_lcd_depth_code(int depth)
{
	switch (depth) {
	case 1: return 0;
	case 2: return 1u << 24;
	case 4: return 2u << 24;
	case 8: return 3u << 24;
	case 18: return 5u << 24;
	case 24: return (1u << 24) | LCCR3_BPP3;
	default: return 4u << 24;
	}
}

void
pxa2x0_lcd_geometry(struct pxa2x0_lcd_softc *sc, const struct lcd_panel_geometry *g)
{
	sc->geometry = g;
	uint32_t ccr0 = LCCR0_IMASK;
	if (g->panel_info & LCDPANEL_ACTIVE)
		ccr0 |= LCCR0_PAS;
	else if (g->panel_info & LCDPANEL_DUAL)
		ccr0 |= LCCR0_SDS;
	if (g->panel_info & LCDPANEL_MONOCHROME)
		ccr0 |= LCCR0_CMS;
	wr(sc, LCDC_LCCR0, ccr0);
	wr(sc, LCDC_LCCR1, (uint32_t)(g->panel_width - 1) |
	    (uint32_t)(g->hsync_pulse_width - 1) << 10 |
	    (uint32_t)(g->end_line_wait - 1) << 16 | (uint32_t)(g->beg_line_wait - 1) << 24);
	const int lines = (g->panel_info & LCDPANEL_DUAL) ?
	    g->extra_lines + g->panel_height / 2 - 1 : g->panel_height + g->extra_lines - 1;
	wr(sc, LCDC_LCCR2, (uint32_t)lines | (uint32_t)g->vsync_pulse_width << 10 |
	    (uint32_t)g->end_frame_wait << 16 | (uint32_t)g->beg_frame_wait << 24);
	uint32_t ccr3 = pxa2x0_lcd_depth_code(16) | (uint32_t)(uint8_t)g->pixel_clock_div |
	    (uint32_t)(uint8_t)g->ac_bias << 8 | (uint32_t)(g->panel_info & 0xF) << 20;
	if (g->panel_info & LCDPANEL_DPC)
		ccr3 |= LCCR3_DPC;
	wr(sc, LCDC_LCCR3, ccr3);
	wr(sc, LCDC_LCCR4, (uint32_t)(g->lccr4 & 1) << 31);
}

void
pxa2x0_lcd_initialize(struct pxa2x0_lcd_softc *sc, const struct lcd_panel_geometry *g)
{
	if (rd(sc, LCDC_LCCR0) & LCCR0_ENB) {
		wr(sc, LCDC_LCCR0, rd(sc, LCDC_LCCR0) | LCCR0_LDM);
		wr(sc, LCDC_LCCR0, rd(sc, LCDC_LCCR0) | LCCR0_DIS);
		for (int i = 0; i < 100000 && !(rd(sc, LCDC_LCSR) & LCSR_LDD); i++)
			delay(1);
	}
	pxa2x0_clkman_config(CKEN_LCD, true);
	wr(sc, LCDC_LCCR0, LCCR0_IMASK);
	for (int pin = PIN_L_PCLK; pin <= PIN_L_BIAS; pin++)
		if (pin != PIN_L_BIAS || !(sc->flags & 1))
			pxa2x0_gpio_set_function((u_int)pin, GPIO_ALT_FN_2_OUT);
	int npins;
	if ((g->panel_info & LCDPANEL_ACTIVE) ||
	    ((g->panel_info & (LCDPANEL_DUAL | LCDPANEL_MONOCHROME)) == LCDPANEL_DUAL))
		npins = 16;
	else if (g->panel_info & LCDPANEL_MONOCHROME)
		npins = (g->panel_info & LCDPANEL_DUAL) ? 8 : 4;
	else
		npins = 8;
	for (int i = 0; i < npins; i++)
		pxa2x0_gpio_set_function((u_int)(PIN_L_DD0 + i), GPIO_ALT_FN_2_OUT);
	pxa2x0_lcd_geometry(sc, g);
}

int
pxa2x0_lcd_new_screen(struct pxa2x0_lcd_softc *sc, int depth, struct pxa2x0_lcd_screen **scrpp)
{
	const struct lcd_panel_geometry *g = sc->geometry;
	const size_t width4 = ((size_t)g->panel_width + 3) & ~(size_t)3;
	size_t len;
	switch (depth) {
	case 1: case 2: case 4: case 8: case 16:
		len = width4 * (size_t)g->panel_height * 2;
		break;
	case 18: case 24:
		len = width4 * (size_t)g->panel_height * 4;
		break;
	case 19: case 25:
		printf("Not supported depth (%d)\n", depth);
		return EINVAL;
	default:
		printf("Unknown depth (%d)\n", depth);
		return EINVAL;
	}
	const size_t pal = palette_size(depth);
	auto *scr = (struct pxa2x0_lcd_screen *)kmem_zalloc(sizeof(struct pxa2x0_lcd_screen),
	    KM_NOSLEEP);
	if (scr == nullptr)
		return ENOMEM;
	scr->depth = depth;
	scr->buf_size = len;
	scr->map_size = round_page(roundup(len, 16) + pal + DESC_BYTES);
	int error = bus_dmamem_alloc(sc->dma_tag, scr->map_size, 16, 0, scr->segs, 1,
	    &scr->nsegs, cold ? BUS_DMA_NOWAIT : BUS_DMA_WAITOK);
	if (error == 0 && scr->nsegs != 1)
		error = E_SEGMENTS;
	if (error != 0) {
		release(sc, scr, false);
		return error;
	}
	void *va;
	error = bus_dmamem_map(sc->dma_tag, scr->segs, scr->nsegs, scr->map_size, &va,
	    BUS_DMA_WAITOK | (pxa2x0_lcd_writethrough ? 0 : BUS_DMA_COHERENT));
	if (error != 0) {
		release(sc, scr, false);
		return error;
	}
	scr->buf_va = (uint8_t *)va;
	memset(scr->buf_va, 0, len);
	error = bus_dmamap_create(sc->dma_tag, 1024 * 1024 * 2, 1, 1024 * 1024 * 2, 0,
	    BUS_DMA_WAITOK, &scr->dma);
	if (error == 0)
		error = bus_dmamap_load(sc->dma_tag, scr->dma, scr->buf_va, scr->map_size,
		    nullptr, BUS_DMA_WAITOK);
	if (error != 0) {
		release(sc, scr, true);
		return error;
	}

	const size_t doff = scr->map_size - DESC_BYTES;
	const paddr_t pa = scr->segs[0].ds_addr;
	scr->dma_desc = (struct lcd_dma_descriptor *)(scr->buf_va + doff);
	scr->dma_desc_pa = pa + doff;
	struct lcd_dma_descriptor *d = scr->dma_desc;
	d[0] = lcd_dma_descriptor{(uint32_t)scr->dma_desc_pa, (uint32_t)pa, 0, (uint32_t)len};
	if (pal != 0) {
		auto *p = (uint16_t *)(scr->buf_va + doff - pal);
		if (depth == 4 || depth == 8) {
			memcpy(p, basic_color_map, sizeof(basic_color_map));
			for (size_t i = 16; i < pal / 2; i++)
				p[i] = 0xFFFF;
		}
		d[2] = lcd_dma_descriptor{(uint32_t)scr->dma_desc_pa, (uint32_t)(pa + doff - pal), 0,
		    (uint32_t)pal | LDCMD_PAL};
	}
	if (g->panel_info & LCDPANEL_DUAL) {
		d[1] = lcd_dma_descriptor{(uint32_t)scr->dma_desc_pa + 16, (uint32_t)(pa + len / 2), 0,
		    (uint32_t)(len / 2)};
		d[0].ldcmd = (uint32_t)(len / 2);
	}
	LIST_INSERT_HEAD(&sc->screens, scr, link);
	sc->n_screens++;
	*scrpp = scr;
	return 0;
}

void
pxa2x0_lcd_start_dma(struct pxa2x0_lcd_softc *sc, struct pxa2x0_lcd_screen *scr)
{
	bus_dmamap_sync(sc->dma_tag, scr->dma, 0, scr->map_size, BUS_DMASYNC_PREWRITE);
	const int s = splhigh();
	wr(sc, LCDC_LCCR3, (rd(sc, LCDC_LCCR3) & ~LCCR3_BPP_MASK) |
	    pxa2x0_lcd_depth_code(scr->depth));
	wr(sc, LCDC_FDADR0, (uint32_t)(scr->depth < 16 ? scr->dma_desc_pa + 32 :
	    scr->dma_desc_pa));
	wr(sc, LCDC_FDADR1, (uint32_t)scr->dma_desc_pa + 16);
	wr(sc, LCDC_LCSR, 0);
	delay(1000);
	wr(sc, LCDC_LCCR0, rd(sc, LCDC_LCCR0) | LCCR0_ENB);
	splx(s);
}

void
pxa2x0_lcd_stop_dma(struct pxa2x0_lcd_softc *sc)
{
	wr(sc, LCDC_LCCR0, rd(sc, LCDC_LCCR0) | LCCR0_DIS);
	for (int i = 0; i < 100000 && (rd(sc, LCDC_LCCR0) & LCCR0_ENB); i++)
		delay(1);
	wr(sc, LCDC_LCCR0, rd(sc, LCDC_LCCR0) & ~LCCR0_DIS);
}

int
pxa2x0_lcd_show_screen(void *v, void *cookie, int, void (*)(void *, int, int), void *)
{
	auto *sc = (struct pxa2x0_lcd_softc *)v;
	auto *scr = (struct pxa2x0_lcd_screen *)cookie;
	if (scr == sc->active)
		return 0;
	if (sc->active != nullptr)
		pxa2x0_lcd_stop_dma(sc);
	pxa2x0_lcd_start_dma(sc, scr);
	sc->active = scr;
	return 0;
}

int
pxa2x0_lcd_cnattach(struct wsscreen_descr *descr, const struct lcd_panel_geometry *geom)
{
	pxa2x0_lcd_console.is_console = 1;
	pxa2x0_lcd_console.descr = descr;
	pxa2x0_lcd_console.geom = geom;
	return 0;
}

int
pxa2x0_lcd_setup_wsscreen(struct wsscreen_descr *descr, const struct lcd_panel_geometry *geom,
    const char *fontname)
{
	struct pxa2x0_lcd_screen scr = {};
	scr.depth = (int)(intptr_t)descr->modecookie;
	screen_rinfo(&scr, geom);
	struct rasops_info *ri = &scr.rinfo;
	int cookie = -1;
	if (fontname != nullptr) {
		wsfont_init();
		cookie = wsfont_find(fontname, 0, 0, 0, WSDISPLAY_FONTORDER_L2R,
		    WSDISPLAY_FONTORDER_L2R, WSFONT_FIND_BITMAP);
		if (cookie < 0 || wsfont_lock(cookie, &ri->ri_font) != 0)
			return -1;
		ri->ri_font_cookie = cookie;
	}
	// No buffer yet: only the grid is wanted.
	ri->ri_bits = nullptr;
	if (rasops_init(ri, 100, 100) != 0)
		return -1;
	copy_back(descr, ri);
	return cookie;
}

// A screen type's depth rides in its mode cookie.
int
pxa2x0_lcd_alloc_screen(void *v, const struct wsscreen_descr *type, void **cookiep, int *curxp,
    int *curyp, long *attrp)
{
	auto *sc = (struct pxa2x0_lcd_softc *)v;
	struct pxa2x0_lcd_screen *scr;
	const int depth = (int)(intptr_t)type->modecookie;
	const int error = pxa2x0_lcd_new_screen(sc, depth, &scr);
	if (error != 0)
		return error;
	screen_rinfo(scr, sc->geometry);
	if (rasops_init(&scr->rinfo, type->nrows, type->ncols) != 0) {
		pxa2x0_lcd_free_screen(sc, scr);
		return ENOMEM;
	}
	scr->rinfo.ri_ops.allocattr(&scr->rinfo, 0, 0, 0, attrp);
	*cookiep = scr;
	*curxp = 0;
	*curyp = 0;
	return 0;
}

void
pxa2x0_lcd_free_screen(void *v, void *cookie)
{
	auto *sc = (struct pxa2x0_lcd_softc *)v;
	auto *scr = (struct pxa2x0_lcd_screen *)cookie;
	LIST_REMOVE(scr, link);
	sc->n_screens--;
	if (scr == sc->active) {
		sc->active = nullptr;
		printf("lcd_free on active screen\n");
		pxa2x0_lcd_stop_dma(sc);
	}
	release(sc, scr, true);
}

int
pxa2x0_lcd_ioctl(void *v, void *, u_long cmd, void *data, int, struct lwp *)
{
	auto *sc = (struct pxa2x0_lcd_softc *)v;
	struct pxa2x0_lcd_screen *scr = sc->active;
	switch (cmd) {
	case WSDISPLAYIO_GTYPE:
		*(u_int *)data = WSDISPLAY_TYPE_PXALCD;
		return 0;
	case WSDISPLAYIO_GVIDEO: {
		const uint32_t c0 = rd(sc, LCDC_LCCR0);
		*(u_int *)data = (c0 & LCCR0_ENB) && !(c0 & LCCR0_DIS) ? WSDISPLAYIO_VIDEO_ON :
		    WSDISPLAYIO_VIDEO_OFF;
		return 0;
	}
	case WSDISPLAYIO_LINEBYTES:
		// Both read the active screen: none after it was freed.
		if (scr == nullptr)
			return EINVAL;
		*(u_int *)data = (u_int)scr->rinfo.ri_stride;
		return 0;
	case WSDISPLAYIO_GINFO: {
		if (scr == nullptr)
			return EINVAL;
		auto *fb = (struct wsdisplay_fbinfo *)data;
		fb->height = (u_int)sc->geometry->panel_height;
		fb->width = (u_int)sc->geometry->panel_width;
		fb->depth = (u_int)scr->depth;
		fb->cmsize = 0;
		return 0;
	}
	case WSDISPLAYIO_SVIDEO:
		return 0;
	}
	return EPASSTHROUGH;
}

paddr_t
pxa2x0_lcd_mmap(void *v, void *, off_t off, int prot)
{
	auto *sc = (struct pxa2x0_lcd_softc *)v;
	struct pxa2x0_lcd_screen *scr = sc->active;
	if (scr == nullptr || off < 0 ||
	    off >= (off_t)scr->rinfo.ri_height * scr->rinfo.ri_stride)
		return (paddr_t)-1;
	return bus_dmamem_mmap(sc->dma_tag, scr->segs, scr->nsegs, off, prot,
	    BUS_DMA_WAITOK | (pxa2x0_lcd_writethrough ? 0 : BUS_DMA_COHERENT));
}

int
lcdintr(void *arg)
{
	auto *sc = (struct pxa2x0_lcd_softc *)arg;
	wr(sc, LCDC_LCSR, rd(sc, LCDC_LCSR));
	return 1;
}

void
pxa2x0_lcd_suspend(struct pxa2x0_lcd_softc *sc)
{
	if (sc->active != nullptr) {
		pxa2x0_lcd_stop_dma(sc);
		pxa2x0_clkman_config(CKEN_LCD, false);
	}
}

void
pxa2x0_lcd_resume(struct pxa2x0_lcd_softc *sc)
{
	if (sc->active != nullptr) {
		pxa2x0_lcd_initialize(sc, sc->geometry);
		pxa2x0_lcd_start_dma(sc, sc->active);
	}
}

void
pxa2x0_lcd_power(int why, void *v)
{
	auto *sc = (struct pxa2x0_lcd_softc *)v;
	if (why == 0)
		pxa2x0_lcd_resume(sc);
	else if (why == 1 || why == 2)
		pxa2x0_lcd_suspend(sc);
}

void
pxa2x0_lcd_attach_sub(struct pxa2x0_lcd_softc *sc, const struct pxa2x0_lcd_attach *pa,
    const struct lcd_panel_geometry *geom)
{
	printf(": PXA2x0 LCD controller\n");
	LIST_INIT(&sc->screens);
	sc->n_screens = 0;
	sc->active = nullptr;
	sc->iot = pa->iot;
	int error = bus_space_map(sc->iot, pa->addr, PXA2X0_LCDC_SIZE, 0, &sc->ioh);
	if (error != 0) {
		printf("%s: failed to map registers (errno=%d)\n", device_xname(sc->dev), error);
		return;
	}
	sc->ih = pxa2x0_intr_establish(pa->intr, LCD_IPL, lcdintr, sc);
	if (sc->ih == nullptr) {
		printf("%s: unable to establish interrupt at irq %d\n", device_xname(sc->dev),
		    pa->intr);
		return;
	}
	wr(sc, LCDC_LCCR0, 0);
	pxa2x0_lcd_initialize(sc, geom);
	if (!pxa2x0_lcd_console.is_console)
		return;
	struct wsscreen_descr *descr = pxa2x0_lcd_console.descr;
	struct pxa2x0_lcd_screen *scr;
	error = pxa2x0_lcd_new_screen(sc, (int)(intptr_t)descr->modecookie, &scr);
	if (error != 0) {
		printf("%s: unable to create new screen (errno=%d)", device_xname(sc->dev), error);
		return;
	}
	screen_rinfo(scr, geom);
	const int rows = descr->nrows ? descr->nrows : 100;
	const int cols = descr->ncols ? descr->ncols : 100;
	rasops_init(&scr->rinfo, rows, cols);
	copy_back(descr, &scr->rinfo);
	descr->textops = &pxa2x0_lcd_emulops;
	long attr;
	scr->rinfo.ri_ops.allocattr(&scr->rinfo, 0, 0, 0, &attr);
	pxa2x0_lcd_start_dma(sc, scr);
	sc->active = scr;
	wsdisplay_cnattach(descr, scr, 0, 0, attr);
	printf("%s: console\n", device_xname(sc->dev));
}
