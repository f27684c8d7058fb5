// The LCD controller on the SoC model's: panel timing, screens' buffers
// and descriptors as the model's channel fetches them (its palette and
// frame), switching screens, the display requests, and text painted into
// the frame the panel scans.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "sys/timetc.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"
#include "arch/arm/xscale/pxa2x0_gpio.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/pxa2x0_lcd.h"
#include "dev/wsfont/wsfont.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/ktest.h"

namespace {

// Shared by all the tests here and rebuilt by attach(), so a test that needs a controller calls
// that first.
struct pxa2x0_lcd_softc sc;
struct device lcd_dev;
struct arm32_bus_dma_tag dmat;

// Asks the model for one value. As the tests use it, 1 is the address of the scanned frame, 4 the
// count of register writes, 7 the status, and 0x100 + i palette entry i.
int64_t
model(int64_t what)
{
	return hw_test_hook("pxa_lcd", what);
}

// Turns an offset into a page number from the first segment alone and checks no bounds, so
// refusing offsets outside the frame is left to pxa2x0_lcd_mmap().
paddr_t
t_mmap(bus_dma_tag_t, bus_dma_segment_t *segs, int, off_t off, int, int)
{
	return (segs[0].ds_addr + (paddr_t)off) >> PAGE_SHIFT;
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
	// Clearing the softc gives each test zero screens and no active one.
	sc = {};
	lcd_dev = {};
	lcd_dev.dv_private = &sc;
	strlcpy(lcd_dev.dv_xname, "lcd0", sizeof(lcd_dev.dv_xname));
	sc.dev = &lcd_dev;
	// A copy of the shared tag, so that replacing its mmap function does not affect other users of
	// that tag.
	dmat = tsup_dma_tag;
	dmat._dmamem_mmap = t_mmap;
	sc.dma_tag = &dmat;
	const struct pxa2x0_lcd_attach pa = {&pxa2x0_bs_tag, PXA2X0_LCDC_BASE, PXA2X0_INT_LCD};
	// The captured text stays in pxa_env_console after this returns, and the tests compare it
	// there.
	pxa_env_capture(true);
	pxa2x0_lcd_attach_sub(&sc, &pa, &toshiba_LTM035);
	pxa_env_capture(false);
}

// Reads through the tag and handle that attaching stored in sc, so it is usable only after
// attach().
uint32_t
reg(bus_size_t r)
{
	return bus_space_read_4(sc.iot, sc.ioh, r);
}

struct wsscreen_descr
type_of(int depth)
{
	struct wsscreen_descr d = {};
	d.name = "test";
	// The depth itself is stored in the pointer; it is a number, never an address to follow.
	d.modecookie = (void *)(intptr_t)depth;
	return d;
}

} // namespace

KTEST(pxa2x0_lcd, attach_programs_the_panel_timing)
{
	attach();
	KT_EXPECT_STREQ(pxa_env_console, ": PXA2x0 LCD controller\n");
	KT_EXPECT_EQ(reg(LCDC_LCCR0), 0x300878u | 0x80u);
	// The low field is the width less one, 239 for 240 pixels; the next register holds 319 for 320
	// lines in the same way.
	KT_EXPECT_EQ(reg(LCDC_LCCR1), 239u | 3u << 10 | 3u << 16 | 7u << 24);
	KT_EXPECT_EQ(reg(LCDC_LCCR2), 319u | 2u << 10 | 3u << 16 | 2u << 24);
	// 4 in the field at bit 24 is the code for 16 bits per pixel, set before any screen exists.
	KT_EXPECT_EQ(reg(LCDC_LCCR3), 4u << 24 | 11u | 255u << 8 | 3u << 20);
	KT_EXPECT_EQ(reg(LCDC_LCCR4), 0u);
	KT_EXPECT(hw_test_hook("pxa_cken", 0) & 0x10000);
	KT_EXPECT_EQ(pxa2x0_gpio_get_function(74), (u_int)GPIO_ALT_FN_2_OUT);
	KT_EXPECT_EQ(pxa2x0_gpio_get_function(73), (u_int)GPIO_ALT_FN_2_OUT);
	// Attaching leaves the controller stopped; showing a screen starts it.
	KT_EXPECT_EQ(model(0), 0);
}

KTEST(pxa2x0_lcd, screens_take_their_frame_palette_and_descriptors)
{
	attach();
	// A frame takes two bytes a pixel up to depth 16, even for palette depths: 240 * 320 * 2 =
	// 153600. Depths 18 and 24 take four. Palette entries are two bytes each, so depth 8 needs 256
	// * 2 = 512.
	static const struct {
		int depth, error;
		size_t frame, palette;
		const char *message;
	} cases[] = {
		{16, 0, 153600, 0, ""}, {4, 0, 153600, 32, ""}, {8, 0, 153600, 512, ""},
		{18, 0, 307200, 0, ""}, {24, 0, 307200, 0, ""}, {1, 0, 153600, 4, ""},
		{19, EINVAL, 0, 0, "Not supported depth (19)\n"},
		{25, EINVAL, 0, 0, "Not supported depth (25)\n"},
		{3, EINVAL, 0, 0, "Unknown depth (3)\n"},
	};
	for (const auto &k : cases) {
		struct pxa2x0_lcd_screen *scr = nullptr;
		// Screens pile up over the loop, so the count is compared with its value before each call;
		// a refused depth must leave it unchanged.
		const int n = sc.n_screens;
		pxa_env_capture(true);
		KT_EXPECT_EQ(pxa2x0_lcd_new_screen(&sc, k.depth, &scr), k.error);
		pxa_env_capture(false);
		KT_EXPECT_STREQ(pxa_env_console, k.message);
		if (k.error != 0) {
			KT_EXPECT_EQ(sc.n_screens, n);
			continue;
		}
		KT_ASSERT(scr != nullptr);
		KT_EXPECT_EQ(sc.n_screens, n + 1);
		KT_EXPECT_EQ(scr->buf_size, k.frame);
		// The 48 bytes are three descriptors of 16. At depth 8 the sum is 153600 + 512 + 48 =
		// 154160, which rounds up to 155648 with 4096-byte pages.
		KT_EXPECT_EQ(scr->map_size, round_page(k.frame + k.palette + 48));
		const paddr_t pa = scr->segs[0].ds_addr;
		// The descriptors sit at the very end of the mapping and the palette right below them, so
		// the padding from rounding lies between frame and palette. At depth 8 they start at
		// 155600 and the palette at 155088.
		KT_EXPECT_EQ(scr->dma_desc_pa, pa + scr->map_size - 48);
		// The frame's descriptor names itself as the next one, so the same frame is fetched over
		// and over.
		KT_EXPECT_EQ(scr->dma_desc[0].fdadr, (uint32_t)scr->dma_desc_pa);
		KT_EXPECT_EQ(scr->dma_desc[0].fsadr, (uint32_t)pa);
		KT_EXPECT_EQ(scr->dma_desc[0].ldcmd, (uint32_t)k.frame);
		if (k.palette != 0) {
			KT_EXPECT_EQ(scr->dma_desc[2].fsadr, (uint32_t)(scr->dma_desc_pa - k.palette));
			// The extra bit marks the palette's descriptor; the frame's command word is the bare
			// length.
			KT_EXPECT_EQ(scr->dma_desc[2].ldcmd, (uint32_t)k.palette | 0x4000000u);
		}
	}
}

KTEST(pxa2x0_lcd, the_model_loads_the_palette_and_scans_the_shown_screen)
{
	attach();
	struct pxa2x0_lcd_screen *s8, *s16;
	KT_ASSERT_EQ(pxa2x0_lcd_new_screen(&sc, 8, &s8), 0);
	KT_ASSERT_EQ(pxa2x0_lcd_new_screen(&sc, 16, &s16), 0);
	KT_EXPECT_EQ(pxa2x0_lcd_show_screen(&sc, s8, 0, nullptr, nullptr), 0);
	KT_EXPECT_EQ(model(0), 1);
	KT_EXPECT_EQ(model(1), (int64_t)s8->segs[0].ds_addr);
	KT_EXPECT_EQ(model(2), 153600);
	KT_EXPECT_EQ(model(6), 8);
	KT_EXPECT_EQ(model(5), 1);
	// Only 16 colours are defined; the other 240 entries must be white.
	for (int i = 0; i < 256; i++)
		KT_EXPECT_EQ(model(0x100 + i), i < 16 ? basic_color_map[i] : 0xFFFF);
	// Showing it again does not touch the controller.
	const int64_t writes = model(4);
	KT_EXPECT_EQ(pxa2x0_lcd_show_screen(&sc, s8, 0, nullptr, nullptr), 0);
	KT_EXPECT_EQ(model(4), writes);
	// Switching to a screen without a palette must change both the frame address and the depth the
	// model sees.
	KT_EXPECT_EQ(pxa2x0_lcd_show_screen(&sc, s16, 0, nullptr, nullptr), 0);
	KT_EXPECT_EQ(model(1), (int64_t)s16->segs[0].ds_addr);
	KT_EXPECT_EQ(model(6), 16);
	KT_EXPECT_EQ(model(3), 2);
	KT_EXPECT_EQ(model(9), 0);
	u_int on = 0;
	KT_EXPECT_EQ(pxa2x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_GVIDEO, &on, 0, nullptr), 0);
	KT_EXPECT_EQ(on, 1u);
	// The disable completed with its status; the handler clears it.
	KT_EXPECT(model(7) & 1);
	// The handler is called directly, not through the interrupt controller; 1 means that it
	// claimed the interrupt.
	KT_EXPECT_EQ(lcdintr(&sc), 1);
	KT_EXPECT_EQ(model(7), 0);
}

KTEST(pxa2x0_lcd, text_lands_in_the_scanned_frame)
{
	attach();
	const struct wsscreen_descr t = type_of(16);
	void *cookie;
	int x, y;
	long attr;
	KT_ASSERT_EQ(pxa2x0_lcd_alloc_screen(&sc, &t, &cookie, &x, &y, &attr), 0);
	auto *scr = (struct pxa2x0_lcd_screen *)cookie;
	// Cells are 8 by 16 pixels: 240 / 8 = 30 columns and 320 / 16 = 20 rows.
	KT_EXPECT_EQ(scr->rinfo.ri_cols, 30);
	KT_EXPECT_EQ(scr->rinfo.ri_rows, 20);
	KT_ASSERT_EQ(pxa2x0_lcd_show_screen(&sc, scr, 0, nullptr, nullptr), 0);
	const struct wsdisplay_emulops *ops = &pxa2x0_lcd_emulops;
	long white;
	KT_ASSERT_EQ(ops->allocattr(scr, 7, 0, 0, &white), 0);
	u_int g;
	ops->mapchar(scr, 'A', &g);
	ops->putchar(scr, 2, 3, g, white);
	// The model's frame, through the buffer's mapping at the frame's
	// offset: every pixel of the cell is the glyph's bit in grey or black.
	const paddr_t off = (paddr_t)model(1) - scr->segs[0].ds_addr;
	KT_ASSERT_EQ(off, 0u);
	const struct wsdisplay_font *f = scr->rinfo.ri_font;
	// Glyphs lie one after another from firstchar, each 16 rows of stride bytes.
	const uint8_t *glyph = (const uint8_t *)f->data + (g - (u_int)f->firstchar) * 16 * f->stride;
	// 199/255 grey in 5-6-5.
	const uint16_t grey = (uint16_t)((199 >> 3) << 11 | (199 >> 2) << 5 | (199 >> 3));
	int bad = 0, lit = 0;
	for (int r = 0; r < 16; r++)
		for (int c = 0; c < 8; c++) {
			// The leftmost pixel is the glyph byte's top bit.
			const bool on = glyph[r] & (0x80 >> c);
			const uint8_t *p = scr->buf_va + off + (size_t)(2 * 16 + r) * 480 + (3 * 8 + c) * 2;
			const uint16_t v = (uint16_t)(p[0] | p[1] << 8);
			bad += v != (on ? grey : 0);
			lit += on;
		}
	KT_EXPECT_EQ(bad, 0);
	// A blank glyph would match a cell that was never painted, so some pixels have to be lit for
	// the comparison to mean anything.
	KT_EXPECT(lit > 10);
	u_int lb = 0;
	KT_EXPECT_EQ(pxa2x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_LINEBYTES, &lb, 0, nullptr), 0);
	KT_EXPECT_EQ(lb, 480u);
	struct wsdisplay_fbinfo fb = {};
	KT_EXPECT_EQ(pxa2x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_GINFO, &fb, 0, nullptr), 0);
	KT_EXPECT_EQ(fb.height, 320u);
	KT_EXPECT_EQ(fb.width, 240u);
	KT_EXPECT_EQ(fb.depth, 16u);
	// No colour map at this depth, as the pixels hold their colours directly.
	KT_EXPECT_EQ(fb.cmsize, 0u);
	u_int type = 0;
	KT_EXPECT_EQ(pxa2x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_GTYPE, &type, 0, nullptr), 0);
	KT_EXPECT_EQ(type, 47u);
	KT_EXPECT_EQ(pxa2x0_lcd_ioctl(&sc, nullptr, 0x12345678, &type, 0, nullptr), EPASSTHROUGH);
	// The frame's pages, and nothing past it.
	KT_EXPECT_EQ(pxa2x0_lcd_mmap(&sc, nullptr, 4096, 0),
	    (scr->segs[0].ds_addr + 4096) >> PAGE_SHIFT);
	// 320 * 480 is the first byte after the frame. It is refused although the buffer's mapping
	// runs on, since what follows is not pixels.
	KT_EXPECT_EQ(pxa2x0_lcd_mmap(&sc, nullptr, 320 * 480, 0), (paddr_t)-1);
	KT_EXPECT_EQ(pxa2x0_lcd_mmap(&sc, nullptr, -1, 0), (paddr_t)-1);
}

KTEST(pxa2x0_lcd, freeing_the_active_screen_leaves_none_and_its_requests_fail)
{
	attach();
	const struct wsscreen_descr t = type_of(8);
	void *cookie;
	int x, y;
	long attr;
	KT_ASSERT_EQ(pxa2x0_lcd_alloc_screen(&sc, &t, &cookie, &x, &y, &attr), 0);
	KT_ASSERT_EQ(pxa2x0_lcd_show_screen(&sc, cookie, 0, nullptr, nullptr), 0);
	pxa_env_capture(true);
	// Freeing the shown screen is reported but still carried out: the controller stops and no
	// screen is active.
	pxa2x0_lcd_free_screen(&sc, cookie);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, "lcd_free on active screen\n");
	KT_EXPECT(sc.active == nullptr);
	KT_EXPECT_EQ(sc.n_screens, 0);
	KT_EXPECT_EQ(model(0), 0);
	KT_EXPECT_EQ(pxa2x0_lcd_mmap(&sc, nullptr, 0, 0), (paddr_t)-1);
	// Starts at a value no request here would return, so the 0 found at the end must have been
	// written by GVIDEO.
	u_int v = 99;
	KT_EXPECT_EQ(pxa2x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_LINEBYTES, &v, 0, nullptr), EINVAL);
	struct wsdisplay_fbinfo fb = {};
	KT_EXPECT_EQ(pxa2x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_GINFO, &fb, 0, nullptr), EINVAL);
	// The video state can be answered without a screen, so this succeeds where the requests about
	// the frame's layout fail.
	KT_EXPECT_EQ(pxa2x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_GVIDEO, &v, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 0u);
}


// These hold what the driver passed when it handed over the console: the number of calls, the
// screen type, the cookie, and the cursor's column and row.
extern int standin_cnattach_calls;
extern const struct wsscreen_descr *standin_cnattach_type;
extern void *standin_cnattach_cookie;
extern int standin_cnattach_col, standin_cnattach_row;

// Named as the console before the controller attaches: the screen made at
// attach is handed to the display class as the console, cursor at 0, 0.
KTEST(pxa2x0_lcd, the_console_screen_is_handed_to_the_display_class)
{
	struct wsscreen_descr t = type_of(16);
	// Must come before attach(). The driver keeps the address of t and fills in its operations and
	// size during the attachment, so t has to live until then.
	KT_ASSERT_EQ(pxa2x0_lcd_cnattach(&t, &toshiba_LTM035), 0);
	attach();
	// Cleared before any check can end the test. attach() does not reset this state, so a later
	// test would otherwise take the console path with a t that no longer exists.
	pxa2x0_lcd_console.is_console = 0;
	KT_EXPECT_STREQ(pxa_env_console, ": PXA2x0 LCD controller\nlcd0: console\n");
	KT_ASSERT(sc.active != nullptr);
	KT_EXPECT(t.textops == &pxa2x0_lcd_emulops);
	KT_EXPECT_EQ(t.nrows, 20);
	KT_EXPECT_EQ(t.ncols, 30);
	KT_EXPECT_EQ(standin_cnattach_calls, 1);
	KT_EXPECT(standin_cnattach_type == &t);
	KT_EXPECT(standin_cnattach_cookie == sc.active);
	KT_EXPECT_EQ(standin_cnattach_col, 0);
	KT_EXPECT_EQ(standin_cnattach_row, 0);
}

// Each depth's bits-per-pixel code in the third control register; an
// unknown depth takes 16 bits' code.
KTEST(pxa2x0_lcd, each_depth_has_its_pixel_code)
{
	// Depth 24 has the same three-bit code as depth 2 and differs by LCCR3_BPP3. Depths 3 and 32
	// show the fallback.
	static const struct {
		int depth;
		uint32_t code;
	} rows[] = {{1, 0}, {2, 1u << 24}, {4, 2u << 24}, {8, 3u << 24}, {16, 4u << 24},
	    {18, 5u << 24}, {24, 1u << 24 | LCCR3_BPP3}, {3, 4u << 24}, {32, 4u << 24}};
	for (const auto &r : rows)
		KT_EXPECT_EQ(pxa2x0_lcd_depth_code(r.depth), r.code);
}

// A panel's timing words, each field its own (counts less one where the
// controller takes them so), a dual panel scanning half its lines, and
// the data pins it drives: 16 for an active or a dual colour panel, 8 for
// a single colour or a dual monochrome one, 4 for a single monochrome one;
// a board that keeps the bias pin has it left alone.
KTEST(pxa2x0_lcd, each_panel_kind_programs_its_words_and_pins)
{
	attach();
	// The timing values differ from one another, so a field put in the wrong place shows. Extra
	// lines count towards the height: 240 + 1 - 1 = 240 in the second word.
	static const struct lcd_panel_geometry mono = {320, 240, 1, LCDPANEL_MONOCHROME | 0x3, 4,
	    20, 9, 11, 13, 5, 6, 7, 0};
	static const struct lcd_panel_geometry passive = {640, 480, 0, LCDPANEL_DPC | 0x5, 2, 1,
	    2, 3, 4, 5, 6, 7, 1};
	// A dual panel halves the height before the extra lines are added: 480 / 2 + 2 - 1 = 241. The
	// timing counts of 1 become 0 in the first word.
	static const struct lcd_panel_geometry dualmono = {640, 480, 2,
	    LCDPANEL_DUAL | LCDPANEL_MONOCHROME, 1, 0, 1, 1, 1, 0, 0, 0, 0};
	static const struct lcd_panel_geometry dual = {800, 600, 0, LCDPANEL_DUAL | 0xf, 3, 2, 8,
	    16, 32, 1, 2, 3, 0};
	static const struct {
		const struct lcd_panel_geometry *g;
		// Bit 0 says that the board keeps the bias pin, pin 77.
		int flags;
		uint32_t ccr0, ccr1, ccr2, ccr3, ccr4;
		int npins;
	} rows[] = {
		{&mono, 0, LCCR0_IMASK | LCCR0_CMS, 319u | 8u << 10 | 12u << 16 | 10u << 24,
		    240u | 5u << 10 | 7u << 16 | 6u << 24, 4u << 24 | 4u | 20u << 8 | 3u << 20, 0, 4},
		{&passive, 1, LCCR0_IMASK, 639u | 1u << 10 | 3u << 16 | 2u << 24,
		    479u | 5u << 10 | 7u << 16 | 6u << 24,
		    4u << 24 | 2u | 1u << 8 | 5u << 20 | LCCR3_DPC, 1u << 31, 8},
		{&dualmono, 0, LCCR0_IMASK | LCCR0_SDS | LCCR0_CMS, 639u, 241u,
		    4u << 24 | 1u, 0, 8},
		{&dual, 0, LCCR0_IMASK | LCCR0_SDS, 799u | 7u << 10 | 31u << 16 | 15u << 24,
		    299u | 1u << 10 | 3u << 16 | 2u << 24, 4u << 24 | 3u | 2u << 8 | 15u << 20, 0,
		    16},
	};
	for (const auto &r : rows) {
		// Every pin goes back to input before each panel; otherwise pins claimed for an earlier
		// one would hide a pin this panel failed to claim, or look like one too many.
		for (int pin = 58; pin <= 77; pin++)
			pxa2x0_gpio_set_function((u_int)pin, GPIO_IN);
		sc.flags = r.flags;
		pxa2x0_lcd_initialize(&sc, r.g);
		KT_EXPECT_EQ(reg(LCDC_LCCR0), r.ccr0);
		KT_EXPECT_EQ(reg(LCDC_LCCR1), r.ccr1);
		KT_EXPECT_EQ(reg(LCDC_LCCR2), r.ccr2);
		KT_EXPECT_EQ(reg(LCDC_LCCR3), r.ccr3);
		KT_EXPECT_EQ(reg(LCDC_LCCR4), r.ccr4);
		// Data pins run upwards from 58, so 8 pins are 58 to 65 and 16 reach 73.
		for (int i = 0; i < 16; i++)
			KT_EXPECT_EQ(pxa2x0_gpio_get_function((u_int)(58 + i)),
			    i < r.npins ? (u_int)GPIO_ALT_FN_2_OUT : (u_int)GPIO_IN);
		for (int pin = 74; pin <= 76; pin++)
			KT_EXPECT_EQ(pxa2x0_gpio_get_function((u_int)pin), (u_int)GPIO_ALT_FN_2_OUT);
		KT_EXPECT_EQ(pxa2x0_gpio_get_function(77),
		    r.flags & 1 ? (u_int)GPIO_IN : (u_int)GPIO_ALT_FN_2_OUT);
	}
	sc.flags = 0;
}

// A panel whose width is not a multiple of four takes lines rounded up
// to four pixels. On a dual panel the first descriptor fetches the upper
// half, the second (its own next) the lower; the palette's descriptor
// follows the second, and the palette holds the sixteen basic colours,
// the rest white.
KTEST(pxa2x0_lcd, a_dual_panels_descriptors_split_the_frame_and_the_palette)
{
	attach();
	// The same panel as the next one but for the dual flag, so differences in the descriptors come
	// from that flag. A width of 241 is rounded up to 244, and a 16-bit frame takes 244 * 10 * 2 =
	// 4880 bytes.
	static const struct lcd_panel_geometry odd = {241, 10, 0, 0x5, 1, 1, 1, 1, 1, 1, 1, 1, 0};
	static const struct lcd_panel_geometry dual = {241, 10, 0, LCDPANEL_DUAL | 0x5, 1, 1, 1, 1,
	    1, 1, 1, 1, 0};
	// Written out rather than taken from the driver's basic_color_map, so an error in that table
	// is caught here.
	static const uint16_t colours[16] = {
		0x0000, 0x7800, 0x03E0, 0x7BE0, 0x000F, 0x780F, 0x03EF, 0xE71C,
		0x7BEF, 0xF800, 0x07E0, 0xFFE0, 0x001F, 0xF81F, 0x07FF, 0xFFFF,
	};
	static const struct {
		const struct lcd_panel_geometry *g;
		int depth;
		size_t frame, palette;
	} rows[] = {
		{&odd, 16, 244 * 10 * 2, 0}, {&odd, 24, 244 * 10 * 4, 0}, {&dual, 8, 244 * 10 * 2, 512},
		{&dual, 4, 244 * 10 * 2, 32}, {&dual, 16, 244 * 10 * 2, 0}, {&dual, 18, 244 * 10 * 4, 0},
		{&dual, 1, 244 * 10 * 2, 4},
	};
	for (const auto &r : rows) {
		// new_screen() sizes the buffer from this pointer, so changing it is enough; the
		// controller is not programmed again.
		sc.geometry = r.g;
		struct pxa2x0_lcd_screen *scr = nullptr;
		KT_ASSERT_EQ(pxa2x0_lcd_new_screen(&sc, r.depth, &scr), 0);
		KT_EXPECT_EQ(scr->buf_size, r.frame);
		KT_EXPECT_EQ(scr->map_size, round_page(r.frame + r.palette + 48));
		const uint32_t pa = (uint32_t)scr->segs[0].ds_addr;
		const uint32_t dpa = (uint32_t)scr->dma_desc_pa;
		KT_EXPECT_EQ(dpa, pa + scr->map_size - 48);
		const bool two = r.g == &dual;
		const struct lcd_dma_descriptor *d = scr->dma_desc;
		// {next, source, id, command}
		KT_EXPECT_EQ(d[0].fdadr, dpa);
		KT_EXPECT_EQ(d[0].fsadr, pa);
		KT_EXPECT_EQ(d[0].fidr, 0u);
		// Each half of a dual frame is fetched by its own descriptor: 2440 of the 4880 bytes.
		KT_EXPECT_EQ(d[0].ldcmd, (uint32_t)(two ? r.frame / 2 : r.frame));
		if (two) {
			KT_EXPECT_EQ(d[1].fdadr, dpa + 16);
			KT_EXPECT_EQ(d[1].fsadr, pa + (uint32_t)r.frame / 2);
			KT_EXPECT_EQ(d[1].fidr, 0u);
			KT_EXPECT_EQ(d[1].ldcmd, (uint32_t)r.frame / 2);
		}
		if (r.palette != 0) {
			// The palette's descriptor leads to the first frame descriptor, which then loops on
			// itself, so the palette is fetched once and not with every frame.
			KT_EXPECT_EQ(d[2].fdadr, dpa);
			KT_EXPECT_EQ(d[2].fsadr, dpa - (uint32_t)r.palette);
			KT_EXPECT_EQ(d[2].fidr, 0u);
			KT_EXPECT_EQ(d[2].ldcmd, (uint32_t)r.palette | 0x4000000u);
		}
		if (r.depth == 4 || r.depth == 8) {
			const uint16_t *p = (const uint16_t *)(scr->buf_va + scr->map_size - 48 -
			    r.palette);
			// Entries are 16 bits wide, so the count is half the byte size: 16 entries at depth 4
			// and 256 at depth 8.
			for (size_t i = 0; i < r.palette / 2; i++)
				KT_EXPECT_EQ(p[i], i < 16 ? colours[i] : 0xFFFFu);
		}
		// The frame starts black.
		for (size_t i = 0; i < r.frame; i += 61)
			KT_EXPECT_EQ(scr->buf_va[i], 0u);
		// Steps of 61 stop at byte 4819 of a 4880-byte frame, so the last byte is checked on its
		// own.
		KT_EXPECT_EQ(scr->buf_va[r.frame - 1], 0u);
	}
	// Puts back the panel that attach() sets up.
	sc.geometry = &toshiba_LTM035;
}
