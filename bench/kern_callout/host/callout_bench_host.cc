// Callout wheel: per-tick cost with a thousand and with a million pending
// callouts; a flat cost shows that a tick does not walk the pending ones.

#include <chrono>
#include <cstdio>

#include "sim/boards/boards.h"

void callout_bench_boot(void);
void callout_bench_arm(long n);
long callout_bench_ticks(long ticks);

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	callout_bench_boot();

	constexpr long kTicks = 200000;
	for (long n : {1000L, 1000000L}) {
		callout_bench_arm(n);
		auto t0 = std::chrono::steady_clock::now();
		long fired = callout_bench_ticks(kTicks);
		double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		std::printf("callout wheel: %8ld pending: %7.1f ns/tick (%ld fired in %ld ticks)\n",
		    n, s * 1e9 / kTicks, fired, kTicks);
	}
	return 0;
}
