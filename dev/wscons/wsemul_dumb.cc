// The dumb terminal emulation: printable bytes and a few control
// characters, nothing else.

#include "dev/wscons/wsemulvar.h"
#include "sys/kmem.h"

namespace {

// Drives a text screen as a plain teletype: bytes go straight to the driver's text operations,
// with a cursor position kept here and no escape parsing. Attaching hands out a state record as an
// opaque cookie, which output, reset and detach cast back. The console uses one static record,
// filled by the early console attach and picked up as it stands by the later one. Other screens
// get their own allocation, which detach frees.
struct wsemul_dumb_emuldata {
	const struct wsdisplay_emulops *emulops;
	void	*emulcookie;
	void	*cbcookie;
	u_int	nrows, ncols, crow, ccol;
	long	defattr;
};

struct wsemul_dumb_emuldata wsemul_dumb_console_emuldata;

void
fill(struct wsemul_dumb_emuldata *edp, const struct wsscreen_descr *type, void *cookie,
    int ccol, int crow, long defattr)
{
	edp->emulops = type->textops;
	edp->emulcookie = cookie;
	edp->nrows = (u_int)type->nrows;
	edp->ncols = (u_int)type->ncols;
	edp->crow = (u_int)crow;
	edp->ccol = (u_int)ccol;
	edp->defattr = defattr;
}

void *
wsemul_dumb_cnattach(const struct wsscreen_descr *type, void *cookie, int ccol, int crow,
    long defattr)
{
	struct wsemul_dumb_emuldata *edp = &wsemul_dumb_console_emuldata;
	fill(edp, type, cookie, ccol, crow, defattr);
	// The early console has no callback cookie yet; wsemul_dumb_attach stores it later.
	edp->cbcookie = nullptr;
	return edp;
}

void *
wsemul_dumb_attach(int console, const struct wsscreen_descr *type, void *cookie, int ccol,
    int crow, void *cbcookie, long defattr)
{
	struct wsemul_dumb_emuldata *edp;
	// The console record keeps the cursor and attribute it already has, so the type, position and
	// defattr passed here are not used for it.
	if (console)
		edp = &wsemul_dumb_console_emuldata;
	else {
		edp = (struct wsemul_dumb_emuldata *)kmem_alloc(sizeof(struct wsemul_dumb_emuldata), KM_SLEEP);
		fill(edp, type, cookie, ccol, crow, defattr);
	}
	edp->cbcookie = cbcookie;
	return edp;
}

void
newline(struct wsemul_dumb_emuldata *edp)
{
	// On the last row the cursor stays put and the contents move up: with 25 rows, rows 1 to 24
	// are copied to 0 to 23 and row 24 is erased.
	if (edp->crow < edp->nrows - 1) {
		edp->crow++;
		return;
	}
	(*edp->emulops->copyrows)(edp->emulcookie, 1, 0, (int)edp->nrows - 1);
	(*edp->emulops->eraserows)(edp->emulcookie, (int)edp->nrows - 1, 1, edp->defattr);
}

void
wsemul_dumb_output(void *cookie, const u_char *data, u_int count, int)
{
	auto *edp = (struct wsemul_dumb_emuldata *)cookie;
	const struct wsdisplay_emulops *ops = edp->emulops;
	(*ops->cursor)(edp->emulcookie, 0, (int)edp->crow, (int)edp->ccol);
	for (u_int i = 0; i < count; i++) {
		u_char c = data[i];
		switch (c) {
		case 7:
			wsdisplay_emulbell(edp->cbcookie);
			break;
		case 8:
			if (edp->ccol > 0)
				edp->ccol--;
			break;
		case 9: {
			// Distance to the next multiple of 8, cut so the cursor stops on the last column: with
			// 80 columns, column 10 gives 6, while column 75 gives 5, cut to 4.
			u_int n = 8 - edp->ccol % 8;
			if (n > edp->ncols - edp->ccol - 1)
				n = edp->ncols - edp->ccol - 1;
			(*ops->erasecols)(edp->emulcookie, (int)edp->crow, (int)edp->ccol, (int)n,
			    edp->defattr);
			edp->ccol += n;
			break;
		}
		case 11:
			if (edp->crow > 0)
				edp->crow--;
			break;
		case 12:
			(*ops->eraserows)(edp->emulcookie, 0, (int)edp->nrows, edp->defattr);
			edp->crow = edp->ccol = 0;
			break;
		case 13:
			edp->ccol = 0;
			break;
		case 10:
			newline(edp);
			break;
		default:
			(*ops->putchar)(edp->emulcookie, (int)edp->crow, (int)edp->ccol, c,
			    edp->defattr);
			// Wrapping is immediate, so ccol is below ncols again before the next putchar.
			if (++edp->ccol >= edp->ncols) {
				edp->ccol = 0;
				newline(edp);
			}
			break;
		}
	}
	(*ops->cursor)(edp->emulcookie, 1, (int)edp->crow, (int)edp->ccol);
}

int
wsemul_dumb_translate(void *, int keysym, const char **out)
{
	// Static because *out points at it; the next call overwrites the byte.
	static char c;
	if ((keysym >= 0x0300 && keysym <= 0x036f) || (keysym >= 0xe000 && keysym <= 0xefff) ||
	    (keysym >= 0xf000 && keysym <= 0xf7ff))
		return 0;
	c = (char)(keysym & 0xff);
	*out = &c;
	return 1;
}

void
wsemul_dumb_detach(void *cookie, u_int *crowp, u_int *ccolp)
{
	auto *edp = (struct wsemul_dumb_emuldata *)cookie;
	*crowp = edp->crow;
	*ccolp = edp->ccol;
	// The console record is static storage, not from kmem_alloc, so it must not be freed.
	if (edp != &wsemul_dumb_console_emuldata)
		kmem_free(edp, sizeof(*edp));
}

void
wsemul_dumb_resetop(void *cookie, int op)
{
	auto *edp = (struct wsemul_dumb_emuldata *)cookie;
	if (op != WSEMUL_CLEARSCREEN)
		return;
	(*edp->emulops->eraserows)(edp->emulcookie, 0, (int)edp->nrows, edp->defattr);
	edp->crow = edp->ccol = 0;
	(*edp->emulops->cursor)(edp->emulcookie, 1, 0, 0);
}

} // namespace

const struct wsemul_ops wsemul_dumb_ops = {
	"dumb", wsemul_dumb_cnattach, wsemul_dumb_attach, wsemul_dumb_output,
	wsemul_dumb_translate, wsemul_dumb_detach, wsemul_dumb_resetop, nullptr, nullptr,
};
