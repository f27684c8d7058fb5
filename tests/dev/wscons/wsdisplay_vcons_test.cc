// Virtual consoles on a 32-bit raster record in memory: what reaches the
// frame buffer and what only the text buffers, switching, the character
// ioctls, and the text a VT100 emulation leaves, compared with the host's
// own terminal.

#include "dev/wscons/wsdisplay_vconsvar.h"
#include "dev/wscons/wsemulvar.h"
#include "dev/wscons/wsemul_vt100var.h"
#include "lib/libkern/libkern.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/systm.h"
#include "tests/dev/wscons/vt100_peer.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

namespace {

// An 8 by 16 pixel cell gives a picture 640 pixels wide and 384 high, so each of the two buffers
// below holds 640 * 384 * 4 = 983040 bytes.
constexpr int ROWS = 24, COLS = 80, W = COLS * 8, H = ROWS * 16;
// Pixels are 32 bits wide, and a plain byte array promises no alignment for such accesses, so it
// is asked for.
uint8_t fb[W * H * 4] __attribute__((aligned(4)));
// The expected picture, painted by a raster record that vcons never sees, then compared with fb
// byte for byte.
uint8_t ref[W * H * 4] __attribute__((aligned(4)));

// One driver for all the tests here. The accessops take no pointer back to a test, so the hooks
// count into this global, and boot_driver zeroes it to give each test fresh counts.
struct driver {
	struct vcons_state vd;
	struct vcons_screen console;
	struct wsdisplay_accessops ao;
	struct wsscreen_descr type;
	int putchars;			// reached the raster record
	int driver_ioctls;
	int shown;
	// Taken from the raster record before counting_putchar replaces it. One slot serves all the
	// screens because init_screen sets each of them up with the same depth and geometry.
	void (*real_putchar)(void *, int, int, u_int, long);
} drv;

// Counts a cell before passing it on, so a cell the raster record then refuses is counted too.
void
counting_putchar(void *c, int row, int col, u_int g, long attr)
{
	drv.putchars++;
	drv.real_putchar(c, row, col, g, attr);
}

// Both pictures are set up here with the same settings, and the stride has no padding (640 * 4 =
// 2560 bytes a row), so a memcmp over the whole arrays is a fair comparison. The record is zeroed
// first because some callers pass one from the stack.
void
raster_setup(struct rasops_info *ri, uint8_t *bits)
{
	memset(ri, 0, sizeof(*ri));
	ri->ri_depth = 32;
	ri->ri_bits = bits;
	ri->ri_width = W;
	ri->ri_height = H;
	ri->ri_stride = W * 4;
	ri->ri_flags = RI_NO_BOX_GLYPHS;
	KT_ASSERT_EQ(rasops_init(ri, ROWS, COLS), 0);
}

// The counting hook goes in after raster_setup, which clears the record and lets rasops_init fill
// ri_ops; put in earlier it would be lost.
void
init_screen(void *, struct vcons_screen *scr, int, long *)
{
	raster_setup(&scr->scr_ri, fb);
	drv.real_putchar = scr->scr_ri.ri_ops.putchar;
	scr->scr_ri.ri_ops.putchar = counting_putchar;
}

// EPASSTHROUGH lets a test tell that a command travelled through vcons to the driver and that the
// answer came back unchanged.
int
drv_ioctl(void *, void *, u_long, void *, int, struct lwp *)
{
	drv.driver_ioctls++;
	return EPASSTHROUGH;
}

void
shown(struct vcons_screen *)
{
	drv.shown++;
}

// Brings up vcons with a visible console screen. The memory fixture comes first, as the later
// steps allocate. The driver's ioctl must be in ao before vcons_init, which puts vcons_ioctl in
// its place and forwards to the old one.
void
boot_driver()
{
	mem_fixture_init();
	ktest_console_to_host();
	memset(fb, 0, sizeof(fb));
	memset(&drv, 0, sizeof(drv));
	drv.ao.ioctl = drv_ioctl;
	drv.type = {"default", COLS, ROWS, nullptr, 8, 16, WSSCREEN_WSCOLORS, nullptr};
	KT_ASSERT_EQ(vcons_init(&drv.vd, &drv, &drv.type, &drv.ao), 0);
	KT_EXPECT(drv.ao.ioctl == vcons_ioctl);
	// Needed before vcons_init_screen, which relies on this hook to build the screen's raster
	// record.
	drv.vd.init_screen = init_screen;
	drv.vd.show_screen_cb = shown;
	drv.console.scr_flags = VCONS_SCREEN_IS_STATIC;
	long attr;
	// The 1 marks a screen that already exists: it becomes active and visible at once, as the next
	// two checks show. Screens made with 0 wait for show_screen.
	KT_ASSERT_EQ(vcons_init_screen(&drv.vd, &drv.console, 1, &attr), 0);
	KT_EXPECT(drv.vd.active == &drv.console);
	KT_EXPECT(drv.console.scr_status & VCONS_IS_VISIBLE);
	KT_EXPECT_EQ(attr, 0x07000000 | 6);
}

// Goes through the accessops, as the display layer would. The cookie is the raster record, and its
// ri_hw leads back to the vcons screen. The caller hands the cookie to free_screen.
struct rasops_info *
new_screen()
{
	void *cookie;
	int x, y;
	long attr;
	KT_EXPECT_EQ(drv.ao.alloc_screen(&drv.vd, &drv.type, &cookie, &x, &y, &attr), 0);
	return (struct rasops_info *)cookie;
}

// Writes through the record's ops, so the text takes the same path as any output on that screen.
// Nothing wraps: the string must fit in the row.
void
put_text(struct rasops_info *ri, int row, const char *s, long attr)
{
	for (int c = 0; s[c]; c++)
		ri->ri_ops.putchar(ri, row, c, (u_int)s[c], attr);
}

// Reads the text buffer and not the pixels, so it works on a hidden screen as well. Row 2, column
// 12 of 80 columns is entry 2 * 80 + 12 = 172.
uint32_t
char_at(struct rasops_info *ri, int row, int col)
{
	return ((struct vcons_screen *)ri->ri_hw)->scr_chars[row * ri->ri_cols + col];
}

} // namespace

KTEST(vcons, an_invisible_screen_shows_its_text_when_switched_to)
{
	boot_driver();
	struct rasops_info *ri = new_screen();
	auto *scr = (struct vcons_screen *)ri->ri_hw;
	KT_EXPECT_EQ(scr->scr_status & VCONS_IS_VISIBLE, 0);
	long attr;
	KT_ASSERT_EQ(ri->ri_ops.allocattr(ri, 3, 4, WSATTR_WSCOLORS, &attr), 0);
	// Output to a hidden screen must leave this count alone, since the count moves only when a
	// cell reaches the raster record.
	const int before = drv.putchars;
	put_text(ri, 2, "hidden", attr);
	// Columns 0 to 5 go to 10 to 15, so the third letter, 'd', lands in column 12, which is
	// checked below.
	ri->ri_ops.copycols(ri, 2, 0, 10, 6);
	ri->ri_ops.eraserows(ri, 5, 1, attr);
	ri->ri_ops.cursor(ri, 1, 3, 4);
	KT_EXPECT_EQ(drv.putchars, before);
	// boot_driver cleared fb, so a nonzero byte would be something painted since then; the scan
	// ends at the first one.
	for (size_t i = 0; i < sizeof(fb); i++)
		if (fb[i] != 0) {
			KT_EXPECT_EQ(i, (size_t)0);
			break;
		}
	KT_EXPECT_EQ(char_at(ri, 2, 12), (u_int)'d');
	KT_EXPECT_EQ(ri->ri_cursor_row, 3);
	// Shown at once (no callback): the frame buffer then holds what the
	// raster record paints directly.
	KT_EXPECT_EQ(drv.ao.show_screen(&drv.vd, ri, 1, nullptr, nullptr), 0);
	// The switch moves both marks: the new screen becomes active and the console loses its visible
	// bit.
	KT_EXPECT(drv.vd.active == scr);
	KT_EXPECT_EQ(drv.shown, 1);
	KT_EXPECT_EQ(drv.console.scr_status & VCONS_IS_VISIBLE, 0);
	struct rasops_info direct;
	raster_setup(&direct, ref);
	long def;
	KT_ASSERT_EQ(direct.ri_ops.allocattr(&direct, 7, 0, 0, &def), 0);
	// The whole reference is erased first, because the switch also paints the cells that no output
	// touched.
	direct.ri_ops.eraserows(&direct, 0, ROWS, def);
	for (int c = 0; c < 6; c++) {
		direct.ri_ops.putchar(&direct, 2, c, (u_int)"hidden"[c], attr);
		direct.ri_ops.putchar(&direct, 2, 10 + c, (u_int)"hidden"[c], attr);
	}
	direct.ri_ops.eraserows(&direct, 5, 1, attr);
	// The cursor is drawn last, over the finished cells; erasing the rows after it would wipe it
	// out.
	direct.ri_ops.cursor(&direct, 1, 3, 4);
	KT_EXPECT_EQ(memcmp(fb, ref, sizeof(fb)), 0);
	// Showing the active screen again redraws nothing.
	const int now = drv.putchars;
	KT_EXPECT_EQ(drv.ao.show_screen(&drv.vd, ri, 1, nullptr, nullptr), 0);
	KT_EXPECT_EQ(drv.putchars, now);
	KT_EXPECT_EQ(drv.shown, 1);
	// Freeing the screen on show leaves no active screen; the console does not come back by
	// itself.
	drv.ao.free_screen(&drv.vd, ri);
	KT_EXPECT(drv.vd.active == nullptr);
}

KTEST(vcons, a_switch_with_a_callback_waits_for_the_next_tick)
{
	boot_driver();
	struct rasops_info *ri = new_screen();
	struct answer {
		// Starts at -1 so that a reported 0 can be told from a callback that never ran.
		int calls, error;
	} a = {0, -1};
	auto cb = [](void *arg, int error, int) {
		auto *p = (struct answer *)arg;
		p->calls++;
		p->error = error;
	};
	// With a callback the request only records the wanted screen and returns EAGAIN. The switch
	// itself runs from the next tick and then reports through the callback.
	KT_EXPECT_EQ(drv.ao.show_screen(&drv.vd, ri, 1, cb, &a), EAGAIN);
	KT_EXPECT(drv.vd.wanted == ri->ri_hw);
	KT_EXPECT(drv.vd.active == &drv.console);
	KT_EXPECT_EQ(a.calls, 0);
	sync_tick();
	KT_EXPECT(drv.vd.active == ri->ri_hw);
	KT_EXPECT_EQ(a.calls, 1);
	KT_EXPECT_EQ(a.error, 0);
	// A screen that goes before its switch: the switch reports it.
	KT_EXPECT_EQ(drv.ao.show_screen(&drv.vd, &drv.console.scr_ri, 1, cb, &a), EAGAIN);
	// Clearing the wanted screen by hand plays a screen that vanished between request and tick.
	// The callback must still run, with EIO, or whoever waits for the switch would never hear of
	// it.
	drv.vd.wanted = nullptr;
	ktest_console_capture();
	sync_tick();
	KT_EXPECT(strstr(ktest_console_captured(), "vcons_switch_screen: disappeared\n") != nullptr);
	KT_EXPECT_EQ(a.calls, 2);
	KT_EXPECT_EQ(a.error, EIO);
	ktest_console_to_host();
	drv.ao.free_screen(&drv.vd, ri);
}

// Freeing a static screen takes it off the list, as the empty list shows, but prints a message and
// keeps its buffers, so output to it must go on working.
KTEST(vcons, the_console_screen_is_never_freed)
{
	boot_driver();
	ktest_console_capture();
	drv.ao.free_screen(&drv.vd, &drv.console.scr_ri);
	const char *out = ktest_console_captured();
	KT_EXPECT(strstr(out, "vcons_free_screen: console\n") != nullptr);
	KT_EXPECT(drv.console.scr_attrs != nullptr);
	KT_EXPECT(LIST_EMPTY(&drv.vd.screens));
	// Its buffers still work.
	drv.console.scr_ri.ri_ops.putchar(&drv.console.scr_ri, 0, 0, 'k', 0x07000000);
	KT_EXPECT_EQ(drv.console.scr_chars[0], (u_int)'k');
}

KTEST(vcons, character_ioctls_stay_inside_the_screen)
{
	boot_driver();
	struct rasops_info *ri = &drv.console.scr_ri;
	// The order matters: the put to the last cell comes before the get that reads the same cell
	// back. The failing rows lie just past each edge.
	struct {
		u_long cmd;
		int row, col, error;
	} cases[] = {
		{WSDISPLAYIO_PUTWSCHAR, 0, 0, 0},
		{WSDISPLAYIO_PUTWSCHAR, ROWS - 1, COLS - 1, 0},
		{WSDISPLAYIO_GETWSCHAR, ROWS - 1, COLS - 1, 0},
		{WSDISPLAYIO_GETWSCHAR, ROWS, 0, EINVAL},
		{WSDISPLAYIO_GETWSCHAR, 0, COLS, EINVAL},
		{WSDISPLAYIO_GETWSCHAR, -1, 0, EINVAL},
		{WSDISPLAYIO_PUTWSCHAR, ROWS, 3, EINVAL},
		{WSDISPLAYIO_PUTWSCHAR, 2, -1, EINVAL},
	};
	for (const auto &k : cases) {
		// The flags go in as WSATTR_WSCOLORS and must come back as 0 from a get, which shows that
		// the call filled the record in.
		struct wsdisplay_char wc = {k.row, k.col, 'Q', 2, 5, WSATTR_WSCOLORS};
		KT_EXPECT_EQ(drv.ao.ioctl(&drv.vd, ri, k.cmd, &wc, 0, nullptr), k.error);
		if (k.cmd == WSDISPLAYIO_GETWSCHAR && k.error == 0) {
			KT_EXPECT_EQ(wc.letter, 'Q');
			KT_EXPECT_EQ(wc.foreground, 2);
			KT_EXPECT_EQ(wc.background, 5);
			KT_EXPECT_EQ(wc.flags, 0u);
		}
	}
	KT_EXPECT_EQ(drv.driver_ioctls, 0);
	int on = 0;
	// A command that vcons does not handle itself goes on to the driver, whose answer is returned.
	KT_EXPECT_EQ(drv.ao.ioctl(&drv.vd, ri, 0x40045740, &on, 0, nullptr), EPASSTHROUGH);
	KT_EXPECT_EQ(drv.driver_ioctls, 1);
}

KTEST(vcons, a_put_character_outside_the_screen_changes_no_buffer)
{
	boot_driver();
	struct rasops_info *ri = &drv.console.scr_ri;
	// 1920 cells of eight bytes each: 15360 bytes from the start of the attributes.
	const size_t n = (size_t)ROWS * COLS * 8;
	auto *copy = (uint8_t *)kmem_alloc(n, KM_SLEEP);
	memcpy(copy, drv.console.scr_attrs, n);
	const int before = drv.putchars;
	// One step past each edge. Without a check on both coordinates, {0, 80} would hit entry 80,
	// which is row 1, column 0, and {3, -1} entry 239, the end of row 2. The other two fall
	// outside the buffer, at 1920 and -77.
	const int where[][2] = {{ROWS, 0}, {0, COLS}, {-1, 3}, {3, -1}};
	for (const auto &w : where)
		ri->ri_ops.putchar(ri, w[0], w[1], 'x', 0x07000000);
	KT_EXPECT_EQ(memcmp(copy, drv.console.scr_attrs, n), 0);
	// Still handed to the raster record, which refuses it.
	KT_EXPECT_EQ(drv.putchars - before, 4);
	kmem_free(copy, n);
}

KTEST(vcons, a_vt100_screen_through_vcons_agrees_with_the_host_terminal)
{
	const char *const streams[] = {
	    "Hello, world\r\nsecond line\ttabbed\r\n\033[3;10Hmoved\033[1A\033[2Cup",
	    "line1\r\nline2\r\nline3\r\nline4\033[2;3r\033[2;1H\033[L\033[1;24r\033[2M",
	    "abcdefghij\r\033[3@\033[1;12H\033[2P\033[2;1Hklmnop\033[2;3H\033[2X\033[2;2H\033[K",
	    "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n15\r\n"
	    "16\r\n17\r\n18\r\n19\r\n20\r\n21\r\n22\r\n23\r\n24\r\n25\r\n26\r\n27\033M\033M",
	    "\033[5;15r\033[15;1Hscroll\n\n\nregion\033[5;1H\033Mtop\033[r",
	};
	for (size_t i = 0; i < sizeof(streams) / sizeof(streams[0]); i++) {
		boot_driver();
		// Half the streams run on a hidden screen, shown only at the end.
		struct rasops_info *ri = i % 2 ? new_screen() : &drv.console.scr_ri;
		// The emulation gets the screen's own ops, so whatever it draws goes through vcons into
		// the text buffers, and to the pixels only while the screen is visible.
		struct wsscreen_descr type = {"default", ri->ri_cols, ri->ri_rows, &ri->ri_ops, 8, 16,
		    ri->ri_capabilities, nullptr};
		long attr = ((struct vcons_screen *)ri->ri_hw)->scr_defattr;
		void *edp = wsemul_vt100_ops.attach(0, &type, ri, 0, 0, nullptr, attr);
		wsemul_vt100_ops.output(edp, (const u_char *)streams[i], (u_int)strlen(streams[i]),
		    0);
		auto *ed = (struct wsemul_vt100_emuldata *)edp;
		static uint32_t grid[ROWS * COLS];
		for (int r = 0; r < ROWS; r++)
			for (int c = 0; c < COLS; c++)
				grid[r * COLS + c] = char_at(ri, r, c);
		struct vt100_peer_req req = {streams[i], (uint32_t)strlen(streams[i]), grid, ROWS,
		    COLS, ed->crow, ed->ccol, nullptr};
		// The hook returns 0 on agreement. Adding i * 100 to both sides names the stream in a
		// failure: a result of 3 for stream 2 reads as 203 against 200.
		KT_EXPECT_EQ((int)i * 100 + (int)hw_test_hook("vt100_peer", (int64_t)(uintptr_t)&req),
		    (int)i * 100);
		// What the frame buffer shows is the buffers painted afresh.
		if (i % 2)
			KT_EXPECT_EQ(drv.ao.show_screen(&drv.vd, ri, 1, nullptr, nullptr), 0);
		struct rasops_info direct;
		raster_setup(&direct, ref);
		auto *scr = (struct vcons_screen *)ri->ri_hw;
		for (int r = 0; r < ROWS; r++)
			for (int c = 0; c < COLS; c++)
				direct.ri_ops.putchar(&direct, r, c, scr->scr_chars[r * COLS + c],
				    scr->scr_attrs[r * COLS + c]);
		direct.ri_ops.cursor(&direct, 1, ri->ri_cursor_row, ri->ri_cursor_col);
		KT_EXPECT_EQ((int)i * 100 + (memcmp(fb, ref, sizeof(fb)) != 0), (int)i * 100);
		u_int cr, cc;
		// The emulation is detached before the screen is freed, since it holds that screen's ops
		// and raster record.
		wsemul_vt100_ops.detach(edp, &cr, &cc);
		if (i % 2)
			drv.ao.free_screen(&drv.vd, ri);
	}
}

// A screen whose frame buffer must not be read: copies repaint the
// destination cells from the character buffers, one cell at a time, and
// the picture equals the one the raster record paints directly.
KTEST(vcons, copies_without_frame_buffer_reads_repaint_from_the_buffers)
{
	boot_driver();
	// Static because vcons keeps the record on its list, and nothing here takes it off before the
	// test returns.
	static struct vcons_screen s;
	memset(&s, 0, sizeof(s));
	s.scr_flags = VCONS_NO_COPYCOLS | VCONS_NO_COPYROWS;
	long def;
	KT_ASSERT_EQ(vcons_init_screen(&drv.vd, &s, 0, &def), 0);
	struct rasops_info *ri = &s.scr_ri;
	KT_ASSERT_EQ(drv.ao.show_screen(&drv.vd, ri, 1, nullptr, nullptr), 0);
	KT_ASSERT(drv.vd.active == &s);
	long attr;
	KT_ASSERT_EQ(ri->ri_ops.allocattr(ri, 2, 5, WSATTR_WSCOLORS, &attr), 0);
	ri->ri_ops.eraserows(ri, 0, ROWS, def);
	put_text(ri, 2, "copyme", attr);
	int before = drv.putchars;
	ri->ri_ops.copycols(ri, 2, 0, 10, 6);
	// One putchar for each destination cell; a copy made inside the frame buffer would have added
	// none.
	KT_EXPECT_EQ(drv.putchars - before, 6);
	before = drv.putchars;
	// Rows 2 and 3 go to 7 and 8, which costs 2 * 80 = 160 cells. Row 7 then holds the word twice,
	// at columns 0 and 10, and row 8 is blank.
	ri->ri_ops.copyrows(ri, 2, 7, 2);
	KT_EXPECT_EQ(drv.putchars - before, 2 * COLS);
	KT_EXPECT_EQ(char_at(ri, 7, 10), (u_int)'c');
	KT_EXPECT_EQ(char_at(ri, 7, 15), (u_int)'e');
	KT_EXPECT_EQ(char_at(ri, 8, 0), (u_int)' ');
	struct rasops_info direct;
	raster_setup(&direct, ref);
	long ddef, dattr;
	KT_ASSERT_EQ(direct.ri_ops.allocattr(&direct, 7, 0, 0, &ddef), 0);
	KT_ASSERT_EQ(direct.ri_ops.allocattr(&direct, 2, 5, WSATTR_WSCOLORS, &dattr), 0);
	direct.ri_ops.eraserows(&direct, 0, ROWS, ddef);
	for (int c = 0; c < 6; c++)
		for (int at = 0; at <= 10; at += 10) {
			direct.ri_ops.putchar(&direct, 2, at + c, (u_int)"copyme"[c], dattr);
			direct.ri_ops.putchar(&direct, 7, at + c, (u_int)"copyme"[c], dattr);
		}
	KT_EXPECT_EQ(memcmp(fb, ref, sizeof(fb)), 0);
	// Polling on: the screen is redrawn whole, the first screen shown.
	before = drv.putchars;
	int on = 1;
	KT_EXPECT_EQ(drv.ao.ioctl(&drv.vd, ri, WSDISPLAYIO_SET_POLLING, &on, 0, nullptr), 0);
	KT_EXPECT(drv.putchars - before >= ROWS * COLS);
	KT_EXPECT(drv.vd.active == LIST_FIRST(&drv.vd.screens));
	// Only the rows flag: column copies read the frame buffer as usual.
	static struct vcons_screen rows_only;
	memset(&rows_only, 0, sizeof(rows_only));
	rows_only.scr_flags = VCONS_NO_COPYROWS;
	KT_ASSERT_EQ(vcons_init_screen(&drv.vd, &rows_only, 0, &def), 0);
	ri = &rows_only.scr_ri;
	KT_ASSERT_EQ(drv.ao.show_screen(&drv.vd, ri, 1, nullptr, nullptr), 0);
	put_text(ri, 1, "ab", attr);
	before = drv.putchars;
	ri->ri_ops.copycols(ri, 1, 0, 5, 2);
	// No cell was painted one by one, yet the text buffer still follows the copy: 'b' moves from
	// column 1 to column 6.
	KT_EXPECT_EQ(drv.putchars, before);
	KT_EXPECT_EQ(char_at(ri, 1, 6), (u_int)'b');
	ri->ri_ops.copyrows(ri, 1, 3, 1);
	KT_EXPECT_EQ(drv.putchars - before, COLS);
}
