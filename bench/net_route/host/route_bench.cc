// Route lookups per second over 10^5 random prefixes: the kernel's radix
// tree (through rtalloc1) against a longest-prefix table of one std::map
// per prefix length, on the same addresses; and the tree's back-tracking
// steps (ancestors climbed after the first descent) per lookup.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

long route_bench_fill(long n, void (*report)(uint32_t, int));
long route_bench_lookup(const uint32_t *addrs, long n, unsigned long *climbs);

namespace {
std::map<uint32_t, int> tables[33];
void
record(uint32_t a, int plen)
{
	tables[plen][a] = plen;
}
} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	constexpr long kPrefixes = 100000, kLookups = 2500000;
	const long added = route_bench_fill(kPrefixes, record);

	std::mt19937 gen(12345);
	std::vector<uint32_t> addrs(kLookups);
	for (auto &a : addrs)
		a = (uint32_t)gen();

	unsigned long climbs = 0;
	auto t0 = std::chrono::steady_clock::now();
	const long found = route_bench_lookup(addrs.data(), kLookups, &climbs);
	const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	long hfound = 0;
	t0 = std::chrono::steady_clock::now();
	for (uint32_t a : addrs) {
		for (int plen = 32; plen >= 8; plen--) {
			const uint32_t mask = 0xffffffffu << (32 - plen);
			if (tables[plen].count(a & mask) != 0) {
				hfound++;
				break;
			}
		}
	}
	const double hs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	std::fprintf(stderr, "route: %.2f back-tracking steps per lookup; matches %ld/%ld (%s)\n",
	    (double)climbs / kLookups, found, hfound, found == hfound ? "agree" : "DISAGREE");
	char what[80];
	std::snprintf(what, sizeof(what), "net_route radix lookups over %ld prefixes", added);
	bench_timed(what, kLookups, s, "std::map by prefix length", hs, "lookups/s");
	return found == hfound ? 0 : 1;
}
