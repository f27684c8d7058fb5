// Output policy decisions per second over 1,000 policies: the database
// walk (by address) against a connected socket's cached path, same run,
// same packet (covered by the last policy only).

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

long ipsec_bench_fill(long n);
long ipsec_bench_lookups(long n, bool cached);

namespace {

// Runs n lookups, doubling n until a phase lasts 0.3 s; the seconds and n.
double
timed(bool cached, long *np, long *foundp)
{
	long n = 1000;
	for (;;) {
		auto t0 = std::chrono::steady_clock::now();
		*foundp = ipsec_bench_lookups(n, cached);
		const double s =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		if (s >= 0.3) {
			*np = n;
			return s;
		}
		n *= 2;
	}
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	constexpr long kPolicies = 1000;
	const long added = ipsec_bench_fill(kPolicies);
	if (added != kPolicies) {
		std::fprintf(stderr, "ipsec: %ld of %ld policies added\n", added, kPolicies);
		return 1;
	}
	long n_walk = 0, n_cache = 0, f_walk = 0, f_cache = 0;
	const double s_walk = timed(false, &n_walk, &f_walk);
	const double s_cache = timed(true, &n_cache, &f_cache);
	if (f_walk != n_walk || f_cache != n_cache) {
		std::fprintf(stderr, "ipsec: found %ld/%ld by address, %ld/%ld cached\n", f_walk, n_walk,
		    f_cache, n_cache);
		return 1;
	}
	bench_timed("netipsec ipsec4_checkpolicy over 1000 policies", (double)n_walk, s_walk,
	    "the connected socket's cached path", s_cache, "lookups/s", false, 1, nullptr,
	    (double)n_cache);
	return 0;
}
