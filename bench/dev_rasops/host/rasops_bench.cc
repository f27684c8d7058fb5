// Characters per second of the 16-bit painter on 80 x 25 screens of 8 x 16
// glyphs, against numpy rendering the same screens in the same run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "bench/dev_rasops/rasops_work.h"
#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

// Times the painter for at least half a second, then passes the glyph table and the last frame to
// a Python renderer through temporary files and reports both rates. Setup comes first, since
// painting and the pixel dump use the console it configures.
int
main()
{
	const char *what = "rasops 16-bit painter, 80x25 screens of 8x16 glyphs";
	sim::machine_create(*sim::board_find("DE2120"));
	const unsigned char *font = rasops_bench_setup();
	if (font == nullptr) {
		bench_skipped(what, "the console did not configure");
		return 1;
	}
	// At least half a second of painting.
	long chars = 0;
	int screens = 0;
	auto t0 = std::chrono::steady_clock::now();
	double ours_s = 0;
	while (ours_s < 0.5) {
		chars += rasops_bench_paint(screens, 100);
		screens += 100;
		ours_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	}

	std::string dir = "/tmp/rasops_bench." + std::to_string(getpid());
	std::string fontf = dir + ".font", pixf = dir + ".pixels";
	// Each unnamed stream closes at the end of its statement, so both files are complete before
	// popen starts their reader.
	std::ofstream(fontf, std::ios::binary).write((const char *)font, 254 * 16);
	std::ofstream(pixf, std::ios::binary).write((const char *)rasops_bench_pixels(),
	    640 * 400 * 2);
	// Screens count from 0: after 300 of them the buffer holds screen 299, the number passed here.
	std::string cmd = std::string("/usr/bin/python3 ") + RASOPS_RENDER + " " + fontf + " " +
	    pixf + " 0.5 " + std::to_string(screens - 1);
	FILE *p = popen(cmd.c_str(), "r");
	long peer_chars = 0;
	double peer_s = 0;
	// Without both numbers the run is a skip with status 0; numbers followed by a nonzero exit
	// fail it below.
	if (p == nullptr || std::fscanf(p, "%ld %lf", &peer_chars, &peer_s) != 2) {
		if (p != nullptr)
			pclose(p);
		unlink(fontf.c_str());
		unlink(pixf.c_str());
		bench_skipped(what, "numpy did not render");
		return 0;
	}
	int st = pclose(p);
	unlink(fontf.c_str());
	unlink(pixf.c_str());
	if (st != 0)
		return 1;
	bench_timed(what, (double)chars, ours_s, "numpy", peer_s, "chars/s", false, 1,
	    "numpy renders whole screens in arrays on the host, the painter cell by cell",
	    (double)peer_chars);
	return 0;
}
