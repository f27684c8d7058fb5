// MB/s of wall time for sequential 64 KiB reads of a 64 MiB image through
// wd0 (EDMA on the SATA model), against dd reading the same file.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "sim/soc/orion/sata.h"

const char *wd_bench_run(int64_t *errors);

namespace {

using clk = std::chrono::steady_clock;
clk::time_point t_start, t_stop;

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
	std::printf("wd0 64 KiB reads: %s, %lld errors, %.1f MB/s wall (%.3f s for %zu MiB)\n", end,
	    (long long)errors, kSize / 1e6 / s, s, kSize >> 20);

	std::string dd = std::string("dd if=") + path + " of=/dev/null bs=64k status=none";
	auto d0 = clk::now();
	int rc = std::system(dd.c_str());
	double ds = std::chrono::duration<double>(clk::now() - d0).count();
	std::printf("host dd bs=64k:   rc %d, %.1f MB/s wall (%.3f s)\n", rc, kSize / 1e6 / ds, ds);
	unlink(path);
	return 0;
}
