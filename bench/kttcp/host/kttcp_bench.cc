// MB/s of a stream received through the kernel TCP device (nothing copied
// out) beside the same stream read into user pages with read(2), on the
// same kind of connected pair in the same run: the copy cost the device
// exists to show.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void kttcp_bench_setup(void);
uint64_t kttcp_bench_round(uint64_t total, bool device);

namespace {

// One stream's bytes (the device takes at most 2 GiB - 1 a request) and
// the streams a trial times: a 64 MiB trial was over in about 10 ms.
constexpr uint64_t kTotal = 512ull << 20;
constexpr int kRounds = 10;
constexpr int kTrials = 3;

// The shortest trial's seconds, or 0 when a stream came up short.
double
best_seconds(bool device)
{
	double best = 0;
	for (int t = 0; t < kTrials; t++) {
		auto t0 = std::chrono::steady_clock::now();
		for (int r = 0; r < kRounds; r++) {
			const uint64_t got = kttcp_bench_round(kTotal, device);
			if (got != kTotal) {
				std::fprintf(stderr, "kttcp: %llu of %llu bytes\n",
				             (unsigned long long)got, (unsigned long long)kTotal);
				return 0;
			}
		}
		const double s =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		best = t == 0 ? s : std::min(best, s);
	}
	return best;
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	kttcp_bench_setup();
	kttcp_bench_round(1 << 20, true);	// warm the pools
	const double dev = best_seconds(true);
	const double rd = best_seconds(false);
	if (dev == 0 || rd == 0)
		return 1;
	bench_timed("kttcp receive, 10 streams of 512 MiB", (double)(kTotal * kRounds) / (1 << 20),
	    dev, "read(2) into user pages", rd, "MB/s");
	return 0;
}
