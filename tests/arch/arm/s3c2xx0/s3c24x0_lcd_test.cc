// The S3C24x0 LCD controller on the SoC model's: the panel's clock
// divisor, a screen's frame buffer, switching and freeing screens as the
// controller shows them, the display requests, and text painted into the
// frame the model scans out.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "arch/arm/s3c2xx0/s3c24x0_lcd.h"
#include "dev/wsfont/wsfont.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/support/tsup_dma.h"
#include "tests/runner/kvm.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest.h"

// Kernel memory for the screens and the DMA tag: RAM behind the runner's
// section window, never given back.
void *
kmem_alloc(size_t size, km_flag_t)
{
	return ktest_kvm_alloc(size);
}

void *
kmem_zalloc(size_t size, km_flag_t)
{
	void *p = ktest_kvm_alloc(size);
	memset(p, 0, size);
	return p;
}

void
kmem_free(void *, size_t)
{
}

const char *
device_xname(device_t dev)
{
	return dev->dv_xname;
}

namespace {

struct s3c24x0_lcd_softc sc;
struct device lcd_dev;
struct bus_space lcd_tag;
struct arm32_bus_dma_tag dmat;

// Gives a page frame number, not an address, counted from the first segment alone, so it holds for
// offsets inside a buffer of one contiguous segment. Offset 4096 with 4 KB pages gives the number
// one above the segment's own.
paddr_t
t_mmap(bus_dma_tag_t, bus_dma_segment_t *segs, int, off_t off, int, int)
{
	return (segs[0].ds_addr + (paddr_t)off) >> PAGE_SHIFT;
}

// The handle is the physical address itself; env_vaddr hands it back as a pointer, so both must
// keep to this convention.
int
env_map(void *, bus_addr_t pa, bus_size_t, int, bus_space_handle_t *hp)
{
	*hp = pa;
	return 0;
}

void *
env_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

// Small keys are register offsets. As the tests use the others, 0x1000 is a count that rises with
// each start of the video, 0x1001 the width scanned, and 0x10000000 | y << 12 | x one pixel of the
// frame as RGB.
int64_t
model(int64_t what)
{
	return hw_test_hook("s3c_lcd", what);
}

void
attach(void)
{
	// Must come first: it sets s3c2xx0_softc, whose bus tag is copied next. Changing a copy leaves
	// the shared tag without this test's map function.
	s3c_env_attach();
	lcd_tag = *s3c2xx0_softc->sc_iot;
	lcd_tag.bs_map = env_map;
	lcd_tag.bs_vaddr = env_vaddr;
	// Forgets the screens and the active one of the test before, so counts such as n_screens start
	// at zero. The device's name and links have to be set after this.
	sc = {};
	lcd_dev = {};
	lcd_dev.dv_private = &sc;
	strlcpy(lcd_dev.dv_xname, "lcd0", sizeof(lcd_dev.dv_xname));
	sc.dev = &lcd_dev;
	dmat = tsup_dma_tag;
	dmat._dmamem_mmap = t_mmap;
	const struct s3c24x0_lcd_attach_args aa = {&lcd_tag, S3C24X0_LCDC_BASE, &dmat};
	s3c24x0_lcd_attach_sub(&sc, &aa, &samsung_LTS350Q1);
}

// The driver is handed only &t.c, so the depth travels in the structure around it.
struct s3c24x0_wsscreen_descr
type_of(int cols, int rows, int fw, int fh, int depth)
{
	return {{"test", cols, rows, &s3c24x0_lcd_emulops, fw, fh, WSSCREEN_WSCOLORS, nullptr},
	    depth};
}

// Returns the cookie as the screen it points to, or null when the driver reports an error; the
// cursor position and default attribute are dropped.
struct s3c24x0_lcd_screen *
alloc(int cols, int rows, int fw, int fh, int depth)
{
	const struct s3c24x0_wsscreen_descr t = type_of(cols, rows, fw, fh, depth);
	void *cookie = nullptr;
	int x, y;
	long attr;
	if (s3c24x0_lcd_alloc_screen(&sc, &t.c, &cookie, &x, &y, &attr) != 0)
		return nullptr;
	return (struct s3c24x0_lcd_screen *)cookie;
}

} // namespace

KTEST(s3c24x0_lcd, the_lts350q1_at_hclk_100mhz_gets_clkval_4)
{
	attach();
	// In TFT mode the pixel clock is HCLK / ((CLKVAL + 1) * 2), so 4 gives 100 MHz / 10 = 10 MHz.
	// Bit 0, the video enable, is still clear after attach.
	KT_EXPECT_EQ(model(LCDC_LCDCON1), 0x60 | 4 << 8);
	// Bits 14 to 23 hold 319, the panel's 320 lines less one.
	KT_EXPECT_EQ(model(LCDC_LCDCON2), 0x014fc081);
	// The width field from bit 8 is zero here; starting a screen fills it in, as 239 for 240
	// pixels.
	KT_EXPECT_EQ(model(LCDC_LCDCON3), 0x00300002);
	KT_EXPECT_EQ(model(LCDC_LCDCON4), 0x3);
	// The panel power bit 0x8 and the swap bits 0x1 and 0x2 stay clear until a screen needs them.
	KT_EXPECT_EQ(model(LCDC_LCDCON5), 0xb00);
	KT_EXPECT_EQ(model(LCDC_LPCSEL), 0x7);
	KT_EXPECT_EQ(model(LCDC_LCDINTMSK), 0x3);
}

KTEST(s3c24x0_lcd, a_40x25_screen_of_8x16_cells_takes_320x400_pixels)
{
	attach();
	ktest_console_capture();
	// 40 * 8 = 320 by 25 * 16 = 400 pixels at one byte each make the 128000 bytes expected below.
	struct s3c24x0_lcd_screen *scr = alloc(40, 25, 8, 16, 8);
	ktest_console_to_host();
	KT_ASSERT(scr != nullptr);
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "lcd0: Allocating LCD frame buffer of size 128000\n");
	KT_EXPECT_EQ(scr->buf_size, 128000u);
	KT_EXPECT_EQ(scr->rinfo.ri_width, 320);
	KT_EXPECT_EQ(scr->rinfo.ri_height, 400);
	KT_EXPECT_EQ(scr->rinfo.ri_cols, 40);
	KT_EXPECT_EQ(scr->rinfo.ri_rows, 25);
	// Aligned to the smallest power of two of at least 1 MB.
	KT_EXPECT_EQ(scr->segs[0].ds_addr & 0xfffff, 0u);
	KT_EXPECT_EQ(sc.n_screens, 1);
}

KTEST(s3c24x0_lcd, an_unknown_depth_gives_no_screen)
{
	attach();
	ktest_console_capture();
	KT_EXPECT(s3c24x0_lcd_new_screen(&sc, 240, 320, 12) == nullptr);
	ktest_console_to_host();
	KT_EXPECT_STREQ(ktest_console_captured(), "lcd0: Unknown depth (12)\n");
	KT_EXPECT_EQ(sc.n_screens, 0);
}

KTEST(s3c24x0_lcd, showing_the_shown_screen_does_nothing_unless_stopped_and_another_stops_dma_first)
{
	attach();
	// Screen a is 30 * 8 = 240 by 20 * 16 = 320 pixels, exactly the panel; b is 320 by 400, larger
	// than it both ways.
	struct s3c24x0_lcd_screen *a = alloc(30, 20, 8, 16, 16);
	struct s3c24x0_lcd_screen *b = alloc(40, 25, 8, 16, 8);
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT_EQ(s3c24x0_lcd_show_screen(&sc, a, 0, nullptr, nullptr), 0);
	KT_EXPECT_EQ(model(0x1000), 1);
	KT_EXPECT_EQ(model(LCDC_LCDCON1) & 0x1f, 0x18 | 1);
	// The register takes the address in halfwords, hence the shift by one.
	KT_EXPECT_EQ(model(LCDC_LCDSADDR1), (int64_t)(a->segs[0].ds_addr >> 1));
	// A line of 240 pixels at 16 bits is 240 halfwords.
	KT_EXPECT_EQ(model(LCDC_LCDSADDR3), 240);
	KT_EXPECT_EQ(model(LCDC_LCDCON5), 0xb00 | 0x8 | 0x1);
	KT_EXPECT_EQ(s3c24x0_lcd_show_screen(&sc, a, 0, nullptr, nullptr), 0);
	// Still one start: showing the active screen again while its video runs must not restart the
	// frame.
	KT_EXPECT_EQ(model(0x1000), 1);
	// The shown screen with its video stopped starts again.
	s3c24x0_lcd_stop_dma(&sc);
	KT_EXPECT_EQ(s3c24x0_lcd_show_screen(&sc, a, 0, nullptr, nullptr), 0);
	KT_EXPECT_EQ(model(0x1000), 2);
	KT_EXPECT_EQ(sc.lcd_on, 1);
	// A new ENVID edge: the video went off before the new frame.
	KT_EXPECT_EQ(s3c24x0_lcd_show_screen(&sc, b, 0, nullptr, nullptr), 0);
	KT_EXPECT_EQ(model(0x1000), 3);
	KT_EXPECT_EQ(model(LCDC_LCDCON1) & 0x1f, 0x16 | 1);
	KT_EXPECT_EQ(model(0x1001), 320);
	KT_EXPECT_EQ(model(LCDC_LCDCON5), 0xb00 | 0x8 | 0x2);
	// Palette entries are four bytes apart, so this is entry 7: 28, 56, 28 in 5:6:5, a light grey.
	KT_EXPECT_EQ(model(LCDC_PALETTE + 4 * 7), 0xe71c);
	KT_EXPECT(sc.active == b);
}

KTEST(s3c24x0_lcd, text_lands_in_the_scanned_frame_in_the_palettes_colours)
{
	attach();
	struct s3c24x0_lcd_screen *scr = alloc(40, 25, 8, 16, 8);
	KT_ASSERT(scr != nullptr);
	KT_ASSERT_EQ(s3c24x0_lcd_show_screen(&sc, scr, 0, nullptr, nullptr), 0);
	const struct wsdisplay_emulops *ops = &s3c24x0_lcd_emulops;
	long attr;
	KT_ASSERT_EQ(ops->allocattr(scr, 11, 4, WSATTR_WSCOLORS, &attr), 0);
	u_int g;
	ops->mapchar(scr, 'A', &g);
	// Row 2, column 3 of 8x16 cells puts the top left pixel at x = 24, y = 32, where the
	// comparison below starts.
	ops->putchar(scr, 2, 3, g, attr);
	const struct wsdisplay_font *f = scr->rinfo.ri_font;
	KT_ASSERT(f != nullptr);
	// Glyphs lie one after another from firstchar, each 16 rows of stride bytes. Indexing by y
	// alone below relies on a stride of one byte.
	const uint8_t *glyph = (const uint8_t *)f->data + (g - (u_int)f->firstchar) * 16 * f->stride;
	// 5:6:5 yellow and blue as 8-bit RGB.
	const int64_t yellow = 0xffff00, blue = 0x0000c5;
	int bad = 0;
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 8; x++) {
			// The leftmost pixel is the top bit: x = 0 tests 0x80, x = 7 tests 0x01.
			const bool on = glyph[y] & (0x80 >> x);
			const int64_t px = model(0x10000000 | (int64_t)(32 + y) << 12 | (24 + x));
			if (px != (on ? yellow : blue))
				bad++;
		}
	KT_EXPECT_EQ(bad, 0);
	// The line just above the cell is still black, so the painting did not spill upwards.
	KT_EXPECT_EQ(model(0x10000000 | 31 << 12 | 24), 0);
}

KTEST(s3c24x0_lcd, freeing_the_shown_screen_turns_the_panel_off)
{
	attach();
	struct s3c24x0_lcd_screen *scr = alloc(30, 20, 8, 16, 16);
	KT_ASSERT(scr != nullptr);
	KT_ASSERT_EQ(s3c24x0_lcd_show_screen(&sc, scr, 0, nullptr, nullptr), 0);
	KT_EXPECT(model(LCDC_LCDCON5) & 0x8);
	// The controller reads the frame from this screen's memory, so freeing it has to stop the
	// video as well as drop the active screen.
	s3c24x0_lcd_free_screen(&sc, scr);
	KT_EXPECT_EQ(model(LCDC_LCDCON5) & 0x8, 0);
	KT_EXPECT_EQ(model(LCDC_LCDCON1) & 1, 0);
	KT_EXPECT(sc.active == nullptr);
	KT_EXPECT_EQ(sc.n_screens, 0);
	KT_EXPECT_EQ(s3c24x0_lcd_mmap(&sc, nullptr, 0, 1), (paddr_t)-1);
}

KTEST(s3c24x0_lcd, depth_12_on_the_tft_panel_is_refused_at_start)
{
	attach();
	// Made at depth 8 because new_screen itself refuses 12; the depth is changed afterwards to
	// reach the check in start_dma.
	struct s3c24x0_lcd_screen *scr = s3c24x0_lcd_new_screen(&sc, 240, 320, 8);
	KT_ASSERT(scr != nullptr);
	scr->rinfo.ri_width = 240;
	scr->rinfo.ri_height = 320;
	scr->depth = 12;
	KT_EXPECT_EQ(s3c24x0_lcd_start_dma(&sc, scr), -1);
	KT_EXPECT_EQ(model(LCDC_LCDCON1) & 1, 0);
	KT_EXPECT_EQ(sc.lcd_on, 0);
}

KTEST(s3c24x0_lcd, the_display_requests)
{
	attach();
	KT_EXPECT_EQ(s3c24x0_lcd_mmap(&sc, nullptr, 0, 1), (paddr_t)-1);
	int on = WSDISPLAYIO_VIDEO_ON;
	// With no screen allocated there is nothing to turn on.
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_SVIDEO, &on, 0, nullptr), ENXIO);
	static struct s3c24x0_lcd_fbconf fb;
	fb.index = 1;
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, S3C24X0_LCD_GCONF, &fb, 0, nullptr), EINVAL);
	// Index 1 is past the single configuration, yet 0xffff is accepted as a special index.
	fb.index = 0xffff;
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, S3C24X0_LCD_GCONF, &fb, 0, nullptr), 0);
	KT_EXPECT_EQ(fb.nconfs, 1);
	KT_EXPECT_STREQ(fb.name, "S3C24X0 LCD");
	KT_EXPECT_EQ(fb.bytes_per_line, 480);
	KT_EXPECT_EQ(fb.rgb[1], 11);
	u_int v = 7;
	// EPASSTHROUGH is the kernel's answer for a request the driver does not know, as opposed to
	// one that failed.
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, 0x12345678, &v, 0, nullptr), EPASSTHROUGH);
	struct s3c24x0_lcd_screen *scr = alloc(30, 20, 8, 16, 16);
	KT_ASSERT(scr != nullptr);
	// The screen was allocated but never shown; turning the video on makes it the active one.
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_SVIDEO, &on, 0, nullptr), 0);
	KT_EXPECT(sc.active == scr);
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_GVIDEO, &v, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 1u);
	KT_EXPECT_EQ(s3c24x0_lcd_mmap(&sc, nullptr, 4096, 1), (scr->segs[0].ds_addr + 4096) >> PAGE_SHIFT);
	on = WSDISPLAYIO_VIDEO_OFF;
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_SVIDEO, &on, 0, nullptr), 0);
	KT_EXPECT_EQ(model(LCDC_LCDCON1) & 1, 0);
	KT_EXPECT_EQ(model(LCDC_LCDCON5) & 0x8, 0);
}

// Each depth the TFT panel takes: the width rounded up to a whole halfword
// of the frame, its mode in LCDCON1, one line of the frame in LCDSADDR3,
// the byte or halfword swap the frame's layout needs, and the palette of
// an 8-bit screen and then the two colours of a 1-bit one.
KTEST(s3c24x0_lcd, each_depth_starts_with_its_mode_line_length_swap_and_palette)
{
	// Each width below 16 bits is one pixel past a halfword boundary, so all round up to 240. At 2
	// bits a halfword holds 8 pixels, and 233 = 29 * 8 + 1 becomes 30 * 8.
	const struct {
		int depth, width;
		uint32_t mode, page, swap;
	} rows[] = {
		{2, 233, 0x12, 30, 0x2},
		{4, 237, 0x14, 60, 0x2},
		{8, 239, 0x16, 120, 0x2},
		{1, 225, 0x10, 15, 0},
		{16, 240, 0x18, 240, 0x1},
	};
	for (const auto &r : rows) {
		attach();
		struct s3c24x0_lcd_screen *scr = s3c24x0_lcd_new_screen(&sc, r.width, 320, r.depth);
		KT_ASSERT(scr != nullptr);
		// The stride is in bytes and the page column in halfwords: 1 bit gives 30 bytes and 15
		// halfwords.
		KT_EXPECT_EQ(scr->stride, r.depth * 240 / 8);
		scr->rinfo.ri_width = 240;
		scr->rinfo.ri_height = 320;
		KT_EXPECT_EQ(s3c24x0_lcd_start_dma(&sc, scr), 0);
		KT_EXPECT_EQ(model(LCDC_LCDCON1) & 0x1f, r.mode | 1);
		KT_EXPECT_EQ(model(LCDC_LCDCON3) >> 8 & 0x7ff, 239);
		KT_EXPECT_EQ(model(LCDC_LCDSADDR3), r.page);
		// No 0x8 here: start_dma alone leaves the panel's power bit clear, while show_screen sets
		// it.
		KT_EXPECT_EQ(model(LCDC_LCDCON5), 0xb00 | r.swap);
		if (r.depth == 8 || r.depth == 1) {
			KT_EXPECT_EQ(model(LCDC_PALETTE), 0);
			KT_EXPECT_EQ(model(LCDC_PALETTE + 4), (r.depth == 1 ? 0xe71c : 0xc000));
		}
	}
}

// The information requests: the display's type, whether it is on, and
// the panel's geometry at 16 bits a pixel.
KTEST(s3c24x0_lcd, the_information_requests_give_the_panels_geometry)
{
	attach();
	// A value no answer uses, so the zero expected next must have been written by the request.
	u_int v = 99;
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_GTYPE, &v, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 0u);	// unknown
	v = 99;
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_GVIDEO, &v, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 0u);
	v = 0;
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_LINEBYTES, &v, 0, nullptr), 0);
	KT_EXPECT_EQ(v, 480u);
	struct wsdisplay_fbinfo fb;
	// Filled with a pattern so that a field the request leaves unset, cmsize above all, cannot
	// pass as zero.
	memset(&fb, 0xA5, sizeof(fb));
	KT_EXPECT_EQ(s3c24x0_lcd_ioctl(&sc, nullptr, WSDISPLAYIO_GINFO, &fb, 0, nullptr), 0);
	KT_EXPECT_EQ(fb.height, 320u);
	KT_EXPECT_EQ(fb.width, 240u);
	KT_EXPECT_EQ(fb.depth, 16u);
	KT_EXPECT_EQ(fb.cmsize, 0u);
}
