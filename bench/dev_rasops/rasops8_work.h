// The 8-bit painter's workload, timed by the host side of its benchmark.
// Builtin types only: this header is read by both worlds.
#ifndef _BENCH_DEV_RASOPS_RASOPS8_WORK_H_
#define _BENCH_DEV_RASOPS_RASOPS8_WORK_H_

// A 640 x 400, 8-bit console with the built-in 8 x 16 font; 0 when it
// configured with the stamped painter.
int	rasops8_bench_setup(void);
// Paints `screens` 80 x 25 screens of glyphs (s * 7 + cell) % 254 + 1,
// through the stamp (general == 0) or the general routine; the characters
// painted.
long	rasops8_bench_paint(int first, int screens, int general);

#endif
