// Memory cost of sparse anonymous memory: a 1 GiB mapping touched at N
// random pages. The anonymous layer (entries, amaps, anons, page records)
// should grow with N, not with the mapping; the flat alternative, one
// amap over the whole gigabyte, is printed beside it. The figures are
// bytes, not a rate over a timed phase, so no phase is checked; the time
// per fault goes to standard error only.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

struct uvm_bench_result {
	long entries;
	long amaps;
	long anons;
	long bytes;
};
void uvm_bench_setup(void);
uvm_bench_result uvm_bench_touch(int npages, unsigned long seed);

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	uvm_bench_setup();
	// One amap for the whole gigabyte: four words per slot.
	const long flat = (1L << 30) / 4096 * (2 * 4 + 8);
	for (int n : {100, 1000, 4000}) {
		auto t0 = std::chrono::steady_clock::now();
		uvm_bench_result r = uvm_bench_touch(n, 0x243F6A8885A308D3UL + n);
		double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		fprintf(stderr, "uvm: %d pages touched: %ld entries, %ld amaps, %ld anons, "
		    "%.1f us per fault\n", n, r.entries, r.amaps, r.anons, s * 1e6 / n);
		char what[80];
		snprintf(what, sizeof(what), "uvm 1 GiB anonymous, %d pages touched, memory", n);
		bench_line(what, (double)r.bytes, "one flat amap", (double)flat, "bytes", true,
		    "a memory cost, not a time");
	}
	return 0;
}
