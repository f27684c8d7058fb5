// Callout wheel: per-tick cost with a thousand and with a million pending
// callouts; a flat cost shows that a tick does not walk the pending ones.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void callout_bench_boot(void);
void callout_bench_arm(long n);
long callout_bench_ticks(long ticks);

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	callout_bench_boot();

	constexpr long kTicks = 30000000;
	double secs[2];
	int i = 0;
	for (long n : {1000L, 1000000L}) {
		callout_bench_arm(n);
		auto t0 = std::chrono::steady_clock::now();
		long fired = callout_bench_ticks(kTicks);
		double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		std::fprintf(stderr, "callout: %ld pending, %ld fired in %ld ticks, %.3f s\n", n,
		    fired, kTicks, s);
		secs[i++] = s;
	}
	bench_timed("kern_callout wheel tick, 1000000 pending", kTicks, secs[1], "1000 pending",
	    secs[0], "ns/tick", true, 1e9,
	    "the same wheel with fewer pending: a tick must not walk them");
	return 0;
}
