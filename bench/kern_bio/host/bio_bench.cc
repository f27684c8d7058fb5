// Buffer cache: a read of a cached block (lookup, busy, release) against
// a host hash-table lookup under a mutex; and the hit rate of a re-read of
// a working set of three quarters of the cache; a disk queue's put and get
// as it grows, against a host ordered multimap.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void bio_bench_boot(void);
unsigned bio_bench_hiwater(void);
void bio_bench_hits(long n);
long bio_bench_sweep(long first, long n, int size);
void bio_bench_queue(const char *strat, long n);

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	bio_bench_boot();

	// The host's lookup is far cheaper: more of them, for as long a phase.
	constexpr long kHits = 16000000;
	constexpr long kHostHits = 160000000;
	auto t0 = std::chrono::steady_clock::now();
	bio_bench_hits(kHits);
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	const double ours_s = s;

	std::unordered_map<uint64_t, int> table;
	for (uint64_t k = 0; k < 4096; k++)
		table[k * 4096 + 17] = (int)k;
	std::mutex m;
	volatile long sink = 0;
	t0 = std::chrono::steady_clock::now();
	for (long i = 0; i < kHostHits; i++) {
		std::lock_guard<std::mutex> g(m);
		sink = sink + table.find((uint64_t)(i & 4095) * 4096 + 17)->second;
	}
	s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	bench_timed("kern_bio bread of a cached block", (double)kHits, ours_s,
	    "host map lookup under a mutex", s, "ns/call", true, 1e9,
	    "the peer finds a number, bread a buffer it locks and marks", (double)kHostHits);

	constexpr int kSize = 8192;
	const long blocks = (long)bio_bench_hiwater() * 3 / 4 / kSize;
	const long first = bio_bench_sweep(1000, blocks, kSize);
	const long second = bio_bench_sweep(1000, blocks, kSize);
	std::fprintf(stderr, "re-read of %ld blocks of %d bytes (3/4 of a %u-byte cache): %ld device reads "
	    "on the first pass, %ld on the second: hit rate %.1f %%\n", blocks, kSize,
	    bio_bench_hiwater(), first, second, 100.0 * (double)(blocks - second) / (double)blocks);

	// A sorting queue's cost per buffer should grow with log n only. A
	// first run maps the buffers' memory, so no figure counts its faults.
	// Each queue is filled and emptied again and again, for a phase of
	// over half a second; the multimap, often cheaper, twice as often.
	bio_bench_queue("fcfs", 32768);
	constexpr long kPuts = 10L << 20;
	for (const char *strat : {"priocscan", "disksort", "readprio"}) {
		for (long n : {1024L, 32768L}) {
			const long reps = kPuts / n;
			t0 = std::chrono::steady_clock::now();
			for (long r = 0; r < reps; r++)
				bio_bench_queue(strat, n);
			const double q = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
					     .count();
			std::multimap<int64_t, long> mm;
			t0 = std::chrono::steady_clock::now();
			for (long r = 0; r < 2 * reps; r++) {
				for (long i = 0; i < n; i++)
					mm.emplace(2 * i, i);
				while (!mm.empty())
					mm.erase(mm.begin());
			}
			s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
			char what[80];
			std::snprintf(what, sizeof(what), "kern_bio %s queue of %ld ascending writes",
			    strat, n);
			bench_timed(what, (double)kPuts, q, "host multimap", s, "ns/put+get", true, 1e9,
			    "the multimap keeps numbers, the queue buffers", 2.0 * kPuts);
		}
	}
	return 0;
}
