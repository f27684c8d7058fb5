// Virtual consoles over raster operations. Every painting operation of a
// screen first changes its character and attribute buffers; it reaches the
// frame buffer only while the screen is visible and drawable, and a screen
// that becomes visible is painted again from its buffers.

#include "dev/wscons/wsdisplay_vconsvar.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/msgbuf.h"
#include "sys/systm.h"

namespace {

// Keeps a text copy of each screen and paints through to the frame buffer when the screen may be
// drawn. vcons_init puts the functions here into the driver's access operations; vcons_init_screen
// saves the raster record's painting functions in the vcons_state and puts the vcons_ ones in
// their place. Text painting updates scr_chars and scr_attrs, then, if drawable, sets scr_busy
// around the saved function. vcons_show_screen notes the wanted screen, and vcons_do_switch waits
// for the old one to stop being busy, makes the new one active and redraws it.
inline struct vcons_screen *
screen_of(void *cookie)
{
	return (struct vcons_screen *)((struct rasops_info *)cookie)->ri_hw;
}

inline bool
drawable(const struct vcons_screen *scr)
{
	return (scr->scr_status & VCONS_IS_VISIBLE) && !(scr->scr_flags & VCONS_DONT_DRAW);
}

inline size_t
cells(const struct vcons_screen *scr)
{
	return (size_t)scr->scr_ri.ri_rows * scr->scr_ri.ri_cols;
}

// Paints destination cells from the buffers in place of reading the
// frame buffer back.
void
vcons_copycols_noread(void *c, int row, int src, int dst, int n)
{
	(void)src;
	auto *ri = (struct rasops_info *)c;
	struct vcons_screen *scr = screen_of(c);
	for (int i = 0; i < n; i++) {
		// The buffers already hold the moved text, because vcons_copycols and vcons_copyrows shift
		// them before calling the saved operation; that is why src is not needed.
		size_t k = (size_t)row * ri->ri_cols + dst + i;
		scr->scr_vd->putchar(c, row, dst + i, scr->scr_chars[k], scr->scr_attrs[k]);
	}
}

void
vcons_copyrows_noread(void *c, int src, int dst, int n)
{
	(void)src;
	auto *ri = (struct rasops_info *)c;
	for (int r = dst; r < dst + n; r++)
		vcons_copycols_noread(c, r, 0, 0, ri->ri_cols);
}

// Runs from the callout, or directly from vcons_show_screen when there is no callback, and starts
// over on each tick while the old screen is busy.
void
vcons_do_switch(void *arg)
{
	auto *vd = (struct vcons_state *)arg;
	struct vcons_screen *scr = vd->wanted, *old = vd->active;
	// vcons_hard_switch clears wanted, so a switch still waiting on the callout can find nothing
	// left to show.
	if (scr == nullptr) {
		printf("vcons_switch_screen: disappeared\n");
		if (vd->switch_cb)
			vd->switch_cb(vd->switch_cb_arg, EIO, 0);
		return;
	}
	if (old != nullptr) {
		// Hidden before the busy test, so new painting stops at the buffers while painting under
		// way drains. The wait is one tick at a time, and more than 100 of them panic.
		old->scr_status &= ~VCONS_IS_VISIBLE;
		// Painting from another context finishes first.
		if (old->scr_busy) {
			if (++vd->switch_poll_count > 100)
				panic("vcons: screen still busy");
			callout_schedule(&vd->switch_callout, 1);
			return;
		}
		old->scr_ri.ri_flags &= ~RI_CURSOR_SHOWN;
		vd->switch_poll_count = 0;
	}
	if (scr == old)
		return;
	if (scr->scr_status & VCONS_IS_VISIBLE)
		printf("vcons_switch_screen: already active");
	// Must precede the redraw, which paints nothing on a screen that is not visible.
	scr->scr_status |= VCONS_IS_VISIBLE;
	// The hook runs while vd->active still names the old screen; vcons_hard_switch calls it after
	// the change.
	if (vd->show_screen_cb)
		vd->show_screen_cb(scr);
	vd->active = scr;
	vd->wanted = nullptr;
	if (!(scr->scr_flags & VCONS_NO_REDRAW))
		vcons_redraw_screen(scr);
	// Success is reported last, once the new screen has been painted.
	if (vd->switch_cb)
		vd->switch_cb(vd->switch_cb_arg, 0, 0);
}

} // namespace

void
vcons_dummy_init_screen(void *, struct vcons_screen *, int, long *)
{
	printf("vcons_init_screen: dummy function called. Your driver is supposed to supply a "
	    "replacement for proper operation\n");
}

int
vcons_init(struct vcons_state *vd, void *cookie, const struct wsscreen_descr *def,
    struct wsdisplay_accessops *ao)
{
	memset(vd, 0, sizeof(*vd));
	vd->cookie = cookie;
	// A placeholder until the driver sets its own hook. The driver must do so after this call,
	// since the memset would wipe it, and before its first screen is made.
	vd->init_screen = vcons_dummy_init_screen;
	// Saved before being replaced, for vcons_ioctl to pass on what it does not handle. ao must
	// still hold the driver's handler here; if it held vcons_ioctl, passing on would call itself
	// for ever. The functions installed below take the vcons_state as their first argument, so the
	// access cookie must be vd.
	vd->ioctl = ao->ioctl;
	ao->ioctl = vcons_ioctl;
	ao->alloc_screen = vcons_alloc_screen;
	ao->free_screen = vcons_free_screen;
	ao->show_screen = vcons_show_screen;
	vd->defaulttype = def;
	LIST_INIT(&vd->screens);
	callout_init(&vd->switch_callout, 0);
	callout_setfunc(&vd->switch_callout, vcons_do_switch, vd);
	return 0;
}

int
vcons_init_screen(struct vcons_state *vd, struct vcons_screen *scr, int existing,
    long *defattr)
{
	scr->scr_cookie = vd->cookie;
	scr->scr_vd = vd;
	scr->scr_busy = 0;
	// The driver's hook has to fill in the raster record, its size and its operations, as
	// everything below reads them.
	vd->init_screen(vd->cookie, scr, existing, defattr);

	struct rasops_info *ri = &scr->scr_ri;
	// Taken before the record's own pointers are overwritten. The table is shared and written
	// again for each screen, so screens of one state must paint with the same raster functions.
	vd->eraserows = ri->ri_ops.eraserows;
	vd->erasecols = ri->ri_ops.erasecols;
	vd->putchar = ri->ri_ops.putchar;
	vd->cursor = ri->ri_ops.cursor;
	vd->copycols = (scr->scr_flags & VCONS_NO_COPYCOLS) ? vcons_copycols_noread :
	    ri->ri_ops.copycols;
	vd->copyrows = (scr->scr_flags & VCONS_NO_COPYROWS) ? vcons_copyrows_noread :
	    ri->ri_ops.copyrows;
	ri->ri_hw = scr;
	ri->ri_ops.eraserows = vcons_eraserows;
	ri->ri_ops.erasecols = vcons_erasecols;
	ri->ri_ops.putchar = vcons_putchar;
	ri->ri_ops.cursor = vcons_cursor;
	ri->ri_ops.copycols = vcons_copycols;
	ri->ri_ops.copyrows = vcons_copyrows;

	const size_t n = cells(scr);
	// One block holds both arrays at 4 bytes a cell each: 80 x 25 is 2000 cells, 16000 bytes, with
	// the characters starting at byte 8000. An empty screen still gets 8 bytes, so the size is
	// never zero.
	scr->scr_attrs = (uint32_t *)kmem_alloc(n ? n * 8 : 8, KM_SLEEP);
	if (scr->scr_attrs == nullptr)
		return ENOMEM;
	scr->scr_chars = scr->scr_attrs + n;
	ri->ri_ops.allocattr(ri, 7, 0, 0, defattr);
	scr->scr_defattr = *defattr;
	for (size_t i = 0; i < n; i++) {
		scr->scr_attrs[i] = (uint32_t)*defattr;
		scr->scr_chars[i] = ' ';
	}

	if (vd->active == nullptr) {
		vd->active = scr;
		scr->scr_status |= VCONS_IS_VISIBLE;
	}
	// An existing screen becomes the visible, active one at once, with no redraw here.
	if (existing) {
		scr->scr_status |= VCONS_IS_VISIBLE;
		vd->active = scr;
	} else
		scr->scr_status &= ~VCONS_IS_VISIBLE;
	LIST_INSERT_HEAD(&vd->screens, scr, next);
	return 0;
}

int
vcons_alloc_screen(void *v, const struct wsscreen_descr *type, void **cookiep, int *curxp,
    int *curyp, long *defattrp)
{
	auto *vd = (struct vcons_state *)v;
	auto *scr = (struct vcons_screen *)kmem_zalloc(sizeof(struct vcons_screen), KM_SLEEP);
	if (scr == nullptr)
		return ENOMEM;
	scr->scr_flags = 0;
	scr->scr_status = 0;
	scr->scr_busy = 0;
	scr->scr_type = type;
	int error = vcons_init_screen(vd, scr, 0, defattrp);
	// A failed screen was not yet put on the list, so freeing the structure is enough.
	if (error != 0) {
		kmem_free(scr, sizeof(*scr));
		return error;
	}
	// The cookie given out is the raster record, not the screen; screen_of finds the way back
	// through ri_hw.
	struct rasops_info *ri = &scr->scr_ri;
	*cookiep = ri;
	*curxp = ri->ri_cursor_col;
	*curyp = ri->ri_cursor_row;
	return 0;
}

void
vcons_free_screen(void *v, void *cookie)
{
	auto *vd = (struct vcons_state *)v;
	struct vcons_screen *scr = screen_of(cookie);
	LIST_REMOVE(scr, next);
	if (scr->scr_flags & VCONS_SCREEN_IS_STATIC) {
		// The console's screen stays, off the list.
		printf("vcons_free_screen: console\n");
	} else {
		// The size is worked out again from the record, so rows and columns must not change after
		// vcons_init_screen. The characters lie in the same block and go with it.
		kmem_free(scr->scr_attrs, cells(scr) ? cells(scr) * 8 : 8);
		kmem_free(scr, sizeof(*scr));
	}
	if (vd->active == scr)
		vd->active = nullptr;
}

int
vcons_show_screen(void *v, void *cookie, int, void (*cb)(void *, int, int), void *cbarg)
{
	auto *vd = (struct vcons_state *)v;
	struct vcons_screen *scr = screen_of(cookie);
	// Nothing to switch, so 0 is returned and the callback is not called.
	if (scr == vd->active)
		return 0;
	vd->wanted = scr;
	vd->switch_cb = cb;
	vd->switch_cb_arg = cbarg;
	// With a callback the switch runs a tick later and EAGAIN promises the call; without one it is
	// started here.
	if (cb != nullptr) {
		callout_schedule(&vd->switch_callout, 1);
		return EAGAIN;
	}
	vcons_do_switch(vd);
	return 0;
}

void
vcons_redraw_screen(struct vcons_screen *scr)
{
	struct vcons_state *vd = scr->scr_vd;
	struct rasops_info *ri = &scr->scr_ri;
	// Held over the whole repaint, so a switch away waits for it to finish.
	scr->scr_busy = 1;
	if (drawable(scr)) {
		if (ri->ri_flags & RI_CLEAR_WHOLE)
			vd->eraserows(ri, 0, ri->ri_rows, scr->scr_defattr);
		for (int r = 0; r < ri->ri_rows; r++)
			for (int c = 0; c < ri->ri_cols; c++) {
				size_t k = (size_t)r * ri->ri_cols + c;
				// The saved operation is called directly, as going through vcons_putchar would
				// only write the buffers onto themselves.
				vd->putchar(ri, r, c, scr->scr_chars[k], scr->scr_attrs[k]);
			}
		// The cells just painted covered any cursor, so the flag is dropped before it is drawn
		// afresh.
		ri->ri_flags &= ~RI_CURSOR_SHOWN;
		vd->cursor(ri, 1, ri->ri_cursor_row, ri->ri_cursor_col);
	}
	scr->scr_busy = 0;
}

// Switches at once, without waiting for scr_busy, repainting or calling switch_cb; the caller sees
// to the painting.
void
vcons_hard_switch(struct vcons_screen *scr)
{
	struct vcons_state *vd = scr->scr_vd;
	struct vcons_screen *old = vd->active;
	if (old != nullptr) {
		old->scr_status &= ~VCONS_IS_VISIBLE;
		old->scr_ri.ri_flags &= ~RI_CURSOR_SHOWN;
	}
	scr->scr_status |= VCONS_IS_VISIBLE;
	vd->active = scr;
	vd->wanted = nullptr;
	if (vd->show_screen_cb)
		vd->show_screen_cb(scr);
}

void
vcons_enable_polling(struct vcons_state *vd)
{
	struct vcons_screen *scr = vd->active;
	// A busy screen is left alone, since this call may have interrupted its painting.
	if (scr != nullptr && !scr->scr_busy && !(scr->scr_flags & VCONS_NO_REDRAW))
		vcons_redraw_screen(scr);
}

void
vcons_disable_polling(struct vcons_state *)
{
}

void
vcons_replay_msgbuf(struct vcons_screen *scr)
{
	struct kern_msgbuf *mb = msgbufp;
	// A size of zero would also break the modulo below.
	if (mb == nullptr || mb->msg_bufs <= 0)
		return;
	const int status = scr->scr_status;
	// While hidden, a screen takes the replayed text into its buffers only, and one redraw shows
	// the result instead of painting each character and scroll.
	scr->scr_status &= ~VCONS_IS_VISIBLE;
	// Walks from the read to the write index and wraps: with size 8, read 6 and write 2 it prints
	// 6, 7, 0, 1. Equal indexes print nothing.
	for (int32_t i = mb->msg_bufr; i != mb->msg_bufx; i = (i + 1) % mb->msg_bufs)
		cnputc(mb->msg_bufc[i]);
	scr->scr_status = status;
	vcons_redraw_screen(scr);
}

int
vcons_ioctl(void *v, void *vs, u_long cmd, void *data, int flag, struct lwp *l)
{
	auto *vd = (struct vcons_state *)v;
	switch (cmd) {
	case WSDISPLAYIO_GETWSCHAR:
	case WSDISPLAYIO_PUTWSCHAR: {
		if (vs == nullptr)
			return ENODEV;
		struct vcons_screen *scr = screen_of(vs);
		struct rasops_info *ri = &scr->scr_ri;
		auto *wc = (struct wsdisplay_char *)data;
		if (wc->row < 0 || wc->row >= ri->ri_rows || wc->col < 0 || wc->col >= ri->ri_cols)
			return EINVAL;
		size_t k = (size_t)wc->row * ri->ri_cols + wc->col;
		if (cmd == WSDISPLAYIO_GETWSCHAR) {
			// An attribute holds the foreground in its top byte, the background in the next and
			// the flags in the lowest: 0x07000000 reads as foreground 7, background 0, no flags.
			uint32_t a = scr->scr_attrs[k];
			wc->letter = (uint16_t)scr->scr_chars[k];
			wc->foreground = (uint8_t)(a >> 24);
			wc->background = (uint8_t)(a >> 16);
			wc->flags = a & 0xff;
			return 0;
		}
		long attr;
		int error = ri->ri_ops.allocattr(ri, wc->foreground, wc->background,
		    (int)wc->flags, &attr);
		if (error != 0)
			return error;
		// Goes through the buffered path, so the cell is kept even when the screen is hidden.
		vcons_putchar(ri, wc->row, wc->col, wc->letter, attr);
		return 0;
	}
	case WSDISPLAYIO_SET_POLLING: {
		// The driver is asked first, and any answer but EPASSTHROUGH is final.
		if (vd->ioctl != nullptr) {
			int error = vd->ioctl(v, vs, cmd, data, flag, l);
			if (error != EPASSTHROUGH)
				return error;
		}
		if (*(int *)data != 0 && vd->active != nullptr) {
			vcons_redraw_screen(vd->active);
			if (!LIST_EMPTY(&vd->screens))
				vcons_hard_switch(LIST_FIRST(&vd->screens));
		}
		return 0;
	}
	}
	if (vd->ioctl == nullptr)
		return EPASSTHROUGH;
	return vd->ioctl(v, vs, cmd, data, flag, l);
}

void
vcons_putchar(void *c, int row, int col, u_int ch, long attr)
{
	auto *ri = (struct rasops_info *)c;
	struct vcons_screen *scr = screen_of(c);
	// Keeps a stray position from writing outside the buffers.
	if (row >= 0 && row < ri->ri_rows && col >= 0 && col < ri->ri_cols) {
		size_t k = (size_t)row * ri->ri_cols + col;
		scr->scr_chars[k] = ch;
		scr->scr_attrs[k] = (uint32_t)attr;
	}
	if (drawable(scr)) {
		scr->scr_busy = 1;
		scr->scr_vd->putchar(c, row, col, ch, attr);
		scr->scr_busy = 0;
	}
}

void
vcons_cursor(void *c, int on, int row, int col)
{
	auto *ri = (struct rasops_info *)c;
	struct vcons_screen *scr = screen_of(c);
	if (drawable(scr)) {
		scr->scr_busy = 1;
		scr->scr_vd->cursor(c, on, row, col);
		scr->scr_busy = 0;
	} else {
		// A hidden screen only notes the position, which vcons_redraw_screen uses when it draws
		// the cursor.
		ri->ri_cursor_row = row;
		ri->ri_cursor_col = col;
	}
}

void
vcons_copycols(void *c, int row, int src, int dst, int n)
{
	auto *ri = (struct rasops_info *)c;
	struct vcons_screen *scr = screen_of(c);
	if (row >= 0 && row < ri->ri_rows && n > 0 && src >= 0 && dst >= 0 &&
	    src + n <= ri->ri_cols && dst + n <= ri->ri_cols) {
		size_t base = (size_t)row * ri->ri_cols;
		// The ranges may overlap, as when text shifts by one column, so memmove is needed. Both
		// arrays must move alike or characters would lose their colours.
		memmove(&scr->scr_chars[base + dst], &scr->scr_chars[base + src], (size_t)n * 4);
		memmove(&scr->scr_attrs[base + dst], &scr->scr_attrs[base + src], (size_t)n * 4);
	}
	if (drawable(scr)) {
		scr->scr_busy = 1;
		scr->scr_vd->copycols(c, row, src, dst, n);
		scr->scr_busy = 0;
	}
}

void
vcons_erasecols(void *c, int row, int col, int n, long attr)
{
	auto *ri = (struct rasops_info *)c;
	struct vcons_screen *scr = screen_of(c);
	if (row >= 0 && row < ri->ri_rows)
		for (int i = col < 0 ? 0 : col; i < col + n && i < ri->ri_cols; i++) {
			size_t k = (size_t)row * ri->ri_cols + i;
			scr->scr_chars[k] = ' ';
			scr->scr_attrs[k] = (uint32_t)attr;
		}
	if (drawable(scr)) {
		scr->scr_busy = 1;
		scr->scr_vd->erasecols(c, row, col, n, attr);
		scr->scr_busy = 0;
	}
}

void
vcons_copyrows(void *c, int src, int dst, int n)
{
	auto *ri = (struct rasops_info *)c;
	struct vcons_screen *scr = screen_of(c);
	if (n > 0 && src >= 0 && dst >= 0 && src + n <= ri->ri_rows && dst + n <= ri->ri_rows) {
		const size_t w = (size_t)ri->ri_cols;
		// Whole rows of w cells: scrolling 25 rows up by one is src 1, dst 0, n 24, and leaves the
		// last row to be erased separately.
		memmove(&scr->scr_chars[dst * w], &scr->scr_chars[src * w], n * w * 4);
		memmove(&scr->scr_attrs[dst * w], &scr->scr_attrs[src * w], n * w * 4);
	}
	if (drawable(scr)) {
		scr->scr_busy = 1;
		scr->scr_vd->copyrows(c, src, dst, n);
		scr->scr_busy = 0;
	}
}

void
vcons_eraserows(void *c, int row, int n, long attr)
{
	auto *ri = (struct rasops_info *)c;
	struct vcons_screen *scr = screen_of(c);
	// Clipped at both ends: starting at row 23 with n 5 on 25 rows clears rows 23 and 24.
	for (int r = row < 0 ? 0 : row; r < row + n && r < ri->ri_rows; r++)
		for (int i = 0; i < ri->ri_cols; i++) {
			size_t k = (size_t)r * ri->ri_cols + i;
			scr->scr_chars[k] = ' ';
			scr->scr_attrs[k] = (uint32_t)attr;
		}
	if (drawable(scr)) {
		scr->scr_busy = 1;
		scr->scr_vd->eraserows(c, row, n, attr);
		scr->scr_busy = 0;
	}
}
