// The virtual-console benchmark's workload: a full-HD 32-bit screen whose
// text scrolls a row for every line, the rows copied by redrawing them
// from the buffers as the generic frame buffer's screens do.

#include "bench/dev_vcons/vcons_work.h"
#include "dev/wscons/wsdisplay_vconsvar.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

constexpr int W = 1920, H = 1080;
uint8_t fb[W * H * 4] __attribute__((aligned(4)));
struct vcons_state vd;
struct vcons_screen scr;
struct wsdisplay_accessops ao;
const struct wsscreen_descr type = {"default", 0, 0, nullptr, 8, 16, WSSCREEN_WSCOLORS,
	nullptr};
long attr;

void
init_screen(void *, struct vcons_screen *s, int, long *)
{
	struct rasops_info *ri = &s->scr_ri;
	ri->ri_depth = 32;
	ri->ri_bits = fb;
	ri->ri_width = W;
	ri->ri_height = H;
	ri->ri_stride = W * 4;
	ri->ri_flags = RI_CENTRE | RI_NO_BOX_GLYPHS;
	s->scr_flags |= VCONS_NO_COPYCOLS | VCONS_NO_COPYROWS;
	(void)rasops_init(ri, H / 16, W / 8);
}

} // namespace

int
vcons_bench_setup(void)
{
	mem_fixture_init();
	vcons_init(&vd, nullptr, &type, &ao);
	vd.init_screen = init_screen;
	if (vcons_init_screen(&vd, &scr, 1, &attr) != 0)
		return -1;
	const struct rasops_info *ri = &scr.scr_ri;
	return ri->ri_cols == 240 && ri->ri_rows == 67 && ri->ri_ops.putchar == vcons_putchar ?
	    0 : -1;
}

long
vcons_bench_scroll(int first, int lines)
{
	struct rasops_info *ri = &scr.scr_ri;
	const int rows = ri->ri_rows, cols = ri->ri_cols;
	long n = 0;
	for (int l = first; l < first + lines; l++) {
		ri->ri_ops.copyrows(ri, 1, 0, rows - 1);
		ri->ri_ops.eraserows(ri, rows - 1, 1, attr);
		for (int c = 0; c < cols; c++, n++)
			ri->ri_ops.putchar(ri, rows - 1, c, (u_int)((l * 7 + c) % 94 + 33), attr);
	}
	return n;
}
