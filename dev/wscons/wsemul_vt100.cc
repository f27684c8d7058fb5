// The VT100 terminal emulation: per-screen state, attachment and the
// output parser. Commands live in wsemul_vt100_subr.cc.

#include "dev/wscons/wsemul_vt100var.h"
#include "lib/libkern/libkern.h"
#include "sys/kmem.h"
#include "sys/systm.h"

namespace {

// Keeps per-screen terminal state and turns a byte stream into driver text operations. Attachment
// sets the fixed screen facts, then the optional tables, then the reset defaults that point into
// those tables. Output runs control bytes at once, draws printable bytes in the normal state and
// otherwise passes them to the handler for the current state, which returns the next state. The
// cursor column counts logical cells, which printing shifts left by dw, so a double-width row uses
// two screen columns per cell. The console begins on the static record without tables and gains
// them at the full attach.
struct wsemul_vt100_emuldata wsemul_vt100_console_emuldata;

// One u_int for each of the 128 codes left once bit 7 is stripped; allocation and freeing must
// both use this size.
constexpr size_t CHARTAB_BYTES = 128 * sizeof(u_int);

void
wsemul_vt100_init(struct wsemul_vt100_emuldata *edp, const struct wsscreen_descr *type,
    void *cookie, int ccol, int crow, long defattr)
{
	edp->emulops = type->textops;
	edp->emulcookie = cookie;
	edp->scrcapabilities = type->capabilities;
	edp->nrows = (u_int)type->nrows;
	edp->ncols = (u_int)type->ncols;
	edp->crow = (u_int)crow;
	edp->ccol = (u_int)ccol;
	if (type->capabilities & WSSCREEN_WSCOLORS) {
		edp->msgattrs_default_flags = edp->msgattrs_kernel_flags = WSATTR_WSCOLORS;
		edp->msgattrs_default_bg = edp->msgattrs_kernel_bg = 0;
		edp->msgattrs_default_fg = edp->msgattrs_kernel_fg = 7;
	} else {
		edp->msgattrs_default_flags = edp->msgattrs_kernel_flags = 0;
		edp->msgattrs_default_bg = edp->msgattrs_kernel_bg = 0;
		edp->msgattrs_default_fg = edp->msgattrs_kernel_fg = 0;
	}
	int error = (*edp->emulops->allocattr)(cookie, edp->msgattrs_default_fg,
	    edp->msgattrs_default_bg, edp->msgattrs_default_flags, &edp->defattr);
	// If the driver refuses the wanted default, the caller's attribute is used as it is, and the
	// recorded defaults become colours 7 on 0 without flags, from which later attribute sequences
	// start.
	if (error != 0) {
		edp->msgattrs_default_flags = 0;
		edp->msgattrs_default_bg = 0;
		edp->msgattrs_default_fg = 7;
		edp->defattr = defattr;
	} else if (edp->emulops->replaceattr != nullptr)
		(*edp->emulops->replaceattr)(cookie, defattr, edp->defattr);
	// Kernel text keeps this attribute, whatever escape sequences do to curattr.
	edp->kernattr = edp->defattr;
}

// Puts the parser and modes back to their defaults without touching the screen or the cursor
// position. Assigning flags outright also drops a saved cursor and a pending wrap.
void
wsemul_vt100_reset(struct wsemul_vt100_emuldata *edp)
{
	edp->state = VT100_EMUL_STATE_NORMAL;
	edp->flags = VTFL_DECAWM | VTFL_CURSORON;
	edp->bkgdattr = edp->curattr = edp->defattr;
	edp->attrflags = edp->msgattrs_default_flags;
	edp->fgcol = edp->msgattrs_default_fg;
	edp->bgcol = edp->msgattrs_default_bg;
	edp->scrreg_startrow = 0;
	edp->scrreg_nrows = (int)edp->nrows;
	// Default stops fall at columns 8, 16, 24 and so on. The early console has no tabs array, and
	// the tab code then computes the same stops.
	if (edp->tabs != nullptr) {
		memset(edp->tabs, 0, edp->ncols);
		for (u_int i = 8; i < edp->ncols; i += 8)
			edp->tabs[i] = 1;
	}
	edp->dcspos = 0;
	edp->dcstype = 0;
	// A null slot means the byte is drawn as it is. Bytes below 0x80 start in slot 0, bytes with
	// bit 7 set in slot 2.
	edp->chartab_G[0] = nullptr;
	edp->chartab_G[1] = edp->nrctab;
	edp->chartab_G[2] = edp->isolatin1tab;
	edp->chartab_G[3] = edp->isolatin1tab;
	edp->chartab0 = 0;
	edp->chartab1 = 2;
	edp->sschartab = 0;
}

void *
wsemul_vt100_cnattach(const struct wsscreen_descr *type, void *cookie, int ccol, int crow,
    long defattr)
{
	struct wsemul_vt100_emuldata *edp = &wsemul_vt100_console_emuldata;
	// Clearing first leaves the table pointers null, which printing and tabbing accept, so the
	// console works without an allocation.
	memset(edp, 0, sizeof(*edp));
	wsemul_vt100_init(edp, type, cookie, ccol, crow, defattr);
	edp->console = 1;
	edp->cbcookie = nullptr;
	wsemul_vt100_reset(edp);
	return edp;
}

void *
wsemul_vt100_attach(int console, const struct wsscreen_descr *type, void *cookie, int ccol,
    int crow, void *cbcookie, long defattr)
{
	struct wsemul_vt100_emuldata *edp;
	if (console) {
		edp = &wsemul_vt100_console_emuldata;
		// The console must have been through wsemul_vt100_cnattach. Its screen facts, cursor and
		// default attribute are kept, and the arguments for them are not used.
		KASSERT(edp->console == 1);
	} else {
		edp = (struct wsemul_vt100_emuldata *)kmem_zalloc(sizeof(*edp), KM_SLEEP);
		wsemul_vt100_init(edp, type, cookie, ccol, crow, defattr);
		edp->console = 0;
	}
	edp->cbcookie = cbcookie;
	// These allocations may fail rather than wait, so tabs, dblwid and dcsarg can stay null and
	// their users test for it. Zero in dblwid marks a row as single width.
	edp->tabs = (char *)kmem_zalloc(edp->ncols, KM_NOSLEEP);
	edp->dblwid = (char *)kmem_zalloc(edp->nrows, KM_NOSLEEP);
	edp->dw = 0;
	edp->dcsarg = (char *)kmem_alloc(VT100_EMUL_DCS_MAX, KM_NOSLEEP);
	// Without a table a designation falls back to the plain character.
	edp->isolatin1tab = (u_int *)kmem_alloc(CHARTAB_BYTES, KM_NOSLEEP);
	edp->decgraphtab = (u_int *)kmem_alloc(CHARTAB_BYTES, KM_NOSLEEP);
	edp->dectechtab = (u_int *)kmem_alloc(CHARTAB_BYTES, KM_NOSLEEP);
	edp->nrctab = (u_int *)kmem_alloc(CHARTAB_BYTES, KM_NOSLEEP);
	vt100_initchartables(edp);
	// Repeats the reset done at the early console attach, now that the tables exist: it sets the
	// default stops and copies the table pointers into chartab_G.
	wsemul_vt100_reset(edp);
	return edp;
}

void
wsemul_vt100_detach(void *cookie, u_int *crowp, u_int *ccolp)
{
	auto *edp = (struct wsemul_vt100_emuldata *)cookie;
	*crowp = edp->crow;
	*ccolp = edp->ccol;
	// The sizes given here must match those in attach: ncols for tabs, nrows for dblwid.
	if (edp->tabs != nullptr)
		kmem_free(edp->tabs, edp->ncols);
	if (edp->dblwid != nullptr)
		kmem_free(edp->dblwid, edp->nrows);
	if (edp->dcsarg != nullptr)
		kmem_free(edp->dcsarg, VT100_EMUL_DCS_MAX);
	u_int **tabs[] = {&edp->isolatin1tab, &edp->decgraphtab, &edp->dectechtab, &edp->nrctab};
	for (u_int **t : tabs)
		if (*t != nullptr) {
			kmem_free(*t, CHARTAB_BYTES);
			*t = nullptr;
		}
	edp->tabs = edp->dblwid = edp->dcsarg = nullptr;
	if (edp != &wsemul_vt100_console_emuldata)
		kmem_free(edp, sizeof(*edp));
}

void
wsemul_vt100_resetop(void *cookie, int op)
{
	auto *edp = (struct wsemul_vt100_emuldata *)cookie;
	switch (op) {
	case WSEMUL_RESET:
		wsemul_vt100_reset(edp);
		break;
	case WSEMUL_SYNCFONT:
		vt100_initchartables(edp);
		break;
	case WSEMUL_CLEARSCREEN:
		// Erasing also clears the double-width marks, so row 0 is single width when the cursor
		// lands there.
		wsemul_vt100_ed(edp, 2);
		edp->ccol = edp->crow = 0;
		(*edp->emulops->cursor)(edp->emulcookie, edp->flags & VTFL_CURSORON ? 1 : 0, 0, 0);
		break;
	default:
		break;
	}
}

void
wsemul_vt100_nextline(struct wsemul_vt100_emuldata *edp)
{
	// Scrolling happens on the last row of the region. A cursor below the region moves down to the
	// last screen row and then stays there.
	if (edp->crow == (u_int)(edp->scrreg_startrow + edp->scrreg_nrows) - 1)
		wsemul_vt100_scrollup(edp, 1);
	else if (edp->crow < edp->nrows - 1)
		edp->crow++;
	// The new row may have another width, and setdw also pulls ccol back if it would not fit.
	wsemul_vt100_setdw(edp);
}

void
wsemul_vt100_output_normal(struct wsemul_vt100_emuldata *edp, u_char c, int kernel)
{
	// The wrap is put off: writing in the last column sets VTFL_LASTCHAR and leaves the cursor
	// there, and the next printable byte moves down first. A line that exactly fills the row thus
	// causes no early scroll. With VTFL_DECAWM off the last cell is overwritten instead.
	if ((edp->flags & (VTFL_LASTCHAR | VTFL_DECAWM)) == (VTFL_LASTCHAR | VTFL_DECAWM)) {
		wsemul_vt100_nextline(edp);
		edp->ccol = 0;
		edp->flags &= ~VTFL_LASTCHAR;
	}
	const u_int *ct;
	// A byte with bit 7 set uses chartab1 and leaves a pending single shift alone; the next 7-bit
	// byte consumes sschartab.
	if (c & 0x80) {
		c &= 0x7f;
		ct = edp->chartab_G[edp->chartab1];
	} else if (edp->sschartab != 0) {
		ct = edp->chartab_G[edp->sschartab];
		edp->sschartab = 0;
	} else
		ct = edp->chartab_G[edp->chartab0];
	u_int glyph = ct != nullptr ? ct[c] : c;
	u_int ncols = vt100_ncols(edp);
	// Insert mode shifts the rest of the row before the cell is drawn. With 80 columns and ccol
	// 10, 69 cells move from 10 to 11 and the last one is lost. In the last column there is
	// nothing to shift.
	if ((edp->flags & VTFL_INSERTMODE) && edp->ccol < ncols - 1)
		(*edp->emulops->copycols)(edp->emulcookie, (int)edp->crow,
		    (int)(edp->ccol << edp->dw), (int)((edp->ccol + 1) << edp->dw),
		    (int)((ncols - edp->ccol - 1) << edp->dw));
	(*edp->emulops->putchar)(edp->emulcookie, (int)edp->crow, (int)(edp->ccol << edp->dw),
	    glyph, kernel ? edp->kernattr : edp->curattr);
	if (edp->ccol < ncols - 1)
		edp->ccol++;
	else
		edp->flags |= VTFL_LASTCHAR;
}

void
wsemul_vt100_output_c0c1(struct wsemul_vt100_emuldata *edp, u_char c, int kernel)
{
	u_int ncols = vt100_ncols(edp);
	switch (c) {
	case 7:
		wsdisplay_emulbell(edp->cbcookie);
		break;
	case 8:
		if (edp->ccol > 0) {
			edp->ccol--;
			edp->flags &= ~VTFL_LASTCHAR;
		}
		break;
	case 9: {
		u_int n;
		// Looks for a set stop to the right and ends on the last column if there is none.
		if (edp->tabs != nullptr) {
			if (edp->ccol >= ncols - 1)
				break;
			for (n = edp->ccol + 1; n < ncols - 1; n++)
				if (edp->tabs[n])
					break;
		} else {
			// Rounds up to the next multiple of 8: column 10 gives 16, column 16 gives 24.
			n = (edp->ccol + 8) & ~7u;
			if (n > ncols - 1)
				n = ncols - 1;
		}
		edp->ccol = n;
		break;
	}
	case 10:
	case 11:
	case 12:
		wsemul_vt100_nextline(edp);
		break;
	case 13:
		edp->ccol = 0;
		edp->flags &= ~VTFL_LASTCHAR;
		break;
	case 14:
		edp->chartab0 = 1;
		break;
	case 15:
		edp->chartab0 = 0;
		break;
	case 27:
		// Kernel text is not parsed, so its ESC must not change the state of a sequence that may
		// be half read.
		if (kernel) {
			printf("wsemul_vt100_output_c0c1: ESC in kernel output ignored\n");
			break;
		}
		// ESC inside a string may begin its terminator, so that case gets its own state. Elsewhere
		// ESC abandons the sequence in progress and starts a new one.
		edp->state = edp->state == VT100_EMUL_STATE_STRING ? VT100_EMUL_STATE_STRING_ESC
								    : VT100_EMUL_STATE_ESC;
		break;
	default:
		break;
	}
}

void
vt100_clearargs(struct wsemul_vt100_emuldata *edp)
{
	edp->nargs = 0;
	memset(edp->args, 0, sizeof(edp->args));
}

// There is one snapshot, and a second save overwrites it. The table pointers are saved too, so a
// restore brings back the designations as well as the slots in use.
void
vt100_savecursor(struct wsemul_vt100_emuldata *edp)
{
	edp->savedcursor_row = (int)edp->crow;
	edp->savedcursor_col = (int)edp->ccol;
	edp->savedattr = edp->curattr;
	edp->savedbkgdattr = edp->bkgdattr;
	edp->savedattrflags = edp->attrflags;
	edp->savedfgcol = edp->fgcol;
	edp->savedbgcol = edp->bgcol;
	edp->savedchartab0 = edp->chartab0;
	edp->savedchartab1 = edp->chartab1;
	for (int i = 0; i < 4; i++)
		edp->savedchartab_G[i] = edp->chartab_G[i];
	edp->flags |= VTFL_SAVEDCURSOR;
}

void
vt100_restorecursor(struct wsemul_vt100_emuldata *edp)
{
	// Without a save, or after a reset has dropped it, nothing changes.
	if (!(edp->flags & VTFL_SAVEDCURSOR))
		return;
	edp->crow = (u_int)edp->savedcursor_row;
	edp->ccol = (u_int)edp->savedcursor_col;
	edp->curattr = edp->savedattr;
	edp->bkgdattr = edp->savedbkgdattr;
	edp->attrflags = edp->savedattrflags;
	edp->fgcol = edp->savedfgcol;
	edp->bgcol = edp->savedbgcol;
	edp->chartab0 = edp->savedchartab0;
	edp->chartab1 = edp->savedchartab1;
	for (int i = 0; i < 4; i++)
		edp->chartab_G[i] = edp->savedchartab_G[i];
	// A pending wrap belongs to the position being left. setdw then fits the restored column to
	// the width the row has now.
	edp->flags &= ~VTFL_LASTCHAR;
	wsemul_vt100_setdw(edp);
}

u_int
wsemul_vt100_output_esc(struct wsemul_vt100_emuldata *edp, u_char c)
{
	switch (c) {
	case ' ':
		return VT100_EMUL_STATE_ESC_SPC;
	case '#':
		return VT100_EMUL_STATE_ESC_HASH;
	case '(': case ')': case '*': case '+':
		// The four codes are consecutive and give slots 0 to 3. The group below starts at 1, so it
		// cannot designate slot 0.
		edp->designating = c - '(';
		return VT100_EMUL_STATE_SCS94;
	case '-': case '.': case '/':
		edp->designating = c - '-' + 1;
		return VT100_EMUL_STATE_SCS96;
	case '7':
		vt100_savecursor(edp);
		break;
	case '8':
		vt100_restorecursor(edp);
		break;
	case '=':
		edp->flags |= VTFL_APPLKEYPAD;
		break;
	case '>':
		edp->flags &= ~VTFL_APPLKEYPAD;
		break;
	case 'D':
		wsemul_vt100_nextline(edp);
		break;
	case 'E':
		edp->ccol = 0;
		edp->flags &= ~VTFL_LASTCHAR;
		wsemul_vt100_nextline(edp);
		break;
	case 'H':
		if (edp->tabs != nullptr)
			edp->tabs[edp->ccol] = 1;
		break;
	case 'M':
		// At the top of the region the contents move down instead of the cursor.
		if (edp->crow == (u_int)edp->scrreg_startrow)
			wsemul_vt100_scrolldown(edp, 1);
		else if (edp->crow > 0) {
			edp->crow--;
			wsemul_vt100_setdw(edp);
		}
		break;
	case 'N':
		edp->sschartab = 2;
		break;
	case 'O':
		edp->sschartab = 3;
		break;
	case 'P':
		vt100_clearargs(edp);
		return VT100_EMUL_STATE_DCS;
	case '[':
		// Old parameters must be cleared here, since new digits are accumulated onto the stored
		// value.
		vt100_clearargs(edp);
		edp->modif1 = edp->modif2 = 0;
		return VT100_EMUL_STATE_CSI;
	case ']': case '^': case '_':
		return VT100_EMUL_STATE_STRING;
	case 'c':
		// The reset comes first so that the erase uses the default background.
		wsemul_vt100_reset(edp);
		wsemul_vt100_ed(edp, 2);
		edp->ccol = edp->crow = 0;
		break;
	case 'n':
		edp->chartab0 = 2;
		break;
	case 'o':
		edp->chartab0 = 3;
		break;
	case '~':
		edp->chartab1 = 1;
		break;
	case '}':
		edp->chartab1 = 2;
		break;
	case '|':
		edp->chartab1 = 3;
		break;
	default:
		break;
	}
	return VT100_EMUL_STATE_NORMAL;
}

// Points the slot chosen in wsemul_vt100_output_esc at a table. An unknown final byte leaves the
// slot as it was.
u_int
wsemul_vt100_output_scs94(struct wsemul_vt100_emuldata *edp, u_char c)
{
	u_int **g = &edp->chartab_G[edp->designating];
	switch (c) {
	case '%':
		return VT100_EMUL_STATE_SCS94_PERCENT;
	case '0':
		*g = edp->decgraphtab;
		break;
	case '<':
		*g = edp->isolatin1tab;
		break;
	case '>':
		*g = edp->dectechtab;
		break;
	case 'A':
		*g = edp->nrctab;
		break;
	case 'B':
		*g = nullptr;
		break;
	default:
		break;
	}
	return VT100_EMUL_STATE_NORMAL;
}

u_int
wsemul_vt100_output_scs94_percent(struct wsemul_vt100_emuldata *edp, u_char c)
{
	if (c == '5')
		edp->chartab_G[edp->designating] = edp->isolatin1tab;
	return VT100_EMUL_STATE_NORMAL;
}

u_int
wsemul_vt100_output_scs96(struct wsemul_vt100_emuldata *edp, u_char c)
{
	// Number for vt100_setnrc. Number 8 is missing below because it is reached through the '%'
	// form.
	int nrc;
	switch (c) {
	case '%':
		return VT100_EMUL_STATE_SCS96_PERCENT;
	case 'A':
		edp->chartab_G[edp->designating] = edp->isolatin1tab;
		return VT100_EMUL_STATE_NORMAL;
	case '4': nrc = 1; break;
	case '5': case 'C': nrc = 2; break;
	case 'R': nrc = 3; break;
	case 'Q': nrc = 4; break;
	case 'K': nrc = 5; break;
	case 'Y': nrc = 6; break;
	case '6': case 'E': nrc = 7; break;
	case 'Z': nrc = 9; break;
	case '7': case 'H': nrc = 10; break;
	case '=': nrc = 11; break;
	default:
		return VT100_EMUL_STATE_NORMAL;
	}
	vt100_setnrc(edp, nrc);
	return VT100_EMUL_STATE_NORMAL;
}

u_int
wsemul_vt100_output_scs96_percent(struct wsemul_vt100_emuldata *edp, u_char c)
{
	if (c == '6')
		vt100_setnrc(edp, 8);
	return VT100_EMUL_STATE_NORMAL;
}

// Swallows the byte after ESC and space so that it is not drawn.
u_int
wsemul_vt100_output_esc_spc(struct wsemul_vt100_emuldata *, u_char)
{
	return VT100_EMUL_STATE_NORMAL;
}

u_int
wsemul_vt100_output_string(struct wsemul_vt100_emuldata *edp, u_char c)
{
	// Bytes are kept if a DCS type was recognised; other strings are read and dropped. Text past
	// VT100_EMUL_DCS_MAX is dropped too, while the state lasts until the terminator.
	if (edp->dcstype != 0 && edp->dcsarg != nullptr && edp->dcspos < VT100_EMUL_DCS_MAX)
		edp->dcsarg[edp->dcspos++] = (char)c;
	return VT100_EMUL_STATE_STRING;
}

u_int
wsemul_vt100_output_string_esc(struct wsemul_vt100_emuldata *edp, u_char c)
{
	// The terminator is ESC and a backslash. Another byte resumes the string, and neither it nor
	// the ESC is stored.
	if (c == '\\') {
		wsemul_vt100_handle_dcs(edp);
		return VT100_EMUL_STATE_NORMAL;
	}
	return VT100_EMUL_STATE_STRING;
}

// Digits and ';' of CSI and DCS parameters.
bool
vt100_collect_arg(struct wsemul_vt100_emuldata *edp, u_char c)
{
	// While collecting, nargs is the index being filled, not a count: "12;5" puts 12 in args[0]
	// and 5 in args[1] and leaves nargs at 1. Parameters beyond VT100_EMUL_NARGS are consumed but
	// not stored.
	if (c >= '0' && c <= '9') {
		if (edp->nargs < VT100_EMUL_NARGS)
			edp->args[edp->nargs] = edp->args[edp->nargs] * 10 + (u_int)(c - '0');
		return true;
	}
	if (c == ';') {
		if (edp->nargs < VT100_EMUL_NARGS)
			edp->nargs++;
		return true;
	}
	return false;
}

// Turns the index of the last parameter into a count. An empty list becomes one parameter of value
// 0, so loops up to nargs also run for a bare sequence.
void
vt100_endargs(struct wsemul_vt100_emuldata *edp)
{
	if (edp->nargs < VT100_EMUL_NARGS)
		edp->nargs++;
}

u_int
wsemul_vt100_output_dcs(struct wsemul_vt100_emuldata *edp, u_char c)
{
	if (vt100_collect_arg(edp, c))
		return VT100_EMUL_STATE_DCS;
	if (c == '$')
		return VT100_EMUL_STATE_DCS_DOLLAR;
	vt100_endargs(edp);
	return VT100_EMUL_STATE_STRING;
}

u_int
wsemul_vt100_output_dcs_dollar(struct wsemul_vt100_emuldata *edp, u_char c)
{
	// args[0] is readable without vt100_endargs, because digits are stored as they arrive.
	if (c == 't' && edp->args[0] == 2) {
		edp->dcstype = DCSTYPE_TABRESTORE;
		edp->dcspos = 0;
	}
	return VT100_EMUL_STATE_STRING;
}

u_int
wsemul_vt100_output_esc_hash(struct wsemul_vt100_emuldata *edp, u_char c)
{
	const struct wsdisplay_emulops *ops = edp->emulops;
	void *ck = edp->emulcookie;
	int row = (int)edp->crow, half = (int)edp->ncols / 2;
	switch (c) {
	case '3': case '4': case '6':
		if (edp->dblwid == nullptr || edp->dblwid[edp->crow])
			break;
		// Spreads the left half over the row, from the right so that a cell is read before it is
		// overwritten: with 80 columns, 39 goes to 78, then 38 to 76. The odd columns are then
		// blanked.
		for (int i = half - 1; i >= 1; i--)
			(*ops->copycols)(ck, row, i, i * 2, 1);
		for (int i = 0; i < half; i++)
			(*ops->erasecols)(ck, row, i * 2 + 1, 1, edp->bkgdattr);
		edp->dblwid[edp->crow] = 1;
		edp->dw = 1;
		if (edp->ccol > (u_int)half - 1)
			edp->ccol = (u_int)half - 1;
		break;
	case '5':
		if (edp->dblwid == nullptr || !edp->dblwid[edp->crow])
			break;
		// Packs the even columns back, from the left for the same reason: 2 goes to 1, then 4 to
		// 2.
		for (int i = 1; i < half; i++)
			(*ops->copycols)(ck, row, i * 2, i, 1);
		(*ops->erasecols)(ck, row, half, (int)edp->ncols - half, edp->bkgdattr);
		edp->dblwid[edp->crow] = 0;
		edp->dw = 0;
		break;
	case '8':
		for (u_int r = 0; r < edp->nrows; r++)
			for (u_int col = 0; col < edp->ncols; col++)
				(*ops->putchar)(ck, (int)r, (int)col, 'E', edp->curattr);
		edp->ccol = 0;
		edp->crow = 0;
		edp->flags &= ~VTFL_LASTCHAR;
		wsemul_vt100_setdw(edp);
		break;
	default:
		break;
	}
	return VT100_EMUL_STATE_NORMAL;
}

u_int
wsemul_vt100_output_csi(struct wsemul_vt100_emuldata *edp, u_char c)
{
	// The latest modifier of each kind wins. A byte that is neither modifier, digit nor ';' ends
	// the sequence and selects the command.
	switch (c) {
	case '!': case '"': case '$': case '&':
		edp->modif2 = (char)c;
		return VT100_EMUL_STATE_CSI;
	case '>': case '?':
		edp->modif1 = (char)c;
		return VT100_EMUL_STATE_CSI;
	default:
		break;
	}
	if (vt100_collect_arg(edp, c))
		return VT100_EMUL_STATE_CSI;
	vt100_endargs(edp);
	wsemul_vt100_handle_csi(edp, c);
	return VT100_EMUL_STATE_NORMAL;
}

// Indexed by state minus one, as the normal state has no handler. The order must match the
// numbering of the states; the assertion below checks the count, not the order.
u_int (*const vt100_output[])(struct wsemul_vt100_emuldata *, u_char) = {
	wsemul_vt100_output_esc,
	wsemul_vt100_output_csi,
	wsemul_vt100_output_scs94,
	wsemul_vt100_output_scs94_percent,
	wsemul_vt100_output_scs96,
	wsemul_vt100_output_scs96_percent,
	wsemul_vt100_output_esc_hash,
	wsemul_vt100_output_esc_spc,
	wsemul_vt100_output_string,
	wsemul_vt100_output_string_esc,
	wsemul_vt100_output_dcs,
	wsemul_vt100_output_dcs_dollar,
};
static_assert(sizeof(vt100_output) / sizeof(vt100_output[0]) == VT100_EMUL_STATE_DCS_DOLLAR);

void
wsemul_vt100_output(void *cookie, const u_char *data, u_int count, int kernel)
{
	auto *edp = (struct wsemul_vt100_emuldata *)cookie;
	if (kernel && !edp->console)
		panic("wsemul_vt100_output: kernel output, not console");
	if (edp->flags & VTFL_CURSORON)
		(*edp->emulops->cursor)(edp->emulcookie, 0, (int)edp->crow,
		    (int)(edp->ccol << edp->dw));
	for (; count > 0; data++, count--) {
		u_char c = *data;
		// Control bytes act even in the middle of a sequence. Masking bit 7 sends 0x80 to 0x9f the
		// same way, where they match no case and are ignored.
		if ((c & 0x7f) < 0x20) {
			wsemul_vt100_output_c0c1(edp, c, kernel);
			continue;
		}
		// Kernel text is drawn whatever the state, so it does not feed a half-read sequence.
		if (edp->state == VT100_EMUL_STATE_NORMAL || kernel) {
			wsemul_vt100_output_normal(edp, c, kernel);
			continue;
		}
		if (edp->state > VT100_EMUL_STATE_DCS_DOLLAR)
			panic("wsemul_vt100: invalid state %d", (int)edp->state);
		edp->state = vt100_output[edp->state - 1](edp, c);
	}
	if (edp->flags & VTFL_CURSORON)
		(*edp->emulops->cursor)(edp->emulcookie, 1, (int)edp->crow,
		    (int)(edp->ccol << edp->dw));
}

} // namespace

void
wsemul_vt100_setdw(struct wsemul_vt100_emuldata *edp)
{
	// dw belongs to the cursor row, so this must follow a change of crow. With 80 columns, moving
	// from column 60 to a double-width row puts the cursor at 39.
	if (edp->dblwid != nullptr && edp->dblwid[edp->crow]) {
		edp->dw = 1;
		if (edp->ccol > edp->ncols / 2 - 1)
			edp->ccol = edp->ncols / 2 - 1;
	} else
		edp->dw = 0;
}

const struct wsemul_ops wsemul_vt100_ops = {
	"vt100", wsemul_vt100_cnattach, wsemul_vt100_attach, wsemul_vt100_output,
	wsemul_vt100_translate, wsemul_vt100_detach, wsemul_vt100_resetop, nullptr, nullptr,
};
