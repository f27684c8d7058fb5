// Sequential write and read of a 32 MiB file through ext2 (4 KiB
// blocks, a volume made by mke2fs on the test disk), MB/s of wall time,
// against raw block writes and reads of the same test disk in the same
// run as the ceiling.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

extern uint8_t ext2_env_disk[];
extern uint64_t ext2_env_disklen;
int ext2_bench_setup(void);
long ext2_bench_write(long);
long ext2_bench_read(void);
long ext2_bench_raw(long, bool);

namespace {

template <typename F>
double
seconds(F f)
{
	auto t0 = std::chrono::steady_clock::now();
	f();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main()
{
	constexpr long FILE_BYTES = 32L * 1024 * 1024;
	constexpr uint64_t DISK = 40ull * 1024 * 1024;
	char dir[] = "/tmp/zext2benchXXXXXX";
	if (mkdtemp(dir) == nullptr)
		return 1;
	std::string d = dir;
	std::string cmd = "mke2fs -q -F -t ext2 -b 4096 -m 0 " + d + "/img " +
	    std::to_string(DISK / 1024) + "k >&2";
	if (system(cmd.c_str()) != 0)
		return 1;
	{
		std::ifstream in(d + "/img", std::ios::binary);
		in.read((char *)ext2_env_disk, (std::streamsize)DISK);
	}
	system(("rm -rf " + d).c_str());
	ext2_env_disklen = DISK;

	sim::machine_create(*sim::board_find("DE2120"));
	if (ext2_bench_setup() != 0)
		return 1;
	constexpr int ROUNDS = 140;
	// Raw transfers run about twice as fast: three times the rounds.
	constexpr int RAW_ROUNDS = 3 * ROUNDS;
	long wbytes = 0, rbytes = 0, rawr = 0, raww = 0;
	bool ok = true;
	double w_s = 0, r_s = 0;
	for (int i = 0; i < ROUNDS && ok; i++) {
		long n;
		w_s += seconds([&] { n = ext2_bench_write(FILE_BYTES); });
		ok = ok && n == FILE_BYTES;
		wbytes += n;
		r_s += seconds([&] { n = ext2_bench_read(); });
		ok = ok && n == FILE_BYTES;
		rbytes += n;
	}
	double raww_s = seconds([&] {
		for (int i = 0; i < RAW_ROUNDS; i++)
			raww += ext2_bench_raw(FILE_BYTES, true);
	});
	double rawr_s = seconds([&] {
		for (int i = 0; i < RAW_ROUNDS; i++)
			rawr += ext2_bench_raw(FILE_BYTES, false);
	});
	if (!ok || raww <= 0 || rawr <= 0)
		return 1;
	bench_timed("ext2fs sequential write, 32 MiB file", wbytes / 1e6, w_s,
	    "raw device block writes", raww_s, "MB/s", false, 1, nullptr, raww / 1e6);
	bench_timed("ext2fs sequential read, 32 MiB file", rbytes / 1e6, r_s,
	    "raw device block reads", rawr_s, "MB/s", false, 1, nullptr, rawr / 1e6);
	return 0;
}
