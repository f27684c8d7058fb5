// MB/s of wall time for sequential 64 KiB raw reads of one 64 MiB image
// through cd0 (PIO PACKET commands on the ATAPI model) against wd0 (EDMA
// on the SATA disk model) in the same run.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

const char *cd_bench_run(int64_t *errors);

namespace {

using clk = std::chrono::steady_clock;
clk::time_point t_start[2], t_stop[2];
constexpr size_t kSize = 64u << 20;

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
	std::printf("%s, %lld errors\n", end, (long long)errors);
	std::printf("cd0 64 KiB raw reads: %.1f MB/s wall (%.3f s for %zu MiB)\n", kSize / 1e6 / s[1],
	    s[1], kSize >> 20);
	std::printf("wd0 64 KiB raw reads: %.1f MB/s wall (%.3f s for %zu MiB)\n", kSize / 1e6 / s[0],
	    s[0], kSize >> 20);
	std::printf("cd0/wd0: %.2f\n", s[0] / s[1]);
	unlink(path);
	return 0;
}
