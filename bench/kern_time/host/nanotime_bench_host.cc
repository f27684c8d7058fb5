// ns per nanotime read (lock-free timehands over the SoC timer, one counter
// read each) and per getnanotime (no counter read).

#include <chrono>
#include <cstdio>
#include <ctime>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void nanotime_bench_boot(void);
uint64_t nanotime_bench_precise(long n);
uint64_t nanotime_bench_cheap(long n);

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	nanotime_bench_boot();

	struct {
		const char *name;
		uint64_t (*fn)(long);
		const char *peer;
		clockid_t clock;
		long reads;
	} runs[] = {{"kern_time nanotime", nanotime_bench_precise, "host CLOCK_MONOTONIC",
			CLOCK_MONOTONIC, 40000000},
	    {"kern_time getnanotime", nanotime_bench_cheap, "host CLOCK_MONOTONIC_COARSE",
		CLOCK_MONOTONIC_COARSE, 600000000}};
	for (const auto &r : runs) {
		const long kReads = r.reads;
		auto t0 = std::chrono::steady_clock::now();
		uint64_t counted = r.fn(kReads);
		double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		std::fprintf(stderr, "%s: %.2f counter reads per read\n", r.name,
		    (double)counted / kReads);
		// The peer: the host's own clock read through its vDSO, as often.
		long sink = 0;
		t0 = std::chrono::steady_clock::now();
		for (long i = 0; i < kReads; i++) {
			struct timespec ts;
			clock_gettime(r.clock, &ts);
			sink += ts.tv_nsec;
		}
		double h = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (sink == 1)
			std::fprintf(stderr, "\n");
		bench_timed(r.name, kReads, s, r.peer, h, "ns/read", true, 1e9,
		    "the host reads its processor's counter, ours the board's timer model");
	}
	return 0;
}
