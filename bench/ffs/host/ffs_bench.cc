// Sequential write and read of a 32 MiB file through FFS (4 KiB blocks,
// 1 KiB fragments), MB/s of wall time, against raw block writes and reads
// of the same test disk in the same run as the ceiling.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

int ffs_bench_setup(void);
long ffs_bench_write(void);
long ffs_bench_read(void);
long ffs_bench_raw(long, bool);

namespace {

template <typename F>
double
seconds(F f)
{
	auto t0 = std::chrono::steady_clock::now();
	f();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}	// namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	if (ffs_bench_setup() != 0)
		return 1;
	constexpr int ROUNDS = 150;
	long w = 0, r = 0, rw = 0, rr = 0;
	double ws = seconds([&] { for (int i = 0; i < ROUNDS; i++) w += ffs_bench_write(); });
	double rs = seconds([&] { for (int i = 0; i < ROUNDS; i++) r += ffs_bench_read(); });
	// Raw transfers last: they write over the file system. They run
	// about twice as fast, so they take three times the rounds.
	constexpr int RAW_ROUNDS = 3 * ROUNDS;
	double rws = seconds([&] { for (int i = 0; i < RAW_ROUNDS; i++) rw += ffs_bench_raw(w / ROUNDS, true); });
	double rrs = seconds([&] { for (int i = 0; i < RAW_ROUNDS; i++) rr += ffs_bench_raw(r / ROUNDS, false); });
	if (w <= 0 || r <= 0 || rw <= 0 || rr <= 0)
		return 1;
	// The peer moved three times the file system's bytes.
	bench_timed("ffs sequential write, 32 MiB file", w / 1e6, ws, "raw device blocks", rws,
	    "MB/s", false, 1, nullptr, rw / 1e6);
	bench_timed("ffs sequential read, 32 MiB file", r / 1e6, rs, "raw device blocks", rrs,
	    "MB/s", false, 1, nullptr, rr / 1e6);
	return 0;
}
