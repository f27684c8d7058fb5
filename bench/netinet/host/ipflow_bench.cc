// Forwarded packets per second of 64-byte UDP through the test gateway:
// with the flow cache against without it (maxflows 0, every packet through
// IP input), in the same run. Both phases forward a fixed count.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

long ipflow_bench_run(long n, int maxflows);

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	constexpr long kPackets = 8000000;
	(void)ipflow_bench_run(1000, 0);	// warm the pools and the route
	auto t0 = std::chrono::steady_clock::now();
	const long slow = ipflow_bench_run(kPackets, 0);
	const double slow_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	(void)ipflow_bench_run(1, 256);	// the first packet makes the flow
	t0 = std::chrono::steady_clock::now();
	const long fast = ipflow_bench_run(kPackets, 256);
	const double fast_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	if (slow != kPackets || fast != kPackets) {
		std::printf("ipflow: forwarded %ld and %ld of %ld\n", fast, slow, kPackets);
		return 1;
	}
	bench_timed("netinet ipflow 64-byte UDP forwarding", kPackets, fast_s, "without the cache",
	    slow_s, "packets/s");
	return 0;
}
