// MB/s of wall time for passes of 64 MiB of bulk IN from a source device model
// through ugen on the EHCI model, against raw wd0 reads of a 64 MiB image
// on the SATA model in the same run.

#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

const char *ugen_bench_run(int64_t *errors);

namespace {

bench_phases phases;
// Passes over 64 MiB for phases of 200 ms at least.
constexpr int kUsbPasses = 48, kWdPasses = 96;	// half took about 0.25 s

} // namespace

int
main()
{
	constexpr size_t kSize = 64u << 20;
	char path[] = "/tmp/ugen_bench_XXXXXX";
	if (!bench_random_image(path, kSize))
		return 1;

	sim::BoardDesc b = *sim::board_find("DE2120");
	b.disks = {path};
	b.usb = {"0.1=source"};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	m.test_hooks["bench_passes"] = [](int64_t w) -> int64_t {
		return w == 0 ? kUsbPasses : kWdPasses;
	};
	bench_phase_hooks(m.test_hooks, &phases);
	int64_t errors = 0;
	const char *end = ugen_bench_run(&errors);
	unlink(path);
	if (errors != 0 || std::string(end) != "done") {
		std::printf("ugen_read: %s, %lld errors\n", end, (long long)errors);
		return 1;
	}
	std::fprintf(stderr, "ugen phase %.3f s, wd phase %.3f s\n", bench_phase_seconds(&phases, 0),
	    bench_phase_seconds(&phases, 1));
	bench_timed("ugen_read bulk IN of 64 MiB through ugen0 (read-ahead, 64 KiB requests)",
	    kUsbPasses * (double)kSize / 1e6, bench_phase_seconds(&phases, 0), "raw wd0 reads of 64 MiB",
	    bench_phase_seconds(&phases, 1), "MB/s", false, 1,
	    "a USB device model against the SATA disk model, both through their controller models",
	    kWdPasses * (double)kSize / 1e6);
	return 0;
}
