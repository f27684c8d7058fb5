// Files created per second on FFS with a journal against the same work
// without one, and the device writes of a 1 MiB sequential write in both,
// in the same run.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

int wapbl_bench_boot(void);
int wapbl_bench_mount(bool);
int wapbl_bench_unmount(void);
long wapbl_bench_create(int, int);
long wapbl_bench_seqwrite_ios(void);

namespace {

struct result {
	double files_per_s;
	long ios;
};

bool
measure(bool log, result *r)
{
	if (wapbl_bench_mount(log) != 0)
		return false;
	constexpr int ROUNDS = 4, FILES = 250;
	long files = 0;
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < ROUNDS; i++) {
		long n = wapbl_bench_create(FILES, i);
		if (n < 0)
			return false;
		files += n;
	}
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	r->files_per_s = files / s;
	r->ios = wapbl_bench_seqwrite_ios();
	return r->ios >= 0 && wapbl_bench_unmount() == 0;
}

}	// namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	if (wapbl_bench_boot() != 0)
		return 1;
	result plain, logged;
	if (!measure(false, &plain) || !measure(true, &logged))
		return 1;
	bench_line("wapbl ffs file creation, journaled", logged.files_per_s, "unjournaled",
	    plain.files_per_s, "files/s", false, "the peer writes no journal");
	bench_line("wapbl ffs 1 MiB sequential write, journaled", (double)logged.ios, "unjournaled",
	    (double)plain.ios, "device writes", true, "a count of writes, not a time");
	return 0;
}
