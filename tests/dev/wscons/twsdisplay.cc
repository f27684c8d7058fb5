// The test display driver: screens of text its painting operations keep,
// the access operations that record what the class asked, and the parent
// device that offers the display at wsemuldisplaydev.

#include "tests/dev/wscons/twsdisplay.h"
#include "dev/wscons/wsconsio.h"
#include "dev/wscons/wskbdvar.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/pmf.h"
#include "sys/systm.h"
#include "sys/ttycom.h"
#include "common/lib/libprop/proplib.h"
#include "tests/runner/ktest_console.h"

// Screens live as plain character arrays in the single global td, and the painting operations edit
// the array named by the cookie that t_alloc_screen handed out. The access operations leave
// counts, the last request, the last font and any pending callback in td, where a test reads them;
// a test also sets show_answer and params there to steer the replies. tws_attach clears td and
// then attaches tfb, whose attach function offers the display and stores the child device. So
// tws_console must be set before tws_attach, and td only after it.
struct cfdriver wsdisplay_cd = {{}, {}, nullptr, "wsdisplay", DV_DULL, 0, nullptr};
struct tdisplay td;
int tws_console;

namespace {


void
t_cursor(void *, int, int, int)
{
}

// The glyph is the character code itself, so the text arrays can be compared with ordinary
// strings.
int
t_mapchar(void *, int uc, u_int *g)
{
	*g = (u_int)uc;
	return 5;
}

// Positions outside the 4 x 10 grid are dropped. The glyph is narrowed to one char, so of a code
// above 255 only the low byte is kept.
void
t_putchar(void *c, int row, int col, u_int glyph, long)
{
	auto *s = (struct tscreen *)c;
	if (row >= 0 && row < ROWS && col >= 0 && col < COLS)
		s->text[row][col] = (char)glyph;
}

// Source and destination may overlap when part of a line shifts, hence memmove. The columns are
// not checked here: the caller must keep both ranges inside the row.
void
t_copycols(void *c, int row, int src, int dst, int n)
{
	auto *s = (struct tscreen *)c;
	memmove(&s->text[row][dst], &s->text[row][src], (size_t)n);
}

void
t_erasecols(void *c, int row, int start, int n, long)
{
	auto *s = (struct tscreen *)c;
	memset(&s->text[row][start], ' ', (size_t)n);
}

void
t_copyrows(void *c, int src, int dst, int n)
{
	auto *s = (struct tscreen *)c;
	// Rows are moved whole, 11 bytes each with their terminator, so moving 3 rows moves 33 bytes.
	memmove(s->text[dst], s->text[src], sizeof(s->text[0]) * (size_t)n);
}

void
t_eraserows(void *c, int row, int n, long)
{
	auto *s = (struct tscreen *)c;
	for (int r = row; r < row + n; r++) {
		memset(s->text[r], ' ', COLS);
		// Column COLS is the extra byte that ends the row as a C string; it is written again so
		// that an erased row can still be compared as one.
		s->text[r][COLS] = 0;
	}
}

int
t_allocattr(void *, int, int, int, long *a)
{
	*a = 0;
	return 0;
}

const struct wsdisplay_emulops t_emulops = {
	t_cursor, t_mapchar, t_putchar, t_copycols, t_erasecols, t_copyrows, t_eraserows,
	t_allocattr, nullptr,
};

} // namespace

const struct wsscreen_descr t_std = {"std", COLS, ROWS, &t_emulops, 8, 16, 0, nullptr};
// Same size as t_std but without painting operations, for tests that need a screen type that
// cannot carry an emulation.
const struct wsscreen_descr t_raw = {"raw", COLS, ROWS, nullptr, 8, 16, 0, nullptr};
const struct wsscreen_descr *const t_types[] = {&t_std, &t_raw};
const struct wsscreen_list t_list = {2, t_types};

namespace {


// The request is recorded before it is judged, so last_cmd and last_data also show requests that
// are then refused or passed on.
int
t_ioctl(void *, void *, u_long cmd, void *data, int, struct lwp *)
{
	td.last_cmd = cmd;
	memset(td.last_data, 0, sizeof(td.last_data));
	// IOCPARM_LEN is the argument size encoded in the request, so the copy reads no more than the
	// caller supplied and writes at most 16 bytes. A 4-byte argument leaves the other 12 bytes
	// zero.
	if (data != nullptr)
		memcpy(td.last_data, data, sizeof(td.last_data) < IOCPARM_LEN(cmd) ?
		    sizeof(td.last_data) : IOCPARM_LEN(cmd));
	if (cmd == WSDISPLAYIO_SMODE) {
		td.last_mode = *(int *)data;
		return 0;
	}
	if (cmd == WSDISPLAYIO_GETPARAM || cmd == WSDISPLAYIO_SETPARAM) {
		auto *dp = (struct wsdisplay_param *)data;
		if (dp->param < 1 || dp->param > 3)
			return EINVAL;
		auto &p = td.params[dp->param];
		// A parameter exists only once a test gives it a range. After tws_attach all are zero, so
		// each request for one fails until then.
		if (p.min == 0 && p.max == 0)
			return EINVAL;
		if (cmd == WSDISPLAYIO_SETPARAM) {
			// The value is stored as given, without clamping to min and max, so a test sees
			// exactly what the class asked for.
			p.cur = dp->curval;
			td.param_sets++;
			return 0;
		}
		dp->min = p.min;
		dp->max = p.max;
		dp->curval = p.cur;
		return 0;
	}
	return EPASSTHROUGH;
}

paddr_t
t_mmap(void *, void *, off_t off, int)
{
	// One page can be mapped: offset 4095 gives 0x100fff and offset 4096 gives -1.
	return off < 4096 ? (paddr_t)(0x100000 + off) : (paddr_t)-1;
}

int
t_alloc_screen(void *, const struct wsscreen_descr *, void **cookiep, int *curx, int *cury,
    long *attr)
{
	// The lowest free slot is taken and its index becomes the id, so a freed slot is used again
	// first. With all 16 live the answer is ENOMEM and allocs does not move.
	for (int i = 0; i < 16; i++) {
		struct tscreen *s = &td.screens[i];
		if (s->live)
			continue;
		s->live = true;
		s->id = i;
		for (int r = 0; r < ROWS; r++) {
			memset(s->text[r], ' ', COLS);
			s->text[r][COLS] = 0;
		}
		*cookiep = s;
		*curx = *cury = 0;
		*attr = 0;
		td.allocs++;
		return 0;
	}
	return ENOMEM;
}

// Only the live mark is cleared; the text stays readable until the slot is allocated again.
void
t_free_screen(void *, void *cookie)
{
	((struct tscreen *)cookie)->live = false;
	td.frees++;
}

int
t_show_screen(void *, void *cookie, int, void (*cb)(void *, int, int), void *arg)
{
	td.shows++;
	// Without a callback the switch has to finish at once, so show_answer is not consulted.
	if (cb == nullptr) {
		td.shown = ((struct tscreen *)cookie)->id;
		return 0;
	}
	if (td.show_answer == EAGAIN) {
		// The callback is kept for the test to call later, which lets it decide when the switch
		// completes. shown already names the new screen at this point.
		td.pending_cb = cb;
		td.pending_arg = arg;
		td.shown = ((struct tscreen *)cookie)->id;
		return EAGAIN;
	}
	if (td.show_answer == 0) {
		td.shown = ((struct tscreen *)cookie)->id;
		return 0;
	}
	// A failure is one-shot: the screen shown after it comes up.
	const int error = td.show_answer;
	td.show_answer = 0;
	return error;
}

// The name and the first bytes of glyph data are copied into td and the recorded descriptor is
// pointed at those copies, so it does not depend on the caller's buffers. A font of 16 glyphs, 16
// rows and stride 1 has 256 bytes, of which 16 are kept.
int
t_load_font(void *, void *, struct wsdisplay_font *f)
{
	td.fonts_loaded++;
	strlcpy(td.font_name, f->name != nullptr ? f->name : "", sizeof(td.font_name));
	td.last_font = *f;
	td.last_font.name = td.font_name;
	const size_t n = (size_t)f->numchars * f->fontheight * f->stride;
	memset(td.font_data, 0, sizeof(td.font_data));
	if (f->data != nullptr)
		memcpy(td.font_data, f->data, n < sizeof(td.font_data) ? n : sizeof(td.font_data));
	td.last_font.data = td.font_data;
	return 0;
}

const struct wsdisplay_accessops t_accessops = {
	t_ioctl, t_mmap, t_alloc_screen, t_free_screen, t_show_screen, t_load_font, nullptr,
	nullptr,
};

// The parent that offers the display.
const struct cfiattrdata wsemuldisplaydev_iattr = {"wsemuldisplaydev", 0, nullptr};
const struct cfiattrdata *const tfb_attrs[] = {&wsemuldisplaydev_iattr, nullptr};
struct cfdriver tfb_cd = {{}, {}, nullptr, "tfb", DV_DULL, 0, tfb_attrs};

int
tfb_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
tfb_attach(device_t, device_t self, void *)
{
	td.self = self;
	struct wsemuldisplaydev_attach_args aa = {tws_console, &t_list, &t_accessops, &td};
	td.wsdisplay = config_found_ia(self, "wsemuldisplaydev", &aa, wsemuldisplaydevprint);
}

struct cfattach tfb_ca = {"tfb", {}, sizeof(struct device), 0, tfb_match, tfb_attach, nullptr,
	nullptr, nullptr, nullptr};

// The second locator is the kbdmux number, which tws_attach fills in before the configuration
// table is used.
int wsdisplay_locs[] = {-1, -1};
const struct cfparent wsemul_pspec = {"wsemuldisplaydev", "tfb", -1};
struct cfdata t_cfdata[] = {
	{"tfb", "tfb", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr},
	{"wsdisplay", "wsdisplay_emul", 0, FSTATE_STARRED, wsdisplay_locs, 0, &wsemul_pspec},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr},
};

} // namespace

struct wsdisplay_softc *
tws_attach(int kbdmux)
{
	// A test that captures the console keeps capturing.
	if (v_putc != ktest_console::capture_putc)
		ktest_console_to_host();
	prop_kern_init();
	config_init();
	pmf_init();
	memset(&td, 0, sizeof(td));
	wsdisplay_locs[1] = kbdmux;
	// Zero is a valid screen id, so the cleared record needs -1 to mean that nothing is shown.
	td.shown = -1;
	// Drivers are registered first, then their attachments, then the table that names both; only
	// then can the tfb entry be attached, which brings up the display as its child.
	KASSERT(config_cfdriver_attach(&tfb_cd) == 0);
	KASSERT(config_cfdriver_attach(&wsdisplay_cd) == 0);
	KASSERT(config_cfattach_attach("tfb", &tfb_ca) == 0);
	KASSERT(config_cfattach_attach("wsdisplay", &wsdisplay_emul_ca) == 0);
	KASSERT(config_cfdata_attach(t_cfdata, 0) == 0);
	KASSERT(config_attach_pseudo(&t_cfdata[0]) != nullptr);
	KASSERT(td.wsdisplay != nullptr);
	return (struct wsdisplay_softc *)device_private(td.wsdisplay);
}
