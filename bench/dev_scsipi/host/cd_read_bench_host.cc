// MB/s of wall time for sequential 64 KiB raw reads of one 64 MiB image
// through cd0 (PIO PACKET commands on the ATAPI model) against the host
// reading the same file; wd0 (EDMA on the SATA disk model) reading it too
// goes to standard error, as a device of another kind.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

const char *cd_bench_run(int64_t *errors);

namespace {

bench_phases phases;	// 0: wd0, 1: cd0
constexpr size_t kSize = 64u << 20;
// Passes over the image, for phases of 0.5 s at least: wd0 is far faster.
constexpr int kPasses = 8, kWdPasses = 96;

} // namespace

int
main()
{
	char path[] = "/tmp/cd_bench_XXXXXX";
	if (!bench_random_image(path, kSize))
		return 1;

	sim::BoardDesc b = *sim::board_find("DE2120");
	b.disks = {path, std::string("atapi:") + path};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.test_hooks["bench_bytes"] = [](int64_t) -> int64_t { return (int64_t)kSize; };
	m.test_hooks["bench_passes"] = [](int64_t w) -> int64_t {
		return w == 0 ? kWdPasses : kPasses;
	};
	bench_phase_hooks(m.test_hooks, &phases);
	int64_t errors = 0;
	const char *end = cd_bench_run(&errors);
	double s[2];
	for (int i = 0; i < 2; i++)
		s[i] = bench_phase_seconds(&phases, i);
	// The host is far faster: more passes, for as long a phase.
	const int host_passes = 256;
	double hs = bench_host_reads(path, kSize, host_passes);
	unlink(path);
	if (errors != 0 || std::string(end) != "done" || hs <= 0) {
		std::printf("cd_read: %s, %lld errors\n", end, (long long)errors);
		return 1;
	}
	const char *what = "cd_read sequential 64 KiB raw reads of 64 MiB through cd0";
	bench_phase(what, "wd0", s[0]);
	std::fprintf(stderr, "cd_read: wd0 reads the same image at %.1f MB/s\n",
	    kWdPasses * (double)kSize / 1e6 / s[0]);
	bench_timed(what, kPasses * (double)kSize / 1e6, s[1], "host reads of the image", hs,
	    "MB/s", false, 1, "the host reads its page cache, with no device model between",
	    host_passes * (double)kSize / 1e6);
	return 0;
}
