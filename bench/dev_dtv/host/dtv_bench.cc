// Megabytes per second of a transport stream through the digital-TV
// framework (PID table, DVR ring, four CRC-checked section filters),
// against ffmpeg demuxing the same file in the same run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/dev_dtv/dtv_work.h"
#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

namespace {

double
seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main()
{
	const char *what = "dtv framework, transport stream through four section filters and the DVR";
	// The process id keeps runs at the same time from sharing a file.
	const std::string ts = "/tmp/dtv_bench." + std::to_string(getpid()) + ".ts";
	// A synthetic 20 second test picture at about 4 Mbit/s, so roughly 10 MB and no input file
	// needed.
	const std::string make = "ffmpeg -hide_banner -loglevel error -f lavfi -i "
	    "testsrc=size=320x240:rate=25 -t 20 -c:v mpeg2video -b:v 4M -f mpegts -y " + ts;
	if (std::system(make.c_str()) != 0) {
		bench_skipped(what, "ffmpeg did not write the stream");
		return 0;
	}
	std::ifstream in(ts, std::ios::binary);
	// The extra parentheses around the first iterator keep this from being parsed as a function
	// declaration.
	std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
	    std::istreambuf_iterator<char>());
	sim::machine_create(*sim::board_find("DE2120"));
	if (data.empty() || dtv_bench_setup() != 0) {
		unlink(ts.c_str());
		bench_skipped(what, "the unit did not configure");
		return 1;
	}
	double bytes = 0, ours_s = 0;
	long sections = 0;
	auto t0 = std::chrono::steady_clock::now();
	// Whole passes repeat until half a second has gone by. The time starts at 0, so at least one
	// pass runs and rounds below is never 0.
	while (ours_s < 0.5) {
		sections += dtv_bench_feed(data.data(), (long)data.size());
		bytes += (double)data.size();
		ours_s = seconds_since(t0);
	}
	const int rounds = (int)(bytes / (double)data.size());
	const std::string demux = "ffmpeg -hide_banner -loglevel error -i " + ts +
	    " -map 0 -c copy -f null -";
	// As many passes as ours, within two seconds.
	auto t1 = std::chrono::steady_clock::now();
	int passes = 0;
	double peer_s = 0;
	// The first pass runs whatever it costs, and the limit is tested only between passes, so the
	// last one may end past two seconds. A slow peer can therefore finish fewer passes than ours.
	while (passes < rounds && (passes == 0 || peer_s < 2.0)) {
		if (std::system(demux.c_str()) != 0) {
			unlink(ts.c_str());
			bench_skipped(what, "ffmpeg did not demux the stream");
			return 0;
		}
		passes++;
		peer_s = seconds_since(t1);
	}
	unlink(ts.c_str());
	// Without a single section read the filters did no work, and the rate would mean nothing.
	if (sections == 0)
		return 1;
	// Each side is given its own megabytes, since the pass counts can differ: with 10 MB of data,
	// 40 passes against 8 is 400 MB against 80 MB.
	bench_timed(what, bytes / 1e6, ours_s, "ffmpeg", peer_s, "MB/s", false, 1,
	    "ffmpeg is a separate process per pass and parses every PES packet",
	    (double)passes * (double)data.size() / 1e6);
	return 0;
}
