// The raster console's workload: whole screens through the stamped painter.

#include "bench/dev_rasops/rasops_work.h"
#include "dev/rasops/rasops.h"
#include "dev/wsfont/wsfont.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

// Paints through the putchar that rasops_init installed, and hands the font table and this buffer
// to the caller. Setup must succeed before painting.
uint8_t fb[640 * 400 * 2] __attribute__((aligned(4)));
struct rasops_info ri;
long attr;

} // namespace

const unsigned char *
rasops_bench_setup(void)
{
	mem_fixture_init();
	ri.ri_depth = 16;
	ri.ri_bits = fb;
	ri.ri_width = 640;
	ri.ri_height = 400;
	// Bytes a row: 640 pixels of two bytes.
	ri.ri_stride = 1280;
	ri.ri_flags = RI_CLEAR_AT_SETUP | RI_NO_BOX_GLYPHS;
	if (rasops_init(&ri, 25, 80) != 0 || ri.ri_cols != 80 || ri.ri_rows != 25)
		return nullptr;
	ri.ri_ops.allocattr(&ri, 7, 0, 0, &attr);
	return (const unsigned char *)ri.ri_font->data;
}

long
rasops_bench_paint(int first, int screens)
{
	long n = 0;
	// The last cell of screen 0 is 24 * 80 + 79 = 1999, so its glyph is 1999 % 254 + 1 = 222.
	for (int s = first; s < first + screens; s++)
		for (int r = 0; r < 25; r++)
			for (int c = 0; c < 80; c++, n++)
				ri.ri_ops.putchar(&ri, r, c, (u_int)((s * 7 + r * 80 + c) % 254 + 1),
				    attr);
	return n;
}

const unsigned char *
rasops_bench_pixels(void)
{
	return fb;
}
