// The VT100 emulation on a screen that records cells: byte streams with
// the grid, cursor, modes and answers they must leave, key sequences, and
// streams compared cell by cell with an independent terminal on the host.

#include "dev/wscons/wsemul_vt100var.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "tests/dev/wscons/vt100_peer.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest_console.h"
#include "tests/runner/ktest.h"

namespace {

// Upper bounds for open_screen, as the cell arrays are fixed. The largest screen asked for here is
// 30 rows by 101 columns, in the random test.
constexpr int MAXR = 40, MAXC = 132;

// Attributes: foreground, background and flags packed; a glyph is the
// Unicode value mapchar was asked for.
constexpr long
ATTR(int fg, int bg, int flags)
{
	// Four bits for each colour, with the flags from bit 8 up, so colours must stay below 16.
	// Foreground 7 on background 4 gives 0x47 in the low byte.
	return fg | bg << 4 | flags << 8;
}

// The ops below ignore their cookie and work on this one record, so only one screen can be open at
// a time. open_screen clears it for each case.
struct tscreen {
	// The size in use; cells of the arrays beyond it are never painted, because check_cell guards
	// the ops.
	int	rows, cols;
	u_int	glyph[MAXR][MAXC];
	long	attr[MAXR][MAXC];
	int	cursor_on, cursor_row, cursor_col;
	// Makes t_allocattr fail from the moment it is set.
	int	fail_alloc;
	// Answers from several calls are joined here. One byte is kept back for the terminator that
	// byte_streams adds before printing.
	char	reply[512];
	size_t	replylen;
	int	bells;
} scr;

// Stores the position even when the cursor is being turned off; readers must look at cursor_on as
// well.
void
t_cursor(void *, int on, int row, int col)
{
	scr.cursor_on = on;
	scr.cursor_row = row;
	scr.cursor_col = col;
}

int
t_mapchar(void *, int uni, u_int *glyph)
{
	*glyph = (u_int)uni;
	return 5;
}

// Panics instead of noting a failure, so that a bad position stops the run before it can write
// outside the arrays.
void
check_cell(int row, int col)
{
	if (row < 0 || row >= scr.rows || col < 0 || col >= scr.cols)
		panic("cell %d,%d outside the screen", row, col);
}

void
t_putchar(void *, int row, int col, u_int glyph, long attr)
{
	check_cell(row, col);
	scr.glyph[row][col] = glyph;
	scr.attr[row][col] = attr;
}

// An empty copy returns before the checks: with n 0 and src 0 the last column would come out as -1
// and panic for nothing. The range is contiguous, so checking both ends covers all of it.
void
t_copycols(void *, int row, int src, int dst, int n)
{
	if (n <= 0)
		return;
	check_cell(row, src);
	check_cell(row, dst);
	check_cell(row, src + n - 1);
	check_cell(row, dst + n - 1);
	// Source and destination overlap when cells are inserted or deleted: a shift of "abcdef" by
	// two copies column 0 onwards to column 2 onwards. Hence memmove.
	memmove(&scr.glyph[row][dst], &scr.glyph[row][src], (size_t)n * sizeof(u_int));
	memmove(&scr.attr[row][dst], &scr.attr[row][src], (size_t)n * sizeof(long));
}

void
t_erasecols(void *, int row, int start, int n, long attr)
{
	if (n <= 0)
		return;
	check_cell(row, start);
	check_cell(row, start + n - 1);
	for (int i = start; i < start + n; i++) {
		scr.glyph[row][i] = ' ';
		scr.attr[row][i] = attr;
	}
}

// Only column 0 is checked, since whole rows move. A step is a full array row of 132 cells
// whatever the screen's width, so the rows are contiguous and one memmove does.
void
t_copyrows(void *, int src, int dst, int n)
{
	if (n <= 0)
		return;
	check_cell(src, 0);
	check_cell(dst, 0);
	check_cell(src + n - 1, 0);
	check_cell(dst + n - 1, 0);
	memmove(&scr.glyph[dst], &scr.glyph[src], (size_t)n * sizeof(scr.glyph[0]));
	memmove(&scr.attr[dst], &scr.attr[src], (size_t)n * sizeof(scr.attr[0]));
}

// Goes through t_erasecols so that each row is checked; a count of 0 or less does nothing.
void
t_eraserows(void *c, int row, int n, long attr)
{
	for (int r = row; r < row + n; r++)
		t_erasecols(c, r, 0, scr.cols, attr);
}

// On failure the caller's attribute is left untouched, which the allocation failure test depends
// on.
int
t_allocattr(void *, int fg, int bg, int flags, long *attrp)
{
	if (scr.fail_alloc)
		return EINVAL;
	*attrp = ATTR(fg, bg, flags);
	return 0;
}

const struct wsdisplay_emulops t_ops = {
	t_cursor, t_mapchar, t_putchar, t_copycols, t_erasecols, t_copyrows, t_eraserows,
	t_allocattr, nullptr,
};

constexpr int ALLCAPS = WSSCREEN_WSCOLORS | WSSCREEN_REVERSE | WSSCREEN_HILIT |
    WSSCREEN_BLINK | WSSCREEN_UNDERLINE;
// What a cell gets after a reset of the attributes: foreground 7 on background 0.
constexpr long DEF = ATTR(7, 0, WSATTR_WSCOLORS);

// Not const: open_screen writes the size and capabilities of each case into it before attaching.
struct wsscreen_descr t_type = {"t", 80, 25, &t_ops, 8, 16, ALLCAPS, nullptr};

// Gives a fresh blank screen with an emulation attached to it; close_screen ends it. The size is
// stored before any op runs, since check_cell and t_eraserows read it.
void *
open_screen(int rows = 25, int cols = 80, int caps = ALLCAPS)
{
	mem_fixture_init();
	ktest_console_to_host();
	memset(&scr, 0, sizeof(scr));
	scr.rows = rows;
	scr.cols = cols;
	t_type.nrows = rows;
	t_type.ncols = cols;
	t_type.capabilities = caps;
	// Blanks the grid, because memset left glyph 0 in it, while expected cells and the host's grid
	// are compared against ' '.
	t_eraserows(nullptr, 0, rows, 0);
	// A non-null callback cookie: answers come back through emulinput.
	return (*wsemul_vt100_ops.attach)(0, &t_type, nullptr, 0, 0, &scr, 0);
}

// A count of 0 means the length of the string, so a caller that wants an exact number of bytes, or
// a NUL byte, must pass n.
void
out(void *edp, const char *s, size_t n = 0)
{
	(*wsemul_vt100_ops.output)(edp, (const u_char *)s, n != 0 ? (u_int)n : (u_int)strlen(s),
	    0);
}

// Detaching reports the last cursor position, which no test here needs.
void
close_screen(void *edp)
{
	u_int r, c;
	(*wsemul_vt100_ops.detach)(edp, &r, &c);
}

// An expected cell, counted from 0. A row of -1 ends a list.
struct cell {
	int	row, col;
	u_int	glyph;
	long	attr;		// -1: any
};

// One row of the byte stream table: what to write, then the state that must be left. The fields
// are filled by position, so their order is part of the table.
struct stream_case {
	const char *name;
	// Splitting a sequence between the two calls shows that the parser keeps its state from one
	// output call to the next. An empty second string makes no call.
	const char *first, *second;	// written in two calls
	int	crow, ccol;
	// Bits that must all be set, and bits that must all be clear; a flag in neither is not looked
	// at.
	int	flags_on, flags_off;
	const char *reply;		// nullptr: none
	int	caps;
	// Room for four cells and the end marker; the checking loop stops at the marker.
	struct cell cells[5];
};

// Without highlight and underline the emulation has to show these by colour: the cases below
// expect foreground 1 for bold and background 3 for underline.
constexpr int NOHL = WSSCREEN_WSCOLORS | WSSCREEN_REVERSE | WSSCREEN_BLINK;

// Sequences count from 1 and the expected values from 0, so "\033[5;10H" leaves row 4, column 9.
// In the tab case a stop is set at column 3 and the one at 16 cleared, so three tabs stop at 3, 8
// and 24, and the X leaves the cursor at 25. On a double-width row a character is painted at twice
// its column: "ab" lands at 0 and 2, the next letter at 4.
const struct stream_case stream_cases[] = {
	{"last column then wrap", "\033[1;80Ha", "b", 1, 1, 0, VTFL_LASTCHAR, nullptr, ALLCAPS,
	    {{0, 79, 'a', DEF}, {1, 0, 'b', DEF}, {-1, 0, 0, 0}}},
	{"last column sets the flag", "\033[1;80Ha", "", 0, 79, VTFL_LASTCHAR, 0, nullptr, ALLCAPS,
	    {{0, 79, 'a', DEF}, {-1, 0, 0, 0}}},
	{"auto-wrap off overwrites", "\033[?7l\033[1;79Habc", "", 0, 79, VTFL_LASTCHAR,
	    VTFL_DECAWM, nullptr, ALLCAPS,
	    {{0, 78, 'a', -1}, {0, 79, 'c', -1}, {1, 0, ' ', -1}, {-1, 0, 0, 0}}},
	{"CSI split over two writes", "x\033", "[5;10Hy", 4, 10, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'x', -1}, {0, 1, ' ', -1}, {4, 9, 'y', -1}, {-1, 0, 0, 0}}},
	{"cursor position", "\033[5;10H", "", 4, 9, 0, 0, nullptr, ALLCAPS, {{-1, 0, 0, 0}}},
	{"0;0 goes home", "\033[5;10H\033[0;0H", "", 0, 0, 0, 0, nullptr, ALLCAPS, {{-1, 0, 0, 0}}},
	{"bare H goes home", "\033[5;10H\033[H", "", 0, 0, 0, 0, nullptr, ALLCAPS, {{-1, 0, 0, 0}}},
	{"far beyond the screen", "\033[99;999H", "", 24, 79, 0, 0, nullptr, ALLCAPS,
	    {{-1, 0, 0, 0}}},
	{"line drawing in G0", "\033(0q", "", 0, 1, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 0x2500, -1}, {-1, 0, 0, 0}}},
	{"line drawing through SO", "\033)0\016qx\017q", "", 0, 3, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 0x2500, -1}, {0, 1, 0x2502, -1}, {0, 2, 'q', -1}, {-1, 0, 0, 0}}},
	{"single shift for one byte", "\033Naa", "", 0, 2, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 0xE1, -1}, {0, 1, 'a', -1}, {-1, 0, 0, 0}}},
	{"GR through bit 7", "\xe1", "", 0, 1, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 0xE1, -1}, {-1, 0, 0, 0}}},
	{"origin mode report", "\033[5;20r\033[?6h\033[1;1H\033[6n", "", 4, 0, VTFL_DECOM, 0,
	    "\033[1;1R", ALLCAPS, {{-1, 0, 0, 0}}},
	{"origin mode clamps to the region", "\033[5;20r\033[?6h\033[30;1H", "", 19, 0, 0, 0,
	    nullptr, ALLCAPS, {{-1, 0, 0, 0}}},
	{"one-row region ignored", "\033[10;3H\033[5;5r", "", 9, 2, 0, 0, nullptr, ALLCAPS,
	    {{-1, 0, 0, 0}}},
	{"region set homes", "\033[10;3H\033[5;20r", "", 0, 0, 0, 0, nullptr, ALLCAPS,
	    {{-1, 0, 0, 0}}},
	{"bold without highlight is red", "\033[1mX", "", 0, 1, 0, 0, nullptr, NOHL,
	    {{0, 0, 'X', ATTR(1, 0, WSATTR_WSCOLORS)}, {-1, 0, 0, 0}}},
	{"underline without underline is brown", "\033[4mX", "", 0, 1, 0, 0, nullptr, NOHL,
	    {{0, 0, 'X', ATTR(7, 3, WSATTR_WSCOLORS)}, {-1, 0, 0, 0}}},
	{"reverse without reverse swaps", "\033[7;32;44mX", "", 0, 1, 0, 0, nullptr,
	    WSSCREEN_WSCOLORS, {{0, 0, 'X', ATTR(4, 2, WSATTR_WSCOLORS)}, {-1, 0, 0, 0}}},
	{"bold with highlight", "\033[1;31mX\033[0mY", "", 0, 2, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'X', ATTR(1, 0, WSATTR_WSCOLORS | WSATTR_HILIT)}, {0, 1, 'Y', DEF},
		{-1, 0, 0, 0}}},
	{"erase with the background colour", "\033[44m\033[2J", "", 0, 0, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, ' ', ATTR(7, 4, WSATTR_WSCOLORS)}, {24, 79, ' ', ATTR(7, 4, WSATTR_WSCOLORS)},
		{-1, 0, 0, 0}}},
	{"insert lines near the region end", "\033[1;10r\033[9;1HA\033[11;1HZ\033[9;1H\033[3L", "",
	    8, 0, 0, 0, nullptr, ALLCAPS,
	    {{8, 0, ' ', -1}, {9, 0, ' ', -1}, {10, 0, 'Z', -1}, {-1, 0, 0, 0}}},
	{"delete lines pull up", "A\r\nB\r\nC\033[1;1H\033[M", "", 0, 0, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'B', -1}, {1, 0, 'C', -1}, {2, 0, ' ', -1}, {-1, 0, 0, 0}}},
	{"insert cells", "abcdef\r\033[2@", "", 0, 0, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, ' ', -1}, {0, 1, ' ', -1}, {0, 2, 'a', -1}, {0, 7, 'f', -1}, {-1, 0, 0, 0}}},
	{"delete cells", "abcdef\r\033[2P", "", 0, 0, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'c', -1}, {0, 3, 'f', -1}, {0, 4, ' ', -1}, {-1, 0, 0, 0}}},
	{"erase cells", "abcdef\r\033[2X", "", 0, 0, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, ' ', -1}, {0, 1, ' ', -1}, {0, 2, 'c', -1}, {-1, 0, 0, 0}}},
	{"insert mode", "abc\r\033[4hX", "", 0, 1, VTFL_INSERTMODE, 0, nullptr, ALLCAPS,
	    {{0, 0, 'X', -1}, {0, 1, 'a', -1}, {0, 3, 'c', -1}, {-1, 0, 0, 0}}},
	{"tabs", "\tX\033[1;79H\tY", "", 0, 79, VTFL_LASTCHAR, 0, nullptr, ALLCAPS,
	    {{0, 8, 'X', -1}, {0, 79, 'Y', -1}, {-1, 0, 0, 0}}},
	{"tab stop set and cleared", "\033[1;4H\033H\033[1;17H\033[g\r\t\t\tX", "", 0, 25, 0, 0,
	    nullptr, ALLCAPS, {{0, 24, 'X', -1}, {-1, 0, 0, 0}}},
	{"backspace clears the flag", "\033[1;80Ha\bb", "", 0, 79, 0, VTFL_LASTCHAR, nullptr,
	    ALLCAPS, {{0, 78, 'b', -1}, {0, 79, 'a', -1}, {-1, 0, 0, 0}}},
	{"scroll at the bottom", "A\033[25;1H\nB", "", 24, 1, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, ' ', -1}, {24, 0, 'B', -1}, {-1, 0, 0, 0}}},
	{"reverse index at the top", "A\033M", "", 0, 1, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, ' ', -1}, {1, 0, 'A', -1}, {-1, 0, 0, 0}}},
	{"save and restore", "\033[3;4H\033[31m\033(0\0337\033[10;10H\033[0m\033(B\0338q", "",
	    2, 4, VTFL_SAVEDCURSOR, 0, nullptr, ALLCAPS,
	    {{2, 3, 0x2500, ATTR(1, 0, WSATTR_WSCOLORS)}, {-1, 0, 0, 0}}},
	{"restore without save", "\033[3;4H\0338", "", 2, 3, 0, VTFL_SAVEDCURSOR, nullptr,
	    ALLCAPS, {{-1, 0, 0, 0}}},
	{"screen alignment", "\033[5;5H\033#8", "", 0, 0, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'E', -1}, {24, 79, 'E', -1}, {-1, 0, 0, 0}}},
	{"double width", "ab\033#6c", "", 0, 3, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'a', -1}, {0, 1, ' ', -1}, {0, 2, 'b', -1}, {0, 4, 'c', -1}, {-1, 0, 0, 0}}},
	{"double width back to single", "ab\033#6\033#5", "", 0, 2, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'a', -1}, {0, 1, 'b', -1}, {0, 2, ' ', -1}, {-1, 0, 0, 0}}},
	{"erase below", "AB\r\nCD\r\nEF\033[2;2H\033[J", "", 1, 1, 0, 0, nullptr, ALLCAPS,
	    {{0, 1, 'B', -1}, {1, 0, 'C', -1}, {1, 1, ' ', -1}, {2, 0, ' ', -1}, {-1, 0, 0, 0}}},
	{"erase above", "AB\r\nCD\r\nEF\033[2;1H\033[1J", "", 1, 0, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, ' ', -1}, {1, 0, ' ', -1}, {1, 1, 'D', -1}, {2, 0, 'E', -1}, {-1, 0, 0, 0}}},
	{"erase line to its start", "ABCD\033[1;3H\033[1K", "", 0, 2, 0, 0, nullptr, ALLCAPS,
	    {{0, 2, ' ', -1}, {0, 3, 'D', -1}, {-1, 0, 0, 0}}},
	{"national set in G1", "\016#\033-K\016[", "", 0, 2, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 0xA3, -1}, {0, 1, 0xC4, -1}, {-1, 0, 0, 0}}},
	{"strings are swallowed", "\033]0;title\033\\A", "", 0, 1, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'A', -1}, {-1, 0, 0, 0}}},
	{"ESC space eats one byte", "\033 FA", "", 0, 1, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'A', -1}, {-1, 0, 0, 0}}},
	{"C1 bytes are ignored", "\x9b" "A", "", 0, 1, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'A', -1}, {-1, 0, 0, 0}}},
	{"keypad and cursor modes", "\033=\033[?1h", "", 0, 0, VTFL_APPLKEYPAD | VTFL_APPLCURSOR,
	    0, nullptr, ALLCAPS, {{-1, 0, 0, 0}}},
	{"cursor off", "\033[?25l", "", 0, 0, 0, VTFL_CURSORON, nullptr, ALLCAPS, {{-1, 0, 0, 0}}},
	{"full reset", "\033[?6h\033[5;6HA\033c", "", 0, 0, VTFL_DECAWM | VTFL_CURSORON,
	    VTFL_DECOM, nullptr, ALLCAPS, {{4, 5, ' ', -1}, {-1, 0, 0, 0}}},
	{"device attributes", "\033[c", "", 0, 0, 0, 0, "\033[?62;6c", ALLCAPS, {{-1, 0, 0, 0}}},
	{"secondary attributes", "\033[>c", "", 0, 0, 0, 0, "\033[>24;20;0c", ALLCAPS,
	    {{-1, 0, 0, 0}}},
	{"status reports", "\033[5n\033[15n\033[25n\033[26n\033[99n", "", 0, 0, 0, 0,
	    "\033[0n\033[?13n\033[?21n\033[?27;1n", ALLCAPS, {{-1, 0, 0, 0}}},
	{"cursor report", "\033[7;12H\033[6n", "", 6, 11, 0, 0, "\033[7;12R", ALLCAPS,
	    {{-1, 0, 0, 0}}},
	{"tab stop report", "\033[2$w", "", 0, 0, 0, 0,
	    "\033P2$u9/17/25/33/41/49/57/65/73\033\\", ALLCAPS, {{-1, 0, 0, 0}}},
	{"tab stops restored", "\033P2$t3/10/200\033\\\033[2$w", "", 0, 0, 0, 0,
	    "\033P2$u3/10\033\\", ALLCAPS, {{-1, 0, 0, 0}}},
	{"user-defined key report", "\033[&u", "", 0, 0, 0, 0, "\033P0!u%5\033\\", ALLCAPS,
	    {{-1, 0, 0, 0}}},
	{"mode request has no answer", "\033[?1$p", "", 0, 0, 0, 0, nullptr, ALLCAPS,
	    {{-1, 0, 0, 0}}},
	// Outside the scrolling region the cursor stops at the screen's edge.
	{"up from above the region", "\033[5;10r\033[3;4H\033[9A", "", 0, 3, 0, 0, nullptr,
	    ALLCAPS, {{-1, 0, 0, 0}}},
	{"down from below the region", "\033[5;10r\033[12;3H\033[30B", "", 24, 2, 0, 0, nullptr,
	    ALLCAPS, {{-1, 0, 0, 0}}},
	{"up to the region's top", "\033[5;10r\033[7;3H\033[9A", "", 4, 2, 0, 0, nullptr,
	    ALLCAPS, {{-1, 0, 0, 0}}},
	{"down to the region's bottom", "\033[5;10r\033[10;3H\033[9B", "", 9, 2, 0, 0, nullptr,
	    ALLCAPS, {{-1, 0, 0, 0}}},
	{"eleven arguments", "\033[1;2;3;4;5;6;7;8;9;10;31mA", "", 0, 1, 0, 0, nullptr, ALLCAPS,
	    {{0, 0, 'A', ATTR(7, 0, WSATTR_WSCOLORS | WSATTR_HILIT | WSATTR_UNDERLINE |
		WSATTR_BLINK | WSATTR_REVERSE)}, {-1, 0, 0, 0}}},
};

// Runs each row on its own screen, so no mode, tab stop or region carries over from one row to the
// next.
KTEST(wsemul_vt100, byte_streams)
{
	for (const struct stream_case &c : stream_cases) {
		void *edp = open_screen(25, 80, c.caps);
		out(edp, c.first);
		if (*c.second != '\0')
			out(edp, c.second);
		auto *vd = (struct wsemul_vt100_emuldata *)edp;
		// Mismatches are printed with the case's name and gathered here, so one run shows
		// everything wrong with a row before the single expectation fails.
		bool ok = true;
		// The logical cursor, which stays on the last column after a character is written there;
		// the pending wrap shows only in VTFL_LASTCHAR.
		if ((int)vd->crow != c.crow || (int)vd->ccol != c.ccol) {
			printf("%s: cursor %u,%u, want %d,%d\n", c.name, vd->crow, vd->ccol, c.crow,
			    c.ccol);
			ok = false;
		}
		if ((vd->flags & c.flags_on) != c.flags_on || (vd->flags & c.flags_off) != 0) {
			printf("%s: flags %#x\n", c.name, vd->flags);
			ok = false;
		}
		// No expected answer is the same as an empty one, so an answer that nobody asked for fails
		// the row too.
		const char *want = c.reply != nullptr ? c.reply : "";
		if (scr.replylen != strlen(want) || memcmp(scr.reply, want, scr.replylen) != 0) {
			// Always within the array, because wsdisplay_emulinput stops one byte short of its
			// end.
			scr.reply[scr.replylen] = '\0';
			// Skips a leading ESC, so that printing the answer does not start an escape sequence
			// on the console.
			printf("%s: answer \"%s\"\n", c.name, scr.reply + (scr.reply[0] == 033));
			ok = false;
		}
		for (const struct cell &e : c.cells) {
			if (e.row < 0)
				break;
			// The glyph must match in each listed cell; the attribute is compared only where the
			// table gives one.
			if (scr.glyph[e.row][e.col] != e.glyph ||
			    (e.attr != -1 && scr.attr[e.row][e.col] != e.attr)) {
				printf("%s: cell %d,%d is %#x/%#lx\n", c.name, e.row, e.col,
				    scr.glyph[e.row][e.col], scr.attr[e.row][e.col]);
				ok = false;
			}
		}
		// The cursor drawn after the bytes is the logical one, shifted on
		// double-width rows.
		if ((vd->flags & VTFL_CURSORON) &&
		    (!scr.cursor_on || scr.cursor_row != (int)vd->crow ||
			scr.cursor_col != (int)(vd->ccol << vd->dw))) {
			printf("%s: drawn cursor %d,%d\n", c.name, scr.cursor_row, scr.cursor_col);
			ok = false;
		}
		KT_EXPECT(ok);
		close_screen(edp);
	}
}

// One key: setup is output written first to choose the modes, and want is the exact byte sequence,
// empty when the key must send nothing.
struct key_case {
	int	keysym;
	const char *setup;
	const char *want;
};

// The same keysym can appear under different modes: 0xF235 sends "5" at first and "\033Ou" once
// "\033=" has switched the keypad. Near the range edges small steps matter: 0xF313 has a sequence,
// 0xF314 falls back to its low byte 0x14, and of 0xDF80 and 0xE080, which share the low byte 0x80,
// only the first sends it.
const struct key_case key_cases[] = {
	{'a', "", "a"},
	{0xE9, "", "\xe9"},
	{0xF304, "", "\033[15~"},
	{0xF305, "", "\033[17~"},
	{0xF313, "", "\033[34~"},
	{0xF340, "", "\033[11~"},
	{0xF291, "", "\033OP"},
	{0xF294, "", "\033OS"},
	{0xF235, "", "5"},
	{0xF235, "\033=", "\033Ou"},
	{0xF20D, "\033=", "\033OM"},
	{0xF22B, "\033=", "\033Ok"},
	{0xF297, "", "\033[A"},
	{0xF384, "\033[?1h", "\033OA"},
	{0xF296, "\033[?1h", "\033OD"},
	{0xF387, "", "\033[C"},
	{0xF299, "\033[?1h", "\033OB"},
	{0xF29F, "", "\033[3~"},
	{0xF382, "", "\033[5~"},
	{0xF38C, "", "\033[1~"},
	{0xF38D, "", "\033[4~"},
	{0xF38A, "", "\033[28~"},
	{0xF29E, "\033=", "\033[2~"},
	// Outside the tables: with bit 0x80 clear the low byte, else nothing.
	{0x0361, "", "a"},
	{0xF2A0, "", ""},
	{0xF400, "\033=", ""},
	// Each table and range at its ends and one past.
	{0xF300, "", "\033[11~"},
	{0xF314, "", "\x14"},
	{0xF2FF, "", ""},
	{0xF353, "", "\033[34~"},
	{0xF33F, "", "?"},
	{0xF354, "", "T"},
	{0xF290, "", ""},
	{0xF295, "", "\033[7~"},
	{0xF230, "\033=", "\033Op"},
	{0xF239, "\033=", "\033Oy"},
	{0xF23A, "\033=", ""},
	{0xF22F, "\033=", "\033Oo"},
	{0xF209, "\033=", "\033OI"},
	{0xF239, "", "9"},
	{0xF381, "", "\033[7~"},
	{0xF389, "\033[?1h", "\033[2~"},
	{0xF38B, "", "\033[29~"},
	{0xF298, "\033[?1h", "\033OC"},
	{0xF298, "", "\033[C"},
	{0xDF80, "", "\x80"},
	{0xE080, "", ""},
	{0xEFFF, "", ""},
	{0xF7FF, "", ""},
	{0xF880, "", "\x80"},
	{0x02FF, "", "\xff"},
	{0x03FF, "", "\xff"},
};

// Each key gets a new screen, so the modes set by one row cannot change the next.
KTEST(wsemul_vt100, keys)
{
	for (const struct key_case &k : key_cases) {
		void *edp = open_screen();
		// For an empty setup the count becomes 1 and a single NUL byte is written, because a count
		// of 0 would mean "take the string's length" to out.
		out(edp, k.setup, strlen(k.setup) + (*k.setup == '\0'));
		const char *s = nullptr;
		int n = (*wsemul_vt100_ops.translate)(edp, k.keysym, &s);
		// The length is compared first, and with no bytes the pointer is not read: it may still be
		// null.
		bool ok = n == (int)strlen(k.want) && (n == 0 || memcmp(s, k.want, (size_t)n) == 0);
		if (!ok)
			printf("key %#x: %d bytes\n", k.keysym, n);
		KT_EXPECT(ok);
		close_screen(edp);
	}
}

// Follows a console from its early attachment to the display's. It sets the screen up by hand,
// since open_screen attaches an ordinary one; its untouched cells therefore hold glyph 0 and not a
// blank.
KTEST(wsemul_vt100, console_kernel_output_shows_escape_as_text)
{
	mem_fixture_init();
	memset(&scr, 0, sizeof(scr));
	scr.rows = 25;
	scr.cols = 80;
	t_type.nrows = 25;
	t_type.ncols = 80;
	t_type.capabilities = ALLCAPS;
	// The emulation runs from here on without a callback cookie or the state that the later attach
	// adds.
	void *edp = (*wsemul_vt100_ops.cnattach)(&t_type, nullptr, 0, 0, 0);
	// Before the display attaches there are no tab stops: tabs go by eights.
	const u_char pre[] = "\tA";
	(*wsemul_vt100_ops.output)(edp, pre, 2, 0);
	KT_EXPECT_EQ(scr.glyph[0][8], 'A');
	// With the console argument set, attach must hand back the emulation that is already running.
	// Column 9, row 0 is where the cursor stands after the tab to column 8 and the 'A'.
	KT_EXPECT(edp == (*wsemul_vt100_ops.attach)(1, &t_type, nullptr, 9, 0, &scr, 0));
	// Six bytes without the terminator: carriage return, ESC and "[2JB". With ESC dropped, the
	// other four are ordinary text and fill columns 0 to 3.
	const u_char k[] = "\r\033[2JB";
	// Capturing starts just before the kernel output and is undone right after the check, so only
	// that message is compared.
	ktest_console_capture();
	(*wsemul_vt100_ops.output)(edp, k, 6, 1);
	KT_EXPECT_STREQ(ktest_console_captured(),
	    "wsemul_vt100_output_c0c1: ESC in kernel output ignored\n");
	ktest_console_to_host();
	KT_EXPECT_EQ(scr.glyph[0][0], '[');
	KT_EXPECT_EQ(scr.glyph[0][1], '2');
	KT_EXPECT_EQ(scr.glyph[0][2], 'J');
	KT_EXPECT_EQ(scr.glyph[0][3], 'B');
	auto *vd = (struct wsemul_vt100_emuldata *)edp;
	// The dropped ESC must not leave the parser inside a sequence, or the next output would be
	// taken as its continuation.
	KT_EXPECT_EQ(vd->state, 0u);
	close_screen(edp);
}

// When no attribute can be had for the new colour, the old one stays in use: both letters keep
// foreground 1.
KTEST(wsemul_vt100, attribute_allocation_failure_keeps_attributes)
{
	void *edp = open_screen();
	out(edp, "\033[31mA");
	// Set only after the first colour change has gone through; from here each request for an
	// attribute fails.
	scr.fail_alloc = 1;
	out(edp, "\033[32mB");
	KT_EXPECT_EQ(scr.attr[0][0], ATTR(1, 0, WSATTR_WSCOLORS));
	KT_EXPECT_EQ(scr.attr[0][1], ATTR(1, 0, WSATTR_WSCOLORS));
	close_screen(edp);
}

// open_screen attaches with the console argument 0, so output marked as the kernel's must not
// return here. The expectation after the call fails if it does.
KTEST(wsemul_vt100, DISABLED_kernel_output_on_other_screen_is_fatal)
{
	void *edp = open_screen();
	(*wsemul_vt100_ops.output)(edp, (const u_char *)"x", 1, 1);
	KT_EXPECT(false);
}

// Streams run here and by the host's terminal, compared cell by cell.
const char *const peer_streams[] = {
	"Hello, world\r\nsecond line\ttabbed\r\n\033[3;10Hmoved\033[1A\033[2Cup",
	"\033[2J\033[5;5Hbox\033[10;1H\033(0lqqk\r\nx  x\r\nmqqj\033(B done",
	"\033[1;75Hwrapping past the edge\r\n\033[?7l\033[2;75Hno wrapping here",
	"line1\r\nline2\r\nline3\r\nline4\033[2;3r\033[2;1H\033[L\033[1;24r\033[2M",
	"abcdefghij\r\033[3@\033[1;12H\033[2P\033[2;1Hklmnop\033[2;3H\033[2X\033[2;2H\033[K",
	"\033[10;10HAAA\0337\033[1;1HBBB\0338CCC\033[5;1H\033[1J",
	"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n15\r\n16\r\n"
	"17\r\n18\r\n19\r\n20\r\n21\r\n22\r\n23\r\n24\r\n25\r\n26\r\n27\033M\033M",
	"\033[5;15r\033[15;1Hscroll\n\n\nregion\033[5;1H\033Mtop\033[r",
	"\033[4hinsert\r\033[4lover\033[3;1H\tt1\tt2\033[3g\r\ttab",
	"\033#8\033[3;3H\033[2K\033[4;4H\033[0J",
	// Parameters at their bounds: 0 as 1, counts past the edges, numbers
	// past the screen, a region the wrong way round.
	"\033[5;5HA\033[0AB\033[99AC\033[0BD\033[99BE\033[0CF\033[200CG\033[0DH\033[200DI",
	"\033[10;40H\033[1A1\033[1B2\033[1C3\033[2D4\033[24;80f5\033[1;1f6\033[0;0f7",
	"abcdefgh\033[1;78H\033[10@X\r\033[1@\033[2;1Hijklmnop\033[2;5H\033[99P"
	"\033[3;1Hqrstuvwx\033[3;3H\033[99X\033[3;8H\033[0X\033[2;2H\033[0P",
	"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\033[3;6r\033[4;1H\033[99L\033[r\033[1;1H\033[0A",
	"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\033[3;6r\033[4;1H\033[99M\033[10;5r\033[20;1Hz",
	"\033[20;99r\033[24;1Hbottom\n\nmore\033[0;0r\033[99999;99999Hc\033[65536;65537Hd",
	"\033[5;5Hx\033[;7Hz",
	"ABCDEFGHIJ\033[1;5H\033[0K\033[2;1HKLMNOPQ\033[2;4H\033[1K\033[3;1HRSTU\033[3;2H\033[2K"
	"\033[4;1HVWXY\033[4;2H\033[K",
	"line\r\nline\r\nline\033[2;3H\033[0J\033[1;1H\033D\033D\033E\033M\033Mq",
	"\033[1;75HVWXYZ\033[1;77H\033[10@X\033[2;75HVWXYZ\033[2;77H\033[10P\033[2;79H\033[1P"
	"\033[3;75HVWXYZ\033[3;77H\033[10X\033[4;75HVWXYZ\033[4;80H\033[1@\033[5;80H\033[5C!"
	"\033[6;79HAB\033[6;79H\033[1@\033[7;79HAB\033[7;79H\033[1P",
	"\033[5;10r\033[5;1H\033[2Aa\033[10;2H\033[3Bb\033[7;3H\033[9Ac\033[7;4H\033[9Bd",
};

// The host runs the same bytes on a terminal of the same 24 by 80 size and compares all the cells
// and the cursor. Attributes are not part of the request.
KTEST(wsemul_vt100, agrees_with_the_host_terminal)
{
	for (size_t i = 0; i < sizeof(peer_streams) / sizeof(peer_streams[0]); i++) {
		void *edp = open_screen(24, 80, ALLCAPS);
		out(edp, peer_streams[i]);
		auto *vd = (struct wsemul_vt100_emuldata *)edp;
		// Row by row without gaps, unlike the recording screen, whose rows are 132 cells apart.
		// Static keeps its 7680 bytes off the stack.
		static uint32_t grid[24 * 80];
		for (int r = 0; r < 24; r++)
			for (int c = 0; c < 80; c++)
				grid[r * 80 + c] = scr.glyph[r][c];
		// The last field carries the double-width rows in the vttest case; none of these streams
		// makes such a row, so it is null.
		struct vt100_peer_req req = {peer_streams[i], (uint32_t)strlen(peer_streams[i]), grid,
		    24, 80, vd->crow, vd->ccol, nullptr};
		// The hook answers 0 when the screens agree. The same i * 100 on both sides makes a
		// failure name its stream: 1204 against 1200 is stream 12.
		KT_EXPECT_EQ((int)i * 100 + (int)hw_test_hook("vt100_peer", (int64_t)(uintptr_t)&req),
		    (int)i * 100);
		close_screen(edp);
	}
}

// Screens of vttest (recorded on the host by host/vttest_record.py): each
// the stream up to the point where vttest waits for Return, compared with
// the host's terminal screen. Where that screen breaks what vttest itself
// says must show, what vttest says is checked instead: the first cursor
// screen's unbroken border, the 'AB' top line after deleting characters.
// Screens after a switch to 132 columns, which this emulation does not do
// (nor the clearing that comes with it), are left out.
enum { PEER, BORDER, TOP_AB };

// One point in a recording at which the screen is examined, and how.
struct vttest_screen {
	const char *file;
	// Length of the prefix to play. Play starts at the beginning of the recording each time, so a
	// later point also covers all the output before it.
	uint32_t upto;
	int	check;
};

// A recording appears several times with growing lengths; each entry stands on its own, so entries
// can be added or dropped freely as long as the length stays within the recording.
const struct vttest_screen vttest_screens[] = {
	{"cursor", 5824, BORDER}, {"cursor", 12758, PEER}, {"cursor", 13570, PEER},
	{"screen", 1298, PEER}, {"screen", 1798, PEER}, {"screen", 2848, PEER},
	{"screen", 3823, PEER}, {"screen", 4855, PEER}, {"screen", 5812, PEER},
	{"screen", 8743, PEER}, {"screen", 11659, PEER},
	{"insdel", 2931, PEER}, {"insdel", 3264, PEER}, {"insdel", 3455, PEER},
	{"insdel", 3550, TOP_AB}, {"insdel", 5997, PEER}, {"insdel", 7556, PEER},
};

// Holds one recording at a time and must be larger than the longest prefix in the table, 12758
// bytes. The next entry overwrites it.
char vttest_buf[16384];

// Checks two nested frames on a 24 by 80 screen: '*' along the outermost cells and '+' one cell
// further in. What lies inside them is not examined.
bool
border_unbroken(void)
{
	for (int c = 0; c < 80; c++)
		if (scr.glyph[0][c] != '*' || scr.glyph[23][c] != '*')
			return false;
	// The rows between top and bottom need '*' at columns 0 and 79 and '+' at 1 and 78. The loop
	// after this one closes the inner frame along rows 1 and 22.
	for (int r = 1; r < 23; r++)
		if (scr.glyph[r][0] != '*' || scr.glyph[r][79] != '*' || scr.glyph[r][1] != '+' ||
		    scr.glyph[r][78] != '+')
			return false;
	for (int c = 1; c < 79; c++)
		if (scr.glyph[1][c] != '+' || scr.glyph[22][c] != '+')
			return false;
	return true;
}

// Plays each prefix on a fresh screen and reduces the chosen check to one number, bad, which is 0
// when the screen is right.
KTEST(wsemul_vt100, vttest_screens_agree_with_the_host_terminal)
{
	for (size_t i = 0; i < sizeof(vttest_screens) / sizeof(vttest_screens[0]); i++) {
		const struct vttest_screen &v = vttest_screens[i];
		struct vt100_fixture_req f = {v.file, vttest_buf, sizeof(vttest_buf), 0};
		// Fills the buffer and sets f.len. An assertion, because without the recording the buffer
		// would still hold the one before it.
		KT_ASSERT_EQ(hw_test_hook("vt100_fixture", (int64_t)(uintptr_t)&f), 0);
		// Playing past the recorded length would feed leftover bytes of an earlier recording to
		// the emulation.
		KT_ASSERT(v.upto <= f.len);
		void *edp = open_screen(24, 80, ALLCAPS);
		// The count is needed, since the prefix ends in the middle of the buffer and no NUL marks
		// that place.
		out(edp, vttest_buf, v.upto);
		auto *vd = (struct wsemul_vt100_emuldata *)edp;
		int bad = 0;
		if (v.check == BORDER)
			bad = !border_unbroken();
		else if (v.check == TOP_AB) {
			// The top line must be exactly "AB" followed by 78 blanks.
			bad = scr.glyph[0][0] != 'A' || scr.glyph[0][1] != 'B';
			for (int c = 2; c < 80; c++)
				bad |= scr.glyph[0][c] != ' ';
		} else {
			static uint32_t grid[24 * 80];
			// One byte per row telling the host which rows are double width, as their characters
			// stand two columns apart in the grid.
			static uint8_t dw[24];
			for (int r = 0; r < 24; r++) {
				dw[r] = (uint8_t)vd->dblwid[r];
				for (int c = 0; c < 80; c++)
					grid[r * 80 + c] = scr.glyph[r][c];
			}
			struct vt100_peer_req req = {vttest_buf, v.upto, grid, 24, 80, vd->crow,
			    vd->ccol, dw};
			bad = (int)hw_test_hook("vt100_peer", (int64_t)(uintptr_t)&req);
		}
		// As with the plain streams, i * 100 puts the number of the entry into the failure.
		KT_EXPECT_EQ((int)i * 100 + bad, (int)i * 100);
		close_screen(edp);
	}
}

// Random output bytes: no cell outside the screen is painted (the screen
// panics), the cursor stays inside, and the state stays valid.
KTEST(wsemul_vt100, random_bytes_stay_on_the_screen)
{
	// A fixed start value makes each run produce the same bytes, so a round that fails will fail
	// again.
	uint32_t seed = 0x2545F491;
	// Bytes that begin, continue or end sequences, so that random picks often form real ones;
	// evenly spread bytes would seldom get beyond plain text.
	const u_char alphabet[] = "\033[;?0123456789#()*+-./%$!&\"'ABCDEFGHJKLMPXcfghlmnr@pqxw"
				  "tu\r\n\t\b\016\017 ~}|78=>NOc\\]P";
	for (int round = 0; round < 60; round++) {
		// Gives 1 to 30 rows and 2 to 101 columns, inside the limits of the recording screen. The
		// first round has 16 rows and 42 columns.
		int rows = 1 + (int)(seed % 30), cols = 2 + (int)((seed >> 8) % 100);
		// One round in three runs without any capability, which exercises the colour fallbacks as
		// well.
		void *edp = open_screen(rows, cols, round % 3 == 0 ? 0 : ALLCAPS);
		auto *vd = (struct wsemul_vt100_emuldata *)edp;
		u_char buf[64];
		for (int w = 0; w < 200; w++) {
			for (u_char &b : buf) {
				seed = seed * 1103515245u + 12345u;
				// Takes the upper half, since the low bits of a generator of this kind, modulo a
				// power of two, repeat after very short periods.
				u_int r = seed >> 16;
				// One byte in four is arbitrary, control and high bytes included; the rest come
				// from the alphabet. The shift drops the two bits that made this choice, and the -
				// 1 leaves out the string's terminator.
				b = r % 4 == 0 ? (u_char)(r >> 3)
					       : alphabet[(r >> 2) % (sizeof(alphabet) - 1)];
			}
			(*wsemul_vt100_ops.output)(edp, buf, sizeof(buf), 0);
			// Checked after each buffer of 64 bytes, 200 times a round. The region must lie wholly
			// on the screen, since scrolling copies and erases rows by it: on 24 rows, a start of
			// 20 allows at most 4.
			if (vd->crow >= (u_int)rows || vd->ccol >= (u_int)cols ||
			    vd->state > VT100_EMUL_STATE_DCS_DOLLAR || vd->scrreg_startrow < 0 ||
			    vd->scrreg_startrow + vd->scrreg_nrows > rows) {
				printf("round %d: cursor %u,%u state %u\n", round, vd->crow, vd->ccol,
				    vd->state);
				KT_EXPECT(false);
				// Ends this round only; the next one opens a new screen and carries on with the
				// sequence.
				break;
			}
		}
		close_screen(edp);
	}
}

} // namespace

// This function and the next are called by the emulation by name, so they have to stand outside
// the unnamed namespace.
void
wsdisplay_emulbell(void *)
{
	scr.bells++;
}

// Appends, so four status reports in one stream end up as one joined string. Input beyond 511
// bytes is dropped, which keeps the last byte free for a terminator.
void
wsdisplay_emulinput(void *, const u_char *data, u_int count)
{
	for (u_int i = 0; i < count && scr.replylen < sizeof(scr.reply) - 1; i++)
		scr.reply[scr.replylen++] = (char)data[i];
}

// The dumb emulation's keys: the low byte, except the accents, the
// private and the function keysyms, which send nothing.
KTEST(wsemul_dumb, keys_send_their_low_byte_outside_the_special_ranges)
{
	// The ranges are tried at both ends and one past: 0x036F sends nothing, while 0x0370 sends
	// 0x70, 'p'. The character is looked at only where n is 1.
	const struct {
		int keysym, n;
		char c;
	} cases[] = {{'a', 1, 'a'}, {0x02FF, 1, '\xff'}, {0x0300, 0, 0}, {0x036F, 0, 0},
		{0x0370, 1, 'p'}, {0xDFFF, 1, '\xff'}, {0xE000, 0, 0}, {0xEFFF, 0, 0},
		{0xF000, 0, 0}, {0xF7FF, 0, 0}, {0xF800, 1, '\0'}, {0xF341, 0, 0}, {0x1241, 1, 'A'}};
	for (const auto &c : cases) {
		const char *s = nullptr;
		KT_EXPECT_EQ((*wsemul_dumb_ops.translate)(nullptr, c.keysym, &s), c.n);
		// 0xF800 sends one NUL byte, so the returned count, and not a terminator, tells how much
		// there is to read.
		if (c.n == 1 && s != nullptr)
			KT_EXPECT_EQ(*s, c.c);
	}
}
