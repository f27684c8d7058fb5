// Characters per second scrolled on a 1920 x 1080 x 32 console through
// virtual consoles (each scroll redraws the screen from its buffers),
// against the 8-bit painter's stamp on 80 x 25 screens in the same run.

#include <chrono>

#include "bench/dev_rasops/rasops8_work.h"
#include "bench/dev_vcons/vcons_work.h"
#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

namespace {

// At least half a second of work; the characters and the seconds.
double
run(bool scroll, long *chars)
{
	int done = 0;
	*chars = 0;
	auto t0 = std::chrono::steady_clock::now();
	double s = 0;
	while (s < 0.5) {
		*chars += scroll ? vcons_bench_scroll(done, 4) : rasops8_bench_paint(done, 10, 0);
		done += scroll ? 4 : 10;
		s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	}
	return s;
}

} // namespace

int
main()
{
	const char *what = "vcons scrolling, 1920x1080x32, 240x67 cells of 8x16 glyphs";
	sim::machine_create(*sim::board_find("DE2120"));
	if (vcons_bench_setup() != 0 || rasops8_bench_setup() != 0) {
		bench_skipped(what, "the console did not configure");
		return 1;
	}
	long ours = 0, stamp = 0;
	double ours_s = run(true, &ours);
	double stamp_s = run(false, &stamp);
	bench_timed(what, (double)ours, ours_s, "8-bit stamp", stamp_s, "chars/s", false, 1,
	    "the 8-bit stamp paints 80x25 screens without scrolling", (double)stamp);
	return 0;
}
