// Outbound policy decisions per second over 1,000 policies that do not
// cover the packet (each decision visits all of them) against the same
// decision through a connected socket's policy cache, in one run.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

int ipsec_bench_setup(int policies);
long ipsec_bench_lookups(long n, bool by_socket);

namespace {

double
timed(long n, bool by_socket, long *clear)
{
	const auto t0 = std::chrono::steady_clock::now();
	*clear = ipsec_bench_lookups(n, by_socket);
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	if (ipsec_bench_setup(1000) != 0) {
		std::printf("ipsec policy lookup: no database or connection\n");
		return 1;
	}
	constexpr long kByAddress = 20000, kCached = 40000000;
	long clear = 0;
	(void)timed(100, false, &clear);
	(void)timed(1000, true, &clear);
	long a = 0, c = 0;
	const double addr_s = timed(kByAddress, false, &a);
	const double cache_s = timed(kCached, true, &c);
	if (a != kByAddress || c != kCached) {
		std::printf("ipsec policy lookup: %ld and %ld clear of %ld and %ld\n", a, c, kByAddress,
		    kCached);
		return 1;
	}
	bench_timed("netipsec ipsec4_checkpolicy over 1000 policies", kByAddress, addr_s,
	    "a connected socket's cache", cache_s, "lookups/s", false, 1, nullptr, kCached);
	return 0;
}
