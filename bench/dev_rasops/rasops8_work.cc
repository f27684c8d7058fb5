// The 8-bit painter's workload: whole screens through the stamp or the
// general routine.

#include "bench/dev_rasops/rasops8_work.h"
#include "dev/rasops/rasops.h"
#include "dev/wsfont/wsfont.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

// Paints numbered screens of text into one buffer, calling either routine directly so that both
// draw the same cells. Setup fills the console state and attribute that painting uses, so it must
// succeed first.
uint8_t fb[640 * 400] __attribute__((aligned(4)));
struct rasops_info ri;
long attr;

} // namespace

int
rasops8_bench_setup(void)
{
	mem_fixture_init();
	ri.ri_depth = 8;
	ri.ri_bits = fb;
	ri.ri_width = 640;
	ri.ri_height = 400;
	ri.ri_stride = 640;
	ri.ri_flags = RI_CLEAR_AT_SETUP | RI_NO_BOX_GLYPHS;
	// A console that chose another putchar is refused: the stamp timed would not be the one it
	// uses.
	if (rasops_init(&ri, 25, 80) != 0 || ri.ri_cols != 80 || ri.ri_rows != 25 ||
	    ri.ri_ops.putchar != rasops8_putchar8)
		return -1;
	ri.ri_ops.allocattr(&ri, 7, 0, 0, &attr);
	return 0;
}

long
rasops8_bench_paint(int first, int screens, int general)
{
	void (*put)(void *, int, int, u_int, long) = general ? rasops8_putchar
							       : rasops8_putchar8;
	long n = 0;
	// Cell 0 goes from glyph 1 on screen 0 to glyph 8 on screen 1.
	for (int s = first; s < first + screens; s++)
		for (int r = 0; r < 25; r++)
			for (int c = 0; c < 80; c++, n++)
				put(&ri, r, c, (u_int)((s * 7 + r * 80 + c) % 254 + 1), attr);
	return n;
}
