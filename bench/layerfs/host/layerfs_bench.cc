// Sequential reads of a 32 MiB file and stats of a 4-component path per
// second through a null mount over tmpfs, beside the same on tmpfs
// directly in the same run.

#include <chrono>
#include <cstdio>

#include "sim/boards/boards.h"

int layerfs_bench_setup(void);
long layerfs_bench_read(int);
int layerfs_bench_stat(int);

namespace {

double
seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double
read_rate(int through, int rounds)
{
	auto t0 = std::chrono::steady_clock::now();
	double bytes = 0;
	for (int i = 0; i < rounds; i++) {
		long n = layerfs_bench_read(through);
		if (n <= 0)
			return 0;
		bytes += (double)n;
	}
	double s = seconds_since(t0);
	return s > 0 ? bytes / s / (1 << 20) : 0;
}

double
stat_rate(int through, int rounds)
{
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < rounds; i++)
		if (layerfs_bench_stat(through) != 0)
			return 0;
	double s = seconds_since(t0);
	return s > 0 ? rounds / s : 0;
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	int e = layerfs_bench_setup();
	if (e != 0) {
		fprintf(stderr, "layerfs bench setup failed: %d\n", e);
		return 1;
	}
	layerfs_bench_read(0);
	layerfs_bench_read(1);
	double rd = read_rate(0, 8), rn = read_rate(1, 8);
	double sd = stat_rate(0, 50000), sn = stat_rate(1, 50000);
	printf("sequential read 32 MiB: tmpfs %.0f MiB/s, null over tmpfs %.0f MiB/s (ratio %.2f)\n",
	    rd, rn, rd > 0 ? rn / rd : 0);
	printf("stat of a 4-component path: tmpfs %.0f/s, null over tmpfs %.0f/s (ratio %.2f)\n",
	    sd, sn, sd > 0 ? sn / sd : 0);
	return 0;
}
