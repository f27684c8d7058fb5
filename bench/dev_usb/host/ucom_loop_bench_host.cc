// MB/s of wall time for 100 MB each way through ucom0 on the FTDI model in
// loopback (written, sent back and read through the terminal), against
// ugen's bulk loopback model in the same run.

#include <cstdio>
#include <string>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"

const char *ucom_bench_run(int64_t *errors);

namespace {

bench_phases phases;

} // namespace

int
main()
{
	sim::BoardDesc b = *sim::board_find("DE2120");
	b.usb = {"0.1=ftdi:loop", "1.1=loopback"};
	sim::Machine &m = sim::machine_create(b);
	m.console_input_ended = true;
	bench_phase_hooks(m.test_hooks, &phases);
	int64_t errors = 0;
	const char *end = ucom_bench_run(&errors);
	if (errors != 0 || std::string(end) != "done") {
		std::printf("ucom_loop: %s, %lld errors\n", end, (long long)errors);
		return 1;
	}
	std::fprintf(stderr, "ucom phase %.3f s, ugen phase %.3f s\n",
	    bench_phase_seconds(&phases, 0), bench_phase_seconds(&phases, 1));
	bench_timed("ucom_loop 100 MB each way through ttyU0 on the FTDI model in loopback",
	    100.0, bench_phase_seconds(&phases, 0), "ugen bulk loopback of 100 MB",
	    bench_phase_seconds(&phases, 1), "MB/s", false, 1,
	    "a terminal with its line discipline against raw bulk transfers");
	return 0;
}
