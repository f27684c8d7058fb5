// Characters per second of the 8-bit painter's stamp on 80 x 25 screens of
// 8 x 16 glyphs, against its general routine on the same text in the same run.

#include <chrono>

#include "bench/dev_rasops/rasops8_work.h"
#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

namespace {

// At least half a second of painting; the characters and the seconds.
double
paint(int general, long *chars)
{
	int screens = 0;
	*chars = 0;
	auto t0 = std::chrono::steady_clock::now();
	double s = 0;
	while (s < 0.5) {
		*chars += rasops8_bench_paint(screens, 50, general);
		screens += 50;
		s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	}
	return s;
}

} // namespace

int
main()
{
	const char *what = "rasops 8-bit stamp, 80x25 screens of 8x16 glyphs";
	sim::machine_create(*sim::board_find("DE2120"));
	if (rasops8_bench_setup() != 0) {
		bench_skipped(what, "the console did not configure");
		return 1;
	}
	long ours = 0, general = 0;
	double ours_s = paint(0, &ours);
	double general_s = paint(1, &general);
	bench_timed(what, (double)ours, ours_s, "general routine", general_s, "chars/s", false, 1,
	    "the general routine paints pixel by pixel from the glyph's bits", (double)general);
	return 0;
}
