// 16-bit stereo 8000 Hz to 48000 Hz through the kernel's rate converter
// against sox on the same input in the same run (python's audioop.ratecv
// where sox is not installed), in MB/s of input.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/dev_audio/audio_work.h"
#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

namespace {

constexpr unsigned long kInput = 48u << 20;	// about 26 minutes of audio
constexpr int kTrials = 3;

double
seconds(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool
have(const char *tool)
{
	// The shell exits with 0 only when it finds the tool.
	return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The peer's own timing of its conversion, in seconds; 0 when it failed.
double
peer_seconds(const std::string &path, bool sox)
{
	// Python takes the time around the conversion itself, so its own start-up is not counted. For
	// sox the span includes starting the sox process and its reading of the file; for audioop the
	// file is already in memory when the clock starts.
	std::string cmd;
	if (sox)
		cmd = "python3 -c 'import subprocess,sys,time;t=time.perf_counter();"
		      "subprocess.run([\"sox\",\"-t\",\"raw\",\"-r\",\"8000\",\"-e\",\"signed\",\"-b\","
		      "\"16\",\"-c\",\"2\",sys.argv[1],\"-t\",\"raw\",\"-r\",\"48000\",\"/dev/null\"],"
		      "check=True);print(time.perf_counter()-t)' " + path;
	else
		cmd = "python3 -W ignore -c 'import audioop,sys,time;d=open(sys.argv[1],\"rb\").read();"
		      "t=time.perf_counter();audioop.ratecv(d,2,2,8000,48000,None);"
		      "print(time.perf_counter()-t)' " + path;
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return 0;
	double s = 0;
	// Output that isn't a number, such as none after a failed import, becomes 0, which main treats
	// as failure.
	if (fscanf(p, "%lf", &s) != 1)
		s = 0;
	// A time printed by a command that then exits with an error is dropped too.
	return pclose(p) == 0 ? s : 0;
}

} // namespace

int
main()
{
	const char *what = "audio rate 8000 to 48000 Hz, 16-bit stereo";
	const bool sox = have("sox");
	// With no peer there is nothing to compare against, so the benchmark reports a skip and exits
	// with success.
	if (!sox && system("python3 -W ignore -c 'import audioop' 2>/dev/null") != 0) {
		bench_skipped(what, "neither sox nor python's audioop");
		return 0;
	}
	sim::machine_create(*sim::board_find("DE2120"));
	audio_bench_setup();
	std::vector<unsigned char> in(kInput);
	// A fixed seed makes the noise the same in every run. Bits 16 to 23 are taken because the low
	// bits of such a generator repeat after short periods.
	unsigned x = 1;
	for (auto &b : in) {
		x = x * 1103515245 + 12345;
		b = (unsigned char)(x >> 16);
	}
	char path[] = "/tmp/zorvex-audio-bench-XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0 || write(fd, in.data(), in.size()) != (ssize_t)in.size())
		return 1;
	close(fd);
	(void)audio_bench_upsample(in.data(), 1 << 16);
	// Each side keeps its fastest trial, which leaves out most of the noise from other load; 1e9
	// seconds is only a start value for the minimum.
	double ours = 1e9, peer = 1e9;
	for (int t = 0; t < kTrials; t++) {
		auto t0 = std::chrono::steady_clock::now();
		const unsigned long made = audio_bench_upsample(in.data(), in.size());
		ours = std::min(ours, seconds(t0));
		// Six times the rate should give about six times the bytes, 288 MiB from 48 MiB. The floor
		// of five times leaves room for a remainder held in the filter but catches a conversion
		// that stopped early.
		if (made < in.size() * 5)
			return 1;
		const double ps = peer_seconds(path, sox);
		if (ps <= 0)
			return 1;
		peer = std::min(peer, ps);
	}
	unlink(path);
	// Both rates count input bytes, about 50.3 MB a trial, not the larger output.
	bench_timed(what, in.size() / 1e6, ours, sox ? "sox" : "python audioop.ratecv", peer,
	    "MB/s", false, 1, sox ? nullptr : "audioop's converter, as sox is not installed");
	return 0;
}
