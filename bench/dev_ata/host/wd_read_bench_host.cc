// MB/s of wall time for sequential 64 KiB reads of a 64 MiB image through
// wd0 (EDMA on the SATA model), against the host reading the same file.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <fcntl.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/sata.h"

const char *wd_bench_run(int64_t *errors);

namespace {

using clk = std::chrono::steady_clock;
clk::time_point t_start, t_stop;
constexpr int kPasses = 24;	// over the image, for a phase of 200 ms at least

// The peer: the host reading the same image file in 64 KiB reads, PASSES
// times, from its page cache.
double
host_reads(const char *path, size_t size, int passes)
{
	std::vector<char> buf(1 << 16);
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	auto t0 = clk::now();
	for (int p = 0; p < passes; p++)
		for (size_t off = 0; off < size; off += buf.size())
			if (pread(fd, buf.data(), buf.size(), (off_t)off) != (ssize_t)buf.size()) {
				close(fd);
				return 0;
			}
	double s = std::chrono::duration<double>(clk::now() - t0).count();
	close(fd);
	return s;
}

} // namespace

int
main()
{
	constexpr size_t kSize = 64u << 20;
	char path[] = "/tmp/wd_bench_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return 1;
	std::mt19937_64 rng(1);
	std::vector<uint64_t> block(1 << 16);
	for (size_t done = 0; done < kSize; done += block.size() * 8) {
		for (auto &w : block)
			w = rng();
		if (write(fd, block.data(), block.size() * 8) != (ssize_t)(block.size() * 8))
			return 1;
	}
	close(fd);

	sim::BoardDesc b = *sim::board_find("DE2120");
	b.disks = {path};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.test_hooks["bench_passes"] = [](int64_t) -> int64_t { return kPasses; };
	m.test_hooks["bench_start"] = [](int64_t) -> int64_t {
		t_start = clk::now();
		return 0;
	};
	m.test_hooks["bench_stop"] = [](int64_t) -> int64_t {
		t_stop = clk::now();
		return 0;
	};
	int64_t errors = 0;
	const char *end = wd_bench_run(&errors);
	double s = std::chrono::duration<double>(t_stop - t_start).count();
	// The host is far faster: more passes, for as long a phase.
	const int host_passes = 128;
	double hs = host_reads(path, kSize, host_passes);
	unlink(path);
	if (errors != 0 || std::string(end) != "done" || hs < kBenchMinPhase) {
		std::printf("wd_read: %s, %lld errors\n", end, (long long)errors);
		return 1;
	}
	if (s < kBenchMinPhase) {
		std::printf("wd_read: a phase of %.3f s, under %.1f s\n", s, kBenchMinPhase);
		return 1;
	}
	bench_line("wd_read sequential 64 KiB reads of 64 MiB through wd0",
	    kPasses * (double)kSize / 1e6 / s, "host reads of the image",
	    host_passes * (double)kSize / 1e6 / hs, "MB/s", false,
	    "the host reads its page cache, with no device model between");
	return 0;
}
