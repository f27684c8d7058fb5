// The VT100 emulation's commands: CSI sequences, modes, attributes,
// reports, the tab-stop restore string and the scroll and erase helpers.

#include "dev/wscons/wsemul_vt100var.h"
#include "lib/libkern/libkern.h"
#include "sys/systm.h"

namespace {

// Carries out the commands the output parser recognises. A finished CSI sequence arrives with
// parameters in args and modifiers in modif1 and modif2, and modifiers and final byte form one key
// that selects the action; a finished string is handled by its dcstype. Actions change the shared
// state record and draw through the driver's operations, while replies go back as terminal input.
// Scrolling and display erasing keep the dblwid marks in step with the rows on screen, then
// refresh dw for the cursor row.
enum { VTMODE_SET, VTMODE_RESET, VTMODE_REPORT };
enum { VTMODE_UNKNOWN, VTMODE_ISSET, VTMODE_ISRESET, VTMODE_PERMSET, VTMODE_PERMRESET };

u_int
umin(u_int a, u_int b)
{
	return a < b ? a : b;
}

// Before the full attach the console has no callback cookie, so there is nowhere to send a reply
// and it is dropped.
void
vt100_reply(struct wsemul_vt100_emuldata *edp, const char *s, size_t len)
{
	if (edp->cbcookie != nullptr)
		wsdisplay_emulinput(edp->cbcookie, (const u_char *)s, (u_int)len);
}

void
vt100_replys(struct wsemul_vt100_emuldata *edp, const char *s)
{
	vt100_reply(edp, s, strlen(s));
}

// Returns the state after the operation; an op other than set or reset just reads the flag.
int
vt100_flagmode(struct wsemul_vt100_emuldata *edp, int flag, int op)
{
	if (op == VTMODE_SET)
		edp->flags |= flag;
	else if (op == VTMODE_RESET)
		edp->flags &= ~flag;
	return edp->flags & flag ? VTMODE_ISSET : VTMODE_ISRESET;
}

int
vt100_ansimode(struct wsemul_vt100_emuldata *edp, u_int nr, int op)
{
	switch (nr) {
	case 4:
		return vt100_flagmode(edp, VTFL_INSERTMODE, op);
	case 10:
	case 12:
		return VTMODE_PERMRESET;
	default:
		return VTMODE_UNKNOWN;
	}
}

int
vt100_decmode(struct wsemul_vt100_emuldata *edp, u_int nr, int op)
{
	switch (nr) {
	case 1:
		return vt100_flagmode(edp, VTFL_APPLCURSOR, op);
	case 2:
		return VTMODE_PERMSET;
	case 3:
	case 4:
	case 5:
		return VTMODE_PERMRESET;
	case 6:
		return vt100_flagmode(edp, VTFL_DECOM, op);
	case 7:
		return vt100_flagmode(edp, VTFL_DECAWM, op);
	case 25: {
		int was = edp->flags & VTFL_CURSORON;
		int res = vt100_flagmode(edp, VTFL_CURSORON, op);
		if ((edp->flags & VTFL_CURSORON) != was)
			(*edp->emulops->cursor)(edp->emulcookie, edp->flags & VTFL_CURSORON ? 1 : 0,
			    (int)edp->crow, (int)edp->ccol);
		return res;
	}
	case 42:
		return vt100_flagmode(edp, VTFL_NATCHARSET, op);
	default:
		return VTMODE_UNKNOWN;
	}
}

void
vt100_sgr(struct wsemul_vt100_emuldata *edp)
{
	// Works on copies, so that if the driver refuses an attribute the old rendition stays whole.
	int flags = edp->attrflags, fgcol = edp->fgcol, bgcol = edp->bgcol;
	for (int i = 0; i < edp->nargs; i++) {
		switch (edp->args[i]) {
		case 0:
			flags = edp->msgattrs_default_flags;
			fgcol = edp->msgattrs_default_fg;
			bgcol = edp->msgattrs_default_bg;
			// A trailing 0 takes defattr directly and needs no allocation. A 0 with more behind
			// it, as in "0;1", just resets the copies and goes on.
			if (i == edp->nargs - 1) {
				edp->curattr = edp->bkgdattr = edp->defattr;
				edp->attrflags = flags;
				edp->fgcol = fgcol;
				edp->bgcol = bgcol;
				return;
			}
			break;
		case 1: flags |= WSATTR_HILIT; break;
		case 4: flags |= WSATTR_UNDERLINE; break;
		case 5: flags |= WSATTR_BLINK; break;
		case 7: flags |= WSATTR_REVERSE; break;
		case 22: flags &= ~WSATTR_HILIT; break;
		case 24: flags &= ~WSATTR_UNDERLINE; break;
		case 25: flags &= ~WSATTR_BLINK; break;
		case 27: flags &= ~WSATTR_REVERSE; break;
		case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37:
			fgcol = (int)edp->args[i] - 30;
			flags |= WSATTR_WSCOLORS;
			break;
		case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47:
			bgcol = (int)edp->args[i] - 40;
			flags |= WSATTR_WSCOLORS;
			break;
		default:
			break;
		}
	}
	bool colour = edp->scrcapabilities & WSSCREEN_WSCOLORS;
	long bkgdattr, attr;
	// Erased cells get an attribute of their own, with the colours but without highlight,
	// underline, blink or reverse.
	if ((*edp->emulops->allocattr)(edp->emulcookie, fgcol, bgcol, colour ? WSATTR_WSCOLORS : 0,
		&bkgdattr) != 0)
		return;
	// Substitutes for what the screen cannot do go into aflags, afg and abg alone. The fields
	// stored at the end hold what was asked for, so a later sequence builds on the request and not
	// on its substitute.
	int aflags = colour ? flags | WSATTR_WSCOLORS : flags & ~WSATTR_WSCOLORS;
	int afg = fgcol, abg = bgcol;
	// The order matters: highlight sets foreground 1 and underline background 3 before reverse
	// swaps them, so with all three emulated the text is 3 on 1.
	if ((aflags & WSATTR_HILIT) && !(edp->scrcapabilities & WSSCREEN_HILIT)) {
		aflags &= ~WSATTR_HILIT;
		if (colour)
			afg = 1;
	}
	if ((aflags & WSATTR_UNDERLINE) && !(edp->scrcapabilities & WSSCREEN_UNDERLINE)) {
		aflags &= ~WSATTR_UNDERLINE;
		if (colour)
			abg = 3;
	}
	if ((aflags & WSATTR_BLINK) && !(edp->scrcapabilities & WSSCREEN_BLINK))
		aflags &= ~WSATTR_BLINK;
	if ((aflags & WSATTR_REVERSE) && !(edp->scrcapabilities & WSSCREEN_REVERSE)) {
		aflags &= ~WSATTR_REVERSE;
		if (colour) {
			int t = afg;
			afg = abg;
			abg = t;
		}
	}
	if ((*edp->emulops->allocattr)(edp->emulcookie, afg, abg, aflags, &attr) != 0)
		return;
	edp->attrflags = flags;
	edp->fgcol = fgcol;
	edp->bgcol = bgcol;
	edp->curattr = attr;
	edp->bkgdattr = bkgdattr;
}

// Lines inserted or deleted at the cursor: the region narrowed to start
// at the cursor row, scrolled.
void
vt100_lines(struct wsemul_vt100_emuldata *edp, bool insert)
{
	int start = edp->scrreg_startrow, nrows = edp->scrreg_nrows;
	if ((int)edp->crow < start || (int)edp->crow >= start + nrows)
		return;
	u_int n = umin(vt100_arg_n(edp, 0), vt100_rows_below(edp) + 1);
	// With a region of rows 5 to 20 and the cursor on row 8, the region becomes 13 rows from row
	// 8, so the rows above the cursor stay put. The saved values must be put back after the
	// scroll.
	edp->scrreg_nrows -= (int)edp->crow - start;
	edp->scrreg_startrow = (int)edp->crow;
	if (insert)
		wsemul_vt100_scrolldown(edp, (int)n);
	else
		wsemul_vt100_scrollup(edp, (int)n);
	edp->scrreg_startrow = start;
	edp->scrreg_nrows = nrows;
}

void
vt100_tabreport(struct wsemul_vt100_emuldata *edp)
{
	if (edp->tabs == nullptr)
		return;
	// Stops are reported as column numbers from 1, joined by '/': the default stops on 80 columns
	// begin 9/17/25. wsemul_vt100_handle_dcs reads the same list form.
	vt100_replys(edp, "\033P2$u");
	bool first = true;
	for (u_int i = 0; i < edp->ncols; i++) {
		if (!edp->tabs[i])
			continue;
		char buf[16];
		int n = snprintf(buf, sizeof(buf), "%s%u", first ? "" : "/", i + 1);
		vt100_reply(edp, buf, (size_t)n);
		first = false;
	}
	vt100_replys(edp, "\033\\");
}

void
vt100_dsr(struct wsemul_vt100_emuldata *edp)
{
	char buf[32];
	switch (edp->args[0]) {
	case 5:
		vt100_replys(edp, "\033[0n");
		break;
	case 6: {
		// Rows are reported from 1. Under VTFL_DECOM they count from the top of the region: crow 9
		// with the region starting at 4 gives 6.
		u_int row = edp->crow + 1;
		if (edp->flags & VTFL_DECOM)
			row -= (u_int)edp->scrreg_startrow;
		int n = snprintf(buf, sizeof(buf), "\033[%u;%uR", row, edp->ccol + 1);
		vt100_reply(edp, buf, (size_t)n);
		break;
	}
	case 15:
		vt100_replys(edp, "\033[?13n");
		break;
	case 25:
		vt100_replys(edp, "\033[?21n");
		break;
	case 26:
		vt100_replys(edp, "\033[?27;1n");
		break;
	default:
		break;
	}
}

void
vt100_stbm(struct wsemul_vt100_emuldata *edp)
{
	// Parameters count from 1 and the bottom is inclusive: "5;10" gives top 4 and bottom 10, so 6
	// rows starting at row 4. A bottom of 0 or beyond the screen means the last row.
	u_int top = umin(vt100_arg_n(edp, 0), edp->nrows) - 1;
	u_int bottom = edp->args[1];
	if (bottom == 0 || bottom > edp->nrows)
		bottom = edp->nrows;
	// A region needs at least two rows; otherwise the old one is kept and the cursor does not
	// move.
	if (bottom <= top || bottom - top <= 1)
		return;
	edp->scrreg_startrow = (int)top;
	edp->scrreg_nrows = (int)(bottom - top);
	edp->crow = edp->flags & VTFL_DECOM ? top : 0;
	edp->ccol = 0;
	edp->flags &= ~VTFL_LASTCHAR;
	wsemul_vt100_setdw(edp);
}

// Packs modifiers and final byte into one number that can serve as a case label. The u_char casts
// stop a negative char from spilling into the other bytes.
constexpr u_int
key3(int m1, int m2, int c)
{
	return (u_int)(u_char)m1 << 16 | (u_int)(u_char)m2 << 8 | (u_int)(u_char)c;
}

} // namespace

void
wsemul_vt100_handle_csi(struct wsemul_vt100_emuldata *edp, u_char c)
{
	const struct wsdisplay_emulops *ops = edp->emulops;
	void *ck = edp->emulcookie;
	u_int ncols = vt100_ncols(edp), n;
	int dw = edp->dw, row = (int)edp->crow;
	switch (key3(edp->modif1, edp->modif2, c)) {
	case key3(0, 0, '@'): {
		// Cells are moved before the gap is blanked. With 80 columns, ccol 10 and n 5, 65 cells go
		// from 10 to 15 and columns 10 to 14 are erased. If n takes the rest of the row, nothing
		// is copied.
		n = umin(vt100_arg_n(edp, 0), ncols - edp->ccol);
		u_int rest = ncols - edp->ccol - n;
		if (rest > 0)
			(*ops->copycols)(ck, row, (int)(edp->ccol << dw), (int)((edp->ccol + n) << dw),
			    (int)(rest << dw));
		(*ops->erasecols)(ck, row, (int)(edp->ccol << dw), (int)(n << dw), edp->bkgdattr);
		break;
	}
	case key3(0, 0, 'A'): {
		// The move stops at the top of the region, or at the top of the screen if the cursor is
		// already above the region. 'B' does the same downwards.
		u_int top = (int)edp->crow >= edp->scrreg_startrow ? (u_int)edp->scrreg_startrow : 0;
		edp->crow -= umin(vt100_arg_n(edp, 0), edp->crow - top);
		wsemul_vt100_setdw(edp);
		break;
	}
	case key3(0, 0, 'B'): {
		u_int last = (u_int)(edp->scrreg_startrow + edp->scrreg_nrows) - 1;
		if (edp->crow > last)
			last = edp->nrows - 1;
		edp->crow += umin(vt100_arg_n(edp, 0), last - edp->crow);
		wsemul_vt100_setdw(edp);
		break;
	}
	case key3(0, 0, 'C'):
		if (edp->ccol < ncols - 1)
			edp->ccol += umin(vt100_arg_n(edp, 0), ncols - 1 - edp->ccol);
		break;
	case key3(0, 0, 'D'):
		edp->ccol -= umin(vt100_arg_n(edp, 0), edp->ccol);
		edp->flags &= ~VTFL_LASTCHAR;
		break;
	case key3(0, 0, 'H'):
	case key3(0, 0, 'f'):
		if (edp->flags & VTFL_DECOM)
			edp->crow = (u_int)edp->scrreg_startrow +
			    umin(vt100_arg_n(edp, 0), (u_int)edp->scrreg_nrows) - 1;
		else
			edp->crow = umin(vt100_arg_n(edp, 0), edp->nrows) - 1;
		// The width of the new row must be settled before the column is limited to it.
		wsemul_vt100_setdw(edp);
		edp->ccol = umin(vt100_arg_n(edp, 1), vt100_ncols(edp)) - 1;
		edp->flags &= ~VTFL_LASTCHAR;
		break;
	case key3(0, 0, 'J'):
	case key3('?', 0, 'J'):
		wsemul_vt100_ed(edp, (int)edp->args[0]);
		break;
	case key3(0, 0, 'K'):
	case key3('?', 0, 'K'):
		wsemul_vt100_el(edp, (int)edp->args[0]);
		break;
	case key3(0, 0, 'L'):
		vt100_lines(edp, true);
		break;
	case key3(0, 0, 'M'):
		vt100_lines(edp, false);
		break;
	case key3(0, 0, 'P'): {
		// The reverse of '@': with 80 columns, ccol 10 and n 5, 65 cells go from 15 to 10 and
		// columns 75 to 79 are erased.
		n = umin(vt100_arg_n(edp, 0), ncols - edp->ccol);
		u_int rest = ncols - edp->ccol - n;
		if (rest > 0)
			(*ops->copycols)(ck, row, (int)((edp->ccol + n) << dw), (int)(edp->ccol << dw),
			    (int)(rest << dw));
		(*ops->erasecols)(ck, row, (int)((ncols - n) << dw), (int)(n << dw), edp->bkgdattr);
		break;
	}
	case key3(0, 0, 'X'):
		n = umin(vt100_arg_n(edp, 0), ncols - edp->ccol);
		(*ops->erasecols)(ck, row, (int)(edp->ccol << dw), (int)(n << dw), edp->bkgdattr);
		break;
	case key3(0, 0, 'c'):
		if (edp->args[0] == 0)
			vt100_replys(edp, "\033[?62;6c");
		break;
	case key3('>', 0, 'c'):
		vt100_replys(edp, "\033[>24;20;0c");
		break;
	case key3(0, 0, 'g'):
		if (edp->tabs == nullptr)
			break;
		// 0 clears the stop at the cursor, 3 clears the whole array, and other values change
		// nothing.
		if (edp->args[0] == 0)
			edp->tabs[edp->ccol] = 0;
		else if (edp->args[0] == 3)
			memset(edp->tabs, 0, edp->ncols);
		break;
	case key3(0, 0, 'h'):
	case key3(0, 0, 'l'):
		// One sequence may carry several modes, which are applied in order.
		for (int i = 0; i < edp->nargs; i++)
			(void)vt100_ansimode(edp, edp->args[i], c == 'h' ? VTMODE_SET : VTMODE_RESET);
		break;
	case key3('?', 0, 'h'):
	case key3('?', 0, 'l'):
		for (int i = 0; i < edp->nargs; i++)
			(void)vt100_decmode(edp, edp->args[i], c == 'h' ? VTMODE_SET : VTMODE_RESET);
		break;
	case key3(0, '$', 'p'):
	case key3('?', '$', 'p'):
		// Mode requests are accepted without an answer.
		break;
	case key3(0, 0, 'm'):
		vt100_sgr(edp);
		break;
	case key3(0, 0, 'n'):
		vt100_dsr(edp);
		break;
	case key3(0, 0, 'r'):
		vt100_stbm(edp);
		break;
	case key3(0, '$', 'w'):
		if (edp->args[0] == 2)
			vt100_tabreport(edp);
		break;
	case key3(0, '&', 'u'):
		vt100_replys(edp, "\033P0!u%5\033\\");
		break;
	default:
		break;
	}
}

void
wsemul_vt100_handle_dcs(struct wsemul_vt100_emuldata *edp)
{
	switch (edp->dcstype) {
	case 0:
		break;
	case DCSTYPE_TABRESTORE: {
		if (edp->tabs == nullptr)
			break;
		memset(edp->tabs, 0, edp->ncols);
		u_int pos = 0;
		// The extra pass at dcspos acts as a closing '/', so the last number is stored too: "9/17"
		// sets tabs[8] and tabs[16].
		for (int i = 0; i <= edp->dcspos; i++) {
			char c = i < edp->dcspos ? edp->dcsarg[i] : '/';
			if (c >= '0' && c <= '9') {
				// Digits are no longer added once pos is past ncols, which keeps a long number
				// from overflowing; such a number sets no stop.
				if (pos <= edp->ncols)
					pos = pos * 10 + (u_int)(c - '0');
			} else if (c == '/') {
				if (pos >= 1 && pos <= edp->ncols)
					edp->tabs[pos - 1] = 1;
				pos = 0;
			}
		}
		break;
	}
	default:
		panic("wsemul_vt100_handle_dcs: bad type %d", edp->dcstype);
	}
	// Cleared so that the next string is not taken for another tab restore.
	edp->dcstype = 0;
}

void
wsemul_vt100_scrollup(struct wsemul_vt100_emuldata *edp, int n)
{
	int start = edp->scrreg_startrow, nrows = edp->scrreg_nrows;
	if (n > nrows)
		n = nrows;
	// Number of rows that survive. With start 5, 16 rows and n 3, rows 8 to 20 go to 5 to 17 and
	// rows 18 to 20 are erased. If n covers the region, it is just erased.
	int help = nrows - n;
	if (help > 0) {
		(*edp->emulops->copyrows)(edp->emulcookie, start + n, start, help);
		// The width marks move with their rows; memmove is needed because the ranges can overlap.
		if (edp->dblwid != nullptr)
			memmove(&edp->dblwid[start], &edp->dblwid[start + n], (size_t)help);
	}
	(*edp->emulops->eraserows)(edp->emulcookie, start + help, n, edp->bkgdattr);
	if (edp->dblwid != nullptr)
		memset(&edp->dblwid[start + help], 0, (size_t)n);
	// The cursor row may now hold a line of another width.
	wsemul_vt100_setdw(edp);
}

void
wsemul_vt100_scrolldown(struct wsemul_vt100_emuldata *edp, int n)
{
	int start = edp->scrreg_startrow, nrows = edp->scrreg_nrows;
	if (n > nrows)
		n = nrows;
	// Mirrors wsemul_vt100_scrollup: with the same numbers, rows 5 to 17 go to 8 to 20 and rows 5
	// to 7 are erased.
	int help = nrows - n;
	if (help > 0) {
		(*edp->emulops->copyrows)(edp->emulcookie, start, start + n, help);
		if (edp->dblwid != nullptr)
			memmove(&edp->dblwid[start + n], &edp->dblwid[start], (size_t)help);
	}
	(*edp->emulops->eraserows)(edp->emulcookie, start, n, edp->bkgdattr);
	if (edp->dblwid != nullptr)
		memset(&edp->dblwid[start], 0, (size_t)n);
	wsemul_vt100_setdw(edp);
}

void
wsemul_vt100_ed(struct wsemul_vt100_emuldata *edp, int mode)
{
	const struct wsdisplay_emulops *ops = edp->emulops;
	void *ck = edp->emulcookie;
	int crow = (int)edp->crow, nrows = (int)edp->nrows;
	switch (mode) {
	// The cursor row is erased in part and keeps its width mark, while the whole rows below lose
	// theirs.
	case 0: {
		(*ops->erasecols)(ck, crow, (int)(edp->ccol << edp->dw),
		    (int)(edp->ncols - (edp->ccol << edp->dw)), edp->bkgdattr);
		int below = nrows - crow - 1;
		if (below > 0) {
			(*ops->eraserows)(ck, crow + 1, below, edp->bkgdattr);
			if (edp->dblwid != nullptr)
				memset(&edp->dblwid[crow + 1], 0, (size_t)below);
		}
		break;
	}
	// The cell under the cursor is included, hence ccol + 1: at ccol 4 on a double-width row, 10
	// screen columns are erased.
	case 1:
		if (crow > 0) {
			(*ops->eraserows)(ck, 0, crow, edp->bkgdattr);
			if (edp->dblwid != nullptr)
				memset(&edp->dblwid[0], 0, (size_t)crow);
		}
		(*ops->erasecols)(ck, crow, 0, (int)((edp->ccol + 1) << edp->dw), edp->bkgdattr);
		break;
	case 2:
		(*ops->eraserows)(ck, 0, nrows, edp->bkgdattr);
		if (edp->dblwid != nullptr)
			memset(edp->dblwid, 0, (size_t)nrows);
		break;
	default:
		return;
	}
	wsemul_vt100_setdw(edp);
}

// Erases within the cursor row and leaves its width mark alone, even in mode 2, so dw needs no
// refresh. Unknown modes do nothing.
void
wsemul_vt100_el(struct wsemul_vt100_emuldata *edp, int mode)
{
	const struct wsdisplay_emulops *ops = edp->emulops;
	void *ck = edp->emulcookie;
	int crow = (int)edp->crow;
	switch (mode) {
	case 0:
		(*ops->erasecols)(ck, crow, (int)(edp->ccol << edp->dw),
		    (int)(edp->ncols - (edp->ccol << edp->dw)), edp->bkgdattr);
		break;
	case 1:
		(*ops->erasecols)(ck, crow, 0, (int)((edp->ccol + 1) << edp->dw), edp->bkgdattr);
		break;
	case 2:
		(*ops->erasecols)(ck, crow, 0, (int)edp->ncols, edp->bkgdattr);
		break;
	default:
		break;
	}
}
