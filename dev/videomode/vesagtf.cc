// Mode timings by the VESA Generalized Timing Formula, in integer
// arithmetic with times in picoseconds.

#include "dev/videomode/videomode.h"

namespace {

// Division rounding to nearest.
inline int64_t
divide(int64_t a, int64_t b)
{
	// Rounds to nearest for a non-negative a and a positive b: divide(7, 2) is 8 / 2 = 4.
	return (a + b / 2) / b;
}

constexpr struct gtf_params gtf_defaults = {18, 1, 3, 8, 550, 600, 40, 128, 20};

} // namespace

int
videomode_refresh(const struct videomode *m)
{
	if (m->htotal == 0 || m->vtotal == 0)
		return 0;
	// Widened before the multiplication, since a clock above 2147483 kHz would overflow int. 25175
	// kHz with totals of 800 and 525 gives 31469 lines a second, then 60 Hz.
	return (int)divide(divide((int64_t)m->dot_clock * 1000, m->htotal), m->vtotal);
}

void
vesagtf_mode_params(unsigned h_pixels, unsigned v_lines, unsigned freq,
    const struct gtf_params *p, int flags, struct videomode *vmp)
{
	const bool ilace = flags & VESAGTF_FLAG_ILACE;
	const bool margins = flags & VESAGTF_FLAG_MARGINS;
	if (freq == 0)
		freq = 60;

	const int64_t v_lines_rnd = ilace ? (v_lines + 1) / 2 : v_lines;
	const int64_t top_margin = margins ? divide(v_lines_rnd * p->margin_ppt, 1000) : 0;
	const int64_t interlace = ilace ? 1 : 0;
	const int64_t v_field_rqd = ilace ? 2 * (int64_t)freq : freq;

	// Field time less sync and back porch, over the remaining lines. Both sides are doubled so
	// that the half line of an interlaced field stays whole. 480 lines at 60 Hz give 33506584 ps.
	int64_t h_period_est = divide(divide(2000000000000ll, v_field_rqd) -
	    2000000ll * p->min_vsbp,
	    2 * (v_lines_rnd + 2 * top_margin + p->min_porch) + interlace);
	if (h_period_est <= 0)
		h_period_est = 1;

	const int64_t vsync_bp = divide((int64_t)p->min_vsbp * 1000000, h_period_est);
	const int64_t total_v_lines = vsync_bp + interlace + v_lines_rnd + p->min_porch +
	    2 * top_margin;

	// In millihertz, to scale the estimated line period to the requested rate: 60050 against 60000
	// stretches it to 33534506 ps.
	const int64_t v_field_est = divide(divide(1000000000000000ll, h_period_est),
	    total_v_lines);
	const int64_t h_period = divide(h_period_est * v_field_est, 1000 * v_field_rqd);

	const int64_t h_pixels_rnd = divide(h_pixels, 8) * 8;
	const int64_t left_margin = margins ?
	    divide(divide(h_pixels_rnd * p->margin_ppt, 1000), 8) * 8 : 0;
	const int64_t total_active = h_pixels_rnd + 2 * left_margin;

	// Blanking share in percent times 256000, so 25600000 below is the whole line. At 640x480 it
	// is 5104550, about 19.9%, which makes 160 blank pixels of 800.
	const int64_t ideal_duty = (((int64_t)p->C - p->J) * p->K + 256 * (int64_t)p->J) * 1000 -
	    (int64_t)p->M * p->K * h_period / 1000000;

	int64_t h_blank = 0;
	// A share of 100% or more would make the divisor zero or negative; blanking then stays 0.
	if (ideal_duty < 25600000)
		h_blank = divide(divide(total_active * ideal_duty, 25600000 - ideal_duty), 16) * 16;
	const int64_t total_pixels = total_active + h_blank;

	const int64_t h_sync = divide(total_pixels * p->hsync_pct / 100, 8) * 8;
	const int64_t h_sync_end = h_pixels_rnd + divide(h_blank, 2);

	vmp->hdisplay = (int)h_pixels_rnd;
	vmp->hsync_end = (int)h_sync_end;
	vmp->hsync_start = (int)(h_sync_end - h_sync);
	vmp->htotal = (int)total_pixels;
	vmp->vdisplay = (int)v_lines_rnd;
	vmp->vsync_start = (int)(v_lines_rnd + p->min_porch);
	vmp->vsync_end = (int)(vmp->vsync_start + p->vsync_rqd);
	vmp->vtotal = (int)total_v_lines;

	const int64_t h_period_ns = (h_period + 500) / 1000;
	vmp->dot_clock = h_period_ns > 0 ?
	    (int)((total_pixels * 1000000 + h_period_ns / 2) / h_period_ns) : 0;
}

void
vesagtf_mode(unsigned width, unsigned height, unsigned refresh, struct videomode *vmp)
{
	vesagtf_mode_params(width, height, refresh, &gtf_defaults, 0, vmp);
}
