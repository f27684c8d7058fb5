// The generic frame buffer on a parent whose properties describe a frame
// buffer in memory, with the display class attached over it for real.

#include "dev/wsfb/genfbvar.h"
#include "common/lib/libprop/proplib.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_class.h"
#include "dev/wscons/wskbdvar.h"
#include "dev/wscons/wsdisplay_util.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/msgbuf.h"
#include "sys/pmf.h"
#include "dev/cons.h"
#include "sys/systm.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/tty/tty_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"
#include "tests/runner/ktest_console.h"

struct cfdriver wsdisplay_cd = {{}, {}, nullptr, "wsdisplay", DV_DULL, 0, nullptr};

// A program's memory for the colour-map requests: one user section,
// read/write for user mode, at 0x100000, and its kernel alias.
namespace {

constexpr uint32_t USER_VA = 0x00100000;
constexpr uint32_t L1_PA = 0x4000;	// the test runner's table
uint8_t *user_mem;

void
map_user_section(void)
{
	auto raw = (vaddr_t)ktest_kvm_alloc(2u << 20);
	vaddr_t va = (raw + 0xfffff) & ~(vaddr_t)0xfffff;
	uint32_t pa = hw_ram_base() + (uint32_t)(va - 0xC0000000UL);
	uint32_t desc = (pa & 0xfff00000u) | 0x2 | (3u << 10);
	hw_phys_write(L1_PA + (USER_VA >> 20) * 4, &desc, 4);
	hw_cp15_write(8, 0, 7, 0, 0);	// whole TLB
	user_mem = (uint8_t *)va;
}

} // namespace

namespace {

constexpr int W = 640, H = 480;
uint8_t fb[(W * 4 + 64) * H] __attribute__((aligned(4)));

// What the parent is given before it attaches.
struct {
	int depth;
	int linebytes;		// 0: none
	int cursor_row;		// -1: none
	int clear;		// -1: none
	bool callbacks;
	bool console;
	bool is_bgr;
	const char *omit;	// a property left out (no attach then), or none
} cfg;

struct {
	struct genfb_controller *sc;
	int mapregs, last_index, modes[8], nmodes;
	int reg[256][3];		// what the hardware map was given
	int backlight, brightness;
	int steps[4], nsteps;
	device_t wsdisplay;
} seen;

void
set_mapreg(void *, int index, int r, int g, int b)
{
	seen.mapregs++;
	seen.last_index = index;
	if (index >= 0 && index < 256) {
		seen.reg[index][0] = r;
		seen.reg[index][1] = g;
		seen.reg[index][2] = b;
	}
}

bool
set_mode(struct genfb_controller *, int mode)
{
	if (seen.nmodes < 8)
		seen.modes[seen.nmodes++] = mode;
	return true;
}

int
get_backlight(void *, int *v)
{
	*v = seen.backlight;
	return 0;
}

int
set_backlight(void *, int v)
{
	seen.backlight = v;
	return 0;
}

int
get_brightness(void *, int *v)
{
	*v = seen.brightness;
	return 0;
}

int
set_brightness(void *, int v)
{
	seen.brightness = v;
	return 0;
}

void
step_brightness(void *, int step)
{
	if (seen.nsteps < 4)
		seen.steps[seen.nsteps++] = step;
}

struct genfb_colormap_callback cmcb = {nullptr, set_mapreg};
struct genfb_mode_callback modecb = {set_mode};
struct genfb_parameter_callback backlight = {nullptr, get_backlight, set_backlight, nullptr};
struct genfb_parameter_callback brightness = {nullptr, get_brightness, set_brightness,
	step_brightness};

int
tgenfb_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
tgenfb_attach(device_t, device_t self, void *)
{
	auto *sc = (struct genfb_controller *)device_private(self);
	sc->sc_dev = self;
	prop_dictionary_t d = device_properties(self);
	prop_dictionary_set_uint32(d, "width", W);
	prop_dictionary_set_uint32(d, "height", H);
	prop_dictionary_set_uint8(d, "depth", (uint8_t)cfg.depth);
	prop_dictionary_set_uint32(d, "address", 0x1000000);
	if (cfg.is_bgr)
		prop_dictionary_set_bool(d, "is_bgr", true);
	if (cfg.omit != nullptr) {
		prop_dictionary_remove(d, cfg.omit);
		genfb_init(sc);
		seen.sc = sc;
		return;
	}
	prop_dictionary_set_uint64(d, "virtual_address", (uint64_t)(uintptr_t)fb);
	if (cfg.linebytes)
		prop_dictionary_set_uint16(d, "linebytes", (uint16_t)cfg.linebytes);
	if (cfg.cursor_row >= 0)
		prop_dictionary_set_uint16(d, "cursor-row", (uint16_t)cfg.cursor_row);
	if (cfg.clear >= 0)
		prop_dictionary_set_bool(d, "clear-screen", cfg.clear != 0);
	if (cfg.console)
		prop_dictionary_set_bool(d, "is_console", true);
	if (cfg.callbacks) {
		prop_dictionary_set_uint64(d, "cmap_callback", (uint64_t)(uintptr_t)&cmcb);
		prop_dictionary_set_uint64(d, "mode_callback", (uint64_t)(uintptr_t)&modecb);
		prop_dictionary_set_uint64(d, "backlight_callback",
		    (uint64_t)(uintptr_t)&backlight);
		prop_dictionary_set_uint64(d, "brightness_callback",
		    (uint64_t)(uintptr_t)&brightness);
	}
	genfb_init(sc);
	static const struct genfb_ops ops = {};
	seen.sc = sc;
	KT_EXPECT_EQ(genfb_attach(sc, &ops), 0);
}

const struct cfiattrdata wsemuldisplaydev_iattr = {"wsemuldisplaydev", 0, nullptr};
const struct cfiattrdata *const tgenfb_attrs[] = {&wsemuldisplaydev_iattr, nullptr};
struct cfdriver tgenfb_cd = {{}, {}, nullptr, "genfb", DV_DULL, 0, tgenfb_attrs};
struct cfattach tgenfb_ca = {"genfb", {}, sizeof(struct genfb_controller), DEV_PRIV_SEPARATE,
	tgenfb_match,
	tgenfb_attach, nullptr, nullptr, nullptr, nullptr};

int wsdisplay_locs[] = {-1, -1};
const struct cfparent wsemul_pspec = {"wsemuldisplaydev", "genfb", -1};
struct cfdata t_cfdata[] = {
	{"genfb", "genfb", 0, FSTATE_STARRED, nullptr, 0, nullptr},
	{"wsdisplay", "wsdisplay_emul", 0, FSTATE_STARRED, wsdisplay_locs, 0, &wsemul_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

bool booted;

struct genfb_controller *
attach(int depth, int linebytes = 0, int cursor_row = -1, int clear = -1,
    bool callbacks = true, bool console = false)
{
	if (!booted) {
		tty_boot();
		ktest_console_to_host();
		prop_kern_init();
		config_init();
		pmf_init();
		KASSERT(config_cfdriver_attach(&tgenfb_cd) == 0);
		KASSERT(config_cfdriver_attach(&wsdisplay_cd) == 0);
		KASSERT(config_cfattach_attach("genfb", &tgenfb_ca) == 0);
		KASSERT(config_cfattach_attach("wsdisplay", &wsdisplay_emul_ca) == 0);
		KASSERT(config_cfdata_attach(t_cfdata, 0) == 0);
		booted = true;
	}
	memset(&seen, 0, sizeof(seen));
	cfg = {depth, linebytes, cursor_row, clear, callbacks, console, cfg.is_bgr, cfg.omit};
	genfb_softc = nullptr;
	memset(fb, 0x5a, sizeof(fb));
	KASSERT(config_attach_pseudo(&t_cfdata[0]) != nullptr);
	return seen.sc;
}

int
ioctl(struct genfb_controller *sc, u_long cmd, void *data)
{
	return sc->sc_accessops.ioctl(&sc->vd, sc->vd.active ? &sc->vd.active->scr_ri : nullptr,
	    cmd, data, 0, nullptr);
}

// The text of one row of a screen's character buffer, trailing spaces cut.
void
row_text(const struct vcons_screen *scr, int row, char *out, int size)
{
	const int cols = scr->scr_ri.ri_cols;
	int n = 0;
	for (int c = 0; c < cols && n + 1 < size; c++)
		out[n++] = (char)scr->scr_chars[row * cols + c];
	while (n > 0 && out[n - 1] == ' ')
		n--;
	out[n] = '\0';
}

// Whether any pixel of a text row differs from the first pixel of the
// frame buffer, which the clear left as the background.
bool
row_painted(const struct genfb_controller *sc, int row)
{
	const struct rasops_info *ri = &sc->sc_console_screen.scr_ri;
	const uint32_t bg = *(const uint32_t *)fb;
	const int fh = (int)ri->ri_font->fontheight;
	for (int y = row * fh; y < (row + 1) * fh; y++)
		for (int x = 0; x < W; x++)
			if (((const uint32_t *)(fb + (size_t)y * sc->sc_stride))[x] != bg)
				return true;
	return false;
}

uint8_t msgbuf_store[MSGBUF_HDRSIZE + 2048];

} // namespace

// The console screen takes over from the old console and shows what the
// kernel said before it came: the ring's text lands in the screen's
// buffers and on the frame buffer, and later output follows it.
KTEST(genfb_console, the_console_screen_replays_the_kernel_messages)
{
	initmsgbuf(msgbuf_store, sizeof(msgbuf_store));
	printf("first message\n");
	printf("second message, longer\n");
	const struct consdev *before = cn_tab;
	struct genfb_controller *sc = attach(32, 0, -1, -1, true, true);
	KT_EXPECT(cn_tab != before);
	KT_EXPECT_EQ(wsdisplay_console_initted, 2);
	const struct vcons_screen *scr = &sc->sc_console_screen;
	char text[96];
	// The ring up to the replay: the test's lines, then what attaching
	// logged (the verbose line too); the cursor waits on the next row.
	const char *want[] = {"first message", "second message, longer",
	    "genfb0: enabling backlight control", "genfb0: enabling brightness control",
	    "genfb0: framebuffer at 0x1000000, size 640x480, depth 32, stride 2560", "", ""};
	for (int r = 0; r < 7; r++) {
		row_text(scr, r, text, sizeof(text));
		KT_EXPECT(strcmp(text, want[r]) == 0);
		KT_EXPECT_EQ(row_painted(sc, r), r < 6);
	}
	KT_EXPECT_EQ(scr->scr_ri.ri_cursor_row, 5);
	KT_EXPECT_EQ(scr->scr_ri.ri_cursor_col, 0);
	// Kernel output through the console from now on.
	v_putc = cnputc;
	printf("after the switch\n");
	row_text(scr, 5, text, sizeof(text));
	KT_EXPECT(strcmp(text, "after the switch") == 0);
	KT_EXPECT_EQ(scr->scr_ri.ri_cursor_row, 6);
	KT_EXPECT_EQ(wsdisplay_console_attached, 1);
}

// The brightness keys, from whatever device reports them, step the
// console's brightness by 15 each way.
KTEST(genfb_console, brightness_events_step_the_console)
{
	attach(32, 0, -1, -1, true, true);
	KT_ASSERT(pmf_event_inject(nullptr, PMFE_DISPLAY_BRIGHTNESS_UP));
	KT_ASSERT(pmf_event_inject(nullptr, PMFE_DISPLAY_BRIGHTNESS_DOWN));
	KT_ASSERT(pmf_event_inject(nullptr, PMFE_DISPLAY_OFF));
	thread_sleep(2);
	KT_ASSERT_EQ(seen.nsteps, 2);
	KT_EXPECT_EQ(seen.steps[0], 15);
	KT_EXPECT_EQ(seen.steps[1], -15);
}

// A display that is not the console leaves the brightness keys alone.
KTEST(genfb_console, brightness_events_skip_a_display_that_is_not_the_console)
{
	attach(32);
	KT_ASSERT(pmf_event_inject(nullptr, PMFE_DISPLAY_BRIGHTNESS_UP));
	thread_sleep(2);
	KT_EXPECT_EQ(seen.nsteps, 0);
}

// Not the console: the messages stay where they went.
KTEST(genfb_console, a_display_that_is_not_the_console_replays_nothing)
{
	initmsgbuf(msgbuf_store, sizeof(msgbuf_store));
	printf("only on the old console\n");
	const struct consdev *before = cn_tab;
	struct genfb_controller *sc = attach(32);
	KT_EXPECT(cn_tab == before);
	char text[96];
	row_text(&sc->sc_console_screen, 0, text, sizeof(text));
	KT_EXPECT(strcmp(text, "") == 0);
	KT_EXPECT(!row_painted(sc, 0));
}

KTEST(genfb, line_bytes_from_the_properties)
{
	struct {
		int depth, linebytes, want;
	} cases[] = {
		{32, 0, W * 4},
		{32, 1000, W * 4},	// fewer than the pixels: raised
		{32, W * 4 + 64, W * 4 + 64},
		{16, 0, W * 2},
		{8, W + 32, W + 32},
	};
	for (const auto &k : cases) {
		struct genfb_controller *sc = attach(k.depth, k.linebytes);
		KT_EXPECT_EQ(sc->sc_stride, k.want);
		KT_EXPECT_EQ(sc->sc_fbsize, (size_t)k.want * H);
		u_int lb = 0;
		KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_LINEBYTES, &lb), 0);
		KT_EXPECT_EQ(lb, (u_int)k.want);
		struct wsdisplay_fbinfo fi;
		KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_GINFO, &fi), 0);
		KT_EXPECT_EQ(fi.width, (u_int)W);
		KT_EXPECT_EQ(fi.height, (u_int)H);
		KT_EXPECT_EQ(fi.depth, (u_int)k.depth);
		KT_EXPECT_EQ(fi.cmsize, 256u);
		KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_GET_OLD_FBINFO, &fi), ENODEV);
	}
}

// The frame-buffer information from the raster record: indexed below 9
// bits with 2^depth entries, direct colour above with the record's fields.
KTEST(genfb, framebuffer_information_from_the_raster_record)
{
	struct rasops_info ri = {};
	ri.ri_width = 640;
	ri.ri_height = 480;
	ri.ri_stride = 2560;
	const struct {
		int depth;
		uint32_t type, entries;
	} indexed[] = {{1, WSFB_CI, 2}, {4, WSFB_CI, 16}, {8, WSFB_CI, 256}};
	struct wsdisplayio_fbinfo fbi;
	for (const auto &k : indexed) {
		ri.ri_depth = k.depth;
		memset(&fbi, 0xff, sizeof(fbi));
		KT_EXPECT_EQ(wsdisplayio_get_fbinfo(&ri, &fbi), 0);
		KT_EXPECT_EQ(fbi.fbi_pixeltype, k.type);
		KT_EXPECT_EQ(fbi.fbi_subtype.fbi_cmapinfo.cmap_entries, k.entries);
		KT_EXPECT_EQ(fbi.fbi_fbsize, 480ull * 2560);
		KT_EXPECT_EQ(fbi.fbi_fboffset, 0ull);
		KT_EXPECT_EQ(fbi.fbi_flags, 0u);
	}
	ri.ri_depth = 16;
	ri.ri_rnum = 5, ri.ri_gnum = 6, ri.ri_bnum = 5;
	ri.ri_rpos = 11, ri.ri_gpos = 5, ri.ri_bpos = 0;
	KT_EXPECT_EQ(wsdisplayio_get_fbinfo(&ri, &fbi), 0);
	KT_EXPECT_EQ(fbi.fbi_pixeltype, WSFB_RGB);
	KT_EXPECT_EQ(fbi.fbi_bitsperpixel, 16u);
	KT_EXPECT_EQ(fbi.fbi_width, 640u);
	KT_EXPECT_EQ(fbi.fbi_height, 480u);
	KT_EXPECT_EQ(fbi.fbi_stride, 2560u);
	const auto &m = fbi.fbi_subtype.fbi_rgbmasks;
	KT_EXPECT_EQ(m.red_offset, 11u);
	KT_EXPECT_EQ(m.red_size, 5u);
	KT_EXPECT_EQ(m.green_offset, 5u);
	KT_EXPECT_EQ(m.green_size, 6u);
	KT_EXPECT_EQ(m.blue_offset, 0u);
	KT_EXPECT_EQ(m.blue_size, 5u);
	KT_EXPECT_EQ(m.alpha_offset, 0u);
	KT_EXPECT_EQ(m.alpha_size, 0u);
}

KTEST(genfb, the_cursor_row_and_the_clear)
{
	// 640 x 480 with the 8 x 16 font: 30 rows.
	struct {
		int cursor_row, clear;
		int want_row;
		bool cleared;
	} cases[] = {
		{-1, -1, 0, true},
		{3, 0, 3, false},
		{29, 0, 29, false},
		{30, 0, 0, true},	// the row count itself starts again, cleared
		{31, 0, 0, true},
	};
	for (const auto &k : cases) {
		struct genfb_controller *sc = attach(32, 0, k.cursor_row, k.clear);
		struct rasops_info *ri = &sc->sc_console_screen.scr_ri;
		KT_EXPECT_EQ(ri->ri_rows, 30);
		KT_EXPECT_EQ(ri->ri_cursor_row, k.want_row);
		KT_EXPECT_EQ(sc->sc_want_clear, k.cleared);
		KT_EXPECT_EQ(sc->sc_defaultscreen_descr.nrows, 30);
		KT_EXPECT_EQ(sc->sc_defaultscreen_descr.ncols, 80);
		KT_EXPECT(sc->sc_console_screen.scr_flags & VCONS_SCREEN_IS_STATIC);
	}
}

KTEST(genfb, parameters_are_clamped_to_their_range)
{
	struct genfb_controller *sc = attach(32);
	struct {
		int param, value, stored;
	} cases[] = {
		{WSDISPLAYIO_PARAM_BRIGHTNESS, 300, 255},
		{WSDISPLAYIO_PARAM_BRIGHTNESS, -5, 0},
		{WSDISPLAYIO_PARAM_BRIGHTNESS, 77, 77},
		{WSDISPLAYIO_PARAM_BACKLIGHT, -1, 0},
		{WSDISPLAYIO_PARAM_BACKLIGHT, 9, 1},
	};
	for (const auto &k : cases) {
		struct wsdisplay_param p = {k.param, 0, 0, k.value, {}};
		KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_SETPARAM, &p), 0);
		p.curval = -99;
		KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_GETPARAM, &p), 0);
		KT_EXPECT_EQ(p.curval, k.stored);
		KT_EXPECT_EQ(p.max, k.param == WSDISPLAYIO_PARAM_BACKLIGHT ? 1 : 255);
	}
	struct wsdisplay_param other = {7, 0, 0, 1, {}};
	KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_SETPARAM, &other), EPASSTHROUGH);
	sc = attach(32, 0, -1, -1, false);
	struct wsdisplay_param p = {WSDISPLAYIO_PARAM_BRIGHTNESS, 0, 0, 3, {}};
	KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_SETPARAM, &p), EPASSTHROUGH);
}

KTEST(genfb, colour_map_ranges)
{
	struct genfb_controller *sc = attach(8);
	// The 3-3-2 palette went to the hardware at attach.
	KT_EXPECT_EQ(seen.mapregs, 256);
	KT_EXPECT_EQ(sc->sc_cmap_red[0xe0], 255);
	KT_EXPECT_EQ(sc->sc_cmap_green[0x1c], 255);
	KT_EXPECT_EQ(sc->sc_cmap_blue[0x03], 255);
	KT_EXPECT_EQ(sc->sc_cmap_red[0x20], 36);
	struct {
		uint32_t index, count;
		int error;
	} cases[] = {
		{256, 1, EINVAL}, {200, 57, EINVAL}, {0, 257, EINVAL}, {0xffffffffu, 2, EINVAL},
		{255, 0, 0}, {0, 0, 0},
	};
	for (const auto &k : cases) {
		struct wsdisplay_cmap cm = {k.index, k.count, 0x1000, 0x1000, 0x1000};
		KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_GETCMAP, &cm), k.error);
		KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_PUTCMAP, &cm), k.error);
	}
	// At other depths the console colours, and no hardware map.
	sc = attach(32);
	KT_EXPECT_EQ(seen.mapregs, 0);
	KT_EXPECT_EQ(sc->sc_cmap_red[9], 255);
	KT_EXPECT_EQ(sc->sc_cmap_green[7], 199);
}

KTEST(genfb, mapped_mode_and_back_restores_the_palette_and_the_text)
{
	struct genfb_controller *sc = attach(8);
	KT_ASSERT_EQ(seen.nmodes, 1);
	KT_EXPECT_EQ(seen.modes[0], WSDISPLAYIO_MODE_EMUL);
	struct rasops_info *ri = &sc->sc_console_screen.scr_ri;
	long attr;
	KT_ASSERT_EQ(ri->ri_ops.allocattr(ri, 7, 0, 0, &attr), 0);
	const char *s = "mapped and back";
	for (int c = 0; s[c]; c++)
		ri->ri_ops.putchar(ri, 2, c, (u_int)s[c], attr);
	ri->ri_ops.cursor(ri, 1, 5, 5);
	static uint8_t before[sizeof(fb)];
	memcpy(before, fb, sizeof(fb));
	int mode = WSDISPLAYIO_MODE_MAPPED;
	KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_SMODE, &mode), 0);
	memset(fb, 0x11, (size_t)W * H);	// what a program draws
	const int regs = seen.mapregs;
	mode = WSDISPLAYIO_MODE_EMUL;
	KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_SMODE, &mode), 0);
	KT_ASSERT_EQ(seen.nmodes, 3);
	KT_EXPECT_EQ(seen.modes[1], WSDISPLAYIO_MODE_MAPPED);
	KT_EXPECT_EQ(seen.modes[2], WSDISPLAYIO_MODE_EMUL);
	KT_EXPECT_EQ(seen.mapregs - regs, 256);
	KT_EXPECT_EQ(seen.last_index, 255);
	KT_EXPECT_EQ(memcmp(fb, before, sizeof(fb)), 0);
	// The same mode again changes nothing.
	KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_SMODE, &mode), 0);
	KT_EXPECT_EQ(seen.nmodes, 3);
}

// Random requests of a program: colour maps, parameters, modes and
// character cells, from a fixed seed; every answer is one the request may
// give and the stored values stay in their ranges.
KTEST(genfb_fuzz, random_requests_answer_within_their_contracts)
{
	struct genfb_controller *sc = attach(8);
	uint32_t seed = 0x35116;
	auto rnd = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	for (int i = 0; i < 3000; i++) {
		const uint32_t pick = rnd() % 6;
		int error;
		if (pick == 0 || pick == 1) {
			// Ranges mostly near the edges; the colours at no user address.
			struct wsdisplay_cmap cm = {rnd() % 300, rnd() % 300, 0, 0, 0};
			if (rnd() % 4 == 0)
				cm.index = rnd();
			error = ioctl(sc, pick ? WSDISPLAYIO_PUTCMAP : WSDISPLAYIO_GETCMAP, &cm);
			const bool ok = cm.index <= 255 && cm.count <= 256 && cm.index + cm.count <= 256;
			KT_EXPECT(ok ? (error == 0 || error == EFAULT) : error == EINVAL);
		} else if (pick == 2) {
			struct wsdisplay_param p = {(int32_t)(rnd() % 4), 0, 0, (int32_t)rnd() - 0x400000,
			    {}};
			error = ioctl(sc, rnd() % 2 ? WSDISPLAYIO_SETPARAM : WSDISPLAYIO_GETPARAM, &p);
			KT_EXPECT(error == 0 || error == EPASSTHROUGH);
			KT_EXPECT(seen.brightness >= 0 && seen.brightness <= 255);
			KT_EXPECT(seen.backlight == 0 || seen.backlight == 1);
		} else if (pick == 3) {
			int mode = (int)(rnd() % 4) - 1;
			error = ioctl(sc, WSDISPLAYIO_SMODE, &mode);
			KT_EXPECT_EQ(error, 0);
		} else {
			struct wsdisplay_char wc = {(int32_t)(rnd() % 40) - 5, (int32_t)(rnd() % 100) - 10,
			    (uint16_t)rnd(), (uint8_t)(rnd() % 20), (uint8_t)(rnd() % 20),
			    rnd() % 2 ? (uint32_t)WSATTR_WSCOLORS : (uint32_t)(rnd() % 32)};
			error = ioctl(sc, pick == 4 ? WSDISPLAYIO_PUTWSCHAR : WSDISPLAYIO_GETWSCHAR, &wc);
			const bool inside = wc.row >= 0 && wc.row < 30 && wc.col >= 0 && wc.col < 80;
			KT_EXPECT(inside ? error == 0 || (pick == 4 && error == EINVAL) : error == EINVAL);
		}
	}
}

// Colour maps written and read through a program's memory at the ends of
// the range: each entry reaches the hardware map at its index, and a
// fault in any of the three leaves the maps as they were.
KTEST(genfb, colour_maps_through_a_programs_memory)
{
	map_user_section();
	struct genfb_controller *sc = attach(8);
	const struct {
		uint32_t index, count;
	} ranges[] = {{255, 1}, {250, 6}, {0, 256}, {0, 1}, {128, 3}};
	for (const auto &rg : ranges) {
		for (uint32_t i = 0; i < rg.count; i++) {
			user_mem[i] = (uint8_t)(i * 7 + rg.index);
			user_mem[256 + i] = (uint8_t)(i * 3 + 1);
			user_mem[512 + i] = (uint8_t)(255 - i);
		}
		const int regs = seen.mapregs;
		struct wsdisplay_cmap cm = {rg.index, rg.count, USER_VA, USER_VA + 0x100, USER_VA + 0x200};
		KT_ASSERT_EQ(ioctl(sc, WSDISPLAYIO_PUTCMAP, &cm), 0);
		KT_EXPECT_EQ(seen.mapregs - regs, (int)rg.count);
		KT_EXPECT_EQ(seen.last_index, (int)(rg.index + rg.count - 1));
		for (uint32_t i = 0; i < rg.count; i++) {
			const uint32_t x = rg.index + i;
			KT_EXPECT_EQ(sc->sc_cmap_red[x], (uint8_t)(i * 7 + rg.index));
			KT_EXPECT_EQ(sc->sc_cmap_green[x], (uint8_t)(i * 3 + 1));
			KT_EXPECT_EQ(sc->sc_cmap_blue[x], (uint8_t)(255 - i));
			KT_EXPECT_EQ(seen.reg[x][0], (int)(uint8_t)(i * 7 + rg.index));
			KT_EXPECT_EQ(seen.reg[x][1], (int)(uint8_t)(i * 3 + 1));
			KT_EXPECT_EQ(seen.reg[x][2], (int)(uint8_t)(255 - i));
		}
		// Read back into other memory, not a byte past the count.
		memset(user_mem + 1024, 0xee, 3 * 257);
		struct wsdisplay_cmap back = {rg.index, rg.count, USER_VA + 0x400, USER_VA + 0x501, USER_VA + 0x602};
		KT_ASSERT_EQ(ioctl(sc, WSDISPLAYIO_GETCMAP, &back), 0);
		KT_EXPECT_EQ(memcmp(user_mem + 1024, user_mem, rg.count), 0);
		KT_EXPECT_EQ(memcmp(user_mem + 1024 + 257, user_mem + 256, rg.count), 0);
		KT_EXPECT_EQ(memcmp(user_mem + 1024 + 514, user_mem + 512, rg.count), 0);
		KT_EXPECT_EQ(user_mem[1024 + rg.count], 0xee);
		KT_EXPECT_EQ(user_mem[1024 + 257 + rg.count], 0xee);
		KT_EXPECT_EQ(user_mem[1024 + 514 + rg.count], 0xee);
	}
	// A fault in the last colour: nothing changes, the hardware sees nothing.
	uint8_t red[256], green[256], blue[256];
	memcpy(red, sc->sc_cmap_red, 256);
	memcpy(green, sc->sc_cmap_green, 256);
	memcpy(blue, sc->sc_cmap_blue, 256);
	const uint32_t bad[3][3] = {{0x900000, USER_VA + 0x100, USER_VA + 0x200},
		{USER_VA, 0x900000, USER_VA + 0x200}, {USER_VA, USER_VA + 0x100, 0x900000}};
	for (const auto &b : bad) {
		memset(user_mem, 0x42, 768);
		const int regs = seen.mapregs;
		struct wsdisplay_cmap cm = {10, 4, b[0], b[1], b[2]};
		KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_PUTCMAP, &cm), EFAULT);
		KT_EXPECT_EQ(seen.mapregs, regs);
		KT_EXPECT_EQ(memcmp(red, sc->sc_cmap_red, 256), 0);
		KT_EXPECT_EQ(memcmp(green, sc->sc_cmap_green, 256), 0);
		KT_EXPECT_EQ(memcmp(blue, sc->sc_cmap_blue, 256), 0);
		KT_EXPECT_EQ(ioctl(sc, WSDISPLAYIO_GETCMAP, &cm), EFAULT);
	}
}

// The properties a frame buffer cannot do without: any one missing leaves
// the controller unset. A BGR frame buffer of 24 or 32 bits paints red in
// its third byte.
KTEST(genfb, missing_properties_and_the_bgr_layout)
{
	const char *const needed[] = {"width", "height", "depth", "address"};
	for (const char *p : needed) {
		cfg.omit = p;
		struct genfb_controller *sc = attach(32);
		KT_ASSERT(sc != nullptr);
		KT_EXPECT_EQ(sc->sc_width, 0);
		KT_EXPECT_EQ(sc->sc_height, 0);
		KT_EXPECT_EQ(sc->sc_depth, 0);
		KT_EXPECT_EQ(sc->sc_stride, 0);
		KT_EXPECT(sc->sc_fbaddr == nullptr);
	}
	cfg.omit = nullptr;
	const struct {
		int depth;
		bool bgr;
		int rpos, bpos;
	} layouts[] = {{32, true, 16, 0}, {32, false, 0, 16}, {24, true, 16, 0}};
	for (const auto &l : layouts) {
		cfg.is_bgr = l.bgr;
		struct genfb_controller *sc = attach(l.depth);
		struct rasops_info *ri = &sc->sc_console_screen.scr_ri;
		KT_EXPECT_EQ(ri->ri_rpos, l.rpos);
		KT_EXPECT_EQ(ri->ri_bpos, l.bpos);
		KT_EXPECT_EQ(ri->ri_gpos, 8);
		long red;
		KT_ASSERT_EQ(ri->ri_ops.allocattr(ri, 7, 1, WSATTR_WSCOLORS, &red), 0);
		ri->ri_ops.eraserows(ri, 0, 1, red);
		// The text's first pixel: red in its byte, green and blue none.
		const uint8_t *px = ri->ri_bits;
		KT_EXPECT(px[l.rpos / 8] != 0);
		KT_EXPECT_EQ(px[1], 0);
		KT_EXPECT_EQ(px[l.bpos / 8], 0);
	}
	cfg.is_bgr = false;
}
