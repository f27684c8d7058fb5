// The generic linear frame buffer: geometry and callbacks from the
// device's properties, virtual consoles painted by the raster operations,
// the colour map, the display parameters and the mapped mode.

#include "dev/wsfb/genfbvar.h"
#include "common/lib/libprop/proplib.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wsdisplay_util.h"
#include "dev/wscons/wskbdvar.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "sys/systm.h"

// Drives a linear frame buffer as a wscons display. genfb_init turns device properties into
// geometry and optional callback records, and must run before genfb_attach, which builds the
// console screen from them, fills the colour map and attaches a wsdisplay child. Later requests
// arrive through genfb_ioctl and genfb_mmap and are answered here or by the hooks in sc_ops. The
// first controller to attach is kept in genfb_softc for genfb_borrow, which is given no device.
struct genfb_controller *genfb_softc;

namespace {

int genfb_cnattach_called;
int genfb_enabled = 1;

// Properties hold integers, so a callback record travels as its address in a 64-bit number. The
// record is not copied: it must stay valid as long as the controller points to it. A missing
// property gives nullptr, which marks the feature as absent.
template <typename T>
T *
callback(prop_dictionary_t dict, const char *name)
{
	uint64_t v;
	if (!prop_dictionary_get_uint64(dict, name, &v))
		return nullptr;
	return (T *)(uintptr_t)v;
}

// The first 2^depth entries of the shadow map to the hardware's map.
void
restore_palette(struct genfb_controller *sc)
{
	// Deeper pixels carry their colour themselves, so there is no map to reload. Depth 8 writes
	// 256 entries, depth 4 writes 16.
	if (sc->sc_cmcb == nullptr || sc->sc_depth > 8)
		return;
	for (int i = 0; i < (1 << sc->sc_depth); i++)
		sc->sc_cmcb->gcc_set_mapreg(sc->sc_cmcb->gcc_cookie, i, sc->sc_cmap_red[i],
		    sc->sc_cmap_green[i], sc->sc_cmap_blue[i]);
}

bool
cmap_range_ok(const struct wsdisplay_cmap *cm)
{
	// The single bounds come first because the fields are 32-bit unsigned: index 0xffffffff with
	// count 1 would wrap to a sum of 0 and pass the last test alone. Index 255 allows a count of 1
	// but not 2.
	return cm->index <= 255 && cm->count <= 256 && cm->index + cm->count <= 256;
}

// Answers from the shadow map, as the callback record offers no way to read the hardware's. A
// failed copyout ends the loop with the earlier colours already written to the user.
int
getcmap(struct genfb_controller *sc, const struct wsdisplay_cmap *cm)
{
	if (!cmap_range_ok(cm))
		return EINVAL;
	const uint8_t *maps[3] = {sc->sc_cmap_red, sc->sc_cmap_green, sc->sc_cmap_blue};
	const uint32_t to[3] = {cm->red, cm->green, cm->blue};
	for (int k = 0; k < 3; k++) {
		int error = copyout(maps[k] + cm->index, (void *)(uintptr_t)to[k], cm->count);
		if (error != 0)
			return error;
	}
	return 0;
}

// EPASSTHROUGH, for another parameter or an absent callback record, tells genfb_ioctl to try the
// attachment's hook, so it must stay distinct from a real error.
int
parameter(struct genfb_controller *sc, u_long cmd, struct wsdisplay_param *dp)
{
	struct genfb_parameter_callback *cb;
	int max;
	if (dp->param == WSDISPLAYIO_PARAM_BACKLIGHT) {
		cb = sc->sc_backlight;
		max = 1;
	} else if (dp->param == WSDISPLAYIO_PARAM_BRIGHTNESS) {
		cb = sc->sc_brightness;
		max = 255;
	} else
		return EPASSTHROUGH;
	if (cb == nullptr)
		return EPASSTHROUGH;
	dp->min = 0;
	dp->max = max;
	if (cmd == WSDISPLAYIO_GETPARAM)
		return cb->gpc_get_parameter(cb->gpc_cookie, &dp->curval);
	// Out-of-range values are clamped, not refused: brightness -5 becomes 0 and 300 becomes 255,
	// backlight 7 becomes 1. dp->curval keeps the caller's number.
	int v = dp->curval < 0 ? 0 : dp->curval > max ? max : dp->curval;
	return cb->gpc_set_parameter(cb->gpc_cookie, v);
}

} // namespace

// The four required properties are read into locals first, so a missing one returns before any
// field of the controller has changed.
void
genfb_init(struct genfb_controller *sc)
{
	prop_dictionary_t dict = device_properties(sc->sc_dev);
	uint32_t w, h, d, a, lb;
	if (!prop_dictionary_get_uint32(dict, "width", &w)) {
		aprint_debug("no width property\n");
		return;
	}
	if (!prop_dictionary_get_uint32(dict, "height", &h)) {
		aprint_debug("no height property\n");
		return;
	}
	if (!prop_dictionary_get_uint32(dict, "depth", &d)) {
		aprint_debug("no depth property\n");
		return;
	}
	if (!prop_dictionary_get_uint32(dict, "address", &a)) {
		aprint_debug("no address property\n");
		return;
	}
	sc->sc_width = (int)w;
	sc->sc_height = (int)h;
	sc->sc_depth = (int)d;
	sc->sc_fboffset = a;
	uint64_t va;
	sc->sc_fbaddr = prop_dictionary_get_uint64(dict, "virtual_address", &va) ?
	    (void *)(uintptr_t)va : nullptr;
	// Without the property, lines are taken as packed: 1024 pixels at depth 32 give 1024 * 32 / 8
	// = 4096 bytes.
	if (!prop_dictionary_get_uint32(dict, "linebytes", &lb))
		lb = w * d / 8;
	// A line never holds fewer bytes than its pixels.
	if (lb < w * (d / 8))
		lb = w * (d / 8);
	sc->sc_stride = (int)lb;
	// The default is stored first because the call's result is ignored and an absent property
	// leaves the variable alone.
	sc->sc_is_bgr = false;
	(void)prop_dictionary_get_bool(dict, "is_bgr", &sc->sc_is_bgr);
	sc->sc_fbsize = (size_t)lb * h;
	sc->sc_cmcb = callback<struct genfb_colormap_callback>(dict, "cmap_callback");
	sc->sc_pmfcb = callback<struct genfb_pmf_callback>(dict, "pmf_callback");
	sc->sc_modecb = callback<struct genfb_mode_callback>(dict, "mode_callback");
	sc->sc_backlight = callback<struct genfb_parameter_callback>(dict, "backlight_callback");
	if (sc->sc_backlight != nullptr)
		aprint_normal_dev(sc->sc_dev, "enabling backlight control\n");
	sc->sc_brightness = callback<struct genfb_parameter_callback>(dict,
	    "brightness_callback");
	if (sc->sc_brightness != nullptr)
		aprint_normal_dev(sc->sc_dev, "enabling brightness control\n");
}

// vcons calls this through vd.init_screen, with the cookie that genfb_attach gave to vcons_init.
// The memset wipes the whole rasops_info, so every setting has to follow it.
void
genfb_init_screen(void *cookie, struct vcons_screen *scr, int existing, long *)
{
	auto *sc = (struct genfb_controller *)cookie;
	struct rasops_info *ri = &scr->scr_ri;
	memset(ri, 0, sizeof(*ri));
	ri->ri_depth = sc->sc_depth;
	ri->ri_width = sc->sc_width;
	ri->ri_height = sc->sc_height;
	ri->ri_stride = sc->sc_stride;
	ri->ri_bits = (uint8_t *)sc->sc_fbaddr;
	ri->ri_flags = RI_CENTRE;
	if (sc->sc_want_clear)
		ri->ri_flags |= RI_CLEAR_WHOLE;
	if (existing && sc->sc_want_clear)
		ri->ri_flags |= RI_CLEAR_AT_SETUP;
	if (sc->sc_depth == 32)
		ri->ri_flags |= RI_ALLOW_ALPHA;
	// At depth 8 with a settable map, a pixel value can itself be read as a colour: 3 bits red, 3
	// green, 2 blue. This relies on genfb_attach loading a map of that layout, so the two must
	// change together.
	if (sc->sc_depth == 8 && sc->sc_cmcb != nullptr)
		ri->ri_flags |= RI_ALLOW_ALPHA | RI_8BIT_DIRECT;
	// Red goes in bits 16 to 23, green in 8 to 15, blue in 0 to 7. In the other cases these fields
	// stay 0 and rasops uses its default layout for the depth.
	if (sc->sc_is_bgr && sc->sc_depth >= 24) {
		ri->ri_rnum = ri->ri_gnum = ri->ri_bnum = 8;
		ri->ri_rpos = 16;
		ri->ri_gpos = 8;
		ri->ri_bpos = 0;
	}
	scr->scr_flags |= VCONS_NO_COPYCOLS | VCONS_NO_COPYROWS;
	// This must precede the divisions below, as it sets ri_font. With an 8x16 font, 1024x768 gives
	// 768 / 16 = 48 rows and 1024 / 8 = 128 columns; a leftover part of a cell is dropped.
	rasops_init(ri, 0, 0);
	ri->ri_capabilities = WSSCREEN_WSCOLORS;
	rasops_reconfig(ri, sc->sc_height / (int)ri->ri_font->fontheight,
	    sc->sc_width / (int)ri->ri_font->fontwidth);
	ri->ri_hw = scr;
}

// Copies *ops, so the caller's structure may be temporary. The one error returned is that of
// vcons_init_screen, and it comes before the console, genfb_softc, the brightness events or the
// child device are set up.
int
genfb_attach(struct genfb_controller *sc, const struct genfb_ops *ops)
{
	prop_dictionary_t dict = device_properties(sc->sc_dev);
	bool console = false, want_clear = true;
	uint16_t crow = 0;
	(void)prop_dictionary_get_bool(dict, "is_console", &console);
	(void)prop_dictionary_get_uint16(dict, "cursor-row", &crow);
	(void)prop_dictionary_get_bool(dict, "clear-screen", &want_clear);
	sc->sc_want_clear = want_clear;
	aprint_verbose_dev(sc->sc_dev, "framebuffer at %p, size %dx%d, depth %d, stride %d\n",
	    sc->sc_fboffset ? (void *)(uintptr_t)sc->sc_fboffset : sc->sc_fbaddr, sc->sc_width,
	    sc->sc_height, sc->sc_depth, sc->sc_stride);

	// Rows, columns and text operations are unknown until the console screen has a font, and are
	// filled in further down. The screen list points at this descriptor, so it lives in the
	// controller, not on the stack.
	sc->sc_defaultscreen_descr = {"default", 0, 0, nullptr, 8, 16,
	    WSSCREEN_WSCOLORS | WSSCREEN_HILIT, nullptr};
	sc->sc_screens[0] = &sc->sc_defaultscreen_descr;
	sc->sc_screenlist = {1, sc->sc_screens};
	sc->sc_ops = *ops;
	sc->sc_mode = WSDISPLAYIO_MODE_EMUL;
	if (sc->sc_modecb != nullptr)
		sc->sc_modecb->gmc_setmode(sc, sc->sc_mode);

	sc->sc_accessops = {};
	sc->sc_accessops.ioctl = genfb_ioctl;
	sc->sc_accessops.mmap = genfb_mmap;
	vcons_init(&sc->vd, sc, &sc->sc_defaultscreen_descr, &sc->sc_accessops);
	// Must be set before vcons_init_screen, which calls it.
	sc->vd.init_screen = genfb_init_screen;
	struct rasops_info *ri = &sc->sc_console_screen.scr_ri;
	long defattr;
	// The screen is a member of the controller, so vcons must not free it.
	sc->sc_console_screen.scr_flags = VCONS_SCREEN_IS_STATIC;
	int error = vcons_init_screen(&sc->vd, &sc->sc_console_screen, 1, &defattr);
	if (error != 0)
		return error;
	sc->sc_console_screen.scr_flags |= VCONS_SCREEN_IS_STATIC;
	vcons_redraw_screen(&sc->sc_console_screen);

	// The property lets output carry on below earlier text. A row outside the grid, such as 60 of
	// 48, cannot be kept, so output starts at the top and the clear is forced to keep it from
	// running over old text.
	if (crow >= ri->ri_rows) {
		crow = 0;
		sc->sc_want_clear = true;
	}
	ri->ri_cursor_row = crow;
	sc->sc_defaultscreen_descr.nrows = ri->ri_rows;
	sc->sc_defaultscreen_descr.ncols = ri->ri_cols;
	sc->sc_defaultscreen_descr.textops = &ri->ri_ops;
	sc->sc_defaultscreen_descr.capabilities = ri->ri_capabilities;
	if (console)
		wsdisplay_cnattach(&sc->sc_defaultscreen_descr, ri, 0, ri->ri_cursor_row, defattr);
	if (sc->sc_want_clear) {
		ri->ri_ops.eraserows(ri, 0, ri->ri_rows, defattr);
		// The clear took the cursor's image with it.
		ri->ri_flags &= ~RI_CURSOR_SHOWN;
	}

	// Index bits 7 to 5 are red, 4 to 2 green, 1 to 0 blue. A three-bit level is multiplied by 36
	// and its top two bits are or'ed in: 7 gives 252 | 3 = 255, 3 gives 108 | 1 = 109. Blue steps
	// by 85, so 3 gives 255.
	if (sc->sc_depth == 8) {
		for (int i = 0; i < 256; i++) {
			sc->sc_cmap_red[i] = (uint8_t)(((i >> 5) & 7) * 36 | ((i >> 6) & 3));
			sc->sc_cmap_green[i] = (uint8_t)(((i >> 2) & 7) * 36 | ((i >> 3) & 3));
			sc->sc_cmap_blue[i] = (uint8_t)((i & 3) * 85);
			if (sc->sc_cmcb != nullptr)
				sc->sc_cmcb->gcc_set_mapreg(sc->sc_cmcb->gcc_cookie, i,
				    sc->sc_cmap_red[i], sc->sc_cmap_green[i], sc->sc_cmap_blue[i]);
		}
	} else
		for (int i = 0; i < 256; i++) {
			// The table is packed in red, green, blue triples; entry 2 starts at byte 6. Only the
			// shadow map is set on this branch.
			sc->sc_cmap_red[i] = rasops_cmap[i * 3];
			sc->sc_cmap_green[i] = rasops_cmap[i * 3 + 1];
			sc->sc_cmap_blue[i] = rasops_cmap[i * 3 + 2];
		}

	// The messages so far went only to the old console.
	if (console)
		vcons_replay_msgbuf(&sc->sc_console_screen);
	if (genfb_softc == nullptr)
		genfb_softc = sc;
	// The brightness keys may sit on any device, so the handlers are global.
	if (console && sc->sc_brightness != nullptr &&
	    sc->sc_brightness->gpc_upd_parameter != nullptr) {
		(void)pmf_event_register(sc->sc_dev, PMFE_DISPLAY_BRIGHTNESS_UP,
		    genfb_brightness_up, true);
		(void)pmf_event_register(sc->sc_dev, PMFE_DISPLAY_BRIGHTNESS_DOWN,
		    genfb_brightness_down, true);
	}
	struct wsemuldisplaydev_attach_args aa = {console, &sc->sc_screenlist,
	    &sc->sc_accessops, &sc->vd};
	config_found_ia(sc->sc_dev, "wsemuldisplaydev", &aa, wsemuldisplaydevprint);
	return 0;
}

// All three arrays are copied in before anything is stored, so a failed copyin leaves shadow and
// hardware maps as they were. The range check also keeps count within the 256-byte stack buffers.
int
genfb_putcmap(struct genfb_controller *sc, const struct wsdisplay_cmap *cm)
{
	if (!cmap_range_ok(cm))
		return EINVAL;
	uint8_t r[256], g[256], b[256];
	int error;
	if ((error = copyin((const void *)(uintptr_t)cm->red, r, cm->count)) != 0 ||
	    (error = copyin((const void *)(uintptr_t)cm->green, g, cm->count)) != 0 ||
	    (error = copyin((const void *)(uintptr_t)cm->blue, b, cm->count)) != 0)
		return error;
	memcpy(sc->sc_cmap_red + cm->index, r, cm->count);
	memcpy(sc->sc_cmap_green + cm->index, g, cm->count);
	memcpy(sc->sc_cmap_blue + cm->index, b, cm->count);
	if (sc->sc_cmcb != nullptr)
		for (u_int i = 0; i < cm->count; i++)
			sc->sc_cmcb->gcc_set_mapreg(sc->sc_cmcb->gcc_cookie, (int)(cm->index + i),
			    r[i], g[i], b[i]);
	return 0;
}

// Here v is the vcons_state, whose cookie is the controller; the attachment's hook gets the
// controller itself in that place. Commands the switch does not settle go to the hook, and
// EPASSTHROUGH means nobody took them.
int
genfb_ioctl(void *v, void *vs, u_long cmd, void *data, int flag, struct lwp *l)
{
	auto *vd = (struct vcons_state *)v;
	auto *sc = (struct genfb_controller *)vd->cookie;
	switch (cmd) {
	case WSDISPLAYIO_LINEBYTES:
		*(u_int *)data = (u_int)sc->sc_stride;
		return 0;
	case WSDISPLAYIO_GINFO: {
		if (vd->active == nullptr)
			return ENODEV;
		const struct rasops_info *ri = &vd->active->scr_ri;
		auto *fbi = (struct wsdisplay_fbinfo *)data;
		fbi->height = (u_int)ri->ri_height;
		fbi->width = (u_int)ri->ri_width;
		fbi->depth = (u_int)ri->ri_depth;
		fbi->cmsize = 256;
		return 0;
	}
	case WSDISPLAYIO_GET_OLD_FBINFO:
		return ENODEV;
	case WSDISPLAYIO_SMODE: {
		// The attachment sees a mode change first. Its error stops the change with sc_mode
		// untouched; 0 and EPASSTHROUGH both go on to the common work.
		if (sc->sc_ops.genfb_ioctl != nullptr) {
			int error = sc->sc_ops.genfb_ioctl(sc, vs, cmd, data, flag, l);
			if (error != 0 && error != EPASSTHROUGH)
				return error;
		}
		const int mode = *(int *)data;
		if (mode != sc->sc_mode) {
			sc->sc_mode = mode;
			if (sc->sc_modecb != nullptr)
				sc->sc_modecb->gmc_setmode(sc, mode);
			// A program that held the display may have changed both map and pixels. The map goes
			// back first, so the redrawn text appears in the right colours.
			if (mode == WSDISPLAYIO_MODE_EMUL) {
				restore_palette(sc);
				if (vd->active != nullptr)
					vcons_redraw_screen(vd->active);
			}
		}
		return 0;
	}
	case WSDISPLAYIO_GETCMAP:
		return getcmap(sc, (const struct wsdisplay_cmap *)data);
	case WSDISPLAYIO_PUTCMAP:
		return genfb_putcmap(sc, (const struct wsdisplay_cmap *)data);
	case WSDISPLAYIO_GET_EDID:
		return wsdisplayio_get_edid(sc->sc_dev, (struct wsdisplayio_edid_info *)data);
	case WSDISPLAYIO_GETPARAM:
	case WSDISPLAYIO_SETPARAM: {
		int error = parameter(sc, cmd, (struct wsdisplay_param *)data);
		if (error != EPASSTHROUGH)
			return error;
		break;
	}
	}
	if (sc->sc_ops.genfb_ioctl != nullptr)
		return sc->sc_ops.genfb_ioctl(sc, vs, cmd, data, flag, l);
	return EPASSTHROUGH;
}

paddr_t
genfb_mmap(void *v, void *vs, off_t off, int prot)
{
	auto *sc = (struct genfb_controller *)((struct vcons_state *)v)->cookie;
	if (sc->sc_ops.genfb_mmap != nullptr)
		return sc->sc_ops.genfb_mmap(sc, vs, off, prot);
	return (paddr_t)-1;
}

// With no controller or no hook this returns 0 and leaves *hdlp untouched.
int
genfb_borrow(bus_addr_t addr, bus_space_handle_t *hdlp)
{
	struct genfb_controller *sc = genfb_softc;
	if (sc != nullptr && sc->sc_ops.genfb_borrow != nullptr)
		return sc->sc_ops.genfb_borrow(sc, addr, hdlp);
	return 0;
}

void
genfb_cnattach(void)
{
	genfb_cnattach_called = 1;
}

int
genfb_is_console(void)
{
	return genfb_cnattach_called;
}

void
genfb_disable(void)
{
	genfb_enabled = 0;
}

int
genfb_is_enabled(void)
{
	return genfb_enabled;
}

// VCONS_DONT_DRAW is cleared before the switch, or the console's redraw would be suppressed.
// genfb_disable_polling only ends polling: it neither restores the flag nor switches back.
void
genfb_enable_polling(device_t dev)
{
	auto *sc = (struct genfb_controller *)device_private(dev);
	sc->sc_console_screen.scr_flags &= ~VCONS_DONT_DRAW;
	vcons_hard_switch(&sc->sc_console_screen);
	vcons_enable_polling(&sc->vd);
}

void
genfb_disable_polling(device_t dev)
{
	auto *sc = (struct genfb_controller *)device_private(dev);
	vcons_disable_polling(&sc->vd);
}

// The step is relative and the callback applies it; on the 0 to 255 scale, 17 steps of 15 span the
// whole range.
void
genfb_brightness_up(device_t dev)
{
	auto *sc = (struct genfb_controller *)device_private(dev);
	if (sc->sc_brightness != nullptr && sc->sc_brightness->gpc_upd_parameter != nullptr)
		sc->sc_brightness->gpc_upd_parameter(sc->sc_brightness->gpc_cookie, 15);
}

void
genfb_brightness_down(device_t dev)
{
	auto *sc = (struct genfb_controller *)device_private(dev);
	if (sc->sc_brightness != nullptr && sc->sc_brightness->gpc_upd_parameter != nullptr)
		sc->sc_brightness->gpc_upd_parameter(sc->sc_brightness->gpc_cookie, -15);
}
