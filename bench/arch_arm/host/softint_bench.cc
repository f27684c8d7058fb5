// One side of the soft-interrupt latency benchmark (softint_bench.py runs
// both, the fast path and the threaded one, which replace each other at
// link time): rounds of a hard interrupt whose handler schedules a soft
// interrupt, each ended by the soft handler's run, for half a second on
// the DE2120 machine with the test interrupt controller. Writes
// "softint-rounds N", "softint-seconds S" and the context switches made
// ("softint-switches N").

#include <chrono>
#include <cstdio>

#include "bench/host/machine_setups.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

void softint_bench_boot(void);
long softint_bench_run(long n);
long softint_bench_switches(void);

namespace {

double
since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main()
{
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	bench_machine_setups(m);	// the test controller's model
	softint_bench_boot();
	constexpr long kChunk = 10000;
	if (softint_bench_run(1000) != 1000) {
		std::fprintf(stderr, "softint bench: a soft interrupt never ran\n");
		return 1;
	}
	const long switches = softint_bench_switches();
	long rounds = 0;
	auto t0 = std::chrono::steady_clock::now();
	do {
		if (softint_bench_run(kChunk) != kChunk) {
			std::fprintf(stderr, "softint bench: a soft interrupt never ran\n");
			return 1;
		}
		rounds += kChunk;
	} while (since(t0) < 0.5);
	const double s = since(t0);
	std::printf("softint-rounds %ld\nsoftint-seconds %.6f\nsoftint-switches %ld\n", rounds, s,
	    softint_bench_switches() - switches);
	return 0;
}
