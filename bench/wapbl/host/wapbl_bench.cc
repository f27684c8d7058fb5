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
	double seconds = 0;
	long files = 0;
	long ios = 0;
};

// One fresh file system, mounted with or without the journal: 1000 files
// created in one directory, then the 1 MiB write; adds to R.
bool
measure(bool log, result *r)
{
	if (wapbl_bench_mount(log) != 0)
		return false;
	constexpr int ROUNDS = 4, FILES = 250;
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < ROUNDS; i++) {
		long n = wapbl_bench_create(FILES, i);
		if (n < 0)
			return false;
		r->files += n;
	}
	r->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
	// Each file system gets the same 1000 files; more file systems, not a
	// larger directory, make the phases long enough.
	constexpr int PLAIN_FS = 160, LOGGED_FS = 160;
	result plain, logged;
	for (int i = 0; i < PLAIN_FS; i++)
		if (!measure(false, &plain))
			return 1;
	for (int i = 0; i < LOGGED_FS; i++)
		if (!measure(true, &logged))
			return 1;
	bench_timed("wapbl ffs file creation, journaled", (double)logged.files, logged.seconds,
	    "unjournaled", plain.seconds, "files/s", false, 1, "the peer writes no journal",
	    (double)plain.files);
	// A count of one write's device transfers: no timed phase.
	bench_line("wapbl ffs 1 MiB sequential write, journaled", (double)logged.ios, "unjournaled",
	    (double)plain.ios, "device writes", true, "a count of writes, not a time");
	return 0;
}
