// MB/s of wall time for passes of 64 MiB of raw reads through ahc (or,
// built with BENCH_SCSI_ADAPTER "mpt", the 53c1030 IOC; "isp", the 12160
// chip; a Symbios chip's options with BENCH_SCSI_NAME "esiop" or "siop")
// and sd from a disk
// on the SCSI bus model, against raw wd0 reads of the same image on the IDE
// chip's model in the same run.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

const char *ahc_bench_run(int64_t *errors);

#ifndef BENCH_SCSI_ADAPTER
#define BENCH_SCSI_ADAPTER "ahc"
#endif
#ifndef BENCH_SCSI_NAME
#define BENCH_SCSI_NAME BENCH_SCSI_ADAPTER
#endif

namespace {

const std::string board_adapter = BENCH_SCSI_ADAPTER;
const std::string adapter = BENCH_SCSI_NAME;
bench_phases phases;
// Passes over 64 MiB for phases of 200 ms at least: 32 of each came out
// near 0.2 s.
constexpr int kSdPasses = 96, kWdPasses = 96;

} // namespace

int
main()
{
	constexpr size_t kSize = 64u << 20;
	char path[] = "/tmp/ahc_bench_XXXXXX";
	if (!bench_random_image(path, kSize))
		return 1;

	sim::BoardDesc b = *sim::board_find("IQ80321");
	b.disks = {path};
	b.scsi = {path};
	b.scsi_adapter = board_adapter;
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.test_hooks["bench_passes"] = [](int64_t w) -> int64_t {
		return w == 0 ? kSdPasses : kWdPasses;
	};
	bench_phase_hooks(m.test_hooks, &phases);
	int64_t errors = 0;
	const char *end = ahc_bench_run(&errors);
	unlink(path);
	if (errors != 0 || std::string(end) != "done") {
		std::printf("%s_read: %s, %lld errors\n", adapter.c_str(), end, (long long)errors);
		return 1;
	}
	std::fprintf(stderr, "sd phase %.3f s, wd phase %.3f s\n", bench_phase_seconds(&phases, 0),
	    bench_phase_seconds(&phases, 1));
	const std::string what = adapter + "_read raw sd0 reads of 64 MiB through " + adapter +
	    " (64 KiB requests)";
	const std::string note = "the SCSI bus model behind the " +
	    std::string(adapter == "mpt" ? "53c1030 IOC" : adapter == "isp" ? "12160" :
		adapter == "esiop" ? "53c1010-66" : adapter == "siop" ? "53c810a" : "aic7xxx") +
	    " model against the IDE chip's disk model";
	bench_timed(what.c_str(),
	    kSdPasses * (double)kSize / 1e6, bench_phase_seconds(&phases, 0),
	    "raw wd0 reads of the same image", bench_phase_seconds(&phases, 1), "MB/s", false, 1,
	    note.c_str(),
	    kWdPasses * (double)kSize / 1e6);
	return 0;
}
