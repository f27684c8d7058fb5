// MB/s of wall time for sequential 64 KiB raw reads of one 64 MiB image
// through cd0 (PIO PACKET commands on the ATAPI model) against the host
// reading the same file; wd0 (EDMA on the SATA disk model) reading it too
// goes to standard error, as a device of another kind.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <fcntl.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

const char *cd_bench_run(int64_t *errors);

namespace {

using clk = std::chrono::steady_clock;
clk::time_point t_start[2], t_stop[2];
constexpr size_t kSize = 64u << 20;
constexpr int kPasses = 8;	// over the image, for phases of 200 ms at least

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
	char path[] = "/tmp/cd_bench_XXXXXX";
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
	b.disks = {path, std::string("atapi:") + path};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.test_hooks["bench_bytes"] = [](int64_t) -> int64_t { return (int64_t)kSize; };
	m.test_hooks["bench_passes"] = [](int64_t) -> int64_t { return kPasses; };
	m.test_hooks["bench_start"] = [](int64_t w) -> int64_t {
		t_start[w] = clk::now();
		return 0;
	};
	m.test_hooks["bench_stop"] = [](int64_t w) -> int64_t {
		t_stop[w] = clk::now();
		return 0;
	};
	int64_t errors = 0;
	const char *end = cd_bench_run(&errors);
	double s[2];
	for (int i = 0; i < 2; i++)
		s[i] = std::chrono::duration<double>(t_stop[i] - t_start[i]).count();
	// The host is far faster: more passes, for as long a phase.
	const int host_passes = 128;
	double hs = host_reads(path, kSize, host_passes);
	unlink(path);
	if (errors != 0 || std::string(end) != "done" || hs < kBenchMinPhase) {
		std::printf("cd_read: %s, %lld errors\n", end, (long long)errors);
		return 1;
	}
	double mb = kPasses * (double)kSize / 1e6;
	std::fprintf(stderr, "cd_read: wd0 reads the same image at %.1f MB/s\n", mb / s[0]);
	if (s[1] < kBenchMinPhase) {
		std::printf("cd_read: a phase under %.1f s\n", kBenchMinPhase);
		return 1;
	}
	bench_line("cd_read sequential 64 KiB raw reads of 64 MiB through cd0", mb / s[1],
	    "host reads of the image", host_passes * (double)kSize / 1e6 / hs, "MB/s", false,
	    "the host reads its page cache, with no device model between");
	return 0;
}
