// pool_cache get/put and kmem_alloc/free of 64 and 1024 bytes against
// glibc malloc/free of the same sizes, in one run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void mem_bench_setup(void);
void mem_bench_pool_cache(long rounds);
void mem_bench_kmem(size_t size, long rounds);

namespace {

// Each trial a phase of over half a second on either side.
constexpr long kRounds = 80000000;
constexpr int kTrials = 5;
void *volatile g_sink;

double
seconds(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same pattern as the kernel side: two blocks taken, freed in reverse.
double
glibc_seconds(size_t size, long rounds)
{
	auto t0 = std::chrono::steady_clock::now();
	for (long i = 0; i < rounds; i++) {
		void *a = malloc(size);
		void *b = malloc(size);
		g_sink = a;
		g_sink = b;
		free(b);
		free(a);
	}
	return seconds(t0);
}

template <typename F>
double
kernel_seconds(F fn)
{
	auto t0 = std::chrono::steady_clock::now();
	fn();
	return seconds(t0);
}

// The machine is shared with other work: the two sides run in turns and
// each keeps its best trial, so a busy moment hurts neither alone.
template <typename F>
void
compare(const char *what, size_t size, F fn)
{
	double ours = 1e30, peer = 1e30;
	for (int t = 0; t < kTrials; t++) {
		ours = std::min(ours, kernel_seconds(fn));
		peer = std::min(peer, glibc_seconds(size, kRounds));
	}
	bench_timed(what, 2 * kRounds / 1e6, ours, "glibc malloc/free", peer, "M pairs/s");
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	mem_bench_setup();

	// Warm both sides before measuring.
	mem_bench_pool_cache(1000);
	mem_bench_kmem(64, 1000);
	mem_bench_kmem(1024, 1000);
	glibc_seconds(64, 1000);

	compare("pool_cache 64 bytes", 64, [] { mem_bench_pool_cache(kRounds); });
	compare("kmem 64 bytes", 64, [] { mem_bench_kmem(64, kRounds); });
	compare("kmem 1024 bytes", 1024, [] { mem_bench_kmem(1024, kRounds); });
	return 0;
}
