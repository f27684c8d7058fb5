// The VT100 terminal emulation's per-screen state, shared by its parser,
// its command half, its character tables and its key translation.
#pragma once

#include "dev/wscons/wsemulvar.h"

// Keeps what one VT100 screen remembers between calls and offers small helpers that derive cursor
// limits from it. The state is one struct handed to the scrolling, erasing, control-sequence,
// character-table and key-translation functions, so a change made by one is seen by the next. The
// helpers read the cursor row, the scroll region and the double-width flags afresh on each call,
// so their results go stale once the cursor moves. They check no ranges: indexes and the cursor
// row must be valid beforehand.
inline constexpr int VT100_EMUL_NARGS = 10;
inline constexpr int VT100_EMUL_DCS_MAX = 256;

struct wsemul_vt100_emuldata {
	const struct wsdisplay_emulops *emulops;
	void	*emulcookie;
	int	scrcapabilities;
	u_int	nrows, ncols, crow, ccol;
	int	msgattrs_default_flags, msgattrs_default_bg, msgattrs_default_fg;
	int	msgattrs_kernel_flags, msgattrs_kernel_bg, msgattrs_kernel_fg;
	long	defattr;

	void	*cbcookie;

	int	flags;
	long	curattr, bkgdattr;
	int	attrflags, fgcol, bgcol;
	int	scrreg_startrow;
	int	scrreg_nrows;
	char	*tabs;
	// Indexed by row; a nonzero entry halves that row's columns in vt100_ncols, and a null pointer
	// reads as no such rows.
	char	*dblwid;
	int	dw;

	int	nargs;
	u_int	args[VT100_EMUL_NARGS];
	char	modif1, modif2;

	int	dcstype;
	char	*dcsarg;
	int	dcspos;

	long	kernattr;
	int	console;
	u_int	state;

	int	chartab0, chartab1;
	u_int	*chartab_G[4];
	u_int	*isolatin1tab, *decgraphtab, *dectechtab, *nrctab;
	int	sschartab;
	int	designating;

	// These pair up with the live cursor, attribute and character-set members above.
	int	savedcursor_row, savedcursor_col;
	long	savedattr, savedbkgdattr;
	int	savedattrflags, savedfgcol, savedbgcol;
	int	savedchartab0, savedchartab1;
	u_int	*savedchartab_G[4];
};

// Mode flags.
inline constexpr int VTFL_LASTCHAR = 0x001;
inline constexpr int VTFL_INSERTMODE = 0x002;
inline constexpr int VTFL_APPLKEYPAD = 0x004;
inline constexpr int VTFL_APPLCURSOR = 0x008;
inline constexpr int VTFL_DECOM = 0x010;
inline constexpr int VTFL_DECAWM = 0x020;
inline constexpr int VTFL_CURSORON = 0x040;
inline constexpr int VTFL_NATCHARSET = 0x080;
inline constexpr int VTFL_SAVEDCURSOR = 0x100;

// Parser states.
enum {
	// The first enumerator is 0, so zero-filled state starts out as normal.
	VT100_EMUL_STATE_NORMAL,
	VT100_EMUL_STATE_ESC,
	VT100_EMUL_STATE_CSI,
	VT100_EMUL_STATE_SCS94,
	VT100_EMUL_STATE_SCS94_PERCENT,
	VT100_EMUL_STATE_SCS96,
	VT100_EMUL_STATE_SCS96_PERCENT,
	VT100_EMUL_STATE_ESC_HASH,
	VT100_EMUL_STATE_ESC_SPC,
	VT100_EMUL_STATE_STRING,
	VT100_EMUL_STATE_STRING_ESC,
	VT100_EMUL_STATE_DCS,
	VT100_EMUL_STATE_DCS_DOLLAR,
};

inline constexpr int DCSTYPE_TABRESTORE = 1;

// The first argument with 0 read as 1, and the columns of the cursor row.
inline u_int
vt100_arg_n(const struct wsemul_vt100_emuldata *edp, int i)
{
	return edp->args[i] != 0 ? edp->args[i] : 1;
}

// Integer division rounds down: 80 columns become 40, and 81 also become 40.
inline u_int
vt100_ncols(const struct wsemul_vt100_emuldata *edp)
{
	return edp->dblwid != nullptr && edp->dblwid[edp->crow] ? edp->ncols / 2 : edp->ncols;
}

// With a region starting at row 5 and 10 rows long, a cursor on row 7 gives 15 - 7 - 1 = 7. The
// cursor must be inside the region, as the result is unsigned.
inline u_int
vt100_rows_below(const struct wsemul_vt100_emuldata *edp)
{
	return (u_int)(edp->scrreg_startrow + edp->scrreg_nrows) - edp->crow - 1;
}

// For the same region and row 7 this gives 2; the cursor must not be above the region's start.
inline u_int
vt100_rows_above(const struct wsemul_vt100_emuldata *edp)
{
	return edp->crow - (u_int)edp->scrreg_startrow;
}

// The command half.
void	wsemul_vt100_scrollup(struct wsemul_vt100_emuldata *, int);
void	wsemul_vt100_scrolldown(struct wsemul_vt100_emuldata *, int);
void	wsemul_vt100_ed(struct wsemul_vt100_emuldata *, int);
void	wsemul_vt100_el(struct wsemul_vt100_emuldata *, int);
void	wsemul_vt100_handle_csi(struct wsemul_vt100_emuldata *, u_char);
void	wsemul_vt100_handle_dcs(struct wsemul_vt100_emuldata *);
void	wsemul_vt100_setdw(struct wsemul_vt100_emuldata *);

// The character tables.
void	vt100_initchartables(struct wsemul_vt100_emuldata *);
void	vt100_setnrc(struct wsemul_vt100_emuldata *, int);

// Key translation.
int	wsemul_vt100_translate(void *, int keysym, const char **);

extern const struct wsemul_ops wsemul_vt100_ops;
