// MB/s of wall time for sequential 64 KiB reads of a 64 MiB image through
// wd0 (EDMA on the SATA model), against the host reading the same file.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

const char *wd_bench_run(int64_t *errors);

namespace {

bench_phases phases;
constexpr int kPasses = 96;	// over the image, for a phase of 0.5 s at least

} // namespace

int
main()
{
	constexpr size_t kSize = 64u << 20;
	char path[] = "/tmp/wd_bench_XXXXXX";
	if (!bench_random_image(path, kSize))
		return 1;

	sim::BoardDesc b = *sim::board_find("DE2120");
	b.disks = {path};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.test_hooks["bench_passes"] = [](int64_t) -> int64_t { return kPasses; };
	bench_phase_hooks(m.test_hooks, &phases);
	int64_t errors = 0;
	const char *end = wd_bench_run(&errors);
	double s = bench_phase_seconds(&phases, 0);
	// The host is far faster: more passes, for as long a phase.
	const int host_passes = 256;
	double hs = bench_host_reads(path, kSize, host_passes);
	unlink(path);
	if (errors != 0 || std::string(end) != "done" || hs <= 0) {
		std::printf("wd_read: %s, %lld errors\n", end, (long long)errors);
		return 1;
	}
	bench_timed("wd_read sequential 64 KiB reads of 64 MiB through wd0",
	    kPasses * (double)kSize / 1e6, s, "host reads of the image", hs, "MB/s", false, 1,
	    "the host reads its page cache, with no device model between",
	    host_passes * (double)kSize / 1e6);
	return 0;
}
