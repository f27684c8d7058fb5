// Sequential reads of a 32 MiB file and stats of a 4-component path per
// second through a null mount over tmpfs, beside the same on tmpfs
// directly in the same run.

#include <chrono>
#include <cstdio>

#include "bench/host/benchlib.h"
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

// Seconds for ROUNDS reads of the file (0 on a failure), its bytes in *BYTES.
double
read_secs(int through, int rounds, double *bytes)
{
	auto t0 = std::chrono::steady_clock::now();
	*bytes = 0;
	for (int i = 0; i < rounds; i++) {
		long n = layerfs_bench_read(through);
		if (n <= 0)
			return 0;
		*bytes += (double)n;
	}
	return seconds_since(t0);
}

double
stat_secs(int through, int rounds)
{
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < rounds; i++)
		if (layerfs_bench_stat(through) != 0)
			return 0;
	return seconds_since(t0);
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
	double bd, bn;
	// Passes over the file for phases of over half a second.
	double rd = read_secs(0, 240, &bd), rn = read_secs(1, 240, &bn);
	const int stats = 1000000;
	double sd = stat_secs(0, stats), sn = stat_secs(1, stats);
	if (rd <= 0 || rn <= 0 || sd <= 0 || sn <= 0 || bd != bn)
		return 1;
	bench_timed("layerfs null over tmpfs, sequential read of 32 MiB", bn / 1e6, rn,
	    "tmpfs alone", rd, "MB/s");
	bench_timed("layerfs null over tmpfs, stat of a 4-component path", stats, sn, "tmpfs alone",
	    sd, "stats/s");
	return 0;
}
