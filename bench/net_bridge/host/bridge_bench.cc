// Bridge address-table lookups per second at its default limit of 100
// entries: the kernel's keyed hash table against std::unordered_map on
// the same addresses, half of them known and half not.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

// Builds 100 known addresses and 4096 probes, loads the known ones into the kernel's bridge table
// and a host map, then times the same probe sequence against each. Filling must precede the
// lookups, which use the bridge it creates. The hit totals must agree, or the exit code is 1.
long bridge_bench_fill(const uint8_t *addrs, long n);
long bridge_bench_lookup(const uint8_t *addrs, long n);

namespace {
// Packs the six bytes into the low 48 bits, first byte highest, so distinct addresses get distinct
// keys: 02:00:00:00:00:01 becomes 0x020000000001.
uint64_t
key(const uint8_t *a)
{
	uint64_t k = 0;
	for (int i = 0; i < 6; i++)
		k = k << 8 | a[i];
	return k;
}
} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	constexpr long kEntries = 100, kLookups = 200000000, kDistinct = 4096;
	std::mt19937 gen(1201);
	std::vector<uint8_t> known(6 * kEntries), probes(6 * kDistinct);
	for (auto &b : known)
		b = (uint8_t)gen();
	for (long i = 0; i < kDistinct; i++) {
		// Even probes copy a known address and so should hit; odd ones are random and almost
		// surely miss.
		if (i % 2 == 0)
			std::copy_n(&known[6 * (gen() % kEntries)], 6, &probes[6 * i]);
		else
			for (int j = 0; j < 6; j++)
				probes[6 * i + j] = (uint8_t)gen();
	}
	if (bridge_bench_fill(known.data(), kEntries) != kEntries)
		return 1;
	std::unordered_map<uint64_t, int> host;
	for (long i = 0; i < kEntries; i++)
		host[key(&known[6 * i])] = (int)i;

	// Division rounds down to 48828 rounds, or 199999488 lookups; the report uses this product,
	// not kLookups.
	constexpr long kRounds = kLookups / kDistinct;
	long found = 0;
	auto t0 = std::chrono::steady_clock::now();
	for (long r = 0; r < kRounds; r++)
		found += bridge_bench_lookup(probes.data(), kDistinct);
	const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	long hfound = 0;
	t0 = std::chrono::steady_clock::now();
	for (long r = 0; r < kRounds; r++)
		for (long i = 0; i < kDistinct; i++)
			hfound += host.count(key(&probes[6 * i])) != 0;
	const double hs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	std::fprintf(stderr, "bridge: found %ld/%ld (%s)\n", found, hfound,
	    found == hfound ? "agree" : "DISAGREE");
	bench_timed("net_bridge address lookups at 100 entries", (double)(kRounds * kDistinct), s,
	    "std::unordered_map", hs, "lookups/s");
	return found == hfound ? 0 : 1;
}
