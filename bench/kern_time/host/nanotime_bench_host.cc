// ns per nanotime read (lock-free timehands over the SoC timer, one counter
// read each) and per getnanotime (no counter read).

#include <chrono>
#include <cstdio>

#include "sim/boards/boards.h"

void nanotime_bench_boot(void);
uint64_t nanotime_bench_precise(long n);
uint64_t nanotime_bench_cheap(long n);

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	nanotime_bench_boot();

	constexpr long kReads = 2000000;
	struct {
		const char *name;
		uint64_t (*fn)(long);
	} runs[] = {{"nanotime", nanotime_bench_precise}, {"getnanotime", nanotime_bench_cheap}};
	for (const auto &r : runs) {
		auto t0 = std::chrono::steady_clock::now();
		uint64_t counted = r.fn(kReads);
		double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		std::printf("%-12s %6.1f ns/read, %.2f counter reads per read\n", r.name,
		    s * 1e9 / kReads, (double)counted / kReads);
	}
	return 0;
}
