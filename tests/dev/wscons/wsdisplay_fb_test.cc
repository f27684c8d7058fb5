// The display class over a frame-buffer driver: a 1024 x 768 16-bit
// buffer painted by the raster console, attached at wsemuldisplaydev with
// the "EDID" property on its device. Text written to a screen's terminal
// is compared, pixel for pixel, with the host's rendering of the grid.

#include "common/lib/libprop/proplib.h"
#include "dev/rasops/rasops.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_class.h"
#include "dev/wscons/wsdisplay_util.h"
#include "dev/wsfont/wsfont.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/pmf.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "tests/dev/rasops/picture.h"
#include "tests/kern/tty/tty_env.h"
#include "tests/runner/ktest.h"

// A small driver hands the display class a raster console painting into an array, and the tests
// then drive the class through its device entry points. The driver's state is the single global
// fd: fb_attach fills it from what rasops_init works out, and the access operations and tests read
// it. For the text test a grid of expected characters is built by hand, and picture passes it with
// the pixels to the host, where 0 means equal. boot must run before anything else touches the
// display.
struct cfdriver wsdisplay_cd = {{}, {}, nullptr, "wsdisplay", DV_DULL, 0, nullptr};

namespace {

// At 2 bytes per pixel the buffer takes 1024 * 768 * 2 = 1572864 bytes.
constexpr int FBW = 1024, FBH = 768;
uint8_t fb[FBW * FBH * 2] __attribute__((aligned(4)));

// The screen type cannot be a constant here, as its size and font are known only after the raster
// console is set up.
struct fbdrv {
	device_t self, wsdisplay;
	struct rasops_info ri;
	struct wsscreen_descr type;
	const struct wsscreen_descr *types[1];
	struct wsscreen_list list;
	int	screens;
} fd;

// The property is looked up on the parent, fd.self, which is where the test stores it.
int
f_ioctl(void *, void *, u_long cmd, void *data, int, struct lwp *)
{
	if (cmd == WSDISPLAYIO_GET_EDID)
		return wsdisplayio_get_edid(fd.self, (struct wsdisplayio_edid_info *)data);
	return EPASSTHROUGH;
}

paddr_t
f_mmap(void *, void *, off_t, int)
{
	return (paddr_t)-1;
}

// One raster record: the driver has one screen's worth of buffer.
int
f_alloc_screen(void *, const struct wsscreen_descr *, void **cookiep, int *curx, int *cury,
    long *attr)
{
	// All screens would share the same pixels, so a second one is refused until the first is
	// freed.
	if (fd.screens > 0)
		return ENOMEM;
	fd.screens++;
	*cookiep = &fd.ri;
	*curx = *cury = 0;
	// The default attribute comes from the raster console, since its encoding depends on the
	// painting code.
	return fd.ri.ri_ops.allocattr(&fd.ri, 0, 0, 0, attr);
}

void
f_free_screen(void *, void *)
{
	fd.screens--;
}

// With one screen there is nothing to switch: it reports completion at once and does not call the
// callback.
int
f_show_screen(void *, void *, int, void (*)(void *, int, int), void *)
{
	return 0;
}

const struct wsdisplay_accessops f_accessops = {
	f_ioctl, f_mmap, f_alloc_screen, f_free_screen, f_show_screen, nullptr, nullptr, nullptr,
};

const struct cfiattrdata wsemuldisplaydev_iattr = {"wsemuldisplaydev", 0, nullptr};
const struct cfiattrdata *const fb_attrs[] = {&wsemuldisplaydev_iattr, nullptr};
struct cfdriver tfbr_cd = {{}, {}, nullptr, "tfbr", DV_DULL, 0, fb_attrs};

int
fb_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
fb_attach(device_t, device_t self, void *)
{
	fd.self = self;
	struct rasops_info *ri = &fd.ri;
	memset(fb, 0, sizeof(fb));
	// Depth, address, size, stride and flags are inputs to rasops_init and have to be set before
	// it. The stride is in bytes, 2048 per line.
	ri->ri_depth = 16;
	ri->ri_bits = fb;
	ri->ri_width = FBW;
	ri->ri_height = FBH;
	ri->ri_stride = FBW * 2;
	ri->ri_flags = RI_CENTRE | RI_CLEAR_AT_SETUP;
	KASSERT(rasops_init(ri, 0, 0) == 0);
	// Must follow rasops_init, which chooses the font and computes the rows, columns and painting
	// operations copied here.
	fd.type = {"default", ri->ri_cols, ri->ri_rows, &ri->ri_ops,
	    (int)ri->ri_font->fontwidth, (int)ri->ri_font->fontheight, ri->ri_capabilities,
	    nullptr};
	fd.types[0] = &fd.type;
	fd.list = {1, fd.types};
	struct wsemuldisplaydev_attach_args aa = {0, &fd.list, &f_accessops, &fd};
	fd.wsdisplay = config_found_ia(self, "wsemuldisplaydev", &aa, wsemuldisplaydevprint);
}

struct cfattach tfbr_ca = {"tfbr", {}, sizeof(struct device), 0, fb_match, fb_attach,
	nullptr, nullptr, nullptr, nullptr};

int wsdisplay_locs[] = {-1, -1};
const struct cfparent pspec = {"wsemuldisplaydev", "tfbr", -1};
struct cfdata f_cfdata[] = {
	{"tfbr", "tfbr", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"wsdisplay", "wsdisplay_emul", 0, FSTATE_STARRED, wsdisplay_locs, 0, &pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

// The terminal environment comes up first, then properties and autoconfiguration, and only then
// the driver tables. The attach of the tfbr entry runs fb_attach, which sets fd.wsdisplay.
struct wsdisplay_softc *
boot(void)
{
	tty_boot();
	prop_kern_init();
	config_init();
	pmf_init();
	KASSERT(config_cfdriver_attach(&tfbr_cd) == 0);
	KASSERT(config_cfdriver_attach(&wsdisplay_cd) == 0);
	KASSERT(config_cfattach_attach("tfbr", &tfbr_ca) == 0);
	KASSERT(config_cfattach_attach("wsdisplay", &wsdisplay_emul_ca) == 0);
	KASSERT(config_cfdata_attach(f_cfdata, 0) == 0);
	KASSERT(config_attach_pseudo(&f_cfdata[0]) != nullptr);
	KASSERT(fd.wsdisplay != nullptr);
	return (struct wsdisplay_softc *)device_private(fd.wsdisplay);
}

// The expected screen, one character code per cell, row after row. The size is fixed, so the test
// asserts 25 rows and 80 columns before using it.
uint32_t grid[25 * 80];

// Overwrites only the cells of the string and neither wraps nor checks the end, so callers clear
// the grid first and stay within a row.
void
grid_put(int row, int col, const char *s)
{
	for (; *s; s++, col++)
		grid[row * 80 + col] = (uint8_t)*s;
}

// Sends the host the frame buffer, the font's glyph data, the grid and the cursor position, so
// that it can draw the same screen on its own. The request may live on the stack because it is
// used only during the call.
int
picture(const char *name, int crow, int ccol)
{
	const struct rasops_info *ri = &fd.ri;
	const struct wsdisplay_font *f = ri->ri_font;
	struct rasops_picture_req r = {
		name, ri->ri_bits_start, (uint32_t)ri->ri_width, (uint32_t)ri->ri_height,
		(uint32_t)ri->ri_stride, (const uint8_t *)f->data, f->fontwidth, f->fontheight,
		f->stride, (uint32_t)f->firstchar, (uint32_t)f->numchars, grid,
		(uint32_t)ri->ri_rows, (uint32_t)ri->ri_cols, (uint32_t)ri->ri_text_x,
		(uint32_t)ri->ri_text_y, 7, 0, crow, ccol, 0,
	};
	return (int)hw_test_hook("rasops_picture", (int64_t)(uintptr_t)&r);
}

int
write_screen(const char *s)
{
	struct iovec iov = {(void *)s, strlen(s)};
	struct uio uio = {};
	// Builds a kernel write of the string without its terminator, as a program's write to screen 0
	// would arrive.
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)strlen(s);
	uio.uio_rw = UIO_WRITE;
	return wsdisplaywrite(makedev(47, 0), &uio, 0);
}

} // namespace

KTEST(wsdisplay_fb, text_written_to_a_screen_equals_the_rendering)
{
	struct wsdisplay_softc *sc = boot();
	KT_ASSERT_EQ(fd.ri.ri_rows, 25);
	KT_ASSERT_EQ(fd.ri.ri_cols, 80);
	// The text area is 80 * 8 = 640 by 25 * 16 = 400 pixels and is centred: (1024 - 640) / 2 = 192
	// and (768 - 400) / 2 = 184.
	KT_EXPECT_EQ(fd.ri.ri_text_x, 192);
	KT_EXPECT_EQ(fd.ri.ri_text_y, 184);
	KT_ASSERT_EQ(wsdisplay_addscreen(sc, 0, nullptr, nullptr), 0);
	KT_EXPECT_EQ(wsdisplay_addscreen(sc, 1, nullptr, nullptr), ENOMEM);
	KT_ASSERT_EQ(wsdisplayopen(makedev(47, 0), FREAD | FWRITE, 0, curlwp), 0);
	struct tty *tp = wsdisplaytty(makedev(47, 0));
	KT_EXPECT_EQ(tp->t_winsize.ws_row, 25);
	KT_EXPECT_EQ(tp->t_winsize.ws_col, 80);
	// The terminal's output processing turns each line end into CR LF and
	// expands the tab (OXTABS) before the emulation sees it.
	KT_EXPECT_EQ(write_screen("Zorvex console\n\tone tab\nback\bK\n"), 0);
	for (int i = 0; i < 25 * 80; i++)
		grid[i] = ' ';
	grid_put(0, 0, "Zorvex console");
	// The tab moves from column 0 to column 8. On the next line the backspace steps onto the 'k'
	// and 'K' replaces it, giving "bacK".
	grid_put(1, 8, "one tab");
	grid_put(2, 0, "bacK");
	// Three line ends have passed, so the cursor is expected at row 3, column 0.
	KT_EXPECT_EQ(picture("screen_text", 3, 0), 0);
	// The whole screen scrolls when the last row fills.
	char line[96];
	// The lines start at row 3 and the last lands on row 24; its line end scrolls the screen once.
	for (int r = 0; r < 22; r++) {
		snprintf(line, sizeof(line), "line %d\n", r);
		KT_ASSERT_EQ(write_screen(line), 0);
	}
	for (int i = 0; i < 25 * 80; i++)
		grid[i] = ' ';
	// One scroll drops the first line and moves the rest up by one, so line r, written at row r +
	// 3, is now at r + 2. Row 24 is blank and holds the cursor.
	grid_put(0, 8, "one tab");
	grid_put(1, 0, "bacK");
	for (int r = 0; r < 22; r++) {
		snprintf(line, sizeof(line), "line %d", r);
		grid_put(r + 2, 0, line);
	}
	KT_EXPECT_EQ(picture("screen_scrolled", 24, 0), 0);
}

KTEST(wsdisplay_fb, the_get_edid_request_through_a_screen)
{
	boot();
	KT_ASSERT_EQ(wsdisplay_addscreen((struct wsdisplay_softc *)device_private(fd.wsdisplay),
	    0, nullptr, nullptr), 0);
	// The device has no "EDID" property yet, so the first request gives ENODEV.
	struct wsdisplayio_edid_info ei = {256, 0, 0x1000};
	KT_EXPECT_EQ(wsdisplayioctl(makedev(47, 0), WSDISPLAYIO_GET_EDID, &ei, FREAD, curlwp),
	    ENODEV);
	uint8_t block[128] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
	prop_data_t d = prop_data_create_data(block, sizeof(block));
	KT_ASSERT(prop_dictionary_set(device_properties(fd.self), "EDID", d));
	// The dictionary holds its own reference, so the one from creation is given up here.
	prop_object_release(d);
	// 64 bytes cannot hold the 128-byte block: the answer is EAGAIN, with data_size telling the
	// caller how much room to bring.
	ei.buffer_size = 64;
	KT_EXPECT_EQ(wsdisplayioctl(makedev(47, 0), WSDISPLAYIO_GET_EDID, &ei, FREAD, curlwp),
	    EAGAIN);
	KT_EXPECT_EQ(ei.data_size, 128u);
}
