// MB/s of wall time for passes of 64 MiB of raw reads through umass and sd
// from the Bulk-Only disk model, against raw wd0 reads of the same image on
// the SATA model in the same run; the commands each MiB took.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

const char *umass_bench_run(int64_t *errors, int64_t *commands);

namespace {

bench_phases phases;
// Passes over 64 MiB for phases of 200 ms at least.
constexpr int kSdPasses = 8, kWdPasses = 96;	// 48 of wd0 took about 0.28 s

} // namespace

int
main()
{
	constexpr size_t kSize = 64u << 20;
	char path[] = "/tmp/umass_bench_XXXXXX";
	if (!bench_random_image(path, kSize))
		return 1;

	sim::BoardDesc b = *sim::board_find("DE2120");
	b.disks = {path};
	b.usb = {std::string("0.1=msc:") + path + ":ro"};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.test_hooks["bench_passes"] = [](int64_t w) -> int64_t {
		return w == 0 ? kSdPasses : kWdPasses;
	};
	bench_phase_hooks(m.test_hooks, &phases);
	int64_t errors = 0, commands = 0;
	const char *end = umass_bench_run(&errors, &commands);
	unlink(path);
	if (errors != 0 || std::string(end) != "done") {
		std::printf("umass_read: %s, %lld errors\n", end, (long long)errors);
		return 1;
	}
	const double per_mib = (double)commands / (kSdPasses * 64.0);
	std::fprintf(stderr, "sd phase %.3f s, wd phase %.3f s, %.2f commands per MiB\n",
	    bench_phase_seconds(&phases, 0), bench_phase_seconds(&phases, 1), per_mib);
	char what[160];
	std::snprintf(what, sizeof(what),
	    "umass_read raw sd0 reads of 64 MiB through umass (64 KiB requests, %.1f commands per MiB)",
	    per_mib);
	bench_timed(what, kSdPasses * (double)kSize / 1e6, bench_phase_seconds(&phases, 0),
	    "raw wd0 reads of the same image", bench_phase_seconds(&phases, 1), "MB/s", false, 1,
	    "the Bulk-Only disk model against the SATA disk model, both through their controller "
	    "models", kWdPasses * (double)kSize / 1e6);
	return 0;
}
