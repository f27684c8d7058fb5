// The raster console's workload, timed by the host side of its benchmark.
// Builtin types only: this header is read by both worlds.
#ifndef _BENCH_DEV_RASOPS_RASOPS_WORK_H_
#define _BENCH_DEV_RASOPS_RASOPS_WORK_H_

// A 640 x 400, 16-bit console with the built-in 8 x 16 font; its glyph
// table (254 glyphs from glyph 1, 16 bytes each).
const unsigned char *rasops_bench_setup(void);
// Paints `screens` 80 x 25 screens, glyph (s * 7 + cell) % 254 + 1 of
// screen s; the characters painted.
long	rasops_bench_paint(int first, int screens);
// The frame buffer, 640 x 400 pixels of two bytes.
const unsigned char *rasops_bench_pixels(void);

#endif
