// The S3C24x0's LCD controller: the panel's registers, DMA screens, the
// display's access and painting routines.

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
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/s3c24x0_lcd.h"

namespace {

// Upper limit of a frame buffer's DMA map; a larger buffer cannot be loaded into it, so creating
// such a screen fails.
constexpr bus_size_t MAX_MAP = 2 * 1024 * 1024;
constexpr int WSDISPLAY_TYPE_UNKNOWN = 0;

uint32_t
rd(struct s3c24x0_lcd_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->iot, sc->ioh, r);
}

void
wr(struct s3c24x0_lcd_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->iot, sc->ioh, r, v);
}

bool
is_tft(const struct s3c24x0_lcd_panel_info *pi)
{
	return (pi->lcdcon1 & LCDCON1_PNRMODE) == LCDCON1_PNRMODE_TFT;
}

// The pixel mode of a depth on an STN and on a TFT panel; -1 where none.
struct depth_mode {
	// The mode values already stand in their LCDCON1 position, bits 1 to 4, and are or'ed in
	// without a shift. The rows for 12 and 24 serve no screen from s3c24x0_lcd_new_screen, which
	// refuses those depths.
	int	depth;
	int	stn, tft;
};
constexpr struct depth_mode depth_modes[] = {
	{1, 0x00, 0x10}, {2, 0x02, 0x12}, {4, 0x04, 0x14}, {8, 0x06, 0x16},
	{12, 0x08, -1}, {16, -1, 0x18}, {24, -1, 0x1a},
};

// The sixteen console colours in 5:6:5.
constexpr uint16_t palette8[16] = {
	0x0000, 0xc000, 0x0600, 0xc600, 0x0018, 0xc018, 0x0618, 0xe71c,
	0xc618, 0xf800, 0x07e0, 0xffe0, 0x001f, 0xf81f, 0x07ff, 0xffff,
};

// The smallest power of two that is at least 1 MB and at least size.
bus_size_t
buffer_align(size_t size)
{
	// A buffer no longer than its alignment cannot cross a boundary of that size. A 240 x 320
	// screen at 16 bits takes 153600 bytes and gets 1 MB; one of 1.5 MB gets 2 MB.
	bus_size_t a = 1024 * 1024;
	while (a < size)
		a <<= 1;
	return a;
}

// Also undoes a half-built screen: the record starts zeroed, so each test skips a step that was
// not reached. The record goes last because it holds the map, address and segments the earlier
// steps need. The screen must not be on the list when this runs.
void
release(struct s3c24x0_lcd_softc *sc, struct s3c24x0_lcd_screen *scr)
{
	if (scr->dma != nullptr) {
		bus_dmamap_unload(sc->dma_tag, scr->dma);
		bus_dmamap_destroy(sc->dma_tag, scr->dma);
	}
	if (scr->buf_va != nullptr)
		bus_dmamem_unmap(sc->dma_tag, scr->buf_va, scr->buf_size);
	if (scr->nsegs > 0)
		bus_dmamem_free(sc->dma_tag, scr->segs, scr->nsegs);
	kmem_free(scr, sizeof(*scr));
}

// The cookie wscons passes is the screen itself. Each wrapper below swaps it for the embedded
// rasops_info, whose ri_ops are filled by rasops_init in s3c24x0_lcd_alloc_screen; before that the
// wrappers have nothing to call.
#define RI(c) (&((struct s3c24x0_lcd_screen *)(c))->rinfo)

void
s3c24x0_lcd_cursor(void *c, int on, int row, int col)
{
	RI(c)->ri_ops.cursor(RI(c), on, row, col);
}

int
s3c24x0_lcd_mapchar(void *c, int uc, u_int *glyph)
{
	return RI(c)->ri_ops.mapchar(RI(c), uc, glyph);
}

void
s3c24x0_lcd_putchar(void *c, int row, int col, u_int uc, long attr)
{
	RI(c)->ri_ops.putchar(RI(c), row, col, uc, attr);
}

void
s3c24x0_lcd_copycols(void *c, int row, int src, int dst, int n)
{
	RI(c)->ri_ops.copycols(RI(c), row, src, dst, n);
}

void
s3c24x0_lcd_erasecols(void *c, int row, int col, int n, long attr)
{
	RI(c)->ri_ops.erasecols(RI(c), row, col, n, attr);
}

void
s3c24x0_lcd_copyrows(void *c, int src, int dst, int n)
{
	RI(c)->ri_ops.copyrows(RI(c), src, dst, n);
}

void
s3c24x0_lcd_eraserows(void *c, int row, int n, long attr)
{
	RI(c)->ri_ops.eraserows(RI(c), row, n, attr);
}

int
s3c24x0_lcd_alloc_attr(void *c, int fg, int bg, int flags, long *attr)
{
	return RI(c)->ri_ops.allocattr(RI(c), fg, bg, flags, attr);
}

#undef RI

void
fill_fbconf(const struct s3c24x0_lcd_softc *sc, struct s3c24x0_lcd_fbconf *fb)
{
	const struct s3c24x0_lcd_panel_info *pi = sc->panel_info;
	// Saved first, since the record being cleared is also the one that carries the request's
	// index.
	const uint16_t index = fb->index;
	memset(fb, 0, sizeof(*fb));
	fb->index = index;
	fb->nconfs = 1;
	fb->klass = 3;
	strlcpy(fb->name, "S3C24X0 LCD", sizeof(fb->name));
	strlcpy(fb->conf_name, "default", sizeof(fb->conf_name));
	fb->height = pi->panel_height;
	fb->width = pi->panel_width;
	// Two bytes a pixel: a 240 pixel panel gives 480.
	fb->bytes_per_line = (uint16_t)(pi->panel_width * 2);
	fb->bits_per_pixel = 16;
	fb->pixels_per_unit = 1;
	fb->pack_width = 16;
	fb->access = 2;
	// Width and shift pairs: red 5 bits at 11, green 6 at 5, blue 5 at 0.
	const uint16_t rgb[6] = {5, 11, 6, 5, 5, 0};
	memcpy(fb->rgb, rgb, sizeof(rgb));
}

} // namespace

// 240 x 320 TFT, 5:6:5 pixels, inverted VLINE and VFRAME.
const struct s3c24x0_lcd_panel_info samsung_LTS350Q1 = {
	240, 320, 10000000, LCDCON1_PNRMODE_TFT, 0x014fc081, 0x00300002, 0x3, 0xb00, 0x7,
};

const struct wsdisplay_emulops s3c24x0_lcd_emulops = {
	s3c24x0_lcd_cursor, s3c24x0_lcd_mapchar, s3c24x0_lcd_putchar, s3c24x0_lcd_copycols,
	s3c24x0_lcd_erasecols, s3c24x0_lcd_copyrows, s3c24x0_lcd_eraserows,
	s3c24x0_lcd_alloc_attr, nullptr,
};

// The text screen types the boards' panels offer, each board in its order.
const struct s3c24x0_wsscreen_descr s3c24x0_lcd_bpp8_30x32 = {
	{"30x32bpp8", 30, 32, &s3c24x0_lcd_emulops, 8, 10, WSSCREEN_WSCOLORS, nullptr}, 8};
// Columns and rows times the font size give the pixels: 40 x 8 by 25 x 16 is 320 x 400. Where that
// exceeds the panel, s3c24x0_lcd_alloc_screen makes the buffer the larger size.
const struct s3c24x0_wsscreen_descr s3c24x0_lcd_bpp8_40x25 = {
	{"40x25bpp8", 40, 25, &s3c24x0_lcd_emulops, 8, 16, WSSCREEN_WSCOLORS, nullptr}, 8};
const struct s3c24x0_wsscreen_descr s3c24x0_lcd_bpp16_30x32 = {
	{"30x32bpp16", 30, 32, &s3c24x0_lcd_emulops, 8, 10, WSSCREEN_WSCOLORS, nullptr}, 16};
const struct s3c24x0_wsscreen_descr s3c24x0_lcd_bpp16_30x20 = {
	{"30x20bpp16", 30, 20, &s3c24x0_lcd_emulops, 8, 16, WSSCREEN_WSCOLORS, nullptr}, 16};

const struct wsdisplay_accessops s3c24x0_lcd_accessops = {
	s3c24x0_lcd_ioctl, s3c24x0_lcd_mmap, s3c24x0_lcd_alloc_screen, s3c24x0_lcd_free_screen,
	s3c24x0_lcd_show_screen, nullptr, nullptr, nullptr,
};

// The list and flags are set before the mapping, so they are valid even when it fails. The tag and
// handle must be in place before the first wr.
void
s3c24x0_lcd_attach_sub(struct s3c24x0_lcd_softc *sc, const struct s3c24x0_lcd_attach_args *aa,
    const struct s3c24x0_lcd_panel_info *pi)
{
	LIST_INIT(&sc->screens);
	sc->n_screens = 0;
	sc->active = nullptr;
	sc->lcd_on = 0;
	const int error = bus_space_map(aa->iot, aa->addr, S3C24X0_LCDC_SIZE, 0, &sc->ioh);
	if (error != 0) {
		printf(": failed to map registers %d", error);
		return;
	}
	sc->iot = aa->iot;
	sc->dma_tag = aa->dmat;
	wr(sc, LCDC_LCDINTMSK, 0x3);
	s3c24x0_set_lcd_panel_info(sc, pi);
}

// Loads the panel's fixed values and leaves video off; s3c24x0_lcd_start_dma later adds what
// depends on the screen. It needs sc_hclk, which the SoC bus sets before its children attach.
void
s3c24x0_set_lcd_panel_info(struct s3c24x0_lcd_softc *sc, const struct s3c24x0_lcd_panel_info *pi)
{
	sc->panel_info = pi;
	// With a 100 MHz hclk and a 10 MHz pixel clock c is 10, so a TFT panel gets 10 / 2 - 1 = 4 and
	// an STN panel 5. STN values are held at 2 or more.
	const int c = s3c2xx0_softc->sc_hclk / (int)pi->pixel_clock;
	const int clkval = is_tft(pi) ? c / 2 - 1 : MAX(c / 2, 2);
	// Any divider or enable bit in the panel's own lcdcon1 is dropped, so the computed divider
	// stands alone and the output cannot start before a buffer is set.
	wr(sc, LCDC_LCDCON1, (pi->lcdcon1 & ~(LCDCON1_CLKVAL | LCDCON1_ENVID)) |
	    ((uint32_t)clkval << LCDCON1_CLKVAL_SHIFT & LCDCON1_CLKVAL));
	wr(sc, LCDC_LCDCON2, pi->lcdcon2);
	wr(sc, LCDC_LCDCON3, pi->lcdcon3);
	wr(sc, LCDC_LCDCON4, pi->lcdcon4);
	wr(sc, LCDC_LCDCON5, pi->lcdcon5);
	wr(sc, LCDC_LPCSEL, pi->lpcsel);
}

// Builds a cleared buffer in one contiguous segment and puts the screen on the list only once
// every step has worked. Returns null for an unsupported depth or a failed allocation, with
// nothing left behind.
struct s3c24x0_lcd_screen *
s3c24x0_lcd_new_screen(struct s3c24x0_lcd_softc *sc, int width, int height, int depth)
{
	switch (depth) {
	case 1: case 2: case 4: case 8: {
		// Pads the row to whole 16-bit units, the unit the address registers count in. At depth 8,
		// n is 2 and a width of 241 becomes 242; at depth 1, n is 16 and it becomes 256.
		const int n = 16 / depth;
		width = (width + n - 1) / n * n;
		break;
	}
	case 16:
		break;
	default:
		aprint_error("%s: Unknown depth (%d)\n", device_xname(sc->dev), depth);
		return nullptr;
	}
	// During early boot nothing may sleep, so the allocation can fail and null has to be handled.
	// The zeroing is what lets release tell which parts exist.
	auto *scr = (struct s3c24x0_lcd_screen *)kmem_zalloc(sizeof(struct s3c24x0_lcd_screen),
	    cold ? KM_NOSLEEP : KM_SLEEP);
	if (scr == nullptr)
		return nullptr;
	scr->depth = depth;
	scr->stride = depth * width / 8;
	scr->buf_size = (size_t)scr->stride * (size_t)height;
	printf("%s: Allocating LCD frame buffer of size %ld\n", device_xname(sc->dev),
	    (long)scr->buf_size);
	const int wait = cold ? BUS_DMA_NOWAIT : BUS_DMA_WAITOK;
	int error = bus_dmamem_alloc(sc->dma_tag, scr->buf_size, buffer_align(scr->buf_size), 0,
	    scr->segs, 1, &scr->nsegs, wait);
	void *va = nullptr;
	if (error == 0)
		error = bus_dmamem_map(sc->dma_tag, scr->segs, scr->nsegs, scr->buf_size, &va,
		    wait | BUS_DMA_COHERENT);
	if (error == 0) {
		scr->buf_va = (uint8_t *)va;
		memset(scr->buf_va, 0, scr->buf_size);
		error = bus_dmamap_create(sc->dma_tag, MAX_MAP, 1, MAX_MAP, 0, wait, &scr->dma);
	}
	if (error == 0) {
		error = bus_dmamap_load(sc->dma_tag, scr->dma, scr->buf_va, scr->buf_size, nullptr,
		    wait);
		if (error != 0) {
			// The map exists but was never loaded. It is destroyed here and cleared so that
			// release does not try to unload it.
			bus_dmamap_destroy(sc->dma_tag, scr->dma);
			scr->dma = nullptr;
		}
	}
	if (error != 0) {
		release(sc, scr);
		return nullptr;
	}
	LIST_INSERT_HEAD(&sc->screens, scr, link);
	sc->n_screens++;
	return scr;
}

// Points the controller at a screen and turns video on. Returns -1, before any register is
// touched, when the panel type has no mode for the depth. The size comes from rinfo, so
// s3c24x0_lcd_alloc_screen must have filled it.
int
s3c24x0_lcd_start_dma(struct s3c24x0_lcd_softc *sc, struct s3c24x0_lcd_screen *scr)
{
	const struct s3c24x0_lcd_panel_info *pi = sc->panel_info;
	const bool tft = is_tft(pi);
	int mode = -1;
	for (const struct depth_mode &d : depth_modes)
		if (d.depth == scr->depth)
			mode = tft ? d.tft : d.stn;
	if (mode < 0)
		return -1;
	// The mask clears the enable bit along with the old mode, so the addresses and sizes below
	// change while video is off; the last LCDCON1 write turns it on again.
	const uint32_t con1 = (rd(sc, LCDC_LCDCON1) & ~0x1fu) | (uint32_t)mode;
	wr(sc, LCDC_LCDCON1, con1);

	const int width = scr->rinfo.ri_width;
	const int height = scr->rinfo.ri_height;
	const int n = scr->depth < 16 ? 16 / scr->depth : 1;
	// The horizontal size less one, rounded up to whole 16-bit units: 240 pixels give 239.
	const uint32_t hozval = (uint32_t)(n * ((width + n - 1) / n) - 1);
	wr(sc, LCDC_LCDCON3, (pi->lcdcon3 & ~LCDCON3_HOZVAL) |
	    (hozval << LCDCON3_HOZVAL_SHIFT & LCDCON3_HOZVAL));

	const paddr_t pa = scr->segs[0].ds_addr;
	// Addresses are in 16-bit units, hence the shift. The end is one past the last row: 480 bytes
	// x 320 rows put it 0x25800 bytes after the start. Dual-scan panels get no end address here.
	wr(sc, LCDC_LCDSADDR1, (uint32_t)(pa >> 1));
	if ((pi->lcdcon1 & LCDCON1_PNRMODE) != LCDCON1_PNRMODE_DUALSTN4)
		wr(sc, LCDC_LCDSADDR2, (uint32_t)((pa + (paddr_t)scr->stride * (paddr_t)height) >> 1));
	// Units shown in a row, then units to skip to the next. At depth 16 and width 240 the page is
	// 240; a stride of 480 bytes is also 240 units, so the skip is 0.
	const uint32_t page = (uint32_t)(scr->depth * width / 16);
	wr(sc, LCDC_LCDSADDR3, page | ((uint32_t)scr->stride / 2 - page) << LCDSADDR3_OFFSIZE_SHIFT);

	// Both swap bits are cleared first because the previous screen may have had another depth. The
	// swap makes the pixel at the lowest address come out first.
	uint32_t con5 = rd(sc, LCDC_LCDCON5) & ~(LCDCON5_HWSWP | LCDCON5_BSWP);
	if (scr->depth == 2 || scr->depth == 4 || scr->depth == 8)
		con5 |= LCDCON5_BSWP;
	else if (scr->depth == 16)
		con5 |= LCDCON5_HWSWP;
	wr(sc, LCDC_LCDCON5, con5);

	if (scr->depth == 1) {
		wr(sc, LCDC_PALETTE, 0x0000);
		wr(sc, LCDC_PALETTE + 4, 0xe71c);
	} else if (scr->depth == 8) {
		// Palette entries lie 4 bytes apart. Just the sixteen console colours are loaded; the
		// other entries keep their contents.
		for (bus_size_t i = 0; i < __arraycount(palette8); i++)
			wr(sc, LCDC_PALETTE + 4 * i, palette8[i]);
	}

	wr(sc, LCDC_LCDCON1, con1 | LCDCON1_ENVID);
	sc->lcd_on = 1;
	return 0;
}

void
s3c24x0_lcd_stop_dma(struct s3c24x0_lcd_softc *sc)
{
	wr(sc, LCDC_LCDCON1, rd(sc, LCDC_LCDCON1) & ~LCDCON1_ENVID);
	sc->lcd_on = 0;
}

void
s3c24x0_lcd_power(struct s3c24x0_lcd_softc *sc, int on)
{
	// Read and modified, not rebuilt, so the swap bits chosen for the current depth survive.
	const uint32_t con5 = rd(sc, LCDC_LCDCON5);
	wr(sc, LCDC_LCDCON5, on ? con5 | LCDCON5_PWREN : con5 & ~LCDCON5_PWREN);
}

int
s3c24x0_lcd_show_screen(void *v, void *cookie, int, void (*)(void *, int, int), void *)
{
	auto *sc = (struct s3c24x0_lcd_softc *)v;
	auto *scr = (struct s3c24x0_lcd_screen *)cookie;
	// Being active is not enough: after video was switched off the screen is still active but
	// lcd_on is 0, and it has to be programmed again.
	if (scr == sc->active && sc->lcd_on)
		return 0;
	// The old screen's DMA stops before the registers move to the new buffer, and panel power
	// comes last. The switch is finished on return, so the callback is not used.
	if (sc->active != nullptr)
		s3c24x0_lcd_stop_dma(sc);
	s3c24x0_lcd_start_dma(sc, scr);
	sc->active = scr;
	s3c24x0_lcd_power(sc, 1);
	return 0;
}

int
s3c24x0_lcd_alloc_screen(void *v, const struct wsscreen_descr *_type, void **cookiep,
    int *curxp, int *curyp, long *attrp)
{
	auto *sc = (struct s3c24x0_lcd_softc *)v;
	auto *type = (const struct s3c24x0_wsscreen_descr *)_type;
	const struct s3c24x0_lcd_panel_info *pi = sc->panel_info;
	// The buffer covers at least the panel: 30 columns of 8 by 32 rows of 10 make exactly 240 x
	// 320.
	const int width = MAX((int)pi->panel_width, type->c.ncols * type->c.fontwidth);
	const int height = MAX((int)pi->panel_height, type->c.nrows * type->c.fontheight);
	struct s3c24x0_lcd_screen *scr = s3c24x0_lcd_new_screen(sc, width, height, type->depth);
	if (scr == nullptr)
		return -1;

	struct rasops_info *ri = &scr->rinfo;
	ri->ri_flags = 0;
	ri->ri_depth = scr->depth;
	ri->ri_bits = scr->buf_va;
	// Derived from the stride, so it includes the padding added by s3c24x0_lcd_new_screen: 480 x 8
	// / 16 = 240.
	ri->ri_width = scr->stride * 8 / scr->depth;
	ri->ri_height = height;
	ri->ri_stride = scr->stride;
	if (type->c.fontwidth != 0 && type->c.fontheight != 0) {
		wsfont_init();
		const int cookie = wsfont_find(nullptr, type->c.fontwidth, type->c.fontheight, 0,
		    WSDISPLAY_FONTORDER_L2R, WSDISPLAY_FONTORDER_L2R, WSFONT_FIND_BITMAP);
		// The lock holds the font while this screen paints with it; s3c24x0_lcd_free_screen gives
		// it up through the saved cookie.
		if (cookie > 0 && wsfont_lock(cookie, &ri->ri_font) == 0)
			ri->ri_font_cookie = cookie;
		else
			ri->ri_font = nullptr;
	}
	// Needs the depth, size, stride and font set above, and fills ri_ops, which the allocattr call
	// after it uses.
	rasops_init(ri, type->c.nrows, type->c.ncols);
	ri->ri_ops.allocattr(ri, 0, 0, 0, attrp);
	// A smaller text area than asked for is only reported; the screen is still returned.
	if (ri->ri_rows != type->c.nrows || ri->ri_cols != type->c.ncols)
		printf("%s: can't allocate a screen with requested size:%d x %d -> %d x %d\n",
		    device_xname(sc->dev), type->c.ncols, type->c.nrows, ri->ri_cols, ri->ri_rows);
	*cookiep = scr;
	*curxp = 0;
	*curyp = 0;
	return 0;
}

void
s3c24x0_lcd_free_screen(void *v, void *cookie)
{
	auto *sc = (struct s3c24x0_lcd_softc *)v;
	auto *scr = (struct s3c24x0_lcd_screen *)cookie;
	LIST_REMOVE(scr, link);
	sc->n_screens--;
	// An active screen is taken off the controller before its memory is released; otherwise the
	// DMA would go on reading freed pages.
	if (scr == sc->active) {
		sc->active = nullptr;
		s3c24x0_lcd_stop_dma(sc);
		s3c24x0_lcd_power(sc, 0);
	}
	if (scr->rinfo.ri_font != nullptr && scr->rinfo.ri_font_cookie > 0)
		wsfont_unlock(scr->rinfo.ri_font_cookie);
	release(sc, scr);
}

paddr_t
s3c24x0_lcd_mmap(void *v, void *, off_t offset, int prot)
{
	auto *sc = (struct s3c24x0_lcd_softc *)v;
	struct s3c24x0_lcd_screen *scr = sc->active;
	// Only the screen being shown can be mapped; without one the result is -1.
	if (scr == nullptr)
		return (paddr_t)-1;
	return bus_dmamem_mmap(sc->dma_tag, scr->segs, scr->nsegs, offset, prot,
	    BUS_DMA_WAITOK | BUS_DMA_COHERENT);
}

int
s3c24x0_lcd_ioctl(void *v, void *, u_long cmd, void *data, int, struct lwp *)
{
	auto *sc = (struct s3c24x0_lcd_softc *)v;
	const struct s3c24x0_lcd_panel_info *pi = sc->panel_info;
	switch (cmd) {
	case WSDISPLAYIO_GTYPE:
		*(u_int *)data = WSDISPLAY_TYPE_UNKNOWN;
		return 0;
	case WSDISPLAYIO_GVIDEO:
		*(u_int *)data = (u_int)sc->lcd_on;
		return 0;
	case WSDISPLAYIO_LINEBYTES:
		*(u_int *)data = (u_int)pi->panel_width * 2;
		return 0;
	case WSDISPLAYIO_GINFO: {
		auto *fb = (struct wsdisplay_fbinfo *)data;
		fb->height = pi->panel_height;
		fb->width = pi->panel_width;
		fb->depth = 16;
		fb->cmsize = 0;
		return 0;
	}
	case WSDISPLAYIO_SVIDEO:
		if (*(const int *)data == WSDISPLAYIO_VIDEO_ON) {
			// Switching off leaves sc->active set, so switching on brings the same screen back.
			// With none active the list head is taken, the screen created last.
			struct s3c24x0_lcd_screen *scr =
			    sc->active != nullptr ? sc->active : LIST_FIRST(&sc->screens);
			if (scr == nullptr)
				return ENXIO;
			return s3c24x0_lcd_show_screen(sc, scr, 1, nullptr, nullptr);
		}
		s3c24x0_lcd_stop_dma(sc);
		s3c24x0_lcd_power(sc, 0);
		return 0;
	case S3C24X0_LCD_GCONF: {
		auto *fb = (struct s3c24x0_lcd_fbconf *)data;
		if (fb->index != 0 && fb->index != 0xffff)
			return EINVAL;
		fill_fbconf(sc, fb);
		return 0;
	}
	}
	// Tells the caller that the request was not handled here, as opposed to having failed.
	return EPASSTHROUGH;
}
